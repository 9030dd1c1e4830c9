// The compute-class link: binding the class named in COMPUTE_CLASS, running it for one cell with
// nesting and cycle detection, ending its objects, the tests that tell whether a cell lies on a
// computed value or a summary line, the reset of the computed-value cache, and the model's private
// interface through which the compute class reaches these routines.
//
// State owned: the compute class handle, the 25 compute object ids (one per nesting depth, made on
// first use), the compute depth, the compute frame stack and its free list, the flag NORUNVQM
// once a _COMPUTE_ send failed, and the failures of the current request.
// Invariants:
//  1. run_compute_class leaves the depth and the frame stack as it found them, whatever fails.
//  2. The frames on the stack are the cells whose computation is in progress, innermost first; a
//     cell met again among them is a cycle and is not computed.
//  3. The class handle changes only when a new class loaded: a failed load leaves the bound class.
//  4. A computation that fails (a cycle, or a formula the compute class reports failed) is logged as
//     an error once per request and message, however many cells fail alike; compute_failed tells
//     the caller of run_compute_class that the text it got back is that message, not a value.
#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <unordered_map>

#include "frame.h"
#include "methods.h"
#include "model_interface.h"
#include "model_internal.h"
#include "model_methods.h"
#include "voqhost/messages.h"
#include "voqhost/method_arguments.h"

