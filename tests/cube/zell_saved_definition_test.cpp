// A model's saved definition (its object list) replayed with _RESTORE_ATTRIBUTES_ onto a new object
// over the same data shows what the model shows: the drawn table, every drawn cell, _GET_VALUES_,
// the written data set and the getters' answers, and the replay logs no error. A table of states
// that once replayed into another report, and random sequences of commands of every kind.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>

#include "voqhost/program_runtime.h"
#include "zell_saved_list_fixture.h"

using namespace voq;
using namespace voq::cube;
using namespace cube_test;
using namespace cube_test::drill;

namespace {

class ZellSavedDefinitionTest : public ZellSavedListTest {
 protected:
  // The getters' answers of the current table and the model, as one text.
  std::string getters(HostObject* o) {
    std::string out;
    auto text = [&](const std::string& method, std::vector<std::string> texts) {
      std::vector<HostCallArgument> args;
      for (const std::string& t : texts) args.push_back(str(t));
      args.push_back(str(""));
      const int rc = host_call_method(o, method, args);
      out += method + "(" + (texts.empty() ? "" : texts[0]) +
             ")=" + (rc != 0 ? std::string("<rc>") : host_trim(args.back().text)) + "\n";
    };
    auto list = [&](const std::string& method, std::vector<std::string> texts) {
      std::vector<HostCallArgument> args;
      for (const std::string& t : texts) args.push_back(str(t));
      ObjectTestList answer;
      args.push_back(num(answer.id));
      const int rc = host_call_method(o, method, args);
      out += method + "(" + (texts.empty() ? "" : texts[0]) +
             ")=" + (rc != 0 ? std::string("<rc>") : host_list_dump(answer.record)) + "\n";
    };
    for (const char* m : {"_GET_TABLE_", "_GET_FORMAT_", "_GET_COLUMN_CLASS_", "_GET_DETAIL_DATASET_",
                          "_GET_ROW_JUSTIFICATION_", "_GET_COLUMN_JUSTIFICATION_"})
      text(m, {});
    std::vector<HostCallArgument> multiplier = {num(0)};
    host_call_method(o, "_GET_MULTIPLIER_", multiplier);
    out += "multiplier=" + std::to_string(multiplier[0].number) + "\n";
    list("_GET_CLASS_ORDER_", {});
    list("_GET_DISPLAYED_CLASS_VARS_", {});
    list("_GET_TABLE_DEFINITION_", {});
    for (const char* c : {"A", "B", "C", "_STATS_", "_ANLSYS_"}) {
      text("_GET_CLASS_DISPLAY_STATUS_", {c});
      text("_GET_CLASS_LABEL_", {c});
      text("_GET_TOTAL_LABEL_", {c});
      list("_GET_SUBSET_LIST_", {c});
      list("_GET_PERM_SUBSET_LIST_", {c});
      list("_GET_DISPLAYED_CLASS_VALUES_", {c});
      list("_GET_COMPUTED_VALUES_", {c});
    }
    for (const char* s : {"N", "SUM"}) {
      text("_GET_TOTAL_DISPLAY_", {"X", s});
      list("_GET_RANGE_", {"X", s});
    }
    list("_GET_HIDDEN_", {"ROW"});
    list("_GET_HIDDEN_", {"COL"});
    return out;
  }

  // _HIDE_ROW_ of the row these classes and values name.
  int hide_row(const std::vector<std::pair<std::string, std::string>>& row) {
    ObjectTestList hide;
    for (const auto& [c, v] : row) hide.text(v, c);
    return call("_HIDE_ROW_", {num(hide.id)});
  }

  // What an object shows and answers: the getters first, as a user asks them right after the last
  // command (before anything is drawn), then what is drawn.
  std::string shown(HostObject* o) {
    const std::string answers = getters(o);
    return figures(o) + "\n" + answers;
  }

  // The drawn table's text.
  std::string drawn() {
    TableGrid grid;
    std::string error;
    if (host_table_view(object_, &grid, &error) != 0) return "<no table: " + error + ">";
    return host_table_text(grid);
  }

