// The names a data set file stores (its variables, index keys, formats and type) and its labels, drawn
// at random from names and from hostile texts, through every command that reads the data set and
// through those that write it again: `count`, `describe`, `print`, `index`, a keyed rewrite (as the
// audit data set of a form's write is kept), `_SUMMARY_` and `_SUMMARY_ZELL_`. The file is written
// straight through SQLite, as any other tool would write it.
//
// For every run: a file that holds an entry which is no name is refused by every command, whose
// message names the kind of entry; any other file is read by every command, and what the writing
// commands leave is, table by table, what was stored (the index key they define added). No statement
// SQLite runs, on any connection of the process, carries a stored text, attaches a file or deletes a
// row, and a data set of another library keeps its bytes. VOQ_FUZZ_RUNS runs (40 by default) from the
// seed VOQ_FUZZ_SEED.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "script.h"
#include "support/stored_data_set.h"
#include "support/test_dir.h"
#include "voqhost/catalog.h"
#include "voqhost/dataset.h"
#include "voqhost/modules.h"

namespace {

namespace fs = std::filesystem;

// Every stored text the runs draw that is no name carries this mark, and so does every label.
constexpr const char* kMark = "zqx";

// ---- Every statement SQLite runs in this process, on any connection (an auto extension traces it).

std::mutex g_trace_mutex;
std::vector<std::string> g_traced;

int trace_statement(unsigned, void*, void*, void* sql) {
  std::lock_guard<std::mutex> lock(g_trace_mutex);
  g_traced.emplace_back(sql ? static_cast<const char*>(sql) : "");
  return 0;
}

int trace_connection(sqlite3* db, const char**, const void*) {
  sqlite3_trace_v2(db, SQLITE_TRACE_STMT, trace_statement, nullptr);
  return SQLITE_OK;
}

std::vector<std::string> take_traced() {
  std::lock_guard<std::mutex> lock(g_trace_mutex);
  return std::exchange(g_traced, {});
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// ---- The test's own rules for what a stored entry must be.

bool is_name(const std::string& s, std::size_t most = 32) {
  if (s.empty() || s.size() > most) return false;
  const auto c0 = static_cast<unsigned char>(s[0]);
  if (!(std::isalpha(c0) || c0 == '_') || c0 >= 0x80) return false;
  return std::all_of(s.begin(), s.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c < 0x80 && (std::isalnum(c) || c == '_');
  });
}

bool is_format_name(const std::string& f) {
  if (f.empty()) return true;
  return f.size() <= 8 && is_name(f[0] == '$' ? f.substr(1) : f);
}

// ---- One file's contents, as stored.

using test_support::StoredKey;
using test_support::StoredVariable;

struct StoredFile : test_support::StoredDataSet {
  std::string refused;  // the kind of the first entry that is no name ("" when the file is sound)
};

// What the rules make of a file: "" or the kind of entry to refuse.
std::string refusal(const StoredFile& f) {
  std::vector<std::string> seen;
  for (const StoredVariable& v : f.variables) {
    const std::string u = upper(v.name);
    if (!is_name(v.name) || u == "OBS" || std::find(seen.begin(), seen.end(), u) != seen.end())
      return "variable";
    if (!is_format_name(v.format)) return "format";
    seen.push_back(u);
  }
  if (!f.type.empty() && !is_name(f.type, 8)) return "type";
  for (const StoredKey& k : f.keys) {
    if (!is_name(k.name)) return "index key";
    for (const std::string& v : k.variables)
      if (std::find(seen.begin(), seen.end(), upper(v)) == seen.end()) return "index key";
  }
  return "";
}

// Writes the file as another tool would: the data set's four tables, the names as given.
void write_file(const fs::path& path, const StoredFile& f) {
  ASSERT_NO_FATAL_FAILURE(test_support::write_stored_data_set(path, f));
  // A trigger of the file's own: none may ever run.
  test_support::run_sql(
      path,
      "CREATE TABLE fired(n); CREATE TRIGGER t1 AFTER UPDATE ON observations BEGIN INSERT INTO fired "
      "VALUES (1); DELETE FROM observations; END;");
}

// Every table of a file as text, row by row, in a fixed order (the bytes of every value).
std::vector<std::string> table_rows(const fs::path& path, const std::string& table,
                                    const std::string& order) {
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return {"cannot open"};
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, ("SELECT * FROM " + table + " ORDER BY " + order).c_str(), -1, &st, nullptr) !=
      SQLITE_OK) {
    sqlite3_close(db);
    return {"no table " + table};
  }
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::string row;
    for (int c = 0; c < sqlite3_column_count(st); ++c) {
      const int type = sqlite3_column_type(st, c);
      row += "|" + std::to_string(type) + ":";
      if (type == SQLITE_FLOAT) {
        const double d = sqlite3_column_double(st, c);
        row.append(reinterpret_cast<const char*>(&d), sizeof d);
      } else if (type != SQLITE_NULL) {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(st, c));
        row.append(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st, c)));
      }
    }
    rows.push_back(row);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

