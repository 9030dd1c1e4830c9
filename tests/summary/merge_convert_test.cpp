// _MERGE_FDBS_ and _CONVERT_FDB_: argument checks, structure checks, and the merged or converted
// cells. FDBs of the previous format come from the tests' own writer (support/previous_fdb.h).
#include <cmath>
#include <cstring>
#include <fstream>

#include "common/fdb_entry.h"
#include "common/stored_cipher.h"
#include "summary_fixture.h"
#include "support/previous_fdb.h"
#include "support/stored_fdb.h"
#include "voqhost/catalog.h"
#include "voqhost/representation.h"
#include "voqhost/strings.h"

namespace {

using A = HostCallArgument;

using previous_fdb::PreviousCell;
using previous_fdb::table;
using previous_fdb::TestDimension;

// A refused open is recorded as a failure but does not end the function, so the caller can get a
// null entry back. The name goes with an explicit length, not as a terminated string.
CatalogEntry* open_output(const std::string& member) {
  const std::string name = "SLIB." + member;
  CatalogEntry* entry =
      open_fdb_entry_named(name.data(), static_cast<int32_t>(name.size()), kEntryCreate, nullptr, nullptr);
  EXPECT_NE(entry, nullptr);
  return entry;
}

// A current-format description without engine data.
void write_current_fdb(const std::string& member, int32_t type, const std::vector<TestDimension>& dims) {
  HostPool* pool = ympoolc(32768, 32768);
  // Sized once and never grown, because the slots are later chained by address and the request
  // points at the first of them.
  std::vector<FdbDimension> slots(dims.size());
  std::vector<std::string> tables;
  for (std::size_t i = 0; i < dims.size(); ++i) {
    FdbDimension& s = slots[i];
    // The name field is padded with blanks and gets no terminator. The copy has no length check,
    // so a test's dimension name must fit the field.
    std::memset(s.name, ' ', sizeof s.name);
    std::memcpy(s.name, dims[i].name.data(), dims[i].name.size());
    s.member_count = static_cast<int32_t>(dims[i].labels.size());
    s.long_width = dims[i].width;
    s.type_letter = ' ';
    tables.push_back(table(dims[i]));
  }
  // Pointers are taken in a second pass, after the last label table is in place: growing the
  // vector can move its strings, and a pointer taken during the first loop could then dangle. The
  // last slot keeps its initial next pointer and so ends the chain.
  for (std::size_t i = 0; i < dims.size(); ++i) {
    slots[i].long_labels = tables[i].data();
    if (i + 1 < dims.size()) slots[i].next = &slots[i + 1];
  }
  FdbHeader header{};
  header.fdb_type = type;
  FdbWriteRequest request;
  request.header = &header;
  request.first_dimension = slots.data();
  request.pool = pool;
  CatalogEntry* entry = open_output(member);
  // A failed assertion leaves just this helper, not the test that called it; the test then runs on
  // and fails again where it uses the FDB.
  ASSERT_EQ(fdb_write_description(entry, request), 0);
  ASSERT_EQ(ycclose(entry, 0), 0);
  ympoold(pool);
}

// An FDB of the previous format in the test library.
void write_previous_fdb(const std::string& member, int32_t type, const std::vector<TestDimension>& dims,
                        const std::vector<PreviousCell>& cells, int32_t version = 61201,
                        uint8_t header_byte5 = 0) {
  // The two defaults give a readable FDB of the previous format. The conversion checks override
  // them one at a time: version 61202 for an FDB that is already current, and a header byte of
  // 0x31 for a foreign representation.
  previous_fdb::write_previous_fdb_named("SLIB." + member, type, dims, cells, version, header_byte5);
}

// --- _MERGE_FDBS_ ---

TEST_F(SummaryTest, MergeArgumentAndStructureChecks) {
  // The first input needs engine data for the later inputs to be reached.
  write_data_set("flat1", {{"REGION", true, 4}, {"YEAR", true, 4}, {"AMOUNT", false}},
                 {{TestValue::str("EAST"), TestValue::str("2024"), TestValue::num(1)}});
  // The summary is written under the name of its own data set; the two can share it because they
  // are different entry types. FLAT1 is the valid first input of the structure cases below.
  ASSERT_EQ(call("_SUMMARY_", {A::str("SLIB.FLAT1"), A::str("SLIB.FLAT1"),
                               A::num(text_list({"region", "year"})), A::str("amount")}),
            0);
  // Each of these differs from FLAT1 in one respect, so that one check alone can refuse it: the
  // same two dimensions in reverse order, one dimension fewer, and the same dimensions in the same
  // order under type 2.
  write_current_fdb("swapped", 1, {{"YEAR", 4, {"2024"}}, {"REGION", 4, {"EAST"}}});
  write_current_fdb("onedim", 1, {{"REGION", 4, {"EAST"}}});
  write_current_fdb("typetwo", 2, {{"REGION", 4, {"EAST"}}, {"YEAR", 4, {"2024"}}});
  // The list starts with a valid name and holds the number 7 second, so the merge has to check the
  // kind of each item and not just of the first.
  HostListRecord* mixed = nullptr;
  const int32_t mixed_id = host_list_create(&mixed, nullptr, 'L');
  host_list_insert_char(mixed, "SLIB.FLAT1", 10, -1);
  host_list_insert_number(mixed, 7, -1);
  // Two kinds of refusal are told apart. Bad arguments return -1 and leave the object's error
  // count alone; a bad input returns 0, and the failure shows in the error count, the error code
  // and the error text instead.
  struct {
    const char* what;
    std::vector<A> arguments;
    int result;
    voq::MessageId message;
    bool handle_error;
  } cases[] = {
      {"blank output",
       {A::num(text_list({"SLIB.FLAT1"})), A::str(" ")},
       -1,
       voq::msg583::kNoOutputName,
       false},
      {"mode X",
       {A::num(text_list({"SLIB.FLAT1"})), A::str("SLIB.OUT"), A::str("X")},
       -1,
       voq::msg583::kBadModeOrOption,
       false},
      {"negative memory",
       {A::num(text_list({"SLIB.FLAT1"})), A::str("SLIB.OUT"), A::str("A"), A::str(""), A::num(0), A::str(""),
        A::num(-2)},
       -1,
       voq::msg583::kNegativeMemoryLimit,
       false},
      {"buffer above the bound",
       {A::num(text_list({"SLIB.FLAT1"})), A::str("SLIB.OUT"), A::str("A"), A::str(""), A::num(0), A::str(""),
        A::num(2), A::num(129)},
       -1,
       voq::msg583::kBufferAboveLimit,
       false},
      {"numeric item", {A::num(mixed_id), A::str("SLIB.OUT")}, 0, voq::msg583::kNameNotCharacter, true},
      {"type 2 input",
       {A::num(text_list({"SLIB.FLAT1", "SLIB.TYPETWO"})), A::str("SLIB.OUT")},
       0,
       voq::msg583::kOnlySummaryFdbs,
       true},
      {"dimension count",
       {A::num(text_list({"SLIB.FLAT1", "SLIB.ONEDIM"})), A::str("SLIB.OUT")},
       0,
       voq::msg583::kSummaryDimensionCountsDiffer,
       true},
      {"dimension order",
       {A::num(text_list({"SLIB.FLAT1", "SLIB.SWAPPED"})), A::str("SLIB.OUT")},
       0,
       voq::msg583::kSummaryDimensionsDiffer,
       true},
      {"missing input", {A::num(text_list({"SLIB.FLAT1", "SLIB.NONE"})), A::str("SLIB.OUT")}, 0, {}, true},
  };
  for (auto& c : cases) {
    // Messages of the case before would otherwise satisfy the search for this one's.
    messages_->clear();
    // The count runs on over the cases, so each is judged by the difference. With five error cases
    // in the table the absolute count would depend on their order.
    const int32_t errors = object_->error_count;
    EXPECT_EQ(call("_MERGE_FDBS_", c.arguments), c.result) << c.what << "\n" << messages_->dump();
    // The missing input has an empty message id, so its catalog is 0 and no particular message is
    // demanded; the result and the error count still are.
    if (c.message.catalog != 0) {
      EXPECT_TRUE(messages_->has(c.message)) << c.what << "\n" << messages_->dump();
    }
    // An entry that holds no FDB is named and said to hold none, not to be of another platform.
    if (c.message.number == voq::msg583::kEntryHoldsNoFdb.number) {
      EXPECT_FALSE(messages_->has(voq::msg583::kForeignRepresentation)) << c.what;
      const HostMessage* m = messages_->find(c.message);
      ASSERT_NE(m, nullptr) << c.what << "\n" << messages_->dump();
      EXPECT_EQ(m->inserts, std::vector<std::string>{c.arguments[0].text}) << c.what;
    }
    EXPECT_EQ(object_->error_count - errors, c.handle_error ? 1 : 0) << c.what;
    if (c.handle_error) {
      EXPECT_EQ(object_->last_error_code, -10.0) << c.what;
      EXPECT_EQ(object_->last_error_text, ypmstr(voq::msg583::kMergeFailed)) << c.what;
    }
    // A refused merge must leave no output behind. This also keeps the cases independent, since
    // most of them name the same output.
    EXPECT_FALSE(entry_exists("out")) << c.what;
  }
}

// Member numbers are local to an input, so the merge has to translate them through the labels.
// NORTH is member 1 of the second input and becomes 2 in the output, because WEST already holds 1;
// EA moves from 2 to 3 likewise.
TEST_F(SummaryTest, MergeMapsMembersByNameAndAddsOrReplaces) {
  const std::vector<TestColumn> columns = {{"REGION", true, 4}, {"YEAR", false}, {"AMOUNT", false}};
  write_data_set("first", columns,
                 {{TestValue::str("EAST"), TestValue::num(2024), TestValue::num(3)},
                  {TestValue::str("WEST"), TestValue::num(2024), TestValue::num(10)}});
  // Wider names; "EA" is a prefix of EAST and must not match it; NORTH is new.
  write_data_set("second", {{"REGION", true, 6}, {"YEAR", false}, {"AMOUNT", false}},
                 {{TestValue::str("EAST"), TestValue::num(2024), TestValue::num(4)},
                  {TestValue::str("NORTH"), TestValue::num(2025), TestValue::num(5)},
                  {TestValue::str("EA"), TestValue::num(2024), TestValue::num(6)}});
  for (const char* ds : {"first", "second"})
    ASSERT_EQ(call("_SUMMARY_", {A::str(lib(ds)), A::str(lib(ds)), A::num(text_list({"region", "year"})),
                                 A::str("amount")}),
              0);
  ASSERT_EQ(object_->error_count, 0) << object_->last_error_text;
  // Keys use the merged numbering: the first input's members keep their numbers, then new ones
  // follow in the order the second input has them. {2, 1} is therefore NORTH in 2025, the second
  // year of the merged table.
  const std::vector<std::vector<int32_t>> keys = {{0, 0}, {1, 0}, {2, 1}, {3, 0}};
  // The lower-case r shows that the mode is accepted in either case. Both passes write the same
  // output, so the second also has to replace the FDB left by the first; left-over cells or
  // members would upset the counts below.
  for (const char* mode : {"A", "r"}) {
    messages_->clear();
    ASSERT_EQ(call("_MERGE_FDBS_", {A::num(text_list({"slib.first", "slib.second"})), A::str("SLIB.MERGED"),
                                    A::str(mode), A::str("merged")}),
              0)
        << messages_->dump();
    ASSERT_EQ(object_->error_count, 0) << object_->last_error_text;
    EXPECT_TRUE(messages_->has(voq::msg583::kMergedWritten));
    ReadBack back = read_fdb("merged", keys);
    ASSERT_EQ(back.rc, 0);
    EXPECT_EQ(back.header.fdb_type, 1);
    EXPECT_EQ(back.labels[0], (std::vector<std::string>{"EAST", "WEST", "NORTH", "EA"}));
    EXPECT_EQ(back.widths[0], 6) << "the table is widened to the wider input";
    EXPECT_EQ(back.labels[1], (std::vector<std::string>{"2024", "2025"}));
    EXPECT_EQ(back.header.largest_member_count, 4) << "the header counts the added members";
    // EAST 2024 is the one cell both inputs have. Mode A adds, 3 + 4 = 7; mode R lets the later
    // input win, 4. Had EA matched EAST by its prefix, its 6 would have gone into this cell as
    // well.
    EXPECT_EQ(back.found[(std::vector<int32_t>{0, 0})], std::string(mode) == "A" ? 7 : 4);
    // The lookup gives 0 for a cell that was not read back, so a lost cell fails on its value here
    // rather than on the size further down.
    EXPECT_EQ(back.found[(std::vector<int32_t>{1, 0})], 10);
    EXPECT_EQ(back.found[(std::vector<int32_t>{2, 1})], 5);
    EXPECT_EQ(back.found[(std::vector<int32_t>{3, 0})], 6);
    // The header counts the cells stored, EAST 2024 of both inputs once.
    EXPECT_EQ(back.found.size(), 4u);
    EXPECT_EQ(back.header.inserted_cells, 4);
  }
}

TEST_F(SummaryTest, MergeOfThreeFindsMembersAddedByAnEarlierInput) {
  // The third input is narrower than the merged table and names a member the second one added.
  write_data_set("one", {{"REGION", true, 4}, {"AMOUNT", false}},
                 {{TestValue::str("EAST"), TestValue::num(1)}});
  // NORTH comes before EAST here, so this input's member 0 becomes 1 and its member 1 becomes 0 in
  // the merged table. A merge that kept the numbers would put both values in the wrong cells.
  write_data_set("two", {{"REGION", true, 6}, {"AMOUNT", false}},
                 {{TestValue::str("NORTH"), TestValue::num(2)}, {TestValue::str("EAST"), TestValue::num(3)}});
  write_data_set(
      "three", {{"REGION", true, 5}, {"AMOUNT", false}},
      {{TestValue::str("SOUTH"), TestValue::num(4)}, {TestValue::str("NORTH"), TestValue::num(5)}});
  // The second is protected by a password with lower-case letters, which the list keeps as given.
  for (const char* ds : {"one", "two", "three"})
    ASSERT_EQ(
        call("_SUMMARY_", {A::str(lib(ds)), A::str(lib(ds) + (ds == std::string("two") ? "(PW=low5)" : "")),
                           A::num(text_list({"region"})), A::str("amount")}),
        0);
  // The keyword is in lower case here and in upper case where the FDB was written, but the
  // password itself is spelled the same both times. Folding the list item to upper case would
  // change it and the second input could not be opened.
  ASSERT_EQ(call("_MERGE_FDBS_", {A::num(text_list({"SLIB.ONE", "slib.two(pw=low5)", "SLIB.THREE"})),
                                  A::str("SLIB.ALL"), A::str("A")}),
            0)
      << messages_->dump();
  ASSERT_EQ(object_->error_count, 0) << object_->last_error_text;
  ReadBack back = read_fdb("all", {{0}, {1}, {2}});
  ASSERT_EQ(back.rc, 0);
  EXPECT_EQ(back.labels[0], (std::vector<std::string>{"EAST", "NORTH", "SOUTH"}));
  EXPECT_EQ(back.widths[0], 6);
  EXPECT_EQ(back.header.largest_member_count, 3);
  // EAST is 1 + 3 = 4 and NORTH 2 + 5 = 7; SOUTH has its 4 from the third input alone. NORTH of
  // width 5 must match NORTH padded to 6, or it would be added as a fourth member.
  EXPECT_EQ(back.found, (std::map<std::vector<int32_t>, double>{{{0}, 4}, {{1}, 7}, {{2}, 4}}));
  EXPECT_EQ(back.header.inserted_cells, 3) << "NORTH of two inputs is one cell";
}

// An input without cells (a summary whose values were all missing) merges as none: first or last, in
// either mode, the output holds the other input's cells, and its members are added.
TEST_F(SummaryTest, MergeWithAnInputWithoutCellsGivesTheOthersCells) {
  const std::vector<TestColumn> columns = {{"REGION", true, 5}, {"AMOUNT", false}};
  write_data_set("full", columns,
                 {{TestValue::str("EAST"), TestValue::num(3)}, {TestValue::str("WEST"), TestValue::num(10)}});
  // Rows with a missing amount still give their region a member, so this FDB has NORTH and EAST in
  // its table while no cell is stored for either.
  write_data_set("empty", columns,
                 {{TestValue::str("NORTH"), TestValue::num(std::nan(""))},
                  {TestValue::str("EAST"), TestValue::num(std::nan(""))}});
  for (const char* ds : {"full", "empty"})
    ASSERT_EQ(call("_SUMMARY_",
                   {A::str(lib(ds)), A::str(lib(ds)), A::num(text_list({"region"})), A::str("amount")}),
              0);
  ASSERT_EQ(object_->error_count, 0) << object_->last_error_text;
  // Checked before merging, as the rest of the test proves nothing unless this input really is
  // without cells.
  ASSERT_EQ(read_fdb("empty", {{0}, {1}}).found.size(), 0u) << "the summary of missing values has no cell";
  // The order matters most in mode R: with the empty input last, its EAST member has no cell and
  // must not clear the 3 of the full one.
  const std::vector<std::vector<std::string>> orders = {{"SLIB.EMPTY", "SLIB.FULL"},
                                                        {"SLIB.FULL", "SLIB.EMPTY"}};
  for (const auto& order : orders) {
    for (const char* mode : {"R", "A"}) {
      SCOPED_TRACE(order[0] + std::string(" first, mode ") + mode);
      messages_->clear();
      ASSERT_EQ(call("_MERGE_FDBS_", {A::num(text_list(order)), A::str("SLIB.MERGED"), A::str(mode)}), 0)
          << messages_->dump();
      ASSERT_EQ(object_->error_count, 0) << object_->last_error_text << "\n" << messages_->dump();
      ReadBack back = read_fdb("merged", {{0}, {1}, {2}});
      ASSERT_EQ(back.rc, 0);
      // Cells are compared by label because the member numbers depend on the order: with the empty
      // input first NORTH is 0, EAST 1 and WEST 2, with the full one first EAST is 0, WEST 1 and
      // NORTH 2.
      std::map<std::string, double> by_label;
      for (const auto& [key, value] : back.found) by_label[back.labels[0].at(size_t(key[0]))] = value;
      EXPECT_EQ(by_label, (std::map<std::string, double>{{"EAST", 3}, {"WEST", 10}}));
      EXPECT_EQ(back.header.inserted_cells, 2);
      // Two members from each input make three, not four, since EAST is in both.
      EXPECT_EQ(back.labels[0].size(), 3u) << "NORTH is added as a member without cells";
    }
  }
}

// --- _CONVERT_FDB_ ---

TEST_F(SummaryTest, ConvertArgumentAndInputChecks) {
  const std::vector<TestDimension> dims = {{"REGION", 4, {"EAST", "WEST"}}, {"YEAR", 4, {"2024"}}};
  // 61202 is the version the conversion itself writes, so this FDB counts as already converted and
  // is refused.
  write_previous_fdb("current", 1, dims, {{1, {0, 0}}}, 61202);
  write_previous_fdb("foreign", 1, dims, {{1, {0, 0}}}, 61201, 0x31);
  // REGION has the members 0 and 1, which makes 2 the first number out of range. The bad cell
  // follows a good one, so the check has to hold beyond the first cell.
  write_previous_fdb("badmemb", 1, dims, {{1, {0, 0}}, {2, {2, 0}}});
  // Entries that hold no FDB: zeros, and text.
  std::ofstream(dir_ / "zeros.fdb", std::ios::binary) << std::string(4096, '\0');
  std::ofstream(dir_ / "text.fdb", std::ios::binary) << "ACCOUNT,ORG,AMOUNT\n4000,A,100\n5000,B,300\n";
  // Argument errors return -1 without an object error. The current version returns 0 with code
  // -12, while the remaining inputs return a negative result of their own with code 1. The buffer
  // bound depends on the memory argument: 1025 is too much with memory 0, and 2049 with memory 32;
  // the tests below convert with 1024 and 2048.
  struct {
    const char* what;
    std::vector<A> arguments;
    int result;
    voq::MessageId message;
    double code;  // 0: no _HANDLE_ERROR_
  } cases[] = {
      {"buffer 1025",
       {A::str("SLIB.CURRENT"), A::str("SLIB.OUT"), A::num(0), A::num(1025)},
       -1,
       voq::msg583::kBufferAboveLimit,
       0},
      {"buffer 2049 with memory 32",
       {A::str("SLIB.CURRENT"), A::str("SLIB.OUT"), A::num(32), A::num(2049)},
       -1,
       voq::msg583::kBufferAboveLimit,
       0},
      {"negative memory",
       {A::str("SLIB.CURRENT"), A::str("SLIB.OUT"), A::num(-1)},
       -1,
       voq::msg583::kNegativeMemoryLimit,
       0},
      {"current version",
       {A::str("SLIB.CURRENT"), A::str("SLIB.OUT")},
       0,
       voq::msg583::kDescriptionUnreadable,
       -12.0},
      {"foreign representation",
       {A::str("SLIB.FOREIGN"), A::str("SLIB.OUT")},
       -35000,
       voq::msg583::kForeignRepresentation,
       1.0},
      {"member out of range",
       {A::str("SLIB.BADMEMB"), A::str("SLIB.OUT")},
       -6000,
       voq::msg583::kDescriptionUnreadable,
       1.0},
      {"missing input", {A::str("SLIB.NONE"), A::str("SLIB.OUT")}, -25000, {}, 1.0},
      {"zero-filled entry",
       {A::str("SLIB.ZEROS"), A::str("SLIB.OUT")},
       -25000,
       voq::msg583::kEntryHoldsNoFdb,
       1.0},
      {"text file", {A::str("SLIB.TEXT"), A::str("SLIB.OUT")}, -25000, voq::msg583::kEntryHoldsNoFdb, 1.0},
  };
  for (auto& c : cases) {
    messages_->clear();
    const int32_t errors = object_->error_count;
    EXPECT_EQ(call("_CONVERT_FDB_", c.arguments), c.result) << c.what << "\n" << messages_->dump();
    if (c.message.catalog != 0) {
      EXPECT_TRUE(messages_->has(c.message)) << c.what << "\n" << messages_->dump();
    }
    EXPECT_EQ(object_->error_count - errors, c.code != 0 ? 1 : 0) << c.what;
    // Without a new error the code may still be that of an earlier case, so it is left unchecked.
    if (c.code != 0) {
      EXPECT_EQ(object_->last_error_code, c.code) << c.what;
    }
    EXPECT_FALSE(entry_exists("out")) << c.what;
  }
}

TEST_F(SummaryTest, ConvertInsertsTheCellsOfThePreviousFormat) {
  // 50000 members take the item numbers past the signed 16-bit range: 40000 read as signed would
  // be 40000 - 65536 = -25536. The longest label, M49999, just fills the width of 6.
  std::vector<std::string> many;
  for (int i = 0; i < 50000; ++i) many.push_back("M" + std::to_string(i));
  // Level, account type and sign in the codes; non-zero per-member values on the first dimension.
  const TestDimension account = {
      "ACCOUNT", 4, {"SALE", "COST", "NET"}, {10001, 10101, 0}, {2.5, -1e300, 0.125}};
  const std::vector<TestDimension> dims = {account, {"ITEM", 6, many}};
  write_previous_fdb("old", 2, dims,
                     {{5, {0, 40000}},  // a member above 32767 is read unsigned
                      {7, {1, 1}},
                      {1e-36, {2, 2}},  // the end marker is no cell
                      {1e-37, {2, 3}},  // the missing marker is a cell
                      {9, {0, 40000}},  // a duplicate keeps its first value
                      {1e-36, {0, 0}},
                      {1e-36, {0, 0}}});
  // 2048 is the largest buffer accepted with memory 32; one more is refused in the argument
  // checks.
  ASSERT_EQ(call("_CONVERT_FDB_", {A::str("SLIB.OLD"), A::str("SLIB.NEW"), A::num(32), A::num(2048)}), 0)
      << messages_->dump();
  EXPECT_EQ(object_->error_count, 0) << object_->last_error_text;
  EXPECT_TRUE(messages_->has(voq::msg583::kConvertedWritten));
  // {2, 2} is asked for although it must not exist, so that an end marker stored as a cell would
  // show up in the comparison.
  ReadBack back = read_fdb("new", {{0, 40000}, {1, 1}, {2, 2}, {2, 3}});
  ASSERT_EQ(back.rc, 0);
  EXPECT_EQ(back.header.version, 61202);
  EXPECT_EQ(back.header.fdb_type, 2);
  // This counts inserts, not distinct cells. Of the seven records three are end markers, which
  // leaves four; the duplicate of {0, 40000} is among them, so three cells are found.
  EXPECT_EQ(back.header.inserted_cells, 4) << "the inserts into the new trie";
  EXPECT_EQ(back.header.work_divisor, 2 * 2 + 8) << "the key record of the converted trie";
  EXPECT_EQ(back.labels[0], (std::vector<std::string>{"SALE", "COST", "NET"}));
  EXPECT_EQ(back.found,
            (std::map<std::vector<int32_t>, double>{{{0, 40000}, 5}, {{1, 1}, 7}, {{2, 3}, 1e-37}}));
  // The first dimension's per-member values are stored data: the conversion carries them over.
  test_support::StoredFdb fdb("SLIB.NEW");
  ASSERT_EQ(fdb.rc(), 0) << messages_->dump();
  const FdbDimension* a = fdb.description().first_dimension;
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a->member_doubles, nullptr);
  // The comparison is exact. -1e300 lies far outside the range of a float, so a conversion that
  // narrowed these values on the way would not bring it back.
  EXPECT_EQ((std::vector<double>{a->member_doubles[0], a->member_doubles[1], a->member_doubles[2]}),
            (std::vector<double>{2.5, -1e300, 0.125}));
}

