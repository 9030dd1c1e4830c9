// Data sets stored as SQLite files: open, define, write, read, rewrite, index keys.
#include "voqhost/dataset.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <unordered_map>

#include "entry_files.h"
#include "storage_internal.h"
#include "voqhost/catalog.h"
#include "voqhost/formats.h"
#include "voqhost/messages.h"
#include "voqhost/strings.h"
#include "voqhost/where.h"

namespace fs = std::filesystem;
using namespace voq::host::storage;

namespace {

// A data set's connection is used by one thread at a time (its handle's), so SQLite's own
// per-connection mutex would only cost a lock and an unlock on every step and column read.
constexpr int kConnectionMode = SQLITE_OPEN_NOMUTEX;

// A variable's definition, as create_tables writes it to the variables table and load_metadata
// reads it back. A width or decimals of 0 means that none was given.
struct Variable {
  std::string name;  // upper case
  bool is_text = false;
  int length = 8;
  std::string label;
  std::string format;
  int format_width = 0;
  int format_decimals = 0;
};

// Options given with a data set's name. The has_ flags tell an option that was not given from one
// given as empty: on an update, only given ones replace what is stored.
struct Options {
  std::string where;
  std::string type;
  std::string label;
  bool has_type = false, has_label = false;
};

// Options parsed by yoopt and waiting for yoopen, under the token that yoopt puts into the
// descriptor.
std::map<uint32_t, Options>& pending_options() {
  static std::map<uint32_t, Options> m;
  return m;
}

// Where text gathered piece by piece: yowprsi clears it, yowprs appends to it, yowprst applies it
// and leaves it empty.
std::string& pending_where() {
  static std::string s;
  return s;
}

// The quotes let a variable carry the name of an SQL keyword, such as ORDER. Quotes inside the
// name are not doubled, so it must not hold any.
std::string sql_name(const std::string& name) {
  return "\"" + name + "\"";
}

}  // namespace

// Where yyvget puts the values of the current observation. The list belongs to its data set and
// goes with it; the target memory belongs to the caller and must live as long as the list is used.
struct ReadList {
  struct Target {
    int variable;  // 0-based
    void* target;
    int width;
    int code;
    NumericFormat format;  // kGetFormatted: resolved once when the target is defined
  };
  DataSet* dataset = nullptr;
  std::vector<Target> targets;
};

// How a caller's row maps to variables. For an output data set without tables the list also
// gathers the definitions, which yvpute turns into the data set's variables.
struct PutList {
  struct Field {
    int variable;  // 0-based
    int offset;
    int length;
  };
  DataSet* dataset = nullptr;
  std::vector<Field> fields;
  std::vector<Variable> pending;  // definitions of an output data set not yet created
  bool ended = false;
};

// One open data set. Input reads final_path; update changes final_path within one transaction;
// output fills a separate file at version_path, which yoclose renames to final_path. open_sets()
// owns the object, and the object owns its lists, indexes, statements and connection.
struct DataSet {
  enum class Kind { kInput, kOutput, kUpdate };
  Kind kind = Kind::kInput;
  std::string name;  // LIBRARY.MEMBER
  std::string library, member;
  fs::path final_path, version_path;
  sqlite3* db = nullptr;
  std::vector<Variable> variables;
  // Set once the variables are fixed, by load_metadata or create_tables. The buffers have no
  // elements before that.
  bool defined = false;
  std::string type, label;
  voq::host::storage::WriterLock lock;  // output and update: held until yoclose
  std::unique_ptr<WhereClause> where;
  sqlite3_stmt* read = nullptr;
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* update = nullptr;
  int64_t position = 0;  // rowid of the current observation, 0 = before the first
  bool has_current = false;
  // The values of the current observation, one per variable and in the order of variables.
  std::vector<WhereValue> current;
  std::vector<WhereValue> buffer;  // the observation buffer written by yyvput
  std::vector<std::unique_ptr<IndexKey>> indexes;
  // The index chosen by yikset; it points into indexes and is not owned here.
  const IndexKey* key = nullptr;
  std::vector<std::unique_ptr<ReadList>> read_lists;
  std::vector<std::unique_ptr<PutList>> put_lists;
  // Set by sql_fail and not cleared again: host_dataset_add then refuses further rows and yoclose
  // does not commit.
  bool failed = false;
  bool disk_full = false;  // the failure was a full disk (or the file size limit)

  // sqlite3_close refuses to close a connection that still has statements, so they are finalized
  // first. Finalizing a null statement does nothing, which covers a data set that failed halfway
  // through opening.
  ~DataSet() {
    sqlite3_finalize(read);
    sqlite3_finalize(insert);
    sqlite3_finalize(update);
    if (db) sqlite3_close(db);
  }
};

