// The CELL, CLASS, LBLCL and TITLE display-attribute methods of the ZELL Model. Sixty-two slots run
// one routine: a descriptor per method names its family, attribute and direction; the family hook
// reaches (or makes) the target's DisplayAttributes block and its list form; the shared rules of
// common/display_attributes read or store the attribute and its list item; the tail tells the
// viewers.
//
// State owned: the cell attribute index of each table with its CellAttributeEntry nodes and CELL%d
// lists (entries from the owning model's database pool), the value and label blocks of each class
// descriptor with their CLASS%d / LBLCL%d lists (from the model's pool), and the attributes of the
// descriptors' title blocks, whose TITLE lists the database open made.
//
// Invariants:
//  1. A block and its list items change together (the rules' invariant); a refused setter returns
//     -1 and informs no viewer, leaving any block it made in place.
//  2. Getters make the block and its list form as setters do; border getters also the BorderRecord.
//  3. Only the LBLCL and TITLE style setters keep the border flag kBorderAnySide.
#include "cube/display/display_families.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "common/display_attributes.h"
#include "cube/drill/drill_state.h"
#include "voqhost/messages.h"
#include "voqhost/method_arguments.h"
#include "voqhost/strings.h"

namespace voq::cube {

namespace {

enum class Family : uint8_t { kCell, kClass, kLabel, kTitle };
enum class Attr : uint8_t {
  kFont,
  kColor,
  kBackground,
  kPattern,
  kFormat,
  kBorderColor,
  kBorderStyle,
  kBorderWidth,
  kJustification,
};

struct AttributeSlot {
  Family family;
  Attr attr;
  bool set;
  const char* name;
};

using F = Family;
using A = Attr;

constexpr AttributeSlot kAttributeSlots[] = {
    // CELL
    {F::kCell, A::kColor, false, "_GET_CELL_COLOR_"},
    {F::kCell, A::kColor, true, "_SET_CELL_COLOR_"},
    {F::kCell, A::kFont, false, "_GET_CELL_FONT_"},
    {F::kCell, A::kFont, true, "_SET_CELL_FONT_"},
    {F::kCell, A::kFormat, false, "_GET_CELL_FORMAT_"},
    {F::kCell, A::kFormat, true, "_SET_CELL_FORMAT_"},
    {F::kCell, A::kBackground, false, "_GET_CELL_BACKGROUND_COLOR_"},
    {F::kCell, A::kBackground, true, "_SET_CELL_BACKGROUND_COLOR_"},
    {F::kCell, A::kPattern, false, "_GET_CELL_PATTERN_"},
    {F::kCell, A::kPattern, true, "_SET_CELL_PATTERN_"},
    {F::kCell, A::kBorderColor, false, "_GET_CELL_BORDER_COLOR_"},
    {F::kCell, A::kBorderStyle, false, "_GET_CELL_BORDER_STYLE_"},
    {F::kCell, A::kBorderWidth, false, "_GET_CELL_BORDER_WIDTH_"},
    {F::kCell, A::kBorderColor, true, "_SET_CELL_BORDER_COLOR_"},
    {F::kCell, A::kBorderStyle, true, "_SET_CELL_BORDER_STYLE_"},
    {F::kCell, A::kBorderWidth, true, "_SET_CELL_BORDER_WIDTH_"},
    // CLASS
    {F::kClass, A::kFont, false, "_GET_CLASS_FONT_"},
    {F::kClass, A::kColor, false, "_GET_CLASS_COLOR_"},
    {F::kClass, A::kBackground, false, "_GET_CLASS_BACKGROUND_COLOR_"},
    {F::kClass, A::kPattern, false, "_GET_CLASS_PATTERN_"},
    {F::kClass, A::kFormat, false, "_GET_CLASS_FORMAT_"},
    {F::kClass, A::kFont, true, "_SET_CLASS_FONT_"},
    {F::kClass, A::kColor, true, "_SET_CLASS_COLOR_"},
    {F::kClass, A::kBackground, true, "_SET_CLASS_BACKGROUND_COLOR_"},
    {F::kClass, A::kPattern, true, "_SET_CLASS_PATTERN_"},
    {F::kClass, A::kFormat, true, "_SET_CLASS_FORMAT_"},
    {F::kClass, A::kBorderColor, false, "_GET_CLASS_BORDER_COLOR_"},
    {F::kClass, A::kBorderStyle, false, "_GET_CLASS_BORDER_STYLE_"},
    {F::kClass, A::kBorderWidth, false, "_GET_CLASS_BORDER_WIDTH_"},
    {F::kClass, A::kBorderColor, true, "_SET_CLASS_BORDER_COLOR_"},
    {F::kClass, A::kBorderStyle, true, "_SET_CLASS_BORDER_STYLE_"},
    {F::kClass, A::kBorderWidth, true, "_SET_CLASS_BORDER_WIDTH_"},
    {F::kClass, A::kJustification, false, "_GET_CLASS_JUSTIFICATION_"},
    {F::kClass, A::kJustification, true, "_SET_CLASS_JUSTIFICATION_"},
    // LBLCL
    {F::kLabel, A::kFont, false, "_GET_LBLCL_FONT_"},
    {F::kLabel, A::kColor, false, "_GET_LBLCL_COLOR_"},
    {F::kLabel, A::kBackground, false, "_GET_LBLCL_BACKGROUND_COLOR_"},
    {F::kLabel, A::kPattern, false, "_GET_LBLCL_PATTERN_"},
    {F::kLabel, A::kFont, true, "_SET_LBLCL_FONT_"},
    {F::kLabel, A::kColor, true, "_SET_LBLCL_COLOR_"},
    {F::kLabel, A::kBackground, true, "_SET_LBLCL_BACKGROUND_COLOR_"},
    {F::kLabel, A::kPattern, true, "_SET_LBLCL_PATTERN_"},
    {F::kLabel, A::kBorderColor, false, "_GET_LBLCL_BORDER_COLOR_"},
    {F::kLabel, A::kBorderStyle, false, "_GET_LBLCL_BORDER_STYLE_"},
    {F::kLabel, A::kBorderWidth, false, "_GET_LBLCL_BORDER_WIDTH_"},
    {F::kLabel, A::kBorderColor, true, "_SET_LBLCL_BORDER_COLOR_"},
    {F::kLabel, A::kBorderStyle, true, "_SET_LBLCL_BORDER_STYLE_"},
    {F::kLabel, A::kBorderWidth, true, "_SET_LBLCL_BORDER_WIDTH_"},
    // TITLE
    {F::kTitle, A::kFont, false, "_GET_TITLE_FONT_"},
    {F::kTitle, A::kColor, false, "_GET_TITLE_COLOR_"},
    {F::kTitle, A::kBackground, false, "_GET_TITLE_BACKGROUND_COLOR_"},
    {F::kTitle, A::kPattern, false, "_GET_TITLE_PATTERN_"},
    {F::kTitle, A::kFont, true, "_SET_TITLE_FONT_"},
    {F::kTitle, A::kColor, true, "_SET_TITLE_COLOR_"},
    {F::kTitle, A::kBackground, true, "_SET_TITLE_BACKGROUND_COLOR_"},
    {F::kTitle, A::kPattern, true, "_SET_TITLE_PATTERN_"},
    {F::kTitle, A::kBorderColor, false, "_GET_TITLE_BORDER_COLOR_"},
    {F::kTitle, A::kBorderStyle, false, "_GET_TITLE_BORDER_STYLE_"},
    {F::kTitle, A::kBorderWidth, false, "_GET_TITLE_BORDER_WIDTH_"},
    {F::kTitle, A::kBorderColor, true, "_SET_TITLE_BORDER_COLOR_"},
    {F::kTitle, A::kBorderStyle, true, "_SET_TITLE_BORDER_STYLE_"},
    {F::kTitle, A::kBorderWidth, true, "_SET_TITLE_BORDER_WIDTH_"},
};

const AttributeSlot* slot_named(std::string_view name) {
  for (const AttributeSlot& s : kAttributeSlots)
    if (name == s.name) return &s;
  return nullptr;
}

bool is_border(Attr a) {
  return a == Attr::kBorderColor || a == Attr::kBorderStyle || a == Attr::kBorderWidth;
}

// Class-value justification keywords, matched by length and ignoring case.
struct JustificationKeyword {
  std::string_view word;
  int32_t code;
};
constexpr JustificationKeyword kJustifications[] = {
    {"LEFT", static_cast<int32_t>(kJustifyLeft)},
    {"CENTER", static_cast<int32_t>(kJustifyCenter)},
    {"RIGHT", static_cast<int32_t>(kJustifyRight)},
};

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.empty() || strncasecmp(a.data(), b.data(), a.size()) == 0);
}

