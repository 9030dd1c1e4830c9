// The figures property test of the Consolidation Model: the state a random sequence of commands
// leaves (as the test keeps it), and the fixture that gives that state to a fresh model at once, reads
// every figure of a model and works out from the stored cells the figures it can.
#pragma once

#include <algorithm>
#include <cctype>
#include <optional>
#include <sstream>

#include "model_compute_fixture.h"

namespace model_figures_test {

using namespace model_compute_test;

// The computed accounts the sequences draw from, each with the formulas it may be given.
struct ComputedAccount {
  std::string label, id;
  std::vector<std::string> formulas;
};
inline const std::vector<ComputedAccount> kComputed = {
    {"Gross margin",
     "GM",
     {"[ACCOUNT='Revenue'] - [ACCOUNT='Cost of sales']", "[ACCOUNT='Revenue'] + [ACCOUNT='Cost of sales']",
      "[ACCOUNT='Revenue'] * 2"}},
    {"Margin to date", "GMYTD", {"YTD([ACCOUNT='Gross margin'])", "YTD([ACCOUNT='Revenue'])"}},
    {"Previous revenue",
     "PREV",
     {"[ACCOUNT='Revenue' TIME='$TIME-1']", "[ACCOUNT='Cost of sales' TIME='$TIME-1']",
      "[ACCOUNT='Revenue'] / 0"}},
    // The table the model wrote last (LIB.LAST), read by a formula.
    {"Written",
     "WR",
     {"TABLEN('LIB.LAST', 'TIME = \"..Jan\"', 'VALUE')",
      "TABLEN('LIB.LAST', 'ACCOUNT = \"Revenue\"', 'VALUE') * 2"}},
};
inline const std::vector<std::string> kStoredLabels = {"Revenue", "Cost of sales", "Opening", "Closing"};
inline const std::vector<std::string> kStoredIds = {"REV", "COGS", "OPEN", "CLOSE"};
inline const std::vector<std::string> kMonthLabels = {"..Jan", "..Feb", "..Mar", "..Apr", "..May", "..Jun"};

// The state a sequence leaves, as the test keeps it: what a fresh model is given.
struct State {
  std::vector<std::optional<int>> formula = std::vector<std::optional<int>>(kComputed.size());
  bool memo = false;  // the summary line Memo (FORMULA 7) on ACCOUNT
  bool both = false;  // the computed month "Jan and Feb" on TIME
  std::optional<double> multiplier;
  std::string format;
  std::map<std::string, double> member_multipliers;   // ACCOUNT label -> multiplier
  std::map<std::string, std::string> member_formats;  // ACCOUNT label -> format
  std::optional<double> level_multiplier;             // TIME level 3
  int org = 0;                                        // the organisation held
  std::vector<std::string> precedence = {"ACCOUNT", "TIME", "ORG"};
  bool nomissing = false;              // on ACCOUNT
  bool accounts_across = false;        // ACCOUNT is the column dimension (TIME the row one)
  std::vector<std::string> selection;  // the months the table was attached with; none: all
  // Settings of single cells, by (ACCOUNT name, TIME name).
  std::map<std::pair<std::string, std::string>, double> cell_multipliers;
  std::map<std::pair<std::string, std::string>, std::string> cell_formats;
  bool no_run = false;           // NORUNVQM: computed members are not computed
  bool hide_multiplier = false;  // HIDEMULT
  bool cell_formula = false;     // the margin in March has a formula of its own: ten times the revenue
  bool no_fill = false;          // NOFILL on TIME
  bool above = false;            // EXPABOVE on TIME: a quarter's months shown above it
  std::string level_format;      // TIME level 3
  std::string account_label;     // the label of ACCOUNT; blank: its name
  std::string split = " ";       // the split character of ACCOUNT
  std::vector<std::string> dim_order = {"ACCOUNT", "TIME", "ORG"};  // the order of the dimensions
  char fill = '.';  // the fill character of TIME (the months' labels start with two)
  // The names of the two members the formulas read, renamed or not.
  std::string revenue = "Revenue", margin = "Gross margin";
  std::vector<std::string> rows, columns;  // shown, as the model answers them at the end
  // The hides the model keeps at the end (copies of its HIDEROW and HIDECOL lists): rows, columns.
  std::vector<std::vector<std::pair<std::string, std::string>>> hides[2];
};

// A formula's text with the names the members it reads have in the state.
inline std::string with_names(std::string text, const State& s) {
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"'Revenue'", "'" + s.revenue + "'"},
                                 std::pair<std::string, std::string>{"'Gross margin'", "'" + s.margin + "'"}})
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  return text;
}
// A month's name under the state's fill character ("..Jan" under '.').
inline std::string month_name(const State& s, std::string name) {
  for (std::size_t k = 0; k < name.size() && name[k] == '.'; ++k) name[k] = s.fill;
  return name;
}
inline std::vector<std::string> month_names(const State& s, std::vector<std::string> names) {
  for (std::string& name : names) name = month_name(s, name);
  return names;
}
// A member's name in the state: the margin and the revenue may have been renamed.
inline std::string name_in(const State& s, const std::string& label) {
  return label == "Gross margin" ? s.margin : label == "Revenue" ? s.revenue : label;
}

