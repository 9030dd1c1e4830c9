// Reading a data set in ranges of observations (contract in voqhost/dataset_ranges.h).
//
// The plan: the handle's connection steps "SELECT max(obs)" once and keeps the statement open, which
// holds a read transaction on the member until the read ends. It then finds each range's first and
// last row in that transaction (plan_ranges), so that the ranges follow the rows and not the numbers.
// With a rollback journal no writer can commit while the transaction lasts. In WAL mode
// a writer can, and a connection opened later would read its commit: so a watching connection reads
// PRAGMA data_version before the plan's transaction starts, and a cursor's connection is taken only
// when, once its own read transaction has started (and is kept by a statement of its own), the watch
// still reads the same version: then no commit came between, and the cursor reads what the plan
// reads. A cursor's connection reads the member's file read-only; it is known to be the handle's file
// when the path names the file the handle opened (device and inode, kept at the open) after the
// connection opened it.
//
// Where the plan holds a rollback-journal file of the handle's own, obs its table's rowid and no where
// clause, a cursor walks the table's pages itself (table_pages.h) instead of stepping its statement,
// decoding only its targets' columns. It gives a value only where it is sure to give what the
// statement gives: a number stored as an integer or a real (not NaN) for a numeric variable, a text,
// a blob or an integer (outside a REAL column) for a text variable, NULL for either. At any other
// value the statement reads the rest of the range from that row on; where a page does not parse it
// reads the range again from its start, past the rows already given. Pages are read through the
// cursor's own connection's file.
#include "voqhost/dataset_ranges.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "dataset_internal.h"
#include "table_pages.h"
#include "voqhost/interrupt.h"
#include "voqhost/messages.h"

using namespace voq::host::datasets;

namespace {

std::atomic<int64_t> g_range_rows{int64_t{1} << 16};
std::atomic<bool> g_page_reads{true};
std::atomic<int64_t> g_page_ranges{0};
std::atomic<int64_t> g_handed_over{0};

// A stored integer's value (serial types 1 to 6, 8 and 9).
int64_t field_integer(const Field& f) {
  if (f.serial == 8 || f.serial == 9) return f.serial == 9 ? 1 : 0;
  // Big-endian two's complement of f.size bytes, sign-extended.
  uint64_t v = f.bytes[0] & 0x80 ? ~uint64_t{0} : 0;
  for (uint32_t i = 0; i < f.size; ++i) v = v << 8 | f.bytes[i];
  return static_cast<int64_t>(v);
}

bool is_integer(uint64_t serial) {
  return (serial >= 1 && serial <= 6) || serial == 8 || serial == 9;
}

// A stored number as sqlite3_value_double reads it, NULL as missing (integers and reals only).
double field_number(const Field& f) {
  if (f.serial == 0) return host_missing_value();
  if (f.serial == 7) {
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = bits << 8 | f.bytes[i];
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }
  return static_cast<double>(field_integer(f));
}

// A stored value into a text target as sqlite3_value_blob reads it, blank-padded: a text's or a
// blob's bytes, an integer in decimal, NULL as blanks.
void field_text(const Field& f, char* target, std::size_t width) {
  char digits[24];
  const char* p = nullptr;
  std::size_t n = 0;
  if (f.serial >= 12) {
    p = reinterpret_cast<const char*>(f.bytes);
    n = f.size;
  } else if (f.serial != 0) {
    p = digits;
    n = static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, field_integer(f)).ptr -
                                 digits);
  }
  n = std::min(n, width);
  if (n > 0) std::memcpy(target, p, n);
  std::memset(target + n, ' ', width - n);
}

// Numbers probed inside a window besides its last, before it is taken for a range.
constexpr int kWindowProbes = 4;

// Whether the member's path names the file the handle opened.
bool same_file(const DataSet* ds) {
  struct stat now {};
  return ds->file_inode != 0 && ::stat(ds->final_path.c_str(), &now) == 0 &&
         static_cast<uint64_t>(now.st_dev) == ds->file_device &&
         static_cast<uint64_t>(now.st_ino) == ds->file_inode;
}

