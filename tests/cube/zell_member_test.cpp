// The ZELL member: written by the summary database writer, read back by the reader, the stored
// cells compared with a brute-force roll-up of the raw rows, and a committed golden member.
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>

#include "cube_fixture.h"
#include "voqhost/message_ids.h"
#include "voqhost/strings.h"

using namespace voq;
using namespace voq::cube;
using namespace cube_test;

namespace {

// Rows are positional: sales_rows and the rows of the small golden member push six values in
// exactly this order, strings for the first two and numbers for the rest. A column moved or added
// here has to move in those rows too.
const std::vector<Column> kColumns = {{"REGION", true, 6},  {"PRODUCT", true, 4}, {"YEAR", false, 8},
                                      {"AMOUNT", false, 8}, {"QTY", false, 8},    {"W", false, 8}};

// The caller seeds the generator, and mt19937 gives the same sequence on every platform, so a seed
// names a fixed set of rows. A missing amount or weight uses fewer draws than a present one;
// adding or removing a single draw therefore shifts all the rows after it.
std::vector<Row> sales_rows(int n, unsigned seed) {
  std::mt19937 rng(seed);
  const char* regions[] = {"North", "South", "East", "West"};
  const char* products[] = {"pB", "pA", "pD", "pC", "pE"};
  std::vector<Row> rows;
  for (int i = 0; i < n; ++i) {
    // About one amount in nine is missing; the others run from -50 to 199.875 in steps of 1/8.
    // Such steps are exact in binary, so a sum over 600 rows does not depend on the order of
    // adding.
    const double amount = (rng() % 9 == 0) ? NAN : static_cast<double>(rng() % 2000) / 8 - 50;
    // Weights cover the awkward cases: about one in eleven is missing, some of the rest are -1,
    // and the others are 0 to 3.
    const double w = (rng() % 11 == 0) ? NAN : (rng() % 13 == 0 ? -1.0 : static_cast<double>(rng() % 4));
    // A braced list is evaluated from left to right, so the draws inside it come in a fixed order:
    // region, product, year (2015 to 2020), then QTY (0 to 49). Plain function arguments would
    // leave that order to the compiler.
    rows.push_back({Value::str(regions[rng() % 4]), Value::str(products[rng() % 5]),
                    Value::num(2015 + static_cast<double>(rng() % 6)), Value::num(amount),
                    Value::num(static_cast<double>(rng() % 50)), Value::num(w)});
  }
  return rows;
}

// Three classes take three different orders, so one member exercises them all. The spec is
// returned by value, and each test alters its own copy.
MemberSpec sales_spec() {
  MemberSpec spec;
  spec.classes = {
      {"REGION", kOrderAscendingFormatted}, {"PRODUCT", kOrderData}, {"YEAR", kOrderDescendingUnformatted}};
  spec.hierarchies = {{"HIER1", {"REGION", "YEAR"}}, {"BYREG", {"REGION"}}, {"YEARS", {"YEAR"}}};
  // AMOUNT names no weight variable, so the weight sum is masked out of its statistics; QTY is
  // weighted by W and can ask for it.
  spec.variables = {{"AMOUNT", 0xff & ~kBaseSumwgt, ""},
                    {"QTY", kBaseN | kBaseSumwgt | kBaseSum | kBaseUss, "W"}};
  return spec;
}

// Text fields in the header have a fixed width, so the caller passes the width instead of relying
// on a terminating zero.
std::string name_of(const char* field, int width) {
  return host_trim(field, width);
}

// Binary mode keeps the bytes free of newline translation. A file that cannot be opened gives an
// empty vector, not an error, so callers that write into the result check its size first.
std::vector<uint8_t> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ZellMemberTest : public CubeTest {};

TEST_F(ZellMemberTest, WrittenMemberReadsBackWithEveryHierarchyMatchingTheRawRows) {
  const std::vector<Row> rows = sales_rows(600, 7);
  write_data_set("SALES", kColumns, rows);
  const MemberSpec spec = sales_spec();
  ASSERT_EQ(write_member("CUBE", "SALES", spec), 0) << messages_->dump();
  EXPECT_TRUE(messages_->has(msg584::kNwayWritten));
  EXPECT_TRUE(messages_->has(msg584::kHierarchyWritten));
  ASSERT_EQ(open("CUBE"), 0) << messages_->dump();

  const ZellHeader& h = db_->header;
  EXPECT_EQ(h.version, kZellVersion611);
  EXPECT_EQ(h.class_count, 3);
  // Four is the spec's three hierarchies plus the full crossing of all classes, which the writer
  // adds by itself.
  EXPECT_EQ(h.hierarchy_count, 4);
  EXPECT_EQ(h.variable_count, 2);
  EXPECT_EQ(h.statistic_count, 7 + 6);  // QTY keeps MIN and MAX with its SUM and USS
  EXPECT_EQ(name_of(h.source_member, 8), "SALES");
  EXPECT_EQ(name_of(h.description, 200), "test database");

  // Value orders: REGION ascending formatted, PRODUCT data order, YEAR descending raw; Total last.
  const std::vector<std::string> regions = class_values(db_->class_array[0]);
  // The total's place is a rule of its own, not a result of sorting: by its text, Total would fall
  // between South and West.
  EXPECT_EQ(regions, (std::vector<std::string>{"East", "North", "South", "West", "Total"}));
  const std::vector<std::string> products = class_values(db_->class_array[1]);
  // Five products and the total; this relies on 600 rows with seed 7 drawing each product at least
  // once.
  ASSERT_EQ(products.size(), 6u);
  // Data order means order of first appearance, so the first value has to be the product of the
  // very first row.
  EXPECT_EQ(products.front(), rows[0][1].text);
  const ZellClassRecord* year = db_->class_array[2];
  EXPECT_EQ(year->raw_kept, 1);
  ASSERT_EQ(year->value_count, 7);
  // The bound stops at the sixth year, because the seventh entry is the total. Comparing strictly
  // also rules out a year stored twice. The values are copied out because the block is addressed
  // in bytes and need not be aligned for a double.
  for (int v = 0; v + 1 < 6; ++v) {
    double a = 0, b = 0;
    std::memcpy(&a, year->raw_values + 8 * v, 8);
    std::memcpy(&b, year->raw_values + 8 * (v + 1), 8);
    EXPECT_GT(a, b);
  }

  // The index into this list is also the hierarchy number in the member: the full crossing is 0,
  // then the spec's hierarchies follow in the order they were given. Reordering sales_spec means
  // reordering this list.
  const std::vector<std::vector<std::string>> crossings = {
      {"REGION", "PRODUCT", "YEAR"}, {"REGION", "YEAR"}, {"REGION"}, {"YEAR"}};
  for (int32_t y = 0; y < 4; ++y) {
    const ZellHierarchy& hier = db_->hierarchies[y];
    ASSERT_EQ(hier.class_count, static_cast<int32_t>(crossings[y].size()));
    std::string names;
    // The names are joined without a separator; the class count passed with them tells the query
    // how many there are.
    for (const std::string& c : crossings[y]) names += host_name8(c);
    CellSet* cs = nullptr;
    ASSERT_EQ(query_cells(db_, hier.class_count, names.data(), nullptr, &cs, 0), 0);
    // YEAR alone could also be summed up from hierarchy 0 or 1. Requiring number y shows that an
    // exact match is preferred, and the equal cell count shows that its stored cells come back one
    // for one.
    EXPECT_EQ(cs->chosen_hierarchy, y);
    EXPECT_EQ(cs->cell_count, hier.cell_count);
    expect_cells_equal(reference_rollup(kColumns, rows, crossings[y], spec.variables, false),
                       cell_set_texts(db_, cs, crossings[y]));
  }
}

TEST_F(ZellMemberTest, PasswordEnciphersValueBlocksButNotNumericRawValues) {
  const std::vector<Row> rows = sales_rows(50, 3);
  write_data_set("SALES", kColumns, rows);
  MemberSpec spec = sales_spec();
  spec.password = "secret";
  ASSERT_EQ(write_member("LOCKED", "SALES", spec), 0) << messages_->dump();
  // The member was written with the password unpadded; trailing blanks must not make it a
  // different one.
  ASSERT_EQ(open("LOCKED", "secret  "), 0) << messages_->dump();
  EXPECT_EQ(class_values(db_->class_array[0]).front(), "East");
  // YEAR is numeric and keeps raw values. A stored length of 0 marks its raw block as left plain,
  // while the positive length for REGION below belongs to an enciphered block.
  EXPECT_EQ(db_->class_array[2]->raw_stored_length, 0);
  EXPECT_GT(db_->class_array[0]->values_stored_length, 0);
  const std::vector<uint8_t> bytes = read_file(member_path("LOCKED"));
  // Building the string from iterators keeps the zero bytes, so the searches below cover the whole
  // member and do not stop at the first zero.
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_EQ(text.find("North"), std::string::npos);
  EXPECT_EQ(text.find("secret"), std::string::npos);
}

// One row falls into one combination of every crossing. The count of 1 also shows that the total,
// though listed among the class values, adds no cell of its own.
TEST_F(ZellMemberTest, SingleObservationGivesOneCellPerHierarchy) {
  write_data_set("ONE", kColumns,
                 {{Value::str("North"), Value::str("pA"), Value::num(2020), Value::num(5), Value::num(1),
                   Value::num(2)}});
  ASSERT_EQ(write_member("ONE", "ONE", sales_spec()), 0);
  ASSERT_EQ(open("ONE"), 0);
  for (int32_t y = 0; y < db_->header.hierarchy_count; ++y) EXPECT_EQ(db_->hierarchies[y].cell_count, 1);
}

TEST_F(ZellMemberTest, WriterRefusesEmptyDataAndUnknownVariables) {
  write_data_set("EMPTY", kColumns, {});
  EXPECT_EQ(write_member("E", "EMPTY", sales_spec()), -1);
  EXPECT_TRUE(messages_->has(msg584::kNoObservations));
  write_data_set("SALES", kColumns, sales_rows(5, 1));
  MemberSpec spec = sales_spec();
  // The rest of the spec is valid, so the refusal can only come from this variable.
  spec.variables.push_back({"NOSUCH", kBaseSum, ""});
  messages_->clear();
  EXPECT_EQ(write_member("E", "SALES", spec), -1);
  EXPECT_TRUE(messages_->has(voq::msg583::kVariableNotInNamedDataSet));
  spec = sales_spec();
  // A weight sum without a weight variable is not refused: the member is written, the return is 0,
  // and a message reports the request.
  spec.variables = {{"AMOUNT", kBaseSum | kBaseSumwgt, ""}};
  messages_->clear();
  EXPECT_EQ(write_member("E", "SALES", spec), 0);
  EXPECT_TRUE(messages_->has(msg584::kSumwgtWithoutWeight));
}

// The golden members guard the bytes: a small database, plain and with a password. The creation
// time is the one field that changes from run to run; it is zeroed before comparing.
TEST_F(ZellMemberTest, MemberMatchesTheCommittedGoldenBytes) {
  // Four rows are enough to include a missing amount, a weight of zero, a missing weight and a
  // region that occurs twice.
  const std::vector<Row> rows = {
      {Value::str("North"), Value::str("pA"), Value::num(2016), Value::num(10), Value::num(1), Value::num(1)},
      {Value::str("South"), Value::str("pB"), Value::num(2015), Value::num(NAN), Value::num(2),
       Value::num(2)},
      {Value::str("North"), Value::str("pB"), Value::num(2016), Value::num(-4.5), Value::num(3),
       Value::num(0)},
      {Value::str("East"), Value::str("pA"), Value::num(2017), Value::num(7), Value::num(4), Value::num(NAN)},
  };
  write_data_set("GOLD", kColumns, rows);
  for (const std::string password : {"", "pw"}) {
    MemberSpec spec = sales_spec();
    spec.password = password;
    // The second pass covers the password and the private flag together, so the golden file for
    // "pw" depends on both.
    spec.private_database = !password.empty();
    // The stamp ends up in the member, so it is fixed to keep the bytes the same from run to run.
    spec.stamp = 42;
    const std::string member = password.empty() ? "GOLDEN" : "GOLDENPW";
    ASSERT_EQ(write_member(member, "GOLD", spec), 0) << messages_->dump();
    std::vector<uint8_t> bytes = read_file(member_path(member));
    ASSERT_GT(bytes.size(), 32u + 200 + 8);
    std::memset(bytes.data() + kZellPreambleLength + ZellHeaderOffsets::created, 0, 8);
    const std::filesystem::path golden = std::filesystem::path(VOQ_TEST_SOURCE_DIR) / "tests/cube/golden" /
                                         (member == "GOLDEN" ? "small.zell" : "small_password.zell");
    // Regenerating happens after the creation time is zeroed, so the golden file holds zeros there
    // as well. With the variable set, the comparison below reads back the file just written; only
    // a run without it checks against the committed bytes.
    if (std::getenv("VOQ_WRITE_GOLDEN") != nullptr) {
      std::ofstream(golden, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    EXPECT_EQ(bytes, read_file(golden)) << member;
    // Spot checks of the layout itself, independent of the golden file.
    EXPECT_EQ(load_int32(bytes.data() + 24, false), 900);
    EXPECT_EQ(load_int32(bytes.data() + 28, false), 280);
    EXPECT_EQ(load_int32(bytes.data() + 32 + ZellHeaderOffsets::class_count, false), 3);
    EXPECT_EQ(load_double(bytes.data() + 32 + ZellHeaderOffsets::missing_value, false), 1e-37);
    EXPECT_EQ(load_int32(bytes.data() + 32 + ZellHeaderOffsets::version, false),
              password.empty() ? 61100 : 99999);
    // The preamble takes 32 bytes and the header the 900 checked above, so byte 932 starts the
    // first record after them, which opens with the blank-padded name of the first variable.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()) + 32 + 900, 8), "AMOUNT  ");
  }
}

// A member of thousands of rows and about a thousand cells, pinned byte for byte: the cells keep
// the order of their first observation while the pass's indexes grow under it, and a formatted
// numeric class merges raw values (1.26, 1.34 and 1.3 all show as 1.3; 0 and -0 as 0.0; 2.25, an
// exact half, as 2.3) and sorts by the raw value of the latest observation that differs (a missing
// value below every number).
TEST_F(ZellMemberTest, LargerMemberMatchesItsCommittedGoldenBytes) {
  const std::vector<Column> columns = {
      {"REGION", true, 6},  {"PRODUCT", true, 4}, {"PRICE", "F", 6, 1, nullptr},
      {"AMOUNT", false, 8}, {"QTY", false, 8},    {"W", false, 8}};
  // These eleven raw prices show as eight formatted values, which with the total make the nine
  // listed at the end of the test.
  const double prices[] = {1.26, 1.34, 1.3, 0.5, 10.5, 3.0, -0.0, 0.0, NAN, 2.25, 2.35};
  std::mt19937 rng(29);
  std::vector<Row> rows;
  // Eight regions, 25 products and eight shown prices allow 1600 combinations; 2500 rows fill more
  // than a thousand of them, which the cell count below requires.
  for (int i = 0; i < 2500; ++i) {
    const double amount = rng() % 9 == 0 ? NAN : static_cast<double>(rng() % 4000) / 16 - 60;
    const double w = rng() % 11 == 0 ? NAN : static_cast<double>(rng() % 4);
    rows.push_back({Value::str("R" + std::to_string(rng() % 8)), Value::str("p" + std::to_string(rng() % 25)),
                    Value::num(prices[rng() % 11]), Value::num(amount),
                    Value::num(static_cast<double>(rng() % 50)), Value::num(w)});
  }
  write_data_set("LARGE", columns, rows);
  MemberSpec spec;
  spec.classes = {
      {"REGION", kOrderDescendingFormatted}, {"PRODUCT", kOrderData}, {"PRICE", kOrderAscendingUnformatted}};
  // RP names PRODUCT before REGION, the reverse of the class list, so a hierarchy's own class
  // order is covered too.
  spec.hierarchies = {{"RP", {"PRODUCT", "REGION"}}, {"PRICES", {"PRICE"}}};
  spec.variables = {{"AMOUNT", kBaseN | kBaseSum | kBaseMin | kBaseMax | kBaseNmiss, ""},
                    {"QTY", kBaseN | kBaseSumwgt | kBaseSum, "W"}};
  ASSERT_EQ(write_member("LARGE", "LARGE", spec), 0) << messages_->dump();
  std::vector<uint8_t> bytes = read_file(member_path("LARGE"));
  ASSERT_GT(bytes.size(), 32u + 200 + 8);
  std::memset(bytes.data() + kZellPreambleLength + ZellHeaderOffsets::created, 0, 8);
  const std::filesystem::path golden =
      std::filesystem::path(VOQ_TEST_SOURCE_DIR) / "tests/cube/golden" / "larger.zell";
  if (std::getenv("VOQ_WRITE_GOLDEN") != nullptr) {
    std::ofstream(golden, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  EXPECT_EQ(bytes, read_file(golden));
  ASSERT_EQ(open("LARGE"), 0) << messages_->dump();
  EXPECT_GT(db_->hierarchies[0].cell_count, 1000);
  // The place of 10.5 shows the sort by raw value: as plain text it would come between 1.3 and
  // 2.3.
  EXPECT_EQ(class_values(db_->class_array[2]),
            (std::vector<std::string>{".", "0.0", "0.5", "1.3", "2.3", "2.4", "3.0", "10.5", "Total"}));
  close();
}

}  // namespace
