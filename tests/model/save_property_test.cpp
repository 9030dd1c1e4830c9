// Saves after random layouts: random FDBs (2 to 5 dimensions, ragged hierarchies, one-level
// dimensions, with and without IDs), attached with or without a random selection, then a random
// sequence of the layout methods (orders, moves, drops, column dimension, displayed values and
// subsets, hides, expansions, fill and split characters, precedence, computed members and ratio
// members, multipliers of the table, of members and levels of either axis and of cells, renamed
// members, reset, replayed definitions, attaches with another selection), then the writers: _WRITE_
// unscaled and as displayed, a save under a new name and one in place, and _EXPORT_FDB_ORDERED_ of the
// saved entry. The saved entries are read back with the tests' own FDB reader and compared, cell by
// cell, by member names and by stored labels, with what the model holds (the stored cells its
// selection loads and the cells of its computed members, as the test's own formula gives them) and,
// in place, with every cell the entry held before outside the selection. The written tables are read
// back against the same cells: unscaled every cell, as displayed the ratios (which no multiplier
// scales). The ordered export's cell numbers are counted here from the member lists it was given.
//
// VOQ_SAVE_SEQUENCES sets the number of sequences (200 by default), VOQ_SAVE_SEED the first seed.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>

#include "model_fixture.h"
#include "model_interface.h"
#include "replay_oracle.h"
#include "voqhost/csv.h"
#include "voqhost/method_arguments.h"
#include "voqhost/tasks.h"

