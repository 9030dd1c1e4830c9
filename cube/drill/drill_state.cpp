// The drill state that outlives axis rebuilds: hidden entries are marked again on the new nodes,
// expansion tables are hung in again (drill_down.cpp), explodes are attached to their rows again
// (explode.cpp) and found by name.
// Also the model's default detail data set (_SET_DETAIL_DATASET_, _GET_DETAIL_DATASET_).
#include "cube/drill/drill_state.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cube/database/zell_writer.h"
#include "cube/object/zell_method.h"
#include "voqhost/dataset.h"
#include "voqhost/lists.h"
#include "voqhost/memory.h"
#include "voqhost/messages.h"
#include "voqhost/method_arguments.h"
#include "voqhost/strings.h"

namespace voq::cube {

// Puts the drill state back on freshly rebuilt axes. Kept expansions go first, so the rows they
// add are back in the tree before hidden entries and explodes look for their nodes. The three
// steps return no status, so the result is 0 even when a record finds no row.
int reapply_drill_state(ZellModelRecord* model, CallContext* context) {
  TableRecord* table = model->current_table;
  if (table == nullptr || table->entries == nullptr || (model->flags & kModelBuildingExpansion) != 0)
    return 0;
  if (table->row_tree != nullptr) reapply_kept_expansions(model, context);
  if (table->hidden_rows != nullptr || table->hidden_columns != nullptr) reapply_hidden_entries(model, table);
  if (table->explodes != nullptr) reapply_explodes(model, table, context);
  return 0;
}

// The key is blank-padded to 8 characters and folded to upper case, so "tm12" is compared as
// "TM12" and four blanks; longer names are cut to 8 and a negative length counts as 0. New records
// go in at the head of the chain, so the search runs from the newest.
ExplodeRecord* find_explode_record(TableRecord* table, const char* name, int32_t length) {
  if (table == nullptr) return nullptr;
  char key[8];
  std::memset(key, ' ', 8);
  std::memcpy(key, name, static_cast<std::size_t>(std::clamp(length, 0, 8)));
  vztxxlt(key, 8, 'U');
  for (ExplodeRecord* e = table->explodes; e != nullptr; e = e->next)
    if (std::memcmp(e->name, key, 8) == 0) return e;
  return nullptr;
}

// A record joins the chain before its sub-model is made, hence the null test. The models are only
// borrowed; their records keep them.
std::vector<ZellModelRecord*> explode_sub_models(const TableRecord* table) {
  std::vector<ZellModelRecord*> out;
  for (const ExplodeRecord* e = table != nullptr ? table->explodes : nullptr; e != nullptr; e = e->next)
    if (e->sub_model != nullptr) out.push_back(e->sub_model);
  return out;
}

// On failure the message is logged and *sub_model is left as it was.
int find_explode_model(ZellModelRecord* model, const char* name, int32_t length,
                       ZellModelRecord** sub_model) {
  ExplodeRecord* e = find_explode_record(model->current_table, name, length);
  if (e == nullptr) {
    ypmlog(msg584::kUnknownExplode, std::string(name, static_cast<std::size_t>(std::max(length, 0))));
    return -1;
  }
  *sub_model = e->sub_model;
  return 0;
}

// The model's default detail data set: kept after a test open succeeds, blank-padded in a buffer
// of the model's pool, and mirrored in the object's DETAIL_DATASET item.
int zell_set_detail_dataset(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ZellMethod method(context, object, 1, {Arg::kText});
  if (!method) return method.status();
  ZellModelRecord* model = method.model;
  const std::string_view name = method.args.text(1).value_or(std::string_view());
  const auto length = static_cast<int32_t>(name.size());
  DataSet* handle = open_data_set(name.data(), length, kDataSetInput, 8);
  if (handle == nullptr)
    return send_handle_error(object, method.call.context(), msg584::kDataSetNotOpened, -2);
  // The open only proves that the name works: an explode opens the data set again by name. Until
  // here the model is untouched, so a name that fails leaves the former default in force.
  yoclose(handle, 0);
  // detail_dataset_length is the size of the buffer, not of the name, and the buffer only grows.
  // After a 20-character name, one of 8 reuses it with 12 trailing blanks, which the getter
  // strips.
  if (length > model->detail_dataset_length || model->detail_dataset == nullptr) {
    ymfree(model->detail_dataset);
    model->detail_dataset =
        static_cast<char*>(ymalloc(model->pool, static_cast<std::size_t>(std::max(length, 1))));
    // Zeroed before the test so that a failed allocation leaves a null buffer with length 0.
    model->detail_dataset_length = 0;
    if (model->detail_dataset == nullptr) {
      ypmlog(msg146::kOutOfMemory);
      return -1;
    }
    model->detail_dataset_length = std::max(length, 1);
  }
  std::memset(model->detail_dataset, ' ', static_cast<std::size_t>(model->detail_dataset_length));
  std::memcpy(model->detail_dataset, name.data(), name.size());
  return host_list_set_named_char(object, name.data(), length, "DETAIL_DATASET", 14);
}

// An unset or all-blank default is returned as a single blank, not as an empty text.
int zell_get_detail_dataset(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ZellMethod method(context, object, 1, {Arg::kResult});
  if (!method) return method.status();
  ZellModelRecord* model = method.model;
  const int32_t length =
      model->detail_dataset != nullptr ? vzstrip(model->detail_dataset, model->detail_dataset_length) : 0;
  return method.args.set_text(
      1, length > 0 ? std::string_view(model->detail_dataset, static_cast<std::size_t>(length))
                    : std::string_view(" "));
}

int copy_entry_display(HostPool* pool, TableClassEntry* target, const TableClassEntry* source,
                       bool map_past_total) {
  const ClassDescriptor* sd = source->descriptor;
  const ClassDescriptor* td = target->descriptor;
  // With source total 5 and target total 8, value 3 stays 3, 5 becomes 8 and 6 becomes 9. A source
  // class without a total (negative index) maps nothing.
  auto mapped = [&](int32_t v) {
    if (!map_past_total || sd->total_index < 0 || v < sd->total_index) return v;
    return td->total_index + (v - sd->total_index);
  };
  int32_t n = 0;
  for (int32_t k = 0; k < source->displayed_count; ++k) {
    const int32_t v = mapped(source->displayed_values[k]);
    // Values the target lacks are dropped and the rest close up in order. Nothing is allocated
    // here, so displayed_values must already have room.
    if (v >= 0 && v < td->value_count) target->displayed_values[n++] = v;
  }
  target->displayed_count = n;
  target->flags = source->flags;
  if (source->subset_count != target->subset_count) {
    const long old_size =
        target->subset != nullptr ? static_cast<long>(sizeof(int32_t)) * target->subset_count : -1;
    // At least one element is requested, even for an empty subset. On failure the old subset and
    // its count stay, but the displayed values and flags are already replaced.
    void* block = ymrealc(pool, target->subset, old_size,
                          sizeof(int32_t) * static_cast<std::size_t>(std::max(source->subset_count, 1)));
    if (block == nullptr) {
      ypmlog(msg146::kOutOfMemory);
      return -1;
    }
    target->subset = static_cast<int32_t*>(block);
    target->subset_count = source->subset_count;
  }
  // Unlike the displayed values, the subset is not filtered, so each element keeps its position.
  for (int32_t k = 0; k < source->subset_count; ++k) target->subset[k] = mapped(source->subset[k]);
  return 0;
}

}  // namespace voq::cube
