// Computed values and summary lines: members that exist only in the table definition, appended to
// a dimension's stored order with a long label, a short label and an ID, and removed again; and
// ordinary members marked as computed by their ID.
//
// State owned: a DimensionRecord's name tables (widened or grown by one slot), its per-member
// arrays, and its computed-value, summary-line and added-by-ID lists. Invariants kept:
//  1. Every name table has member_count slots and a search tree over all of them.
//  2. No table is wider than 200 characters: longer names are refused before anything changes.
//  3. The computed-cell cache holds no cell on a removed member, and the cells on later members
//     carry their new numbers.
#include <algorithm>
#include <cstring>
#include <vector>

#include "dimension_layout.h"
#include "methods.h"
#include "voqhost/messages.h"
#include "voqhost/method_arguments.h"
#include "voqhost/strings.h"

namespace voq::model {
namespace {

using voq::Arg;

constexpr int32_t kMaxNameWidth = 200;
constexpr int16_t kDefaultAccountType = 5;  // 'A'

// Grows a name table by one slot for member n, widened to the new name when it is longer.
bool append_name(FdbHandle* fdb, NameTable* table, std::string_view text, int32_t n) {
  const int32_t width = std::max<int32_t>(table->width, static_cast<int32_t>(text.size()));
  auto* names = static_cast<char*>(ymalloc(fdb->pool, static_cast<std::size_t>(width) * (n + 1), 0));
  if (names == nullptr) return false;
  for (int32_t m = 0; m < n; ++m)
    vzstmov(names + static_cast<int64_t>(m) * width, width, table->name_of(m), table->width);
  vzstmov(names + static_cast<int64_t>(n) * width, width, text.data(), static_cast<int32_t>(text.size()));
  // The old table stays in the handle's pool (it may be a piece of a larger block).
  table->names = names;
  table->width = width;
  return true;
}

template <class T>
bool append_entry(HostPool* pool, T*& array, int32_t n, T value) {
  if (array == nullptr) return true;
  auto* grown = static_cast<T*>(ymalloc(pool, sizeof(T) * static_cast<std::size_t>(n + 1), 0));
  if (grown == nullptr) return false;
  std::copy_n(array, n, grown);
  grown[n] = value;
  array = grown;
  return true;
}

bool append_member(ConsolidationModelRecord* model, int32_t*& list, int32_t& count, int32_t member) {
  std::vector<int32_t> members(list, list + count);
  members.push_back(member);
  return replace_member_list(model, list, count, members);
}

enum class Kind { kComputed, kSummary };

int add_member(CallContext* context, HostObject* object, Kind kind) {
  MethodFrame frame(context);
  const bool computed = kind == Kind::kComputed;
  voq::MethodArguments args(
      frame.context(), object, 4,
      computed ? std::initializer_list<Arg>{Arg::kText, Arg::kText, Arg::kText, Arg::kText, Arg::kCharacter}
               : std::initializer_list<Arg>{Arg::kText, Arg::kText, Arg::kText, Arg::kText});
  if (!args) return args.status();
  ConsolidationModelRecord* model = frame.model(object);
  if (model == nullptr) return -1;
  DimensionRecord* d = find_dimension_or_log(model, *args.text(1));
  if (d == nullptr) return -1;
  int16_t code = kDefaultAccountType;
  if (computed && args.given(5)) {
    if (d->type_letter != 'A') {
      ypmlog(voq::msg583::kNotAccountDimension);
      return -1;
    }
    char letter = args.character(5, ' ');
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    const auto at = kAccountTypeTable.find(letter);
    if (at == std::string_view::npos) {
      ypmlog(voq::msg583::kBadAccountType, std::string_view(&letter, 1));
      return -1;
    }
    code = static_cast<int16_t>(at);
  }
  struct Name {
    NameTable* table;
    std::string_view text;
    int32_t (*find)(DimensionRecord*, const char*, int32_t, int);
  };
  const Name names[] = {{&d->long_labels, *args.text(2), &find_member_by_long_label},
                        {&d->short_labels, *args.text(3), &find_member_by_short_label},
                        {&d->ids, *args.text(4), &find_member_by_id}};
  // A replayed definition made over an entry that a save in place wrote the member into: the entry
  // holds it as a stored member now, which is made computed again (its cells from its formula, as the
  // saved model showed them).
  if (computed && model->restoring_definition && d->long_labels.present()) {
    const int32_t m =
        find_member_by_long_label(d, args.text(2)->data(), static_cast<int32_t>(args.text(2)->size()), 1);
    if (m >= 0 && !member_is_computed(d, m) && !member_is_summary(d, m)) {
      if (make_member_computed(model, d, m) != 0) return -1;
      redisplay_after_layout_change(model, object, frame.context());
      return 0;
    }
  }
  for (const Name& name : names) {
    if (!name.table->present()) continue;
    if (name.text.size() > static_cast<std::size_t>(kMaxNameWidth)) {
      ypmlog(voq::msg583::kNameTooLong, static_cast<int>(name.text.size()), kMaxNameWidth);
      return -1;
    }
    if (name.find(d, name.text.data(), static_cast<int32_t>(name.text.size()), 1) >= 0) {
      ypmlog(voq::msg583::kValueExists, field200(name.text), std::string_view(d->name, 8));
      return -1;
    }
  }
  FdbHandle* fdb = model->fdb;
  if (fdb == nullptr || d->chosen == nullptr) {
    ypmlog(voq::msg146::kNoFdbAttached, computed ? "_ADD_COMPUTED_VALUE_" : "_ADD_SUMMARY_LINE_");
    return -1;
  }
  const int32_t n = d->member_count;
  int32_t level = 0;
  if (d->long_labels.present()) {
    const std::string_view label = *args.text(2);
    while (level < static_cast<int32_t>(label.size()) &&
           label[static_cast<std::size_t>(level)] == d->fill_character)
      ++level;
  }
  bool ok = true;
  for (const Name& name : names)
    if (ok && name.table->present()) ok = append_name(fdb, name.table, name.text, n);
  ok = ok && append_entry(fdb->pool, d->account_types, n, code) &&
       append_entry(fdb->pool, d->signs, n, static_cast<int16_t>(1));
  if (ok) {
    d->member_count = n + 1;
    ok = grow_member_arrays(model, d, n, level) == 0;  // logs 146/3 itself
    if (!ok) return -1;
  }
  if (ok) {
    for (const Name& name : names)
      if (ok && name.table->present())
        ok = build_name_tree(fdb, d, name.table, name.table == &d->long_labels && d->levels != nullptr,
                             false) >= 0;
  }
  if (ok)
    ok = computed ? append_member(model, d->computed, d->computed_count, n)
                  : append_member(model, d->summary, d->summary_count, n);
  refresh_member_kinds(model, d);
  if (!ok) {
    ypmlog(voq::msg146::kOutOfMemory);
    return -1;
  }
  d->chosen[d->chosen_count++] = n;
  FdbDimension* stored = d->fdb_dimension;
  if (stored != nullptr) {
    stored->member_count = n + 1;
    stored->long_labels = d->long_labels.names;
    stored->long_width = d->long_labels.width;
    stored->short_labels = d->short_labels.names;
    stored->short_width = d->short_labels.width;
    stored->ids = d->ids.names;
    stored->id_width = d->ids.width;
    stored->account_types = d->account_types;
    stored->signs = d->signs;
  }
  select_value_names(d);
  // A cell cached under the new member's number can only be left from an earlier member.
  drop_member_from_cell_cache(model, d, n, false);
  end_layout_change(model, d, object, frame.context(),
                    {computed ? kComputedItem : kSummaryItem, kDisplayedItem, kSubsetItem, kPermSubsetItem});
  return 0;
}

int delete_member(CallContext* context, HostObject* object, Kind kind) {
  DimensionMethod call(context, object, 2, {Arg::kText, Arg::kText});
  if (!call) return call.status();
  DimensionRecord* d = call.dimension;
  const std::string_view value = *call.args.text(2);
  const int32_t m = member_of_value(d, value);
  if (m < 0) {
    log_member_not_found(d, value, MemberNaming::kValueName);
    return -1;
  }
  const bool computed = kind == Kind::kComputed;
  if (computed ? !member_is_computed(d, m) : !member_is_summary(d, m)) {
    ypmlog(voq::msg583::kWrongMemberKind);
    return -1;
  }
  if (delete_dimension_member(call.model, d, value.data(), static_cast<int32_t>(value.size()), m) != 0)
    return -1;
  end_layout_change(call.model, d, object, call.frame.context(),
                    {computed ? kComputedItem : kSummaryItem, kDisplayedItem, kSubsetItem, kPermSubsetItem});
  return 0;
}

}  // namespace

int add_computed_value(CallContext* c, HostObject* o, uintptr_t, uintptr_t) {
  return add_member(c, o, Kind::kComputed);
}
int add_summary_line(CallContext* c, HostObject* o, uintptr_t, uintptr_t) {
  return add_member(c, o, Kind::kSummary);
}
int delete_computed_value(CallContext* c, HostObject* o, uintptr_t, uintptr_t) {
  return delete_member(c, o, Kind::kComputed);
}
int delete_summary_line(CallContext* c, HostObject* o, uintptr_t, uintptr_t) {
  return delete_member(c, o, Kind::kSummary);
}

int add_computed_member(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ModelMethod call(context, object, 2, {Arg::kText, Arg::kText, Arg::kResult});
  if (!call) return call.status();
  ConsolidationModelRecord* model = call.model;
  auto status = [&](int value) {
    if (call.args.given(3)) call.args.set_number(3, value);
    return 0;
  };
  DimensionRecord* d = find_dimension_or_log(model, *call.args.text(1));
  if (d == nullptr) return status(1);
  // A member is named by its ID; in a dimension without IDs (a flat FDB) by its value name.
  const std::string_view id = *call.args.text(2);
  const bool by_id = d->ids.present();
  const int32_t m = by_id ? find_member_by_id(d, id.data(), static_cast<int32_t>(id.size()), 1)
                          : find_member_by_value(d, id.data(), static_cast<int32_t>(id.size()), 1);
  if (m < 0) {
    log_member_not_found(d, id, by_id ? MemberNaming::kId : MemberNaming::kValueName);
    return status(2);
  }
  if (make_member_computed(model, d, m) != 0) return status(-1);
  redisplay_after_layout_change(model, object, call.frame.context());
  return status(0);
}

int make_member_computed(ConsolidationModelRecord* model, DimensionRecord* d, int32_t member) {
  if (!member_listed(d->added, d->added_count, member)) {
    if (!append_member(model, d->added, d->added_count, member)) return -1;
    refresh_member_kinds(model, d);
    drop_member_from_cell_cache(model, d, member, false);
  }
  store_added_item(d);
  return 0;
}

void store_added_item(DimensionRecord* d) {
  HostListRecord* entry = host_list_record(d->attribute_list_id);
  if (entry == nullptr) return;
  int32_t id = 0;
  host_list_get_named_sublist(entry, "ADDED", 5, 1, 1, &id);
  HostListRecord* list = id != 0 ? host_list_record(id) : nullptr;
  if (list != nullptr) {
    host_list_clear(list, 1, nullptr);
  } else {
    if (d->added_count == 0) return;
    id = host_list_create(&list, nullptr, 'L');
    if (list == nullptr) return;
    host_list_insert_sublist(entry, id, -1, "ADDED", 5);
  }
  // By ID where the dimension has IDs, else by the long label as an FDB stores it (whatever fill
  // character the table shows and whatever names it shows): renames rewrite the item.
  std::vector<char> copy;
  const NameTable labels{const_cast<char*>(stored_long_labels(*d, &copy)), d->long_labels.width};
  for (int32_t k = 0; k < d->added_count; ++k) {
    const int32_t m = d->added[k];
    const bool by_id = d->ids.present();
    const std::string_view name = member_name(by_id ? d->ids : labels, m);
    host_list_insert_char(list, name.data(), static_cast<int32_t>(name.size()), -1, by_id ? "ID" : "LABEL",
                          by_id ? 2 : 5);
  }
}

int32_t added_member_named(const DimensionRecord* d, std::string_view name, bool by_id) {
  if (by_id) {
    if (!d->ids.present()) return -1;
    for (int32_t m = 0; m < d->member_count; ++m)
      if (member_name(d->ids, m) == strip(name)) return m;
    return -1;
  }
  if (!d->long_labels.present()) return -1;
  std::vector<char> copy;
  const NameTable labels{const_cast<char*>(stored_long_labels(*d, &copy)), d->long_labels.width};
  for (int32_t m = 0; m < d->member_count; ++m)
    if (member_name(labels, m) == strip(name)) return m;
  return -1;
}

}  // namespace voq::model
