// Opening a data set: its mode, its file, its variables and statements.
//
// open_dataset takes the member's writer lock for output and update, then
//   output: creates an empty version file beside the member and opens it in one transaction; the
//           tables wait for the variable definitions (dataset_write.cpp);
//   update: copies the member into a version file beside it and opens that, as input does the member:
//           the member itself is replaced only when the version is committed (dataset_write.cpp), so
//           that an update that fails, even part-way through its commit, leaves it as it was;
//   input:  opens the member itself, loads its variables, type, label and index keys, and prepares
//           the statements.
// Any failure on the way logs its message and leaves no handle; the lock and the connection go with
// the unfinished record. A handle is registered in open_sets() only when it is complete.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "dataset_internal.h"
#include "storage_internal.h"
#include "voqhost/catalog.h"
#include "voqhost/interrupt.h"
#include "voqhost/messages.h"
#include "voqhost/strings.h"

namespace fs = std::filesystem;
using namespace voq::host::storage;

namespace voq::host::datasets {

namespace {

// A data set's connection is used by one thread at a time (its handle's), so SQLite's own
// per-connection mutex would only cost a lock and an unlock on every step and column read.
constexpr int kConnectionMode = SQLITE_OPEN_NOMUTEX;

// A column's text as stored, every byte of it (NULL as empty).
std::string column_text(sqlite3_stmt* st, int c) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
  return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(st, c))) : std::string();
}

// A format's name as a variable stores it: a name, $ before it for a text format, 8 characters at most.
bool format_name_ok(std::string_view f) {
  if (f.empty()) return true;
  const std::string_view name = f.front() == '$' ? f.substr(1) : f;
  return f.size() <= 8 && name_ok(name);
}

// Whether the last statement on the connection was refused for a lock: another program is writing
// the file (with a rollback journal no reader starts while a writer commits).
bool refused_for_lock(sqlite3* db) {
  const int code = sqlite3_errcode(db) & 0xff;
  return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

// Why the last statement on the connection failed.
std::string read_cause(sqlite3* db) {
  return refused_for_lock(db) ? std::string("another program is writing it (") + sqlite3_errmsg(db) + ")"
                              : std::string(sqlite3_errmsg(db));
}

// Loads the variables, type, label and index keys. Every name read is checked as a name before it is
// used: a file whose entry is no name is refused, naming the entry.
bool load_metadata(DataSet* ds, std::string* why) {
  sqlite3_stmt* st = nullptr;
  StatementGuard guard{st};
  if (sqlite3_prepare_v2(
          ds->db,
          "SELECT name, type, length, label, format, format_width, format_decimals FROM variables "
          "ORDER BY position",
          -1, &st, nullptr) != SQLITE_OK) {
    *why = refused_for_lock(ds->db) ? read_cause(ds->db) : "not a data set";
    return false;
  }
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    Variable v;
    const std::string stored = column_text(st, 0);
    v.name = upper(stored);
    v.is_text = column_text(st, 1) == "char";
    v.length = sqlite3_column_int(st, 2);
    v.label = column_text(st, 3);
    v.format = column_text(st, 4);
    v.format_width = sqlite3_column_int(st, 5);
    v.format_decimals = sqlite3_column_int(st, 6);
    const std::string number = std::to_string(ds->variables.size() + 1);
    if (!name_ok(v.name)) {
      *why = "the name of variable " + number + ", " + shown_entry(stored) + ", is not a name";
    } else if (v.length <= 0) {
      *why = "the length of variable " + v.name + " is not valid";
    } else if (v.name == "OBS") {
      *why = "variable " + number + " is named OBS, the name of the observation number";
    } else if (variable_index(ds, v.name) >= 0) {
      *why = "the variable name " + v.name + " is given twice";
    } else if (!format_name_ok(v.format)) {
      *why = "the format of variable " + v.name + ", " + shown_entry(v.format) + ", is not a format name";
    }
    if (!why->empty()) break;
    ds->variables.push_back(std::move(v));
  }
  sqlite3_finalize(st);
  st = nullptr;
  if (!why->empty()) return false;
  if (rc != SQLITE_DONE) {
    *why = std::string("its variables cannot be read: ") + read_cause(ds->db);
    return false;
  }
  // A file without the tables of its type, label or index keys has none; one that cannot be read now
  // (another program writing it) is not opened without them.
  if (sqlite3_prepare_v2(ds->db, "SELECT key, value FROM dataset", -1, &st, nullptr) == SQLITE_OK) {
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      const std::string k = column_text(st, 0);
      if (k == "type") ds->type = column_text(st, 1);
      if (k == "label") ds->label = column_text(st, 1);
    }
    sqlite3_finalize(st);
    st = nullptr;
    if (rc != SQLITE_DONE) {
      *why = std::string("its type and label cannot be read: ") + read_cause(ds->db);
      return false;
    }
  } else if (refused_for_lock(ds->db)) {
    *why = read_cause(ds->db);
    return false;
  }
  if (!ds->type.empty() && (!name_ok(ds->type) || ds->type.size() > 8)) {
    *why = "its type, " + shown_entry(ds->type) + ", is not a name";
    return false;
  }
  if (sqlite3_prepare_v2(ds->db, "SELECT name, variable FROM indexes ORDER BY name, position", -1, &st,
                         nullptr) == SQLITE_OK) {
    while (why->empty() && (rc = sqlite3_step(st)) == SQLITE_ROW) {
      const std::string stored = column_text(st, 0);
      const std::string n = upper(stored);
      const std::string var = column_text(st, 1);
      const int i = variable_index(ds, var);
      if (!name_ok(n)) {
        *why = "the index key " + shown_entry(stored) + " is not a name";
      } else if (i < 0) {
        *why = "the index key " + n + " names " + shown_entry(var) + ", which is no variable of it";
      } else {
        if (ds->indexes.empty() || ds->indexes.back()->name != n) {
          ds->indexes.push_back(std::make_unique<IndexKey>());
          ds->indexes.back()->name = n;
        }
        ds->indexes.back()->variables.push_back(i + 1);
      }
    }
    sqlite3_finalize(st);
    st = nullptr;
    if (why->empty() && rc != SQLITE_DONE)
      *why = std::string("its index keys cannot be read: ") + read_cause(ds->db);
    if (!why->empty()) return false;
  } else if (refused_for_lock(ds->db)) {
    *why = read_cause(ds->db);
    return false;
  }
  ds->defined = true;
  return true;
}