class ModelFiguresProperty : public ModelComputeTest {
 protected:
  // The many tables written go to memory where the machine has it: a commit's flush to disk would
  // take most of the run.
  void SetUp() override {
    ModelComputeTest::SetUp();
    std::error_code error;
    if (fs::is_directory("/dev/shm", error)) {
      written_dir_ = fs::path("/dev/shm") / dir_.filename();
      fs::remove_all(written_dir_, error);
      if (host_define_library("FIGURES", written_dir_) == 0)
        write_library_ = "FIGURES";
      else
        written_dir_.clear();
    }
  }
  void TearDown() override {
    if (write_library_ == "FIGURES") host_undefine_library("FIGURES");
    ModelComputeTest::TearDown();
    if (!written_dir_.empty()) fs::remove_all(written_dir_);
  }

  HostObject* new_model() {
    HostObject* model = model_of_class(kModelClass);
    EXPECT_NE(model, nullptr);
    return model;
  }
  void end(HostObject* model) {
    objects_.erase(std::remove(objects_.begin(), objects_.end(), model->number), objects_.end());
    host_object_terminate(model);
  }
  int send(HostObject* model, const char* method, Args a) { return call(model, method, a); }
  int32_t names(const std::vector<std::string>& values) {
    std::vector<std::pair<std::string, std::string>> items;
    for (const std::string& v : values) items.push_back({"", v});
    return list_of(items);
  }
  std::vector<std::string> displayed(HostObject* model, const std::string& dimension) {
    HostListRecord* out = nullptr;
    const int32_t id = host_list_create(&out, nullptr, 'L');
    EXPECT_EQ(send(model, "_GET_DISPLAYED_DIM_VALUES_", {txt(dimension), num(id), num(0)}), 0);
    std::vector<std::string> values;
    for (const HostListItem* item = out->first_item; item != nullptr; item = item->next)
      values.emplace_back(host_trim(item->text(), item->text_length()));
    host_list_delete_by_id(id, 0, nullptr);
    return values;
  }
  // The ACCOUNT members a state has, stored first.
  static std::vector<std::string> accounts(const State& s) {
    std::vector<std::string> all = stored_labels(s);
    for (std::size_t k = 0; k < kComputed.size(); ++k)
      if (s.formula[k]) all.push_back(name_in(s, kComputed[k].label));
    if (s.memo) all.push_back("Memo");
    return all;
  }
  static const std::vector<std::string>& stored_months(const State& s) {
    return s.selection.empty() ? kMonthLabels : s.selection;
  }
  // The table attached again, with the months of the state's selection when it has one.
  int attach(HostObject* model, const State& s) {
    if (s.selection.empty()) return send(model, "_SET_TABLE_", {txt("MLIB.PNL")});
    HostListRecord* selection = nullptr;
    const int32_t id = host_list_create(&selection, nullptr, 'L');
    host_list_insert_sublist(selection, names(s.selection), -1, "TIME", 4);
    return send(model, "_SET_TABLE_", {txt("MLIB.PNL"), num(id)});
  }
  static std::vector<std::string> stored_labels(const State& s) {
    std::vector<std::string> all;
    for (const std::string& label : kStoredLabels) all.push_back(name_in(s, label));
    return all;
  }
  // The dimension on the rows and the one across.
  static const char* row_dimension(const State& s) { return s.accounts_across ? "TIME" : "ACCOUNT"; }
  static const char* column_dimension(const State& s) { return s.accounts_across ? "ACCOUNT" : "TIME"; }
  static std::vector<std::string> months(const State& s) {
    std::vector<std::string> all = stored_months(s);
    if (s.both) all.push_back("Jan and Feb");
    return all;
  }

