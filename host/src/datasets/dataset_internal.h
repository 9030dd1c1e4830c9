// The records behind a data set handle and the helpers its files share. Not installed.
//
// A data set is one SQLite file: table `variables` (one row per variable, by position), `dataset`
// (type and label), `indexes` (the variables of each index key) and `observations` (one row per
// observation, its rowid `obs` the observation number). Invariants:
//   1. A handle is valid while it is a key of open_sets(); every entry point checks it (checked) first.
//   2. `defined` is true once `variables` is final: read from the file (input, update) or created from
//      the put list at yvpute or at the first write (output). The statements and the buffers
//      `current` and `buffer` (one value per variable) exist only after that.
//   3. An output data set is written to a version file beside the member and renamed over it at a
//      clean yoclose; an update data set is one transaction committed at yoclose. Input and update
//      hold no version file. Output and update hold the member's writer lock until yoclose.
//   4. `failed` is set by the first failed SQLite step (sql_fail, which logs it); such a data set is
//      never committed.
//   5. An output data set's added observations wait in `pending` until a batch of them is full, then
//      go in by one statement of `batch_rows` rows (insert_added); every read of its rows, and the
//      commit, inserts those waiting first. The rows and their numbers are those of one insert each.
//   6. While `direct` is set (from create_tables, once SQLite committed the schema, to the first
//      insert_added) an output's rows go into its file as finished pages (direct_pages.h) and SQLite
//      holds no transaction; insert_added finishes the pages and begins SQLite's transaction again,
//      so that everything that would touch the file through SQLite calls it first. Rows added after
//      that go in through SQLite.
#pragma once

#include <sqlite3.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "direct_pages.h"
#include "entry_files.h"
#include "voqhost/dataset.h"
#include "voqhost/formats.h"
#include "voqhost/where.h"

namespace voq::host::datasets {

// Finalizes a statement when the scope ends, also when an exception leaves it: a statement left open
// keeps its connection from closing.
struct StatementGuard {
  sqlite3_stmt*& st;
  ~StatementGuard() {
    sqlite3_finalize(st);
    st = nullptr;
  }
};

struct Variable {
  std::string name;  // upper case
  bool is_text = false;
  int length = 8;
  std::string label;
  std::string format;
  int format_width = 0;
  int format_decimals = 0;
};

// The data set options given by name: WHERE=, TYPE=, LABEL=.
struct Options {
  std::string where;
  std::string type;
  std::string label;
  bool has_type = false, has_label = false;
};

}  // namespace voq::host::datasets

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

struct PutList {
  struct Field {
    int variable;  // 0-based
    int offset;
    int length;
  };
  DataSet* dataset = nullptr;
  std::vector<Field> fields;
  std::vector<voq::host::datasets::Variable> pending;  // definitions of an output data set not yet created
  bool ended = false;
};

struct DataSet {
  enum class Kind { kInput, kOutput, kUpdate };
  Kind kind = Kind::kInput;
  std::string name;  // LIBRARY.MEMBER
  std::string library, member;
  std::filesystem::path final_path, version_path;
  sqlite3* db = nullptr;
  std::vector<voq::host::datasets::Variable> variables;
  bool defined = false;
  std::string type, label;
  voq::host::storage::WriterLock lock;  // output and update: held until yoclose
  std::unique_ptr<WhereClause> where;
  sqlite3_stmt* read = nullptr;
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* update = nullptr;
  sqlite3_stmt* insert_batch = nullptr;  // prepared when the first batch is full
  int batch_rows = 1;                    // observations per batch; 1: each inserted when added
  int pending_rows = 0;                  // observations waiting in `pending`
  std::vector<WhereValue> pending;       // batch_rows rows of one value per variable
  std::unique_ptr<voq::host::datasets::DirectPages> direct;  // invariant 6
  std::vector<voq::host::datasets::StoredValue> stored_row;  // a row for `direct`, one per variable
  // The rowid of the observation read last; none (before the first) while `positioned` is false. A
  // file may number its rows with any int64 (0 and negative ones among them).
  int64_t position = 0;
  bool positioned = false;
  bool has_current = false;
  // The current row's values are still only in the read statement's columns: `current` is loaded
  // from them when first needed (load_current), and read lists copy straight from the columns.
  bool current_in_read = false;
  std::vector<WhereValue> current;
  std::vector<WhereValue> buffer;  // the observation buffer written by yyvput
  std::vector<std::unique_ptr<IndexKey>> indexes;
  const IndexKey* key = nullptr;
  std::vector<std::unique_ptr<ReadList>> read_lists;
  std::vector<std::unique_ptr<PutList>> put_lists;
  bool failed = false;
  bool disk_full = false;           // the failure was a full disk (or the file size limit)
  bool disk_full_said = false;      // "The disk is full" was logged for it (it is said once)
  bool interrupted = false;         // the failure was an interrupt (logged once by the host)
  bool directory_in_place = false;  // a directory has the member's name: nothing can be committed
  uint64_t opened = 0;              // its number among the opens (host_open_mark)
  // Input: the file the connection opened (device, inode), so that a second connection can tell
  // it opened the same one; 0 when a replacement of the member raced the open.
  uint64_t file_device = 0, file_inode = 0;

  ~DataSet() {
    sqlite3_finalize(read);
    sqlite3_finalize(insert);
    sqlite3_finalize(update);
    sqlite3_finalize(insert_batch);
    if (db) sqlite3_close(db);
    // A version never committed goes with its handle (an open that failed part-way); a committed one
    // was renamed away. The writer lock, a later member, is still held here.
    if (!version_path.empty()) ::unlink(version_path.c_str());
  }
};

