// Dimension member lookup and member maintenance: member names to member numbers through the
// per-table search trees, the displayed dimensions, the list items that mirror a dimension's
// member lists, members added and removed, and the re-display after a layout change.
//
// State owned: the search trees of a DimensionRecord's name tables (MemberNameNodes from the
// FdbHandle's pool) and its per-member arrays. Invariants kept between method calls:
//  1. Every present name table has a tree holding exactly one node per member, keyed by
//     {pad count, name without its pad}, carrying the member's current number.
//  2. Every per-member array has member_count entries; every number in a member list is below it.
//  3. value_names is a copy of the table that LONG, SHORT or ID selects.
// Lookups change nothing but the key node of the table they search, and never allocate.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/nearest_name.h"
#include "dimension_layout.h"
#include "model_internal.h"
#include "voqhost/messages.h"
#include "voqhost/strings.h"

namespace voq::model {
namespace {

// The shared lookup: text keyed like the tree's nodes and found. The member number, -1, or -99.
// The leading fill characters count as levels; when no member is found so, fewer of them do and the
// rest belong to the label, so that a label beginning with the fill character (".5") is found too.
int32_t find_in_table(const DimensionRecord* d, NameTable& table, const char* text, int32_t length) {
  if (!table.present() || table.key_node == nullptr) return -99;
  if (length > table.width) return -99;
  if (length < 0) length = 0;
  char field[200];
  std::memset(field, ' ', sizeof field);
  if (length > 0) std::memcpy(field, text, static_cast<std::size_t>(length));
  int32_t leading = 0;
  while (leading < table.width && field[leading] == d->fill_character) ++leading;
  MemberNameNode* key = table.key_node;
  for (int32_t pad = leading; pad >= 0; --pad) {
    key->pad_count = pad;
    std::memcpy(key->name, field + pad, static_cast<std::size_t>(table.width - pad));
    std::memset(key->name + (table.width - pad), ' ', static_cast<std::size_t>(pad));
    const auto* node = static_cast<const MemberNameNode*>(
        host_index_find(&table.tree, key, table.width + 4, kMemberKeyOffset));
    if (node != nullptr) return node->member;
  }
  // A definition saved while a flat dimension's fill replaced a label's own leading '.' names the
  // member with its fill in place of that '.' ("*am0" for ".am0"): still found so.
  if (leading > 0 && d->levels == nullptr && d->fill_character != kStoredFillCharacter) {
    key->pad_count = 0;
    std::memcpy(key->name, field, static_cast<std::size_t>(table.width));
    std::memset(key->name, kStoredFillCharacter, static_cast<std::size_t>(leading));
    const auto* node = static_cast<const MemberNameNode*>(
        host_index_find(&table.tree, key, table.width + 4, kMemberKeyOffset));
    if (node != nullptr) return node->member;
  }
  return -1;
}

int32_t position_or_number(const DimensionRecord* d, int32_t member, int number_wanted) {
  if (member < 0 || number_wanted) return member;
  for (int32_t i = 0; i < d->chosen_count; ++i)
    if (d->chosen[i] == member) return i;
  return -1;
}

// Re-sends the hide method once per sublist of the hidden list, so that each hide is recorded again
// against the new layout.
void reapply_hidden(HostObject* object, int32_t hidden_id, const char* method) {
  HostListRecord* hidden = host_list_record(hidden_id);
  if (hidden == nullptr) return;
  HostListRecord* scratch = nullptr;
  host_list_create(&scratch, nullptr, 'L');
  if (scratch == nullptr) return;
  host_list_copy(hidden, kListWithSublists, scratch->id, nullptr);
  host_list_clear(hidden, kListWithSublists, nullptr);
  for (HostListItem* item = scratch->first_item; item != nullptr; item = item->next) {
    if (item->type != 'L') continue;
    SendArguments arguments{HostCallArgument::num(item->sublist)};
    send_method(object, method, arguments);
  }
  host_list_delete(scratch, 1, nullptr);
}

}  // namespace

int32_t nearest_member(const DimensionRecord* d, std::string_view text) {
  voq::common::NearestName nearest(text, d->fill_character);
  for (int32_t m = 0; m < d->member_count && !nearest.exact(); ++m)
    for (const NameTable* table : {&d->value_names, &d->ids})
      if (table->present())
        nearest.offer(std::string_view(table->name_of(m), static_cast<std::size_t>(table->width)), m);
  return nearest.best();
}

void log_member_not_found(DimensionRecord* d, std::string_view text, MemberNaming naming,
                          voq::MessageId error) {
  const std::string dimension(strip(std::string_view(d->name, 8)));
  const std::string given(strip(text));
  const auto length = static_cast<int32_t>(text.size());
  if (error.number == 0)
    error = naming == MemberNaming::kValueName ? voq::msg583::kValueOrIdNotFound : voq::msg583::kIdNotFound;
  // 583/58 counts the text's length first.
  if (error == voq::msg583::kValueNotFound)
    ypmlog(error, static_cast<int>(given.size()), given, dimension);
  else
    ypmlog(error, given, dimension);
  if (naming == MemberNaming::kValueName) {
    const int32_t as_id = d->ids.present() ? lookup_member_id(d, text.data(), length) : -1;
    if (as_id >= 0) {
      ypmlog(voq::msg583::kTextIsAnId, given, member_name(d->value_names, as_id), dimension);
      return;
    }
    const int32_t near = nearest_member(d, text);
    if (near >= 0)
      ypmlog(voq::msg583::kNearestValueName, dimension, member_name(d->value_names, near),
             std::string(1, d->fill_character));
    return;
  }
  const int32_t as_value = find_member_by_value(d, text.data(), length, 1);
  if (as_value >= 0) {
    ypmlog(voq::msg583::kTextIsAValueName, given, member_name(d->ids, as_value), dimension);
    return;
  }
  const int32_t near = nearest_member(d, text);
  if (near >= 0) ypmlog(voq::msg583::kNearestId, dimension, member_name(d->ids, near));
}

void log_member_not_shown(DimensionRecord* d, std::string_view text, MemberNaming naming) {
  const auto length = static_cast<int32_t>(text.size());
  const int32_t m = naming == MemberNaming::kId ? find_member_by_id(d, text.data(), length, 1)
                                                : find_member_by_value(d, text.data(), length, 1);
  if (m < 0) {
    log_member_not_found(d, text, naming);
    return;
  }
  const std::string given(strip(text));
  const std::string dimension(strip(std::string_view(d->name, 8)));
  // A member outside a subset cannot be shown until the subset holds it: say which subset.
  auto holds = [m](const int32_t* list, int32_t count) { return member_listed(list, count, m); };
  if (d->permanent_subset_count > 0 && !holds(d->permanent_subset, d->permanent_subset_count))
    ypmlog(voq::msg583::kOutsidePermanentSubset, given, dimension);
  else if (d->subset_count > 0 && !holds(d->subset, d->subset_count))
    ypmlog(voq::msg583::kOutsideSubset, given, dimension);
  else
    ypmlog(voq::msg583::kMemberNotShown, given, dimension);
}

std::string_view member_name(const NameTable& table, int32_t member) {
  if (!table.present()) return {};
  return strip(std::string_view(table.name_of(member), static_cast<std::size_t>(table.width)));
}

int32_t find_member_by_value(DimensionRecord* d, const char* text, int32_t length, int number_wanted) {
  return position_or_number(d, find_in_table(d, d->value_names, text, length), number_wanted);
}

int32_t find_member_by_id(DimensionRecord* d, const char* text, int32_t length, int number_wanted) {
  return position_or_number(d, find_in_table(d, d->ids, text, length), number_wanted);
}

int32_t find_member_by_long_label(DimensionRecord* d, const char* text, int32_t length, int number_wanted) {
  return position_or_number(d, find_in_table(d, d->long_labels, text, length), number_wanted);
}

int32_t find_member_by_short_label(DimensionRecord* d, const char* text, int32_t length, int number_wanted) {
  return position_or_number(d, find_in_table(d, d->short_labels, text, length), number_wanted);
}

int32_t lookup_member_id(DimensionRecord* d, const char* text, int32_t length) {
  return find_in_table(d, d->ids, text, length);
}

int32_t name_key_pad(const DimensionRecord* d, int32_t member, const char* name, int32_t width,
                     bool with_levels) {
  if (!with_levels || d->levels == nullptr) return 0;
  const int32_t level = std::clamp<int32_t>(d->level_of(member), 0, width);
  int32_t pad = 0;
  while (pad < level && name[pad] == d->fill_character) ++pad;
  return pad;
}

int32_t build_name_tree(FdbHandle* fdb, DimensionRecord* d, NameTable* table, bool with_levels,
                        bool report_duplicates) {
  const int32_t width = table->width;
  const std::size_t size = member_node_size(width);
  table->tree = nullptr;
  table->key_node = static_cast<MemberNameNode*>(fdb->arena.take(size));
  if (table->key_node == nullptr) return -1;
  int32_t duplicates = 0;
  const bool short_labels = table == &d->short_labels;
  for (int32_t m = 0; m < d->member_count; ++m) {
    const char* stored = table->name_of(m);
    // A blank short label is none: such a member is not found by its short label, nor a repeat.
    if (short_labels && std::all_of(stored, stored + width, [](char c) { return c == ' ' || c == '\0'; }))
      continue;
    auto* node = static_cast<MemberNameNode*>(fdb->arena.take(size));
    if (node == nullptr) return -1;
    const int32_t pad = name_key_pad(d, m, stored, width, with_levels);
    node->member = m;
    node->pad_count = pad;
    std::memcpy(node->name, stored + pad, static_cast<std::size_t>(width - pad));
    std::memset(node->name + (width - pad), ' ', static_cast<std::size_t>(pad));
    d->deepest_level = std::max(d->deepest_level, pad);
    if (host_index_insert(&table->tree, node, width + 4, kMemberKeyOffset) != node) {
      ++duplicates;
      if (report_duplicates)
        ypmlog(short_labels ? voq::msg583::kShortLabelTwice : voq::msg583::kMemberLabelTwice,
               host_trim(stored, width), host_trim(d->name, 8));
    }
  }
  return duplicates;
}

bool member_listed(const int32_t* list, int32_t count, int32_t member) {
  if (list == nullptr) return false;
  int32_t i = 0;
#if defined(__SSE2__)
  // Eight members at a time: the lists of computed values are searched for every cell read.
  const __m128i wanted = _mm_set1_epi32(member);
  for (; i + 8 <= count; i += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(list + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(list + i + 4));
    if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi32(a, wanted), _mm_cmpeq_epi32(b, wanted))) != 0)
      return true;
  }
