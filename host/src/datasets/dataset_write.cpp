// Writing a data set: defining the variables of an output, adding and rewriting observations, and the
// commit at close.
//
// An output data set's variables are collected in a put list (yvputd) and become its tables at yvpute
// or, if none were defined, at the first add or at close. Observations go into the observation buffer
// (yyvput) and from there into a new row (host_dataset_add) or over the current one (youpd, update
// only). An output data set's new rows are written as finished pages of its table until anything
// needs SQLite to see them (dataset_internal.h, invariant 6; direct_pages.h), and after that go in a
// batch at a time (invariant 5): one statement per row would cost more than the row. yoclose commits
// only a data set that never failed:
//   output: finish the pages, write type, label and indexes, COMMIT, wait for the file's writes
//           (file_writes.cpp), close, fsync, rename the version file over the member; on any
//           failure the version file is removed and the member stays as it was; while an output
//           stage is open, the rename waits for the stage's end (output_stage.h);
//   update: write type, label and indexes and COMMIT, or ROLLBACK.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dataset_internal.h"
#include "storage_internal.h"
#include "table_format.h"
#include "voqhost/interrupt.h"
#include "voqhost/messages.h"

using namespace voq::host::storage;

namespace voq::host::datasets {

namespace {

long write_metadata(DataSet* ds) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(ds->db, "INSERT OR REPLACE INTO dataset VALUES (?, ?)", -1, &st, nullptr) !=
      SQLITE_OK)
    return sql_fail(ds, "metadata");
  const std::pair<const char*, std::string*> items[] = {{"type", &ds->type}, {"label", &ds->label}};
  for (auto& [k, v] : items) {
    sqlite3_bind_text(st, 1, k, -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 2, v->data(), static_cast<int>(v->size()), SQLITE_TRANSIENT);
    if (sqlite3_step(st) != SQLITE_DONE) {
      sqlite3_finalize(st);
      return sql_fail(ds, "metadata");
    }
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  for (const auto& key : ds->indexes) {
    std::string cols;
    for (std::size_t i = 0; i < key->variables.size(); ++i)
      cols += (i ? ", " : "") + sql_name(ds->variables[static_cast<std::size_t>(key->variables[i] - 1)].name);
    std::string sql =
        "CREATE INDEX IF NOT EXISTS " + sql_name("ix_" + key->name) + " ON observations(" + cols + ")";
    if (!run_one(ds, sql)) return sql_fail(ds, "index");
  }
  return 0;
}

// Whether an output's observations are written as finished pages (direct_pages.h) rather than
// inserted through SQLite.
constexpr bool kDirectPages = true;

// Marks ds failed for a write of its file that failed with errno err, logs it and returns the host
// code for it.
long write_fail(DataSet* ds, int err) {
  ds->failed = true;
  if (err == ENOSPC || err == EDQUOT || err == EFBIG) {
    say_disk_full(ds);
    return kHostDataSetDiskFull;
  }
  ypmlog(voq::msg132::kDataSetFailed, ds->name, std::string("append: ") + std::strerror(err));
  return kHostDataSetIoError;
}

// Commits the new tables and hands the observations table to a direct page writer when the file
// allows one; otherwise the rows go in through SQLite in the transaction begun again.
long start_direct(DataSet* ds) {
  const uint32_t root = observations_root(ds->db);
  if (root == 0) return 0;
  if (!exec(ds, "COMMIT")) return sql_fail(ds, "create");
  if (!writes_finished(ds)) return write_fail(ds, ds->disk_full ? ENOSPC : EIO);
  ds->direct = DirectPages::start(main_file(ds->db), root);
  if (ds->direct == nullptr && !exec(ds, "BEGIN")) return sql_fail(ds, "create");
  ds->stored_row.assign(ds->variables.size(), StoredValue{});
  return 0;
}

// Finishes the pages written directly and begins SQLite's transaction again (invariant 6).
long finish_direct(DataSet* ds) {
  const std::unique_ptr<DirectPages> direct = std::move(ds->direct);
  if (ds->failed) return 0;
  if (const int err = direct->finish(); err != 0) return write_fail(ds, err);
  if (!writes_finished(ds)) return write_fail(ds, ds->disk_full ? ENOSPC : EIO);
  if (!exec(ds, "BEGIN")) return sql_fail(ds, "append");
  return 0;
}

// Adds ds->stored_row as the next observation's page cell.
long add_direct(DataSet* ds) {
  if (const int err = ds->direct->add(ds->stored_row.data(), ds->stored_row.size()); err != 0)
    return write_fail(ds, err);
  return 0;
}

}  // namespace

