// Index keys: defining them on a data set being written, choosing one, and reading by key.
//
// A key is a list of variables stored in the `indexes` table; its SQL index is created at commit. A
// keyed read (yikpnt) finds the first observation whose key variables equal the given fields, makes it
// the current observation, and resets the sequential read so that it goes on after it. A key that is
// not found leaves no current observation and blank buffers.
#include <cstdlib>

#include "dataset_internal.h"
#include "storage_internal.h"
#include "voqhost/messages.h"

using namespace voq::host::storage;

namespace voq::host::datasets {

namespace {

long failing_keyed_read = 0;  // host_dataset_fail_keyed_read_after

}  // namespace

}  // namespace voq::host::datasets

using namespace voq::host::datasets;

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

void host_dataset_fail_keyed_read_after(long nth) {
  failing_keyed_read = nth > 0 ? nth : 0;
}

long yikpnt(DataSet* handle, const char* key, int length) {
  DataSet* ds = checked(handle);
  if (ds == nullptr) return kHostDataSetBadHandle;
  load_current(ds);  // the read statement is reset below
  if (long st = insert_added(ds); st != 0) return st;
  if (failing_keyed_read > 0 && --failing_keyed_read == 0) return kHostDataSetIoError;
  if (ds->key == nullptr || key == nullptr || ds->key->variables.empty()) {
    ypmlog(voq::msg132::kDataSetNoIndex, ds->name);
    return kHostDataSetNoIndex;
  }
  std::size_t n = ds->key->variables.size();
  if (length <= 0 || length % static_cast<int>(n) != 0) return kHostDataSetBadVariable;
  std::size_t field = static_cast<std::size_t>(length) / n;
  std::string sql = "SELECT obs" + column_list(ds) + " FROM observations WHERE ";
  for (std::size_t i = 0; i < n; ++i)
    sql += (i ? " AND " : "") +
           sql_name(ds->variables[static_cast<std::size_t>(ds->key->variables[i] - 1)].name) + " IS ?";
  sql += " ORDER BY obs LIMIT 1";
  sqlite3_stmt* st = nullptr;
  if (!prepare_one(ds->db, sql, &st)) return sql_fail(ds, "index");
  for (std::size_t i = 0; i < n; ++i) {
    const Variable& v = ds->variables[static_cast<std::size_t>(ds->key->variables[i] - 1)];
    std::string text = rtrim({key + i * field, field});
    WhereValue w;
    w.is_text = v.is_text;
    if (v.is_text) {
      w.text = text;
    } else {
      char* end = nullptr;
      w.number = text.empty() ? host_missing_value() : std::strtod(text.c_str(), &end);
    }
    bind_value(st, static_cast<int>(i) + 1, w);
  }
  int rc = sqlite3_step(st);
  long status = 0;
  if (rc == SQLITE_ROW) {
    ds->position = sqlite3_column_int64(st, 0);
    ds->positioned = true;
    for (std::size_t i = 0; i < ds->variables.size(); ++i)
      column_value(st, static_cast<int>(i) + 1, &ds->current[i]);
    ds->has_current = true;
    ds->buffer = ds->current;
    sqlite3_reset(ds->read);  // sequential reading goes on after the found observation
  } else if (rc == SQLITE_DONE) {
    status = kHostDataSetKeyNotFound;
    ds->has_current = false;
    reset_buffers(ds);
  } else {
    status = sql_fail(ds, "index");
  }
  sqlite3_finalize(st);
  return status;
}

long host_dataset_define_index(DataSet* handle, std::string_view name,
                               const std::vector<std::string>& variables) {
  DataSet* ds = checked(handle);
  if (ds == nullptr) return kHostDataSetBadHandle;
  std::string n = upper(name);
  if (ds->kind == DataSet::Kind::kInput || !ds->defined || !name_ok(n) || variables.empty())
    return kHostDataSetBadOptions;
  for (const auto& k : ds->indexes)
    if (k->name == n) {
      ypmlog(voq::msg132::kDataSetFailed, ds->name, "it has an index key " + n + " already");
      return kHostDataSetBadOptions;
    }
  auto key = std::make_unique<IndexKey>();
  key->name = n;
  for (const std::string& v : variables) {
    int i = variable_index(ds, v);
    if (i < 0) {
      ypmlog(voq::msg132::kVariableMissing, v, ds->name);
      return kHostDataSetBadVariable;
    }
    key->variables.push_back(i + 1);
  }
  // The key's rows go in through SQLite: rows written as pages are handed to it first.
  if (long st = insert_added(ds); st != 0) return st;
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
