// The Consolidation Model's private interface: the routines that the compute class calls directly,
// registered by voqoconm with the host dispatcher under kModelInterfaceId (as the engine registers
// its interface), so that the model's code exists once, in voqoconm. A caller resolves function n
// with host_dispatch(kModelInterfaceId, n) and calls it with the typed signature below; tests of the
// compute class may register a fake vector under the same id.
//
// Word 0 of the vector is the count (kModelInterfaceCount); word n is function n.
#pragma once

#include <cstdint>
#include <string_view>

#include "model_record.h"
#include "voqhost/modules.h"

namespace voq::model {

inline constexpr uint32_t kModelInterfaceId = 0x7c0cd;

enum ModelInterfaceFunction : int {
  kModelRunComputeClass = 1,       // RunComputeClassFn
  kModelCellOnComputedMember = 2,  // CellTestFn
  kModelCellOnComputedValue = 3,   // CellTestFn
  kModelCellOnSummaryLine = 4,     // CellTestFn
  kModelRecordOf = 5,              // RecordOfFn
  kModelMethodRoutine = 6,         // MethodRoutineFn
};
inline constexpr std::uintptr_t kModelInterfaceCount = 7;

// Set in the task's call-state flags (beside bit 8) while the compute class makes a direct call of a
// model method that only reads: the call leaves the model's layout stamp as it is.
inline constexpr uint32_t kModelReadCall = 0x10;

// A layout stamp no model record had before (ConsolidationModelRecord::layout_stamp).
uint64_t next_layout_stamp();

// run_compute_class (compute_link.cpp).
using RunComputeClassFn = double (*)(ConsolidationModelRecord* model, TaskAnchor* anchor,
                                     CallContext* context, char** text, int32_t* text_length,
                                     ComputedCellRecord* cell);
// cell_on_computed_member, cell_on_computed_value, cell_on_summary_line: 1 or 0.
using CellTestFn = int (*)(const ComputedCellRecord* cell, const ConsolidationModelRecord* model);
// The instance record of a model object, or null; its layout stamp stays as it is.
using RecordOfFn = ConsolidationModelRecord* (*)(HostObject* object);
// The implementation of a model method by name or alias (null for a name the class lacks), for the
// compute class's direct calls (it sets the task's call-state bit 8 around them).
using MethodRoutineFn = MethodRoutine (*)(std::string_view name);

// Registers the interface (voqoconm's bind routine does it once). 0, or a host code.
int register_model_interface(ModuleGlobals* owner);

}  // namespace voq::model
