// The open data set handles, SQLite failures as host codes, and values between rows and buffers.
//
// Every handle given out lives in open_sets() from open_dataset until yoclose; an entry point takes a
// handle only through checked(). sql_fail is the one place that logs a failed SQLite step: it marks the
// data set failed, so that it is never committed, and tells a full disk (or the process's file-size
// limit) apart from other failures.
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dataset_internal.h"
#include "storage_internal.h"
#include "voqhost/catalog.h"
#include "voqhost/messages.h"

using namespace voq::host::storage;

namespace voq::host::datasets {

namespace {

// Whether the version file of ds has come within a page of the process's file-size limit: a write
// past the limit fails with EFBIG, which SQLite does not always pass on as such.
bool at_file_size_limit(const DataSet* ds) {
  struct rlimit limit {};
  struct stat st {};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
  if (stat(ds->version_path.c_str(), &st) != 0) return false;
  return static_cast<uint64_t>(st.st_size) + 65536 >= static_cast<uint64_t>(limit.rlim_cur);
}

}  // namespace

std::unordered_map<DataSet*, std::unique_ptr<DataSet>>& open_sets() {
  static std::unordered_map<DataSet*, std::unique_ptr<DataSet>> m;
  return m;
}

}  // namespace voq::host::datasets

HostOpenMark host_open_mark() {
  return next_open_number();
}

void host_discard_outputs_since(HostOpenMark mark) {
  using voq::host::datasets::open_sets;
  // One at a time, found again after each close: no list of them is made.
  for (;;) {
    DataSet* left = nullptr;
    for (const auto& [raw, ds] : open_sets())
      if (ds->opened > mark && ds->kind != DataSet::Kind::kInput) left = raw;
    if (left == nullptr) break;
    yoclose(left, 1);
  }
  discard_entries_since(mark);
}

namespace voq::host::datasets {

DataSet* checked(DataSet* h) {
  if (h == nullptr || open_sets().count(h) == 0) {
    ypmlog(voq::msg132::kDataSetNotOpen);
    return nullptr;
  }
  return h;
}

// True when the last SQLite failure of ds was a full disk (or the file size limit).
bool disk_full(DataSet* ds) {
  if (ds->db == nullptr) return false;
  const int e = sqlite3_system_errno(ds->db);
  return (sqlite3_errcode(ds->db) & 0xff) == SQLITE_FULL || e == ENOSPC || e == EDQUOT || e == EFBIG ||
         at_file_size_limit(ds);
}

void say_disk_full(DataSet* ds) {
  ds->disk_full = true;
  if (!ds->disk_full_said) ypmlog(voq::msg132::kDataSetDiskFull, ds->name);
  ds->disk_full_said = true;
}

long sql_fail(DataSet* ds, const char* what) {
  ds->failed = true;
  if (disk_full(ds)) {
    say_disk_full(ds);
    return kHostDataSetDiskFull;
  }
  ypmlog(voq::msg132::kDataSetFailed, ds->name,
         std::string(what) + ": " + (ds->db ? sqlite3_errmsg(ds->db) : "no database"));
  return kHostDataSetIoError;
}

uint32_t observations_root(sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  StatementGuard guard{st};
  if (sqlite3_prepare_v2(db,
                         "SELECT rootpage FROM sqlite_schema WHERE type = 'table' AND name = 'observations'",
                         -1, &st, nullptr) != SQLITE_OK ||
      sqlite3_step(st) != SQLITE_ROW)
    return 0;
  const int64_t root = sqlite3_column_int64(st, 0);
  return root > 1 && root <= UINT32_MAX ? static_cast<uint32_t>(root) : 0;
}

bool exec_fixed(DataSet* ds, const char* sql) {
  return sqlite3_exec(ds->db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool prepare_one(sqlite3* db, const std::string& sql, sqlite3_stmt** st) {
  *st = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()) + 1, st, &tail) != SQLITE_OK)
    return false;
  // Built text is one statement: anything after it means a name or value got into the text unquoted.
  if (tail != nullptr && *tail != '\0') {
    sqlite3_finalize(*st);
    *st = nullptr;
    return false;
  }
  return *st != nullptr;
}

