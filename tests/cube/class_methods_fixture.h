// The fixture of the class method tests: a model over a cube of classes A, B and C with
// analysis variables X and Y, host lists that live until the end of a test, and dumps of the
// model's classes and lists that refused calls must leave as they were.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cube/object/method_table.h"
#include "cube/table/tables.h"
#include "voqhost/lists.h"
#include "voqhost/memory.h"
#include "voqhost/modules.h"
#include "voqhost/strings.h"
#include "voqhost/table_viewer.h"
#include "zell_object_fixture.h"

namespace cube_test::class_methods {

using namespace voq;
using namespace voq::cube;

using Args = std::vector<HostCallArgument>;
inline HostCallArgument txt(std::string s) {
  return HostCallArgument::str(std::move(s));
}
inline HostCallArgument num(double v) {
  return HostCallArgument::num(v);
}

// A host list of texts (or of numbers), deleted at the end of the test.
struct TextList {
  HostListRecord* record = nullptr;
  int32_t id = 0;
  explicit TextList(std::initializer_list<std::string> texts = {}) {
    id = host_list_create(&record, nullptr, 'L');
    for (const std::string& t : texts) add(t);
  }
  ~TextList() { host_list_delete_by_id(id, 1, nullptr); }
  TextList& add(const std::string& text, const std::string& name = "") {
    host_list_insert_char(record, text.data(), static_cast<int32_t>(text.size()), -1,
                          name.empty() ? nullptr : name.data(), static_cast<int32_t>(name.size()));
    return *this;
  }
};

// A list as "NAME=text" (or "text" for unnamed items), sublists as NAME=[...].
inline std::string dump_list(HostListRecord* list, int depth = 0) {
  std::string out;
  if (list == nullptr || depth > 8) return out;
  for (HostListItem* i = list->first_item; i != nullptr; i = i->next) {
    if (!out.empty()) out += ";";
    if (!i->name.empty()) out += i->name + "=";
    if (i->type == 'L')
      out += "[" + dump_list(host_list_record(i->sublist), depth + 1) + "]";
    else if (i->is_character())
      out += std::string(i->text(), static_cast<std::size_t>(i->text_length()));
    else
      out += std::to_string(i->number);
  }
  return out;
}

inline std::vector<std::string> items(HostListRecord* list) {
  std::vector<std::string> out;
  for (HostListItem* i = list != nullptr ? list->first_item : nullptr; i != nullptr; i = i->next) {
    std::string text =
        i->is_character() ? std::string(i->text(), static_cast<std::size_t>(i->text_length())) : "";
    out.push_back(i->name.empty() ? text : i->name + "=" + text);
  }
  return out;
}

class ClassMethodsTest : public ZellObjectTest {
 protected:
  // Classes A, B and C (and the hierarchy AB) over 30 rows, analysis variables X and Y.
  void customise() override {
    columns_ = {{"A", true, 3}, {"B", true, 2}, {"C", false, 8}, {"X", false, 8}, {"Y", false, 8}};
    const char* a[] = {"a", "bb", "ccc"};
    const char* b[] = {"p", "q"};
    rows_.clear();
    for (int i = 0; i < 30; ++i)
      rows_.push_back({Value::str(a[i % 3]), Value::str(b[(i / 3) % 2]), Value::num(i % 2),
                       Value::num(i * 2.0), Value::num(1)});
    spec_ = MemberSpec();
    spec_.classes = {{"A"}, {"B"}, {"C"}};
    spec_.hierarchies = {{"AB", {"A", "B"}}};
    spec_.variables = {{"X", kBaseN | kBaseSum, ""}, {"Y", kBaseN | kBaseSum, ""}};
  }

  TableRecord* table() const { return model()->current_table; }

  int call(const std::string& method, Args args = {}) { return host_call_method(object_, method, args); }
  int call(const std::string& method, Args* args) { return host_call_method(object_, method, *args); }

  int make(std::vector<std::string> classes, TextList* where = nullptr, const std::string& name = "") {
    TextList list;
    for (const std::string& c : classes) list.add(c);
    return call("_MAKE_TABLE_", {num(list.id), txt(name), num(where != nullptr ? where->id : 0)});
  }

  // The text result of a one-output getter, or "<failed>".
  std::string get_text(const std::string& method, Args args) {
    args.push_back(txt(std::string(200, ' ')));
    const std::size_t out = args.size() - 1;
    if (call(method, &args) != 0) return "<failed>";
    return args[out].text;
  }
  std::vector<std::string> get_list(const std::string& method, Args args) {
    TextList list({"stale"});
    args.insert(args.begin() + (args.empty() ? 0 : 1), num(list.id));
    if (call(method, &args) != 0) return {"<failed>"};
    return items(list.record);
  }
  std::vector<std::string> shown(const std::string& name) {
    return get_list("_GET_DISPLAYED_CLASS_VALUES_", {txt(name)});
  }

  HostListRecord* table_list() { return sublist(sublist(object_, "TABLES"), trimmed_name(table()->name)); }
  HostListRecord* class_list(const std::string& name) {
    return sublist(sublist(table_list(), "CLASSES"), name);
  }
  HostListRecord* attribute_list(const std::string& name) {
    return sublist(sublist(object_, "GLOBAL_CLASS_ATTRIBUTES"), name);
  }
  static std::string trimmed_name(const char* name8) { return host_trim(name8, 8); }

  // Everything a refused call must leave alone: the current table's entries and display, and the
  // object's lists.
  std::string snapshot() {
    std::string out;
    if (TableRecord* t = table(); t != nullptr) {
      out +=
          "rows=" + std::to_string(t->row_class_count) + " shown=" + std::to_string(t->displayed_count) + "|";
      for (int32_t j = 0; j < t->entry_count; ++j) {
        const TableClassEntry& e = t->entries[j];
        out += std::string(e.name, 8) + " f" + std::to_string(e.flags) + " v";
        for (int32_t k = 0; k < e.displayed_count; ++k) out += " " + std::to_string(e.displayed_values[k]);
        out += " s";
        for (int32_t k = 0; k < e.subset_count; ++k) out += " " + std::to_string(e.subset[k]);
        out += "|";
      }
      for (int32_t p = 0; p < t->displayed_count; ++p) out += std::to_string(t->display_order[p]) + ",";
    }
    for (int32_t i = 0; i < model()->descriptor_count; ++i) {
      const ClassDescriptor& d = model()->descriptors[i];
      out += "|" + std::to_string(d.flags) + ":" + std::to_string(d.value_width) + ":";
      if (d.values != nullptr)
        out += std::string(d.values, static_cast<std::size_t>(d.value_count * d.value_width));
    }
    return out + "\n" + dump_list(object_);
  }

  // A list of texts that lives until the end of the test; its id.
  HostCallArgument keep(std::initializer_list<std::string> texts) {
    lists_.push_back(std::make_unique<TextList>(texts));
    return num(lists_.back()->id);
  }

  std::vector<std::unique_ptr<TextList>> lists_;
};

}  // namespace cube_test::class_methods