#endif
  for (; i < count; ++i)
    if (list[i] == member) return true;
  return false;
}

void refresh_member_kinds(ConsolidationModelRecord* model, DimensionRecord* d) {
  MemberKinds& kinds = d->member_kinds;
  ymfree(kinds.flags);
  kinds = MemberKinds();
  const int32_t n = d->member_count;
  if (n <= 0 || d->computed_count + d->added_count + d->summary_count == 0) return;
  auto* flags = static_cast<uint8_t*>(ymalloc(model->pool, static_cast<std::size_t>(n), kYmZero));
  if (flags == nullptr) return;  // answered from the lists
  const std::pair<const int32_t*, int32_t> lists[3] = {
      {d->computed, d->computed_count}, {d->added, d->added_count}, {d->summary, d->summary_count}};
  for (int k = 0; k < 3; ++k) {
    const auto [list, count] = lists[k];
    for (int32_t i = 0; list != nullptr && i < count; ++i)
      if (list[i] >= 0 && list[i] < n) flags[list[i]] |= static_cast<uint8_t>(1 << k);
  }
  kinds.flags = flags;
  kinds.size = n;
}

uint8_t listed_kind(const DimensionRecord* d, int32_t member) {
  return static_cast<uint8_t>((member_listed(d->computed, d->computed_count, member) ? kMemberComputed : 0) |
                              (member_listed(d->added, d->added_count, member) ? kMemberAdded : 0) |
                              (member_listed(d->summary, d->summary_count, member) ? kMemberSummary : 0));
}

