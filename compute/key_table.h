// The key table: a hash table of item pointers with open addressing (double hashing) and callbacks.
//
// It holds the formula keys of a dependency structure, the members of a cached dimension hierarchy,
// and the patterns of a dependency check. Its exact sizes and growth are part of its behaviour:
//   - a size asked for is raised to the next number that passes table_size_is_prime (0 means 313), so
//     50 gives 53;
//   - before an insert, when count / size > 0.8 the table grows to the first passing size at least
//     size + 3 (7 -> 11 -> 17 ...), re-inserting every item in slot order;
//   - probing starts at hash mod size and steps by (hash div size) mod size (1 when that is 0);
//   - removal marks the slot removed; an insert reuses the first slot not in use it meets.
// Items belong to the caller unless `release` is set, which frees an item when it is removed and when
// the table is freed. Slot arrays come from the host's general pool.
#pragma once

#include <cstdint>

namespace voq::compute {

inline constexpr int16_t kSlotEmpty = 0;
inline constexpr int16_t kSlotInUse = 1;
inline constexpr int16_t kSlotRemoved = 2;

struct KeyTable;
using KeyRelocate = void (*)(KeyTable* table, const int32_t* old_to_new);
using KeyCompare = int (*)(const void* item, const void* key);  // 0 when equal
using KeyHash = uint32_t (*)(const void* key);
using KeyRelease = void (*)(void* item);

struct KeyTable {
  void** slots = nullptr;
  int16_t* states = nullptr;
  int32_t count = 0;
  int32_t size = 0;
  void* owner = nullptr;
  KeyRelocate on_relocate = nullptr;
  KeyCompare compare = nullptr;
  KeyHash hash = nullptr;
  KeyRelease release = nullptr;
};

// 0, or 1 when memory runs out.
int key_table_create(KeyTable* table, int32_t size, void* owner, KeyRelocate on_relocate, KeyCompare compare,
                     KeyHash hash, KeyRelease release);
// 0 inserted (*slot = its slot); -1 an equal item is there (*slot = its slot, nothing stored); -2 out of
// memory while growing.
int key_table_insert(KeyTable* table, void* item, int32_t* slot);
// The slot of the item equal to key (*found = the item), or -3.
int key_table_find(const KeyTable* table, const void* key, void** found);
// 0 removed (and released), or -3.
int key_table_remove(KeyTable* table, const void* key);
// The next item in use after slot *index (start with -1), or null at the end.
void* key_table_next(const KeyTable* table, int32_t* index);
// Releases every item in use (with `release`) and frees the slot arrays.
void key_table_free(KeyTable* table);
// 1 when n passes: n is 2 or odd, 3 or not a multiple of 3, 5 or not a multiple of 5, and no number
// from 7 on that leaves 1, 7, 11, 13, 17, 19, 23 or 29 divided by 30 and is at most sqrt(n) divides it.
int table_size_is_prime(int32_t n);

// The product of the characters at L/4, L/2 and 3(L/4) of a NUL-terminated text of length L, as
// unsigned bytes (0 for the empty text).
uint32_t text_key_hash(const char* text);

}  // namespace voq::compute
