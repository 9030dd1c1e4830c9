// Fixture of the ZELL Model tests: a library in a temporary directory, data sets written through
// the host, ZELL members written by the summary database writer, and a brute-force roll-up of the
// raw rows that the stored and queried cells are compared with.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cube/database/crossing_query.h"
#include "cube/database/zell_database.h"
#include "cube/database/zell_writer.h"
#include "support/test_data_set.h"
#include "voqhost/messages.h"

namespace cube_test {

using Column = test_support::TestColumn;
using Value = test_support::TestValue;
using Row = std::vector<Value>;

struct ClassSpec {
  std::string name;
  int32_t order = voq::cube::kOrderAscendingUnformatted;
};
struct HierarchySpec {
  std::string name;
  std::vector<std::string> classes;
};
struct VariableSpec {
  std::string name;
  int32_t mask = voq::cube::kBaseN | voq::cube::kBaseSum;
  std::string weight;
};
struct MemberSpec {
  std::vector<ClassSpec> classes;
  std::vector<HierarchySpec> hierarchies;  // after NWAY
  std::vector<VariableSpec> variables;
  std::string password;  // empty: none
  bool private_database = false;
  double stamp = 0;
  std::string description = "test database";
};

class CubeTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  void write_data_set(const std::string& member, const std::vector<Column>& columns,
                      const std::vector<Row>& rows);
  // Writes member `zell` of the library from data set `data`; the writer's result.
  int write_member(const std::string& zell, const std::string& data, const MemberSpec& spec);
  // Opens and reads member `zell`; the reader's result. close() releases it.
  int open(const std::string& zell, const char* password8 = nullptr, double stamp = 0);
  void close();
  std::filesystem::path member_path(const std::string& zell) const;

  std::filesystem::path dir_;
  voq::cube::ZellDatabase* db_ = nullptr;
  CatalogEntry* entry_ = nullptr;
  MessageRecorder* messages_ = nullptr;
};

inline std::string lib(const std::string& member) {
  return "CLIB." + member;
}

// The value texts of a class in memory, trailing blanks dropped (Total included).
std::vector<std::string> class_values(const voq::cube::ZellClassRecord* c);

// Brute-force roll-up of raw rows: per combination of class value texts (trimmed; "*" = Total),
// the base statistics of each variable in stored order (per variable its kept statistics in bit
// order), accumulated exactly as the writer documents.
using ReferenceCells = std::map<std::vector<std::string>, std::vector<double>>;
ReferenceCells reference_rollup(const std::vector<Column>& columns, const std::vector<Row>& rows,
                                const std::vector<std::string>& classes,
                                const std::vector<VariableSpec>& variables, bool totals);

// The cells of a CellSet as texts of their class values (Total as "*").
ReferenceCells cell_set_texts(const voq::cube::ZellDatabase* db, const voq::cube::CellSet* cs,
                              const std::vector<std::string>& classes);

// Compares statistics with a relative tolerance; kZellMissing compares exactly.
void expect_cells_equal(const ReferenceCells& expected, const ReferenceCells& actual);

}  // namespace cube_test
