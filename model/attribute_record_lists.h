// The lists of a value's attribute records, shared by the release of a table and the upkeep of
// renamed and dropped values.
#pragma once

#include <cstdint>

#include "model_record.h"

namespace voq::model {

// The position of the sublist item of list holding id, or 0.
int32_t find_sublist_item(HostListRecord* list, int32_t id);

// Deletes every list of an attribute record and frees its texts and ranges.
void release_attribute_record(AttributeRecord& a);

}  // namespace voq::model
