// The fixture of the Consolidation Object tests: a library per test, the class loaded from the
// module directory, objects made from it, and a subclass whose _HANDLE_ERROR_ refuses the report.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "consobj/consolidation_object.h"
#include "support/test_class.h"
#include "support/test_dir.h"
#include "test_support.h"
#include "voqhost/catalog.h"
#include "voqhost/lists.h"
#include "voqhost/messages.h"
#include "voqhost/modules.h"
#include "voqhost/objects.h"

using namespace voq::consobj;  // the Consolidation Object internals under test

namespace consobj_test {

namespace fs = std::filesystem;
using Args = std::vector<HostCallArgument>;

inline HostCallArgument txt(std::string s) {
  return HostCallArgument::str(std::move(s));
}
inline HostCallArgument num(double v) {
  return HostCallArgument::num(v);
}

// A subclass whose _HANDLE_ERROR_ refuses the report.
inline int refusing_handle_error(CallContext*, HostObject*, uintptr_t, uintptr_t) {
  return -1;
}
inline const MethodRoutine kRefusing[] = {&pass_to_parent, &pass_to_parent, &refusing_handle_error};
inline const MethodVector kRefusingVector{3, const_cast<MethodRoutine*>(kRefusing)};

class ConsolidationObject : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_test_dir("consobj");
    ASSERT_EQ(host_define_library("CLIB", dir_), 0);
    host_add_module_dir(VOQ_TEST_MODULE_DIR);
    host_class_catalog_add(kConsolidationObjectClassName, kConsolidationObjectModule);
    object_ = make(kConsolidationObjectClassName);
    ASSERT_NE(object_, nullptr);
  }
  void TearDown() override {
    for (HostObject* o : objects_)
      if (host_object_record(o->number)) host_object_terminate(o);
    host_undefine_library("CLIB");
    fs::remove_all(dir_);
  }
  HostObject* make(const char* class_name) {
    int32_t id = 0;
    HostClass* cls = nullptr;
    if (host_class_load(class_name, static_cast<int32_t>(std::strlen(class_name)), host_current_task(), 0,
                        &id, &cls) != 0)
      return nullptr;
    int32_t object_id = host_class_instantiate(nullptr, cls, 0);
    HostObject* o = host_object_record(object_id);
    if (o) objects_.push_back(o);
    return o;
  }
  int call(const char* method, Args args, HostObject* o = nullptr) {
    return host_call_method(o ? o : object_, method, args);
  }
  // A flat input FDB: ACCOUNT (SALES, COGS, RENT) and ORG (NORTH, SOUTH).
  void input_fdb() {
    write_flat_fdb("CLIB", "FLAT", {{"ACCOUNT", {"SALES", "COGS", "RENT"}}, {"ORG", {"NORTH", "SOUTH"}}});
  }
  std::vector<Row> hierarchy(bool with_rent = true) {
    std::vector<Member> accounts = {
        {"Profit", "PROFIT"}, {".Sales", "SALES"}, {".Costs", "COSTS", -1.0}, {"..COGS", "COGS"}};
    if (with_rent) accounts.push_back({"..Rent", "RENT"});
    auto rows = hierarchy_group("ACCOUNT", 'A', accounts);
    auto org = hierarchy_group("ORG", 'O', {{"All", "ALL"}, {".North", "NORTH"}, {".South", "SOUTH"}});
    rows.insert(rows.end(), org.begin(), org.end());
    return rows;
  }
  bool fdb_exists(const char* member) { return host_entry_exists("CLIB", member, "FDB"); }
  // A build's inputs: CLIB.FLAT from the flat ledger and its cells, and CLIB.HIER from the groups'
  // rows, with the optional variables beside DESCR, NODE_ID, SIGN and TYPE.
  void write_build_inputs(const std::vector<FlatDimension>& ledger, const CellMap& cells,
                          const std::vector<std::vector<Fields>>& groups, const std::vector<Var>& optional) {
    write_fdb_with_cells("CLIB", "FLAT", ledger, cells);
    std::vector<Var> vars = hierarchy_vars(false);
    vars.insert(vars.end(), optional.begin(), optional.end());
    std::vector<Fields> rows;
    for (const auto& g : groups) rows.insert(rows.end(), g.begin(), g.end());
    write_data_set("CLIB.HIER", vars, rows_for(vars, rows));
  }

  fs::path dir_;
  HostObject* object_ = nullptr;
  std::vector<HostObject*> objects_;
};

}  // namespace consobj_test
