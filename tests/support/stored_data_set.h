// A data set file written straight through SQLite, as any other tool would write it: the four tables
// the host reads, with the names, observation numbers and values as given (nothing is checked), and
// SQL run on such a file through a connection of the test's own. For the test programs that link
// SQLite.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

struct StoredVariable {
  std::string name;
  bool text = false;
  std::string label, format;  // a format stored with width 12
  int length = 0;             // 0: 24 for a text, 8 for a number
};

struct StoredKey {
  std::string name;
  std::vector<std::string> variables;
};

struct StoredDataSet {
  std::string type, label;
  std::vector<StoredVariable> variables;
  std::vector<StoredKey> keys;
  std::vector<int64_t> numbers;  // per row: its observation number
  std::vector<std::vector<std::string>>
      values;  // per row, per variable: text, or a number's %.17g ("": NULL)
};

// A name as an SQL identifier, whatever it holds.
inline std::string sql_quoted(const std::string& name) {
  std::string q = "\"";
  for (char c : name) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

// An observation number as SQL text (the smallest int64 has no literal of its own).
inline std::string sql_number(int64_t n) {
  return n == INT64_MIN ? std::string("(-9223372036854775807 - 1)") : std::to_string(n);
}

// Runs SQL on an open connection; a failure fails the test.
inline void exec_sql(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  const std::string said = error != nullptr ? error : "";
  sqlite3_free(error);
  ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << said;
}

// Runs SQL on the file through a connection of its own.
inline void run_sql(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  exec_sql(db, sql);
  sqlite3_close(db);
}

namespace stored_detail {

inline std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

inline void bind_text(sqlite3_stmt* st, int at, const std::string& s) {
  sqlite3_bind_text(st, at, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

inline void step_and_reset(sqlite3_stmt* st) {
  ASSERT_EQ(sqlite3_step(st), SQLITE_DONE) << sqlite3_errmsg(sqlite3_db_handle(st));
  sqlite3_reset(st);
}

inline void write_tables(sqlite3* db, const StoredDataSet& f) {
  std::string columns = "obs INTEGER PRIMARY KEY";
  // A name no column can take (empty, or the same name twice) gets a column of its own, never read.
  std::vector<std::string> used = {"obs"};
  for (std::size_t i = 0; i < f.variables.size(); ++i) {
    std::string c = f.variables[i].name;
    bool taken = c.empty() || c.find('\0') != std::string::npos;
    for (const std::string& u : used) taken = taken || u == lower(c);
    if (taken) c = "unnamed_" + std::to_string(i);
    used.push_back(lower(c));
    columns += ", " + sql_quoted(c) + (f.variables[i].text ? " TEXT" : " REAL");
  }
  ASSERT_NO_FATAL_FAILURE(exec_sql(
      db,
      "CREATE TABLE dataset(key TEXT PRIMARY KEY, value TEXT);"
      "CREATE TABLE variables(position INTEGER PRIMARY KEY, name TEXT NOT NULL, type TEXT NOT NULL, "
      "length INTEGER NOT NULL, label TEXT, format TEXT, format_width INTEGER, format_decimals INTEGER);"
      "CREATE TABLE indexes(name TEXT, position INTEGER, variable TEXT);"
      "CREATE TABLE observations(" +
          columns + ");"));
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO dataset VALUES (?, ?)", -1, &st, nullptr), SQLITE_OK);
  for (const auto& [k, v] : {std::pair<std::string, std::string>{"type", f.type}, {"label", f.label}}) {
    bind_text(st, 1, k);
    bind_text(st, 2, v);
    step_and_reset(st);
  }
  sqlite3_finalize(st);
  ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO variables VALUES (?, ?, ?, ?, ?, ?, ?, 0)", -1, &st, nullptr),
            SQLITE_OK);
  for (std::size_t i = 0; i < f.variables.size(); ++i) {
    const StoredVariable& v = f.variables[i];
    sqlite3_bind_int64(st, 1, static_cast<int64_t>(i) + 1);
    bind_text(st, 2, v.name);
    bind_text(st, 3, v.text ? "char" : "num");
    sqlite3_bind_int(st, 4, v.length != 0 ? v.length : v.text ? 24 : 8);
    bind_text(st, 5, v.label);
    bind_text(st, 6, v.format);
    sqlite3_bind_int(st, 7, v.format.empty() ? 0 : 12);
    step_and_reset(st);
  }
  sqlite3_finalize(st);
  ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO indexes VALUES (?, ?, ?)", -1, &st, nullptr), SQLITE_OK);
  for (const StoredKey& k : f.keys)
    for (std::size_t i = 0; i < k.variables.size(); ++i) {
      bind_text(st, 1, k.name);
      sqlite3_bind_int64(st, 2, static_cast<int64_t>(i));
      bind_text(st, 3, k.variables[i]);
      step_and_reset(st);
    }
  sqlite3_finalize(st);
  std::string marks = "?";
  for (std::size_t i = 0; i < f.variables.size(); ++i) marks += ", ?";
  ASSERT_EQ(
      sqlite3_prepare_v2(db, ("INSERT INTO observations VALUES (" + marks + ")").c_str(), -1, &st, nullptr),
      SQLITE_OK);
  for (std::size_t r = 0; r < f.numbers.size(); ++r) {
    sqlite3_bind_int64(st, 1, f.numbers[r]);
    for (std::size_t i = 0; i < f.variables.size(); ++i) {
      const std::string& v = f.values[r][i];
      if (f.variables[i].text)
        bind_text(st, static_cast<int>(i) + 2, v);
      else if (v.empty())
        sqlite3_bind_null(st, static_cast<int>(i) + 2);
      else
        sqlite3_bind_double(st, static_cast<int>(i) + 2, std::strtod(v.c_str(), nullptr));
    }
    step_and_reset(st);
  }
  sqlite3_finalize(st);
}

}  // namespace stored_detail

// Writes the file (replacing one in its place) in one transaction; a failure fails the test.
inline void write_stored_data_set(const std::filesystem::path& file, const StoredDataSet& f) {
  std::filesystem::remove(file);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  exec_sql(db, "BEGIN");
  stored_detail::write_tables(db, f);
  exec_sql(db, "COMMIT");
  sqlite3_close(db);
}

}  // namespace test_support