// The first 16 characters of a format text, upper case: the part every format setter reads.
std::string format_work_copy(std::string_view text) {
  std::string copy(text.substr(0, 16));
  for (char& c : copy) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return copy;
}

// Cell keys compare as bytes, the order of host_index_insert's byte keys.
int order_by_cell_key(const void* key, const void* node, void* context) {
  const auto length = static_cast<std::size_t>(*static_cast<const int32_t*>(context));
  return std::memcmp(key, static_cast<const CellAttributeEntry*>(node)->key, length);
}

CellAttributeEntry* find_entry(TableRecord* table, const int32_t* key, int32_t key_length) {
  int32_t length = key_length;
  return static_cast<CellAttributeEntry*>(
      host_tree_find(&table->cell_attribute_index, key, &order_by_cell_key, &length));
}

// The target a family hook reached.
struct Reached {
  DisplayAttributes* block = nullptr;
  ZellModelRecord* owner = nullptr;  // the model whose table or descriptors hold the block
  int status = 0;                    // the hook's status (a list insert's) when block is set
};

// The explode argument of the CLASS and LBLCL methods: *owner the explode's sub-model, or model
// when the argument is absent or blank. 0, or -1 (146/396 without a current table; an unknown
// explode without a message).
int explode_owner(ZellModelRecord* model, const MethodArguments& args, int n, const char* method,
                  ZellModelRecord** owner) {
  *owner = model;
  const std::string_view name = args.text(n).value_or("");
  if (vzstrip(name.data(), static_cast<int32_t>(name.size())) == 0) return 0;
  if (model->current_table == nullptr) {
    log_table_not_made(model, method);
    return -1;
  }
  const auto length = static_cast<int32_t>(name.size());
  if (find_explode_record(model->current_table, name.data(), length) == nullptr) return -1;
  return find_explode_model(model, name.data(), length, owner);
}

