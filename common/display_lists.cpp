// Display attributes held as lists: the value ranges that recolour a cell by its value, and the font
// and user lists kept by the target.
#include <cctype>
#include <cfloat>
#include <cstring>
#include <span>
#include <string>

#include "common/display_attributes.h"
#include "common/display_attributes_internal.h"
#include "voqhost/messages.h"
#include "voqhost/strings.h"

namespace voq {

using namespace attribute_detail;

// --- ranges ---

namespace {

// A position without an item counts as not matching, so the flat reading can look ahead without
// checking the end of the list first.
bool item_named(HostListRecord* list, int32_t position, std::string_view name) {
  HostListItem* item = host_list_item_node(list, position);
  return item != nullptr && equal_ignoring_case(item->name, name);
}

// False means only that the pool gave no memory. An empty text succeeds and leaves *text alone,
// and a copied text has no terminator, so it must be used together with its length.
bool copy_text(HostPool* pool, const HostListItem* item, char** text, int32_t* length) {
  *length = item->text_length();
  if (*length <= 0) return true;
  *text = static_cast<char*>(ymalloc(pool, static_cast<std::size_t>(*length), 0));
  if (*text == nullptr) return false;
  std::memcpy(*text, item->text(), static_cast<std::size_t>(*length));
  return true;
}

}  // namespace

namespace {

// The ranges read so far, released when the reading fails.
struct RangeReading {
  HostPool* pool;
  RangeEntry* ranges = nullptr;
  int32_t n = 0;

  // Releases everything read so far and leaves the reading empty, so callers can return the -1
  // straight away without cleaning up.
  int fail(MessageId message) {
    free_ranges(ranges, n);
    ranges = nullptr;
    n = 0;
    ypmlog(message);
    return -1;
  }

  // One range: its colours (at least one, each character) and its bounds (numbers, a missing one
  // open), overlapping none read before. 0, or -1 after the message.
  int add(const HostListItem* foreground, const HostListItem* background, const HostListItem* low_item,
          const HostListItem* high_item) {
    if ((foreground == nullptr && background == nullptr) ||
        (foreground != nullptr && !foreground->is_character()) ||
        (background != nullptr && !background->is_character()))
      return fail(msg583::kBadRangeList);
    // The release is written out here because the message takes the colour as an argument, which
    // fail does not pass on.
    for (const HostListItem* color : {foreground, background})
      if (color != nullptr) {
        const std::string_view text(color->text(), static_cast<std::size_t>(color->text_length()));
        if (!color_known(text)) {
          free_ranges(ranges, n);
          ranges = nullptr;
          n = 0;
          ypmlog(msg583::kColorUnknown, std::string(text));
          return -1;
        }
      }
    double low = 0;
    double high = 0;
    // Both bound items must be present and numeric. An open bound is an item holding a special
    // value, not an absent item, which is refused here.
    if (!number_of(low_item, &low) || !number_of(high_item, &high)) return fail(msg583::kBadRangeList);
    for (int32_t i = 0; i < n; ++i)
      if ((host_is_special(low) || low < ranges[i].max) && !host_is_special(high) && high >= ranges[i].min)
        return fail(msg583::kBadRangeList);
    // The array grows by one entry per range: with two ranges read, the old size is two entries
    // and the new size three. The result goes to a separate pointer so that on failure ranges
    // still names the old entries for fail to release.
    void* grown = ymrealc(pool, ranges, ranges != nullptr ? static_cast<long>(sizeof(RangeEntry)) * n : -1,
                          sizeof(RangeEntry) * static_cast<std::size_t>(n + 1), 0);
    if (grown == nullptr) return fail(msg146::kOutOfMemory);
    ranges = static_cast<RangeEntry*>(grown);
    RangeEntry& e = *new (&ranges[n]) RangeEntry();
    // The entry is counted before its texts are copied, so if a copy fails, fail releases this
    // entry along with the earlier ones.
    ++n;
    if ((foreground != nullptr && !copy_text(pool, foreground, &e.foreground, &e.foreground_length)) ||
        (background != nullptr && !copy_text(pool, background, &e.background, &e.background_length)))
      return fail(msg146::kOutOfMemory);
    // Open bounds are replaced by the extreme values, so a stored entry holds plain numbers. A
    // special MIN with MAX 100 becomes kMostNegative to 100.
    e.min = host_is_special(low) ? kMostNegative : low;
    e.max = host_is_special(high) ? DBL_MAX : high;
    return 0;
  }

