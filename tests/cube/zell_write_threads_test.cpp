// _WRITE_ on one and on many worker threads: the table's rows are made in parts on the threads and
// stored in order by the calling thread. Whatever the threads (and with them the parts' sizes and
// split points: parts of one row, more threads than rows), every observation is the test's own
// roll-up of the raw rows, and the data set is the one thread's, observation by observation.
#include <cmath>

#include "cube/statistics/derived_statistics.h"
#include "data_set_read_back.h"
#include "voqhost/dataset.h"
#include "voqhost/parallel.h"
#include "zell_object_fixture.h"

using namespace voq;
using namespace voq::cube;
using namespace cube_test;

namespace {

// Per observation: its texts (numbers as "") and its numbers (texts as 0).
struct Written {
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> texts;
  std::vector<std::vector<double>> numbers;
};

Written read_back(const std::string& name) {
  Written out;
  DataSet* ds = host_dataset_open(name, kDataSetInput);
  EXPECT_NE(ds, nullptr) << name;
  if (ds == nullptr) return out;
  const int n = host_dataset_variable_count(ds);
  std::vector<int> types;
  for (int i = 1; i <= n; ++i) {
    VariableAttributes a{};
    yvname(ds, i, &a);
    out.names.push_back(host_trim(a.name, 8));
    types.push_back(a.type);
  }
  read_observations(ds, types, &out.texts, &out.numbers);
  return out;
}

class ZellWriteThreads : public ZellObjectTest {
 protected:
  void SetUp() override {
    previous_threads_ = host_set_worker_threads(1);
    ZellObjectTest::SetUp();
  }
  void TearDown() override {
    ZellObjectTest::TearDown();
    host_set_worker_threads(previous_threads_);
  }
  // A of 23 values, B of 2, some combinations empty: 24 x 3 rows of the long layout's odometer.
  void customise() override {
    ZellObjectTest::customise();
    rows_.clear();
    for (int i = 0; i < 300; ++i) {
      if (i % 11 == 4 || i % 13 == 7) continue;
      const std::string a = "v" + std::to_string(10 + (i * 7) % 23);
      rows_.push_back({Value::str(a), Value::str(i % 3 == 0 ? "p" : "q"), Value::num((i / 5) % 2),
                       Value::num(i * 1.25 - 40), Value::num(1000 - 3 * i)});
    }
  }
  // The roll-up's figure of (A, B, variable, statistic); missing where the cell has none.
  double expected(const ReferenceCells& reference, const std::vector<std::string>& texts,
                  const std::string& variable, const std::string& statistic) const {
    std::vector<std::string> key;
    for (const std::string& s : texts) key.push_back(s == "Total" ? "*" : s);
    const std::size_t vi = variable == "X" ? 0 : 1;
    std::size_t at = vi == 0 ? 0 : 4;
    const uint32_t mask = static_cast<uint32_t>(spec_.variables[vi].mask);
    for (uint32_t bit = 1; bit <= 0x80; bit <<= 1) {
      if ((mask & bit) == 0) continue;
      if (host_trim(kStatisticTable[__builtin_ctz(bit)].name) == statistic) {
        auto it = reference.find(key);
        if (it == reference.end() || it->second[at] == kZellMissing) return host_missing_value();
        return it->second[at];
      }
      ++at;
    }
    return host_missing_value();
  }
  static void expect_value(double expected, double actual, const std::string& where) {
    if (host_is_missing(expected))
      EXPECT_TRUE(host_is_missing(actual)) << where << ": " << actual;
    else
      EXPECT_NEAR(actual, expected, 1e-9 * std::max(1.0, std::fabs(expected))) << where;
  }
  // Every observation of a long or wide write against the roll-up; the cells found, counted.
  // A hidden column (B p, X, SUM) is left out: missing in its wide rows.
  int check_figures(const Written& w, bool wide, bool hidden) {
    const ReferenceCells reference = reference_rollup(columns_, rows_, {"A", "B"}, spec_.variables, true);
    int figures = 0;
    for (std::size_t i = 0; i < w.texts.size(); ++i) {
      const auto& t = w.texts[i];
      const std::string where = t[0] + "/" + t[1] + "/" + t[2];
      if (!wide) {
        expect_value(expected(reference, {t[0], t[1]}, t[2], t[3]), w.numbers[i][4], where + "/" + t[3]);
        ++figures;
        continue;
      }
      for (std::size_t s = 3; s < w.names.size(); ++s) {
        const bool gone = hidden && t[1] == "p" && t[2] == "X" && w.names[s] == "SUM";
        expect_value(gone ? host_missing_value() : expected(reference, {t[0], t[1]}, t[2], w.names[s]),
                     w.numbers[i][s], where + "/" + w.names[s]);
        ++figures;
      }
    }
    return figures;
  }

