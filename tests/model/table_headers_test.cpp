// Hidden rows and columns, axis header lists and cell address conversions on MLIB.SMALL laid out as
// rows ACCOUNT (Total, .Sales, .Costs) and columns ORG × CUR (NORTH, SOUTH × EUR, USD: columns A to
// D), through the methods a viewer sends.
#include "grid_index.h"
#include "model_fixture.h"
#include "model_internal.h"

namespace model_test {
namespace {

namespace msg583 = voq::msg583;
using Names = std::vector<std::string>;

// Every test starts from the same three rows and four columns. Calls that may be refused report
// failure as a "fail" value rather than an assertion, so a test can expect a refusal with the same
// EXPECT_EQ it uses for a result.
class TableHeaders : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    small_fdb();
    ASSERT_EQ(attach("MLIB.SMALL"), 0);
    ASSERT_EQ(call("_EXPAND_LEVEL_", {txt("ACCOUNT"), num(2)}), 0);
    // The item order sets the column order, EUR before USD. Keeping two members leaves CUR on the
    // column axis; with a single member it becomes a held dimension, as AddressConversions shows.
    ASSERT_EQ(call("_SET_SUBSET_LIST_", {txt("CUR"), num(make_list({{"", "EUR"}, {"", "USD"}}))}), 0);
    ASSERT_EQ(list_items(item_list("DIM_ORDER")), (Names{"ACCOUNT", "ORG", "CUR"}));
  }
  // The coordinates of a cell: {row text, column letters}, or {"fail", ""}.
  std::pair<std::string, std::string> spreadsheet(const std::string& account, const std::string& org,
                                                  const std::string& cur) {
    // The account goes in by ID here ("S", "C"), while positions() takes value names (".Costs").
    // The arguments need a named variable because the call writes the row text and the column
    // letters back into a[1] and a[2].
    Args a{num(make_list({{"ACCOUNT", account}, {"ORG", org}, {"CUR", cur}})), out_text(), out_text()};
    if (call("_GET_SPREADSHEET_FROM_DIM_", a) != 0) return {"fail", ""};
    return {a[1].text, a[2].text};
  }
  Names dims_at(const char* axis, const std::string& coordinate) {
    const int32_t list = make_list({});
    // An empty result and {"fail"} mean different things: the first is an accepted coordinate with
    // no visible member behind it, the second a coordinate or axis word that was refused.
    if (call("_GET_DIM_FROM_SPREADSHEET_", {txt(axis), txt(coordinate), num(list)}) != 0) return {"fail"};
    return list_items(list);
  }
  // The position vectors of a cell named by value names.
  std::pair<Names, Names> positions(const std::string& account, const std::string& org,
                                    const std::string& cur) {
    const int32_t rows = make_list({}), columns = make_list({});
    if (call("_GET_ADDRESS_FROM_DIM_", {num(make_list({{"ACCOUNT", account}, {"ORG", org}, {"CUR", cur}})),
                                        num(rows), num(columns)}) != 0)
      return {{"fail"}, {}};
    // Position numbers come back as number text, so each is parsed and cut to an integer to let
    // the expectations read "2" whatever decimals the text carries.
    auto whole = [](int32_t id) {
      Names out;
      for (const std::string& n : list_items(id))
        out.push_back(std::to_string(static_cast<int>(std::stod(n))));
      return out;
    };
    return {whole(rows), whole(columns)};
  }
  int hide(const char* method, const std::vector<std::pair<std::string, std::string>>& address) {
    return call(method, {num(make_list(address))});
  }
  Names headers(const char* axis) {
    const int32_t list = make_list({});
    EXPECT_EQ(call("_GET_AXIS_HEADERS_", {txt(axis), num(list)}), 0);
    Names out;
    HostListRecord* l = host_list_record(list);
    // The method returns one item per visible row or column, each holding a sublist with one
    // DIM=value entry per dimension on the axis. Joining a sublist with blanks gives strings such
    // as "ORG=NORTH CUR=EUR".
    for (HostListItem* i = l->first_item; i; i = i->next) {
      std::string joined;
      for (const std::string& item : list_items(i->sublist)) joined += (joined.empty() ? "" : " ") + item;
      out.push_back(joined);
    }
    return out;
  }
};