  // The settings a state holds besides its members and what is shown.
  void apply_settings(HostObject* model, const State& s) {
    ASSERT_EQ(send(model, "_SET_MULTIPLIER_", {num(s.multiplier.value_or(host_missing_value()))}), 0);
    ASSERT_EQ(send(model, "_SET_FORMAT_", {txt(s.format)}), 0);
    for (const auto& [label, m] : s.member_multipliers)
      ASSERT_EQ(send(model, "_SET_DIM_MULTIPLIER_", {txt("ACCOUNT"), txt(label), num(m)}), 0);
    for (const auto& [label, f] : s.member_formats)
      ASSERT_EQ(send(model, "_SET_DIM_FORMAT_", {txt("ACCOUNT"), txt(label), txt(f)}), 0);
    ASSERT_EQ(send(model, "_SET_LEVEL_MULTIPLIER_",
                   {txt("TIME"), num(3), num(s.level_multiplier.value_or(host_missing_value()))}),
              0);
    for (const auto& [cell, m] : s.cell_multipliers)
      ASSERT_EQ(send(model, "_SET_CELL_MULTIPLIER_",
                     {num(cell_address({cell.first, month_name(s, cell.second)})), num(m)}),
                0);
    for (const auto& [cell, f] : s.cell_formats)
      ASSERT_EQ(send(model, "_SET_CELL_FORMAT_",
                     {num(cell_address({cell.first, month_name(s, cell.second)})), txt(f)}),
                0);
    ASSERT_EQ(send(model, "_SET_LEVEL_FORMAT_", {txt("TIME"), num(3), txt(s.level_format)}), 0);
    ASSERT_EQ(send(model, "_SET_MODEL_ATTRIBUTES_",
                   {txt(std::string(s.no_run ? "NORUNVQM" : "RUNVQM") +
                        (s.hide_multiplier ? " HIDEMULT" : " NOHIDEMULT"))}),
              0);
    ASSERT_EQ(send(model, "_SET_DIM_DISPLAY_STATUS_",
                   {txt("TIME"),
                    txt(std::string(s.no_fill ? "NOFILL" : "FILL") + (s.above ? " EXPABOVE" : " EXPBELOW"))}),
              0);
    ASSERT_EQ(send(model, "_SET_DIM_LABEL_", {txt("ACCOUNT"), txt(s.account_label)}), 0);
    ASSERT_EQ(send(model, "_SET_SPLIT_CHARACTER_", {txt("ACCOUNT"), txt(s.split)}), 0);
    ASSERT_EQ(send(model, "_SET_DIM_PRECEDENCE_", {num(names(s.precedence))}), 0);
    ASSERT_EQ(
        send(model, "_SET_DIM_DISPLAY_STATUS_", {txt("ACCOUNT"), txt(s.nomissing ? "NOMISSING" : "MISSING")}),
        0);
    ASSERT_EQ(send(model, "_SET_DISPLAYED_DIM_VALUES_",
                   {txt("ORG"), num(names(s.org == 0   ? std::vector<std::string>{"NORTH"}
                                          : s.org == 1 ? std::vector<std::string>{"SOUTH"}
                                                       : std::vector<std::string>{"NORTH", "SOUTH"}))}),
              0);
  }

  int32_t cell_address(const std::pair<std::string, std::string>& cell) {
    return list_of({{"ACCOUNT", cell.first}, {"TIME", cell.second}});  // the month under the fill
  }
  // The settings of a member's cells go with the member.
  static void forget_cells(State& s, const std::string& account) {
    std::erase_if(s.cell_multipliers, [&](const auto& c) { return c.first.first == account; });
    std::erase_if(s.cell_formats, [&](const auto& c) { return c.first.first == account; });
  }