// Steps a statement that gives one integer: true and *value, or false when it gives no row (or fails:
// *failed then).
bool one_integer(sqlite3_stmt* st, int64_t* value, bool* failed) {
  const int rc = sqlite3_step(st);
  const bool row = rc == SQLITE_ROW && sqlite3_column_type(st, 0) != SQLITE_NULL;
  if (row) *value = sqlite3_column_int64(st, 0);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) *failed = true;
  sqlite3_reset(st);
  return row;
}

// Whether obs is the rowid of the observations table (a table with rowids, obs its one primary key
// column, declared INTEGER and with no index of its own): then every number is an integer held by at
// most one row, found by a seek in the table's own tree. Not so in a view, a table without rowid, or
// where obs is some other column.
bool numbered_by_rowid(sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  StatementGuard guard{st};
  int64_t yes = 0;
  bool failed = false;
  return sqlite3_prepare_v2(
             db,
             "SELECT (SELECT type FROM sqlite_master WHERE name = 'observations') = 'table' AND "
             "(SELECT count(*) FROM pragma_table_info('observations') WHERE pk > 0) = 1 AND "
             "EXISTS (SELECT 1 FROM pragma_table_info('observations') WHERE pk = 1 AND lower(name) = 'obs' "
             "AND upper(type) = 'INTEGER') AND "
             "NOT EXISTS (SELECT 1 FROM pragma_index_list('observations') WHERE origin = 'pk')",
             -1, &st, nullptr) == SQLITE_OK &&
         one_integer(st, &yes, &failed) && yes == 1;
}

}  // namespace

struct DataSetRangeCursor::State {
  const DataSet* ds = nullptr;
  const DataSetRangeRead* plan = nullptr;
  sqlite3* db = nullptr;  // owned unless it is the handle's
  bool own_db = false;
  sqlite3_stmt* pin = nullptr;   // own connection: keeps its read transaction while the cursor lives
  sqlite3_stmt* read = nullptr;  // made at a start, for the variables the targets and where clause use
  std::vector<std::vector<ReadList::Target>> lists;
  // Per list, made with `read`: each target's column and how its value is moved.
  struct Fetch {
    enum Kind { kText, kRawNumber, kOther } kind;
    int column;
    char* target;
    std::size_t width;
    const ReadList::Target* list_target;
    int position;  // the column's position in a record, for a walk of the pages
  };
  std::vector<std::vector<Fetch>> fetches;
  std::vector<int> column;          // per variable: its column in `read`, 0 when not read
  std::vector<WhereValue> current;  // the variables the where clause uses

  // The walk of the pages, made with `read` where every variable read is in the records.
  std::unique_ptr<TableWalk> walk;
  std::size_t record_columns = 0;  // the records' first columns the walk decodes
  // The columns read, each with what its values must be for the walk to move them.
  struct Check {
    int position;
    bool text;  // of a text variable
    bool real;  // the column has REAL affinity
  };
  std::vector<Check> checks;
  bool walking = false;  // the current range is read by the walk
  int64_t first = 0, last = 0;
  int64_t given = 0;  // rows of the range the walk gave, the last one `given_row`
  int64_t given_row = 0;

  // Whether every column read holds a value the walk moves as the statement would.
  bool walkable() const {
    const std::vector<Field>& fields = walk->fields();
    for (const Check& c : checks) {
      const Field& f = fields[static_cast<std::size_t>(c.position)];
      const bool ok =
          f.serial == 0 || (c.text ? f.serial >= 12 || (is_integer(f.serial) && !c.real)
                                   : is_integer(f.serial) || (f.serial == 7 && !std::isnan(field_number(f))));
      if (!ok) return false;
    }
    return true;
  }

