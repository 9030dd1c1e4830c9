// _SAVE_: the attached database as the model now holds it (stored cells plus the cells of computed
// members, through the engine's computed copy) written into a new, replaced or the attached catalog
// entry. Built: all three targets, the dimension list, and the failure paths.
//
// The model's dimension records move when the display order changes (_SET_DIM_ORDER_, _MOVE_DIM_VAR_
// and the drops that send it), so a record is matched to its stored dimension by its key position,
// never by its place in the array: the stored order and the cells' keys stay those of the entry.
//
// A model attached with a selection holds only the selection's cells. Saved to another entry, that is
// what is written (583/970 says so). Saved in place (no name, or the attached name with Y), the
// entry keeps every stored cell outside the selection and takes the model's cells inside it.
// An in-place save first checks, under the entry's writer lock, that the entry is still the version
// the model attached: one another job committed meanwhile is not overwritten (583/971).
// State owned: the SAVE_KEEP marks and the SAVE_RUNNING / SAVE_ALL_DIMENSIONS flags (only while the
// copy runs), the call context and task anchor kept for the compute class during the copy.
//
// Invariants:
//  1. The target is opened for output, which writes a new version of the entry; only a fully
//     written description and trie is committed (ycclose 0). Every failure after the open discards
//     the new version (ycclose 1), so an existing entry, the attached one included, is left as it
//     was and the model keeps reading its own snapshot of it.
//  2. The attached database is only read: its engine handle, dimension records and description
//     are unchanged by a save, whatever its outcome.
//  3. No mark or flag outlives the method.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/fdb_entry.h"
#include "common/fdb_producer.h"
#include "computed_copy_source.h"
#include "dimension_layout.h"
#include "engine_calls.h"
#include "methods.h"
#include "model_internal.h"
#include "voqhost/catalog.h"
#include "voqhost/messages.h"
#include "voqhost/method_arguments.h"
#include "voqhost/output_stage.h"
#include "voqhost/strings.h"

