// The display attributes of a data cell: one rule for every attribute, whatever axis the cell's
// dimensions stand on.
//
// State owned: the model's data_cell_border, the border sides of the data cell last resolved.
// Invariants:
//  1. Targets are visited from the strongest to the weakest: the covering addressed cells (most
//     specific first), then per dimension in precedence order its member's record and then its
//     level's, then the whole table; the first target that sets an attribute gives it, and a weaker
//     target never overrides it.
//  2. An attribute counts as set by a record as the setters leave it: a colour that is not blank, a
//     font or user list with items, a pattern, a format code, a multiplier that is neither missing nor
//     0, a range list with entries, a border side with a colour, style or width.
#include <cstring>

#include "cell_attributes.h"
#include "model_internal.h"
#include "voqhost/strings.h"

namespace voq::model {
namespace {

bool text_set(const char* text, int32_t length) {
  return text != nullptr && length > 0 && vzstrip(text, length) > 0;
}

bool list_has_items(int32_t id) {
  HostListRecord* list = id != 0 ? host_list_record(id) : nullptr;
  return list != nullptr && list->item_count > 0;
}

bool side_set(const voq::BorderSide& s) {
  return (s.color != nullptr && s.color_length > 0) || s.style != 0 || s.width != 0;
}

// The resolution under way: what is still open is taken from the next target.
struct Resolution {
  AttributeRecord* out;
  BorderRecord* border;
  bool border_side_taken[4] = {};

  void take(const AttributeRecord& s) {
    if (out->foreground == nullptr && text_set(s.foreground, s.foreground_length)) {
      out->foreground = s.foreground;
      out->foreground_length = s.foreground_length;
    }
    if (out->background == nullptr && text_set(s.background, s.background_length)) {
      out->background = s.background;
      out->background_length = s.background_length;
    }
    if (out->font_list_id == 0 && list_has_items(s.font_list_id)) out->font_list_id = s.font_list_id;
    if (out->user_list_id == 0 && list_has_items(s.user_list_id)) out->user_list_id = s.user_list_id;
    if (out->pattern == 0) out->pattern = s.pattern;
    if (out->format_code == 0 && s.format_code != 0) {
      out->format_code = s.format_code;
      out->format_width = s.format_width;
      out->format_decimals = s.format_decimals;
      out->flags |= s.flags & voq::kAttributeDefaultWidth;
    }
    if (out->multiplier == 0 && !host_is_special(s.multiplier)) out->multiplier = s.multiplier;
    if (out->range_count == 0 && s.range_count != 0) {
      out->ranges = s.ranges;
      out->range_count = s.range_count;
    }
    out->flags |= s.flags & voq::kAttributeProtected;
    if (s.border != nullptr) take_border(*s.border);
  }

  void take_border(const BorderRecord& b) {
    const struct {
      voq::BorderSide BorderRecord::*side;
      uint16_t flag;
    } sides[] = {{&BorderRecord::top, voq::kBorderTop},
                 {&BorderRecord::left, voq::kBorderLeft},
                 {&BorderRecord::right, voq::kBorderRight},
                 {&BorderRecord::bottom, voq::kBorderBottom}};
    for (int i = 0; i < 4; ++i) {
      if (border_side_taken[i] || !side_set(b.*sides[i].side)) continue;
      border_side_taken[i] = true;
      border->*sides[i].side = b.*sides[i].side;
      border->flags |= b.flags & sides[i].flag;
      out->border = border;
    }
  }
};

}  // namespace

int resolve_cell_display(ConsolidationModelRecord* model, const int32_t* key, AttributeRecord* out) {
  *out = AttributeRecord();
  model->data_cell_border = BorderRecord();
  Resolution r{out, &model->data_cell_border};
  const int status = walk_covering_nodes(model, key, [&](CellAttributeNode* node) {
    r.take(node->attributes);
    return true;
  });
  for (int32_t i = 0; i < model->dimension_count; ++i) {
    // The precedence names dimensions by key position.
    const int32_t position = model->precedence != nullptr ? model->precedence[i] : i;
    const DimensionRecord* d = &model->dimensions[i];
    for (int32_t k = 0; k < model->dimension_count; ++k)
      if (model->dimensions[k].key_position == position) d = &model->dimensions[k];
    const int32_t member = key[d->key_position];
    if (member < 0 || member >= d->member_count) continue;
    if (d->value_attributes != nullptr && d->value_attributes[member] != nullptr)
      r.take(*d->value_attributes[member]);
    const int32_t level = d->level_of(member);
    if (d->level_attributes != nullptr && level >= 0 && level < d->level_count)
      r.take(d->level_attributes[level]);
  }
  if (out->format_code == 0) {
    out->format_code = model->format_code;
    out->format_width = model->format_width;
    out->format_decimals = model->format_decimals;
  }
  if (out->multiplier == 0 && !host_is_special(model->multiplier)) out->multiplier = model->multiplier;
  if (out->range_count == 0) {
    out->ranges = model->ranges;
    out->range_count = model->range_count;
  }
  return status;
}

double cell_display_multiplier(ConsolidationModelRecord* model, const int32_t* key) {
  AttributeRecord resolved;
  resolve_cell_display(model, key, &resolved);
  return resolved.multiplier != 0 ? resolved.multiplier : 1;
}

}  // namespace voq::model
