// Reading an input data set in ranges of consecutive observations, so that several threads read it
// at once, each on a connection of its own.
//
// A DataSetRangeRead plans the read of the observations after the handle's position: ranges of at
// most host_dataset_range_rows() observations each, in order, none of them empty (one empty range
// where no row is left to read). The ranges follow the rows, whatever their numbers (any int64, 0 and
// negative ones among them, with gaps of any size): where the numbers run without gaps (as the host's
// writers number rows) every range but the last holds host_dataset_range_rows() observations; where
// a range meets a gap it holds as many, or fewer where the gap escapes the plan's probes (a range may
// also hold fewer where the where clause refuses rows). Where obs is the table's rowid the plan seeks
// a few numbers per range, and walks a range's rows only where its numbers show a gap (elsewhere it
// walks every range); its making stops at an interrupt. For as long as it lives it holds the data
// set unchanged (a read transaction on the handle's own connection), and every cursor reads the state that
// transaction sees: a cursor's connection joins only when no commit came between the plan's start and its own
// read transaction (with a rollback journal none can; in WAL mode one may), else the read makes do with fewer
// cursors, or the handle's connection alone. Each cursor it opens reads one range at a time on its own
// read-only connection to the member's file, through its own targets (as a read list's), applying the
// handle's where clause. It reads only the variables its targets and the where clause use. Reading every
// range in order gives the observations host_dataset_next gives, in the same order, with the same values.
// Where it can be sure to read what its statement reads, a cursor reads the file's pages itself
// (host_dataset_set_page_reads), handing the rest of a range to the statement where it cannot.
//
// Where a second connection could not be sure to read the handle's file (an output or update
// handle, or a member replaced since the handle opened it), the read has one cursor, on the
// handle's own connection.
//
// Threads: the read and its cursors are made, given their targets and ended on the calling (host)
// thread; a cursor is then used by one thread at a time, any thread. Cursors log nothing and move nothing of
// the handle (its position, its read lists): a failure is kept in the cursor (status, error) and logged on
// the calling thread with host_dataset_range_failed when its range's turn comes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "voqhost/dataset.h"

struct sqlite3;
struct sqlite3_stmt;
namespace voq::host::datasets {
class TablePages;
}

class DataSetRangeCursor {
 public:
  ~DataSetRangeCursor();
  DataSetRangeCursor(const DataSetRangeCursor&) = delete;
  DataSetRangeCursor& operator=(const DataSetRangeCursor&) = delete;

  // Adds a target to one of the cursor's lists (numbered from 0), as yvgetd adds one to a read list:
  // variable number (1-based), target, width, code.
  long add_target(int number, void* target, int width, int code, int list = 0);
  // Positions before the first observation of range k. 0 or an error code (error() says why).
  long start(std::size_t range);
  // The next observation of the range: 0 (it is current), kHostDataSetEnd at the range's end,
  // kHostInterrupted when the job was interrupted, or kHostDataSetIoError (error() says why).
  long next();
  // Moves the current observation's values into the targets of a list, as yyvget does.
  void get(int list = 0);
  // Reads range k through, moving each observation into list 0's targets and calling row() on it.
  // 0 at the range's end, or the code of the failure (*error says why where next() told it).
  template <typename Row>
  long read_range(std::size_t range, std::string* error, Row&& row) {
    error->clear();
    long status = start(range);
    if (status != 0 && status != kHostDataSetEnd) *error = error_;
    while (status == 0) {
      if (long rc = next(); rc != 0) {
        if (rc == kHostDataSetEnd) break;
        *error = error_;
        return rc;
      }
      get();
      row();
    }
    return status;
  }
  // The current observation's number.
  int64_t observation() const { return observation_; }
  // The failure of the last next() that failed, for host_dataset_range_failed.
  const std::string& error() const { return error_; }

 private:
  friend class DataSetRangeRead;
  DataSetRangeCursor() = default;
  struct State;
  std::unique_ptr<State> s_;
  int64_t observation_ = 0;
  std::string error_;
};

class DataSetRangeRead {
 public:
  // Plans the read of an open input handle. status() is 0, or the code of a failure (logged).
  explicit DataSetRangeRead(DataSet* handle);
  ~DataSetRangeRead();
  DataSetRangeRead(const DataSetRangeRead&) = delete;
  DataSetRangeRead& operator=(const DataSetRangeRead&) = delete;

  long status() const { return status_; }
  std::size_t range_count() const { return ranges_.size(); }
  // The most cursors the read gives: 1 where it reads on the handle's connection.
  std::size_t cursor_limit() const { return shared_ ? 1 : range_count(); }
  // A new cursor, or null when no further connection can be had (the first cursor is always had:
  // without a connection of its own it reads on the handle's).
  std::unique_ptr<DataSetRangeCursor> open_cursor();

 private:
  DataSet* ds_;
  long status_ = 0;
  bool shared_ = false;  // the cursor reads on the handle's own connection
  // First and last observation number of a range (both held by rows when planned).
  struct Range {
    int64_t first, last;
  };
  friend class DataSetRangeCursor;
  long plan();
  long plan_ranges(int64_t from, int64_t most);
  void release();  // lets go of the plan's statements and its watching connection
  bool unchanged_since_plan();

  sqlite3_stmt* hold_ = nullptr;  // the read transaction that keeps the data set unchanged
  sqlite3* watch_ = nullptr;      // tells whether anything was committed since the plan began
  sqlite3_stmt* version_ = nullptr;
  int64_t data_version_ = 0;
  std::vector<Range> ranges_;
  std::size_t cursors_ = 0;
  bool by_rowid_ = false;  // obs is the table's rowid
  // The file's pages, where the cursors read the observations table from them.
  std::unique_ptr<voq::host::datasets::TablePages> pages_;
};

// Logs the failure of a cursor's next() (its status and error()) as the handle's own read would
// have, on the calling thread. Returns the status.
long host_dataset_range_failed(DataSet* handle, long status, const std::string& error);

// Observation numbers per range; tests make ranges small. Returns the previous setting.
int64_t host_dataset_range_rows();
int64_t host_dataset_set_range_rows(int64_t rows);

// Whether cursors read the observations from the file's pages instead of stepping a statement, where
// they can be sure to read what the statement reads (on by default). Returns the previous setting.
bool host_dataset_set_page_reads(bool on);
// Since the process began: ranges a cursor began on the file's pages, and how many of those it
// handed to a statement part-way (a value or a page it could not be sure of).
struct DataSetPageReads {
  int64_t ranges = 0;
  int64_t handed_over = 0;
};
DataSetPageReads host_dataset_page_reads();