voq::AttributeTarget make_target(const AttributeSlot& s, ZellModelRecord* model, CallContext* context,
                                 const Reached& r) {
  voq::AttributeTarget target;
  target.record = r.block;
  ZellModelRecord* owner = r.owner;
  // Cell texts live with the cell (the owning database); class, label and title texts with the
  // descriptors (the owning model's pool). Border records come from the owning model's pool too.
  target.text_pool =
      s.family == Family::kCell && owner->database != nullptr ? owner->database->pool : owner->pool;
  target.record_pool = owner->pool;
  target.upper_case_colors = true;
  target.blank_when_unset = true;
  target.level_label_borders = s.family == Family::kLabel || s.family == Family::kTitle;
  target.release_cleared = true;
  target.pattern_refused = msg584::kUnknownPattern;
  target.anchor = host_current_task();
  // A cell's font tells the object that received the call; everything else the owning model's
  // object (an explode's sub-model when one was named).
  ZellModelRecord* told = s.family == Family::kCell && s.attr == Attr::kFont ? model : owner;
  target.clear_soft_resizes = [told, context] { return send_to_self(told, context, "_CLEAR_SOFT_RESIZES_"); };
  return target;
}

int reach_cell(ZellModelRecord* model, CallContext* context, const MethodArguments& args, const char* method,
               Reached* r) {
  CellAttributeEntry* entry = nullptr;
  ZellModelRecord* owner = nullptr;
  const int rc = find_cell_attributes(args.list(1), model, context, &entry, method, &owner);
  if (entry == nullptr) return rc != 0 ? rc : -1;
  r->block = &entry->attributes;
  r->owner = owner != nullptr ? owner : model;
  r->status = rc;
  return 0;
}

