// The fixture of the output data set writers' tests: a library per test on a directory of its own, an
// output data set of variables V1..Vn opened through a put list of a raw row layout, random layouts,
// and a file's bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/test_dir.h"
#include "voqhost/catalog.h"
#include "voqhost/dataset.h"

namespace output_test {

namespace fs = std::filesystem;

struct Column {
  bool is_text;
  int length;  // 8 for a number
  int offset;
};

// A random layout of `count` variables V1, V2 ...: numbers and texts of 1 to `longest_text`
// characters.
inline std::vector<Column> random_layout(std::mt19937& rng, int count, int longest_text) {
  std::vector<Column> columns;
  int offset = 0;
  for (int i = 0; i < count; ++i) {
    const bool text = rng() % 2 == 0;
    const int length = text ? 1 + static_cast<int>(rng() % static_cast<unsigned>(longest_text)) : 8;
    columns.push_back({text, length, offset});
    offset += length;
  }
  return columns;
}

inline std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Defines `library` on a fresh directory (named from `dir_prefix` and the test) for each test, and
// removes both after it.
class OutputDataSetTest : public ::testing::Test {
 protected:
  OutputDataSetTest(std::string library, std::string dir_prefix)
      : library_(std::move(library)), dir_prefix_(std::move(dir_prefix)) {}

  void SetUp() override {
    dir_ = fresh_test_dir(dir_prefix_);
    fs::create_directories(dir_);
    ASSERT_EQ(host_define_library(library_, dir_), 0);
  }
  void TearDown() override {
    host_undefine_library(library_);
    fs::remove_all(dir_);
  }

  // Opens <library>.OUT for output with the layout's variables.
  DataSet* open_output(const std::vector<Column>& columns, PutList** list) const {
    long status = 0;
    DataSet* ds = host_dataset_open(library_ + ".OUT", kDataSetOutput, &status);
    EXPECT_NE(ds, nullptr) << status;
    if (ds == nullptr) return nullptr;
    EXPECT_EQ(yvputi(ds, static_cast<int>(columns.size()), list), 0);
    for (std::size_t i = 0; i < columns.size(); ++i) {
      VariableAttributes a;
      yvnamei(&a);
      const std::string name = "V" + std::to_string(i + 1);
      std::memcpy(a.name, name.data(), name.size());
      a.type = columns[i].is_text ? kVariableCharacter : kVariableNumeric;
      a.length = static_cast<int16_t>(columns[i].length);
      EXPECT_EQ(yvputd(*list, &a, columns[i].offset, 0, columns[i].length), 0);
    }
    EXPECT_EQ(yvpute(*list), 0);
    return ds;
  }

  const std::string library_, dir_prefix_;
  fs::path dir_;
};

}  // namespace output_test
