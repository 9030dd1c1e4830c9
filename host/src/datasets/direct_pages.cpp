// The pages of an output's observations table written as finished B-tree pages (direct_pages.h).
#include "direct_pages.h"

#include <cerrno>
#include <cmath>
#include <cstring>

#include "table_format.h"

namespace voq::host::datasets {

namespace {

constexpr uint8_t kLeafTable = 0x0d;
constexpr uint8_t kInteriorTable = 0x05;
constexpr uint32_t kLeafHeader = 8;
constexpr uint32_t kInteriorHeader = 12;

void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

void put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

std::size_t varint_size(uint64_t v) {
  if (v <= 0x7f) return 1;
  if (v > 0x00ffffffffffffffULL) return 9;
  std::size_t n = 1;
  while (v > 0x7f) {
    v >>= 7;
    ++n;
  }
  return n;
}

// The file format's variable-length integer: 7 bits a byte, most significant first, the high bit set
// on all but the last; the ninth byte, when there is one, holds 8 bits. Values of 3 bytes or more.
std::size_t put_long_varint(uint8_t* p, uint64_t v) {
  if (v > 0x00ffffffffffffffULL) {
    p[8] = static_cast<uint8_t>(v);
    v >>= 8;
    for (int i = 7; i >= 0; --i) {
      p[i] = static_cast<uint8_t>((v & 0x7f) | 0x80);
      v >>= 7;
    }
    return 9;
  }
  const std::size_t n = varint_size(v);
  for (std::size_t i = n; i-- > 0;) {
    p[i] = static_cast<uint8_t>((v & 0x7f) | (i + 1 == n ? 0 : 0x80));
    v >>= 7;
  }
  return n;
}

// Serial types and cell sizes are nearly always of 1 or 2 bytes: those are written in line.
inline std::size_t put_varint(uint8_t* p, uint64_t v) {
  if (v <= 0x7f) {
    p[0] = static_cast<uint8_t>(v);
    return 1;
  }
  if (v <= 0x3fff) {
    p[0] = static_cast<uint8_t>((v >> 7) | 0x80);
    p[1] = static_cast<uint8_t>(v & 0x7f);
    return 2;
  }
  return put_long_varint(p, v);
}

using Serial = StoredSerial;

// How a column's value is stored. A REAL column keeps an integral number within the 64-bit range (its
// ends excluded) as an integer, in the fewest bytes; one that would take 8 bytes as an integer stays
// a double. 0 and 1 take no body.

Serial serial_of(const StoredValue& v) {
  if (v.is_text) return {static_cast<uint32_t>(13 + 2 * v.size), static_cast<uint32_t>(v.size), 0};
  const double d = v.number;
  if (std::isnan(d) || std::isinf(d)) return {0, 0, 0};
  constexpr double kTwo63 = 9223372036854775808.0;
  if (d > -kTwo63 && d < kTwo63 && d == std::trunc(d)) {
    const int64_t i = static_cast<int64_t>(d);
    const uint64_t u = i < 0 ? ~static_cast<uint64_t>(i) : static_cast<uint64_t>(i);
    if (i == 0 || i == 1) return {static_cast<uint32_t>(8 + i), 0, i};
    if (u <= 127) return {1, 1, i};
    if (u <= 32767) return {2, 2, i};
    if (u <= 8388607) return {3, 3, i};
    if (u <= 2147483647) return {4, 4, i};
    if (u <= 140737488355327LL) return {5, 6, i};
  }
  return {7, 8, 0};
}

void put_body(uint8_t* p, const StoredValue& v, const Serial& s) {
  if (s.type >= 13) {
    if (s.size > 0) std::memcpy(p, v.text, s.size);
  } else if (s.type == 7) {
    uint64_t bits;
    std::memcpy(&bits, &v.number, sizeof bits);
    put32(p, static_cast<uint32_t>(bits >> 32));
    put32(p + 4, static_cast<uint32_t>(bits));
  } else {
    uint64_t bits = static_cast<uint64_t>(s.integer);
    for (uint32_t i = s.size; i-- > 0; bits >>= 8) p[i] = static_cast<uint8_t>(bits);
  }
}

int errno_or_io() {
  return errno != 0 ? errno : EIO;
}

}  // namespace

std::unique_ptr<DirectPages> DirectPages::start(sqlite3_file* file, uint32_t root) {
  if (file == nullptr || file->pMethods == nullptr) return nullptr;
  uint8_t h[100];
  if (file->pMethods->xRead(file, h, sizeof h, 0) != SQLITE_OK) return nullptr;
  const uint32_t page_size = header_page_size(h);
  const uint32_t pages = be32(h + 28);
  sqlite3_int64 size = 0;
  if (file->pMethods->xFileSize(file, &size) != SQLITE_OK) return nullptr;
  // What is written here is a plain file: UTF-8, schema format 4, no reserve, no auto vacuum, no free
  // pages, and a page count that holds (valid for the current change counter).
  const bool plain = page_size >= 512 && h[20] == 0 && be32(h + 44) == 4 && be32(h + 56) == 1 &&
                     be32(h + 52) == 0 && be32(h + 32) == 0 && be32(h + 36) == 0 &&
                     be32(h + 24) == be32(h + 92) && pages >= root && root > 1 &&
                     static_cast<uint64_t>(size) == uint64_t{pages} * page_size;
  if (!plain) return nullptr;
  return std::make_unique<DirectPages>(file, page_size, pages, root, h);
}

DirectPages::DirectPages(sqlite3_file* file, uint32_t page_size, uint32_t pages, uint32_t root,
                         const uint8_t* header)
    : file_(file), page_size_(page_size), usable_(page_size), root_(root), next_page_(pages + 1) {
  std::memcpy(header_, header, sizeof header_);
  leaf_.assign(page_size_, 0);
  page_.assign(page_size_, 0);
  start_leaf();
}

int DirectPages::write_page(uint32_t page, const uint8_t* bytes) {
  errno = 0;
  if (file_->pMethods->xWrite(file_, bytes, static_cast<int>(page_size_),
                              static_cast<sqlite3_int64>(page - 1) * page_size_) != SQLITE_OK)
    error_ = errno_or_io();
  return error_;
}

void DirectPages::start_leaf() {
  std::memset(leaf_.data(), 0, leaf_.size());
  leaf_[0] = kLeafTable;
  cells_ = 0;
  content_ = usable_;
}

int DirectPages::flush_leaf() {
  put16(leaf_.data() + 3, cells_);
  put16(leaf_.data() + 5, content_ == 65536 ? 0 : content_);
  const uint32_t page = next_page_++;
  if (write_page(page, leaf_.data()) != 0) return error_;
  leaves_.push_back({page, rows_});
  start_leaf();
  return 0;
}

int DirectPages::write_overflow(const uint8_t* payload, std::size_t size, std::size_t local,
                                uint32_t* first) {
  const std::size_t per_page = usable_ - 4;
  std::size_t at = local;
  *first = next_page_;
  while (at < size) {
    const std::size_t n = std::min(per_page, size - at);
    const uint32_t page = next_page_++;
    std::memset(page_.data(), 0, page_.size());
    put32(page_.data(), at + n < size ? next_page_ : 0);
    std::memcpy(page_.data() + 4, payload + at, n);
    if (write_page(page, page_.data()) != 0) return error_;
    at += n;
  }
  return 0;
}

// Writes a row's record at p: its header (its own size, then obs, the rowid's alias, as NULL, then each
// column's serial type) and the columns' bodies.
void DirectPages::put_record(uint8_t* p, std::size_t header, const StoredValue* values,
                             std::size_t count) const {
  uint8_t* b = p + header;
  p += put_varint(p, header);
  *p++ = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const Serial& s = serials_[i];
    p += put_varint(p, s.type);
    put_body(b, values[i], s);
    b += s.size;
  }
}

