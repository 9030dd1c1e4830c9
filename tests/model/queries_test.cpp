// Member lookups (value, ID, labels) and the dimension and value queries, on a small hierarchical
// FDB and on the example ledger's FDBs, where every cell is compared with the engine's own value.
#include <cmath>
#include <map>
#include <vector>

#include "model_fixture.h"
#include "model_internal.h"
#include "support/stored_fdb.h"

namespace model_test {
namespace {

using voq::model::DimensionRecord;

// The literal indexes in these tests follow the order small_fdb() writes: dimensions ACCOUNT 0,
// ORG 1, CUR 2, and members of ACCOUNT Total 0, .Sales 1, .Costs 2. Reordering the fixture's
// tables changes the expected numbers here.
class Queries : public SmallModelTest {};

TEST_F(Queries, LookupsByValueIdAndLabel) {
  DimensionRecord* account = dim(0);
  struct Case {
    const char* text;
    // 1 accepts any member of the dimension, 0 just the chosen ones: .Sales is found at 1 with 1
    // but gives -1 with 0, because Total alone is chosen.
    int wanted;
    // A member index, -1 when no member matches, or -99 when the lookup cannot be made at all.
    // "Total       X" has 13 characters against a value width of 12, hence -99 and not -1.
    int32_t by_value, by_id;
  };
  // Chosen members of ACCOUNT: only Total (level 0).
  const Case cases[] = {
      {"Total", 1, 0, -1},    {"Total", 0, 0, -1},
      {".Sales", 1, 1, -1},   {".Sales", 0, -1, -1},
      {"Sales", 1, -1, -1},   {"..Sales", 1, -1, -1},
      {"S", 1, -1, 1},        {"C", 0, -1, -1},
      {"Nothing", 1, -1, -1}, {"Total       X", 1, -99, -99},
  };
  // Each text goes through both lookups, so a value must not match as an ID or the reverse: "S" is
  // 1 by ID and -1 by value. The leading dot is part of the value, which is why "Sales" and
  // "..Sales" both miss.
  for (const Case& c : cases) {
    const int32_t length = static_cast<int32_t>(std::strlen(c.text));
    EXPECT_EQ(voq::model::find_member_by_value(account, c.text, length, c.wanted), c.by_value) << c.text;
    EXPECT_EQ(voq::model::find_member_by_id(account, c.text, length, c.wanted), c.by_id) << c.text;
  }
  EXPECT_EQ(voq::model::find_member_by_long_label(account, ".Costs", 6, 1), 2);
  EXPECT_EQ(voq::model::lookup_member_id(account, "C", 1), 2);
  EXPECT_EQ(voq::model::lookup_member_id(account, "TOOLONGID", 9), -99);
  EXPECT_EQ(voq::model::find_member_by_short_label(account, "S", 1, 1), -99) << "no short labels";
  EXPECT_EQ(voq::model::find_member_by_id(dim(1), "NORTH", 5, 1), -99) << "no ID table";
  // Having children comes from the hierarchy, being expanded from what is shown: Total has two
  // children, but neither is chosen, so it counts as not expanded.
  EXPECT_EQ(voq::model::member_has_children(account, 0), 1);
  EXPECT_EQ(voq::model::member_is_expanded(account, 0), 0);
}

TEST(MemberLists, EveryPositionOfListsAroundTheGroupSizeIsFound) {
  // Lists are searched eight members at a time, the rest one by one.
  for (int32_t count : {0, 1, 7, 8, 9, 15, 16, 17, 200}) {
    std::vector<int32_t> list(static_cast<std::size_t>(count));
    // Steps of three (1, 4, 7, ...) leave gaps, so there are absent numbers between the members as
    // well as outside them.
    for (int32_t i = 0; i < count; ++i) list[static_cast<std::size_t>(i)] = 3 * i + 1;
    for (int32_t i = 0; i < count; ++i)
      EXPECT_TRUE(voq::model::member_listed(list.data(), count, 3 * i + 1)) << count << "/" << i;
    // In order: below the first member, in the gap between 1 and 4, the number that would come
    // next, and a negative one. For a count of 0 this loop is the whole check, as the loop above
    // has no turns.
    for (int32_t absent : {0, 2, 3 * count + 1, -1})
      EXPECT_FALSE(voq::model::member_listed(list.data(), count, absent)) << count << "/" << absent;
    // Members past the count are not on the list.
    if (count > 1) {
      // The last member is still in memory, just past the shortened count. With count 8, the
      // number 22 sits at position 7 while 7 is passed, so a search that took a full group of
      // eight there would wrongly find it.
      EXPECT_FALSE(voq::model::member_listed(list.data(), count - 1, 3 * (count - 1) + 1));
    }
  }
  // A null list must be answered before any element is read, even though the count says 5.
  EXPECT_FALSE(voq::model::member_listed(nullptr, 5, 1));
}

TEST(MemberNames, TrailingBlanksAndNulsAreStrippedAroundTheWordSize) {
  // Blanks go eight at a time from the end, the rest (and NULs) one by one.
  const struct {
    // A std::string, since some cases hold NULs inside the text; those are built with an explicit
    // size of 16, as a plain literal would end at its first NUL.
    std::string text;
    // How many leading characters remain. In the last NUL case five NULs go one by one, then eight
    // blanks as one group, leaving the 3 of "C12".
    std::size_t length;
  } cases[] = {
      {"", 0},
      {"        ", 0},
      {"                 ", 0},
      {"A", 1},
      {"A       ", 1},
      {"A        ", 1},
      {"Ratio 12        ", 8},
      {"ABCDEFGH        ", 8},
      {" A              ", 2},
      {std::string("C12\0    \0       ", 16), 3},
      {std::string("C12        \0\0\0\0\0", 16), 3},
      {"ABCDEFGHIJKLMNOP", 16},
  };
  // The expected text is a prefix of the input, so leading blanks have to stay: " A" keeps both of
  // its characters.
  for (const auto& c : cases)
    EXPECT_EQ(voq::model::strip(c.text), c.text.substr(0, c.length)) << "[" << c.text << "]";
}

TEST_F(Queries, FindDimension) {
  ConsolidationModelRecord* m = record();
  // 7 is no valid index among three dimensions, so an index left alone can be told from one set to
  // -1.
  int32_t index = 7;
  // Surrounding blanks and letter case do not matter to the match.
  EXPECT_EQ(voq::model::find_dimension(m, "  org  ", 7, &index, 0), dim(1));
  EXPECT_EQ(index, 1);
  index = 7;
  EXPECT_EQ(voq::model::find_dimension(m, "ACCOUNTXY", 9, &index, 0), nullptr);
  EXPECT_EQ(index, 7) << "a name over 8 characters leaves the index alone";
  // The last argument 1 restricts the search to displayed dimensions. CUR exists but is held, so
  // the search runs and reports -1, unlike the overlong name above.
  EXPECT_EQ(voq::model::find_dimension(m, "CUR", 3, &index, 1), nullptr) << "held, not displayed";
  EXPECT_EQ(index, -1);
  EXPECT_EQ(voq::model::find_dimension(m, "ORG", 3, &index, 1), dim(1));
  EXPECT_EQ(index, 1);
}

TEST_F(Queries, ListGettersAndCounts) {
  // The old item shows that a getter replaces the list's contents: the exact comparison below
  // would fail if OLD were still there.
  const int32_t list = make_list({{"OLD", "x"}});
  Args a{txt("account"), num(list), out_number()};
  ASSERT_EQ(call("_GET_DIM_VALUES_", a), 0);
  EXPECT_EQ(list_items(list), (std::vector<std::string>{"Total", ".Sales", ".Costs"}));
  EXPECT_EQ(a[2].number, 12);
  Args d{txt("ACCOUNT"), num(list), out_number()};
  ASSERT_EQ(call("_GET_DISPLAYED_DIM_VALUES_", d), 0);
  EXPECT_EQ(list_items(list), std::vector<std::string>{"VALUE1=Total"});
  // The same list is reused, so the first getter meets the item VALUE1 and has to remove it even
  // though it has nothing to add.
  for (const char* getter :
       {"_GET_SUBSET_LIST_", "_GET_COMPUTED_VALUES_", "_GET_SUMMARY_LINES_", "_GET_PERM_SUBSET_LIST_"}) {
    ASSERT_EQ(call(getter, {txt("ACCOUNT"), num(list)}), 0) << getter;
    EXPECT_TRUE(list_items(list).empty()) << getter;
  }
  // The second argument receives the levels of the dimension, the third those displayed. Total is
  // level 1 and its children level 2, but Total alone is chosen, giving 2 and 1.
  Args levels{txt("ACCOUNT"), out_number(), out_number()};
  ASSERT_EQ(call("_GET_NUMBER_OF_LEVELS_", levels), 0);
  EXPECT_EQ(levels[1].number, 2);
  EXPECT_EQ(levels[2].number, 1);
  // A dimension without a hierarchy counts as one level, not zero.
  Args flat{txt("ORG"), out_number(), out_number()};
  ASSERT_EQ(call("_GET_NUMBER_OF_LEVELS_", flat), 0);
  EXPECT_EQ(flat[1].number, 1);
  EXPECT_EQ(flat[2].number, 1);
  Args values{txt("ACCOUNT"), out_number(), out_number()};
  ASSERT_EQ(call("_GET_NUMBER_OF_VALUES_", values), 0);
  EXPECT_EQ(values[1].number, 3);
  EXPECT_EQ(values[2].number, 1);
  Args rows{out_number()};
  ASSERT_EQ(call("_GET_NUMROWS_", rows), 0);
  EXPECT_EQ(rows[0].number, record()->fdb->header.inserted_cells);
  MessageRecorder recorder;
  EXPECT_EQ(call("_GET_DIM_VALUES_", {txt("REGION"), num(list)}), -1);
  EXPECT_TRUE(recorder.has(voq::msg146::kNotADimension));
}

TEST_F(Queries, ValueLevelIdAndDescription) {
  struct Case {
    const char* method;
    Args args;
    int result;
    // Compared from args[2] on, so an input argument can be listed too, as "untouched" is to show
    // that the call did not write to it.
    std::vector<std::string> texts;  // expected text results from argument 3 on ("" numbers skipped)
    double number;                   // expected number in argument 3, or -1
    int message;                     // 583/n logged, or 0
  };
  // Levels are returned from 1, while small_fdb() gives them from 0: .Sales is written as 1 and
  // read as 2. IDs come back padded to 8 characters and values to the dimension's width of 12. An
  // unknown member is an error with message 83 unless the caller passes the argument for the Y/N
  // answer; then the result is 0 and the answer "N".
  const Case cases[] = {
      {"_GET_DIM_VALUE_LEVEL_", {txt("ACCOUNT"), txt(".Sales"), out_number()}, 0, {}, 2, 0},
      {"_GET_DIM_VALUE_LEVEL_", {txt("ORG"), txt("SOUTH"), out_number()}, 0, {}, 1, 0},
      {"_GET_DIM_VALUE_LEVEL_", {txt("ORG"), txt("WEST"), out_number()}, -1, {}, -1, 83},
      {"_GET_DIM_VALUE_ID_", {txt("ACCOUNT"), txt(".Costs"), out_text()}, 0, {"C       "}, -1, 0},
      {"_GET_DIM_VALUE_ID_", {txt("ACCOUNT"), txt("None"), out_text()}, -1, {}, -1, 83},
      {"_GET_DIM_VALUE_ID_", {txt("ACCOUNT"), txt("None"), out_text(), out_text()}, 0, {"", "N"}, -1, 0},
      {"_GET_DIM_VALUE_ID_",
       {txt("ACCOUNT"), txt(".Sales"), out_text(), out_text(), txt("long")},
       0,
       {"S       ", "Y"},
       -1,
       0},
      {"_GET_DIM_VALUE_ID_",
       {txt("ACCOUNT"), txt(".Sales"), out_text(), out_text(), txt("LONGER")},
       -1,
       {},
       -1,
       70},
      {"_GET_DIM_VALUE_ID_", {txt("ORG"), txt("NORTH"), out_text(), out_text()}, 0, {"", "Y"}, -1, 0},
      {"_GET_DIM_ID_DESC_",
       {txt("ACCOUNT"), txt("S"), out_text(), out_text(), out_text()},
       0,
       {".Sales      ", "", "Y"},
       -1,
       0},
      {"_GET_DIM_ID_DESC_", {txt("ACCOUNT"), txt("Q"), out_text(), out_text()}, -1, {}, -1, 83},
      {"_GET_DIM_ID_DESC_",
       {txt("ACCOUNT"), txt("Q"), out_text(), out_text(), out_text()},
       0,
       {"", "", "N"},
       -1,
       0},
      {"_GET_DIM_ID_DESC_",
       {txt("ORG"), txt("Q"), out_text(), out_text(), txt("untouched")},
       0,
       {"", "", "untouched"},
       -1,
       0},
  };
  for (const Case& c : cases) {
    // A new recorder per case, so that a message logged by an earlier case cannot satisfy this
    // one.
    MessageRecorder recorder;
    // The call writes its results into the arguments, so it works on a copy of the constant table.
    Args args = c.args;
    EXPECT_EQ(call(c.method, args), c.result) << c.method << "\n" << recorder.dump();
    if (c.number >= 0) {
      EXPECT_EQ(args[2].number, c.number) << c.method;
    }
    for (std::size_t i = 0; i < c.texts.size(); ++i)
      EXPECT_EQ(args[2 + i].text, c.texts[i]) << c.method << " " << i;
    if (c.message) {
      EXPECT_TRUE(recorder.has(583, c.message)) << c.method << "\n" << recorder.dump();
    }
  }
}

TEST_F(Queries, ValuesOfStoredCells) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> address;
    int result;
    double value;  // NaN: missing
    int catalog, number;
  };
  const double missing = std::nan("");
  // ACCOUNT is addressed by ID because it has IDs, ORG and CUR by value name. Items may come in
  // any order, so the second case reaches cell {1, 1, 1} = 7.5. An address with no stored cell
  // succeeds with a missing value. The number of items is checked before their names: four items
  // give 490 although X is no dimension, while the repeated ACCOUNT, three items in all, gets as
  // far as 583/79.
  const Case cases[] = {
      {{{"ACCOUNT", "S"}, {"ORG", "NORTH"}, {"CUR", "EUR"}}, 0, 100, 0, 0},
      {{{"cur", "USD"}, {"ORG", "SOUTH"}, {"ACCOUNT", "S"}}, 0, 7.5, 0, 0},
      {{{"ACCOUNT", "C"}, {"ORG", "SOUTH"}, {"CUR", "EUR"}}, 0, missing, 0, 0},
      {{{"ACCOUNT", "S"}, {"ORG", "NORTH"}}, -1, missing, 146, 490},
      {{{"ACCOUNT", "S"}, {"ORG", "NORTH"}, {"CUR", "EUR"}, {"X", "Y"}}, -1, missing, 146, 490},
      {{{"ACCOUNT", "S"}, {"ACCOUNT", "C"}, {"CUR", "EUR"}}, -1, missing, 583, 79},
      {{{"ACCOUNT", "Sales"}, {"ORG", "NORTH"}, {"CUR", "EUR"}}, -1, missing, 583, 133},
      {{{"REGION", "S"}, {"ORG", "NORTH"}, {"CUR", "EUR"}}, -1, missing, 146, 481},
  };
  for (const Case& c : cases) {
    MessageRecorder recorder;
    const int32_t address = make_list(c.address);
    Args args{num(address), out_number(), out_text()};
    EXPECT_EQ(call("_GET_VALUES_", args), c.result) << recorder.dump();
    if (c.result == 0) {
      // NaN in the table is just a marker and is unequal even to itself, so a missing result is
      // compared by its bits with the host's missing value.
      if (std::isnan(c.value))
        EXPECT_EQ(std::bit_cast<uint64_t>(args[1].number), kHostMissingBits);
      else
        EXPECT_EQ(args[1].number, c.value);
      EXPECT_EQ(args[2].text, "");
    }
    if (c.catalog) {
      EXPECT_TRUE(recorder.has(c.catalog, c.number)) << recorder.dump();
    }
  }
  // A non-character address item.
  HostListRecord* list = nullptr;
  const int32_t id = host_list_create(&list, nullptr, 'L');
  host_list_insert_char(list, "S", 1, -1, "ACCOUNT", 7);
  // Built by hand since make_list() adds character items alone. The list still names all three
  // dimensions, so the item count is right and the number item is what fails.
  host_list_insert_number(list, 1, -1, "ORG", 3);
  host_list_insert_char(list, "EUR", 3, -1, "CUR", 3);
  MessageRecorder recorder;
  EXPECT_EQ(call("_GET_VALUES_", {num(id), out_number()}), -1);
  EXPECT_TRUE(recorder.has(voq::msg146::kAddressNotCharacter));
  // _IS_COMPUTED_ looks values up by value name: the same address fails there.
  Args by_name{num(make_list({{"ACCOUNT", ".Sales"}, {"ORG", "NORTH"}})), out_text()};
  // Two items suffice here although the FDB has three dimensions; _GET_VALUES_ refuses such an
  // address with 146/490.
  EXPECT_EQ(call("_IS_COMPUTED_", by_name), 0);
  EXPECT_EQ(by_name[1].text, "N");
  EXPECT_EQ(call("_IS_COMPUTED_", {num(make_list({{"ACCOUNT", "S"}})), out_text()}), -1);
  EXPECT_TRUE(recorder.has(voq::msg583::kAddressValueNotFound));
}

