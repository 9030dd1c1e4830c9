// What the crossing query's files share: the query under way, the cells summed through the direct
// index as the blocks they were carved in, and the helpers both use.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cube/database/crossing_query.h"
#include "cube/database/zell_database.h"

namespace voq::cube {

// memcpy that accepts empty runs (whose pointers may be null).
inline void copy_bytes(void* to, const void* from, std::size_t n) {
  if (n != 0) std::memcpy(to, from, n);
}

// One query under way: its key classes (the requested ones, then the classes only selected), as
// class chain indexes, with the values each keeps (empty: all), and the hierarchy it reads.
struct CellQuery {
  ZellDatabase* db = nullptr;
  CellSet* cs = nullptr;
  std::vector<int32_t> key_class{};
  std::vector<std::vector<uint8_t>> selected{};
  const ZellHierarchy* hierarchy = nullptr;

  int32_t key_count() const { return static_cast<int32_t>(key_class.size()); }
};

// The cells of the set in chain order, as the blocks the direct sums carved them in.
struct CellBlocks {
  std::vector<int64_t> firsts;  // per block: the position of its first cell
  std::vector<char*> bases;
  int64_t count = 0;

  CellEntry* at(const CellSet* cs, int64_t position) const {
    const auto b = static_cast<std::size_t>(std::upper_bound(firsts.begin(), firsts.end(), position) -
                                            firsts.begin() - 1);
    return reinterpret_cast<CellEntry*>(bases[b] + (position - firsts[b]) * cs->entry_size);
  }
};

// Logs that memory ran out; kZellNoMemory.
int no_memory();

// Room for `bytes` of cells, chained to the set's mapped regions when mapped on its own; null
// when memory runs out.
char* cells_block(CellSet* cs, int64_t bytes);

// The hierarchy's cells summed through the direct index over value numbers: read in large runs of
// whole records, each run's keys checked and slots found on the worker threads, then summed.
int load_cells_directly(CellQuery& q, CellBlocks& blocks);

// For each requested class in turn, every cell so far summed into its total cell for that class
// through the direct index: a cell's total cell lies (total - value) strides of its class on.
// The cells so far are the items, their total cells' slots found on the worker threads.
int add_total_cells_directly(CellQuery& q, int32_t n, CellBlocks& blocks);

}  // namespace voq::cube
