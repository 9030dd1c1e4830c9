// The example job (examples/ledger.voq) through the command-line host, and the object commands.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "voqhost/catalog.h"

namespace fs = std::filesystem;

namespace {

std::pair<int, std::string> run_in_source(const std::string& args) {
  std::string cmd = "cd " + std::string(VOQ_TEST_SOURCE_DIR) + " && " + VOQHOST_CLI + " " + args + " 2>&1";
  std::FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = ::pclose(p);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

TEST(Example, TheLedgerIsImportedAndSummarisedIntoAnFdb) {
  const fs::path dir = fs::path(testing::TempDir()) / ("example_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto [status, out] = run_in_source("EX=" + dir.string() + " examples/ledger.voq");
  EXPECT_NE(out.find("imported 557 rows into EX.LEDGER"), std::string::npos) << out;
  EXPECT_NE(out.find("imported 14 rows into EX.ACCOUNTS"), std::string::npos) << out;
  EXPECT_NE(out.find("imported 7 rows into EX.ORGS"), std::string::npos) << out;
  if (out.find("not available in this build of the engine") != std::string::npos) {
    fs::remove_all(dir);
    GTEST_SKIP() << "the engine cannot save tries in this build";
  }
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("result 0"), std::string::npos) << out;
  EXPECT_TRUE(fs::exists(dir / "ledger.fdb"));
  fs::remove_all(dir);
}

}  // namespace