  // A fresh model given the state at once.
  HostObject* fresh_model(const State& s) {
    HostObject* model = new_model();
    if (model == nullptr) return nullptr;
    if (!s.selection.empty()) {
      EXPECT_EQ(attach(model, s), 0);
    }
    if (s.dim_order != State{}.dim_order) {
      EXPECT_EQ(send(model, "_SET_DIM_ORDER_", {num(names(s.dim_order))}), 0);
    }
    if (s.fill != '.') {
      EXPECT_EQ(send(model, "_SET_FILL_CHARACTER_", {txt("TIME"), txt(std::string(1, s.fill))}), 0);
    }
    if (s.revenue != "Revenue") {
      EXPECT_EQ(send(model, "_SET_DIM_VALUE_", {txt("ACCOUNT"), txt("Revenue"), txt(s.revenue)}), 0);
    }
    for (std::size_t k = 0; k < kComputed.size(); ++k)
      if (s.formula[k]) add_computed(model, s, k);
    for (std::size_t k = 0; k < kComputed.size(); ++k)
      if (s.formula[k]) give_formula(model, s, k, *s.formula[k]);
    if (s.cell_formula) give_cell_formula(model, s);
    if (s.memo) add_memo(model);
    if (s.both) add_both(model, s);
    if (s.accounts_across) {
      EXPECT_EQ(send(model, "_SET_COLUMN_DIM_", {txt("ACCOUNT")}), 0);
    }
    apply_settings(model, s);
    EXPECT_EQ(send(model, "_SET_DISPLAYED_DIM_VALUES_", {txt("ACCOUNT"), num(names(s.rows))}), 0);
    // No month shown (a collapse took them all): a month shown, then collapsed away.
    EXPECT_EQ(send(model, "_SET_DISPLAYED_DIM_VALUES_",
                   {txt("TIME"), num(names(s.columns.empty() ? std::vector{month_name(s, stored_months(s)[0])}
                                                             : s.columns))}),
              0);
    if (s.columns.empty()) {
      EXPECT_EQ(send(model, "_COLLAPSE_LEVEL_", {txt("TIME"), num(1)}), 0);
    }
    for (int axis = 0; axis < 2; ++axis)
      for (const auto& address : s.hides[axis])
        send(model, axis == 0 ? "_HIDE_ROW_" : "_HIDE_COLUMN_", {num(list_of(address))});
    return model;
  }
  void add_computed(HostObject* model, const State& s, std::size_t k) {
    const ComputedAccount& c = kComputed[k];
    Args add{txt("ACCOUNT"), txt(name_in(s, c.label)), txt(c.id), txt(c.id), txt("R")};
    ASSERT_EQ(call(model, "_ADD_COMPUTED_VALUE_", add), 0);
  }
  void give_formula(HostObject* model, const State& s, std::size_t k, int f) {
    std::string formula = with_names(kComputed[k].formulas[static_cast<std::size_t>(f)], s);
    if (const std::size_t at = formula.find("LIB.LAST"); at != std::string::npos)
      formula.replace(at, 3, write_library_);
    set_formula(name_in(s, kComputed[k].label), formula, false, "ACCOUNT", model);
  }
  // The figure of the formula reading the table written last (LIB.LAST, written down: ACCOUNT, TIME,
  // VALUE): the first VALUE of the month "..Jan" (formula 0) or twice that of "Revenue" (formula 1); no
  // such row or no figure, missing. nullopt where no table was written.
  std::optional<double> written_last(int formula) {
    const fs::path path = (written_dir_.empty() ? dir_ : written_dir_) / "last.csv";
    int64_t rows = 0;
    if (host_export_csv(write_library_ + ".LAST", path.string(), &rows) != 0) return std::nullopt;
    std::ifstream in(path);
    auto fields_of = [](const std::string& line) {
      std::vector<std::string> fields;
      std::istringstream parts(line);
      for (std::string field; std::getline(parts, field, ',');) fields.push_back(field);
      return fields;
    };
    std::string line;
    std::getline(in, line);
    last_text_ = line + "\n";
    const std::vector<std::string> header = fields_of(line);
    const auto column = [&](const std::string& name) {
      return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
    };
    const std::size_t key = column(formula == 0 ? "TIME" : "ACCOUNT"), value = column("VALUE");
    while (std::getline(in, line)) {
      last_text_ += line + "\n";
      const std::vector<std::string> fields = fields_of(line);
      if (key >= fields.size() || fields[key] != (formula == 0 ? "..Jan" : "Revenue")) continue;
      if (value >= fields.size() || fields[value].empty()) return std::nan("");
      return std::stod(fields[value]) * (formula == 0 ? 1 : 2);
    }
    return std::nan("");
  }
  std::string last_text_;  // the lines of LIB.LAST read last, for the failure messages
  // The hides a model keeps: each address of its HIDEROW (axis 0) or HIDECOL (axis 1) list.
  static std::vector<std::vector<std::pair<std::string, std::string>>> hides(HostObject* model, int axis) {
    std::vector<std::vector<std::pair<std::string, std::string>>> all;
    int32_t id = 0;
    const char* name = axis == 0 ? "HIDEROW" : "HIDECOL";
    if (host_list_get_named_sublist(model, name, 7, 1, 1, &id) != 0) return all;
    const HostListRecord* list = host_list_record(id);
    for (const HostListItem* item = list != nullptr ? list->first_item : nullptr; item != nullptr;
         item = item->next) {
      all.emplace_back();
      const HostListRecord* address = host_list_record(item->sublist);
      for (const HostListItem* a = address != nullptr ? address->first_item : nullptr; a != nullptr;
           a = a->next)
        all.back().emplace_back(a->name, host_trim(a->text(), a->text_length()));
    }
    return all;
  }
  // The margin's cell in March given a formula of its own, through the cell's user list.
  void give_cell_formula(HostObject* model, const State& s) {
    std::string message;
    const double reference = compile(with_names("[ACCOUNT='Revenue'] * 10", s), &message, model);
    ASSERT_GT(reference, 1) << message;
    HostListRecord* formula = nullptr;
    const int32_t formula_id = host_list_create(&formula, nullptr, 'L');
    host_list_insert_number(formula, reference, -1);
    HostListRecord* user = nullptr;
    const int32_t user_id = host_list_create(&user, nullptr, 'L');
    host_list_insert_sublist(user, formula_id, -1, "FORMULA", 7);
    host_list_insert_char(user, "N", 1, -1, "MULTIPLIER", 10);
    ASSERT_EQ(send(model, "_SET_CELL_LIST_",
                   {num(cell_address({name_in(s, "Gross margin"), month_name(s, "..Mar")})), num(user_id)}),
              0);
  }
  void add_memo(HostObject* model) {
    ASSERT_EQ(send(model, "_ADD_SUMMARY_LINE_", {txt("ACCOUNT"), txt("Memo"), txt("Memo"), txt("MEMO")}), 0);
    set_formula("Memo", "7", false, "ACCOUNT", model);
  }
  void add_both(HostObject* model, const State& s) {
    ASSERT_EQ(send(model, "_ADD_COMPUTED_VALUE_",
                   {txt("TIME"), txt("Jan and Feb"), txt("Jan and Feb"), txt("BOTH")}),
              0);
    set_formula("Jan and Feb",
                "[TIME='" + month_name(s, "..Jan") + "'] + [TIME='" + month_name(s, "..Feb") + "']", false,
                "TIME", model);
  }

