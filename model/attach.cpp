// Table definition and database attach: _SET_TABLE_ attaches an FDB catalog entry (or detaches
// with a blank name) and builds what every other method works on; _GET_TABLE_ names the entry.
//
// State owned: the FdbHandle and catalog entry, the DimensionRecords with their tables and trees,
// the display order, the request arrays, the selection entries, and the object's items TABLE_NAME,
// DIMENSIONS (one attribute list per dimension, with its LEVEL%d lists), MULTIPLIER, COLUMN_DIM,
// ATTRIBUTES, ROWJUST, COLJUST, DIM_ORDER and PRECEDENCE.
//
// Invariants:
//  1. Every _SET_TABLE_ that passes its argument checks first releases the current table
//     (release_table), so a failed attach always leaves the model detached, never half-attached.
//  2. Passwords (the argument or a PW= option) go only into the entry descriptor: they are never
//     logged, shown, or kept. The names the model keeps (TABLE_NAME, the entry name) are the name
//     proper, without its option text.
//  3. Texts taken from lists or arguments are copied into their fixed fields bounded by the field
//     width (8-character dimension names, 200-character member names and option texts).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/engine_session.h"
#include "common/fdb_entry.h"
#include "common/fdb_producer.h"
#include "common/handle_error.h"
#include "grid_index.h"
#include "methods.h"
#include "model_internal.h"
#include "model_methods.h"
#include "voqhost/catalog.h"
#include "voqhost/messages.h"
#include "voqhost/method_arguments.h"
#include "voqhost/strings.h"

