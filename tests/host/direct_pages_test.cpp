// An output data set's observations are written as finished table pages. Whatever rows are given,
// and wherever reads and other touches of the data set fall while it is written, the committed file
// passes SQLite's integrity check, reads back through SQLite as given, and holds for each row the
// very record bytes SQLite stores when the same row is inserted through SQL into a second file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "output_fixture.h"
#include "voqhost/dataset.h"

namespace fs = std::filesystem;

namespace {

using output_test::Column;
using output_test::file_bytes;
using output_test::random_layout;

// Numbers at the edges of how a REAL column stores them: integers of each stored width and just
// past it, the ends of the 64-bit range, huge and tiny doubles, negative zero, missing and infinite.
const double kEdgeNumbers[] = {0.0,
                               -0.0,
                               1.0,
                               -1.0,
                               2.0,
                               127.0,
                               128.0,
                               -128.0,
                               -129.0,
                               32767.0,
                               32768.0,
                               -32769.0,
                               8388607.0,
                               8388608.0,
                               2147483647.0,
                               2147483648.0,
                               -2147483649.0,
                               140737488355327.0,
                               140737488355328.0,
                               -140737488355329.0,
                               9007199254740993.0,
                               9223372036854775807.0,
                               -9223372036854775808.0,
                               -9223372036854774784.0,
                               1e300,
                               -1e300,
                               0.5,
                               -2.25,
                               1e-310,
                               std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity()};

double random_number(std::mt19937& rng) {
  switch (rng() % 5) {
    case 0:
      return kEdgeNumbers[rng() % std::size(kEdgeNumbers)];
    case 1:
      return host_missing_value();
    case 2:
      return static_cast<double>(static_cast<int32_t>(rng()) >> (rng() % 31));
    default:
      return std::ldexp(static_cast<double>(rng()) - 2147483648.0, static_cast<int>(rng() % 80) - 40);
  }
}

// A text field of the layout: empty, short, or long enough to need overflow pages (several of
// them), with blanks inside and at the end, NULs inside, and bytes past ASCII.
std::string random_text(std::mt19937& rng, int length) {
  std::string field(static_cast<std::size_t>(length), ' ');
  const std::size_t used = rng() % 3 == 0 ? 0 : rng() % (static_cast<std::size_t>(length) + 1);
  for (std::size_t k = 0; k < used; ++k) field[k] = "ab Z9-\xc3\xa9\0"[rng() % 9];
  return field;
}

std::string random_row(std::mt19937& rng, const std::vector<Column>& columns) {
  std::string row;
  for (const Column& c : columns) {
    if (c.is_text) {
      row += random_text(rng, c.length);
    } else {
      const double v = random_number(rng);
      row.append(reinterpret_cast<const char*>(&v), 8);
    }
  }
  return row;
}

// One value as the host gives it to SQLite: a text without its trailing blanks and NULs, a number,
// or NULL for a missing or infinite number.
struct Value {
  enum { kNull, kNumber, kText } kind;
  double number;
  std::string text;
};

std::vector<Value> values_of(const std::string& row, const std::vector<Column>& columns) {
  std::vector<Value> values;
  for (const Column& c : columns) {
    const char* p = row.data() + c.offset;
    if (c.is_text) {
      std::size_t n = static_cast<std::size_t>(c.length);
      while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0')) --n;
      values.push_back({Value::kText, 0, std::string(p, n)});
    } else {
      double v;
      std::memcpy(&v, p, 8);
      if (std::isnan(v) || std::isinf(v))
        values.push_back({Value::kNull, 0, {}});
      else
        values.push_back({Value::kNumber, v, {}});
    }
  }
  return values;
}

// The rows of a table read from a database file's bytes: each rowid with its whole record (the local
// part and its overflow chain), in key order, and the number of leaf pages.
struct TableBytes {
  std::vector<std::pair<int64_t, std::string>> rows;
  int leaves = 0;
};

class PageWalker {
 public:
  explicit PageWalker(std::string file) : f_(std::move(file)) {
    const uint32_t size = (byte(16) << 8) | byte(17);
    page_size_ = size == 1 ? 65536 : size;
    usable_ = page_size_ - byte(20);
  }

