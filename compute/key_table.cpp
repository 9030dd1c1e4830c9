/*
 * Keeps item pointers and slot states in two parallel arrays, where the state decides whether a
 * pointer counts. Insert, find and remove follow the same probe path for a given hash, so the hash
 * callback must give equal items equal values. Growth moves items to new arrays, so a slot number
 * kept by a caller holds only until a later insert grows the table, unless on_relocate translates
 * it.
 */
#include "key_table.h"

#include <cstring>
#include <utility>

#include "voqhost/memory.h"

namespace voq::compute {
namespace {

constexpr int32_t kDefaultSize = 313;
constexpr double kGrowthLoad = 0.8;

// A prime size shares no factor with the step, so the path meets each slot once before it repeats.
// With size 53 and hash 1000 it starts at slot 46, steps by 18 and goes on to slot 11.
struct Probe {
  int32_t slot;
  int32_t step;
  int32_t size;
  Probe(uint32_t h, int32_t size_) : size(size_) {
    const auto s = static_cast<uint32_t>(size_);
    slot = static_cast<int32_t>(h % s);
    step = static_cast<int32_t>((h / s) % s);
    if (step == 0) step = 1;
  }
  void advance() { slot = static_cast<int32_t>((static_cast<int64_t>(slot) + step) % size); }
};

int32_t passing_size(int64_t n) {
  while (n < INT32_MAX && !table_size_is_prime(static_cast<int32_t>(n))) ++n;
  return static_cast<int32_t>(n);
}

int allocate(KeyTable* table, int32_t size) {
  auto* slots =
      static_cast<void**>(ymalloc(kGeneralPool, sizeof(void*) * static_cast<std::size_t>(size), kYmZero));
  // Zeroed states read as kSlotEmpty, which makes the new table empty without a further pass.
  auto* states =
      static_cast<int16_t*>(ymalloc(kGeneralPool, sizeof(int16_t) * static_cast<std::size_t>(size), kYmZero));
  if (slots == nullptr || states == nullptr) {
    ymfree(slots);
    ymfree(states);
    return 1;
  }
  table->slots = slots;
  table->states = states;
  table->size = size;
  table->count = 0;
  return 0;
}

// Puts an item into the first slot not in use on its probe path (no equality test): the slot.
int32_t place(KeyTable* table, void* item) {
  // The loop needs no bound, because the grown table has more slots than the old one had items.
  Probe p(table->hash(item), table->size);
  while (table->states[p.slot] == kSlotInUse) p.advance();
  table->slots[p.slot] = item;
  table->states[p.slot] = kSlotInUse;
  ++table->count;
  return p.slot;
}

int grow(KeyTable* table) {
  KeyTable grown = *table;
  if (allocate(&grown, passing_size(static_cast<int64_t>(table->size) + 3)) != 0) return -2;
  int32_t* map = nullptr;
  if (table->on_relocate != nullptr) {
    map =
        static_cast<int32_t*>(ymalloc(kGeneralPool, sizeof(int32_t) * static_cast<std::size_t>(table->size)));
    if (map == nullptr) {
      ymfree(grown.slots);
      ymfree(grown.states);
      return -2;
    }
  }
  // Removed slots map to -1 like empty ones and are not carried over, so growth also drops the
  // marks that lengthen searches.
  for (int32_t i = 0; i < table->size; ++i) {
    const bool used = table->states[i] == kSlotInUse;
    const int32_t at = used ? place(&grown, table->slots[i]) : -1;
    if (map != nullptr) map[i] = at;
  }
  // The callback still sees the old arrays and size, and must not keep the map, which is freed
  // next.
  if (map != nullptr) table->on_relocate(table, map);
  ymfree(map);
  ymfree(table->slots);
  ymfree(table->states);
  table->slots = grown.slots;
  table->states = grown.states;
  table->size = grown.size;
  return 0;
}

}  // namespace

int table_size_is_prime(int32_t n) {
  if (n != 2 && n % 2 == 0) return 0;
  if (n != 3 && n % 3 == 0) return 0;
  if (n != 5 && n % 5 == 0) return 0;
  // Candidates 7, 11, 13, 17, 19, 23, 29, 31, 37, ...: the residues modulo 30 prime to it.
  static constexpr int kSteps[] = {4, 2, 4, 2, 4, 6, 2, 6};  // 7->11->13->17->19->23->29->31->37
  // 53 passes because 7 does not divide it and 11 * 11 exceeds it; 49 fails at 7. The 64-bit d
  // keeps d * d from overflowing near INT32_MAX.
  int64_t d = 7;
  for (int i = 0; d * d <= n; d += kSteps[i], i = (i + 1) % 8)
    if (n % d == 0) return 0;
  return 1;
}

uint32_t text_key_hash(const char* text) {
  const std::size_t length = std::strlen(text);
  if (length == 0) return 0;
  const auto at = [&](std::size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(text[i])); };
  // "sales" has length 5, so characters 1, 2 and 3 give 97 * 108 * 101 = 1058076. Texts that
  // differ elsewhere collide, and compare tells them apart.
  return at(length / 4) * at(length / 2) * at(3 * (length / 4));
}

