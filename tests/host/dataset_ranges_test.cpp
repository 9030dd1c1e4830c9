// Reading a data set in ranges: the cursors' rows, range after range, are the handle's own read
// (order, observation numbers, values, where clause), and a member replaced after the open is never
// read in place of the handle's.
#include "voqhost/dataset_ranges.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/stored_data_set.h"
#include "support/test_data_set.h"
#include "support/test_dir.h"
#include "voqhost/catalog.h"
#include "voqhost/messages.h"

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

  // The rows write_rows(1, n) writes, numbered as given, as another program would write them.
  static test_support::StoredDataSet stored_rows(const std::vector<int64_t>& numbers) {
    test_support::StoredDataSet f;
    f.type = "DATA";
    f.variables = {{"N", false, "", "", 0}, {"T", true, "", "", 6}};
    f.numbers = numbers;
    for (int i = 1; i <= static_cast<int>(numbers.size()); ++i)
      f.values.push_back({i % 7 == 0 ? "" : std::to_string(i), i % 5 == 0 ? "" : "t" + std::to_string(i)});
    return f;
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

  // Every row through the ranges of a read of `ds`, the ranges dealt to up to three cursors in turn;
  // each range's rows in *sizes when given.
  static std::vector<Read> read_in_ranges(DataSet* ds, std::size_t* cursors_made,
                                          std::vector<std::size_t>* sizes = nullptr) {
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
      const std::size_t before = out.size();
      long rc = 0;
      while ((rc = c.next()) == 0) {
        c.get();
        out.push_back({++number, n, std::string(t, 6)});
      }
      EXPECT_EQ(rc, kHostDataSetEnd) << c.error();
      if (sizes != nullptr) sizes->push_back(out.size() - before);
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
    const DataSetPageReads before = host_dataset_page_reads();
    EXPECT_EQ(read_in_ranges(ds, &cursors), expected);
    EXPECT_EQ(cursors, 3u) << "each cursor on a connection of its own";
    // Without a where clause every range is read from the pages; with one, by the statement.
    const DataSetPageReads after = host_dataset_page_reads();
    EXPECT_EQ(after.ranges - before.ranges, name == "RLIB.R" ? 28 : 0);
    EXPECT_EQ(after.handed_over, before.handed_over);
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

using test_support::run_sql;

// Rows numbered anyhow (0, negative, gaps up to the ends of int64): the handle reads every row, and
// the plan holds one range per range's worth of rows, which read every row in order.
TEST_F(DataSetRanges, RangesFollowTheRowsWhateverTheirNumbers) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min(), kMax = std::numeric_limits<int64_t>::max();
  const std::vector<std::vector<int64_t>> numberings = {
      {1, 2, 3, 4},
      {-7, 0, 1, 2},
      {1, 2, 3, 1000000000000},
      {kMin, -1, 0, int64_t{1} << 62, kMax},
      {0},
      {kMax},
      {kMin, kMin + 1, 5, 6, 7, 8, 9, kMax - 1, kMax},
  };
  for (const std::vector<int64_t>& numbers : numberings) {
    SCOPED_TRACE(::testing::PrintToString(numbers));
    ASSERT_NO_FATAL_FAILURE(test_support::write_stored_data_set(dir_ / "r.sqlite", stored_rows(numbers)));
    const std::vector<Read> expected = read_in_order("RLIB.R");
    ASSERT_EQ(expected.size(), numbers.size()) << "the handle reads every row";
    for (const int64_t rows : {int64_t{1}, int64_t{2}, int64_t{37}}) {
      host_dataset_set_range_rows(rows);
      DataSet* ds = host_dataset_open("RLIB.R", kDataSetInput);
      ASSERT_NE(ds, nullptr);
      {
        DataSetRangeRead read(ds);
        EXPECT_EQ(read.range_count(), (numbers.size() + static_cast<std::size_t>(rows) - 1) / rows);
      }
      std::size_t cursors = 0;
      EXPECT_EQ(read_in_ranges(ds, &cursors), expected);
      yoclose(ds, 0);
    }
    host_dataset_set_range_rows(37);
  }
}

std::mutex g_statements_mutex;
std::vector<std::string> g_statements;

int note_statement(unsigned, void*, void*, void* sql) {
  std::lock_guard<std::mutex> lock(g_statements_mutex);
  g_statements.emplace_back(sql ? static_cast<const char*>(sql) : "");
  return 0;
}

int trace_connection(sqlite3* db, const char**, const void*) {
  sqlite3_trace_v2(db, SQLITE_TRACE_STMT, note_statement, nullptr);
  return SQLITE_OK;
}

// Values stored as another program may store them (a number in a text column, text in a numeric
// one, NULL, texts longer and shorter than the target), read raw and formatted, narrow and wide:
// a cursor's targets get what the handle's read list gets, byte for byte.
TEST_F(DataSetRanges, ACursorsTargetsGetWhatAReadListGets) {
  write_rows(1, 60);
  run_sql(dir_ / "r.sqlite",
          "UPDATE observations SET T = 123456789 WHERE obs = 3;"
          "UPDATE observations SET T = 2.5 WHERE obs = 4;"
          "UPDATE observations SET T = NULL WHERE obs = 6;"
          "UPDATE observations SET T = 'abcdefghijkl' WHERE obs = 8;"
          "UPDATE observations SET N = 'x7' WHERE obs = 9;"
          "UPDATE observations SET N = -0.0 WHERE obs = 11;"
          "UPDATE observations SET N = 1e300 WHERE obs = 12;"
          "UPDATE observations SET N = NULL WHERE obs = 13;");
  struct Target {
    int variable, width, code;
  };
  const std::vector<Target> targets = {{1, 8, kGetRaw},      {1, 4, kGetFormatted}, {1, 12, kGetFormatted},
                                       {2, 6, kGetRaw},      {2, 2, kGetRaw},       {2, 15, kGetRaw},
                                       {2, 6, kGetFormatted}};
  std::size_t size = 0;
  for (const Target& t : targets) size += static_cast<std::size_t>(t.width);
  // Every row's targets side by side.
  auto targets_at = [&](std::vector<char>& buffer, std::size_t k) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < k; ++i) at += static_cast<std::size_t>(targets[i].width);
    return buffer.data() + at;
  };
  std::vector<char> buffer(size, '?');
  std::vector<std::string> expected;
  {
    DataSet* ds = host_dataset_open("RLIB.R", kDataSetInput);
    ASSERT_NE(ds, nullptr);
    ReadList* list = nullptr;
    ASSERT_EQ(yvgeti(ds, static_cast<int>(targets.size()), &list), 0);
    for (std::size_t k = 0; k < targets.size(); ++k)
      ASSERT_EQ(yvgetd(list, targets[k].variable, targets_at(buffer, k), targets[k].width, targets[k].code),
                0);
    while (host_dataset_next(ds) == 0 && yyvget(list) == 0) expected.emplace_back(buffer.data(), size);
    yoclose(ds, 0);
  }
  ASSERT_EQ(expected.size(), 60u);
  EXPECT_EQ(expected[7].substr(12 + 12, 6), "abcdef");
  DataSet* ds = host_dataset_open("RLIB.R", kDataSetInput);
  ASSERT_NE(ds, nullptr);
  std::vector<std::string> out;
  {
    DataSetRangeRead read(ds);
    ASSERT_EQ(read.status(), 0);
    std::unique_ptr<DataSetRangeCursor> c = read.open_cursor();
    ASSERT_NE(c, nullptr);
    std::fill(buffer.begin(), buffer.end(), '?');
    for (std::size_t k = 0; k < targets.size(); ++k)
      ASSERT_EQ(c->add_target(targets[k].variable, targets_at(buffer, k), targets[k].width, targets[k].code),
                0);
    const DataSetPageReads before = host_dataset_page_reads();
    for (std::size_t k = 0; k < read.range_count(); ++k) {
      std::string error;
      EXPECT_EQ(c->read_range(k, &error, [&] { out.emplace_back(buffer.data(), size); }), 0) << error;
    }
    // Read from the pages, but for the text in a numeric column: from there the statement reads.
    EXPECT_EQ(host_dataset_page_reads().ranges - before.ranges, static_cast<int64_t>(read.range_count()));
    EXPECT_EQ(host_dataset_page_reads().handed_over - before.handed_over, 1);
  }
}