// Keeps the member's file identity when the path still names the file it named before the
// connection opened it: then that is the file the connection reads (a replaced member is renamed
// over the path, and the file it replaced stays open under its own inode).
void note_file(DataSet* ds, const struct stat& before) {
  struct stat after {};
  if (::stat(ds->final_path.c_str(), &after) != 0 || after.st_dev != before.st_dev ||
      after.st_ino != before.st_ino)
    return;
  ds->file_device = static_cast<uint64_t>(after.st_dev);
  ds->file_inode = static_cast<uint64_t>(after.st_ino);
}

// The most observations one insert statement takes: beyond a few dozen a larger statement gains no more.
constexpr int kMostBatchRows = 64;

// "INSERT INTO observations (names) VALUES (?, ...), ...": `rows` rows of a parameter per variable.
std::string insert_sql(const DataSet* ds, int rows) {
  std::string names, marks;
  for (std::size_t i = 0; i < ds->variables.size(); ++i) {
    names += (i ? ", " : "") + sql_name(ds->variables[i].name);
    marks += i ? ", ?" : "(?";
  }
  std::string sql = "INSERT INTO observations (" + names + ") VALUES " + marks + ")";
  for (int r = 1; r < rows; ++r) sql += ", " + marks + ")";
  return sql;
}

}  // namespace

