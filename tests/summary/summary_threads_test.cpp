// _SUMMARY_ on one and on eight worker threads: the rows are read in many small ranges, whose
// first appearances of class values differ, and the entry must be what one reader of every row in
// order gives: members numbered by first appearance in the whole input, each cell the row-order sum
// of its values (checked against the test's own numbering and sums), and the two entries equal byte
// for byte but for their creation time.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>

#include "summary_fixture.h"
#include "voqhost/dataset_ranges.h"
#include "voqhost/parallel.h"

namespace {

using A = HostCallArgument;

const std::vector<TestColumn> kSales = {
    {"REGION", true, 6}, {"YEAR", false}, {"PRODUCT", true, 4}, {"AMOUNT", false}};

// Where the creation time lies in a summary entry: behind the 24-byte representation header and
// the header length, at its place in the header.
constexpr std::size_t kCreatedAt = 24 + 4 + offsetof(FdbHeader, created);

struct Expected {
  std::vector<std::vector<std::string>> members;  // per class, in order of first appearance
  std::map<std::vector<std::string>, double> sums;
};

// Rows whose regions appear range after range (a new one every 600 rows, so that each range has
// values the earlier ones lack), with missing regions, years and amounts, amounts of many
// significant bits, and amounts equal to the entry's missing marker 1e-37.
std::vector<std::vector<TestValue>> sales_rows(int count) {
  std::mt19937_64 random(76);
  std::uniform_real_distribution<double> any(-1e6, 1e6);
  std::vector<std::vector<TestValue>> rows;
  for (int i = 0; i < count; ++i) {
    const uint64_t r = random();
    std::string region = r % 53 == 0 ? "" : "R" + std::to_string(random() % (1 + i / 600));
    double year = r % 41 == 0 ? NAN : 2000 + static_cast<double>(random() % 30);
    std::string product = "P" + std::to_string(random() % 40);
    double amount = r % 10 == 1 ? NAN : r % 97 == 2 ? 1e-37 : any(random);
    rows.push_back(
        {TestValue::str(region), TestValue::num(year), TestValue::str(product), TestValue::num(amount)});
  }
  return rows;
}

// The test's own summary of the rows it keeps: members by first appearance, sums in row order.
Expected summarise(const std::vector<std::vector<TestValue>>& rows,
                   bool (*keep)(const std::vector<TestValue>&)) {
  Expected e;
  e.members.resize(3);
  std::vector<std::map<std::string, bool>> seen(3);
  for (const auto& row : rows) {
    if (!keep(row)) continue;
    const std::vector<std::string> key = {
        row[0].text, std::isnan(row[1].number) ? "." : std::to_string(static_cast<int>(row[1].number)),
        row[2].text};
    for (std::size_t c = 0; c < 3; ++c)
      if (seen[c].emplace(key[c], true).second) e.members[c].push_back(key[c]);
    if (!std::isnan(row[3].number)) e.sums[key] += row[3].number;
  }
  return e;
}

std::string file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class SummaryThreads : public SummaryTest {
 protected:
  void SetUp() override {
    SummaryTest::SetUp();
    previous_rows_ = host_dataset_set_range_rows(997);  // ranges of uneven fill, the last one short
    previous_threads_ = host_set_worker_threads(1);
  }
  void TearDown() override {
    host_dataset_set_range_rows(previous_rows_);
    host_set_worker_threads(previous_threads_);
    SummaryTest::TearDown();
  }

  // Summarises `input` on `threads` threads into `output` and checks the entry against e.
  // memory_mb: the engine's memory limit (0: its default).
  void summarise_and_check(const std::string& input, const std::string& output, int threads,
                           const Expected& e, int memory_mb = 0) {
    SCOPED_TRACE(input + " on " + std::to_string(threads) + " threads");
    host_set_worker_threads(threads);
    ASSERT_EQ(call("_SUMMARY_",
                   {A::str(input), A::str(lib(output)), A::num(text_list({"REGION", "YEAR", "PRODUCT"})),
                    A::str("AMOUNT"), A::str(""), A::str(""), A::num(memory_mb)}),
              0);
    ASSERT_EQ(object_->error_count, 0) << messages_->dump();
    std::vector<std::vector<int32_t>> keys;
    std::vector<std::map<std::string, int32_t>> number(3);
    for (std::size_t c = 0; c < 3; ++c)
      for (std::size_t m = 0; m < e.members[c].size(); ++m)
        number[c][e.members[c][m]] = static_cast<int32_t>(m);
    for (const auto& [key, sum] : e.sums)
      keys.push_back({number[0][key[0]], number[1][key[1]], number[2][key[2]]});
    ReadBack back = read_fdb(output, keys);
    ASSERT_EQ(back.rc, 0);
    EXPECT_EQ(back.labels, e.members);
    EXPECT_EQ(back.header.inserted_cells, static_cast<int32_t>(e.sums.size()));
    ASSERT_EQ(back.found.size(), e.sums.size());
    std::size_t k = 0;
    for (const auto& [key, sum] : e.sums) {
      const double stored = back.found[keys[k++]];
      EXPECT_EQ(std::memcmp(&stored, &sum, sizeof sum), 0)
          << key[0] << "," << key[1] << "," << key[2] << ": " << stored << " against " << sum;
    }
  }

  // The entries of one and eight threads, equal but for their creation time.
  void expect_same_entries(const std::string& one, const std::string& eight) {
    std::string a = file_bytes(dir_ / (one + ".fdb")), b = file_bytes(dir_ / (eight + ".fdb"));
    ASSERT_GT(a.size(), kCreatedAt + 8);
    ASSERT_EQ(a.size(), b.size());
    std::memset(a.data() + kCreatedAt, 0, 8);
    std::memset(b.data() + kCreatedAt, 0, 8);
    EXPECT_TRUE(a == b) << "the entries of one and eight threads differ";
  }

  int64_t previous_rows_ = 0;
  int previous_threads_ = 0;
};

TEST_F(SummaryThreads, OneAndEightThreadsGiveTheEntryOfOneReader) {
  const auto rows = sales_rows(30000);
  write_data_set("sales", kSales, rows);
  struct Case {
    const char* input;
    bool (*keep)(const std::vector<TestValue>&);
  };
  const Case cases[] = {
      {"SLIB.SALES", [](const std::vector<TestValue>&) { return true; }},
      // The where clause leaves the ranges unevenly filled.
      {"SLIB.SALES(where=(product ne 'P7' and product ne 'P8'))",
       [](const std::vector<TestValue>& row) { return row[2].text != "P7" && row[2].text != "P8"; }},
  };
  for (const Case& c : cases) {
    const Expected e = summarise(rows, c.keep);
    summarise_and_check(c.input, "one", 1, e);
    summarise_and_check(c.input, "eight", 8, e);
    expect_same_entries("one", "eight");
  }
}

// With a memory limit of 1 MB the engine's blocks hold 1,024 rows: on eight threads the full ones
// are sorted on the worker threads while the rows are read, the first 48 kept in memory and the
// later ones written to a temporary entry. The entry is still the one of one reader.
TEST_F(SummaryThreads, ManyBlocksSortedWhileReadingGiveTheEntryOfOneReader) {
  const auto rows = sales_rows(100000);
  write_data_set("sales", kSales, rows);
  const Expected e = summarise(rows, [](const std::vector<TestValue>&) { return true; });
  summarise_and_check("SLIB.SALES", "one", 1, e, 1);
  summarise_and_check("SLIB.SALES", "eight", 8, e, 1);
  expect_same_entries("one", "eight");
}

// Random shapes of one to four text classes whose values arrive at different paces, summarised
// with the engine's default memory and with 1 MB (where a table over every combination of members
// holds at most 65,536 cells: the shapes marked so pass it in a later range, or from the start, and
// the rows from there on reach the engine one by one), on 1, 3 and 8 threads and ranges of random
// size. Every cell must hold the sum of its values added in row order from 0, bit for bit, with
// values of many significant bits, of mixed magnitudes and signs, -0 and missing ones.
TEST_F(SummaryThreads, RandomShapesGiveTheRowOrderSums) {
  struct Shape {
    int rows;
    std::vector<int> values;  // per class: its distinct values
    std::vector<int> pace;    // per class: rows per new value (0: every value from the start)
    int memory_mb;
  };
  const Shape shapes[] = {
      {20000, {5}, {0}, 0},
      {30000, {40, 12, 3, 7}, {0, 2000, 0, 0}, 0},
      {30000, {90, 80, 9}, {300, 0, 3000}, 0},         // widened several times
      {40000, {400, 300}, {100, 0}, 1},                // passes 65,536 cells at about 220 first values
      {20000, {100, 100, 100}, {0, 0, 0}, 1},          // past the bound from the first range
      {25000, {30, 30, 30, 4}, {0, 500, 0, 6000}, 1},  // passes it in a later range
  };
  std::mt19937_64 random(2026);
  for (std::size_t at = 0; at < std::size(shapes); ++at) {
    const Shape& shape = shapes[at];
    const std::size_t n = shape.values.size();
    std::vector<TestColumn> columns;
    std::vector<std::string> names;
    for (std::size_t c = 0; c < n; ++c) {
      names.push_back("C" + std::to_string(c + 1));
      columns.push_back({names.back(), true, 6});
    }
    columns.push_back({"AMOUNT", false});
    std::vector<std::vector<TestValue>> rows;
    std::vector<std::vector<std::string>> members(n);
    std::vector<std::map<std::string, int32_t>> number(n);
    std::map<std::vector<int32_t>, double> sums;  // in row order, from 0
    std::uniform_real_distribution<double> any(-1e6, 1e6);
    for (int i = 0; i < shape.rows; ++i) {
      std::vector<TestValue> row;
      std::vector<int32_t> key;
      for (std::size_t c = 0; c < n; ++c) {
        const int met =
            shape.pace[c] == 0 ? shape.values[c] : std::min(shape.values[c], 1 + i / shape.pace[c]);
        const int v = static_cast<int>(random() % static_cast<uint64_t>(met));
        const std::string text = v == 0 ? "" : "V" + std::to_string(v);
        auto [it, added] = number[c].emplace(text, static_cast<int32_t>(members[c].size()));
        if (added) members[c].push_back(text);
        key.push_back(it->second);
        row.push_back(TestValue::str(text));
      }
      const uint64_t r = random() % 100;
      const double amount = r < 7 ? NAN : r < 10 ? -0.0 : r < 20 ? any(random) * 1e9 : any(random);
      row.push_back(TestValue::num(amount));
      if (!std::isnan(amount)) sums.emplace(key, 0.0).first->second += amount;
      rows.push_back(std::move(row));
    }
    write_data_set("shape", columns, rows);
    std::vector<std::vector<int32_t>> keys;
    for (const auto& [key, sum] : sums) keys.push_back(key);
    for (int threads : {1, 3, 8}) {
      SCOPED_TRACE("shape " + std::to_string(at) + " on " + std::to_string(threads) + " threads");
      host_set_worker_threads(threads);
      host_dataset_set_range_rows(static_cast<int64_t>(300 + random() % 3000));
      ASSERT_EQ(call("_SUMMARY_", {A::str("SLIB.SHAPE"), A::str("SLIB.OUT"), A::num(text_list(names)),
                                   A::str("AMOUNT"), A::str(""), A::str(""), A::num(shape.memory_mb)}),
                0);
      ASSERT_EQ(object_->error_count, 0) << messages_->dump();
      ReadBack back = read_fdb("out", keys);
      ASSERT_EQ(back.rc, 0);
      EXPECT_EQ(back.labels, members);
      EXPECT_EQ(back.header.inserted_cells, static_cast<int32_t>(sums.size()));
      ASSERT_EQ(back.found.size(), sums.size());
      int wrong = 0;
      for (const auto& [key, sum] : sums) {
        const double stored = back.found[key];
        if (std::memcmp(&stored, &sum, sizeof sum) != 0 && ++wrong <= 3)
          ADD_FAILURE() << "cell " << ::testing::PrintToString(key) << ": " << stored << " against " << sum;
      }
      EXPECT_EQ(wrong, 0);
    }
  }
}

// The 65536th value of a class met in a later range than the others fails the summary on eight
// threads as on one.
TEST_F(SummaryThreads, TheValue65536InALaterRangeFails) {
  std::vector<std::vector<TestValue>> rows;
  for (int i = 0; i < 65536; ++i) rows.push_back({TestValue::num(i), TestValue::num(i % 3 ? 1 : NAN)});
  write_data_set("many", {{"CODE", false}, {"AMOUNT", false}}, rows);
  for (int threads : {1, 8}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    host_set_worker_threads(threads);
    const std::size_t before = messages_->messages().size();
    EXPECT_EQ(call("_SUMMARY_",
                   {A::str("SLIB.MANY"), A::str("SLIB.OUT"), A::num(text_list({"code"})), A::str("amount")}),
              0);
    std::vector<HostMessage> said(messages_->messages().begin() + static_cast<std::ptrdiff_t>(before),
                                  messages_->messages().end());
    const auto too_many = std::find_if(said.begin(), said.end(), [](const HostMessage& m) {
      return m.catalog == voq::msg583::kTooManyMembers.catalog &&
             m.number == voq::msg583::kTooManyMembers.number;
    });
    ASSERT_NE(too_many, said.end()) << messages_->dump();
    EXPECT_EQ(too_many->inserts, (std::vector<std::string>{"CODE", "65536"}));
    EXPECT_FALSE(entry_exists("out")) << "a failed summary leaves no entry";
  }
}

}  // namespace
