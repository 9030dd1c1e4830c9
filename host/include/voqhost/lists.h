// Host list service (interface 0x300e9).
//
// The host owns every list. A list is named by a 32-bit id (0 = none) and read through its record,
// which callers may walk directly: first item, item count, cursor, attachment; each item carries
// its next item, type letter, name and value. Every host object and every host class is a list
// too (objects.h), so named items can live on them.
//
// What stays true:
//  1. Ids are never reused. A deleted list's id never resolves again (host_list_record gives 0),
//     so a stale id held anywhere is harmless.
//  2. Positions count from 1; -1 means "at the end" for inserts and "the last item" for reads.
//  3. Item names compare without regard to case and trailing blanks. Named writes
//     (host_list_set_named_*) replace the first item of that name or append one; inserts
//     (host_list_insert_*) always add.
//  4. Type letters: 'C' character ('P', '$', 'T' read as character too), 'L' sublist (value = its
//     id), 'N' numeric (any other letter reads as numeric). Numeric items keep their double bit for
//     bit: the host missing value 0xFFFFD10000000000 comes back exactly.
//  5. A sublist item holds its list by reference (the id). Copies and deletes "with sublists" are
//     deep: they copy or delete every list reachable through sublist items (each list once, so a
//     list that contains itself does no harm).
//  6. Counted texts are a length byte followed by the characters, so they carry at most 255
//     characters; longer texts are kept whole and read whole through the (pointer, length) calls.
//  7. Every call takes records, not ids, where a caller passes a "list"; a null record fails cleanly
//     (non-zero status, or 0 for id and position results).
//
// Names and texts pass as (pointer, length). The trailing constant words of the original calls
// (1, 1 and 0, 0) are kept as parameters so callers can pass them through unchanged; where a word
// has a meaning it is named (occurrence, with_sublists).
#pragma once

#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct TaskAnchor;

// The host missing value: a NaN with this exact bit pattern. Test for "missing or special" by the
// exponent bits (host_is_special), never with ==.
inline constexpr uint64_t kHostMissingBits = 0xFFFFD10000000000ULL;
inline double host_missing_value() {
  return std::bit_cast<double>(kHostMissingBits);
}
inline bool host_is_special(double v) {
  return (std::bit_cast<uint64_t>(v) & 0x7FF0000000000000ULL) == 0x7FF0000000000000ULL;
}

// Interface id of the list service in the dispatcher.
inline constexpr uint32_t kHostListServiceId = 0x300e9;

// Status codes of the list service (non-zero = failure).
inline constexpr int kListNotFound = 1;      // named or positional item absent
inline constexpr int kListBadArgument = -1;  // null record, bad position, bad length
inline constexpr int kListOutOfMemory = -3;  // an item could not be allocated
inline constexpr int kListNotText = -292;    // named item exists but cannot be given as text

// Mode bits of host_list_copy and host_list_clear.
inline constexpr int kListWithSublists = 0x1;   // also 0x81 (the clear mode of the ZELL Model)
inline constexpr int kListCopyReplace = 0x100;  // copy: the copies replace the destination's items (default)
inline constexpr int kListCopyAppend = 0x200;   // copy: the copies are appended (the ZELL Model's form)

struct HostListItemBlock;

struct HostListItem {
  HostListItem* next = nullptr;  // next item in the list; null after the last
  char type = 'C';               // 'C', 'P', '$', 'T' character; 'L' sublist; 'N' numeric
  std::string name;              // as given (may be empty)
  double number = 0;             // numeric items
  int32_t sublist = 0;           // 'L' items: the sublist's id
  // Character items: counted text (byte 0 = min(length, 255)), followed by the whole text; a short
  // one is held in the item itself.
  std::basic_string<unsigned char> counted;
  HostListItemBlock* block = nullptr;  // host side: the block of items this one was made in, or null
  const unsigned char* counted_text() const { return counted.data(); }
  const char* text() const { return reinterpret_cast<const char*>(counted.data() + 1); }
  int32_t text_length() const { return static_cast<int32_t>(counted.size()) - 1; }
  bool is_character() const { return type == 'C' || type == 'P' || type == '$' || type == 'T'; }
};