namespace model_test {
namespace {

using consobj_test::CellMap;
using consobj_test::FlatDimension;
using Key = std::vector<std::string>;  // one member name per dimension, in the FDB's order
using Cells = std::map<Key, double>;

constexpr const char* kFills = ".-*+";

// A member as the comparison names it: its ID, else its long label without the level's fill.
std::string member_name(const std::string& label, const std::string& id) {
  if (!id.empty()) return id;
  const std::size_t start = label.find_first_not_of(std::string(kFills) + " ");
  return start == std::string::npos ? std::string() : label.substr(start);
}

// The dimensions with IDs, by name: the compute class names their members by ID, the others by
// value name without fill.
std::set<std::string>& dimensions_with_ids() {
  static std::set<std::string> names;
  return names;
}

// The members renamed in the current sequence, by dimension: current name to the name the member had
// first. The test's formula reads members by their first names, so that a rename (which a formula
// follows) leaves every value as it was.
std::map<std::string, std::map<std::string, std::string>>& first_names() {
  static std::map<std::string, std::map<std::string, std::string>> names;
  return names;
}
std::string first_name(const std::string& dimension, const std::string& name) {
  const auto d = first_names().find(dimension);
  if (d == first_names().end()) return name;
  const auto it = d->second.find(name);
  return it != d->second.end() ? it->second : name;
}

// The computed members that are ratios (by first name): the compute class asks the model to show
// their cells unscaled.
std::set<std::string>& ratio_members() {
  static std::set<std::string> names;
  return names;
}
bool is_ratio(const std::map<std::string, std::string>& names) {
  for (const auto& [dimension, member] : names)
    if (ratio_members().count(first_name(dimension, member)) != 0) return true;
  return false;
}

// The value of a computed cell, from the (first) names of its members (whatever order the list has
// them in); NaN for about one cell in five, which then has no value.
double computed_value(std::map<std::string, std::string> names) {
  for (auto& [dimension, member] : names) member = first_name(dimension, member);
  std::string key;
  for (const auto& [dimension, member] : names) key += dimension + "=" + member + ";";
  uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : key) h = (h ^ c) * 1099511628211ULL;
  if (h % 5 == 0) return std::nan("");
  return static_cast<double>(h % 100000) / 4.0 - 5000;
}

std::map<std::string, std::string> named_items(int32_t list, bool strip_fill) {
  std::map<std::string, std::string> out;
  HostListRecord* l = host_list_record(list);
  for (HostListItem* i = l ? l->first_item : nullptr; i; i = i->next) {
    std::string name = i->name;
    name.erase(name.find_last_not_of(' ') + 1);
    std::string text(i->text(), static_cast<std::size_t>(i->text_length()));
    out[name] = strip_fill ? member_name(text, "") : text;
  }
  return out;
}

int compute(CallContext* c, HostObject* o, uintptr_t, uintptr_t) {
  voq::MethodArguments args(c, o, 6,
                            {voq::Arg::kNumber, voq::Arg::kNumber, voq::Arg::kNumber, voq::Arg::kNumber,
                             voq::Arg::kResult, voq::Arg::kResult});
  if (!args) return args.status();
  std::map<std::string, std::string> names = named_items(static_cast<int32_t>(*args.number(1)), true);
  const std::map<std::string, std::string> ids = named_items(static_cast<int32_t>(*args.number(2)), false);
  for (auto& [dimension, member] : names)
    if (dimensions_with_ids().count(dimension) != 0) member = ids.at(dimension);
  const double v = computed_value(names);
  if (!std::isnan(v) && is_ratio(names)) {
    using namespace voq::model;
    auto record_of = reinterpret_cast<RecordOfFn>(host_dispatch(kModelInterfaceId, kModelRecordOf));
    auto unscaled =
        reinterpret_cast<ComputeUnscaledFn>(host_dispatch(kModelInterfaceId, kModelComputeUnscaled));
    HostObject* model = host_object_record(static_cast<int32_t>(*args.number(3)));
    if (record_of != nullptr && unscaled != nullptr && model != nullptr && record_of(model) != nullptr)
      unscaled(record_of(model));
  }
  args.set_number(5, std::isnan(v) ? host_missing_value() : v);
  return 0;
}

constexpr const char* kComputeClass = "VOQ.TEST.SAVEPROPERTY";

struct RandomFdb {
  std::vector<FlatDimension> dims;
  CellMap cells;
  std::vector<std::string> names(std::size_t d) const {
    std::vector<std::string> out;
    for (std::size_t m = 0; m < dims[d].labels.size(); ++m)
      out.push_back(member_name(dims[d].labels[m], dims[d].ids.empty() ? "" : dims[d].ids[m]));
    return out;
  }
};

// The dimension's selection: member numbers, empty for none.
using Selection = std::map<std::size_t, std::vector<int32_t>>;

class SaveProperty : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    ASSERT_EQ(register_compute_class<&compute>(kComputeClass), 0);
  }

  // Every call of the tests below: while steps are checked, a call that answers 0 must log no error
  // (a refused call may: it says why).
  int call(const char* method, Args& args, HostObject* o = nullptr) {
    if (!checking_steps_) return ModelTest::call(method, args, o);
    MessageRecorder log;
    const int rc = ModelTest::call(method, args, o);
    if (rc == 0)
      if (const std::string errors = logged_errors(log); !errors.empty())
        step_errors_ += std::string("  ") + method + " answered 0 and logged:\n" + errors;
    return rc;
  }
  int call(const char* method, Args&& args = {}, HostObject* o = nullptr) { return call(method, args, o); }
  bool checking_steps_ = false;
  std::string step_errors_;

  std::mt19937_64 rng_;
  int below(int n) { return n <= 1 ? 0 : static_cast<int>(rng_() % static_cast<uint64_t>(n)); }
  bool chance(int percent) { return below(100) < percent; }

  RandomFdb random_fdb() {
    static const char* kNames[] = {"ACCOUNT", "ORG", "PERIOD", "CURRENCY", "PARTNER"};
    static const char kTypes[] = {'A', 'O', 'P', 'C', 'T'};
    RandomFdb f;
    const int dimension_count = 2 + below(4);
    dimensions_with_ids().clear();
    for (int d = 0; d < dimension_count; ++d) {
      FlatDimension dim;
      dim.name = kNames[d];
      dim.type = kTypes[d];
      dim.width = 12;
      const int members = 1 + below(5);
      // The entries the tests write hold IDs with levels only: a flat dimension has none, a hierarchy
      // has its own or its labels as IDs.
      const bool hierarchy = chance(60);
      const bool ids = hierarchy;
      const bool own_ids = chance(65);
      // A flat dimension's labels sometimes begin with '.', as a label's own text (where the test
      // names members as the replay does, not by their text without fill).
      const bool dotted = dotted_flat_labels_ && !hierarchy && chance(35);
      int level = 0;
      for (int m = 0; m < members; ++m) {
        // Ragged: a member goes one level down, stays, or climbs any number of levels.
        if (hierarchy && m > 0) level = std::max(0, std::min(level + 1, below(level + 2)));
        dim.labels.push_back(std::string(static_cast<std::size_t>(level) + (dotted ? 1 : 0), '.') +
                             static_cast<char>('a' + d) + "m" + std::to_string(m));
        if (hierarchy) dim.levels.push_back(level);
        if (ids)
          dim.ids.push_back(own_ids ? std::string(1, static_cast<char>('A' + d)) + "ID" + std::to_string(m)
                                    : dim.labels.back());
      }
      if (ids) dimensions_with_ids().insert(dim.name);
      f.dims.push_back(dim);
    }
    int64_t space = 1;
    for (const auto& d : f.dims) space *= static_cast<int64_t>(d.labels.size());
    const int cells = 1 + below(static_cast<int>(std::min<int64_t>(space, 40)));
    for (int c = 0; c < cells; ++c) {
      std::vector<int32_t> key;
      for (const auto& d : f.dims) key.push_back(below(static_cast<int>(d.labels.size())));
      f.cells[key] = static_cast<double>(below(200000) - 100000) / 8.0;
    }
    return f;
  }

  Selection random_selection(const RandomFdb& f) {
    Selection s;
    if (chance(40)) return s;
    const int dims = 1 + below(2);
    for (int k = 0; k < dims; ++k) {
      const std::size_t d = static_cast<std::size_t>(below(static_cast<int>(f.dims.size())));
      std::vector<int32_t> members;
      for (int32_t m = 0; m < static_cast<int32_t>(f.dims[d].labels.size()); ++m)
        if (chance(50)) members.push_back(m);
      if (members.empty()) members.push_back(0);
      s[d] = members;
    }
    return s;
  }

  int attach_with(const RandomFdb& f, const std::string& entry, const Selection& s) {
    // A small engine memory: the buffers of the default one take most of the time of a sequence.
    if (s.empty()) return attach(entry, {num(0), txt(""), num(1)});
    std::vector<std::pair<std::string, std::string>> none;
    const int32_t list = make_list(none);
    for (const auto& [d, members] : s) {
      HostListRecord* names = nullptr;
      const int32_t names_id = host_list_create(&names, nullptr, 'L');
      for (int32_t m : members) {
        const std::string& label = f.dims[d].labels[static_cast<std::size_t>(m)];
        host_list_insert_char(names, label.data(), static_cast<int32_t>(label.size()), -1);
      }
      host_list_insert_sublist(host_list_record(list), names_id, -1, f.dims[d].name.data(),
                               static_cast<int32_t>(f.dims[d].name.size()));
    }
    return attach(entry, {num(list), txt(""), num(1)});
  }

  // --- the random layout steps ---

  std::string value_name(const voq::model::DimensionRecord& d, int32_t m) {
    std::string v(d.value_names.name_of(m), static_cast<std::size_t>(d.value_names.width));
    v.erase(v.find_last_not_of(' ') + 1);
    return v;
  }
  std::string dim_name(const voq::model::DimensionRecord& d) {
    std::string n(d.name, 8);
    n.erase(n.find_last_not_of(' ') + 1);
    return n;
  }
  const voq::model::DimensionRecord& any_dimension() {
    ConsolidationModelRecord* m = record();
    return m->dimensions[below(m->dimension_count)];
  }
  const voq::model::DimensionRecord* displayed_dimension() {
    ConsolidationModelRecord* m = record();
    if (m->displayed_dimension_count == 0) return nullptr;
    return m->dimension_at(below(m->displayed_dimension_count));
  }
  int32_t member_list(const voq::model::DimensionRecord& d, int most) {
    std::vector<std::pair<std::string, std::string>> items;
    std::set<int32_t> used;
    const int n = 1 + below(std::max(1, std::min(most, d.member_count)));
    for (int k = 0; k < n; ++k) {
      const int32_t m = below(d.member_count);
      if (used.insert(m).second) items.push_back({"", value_name(d, m)});
    }
    return make_list(items);
  }
  int32_t permuted_dimensions() {
    ConsolidationModelRecord* m = record();
    std::vector<std::pair<std::string, std::string>> items;
    for (int32_t i = 0; i < m->dimension_count; ++i) items.push_back({"", dim_name(m->dimensions[i])});
    std::shuffle(items.begin(), items.end(), rng_);
    return make_list(items);
  }

  // One random layout step; its result is not examined (a refused step changes nothing).
  std::string step(const RandomFdb& f, int* computed_made) {
    ConsolidationModelRecord* m = record();
    if (m->fdb == nullptr || m->dimension_count == 0) return "detached";
    const auto& d = any_dimension();
    const std::string dn = dim_name(d);
    switch (below(21)) {
      case 0:
        call("_SET_DIM_ORDER_", {num(permuted_dimensions())});
        return "_SET_DIM_ORDER_";
      case 1: {
        const auto* a = displayed_dimension();
        const auto* b = displayed_dimension();
        if (a && b)
          call("_MOVE_DIM_VAR_", {txt(dim_name(*a)), txt(dim_name(*b)), txt(chance(50) ? "A" : "B")});
        return "_MOVE_DIM_VAR_";
      }
      case 2: {
        const auto* a = displayed_dimension();
        const auto* b = displayed_dimension();
        if (!a || !b) return "_DROP_MOVE_";
        const std::string representation =
            "_CNS_DATA_" + std::to_string(host_task_number(vtself())) + ":" + std::to_string(model_->number);
        call("_DROP_MOVE_",
             {txt(representation), txt(""), num(make_list({{"", dim_name(*a)}, {"", dim_name(*b)}})),
              num(make_list({})), num(make_list({}))});
        return "_DROP_MOVE_";
      }
      case 3: {
        const auto* a = displayed_dimension();
        call("_SET_COLUMN_DIM_", {txt(a && chance(80) ? dim_name(*a) : "_NONE_")});
        return "_SET_COLUMN_DIM_";
      }
      case 4: {
        if (d.chosen_count < 2) return "_MOVE_DIM_VALUE_";
        const int32_t a = d.chosen[below(d.chosen_count)];
        const int32_t t = d.chosen[below(d.chosen_count)];
        call("_MOVE_DIM_VALUE_", {txt(dn), txt(value_name(d, a)), txt(value_name(d, a)),
                                  txt(value_name(d, t)), txt(chance(50) ? "A" : "B")});
        return "_MOVE_DIM_VALUE_";
      }
      case 5:
        call("_SET_SUBSET_LIST_", {txt(dn), num(member_list(d, 4))});
        return "_SET_SUBSET_LIST_";
      case 6:
        call("_SET_DISPLAYED_DIM_VALUES_", {txt(dn), num(member_list(d, 4))});
        return "_SET_DISPLAYED_DIM_VALUES_";
      case 7: {
        // Hide the first row or column the headers hold.
        const bool rows = chance(50);
        const int32_t headers = make_list({});
        if (call("_GET_AXIS_HEADERS_", {txt(rows ? "ROW" : "COL"), num(headers)}) != 0) return "hide";
        HostListRecord* l = host_list_record(headers);
        if (l == nullptr || l->first_item == nullptr || l->first_item->type != 'L') return "hide";
        call(rows ? "_HIDE_ROW_" : "_HIDE_COLUMN_", {num(l->first_item->sublist)});
        return rows ? "_HIDE_ROW_" : "_HIDE_COLUMN_";
      }
      case 8:
        call(chance(50) ? "_EXPAND_LEVEL_" : "_COLLAPSE_LEVEL_", {txt(dn), num(1 + below(3))});
        return "expand/collapse";
      case 9:
        call("_SET_FILL_CHARACTER_", {txt(dn), txt(std::string(1, kFills[below(4)]))});
        return "_SET_FILL_CHARACTER_";
      case 10:
        call("_SET_SPLIT_CHARACTER_", {txt(dn), txt(chance(50) ? "/" : "")});
        return "_SET_SPLIT_CHARACTER_";
      case 11:
        call("_SET_DIM_PRECEDENCE_", {num(permuted_dimensions())});
        return "_SET_DIM_PRECEDENCE_";
      case 12:
        call("_SET_DIM_DISPLAY_STATUS_", {txt(dn), txt(chance(50) ? "ALWAYS" : "MULTIVAL")});
        return "_SET_DIM_DISPLAY_STATUS_";
      case 13:
      case 14: {
        const int k = ++*computed_made;
        const bool ids = !f.dims.empty() && dimensions_with_ids().count(dn) != 0;
        call("_ADD_COMPUTED_VALUE_",
             {txt(dn), txt("Cmp" + std::to_string(k)), txt(""), txt(ids ? "CMP" + std::to_string(k) : "")});
        return "_ADD_COMPUTED_VALUE_";
      }
      case 15:
        call("_RESET_TABLE_");
        return "_RESET_TABLE_";
      case 16: {
        const int32_t own = host_list_copy(model_, kListWithSublists, 0, nullptr);
        call("_RESTORE_ATTRIBUTES_", {num(own)});
        return "_RESTORE_ATTRIBUTES_";
      }
      case 17: {
        // A multiplier of the table, of a member or a level of any dimension (on either axis), or of a
        // cell; sometimes taken away again.
        static const double kMultipliers[] = {0.001, 0.5, 2, 1000};
        const double m = chance(20) ? host_missing_value() : kMultipliers[below(4)];
        switch (below(4)) {
          case 0:
            call("_SET_MULTIPLIER_", {num(m)});
            return "_SET_MULTIPLIER_";
          case 1:
            call("_SET_DIM_MULTIPLIER_", {txt(dn), txt(value_name(d, below(d.member_count))), num(m)});
            return "_SET_DIM_MULTIPLIER_";
          case 2:
            call("_SET_LEVEL_MULTIPLIER_", {txt(dn), num(1 + below(3)), num(m)});
            return "_SET_LEVEL_MULTIPLIER_";
          default: {
            std::vector<std::pair<std::string, std::string>> address;
            for (int32_t i = 0; i < m_dimensions(); ++i) {
              const auto& r = record()->dimensions[i];
              address.push_back({dim_name(r), value_name(r, below(r.member_count))});
            }
            call("_SET_CELL_MULTIPLIER_", {num(make_list(address)), num(m)});
            return "_SET_CELL_MULTIPLIER_";
          }
        }
      }
      case 18: {
        // A member renamed, indented as before; the test's formula follows it by its first name. Half
        // the time a member the selection selects: a definition replayed later finds it under its old
        // name in the entry, keeps its cells and renames it again.
        const voq::model::DimensionRecord* r = &d;
        int32_t member = below(d.member_count);
        bool selected_member = false;
        if (!selection_.empty() && chance(50)) {
          auto chosen = selection_.begin();
          std::advance(chosen, below(static_cast<int>(selection_.size())));
          if (const auto* selected_dimension = record_dimension(f.dims[chosen->first].name)) {
            r = selected_dimension;
            member = chosen->second[static_cast<std::size_t>(below(static_cast<int>(chosen->second.size())))];
            selected_member = true;
          }
        }
        const std::string name = dim_name(*r);
        const std::string old = value_name(*r, member);
        std::size_t pad = 0;
        while (pad < old.size() && old[pad] == r->fill_character) ++pad;
        const std::string base = "Rn" + std::to_string(++*computed_made);
        const bool ids = dimensions_with_ids().count(name) != 0;
        if (call("_SET_DIM_VALUE_", {txt(name), txt(old), txt(old.substr(0, pad) + base)}) != 0)
          return "_SET_DIM_VALUE_";
        if (!ids) first_names()[name][base] = first_name(name, old.substr(pad));
        if (!selected_member || chance(50)) return "_SET_DIM_VALUE_";
        call("_RESTORE_ATTRIBUTES_", {num(host_list_copy(model_, kListWithSublists, 0, nullptr))});
        return "_SET_DIM_VALUE_ of a selected member, _RESTORE_ATTRIBUTES_";
      }
      case 19: {
        // A ratio: its cells are shown without any multiplier.
        const std::string k = std::to_string(++*computed_made);
        const bool ids = dimensions_with_ids().count(dn) != 0;
        ratio_members().insert("Rat" + k);
        ratio_members().insert("RAT" + k);
        call("_ADD_COMPUTED_VALUE_", {txt(dn), txt("Rat" + k), txt(""), txt(ids ? "RAT" + k : "")});
        return "ratio _ADD_COMPUTED_VALUE_";
      }
      default: {
        const Selection s = random_selection(f);
        if (attach_with(f, "MLIB.PROP", s) == 0) selection_ = s;
        if (record()->fdb == nullptr) {
          selection_.clear();
          attach_with(f, "MLIB.PROP", {});
        }
        call("_SET_COMPUTE_CLASS_", {txt(kComputeClass)});
        return "attach with a selection";
      }
    }
  }

  int32_t m_dimensions() { return record()->dimension_count; }

  // --- what the model holds and what an entry holds ---

  const voq::model::DimensionRecord* record_dimension(const std::string& name) {
    ConsolidationModelRecord* m = record();
    for (int32_t i = 0; i < m->dimension_count; ++i)
      if (dim_name(m->dimensions[i]) == name) return &m->dimensions[i];
    return nullptr;
  }
  static std::string trimmed(const char* text, int32_t width) {
    std::string t(text, static_cast<std::size_t>(width));
    t.erase(t.find_last_not_of(' ') + 1);
    return t;
  }
  // Member m as the comparison names it now (renames included).
  static std::string name_now(const voq::model::DimensionRecord& r, int32_t m) {
    const std::string id = r.ids.present() ? trimmed(r.ids.name_of(m), r.ids.width) : "";
    return member_name(trimmed(r.long_labels.name_of(m), r.long_labels.width), id);
  }
  // Member m's long label as an entry must store it: as many "." as its level, then its text.
  static std::string stored_label_now(const voq::model::DimensionRecord& r, int32_t m) {
    const std::string label = trimmed(r.long_labels.name_of(m), r.long_labels.width);
    const std::size_t level =
        std::min<std::size_t>(label.size(), static_cast<std::size_t>(std::max(r.level_of(m), 0)));
    return std::string(level, '.') + label.substr(level);
  }
  // The names of the entry's own members, per dimension of `f`, as the model names them now.
  std::vector<std::vector<std::string>> names_now(const RandomFdb& f) {
    std::vector<std::vector<std::string>> out;
    for (std::size_t d = 0; d < f.dims.size(); ++d) {
      const voq::model::DimensionRecord* r = record_dimension(f.dims[d].name);
      std::vector<std::string> names;
      for (int32_t m = 0; m < static_cast<int32_t>(f.dims[d].labels.size()); ++m)
        names.push_back(r != nullptr && m < r->member_count ? name_now(*r, m)
                                                            : f.names(d)[static_cast<std::size_t>(m)]);
      out.push_back(names);
    }
    return out;
  }

  bool selected(const std::vector<int32_t>& key) const {
    for (const auto& [d, members] : selection_)
      if (std::find(members.begin(), members.end(), key[d]) == members.end()) return false;
    return true;
  }

  // The model's cells: the stored cells of its selection, and every cell of a computed member within
  // the selection that the compute class answers (the copy makes them once the model has a stored cell; the
  // table shows them in any case: in_table).
  Cells model_cells(const RandomFdb& f, bool in_table = false) {
    Cells out;
    const std::vector<std::vector<std::string>> names = names_now(f);
    // The stored members made computed, by dimension of `f`: the formula gives their cells.
    std::vector<std::set<int32_t>> added(f.dims.size());
    for (std::size_t d = 0; d < f.dims.size(); ++d)
      if (const voq::model::DimensionRecord* r = record_dimension(f.dims[d].name))
        added[d].insert(r->added, r->added + r->added_count);
    bool any = in_table;
    for (const auto& [key, value] : f.cells) {
      if (!selected(key)) continue;
      any = true;
      bool on_added = false;
      for (std::size_t d = 0; d < key.size(); ++d) on_added = on_added || added[d].count(key[d]) != 0;
      if (on_added) continue;
      Key k;
      for (std::size_t d = 0; d < key.size(); ++d) k.push_back(names[d][static_cast<std::size_t>(key[d])]);
      out[k] = value;
    }
    // The computed members, by dimension name.
    ConsolidationModelRecord* m = record();
    std::vector<std::vector<std::string>> computed(f.dims.size());
    bool some = false;
    for (const auto& a : added) some = some || !a.empty();
    for (int32_t i = 0; i < m->dimension_count; ++i) {
      const auto& r = m->dimensions[i];
      for (std::size_t d = 0; d < f.dims.size(); ++d) {
        if (f.dims[d].name != dim_name(r)) continue;
        for (int32_t j = 0; j < r.computed_count; ++j) {
          const int32_t c = r.computed[j];
          computed[d].push_back(name_now(r, c));
          some = true;
        }
      }
    }
    if (!any || !some) return out;
    // Every member the selection holds, and the computed ones after them.
    std::vector<std::vector<std::string>> all(names.size());
    std::vector<std::vector<int32_t>> stored(names.size());
    for (std::size_t d = 0; d < all.size(); ++d) {
      const auto chosen = selection_.find(d);
      for (std::size_t j = 0; j < names[d].size(); ++j)
        if (chosen == selection_.end() || std::find(chosen->second.begin(), chosen->second.end(),
                                                    static_cast<int32_t>(j)) != chosen->second.end()) {
          all[d].push_back(names[d][j]);
          stored[d].push_back(static_cast<int32_t>(j));
        }
      all[d].insert(all[d].end(), computed[d].begin(), computed[d].end());
    }
    std::vector<std::size_t> at(all.size(), 0);
    for (;;) {
      Key k;
      bool has_computed = false;
      std::map<std::string, std::string> by_name;
      for (std::size_t d = 0; d < all.size(); ++d) {
        k.push_back(all[d][at[d]]);
        has_computed = has_computed || at[d] >= stored[d].size() || added[d].count(stored[d][at[d]]) != 0;
        by_name[f.dims[d].name] = all[d][at[d]];
      }
      if (has_computed) {
        const double v = computed_value(by_name);
        if (!std::isnan(v)) out[k] = v;
      }
      std::size_t d = all.size();
      while (d > 0 && ++at[d - 1] == all[d - 1].size()) at[--d] = 0;
      if (d == 0) break;
    }
    return out;
  }

  // An entry read back by the tests' reader, its members named as the comparison names them, its
  // dimensions in the order of `f` (their stored order must be the same).
  Cells entry_cells(const RandomFdb& f, const std::string& member, std::string* problem) {
    const consobj_test::ReadFdb back = consobj_test::read_fdb("MLIB", member);
    const std::vector<std::vector<std::string>> now_names = names_now(f);
    Cells out;
    if (back.rc != 0) {
      *problem = "the entry cannot be read: " + std::to_string(back.rc);
      return out;
    }
    if (back.dims.size() != f.dims.size()) {
      *problem = "dimension count " + std::to_string(back.dims.size());
      return out;
    }
    for (std::size_t d = 0; d < f.dims.size(); ++d) {
      if (back.dims[d].name != f.dims[d].name) {
        *problem = "stored dimension " + std::to_string(d) + " is " + back.dims[d].name;
        return out;
      }
      // The entry's own members come first, in their order, with their level, named as the model
      // names them now, their labels indented with the stored fill character.
      const auto& labels = back.dims[d].labels;
      const voq::model::DimensionRecord* r = record_dimension(f.dims[d].name);
      for (std::size_t m = 0; m < f.dims[d].labels.size(); ++m) {
        const std::string id = back.dims[d].ids.empty() ? "" : back.dims[d].ids[m];
        const std::string now = now_names[d][m];
        if (m >= labels.size() || member_name(labels[m], id) != now) {
          *problem = f.dims[d].name + " member " + std::to_string(m) + " is not " + now;
          return out;
        }
        if (r != nullptr && labels[m] != stored_label_now(*r, static_cast<int32_t>(m))) {
          *problem = f.dims[d].name + " member " + std::to_string(m) + " is stored as " + labels[m] +
                     ", not " + stored_label_now(*r, static_cast<int32_t>(m));
          return out;
        }
        if (!f.dims[d].levels.empty() &&
            (back.dims[d].levels.size() <= m || back.dims[d].levels[m] != f.dims[d].levels[m])) {
          *problem = f.dims[d].name + " member " + std::to_string(m) + " lost its level";
          return out;
        }
      }
    }
    for (const auto& [key, value] : back.cells) {
      Key k;
      for (std::size_t d = 0; d < key.size(); ++d) {
        const std::size_t m = static_cast<std::size_t>(key[d]);
        const std::string id = back.dims[d].ids.empty() ? "" : back.dims[d].ids[m];
        k.push_back(member_name(back.dims[d].labels[m], id));
      }
      out[k] = value;
    }
    return out;
  }

  static std::string differences(const Cells& want, const Cells& got) {
    std::string text;
    int shown = 0;
    auto key_text = [](const Key& k) {
      std::string s;
      for (const auto& n : k) s += (s.empty() ? "" : "/") + n;
      return s;
    };
    for (const auto& [k, v] : want) {
      auto it = got.find(k);
      if ((it == got.end() || it->second != v) && shown++ < 6)
        text += "  " + key_text(k) + ": want " + std::to_string(v) +
                (it == got.end() ? " missing" : " got " + std::to_string(it->second)) + "\n";
    }
    for (const auto& [k, v] : got)
      if (want.count(k) == 0 && shown++ < 6)
        text += "  " + key_text(k) + ": extra " + std::to_string(v) + "\n";
    return text;
  }

  // The rows of a data set, each a map of variable name to text.
  std::vector<std::map<std::string, std::string>> data_set_rows(const std::string& name) {
    const fs::path path = dir_ / "rows.csv";
    int64_t rows = 0;
    std::vector<std::map<std::string, std::string>> out;
    if (host_export_csv(name, path.string(), &rows) != 0) return out;
    std::ifstream in(path);
    auto split = [](const std::string& line) {
      std::vector<std::string> fields;
      std::size_t at = 0;
      for (std::size_t comma; (comma = line.find(',', at)) != std::string::npos; at = comma + 1)
        fields.push_back(line.substr(at, comma - at));
      fields.push_back(line.substr(at));
      return fields;
    };
    std::string line;
    if (!std::getline(in, line)) return out;
    const std::vector<std::string> header = split(line);
    while (std::getline(in, line)) {
      const std::vector<std::string> fields = split(line);
      std::map<std::string, std::string> row;
      for (std::size_t i = 0; i < header.size() && i < fields.size(); ++i) row[header[i]] = fields[i];
      out.push_back(row);
    }
    return out;
  }

  // The member a written dimension variable names: its value name, which under NOFILL, where the
  // value names are the long labels, is written without the fill characters of its level (-1:
  // none, or more than one, has that text).
  int32_t written_member(const voq::model::DimensionRecord& r, const std::string& text) {
    Args status{txt(dim_name(r)), out_text()};
    call("_GET_DIM_DISPLAY_STATUS_", status);
    const std::string words = " " + status[1].text + " ";
    const bool nofill =
        words.find(" NOFILL ") != std::string::npos && words.find(" LONG ") != std::string::npos;
    int32_t found = -1;
    for (int32_t k = 0; k < r.member_count; ++k) {
      std::string name = trimmed(r.value_names.name_of(k), r.value_names.width);
      // Only the level indentation is fill: a flat dimension's ".am0" is written as it is.
      std::size_t indent = 0;
      while (nofill && indent < name.size() && static_cast<int32_t>(indent) < r.level_of(k) &&
             name[indent] == r.fill_character)
        ++indent;
      name.erase(0, indent);
      if (name == text) found = found < 0 ? k : -2;
    }
    return found < 0 ? -1 : found;
  }

  // The table written unscaled and as displayed, read back: every written cell holds the test's own
  // value of the cell (its stored figure or its formula's result), and as displayed so does every
  // ratio, which no multiplier scales. Empty when it does, else the first differences.
  std::string written_differences(const RandomFdb& f) {
    const Cells want = model_cells(f, true);
    std::string text;
    int shown = 0;
    for (const bool as_displayed : {false, true}) {
      Args write{txt("MLIB.PROPW"), txt("Y"), txt("N"), txt(as_displayed ? "Y" : "N")};
      if (call("_WRITE_", write) != 0) return "the write failed";
      for (const auto& row : data_set_rows("MLIB.PROPW")) {
        // The cell's key in the order of `f`: a displayed dimension by its text, another at its held member.
        Key key;
        std::map<std::string, std::string> by_name;
        for (const auto& fd : f.dims) {
          const voq::model::DimensionRecord* r = record_dimension(fd.name);
          int32_t member = (r->flags & voq::model::kDimHeld) != 0 && r->chosen_count > 0 ? r->chosen[0] : 0;
          if (const auto it = row.find(fd.name); it != row.end()) member = written_member(*r, it->second);
          if (member < 0) break;
          key.push_back(name_now(*r, member));
          by_name[fd.name] = key.back();
        }
        if (key.size() != f.dims.size()) {
          if (shown++ < 6) text += "  a written row names no single member of a dimension\n";
          continue;
        }
        const std::string& value = row.at("VALUE");
        const auto it = want.find(key);
        if (as_displayed && (!is_ratio(by_name) || it == want.end())) continue;
        const bool same =
            it != want.end() && !value.empty() && value != "." && std::stod(value) == it->second;
        if (!same && shown++ < 6) {
          std::string k;
          for (const auto& n : key) k += (k.empty() ? "" : "/") + n;
          text += std::string(as_displayed ? "  as displayed " : "  unscaled ") + k + ": wrote " + value +
                  (it == want.end() ? ", the model has none" : ", want " + std::to_string(it->second)) + "\n";
        }
      }
    }
    return text;
  }

  // _EXPORT_FDB_ORDERED_ of a saved entry with random dimension orders and member lists, against the
  // cell numbers counted here from those lists. Empty when they agree.
  std::string ordered_differences(const RandomFdb& f, const Cells& saved, HostObject* reader) {
    // (A saved entry without cells is not attached: there is nothing to number.)
    if (saved.empty()) return "";
    if (call("_SET_TABLE_", {txt("MLIB.PROPNEW"), num(0), txt(""), num(1)}, reader) != 0) return "no attach";
    // The members' texts by dimension: the names the cells are keyed by (an ID, or a label without
    // fill, which the entries of this test hold without level characters where there are no IDs).
    std::vector<std::set<std::string>> members(f.dims.size());
    for (const auto& [key, value] : saved)
      for (std::size_t d = 0; d < key.size(); ++d) members[d].insert(key[d]);
    std::vector<std::size_t> order(f.dims.size());
    for (std::size_t d = 0; d < order.size(); ++d) order[d] = d;
    std::shuffle(order.begin(), order.end(), rng_);
    std::vector<std::vector<std::string>> lists(order.size());
    const int32_t order_list = make_list({});
    const int32_t member_lists = make_list({});
    for (std::size_t p = 0; p < order.size(); ++p) {
      const std::string& name = f.dims[order[p]].name;
      host_list_insert_char(host_list_record(order_list), name.data(), static_cast<int32_t>(name.size()), -1);
      for (const std::string& member : members[order[p]])
        if (chance(80)) lists[p].push_back(member);
      std::shuffle(lists[p].begin(), lists[p].end(), rng_);
      std::vector<std::pair<std::string, std::string>> items;
      for (const std::string& member : lists[p]) items.push_back({"", member});
      host_list_insert_sublist(host_list_record(member_lists), make_list(items), -1, "M", 1);
    }
    if (call("_EXPORT_FDB_ORDERED_", {txt("WORK.PROPORD"), num(order_list), num(member_lists)}, reader) != 0)
      return "the ordered export failed";
    call("_SET_TABLE_", {txt("")}, reader);
    std::multiset<std::pair<double, double>> want, got;
    for (const auto& [key, value] : saved) {
      double number = 0, multiplier = 1;
      for (std::size_t p = order.size(); p-- > 0;) {
        const auto& list = lists[p];
        const auto at = std::find(list.begin(), list.end(), key[order[p]]);
        number += multiplier * (at == list.end() ? -1.0 : static_cast<double>(at - list.begin()));
        multiplier *= static_cast<double>(list.size());
      }
      want.insert({value, number});
    }
    for (const auto& row : data_set_rows("WORK.PROPORD"))
      got.insert({std::stod(row.at("VALUE")), std::stod(row.at("ID"))});
    if (want == got) return "";
    std::string text =
        "  " + std::to_string(want.size()) + " cells, " + std::to_string(got.size()) + " numbered\n";
    int shown = 0;
    for (const auto& [v, n] : want)
      if (got.count({v, n}) == 0 && shown++ < 6)
        text += "  value " + std::to_string(v) + ": want number " + std::to_string(n) + "\n";
    return text;
  }

  // --- the steps of the replay property: the layout steps above and every other kind of change ---

  std::string replay_step(const RandomFdb& f, int* made) {
    ConsolidationModelRecord* m = record();
    if (m->fdb == nullptr || m->dimension_count == 0) return "detached";
    if (chance(50)) return step(f, made);
    const auto& d = any_dimension();
    const std::string dn = dim_name(d);
    switch (below(12)) {
      case 11: {
        for (const FlatDimension& fd : f.dims)
          if (fd.levels.empty() && chance(60)) {
            call("_SET_FILL_CHARACTER_", {txt(fd.name), txt("*")});
            return "_SET_FILL_CHARACTER_ * of a flat dimension";
          }
        return "_SET_FILL_CHARACTER_ (no flat dimension)";
      }
      case 10: {
        // The data underneath replaced: the entry written again with other figures (the same members,
        // unless a save in place or a member made computed changed what it holds).
        if (changed_members_) return "the data underneath (not replaced)";
        consobj_test::CellMap cells;
        for (const auto& [key, value] : f.cells) cells[key] = value * 3 + 1;
        consobj_test::write_fdb_with_cells("MLIB", "PROP", f.dims, cells, 2);
        changed_members_ = true;
        // The model refuses to show figures of the entry it attached (it says so); its own definition
        // replayed attaches the entry as it is now.
        call("_RESTORE_ATTRIBUTES_", {num(host_list_copy(model_, kListWithSublists, 0, nullptr))});
        return "the data underneath replaced, _RESTORE_ATTRIBUTES_";
      }
      case 0: {
        // A stored member made computed, named by its ID (by its value name without IDs).
        const int32_t member = below(d.member_count);
        const std::string name =
            d.ids.present() ? trimmed(d.ids.name_of(member), d.ids.width) : value_name(d, member);
        call("_ADD_COMPUTED_MEMBER_", {txt(dn), txt(name)});
        changed_members_ = true;
        return "_ADD_COMPUTED_MEMBER_";
      }
      case 1:
        // The data underneath: the entry saved in place (its computed values become stored members).
        call("_SAVE_");
        changed_members_ = true;
        return "_SAVE_ in place";
      case 2: {
        static const char* kFormats[] = {"10.2", "F8.1", "COMMA14.2", "NOSUCH9.2", " ", "12.34.5", "8."};
        const char* format = kFormats[below(7)];
        call("_SET_FORMAT_", {txt(format)});
        return std::string("_SET_FORMAT_ ") + format;
      }
      case 3: {
        static const char* kStatus[] = {"LONG",     "ID",        "SHORT",   "NOFILL", "FILL",    "EXPABOVE",
                                        "EXPBELOW", "NOMISSING", "MISSING", "ALWAYS", "MULTIVAL"};
        const char* status = kStatus[below(11)];
        call("_SET_DIM_DISPLAY_STATUS_", {txt(dn), txt(status)});
        return std::string("_SET_DIM_DISPLAY_STATUS_ ") + status;
      }
      case 4: {
        // Value ranges of the whole table, sometimes with a FORMAT item; sometimes none.
        const int32_t ranges = make_list({{"COLOR", chance(50) ? "RED" : "GREEN"}});
        HostListRecord* r = host_list_record(ranges);
        if (chance(80)) {
          host_list_insert_number(r, static_cast<double>(below(200) - 100), -1, "MIN", 3);
          host_list_insert_number(r, 500, -1, "MAX", 3);
          if (chance(50)) host_list_insert_char(r, "F8.2", 4, -1, "FORMAT", 6);
        } else {
          host_list_clear(r, kListWithSublists, nullptr);
        }
        call("_SET_RANGE_", {num(ranges)});
        return "_SET_RANGE_";
      }
      case 5:
        call("_STEP_DIM_VALUE_", {txt(dn), num(chance(50) ? 1 : -1)});
        return "_STEP_DIM_VALUE_";
      case 6:
        call("_COLLAPSE_LEVEL_", {txt(dn), num(1)});
        return "_COLLAPSE_LEVEL_ 1";
      case 7: {
        // A row hidden, then the names of its dimension changed.
        const int32_t headers = make_list({});
        if (call("_GET_AXIS_HEADERS_", {txt("ROW"), num(headers)}) != 0) return "hide";
        HostListRecord* l = host_list_record(headers);
        if (l == nullptr || l->first_item == nullptr || l->first_item->type != 'L') return "hide";
        call("_HIDE_ROW_", {num(l->first_item->sublist)});
        const auto* shown = displayed_dimension();
        if (shown != nullptr)
          call("_SET_DIM_DISPLAY_STATUS_", {txt(dim_name(*shown)), txt(chance(50) ? "ID" : "LONG")});
        return "_HIDE_ROW_, display status";
      }
      case 8: {
        // A displayed dimension given one member (it leaves the axes), or several again.
        const auto* shown = displayed_dimension();
        const auto& r = shown != nullptr && chance(70) ? *shown : d;
        call("_SET_DIM_DISPLAY_STATUS_", {txt(dim_name(r)), txt("MULTIVAL")});
        call("_SET_DISPLAYED_DIM_VALUES_", {txt(dim_name(r)), num(member_list(r, chance(50) ? 1 : 4))});
        return "one member or several";
      }
      default: {
        call("_SET_SUBSET_LIST_", {txt(dn), num(member_list(d, 2))});
        call("_STEP_DIM_VALUE_", {txt(dn), num(1)});
        return "_SET_SUBSET_LIST_, _STEP_DIM_VALUE_";
      }
    }
  }
  static std::string trimmed(const std::string& text) {
    std::string t = text;
    t.erase(t.find_last_not_of(' ') + 1);
    return t;
  }

  bool changed_members_ = false;
  bool dotted_flat_labels_ = false;
  Selection selection_;
};

