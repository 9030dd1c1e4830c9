// The oracle of a model's state: what a user sees of a model (its table as the viewer draws it, the
// value of every cell by _GET_VALUES_, the table written unscaled and as displayed, and the answers of
// the getters of every setting) as one text, and the model's saved definition replayed onto a new
// object over the same data, which must show the same text and log no error (replay_definition).
#pragma once

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "model_fixture.h"
#include "voqhost/csv.h"
#include "voqhost/message_severity.h"
#include "voqhost/table_viewer.h"

namespace model_test {

// A list with its sublists as text, items in their order.
inline std::string list_text(int32_t id, int depth = 0) {
  std::string out;
  const HostListRecord* list = host_list_record(id);
  for (const HostListItem* i = list != nullptr ? list->first_item : nullptr; i != nullptr; i = i->next) {
    out += std::string(static_cast<std::size_t>(depth) * 2, ' ') + i->name + "=";
    if (i->is_character()) {
      std::string text(i->text(), static_cast<std::size_t>(i->text_length()));
      text.erase(text.find_last_not_of(' ') + 1);
      out += "'" + text + "'\n";
    } else if (i->type == 'L') {
      out += "\n" + list_text(i->sublist, depth + 1);
    } else {
      char b[64];
      std::snprintf(b, sizeof b, "%.10g", i->number);
      out += (host_is_special(i->number) ? std::string(".") : std::string(b)) + "\n";
    }
  }
  return out;
}

// The error messages of a recorder, one per line (empty: none).
inline std::string logged_errors(const MessageRecorder& log) {
  std::string out;
  for (const HostMessage& m : log.messages())
    if (host_severity_of(m) == MessageSeverity::kError) out += "  " + m.text + "\n";
  return out;
}

// What a user sees of model o, as text. `library` holds the data sets the writes make.
class ModelSight {
 public:
  explicit ModelSight(HostObject* o) : o_(o) {}

  std::string text(const fs::path& scratch) {
    std::string out = table() + getters() + values() + written(scratch);
    return out;
  }

  // The table as the viewer draws it (or why it cannot).
  std::string table() {
    TableGrid grid;
    std::string error;
    const int rc = host_table_view(o_, &grid, &error);
    if (rc != 0) return "table: fails " + std::to_string(rc) + " " + error + "\n";
    if (grid.cells.empty()) return "table: no cells\n";
    return "table:\n" + host_table_text(grid);
  }

  std::string getters() {
    std::string out;
    for (const char* getter :
         {"_GET_TABLE_", "_GET_FORMAT_", "_GET_COLUMN_DIM_", "_GET_MODEL_ATTRIBUTES_", "_GET_COMPUTE_CLASS_",
          "_GET_ROW_JUSTIFICATION_", "_GET_COLUMN_JUSTIFICATION_"}) {
      Args a{out_text()};
      const int rc = call(getter, a);
      out += std::string(getter) + " " + std::to_string(rc) + " '" + trimmed(a[0].text) + "'\n";
    }
    Args m{out_number()};
    call("_GET_MULTIPLIER_", m);
    out += "_GET_MULTIPLIER_ " + number_text(m[0].number) + "\n";
    for (const char* getter : {"_GET_DIM_ORDER_", "_GET_DIM_PRECEDENCE_", "_GET_RANGE_"}) {
      const int32_t list = make_list({});
      const int rc = call(getter, {num(list)});
      out += std::string(getter) + " " + std::to_string(rc) + "\n" + list_text(list, 1);
    }
    for (const std::string& d : dimensions()) {
      for (const char* getter :
           {"_GET_DIM_DISPLAY_STATUS_", "_GET_FILL_CHARACTER_", "_GET_SPLIT_CHARACTER_", "_GET_DIM_LABEL_"}) {
        Args a{txt(d), out_text()};
        const int rc = call(getter, a);
        out += d + " " + getter + " " + std::to_string(rc) + " '" + trimmed(a[1].text) + "'\n";
      }
      for (const char* getter : {"_GET_DISPLAYED_DIM_VALUES_", "_GET_SUBSET_LIST_", "_GET_PERM_SUBSET_LIST_",
                                 "_GET_COMPUTED_VALUES_", "_GET_SUMMARY_LINES_"}) {
        const int32_t list = make_list({});
        const int rc = call(getter, {txt(d), num(list)});
        out += d + " " + getter + " " + std::to_string(rc) + "\n" + list_text(list, 1);
      }
      Args counts{txt(d), out_number(), out_number()};
      call("_GET_NUMBER_OF_VALUES_", counts);
      out += d + " values " + number_text(counts[1].number) + " " + number_text(counts[2].number) + "\n";
    }
    return out;
  }