  TableBytes table(uint32_t root) {
    TableBytes out;
    walk(root, &out, 0);
    return out;
  }

 private:
  uint32_t byte(std::size_t at) const { return static_cast<unsigned char>(f_.at(at)); }
  uint32_t get16(std::size_t at) const { return (byte(at) << 8) | byte(at + 1); }
  uint32_t get32(std::size_t at) const { return (get16(at) << 16) | get16(at + 2); }
  uint64_t varint(std::size_t* at) const {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) {
      const uint32_t b = byte((*at)++);
      v = (v << 7) | (b & 0x7f);
      if ((b & 0x80) == 0) return v;
    }
    return (v << 8) | byte((*at)++);
  }

  void walk(uint32_t page, TableBytes* out, int depth) {
    ASSERT_LT(depth, 10) << "page " << page;
    const std::size_t base = static_cast<std::size_t>(page - 1) * page_size_;
    const std::size_t head = base + (page == 1 ? 100 : 0);
    const uint32_t kind = byte(head);
    const uint32_t cells = get16(head + 3);
    if (kind == 0x05) {
      for (uint32_t i = 0; i < cells; ++i) {
        std::size_t at = base + get16(head + 12 + 2 * i);
        walk(get32(at), out, depth + 1);
      }
      walk(get32(head + 8), out, depth + 1);
      return;
    }
    ASSERT_EQ(kind, 0x0du) << "page " << page;
    ++out->leaves;
    for (uint32_t i = 0; i < cells; ++i) {
      std::size_t at = base + get16(head + 8 + 2 * i);
      const uint64_t payload = varint(&at);
      const int64_t rowid = static_cast<int64_t>(varint(&at));
      const std::size_t max_local = usable_ - 35, min_local = (usable_ - 12) * 32 / 255 - 23;
      std::size_t local = payload;
      if (payload > max_local) {
        local = min_local + (payload - min_local) % (usable_ - 4);
        if (local > max_local) local = min_local;
      }
      std::string record = f_.substr(at, local);
      uint32_t next = local < payload ? get32(at + local) : 0;
      while (next != 0 && record.size() < payload) {
        const std::size_t from = static_cast<std::size_t>(next - 1) * page_size_;
        record += f_.substr(from + 4, std::min<std::size_t>(usable_ - 4, payload - record.size()));
        next = get32(from);
      }
      EXPECT_EQ(record.size(), payload) << "row " << rowid;
      out->rows.emplace_back(rowid, std::move(record));
    }
  }

  std::string f_;
  uint32_t page_size_ = 0, usable_ = 0;
};

// A connection to a file, closed with the scope.
struct Connection {
  sqlite3* db = nullptr;
  explicit Connection(const fs::path& path, int flags = SQLITE_OPEN_READONLY) {
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, flags, nullptr), SQLITE_OK);
  }
  ~Connection() { sqlite3_close(db); }
  std::vector<std::vector<std::string>> query(const std::string& sql) const {
    std::vector<std::vector<std::string>> rows;
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    while (st != nullptr && sqlite3_step(st) == SQLITE_ROW) {
      rows.emplace_back();
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(st, c));
        rows.back().emplace_back(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st, c)));
      }
    }
    sqlite3_finalize(st);
    return rows;
  }
};

uint32_t root_of(const Connection& c) {
  const auto rows = c.query("SELECT rootpage FROM sqlite_schema WHERE name = 'observations'");
  return rows.size() == 1 ? static_cast<uint32_t>(std::stoul(rows[0][0])) : 0;
}

class DirectPages : public output_test::OutputDataSetTest {
 protected:
  DirectPages() : OutputDataSetTest("PLIB", "dspages") {}

