// Linked into every GoogleTest program of tests/ (tests/CMakeLists.txt): no test is ever skipped.
// A test that did not run fails here instead, with its reason: a check that cannot run is no check
// passed. GoogleTest leaves a test unrun in four ways:
//   - the test skips itself (GTEST_SKIP in its body or its fixture's SetUp);
//   - its suite's set-up failed (an Xvfb, a server or a program that did not start): every test of
//     the suite is skipped;
//   - its suite's set-up skipped (GTEST_SKIP in SetUpTestSuite): GoogleTest then runs every test of
//     the suite all the same, on a set-up that never happened, and counts those that pass as passed;
//   - a global environment's set-up skipped: no test runs and the program ends with 0.
// (ctest counts a GoogleTest by its exit code alone: support/gtest_add_tests.cmake.)
#include <gtest/gtest.h>

#include <string>

namespace {

// The message of the last skip in `result` that gave one ("" when none did).
std::string skip_reason(const ::testing::TestResult& result) {
  std::string reason;
  for (int i = 0; i < result.total_part_count(); ++i) {
    const auto& part = result.GetTestPartResult(i);
    if (part.skipped() && part.message() && *part.message()) reason = part.message();
  }
  return reason;
}

bool holds_a_skip(const ::testing::TestResult& result) {
  for (int i = 0; i < result.total_part_count(); ++i)
    if (result.GetTestPartResult(i).skipped()) return true;
  return false;
}

class SkipsFail : public ::testing::EmptyTestEventListener {
  // A global environment that skipped: its failure is the whole program's (no test runs).
  void OnEnvironmentsSetUpEnd(const ::testing::UnitTest& unit) override {
    if (!holds_a_skip(unit.ad_hoc_test_result())) return;
    ADD_FAILURE() << "no test ran: the global set-up skipped them: " << skip_reason(unit.ad_hoc_test_result());
  }

  // Heard after the suite's set-up, before the test is made: a fatal failure here keeps the test
  // from running on a set-up that skipped.
  void OnTestStart(const ::testing::TestInfo&) override {
    const ::testing::TestSuite* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
    if (!suite || !holds_a_skip(suite->ad_hoc_test_result())) return;
    FAIL() << "the test did not run: its suite's set-up skipped: " << skip_reason(suite->ad_hoc_test_result());
  }

  // Called before the result printer's own (the listeners hear a test's end in reverse order),
  // while the test is still the current one: the failure is its own, and it is printed as failed.
  void OnTestEnd(const ::testing::TestInfo& test) override {
    if (!test.result()->Skipped()) return;
    const std::string reason = skip_reason(*test.result());
    ADD_FAILURE() << "the test did not run: "
                  << (reason.empty() ? "its suite's set-up failed (see above)" : "it skipped itself: " + reason);
  }
};

const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new SkipsFail);
  return true;
}();

}  // namespace
