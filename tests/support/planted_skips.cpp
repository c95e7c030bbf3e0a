// Tests that skip, or print what a skip prints, in every way GoogleTest knows, for the test of the
// rule that no GoogleTest is ever skipped (no_skips.test.mjs runs them through ctest as the build
// finds them; they are no test of the run). With BRIVANE_PLANTED_SKIPS_ENVIRONMENT set, a global
// environment skips in its set-up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

namespace {

TEST(Planted, Passes) { SUCCEED(); }

TEST(Planted, SkipsItself) { GTEST_SKIP() << "no display here"; }

TEST(Planted, FailsSayingSkipped) {
  std::cout << "[  SKIPPED ] a line of a program's output" << std::endl;
  FAIL() << "the check failed";
}

TEST(Planted, PassesSayingSkipped) { std::cout << "[  SKIPPED ] a line of a program's output" << std::endl; }

class SuiteSkips : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { GTEST_SKIP() << "no server here"; }
};

TEST_F(SuiteSkips, WouldPass) { SUCCEED(); }

class SuiteFails : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { FAIL() << "Xvfb did not start"; }
};

TEST_F(SuiteFails, WouldPass) { SUCCEED(); }

class SkippingEnvironment : public ::testing::Environment {
  void SetUp() override { GTEST_SKIP() << "no machine for it"; }
};

const bool environment = [] {
  if (std::getenv("BRIVANE_PLANTED_SKIPS_ENVIRONMENT")) ::testing::AddGlobalTestEnvironment(new SkippingEnvironment);
  return true;
}();

}  // namespace
