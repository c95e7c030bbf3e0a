# The discovery of a GoogleTest program's tests, run after its build (tests/CMakeLists.txt):
# CMake's own (GoogleTestAddTests.cmake), less the property it gives every test,
# SKIP_REGULAR_EXPRESSION "[  SKIPPED ]". With it ctest counts a test whose output holds that text
# anywhere (a failing test that prints it, or prints a program's output holding it) as skipped,
# which fails no run, whatever the test's exit code; and the property only adds up when set again.
# No GoogleTest is ever skipped (no_skips.cpp): each passes or fails by its exit code alone.
include("${CMAKE_ROOT}/Modules/GoogleTestAddTests.cmake")

file(READ "${CTEST_FILE}" tests)
string(REPLACE [=[ SKIP_REGULAR_EXPRESSION [==[\[  SKIPPED \]]==]]=] "" tests "${tests}")
if(tests MATCHES "SKIP_REGULAR_EXPRESSION")
  message(FATAL_ERROR "${CTEST_FILE}: the skip rule of GoogleTest's discovery is written otherwise by this CMake; "
                      "tests/support/gtest_add_tests.cmake must take it out")
endif()
file(WRITE "${CTEST_FILE}" "${tests}")
