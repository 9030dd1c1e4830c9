// Fixture of the Summary Data Object tests: a library in a temporary directory, a loaded class and
// one object, data sets written through the host, and FDBs read back through the description
// reader and the engine.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/fdb_description.h"
#include "support/test_data_set.h"
#include "voqhost/messages.h"
#include "voqhost/objects.h"

using test_support::TestColumn;
using test_support::TestValue;

// An FDB read back: its description, its dimension labels (trimmed) and its cells by member key.
struct ReadBack {
  int rc = 0;
  FdbHeader header{};
  std::vector<std::string> dimension_names;
  std::vector<std::vector<std::string>> labels;
  std::vector<int32_t> widths;
  std::map<std::vector<int32_t>, double> found;  // cells found for the keys asked
};

class SummaryTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  void write_data_set(const std::string& member, const std::vector<TestColumn>& columns,
                      const std::vector<std::vector<TestValue>>& rows);
  // Sends a method with number and text arguments; results come back in the vector.
  int call(const char* method, std::vector<HostCallArgument> arguments);
  // A new list of character items; the id is a numeric argument.
  int32_t text_list(const std::vector<std::string>& items);
  // Reads FDB `member` of the library and looks up `keys` in its engine data.
  ReadBack read_fdb(const std::string& member, const std::vector<std::vector<int32_t>>& keys);
  bool entry_exists(const std::string& member) const;

  std::filesystem::path dir_;
  HostObject* object_ = nullptr;
  int32_t id_ = 0;
  MessageRecorder* messages_ = nullptr;
};

inline std::string lib(const std::string& member) {
  return "SLIB." + member;
}
