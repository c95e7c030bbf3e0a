/*
 * Checks the version parser and the version ordering with tables of literal strings. The first two
 * tests feed parse_semver texts it must accept or refuse, comparing the parsed fields or the exact
 * error message. The last one parses a sorted list and compares every pair through
 * compare_versions, so it depends on the parser accepting each entry.
 */
#include "sidecar_component/semver.h"

#include <gtest/gtest.h>

namespace brivane::component {
namespace {

TEST(SemVer, AcceptsStrictVersions) {
  // The last two numbers count dot-separated identifiers: alpha+exp.sha.5114f85 has one before the
  // plus sign and three after it.
  struct Case { const char* text; uint64_t major, minor, patch; size_t pre, build; };
  // A leading zero is allowed in 0a, which is not purely numeric, and in build metadata such as
  // 007. A hyphen inside x-y does not split it. UINT64_MAX is the largest number that fits.
  for (const Case& c : std::initializer_list<Case>{{"0.0.0", 0, 0, 0, 0, 0},
                                                   {"1.2.3", 1, 2, 3, 0, 0},
                                                   {"1.2.3-rc.1", 1, 2, 3, 2, 0},
                                                   {"1.2.3-0a.x-y", 1, 2, 3, 2, 0},
                                                   {"1.2.3+b1.007", 1, 2, 3, 0, 2},
                                                   {"10.20.30-alpha+exp.sha.5114f85", 10, 20, 30, 1, 3},
                                                   {"18446744073709551615.0.0", UINT64_MAX, 0, 0, 0, 0}}) {
    auto v = parse_semver(c.text);
    ASSERT_TRUE(v.ok()) << c.text << ": " << v.error();
    EXPECT_EQ(v->major, c.major) << c.text;
    EXPECT_EQ(v->minor, c.minor) << c.text;
    EXPECT_EQ(v->patch, c.patch) << c.text;
    EXPECT_EQ(v->pre.size(), c.pre) << c.text;
    EXPECT_EQ(v->build.size(), c.build) << c.text;
  }
}

TEST(SemVer, RejectsEverythingElseWithACause) {
  struct Case { const char* text; const char* cause; };
  // The message names the part being read when parsing stops: 1.2 ends while the minor number
  // still needs its dot, whereas 1.2. ends in the patch number.
  for (const Case& c : std::initializer_list<Case>{
           {"", "empty string, expected a semver version"},
           {"v1.2.3", "unexpected character 'v' while parsing major version number"},
           {" 1.2.3", "unexpected character ' ' while parsing major version number"},
           {"1.2.3 ", "unexpected character ' ' after patch version number"},
           {"1.2", "unexpected end of input while parsing minor version number"},
           {"1.2.", "unexpected end of input while parsing patch version number"},
           {"01.2.3", "invalid leading zero in major version number"},
           {"1.02.3", "invalid leading zero in minor version number"},
           {"1.2.3.4", "unexpected character '.' after patch version number"},
           {"1.2.3-", "empty identifier segment in pre-release identifier"},
           {"1.2.3-rc..1", "empty identifier segment in pre-release identifier"},
           {"1.2.3-01", "invalid leading zero in pre-release identifier"},
           {"1.2.3+", "empty identifier segment in build metadata"},
           {"1.2.3+a_b", "unexpected character '_' in build metadata"},
           {"18446744073709551616.0.0", "value of major version number exceeds u64::MAX"},
       }) {
    auto v = parse_semver(c.text);
    ASSERT_FALSE(v.ok()) << c.text;
    EXPECT_EQ(v.error(), c.cause) << c.text;
  }
}

// Each row orders strictly below the next one.
TEST(SemVer, OrdersByPrecedenceThenBuildMetadata) {
  // Numeric identifiers compare as numbers, so beta.2 comes before beta.11, and they rank below
  // alphabetic ones. In build metadata 1, 01 and 2 are three distinct steps.
  const char* ascending[] = {
      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
      "1.0.0-rc.1",  "1.0.0",         "1.0.0+1",          "1.0.0+01",   "1.0.0+2",      "1.0.0+2.0",
      "1.0.0+a",     "1.0.0+b1",      "1.0.0+b2",         "1.9.0",      "1.10.0",       "2.0.0-rc.1",
  };
  for (size_t i = 0; i < std::size(ascending); ++i) {
    // Runs over all 324 ordered pairs, so equality with itself and the reversed comparison are
    // covered as well; the index order gives the expected result.
    for (size_t j = 0; j < std::size(ascending); ++j) {
      auto a = parse_semver(ascending[i]), b = parse_semver(ascending[j]);
      ASSERT_TRUE(a.ok() && b.ok());
      EXPECT_EQ(compare_versions(*a, *b), i <=> j) << ascending[i] << " vs " << ascending[j];
    }
  }
}

}  // namespace
}  // namespace brivane::component
