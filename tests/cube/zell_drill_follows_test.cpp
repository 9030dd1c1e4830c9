// Drill rows follow the settings they were made from: after any sequence of commands the rows of
// expansions and explodes show the sums of the raw rows computed here (under the page, the WHERE
// list, the multiplier and the format shown now), and the table, _GET_VALUES_, _WRITE_ and every
// drawn cell equal those of a fresh object given the final settings at once.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>

#include "cube/drill/drill_state.h"
#include "voqhost/dataset.h"
#include "voqhost/table_viewer.h"
#include "zell_object_fixture.h"

using namespace voq;
using namespace voq::cube;
using namespace cube_test;

namespace {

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
          keep = keep && values.count(shown) != 0;
        }
      if (!keep) continue;
      sum += r[3].number;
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
        const double expected = computed ? 7 : own(here, 1, &count);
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

  std::vector<std::string> classes_;
  Conditions where_;
  bool program_ = false;
  bool seven_ = false;
  bool renamed_ = false;  // B's value q shows as Qu
  // What was set on each explode alone, by its name: the method and its arguments, the name last.
  std::map<std::string, std::vector<std::pair<std::string, std::vector<std::string>>>> explode_settings_;
  int own_checked_ = 0;
};

// The page of a held class: an expansion and an explode made on C = 0 show C = 1's figures once
// the table is paged there, and C = 0's again when the displayed value is set back.
TEST_F(ZellDrillFollowsTest, DrillRowsFollowThePageOfAHeldClass) {
  ASSERT_EQ(make_table({"A", "C"}), 0) << messages_->dump();
  ASSERT_EQ(subset(object_, "_STATS_", {"SUM", "N"}), 0) << messages_->dump();
  ASSERT_EQ(show(object_, "C", {"0"}), 0) << messages_->dump();
  ASSERT_EQ(expand({{"A", "a"}}, "B"), 0) << messages_->dump();
  ASSERT_EQ(explode({{"A", "bb"}}), 0) << messages_->dump();
  check_own_sums("made on C = 0");
  const int made = own_checked_;
  EXPECT_GE(made, 8);
  ASSERT_EQ(call("_PAGEBY_", {str("C"), num(1)}), 0) << messages_->dump();
  check_own_sums("paged to C = 1");
  ASSERT_EQ(show(object_, "C", {"0"}), 0) << messages_->dump();
  check_own_sums("C = 0 again");
  EXPECT_EQ(own_checked_, 3 * made);
}

// An explode shows its figures under the model's multiplier and format as the parent's rows do,
// whenever these were set; its total row is the figure of its own row.
TEST_F(ZellDrillFollowsTest, ExplodeRowsTakeTheMultiplierAndFormatSetLater) {
  ASSERT_EQ(make_table({"A"}), 0) << messages_->dump();
  ASSERT_EQ(subset(object_, "_STATS_", {"SUM", "N"}), 0) << messages_->dump();
  ASSERT_EQ(explode({{"A", "bb"}}), 0) << messages_->dump();
  ASSERT_EQ(call("_SET_MULTIPLIER_", {num(0.001)}), 0);
  ASSERT_EQ(call("_SET_FORMAT_", {str("F8.3")}), 0);
  TableRecord* t = model()->current_table;
  ASSERT_EQ(ensure_table_axes(model(), t, 0, nullptr), 0);
  const std::vector<int32_t> column = path_of(t->column_tree, {"X", "SUM"});
  ASSERT_EQ(column.size(), 2u);
  auto text_at = [&](const std::vector<std::string>& labels) {
    const std::vector<int32_t> row = path_of(t->row_tree, labels);
    if (row.empty()) return std::string("<not shown>");
    char buffer[kCellTextCapacity];
    char* text = buffer;
    int32_t length = kCellTextCapacity;
    EXPECT_EQ(format_cell_value(model(), row.data(), static_cast<int32_t>(row.size()), column.data(), 2,
                                &text, &length),
              0);
    return host_trim(text, length);
  };
  auto expected = [&](const Conditions& c) {
    int count = 0;
    char text[40];
    std::snprintf(text, sizeof text, "%.3f", own(c, 1, &count) * 0.001);
    return count > 0 ? std::string(text) : std::string("<not shown>");
  };
  EXPECT_EQ(text_at({"bb"}), expected({{"A", {"bb"}}}));
  for (const char* store : kStores)
    EXPECT_EQ(text_at({"[bb", store}), expected({{"A", {"bb"}}, {"STORE", {store}}})) << store;
  EXPECT_EQ(text_at({"[bb", "Total"}), text_at({"bb"}));
}

