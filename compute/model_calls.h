// Questions the compute class asks the Consolidation Model of a context: its time dimension, its
// dimensions in precedence order, a dimension's members, levels and member IDs. Each is sent to the
// model object by name; a model that does not answer makes the call fail (non-zero).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "compute_context.h"

namespace voq::compute {

// The model's time dimension (blank-trimmed), or empty.
std::string model_time_dimension(HostListRecord* model, EnvironmentRecord* environment);
// _GET_DIM_PRECEDENCE_ into the list with that id.
int model_dim_precedence(ComputeContext* ctx, int32_t list_id);
// _GET_DIM_VALUES_ of a dimension into the list with that id.
int model_dim_values(ComputeContext* ctx, std::string_view dimension, int32_t list_id);
// _GET_NUMBER_OF_LEVELS_ of a dimension.
int model_number_of_levels(ComputeContext* ctx, std::string_view dimension, int32_t* levels);
// _GET_DIM_VALUE_LEVEL_: the member's level, from 1.
int model_dim_value_level(ComputeContext* ctx, std::string_view dimension, std::string_view member,
                          int32_t* level);
// _GET_DIM_VALUE_ID_: the member's ID (blank-trimmed).
int model_dim_value_id(ComputeContext* ctx, std::string_view dimension, std::string_view member,
                       std::string* id);

}  // namespace voq::compute
