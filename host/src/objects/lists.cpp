// Host list service: ids, records, named and positional items, deep copy and delete.
#include "voqhost/lists.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <unordered_map>
#include <vector>

#include "list_registry.h"
#include "voqhost/memory.h"

using voq::host::names_equal;

// Items made together by host_list_append_texts: one allocation, this header followed by the items,
// freed when the last of them is released.
struct HostListItemBlock {
  // Items of this block that are constructed and not yet released. host_list_append_texts raises
  // it one item at a time, and the memory goes when it is back to 0.
  std::size_t live = 0;
};

// An item made by new_item stands alone and is simply deleted. One from a block has only its
// destructor run, because its memory is part of the larger allocation: after three texts are
// appended and one is deleted, live is 2 and the whole block stays allocated.
void HostListRecord::ItemRelease::operator()(HostListItem* item) const noexcept {
  HostListItemBlock* block = item->block;
  if (block == nullptr) {
    delete item;
    return;
  }
  item->~HostListItem();
  if (--block->live == 0) {
    block->~HostListItemBlock();
    ::operator delete(block);
  }
}

namespace {

using ItemPtr = std::unique_ptr<HostListItem, HostListRecord::ItemRelease>;
// The header's size rounded up to a multiple of the item's alignment, so that the first item
// behind it is aligned: a header of 8 bytes and an alignment of 16 give (8 + 15) / 16 * 16 = 16.
constexpr std::size_t kBlockHeader =
    (sizeof(HostListItemBlock) + alignof(HostListItem) - 1) / alignof(HostListItem) * alignof(HostListItem);

// Ids resolved lately, at id modulo their count; an entry goes when its list leaves the registry
// (ids are never used again). Constant-initialised, so a hit needs no registry.
struct Recent {
  // 0 marks an empty entry. No list has that id, and host_list_record turns it away before it
  // looks here.
  int32_t id = 0;
  HostListRecord* record = nullptr;
};
// Each id has one possible place, so ids 5 and 1029 share entry 5 and the one resolved later
// pushes the other out. That costs a registry lookup and nothing else.
constinit std::array<Recent, 1024> recent{};
Recent& recent_of(int32_t id) {
  // The cast to unsigned keeps the index in range for a negative id too: -1 lands on entry 1023.
  return recent[static_cast<uint32_t>(id) % recent.size()];
}

struct Registry {
  // Owns the records. They are allocated one by one, so a HostListRecord pointer stays valid when
  // the map grows and moves its table.
  std::unordered_map<int32_t, std::unique_ptr<HostListRecord>> lists;  // by id
  int32_t last_id = 0;
  void forget(int32_t id) {
    // The entry may by now belong to another id with the same remainder, so it is cleared only on
    // an exact match. Without this call a removed list would still resolve, to a destroyed record.
    if (Recent& e = recent_of(id); e.id == id) e = Recent{};
  }
};

Registry& registry() {
  // Made on first use, so lists can be created from static initialisers in other files whatever
  // their order.
  static Registry r;
  return r;
}

// Trailing zero bytes are dropped as well as blanks, so a padded or terminated name equals the
// bare one. Leading blanks count.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
  return s;
}

std::string_view view(const char* p, int32_t n) {
  // Null or a length of 0 or less becomes an empty view, which lets callers pass an absent name or
  // text without a test of their own.
  if (p == nullptr || n <= 0) return {};
  return {p, static_cast<std::size_t>(n)};
}

// Stores the text as a length byte followed by the characters. All characters are kept, but the
// byte stops at 255: a text of 300 makes 301 bytes with 255 in front, and readers of the counted
// form see the first 255.
void set_text(HostListItem& item, std::string_view text) {
  item.counted.assign(text.size() + 1, 0);
  item.counted[0] = static_cast<unsigned char>(std::min<std::size_t>(text.size(), 255));
  if (!text.empty()) std::memcpy(item.counted.data() + 1, text.data(), text.size());
}

ItemPtr new_item(char type, std::string_view name) {
  // Callers must test for null and report it before they touch the list; that is how a failed
  // allocation leaves a list as it was.
  if (!voq::host::memory_available()) return nullptr;
  ItemPtr item(new HostListItem);
  item->type = type;
  item->name.assign(name);
  // Only numeric types start at 0 here; text and list items keep the number that HostListItem
  // itself starts with.
  if (type != 'L' && !(type == 'C' || type == 'P' || type == '$' || type == 'T')) item->number = 0;
  // Leaves one zero byte, so the length byte can be read in an item of any type.
  set_text(*item, {});
  return item;
}

