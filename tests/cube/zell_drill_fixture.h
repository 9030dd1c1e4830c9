// Fixture of the drill and saved-definition tests: a model over classes A, B, C with the detail
// data set DATA (classes A, B, C, STORE; variables X, Y), the sums of its raw rows computed here, and
// what the model shows (the drawn table, every drawn cell, _GET_VALUES_ and the written data set).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>

#include "cube/drill/drill_state.h"
#include "voqhost/dataset.h"
#include "voqhost/table_viewer.h"
#include "zell_object_fixture.h"

namespace cube_test::drill {

using namespace voq;
using namespace voq::cube;

const char* const kA[] = {"a", "bb", "ccc"};
const char* const kB[] = {"p", "q", "r"};
const char* const kStores[] = {"S1", "S2", "S3"};
// The computed value's program: every computed cell holds 7.
constexpr const char* kSeven = "INIT: VALUE = 7; RETURN;";

// Class name -> the value texts a raw row may hold (a class not named: any).
using Conditions = std::map<std::string, std::set<std::string>>;

class ZellDrillFollowsTest : public ZellObjectTest {
 protected:
  void customise() override {
    columns_ = {{"A", true, 3},  {"B", true, 2},  {"C", false, 8},
                {"X", false, 8}, {"Y", false, 8}, {"STORE", true, 4}};
    rows_.clear();
    for (int i = 0; i < 48; ++i)
      rows_.push_back({Value::str(kA[i % 3]), Value::str(kB[(i / 3) % 3]), Value::num((i / 5) % 2),
                       Value::num(i * 1.5 + 1), Value::num(100 - i), Value::str(kStores[(i * 5 / 2) % 3])});
    ZellObjectTest::customise();
  }
  void SetUp() override {
    ZellObjectTest::SetUp();
    ASSERT_EQ(call("_SET_DETAIL_DATASET_", {HostCallArgument::str(lib("DATA"))}), 0) << messages_->dump();
  }

  // Ends every object made so far.
  void end_objects() {
    for (int32_t id : ids_)
      if (HostObject* o = host_object_record(id)) host_object_terminate(o);
    ids_.clear();
  }
  // A new object as object_, on CLIB.CUBE over DATA (call through ASSERT_NO_FATAL_FAILURE).
  void start_model() {
    object_ = new_object();
    ASSERT_EQ(call("_SET_ZELL_TABLE_", {str(lib("CUBE"))}), 0) << messages_->dump();
    ASSERT_EQ(call("_SET_DETAIL_DATASET_", {str(lib("DATA"))}), 0) << messages_->dump();
  }

  static int send(HostObject* o, const std::string& method, std::vector<HostCallArgument> args) {
    return host_call_method(o, method, args);
  }
  static HostCallArgument str(const std::string& s) { return HostCallArgument::str(s); }
  static HostCallArgument num(double v) { return HostCallArgument::num(v); }

