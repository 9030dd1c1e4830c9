// A model's saved definition (its object list) replayed with _RESTORE_ATTRIBUTES_ onto a new object
// over the same data shows what the model shows: the drawn table, every drawn cell, _GET_VALUES_,
// the written data set and the getters' answers, and the replay logs no error. A table of states
// that once replayed into another report, and random sequences of commands of every kind.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>

#include "voqhost/message_severity.h"
#include "zell_drill_fixture.h"

using namespace voq;
using namespace voq::cube;
using namespace cube_test;
using namespace cube_test::drill;

namespace {

class ZellSavedDefinitionTest : public ZellDrillFollowsTest {
 protected:
  void TearDown() override {
    for (int32_t id : saved_) host_list_delete_by_id(id, 1, nullptr);
    ZellDrillFollowsTest::TearDown();
  }

  // The errors among the messages recorded since the last clear.
  std::string errors() const {
    std::string out;
    for (const HostMessage& m : messages_->messages())
      if (host_severity_of(m) == MessageSeverity::kError) out += m.text + "\n";
    return out;
  }

  // The getters' answers of the current table and the model, as one text.
  std::string getters(HostObject* o) {
    std::string out;
    auto text = [&](const std::string& method, std::vector<std::string> texts) {
      std::vector<HostCallArgument> args;
      for (const std::string& t : texts) args.push_back(str(t));
      args.push_back(str(""));
      const int rc = host_call_method(o, method, args);
      out += method + "(" + (texts.empty() ? "" : texts[0]) + ")=" +
             (rc != 0 ? std::string("<rc>") : host_trim(args.back().text)) + "\n";
    };
    auto list = [&](const std::string& method, std::vector<std::string> texts) {
      std::vector<HostCallArgument> args;
      for (const std::string& t : texts) args.push_back(str(t));
      ObjectTestList answer;
      args.push_back(num(answer.id));
      const int rc = host_call_method(o, method, args);
      out += method + "(" + (texts.empty() ? "" : texts[0]) + ")=" +
             (rc != 0 ? std::string("<rc>") : host_list_dump(answer.record)) + "\n";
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
    list("_GET_HIDDEN_", {"COLUMN"});
    return out;
  }

  // What an object shows and answers.
  std::string shown(HostObject* o) { return figures(o) + "\n" + getters(o); }

  // The object's saved definition replayed onto a new object (`prepare` runs on it first); the
  // errors the replay logged in *log.
  HostObject* replay(std::string* log, const std::function<void(HostObject*)>& prepare = {}) {
    const int32_t saved = host_list_copy(object_, kListWithSublists, 0, nullptr);
    saved_.push_back(saved);
    HostObject* fresh = new_object();
    if (prepare) prepare(fresh);
    messages_->clear();
    std::vector<HostCallArgument> args = {num(saved)};
    EXPECT_EQ(host_call_method(fresh, "_RESTORE_ATTRIBUTES_", args), 0);
    *log = errors();
    return fresh;
  }

  int texts(const std::string& method, const std::vector<std::string>& arguments) {
    return send_texts(object_, method, arguments);
  }
  // _EXPLODE_ of a row by STORE; the explode's name.
  std::string explode_named(const std::vector<std::pair<std::string, std::string>>& row) {
    ObjectTestList address, by;
    for (const auto& [c, v] : row) address.text(v, c);
    by.text("ASCENDING", "STORE");
    std::vector<HostCallArgument> args = {num(address.id), num(by.id), str("A"), str("Y"),
                                          str("Y"),        str(""),    str("")};
    EXPECT_EQ(host_call_method(object_, "_EXPLODE_", args), 0) << messages_->dump();
    return host_trim(args[6].text);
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
        return "line " + std::to_string(line) + "\n model: " + la.substr(0, 600) + "\nreplay: " + lb.substr(0, 600);
      from = a + 1;
      ++line;
    }
  }

  std::vector<int32_t> saved_;
  bool data_replaced_ = false;
};

// One state a user reaches: the commands that reach it, what the model must show, and what a new
// object needs before the replay (the same data summarised).
struct Case {
  const char* name;
  std::function<void()> build;
  std::vector<std::string> must_show;  // texts of the model's figures, in order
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
         ASSERT_EQ(show(object_, "B", {"p"}), 0);
         ASSERT_EQ(show(object_, "B", {"p", "q", "r", "Total"}), 0);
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
      {"total display and a range's format on an explode made again",
       [this]() {
         ASSERT_EQ(make_table({"A"}), 0);
         ASSERT_EQ(subset(object_, "_STATS_", {"SUM", "N"}), 0);
         explode_named({{"A", "bb"}});
         ASSERT_EQ(call("_SET_TOTAL_DISPLAY_", {str("X"), str("SUM"), str("OFF")}), 0);
         ObjectTestList range;
         range.text("F12.4", "FORMAT");
         host_list_insert_number(range.record, -1000, -1, "MIN", 3);
         host_list_insert_number(range.record, 1000, -1, "MAX", 3);
         ASSERT_EQ(call("_SET_RANGE_", {str("X"), str("SUM"), num(range.id)}), 0);
         ASSERT_EQ(call("_SET_MULTIPLIER_", {num(2)}), 0);
       },
       {}},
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int32_t id : ids_)
      if (HostObject* o = host_object_record(id)) host_object_terminate(o);
    ids_.clear();
    object_ = new_object();
    ASSERT_EQ(call("_SET_ZELL_TABLE_", {str(lib("CUBE"))}), 0) << messages_->dump();
    ASSERT_EQ(call("_SET_DETAIL_DATASET_", {str(lib("DATA"))}), 0) << messages_->dump();
    messages_->clear();
    c.build();
    if (HasFatalFailure()) return;
    const std::string model_errors = errors();
    EXPECT_EQ(model_errors, "");
    const std::string before = shown(object_);
    std::size_t at = 0;
    for (const std::string& text : c.must_show) {
      at = before.find(text, at);
      EXPECT_NE(at, std::string::npos) << text << " in\n" << before;
      if (at == std::string::npos) break;
    }
    std::string log;
    HostObject* fresh = replay(&log);
    EXPECT_EQ(log, "");
    EXPECT_EQ(difference(before, shown(fresh)), "");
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