// Creates the tables of an output data set from its variable definitions.
long create_tables(DataSet* ds) {
  // The observations table holds a column per variable and one for the observation number.
  const std::size_t most =
      static_cast<std::size_t>(std::max(sqlite3_limit(ds->db, SQLITE_LIMIT_COLUMN, -1), 1)) - 1;
  if (ds->variables.size() > most) {
    ds->failed = true;
    ypmlog(voq::msg132::kDataSetFailed, ds->name,
           "it would have " + std::to_string(ds->variables.size()) +
               " variables, and a data set holds at most " + std::to_string(most));
    return kHostDataSetIoError;
  }
  if (!exec(
          ds,
          "CREATE TABLE dataset(key TEXT PRIMARY KEY, value TEXT);"
          "CREATE TABLE variables(position INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, type TEXT NOT "
          "NULL, "
          "length INTEGER NOT NULL, label TEXT, format TEXT, format_width INTEGER, format_decimals INTEGER);"
          "CREATE TABLE indexes(name TEXT, position INTEGER, variable TEXT);"))
    return sql_fail(ds, "create");
  std::string sql = "CREATE TABLE observations(obs INTEGER PRIMARY KEY";
  for (const Variable& v : ds->variables) sql += ", " + sql_name(v.name) + (v.is_text ? " TEXT" : " REAL");
  sql += ")";
  if (!run_one(ds, sql)) return sql_fail(ds, "create");
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(ds->db, "INSERT INTO variables VALUES (?, ?, ?, ?, ?, ?, ?, ?)", -1, &st, nullptr) !=
      SQLITE_OK)
    return sql_fail(ds, "define");
  for (std::size_t i = 0; i < ds->variables.size(); ++i) {
    const Variable& v = ds->variables[i];
    sqlite3_bind_int64(st, 1, static_cast<int64_t>(i) + 1);
    sqlite3_bind_text(st, 2, v.name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, v.is_text ? "char" : "num", -1, SQLITE_STATIC);
    sqlite3_bind_int(st, 4, v.length);
    sqlite3_bind_text(st, 5, v.label.data(), static_cast<int>(v.label.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 6, v.format.data(), static_cast<int>(v.format.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 7, v.format_width);
    sqlite3_bind_int(st, 8, v.format_decimals);
    if (sqlite3_step(st) != SQLITE_DONE) {
      sqlite3_finalize(st);
      return sql_fail(ds, "define");
    }
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  ds->defined = true;
  if (!prepare_statements(ds)) return sql_fail(ds, "prepare");
  reset_buffers(ds);
  if (kDirectPages && ds->kind == DataSet::Kind::kOutput && !ds->variables.empty()) return start_direct(ds);
  return 0;
}

namespace {

// A directory in the member's place would refuse the rename at the end: found before it.
bool name_held_by_directory(DataSet* ds) {
  struct stat in_place {};
  ds->directory_in_place = stat(ds->final_path.c_str(), &in_place) == 0 && S_ISDIR(in_place.st_mode);
  return ds->directory_in_place;
}

// A written and flushed output data set waiting for the end of its command's output stage; removed
// with its handle unless committed.
class StagedDataSet : public StagedOutput {
 public:
  // Takes the data set over (allocating nothing).
  void hold(std::unique_ptr<DataSet> ds) { ds_ = std::move(ds); }
  int commit() override {
    if (rename(ds_->version_path.c_str(), ds_->final_path.c_str()) != 0) {
      ypmlog(voq::msg132::kDataSetNotWritten, ds_->name, std::strerror(errno));
      return -1;
    }
    ds_->version_path.clear();
    return 0;
  }
  std::string name() const override { return ds_->name; }

 private:
  std::unique_ptr<DataSet> ds_;
};

}  // namespace

}  // namespace voq::host::datasets

using namespace voq::host::datasets;

long yoclose(DataSet* handle, int discard) {
  if (handle == nullptr) return 0;
  DataSet* ds = checked(handle);
  if (ds == nullptr) return kHostDataSetBadHandle;
  long status = 0;
  // A data set closed before any variable was defined is kept with no variables and no observations.
  bool create_failed = false;
  if (ds->kind == DataSet::Kind::kOutput && discard == 0 && !ds->failed && !ds->defined)
    create_failed = create_tables(ds) != 0;
  // The observations still waiting go in before the statements go (a failure marks ds failed).
  if (discard == 0 && !ds->failed) insert_added(ds);
  // Every statement goes before the database closes: an open one would keep it open.
  sqlite3_finalize(ds->read);
  sqlite3_finalize(ds->insert);
  sqlite3_finalize(ds->update);
  sqlite3_finalize(ds->insert_batch);
  ds->read = ds->insert = ds->update = ds->insert_batch = nullptr;
  // After an interrupt nothing is committed: the job may have stopped part-way.
  if (discard == 0 && !ds->failed && ds->kind != DataSet::Kind::kInput && host_stop_requested())
    ds->failed = ds->interrupted = true;
  // An update commits its version as an output does: it replaces the member only once it is whole.
  if (ds->kind == DataSet::Kind::kOutput || ds->kind == DataSet::Kind::kUpdate) {
    bool commit = discard == 0 && !ds->failed && !create_failed;
    if (commit) commit = write_metadata(ds) == 0 && exec(ds, "COMMIT") && writes_finished(ds);
    if (!commit && !ds->failed && disk_full(ds)) ds->disk_full = true;
    if (commit && sqlite3_close(ds->db) != SQLITE_OK)
      commit = false;
    else if (!commit)
      sqlite3_close(ds->db);
    ds->db = nullptr;
    if (commit) {
      int fd = open(ds->version_path.c_str(), O_RDONLY | O_CLOEXEC);
      commit = fd >= 0 && fsync(fd) == 0;
      if (fd >= 0) close(fd);
      commit = commit && !name_held_by_directory(ds);
      if (commit && output_stage_open()) {
        // The staged record is made before the handle leaves the open data sets: memory running out
        // on the way removes the version with the handle.
        std::unique_ptr<StagedDataSet> staged;
        try {
          staged = std::make_unique<StagedDataSet>();
        } catch (...) {
          open_sets().erase(ds);
          throw;
        }
        staged->hold(std::move(open_sets().extract(ds).mapped()));
        stage_output(std::move(staged));
        return 0;
      }
      commit = commit && rename(ds->version_path.c_str(), ds->final_path.c_str()) == 0;
    }
    if (!commit) {
      unlink(ds->version_path.c_str());
      if (discard == 0 && ds->directory_in_place) {
        ypmlog(voq::msg132::kDataSetNotWritten, ds->name, "a directory has its name");
        status = kHostDataSetIoError;
      } else if (discard == 0 && ds->interrupted) {
        status = kHostInterrupted;
      } else if (discard == 0 && ds->disk_full) {
        say_disk_full(ds);
        status = kHostDataSetDiskFull;
      } else if (discard == 0) {
        ypmlog(voq::msg132::kDataSetNotWritten, ds->name,
               ds->failed ? "an earlier write failed" : "the commit failed");
        status = kHostDataSetIoError;
      }
    }
  }
  open_sets().erase(ds);
  return status;
}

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

long yvputd(PutList* list, const VariableAttributes* a, int offset, int /*flags*/, int length) {
  if (list == nullptr || a == nullptr || open_sets().count(list->dataset) == 0) return kHostDataSetBadHandle;
  DataSet* ds = list->dataset;
  std::string name = upper(field_text({a->name, 8}));
  bool is_text = a->type == kVariableCharacter;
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
    list->fields.push_back({static_cast<int>(list->pending.size()) - 1, offset, len});
    return 0;
  }
  int i = variable_index(ds, name);
  if (i < 0) return refuse("the data set has no such variable");
  if (ds->variables[static_cast<std::size_t>(i)].is_text != is_text) return refuse("the type differs");
  list->fields.push_back({i, offset, len});
  return 0;
}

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

