// Output data sets take their observations in batches: what is read back, while the data set is
// written and after it is committed, is every observation given, in order, whatever the number of
// variables (and so of rows per batch) and wherever the reads fall; a discarded write leaves the data
// set that was there byte for byte.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "output_fixture.h"
#include "voqhost/dataset.h"
#include "voqhost/messages.h"

namespace fs = std::filesystem;

namespace {

using output_test::Column;
using output_test::file_bytes;
using output_test::random_layout;

// A random row of the layout: texts of any length up to the field (blanks inside and at the end
// among them), numbers with missing values and infinities among them.
std::string random_row(std::mt19937& rng, const std::vector<Column>& columns) {
  std::string row;
  for (const Column& c : columns) {
    if (c.is_text) {
      std::string field(static_cast<std::size_t>(c.length), ' ');
      const std::size_t used = rng() % (static_cast<std::size_t>(c.length) + 1);
      for (std::size_t k = 0; k < used; ++k) field[k] = "ab Z9-"[rng() % 6];
      row += field;
      continue;
    }
    double v = std::ldexp(static_cast<double>(rng()) - 2147483648.0, static_cast<int>(rng() % 40) - 20);
    if (rng() % 10 == 0) v = host_missing_value();
    if (rng() % 20 == 0) v = std::numeric_limits<double>::infinity();
    char bytes[8];
    std::memcpy(bytes, &v, 8);
    row.append(bytes, 8);
  }
  return row;
}

// The row as it reads back: texts blank-padded to their field, a missing value or an infinity as
// the host's missing value.
std::string stored(std::string row, const std::vector<Column>& columns) {
  for (const Column& c : columns) {
    if (c.is_text) continue;
    double v;
    std::memcpy(&v, row.data() + c.offset, 8);
    if (host_is_missing(v) || std::isinf(v)) v = host_missing_value();
    std::memcpy(row.data() + c.offset, &v, 8);
  }
  return row;
}

// Every observation of ds from the first, as raw rows of the layout.
std::vector<std::string> read_all(DataSet* ds, const std::vector<Column>& columns) {
  ReadList* list = nullptr;
  EXPECT_EQ(yvgeti(ds, static_cast<int>(columns.size()), &list), 0);
  std::string row(
      columns.empty() ? 0 : static_cast<std::size_t>(columns.back().offset + columns.back().length), '\0');
  for (std::size_t i = 0; i < columns.size(); ++i)
    EXPECT_EQ(
        yvgetd(list, static_cast<int>(i) + 1, row.data() + columns[i].offset, columns[i].length, kGetRaw), 0);
  EXPECT_EQ(yvgete(list), 0);
  EXPECT_EQ(host_dataset_rewind(ds), 0);
  std::vector<std::string> rows;
  long st;
  while ((st = host_dataset_next(ds)) == 0) {
    EXPECT_EQ(yyvget(list, 0), 0);
    rows.push_back(row);
  }
  EXPECT_EQ(st, kHostDataSetEnd);
  return rows;
}

class DataSetBatchTest : public output_test::OutputDataSetTest {
 protected:
  DataSetBatchTest() : OutputDataSetTest("BLIB", "dsbatch") {}
};

// Random layouts (up to the most variables a data set holds, so that a batch holds from 16 to 64
// rows) and random numbers of rows (none, within one batch, across many), given one at a time or in
// runs of laid out rows of random lengths (shorter than a batch, across batch boundaries, many
// batches), with reads of what is written so far at random points of the write: the count, and
// every row in order.
TEST_F(DataSetBatchTest, WhatIsReadBackIsWhatWasGivenWhereverTheReadsFall) {
  std::mt19937 rng(7601);
  for (int round = 0; round < 60; ++round) {
    const int variables = round % 10 == 9 ? 1999 : 1 + static_cast<int>(rng() % 40);
    const int rows = round % 10 == 9 ? 40 : static_cast<int>(rng() % (round < 40 ? 300 : 3000));
    SCOPED_TRACE(testing::Message() << "round " << round << ": " << variables << " variables, " << rows
                                    << " rows");
    const std::vector<Column> columns = random_layout(rng, variables, 12);
    const std::size_t row_length =
        columns.empty() ? 0 : static_cast<std::size_t>(columns.back().offset + columns.back().length);
    PutList* list = nullptr;
    DataSet* ds = open_output(columns, &list);
    ASSERT_NE(ds, nullptr);
    std::vector<std::string> given;
    while (static_cast<int>(given.size()) < rows) {
      const int left = rows - static_cast<int>(given.size());
      if (rng() % 2 == 0) {
        const std::string row = random_row(rng, columns);
        ASSERT_EQ(yyvput(list, row.data()), 0);
        ASSERT_EQ(host_dataset_add(ds), 0);
        given.push_back(stored(row, columns));
      } else {
        const int run = std::min(left, static_cast<int>(rng() % (rng() % 4 == 0 ? 400 : 70)));
        std::string laid_out;
        for (int r = 0; r < run; ++r) {
          const std::string row = random_row(rng, columns);
          laid_out += row;
          given.push_back(stored(row, columns));
        }
        ASSERT_EQ(host_dataset_add_rows(ds, list, laid_out.data(), static_cast<std::size_t>(run), row_length),
                  0);
      }
      if (rng() % 97 == 0) {
        EXPECT_EQ(host_dataset_observation_count(ds), static_cast<int64_t>(given.size()));
      } else if (rng() % 97 == 0) {
        EXPECT_EQ(read_all(ds, columns), given) << "read while written, after row " << given.size();
      }
    }
    ASSERT_EQ(yoclose(ds, 0), 0);
    DataSet* in = host_dataset_open("BLIB.OUT", kDataSetInput);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(host_dataset_observation_count(in), rows);
    EXPECT_EQ(read_all(in, columns), given);
    yoclose(in, 0);
  }
}

// An output's file is written on a thread of its own (the tests below run under ThreadSanitizer).
class ThreadedWrites : public DataSetBatchTest {};

// A data set of many megabytes (its file's pages written on a thread of their own, more of them
// than are ever held waiting), added in random runs of single rows and of laid-out rows, with reads
// of what is written so far at random points (which read pages written before back from the file):
// every row reads back in order, while written and once committed.
TEST_F(ThreadedWrites, ALargeDataSetReadsBackWhateverItsWritesAndReadsInterleave) {
  std::mt19937 rng(7603);
  const std::vector<Column> columns = {{true, 300, 0}, {false, 8, 300}, {true, 7, 308}, {false, 8, 315}};
  const std::size_t length = 323;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    PutList* list = nullptr;
    DataSet* ds = open_output(columns, &list);
    ASSERT_NE(ds, nullptr);
    std::vector<std::string> given;
    const int rows = 45000;
    while (static_cast<int>(given.size()) < rows) {
      const std::size_t run = 1 + rng() % 700;
      std::string laid_out;
      for (std::size_t r = 0; r < run; ++r) {
        const std::string row = random_row(rng, columns);
        laid_out += row;
        given.push_back(stored(row, columns));
      }
      if (rng() % 2 == 0) {
        ASSERT_EQ(host_dataset_add_rows(ds, list, laid_out.data(), run, length), 0);
      } else {
        for (std::size_t r = 0; r < run; ++r) {
          ASSERT_EQ(yyvput(list, laid_out.data() + r * length), 0);
          ASSERT_EQ(host_dataset_add(ds), 0);
        }
      }
      if (rng() % (round == 0 ? 40 : 400) == 0) {
        ASSERT_EQ(read_all(ds, columns), given) << given.size();
      }
    }
    ASSERT_EQ(yoclose(ds, 0), 0);
    DataSet* in = host_dataset_open("BLIB.OUT", kDataSetInput);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(read_all(in, columns), given);
    yoclose(in, 0);
    EXPECT_GT(fs::file_size(dir_ / "out.sqlite"), 6u << 20);
  }
}

