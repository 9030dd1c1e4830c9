// The fixture of the display attribute and value range tests: a model over a cube of classes A and
// B with analysis variable X, and calls to its methods by text arguments.
#pragma once

#include <cfloat>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "cube/display/display_families.h"
#include "cube/object/method_table.h"
#include "cube/table/tables.h"
#include "voqhost/lists.h"
#include "voqhost/modules.h"
#include "voqhost/strings.h"
#include "voqhost/table_viewer.h"
#include "zell_object_fixture.h"

namespace cube_test::attributes {

using namespace voq;
using namespace voq::cube;

using Args = std::vector<HostCallArgument>;

// A host list of name=value texts (and numbers), deleted at the end of the test.
struct TestList {
  HostListRecord* record = nullptr;
  int32_t id = 0;
  TestList() { id = host_list_create(&record, nullptr, 'L'); }
  ~TestList() { host_list_delete_by_id(id, 1, nullptr); }
  TestList& text(const std::string& name, const std::string& value) {
    host_list_insert_char(record, value.data(), static_cast<int32_t>(value.size()), -1,
                          name.empty() ? nullptr : name.data(), static_cast<int32_t>(name.size()));
    return *this;
  }
  TestList& number(const std::string& name, double value) {
    host_list_insert_number(record, value, -1, name.data(), static_cast<int32_t>(name.size()));
    return *this;
  }
};

class ZellAttributesTest : public ZellObjectTest {
 protected:
  // Classes A and B over 12 rows, analysis variable X.
  void customise() override {
    columns_ = {{"A", true, 3}, {"B", true, 2}, {"X", false, 8}};
    const char* a[] = {"a", "bb", "ccc"};
    rows_.clear();
    for (int i = 0; i < 12; ++i)
      rows_.push_back({Value::str(a[i % 3]), Value::str(i % 2 == 0 ? "p" : "q"), Value::num(i + 1)});
    spec_ = MemberSpec();
    spec_.classes = {{"A"}, {"B"}};
    spec_.variables = {{"X", kBaseN | kBaseSum, ""}};
  }

  // Rows A, columns B x _STATS_ (_ANLSYS_, with X alone, stands off the axes).
  int make_table() {
    TestList classes;
    classes.text("", "A").text("", "B");
    Args args = {HostCallArgument::num(classes.id), HostCallArgument::str(""), HostCallArgument::num(0)};
    return host_call_method(object_, "_MAKE_TABLE_", args);
  }
  int attach_viewer() {
    viewer_ = host_viewer_create();
    Args args = {HostCallArgument::num(viewer_)};
    return host_call_method(object_, "_ATTACH_VIEWER_", args);
  }
  int updates(const std::string& method = "_UPDATE_") {
    int n = 0;
    for (const HostViewerCall& c : host_viewer_calls(viewer_)) n += c.method == method;
    host_viewer_clear(viewer_);
    return n;
  }

  // Calls a method with text arguments, the result argument (if any) at `result` (1-based, 0 none).
  int call(const std::string& method, std::vector<std::string> texts, std::string* answer = nullptr,
           int list_first = 0) {
    Args args;
    for (std::size_t i = 0; i < texts.size(); ++i) args.push_back(HostCallArgument::str(texts[i]));
    if (list_first != 0) args.insert(args.begin(), HostCallArgument::num(list_first));
    if (answer != nullptr) args.push_back(HostCallArgument::str(""));
    const int rc = host_call_method(object_, method, args);
    if (answer != nullptr) *answer = args.back().text;
    return rc;
  }
  // CELL methods: the address list first.
  int cell(const std::string& method, const TestList& address, std::vector<std::string> texts,
           std::string* answer = nullptr) {
    return call(method, std::move(texts), answer, address.id);
  }
  std::string get(const std::string& method, std::vector<std::string> texts) {
    std::string answer = "<failed>";
    if (call(method, std::move(texts), &answer) != 0) answer += "<rc>";
    return answer;
  }

  // The text and attributes of cell (row path, column path) of the current table.
  std::string cell_text(std::vector<int32_t> row, std::vector<int32_t> column,
                        DisplayAttributes* side = nullptr, DisplayAttributes* column_side = nullptr) {
    char buffer[200];
    char* text = buffer;
    int32_t length = 200;
    if (ensure_table_axes(model(), model()->current_table, 0, nullptr) != 0) return "<no axes>";
    CellValueOutputs out;
    out.row_side = side;
    out.column_side = column_side;
    if (format_cell_value(model(), row.data(), static_cast<int32_t>(row.size()), column.data(),
                          static_cast<int32_t>(column.size()), &text, &length, out) != 0)
      return "<failed>";
    return std::string(text, static_cast<std::size_t>(length));
  }

  HostListRecord* class_list(const std::string& name) {
    return sublist(sublist(object_, "GLOBAL_CLASS_ATTRIBUTES"), name);
  }

  int32_t viewer_ = 0;
};

inline std::string text_of(const char* text, int32_t length) {
  return text != nullptr ? std::string(text, static_cast<std::size_t>(length)) : std::string();
}

// The address of the cell A=a, B=p, X, SUM.
inline void cell_address(TestList* address, const std::string& a = "a") {
  address->text("A", a).text("B", "p").text("_ANLSYS_", "X").text("_STATS_", "SUM");
}

}  // namespace cube_test::attributes