long yyvput(PutList* list, const void* row) {
  if (list == nullptr || row == nullptr || open_sets().count(list->dataset) == 0)
    return kHostDataSetBadHandle;
  DataSet* ds = list->dataset;
  if (!ds->defined) return kHostDataSetBadVariable;
  const char* base = static_cast<const char*>(row);
  for (const PutList::Field& f : list->fields) {
    WhereValue& v = ds->buffer[static_cast<std::size_t>(f.variable)];
    if (v.is_text) {
      const char* p = base + f.offset;
      v.text.assign(p, trimmed_length(p, static_cast<std::size_t>(f.length)));
    } else {
      std::memcpy(&v.number, base + f.offset, sizeof(double));
    }
  }
  return 0;
}

namespace voq::host::datasets {

namespace {

// Inserts `rows` observations of `values` (one value per variable each) by `st`, whose parameters are
// those rows' values in order.
long insert_rows(DataSet* ds, sqlite3_stmt* st, const WhereValue* values, int rows) {
  const std::size_t count = static_cast<std::size_t>(rows) * ds->variables.size();
  for (std::size_t i = 0; i < count; ++i) bind_value_in_place(st, static_cast<int>(i) + 1, values[i]);
  const int rc = sqlite3_step(st);
  sqlite3_reset(st);
  return rc == SQLITE_DONE ? 0 : sql_fail(ds, "append");
}

// Keeps the observation buffer for the next batch; inserts the batch when it is full.
long add_to_batch(DataSet* ds) {
  const std::size_t n = ds->buffer.size();
  if (ds->pending.empty()) ds->pending.resize(n * static_cast<std::size_t>(ds->batch_rows));
  std::copy(
      ds->buffer.begin(), ds->buffer.end(),
      ds->pending.begin() + static_cast<std::ptrdiff_t>(n * static_cast<std::size_t>(ds->pending_rows)));
  return ++ds->pending_rows == ds->batch_rows ? insert_added(ds) : 0;
}

}  // namespace

long insert_added(DataSet* ds) {
  if (ds->direct != nullptr) return finish_direct(ds);
  const int rows = std::exchange(ds->pending_rows, 0);
  if (rows == 0 || ds->failed) return 0;
  if (rows == ds->batch_rows) {
    if (ds->insert_batch == nullptr && !prepare_batch_insert(ds)) return sql_fail(ds, "prepare");
    return insert_rows(ds, ds->insert_batch, ds->pending.data(), rows);
  }
  // A part of a batch: one row at a time.
  for (int r = 0; r < rows; ++r)
    if (long st =
            insert_rows(ds, ds->insert, &ds->pending[static_cast<std::size_t>(r) * ds->buffer.size()], 1);
        st != 0)
      return st;
  return 0;
}

}  // namespace voq::host::datasets

