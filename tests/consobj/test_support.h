// Fixtures of the Consolidation Object tests: a library per test, data sets written from rows of
// numbers and texts, flat FDB entries written with the description writer, and objects of the class.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "voqhost/dataset.h"
#include "voqhost/lists.h"
#include "voqhost/objects.h"
#include "voqtrie/fdb_records.h"

namespace consobj_test {

struct Var {
  std::string name;
  bool numeric = false;
  int width = 8;
};
using Value = std::variant<double, std::string>;
using Row = std::vector<Value>;

// Writes data set LIB.MEMBER (name "LIB.MEMBER") with the variables and rows; type is the TYPE
// attribute ("" = none).
void write_data_set(const std::string& name, const std::vector<Var>& vars, const std::vector<Row>& rows,
                    const std::string& type = "");

// One dimension of a flat FDB: its name and member labels (all of one width).
// With levels, the dimension is stored hierarchical: IDs (the labels when ids is empty), levels,
// signs (1 when empty), one blank level entry.
struct FlatDimension {
  std::string name;
  std::vector<std::string> labels;
  int width = 8;
  char type = ' ';
  std::vector<int> levels = {};
  std::vector<int> signs = {};
  std::vector<std::string> ids = {};
  std::vector<int16_t> account_types = {};  // codes per member (hierarchical 'A' dimensions)
  std::vector<double> doubles = {};         // per-member doubles (first dimension, FDB type 2+)
};
// Writes a type-1 FDB description without engine data into LIB.MEMBER, optionally protected by a
// password.
void write_flat_fdb(const std::string& library, const std::string& member,
                    const std::vector<FlatDimension>& dims, const std::string& password = "");

// A cell: one member number per dimension and its value.
using CellMap = std::map<std::vector<int32_t>, double>;

// The cells with their values' bits: equal maps hold equal cells, missing ones included (a NaN is
// unequal to itself).
std::map<std::vector<int32_t>, uint64_t> cell_bits(const CellMap& cells);

// Writes a flat FDB of the given type whose engine data holds cells (saved through the engine).
// missing_marker: the header's (the host missing value by default; _SUMMARY_ writes 1e-37).
void write_fdb_with_cells(const std::string& library, const std::string& member,
                          const std::vector<FlatDimension>& dims, const CellMap& cells, int fdb_type = 1,
                          const std::string& password = "", double missing_marker = host_missing_value());

// An FDB read back: header, per dimension its name, type letter, labels, IDs, levels and signs, and
// every stored cell (found by looking up every member combination).
struct ReadFdb {
  int rc = 0;
  FdbHeader header{};
  struct Dim {
    std::string name;
    char type = ' ';
    std::vector<std::string> labels, ids;
    std::vector<int> levels, signs;
  };
  std::vector<Dim> dims;
  CellMap cells;
  // Index of a label in dimension d, -1 when absent.
  int32_t member(std::size_t d, const std::string& label) const;
  int32_t dimension(const std::string& name) const;
};
ReadFdb read_fdb(const std::string& library, const std::string& member, const std::string& password = "");

// Hierarchy data set rows.
struct Member {
  std::string descr, id;
  Value sign = 1.0;
  std::string acct = " ";
  std::string mapto = "";
};
// One dimension group; level_entries pairs of level observations follow the level count.
std::vector<Row> hierarchy_group(const std::string& name, char type, const std::vector<Member>& members,
                                 int level_entries = 0);
std::vector<Var> hierarchy_vars(bool with_accttype = true, bool with_mapto = false);

Value missing();

// Hierarchy rows that name their values by variable: a variable a row leaves out is blank (missing),
// and one no row gives need not be in the data set.
using Fields = std::map<std::string, Value>;
std::vector<Row> rows_for(const std::vector<Var>& vars, const std::vector<Fields>& fields);
// A dimension group: the dimension observation, its members, no level entries.
std::vector<Fields> group(const std::string& name, char type, const std::vector<Fields>& members);
// A member observation: its label, its ID and the other values (SIGN 1 unless given).
Fields member(const std::string& descr, const std::string& id, Fields more = {});

}  // namespace consobj_test