// The WHERE list restricts an explode's detail rows as it restricts the table: under the row a
// restricted to B = p, q the explode by B shows p and q only, adding up to the row.
TEST_F(ZellDrillFollowsTest, AnExplodeKeepsTheTablesWhereList) {
  ASSERT_EQ(make_table({"A"}, {{"B", {"p", "q"}}}), 0) << messages_->dump();
  ASSERT_EQ(subset(object_, "_STATS_", {"SUM", "N"}), 0) << messages_->dump();
  ObjectTestList address, by;
  address.text("a", "A");
  by.text("ASCENDING", "B");
  ASSERT_EQ(call("_EXPLODE_", {num(address.id), num(by.id), str("A"), str("Y"), str("Y"), str(""), str("")}),
            0)
      << messages_->dump();
  TableRecord* t = model()->current_table;
  ASSERT_EQ(ensure_table_axes(model(), t, 0, nullptr), 0);
  const AxisNode* exploded = t->row_tree->visible_nodes[1];
  ASSERT_NE(exploded->level, t->row_tree);
  std::string shown;
  for (int32_t k = 0; k < exploded->child->visible_count; ++k)
    shown += label(exploded->child->descriptor, exploded->child->visible_nodes[k]->value) + " ";
  EXPECT_EQ(shown, "p q Total ");
  check_own_sums("B in p, q");
  EXPECT_GE(own_checked_, 6);
}

// An explode computes the parent's computed class values with the parent's program.
TEST_F(ZellDrillFollowsTest, AnExplodeComputesWithTheParentsProgram) {
  ASSERT_EQ(call("_SET_SOURCE_", {str(kSeven)}), 0) << messages_->dump();
  program_ = true;
  ASSERT_EQ(make_table({"A", "B"}), 0) << messages_->dump();
  ASSERT_EQ(call("_SET_COLUMN_CLASS_", {str("B")}), 0) << messages_->dump();
  ASSERT_EQ(call("_ADD_COMPUTED_VALUE_", {str("B"), str("Seven")}), 0) << messages_->dump();
  ASSERT_EQ(explode({{"A", "ccc"}}), 0) << messages_->dump();
  TableRecord* t = model()->current_table;
  ASSERT_EQ(ensure_table_axes(model(), t, 0, nullptr), 0);
  const std::vector<int32_t> column = path_of(t->column_tree, {"Seven", "X", "N"});
  ASSERT_EQ(column.size(), 3u);
  for (const std::vector<std::string>& labels :
       {std::vector<std::string>{"ccc"}, {"[ccc", "S1"}, {"[ccc", "Total"}}) {
    const std::vector<int32_t> row = path_of(t->row_tree, labels);
    ASSERT_FALSE(row.empty()) << labels.back();
    char buffer[kCellTextCapacity];
    char* text = buffer;
    int32_t length = kCellTextCapacity;
    double raw = NAN;
    CellValueOutputs out;
    out.raw_value = &raw;
    ASSERT_EQ(format_cell_value(model(), row.data(), static_cast<int32_t>(row.size()), column.data(), 3,
                                &text, &length, out),
              0);
    EXPECT_EQ(raw, 7) << labels.back() << " " << host_trim(text, length);
  }
}

// _EXPAND_ with no column class: one statistic and one variable shown (both held), also after
// _STATS_ was made the column class, or one statistic with the column class _NONE_.
TEST_F(ZellDrillFollowsTest, AnExpansionWorksWithoutAColumnClass) {
  struct Case {
    const char* name;
    const char* column_class;  // sent before the statistic is narrowed down
    bool held_variable;
  };
  for (const Case& c : {Case{"column class _STATS_, then one statistic and one variable", "_STATS_", true},
                        Case{"one statistic, one variable", nullptr, true},
                        Case{"one statistic, column class _NONE_", "_NONE_", false}}) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(make_table({"A"}), 0) << messages_->dump();
    if (c.column_class != nullptr) {
      ASSERT_EQ(call("_SET_COLUMN_CLASS_", {str(c.column_class)}), 0);
    }
    ASSERT_EQ(subset(object_, "_STATS_", {"SUM"}), 0) << messages_->dump();
    if (c.held_variable) {
      ASSERT_EQ(show(object_, "_ANLSYS_", {"X"}), 0) << messages_->dump();
    }
    messages_->clear();
    ASSERT_EQ(expand({{"A", "bb"}}, "C"), 0) << messages_->dump();
    EXPECT_FALSE(messages_->has(msg584::kUnknownClass)) << messages_->dump();
    ASSERT_NE(model()->expansion_tables, nullptr);
    if (c.held_variable) {
      own_checked_ = 0;
      check_own_sums(c.name);
      EXPECT_GE(own_checked_, 6);
    }
  }
}

