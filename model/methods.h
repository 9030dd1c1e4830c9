// The method routines of the Consolidation Model, by family. Each family file opens with the state
// it owns; method_table.cpp binds them to their slots.
#pragma once

#include <cstdint>

#include "voqhost/objects.h"

namespace voq::model {

#define VOQ_MODEL_METHOD(name) int name(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2)

// lifecycle.cpp
VOQ_MODEL_METHOD(model_init);
VOQ_MODEL_METHOD(model_term);
VOQ_MODEL_METHOD(not_available);
VOQ_MODEL_METHOD(empty_method);

// attach.cpp
VOQ_MODEL_METHOD(set_table);
VOQ_MODEL_METHOD(get_table);

// fdb_info.cpp
VOQ_MODEL_METHOD(get_fdb_type);
VOQ_MODEL_METHOD(get_creation_date);
VOQ_MODEL_METHOD(get_description);
VOQ_MODEL_METHOD(set_description);
VOQ_MODEL_METHOD(set_passwords);
VOQ_MODEL_METHOD(set_fdb_description);

// dimension_queries.cpp
VOQ_MODEL_METHOD(get_subset_list);
VOQ_MODEL_METHOD(get_perm_subset_list);
VOQ_MODEL_METHOD(get_number_of_levels);
VOQ_MODEL_METHOD(get_number_of_values);
VOQ_MODEL_METHOD(get_dim_values);
VOQ_MODEL_METHOD(get_displayed_dim_values);
VOQ_MODEL_METHOD(get_computed_values);
VOQ_MODEL_METHOD(get_summary_lines);
VOQ_MODEL_METHOD(get_numrows);
VOQ_MODEL_METHOD(get_values);
VOQ_MODEL_METHOD(get_dim_value_level);
VOQ_MODEL_METHOD(get_dim_value_id);
VOQ_MODEL_METHOD(get_dim_id_desc);
VOQ_MODEL_METHOD(is_computed);
VOQ_MODEL_METHOD(get_dim_order);
VOQ_MODEL_METHOD(get_dim_precedence);

// grid_index.cpp
VOQ_MODEL_METHOD(clear_soft_resizes);

// cell_text.cpp
VOQ_MODEL_METHOD(get_cell_text);

// compute_link.cpp
VOQ_MODEL_METHOD(set_compute_class);
VOQ_MODEL_METHOD(get_compute_class);
VOQ_MODEL_METHOD(update_viewers);

// table_settings.cpp
VOQ_MODEL_METHOD(set_format);
VOQ_MODEL_METHOD(get_format);
VOQ_MODEL_METHOD(set_multiplier);
VOQ_MODEL_METHOD(get_multiplier);
VOQ_MODEL_METHOD(set_range);
VOQ_MODEL_METHOD(get_range);

// model_flags.cpp
VOQ_MODEL_METHOD(get_model_attributes);
VOQ_MODEL_METHOD(set_model_attributes);
VOQ_MODEL_METHOD(set_template_new);
VOQ_MODEL_METHOD(get_template_new);
VOQ_MODEL_METHOD(set_template_changed);
VOQ_MODEL_METHOD(get_template_changed);
VOQ_MODEL_METHOD(set_flag);
VOQ_MODEL_METHOD(get_flag);

#undef VOQ_MODEL_METHOD

}  // namespace voq::model
