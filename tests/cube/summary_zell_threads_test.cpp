// _SUMMARY_ZELL_ on one and on several worker threads, the data sets read in ranges of a few rows:
// every hierarchy still matches the roll-up of the raw rows, and the members are the bytes one
// reader of the whole data set writes (but for the creation time and the owner's stamp), with the
// same warnings, also where observations add the database's missing marker 1e-37, whose sums depend
// on the order of the observations.
#include <array>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "summary_zell_fixture.h"
#include "voqhost/dataset_ranges.h"
#include "voqhost/message_ids.h"
#include "voqhost/parallel.h"

using namespace summary_zell_test;

namespace {

class SummaryZellThreads : public SummaryZellTest {
 protected:
  void SetUp() override {
    SummaryZellTest::SetUp();
    previous_rows_ = host_dataset_set_range_rows(7);  // many ranges, the last one short
    previous_threads_ = host_set_worker_threads(1);
  }
  void TearDown() override {
    host_dataset_set_range_rows(previous_rows_);
    host_set_worker_threads(previous_threads_);
    SummaryZellTest::TearDown();
  }

  // The member written, its creation time and owner's stamp zeroed.
  std::vector<uint8_t> member_bytes(const std::string& member) {
    std::ifstream in(member_path(member), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < static_cast<std::size_t>(kZellPreambleLength + kZellHeaderLength)) return {};
    std::memset(bytes.data() + kZellPreambleLength + ZellHeaderOffsets::created, 0, 8);
    std::memset(bytes.data() + kZellPreambleLength + ZellHeaderOffsets::owner_stamp, 0, 8);
    return bytes;
  }

  int64_t previous_rows_ = 0;
  int previous_threads_ = 0;
};

// Classes whose values first appear range after range (DSORDER keeps that order in the member),
// amounts that are missing or the marker, and a numeric class whose values format alike.
DataCase marker_case() {
  const Column region{"REGION", true, 6}, code{"CODE", "F", 4, 1, [](double v) { return fixed(v, 1); }};
  return {"marker and late values",
          {region, code, {"AMOUNT", false, 8}},
          [] {
            std::mt19937 rng(76);
            std::vector<Row> rows;
            for (int i = 0; i < 700; ++i) {
              const double amount = rng() % 5 == 0   ? 1e-37
                                    : rng() % 7 == 0 ? NAN
                                                     : static_cast<double>(rng() % 997) / 7;
              rows.push_back({Value::str("R" + std::to_string(rng() % (1 + i / 40))),
                              Value::num(static_cast<double>(rng() % 30) / 20), Value::num(amount)});
            }
            return rows;
          },
          {{"REGION", "DSORDER"}, {"CODE", "ASCENDING"}},
          {{"", {"CODE"}}},
          {{"AMOUNT", kBaseAll, ""}}};
}

TEST_F(SummaryZellThreads, EveryHierarchyMatchesTheRawRowsOnOneAndEightThreads) {
  for (int threads : {1, 8}) {
    host_set_worker_threads(threads);
    for (const DataCase& c : data_cases()) {
      SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(threads) + " threads");
      check_every_hierarchy(c);
    }
  }
}

// The member of one reader of the whole data set (one range), against ranges of a few rows read on
// one and on eight threads.
TEST_F(SummaryZellThreads, RangesOnOneAndEightThreadsWriteTheMemberOfOneReader) {
  struct Run {
    int threads;
    int64_t range_rows;
    const char* member;
  };
  const Run runs[] = {{1, int64_t{1} << 40, "WHOLE"}, {1, 7, "ONE"}, {8, 7, "EIGHT"}};
  std::vector<DataCase> cases = data_cases();
  cases.push_back(marker_case());
  for (const DataCase& c : cases) {
    SCOPED_TRACE(c.name);
    write_data_set("DATA", c.columns, c.rows());
    std::vector<std::vector<uint8_t>> members;
    std::vector<std::vector<std::vector<std::string>>> merged;
    for (const Run& run : runs) {
      host_set_worker_threads(run.threads);
      host_dataset_set_range_rows(run.range_rows);
      Request r;
      r.output = lib(run.member);
      r.classes = c.classes;
      r.hierarchies = c.hierarchies;
      r.variables = c.variables;
      messages_->clear();
      ASSERT_EQ(summary(r), 0) << messages_->dump();
      ASSERT_EQ(object_->error_count, 0) << messages_->dump();
      members.push_back(member_bytes(run.member));
      merged.emplace_back();
      for (const HostMessage& m : messages_->messages())
        if (m.catalog == voq::msg583::kClassValuesMerged.catalog &&
            m.number == voq::msg583::kClassValuesMerged.number)
          merged.back().push_back(m.inserts);
    }
    ASSERT_FALSE(members[0].empty());
    // The prices 1.26, 1.34 and 1.3 show alike: told once, with the first pair, ranges apart.
    if (c.columns[0].name == "PRICE") {
      EXPECT_EQ(merged[0], (std::vector<std::vector<std::string>>{{"PRICE", "2", "1.26", "1.34", "1.3"}}));
    }
    for (std::size_t k = 1; k < members.size(); ++k) {
      SCOPED_TRACE(runs[k].member);
      EXPECT_TRUE(members[k] == members[0]) << "the member differs from the one reader's";
      EXPECT_EQ(merged[k], merged[0]);
    }
  }
}

