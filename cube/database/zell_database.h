// An opened ZELL database: the in-memory form of a member (format in zell_format.h), its reader
// and its release.
//
// read_zell_database reads the header, the variable, class and hierarchy records and the value
// blocks of an open member into a ZellDatabase; the cells stay in the member and are read per
// crossing query (crossing_query.h). Everything the database holds comes from its own pool, and
// close_zell_database deletes the pool with every record, block, work array and CellSet block.
//
// What the reader guarantees of a database it returns with 0 (it trusts nothing in the member):
//   1. header.class_count, variable_count and hierarchy_count are >= 0 and the records exist; the
//      class chain has class_count records, `variables` variable_count, `hierarchies`
//      hierarchy_count (NWAY first).
//   2. statistic_count is the sum of the variables' kept statistics, and
//      cell_statistics_length = 8 x statistic_count.
//   3. Every class has value_width >= 1 and, in memory, value_count = stored values + 1: its last
//      value is "Total" blank-padded or cut to the width (its value number is the stored count).
//      raw_values holds the stored values' raw block (raw_kept 1), plain, without a Total entry.
//   4. Every hierarchy crosses 0..class_count classes; its class_index[i] is the position in the
//      class chain of its i-th class name; its cells lie inside the member, and `position` is
//      where they start (taken from position32 for a private database, unless that is -1).
//   5. The header's password field holds the enciphered form again (as stored).
// Cell keys are checked when the cells are read (a key must be below its class's value_count).
//
// Result codes: 0; kZellNoMemory (message 584/58); kZellReadFailed (a failed read: yprlog of the
// host code; a damaged member, another version or representation: 584/96); kZellPasswordRefused
// (584/61); kZellForeignPrivate (584/96: a private database of another owner); -1 after 584/59,
// 584/62 or 584/63 (the cipher failed). The database word is set as soon as the database exists,
// also when the read fails afterwards: the caller releases it with close_zell_database.
#pragma once

#include <cstdint>

#include "cube/database/zell_format.h"

struct CatalogEntry;
struct HostPool;

namespace voq::cube {

inline constexpr int kZellNoMemory = -10000;
inline constexpr int kZellPasswordRefused = -20000;
inline constexpr int kZellReadFailed = -25000;
inline constexpr int kZellNoCell = -30000;
inline constexpr int kZellForeignPrivate = -99999;

struct CellSet;
struct ClassSelection;

// Hierarchy records in memory: the stored fields plus the class chain positions of its classes.
struct ZellHierarchy : ZellHierarchyRecord {
  int32_t* class_index = nullptr;  // class_count entries
};

struct ZellDatabase {
  ZellHeader header{};
  ZellClassRecord* classes = nullptr;  // chain through next, class_count records
  ZellVariableRecord* variables = nullptr;
  ZellHierarchy* hierarchies = nullptr;
  ZellClassRecord** class_array = nullptr;  // the chain as an array, class_count entries
  // Work arrays of the crossing query (class_count entries each).
  int32_t* key_positions = nullptr;
  int32_t* key_buffer = nullptr;
  char* query_names = nullptr;  // 8 characters each
  ClassSelection** query_selections = nullptr;
  double* statistic_work = nullptr;              // 21 doubles per analysis variable (derived statistics)
  int32_t* variable_statistic_offset = nullptr;  // first statistic of each variable in a cell
  HostPool* pool = nullptr;
  CatalogEntry* entry = nullptr;
  uint8_t native_header[24] = {};
  uint8_t stored_header[24] = {};
  bool big_endian = false;  // the member's integers and doubles are byte-swapped against ours
  int64_t entry_size = 0;
  CellSet* first_cell_set = nullptr;
  CellSet* last_cell_set = nullptr;
};

// Reads the open member. `password8` is the 8-character blank-padded password or null; `stamp` is
// compared with the owner stamp of a private database.
int read_zell_database(ZellDatabase** database, CatalogEntry* member, const char* password8, double stamp);

// True when the open member is a private database whose owner stamp is not `stamp` (another
// model's); reads only its header, from the member's start.
bool zell_member_private_to_another(CatalogEntry* member, double stamp);

// Releases the database: every CellSet's pool, then the database's pool. The member stays open
// (its owner closes it). A null database is ignored. Returns 0.
int close_zell_database(ZellDatabase* database);

// Logs that memory ran out in a ZELL database routine: 584/58, then what ran out, the process memory
// limit and how to give it more (the host's out-of-memory message). The result code kZellNoMemory.
int log_zell_out_of_memory();

// True when the header marks a private database (closed with the discard flag).
inline bool zell_is_private(const ZellDatabase* database) {
  return database != nullptr && (database->header.flags & kZellFlagPrivate) != 0;
}

// The class record of that 8-character name, or null.
ZellClassRecord* find_zell_class(const ZellDatabase* database, const char* name8, int32_t* index = nullptr);

}  // namespace voq::cube