  // _MAKE_TABLE_ of the classes with a WHERE list (class -> values), remembered for the own sums and
  // the fresh object.
  int make_table(const std::vector<std::string>& classes, const Conditions& where = {}) {
    classes_ = classes;
    where_ = where;
    ObjectTestList where_list;
    for (const auto& [name, values] : where) {
      HostListRecord* sub = nullptr;
      const int32_t id = host_list_create(&sub, nullptr, 'L');
      for (const std::string& v : values)
        host_list_insert_char(sub, v.data(), static_cast<int32_t>(v.size()), -1);
      host_list_insert_sublist(where_list.record, id, -1, name.data(), static_cast<int32_t>(name.size()));
    }
    return make_on(object_, &where_list);
  }
  int make_on(HostObject* o, ObjectTestList* where) {
    ObjectTestList list;
    for (const std::string& c : classes_) list.text(c);
    return send(o, "_MAKE_TABLE_", {num(list.id), str(""), num(where->id)});
  }
  int show(HostObject* o, const std::string& cls, const std::vector<std::string>& values) {
    ObjectTestList list;
    for (const std::string& v : values) list.text(v);
    return send(o, "_SET_DISPLAYED_CLASS_VALUES_", {str(cls), num(list.id)});
  }
  // A call of texts; a text holding '|' is given as the list of the texts between them.
  static int send_texts(HostObject* o, const std::string& method, const std::vector<std::string>& arguments) {
    std::vector<std::unique_ptr<ObjectTestList>> lists;
    std::vector<HostCallArgument> args;
    for (const std::string& a : arguments) {
      if (a.find('|') == std::string::npos) {
        args.push_back(str(a));
        continue;
      }
      lists.push_back(std::make_unique<ObjectTestList>());
      for (std::size_t from = 0, to = 0; from <= a.size(); from = to + 1) {
        to = std::min(a.find('|', from), a.size());
        lists.back()->text(a.substr(from, to - from));
      }
      args.push_back(num(lists.back()->id));
    }
    return host_call_method(o, method, args);
  }
  int subset(HostObject* o, const std::string& cls, const std::vector<std::string>& values) {
    ObjectTestList list;
    for (const std::string& v : values) list.text(v);
    return send(o, "_SET_SUBSET_LIST_", {str(cls), num(list.id)});
  }
  int expand(const std::vector<std::pair<std::string, std::string>>& row, const std::string& into) {
    ObjectTestList address, by;
    for (const auto& [c, v] : row) address.text(v, c);
    by.text(into);
    return call("_EXPAND_", {num(address.id), num(by.id)});
  }
  int explode(const std::vector<std::pair<std::string, std::string>>& row, const std::string& summary = "Y",
              const std::string& position = "A") {
    ObjectTestList address, by;
    for (const auto& [c, v] : row) address.text(v, c);
    by.text("ASCENDING", "STORE");
    return call("_EXPLODE_",
                {num(address.id), num(by.id), str(position), str(summary), str("Y"), str(""), str("")});
  }

  // Sum (stat 1) or count (stat 0) of X over the raw rows that meet the conditions and the WHERE list.
  double own(const Conditions& conditions, int stat, int* count = nullptr) const {
    static const std::map<std::string, int> kColumn = {{"A", 0}, {"B", 1}, {"C", 2}, {"STORE", 5}};
    double sum = 0;
    int n = 0;
    for (const Row& r : rows_) {
      bool keep = true;
      for (const Conditions* c : {&conditions, &where_})
        for (const auto& [name, values] : *c) {
          const Value& v = r[static_cast<std::size_t>(kColumn.at(name))];
          char number[32];
          std::snprintf(number, sizeof number, "%g", v.number);
          std::string shown = name == "C" ? std::string(number) : v.text;
          if (c == &conditions && renamed_ && name == "B" && shown == "q")
            shown = "Qu";  // as the model shows it
          if (c == &conditions && name == "STORE" && shown == "S2" && values.count("Two") != 0)
            shown = "Two";  // renamed on an explode
          keep = keep && values.count(shown) != 0;
        }
      if (!keep) continue;
      sum += r[3].number * data_factor_;
      ++n;
    }
    if (count != nullptr) *count = n;
    return stat == 0 ? n : sum;
  }

  static std::string label(const ClassDescriptor* d, int32_t v) {
    return host_trim(d->values + static_cast<std::size_t>(v) * d->value_width, d->value_width);
  }
  // The 1-based path of the nodes that show these labels, level by level ("[" before the label of
  // an explode's row); empty when one is not shown.
  static std::vector<int32_t> path_of(const AxisLevel* level, const std::vector<std::string>& labels) {
    std::vector<int32_t> path;
    for (const std::string& wanted : labels) {
      const AxisNode* found = nullptr;
      for (int32_t k = 0; level != nullptr && k < level->visible_count && found == nullptr; ++k) {
        const AxisNode* n = level->visible_nodes[k];
        if ((n->level != level ? "[" : "") + label(n->level->descriptor, n->value) == wanted) {
          found = n;
          path.push_back(k + 1);
        }
      }
      if (found == nullptr) return {};
      level = found->child;
    }
    return path;
  }
  static bool is_pseudo(const ClassDescriptor* d) {
    return (d->flags & (kClassAnalysis | kClassStatistics)) != 0;
  }

