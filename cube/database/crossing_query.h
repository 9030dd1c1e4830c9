// The crossing query: the cells of a set of classes, rolled up from the stored hierarchy that
// answers them with the fewest cells.
//
// query_cells reads the cells of one stored hierarchy (the smallest that crosses every requested
// and every selected class; NWAY when none is smaller), keeps those whose values lie in the
// selections, and rolls them up to the requested classes: cells with equal requested keys are
// combined by the combination rule below. With totals, every combination in which any subset of
// the requested classes stands at its Total value is added (the Total's value number is the
// class's stored value count). The result is a CellSet that the asking table owns.
//
// A CellSet:
//   - holds CellEntry records carved from pages of its own pool (a large table's in blocks mapped
//     on their own, released with the pool), chained in insertion order
//     (first_entry .. last_entry) and found by key (find_cell) through a direct index over the
//     key classes' value numbers when the query made one (a dense table), else through a hash
//     index, made when first needed;
//   - a cell's key is class_count int32 value numbers, the requested classes in request order;
//   - a cell's statistics are header.statistic_count doubles in stored order (per analysis
//     variable, its kept base statistics NMISS, N, SUMWGT, SUM, MIN, MAX, USS, UWSUM); a statistic
//     without data holds kZellMissing;
//   - is chained in its database (first_cell_set .. last_cell_set) from query_cells until the
//     database is closed; free_cell_set releases its pool and combination lists early (its block
//     stays in the chain with pool null).
// Combination rule (incoming into existing, M = kZellMissing): NMISS, N, SUMWGT add; SUM, USS,
// UWSUM keep the existing value when incoming is M, take the incoming value when existing is M,
// else add (a sum of exactly 0 stays a sum); MIN and MAX take the incoming value when existing is
// M, else the smaller (larger) non-M value.
//
// Cells of other producers (computed class values) are added with add_cell and carry
// kCellComputed in cell_flags and no stored statistics.
#pragma once

#include <cstdint>
#include <functional>

#include "cube/database/zell_database.h"

struct HostPool;

namespace voq::cube {

inline constexpr uint8_t kCellComputed = 1;

struct CellEntry {
  CellEntry* hash_next = nullptr;  // bucket chain of the CellSet's index
  CellEntry* next = nullptr;       // insertion order
  uint8_t cell_flags = 0;          // kCellComputed
  // followed by statistic_count doubles, then class_count int32 keys (see CellSet accessors)
};

// One class's selection, built by the caller (one per class of the database, in class order).
struct ClassSelection {
  int32_t count = 0;                // selected values; 0 = the class is not restricted
  const int32_t* values = nullptr;  // the selected value numbers, in display order
  int32_t value_total = 0;          // values of the class, Total included (listing)
  void* index = nullptr;            // scratch of the caller
  int32_t output = 0;               // listing: 1 = this position's rank goes into the list
};

struct CellSet {
  HostPool* pool = nullptr;
  CellEntry** buckets = nullptr;  // hash index, bucket_count entries (a power of two)
  int64_t bucket_count = 0;
  int64_t cell_count = 0;
  CellEntry* first_entry = nullptr;
  CellEntry* last_entry = nullptr;
  int32_t class_count = 0;      // requested classes: the key length
  int32_t statistic_count = 0;  // doubles per cell
  int32_t entry_size = 0;       // bytes of one CellEntry with its statistics and keys
  ZellDatabase* database = nullptr;
  const int32_t* statistic_kinds = nullptr;  // per statistic: its kBase* bit (combination rule)
  int32_t chosen_hierarchy = -1;             // the hierarchy read
  // Combination lists of the two axes (list_cell_combinations), from the general pool.
  int32_t row_capacity = 0, row_count = 0;
  int32_t* row_combinations = nullptr;
  int32_t column_capacity = 0, column_count = 0;
  int32_t* column_combinations = nullptr;
  uint32_t flags = 0;  // kCellSetTotals
  // Analysis variables (bit v, the 64th standing for every later one) whose spread statistics were
  // left missing for lack of reliable digits and that the table has warned about.
  uint64_t spread_warned = 0;
  CellSet* next = nullptr;
  // Page carving
  char* page = nullptr;
  int64_t page_room = 0;
  // Direct index (index_cells_directly), null when not built or dropped: per key position, the
  // values seen there (limit) numbered by rank, and a slot per combination of ranks, the last
  // position fastest, holding that combination's cell or null.
  CellEntry** direct_slots = nullptr;
  int32_t* direct_ranks = nullptr;    // per position, limit entries: the value's rank, or -1
  int64_t* direct_strides = nullptr;  // per position: slots per step of its rank
  int32_t* direct_limits = nullptr;   // per position: 1 + the largest value number seen there
  int64_t direct_mapped_bytes = 0;    // the bytes of direct_slots when mapped on their own, else 0
  // Regions mapped on their own for large blocks of cells, chained through their first word.
  void* mapped_cells = nullptr;