int DirectPages::add(const StoredValue* values, std::size_t count) {
  if (error_ != 0) return error_;
  std::size_t types = 1, body = 0;
  if (serials_.size() < count) serials_.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const Serial s = serial_of(values[i]);
    serials_[i] = s;
    types += varint_size(s.type);
    body += s.size;
  }
  std::size_t header = types + 1;
  while (header != types + varint_size(header)) header = types + varint_size(header);
  const std::size_t payload = header + body;
  // The cell: payload size, rowid, the payload's local part and, past the local limit, the first
  // overflow page. At least 4 bytes.
  const int64_t rowid = rows_ + 1;
  const std::size_t local = local_payload(usable_, payload);
  const std::size_t prefix = varint_size(payload) + varint_size(static_cast<uint64_t>(rowid));
  const std::size_t cell = std::max<std::size_t>(prefix + local + (local < payload ? 4 : 0), 4);
  if (cell + 2 > content_ - kLeafHeader - 2 * cells_ && cells_ > 0)
    if (flush_leaf() != 0) return error_;
  // A record that fits the leaf is written straight into its cell; a longer one is made whole first
  // for its overflow pages.
  uint32_t overflow = 0;
  if (local < payload) {
    record_.resize(payload);
    put_record(record_.data(), header, values, count);
    if (write_overflow(record_.data(), payload, local, &overflow) != 0) return error_;
  }
  content_ -= static_cast<uint32_t>(cell);
  uint8_t* c = leaf_.data() + content_;
  c += put_varint(c, payload);
  c += put_varint(c, static_cast<uint64_t>(rowid));
  if (local < payload) {
    std::memcpy(c, record_.data(), local);
    put32(c + local, overflow);
  } else {
    put_record(c, header, values, count);
  }
  put16(leaf_.data() + kLeafHeader + 2 * cells_, content_);
  ++cells_;
  rows_ = rowid;
  return 0;
}

