// A display attribute set on a cell of an explode is held by the class values its address names,
// not by their texts: a rename of one of them (on the explode, or on its parent) keeps the attribute
// on its cell, in the model, in the explode made again and in the model's saved definition replayed
// onto a new object; an address whose value the explode does not hold now waits without a message.
#include <functional>

#include "zell_saved_list_fixture.h"

using namespace voq;
using namespace voq::cube;
using namespace cube_test;
using namespace cube_test::drill;

namespace {

class ZellExplodeAttributeTest : public ZellSavedListTest {
 protected:
  // _SET_CELL_COLOR_ of a cell of the explode: its row's classes and values, then X / SUM.
  int colour(const std::string& explode, const std::vector<std::pair<std::string, std::string>>& cell,
             const std::string& colour) {
    ObjectTestList address;
    address.text(explode, "__EXPLODE__");
    for (const auto& [c, v] : cell) address.text(v, c);
    address.text("X", "_ANLSYS_").text("SUM", "_STATS_");
    return call("_SET_CELL_COLOR_", {num(address.id), str(colour)});
  }

  // The name of the one explode of the object's current table.
  std::string explode_name(HostObject* o) {
    const ExplodeRecord* e = model(o)->current_table != nullptr ? model(o)->current_table->explodes : nullptr;
    return e != nullptr ? host_trim(e->name, 8) : std::string("<none>");
  }

  // The colour of every cell of the explode `explode` that an address of these row and column texts
  // names (X / SUM), as "row/column=COLOUR " for those that have one.
  std::string coloured(HostObject* o, const std::string& explode) {
    std::string out;
    for (const char* a : {"bb", "B2"})
      for (const char* b : {"", "p", "q", "r", "Qu", "Qx", "CVB", "CVX", "Total"}) {
        ObjectTestList address;
        address.text(explode, "__EXPLODE__").text(a, "A");
        if (*b != '\0') address.text(b, "B");
        address.text("X", "_ANLSYS_").text("SUM", "_STATS_");
        std::vector<HostCallArgument> args = {num(address.id), str("")};
        if (host_call_method(o, "_GET_CELL_COLOR_", args) != 0) continue;
        const std::string colour = host_trim(args[1].text);
        if (!colour.empty()) out += std::string(a) + "/" + b + "=" + colour + " ";
      }
    return out;
  }

  std::string explode_;
};

// One state: the commands that reach it (the explode's name in explode_), and the cells that show
// the colour, worked out by hand.
struct Case {
  const char* name;
  std::function<void()> build;
  std::string expected;
};

}  // namespace

TEST_F(ZellExplodeAttributeTest, ACellColourFollowsRenamesOfTheValuesItsAddressNames) {
  auto red = [this](const std::string& b) {
    ASSERT_EQ(colour(explode_, {{"A", "bb"}, {"B", b}}, "RED"), 0) << messages_->dump();
  };
  auto columns_b = [this]() {
    ASSERT_EQ(make_table({"A", "B"}), 0);
    ASSERT_EQ(call("_SET_COLUMN_CLASS_", {str("B")}), 0);
  };
  auto again = [this]() { ASSERT_EQ(call("_SET_MULTIPLIER_", {num(1)}), 0); };  // the explode made again
  const std::vector<Case> cases = {
      {"made again",
       [&]() {
         columns_b();
         explode_ = explode_named({{"A", "bb"}});
         red("q");
         again();
       },
       "bb/q=RED "},
      {"the parent renames the row's value, the explode is made again",
       [&]() {
         columns_b();
         explode_ = explode_named({{"A", "bb"}});
         red("q");
         ASSERT_EQ(call("_SET_CLASS_VALUE_", {str("A"), str("bb"), str("B2")}), 0);
         again();
       },
       "B2/q=RED "},
      {"the parent renames a column value the address names, the explode is made again",
       [&]() {
         columns_b();
         explode_ = explode_named({{"A", "bb"}});
         red("q");
         ASSERT_EQ(call("_SET_CLASS_VALUE_", {str("B"), str("q"), str("Qu")}), 0);
         again();
       },
       "bb/Qu=RED "},
      {"the parent renames the value, then another value to its old text",
       [&]() {
         columns_b();
         explode_ = explode_named({{"A", "bb"}});
         red("q");
         ASSERT_EQ(call("_SET_CLASS_VALUE_", {str("B"), str("q"), str("Qu")}), 0);
         ASSERT_EQ(call("_SET_CLASS_VALUE_", {str("B"), str("r"), str("q")}), 0);
         again();
       },
       "bb/Qu=RED "},
      {"the explode renames the value itself, and is made again (the parent names it as before)",
       [&]() {
         columns_b();
         explode_ = explode_named({{"A", "bb"}});
         red("q");
         ASSERT_EQ(call("_SET_CLASS_VALUE_", {str("B"), str("q"), str("Qx"), str(explode_)}), 0);
         again();
       },
       "bb/q=RED "},
      {"the parent renames a computed value the address names",
       [&]() {
         ASSERT_EQ(call("_SET_SOURCE_", {str(kSeven)}), 0);
         columns_b();
         ASSERT_EQ(call("_ADD_COMPUTED_VALUE_", {str("B"), str("CVB")}), 0);
         explode_ = explode_named({{"A", "bb"}});
         red("CVB");
         ASSERT_EQ(call("_SET_CLASS_VALUE_", {str("B"), str("CVB"), str("CVX")}), 0);
         again();
       },
       "bb/CVX=RED "},
      {"the explode leaves the value out: the colour waits, and is back once it is shown",
       [&]() {
         columns_b();
         explode_ = explode_named({{"A", "bb"}});
         red("q");
         ASSERT_EQ(call("_SET_CLASS_VALUE_", {str("B"), str("q"), str("Qu")}), 0);
         ObjectTestList shown;
         shown.text("p").text("r");
         ASSERT_EQ(call("_SET_DISPLAYED_CLASS_VALUES_", {str("B"), num(shown.id)}), 0) << messages_->dump();
         again();
         ObjectTestList all;
         all.text("p").text("Qu").text("r");
         ASSERT_EQ(call("_SET_DISPLAYED_CLASS_VALUES_", {str("B"), num(all.id)}), 0) << messages_->dump();
       },
       "bb/Qu=RED "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    end_objects();
    ASSERT_NO_FATAL_FAILURE(start_model());
    messages_->clear();
    c.build();
    if (HasFatalFailure()) return;
    EXPECT_EQ(errors(), "") << "a kept setting logs nothing";
    const std::string model_shows = coloured(object_, explode_name(object_));
    EXPECT_EQ(model_shows, c.expected);
    std::string log;
    HostObject* fresh = replay(&log);
    EXPECT_EQ(log, "");
    EXPECT_EQ(coloured(fresh, explode_name(fresh)), model_shows);
    EXPECT_EQ(figures(fresh), figures(object_));
  }
}