TEST_F(SaveProperty, SavedCellsAreTheModelsAfterRandomLayoutsAndSelections) {
  const char* count_text = std::getenv("VOQ_SAVE_SEQUENCES");
  const char* seed_text = std::getenv("VOQ_SAVE_SEED");
  const int sequences = count_text != nullptr ? std::atoi(count_text) : 200;
  const uint64_t first_seed = seed_text != nullptr ? std::strtoull(seed_text, nullptr, 10) : 1;
  int failures = 0;
  HostObject* reader = make_model();
  ASSERT_NE(reader, nullptr);
  for (int n = 0; n < sequences && failures < 3; ++n) {
    const uint64_t seed = first_seed + static_cast<uint64_t>(n);
    rng_.seed(seed);
    first_names().clear();
    ratio_members().clear();
    const RandomFdb f = random_fdb();
    consobj_test::write_fdb_with_cells("MLIB", "PROP", f.dims, f.cells, 2);
    selection_ = random_selection(f);
    MessageRecorder quiet;
    if (attach_with(f, "MLIB.PROP", selection_) != 0) {
      selection_.clear();
      ASSERT_EQ(attach_with(f, "MLIB.PROP", {}), 0) << "seed " << seed << "\n" << quiet.dump();
    }
    ASSERT_EQ(call("_SET_COMPUTE_CLASS_", {txt(kComputeClass)}), 0);
    std::string steps;
    int computed_made = 0;
    const int count = below(12);
    for (int s = 0; s < count; ++s) steps += step(f, &computed_made) + " ";
    const std::string trace = "seed " + std::to_string(seed) + ", steps: " + steps;
    ASSERT_NE(record()->fdb, nullptr) << trace;
    const Cells want = model_cells(f);

    // The table written, unscaled and as displayed.
    quiet.clear();
    if (const std::string written = written_differences(f); !written.empty()) {
      ++failures;
      ADD_FAILURE() << trace << "\nwritten:\n" << written << quiet.dump();
    }

    // Under a new name: what the model holds.
    quiet.clear();
    ASSERT_EQ(call("_SAVE_", {txt("MLIB.PROPNEW"), txt("Y")}), 0) << trace << "\n" << quiet.dump();
    std::string problem;
    const Cells saved = entry_cells(f, "PROPNEW", &problem);
    if (!problem.empty() || saved != want) {
      ++failures;
      ADD_FAILURE() << trace << "\nsaved under a new name: " << problem << "\n" << differences(want, saved);
    } else if (const std::string ordered = ordered_differences(f, saved, reader); !ordered.empty()) {
      ++failures;
      ADD_FAILURE() << trace << "\nthe saved entry exported ordered:\n" << ordered << quiet.dump();
    }

    // In place: the model's cells inside its selection, the entry's before outside it.
    Cells in_place = want;
    const std::vector<std::vector<std::string>> now = names_now(f);
    for (const auto& [key, value] : f.cells)
      if (!selected(key)) {
        Key k;
        for (std::size_t d = 0; d < key.size(); ++d) k.push_back(now[d][static_cast<std::size_t>(key[d])]);
        in_place[k] = value;
      }
    quiet.clear();
    ASSERT_EQ(call("_SAVE_", chance(50) ? Args{} : Args{txt("mlib.prop"), txt("y")}), 0) << trace << "\n"
                                                                                         << quiet.dump();
    const Cells replaced = entry_cells(f, "PROP", &problem);
    if (!problem.empty() || replaced != in_place) {
      ++failures;
      ADD_FAILURE() << trace << "\nsaved in place: " << problem << "\n" << differences(in_place, replaced);
    }
    ASSERT_EQ(attach(""), 0);
  }
}