// A hidden row belongs to its class and value: a class order that moves another class onto the
// rows hides nothing there, and the row is hidden again when its class comes back, whether or not
// the table was drawn in between.
TEST_F(ZellDrillFollowsTest, AHiddenRowFollowsItsClassThroughClassOrders) {
  ASSERT_EQ(make_table({"A"}), 0) << messages_->dump();
  ASSERT_EQ(call("_SET_COLUMN_CLASS_", {str("_ANLSYS_")}), 0) << messages_->dump();
  ObjectTestList hide;
  hide.text("bb", "A");
  ASSERT_EQ(call("_HIDE_ROW_", {num(hide.id)}), 0) << messages_->dump();
  auto rows = [&]() {
    EXPECT_EQ(ensure_table_axes(model(), model()->current_table, 0, nullptr), 0);
    return visible(model()->current_table->row_tree);
  };
  EXPECT_EQ(rows(), "a ccc Total");
  auto order = [&](std::vector<std::string> names) {
    ObjectTestList list;
    for (const std::string& n : names) list.text(n);
    ASSERT_EQ(call("_SET_CLASS_ORDER_", {num(list.id)}), 0) << messages_->dump();
    ASSERT_EQ(call("_SET_COLUMN_CLASS_", {str("_ANLSYS_")}), 0) << messages_->dump();
  };
  order({"_STATS_", "_ANLSYS_", "A"});
  EXPECT_EQ(rows(), "N SUM MIN MAX");
  order({"A", "_ANLSYS_", "_STATS_"});
  EXPECT_EQ(rows(), "a ccc Total");
}

// What was set on an explode alone through its name (a class value's format, its own program, a
// computed value of its own) stays with it when the explode is made again after the page changed: it
// shows what an explode made on the new page and then given those settings shows.
TEST_F(ZellDrillFollowsTest, AnExplodeMadeAgainKeepsWhatWasSetOnItAlone) {
  auto explode_and_set = [&](HostObject* o) {
    ObjectTestList address, by;
    address.text("bb", "A");
    by.text("ASCENDING", "STORE");
    std::vector<HostCallArgument> args = {num(address.id), num(by.id), str("A"), str("Y"),
                                          str("Y"),        str(""),    str("")};
    ASSERT_EQ(host_call_method(o, "_EXPLODE_", args), 0) << messages_->dump();
    const std::string name = host_trim(args[6].text);
    ASSERT_EQ(send(o, "_SET_SOURCE_", {str(kSeven), str(""), str(name)}), 0) << messages_->dump();
    ASSERT_EQ(send(o, "_ADD_COMPUTED_VALUE_", {str("STORE"), str("Sev"), str(name)}), 0) << messages_->dump();
    ASSERT_EQ(send(o, "_SET_CLASS_FORMAT_", {str("STORE"), str("S2"), str("F9.4"), str(name)}), 0)
        << messages_->dump();
  };
  auto page = [&](HostObject* o, const char* c) {
    ASSERT_EQ(subset(o, "_STATS_", {"SUM", "N"}), 0) << messages_->dump();
    ASSERT_EQ(show(o, "C", {c}), 0) << messages_->dump();
  };
  ASSERT_EQ(make_table({"A", "C"}), 0) << messages_->dump();
  page(object_, "0");
  explode_and_set(object_);
  const std::string made = figures(object_);
  ASSERT_NE(made.find("[bb/Sev: 7.00"), std::string::npos) << made;
  ASSERT_NE(made.find(".0000"), std::string::npos) << made;
  ASSERT_EQ(call("_PAGEBY_", {str("C"), num(1)}), 0) << messages_->dump();
  const std::string paged = figures(object_);
  EXPECT_NE(paged.find("[bb/Sev: 7.00"), std::string::npos) << paged;
  EXPECT_NE(paged.find(".0000"), std::string::npos) << paged;
  HostObject* fresh = new_object();
  ASSERT_EQ(send(fresh, "_SET_ZELL_TABLE_", {str(lib("CUBE"))}), 0);
  ASSERT_EQ(send(fresh, "_SET_DETAIL_DATASET_", {str(lib("DATA"))}), 0);
  ObjectTestList no_where;
  ASSERT_EQ(make_on(fresh, &no_where), 0) << messages_->dump();
  page(fresh, "1");
  explode_and_set(fresh);
  EXPECT_EQ(figures(fresh), paged);
}

