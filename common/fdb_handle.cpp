/*
 * Opens a stored FDB behind a handle, restricts it to selected members, lists the member
 * combinations its cells hold, and closes it. The description is read first and creates the
 * handle; the data open then resolves a selection and connects the engine to the entry;
 * combination requests come after that. The handle, its filters and its result arrays live in one
 * pool that goes away with the handle, while each combination request works in a temporary pool of
 * its own. Engine calls run under a guard that turns an engine error into a return code. Two
 * further functions serve a bare engine trie without a handle.
 */
#include "common/fdb_handle.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/nearest_name.h"
#include "voqhost/keyed_index.h"
#include "voqhost/messages.h"
#include "voqhost/strings.h"

namespace {

constexpr std::size_t kHandlePoolChunk = 32700;
constexpr uint32_t kUnmapped = kCombinationExcluded;  // member map entry of a member not chosen

int no_memory() {
  ypmlog(voq::msg583::kEngineOutOfMemory);
  return kFdbReadNoMemory;
}

std::string trimmed(const char* text, int length) {
  return host_trim(text, static_cast<std::size_t>(length));
}

// Counts positions from 0 along the chain; gives null when the chain is shorter than that.
FdbDimension* dimension_at(FdbHandle* h, int32_t position) {
  FdbDimension* d = h->first_dimension;
  for (int32_t i = 0; d != nullptr && i < position; ++i) d = d->next;
  return d;
}

// Inserts one filter element per member into the filter's keyed index.
bool index_members(FilterEntry& f, const int32_t* members, int32_t count, HostPool* pool, FdbArena* arena) {
  // The old index is dropped without being freed, since its elements belong to the pool or arena
  // they came from. The new elements come from the arena when one is given, otherwise from the
  // pool, and must live as long as the filter is in use.
  f.index = nullptr;
  for (int32_t j = 0; j < count; ++j) {
    void* block = arena ? arena->take(sizeof(FilterElement)) : ymalloc(pool, sizeof(FilterElement), kYmZero);
    if (block == nullptr) return false;
    auto* e = new (block) FilterElement();
    e->member = members[j];
    host_index_insert(&f.index, e, 4, kFilterKeyOffset);
  }
  return true;
}

// Reads the four bytes highest first and flips the sign bit, which undoes to_standard on a machine
// of either byte order. The bytes 80 00 00 05 give 0x80000005, and after the flip 5.
int32_t from_standard(int32_t stored) {
  unsigned char b[4];
  std::memcpy(b, &stored, 4);
  uint32_t v = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | uint32_t{b[3]};
  return static_cast<int32_t>(v ^ 0x80000000u);
}

// The result is a byte pattern carried in an int32_t, fit for comparing byte by byte but not for
// arithmetic; from_standard gets the number back.
int32_t to_standard(int32_t value) {
  unsigned char b[4];
  vzcsint(value, 4, b);
  int32_t stored;
  std::memcpy(&stored, b, 4);
  return stored;
}

// The growing set of combinations while a request is answered: the keyed index of the records and
// their chain in the order first met.
struct CombinationSet {
  void* index = nullptr;
  CombinationRecord* head = nullptr;
  CombinationRecord* tail = nullptr;
  int32_t count = 0;
};

// Adds, for each request entry with listed members, one combination per combination already in the
// set and per listed member whose position in the entry's member map is known. 0, or -10000.
int add_combination(CombinationSet& set, int32_t* const* lists, const int32_t* counts, int32_t entry_count,
                    HostPool* pool, int32_t* const* member_maps, const int32_t* map_lengths, bool swap) {
  const int32_t record_size = combination_record_size(entry_count);
  CombinationRecord* spare = nullptr;
  for (int32_t i = 0; i < entry_count; ++i) {
    if (lists[i] == nullptr || counts[i] <= 0) continue;
    for (int32_t j = 0; j < counts[i]; ++j) {
      const int32_t member = lists[i][j];
      // Members outside the dimension, and below those the request did not choose, are passed over
      // without a message.
      if (member < 0 || member >= map_lengths[i]) continue;
      const int32_t position = member_maps[i][member];
      if (static_cast<uint32_t>(position) == kUnmapped) continue;
      const int32_t key = swap ? to_standard(position) : position;
      // Only the combinations present when this member's turn began are copied.
      CombinationRecord* last = set.tail;
      for (CombinationRecord* c = set.head; c != nullptr;) {
        // Taken before the insert, because appending a copy changes the next pointer of the last
        // record; without this stop the loop would go on into its own copies.
        CombinationRecord* next = c == last ? nullptr : c->next;
        if (spare == nullptr) {
          spare =
              static_cast<CombinationRecord*>(ymalloc(pool, static_cast<std::size_t>(record_size), kYmZero));
          if (spare == nullptr) return no_memory();
        }
        std::memcpy(spare->members(), c->members(), 4 * static_cast<std::size_t>(entry_count));
        spare->members()[i] = key;
        // A record refused as a duplicate is used again for the next copy, so links left from an
        // earlier try are cleared.
        spare->links = TreeNodeHeader{};
        // The insert gives back the record itself only when its key was new. Otherwise an equal
        // combination is already in the set and the spare stays free for the next round.
        if (host_index_insert(&set.index, spare, 4 * entry_count, kCombinationKeyOffset) == spare) {
          spare->next = nullptr;
          set.tail->next = spare;
          set.tail = spare;
          ++set.count;
          spare = nullptr;
        }
        c = next;
      }
    }
  }
  // Left over when the last copy tried was a duplicate.
  if (spare != nullptr) ymfree(spare);
  return 0;
}

// Logs that a selected name is no member of the dimension, then the note naming the nearest label:
// the selection names members by their long labels as the entry holds them, level characters and
// all.
void log_selected_member_not_found(const FdbDimension& d, const char* name) {
  const std::string given = trimmed(name, kSelectionNameLength);
  ypmlog(voq::msg583::kMemberNotInDimension, given);
  const char fill = stored_fill_character(d);
  voq::common::NearestName nearest(given, fill);
  // Stops at an exact match, as no later label can be nearer.
  for (int32_t m = 0; m < d.member_count && !nearest.exact(); ++m)
    nearest.offer(
        std::string_view(d.long_labels + int64_t{m} * d.long_width, static_cast<std::size_t>(d.long_width)),
        m);
  if (const int32_t near = nearest.best(); near >= 0)
    ypmlog(voq::msg583::kNearestValueName, trimmed(d.name, 8),
           trimmed(d.long_labels + int64_t{near} * d.long_width, d.long_width), std::string(1, fill));
}

}  // namespace

