// Reading a data set's observations table from the file's own pages, without stepping a statement.
//
// Pages are read through the connection's own file (its VFS handle), while a read transaction on
// it is held: with a rollback journal no writer can commit meanwhile, so the pages stay as that
// transaction sees them. (A descriptor of our own on the file would drop the process's locks on it
// when closed.) A TablePages is made after checking page 1's header: a file in WAL mode, in a text
// encoding other than UTF-8, or whose header does not parse is not read. A TableWalk walks the
// table's leaves in rowid order from a rowid and gives each row's rowid and record, every page
// number, offset and size checked: a page that does not parse, or cannot be read, stops the walk
// (kBad), never reads outside a page.
// Nothing here converts a value: a Field is the serial type and the bytes as stored.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct DataSet;

namespace voq::host::datasets {

class TablePages {
 public:
  // Per variable, where its value is in a record: its position among the record's columns (-1
  // when it cannot be read from the record, such as a column with a default, or one not stored) and
  // whether the column has REAL affinity (a stored integer then reads as a real).
  struct Column {
    int position = -1;
    bool real = false;
  };
  // The observations table of ds's file, read through db, whose read transaction must be held for as
  // long as the result lives. Null where the pages cannot be read directly (*why says why).
  static std::unique_ptr<TablePages> open(const DataSet* ds, sqlite3* db, std::string* why);
  ~TablePages();
  TablePages(const TablePages&) = delete;
  TablePages& operator=(const TablePages&) = delete;

  const std::vector<Column>& columns() const { return columns_; }

 private:
  friend class TableWalk;
  TablePages() = default;
  uint32_t page_size_ = 0;
  uint32_t usable_ = 0;  // page size less the reserved bytes
  uint32_t page_count_ = 0;
  uint32_t root_ = 0;
  std::vector<Column> columns_;
};

// A column's value in a record as stored: serial type and bytes (within the page or the walk's
// buffer, valid until the walk moves).
struct Field {
  uint64_t serial = 0;  // 0: NULL (also a column the record does not hold)
  const uint8_t* bytes = nullptr;
  uint32_t size = 0;
};

class TableWalk {
 public:
  enum Step { kRow, kEnd, kBad };
  // Reads the pages through db's file, whose read transaction must be held while the walk reads.
  // Null when the file cannot be had.
  static std::unique_ptr<TableWalk> make(const TablePages& pages, sqlite3* db);
  // Positions before the first row whose rowid is at least `first`. false: a page does not parse.
  bool seek(int64_t first);
  // The next row with a rowid at most `last` (kRow: rowid() and fields()), kEnd past it or at the
  // table's end, or kBad where a page or record does not parse.
  // `columns`: how many of the record's first columns fields() gives.
  Step next(int64_t last, std::size_t columns);
  int64_t rowid() const { return rowid_; }
  const std::vector<Field>& fields() const { return fields_; }

 private:
  // An interior page on the path down: the child taken and the rowids its subtree may hold.
  struct Level {
    const uint8_t* page;
    uint32_t header;  // offset of the page's header (100 on page 1)
    uint32_t cells;
    uint32_t child;  // index of the child taken; `cells` for the right-most one
    bool has_low, has_high;
    int64_t low, high;  // rows of the page are above low and at most high
  };
  bool descend(uint32_t pg, bool has_low, int64_t low, bool has_high, int64_t high, int64_t first);
  bool interior_cell(const Level& l, uint32_t i, uint32_t* child, int64_t* key) const;
  bool leaf_cell(uint32_t i, uint64_t* payload, int64_t* rowid, const uint8_t** local, uint32_t* local_size,
                 uint32_t* overflow) const;
  bool record(const uint8_t* payload, uint64_t size, std::size_t columns);
  TableWalk(const TablePages& pages, sqlite3_file* file);
  // Page pg, read with the pages after it (kept until the next page outside them is read); null when
  // it is not in the file or cannot be read.
  const uint8_t* fetch(uint32_t pg);
  // Page pg read alone into `into`.
  const uint8_t* fetch_alone(uint32_t pg, std::vector<uint8_t>& into);

  const TablePages& pages_;
  sqlite3_file* file_;
  std::vector<uint8_t> run_;  // pages run_first_ .. run_first_ + run_count_ - 1
  uint32_t run_first_ = 0, run_count_ = 0;
  std::vector<std::vector<uint8_t>> levels_;  // per depth, its interior page
  std::vector<uint8_t> overflow_;
  std::vector<Level> path_;
  // The leaf being walked.
  const uint8_t* leaf_ = nullptr;
  uint32_t leaf_header_ = 0;
  uint32_t leaf_cells_ = 0;
  uint32_t at_ = 0;  // next cell of the leaf
  bool has_low_ = false, has_high_ = false;
  int64_t low_ = 0, high_ = 0;
  bool started_ = false;  // a row was given since the seek: rowids must rise
  int64_t rowid_ = 0;
  std::vector<Field> fields_;
  std::vector<uint8_t> spilled_;  // a payload gathered from its overflow pages
};

}  // namespace voq::host::datasets
