// Fixtures of the Consolidation Object tests: a library per test, data sets written from rows of
// numbers and texts, flat FDB entries written with the description writer, and objects of the class.
#pragma once

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "common/fdb_records.h"
#include "voqhost/dataset.h"
#include "voqhost/objects.h"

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
struct FlatDimension {
  std::string name;
  std::vector<std::string> labels;
  int width = 8;
};
// Writes a type-1 FDB description without engine data into LIB.MEMBER, optionally protected by a
// password.
void write_flat_fdb(const std::string& library, const std::string& member, const std::vector<FlatDimension>& dims,
                    const std::string& password = "");

// Hierarchy data set rows.
struct Member {
  std::string descr, id;
  Value sign = 1.0;
  std::string acct = " ";
  std::string mapto = "";
};
std::vector<Row> hierarchy_group(const std::string& name, char type, const std::vector<Member>& members);
std::vector<Var> hierarchy_vars(bool with_accttype = true, bool with_mapto = false);

Value missing();

}  // namespace consobj_test