// The model's own saved definition is the oracle of its state: after random sequences of 0 to 25
// changes of every kind, the definition replayed onto a new object over the same entry shows the same
// table, cell values, written table and getter answers, and logs no error; the written table holds the
// figures summed here; no call that succeeds logs an error.
// VOQ_REPLAY_SEQUENCES sets the number of sequences (200 by default), VOQ_REPLAY_SEED the first seed.
TEST_F(SaveProperty, SavedDefinitionReplaysAsTheModelShowsIt) {
  const char* count_text = std::getenv("VOQ_REPLAY_SEQUENCES");
  const char* seed_text = std::getenv("VOQ_REPLAY_SEED");
  const int sequences = count_text != nullptr ? std::atoi(count_text) : 200;
  const uint64_t first_seed = seed_text != nullptr ? std::strtoull(seed_text, nullptr, 10) : 1;
  int failures = 0;
  int64_t compared_lines = 0, summed_sequences = 0, steps_run = 0, dotted_star = 0;
  // VOQ_REPLAY_ALL: every sequence is run, whatever fails.
  const int most_failures = std::getenv("VOQ_REPLAY_ALL") != nullptr ? sequences + 1 : 3;
  dotted_flat_labels_ = true;
  for (int n = 0; n < sequences && failures < most_failures; ++n) {
    const uint64_t seed = first_seed + static_cast<uint64_t>(n);
    rng_.seed(seed);
    first_names().clear();
    ratio_members().clear();
    changed_members_ = false;
    const RandomFdb f = random_fdb();
    consobj_test::write_fdb_with_cells("MLIB", "PROP", f.dims, f.cells, 2);
    selection_ = random_selection(f);
    MessageRecorder quiet;
    if (attach_with(f, "MLIB.PROP", selection_) != 0) {
      selection_.clear();
      ASSERT_EQ(attach_with(f, "MLIB.PROP", {}), 0) << "seed " << seed << "\n" << quiet.dump();
    }
    ASSERT_EQ(call("_SET_COMPUTE_CLASS_", {txt(kComputeClass)}), 0);
    std::string steps;
    int made = 0;
    const int count = below(26);
    step_errors_.clear();
    checking_steps_ = true;
    for (int s = 0; s < count; ++s) {
      const std::size_t before = step_errors_.size();
      steps += replay_step(f, &made) + "; ";
      if (step_errors_.size() != before) step_errors_ += "    (in step " + std::to_string(s + 1) + ")\n";
    }
    checking_steps_ = false;
    ++steps_run;
    const std::string trace = "seed " + std::to_string(seed) + ", steps: " + steps;
    if (!step_errors_.empty()) {
      ++failures;
      ADD_FAILURE() << trace << "\n" << step_errors_;
    }
    if (record()->fdb == nullptr) continue;
    // A flat dimension whose labels begin with '.' shown with the fill '*'.
    for (const FlatDimension& fd : f.dims)
      if (const voq::model::DimensionRecord* r = record_dimension(fd.name);
          r != nullptr && fd.levels.empty() && fd.labels[0][0] == '.' && r->fill_character == '*') {
        ++dotted_star;
        break;
      }

    // The figures summed here (a save in place, a stored member made computed or the data replaced
    // leaves the entry's cells to the replay's comparison).
    if (!changed_members_) {
      ++summed_sequences;
      if (const std::string written = written_differences(f); !written.empty()) {
        ++failures;
        ADD_FAILURE() << trace << "\nwritten:\n" << written;
      }
    }

    // The definition replayed onto a new object.
    HostObject* fresh = make_model();
    const Replayed replayed = replay_definition(model_, fresh, dir_);
    if (HostObject* o = host_object_record(fresh->number)) host_object_terminate(o);
    compared_lines += std::count(replayed.model.begin(), replayed.model.end(), '\n');
    if (!replayed.same()) {
      ++failures;
      ADD_FAILURE() << trace << "\n"
                    << replayed.differences(8)
                    << (std::getenv("VOQ_REPLAY_SHOW") != nullptr
                            ? "model:\n" + replayed.model + "\nreplay:\n" + replayed.replay
                            : "");
    }
    ASSERT_EQ(attach(""), 0);
  }
  std::printf(
      "replay property: %lld sequences, %lld lines of sight compared, %lld sequences' figures summed, "
      "%lld with a flat dimension of labels beginning with '.' filled with '*'\n",
      static_cast<long long>(steps_run), static_cast<long long>(compared_lines),
      static_cast<long long>(summed_sequences), static_cast<long long>(dotted_star));
}

}  // namespace
}  // namespace model_test