// The reset drops any arrays the table already holds, so free a used table first.
int key_table_create(KeyTable* table, int32_t size, void* owner, KeyRelocate on_relocate, KeyCompare compare,
                     KeyHash hash, KeyRelease release) {
  *table = KeyTable{};
  table->owner = owner;
  table->on_relocate = on_relocate;
  table->compare = compare;
  table->hash = hash;
  table->release = release;
  return allocate(table, passing_size(size == 0 ? kDefaultSize : (size < 1 ? 1 : size)));
}

int key_table_insert(KeyTable* table, void* item, int32_t* slot) {
  // Six items in 7 slots give 0.857, so the next insert grows the table to 11, even if it then
  // finds an equal item and returns -1.
  if (table->size > 0 && static_cast<double>(table->count) / table->size > kGrowthLoad && grow(table) != 0)
    return -2;
  Probe p(table->hash(item), table->size);
  for (int32_t probes = 0; table->states[p.slot] == kSlotInUse; ++probes, p.advance()) {
    if (table->compare(table->slots[p.slot], item) == 0) {
      if (slot) *slot = p.slot;
      return -1;
    }
    if (probes >= table->size) return -2;
  }
  table->slots[p.slot] = item;
  table->states[p.slot] = kSlotInUse;
  ++table->count;
  if (slot) *slot = p.slot;
  return 0;
}

int key_table_find(const KeyTable* table, const void* key, void** found) {
  if (table->size <= 0) return -3;
  Probe p(table->hash(key), table->size);
  for (int32_t probes = 0; probes < table->size; ++probes, p.advance()) {
    const int16_t state = table->states[p.slot];
    // An insert would have taken this empty slot, so the key cannot lie further along; a removed
    // slot proves nothing and is passed over.
    if (state == kSlotEmpty) return -3;
    if (state == kSlotInUse && table->compare(table->slots[p.slot], key) == 0) {
      if (found) *found = table->slots[p.slot];
      return p.slot;
    }
  }
  return -3;
}

int key_table_remove(KeyTable* table, const void* key) {
  if (table->size <= 0) return -3;
  Probe p(table->hash(key), table->size);
  for (int32_t probes = 0; probes <= table->size; ++probes, p.advance()) {
    const int16_t state = table->states[p.slot];
    if (state == kSlotEmpty) return -3;
    if (state == kSlotInUse && table->compare(table->slots[p.slot], key) == 0) {
      void* item = table->slots[p.slot];
      // Marking the slot empty instead would cut off items placed further along paths that cross
      // it.
      table->states[p.slot] = kSlotRemoved;
      table->slots[p.slot] = nullptr;
      --table->count;
      if (table->release) table->release(item);
      return 0;
    }
  }
  return -3;
}

void* key_table_next(const KeyTable* table, int32_t* index) {
  // At the end *index stays at size, so further calls keep returning null. Removing the returned
  // item moves no other, but an insert that grows the table upsets the walk.
  if (*index >= table->size || *index < -1) return nullptr;
  for (++*index; *index < table->size; ++*index)
    if (table->states[*index] == kSlotInUse) return table->slots[*index];
  return nullptr;
}

void key_table_free(KeyTable* table) {
  if (table->release != nullptr)
    for (int32_t i = 0; i < table->size; ++i)
      if (table->states[i] == kSlotInUse) table->release(table->slots[i]);
  ymfree(table->slots);
  ymfree(table->states);
  table->slots = nullptr;
  table->states = nullptr;
  // With size 0, find and remove answer -3 without touching the arrays.
  table->count = table->size = 0;
}

}  // namespace voq::compute