TEST_F(SummaryTest, ConvertKeepsTheHierarchy) {
  // 16-bit member codes (sign x 10000 + account type x 100 + level) become the current format's
  // 32-bit codes: levels, signs, account types, IDs and level labels read back as they were.
  const std::vector<uint16_t> codes = {10000, 11101, 1902, 12302, 1};
  write_previous_fdb(
      "tree", 1,
      {{"ACCOUNT", 6, {"NET", "ASSETS", "CASH", "DEBT", "OTHER"}, codes}, {"YEAR", 4, {"2024", "2025"}}},
      {{3, {2, 1}}, {4, {3, 0}}});
  ASSERT_EQ(call("_CONVERT_FDB_", {A::str("SLIB.TREE"), A::str("SLIB.TREENEW")}), 0) << messages_->dump();
  EXPECT_EQ(object_->error_count, 0) << object_->last_error_text;
  test_support::StoredFdb fdb("SLIB.TREENEW");
  ASSERT_EQ(fdb.rc(), 0) << messages_->dump();
  const FdbDimension* a = fdb.description().first_dimension;
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->type_letter, 'A');
  // These arrays are optional, as the YEAR dimension below shows, so each is checked before it is
  // indexed.
  ASSERT_NE(a->levels, nullptr);
  ASSERT_NE(a->signs, nullptr);
  ASSERT_NE(a->account_types, nullptr);
  ASSERT_NE(a->ids, nullptr);
  // Packing the three separate arrays again must give the codes put in. The comparisons after it
  // pin each array by itself, since a matching mistake in unpacking and packing would cancel out
  // here.
  std::vector<int32_t> back;
  for (int32_t m = 0; m < a->member_count; ++m)
    back.push_back(fdb_member_code(a->levels[m], a->account_types[m], a->signs[m]));
  EXPECT_EQ(back, std::vector<int32_t>(codes.begin(), codes.end()));
  EXPECT_EQ((std::vector<int>{a->levels[0], a->levels[1], a->levels[2], a->levels[3], a->levels[4]}),
            (std::vector<int>{0, 1, 2, 2, 1}));
  EXPECT_EQ((std::vector<int>{a->signs[0], a->signs[1], a->signs[2], a->signs[3], a->signs[4]}),
            (std::vector<int>{1, 1, -1, 1, -1}));
  EXPECT_EQ((std::vector<int>{a->account_types[0], a->account_types[1], a->account_types[2],
                              a->account_types[3], a->account_types[4]}),
            (std::vector<int>{0, 11, 19, 23, 0}));
  // IDs lie side by side at a fixed width without terminators, so member 2 starts at twice the
  // width. CASH is filled up to 6 with two blanks.
  EXPECT_EQ(std::string(a->ids + 2 * a->id_width, static_cast<std::size_t>(a->id_width)), "CASH  ");
  // The largest of the levels 0, 1, 2, 2 and 1.
  EXPECT_EQ(a->deepest_level, 2);
  ASSERT_EQ(a->level_count, 1);
  EXPECT_EQ(std::string(a->level_labels[0].color, 8), "RED     ");
  EXPECT_EQ(std::string(a->level_labels[0].font, 7), "Sans 10");
  // YEAR was written without codes, and the conversion must not invent a hierarchy for it: no
  // level entries, IDs or levels.
  const FdbDimension* y = a->next;
  ASSERT_NE(y, nullptr);
  EXPECT_EQ(y->level_count, 0) << "a dimension without level entries keeps labels only";
  EXPECT_EQ(y->ids, nullptr);
  EXPECT_EQ(y->levels, nullptr);
  EXPECT_EQ(fdb.cells({{2, 1}, {3, 0}}), (std::map<test_support::CellKey, double>{{{2, 1}, 3}, {{3, 0}, 4}}));
}

