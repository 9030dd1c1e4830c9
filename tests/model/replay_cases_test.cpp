// Saved definitions that reopen as the model showed them: a table of states reported to replay onto
// a new object otherwise, each with what the model must show (figures summed here) and then the
// saved definition replayed with _RESTORE_ATTRIBUTES_ onto a new object over the same data, which must
// show the same table, cell values, written table and getter answers, and log no error.
#include <functional>
#include <string>
#include <vector>

#include "model_interface.h"
#include "replay_oracle.h"
#include "voqhost/message_ids.h"
#include "voqhost/method_arguments.h"

namespace model_test {
namespace {

// The computed cells: a cell on Rev (a stored member made computed) 185, on Gm (a ratio, shown
// unscaled) 21.73, any other 5.
int compute(CallContext* c, HostObject* o, uintptr_t, uintptr_t) {
  // The six kinds state the argument list this method expects; a call that does not fit them
  // leaves args false, and the next test hands its status back before a value is read.
  voq::MethodArguments args(c, o, 6,
                            {voq::Arg::kNumber, voq::Arg::kNumber, voq::Arg::kNumber, voq::Arg::kNumber,
                             voq::Arg::kResult, voq::Arg::kResult});
  if (!args) return args.status();
  const std::string key = value_names_key(static_cast<int32_t>(*args.number(1)));
  double value = 5;
  // The search respects case, so a key with ".Rev" in it matches while the ID "REV" would not. The
  // Gm test comes second and overwrites the value: a key holding both texts yields 21.73.
  if (key.find("Rev") != std::string::npos) value = 185;
  if (key.find("Gm") != std::string::npos) {
    value = 21.73;
    using namespace voq::model;
    // The two model functions are fetched by number through the host's dispatch and cast to their
    // types, so either may come back null and is tested before use.
    auto record_of = reinterpret_cast<RecordOfFn>(host_dispatch(kModelInterfaceId, kModelRecordOf));
    auto unscaled =
        reinterpret_cast<ComputeUnscaledFn>(host_dispatch(kModelInterfaceId, kModelComputeUnscaled));
    HostObject* model = host_object_record(static_cast<int32_t>(*args.number(3)));
    // Marking the model's record as unscaled is what keeps the multiplier off this figure. If a
    // function, the object or its record is missing, the mark is skipped and 21.73 is still
    // returned, but as an ordinary scaled figure.
    if (record_of != nullptr && unscaled != nullptr && model != nullptr && record_of(model) != nullptr)
      unscaled(record_of(model));
  }
  return args.set_number(5, value);
}
constexpr const char* kComputeClass = "VOQ.TEST.REPLAYCASES";

// Fixture over one small cube, MLIB.CASES, with helpers that turn method answers into plain
// strings and numbers. Helpers that return a value check with EXPECT_ or ignore the return code,
// because GoogleTest's ASSERT_ macros need a function returning void.
class ReplayCases : public ModelTest {
 protected:
  // Runs once for the test and again before each entry of the case table, so whatever a case needs
  // afresh belongs here.
  void SetUp() override {
    ModelTest::SetUp();
    ASSERT_EQ(register_compute_class<&compute>(kComputeClass), 0);
    using consobj_test::FlatDimension;
    // The signs {1, 1, -1} make Cost count against Net. ACCOUNT and ORG carry IDs, so the cases
    // can name a member as "REV" or ".Rev"; CUR is given none and is named by its values.
    const std::vector<FlatDimension> dims = {
        {"ACCOUNT", {"Net", ".Rev", ".Cost"}, 12, 'A', {0, 1, 1}, {1, 1, -1}, {"NET", "REV", "COST"}},
        {"ORG", {"Grp", ".Oa", ".Ob"}, 8, 'O', {0, 1, 1}, {1, 1, 1}, {"GRP", "OA", "OB"}},
        {"CUR", {"EUR", "USD"}, 8, 'C'}};
    // ACCOUNT x ORG x CUR: Net = Rev - Cost, Grp = Oa + Ob.
    const consobj_test::CellMap cells = {{{1, 1, 0}, 20}, {{2, 1, 0}, 8},  {{0, 1, 0}, 12}, {{1, 2, 0}, 30},
                                         {{2, 2, 0}, 10}, {{0, 2, 0}, 20}, {{1, 0, 0}, 50}, {{2, 0, 0}, 18},
                                         {{0, 0, 0}, 32}, {{1, 1, 1}, 5}};
    // Totals are written as cells of their own and must agree with their parts: at Oa in EUR 20 -
    // 8 = 12, and Net at Grp is 12 + 20 = 32, also 50 - 18. USD holds a single cell, Rev at Oa
    // with 5.
    consobj_test::write_fdb_with_cells("MLIB", "CASES", dims, cells, 2);
    ASSERT_EQ(attach("MLIB.CASES"), 0);
    ASSERT_EQ(call("_SET_COMPUTE_CLASS_", {txt(kComputeClass)}), 0);
  }

