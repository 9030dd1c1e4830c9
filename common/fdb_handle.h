// FdbHandle: one opened FDB, its description and the engine handle bound to its stored trie.
//
// Lifecycle:
//   fdb_open_description --> described (header, dimension chain, converters; engine loaded and an
//                            engine handle made)
//   fdb_open_data(open flag 1) --> bound (the stored trie opened in direct mode, with the member
//                            filters of the selection)
//   either state --fdb_close--> released (the engine handle closed without saving, its records
//                            freed, the handle's pool destroyed)
// A failing fdb_open_description leaves no handle, except -496 (the engine cannot be loaded), which
// leaves a handle without an engine handle for fdb_close. A failing fdb_open_data leaves the handle
// usable and the trie unbound; the caller closes the handle.
//
// Ownership: the handle is the first piece of its own host pool, and every slot, table, filter and
// combination array of the description is bump-allocated from that pool, so destroying the pool
// releases everything. The catalog entry stays the caller's (open for input while the handle lives).
//
// Nothing read from the entry is trusted: the description reader checks every size, count and
// length against the entry and the record (fdb_description.h); the work buffer size is checked
// here; the engine checks the stored trie as it reads it (a damaged trie gives -5000 at open, or an
// empty handle after a failed lookup).
#pragma once

#include <cstdint>

#include "common/fdb_description.h"
#include "engine_calls.h"
#include "voqtrie/combinations.h"
#include "voqtrie/engine.h"

// Result codes of the handle, besides those of the description reader (fdb_description.h).
inline constexpr int kFdbHandleMemberNotFound = -1000;     // 583/10
inline constexpr int kFdbHandleDimensionNotFound = -2000;  // 146/481
inline constexpr int kFdbHandleDimensionTwice = -3000;     // 583/11
inline constexpr int kFdbHandleMemberTwice = -4000;        // 583/56
inline constexpr int kFdbHandleNoStoredCells = -5000;      // the stored trie is empty (or unreadable)
inline constexpr int kFdbHandleEngineNotLoaded = -496;     // the engine module cannot be loaded

// One member selection of the caller (the Consolidation Model's selection list): the dimension's
// name (upper case, blank-padded), name_count member names of 200 blank-padded characters each,
// and the member numbers fdb_open_data finds for them (taken from the handle's pool when null).
struct SelectionEntry {
  char name[8];
  char* member_names;
  int32_t name_count;
  int32_t* member_numbers;
};
inline constexpr int kSelectionNameLength = 200;

struct FdbHandle : FdbDescription {
  void* computed_head = nullptr;  // cached computed cells in creation order (cell content)
  void* computed_tail = nullptr;
  // The current generation of the computed-cell cache: a cell computed in an older one is stale.
  uint32_t computed_generation = 1;
  // Every cached cell in a hash table by its key: cells are found here (model-owned).
  void* computed_table = nullptr;
  CatalogEntry* entry = nullptr;           // the entry the description was read from
  int32_t* row_combinations = nullptr;     // results of fdb_collect_combinations, axis 1
  int32_t* column_combinations = nullptr;  // axis 2
  int64_t row_capacity = 0;                // bytes allocated for them
  int64_t column_capacity = 0;
  int32_t row_combination_count = 0;
  int32_t column_combination_count = 0;
  FilterEntry* filters = nullptr;  // one per dimension, zero until a selection is made
  int32_t filters_size = 0;        // dimension count x sizeof(FilterEntry)
  HostPool* pool = nullptr;
  FdbArena arena{nullptr};
  int32_t reserved = 0;
  char* work_buffer = nullptr;  // conversion and deciphering buffer of header.work_buffer_size bytes
  char* work_buffer_copy = nullptr;
  int32_t cell_base = 0;     // inserted cells, plus the first dimension's members for types >= 2
  int32_t work_divisor = 0;  // header.work_divisor
  tcb* engine = nullptr;     // engine handle of the stored trie; null when none
  EngineCalls calls{};       // the engine's functions, resolved once it is loaded
};