// The member whose long label equals the first long-width characters of a 200-character name (the
// last such member when several match); -1 when none does.
int32_t member_of_name(const FdbDimension& d, const char* name) {
  // Labels may be wider than a selection name. The part they share is compared directly, and what
  // a label has beyond it must be blank, so a long label is never matched by its beginning alone.
  const int32_t width = d.long_width;
  const int32_t compared = std::min(width, kSelectionNameLength);
  int32_t found = -1;
  for (int32_t m = 0; m < d.member_count; ++m) {
    const char* label = d.long_labels + int64_t{m} * width;
    if (std::memcmp(label, name, static_cast<std::size_t>(compared)) != 0) continue;
    bool rest_blank = true;
    for (int32_t i = compared; i < width && rest_blank; ++i) rest_blank = label[i] == ' ';
    if (rest_blank) found = m;
  }
  return found;
}

// Only the first member with a level of 1 or more decides. A level of 2 with the label "**Total"
// gives '*', since the first two characters are equal and not blank; with "*Total" they differ and
// the default '.' is returned.
char stored_fill_character(const FdbDimension& d) {
  for (int32_t m = 0; d.levels != nullptr && m < d.member_count; ++m) {
    // The level is held to the label width so that the scan stays inside the label.
    const int32_t level = std::min<int32_t>(d.levels[m], d.long_width);
    if (level < 1) continue;
    const char* label = d.long_labels + int64_t{m} * d.long_width;
    if (label[0] != ' ' && std::all_of(label, label + level, [&](char c) { return c == label[0]; }))
      return label[0];
    break;
  }
  return '.';
}

