// Running the voqhost binary from the command-line tests: a script on standard input or in a file,
// everything it prints (both streams) and its exit status; a fresh directory per test.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/test_dir.h"

namespace clitest {

namespace fs = std::filesystem;

struct CliRun {
  int status;
  std::string out;
};

// Runs a shell command line: its exit status (-1 when it did not exit) and its standard output.
inline CliRun run_shell(const std::string& command) {
  std::FILE* p = ::popen(command.c_str(), "r");
  CliRun r{-1, {}};
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// Runs the voqhost binary with arguments (a shell command line) and standard input text.
inline CliRun run_cli(const std::string& args, const std::string& input = "") {
  std::string cmd = std::string(VOQHOST_CLI) + " " + args + " 2>&1";
  fs::path in = fs::path(testing::TempDir()) / ("cli_in_" + std::to_string(::getpid()));
  std::ofstream(in) << input;
  cmd += " < " + in.string();
  CliRun r = run_shell(cmd);
  fs::remove(in);
  return r;
}

// Runs the voqhost binary with arguments in dir.
inline CliRun run_in(const fs::path& dir, const std::string& args) {
  return run_shell("cd '" + dir.string() + "' && " + VOQHOST_CLI + " " + args + " 2>&1");
}

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_test_dir("cli");
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

}  // namespace clitest
