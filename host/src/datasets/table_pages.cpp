// Reading the observations table from the file's pages (contract in table_pages.h).
//
// The layout read: page 1 starts with a 100-byte header (page size, reserved bytes per page, file
// format versions, text encoding, page count). A table is a B-tree of pages: an interior page (type
// 5) holds cells of a child page number and an integer key, every rowid of the child's subtree at
// most that key and above the previous cell's, and a right-most child for the rest; a leaf page (type
// 13) holds cells of the payload size, the rowid and the payload, whose tail past what fits on the
// page is in a chain of overflow pages. A payload is a record: a header of varints (its own size,
// then one serial type per column) followed by each column's bytes.
#include "table_pages.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "dataset_internal.h"
#include "table_format.h"

namespace voq::host::datasets {

namespace {

constexpr std::size_t kDepthLimit = 40;  // deeper is no tree a file of 2^32 pages can hold
constexpr uint64_t kPayloadLimit = uint64_t{1} << 31;
constexpr uint32_t kRunBytes = 256 * 1024;  // read at once from a leaf on: the next leaves are mostly there

// A varint at p, read no further than end: its value and length, or false.
bool varint(const uint8_t* p, const uint8_t* end, uint64_t* value, uint32_t* length) {
  uint64_t v = 0;
  for (uint32_t i = 0; i < 9; ++i) {
    if (p + i >= end) return false;
    const uint8_t b = p[i];
    if (i == 8) {
      v = v << 8 | b;
      *value = v;
      *length = 9;
      return true;
    }
    v = v << 7 | (b & 0x7f);
    if ((b & 0x80) == 0) {
      *value = v;
      *length = i + 1;
      return true;
    }
  }
  return false;
}

// The size of a value of a serial type; false for the reserved types 10 and 11.
bool serial_size(uint64_t serial, uint64_t* size) {
  static constexpr uint8_t kFixed[10] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0};
  if (serial < 10) {
    *size = kFixed[serial];
    return true;
  }
  if (serial < 12) return false;
  *size = (serial - 12) / 2;
  return true;
}

// A column's affinity is REAL when its declared type names none of INT, CHAR, CLOB, TEXT, BLOB and
// names one of REAL, FLOA, DOUB (SQLite's rules, in their order).
bool real_affinity(std::string type) {
  for (char& c : type) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  const auto has = [&](const char* s) { return type.find(s) != std::string::npos; };
  if (has("INT") || has("CHAR") || has("CLOB") || has("TEXT") || has("BLOB")) return false;
  return has("REAL") || has("FLOA") || has("DOUB");
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    if (up(a[i]) != up(b[i])) return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<TablePages> TablePages::open(const DataSet* ds, sqlite3* db, std::string* why) {
  std::unique_ptr<TablePages> t(new TablePages());
  // The table's root page and columns, as the transaction held sees them.
  t->root_ = observations_root(db);
  if (t->root_ == 0) {
    *why = "no observations table with a root page";
    return nullptr;
  }
  t->columns_.assign(ds->variables.size(), Column{});
  {
    sqlite3_stmt* st = nullptr;
    StatementGuard guard{st};
    if (sqlite3_prepare_v2(db,
                           "SELECT name, type, dflt_value IS NULL, hidden, pk FROM "
                           "pragma_table_xinfo('observations') ORDER BY cid",
                           -1, &st, nullptr) != SQLITE_OK) {
      *why = "no columns";
      return nullptr;
    }
    int position = 0;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      // A column not stored in the record (generated) moves the others' positions: not read here.
      if (sqlite3_column_int(st, 3) != 0) {
        *why = "a column is not stored";
        return nullptr;
      }
      const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      const auto* type = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
      // A column with a default reads it in a record written before the column was added; the
      // primary key (obs) is the rowid, not the record's column.
      const bool readable =
          sqlite3_column_int(st, 2) != 0 && sqlite3_column_int(st, 4) == 0 && name != nullptr;
      for (std::size_t v = 0; readable && v < ds->variables.size(); ++v)
        if (same_name(ds->variables[v].name, name))
          t->columns_[v] = {position, real_affinity(type ? type : "")};
      ++position;
    }
    if (rc != SQLITE_DONE) {
      *why = "no columns";
      return nullptr;
    }
  }

  // The header of the file the transaction reads, and its size.
  sqlite3_file* file = main_file(db);
  uint8_t h[100];
  sqlite3_int64 file_size = 0;
  if (file == nullptr || file->pMethods->xRead(file, h, sizeof h, 0) != SQLITE_OK ||
      file->pMethods->xFileSize(file, &file_size) != SQLITE_OK) {
    *why = "cannot read the file";
    return nullptr;
  }
  const uint32_t size = header_page_size(h);
  if (std::memcmp(h, "SQLite format 3", 16) != 0 || size < 512 || size > 65536 || (size & (size - 1)) != 0) {
    *why = "no SQLite header";
    return nullptr;
  }
  // Versions 1: a rollback journal (2 is WAL, whose pages may be in the log and not the file).
  if (h[18] != 1 || h[19] != 1) {
    *why = "not in rollback journal mode";
    return nullptr;
  }
  if (be32(h + 56) != 1) {
    *why = "not UTF-8";
    return nullptr;
  }
  if (h[21] != 64 || h[22] != 32 || h[23] != 32 || size - h[20] < 480) {
    *why = "unknown page layout";
    return nullptr;
  }
  t->page_size_ = size;
  t->usable_ = size - h[20];
  // The page count in the header holds when it was written by the writer of the last change;
  // pages past the end of the file are none.
  const auto in_file = static_cast<std::size_t>(file_size) / size;
  const uint32_t in_header = be32(h + 28);
  const std::size_t count =
      in_header != 0 && be32(h + 24) == be32(h + 92) ? std::min<std::size_t>(in_header, in_file) : in_file;
  t->page_count_ = static_cast<uint32_t>(std::min<std::size_t>(count, std::numeric_limits<uint32_t>::max()));
  if (t->root_ > t->page_count_) {
    *why = "root page past the file's end";
    return nullptr;
  }
  return t;
}

TablePages::~TablePages() = default;

std::unique_ptr<TableWalk> TableWalk::make(const TablePages& pages, sqlite3* db) {
  sqlite3_file* file = main_file(db);
  return file == nullptr ? nullptr : std::unique_ptr<TableWalk>(new TableWalk(pages, file));
}

TableWalk::TableWalk(const TablePages& pages, sqlite3_file* file)
    : pages_(pages), file_(file), levels_(kDepthLimit) {}

const uint8_t* TableWalk::fetch(uint32_t pg) {
  const uint32_t size = pages_.page_size_;
  if (pg >= run_first_ && pg - run_first_ < run_count_)
    return run_.data() + std::size_t{pg - run_first_} * size;
  if (pg < 1 || pg > pages_.page_count_) return nullptr;
  const uint32_t count = std::min(std::max(kRunBytes / size, 1u), pages_.page_count_ - pg + 1);
  run_.resize(std::size_t{count} * size);
  run_count_ = 0;
  if (file_->pMethods->xRead(file_, run_.data(), static_cast<int>(run_.size()),
                             static_cast<sqlite3_int64>(pg - 1) * size) != SQLITE_OK)
    return nullptr;
  run_first_ = pg;
  run_count_ = count;
  return run_.data();
}

const uint8_t* TableWalk::fetch_alone(uint32_t pg, std::vector<uint8_t>& into) {
  const uint32_t size = pages_.page_size_;
  if (pg < 1 || pg > pages_.page_count_) return nullptr;
  into.resize(size);
  return file_->pMethods->xRead(file_, into.data(), static_cast<int>(size),
                                static_cast<sqlite3_int64>(pg - 1) * size) == SQLITE_OK
             ? into.data()
             : nullptr;
}

bool TableWalk::interior_cell(const Level& l, uint32_t i, uint32_t* child, int64_t* key) const {
  const uint32_t usable = pages_.usable_;
  const uint32_t at = be16(l.page + l.header + 12 + 2 * i);
  if (at < l.header + 12 + 2 * l.cells || at + 4 > usable) return false;
  uint64_t k = 0;
  uint32_t n = 0;
  if (!varint(l.page + at + 4, l.page + usable, &k, &n)) return false;
  *child = be32(l.page + at);
  *key = static_cast<int64_t>(k);
  return true;
}

bool TableWalk::leaf_cell(uint32_t i, uint64_t* payload, int64_t* rowid, const uint8_t** local,
                          uint32_t* local_size, uint32_t* overflow) const {
  const uint32_t usable = pages_.usable_;
  const uint8_t* end = leaf_ + usable;
  const uint32_t at = be16(leaf_ + leaf_header_ + 8 + 2 * i);
  if (at < leaf_header_ + 8 + 2 * leaf_cells_ || at >= usable) return false;
  uint64_t p = 0, r = 0;
  uint32_t n1 = 0, n2 = 0;
  if (!varint(leaf_ + at, end, &p, &n1) || !varint(leaf_ + at + n1, end, &r, &n2) || p > kPayloadLimit)
    return false;
  const uint64_t keep = local_payload(usable, p);
  const uint64_t start = static_cast<uint64_t>(at) + n1 + n2;
  if (start + keep + (keep < p ? 4 : 0) > usable) return false;
  *payload = p;
  *rowid = static_cast<int64_t>(r);
  *local = leaf_ + start;
  *local_size = static_cast<uint32_t>(keep);
  *overflow = keep < p ? be32(leaf_ + start + keep) : 0;
  return true;
}

// Goes down from page pg, whose rowids lie in (low, high], to the leaf that would hold `first`,
// pushing every interior page on the way.
bool TableWalk::descend(uint32_t pg, bool has_low, int64_t low, bool has_high, int64_t high, int64_t first) {
  const uint32_t usable = pages_.usable_;
  for (;;) {
    if (path_.size() >= kDepthLimit) return false;
    const uint8_t* p = pg == 1 ? nullptr : fetch(pg);
    if (p == nullptr) return false;
    const uint8_t type = p[0];
    const uint32_t cells = be16(p + 3);
    if (type == 5) {
      // An interior page stays in the path while the leaves below it are read.
      std::vector<uint8_t>& kept = levels_[path_.size()];
      kept.assign(p, p + pages_.page_size_);
      p = kept.data();
      Level l{p, 0, cells, 0, has_low, has_high, low, high};
      if (12 + 2 * cells > usable) return false;
      // The first cell whose key is at least `first`: its child holds first if any does.
      uint32_t lo = 0, hi = cells;
      while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        uint32_t child = 0;
        int64_t key = 0;
        if (!interior_cell(l, mid, &child, &key)) return false;
        if (key >= first)
          hi = mid;
        else
          lo = mid + 1;
      }
      l.child = lo;
      path_.push_back(l);
      uint32_t child = 0;
      int64_t key = 0;
      if (lo > 0) {
        if (!interior_cell(l, lo - 1, &child, &key)) return false;
        has_low = true;
        low = key;
      }
      if (lo < cells) {
        if (!interior_cell(l, lo, &child, &key)) return false;
        has_high = true;
        high = key;
        pg = child;
      } else {
        pg = be32(p + 8);
      }
      continue;
    }
    if (type != 13 || 8 + 2 * cells > usable) return false;
    leaf_ = p;
    leaf_header_ = 0;
    leaf_cells_ = cells;
    has_low_ = has_low;
    has_high_ = has_high;
    low_ = low;
    high_ = high;
    uint32_t lo = 0, hi = cells;
    while (lo < hi) {
      const uint32_t mid = lo + (hi - lo) / 2;
      uint64_t payload = 0;
      int64_t rowid = 0;
      const uint8_t* local = nullptr;
      uint32_t local_size = 0, overflow = 0;
      if (!leaf_cell(mid, &payload, &rowid, &local, &local_size, &overflow)) return false;
      if (rowid >= first)
        hi = mid;
      else
        lo = mid + 1;
    }
    at_ = lo;
    return true;
  }
}