bool run_one(DataSet* ds, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  if (!prepare_one(ds->db, sql, &st)) return false;
  const int rc = sqlite3_step(st);
  sqlite3_finalize(st);
  return rc == SQLITE_DONE;
}

std::string sql_name(std::string_view name) {
  std::string quoted = "\"";
  for (const char c : name) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

namespace {

// What a data set's SQL may do: read and write its own tables. Attaching another file is the one
// way SQL on this connection could reach a file other than the data set's.
int authorize(void*, int action, const char*, const char*, const char*, const char*) {
  return action == SQLITE_ATTACH || action == SQLITE_DETACH ? SQLITE_DENY : SQLITE_OK;
}

}  // namespace

int open_connection(const std::filesystem::path& path, int flags, sqlite3** db, const char* vfs) {
  const int rc = sqlite3_open_v2(path.c_str(), db, flags, vfs);
  if (rc != SQLITE_OK || *db == nullptr) return rc == SQLITE_OK ? SQLITE_NOMEM : rc;
  // The schema of a file handed over is stored text too: its triggers and views never run, and
  // functions it names may have no side effects.
  sqlite3_db_config(*db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  sqlite3_db_config(*db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
  sqlite3_db_config(*db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_set_authorizer(*db, authorize, nullptr);
  return SQLITE_OK;
}

std::string shown_entry(std::string_view text) {
  constexpr std::size_t kMost = 48;
  std::string s = "'";
  for (std::size_t i = 0; i < text.size() && i < kMost; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      s += hex;
    } else {
      s += static_cast<char>(c);
    }
  }
  return s + (text.size() > kMost ? "...'" : "'");
}

WhereValue blank_value(const Variable& v) {
  WhereValue w;
  w.is_text = v.is_text;
  w.number = host_missing_value();
  return w;
}

std::string rtrim(std::string_view s) {
  return std::string(s.substr(0, trimmed_length(s.data(), s.size())));
}

namespace {

void bind_with(sqlite3_stmt* st, int col, const WhereValue& v, sqlite3_destructor_type text) {
  if (v.is_text) {
    sqlite3_bind_text(st, col, v.text.data(), static_cast<int>(v.text.size()), text);
  } else {
    bind_number(st, col, v.number);
  }
}

}  // namespace

void bind_value(sqlite3_stmt* st, int col, const WhereValue& v) {
  bind_with(st, col, v, SQLITE_TRANSIENT);
}

void bind_value_in_place(sqlite3_stmt* st, int col, const WhereValue& v) {
  bind_with(st, col, v, SQLITE_STATIC);
}

void column_value(sqlite3_stmt* st, int col, WhereValue* v) {
  int t = sqlite3_column_type(st, col);
  if (v->is_text) {
    if (t == SQLITE_NULL) {
      v->text.clear();
    } else {
      const char* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
      v->text.assign(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st, col)));
    }
  } else {
    v->number = t == SQLITE_NULL ? host_missing_value() : sqlite3_column_double(st, col);
  }
}

std::string column_list(const DataSet* ds) {
  std::string s;
  for (const Variable& v : ds->variables) s += ", " + sql_name(v.name);
  return s;
}

int variable_index(const DataSet* ds, std::string_view name) {
  std::string n = upper(rtrim(name));
  for (std::size_t i = 0; i < ds->variables.size(); ++i)
    if (ds->variables[i].name == n) return static_cast<int>(i);
  return -1;
}

bool valid_number(const DataSet* ds, int number) {
  return number >= 1 && number <= static_cast<int>(ds->variables.size());
}

}  // namespace voq::host::datasets

using namespace voq::host::datasets;

double host_missing_value() {
  uint64_t bits = 0xFFFFD10000000000ULL;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

bool host_is_missing(double v) {
  return std::isnan(v);
}