// A cursor reads the variables its targets and the where clause use, and no other.
TEST_F(DataSetRanges, ACursorReadsOnlyTheVariablesItIsGiven) {
  test_support::write_test_data_set(
      "RLIB.W", {{"A", false}, {"B", false}, {"C", true, 4}, {"D", false}, {"E", false}},
      {{TestValue::num(1), TestValue::num(2), TestValue::str("x"), TestValue::num(4), TestValue::num(5)}});
  ASSERT_EQ(sqlite3_auto_extension(reinterpret_cast<void (*)()>(trace_connection)), SQLITE_OK);
  {
    std::lock_guard<std::mutex> lock(g_statements_mutex);
    g_statements.clear();
  }
  DataSet* ds = host_dataset_open("RLIB.W(where=(d > 0))", kDataSetInput);
  ASSERT_NE(ds, nullptr);
  double b = 0;
  {
    DataSetRangeRead read(ds);
    std::unique_ptr<DataSetRangeCursor> c = read.open_cursor();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->add_target(2, &b, 8, kGetRaw), 0);
    std::string error;
    EXPECT_EQ(c->read_range(0, &error, [] {}), 0) << error;
  }
  yoclose(ds, 0);
  sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(trace_connection));
  EXPECT_EQ(b, 2);
  std::lock_guard<std::mutex> lock(g_statements_mutex);
  int reads = 0;
  for (const std::string& sql : g_statements)
    if (sql.find("obs >= ? AND obs <= ?") != std::string::npos) {
      ++reads;
      EXPECT_EQ(sql.substr(0, sql.find(" FROM")), "SELECT obs, \"B\", \"D\"");
    }
  EXPECT_EQ(reads, 1);
}