namespace {

// Owner and register of the open data sets. With the address as the key, a handle can be looked up
// without being dereferenced.
std::unordered_map<DataSet*, std::unique_ptr<DataSet>>& open_sets() {
  static std::unordered_map<DataSet*, std::unique_ptr<DataSet>> m;
  return m;
}

// Compares the pointer only, so a handle that was closed before, or one that was never given out,
// is refused without touching its memory.
DataSet* checked(DataSet* h) {
  if (h == nullptr || open_sets().count(h) == 0) {
    ypmlog(voq::msg132::kDataSetNotOpen);
    return nullptr;
  }
  return h;
}

// Whether the version file of ds has come within a page of the process's file-size limit: a write
// past the limit fails with EFBIG, which SQLite does not always pass on as such.
bool at_file_size_limit(const DataSet* ds) {
  struct rlimit limit {};
  struct stat st {};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
  // version_path is set for output data sets only; for the others stat fails and the answer is
  // false.
  if (stat(ds->version_path.c_str(), &st) != 0) return false;
  // With a limit of 1000000 bytes, a file of 934464 bytes or more counts as being at the limit.
  return static_cast<uint64_t>(st.st_size) + 65536 >= static_cast<uint64_t>(limit.rlim_cur);
}

// True when the last SQLite failure of ds was a full disk (or the file size limit).
bool disk_full(DataSet* ds) {
  if (ds->db == nullptr) return false;
  const int e = sqlite3_system_errno(ds->db);
  // The mask reduces an extended SQLite code to its primary one. The system's errno is looked at
  // as well, because a full disk can also surface as a plain I/O error.
  return (sqlite3_errcode(ds->db) & 0xff) == SQLITE_FULL || e == ENOSPC || e == EDQUOT || e == EFBIG ||
         at_file_size_limit(ds);
}

// Marks the data set as failed, logs the cause and chooses the code to return. It reads the
// connection's last error, so it has to be called before further SQL work replaces that error.
long sql_fail(DataSet* ds, const char* what) {
  ds->failed = true;
  if (disk_full(ds)) {
    ypmlog(voq::msg132::kDataSetDiskFull, ds->name);
    ds->disk_full = true;
    return kHostDataSetDiskFull;
  }
  ypmlog(voq::msg132::kDataSetFailed, ds->name,
         std::string(what) + ": " + (ds->db ? sqlite3_errmsg(ds->db) : "no database"));
  return kHostDataSetIoError;
}

bool exec(DataSet* ds, const char* sql) {
  return sqlite3_exec(ds->db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// An empty text or the missing number. is_text matters beyond the value: column_value and yyvput
// go by it when they fill the element later.
WhereValue blank_value(const Variable& v) {
  WhereValue w;
  w.is_text = v.is_text;
  w.number = host_missing_value();
  return w;
}

// Fixed-length fields may be filled up with blanks or with zero bytes; both are cut at the end.
std::string rtrim(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\0')) --n;
  return std::string(s.substr(0, n));
}

// A missing or infinite number is stored as NULL and hence reads back as missing. SQLITE_TRANSIENT
// makes SQLite copy the text, since the observation buffer may change while the binding lasts.
void bind_value(sqlite3_stmt* st, int col, const WhereValue& v) {
  if (v.is_text) {
    sqlite3_bind_text(st, col, v.text.data(), static_cast<int>(v.text.size()), SQLITE_TRANSIENT);
  } else if (host_is_missing(v.number) || std::isinf(v.number)) {
    sqlite3_bind_null(st, col);
  } else {
    sqlite3_bind_double(st, col, v.number);
  }
}

// v->is_text must be set beforehand: it decides how the column is read and what NULL becomes, an
// empty text or the missing value.
void column_value(sqlite3_stmt* st, int col, WhereValue* v) {
  int t = sqlite3_column_type(st, col);
  if (v->is_text) {
    if (t == SQLITE_NULL) {
      v->text.clear();
    } else {
      const char* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
      // The size is asked for after sqlite3_column_text, which may convert the value; taken with
      // its size, a text may hold zero bytes.
      v->text.assign(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st, col)));
    }
  } else {
    v->number = t == SQLITE_NULL ? host_missing_value() : sqlite3_column_double(st, col);
  }
}

// The list starts with a comma because it follows "SELECT obs" directly. Result column 0 is thus
// the observation number, and variable i is in column i + 1.
std::string column_list(const DataSet* ds) {
  std::string s;
  for (const Variable& v : ds->variables) s += ", " + sql_name(v.name);
  return s;
}

// Fills the definitions from the file's own tables. Only the variables table is required; when the
// tables of attributes or indexes cannot be read, those parts stay empty.
bool load_metadata(DataSet* ds, std::string* why) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(
          ds->db,
          "SELECT name, type, length, label, format, format_width, format_decimals FROM variables "
          "ORDER BY position",
          -1, &st, nullptr) != SQLITE_OK) {
    *why = "not a data set";
    return false;
  }
  while (sqlite3_step(st) == SQLITE_ROW) {
    Variable v;
    auto text = [&](int c) {
      const unsigned char* p = sqlite3_column_text(st, c);
      return p ? std::string(reinterpret_cast<const char*>(p)) : std::string();
    };
    v.name = upper(text(0));
    v.is_text = text(1) == "char";
    v.length = sqlite3_column_int(st, 2);
    v.label = text(3);
    v.format = text(4);
    v.format_width = sqlite3_column_int(st, 5);
    v.format_decimals = sqlite3_column_int(st, 6);
    // The names go into SQL text through sql_name, so a stored name has to pass the name rule
    // before it is used.
    if (!name_ok(v.name) || v.name.size() > 32 || v.length <= 0) {
      sqlite3_finalize(st);
      *why = "a variable name or length is not valid";
      return false;
    }
    ds->variables.push_back(std::move(v));
  }
  sqlite3_finalize(st);
  if (sqlite3_prepare_v2(ds->db, "SELECT key, value FROM dataset", -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string k = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      const unsigned char* v = sqlite3_column_text(st, 1);
      std::string value = v ? reinterpret_cast<const char*>(v) : "";
      if (k == "type") ds->type = value;
      if (k == "label") ds->label = value;
    }
    sqlite3_finalize(st);
  }
  if (sqlite3_prepare_v2(ds->db, "SELECT name, variable FROM indexes ORDER BY name, position", -1, &st,
                         nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string n = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      std::string var = upper(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
      // The rows are sorted by index name, so a change of name starts the next index.
      if (ds->indexes.empty() || ds->indexes.back()->name != n) {
        ds->indexes.push_back(std::make_unique<IndexKey>());
        ds->indexes.back()->name = n;
      }
      // An IndexKey holds variable numbers that count from 1, hence the + 1 here and the - 1
      // wherever they are used. A name that matches no variable is passed over.
      for (std::size_t i = 0; i < ds->variables.size(); ++i)
        if (ds->variables[i].name == var) ds->indexes.back()->variables.push_back(static_cast<int>(i) + 1);
    }
    sqlite3_finalize(st);
  }
  ds->defined = true;
  return true;
}

// Prepares the statements that live as long as the data set. The variables must be final, because
// their names become part of the SQL text.
bool prepare_statements(DataSet* ds) {
  std::string cols = column_list(ds);
  // The parameter is the observation to go on after: 0 reads from the start, 40 goes on with the
  // next one above 40.
  std::string sql = "SELECT obs" + cols + " FROM observations WHERE obs > ? ORDER BY obs";
  if (sqlite3_prepare_v2(ds->db, sql.c_str(), -1, &ds->read, nullptr) != SQLITE_OK) return false;
  if (ds->kind == DataSet::Kind::kInput) return true;
  // For the variables A and B this gives INSERT ... ("A", "B") VALUES (?, ?) and UPDATE ... SET
  // "A" = ?, "B" = ? WHERE obs = ?. The observation number is thus the last parameter of the
  // update, number 3 here.
  std::string names, marks, sets;
  for (std::size_t i = 0; i < ds->variables.size(); ++i) {
    names += (i ? ", " : "") + sql_name(ds->variables[i].name);
    marks += i ? ", ?" : "?";
    sets += (i ? ", " : "") + sql_name(ds->variables[i].name) + " = ?";
  }
  // SQL has no INSERT with an empty column list, so a data set without variables uses DEFAULT
  // VALUES. It gets no UPDATE either; youpd tests for that.
  sql = ds->variables.empty() ? "INSERT INTO observations DEFAULT VALUES"
                              : "INSERT INTO observations (" + names + ") VALUES (" + marks + ")";
  if (sqlite3_prepare_v2(ds->db, sql.c_str(), -1, &ds->insert, nullptr) != SQLITE_OK) return false;
  if (!ds->variables.empty()) {
    sql = "UPDATE observations SET " + sets + " WHERE obs = ?";
    if (sqlite3_prepare_v2(ds->db, sql.c_str(), -1, &ds->update, nullptr) != SQLITE_OK) return false;
  }
  return true;
}

// Gives both buffers one blank element per variable, with the right is_text. It has to run after
// the variables are fixed and before anything indexes the buffers.
void reset_buffers(DataSet* ds) {
  ds->current.clear();
  ds->buffer.clear();
  for (const Variable& v : ds->variables) {
    ds->current.push_back(blank_value(v));
    ds->buffer.push_back(blank_value(v));
  }
}

// Creates the tables of an output data set from its variable definitions.
long create_tables(DataSet* ds) {
  // obs as INTEGER PRIMARY KEY is SQLite's rowid: inserts that do not name it number the
  // observations 1, 2, 3 in the order they are added.
  std::string sql =
      "CREATE TABLE dataset(key TEXT PRIMARY KEY, value TEXT);"
      "CREATE TABLE variables(position INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, type TEXT NOT NULL, "
      "length INTEGER NOT NULL, label TEXT, format TEXT, format_width INTEGER, format_decimals INTEGER);"
      "CREATE TABLE indexes(name TEXT, position INTEGER, variable TEXT);"
      "CREATE TABLE observations(obs INTEGER PRIMARY KEY";
  for (const Variable& v : ds->variables) sql += ", " + sql_name(v.name) + (v.is_text ? " TEXT" : " REAL");
  sql += ");";
  if (!exec(ds, sql.c_str())) return sql_fail(ds, "create");
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(ds->db, "INSERT INTO variables VALUES (?, ?, ?, ?, ?, ?, ?, ?)", -1, &st, nullptr) !=
      SQLITE_OK)
    return sql_fail(ds, "define");
  // The position counts from 1 and preserves the order of definition, which load_metadata restores
  // by sorting on it.
  for (std::size_t i = 0; i < ds->variables.size(); ++i) {
    const Variable& v = ds->variables[i];
    sqlite3_bind_int64(st, 1, static_cast<int64_t>(i) + 1);
    sqlite3_bind_text(st, 2, v.name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, v.is_text ? "char" : "num", -1, SQLITE_STATIC);
    sqlite3_bind_int(st, 4, v.length);
    sqlite3_bind_text(st, 5, v.label.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 6, v.format.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 7, v.format_width);
    sqlite3_bind_int(st, 8, v.format_decimals);
    if (sqlite3_step(st) != SQLITE_DONE) {
      sqlite3_finalize(st);
      return sql_fail(ds, "define");
    }
    // A statement has to be reset before it can take new bindings and run for the next variable.
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  ds->defined = true;
  // The first added observation needs the INSERT statement and the sized buffer, so both are made
  // along with the tables.
  if (!prepare_statements(ds)) return sql_fail(ds, "prepare");
  reset_buffers(ds);
  return 0;
}