// The record of a list. Callers read the first five fields directly; the rest belongs to the host.
struct HostListRecord {
  HostListItem* first_item = nullptr;
  int32_t item_count = 0;
  HostListItem* cursor_item = nullptr;  // the item last reached by position (host bookkeeping)
  int32_t cursor_index = 0;
  void* attachment = nullptr;  // a viewer hangs its request block here; 0 = none
  uint32_t flags = 0;          // object flag word for objects (objects.h); 0 for lists
  int32_t id = 0;
  char kind = 'L';  // 'L' or 'G' as created; 'O' object; 'K' class

  virtual ~HostListRecord();
  HostListRecord() = default;
  HostListRecord(const HostListRecord&) = delete;
  HostListRecord& operator=(const HostListRecord&) = delete;

  // Host side: the items in order (owning). first_item/next mirror it.
  struct ItemRelease {
    void operator()(HostListItem* item) const noexcept;
  };
  std::vector<std::unique_ptr<HostListItem, ItemRelease>> items;
  void relink();
};

// --- Lists (function numbers of interface 0x300e9 in brackets) ---

// [96] The record of a list, object or class id; 0 when the id names none (never again once deleted).
HostListRecord* host_list_record(int32_t id, TaskAnchor* anchor = nullptr);
// [82] The object record of an object id, or 0 (objects.h declares HostObject).
struct HostObject;
HostObject* host_object_record(int32_t id);

// [94] Creates an empty list of kind 'L' or 'G'. Returns its id and stores its record in *record;
// when memory is short both are 0 (callers log 146/3).
int32_t host_list_create(HostListRecord** record, TaskAnchor* anchor, char kind);
// [60] Copies the items of source into destination (0 = a new list). The destination then holds
// the copies in place of its own items (their sublists are not deleted), as the Consolidation Model
// and the compute class expect; with kListCopyAppend the copies follow its items instead, as the
// ZELL Model expects. With kListWithSublists the sublists are copied deeply (new ids), otherwise
// the copies refer to the same sublists. Source may be the destination. Returns the destination
// id, 0 on failure (the destination is then unchanged).
int32_t host_list_copy(HostListRecord* source, int mode, int32_t destination, TaskAnchor* anchor);
// [59] Removes every item; with kListWithSublists the lists reachable through sublist items are
// deleted too. 0, or kListBadArgument.
int host_list_clear(HostListRecord* list, int mode, TaskAnchor* anchor);
// [61] Deletes a list (with_sublists: and the lists reachable from it). Objects and classes are not
// deleted this way (their items are cleared instead). 0, or kListBadArgument.
int host_list_delete(HostListRecord* list, int with_sublists, TaskAnchor* anchor);
// [66] The same by id; an id that names no list gives kListBadArgument.
int host_list_delete_by_id(int32_t id, int with_sublists, TaskAnchor* anchor);
// [63] Removes the item at position (the sublist it may refer to is left alone).
int host_list_delete_item(HostListRecord* list, int32_t position);

// Named reads: (list, name, length, occurrence (1 = first of that name), 1, out...) -> 0 when found,
// kListNotFound when absent.
// [69] Character items: *text points at the item's characters (valid until the item changes),
// *length is the whole text length. A numeric or sublist item gives kListNotText.
int host_list_get_named_char(HostListRecord* list, const char* name, int32_t name_length, int32_t occurrence,
                             int32_t one, const char** text, int32_t* length, int32_t zero = 0);
// [70] Numeric items; when absent *value receives fallback and the result is kListNotFound.
int host_list_get_named_number(HostListRecord* list, const char* name, int32_t name_length,
                               int32_t occurrence, int32_t one, double* value, double fallback = 0);
// [71] Numeric items as int32 (truncated toward zero; special values give 0).
int host_list_get_named_integer(HostListRecord* list, const char* name, int32_t name_length,
                                int32_t occurrence, int32_t one, int32_t* value, int32_t zero = 0);
// [72] Sublist items: *id receives the sublist's id.
int host_list_get_named_sublist(HostListRecord* list, const char* name, int32_t name_length,
                                int32_t occurrence, int32_t one, int32_t* id, int32_t zero = 0);

// Named writes replace the first item of that name (whatever its type) or append a new one.
// -> 0, kListBadArgument or kListOutOfMemory.
int host_list_set_named_char(HostListRecord* list, const char* text, int32_t length, const char* name,
                             int32_t name_length, int32_t one = 1, int32_t one2 = 1);  // [116]
int host_list_set_named_number(HostListRecord* list, double value, const char* name, int32_t name_length,
                               int32_t one = 1, int32_t one2 = 1);  // [117]
