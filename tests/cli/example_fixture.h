// The fixture of the example jobs through the command-line host: a directory of their own with links to
// the project's example files, the host run in it, its CSV output read back, and a table as the table
// command prints it.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli_run.h"
#include "support/stored_fdb.h"
#include "voqhost/catalog.h"
#include "voqhost/strings.h"

namespace example_test {

namespace fs = std::filesystem;

using clitest::run_in;

inline std::vector<std::vector<std::string>> read_csv(const fs::path& file) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream s(line);
    std::string f;
    while (std::getline(s, f, ',')) fields.push_back(f);
    rows.push_back(fields);
  }
  return rows;
}

// The job runs in a directory of its own: examples/ holds links to the project's example files and
// the output directory.
class Example : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(testing::TempDir()) / ("example_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "examples" / "output");
    const fs::path source = fs::path(VOQ_TEST_SOURCE_DIR) / "examples";
    for (const char* f : {"ledger.csv", "hierarchy.csv", "accounts.csv", "organizations.csv", "ledger.voq",
                          "model.voq", "sales.csv", "sales.voq", "yeargrowth.prg"})
      fs::create_symlink(source / f, dir_ / "examples" / f);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// The consolidated P&L that ends the model script, as the table command prints it: the grid and its
// row labels are read back from the printout and each compared with the model's own _GET_CELL_TEXT_
// of that row and column.
struct PrintedTable {
  std::string heading;  // the line above the table that says what it shows
  std::vector<std::string> row_labels;
  std::vector<std::vector<std::string>> cells;
};

inline PrintedTable printed_table(const std::string& out, const std::string& heading) {
  PrintedTable table;
  std::istringstream in(out.substr(out.find(heading) + heading.size() + 1));
  std::string line;
  std::getline(in, table.heading);  // what the table shows, then a blank line
  std::getline(in, line);
  std::getline(in, line);  // header
  std::getline(in, line);  // rule
  while (std::getline(in, line)) {
    const std::size_t bar = line.find(" | ");
    if (bar == std::string::npos) break;
    std::string label = line.substr(0, bar);
    label.erase(label.find_last_not_of(' ') + 1);
    table.row_labels.push_back(label);
    std::istringstream cells(line.substr(bar + 3));
    std::vector<std::string> row;
    for (std::string cell; cells >> cell;) row.push_back(cell);
    table.cells.push_back(row);
  }
  return table;
}

}  // namespace example_test