// Writes the type, the label and the SQL indexes. yoclose calls it just before COMMIT, so that
// they are committed together with the observations.
long write_metadata(DataSet* ds) {
  sqlite3_stmt* st = nullptr;
  // REPLACE, because in an updated data set the two keys are normally there already.
  if (sqlite3_prepare_v2(ds->db, "INSERT OR REPLACE INTO dataset VALUES (?, ?)", -1, &st, nullptr) !=
      SQLITE_OK)
    return sql_fail(ds, "metadata");
  const std::pair<const char*, std::string*> items[] = {{"type", &ds->type}, {"label", &ds->label}};
  for (auto& [k, v] : items) {
    sqlite3_bind_text(st, 1, k, -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 2, v->c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(st) != SQLITE_DONE) {
      sqlite3_finalize(st);
      return sql_fail(ds, "metadata");
    }
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  // The SQL indexes are built after the observations have been added, in one go. IF NOT EXISTS
  // covers an updated data set, whose file may hold them from before.
  for (const auto& key : ds->indexes) {
    std::string cols;
    for (std::size_t i = 0; i < key->variables.size(); ++i)
      cols += (i ? ", " : "") + sql_name(ds->variables[static_cast<std::size_t>(key->variables[i] - 1)].name);
    std::string sql =
        "CREATE INDEX IF NOT EXISTS " + sql_name("ix_" + key->name) + " ON observations(" + cols + ")";
    if (!exec(ds, sql.c_str())) return sql_fail(ds, "index");
  }
  return 0;
}

// Blank text removes the clause. Otherwise the new one takes over only after it has been parsed
// and bound; when it is refused, the former clause stays in force.
bool apply_where(DataSet* ds, const std::string& text) {
  if (rtrim(text).empty()) {
    ds->where.reset();
    return true;
  }
  std::string error;
  auto w = WhereClause::parse(text, &error);
  if (w) {
    // Names and types are passed in the order of variables, the same order in which step_next
    // hands the values of current to matches().
    std::vector<std::string> names;
    std::vector<bool> types;
    for (const Variable& v : ds->variables) {
      names.push_back(v.name);
      types.push_back(v.is_text);
    }
    if (!w->bind(names, types, &error)) w.reset();
  }
  if (!w) {
    ypmlog(voq::msg132::kDataSetOptionsRefused, error);
    return false;
  }
  ds->where = std::move(w);
  return true;
}

// Finds "key=" at i and returns the value: a balanced (...) group without its parentheses, a
// quoted text, or a word.
bool option_value(std::string_view s, std::size_t* i, std::string* out, std::string* error) {
  // On success *i is moved past the value; on an error it stays and *error gives the reason.
  std::size_t p = *i;
  if (p < s.size() && s[p] == '(') {
    int depth = 0;
    char quote = 0;
    std::size_t start = p + 1;
    for (; p < s.size(); ++p) {
      char c = s[p];
      // Parentheses inside quotes do not count, so (x = ')') ends at the second closing
      // parenthesis. For (a=(1)) the depth runs 1, 2, 1, 0, and the value is a=(1).
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '\'' || c == '"') {
        quote = c;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')' && --depth == 0) {
        *out = std::string(s.substr(start, p - start));
        *i = p + 1;
        return true;
      }
    }
    *error = "unbalanced parentheses";
    return false;
  }
  if (p < s.size() && (s[p] == '\'' || s[p] == '"')) {
    char q = s[p];
    std::string v;
    for (++p; p < s.size(); ++p) {
      if (s[p] == q) {
        // A doubled quote stands for one: 'it''s' gives it's.
        if (p + 1 < s.size() && s[p + 1] == q) {
          v += q;
          ++p;
          continue;
        }
        *out = v;
        *i = p + 1;
        return true;
      }
      v += s[p];
    }
    *error = "unterminated text";
    return false;
  }
  // A bare word runs to the next blank.
  std::size_t start = p;
  while (p < s.size() && s[p] != ' ') ++p;
  *out = std::string(s.substr(start, p - start));
  *i = p;
  return true;
}

// Reads a list such as where=(age > 12) label='Adults'. Names are not case-sensitive, blanks
// around the = are allowed, and a repeated option replaces the earlier one. An unknown name
// refuses the whole list.
bool parse_options(std::string_view s, Options* o, std::string* error) {
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\0')) ++i;
    if (i >= s.size()) break;
    // Everything up to the next = is taken as the name, so a stray word becomes part of it and is
    // refused as an unknown option.
    std::size_t eq = s.find('=', i);
    if (eq == std::string_view::npos) {
      *error = "expected name=value";
      return false;
    }
    std::string key = upper(rtrim(s.substr(i, eq - i)));
    i = eq + 1;
    while (i < s.size() && s[i] == ' ') ++i;
    std::string value;
    if (!option_value(s, &i, &value, error)) return false;
    if (key == "WHERE") {
      o->where = value;
    } else if (key == "TYPE") {
      if (!name_ok(value) || value.size() > 8) {
        *error = "type must follow the name rule";
        return false;
      }
      o->type = upper(value);
      o->has_type = true;
    } else if (key == "LABEL") {
      o->label = value.substr(0, 256);
      o->has_label = true;
    } else {
      *error = "the option " + key + " is not known";
      return false;
    }
  }
  return true;
}

