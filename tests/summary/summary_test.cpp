// The Summary Data Object: argument checks, the summary against an independent computation,
// and the failure paths of _SUMMARY_.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>

#include "summary_fixture.h"
#include "support/class_table_check.h"
#include "voqhost/catalog.h"
#include "voqhost/strings.h"

namespace {

using A = HostCallArgument;

// Each row below gives its values in this column order. The tests also ask for these names in
// lower or mixed case ("region", "year", "Product"), so they rely on variable lookup ignoring
// case.
const std::vector<TestColumn> kSales = {
    {"REGION", true, 6}, {"YEAR", false}, {"PRODUCT", true, 4}, {"AMOUNT", false}};

// In member numbers (REGION, YEAR, PRODUCT) by first appearance, the rows are (0,0,0) twice with
// 2.5 and 4, (1,1,1) with a missing amount, and (2,0,0) with 1. This gives one cell with two
// values, one combination without a cell, and two regions that differ only in the case of their
// first letter.
std::vector<std::vector<TestValue>> small_sales() {
  return {{TestValue::str("North"), TestValue::num(2024), TestValue::str("tea"), TestValue::num(2.5)},
          {TestValue::str("North"), TestValue::num(2024), TestValue::str("tea"), TestValue::num(4)},
          {TestValue::str("south"), TestValue::num(2025), TestValue::str("cake"), TestValue::num(NAN)},
          {TestValue::str("South"), TestValue::num(2024), TestValue::str("tea"), TestValue::num(1)}};
}

struct ArgumentCase {
  const char* what;
  std::vector<A> arguments;  // the class list is filled in by the test (number 0 = the list)
  int result;
  voq::MessageId message;  // the message logged (catalog 0 = none expected)
};

// The cases share one good data set and start from a valid argument list with one thing wrong, so
// the message names that fault. A refused call must also leave no output entry behind.
TEST_F(SummaryTest, SummaryArgumentChecks) {
  write_data_set("sales", kSales, small_sales());
  const int32_t classes = text_list({"region", "year"});
  // The two items differ only in case and must count as the same variable.
  const int32_t twice = text_list({"region", "REGION"});
  const int32_t empty = text_list({});
  // This list gets a number item beside its text item, for the case where a class name is not
  // text.
  const int32_t mixed = text_list({"region"});
  host_list_insert_number(host_list_record(mixed), 5, -1);
  const A ds = A::str("SLIB.SALES"), out = A::str("SLIB.OUT"), analysis = A::str("amount");
  // The arguments go by position: data set, output, class list, analysis variable, description,
  // password, memory limit, buffer size. Empty texts hold the places before a later argument under
  // test. The buffer cases sit one above values the next test expects to be accepted: 1024 with
  // default memory and 128 with memory 2.
  const std::vector<ArgumentCase> cases = {
      {"three arguments", {ds, out, A::num(classes)}, kHostArgumentCount, voq::msg158::kArgumentCount},
      {"blank output", {ds, A::str("   "), A::num(classes), analysis}, -1, voq::msg583::kNoOutputName},
      {"nine-character password",
       {ds, out, A::num(classes), analysis, A::str(""), A::str("ninechars")},
       -1,
       voq::msg583::kPasswordTooLong},
      {"negative memory",
       {ds, out, A::num(classes), analysis, A::str(""), A::str(""), A::num(-1)},
       -1,
       voq::msg583::kNegativeMemoryLimit},
      {"negative buffer",
       {ds, out, A::num(classes), analysis, A::str(""), A::str(""), A::num(0), A::num(-1)},
       -1,
       voq::msg583::kNegativeBufferSize},
      {"buffer 1025 with default memory",
       {ds, out, A::num(classes), analysis, A::str(""), A::str(""), A::num(0), A::num(1025)},
       -1,
       voq::msg583::kBufferAboveLimit},
      {"buffer 129 with memory 2",
       {ds, out, A::num(classes), analysis, A::str(""), A::str(""), A::num(2), A::num(129)},
       -1,
       voq::msg583::kBufferAboveLimit},
      {"empty class list", {ds, out, A::num(empty), analysis}, -1, voq::msg146::kNoClassVariables},
      {"class named twice", {ds, out, A::num(twice), analysis}, -1, voq::msg583::kClassVariableTwice},
      {"missing class variable",
       {ds, out, A::num(text_list({"region", "colour"})), analysis},
       -1,
       voq::msg583::kVariableNotInNamedDataSet},
      {"missing analysis variable",
       {ds, out, A::num(classes), A::str("profit")},
       -1,
       voq::msg583::kVariableNotInNamedDataSet},
      // Not cut to "REGIONAL": the data set may have a variable of that name.
      {"class name longer than a variable name",
       {ds, out, A::num(text_list({"regionalised"})), analysis},
       -1,
       voq::msg583::kVariableNameTooLong},
      {"character analysis variable",
       {ds, out, A::num(classes), A::str("product")},
       -1,
       voq::msg583::kAnalysisNotNumeric},
      {"unknown data set", {A::str("SLIB.NONE"), out, A::num(classes), analysis}, -1, {}},
      // Blank names are named as such, not looked up as variables of no name.
      {"blank class variable",
       {ds, out, A::num(text_list({"region", "  "})), analysis},
       -1,
       voq::msg583::kClassVariableEmpty},
      {"blank analysis variable",
       {ds, out, A::num(classes), A::str("  ")},
       -1,
       voq::msg146::kNoAnalysisVariables},
      {"class item that is no text", {ds, out, A::num(mixed), analysis}, -1, voq::msg583::kArgumentTakes},
  };
  // The recorder is cleared for each case; otherwise a message logged by an earlier case could
  // satisfy a later one.
  for (const ArgumentCase& c : cases) {
    messages_->clear();
    EXPECT_EQ(call("_SUMMARY_", c.arguments), c.result) << c.what << "\n" << messages_->dump();
    // The unknown data set has no message set, so that case checks only the result and the absence
    // of an entry.
    if (c.message.catalog != 0) {
      EXPECT_TRUE(messages_->has(c.message)) << c.what << "\n" << messages_->dump();
    }
    EXPECT_FALSE(entry_exists("out")) << c.what;
  }
  // The table compares message numbers only, so two of the cases run again to look at the inserts.
  messages_->clear();
  call("_SUMMARY_", {ds, out, A::num(twice), analysis});
  ASSERT_NE(messages_->find(voq::msg583::kClassVariableTwice), nullptr);
  EXPECT_EQ(messages_->find(voq::msg583::kClassVariableTwice)->inserts, std::vector<std::string>{"REGION"})
      << "the stored name is the insert";
  messages_->clear();
  call("_SUMMARY_", {ds, out, A::num(classes), A::str("colour")});
  const HostMessage* missing = messages_->find(voq::msg583::kVariableNotInNamedDataSet);
  ASSERT_NE(missing, nullptr);
  // The size is asserted first because the next lines index the inserts directly. They hold the
  // variable as stored, the data set, and a list of names that must contain REGION followed by a
  // comma.
  ASSERT_EQ(missing->inserts.size(), 3u);
  EXPECT_EQ(missing->inserts[0], "COLOUR");
  EXPECT_EQ(missing->inserts[1], "SLIB.SALES");
  EXPECT_NE(missing->inserts[2].find("REGION, "), std::string::npos) << missing->inserts[2];
}

// The four runs write to the same entry, so the later ones also replace an existing FDB. The
// description, password and limits must not change the members or cells, which is why the same
// expectations serve for the four cases.
TEST_F(SummaryTest, SummaryWithFourArgumentsOrAcceptedLimitsWritesTheFdb) {
  write_data_set("sales", kSales, small_sales());
  const int32_t classes = text_list({"region", "year", "product"});
  struct {
    const char* what;
    std::vector<A> extra;
  } cases[] = {{"defaults", {}},
               {"blank password", {A::str("quarterly"), A::str("        ")}},
               {"memory 2 buffer 128", {A::str(""), A::str(""), A::num(2), A::num(128)}},
               {"buffer 1024 with default memory", {A::str(""), A::str(""), A::num(0), A::num(1024)}}};
  for (auto& c : cases) {
    messages_->clear();
    std::vector<A> arguments = {A::str("SLIB.SALES"), A::str("SLIB.OUT"), A::num(classes), A::str("amount")};
    arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
    ASSERT_EQ(call("_SUMMARY_", arguments), 0) << c.what << "\n" << messages_->dump();
    // A result of 0 is not enough: a failure the object accepts through _HANDLE_ERROR_ also
    // returns 0, as later tests show. The error count tells the two apart.
    EXPECT_EQ(object_->error_count, 0) << c.what << ": " << object_->last_error_text;
    // The key {1, 1, 1} belongs to south/2025/cake, whose one amount is missing. Its labels must
    // exist, but the lookup must find no cell there.
    ReadBack back = read_fdb("out", {{0, 0, 0}, {1, 1, 1}, {2, 0, 0}});
    ASSERT_EQ(back.rc, 0) << c.what;
    EXPECT_EQ(back.header.fdb_type, 1);
    EXPECT_EQ(back.header.version, 61202);
    EXPECT_EQ(back.header.inserted_cells, 2) << "distinct cells with a value";
    // REGION has three members, YEAR and PRODUCT have two, so the largest count is 3.
    EXPECT_EQ(back.header.largest_member_count, 3);
    EXPECT_EQ(back.dimension_names, (std::vector<std::string>{"REGION", "YEAR", "PRODUCT"}));
    EXPECT_EQ(back.labels[0], (std::vector<std::string>{"North", "south", "South"})) << "case matters";
    EXPECT_EQ(back.labels[1], (std::vector<std::string>{"2024", "2025"})) << "formatted numbers";
    EXPECT_EQ(back.labels[2], (std::vector<std::string>{"tea", "cake"}));
    // The character columns keep their lengths, 6 and 4. YEAR has no format and gets the 12
    // characters of the default numeric text.
    EXPECT_EQ(back.widths, (std::vector<int32_t>{6, 12, 4}));
    EXPECT_EQ(host_trim(back.header.identification, 32), "AMOUNT");
    EXPECT_EQ(back.found, (std::map<std::vector<int32_t>, double>{{{0, 0, 0}, 6.5}, {{2, 0, 0}, 1}}))
        << "2.5 + 4 in one cell; the missing value adds no cell";
    // The text is wrapped in a std::string because comparing two const char pointers would compare
    // addresses. A password of eight blanks is reported, yet the run succeeds and the entry can be
    // read back without one.
    if (std::string(c.what) == "blank password") {
      EXPECT_TRUE(messages_->has(voq::msg583::kPasswordBlank));
      EXPECT_EQ(host_trim(back.header.description, 200), "quarterly");
    }
  }
}

// The summary against sums per class combination computed here, on random data with repeats,
// missing values and a numeric class variable.
TEST_F(SummaryTest, SummaryEqualsSumsPerCombination) {
  // A fixed seed gives the same rows on each run, so a failure can be repeated.
  std::mt19937 random(20260101);
  const char* regions[] = {"North", "South", "East", "West", "Centre"};
  const char* products[] = {"tea", "cake", "jam", "milk", "eggs", "rice", "oil"};
  std::vector<std::vector<TestValue>> rows;
  std::map<std::string, int32_t> region_number, product_number, year_number;
  std::map<std::vector<int32_t>, double> expected;
  // The map's size is taken before the insertion, so the first name gets 0, the next new one 1,
  // and so on. For a name already there emplace inserts nothing and the number it has is returned.
  auto number_of = [](std::map<std::string, int32_t>& m, const std::string& s) {
    return m.emplace(s, static_cast<int32_t>(m.size())).first->second;
  };
  for (int i = 0; i < 600; ++i) {
    std::string region = regions[random() % 5], product = products[random() % 7];
    int year = 2020 + static_cast<int>(random() % 4);
    // About one amount in eight is missing. The others are multiples of 0.25 up to 2499.75, which
    // a double holds exactly, so these sums do not depend on the order of addition.
    double amount = (random() % 8 == 0) ? NAN : static_cast<double>(random() % 10000) / 4;
    rows.push_back(
        {TestValue::str(region), TestValue::num(year), TestValue::str(product), TestValue::num(amount)});
    // The numbers are taken before the amount is looked at: a class value first met in a row with
    // a missing amount still becomes a member and takes the next number.
    std::vector<int32_t> key = {number_of(region_number, region),
                                number_of(year_number, std::to_string(year)),
                                number_of(product_number, product)};
    // A combination with nothing but missing amounts gets no key here, just as it gets no cell in
    // the FDB.
    if (!std::isnan(amount)) expected[key] += amount;
  }
  write_data_set("sales", kSales, rows);
  ASSERT_EQ(call("_SUMMARY_", {A::str("SLIB.SALES"), A::str("SLIB.OUT"),
                               A::num(text_list({"REGION", "year", "Product"})), A::str("AMOUNT")}),
            0)
      << messages_->dump();
  // The whole grid of 5 * 4 * 7 = 140 combinations is asked for, not just the expected cells, so a
  // cell that should not exist shows up in the count of found ones.
  std::vector<std::vector<int32_t>> keys;
  for (int32_t r = 0; r < 5; ++r)
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t p = 0; p < 7; ++p) keys.push_back({r, y, p});
  ReadBack back = read_fdb("out", keys);
  ASSERT_EQ(back.rc, 0);
  EXPECT_EQ(back.header.inserted_cells, static_cast<int32_t>(expected.size()));
  // The sizes must agree before the loop, because operator[] on the map would quietly add a 0 for
  // a key that was not found.
  ASSERT_EQ(back.found.size(), expected.size());
  for (const auto& [key, sum] : expected) EXPECT_DOUBLE_EQ(back.found[key], sum);
  // Member numbers follow first appearance.
  std::vector<std::string> regions_in_order(region_number.size());
  // The map runs in alphabetical order, so it is turned round into a vector indexed by member
  // number, which is the order of the labels.
  for (const auto& [name, number] : region_number) regions_in_order[static_cast<std::size_t>(number)] = name;
  EXPECT_EQ(back.labels[0], regions_in_order);
}