namespace voq::model {
namespace {

constexpr int32_t kSaveOpen = 0x1408;  // output: an empty new version, committed at close

// The marks of a save, cleared whatever way the method ends.
struct SaveMarks {
  ConsolidationModelRecord* model;
  explicit SaveMarks(ConsolidationModelRecord* m) : model(m) {}
  ~SaveMarks() { clear(); }
  void clear() {
    for (int32_t i = 0; i < model->dimension_count; ++i) model->dimensions[i].flags &= ~kDimSaveKeep;
    model->flags &= ~(kModelSaveRunning | kModelSaveAllDimensions);
    model->current_context = nullptr;
    model->current_task_anchor = nullptr;
  }
};

// The target entry, discarded unless committed.
struct TargetEntry {
  CatalogEntry* entry = nullptr;
  ~TargetEntry() {
    if (entry != nullptr) ycclose(entry, 1);
  }
  int commit() {
    CatalogEntry* e = entry;
    entry = nullptr;
    return ycclose(e, 0);
  }
};

// The new engine handle, closed without saving and freed unless the writer took it.
struct NewTrie {
  FdbHandle* fdb;
  tcb* trie = nullptr;
  ~NewTrie() {
    if (trie == nullptr) return;
    if (trie->index != nullptr) {
      // Emptied first, so that closing saves nothing into the target.
      host_guarded(trie->error_jump, [&] {
        fdb->calls.reset(trie);
        fdb->calls.close(trie);
      });
    }
    engine_release(trie);
  }
};

// The library directory and upper-case member a name stands for; nullopt when it is refused.
std::optional<std::pair<std::string, std::string>> entry_location(std::string_view name) {
  const NameParts parts = split_name_options(name.data(), static_cast<int32_t>(name.size()));
  char library[8];
  char member[8];
  if (parts.unclosed || !split_library_member(parts, library, member)) return std::nullopt;
  const auto dir = host_library_path(strip(std::string_view(library, 8)));
  if (!dir) return std::nullopt;
  std::string upper(strip(std::string_view(member, 8)));
  vztxxlt(upper.data(), static_cast<int>(upper.size()), 'U');
  std::error_code ec;
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(*dir, ec);
  return std::make_pair((ec ? *dir : canonical).string(), upper);
}

// Whether `name` names the attached entry (the same member of the same directory).
bool names_attached_entry(const ConsolidationModelRecord* model, std::string_view name) {
  const std::string own(strip(std::string_view(model->entry_name, sizeof model->entry_name)));
  const auto a = entry_location(name);
  const auto b = entry_location(own);
  return a && b && *a == *b;
}

// Adds to `into` every stored cell of the attached entry that the model's selection leaves out; the
// cells inside the selection, which the computed copy put there from the model, keep their values
// (the entry holds the same values for them). The number of cells added, or -1 after the message.
int32_t add_cells_outside_selection(FdbHandle* fdb, CatalogEntry* entry, tcb* into) {
  tcb* whole = nullptr;
  const int created =
      host_guarded(into->error_jump, [&] { whole = fdb->calls.create(into->key_length, 1, 0, 0, nullptr); });
  if (created != 0 || whole == nullptr) {
    ypmlog(voq::msg146::kOutOfMemory);
    return -1;
  }
  struct Release {
    FdbHandle* fdb;
    tcb* t;
    ~Release() {
      // Emptied first, so that closing writes nothing into the attached entry.
      host_guarded(t->error_jump, [&] {
        fdb->calls.reset(t);
        fdb->calls.close(t);
      });
      engine_release(t);
    }
  } release{fdb, whole};
  // Opened without the selection's filters: every stored cell.
  if (fdb_open_stored_trie(fdb->calls, whole, entry, *fdb) != 0) {
    if (whole->out_of_memory) ypmlog(voq::msg146::kOutOfMemory);
    ypmlog(voq::msg146::kFdbReadWriteFailed);
    return -1;
  }
  if (whole->index == nullptr || whole->index->root == nullptr) return 0;
  // Within the selection both hold the same stored values, so the merge's replacement changes none.
  const int64_t before = into->items_added;
  const int merged = host_guarded(whole->error_jump, [&] {
    const int inner =
        host_guarded(into->error_jump, [&] { fdb->calls.merge_into(whole, into, nullptr, 1, 0); });
    if (inner != 0) vtlgjmp(&whole->error_jump, inner);
  });
  if (merged != 0) {
    if (whole->out_of_memory || into->out_of_memory) ypmlog(voq::msg146::kOutOfMemory);
    ypmlog(voq::msg146::kFdbReadWriteFailed);
    return -1;
  }
  return static_cast<int32_t>(into->items_added - before);
}

// Whether an entry named `name` exists, without opening it (a name the name rule refuses is
// reported and counts as not usable: -1).
int entry_exists(const char* name, int32_t length) {
  EntryDescriptor d;
  if (fdb_entry_descriptor(name, length, kEntryRead, nullptr, &d) != 0) return -1;
  std::memset(d.password, 0, sizeof d.password);
  const std::string library(strip(std::string_view(d.library, 8)));
  const std::string member(strip(std::string_view(d.member, 8)));
  return host_entry_exists(library, member, "FDB") ? 1 : 0;
}

// Marks the dimensions a save keeps: every one without a list, else the listed ones. 0, or -1
// after the message.
int mark_dimensions(ConsolidationModelRecord* model, HostListRecord* list) {
  if (list == nullptr) {
    for (int32_t i = 0; i < model->dimension_count; ++i) model->dimensions[i].flags |= kDimSaveKeep;
    model->flags |= kModelSaveAllDimensions;
    return 0;
  }
  for (HostListItem* item = list->first_item; item != nullptr; item = item->next) {
    if (!item->is_character()) {
      ypmlog(voq::msg146::kAddressNotCharacter);
      return -1;
    }
    const std::string_view name(item->text(), static_cast<std::size_t>(item->text_length()));
    int32_t index = -1;
    DimensionRecord* d = find_dimension(model, name.data(), static_cast<int32_t>(name.size()), &index, 0);
    const std::string padded =
        std::string(name.substr(0, 200)) + std::string(200 - std::min<std::size_t>(name.size(), 200), ' ');
    if (d == nullptr) {
      ypmlog(voq::msg146::kNotADimension, padded);
      return -1;
    }
    if ((d->flags & kDimSaveKeep) != 0) {
      ypmlog(voq::msg583::kClassVariableTwice, padded);
      return -1;
    }
    d->flags |= kDimSaveKeep;
  }
  return 0;
}

// Whether the engine offers the calls a save makes; false after the message when it does not.
bool engine_can_save(const FdbHandle* fdb) {
  if (fdb->engine == nullptr || fdb->calls.create == nullptr || fdb->calls.copy_computed == nullptr) {
    ypmlog(voq::msg146::kFdbReadWriteFailed);
    return false;
  }
  return true;
}

// The work key the computed copy hands to the compute class, sized for the model's dimensions and
// zeroed. False after the message.
bool prepare_work_key(ConsolidationModelRecord* model) {
  const auto key_size = static_cast<int32_t>(computed_cell_size(model->dimension_count));
  if (model->lookup_item == nullptr || model->lookup_item_capacity < key_size) {
    void* block = ymalloc(model->pool, static_cast<std::size_t>(key_size), kYmZero);
    if (block == nullptr) {
      ypmlog(voq::msg146::kOutOfMemory);
      return false;
    }
    ymfree(model->lookup_item);
    model->lookup_item = block;
    model->lookup_item_capacity = key_size;
  } else {
    std::memset(model->lookup_item, 0, static_cast<std::size_t>(key_size));
  }
  return true;
}

// Opens the entry the save writes (argument 1, or the attached one without it) for output, and
// tells whether that is the attached entry. An existing entry is replaced only with Y in argument 2;
// the attached one must still be the version the model attached (or last saved). False after the
// message, with nothing opened.
bool open_target(ModelMethod& call, TargetEntry& target, bool* in_place) {
  ConsolidationModelRecord* model = call.model;
  long status = 0;
  const std::string_view name = call.args.text(1).value_or("");
  const std::string own(strip(std::string_view(model->entry_name, sizeof model->entry_name)));
  *in_place = !call.args.given(1);
  // The attached entry is written with the password it was attached with, unless the name brings
  // options of its own.
  const bool has_password = std::any_of(std::begin(model->entry_password), std::end(model->entry_password),
                                        [](char c) { return c != '\0' && c != ' '; });
  const char* attach_password = has_password ? model->entry_password : nullptr;
  if (*in_place) {
    target.entry = open_fdb_catalog_entry(own.data(), static_cast<int32_t>(own.size()), kSaveOpen,
                                          attach_password, &status);
  } else {
    const std::string_view replace = strip(call.args.text(2).value_or(""));
    const bool replacing = !replace.empty() && (replace[0] == 'Y' || replace[0] == 'y');
    const int exists = entry_exists(name.data(), static_cast<int32_t>(name.size()));
    if (exists < 0) return false;
    if (exists == 1 && !replacing) {
      ypmlog(voq::msg583::kEntryExists);
      return false;
    }
    *in_place = exists == 1 && names_attached_entry(model, name);
    const bool own_options = split_name_options(name.data(), static_cast<int32_t>(name.size())).has_options;
    target.entry = open_fdb_catalog_entry(name.data(), static_cast<int32_t>(name.size()), kSaveOpen,
                                          *in_place && !own_options ? attach_password : nullptr, &status);
  }
  if (target.entry == nullptr) return false;
  // The output open holds the writer lock: no other job can commit between this check and ours.
  if (*in_place) {
    const std::optional<EntryVersion> committed = host_entry_committed_version(target.entry);
    if (!committed ||
        (*committed != host_entry_version(model->entry) && *committed != model->saved_version)) {
      ypmlog(voq::msg583::kEntryChangedSinceAttach, own);
      return false;
    }
  }
  return true;
}

// Copies the model's cells (stored and computed, of the dimensions argument 3 keeps) into a new
// trie, and in place also the stored cells outside the model's selection. The number of cells
// copied, or -1 after the message.
int32_t copy_model_cells(ModelMethod& call, NewTrie& copy, bool in_place) {
  ConsolidationModelRecord* model = call.model;
  FdbHandle* fdb = model->fdb;
  const int created = host_guarded(fdb->engine->error_jump, [&] {
    copy.trie = fdb->calls.create(model->dimension_count, 1, 0, 0, nullptr);
  });
  if (created != 0 || copy.trie == nullptr) {
    ypmlog(voq::msg146::kOutOfMemory);
    return -1;
  }
  SaveMarks marks(model);
  model->current_context = call.frame.context();
  model->current_task_anchor = call.frame.anchor();
  model->flags |= kModelSaveRunning;
  if (mark_dimensions(model, call.args.given(3) ? call.args.list(3) : nullptr) != 0) return -1;
  ModelComputedCopy source(model);
  const int copied =
      host_guarded(copy.trie->error_jump, [&] { fdb->calls.copy_computed(fdb->engine, copy.trie, &source); });
  marks.clear();
  if (copied != 0) {
    if (copy.trie->out_of_memory) ypmlog(voq::msg146::kOutOfMemory);
    return -1;
  }
  // A computed cell that failed (its message was logged) fails the save: the entry is not written.
  if (!model->reported_compute_failures.empty()) {
    ypmlog(voq::msg583::kComputedCellFailedNothingWritten, "_SAVE_");
    return -1;
  }
  // The new trie's clock started at 1 and rose once for every cell the copy made.
  int32_t cells = std::max(copy.trie->clock - 1, 0);
  if (fdb->engine->filters != nullptr && in_place) {
    const int32_t added = add_cells_outside_selection(fdb, model->entry, copy.trie);
    if (added < 0) return -1;
    cells += added;
  }
  return cells;
}

// The description a save writes: a copy of the attached one with the model's current member
// tables. The dimension records point into the vectors, so it stays where it was filled.
struct SavedDescription {
  FdbHeader header;
  std::vector<FdbDimension> dims;
  std::vector<std::vector<char>> label_copies;
  std::vector<double> member_doubles;
  SavedDescription() = default;
  SavedDescription(const SavedDescription&) = delete;
  SavedDescription& operator=(const SavedDescription&) = delete;
};

// Fills `out` from the attached description and the model's dimension records, each matched to its
// stored dimension by its key position. False after the message.
bool describe_model(const ConsolidationModelRecord* model, int32_t cells, SavedDescription& out) {
  const FdbHandle* fdb = model->fdb;
  out.header = fdb->header;
  out.header.inserted_cells = cells;
  out.dims.assign(static_cast<std::size_t>(model->dimension_count), FdbDimension{});
  out.label_copies.assign(out.dims.size(), {});
  int32_t largest = out.header.largest_member_count;
  int32_t i = 0;
  for (FdbDimension* stored = fdb->first_dimension; stored != nullptr && i < model->dimension_count;
       stored = stored->next, ++i) {
    const DimensionRecord* found = nullptr;
    for (int32_t k = 0; k < model->dimension_count && found == nullptr; ++k)
      if (model->dimensions[k].key_position == i) found = &model->dimensions[k];
    if (found == nullptr || found->fdb_dimension != stored) break;
    const DimensionRecord& r = *found;
    FdbDimension& d = out.dims[static_cast<std::size_t>(i)];
    d = *stored;
    d.member_count = r.member_count;
    d.long_labels = const_cast<char*>(stored_long_labels(r, &out.label_copies[static_cast<std::size_t>(i)]));
    d.long_width = r.long_labels.width;
    d.short_labels = r.short_labels.names;
    d.short_width = r.short_labels.present() ? r.short_labels.width : 0;
    d.ids = r.ids.names;
    d.id_width = r.ids.present() ? r.ids.width : 0;
    d.signs = r.signs;
    d.levels = r.levels;
    d.account_types = r.account_types;
    d.member_doubles = nullptr;
    if (i == 0 && out.header.fdb_type >= 2 && stored->member_doubles != nullptr) {
      // Stored members keep their values (a stored member made computed too); members the model
      // added (computed values, summary lines) follow the stored ones and get 0.
      out.member_doubles.assign(static_cast<std::size_t>(std::max(r.member_count, 1)), 0.0);
      int32_t from = 0;
      for (int32_t m = 0; m < r.member_count; ++m)
        if (r.added_flags == nullptr || r.added_flags[m] == 0)
          out.member_doubles[static_cast<std::size_t>(m)] = stored->member_doubles[from++];
      d.member_doubles = out.member_doubles.data();
    }
    d.remap_array = nullptr;
    d.remap_source = nullptr;
    d.map_to = d.mapped_counts = nullptr;
    d.next = nullptr;
    if (i > 0) out.dims[static_cast<std::size_t>(i - 1)].next = &d;
    largest = std::max(largest, r.member_count);
  }
  if (i != model->dimension_count) {
    ypmlog(voq::msg146::kFdbReadWriteFailed);
    return false;
  }
  out.header.largest_member_count = largest;
  return true;
}

// Writes the description and the copied trie into the target and commits the new version; in place
// the model then takes that version as its own. False after the message (the version discarded).
bool write_target(ConsolidationModelRecord* model, TargetEntry& target, NewTrie& copy,
                  SavedDescription& description, bool in_place) {
  FdbWriteRequest request;
  request.header = &description.header;
  request.first_dimension = description.dims.empty() ? nullptr : &description.dims[0];
  request.pool = model->fdb->pool;
  request.work_divisor = model->fdb->work_divisor;
  request.keep_member_doubles = true;
  request.save_engine = fdb_engine_saver(target.entry, copy.trie);
  const int written = fdb_write_description(target.entry, request);
  if (written != 0) {
    if (written == kFdbReadNoMemory) ypmlog(voq::msg146::kOutOfMemory);
    return false;
  }
  // The version written, known before the commit renames it into place (a rename keeps it).
  const std::optional<EntryVersion> written_version = host_entry_version(target.entry);
  if (target.commit() != 0) return false;
  if (in_place) model->saved_version = written_version;
  return true;
}

}  // namespace

int save_model(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  using voq::Arg;
  ModelMethod call(context, object, 0, {Arg::kText, Arg::kText, Arg::kList});
  if (!call) return call.status();
  ConsolidationModelRecord* model = call.model;
  if (!require_fdb(model, "_SAVE_") || !engine_can_save(model->fdb) || !prepare_work_key(model)) return -1;
  TargetEntry target;
  bool in_place = false;
  if (!open_target(call, target, &in_place)) return -1;
  NewTrie copy{model->fdb};
  const int32_t cells = copy_model_cells(call, copy, in_place);
  if (cells < 0) return -1;
  SavedDescription description;
  if (!describe_model(model, cells, description)) return -1;
  if (!write_target(model, target, copy, description, in_place)) return -1;
  // In place, the entry now holds the computed values as stored members: the definition takes them as
  // the entry's members made computed (their cells still from their formulas), and the model attaches
  // the entry again under that definition, so that it reads the cells the save wrote (the trie it
  // opened holds none on those members: a NOMISSING axis would show other rows than the entry's).
  if (in_place) {
    for (int32_t i = 0; i < model->dimension_count; ++i) {
      DimensionRecord* d = &model->dimensions[i];
      if (d->computed_count == 0) continue;
      const std::vector<int32_t> computed(d->computed, d->computed + d->computed_count);
      if (!replace_member_list(model, d->computed, d->computed_count, {})) return -1;
      for (const int32_t m : computed)
        if (make_member_computed(model, d, m) != 0) return -1;
      refresh_member_kinds(model, d);
      refresh_dimension_list_item(model, d, "COMP_VAL", "_GET_COMPUTED_VALUES_", object,
                                  call.frame.context());
    }
    // The new version committed now (not when the command ends), so that the attach reads it. Once
    // it is committed the save has succeeded: a model that cannot even begin the attach (memory)
    // goes on reading what it attached, as a reset will attach the entry again.
    if (!host_commit_staged_outputs("_SAVE_")) return -1;
    return reattach_after_save(model, object, call.frame) < 0 ? -1 : 0;
  }
  // Another entry than the attached one gets only the selection's cells: said, with where they came from.
  if (model->fdb->engine->filters != nullptr) {
    const std::string_view name = call.args.text(1).value_or("");
    ypmlog(voq::msg583::kSavedTheSelection,
           std::string(strip(split_name_options(name.data(), static_cast<int32_t>(name.size())).name)), cells,
           std::string(strip(std::string_view(model->entry_name, sizeof model->entry_name))));
  }
  return 0;
}

}  // namespace voq::model