long open_dataset(DataSet** out, std::string_view library_field, std::string_view member_field, int mode,
                  const Options& options, std::string_view label_field) {
  *out = nullptr;
  // The object stays in this unique_ptr until the last step, so each early return below destroys
  // it and its connection with it.
  auto ds = std::make_unique<DataSet>();
  ds->library = field_text(library_field);
  ds->member = field_text(member_field);
  ds->name = upper(ds->library.empty() ? "WORK" : ds->library) + "." + upper(ds->member);
  if (mode == kDataSetInput)
    ds->kind = DataSet::Kind::kInput;
  else if (mode == kDataSetOutput)
    ds->kind = DataSet::Kind::kOutput;
  else if (mode == kDataSetUpdate || mode == kDataSetKeyedUpdate || (mode & 0x4000) != 0)
    ds->kind = DataSet::Kind::kUpdate;
  else {
    ypmlog(voq::msg132::kDataSetModeUnknown, mode);
    return kHostDataSetBadMode;
  }
  // The names become part of a file path, so they are checked before one is built.
  if (!name_ok(ds->member) || ds->member.size() > 32 ||
      (!ds->library.empty() && (!name_ok(ds->library) || ds->library.size() > 8))) {
    ypmlog(voq::msg132::kNameRefused, ds->name);
    return kHostDataSetBadName;
  }
  auto path = host_member_path(ds->library, ds->member, "sqlite");
  if (!path) return kHostDataSetBadName;
  ds->final_path = *path;
  // Writers take the lock before they touch a file; readers take none. Output is put in place by a
  // rename, so a reader that already has the old file open goes on reading that one.
  if (ds->kind != DataSet::Kind::kInput && !ds->lock.take(ds->final_path)) {
    // EWOULDBLOCK means that somebody else holds the lock; other causes are reported as failures
    // to open.
    if (errno == EWOULDBLOCK) {
      ypmlog(voq::msg132::kDataSetInUse, ds->name);
      return kHostDataSetInUse;
    }
    ypmlog(voq::msg132::kDataSetUnopenable, ds->name,
           std::error_code(errno, std::generic_category()).message());
    return kHostDataSetIoError;
  }

  if (ds->kind == DataSet::Kind::kOutput) {
    // The new version is made in the directory of the final file, so that the rename in yoclose
    // stays within one file system.
    std::string templ =
        (ds->final_path.parent_path() / ("." + ds->final_path.filename().string() + ".XXXXXX")).string();
    int fd = mkostemp(templ.data(), O_CLOEXEC);
    if (fd < 0) {
      ypmlog(voq::msg132::kDataSetUnopenable, ds->name,
             std::error_code(errno, std::generic_category()).message());
      return kHostDataSetIoError;
    }
    // The umask can be read only by setting it, so it is set to 0 and put back at once. mkostemp
    // gives the file to its owner alone; with a mask of 022 it becomes 0644, like a file created
    // in the ordinary way.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    close(fd);
    ds->version_path = templ;
    // Without a journal SQLite cannot roll back, and with synchronous off it does not wait for the
    // disk. yoclose makes up for both: it deletes a failed version file, and syncs a good one
    // before the rename.
    if (sqlite3_open_v2(templ.c_str(), &ds->db, SQLITE_OPEN_READWRITE | kConnectionMode, nullptr) !=
            SQLITE_OK ||
        !exec(ds.get(), "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN")) {
      // sql_fail goes first, because it may look at the size of the version file to recognize a
      // full disk.
      long st = sql_fail(ds.get(), "open");
      unlink(templ.c_str());
      return st;
    }
    // An output data set is of type DATA unless the options say otherwise, and a label option goes
    // before the label field.
    ds->type = options.has_type ? options.type : "DATA";
    ds->label = options.has_label ? options.label : rtrim(label_field);
  } else {
    std::error_code ec;
    if (!fs::is_regular_file(ds->final_path, ec)) {
      ypmlog(voq::msg132::kDataSetMissing, ds->name);
      return kHostDataSetNotFound;
    }
    int flags =
        (ds->kind == DataSet::Kind::kInput ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | kConnectionMode;
    std::string why;
    // The steps form a chain: the first one that fails leaves its reason in why and skips the
    // rest. An empty why afterwards means that the data set is open.
    if (sqlite3_open_v2(ds->final_path.c_str(), &ds->db, flags, nullptr) != SQLITE_OK) {
      why = ds->db ? sqlite3_errmsg(ds->db) : "cannot open";
    } else if (ds->kind == DataSet::Kind::kUpdate && !exec(ds.get(), "BEGIN IMMEDIATE")) {
      why = sqlite3_errmsg(ds->db);
    } else if (!load_metadata(ds.get(), &why)) {
    } else if (!prepare_statements(ds.get())) {
      why = sqlite3_errmsg(ds->db);
    }
    if (!why.empty()) {
      ypmlog(voq::msg132::kDataSetUnopenable, ds->name, why);
      return kHostDataSetIoError;
    }
    reset_buffers(ds.get());
    if (ds->kind == DataSet::Kind::kUpdate) {
      // Kept in memory for now; yoclose writes them to the file.
      if (options.has_type) ds->type = options.type;
      if (options.has_label) ds->label = options.label;
    }
    // The clause is bound to the variables, so it has to wait until the metadata has been loaded.
    if (!apply_where(ds.get(), options.where)) return kHostDataSetBadOptions;
  }
  DataSet* raw = ds.get();
  // From here on the register owns the data set, and the caller holds a bare pointer that stays
  // valid until yoclose.
  open_sets()[raw] = std::move(ds);
  *out = raw;
  return 0;
}

// Gives an index from 0, or -1 if there is no such variable. Trailing blanks and case do not
// matter.
int variable_index(const DataSet* ds, std::string_view name) {
  std::string n = upper(rtrim(name));
  for (std::size_t i = 0; i < ds->variables.size(); ++i)
    if (ds->variables[i].name == n) return static_cast<int>(i);
  return -1;
}

// The variable numbers of the public calls count from 1, while variables is indexed from 0.
bool valid_number(const DataSet* ds, int number) {
  return number >= 1 && number <= static_cast<int>(ds->variables.size());
}

// Steps the read statement to the next row after the current position that passes the where clause.
long step_next(DataSet* ds) {
  // Rows that the where clause rejects are read and passed over here. They move position too, so a
  // later restart does not read them again.
  for (;;) {
    int rc = sqlite3_step(ds->read);
    if (rc == SQLITE_DONE) {
      ds->has_current = false;
      return kHostDataSetEnd;
    }
    if (rc != SQLITE_ROW) return sql_fail(ds, "read");
    ds->position = sqlite3_column_int64(ds->read, 0);
    for (std::size_t i = 0; i < ds->variables.size(); ++i)
      column_value(ds->read, static_cast<int>(i) + 1, &ds->current[i]);
    if (!ds->where || ds->where->matches(ds->current)) {
      ds->has_current = true;
      // The buffer starts out as the observation read. yyvput can then change a few variables, and
      // youpd writes the others back unchanged.
      if (ds->kind == DataSet::Kind::kUpdate) ds->buffer = ds->current;
      return 0;
    }
  }
}

// The format a numeric variable is shown with in a field of `width`: its own format, or BEST.
NumericFormat display_format(const Variable& v, int width) {
  // COMMA with width 10 and 2 decimals becomes "COMMA10.2". Without a format, or with one that
  // does not compile, BEST is used, its width kept within 1 to 32: a field of 40 gets BEST32.
  NumericFormat f;
  std::string fmt = v.format.empty() ? ""
                                     : v.format + (v.format_width ? std::to_string(v.format_width) : "") +
                                           "." + (v.format_decimals ? std::to_string(v.format_decimals) : "");
  if (fmt.empty() || !host_format_compile(fmt, &f))
    host_format_compile("BEST" + std::to_string(std::clamp(width, 1, 32)) + ".", &f);
  return f;
}

// A value as text, without leading blanks.
std::string formatted(const NumericFormat& format, const WhereValue& value) {
  if (value.is_text) return value.text;
  std::string s = host_format_apply(value.number, format);
  std::size_t first = s.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : s.substr(first);
}

// Fills the whole field without a closing zero byte: "ABC" in a width of 5 is followed by two
// blanks, and a longer text is cut.
void put_text(const std::string& s, char* target, int width) {
  std::size_t n = std::min(s.size(), static_cast<std::size_t>(width));
  std::memcpy(target, s.data(), n);
  std::memset(target + n, ' ', static_cast<std::size_t>(width) - n);
}

}  // namespace