// Random data sets read in many ranges on 1, 3 and 8 threads: the first class (DSORDER) holds its
// values in order of first appearance, the others rank theirs, and the NWAY cells are stored in
// order of their combinations' first appearance with the statistics summed here in row order.
TEST_F(SummaryZellThreads, RandomDataSetsStoreCellsInOrderOfFirstAppearance) {
  const std::vector<Column> columns = {{"A", true, 8}, {"B", false, 8}, {"C", true, 2}, {"X", false, 8}};
  const int32_t mask = kBaseNmiss | kBaseN | kBaseSum | kBaseMin | kBaseMax | kBaseUss;
  const char* c_values[] = {"", "x", "yy", "z"};
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    std::mt19937 rng(seed);
    const int row_count = 200 + static_cast<int>(rng() % 1800);
    std::vector<Row> rows;
    for (int i = 0; i < row_count; ++i) {
      const uint32_t pick = rng() % 20;
      const std::string a = pick == 0  ? ""
                            : pick < 8 ? "U" + std::to_string(i)
                                       : "R" + std::to_string(rng() % (1 + seed * 7));
      const double x = rng() % 6 == 0 ? NAN : static_cast<double>(rng() % 400) / 7 - 30;
      rows.push_back({Value::str(a), Value::num(static_cast<double>(rng() % 5)),
                      Value::str(c_values[rng() % 4]), Value::num(x)});
    }
    write_data_set("DATA", columns, rows);

    // Value positions: A by first appearance, B by number, C by text; then the cells in order of
    // first appearance with their statistics.
    std::vector<std::string> a_values;
    std::map<std::string, int32_t> a_position;
    std::set<double> b_set;
    std::set<std::string> c_set;
    for (const Row& row : rows) {
      if (a_position.emplace(row[0].text, static_cast<int32_t>(a_values.size())).second)
        a_values.push_back(row[0].text);
      b_set.insert(row[1].number);
      c_set.insert(row[2].text);
    }
    auto rank = [](const auto& set, const auto& v) {
      return static_cast<int32_t>(std::distance(set.begin(), set.find(v)));
    };
    const double m = kZellMissing;
    std::vector<std::array<int32_t, 3>> cell_keys;
    std::vector<std::array<double, 6>> cell_stats;
    std::map<std::array<int32_t, 3>, std::size_t> cell_of;
    for (const Row& row : rows) {
      const std::array<int32_t, 3> key = {a_position[row[0].text], rank(b_set, row[1].number),
                                          rank(c_set, row[2].text)};
      auto [at, added] = cell_of.emplace(key, cell_keys.size());
      if (added) {
        cell_keys.push_back(key);
        cell_stats.push_back({0, 0, m, m, m, m});
      }
      std::array<double, 6>& s = cell_stats[at->second];
      const double x = row[3].number;
      if (std::isnan(x)) {
        s[0] += 1;
        continue;
      }
      s[1] += 1;
      s[2] = s[2] == m ? x : s[2] + x;
      if (s[3] == m || x < s[3]) s[3] = x;
      if (s[4] == m || x > s[4]) s[4] = x;
      s[5] = s[5] == m ? x * x : s[5] + x * x;
    }

    for (int threads : {1, 3, 8}) {
      const int64_t range_rows = std::array<int64_t, 4>{1, 3, 7, 50}[rng() % 4];
      SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(threads) + " threads, ranges of " +
                   std::to_string(range_rows));
      host_set_worker_threads(threads);
      host_dataset_set_range_rows(range_rows);
      Request r;
      r.output = lib("RANDOM");
      r.classes = {{"A", "DSORDER"}, {"B", "ASCENDING"}, {"C", "ASCFORMATTED"}};
      r.variables = {{"X", mask, ""}};
      messages_->clear();
      ASSERT_EQ(summary(r), 0) << messages_->dump();
      ASSERT_EQ(object_->error_count, 0) << messages_->dump();
      ZellDatabase* db = model()->database;
      ASSERT_NE(db, nullptr);
      std::vector<std::string> a_stored = class_values(db->class_array[0]);
      ASSERT_FALSE(a_stored.empty());
      a_stored.pop_back();  // the Total
      EXPECT_EQ(a_stored, a_values);
      EXPECT_EQ(db->class_array[1]->value_count, static_cast<int32_t>(b_set.size()) + 1);
      EXPECT_EQ(db->class_array[2]->value_count, static_cast<int32_t>(c_set.size()) + 1);

      const ZellHierarchy& nway = db->hierarchies[0];
      ASSERT_EQ(nway.cell_count, static_cast<int32_t>(cell_keys.size()));
      std::ifstream in(member_path("RANDOM"), std::ios::binary);
      const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const std::size_t record = 6 * 8 + 3 * 4;
      const auto start = static_cast<std::size_t>(nway.position);
      ASSERT_LE(start + record * cell_keys.size(), bytes.size());
      std::size_t wrong = 0;
      for (std::size_t i = 0; i < cell_keys.size(); ++i) {
        std::array<double, 6> stats{};
        std::array<int32_t, 3> key{};
        std::memcpy(stats.data(), bytes.data() + start + i * record, 6 * 8);
        std::memcpy(key.data(), bytes.data() + start + i * record + 6 * 8, 3 * 4);
        if ((key != cell_keys[i] || std::memcmp(stats.data(), cell_stats[i].data(), 6 * 8) != 0) &&
            ++wrong <= 3)
          ADD_FAILURE() << "stored cell " << i << " is not the combination the rows begin " << i
                        << "th (from 0)";
      }
      EXPECT_EQ(wrong, 0u);
    }
  }
}

}  // namespace
