// Level expansion, collapse and displayed values: the methods that change which members of a
// dimension the table shows, by the hierarchy (expand a dimension or one value to a level, collapse
// it back), by an explicit list (displayed values) and by a subset that limits the dimension.
//
// State owned: a DimensionRecord's displayed-member list (`chosen`, capacity member_count) and its
// subset. Invariants kept between calls:
//  1. The displayed-member list holds at most member_count entries, each a member number.
//  2. After an expansion with a non-empty subset (else permanent subset), every displayed member
//     lies in it.
//  3. A refused call changes no list: new contents are built aside and stored at the end.
// An expansion is linear in the members it walks: the list is threaded as a linked list while
// members are inserted, so no insertion moves the entries after it.
#include <cmath>
#include <cstdio>
#include <vector>

#include "dimension_layout.h"
#include "methods.h"
#include "voqhost/messages.h"
#include "voqhost/method_arguments.h"

namespace voq::model {
namespace {

using voq::Arg;

bool is_extra(const DimensionRecord* d, int32_t m) {
  return member_is_computed(d, m) || member_is_summary(d, m);
}

int32_t deepest_level(const DimensionRecord* d) {
  int32_t deepest = 0;
  for (int32_t m = 0; d->levels != nullptr && m < d->member_count; ++m)
    deepest = std::max<int32_t>(deepest, d->levels[m]);
  return deepest;
}

// The level argument checks of expand and collapse: the level, or -1 after the message.
int32_t checked_level(const DimensionRecord* d, std::optional<double> level) {
  if (!level) {
    ypmlog(voq::msg583::kLevelMissing);
    return -1;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", *level);
  if (*level != std::floor(*level)) {
    ypmlog(voq::msg583::kLevelNotInteger, std::string_view(text));
    return -1;
  }
  if (*level < 1 || *level > deepest_level(d) + 1) {
    ypmlog(voq::msg583::kLevelOutOfRange, std::string_view(text));
    return -1;
  }
  return static_cast<int32_t>(*level);
}

// The end (exclusive) in stored order of member v's scope: the first later member that is neither
// a computed value nor a summary line and not deeper than v.
int32_t scope_end(const DimensionRecord* d, int32_t v) {
  const int32_t level = d->level_of(v);
  for (int32_t m = v + 1; m < d->member_count; ++m)
    if (!is_extra(d, m) && d->level_of(m) <= level) return m;
  return d->member_count;
}

// The displayed list threaded as a doubly linked list of nodes; node k holds member[k].
struct Thread {
  std::vector<int32_t> member, prev, next;
  std::vector<int32_t> node_of;  // first node of each member, -1 when not displayed
  int32_t head = -1;

  explicit Thread(const DimensionRecord* d) : node_of(static_cast<std::size_t>(d->member_count), -1) {
    for (int32_t p = 0; p < d->chosen_count; ++p) append(d->chosen[p]);
  }
  int32_t make(int32_t m) {
    const auto k = static_cast<int32_t>(member.size());
    member.push_back(m);
    prev.push_back(-1);
    next.push_back(-1);
    if (node_of[m] < 0) node_of[m] = k;
    return k;
  }
  int32_t tail = -1;
  void append(int32_t m) { insert_after(tail, m); }
  // After node `at` (-1: at the front).
  int32_t insert_after(int32_t at, int32_t m) {
    const int32_t k = make(m);
    const int32_t after = at < 0 ? head : next[at];
    prev[k] = at;
    next[k] = after;
    (at < 0 ? head : next[at]) = k;
    if (after >= 0)
      prev[after] = k;
    else
      tail = k;
    return k;
  }
  // Before node `at` (-1: at the end).
  int32_t insert_before(int32_t at, int32_t m) { return insert_after(at < 0 ? tail : prev[at], m); }
  std::vector<int32_t> flatten() const {
    std::vector<int32_t> out;
    out.reserve(member.size());
    for (int32_t k = head; k >= 0; k = next[k]) out.push_back(member[k]);
    return out;
  }
};

// The expanded displayed list (steps 2 to 4): value_member -1 means the whole dimension.
std::vector<int32_t> expanded(const DimensionRecord* d, int32_t level, int32_t value_member) {
  const int32_t n = d->member_count;
  if ((d->flags & kDimExpAbove) == 0) {
    if (value_member < 0) {
      std::vector<int32_t> out;
      for (int32_t m = 0; m < n; ++m)
        if (d->level_of(m) < level) out.push_back(m);
      return out;
    }
    Thread t(d);
    int32_t at = t.node_of[value_member];
    for (int32_t m = value_member, end = scope_end(d, value_member); m < end; ++m) {
      if (d->level_of(m) >= level) continue;
      at = t.node_of[m] >= 0 ? t.node_of[m] : t.insert_after(at, m);
    }
    return t.flatten();
  }
  Thread t(d);
  for (int32_t k = 1; k <= level; ++k) {
    const int32_t start_node = value_member >= 0 ? t.node_of[value_member] : t.head;
    const int32_t first = start_node >= 0 ? t.member[start_node] : 0;
    const int32_t end = value_member >= 0 ? scope_end(d, value_member) : n;
    int32_t at = start_node;
    for (int32_t m = first; m < end; ++m) {
      if (d->level_of(m) >= k) continue;
      if (t.node_of[m] >= 0)
        at = t.node_of[m];
      else
        t.insert_before(at, m);
    }
  }
  return t.flatten();
}

// Step 5: only the subset's members, else only the permanent subset's.
void limit(const DimensionRecord* d, std::vector<int32_t>& members) {
  const int32_t* keep = d->subset_count > 0 ? d->subset : d->permanent_subset;
  const int32_t count = d->subset_count > 0 ? d->subset_count : d->permanent_subset_count;
  if (count == 0) return;
  std::vector<char> in(static_cast<std::size_t>(d->member_count), 0);
  for (int32_t i = 0; i < count; ++i) in[keep[i]] = 1;
  std::erase_if(members, [&](int32_t m) { return in[m] == 0; });
}

// A list holding more entries than the dimension has members (displayed values may repeat a
// member) keeps the first entry of each member.
void fit(const DimensionRecord* d, std::vector<int32_t>& members) {
  if (members.size() <= static_cast<std::size_t>(d->member_count)) return;
  std::vector<char> seen(static_cast<std::size_t>(d->member_count), 0);
  std::erase_if(members, [&](int32_t m) { return seen[m]++ != 0; });
}

enum class Change { kExpand, kCollapse };

int change_level(CallContext* context, HostObject* object, Change change) {
  DimensionMethod call(context, object, 2, {Arg::kText, Arg::kNumber, Arg::kText},
                       change == Change::kExpand ? "_EXPAND_LEVEL_" : "_COLLAPSE_LEVEL_");
  if (!call) return call.status();
  DimensionRecord* d = call.dimension;
  if (change == Change::kExpand && d->chosen == nullptr) return 0;
  const int32_t level = checked_level(d, call.args.number(2));
  if (level < 0) return -1;
  int32_t position = -1;
  if (call.args.given(3)) {
    position = position_of_value(d, *call.args.text(3));
    if (position < 0) {
      log_member_not_shown(d, *call.args.text(3), MemberNaming::kValueName);
      return -1;
    }
    if (is_extra(d, d->chosen[position])) return 0;
  }
  std::vector<int32_t> result;
  if (change == Change::kExpand) {
    result = expanded(d, level, position >= 0 ? d->chosen[position] : -1);
    limit(d, result);
    fit(d, result);
  } else {
    int32_t first = 0, last = d->chosen_count;
    if (position >= 0) {
      const int32_t value_level = d->level_of(d->chosen[position]);
      auto bounds = [&](int32_t p) {
        return !is_extra(d, d->chosen[p]) && d->level_of(d->chosen[p]) <= value_level;
      };
      if ((d->flags & kDimExpAbove) == 0) {
        first = position;
        last = d->chosen_count;
        for (int32_t p = position + 1; p < d->chosen_count; ++p)
          if (bounds(p)) {
            last = p;
            break;
          }
      } else {
        last = position;
        first = 0;
        for (int32_t p = position - 1; p >= 0; --p)
          if (bounds(p)) {
            first = p;
            break;
          }
      }
    }
    result.assign(d->chosen, d->chosen + first);
    for (int32_t p = first; p < last; ++p)
      if (d->level_of(d->chosen[p]) < level) result.push_back(d->chosen[p]);
    result.insert(result.end(), d->chosen + last, d->chosen + d->chosen_count);
  }
  // A dimension left without a member (a collapse past its members, an expansion its subset leaves
  // nothing of) has no cells to show, nor to write: refused, nothing changes.
  if (result.empty()) {
    ypmlog(voq::msg583::kCollapseLeavesNoMember, strip(std::string_view(d->name, 8)), level);
    return -1;
  }
  set_displayed(d, result);
  end_layout_change(call.model, d, object, call.frame.context(), {kDisplayedItem});
  return 0;
}

enum class Setter { kSubset, kDisplayed };

// The list checks of the two list setters: the members in list order, or nullopt after the message.
std::optional<std::vector<int32_t>> collect(ConsolidationModelRecord* model, DimensionRecord* d,
                                            HostListRecord* list, Setter setter) {
  std::vector<int32_t> members;
  std::vector<char> seen(static_cast<std::size_t>(d->member_count), 0);
  const std::string_view dimension(d->name, 8);
  for (HostListItem* item = list != nullptr ? list->first_item : nullptr; item != nullptr;
       item = item->next) {
    if (!item->is_character()) {
      ypmlog(voq::msg146::kAddressNotCharacter);
      return std::nullopt;
    }
    const std::string_view value(item->text(), static_cast<std::size_t>(item->text_length()));
    const int32_t m = member_of_value(d, value);
    if (m < 0) {
      // A replayed definition may name a member the entry no longer holds: the rest of the list (and
      // of the definition) still stands, so it is left out with a warning.
      if (model->restoring_definition) {
        ypmlog(voq::msg583::kReplayMemberLeftOut, field200(value), dimension,
               strip(std::string_view(model->entry_name, sizeof model->entry_name)));
        continue;
      }
      log_member_not_found(d, value, MemberNaming::kValueName);
      if ((model->flags & kModelNoUpdate) != 0) continue;
      return std::nullopt;
    }
    auto holds = [m](const int32_t* l, int32_t count) { return std::find(l, l + count, m) != l + count; };
    if (d->permanent_subset_count > 0 && !holds(d->permanent_subset, d->permanent_subset_count)) {
      ypmlog(voq::msg583::kOutsidePermanentSubset, field200(value), dimension);
      return std::nullopt;
    }
    if (setter == Setter::kDisplayed && d->subset_count > 0 && !holds(d->subset, d->subset_count)) {
      ypmlog(voq::msg583::kOutsideSubset, field200(value), dimension);
      return std::nullopt;
    }
    if (seen[m]++ != 0) {
      // A member shown twice would put the same cells on two rows (or columns), and a written table
      // would hold them twice: the displayed values refuse it. A replayed definition saved before
      // keeps it once, as the subset does.
      if (setter == Setter::kSubset || model->restoring_definition) continue;
      ypmlog(voq::msg583::kDisplayedTwice, field200(value), dimension);
      return std::nullopt;
    }
    members.push_back(m);
  }
  return members;
}

int set_member_list(CallContext* context, HostObject* object, Setter setter) {
  ModelMethod call(context, object, 2, {Arg::kText, Arg::kList});
  if (!call) return call.status();
  ConsolidationModelRecord* model = call.model;
  if (setter == Setter::kSubset && !require_fdb(model, "_SET_SUBSET_LIST_")) return -1;
  int32_t index = -1;
  DimensionRecord* d = find_dimension_or_log(model, *call.args.text(1), &index);
  if (d == nullptr) return -1;
  HostListRecord* list = call.args.list(2);
  const bool empty = list == nullptr || list->item_count == 0;
  if (setter == Setter::kDisplayed && empty) {
    ypmlog(voq::msg583::kEmptyValueList);
    return -1;
  }
  std::vector<int32_t> members;
  if (!empty) {
    auto collected = collect(model, d, list, setter);
    if (!collected) return -1;
    members = std::move(*collected);
  }
  if (setter == Setter::kSubset) {
    if (!replace_member_list(model, d->subset, d->subset_count, members)) return -1;
    if (!empty) {
      if (members.empty()) members.push_back(0);
    } else if (d->permanent_subset_count > 0) {
      members.assign(d->permanent_subset, d->permanent_subset + d->permanent_subset_count);
    } else if (index < 2) {
      for (int32_t m = 0; m < d->member_count; ++m)
        if (d->level_of(m) == 0) members.push_back(m);
    } else {
      members.push_back(0);
    }
    set_displayed(d, members);
    end_layout_change(model, d, object, call.frame.context(), {kSubsetItem, kDisplayedItem});
    return 0;
  }
  if (members.empty())
    members.push_back(d->subset_count > 0             ? d->subset[0]
                      : d->permanent_subset_count > 0 ? d->permanent_subset[0]
                                                      : 0);
  set_displayed(d, members);
  end_layout_change(model, d, object, call.frame.context(), {kDisplayedItem});
  return 0;
}

template <int (*Question)(const DimensionRecord*, int32_t)>
int yes_no(CallContext* context, HostObject* object) {
  DimensionMethod call(context, object, 3, {Arg::kText, Arg::kText, Arg::kResult});
  if (!call) return call.status();
  DimensionRecord* d = call.dimension;
  const int32_t position = position_of_value(d, *call.args.text(2));
  if (position < 0) {
    log_member_not_shown(d, *call.args.text(2), MemberNaming::kValueName);
    return -1;
  }
  return call.args.set_text(3, Question(d, position) != 0 ? "Y" : "N");
}

// Whether x lies in member m's subtree (stored order is the hierarchy's pre-order).
bool descends_from(const DimensionRecord* d, int32_t x, int32_t m) {
  return !is_extra(d, x) && x > m && x < scope_end(d, m);
}

// The entries [lo, hi) of a displayed list laid out for the other side: towards EXPABOVE each member
// followed by its run of displayed descendants moves behind them; towards EXPBELOW each member
// preceded by such a run moves before it. Runs nest, so a subtree is turned level by level.
std::vector<int32_t> turned(const DimensionRecord* d, const std::vector<int32_t>& list, std::size_t lo,
                            std::size_t hi, bool above) {
  std::vector<int32_t> out;
  out.reserve(hi - lo);
  if (above) {
    for (std::size_t i = lo; i < hi;) {
      const int32_t m = list[i];
      std::size_t j = i + 1;
      while (j < hi && descends_from(d, list[j], m)) ++j;
      const std::vector<int32_t> run = turned(d, list, i + 1, j, true);
      out.insert(out.end(), run.begin(), run.end());
      out.push_back(m);
      i = j;
    }
    return out;
  }
  std::vector<std::vector<int32_t>> groups;
  for (std::size_t i = hi; i > lo;) {
    const int32_t m = list[i - 1];
    std::size_t j = i - 1;
    while (j > lo && descends_from(d, list[j - 1], m)) --j;
    std::vector<int32_t> group{m};
    const std::vector<int32_t> run = turned(d, list, j, i - 1, false);
    group.insert(group.end(), run.begin(), run.end());
    groups.push_back(std::move(group));
    i = j;
  }
  for (auto g = groups.rbegin(); g != groups.rend(); ++g) out.insert(out.end(), g->begin(), g->end());
  return out;
}

}  // namespace

void lay_out_expansion_side(DimensionRecord* d) {
  if (d->chosen == nullptr || d->chosen_count < 2) return;
  const std::vector<int32_t> list(d->chosen, d->chosen + d->chosen_count);
  set_displayed(d, turned(d, list, 0, list.size(), (d->flags & kDimExpAbove) != 0));
}

int expand_level(CallContext* c, HostObject* o, uintptr_t, uintptr_t) {
  return change_level(c, o, Change::kExpand);
}
int collapse_level(CallContext* c, HostObject* o, uintptr_t, uintptr_t) {
  return change_level(c, o, Change::kCollapse);
}
int set_subset_list(CallContext* c, HostObject* o, uintptr_t, uintptr_t) {
  return set_member_list(c, o, Setter::kSubset);
}
int set_displayed_dim_values(CallContext* c, HostObject* o, uintptr_t, uintptr_t) {
  return set_member_list(c, o, Setter::kDisplayed);
}
int is_expandable(CallContext* c, HostObject* o, uintptr_t, uintptr_t) {
  return yes_no<&member_has_children>(c, o);
}
int is_expanded(CallContext* c, HostObject* o, uintptr_t, uintptr_t) {
  return yes_no<&member_is_expanded>(c, o);
}

}  // namespace voq::model
