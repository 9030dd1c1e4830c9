// The engine handle and the records of the trie store.
//
// A `tcb` is the handle of one trie of member numbers: engine_create makes it (zeroed, from the
// host's general pool) and the caller owns it; the caller sets the fields marked "caller" below and
// passes the handle first to every engine function. After engine_close the caller frees the `tcb`
// (ymfree), `tcb.direct_nodes`, `tcb.overflowed_key`, `tcb.marker_key` and the NodePool records itself.
//
// Nodes, items and the small records hung from nodes are blocks of one size from a NodePool. The
// pool counts live blocks against a budget expressed in the documented accounting node size
// (`NodePool::node_size`); the physical block (`NodePool::block_size`) is at least as large and
// holds the 64-bit records. When more blocks are live than the budget allows, subtrees are written
// to two buffered streams (items and index) and read back when a search reaches them.
//
// Node kinds (TrieNode::tag):
//   kTiNone  0  empty node (removed, or made and not yet filled); payload null
//   kTiPtr   1  inner node; payload = first child TrieNode
//   kTItem   2  leaf; payload = TrieItem. Above the last level it stands for its whole key (path
//               compression): the members below the node are in the item's key.
//   kIOff    3  node whose children are on disk; payload = OffsetRecord (absolute positions)
//   kIShrt   4  compressed leaf on disk; payload = ShortRecord (OffsetRecord + inline key tail of
//               the members of positions level .. key_length-2)
//   kNoff    5  placeholder (member -1) for a run of siblings on disk; payload = NoffRecord
//
// Invariants:
//   1. A sibling list holds at most one node per member, counting the members of its disk runs.
//   2. A list built by insertion keeps insertion order with its NOFF placeholder (if any) last; a
//      list built by trieins keeps descending member order with the placeholder first.
//   3. A node at level key_length-1 is a TItem (or empty); item runs hold whole last-level lists.
//   4. Every live block is counted in NodePool::live_nodes; freed blocks carry -3 in their key.
#pragma once

#include <cstddef>
#include <cstdint>

#include "voqhost/jump.h"
#include "voqhost/keyed_index.h"

struct HostPool;
struct CatalogEntry;
namespace voq::engine {
struct ConsolidationState;
struct SiblingIndex;
struct StampRecord;
struct WindowCache;
struct CellBatch;
}  // namespace voq::engine

// Codes of the engine error jump (tcb.error_jump; voqhost/jump.h).
inline constexpr int kJumpFailed = -1;        // the call failed: memory ran out (tcb.out_of_memory set), or
                                              // stored data was damaged or could not be read
inline constexpr int kJumpWrite = -2;         // a stream could not be written
inline constexpr int kJumpStreamLimit = 160;  // a stream would grow past 4 GB

// Node kinds.
inline constexpr uint8_t kTiNone = 0;
inline constexpr uint8_t kTiPtr = 1;
inline constexpr uint8_t kTItem = 2;
inline constexpr uint8_t kIOff = 3;
inline constexpr uint8_t kIShrt = 4;
inline constexpr uint8_t kNoff = 5;

inline constexpr int32_t kNoffMember = -1;   // member of a NOFF placeholder
inline constexpr int32_t kFreedMember = -3;  // member word of a freed block

struct TrieNode {
  int32_t key;     // member number at this node's level
  int32_t level;   // key position, 0 for the top level
  int32_t stamp;   // tcb.clock when a search last touched the node
  uint8_t tag;     // node kind
  void* payload;   // depends on the kind
  TrieNode* next;  // next sibling; the link of the pool's free list in a freed block
};

// Leaf record: the values follow the two addresses and the key follows the values.
struct TrieItem {
  int32_t* key;
  double* values;
};

// Disk address of a node's following siblings (next) and of its children (child). In memory the
// positions are absolute stream positions; the four code bytes are as in the stored head.
struct OffsetRecord {
  uint32_t next_high;
  uint32_t next_low;
  uint32_t child_high;
  uint32_t child_low;
  uint8_t next_kind;   // kind of the record the next address reaches (3, 4), 0 when none
  uint8_t next_code;   // its code byte
  uint8_t child_code;  // code byte of the child record or item run
  uint8_t child_kind;  // 2 item run, 3 or 4 index record
  int32_t member;      // the member while the record is written