namespace voq::host::datasets {

namespace {

// Where a put list's field is bound from a laid out row: its parameter (after the row's first), its
// bytes, and whether it is a text; taken once per call (on the stack for at most kMostBound).
struct BoundField {
  int parameter;
  int offset;
  int length;
  bool text;
};
constexpr std::size_t kMostBound = 64;

// Binds the values of one laid out row to the parameters after `first` of st, as yyvput reads them
// and bind_value_in_place binds them: a text without its trailing blanks and NULs, in place; a
// missing (or infinite) number as NULL.
void bind_laid_out(sqlite3_stmt* st, const BoundField* fields, std::size_t count, int first,
                   const char* row) {
  for (std::size_t i = 0; i < count; ++i) {
    const BoundField& f = fields[i];
    const char* p = row + f.offset;
    if (f.text) {
      const std::size_t n = trimmed_length(p, static_cast<std::size_t>(f.length));
      sqlite3_bind_text(st, first + f.parameter, p, static_cast<int>(n), SQLITE_STATIC);
    } else {
      double v;
      std::memcpy(&v, p, sizeof v);
      bind_number(st, first + f.parameter, v);
    }
  }
}

// Whether the list puts every variable of ds exactly once.
bool puts_each_variable_once(const DataSet* ds, const PutList* list) {
  if (list->fields.size() != ds->variables.size()) return false;
  std::vector<bool> seen(ds->variables.size());
  for (const PutList::Field& f : list->fields) {
    if (seen[static_cast<std::size_t>(f.variable)]) return false;
    seen[static_cast<std::size_t>(f.variable)] = true;
  }
  return true;
}

// Adds laid out rows as page cells (invariant 6), each value read as yyvput reads it.
long add_laid_out_direct(DataSet* ds, const PutList* list, const char* rows, std::size_t count,
                         std::size_t row_length) {
  constexpr std::size_t kRowsBetweenStops = 64;  // rows between looks for an interrupt
  StoredValue* const values = ds->stored_row.data();
  // Where each value comes from in a row and what it is, taken once for all the rows.
  struct Column {
    StoredValue* value;
    std::size_t offset;
    std::size_t length;
    bool is_text;
  };
  std::vector<Column> plan;
  plan.reserve(list->fields.size());
  for (const PutList::Field& f : list->fields)
    plan.push_back({values + f.variable, static_cast<std::size_t>(f.offset),
                    static_cast<std::size_t>(f.length),
                    ds->variables[static_cast<std::size_t>(f.variable)].is_text});
  for (std::size_t r = 0; r < count; ++r) {
    if (r % kRowsBetweenStops == 0 && host_stop_requested()) {
      ds->failed = ds->interrupted = true;
      return kHostInterrupted;
    }
    const char* row = rows + r * row_length;
    for (const Column& c : plan) {
      const char* p = row + c.offset;
      if (c.is_text) {
        *c.value = {p, trimmed_length(p, c.length), 0, true};
      } else {
        c.value->is_text = false;
        std::memcpy(&c.value->number, p, sizeof c.value->number);
      }
    }
    if (long st = add_direct(ds); st != 0) return st;
  }
  return 0;
}

}  // namespace

long add_laid_out_rows(DataSet* ds, PutList* list, const char* rows, std::size_t count,
                       std::size_t row_length) {
  if (ds->direct != nullptr && list != nullptr && list->dataset == ds && puts_each_variable_once(ds, list)) {
    if (!ds->failed && host_stop_requested()) ds->failed = ds->interrupted = true;
    if (ds->failed)
      return ds->interrupted ? kHostInterrupted : ds->disk_full ? kHostDataSetDiskFull : kHostDataSetIoError;
    return add_laid_out_direct(ds, list, rows, count, row_length);
  }
  // Only a list of every variable once fills a whole row; any other goes through the buffer.
  if (list == nullptr || list->dataset != ds || !ds->defined || ds->kind != DataSet::Kind::kOutput ||
      list->fields.size() != ds->variables.size() || ds->batch_rows <= 1) {
    for (std::size_t r = 0; r < count; ++r) {
      long st = yyvput(list, rows + r * row_length);
      if (st == 0) st = host_dataset_add(ds);
      if (st != 0) return st;
    }
    return 0;
  }
  if (!ds->failed && host_stop_requested()) ds->failed = ds->interrupted = true;
  if (ds->failed)
    return ds->interrupted ? kHostInterrupted : ds->disk_full ? kHostDataSetDiskFull : kHostDataSetIoError;
  // Rows added before these and waiting for their batch complete it with the first of these; the
  // rows after the last whole batch wait for the rows added next, as host_dataset_add leaves them.
  auto add_one = [&](const char* row) {
    long st = yyvput(list, row);
    return st == 0 ? add_to_batch(ds) : st;
  };
  std::size_t r = 0;
  for (; r < count && ds->pending_rows != 0; ++r)
    if (long st = add_one(rows + r * row_length); st != 0) return st;
  if (ds->insert_batch == nullptr && !prepare_batch_insert(ds)) return sql_fail(ds, "prepare");
  const int values = static_cast<int>(ds->variables.size());
  const std::size_t batch = static_cast<std::size_t>(ds->batch_rows);
  BoundField few[kMostBound];
  std::vector<BoundField> many(list->fields.size() > kMostBound ? list->fields.size() : 0);
  BoundField* const fields = many.empty() ? few : many.data();
  const std::size_t bound = list->fields.size();
  for (std::size_t i = 0; i < bound; ++i) {
    const PutList::Field& f = list->fields[i];
    fields[i] = {f.variable + 1, f.offset, f.length,
                 ds->variables[static_cast<std::size_t>(f.variable)].is_text};
  }
  for (; r + batch <= count; r += batch) {
    if (host_stop_requested()) {
      ds->failed = ds->interrupted = true;
      return kHostInterrupted;
    }
    for (std::size_t k = 0; k < batch; ++k)
      bind_laid_out(ds->insert_batch, fields, bound, static_cast<int>(k) * values,
                    rows + (r + k) * row_length);
    const int rc = sqlite3_step(ds->insert_batch);
    sqlite3_reset(ds->insert_batch);
    if (rc != SQLITE_DONE) return sql_fail(ds, "append");
  }
  for (; r < count; ++r)
    if (long st = add_one(rows + r * row_length); st != 0) return st;
  return 0;
}

}  // namespace voq::host::datasets

