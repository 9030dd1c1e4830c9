// The CSV export on several threads: the data set read in ranges, each range's lines made on a worker
// and written in order, gives the text the test writes out itself, and the text of one thread,
// whatever the threads and however the rows fall across the ranges.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "support/test_data_set.h"
#include "support/test_dir.h"
#include "voqhost/catalog.h"
#include "voqhost/csv.h"
#include "voqhost/dataset_ranges.h"
#include "voqhost/parallel.h"

namespace {

using test_support::TestValue;

// Numbers of many shapes and the text each is exported as (missing: an empty field).
struct Shape {
  double value;
  const char* text;
};
const Shape kNumbers[] = {
    {0.0, "0"},
    {-0.0, "0"},  // a data set keeps a negative zero as 0
    {-5, "-5"},
    {123.456, "123.456"},
    {0.1, "0.1"},
    {2e-6, "0.000002"},
    {1e-7, "1e-07"},
    {1.5e-300, "1.5e-300"},
    {1e300, "1e+300"},
    {1e21, "1e+21"},
    {999999999999999900000.0, "999999999999999900000"},
    {-1234567.25, "-1234567.25"},
    {std::numeric_limits<double>::quiet_NaN(), ""},
};

// Texts that need quotes and texts that do not, as exported.
struct Text {
  const char* stored;
  const char* text;
};
const Text kTexts[] = {
    {"plain", "plain"}, {"a,b", "\"a,b\""}, {"q\"x", "\"q\"\"x\""}, {" lead", "\" lead\""}, {"", ""},
};

class CsvExportThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_test_dir("export_threads");
    ASSERT_EQ(host_define_library("XLIB", dir_), 0);
    previous_rows_ = host_dataset_set_range_rows(37);
    previous_threads_ = host_set_worker_threads(1);
  }
  void TearDown() override {
    host_set_worker_threads(previous_threads_);
    host_dataset_set_range_rows(previous_rows_);
    host_undefine_library("XLIB");
    std::filesystem::remove_all(dir_);
  }

  // The data set XLIB.D of n rows (N a shape, I the row's number, T a text) and its expected export.
  std::string write(int n) {
    std::vector<std::vector<TestValue>> rows;
    std::string expected = "N,I,T\n";
    for (int i = 0; i < n; ++i) {
      const Shape& s = kNumbers[i % std::size(kNumbers)];
      const Text& t = kTexts[i % std::size(kTexts)];
      rows.push_back({TestValue::num(s.value), TestValue::num(i), TestValue::str(t.stored)});
      expected += std::string(s.text) + "," + std::to_string(i) + "," + t.text + "\n";
    }
    test_support::write_test_data_set("XLIB.D", {{"N"}, {"I"}, {"T", true, 6}}, rows);
    return expected;
  }

  // The export with `threads` worker threads, and the rows it counted and the progress it told.
  std::string exported(int threads, int64_t* rows, std::vector<int64_t>* progress) {
    host_set_worker_threads(threads);
    const std::filesystem::path path = dir_ / "out.csv";
    CsvExportOptions options{',', {}, [&](int64_t at) { progress->push_back(at); }};
    EXPECT_EQ(host_export_csv("XLIB.D", path.string(), rows, options), 0);
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path dir_;
  int64_t previous_rows_ = 0;
  int previous_threads_ = 0;
};

TEST_F(CsvExportThreads, LinesAreTheOneThreadsWhateverTheRangesAndThreads) {
  // No row, one, a range less one, one range, one more, many ranges and a short last one.
  for (int n : {0, 1, 36, 37, 38, 37 * 11 + 5}) {
    const std::string expected = write(n);
    for (int threads : {1, 2, 3, 8}) {
      SCOPED_TRACE(std::to_string(n) + " rows, " + std::to_string(threads) + " threads");
      int64_t rows = -1;
      std::vector<int64_t> progress;
      EXPECT_EQ(exported(threads, &rows, &progress), expected);
      EXPECT_EQ(rows, n);
      EXPECT_TRUE(progress.empty());  // fewer rows than a progress step
    }
  }
}

}  // namespace