  uint64_t next_position() const { return (uint64_t{next_high} << 32) | next_low; }
  uint64_t child_position() const { return (uint64_t{child_high} << 32) | child_low; }
  void set_next(uint64_t p) { next_high = uint32_t(p >> 32), next_low = uint32_t(p); }
  void set_child(uint64_t p) { child_high = uint32_t(p >> 32), child_low = uint32_t(p); }
};
static_assert(sizeof(OffsetRecord) == 24);

// Payload of an I_SHRT node: its record and the inline key tail that follows it.
struct ShortRecord {
  OffsetRecord record;
  int32_t* tail;  // points just past this struct
};

// One block of a NOFF member set: link, then members filled with 0xff before use.
struct MemberBlock {
  MemberBlock* next;
  int32_t* members() { return reinterpret_cast<int32_t*>(this + 1); }
};

// Payload of a NOFF placeholder: where its run of siblings lies on disk and, when the set is kept,
// which members the run holds (no member blocks = the run may hold any member).
struct NoffRecord {
  uint64_t address;       // stream position of the newest record of the run
  uint32_t member_count;  // members stored in the blocks
  MemberBlock* first_block;
  uint8_t size_code;     // code byte of the record at address
  uint8_t carried;       // kind (3 or 4) of the record at address; 0: nothing on disk (0 is a valid address)
  uint8_t member_width;  // 4
};

// An element of a filter's keyed index, and the layout of tcb.filter_probe: the index links, then the
// member number as a 4-byte key.
struct FilterElement {
  TreeNodeHeader links;
  int32_t member;
};
inline constexpr int32_t kFilterKeyOffset = static_cast<int32_t>(offsetof(FilterElement, member));

// Member filter of one key position (set by the caller). count 0: every member passes; otherwise
// the members that pass are the elements of the host keyed index at `index` (member at offset 16).
struct FilterEntry {
  char name[8];
  char* selected_names;
  int32_t count;         // selected members; 0 = no filtering
  int32_t member_count;  // members of the dimension (request filters only)
  int32_t* members;
  void* index;  // keyed-index root of the selected member numbers
  int32_t on_axis;
};

// One buffered stream (items or index). Positions are stream-relative; byte 0 lies at `base` in
// the catalog entry. While writing, buffer[0, used) holds stream bytes [position, position+used) and
// end = position + used; when used is 0 the buffer may hold [cached_position, +cached_length) read
// back from disk.
struct StreamBlock {
  uint64_t position;
  uint64_t size;
  uint64_t end;
  uint64_t run_start;
  unsigned char* buffer;
  uint32_t buffer_size;
  uint32_t used;
  uint32_t cursor;
  uint32_t valid;
  double base;
  uint64_t cached_position;
  uint32_t cached_length;
  CatalogEntry* entry;
  TrieNode* root;  // index stream only: the root of the trie in memory
  uint64_t dead_bytes;
  uint32_t dead_count;
};

// Lists the pool's free blocks are dealt round (node_pool.cpp).
inline constexpr int kFreeLists = 8;

struct NodePool {
  int64_t memory_limit;        // bytes the pool may use
  int32_t stream_buffer_size;  // buffer bytes of each StreamBlock
  int64_t node_budget;         // live blocks above which the engine swaps out
  HostPool* host_pool;
  unsigned char* chunk_cursor;
  unsigned char* chunk_end;
  int64_t bytes_taken;
  int32_t chunk_size;
  int64_t live_nodes;
  TrieNode* free_heads[kFreeLists];  // freed blocks: block i of the stack heads list i % kFreeLists
  int64_t free_count;                // freed blocks on the lists
  uint32_t node_size;                // accounting size: max(24, 8vc+4kl+8, 4kl+24) rounded up to 8
  int32_t reference_count;
  uint32_t block_size;  // physical size of every block (>= node_size, holds the 64-bit records)
};

// Option bits of tcb.options.
inline constexpr uint32_t kOptionTiming = 0x10;
inline constexpr uint32_t kOptionNoCompaction = 0x20;

