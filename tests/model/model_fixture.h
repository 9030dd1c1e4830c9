// The fixture of the Consolidation Model tests: a library per test, the class loaded from the module
// directory, model objects, small FDBs written with the description writer, and the example
// ledger's FDBs made by the Summary Data Object (flat) and the Consolidation Object (hierarchical).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "consobj/test_support.h"
#include "model_methods.h"
#include "model_record.h"
#include "support/test_class.h"
#include "support/test_dir.h"
#include "voqhost/catalog.h"
#include "voqhost/csv.h"
#include "voqhost/lists.h"
#include "voqhost/messages.h"
#include "voqhost/modules.h"
#include "voqhost/objects.h"

namespace model_test {

namespace fs = std::filesystem;
using Args = std::vector<HostCallArgument>;
using voq::model::ConsolidationModelRecord;

inline HostCallArgument txt(std::string s) {
  return HostCallArgument::str(std::move(s));
}
inline HostCallArgument num(double v) {
  return HostCallArgument::num(v);
}
inline HostCallArgument out_text() {
  return HostCallArgument::str("");
}
inline HostCallArgument out_number() {
  return HostCallArgument::num(0);
}

// A new host list with character items (name, value); returns its id.
inline int32_t make_list(const std::vector<std::pair<std::string, std::string>>& items) {
  HostListRecord* list = nullptr;
  const int32_t id = host_list_create(&list, nullptr, 'L');
  for (const auto& [name, value] : items)
    host_list_insert_char(list, value.data(), static_cast<int32_t>(value.size()), -1, name.data(),
                          static_cast<int32_t>(name.size()));
  return id;
}

// The character items of a list as "NAME=value" (unnamed: "value").
inline std::vector<std::string> list_items(int32_t id) {
  std::vector<std::string> items;
  HostListRecord* list = host_list_record(id);
  for (HostListItem* i = list ? list->first_item : nullptr; i; i = i->next) {
    std::string value = i->is_character() ? std::string(i->text(), static_cast<std::size_t>(i->text_length()))
                        : i->type == 'L'  ? "<list>"
                                          : std::to_string(i->number);
    items.push_back(i->name.empty() ? value : i->name + "=" + value);
  }
  return items;
}

// Registers the test compute class `name`, whose _COMPUTE_ is `Compute`; the host's result.
template <MethodRoutine Compute>
int register_compute_class(const char* name) {
  static const MethodRoutine routines[] = {&pass_to_parent, &pass_to_parent, nullptr, Compute};
  static const MethodVector vector{4, const_cast<MethodRoutine*>(routines)};
  HostClassSpec spec;
  spec.name = name;
  spec.vector = &vector;
  spec.methods = {{"_INIT_", 0}, {"_TERM_", 1}, {"_COMPUTE_", 3}};
  return host_class_register(spec);
}

// What a test compute class answers a cell by: the value names of the list `names` joined with '/'.
inline std::string value_names_key(int32_t names) {
  std::string key;
  for (const std::string& item : list_items(names))
    key += (key.empty() ? "" : "/") + item.substr(item.find('=') + 1);
  return key;
}

class ModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_test_dir("model");
    ASSERT_EQ(host_define_library("MLIB", dir_), 0);
    host_add_module_dir(VOQ_TEST_MODULE_DIR);
    model_ = make_model();
    ASSERT_NE(model_, nullptr);
  }
  void TearDown() override {
    for (auto it = objects_.rbegin(); it != objects_.rend(); ++it)
      if (HostObject* o = host_object_record(*it)) host_object_terminate(o);
    host_undefine_library("MLIB");
    fs::remove_all(dir_);
  }

  HostObject* make_object(const char* class_name) {
    int32_t id = 0;
    HostClass* cls = nullptr;
    if (host_class_load(class_name, static_cast<int32_t>(std::strlen(class_name)), host_current_task(), 0,
                        &id, &cls) != 0)
      return nullptr;
    HostObject* o = host_object_record(host_class_instantiate(nullptr, cls, 0));
    if (o) objects_.push_back(o->number);
    return o;
  }
  HostObject* make_model() { return make_object(voq::model::kModelClassName); }
  ConsolidationModelRecord* record(HostObject* o = nullptr) {
    return static_cast<ConsolidationModelRecord*>(host_object_instance(o ? o : model_));
  }

  int call(const char* method, Args& args, HostObject* o = nullptr) {
    return host_call_method(o ? o : model_, method, args);
  }
  int call(const char* method, Args&& args = {}, HostObject* o = nullptr) { return call(method, args, o); }

  // _SET_TABLE_ with the name and optional further arguments; the method's result.
  int attach(const std::string& name, Args more = {}) {
    Args args{txt(name)};
    args.insert(args.end(), more.begin(), more.end());
    return call("_SET_TABLE_", args);
  }
  std::string table() {
    Args a{out_text()};
    EXPECT_EQ(call("_GET_TABLE_", a), 0);
    return a[0].text;
  }
  // The id of the object's sublist item `name` (0 when absent).
  int32_t item_list(const char* name, HostListRecord* on = nullptr) {
    int32_t id = 0;
    host_list_get_named_sublist(on ? on : model_, name, static_cast<int32_t>(std::strlen(name)), 1, 1, &id);
    return id;
  }
  std::string item_text(const char* name, HostListRecord* on = nullptr) {
    const char* text = nullptr;
    int32_t length = 0;
    if (host_list_get_named_char(on ? on : model_, name, static_cast<int32_t>(std::strlen(name)), 1, 1, &text,
                                 &length) != 0)
      return "<absent>";
    return std::string(text, static_cast<std::size_t>(length));
  }

  // A small hierarchical FDB MLIB.SMALL: ACCOUNT (TOTAL > SALES, COSTS) with IDs, ORG (NORTH, SOUTH)
  // and CUR (EUR, USD), with a few cells.
  void small_fdb(const std::string& member = "SMALL", const std::string& password = "") {
    using consobj_test::FlatDimension;
    std::vector<FlatDimension> dims = {
        {"ACCOUNT", {"Total", ".Sales", ".Costs"}, 12, 'A', {0, 1, 1}, {1, 1, -1}, {"T", "S", "C"}},
        {"ORG", {"NORTH", "SOUTH"}, 8, 'O'},
        {"CUR", {"EUR", "USD"}, 8, 'C'}};
    consobj_test::CellMap cells = {{{1, 0, 0}, 100}, {{2, 0, 0}, 40}, {{0, 0, 0}, 60}, {{1, 1, 1}, 7.5}};
    consobj_test::write_fdb_with_cells("MLIB", member, dims, cells, 2, password);
  }

  // Shows every member of every dimension of an attached model, in FDB order (rows: the first
  // dimension, columns: the others), as the dimension layout methods would; the trees are rebuilt on
  // the next read.
  void show_every_member(ConsolidationModelRecord* m) {
    for (int32_t d = 0; d < m->dimension_count; ++d) {
      voq::model::DimensionRecord& r = m->dimensions[d];
      r.chosen_count = r.member_count;
      for (int32_t i = 0; i < r.member_count; ++i) r.chosen[i] = i;
      r.flags &= ~voq::model::kDimHeld;
      m->display_order[d] = d;
    }
    m->displayed_dimension_count = m->dimension_count;
    m->row_dimension_count = 1;
    m->row_header_tree = m->column_header_tree = nullptr;  // no tree was built yet
  }

  // The example ledger summarised into MLIB.LEDGER (flat, type 1) and built into MLIB.CONSOL with
  // the example hierarchies (type 2).
  void ledger_fdbs() {
    const fs::path examples = fs::path(VOQ_TEST_SOURCE_DIR) / "examples";
    int64_t rows = 0;
    ASSERT_EQ(host_import_csv((examples / "ledger.csv").string(), "MLIB.LEDGER", &rows), 0);
    ASSERT_EQ(host_import_csv((examples / "hierarchy.csv").string(), "MLIB.HIER", &rows), 0);
    HostObject* summary = make_object("ZUZIDUD.QJCLASS.SUMDATA");
    ASSERT_NE(summary, nullptr);
    HostListRecord* classes = nullptr;
    const int32_t classes_id = host_list_create(&classes, nullptr, 'L');
    for (const char* c : {"ACCOUNT", "ORG", "PERIOD", "CURRENCY"})
      host_list_insert_char(classes, c, static_cast<int32_t>(std::strlen(c)), -1);
    ASSERT_EQ(call("_SUMMARY_",
                   {txt("MLIB.LEDGER"), txt("MLIB.LEDGER"), num(classes_id), txt("AMOUNT"), txt("Ledger")},
                   summary),
              0);
    HostObject* builder = make_object("VOQ.CLASS.CONSOBJ");
    ASSERT_NE(builder, nullptr);
    ASSERT_EQ(call("_BUILD_FDB_", {txt("MLIB.HIER"), txt("MLIB.LEDGER"), txt("MLIB.CONSOL"), txt("Group")},
                   builder),
              0);
  }

  fs::path dir_;
  HostObject* model_ = nullptr;
  std::vector<int32_t> objects_;  // ids: an object a test ended is not touched again
};

// A model with the small FDB attached.
class SmallModelTest : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    small_fdb();
    ASSERT_EQ(attach("MLIB.SMALL"), 0);
  }
  voq::model::DimensionRecord* dim(int i) { return &record()->dimensions[i]; }
};

}  // namespace model_test
