// Internal API of the engine core, shared by the engine's source files and its tests.
//
// Pool (node_pool.cpp): every node, item and node-side record is one block of NodePool::block_size
// bytes, counted live in NodePool::live_nodes against NodePool::node_budget. A failed chunk
// allocation logs 583/37 and takes the error jump -1.
//
// Walking primitives (trie_*.cpp): trie_root() is the top-level list; a search matches key[i] at
// level i; disk nodes met on the way are brought back with reload_in_place() and the node is looked
// at again. In-memory nodes never carry a next address of their own: a run of following siblings on
// disk is always represented by a NOFF placeholder, which load_sibling_run() replaces by nodes.
//
// Streams (stream_io.cpp): each StreamBlock appends through its buffer and flushes to its swap entry,
// a temporary catalog entry made at the first flush; stream_fetch() makes stored bytes available.
//
// Stream state of a handle built in memory:
//   no entry --first flush (swap_entry_open)--> swap entry open --engine_reset/close--> no entry
//   any state --write, seek, read or open failure--> failed: the trie is emptied and its swap
//   entries discarded (abandon_trie), then the error jump; the handle stays usable and empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "voqtrie/engine.h"

namespace voq::engine {

// Ends the current call with code through tcb.error_jump (jump codes: voqtrie/engine.h).
[[noreturn]] void engine_jump(tcb* t, int code);
// Ends the current call because memory ran out: sets tcb.out_of_memory and jumps kJumpFailed.
[[noreturn]] void engine_out_of_memory(tcb* t);
// Logs "malloc error\n" and ends the call as engine_out_of_memory does, the host's general pool
// being what ran out.
[[noreturn]] void engine_malloc_error(tcb* t);

// What ran out, as the out-of-memory message names it.
inline constexpr const char* kNodePoolMemory = "the engine's node pool";
inline constexpr const char* kGeneralPoolMemory = "the host's general pool";
inline constexpr const char* kRunBufferMemory = "the consolidation's run buffers";

// ---------------------------------------------------------------------------------------------
// Node pool (node_pool.cpp)

// Accounting node size for a key length and value count.
uint32_t accounting_node_size(int32_t key_length, int32_t value_count);
// Physical block size for a pool of that accounting size.
uint32_t physical_block_size(uint32_t node_size, int32_t key_length, int32_t value_count);
// Members held by one NOFF member block.
uint32_t members_per_block(const NodePool* pool);

void* pool_take(tcb* t);                                                   // one block, not cleared
TrieNode* pool_new_node(tcb* t, int32_t key, int32_t level, uint8_t tag);  // zeroed node, stamp = clock
TrieItem* pool_new_item(tcb* t);                   // zeroed item with its key and values addresses set
OffsetRecord* pool_new_offset(tcb* t);             // zeroed OffsetRecord
ShortRecord* pool_new_short(tcb* t, int members);  // zeroed, tail address set to the tail after it
NoffRecord* pool_new_noff(tcb* t, bool keep_set);  // empty record; with keep_set a first member block
void pool_free(tcb* t, void* block);               // also invalidates the side index (see sibling_index.h)
void pool_free_record(tcb* t, void* block);        // a block that is not a TrieNode (payloads, member blocks)
void free_payload(tcb* t, TrieNode* node);         // frees the node's payload blocks (not children, no node)
void free_subtree(tcb* t, TrieNode* list);         // frees a sibling list with everything below it
void noff_add_member(tcb* t, NoffRecord* record, int32_t member);
bool noff_may_hold(const tcb* t, const NoffRecord* record, int32_t member);
void noff_free_blocks(tcb* t, NoffRecord* record);

// ---------------------------------------------------------------------------------------------
// Stored format (stored_format.cpp): pure byte encoders and decoders.

int value_width(uint32_t value);      // 1..4; 0 takes 1, -1 (0xffffffff) takes 4
int address_width(uint64_t address);  // 1..8
void put_be(unsigned char* out, uint32_t value, int width);
uint32_t get_be(const unsigned char* in, int width);
void put_address(unsigned char* out, uint64_t address, int width);
uint64_t get_address(const unsigned char* in, int width);

inline int record_length(uint8_t f) {
  return (f & 3) + (f >> 5) + ((f >> 2) & 7) + 8;
}
inline uint8_t run_code(int count_width, int member_width) {
  return uint8_t(0x80 | ((count_width - 1) << 2) | (member_width - 1));
}
inline constexpr uint8_t kRunUnnarrowed = 0x0f;
inline int run_count_width(uint8_t c) {
  return c == kRunUnnarrowed ? 4 : ((c >> 2) & 3) + 1;
}
inline int run_member_width(uint8_t c) {
  return c == kRunUnnarrowed ? 4 : (c & 3) + 1;
}

// An index record as its fields: next and child are the stored distances (or the run position).
struct IndexRecordFields {
  uint64_t next = 0;
  uint64_t child = 0;
  int32_t member = 0;
  uint8_t next_kind = 0;
  uint8_t next_code = 0;
  uint8_t child_code = 0;
  uint8_t child_kind = 0;
};
inline constexpr int kMaxRecordLength = 1 + 8 + 8 + 4 + 4;

// Encodes a record into out (at least kMaxRecordLength bytes), returns its length; *code = f.
int encode_record(const IndexRecordFields& r, unsigned char* out, uint8_t* code);
// Decodes a record whose code byte is in[0]; returns its length (without an I_SHRT tail).
int decode_record(const unsigned char* in, IndexRecordFields* r);
// I_SHRT key tail: members in width bytes each.
void encode_tail(const int32_t* members, int count, int width, unsigned char* out);
void decode_tail(const unsigned char* in, int count, int width, int32_t* members);

// A run of items: count, then per item its member and values. Encodes the narrowed run (or the
// unnarrowed 0x0f form) into out; returns its length; *code = the run's code byte.
size_t run_length(int count, int member_width, int count_width, int value_count);
size_t encode_run(const int32_t* members, const double* values, int count, int value_count, bool narrow,
                  unsigned char* out, uint8_t* code);

// A value that went beyond a double: an infinity, or a NaN other than the host missing value (the
// sum of infinities of both signs). encode_run stores every value that is not finite as the host
// missing value, the one form every reader takes as missing.
bool overflowed_value(double v);
// Counts the cell of key (value_count values) on t when one of its values went beyond a double,
// keeping the smallest such key. Calling thread only (it may take host memory).
void note_overflowed(tcb* t, const int32_t* key, const double* values);
// Adds count cells beyond a double whose smallest key is smallest (null when count is 0) to t.
void note_overflowed_cells(tcb* t, int64_t count, const int32_t* smallest);
// The rule of note_overflowed_cells for a count and key held elsewhere: adds count cells to *noted
// and keeps in kept (n members) the smaller of its key and smallest (smallest alone while *noted
// was 0).
void keep_overflowed(int64_t* noted, int32_t* kept, int64_t count, const int32_t* smallest, size_t n);
// Adds count totals on the missing marker whose smallest key is smallest to t (tcb.marker_cells).
void note_marker_cells(tcb* t, int64_t count, const int32_t* smallest);
// Forgets t's counts of overflowed and marker cells and frees their keys.
void release_overflowed(tcb* t);

// The 24-byte head closing an index stream (native layout).
inline constexpr int kTrieHeadLength = 24;
void encode_trie_head(uint64_t child_distance, uint8_t child_code, uint8_t child_kind, unsigned char* out);
OffsetRecord decode_trie_head(const unsigned char* in);

// ---------------------------------------------------------------------------------------------
// Catalog I/O behind the streams (stream_io.cpp). Tests replace it to inject failures.
struct SwapIo {
  long (*open_temp)(CatalogEntry** entry);  // "PUTILITY" temporary entry, mode 0x1408
  int (*close)(CatalogEntry* entry, int discard);
  long (*read)(CatalogEntry* entry, void* buffer, std::size_t length);
  long (*write)(CatalogEntry* entry, const void* buffer, std::size_t length);
  double (*noted)(CatalogEntry* entry);
  long (*pntd)(CatalogEntry* entry, double position);
  // Reads at position without the entry's position, so that threads may read one entry at once;
  // null: the caller seeks and reads under a lock of its own.
  long (*read_at)(CatalogEntry* entry, void* buffer, std::size_t length, uint64_t position) = nullptr;
};
// The I/O in use (engine_set_swap_io in test_hooks.h replaces it).
const SwapIo& swap_io();

inline constexpr uint32_t kSeekHighLimit = 0x4000000;

void stream_ensure_buffer(tcb* t, StreamBlock* s);
// Seeks entry to position + base; 0 or the host's code (-1 when position is beyond the limit).
long stream_seek(CatalogEntry* entry, uint64_t position, double base);
void stream_flush(tcb* t, StreamBlock* s);
// Opens the stream's swap entry now rather than at its first flush (before other threads use the
// catalog).
void stream_open_entry(tcb* t, StreamBlock* s);
// Makes room for n bytes (n <= buffer size) and returns where they go; stream_advance commits them.
unsigned char* stream_reserve(tcb* t, StreamBlock* s, uint32_t n);
void stream_advance(tcb* t, StreamBlock* s, uint32_t n);
// Appends n bytes (any length); returns the stream position of the first.
uint64_t stream_append(tcb* t, StreamBlock* s, const void* bytes, uint64_t n);
// Fills the buffer so that position lies in it (the read placement of a stream built in memory).
void stream_read(tcb* t, StreamBlock* s, uint64_t position);
// The bytes [position, position + n) of the stream (n <= buffer size / 2), valid until the next
// stream call.
inline constexpr int kRecordHead = 0;
inline constexpr int kRecordRun = 2;
inline constexpr int kRecordIndex = 3;
inline constexpr int kRecordTail = 4;
// kind: the record kind fetched (2 item run, 3 index record, 4 its compressed tail; 0 the trie
// head), named in the log when the bytes cannot be had.
const unsigned char* stream_fetch(tcb* t, StreamBlock* s, uint64_t position, uint32_t n, int kind);
// Closes one swap entry, discarding it.
void swap_entry_close(CatalogEntry* entry);
// Closes both swap entries (discarding them) and clears the positions of both streams.
void discard_swap_entries(tcb* t);
// Empties the trie after a fatal failure inside swapping or loading: frees every node, discards the
// swap entries, clears the caches. The handle stays usable.
void abandon_trie(tcb* t);
// Dead-record accounting for a record of size bytes read back from s.
void account_dead(tcb* t, StreamBlock* s, uint64_t size);
// Counts the bytes of a record or item run reloaded (engine_swap_read_counts in test_hooks.h).
void count_loaded(uint64_t length);

// ---------------------------------------------------------------------------------------------
// Trie (trie_insert.cpp, engine_find_item.cpp, trie_merge.cpp)

inline TrieNode*& trie_root(tcb* t) {
  return t->index->root;
}
bool filter_allows(tcb* t, int32_t level, int32_t member);
inline bool same_key(const int32_t* a, const int32_t* b, int n) {
  return std::memcmp(a, b, 4 * size_t(n)) == 0;
}
// Start node of a search for key: tcb.last_node when it holds key[0], else the root.
TrieNode* start_node(tcb* t, const int32_t* key);
TrieNode* find_or_add_node(tcb* t, TrieNode* start, const int32_t* key, int32_t level);
// The item of the cell key, made with `values` when absent (*made tells which); the clock advances
// and the cell's node is stamped. The caller updates the values of an item that was there.
TrieItem* touch_cell(tcb* t, const int32_t* key, const double* values, bool* made);
// After a cell of key was touched: when the pool is over its budget, swaps the trie out except for
// the path of key, going down that path while the pool stays above half its budget.
void keep_pool_within_budget(tcb* t, const int32_t* key);

// Pushes the compressed leaf `node` at `level` down while its item key agrees with key: each node
// passed becomes an inner node over a new leaf one level deeper (recorded in path[l] when path is
// given). Returns the deepest leaf; *parted_level receives the level where the keys part.
// REQUIRES: node is a TItem whose item key differs from key.
TrieNode* push_leaf_down(tcb* t, TrieNode* node, const int32_t* key, int32_t level, TrieNode** path,
                         int32_t* parted_level);
TrieNode* lookup_node(tcb* t, TrieNode* start, const int32_t* key);
TrieNode* trieins(tcb* t, TrieNode* start, const int32_t* key, int32_t level, TrieNode* parent,
                  TrieNode** path);
TrieNode* sort_siblings_descending(tcb* t, TrieNode* parent, TrieNode* list, TrieNode** work);
// Stores a new item for an empty node from key and values; returns it.
TrieItem* fill_node(tcb* t, TrieNode* node, const int32_t* key, const double* values);
// Dead bytes of either stream above which an insertion first compacts the trie (250,000,000;
// engine_set_compaction_threshold in test_hooks.h changes it).
uint64_t engine_compaction_threshold();

// ---------------------------------------------------------------------------------------------
// Swapping (swap_out.cpp)

void swap_out(tcb* t);
// The smallest stamp other than 1 of the swappable nodes (TI_PTR, compressed TItem, I_OFF, I_SHRT above
// the last level) of list and everything below it in memory; UINT32_MAX when there is none.
uint32_t oldest_stamp(tcb* t, TrieNode* list);
// True while engine_set_swap_reference (test_hooks.h) asks for the slower ways swapping replaced.
bool swap_reference();
// Drops what swap-out remembered of the handle's oldest nodes: called wherever the trie is emptied,
// replaced or consumed, or its clock set back.
void stamp_record_release(tcb* t);
// Frees the handle's cache of swap-entry windows (stream_io.cpp).
void window_cache_release(tcb* t);
void disk_index(tcb* t, TrieNode* list, uint32_t threshold);
// Swaps out every node of list but the one holding member, which is returned (null when none).
TrieNode* swap_keep_path(tcb* t, TrieNode* list, int32_t member);
// Writes the items below list as item runs; true when a last-level run was made for parent.
bool write_items(tcb* t, TrieNode* list, TrieNode* parent);
// Appends the last-level run of `count` members and their values to the item stream; returns its
// position and sets *code to the run's code byte.
uint64_t write_item_run(tcb* t, const int32_t* members, const double* values, int count, uint8_t* code);
// Appends a compressed leaf (its key and values) as a run of one item, always narrowed and appended
// whole. Returns its position and sets *code.
uint64_t write_leaf_run(tcb* t, const int32_t* key, const double* values, uint8_t* code);
// Writes the index records of list; returns kind | code << 16 of the last record (0 when none) and
// its position in *address.
uint32_t write_index_list(tcb* t, TrieNode* list, bool free_placeholder, uint64_t* address);
// Appends the record of an I_OFF or I_SHRT node at the index stream's end; returns its code byte.
uint8_t write_record(tcb* t, TrieNode* node, uint64_t* position);
// While engine_save_trie writes t's streams, a signal ends the save here (the error jump -2, the
// interrupt said once); a swap-out, which writes through the same walks, is never stopped.
void save_interrupt_point(tcb* t);

// The first level (0 to key_length - 2) at which a key in ascending order leaves the last-level list
// whose key is prefix, or key_length - 1 when it lies in that list. Inline: it runs once per cell.
inline int level_left(const int32_t* key, const int32_t* prefix, int key_length) {
  for (int l = 0; l < key_length - 1; ++l)
    if (key[l] != prefix[l]) return l;
  return key_length - 1;
}

// The top-level list of a trie written in key order (sorted_load.cpp): made ready with the trie's
// streams, it takes I_OFF nodes after whatever top-level nodes the trie has.
class SortedTopList {
 public:
  explicit SortedTopList(tcb* t);
  // Appends the node of member, whose child (of kind and code) is at position.
  void append(int32_t member, uint64_t position, uint8_t kind, uint8_t code);

