// Dimension and value queries: the read-only questions about dimensions, members and cells
// (levels, member counts, member lists, IDs and labels of a value, a cell's value, whether a cell
// is computed, the FDB's row count), and the list getters the attach sends itself to refill the
// mirrored list items (displayed values, permanent subset, display order, precedence).
//
// State owned: none. _GET_VALUES_ reads the stored cells through the engine handle of the
// attached FdbHandle and the computed-cell cache; it builds its key in the model's lookup
// reference, so a cell lookup allocates nothing. No query changes the table.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "methods.h"
#include "model_internal.h"
#include "voqhost/message_ids.h"
#include "voqhost/messages.h"
#include "voqhost/method_arguments.h"
#include "voqhost/strings.h"

namespace voq::model {
namespace {

constexpr const char* kAccountTypeLetters = " RESQALFGHIOBJKMNPTCDUVWXYZ";
constexpr int32_t kOpenKey = 65535;  // a key position no address item has filled yet

using voq::Arg;

DimensionRecord* resolve_dimension(ConsolidationModelRecord* model, const char* name, int32_t length) {
  DimensionRecord* d = find_dimension(model, name, length, nullptr, 0);
  if (d == nullptr && model->fdb == nullptr) {
    ypmlog(voq::msg146::kNoFdbAttached);  // there is no dimension to name yet
  } else if (d == nullptr) {
    std::string insert(view(name, length).substr(0, 200));
    insert.resize(200, ' ');
    ypmlog(voq::msg146::kNotADimension, insert);
  }
  return d;
}

DimensionRecord* resolve_dimension(ConsolidationModelRecord* model, std::string_view name) {
  return resolve_dimension(model, name.data(), static_cast<int32_t>(name.size()));
}

// Empties a list (sublists kept) and appends one character item per text.
int clear_list(HostListRecord* list) {
  return list != nullptr && list->item_count > 0 ? host_list_clear(list, 0, nullptr) : 0;
}

int insert_text(HostListRecord* list, std::string_view text, const char* name = nullptr,
                int name_length = 0) {
  return host_list_insert_char(list, text.data(), static_cast<int32_t>(text.size()), -1, name, name_length);
}

int insert_numbered(HostListRecord* list, const char* prefix, int32_t n, std::string_view text) {
  // Formatted by hand: a list getter names every item, and a row list holds thousands.
  char name[32];
  const std::size_t prefix_length = std::min<std::size_t>(std::strlen(prefix), 16);
  std::memcpy(name, prefix, prefix_length);
  const auto end = std::to_chars(name + prefix_length, name + sizeof name, n).ptr;
  return insert_text(list, text, name, static_cast<int>(end - name));
}

// Fills a list item by item over the items it already holds: the result is the list cleared (sublists
// kept) and the items appended, without freeing and allocating an item for every entry of a list
// that is refilled again and again (the displayed values after every expansion).
class ListFiller {
 public:
  explicit ListFiller(HostListRecord* list)
      : list_(list), reuse_(list != nullptr ? list->first_item : nullptr) {}
  ListFiller(const ListFiller&) = delete;
  ListFiller& operator=(const ListFiller&) = delete;
  ~ListFiller() {
    if (list_ == nullptr) return;
    while (list_->item_count > position_) host_list_delete_item(list_, list_->item_count);
  }
  int put(std::string_view text, std::string_view name = {}) {
    if (list_ == nullptr) return kListBadArgument;
    ++position_;
    const auto length = static_cast<int32_t>(text.size());
    if (reuse_ == nullptr)
      return host_list_insert_char(list_, text.data(), length, -1, name.data(),
                                   static_cast<int32_t>(name.size()));
    HostListItem* item = reuse_;
    reuse_ = item->next;
    int status = host_list_set_char(list_, position_, text.data(), length);
    if (item->name != name)
      status |= host_list_get_item_name(list_, position_, nullptr, name.empty() ? "" : name.data(),
                                        static_cast<int32_t>(name.size()));
    return status;
  }
  int put_numbered(const char* prefix, int32_t n, std::string_view text) {
    // Formatted by hand: a list getter names every item, and a row list holds thousands.
    char name[32];
    const std::size_t prefix_length = std::min<std::size_t>(std::strlen(prefix), 16);
    std::memcpy(name, prefix, prefix_length);
    const auto end = std::to_chars(name + prefix_length, name + sizeof name, n).ptr;
    return put(text, std::string_view(name, static_cast<std::size_t>(end - name)));
  }