// Many rows under the smallest memory limit: the rows go through many sorted runs on the temporary
// entry, and each cell's values are still summed in row order, bit for bit (values with many
// significant bits, where another order would show in the last bits).
TEST_F(SummaryTest, ASmallMemoryLimitKeepsTheRowOrderSums) {
  std::mt19937_64 random(17);
  std::uniform_real_distribution<double> any(-1e6, 1e6);
  std::vector<std::vector<TestValue>> rows;
  std::map<std::vector<int32_t>, double> expected;
  for (int i = 0; i < 80000; ++i) {
    // The 9 * 13 = 117 combinations take about 680 rows each, so the values of one cell lie
    // scattered over the whole input and have to be brought together without losing their order.
    int32_t region = static_cast<int32_t>(random() % 9), product = static_cast<int32_t>(random() % 13);
    double amount = any(random);
    rows.push_back({TestValue::str("R" + std::to_string(region)), TestValue::num(2020),
                    TestValue::str("P" + std::to_string(product)), TestValue::num(amount)});
    // The keys are the numbers drawn at random, not first-appearance numbers, so they are
    // translated through the labels before the comparison. Adding here as the rows are made gives
    // the row-order sum.
    expected[{region, product}] += amount;
  }
  write_data_set("sales", kSales, rows);
  ASSERT_EQ(
      call("_SUMMARY_", {A::str("SLIB.SALES"), A::str("SLIB.OUT"), A::num(text_list({"REGION", "PRODUCT"})),
                         A::str("AMOUNT"), A::str(""), A::str(""), A::num(1), A::num(64)}),
      0)
      << messages_->dump();
  std::vector<std::vector<int32_t>> keys;
  for (int32_t r = 0; r < 9; ++r)
    for (int32_t p = 0; p < 13; ++p) keys.push_back({r, p});
  ReadBack back = read_fdb("out", keys);
  ASSERT_EQ(back.rc, 0);
  EXPECT_EQ(back.header.inserted_cells, static_cast<int32_t>(expected.size()));
  // Members are numbered by first appearance: map the test's numbers to the FDB's by label.
  auto number_in = [&](int position, const std::string& label) {
    const auto& labels = back.labels[static_cast<std::size_t>(position)];
    return static_cast<int32_t>(std::find(labels.begin(), labels.end(), label) - labels.begin());
  };
  ASSERT_EQ(back.found.size(), expected.size());
  for (const auto& [key, sum] : expected) {
    std::vector<int32_t> stored = {number_in(0, "R" + std::to_string(key[0])),
                                   number_in(1, "P" + std::to_string(key[1]))};
    // Plain equality is deliberate: EXPECT_DOUBLE_EQ accepts a difference of a few last bits,
    // which is just what a changed order of addition would cause.
    EXPECT_EQ(back.found[stored], sum);
  }
}

