#include "lib/origins.h"

#include <cstdlib>
#include <string_view>

#include "brivane/build_settings.h"

namespace brivane {

namespace {

// An origin from the environment: "http://host[:port]" or "https://…", without a trailing slash.
[[maybe_unused]] std::optional<std::string> origin_from_environment(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string origin(v);
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  std::string_view o(origin);
  if (!(o.starts_with("http://") || o.starts_with("https://")) || o.find('/', o.find("//") + 2) != std::string_view::npos)
    return std::nullopt;
  return origin;
}

}  // namespace

std::optional<std::string> api_origin_override() {
#ifdef BRIVANE_LOCAL_BUILD
  return origin_from_environment("BRIVANE_API_ORIGIN");
#else
  return std::nullopt;
#endif
}

std::string api_origin() { return api_origin_override().value_or(build::kApiOrigin); }

std::string release_origin() {
#ifdef BRIVANE_LOCAL_BUILD
  if (auto o = origin_from_environment("BRIVANE_RELEASE_ORIGIN")) return *o;
#endif
  return build::kReleaseOrigin;
}

}  // namespace brivane