void rebuild_displayed_dimensions(ConsolidationModelRecord* model, TaskAnchor* anchor) {
  const int32_t first_column = model->row_dimension_count < model->displayed_dimension_count
                                   ? model->display_order[model->row_dimension_count]
                                   : -1;
  const int32_t old_rows = model->row_dimension_count;
  model->flags &= ~kModelNoDisplayedValues;
  model->displayed_dimension_count = 0;
  for (int32_t i = 0; i < model->dimension_count; ++i) {
    DimensionRecord& d = model->dimensions[i];
    if (d.chosen_count >= 2 || (d.flags & kDimAlways) != 0) {
      model->display_order[model->displayed_dimension_count++] = i;
      d.flags &= ~kDimHeld;
    } else if (d.chosen_count == 1) {
      d.flags |= kDimHeld;
    }
    if (d.chosen_count != 0) continue;
    const std::string name(d.name, 8);
    if (model->viewer_count == 0) {
      ypmlog(voq::msg146::kNoDisplayedValues, name);
    } else {
      const std::string text(strip(ypmstr(voq::msg146::kNoDisplayedValues, name)));
      for (int32_t v = 0; v < model->viewer_count; ++v) {
        HostObject* viewer = host_object_record(model->viewer_ids[v]);
        if (viewer == nullptr || (viewer->flags & kObjectAcceptsMethods) == 0) continue;
        SendArguments arguments{HostCallArgument::str(text.substr(0, 200))};
        send_method(viewer, "_SET_MSG_", arguments);
      }
    }
    model->flags |= kModelNoDisplayedValues;
  }
  (void)anchor;
  const auto position_of = [model](std::string_view name) {
    for (int32_t p = 0; p < model->displayed_dimension_count; ++p)
      if (std::string_view(model->dimension_at(p)->name, 8) == name) return p;
    return -1;
  };
  // The column dimension leaving the axes waits; shown again, it leads the columns again.
  if (first_column >= 0 && model->waiting_column.empty() &&
      position_of(std::string_view(model->dimensions[first_column].name, 8)) < 0)
    model->waiting_column.assign(model->dimensions[first_column].name, 8);
  if (!model->waiting_column.empty()) {
    if (const int32_t p = position_of(model->waiting_column); p >= 0) {
      model->waiting_column.clear();
      model->row_dimension_count = static_cast<int16_t>(p);
      return;
    }
  }
  if (model->displayed_dimension_count < old_rows || first_column < 0) {
    model->row_dimension_count = static_cast<int16_t>(model->displayed_dimension_count);
    return;
  }
  for (int32_t p = 0; p < model->displayed_dimension_count; ++p)
    if (model->display_order[p] == first_column) model->row_dimension_count = static_cast<int16_t>(p);
}