TEST_F(SummaryTest, ConvertOfAFlatFdbWithTheLargestDefaultBuffer) {
  // The third record carries the end marker as its value and must not become a cell for {0, 0}.
  write_previous_fdb("flat", 1, {{"REGION", 4, {"EAST", "WEST"}}, {"YEAR", 4, {"2024", "2025"}}},
                     {{1.5, {1, 0}}, {2.5, {0, 1}}, {1e-36, {0, 0}}});
  ASSERT_EQ(call("_CONVERT_FDB_", {A::str("SLIB.FLAT"), A::str("SLIB.FLATNEW"), A::num(0), A::num(1024)}), 0)
      << messages_->dump();
  EXPECT_EQ(object_->error_count, 0) << object_->last_error_text;
  // All four combinations of two regions and two years are asked for, so a cell too many would be
  // noticed as well as a missing one.
  ReadBack back = read_fdb("flatnew", {{0, 0}, {0, 1}, {1, 0}, {1, 1}});
  ASSERT_EQ(back.rc, 0);
  EXPECT_EQ(back.header.fdb_type, 1);
  EXPECT_EQ(back.labels[1], (std::vector<std::string>{"2024", "2025"}));
  EXPECT_EQ(back.found, (std::map<std::vector<int32_t>, double>{{{0, 1}, 2.5}, {{1, 0}, 1.5}}));
}

}  // namespace