int host_list_set_named_integer(HostListRecord* list, int32_t value, const char* name, int32_t name_length,
                                int32_t one = 1, int32_t one2 = 1);  // [118]
int host_list_set_named_sublist(HostListRecord* list, int32_t id, const char* name, int32_t name_length,
                                int32_t one = 1, int32_t one2 = 1);  // [119]

// Inserts always add: (list, value, position (1-based; -1 = end; count + 1 appends), name or 0,
// name length). -> 0, kListBadArgument (position out of range) or kListOutOfMemory.
int host_list_insert_empty(HostListRecord* list, int32_t position, const char* name = nullptr,
                           int32_t name_length = 0);  // [75]
int host_list_insert_char(HostListRecord* list, const char* text, int32_t length, int32_t position,
                          const char* name = nullptr, int32_t name_length = 0);  // [76]
// Appends count character items made in one allocation: item k (from 0) holds text_of(k) and, with
// a prefix, is named the prefix followed by k + 1 ("VALUE1", "VALUE2", ...), else has no name. 0,
// kListBadArgument or kListOutOfMemory (the list is then unchanged).
int host_list_append_texts(HostListRecord* list, int32_t count, const char* prefix, int32_t prefix_length,
                           const std::function<std::string_view(int32_t)>& text_of);
int host_list_insert_number(HostListRecord* list, double value, int32_t position, const char* name = nullptr,
                            int32_t name_length = 0);  // [77]
int host_list_insert_integer(HostListRecord* list, int32_t value, int32_t position,
                             const char* name = nullptr,
                             int32_t name_length = 0);  // [78]
int host_list_insert_sublist(HostListRecord* list, int32_t id, int32_t position, const char* name = nullptr,
                             int32_t name_length = 0);  // [79]

// Reads by position (-1 = last) -> 0 when present, kListNotFound otherwise.
// [85] Copies the counted text (length byte + at most 255 characters) into out (room for 256 bytes).
// A numeric item gives kListNotText.
int host_list_get_char(HostListRecord* list, int32_t position, unsigned char* out);
int host_list_get_number(HostListRecord* list, int32_t position, double* value);  // [86]
int host_list_get_sublist(HostListRecord* list, int32_t position, int32_t* id);   // [88]
// [95] With out non-null: the item's name as a counted text whose length byte is the name length
// + 2 (the name, then two blanks; out needs room for 2 + 255 bytes). With out null and new_name
// given: renames the item.
int host_list_get_item_name(HostListRecord* list, int32_t position, unsigned char* out,
                            const char* new_name = nullptr, int32_t new_name_length = 0);
// [83] The item at position, or 0.
HostListItem* host_list_item_node(HostListRecord* list, int32_t position, int32_t zero = 0);
// [132] The type letter of the item at position, or 0.
char host_list_item_type(HostListRecord* list, int32_t position);
// [109] Replaces the item at position by a character item with that text (name kept);
// position count + 1 appends an unnamed item.
int host_list_set_char(HostListRecord* list, int32_t position, const char* text, int32_t length,
                       int32_t one = 1);
// [146] The counted text of a character item (0 for other items).
const unsigned char* host_list_node_text(const HostListItem* item);
// [165] Replaces the text of one item of the list (it becomes a 'C' item).
int host_list_replace_text(HostListRecord* list, HostListItem* item, const char* text, int32_t length);

// Finds -> 1-based position, 0 when absent.
// [128] First item with that name (occurrence-th with occurrence > 1).
int32_t host_list_find_name(HostListRecord* list, const char* name, int32_t name_length,
                            int32_t occurrence = 1, int32_t one = 1);
// [124] First character item whose text equals text (case_blind 1: ignoring case; trailing blanks
// never count).
int32_t host_list_find_char(HostListRecord* list, const char* text, int32_t length, int32_t case_blind = 0,
                            int32_t zero = 0, int32_t occurrence = 1, int32_t one = 1);
// [127] First numeric item equal to value.
int32_t host_list_find_integer(HostListRecord* list, int32_t value, int32_t occurrence = 1, int32_t one = 1);
// First numeric item whose double equals value bit for bit (missing values find each other).
int32_t host_list_find_number(HostListRecord* list, double value, int32_t occurrence = 1, int32_t one = 1);

// --- Host bookkeeping for tests and tools ---

// Number of live lists (objects and classes included).
std::size_t host_list_live_count();
// One line per item ("NAME=value"), sublists in braces: for test failure output and the CLI.
std::string host_list_dump(const HostListRecord* list);