// Index (0-based) of the occurrence-th item called name, or -1.
int find_named(const HostListRecord* list, std::string_view name, int32_t occurrence) {
  if (list == nullptr) return -1;
  int seen = 0;
  // An occurrence of 0 or less means the first. With the names A, B, a, occurrence 2 of "A" gives
  // index 2, because case does not count.
  if (occurrence < 1) occurrence = 1;
  for (std::size_t i = 0; i < list->items.size(); ++i) {
    if (names_equal(list->items[i]->name, name) && ++seen == occurrence) return static_cast<int>(i);
  }
  return -1;
}

// 0-based index of a 1-based read position (-1 = last), or -1 when out of range.
int read_index(HostListRecord* list, int32_t position) {
  if (list == nullptr) return -1;
  int n = static_cast<int>(list->items.size());
  // With three items, position 3 and position -1 both give index 2. Position 0 gives -1 and fails
  // the range test, as does -1 on an empty list.
  int index = position == -1 ? n - 1 : position - 1;
  if (index < 0 || index >= n) return -1;
  // A successful read also moves the list's cursor to the item, with its position counted from 1;
  // a failed one leaves the cursor alone.
  list->cursor_item = list->items[static_cast<std::size_t>(index)].get();
  list->cursor_index = index + 1;
  return index;
}

HostListItem* item_at(HostListRecord* list, int32_t position) {
  // Goes through read_index, so looking up an item this way moves the cursor too.
  int i = read_index(list, position);
  return i < 0 ? nullptr : list->items[static_cast<std::size_t>(i)].get();
}

// Takes ownership of item, which is destroyed when the position is refused. With three items,
// positions 1 to 4 are valid and 4 appends, just as -1 does.
int insert_item(HostListRecord* list, ItemPtr item, int32_t position) {
  int n = static_cast<int>(list->items.size());
  int index = position == -1 ? n : position - 1;
  if (index < 0 || index > n) return kListBadArgument;
  list->items.insert(list->items.begin() + index, std::move(item));
  // An insertion before the end changes the links around it, so the whole chain is rebuilt.
  if (index < n) {
    list->relink();
    return 0;
  }
  // An append links the new item alone, so that filling a list stays linear.
  HostListItem* added = list->items.back().get();
  added->next = nullptr;
  (n > 0 ? list->items[static_cast<std::size_t>(n - 1)]->next : list->first_item) = added;
  // From here the fields must end up exactly as relink would leave them, cursor included; a field
  // added to relink has to be handled here as well.
  list->item_count = n + 1;
  list->cursor_item = nullptr;
  list->cursor_index = 0;
  return 0;
}

// Replaces the first item called name by item (keeping its place and name), or appends item.
int set_named(HostListRecord* list, ItemPtr item) {
  // Later items of the same name stay untouched, since only the first occurrence is looked for.
  int i = find_named(list, item->name, 1);
  if (i < 0) return insert_item(list, std::move(item), -1);
  // The spelling already in the list wins: setting "TOTAL" where "Total" stands changes the value
  // and leaves the name "Total".
  item->name = list->items[static_cast<std::size_t>(i)]->name;
  // The old item is destroyed here, so node pointers handed out for it end, and relink must
  // replace the links that still lead to it.
  list->items[static_cast<std::size_t>(i)] = std::move(item);
  list->relink();
  return 0;
}

// The registry also holds records of other kinds. Deep copy and the deletion of sublists leave
// those alone, and host_list_delete only empties them.
bool is_plain_list(const HostListRecord* r) {
  return r != nullptr && (r->kind == 'L' || r->kind == 'G');
}

// Every plain list reachable from list through sublist items, list itself first.
std::vector<int32_t> reachable_lists(HostListRecord* list) {
  std::vector<int32_t> order;
  std::set<int32_t> seen;
  // An explicit stack instead of recursion, so deep nesting does not use up the call stack.
  std::vector<HostListRecord*> stack{list};
  while (!stack.empty()) {
    HostListRecord* r = stack.back();
    stack.pop_back();
    // A list can be pushed several times before its turn comes; the set lets it through once,
    // which also ends cycles. If list 1 holds 2 and 3, and 3 holds 1, the result is 1, 3, 2.
    if (r == nullptr || !seen.insert(r->id).second) continue;
    order.push_back(r->id);
    for (const auto& item : r->items) {
      if (item->type != 'L') continue;
      // An id that no longer resolves gives null here and is skipped.
      HostListRecord* sub = host_list_record(item->sublist);
      if (is_plain_list(sub)) stack.push_back(sub);
    }
  }
  return order;
}