  // Every cell read by ID: (value, text) per account, month and organisation.
  std::vector<std::pair<double, std::string>> cells(HostObject* model, const State& s) {
    std::swap(model, model_);
    std::vector<std::pair<double, std::string>> all;
    for (const std::string& account : ids(s))
      for (const std::string& time : time_ids(s))
        for (const char* org : {"NORTH", "SOUTH"}) all.push_back(cell(account, time, org));
    std::swap(model, model_);
    return all;
  }
  static std::vector<std::string> ids(const State& s) {
    std::vector<std::string> all = kStoredIds;
    for (std::size_t k = 0; k < kComputed.size(); ++k)
      if (s.formula[k]) all.push_back(kComputed[k].id);
    if (s.memo) all.push_back("MEMO");
    return all;
  }
  static std::vector<std::string> time_ids(const State& s) {
    std::vector<std::string> all = kMonths;
    all.push_back("Q1");
    if (s.both) all.push_back("BOTH");
    return all;
  }

  // The figure of a cell as worked out here from the stored cells, where the test can: nullopt where
  // it leaves the cell to the comparison with the fresh model. Missing is NaN.
  static std::optional<double> expected(const State& s, const std::string& account, const std::string& time,
                                        int org) {
    const double missing = std::nan("");
    const auto month = std::find(kMonths.begin(), kMonths.end(), time);
    if (account == "MEMO") return missing;
    if (s.no_run && std::find(kStoredIds.begin(), kStoredIds.end(), account) == kStoredIds.end())
      return std::nullopt;
    if (s.no_run && time == "BOTH") return std::nullopt;
    if (account == "PREV" && *s.formula[2] == 2) return missing;  // a row without a figure
    if (month == kMonths.end()) {
      if (time != "BOTH") return std::nullopt;
      if (std::find(kStoredIds.begin(), kStoredIds.end(), account) == kStoredIds.end()) return std::nullopt;
      return stored(account, "JAN", org) + stored(account, "FEB", org);
    }
    const auto m = static_cast<std::size_t>(month - kMonths.begin());
    // A cell of a month outside the selection: a stored one is missing, a computed one is left to the
    // comparison (its formula reads the FDB's months).
    if (!s.selection.empty() &&
        std::find(s.selection.begin(), s.selection.end(), kMonthLabels[m]) == s.selection.end())
      return std::find(kStoredIds.begin(), kStoredIds.end(), account) != kStoredIds.end()
                 ? std::optional(missing)
                 : std::nullopt;
    auto gm = [&](std::size_t at) -> std::optional<double> {
      if (!s.formula[0]) return std::nullopt;
      const double rev = stored("REV", kMonths[at], org), cogs = stored("COGS", kMonths[at], org);
      if (s.cell_formula && kMonths[at] == "MAR") return rev * 10;
      switch (*s.formula[0]) {
        case 0:
          return rev - cogs;
        case 1:
          return rev + cogs;
        default:
          return rev * 2;
      }
    };
    if (std::find(kStoredIds.begin(), kStoredIds.end(), account) != kStoredIds.end())
      return stored(account, kMonths[m], org);
    if (account == "GM") return gm(m);
    if (account == "GMYTD") {
      double sum = 0;
      for (std::size_t at = 0; at <= m; ++at) {
        sum += *s.formula[1] == 0 ? *gm(at) : stored("REV", kMonths[at], org);
      }
      return sum;
    }
    if (account == "PREV")
      return m == 0 ? missing : stored(*s.formula[2] == 0 ? "REV" : "COGS", kMonths[m - 1], org);
    return std::nullopt;
  }

