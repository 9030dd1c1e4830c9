// The model's side of the shared display-attribute rules (common/display_attributes.h): which pools
// and which sends a target of this model uses, the viewer broadcast after a change, and the level
// resolvers that make a level's record on first demand.
//
// State owned: the level and level-label record arrays of each DimensionRecord beyond what the attach
// made. Invariants: an array only grows; a new record has its "LEVEL%d" / "LABEL%d" sublist with its
// side sublists when the dimension has an attribute list, and is all zero (no ids) otherwise.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "model_internal.h"
#include "model_methods.h"
#include "voqhost/messages.h"

namespace voq::model {

voq::AttributeTarget attribute_target(ConsolidationModelRecord* model, HostObject* object,
                                      AttributeRecord* record, voq::AttributeFamily family) {
  voq::AttributeTarget target;
  target.record = record;
  target.text_pool = model->fdb != nullptr ? model->fdb->pool : model->pool;
  target.record_pool = model->pool;
  target.upper_case_colors = family != voq::AttributeFamily::kCell;
  target.blank_when_unset = family != voq::AttributeFamily::kCell;
  target.level_label_borders =
      family == voq::AttributeFamily::kLevelLabel || family == voq::AttributeFamily::kValueLabel;
  target.border_color_by_store = family != voq::AttributeFamily::kLevel;
  // While the class has no _CLEAR_SOFT_RESIZES_ there are no soft resizes to clear.
  if (object != nullptr && model_method_available("_CLEAR_SOFT_RESIZES_"))
    target.clear_soft_resizes = [object] { return send_method(object, "_CLEAR_SOFT_RESIZES_"); };
  return target;
}

void notify_setting_changed(ConsolidationModelRecord* model) {
  if ((model->flags & kModelNoUpdate) != 0 || model->viewer_count == 0) return;
  inform_viewers(model, nullptr, "_UPDATE_");
  if ((model->flags & kModelTemplateNew) != 0) model->flags |= kModelTemplateChanged;
}

int32_t dimension_level_count(const DimensionRecord* d) {
  return d->deepest_level + 1;
}

namespace {

// Grows a record array to `level` records from the FDB's pool (the attach's arrays lie in its
// arena, so a grown array is a new block; the old one goes with the pool).
AttributeRecord* grow_records(ConsolidationModelRecord* model, AttributeRecord* array, int32_t count,
                              int32_t level) {
  void* block = ymalloc(model->fdb->pool, sizeof(AttributeRecord) * static_cast<std::size_t>(level), kYmZero);
  if (block == nullptr) return nullptr;
  auto* grown = static_cast<AttributeRecord*>(block);
  for (int32_t i = 0; i < level; ++i) new (&grown[i]) AttributeRecord();
  if (array != nullptr && count > 0)
    std::memcpy(static_cast<void*>(grown), array, sizeof(AttributeRecord) * static_cast<std::size_t>(count));
  return grown;
}

int resolve_level(const char* name, int32_t name_length, double level, ConsolidationModelRecord* model,
                  DimensionRecord** out, const char* method_name, bool labels) {
  if (model->fdb == nullptr) {
    if (labels)
      ypmlog(voq::msg146::kDescriptionNotRead);
    else
      ypmlog(voq::msg146::kNoFdbAttached, method_name != nullptr ? method_name : "");
    return -1;
  }
  DimensionRecord* d = find_dimension(model, name, name_length, nullptr, 0);
  if (d == nullptr) {
    std::string field(200, ' ');
    if (name != nullptr && name_length > 0)
      field.replace(0, static_cast<std::size_t>(std::min(name_length, 200)), name,
                    static_cast<std::size_t>(std::min(name_length, 200)));
    ypmlog(voq::msg146::kNotADimension, field);
    return -1;
  }
  if (!(level >= -2147483648.0 && level < 2147483648.0) ||
      static_cast<double>(static_cast<int32_t>(level)) != level) {
    ypmlog(voq::msg583::kLevelNotInteger, level);
    return -1;
  }
  const int32_t k = static_cast<int32_t>(level);
  if (k <= 0 || k > dimension_level_count(d)) {
    ypmlog(voq::msg583::kLevelOutOfRange, k);
    return -1;
  }
  AttributeRecord*& array = labels ? d->level_label_attributes : d->level_attributes;
  int32_t& count = labels ? d->level_label_count : d->level_count;
  if (k > count) {
    AttributeRecord* grown = grow_records(model, array, count, k);
    if (grown == nullptr) {
      ypmlog(voq::msg146::kOutOfMemory);
      return -1;
    }
    HostListRecord* list = d->attribute_list_id != 0 ? host_list_record(d->attribute_list_id) : nullptr;
    for (int32_t i = count; i < k && list != nullptr; ++i) {
      char item[40];
      const int n = std::snprintf(item, sizeof item, labels ? "LABEL%d" : "LEVEL%d", i + 1);
      if (!labels) grown[i].multiplier = host_missing_value();
      voq::make_attribute_sublist(list, std::string_view(item, static_cast<std::size_t>(n)),
                                  labels ? voq::AttributeFamily::kLevelLabel : voq::AttributeFamily::kLevel,
                                  grown[i]);
    }
    array = grown;
    count = k;
  }
  *out = d;
  return 0;
}

int border_of(ConsolidationModelRecord* model, AttributeRecord* array, int32_t count, int32_t level,
              BorderRecord** out) {
  if (array == nullptr || level < 1 || level > count) return -1;
  voq::AttributeTarget target =
      attribute_target(model, nullptr, &array[level - 1], voq::AttributeFamily::kLevel);
  return voq::attribute_border_record(target, out);
}

}  // namespace

int resolve_level_attributes(const char* name, int32_t name_length, double level,
                             ConsolidationModelRecord* model, DimensionRecord** out,
                             const char* method_name) {
  return resolve_level(name, name_length, level, model, out, method_name, false);
}

int resolve_level_label_attributes(const char* name, int32_t name_length, double level,
                                   ConsolidationModelRecord* model, DimensionRecord** out) {
  return resolve_level(name, name_length, level, model, out, nullptr, true);
}

int level_border_record(ConsolidationModelRecord* model, DimensionRecord* d, int32_t level,
                        BorderRecord** out) {
  return border_of(model, d->level_attributes, d->level_count, level, out);
}

int level_label_border_record(ConsolidationModelRecord* model, DimensionRecord* d, int32_t level,
                              BorderRecord** out) {
  return border_of(model, d->level_label_attributes, d->level_label_count, level, out);
}

}  // namespace voq::model
