// Reading a data set in ranges of observations (contract in voqhost/dataset_ranges.h).
//
// The plan: the handle's connection steps "SELECT max(obs)" once and keeps the statement open, which
// holds a read transaction on the member until the read ends: no writer can commit into it
// meanwhile, so that every connection opened in between reads the same observations. A cursor's
// connection reads the member's file read-only; it is known to be the handle's file when the path
// names the file the handle opened (device and inode, kept at the open) after the connection
// opened it.
#include "voqhost/dataset_ranges.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>

#include "dataset_internal.h"
#include "voqhost/interrupt.h"
#include "voqhost/messages.h"

using namespace voq::host::datasets;

namespace {

std::atomic<int64_t> g_range_rows{int64_t{1} << 16};

// Whether the member's path names the file the handle opened.
bool same_file(const DataSet* ds) {
  struct stat now {};
  return ds->file_inode != 0 && ::stat(ds->final_path.c_str(), &now) == 0 &&
         static_cast<uint64_t>(now.st_dev) == ds->file_device &&
         static_cast<uint64_t>(now.st_ino) == ds->file_inode;
}

}  // namespace

struct DataSetRangeCursor::State {
  const DataSet* ds = nullptr;
  const std::vector<int64_t>* bounds = nullptr;
  sqlite3* db = nullptr;  // owned unless it is the handle's
  bool own_db = false;
  sqlite3_stmt* read = nullptr;
  std::vector<std::vector<ReadList::Target>> lists;
  std::vector<WhereValue> current;  // the row, where a where clause needs it whole

  ~State() {
    sqlite3_finalize(read);
    if (own_db) sqlite3_close(db);
  }
};

DataSetRangeCursor::~DataSetRangeCursor() = default;

long DataSetRangeCursor::add_target(int number, void* target, int width, int code, int list_number) {
  const DataSet* ds = s_->ds;
  if (!valid_number(ds, number) || target == nullptr || width <= 0 || list_number < 0 ||
      (code != kGetRaw && code != kGetFormatted))
    return kHostDataSetBadVariable;
  // The same target as yvgetd makes, through a list of the handle's kept aside.
  ReadList list;
  list.dataset = const_cast<DataSet*>(ds);
  if (long rc = yvgetd(&list, number, target, width, code); rc != 0) return rc;
  const auto at = static_cast<std::size_t>(list_number);
  if (s_->lists.size() <= at) s_->lists.resize(at + 1);
  s_->lists[at].push_back(list.targets.back());
  return 0;
}

long DataSetRangeCursor::start(std::size_t range) {
  const std::vector<int64_t>& b = *s_->bounds;
  if (range + 1 >= b.size()) return kHostDataSetEnd;
  sqlite3_reset(s_->read);
  sqlite3_bind_int64(s_->read, 1, b[range]);
  sqlite3_bind_int64(s_->read, 2, b[range + 1]);
  return 0;
}

long DataSetRangeCursor::next() {
  const DataSet* ds = s_->ds;
  for (;;) {
    if (host_interrupted()) return kHostInterrupted;
    const int rc = sqlite3_step(s_->read);
    if (rc == SQLITE_DONE) return kHostDataSetEnd;
    if (rc != SQLITE_ROW) {
      error_ = std::string("read: ") + sqlite3_errmsg(s_->db);
      return kHostDataSetIoError;
    }
    observation_ = sqlite3_column_int64(s_->read, 0);
    if (!ds->where) return 0;
    for (std::size_t i = 0; i < ds->variables.size(); ++i)
      column_value(s_->read, static_cast<int>(i) + 1, &s_->current[i]);
    if (ds->where->matches(s_->current)) return 0;
  }
}

void DataSetRangeCursor::get(int list) {
  if (static_cast<std::size_t>(list) >= s_->lists.size()) return;
  for (const ReadList::Target& t : s_->lists[static_cast<std::size_t>(list)])
    column_into_target(s_->read, s_->ds->variables[static_cast<std::size_t>(t.variable)], t);
}

DataSetRangeRead::DataSetRangeRead(DataSet* handle) : ds_(checked(handle)) {
  if (ds_ == nullptr) {
    status_ = kHostDataSetBadHandle;
    return;
  }
  if (!ds_->defined || ds_->read == nullptr) return;  // no observations: no ranges
  // Observations added but not yet inserted go in first, as before any other read.
  if (long st = insert_added(ds_); st != 0) {
    status_ = st;
    return;
  }
  shared_ = ds_->kind != DataSet::Kind::kInput || !same_file(ds_);
  int64_t last = ds_->position;
  if (sqlite3_prepare_v2(ds_->db, "SELECT max(obs) FROM observations", -1, &hold_, nullptr) != SQLITE_OK ||
      sqlite3_step(hold_) != SQLITE_ROW) {
    status_ = sql_fail(ds_, "read");
    return;
  }
  last = std::max<int64_t>(last, sqlite3_column_int64(hold_, 0));
  const int64_t step = shared_ ? last - ds_->position : host_dataset_range_rows();
  bounds_.push_back(ds_->position);
  while (bounds_.back() < last)
    bounds_.push_back(std::min(last, bounds_.back() + std::max<int64_t>(step, 1)));
  if (bounds_.size() == 1) bounds_.push_back(last);  // one empty range
}

DataSetRangeRead::~DataSetRangeRead() {
  sqlite3_finalize(hold_);
}

std::unique_ptr<DataSetRangeCursor> DataSetRangeRead::open_cursor() {
  if (status_ != 0 || ds_ == nullptr || bounds_.empty() || cursors_ >= cursor_limit()) return nullptr;
  std::unique_ptr<DataSetRangeCursor> cursor(new DataSetRangeCursor());
  cursor->s_ = std::make_unique<DataSetRangeCursor::State>();
  DataSetRangeCursor::State& s = *cursor->s_;
  s.ds = ds_;
  s.bounds = &bounds_;
  for (const Variable& v : ds_->variables) s.current.push_back(blank_value(v));
  if (!shared_) {
    // A connection that cannot be had, or that opened a member replaced since the plan, is no
    // failure: fewer cursors read, or the first reads on the handle's own connection.
    s.own_db = true;
    if (open_connection(ds_->final_path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, &s.db) != SQLITE_OK ||
        !same_file(ds_)) {
      sqlite3_close(s.db);
      s.db = nullptr;
      s.own_db = false;
      if (cursors_ > 0) return nullptr;
      shared_ = true;
    }
  }
  if (shared_) s.db = ds_->db;
  const std::string sql =
      "SELECT obs" + column_list(ds_) + " FROM observations WHERE obs > ? AND obs <= ? ORDER BY obs";
  if (!prepare_one(s.db, sql, &s.read)) {
    ypmlog(voq::msg132::kDataSetUnopenable, ds_->name, sqlite3_errmsg(s.db));
    return nullptr;
  }
  ++cursors_;
  return cursor;
}

long host_dataset_range_failed(DataSet* handle, long status, const std::string& error) {
  if (status == kHostInterrupted) {
    host_stop_requested();  // says it once
    return status;
  }
  if (status == kHostDataSetIoError && checked(handle) != nullptr) {
    handle->failed = true;
    ypmlog(voq::msg132::kDataSetFailed, handle->name, error);
  }
  return status;
}

int64_t host_dataset_range_rows() {
  return g_range_rows.load();
}

int64_t host_dataset_set_range_rows(int64_t rows) {
  return g_range_rows.exchange(std::max<int64_t>(rows, 1));
}