// An output data set's file is written through a file system layer that hands its writes to a thread
// (registered once an output is opened). Random inserts, updates and deletes, with a page cache of a
// few pages so that pages are written, read back and written again while earlier writes of them
// still wait: the file is byte for byte the one the default file system writes from the same
// statements.
TEST_F(ThreadedWrites, TheFileIsTheOneTheDefaultFileSystemWrites) {
  const std::vector<Column> columns = {{false, 8, 0}};
  PutList* list = nullptr;
  DataSet* ds = open_output(columns, &list);
  ASSERT_NE(ds, nullptr);
  ASSERT_EQ(yoclose(ds, 1), 0);
  const char* const layer = "voq-threaded-writes";
  ASSERT_NE(sqlite3_vfs_find(layer), nullptr);
  std::string bytes[2];
  for (int k = 0; k < 2; ++k) {
    const fs::path path = dir_ / (k == 0 ? "plain.db" : "layered.db");
    std::ofstream(path).close();  // as a data set's version file, made before it is opened
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, k == 0 ? nullptr : layer), SQLITE_OK);
    const auto run = [&](const std::string& sql) {
      ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    };
    run("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=6; BEGIN;"
        "CREATE TABLE t(k INTEGER PRIMARY KEY, v BLOB)");
    sqlite3_stmt* st[3] = {};
    const char* const sql[3] = {"INSERT OR REPLACE INTO t VALUES (?1, ?2)",
                                "UPDATE t SET v = ?2 WHERE k = ?1", "DELETE FROM t WHERE k = ?1"};
    for (int i = 0; i < 3; ++i) ASSERT_EQ(sqlite3_prepare_v2(db, sql[i], -1, &st[i], nullptr), SQLITE_OK);
    std::mt19937 rng(7604);
    std::string value;
    for (int step = 0; step < 60000; ++step) {
      const unsigned what = rng() % 10;
      sqlite3_stmt* s = st[what < 6 ? 0 : what < 9 ? 1 : 2];
      value.resize(rng() % 600);
      for (char& c : value) c = static_cast<char>(rng());
      sqlite3_bind_int(s, 1, static_cast<int>(rng() % 20000));
      if (s != st[2]) sqlite3_bind_blob(s, 2, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
      ASSERT_EQ(sqlite3_step(s), SQLITE_DONE) << sqlite3_errmsg(db);
      sqlite3_reset(s);
    }
    for (sqlite3_stmt* s : st) sqlite3_finalize(s);
    run("COMMIT");
    ASSERT_EQ(sqlite3_close(db), SQLITE_OK);
    bytes[k] = file_bytes(path);
  }
  EXPECT_GT(bytes[0].size(), 4u << 20);
  EXPECT_TRUE(bytes[0] == bytes[1]) << bytes[0].size() << " and " << bytes[1].size() << " bytes";
}