TEST_F(TableHeaders, AxisHeaderLists) {
  EXPECT_EQ(headers("ROW"), (Names{"ACCOUNT=Total", "ACCOUNT=.Sales", "ACCOUNT=.Costs"}));
  EXPECT_EQ(headers("col"),
            (Names{"ORG=NORTH CUR=EUR", "ORG=NORTH CUR=USD", "ORG=SOUTH CUR=EUR", "ORG=SOUTH CUR=USD"}));
  MessageRecorder log;
  EXPECT_EQ(call("_GET_AXIS_HEADERS_", {txt("COLS"), num(make_list({}))}), -1);
  EXPECT_TRUE(log.has(msg583::kBadModeOrOption));
  ASSERT_EQ(call("_SET_COLUMN_DIM_", {txt("_NONE_")}), 0);
  EXPECT_EQ(headers("col"), Names{}) << "no column dimensions";
}

TEST_F(TableHeaders, HidesKeepCoordinatesAndSurviveARedisplay) {
  // USD under NORTH is the second leaf column, hence B. The row number comes back padded with
  // trailing blanks, which the comparison includes.
  EXPECT_EQ(spreadsheet("S", "NORTH", "USD"), (std::pair<std::string, std::string>{"2         ", "B"}));
  // A position vector has one number per dimension level, counted within the parent: SOUTH is the
  // second ORG node and EUR its first child, giving {2, 1}, although the same column is C as a
  // letter.
  EXPECT_EQ(positions(".Costs", "SOUTH", "EUR"), (std::pair<Names, Names>{{"3"}, {"2", "1"}}));
  ASSERT_EQ(hide("_HIDE_COLUMN_", {{"ORG", "NORTH"}, {"CUR", "USD"}}), 0);
  // Positions count the nodes left; letters and leaf numbers keep their values.
  EXPECT_EQ(spreadsheet("C", "SOUTH", "USD"), (std::pair<std::string, std::string>{"3         ", "D"}));
  // SOUTH is still the second ORG node because NORTH keeps its EUR column; only a hide that
  // removed all of NORTH would move it to 1.
  EXPECT_EQ(positions("Total", "SOUTH", "USD"), (std::pair<Names, Names>{{"1"}, {"2", "2"}}));
  EXPECT_EQ(dims_at("COL", "b"), Names{}) << "the hidden column";
  EXPECT_EQ(dims_at("COL", "C"), (Names{"ORG=SOUTH", "CUR=EUR"}));
  EXPECT_EQ(dims_at("ROW", "2"), Names{"ACCOUNT=S"});
  {
    MessageRecorder log;
    // Asking for the position of a hidden column is an error, whereas looking up its letter above
    // succeeds with an empty list.
    EXPECT_EQ(positions("Total", "NORTH", "USD").first, Names{"fail"});
    EXPECT_TRUE(log.has(msg583::kNotOnAxis));
    EXPECT_EQ(hide("_HIDE_COLUMN_", {{"ORG", "NORTH"}, {"CUR", "EUR"}}), -1)
        << "the only column left of NORTH";
    EXPECT_TRUE(log.has(msg583::kOnlySibling));
    EXPECT_EQ(hide("_HIDE_ROW_", {{"ACCOUNT", "Nothing"}}), -1);
    EXPECT_TRUE(log.has(msg583::kRowNotFound));
  }
  // A group: both columns of SOUTH.
  ASSERT_EQ(hide("_HIDE_COLUMN_", {{"ORG", "SOUTH"}}), 0);
  EXPECT_EQ(headers("COL"), Names{"ORG=NORTH CUR=EUR"});
  ASSERT_EQ(hide("_HIDE_ROW_", {{"ACCOUNT", ".Sales"}}), 0);
  // Column and row hides draw on one counter, so the row hide is number 3. The two refused hides
  // in between used up no number.
  EXPECT_EQ(list_items(item_list("HIDECOL")), (Names{"HIDE1=<list>", "HIDE2=<list>"}));
  EXPECT_EQ(list_items(item_list("HIDEROW")), Names{"HIDE3=<list>"});

  // A re-display re-applies every hide under a new number; a hide follows a rename of its value, so
  // the columns stay hidden and the kept hide names them by their new name.
  const int32_t viewer = host_viewer_create();
  ConsolidationModelRecord* m = record();
  // The viewer is registered by hand in an array with room for one ID, taken from the model's own
  // pool. The count has to match it, and it goes back to zero at the end of the test.
  m->viewer_ids = static_cast<int32_t*>(ymalloc(m->pool, sizeof(int32_t)));
  m->viewer_ids[0] = viewer;
  m->viewer_count = 1;
  {
    MessageRecorder log;
    ASSERT_EQ(call("_SET_DIM_VALUE_", {txt("ORG"), txt("SOUTH"), txt("MIDDLE")}), 0);
    EXPECT_FALSE(log.has(msg583::kColumnNotFound)) << "a replayed hide fails silently";
  }
  // Column hides are replayed before row hides and in their old order, so 1, 2, 3 become 4, 5, 6.
  // The split character change below replays them again as 7, 8, 9.
  EXPECT_EQ(list_items(item_list("HIDECOL")), (Names{"HIDE4=<list>", "HIDE5=<list>"}));
  EXPECT_EQ(list_items(item_list("HIDEROW")), Names{"HIDE6=<list>"});
  // The SOUTH group hide was made last, so it is the last item of the column list; its sublist has
  // a single entry because the hide named only ORG.
  const HostListItem* renamed_hide = host_list_record(item_list("HIDECOL"))->first_item;
  while (renamed_hide->next != nullptr) renamed_hide = renamed_hide->next;
  EXPECT_EQ(list_items(renamed_hide->sublist), Names{"ORG=MIDDLE"});
  EXPECT_EQ(headers("COL"), Names{"ORG=NORTH CUR=EUR"});
  ASSERT_EQ(call("_SET_SPLIT_CHARACTER_", {txt("ORG"), txt("/")}), 0);
  EXPECT_EQ(list_items(item_list("HIDECOL")), (Names{"HIDE7=<list>", "HIDE8=<list>"}));
  EXPECT_EQ(list_items(item_list("HIDEROW")), Names{"HIDE9=<list>"});
  EXPECT_EQ(headers("COL"), Names{"ORG=NORTH CUR=EUR"});
  EXPECT_EQ(headers("ROW"), (Names{"ACCOUNT=Total", "ACCOUNT=.Costs"}));
  // Showing the columns again leaves the rows hidden.
  host_viewer_clear(viewer);
  ASSERT_EQ(call("_UNHIDE_COLUMNS_"), 0);
  // The call record was cleared just before, so this counts the unhide alone: one viewer call,
  // however many column hides it drops.
  EXPECT_EQ(host_viewer_calls(viewer).size(), 1u);
  EXPECT_EQ(list_items(item_list("HIDECOL")), Names{});
  EXPECT_EQ(headers("COL").size(), 4u);
  EXPECT_EQ(headers("ROW").size(), 2u);
  ASSERT_EQ(call("_UNHIDE_ROWS_"), 0);
  EXPECT_EQ(headers("ROW").size(), 3u);
  m->viewer_count = 0;
}

