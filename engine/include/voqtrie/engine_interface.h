// The engine interface: eighteen functions registered by voqtrie under ENGINE_INTERFACE_ID.
//
// Class modules load the engine on demand (engine_load) and reach function n through the host's
// dispatcher as word n of the registered vector (word 0 holds the count, 19). Every function but 1
// and 6 takes the engine handle first. Fatal engine failures end in vtlgjmp (see voqhost/jump.h).
#pragma once

#include <cstdint>

struct tcb;
struct TrieItem;
struct NodePool;
struct FdbDimension;
struct OutputDataSet;
struct HostPool;
struct HostListRecord;
struct CurrencyEntry;
struct ModuleEntryReply;
class ComputedCopySource;

inline constexpr uint32_t ENGINE_INTERFACE_ID = 0xf017d;

// The one list of the interface's functions, in vector order: X(number, Name, member) for the
// routine engine_<member>. The function numbers below, the registered vector (engine_interface_vector.cpp)
// and the typed pointers of EngineCalls (frame/engine_calls.h) are all made from it.
#define VOQ_ENGINE_FUNCTIONS(X)                     \
  X(1, Unregister, unregister)                      \
  X(2, InsertItem, insert_item)                     \
  X(3, FindItem, find_item)                         \
  X(4, Consolidate, consolidate)                    \
  X(5, Close, close)                                \
  X(6, Create, create)                              \
  X(7, NewItem, new_item)                           \
  X(8, MergeInto, merge_into)                       \
  X(9, OpenStored, open_stored)                     \
  X(10, Reset, reset)                               \
  X(11, ConvertCurrency, convert_currency)          \
  X(12, RemoveMember, remove_member)                \
  X(13, CopyComputed, copy_computed)                \
  X(14, CollectCombinations, collect_combinations)  \
  X(15, WriteDataset, write_dataset)                \
  X(16, WriteDatasetOrdered, write_dataset_ordered) \
  X(17, AddCells, add_cells)                        \
  X(18, FindItems, find_items)

// Function numbers in the interface vector (kEngineUnregister = 1 ...).
enum EngineFunction : int {
#define VOQ_ENGINE_FUNCTION_NUMBER(number, Name, member) kEngine##Name = number,
  VOQ_ENGINE_FUNCTIONS(VOQ_ENGINE_FUNCTION_NUMBER)
#undef VOQ_ENGINE_FUNCTION_NUMBER
};
#define VOQ_ENGINE_FUNCTION_ONE(number, Name, member) +1
inline constexpr int kEngineFunctionCount = 0 VOQ_ENGINE_FUNCTIONS(VOQ_ENGINE_FUNCTION_ONE);
#undef VOQ_ENGINE_FUNCTION_ONE
static_assert(kEngineFunctionCount == 18);

int engine_unregister();
TrieItem* engine_insert_item(tcb* handle, TrieItem** ref);
TrieItem* engine_find_item(tcb* handle, TrieItem** ref);
// Consolidates the handle's cells along every dimension's hierarchy (see voqtrie/consolidation.h).
// *first_dimension is replaced by the new first record when the dimensions are reordered.
int engine_consolidate(tcb* handle, FdbDimension** first_dimension, FdbDimension* account_dimension,
                       int32_t account_position, int32_t has_balance_accounts, int32_t journal_position,
                       int32_t organization_position, int32_t partner_position, int32_t eliminate,
                       const char* display_signs, OutputDataSet* audit, uint32_t options, HostPool* pool);
void engine_close(tcb* handle);
tcb* engine_create(int32_t key_length, int32_t value_count, int32_t memory_mb, int32_t buffer_kb,
                   NodePool* shared);
TrieItem* engine_new_item(tcb* handle, int32_t key_bytes, int32_t value_bytes);
void engine_merge_into(tcb* source, tcb* target, FdbDimension* remap_chain, int32_t duplicates_allowed,
                       int32_t add_values);
void engine_open_stored(tcb* handle, int32_t direct_count, double start, double item_length,
                        double total_length);
