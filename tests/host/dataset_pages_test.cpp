// Reading a data set's ranges from the file's pages: files SQLite itself wrote, of random shapes and
// values (also values in columns of another type), read through every range split give what
// SQLite's own SELECT gives, value for value; a page that does not parse ends as the statement's read
// would, never in a wrong value; and a file changed between two reads is read as it is now.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/stored_data_set.h"
#include "support/test_dir.h"
#include "voqhost/catalog.h"
#include "voqhost/dataset_ranges.h"

namespace {

using test_support::exec_sql;

constexpr int kTextWidth = 3000;

struct Variable {
  std::string name;
  bool text;
  std::string declared;  // the observations column's declared type
};

// A row as read: its number, then per variable a number's bits or a text target's bytes.
struct Row {
  int64_t observation;
  std::vector<std::string> values;
  bool operator==(const Row& o) const { return observation == o.observation && values == o.values; }
};

std::string number_bytes(double v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

// A text target's bytes as a value fills it: the first kTextWidth bytes, blank-padded.
std::string text_bytes(const void* p, int n) {
  std::string s(static_cast<const char*>(p), static_cast<std::size_t>(std::min(n, kTextWidth)));
  s.resize(kTextWidth, ' ');
  return s;
}

// What the read of `wanted` variables gives, from SQLite's own SELECT: a number as
// sqlite3_column_double reads it (missing for NULL), a text as its stored bytes.
std::vector<Row> selected(const std::filesystem::path& file, const std::vector<Variable>& vars,
                          const std::vector<int>& wanted) {
  std::vector<Row> rows;
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  std::string sql = "SELECT obs";
  for (const int v : wanted) sql += ", " + test_support::sql_quoted(vars[static_cast<std::size_t>(v)].name);
  sql += " FROM observations ORDER BY obs";
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  while (st != nullptr && sqlite3_step(st) == SQLITE_ROW) {
    Row r{sqlite3_column_int64(st, 0), {}};
    for (std::size_t k = 0; k < wanted.size(); ++k) {
      const int c = static_cast<int>(k) + 1;
      if (vars[static_cast<std::size_t>(wanted[k])].text) {
        const void* p = sqlite3_column_blob(st, c);
        r.values.push_back(text_bytes(p ? p : "", p ? sqlite3_column_bytes(st, c) : 0));
      } else {
        r.values.push_back(sqlite3_column_type(st, c) == SQLITE_NULL
                               ? number_bytes(host_missing_value())
                               : number_bytes(sqlite3_column_double(st, c)));
      }
    }
    rows.push_back(std::move(r));
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

// Every row through the ranges of one read of `name` (up to three cursors dealt the ranges in
// turn), targets for the `wanted` variables (1-based numbers of `vars`); *status is the first
// failure, or 0.
std::vector<Row> read_ranges(const std::string& name, const std::vector<Variable>& vars,
                             const std::vector<int>& wanted, long* status, std::size_t* ranges = nullptr) {
  std::vector<Row> out;
  *status = 0;
  DataSet* ds = host_dataset_open(name, kDataSetInput);
  if (ds == nullptr) {
    *status = -1;
    return out;
  }
  {
    DataSetRangeRead read(ds);
    *status = read.status();
    if (ranges != nullptr) *ranges = read.range_count();
    std::vector<std::vector<char>> targets;
    for (const int v : wanted)
      targets.emplace_back(vars[static_cast<std::size_t>(v)].text ? kTextWidth : 8, '?');
    std::vector<std::unique_ptr<DataSetRangeCursor>> cursors;
    for (int i = 0; i < 3 && *status == 0; ++i) {
      std::unique_ptr<DataSetRangeCursor> c = read.open_cursor();
      if (c == nullptr) break;
      for (std::size_t k = 0; k < wanted.size(); ++k)
        EXPECT_EQ(
            c->add_target(wanted[k] + 1, targets[k].data(), static_cast<int>(targets[k].size()), kGetRaw), 0);
      cursors.push_back(std::move(c));
    }
    for (std::size_t k = 0; *status == 0 && k < read.range_count() && !cursors.empty(); ++k) {
      std::string error;
      *status = cursors[k % cursors.size()]->read_range(k, &error, [&] {
        Row r{cursors[k % cursors.size()]->observation(), {}};
        for (const auto& t : targets) r.values.emplace_back(t.data(), t.size());
        out.push_back(std::move(r));
      });
    }
  }
  yoclose(ds, 0);
  return out;
}

class DataSetPages : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_test_dir("pages");
    ASSERT_EQ(host_define_library("PLIB", dir_), 0);
    previous_rows_ = host_dataset_set_range_rows(64);
  }
  void TearDown() override {
    host_dataset_set_range_rows(previous_rows_);
    host_dataset_set_page_reads(true);
    host_undefine_library("PLIB");
    std::filesystem::remove_all(dir_);
  }

  // A data set file made through SQL: page size, reserved bytes, auto-vacuum and text encoding as
  // given, the variables' columns declared as given, no rows.
  sqlite3* create(const std::vector<Variable>& vars, int page_size, int reserved, bool auto_vacuum,
                  const std::string& encoding = "UTF-8") {
    std::filesystem::remove(file());
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(file().c_str(), &db), SQLITE_OK);
    exec_sql(db, "PRAGMA page_size=" + std::to_string(page_size) + "; PRAGMA auto_vacuum=" +
                     (auto_vacuum ? "FULL" : "NONE") + "; PRAGMA encoding='" + encoding + "'");
    int bytes = reserved;
    sqlite3_file_control(db, "main", SQLITE_FCNTL_RESERVE_BYTES, &bytes);
    std::string columns = "obs INTEGER PRIMARY KEY";
    std::string defs;
    for (std::size_t i = 0; i < vars.size(); ++i) {
      columns += ", " + vars[i].name + " " + vars[i].declared;
      defs += "INSERT INTO variables VALUES (" + std::to_string(i + 1) + ", '" + vars[i].name + "', '" +
              (vars[i].text ? "char" : "num") + "', " + (vars[i].text ? std::to_string(kTextWidth) : "8") +
              ", '', '', 0, 0);";
    }
    exec_sql(
        db,
        "CREATE TABLE dataset(key TEXT PRIMARY KEY, value TEXT);"
        "INSERT INTO dataset VALUES ('type', 'DATA'), ('label', '');"
        "CREATE TABLE variables(position INTEGER PRIMARY KEY, name TEXT NOT NULL, type TEXT NOT NULL, "
        "length INTEGER NOT NULL, label TEXT, format TEXT, format_width INTEGER, format_decimals INTEGER);"
        "CREATE TABLE indexes(name TEXT, position INTEGER, variable TEXT);"
        "CREATE TABLE observations(" +
            columns + ");" + defs);
    return db;
  }

  std::filesystem::path file() const { return dir_ / "f.sqlite"; }

  std::filesystem::path dir_;
  int64_t previous_rows_ = 0;
};

// Binds a random value: NULL, integers of every width, integral and fractional reals, texts (empty,
// numeric-looking, long enough to overflow a page) and blobs. `clean`: only the values a variable
// of that kind holds as written (numbers for a number, texts and blobs for a text).
void bind_random(sqlite3_stmt* st, int at, bool text, bool clean, std::mt19937_64& rng) {
  static const int64_t kIntegers[] = {0,
                                      1,
                                      -1,
                                      127,
                                      -128,
                                      300,
                                      -32768,
                                      40000,
                                      -8388608,
                                      2147483647,
                                      -2147483648LL,
                                      (int64_t{1} << 40) + 3,
                                      -(int64_t{1} << 47),
                                      (int64_t{1} << 53) + 1,
                                      std::numeric_limits<int64_t>::max(),
                                      std::numeric_limits<int64_t>::min()};
  static const double kReals[] = {3.0, -7.0, 1e15, 0.5, -0.0, 1e300, 5e-324, -2.25, 1.0 / 3};
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); };
  int kind = pick(6);  // 0 NULL, 1 integer, 2 real, 3 random real, 4 text, 5 blob
  if (clean && text && (kind == 1 || kind == 2 || kind == 3)) kind = 4;
  if (clean && !text && kind >= 4) kind = 1 + pick(3);
  switch (kind) {
    case 0:
      sqlite3_bind_null(st, at);
      break;
    case 1:
      sqlite3_bind_int64(st, at, pick(3) == 0 ? static_cast<int64_t>(rng()) : kIntegers[pick(16)]);
      break;
    case 2:
      sqlite3_bind_double(st, at, kReals[pick(9)]);
      break;
    case 3: {
      const double d = std::ldexp(static_cast<double>(rng() >> 11) - 4503599627370496.0, pick(120) - 60);
      sqlite3_bind_double(st, at, d);
      break;
    }
    case 4: {
      static const char* kShort[] = {"", "a", "42", "3.5", " 7", "1e3", "x7", "caf\xc3\xa9"};
      std::string s = kShort[pick(8)];
      if (pick(3) == 0) {
        // Long: up to a few pages, so that it runs into overflow pages.
        s.resize(static_cast<std::size_t>(pick(9000)));
        for (char& c : s) c = static_cast<char>('!' + pick(90));
      }
      sqlite3_bind_text(st, at, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
      break;
    }
    default: {
      std::string b(static_cast<std::size_t>(pick(4) == 0 ? pick(6000) : pick(20)), '\0');
      for (char& c : b) c = static_cast<char>(rng());
      sqlite3_bind_blob(st, at, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
      break;
    }
  }
}

// Files of random shapes written by SQLite: 0, 1 or many rows over many pages and tree levels,
// numbered from anywhere with gaps, then rows deleted and rewritten; every variable read or a few,
// through ranges of 1 to more than every row. The pages give what SELECT gives; where every value
// is one the variable's kind holds, the whole read is the pages' own.
TEST_F(DataSetPages, RandomFilesReadAsSelectReadsThem) {
  std::mt19937_64 rng(20261218);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); };
  static const char* kDeclared[] = {"REAL",      "TEXT", "", "NUMERIC", "INTEGER", "DOUBLE PRECISION",
                                    "VARCHAR(9)"};
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const bool clean = round % 2 == 0;
    // A file whose texts are UTF-16 is read by the statements alone.
    const bool utf16 = round % 10 == 7;
    std::vector<Variable> vars;
    for (int i = 0; i < 6; ++i) {
      const bool text = i == 1 || i == 4 || (i == 5 && pick(2) == 0);
      vars.push_back({"V" + std::to_string(i), text, clean ? (text ? "TEXT" : "REAL") : kDeclared[pick(7)]});
    }
    static const int kPageSizes[] = {512, 1024, 4096, 65536};
    const int page_size = kPageSizes[pick(4)];
    sqlite3* db = create(vars, page_size, pick(3) == 0 ? 32 : 0, pick(4) == 0, utf16 ? "UTF-16le" : "UTF-8");
    ASSERT_NE(db, nullptr);
    const int count = round < 4 ? round % 2 : pick(3) == 0 ? pick(40) : 500 + pick(2500);
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(
        sqlite3_prepare_v2(db, "INSERT INTO observations VALUES (?, ?, ?, ?, ?, ?, ?)", -1, &insert, nullptr),
        SQLITE_OK);
    int64_t number = pick(3) == 0 ? std::numeric_limits<int64_t>::min() + pick(5) : pick(2) == 0 ? 1 : -5000;
    exec_sql(db, "BEGIN");
    for (int r = 0; r < count; ++r) {
      sqlite3_bind_int64(insert, 1, number);
      for (int v = 0; v < 6; ++v)
        bind_random(insert, v + 2, vars[static_cast<std::size_t>(v)].text, clean, rng);
      ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE) << sqlite3_errmsg(db);
      sqlite3_reset(insert);
      const int64_t step = pick(10) == 0 ? 1 + pick(1000000) : 1;
      if (number > std::numeric_limits<int64_t>::max() - step) break;
      number += step;
    }
    sqlite3_finalize(insert);
    exec_sql(db, "COMMIT");
    if (count > 40) {
      // Rows deleted here and there, others rewritten longer or shorter: pages split, merge and free.
      exec_sql(db, "DELETE FROM observations WHERE abs(random()) % 9 = 0");
      sqlite3_stmt* update = nullptr;
      ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE observations SET V1 = ?, V2 = ? WHERE abs(random()) % 7 = 0",
                                   -1, &update, nullptr),
                SQLITE_OK);
      bind_random(update, 1, vars[1].text, clean, rng);
      bind_random(update, 2, vars[2].text, clean, rng);
      ASSERT_EQ(sqlite3_step(update), SQLITE_DONE);
      sqlite3_finalize(update);
    }
    sqlite3_close(db);

    std::vector<int> wanted;
    for (int v = 0; v < 6; ++v)
      if (round % 3 == 0 || pick(2) == 0) wanted.push_back(v);
    if (wanted.empty()) wanted.push_back(pick(6));
    const std::vector<Row> expected = selected(file(), vars, wanted);
    for (const int64_t size : {int64_t{1}, int64_t{7}, int64_t{300}, int64_t{1} << 40}) {
      SCOPED_TRACE("ranges of " + std::to_string(size));
      host_dataset_set_range_rows(size);
      const DataSetPageReads before = host_dataset_page_reads();
      long status = 0;
      std::size_t ranges = 0;
      const std::vector<Row> got = read_ranges("PLIB.F", vars, wanted, &status, &ranges);
      ASSERT_EQ(status, 0);
      ASSERT_EQ(got.size(), expected.size());
      for (std::size_t r = 0; r < got.size(); ++r) ASSERT_EQ(got[r], expected[r]) << "row " << r;
      const DataSetPageReads after = host_dataset_page_reads();
      if (!expected.empty()) {
        EXPECT_EQ(after.ranges - before.ranges, utf16 ? 0 : static_cast<int64_t>(ranges))
            << "every range on the pages";
      }
      if (clean) {
        EXPECT_EQ(after.handed_over, before.handed_over) << "no range handed to the statement";
      }
    }
  }
}