  // The column of X / SUM / totals of the current table, or false when the table shows none.
  bool sum_column(ZellModelRecord* m, std::vector<int32_t>* path) {
    TableRecord* t = m->current_table;
    for (int32_t j = 0; j < t->entry_count; ++j) {
      const TableClassEntry* e = &t->entries[j];
      if ((e->flags & kEntryNotDisplayed) == 0 || e->displayed_count == 0 || !is_pseudo(e->descriptor))
        continue;
      const std::string held = label(e->descriptor, e->displayed_values[0]);
      if (held != ((e->flags & kEntryAnalysis) != 0 ? "X" : "SUM")) return false;
    }
    for (const AxisLevel* level = t->column_tree; level != nullptr;) {
      const AxisNode* found = nullptr;
      int32_t position = 0;
      for (int32_t k = 0; k < level->visible_count && found == nullptr; ++k) {
        const AxisNode* n = level->visible_nodes[k];
        const ClassDescriptor* d = n->level->descriptor;
        const bool wanted = (d->flags & kClassAnalysis) != 0     ? label(d, n->value) == "X"
                            : (d->flags & kClassStatistics) != 0 ? label(d, n->value) == "SUM"
                                                                 : n->value == d->total_index;
        if (wanted) found = n, position = k + 1;
      }
      if (found == nullptr) return false;
      path->push_back(position);
      level = found->child;
    }
    if (path->empty()) path->push_back(1);  // no column class: the one column
    return true;
  }

  // Every drawn row (drill rows included) against the raw rows: the figure of X / SUM, and with the
  // program set, 7 in a computed row.
  void check_own_sums(const std::string& trace) {
    SCOPED_TRACE(trace);
    ZellModelRecord* m = model();
    TableRecord* t = m->current_table;
    ASSERT_EQ(ensure_table_axes(m, t, 0, nullptr), 0) << messages_->dump();
    std::vector<int32_t> column;
    if (!sum_column(m, &column)) return;
    Conditions held;
    for (int32_t j = 0; j < t->entry_count; ++j) {
      const TableClassEntry* e = &t->entries[j];
      if ((e->flags & kEntryNotDisplayed) == 0 || is_pseudo(e->descriptor) || e->displayed_count == 0)
        continue;
      if (e->displayed_values[0] != e->descriptor->total_index)
        held[host_trim(e->name, 8)] = {label(e->descriptor, e->displayed_values[0])};
    }
    std::vector<int32_t> path;
    walk_rows(m, t->row_tree, &path, held, column);
  }
  void walk_rows(ZellModelRecord* m, const AxisLevel* level, std::vector<int32_t>* path,
                 const Conditions& above, const std::vector<int32_t>& column, bool computed_above = false) {
    for (int32_t k = 0; level != nullptr && k < level->visible_count; ++k) {
      const AxisNode* n = level->visible_nodes[k];
      const ClassDescriptor* d = n->level->descriptor;
      // A statistic or variable on the rows: the rows of X / SUM only.
      if (is_pseudo(d) && label(d, n->value) != ((d->flags & kClassAnalysis) != 0 ? "X" : "SUM")) continue;
      path->push_back(k + 1);
      Conditions here = above;
      const bool computed =
          computed_above || (n->value >= d->value_count - d->computed_count && d->computed_count > 0);
      if (!is_pseudo(d) && n->value != d->total_index && !computed)
        here[host_trim(d->name, 8)] = {label(d, n->value)};
      if (here.count("__OBS__") != 0) {  // a detail explode's observation: against the fresh object alone
        path->pop_back();
        continue;
      }
      if (n->child != nullptr && n->child->visible_count > 0) {
        walk_rows(m, n->child, path, here, column, computed);
      } else {
        char buffer[kCellTextCapacity];
        char* text = buffer;
        int32_t length = kCellTextCapacity;
        double raw = NAN;
        CellValueOutputs out;
        out.raw_value = &raw;
        ASSERT_EQ(format_cell_value(m, path->data(), static_cast<int32_t>(path->size()), column.data(),
                                    static_cast<int32_t>(column.size()), &text, &length, out),
                  0);
        int count = 0;
        const double expected = computed ? program_value_ : own(here, 1, &count);
        std::string where;
        for (const auto& [c, v] : here) where += " " + c + "=" + *v.begin();
        if (computed && !program_) {
          // no program: the computed row has no figure
        } else if (computed || count > 0) {
          EXPECT_NEAR(raw, expected, 1e-9 * std::max(1.0, std::fabs(expected))) << "row" << where;
          ++own_checked_;
        }
      }
      path->pop_back();
    }
  }

