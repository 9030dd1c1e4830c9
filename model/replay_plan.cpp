// Reading a saved table definition into the plan _RESTORE_ATTRIBUTES_ replays: the whole-table
// items, the attach with its selection and recorded renames, each dimension entry's settings,
// member groups and attribute entries, the addressed cells, the sizes and the hidden rows and columns.
#include "replay_plan.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "model_internal.h"
#include "voqhost/lists.h"
#include "voqhost/method_arguments.h"
#include "voqhost/strings.h"

namespace voq::model {

// --- reading the definition list ---

std::string_view item_name(const HostListItem* item) {
  // The returned view points into the item's own name, so it must not be kept beyond the life of
  // the list.
  return strip(std::string_view(item->name));
}

namespace {

// Linear search by stripped name, with letter case significant. The first match wins when a name
// occurs twice. A null list simply finds nothing, which lets the readers below take the result of
// host_list_record without a check of their own.
const HostListItem* find_item(const HostListRecord* list, std::string_view name) {
  for (const HostListItem* i = list != nullptr ? list->first_item : nullptr; i != nullptr; i = i->next)
    if (item_name(i) == name) return i;
  return nullptr;
}

}  // namespace

// Gives nullopt both for an absent item and for one that is not character, so a caller cannot tell
// them apart. An empty text is still a value. The text is copied at its full length, with trailing
// blanks kept; callers strip where they compare.
std::optional<std::string> text_item(const HostListRecord* list, std::string_view name) {
  const HostListItem* i = find_item(list, name);
  if (i == nullptr || !i->is_character()) return std::nullopt;
  return std::string(i->text(), static_cast<std::size_t>(i->text_length()));
}

// False for an absent, an empty and an all-blank text alike, so a blank item counts as not saved.
bool has_nonblank(const std::optional<std::string>& text) {
  return text && std::any_of(text->begin(), text->end(), [](char c) { return c != ' '; });
}

// A non-finite number gives nullopt, the same as an absent item. A caller that has to tell a
// special missing value from absence must look at the item itself, as make_plan does for
// MULTIPLIER.
std::optional<double> number_item(const HostListRecord* list, std::string_view name) {
  const HostListItem* i = find_item(list, name);
  if (i == nullptr || i->type != 'N' || !std::isfinite(i->number)) return std::nullopt;
  return i->number;
}

// 0 stands for "no such list", whether the item is absent or of another type. Callers either test
// the identifier against 0 or test the record looked up from it for null.
int32_t sublist_item(const HostListRecord* list, std::string_view name) {
  const HostListItem* i = find_item(list, name);
  return i != nullptr && i->type == 'L' ? i->sublist : 0;
}

// Only shortens: a text that already fits comes back unchanged and is not padded.
std::string cut(std::string text, std::size_t width) {
  if (text.size() > width) text.resize(width);
  return text;
}

namespace {

// Gives exactly width bytes. Cutting comes first, then blanks fill the rest: for width 8, "SALES"
// gets three blanks and "SALES2024" becomes "SALES202".
std::string padded(std::string text, std::size_t width) {
  text = cut(std::move(text), width);
  text.resize(width, ' ');
  return text;
}

// One family's setter names by item (empty: the family has none).
struct FamilyMethods {
  const char* background;
  const char* color;
  const char* pattern;
  const char* font;
  const char* user;
  const char* range;
  const char* format;
  const char* protect;
  const char* multiplier;
  // The three border setters are used without a null test in plan_attributes, so a new family must
  // name all of them, unlike the other fields, which may be nullptr.
  const char* border_color;
  const char* border_style;
  const char* border_width;
};

// The initializers are positional: a method name in the wrong place would send an item to another
// item's setter with no compile error. Families without a setter hold nullptr in that place, here
// for the user list.
constexpr FamilyMethods kLevel{"_SET_LEVEL_BACKGROUND_COLOR_",
                               "_SET_LEVEL_COLOR_",
                               "_SET_LEVEL_PATTERN_",
                               "_SET_LEVEL_FONT_",
                               nullptr,
                               "_SET_LEVEL_RANGE_",
                               "_SET_LEVEL_FORMAT_",
                               "_SET_LEVEL_PROTECT_",
                               "_SET_LEVEL_MULTIPLIER_",
                               "_SET_LEVEL_BORDER_COLOR_",
                               "_SET_LEVEL_BORDER_STYLE_",
                               "_SET_LEVEL_BORDER_WIDTH_"};
// Label families have appearance and border setters only; user list, range, format, protection and
// multiplier items found in a label entry are passed over.
constexpr FamilyMethods kLevelLabel{"_SET_LBLLV_BACKGROUND_COLOR_",
                                    "_SET_LBLLV_COLOR_",
                                    "_SET_LBLLV_PATTERN_",
                                    "_SET_LBLLV_FONT_",
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    "_SET_LBLLV_BORDER_COLOR_",
                                    "_SET_LBLLV_BORDER_STYLE_",
                                    "_SET_LBLLV_BORDER_WIDTH_"};
// Has no protect setter, which agrees with the value order in plan_attributes, where PROTECT is
// not planned at all.
constexpr FamilyMethods kValue{"_SET_DIM_BACKGROUND_COLOR_",
                               "_SET_DIM_COLOR_",
                               "_SET_DIM_PATTERN_",
                               "_SET_DIM_FONT_",
                               "_SET_DIM_LIST_",
                               "_SET_DIM_RANGE_",
                               "_SET_DIM_FORMAT_",
                               nullptr,
                               "_SET_DIM_MULTIPLIER_",
                               "_SET_DIM_BORDER_COLOR_",
                               "_SET_DIM_BORDER_STYLE_",
                               "_SET_DIM_BORDER_WIDTH_"};
constexpr FamilyMethods kValueLabel{"_SET_LBLDM_BACKGROUND_COLOR_",
                                    "_SET_LBLDM_COLOR_",
                                    "_SET_LBLDM_PATTERN_",
                                    "_SET_LBLDM_FONT_",
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    "_SET_LBLDM_BORDER_COLOR_",
                                    "_SET_LBLDM_BORDER_STYLE_",
                                    "_SET_LBLDM_BORDER_WIDTH_"};
// The one family with a setter for each field, so nothing in a cell entry is dropped for want of a
// method.
constexpr FamilyMethods kCell{"_SET_CELL_BACKGROUND_COLOR_",
                              "_SET_CELL_COLOR_",
                              "_SET_CELL_PATTERN_",
                              "_SET_CELL_FONT_",
                              "_SET_CELL_LIST_",
                              "_SET_CELL_RANGE_",
                              "_SET_CELL_FORMAT_",
                              "_SET_CELL_PROTECT_",
                              "_SET_CELL_MULTIPLIER_",
                              "_SET_CELL_BORDER_COLOR_",
                              "_SET_CELL_BORDER_STYLE_",
                              "_SET_CELL_BORDER_WIDTH_"};

// The items of one attribute entry in the family's order, each sent with `target` in front.
void plan_attributes(Plan& plan, const HostListRecord* entry, const FamilyMethods& m,
                     const SendArguments& target, bool value_order) {
  // The null test is what makes an item the family does not support disappear from the plan
  // instead of becoming a call without a method name.
  auto text = [&](std::string_view item, const char* method) {
    if (method != nullptr) plan.text(entry, item, 0, method, target);
  };
  auto list = [&](std::string_view item, const char* method) {
    if (method != nullptr) plan.list(entry, item, method, target);
  };
  text("BACKGROUND_COLOR", m.background);
  text("COLOR", m.color);
  if (value_order) {
    // DIM<n>: format before pattern, the user list before the range.
    text("FORMAT", m.format);
    text("PATTERN", m.pattern);
    list("FONT", m.font);
    list("USER", m.user);
    list("RANGE", m.range);
  } else {
    text("PATTERN", m.pattern);
    list("FONT", m.font);
    list("USER", m.user);
    list("RANGE", m.range);
    text("FORMAT", m.format);
    // Planned in this branch only. A family that gains a protect setter and uses the value order
    // would need the item added there too.
    text("PROTECT", m.protect);
  }
  // A multiplier of 0 (saved before 0 was refused) showed as none: it is not sent.
  if (m.multiplier != nullptr && number_item(entry, "MULTIPLIER") != 0.0)
    plan.number(entry, "MULTIPLIER", m.multiplier, target);
  // Each side is a sublist of its own holding up to three border items. A side that was not saved
  // is skipped and the others still go out.
  for (const char* side : {"RIGHT", "LEFT", "TOP", "BOTTOM"}) {
    const HostListRecord* sides = host_list_record(sublist_item(entry, side));
    if (sides == nullptr) continue;
    // A fresh copy for each side, so that the side names do not pile up: for level 2 the arguments
    // in front are the dimension, 2 and "RIGHT", then the dimension, 2 and "LEFT".
    SendArguments with_side = target;
    with_side.push_back(HostCallArgument::str(side));
    for (const auto& [item, method] :
         {std::pair{"BORDER_COLOR", m.border_color}, std::pair{"BORDER_STYLE", m.border_style},
          std::pair{"BORDER_WIDTH", m.border_width}})
      plan.text(sides, item, 0, method, with_side);
  }
}

// The number after an exact prefix ("LEVEL2X" gives 2), or nullopt when the name is not an entry of
// that prefix (the prefix alone, or no digit after it).
std::optional<int32_t> entry_number(std::string_view name, std::string_view prefix) {
  // The size test comes first because it guards the read of the character after the prefix. The
  // digit test keeps longer words apart from entries: "DIMENSION" is not an entry of "DIM", while
  // "DIM3" is.
  if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix ||
      !std::isdigit(static_cast<unsigned char>(name[prefix.size()])))
    return std::nullopt;
  // Held in 64 bits and capped at each digit, so a long number cannot overflow: the largest
  // intermediate is ten times INT32_MAX plus 9, and "LEVEL99999999999" gives 2147483647.
  int64_t n = 0;
  for (std::size_t i = prefix.size(); i < name.size() && std::isdigit(static_cast<unsigned char>(name[i]));
       ++i)
    n = std::min<int64_t>(n * 10 + (name[i] - '0'), INT32_MAX);
  return static_cast<int32_t>(n);
}

// Plans one call of method for each numbered group of the sublist, in number order: VALUE1 with
// SHORT1, ID1 and TYPE1, then VALUE2 and so on. Without the sublist nothing is planned.
void plan_member_groups(Plan& plan, const HostListRecord* entry, std::string_view item, const char* method,
                        const std::string& dim) {
  const HostListRecord* groups = host_list_record(sublist_item(entry, item));
  if (groups == nullptr) return;
  for (int n = 1;; ++n) {
    const std::string k = std::to_string(n);
    const std::optional<std::string> value = text_item(groups, "VALUE" + k);
    // The numbering must have no gaps: with VALUE1 and VALUE3 saved but no VALUE2, only the first
    // group is planned.
    if (!value) break;
    // SHORT and ID go out as empty texts when absent, because the arguments are positional and a
    // following TYPE must stay in fourth-plus-one place, after the dimension, value, short text
    // and ID.
    SendArguments a{HostCallArgument::str(dim), HostCallArgument::str(cut(*value)),
                    HostCallArgument::str(cut(text_item(groups, "SHORT" + k).value_or(""))),
                    HostCallArgument::str(cut(text_item(groups, "ID" + k).value_or("")))};
    // TYPE is last, so it can be left off when it was not saved.
    if (const std::optional<std::string> type = text_item(groups, "TYPE" + k))
      a.push_back(HostCallArgument::str(cut(*type)));
    plan.send(method, std::move(a));
  }
}

// The member names of a dimension entry's PERM_SUBSET as the attach can select them: the stored
// members only (computed values and summary lines, by value name or ID, are added again by the
// replay of COMP_VAL and SUMMARY_LINES, which appends them to the permanent subset), as saved. The
// attach matches them to the labels the entry holds, reading leading fill characters as indentation
// only where the name as written is not a label (a flat label may begin with the fill character).
std::vector<std::string> selectable_members(const HostListRecord* entry) {
  std::vector<std::string> names;
  const HostListRecord* perm = host_list_record(sublist_item(entry, "PERM_SUBSET"));
  // An empty result means there is no selection to pass on; make_plan then leaves the dimension
  // out of the attach's selection.
  if (perm == nullptr) return names;
  std::vector<std::string> added;
  for (const char* groups_item : {"COMP_VAL", "SUMMARY_LINES"}) {
    const HostListRecord* groups = host_list_record(sublist_item(entry, groups_item));
    for (int n = 1; groups != nullptr; ++n) {
      const std::optional<std::string> value = text_item(groups, "VALUE" + std::to_string(n));
      if (!value) break;
      // Kept stripped, as the names from PERM_SUBSET are stripped for the comparison below;
      // otherwise differing trailing blanks would let an added member through to the attach.
      added.push_back(std::string(strip(*value)));
      // A dimension showing IDs lists the member by its ID.
      if (const std::optional<std::string> id = text_item(groups, "ID" + std::to_string(n)); has_nonblank(id))
        added.push_back(std::string(strip(*id)));
    }
  }
  // For example, a subset of EAST, WEST and TOTAL with TOTAL as VALUE1 of SUMMARY_LINES gives EAST
  // and WEST, in the saved order.
  for (const HostListItem* i = perm->first_item; i != nullptr; i = i->next) {
    if (!i->is_character()) continue;
    std::string name(i->text(), static_cast<std::size_t>(i->text_length()));
    if (std::find(added.begin(), added.end(), strip(name)) != added.end()) continue;
    // The name is passed on unstripped; stripping served only the comparison.
    names.push_back(std::move(name));
  }
  return names;
}

// The fill character a dimension entry was saved with ("." when it names none).
char saved_fill(const HostListRecord* entry) {
  const std::optional<std::string> fill = text_item(entry, "FILL_CHAR");
  // Only a text of exactly one character counts. An empty or longer one gives "." just as an
  // absent item does.
  return fill && fill->size() == 1 ? (*fill)[0] : '.';
}

// The renames a dimension entry records (RENAMED: OLDn, NEWn, NAMESn), in the order they were made.
std::vector<ConsolidationModelRecord::ReplayedRename> recorded_renames(const HostListRecord* entry,
                                                                       std::string_view dimension) {
  std::vector<ConsolidationModelRecord::ReplayedRename> renames;
  const HostListRecord* renamed = host_list_record(sublist_item(entry, "RENAMED"));
  for (int n = 1; renamed != nullptr; ++n) {
    const std::string k = std::to_string(n);
    const std::optional<std::string> old_name = text_item(renamed, "OLD" + k);
    const std::optional<std::string> new_name = text_item(renamed, "NEW" + k);
    // Both names are needed. The first number lacking either one ends the list, so later pairs are
    // not read.
    if (!old_name || !new_name) break;
    // A rename saved without NAMESn is taken as "LONG".
    renames.push_back({std::string(strip(dimension)), std::string(strip(*old_name)),
                       std::string(strip(*new_name)), text_item(renamed, "NAMES" + k).value_or("LONG")});
  }
  return renames;
}

// Plans one DIMENSIONS item in an order later steps rely on: renames, then the settings, then the
// members that are added, then the lists that may name those members, and last the attribute
// entries. An entry without a list record plans nothing.
void plan_dimension(Plan& plan, const HostListItem* item) {
  const HostListRecord* entry = host_list_record(item->sublist);
  if (entry == nullptr) return;
  // The blank-padded eight-byte name is the first argument of the calls planned for this
  // dimension.
  const std::string dim = padded(std::string(item->name), 8);
  const SendArguments target{HostCallArgument::str(dim)};
  // The renames first, on the names the attach gave: every later item names the members as renamed.
  for (auto& rename : recorded_renames(entry, dim)) {
    Step s;
    s.kind = Step::Kind::kRename;
    s.arguments = {target[0], HostCallArgument::str(cut(rename.old_name)),
                   HostCallArgument::str(cut(rename.new_name))};
    // The NAMES value travels in the step's text, apart from the arguments, which hold the
    // dimension and the old and new names.
    s.text = std::move(rename.names);
    plan.steps.push_back(std::move(s));
  }
  plan.text(entry, "FILL_CHAR", 1, "_SET_FILL_CHARACTER_", target);
  plan.text(entry, "SPLIT_CHAR", 2, "_SET_SPLIT_CHARACTER_", target);
  plan.text(entry, "DISPLAY_STATUS", 0, "_SET_DIM_DISPLAY_STATUS_", target);
  plan.text(entry, "LABEL", 1, "_SET_DIM_LABEL_", target);
  // Computed values and summary lines were held back from the attach by selectable_members, so
  // they have to be added here, ahead of SUBSET and DISPLAYED_VALUES, which may list them.
  plan_member_groups(plan, entry, "COMP_VAL", "_ADD_COMPUTED_VALUE_", dim);
  plan_member_groups(plan, entry, "SUMMARY_LINES", "_ADD_SUMMARY_LINE_", dim);
  if (const HostListRecord* added = host_list_record(sublist_item(entry, "ADDED"))) {
    Step s;
    s.kind = Step::Kind::kAddedMembers;
    s.text = dim;
    // Two fixed places, ID at 0 and LABEL at 1, which the loop below fills by index; changing
    // their order here means changing it there.
    s.selection = {{"ID", {}}, {"LABEL", {}}};
    // The sublist repeats the names ID and LABEL, so it is walked item by item; find_item would
    // return only the first of each. Saved order is kept within each of the two lists, and other
    // items are ignored.
    for (const HostListItem* i = added->first_item; i != nullptr; i = i->next)
      if (i->is_character() && (item_name(i) == "ID" || item_name(i) == "LABEL"))
        s.selection[item_name(i) == "ID" ? 0 : 1].second.emplace_back(
            i->text(), static_cast<std::size_t>(i->text_length()));
    plan.steps.push_back(std::move(s));
  }
  plan.list(entry, "SUBSET", "_SET_SUBSET_LIST_", target);
  plan.list(entry, "DISPLAYED_VALUES", "_SET_DISPLAYED_DIM_VALUES_", target);
  // Attribute entries are planned in the order the definition holds them, not by number or by
  // family.
  for (const HostListItem* i = entry->first_item; i != nullptr; i = i->next) {
    if (i->type != 'L') continue;
    const HostListRecord* attributes = host_list_record(i->sublist);
    const std::string_view name = item_name(i);
    // "LEVEL2" sends its items with the dimension and 2 in front. The number is part of the
    // address here, unlike for DIM and LBLDM entries below.
    if (const auto level = entry_number(name, "LEVEL")) {
      plan_attributes(plan, attributes, kLevel, {target[0], HostCallArgument::num(*level)}, false);
    } else if (const auto label = entry_number(name, "LABEL")) {
      // The plain LABEL text of the dimension cannot end up here: it has no digit after the
      // prefix, and only list items reach this point.
      plan_attributes(plan, attributes, kLevelLabel, {target[0], HostCallArgument::num(*label)}, false);
    } else if (entry_number(name, "DIM") || entry_number(name, "LBLDM")) {
      // The number in a DIM or LBLDM name only tells entries apart. The member is addressed by the
      // entry's VALUE text, so an entry without it cannot be planned.
      const std::optional<std::string> value = text_item(attributes, "VALUE");
      if (!value) return;  // the rest of this dimension entry is not replayed
      // LBLDM entries take the label setters and the ordinary item order; DIM entries take the
      // value setters and the value order.
      const bool labels = entry_number(name, "LBLDM").has_value();
      plan_attributes(plan, attributes, labels ? kValueLabel : kValue,
                      {target[0], HostCallArgument::str(cut(*value))}, !labels);
    }
  }
}

}  // namespace

