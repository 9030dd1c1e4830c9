// An output data set's observations laid out as finished pages of its table's B-tree, written straight
// to its file instead of going through one SQLite insert each. Not installed.
//
// The rows of an output only ever arrive in obs order into a table that was empty, so the tree they
// make is known as they come: leaves packed as full as SQLite's own appends pack them, each row's
// record encoded as SQLite encodes it for the table's columns (obs, the rowid, as NULL; a REAL column's
// integral number as an integer; texts as they are), payloads past a leaf's local limit continued on
// overflow pages. The life of one:
//
//   SQLite commits the schema ──start──> filling ──add──> filling ──finish──> SQLite's again
//                                           │                         │
//                                           └──── a write failed ─────┴──> failed (never finished)
//
//   start:  the file's header is read and checked (a layout this does not write returns none, and
//           SQLite inserts the rows); new pages go after SQLite's last one.
//   add:    the row is encoded into the leaf being filled; a full leaf, and each overflow page, is
//           written as it is finished.
//   finish: the last leaf, the interior levels (each packed full; the last node of a level never
//           left with one child) and the top node at the table's root page (its only leaf when the
//           rows fit one) are written, then the header's page count, change counter and
//           version-valid-for. SQLite sees the counter changed at its next transaction and drops
//           what it cached of the file.
// Invariants:
//   1. Between start and finish nothing but this writes the file, and SQLite holds no transaction.
//   2. Every page from the first one after SQLite's to next_page_ - 1 is written exactly once.
//   3. A write that failed fails every later call: the data set is then never committed.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace voq::host::datasets {

// One column's value of a row as the writer binds it: a text (its bytes, already trimmed), or a
// number (missing and infinite numbers stored as NULL).
struct StoredValue {
  const char* text = nullptr;
  std::size_t size = 0;
  double number = 0;
  bool is_text = false;
};

// How one value is stored in a record: its serial type, the bytes of its body, and an integer's value.
struct StoredSerial {
  uint32_t type;
  uint32_t size;
  int64_t integer;
};

class DirectPages {
 public:
  // REQUIRES: the file's last transaction is committed and none is open; `file` is the connection's
  // main database file, `root` the table's root page, an empty leaf. Null when the header shows a
  // layout this does not write (a page reserve, another text encoding or schema format, auto vacuum,
  // free pages) or cannot be read.
  static std::unique_ptr<DirectPages> start(sqlite3_file* file, uint32_t root);

  // Appends one row of `count` values, numbered one after the last. 0, or the errno of a failed write.
  int add(const StoredValue* values, std::size_t count);
  // Writes what is left of the tree and the header. 0, or the errno of a failed write.
  int finish();

  DirectPages(sqlite3_file* file, uint32_t page_size, uint32_t pages, uint32_t root, const uint8_t* header);

 private:
  struct Child {
    uint32_t page;
    int64_t key;  // the largest rowid under it
  };

  int write_page(uint32_t page, const uint8_t* bytes);
  void start_leaf();
  int flush_leaf();
  // Writes the overflow chain of payload[local..] and returns its first page in *first.
  int write_overflow(const uint8_t* payload, std::size_t size, std::size_t local, uint32_t* first);
  int write_interior(uint32_t page, const Child* children, std::size_t count);
  // Writes the record of the row whose serials_ were just taken, `header` bytes of header first.
  void put_record(uint8_t* p, std::size_t header, const StoredValue* values, std::size_t count) const;
  // Writes the header's page count, change counter and version-valid-for.
  int header();

  sqlite3_file* const file_;
  const uint32_t page_size_;
  const uint32_t usable_;
  const uint32_t root_;
  uint32_t next_page_;  // the next page number to give out
  uint8_t header_[100];
  int error_ = 0;
  int64_t rows_ = 0;
  // The leaf being filled: its bytes, cells so far and where its cell content starts.
  std::vector<uint8_t> leaf_;
  uint32_t cells_ = 0;
  uint32_t content_ = 0;
  std::vector<Child> leaves_;          // the leaves written, in order
  std::vector<uint8_t> record_;        // a record that continues on overflow pages, made whole
  std::vector<StoredSerial> serials_;  // the row's, taken once for the sizes and used for the bytes
  std::vector<uint8_t> page_;          // an overflow or interior page being made
};

}  // namespace voq::host::datasets
