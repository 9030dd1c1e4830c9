// The compute class of the Consolidation Model (deliverable plancls): its method table and the
// routines behind it.
//
// The class keeps no instance record: what outlives a call (stored formulas, open data sets) belongs to
// the host task. An object is usable between _INIT_ (the parent class's set-up ran) and _TERM_.
//
// Slots (the host maps names to slots per class; _INIT_ is slot 1 and _TERM_ slot 4 here):
//   0 _COMPILE_FORMULA_   1 _INIT_              2 _GET_FORMULA_TEXT_      3 _COMPUTE_
//   4 _TERM_              5 _GET_FORMULA_DISPLAY_TEXT_                    6 _FREE_FORMULA_
//   7 _EVALUATE_FORMULA_  8 _WRITE_FORM_        9 _DEFINE_FORMULA_       10 _DELETE_FORMULA_
//  11 _DELETE_DEP_STRUCTS_                     12 _CHECK_DEPENDENCIES_
//  13 _RENAME_FORMULA_MEMBER_ (sent by the model when a member that formulas name is renamed)
// _COMPUTE_ and _GET_FORMULA_DISPLAY_TEXT_ (compute_methods.cpp) and _WRITE_FORM_ (form_methods.cpp)
// work on a Consolidation Model, reached through the model's private interface (model_calls.h).
#pragma once

#include <cstdint>
#include <span>

#include "compute_context.h"
#include "method_table.h"
#include "voqhost/objects.h"

namespace voq::compute {

inline constexpr const char* kComputeClassName = "VOQ.CLASS.COMPUTE";
inline constexpr int32_t kComputeSlotCount = 14;

// The class's name and module as the host knows them.
inline constexpr ClassIdentity kComputeClass{kComputeClassName, "PLANCLS"};

// The class's methods: the one list from which the registration and the vector are built.
std::span<const MethodEntry> compute_class_methods();

// Prepares a context for one call (see ComputeContext). With a model: has_model and the model's time
// dimension.
void build_compute_context(ComputeContext* ctx, HostListRecord* model, EnvironmentRecord* environment,
                           HostObject* compute_object, HostListRecord* names_list, HostListRecord* ids_list);
// Reads the model's RP_TIME items into the context once (names and values, last item first); an
// append that fails sets the error with 583/37.
void load_period_labels(ComputeContext* ctx);

// Joins the character items of a list into one formula text, drops trailing blanks and compiles it.
// 0 for an empty or blank text (nothing compiled), otherwise what compile_formula returns.
int32_t compile_formula_list(HostListRecord* list, ComputeContext* ctx, int32_t store);

// _COMPUTE_ (compute_methods.cpp). Form mode (from _WRITE_FORM_) passes nine arguments: the six of the
// model's request, then the open AuditDataSet, the FormCells and the FormAxes (form_write.h) as the
// value words of descriptors 8 to 10.
int compute_method(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);

// A new list holding the items of an ID list (dimension -> member ID) with each member named as its
// dimension shows it (describe_member_id); the list's id, or 0.
int32_t ids_to_names_list(HostListRecord* ids, ComputeContext* ctx);

}  // namespace voq::compute
