// Every example of docs/program-language.md runs through the command-line host with the output the
// page shows, exactly: standard output line by line, and the "voqhost:" lines on standard error.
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
#include "doc_blocks.h"

namespace fs = std::filesystem;

namespace {

struct Example {
  std::string command;  // the words after "build/bin/voqhost"
  std::vector<std::string> output;
};

// Each ```sh block of one voqhost command line with the ```text block that follows it.
std::vector<Example> readme_examples() {
  std::vector<Example> examples;
  const std::vector<doctest::Block> blocks =
      doctest::page_blocks(fs::path(VOQ_TEST_SOURCE_DIR) / "docs" / "program-language.md");
  const std::string voqhost = "build/bin/voqhost ";
  for (std::size_t i = 0; i + 1 < blocks.size(); ++i)
    if (blocks[i].kind == "sh" && blocks[i].lines.size() == 1 && blocks[i].lines[0].rfind(voqhost, 0) == 0 &&
        blocks[i + 1].kind == "text")
      examples.push_back({blocks[i].lines[0].substr(voqhost.size()), blocks[i + 1].lines});
  return examples;
}

std::string run(const std::string& command, const fs::path& err_file) {
  const std::string cmd = "cd '" + std::string(VOQ_TEST_SOURCE_DIR) + "' && { " + VOQHOST_CLI + " " +
                          command + "; } 2>'" + err_file.string() + "'";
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
