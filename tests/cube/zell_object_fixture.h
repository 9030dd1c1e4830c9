// Fixture of the ZELL Model method tests: a model object with the database CLIB.CUBE open, made
// from a small data set (classes A, B, C; variables X, Y), and helpers to call methods, build
// lists and read list items. A fixture with other data derives from it and sets columns_, rows_
// and spec_ in customise() (the class method and display attribute fixtures do).
#pragma once

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "cube/object/method_table.h"
#include "cube/table/tables.h"
#include "cube_fixture.h"
#include "voqhost/lists.h"
#include "voqhost/modules.h"
#include "voqhost/strings.h"

namespace cube_test {

// A host list built from numbers or from name=value texts, deleted with the object.
struct ObjectTestList {
  HostListRecord* record = nullptr;
  int32_t id = 0;
  ObjectTestList() { id = host_list_create(&record, nullptr, 'L'); }
  ObjectTestList(std::initializer_list<int32_t> numbers) : ObjectTestList() {
    for (int32_t n : numbers) host_list_insert_number(record, n, -1);
  }
  ~ObjectTestList() { host_list_delete_by_id(id, 1, nullptr); }
  ObjectTestList(const ObjectTestList&) = delete;
  ObjectTestList& operator=(const ObjectTestList&) = delete;
  ObjectTestList& text(const std::string& value, const std::string& name = "") {
    host_list_insert_char(record, value.data(), static_cast<int32_t>(value.size()), -1,
                          name.empty() ? nullptr : name.data(), static_cast<int32_t>(name.size()));
    return *this;
  }
};

class ZellObjectTest : public CubeTest {
 protected:
  void SetUp() override {
    CubeTest::SetUp();
    host_add_module_dir(VOQ_TEST_MODULE_DIR);
    host_class_catalog_add(voq::cube::kZellClassName, "VOQOCUBE");
    columns_ = {{"A", true, 3}, {"B", true, 2}, {"C", false, 8}, {"X", false, 8}, {"Y", false, 8}};
    const char* a[] = {"a", "bb", "ccc"};
    const char* b[] = {"p", "q"};
    for (int i = 0; i < 40; ++i) {
      if (i % 7 == 3) continue;  // leaves some combinations empty
      rows_.push_back({Value::str(a[i % 3]), Value::str(b[(i / 3) % 2]), Value::num((i / 5) % 2),
                       Value::num(i * 1.5 - 7), Value::num(100 - i)});
    }
    customise();
    write_data_set("DATA", columns_, rows_);
    ASSERT_EQ(write_member("CUBE", "DATA", spec_), 0) << messages_->dump();
    object_ = new_object();
    ASSERT_NE(object_, nullptr);
    std::vector<HostCallArgument> args = {HostCallArgument::str(lib("CUBE"))};
    ASSERT_EQ(host_call_method(object_, "_SET_ZELL_TABLE_", args), 0) << messages_->dump();
    messages_->clear();
  }
  void TearDown() override {
    for (int32_t id : ids_)
      if (HostObject* o = host_object_record(id)) host_object_terminate(o);
    CubeTest::TearDown();
  }
  // Changes columns_, rows_ or spec_ before the data set and the database are written.
  virtual void customise() {
    spec_.classes = {{"A"}, {"B"}, {"C"}};
    spec_.hierarchies = {{"AB", {"A", "B"}}};
    spec_.variables = {
        {"X", voq::cube::kBaseN | voq::cube::kBaseSum | voq::cube::kBaseMin | voq::cube::kBaseMax, ""},
        {"Y", voq::cube::kBaseN | voq::cube::kBaseSum, ""}};
  }
  HostObject* new_object() {
    int32_t class_id = 0;
    HostClass* cls = nullptr;
    if (host_class_load(voq::cube::kZellClassName,
                        static_cast<int32_t>(std::strlen(voq::cube::kZellClassName)), host_current_task(), 0,
                        &class_id, &cls) != 0)
      return nullptr;
    const int32_t id = host_class_instantiate(nullptr, cls, 0);
    ids_.push_back(id);
    return host_object_record(id);
  }
  voq::cube::ZellModelRecord* model(HostObject* o = nullptr) const {
    return static_cast<voq::cube::ZellModelRecord*>(host_object_instance(o != nullptr ? o : object_));
  }
  int call(const std::string& method, std::vector<HostCallArgument> args = {}) {
    last_ = std::move(args);
    return host_call_method(object_, method, last_);
  }
  // Calls a method whose last argument is a text result; the result, or "<failed>".
  std::string text_result(const std::string& method, std::vector<HostCallArgument> args = {}) {
    args.push_back(HostCallArgument::str(""));
    if (call(method, std::move(args)) != 0) return "<failed>";
    return last_.back().text;
  }
  // The raw value of the cell at the 1-based row and column paths of the current table.
  double cell(std::vector<int32_t> row, std::vector<int32_t> column) {
    char buffer[voq::cube::kCellTextCapacity];
    char* text = buffer;
    int32_t length = voq::cube::kCellTextCapacity;
    double raw = NAN;
    voq::cube::CellValueOutputs out;
    out.raw_value = &raw;
    EXPECT_EQ(
        voq::cube::format_cell_value(model(), row.data(), static_cast<int32_t>(row.size()), column.data(),
                                     static_cast<int32_t>(column.size()), &text, &length, out),
        0);
    return raw;
  }
  int make(std::vector<std::string> classes, const std::string& name = "", ObjectTestList* where = nullptr,
           const std::string& totals = "") {
    ObjectTestList list;
    for (const std::string& c : classes) list.text(c);
    std::vector<HostCallArgument> args = {HostCallArgument::num(list.id), HostCallArgument::str(name),
                                          HostCallArgument::num(where != nullptr ? where->id : 0)};
    if (!totals.empty()) {
      args.push_back(HostCallArgument::str("Y"));
      args.push_back(HostCallArgument::str(totals));
    }
    return call("_MAKE_TABLE_", std::move(args));
  }
  // The text of a named item, or "?".
  static std::string item_text(HostListRecord* list, const std::string& name) {
    const char* t = nullptr;
    int32_t n = 0;
    if (list == nullptr ||
        host_list_get_named_char(list, name.data(), static_cast<int32_t>(name.size()), 1, 1, &t, &n) != 0)
      return "?";
    return std::string(t, static_cast<std::size_t>(n));
  }
  static HostListRecord* sublist(HostListRecord* list, const std::string& name) {
    int32_t id = 0;
    if (list == nullptr ||
        host_list_get_named_sublist(list, name.data(), static_cast<int32_t>(name.size()), 1, 1, &id) != 0)
      return nullptr;
    return host_list_record(id);
  }
  // The visible entries of a tree: "value(children) value ...", values as texts.
  static std::string visible(const voq::cube::AxisLevel* level) {
    std::string out;
    for (int32_t k = 0; level != nullptr && k < level->visible_count; ++k) {
      const voq::cube::AxisNode* n = level->visible_nodes[k];
      const voq::cube::ClassDescriptor* d = level->descriptor;
      if (!out.empty()) out += ' ';
      out += host_trim(d->values + static_cast<std::size_t>(n->value) * d->value_width, d->value_width);
      if (n->child != nullptr) out += "(" + visible(n->child) + ")";
    }
    return out;
  }
  // The item names of a list, in order.
  static std::vector<std::string> names(HostListRecord* list) {
    std::vector<std::string> out;
    for (HostListItem* i = list != nullptr ? list->first_item : nullptr; i != nullptr; i = i->next)
      out.push_back(i->name);
    return out;
  }

  HostObject* object_ = nullptr;
  std::vector<int32_t> ids_;
  std::vector<HostCallArgument> last_;
  std::vector<Column> columns_;
  std::vector<Row> rows_;
  MemberSpec spec_;
};

}  // namespace cube_test