// A computed value of an explode's own keeps the parent's column classes on the explode's columns, in
// summary and in detail form: its rows still add up to the raw rows.
TEST_F(ZellDrillFollowsTest, AnExplodesOwnComputedValueLeavesItsColumnsInPlace) {
  for (const char* summary : {"Y", "N"}) {
    SCOPED_TRACE(std::string("summary ") + summary);
    ASSERT_EQ(make_table({"A", "B"}), 0) << messages_->dump();
    ObjectTestList order;
    for (const char* n : {"A", "_ANLSYS_", "_STATS_", "B"}) order.text(n);
    ASSERT_EQ(call("_SET_CLASS_ORDER_", {num(order.id)}), 0) << messages_->dump();
    ASSERT_EQ(call("_SET_COLUMN_CLASS_", {str("_ANLSYS_")}), 0) << messages_->dump();
    ObjectTestList address, by;
    address.text("bb", "A");
    by.text("ASCENDING", "STORE");
    std::vector<HostCallArgument> args = {num(address.id), num(by.id), str("A"), str(summary),
                                          str("Y"),        str(""),    str("")};
    ASSERT_EQ(host_call_method(object_, "_EXPLODE_", args), 0) << messages_->dump();
    ASSERT_EQ(call("_ADD_COMPUTED_VALUE_", {str("STORE"), str("Sev"), str(host_trim(args[6].text))}), 0)
        << messages_->dump();
    TableRecord* t = model()->current_table;
    ASSERT_EQ(ensure_table_axes(model(), t, 0, nullptr), 0);
    const TableRecord* sub = t->explodes->sub_model->current_table;
    for (int32_t p = 0; p < row_class_total(sub); ++p)
      EXPECT_NE(host_trim(displayed_entry(sub, p)->name, 8), "B") << "B on the explode's rows";
    own_checked_ = 0;
    check_own_sums("own sums");
    EXPECT_GE(own_checked_, 6);
  }
}

// What is set on an explode alone through its name stays with it when the explode is made again
// (here after the multiplier changed): each setting shows, the explode's rows keep the parent's
// column class B off them and add up to the raw rows, and every figure equals that of a fresh object
// given the multiplier, the explode and the setting at once.
TEST_F(ZellDrillFollowsTest, EverySetterNamingAnExplodeStaysWithItWhenItIsMadeAgain) {
  struct Case {
    const char* method;
    std::vector<std::string> arguments;  // the explode's name follows
    std::vector<std::string> shown;      // texts the drawn figures show, in this order
    bool split = false;                  // STORE of the explode has a split character
  };
  const std::vector<Case> cases = {
      {"_SET_DISPLAYED_CLASS_VALUES_", {"STORE", "S3|S2|Total"}, {"/[bb/S3/", "/[bb/S2/", "/[bb/Total"}},
      {"_SET_CLASS_VALUE_", {"STORE", "S2", "Two"}, {"/[bb/Two/", "/[bb/S3/"}},
      {"_MOVE_CLASS_VALUE_", {"STORE", "S3", "S3", "S2", "B"}, {"/[bb/S3/", "/[bb/S2/"}},
      {"_MOVE_CLASS_VAR_", {"C", "STORE", "B"}, {"/[bb/0/S2", "/[bb/1/S2"}},
      {"_SET_TOTAL_LABEL_", {"STORE", "All"}, {"/[bb/S3/", "/[bb/All"}},
      {"_SET_SPLIT_CHARACTER_", {"STORE", "1"}, {}, true},
  };
  auto build = [&](HostObject* o, const Case& c, bool multiplier_first) {
    ObjectTestList no_where;
    ASSERT_EQ(make_on(o, &no_where), 0) << messages_->dump();
    ObjectTestList order;
    for (const char* n : {"A", "_ANLSYS_", "_STATS_", "B"}) order.text(n);
    ASSERT_EQ(send(o, "_SET_CLASS_ORDER_", {num(order.id)}), 0) << messages_->dump();
    ASSERT_EQ(send(o, "_SET_COLUMN_CLASS_", {str("_ANLSYS_")}), 0) << messages_->dump();
    ASSERT_EQ(subset(o, "_STATS_", {"SUM", "N"}), 0) << messages_->dump();
    if (multiplier_first) {
      ASSERT_EQ(send(o, "_SET_MULTIPLIER_", {num(10)}), 0);
    }
    ObjectTestList address, by;
    address.text("bb", "A");
    by.text("ASCENDING", "STORE").text("ASCENDING", "C");
    std::vector<HostCallArgument> args = {num(address.id), num(by.id), str("A"), str("Y"),
                                          str("Y"),        str(""),    str("")};
    ASSERT_EQ(host_call_method(o, "_EXPLODE_", args), 0) << messages_->dump();
    std::vector<std::string> setting = c.arguments;
    setting.push_back(host_trim(args[6].text));
    ASSERT_EQ(send_texts(o, c.method, setting), 0) << messages_->dump();
    if (!multiplier_first) {
      ASSERT_EQ(send(o, "_SET_MULTIPLIER_", {num(10)}), 0);
    }
  };
  auto new_model = [&]() {
    HostObject* o = new_object();
    EXPECT_EQ(send(o, "_SET_ZELL_TABLE_", {str(lib("CUBE"))}), 0);
    EXPECT_EQ(send(o, "_SET_DETAIL_DATASET_", {str(lib("DATA"))}), 0);
    return o;
  };
  classes_ = {"A", "B"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    object_ = new_model();
    build(object_, c, false);
    const std::string made = figures(object_);
    std::size_t at = 0;
    for (const std::string& text : c.shown) {
      at = made.find(text, at);
      EXPECT_NE(at, std::string::npos) << text << " in\n" << made;
      if (at == std::string::npos) break;
    }
    const TableRecord* sub = model()->current_table->explodes->sub_model->current_table;
    for (int32_t p = 0; p < row_class_total(sub); ++p)
      EXPECT_NE(host_trim(displayed_entry(sub, p)->name, 8), "B") << "B on the explode's rows";
    const ClassDescriptor* store =
        find_class_descriptor(model()->current_table->explodes->sub_model, "STORE", 5, nullptr);
    EXPECT_EQ(store != nullptr && (store->flags & kClassSplitChar) != 0, c.split);
    own_checked_ = 0;
    check_own_sums("own sums");
    EXPECT_GE(own_checked_, 4);
    HostObject* fresh = new_model();
    build(fresh, c, true);
    EXPECT_EQ(figures(fresh), made);
  }
}