int DirectPages::write_interior(uint32_t page, const Child* children, std::size_t count) {
  std::memset(page_.data(), 0, page_.size());
  uint8_t* p = page_.data();
  p[0] = kInteriorTable;
  uint32_t content = usable_;
  for (std::size_t i = 0; i + 1 < count; ++i) {
    const std::size_t size = 4 + varint_size(static_cast<uint64_t>(children[i].key));
    content -= static_cast<uint32_t>(size);
    put32(p + content, children[i].page);
    put_varint(p + content + 4, static_cast<uint64_t>(children[i].key));
    put16(p + kInteriorHeader + 2 * i, content);
  }
  put16(p + 3, static_cast<uint32_t>(count - 1));
  put16(p + 5, content == 65536 ? 0 : content);
  put32(p + 8, children[count - 1].page);
  return write_page(page, p);
}

int DirectPages::finish() {
  if (error_ != 0) return error_;
  if (rows_ == 0) return 0;  // the root stays the empty leaf SQLite made
  if (leaves_.empty()) {
    put16(leaf_.data() + 3, cells_);
    put16(leaf_.data() + 5, content_ == 65536 ? 0 : content_);
    if (write_page(root_, leaf_.data()) != 0) return error_;
  } else {
    if (flush_leaf() != 0) return error_;
    // Each level packs its nodes full, a child's key and pointer a cell and the last child the
    // right-most pointer, until one node holds the level below: that one is the root.
    std::vector<Child> level = std::move(leaves_);
    for (;;) {
      std::vector<std::size_t> starts;
      for (std::size_t i = 0; i < level.size();) {
        starts.push_back(i);
        std::size_t used = kInteriorHeader, j = i + 1;
        for (; j < level.size(); ++j) {
          const std::size_t cell = 2 + 4 + varint_size(static_cast<uint64_t>(level[j - 1].key));
          if (used + cell > usable_) break;
          used += cell;
        }
        i = j;
      }
      // A node of one child has no cell: the one before gives its last child to it.
      if (starts.size() > 1 && level.size() - starts.back() == 1) --starts.back();
      if (starts.size() == 1)
        return write_interior(root_, level.data(), level.size()) != 0 ? error_ : header();
      std::vector<Child> up;
      for (std::size_t g = 0; g < starts.size(); ++g) {
        const std::size_t end = g + 1 < starts.size() ? starts[g + 1] : level.size();
        const uint32_t page = next_page_++;
        if (write_interior(page, level.data() + starts[g], end - starts[g]) != 0) return error_;
        up.push_back({page, level[end - 1].key});
      }
      level = std::move(up);
    }
  }
  return header();
}

int DirectPages::header() {
  const uint32_t counter = be32(header_ + 24) + 1;
  put32(header_ + 24, counter);
  put32(header_ + 28, next_page_ - 1);
  put32(header_ + 92, counter);
  put32(header_ + 96, static_cast<uint32_t>(sqlite3_libversion_number()));
  errno = 0;
  if (file_->pMethods->xWrite(file_, header_, sizeof header_, 0) != SQLITE_OK) error_ = errno_or_io();
  return error_;
}

}  // namespace voq::host::datasets
