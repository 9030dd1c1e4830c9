// The main of every test program: GoogleTest's, with one listener more.
//
// When the shared setup of a test suite (SetUpTestSuite) or of the whole program (an environment)
// fails, GoogleTest skips the suite's tests and CTest counts them as skipped, so a run would pass
// over a suite that never ran. The listener reports each such test as failed and ends the program
// with status 1 before the skip is printed (it sees the end of a test before the printer does),
// so the run fails and the failed setup's message above says why.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace {

class FailedSetupFailsTheRun : public ::testing::EmptyTestEventListener {
 public:
  void OnTestEnd(const ::testing::TestInfo& test) override {
    if (!test.result()->Skipped()) return;
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    const ::testing::TestSuite* suite = unit.current_test_suite();
    const bool suite_failed = suite != nullptr && suite->ad_hoc_test_result().Failed();
    if (!suite_failed && !unit.ad_hoc_test_result().Failed()) return;
    std::cout << "[  FAILED  ] " << test.test_suite_name() << "." << test.name() << ": not run, the "
              << (suite_failed ? "setup of its test suite" : "setup of the test program")
              << " failed (see above)" << std::endl;
    std::fflush(nullptr);
    std::_Exit(1);
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Appended last, it sees the end of each test before the printer does.
  ::testing::UnitTest::GetInstance()->listeners().Append(new FailedSetupFailsTheRun);
  return RUN_ALL_TESTS();
}