void refresh_dimension_list_item(ConsolidationModelRecord*, DimensionRecord* d, std::string_view item,
                                 std::string_view getter, HostObject* object, CallContext*) {
  HostListRecord* list = host_list_record(d->attribute_list_id);
  if (list == nullptr) return;
  int32_t id = 0;
  host_list_get_named_sublist(list, item.data(), static_cast<int32_t>(item.size()), 1, 1, &id);
  SendArguments arguments{HostCallArgument::str(std::string(d->name, 8)), HostCallArgument::num(id)};
  send_method(object, getter, arguments);
}

int grow_member_arrays(ConsolidationModelRecord* model, DimensionRecord* d, int32_t member, int32_t level) {
  HostPool* pool = model->fdb->pool;
  const int32_t n = d->member_count;  // already counts the new member
  // Arrays of the handle's pool may be pieces of larger blocks: a grown array is a new block, and
  // the old one goes with the pool.
  auto grow = [&](auto*& array, auto value) -> bool {
    using T = std::remove_reference_t<decltype(*array)>;
    auto* grown = static_cast<T*>(ymalloc(pool, sizeof(T) * static_cast<std::size_t>(n), kYmZero));
    if (grown == nullptr) return false;
    if (array != nullptr) std::memcpy(grown, array, sizeof(T) * static_cast<std::size_t>(n - 1));
    grown[n - 1] = value;
    array = grown;
    return true;
  };
  bool ok = grow(d->value_attributes, static_cast<AttributeRecord*>(nullptr)) &&
            grow(d->value_label_attributes, static_cast<AttributeRecord*>(nullptr)) &&
            grow(d->levels, static_cast<int16_t>(level)) && grow(d->added_flags, static_cast<int16_t>(1)) &&
            grow(d->chosen, int32_t{0});
  if (ok && d->fdb_dimension != nullptr) d->fdb_dimension->levels = d->levels;
  for (auto [list, count] : {std::pair{&d->permanent_subset, &d->permanent_subset_count},
                             std::pair{&d->subset, &d->subset_count}}) {
    if (!ok || *count == 0) continue;
    void* grown = ymrealc(model->pool, *list, static_cast<long>(sizeof(int32_t)) * *count,
                          sizeof(int32_t) * static_cast<std::size_t>(*count + 1), 0);
    if (grown == nullptr) {
      ok = false;
      break;
    }
    *list = static_cast<int32_t*>(grown);
    (*list)[(*count)++] = member;
  }
  if (!ok) {
    ypmlog(voq::msg146::kOutOfMemory);
    return -1;
  }
  return 0;
}