// A cell whose sum overflows is stored as the host missing value and the summary says so once, with
// the count of such cells and the class values of the first in member order. Values whose
// magnitudes only add up past the largest double, while no cell's sum does, say nothing.
TEST_F(SummaryTest, OverflowedSumsAreCountedInOneWarning) {
  // The largest double is about 1.8e308, so one such value fits while two of the same sign
  // overflow.
  const double big = 1e308;
  auto row = [](const char* region, const char* product, double amount) {
    return std::vector<TestValue>{TestValue::str(region), TestValue::num(2024), TestValue::str(product),
                                  TestValue::num(amount)};
  };
  // North/tea ends at +inf, South/jam at -inf; North/jam comes back from the edge; missing values
  // add nothing.
  write_data_set(
      "sales", kSales,
      {row("North", "jam", big), row("South", "jam", -big), row("North", "tea", 2), row("North", "jam", -big),
       row("South", "jam", -big), row("North", "tea", big), row("East", "tea", NAN), row("North", "jam", big),
       row("North", "tea", big), row("East", "tea", 1)});
  // Two cells near the largest double: their magnitudes overflow together, neither sum does.
  write_data_set("near", kSales, {row("North", "tea", big), row("South", "tea", -big)});
  // By cell, the amounts in row order are North/jam big, -big, big, which ends at big; South/jam
  // -big twice, at -inf; North/tea 2, big, big, at +inf; East/tea missing and 1, at 1. YEAR is
  // left out of the classes, so its constant value plays no part.
  const int32_t classes = text_list({"REGION", "PRODUCT"});
  ASSERT_EQ(call("_SUMMARY_", {A::str("SLIB.SALES"), A::str("SLIB.OUT"), A::num(classes), A::str("AMOUNT")}),
            0)
      << messages_->dump();
  std::size_t warnings = 0;
  // A lookup by message would show only that the warning exists; the loop counts its occurrences
  // to prove that two overflowed cells give one warning.
  for (const HostMessage& m : messages_->messages()) {
    if (m.catalog != voq::msg583::kSumsOverflowed.catalog || m.number != voq::msg583::kSumsOverflowed.number)
      continue;
    ++warnings;
    // South/jam overflows earlier in the rows, at the fifth against the ninth for North/tea.
    // North/tea is named because its member key (0, 1) comes before (1, 0).
    EXPECT_EQ(m.inserts, (std::vector<std::string>{"2", "REGION=North, PRODUCT=tea"}));
  }
  EXPECT_EQ(warnings, 1u) << messages_->dump();
  // Members by first appearance: North 0, South 1, East 2; jam 0, tea 1.
  ReadBack back = read_fdb("out", {{0, 0}, {1, 0}, {0, 1}, {2, 1}});
  ASSERT_EQ(back.rc, 0);
  auto cell = [&](int32_t region, int32_t product) { return back.found[{region, product}]; };
  EXPECT_EQ(cell(0, 0), big);
  // The bits are compared so that the exact missing pattern is required, whatever number it reads
  // as.
  EXPECT_EQ(std::bit_cast<uint64_t>(cell(1, 0)), kHostMissingBits);
  EXPECT_EQ(std::bit_cast<uint64_t>(cell(0, 1)), kHostMissingBits);
  EXPECT_EQ(cell(2, 1), 1);

  // Without this the warning of the first run would still be found after the second.
  messages_->clear();
  ASSERT_EQ(call("_SUMMARY_", {A::str("SLIB.NEAR"), A::str("SLIB.OUT"), A::num(classes), A::str("AMOUNT")}),
            0)
      << messages_->dump();
  EXPECT_FALSE(messages_->has(voq::msg583::kSumsOverflowed)) << messages_->dump();
}

