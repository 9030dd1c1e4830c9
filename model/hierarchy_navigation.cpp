// Hierarchy navigation queries: descendants, leaves, ancestors (or the nearest common ancestor)
// and siblings of a value, and paging a page dimension through its members.
//
// State owned: none but the first entry of a page dimension's displayed-member list, which
// _STEP_DIM_VALUE_ moves. The queries read the hierarchy from stored order (the pre-order of the
// hierarchy) and the level array: a member's descendants are the members after it up to the next
// member at its level or above.
#include <deque>

#include "dimension_layout.h"
#include "methods.h"
#include "voqhost/messages.h"
#include "voqhost/method_arguments.h"

namespace voq::model {
namespace {

using voq::Arg;

int clear(HostListRecord* list) {
  return list != nullptr && list->item_count > 0 ? host_list_clear(list, 0, nullptr) : 0;
}

int put(HostListRecord* list, const DimensionRecord* d, int32_t m, int32_t position = -1) {
  const std::string_view name = member_name(d->value_names, m);
  return host_list_insert_char(list, name.data(), static_cast<int32_t>(name.size()), position);
}

// The frame of the queries: model, dimension and the value's member number (-1 after a message).
struct Query {
  ConsolidationModelRecord* model = nullptr;
  DimensionRecord* d = nullptr;
  int32_t v = -1;
};

Query resolve(MethodFrame& frame, HostObject* object, const voq::MethodArguments& args, bool empty_is_all) {
  Query q;
  q.model = frame.model(object);
  if (q.model == nullptr) return q;
  q.d = find_dimension_or_log(q.model, *args.text(1));
  if (q.d == nullptr) return q;
  const std::string_view value = args.text(2).value_or("");
  q.v = member_of_value(q.d, value);
  if (q.v < 0 && !(empty_is_all && value.empty())) {
    log_member_not_found(q.d, value, MemberNaming::kValueName);
    q.d = nullptr;
  }
  return q;
}

enum class Walk { kDescendants, kLeaves };

int subtree(CallContext* context, HostObject* object, Walk walk) {
  MethodFrame frame(context);
  voq::MethodArguments args(frame.context(), object, 3, {Arg::kText, Arg::kText, Arg::kList, Arg::kResult});
  if (!args) return args.status();
  const Query q = resolve(frame, object, args, walk == Walk::kLeaves);
  if (q.d == nullptr) return -1;
  const DimensionRecord* d = q.d;
  HostListRecord* list = args.list(3);
  int status = clear(list);
  const bool whole = q.v < 0;
  const int32_t level = whole ? -1 : d->level_of(q.v);
  for (int32_t m = whole ? 0 : q.v + 1; m < d->member_count && d->level_of(m) > level; ++m) {
    const bool leaf = m + 1 == d->member_count || d->level_of(m + 1) != d->level_of(m) + 1;
    if (walk == Walk::kDescendants || leaf) status |= put(list, d, m);
  }
  if (args.given(4)) status |= args.set_number(4, d->value_names.width);
  return status;
}

// The nearest member before `from` (itself included) whose level is below `level`, or -1.
int32_t climb(const DimensionRecord* d, int32_t from, int32_t level) {
  for (int32_t m = from; m >= 0; --m)
    if (d->level_of(m) < level) return m;
  return -1;
}

}  // namespace

int get_dim_value_descendants(CallContext* c, HostObject* o, uintptr_t, uintptr_t) {
  return subtree(c, o, Walk::kDescendants);
}
int get_dim_value_leaves(CallContext* c, HostObject* o, uintptr_t, uintptr_t) {
  return subtree(c, o, Walk::kLeaves);
}

int get_dim_value_ancestors(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  MethodFrame frame(context);
  voq::MethodArguments args(frame.context(), object, 3,
                            {Arg::kText, Arg::kText, Arg::kList, Arg::kText, Arg::kResult});
  if (!args) return args.status();
  const Query q = resolve(frame, object, args, false);
  if (q.d == nullptr) return -1;
  DimensionRecord* d = q.d;
  if (args.count() == 4) return -1;
  if (args.count() == 3) {
    HostListRecord* list = args.list(3);
    int status = clear(list);
    int32_t current = d->level_of(q.v);
    for (int32_t m = q.v; m >= 0 && current > 0; --m) {
      if (d->level_of(m) >= current) continue;
      status |= put(list, d, m, 1);
      current = d->level_of(m);
    }
    return status;
  }
  const std::string_view second = *args.text(4);
  const int32_t w = member_of_value(d, second);
  if (w < 0) {
    log_member_not_found(d, second, MemberNaming::kValueName);
    return -1;
  }
  int32_t a = q.v, b = w;
  int32_t level_a = std::min(d->level_of(q.v), d->level_of(w)), level_b = level_a;
  while (a >= 0 || b >= 0) {
    if (a >= 0) {
      a = climb(d, a, level_a);
      if (a >= 0) level_a = d->level_of(a);
    }
    if (b >= 0) {
      b = climb(d, b, level_b);
      if (b >= 0) level_b = d->level_of(b);
    }
    if (a >= 0 && a == b) {
      const NameTable& t = d->value_names;
      return args.set_text(5, std::string_view(t.name_of(a), static_cast<std::size_t>(t.width)));
    }
  }
  return -1;
}

int get_dim_value_siblings(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  MethodFrame frame(context);
  voq::MethodArguments args(frame.context(), object, 4, {Arg::kText, Arg::kText, Arg::kList, Arg::kList});
  if (!args) return args.status();
  const Query q = resolve(frame, object, args, false);
  if (q.d == nullptr) return -1;
  const DimensionRecord* d = q.d;
  HostListRecord* before = args.list(3);
  HostListRecord* after = args.list(4);
  int status = clear(before) | clear(after);
  const int32_t level = d->level_of(q.v);
  for (int32_t m = q.v - 1; m >= 0 && d->level_of(m) >= level; --m)
    if (d->level_of(m) == level) status |= put(before, d, m, 1);
  for (int32_t m = q.v + 1; m < d->member_count && d->level_of(m) >= level; ++m)
    if (d->level_of(m) == level) status |= put(after, d, m);
  return status;
}

int step_dim_value(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  DimensionMethod call(context, object, 2, {Arg::kText, Arg::kInteger});
  if (!call) return call.status();
  DimensionRecord* d = call.dimension;
  if (d->chosen_count >= 2) {
    ypmlog(voq::msg146::kNotAPageDimension, std::string_view(d->name, 8));
    return -1;
  }
  if (d->member_count == 0 || d->chosen == nullptr) return 0;
  const int64_t step = call.args.integer(2).value_or(0);
  const int32_t current = d->chosen_count > 0 ? d->chosen[0] : 0;
  int32_t next = 0;
  bool first = false, last = false;
  // Paging stays within the subset, else within the permanent subset: the members the dimension
  // may show.
  if (d->subset_count == 0 && d->permanent_subset_count == 0) {
    next = static_cast<int32_t>(std::clamp<int64_t>(current + step, 0, d->member_count - 1));
    first = next == 0;
    last = next == d->member_count - 1;
  } else {
    const int32_t count = d->subset_count > 0 ? d->subset_count : d->permanent_subset_count;
    const int32_t* subset = d->subset_count > 0 ? d->subset : d->permanent_subset;
    const int64_t k = std::find(subset, subset + count, current) - subset;
    const int64_t at = std::clamp<int64_t>(k + step, 0, count - 1);
    next = subset[at];
    first = at == 0;
    last = at == count - 1;
  }
  if (first)
    tell_viewers(call.model, voq::msg146::kFirstValueShown, strip(std::string_view(d->name, 8)));
  else if (last)
    tell_viewers(call.model, voq::msg146::kLastValueShown, strip(std::string_view(d->name, 8)));
  d->chosen[0] = next;
  if (d->chosen_count == 0) d->chosen_count = 1;
  refresh_items(call.model, d, object, call.frame.context(), {kDisplayedItem});
  // The axes are laid out again where they depend on the member: an axis that leaves out empty rows
  // or columns keeps those of the new member's cells, and a dimension kept on its axis shows it.
  bool relayout = false;
  for (int32_t p = 0; p < call.model->displayed_dimension_count; ++p) {
    const DimensionRecord* shown = call.model->dimension_at(p);
    relayout = relayout || shown == d || (shown->flags & kDimNoMissing) != 0;
  }
  if (next != current && relayout) redisplay_after_layout_change(call.model, object, call.frame.context());
  notify_viewers(call.model, "_UPDATE_");
  return 0;
}

}  // namespace voq::model