int reach_title(ZellModelRecord* model, const MethodArguments& args, const char*, Reached* r) {
  if (model->database == nullptr) {
    ypmlog(voq::msg583::kNoDatabaseOpen);
    return -1;
  }
  const std::string_view name = args.text(1).value_or("");
  ClassDescriptor* d = find_class_descriptor(model, name.data(), static_cast<int32_t>(name.size()), nullptr);
  if (d == nullptr) {
    log_class_value_message(584, msg584::kUnknownClass.number, name.data(), static_cast<int32_t>(name.size()),
                            nullptr, 0);
    return -1;
  }
  r->block = &d->title_attributes;
  r->owner = model;
  return 0;
}

// The setters' tail: the viewers of the model that received the call hear of the change.
void tell_viewers(const AttributeSlot& s, ZellModelRecord* model, CallContext* context) {
  const bool dimension = s.attr == Attr::kFont && s.family != Family::kCell;
  inform_viewers(model, context, dimension ? "_UPDATE_DIM_" : "_UPDATE_");
}

int get_attribute(const AttributeSlot& s, voq::AttributeTarget& target, const MethodArguments& args, int side,
                  int result) {
  std::string answer;
  switch (s.attr) {
    case Attr::kFont:
      return voq::get_font(target, args.list(result));
    case Attr::kColor:
    case Attr::kBackground:
      return args.set_text(result, voq::get_color(target, s.attr == Attr::kColor ? 0 : 1));
    case Attr::kPattern:
      return args.set_text(result, voq::pattern_name(target.record->pattern));
    case Attr::kFormat:
      return args.set_text(result, voq::get_format(target));
    case Attr::kJustification: {
      const int32_t code = target.record->justification;
      for (const JustificationKeyword& k : kJustifications)
        if (k.code == code) return args.set_text(result, k.word);
      return args.set_text(result, " ");
    }
    case Attr::kBorderColor:
    case Attr::kBorderStyle:
    case Attr::kBorderWidth: {
      const std::string_view keyword = args.text(side).value_or("");
      int rc = 0;
      if (s.attr == Attr::kBorderColor) {
        rc = voq::get_border_color(target, keyword, &answer);
        if (rc != 0) return rc;  // no answer for ALL or an unknown side
      } else if (s.attr == Attr::kBorderStyle) {
        rc = voq::get_border_style(target, keyword, &answer);
      } else {
        rc = voq::get_border_width(target, keyword, &answer);
      }
      if (rc != 0 && answer.empty()) return rc;  // no border record
      return rc | args.set_text(result, answer);
    }
  }
  return -1;
}