TEST_F(TableHeaders, AddressConversions) {
  const int32_t result = make_list({});
  ASSERT_EQ(call("_GET_DIM_FROM_ADDRESS_", {num(make_list({{"", ""}})), num(make_list({})), num(result)}), -1)
      << "a position list must start with a number";
  HostListRecord* rows = nullptr;
  HostListRecord* columns = nullptr;
  const int32_t rows_id = host_list_create(&rows, nullptr, 'L');
  const int32_t columns_id = host_list_create(&columns, nullptr, 'L');
  // These lists must hold real numbers, which make_list does not supply. Index -1 appends, so the
  // columns read {2, 1}: second ORG node, then its first CUR child, which is SOUTH with EUR.
  host_list_insert_number(rows, 2, -1);
  host_list_insert_number(columns, 2, -1);
  host_list_insert_number(columns, 1, -1);
  ASSERT_EQ(call("_GET_DIM_FROM_ADDRESS_", {num(rows_id), num(columns_id), num(result)}), 0);
  EXPECT_EQ(list_items(result), (Names{"ACCOUNT=.Sales", "ORG=SOUTH", "CUR=EUR"}));
  // A held dimension stands first.
  ASSERT_EQ(call("_SET_SUBSET_LIST_", {txt("CUR"), num(make_list({{"", "USD"}}))}), 0);
  ASSERT_EQ(call("_GET_DIM_FROM_ADDRESS_", {num(rows_id), num(columns_id), num(result)}), 0);
  // The result list is reused and comes back with three entries, so the method replaces its
  // content. With CUR held, ORG is the only column level: the leading 2 picks SOUTH and the
  // trailing 1 changes nothing.
  EXPECT_EQ(list_items(result), (Names{"CUR=USD", "ACCOUNT=.Sales", "ORG=SOUTH"}));
  // Only two columns remain, so B is now SOUTH. This method puts the held dimension after those of
  // the axis, unlike the address conversion above.
  EXPECT_EQ(dims_at("COL", "B"), (Names{"ORG=SOUTH", "CUR=USD"}));
  ASSERT_EQ(call("_SET_SUBSET_LIST_", {txt("CUR"), num(make_list({{"", "EUR"}, {"", "USD"}}))}), 0);

  // Spreadsheet mode ends both vectors with an extra 1; without row dimensions the rows are [1].
  record()->flags |= voq::model::kModelSpreadsheet;
  EXPECT_EQ(positions("Total", "NORTH", "USD"), (std::pair<Names, Names>{{"1", "1"}, {"1", "2", "1"}}));
  record()->flags &= ~voq::model::kModelSpreadsheet;
  ASSERT_EQ(call("_SET_COLUMN_DIM_", {txt("ACCOUNT")}), 0);
  // ACCOUNT is now the outermost column dimension, ahead of ORG and CUR: .Costs is 3, NORTH 1 and
  // USD 2.
  EXPECT_EQ(positions(".Costs", "NORTH", "USD"), (std::pair<Names, Names>{{"1"}, {"3", "1", "2"}}));
  // Each account spans four columns, so the block of C starts at 2 * 4 + 1 = 9, the letter I.
  // Without row dimensions the row text is empty.
  EXPECT_EQ(spreadsheet("C", "NORTH", "EUR"), (std::pair<std::string, std::string>{"", "I"}));

  MessageRecorder log;
  const struct {
    const char* axis;
    std::string coordinate;
    voq::MessageId message;
  } refused[] = {{"COL", "A1", msg583::kBadColumnLetters},
                 {"COL", std::string(9, 'A'), msg583::kBadColumnLetters},
                 {"COL", std::string(300, 'Z'), msg583::kBadColumnLetters},
                 {"ROWS", "1", msg583::kBadAxisWord},
                 {"ROW", "1x", msg583::kBadRowNumber}};
  for (const auto& r : refused) {
    EXPECT_EQ(dims_at(r.axis, r.coordinate), Names{"fail"}) << r.coordinate;
    EXPECT_TRUE(log.has(r.message)) << r.coordinate;
  }
  // Eight letters are the longest text accepted, nine being refused above. ZZZZZZZZ counts as
  // column 217180147158, too large for 32 bits, and must not wrap round to a column that exists.
  EXPECT_EQ(dims_at("COL", "ZZZZZZZZ"), Names{}) << "the largest letters name no column here";
  EXPECT_EQ(positions("Total", "NORTH", "GBP").first, Names{"fail"});
  EXPECT_TRUE(log.has(msg583::kValueOrIdNotFound));
  const int32_t r = make_list({}), c = make_list({});
  // An address has to name every dimension; giving one of three is refused for its count, before
  // any question of where the member stands.
  EXPECT_EQ(call("_GET_ADDRESS_FROM_DIM_", {num(make_list({{"ACCOUNT", "Total"}})), num(r), num(c)}), -1);
  EXPECT_TRUE(log.has(voq::msg146::kAddressCountDiffers));
}