 private:
  HostListRecord* list_;
  HostListItem* reuse_;
  int32_t position_ = 0;
};

enum class Listed { kSubset, kPermanentSubset, kDisplayed, kAll, kComputed, kSummary };

// The list getters: (dimension, list[, width]).
int list_getter(CallContext* context, HostObject* object, Listed what) {
  MethodFrame frame(context);
  const bool with_width = what == Listed::kAll || what == Listed::kDisplayed;
  std::optional<voq::MethodArguments> read;
  if (with_width)
    read.emplace(frame.context(), object, 2,
                 std::initializer_list<Arg>{Arg::kText, Arg::kList, Arg::kResult});
  else
    read.emplace(frame.context(), object, 2, std::initializer_list<Arg>{Arg::kText, Arg::kList});
  const voq::MethodArguments& args = *read;
  if (!args) return args.status();
  ConsolidationModelRecord* model = frame.model(object);
  if (model == nullptr) return -1;
  DimensionRecord* d = resolve_dimension(model, *args.text(1));
  if (d == nullptr) return -1;
  HostListRecord* list = args.list(2);
  int status = 0;
  ListFiller fill(list);
  auto each = [&](const int32_t* members, int32_t n, auto&& emit) {
    for (int32_t k = 0; members != nullptr && k < n; ++k) status |= emit(k + 1, members[k]);
  };
  auto value_item = [&](int32_t k, int32_t m) {
    return fill.put_numbered("VALUE", k, member_name(d->value_names, m));
  };
  switch (what) {
    case Listed::kSubset:
      each(d->subset, d->subset_count, value_item);
      break;
    case Listed::kPermanentSubset:
      each(d->permanent_subset, d->permanent_subset_count, value_item);
      break;
    case Listed::kDisplayed:
      each(d->chosen, d->chosen_count, value_item);
      break;
    case Listed::kAll:
      for (int32_t m = 0; m < d->member_count; ++m) status |= fill.put(member_name(d->value_names, m));
      break;
    case Listed::kComputed:
    case Listed::kSummary: {
      const bool computed = what == Listed::kComputed;
      each(computed ? d->computed : d->summary, computed ? d->computed_count : d->summary_count,
           [&](int32_t k, int32_t m) {
             int s = fill.put_numbered("VALUE", k, member_name(d->long_labels, m));
             if (d->short_labels.present())
               s |= fill.put_numbered("SHORT", k, member_name(d->short_labels, m));
             if (d->ids.present()) s |= fill.put_numbered("ID", k, member_name(d->ids, m));
             if (computed && d->account_types != nullptr) {
               const int code = d->account_types[m];
               const char letter = code >= 0 && code <= 26 ? kAccountTypeLetters[code] : ' ';
               s |= fill.put_numbered("TYPE", k, std::string_view(&letter, 1));
             }
             return s;
           });
      break;
    }
  }
  if (with_width && args.given(3)) status |= args.set_number(3, d->value_names.width);
  return status;
}

// The two counting queries: (dimension, first count, [second count]).
template <class Counts>
int dimension_counts(CallContext* context, HostObject* object, Counts counts) {
  ModelMethod call(context, object, 2, {Arg::kText, Arg::kResult, Arg::kResult});
  if (!call) return call.status();
  ConsolidationModelRecord* model = call.model;
  DimensionRecord* d = resolve_dimension(model, *call.args.text(1));
  if (d == nullptr) return -1;
  const auto [first, second] = counts(*d);
  int status = call.args.set_number(2, first);
  if (call.args.given(3)) status |= call.args.set_number(3, second);
  return status;
}

// The list getters of the display order and the precedence: (list).
template <class Fill>
int order_getter(CallContext* context, HostObject* object, const char* fdb_needed_by, Fill fill) {
  ModelMethod call(context, object, 1, {Arg::kList}, fdb_needed_by);
  if (!call) return call.status();
  ConsolidationModelRecord* model = call.model;
  HostListRecord* list = call.args.list(1);
  int status = clear_list(list);
  if (list != nullptr) status |= fill(*model, list);
  return status;
}

}  // namespace

int get_subset_list(CallContext* c, HostObject* o, uintptr_t, uintptr_t) {
  return list_getter(c, o, Listed::kSubset);
}
int get_perm_subset_list(CallContext* c, HostObject* o, uintptr_t, uintptr_t) {
  return list_getter(c, o, Listed::kPermanentSubset);
}
int get_dim_values(CallContext* c, HostObject* o, uintptr_t, uintptr_t) {
  return list_getter(c, o, Listed::kAll);
}
int get_displayed_dim_values(CallContext* c, HostObject* o, uintptr_t, uintptr_t) {
  return list_getter(c, o, Listed::kDisplayed);
}
int get_computed_values(CallContext* c, HostObject* o, uintptr_t, uintptr_t) {
  return list_getter(c, o, Listed::kComputed);
}
int get_summary_lines(CallContext* c, HostObject* o, uintptr_t, uintptr_t) {
  return list_getter(c, o, Listed::kSummary);
}

int get_number_of_levels(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  return dimension_counts(context, object, [](const DimensionRecord& d) {
    int32_t highest = 0;
    for (int32_t k = 0; k < d.chosen_count; ++k) highest = std::max(highest, d.level_of(d.chosen[k]));
    return std::pair{d.deepest_level + 1, highest + 1};
  });
}

int get_number_of_values(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  return dimension_counts(context, object, [](const DimensionRecord& d) {
    return std::pair{d.member_count, d.chosen_count};
  });
}

int get_numrows(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ModelMethod call(context, object, 1, {Arg::kResult}, "_GET_NUMROWS_");
  if (!call) return call.status();
  ConsolidationModelRecord* model = call.model;
  return call.args.set_number(1, model->fdb->header.inserted_cells);
}

int get_dim_value_level(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ModelMethod call(context, object, 3, {Arg::kText, Arg::kText, Arg::kResult}, "_GET_DIM_VALUE_LEVEL_");
  if (!call) return call.status();
  ConsolidationModelRecord* model = call.model;
  DimensionRecord* d = resolve_dimension(model, *call.args.text(1));
  if (d == nullptr) return -1;
  const std::string_view value = *call.args.text(2);
  const int32_t length = static_cast<int32_t>(value.size());
  const int32_t m = find_member_by_value(d, value.data(), length, 1);
  if (m < 0) {
    log_member_not_found(d, value, MemberNaming::kValueName);
    return -1;
  }
  return call.args.set_number(3, d->level_of(m) + 1);
}

int get_dim_value_id(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ModelMethod call(context, object, 3, {Arg::kText, Arg::kText, Arg::kResult, Arg::kResult, Arg::kText});
  if (!call) return call.status();
  ConsolidationModelRecord* model = call.model;
  DimensionRecord* d = resolve_dimension(model, *call.args.text(1));
  if (d == nullptr) return -1;
  const std::string_view value = *call.args.text(2);
  const int32_t length = static_cast<int32_t>(value.size());
  int32_t m = 0;
  if (call.args.given(5)) {
    std::string kind(call.args.text(5).value_or(""));
    vztxxlt(kind.data(), static_cast<int>(kind.size()), 'U');
    if (kind == "LONG") {
      m = find_member_by_long_label(d, value.data(), length, 1);
    } else if (kind == "SHORT") {
      m = find_member_by_short_label(d, value.data(), length, 1);
    } else {
      ypmlog(voq::msg583::kBadModeOrOption, "argument 5 is '" + kind + "', and it takes LONG or SHORT");
      return -1;
    }
  } else {
    m = find_member_by_value(d, value.data(), length, 1);
  }
  if (m < 0) {
    // Only a call without the found flag (and so without a label kind) is refused.
    if (!call.args.given(4)) {
      log_member_not_found(d, value, MemberNaming::kValueName);
      return -1;
    }
    return call.args.set_text(3, "") | call.args.set_text(4, "N");
  }
  int status = call.args.set_text(
      3, d->ids.present() ? std::string_view(d->ids.name_of(m), static_cast<std::size_t>(d->ids.width))
                          : std::string_view());
  if (call.args.given(4)) status |= call.args.set_text(4, "Y");
  return status;
}

int get_dim_id_desc(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ModelMethod call(context, object, 4, {Arg::kText, Arg::kText, Arg::kResult, Arg::kResult, Arg::kResult});
  if (!call) return call.status();
  ConsolidationModelRecord* model = call.model;
  DimensionRecord* d = resolve_dimension(model, *call.args.text(1));
  if (d == nullptr) return -1;
  if (!d->ids.present() || d->ids.key_node == nullptr)
    return call.args.set_text(3, "") | call.args.set_text(4, "");
  const std::string_view id = *call.args.text(2);
  const int32_t m = lookup_member_id(d, id.data(), static_cast<int32_t>(id.size()));
  if (m < 0) {
    if (!call.args.given(5)) {
      log_member_not_found(d, id, MemberNaming::kId, voq::msg583::kValueOrIdNotFound);
      return -1;
    }
    return call.args.set_text(3, "") | call.args.set_text(4, "") | call.args.set_text(5, "N");
  }
  auto label = [&](const NameTable& t) {
    return t.present() ? std::string_view(t.name_of(m), static_cast<std::size_t>(t.width))
                       : std::string_view();
  };
  int status = call.args.set_text(3, label(d->long_labels)) | call.args.set_text(4, label(d->short_labels));
  if (call.args.given(5)) status |= call.args.set_text(5, "Y");
  return status;
}

namespace {

// Looks a stored or cached cell up, or has the compute class compute a computed cell that the cache
// does not hold; the value through *value, the compute class's text (if any) into *text. 0, or -1
// after its message.
int cell_value(ConsolidationModelRecord* model, HostListRecord* address, CallContext* context, double* value,
               std::string* text) {
  const int32_t dims = model->dimension_count;
  FdbHandle* fdb = model->fdb;
  int32_t* key = model->lookup_reference->key;
  std::fill(key, key + dims, kOpenKey);
  *value = host_missing_value();
  if (address == nullptr || address->item_count != dims) {
    ypmlog(voq::msg146::kAddressCountDiffers);
    return -1;
  }
  const bool by_value_name = fdb->header.fdb_type == 1;
  for (HostListItem* item = address->first_item; item != nullptr; item = item->next) {
    DimensionRecord* d = resolve_dimension(model, item->name.data(), static_cast<int32_t>(item->name.size()));
    if (d == nullptr) return -1;
    if (!item->is_character()) {
      ypmlog(voq::msg146::kAddressNotCharacter);
      return -1;
    }
    // A dimension without IDs (a flat dimension of a hierarchical FDB) is addressed by value name;
    // looking it up by ID would refuse every address of such an FDB.
    const bool by_id = !by_value_name && d->ids.present();
    const int32_t m = by_id ? find_member_by_id(d, item->text(), item->text_length(), 1)
                            : find_member_by_value(d, item->text(), item->text_length(), 1);
    if (m < 0) {
      log_member_not_found(d, std::string_view(item->text(), static_cast<std::size_t>(item->text_length())),
                           by_id ? MemberNaming::kId : MemberNaming::kValueName);
      return -1;
    }
    key[d->key_position] = m;
  }
  for (int32_t p = 0; p < dims; ++p) {
    if (key[p] == kOpenKey) {
      ypmlog(voq::msg583::kAddressIncomplete);
      return -1;
    }
  }
  return keyed_cell_value(model, key, context, true, value, text);
}

}  // namespace

namespace {

// A value as cells answer it: the FDB's missing marker and the host's special values are missing.
double fdb_value(const FdbHandle* fdb, double v) {
  return host_is_special(v) || v == fdb->header.missing_marker ? host_missing_value() : v;
}

// The value of a stored cell from the engine (missing when the FDB holds none or has no open data),
// looked up through the model's lookup reference.
namespace {

// A formula reads the FDB's cells, not the table's selection: while the model computes a cell, the
// stored lookups pass the selection's filters by.
class FormulaReads {
 public:
  explicit FormulaReads(const ConsolidationModelRecord* model)
      : engine_(model->compute_depth > 0 ? model->fdb->engine : nullptr),
        filters_(engine_ != nullptr ? engine_->filters : nullptr) {
    if (engine_ != nullptr) engine_->filters = nullptr;
  }
  ~FormulaReads() {
    if (engine_ != nullptr) engine_->filters = filters_;
  }
  FormulaReads(const FormulaReads&) = delete;
  FormulaReads& operator=(const FormulaReads&) = delete;