namespace voq::model {

inline constexpr int32_t kComputeDepthLimit = 25;
inline constexpr int32_t kComputeTextLength = 200;

namespace {

struct ComputeFrame {
  ComputeFrame* next = nullptr;
  bool failed = false;    // the compute class reported the computation failed
  bool unscaled = false;  // the compute class asked for the value to be shown unscaled
  int32_t key[1];         // one member id per FDB dimension (allocated to size)
};

std::size_t frame_size(int32_t dimensions) {
  return offsetof(ComputeFrame, key) + sizeof(int32_t) * static_cast<std::size_t>(std::max(dimensions, 1));
}

// Refills a compute list: for each dimension in FDB order one character item named by the
// dimension's 8-character name holding the member's name from `table` (trailing blanks removed).
bool fill_compute_list(ConsolidationModelRecord* model, int32_t list_id, const ComputedCellRecord* cell,
                       bool ids) {
  HostListRecord* list = host_list_record(list_id);
  if (list == nullptr) return false;
  auto name_of = [&](const DimensionRecord& d) {
    const int32_t member = cell->key[d.key_position];
    // A dimension without IDs is addressed by value name (as _GET_VALUES_ reads it).
    const NameTable& table = ids && d.ids.present() ? d.ids : d.value_names;
    return table.present() && member >= 0 && member < d.member_count ? member_name(table, member)
                                                                     : std::string_view();
  };
  // The list as the previous cell left it (one item per dimension, in order): its items take the
  // new members in place, in one walk.
  if (list->item_count == model->dimension_count) {
    int32_t i = 0;
    const HostListItem* item = list->first_item;
    for (; item != nullptr && i < model->dimension_count && item->type == 'C' &&
           item->name == std::string_view(model->dimensions[i].name, 8);
         item = item->next, ++i) {
      const std::string_view name = name_of(model->dimensions[i]);
      if (std::string_view(item->text(), static_cast<std::size_t>(item->text_length())) != name)
        host_list_set_char(list, i + 1, name.data(), static_cast<int32_t>(name.size()));
    }
    if (item == nullptr && i == model->dimension_count) return true;
  }
  if (list->item_count > 0) host_list_clear(list, 0, nullptr);
  for (int32_t i = 0; i < model->dimension_count; ++i) {
    const std::string_view name = name_of(model->dimensions[i]);
    host_list_insert_char(list, name.data(), static_cast<int32_t>(name.size()), -1, model->dimensions[i].name,
                          8);
  }
  return true;
}

}  // namespace

namespace {

// Whether a dimension puts the cell on a member with one of the kinds.
int cell_on_member_kind(const ComputedCellRecord* cell, const ConsolidationModelRecord* model,
                        uint8_t kinds) {
  for (int32_t i = 0; i < model->dimension_count; ++i) {
    const DimensionRecord& d = model->dimensions[i];
    if ((member_kind(&d, cell->key[d.key_position]) & kinds) != 0) return 1;
  }
  return 0;
}

}  // namespace

int cell_on_computed_member(const ComputedCellRecord* cell, const ConsolidationModelRecord* model) {
  return cell_on_member_kind(cell, model, kMemberComputed | kMemberAdded);
}

int cell_on_computed_value(const ComputedCellRecord* cell, const ConsolidationModelRecord* model) {
  return cell_on_member_kind(cell, model, kMemberComputed);
}

int cell_on_summary_line(const ComputedCellRecord* cell, const ConsolidationModelRecord* model) {
  return cell_on_member_kind(cell, model, kMemberSummary);
}

namespace {

// FdbHandle::computed_table: every cell of the computed-cell chain in the slot of its key's hash
// (open addressing, at most half full), so that a cell is found, or known to be absent, without a
// search. The cells the model makes go in as they are made; a table whose chain no longer ends at
// the cell it was built up to is built again from the chain, and one whose cells were freed or
// renumbered is dropped (forget_found_cells).
struct CellTable {
  const void* tail = nullptr;  // the last cell of the chain it holds
  std::size_t mask = 0;        // slots - 1
  std::size_t cells = 0;
  ComputedCellRecord* slots[1];
};
constexpr std::size_t kCellSlots = 1024;  // slots at least

std::size_t found_hash(const int32_t* key, int32_t dimensions) {
  uint64_t h = 0x9e3779b97f4a7c15ull;
  for (int32_t i = 0; i < dimensions; ++i) h = (h ^ static_cast<uint32_t>(key[i])) * 0xff51afd7ed558ccdull;
  return static_cast<std::size_t>(h ^ (h >> 29));
}

std::size_t key_bytes(int32_t dimensions) {
  return sizeof(int32_t) * static_cast<std::size_t>(std::max(dimensions, 0));
}

CellTable* make_cell_table(FdbHandle* fdb, std::size_t cells) {
  std::size_t slots = kCellSlots;
  while (slots < 2 * cells + 2) slots *= 2;
  void* block = ymalloc(fdb->pool, offsetof(CellTable, slots) + sizeof(ComputedCellRecord*) * slots, kYmZero);
  if (block == nullptr) return nullptr;
  auto* table = new (block) CellTable();  // the slots are zero: empty
  table->mask = slots - 1;
  return table;
}

// Puts a cell in the table unless a cell of its key is there already (the older one answers).
void place_cell(CellTable* table, ComputedCellRecord* cell, int32_t dimensions) {
  for (std::size_t s = found_hash(cell->key, dimensions) & table->mask;; s = (s + 1) & table->mask) {
    ComputedCellRecord*& slot = table->slots[s];
    if (slot == nullptr) {
      slot = cell;
      ++table->cells;
      return;
    }
    if (std::memcmp(slot->key, cell->key, key_bytes(dimensions)) == 0) return;
  }
}

// The table of the chain as it stands, or null when memory is short.
CellTable* cell_table(FdbHandle* fdb, int32_t dimensions) {
  auto* table = static_cast<CellTable*>(fdb->computed_table);
  if (table != nullptr && table->tail == fdb->computed_tail) return table;
  std::size_t cells = 0;
  for (auto* e = static_cast<ComputedCellRecord*>(fdb->computed_head); e != nullptr; e = e->next) ++cells;
  CellTable* built = make_cell_table(fdb, cells);
  if (built == nullptr) return nullptr;
  for (auto* e = static_cast<ComputedCellRecord*>(fdb->computed_head); e != nullptr; e = e->next)
    place_cell(built, e, dimensions);
  built->tail = fdb->computed_tail;
  ymfree(table);
  fdb->computed_table = built;
  return built;
}

}  // namespace

CellProbe::CellProbe(ConsolidationModelRecord* model, const int32_t* key) {
  const int32_t dims = model->dimension_count;
  owned_ = dims > kInlineDimensions;
  record_ = owned_ ? static_cast<ComputedCellRecord*>(ymalloc(model->pool, computed_cell_size(dims), kYmZero))
                   : reinterpret_cast<ComputedCellRecord*>(block_);
  if (record_ != nullptr)
    std::memcpy(record_->key, key, sizeof(int32_t) * static_cast<std::size_t>(std::max(dims, 0)));
}

CellProbe::~CellProbe() {
  if (owned_) ymfree(record_);
}

namespace {

// A cell computed in an older generation is computed again: its value becomes the missing marker
// and it asks for the compute class again, as a cell never computed does.
ComputedCellRecord* current_cell(FdbHandle* fdb, ComputedCellRecord* cell) {
  if (cell != nullptr && cell->generation != fdb->computed_generation) {
    cell->value = fdb->header.missing_marker;
    cell->flags &= static_cast<uint8_t>(~kCellNoText);
    cell->generation = fdb->computed_generation;
  }
  return cell;
}

}  // namespace

ComputedCellRecord* find_computed_cell(ConsolidationModelRecord* model, const int32_t* key) {
  FdbHandle* fdb = model->fdb;
  if (fdb == nullptr) return nullptr;
  const int32_t dims = model->dimension_count;
  const std::size_t bytes = key_bytes(dims);
  if (const CellTable* table = cell_table(fdb, dims)) {
    for (std::size_t s = found_hash(key, dims) & table->mask; table->slots[s] != nullptr;
         s = (s + 1) & table->mask)
      if (std::memcmp(table->slots[s]->key, key, bytes) == 0) return current_cell(fdb, table->slots[s]);
    return nullptr;
  }
  // No memory for the table: the chain, oldest first.
  for (auto* e = static_cast<ComputedCellRecord*>(fdb->computed_head); e != nullptr; e = e->next)
    if (std::memcmp(e->key, key, bytes) == 0) return current_cell(fdb, e);
  return nullptr;
}

void forget_found_cells(FdbHandle* fdb) {
  if (fdb == nullptr) return;
  ymfree(fdb->computed_table);
  fdb->computed_table = nullptr;
}

ComputedCellRecord* cache_computed_cell(ConsolidationModelRecord* model, const int32_t* key,
                                        ComputedCellRecord* record, double value, bool has_text,
                                        bool unscaled) {
  FdbHandle* fdb = model->fdb;
  const int32_t dims = model->dimension_count;
  if (record == nullptr) {
    record = static_cast<ComputedCellRecord*>(ymalloc(fdb->pool, computed_cell_size(dims), kYmZero));
    if (record == nullptr) return nullptr;
    new (record) ComputedCellRecord();
    std::memcpy(record->key, key, key_bytes(dims));
    record->flags = kCellComputed;
    auto* table = static_cast<CellTable*>(fdb->computed_table);
    const bool current = table != nullptr && table->tail == fdb->computed_tail;
    auto* tail = static_cast<ComputedCellRecord*>(fdb->computed_tail);
    (tail != nullptr ? tail->next : reinterpret_cast<ComputedCellRecord*&>(fdb->computed_head)) = record;
    fdb->computed_tail = record;
    if (current) {
      // The table takes the new cell; a table half full is built again at twice the size.
      place_cell(table, record, dims);
      table->tail = record;
      if (2 * table->cells > table->mask + 1) forget_found_cells(fdb);
    }
  }
  record->value = value;
  record->generation = fdb->computed_generation;
  if (!has_text) record->flags |= kCellNoText;
  if (unscaled)
    record->flags |= kCellUnscaled;
  else
    record->flags &= static_cast<uint8_t>(~kCellUnscaled);
  return record;
}

int reset_computed_cache(ConsolidationModelRecord* model) {
  FdbHandle* fdb = model->fdb;
  if (fdb == nullptr) return 0;
  if (++fdb->computed_generation != 0) return 0;
  // The generations wrapped round: every cell is stale, whatever generation it holds.
  fdb->computed_generation = 1;
  for (auto* e = static_cast<ComputedCellRecord*>(fdb->computed_head); e != nullptr; e = e->next) {
    e->generation = 0;
    current_cell(fdb, e);
  }
  return 0;
}

void drop_compute_objects(ConsolidationModelRecord* model, CallContext* context) {
  TaskAnchor* anchor = current_task_anchor();
  for (int32_t& id : model->compute_object_ids) {
    if (id == 0) continue;
    if (HostObject* compute = host_object_record(id)) {
      const char* terminate = host_predefined_method_name(anchor, kPredefinedTerminate);
      CallContext block;
      block.count = 2;
      block.environment = context != nullptr ? context->environment : nullptr;
      if (terminate != nullptr)
        host_method_send(anchor, model->environment, compute, kSendByName, terminate, kPredefinedNameLength,
                         &block);
      else
        host_object_terminate(compute);
    }
    id = 0;
  }
}

namespace {

uint64_t failure_key(voq::MessageId message, const std::vector<std::string>& inserts) {
  uint64_t h = (static_cast<uint64_t>(static_cast<uint32_t>(message.catalog)) << 32) ^
               static_cast<uint32_t>(message.number);
  for (const std::string& insert : inserts)
    h = (h ^ std::hash<std::string>{}(insert)) * 0x9e3779b97f4a7c15ull;
  return h;
}

}  // namespace

void report_compute_failure(ConsolidationModelRecord* model, voq::MessageId message,
                            const std::vector<std::string>& inserts) {
  if (auto* frame = static_cast<ComputeFrame*>(model->compute_frames);
      frame != nullptr && model->compute_depth > 0)
    frame->failed = true;
  const uint64_t key = failure_key(message, inserts);
  std::vector<uint64_t>& reported = model->reported_compute_failures;
  if (std::find(reported.begin(), reported.end(), key) != reported.end()) return;
  reported.push_back(key);
  ypmlog_v(message.catalog, message.number, inserts);
}

void mark_compute_unscaled(ConsolidationModelRecord* model) {
  if (auto* frame = static_cast<ComputeFrame*>(model->compute_frames);
      frame != nullptr && model->compute_depth > 0)
    frame->unscaled = true;
}

double run_compute_class(ConsolidationModelRecord* model, TaskAnchor* anchor, CallContext* context,
                         char** text, int32_t* text_length, ComputedCellRecord* cell) {
  double value = host_missing_value();
  model->compute_failed = false;
  model->compute_unscaled = false;
  if (text_length != nullptr) *text_length = 0;
  // A summary line holds no figure, wherever it crosses a computed member of another dimension.
  if ((model->flags & kModelNoRunVqm) != 0 || cell_on_summary_line(cell, model) != 0) return value;
  if (model->compute_depth >= kComputeDepthLimit) {
    ypmlog(voq::msg583::kComputeTooDeep, kComputeDepthLimit);
    return value;
  }
  int32_t& object_id = model->compute_object_ids[model->compute_depth];
  if (object_id == 0) {
    if (model->compute_class != nullptr && model->object != nullptr)
      object_id = host_class_instantiate(model->environment, model->compute_class,
                                         static_cast<double>(model->object->number), 0, 3);
    if (object_id == 0) {
      ypmlog(voq::msg583::kComputeObjectNotCreated);
      return value;
    }
  }
  HostObject* compute = host_object_record(object_id);
  if (compute == nullptr) return value;

  auto* frame = static_cast<ComputeFrame*>(model->compute_frame_free_list);
  if (frame != nullptr) {
    model->compute_frame_free_list = frame->next;
  } else {
    frame = static_cast<ComputeFrame*>(ymalloc(model->pool, frame_size(model->dimension_count), kYmZero));
    if (frame == nullptr) return value;  // no memory: the cell is not computed
  }
  ++model->compute_depth;
  frame->failed = false;
  frame->unscaled = false;
  frame->next = static_cast<ComputeFrame*>(model->compute_frames);
  model->compute_frames = frame;

  const std::size_t key_bytes =
      sizeof(int32_t) * static_cast<std::size_t>(std::max(model->dimension_count, 1));
  bool cycle = false;
  if (fill_compute_list(model, model->compute_name_list_id, cell, false)) {
    std::memcpy(frame->key, cell->key, key_bytes);
    for (ComputeFrame* older = frame->next; older != nullptr && !cycle; older = older->next)
      cycle = std::memcmp(older->key, frame->key, key_bytes) == 0;
    if (cycle) {
      const std::string message = ypmstr(voq::msg583::kComputeCycle);
      if (text != nullptr && *text != nullptr) {
        const std::size_t n = std::min<std::size_t>(message.size(), kComputeTextLength);
        std::memset(*text, ' ', kComputeTextLength);
        std::memcpy(*text, message.data(), n);
        if (text_length != nullptr) *text_length = static_cast<int32_t>(n);
      }
      report_compute_failure(model, voq::msg583::kComputeCycle, {});
    } else if (fill_compute_list(model, model->compute_id_list_id, cell, true)) {
      // The text argument: a length byte 0, then the caller's 200 characters; up to 255 come back.
      unsigned char counted[256] = {};
      if (text != nullptr && *text != nullptr) std::memcpy(counted + 1, *text, kComputeTextLength);
      double names = model->compute_name_list_id;
      double ids = model->compute_id_list_id;
      double self = model->object != nullptr ? model->object->number : 0;
      double viewer = model->viewer_count > 0 ? model->viewer_ids[0] : host_missing_value();
      uint8_t status = 0;
      CallContext block;
      block.count = 8;
      block.environment = context != nullptr ? context->environment : nullptr;
      const int sent =
          host_method_send(anchor, model->environment, compute, kSendByName, "_COMPUTE_", 9, &block,
                           kGroupNumber, &names, &status, kGroupNumber, &ids, &status, kGroupNumber, &self,
                           &status, kGroupNumber, &viewer, &status, kGroupNumberResult, &value, &status,
                           kGroupCountedText, counted, static_cast<int>(sizeof counted), &status);
      if (sent != 0) {
        ypmlog(voq::msg583::kComputeFailed);
        model->flags |= kModelNoRunVqm;
      }
      // The returned text is clamped to the caller's 200-character buffer.
      const int32_t length = std::min<int32_t>(counted[0], kComputeTextLength);
      if (text != nullptr && *text != nullptr && length > 0)
        std::memcpy(*text, counted + 1, static_cast<std::size_t>(length));
      if (text_length != nullptr) *text_length = length;
    }
  }
  if (cycle) value = host_missing_value();
  const bool failed = cycle || frame->failed;
  const bool unscaled = !failed && frame->unscaled;

  --model->compute_depth;
  model->compute_frames = frame->next;
  frame->next = static_cast<ComputeFrame*>(model->compute_frame_free_list);
  model->compute_frame_free_list = frame;
  model->compute_failed = failed;
  model->compute_unscaled = unscaled;
  return value;
}

// --- methods ---

int set_compute_class(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  MethodFrame frame(context);
  ConsolidationModelRecord* model = frame.model(object);
  if (model == nullptr) return -1;
  const ClassInstanceHeader* header = object->frame != nullptr ? object->frame->instance_header : nullptr;
  if (header != nullptr && (header->state & kInstanceStateLocked) != 0) {
    show_pending_message(frame.anchor());
    ypmlog(voq::msg158::kObjectLocked, "_SET_COMPUTE_CLASS_");
    return -1;
  }
  voq::MethodArguments args(frame.context(), object, 1, {voq::Arg::kText});
  if (!args) return args.status();
  const std::string name(strip(args.text(1).value_or("")));
  drop_compute_objects(model, frame.context());
  if (name.empty()) {
    model->compute_class = nullptr;
  } else {
    // Loaded into a local first, so that a failed load leaves the bound class as it was.
    int32_t class_id = 0;
    HostClass* loaded = nullptr;
    TaskAnchor* anchor = frame.anchor();
    if (host_class_load(name.data(), static_cast<int32_t>(name.size()), anchor,
                        anchor != nullptr ? anchor->class_load_word : 0, &class_id, &loaded) != 0 ||
        loaded == nullptr) {
      ypmlog(voq::msg583::kComputeClassNotLoaded);
      return -1;
    }
    model->compute_class = loaded;
  }
  const std::string_view item = name.empty() ? std::string_view(" ") : std::string_view(name);
  host_list_set_named_char(object, item.data(), static_cast<int32_t>(item.size()), "COMPUTE_CLASS", 13);
  refresh_table_layout(model, object, frame.context());
  return 0;
}

int get_compute_class(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ModelMethod call(context, object, 1, {voq::Arg::kResult});
  if (!call) return call.status();
  const char* text = nullptr;
  int32_t length = 0;
  if (host_list_get_named_char(object, "COMPUTE_CLASS", 13, 1, 1, &text, &length) != 0 ||
      strip(view(text, length)).empty())
    return 0;
  return call.args.set_text(1, view(text, length));
}

int update_viewers(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ModelMethod call(context, object, 0, {});
  if (!call) return call.status();
  notify_setting_changed(call.model);
  return 0;
}

// --- the private interface ---

namespace {

MethodRoutine method_routine(std::string_view name) {
  // Built once: names and aliases to routines (an alias never hides a slot's own name).
  static const std::unordered_map<std::string_view, MethodRoutine> kByName = [] {
    std::unordered_map<std::string_view, MethodRoutine> map;
    for (const voq::MethodEntry& m : model_methods()) map.emplace(m.name, m.routine);
    for (const voq::MethodEntry& m : model_methods())
      for (std::string_view alias : m.aliases) map.emplace(alias, m.routine);
    return map;
  }();
  const auto it = kByName.find(name);
  return it != kByName.end() ? it->second : nullptr;
}

const DimensionRecord* dimension_at_key(const ConsolidationModelRecord* model, int32_t position) {
  for (int32_t i = 0; i < model->dimension_count; ++i)
    if (model->dimensions[i].key_position == position) return &model->dimensions[i];
  return nullptr;
}

int computing_key(const ConsolidationModelRecord* model, int32_t names_list_id, int32_t ids_list_id,
                  int32_t* key) {
  const auto* frame = static_cast<const ComputeFrame*>(model->compute_frames);
  if (frame == nullptr || model->compute_depth == 0 || names_list_id != model->compute_name_list_id ||
      (ids_list_id != model->compute_id_list_id && ids_list_id != names_list_id))
    return -1;
  std::memcpy(key, frame->key, sizeof(int32_t) * static_cast<std::size_t>(model->dimension_count));
  return 0;
}

int32_t dimension_position(ConsolidationModelRecord* model, std::string_view dimension) {
  const DimensionRecord* d =
      find_dimension(model, dimension.data(), static_cast<int32_t>(dimension.size()), nullptr, 0);
  return d != nullptr ? d->key_position : -1;
}

int address_member(ConsolidationModelRecord* model, std::string_view dimension, std::string_view text,
                   int32_t* position, int32_t* member) {
  DimensionRecord* d =
      find_dimension(model, dimension.data(), static_cast<int32_t>(dimension.size()), nullptr, 0);
  if (d == nullptr || model->fdb == nullptr) return -1;
  const auto length = static_cast<int32_t>(text.size());
  const int32_t m = model->fdb->header.fdb_type == 1 || !d->ids.present()
                        ? find_member_by_value(d, text.data(), length, 1)
                        : find_member_by_id(d, text.data(), length, 1);
  if (m < 0) return -1;
  *position = d->key_position;
  *member = m;
  return 0;
}

int member_info(const ConsolidationModelRecord* model, int32_t position, int32_t member, int32_t* level,
                std::string_view* address_text) {
  const DimensionRecord* d = dimension_at_key(model, position);
  if (d == nullptr || member < 0 || member >= d->member_count) return -1;
  if (level != nullptr) *level = d->level_of(member) + 1;
  if (address_text != nullptr) {
    // As the model's compute lists name the member.
    const NameTable& table = d->ids.present() ? d->ids : d->value_names;
    *address_text = table.present() ? member_name(table, member) : std::string_view();
  }
  return 0;
}

int32_t formula_list(const ConsolidationModelRecord* model, const int32_t* key, bool with_cell) {
  if (with_cell && model->cell_attribute_tree != nullptr) return -1;
  for (int32_t i = 0; i < model->dimension_count; ++i) {
    // The precedence names dimensions by key position.
    const int32_t position = model->precedence != nullptr ? model->precedence[i] : i;
    const DimensionRecord* d = dimension_at_key(model, position);
    if (d == nullptr) d = &model->dimensions[i];
    const int32_t m = key[d->key_position];
    const AttributeRecord* record =
        d->value_attributes != nullptr && m >= 0 && m < d->member_count ? d->value_attributes[m] : nullptr;
    const HostListRecord* list =
        record != nullptr && record->user_list_id != 0 ? host_list_record(record->user_list_id) : nullptr;
    if (list != nullptr && list->item_count > 0) return record->user_list_id;
  }
  return 0;
}

}  // namespace

uint64_t next_layout_stamp() {
  static uint64_t last = 0;
  return ++last;
}

int register_model_interface(ModuleGlobals* owner) {
  static const std::uintptr_t kVector[kModelInterfaceCount] = {
      kModelInterfaceCount,
      reinterpret_cast<std::uintptr_t>(static_cast<RunComputeClassFn>(&run_compute_class)),
      reinterpret_cast<std::uintptr_t>(static_cast<CellTestFn>(&cell_on_computed_member)),
      reinterpret_cast<std::uintptr_t>(static_cast<CellTestFn>(&cell_on_computed_value)),
      reinterpret_cast<std::uintptr_t>(static_cast<CellTestFn>(&cell_on_summary_line)),
      reinterpret_cast<std::uintptr_t>(static_cast<RecordOfFn>(&peek_model)),
      reinterpret_cast<std::uintptr_t>(static_cast<MethodRoutineFn>(&method_routine)),
      reinterpret_cast<std::uintptr_t>(static_cast<ComputingKeyFn>(&computing_key)),
      reinterpret_cast<std::uintptr_t>(static_cast<AddressMemberFn>(&address_member)),
      reinterpret_cast<std::uintptr_t>(static_cast<MemberInfoFn>(&member_info)),
      reinterpret_cast<std::uintptr_t>(static_cast<KeyedCellValueFn>(&keyed_cell_value)),
      reinterpret_cast<std::uintptr_t>(static_cast<FormulaListFn>(&formula_list)),
      reinterpret_cast<std::uintptr_t>(static_cast<DimensionPositionFn>(&dimension_position)),
      reinterpret_cast<std::uintptr_t>(static_cast<KeyedCellValuesFn>(&keyed_cell_values)),
      reinterpret_cast<std::uintptr_t>(static_cast<ComputeFailedFn>(&report_compute_failure)),
      reinterpret_cast<std::uintptr_t>(static_cast<ComputeUnscaledFn>(&mark_compute_unscaled)),
  };
  static const InterfaceDescriptor kDescriptor{owner, kVector, 0};
  return viexprt(kModelInterfaceId, &kDescriptor);
}

}  // namespace voq::model