// Reads the definition into the plan.
void make_plan(Plan& plan, const HostListRecord* definition) {
  // The entry and the compute class are planned ahead of the attach, each padded to 34 bytes. A
  // blank one is not sent.
  if (const auto entry = text_item(definition, "ENTRY"); has_nonblank(entry))
    plan.send("_SET_ENTRY_", {HostCallArgument::str(padded(*entry, 34))});
  if (const auto compute = text_item(definition, "COMPUTE_CLASS"); has_nonblank(compute))
    plan.send("_SET_COMPUTE_CLASS_", {HostCallArgument::str(padded(*compute, 34))});
  // Looked up once here. Each of these may be null, and the code below tests for that before using
  // it.
  const HostListRecord* dimensions = host_list_record(sublist_item(definition, "DIMENSIONS"));
  const HostListRecord* cells = host_list_record(sublist_item(definition, "CELLS"));
  const HostListRecord* hidden_rows = host_list_record(sublist_item(definition, "HIDEROW"));
  const HostListRecord* hidden_columns = host_list_record(sublist_item(definition, "HIDECOL"));
  const HostListRecord* resize = host_list_record(sublist_item(definition, "RESIZE"));

  // The attach needs both a table name and DIMENSIONS. With DIMENSIONS alone, no attach is planned
  // but the dimension entries below still are.
  if (const auto table = text_item(definition, "TABLE_NAME"); has_nonblank(table) && dimensions != nullptr) {
    Step s;
    s.kind = Step::Kind::kSetTable;
    s.method = "_SET_TABLE_";
    s.arguments.push_back(HostCallArgument::str(*table));
    for (const HostListItem* i = dimensions->first_item; i != nullptr; i = i->next) {
      if (i->type != 'L') continue;
      std::vector<std::string> members = selectable_members(host_list_record(i->sublist));
      // Only dimensions with at least one selectable member get a selection.
      if (!members.empty()) s.selection.push_back({i->name, std::move(members)});
      // Passed with the attach only when it differs from ".", which is also what saved_fill gives
      // for an entry without a usable fill character.
      if (const char fill = saved_fill(host_list_record(i->sublist)); fill != '.')
        s.fills.push_back({std::string(strip(i->name)), fill});
      // The attach carries the renames as data, in addition to the rename steps that
      // plan_dimension adds for the same entries.
      for (auto& rename : recorded_renames(host_list_record(i->sublist), i->name))
        s.renames.push_back(std::move(rename));
    }
    plan.steps.push_back(std::move(s));
  }
  plan.text(definition, "ATTRIBUTES", 0, "_SET_MODEL_ATTRIBUTES_", {});
  // The step exists only if the definition held the item, so the last step is checked by method
  // name before its argument is touched. No target was given, hence argument 0 is the text itself,
  // which is brought to exactly 200 bytes.
  if (!plan.steps.empty() && plan.steps.back().method == "_SET_MODEL_ATTRIBUTES_")
    plan.steps.back().arguments[0] = HostCallArgument::str(padded(plan.steps.back().arguments[0].text, 200));
  // A multiplier of 0 (which a table saved before 0 was refused may hold) showed the values as no
  // multiplier does: it is not sent.
  if (number_item(definition, "MULTIPLIER") != 0.0)
    plan.number(definition, "MULTIPLIER", "_SET_MULTIPLIER_", {});
  // A missing MULTIPLIER: the multiplier was removed (an attach writes 1).
  if (const HostListItem* m = find_item(definition, "MULTIPLIER");
      m != nullptr && m->type == 'N' && host_is_special(m->number))
    plan.send("_SET_MULTIPLIER_", {HostCallArgument::num(host_missing_value())});
  // A RANGE list that is present but empty is not sent.
  if (const HostListRecord* range = host_list_record(sublist_item(definition, "RANGE"));
      range != nullptr && range->item_count > 0)
    plan.list(definition, "RANGE", "_SET_RANGE_", {});
  plan.text(definition, "FORMAT", 0, "_SET_FORMAT_", {});
  plan.text(definition, "PROTECT_DATA", 0, "_PROTECT_DATA_", {});
  plan.text(definition, "PROTECT_LABELS", 0, "_PROTECT_LABELS_", {});
  if (dimensions == nullptr) {
    // Without DIMENSIONS the table and everything that lies on it is left out: said when the
    // definition holds some of it, as a list put together by hand may.
    const auto holds_items = [](const HostListRecord* list) {
      return list != nullptr && list->item_count > 0;
    };
    if (const auto table = text_item(definition, "TABLE_NAME");
        has_nonblank(table) || holds_items(cells) || holds_items(hidden_rows) ||
        holds_items(hidden_columns) || holds_items(resize))
      plan.control(Step::Kind::kLogNoDimensions);
    // The whole-table steps planned above stay in the plan, but it ends without the refresh and
    // cache reset steps.
    return;
  }

  // Dimension entries come after the attach, since their steps act on the members it gives.
  for (const HostListItem* i = dimensions->first_item; i != nullptr; i = i->next)
    if (i->type == 'L') plan_dimension(plan, i);
  for (const HostListItem* i = cells != nullptr ? cells->first_item : nullptr; i != nullptr; i = i->next) {
    if (i->type != 'L' || !entry_number(item_name(i), "CELL")) continue;
    const HostListRecord* entry = host_list_record(i->sublist);
    // ADDRESS is a list, and the step stores only its identifier. The definition therefore has to
    // stay alive until the plan has been replayed; the size and hide steps depend on this too.
    const int32_t address = sublist_item(entry, "ADDRESS");
    // A cell without an address ends the plan: its name is logged, a stop step follows, and later
    // cells, the dimension order, sizes, refresh and hidden rows and columns are not planned.
    // Steps already planned remain.
    if (address == 0) {
      plan.control(Step::Kind::kLog, std::string(item_name(i)));
      plan.control(Step::Kind::kStop);
      return;
    }
    plan_attributes(plan, entry, kCell, {HostCallArgument::num(address)}, false);
  }
  plan.list(definition, "DIM_ORDER", "_SET_DIM_ORDER_", {});
  plan.list(definition, "PRECEDENCE", "_SET_DIM_PRECEDENCE_", {});
  plan.text(definition, "COLUMN_DIM", 0, "_SET_COLUMN_DIM_", {});
  if (const auto waiting = text_item(definition, "COLUMN_WAITING"); has_nonblank(waiting))
    plan.control(Step::Kind::kWaitingColumn, std::string(strip(*waiting)));
  plan.text(definition, "COLJUST", 0, "_SET_COLUMN_JUSTIFICATION_", {});
  plan.text(definition, "ROWJUST", 0, "_SET_ROW_JUSTIFICATION_", {});
  if (resize != nullptr) {
    // Planned once, before the first size, and only when the definition has a RESIZE list.
    plan.control(Step::Kind::kKeepSizes);
    for (const auto& [prefix, size_method, other_item, other_method] :
         {std::tuple{"COLUMN", "_RESIZE_COLUMN_", "HEIGHT", "_RESIZE_COLUMN_DIM_"},
          std::tuple{"ROW", "_RESIZE_ROW_", "WIDTH", "_RESIZE_ROW_DIM_"}}) {
      // COLUMN1, COLUMN2 and so on up to the first missing number, then the same for ROW. A gap in
      // the columns ends the columns only; the rows are still read.
      for (int n = 1;; ++n) {
        const HostListRecord* entry = host_list_record(sublist_item(resize, prefix + std::to_string(n)));
        if (entry == nullptr) break;
        const int32_t address = sublist_item(entry, "ADDRESS");
        // Ends the plan as a cell without an address does, but with no log step in front of the
        // stop.
        if (address == 0) {
          plan.control(Step::Kind::kStop);
          return;
        }
        // One address serves two calls: a column entry gives its SIZE and the HEIGHT for the
        // column dimension, a row entry its SIZE and the WIDTH for the row dimension.
        plan.number(entry, "SIZE", size_method, {HostCallArgument::num(address)});
        plan.number(entry, other_item, other_method, {HostCallArgument::num(address)});
      }
    }
  }
  // The refresh is placed after the sizes and ahead of the hide steps. Keep new steps that change
  // the layout on the proper side of it.
  plan.control(Step::Kind::kRefresh);
  // Columns are hidden before rows. Here each list item is itself the address, with no ADDRESS
  // item inside as cells and sizes have, so its sublist identifier is sent directly.
  for (const auto& [list, method] :
       {std::pair{hidden_columns, "_HIDE_COLUMN_"}, std::pair{hidden_rows, "_HIDE_ROW_"}})
    for (const HostListItem* i = list != nullptr ? list->first_item : nullptr; i != nullptr; i = i->next)
      if (i->type == 'L') plan.send(method, {HostCallArgument::num(i->sublist)});
  // Last in a plan that was read to its end; the early returns above leave it out.
  plan.control(Step::Kind::kResetCache);
}

}  // namespace voq::model
