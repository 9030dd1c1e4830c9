// A member a method cannot find, however the method takes it: every member-taking method named with a
// misspelt member fails with its message naming the text and the dimension, followed by the note that
// names the nearest member (or what the text is instead); a member the dimension holds but the table
// does not show is named as such, with the subset that keeps it out.
#include "model_fixture.h"
#include "model_internal.h"

namespace model_test {
namespace {

using Names = std::vector<std::string>;
namespace msg583 = voq::msg583;

// Supplies the list arguments for the tests below. They attach no table themselves, so they rely
// on the base fixture for a model that already has ACCOUNT, ORG and CUR.
class MemberMessages : public SmallModelTest {
 protected:
  // An address of one item per dimension, ACCOUNT naming `account`.
  int32_t address(const std::string& account) {
    // Only the ACCOUNT item varies. ORG and CUR stay fixed, and every row that uses this helper
    // expects a message about ACCOUNT.
    return make_list({{"ACCOUNT", account}, {"ORG", "NORTH"}, {"CUR", "EUR"}});
  }
  // The item name is left empty and the member text is the item's value; in an address the item
  // name carries the dimension instead.
  int32_t one(const std::string& member) { return make_list({{"", member}}); }
  // Fills a list argument whose contents the row does not check, because the call is expected to
  // fail on the member.
  int32_t empty() { return make_list({}); }
};

// Runs one table of calls through a single loop. Each row gives the method, its arguments, the
// expected return code, and the inserts of both the error and the note. All rows share one model
// and run in order, so a row that changed the model would affect the rows after it.
TEST_F(MemberMessages, EveryMemberTakingMethodNamesTheNearestMember) {
  struct Case {
    const char* method;
    // A callable rather than a ready list of arguments, so the host lists a row needs are made
    // only when that row runs.
    std::function<Args()> args;
    voq::MessageId error;
    Names error_inserts;
    voq::MessageId note;
    Names note_inserts;
    // Failure is the default; a row overrides it only where the method reports the member and
    // still returns 0.
    int result = -1;
  };
  // This note takes three inserts: the dimension, the nearest value name and ".". The last one is
  // the same for Total, which has no leading dot, so it does not come from the member's own text.
  const voq::MessageId near_value = msg583::kNearestValueName;
  // The misspelling here is just the missing dot: "Sales" is looked up, while the member one level
  // down is named ".Sales".
  const Names sales{"ACCOUNT", ".Sales", "."};
  const Names total{"ACCOUNT", "Total", "."};
  // The error inserts run text first, then dimension, the reverse of the note, which starts with
  // the dimension.
  const voq::MessageId not_here = msg583::kValueOrIdNotFound;
  // The expected error depends on how the method takes its member: a value or an ID, a value only,
  // an item of an address, or an ID only. When adding a row, choose the error by that and not by
  // the method's name.
  const Case cases[] = {
      {"_GET_DIM_VALUE_LEVEL_",
       [&] {
         return Args{txt("ACCOUNT"), txt("Sales"), out_number()};
       },
       not_here,
       {"Sales", "ACCOUNT"},
       near_value,
       sales},
      {"_GET_DIM_VALUE_ID_",
       [&] {
         return Args{txt("ACCOUNT"), txt("Sales"), out_text()};
       },
       not_here,
       {"Sales", "ACCOUNT"},
       near_value,
       sales},
      {"_GET_DIM_ID_DESC_",
       [&] {
         // "Tota" is one letter short of the value name Total, yet the note expected is the
         // nearest ID, T, with two inserts instead of three.
         return Args{txt("ACCOUNT"), txt("Tota"), out_text(), out_text()};
       },
       not_here,
       {"Tota", "ACCOUNT"},
       msg583::kNearestId,
       {"ACCOUNT", "T"}},
      {"_GET_DIM_VALUE_DESCENDANTS_",
       [&] {
         return Args{txt("ACCOUNT"), txt("Totl"), num(empty())};
       },
       not_here,
       {"Totl", "ACCOUNT"},
       near_value,
       total},
      {"_GET_DIM_VALUE_LEAVES_",
       [&] {
         return Args{txt("ACCOUNT"), txt("Totl"), num(empty())};
       },
       not_here,
       {"Totl", "ACCOUNT"},
       near_value,
       total},
      {"_GET_DIM_VALUE_ANCESTORS_",
       [&] {
         return Args{txt("ACCOUNT"), txt("Sales"), num(empty())};
       },
       not_here,
       {"Sales", "ACCOUNT"},
       near_value,
       sales},
      {"_GET_DIM_VALUE_ANCESTORS_",
       [&] {
         // The second row for this method: the first member, .Costs, is valid and the misspelt one
         // comes fourth, so the message has to name the argument that failed.
         return Args{txt("ACCOUNT"), txt(".Costs"), num(empty()), txt("Sales"), out_text()};
       },
       not_here,
       {"Sales", "ACCOUNT"},
       near_value,
       sales},
      {"_GET_DIM_VALUE_SIBLINGS_",
       [&] {
         return Args{txt("ACCOUNT"), txt("Sales"), num(empty()), num(empty())};
       },
       not_here,
       {"Sales", "ACCOUNT"},
       near_value,
       sales},
      {"_GET_ACCOUNT_TYPE_",
       [&] {
         return Args{txt("Sales"), out_text()};
       },
       not_here,
       {"Sales", "ACCOUNT"},
       near_value,
       sales},
      {"_SET_DIM_VALUE_",
       [&] {
         // The second argument is the present name and the third the new one. Only the present
         // name has to exist, so .Revenue must not be the text reported.
         return Args{txt("ACCOUNT"), txt("Sales"), txt(".Revenue")};
       },
       not_here,
       {"Sales", "ACCOUNT"},
       near_value,
       sales},
      {"_SET_DISPLAYED_DIM_VALUES_",
       [&] {
         return Args{txt("ACCOUNT"), num(one("Sales"))};
       },
       not_here,
       {"Sales", "ACCOUNT"},
       near_value,
       sales},
      {"_SET_SUBSET_LIST_",
       [&] {
         return Args{txt("ACCOUNT"), num(one("Sales"))};
       },
       not_here,
       {"Sales", "ACCOUNT"},
       near_value,
       sales},
      {"_DELETE_COMPUTED_VALUE_",
       [&] {
         return Args{txt("ACCOUNT"), txt("Sales")};
       },
       not_here,
       {"Sales", "ACCOUNT"},
       near_value,
       sales},
      {"_DELETE_SUMMARY_LINE_",
       [&] {
         return Args{txt("ACCOUNT"), txt("Sales")};
       },
       not_here,
       {"Sales", "ACCOUNT"},
       near_value,
       sales},
      {"_IS_EXPANDABLE_",
       [&] {
         return Args{txt("ACCOUNT"), txt("Totl"), out_text()};
       },
       not_here,
       {"Totl", "ACCOUNT"},
       near_value,
       total},
      {"_IS_EXPANDED_",
       [&] {
         return Args{txt("ACCOUNT"), txt("Totl"), out_text()};
       },
       not_here,
       {"Totl", "ACCOUNT"},
       near_value,
       total},
      {"_EXPAND_LEVEL_",
       [&] {
         return Args{txt("ACCOUNT"), num(2), txt("Totl")};
       },
       not_here,
       {"Totl", "ACCOUNT"},
       near_value,
       total},
      {"_COLLAPSE_LEVEL_",
       [&] {
         return Args{txt("ACCOUNT"), num(1), txt("Totl")};
       },
       not_here,
       {"Totl", "ACCOUNT"},
       near_value,
       total},
      {"_MOVE_DIM_VALUE_",
       [&] {
         // The second and third arguments are both misspelt in the same way, so the row holds
         // whichever of them is looked up first.
         return Args{txt("ACCOUNT"), txt("Totl"), txt("Totl"), txt("Total")};
       },
       not_here,
       {"Totl", "ACCOUNT"},
       near_value,
       total},
      {"_SET_DIM_LIST_",
       [&] {
         // This message has three inserts, with "5" ahead of the text and the dimension; the note
         // that follows is the same as for the other value lookups.
         return Args{txt("ACCOUNT"), txt("Sales"), num(empty())};
       },
       msg583::kValueNotFound,
       {"5", "Sales", "ACCOUNT"},
       near_value,
       sales},
      {"_GET_DIM_LIST_",
       [&] {
         return Args{txt("ACCOUNT"), txt("Sales"), num(empty())};
       },
       msg583::kValueNotFound,
       {"5", "Sales", "ACCOUNT"},
       near_value,
       sales},
      {"_SET_DIM_FORMAT_",
       [&] {
         return Args{txt("ACCOUNT"), txt("Sales"), txt("COMMA10.1")};
       },
       msg583::kValueNotFound,
       {"5", "Sales", "ACCOUNT"},
       near_value,
       sales},
      {"_SET_LBLDM_COLOR_",
       [&] {
         return Args{txt("ACCOUNT"), txt("Sales"), txt("RED")};
       },
       msg583::kValueNotFound,
       {"5", "Sales", "ACCOUNT"},
       near_value,
       sales},
      {"_IS_COMPUTED_",
       [&] {
         return Args{num(address("Sales")), out_text()};
       },
       msg583::kAddressValueNotFound,
       {"Sales", "ACCOUNT"},
       near_value,
       sales},
      {"_SET_CELL_FORMAT_",
       [&] {
         return Args{num(address("Sales")), txt("COMMA10.1")};
       },
       msg583::kAddressValueNotFound,
       {"Sales", "ACCOUNT"},
       near_value,
       sales},
      {"_SET_CELL_LIST_",
       [&] {
         return Args{num(address("Sales")), num(empty())};
       },
       msg583::kAddressValueNotFound,
       {"Sales", "ACCOUNT"},
       near_value,
       sales},
      {"_GET_ADDRESS_FROM_DIM_",
       [&] {
         // Takes an address like the rows above, but expects the general value-or-ID error and not
         // the address one.
         return Args{num(address("Sales")), num(empty()), num(empty())};
       },
       not_here,
       {"Sales", "ACCOUNT"},
       near_value,
       sales},
      {"_HIDE_ROW_",
       [&] { return Args{num(one("Totl"))}; },
       not_here,
       {"Totl", "ACCOUNT"},
       near_value,
       total},
      // Where a method takes IDs.
      {"_GET_VALUES_",
       [&] {
         // The address is built as before, but its ACCOUNT item is read as an ID, so "Tota" leads
         // to T and not to Total.
         return Args{num(address("Tota")), out_number()};
       },
       msg583::kIdNotFound,
       {"Tota", "ACCOUNT"},
       msg583::kNearestId,
       {"ACCOUNT", "T"}},
      {"_GET_SPREADSHEET_FROM_DIM_",
       [&] {
         return Args{num(address("Tota")), out_text(), out_text()};
       },
       msg583::kIdNotFound,
       {"Tota", "ACCOUNT"},
       msg583::kNearestId,
       {"ACCOUNT", "T"}},
      {"_ADD_COMPUTED_MEMBER_",
       [&] {
         // The one row that returns 0: the error and the note are logged although the call
         // succeeds, so the return code alone would not show the misspelt member.
         return Args{txt("ACCOUNT"), txt("Tota"), out_number()};
       },
       msg583::kIdNotFound,
       {"Tota", "ACCOUNT"},
       msg583::kNearestId,
       {"ACCOUNT", "T"},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    // A new recorder for each row, so a message logged by an earlier row cannot satisfy a later
    // one.
    MessageRecorder log;
    Args args = c.args();
    EXPECT_EQ(call(c.method, args), c.result);
    const HostMessage* error = log.find(c.error);
    // Stops the whole test, not just this row, because the next line dereferences the pointer.
    ASSERT_NE(error, nullptr) << log.dump();
    EXPECT_EQ(error->inserts, c.error_inserts) << error->text;
    const HostMessage* note = log.find(c.note);
    ASSERT_NE(note, nullptr) << log.dump();
    EXPECT_EQ(note->inserts, c.note_inserts) << note->text;
  }
}

// A member the dimension holds but the table does not show: named as not shown, or as outside the
// subset that keeps it from being shown.
TEST_F(MemberMessages, AHeldMemberTheTableDoesNotShowIsNamedWithWhatKeepsItOut) {
  // ACCOUNT shows Total alone.
  for (const char* method : {"_IS_EXPANDABLE_", "_IS_EXPANDED_"}) {
    MessageRecorder log;
    EXPECT_EQ(call(method, {txt("ACCOUNT"), txt(".Sales"), out_text()}), -1) << method;
    const HostMessage* m = log.find(msg583::kMemberNotShown);
    ASSERT_NE(m, nullptr) << log.dump();
    EXPECT_EQ(m->inserts, (Names{".Sales", "ACCOUNT"}));
    // The member exists, so the message for a text that is no value at all must not appear.
    EXPECT_FALSE(log.has(voq::msg146::kNotAValue)) << log.dump();
  }
  // This has to succeed for the rest to mean anything: the subset holds Total and .Costs, which
  // leaves .Sales out, and the expected reason changes from not shown to outside the subset.
  ASSERT_EQ(call("_SET_SUBSET_LIST_", {txt("ACCOUNT"), num(make_list({{"", "Total"}, {"", ".Costs"}}))}), 0);
  MessageRecorder log;
  EXPECT_EQ(call("_EXPAND_LEVEL_", {txt("ACCOUNT"), num(2), txt(".Sales")}), -1);
  const HostMessage* m = log.find(msg583::kOutsideSubset);
  ASSERT_NE(m, nullptr) << log.dump();
  EXPECT_EQ(m->inserts, (Names{".Sales", "ACCOUNT"}));
  // Only the more specific reason is given; the two messages must not appear together.
  EXPECT_FALSE(log.has(msg583::kMemberNotShown)) << log.dump();
}

// A label that begins with the fill character (a flat member ".5") is named as it is written: the
// leading fill characters count as levels first, then as part of the label.
TEST_F(ModelTest, ALabelBeginningWithTheFillCharacterIsNamedAsWritten) {
  using consobj_test::FlatDimension;
  // labels and levels are parallel, one entry per member. A label is written with its leading
  // dots, so ".5" at level 1 is label 5, and at level 0 it is label .5. member is the expected
  // index, or -1 for no match.
  struct Case {
    std::vector<std::string> labels;
    std::vector<int> levels;
    const char* text;
    int32_t member;
  };
  // Traced for "..5" against a flat ".5": two levels down with label 5, one level down with label
  // .5, then flat with label ..5 all miss, giving -1. The last two rows swap the order of the deep
  // and the flat member, which shows that depth decides and not position.
  const Case cases[] = {
      {{".5", "A"}, {0, 0}, ".5", 0},
      {{".5", "A"}, {0, 0}, "5", -1},
      {{".5", "A"}, {0, 0}, "..5", -1},
      {{"..5", "A"}, {0, 0}, "..5", 0},
      {{"..5", "A"}, {0, 0}, ".5", -1},
      // A member one level down whose label is 5 has the same value name: the deeper one wins.
      {{".5", "Total", ".5"}, {0, 0, 1}, ".5", 2},
      {{"Total", ".5", ".5"}, {0, 1, 0}, ".5", 1},
  };
  int n = 0;
  // Writes ACCOUNT with the labels and levels (and ORG) into a new entry and attaches it.
  auto attach_accounts = [&](const std::vector<std::string>& labels, const std::vector<int>& levels) {
    // The counter gives DOTS1, DOTS2 and so on, so no case overwrites the entry of the one before.
    const std::string member = "DOTS" + std::to_string(++n);
    const std::vector<int> signs(labels.size(), 1);
    std::vector<std::string> ids;
    // IDs such as ID0 resemble none of the texts looked up, so a match can only come from the
    // label.
    for (std::size_t k = 0; k < labels.size(); ++k) ids.push_back("ID" + std::to_string(k));
    // ACCOUNT is written first because the loop below reads it as dimensions[0].
    consobj_test::write_fdb_with_cells("MLIB", member,
                                       {FlatDimension{"ACCOUNT", labels, 12, 'A', levels, signs, ids},
                                        FlatDimension{"ORG", {"N", "S"}, 8, 'O'}},
                                       {{{0, 0}, 1}}, 2);
    return attach("MLIB." + member);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(attach_accounts(c.labels, c.levels), 0);
    // Fetched again after each attach, so that it refers to the dimension just attached.
    voq::model::DimensionRecord* d = &record()->dimensions[0];
    // Calls the lookup directly, because the member index is what tells the flat .5 from the
    // deeper one; both have the same value name.
    EXPECT_EQ(voq::model::find_member_by_value(d, c.text, static_cast<int32_t>(std::strlen(c.text)), 1),
              c.member);
  }
  // Renamed, a flat .5 is found by its new name, and its old one is gone.
  ASSERT_EQ(attach_accounts({".5", "A"}, {0, 0}), 0);
  // The new name also starts with a dot, so finding it again takes the same fallback from level to
  // label.
  ASSERT_EQ(call("_SET_DIM_VALUE_", {txt("ACCOUNT"), txt(".5"), txt(".6")}), 0);
  Args level{txt("ACCOUNT"), txt(".6"), out_number()};
  EXPECT_EQ(call("_GET_DIM_VALUE_LEVEL_", level), 0);
  // Created after the successful lookup, so it holds only what the failing one logs.
  MessageRecorder log;
  EXPECT_EQ(call("_GET_DIM_VALUE_LEVEL_", {txt("ACCOUNT"), txt(".5"), out_number()}), -1);
  EXPECT_TRUE(log.has(msg583::kValueOrIdNotFound));
}

// Without an FDB, every method that names a dimension says that no FDB is attached.
TEST_F(ModelTest, AMethodNamingADimensionWithoutAnFdbSaysNoFdbIsAttached) {
  const int32_t list = make_list({});
  const std::pair<const char*, Args> cases[] = {
      {"_GET_DIM_VALUES_", {txt("ACCOUNT"), num(list)}},
      {"_GET_DISPLAYED_DIM_VALUES_", {txt("ACCOUNT"), num(list)}},
      {"_GET_SUBSET_LIST_", {txt("ACCOUNT"), num(list)}},
      {"_GET_COMPUTED_VALUES_", {txt("ACCOUNT"), num(list)}},
      {"_GET_NUMBER_OF_VALUES_", {txt("ACCOUNT"), out_number()}},
      {"_ADD_COMPUTED_VALUE_", {txt("ACCOUNT"), txt("X"), txt("X"), txt("X")}},
      {"_DELETE_COMPUTED_VALUE_", {txt("ACCOUNT"), txt("X")}},
      {"_SET_FILL_CHARACTER_", {txt("ACCOUNT"), txt("-")}},
      {"_GET_DIM_LABEL_", {txt("ACCOUNT"), out_text()}},
      {"_GET_ACCOUNT_TYPE_", {txt("Total"), out_text()}},
      {"_SET_DIM_ORDER_", {num(make_list({{"", "ACCOUNT"}}))}},
      {"_IS_COMPUTED_", {num(make_list({{"ACCOUNT", "Total"}})), out_text()}},
  };
  for (const auto& [method, arguments] : cases) {
    MessageRecorder log;
    // Copied because the table is const, while a call writes its results back into the arguments
    // it is given.
    Args a = arguments;
    EXPECT_EQ(call(method, a), -1) << method;
    EXPECT_TRUE(log.has(voq::msg146::kNoFdbAttached)) << method << log.dump();
    // The missing FDB has to be noticed before the dimension name is looked up; otherwise ACCOUNT
    // would be reported as not being a dimension, which hides the real cause.
    EXPECT_FALSE(log.has(voq::msg146::kNotADimension)) << method << log.dump();
  }
}

}  // namespace
}  // namespace model_test