bool prepare_statements(DataSet* ds) {
  std::string cols = column_list(ds);
  std::string sql = "SELECT obs" + cols + " FROM observations WHERE obs >= ? ORDER BY obs";
  if (!prepare_one(ds->db, sql, &ds->read)) return false;
  if (ds->kind == DataSet::Kind::kInput) return true;
  sql = ds->variables.empty() ? "INSERT INTO observations DEFAULT VALUES" : insert_sql(ds, 1);
  if (!prepare_one(ds->db, sql, &ds->insert)) return false;
  if (!ds->variables.empty()) {
    std::string sets;
    for (std::size_t i = 0; i < ds->variables.size(); ++i)
      sets += (i ? ", " : "") + sql_name(ds->variables[i].name) + " = ?";
    sql = "UPDATE observations SET " + sets + " WHERE obs = ?";
    if (!prepare_one(ds->db, sql, &ds->update)) return false;
  }
  // An output data set's rows go in by batches of as many as the statement's parameters allow.
  if (ds->kind == DataSet::Kind::kOutput && !ds->variables.empty()) {
    const int parameters = sqlite3_limit(ds->db, SQLITE_LIMIT_VARIABLE_NUMBER, -1);
    ds->batch_rows = std::clamp(parameters / static_cast<int>(ds->variables.size()), 1, kMostBatchRows);
  }
  return true;
}

bool prepare_batch_insert(DataSet* ds) {
  return prepare_one(ds->db, insert_sql(ds, ds->batch_rows), &ds->insert_batch);
}

void reset_buffers(DataSet* ds) {
  ds->current_in_read = false;
  ds->current.clear();
  ds->buffer.clear();
  for (const Variable& v : ds->variables) {
    ds->current.push_back(blank_value(v));
    ds->buffer.push_back(blank_value(v));
  }
}

namespace {

// Makes the version file beside the member that an output or update writes (an update's a copy of
// the member) and names it in ds->version_path. 0, or the status after its message.
long make_version(DataSet* ds, bool copy) {
  std::string templ =
      (ds->final_path.parent_path() / ("." + ds->final_path.filename().string() + ".XXXXXX")).string();
  int fd = mkostemp(templ.data(), O_CLOEXEC);
  if (fd < 0) {
    ypmlog(voq::msg132::kDataSetUnopenable, ds->name,
           std::error_code(errno, std::generic_category()).message());
    return kHostDataSetIoError;
  }
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  close(fd);
  try {
    ds->version_path = templ;  // from here on the handle removes the file unless it commits it
  } catch (...) {
    unlink(templ.c_str());
    throw;
  }
  std::error_code ec;
  if (copy && !fs::copy_file(ds->final_path, templ, fs::copy_options::overwrite_existing, ec)) {
    ypmlog(voq::msg132::kDataSetUnopenable, ds->name, ec.message());
    unlink(templ.c_str());
    return kHostDataSetIoError;
  }
  return 0;
}

}  // namespace