// Having no rows is not an error: the entry is written with its header and dimension, but without
// members, cells or engine data.
TEST_F(SummaryTest, EmptyDataSetGivesAnFdbWithoutCells) {
  write_data_set("sales", kSales, {});
  ASSERT_EQ(call("_SUMMARY_",
                 {A::str("SLIB.SALES"), A::str("SLIB.OUT"), A::num(text_list({"region"})), A::str("amount")}),
            0)
      << messages_->dump();
  ReadBack back = read_fdb("out", {});
  ASSERT_EQ(back.rc, 0);
  EXPECT_EQ(back.header.inserted_cells, 0);
  // The fields are copied into plain doubles first, because EXPECT_EQ takes its arguments by
  // reference and a packed field may not be aligned for one.
  const double lengths[] = {back.header.item_stream_length, back.header.engine_data_length};  // packed fields
  EXPECT_EQ(lengths[0], 0);
  EXPECT_EQ(lengths[1], 0);
  EXPECT_TRUE(back.labels[0].empty());
}

TEST_F(SummaryTest, HeaderWordsOfALargeMemberTable) {
  // 5000 members of 8 characters: the enciphered table, (40000 + 5) / 3 * 4 bytes, is the largest
  // record the header announces.
  std::vector<std::vector<TestValue>> rows;
  // The format gives exactly 8 characters for each of these numbers, C0000000 to C0004999. The
  // amount 0 of the first row is a value, not a missing one, so 5000 cells are expected.
  for (int i = 0; i < 5000; ++i) {
    char code[16];
    std::snprintf(code, sizeof code, "C%07d", i);
    rows.push_back({TestValue::str(code), TestValue::num(i)});
  }
  write_data_set("codes", {{"CODE", true, 8}, {"AMOUNT", false}}, rows);
  ASSERT_EQ(call("_SUMMARY_",
                 {A::str("SLIB.CODES"), A::str("SLIB.OUT"), A::num(text_list({"code"})), A::str("amount")}),
            0)
      << messages_->dump();
  ReadBack back = read_fdb("out", {});
  ASSERT_EQ(back.rc, 0);
  const FdbHeader& h = back.header;
  const std::vector<int32_t> words = {
      h.dimension_count,    h.inserted_cells,          h.largest_member_count, h.work_size,
      h.work_size_per_unit, h.work_buffer_size,        h.stored_int_size,      h.stored_double_size,
      h.work_divisor,       h.dimension_record_length, h.level_label_length};
  // The divisor 12 turns the work size 32000 into 2666 per unit by integer division. The member
  // table formula gives 13335 * 4 = 53340 bytes, and the work buffer word is 53344, just above it.
  EXPECT_EQ(words, (std::vector<int32_t>{1, 5000, 5000, 32000, 32000 / 12, 53344, 4, 8, 12, 344, 85}));
}