  // The layout of every shown explode: its rows begin with the parent's innermost row class and hold
  // its own class STORE and none of the parent's column classes (the explode's rows take their column
  // values from the parent's columns).
  void check_explode_layout() {
    TableRecord* t = model()->current_table;
    ASSERT_EQ(ensure_table_axes(model(), t, 0, nullptr), 0);
    std::set<std::string> columns;
    for (int32_t p = row_class_total(t); p < t->displayed_count; ++p)
      columns.insert(host_trim(displayed_entry(t, p)->name, 8));
    for (const ExplodeRecord* e = t->explodes; e != nullptr; e = e->next) {
      if (e->node == nullptr || e->sub_model == nullptr) continue;
      const TableRecord* sub = e->sub_model->current_table;
      std::set<std::string> rows;
      for (int32_t p = 0; p < row_class_total(sub); ++p)
        rows.insert(host_trim(displayed_entry(sub, p)->name, 8));
      EXPECT_EQ(rows.count("STORE"), 1u) << "STORE off the rows of " << host_trim(e->name, 8);
      if (row_class_total(sub) > 0 && row_class_total(t) > 0) {
        EXPECT_EQ(host_trim(displayed_entry(sub, 0)->name, 8),
                  host_trim(displayed_entry(t, row_class_total(t) - 1)->name, 8))
            << "the first row class of " << host_trim(e->name, 8);
      }
      for (const std::string& c : columns)
        EXPECT_EQ(rows.count(c), 0u) << "the parent's column class " << c << " on the rows of "
                                     << host_trim(e->name, 8);
    }
  }

  // What the model shows: the drawn table, every cell of every drawn row (drill rows included),
  // _GET_VALUES_ over every crossing and the written data set.
  std::string figures(HostObject* o) {
    ZellModelRecord* m = model(o);
    std::string out;
    TableGrid grid;
    std::string error;
    if (host_table_view(o, &grid, &error) != 0) return "<no table: " + error + ">";
    out += host_table_text(grid);
    TableRecord* t = m->current_table;
    if (ensure_table_axes(m, t, 0, nullptr) != 0) return out + "<axes>";
    std::vector<std::vector<int32_t>> columns;
    std::vector<int32_t> path;
    leaf_paths(t->column_tree, &path, &columns);
    if (t->column_tree == nullptr) columns = {{1}};  // no column class: the one column
    std::vector<std::vector<int32_t>> rows;
    std::vector<std::string> row_labels;
    walk_leaves(t->row_tree, &path, "", &rows, &row_labels);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      out += "\n" + row_labels[r] + ":";
      for (const auto& c : columns) {
        char buffer[kCellTextCapacity];
        char* text = buffer;
        int32_t length = kCellTextCapacity;
        if (format_cell_value(m, rows[r].data(), static_cast<int32_t>(rows[r].size()), c.data(),
                              static_cast<int32_t>(c.size()), &text, &length) != 0)
          out += " <failed>";
        else
          out += " " + host_trim(text, length);
      }
    }
    out += "\n_GET_VALUES_:";
    for (const char* a : {"a", "bb", "ccc", "Total"})
      for (const char* b : {"p", "q", "r", "Total", "Seven"})
        for (const char* c : {"0", "1", "Total"})
          for (const char* stat : {"N", "SUM"}) {
            ObjectTestList address;
            address.text(a, "A").text(b, "B").text(c, "C").text("X", "_ANLSYS_").text(stat, "_STATS_");
            std::vector<HostCallArgument> args = {num(address.id), num(0)};
            const int rc = host_call_method(o, "_GET_VALUES_", args);
            char number[40];
            std::snprintf(number, sizeof number, " %.10g", args[1].number);
            out += rc != 0 ? std::string(" -") : std::string(number);
          }
    out += "\n_WRITE_:";
    if (send(o, "_WRITE_", {str("CLIB.WRITTEN"), str("Y")}) != 0) return out + " <failed>";
    DataSet* ds = host_dataset_open("CLIB.WRITTEN", kDataSetInput);
    if (ds == nullptr) return out + " <unread>";
    const int n = host_dataset_variable_count(ds);
    while (host_dataset_next(ds) == 0) {
      out += "\n";
      for (int i = 1; i <= n; ++i) {
        VariableAttributes a{};
        yvname(ds, i, &a);
        if (a.type == kVariableCharacter) {
          char b[201];
          yvget1c(ds, i, 200, b);
          out += " " + host_trim(b, static_cast<int32_t>(std::strlen(b)));
        } else {
          double x = 0;
          yvget1f(ds, i, &x);
          char number[40];
          std::snprintf(number, sizeof number, " %.10g", x);
          out += number;
        }
      }
    }
    yoclose(ds, 0);
    return out;
  }
  static void leaf_paths(const AxisLevel* level, std::vector<int32_t>* path,
                         std::vector<std::vector<int32_t>>* out) {
    if (level == nullptr || level->visible_count == 0) {
      out->push_back(*path);
      return;
    }
    for (int32_t k = 0; k < level->visible_count; ++k) {
      path->push_back(k + 1);
      leaf_paths(level->visible_nodes[k]->child, path, out);
      path->pop_back();
    }
  }
  static void walk_leaves(const AxisLevel* level, std::vector<int32_t>* path, const std::string& prefix,
                          std::vector<std::vector<int32_t>>* rows, std::vector<std::string>* labels) {
    for (int32_t k = 0; level != nullptr && k < level->visible_count; ++k) {
      const AxisNode* n = level->visible_nodes[k];
      const std::string name =
          prefix + "/" + (n->level != level ? "[" : "") + label(n->level->descriptor, n->value);
      path->push_back(k + 1);
      if (n->child != nullptr && n->child->visible_count > 0) {
        walk_leaves(n->child, path, name, rows, labels);
      } else {
        rows->push_back(*path);
        labels->push_back(name);
      }
      path->pop_back();
    }
  }