void drop_member_from_cell_cache(ConsolidationModelRecord* model, const DimensionRecord* d, int32_t member,
                                 bool renumber) {
  FdbHandle* fdb = model->fdb;
  if (fdb == nullptr) return;
  forget_found_cells(fdb);  // entries are freed and renumbered below
  void* index = nullptr;    // finds two entries that renumbering gave one key
  ComputedCellRecord* head = nullptr;
  ComputedCellRecord* tail = nullptr;
  const int32_t key_length = 4 * model->dimension_count;
  for (auto* e = static_cast<ComputedCellRecord*>(fdb->computed_head); e != nullptr;) {
    ComputedCellRecord* next = e->next;
    int32_t& k = e->key[d->key_position];
    // Every entry on the member goes: kept, it would answer for the member that takes its number.
    if (k == member) {
      ymfree(e);
    } else {
      if (renumber && k > member) --k;
      e->links = TreeNodeHeader();
      e->next = nullptr;
      if (host_index_insert(&index, e, key_length, kCellKeyOffset) != e) {
        ymfree(e);
      } else {
        (tail != nullptr ? tail->next : head) = e;
        tail = e;
      }
    }
    e = next;
  }
  fdb->computed_head = head;
  fdb->computed_tail = tail;
}

int delete_dimension_member(ConsolidationModelRecord* model, DimensionRecord* d, const char* value,
                            int32_t value_length, int32_t member) {
  const int32_t n = d->member_count;
  for (NameTable* table : {&d->long_labels, &d->short_labels, &d->ids}) {
    if (!table->present()) continue;
    void* chain = table->tree;
    host_index_flatten(&chain);
    void* root = nullptr;
    for (auto* node = static_cast<MemberNameNode*>(chain); node != nullptr;) {
      auto* next = reinterpret_cast<MemberNameNode*>(node->links.left);
      node->links = TreeNodeHeader();
      if (node->member != member) {
        if (node->member > member) --node->member;
        host_index_insert(&root, node, table->width + 4, kMemberKeyOffset);
      }
      node = next;
    }
    table->tree = root;
    const int64_t w = table->width;
    std::memmove(table->names + member * w, table->names + (member + 1) * w,
                 static_cast<std::size_t>((n - member - 1) * w));
  }
  d->fdb_dimension->long_labels = d->long_labels.names;
  d->fdb_dimension->short_labels = d->short_labels.names;
  d->fdb_dimension->ids = d->ids.names;
  auto remove_at = [&](auto* array) {
    if (array != nullptr)
      std::memmove(array + member, array + member + 1,
                   sizeof(*array) * static_cast<std::size_t>(n - member - 1));
  };
  remove_at(d->account_types);
  // A dimension without an attribute list has no attributes to drop; the removal goes on.
  drop_value_attributes(model, d, member, value, value_length);
  remove_at(d->value_attributes);
  remove_at(d->value_label_attributes);
  remove_at(d->levels);
  remove_at(d->added_flags);
  remove_at(d->signs);
  d->member_count = n - 1;
  d->fdb_dimension->member_count = n - 1;
  auto drop_from = [&](int32_t* list, int32_t& count) {
    if (list == nullptr) return;
    count = static_cast<int32_t>(std::remove(list, list + count, member) - list);
    for (int32_t i = 0; i < count; ++i)
      if (list[i] > member) --list[i];
  };
  drop_from(d->chosen, d->chosen_count);
  drop_from(d->permanent_subset, d->permanent_subset_count);
  drop_from(d->subset, d->subset_count);
  drop_from(d->computed, d->computed_count);
  drop_from(d->summary, d->summary_count);
  drop_from(d->added, d->added_count);
  refresh_member_kinds(model, d);
  drop_member_from_cell_cache(model, d, member, true);
  d->value_names = (d->flags & kDimShort) != 0 ? d->short_labels
                   : (d->flags & kDimId) != 0  ? d->ids
                                               : d->long_labels;
  rebuild_displayed_dimensions(model, nullptr);
  return 0;
}

