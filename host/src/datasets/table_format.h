// The rules of a data set file's table pages that the page writer (direct_pages.cpp) and the page
// reader (table_pages.cpp) both follow: the connection's file, big-endian fields, the page size in
// page 1's header, and how much of a leaf cell's payload stays on its page.
#pragma once

#include <sqlite3.h>

#include <cstdint>

namespace voq::host::datasets {

// The connection's file of its main database, or null.
inline sqlite3_file* main_file(sqlite3* db) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || file == nullptr ||
      file->pMethods == nullptr)
    return nullptr;
  return file;
}

inline uint32_t be16(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 8 | p[1];
}
inline uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// The page size page 1's header gives (a stored 1 stands for 65,536).
inline uint32_t header_page_size(const uint8_t* header) {
  const uint32_t size = be16(header + 16);
  return size == 1 ? 65536 : size;
}

// The part of a table leaf cell's payload of `payload` bytes kept on a page of `usable` bytes; the
// rest goes to overflow pages.
inline uint64_t local_payload(uint64_t usable, uint64_t payload) {
  const uint64_t most = usable - 35;
  if (payload <= most) return payload;
  const uint64_t least = (usable - 12) * 32 / 255 - 23;
  const uint64_t surplus = least + (payload - least) % (usable - 4);
  return surplus <= most ? surplus : least;
}

}  // namespace voq::host::datasets