  // A fresh object given the original's final settings at once: its table, WHERE list, program and
  // computed values, class order, display statuses, subsets, displayed values, column class, format,
  // multiplier, then its expansions, explodes and hidden rows.
  HostObject* fresh_copy() {
    HostObject* f = new_object();
    EXPECT_EQ(send(f, "_SET_ZELL_TABLE_", {str(lib("CUBE"))}), 0);
    EXPECT_EQ(send(f, "_SET_DETAIL_DATASET_", {str(lib("DATA"))}), 0);
    if (program_) {
      EXPECT_EQ(send(f, "_SET_SOURCE_", {str(kSeven)}), 0);
    }
    ObjectTestList where_list;
    for (const auto& [name, values] : where_) {
      HostListRecord* sub = nullptr;
      const int32_t id = host_list_create(&sub, nullptr, 'L');
      for (const std::string& v : values)
        host_list_insert_char(sub, v.data(), static_cast<int32_t>(v.size()), -1);
      host_list_insert_sublist(where_list.record, id, -1, name.data(), static_cast<int32_t>(name.size()));
    }
    EXPECT_EQ(make_on(f, &where_list), 0) << messages_->dump();
    if (seven_) {
      EXPECT_EQ(send(f, "_ADD_COMPUTED_VALUE_", {str("B"), str("Seven")}), 0);
    }
    if (renamed_) {
      EXPECT_EQ(send(f, "_SET_CLASS_VALUE_", {str("B"), str("q"), str("Qu")}), 0);
    }
    ObjectTestList order;
    send(object_, "_GET_CLASS_ORDER_", {num(order.id)});
    EXPECT_EQ(send(f, "_SET_CLASS_ORDER_", {num(order.id)}), 0) << messages_->dump();
    std::vector<std::string> names;
    for (HostListItem* i = order.record->first_item; i != nullptr; i = i->next)
      names.push_back(host_trim(i->text(), i->text_length()));
    for (const std::string& cls : names) {
      std::vector<HostCallArgument> status = {str(cls), str("")};
      host_call_method(object_, "_GET_CLASS_DISPLAY_STATUS_", status);
      send(f, "_SET_CLASS_DISPLAY_STATUS_", {str(cls), str(host_trim(status[1].text))});
      ObjectTestList values;
      send(object_, "_GET_SUBSET_LIST_", {str(cls), num(values.id)});
      if (values.record->item_count > 0) send(f, "_SET_SUBSET_LIST_", {str(cls), num(values.id)});
    }
    for (const std::string& cls : names) {
      ObjectTestList values;
      send(object_, "_GET_DISPLAYED_CLASS_VALUES_", {str(cls), num(values.id)});
      EXPECT_EQ(send(f, "_SET_DISPLAYED_CLASS_VALUES_", {str(cls), num(values.id)}), 0)
          << cls << messages_->dump();
    }
    std::vector<HostCallArgument> column = {str("")};
    host_call_method(object_, "_GET_COLUMN_CLASS_", column);
    EXPECT_EQ(send(f, "_SET_COLUMN_CLASS_", {str(host_trim(column[0].text))}), 0) << messages_->dump();
    std::vector<HostCallArgument> format = {str("")};
    host_call_method(object_, "_GET_FORMAT_", format);
    EXPECT_EQ(send(f, "_SET_FORMAT_", {str(host_trim(format[0].text))}), 0) << format[0].text;
    std::vector<HostCallArgument> multiplier = {num(0)};
    host_call_method(object_, "_GET_MULTIPLIER_", multiplier);
    EXPECT_EQ(send(f, "_SET_MULTIPLIER_", {num(multiplier[0].number)}), 0);

    TableRecord* t = model()->current_table;
    HostListRecord* own = host_list_record(t->list_id);
    std::vector<HostListRecord*> expansions;
    for (HostListItem* i = sublist(own, "EXPTABLE") != nullptr ? sublist(own, "EXPTABLE")->first_item
                                                               : nullptr;
         i != nullptr; i = i->next)
      expansions.push_back(host_list_record(i->sublist));
    std::stable_sort(expansions.begin(), expansions.end(), [](HostListRecord* a, HostListRecord* b) {
      return sublist(a, "CLSLIST")->item_count < sublist(b, "CLSLIST")->item_count;
    });
    for (HostListRecord* e : expansions)
      EXPECT_EQ(
          send(f, "_EXPAND_",
               {num(sublist(e, "CLSLIST")->id), num(sublist(e, "EXPLIST")->id), str(item_text(e, "EXPTOT"))}),
          0);
    std::vector<ExplodeRecord*> explodes;
    for (ExplodeRecord* e = t->explodes; e != nullptr; e = e->next)
      if (e->node != nullptr) explodes.insert(explodes.begin(), e);  // one whose row is gone waits
    for (ExplodeRecord* e : explodes) {
      HostObject* sub = e->sub_object;
      std::vector<HostCallArgument> args = {num(sublist(sub, "EXPLODE_ADDRESS")->id),
                                            num(sublist(sub, "EXPLODE_CLASSES")->id),
                                            str(item_text(sub, "EXPLODE_AFTER")),
                                            str(item_text(sub, "EXPLODE_SUMMARY")),
                                            str(item_text(sub, "EXPLODE_WTOTALS")),
                                            str(""),
                                            str("")};
      EXPECT_EQ(host_call_method(f, "_EXPLODE_", args), 0) << messages_->dump();
      // Then what was set on it alone, under the name the fresh object gave it.
      for (auto [method, arguments] : explode_settings_[host_trim(e->name, 8)]) {
        arguments.back() = host_trim(args[6].text);
        send_texts(f, method, arguments);
      }
    }
    int made = 0;
    for (const ExplodeRecord* e = model(f)->current_table->explodes; e != nullptr; e = e->next) ++made;
    EXPECT_EQ(made, static_cast<int>(explodes.size())) << messages_->dump();
    // The rows hidden now (a hidden row the table does not show waits, and shows nothing).
    std::set<int32_t> shown_hidden;
    for (const TableRecord* h = t; h != nullptr; h = h == t ? model()->expansion_tables : h->next)
      for (const HiddenRecord* r = h->hidden_rows; r != nullptr; r = r->next)
        if (r->node != nullptr && r->address_list != nullptr) shown_hidden.insert(r->address_list->id);
    HostListRecord* hide_rows = sublist(own, "HIDE_ROW");
    for (HostListItem* i = hide_rows != nullptr ? hide_rows->first_item : nullptr; i != nullptr; i = i->next)
      if (shown_hidden.count(i->sublist) != 0) {
        EXPECT_EQ(send(f, "_HIDE_ROW_", {num(i->sublist)}), 0) << messages_->dump();
      }
    return f;
  }

