#pragma once
// What the window "main" shows: the host's own pages (brivane://localhost), nothing else. Other
// addresses the page goes to open in the system's handler when the opener's scope allows them, or
// go nowhere; and only the host's own page gets the bytes of its answers (docs/host-bridge.md).
#include <optional>
#include <string_view>

#include "config/permissions.h"

namespace brivane::shell {

// The scheme and origin of the packed pages.
inline constexpr const char* kScheme = "brivane";
inline constexpr const char* kOrigin = "brivane://localhost";

// An address of the host's own pages: the origin itself, or a path or query under it.
bool is_own_page(std::string_view uri);

enum class Navigation {
  kLoad,         // the host's own page (or a file the page saves from its own blob: a download)
  kOpenOutside,  // not in the window: in the system's handler
  kRefuse,       // nowhere
};

// What becomes of a navigation of the window (a link, a location change, a form, a redirect) to
// `uri`, with the opener's scope `opener`.
Navigation decide_navigation(std::string_view uri, const config::GrantScope& opener);

// Whether a request for answer bytes comes from the host's own page: the page the web view shows
// (`page_uri`) is one, and the request's Origin header, when it has one, is the host's origin.
bool from_own_page(std::optional<std::string_view> page_uri, std::optional<std::string_view> origin);

}  // namespace brivane::shell