  // The same rows inserted one by one through SQL into a table of the same columns in a file of its
  // own: the record bytes SQLite stores for them.
  TableBytes oracle(const std::vector<Column>& columns, const std::vector<std::vector<Value>>& rows) {
    const fs::path path = dir_ / "oracle.db";
    fs::remove(path);
    Connection c(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    std::string create = "CREATE TABLE observations(obs INTEGER PRIMARY KEY", insert, marks;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      create += ", V" + std::to_string(i + 1) + (columns[i].is_text ? " TEXT" : " REAL");
      insert += (i ? ", V" : "V") + std::to_string(i + 1);
      marks += i ? ", ?" : "?";
    }
    EXPECT_EQ(sqlite3_exec(c.db, ("BEGIN; " + create + ")").c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(
        sqlite3_prepare_v2(c.db, ("INSERT INTO observations(" + insert + ") VALUES (" + marks + ")").c_str(),
                           -1, &st, nullptr),
        SQLITE_OK);
    for (const auto& row : rows) {
      for (std::size_t i = 0; i < row.size(); ++i) {
        const int p = static_cast<int>(i) + 1;
        if (row[i].kind == Value::kText)
          sqlite3_bind_text(st, p, row[i].text.data(), static_cast<int>(row[i].text.size()), SQLITE_STATIC);
        else if (row[i].kind == Value::kNumber)
          sqlite3_bind_double(st, p, row[i].number);
        else
          sqlite3_bind_null(st, p);
      }
      EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    EXPECT_EQ(sqlite3_exec(c.db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    return PageWalker(file_bytes(path)).table(root_of(c));
  }
};

// Reads back every row of the committed data set through SQLite against what was given.
void expect_reads_back(const Connection& c, const std::vector<Column>& columns,
                       const std::vector<std::vector<Value>>& given) {
  std::string sql = "SELECT obs";
  for (std::size_t i = 0; i < columns.size(); ++i)
    sql += ", typeof(V" + std::to_string(i + 1) + "), V" + std::to_string(i + 1);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(c.db, (sql + " FROM observations ORDER BY obs").c_str(), -1, &st, nullptr),
            SQLITE_OK);
  std::size_t r = 0;
  for (; sqlite3_step(st) == SQLITE_ROW; ++r) {
    ASSERT_LT(r, given.size());
    EXPECT_EQ(sqlite3_column_int64(st, 0), static_cast<int64_t>(r) + 1);
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const int col = 2 + 2 * static_cast<int>(i);
      const Value& v = given[r][i];
      const std::string type = reinterpret_cast<const char*>(sqlite3_column_text(st, col - 1));
      if (v.kind == Value::kNull) {
        EXPECT_EQ(type, "null") << "row " << r + 1 << " V" << i + 1;
      } else if (v.kind == Value::kNumber) {
        EXPECT_EQ(sqlite3_column_double(st, col), v.number) << "row " << r + 1 << " V" << i + 1;
      } else {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(st, col));
        EXPECT_EQ(std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st, col))), v.text)
            << "row " << r + 1 << " V" << i + 1;
      }
    }
  }
  sqlite3_finalize(st);
  EXPECT_EQ(r, given.size());
}