  // What the random sequences of the drill and saved-definition tests draw a step from.
  struct StepDraws {
    std::vector<double> multipliers;
    std::vector<std::string> formats;
    bool values_follow_rename = false;  // "show" names q by the text it has now
  };
  // The row and class one step of a sequence acts on: a displayed value of each row class of the
  // current table, and a class of the table or one it lacks.
  struct StepTarget {
    std::vector<std::pair<std::string, std::string>> row;
    std::string cls;
    bool in_table = false;
  };
  template <typename Pick>
  StepTarget draw_step_target(Pick& pick) {
    StepTarget out;
    TableRecord* t = model()->current_table;
    for (int32_t p = 0; p < row_class_total(t); ++p) {
      const TableClassEntry* e = displayed_entry(t, p);
      if (e->displayed_count == 0) break;
      out.row.emplace_back(host_trim(e->name, 8),
                           label(e->descriptor, e->displayed_values[pick(e->displayed_count)]));
    }
    out.cls = classes_.size() > 1 && pick(2) == 0 ? classes_[1] : (pick(2) ? "B" : "C");
    out.in_table = std::find(classes_.begin(), classes_.end(), out.cls) != classes_.end();
    return out;
  }
  // The steps the sequences share, by kind: 0 displayed values, 1 page, 2 multiplier, 3 format,
  // 4 statistics, 6 column class, 7 display status, 8 expand, 9 collapse, 10 explode, 11 implode,
  // 12 hide or unhide, 13 program, 14 move a value, 15 rename q, 16 add or delete the computed value
  // Seven. The step's text for a trace, or none when the step does not apply to the table; *drilled
  // counts the expansions and explodes made.
  template <typename Pick>
  std::optional<std::string> shared_step(int kind, const StepTarget& at, const StepDraws& draws, Pick& pick,
                                         int* drilled = nullptr) {
    const std::string& cls = at.cls;
    std::string where = "(";
    ObjectTestList address;
    for (const auto& [c, v] : at.row) {
      address.text(v, c);
      where += (where.size() > 1 ? "," : "") + c + "=" + v;
    }
    where += ")";
    auto joined = [](const std::vector<std::string>& values) {
      std::string out;
      for (const std::string& v : values) out += (out.empty() ? "" : "|") + v;
      return out;
    };
    switch (kind) {
      case 0: {
        if (!at.in_table) return std::nullopt;
        const std::vector<std::string> all =
            cls == "C" ? std::vector<std::string>{"0", "1", "Total"}
                       : std::vector<std::string>{"p", draws.values_follow_rename && renamed_ ? "Qu" : "q",
                                                  "r", "Total"};
        std::vector<std::string> values;
        for (const std::string& v : all)
          if (pick(3) == 0) values.push_back(v);
        if (values.empty())
          values.push_back(all[static_cast<std::size_t>(pick(static_cast<int>(all.size())))]);
        show(object_, cls, values);
        return "show " + cls + " " + joined(values);
      }
      case 1: {
        const int by = pick(3) - 1;
        call("_PAGEBY_", {str(cls), num(by)});
        return "page " + cls + " " + std::to_string(by);
      }
      case 2: {
        const double by =
            draws.multipliers[static_cast<std::size_t>(pick(static_cast<int>(draws.multipliers.size())))];
        call("_SET_MULTIPLIER_", {num(by)});
        return "multiplier " + std::to_string(by);
      }
      case 3: {
        const std::string f =
            draws.formats[static_cast<std::size_t>(pick(static_cast<int>(draws.formats.size())))];
        call("_SET_FORMAT_", {str(f)});
        return "format " + f;
      }
      case 4: {
        std::vector<std::string> stats;
        for (const char* s : {"SUM", "N", "MAX", "MEAN"})
          if (pick(2) == 0) stats.push_back(s);
        if (stats.empty()) stats.push_back("SUM");
        subset(object_, "_STATS_", stats);
        return "statistics " + joined(stats);
      }
      case 6: {
        const char* c[] = {"_STATS_", "_ANLSYS_", "_NONE_", "B", "C"};
        const std::string column = c[pick(5)];
        call("_SET_COLUMN_CLASS_", {str(column)});
        return "column class " + column;
      }
      case 7: {
        if (!at.in_table) return std::nullopt;
        const std::string status = pick(2) ? "ALWAYS" : "MULTIVAL";
        call("_SET_CLASS_DISPLAY_STATUS_", {str(cls), str(status)});
        return "status " + cls + " " + status;
      }
      case 8: {
        const char* into[] = {"B", "C"};
        const std::string by = into[pick(2)];
        if (expand(at.row, by) == 0 && model()->expansion_tables != nullptr && drilled != nullptr) ++*drilled;
        return "expand " + where + " by " + by;
      }
      case 9:
        call("_COLLAPSE_", {num(address.id)});
        return "collapse " + where;
      case 10: {
        std::string summary, position;
        if (explode(at.row, summary = pick(2) ? "Y" : "N", position = pick(2) ? "A" : "B") == 0 &&
            drilled != nullptr)
          ++*drilled;
        return "explode " + where + " " + summary + position;
      }
      case 11:
        call("_IMPLODE_", {num(address.id)});
        return "implode " + where;
      case 12: {
        const bool hide = pick(2) == 0;
        call(hide ? "_HIDE_ROW_" : "_UNHIDE_ROW_", {num(address.id)});
        return (hide ? "hide " : "unhide ") + where;
      }
      case 13:
        if (call("_SET_SOURCE_", {str(kSeven)}) == 0) {
          program_ = true;
          program_value_ = 7;
          program_stored_ = false;
        }
        return "program";
      case 14: {
        const TableClassEntry* e = find_class_in_table(model()->current_table, cls.data(),
                                                       static_cast<int32_t>(cls.size()), nullptr, false);
        if (e == nullptr || e->displayed_count < 2) return std::nullopt;
        const std::string first = label(e->descriptor, e->displayed_values[pick(e->displayed_count)]);
        const std::string target = label(e->descriptor, e->displayed_values[pick(e->displayed_count)]);
        call("_MOVE_CLASS_VALUE_", {str(cls), str(first), str(first), str(target), str(pick(2) ? "A" : "B")});
        return "move " + first + " to " + target;
      }
      case 15: {
        const std::string what = renamed_ ? "rename Qu" : "rename q";
        if (!renamed_)
          renamed_ = call("_SET_CLASS_VALUE_", {str("B"), str("q"), str("Qu")}) == 0;
        else
          renamed_ = call("_SET_CLASS_VALUE_", {str("B"), str("Qu"), str("q")}) != 0;
        return what;
      }
      default: {
        if (!at.in_table || cls != "B") return std::nullopt;
        const std::string what = seven_ ? "delete Seven" : "add Seven";
        if (!seven_)
          seven_ = call("_ADD_COMPUTED_VALUE_", {str("B"), str("Seven")}) == 0;
        else
          seven_ = call("_DELETE_COMPUTED_VALUE_", {str("B"), str("Seven")}) != 0;
        return what;
      }
    }
  }

  std::vector<std::string> classes_;
  Conditions where_;
  bool program_ = false;
  bool seven_ = false;
  bool renamed_ = false;         // B's value q shows as Qu
  double program_value_ = 7;     // what the program gives a computed cell
  double data_factor_ = 1;       // DATA holds X times this
  bool program_stored_ = false;  // the program is the stored entry PROG
  // What was set on each explode alone, by its name: the method and its arguments, the name last.
  std::map<std::string, std::vector<std::pair<std::string, std::vector<std::string>>>> explode_settings_;
  int own_checked_ = 0;
};

}  // namespace cube_test::drill
