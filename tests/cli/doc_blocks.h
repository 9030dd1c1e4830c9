// The command blocks of a page of the README or of docs/, run in order in one fresh directory.
//
// A page's fenced blocks carry their kind after the fence:
//   ```voq   a script, saved under the name its first line gives ("# NAME.voq: ...");
//   ```sh    commands, one a line, each run through the shell and expected to succeed; the setup
//            scripts (./scripts/...) are only checked to exist and be executable;
//   ```text  after a ```sh block: lines that its output (both streams) shows, in this order.
// Other kinds (cpp, csv, a blank kind for a drawing or a grammar) are shown, not run. A block
// indented by four blanks cannot say its kind: a page has none (indented_blocks finds them), so no
// example goes unrun.
//
// The directory holds build/bin/voqhost (the built program) and examples/ (a link to every file of
// the project's examples/, so that what a page writes there stays in the directory).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli_run.h"

namespace doctest {

namespace fs = std::filesystem;

struct Block {
  std::string kind;  // the fence's info string
  std::vector<std::string> lines;
  int line;  // where the block starts in the page
};

inline std::vector<Block> page_blocks(const fs::path& page) {
  std::ifstream in(page);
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

// The lines where a block indented by four blanks starts (outside fences, after a blank line, not
// the continuation of a list item).
inline std::vector<int> indented_blocks(const fs::path& page) {
  std::ifstream in(page);
  std::vector<int> starts;
  std::string line, last_text;
  bool inside = false, after_blank = true;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.rfind("```", 0) == 0) inside = !inside;
    const bool blank = line.find_first_not_of(" \t") == std::string::npos;
    const bool in_list = !last_text.empty() && (last_text[0] == ' ' || last_text.rfind("- ", 0) == 0 ||
                                                last_text.rfind("* ", 0) == 0 ||
                                                (std::isdigit(static_cast<unsigned char>(last_text[0])) &&
                                                 last_text.find(". ") != std::string::npos));
    if (!inside && after_blank && !in_list && line.rfind("    ", 0) == 0 && !blank) starts.push_back(number);
    if (!blank) last_text = line;
    after_blank = blank;
  }
  return starts;
}

inline bool runs(const Block& block) {
  return block.kind == "voq" || block.kind == "sh" || block.kind == "text";
}

// What a page's blocks did.
struct PageRun {
  int scripts = 0;
  int commands = 0;
  int shown = 0;
};

// A fresh directory named `name` under the test's temporary directory, set up as above.
inline fs::path fresh_page_dir(const std::string& name) {
  const fs::path dir = fs::path(testing::TempDir()) / (name + "_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "build" / "bin");
  fs::create_directories(dir / "examples");
  fs::create_symlink(VOQHOST_CLI, dir / "build" / "bin" / "voqhost");
  for (const auto& entry : fs::directory_iterator(fs::path(VOQ_TEST_SOURCE_DIR) / "examples"))
    if (entry.is_regular_file()) fs::create_symlink(entry.path(), dir / "examples" / entry.path().filename());
  return dir;
}

// Runs the blocks of the page in `dir`; every failure is a test failure naming the page's line.
inline PageRun run_page_blocks(const fs::path& page, const fs::path& dir) {
  PageRun run;
  for (int line : indented_blocks(page))
    ADD_FAILURE() << page.filename().string() << " line " << line
                  << ": a block indented by four blanks is never run: fence it with its kind";
  std::string last_output;
  bool after_sh = false;
  for (const Block& block : page_blocks(page)) {
    SCOPED_TRACE(page.filename().string() + " line " + std::to_string(block.line));
    if (block.kind == "voq") {
      after_sh = false;
      const std::string first = block.lines.empty() ? std::string() : block.lines.front();
      const std::size_t colon = first.find(".voq:");
      if (first.rfind("# ", 0) != 0 || colon == std::string::npos) {
        ADD_FAILURE() << "a voq block's first line is \"# NAME.voq: ...\": " << first;
        continue;
      }
      std::ofstream script(dir / first.substr(2, colon + 4 - 2));
      for (const std::string& l : block.lines) script << l << "\n";
      ++run.scripts;
    } else if (block.kind == "sh") {
      after_sh = true;
      last_output.clear();
      for (const std::string& command : block.lines) {
        if (command.empty() || command[0] == '#') continue;
        if (command.rfind("./scripts/", 0) == 0) {
          struct stat st {};
          const fs::path file = fs::path(VOQ_TEST_SOURCE_DIR) / command.substr(0, command.find(' '));
          EXPECT_EQ(::stat(file.c_str(), &st), 0) << command;
          EXPECT_NE(st.st_mode & S_IXUSR, 0u) << command;
          continue;
        }
        auto [status, out] = clitest::run_shell("cd '" + dir.string() + "' && {\n" + command + "\n} 2>&1");
        EXPECT_EQ(status, 0) << command << "\n" << out;
        last_output += out;
        ++run.commands;
      }
    } else if (block.kind == "text") {
      if (!after_sh) continue;  // a text block elsewhere is only shown
      after_sh = false;
      std::size_t at = 0;
      for (const std::string& expected : block.lines) {
        const std::size_t found = last_output.find(expected + "\n", at);
        EXPECT_NE(found, std::string::npos) << "not shown in this order: " << expected << "\n" << last_output;
        if (found != std::string::npos) at = found + expected.size();
        ++run.shown;
      }
    } else {
      after_sh = false;
    }
  }
  return run;
}

}  // namespace doctest
