// Reading a data set in ranges: the cursors' rows, range after range, are the handle's own read
// (order, observation numbers, values, where clause), and a member replaced after the open is never
// read in place of the handle's.
#include "voqhost/dataset_ranges.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/test_data_set.h"
#include "support/test_dir.h"
#include "voqhost/catalog.h"

namespace {

using test_support::TestValue;

// One row as read: its number, N raw and T as text.
struct Read {
  int64_t observation;
  double n;
  std::string t;
  bool operator==(const Read& o) const {
    return observation == o.observation && std::memcmp(&n, &o.n, sizeof n) == 0 && t == o.t;
  }
};

class DataSetRanges : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_test_dir("ranges");
    ASSERT_EQ(host_define_library("RLIB", dir_), 0);
    previous_rows_ = host_dataset_set_range_rows(37);
  }
  void TearDown() override {
    host_dataset_set_range_rows(previous_rows_);
    host_undefine_library("RLIB");
    std::filesystem::remove_all(dir_);
  }

  // Rows first, first + 1, ...: N missing every 7th, T empty every 5th.
  static void write_rows(int first, int count) {
    std::vector<std::vector<TestValue>> rows;
    for (int i = first; i < first + count; ++i)
      rows.push_back(
          {TestValue::num(i % 7 == 0 ? NAN : i), TestValue::str(i % 5 == 0 ? "" : "t" + std::to_string(i))});
    test_support::write_test_data_set("RLIB.R", {{"N", false}, {"T", true, 6}}, rows);
  }

  // Every row through the handle's own read.
  static std::vector<Read> read_in_order(const std::string& name) {
    std::vector<Read> out;
    DataSet* ds = host_dataset_open(name, kDataSetInput);
    if (ds == nullptr) return out;
    ReadList* list = nullptr;
    double n = 0;
    char t[6];
    yvgeti(ds, 2, &list);
    yvgetd(list, 1, &n, 8, kGetRaw);
    yvgetd(list, 2, t, 6, kGetRaw);
    int64_t number = 0;
    while (host_dataset_next(ds) == 0 && yyvget(list) == 0) {
      out.push_back({++number, n, std::string(t, 6)});
    }
    yoclose(ds, 0);
    return out;
  }

  // Every row through the ranges of a read of `ds`, the ranges dealt to up to three cursors in turn.
  static std::vector<Read> read_in_ranges(DataSet* ds, std::size_t* cursors_made) {
    std::vector<Read> out;
    DataSetRangeRead read(ds);
    EXPECT_EQ(read.status(), 0);
    std::vector<std::unique_ptr<DataSetRangeCursor>> cursors;
    double n = 0;
    char t[6];
    for (int i = 0; i < 3; ++i) {
      std::unique_ptr<DataSetRangeCursor> c = read.open_cursor();
      if (c == nullptr) break;
      EXPECT_EQ(c->add_target(1, &n, 8, kGetRaw), 0);
      EXPECT_EQ(c->add_target(2, t, 6, kGetRaw), 0);
      cursors.push_back(std::move(c));
    }
    *cursors_made = cursors.size();
    int64_t number = 0;
    for (std::size_t k = 0; k < read.range_count() && !cursors.empty(); ++k) {
      DataSetRangeCursor& c = *cursors[k % cursors.size()];
      EXPECT_EQ(c.start(k), 0);
      long rc = 0;
      while ((rc = c.next()) == 0) {
        c.get();
        out.push_back({++number, n, std::string(t, 6)});
      }
      EXPECT_EQ(rc, kHostDataSetEnd) << c.error();
    }
    return out;
  }

  std::filesystem::path dir_;
  int64_t previous_rows_ = 0;
};

TEST_F(DataSetRanges, RangesReadWhatTheHandleReads) {
  write_rows(1, 1000);
  for (const std::string name : {"RLIB.R", "RLIB.R(where=(n > 300 and n < 640))"}) {
    SCOPED_TRACE(name);
    const std::vector<Read> expected = read_in_order(name);
    ASSERT_FALSE(expected.empty());
    DataSet* ds = host_dataset_open(name, kDataSetInput);
    ASSERT_NE(ds, nullptr);
    std::size_t cursors = 0;
    EXPECT_EQ(read_in_ranges(ds, &cursors), expected);
    EXPECT_EQ(cursors, 3u) << "each cursor on a connection of its own";
    yoclose(ds, 0);
  }
}

// The member is written again while a handle has it open: the handle keeps reading the file it
// opened, and so must every cursor of its ranges.
TEST_F(DataSetRanges, AMemberReplacedAfterTheOpenIsNotReadInstead) {
  write_rows(1, 100);
  const std::vector<Read> old_rows = read_in_order("RLIB.R");
  DataSet* ds = host_dataset_open("RLIB.R", kDataSetInput);
  ASSERT_NE(ds, nullptr);
  write_rows(5001, 300);
  std::size_t cursors = 0;
  EXPECT_EQ(read_in_ranges(ds, &cursors), old_rows);
  EXPECT_EQ(cursors, 1u) << "the handle's own connection reads the ranges";
  yoclose(ds, 0);
}

}  // namespace