int fdb_open_description(FdbHandle** out, CatalogEntry* entry, int32_t engine_memory_mb,
                         int32_t engine_buffer_kb, const FdbOpenOptions& options) {
  *out = nullptr;
  // The handle is built inside its own pool, so a failure before it exists has just the pool to
  // delete.
  HostPool* pool = ympoolc(kHandlePoolChunk, kHandlePoolChunk, 0);
  if (pool == nullptr) return no_memory();
  FdbArena arena(pool);
  void* first = arena.take(sizeof(FdbHandle));
  if (first == nullptr) {
    ympoold(pool);
    return no_memory();
  }
  auto* h = new (first) FdbHandle();
  h->pool = pool;
  // Copied after the handle was taken, so the copy knows that space is used. All later requests
  // must go through h->arena; taking more from the local arena would hand out the same space
  // again.
  h->arena = arena;

  FdbReadOptions read_options;
  read_options.accept_previous_version = options.accept_previous_version;
  int rc = fdb_read_description(entry, h->arena, read_options, h);
  // The converters are fields of the handle, so they are closed before the pool that holds the
  // handle is deleted. Nothing may touch h after this.
  auto fail = [&](int code) {
    fdb_close_converters(h);
    ympoold(pool);
    return code;
  };
  if (rc != 0) return fail(rc);

  // The work buffer is sized from the header, but never beyond what the entry could need: writers
  // round the stored size up generously (a small FDB may announce 32000 bytes), so a larger value is
  // cut down to the entry's size rather than trusted or refused.
  const int64_t entry_size = host_entry_size(entry);
  if (h->header.work_buffer_size < 0) {
    ypmlog(voq::msg583::kDescriptionUnreadable,
           "work buffer size " + std::to_string(h->header.work_buffer_size));
    return fail(kFdbReadFailed);
  }
  // A stored size of 32000 for an entry of 6000 bytes gives 6000, while an entry of 1000 bytes
  // still allows up to 4096. The loop below raises the result again to the longest label or id
  // table, so each table fits the buffer whatever the header says.
  int64_t work = std::min<int64_t>(h->header.work_buffer_size, std::max<int64_t>(entry_size, 4096));
  for (FdbDimension* d = h->first_dimension; d != nullptr; d = d->next)
    work = std::max(
        {work, int64_t{d->long_table_length}, int64_t{d->short_table_length}, int64_t{d->id_table_length}});
  h->header.work_buffer_size = static_cast<int32_t>(work);
  h->work_buffer = static_cast<char*>(h->arena.take(static_cast<std::size_t>(std::max<int64_t>(work, 8))));
  h->work_buffer_copy = h->work_buffer;
  const int32_t dims = h->header.dimension_count;
  h->filters_size = dims * static_cast<int32_t>(sizeof(FilterEntry));
  h->filters =
      static_cast<FilterEntry*>(h->arena.take(static_cast<std::size_t>(std::max(h->filters_size, 8))));
  if (h->work_buffer == nullptr || h->filters == nullptr) return fail(no_memory());
  // For type 2 and above the member count of the first dimension is added: 100 inserted cells and
  // 12 members give a base of 112.
  h->cell_base = h->header.inserted_cells;
  if (h->header.fdb_type >= 2 && h->first_dimension != nullptr)
    h->cell_base += h->first_dimension->member_count;
  h->work_divisor = h->header.work_divisor;
  // Once *out is set the caller owns the handle. The failures below return a code but leave the
  // handle open, and it must still go to fdb_close.
  h->entry = entry;
  *out = h;

  if (engine_load() != 0) return kFdbHandleEngineNotLoaded;  // the host code is logged; the handle stays
  h->calls = engine_calls();
  if (h->calls.create == nullptr) return kFdbHandleEngineNotLoaded;
  h->engine = h->calls.create(dims, 1, engine_memory_mb, engine_buffer_kb, nullptr);
  if (h->engine == nullptr) return no_memory();
  return 0;
}