// Data sets of every shape read through their ranges, for ranges smaller and larger than the data
// set: every row once, in the order of one plain read, no range empty or over its size. Where the host
// wrote the rows (numbered without gaps) each range is full and the plan walks no rows.
TEST_F(DataSetRanges, EveryRowOnceInOrderWhateverTheShape) {
  const std::string kRowid = "CREATE TABLE o(obs INTEGER PRIMARY KEY, N REAL, T TEXT)";
  // The rows moved into a table made by `create` (named o).
  const auto remade = [](const std::string& create) {
    return create +
           "; INSERT INTO o SELECT obs, N, T FROM observations; DROP TABLE observations; "
           "ALTER TABLE o RENAME TO observations;";
  };
  std::vector<int64_t> odd, mixed;
  for (int64_t i = 1; i < 400; i += 2) odd.push_back(i);
  // A run, every third number, a gap of a billion, a run again.
  for (int64_t i = -50; i < 100; ++i) mixed.push_back(i);
  for (int64_t i = 100; i < 700; i += 3) mixed.push_back(i);
  for (int64_t i = 1000000000; i < 1000000300; ++i) mixed.push_back(i);
  struct Shape {
    std::string what;
    int host_rows;                 // rows the host writes, numbered 1, 2, ... (-1: stored_rows of numbers)
    std::vector<int64_t> numbers;  // the rows' numbers where another program writes them
    std::string sql;               // run on the file afterwards
    std::string where;
    bool full;   // every range but the last holds its size
    bool pages;  // the ranges are read from the file's pages
  };
  const std::vector<Shape> shapes = {
      {"no rows", 0, {}, "", "", true, false},
      {"one row", 1, {}, "", "", true, true},
      {"the host's rows", 1000, {}, "", "", true, true},
      {"the host's rows, a where clause", 1000, {}, "", "(where=(n > 300 and n < 640))", true, false},
      {"rows deleted at range edges, a run of them, the first and the last",
       1000,
       {},
       "DELETE FROM observations WHERE obs IN (1, 36, 37, 38, 74, 75, 111, 1000) OR obs > 500 AND obs < "
       "620;",
       "",
       false,
       true},
      {"another program's numbers: every other one", -1, odd, "", "", false, true},
      {"another program's numbers: runs, strides and a wide gap", -1, mixed, "", "", false, true},
      {"the host's rows in WAL mode", 1000, {}, "PRAGMA journal_mode=WAL;", "", true, false},
      {"a table without rowid", -1, mixed, remade(kRowid + " WITHOUT ROWID"), "", false, false},
      {"a rowid table whose obs is no rowid", -1, mixed,
       remade("CREATE TABLE o(obs INTEGER PRIMARY KEY DESC, N REAL, T TEXT)"), "", false, false},
  };
  ASSERT_EQ(sqlite3_auto_extension(reinterpret_cast<void (*)()>(trace_connection)), SQLITE_OK);
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.what);
    if (shape.host_rows >= 0) {
      write_rows(1, shape.host_rows);
    } else {
      ASSERT_NO_FATAL_FAILURE(
          test_support::write_stored_data_set(dir_ / "r.sqlite", stored_rows(shape.numbers)));
    }
    if (!shape.sql.empty()) {
      ASSERT_NO_FATAL_FAILURE(run_sql(dir_ / "r.sqlite", shape.sql));
    }
    const std::string name = "RLIB.R" + shape.where;
    const std::vector<Read> expected = read_in_order(name);
    const std::size_t rows = shape.host_rows >= 0 && shape.sql.empty()
                                 ? static_cast<std::size_t>(shape.host_rows)
                                 : expected.size();
    if (shape.where.empty()) {
      ASSERT_EQ(expected.size(), rows);
    }
    for (const int64_t size :
         {int64_t{1}, int64_t{2}, int64_t{7}, int64_t{37}, int64_t{1000}, int64_t{5000}}) {
      SCOPED_TRACE("ranges of " + std::to_string(size));
      host_dataset_set_range_rows(size);
      DataSet* ds = host_dataset_open(name, kDataSetInput);
      ASSERT_NE(ds, nullptr);
      {
        std::lock_guard<std::mutex> lock(g_statements_mutex);
        g_statements.clear();
      }
      std::size_t cursors = 0;
      std::vector<std::size_t> sizes;
      const DataSetPageReads before = host_dataset_page_reads();
      EXPECT_EQ(read_in_ranges(ds, &cursors, &sizes), expected);
      yoclose(ds, 0);
      const DataSetPageReads after = host_dataset_page_reads();
      EXPECT_EQ(after.ranges - before.ranges, shape.pages ? static_cast<int64_t>(sizes.size()) : 0);
      EXPECT_EQ(after.handed_over, before.handed_over);
      const auto per_range = static_cast<std::size_t>(size);
      for (std::size_t k = 0; k < sizes.size() && shape.where.empty(); ++k) {
        EXPECT_LE(sizes[k], per_range) << "range " << k;
        EXPECT_TRUE(sizes[k] > 0 || rows == 0) << "range " << k << " is empty";
        if (shape.full && k + 1 < sizes.size()) {
          EXPECT_EQ(sizes[k], per_range) << "range " << k;
        }
      }
      if (shape.full) {
        EXPECT_EQ(sizes.size(), std::max<std::size_t>((rows + per_range - 1) / per_range, 1));
        std::lock_guard<std::mutex> lock(g_statements_mutex);
        for (const std::string& sql : g_statements) EXPECT_EQ(sql.find("OFFSET"), std::string::npos) << sql;
      }
    }
  }
  sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(trace_connection));
}