  int texts(const std::string& method, const std::vector<std::string>& arguments) {
    return send_texts(object_, method, arguments);
  }
  // _SUMMARY_ZELL_ of SUMIN (DATA as it held at the model's last summary) into the member of `o`,
  // with the classes, crossing and statistics of CLIB.CUBE.
  int summarise(HostObject* o, const std::string& member) {
    ObjectTestList classes, hierarchies, variables;  // deleted with their sublists
    for (const char* c : {"A", "B", "C"}) classes.text("ASCENDING", c);
    const auto sub = [](ObjectTestList* into, const char* name, std::vector<std::string> texts) {
      HostListRecord* list = nullptr;
      const int32_t id = host_list_create(&list, nullptr, 'L');
      for (const std::string& t : texts)
        host_list_insert_char(list, t.data(), static_cast<int32_t>(t.size()), -1);
      host_list_insert_sublist(into->record, id, -1, name, static_cast<int32_t>(std::strlen(name)));
    };
    sub(&hierarchies, "AB", {"A", "B"});
    sub(&variables, "X", {"N", "SUM", "MIN", "MAX"});
    sub(&variables, "Y", {"N", "SUM"});
    return send(
        o, "_SUMMARY_ZELL_",
        {str(lib("SUMIN")), str(lib(member)), num(classes.id), num(hierarchies.id), num(variables.id)});
  }

  // The first line where two texts differ, with its number, both ways; empty when they are equal.
  static std::string difference(const std::string& model, const std::string& replay) {
    if (model == replay) return "";
    std::size_t line = 1, from = 0;
    for (;;) {
      const std::size_t a = model.find('\n', from), b = replay.find('\n', from);
      const std::string la = model.substr(from, a == std::string::npos ? std::string::npos : a - from);
      const std::string lb = replay.substr(from, b == std::string::npos ? std::string::npos : b - from);
      if (la != lb || a == std::string::npos || b == std::string::npos)
        return "line " + std::to_string(line) + "\n model: " + la.substr(0, 600) +
               "\nreplay: " + lb.substr(0, 600);
      from = a + 1;
      ++line;
    }
  }

  bool data_replaced_ = false;
  bool summarised_ = false;   // the model shows its own _SUMMARY_ZELL_ database
  bool on_data_now_ = false;  // ... summarised from DATA as it holds now
};

// One state a user reaches: the commands that reach it, what the model must show, and what a new
// object needs before the replay (the same data summarised).
struct Case {
  const char* name;
  std::function<void()> build;
  std::vector<std::string> must_show;        // texts of the model's figures, in order
  std::vector<std::string> must_not_show{};  // texts the model's figures lack
};

}  // namespace

