// _SET_TABLE_ and _GET_TABLE_: the list items an attach builds for a flat and a hierarchical FDB,
// member selection and placement, the limits, passwords, every failure ending, and detaching.
#include "model_fixture.h"

namespace model_test {
namespace {

using voq::model::DimensionRecord;

// A subclass of the model that records the level-label setters the attach sends itself.
std::vector<std::string>& replayed() {
  // One log shared by record_setter and the test that reads it. It lives as long as the program,
  // so a test has to clear it before the attach it wants to watch.
  static std::vector<std::string> calls;
  return calls;
}
// Writes a call as one line of text, the method name followed by its arguments, such as
// "_SET_LBLLV_COLOR_ 'ACCOUNT ' 1 'BLACK'". It does not pass the call on, so the model's own
// setter does not run, and the 0 lets the attach carry on.
int record_setter(CallContext* c, HostObject*, uintptr_t p1, uintptr_t p2) {
  std::string call(host_method_current_name(p1, p2));
  for (int i = 0; i < c->argument_count(); ++i) {
    // The first two descriptors are not arguments of the method, so argument i stands at i + 2.
    const ArgumentDescriptor& d = c->descriptors[i + 2];
    call += " ";
    if (d.kind == kDescriptorNumber) {
      call += std::to_string(static_cast<int>(*static_cast<const double*>(d.value)));
    } else {
      // Whatever is not a number is read as counted text, a length byte followed by that many
      // characters. The quotes keep trailing blanks visible, as in 'ACCOUNT '.
      const auto* counted = static_cast<const unsigned char*>(d.value);
      call += "'" + std::string(reinterpret_cast<const char*>(counted + 1), counted[0]) + "'";
    }
  }
  replayed().push_back(call);
  return 0;
}
// Slots 0 and 1 hand _INIT_ and _TERM_ to the model class, and slot 2 serves all the recorded
// setters. One routine is enough because it asks for the name of the method it was called as.
const MethodRoutine kRecording[] = {&pass_to_parent, &pass_to_parent, &record_setter};
const MethodVector kRecordingVector{3, const_cast<MethodRoutine*>(kRecording)};

std::vector<std::string> dimension_items(int32_t dimension_list) {
  return list_items(dimension_list);
}

// Follows one attach from the object's list down to the model record: the same dimensions,
// justifications and multiplier must appear in both, once as list items and once as fields and
// flags.
TEST_F(ModelTest, FlatFdbOfTheSummaryGivesTheListItems) {
  ledger_fdbs();
  MessageRecorder recorder;
  ASSERT_EQ(attach("MLIB.LEDGER"), 0);
  EXPECT_EQ(table(), "MLIB.LEDGER");
  EXPECT_EQ(item_text("TABLE_NAME"), "MLIB.LEDGER");
  EXPECT_EQ(item_text("COLUMN_DIM"), "ORG     ");
  EXPECT_EQ(item_text("ATTRIBUTES"), "NOSPREADSHEET");
  EXPECT_EQ(item_text("ROWJUST"), "MIDDLE");
  EXPECT_EQ(item_text("COLJUST"), "CENTER");
  double multiplier = 0;
  ASSERT_EQ(host_list_get_named_number(model_, "MULTIPLIER", 10, 1, 1, &multiplier), 0);
  EXPECT_EQ(multiplier, 1.0) << "the multiplier the table scales by (a missing item: none)";
  EXPECT_EQ(
      list_items(item_list("DIMENSIONS")),
      (std::vector<std::string>{"ACCOUNT =<list>", "ORG     =<list>", "PERIOD  =<list>", "CURRENCY=<list>"}));
  // The list of a dimension is nested: DIMENSIONS hangs on the object, ACCOUNT inside DIMENSIONS,
  // and DISPLAYED_VALUES inside ACCOUNT. Each step needs the record of the list above it.
  const int32_t account = item_list("ACCOUNT", host_list_record(item_list("DIMENSIONS")));
  // The comparison covers names, values and order. These nine items are also the fixed front part
  // of a hierarchical dimension, whose level items start right after them.
  EXPECT_EQ(dimension_items(account),
            (std::vector<std::string>{"DISPLAY_STATUS=ALWAYS MISSING EXPBELOW FILL LONG NOINDICATOR",
                                      "DISPLAYED_VALUES=<list>", "FILL_CHAR=.",
                                      "SPLIT_CHAR=", "LABEL=ACCOUNT ", "COMP_VAL=<list>",
                                      "SUMMARY_LINES=<list>", "SUBSET=<list>", "PERM_SUBSET=<list>"}))
      << "a flat dimension has no levels";
  const int32_t period = item_list("PERIOD", host_list_record(item_list("DIMENSIONS")));
  EXPECT_EQ(list_items(period)[0], "DISPLAY_STATUS=MULTIVAL MISSING EXPBELOW FILL LONG NOINDICATOR");
  // The displayed values of ACCOUNT: every member (level 0) in member order.
  const auto displayed = list_items(item_list("DISPLAYED_VALUES", host_list_record(account)));
  ASSERT_FALSE(displayed.empty());
  EXPECT_EQ(displayed[0], "VALUE1=4000");
  // Only displayed dimensions appear here, ACCOUNT for the rows and ORG for the columns, while
  // PRECEDENCE names all four. The record repeats this as dimension_count 4,
  // displayed_dimension_count 2 and row_dimension_count 1.
  EXPECT_EQ(list_items(item_list("DIM_ORDER")), (std::vector<std::string>{"ACCOUNT", "ORG"}));
  EXPECT_EQ(list_items(item_list("PRECEDENCE")),
            (std::vector<std::string>{"DIMENSION1=ACCOUNT ", "DIMENSION2=ORG     ", "DIMENSION3=PERIOD  ",
                                      "DIMENSION4=CURRENCY"}));
  ConsolidationModelRecord* m = record();
  EXPECT_EQ(m->dimension_count, 4);
  EXPECT_EQ(m->displayed_dimension_count, 2);
  EXPECT_EQ(m->row_dimension_count, 1);
  EXPECT_EQ(m->multiplier, 1.0);
  // The record keeps as bits what the list shows as text: MIDDLE of ROWJUST is 0x80 and CENTER of
  // COLJUST is 0x2.
  EXPECT_EQ(m->row_justification, 0x80u);
  EXPECT_EQ(m->column_justification, 0x2u);
  // ACCOUNT is displayed and carries the always flag, matching ALWAYS in its DISPLAY_STATUS.
  // PERIOD is not displayed, so it is held at a single chosen member and its status reads
  // MULTIVAL.
  EXPECT_EQ(m->dimensions[0].flags, voq::model::kDimLong | voq::model::kDimAlways | voq::model::kDimFirst);
  EXPECT_EQ(m->dimensions[2].flags, voq::model::kDimLong | voq::model::kDimHeld);
  EXPECT_EQ(m->dimensions[2].chosen_count, 1);
  EXPECT_FALSE(recorder.has(voq::msg583::kNotAvailable)) << "the attach sends only methods that exist\n"
                                                         << recorder.dump();
}

TEST_F(ModelTest, HierarchicalFdbOfTheBuildGivesLevelLists) {
  ledger_fdbs();
  MessageRecorder recorder;
  ASSERT_EQ(attach("MLIB.CONSOL"), 0);
  EXPECT_TRUE(voq::model::model_method_available("_GET_DIM_COUNTS_"));
  EXPECT_FALSE(recorder.has(voq::msg583::kNotAvailable)) << recorder.dump();
  ConsolidationModelRecord* m = record();
  const DimensionRecord& account = m->dimensions[0];
  ASSERT_GE(account.level_count, 1);
  const int32_t list = item_list("ACCOUNT", host_list_record(item_list("DIMENSIONS")));
  const auto items = dimension_items(list);
  // The stored level labels replay through the level-label methods, which make the LABEL lists.
  ASSERT_EQ(items.size(), 9u + 2u * static_cast<std::size_t>(account.level_count));
  EXPECT_EQ(items[9], "LEVEL1=<list>");
  EXPECT_EQ(items[10], "LABEL1=<list>");
  EXPECT_EQ(items.back(), "LABEL" + std::to_string(account.level_count) + "=<list>");
  const auto label1 = list_items(item_list("LABEL1", host_list_record(list)));
  ASSERT_GE(label1.size(), 2u);
  EXPECT_EQ(label1[0], "BACKGROUND_COLOR=WHITE");
  EXPECT_EQ(label1[1], "COLOR=BLACK");
  const int32_t level1 = item_list("LEVEL1", host_list_record(list));
  // The level's own colours and font stay blank and its multiplier missing, because the stored
  // label colours go to LABEL1. Of the stored label settings only the bottom border is checked on
  // the level as well, a little further down.
  EXPECT_EQ(list_items(level1),
            (std::vector<std::string>{
                "BACKGROUND_COLOR= ", "COLOR= ", "FONT= ", "PATTERN= ", "FORMAT= ", "PROTECT=N",
                "MULTIPLIER=" + std::to_string(host_missing_value()), "TOP     =<list>", "BOTTOM  =<list>",
                "LEFT    =<list>", "RIGHT   =<list>"}));
  // Levels count from 1 in the item names and from 0 in the record, so LEVEL1 is
  // level_attributes[0], and both must name the same list.
  EXPECT_EQ(account.level_attributes[0].list_id, level1);
  // The stored bottom border of the level labels reaches the level too.
  EXPECT_EQ(list_items(account.level_attributes[0].side_list_ids[1]),
            (std::vector<std::string>{"BORDER_COLOR=GRAY", "BORDER_STYLE=SOLID", "BORDER_WIDTH=THIN"}));
  // Without a selection the first two dimensions show their level-0 members.
  EXPECT_EQ(account.chosen_count, 2);
  EXPECT_EQ(list_items(item_list("DISPLAYED_VALUES", host_list_record(list))),
            (std::vector<std::string>{"VALUE1=Net income", "VALUE2=Balance sheet"}));
}

// The stored level labels of each level are replayed to the model as method sends: colours, the
// bottom border (level and level label) and the font through the font object.
TEST_F(ModelTest, StoredLevelLabelsAreReplayed) {
  // The test class takes the model's place, so the setters that the attach sends to its own object
  // arrive at record_setter instead of changing the lists.
  ledger_fdbs();
  HostClassSpec spec;
  spec.name = "VOQ.TEST.REPLAY";
  spec.parent = voq::model::kModelClassName;
  spec.vector = &kRecordingVector;
  spec.methods = {{"_INIT_", 0}, {"_TERM_", 1}};
  for (const char* setter :
       {"_SET_LBLLV_COLOR_", "_SET_LBLLV_BACKGROUND_COLOR_", "_SET_LEVEL_BORDER_COLOR_",
        "_SET_LBLLV_BORDER_COLOR_", "_SET_LEVEL_BORDER_STYLE_", "_SET_LBLLV_BORDER_STYLE_",
        "_SET_LEVEL_BORDER_WIDTH_", "_SET_LBLLV_BORDER_WIDTH_", "_SET_LBLLV_FONT_"})
    spec.methods.push_back({setter, 2});
  spec.catch_all_slot = -1;
  ASSERT_EQ(host_class_register(spec), 0);
  HostObject* o = make_object("VOQ.TEST.REPLAY");
  ASSERT_NE(o, nullptr);
  // The log outlives single tests and the object has just been created, so it is emptied here to
  // hold the sends of this attach alone.
  replayed().clear();
  ASSERT_EQ(call("_SET_TABLE_", {txt("MLIB.CONSOL")}, o), 0);
  // Four dimensions with one level each and nine setters per level make 36 calls: two for colours,
  // six for the border and one for the font.
  ASSERT_EQ(replayed().size(), 4u * 9u) << "one level entry per dimension";
  const std::vector<std::string> first(replayed().begin(), replayed().begin() + 8);
  EXPECT_EQ(first, (std::vector<std::string>{"_SET_LBLLV_COLOR_ 'ACCOUNT ' 1 'BLACK'",
                                             "_SET_LBLLV_BACKGROUND_COLOR_ 'ACCOUNT ' 1 'WHITE'",
                                             "_SET_LEVEL_BORDER_COLOR_ 'ACCOUNT ' 1 'BOTTOM' 'GRAY'",
                                             "_SET_LBLLV_BORDER_COLOR_ 'ACCOUNT ' 1 'BOTTOM' 'GRAY'",
                                             "_SET_LEVEL_BORDER_STYLE_ 'ACCOUNT ' 1 'BOTTOM' 'SOLID'",
                                             "_SET_LBLLV_BORDER_STYLE_ 'ACCOUNT ' 1 'BOTTOM' 'SOLID'",
                                             "_SET_LEVEL_BORDER_WIDTH_ 'ACCOUNT ' 1 'BOTTOM' 'THIN'",
                                             "_SET_LBLLV_BORDER_WIDTH_ 'ACCOUNT ' 1 'BOTTOM' 'THIN'"}));
  // Only the start is compared, because the last argument of the font call depends on the run.
  // CURRENCY fills all eight characters of a name and so shows no padding in the next check.
  EXPECT_EQ(replayed()[8].rfind("_SET_LBLLV_FONT_ 'ACCOUNT ' 1 ", 0), 0u) << replayed()[8];
  EXPECT_EQ(replayed().back().rfind("_SET_LBLLV_FONT_ 'CURRENCY' 1 ", 0), 0u);
}

// A selection is a list with one item per dimension, either a single member as text or a sublist
// of members. The lower-case "account" still finds ACCOUNT, so dimension names match in any case.
TEST_F(ModelTest, SelectionChoosesTheShallowestLevelAndPlacesTheDimension) {
  small_fdb();
  HostListRecord* selection = nullptr;
  const int32_t selection_id = host_list_create(&selection, nullptr, 'L');
  HostListRecord* accounts = nullptr;
  const int32_t accounts_id = host_list_create(&accounts, nullptr, 'L');
  // The leading dots give the level: Total stands at level 0, .Sales and .Costs at level 1. All
  // three count as selected, but only the shallowest level is chosen for display, which leaves
  // Total, member 0.
  for (const char* name : {".Sales", "Total", ".Costs"})
    host_list_insert_char(accounts, name, static_cast<int32_t>(std::strlen(name)), -1);
  host_list_insert_sublist(selection, accounts_id, -1, "account", 7);
  host_list_insert_char(selection, "EUR", 3, -1, "CUR", 3);
  ASSERT_EQ(attach("MLIB.SMALL", {num(selection_id)}), 0);
  ConsolidationModelRecord* m = record();
  ASSERT_NE(m->fdb, nullptr);
  EXPECT_EQ(m->dimensions[0].chosen_count, 1) << "only the level-0 member of those listed";
  EXPECT_EQ(m->dimensions[0].chosen[0], 0);
  EXPECT_EQ(m->dimensions[0].selected_count, 3);
  EXPECT_EQ(m->dimensions[2].chosen_count, 1);
  EXPECT_NE(m->dimensions[2].flags & voq::model::kDimHeld, 0u) << "one member chosen: held";

  // Two chosen members of the third dimension make it a further column dimension.
  HostListRecord* both = nullptr;
  const int32_t both_id = host_list_create(&both, nullptr, 'L');
  HostListRecord* currencies = nullptr;
  const int32_t currencies_id = host_list_create(&currencies, nullptr, 'L');
  host_list_insert_char(currencies, "USD", 3, -1);
  host_list_insert_char(currencies, "EUR", 3, -1);
  host_list_insert_sublist(both, currencies_id, -1, "CUR", 3);
  // USD is member 1 and was listed before EUR, so chosen[0] is 1 and not 0. Two chosen members
  // also lift the dimension from held to displayed: it joins display_order as the third entry,
  // while COLUMN_DIM still names ORG.
  ASSERT_EQ(attach("MLIB.SMALL", {num(both_id)}), 0);
  m = record();
  ASSERT_EQ(m->displayed_dimension_count, 3);
  EXPECT_EQ(m->display_order[2], 2);
  EXPECT_EQ(m->dimensions[2].chosen[0], 1) << "selection order";
  EXPECT_EQ(item_text("COLUMN_DIM"), "ORG     ");
}

// An empty list is not the same as no list: the id of a list without items attaches the table but
// leaves open_data_flag at 0, while an attach without a selection sets it.
TEST_F(ModelTest, EmptySelectionListLoadsTheDescriptionOnly) {
  small_fdb();
  const int32_t empty = make_list({});
  ASSERT_EQ(attach("MLIB.SMALL", {num(empty)}), 0);
  EXPECT_EQ(record()->open_data_flag, 0);
  EXPECT_EQ(table(), "MLIB.SMALL");
  ASSERT_EQ(attach("MLIB.SMALL"), 0);
  EXPECT_EQ(record()->open_data_flag, 1);
  // The same empty selection as in the first attach, now after a full one, shows that an attach
  // does not reset the flag.
  ASSERT_EQ(attach("MLIB.SMALL", {num(empty)}), 0);
  EXPECT_EQ(record()->open_data_flag, 1) << "once set, the flag stays";
}

TEST_F(ModelTest, BlankNameDetachesAndTellsTheViewers) {
  small_fdb();
  ASSERT_EQ(attach("MLIB.SMALL"), 0);
  ConsolidationModelRecord* m = record();
  const int32_t viewer = host_viewer_create();
  // The viewer is entered by hand, without the model's own method for it. The id array comes from
  // the model's pool, like the other storage of the record.
  m->viewer_ids = static_cast<int32_t*>(ymalloc(m->pool, sizeof(int32_t)));
  m->viewer_ids[0] = viewer;
  m->viewer_count = 1;
  // Three blanks count as an empty name, so this is a successful detach that answers 0, unlike the
  // failed attaches in the other tests.
  ASSERT_EQ(attach("   "), 0);
  EXPECT_EQ(table(), "");
  EXPECT_EQ(m->fdb, nullptr);
  EXPECT_EQ(m->dimension_count, 0);
  EXPECT_EQ(list_items(item_list("DIMENSIONS")).size(), 0u);
  // The single expected call shows that the viewer is told once for the whole detach and not once
  // per dimension.
  ASSERT_EQ(host_viewer_calls(viewer).size(), 1u);
  EXPECT_EQ(host_viewer_calls(viewer)[0].method, "_UPDATE_DIM_");
  // Takes the hand-made viewer out again, so that the model has no viewer left to tell when the
  // fixture ends.
  m->viewer_count = 0;
}

TEST_F(ModelTest, LimitsOfMemoryAndBuffer) {
  small_fdb();
  struct Case {
    double memory, buffer;
    int result, message;
  };
  // The buffer limit depends on the memory value: with memory 0 a buffer of 1024 passes and 1025
  // is refused, with memory 2 the edge lies between 128 and 129. Negative values have a message
  // each, 134 for memory and 135 for the buffer.
  const Case cases[] = {{-1, 0, -1, 134},   {0, -1, -1, 135}, {0, 1024, 0, 0},
                        {0, 1025, -1, 136}, {2, 128, 0, 0},   {2, 129, -1, 136}};
  ASSERT_EQ(attach("MLIB.SMALL"), 0);
  for (const Case& c : cases) {
    MessageRecorder recorder;
    // The leading 0 and the empty text stand for no selection and no password, so only the two
    // limits vary.
    EXPECT_EQ(attach("MLIB.SMALL", {num(0), txt(""), num(c.memory), num(c.buffer)}), c.result)
        << c.memory << "/" << c.buffer;
    if (c.message != 0) {
      EXPECT_TRUE(recorder.has(583, c.message)) << recorder.dump();
    }
    // The table attached before the loop must survive every refusal, which holds only while the
    // limits are checked before the old table is let go.
    EXPECT_EQ(table(), "MLIB.SMALL") << "a refused limit changes nothing";
  }
}

TEST_F(ModelTest, PasswordsOfTheEntry) {
  small_fdb("SECRET", "opensesa");
  small_fdb("OTHER");
  ASSERT_EQ(attach("MLIB.OTHER"), 0);
  {
    // Nine characters: refused before anything changes; the password is neither logged nor kept.
    MessageRecorder recorder;
    // Trailing blanks do not count, so this is a password of nine characters, one more than the
    // eight allowed. The check comes before the detach, which is why MLIB.OTHER is still attached.
    EXPECT_EQ(attach("MLIB.SECRET", {num(0), txt("opensesam  ")}), -1);
    EXPECT_EQ(model_->last_error_code, -5);
    EXPECT_TRUE(recorder.has(voq::msg583::kPasswordTooLong)) << recorder.dump();
    EXPECT_EQ(table(), "MLIB.OTHER") << "the current table stays";
    EXPECT_EQ(recorder.dump().find("opensesam"), std::string::npos);
  }
  {
    MessageRecorder recorder;
    // This password has a permitted length, so it is compared only once the entry is being opened.
    // By then the old table is gone, and the refusal ends with no table at all.
    EXPECT_EQ(attach("MLIB.SECRET", {num(0), txt("wrongpw")}), -1);
    EXPECT_EQ(model_->last_error_code, -5);
    // The numbered message is logged; the handler gets the code alone, so the cause is told once.
    EXPECT_TRUE(recorder.has(voq::msg583::kEntryPasswordWrong)) << recorder.dump();
    EXPECT_EQ(model_->last_error_text, "");
    EXPECT_EQ(table(), "") << "a refused entry leaves the model detached";
    EXPECT_EQ(recorder.dump().find("wrongpw"), std::string::npos);
  }
  ASSERT_EQ(attach("MLIB.SECRET", {num(0), txt("opensesa")}), 0);
  EXPECT_EQ(table(), "MLIB.SECRET");
  // A password in the options opens the entry but is kept nowhere.
  ASSERT_EQ(attach("MLIB.SECRET(PW=opensesa)"), 0);
  EXPECT_EQ(table(), "MLIB.SECRET");
  EXPECT_EQ(item_text("TABLE_NAME"), "MLIB.SECRET");
}

// Runs through the ways an attach can fail after the old table was let go. Each must answer -1 and
// end with no table, no fdb, no dimensions and an empty DIMENSIONS list.
TEST_F(ModelTest, FailedAttachesLeaveTheModelDetached) {
  small_fdb();
  // Duplicate long labels at one level (583/1031); equal texts at different levels are accepted.
  consobj_test::write_fdb_with_cells(
      "MLIB", "DUP", {{"ACCOUNT", {"A", "B", "A"}, 8, 'A'}, {"ORG", {"X"}, 8, 'O'}}, {{{0, 0}, 1}}, 1);
  // "A" and ".A" differ by their level dot and may stand in one dimension, whereas DUP holds "A"
  // twice at level 0.
  consobj_test::write_fdb_with_cells(
      "MLIB", "LEVELS", {{"ACCOUNT", {"A", ".A", "B"}, 8, 'A', {0, 1, 0}}, {"ORG", {"X"}, 8, 'O'}},
      {{{0, 0}, 1}}, 2);
  ASSERT_EQ(attach("MLIB.LEVELS"), 0) << "the pad count is part of the key";
  consobj_test::write_fdb_with_cells("MLIB", "EMPTY",
                                     {{"ACCOUNT", {"A", "B"}, 8, 'A'}, {"ORG", {"X"}, 8, 'O'}}, {}, 2);
  struct Case {
    const char* what;
    Args args;
    int catalog, number;
  };
  HostListRecord* numeric = nullptr;
  const int32_t numeric_item = host_list_create(&numeric, nullptr, 'L');
  // A number under a dimension name is neither a member text nor a sublist of members.
  host_list_insert_number(numeric, 3, -1, "ORG", 3);
  const int32_t unknown_member = make_list({{"ORG", "WEST"}});
  const int32_t unknown_dimension = make_list({{"REGION", "NORTH"}});
  // Catalog 0 marks the cases where no particular message is checked, only the failure and the
  // detached state.
  const Case cases[] = {
      {"no such entry", {txt("MLIB.NOPE")}, 0, 0},
      {"bad name", {txt("MLIB.9X")}, 0, 0},
      {"selection item neither text nor list", {txt("MLIB.SMALL"), num(numeric_item)}, 583, 12},
      {"selected member missing", {txt("MLIB.SMALL"), num(unknown_member)}, 583, 10},
      {"selected dimension missing", {txt("MLIB.SMALL"), num(unknown_dimension)}, 146, 481},
      {"duplicate member name", {txt("MLIB.DUP")}, 583, 1031},
      {"no cells", {txt("MLIB.EMPTY")}, 583, 1072},
  };
  for (const Case& c : cases) {
    // Attached afresh for each case, because the case before left the model detached and the
    // checks below would then pass without proving anything.
    ASSERT_EQ(attach("MLIB.SMALL"), 0);
    MessageRecorder recorder;
    Args args = c.args;
    EXPECT_EQ(call("_SET_TABLE_", args), -1) << c.what << ": a refused attach answers a failure";
    if (c.catalog != 0) {
      EXPECT_TRUE(recorder.has(c.catalog, c.number)) << c.what << "\n" << recorder.dump();
    }
    EXPECT_EQ(table(), "") << c.what;
    EXPECT_EQ(record()->fdb, nullptr) << c.what;
    EXPECT_EQ(record()->dimension_count, 0) << c.what;
    EXPECT_EQ(list_items(item_list("DIMENSIONS")).size(), 0u) << c.what;
  }
}

// A selected member the entry does not hold is named, then the nearest label as the selection must
// give it: with the level characters the entry holds.
TEST_F(ModelTest, ASelectedMemberNotHeldIsFollowedByTheNearestLabel) {
  consobj_test::write_fdb_with_cells(
      "MLIB", "NEAR",
      {{"ACCOUNT", {"Total", ".Sales", ".Costs"}, 8, 'A', {0, 1, 1}}, {"ORG", {"NORTH", "SOUTH"}, 8, 'O'}},
      {{{1, 0}, 1}}, 2);
  struct Case {
    const char* dimension;
    const char* given;
    std::vector<std::string> note;  // the inserts of 583/1015; empty when nothing comes near
  };
  // The given names miss by a level dot, by a final letter and by two swapped letters, and each
  // still leads to one held label. "Westward" is close to neither NORTH nor SOUTH, so the error
  // must stand without a note.
  const Case cases[] = {
      {"ACCOUNT", "Sales", {"ACCOUNT", ".Sales", "."}},
      {"ACCOUNT", ".Cost", {"ACCOUNT", ".Costs", "."}},
      {"ORG", "NORHT", {"ORG", "NORTH", "."}},
      {"ORG", "Westward", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    MessageRecorder recorder;
    EXPECT_EQ(attach("MLIB.NEAR", {num(make_list({{c.dimension, c.given}}))}), -1);
    const HostMessage* error = recorder.find(voq::msg583::kMemberNotInDimension);
    ASSERT_NE(error, nullptr) << recorder.dump();
    EXPECT_EQ(error->inserts, std::vector<std::string>{c.given});
    const HostMessage* note = recorder.find(voq::msg583::kNearestValueName);
    if (c.note.empty()) {
      EXPECT_EQ(note, nullptr) << recorder.dump();
    } else {
      ASSERT_NE(note, nullptr) << recorder.dump();
      EXPECT_EQ(note->inserts, c.note);
    }
  }
  // The label exactly as the first note gave it, with its dot, is accepted.
  EXPECT_EQ(attach("MLIB.NEAR", {num(make_list({{"ACCOUNT", ".Sales"}}))}), 0);
}

// A selection list id that names no list refuses the attach with its message and detaches the model,
// so that no later method (an in-place save above all) works on the entry attached before.
TEST_F(ModelTest, ASelectionThatIsNoListRefusesTheAttachAndDetaches) {
  small_fdb();
  small_fdb("OTHER");
  const fs::path before = dir_ / "small.fdb";
  const auto size = fs::file_size(before);
  // Three ways for an id to be no list: a positive number that was never handed out, a negative
  // one, and 1e12, which is beyond the range of a 32-bit id.
  for (const double id : {999999.0, -3.0, 1e12}) {
    ASSERT_EQ(attach("MLIB.SMALL"), 0);
    MessageRecorder recorder;
    EXPECT_EQ(attach("MLIB.OTHER", {num(id)}), -1) << id;
    const HostMessage* m = recorder.find(voq::msg583::kSelectionNotAList);
    ASSERT_NE(m, nullptr) << recorder.dump();
    // The message names the entry that was being attached, not MLIB.SMALL, which was attached
    // before.
    EXPECT_EQ(m->inserts.at(1), "MLIB.OTHER");
    EXPECT_EQ(table(), "") << id;
    EXPECT_EQ(record()->fdb, nullptr) << id;
    // With nothing attached the save has no target, so it fails with its own message and the file
    // of the entry attached earlier keeps its size.
    EXPECT_EQ(call("_SAVE_"), -1);
    EXPECT_TRUE(recorder.has(voq::msg146::kNoFdbAttached)) << recorder.dump();
    EXPECT_EQ(fs::file_size(before), size);
  }
}

// Selection names and option texts longer than their fields are cut at the field, never copied
// past it.
TEST_F(ModelTest, OverlongSelectionNamesAndOptionsAreBounded) {
  small_fdb();
  // The same 300 characters go in by both routes a selection offers, as a single text under ORG
  // and as a member of the sublist under CUR. Cut or not, the name matches no member, so the
  // attach fails in the ordinary way and detaches.
  const std::string long_name(300, 'Z');
  HostListRecord* names = nullptr;
  const int32_t names_id = host_list_create(&names, nullptr, 'L');
  host_list_insert_char(names, long_name.data(), static_cast<int32_t>(long_name.size()), -1);
  const int32_t selection = make_list({{"ORG", long_name}});
  host_list_insert_sublist(host_list_record(selection), names_id, -1, "CUR", 3);
  MessageRecorder recorder;
  EXPECT_EQ(attach("MLIB.SMALL", {num(selection)}), -1);
  EXPECT_TRUE(recorder.has(voq::msg583::kMemberNotInDimension));
  EXPECT_EQ(table(), "");
  // An option text of this length must end as a plain refusal as well, with no table attached
  // afterwards.
  EXPECT_EQ(attach("MLIB.SMALL(PW=" + std::string(240, 'x') + ")"), -1);
  EXPECT_EQ(table(), "");
}

}  // namespace
}  // namespace model_test