// A write discarded, or one that runs into the file size limit (a full disk), after rows of full
// batches and of a part of one commits nothing: the data set that was there stays byte for byte, and
// nothing is left beside it.
TEST_F(DataSetBatchTest, AWriteNotCommittedLeavesTheDataSetThatWasThere) {
  std::mt19937 rng(7602);
  const std::vector<Column> columns = random_layout(rng, 5, 12);
  PutList* list = nullptr;
  DataSet* ds = open_output(columns, &list);
  ASSERT_NE(ds, nullptr);
  const std::string kept = random_row(rng, columns);
  ASSERT_EQ(yyvput(list, kept.data()), 0);
  ASSERT_EQ(host_dataset_add(ds), 0);
  ASSERT_EQ(yoclose(ds, 0), 0);
  const fs::path file = dir_ / "out.sqlite";
  const std::string before = file_bytes(file);
  ASSERT_FALSE(before.empty());

  for (const int rows : {64 * 3 + 5, 20000, 200000}) {
    const bool limited = rows > 1000;
    SCOPED_TRACE(limited ? "at the file size limit" : "discarded");
    ds = open_output(columns, &list);
    ASSERT_NE(ds, nullptr);
    struct rlimit old_limit {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    if (limited) {
      std::signal(SIGXFSZ, SIG_IGN);
      struct rlimit small = old_limit;
      small.rlim_cur = 256 * 1024;
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    MessageRecorder quiet;
    long status = 0;
    for (int r = 0; r < rows && status == 0; ++r) {
      const std::string row = random_row(rng, columns);
      ASSERT_EQ(yyvput(list, row.data()), 0);
      status = host_dataset_add(ds);
    }
    const long closed = yoclose(ds, limited ? 0 : 1);
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, SIG_DFL);
    if (limited)
      EXPECT_EQ(status != 0 ? status : closed, kHostDataSetDiskFull) << quiet.dump();
    else
      EXPECT_EQ(closed, 0);
    EXPECT_EQ(file_bytes(file), before);
    std::size_t files = 0;
    for (const auto& f : fs::directory_iterator(dir_)) files += f.path() == file ? 1 : 100;
    EXPECT_EQ(files, 1u);
  }
}

}  // namespace
