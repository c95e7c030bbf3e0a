#pragma once
// Serving the packed interface to the window: path rules, fall-backs, MIME types and the
// Content-Security-Policy header of HTML pages (script and style nonces, script hashes).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/application_context.h"
#include "core/result.h"
#include "shell/packed.h"

namespace brivane::shell {

// Placeholders a page may carry; each is replaced by a fresh nonce per response.
inline constexpr std::string_view kScriptNoncePlaceholder = "__BRIVANE_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__BRIVANE_STYLE_NONCE__";

struct Asset {
  std::string key;  // the packed key that was served
  std::string mime_type;
  std::string body;
  std::optional<std::string> csp;  // only for HTML pages
};

// Random 64-bit numbers for nonces (replaceable in tests).
using NonceSource = std::function<uint64_t()>;
uint64_t random_nonce();

// The request path with one trailing "/" dropped, percent-decoded as UTF-8 (invalid sequences
// replaced) and without its leading "/"; "index.html" when nothing is left.
std::string asset_path(std::string_view request_path);

// The packed file for a request path, after the fall-backs (path, path + ".html",
// path + "/index.html", "index.html"); "asset not found: {path}" when none exists.
Result<Asset> serve_asset(const PackedInterface& packed, const config::SecurityPolicy& policy,
                          std::string_view request_path, const NonceSource& nonce = random_nonce);

// The MIME type of a key by its extension.
std::string mime_type_of(std::string_view key);

}  // namespace brivane::shell