int member_has_children(const DimensionRecord* d, int32_t position) {
  if (position < 0 || position >= d->chosen_count) return 0;
  const int32_t m = d->chosen[position];
  if (member_is_computed(d, m) || member_is_summary(d, m) || m + 1 >= d->member_count) return 0;
  return d->level_of(m + 1) > d->level_of(m) && !member_listed(d->chosen, d->chosen_count, m + 1) ? 1 : 0;
}

int member_is_expanded(const DimensionRecord* d, int32_t position) {
  if (position < 0 || position >= d->chosen_count) return 0;
  int32_t m = d->chosen[position];
  if (member_is_computed(d, m) || member_is_summary(d, m)) return 0;
  const int32_t step = (d->flags & kDimExpAbove) != 0 ? -1 : 1;
  int32_t p = position + step;
  while (p >= 0 && p < d->chosen_count &&
         (member_is_computed(d, d->chosen[p]) || member_is_summary(d, d->chosen[p]))) {
    m = d->chosen[p];
    p += step;
  }
  if (p < 0 || p >= d->chosen_count) return 0;
  return d->level_of(d->chosen[p]) > d->level_of(m) ? 1 : 0;
}

void refresh_table_layout(ConsolidationModelRecord* model, HostObject* object, CallContext*) {
  // The COLUMN_DIM and COLUMN_WAITING items say what the table shows now, whichever change led here.
  if (model->fdb != nullptr) store_column_dim(model, object);
  if ((model->flags & kModelNoUpdate) == 0) {
    inform_viewers(model, nullptr, "_UPDATE_DIM_");
    forget_layout(model);
    model->flags |= kModelLayoutReapply | kModelLayoutLenientAddress;
    reapply_hidden(object, model->hidden_columns_list_id, "_HIDE_COLUMN_");
    reapply_hidden(object, model->hidden_rows_list_id, "_HIDE_ROW_");
    if ((model->flags & kModelTemplateNew) != 0) model->flags |= kModelTemplateChanged;
  }
  model->flags &= ~(kModelLayoutReapply | kModelLayoutLenientAddress);
}

}  // namespace voq::model