void engine_reset(tcb* handle);
// The 28 words of the interface table (a double takes two): the table of target currencies, the
// strides and group map of the rate index, five key positions, the missing value, rounding, the
// triangulation settings, the group not converted, the keep-currency flags and the local-currency
// entries (voqtrie/currency_conversion.h gives each its meaning).
int engine_convert_currency(tcb* source, tcb** out, CurrencyEntry* first, CurrencyEntry* end,
                            int32_t stride_group, int32_t stride_2, int32_t stride_3,
                            const int32_t* group_map, int32_t organization_position, int32_t rate_position_2,
                            int32_t rate_position_3, int32_t currency_position,
                            int32_t local_currency_position, double missing_value, int32_t rounding_mode,
                            double rounding_unit, int32_t triangulation, int32_t intermediate_decimals,
                            double* non_euro_to_euro, const double* euro_rates, double* const* euro_to_target,
                            int32_t euro_member, int32_t group_not_converted, int32_t diagnostic_limit,
                            const char* keep_currency, const int32_t* local_currency_entries);
void engine_remove_member(tcb* handle, int32_t level, int32_t member);
// The model's side of the copy is what it implements of voqtrie/computed_copy.h.
void engine_copy_computed(tcb* source, tcb* target, ComputedCopySource* model);
// The interface table's six words, then one added word: member_maps[i] holds map_lengths[i]
// entries, so that a stored member beyond a map excludes its cell instead of reading past the map
// (see voqtrie/combinations.h).
void engine_collect_combinations(tcb* handle, HostPool* pool, const int32_t* positions,
                                 int32_t* const* member_maps, int32_t count, int32_t flags,
                                 const int32_t* map_lengths);
int engine_write_dataset(tcb* handle, FdbDimension* first_dimension, OutputDataSet* data_set);
// The interface table's five words. The table gives no result; this one returns 0, or -1 after one
// error line when the lists do not fit the trie (nothing is written then), so that an export can
// tell a failure from an empty trie.
int engine_write_dataset_ordered(tcb* handle, FdbDimension* first_dimension, OutputDataSet* data_set,
                                 HostListRecord* dimension_order, HostListRecord* dimension_members);

// Adds many cells at once, for a caller that fills a trie from unordered rows (one value per cell):
// the cells are collected in sorted runs and written into the trie in key order when the batch
// ends, which is far cheaper than a search per row. The first call of a batch takes `limits`, the
// member count of every key position (members 0 to limit-1); later calls ignore it. count > 0 adds
// `count` cells (keys: count x key_length members; values: count doubles) and returns 0, or -1 when a
// member lies outside its limit (that cell and the ones after it are not added). count 0 ends the
// batch: each distinct key's values are summed in the order they were added (starting from 0), the
// sums go into the trie (a new key takes its sum, a key already in the trie adds it) and the number
// of new keys is returned. A handle with a batch open must end it before any other call but
// engine_reset and engine_close, which discard it. Failures of the temporary entry end in the jump.
int64_t engine_add_cells(tcb* handle, const int32_t* limits, int32_t count, const int32_t* keys,
                         const double* values);

// Looks up the cells that differ from (*ref)->key only in the member at key position `position`, one
// per members[k], as engine_find_item would one by one, without keeping anything between calls: the
// search passes the shared part of the key once and looks each member up below it. The values of
// cell k go to values[k * value_count ...], `missing` in each for a cell the trie does not hold.
// (*ref)->key is left as it was. Returns the number of cells found, or -1 for a position outside
// the key or a negative count (nothing is read then).
int32_t engine_find_items(tcb* handle, TrieItem** ref, int32_t position, const int32_t* members,
                          int32_t count, double missing, double* values);

// The bind routine named by MCB_VOQTRIE: registers the interface vector with viexprt, ignores its
// result and returns 0.
int engine_register(std::uintptr_t value, ModuleEntryReply* reply);

// The registered vector: word 0 = 19, word n = function n.
extern const std::uintptr_t engine_interface_vector[kEngineFunctionCount + 1];
