// The cell attribute tree of the Consolidation Model (cell_attributes.cpp): cell keys from address
// lists, the order of the tree, the node lookup of the cell methods and of cell text building.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "model_record.h"

namespace voq::model {

// Presence bits of a cell node's record: which attributes the node sets. 0x4 is the width-default
// bit of every record, not a presence bit.
inline constexpr uint32_t kCellHasProtect = 0x1;
inline constexpr uint32_t kCellHasColor = 0x8;
inline constexpr uint32_t kCellHasBackground = 0x10;
inline constexpr uint32_t kCellHasBorder = 0x20;
inline constexpr uint32_t kCellHasRange = 0x40;
inline constexpr uint32_t kCellHasMultiplier = 0x80;
inline constexpr uint32_t kCellHasFont = 0x100;
inline constexpr uint32_t kCellHasFormat = 0x200;
inline constexpr uint32_t kCellHasPattern = 0x400;
inline constexpr uint32_t kCellHasUser = 0x800;

// The member number of a value text of dimension d: by value name, and while NOUPDATE is set (the
// definition replay) also by ID, short label and long label. -1 when none matches. Logs nothing.
int32_t find_value_member(ConsolidationModelRecord* model, DimensionRecord* d, std::string_view text);

// Fills node's key from an address list (one character item per dimension, named after it). With
// log, failures are logged: 146/490 item count (unless partial), 146/481 unknown dimension, 146/491
// not a character item, 583/80 unknown value, 583/127 (with count) an empty address, a dimension
// named twice or too many items, 583/79 (unless partial) a dimension left out. 0 or -1.
int build_cell_key(ConsolidationModelRecord* model, CellAttributeNode* node, HostListRecord* address,
                   bool log, int32_t* count, bool partial);

// Finds the node of an address. create (setters): the node with an equal key, made with its
// "CELL%d" sublist when there is none. Without create (getters): the first node in tree order that
// covers the cell and has a presence bit of `presence`, or none (*out null, result 0). 0 or -1.
int resolve_cell_attributes(HostListRecord* address, ConsolidationModelRecord* model, CellAttributeNode** out,
                            bool create, uint32_t presence);

// Visits the nodes in tree order (no recursion, no depth limit) until visit returns false.
void walk_cell_tree(ConsolidationModelRecord* model, const std::function<bool(CellAttributeNode*)>& visit);

// The most specific node covering `cell` (a key in match mode) that sets an attribute of `presence`.
CellAttributeNode* first_covering_node(ConsolidationModelRecord* model, const CellAttributeNode* cell,
                                       uint32_t presence);

// Visits every node that covers the cell whose member at each key position p is key[p], most
// specific first (ties: the node naming the dimension of higher precedence), until visit returns
// false. 0, or -1 when no search node could be made (146/3).
int walk_covering_nodes(ConsolidationModelRecord* model, const int32_t* key,
                        const std::function<bool(CellAttributeNode*)>& visit);

// Whether an address names exactly one known value of every dimension (logs nothing).
bool cell_exists(ConsolidationModelRecord* model, HostListRecord* address);

// Re-inserts every node after the precedence order changed.
void resort_cell_tree(ConsolidationModelRecord* model);

}  // namespace voq::model