void delete_sublists_of(HostListRecord* list) {
  // All ids are gathered before the first deletion, because the walk reads the very records that
  // the loop destroys.
  std::vector<int32_t> ids = reachable_lists(list);
  // The list itself survives even when a cycle leads back to it. Sublists go whether or not other
  // lists name them too; those others then hold ids that resolve to nothing.
  for (int32_t id : ids)
    if (id != list->id && is_plain_list(host_list_record(id))) voq::host::unregister_list(id);
}

// The clone is allocated alone, even when the original sits in a block. Its next link is not
// copied: relink sets it once the clone is in a list.
ItemPtr clone_item(const HostListItem& from) {
  auto item = new_item(from.type, from.name);
  if (!item) return nullptr;
  item->number = from.number;
  item->sublist = from.sublist;
  item->counted = from.counted;
  return item;
}

// Copies the items of source to the end of destination; with deep, plain sublists are copied once
// each (copies maps old ids to new ones, so shared and cyclic sublists keep their shape).
// Copies the items of source (all of them before the destination changes, so source may be the
// destination) and appends them, or puts them in place of the destination's own items (whose
// sublists stay alive: they may be shared).
bool copy_items(HostListRecord* source, HostListRecord* destination, bool deep, bool replace,
                std::map<int32_t, int32_t>& copies) {
  // Recorded before any item is read, so a sublist that leads back to the source is mapped to the
  // destination instead of being copied without end.
  copies[source->id] = destination->id;
  // New items wait here until all are made. A failure then leaves the destination's items as they
  // were, and copying a list of a and b onto its own end gives a, b, a, b.
  std::vector<ItemPtr> added;
  for (const auto& from : source->items) {
    auto item = clone_item(*from);
    if (!item) return false;
    // Without deep, and for records that are not plain lists, the copied item keeps the id and so
    // shares the sublist with the source.
    if (deep && item->type == 'L' && is_plain_list(host_list_record(item->sublist))) {
      auto known = copies.find(item->sublist);
      if (known != copies.end()) {
        // If the source names list 2 twice, the first item creates its copy and the second finds
        // that copy here, so both new items name the same list.
        item->sublist = known->second;
      } else {
        HostListRecord* sub_source = host_list_record(item->sublist);
        HostListRecord* sub_copy = nullptr;
        int32_t id = host_list_create(&sub_copy, nullptr, sub_source->kind);
        if (id == 0) return false;
        // The call enters sub_copy in copies before it goes deeper. Its replace is false because
        // the new list is empty anyway.
        if (!copy_items(sub_source, sub_copy, true, false, copies)) return false;
        item->sublist = id;
      }
    }
    added.push_back(std::move(item));
  }
  if (replace) destination->items.clear();
  for (auto& item : added) destination->items.push_back(std::move(item));
  destination->relink();
  return true;
}

}  // namespace