// Works in two passes: the first pairs selection entries with dimensions by their 8-character
// names, the second turns member names into member numbers. The filters end up in dimension order,
// whatever the order of the selection.
int fdb_open_data(FdbHandle* h, SelectionEntry* entries, int32_t entry_count, int32_t, int32_t,
                  int32_t open_flag) {
  const int32_t dims = h->header.dimension_count;
  const bool selected = entries != nullptr && entry_count > 0;
  if (selected) {
    // Clears what an earlier call selected; a dimension without an entry keeps a count of 0 and so
    // has no filter.
    std::memset(static_cast<void*>(h->filters), 0, static_cast<std::size_t>(h->filters_size));
    std::vector<bool> used(static_cast<std::size_t>(entry_count), false);
    int32_t position = 0;
    for (FdbDimension* d = h->first_dimension; d != nullptr; d = d->next, ++position) {
      bool matched = false;
      for (int32_t e = 0; e < entry_count; ++e) {
        if (std::memcmp(entries[e].name, d->name, 8) != 0) continue;
        used[static_cast<std::size_t>(e)] = true;
        if (matched) {
          ypmlog(voq::msg583::kDimensionSelectedTwice, trimmed(entries[e].name, 8));
          return kFdbHandleDimensionTwice;
        }
        matched = true;
        FilterEntry& f = h->filters[position];
        std::memcpy(f.name, entries[e].name, 8);
        f.selected_names = entries[e].member_names;
        f.count = std::max(entries[e].name_count, 0);
        // A caller that passes no number array gets one from the handle's arena, written back into
        // its entry. It is gone after fdb_close.
        if (entries[e].member_numbers == nullptr && f.count > 0) {
          entries[e].member_numbers =
              static_cast<int32_t*>(h->arena.take(4 * static_cast<std::size_t>(f.count)));
          if (entries[e].member_numbers == nullptr) return no_memory();
        }
        f.members = entries[e].member_numbers;
      }
    }
    // An entry no dimension claimed names something the FDB does not have.
    for (int32_t e = 0; e < entry_count; ++e) {
      if (!used[static_cast<std::size_t>(e)]) {
        ypmlog(voq::msg146::kNotADimension, trimmed(entries[e].name, 8));
        return kFdbHandleDimensionNotFound;
      }
    }
    position = 0;
    for (FdbDimension* d = h->first_dimension; d != nullptr; d = d->next, ++position) {
      FilterEntry& f = h->filters[position];
      if (f.count == 0) continue;
      for (int32_t j = 0; j < f.count; ++j) {
        // Names lie one after another at a fixed length, without separators.
        const char* name = f.selected_names + int64_t{j} * kSelectionNameLength;
        const int32_t m = member_of_name(*d, name);
        if (m < 0) {
          log_selected_member_not_found(*d, name);
          return kFdbHandleMemberNotFound;
        }
        // Compares member numbers rather than names, so two spellings that reach the same member
        // are caught too.
        for (int32_t k = 0; k < j; ++k) {
          if (f.members[k] == m) {
            ypmlog(voq::msg583::kMemberSelectedTwice, trimmed(name, kSelectionNameLength));
            return kFdbHandleMemberTwice;
          }
        }
        f.members[j] = m;
      }
      if (!index_members(f, f.members, f.count, nullptr, &h->arena)) return no_memory();
    }
  }
  // Checked after the selection, so a wrong name is reported even when the handle has no engine.
  if (h->engine == nullptr) return kFdbHandleNoStoredCells;
  tcb* t = h->engine;
  auto* probe = static_cast<FilterElement*>(h->arena.take(sizeof(FilterElement)));
  if (probe == nullptr) return no_memory();
  t->filter_probe = probe;
  t->filters = selected ? h->filters : nullptr;
  // The combination scan leaves out the cells that hold the FDB's missing marker, and only those: a
  // stored zero is a value.
  t->missing_value = h->header.missing_marker;
  // The engine keeps pointers into the handle, so the handle must not go away before the engine is
  // closed.
  t->entry = h->entry;
  t->value_converter = &h->value_converter;
  t->record_converter = &h->record_converter;
  // With a zero flag the engine is prepared but no stored data is opened, so a 0 here does not say
  // that the FDB has cells.
  if (open_flag == 0) return 0;
  const FdbHeader& hd = h->header;
  t->direct_mode = 1;
  const int32_t direct_count = h->first_dimension ? h->first_dimension->member_count : 0;
  int code = host_guarded(t->error_jump, [&] {
    h->calls.open_stored(t, direct_count, hd.engine_data_start, hd.item_stream_length, hd.engine_data_length);
  });
  // A failed open logged its cause (a damaged or unreadable entry); only memory has its own code.
  if (code != 0) return t->out_of_memory ? no_memory() : kFdbHandleNoStoredCells;
  (void)dims;
  // An open that succeeds on an empty index is reported as having no stored cells.
  return t->index != nullptr && t->index->root != nullptr ? 0 : kFdbHandleNoStoredCells;
}