// A model restored from its saved definition shows what the saved one showed: its explode, made again
// under another name, is given what was set on the saved explode alone by its name, and keeps it
// when it is made again after a change of the parent.
TEST_F(ZellDrillFollowsTest, ARestoredModelsExplodeShowsWhatWasSetOnItAlone) {
  ASSERT_EQ(make_table({"A", "B"}), 0) << messages_->dump();
  ASSERT_EQ(call("_SET_COLUMN_CLASS_", {str("B")}), 0) << messages_->dump();
  ASSERT_EQ(subset(object_, "_STATS_", {"SUM", "N"}), 0) << messages_->dump();
  ObjectTestList address, by;
  address.text("bb", "A");
  by.text("ASCENDING", "STORE");
  std::vector<HostCallArgument> args = {num(address.id), num(by.id), str("A"), str("Y"),
                                        str("Y"),        str(""),    str("")};
  ASSERT_EQ(host_call_method(object_, "_EXPLODE_", args), 0) << messages_->dump();
  const std::string name = host_trim(args[6].text);
  for (const std::vector<std::string>& setting :
       std::vector<std::vector<std::string>>{{"_SET_SOURCE_", kSeven, ""},
                                             {"_ADD_COMPUTED_VALUE_", "STORE", "Sev"},
                                             {"_SET_DISPLAYED_CLASS_VALUES_", "STORE", "S3|Sev|S2|Total"},
                                             {"_SET_CLASS_FORMAT_", "STORE", "S3", "F9.4"},
                                             {"_SET_CLASS_VALUE_", "STORE", "S2", "Two"},
                                             {"_SET_TOTAL_LABEL_", "STORE", "All"}}) {
    std::vector<std::string> arguments(setting.begin() + 1, setting.end());
    arguments.push_back(name);
    ASSERT_EQ(send_texts(object_, setting[0], arguments), 0) << setting[0] << messages_->dump();
  }
  const std::string shown = figures(object_);
  std::size_t at = 0;
  for (const char* text : {"/[bb/S3: ", "/[bb/Sev: 7.00", "/[bb/Two: ", "/[bb/All: "}) {
    at = shown.find(text, at);
    ASSERT_NE(at, std::string::npos) << text << " in\n" << shown;
  }
  ASSERT_NE(shown.find(".0000"), std::string::npos) << shown;  // the drawn table shows S3's format
  const int32_t saved = host_list_copy(object_, kListWithSublists, 0, nullptr);
  HostObject* restored = new_object();
  std::vector<HostCallArgument> restore = {num(saved)};
  ASSERT_EQ(host_call_method(restored, "_RESTORE_ATTRIBUTES_", restore), 0) << messages_->dump();
  EXPECT_EQ(figures(restored), shown);
  // Made again after a change of the parent, the restored explode keeps them too, by its own name.
  ASSERT_EQ(call("_SET_MULTIPLIER_", {num(10)}), 0);
  ASSERT_EQ(send(restored, "_SET_MULTIPLIER_", {num(10)}), 0);
  EXPECT_EQ(figures(restored), figures(object_));
  EXPECT_NE(figures(restored).find("/[bb/Two: "), std::string::npos);
  host_list_delete_by_id(saved, 1, nullptr);
}