  // Only items of type N are accepted; a number given as text is refused, and *value is then left
  // alone.
  static bool number_of(const HostListItem* item, double* value) {
    if (item == nullptr || item->type != 'N') return false;
    *value = item->number;
    return true;
  }
};

// The item of a range sublist named `name` (the first of that name), or null.
const HostListItem* named_item(HostListRecord* list, std::string_view name) {
  for (const HostListItem* item = list->first_item; item != nullptr; item = item->next)
    if (equal_ignoring_case(item->name, name)) return item;
  return nullptr;
}

}  // namespace

// The outputs are cleared first and filled only on success. A null or empty list gives no ranges
// and 0. The caller takes over the entries and must release them with free_ranges.
int parse_ranges(HostPool* pool, HostListRecord* list, RangeEntry** entries, int32_t* count) {
  *entries = nullptr;
  *count = 0;
  RangeReading reading{pool};
  const int32_t items = list != nullptr ? list->item_count : 0;
  // A single sublist among the items selects the nested form, and from then on each item must be a
  // sublist; a mixture is refused.
  bool sublists = false;
  for (const HostListItem* item = items > 0 ? list->first_item : nullptr; item != nullptr; item = item->next)
    sublists = sublists || item->type == 'L';
  if (sublists) {
    // One range per sublist, in order, its items found by name: a script's `item` keeps one item of a
    // name per list, so this is how a script gives several ranges.
    for (const HostListItem* item = list->first_item; item != nullptr; item = item->next) {
      HostListRecord* range = item->type == 'L' ? host_list_record(item->sublist) : nullptr;
      if (range == nullptr) return reading.fail(msg583::kBadRangeList);
      // Names outside these four are refused, so a misspelt item is reported rather than ignored.
      // An empty sublist gets through this loop but is refused by add for having no colour.
      for (const HostListItem* i = range->first_item; i != nullptr; i = i->next)
        if (!equal_ignoring_case(i->name, "COLOR") && !equal_ignoring_case(i->name, "BACKGROUND_COLOR") &&
            !equal_ignoring_case(i->name, "MIN") && !equal_ignoring_case(i->name, "MAX"))
          return reading.fail(msg583::kBadRangeList);
      if (reading.add(named_item(range, "COLOR"), named_item(range, "BACKGROUND_COLOR"),
                      named_item(range, "MIN"), named_item(range, "MAX")) != 0)
        return -1;
    }
  } else {
    // Flat: per range COLOR and/or BACKGROUND_COLOR, then MIN and MAX, in this order.
    for (int32_t p = 1; p < items;) {
      const HostListItem* foreground = nullptr;
      const HostListItem* background = nullptr;
      if (item_named(list, p, "COLOR")) foreground = host_list_item_node(list, p++);
      if (item_named(list, p, "BACKGROUND_COLOR")) background = host_list_item_node(list, p++);
      const HostListItem* low = item_named(list, p, "MIN") ? host_list_item_node(list, p) : nullptr;
      // The position advances even when the name did not match: the bound then stays null and add
      // refuses the whole list.
      ++p;
      const HostListItem* high = item_named(list, p, "MAX") ? host_list_item_node(list, p) : nullptr;
      ++p;
      if (reading.add(foreground, background, low, high) != 0) return -1;
    }
  }
  *entries = reading.ranges;
  *count = reading.n;
  return 0;
}

// A null or empty argument removes the ranges. Otherwise the target keeps them twice: as parsed
// entries in the record, and as a copy of the caller's list for get_ranges.
int set_ranges(AttributeTarget& target, HostListRecord* argument) {
  AttributeRecord& r = *target.record;
  // The new ranges are read whole first: a list refused changes nothing.
  RangeEntry* ranges = nullptr;
  int32_t count = 0;
  const bool given = argument != nullptr && argument->item_count > 0;
  if (given && parse_ranges(target.text_pool, argument, &ranges, &count) != 0) return -1;
  // An existing list is emptied and reused, so its id stays the same for whatever already refers
  // to it.
  if (HostListRecord* kept = r.range_list_id != 0 ? host_list_record(r.range_list_id) : nullptr) {
    host_list_clear(kept, kListWithSublists, target.anchor);
  } else {
    HostListRecord* created = nullptr;
    r.range_list_id = host_list_create(&created, target.anchor, 'L');
  }
  // The old entries are released only now that the new ones are complete; from here the record
  // owns the new array.
  free_ranges(r.ranges, r.range_count);
  r.ranges = ranges;
  r.range_count = count;
  if (!given) return 0;
  // An id of 0 means no list could be made. The parsed ranges are already in place and stay in
  // force; just the copy and the RANGE item are left out.
  if (r.range_list_id != 0) {
    host_list_copy(argument, kListWithSublists, r.range_list_id, target.anchor);
    if (HostListRecord* list = target.sublist())
      host_list_set_named_sublist(list, r.range_list_id, "RANGE", 5);
  }
  return 0;
}

// The answer comes from the kept list, not from the parsed entries, so it has the flat or nested
// form that was set. With no ranges the result is left empty.
int get_ranges(const AttributeTarget& target, HostListRecord* result) {
  if (result == nullptr) return -1;
  host_list_clear(result, kListWithSublists, target.anchor);
  const int32_t id = target.record->range_list_id;
  if (HostListRecord* list = id != 0 ? host_list_record(id) : nullptr)
    host_list_copy(list, kListWithSublists, result->id, target.anchor);
  return 0;
}

// --- font ---

namespace {

// The kept list at *id emptied (or made), argument copied into it, the item set to it. False when no
// list could be made.
bool replace_kept_list(AttributeTarget& target, int32_t* id, HostListRecord* argument, const char* item) {
  // As in set_ranges, an existing list keeps its id and only its content is replaced.
  if (HostListRecord* kept = *id != 0 ? host_list_record(*id) : nullptr) {
    host_list_clear(kept, kListWithSublists, target.anchor);
  } else {
    HostListRecord* created = nullptr;
    *id = host_list_create(&created, target.anchor, 'L');
  }
  if (*id == 0) return false;
  // A null argument leaves the kept list empty, and the sublist item is still set to it.
  if (argument != nullptr) host_list_copy(argument, kListWithSublists, *id, target.anchor);
  if (HostListRecord* list = target.sublist())
    host_list_set_named_sublist(list, *id, item, static_cast<int32_t>(std::strlen(item)));
  return true;
}

// Whatever the result list held is cleared first, so an id of 0 answers with an empty list and 0.
// Only a null result gives -1.
int copy_kept_list(const AttributeTarget& target, int32_t id, HostListRecord* result) {
  if (result == nullptr) return -1;
  host_list_clear(result, kListWithSublists, target.anchor);
  if (HostListRecord* list = id != 0 ? host_list_record(id) : nullptr)
    host_list_copy(list, kListWithSublists, result->id, target.anchor);
  return 0;
}

}  // namespace

// A font that could not be kept ends the call with 0 and leaves the soft resizes alone.
int set_font(AttributeTarget& target, HostListRecord* argument) {
  if (!replace_kept_list(target, &target.record->font_list_id, argument, "FONT")) return 0;
  // The callback is optional; where the target has one, its result becomes the result of the call.
  return target.clear_soft_resizes ? target.clear_soft_resizes() : 0;
}

int get_font(const AttributeTarget& target, HostListRecord* result) {
  return copy_kept_list(target, target.record->font_list_id, result);
}

int set_user_list(AttributeTarget& target, HostListRecord* argument) {
  // Nothing depends on the user list being kept, so the helper's answer is not used and the call
  // returns 0 either way.
  replace_kept_list(target, &target.record->user_list_id, argument, "USER");
  return 0;
}

int get_user_list(const AttributeTarget& target, HostListRecord* result) {
  return copy_kept_list(target, target.record->user_list_id, result);
}

}  // namespace voq
