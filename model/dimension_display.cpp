// Dimension display status and display settings: the keyword text of a dimension's display
// choices (single-member dimensions, empty rows and columns, side of expanded children, label
// indentation, naming table, expansion indicator), its split and fill characters and label, and
// the table's label and data protection and row and column justification.
//
// State owned: the display bits of a DimensionRecord's flag word, its split and fill characters
// and label buffer; the model's protection flags and justification codes. Each setting is kept
// twice: in the records the cell text reads, and as a named list item the saved definition
// carries. A refused call changes neither.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "dimension_layout.h"
#include "methods.h"
#include "model_internal.h"
#include "voqhost/messages.h"
#include "voqhost/method_arguments.h"
#include "voqhost/strings.h"

namespace voq::model {
namespace {

using voq::Arg;

void set_dimension_item(DimensionRecord* d, const char* item, std::string_view text) {
  if (HostListRecord* list = host_list_record(d->attribute_list_id))
    host_list_set_named_char(list, text.data(), static_cast<int32_t>(text.size()), item,
                             static_cast<int32_t>(std::strlen(item)));
}

void set_model_item(HostObject* object, const char* item, std::string_view text) {
  host_list_set_named_char(object, text.data(), static_cast<int32_t>(text.size()), item,
                           static_cast<int32_t>(std::strlen(item)));
}

std::string status_text(const DimensionRecord& d) {
  std::string text;
  text += (d.flags & kDimAlways) != 0 ? "ALWAYS " : "MULTIVAL ";
  text += (d.flags & kDimNoMissing) != 0 ? "NOMISSING " : "MISSING ";
  text += (d.flags & kDimExpAbove) != 0 ? "EXPABOVE " : "EXPBELOW ";
  text += (d.flags & kDimNoFill) != 0 ? "NOFILL " : "FILL ";
  if ((d.flags & kDimLong) != 0)
    text += "LONG ";
  else if ((d.flags & kDimShort) != 0)
    text += "SHORT ";
  else if ((d.flags & kDimId) != 0)
    text += "ID ";
  text += (d.flags & kDimIndicator) != 0 ? "INDICATOR" : "NOINDICATOR";
  return text;
}

struct Justification {
  const char* word;
  uint32_t code;
};
constexpr Justification kRowWords[] = {{"TOP", 0x4000}, {"MIDDLE", 0x80}, {"BOTTOM", 0x40}};
constexpr Justification kColumnWords[] = {{"LEFT", 0x2000}, {"CENTER", 2}, {"RIGHT", 1}};

int set_justification(CallContext* context, HostObject* object, bool rows) {
  ModelMethod call(context, object, 1, {Arg::kText});
  if (!call) return call.status();
  ConsolidationModelRecord* model = call.model;
  std::string word(call.args.text(1).value_or(""));
  vztxxlt(word.data(), static_cast<int>(word.size()), 'U');
  const Justification* found = nullptr;
  for (const Justification& j : rows ? std::span(kRowWords) : std::span(kColumnWords))
    if (word == j.word) found = &j;
  if (found == nullptr) {
    ypmlog(voq::msg583::kBadModeOrOption, "the justification '" + word + "' is none of " +
                                              (rows ? "TOP, MIDDLE and BOTTOM" : "LEFT, CENTER and RIGHT"));
    return -1;
  }
  (rows ? model->row_justification : model->column_justification) = found->code;
  set_model_item(object, rows ? "ROWJUST" : "COLJUST", found->word);
  const int status = send_method(object, "_CLEAR_SOFT_RESIZES_");
  notify_viewers(model, "_UPDATE_");
  return status;
}

int get_justification(CallContext* context, HostObject* object, bool rows) {
  ModelMethod call(context, object, 1, {Arg::kResult});
  if (!call) return call.status();
  ConsolidationModelRecord* model = call.model;
  const uint32_t code = rows ? model->row_justification : model->column_justification;
  for (const Justification& j : rows ? std::span(kRowWords) : std::span(kColumnWords))
    if (code == j.code) return call.args.set_text(1, j.word);
  return call.args.set_text(1, " ");
}

int protect(CallContext* context, HostObject* object, uint32_t flag, const char* item) {
  ModelMethod call(context, object, 1, {Arg::kCharacter});
  if (!call) return call.status();
  ConsolidationModelRecord* model = call.model;
  const char c = call.args.character(1, ' ');
  if (c == 'Y' || c == 'y') {
    model->flags |= flag;
    set_model_item(object, item, "Y");
  } else if (c == 'N' || c == 'n' || c == ' ') {
    model->flags &= ~flag;
    set_model_item(object, item, "N");
  } else {
    ypmlog(voq::msg583::kBadProtectFlag, std::string_view(&c, 1));
    return -1;
  }
  notify_viewers(model, "_UPDATE_");
  return 0;
}

}  // namespace

int get_dim_display_status(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  DimensionMethod call(context, object, 2, {Arg::kText, Arg::kResult}, "_GET_DIM_DISPLAY_STATUS_");
  if (!call) return call.status();
  DimensionRecord* d = call.dimension;
  return call.args.set_text(2, status_text(*d));
}

int set_dim_display_status(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  DimensionMethod call(context, object, 2, {Arg::kText, Arg::kText}, "_SET_DIM_DISPLAY_STATUS_");
  if (!call) return call.status();
  DimensionRecord* d = call.dimension;
  const uint32_t before = d->flags;
  const std::string_view given = call.args.text(2).value_or("");
  // Only the first 200 characters are examined: every meaningful text fits in 52.
  std::string text(given.substr(0, 200));
  vztxxlt(text.data(), static_cast<int>(text.size()), 'U');
  auto has = [&](const char* word) { return text.find(word) != std::string::npos; };
  bool recognised = false;
  uint32_t flags = d->flags;
  // Each pair: the word that sets the bit is looked for first, so NOMISSING never counts as MISSING.
  auto pair = [&](const char* set_word, const char* clear_word, uint32_t bit) {
    if (has(set_word)) {
      flags |= bit;
      recognised = true;
    } else if (has(clear_word)) {
      flags &= ~bit;
      recognised = true;
    }
  };
  pair("ALWAYS", "MULTIVAL", kDimAlways);
  pair("NOMISSING", "MISSING", kDimNoMissing);
  pair("EXPABOVE", "EXPBELOW", kDimExpAbove);
  pair("NOFILL", "FILL", kDimNoFill);
  const struct {
    const char* word;
    uint32_t bit;
    const NameTable* table;
    const char* what;
  } naming[] = {{"LONG", kDimLong, &d->long_labels, "long labels"},
                {"SHORT", kDimShort, &d->short_labels, "short labels"},
                {"ID", kDimId, &d->ids, "IDs"}};
  const char* naming_absent = nullptr;  // the word of a name table the dimension lacks
  const char* absent_what = nullptr;
  for (const auto& n : naming) {
    if (!has(n.word)) continue;
    recognised = true;
    if (n.table->present()) {
      flags = (flags & ~(kDimLong | kDimShort | kDimId)) | n.bit;
    } else {
      naming_absent = n.word;
      absent_what = n.what;
    }
    break;
  }
  if (has("NOINDICATOR")) {
    flags &= ~kDimIndicator;
    recognised = true;
  } else if (has("INDICATOR")) {
    flags |= kDimIndicator;
    recognised = true;
  }
  if (!recognised) {
    ypmlog(voq::msg583::kNoStatusKeyword, std::string(given.substr(0, 200)));
    return -1;
  }
  // The naming stays as it was: said, as the call is otherwise accepted.
  if (naming_absent != nullptr) {
    const char* kept = (d->flags & kDimShort) != 0  ? "SHORT"
                       : (d->flags & kDimId) != 0   ? "ID"
                       : (d->flags & kDimLong) != 0 ? "LONG"
                                                    : "the names it had";
    ypmlog(voq::msg583::kNamingTableAbsent, std::string(strip(std::string_view(d->name, 8))), absent_what,
           naming_absent, kept);
  }
  std::vector<std::string> names_before;
  for (int32_t m = 0; m < d->member_count; ++m) names_before.emplace_back(member_name(d->value_names, m));
  const char* table_before = d->value_names.names;
  d->flags = flags;
  if (((flags ^ before) & kDimExpAbove) != 0) lay_out_expansion_side(d);
  select_value_names(d);
  // The settings kept by value name (attributes, addressed cells, hides, the subset) name the members
  // by their new names.
  if (d->value_names.names != table_before) {
    follow_value_names(call.model, d, names_before);
    refresh_items(call.model, d, object, call.frame.context(), {kSubsetItem});
  }
  rebuild_displayed_dimensions(call.model, nullptr);
  store_column_dim(call.model, object);
  refresh_dim_order_item(call.model, object, call.frame.context());
  refresh_items(call.model, d, object, call.frame.context(), {kDisplayedItem});
  set_dimension_item(d, "DISPLAY_STATUS", status_text(*d));
  if (d->flags != before) redisplay_after_layout_change(call.model, object, call.frame.context());
  return 0;
}

int set_split_character(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  DimensionMethod call(context, object, 1, {Arg::kText, Arg::kCharacter});
  if (!call) return call.status();
  DimensionRecord* d = call.dimension;
  if (call.args.character(2, '\0') == '\0') {
    // No text, or an empty one (what SPLIT_CHAR holds after a clear, and what a replayed definition
    // sends for it): the dimension has no split character.
    d->flags &= ~kDimSplitSet;
    set_dimension_item(d, "SPLIT_CHAR", "");
  } else {
    d->split_character = call.args.character(2, ' ');
    d->flags |= kDimSplitSet;
    set_dimension_item(d, "SPLIT_CHAR", std::string_view(&d->split_character, 1));
  }
  redisplay_after_layout_change(call.model, object, call.frame.context());
  return 0;
}

int get_split_character(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  DimensionMethod call(context, object, 2, {Arg::kText, Arg::kResult});
  if (!call) return call.status();
  DimensionRecord* d = call.dimension;
  call.args.set_text(
      2, (d->flags & kDimSplitSet) != 0 ? std::string_view(&d->split_character, 1) : std::string_view());
  return 0;
}

int set_fill_character(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  DimensionMethod call(context, object, 2, {Arg::kText, Arg::kCharacter});
  if (!call) return call.status();
  DimensionRecord* d = call.dimension;
  // The fill character must be told from the label it indents: a letter, a digit or a blank ('G' makes
  // "GGroup 0", which no lookup can split again), or a byte that shows as nothing, is refused and
  // changes nothing.
  const char fill = call.args.character(2, ' ');
  if (std::ispunct(static_cast<unsigned char>(fill)) == 0) {
    ypmlog(voq::msg583::kFillCharacterRefused, std::string(1, fill));
    return -1;
  }
  change_fill_character(call.model, d, fill);
  select_value_names(d);
  // The permanent subset too: the saved definition attaches with it, under the fill it records.
  refresh_items(call.model, d, object, call.frame.context(), {kDisplayedItem, kSubsetItem, kPermSubsetItem});
  set_dimension_item(d, "FILL_CHAR", std::string_view(&d->fill_character, 1));
  notify_viewers(call.model, "_UPDATE_");
  return 0;
}

int get_fill_character(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  DimensionMethod call(context, object, 2, {Arg::kText, Arg::kResult});
  if (!call) return call.status();
  DimensionRecord* d = call.dimension;
  return call.args.set_text(
      2, d->fill_character != 0 ? std::string_view(&d->fill_character, 1) : std::string_view());
}

int protect_labels(CallContext* c, HostObject* o, uintptr_t, uintptr_t) {
  return protect(c, o, kModelProtectLabels, "PROTECT_LABELS");
}
int protect_data(CallContext* c, HostObject* o, uintptr_t, uintptr_t) {
  return protect(c, o, kModelProtectData, "PROTECT_DATA");
}

int set_dim_label(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  DimensionMethod call(context, object, 1, {Arg::kText, Arg::kText}, "_SET_DIM_LABEL_");
  if (!call) return call.status();
  DimensionRecord* d = call.dimension;
  const std::string_view label = call.args.text(2).value_or("");
  if (!label.empty()) {
    const auto length = static_cast<int32_t>(label.size());
    if (d->label == nullptr || d->label_capacity < length) {
      auto* buffer = static_cast<char*>(ymalloc(call.model->fdb->pool, static_cast<std::size_t>(length), 0));
      if (buffer == nullptr) {
        ypmlog(voq::msg146::kOutOfMemory);
        return -1;
      }
      if (d->label != nullptr) ymfree(d->label);
      d->label = buffer;
      d->label_capacity = length;
    }
    vzstmov(d->label, d->label_capacity, label.data(), length);
    set_dimension_item(d, "LABEL", label);
    d->flags |= kDimLabelSet;
  } else {
    d->flags &= ~kDimLabelSet;
    set_dimension_item(d, "LABEL", strip(std::string_view(d->name, 8)));
  }
  redisplay_after_layout_change(call.model, object, call.frame.context());
  return 0;
}

int get_dim_label(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  DimensionMethod call(context, object, 2, {Arg::kText, Arg::kResult}, "_GET_DIM_LABEL_");
  if (!call) return call.status();
  DimensionRecord* d = call.dimension;
  if ((d->flags & kDimLabelSet) != 0 && d->label != nullptr)
    call.args.set_text(2, strip(std::string_view(d->label, static_cast<std::size_t>(d->label_capacity))));
  else
    call.args.set_text(2, strip(std::string_view(d->name, 8)));
  return 0;
}

int set_row_justification(CallContext* c, HostObject* o, uintptr_t, uintptr_t) {
  return set_justification(c, o, true);
}
int set_column_justification(CallContext* c, HostObject* o, uintptr_t, uintptr_t) {
  return set_justification(c, o, false);
}
int get_row_justification(CallContext* c, HostObject* o, uintptr_t, uintptr_t) {
  return get_justification(c, o, true);
}
int get_column_justification(CallContext* c, HostObject* o, uintptr_t, uintptr_t) {
  return get_justification(c, o, false);
}

}  // namespace voq::model