// In WAL mode a commit made after the plan began is not read by a cursor: every range reads the
// state the plan holds.
TEST_F(DataSetRanges, EveryRangeReadsTheStateThePlanHolds) {
  write_rows(1, 200);
  run_sql(dir_ / "r.sqlite", "PRAGMA journal_mode=WAL;");
  const std::vector<Read> before = read_in_order("RLIB.R");
  DataSet* ds = host_dataset_open("RLIB.R", kDataSetInput);
  ASSERT_NE(ds, nullptr);
  std::vector<Read> out;
  {
    DataSetRangeRead read(ds);
    ASSERT_EQ(read.status(), 0);
    // Another program commits before the cursors open: the last rows change, a row comes in.
    run_sql(dir_ / "r.sqlite",
            "BEGIN; UPDATE observations SET N = N + 1000000 WHERE obs > 190; "
            "INSERT INTO observations (obs, N, T) VALUES (500, 1, 'new'); COMMIT;");
    std::vector<std::unique_ptr<DataSetRangeCursor>> cursors;
    double n = 0;
    char t[6];
    for (int i = 0; i < 3; ++i) {
      std::unique_ptr<DataSetRangeCursor> c = read.open_cursor();
      if (c == nullptr) break;
      ASSERT_EQ(c->add_target(1, &n, 8, kGetRaw), 0);
      ASSERT_EQ(c->add_target(2, t, 6, kGetRaw), 0);
      cursors.push_back(std::move(c));
    }
    ASSERT_FALSE(cursors.empty());
    int64_t number = 0;
    for (std::size_t k = 0; k < read.range_count(); ++k) {
      std::string error;
      EXPECT_EQ(cursors[k % cursors.size()]->read_range(k, &error,
                                                        [&] {
                                                          out.push_back({++number, n, std::string(t, 6)});
                                                        }),
                0)
          << error;
    }
  }
  yoclose(ds, 0);
  EXPECT_EQ(out, before);
}