bool TableWalk::seek(int64_t first) {
  path_.clear();
  leaf_ = nullptr;
  started_ = false;
  return descend(pages_.root_, false, 0, false, 0, first);
}

bool TableWalk::record(const uint8_t* payload, uint64_t size, std::size_t columns) {
  fields_.assign(columns, Field{});
  const uint8_t* end = payload + size;
  uint64_t header = 0;
  uint32_t n = 0;
  if (!varint(payload, end, &header, &n) || header < n || header > size) return false;
  const uint8_t* types_end = payload + header;
  uint64_t body = header;
  const uint8_t* at = payload + n;
  for (std::size_t c = 0; c < columns && at < types_end; ++c) {
    uint64_t serial = 0, bytes = 0;
    if (!varint(at, types_end, &serial, &n) || !serial_size(serial, &bytes) || bytes > size - body)
      return false;
    at += n;
    fields_[c] = {serial, payload + body, static_cast<uint32_t>(bytes)};
    body += bytes;
  }
  return true;
}

TableWalk::Step TableWalk::next(int64_t last, std::size_t columns) {
  for (;;) {
    if (leaf_ == nullptr) return kEnd;
    if (at_ < leaf_cells_) {
      uint64_t payload = 0;
      int64_t rowid = 0;
      const uint8_t* local = nullptr;
      uint32_t local_size = 0, overflow = 0;
      if (!leaf_cell(at_, &payload, &rowid, &local, &local_size, &overflow)) return kBad;
      ++at_;
      // Rowids rise, inside the bounds the interior keys above the leaf set.
      if ((has_low_ && rowid <= low_) || (has_high_ && rowid > high_) || (started_ && rowid <= rowid_))
        return kBad;
      if (rowid > last) return kEnd;
      rowid_ = rowid;
      started_ = true;
      const uint8_t* data = local;
      if (local_size < payload) {
        // The rest of the payload, page by page along the overflow chain.
        spilled_.resize(payload);
        std::memcpy(spilled_.data(), local, local_size);
        uint64_t have = local_size;
        uint32_t pg = overflow;
        const uint32_t per_page = pages_.usable_ - 4;
        while (have < payload) {
          const uint8_t* p = pg == 1 ? nullptr : fetch_alone(pg, overflow_);
          if (p == nullptr) return kBad;
          const uint64_t take = std::min<uint64_t>(payload - have, per_page);
          std::memcpy(spilled_.data() + have, p + 4, take);
          have += take;
          pg = be32(p);
        }
        data = spilled_.data();
      }
      if (!record(data, payload, columns)) return kBad;
      return kRow;
    }
    // The next leaf: up to the first interior page with a child left, then down its left edge.
    leaf_ = nullptr;
    while (!path_.empty()) {
      Level& l = path_.back();
      if (l.child >= l.cells) {
        path_.pop_back();
        continue;
      }
      ++l.child;
      const Level up = l;
      uint32_t child = 0;
      int64_t key = 0;
      if (!interior_cell(up, up.child - 1, &child, &key)) return kBad;
      const bool has_low = true;
      const int64_t low = key;
      bool has_high = up.has_high;
      int64_t high = up.high;
      if (up.child < up.cells) {
        if (!interior_cell(up, up.child, &child, &key)) return kBad;
        has_high = true;
        high = key;
      } else {
        child = be32(up.page + 8);
      }
      if (!descend(child, has_low, low, has_high, high, std::numeric_limits<int64_t>::min())) return kBad;
      break;
    }
  }
}

}  // namespace voq::host::datasets