// Renaming a value of the column class the explodes share passes the rename on to the explodes that
// hold the value; an explode whose detail rows lack it (made on B = p, B then moved to the columns)
// does not fail the rename the parent made: the call succeeds, the model shows and answers the new
// text, and every figure equals that of a fresh object given the table, column class and rename.
TEST_F(ZellDrillFollowsTest, ARenameSucceedsWhenAnExplodeLacksTheValue) {
  ASSERT_EQ(make_table({"A", "B"}), 0) << messages_->dump();
  ASSERT_EQ(call("_SET_COLUMN_CLASS_", {str("_ANLSYS_")}), 0) << messages_->dump();
  ASSERT_EQ(explode({{"A", "a"}, {"B", "p"}}), 0) << messages_->dump();
  ASSERT_EQ(call("_SET_COLUMN_CLASS_", {str("B")}), 0) << messages_->dump();
  ASSERT_EQ(call("_SET_CLASS_VALUE_", {str("B"), str("q"), str("Qu")}), 0) << messages_->dump();
  renamed_ = true;
  ObjectTestList values;
  ASSERT_EQ(call("_GET_DISPLAYED_CLASS_VALUES_", {str("B"), num(values.id)}), 0);
  std::string shown;
  for (HostListItem* i = values.record->first_item; i != nullptr; i = i->next)
    shown += host_trim(i->text(), i->text_length()) + " ";
  EXPECT_EQ(shown, "p Qu r Total ");
  const std::string before = figures(object_);
  EXPECT_NE(before.find("Qu"), std::string::npos) << before;
  HostObject* fresh = fresh_copy();
  EXPECT_EQ(figures(fresh), before) << messages_->dump();
}