// Returns the guard's code as it is, 0 for success. The trie keeps pointers to the converters
// inside d, so d must stay in place while the trie is in use. A converter without a plan is passed
// as null.
int fdb_open_stored_trie(const EngineCalls& calls, tcb* t, CatalogEntry* entry, FdbDescription& d) {
  t->entry = entry;
  t->missing_value = d.header.missing_marker;
  t->value_converter = d.value_converter.plan ? &d.value_converter : nullptr;
  t->record_converter = d.record_converter.plan ? &d.record_converter : nullptr;
  return host_guarded(t->error_jump, [&] {
    calls.open_stored(t, 0, d.header.engine_data_start, d.header.item_stream_length,
                      d.header.engine_data_length);
  });
}

// Has the engine scan the cells for the combinations they hold, widens that set by the listed
// computed, added and summary members, and writes the on-axis positions to the handle's row or
// column array. A request that does not fit the FDB gives 1 without a message. The values written
// are positions in the request's member lists, or member numbers where an entry lists none.
int fdb_collect_combinations(FdbHandle* h, const CombinationRequest& request) {
  const int32_t entry_count = request.entry_count;
  const int32_t* key_positions = request.key_positions;
  FilterEntry* request_filters = request.filters;
  const int32_t dims = h->header.dimension_count;
  if (entry_count < 1 || entry_count > dims) return 1;
  tcb* t = h->engine;
  if (t == nullptr || key_positions == nullptr || request_filters == nullptr) return 1;
  for (int32_t i = 0; i < entry_count; ++i)
    if (key_positions[i] < 0 || key_positions[i] >= dims) return 1;

  HostPool* temp = ympoolc(kHandlePoolChunk, kHandlePoolChunk, 0);
  if (temp == nullptr) return no_memory();
  // Maps, filter indexes and combination records come from this pool and end with it on each way
  // out, so nothing in it may be left in the handle.
  struct PoolGuard {
    HostPool* p;
    ~PoolGuard() { ympoold(p); }
  } guard{temp};
  unsigned char probe[4];
  vzcsint(1234, 4, probe);
  int32_t probe_value;
  std::memcpy(&probe_value, probe, 4);
  // True when the sortable form of a number differs from the machine's own. Keys are then stored
  // in sortable form and turned back when the result is written.
  const bool swap = probe_value != 1234;

  // Member maps: position among the chosen members, or every member as itself when none is chosen.
  std::vector<int32_t*> maps(static_cast<std::size_t>(entry_count));
  std::vector<int32_t> lengths(static_cast<std::size_t>(entry_count));
  for (int32_t i = 0; i < entry_count; ++i) {
    const FilterEntry& f = request_filters[i];
    const FdbDimension* d = dimension_at(h, key_positions[i]);
    const int32_t members = std::max(d ? d->member_count : 0, 0);
    // At least one element is requested, so a dimension without members still gets a map.
    auto* map = static_cast<int32_t*>(ymalloc(temp, 4 * static_cast<std::size_t>(std::max(members, 1))));
    if (map == nullptr) return no_memory();
    // With members 7 and 3 chosen, map[7] is 0, map[3] is 1 and all others are unmapped.
    if (f.count > 0) {
      std::fill(map, map + members, static_cast<int32_t>(kUnmapped));
      for (int32_t j = 0; j < f.count; ++j)
        if (f.members[j] >= 0 && f.members[j] < members) map[f.members[j]] = j;
    } else {
      for (int32_t m = 0; m < members; ++m) map[m] = m;
    }
    maps[static_cast<std::size_t>(i)] = map;
    lengths[static_cast<std::size_t>(i)] = members;
  }

  // The request filters go to the engine at their key positions for the scan.
  std::vector<FilterEntry> engine_filters(static_cast<std::size_t>(t->key_length));
  bool any = false;
  for (int32_t i = 0; i < entry_count; ++i) {
    FilterEntry& f = request_filters[i];
    if (f.count <= 0) continue;
    if (!index_members(f, f.members, f.count, temp, nullptr)) return no_memory();
    // The copy must follow the indexing, since it carries the index pointer along.
    engine_filters[static_cast<std::size_t>(key_positions[i])] = f;
    any = true;
  }
  // The selection of fdb_open_data still applies on the positions the request leaves open.
  if (t->filters != nullptr)
    for (int32_t p = 0; p < t->key_length; ++p)
      if (engine_filters[static_cast<std::size_t>(p)].count == 0 && t->filters[p].count > 0) {
        engine_filters[static_cast<std::size_t>(p)] = t->filters[p];
        any = true;
      }
  // The filters used for the scan are a local array, so the earlier pointer is put back right
  // after it, whether or not the scan succeeded.
  FilterEntry* saved_filters = t->filters;
  t->filters = any ? engine_filters.data() : nullptr;
  // A key holds 4 bytes for each request entry, so three entries give a key of 12 bytes.
  t->combination_key_size = 4 * entry_count;
  t->combination_key_offset = kCombinationKeyOffset;
  t->combination_record_size = combination_record_size(entry_count);
  int code = host_guarded(t->error_jump, [&] {
    h->calls.collect_combinations(t, temp, key_positions, maps.data(), entry_count,
                                  swap ? kCombinationSortable : 0, lengths.data());
  });
  t->filters = saved_filters;
  // These indexes lie in the temporary pool and would point to freed memory once this function
  // returns.
  for (int32_t i = 0; i < entry_count; ++i) request_filters[i].index = nullptr;
  if (code != 0) return kFdbReadFailed;

  CombinationSet set;
  set.index = t->combination_index;
  set.head = static_cast<CombinationRecord*>(t->combination_chain);
  set.count = t->combination_count;
  // New records are appended at the tail, which the engine does not supply, so the chain is walked
  // once to find it.
  for (CombinationRecord* c = set.head; c != nullptr; c = c->next) set.tail = c;
  // The set has taken over the records, which must not be reached through the engine after the
  // temporary pool is gone.
  t->combination_index = nullptr;
  t->combination_chain = nullptr;
  // The three lists build on each other: an added member is also combined with the computed ones,
  // and a summary member with both. An empty scan result stays empty, as there is no combination
  // to copy.
  for (const CombinationRequest::Listed& listed : {request.computed, request.added, request.summary}) {
    if (listed.members == nullptr || listed.counts == nullptr || set.head == nullptr) continue;
    if (int rc = add_combination(set, listed.members, listed.counts, entry_count, temp, maps.data(),
                                 lengths.data(), swap);
        rc != 0)
      return rc;
  }
  // Turns the tree into a list joined by the left links, which the loop that writes the result
  // depends on.
  host_index_flatten(&set.index);

  int32_t on_axis = 0;
  for (int32_t i = 0; i < entry_count; ++i)
    if (request_filters[i].on_axis) ++on_axis;
  const int32_t axis = request.axis;
  // Axis 2 is the columns; any other value goes to the rows.
  int32_t** array = axis == 2 ? &h->column_combinations : &h->row_combinations;
  int64_t* capacity = axis == 2 ? &h->column_capacity : &h->row_capacity;
  int32_t* stored_count = axis == 2 ? &h->column_combination_count : &h->row_combination_count;
  // Counted in bytes and in 64 bits, with room for all entries even when fewer are on the axis:
  // 1000 combinations of 3 entries ask for 12000 bytes. The array grows but never shrinks, so
  // repeated requests reuse it.
  const int64_t needed = int64_t{set.count} * 4 * entry_count;
  if (needed > *capacity) {
    void* grown = ymrealc(h->pool, *array, static_cast<long>(*capacity), static_cast<std::size_t>(needed));
    if (grown == nullptr) return no_memory();
    *array = static_cast<int32_t*>(grown);
    *capacity = needed;
  }
  int32_t written = 0;
  for (auto* node = static_cast<TreeNodeHeader*>(set.index); node != nullptr; node = node->left) {
    // The cast relies on the links standing at the start of the record.
    auto* c = reinterpret_cast<CombinationRecord*>(node);
    int32_t k = 0;
    for (int32_t i = 0; i < entry_count; ++i) {
      // Entries off the axis are left out without merging rows: (1,0) and (1,2) with just the
      // first entry on the axis give 1 twice.
      if (!request_filters[i].on_axis) continue;
      const int32_t v = c->members()[i];
      (*array)[int64_t{written} * on_axis + k++] = swap ? from_standard(v) : v;
    }
    ++written;
  }
  *stored_count = written;
  return 0;
}