namespace voq::model {
namespace {

constexpr int32_t kReadOpen = 0x401;
// What a refused attach answers, after its message: the model is then detached (or, for a password
// too long, keeps its table), and a script sees the failure.
constexpr int kAttachRefused = -1;

// Fixed-width field from a text: blank-padded, cut at width.
void fill_field(char* field, int32_t width, std::string_view text) {
  vzstmov(field, width, text.data(),
          static_cast<int>(std::min<std::size_t>(text.size(), static_cast<std::size_t>(width))));
}

bool field_unset(const char* field, int32_t width) {
  return std::all_of(field, field + width, [](char c) { return c == ' ' || c == '\0'; });
}

void set_item(HostListRecord* list, const char* name, std::string_view text) {
  host_list_set_named_char(list, text.data(), static_cast<int32_t>(text.size()), name,
                           static_cast<int32_t>(std::strlen(name)));
}

int32_t new_sublist(HostListRecord* into, const char* name, int32_t name_length) {
  HostListRecord* list = nullptr;
  const int32_t id = host_list_create(&list, nullptr, 'L');
  if (list == nullptr) return 0;
  host_list_insert_sublist(into, id, -1, name, name_length);
  return id;
}

int32_t object_sublist(HostObject* object, const char* name) {
  int32_t id = 0;
  host_list_get_named_sublist(object, name, static_cast<int32_t>(std::strlen(name)), 1, 1, &id);
  return id;
}

// The LEVEL%d list of one level with its four side lists; ids kept in the level's record. The attach
// makes it without the RANGE item, which the first range setter adds.
void make_level_list(HostListRecord* dimension_list, int32_t level, AttributeRecord& record) {
  char name[16];
  const int n = std::snprintf(name, sizeof name, "LEVEL%d", level);
  voq::make_attribute_sublist(dimension_list, std::string_view(name, static_cast<std::size_t>(n)),
                              voq::AttributeFamily::kLevel, record, {}, 0, false);
}

// The level-label replay senders: the named method to the model's own object, with the dimension
// name, the level and the setting (and the side "BOTTOM" for the border sends).
void send_level_label_text(HostObject* object, const DimensionRecord& d, const char* text, int32_t width,
                           const char* method, int32_t level) {
  SendArguments arguments{
      HostCallArgument::str(std::string(d.name, 8)), HostCallArgument::num(level),
      HostCallArgument::str(std::string(strip(std::string_view(text, static_cast<std::size_t>(width)))))};
  send_method(object, method, arguments);
}

void send_level_bottom_border(HostObject* object, const DimensionRecord& d, const char* text, int32_t width,
                              const char* method, int32_t level) {
  SendArguments arguments{
      HostCallArgument::str(std::string(d.name, 8)), HostCallArgument::num(level),
      HostCallArgument::str("BOTTOM"),
      HostCallArgument::str(std::string(strip(std::string_view(text, static_cast<std::size_t>(width)))))};
  send_method(object, method, arguments);
}

void send_level_label_font(HostObject* object, const DimensionRecord& d, double font_list, const char* method,
                           int32_t level) {
  SendArguments arguments{HostCallArgument::str(std::string(d.name, 8)), HostCallArgument::num(level),
                          HostCallArgument::num(font_list)};
  send_method(object, method, arguments);
}

// Replays the stored level-label attributes of level k as sends to the model itself.
void replay_level_label(ConsolidationModelRecord* model, HostObject* object, const DimensionRecord& d,
                        const LevelLabelRecord& r, int32_t k) {
  if (!field_unset(r.color, 8)) send_level_label_text(object, d, r.color, 8, "_SET_LBLLV_COLOR_", k);
  if (!field_unset(r.background, 8))
    send_level_label_text(object, d, r.background, 8, "_SET_LBLLV_BACKGROUND_COLOR_", k);
  const struct {
    const char* field;
    int32_t width;
    const char* level_method;
    const char* label_method;
  } borders[] = {{r.border_color, 8, "_SET_LEVEL_BORDER_COLOR_", "_SET_LBLLV_BORDER_COLOR_"},
                 {r.border_style, 6, "_SET_LEVEL_BORDER_STYLE_", "_SET_LBLLV_BORDER_STYLE_"},
                 {r.border_width, 5, "_SET_LEVEL_BORDER_WIDTH_", "_SET_LBLLV_BORDER_WIDTH_"}};
  for (const auto& b : borders) {
    if (field_unset(b.field, b.width)) continue;
    send_level_bottom_border(object, d, b.field, b.width, b.level_method, k);
    send_level_bottom_border(object, d, b.field, b.width, b.label_method, k);
  }
  HostObject* font = host_object_record(model->font_object_id);
  if (field_unset(r.font, 50) || font == nullptr) return;
  SendArguments text{HostCallArgument::str(std::string(r.font, 50))};
  send_method(font, "_SET_TEXT_", text);
  SendArguments data{HostCallArgument::num(0)};
  send_method(font, "_GET_DATA_", data);
  const double id = data[0].number;
  if (host_is_special(id) || id == 0) return;
  send_level_label_font(object, d, id, "_SET_LBLLV_FONT_", k);
  if (HostListRecord* list = host_list_record(static_cast<int32_t>(id))) host_list_delete(list, 0, nullptr);
}

// Builds the SelectionEntries of a selection list. 0, -1 after 583/12 (an item neither text nor
// sublist) or an unreadable position, -10000 after 146/3.
int make_selection(ConsolidationModelRecord* model, HostListRecord* list) {
  const int32_t n = list->item_count;
  if (n == 0) return 0;
  auto* entries = static_cast<SelectionEntry*>(
      ymalloc(model->pool, sizeof(SelectionEntry) * static_cast<std::size_t>(n), kYmZero));
  if (entries == nullptr) return -10000;
  model->selection_entries = entries;
  model->selection_entry_count = n;
  int32_t e = 0;
  for (HostListItem* item = list->first_item; item != nullptr; item = item->next, ++e) {
    SelectionEntry& s = entries[e];
    fill_field(s.name, 8, item->name);
    vztxxlt(s.name, 8, 'U');
    if (item->is_character()) {
      s.name_count = 1;
      s.member_names = static_cast<char*>(ymalloc(model->pool, kSelectionNameLength, 0));
      if (s.member_names == nullptr) return -10000;
      fill_field(s.member_names, kSelectionNameLength,
                 std::string_view(item->text(), static_cast<std::size_t>(item->text_length())));
    } else if (item->type == 'L') {
      HostListRecord* names = host_list_record(item->sublist);
      const int32_t count = names != nullptr ? names->item_count : 0;
      s.name_count = count;
      s.member_names = static_cast<char*>(
          ymalloc(model->pool, static_cast<std::size_t>(std::max(count, 1)) * kSelectionNameLength, 0));
      if (s.member_names == nullptr) return -10000;
      for (int32_t j = 0; j < count; ++j) {
        unsigned char counted[256];
        if (host_list_get_char(names, j + 1, counted) != 0) return -1;
        fill_field(s.member_names + static_cast<int64_t>(j) * kSelectionNameLength, kSelectionNameLength,
                   std::string_view(reinterpret_cast<const char*>(counted + 1), counted[0]));
      }
    } else {
      ypmlog(voq::msg583::kSelectionItemInvalid, item->name);
      return -1;
    }
  }
  return 0;
}

// The member at the level given by `name`'s leading "." whose label, after as many fill characters,
// reads as the rest of `name`; -1 when none does.
int32_t member_by_level(const FdbDimension& d, const char* name) {
  const int32_t width = d.long_width;
  int32_t level = 0;
  while (level < std::min(width, kSelectionNameLength) && name[level] == '.') ++level;
  const std::string_view rest =
      strip(std::string_view(name + level, static_cast<std::size_t>(kSelectionNameLength - level)));
  for (int32_t m = 0; m < d.member_count; ++m) {
    if ((d.levels != nullptr ? d.levels[m] : 0) != level) continue;
    const char* label = d.long_labels + int64_t{m} * width;
    if (strip(std::string_view(label + level, static_cast<std::size_t>(width - level))) == rest) return m;
  }
  return -1;
}

// The selection of a replayed definition names the members as the saved model showed them, with its
// saved fill character in place of a level's indentation (a model saved after its fill character
// changed writes "-Sales"). A name the entry holds as written is that member: a flat label may itself
// begin with the fill character. Another name is read with "." for its leading fill characters and
// matched by its level and its text after the fill, as the model's own lookups match names, and then
// as an ID or a short label (the names a dimension showing them lists). A member the saved model
// renamed is found, in an entry that still holds an earlier name, by the names the definition's
// renames give it before (the replay renames it again afterwards). A name that matches no member is
// left out with a warning, so that one stale member does not refuse the table.
void resolve_replayed_selection(ConsolidationModelRecord* model, FdbHandle* fdb,
                                std::string_view entry_name) {
  char field[kSelectionNameLength];
  const auto find = [&](const FdbDimension& d, std::string_view name) {
    fill_field(field, kSelectionNameLength, name);
    int32_t m = member_of_name(d, field);
    if (m < 0) m = member_by_level(d, field);
    for (const auto& [table, width] :
         {std::pair{d.ids, d.id_width}, std::pair{d.short_labels, d.short_width}})
      for (int32_t k = 0; m < 0 && table != nullptr && k < d.member_count; ++k)
        if (strip(std::string_view(table + int64_t{k} * width, static_cast<std::size_t>(width))) ==
            strip(name))
          m = k;
    return m;
  };
  for (int32_t e = 0; e < model->selection_entry_count; ++e) {
    SelectionEntry& s = model->selection_entries[e];
    const FdbDimension* d = fdb->first_dimension;
    while (d != nullptr && std::memcmp(d->name, s.name, 8) != 0) d = d->next;
    if (d == nullptr) continue;  // the attach refuses it
    const std::string dimension = host_trim(s.name, 8);
    char saved_fill = '.';
    for (const auto& [fill_dimension, fill] : model->replayed_fills)
      if (fill_dimension == dimension) saved_fill = fill;
    const auto with_dots = [saved_fill](std::string name) {
      for (std::size_t k = 0; k < name.size() && name[k] == saved_fill; ++k) name[k] = '.';
      return name;
    };
    // The member a name as written holds, else the name read with "." for its fill.
    const auto resolve = [&](const std::string& wanted) {
      fill_field(field, kSelectionNameLength, wanted);
      const int32_t m = member_of_name(*d, field);
      return m >= 0 ? m : find(*d, with_dots(wanted));
    };
    int32_t kept = 0;
    for (int32_t j = 0; j < s.name_count; ++j) {
      char* name = s.member_names + int64_t{j} * kSelectionNameLength;
      char* into = s.member_names + int64_t{kept} * kSelectionNameLength;
      if (member_of_name(*d, name) < 0) {
        std::string wanted(host_trim(name, kSelectionNameLength));
        int32_t m = resolve(wanted);
        // The renames are undone from the last: each gives the name the member had before it.
        const auto& renames = model->replayed_renames;
        for (auto r = renames.rbegin(); m < 0 && r != renames.rend(); ++r) {
          if (r->dimension != dimension || (r->new_name != wanted && r->new_name != with_dots(wanted)))
            continue;
          wanted = r->old_name;
          m = resolve(wanted);
        }
        if (m < 0) {
          ypmlog(voq::msg583::kReplayMemberLeftOut, host_trim(name, kSelectionNameLength), dimension,
                 std::string(entry_name));
          continue;
        }
        fill_field(name, kSelectionNameLength,
                   std::string_view(d->long_labels + int64_t{m} * d->long_width,
                                    static_cast<std::size_t>(std::min(d->long_width, kSelectionNameLength))));
      }
      if (into != name) std::memcpy(into, name, kSelectionNameLength);
      ++kept;
    }
    s.name_count = kept;
  }
}

// Chooses the dimension's members: from the selection entries that name it (the shallowest level
// among the listed members), else level 0 of the first two dimensions and member 0 of the others.
int choose_members(ConsolidationModelRecord* model, DimensionRecord& r, int32_t i) {
  const SelectionEntry* applied = nullptr;
  for (int32_t e = 0; e < model->selection_entry_count; ++e)
    if (std::memcmp(model->selection_entries[e].name, r.name, 8) == 0) applied = &model->selection_entries[e];
  r.chosen_count = 0;
  if (applied != nullptr && applied->name_count > 0 && applied->member_numbers != nullptr) {
    int32_t shallowest = INT32_MAX;
    for (int32_t j = 0; j < applied->name_count; ++j)
      shallowest = std::min(shallowest, r.level_of(applied->member_numbers[j]));
    for (int32_t j = 0; j < applied->name_count; ++j)
      if (r.level_of(applied->member_numbers[j]) == shallowest)
        r.chosen[r.chosen_count++] = applied->member_numbers[j];
    // The selected members are also the dimension's permanent subset: the limit the table keeps
    // (expansions, subsets and displayed values stay inside it). It is a copy of its own, since
    // adding and removing members grows and shrinks it.
    const std::size_t bytes = sizeof(int32_t) * static_cast<std::size_t>(applied->name_count);
    r.selected = static_cast<int32_t*>(ymalloc(model->pool, bytes, 0));
    r.permanent_subset = static_cast<int32_t*>(ymalloc(model->pool, bytes, 0));
    if (r.selected == nullptr || r.permanent_subset == nullptr) return -1;
    std::memcpy(r.selected, applied->member_numbers, bytes);
    std::memcpy(r.permanent_subset, applied->member_numbers, bytes);
    r.selected_count = r.permanent_subset_count = applied->name_count;
  } else if (i < 2) {
    for (int32_t m = 0; m < r.member_count; ++m)
      if (r.level_of(m) == 0) r.chosen[r.chosen_count++] = m;
  } else {
    r.chosen[r.chosen_count++] = 0;
  }
  return 0;
}

// Builds dimension i from its FdbDimension. The number of duplicate names met (583/56 each), or -1
// when memory runs out.
int32_t build_dimension(ConsolidationModelRecord* model, HostObject* object, HostListRecord* dimensions_list,
                        int32_t i, FdbDimension* d) {
  DimensionRecord& r = model->dimensions[i];
  FdbHandle* fdb = model->fdb;
  std::memcpy(r.name, d->name, 8);
  if (dimensions_list != nullptr) {
    r.attribute_list_id = new_sublist(dimensions_list, r.name, 8);
    HostListRecord* list = host_list_record(r.attribute_list_id);
    if (list == nullptr) return -1;
    set_item(list, "DISPLAY_STATUS",
             i < 2 ? "ALWAYS MISSING EXPBELOW FILL LONG NOINDICATOR"
                   : "MULTIVAL MISSING EXPBELOW FILL LONG NOINDICATOR");
    new_sublist(list, "DISPLAYED_VALUES", 16);
    const char fill = stored_fill_character(*d);
    set_item(list, "FILL_CHAR", std::string_view(&fill, 1));
    set_item(list, "SPLIT_CHAR", "");
    set_item(list, "LABEL", std::string_view(r.name, 8));
    for (const char* name : {"COMP_VAL", "SUMMARY_LINES", "SUBSET", "PERM_SUBSET"})
      new_sublist(list, name, static_cast<int32_t>(std::strlen(name)));
  }
  r.fdb_dimension = d;
  r.member_count = d->member_count;
  r.type_letter = d->type_letter;
  // The tables and arrays stay where the description reader put them (the handle's pool).
  r.long_labels = NameTable{d->long_labels, d->long_width};
  if (d->short_width != 0) r.short_labels = NameTable{d->short_labels, d->short_width};
  if (d->id_width != 0) r.ids = NameTable{d->ids, d->id_width};
  r.levels = d->levels;
  r.signs = d->signs;
  r.account_types = d->account_types;
  r.flags = kDimLong;
  r.fill_character = stored_fill_character(*d);
  r.key_position = r.combination_position = i;

  int32_t duplicates = 0;
  if (r.member_count > 0) {
    for (NameTable* table : {&r.long_labels, &r.short_labels, &r.ids}) {
      if (!table->present()) continue;
      const int32_t found =
          build_name_tree(fdb, &r, table, table == &r.long_labels && r.levels != nullptr, true);
      if (found < 0) return -1;
      duplicates += found;
    }
    r.value_names = r.long_labels;
    const std::size_t n = static_cast<std::size_t>(r.member_count);
    r.chosen = static_cast<int32_t*>(fdb->arena.take(sizeof(int32_t) * n));
    r.value_attributes = static_cast<AttributeRecord**>(fdb->arena.take(sizeof(AttributeRecord*) * n));
    r.value_label_attributes = static_cast<AttributeRecord**>(fdb->arena.take(sizeof(AttributeRecord*) * n));
    if (r.chosen == nullptr || r.value_attributes == nullptr || r.value_label_attributes == nullptr)
      return -1;
    if (choose_members(model, r, i) != 0) return -1;
    if (r.chosen_count > 1 || i < 2) {
      model->display_order[model->displayed_dimension_count++] = i;
      r.flags &= ~kDimHeld;
      if (i < 2) r.flags |= kDimAlways;
    } else {
      r.flags |= kDimHeld;
    }
  }
  const int32_t levels = r.levels != nullptr ? d->level_count : 0;
  if (levels > 0) {
    r.level_attributes = static_cast<AttributeRecord*>(
        fdb->arena.take(sizeof(AttributeRecord) * static_cast<std::size_t>(levels)));
    if (r.level_attributes == nullptr) return -1;
    r.level_count = levels;
    HostListRecord* list = host_list_record(r.attribute_list_id);
    for (int32_t k = 1; k <= levels; ++k) {
      if (list != nullptr) make_level_list(list, k, r.level_attributes[k - 1]);
      if (d->level_labels != nullptr) {
        // A stored setting whose method this build does not have yet is refused without a message,
        // rather than once per level of every attach.
        model->replaying_stored_attributes = true;
        replay_level_label(model, object, r, d->level_labels[k - 1], k);
        model->replaying_stored_attributes = false;
      }
    }
  }
  if (r.attribute_list_id != 0) {
    refresh_dimension_list_item(model, &r, "DISPLAYED_VALUES", "_GET_DISPLAYED_DIM_VALUES_", object, nullptr);
    refresh_dimension_list_item(model, &r, "PERM_SUBSET", "_GET_PERM_SUBSET_LIST_", object, nullptr);
  }
  if (i == 0) {
    r.flags |= kDimFirst;
    model->first_dimension = &r;
  }
  return duplicates;
}

// Drops the compute frames kept for reuse. A frame holds a key of the table's dimension count, so a
// frame kept from a table of fewer dimensions would be overrun by the next table's keys. A frame
// begins with its link to the next one.
void drop_compute_frames(ConsolidationModelRecord* model) {
  void* frame = model->compute_frame_free_list;
  while (frame != nullptr) {
    void* next = *static_cast<void**>(frame);
    ymfree(frame);
    frame = next;
  }
  model->compute_frame_free_list = nullptr;
}

// Ends a failed attach: everything built is released and the model is detached.
int attach_failed(ConsolidationModelRecord* model) {
  release_table(model);
  return kAttachRefused;
}

// The _HANDLE_ERROR_ endings of an attach: the numbered message is logged, so that it reads with its
// number wherever the object's errors go, and the object's handler gets the code with a blank text
// (the message is not told twice); then the layout refresh when the handler accepted it.
int report_to_object(ConsolidationModelRecord* model, MethodFrame& frame, HostObject* object,
                     voq::MessageId message, double code) {
  if (send_logged_handle_error(frame.anchor(), model != nullptr ? model->environment : nullptr, nullptr,
                               object, code, message, {}, HandledText::kBlank) != 0)
    return kAttachRefused;
  refresh_table_layout(model, object, frame.context());
  return kAttachRefused;
}

// Whether every cell of the attached FDB lies in its member tables and is stored once: the whole
// trie, the selection's filters passed by (a formula reads every cell, and an in-place save keeps
// those outside the selection). False after the engine's message and the one naming the entry.
bool stored_cells_sound(FdbHandle* fdb) {
  common::WorkPool walk;
  if (!walk) {
    ypmlog(voq::msg146::kOutOfMemory);
    return false;
  }
  tcb* t = fdb->engine;
  FilterEntry* filters = t->filters;
  t->filters = nullptr;
  const int checked = common::check_stored_members(fdb->calls, t, walk.get(), fdb->first_dimension);
  t->filters = filters;
  return checked == 0;
}

}  // namespace

int build_table(ConsolidationModelRecord* model, HostObject* object, MethodFrame& frame, bool reset) {
  FdbHandle* fdb = model->fdb;
  const int32_t dims = fdb->header.dimension_count;
  model->dimension_count = dims;
  const std::size_t n = static_cast<std::size_t>(std::max(dims, 1));
  model->dimensions =
      static_cast<DimensionRecord*>(ymalloc(model->pool, sizeof(DimensionRecord) * n, kYmZero));
  model->display_order = static_cast<int32_t*>(ymalloc(model->pool, sizeof(int32_t) * n, kYmZero));
  model->request_key_positions = static_cast<int32_t*>(ymalloc(model->pool, sizeof(int32_t) * n, kYmZero));
  model->request_filters = static_cast<FilterEntry*>(ymalloc(model->pool, sizeof(FilterEntry) * n, kYmZero));
  if (model->dimensions == nullptr || model->display_order == nullptr ||
      model->request_key_positions == nullptr || model->request_filters == nullptr) {
    ypmlog(voq::msg146::kOutOfMemory);
    return attach_failed(model);
  }
  for (std::size_t i = 0; i < n; ++i) new (&model->dimensions[i]) DimensionRecord();
  model->row_dimension_count = 1;
  model->waiting_column.clear();

  if (!reset) {
    const uint64_t errors = host_errors_logged();
    const int opened = fdb_open_data(fdb, model->selection_entries, model->selection_entry_count, 0, 0,
                                     model->open_data_flag);
    // An FDB without cells (a summary of an empty data set, a save of a selection without cells)
    // opens without a word: the refusal says why.
    if (opened == kFdbHandleNoStoredCells && host_errors_logged() == errors)
      ypmlog(voq::msg583::kFdbWithoutCellsNotAttached, strip(std::string_view(model->entry_name, 17)));
    if (opened != 0) return attach_failed(model);
    // A sum file vouches for the trie (every block is checked as it is read); without one, the trie
    // is checked whole once, here, rather than by each method that reads or writes it.
    if (!host_entry_checked(fdb->entry) && !stored_cells_sound(fdb)) return attach_failed(model);
  }

  model->size_entry_length = size_entry_size(dims);
  model->scratch_size_entry =
      static_cast<SizeIndexEntry*>(fdb->arena.take(static_cast<std::size_t>(model->size_entry_length)));
  // The lookup reference: a TrieItem whose key and value lie in the same block.
  auto* reference = static_cast<char*>(fdb->arena.take(sizeof(TrieItem) + sizeof(double) + 4 * n));
  model->precedence = static_cast<int32_t*>(fdb->arena.take(sizeof(int32_t) * n));
  if (model->scratch_size_entry == nullptr || reference == nullptr || model->precedence == nullptr) {
    ypmlog(voq::msg146::kOutOfMemory);
    return attach_failed(model);
  }
  model->lookup_reference = reinterpret_cast<TrieItem*>(reference);
  model->lookup_reference->values = reinterpret_cast<double*>(reference + sizeof(TrieItem));
  model->lookup_reference->key = reinterpret_cast<int32_t*>(reference + sizeof(TrieItem) + sizeof(double));

  int32_t dimensions_id = object_sublist(object, "DIMENSIONS");
  HostListRecord* dimensions_list = host_list_record(dimensions_id);
  if (dimensions_list != nullptr && dimensions_list->item_count > 0)
    host_list_clear(dimensions_list, kListWithSublists, nullptr);
  const struct {
    const char* name;
    int32_t* id;
  } kept[] = {{"CELLS", &model->cells_list_id},
              {"RESIZE", &model->resize_list_id},
              {"HIDEROW", &model->hidden_rows_list_id},
              {"HIDECOL", &model->hidden_columns_list_id}};
  for (const auto& k : kept) {
    *k.id = object_sublist(object, k.name);
    HostListRecord* list = host_list_record(*k.id);
    if (list != nullptr && list->item_count > 0) host_list_clear(list, 0, nullptr);
  }
  // The emptied resize list numbers its entries from 1 again: the replay of a saved definition reads
  // COLUMN1, COLUMN2, ... (ROW1, ...) up to the first missing number.
  model->row_item_number = model->column_item_number = 0;
  for (int32_t i = 0; i < dims; ++i) model->precedence[i] = i;

  int32_t duplicates = 0;
  int32_t i = 0;
  for (FdbDimension* d = fdb->first_dimension; d != nullptr && i < dims; d = d->next, ++i) {
    const int32_t found = build_dimension(model, object, dimensions_list, i, d);
    if (found < 0) {
      ypmlog(voq::msg146::kOutOfMemory);
      return attach_failed(model);
    }
    duplicates += found;
  }
  // The dimensions are new: whether one shows no member is theirs to say (a collapse to no member
  // before a reset or an attach left the flag set, and the viewers' table empty).
  model->flags &= ~kModelNoDisplayedValues;
  for (int32_t k = 0; k < i; ++k)
    if (model->dimensions[k].chosen_count == 0) model->flags |= kModelNoDisplayedValues;

  // The item says what the table scales by, so that a saved definition tells 1 from none.
  model->multiplier = 1.0;
  host_list_set_named_number(object, 1.0, "MULTIPLIER", 10);
  const std::string column_dim = model->row_dimension_count < model->displayed_dimension_count
                                     ? std::string(model->dimension_at(model->row_dimension_count)->name, 8)
                                     : std::string("_NONE_");
  set_item(object, "COLUMN_DIM", column_dim);
  // The model attributes stay over the attach; the ATTRIBUTES item names them where one is not the
  // default, so that the saved definition replays them (under "NOSPREADSHEET" alone a model restored
  // from it would compute the members this one leaves blank under NORUNVQM).
  constexpr uint32_t kAttributeFlags = kModelSpreadsheet | kModelNoRunVqm | kModelHideMultiplier;
  set_item(object, "ATTRIBUTES",
           (model->flags & kAttributeFlags) != 0 ? model_attribute_text(model->flags) : "NOSPREADSHEET");
  set_item(object, "ROWJUST", "MIDDLE");
  set_item(object, "COLJUST", "CENTER");
  refresh_precedence_item(model, object, frame.context());
  model->row_justification = 0x80;
  model->column_justification = 0x2;
  if (duplicates > 0 && !reset) return attach_failed(model);
  refresh_dim_order_item(model, object, frame.context());
  refresh_table_layout(model, object, frame.context());
  return 0;
}

CatalogEntry* open_fdb_catalog_entry(const char* name, int32_t length, int32_t mode, const char* password8,
                                     long* status) {
  return open_fdb_entry_named(name, length, mode, password8, status);
}

int set_table(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  using voq::Arg;
  MethodFrame frame(context);
  // The selection list comes as a number: an id that names no list changes nothing (result 0),
  // where reading it as a list would refuse the call.
  voq::MethodArguments args(frame.context(), object, 1,
                            {Arg::kText, Arg::kNumber, Arg::kText, Arg::kInteger, Arg::kInteger});
  if (!args) return args.status();
  ConsolidationModelRecord* model = frame.model(object);
  if (model == nullptr) return -1;

  // A selection list id that names no list refuses the attach, and the model lets go of the entry
  // it had: left attached, a later in-place save would write that entry instead of the one named.
  HostListRecord* selection = nullptr;
  if (const double list_number = args.number(2).value_or(0); list_number != 0) {
    selection =
        std::fabs(list_number) < 2147483647.0 ? host_list_record(static_cast<int32_t>(list_number)) : nullptr;
    if (selection == nullptr) {
      char number[32];
      std::snprintf(number, sizeof number, "%.15g", list_number);
      ypmlog(voq::msg583::kSelectionNotAList, number,
             std::string(strip(split_name_options(args.text(1).value_or("").data(),
                                                  static_cast<int32_t>(args.text(1).value_or("").size()))
                                   .name)));
      release_table(model);
      model->saved_version.reset();
      set_item(object, "TABLE_NAME", "");
      refresh_table_layout(model, object, frame.context());
      return kAttachRefused;
    }
  }
  char password8[8];
  bool use_password = false;
  if (const std::string_view password = strip(args.text(3).value_or("")); !password.empty()) {
    if (password.size() > 8) return report_to_object(model, frame, object, voq::msg583::kPasswordTooLong, -5);
    std::memset(password8, ' ', 8);
    std::memcpy(password8, password.data(), password.size());
    use_password = true;
  }
  const int32_t memory_mb = args.integer(4).value_or(0);
  const int32_t buffer_kb = args.integer(5).value_or(0);
  voq::common::EngineLimits limits;
  limits.memory_given = args.given(4);
  limits.memory_mb = memory_mb;
  limits.buffer_given = args.given(5);
  limits.buffer = buffer_kb;
  limits.buffer_bound = memory_mb == 0 ? 1024 : int64_t{memory_mb} * 1024 / 16;  // a sixteenth of the limit
  if (voq::common::check_engine_limits(limits) != 0) return -1;
  const std::string_view name = args.text(1).value_or("");
  const int32_t name_length = static_cast<int32_t>(name.size());

  release_table(model);
  model->saved_version.reset();
  drop_compute_frames(model);
  // TABLE_NAME names the attached entry only: a detach or a failed attach leaves it blank.
  set_item(object, "TABLE_NAME", "");
  if (strip(name).empty()) {
    refresh_table_layout(model, object, frame.context());
    return 0;
  }
  long status = 0;
  CatalogEntry* entry = open_fdb_catalog_entry(name.data(), name_length, kReadOpen,
                                               use_password ? password8 : nullptr, &status);
  // The password the entry opened with (the argument before a PW= option), which an in-place save
  // opens it with again.
  struct Password {
    char bytes[8] = {};
    ~Password() { std::memset(bytes, 0, sizeof bytes); }
  } opened_with;
  if (entry != nullptr) {
    EntryDescriptor descriptor;
    if (fdb_entry_descriptor(name.data(), name_length, kReadOpen, use_password ? password8 : nullptr,
                             &descriptor) == 0)
      std::memcpy(opened_with.bytes, descriptor.password, sizeof opened_with.bytes);
    std::memset(descriptor.password, 0, sizeof descriptor.password);
  }
  std::memset(password8, 0, sizeof password8);
  if (entry == nullptr) {
    if (status == kHostEntryRefused)
      return report_to_object(model, frame, object, voq::msg583::kEntryPasswordWrong, -5);
    return kAttachRefused;
  }
  if (selection != nullptr) {
    const int rc = make_selection(model, selection);
    if (rc == -10000) {
      ypmlog(voq::msg146::kOutOfMemory);
      ycclose(entry, 0);
      return attach_failed(model);
    }
    if (rc != 0) {
      ycclose(entry, 0);
      return attach_failed(model);
    }
  }
  if (selection == nullptr || selection->item_count > 0) model->open_data_flag = 1;

  FdbHandle* fdb = nullptr;
  const int described = fdb_open_description(&fdb, entry, memory_mb, buffer_kb);
  if (described != 0) {
    ycclose(entry, 0);
    if (fdb != nullptr) fdb_close(fdb);
    release_table(model);
    switch (described) {
      case kFdbReadCipherOrVersion:
        ypmlog(voq::msg146::kDescriptionNotRead);
        return kAttachRefused;
      case kFdbHandleMemberNotFound:
        ypmlog(voq::msg146::kMemberNotFound);
        return kAttachRefused;
      case kFdbReadFailed:
        ypmlog(voq::msg146::kFdbReadWriteFailed);
        return kAttachRefused;
      case kFdbReadNoMemory:
        return report_to_object(model, frame, object, voq::msg146::kOutOfMemory, -1);
      default:
        yprlog(described);
        ypmlog(voq::msg146::kDescriptionNotRead);
        return kAttachRefused;
    }
  }
  model->fdb = fdb;
  model->entry = entry;
  fdb->entry = entry;
  std::memcpy(model->entry_password, opened_with.bytes, sizeof model->entry_password);

  // The names kept are the name proper: an option text may carry a password.
  const NameParts parts = split_name_options(name.data(), name_length);
  std::memset(model->entry_name, ' ', sizeof model->entry_name);
  fill_field(model->entry_name, 17, parts.name);
  set_item(object, "TABLE_NAME", parts.name);
  if (model->replaying_definition) resolve_replayed_selection(model, fdb, parts.name);

  return build_table(model, object, frame, false);
}

int get_table(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ModelMethod call(context, object, 1, {voq::Arg::kResult});
  if (!call) return call.status();
  ConsolidationModelRecord* model = call.model;
  if (model->fdb == nullptr) return call.args.set_text(1, "");
  return call.args.set_text(1, strip(std::string_view(model->entry_name, 17)));
}

}  // namespace voq::model