// Bytes at `offset` of the file replaced.
void overwrite(const std::filesystem::path& file, std::size_t offset, const std::string& bytes) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Pages of a file of 4096-byte pages (numbers from 1), read by hand: the table leaves, and the first
// overflow page of each chain of the long texts ('y' repeated) that runs on to another.
struct FilePages {
  std::vector<std::size_t> leaves, chains;
};
FilePages file_pages(const std::filesystem::path& file) {
  std::ifstream f(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  FilePages pages;
  for (std::size_t pg = 2; pg * 4096 <= bytes.size(); ++pg) {
    const char* p = bytes.data() + (pg - 1) * 4096;
    if (p[0] == 0x0d) pages.leaves.push_back(pg);
    if (std::string(p + 4, 8) == "yyyyyyyy" && std::string(p + 4088, 8) == "yyyyyyyy" &&
        std::memcmp(p, "\0\0\0\0", 4) != 0)
      pages.chains.push_back(pg);
  }
  return pages;
}

// A page that does not parse (a cell outside its page, a page of no known type, an overflow chain
// cut short or running past the file's end), met where a range begins or inside it: the read through
// the pages ends as the statement's read of the same file ends, with the same rows before it, and
// never gives a value the file does not hold.
TEST_F(DataSetPages, APageThatDoesNotParseIsLeftToTheStatement) {
  const std::vector<Variable> vars = {{"N", false, "REAL"}, {"T", true, "TEXT"}};
  const auto at = [](std::size_t page) { return (page - 1) * 4096; };
  struct Damage {
    std::string what;
    std::function<void(const FilePages&)> apply;
  };
  const std::vector<Damage> damages = {
      {"a cell pointer past the page",
       [&](const FilePages& p) { overwrite(file(), at(p.leaves[p.leaves.size() / 2]) + 8, "\xff\xf0"); }},
      {"a page of no known type",
       [&](const FilePages& p) { overwrite(file(), at(p.leaves[p.leaves.size() / 2]), "\x07"); }},
      {"an overflow chain cut short",
       [&](const FilePages& p) {
         overwrite(file(), at(p.chains[p.chains.size() / 2]), std::string(4, '\0'));
       }},
      {"an overflow page past the file's end",
       [&](const FilePages& p) {
         overwrite(file(), at(p.chains[p.chains.size() / 2]), std::string("\x00\x10\x00\x00", 4));
       }},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    sqlite3* db = create(vars, 4096, 0, false);
    exec_sql(db,
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
             "INSERT INTO observations SELECT i, i * 0.5, CASE WHEN i % 500 = 0 THEN printf('%.9000c', 'y') "
             "ELSE 't' || i END FROM n");
    sqlite3_close(db);
    const FilePages pages = file_pages(file());
    ASSERT_GT(pages.leaves.size(), 10u);
    ASSERT_EQ(pages.chains.size(), 6u);
    damage.apply(pages);
    // Ranges that begin in the damaged page, and one range that runs into it.
    for (const int64_t size : {int64_t{64}, int64_t{1} << 20}) {
      SCOPED_TRACE("ranges of " + std::to_string(size));
      host_dataset_set_range_rows(size);
      host_dataset_set_page_reads(false);
      long statement_status = 0;
      const std::vector<Row> statement_rows = read_ranges("PLIB.F", vars, {0, 1}, &statement_status);
      host_dataset_set_page_reads(true);
      long status = 0;
      const std::vector<Row> rows = read_ranges("PLIB.F", vars, {0, 1}, &status);
      EXPECT_EQ(status, statement_status);
      ASSERT_EQ(rows.size(), statement_rows.size());
      for (std::size_t r = 0; r < rows.size(); ++r) ASSERT_EQ(rows[r], statement_rows[r]) << "row " << r;
    }
  }
}

// A file another program changes between two reads of one open handle (values rewritten, rows
// added over new pages, the file rebuilt by VACUUM): the second read gives the file as it is now.
TEST_F(DataSetPages, AFileChangedBetweenReadsIsReadAsItIsNow) {
  const std::vector<Variable> vars = {{"N", false, "REAL"}, {"T", true, "TEXT"}};
  sqlite3* db = create(vars, 1024, 0, false);
  exec_sql(db,
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
           "INSERT INTO observations SELECT i, i, 't' || i FROM n");
  sqlite3_close(db);
  DataSet* ds = host_dataset_open("PLIB.F", kDataSetInput);
  ASSERT_NE(ds, nullptr);
  const auto read_all = [&] {
    std::vector<Row> out;
    DataSetRangeRead read(ds);
    EXPECT_EQ(read.status(), 0);
    double n = 0;
    std::vector<char> t(kTextWidth);
    std::unique_ptr<DataSetRangeCursor> c = read.open_cursor();
    EXPECT_NE(c, nullptr);
    if (c == nullptr) return out;
    EXPECT_EQ(c->add_target(1, &n, 8, kGetRaw), 0);
    EXPECT_EQ(c->add_target(2, t.data(), kTextWidth, kGetRaw), 0);
    for (std::size_t k = 0; k < read.range_count(); ++k) {
      std::string error;
      EXPECT_EQ(c->read_range(
                    k, &error,
                    [&] {
                      out.push_back({c->observation(), {number_bytes(n), std::string(t.data(), t.size())}});
                    }),
                0)
          << error;
    }
    return out;
  };
  EXPECT_EQ(read_all(), selected(file(), vars, {0, 1}));
  const std::vector<std::string> changes = {
      "UPDATE observations SET N = N * 3, T = 'u' || obs WHERE obs % 3 = 0",
      "WITH RECURSIVE n(i) AS (SELECT 2001 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
      "INSERT INTO observations SELECT i, -i, printf('%.900c', 'z') FROM n",
      "DELETE FROM observations WHERE obs < 1500; CREATE TABLE filler(x); "
      "INSERT INTO filler SELECT randomblob(500) FROM observations LIMIT 300; VACUUM",
  };
  for (const std::string& change : changes) {
    SCOPED_TRACE(change);
    test_support::run_sql(file(), change);
    const DataSetPageReads before = host_dataset_page_reads();
    EXPECT_EQ(read_all(), selected(file(), vars, {0, 1}));
    EXPECT_GT(host_dataset_page_reads().ranges, before.ranges);
    EXPECT_EQ(host_dataset_page_reads().handed_over, before.handed_over);
  }
  yoclose(ds, 0);
}

}  // namespace