long host_dataset_add(DataSet* handle) {
  DataSet* ds = checked(handle);
  if (ds == nullptr) return kHostDataSetBadHandle;
  if (ds->kind == DataSet::Kind::kInput) return kHostDataSetIoError;
  if (!ds->failed && host_stop_requested()) ds->failed = ds->interrupted = true;
  if (ds->failed)
    return ds->interrupted ? kHostInterrupted : ds->disk_full ? kHostDataSetDiskFull : kHostDataSetIoError;
  if (long st = ds->defined ? 0 : create_tables(ds); st != 0) return st;
  if (ds->direct != nullptr) {
    for (std::size_t i = 0; i < ds->buffer.size(); ++i) {
      const WhereValue& v = ds->buffer[i];
      ds->stored_row[i] = v.is_text ? StoredValue{v.text.data(), v.text.size(), 0, true}
                                    : StoredValue{nullptr, 0, v.number, false};
    }
    return add_direct(ds);
  }
  if (ds->batch_rows > 1) return add_to_batch(ds);
  return insert_rows(ds, ds->insert, ds->buffer.data(), 1);
}

long host_dataset_add_rows(DataSet* handle, PutList* list, const char* rows, std::size_t count,
                           std::size_t row_length) {
  DataSet* ds = checked(handle);
  if (ds == nullptr) return kHostDataSetBadHandle;
  if (ds->kind == DataSet::Kind::kInput) return kHostDataSetIoError;
  return add_laid_out_rows(ds, list, rows, count, row_length);
}

long youpd(DataSet* handle) {
  DataSet* ds = checked(handle);
  if (ds == nullptr) return kHostDataSetBadHandle;
  if (ds->kind != DataSet::Kind::kUpdate) return kHostDataSetBadMode;
  if (!ds->has_current || ds->update == nullptr) {
    ypmlog(voq::msg132::kDataSetNoObservation, ds->name);
    return kHostDataSetNoObservation;
  }
  int n = static_cast<int>(ds->buffer.size());
  for (int i = 0; i < n; ++i) bind_value_in_place(ds->update, i + 1, ds->buffer[static_cast<std::size_t>(i)]);
  sqlite3_bind_int64(ds->update, n + 1, ds->position);
  int rc = sqlite3_step(ds->update);
  sqlite3_reset(ds->update);
  if (rc != SQLITE_DONE) return sql_fail(ds, "rewrite");
  ds->current = ds->buffer;
  return 0;
}