  // Whether the table shows the account's row, as worked out here: nullopt where that rests on a cell
  // left to the comparison with the fresh model. Under NOMISSING a stored row shows when the FDB holds
  // a figure in a month shown (every stored account holds one in every month), a computed row or the
  // summary line comes with the stored rows, a computed row only when it has a figure in a column.
  static std::optional<bool> row_shown(const State& s, const std::string& label) {
    if (s.accounts_across || s.org == 2 || s.dim_order != State{}.dim_order) return std::nullopt;
    if (s.columns.empty()) return false;  // no month shown: no cell, so no row
    for (const auto& address : s.hides[0])
      if (address.size() == 1 && address[0].second == label) return false;
    if (!s.nomissing) return true;
    std::vector<std::string> times;
    for (const std::string& column : s.columns) {
      std::string time = column == "Jan and Feb" ? "BOTH" : column.substr(column.find_first_not_of(s.fill));
      std::transform(time.begin(), time.end(), time.begin(), [](unsigned char c) { return std::toupper(c); });
      times.push_back(time);
    }
    const bool stored_rows = std::any_of(times.begin(), times.end(), [](const std::string& t) {
      return std::find(kMonths.begin(), kMonths.end(), t) != kMonths.end();
    });
    const auto computed = std::find_if(kComputed.begin(), kComputed.end(), [&](const ComputedAccount& c) {
      return name_in(s, c.label) == label;
    });
    // Only computed months shown: the stored rows' figures come from the formulas of the months; left
    // to the comparison.
    if (!stored_rows) return std::nullopt;
    if (computed == kComputed.end()) return true;
    bool unknown = false;
    for (const std::string& time : times) {
      const std::optional<double> e = expected(s, computed->id, time, s.org);
      if (!e) {
        unknown = true;
      } else if (!is_missing(*e)) {
        return true;
      }
    }
    return unknown ? std::nullopt : std::optional<bool>(false);
  }
  // The row labels of a table's text: what stands before the bar on the lines below the rule.
  static std::vector<std::string> row_labels(const std::string& table) {
    std::vector<std::string> labels;
    std::istringstream lines(table);
    bool below_rule = false;
    for (std::string line; std::getline(lines, line);) {
      const std::size_t bar = line.find(below_rule ? '|' : '+');
      if (!below_rule) {
        below_rule = bar != std::string::npos && line.find_first_not_of("-+") == std::string::npos;
      } else if (bar != std::string::npos) {
        labels.emplace_back(host_trim(line.data(), static_cast<int32_t>(bar)));
      }
    }
    return labels;
  }
};

}  // namespace model_figures_test