namespace voq::host::datasets {

// The open handles (dataset_common.cpp).
std::unordered_map<DataSet*, std::unique_ptr<DataSet>>& open_sets();
// h if it is an open handle; otherwise logs that it is not and returns nullptr.
DataSet* checked(DataSet* h);

// True when the last SQLite failure of ds was a full disk (or the file size limit).
bool disk_full(DataSet* ds);
// Marks ds's failure a full disk and logs it, once for the data set whichever call meets it first.
void say_disk_full(DataSet* ds);
// Marks ds failed, logs the failure of `what` and returns the host code for it.
long sql_fail(DataSet* ds, const char* what);

// SQL text reaches SQLite in two ways only. Fixed text, a literal of this code, runs through exec (it
// may hold several statements). Text built at run time puts every name in it through sql_name and
// binds every value; it is prepared by prepare_one or run by run_one, which refuse any text past its
// one statement. No text read from a file is ever run.
bool exec_fixed(DataSet* ds, const char* sql);
template <std::size_t N>
bool exec(DataSet* ds, const char (&sql)[N]) {
  return exec_fixed(ds, sql);
}
bool prepare_one(sqlite3* db, const std::string& sql, sqlite3_stmt** st);
bool run_one(DataSet* ds, const std::string& sql);
// The one routine that puts a name into SQL text: in double quotes, a quote inside it doubled.
std::string sql_name(std::string_view name);
// Opens a connection to a data set's file (sqlite3_open_v2's code; *db to close in any case) and
// sets what SQL on it may do: no triggers or views of the file's schema, no other file attached.
// `vfs`: the file system layer to open it through (null: the default).
int open_connection(const std::filesystem::path& path, int flags, sqlite3** db, const char* vfs = nullptr);
// The observations table's root page as the connection's schema gives it; 0 when there is none
// or the page number is out of range (a page number is at most 2^32 - 1; page 1 holds the schema).
uint32_t observations_root(sqlite3* db);
// A text read from a file, quoted for a message: control characters as \xNN, cut after 48 characters.
std::string shown_entry(std::string_view text);
std::string rtrim(std::string_view s);
// The length of a stored text without its trailing blanks and NULs (the text rtrim keeps). Inline:
// the batch binder calls it for every text of every row.
inline std::size_t trimmed_length(const char* p, std::size_t n) {
  while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0')) --n;
  return n;
}
WhereValue blank_value(const Variable& v);
void bind_value(sqlite3_stmt* st, int col, const WhereValue& v);
// As bind_value, without a copy of a text: v must stay as it is until the statement has stepped.
void bind_value_in_place(sqlite3_stmt* st, int col, const WhereValue& v);
// A number as a value is bound: missing (or infinite) as NULL. Inline, as trimmed_length.
inline void bind_number(sqlite3_stmt* st, int col, double v) {
  if (std::isnan(v) || std::isinf(v))
    sqlite3_bind_null(st, col);
  else
    sqlite3_bind_double(st, col, v);
}
void column_value(sqlite3_stmt* st, int col, WhereValue* v);
// The first observation number the next sequential read takes (the one after `position`); false when
// no number can follow it.
bool next_number(const DataSet* ds, int64_t* first);
// Loads `current` from the read statement when the row is still only there.
void load_current(DataSet* ds);
// Fills one target of a read list from column col of a statement's row, as yyvget fills it from
// `current`: text as read, a number raw or formatted, NULL as blank or missing.
void column_into_target(sqlite3_stmt* st, int col, const Variable& var, const ReadList::Target& t);
// Fills the target of a numeric variable with a number (missing for NULL), raw or formatted.
void number_into_target(double v, const ReadList::Target& t);
// ", "NAME1", "NAME2" ...: the variables as the columns of a SELECT after obs.
std::string column_list(const DataSet* ds);
// The 0-based index of the variable called name (blank-padded, any case), or -1.
int variable_index(const DataSet* ds, std::string_view name);
// Whether number is a 1-based variable number of ds.
bool valid_number(const DataSet* ds, int number);

// Opening (dataset_open.cpp).
// Prepares the read statement, and the insert and update statements unless ds is input.
bool prepare_statements(DataSet* ds);
// Prepares the insert statement of a full batch of observations (output only).
bool prepare_batch_insert(DataSet* ds);
// Sets `current` and `buffer` to one blank value per variable.
void reset_buffers(DataSet* ds);
long open_dataset(DataSet** out, std::string_view library_field, std::string_view member_field, int mode,
                  const Options& options, std::string_view label_field);

// Options and where clauses (dataset_options.cpp).
bool parse_options(std::string_view s, Options* o, std::string* error);
// Parses text as ds's where clause and binds it to its variables; blank text removes the clause.
bool apply_where(DataSet* ds, const std::string& text);

// Writing (dataset_write.cpp): creates the tables of an output data set from its variable definitions.
long create_tables(DataSet* ds);
// Inserts the observations waiting in `pending`, or finishes the pages written directly and hands the
// file back to SQLite: 0, or the host code of the failure (logged).
long insert_added(DataSet* ds);
// Adds `count` rows laid out as the put list `list` of ds says, `row_length` bytes apart, as yyvput
// and host_dataset_add of each would: the values of whole batches are bound straight from the rows
// into the batch statement, which the rows need outlive only until this returns; rows that do not
// fill a batch are copied to wait for the next ones. 0, or the host code of the failure.
long add_laid_out_rows(DataSet* ds, PutList* list, const char* rows, std::size_t count,
                       std::size_t row_length);

// The file writes of an output (file_writes.cpp): the name of the file system layer whose main
// database writes go to the file on a thread of their own (null when it could not be registered).
const char* threaded_writes_vfs();
// Waits until every write of ds's file is in it: false when one failed (ds->disk_full set when
// for a full disk or the file size limit).
bool writes_finished(DataSet* ds);

}  // namespace voq::host::datasets
