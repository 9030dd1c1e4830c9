// Every command block of the README, and of the docs pages that show a whole job, runs, in order, in
// one fresh directory that sees the project's examples/: a ```voq block is a script, saved under the
// name its first line gives ("# NAME.voq: …"); each line of a ```sh block runs through the shell with
// build/bin/voqhost being the built program and must succeed, except the setup scripts (./scripts/…),
// which must exist and be executable; a ```text block after a ```sh block holds lines that its output
// shows, in this order.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli_run.h"

namespace fs = std::filesystem;

namespace {

struct Block {
  std::string kind;  // the fence's info string: voq, sh or text
  std::vector<std::string> lines;
  int line;  // where the block starts in the page
};

std::vector<Block> page_blocks(const fs::path& page) {
  std::ifstream in(fs::path(VOQ_TEST_SOURCE_DIR) / page);
  std::vector<Block> blocks;
  std::string line;
  bool inside = false;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.rfind("```", 0) == 0) {
      if (!inside) blocks.push_back({line.substr(3), {}, number});
      inside = !inside;
    } else if (inside) {
      blocks.back().lines.push_back(line);
    }
  }
  return blocks;
}

clitest::CliRun shell(const fs::path& dir, const std::string& command) {
  return clitest::run_shell("cd '" + dir.string() + "' && " + command + " 2>&1");
}

// What the blocks of a page held.
struct Counts {
  int scripts = 0, commands = 0, shown = 0;
};

// Runs the blocks of the page (a path from the top of the project), counting them into n.
void run_page(const fs::path& page, Counts& n) {
  const std::vector<Block> blocks = page_blocks(page);
  const fs::path dir =
      fs::path(testing::TempDir()) / (page.stem().string() + "_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::create_symlink(fs::path(VOQ_TEST_SOURCE_DIR) / "examples", dir / "examples");

  std::string last_output;
  const std::string voqhost = "build/bin/voqhost";
  for (const Block& block : blocks) {
    SCOPED_TRACE(page.string() + " line " + std::to_string(block.line));
    if (block.kind == "voq") {
      ASSERT_FALSE(block.lines.empty());
      const std::string& first = block.lines.front();
      const std::size_t colon = first.find(':');
      ASSERT_TRUE(first.rfind("# ", 0) == 0 && colon != std::string::npos) << first;
      std::ofstream script(dir / first.substr(2, colon - 2));
      for (const std::string& l : block.lines) script << l << "\n";
      ++n.scripts;
    } else if (block.kind == "sh") {
      last_output.clear();
      for (std::string command : block.lines) {
        if (command.rfind("./scripts/", 0) == 0) {
          struct stat st {};
          const fs::path file = fs::path(VOQ_TEST_SOURCE_DIR) / command.substr(0, command.find(' '));
          EXPECT_EQ(::stat(file.c_str(), &st), 0) << command;
          EXPECT_NE(st.st_mode & S_IXUSR, 0u) << command;
          continue;
        }
        if (command.rfind(voqhost, 0) == 0)
          command = std::string(VOQHOST_CLI) + command.substr(voqhost.size());
        auto [status, out] = shell(dir, command);
        EXPECT_EQ(status, 0) << command << "\n" << out;
        last_output += out;
        ++n.commands;
      }
    } else if (block.kind == "text") {
      std::size_t at = 0;
      for (const std::string& expected : block.lines) {
        const std::size_t found = last_output.find(expected + "\n", at);
        EXPECT_NE(found, std::string::npos) << "not shown in this order: " << expected << "\n" << last_output;
        if (found != std::string::npos) at = found + expected.size();
        ++n.shown;
      }
    } else {
      ADD_FAILURE() << "a block of an unknown kind: ```" << block.kind;
    }
  }
  fs::remove_all(dir);
}

TEST(Readme, EveryCommandBlockRunsAndShowsWhatTheReadmeShows) {
  Counts n;
  run_page("README.md", n);
  EXPECT_EQ(n.scripts, 3);
  EXPECT_GE(n.commands, 5);
  EXPECT_GE(n.shown, 10);
}

// The elimination example of the Consolidation Object's page.
TEST(Readme, TheConsolidationObjectPageRunsAndShowsWhatItShows) {
  Counts n;
  run_page("docs/consobj.md", n);
  EXPECT_EQ(n.scripts, 1);
  EXPECT_GE(n.commands, 4);
  EXPECT_GE(n.shown, 10);
}

}  // namespace
