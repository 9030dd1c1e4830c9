// Every example of docs/program-language.md runs through the command-line host with the output the
// page shows: standard output line by line, and the "voqhost:" lines on
// standard error.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli_run.h"

namespace fs = std::filesystem;

namespace {

struct Example {
  std::string command;  // the words after "$ voqhost"
  std::vector<std::string> output;
};

std::vector<Example> readme_examples() {
  std::ifstream in(fs::path(VOQ_TEST_SOURCE_DIR) / "docs" / "program-language.md");
  std::string line;
  bool inside = false;
  std::vector<Example> examples;
  Example* current = nullptr;
  while (std::getline(in, line)) {
    if (line.rfind("# ", 0) == 0) {
      inside = line == "# The program language";
      continue;
    }
    if (!inside) continue;
    if (line.rfind("    $ voqhost ", 0) == 0) {
      examples.push_back({line.substr(14), {}});
      current = &examples.back();
    } else if (current != nullptr && line.rfind("    ", 0) == 0) {
      current->output.push_back(line.substr(4));
    } else {
      current = nullptr;
    }
  }
  return examples;
}

std::string run(const std::string& command, const fs::path& err_file) {
  const std::string cmd = "cd '" + std::string(VOQ_TEST_SOURCE_DIR) + "' && " + VOQHOST_CLI + " " + command +
                          " 2>'" + err_file.string() + "'";
  return clitest::run_shell(cmd).out;
}

TEST(ProgramReadme, EveryExampleGivesTheOutputShown) {
  const std::vector<Example> examples = readme_examples();
  ASSERT_GE(examples.size(), 5u);
  const fs::path err_file = fs::path(testing::TempDir()) / ("program_readme_" + std::to_string(::getpid()));
  for (const Example& e : examples) {
    std::string expected_out, expected_err;
    for (const std::string& line : e.output)
      (line.rfind("voqhost:", 0) == 0 ? expected_err : expected_out) += line + "\n";
    EXPECT_EQ(run(e.command, err_file), expected_out) << e.command;
    std::ifstream err(err_file);
    std::stringstream text;
    text << err.rdbuf();
    if (!expected_err.empty()) {
      EXPECT_NE(text.str().find(expected_err), std::string::npos) << e.command << "\n" << text.str();
    }
  }
  fs::remove(err_file);
}

}  // namespace