// Random layouts and row counts (none, one, within a leaf, many leaves and interior levels), texts
// from empty to several pages, numbers at the edges of their stored forms, added one at a time,
// through a put list of a part of the variables, or in runs of laid out rows; with reads, counts
// and an index key at random points of the write.
TEST_F(DirectPages, TheCommittedFileHoldsWhatSqliteStoresForTheRowsGiven) {
  std::mt19937 rng(8801);
  for (int round = 0; round < 40; ++round) {
    const int shape = round % 8;
    const int variables = shape == 7 ? 300 : 1 + static_cast<int>(rng() % 12);
    const int longest = shape == 5 ? 20000 : shape == 6 ? 400 : 60;
    const int rows = shape == 0   ? 0
                     : shape == 1 ? 1
                     : shape == 6 ? 12000 + static_cast<int>(rng() % 3000)
                     : shape == 7 ? 200
                                  : static_cast<int>(rng() % (shape == 5 ? 300 : 3000));
    const bool touch = round % 3 == 2;
    SCOPED_TRACE(testing::Message() << "round " << round << ": " << variables << " variables, " << rows
                                    << " rows" << (touch ? ", touched while written" : ""));
    const std::vector<Column> columns = random_layout(rng, variables, longest);
    const std::size_t row_length = static_cast<std::size_t>(columns.back().offset + columns.back().length);
    PutList* list = nullptr;
    DataSet* ds = open_output(columns, &list);
    ASSERT_NE(ds, nullptr);
    // A second list that puts the first variable only: the others keep the buffer's values.
    PutList* first_only = nullptr;
    ASSERT_EQ(yvputi(ds, 1, &first_only), 0);
    VariableAttributes a;
    yvnamei(&a);
    std::memcpy(a.name, "V1", 2);
    a.type = columns[0].is_text ? kVariableCharacter : kVariableNumeric;
    a.length = static_cast<int16_t>(columns[0].length);
    ASSERT_EQ(yvputd(first_only, &a, 0, 0, columns[0].length), 0);
    ASSERT_EQ(yvpute(first_only), 0);

    std::vector<std::vector<Value>> given;
    std::string buffer;  // the observation buffer's row, as the lists last put it (empty: not known)
    bool indexed = false;
    while (static_cast<int>(given.size()) < rows) {
      const int left = rows - static_cast<int>(given.size());
      const unsigned how = rng() % 8;
      if (how == 0 && !buffer.empty()) {
        const std::string row = random_row(rng, columns);
        ASSERT_EQ(yyvput(first_only, row.data()), 0);
        std::memcpy(buffer.data(), row.data(), static_cast<std::size_t>(columns[0].length));
        ASSERT_EQ(host_dataset_add(ds), 0);
        given.push_back(values_of(buffer, columns));
      } else if (how < 3) {
        buffer = random_row(rng, columns);
        ASSERT_EQ(yyvput(list, buffer.data()), 0);
        ASSERT_EQ(host_dataset_add(ds), 0);
        given.push_back(values_of(buffer, columns));
      } else {
        const int run = std::min(left, 1 + static_cast<int>(rng() % (rng() % 4 == 0 ? 2000 : 90)));
        std::string laid_out;
        for (int r = 0; r < run; ++r) {
          const std::string row = random_row(rng, columns);
          laid_out += row;
          given.push_back(values_of(row, columns));
        }
        ASSERT_EQ(host_dataset_add_rows(ds, list, laid_out.data(), static_cast<std::size_t>(run), row_length),
                  0);
        buffer.clear();  // laid out rows need not pass through the observation buffer
      }
      if (touch && rng() % 40 == 0) {
        switch (rng() % 3) {
          case 0:
            EXPECT_EQ(host_dataset_observation_count(ds), static_cast<int64_t>(given.size()));
            break;
          case 1: {
            ASSERT_EQ(host_dataset_rewind(ds), 0);
            int64_t read = 0;
            while (host_dataset_next(ds) == 0) ++read;
            EXPECT_EQ(read, static_cast<int64_t>(given.size()));
            break;
          }
          default:
            if (!indexed) {
              ASSERT_EQ(host_dataset_define_index(ds, "K", {"V1"}), 0);
            }
            indexed = true;
        }
      }
    }
    ASSERT_EQ(yoclose(ds, 0), 0);

    const fs::path file = dir_ / "out.sqlite";
    TableBytes ours;
    {
      Connection c(file);
      EXPECT_EQ(c.query("PRAGMA integrity_check"), (std::vector<std::vector<std::string>>{{"ok"}}));
      expect_reads_back(c, columns, given);
      ours = PageWalker(file_bytes(file)).table(root_of(c));
      if (indexed) {
        EXPECT_EQ(c.query("SELECT count(*) FROM observations INDEXED BY ix_K")[0][0], std::to_string(rows));
      }
    }
    const TableBytes sqlite = oracle(columns, given);
    ASSERT_EQ(ours.rows.size(), sqlite.rows.size());
    for (std::size_t r = 0; r < ours.rows.size(); ++r) {
      ASSERT_EQ(ours.rows[r].first, sqlite.rows[r].first);
      ASSERT_TRUE(ours.rows[r].second == sqlite.rows[r].second) << "the record of row " << r + 1;
    }
    // Rows appended to an empty table fill their leaves as SQLite's appends fill them.
    if (!touch) {
      EXPECT_EQ(ours.leaves, sqlite.leaves);
    }
  }
}

}  // namespace