 private:
  tcb* t_;
  TrieNode* tail_ = nullptr;  // its last node
};

// Fills a handle built in memory with cells in strictly ascending key order (key length 2 or more),
// writing each finished subtree to the streams at once (sorted_load.cpp). Cells go after whatever
// top-level nodes the trie has, whose members must all be smaller.
class SortedTrieWriter {
 public:
  explicit SortedTrieWriter(tcb* t);
  void add(const int32_t* key, const double* values);
  void finish();

 private:
  struct LastRecord {  // the last record written of a list on disk: where the list is reached
    uint64_t address = 0;
    uint8_t kind = 0;
    uint8_t code = 0;
  };
  void close_level(int level);

  tcb* t_;
  int kl_;
  bool started_ = false;
  std::vector<int32_t> prefix_;    // the key of the current last-level list
  std::vector<int32_t> members_;   // that list's members
  std::vector<double> values_;     // and their values
  std::vector<LastRecord> lists_;  // per level: the current list on disk
  SortedTopList top_;
};

// Drops the cells of an open engine_add_cells batch (cell_batch.cpp); nothing when none is open.
void cell_batch_discard(tcb* t);

// ---------------------------------------------------------------------------------------------
// Loading (trie_load.cpp)

inline constexpr int32_t kLoadAll = INT32_MIN;
// Brings one level of an on-disk node back: I_OFF becomes TI_PTR over its children (an index list is
// read until want is met, the rest stays behind a NOFF); I_SHRT is unfolded by one level; NOFF is
// replaced by the records of its run until want is met. key holds the path down to the node (item
// keys take positions 0 .. key_length-2 from it).
void reload_in_place(tcb* t, TrieNode* node, const int32_t* key, int32_t want);
void load_sibling_run(tcb* t, TrieNode* noff, int32_t member);

// An index record as read back from the index stream: next and child absolute (a next exists when
// next_kind is not 0); a compressed leaf carries its key tail and child_kind kTItem. size is the
// bytes it takes on disk.
struct LoadedRecord {
  IndexRecordFields fields;
  bool is_short = false;
  std::vector<int32_t> tail;
  uint64_t size = 0;
};
// Reads the index record at position for a node at level into *r. Returns false when the record
// cannot belong there; a failed stream read takes the error jump.
bool read_stored_record(tcb* t, uint64_t position, int32_t level, LoadedRecord* r);
// The item run at position: checks its code and that its count items lie within the items stream,
// and returns the position of its first item (0 when it cannot be a run there).
uint64_t open_stored_run(tcb* t, uint64_t position, uint8_t code, uint32_t* count);

// The named loaders over reload_in_place (trie_open.cpp). lsubtre brings one on-disk node back;
// targeted, it follows key and returns the node reached for it (null when the key is absent).
// rechain reloads node in place until it is TI_PTR or TItem; with fill_key the key buffer takes
// the members known below the node (the I_SHRT tail) and -1 for the rest.
TrieNode* lsubtre(tcb* t, TrieNode* node, const int32_t* key, int targeted);
void rechain(tcb* t, TrieNode* node, int32_t* key, int fill_key);

// ---------------------------------------------------------------------------------------------
// Stored handles (trie_open.cpp)

// tcb.stored_start of a handle opened from storage: the region's start with this bit set, so that a
// region at position 0 still marks the handle as stored.
inline constexpr uint64_t kStoredHandleMark = uint64_t{1} << 63;
inline uint64_t stored_region_start(const tcb* t) {
  return t->stored_start & ~kStoredHandleMark;
}
// Rebuilds the working top level of a stored handle from tcb.level0_chain (the trie must be empty):
// each node copied with a copy of its record, direct slots re-pointed.
void copy_top_level(tcb* t);

// ---------------------------------------------------------------------------------------------
// Closing and saving (engine_lifecycle.cpp, trie_save.cpp)

void engine_close_down(tcb* t, int save);
// Writes the trie into tcb.entry at its current position and sets tcb.item_stream_size and
// tcb.stored_size. A failure (a read or write of the streams or of the copy) ends in the error
// jump with both sizes 0: the caller never stores the lengths of a region that was not written.
void engine_save_trie(tcb* t);
// Rewrites a trie whose streams carry many dead records (trie_insert.cpp).
void compact_trie(tcb* t);
// True when the dead records of either stream call for compaction at save.
bool compaction_due_at_save(const tcb* t);

}  // namespace voq::engine