  // The items carry no name, so a method can tell the members only by item value and by their
  // order in the vector.
  int32_t names(const std::vector<std::string>& values) {
    std::vector<std::pair<std::string, std::string>> items;
    for (const std::string& v : values) items.push_back({"", v});
    return make_list(items);
  }
  // Looks up one cell by member names, in EUR unless told otherwise. A failed call is reported
  // with its address and the number is still returned, so the caller's own comparison may fail as
  // well.
  double value(const std::string& account, const std::string& org, const std::string& cur = "EUR",
               HostObject* o = nullptr) {
    // The arguments sit in a named variable because the method writes its answers into them: the
    // figure is read back from a[1] after the call.
    Args a{num(make_list({{"ACCOUNT", account}, {"ORG", org}, {"CUR", cur}})), out_number(), out_text()};
    EXPECT_EQ(call("_GET_VALUES_", a, o), 0) << account << "/" << org;
    return a[1].number;
  }
  std::string text_of(const char* getter, HostObject* o = nullptr) {
    Args a{out_text()};
    call(getter, a, o);
    std::string t = a[0].text;
    // Cuts trailing blanks. For an all-blank text find_last_not_of gives npos, and npos + 1 wraps
    // to 0, so the whole text is erased and "" is returned.
    t.erase(t.find_last_not_of(' ') + 1);
    return t;
  }
  // Saves the model in place, then replays its definition onto a new object: neither leaves a
  // member out, and the new object shows what the model shows.
  void expect_in_place_save_replays() {
    {
      MessageRecorder save_log;
      // A failure here leaves only this helper; callers need ASSERT_NO_FATAL_FAILURE around it to
      // stop too.
      ASSERT_EQ(call("_SAVE_"), 0);
      EXPECT_FALSE(save_log.has(583, 14)) << save_log.dump();  // not in the permanent subset
    }
    MessageRecorder log;
    const Replayed replayed = replay_definition(model_, make_model(), dir_);
    EXPECT_FALSE(log.has(voq::msg583::kReplayMemberLeftOut)) << log.dump();
    // Comparing the text with "" instead of testing a flag makes a failure print what the model
    // and the replay each show.
    EXPECT_EQ(replayed.differences(), "");
  }
  std::vector<std::string> displayed(const std::string& dimension, HostObject* o = nullptr) {
    const int32_t list = make_list({});
    // The method fills the list through its id. The return code is not checked, so a refused call
    // shows up as a wrong or empty result in the caller's comparison.
    call("_GET_DISPLAYED_DIM_VALUES_", {txt(dimension), num(list)}, o);
    std::vector<std::string> out;
    for (std::string item : list_items(list)) {
      // Drops the item name up to the first '=': "VALUE1=.Oa" becomes ".Oa". Without a '=' npos +
      // 1 is 0 and the text stays whole.
      item = item.substr(item.find('=') + 1);
      item.erase(item.find_last_not_of(' ') + 1);
      out.push_back(item);
    }
    return out;
  }
  // The rows the table shows, by their headers' items.
  std::string row_headers() {
    const int32_t rows = make_list({});
    EXPECT_EQ(call("_GET_AXIS_HEADERS_", {txt("ROW"), num(rows)}), 0);
    std::string shown;
    // Each header is an item whose sublist holds one entry per dimension on the axis. Every entry
    // is followed by a blank, so the expected strings end in one: "ACCOUNT=NET ACCOUNT=COST ".
    for (const HostListItem* i = host_list_record(rows)->first_item; i != nullptr; i = i->next)
      for (const std::string& item : list_items(i->sublist)) shown += item + " ";
    return shown;
  }
  // A data set as CSV text.
  std::string csv_of(const std::string& data_set) {
    const fs::path csv = dir_ / "written.csv";
    int64_t rows = 0;
    // The failure text can equal no expected CSV, so a data set that was not written fails the
    // caller's comparison and names the cause.
    if (host_export_csv(data_set, csv.string(), &rows) != 0) return "not readable";
    std::ifstream in(csv);
    std::stringstream written;
    written << in.rdbuf();
    return written.str();
  }
  // The model's saved definition replayed onto a new object: empty when it shows what the model shows
  // and logs no error, else the differences.
  std::string replay_differences() { return replay_definition(model_, make_model(), dir_).differences(); }
};

// Runs the table of cases in one test. The lambdas capture by reference and use the fixture's
// model_, which the loop replaces before each run, so a case must not rely on what an earlier one
// left behind.
TEST_F(ReplayCases, SavedDefinitionsReplayAsTheModelShowedThem) {
  struct Case {
    const char* name;
    std::function<void()> run;  // the steps, with what the model must show after them
  };
  const Case cases[] = {
      {"13 a stored member made computed shows its formula's figures, in the replay too",
       [&] {
         // Unexpanded, the table shows Net alone. Expanding brings the Rev and Cost rows in, so
         // that the replay comparison after the case covers the computed row too.
         ASSERT_EQ(call("_EXPAND_LEVEL_", {txt("ACCOUNT"), num(2)}), 0);
         // Pins the stored figure first, so the later 185 can come only from the change to a
         // computed member.
         ASSERT_EQ(value("REV", "OA"), 20);
         ASSERT_EQ(call("_ADD_COMPUTED_MEMBER_", {txt("ACCOUNT"), txt("REV")}), 0);
         EXPECT_EQ(value("REV", "OA"), 185);
         EXPECT_EQ(value("COST", "OA"), 8) << "the stored members around it keep their figures";
       }},
      {"14 a computed ratio saved in place replays unscaled and a reset knows the member",
       [&] {
         ASSERT_EQ(call("_EXPAND_LEVEL_", {txt("ACCOUNT"), num(2)}), 0);
         // "Gm" is the label and "GM" the ID: rows are headed Gm, while the lookups below ask for
         // GM.
         ASSERT_EQ(call("_ADD_COMPUTED_VALUE_", {txt("ACCOUNT"), txt("Gm"), txt(""), txt("GM")}), 0);
         // With a multiplier of 1 a scaled and an unscaled ratio would look alike; 1000 makes the
         // search for 21.73 in the drawn table meaningful.
         ASSERT_EQ(call("_SET_MULTIPLIER_", {num(1000)}), 0);
         ASSERT_EQ(call("_SAVE_"), 0);
         EXPECT_EQ(value("GM", "OA"), 21.73);
         EXPECT_NE(ModelSight(model_).table().find("21.73"), std::string::npos) << "a ratio is not scaled";
         EXPECT_EQ(value("NET", "OA"), 12);
         // Taken before the reset, which drops the settings this comparison is about.
         const std::string replayed = replay_differences();
         EXPECT_EQ(replayed, "") << "saved in place";
         // Reset: the default table of the entry the model saved, as a new object attached to it shows it.
         ASSERT_EQ(call("_RESET_TABLE_"), 0);
         HostObject* fresh = make_model();
         ASSERT_EQ(call("_SET_TABLE_", {txt("MLIB.CASES")}, fresh), 0);
         ASSERT_EQ(call("_SET_COMPUTE_CLASS_", {txt(kComputeClass)}, fresh), 0);
         // values() goes through the dimensions by sorted name, so the two models may keep their
         // records in different orders. The 4 x 3 x 2 = 24 cells are well under its limit of 600.
         EXPECT_EQ(ModelSight(model_).values(), ModelSight(fresh).values());
         EXPECT_EQ(record()->dimensions[0].member_count, 4) << "Net, Rev, Cost and the saved Gm";
         EXPECT_EQ(value("GM", "OB"), 21.73) << "the figure the save wrote";
       }},
      {"14b after a save in place a NOMISSING axis shows the rows the entry now holds",
       [&] {
         ASSERT_EQ(call("_EXPAND_LEVEL_", {txt("ACCOUNT"), num(2)}), 0);
         ASSERT_EQ(call("_ADD_COMPUTED_VALUE_", {txt("ACCOUNT"), txt("Gm"), txt(""), txt("GM")}), 0);
         ASSERT_EQ(call("_SAVE_"), 0);
         // Set only after the save, since the case is about which rows count as holding data once
         // the entry has Gm's cells.
         ASSERT_EQ(call("_SET_DIM_DISPLAY_STATUS_", {txt("ACCOUNT"), txt("NOMISSING")}), 0);
         EXPECT_EQ(row_headers(), "ACCOUNT=Net ACCOUNT=.Rev ACCOUNT=.Cost ACCOUNT=Gm ");
         // Gm alone: the save stored its cells, so its row holds data.
         ASSERT_EQ(call("_SET_DISPLAYED_DIM_VALUES_", {txt("ACCOUNT"), num(names({"Gm"}))}), 0);
         EXPECT_EQ(row_headers(), "ACCOUNT=Gm ");
         EXPECT_NE(ModelSight(model_).table().find("21.73"), std::string::npos) << ModelSight(model_).table();
         EXPECT_EQ(value("GM", "OB"), 21.73);
       }},
      {"15 a column dimension that leaves the axes leads the columns again when shown again",
       [&] {
         ASSERT_EQ(call("_SET_DIM_DISPLAY_STATUS_", {txt("ORG"), txt("MULTIVAL")}), 0);
         ASSERT_EQ(call("_SET_DISPLAYED_DIM_VALUES_", {txt("ORG"), num(names({".Oa"}))}), 0);
         // With a single displayed member ORG is held at .Oa and no longer forms columns, which
         // leaves no column dimension.
         EXPECT_EQ(text_of("_GET_COLUMN_DIM_"), "_NONE_");
         // The loop compares again only at the end, when ORG is back on the columns, so the state
         // off the axes has to be replayed here.
         EXPECT_EQ(replay_differences(), "") << "ORG off the axes";
         ASSERT_EQ(call("_SET_DISPLAYED_DIM_VALUES_", {txt("ORG"), num(names({".Oa", ".Ob"}))}), 0);
         EXPECT_EQ(text_of("_GET_COLUMN_DIM_"), "ORG");
       }},
      {"16 a row hidden by its label stays hidden under the display status ID",
       [&] {
         ASSERT_EQ(call("_EXPAND_LEVEL_", {txt("ACCOUNT"), num(2)}), 0);
         // The hide is recorded under the label ".Rev", yet the headers are later IDs. If the two
         // were not matched to the same member, REV would reappear between NET and COST.
         ASSERT_EQ(call("_HIDE_ROW_", {num(make_list({{"ACCOUNT", ".Rev"}}))}), 0);
         ASSERT_EQ(call("_SET_DIM_DISPLAY_STATUS_", {txt("ACCOUNT"), txt("ID")}), 0);
         EXPECT_EQ(row_headers(), "ACCOUNT=NET ACCOUNT=COST ");
       }},
      {"17 paging a held dimension stays within its subset",
       [&] {
         ASSERT_EQ(call("_SET_DIM_DISPLAY_STATUS_", {txt("ORG"), txt("MULTIVAL")}), 0);
         ASSERT_EQ(call("_SET_SUBSET_LIST_", {txt("ORG"), num(names({".Oa"}))}), 0);
         // The subset has one member, so a step forward has nowhere to go and must not land on .Ob
         // or Grp. The CUR steps below check the same going backward.
         ASSERT_EQ(call("_STEP_DIM_VALUE_", {txt("ORG"), num(1)}), 0);
         EXPECT_EQ(displayed("ORG"), std::vector<std::string>{".Oa"});
         ASSERT_EQ(call("_SET_SUBSET_LIST_", {txt("CUR"), num(names({"USD"}))}), 0);
         ASSERT_EQ(call("_STEP_DIM_VALUE_", {txt("CUR"), num(-1)}), 0);
         EXPECT_EQ(displayed("CUR"), std::vector<std::string>{"USD"});
       }},
      {"18 a collapse that would leave a held dimension no member is refused; the write writes the table",
       [&] {
         ASSERT_EQ(call("_SET_DIM_DISPLAY_STATUS_", {txt("ORG"), txt("MULTIVAL")}), 0);
         ASSERT_EQ(call("_SET_DISPLAYED_DIM_VALUES_", {txt("ORG"), num(names({".Oa"}))}), 0);
         MessageRecorder log;
         // Collapsing to level 1 would keep Grp, but only .Oa is displayed, so nothing would
         // remain. The call must fail and leave .Oa in place.
         EXPECT_EQ(call("_COLLAPSE_LEVEL_", {txt("ORG"), num(1)}), -1);
         const HostMessage* why = log.find(voq::msg583::kCollapseLeavesNoMember);
         // Must be fatal: the next check reads through the pointer.
         ASSERT_NE(why, nullptr) << log.dump();
         EXPECT_EQ(why->inserts, (std::vector<std::string>{"ORG", "1"}));
         EXPECT_EQ(displayed("ORG"), std::vector<std::string>{".Oa"});
         ASSERT_EQ(call("_WRITE_", {txt("MLIB.W18"), txt("Y")}), 0);
         EXPECT_EQ(csv_of("MLIB.W18"), "ACCOUNT,VALUE\nNet,12\n") << "Oa's Net, not Grp's 32";
       }},
      {"NOFILL, a rename and a move: the written table names members as the table shows them",
       [&] {
         ASSERT_EQ(call("_EXPAND_LEVEL_", {txt("ACCOUNT"), num(2)}), 0);
         ASSERT_EQ(call("_EXPAND_LEVEL_", {txt("ORG"), num(2)}), 0);
         ASSERT_EQ(call("_SET_DIM_DISPLAY_STATUS_", {txt("ORG"), txt("NOFILL")}), 0);
         // Members are still addressed with their fill under NOFILL, so the rename takes ".Oa" and
         // ".Ox" although the table shows Ox.
         ASSERT_EQ(call("_SET_DIM_VALUE_", {txt("ORG"), txt(".Oa"), txt(".Ox")}), 0);
         // "B" puts .Ob before Grp, giving the order Ob, Grp, Ox in the written rows.
         ASSERT_EQ(call("_MOVE_DIM_VALUE_", {txt("ORG"), txt(".Ob"), txt(".Ob"), txt("Grp"), txt("B")}), 0);
         ASSERT_EQ(call("_WRITE_", {txt("MLIB.WNOFILL"), txt("Y")}), 0);
         // NOFILL applies to ORG alone, so ".Rev" keeps its dot while "Ob" loses it. Figures
         // travel with their members: Ox has the 12, 20 and 8 stored for Oa, and Ob leads with 20,
         // 30 and 10.
         EXPECT_EQ(
             csv_of("MLIB.WNOFILL"),
             "ACCOUNT,ORG,VALUE\nNet,Ob,20\nNet,Grp,32\nNet,Ox,12\n.Rev,Ob,30\n.Rev,Grp,50\n.Rev,Ox,20\n"
             ".Cost,Ob,10\n.Cost,Grp,18\n.Cost,Ox,8\n");
       }},
      {"19 a w.d format is accepted, a refused one says why and changes nothing",
       [&] {
         ASSERT_EQ(call("_SET_FORMAT_", {txt("10.2")}), 0);
         EXPECT_EQ(text_of("_GET_FORMAT_"), "F10.2");
         EXPECT_NE(ModelSight(model_).table().find("Net     | 32.00\n"), std::string::npos)
             << ModelSight(model_).table();
         // Sets a valid format that differs from the first one, so a refused call that fell back
         // to an earlier format would be noticed.
         ASSERT_EQ(call("_SET_FORMAT_", {txt("COMMA14.2")}), 0);
         const std::string before = ModelSight(model_).table();
         // The FORMAT item is what a saved definition carries, so it is compared besides the
         // getter's answer and the drawn table.
         const std::string item = item_text("FORMAT");
         // One text has a name that is not a format, the other a malformed width; both must take
         // the same refusal path.
         for (const char* refused : {"NOSUCH9.2", "12.34.5"}) {
           MessageRecorder log;
           EXPECT_EQ(call("_SET_FORMAT_", {txt(refused)}), -1) << refused;
           EXPECT_TRUE(log.has(voq::msg146::kFormatRefused)) << refused << "\n" << log.dump();
           EXPECT_EQ(text_of("_GET_FORMAT_"), "COMMA14.2") << refused;
           EXPECT_EQ(item_text("FORMAT"), item) << refused;
           EXPECT_EQ(ModelSight(model_).table(), before) << refused;
         }
       }},
      {"a flat dimension filled with '*' whose labels begin with '.', saved in place, replays every member",
       [&] {
         // No IDs, levels or signs are given, so the labels are the only names the members have.
         const std::vector<consobj_test::FlatDimension> dims = {{"ACCOUNT", {"Net", "Rev"}, 12, 'A'},
                                                                {"CUR", {".Eur", ".Usd"}, 8, 'C'}};
         consobj_test::write_fdb_with_cells("MLIB", "FLATDOT", dims,
                                            {{{0, 0}, 12}, {{1, 0}, 20}, {{1, 1}, 5}}, 2);
         ASSERT_EQ(attach("MLIB.FLATDOT"), 0);
         ASSERT_EQ(call("_SET_COMPUTE_CLASS_", {txt(kComputeClass)}), 0);
         ASSERT_EQ(call("_SET_FILL_CHARACTER_", {txt("CUR"), txt("*")}), 0);
         // The wrapper ends this case when an ASSERT_ inside the helper fails; without it the
         // lambda would carry on after a failed save.
         ASSERT_NO_FATAL_FAILURE(expect_in_place_save_replays());
         // The '.' is the label's own text, not fill: the members are named by it under any fill.
         Args usd{num(make_list({{"ACCOUNT", "Rev"}, {"CUR", ".Usd"}})), out_number(), out_text()};
         ASSERT_EQ(call("_GET_VALUES_", usd), 0);
         EXPECT_EQ(usd[1].number, 5);
         EXPECT_EQ(displayed("CUR"), (std::vector<std::string>{".Eur", ".Usd"}));
         // The names an earlier definition gave them under '*' are found too.
         Args starred{num(make_list({{"ACCOUNT", "Rev"}, {"CUR", "*Usd"}})), out_number(), out_text()};
         ASSERT_EQ(call("_GET_VALUES_", starred), 0);
         EXPECT_EQ(starred[1].number, 5);
       }},
      {"a flat member renamed to a name beginning with '.', then filled with '*', is found by its name",
       [&] {
         const std::vector<consobj_test::FlatDimension> dims = {{"ACCOUNT", {"Net", "Rev"}, 12, 'A'},
                                                                {"CUR", {".Eur", ".Usd"}, 8, 'C'}};
         consobj_test::write_fdb_with_cells("MLIB", "FLATREN", dims,
                                            {{{0, 0}, 12}, {{1, 0}, 20}, {{1, 1}, 5}}, 2);
         ASSERT_EQ(attach("MLIB.FLATREN"), 0);
         // The rename comes before the fill change, so the new name's '.' has to survive the
         // switch to '*' as part of the name.
         ASSERT_EQ(call("_SET_DIM_VALUE_", {txt("CUR"), txt(".Usd"), txt(".Dol")}), 0);
         ASSERT_EQ(call("_SET_FILL_CHARACTER_", {txt("CUR"), txt("*")}), 0);
         EXPECT_EQ(displayed("CUR"), (std::vector<std::string>{".Eur", ".Dol"}));
         Args dol{num(make_list({{"ACCOUNT", "Rev"}, {"CUR", ".Dol"}})), out_number(), out_text()};
         ASSERT_EQ(call("_GET_VALUES_", dol), 0);
         EXPECT_EQ(dol[1].number, 5);
         MessageRecorder log;
         // Nothing is saved here: the entry still holds ".Usd" while the definition says ".Dol",
         // and the replay must bring the two together.
         const Replayed replayed = replay_definition(model_, make_model(), dir_);
         EXPECT_FALSE(log.has(voq::msg583::kReplayMemberLeftOut)) << log.dump();
         EXPECT_EQ(replayed.differences(), "");
       }},
      {"a flat dimension whose labels begin with the fill in use, saved in place and renamed, replays every "
       "member",
       [&] {
         const std::vector<consobj_test::FlatDimension> dims = {{"ACCOUNT", {"Net", "Rev"}, 12, 'A'},
                                                                {"CUR", {"*Eur", "*Usd", ".Eur"}, 8, 'C'}};
         consobj_test::write_fdb_with_cells("MLIB", "FLATSTAR", dims,
                                            {{{0, 0}, 12}, {{1, 0}, 20}, {{1, 1}, 5}, {{1, 2}, 7}}, 2);
         // The permanent subset leaves out ".Eur", which "*Eur" would name if its '*' were indentation.
         const int32_t selection = make_list({});
         // The selection is a list with one sublist per restricted dimension, named after it;
         // ACCOUNT is not listed and so stays unrestricted.
         host_list_insert_sublist(host_list_record(selection), names({"*Eur", "*Usd"}), -1, "CUR", 3);
         ASSERT_EQ(attach("MLIB.FLATSTAR", {num(selection)}), 0);
         ASSERT_EQ(call("_SET_COMPUTE_CLASS_", {txt(kComputeClass)}), 0);
         ASSERT_EQ(call("_SET_FILL_CHARACTER_", {txt("CUR"), txt("*")}), 0);
         // Renamed after '*' became the fill, so both names start with the fill character and must
         // still be taken literally.
         ASSERT_EQ(call("_SET_DIM_VALUE_", {txt("CUR"), txt("*Usd"), txt("*Dol")}), 0);
         EXPECT_EQ(displayed("CUR"), (std::vector<std::string>{"*Eur", "*Dol"}));
         ASSERT_NO_FATAL_FAILURE(expect_in_place_save_replays());
         Args dol{num(make_list({{"ACCOUNT", "Rev"}, {"CUR", "*Dol"}})), out_number(), out_text()};
         ASSERT_EQ(call("_GET_VALUES_", dol), 0);
         // The 5 was stored for "*Usd" at Rev, so the renamed member kept its cell.
         EXPECT_EQ(dol[1].number, 5);
       }},
      {"a computed value listed by its ID in the permanent subset is not looked for in the FDB",
       [&] {
         const int32_t selection = make_list({});
         host_list_insert_sublist(host_list_record(selection), names({"Net", ".Rev"}), -1, "ACCOUNT", 7);
         ASSERT_EQ(attach("MLIB.CASES", {num(selection)}), 0);
         ASSERT_EQ(call("_SET_COMPUTE_CLASS_", {txt(kComputeClass)}), 0);
         // Must precede the addition: with IDs on display the new member enters the lists as "GM",
         // a name the stored entry does not have.
         ASSERT_EQ(call("_SET_DIM_DISPLAY_STATUS_", {txt("ACCOUNT"), txt("ID")}), 0);
         ASSERT_EQ(call("_ADD_COMPUTED_VALUE_", {txt("ACCOUNT"), txt("Gm"), txt(""), txt("GM")}), 0);
         // REV is in the subset but not displayed, as ACCOUNT was not expanded; only the top
         // member and the added one show.
         EXPECT_EQ(displayed("ACCOUNT"), (std::vector<std::string>{"NET", "GM"}));
         MessageRecorder log;
         EXPECT_EQ(replay_differences(), "");
         EXPECT_FALSE(log.has(voq::msg583::kReplayMemberLeftOut)) << log.dump();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case on the data as written and a new model attached to it.
    TearDown();
    objects_.clear();
    // GoogleTest has already called SetUp before the body and calls TearDown after it, so starting
    // each round with TearDown and ending the preparation with SetUp keeps the calls paired.
    SetUp();
    c.run();
    // A failed ASSERT_ in a case returns from its lambda only. This check ends the whole test, so
    // later cases do not run after a fatal failure.
    if (HasFatalFailure()) return;
    // Every case ends with its final state replayed, even those whose steps never replay anything
    // themselves.
    EXPECT_EQ(replay_differences(), "");
  }
}

}  // namespace
}  // namespace model_test