// Each state replayed shows what the model shows and logs no error; each row also checks a figure
// summed here from the raw rows, so that the two agreeing on a wrong figure does not pass.
TEST_F(ZellSavedDefinitionTest, EachStateReplaysAsItIsShown) {
  const std::vector<Case> cases = {
      {"the page of a held class",
       [this]() {
         ASSERT_EQ(make_table({"A", "C"}), 0);
         ASSERT_EQ(show(object_, "C", {"0"}), 0);
         ASSERT_EQ(call("_PAGEBY_", {str("C"), num(1)}), 0);
       },
       {}},
      {"a multiplier set before another database is made",
       [this]() {
         ASSERT_EQ(call("_SET_MULTIPLIER_", {num(-1)}), 0);
         ASSERT_EQ(call("_SET_ZELL_TABLE_", {str(lib("CUBE"))}), 0);
         ASSERT_EQ(make_table({"A"}), 0);
       },
       {}},
      {"a computed value of a class with a WHERE list",
       [this]() {
         ASSERT_EQ(call("_SET_SOURCE_", {str(kSeven)}), 0);
         ASSERT_EQ(make_table({"A", "B"}, {{"A", {"a", "bb"}}}), 0);
         ASSERT_EQ(call("_ADD_COMPUTED_VALUE_", {str("A"), str("CV")}), 0);
       },
       {"/CV:"}},
      {"computed values of two column classes crossing",
       [this]() {
         ASSERT_EQ(call("_SET_SOURCE_", {str(kSeven)}), 0);
         ASSERT_EQ(make_table({"A", "B", "C"}), 0);
         ASSERT_EQ(call("_SET_COLUMN_CLASS_", {str("B")}), 0);
         ASSERT_EQ(call("_ADD_COMPUTED_VALUE_", {str("B"), str("CVB")}), 0);
         ASSERT_EQ(call("_ADD_COMPUTED_VALUE_", {str("C"), str("CVC")}), 0);
       },
       {"CVB", "CVC", "7.00"}},
      {"an explode whose row is not shown",
       [this]() {
         ASSERT_EQ(make_table({"A", "B"}), 0);
         explode_named({{"A", "bb"}});
         ASSERT_EQ(show(object_, "A", {"a", "ccc", "Total"}), 0);
       },
       {}},
      {"a hidden row and an explode kept with an earlier layout",
       [this]() {
         ASSERT_EQ(make_table({"A", "C"}), 0);
         ASSERT_EQ(call("_SET_COLUMN_CLASS_", {str("_ANLSYS_")}), 0);
         ASSERT_EQ(hide_row({{"A", "bb"}, {"C", "1"}}), 0) << messages_->dump();
         explode_named({{"A", "a"}, {"C", "0"}});
         ASSERT_EQ(call("_SET_COLUMN_CLASS_", {str("C")}), 0);
       },
       {}},
      {"a subset naming a value renamed since",
       [this]() {
         ASSERT_EQ(make_table({"A", "B"}), 0);
         ASSERT_EQ(subset(object_, "B", {"q", "p"}), 0);
         ASSERT_EQ(call("_SET_CLASS_VALUE_", {str("B"), str("q"), str("b1")}), 0);
       },
       {"_GET_SUBSET_LIST_(B)={VALUE1=\"b1\", VALUE2=\"p\"}"}},
      {"a class taken off the axes and shown again",
       [this]() {
         ASSERT_EQ(make_table({"A", "B"}), 0);
         ASSERT_EQ(call("_SET_COLUMN_CLASS_", {str("_ANLSYS_")}), 0);
         ASSERT_EQ(subset(object_, "B", {"q"}), 0);
         ASSERT_EQ(subset(object_, "B", {"q", "p", "Total"}), 0);
       },
       {}},
      {"an explode's own value renamed, then a page of the parent without it",
       [this]() {
         ASSERT_EQ(make_table({"A", "C"}), 0);
         ASSERT_EQ(show(object_, "C", {"0"}), 0);
         const std::string e = explode_named({{"A", "bb"}});
         ASSERT_EQ(texts("_SET_CLASS_VALUE_", {"STORE", "S2", "Two", e}), 0);
         ASSERT_EQ(texts("_SET_DISPLAYED_CLASS_VALUES_", {"STORE", "S3|Two|Total", e}), 0);
         ASSERT_EQ(call("_PAGEBY_", {str("C"), num(1)}), 0);
       },
       {}},
      {"an explode's own value renamed and shown, then a page of the parent without it",
       [this]() {
         ASSERT_EQ(make_table({"A", "B", "C"}), 0);
         ASSERT_EQ(call("_SET_COLUMN_CLASS_", {str("_ANLSYS_")}), 0);
         ASSERT_EQ(show(object_, "C", {"1"}), 0);
         const std::string e = explode_named({{"A", "a"}, {"B", "p"}});  // S1 and S2 on this page
         ASSERT_EQ(texts("_SET_CLASS_VALUE_", {"STORE", "S2", "Two", e}), 0);
         ASSERT_EQ(texts("_SET_DISPLAYED_CLASS_VALUES_", {"STORE", "Two|Total", e}), 0);
         ASSERT_EQ(call("_PAGEBY_", {str("C"), num(-1)}), 0);  // S1 alone
       },
       {"/a/[p/Total: "}},
      {"the same, and the page with the value again",
       [this]() {
         ASSERT_EQ(make_table({"A", "B", "C"}), 0);
         ASSERT_EQ(call("_SET_COLUMN_CLASS_", {str("_ANLSYS_")}), 0);
         ASSERT_EQ(show(object_, "C", {"1"}), 0);
         const std::string e = explode_named({{"A", "a"}, {"B", "p"}});
         ASSERT_EQ(texts("_SET_CLASS_VALUE_", {"STORE", "S2", "Two", e}), 0);
         ASSERT_EQ(texts("_SET_DISPLAYED_CLASS_VALUES_", {"STORE", "Two|Total", e}), 0);
         ASSERT_EQ(call("_PAGEBY_", {str("C"), num(-1)}), 0);
         ASSERT_EQ(ensure_table_axes(model(), model()->current_table, 0, nullptr), 0);
         ASSERT_EQ(call("_PAGEBY_", {str("C"), num(1)}), 0);
       },
       {"/a/[p/Two: ", "/a/[p/Total: "}},
      {"values shown on an explode, then the parent renames one of them",
       [this]() {
         ASSERT_EQ(make_table({"A", "B"}), 0);
         ASSERT_EQ(call("_SET_COLUMN_CLASS_", {str("B")}), 0);
         const std::string e = explode_named({{"A", "bb"}});
         ASSERT_EQ(texts("_SET_DISPLAYED_CLASS_VALUES_", {"B", "q|r", e}), 0);
         ASSERT_EQ(call("_SET_CLASS_VALUE_", {str("B"), str("q"), str("Qu")}), 0);
         ASSERT_EQ(call("_SET_MULTIPLIER_", {num(1)}), 0);  // made again
       },
       {}},
      {"total display and a range's format on an explode made after them, and made again",
       [this]() {
         ASSERT_EQ(make_table({"A"}), 0);
         ASSERT_EQ(subset(object_, "_STATS_", {"SUM", "N"}), 0);
         ASSERT_EQ(call("_SET_TOTAL_DISPLAY_", {str("X"), str("SUM"), str("OFF")}), 0);
         // Only the explode's rows (a store's share of bb, 308 and 272) lie in the range: the model's
         // rows and the explode's total hold 556 and more.
         ObjectTestList range;
         range.text("F12.4", "FORMAT");
         host_list_insert_number(range.record, -1000, -1, "MIN", 3);
         host_list_insert_number(range.record, 400, -1, "MAX", 3);
         ASSERT_EQ(call("_SET_RANGE_", {str("X"), str("SUM"), num(range.id)}), 0);
         explode_named({{"A", "bb"}});
         ASSERT_EQ(call("_SET_MULTIPLIER_", {num(1)}), 0);  // made again
       },
       {"/[bb/S2: ", ".0000"}},
      {"an explode after its detail data set was replaced",
       [this]() {
         ASSERT_EQ(make_table({"A"}), 0);
         explode_named({{"A", "bb"}});
         figures(object_);  // the explode's rows read and shown
         messages_->clear();
         std::vector<Row> replaced = rows_;
         for (Row& r : replaced) r[3].number *= 100;
         write_data_set("DATA", columns_, replaced);
         data_replaced_ = true;
       },
       {}},
      {"a program entry stored again",
       [this]() {
         std::string error;
         ASSERT_TRUE(host_program_store(lib("PROG"), "INIT: VALUE = 7; RETURN;", &error)) << error;
         ASSERT_EQ(call("_SET_SOURCE_", {str(lib("PROG"))}), 0) << messages_->dump();
         ASSERT_EQ(make_table({"A", "B"}), 0);
         ASSERT_EQ(call("_SET_COLUMN_CLASS_", {str("B")}), 0);
         ASSERT_EQ(call("_ADD_COMPUTED_VALUE_", {str("B"), str("CVB")}), 0);
         explode_named({{"A", "bb"}});
         ASSERT_NE(drawn().find(" 7.00"), std::string::npos) << drawn();
         ASSERT_TRUE(host_program_store(lib("PROG"), "INIT: VALUE = 99; RETURN;", &error)) << error;
       },
       {"/bb: ", "99.00", "/[bb/S2: ", "99.00", "/ccc: "}},
      {"a page turned out of a class's one-value subset",
       [this]() {
         ASSERT_EQ(make_table({"A", "B"}), 0);
         ASSERT_EQ(subset(object_, "B", {"r"}), 0);
         ASSERT_EQ(call("_PAGEBY_", {str("B"), num(-1)}), 0);
       },
       {"CLIB.CUBE: B q", "_GET_SUBSET_LIST_(B)={VALUE1=\"q\"}"}},
      {"a hidden row a later subset leaves out",
       [this]() {
         ASSERT_EQ(make_table({"A", "B"}), 0);
         ASSERT_EQ(call("_SET_COLUMN_CLASS_", {str("_ANLSYS_")}), 0);
         ASSERT_EQ(hide_row({{"A", "a"}, {"B", "p"}}), 0) << messages_->dump();
         ASSERT_EQ(subset(object_, "B", {"q", "r"}), 0);
       },
       {"/a/q:"},
       {"/a/p:"}},
      {"a hidden row whose classes stand in another order since",
       [this]() {
         ASSERT_EQ(make_table({"A", "C"}), 0);
         ASSERT_EQ(call("_SET_COLUMN_CLASS_", {str("_ANLSYS_")}), 0);
         ASSERT_EQ(hide_row({{"A", "a"}, {"C", "0"}}), 0) << messages_->dump();
         ObjectTestList order;
         order.text("C").text("A").text("_ANLSYS_").text("_STATS_");
         ASSERT_EQ(call("_SET_CLASS_ORDER_", {num(order.id)}), 0) << messages_->dump();
       },
       {"/0/bb:"},
       {"/0/a:"}},
      {"a hidden row of a computed value deleted since",
       [this]() {
         ASSERT_EQ(make_table({"A", "B"}), 0);
         ASSERT_EQ(call("_SET_COLUMN_CLASS_", {str("_ANLSYS_")}), 0);
         ASSERT_EQ(call("_ADD_COMPUTED_VALUE_", {str("B"), str("Seven")}), 0);
         ASSERT_EQ(hide_row({{"A", "a"}, {"B", "Seven"}}), 0) << messages_->dump();
         ASSERT_EQ(call("_DELETE_COMPUTED_VALUE_", {str("B"), str("Seven")}), 0);
       },
       {"/a/p:"}},
      {"an explode of a row whose other class is held off the rows since",
       [this]() {
         ASSERT_EQ(make_table({"A", "C"}), 0);
         ASSERT_EQ(call("_SET_COLUMN_CLASS_", {str("_ANLSYS_")}), 0);
         explode_named({{"A", "bb"}, {"C", "1"}});
         ASSERT_EQ(show(object_, "C", {"1"}), 0);
       },
       {}},
      {"a hidden row whose layout gained a row class, beside an expansion",
       [this]() {
         ASSERT_EQ(make_table({"A", "B"}), 0);
         ASSERT_EQ(subset(object_, "B", {"q"}), 0);
         ASSERT_EQ(call("_SET_COLUMN_CLASS_", {str("_ANLSYS_")}), 0);
         ASSERT_EQ(hide_row({{"A", "a"}}), 0) << messages_->dump();
         ASSERT_EQ(subset(object_, "B", {"q", "r"}), 0);
         ASSERT_EQ(expand({{"A", "ccc"}, {"B", "q"}}, "C"), 0) << messages_->dump();
       },
       {"/a/q:"}},
      {"an expansion whose row class the layout has taken off the rows",
       [this]() {
         ASSERT_EQ(make_table({"A", "B"}), 0);
         ASSERT_EQ(expand({{"A", "bb"}}, "C"), 0) << messages_->dump();
         ASSERT_EQ(call("_SET_COLUMN_CLASS_", {str("A")}), 0) << messages_->dump();
       },
       {}},
      // An expansion's row is a leaf of the rows: a later layout that places another row class inside
      // it (statistics, a class shown again, another order) leaves no row for it, and the getters
      // answer as the table shows, before it is drawn again.
      {"expansions whose rows the column class gives an inner row class",
       [this]() {
         ASSERT_EQ(make_table({"A"}), 0);
         ASSERT_EQ(expand({{"A", "ccc"}}, "C"), 0) << messages_->dump();
         ASSERT_EQ(expand({{"A", "Total"}}, "B"), 0) << messages_->dump();
         ASSERT_EQ(call("_SET_COLUMN_CLASS_", {str("_STATS_")}), 0) << messages_->dump();
       },
       {"_GET_DISPLAYED_CLASS_VALUES_(B)=<rc>", "_GET_DISPLAYED_CLASS_VALUES_(C)=<rc>"}},
      {"an expansion whose row a held class shown always divides",
       [this]() {
         ASSERT_EQ(make_table({"A", "C"}), 0);
         ASSERT_EQ(show(object_, "C", {"1"}), 0);
         ASSERT_EQ(expand({{"A", "ccc"}}, "B"), 0) << messages_->dump();
         ASSERT_EQ(call("_SET_CLASS_DISPLAY_STATUS_", {str("C"), str("ALWAYS")}), 0);
       },
       {"_GET_DISPLAYED_CLASS_VALUES_(B)=<rc>"}},
      {"an expansion whose row another class order divides",
       [this]() {
         ASSERT_EQ(make_table({"A", "C"}), 0);
         ASSERT_EQ(call("_SET_COLUMN_CLASS_", {str("C")}), 0);
         ASSERT_EQ(expand({{"A", "a"}}, "B"), 0) << messages_->dump();
         ObjectTestList order;
         order.text("_ANLSYS_").text("A").text("C").text("_STATS_");
         ASSERT_EQ(call("_SET_CLASS_ORDER_", {num(order.id)}), 0) << messages_->dump();
       },
       {"_GET_DISPLAYED_CLASS_VALUES_(B)=<rc>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    end_objects();
    ASSERT_NO_FATAL_FAILURE(start_model());
    messages_->clear();
    c.build();
    if (HasFatalFailure()) return;
    EXPECT_EQ(errors(), "");
    messages_->clear();
    const std::string before = shown(object_);
    const std::string model_errors = errors();
    std::size_t at = 0;
    for (const std::string& text : c.must_show) {
      at = before.find(text, at);
      EXPECT_NE(at, std::string::npos) << text << " in\n" << before;
      if (at == std::string::npos) break;
    }
    for (const std::string& text : c.must_not_show) EXPECT_EQ(before.find(text), std::string::npos) << text;
    std::string log;
    HostObject* fresh = replay(&log);
    EXPECT_EQ(log, "");
    if (const char* show_one = std::getenv("VOQ_REPLAY_SHOW");
        show_one != nullptr && c.name == std::string(show_one))
      std::printf("--- saved\n%s\n", host_list_dump(host_list_record(saved_.back())).c_str());
    messages_->clear();
    EXPECT_EQ(difference(before, shown(fresh)), "");
    EXPECT_EQ(difference(model_errors, errors()), "") << "errors of what is shown";
    // Both against the raw rows (where the model shows X / SUM), the replay's first.
    if (!data_replaced_) {
      HostObject* model_object = object_;
      object_ = fresh;
      check_own_sums("the replay's own sums");
      object_ = model_object;
      check_own_sums("the model's own sums");
    }
    if (data_replaced_) {  // the data underneath replaced: put back for the next case
      write_data_set("DATA", columns_, rows_);
      data_replaced_ = false;
    }
  }
}

// The rule itself: random sequences of 0 to 25 commands of every kind that changes data, settings,
// layout, page, WHERE list, subset, drill, explode, hiding, formats, ranges, totals, multiplier,
// computed values, renames, a database made again, another _SUMMARY_ZELL_, `w.d` formats, the data
// underneath, the program entry stored again, settings given to an explode by its name and the
// parent's rename of a value an explode shows; afterwards the model's saved definition replayed onto a
// new object shows what the model shows and logs no error, and the rows the model shows add up to the
// raw rows (the computed rows to what the program gives). VOQ_REPLAY_SEQUENCES sets the number of sequences
// (200 by default); VOQ_REPLAY_ALL lists every sequence that replays otherwise (else the first five),
// VOQ_REPLAY_SHOW=N prints sequence N's model, replay and saved definition.
TEST_F(ZellSavedDefinitionTest, EveryReachableStateReplaysAsItIsShown) {
  const char* env = std::getenv("VOQ_REPLAY_SEQUENCES");
  const int sequences = env != nullptr ? std::atoi(env) : 200;
  std::mt19937 rng(80);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  int compared = 0, steps_run = 0, failures = 0;
  std::vector<std::string> failed;  // the first sequences whose replay differs
  std::size_t figures_compared = 0;
  for (int sequence = 0; sequence < sequences; ++sequence) {
    end_objects();
    if (data_replaced_) {
      write_data_set("DATA", columns_, rows_);
      data_replaced_ = false;
    }
    data_factor_ = 1;
    on_data_now_ = false;
    ASSERT_NO_FATAL_FAILURE(start_model());
    program_ = seven_ = renamed_ = program_stored_ = summarised_ = false;
    program_value_ = 7;
    Conditions where;
    switch (pick(4)) {
      case 0:
        where = {{"B", {"p", "q"}}};
        break;
      case 1:
        where = {{"A", {"a", "ccc"}}};
        break;
      default:
        break;
    }
    static const std::vector<std::vector<std::string>> kTables = {
        {"A"}, {"A", "B"}, {"A", "C"}, {"A", "B", "C"}};
    ASSERT_EQ(make_table(kTables[static_cast<std::size_t>(pick(4))], where), 0) << messages_->dump();
    std::string trace = std::to_string(sequence) + ": table";
    for (const std::string& c : classes_) trace += " " + c;
    for (const auto& [c, values] : where_) trace += " where " + c;
    trace += ";";
    const int steps = pick(26);
    for (int step = 0; step < steps; ++step) {
      TableRecord* t = model()->current_table;
      ASSERT_EQ(ensure_table_axes(model(), t, 0, nullptr), 0) << trace;
      const StepTarget target = draw_step_target(pick);
      const std::string& cls = target.cls;
      const bool in_table = target.in_table;
      auto joined = [](const std::vector<std::string>& values) {
        std::string out;
        for (const std::string& v : values) out += (out.empty() ? "" : "|") + v;
        return out;
      };
      const std::vector<std::string> all =
          cls == "C" ? std::vector<std::string>{"0", "1", "Total"}
                     : std::vector<std::string>{"p", renamed_ ? "Qu" : "q", "r", "Total"};
      std::string what;
      const int kind = pick(27);
      switch (kind) {
        case 5: {
          ObjectTestList order;
          std::vector<std::string> names = classes_;
          names.push_back("_ANLSYS_");
          names.push_back("_STATS_");
          std::shuffle(names.begin(), names.end(), rng);
          for (const std::string& n : names) order.text(n);
          what = "order " + joined(names);
          call("_SET_CLASS_ORDER_", {num(order.id)});
          break;
        }
        case 17: {
          if (!in_table) continue;
          std::vector<std::string> values = all;
          std::shuffle(values.begin(), values.end(), rng);
          values.resize(static_cast<std::size_t>(1 + pick(static_cast<int>(values.size()))));
          what = "subset " + cls + " " + joined(values);
          subset(object_, cls, values);
          break;
        }
        case 18: {
          const std::string on = pick(2) ? "OFF" : "ON";
          what = "total display " + on;
          call("_SET_TOTAL_DISPLAY_", {str("X"), str("SUM"), str(on)});
        } break;
        case 19: {
          ObjectTestList range;
          range.text(pick(2) ? "F12.4" : "F7.0", "FORMAT").text("red", "COLOR");
          host_list_insert_number(range.record, pick(2) ? -1000 : 50, -1, "MIN", 3);
          host_list_insert_number(range.record, 1000, -1, "MAX", 3);
          what = "range";
          call("_SET_RANGE_", {str("X"), str("SUM"), num(range.id)});
          break;
        }
        case 20:
          what = "labels";
          call("_SET_CLASS_LABEL_", {str("A"), str(pick(2) ? "Region" : "A")});
          call("_SET_TOTAL_LABEL_", {str(cls), str(pick(2) ? "All" : "")});
          break;
        case 21: {  // the database made again, and the table on it: what the old one had set goes
          what = "database again";
          if (call("_SET_ZELL_TABLE_", {str(lib("CUBE"))}) == 0) summarised_ = on_data_now_ = false;
          make_table(std::vector<std::string>(classes_), Conditions(where_));
          ClassDescriptor* b = find_class_descriptor(model(), "B", 1, nullptr);
          int32_t v = -1;
          renamed_ = b != nullptr && find_class_value(model(), nullptr, b, "Qu", 2, &v) == 0;
          seven_ = b != nullptr && find_class_value(model(), nullptr, b, "Seven", 5, &v) == 0;
          break;
        }
        case 22: {  // the detail data set stored again, with other figures
          std::vector<Row> replaced = rows_;
          const double factor = 2 + pick(5);
          for (Row& r : replaced) r[3].number *= factor;
          write_data_set("DATA", columns_, replaced);
          data_replaced_ = true;
          data_factor_ = factor;
          on_data_now_ = false;
          what = "data stored again";
          break;
        }
        case 23: {  // another _SUMMARY_ZELL_ of the data as it is now: the model's private database
          // (summarised again from the second on), the multiplier back to 1, and the table on it
          what = "summary";
          std::vector<Row> now = rows_;
          for (Row& r : now) r[3].number *= data_factor_;
          write_data_set("SUMIN", columns_, now);
          if (summarise(object_, "SUMM") != 0) break;
          summarised_ = on_data_now_ = true;
          make_table(std::vector<std::string>(classes_), Conditions(where_));
          ClassDescriptor* b = find_class_descriptor(model(), "B", 1, nullptr);
          int32_t v = -1;
          renamed_ = b != nullptr && find_class_value(model(), nullptr, b, "Qu", 2, &v) == 0;
          seven_ = b != nullptr && find_class_value(model(), nullptr, b, "Seven", 5, &v) == 0;
          break;
        }
        case 24: {  // the program entry PROG stored again (the model's program from then on)
          static const double kValues[] = {7, 99, -3};
          const double value = kValues[pick(3)];
          std::string error;
          char program[64];
          std::snprintf(program, sizeof program, "INIT: VALUE = %g; RETURN;", value);
          EXPECT_TRUE(host_program_store(lib("PROG"), program, &error)) << error;
          if (!program_stored_ && call("_SET_SOURCE_", {str(lib("PROG"))}) == 0)
            program_ = program_stored_ = true;
          if (program_stored_) program_value_ = value;
          what = "program stored " + std::to_string(static_cast<int>(value));
          break;
        }
        case 25:
        case 26: {  // set on an explode by its name; 26: B's values shown on it, then the parent renames q
          std::vector<ExplodeRecord*> explodes;
          for (ExplodeRecord* e = model()->current_table->explodes; e != nullptr; e = e->next)
            explodes.push_back(e);
          if (explodes.empty()) {  // none yet: the row drawn exploded first
            if (target.row.empty() || explode(target.row) != 0) continue;
            trace += " explode";
            for (ExplodeRecord* e = model()->current_table->explodes; e != nullptr; e = e->next)
              explodes.push_back(e);
            if (explodes.empty()) continue;
          }
          ExplodeRecord* e = explodes[static_cast<std::size_t>(pick(static_cast<int>(explodes.size())))];
          const std::string name = host_trim(e->name, 8);
          bool two = false;  // S2 renamed Two on this explode
          if (e->sub_model != nullptr)
            if (ClassDescriptor* d = find_class_descriptor(e->sub_model, "STORE", 5, nullptr)) {
              int32_t v = -1;
              two = find_class_value(e->sub_model, nullptr, d, "Two", 3, &v) == 0;
            }
          if (kind == 26) {
            const std::string values = std::string(renamed_ ? "Qu" : "q") + (pick(2) ? "|r" : "|Total");
            texts("_SET_DISPLAYED_CLASS_VALUES_", {"B", values, name});
            what = "on " + name + " show B " + values + ", then rename " + (renamed_ ? "Qu" : "q");
            if (!renamed_)
              renamed_ = call("_SET_CLASS_VALUE_", {str("B"), str("q"), str("Qu")}) == 0;
            else
              renamed_ = call("_SET_CLASS_VALUE_", {str("B"), str("Qu"), str("q")}) != 0;
            break;
          }
          switch (pick(3)) {
            case 0: {
              std::vector<std::string> values;
              for (const char* v : {"S1", two ? "Two" : "S2", "S3", "Total"})
                if (pick(2) == 0) values.push_back(v);
              if (values.empty()) values.push_back("S3");
              ObjectTestList shown_values;
              for (const std::string& v : values) shown_values.text(v);
              call("_SET_DISPLAYED_CLASS_VALUES_", {str("STORE"), num(shown_values.id), str(name)});
              what = "on " + name + " show STORE " + joined(values);
              break;
            }
            case 1:
              texts("_SET_CLASS_VALUE_", {"STORE", two ? "Two" : "S2", two ? "S2" : "Two", name});
              what = "on " + name + (two ? " rename Two" : " rename S2");
              break;
            default: {
              const std::string label = pick(2) ? "All stores" : "";
              texts("_SET_TOTAL_LABEL_", {"STORE", label, name});
              what = "on " + name + " total label '" + label + "'";
              break;
            }
          }
          break;
        }
        default: {  // the steps the drill test takes too (16: the computed value Seven)
          static const StepDraws kDraws = {
              {1, 0.001, 10, -1}, {"F8.1", "F10.2", "F6.0", "COMMA12.3", "10.2"}, true};
          const std::optional<std::string> shared = shared_step(kind, target, kDraws, pick);
          if (!shared) continue;
          what = *shared;
          break;
        }
      }
      trace += " " + what;
      ++steps_run;
      if (pick(3) == 0) figures(object_);  // shown in between: kept figures made on the way
    }
    messages_->clear();
    const std::string before = shown(object_);
    const std::string model_errors = errors();  // a getter asking of a class the table lacks
    std::string log;
    // A model on its own summary: the new object summarises the same data first (into a member of
    // its own, whose name it shows where the model shows its own).
    HostObject* fresh = replay(&log, summarised_ ? std::function<void(HostObject*)>([this](HostObject* f) {
      EXPECT_EQ(summarise(f, "SUMF"), 0) << messages_->dump();
    })
                                                 : std::function<void(HostObject*)>());
    messages_->clear();
    std::string after = shown(fresh);
    for (std::size_t at = 0; summarised_ && (at = after.find("CLIB.SUMF", at)) != std::string::npos;)
      after.replace(at, 9, "CLIB.SUMM");
    std::string fault;
    if (!log.empty())
      fault = "the replay logs: " + log;
    else if (const std::string d = difference(before, after); !d.empty())
      fault = "shown: " + d;
    else if (const std::string d = difference(model_errors, errors()); !d.empty())
      fault = "errors: " + d;
    if (const char* show_one = std::getenv("VOQ_REPLAY_SHOW");
        show_one != nullptr && std::atoi(show_one) == sequence) {
      HostListRecord* saved = host_list_record(saved_.back());
      std::printf("%s\n--- model\n%s\n--- replay\n%s\n--- replay log\n%s\n--- saved\n%s\n", trace.c_str(),
                  before.c_str(), after.c_str(), log.c_str(), host_list_dump(saved).c_str());
    }
    figures_compared += static_cast<std::size_t>(std::count(before.begin(), before.end(), ' '));
    if (!data_replaced_ || on_data_now_) {  // the data stored again: once the model has summarised it
      SCOPED_TRACE(trace);
      check_own_sums("the model's own sums");
    }
    if (!fault.empty() && failed.size() < (std::getenv("VOQ_REPLAY_ALL") ? 100000u : 5u))
      failed.push_back(trace + "\n  " + fault.substr(0, 400));
    failures += !fault.empty();
    ++compared;
    if (HasFatalFailure()) return;
  }
  std::string shown_failures;
  for (const std::string& f : failed) shown_failures += f + "\n";
  EXPECT_EQ(failures, 0) << shown_failures;
  EXPECT_EQ(compared, sequences);
  std::printf(
      "%d sequences, %d commands, %zu figures compared with the replay, %d rows against own sums, %d "
      "sequences replayed otherwise\n",
      sequences, steps_run, figures_compared, own_checked_, failures);
}