// A connection of the test's own, as another program writing the file with a rollback journal: it
// takes its exclusive lock when a statement of the handle starts whose text holds g_lock_at.
sqlite3* g_writer = nullptr;
std::string g_lock_at;

int lock_as_statement_starts(unsigned, void*, void* statement, void*) {
  const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
  if (g_writer != nullptr && !g_lock_at.empty() && sql != nullptr &&
      std::string(sql).find(g_lock_at) != std::string::npos)
    sqlite3_exec(g_writer, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
  return 0;
}

int trace_for_lock(sqlite3* db, const char**, const void*) {
  if (db != g_writer) sqlite3_trace_v2(db, SQLITE_TRACE_STMT, lock_as_statement_starts, nullptr);
  return SQLITE_OK;
}

// While another program commits, the file is locked: a handle opened then fails, saying so (not
// that the file is no data set), whichever part of the file it was reading; it never opens without
// the type, label or index keys it could not read.
TEST_F(DataSetRanges, AFileAnotherProgramIsWritingIsSaidToBeSo) {
  test_support::StoredDataSet f = stored_rows({1, 2, 3});
  f.keys = {{"K", {"N"}}};
  ASSERT_NO_FATAL_FAILURE(test_support::write_stored_data_set(dir_ / "r.sqlite", f));
  ASSERT_EQ(sqlite3_open((dir_ / "r.sqlite").c_str(), &g_writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_auto_extension(reinterpret_cast<void (*)()>(trace_for_lock)), SQLITE_OK);
  for (const std::string lock_at : {"", "FROM variables", "FROM dataset", "FROM indexes"}) {
    SCOPED_TRACE("locked " + (lock_at.empty() ? "before the open" : "as the handle reads " + lock_at));
    g_lock_at = lock_at;
    if (lock_at.empty()) {
      ASSERT_EQ(sqlite3_exec(g_writer, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    MessageRecorder rec;
    DataSet* ds = host_dataset_open("RLIB.R", kDataSetInput);
    EXPECT_EQ(ds, nullptr);
    if (ds != nullptr) yoclose(ds, 0);
    const HostMessage* said = rec.find(voq::msg132::kDataSetUnopenable);
    ASSERT_NE(said, nullptr) << rec.dump();
    ASSERT_EQ(said->inserts.size(), 2u);
    EXPECT_NE(said->inserts[1].find("another program is writing it"), std::string::npos) << rec.dump();
    sqlite3_exec(g_writer, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  g_lock_at.clear();
  sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(trace_for_lock));
  sqlite3_close(g_writer);
  g_writer = nullptr;
  // Unlocked, the file opens with its type and key.
  DataSet* ds = host_dataset_open("RLIB.R", kDataSetInput);
  ASSERT_NE(ds, nullptr);
  const IndexKey* key = nullptr;
  EXPECT_EQ(yikobtn(ds, &key), 0);
  yoclose(ds, 0);
}

}  // namespace
