// Every command block of the README runs, in order, in one fresh directory that sees the project's
// examples/, and shows what the README shows (the blocks' convention: doc_blocks.h).
#include <gtest/gtest.h>

#include <filesystem>

#include "doc_blocks.h"

namespace fs = std::filesystem;

namespace {

TEST(Readme, EveryCommandBlockRunsAndShowsWhatTheReadmeShows) {
  const fs::path readme = fs::path(VOQ_TEST_SOURCE_DIR) / "README.md";
  for (const doctest::Block& block : doctest::page_blocks(readme))
    EXPECT_TRUE(doctest::runs(block))
        << "README line " << block.line << ": a block of an unknown kind: ```" << block.kind;
  const fs::path dir = doctest::fresh_page_dir("readme");
  const doctest::PageRun run = doctest::run_page_blocks(readme, dir);
  EXPECT_EQ(run.scripts, 4);
  EXPECT_GE(run.commands, 5);
  EXPECT_GE(run.shown, 10);
  fs::remove_all(dir);
}

}  // namespace