// The parts a journal member plays in a consolidation (tcb.journal_roles): the journal members
// whose IDs begin with ELIM, DUPD, DUPE, JOUR, TOTA or BASE.
inline constexpr uint8_t kJournalElim = 0x1;
inline constexpr uint8_t kJournalDupd = 0x2;
inline constexpr uint8_t kJournalDupe = 0x4;
inline constexpr uint8_t kJournalJour = 0x8;
inline constexpr uint8_t kJournalTota = 0x10;
inline constexpr uint8_t kJournalBase = 0x20;

struct tcb {
  int32_t value_count;        // doubles per item
  int32_t key_length;         // key positions per item
  uint64_t item_stream_size;  // length of the item stream written by the last save
  uint64_t stored_size;       // total length of the saved engine data
  double missing_value;       // caller: value the combination scan treats as absent
  StreamBlock* index;         // index stream; index->root is the root of the trie
  StreamBlock* items;         // item stream
  CatalogEntry* entry;        // caller: entry to read from / save into
  uint64_t stored_start;      // non-zero: opened from storage (read-only)
  TrieNode* level0_chain;     // master copy of the stored top level
  int32_t direct_count;       // number of direct slots
  TrieNode** direct_nodes;    // direct mode: top-level node per first member
  int32_t items_added;        // merge target: items added as new keys
  unsigned char* found_copy;  // stored handle: copy of the last found item
  int32_t found_copy_size;
  int32_t clock;          // access clock
  void* value_converter;  // caller: representation converter of item values
  void* value_buffers[2];
  NodePool* pool;
  TrieNode* last_node;  // top-level node the last search went through
  uint8_t direct_mode;  // caller: 1 = top level through direct_nodes
  NodePool* shared_pool;
  uint8_t rebuilding;    // set while compaction copies the trie
  FilterEntry* filters;  // caller: key_length entries, or null
  int32_t combination_key_size;
  int32_t combination_key_offset;
  int32_t combination_record_size;
  void* combination_index;
  void* combination_chain;
  int32_t combination_count;
  FilterElement* filter_probe;  // caller: probe record; the engine writes the member into it
  void* record_converter;       // caller: representation converter of node records and the head
  JumpBuffer error_jump;        // target of the engine error jump
  uint32_t options;
  voq::engine::ConsolidationState* consolidation_state;
  int32_t elim_member;
  int32_t dupd_member;
  int32_t dupe_member;
  int32_t jour_member;
  int32_t base_member;
  int32_t tota_member;
  int32_t currency_position;
  int32_t local_currency_member;
  int32_t org_position;
  uint8_t roll_local_currency;
  uint8_t reclass_journals;
  voq::engine::SiblingIndex*
      sibling_index;                   // engine: side index of long sibling lists (heap, outside the budget)
  uint8_t out_of_memory;               // engine: the last jump kJumpFailed was a memory shortage
  voq::engine::CellBatch* cell_batch;  // engine: cells of an open engine_add_cells batch (heap)
  voq::engine::StampRecord* stamp_record;  // engine: oldest nodes kept by the last swap-out (heap)
  voq::engine::WindowCache* window_cache;  // engine: recent windows read from the swap entries (heap)
  // Cells whose value went beyond a double (an infinity, or the NaN of adding infinities of both
  // signs), which the stored format holds as the host missing value: counted as their runs are
  // written (saved, swapped out, or handed over by a consolidation), with the smallest such key
  // (key_length members in the general pool, freed by engine_reset or by the caller with the tcb).
  int64_t overflowed_cells;
  int32_t* overflowed_key;
  // Totals of a consolidation that came to exactly the missing marker: stored as they are, so that a
  // reader takes them as missing. Counted as the result is handed over, with the smallest such key
  // (kept and freed as overflowed_key).
  int64_t marker_cells;
  int32_t* marker_key;
  // Caller: the part each journal member plays (kJournal* bits, journal_role_count entries), or
  // null: then only the members above play them. The members above are those entries are booked on.
  const uint8_t* journal_roles;
  int32_t journal_role_count;
  // Caller: 1 for each currency member that is a local currency (local_currency_count entries), or
  // null: then local_currency_member alone is.
  const uint8_t* local_currencies;
  int32_t local_currency_count;
};