struct FdbOpenOptions {
  bool accept_previous_version = false;  // 61201 too: only for the Summary Data Object's conversion
};

// Reads the description of entry (open for input) into a new handle, loads the engine and makes
// an engine handle of dimension-count key positions. 0, or:
//   -1      wrong version (583/114 with the version) or a table that does not decipher (583/75);
//   -496    the engine module cannot be loaded (the host code logged); *out holds the handle;
//   -6000   a read or conversion failure, or a damaged entry (583/114 naming what is wrong);
//   -10000  out of memory (583/37);
//   -25000  invalid representation header (583/48), the entry cannot be positioned, or a
//           conversion state cannot be opened.
int fdb_open_description(FdbHandle** out, CatalogEntry* entry, int32_t engine_memory_mb,
                         int32_t engine_buffer_kb, const FdbOpenOptions& options = {});

// The member whose long label equals the first long-width characters of a 200-character selection
// name (the last such member when several match), as a selection matches its names; -1 when none does.
int32_t member_of_name(const FdbDimension& d, const char* name);

// The fill character of a dimension's stored long labels: the leading character of the first
// indented label ("." unless the entry was saved after a change of fill character).
char stored_fill_character(const FdbDimension& d);

// Applies a member selection (entries may be null with count 0) and, with open_flag, opens the
// stored trie in direct mode. unused1 and unused2 are accepted and not read. 0, or -1000 (583/10),
// -2000 (146/481), -3000 (583/11), -4000 (583/56), -5000 (no stored cells, or the stored trie is
// damaged: the engine's message logged), -10000 (583/37).
int fdb_open_data(FdbHandle* handle, SelectionEntry* entries, int32_t entry_count, int32_t unused1,
                  int32_t unused2, int32_t open_flag);

// What fdb_collect_combinations collects: the combinations on entry_count key positions, each
// position with its request filter (chosen members, on-axis flag), for one axis (1 rows, 2 columns).
// Each listed pair (computed values, added members, summary lines; either pointer may be null)
// holds, per request entry, the members that add combinations.
struct CombinationRequest {
  struct Listed {
    int32_t** members = nullptr;
    const int32_t* counts = nullptr;
  };
  int32_t entry_count = 0;
  const int32_t* key_positions = nullptr;
  FilterEntry* filters = nullptr;
  int32_t axis = 1;
  Listed computed;
  Listed added;
  Listed summary;
};

// The distinct member combinations of the stored cells on the request's key positions, as
// positions among each request filter's chosen members (member numbers where a filter chooses
// none), in ascending order, first entry most significant; the entries whose on-axis flag is set
// are appended, per combination, to the axis's array and its count set. The listed pairs add, per
// request entry, one combination per collected combination and listed member. The trie's lookups
// are unchanged afterwards. 0; 1 when entry_count is below 1 or above the dimension count; -6000
// when the stored trie cannot be read; -10000 (583/37).
int fdb_collect_combinations(FdbHandle* handle, const CombinationRequest& request);

// Opens the stored trie of an FDB, whose description d was read from entry, in the engine handle t
// (not in direct mode): sets the handle's entry, the description's missing value and the converters
// its representation needs, then calls engine_open_stored under the handle's error jump. Returns
// that jump's code (0: opened; the trie may still be empty).
int fdb_open_stored_trie(const EngineCalls& calls, tcb* t, CatalogEntry* entry, FdbDescription& d);
// Releases everything of the handle (the engine handle closed without saving). Returns 0.
int fdb_close(FdbHandle* handle);

// A saver for fdb_write_description: closes the in-memory trie into entry (where the description
// writer left it) and reports the two lengths. The trie is spent; its records stay the caller's.
// 0, or -6000 when the save failed (the engine's message logged; the caller discards the entry).
FdbEngineSaver fdb_engine_saver(CatalogEntry* entry, tcb* trie);