  // The statement reads the range's rows from `from` on.
  void hand_over(int64_t from) {
    walking = false;
    g_handed_over.fetch_add(1, std::memory_order_relaxed);
    sqlite3_reset(read);
    sqlite3_bind_int64(read, 1, from);
    sqlite3_bind_int64(read, 2, last);
  }

  // Where a page does not parse, the statement reads the range again from its start, as it would
  // have read it alone (a seek from a later row may take another way through a damaged tree), past
  // the rows the walk gave, which must be its own.
  long hand_over_range(std::string* error) {
    hand_over(first);
    for (int64_t k = 0; k < given; ++k) {
      const int rc = sqlite3_step(read);
      if (rc == SQLITE_ROW && (k + 1 < given || sqlite3_column_int64(read, 0) == given_row)) continue;
      *error = rc == SQLITE_ROW || rc == SQLITE_DONE ? std::string("read: the table's pages do not parse")
                                                     : std::string("read: ") + sqlite3_errmsg(db);
      return kHostDataSetIoError;
    }
    return 0;
  }

  ~State() {
    sqlite3_finalize(read);
    sqlite3_finalize(pin);
    if (own_db) sqlite3_close(db);
  }

  // The read statement, made for the variables wanted now. false when it cannot be made.
  bool prepare(std::string* error) {
    std::vector<bool> used(ds->variables.size(), false);
    for (const auto& list : lists)
      for (const ReadList::Target& t : list) used[static_cast<std::size_t>(t.variable)] = true;
    if (ds->where)
      for (const int v : ds->where->used_variables()) used[static_cast<std::size_t>(v)] = true;
    std::string sql = "SELECT obs";
    column.assign(ds->variables.size(), 0);
    int at = 0;
    for (std::size_t v = 0; v < used.size(); ++v)
      if (used[v]) {
        sql += ", " + sql_name(ds->variables[v].name);
        column[v] = ++at;
      }
    sql += " FROM observations WHERE obs >= ? AND obs <= ? ORDER BY obs";
    sqlite3_finalize(read);
    read = nullptr;
    fetches.assign(lists.size(), {});
    if (!prepare_one(db, sql, &read)) {
      *error = std::string("read: ") + sqlite3_errmsg(db);
      return false;
    }
    for (std::size_t l = 0; l < lists.size(); ++l)
      for (const ReadList::Target& t : lists[l]) {
        const Variable& var = ds->variables[static_cast<std::size_t>(t.variable)];
        const Fetch::Kind kind = var.is_text         ? Fetch::kText
                                 : t.code == kGetRaw ? Fetch::kRawNumber
                                                     : Fetch::kOther;
        fetches[l].push_back({kind, column[static_cast<std::size_t>(t.variable)],
                              static_cast<char*>(t.target), static_cast<std::size_t>(t.width), &t, -1});
      }
    walk.reset();
    checks.clear();
    record_columns = 0;
    if (plan->pages_ == nullptr || ds->where) return true;
    const std::vector<TablePages::Column>& columns = plan->pages_->columns();
    for (std::size_t v = 0; v < used.size(); ++v)
      if (used[v]) {
        if (columns[v].position < 0) return true;
        checks.push_back({columns[v].position, ds->variables[v].is_text, columns[v].real});
        record_columns = std::max(record_columns, static_cast<std::size_t>(columns[v].position) + 1);
      }
    for (auto& list : fetches)
      for (Fetch& f : list) f.position = columns[static_cast<std::size_t>(f.list_target->variable)].position;
    walk = TableWalk::make(*plan->pages_, db);
    return true;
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
  // The statement is made again for the variables wanted now.
  sqlite3_finalize(s_->read);
  s_->read = nullptr;
  s_->fetches.clear();
  return 0;
}

long DataSetRangeCursor::start(std::size_t range) {
  const std::vector<DataSetRangeRead::Range>& ranges = s_->plan->ranges_;
  if (range >= ranges.size()) return kHostDataSetEnd;
  if (s_->read == nullptr && !s_->prepare(&error_)) return kHostDataSetIoError;
  s_->first = ranges[range].first;
  s_->last = ranges[range].last;
  s_->given = 0;
  if (s_->walk) {
    g_page_ranges.fetch_add(1, std::memory_order_relaxed);
    s_->walking = s_->walk->seek(s_->first);
    if (s_->walking) return 0;
    s_->hand_over(s_->first);
    return 0;
  }
  s_->walking = false;
  sqlite3_reset(s_->read);
  sqlite3_bind_int64(s_->read, 1, s_->first);
  sqlite3_bind_int64(s_->read, 2, s_->last);
  return 0;
}

long DataSetRangeCursor::next() {
  const DataSet* ds = s_->ds;
  for (;;) {
    if (host_interrupted()) return kHostInterrupted;
    if (s_->walking) {
      const TableWalk::Step step = s_->walk->next(s_->last, s_->record_columns);
      if (step == TableWalk::kEnd) return kHostDataSetEnd;
      if (step == TableWalk::kRow && s_->walkable()) {
        observation_ = s_->given_row = s_->walk->rowid();
        ++s_->given;
        return 0;
      }
      // The statement reads on from this row, whose value only it converts.
      if (step == TableWalk::kRow) {
        s_->hand_over(s_->walk->rowid());
      } else if (long rc = s_->hand_over_range(&error_); rc != 0) {
        return rc;
      }
    }
    const int rc = sqlite3_step(s_->read);
    if (rc == SQLITE_DONE) return kHostDataSetEnd;
    if (rc != SQLITE_ROW) {
      error_ = std::string("read: ") + sqlite3_errmsg(s_->db);
      return kHostDataSetIoError;
    }
    observation_ = sqlite3_column_int64(s_->read, 0);
    if (!ds->where) return 0;
    for (const int v : ds->where->used_variables())
      column_value(s_->read, s_->column[static_cast<std::size_t>(v)],
                   &s_->current[static_cast<std::size_t>(v)]);
    if (ds->where->matches(s_->current)) return 0;
  }
}

// As column_into_target moves a value. Every connection is opened without a mutex, so a column's
// value is read through sqlite3_column_value, once per column.
void DataSetRangeCursor::get(int list) {
  if (static_cast<std::size_t>(list) >= s_->fetches.size()) return;
  if (s_->walking) {
    const std::vector<Field>& fields = s_->walk->fields();
    for (const State::Fetch& f : s_->fetches[static_cast<std::size_t>(list)]) {
      const Field& field = fields[static_cast<std::size_t>(f.position)];
      if (f.kind == State::Fetch::kRawNumber) {
        const double v = field_number(field);
        std::memcpy(f.target, &v, sizeof v);
      } else if (f.kind == State::Fetch::kText) {
        field_text(field, f.target, f.width);
      } else {
        number_into_target(field_number(field), *f.list_target);
      }
    }
    return;
  }
  for (const State::Fetch& f : s_->fetches[static_cast<std::size_t>(list)]) {
    switch (f.kind) {
      case State::Fetch::kText: {
        // The bytes as stored, blank-padded to the width; a number converted to text as SQLite does.
        sqlite3_value* value = sqlite3_column_value(s_->read, f.column);
        const auto* p = static_cast<const char*>(sqlite3_value_blob(value));
        const std::size_t n =
            p ? std::min(static_cast<std::size_t>(sqlite3_value_bytes(value)), f.width) : std::size_t{0};
        if (n > 0) std::memcpy(f.target, p, n);
        std::memset(f.target + n, ' ', f.width - n);
        break;
      }
      case State::Fetch::kRawNumber: {
        sqlite3_value* value = sqlite3_column_value(s_->read, f.column);
        double v = sqlite3_value_double(value);
        if (v == 0 && sqlite3_value_type(value) == SQLITE_NULL) v = host_missing_value();  // NULL reads as 0
        std::memcpy(f.target, &v, sizeof v);
        break;
      }
      case State::Fetch::kOther: {
        const ReadList::Target& t = *f.list_target;
        column_into_target(s_->read, f.column, s_->ds->variables[static_cast<std::size_t>(t.variable)], t);
        break;
      }
    }
  }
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
  // A constructor that throws runs no destructor: what the plan holds is let go here.
  try {
    status_ = plan();
  } catch (...) {
    release();
    throw;
  }
}

long DataSetRangeRead::plan() {
  // The handle's statement may hold an older read transaction: its row is kept and the statement
  // reset, so that the plan's transaction starts now (the handle's next read goes on after its row).
  load_current(ds_);
  sqlite3_reset(ds_->read);
  if (!shared_) {
    if (open_connection(ds_->final_path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, &watch_) != SQLITE_OK ||
        sqlite3_prepare_v2(watch_, "PRAGMA data_version", -1, &version_, nullptr) != SQLITE_OK) {
      shared_ = true;
    } else {
      bool failed = false;
      if (!one_integer(version_, &data_version_, &failed)) shared_ = true;
    }
  }
  int64_t most = 0;
  bool any = false;
  if (sqlite3_prepare_v2(ds_->db, "SELECT max(obs) FROM observations", -1, &hold_, nullptr) != SQLITE_OK ||
      sqlite3_step(hold_) != SQLITE_ROW)
    return sql_fail(ds_, "read");
  any = sqlite3_column_type(hold_, 0) != SQLITE_NULL;
  most = sqlite3_column_int64(hold_, 0);
  int64_t from = 0;
  if (any && next_number(ds_, &from) && from <= most) {
    const long rc = plan_ranges(from, most);
    if (rc != 0) {
      ranges_.clear();
      if (rc == kHostInterrupted) {
        host_stop_requested();  // says it once
        return rc;
      }
      return sql_fail(ds_, "read");
    }
  }
  if (ranges_.empty()) {
    ranges_.push_back({0, -1});  // one empty range
  } else if (!shared_ && by_rowid_ && !ds_->where && g_page_reads.load()) {
    // Cursors read the pages as the plan's transaction holds them; where they cannot, the statements.
    std::string why;
    pages_ = TablePages::open(ds_, ds_->db, &why);
  }
  return 0;
}

// The ranges of the rows numbered from..most. Where obs is the table's rowid, a range is the window
// of range_rows numbers from its first row, taken when the probes find its last number and a few
// numbers inside it held by rows (as a table the host's writers fill, numbered 1, 2, ..., holds
// every number); a window that shows a gap becomes instead the range's worth of rows walked from its first
// row. Either way the next range starts at the first row after the last one's end, so the ranges
// hold every row once, in order. 0, kHostInterrupted, or -1 when a statement failed.
long DataSetRangeRead::plan_ranges(int64_t from, int64_t most) {
  const bool windows = numbered_by_rowid(ds_->db);
  by_rowid_ = windows;
  sqlite3_stmt* seek = nullptr;  // the first row at or after a number
  StatementGuard seek_guard{seek};
  sqlite3_stmt* walk = nullptr;  // the row some rows after a number's first
  StatementGuard walk_guard{walk};
  if (sqlite3_prepare_v2(ds_->db, "SELECT obs FROM observations WHERE obs >= ? ORDER BY obs LIMIT 1", -1,
                         &seek, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(ds_->db, "SELECT obs FROM observations WHERE obs >= ? ORDER BY obs LIMIT 1 OFFSET ?",
                         -1, &walk, nullptr) != SQLITE_OK)
    return -1;
  bool failed = false;
  bool interrupted = false;
  // Steps st with its number bound (and an offset): true and *row, or false (none, a failure, or an
  // interrupt, each looked for before every statement).
  const auto row_at = [&](sqlite3_stmt* st, int64_t number, int64_t offset, int64_t* row) {
    if (failed || interrupted || (interrupted = host_interrupted())) return false;
    sqlite3_bind_int64(st, 1, number);
    if (st == walk) sqlite3_bind_int64(st, 2, offset);
    return one_integer(st, row, &failed);
  };
  const auto held = [&](int64_t number) {
    int64_t row = 0;
    return row_at(seek, number, 0, &row) && row == number;
  };
  const auto rows = static_cast<uint64_t>(host_dataset_range_rows());
  int64_t first = 0;
  bool more = row_at(seek, from, 0, &first);
  while (more) {
    int64_t last = most;
    // A window that reaches `most` is the last range; one short of it is probed.
    if (static_cast<uint64_t>(most) - static_cast<uint64_t>(first) >= rows) {
      const auto end = static_cast<int64_t>(static_cast<uint64_t>(first) + (rows - 1));
      bool whole = windows && held(end);
      // Numbers inside the window, spread by a hash of its start, so that gaps at a regular stride
      // seldom escape every probe.
      uint64_t h = static_cast<uint64_t>(first);
      for (int probe = 0; whole && probe < kWindowProbes && rows > 2; ++probe) {
        h = (h + 0x9e3779b97f4a7c15ULL) * 0xbf58476d1ce4e5b9ULL;
        h ^= h >> 31;
        whole = held(static_cast<int64_t>(static_cast<uint64_t>(first) + 1 + h % (rows - 2)));
      }
      if (whole)
        last = end;
      else if (!row_at(walk, first, static_cast<int64_t>(rows - 1), &last))
        last = most;
    }
    if (failed || interrupted) break;
    ranges_.push_back({first, last});
    more = last < most && row_at(seek, last + 1, 0, &first);
  }
  if (interrupted) return kHostInterrupted;
  return failed ? -1 : 0;
}

bool DataSetRangeRead::unchanged_since_plan() {
  int64_t now = 0;
  bool failed = false;
  return version_ != nullptr && one_integer(version_, &now, &failed) && now == data_version_;
}

DataSetRangeRead::~DataSetRangeRead() {
  release();
}

void DataSetRangeRead::release() {
  pages_.reset();
  sqlite3_finalize(hold_);
  sqlite3_finalize(version_);
  sqlite3_close(watch_);
  hold_ = nullptr;
  version_ = nullptr;
  watch_ = nullptr;
}

std::unique_ptr<DataSetRangeCursor> DataSetRangeRead::open_cursor() {
  if (status_ != 0 || ds_ == nullptr || ranges_.empty() || cursors_ >= cursor_limit()) return nullptr;
  std::unique_ptr<DataSetRangeCursor> cursor(new DataSetRangeCursor());
  cursor->s_ = std::make_unique<DataSetRangeCursor::State>();
  DataSetRangeCursor::State& s = *cursor->s_;
  s.ds = ds_;
  s.plan = this;
  for (const Variable& v : ds_->variables) s.current.push_back(blank_value(v));
  if (!shared_) {
    // A connection that cannot be had, that opened a member replaced since the plan, or that would
    // read a commit made since the plan began is no failure: fewer cursors read, or the first reads
    // on the handle's own connection.
    s.own_db = true;
    const bool joined =
        open_connection(ds_->final_path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, &s.db) == SQLITE_OK &&
        same_file(ds_) &&
        sqlite3_prepare_v2(s.db, "SELECT max(obs) FROM observations", -1, &s.pin, nullptr) == SQLITE_OK &&
        sqlite3_step(s.pin) == SQLITE_ROW && unchanged_since_plan();
    if (!joined) {
      sqlite3_finalize(s.pin);
      s.pin = nullptr;
      sqlite3_close(s.db);
      s.db = nullptr;
      s.own_db = false;
      if (cursors_ > 0) return nullptr;
      shared_ = true;
    }
  }
  if (shared_) s.db = ds_->db;
  std::string error;
  if (!s.prepare(&error)) {
    ypmlog(voq::msg132::kDataSetUnopenable, ds_->name, error);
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

bool host_dataset_set_page_reads(bool on) {
  return g_page_reads.exchange(on);
}

DataSetPageReads host_dataset_page_reads() {
  return {g_page_ranges.load(), g_handed_over.load()};
}