 private:
  tcb* engine_;
  FilterEntry* filters_;
};

}  // namespace

double stored_cell_value(ConsolidationModelRecord* model, const int32_t* key) {
  FdbHandle* fdb = model->fdb;
  if (model->open_data_flag == 0 || fdb->engine == nullptr) return host_missing_value();
  const FormulaReads unselected(model);
  TrieItem* request = model->lookup_reference;
  if (request->key != key)
    std::memcpy(request->key, key, sizeof(int32_t) * static_cast<std::size_t>(model->dimension_count));
  const TrieItem* found = fdb->calls.find_item(fdb->engine, &request);
  return found != nullptr ? fdb_value(fdb, found->values[0]) : host_missing_value();
}

// stored_cell_value of the cells along key position `position`, one per members[k], into values[k],
// in one engine call (FDB tries hold one value per cell).
void stored_cell_values(ConsolidationModelRecord* model, const int32_t* key, int32_t position,
                        const int32_t* members, int32_t count, double* values) {
  FdbHandle* fdb = model->fdb;
  if (model->open_data_flag == 0 || fdb->engine == nullptr) {
    std::fill(values, values + count, host_missing_value());
    return;
  }
  const FormulaReads unselected(model);
  TrieItem* request = model->lookup_reference;
  if (request->key != key)
    std::memcpy(request->key, key, sizeof(int32_t) * static_cast<std::size_t>(model->dimension_count));
  fdb->calls.find_items(fdb->engine, &request, position, members, count, host_missing_value(), values);
  for (int32_t k = 0; k < count; ++k) values[k] = fdb_value(fdb, values[k]);
}

}  // namespace

int keyed_cell_values(ConsolidationModelRecord* model, int32_t* key, int32_t position, const int32_t* members,
                      int32_t count, double* values, uint8_t* left) {
  const int32_t dims = model->dimension_count;
  const int32_t saved = key[position];
  // Whether a dimension other than the one walked puts the cells on a computed or summary member.
  bool special = false;
  const DimensionRecord* walked = nullptr;
  for (int32_t i = 0; i < dims; ++i) {
    const DimensionRecord& d = model->dimensions[i];
    if (d.key_position == position) {
      walked = &d;
      continue;
    }
    const int32_t m = key[d.key_position];
    special = special || member_is_computed(&d, m) || member_is_added(&d, m) || member_is_summary(&d, m);
  }
  // A stored cell whose walked member is neither computed, added nor a summary line.
  const auto plain = [&](int32_t m) {
    return !special && walked != nullptr && !member_is_computed(walked, m) && !member_is_added(walked, m) &&
           !member_is_summary(walked, m);
  };
  int status = 0;
  for (int32_t k = 0; k < count; ++k) {
    const int32_t m = members[k];
    left[k] = 0;
    if (plain(m)) {
      // A run of plain members is read in one engine call.
      int32_t end = k + 1;
      while (end < count && plain(members[end])) left[end++] = 0;
      stored_cell_values(model, key, position, members + k, end - k, values + k);
      k = end - 1;
      continue;
    }
    key[position] = m;
    values[k] = host_missing_value();
    std::string text;
    const int rc = keyed_cell_value(model, key, nullptr, false, &values[k], &text);
    if (rc == 1) left[k] = 1;
    if (rc < 0) {
      values[k] = host_missing_value();  // as a single read that fails
      status = -1;
    }
  }
  key[position] = saved;
  return status;
}

int keyed_cell_value(ConsolidationModelRecord* model, const int32_t* key, CallContext* context, bool compute,
                     double* value, std::string* text) {
  const int32_t dims = model->dimension_count;
  FdbHandle* fdb = model->fdb;
  *value = host_missing_value();
  bool on_computed = false, on_summary = false;
  for (int32_t i = 0; i < dims; ++i) {
    const DimensionRecord& d = model->dimensions[i];
    const int32_t m = key[d.key_position];
    on_computed = on_computed || member_is_computed(&d, m) || member_is_added(&d, m);
    on_summary = on_summary || member_is_summary(&d, m);
  }
  if (!on_computed && !on_summary) {
    *value = stored_cell_value(model, key);
    return 0;
  }
  // A summary line holds no figure, also where it crosses a computed member of another dimension.
  if (on_summary) return 0;
  // Computed cells come from the computed-cell cache; a cell that the cache does not hold stays
  // missing until the model has a compute class.
  ComputedCellRecord* entry = find_computed_cell(model, key);
  if (entry != nullptr && !((entry->flags & kCellComputed) != 0 && (entry->flags & kCellNoText) == 0)) {
    *value = fdb_value(fdb, entry->value);
    return 0;
  }
  if (!on_computed || model->compute_class == nullptr) return 0;
  if (!compute) return 1;
  // The computation gets a record of the cell's own: the key may be the model's lookup reference,
  // which a nested computation reuses.
  const CellProbe probe_cell(model, key);
  ComputedCellRecord* probe = probe_cell.get();
  if (probe == nullptr) {
    ypmlog(voq::msg146::kOutOfMemory);
    return -1;
  }
  int status = 0;
  constexpr int32_t kTextCapacity = 200;
  char buffer[kTextCapacity];
  std::memset(buffer, ' ', sizeof buffer);
  char* out = buffer;
  int32_t length = 0;
  TaskAnchor* anchor =
      model->current_task_anchor != nullptr ? model->current_task_anchor : current_task_anchor();
  const double computed = run_compute_class(model, anchor, context, &out, &length, probe);
  length = std::clamp<int32_t>(length, 0, kTextCapacity);
  *text = std::string(strip(std::string_view(buffer, static_cast<std::size_t>(length))));
  if ((model->flags & kModelSaveRunning) == 0) {
    // A nested computation of the same cell may have cached it meanwhile.
    if (entry == nullptr) entry = find_computed_cell(model, probe->key);
    if (cache_computed_cell(model, probe->key, entry, computed, !text->empty(), model->compute_unscaled) ==
        nullptr) {
      ypmlog(voq::msg146::kOutOfMemory);
      status = -1;
    }
  }
  *value = fdb_value(fdb, computed);
  return status;
}

// The hot path of cell reads: its arguments are fetched straight into locals, so that a read
// allocates nothing.
int get_values(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  MethodFrame frame(context);
  HostListRecord* address = nullptr;
  int32_t count = 0;
  int rc = host_method_get_arguments(frame.context(), object, 2, 3, &count, kArgList, &address, nullptr,
                                     kArgNumber, nullptr, nullptr, kArgText, nullptr, nullptr);
  if (rc != 0) return rc;
  ConsolidationModelRecord* model = frame.model(object);
  if (model == nullptr || !require_current_fdb(model, "_GET_VALUES_")) return -1;
  double value = host_missing_value();
  std::string text;
  if (cell_value(model, address, frame.context(), &value, &text) != 0) return -1;
  int status = set_number(frame.context(), 2, value);
  if (count >= 3) status |= set_text(frame.context(), 3, text);
  return status;
}

int is_computed(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ModelMethod call(context, object, 2, {Arg::kList, Arg::kResult}, "_IS_COMPUTED_");
  if (!call) return call.status();
  ConsolidationModelRecord* model = call.model;
  HostListRecord* address = call.args.list(1);
  bool computed = false;
  int32_t taken = 0;
  for (HostListItem* item = address != nullptr ? address->first_item : nullptr;
       item != nullptr && taken < model->dimension_count; item = item->next, ++taken) {
    DimensionRecord* d = resolve_dimension(model, item->name);
    if (d == nullptr) return -1;
    if (!item->is_character()) {
      ypmlog(voq::msg146::kAddressNotCharacter);
      return -1;
    }
    const int32_t m = find_member_by_value(d, item->text(), item->text_length(), 1);
    if (m < 0) {
      log_member_not_found(d, std::string_view(item->text(), static_cast<std::size_t>(item->text_length())),
                           MemberNaming::kValueName, voq::msg583::kAddressValueNotFound);
      return -1;
    }
    computed = computed || member_is_computed(d, m);
  }
  return call.args.set_text(2, computed ? "Y" : "N");
}

int get_dim_order(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  return order_getter(
      context, object, nullptr, [](const ConsolidationModelRecord& model, HostListRecord* list) {
        int status = 0;
        for (int32_t p = 0; p < model.displayed_dimension_count; ++p)
          status |= insert_text(list, strip(std::string_view(model.dimension_at(p)->name, 8)));
        return status;
      });
}

int get_dim_precedence(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  return order_getter(context, object, "_GET_DIM_PRECEDENCE_",
                      [](const ConsolidationModelRecord& model, HostListRecord* list) {
                        int status = 0;
                        for (int32_t i = 0; i < model.dimension_count; ++i) {
                          // The precedence names dimensions by key position.
                          const int32_t key = model.precedence != nullptr ? model.precedence[i] : i;
                          const DimensionRecord* d = &model.dimensions[i];
                          for (int32_t k = 0; k < model.dimension_count; ++k)
                            if (model.dimensions[k].key_position == key) d = &model.dimensions[k];
                          status |= insert_numbered(list, "DIMENSION", i + 1, std::string_view(d->name, 8));
                        }
                        return status;
                      });
}

}  // namespace voq::model