  double* statistics(CellEntry* e) const { return reinterpret_cast<double*>(e + 1); }
  const double* statistics(const CellEntry* e) const { return reinterpret_cast<const double*>(e + 1); }
  int32_t* keys(CellEntry* e) const { return reinterpret_cast<int32_t*>(statistics(e) + statistic_count); }
  const int32_t* keys(const CellEntry* e) const {
    return reinterpret_cast<const int32_t*>(statistics(e) + statistic_count);
  }
};
static_assert(sizeof(CellEntry) % 8 == 0);

inline constexpr uint32_t kCellSetTotals = 1;  // totals were rolled up into the set

// Queries the cells of the n classes named in names (n x 8 characters, blank-padded, upper case).
// selections: null, or one ClassSelection per class of the database in class order (at least one
// with count not 0). add_totals: 0 or 1 (ignored when the header's flags hold kZellFlagNoTotals).
// The new CellSet is stored in *cell_set before anything can fail, and stays chained in the
// database. 0; kZellNoMemory (584/58); kZellReadFailed (a read failed or a stored key is out of
// range); kZellNoCell (584/86: no cell survives the selections, or no hierarchy crosses the
// classes). Logs 584/56 with the hierarchy read and its cell count.
int query_cells(ZellDatabase* database, int32_t n, const char* names, const ClassSelection* selections,
                CellSet** cell_set, int32_t add_totals);

// The cell of that key (class_count value numbers), or null. Through the direct index when the
// set has one, else by the hash index.
CellEntry* find_cell(const CellSet* cell_set, const int32_t* keys);

// Gives the set a direct index, so that find_cell reads one slot instead of searching: built over
// the values each key position holds in the set's cells, when their combinations number at most
// about twice the cells (a dense table; a sparse one keeps the hash index alone). The index stays
// until a cell is added or the cells are filed again, which drop it. For a caller that asks for
// many cells of a set that no longer changes (a write of the whole table). No-op when built.
void index_cells_directly(CellSet* cell_set);

// The cell of that key, added when absent: its statistics then start as the empty template (0 for
// NMISS, N, SUMWGT; kZellMissing for the others) and *added is true. Null when memory runs out.
CellEntry* add_cell(CellSet* cell_set, const int32_t* keys, bool* added);

// Files the cells again after their keys changed: the index and the chain are emptied, then every
// cell of the old chain for which `keep` holds (keep may change the cell's key) is inserted again, in
// chain order. A cell whose key is filed already, or that `keep` refuses, is dropped; its memory
// stays in the set's pool until the set is freed.
void refile_cells(CellSet* cell_set, const std::function<bool(CellEntry*)>& keep);

// Folds the statistics `incoming` into `existing` by the combination rule.
void combine_statistics(const CellSet* cell_set, double* existing, const double* incoming);
// The same over `count` statistics whose kBase* bits are `kinds`.
void combine_base_statistics(const int32_t* kinds, int32_t count, double* existing, const double* incoming);

// Lists the distinct combinations of value ranks present in the cell set, for m positions:
// positions[i] is the key position of the i-th listed class, selections[i] its displayed values
// (count not 0) and whether its rank is written (output). The list (row list for axis 1, else the
// column list) holds one record per distinct combination in ascending rank order (position 0
// first), each the ranks of the output positions. 0; 1 when m is outside 1..class_count (nothing
// done); kZellNoMemory (584/58).
int list_cell_combinations(CellSet* cell_set, int32_t m, const int32_t* positions,
                           const ClassSelection* selections, int32_t axis);

// Releases the cell set's pool and combination lists; the block stays in the database's chain.
int free_cell_set(CellSet* cell_set);

}  // namespace voq::cube