// A setter's work. *tell is whether the viewers hear of it.
int set_attribute(const AttributeSlot& s, voq::AttributeTarget& target, const MethodArguments& args, int side,
                  int value, bool* tell) {
  *tell = true;
  const std::string_view text = args.text(value).value_or("");
  int rc = 0;
  switch (s.attr) {
    case Attr::kFont:
      return voq::set_font(target, args.list(value));
    case Attr::kColor:
    case Attr::kBackground:
      rc = voq::set_color(target, s.attr == Attr::kColor ? 0 : 1, text);
      break;
    case Attr::kPattern:
      rc = voq::set_pattern(target, text);
      break;
    case Attr::kFormat: {
      bool name_unknown = false;
      rc = voq::set_format(target, format_work_copy(text), &name_unknown);
      // A format the host refused still reaches the viewers; one whose name it does not know does
      // not (class values: the viewers hear of every format call).
      if (rc != 0 && name_unknown && s.family == Family::kCell) *tell = false;
      return rc;
    }
    case Attr::kBorderColor:
      rc = voq::set_border_color(target, args.text(side).value_or(""), text);
      break;
    case Attr::kBorderStyle:
      rc = voq::set_border_style(target, args.text(side).value_or(""), std::string(text));
      break;
    case Attr::kBorderWidth:
      rc = voq::set_border_width(target, args.text(side).value_or(""), std::string(text));
      break;
    case Attr::kJustification: {
      for (const JustificationKeyword& k : kJustifications) {
        if (!same_ignoring_case(text, k.word)) continue;
        target.record->justification = k.code;
        if (HostListRecord* list = target.sublist())
          host_list_set_named_char(list, k.word.data(), static_cast<int32_t>(k.word.size()), "JUST", 4);
        return target.clear_soft_resizes();
      }
      ypmlog(msg584::kBadJustification);
      rc = -1;
      break;
    }
  }
  if (rc != 0) *tell = false;
  return rc;
}

}  // namespace

int find_cell_attributes(HostListRecord* address, ZellModelRecord* model, CallContext* context,
                         CellAttributeEntry** entry, const char* method, ZellModelRecord** owner) {
  *entry = nullptr;
  if (owner != nullptr) *owner = model;
  TableRecord* table = model->current_table;
  if (table == nullptr) {
    log_table_not_made(model, method);
    return -1;
  }
  if (const int rc = ensure_table_axes(model, table, 0, context); rc != 0) return rc;
  ZellModelRecord* holder = model;
  const char* explode = nullptr;
  int32_t explode_length = 0;
  if (address != nullptr &&
      host_list_get_named_char(address, "__EXPLODE__", 11, 1, 1, &explode, &explode_length) == 0 &&
      vzstrip(explode, explode_length) > 0) {
    if (find_explode_record(table, explode, explode_length) == nullptr) {
      ypmlog(msg584::kUnknownExplode, host_trim(explode, explode_length));
      return -1;
    }
    if (find_explode_model(model, explode, explode_length, &holder) != 0) return -1;
  }
  TableRecord* cells = holder->current_table;
  if (cells == nullptr || cells->cell_key == nullptr) return -1;
  // The key is built in the holding table's scratch key: a lookup of a known cell allocates nothing.
  int32_t* key = cells->cell_key;
  std::fill(key, key + holder->descriptor_count, -1);
  PathHolder row;
  if (const int rc = resolve_class_address({.model = model,
                                            .table = table,
                                            .context = context,
                                            .method = method,
                                            .address = address,
                                            .class_values = key},
                                           &row, nullptr);
      rc != 0)
    return rc;
  const int32_t key_length = 4 * holder->descriptor_count;
  if (owner != nullptr) *owner = holder;
  if (CellAttributeEntry* found = find_entry(cells, key, key_length)) {
    *entry = found;
    return 0;
  }
  HostPool* pool = holder->database != nullptr ? holder->database->pool : holder->pool;
  void* block = ymalloc(pool, static_cast<std::size_t>(kCellKeyOffset + key_length), kYmZero);
  if (block == nullptr) {
    ypmlog(msg146::kOutOfMemory);
    return -1;
  }
  auto* made = new (block) CellAttributeEntry();
  std::memcpy(made->key, key, static_cast<std::size_t>(key_length));
  host_index_insert(&cells->cell_attribute_index, made, key_length, kCellKeyOffset);
  *entry = made;
  int status = 0;
  if (HostListRecord* list = cells->cells_list != 0 ? host_list_record(cells->cells_list) : nullptr) {
    char name[24];
    const int n = std::snprintf(name, sizeof name, "CELL%d", ++cells->cell_counter);
    status = voq::make_attribute_sublist(list, std::string_view(name, static_cast<std::size_t>(n)),
                                         voq::AttributeFamily::kTableCell, made->attributes, {},
                                         address != nullptr ? address->id : 0);
  }
  return status;
}