// The rule itself: random sequences of commands of every kind that changes settings, page, WHERE,
// drill or explode state, hiding, order, renamed or moved values or computed values; afterwards every figure
// equals that of a fresh object given the final settings at once, and the drawn rows equal the sums of the
// raw rows. VOQ_DRILL_SEQUENCES sets the number of sequences (200 by default).
TEST_F(ZellDrillFollowsTest, EveryFigureIsAFunctionOfTheFinalSettings) {
  const char* env = std::getenv("VOQ_DRILL_SEQUENCES");
  const int sequences = env != nullptr ? std::atoi(env) : 200;
  std::mt19937 rng(72);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  int drilled = 0, compared = 0, set_on_explodes = 0;
  for (int sequence = 0; sequence < sequences; ++sequence) {
    // A new object per sequence.
    for (int32_t id : ids_)
      if (HostObject* o = host_object_record(id)) host_object_terminate(o);
    ids_.clear();
    object_ = new_object();
    ASSERT_EQ(call("_SET_ZELL_TABLE_", {str(lib("CUBE"))}), 0) << messages_->dump();
    ASSERT_EQ(call("_SET_DETAIL_DATASET_", {str(lib("DATA"))}), 0) << messages_->dump();
    program_ = seven_ = renamed_ = false;
    explode_settings_.clear();
    Conditions where;
    switch (pick(4)) {
      case 0:
        where = {{"B", {"p", "q"}}};
        break;
      case 1:
        where = {{"C", {"1"}}};
        break;
      default:
        break;
    }
    static const std::vector<std::vector<std::string>> kTables = {
        {"A"}, {"A", "B"}, {"A", "C"}, {"A", "B", "C"}};
    ASSERT_EQ(make_table(kTables[static_cast<std::size_t>(pick(4))], where), 0) << messages_->dump();
    std::string trace = std::to_string(sequence) + ": table";
    for (const std::string& c : classes_) trace += " " + c;
    for (const auto& [c, values] : where_) trace += " where " + c + " in " + std::to_string(values.size());
    trace += ";";
    const int steps = pick(21);
    for (int step = 0; step < steps; ++step) {
      TableRecord* t = model()->current_table;
      ASSERT_EQ(ensure_table_axes(model(), t, 0, nullptr), 0);
      {
        SCOPED_TRACE(trace);
        check_explode_layout();  // after every step: a later step may take the explode away
      }
      if (HasFailure()) return;
      // A row of the table: a value of each row class (a few of them the total).
      std::vector<std::pair<std::string, std::string>> row;
      for (int32_t p = 0; p < row_class_total(t); ++p) {
        const TableClassEntry* e = displayed_entry(t, p);
        if (e->displayed_count == 0) break;
        row.emplace_back(host_trim(e->name, 8),
                         label(e->descriptor, e->displayed_values[pick(e->displayed_count)]));
      }
      const std::string cls = classes_.size() > 1 && pick(2) == 0 ? classes_[1] : (pick(2) ? "B" : "C");
      const bool in_table = std::find(classes_.begin(), classes_.end(), cls) != classes_.end();
      std::string what;
      // Once an explode is shown, a third of the steps set something on it by its name.
      bool explode_shown = false;
      for (const ExplodeRecord* e = t->explodes; e != nullptr; e = e->next)
        explode_shown |= e->node != nullptr;
      switch (explode_shown && pick(3) == 0 ? 16 : pick(18)) {
        case 0: {
          if (!in_table) continue;
          std::vector<std::string> values;
          const std::vector<std::string> all = cls == "C" ? std::vector<std::string>{"0", "1", "Total"}
                                                          : std::vector<std::string>{"p", "q", "r", "Total"};
          for (const std::string& v : all)
            if (pick(3) == 0) values.push_back(v);
          if (values.empty())
            values.push_back(all[static_cast<std::size_t>(pick(static_cast<int>(all.size())))]);
          what = "show " + cls + " " + std::to_string(values.size());
          show(object_, cls, values);
          break;
        }
        case 1:
          what = "page " + cls;
          call("_PAGEBY_", {str(cls), num(pick(3) - 1)});
          break;
        case 2: {
          const double m[] = {1, 0.001, 10, 0.5};
          what = "multiplier";
          call("_SET_MULTIPLIER_", {num(m[pick(4)])});
          break;
        }
        case 3: {
          const char* f[] = {"F8.1", "F10.2", "F6.0", "F12.3"};
          what = std::string("format ") + f[pick(4)];
          call("_SET_FORMAT_", {str(what.substr(7))});
          break;
        }
        case 4: {
          std::vector<std::string> stats;
          for (const char* s : {"SUM", "N", "MAX", "MEAN"})
            if (pick(2) == 0) stats.push_back(s);
          if (stats.empty()) stats.push_back("SUM");
          what = "statistics " + std::to_string(stats.size());
          subset(object_, "_STATS_", stats);
          break;
        }
        case 5: {
          ObjectTestList order;
          std::vector<std::string> names = classes_;
          names.push_back("_ANLSYS_");
          names.push_back("_STATS_");
          std::shuffle(names.begin(), names.end(), rng);
          // Half the time A first and a statistic made the first column class: the classes after it
          // stand on the columns, out of the entry order an explode's sub-table has.
          const bool statistic_first = pick(2) == 0;
          if (statistic_first) {
            names.erase(std::find(names.begin(), names.end(), "A"));
            names.insert(names.begin(), "A");
            names.erase(std::find(names.begin(), names.end(), "_STATS_"));
            names.insert(names.begin() + 1, "_STATS_");
          }
          for (const std::string& n : names) order.text(n);
          what = "order " + names[0] + names[1];
          call("_SET_CLASS_ORDER_", {num(order.id)});
          if (statistic_first) call("_SET_COLUMN_CLASS_", {str("_STATS_")});
          break;
        }
        case 6: {
          const char* c[] = {"_STATS_", "_ANLSYS_", "_NONE_", "B", "C"};
          what = std::string("column class ") + c[pick(5)];
          call("_SET_COLUMN_CLASS_", {str(what.substr(13))});
          break;
        }
        case 7:
          if (!in_table) continue;
          what = "status " + cls;
          call("_SET_CLASS_DISPLAY_STATUS_", {str(cls), str(pick(2) ? "ALWAYS" : "MULTIVAL")});
          break;
        case 8: {
          const char* into[] = {"B", "C"};
          what = std::string("expand by ") + into[pick(2)];
          if (expand(row, what.substr(10)) == 0 && model()->expansion_tables != nullptr) ++drilled;
          break;
        }
        case 9: {
          ObjectTestList address;
          for (const auto& [c, v] : row) address.text(v, c);
          what = "collapse";
          call("_COLLAPSE_", {num(address.id)});
          break;
        }
        case 10:
          what = "explode";
          if (explode(row, pick(2) ? "Y" : "N", pick(2) ? "A" : "B") == 0) ++drilled;
          break;
        case 11: {
          ObjectTestList address;
          for (const auto& [c, v] : row) address.text(v, c);
          what = "implode";
          call("_IMPLODE_", {num(address.id)});
          break;
        }
        case 12: {
          ObjectTestList address;
          for (const auto& [c, v] : row) address.text(v, c);
          const bool hide = pick(2) == 0;
          what = hide ? "hide" : "unhide";
          call(hide ? "_HIDE_ROW_" : "_UNHIDE_ROW_", {num(address.id)});
          break;
        }
        case 13:
          what = "program";
          program_ = call("_SET_SOURCE_", {str(kSeven)}) == 0;
          break;
        case 15:
          what = renamed_ ? "rename Qu" : "rename q";
          if (!renamed_)
            renamed_ = call("_SET_CLASS_VALUE_", {str("B"), str("q"), str("Qu")}) == 0;
          else
            renamed_ = call("_SET_CLASS_VALUE_", {str("B"), str("Qu"), str("q")}) != 0;
          break;
        case 14: {
          const TableClassEntry* e =
              find_class_in_table(t, cls.data(), static_cast<int32_t>(cls.size()), nullptr, false);
          if (e == nullptr || e->displayed_count < 2) continue;
          const std::string first = label(e->descriptor, e->displayed_values[pick(e->displayed_count)]);
          const std::string target = label(e->descriptor, e->displayed_values[pick(e->displayed_count)]);
          what = "move " + first + " to " + target;
          call("_MOVE_CLASS_VALUE_",
               {str(cls), str(first), str(first), str(target), str(pick(2) ? "A" : "B")});
          break;
        }
        case 16: {  // a setting on an explode alone, by its name
          std::vector<std::string> names;
          for (const ExplodeRecord* e = t->explodes; e != nullptr; e = e->next)
            if (e->node != nullptr) names.push_back(host_trim(e->name, 8));
          if (names.empty()) continue;
          const std::string name = names[static_cast<std::size_t>(pick(static_cast<int>(names.size())))];
          static const std::vector<std::pair<std::string, std::vector<std::string>>> kSettings = {
              {"_SET_CLASS_FORMAT_", {"STORE", "S2", "F9.4"}},
              {"_SET_CLASS_FORMAT_", {"STORE", "S3", "F7.0"}},
              {"_ADD_COMPUTED_VALUE_", {"STORE", "Sev"}},
              {"_DELETE_COMPUTED_VALUE_", {"STORE", "Sev"}},
              {"_SET_SOURCE_", {kSeven, ""}},
              {"_SET_DISPLAYED_CLASS_VALUES_", {"STORE", "S3|S1|Total"}},
              {"_SET_DISPLAYED_CLASS_VALUES_", {"STORE", "S2|S3"}},
              {"_SET_DISPLAYED_CLASS_VALUES_", {"B", "p|Total"}},
              {"_SET_CLASS_VALUE_", {"STORE", "S2", "Two"}},
              {"_SET_CLASS_VALUE_", {"STORE", "Two", "S2"}},
              {"_MOVE_CLASS_VALUE_", {"STORE", "S3", "S3", "S1", "B"}},
              {"_SET_TOTAL_LABEL_", {"STORE", "All"}},
              {"_SET_TOTAL_LABEL_", {"STORE", ""}},
              {"_SET_DISPLAYED_CLASS_VALUES_", {"STORE", "*"}}};
          auto [method, arguments] =
              kSettings[static_cast<std::size_t>(pick(static_cast<int>(kSettings.size())))];
          if (arguments[1] == "*") {  // two or more of the values the explode holds, in a random order
            const ExplodeRecord* e = find_explode_record(t, name.data(), static_cast<int32_t>(name.size()));
            const ClassDescriptor* d = find_class_descriptor(e->sub_model, "STORE", 5, nullptr);
            std::vector<std::string> held;
            for (int32_t v = 0; d != nullptr && v < d->value_count; ++v) held.push_back(label(d, v));
            std::shuffle(held.begin(), held.end(), rng);
            held.resize(
                std::max<std::size_t>(2, static_cast<std::size_t>(pick(static_cast<int>(held.size()) + 1))));
            arguments[1].clear();
            for (const std::string& v : held) arguments[1] += (arguments[1].empty() ? "" : "|") + v;
          }
          arguments.push_back(name);
          what = "explode " + name + " " + method + " " + arguments[1];
          if (send_texts(object_, method, arguments) == 0) {
            explode_settings_[name].push_back({method, arguments});
            ++set_on_explodes;
          }
          break;
        }
        default:
          if (!in_table || cls != "B") continue;
          if (!seven_) {
            what = "add Seven";
            seven_ = call("_ADD_COMPUTED_VALUE_", {str("B"), str("Seven")}) == 0;
          } else {
            what = "delete Seven";
            seven_ = call("_DELETE_COMPUTED_VALUE_", {str("B"), str("Seven")}) != 0;
          }
          break;
      }
      trace += " " + what;
      if (pick(3) == 0) figures(object_);  // shown in between: kept figures made on the way
    }
    SCOPED_TRACE(trace);
    messages_->clear();
    check_explode_layout();
    check_own_sums("own sums");
    const std::string before = figures(object_);
    HostObject* fresh = fresh_copy();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(figures(fresh), before) << messages_->dump();
    ++compared;
    if (HasFailure()) return;
  }
  EXPECT_EQ(compared, sequences);
  EXPECT_GT(drilled, sequences / 4);
  std::printf(
      "%d sequences, %d drill rows made, %d settings made on an explode by its name, %d rows against "
      "own sums\n",
      sequences, drilled, set_on_explodes, own_checked_);
}

}  // namespace
