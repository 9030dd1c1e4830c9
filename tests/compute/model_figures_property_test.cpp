// The figures of a Consolidation Model are a function of the stored cells and the model's settings
// alone, whatever sequence of commands led there. Random sequences of 0 to 20 commands (computed
// members added, given new formulas and deleted, a cell's own formula; a summary line and a computed
// month; multipliers and formats at every level; the members shown, expanded, collapsed and moved, the
// organisation held or shown, the precedence, the order of the dimensions, NOMISSING; rows and columns
// hidden and shown again; members renamed, among them those the formulas read; the fill and split
// characters and a dimension label; the axes swapped; the model attributes; the compute class taken away
// for a while; the table attached again, with a selection, or reset; the table written where a formula
// reads it; with reads in between that fill the model's caches) end in a state that a fresh model is
// then given at once, and that a model given the saved definition replays. Every figure of the table's
// text, _GET_VALUES_ and _WRITE_ must agree between them, and the figures worked out here from the
// stored cells (margins, periods to date, the previous month, a summary line's blank, the data set
// written) must agree too, as must the rows the table shows (hidden ones, and under NOMISSING those
// with a figure).
//
// VOQ_MODEL_FIGURES_SEQUENCES sets the number of sequences (200 by default).
#include "model_figures_property.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <random>
#include <sstream>

