#include "shell/navigation.h"

#include <string>

namespace brivane::shell {

bool is_own_page(std::string_view uri) {
  const std::string_view origin = kOrigin;
  if (!uri.starts_with(origin)) return false;
  const std::string_view rest = uri.substr(origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

Navigation decide_navigation(std::string_view uri, const config::GrantScope& opener) {
  if (is_own_page(uri)) return Navigation::kLoad;
  // The page's own blobs: what it offers as a download (a page shown from one is refused when its
  // answer comes, see the host).
  if (uri.starts_with("blob:") && is_own_page(uri.substr(5))) return Navigation::kLoad;
  if (config::url_in_scope(opener, uri)) return Navigation::kOpenOutside;
  return Navigation::kRefuse;
}

bool from_own_page(std::optional<std::string_view> page_uri, std::optional<std::string_view> origin) {
  if (!page_uri || !is_own_page(*page_uri)) return false;
  return !origin || *origin == kOrigin;
}

}  // namespace brivane::shell