long open_dataset(DataSet** out, std::string_view library_field, std::string_view member_field, int mode,
                  const Options& options, std::string_view label_field) {
  *out = nullptr;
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
  // The characters first (the rule gives 4 for a name whose only fault is its length), then the
  // limit of the part that is too long: a data set's member name takes 32 characters.
  const auto characters_ok = [](const std::string& part) {
    const int code = znamver(part.data(), static_cast<int>(part.size()));
    return code == 0 || code == 4;
  };
  if (!characters_ok(ds->member) || (!ds->library.empty() && !characters_ok(ds->library))) {
    ypmlog(voq::msg132::kNameRefused, ds->name);
    return kHostDataSetBadName;
  }
  if (ds->library.size() > 8 || ds->member.size() > 32) {
    const bool library_long = ds->library.size() > 8;
    ypmlog(voq::msg132::kNamePartTooLong, ds->name, upper(library_long ? ds->library : ds->member),
           library_long ? 8 : 32);
    return kHostDataSetBadName;
  }
  auto path = host_member_path(ds->library, ds->member, "sqlite");
  if (!path) return kHostDataSetBadName;
  ds->final_path = *path;
  if (ds->kind != DataSet::Kind::kInput && !ds->lock.take(ds->final_path)) {
    if (errno == EWOULDBLOCK) {
      ypmlog(voq::msg132::kDataSetInUse, ds->name);
      return kHostDataSetInUse;
    }
    if (errno == EINTR && host_stop_requested()) return kHostInterrupted;  // the wait ended for a signal
    ypmlog(voq::msg132::kDataSetUnopenable, ds->name,
           std::error_code(errno, std::generic_category()).message());
    return kHostDataSetIoError;
  }

  if (ds->kind == DataSet::Kind::kOutput) {
    if (const long st = make_version(ds.get(), false); st != 0) return st;
    const std::string& templ = ds->version_path;
    // The new file's pages are written on a thread of their own (file_writes.cpp).
    if (open_connection(templ, SQLITE_OPEN_READWRITE | kConnectionMode, &ds->db, threaded_writes_vfs()) !=
            SQLITE_OK ||
        !exec(ds.get(), "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN")) {
      long st = sql_fail(ds.get(), "open");
      unlink(templ.c_str());
      return st;
    }
    ds->type = options.has_type ? options.type : "DATA";
    ds->label = options.has_label ? options.label : rtrim(label_field);
  } else {
    std::error_code ec;
    if (!fs::is_regular_file(ds->final_path, ec)) {
      ypmlog(voq::msg132::kDataSetMissing, ds->name);
      return kHostDataSetNotFound;
    }
    const bool update = ds->kind == DataSet::Kind::kUpdate;
    if (update)
      if (const long st = make_version(ds.get(), true); st != 0) return st;
    const int flags = (update ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | kConnectionMode;
    std::string why;
    struct stat before {};
    const bool stated = ::stat(ds->final_path.c_str(), &before) == 0;
    if (open_connection(update ? ds->version_path : ds->final_path, flags, &ds->db) != SQLITE_OK) {
      why = ds->db ? sqlite3_errmsg(ds->db) : "cannot open";
    } else if (update && !exec(ds.get(), "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN")) {
      why = sqlite3_errmsg(ds->db);
    } else if (!load_metadata(ds.get(), &why)) {
    } else if (!prepare_statements(ds.get())) {
      why = sqlite3_errmsg(ds->db);
    }
    if (!why.empty()) {
      ypmlog(voq::msg132::kDataSetUnopenable, ds->name, why);
      if (update) unlink(ds->version_path.c_str());
      return kHostDataSetIoError;
    }
    if (stated && ds->kind == DataSet::Kind::kInput) note_file(ds.get(), before);
    reset_buffers(ds.get());
    if (ds->kind == DataSet::Kind::kUpdate) {
      if (options.has_type) ds->type = options.type;
      if (options.has_label) ds->label = options.label;
    }
    if (!apply_where(ds.get(), options.where)) return kHostDataSetBadOptions;
  }
  DataSet* raw = ds.get();
  ds->opened = next_open_number();
  open_sets()[raw] = std::move(ds);
  *out = raw;
  return 0;
}

}  // namespace voq::host::datasets

using namespace voq::host::datasets;

DataSet* host_dataset_open(std::string_view name, int mode, long* status) {
  long dummy = 0;
  long& st = status ? *status : dummy;
  std::string_view base = name;
  std::string options;
  if (std::size_t paren = name.find('('); paren != std::string_view::npos) {
    base = name.substr(0, paren);
    std::string_view rest = name.substr(paren + 1);
    std::size_t close = rest.rfind(')');
    if (close == std::string_view::npos || rtrim(rest.substr(close + 1)) != "") {
      ypmlog(voq::msg132::kOptionsNotClosed, rtrim(base));  // the name only: never the options
      st = kHostDataSetBadOptions;
      return nullptr;
    }
    options = std::string(rest.substr(0, close));
    // A ")" outside quotes that closes no "(" ends the options early: the name is malformed.
    if (options_close_early(options)) {
      ypmlog(voq::msg132::kNameRefused, rtrim(base) + "(...)");
      st = kHostDataSetBadName;
      return nullptr;
    }
  }
  std::string b = rtrim(base);
  std::size_t first = b.find_first_not_of(' ');
  b = first == std::string::npos ? "" : b.substr(first);
  std::string library, member = b;
  if (std::size_t dot = b.find('.'); dot != std::string::npos) {
    library = b.substr(0, dot);
    member = b.substr(dot + 1);
    // ".A" names no library: it is not WORK.A (a one-level name is).
    if (library.empty() || member.empty()) {
      ypmlog(voq::msg132::kNameRefused, b);
      st = kHostDataSetBadName;
      return nullptr;
    }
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