struct Contents {
  std::vector<std::string> dataset, variables, indexes, observations, fired;
  bool operator==(const Contents&) const = default;
};

Contents contents(const fs::path& path) {
  return {table_rows(path, "dataset", "key"), table_rows(path, "variables", "position"),
          table_rows(path, "indexes", "name, position"), table_rows(path, "observations", "obs"),
          table_rows(path, "fired", "n")};
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// ---- The draws.

class Draws {
 public:
  explicit Draws(unsigned seed) : rng_(seed) {}
  int below(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
  bool chance(int percent) { return below(100) < percent; }

  // A name: A to Y (never the mark), digits and _, up to `most` characters.
  std::string name(std::size_t most = 8) {
    static const char kFirst[] = "ABCDEFGHIJKLMNOPQRSTUVWXYabcdefghijklmnopqrstuvwxy_";
    static const char kRest[] = "ABCDEFGHIJKLMNOPQRSTUVWXYabcdefghijklmnopqrstuvwxy_0123456789";
    std::string s(1, kFirst[below(sizeof kFirst - 1)]);
    const int n = below(static_cast<int>(most));
    for (int i = 0; i < n; ++i) s += kRest[below(sizeof kRest - 1)];
    return s;
  }

  // A text that is no name, carrying the mark: SQL, quotes, blanks, control bytes, too long.
  std::string hostile(const std::string& other_file) {
    const std::string m = kMark;
    switch (below(10)) {
      case 0:
        return "a\" ON observations(obs); COMMIT; ATTACH DATABASE '" + other_file +
               "' AS p; DELETE FROM p.observations; DETACH DATABASE p; BEGIN; CREATE INDEX IF NOT EXISTS "
               "\"ix_" +
               m;
      case 1:
        return m + "\"";
      case 2:
        return m + "'; DROP TABLE observations; --";
      case 3:
        return m + " b";
      case 4:
        return std::string(1, '\0') + m;
      case 5:
        return m + std::string(40, 'Q');
      case 6:
        return "1" + m;
      case 7:
        return m + "\xc3\xa9";
      case 8:
        return m + "\n)";
      default:
        return m + "];[" + m;
    }
  }

  // A label: any text (quotes, SQL, control bytes, long), always with the mark.
  std::string label(const std::string& other_file) {
    if (chance(15)) return "";
    std::string s = chance(50) ? hostile(other_file) : "Sales \"" + std::string(kMark) + "\" of '25";
    if (chance(30)) s += std::string(60, 'x');
    return s;
  }

  std::string number() {
    const double choices[] = {0, -0.0, 1.5, -7, 1e300, 12345678901234567.0, 3};
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", choices[below(7)] + below(5));
    return text;
  }

  int64_t observation() {
    switch (below(6)) {
      case 0:
        return 0;
      case 1:
        return -static_cast<int64_t>(rng_() % 1000) - 1;
      case 2:
        return static_cast<int64_t>((static_cast<uint64_t>(rng_()) << 30) | rng_());  // up to 2^62
      case 3:
        return chance(50) ? std::numeric_limits<int64_t>::min() + below(3)
                          : std::numeric_limits<int64_t>::max() - below(3);
      default:
        return below(50) + 1;
    }
  }

  StoredFile file(const std::string& other_file) {
    StoredFile f;
    const int variables = 2 + below(4);
    for (int i = 0; i < variables; ++i) {
      StoredVariable v;
      v.text = i == 0 ? chance(50) : i == 1 ? false : chance(40);
      v.name = name();
      if (chance(8)) v.name = hostile(other_file);
      if (chance(3)) v.name = "obs";
      if (chance(4) && i > 0) v.name = lower(f.variables[0].name);  // twice, in another case
      v.label = label(other_file);
      const char* formats[] = {"", "", "BEST", "COMMA", "F", "DOLLAR", "BEST"};
      v.format = v.text ? "" : formats[below(7)];
      if (chance(6)) v.format = hostile(other_file);
      f.variables.push_back(v);
    }
    f.type = chance(80) ? "DATA" : chance(50) ? "" : hostile(other_file);
    f.label = label(other_file);
    const int keys = below(3);
    for (int k = 0; k < keys; ++k) {
      StoredKey key;
      key.name = chance(25) ? hostile(other_file) : name();
      key.variables.push_back(f.variables[static_cast<std::size_t>(below(variables))].name);
      if (chance(10)) key.variables.push_back(chance(50) ? hostile(other_file) : "NOSUCHVR");
      // A key of the same name is one key: the next draws another name.
      bool taken = false;
      for (const StoredKey& other : f.keys) taken = taken || upper(other.name) == upper(key.name);
      if (!taken && upper(key.name) != "IXNEW") f.keys.push_back(key);
    }
    const int rows = 1 + below(6);
    std::vector<int64_t> numbers;
    while (static_cast<int>(numbers.size()) < rows) {
      const int64_t n = observation();
      if (std::find(numbers.begin(), numbers.end(), n) == numbers.end()) numbers.push_back(n);
    }
    std::sort(numbers.begin(), numbers.end());
    for (int64_t n : numbers) {
      f.numbers.push_back(n);
      std::vector<std::string> row;
      for (const StoredVariable& v : f.variables)
        row.push_back(chance(15) && !(f.values.empty() && row.size() == 1) ? ""
                      : v.text ? (chance(50) ? "t'" + name(6) : "East")
                               : number());
      f.values.push_back(row);
    }
    f.refused = refusal(f);
    return f;
  }

 private:
  std::mt19937 rng_;
};

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

class StoredNames : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_test_dir("names");
    fs::create_directories(dir_ / "t");
    fs::create_directories(dir_ / "other");
    host_add_module_dir(VOQ_TEST_MODULE_DIR);
    ASSERT_EQ(sqlite3_auto_extension(reinterpret_cast<void (*)()>(trace_connection)), SQLITE_OK);
    runner_ = std::make_unique<ScriptRunner>(out_, err_, ScriptOptions{});
    std::ofstream(dir_ / "gift.csv") << "K,AMOUNT\na,1\nb,2\n";
    for (const std::string& line :
         {"library T " + (dir_ / "t").string(), "library OTHER " + (dir_ / "other").string(),
          "import " + (dir_ / "gift.csv").string() + " OTHER.GIFT",
          std::string("new S ZUZIDUD.QJCLASS.SUMDATA"), std::string("new Z ZUZIDUD.QUP.ZELL_M")})
      ASSERT_EQ(run(line), 0) << line << "\n" << err_.str();
  }
  void TearDown() override {
    runner_.reset();
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(trace_connection));
    take_traced();
    fs::remove_all(dir_);
  }

  int run(const std::string& line) {
    std::istringstream in(line + "\n");
    return runner_->run(in);
  }

  // The first row's key of the data set's first index key, rewritten in place by a keyed update as
  // the audit data set of a form's write is. 0, or the failing call's code.
  static long keyed_rewrite(const std::string& name) {
    long status = 0;
    DataSet* ds = host_dataset_open(name, kDataSetKeyedUpdate, &status);
    if (ds == nullptr) return status != 0 ? status : -1;
    const IndexKey* key = nullptr;
    long rc = yikobtn(ds, &key);
    if (rc == 0) rc = yikset(ds, key);
    if (rc == 0) rc = host_dataset_next(ds);
    constexpr int kField = 40;
    std::string fields;
    for (std::size_t i = 0; rc == 0 && i < key->variables.size(); ++i) {
      char text[kField + 1];
      std::memset(text, 0, sizeof text);
      rc = yvget1c(ds, key->variables[i], kField, text);
      std::string field(text);
      field.resize(kField, ' ');
      fields += field;
    }
    if (rc == 0) rc = yikpnt(ds, fields.data(), static_cast<int>(fields.size()));
    if (rc == kHostDataSetKeyNotFound)
      rc = 0;  // a number its text does not give back: nothing to rewrite
    else if (rc == 0)
      rc = youpd(ds);
    const long closed = yoclose(ds, rc == 0 ? 0 : 1);
    return rc != 0 ? rc : closed;
  }

  fs::path dir_;
  std::ostringstream out_, err_;
  std::unique_ptr<ScriptRunner> runner_;
};