namespace {

using namespace model_figures_test;

std::string describe(const std::vector<std::string>& steps) {
  std::string text;
  for (const std::string& step : steps) text += "  " + step + "\n";
  return text;
}

bool same(double a, double b) {
  return (is_missing(a) && is_missing(b)) || a == b;
}

TEST_F(ModelFiguresProperty, EveryFigureIsThatOfAFreshModelGivenTheFinalState) {
  const char* count_text = std::getenv("VOQ_MODEL_FIGURES_SEQUENCES");
  const int sequences = count_text != nullptr ? std::max(1, std::atoi(count_text)) : 200;
  const std::vector<std::string> kFormats = {"", "F8.1", "F12.3", "COMMA10."};
  const std::vector<double> kMultipliers = {0.001, 2, 10};
  int compared = 0, worked_out = 0, rows_decided = 0;
  for (int sequence = 0; sequence < sequences; ++sequence) {
    std::mt19937 random(72000u + static_cast<unsigned>(sequence));
    auto pick = [&](std::size_t bound) { return static_cast<std::size_t>(random() % bound); };
    HostObject* model = new_model();
    ASSERT_NE(model, nullptr);
    State s;
    std::vector<std::string> steps;
    // Some of the members in any order, one of the FDB's among them (deleting the others then leaves
    // the dimension something to show).
    auto subset = [&](std::vector<std::string> all, const std::vector<std::string>& stored) {
      std::shuffle(all.begin(), all.end(), random);
      all.resize(1 + pick(all.size()));
      if (std::none_of(all.begin(), all.end(), [&](const std::string& m) {
            return std::find(stored.begin(), stored.end(), m) != stored.end();
          }))
        all.push_back(stored[pick(stored.size())]);
      return all;
    };
    // A formula of the margin to date that reads the margin needs the margin there.
    auto formula_for = [&](std::size_t k) {
      const int f = static_cast<int>(pick(kComputed[k].formulas.size()));
      return k == 1 && f == 0 && !s.formula[0] ? 1 : f;
    };
    const int length = static_cast<int>(pick(21));
    for (int step = 0; step < length; ++step) {
      const std::size_t k = pick(kComputed.size());
      // Half the sequences end on a formula: nothing that redraws the layout follows it.
      switch (step == length - 1 && pick(2) == 0 ? 0 : pick(34)) {
        case 0: {  // a computed account added, or given another formula (after the table was drawn)
          const int f = formula_for(k);
          if (pick(2) == 0) {
            table_text(model);
            steps.push_back("table");
          }
          if (!s.formula[k]) add_computed(model, s, k);
          give_formula(model, s, k, f);
          s.formula[k] = f;
          steps.push_back("formula " + kComputed[k].id + " " + std::to_string(f));
          break;
        }
        case 1:  // a computed account deleted (not the margin while the margin to date reads it)
          if (!s.formula[k] || (k == 0 && s.formula[1] == 0)) break;
          ASSERT_EQ(
              send(model, "_DELETE_COMPUTED_VALUE_", {txt("ACCOUNT"), txt(name_in(s, kComputed[k].label))}),
              0);
          s.formula[k].reset();
          s.member_multipliers.erase(name_in(s, kComputed[k].label));
          s.member_formats.erase(name_in(s, kComputed[k].label));
          forget_cells(s, name_in(s, kComputed[k].label));
          if (k == 0) s.cell_formula = false;
          steps.push_back("delete " + kComputed[k].id);
          break;
        case 2:                                                 // the organisation held
          s.org = (s.org + 1 + static_cast<int>(pick(2))) % 3;  // NORTH, SOUTH or both shown
          steps.push_back("org");
          apply_settings(model, s);
          break;
        case 3:  // the summary line
          if (s.memo)
            ASSERT_EQ(send(model, "_DELETE_SUMMARY_LINE_", {txt("ACCOUNT"), txt("Memo")}), 0);
          else
            add_memo(model);
          s.memo = !s.memo;
          s.member_multipliers.erase("Memo");
          s.member_formats.erase("Memo");
          forget_cells(s, "Memo");
          steps.push_back(s.memo ? "memo" : "no memo");
          break;
        case 4:  // the computed month
          if (s.both)
            ASSERT_EQ(send(model, "_DELETE_COMPUTED_VALUE_", {txt("TIME"), txt("Jan and Feb")}), 0);
          else
            add_both(model, s);
          s.both = !s.both;
          steps.push_back(s.both ? "both" : "no both");
          break;
        case 5:
          s.multiplier =
              pick(3) == 0 ? std::nullopt : std::optional<double>(kMultipliers[pick(kMultipliers.size())]);
          steps.push_back("multiplier");
          apply_settings(model, s);
          break;
        case 6:
          s.format = kFormats[pick(kFormats.size())];
          steps.push_back("format " + s.format);
          apply_settings(model, s);
          break;
        case 7: {  // a member's multiplier or format
          const std::vector<std::string> all = accounts(s);
          const std::string& label = all[pick(all.size())];
          if (pick(2) == 0)
            s.member_multipliers[label] = kMultipliers[pick(kMultipliers.size())];
          else
            s.member_formats[label] = kFormats[1 + pick(kFormats.size() - 1)];
          steps.push_back("member setting " + label);
          apply_settings(model, s);
          break;
        }
        case 8:
          s.level_multiplier =
              pick(2) == 0 ? std::nullopt : std::optional<double>(kMultipliers[pick(kMultipliers.size())]);
          steps.push_back("level multiplier");
          apply_settings(model, s);
          break;
        case 9: {  // what is shown
          const std::vector<std::string> rows = subset(accounts(s), stored_labels(s));
          const std::vector<std::string> columns =
              subset(month_names(s, months(s)), month_names(s, stored_months(s)));
          ASSERT_EQ(send(model, "_SET_DISPLAYED_DIM_VALUES_", {txt("ACCOUNT"), num(names(rows))}), 0);
          ASSERT_EQ(send(model, "_SET_DISPLAYED_DIM_VALUES_", {txt("TIME"), num(names(columns))}), 0);
          std::string shown = "shown";
          for (const auto* members : {&rows, &columns})
            for (const std::string& m : *members) shown += " " + m;
          steps.push_back(shown);
          break;
        }
        case 10:  // the table written, which fills the caches; or written where a formula reads it
          if (pick(2) == 0) {
            written(model);
            steps.push_back("write");
          } else {
            send(model, "_WRITE_", {txt(write_library_ + ".LAST"), txt("Y"), txt(""), txt("N")});
            steps.push_back("write LAST");
          }
          break;
        case 11:
          std::shuffle(s.precedence.begin(), s.precedence.end(), random);
          steps.push_back("precedence " + s.precedence[0]);
          apply_settings(model, s);
          break;
        case 12:
          s.nomissing = !s.nomissing;
          steps.push_back(s.nomissing ? "nomissing" : "missing");
          apply_settings(model, s);
          break;
        case 13:  // a row or a column hidden (refused where it is the only one, or not shown)
        case 14: {
          const bool row = step % 2 == 0;
          const char* dimension = row ? row_dimension(s) : column_dimension(s);
          const std::vector<std::string> shown = displayed(model, dimension);
          if (shown.empty()) break;
          const std::string& label = shown[pick(shown.size())];
          const int rc =
              send(model, row ? "_HIDE_ROW_" : "_HIDE_COLUMN_", {num(list_of({{dimension, label}}))});
          steps.push_back(std::string(row ? "hide row " : "hide column ") + label +
                          (rc == 0 ? "" : " (refused)"));
          break;
        }
        case 15: {  // the hidden rows or columns shown again
          const bool rows = pick(2) == 0;
          ASSERT_EQ(send(model, rows ? "_UNHIDE_ROWS_" : "_UNHIDE_COLUMNS_", {}), 0);
          steps.push_back(rows ? "unhide rows" : "unhide columns");
          break;
        }
        case 16: {  // the revenue or the margin renamed: members the formulas read
          const bool margin = pick(2) == 0;
          std::string& name = margin ? s.margin : s.revenue;
          const std::string before = name;
          const std::string after = margin ? (before == "Gross margin" ? "Margin" : "Gross margin")
                                           : (before == "Revenue" ? "Sales" : "Revenue");
          if (margin && !s.formula[0]) break;
          ASSERT_EQ(send(model, "_SET_DIM_VALUE_", {txt("ACCOUNT"), txt(before), txt(after)}), 0);
          name = after;
          auto rename_key = [&](auto& settings) {
            if (auto it = settings.find(before); it != settings.end()) {
              settings[after] = it->second;
              settings.erase(it);
            }
          };
          rename_key(s.member_multipliers);
          rename_key(s.member_formats);
          auto rename_cells = [&](auto& settings) {
            std::remove_reference_t<decltype(settings)> renamed;
            for (const auto& [cell, v] : settings)
              renamed[{cell.first == before ? after : cell.first, cell.second}] = v;
            settings = std::move(renamed);
          };
          rename_cells(s.cell_multipliers);
          rename_cells(s.cell_formats);
          steps.push_back("rename " + before + " " + after);
          break;
        }
        case 17:  // the axes swapped
          s.accounts_across = !s.accounts_across;
          ASSERT_EQ(send(model, "_SET_COLUMN_DIM_", {txt(column_dimension(s))}), 0);
          steps.push_back(s.accounts_across ? "accounts across" : "accounts down");
          break;
        case 18: {  // the table attached again: the model starts over on what the FDB holds
          if (pick(3) != 0) break;
          const State before = s;
          s = State{};
          s.format = before.format;
          s.no_run = before.no_run;
          s.hide_multiplier = before.hide_multiplier;
          if (pick(2) == 0) s.selection = subset(kMonthLabels, kMonthLabels);
          ASSERT_EQ(attach(model, s), 0);
          std::string months;
          for (const std::string& m : s.selection) months += " " + m;
          steps.push_back("attached again" + months);
          break;
        }
        case 19: {  // a cell's multiplier or format
          const std::vector<std::string> all = accounts(s);
          const std::pair<std::string, std::string> cell{all[pick(all.size())],
                                                         stored_months(s)[pick(stored_months(s).size())]};
          if (pick(2) == 0)
            s.cell_multipliers[cell] = kMultipliers[pick(kMultipliers.size())];
          else
            s.cell_formats[cell] = kFormats[1 + pick(kFormats.size() - 1)];
          steps.push_back("cell setting " + cell.first + " " + cell.second);
          apply_settings(model, s);
          break;
        }
        case 20:  // the model's attributes: computed members computed or not, the multiplier shown or not
          (pick(2) == 0 ? s.no_run : s.hide_multiplier) ^= true;
          steps.push_back(std::string(s.no_run ? "NORUNVQM" : "RUNVQM") +
                          (s.hide_multiplier ? " HIDEMULT" : ""));
          apply_settings(model, s);
          break;
        case 21:  // the months' level format, their fill, or where their expansion goes
          if (pick(3) == 0)
            s.level_format = kFormats[pick(kFormats.size())];
          else if (pick(2) == 0)
            s.no_fill = !s.no_fill;
          else
            s.above = !s.above;
          steps.push_back("level format " + s.level_format + (s.no_fill ? " NOFILL" : "") +
                          (s.above ? " EXPABOVE" : ""));
          apply_settings(model, s);
          break;
        case 22: {  // the accounts shown by their IDs for a while: a table, a write and reads, then the
                    // labels
          ASSERT_EQ(send(model, "_SET_DIM_DISPLAY_STATUS_", {txt("ACCOUNT"), txt("ID")}), 0);
          table_text(model);
          written(model);
          std::swap(model, model_);
          for (const std::string& account : ids(s)) value(account, "FEB");
          value("REV", "Q1");
          std::swap(model, model_);
          ASSERT_EQ(send(model, "_SET_DIM_DISPLAY_STATUS_", {txt("ACCOUNT"), txt("LONG")}), 0);
          steps.push_back("by IDs for a while");
          break;
        }
        case 23: {  // the table reset to the attach's: renames and selection stay
          if (pick(2) != 0) break;
          ASSERT_EQ(send(model, "_RESET_TABLE_", {}), 0);
          State reset;
          reset.revenue = s.revenue;
          reset.margin = s.margin;
          reset.selection = s.selection;
          reset.no_run = s.no_run;  // the fill character goes back to '.'
          reset.hide_multiplier = s.hide_multiplier;
          s = reset;
          steps.push_back("reset");
          break;
        }
        case 24: {  // a level of the months expanded or collapsed, or an account moved among those shown
          if (pick(2) == 0) {
            const bool expand = pick(2) == 0;
            const int level = 1 + static_cast<int>(pick(3));
            // The whole dimension, or below one of the months shown.
            const std::vector<std::string> shown = displayed(model, "TIME");
            Args args{txt("TIME"), num(level)};
            if (!shown.empty() && pick(2) == 0) args.push_back(txt(shown[pick(shown.size())]));
            send(model, expand ? "_EXPAND_LEVEL_" : "_COLLAPSE_LEVEL_", args);
            steps.push_back(std::string(expand ? "expand " : "collapse ") + std::to_string(level) +
                            (args.size() > 2 ? " below " + args[2].text : ""));
          } else {
            const std::vector<std::string> shown = displayed(model, "ACCOUNT");
            const std::string& moved = shown[pick(shown.size())];
            const std::string& to = shown[pick(shown.size())];
            send(model, "_MOVE_DIM_VALUE_",
                 {txt("ACCOUNT"), txt(moved), txt(moved), txt(to), txt(pick(2) == 0 ? "A" : "B")});
            steps.push_back("move " + moved + " to " + to);
          }
          break;
        }
        case 25: {  // no compute class for a while: a table and reads, then the class again
          ASSERT_EQ(send(model, "_SET_COMPUTE_CLASS_", {txt("")}), 0);
          table_text(model);
          std::swap(model, model_);
          for (const std::string& account : ids(s)) value(account, "MAR");
          std::swap(model, model_);
          ASSERT_EQ(send(model, "_SET_COMPUTE_CLASS_", {txt(kComputeClass)}), 0);
          steps.push_back("no compute class for a while");
          break;
        }
        case 26:  // the label of ACCOUNT, or its split character
          if (pick(2) == 0)
            s.account_label = s.account_label.empty() ? "Account" : "";
          else
            s.split = s.split == " " ? "/" : " ";
          steps.push_back("label " + s.account_label + " split '" + s.split + "'");
          apply_settings(model, s);
          break;
        case 27: {  // the fill character of the months' labels
          const char fill = s.fill == '.' ? '-' : '.';
          ASSERT_EQ(send(model, "_SET_FILL_CHARACTER_", {txt("TIME"), txt(std::string(1, fill))}), 0);
          s.fill = fill;
          steps.push_back(std::string("fill ") + fill);
          break;
        }
        case 28:  // the order of the dimensions
          std::shuffle(s.dim_order.begin(), s.dim_order.end(), random);
          ASSERT_EQ(send(model, "_SET_DIM_ORDER_", {num(names(s.dim_order))}), 0);
          steps.push_back("order " + s.dim_order[0] + " " + s.dim_order[1]);
          break;
        case 29: {  // the margin's cell in March given a formula of its own
          const auto& months = stored_months(s);
          if (!s.formula[0] || s.cell_formula ||
              std::find(months.begin(), months.end(), "..Mar") == months.end())
            break;
          give_cell_formula(model, s);
          s.cell_formula = true;
          steps.push_back("cell formula");
          break;
        }
        case 30: {  // the organisation held paged to the next or the previous one
          if (s.org == 2) break;
          const int step_by = pick(2) == 0 ? 1 : -1;
          ASSERT_EQ(send(model, "_STEP_DIM_VALUE_", {txt("ORG"), num(step_by)}), 0);
          s.org = displayed(model, "ORG") == std::vector<std::string>{"SOUTH"} ? 1 : 0;
          steps.push_back("page " + std::to_string(step_by));
          break;
        }
        default: {  // reads, which fill the caches
          std::swap(model, model_);
          for (int r = 0; r < 4; ++r) {
            const std::vector<std::string> all = ids(s), times = time_ids(s);
            value(all[pick(all.size())], times[pick(times.size())], pick(2) == 0 ? "NORTH" : "SOUTH");
          }
          std::swap(model, model_);
          table_text(model);
          steps.push_back("reads");
          break;
        }
      }
    }
    s.rows = displayed(model, "ACCOUNT");
    s.columns = displayed(model, "TIME");
    for (int axis = 0; axis < 2; ++axis) s.hides[axis] = hides(model, axis);
    HostObject* fresh = fresh_model(s);
    ASSERT_NE(fresh, nullptr);
    SCOPED_TRACE("sequence " + std::to_string(sequence) + ":\n" + describe(steps));

    const auto after = cells(model, s);
    const auto once = cells(fresh, s);
    ASSERT_EQ(after.size(), once.size());
    std::size_t i = 0;
    for (const std::string& account : ids(s))
      for (const std::string& time : time_ids(s))
        for (int org = 0; org < 2; ++org, ++i) {
          const std::string where = account + "/" + time + "/" + (org == 0 ? "NORTH" : "SOUTH");
          EXPECT_TRUE(same(after[i].first, once[i].first) && after[i].second == once[i].second)
              << where << ": " << after[i].first << " '" << after[i].second << "' after the sequence, "
              << once[i].first << " '" << once[i].second << "' given at once";
          ++compared;
          if (const std::optional<double> e = expected(s, account, time, org)) {
            EXPECT_TRUE(same(after[i].first, *e)) << where << ": " << after[i].first << ", worked out " << *e;
            ++worked_out;
          }
        }
    // The formula that reads the table written last: its figure from the data set as read here.
    if (s.formula[3] && !s.no_run) {
      if (const std::optional<double> e = written_last(*s.formula[3]))
        for (std::size_t c = 0; c < after.size(); ++c)
          // (Where it crosses the computed month, the precedence decides whose formula holds.)
          if (ids(s)[c / (time_ids(s).size() * 2)] == "WR" &&
              time_ids(s)[c / 2 % time_ids(s).size()] != "BOTH") {
            EXPECT_TRUE(same(after[c].first, *e)) << "WR: " << after[c].first << ", read here " << *e << "\n"
                                                  << last_text_;
            ++worked_out;
          }
    }
    // The rows shown, as worked out here where the test can.
    const std::string table = table_text(model);
    const std::vector<std::string> labels = row_labels(table);
    for (const std::string& label : s.rows)
      if (const std::optional<bool> expected_shown = row_shown(s, label)) {
        const bool shown = std::find(labels.begin(), labels.end(), label) != labels.end();
        EXPECT_EQ(shown, *expected_shown) << label << "\n" << table;
        ++rows_decided;
      }
    EXPECT_EQ(table, table_text(fresh));
    EXPECT_EQ(written(model), written(fresh));
    EXPECT_EQ(written(model, true), written(fresh, true));
    // A model given the saved definition: the model's items replayed (not where a collapse left the
    // months without a member shown, which the definition does not replay).
    HostObject* restored = s.columns.empty() ? nullptr : make(kModelClass);
    if (restored != nullptr) {
      ASSERT_NE(restored, nullptr);
      EXPECT_EQ(
          send(restored, "_RESTORE_ATTRIBUTES_", {num(host_list_copy(model, kListWithSublists, 0, nullptr))}),
          0);
      EXPECT_EQ(table, table_text(restored));
      EXPECT_EQ(written(model), written(restored));
      const auto replayed = cells(restored, s);
      for (std::size_t c = 0; c < after.size(); ++c)
        EXPECT_TRUE(same(after[c].first, replayed[c].first) && after[c].second == replayed[c].second)
            << "cell " << c << ": " << after[c].first << " after the sequence, " << replayed[c].first
            << " given the saved definition";
      end(restored);
    }
    end(fresh);
    end(model);
    if (HasFailure()) break;
  }
  std::printf("%d sequences: %d cells compared, %d worked out, %d rows shown or not as worked out\n",
              sequences, compared, worked_out, rows_decided);
}

}  // namespace