  int previous_threads_ = 0;
};

// Parts of one row and of many, their splits inside the rows of one A value, threads past the rows:
// the same observations in the same order, each the roll-up's figure, in both layouts and with a
// hidden column, whose rows are left out across the parts.
TEST_F(ZellWriteThreads, EveryThreadCountWritesTheOneThreadsObservations) {
  ASSERT_EQ(make({"A", "B"}), 0) << messages_->dump();
  for (bool hidden : {false, true}) {
    if (hidden) {
      ObjectTestList address;
      address.text("p", "B").text("X", "_ANLSYS_").text("SUM", "_STATS_");
      ASSERT_EQ(call("_HIDE_COLUMN_", {HostCallArgument::num(address.id)}), 0) << messages_->dump();
    }
    for (bool wide : {false, true}) {
      Written one;
      for (int threads : {1, 2, 3, 8, 64}) {
        SCOPED_TRACE(std::string(wide ? "wide" : "long") + (hidden ? ", hidden column" : "") + " on " +
                     std::to_string(threads) + " threads");
        host_set_worker_threads(threads);
        ASSERT_EQ(call("_WRITE_", {HostCallArgument::str("CLIB.OUT"), HostCallArgument::str("Y"),
                                   HostCallArgument::str(wide ? "Y" : "N")}),
                  0)
            << messages_->dump();
        const Written w = read_back("CLIB.OUT");
        // 24 A texts (23 and Total) by 3 B texts; long: by X's 4 statistics and Y's 2, but for the
        // hidden column's 24 cells; wide: by the 2 variables, each row 4 figures.
        const std::size_t observations = wide ? 24u * 3u * 2u : 24u * 3u * 6u - (hidden ? 24u : 0u);
        ASSERT_EQ(w.texts.size(), observations);
        const int figures = check_figures(w, wide, hidden);
        EXPECT_EQ(figures, static_cast<int>(wide ? observations * 4 : observations));
        if (threads == 1) {
          one = w;
        } else {
          EXPECT_EQ(w.texts, one.texts);
          for (std::size_t i = 0; i < w.numbers.size(); ++i)
            for (std::size_t k = 0; k < w.numbers[i].size(); ++k)
              EXPECT_TRUE(std::memcmp(&w.numbers[i][k], &one.numbers[i][k], sizeof(double)) == 0)
                  << "observation " << i << " variable " << w.names[k];
        }
      }
    }
  }
}

// X near 1e8 with spreads its stored sums cannot carry: its spread statistics are missing in every
// cell, and the write names X in one warning, logged between the rows stored before the first such
// cell and the rest. Whatever the threads, every row is there, in order: each (A, B) block holds the
// same statistics, and its N and SUM are the test's own sums of the raw rows.
class ZellWriteSpreadWarning : public ZellWriteThreads {
 protected:
  void customise() override {
    ZellWriteThreads::customise();
    for (std::size_t i = 0; i < rows_.size(); ++i)
      rows_[i][3] = Value::num(1e8 + 0.01 * static_cast<double>(i % 3 + 1));
    spec_.variables[0].mask |= kBaseUss;
  }
};

TEST_F(ZellWriteSpreadWarning, TheWarningComesOnceAndEveryRowIsStoredInOrder) {
  std::vector<std::string> a_texts, b_texts = {"p", "q", "Total"};
  for (int v = 10; v < 33; ++v) a_texts.push_back("v" + std::to_string(v));
  a_texts.push_back("Total");
  for (int threads : {1, 3, 8}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    host_set_worker_threads(threads);
    // A new table each time: the warning is given once per table.
    ASSERT_EQ(make({"A", "B"}), 0) << messages_->dump();
    ObjectTestList statistics;
    statistics.text("N").text("SUM").text("VAR").text("STD");
    ASSERT_EQ(
        call("_SET_SUBSET_LIST_", {HostCallArgument::str("_STATS_"), HostCallArgument::num(statistics.id)}),
        0)
        << messages_->dump();
    messages_->clear();
    ASSERT_EQ(call("_WRITE_", {HostCallArgument::str("CLIB.OUT"), HostCallArgument::str("Y")}), 0)
        << messages_->dump();
    int warnings = 0;
    for (const HostMessage& m : messages_->messages())
      if (m.catalog == msg584::kSpreadNotReliable.catalog && m.number == msg584::kSpreadNotReliable.number)
        ++warnings;
    EXPECT_EQ(warnings, 1) << messages_->dump();
    const Written w = read_back("CLIB.OUT");
    const std::size_t blocks = a_texts.size() * b_texts.size();
    ASSERT_EQ(w.texts.size() % blocks, 0u) << w.texts.size();
    const std::size_t block = w.texts.size() / blocks;
    ASSERT_GE(block, 6u);  // X's N, SUM and spread, and Y's N and SUM
    int checked = 0;
    for (std::size_t i = 0; i < w.texts.size(); ++i) {
      const auto& t = w.texts[i];
      const std::string& a = a_texts[i / block / b_texts.size()];
      const std::string& b = b_texts[i / block % b_texts.size()];
      ASSERT_EQ(t[0] + "/" + t[1], a + "/" + b) << "observation " << i;
      ASSERT_EQ(t[2] + "/" + t[3], w.texts[i % block][2] + "/" + w.texts[i % block][3])
          << "observation " << i;
      if (t[3] != "N" && t[3] != "SUM") continue;
      double n = 0, sum = 0;
      for (const Row& r : rows_) {
        if ((a != "Total" && r[0].text != a) || (b != "Total" && r[1].text != b)) continue;
        n += 1;
        sum += r[t[2] == "X" ? 3 : 4].number;
      }
      expect_value(t[3] == "N" ? n : sum, w.numbers[i][4], a + "/" + b + "/" + t[2] + "/" + t[3]);
      ++checked;
    }
    EXPECT_EQ(checked, static_cast<int>(blocks * 4));
  }
}

}  // namespace