namespace voq::host {

int32_t register_list(std::unique_ptr<HostListRecord> record) {
  // Ids count up from 1, which leaves 0 free to mean no list. The id is written into the record
  // before the map takes ownership.
  Registry& r = registry();
  int32_t id = ++r.last_id;
  record->id = id;
  r.lists[id] = std::move(record);
  return id;
}

void unregister_list(int32_t id) {
  // Move the record out first: destroying it may look up other lists.
  auto it = registry().lists.find(id);
  // Unknown or already removed ids are ignored, so a repeated call does no harm.
  if (it == registry().lists.end()) return;
  std::unique_ptr<HostListRecord> doomed = std::move(it->second);
  registry().lists.erase(it);
  // The record is destroyed when doomed leaves scope, after both the map and the cache have
  // dropped it, so a lookup during destruction cannot find it.
  registry().forget(id);
}

std::unique_ptr<HostListRecord> release_list(int32_t id) {
  auto it = registry().lists.find(id);
  if (it == registry().lists.end()) return nullptr;
  // The caller becomes the owner. The record keeps its old number in id, though host_list_record
  // no longer finds it.
  std::unique_ptr<HostListRecord> record = std::move(it->second);
  registry().lists.erase(it);
  registry().forget(id);
  return record;
}

bool names_equal(std::string_view a, std::string_view b) {
  // Both sides are trimmed before the sizes are compared, so "Age  " equals "AGE".
  a = trimmed(a);
  b = trimmed(b);
  if (a.size() != b.size()) return false;
  if (a == b) return true;
  // Folds a to z only and ignores the locale; bytes outside that range, accented letters among
  // them, must match exactly.
  auto upper = [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (upper(static_cast<unsigned char>(a[i])) != upper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool memory_available() {
  // List items themselves come from operator new, so one byte is taken from ymalloc and given back
  // just to learn whether the host would refuse.
  void* probe = ymalloc(kGeneralPool, 1);
  if (probe == nullptr) return false;
  ymfree(probe);
  return true;
}

}  // namespace voq::host

// Destroying a record releases its items through ItemRelease. Lists that those items name by id
// stay registered; deleting them is a separate step.
HostListRecord::~HostListRecord() = default;

// The vector owns the items, while next, first_item and item_count mirror it. After a change to
// the vector this must run, or the same fields must be set by hand as in insert_item and
// host_list_delete_item. The cursor is dropped because its item may have moved or gone.
void HostListRecord::relink() {
  for (std::size_t i = 0; i < items.size(); ++i)
    items[i]->next = i + 1 < items.size() ? items[i + 1].get() : nullptr;
  first_item = items.empty() ? nullptr : items.front().get();
  item_count = static_cast<int32_t>(items.size());
  cursor_item = nullptr;
  cursor_index = 0;
}

HostListRecord* host_list_record(int32_t id, TaskAnchor*) {
  if (id == 0) return nullptr;
  Recent& seen = recent_of(id);
  // A hit is trusted without asking the registry, which holds only because each removal calls
  // forget.
  if (seen.id == id) return seen.record;
  Registry& r = registry();
  auto it = r.lists.find(id);
  // Misses are not cached, so an entry with a non-zero id has a live record behind it.
  if (it == r.lists.end()) return nullptr;
  seen = {id, it->second.get()};
  return seen.record;
}

int32_t host_list_create(HostListRecord** record, TaskAnchor*, char kind) {
  // Cleared first, so the caller sees null when 0 is returned.
  if (record) *record = nullptr;
  if (!voq::host::memory_available()) return 0;
  auto list = std::make_unique<HostListRecord>();
  // Any kind but 'G' becomes 'L', so what this creates is a plain list in the sense of
  // is_plain_list.
  list->kind = kind == 'G' ? 'G' : 'L';
  // The plain pointer is taken before the move, after which the registry owns the record.
  HostListRecord* raw = list.get();
  int32_t id = voq::host::register_list(std::move(list));
  if (record) *record = raw;
  return id;
}

int32_t host_list_copy(HostListRecord* source, int mode, int32_t destination, TaskAnchor* anchor) {
  if (source == nullptr) return 0;
  HostListRecord* target = nullptr;
  int32_t id = destination;
  // A destination of 0 asks for a new list; any other value must be the id of an existing one, or
  // the result is 0.
  if (destination == 0) {
    id = host_list_create(&target, anchor, source->kind == 'G' ? 'G' : 'L');
    if (id == 0) return 0;
  } else {
    target = host_list_record(destination);
    if (target == nullptr) return 0;
  }
  // Replacing is the default; the destination keeps its own items only when kListCopyAppend is
  // set.
  const bool replace = (mode & kListCopyAppend) == 0;
  std::map<int32_t, int32_t> copies;
  if (!copy_items(source, target, (mode & kListWithSublists) != 0, replace, copies)) {
    // Only a list made by this call is removed. Its sublists are left out of the deletion, since
    // items of a shallow copy name the source's own sublists.
    if (destination == 0) host_list_delete(target, 0, anchor);
    return 0;
  }
  return id;
}

int host_list_clear(HostListRecord* list, int mode, TaskAnchor*) {
  if (list == nullptr) return kListBadArgument;
  // Must come before the items are cleared: they hold the ids by which the sublists are found.
  if (mode & kListWithSublists) delete_sublists_of(list);
  list->items.clear();
  list->relink();
  return 0;
}

int host_list_delete(HostListRecord* list, int with_sublists, TaskAnchor* anchor) {
  if (list == nullptr) return kListBadArgument;
  // A record of another kind is emptied but stays registered, and its id still resolves.
  if (!is_plain_list(list)) return host_list_clear(list, with_sublists ? kListWithSublists : 0, anchor);
  if (with_sublists & kListWithSublists) delete_sublists_of(list);
  // Destroys the record, so the caller's pointer is dead from here on; sublists had to be followed
  // before this.
  voq::host::unregister_list(list->id);
  return 0;
}

int host_list_delete_by_id(int32_t id, int with_sublists, TaskAnchor* anchor) {
  HostListRecord* list = host_list_record(id);
  if (list == nullptr) return kListBadArgument;
  return host_list_delete(list, with_sublists, anchor);
}

int host_list_delete_item(HostListRecord* list, int32_t position) {
  // Position -1 deletes the last item. The lookup sets the cursor to the item about to go, which
  // is why both paths below reset it.
  int i = read_index(list, position);
  if (i < 0) return kListBadArgument;
  list->items.erase(list->items.begin() + i);
  // After the erase, an index below the new size means that later items moved up. Removing the
  // third of three gives index 2 and size 2, and takes the short path.
  if (i < static_cast<int>(list->items.size())) {
    list->relink();
    return 0;
  }
  // The last item goes: only the new last item's link changes, so emptying from the end is linear.
  (list->items.empty() ? list->first_item : list->items.back()->next) = nullptr;
  list->item_count = static_cast<int32_t>(list->items.size());
  list->cursor_item = nullptr;
  list->cursor_index = 0;
  return 0;
}

int host_list_get_named_char(HostListRecord* list, const char* name, int32_t name_length, int32_t occurrence,
                             int32_t, const char** text, int32_t* length, int32_t) {
  // Outputs are cleared before the search, so on failure the caller finds null and 0 instead of
  // old values.
  if (text) *text = nullptr;
  if (length) *length = 0;
  int i = find_named(list, view(name, name_length), occurrence);
  if (i < 0) return kListNotFound;
  const HostListItem& item = *list->items[static_cast<std::size_t>(i)];
  if (!item.is_character()) return kListNotText;
  if (text) *text = item.text();
  if (length) *length = item.text_length();
  return 0;
}

int host_list_get_named_number(HostListRecord* list, const char* name, int32_t name_length,
                               int32_t occurrence, int32_t, double* value, double fallback) {
  int i = find_named(list, view(name, name_length), occurrence);
  // A name that is absent and a name that holds a text or a list both yield the fallback; the
  // return code tells them apart.
  if (i < 0 || list->items[static_cast<std::size_t>(i)]->is_character() ||
      list->items[static_cast<std::size_t>(i)]->type == 'L') {
    if (value) *value = fallback;
    return i < 0 ? kListNotFound : kListBadArgument;
  }
  if (value) *value = list->items[static_cast<std::size_t>(i)]->number;
  return 0;
}

int host_list_get_named_integer(HostListRecord* list, const char* name, int32_t name_length,
                                int32_t occurrence, int32_t one, int32_t* value, int32_t) {
  // The code from the number lookup is passed on unchanged, so a value that does not fit still
  // reports success: 3.9 gives 3, while a missing value or 3000000000 gives 0 with code 0.
  double d = 0;
  int rc = host_list_get_named_number(list, name, name_length, occurrence, one, &d, 0);
  if (value)
    *value = (rc != 0 || host_is_special(d) || std::fabs(d) > 2147483647.0) ? 0 : static_cast<int32_t>(d);
  return rc;
}

int host_list_get_named_sublist(HostListRecord* list, const char* name, int32_t name_length,
                                int32_t occurrence, int32_t, int32_t* id, int32_t) {
  if (id) *id = 0;
  int i = find_named(list, view(name, name_length), occurrence);
  if (i < 0) return kListNotFound;
  if (list->items[static_cast<std::size_t>(i)]->type != 'L') return kListBadArgument;
  if (id) *id = list->items[static_cast<std::size_t>(i)]->sublist;
  return 0;
}

int host_list_set_named_char(HostListRecord* list, const char* text, int32_t length, const char* name,
                             int32_t name_length, int32_t, int32_t) {
  // Items set by name need a name length above 0, unlike the insert functions, which accept
  // unnamed items.
  if (list == nullptr || length < 0 || name_length <= 0) return kListBadArgument;
  // The item is complete before set_named changes the list, so running out of memory keeps the old
  // value.
  auto item = new_item('C', view(name, name_length));
  if (!item) return kListOutOfMemory;
  set_text(*item, view(text, length));
  return set_named(list, std::move(item));
}

int host_list_set_named_number(HostListRecord* list, double value, const char* name, int32_t name_length,
                               int32_t, int32_t) {
  if (list == nullptr || name_length <= 0) return kListBadArgument;
  auto item = new_item('N', view(name, name_length));
  if (!item) return kListOutOfMemory;
  item->number = value;
  // An item already under this name is replaced whatever its type, so a text can turn into a
  // number.
  return set_named(list, std::move(item));
}

int host_list_set_named_integer(HostListRecord* list, int32_t value, const char* name, int32_t name_length,
                                int32_t one, int32_t one2) {
  // A double holds any int32 exactly, so whole numbers need no item type of their own.
  return host_list_set_named_number(list, static_cast<double>(value), name, name_length, one, one2);
}

int host_list_set_named_sublist(HostListRecord* list, int32_t id, const char* name, int32_t name_length,
                                int32_t, int32_t) {
  if (list == nullptr || name_length <= 0) return kListBadArgument;
  auto item = new_item('L', view(name, name_length));
  if (!item) return kListOutOfMemory;
  // The id is stored without a lookup and may be 0 or unknown; readers find out when they resolve
  // it. If this replaces another sublist item, the list named there is not deleted.
  item->sublist = id;
  return set_named(list, std::move(item));
}

int host_list_insert_empty(HostListRecord* list, int32_t position, const char* name, int32_t name_length) {
  if (list == nullptr) return kListBadArgument;
  // An empty item is in fact a number item with the value 0, as new_item leaves it.
  auto item = new_item('N', view(name, name_length));
  if (!item) return kListOutOfMemory;
  return insert_item(list, std::move(item), position);
}

int host_list_insert_char(HostListRecord* list, const char* text, int32_t length, int32_t position,
                          const char* name, int32_t name_length) {
  if (list == nullptr || length < 0) return kListBadArgument;
  auto item = new_item('C', view(name, name_length));
  if (!item) return kListOutOfMemory;
  set_text(*item, view(text, length));
  return insert_item(list, std::move(item), position);
}

int host_list_append_texts(HostListRecord* list, int32_t count, const char* prefix, int32_t prefix_length,
                           const std::function<std::string_view(int32_t)>& text_of) {
  if (list == nullptr || count < 0 || prefix_length < 0) return kListBadArgument;
  if (count == 0) return 0;
  if (!voq::host::memory_available()) return kListOutOfMemory;
  const auto n = static_cast<std::size_t>(count);
  // The old size, to which the list is cut back if memory runs out halfway.
  const std::size_t first = list->items.size();
  HostListItemBlock* block = nullptr;
  try {
    // Room is made before any item exists, so emplace_back below cannot fail and leave a
    // constructed item without an owner.
    list->items.reserve(first + n);
    block = new (::operator new(kBlockHeader + n * sizeof(HostListItem))) HostListItemBlock;
  } catch (const std::bad_alloc&) {
    return kListOutOfMemory;
  }
  auto* items = reinterpret_cast<HostListItem*>(reinterpret_cast<char*>(block) + kBlockHeader);
  char name[48];
  // At most 36 bytes of the prefix are kept. The other 12 are for the number, which has at most 10
  // digits for an int32 count.
  const std::size_t kept = prefix != nullptr ? std::min<std::size_t>(prefix_length, sizeof name - 12) : 0;
  if (kept > 0) std::memcpy(name, prefix, kept);
  try {
    for (std::size_t k = 0; k < n; ++k) {
      // Each item counts in the block once made, so that a failure releases the ones before it.
      HostListItem* item = new (items + k) HostListItem;
      // Must be set before the list owns the item; with a null block ItemRelease would delete
      // memory that was not allocated on its own.
      item->block = block;
      ++block->live;
      // Nothing between the constructor and this line can throw, so each item counted in live has
      // an owner.
      list->items.emplace_back(item);
      if (prefix != nullptr)
        item->name.assign(
            name, static_cast<std::size_t>(std::to_chars(name + kept, name + sizeof name, k + 1).ptr - name));
      // The callback counts from 0 while names count from 1: with the prefix "COL", text_of(0)
      // fills COL1. Its text is copied at once, so the view need not outlive this call.
      set_text(*item, text_of(static_cast<int32_t>(k)));
    }
  } catch (const std::bad_alloc&) {
    // Releasing the new items lowers live step by step, and the last one frees the block.
    list->items.resize(first);
    return kListOutOfMemory;
  }
  // The links are built once for all items; until then next and item_count still describe the old
  // list.
  list->relink();
  return 0;
}

int host_list_insert_number(HostListRecord* list, double value, int32_t position, const char* name,
                            int32_t name_length) {
  if (list == nullptr) return kListBadArgument;
  auto item = new_item('N', view(name, name_length));
  if (!item) return kListOutOfMemory;
  item->number = value;
  return insert_item(list, std::move(item), position);
}

int host_list_insert_integer(HostListRecord* list, int32_t value, int32_t position, const char* name,
                             int32_t name_length) {
  return host_list_insert_number(list, static_cast<double>(value), position, name, name_length);
}

int host_list_insert_sublist(HostListRecord* list, int32_t id, int32_t position, const char* name,
                             int32_t name_length) {
  if (list == nullptr) return kListBadArgument;
  auto item = new_item('L', view(name, name_length));
  if (!item) return kListOutOfMemory;
  item->sublist = id;
  return insert_item(list, std::move(item), position);
}

int host_list_get_char(HostListRecord* list, int32_t position, unsigned char* out) {
  HostListItem* item = item_at(list, position);
  if (item == nullptr) return kListNotFound;
  if (!item->is_character()) return kListNotText;
  // Copies the length byte and the characters with no terminator, so "AB" writes the three bytes
  // 2, A, B. The caller's buffer needs up to 256 bytes.
  if (out) std::memcpy(out, item->counted.data(), 1 + static_cast<std::size_t>(item->counted[0]));
  return 0;
}

int host_list_get_number(HostListRecord* list, int32_t position, double* value) {
  HostListItem* item = item_at(list, position);
  if (item == nullptr) return kListNotFound;
  // On an error *value stays as it was; there is no fallback as in the lookup by name.
  if (item->is_character() || item->type == 'L') return kListBadArgument;
  if (value) *value = item->number;
  return 0;
}

int host_list_get_sublist(HostListRecord* list, int32_t position, int32_t* id) {
  HostListItem* item = item_at(list, position);
  if (id) *id = 0;
  if (item == nullptr) return kListNotFound;
  if (item->type != 'L') return kListBadArgument;
  if (id) *id = item->sublist;
  return 0;
}

int host_list_get_item_name(HostListRecord* list, int32_t position, unsigned char* out, const char* new_name,
                            int32_t new_name_length) {
  HostListItem* item = item_at(list, position);
  if (item == nullptr) return kListNotFound;
  // A null out turns the call into a rename. Links and order do not depend on names, so no relink
  // follows, and duplicates are not checked for.
  if (out == nullptr) {
    if (new_name == nullptr || new_name_length < 0) return kListBadArgument;
    item->name.assign(new_name, static_cast<std::size_t>(new_name_length));
    return 0;
  }
  // The counted name carries two blanks after the name; its length byte counts them.
  std::size_t n = std::min<std::size_t>(item->name.size(), 253);
  // The name is cut at 253 so that the two blanks still fit a length byte of 255. "AGE" gives 5,
  // then AGE and two blanks; the longest result takes 256 bytes.
  out[0] = static_cast<unsigned char>(n + 2);
  std::memcpy(out + 1, item->name.data(), n);
  out[n + 1] = ' ';
  out[n + 2] = ' ';
  return 0;
}

HostListItem* host_list_item_node(HostListRecord* list, int32_t position, int32_t) {
  // The list keeps ownership: the pointer ends when the item is deleted or replaced by a setter by
  // name.
  return item_at(list, position);
}

char host_list_item_type(HostListRecord* list, int32_t position) {
  HostListItem* item = item_at(list, position);
  return item ? item->type : '\0';
}

int host_list_set_char(HostListRecord* list, int32_t position, const char* text, int32_t length, int32_t) {
  if (list == nullptr || length < 0) return kListBadArgument;
  // The position just past the end appends, so a list can be filled by setting 1, 2, 3 and so on.
  // Further positions are refused below.
  if (position == list->item_count + 1) return host_list_insert_char(list, text, length, -1);
  HostListItem* item = item_at(list, position);
  if (item == nullptr) return kListBadArgument;
  // The item is changed in place, whatever its type was. It keeps its name, its links and its
  // address, so node pointers stay good and no relink is needed.
  item->type = 'C';
  item->sublist = 0;
  item->number = 0;
  set_text(*item, view(text, length));
  return 0;
}

const unsigned char* host_list_node_text(const HostListItem* item) {
  if (item == nullptr || !item->is_character()) return nullptr;
  // Points into the item itself, length byte first; setting the item's text again may move the
  // buffer and end this pointer.
  return item->counted.data();
}

int host_list_replace_text(HostListRecord* list, HostListItem* item, const char* text, int32_t length) {
  if (list == nullptr || item == nullptr || length < 0) return kListBadArgument;
  bool owned =
      std::any_of(list->items.begin(), list->items.end(), [&](const auto& p) { return p.get() == item; });
  // Membership is settled by comparing addresses, before item is read or written, so a node of
  // another list is refused. The search makes each call linear in the list's size.
  if (!owned) return kListBadArgument;
  item->type = 'C';
  item->sublist = 0;
  set_text(*item, view(text, length));
  return 0;
}

int32_t host_list_find_name(HostListRecord* list, const char* name, int32_t name_length, int32_t occurrence,
                            int32_t) {
  int i = find_named(list, view(name, name_length), occurrence);
  // Turns the index into a position from 1, which leaves 0 to mean not found.
  return i < 0 ? 0 : i + 1;
}

int32_t host_list_find_char(HostListRecord* list, const char* text, int32_t length, int32_t case_blind,
                            int32_t, int32_t occurrence, int32_t) {
  if (list == nullptr) return 0;
  // Trailing blanks are dropped on both sides even when case counts.
  std::string_view want = trimmed(view(text, length));
  int seen = 0;
  for (std::size_t i = 0; i < list->items.size(); ++i) {
    const HostListItem& item = *list->items[i];
    if (!item.is_character()) continue;
    std::string_view have =
        trimmed(std::string_view(item.text(), static_cast<std::size_t>(item.text_length())));
    bool equal = case_blind ? names_equal(have, want) : have == want;
    // Only texts that match are counted, but the result is the position among all items. With 5,
    // "a " and "A", a case-blind search for "a" at occurrence 2 returns 3.
    if (equal && ++seen == std::max(occurrence, 1)) return static_cast<int32_t>(i + 1);
  }
  return 0;
}

int32_t host_list_find_integer(HostListRecord* list, int32_t value, int32_t occurrence, int32_t one) {
  return host_list_find_number(list, static_cast<double>(value), occurrence, one);
}

int32_t host_list_find_number(HostListRecord* list, double value, int32_t occurrence, int32_t) {
  if (list == nullptr) return 0;
  int seen = 0;
  for (std::size_t i = 0; i < list->items.size(); ++i) {
    const HostListItem& item = *list->items[i];
    if (item.is_character() || item.type == 'L') continue;
    // A NaN does not equal itself, so the bits are compared as well; without that, a NaN stored in
    // the list could not be found. The plain comparison still matches 0 and -0.
    bool equal =
        item.number == value || std::bit_cast<uint64_t>(item.number) == std::bit_cast<uint64_t>(value);
    if (equal && ++seen == std::max(occurrence, 1)) return static_cast<int32_t>(i + 1);
  }
  return 0;
}

std::size_t host_list_live_count() {
  // Counts every registered record, those that are not plain lists included.
  return registry().lists.size();
}

namespace {
void dump_into(std::ostringstream& out, const HostListRecord* list, std::set<int32_t>& seen) {
  if (list == nullptr) {
    out << "<none>";
    return;
  }
  // Each list is written out once. A second meeting, through sharing or a cycle, prints just its
  // id: list 7 holding itself as SELF gives {SELF=<list 7>}.
  if (!seen.insert(list->id).second) {
    out << "<list " << list->id << ">";
    return;
  }
  out << "{";
  bool first = true;
  for (const auto& item : list->items) {
    out << (first ? "" : ", ");
    first = false;
    if (!item->name.empty()) out << item->name << "=";
    if (item->is_character()) {
      out << '"' << std::string(item->text(), static_cast<std::size_t>(item->text_length())) << '"';
    } else if (item->type == 'L') {
      // Sublists that do not resolve, or are not plain lists, are printed by id and not entered.
      const HostListRecord* sub = host_list_record(item->sublist);
      if (sub == nullptr || !is_plain_list(sub))
        out << "<list " << item->sublist << ">";
      else
        dump_into(out, sub, seen);
    } else if (std::bit_cast<uint64_t>(item->number) == kHostMissingBits) {
      // Only the exact bits of kHostMissingBits print as a dot; other special values go to the
      // stream like numbers.
      out << ".";
    } else {
      // The stream's default precision of six digits applies, so 1234567 appears as 1.23457e+06;
      // the dump is not exact enough to read values back.
      out << item->number;
    }
  }
  out << "}";
}
}  // namespace

std::string host_list_dump(const HostListRecord* list) {
  std::ostringstream out;
  std::set<int32_t> seen;
  dump_into(out, list, seen);
  return out.str();
}
