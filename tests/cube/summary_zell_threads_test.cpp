// _SUMMARY_ZELL_ on one and on eight worker threads, the data sets read in ranges of a few rows:
// every hierarchy still matches the roll-up of the raw rows, and the members are the bytes one
// reader of the whole data set writes (but for the creation time and the owner's stamp), with the
// same warnings, also where observations add the database's missing marker 1e-37, whose sums depend
// on the order of the observations.
#include <fstream>
#include <iterator>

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

}  // namespace