TEST_F(Queries, WithoutAnFdb) {
  // An empty name detaches the FDB that SetUp() attached, and that counts as success.
  ASSERT_EQ(attach(""), 0);
  MessageRecorder recorder;
  EXPECT_EQ(call("_GET_NUMROWS_", {out_number()}), -1);
  EXPECT_EQ(call("_GET_VALUES_", {num(make_list({})), out_number()}), -1);
  EXPECT_EQ(call("_GET_DIM_VALUE_LEVEL_", {txt("ORG"), txt("X"), out_number()}), -1);
  EXPECT_EQ(call("_GET_NUMBER_OF_VALUES_", {txt("ORG"), out_number()}), -1);
  EXPECT_TRUE(recorder.has(voq::msg146::kNoFdbAttached));
  EXPECT_FALSE(recorder.has(voq::msg146::kNotADimension)) << "no FDB, not a wrong dimension name";
  EXPECT_EQ(call("_NO_OPERATION_"), 0);
  EXPECT_EQ(call("_NOT_AVAILABLE_", {num(1), txt("x")}), -1);
}

// Every cell of the example's FDBs through _GET_VALUES_ agrees with the engine's own value.
TEST_F(ModelTest, ValuesAgreeWithTheEngineOnTheLedger) {
  ledger_fdbs();
  for (const char* member : {"LEDGER", "CONSOL"}) {
    const consobj_test::ReadFdb stored = consobj_test::read_fdb("MLIB", member);
    ASSERT_EQ(stored.rc, 0);
    // With no stored cells the loop below would compare nothing but missing values.
    ASSERT_FALSE(stored.cells.empty());
    ASSERT_EQ(attach(std::string("MLIB.") + member), 0) << member;
    // The flat FDB (type 1) is addressed by value names, the hierarchical one by IDs wherever a
    // dimension has them.
    const bool by_id = stored.header.fdb_type != 1;
    // One member index per dimension, in FDB order; the stored cells are keyed the same way, so it
    // serves directly for the lookup.
    std::vector<int32_t> key(stored.dims.size(), 0);
    int64_t compared = 0, found = 0;
    // Every member combination, the last position fastest.
    while (true) {
      std::vector<std::pair<std::string, std::string>> address;
      for (std::size_t d = 0; d < stored.dims.size(); ++d) {
        const auto& dim = stored.dims[d];
        const std::string& name = by_id && !dim.ids.empty() ? dim.ids[key[d]] : dim.labels[key[d]];
        address.emplace_back(dim.name, name);
      }
      Args args{num(make_list(address)), out_number()};
      ASSERT_EQ(call("_GET_VALUES_", args), 0) << member;
      const auto it = stored.cells.find(key);
      if (it != stored.cells.end()) {
        ++found;
        EXPECT_EQ(args[1].number, it->second) << member;
      } else {
        EXPECT_EQ(std::bit_cast<uint64_t>(args[1].number), kHostMissingBits) << member;
      }
      ++compared;
      // Counts like an odometer: a position that reaches its member count returns to 0 and carries
      // to the left. With sizes 3, 2, 2, key {0, 0, 1} becomes {0, 1, 0} and d stops at 2; from
      // {2, 1, 1} every position wraps, d reaches 0 and the walk ends.
      std::size_t d = stored.dims.size();
      while (d > 0 && ++key[d - 1] == static_cast<int32_t>(stored.dims[d - 1].labels.size())) key[--d] = 0;
      if (d == 0) break;
    }
    // Every stored cell must have been met by some combination; a cell under an index outside the
    // member tables would leave found short.
    EXPECT_EQ(found, static_cast<int64_t>(stored.cells.size())) << member;
    // More combinations than cells means that the missing-value branch ran as well.
    EXPECT_GT(compared, found);
  }
}

}  // namespace
}  // namespace model_test
