// The test programs' main fails a run whose test suite could not be set up: this program runs itself
// on a suite whose shared setup fails, and that run must fail, not pass over the suite as skipped.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

constexpr const char* kFailSetup = "VOQ_TEST_FAIL_SUITE_SETUP";

// Its setup fails only in the run below; in any other run its test passes.
class SuiteWithFailingSetup : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::getenv(kFailSetup) != nullptr) FAIL() << "the suite's setup failed on purpose";
  }
};

TEST_F(SuiteWithFailingSetup, RunsOnceItsSetupWent) {
  SUCCEED();
}

// CTest counts a test whose output shows "[  SKIPPED ]" as skipped, whatever the program's status: the
// run must end failed before that line.
TEST(TestMain, AFailedSuiteSetupFailsTheRun) {
  // The program's own path: /proc/self/exe inside the shell's command would name the shell.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::filesystem::path output =
      std::filesystem::temp_directory_path() / ("failing_setup_" + std::to_string(::getpid()) + ".txt");
  const std::string command = std::string(kFailSetup) + "=1 '" + self +
                              "' --gtest_filter='SuiteWithFailingSetup.*' >'" + output.string() + "' 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream in(output);
  const std::string said{std::istreambuf_iterator<char>(in), {}};
  std::filesystem::remove(output);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1) << said;
  EXPECT_EQ(said.find("[  SKIPPED ]"), std::string::npos)
      << "the run passed over a suite whose setup failed:\n"
      << said;
  EXPECT_NE(said.find("not run, the setup of its test suite failed"), std::string::npos) << said;
}

}  // namespace
