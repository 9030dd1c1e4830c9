// The Consolidation Model's private interface: the routines that the compute class calls directly,
// registered by voqoconm with the host dispatcher under kModelInterfaceId (as the engine registers
// its interface), so that the model's code exists once, in voqoconm. A caller resolves function n
// with host_dispatch(kModelInterfaceId, n) and calls it with the typed signature below; tests of the
// compute class may register a fake vector under the same id.
//
// Word 0 of the vector is the count (kModelInterfaceCount); word n is function n.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model_record.h"
#include "voqhost/message_ids.h"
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
  kModelComputingKey = 7,          // ComputingKeyFn
  kModelAddressMember = 8,         // AddressMemberFn
  kModelMemberInfo = 9,            // MemberInfoFn
  kModelKeyedCellValue = 10,       // KeyedCellValueFn
  kModelFormulaList = 11,          // FormulaListFn
  kModelDimensionPosition = 12,    // DimensionPositionFn
  kModelKeyedCellValues = 13,      // KeyedCellValuesFn
  kModelComputeFailed = 14,        // ComputeFailedFn
  kModelComputeUnscaled = 15,      // ComputeUnscaledFn
};
inline constexpr std::uintptr_t kModelInterfaceCount = 16;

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

// Cells by key: the compute class reads cells by member number (one per key position) instead of by
// address lists, with the same answers.
//
// The key of the cell whose computation the model sent with these compute lists (its innermost
// compute frame) into key[0..dimension_count): 0, or -1 when the lists are not the ones of the
// running computation.
using ComputingKeyFn = int (*)(const ConsolidationModelRecord* model, int32_t names_list_id,
                               int32_t ids_list_id, int32_t* key);
// The key position and member number of a member named as an address list names it (by ID; by value
// name in an FDB of type 1 and in a dimension without IDs): 0, or -1 (nothing logged).
using AddressMemberFn = int (*)(ConsolidationModelRecord* model, std::string_view dimension,
                                std::string_view text, int32_t* position, int32_t* member);
// The key position of a dimension by name, or -1 (nothing logged).
using DimensionPositionFn = int32_t (*)(ConsolidationModelRecord* model, std::string_view dimension);
// Of member m of the dimension at key position p: its level from 1 and the text an address list names
// it by. 0, or -1 for a position or member out of range.
using MemberInfoFn = int (*)(const ConsolidationModelRecord* model, int32_t position, int32_t member,
                             int32_t* level, std::string_view* address_text);
// keyed_cell_value (dimension_queries.cpp): 0, 1 (a computed cell left alone, compute false), or -1.
using KeyedCellValueFn = int (*)(ConsolidationModelRecord* model, const int32_t* key, CallContext* context,
                                 bool compute, double* value, std::string* text);
// keyed_cell_values (dimension_queries.cpp): the cells along one key position, none computed.
using KeyedCellValuesFn = int (*)(ConsolidationModelRecord* model, int32_t* key, int32_t position,
                                  const int32_t* members, int32_t count, double* values, uint8_t* left);
// The user list that holds the cell's formula, as _GET_CELL_LIST_ and then _GET_DIM_LIST_ of each
// dimension in precedence order find it (the first with items), without a copy: its id, 0 for none,
// or -1 when the model keeps cell lists and with_cell is set (the caller asks _GET_CELL_LIST_ first).
using FormulaListFn = int32_t (*)(const ConsolidationModelRecord* model, const int32_t* key, bool with_cell);

// The compute class's report that the computation the model sent it (its innermost compute frame)
// failed, with the failure's catalog message: the model logs it once per request and takes the cell as
// failed (its text is the message, not a value).
using ComputeFailedFn = void (*)(ConsolidationModelRecord* model, voq::MessageId message,
                                 const std::vector<std::string>& inserts);

// The compute class's report that the value of the computation the model sent it (its innermost
// compute frame) is shown unscaled: a ratio, which the table's multipliers must not scale. The value
// itself is the formula's result; only what the model displays leaves the multiplier out.
using ComputeUnscaledFn = void (*)(ConsolidationModelRecord* model);

// Registers the interface (voqoconm's bind routine does it once). 0, or a host code.
int register_model_interface(ModuleGlobals* owner);

}  // namespace voq::model
