#pragma once
// Strict Semantic Versioning 2.0.0 texts and the order the component updater uses: SemVer
// precedence, then build metadata as a final tie-break.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace brivane::component {

struct SemVer {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers, empty when none
  std::vector<std::string> build;  // build identifiers, empty when none
};

// Parses "MAJOR.MINOR.PATCH[-PRE][+BUILD]" exactly: no prefix, no white space, no leading zeros
// in numbers. The failure text describes the first fault ("unexpected character 'v' while parsing
// major version number").
Result<SemVer> parse_semver(std::string_view text);

// Precedence of SemVer 2.0.0; when equal, the build metadata decides (none orders below some;
// identifiers compared in turn, numeric ones by value and then by more leading zeros above).
// Only identical build texts compare equal.
std::strong_ordering compare_versions(const SemVer& a, const SemVer& b);

}  // namespace brivane::component
