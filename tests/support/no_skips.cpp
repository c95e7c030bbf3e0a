// Linked into every GoogleTest program of tests/ (tests/CMakeLists.txt): no test is ever skipped.
// GoogleTest skips every test of a suite whose set-up failed (an Xvfb, a server or a program that
// did not start) and prints "[  SKIPPED ]", which ctest counts as skipped, not failed, whatever the
// program's exit code; a test may also skip itself. Either way the test fails here instead, with
// its reason: a check that cannot run is no check passed.
#include <gtest/gtest.h>

namespace {

class SkipsFail : public ::testing::EmptyTestEventListener {
  // Called before the result printer's own (the listeners hear a test's end in reverse order),
  // while the test is still the current one: the failure is its own, and it is printed as failed.
  void OnTestEnd(const ::testing::TestInfo& test) override {
    if (!test.result()->Skipped()) return;
    std::string reason;
    for (int i = 0; i < test.result()->total_part_count(); ++i) {
      const auto& part = test.result()->GetTestPartResult(i);
      if (part.skipped() && part.message() && *part.message()) reason = part.message();
    }
    ADD_FAILURE() << "the test did not run: "
                  << (reason.empty() ? "its suite's set-up failed (see above)" : "it skipped itself: " + reason);
  }
};

const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new SkipsFail);
  return true;
}();

}  // namespace