double host_missing_value() {
  // With all exponent bits set and a fraction other than zero this is a NaN. It is built from its
  // bits because the pattern itself matters; a NaN does not equal itself, so test with
  // host_is_missing rather than ==.
  uint64_t bits = 0xFFFFD10000000000ULL;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

bool host_is_missing(double v) {
  // Any NaN counts as missing, not just the pattern of host_missing_value().
  return std::isnan(v);
}

// Parses the options and keeps them under a token in the descriptor until yoopen fetches them.
// Refused text leaves the descriptor as it was.
long yoopt(int /*mode*/, const char* options, DataSetDescriptor* descriptor) {
  if (options == nullptr || descriptor == nullptr) return kHostDataSetBadOptions;
  Options o;
  std::string error;
  if (!parse_options(options, &o, &error)) {
    ypmlog(voq::msg132::kDataSetOptionsRefused, error);
    return kHostDataSetBadOptions;
  }
  static uint32_t next_token = 0;
  // Options that an earlier call left for this descriptor are dropped, or they would stay in the
  // map unused.
  if (descriptor->options != 0) pending_options().erase(descriptor->options);
  // Token 0 means that a descriptor has no options, so it is skipped when the 32-bit counter
  // wraps: 4294967295 is followed by 1.
  descriptor->options = ++next_token == 0 ? ++next_token : next_token;
  pending_options()[descriptor->options] = std::move(o);
  return 0;
}

long yoopen(DataSet** handle, const DataSetDescriptor* descriptor) {
  if (handle == nullptr || descriptor == nullptr) return kHostDataSetBadHandle;
  Options o;
  if (descriptor->options != 0) {
    auto it = pending_options().find(descriptor->options);
    if (it != pending_options().end()) {
      o = std::move(it->second);
      // The options serve for one open and are gone afterwards, even if that open fails. Opening
      // again with the same descriptor takes the defaults unless yoopt is called first.
      pending_options().erase(it);
    }
  }
  return open_dataset(handle, {descriptor->library, 8}, {descriptor->member, 8}, descriptor->mode, o,
                      {descriptor->label, 40});
}

// Ends the work on a data set: output is committed and put in place, an update is committed, and
// with discard set either one is dropped. Whatever the status, a valid handle is gone afterwards,
// together with its read and put lists. A null handle is accepted.
long yoclose(DataSet* handle, int discard) {
  if (handle == nullptr) return 0;
  DataSet* ds = checked(handle);
  if (ds == nullptr) return kHostDataSetBadHandle;
  long status = 0;
  // A data set closed before any variable was defined is kept with no variables and no observations.
  bool create_failed = false;
  // This has to come before the statements are finalized below, because create_tables prepares new
  // ones.
  if (ds->kind == DataSet::Kind::kOutput && discard == 0 && !ds->failed && !ds->defined)
    create_failed = create_tables(ds) != 0;
  // Every statement goes before the database closes: an open one would keep it open.
  sqlite3_finalize(ds->read);
  sqlite3_finalize(ds->insert);
  sqlite3_finalize(ds->update);
  // Cleared so that the destructor does not finalize them a second time.
  ds->read = ds->insert = ds->update = nullptr;
  if (ds->kind == DataSet::Kind::kOutput) {
    bool commit = discard == 0 && !ds->failed && !create_failed;
    // The metadata belongs to the same transaction as the observations, so it is written before
    // COMMIT.
    if (commit) commit = write_metadata(ds) == 0 && exec(ds, "COMMIT");
    // The cause has to be asked for while the connection is open; the message is written further
    // down, after it has been closed.
    if (!commit && !ds->failed && disk_full(ds)) ds->disk_full = true;
    // The database is closed before the file is synced and renamed, and a close that fails counts
    // as a failed commit.
    if (commit && sqlite3_close(ds->db) != SQLITE_OK)
      commit = false;
    else if (!commit)
      sqlite3_close(ds->db);
    ds->db = nullptr;
    if (commit) {
      // The file is synced before it replaces the old one: final_path names either the former
      // version or the complete new one. A failure at any step leads to the unlink below.
      int fd = open(ds->version_path.c_str(), O_RDONLY | O_CLOEXEC);
      commit = fd >= 0 && fsync(fd) == 0;
      if (fd >= 0) close(fd);
      commit = commit && rename(ds->version_path.c_str(), ds->final_path.c_str()) == 0;
    }
    if (!commit) {
      unlink(ds->version_path.c_str());
      // A discard was asked for by the caller, so it is neither logged nor reported as a failure.
      if (discard == 0 && ds->disk_full) {
        ypmlog(voq::msg132::kDataSetDiskFull, ds->name);
        status = kHostDataSetDiskFull;
      } else if (discard == 0) {
        ypmlog(voq::msg132::kDataSetNotWritten, ds->name,
               ds->failed ? "an earlier write failed" : "the commit failed");
        status = kHostDataSetIoError;
      }
    }
  } else if (ds->kind == DataSet::Kind::kUpdate) {
    bool commit = discard == 0 && !ds->failed;
    if (commit) commit = write_metadata(ds) == 0 && exec(ds, "COMMIT");
    if (!commit) {
      // The update worked inside one transaction on the data set's own file, so this undoes every
      // change made since it was opened.
      exec(ds, "ROLLBACK");
      if (discard == 0) {
        ypmlog(voq::msg132::kDataSetNotWritten, ds->name,
               ds->failed ? "an earlier write failed" : "the commit failed");
        status = kHostDataSetIoError;
      }
    }
  }
  // Destroys the DataSet, and with it the lists, the connection of an input or update, and the
  // writer lock. Nothing may use ds after this.
  open_sets().erase(ds);
  return status;
}

long yoinfo(DataSet* handle, int item, char* buffer, int capacity) {
  DataSet* ds = checked(handle);
  if (ds == nullptr) return kHostDataSetBadHandle;
  if (buffer == nullptr || capacity <= 0) return kHostDataSetBadOptions;
  std::string v;
  switch (item) {
    case 11:
      v = upper(ds->library.empty() ? "WORK" : ds->library);
      break;
    case 12:
      v = upper(ds->member);
      break;
    case 13:
      v = ds->type;
      break;
    case 14:
      v = ds->label;
      break;
    // This item is accepted and answered with blanks, whereas an unknown one is an error.
    case 46:
      break;
    default:
      return kHostDataSetBadOptions;
  }
  // The answer fills the whole capacity with trailing blanks and has no closing zero byte.
  put_text(v, buffer, capacity);
  return 0;
}

// Both values are changed in memory and reach the file in yoclose. The type is checked first, so a
// refusal changes neither. An empty type is allowed.
long host_dataset_set_type(DataSet* handle, std::string_view type, std::string_view label) {
  DataSet* ds = checked(handle);
  if (ds == nullptr) return kHostDataSetBadHandle;
  std::string t = upper(rtrim(type));
  if (ds->kind == DataSet::Kind::kInput || (!t.empty() && (!name_ok(t) || t.size() > 8)))
    return kHostDataSetBadOptions;
  ds->type = t;
  ds->label = rtrim(label);
  return 0;
}

int host_dataset_variable_count(DataSet* handle) {
  DataSet* ds = checked(handle);
  return ds ? static_cast<int>(ds->variables.size()) : 0;
}

long yvallv(DataSet* handle, void*) {
  return checked(handle) ? 0 : kHostDataSetBadHandle;
}

// *number counts from 1 and becomes 0 when the name is not found. name8 may fill all 8 bytes
// without a closing zero, hence strnlen.
long yvfind(DataSet* handle, const char* name8, int16_t* number) {
  DataSet* ds = checked(handle);
  if (ds == nullptr) return kHostDataSetBadHandle;
  int i = name8 ? variable_index(ds, {name8, strnlen(name8, 8)}) : -1;
  if (number) *number = static_cast<int16_t>(i + 1);
  return i < 0 ? kHostDataSetBadVariable : 0;
}

// Sets the starting state callers build on: a number of length 8, with blank text fields rather
// than zero bytes.
void yvnamei(VariableAttributes* a) {
  if (a == nullptr) return;
  std::memset(a, 0, sizeof *a);
  std::memset(a->name, ' ', sizeof a->name);
  std::memset(a->label, ' ', sizeof a->label);
  std::memset(a->format, ' ', sizeof a->format);
  a->type = kVariableNumeric;
  a->length = 8;
}

long yvname(DataSet* handle, int number, VariableAttributes* a) {
  DataSet* ds = checked(handle);
  if (ds == nullptr) return kHostDataSetBadHandle;
  if (!valid_number(ds, number) || a == nullptr) return kHostDataSetBadVariable;
  const Variable& v = ds->variables[static_cast<std::size_t>(number - 1)];
  yvnamei(a);
  a->number = number;
  // Stored names may have up to 32 characters, while the attribute field holds 8; longer ones are
  // cut here.
  vzstmov(a->name, 8, v.name.data(), static_cast<int>(std::min<std::size_t>(v.name.size(), 8)));
  a->type = v.is_text ? kVariableCharacter : kVariableNumeric;
  vzstmov(a->label, 40, v.label.data(), static_cast<int>(std::min<std::size_t>(v.label.size(), 40)));
  a->length = static_cast<int16_t>(v.length);
  vzstmov(a->format, 8, v.format.data(), static_cast<int>(std::min<std::size_t>(v.format.size(), 8)));
  a->format_width = static_cast<int16_t>(v.format_width);
  a->format_decimals = static_cast<int16_t>(v.format_decimals);
  FormatInfo info{};
  int code = 0;
  // Without a known format the default width is 12 for a number and the length for a text. The
  // formatted width is the variable's own width if it has one; failing that, a text takes its
  // length and a number the default width.
  bool known = !v.format.empty() && yfname(v.format.c_str(), v.is_text ? 'C' : 'F', &info, &code) == 0;
  a->default_width = known ? info.default_width : static_cast<int16_t>(v.is_text ? v.length : 12);
  a->formatted_width = v.format_width ? a->format_width : (v.is_text ? a->length : a->default_width);
  return 0;
}

// Starts a put list; yvputd adds its fields and yvpute ends it. The data set owns the list, so the
// caller must not free it. count merely reserves room and is no limit.
long yvputi(DataSet* handle, int count, PutList** list) {
  DataSet* ds = checked(handle);
  if (ds == nullptr) return kHostDataSetBadHandle;
  if (list == nullptr || count < 0) return kHostDataSetBadVariable;
  auto l = std::make_unique<PutList>();
  l->dataset = ds;
  l->fields.reserve(static_cast<std::size_t>(count));
  *list = l.get();
  ds->put_lists.push_back(std::move(l));
  return 0;
}

// Adds one field of the caller's row. While an output data set has no tables yet, the call also
// defines the variable; otherwise the variable must exist and be of the same type.
long yvputd(PutList* list, const VariableAttributes* a, int offset, int /*flags*/, int length) {
  if (list == nullptr || a == nullptr || open_sets().count(list->dataset) == 0) return kHostDataSetBadHandle;
  DataSet* ds = list->dataset;
  std::string name = upper(field_text({a->name, 8}));
  bool is_text = a->type == kVariableCharacter;
  // A length of 0 or less means the length given in the attributes.
  int len = length > 0 ? length : a->length;
  auto refuse = [&](const char* why) {
    ypmlog(voq::msg132::kVariableRefused, name, ds->name, why);
    return kHostDataSetBadVariable;
  };
  if (!name_ok(name)) return refuse("the name does not follow the name rule");
  if (offset < 0 || len <= 0 || (!is_text && len != 8) || len > 32767)
    return refuse("the length or offset is not valid");
  if (list->ended) return refuse("the list is complete");
  if (ds->kind == DataSet::Kind::kOutput && !ds->defined) {
    for (const Variable& v : list->pending)
      if (v.name == name) return refuse("the name is defined twice");
    Variable v;
    v.name = name;
    v.is_text = is_text;
    v.length = len;
    v.label = rtrim({a->label, 40});
    std::string fmt = upper(field_text({a->format, 8}));
    if (!fmt.empty() && yfname(fmt.c_str(), is_text ? 'C' : 'F', nullptr, nullptr) != 0)
      return refuse("the format is not known");
    v.format = fmt;
    v.format_width = a->format_width;
    v.format_decimals = a->format_decimals;
    list->pending.push_back(std::move(v));
    // The index refers to pending, which yvpute copies to the data set's variables in the same
    // order, so it stays right afterwards.
    list->fields.push_back({static_cast<int>(list->pending.size()) - 1, offset, len});
    return 0;
  }
  int i = variable_index(ds, name);
  if (i < 0) return refuse("the data set has no such variable");
  if (ds->variables[static_cast<std::size_t>(i)].is_text != is_text) return refuse("the type differs");
  list->fields.push_back({i, offset, len});
  return 0;
}

// Ends the list, after which yvputd refuses to add to it. For an output data set without tables
// the gathered definitions become final here and the tables are created.
long yvpute(PutList* list) {
  if (list == nullptr || open_sets().count(list->dataset) == 0) return kHostDataSetBadHandle;
  DataSet* ds = list->dataset;
  list->ended = true;
  if (ds->kind == DataSet::Kind::kOutput && !ds->defined) {
    ds->variables = list->pending;
    return create_tables(ds);
  }
  return 0;
}

// Moves the row into the observation buffer and stores nothing: host_dataset_add or youpd does
// that. Variables that are not in the list keep the value they had in the buffer.
long yyvput(PutList* list, const void* row) {
  if (list == nullptr || row == nullptr || open_sets().count(list->dataset) == 0)
    return kHostDataSetBadHandle;
  DataSet* ds = list->dataset;
  // The buffer has no elements to index until the variables are defined.
  if (!ds->defined) return kHostDataSetBadVariable;
  const char* base = static_cast<const char*>(row);
  for (const PutList::Field& f : list->fields) {
    WhereValue& v = ds->buffer[static_cast<std::size_t>(f.variable)];
    if (v.is_text) {
      const char* p = base + f.offset;
      std::size_t n = static_cast<std::size_t>(f.length);
      while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0')) --n;
      v.text.assign(p, n);
    } else {
      // Copied byte by byte, since the offset need not be aligned for a double.
      std::memcpy(&v.number, base + f.offset, sizeof(double));
    }
  }
  return 0;
}

long host_dataset_add(DataSet* handle) {
  DataSet* ds = checked(handle);
  if (ds == nullptr) return kHostDataSetBadHandle;
  if (ds->kind == DataSet::Kind::kInput) return kHostDataSetIoError;
  // After a failure no further row is tried; the code still tells a full disk from other causes.
  if (ds->failed) return ds->disk_full ? kHostDataSetDiskFull : kHostDataSetIoError;
  // Adding to an output data set before yvpute fixes it with no variables.
  if (long st = ds->defined ? 0 : create_tables(ds); st != 0) return st;
  for (std::size_t i = 0; i < ds->buffer.size(); ++i)
    bind_value(ds->insert, static_cast<int>(i) + 1, ds->buffer[i]);
  int rc = sqlite3_step(ds->insert);
  // Reset straight after the step, so that the statement is ready for the next row; rc keeps the
  // result.
  sqlite3_reset(ds->insert);
  if (rc != SQLITE_DONE) return sql_fail(ds, "append");
  return 0;
}

// Writes the buffer over the current observation. One must have been found by host_dataset_next or
// yikpnt first; yyvput then changes the buffer.
long youpd(DataSet* handle) {
  DataSet* ds = checked(handle);
  if (ds == nullptr) return kHostDataSetBadHandle;
  if (ds->kind != DataSet::Kind::kUpdate) return kHostDataSetBadMode;
  if (!ds->has_current || ds->update == nullptr) {
    ypmlog(voq::msg132::kDataSetNoObservation, ds->name);
    return kHostDataSetNoObservation;
  }
  int n = static_cast<int>(ds->buffer.size());
  for (int i = 0; i < n; ++i) bind_value(ds->update, i + 1, ds->buffer[static_cast<std::size_t>(i)]);
  // The observation number comes after the n values, as the last parameter of the UPDATE.
  sqlite3_bind_int64(ds->update, n + 1, ds->position);
  int rc = sqlite3_step(ds->update);
  sqlite3_reset(ds->update);
  if (rc != SQLITE_DONE) return sql_fail(ds, "rewrite");
  // A later yyvget reads from current, so it must show the rewritten values.
  ds->current = ds->buffer;
  return 0;
}

long yvgeti(DataSet* handle, int count, ReadList** list) {
  DataSet* ds = checked(handle);
  if (ds == nullptr) return kHostDataSetBadHandle;
  if (list == nullptr || count < 0) return kHostDataSetBadVariable;
  auto l = std::make_unique<ReadList>();
  l->dataset = ds;
  l->targets.reserve(static_cast<std::size_t>(count));
  *list = l.get();
  ds->read_lists.push_back(std::move(l));
  return 0;
}

// Adds a target that each yyvget fills, so the memory at target has to stay valid. A raw number
// takes 8 bytes, and a narrower target is refused.
long yvgetd(ReadList* list, int number, void* target, int width, int code) {
  if (list == nullptr || open_sets().count(list->dataset) == 0) return kHostDataSetBadHandle;
  DataSet* ds = list->dataset;
  if (!valid_number(ds, number) || target == nullptr || width <= 0 ||
      (code != kGetRaw && code != kGetFormatted))
    return kHostDataSetBadVariable;
  const Variable& v = ds->variables[static_cast<std::size_t>(number - 1)];
  if (code == kGetRaw && !v.is_text && width < 8) return kHostDataSetBadVariable;
  // The format is worked out here, once for the target, rather than for every observation read.
  list->targets.push_back({number - 1, target, width, code, display_format(v, width)});
  return 0;
}

long yvgett(ReadList* list, int number, void* target, int width) {
  return yvgetd(list, number, target, width, kGetRaw);
}

// Targets take effect as soon as yvgetd has added them, so there is nothing to complete here.
long yvgete(ReadList* list) {
  return list ? 0 : kHostDataSetBadHandle;
}
long yvsele(ReadList* list) {
  return list ? 0 : kHostDataSetBadHandle;
}
long yvnamfr(ReadList* list) {
  return list ? 0 : kHostDataSetBadHandle;
}
long yffile(DataSet* handle, int, const int16_t*, int) {
  return checked(handle) ? 0 : kHostDataSetBadHandle;
}

// Copies the current observation to the targets without moving on; host_dataset_next or yikpnt has
// to find one first.
long yyvget(ReadList* list, int) {
  if (list == nullptr || open_sets().count(list->dataset) == 0) return kHostDataSetBadHandle;
  DataSet* ds = list->dataset;
  if (!ds->has_current) return kHostDataSetNoObservation;
  for (const ReadList::Target& t : list->targets) {
    const WhereValue& v = ds->current[static_cast<std::size_t>(t.variable)];
    char* out = static_cast<char*>(t.target);
    // A raw number is copied as its 8 bytes, whatever the target's width. The rest is written as
    // text, cut or filled with blanks to the width.
    if (t.code == kGetRaw && !v.is_text) {
      std::memcpy(out, &v.number, sizeof(double));
    } else {
      put_text(t.code == kGetRaw ? v.text : formatted(t.format, v), out, t.width);
    }
  }
  return 0;
}

// Puts the position before the first observation; the where clause stays in force.
long host_dataset_rewind(DataSet* handle) {
  DataSet* ds = checked(handle);
  if (ds == nullptr) return kHostDataSetBadHandle;
  ds->position = 0;
  ds->has_current = false;
  if (ds->read) {
    // SQLite refuses to bind parameters of a statement that is still running, so the reset comes
    // first.
    sqlite3_reset(ds->read);
    sqlite3_bind_int64(ds->read, 1, 0);
  }
  return 0;
}

long host_dataset_next(DataSet* handle) {
  DataSet* ds = checked(handle);
  if (ds == nullptr) return kHostDataSetBadHandle;
  if (!ds->defined || ds->read == nullptr) return kHostDataSetEnd;
  // The statement is idle on the first call, after the end, and after a rewind or keyed read. It
  // then starts again behind position: when yikpnt has found observation 40, reading goes on with
  // the next one. A running statement just steps on.
  if (sqlite3_stmt_busy(ds->read) == 0) {
    sqlite3_reset(ds->read);
    sqlite3_bind_int64(ds->read, 1, ds->position);
  }
  return step_next(ds);
}

long yofprc(DataSet* handle, long status, int mode, int) {
  if (status == 0 || status == kHostDataSetEnd) return status;
  // The handle is looked up before it is dereferenced, so a closed one is reported as "?".
  std::string name = open_sets().count(handle) ? handle->name : std::string("?");
  if (mode == 1)
    ypmlog(voq::msg132::kDataSetReadFailed, name,
           ypsstr("host code 0x%lx", static_cast<unsigned long>(status)));
  else
    ypmlog(voq::msg132::kDataSetFailed, name, ypsstr("host code 0x%lx", static_cast<unsigned long>(status)));
  return status;
}

// Gives one value of the current observation as text, a number in its display format for a width
// of 12.
long yvget1c(DataSet* handle, int number, int capacity, char* buffer) {
  DataSet* ds = checked(handle);
  if (ds == nullptr) return kHostDataSetBadHandle;
  if (!valid_number(ds, number) || buffer == nullptr || capacity < 0) return kHostDataSetBadVariable;
  if (!ds->has_current) return kHostDataSetNoObservation;
  const Variable& var = ds->variables[static_cast<std::size_t>(number - 1)];
  std::string s = formatted(display_format(var, 12), ds->current[static_cast<std::size_t>(number - 1)]);
  std::size_t n = std::min(s.size(), static_cast<std::size_t>(capacity));
  std::memcpy(buffer, s.data(), n);
  // The zero byte comes on top of capacity, so the buffer must have room for capacity + 1 bytes.
  buffer[n] = '\0';
  return 0;
}

long yvget1f(DataSet* handle, int number, double* value) {
  DataSet* ds = checked(handle);
  if (ds == nullptr) return kHostDataSetBadHandle;
  if (!valid_number(ds, number) || value == nullptr ||
      ds->variables[static_cast<std::size_t>(number - 1)].is_text)
    return kHostDataSetBadVariable;
  if (!ds->has_current) return kHostDataSetNoObservation;
  *value = ds->current[static_cast<std::size_t>(number - 1)].number;
  return 0;
}

long yowprsi() {
  pending_where().clear();
  return 0;
}

// Appends a piece as it is, without a blank between pieces; the caller has to supply any that are
// needed.
long yowprs(const char* text, int length) {
  if (text == nullptr || length < 0) return kHostDataSetBadOptions;
  pending_where().append(text, static_cast<std::size_t>(length));
  return 0;
}

long yowprst(DataSet* handle, int, int) {
  DataSet* ds = checked(handle);
  if (ds == nullptr) return kHostDataSetBadHandle;
  std::string text = std::move(pending_where());
  // The gathered text is used up even if the clause is then refused, so the next clause starts
  // empty.
  pending_where().clear();
  if (!apply_where(ds, text)) return kHostDataSetBadOptions;
  // Reading starts over, so that the new clause applies from the first observation.
  return host_dataset_rewind(ds);
}

long yikobtn(DataSet* handle, const IndexKey** key) {
  DataSet* ds = checked(handle);
  if (ds == nullptr) return kHostDataSetBadHandle;
  if (ds->indexes.empty() || key == nullptr) {
    ypmlog(voq::msg132::kDataSetNoIndex, ds->name);
    return kHostDataSetNoIndex;
  }
  *key = ds->indexes.front().get();
  return 0;
}

// Accepts only a key owned by this data set, compared by address. The pointer stays valid when
// more indexes are defined, as each key is allocated by itself.
long yikset(DataSet* handle, const IndexKey* key) {
  DataSet* ds = checked(handle);
  if (ds == nullptr) return kHostDataSetBadHandle;
  for (const auto& k : ds->indexes) {
    if (k.get() == key) {
      ds->key = key;
      return 0;
    }
  }
  ypmlog(voq::msg132::kDataSetNoIndex, ds->name);
  return kHostDataSetNoIndex;
}

namespace {
// Countdown to a keyed read that is made to fail; 0 means none.
long failing_keyed_read = 0;  // host_dataset_fail_keyed_read_after
}  // namespace

void host_dataset_fail_keyed_read_after(long nth) {
  failing_keyed_read = nth > 0 ? nth : 0;
}

// Finds the first observation whose index variables equal the key and makes it the current one.
// The where clause is not applied.
long yikpnt(DataSet* handle, const char* key, int length) {
  DataSet* ds = checked(handle);
  if (ds == nullptr) return kHostDataSetBadHandle;
  // With nth = 3 two keyed reads run as usual and the third returns the error. The counter is then
  // 0, so later ones run again. It counts the calls of all data sets together.
  if (failing_keyed_read > 0 && --failing_keyed_read == 0) return kHostDataSetIoError;
  if (ds->key == nullptr || key == nullptr || ds->key->variables.empty()) {
    ypmlog(voq::msg132::kDataSetNoIndex, ds->name);
    return kHostDataSetNoIndex;
  }
  std::size_t n = ds->key->variables.size();
  // The key holds one text field per variable, all equally wide: 24 bytes for 3 variables make 8
  // each. A length that does not divide evenly is refused.
  if (length <= 0 || length % static_cast<int>(n) != 0) return kHostDataSetBadVariable;
  std::size_t field = static_cast<std::size_t>(length) / n;
  std::string sql = "SELECT obs" + column_list(ds) + " FROM observations WHERE ";
  // IS rather than = because missing values are stored as NULL: NULL = NULL is not true in SQL,
  // whereas IS lets a blank numeric key find a missing value.
  for (std::size_t i = 0; i < n; ++i)
    sql += (i ? " AND " : "") +
           sql_name(ds->variables[static_cast<std::size_t>(ds->key->variables[i] - 1)].name) + " IS ?";
  // Among several observations with the same key, the one with the lowest number is found.
  sql += " ORDER BY obs LIMIT 1";
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(ds->db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return sql_fail(ds, "index");
  for (std::size_t i = 0; i < n; ++i) {
    const Variable& v = ds->variables[static_cast<std::size_t>(ds->key->variables[i] - 1)];
    std::string text = rtrim({key + i * field, field});
    WhereValue w;
    w.is_text = v.is_text;
    if (v.is_text) {
      w.text = text;
    } else {
      char* end = nullptr;
      // A number is given in the key as text; a blank field stands for the missing value.
      w.number = text.empty() ? host_missing_value() : std::strtod(text.c_str(), &end);
    }
    bind_value(st, static_cast<int>(i) + 1, w);
  }
  int rc = sqlite3_step(st);
  long status = 0;
  if (rc == SQLITE_ROW) {
    ds->position = sqlite3_column_int64(st, 0);
    for (std::size_t i = 0; i < ds->variables.size(); ++i)
      column_value(st, static_cast<int>(i) + 1, &ds->current[i]);
    ds->has_current = true;
    // As in step_next, the buffer starts out as the observation found, so that youpd keeps the
    // variables yyvput does not set.
    ds->buffer = ds->current;
    sqlite3_reset(ds->read);  // sequential reading goes on after the found observation
  } else if (rc == SQLITE_DONE) {
    status = kHostDataSetKeyNotFound;
    ds->has_current = false;
    // Both buffers are blanked, so an observation built after a failed search carries nothing over
    // from the one before. position stays where it was.
    reset_buffers(ds);
  } else {
    status = sql_fail(ds, "index");
  }
  sqlite3_finalize(st);
  return status;
}

// Records an index in the indexes table; the SQL index itself is created by write_metadata at the
// close. The variables have to be defined already.
long host_dataset_define_index(DataSet* handle, std::string_view name,
                               const std::vector<std::string>& variables) {
  DataSet* ds = checked(handle);
  if (ds == nullptr) return kHostDataSetBadHandle;
  std::string n = upper(name);
  if (ds->kind == DataSet::Kind::kInput || !ds->defined || !name_ok(n) || variables.empty())
    return kHostDataSetBadOptions;
  auto key = std::make_unique<IndexKey>();
  key->name = n;
  // Every name is resolved before the first row is inserted, so an unknown variable leaves nothing
  // behind.
  for (const std::string& v : variables) {
    int i = variable_index(ds, v);
    if (i < 0) {
      ypmlog(voq::msg132::kVariableMissing, v, ds->name);
      return kHostDataSetBadVariable;
    }
    key->variables.push_back(i + 1);
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(ds->db, "INSERT INTO indexes VALUES (?, ?, ?)", -1, &st, nullptr) != SQLITE_OK)
    return sql_fail(ds, "index");
  for (std::size_t i = 0; i < key->variables.size(); ++i) {
    sqlite3_bind_text(st, 1, n.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 2, static_cast<int64_t>(i));
    sqlite3_bind_text(st, 3, ds->variables[static_cast<std::size_t>(key->variables[i] - 1)].name.c_str(), -1,
                      SQLITE_TRANSIENT);
    if (sqlite3_step(st) != SQLITE_DONE) {
      sqlite3_finalize(st);
      return sql_fail(ds, "index");
    }
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  ds->indexes.push_back(std::move(key));
  return 0;
}

// Opens a data set from text such as WORK.A(where=(x=1)). On failure the result is null and the
// reason is in *status, which may be left out.
DataSet* host_dataset_open(std::string_view name, int mode, long* status) {
  long dummy = 0;
  long& st = status ? *status : dummy;
  std::string_view base = name;
  std::string options;
  if (std::size_t paren = name.find('('); paren != std::string_view::npos) {
    base = name.substr(0, paren);
    std::string_view rest = name.substr(paren + 1);
    // The options run from the first ( to the last ), so they may hold parentheses themselves: the
    // example gives where=(x=1). Only blanks may follow.
    std::size_t close = rest.rfind(')');
    if (close == std::string_view::npos || rtrim(rest.substr(close + 1)) != "") {
      ypmlog(voq::msg132::kDataSetOptionsRefused, "the options are not closed by )");
      st = kHostDataSetBadOptions;
      return nullptr;
    }
    options = std::string(rest.substr(0, close));
  }
  std::string b = rtrim(base);
  std::size_t first = b.find_first_not_of(' ');
  b = first == std::string::npos ? "" : b.substr(first);
  std::string library, member = b;
  // Without a dot the library stays empty, which open_dataset names WORK.
  if (std::size_t dot = b.find('.'); dot != std::string::npos) {
    library = b.substr(0, dot);
    member = b.substr(dot + 1);
  }
  Options o;
  std::string error;
  if (!parse_options(options, &o, &error)) {
    ypmlog(voq::msg132::kDataSetOptionsRefused, error);
    st = kHostDataSetBadOptions;
    return nullptr;
  }
  DataSet* ds = nullptr;
  st = open_dataset(&ds, library, member, mode, o, {});
  return ds;
}

// Counts the stored observations, whatever the where clause, including ones added through this
// handle and not yet committed. A handle that is not open, a data set without tables and a failed
// query give 0.
int64_t host_dataset_observation_count(DataSet* handle) {
  DataSet* ds = checked(handle);
  if (ds == nullptr || !ds->defined) return 0;
  sqlite3_stmt* st = nullptr;
  int64_t n = 0;
  if (sqlite3_prepare_v2(ds->db, "SELECT count(*) FROM observations", -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW)
    n = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  return n;
}