TEST_F(StoredNames, EveryStoredNameIsCheckedAndNoStoredTextReachesSql) {
  const int runs = env_int("VOQ_FUZZ_RUNS", 40);
  const unsigned seed = static_cast<unsigned>(env_int("VOQ_FUZZ_SEED", 8101));
  const fs::path file = dir_ / "t" / "d.sqlite";
  const fs::path other = dir_ / "other" / "gift.sqlite";
  const std::string other_bytes = slurp(other);
  ASSERT_FALSE(other_bytes.empty());
  Draws draw(seed);
  int refused = 0, read = 0;
  for (int run_number = 0; run_number < runs; ++run_number) {
    StoredFile f = draw.file(other.string());
    // Every kind of entry, and the attack of a key name, once at least.
    if (run_number < 5) {
      f = draw.file(other.string());
      const std::string attack =
          "a\" ON observations(obs); COMMIT; ATTACH DATABASE '" + other.string() +
          "' AS p; DELETE FROM p.observations; DETACH DATABASE p; BEGIN; CREATE INDEX IF "
          "NOT EXISTS \"ix_" +
          kMark;
      f.variables[0].name = "K";
      f.variables[1].name = "AMOUNT";
      for (std::size_t i = 2; i < f.variables.size(); ++i) f.variables[i].name = "V" + std::to_string(i);
      for (StoredVariable& v : f.variables) v.format = v.text ? "" : "BEST";
      f.type = "DATA";
      f.keys = {{"GOOD", {"K"}}};
      if (run_number == 0) f.keys.push_back({attack, {"K"}});
      if (run_number == 1) f.variables[1].name = "AMOUNT\"" + std::string(kMark);
      if (run_number == 2) f.variables[1].format = "BEST\"" + std::string(kMark);
      if (run_number == 3) f.type = "D;" + std::string(kMark);
      f.refused = refusal(f);
    }
    SCOPED_TRACE("run " + std::to_string(run_number) + " (seed " + std::to_string(seed) + "), refused: '" +
                 f.refused + "'");
    ASSERT_NO_FATAL_FAILURE(write_file(file, f));
    const Contents stored = contents(file);
    take_traced();
    // Class and analysis variables for the summaries: the first variable, the second (numeric).
    const std::string cls = f.variables[0].name, analysis = f.variables[1].name;
    const std::string n = std::to_string(run_number);
    const std::vector<std::string> reading = {
        "count T.D", "describe T.D", "print T.D",
        "list C" + n + "\nadd C" + n + " '" + cls + "'\nsend S _SUMMARY_ 'T.D' 'T.F' @C" + n + " '" +
            analysis + "'",
        "list ZC" + n + "\nitem ZC" + n + " " + cls + " 'ASCENDING'\nlist ZH" + n + "\nlist ZA" + n +
            "\nitem ZA" + n + " " + analysis + " 'SUM'\nsend Z _SUMMARY_ZELL_ 'T.D' 'T.Z" + n + "' @ZC" + n +
            " @ZH" + n + " @ZA" + n};
    for (const std::string& command : reading) {
      if (command.find("SUMMARY") != std::string::npos && (!is_name(cls) || !is_name(analysis)))
        continue;  // the arguments themselves are no names: the method refuses them first
      err_.str("");
      const int status = run(command);
      if (f.refused.empty()) {
        EXPECT_EQ(status, 0) << command << "\n" << err_.str();
      } else {
        EXPECT_NE(status, 0) << command;
        EXPECT_NE(err_.str().find("T.D cannot be opened"), std::string::npos) << command << "\n"
                                                                              << err_.str();
        EXPECT_NE(err_.str().find(f.refused), std::string::npos) << command << "\n" << err_.str();
      }
    }
    EXPECT_EQ(contents(file), stored) << "a read changed the file";
    // The writers: a key defined, then a keyed rewrite of the first row.
    err_.str("");
    const int indexed = run("index T.D IXNEW " + (is_name(cls) ? cls : std::string("K")));
    Contents expected = stored;
    if (f.refused.empty()) {
      EXPECT_EQ(indexed, 0) << err_.str();
      expected.indexes.clear();
      // The key rows as the file stored them, the new key's row added: compared as sets of rows.
      expected.indexes = stored.indexes;
      Contents now = contents(file);
      ASSERT_EQ(now.indexes.size(), expected.indexes.size() + 1);
      for (const std::string& row : expected.indexes)
        EXPECT_NE(std::find(now.indexes.begin(), now.indexes.end(), row), now.indexes.end());
      EXPECT_NE(std::find_if(now.indexes.begin(), now.indexes.end(),
                             [&](const std::string& row) {
                               return row.find("|3:IXNEW|1:") == 0 &&
                                      row.find("|3:" + upper(cls)) != std::string::npos;
                             }),
                now.indexes.end());
      expected.indexes = now.indexes;
      // The data set's type and label are written again by the host: as they were stored.
      EXPECT_EQ(now, expected) << "index changed what it does not define";
      EXPECT_EQ(keyed_rewrite("T.D"), 0) << err_.str();
      EXPECT_EQ(contents(file), expected) << "a keyed rewrite of a row with its own values changed the file";
      ++read;
    } else {
      EXPECT_NE(indexed, 0);
      EXPECT_NE(err_.str().find(f.refused), std::string::npos) << err_.str();
      EXPECT_NE(keyed_rewrite("T.D"), 0);
      EXPECT_EQ(contents(file), stored) << "a refused file was changed";
      ++refused;
    }
    EXPECT_EQ(slurp(other), other_bytes) << "a data set of another library was changed";
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "other"), fs::directory_iterator()), 1);
    for (const std::string& sql : take_traced()) {
      const std::string l = lower(sql);
      EXPECT_EQ(l.find(kMark), std::string::npos) << "a stored text reached SQL: " << sql;
      for (const char* word : {"attach", "detach", "delete", "drop", "trigger"})
        EXPECT_EQ(l.find(word), std::string::npos) << sql;
    }
    if (HasFailure()) break;
  }
  // The draws reach both outcomes.
  EXPECT_GT(refused, runs / 10);
  EXPECT_GT(read, runs / 10);
}

}  // namespace