  // _GET_VALUES_ of every cell (members named by ID, by value name where a dimension has none), at
  // most `most` cells.
  std::string values(std::size_t most = 600) {
    ConsolidationModelRecord* m = record();
    if (m == nullptr || m->fdb == nullptr) return "values: detached\n";
    std::vector<std::vector<std::string>> names;
    const std::vector<std::string> dims = dimensions();
    for (const std::string& name : dims) {
      const voq::model::DimensionRecord* found = nullptr;
      for (int32_t i = 0; i < m->dimension_count && found == nullptr; ++i)
        if (trimmed(std::string(m->dimensions[i].name, 8)) == name) found = &m->dimensions[i];
      const voq::model::DimensionRecord& d = *found;
      const voq::model::NameTable& t = d.ids.present() ? d.ids : d.value_names;
      std::vector<std::string> members;
      for (int32_t k = 0; k < d.member_count; ++k)
        members.push_back(trimmed(std::string(t.name_of(k), static_cast<std::size_t>(t.width))));
      names.push_back(members);
    }
    std::string out = "values:\n";
    std::vector<std::size_t> at(names.size(), 0);
    for (std::size_t n = 0; n < most; ++n) {
      std::vector<std::pair<std::string, std::string>> address;
      std::string key;
      for (std::size_t d = 0; d < names.size(); ++d) {
        if (names[d].empty()) return out + "  a dimension without members\n";
        address.push_back({dims[d], names[d][at[d]]});
        key += names[d][at[d]] + "/";
      }
      Args a{num(make_list(address)), out_number(), out_text()};
      const int rc = call("_GET_VALUES_", a);
      out += "  " + key + " " + std::to_string(rc) + " " + number_text(a[1].number) + " '" +
             trimmed(a[2].text) + "'\n";
      std::size_t d = names.size();
      while (d > 0 && ++at[d - 1] == names[d - 1].size()) at[--d] = 0;
      if (d == 0) break;
    }
    return out;
  }

  // The table written unscaled and as displayed, as the CSV of each data set.
  std::string written(const fs::path& scratch) {
    std::string out;
    for (const char* displayed : {"N", "Y"}) {
      const int rc = call("_WRITE_", {txt("MLIB.SIGHTW"), txt("Y"), txt("N"), txt(displayed)});
      out += std::string("_WRITE_ as displayed ") + displayed + ": " + std::to_string(rc) + "\n";
      if (rc != 0) continue;
      const fs::path csv = scratch / "sight.csv";
      int64_t rows = 0;
      if (host_export_csv("MLIB.SIGHTW", csv.string(), &rows) != 0) {
        out += "  not readable\n";
        continue;
      }
      std::ifstream in(csv);
      std::stringstream s;
      s << in.rdbuf();
      out += s.str();
    }
    return out;
  }

  // The dimensions by name (the order the model keeps its records in is its own affair).
  std::vector<std::string> dimensions() {
    std::vector<std::string> out;
    ConsolidationModelRecord* m = record();
    for (int32_t i = 0; m != nullptr && m->fdb != nullptr && i < m->dimension_count; ++i)
      out.push_back(trimmed(std::string(m->dimensions[i].name, 8)));
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  ConsolidationModelRecord* record() {
    return static_cast<ConsolidationModelRecord*>(host_object_instance(o_));
  }
  int call(const char* method, Args& args) { return host_call_method(o_, method, args); }
  int call(const char* method, Args&& args) { return call(method, args); }
  static std::string trimmed(std::string s) {
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
  }
  static std::string number_text(double v) {
    if (host_is_special(v)) return ".";
    char b[64];
    std::snprintf(b, sizeof b, "%.10g", v);
    return b;
  }

  HostObject* o_;
};

// A model's saved definition replayed with _RESTORE_ATTRIBUTES_ onto a new object: what each shows
// and what the replay answered and logged.
struct Replayed {
  int rc = 0;
  std::string errors;  // the error messages the replay logged
  std::string model;   // what the model shows
  std::string replay;  // what the new object shows after the replay

  bool same() const { return rc == 0 && errors.empty() && model == replay; }

  // Empty when the replay shows what the model shows and logs no error; else what it answered and
  // logged, and the first `most` lines that differ, each after the line before it (every line of
  // both when `most` is 0).
  std::string differences(int most = 0) const {
    if (same()) return "";
    std::string out;
    if (rc != 0) out += "the replay answered " + std::to_string(rc) + "\n";
    if (!errors.empty()) out += "the replay logged:\n" + errors;
    if (model == replay) return out;
    if (most == 0) return out + "the model shows:\n" + model + "the replay shows:\n" + replay;
    std::istringstream a(model), b(replay);
    std::string la, lb, before;
    int shown = 0;
    while ((std::getline(a, la), !a.fail()) | (std::getline(b, lb), !b.fail())) {
      if (la != lb && shown++ < most)
        out += "  after:  " + before + "\n  model:  " + la + "\n  replay: " + lb + "\n";
      before = la;
      la.clear();
      lb.clear();
    }
    return out;
  }
};

// Model o's saved definition (its items) replayed onto `fresh`, a new object over the same data.
inline Replayed replay_definition(HostObject* o, HostObject* fresh, const fs::path& scratch) {
  Replayed r;
  r.model = ModelSight(o).text(scratch);
  const int32_t definition = host_list_copy(o, kListWithSublists, 0, nullptr);
  MessageRecorder log;
  Args args{num(definition)};
  r.rc = host_call_method(fresh, "_RESTORE_ATTRIBUTES_", args);
  r.errors = logged_errors(log);
  // The model's own definition names only members it holds: one the replay leaves out is lost.
  if (const HostMessage* left_out = log.find(voq::msg583::kReplayMemberLeftOut))
    r.errors += "  " + left_out->text + "\n";
  r.replay = ModelSight(fresh).text(scratch);
  host_list_delete_by_id(definition, kListWithSublists, nullptr);
  return r;
}

}  // namespace model_test