const DisplayAttributes* find_cell_attributes(TableRecord* table, ZellModelRecord* model) {
  if (table == nullptr || table->cell_attribute_index == nullptr || table->cell_key == nullptr)
    return nullptr;
  const CellAttributeEntry* entry = find_entry(table, table->cell_key, 4 * model->descriptor_count);
  return entry != nullptr ? &entry->attributes : nullptr;
}

int find_class_value_attributes(const ClassValueRequest& request, DisplayAttributes** block) {
  ZellModelRecord* model = request.model;
  const char* class_name = request.class_name.data();
  const auto class_length = static_cast<int32_t>(request.class_name.size());
  const char* value = request.value.data();
  const auto value_length = static_cast<int32_t>(request.value.size());
  const bool labels = request.labels;
  *block = nullptr;
  if (model->database == nullptr) {
    ypmlog(voq::msg583::kNoDatabaseOpen);
    return -1;
  }
  ClassDescriptor* d = find_class_descriptor(model, class_name, class_length, nullptr);
  if (d == nullptr) {
    log_class_value_message(584, msg584::kUnknownClass.number, class_name, class_length, nullptr, 0);
    return -1;
  }
  int32_t v = -1;
  if (const int rc = find_class_value(model, request.context, d, value, value_length, &v); rc < 0) {
    log_unknown_class_value(d, value, std::min<int32_t>(value_length, 200));
    return rc;
  }
  DisplayAttributes** blocks = labels ? d->label_attributes : d->value_attributes;
  if (blocks == nullptr || v >= d->value_count) return -1;
  if (blocks[v] == nullptr) {
    void* memory = ymalloc(model->pool, sizeof(DisplayAttributes), kYmZero);
    if (memory == nullptr) {
      ypmlog(msg146::kOutOfMemory);
      return -1;
    }
    blocks[v] = new (memory) DisplayAttributes();
    if (HostListRecord* list = d->list_id != 0 ? host_list_record(d->list_id) : nullptr) {
      char name[24];
      const int n = std::snprintf(name, sizeof name, labels ? "LBLCL%d" : "CLASS%d", v + 1);
      voq::make_attribute_sublist(
          list, std::string_view(name, static_cast<std::size_t>(n)),
          labels ? voq::AttributeFamily::kValueLabel : voq::AttributeFamily::kClassValue, *blocks[v],
          request.value);
    }
  }
  *block = blocks[v];
  return 0;
}

int set_class_value_format(ZellModelRecord* model, CallContext* context, ClassDescriptor* descriptor,
                           int32_t value_number, const char* format, int32_t format_length) {
  const char* value = descriptor->values + static_cast<std::size_t>(value_number) * descriptor->value_width;
  DisplayAttributes* block = nullptr;
  if (const int rc = find_class_value_attributes(
          {.model = model,
           .context = context,
           .class_name = std::string_view(descriptor->name, 8),
           .value =
               std::string_view(value, static_cast<std::size_t>(vzstrip(value, descriptor->value_width)))},
          &block);
      rc != 0)
    return rc;
  constexpr AttributeSlot kFormat{Family::kClass, Attr::kFormat, true, "_SET_CLASS_FORMAT_"};
  Reached reached{block, model, 0};
  voq::AttributeTarget target = make_target(kFormat, model, context, reached);
  return voq::set_format(target, format_work_copy(std::string_view(
                                     format, static_cast<std::size_t>(std::max(format_length, 0)))));
}