TEST_F(SummaryTest, TheValue65536OfOneVariableFails) {
  std::vector<std::vector<TestValue>> rows;
  // Missing amounts: every value still becomes a member, and no cell is made.
  for (int i = 0; i < 65536; ++i) rows.push_back({TestValue::num(i), TestValue::num(NAN)});
  write_data_set("many", {{"CODE", false}, {"AMOUNT", false}}, rows);
  EXPECT_EQ(call("_SUMMARY_",
                 {A::str("SLIB.MANY"), A::str("SLIB.OUT"), A::num(text_list({"code"})), A::str("amount")}),
            0)
      << "reported through _HANDLE_ERROR_, which the object accepted";
  ASSERT_NE(messages_->find(voq::msg583::kTooManyMembers), nullptr);
  EXPECT_EQ(messages_->find(voq::msg583::kTooManyMembers)->inserts,
            (std::vector<std::string>{"CODE", "65536"}));
  // The code 1 marks a summary that failed while being made; an output that could not be created
  // gives -5 in the next test.
  EXPECT_EQ(object_->last_error_code, 1.0);
  EXPECT_FALSE(entry_exists("out")) << "a failed summary leaves no entry";
}

TEST_F(SummaryTest, AnOutputThatCannotBeCreatedIsHandedToHandleError) {
  write_data_set("sales", kSales, small_sales());
  // An existing entry with a password refuses an output open without it.
  CatalogEntry* entry = nullptr;
  // The descriptor is zeroed before its fields are set. Names and password are 8 characters padded
  // with blanks and copied without a terminator, so each literal must be exactly 8 long.
  EntryDescriptor d{};
  std::memcpy(d.library, "SLIB    ", 8);
  std::memcpy(d.member, "LOCKED  ", 8);
  std::memcpy(d.type, "FDB     ", 8);
  std::memcpy(d.password, "secret  ", 8);
  d.open_mode = kEntryCreate;
  d.word1 = 1;
  d.access = 4;
  // The entry has to be written and closed before the summary runs, so that it is the password,
  // not an entry still open, that refuses the output.
  ASSERT_EQ(ycopen2(&entry, &d), 0);
  ASSERT_EQ(ycwrite(entry, "x", 1), 0);
  ASSERT_EQ(ycclose(entry, 0), 0);
  EXPECT_EQ(call("_SUMMARY_", {A::str("SLIB.SALES"), A::str("SLIB.LOCKED"), A::num(text_list({"region"})),
                               A::str("amount")}),
            0)
      << messages_->dump();
  EXPECT_EQ(object_->error_count, 1);
  EXPECT_EQ(object_->last_error_code, -5.0);
  // The output cannot be created: the message is logged by its number, once (the host names the
  // entry and why before it).
  EXPECT_EQ(object_->last_error_text, ypmstr(voq::msg583::kOutputNotCreated));
  EXPECT_TRUE(messages_->has(voq::msg132::kEntryRefused)) << messages_->dump();
  EXPECT_TRUE(messages_->has(voq::msg583::kOutputNotCreated)) << messages_->dump();
  EXPECT_FALSE(messages_->has(voq::msg158::kHandledError)) << messages_->dump();
  // With the password in the options the summary replaces it.
  EXPECT_EQ(call("_SUMMARY_", {A::str("SLIB.SALES"), A::str("SLIB.LOCKED(PW=secret)"),
                               A::num(text_list({"region"})), A::str("amount")}),
            0);
  // The count is still the 1 of the refused run, so the run with the password added no error.
  EXPECT_EQ(object_->error_count, 1) << object_->last_error_text;
  // The messages were not cleared between the runs, so this covers both the refused one and the
  // one whose options spell the password out.
  for (const HostMessage& m : messages_->messages())
    EXPECT_EQ(m.text.find("secret"), std::string::npos) << "a password is never logged";
}