// A member that is not found is named with its dimension, followed by what the text is instead (the
// other kind of name of a member) or the nearest name of the kind the method takes.
TEST_F(TableHeaders, AMemberNotFoundIsNamedWithItsNearestName) {
  using Message = std::pair<voq::MessageId, Names>;
  // A case with this note expects none of the four hints, as for "Benefits", which has no near
  // name.
  const Message none{{0, 0}, {}};
  // The inserts are compared in order, and that order differs by message: a nearest-name note
  // starts with the dimension, a wrong-kind note with the text that was passed. Case matters for
  // IDs: "S" is recognised as one, while "s" only leads to the nearest value name .Sales.
  struct Case {
    const char* how;  // "position": value names; "spreadsheet" and "value": IDs
    std::string account;
    Message error;
    Message note;
  } cases[] = {
      {"position",
       "Sales",
       {msg583::kValueOrIdNotFound, {"Sales", "ACCOUNT"}},
       {msg583::kNearestValueName, {"ACCOUNT", ".Sales", "."}}},
      {"position",
       "s",
       {msg583::kValueOrIdNotFound, {"s", "ACCOUNT"}},
       {msg583::kNearestValueName, {"ACCOUNT", ".Sales", "."}}},
      {"position",
       "S",
       {msg583::kValueOrIdNotFound, {"S", "ACCOUNT"}},
       {msg583::kTextIsAnId, {"S", ".Sales", "ACCOUNT"}}},
      {"position", "Benefits", {msg583::kValueOrIdNotFound, {"Benefits", "ACCOUNT"}}, none},
      {"spreadsheet",
       ".Sales",
       {msg583::kIdNotFound, {".Sales", "ACCOUNT"}},
       {msg583::kTextIsAValueName, {".Sales", "S", "ACCOUNT"}}},
      {"spreadsheet",
       "Tota",
       {msg583::kIdNotFound, {"Tota", "ACCOUNT"}},
       {msg583::kNearestId, {"ACCOUNT", "T"}}},
      {"value",
       "Total",
       {msg583::kIdNotFound, {"Total", "ACCOUNT"}},
       {msg583::kTextIsAValueName, {"Total", "T", "ACCOUNT"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.how) + " " + c.account);
    // A new recorder for each case keeps the notes of earlier cases from satisfying or breaking
    // the checks below.
    MessageRecorder log;
    const std::string how = c.how;
    if (how == "position") {
      EXPECT_EQ(positions(c.account, "NORTH", "EUR").first, Names{"fail"});
    } else if (how == "spreadsheet") {
      EXPECT_EQ(spreadsheet(c.account, "NORTH", "EUR").first, "fail");
    } else {
      Args a{num(make_list({{"ACCOUNT", c.account}, {"ORG", "NORTH"}, {"CUR", "EUR"}})), out_number()};
      EXPECT_EQ(call("_GET_VALUES_", a), -1);
    }
    const HostMessage* error = log.find(c.error.first);
    ASSERT_NE(error, nullptr) << log.dump();
    EXPECT_EQ(error->inserts, c.error.second) << error->text;
    // All four hints are checked in each case, so a second hint beside the expected one fails the
    // test too.
    for (voq::MessageId note :
         {msg583::kNearestValueName, msg583::kTextIsAnId, msg583::kTextIsAValueName, msg583::kNearestId})
      if (note == c.note.first) {
        const HostMessage* m = log.find(note);
        ASSERT_NE(m, nullptr) << log.dump();
        EXPECT_EQ(m->inserts, c.note.second) << m->text;
      } else {
        EXPECT_FALSE(log.has(note)) << log.dump();
      }
  }
  // A member the dimension holds but the table does not show has no place in it.
  ASSERT_EQ(call("_COLLAPSE_LEVEL_", {txt("ACCOUNT"), num(1)}), 0);
  MessageRecorder log;
  EXPECT_EQ(positions(".Sales", "NORTH", "EUR").first, Names{"fail"});
  const HostMessage* m = log.find(msg583::kMemberNotShown);
  ASSERT_NE(m, nullptr) << log.dump();
  EXPECT_EQ(m->inserts, (Names{".Sales", "ACCOUNT"}));
  // .Sales still exists in the dimension, so the message must say it is not shown and not that the
  // name is unknown.
  EXPECT_FALSE(log.has(msg583::kValueOrIdNotFound));
}

}  // namespace
}  // namespace model_test