namespace {

// A setting made on an explode alone (a cell of it, or a class value with its name) is kept with the
// explode, which is given it again when it is made again.
void keep_on_explode(ZellModelRecord* model, const AttributeSlot& s, const MethodArguments& args,
                     std::span<const Arg> types) {
  std::string_view explode;
  if (s.family == Family::kCell) {
    const char* text = nullptr;
    int32_t length = 0;
    if (host_list_get_named_char(args.list(1), "__EXPLODE__", 11, 1, 1, &text, &length) == 0 &&
        text != nullptr)
      explode = std::string_view(text, static_cast<std::size_t>(length));
  } else {
    explode = args.text(static_cast<int>(types.size())).value_or("");
  }
  std::vector<ExplodeSettingArgument> arguments;
  for (int n = 1; n <= args.count() && n <= static_cast<int>(types.size()); ++n) {
    const Arg type = types[static_cast<std::size_t>(n - 1)];
    if (type == Arg::kList)
      arguments.push_back(ExplodeSettingArgument::of_list(args.list(n)));
    else
      arguments.push_back(ExplodeSettingArgument::of_text(args.text(n).value_or("")));
  }
  keep_explode_setting(model, explode, s.name, arguments);
}

}  // namespace

// The one routine of the sixty-two attribute slots.
int zell_display_attribute(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2) {
  const AttributeSlot* slot = slot_named(host_method_current_name(p1, p2));
  if (slot == nullptr) return -1;
  const AttributeSlot& s = *slot;
  MethodCall call(context, object);
  // Arguments: the target (address list; class; class and value), the side of a border method, the
  // result or new value, and for CLASS and LBLCL an optional explode name.
  std::vector<Arg> types;
  if (s.family == Family::kCell) {
    types.push_back(Arg::kList);
  } else {
    types.push_back(Arg::kText);
    if (s.family != Family::kTitle) types.push_back(Arg::kText);
  }
  const int side = is_border(s.attr) ? static_cast<int>(types.size()) + 1 : 0;
  if (side != 0) types.push_back(Arg::kText);
  const int value = static_cast<int>(types.size()) + 1;
  types.push_back(s.attr == Attr::kFont ? Arg::kList : s.set ? Arg::kText : Arg::kResult);
  const int minimum = static_cast<int>(types.size());
  const bool explode = s.family == Family::kClass || s.family == Family::kLabel;
  if (explode) types.push_back(Arg::kText);
  MethodArguments args(call.context(), object, minimum, std::span<const Arg>(types));
  if (!args) return args.status();
  ZellModelRecord* model = call.model();
  if (model == nullptr) return -1;

  Reached reached;
  int rc = 0;
  switch (s.family) {
    case Family::kCell:
      rc = reach_cell(model, call.context(), args, s.name, &reached);
      break;
    case Family::kTitle:
      rc = reach_title(model, args, s.name, &reached);
      break;
    case Family::kClass:
    case Family::kLabel: {
      ZellModelRecord* owner = model;
      rc = explode_owner(model, args, value + 1, s.name, &owner);
      if (rc != 0) break;
      const std::string_view name = args.text(1).value_or("");
      const std::string_view text = args.text(2).value_or("");
      rc = find_class_value_attributes({.model = owner,
                                        .context = call.context(),
                                        .class_name = name,
                                        .value = text,
                                        .labels = s.family == Family::kLabel},
                                       &reached.block);
      reached.owner = owner;
      break;
    }
  }
  if (rc != 0 || reached.block == nullptr) return rc != 0 ? rc : -1;
  voq::AttributeTarget target = make_target(s, model, call.context(), reached);
  if (!s.set) return reached.status | get_attribute(s, target, args, side, value);
  bool tell = true;
  const int result = set_attribute(s, target, args, side, value, &tell);
  if (tell) tell_viewers(s, model, call.context());
  if (result == 0 && reached.status == 0 && reached.owner != model) keep_on_explode(model, s, args, types);
  return reached.status != 0 ? reached.status : result;
}

}  // namespace voq::cube