// The order matters: converters first, then the engine, whose error jump must still be valid for
// the guard, and the pool last. An engine error during the close does not change the result, which
// is 0 in each case.
int fdb_close(FdbHandle* h) {
  if (h == nullptr) return 0;
  fdb_close_converters(h);
  if (tcb* t = h->engine) {
    host_guarded(t->error_jump, [&] {
      if (h->calls.close) h->calls.close(t);
    });
    engine_release(t);
    h->engine = nullptr;
  }
  ympoold(h->pool);  // the handle itself lives in this pool
  return 0;
}

// The returned function holds both pointers as they are, so entry and trie must live until it has
// run. It does not use the byte stream it is given and does not release the trie.
FdbEngineSaver fdb_engine_saver(CatalogEntry* entry, tcb* trie) {
  return [entry, trie](FdbByteStream&, double* item_length, double* total_length) -> int {
    EngineCalls calls = engine_calls();
    if (calls.close == nullptr) return kFdbHandleEngineNotLoaded;
    trie->entry = entry;
    // The two sizes are read after the close, and a failed close leaves the caller's values
    // untouched.
    int code = host_guarded(trie->error_jump, [&] { calls.close(trie); });
    if (code != 0) return kFdbReadFailed;
    *item_length = static_cast<double>(trie->item_stream_size);
    *total_length = static_cast<double>(trie->stored_size);
    return 0;
  };
}