// A damaged data set file: the read fails part way, and the summary fails instead of writing the
// observations read so far.
TEST_F(SummaryTest, AReadErrorFailsTheSummary) {
  std::vector<std::vector<TestValue>> rows;
  for (int i = 0; i < 20000; ++i)
    rows.push_back({TestValue::str("R" + std::to_string(i % 50)), TestValue::num(i % 7), TestValue::str("p"),
                    TestValue::num(1)});
  write_data_set("sales", kSales, rows);
  // An FDB from the intact data set, which the failed summary must leave as it is.
  ASSERT_EQ(call("_SUMMARY_",
                 {A::str("SLIB.SALES"), A::str("SLIB.OUT"), A::num(text_list({"region"})), A::str("amount")}),
            0);
  // This proves the first run really succeeded, and fixes the count that the failing run must
  // raise to 1.
  ASSERT_EQ(object_->error_count, 0) << messages_->dump();
  auto bytes = [&](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string before = bytes(dir_ / "out.fdb");
  // A file that cannot be opened reads as an empty text, and two empty texts would pass the
  // comparison at the end.
  ASSERT_FALSE(before.empty());
  const auto file = dir_ / "sales.sqlite";
  const auto size = std::filesystem::file_size(file);
  {
    // Opening for both input and output keeps the contents, where output alone would truncate the
    // file. The enclosing block closes the stream, so the damage is on disk before the summary
    // reads it.
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    // One eighth of the file is overwritten from its middle: in a file of 800,000 bytes, bytes
    // 400,000 to 499,999. The length and the first half stay intact, so the trouble comes after
    // reading has begun.
    f.seekp(static_cast<std::streamoff>(size / 2));
    std::string garbage(static_cast<std::size_t>(size / 8), '\xA5');
    f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  EXPECT_EQ(call("_SUMMARY_",
                 {A::str("SLIB.SALES"), A::str("SLIB.OUT"), A::num(text_list({"region"})), A::str("amount")}),
            0)
      << messages_->dump();
  EXPECT_EQ(object_->error_count, 1) << messages_->dump();
  EXPECT_EQ(object_->last_error_code, 1.0);
  EXPECT_EQ(object_->last_error_text, ypmstr(voq::msg583::kFdbNotMade));
  EXPECT_EQ(bytes(dir_ / "out.fdb"), before) << "a failed summary never replaces the entry";
}

// Names are tied to slot numbers here, so moving a method to another slot must be matched by a
// change in this table.
TEST_F(SummaryTest, MethodTableHasSixSlots) {
  voq_test::expect_method_table("ZUZIDUD.QJCLASS.SUMDATA", 6, {},
                                {{"_INIT_", 0},
                                 {"_TERM_", 1},
                                 {"_SUMMARY_", 2},
                                 {"_NOT_AVAILABLE_", 3},
                                 {"_MERGE_FDBS_", 4},
                                 {"_CONVERT_FDB_", 5}});
}

TEST_F(SummaryTest, NotAvailableAndTermAfterAFailedInit) {
  EXPECT_EQ(call("_NOT_AVAILABLE_", {}), -1);
  EXPECT_TRUE(messages_->has(voq::msg583::kNotAvailable));
  // The fixture's object already exists, so the failure is set up for the second instance made
  // below.
  host_parent_fail_init(1);
  HostClass* cls = host_class_find("ZUZIDUD.QJCLASS.SUMDATA");
  messages_->clear();
  EXPECT_EQ(host_class_instantiate(nullptr, cls, 0), 0) << "a failed parent _INIT_ fails the set-up";
  ASSERT_NE(messages_->find(voq::msg146::kInstanceMissing), nullptr) << messages_->dump();
  // The insert and the finished text are checked apart: the first shows what was passed, the
  // second that it was put into the catalog's sentence.
  EXPECT_EQ(messages_->find(voq::msg146::kInstanceMissing)->inserts,
            std::vector<std::string>{"Summary Data Object"});
  EXPECT_EQ(messages_->find(voq::msg146::kInstanceMissing)->text,
            "The instance record of the Summary Data Object is missing.");
}

}  // namespace

TEST_F(SummaryTest, NumericClassValuesAreNamedByTheirFormattedText) {
  // Each distinct value is formatted once: values that show alike share a member (2.5 and
  // 2.5000001 under COMMA10.2, 0 and -0), and every member reads as the data set shows it.
  const std::vector<TestColumn> columns = {TestColumn("PRICE", "COMMA", 10, 2, nullptr), {"AMOUNT", false}};
  // The amounts are distinct powers of two, so a sum shows which rows went into it: 1 + 4 = 5 for
  // 2.50, 2 + 64 = 66 for 1,234.50, 8 + 16 = 24 for the two zeros, and 32 for the missing price.
  std::vector<std::vector<TestValue>> rows = {
      {TestValue::num(2.5), TestValue::num(1)},       {TestValue::num(1234.5), TestValue::num(2)},
      {TestValue::num(2.5000001), TestValue::num(4)}, {TestValue::num(0.0), TestValue::num(8)},
      {TestValue::num(-0.0), TestValue::num(16)},     {TestValue::num(NAN), TestValue::num(32)},
      {TestValue::num(1234.5), TestValue::num(64)}};
  write_data_set("prices", columns, rows);
  ASSERT_EQ(call("_SUMMARY_",
                 {A::str("SLIB.PRICES"), A::str("SLIB.OUT"), A::num(text_list({"price"})), A::str("amount")}),
            0)
      << messages_->dump();
  ReadBack back = read_fdb("out", {{0}, {1}, {2}, {3}});
  ASSERT_EQ(back.rc, 0);
  // A missing class value is a member of its own, labelled with a dot, unlike a missing amount,
  // which is left out of the sums.
  EXPECT_EQ(back.labels[0], (std::vector<std::string>{"2.50", "1,234.50", "0.00", "."}));
  EXPECT_EQ(back.found, (std::map<std::vector<int32_t>, double>{{{0}, 5}, {{1}, 66}, {{2}, 24}, {{3}, 32}}));
  // No merge is silent: two different values in one member are told (0 and -0 are one value).
  const HostMessage* merged = messages_->find(voq::msg583::kClassValuesMerged);
  ASSERT_NE(merged, nullptr) << messages_->dump();
  // The inserts are the variable, how many values joined another's member, the value that made the
  // member, the one that joined it, and the text they share.
  EXPECT_EQ(merged->inserts, (std::vector<std::string>{"PRICE", "1", "2.5", "2.5000001", "2.50"}));
}

TEST_F(SummaryTest, CodesThatShareTheirDefaultTextAreToldOncePerClass) {
  // Without a format, 13-digit codes show as BEST12.: the three share one member, told once with
  // the count of values summed into another's member; a class whose values stay apart says nothing.
  const std::vector<TestColumn> columns = {{"EAN", false}, {"SHOP", false}, {"AMOUNT", false}};
  std::vector<std::vector<TestValue>> rows = {
      {TestValue::num(4006381333931), TestValue::num(1), TestValue::num(1)},
      {TestValue::num(4006381333948), TestValue::num(2), TestValue::num(2)},
      {TestValue::num(4006381333931), TestValue::num(1), TestValue::num(4)},
      {TestValue::num(4006381333955), TestValue::num(1), TestValue::num(8)}};
  write_data_set("codes", columns, rows);
  ASSERT_EQ(call("_SUMMARY_", {A::str("SLIB.CODES"), A::str("SLIB.OUT"), A::num(text_list({"ean", "shop"})),
                               A::str("amount")}),
            0)
      << messages_->dump();
  // The pointers refer to messages held by the recorder, so it must not be cleared while they are
  // in use.
  std::vector<const HostMessage*> told;
  for (const HostMessage& m : messages_->messages())
    if (m.catalog == voq::msg583::kClassValuesMerged.catalog &&
        m.number == voq::msg583::kClassValuesMerged.number)
      told.push_back(&m);
  ASSERT_EQ(told.size(), 1u) << messages_->dump();
  // Three distinct codes share one text; the first makes the member, so 2 are counted, and its
  // repeat in the third row adds nothing. The first code and the first to join it are named, not
  // the third. SHOP has the distinct texts 1 and 2 and gives no message.
  EXPECT_EQ(told[0]->inserts,
            (std::vector<std::string>{"EAN", "2", "4006381333931", "4006381333948", "4.006381E+12"}));
}
