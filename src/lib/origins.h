#pragma once
// The origins of the vendor's API server and of the release host: the build settings. A local
// build (BRIVANE_LOCAL=ON) lets a test name others in BRIVANE_API_ORIGIN and BRIVANE_RELEASE_ORIGIN
// (a stand-in server on a port of its own); production builds read no environment here.
#include <optional>
#include <string>

namespace brivane {

// The API origin a local build was told to use instead of the built-in one, if any.
std::optional<std::string> api_origin_override();

std::string api_origin();
std::string release_origin();

}  // namespace brivane
