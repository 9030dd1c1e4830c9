// What the viewer families of the Consolidation Model share (viewer_blocks.cpp, viewer_attachment.cpp,
// sizes.cpp, drag_drop.cpp): the request blocks a viewer hangs on a list, the relay of a message to
// the viewers, the corner cells of the grid and the merge of a cell's two attribute sides.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "model_internal.h"
#include "voqhost/viewer_blocks.h"

namespace voq::model {

// The most positions a request vector may hold: one per FDB dimension, and one more for the
// spreadsheet row or column of letters.
int32_t max_request_positions(const ConsolidationModelRecord* model);

// The header request (TERC) a list carries: 0 and *record; 1 no block at all; 2 a block of the
// wrong kind, without its record, without positions or with more positions than a vector holds.
int find_header_request(const ConsolidationModelRecord* model, HostListRecord* list,
                        ViewerInfoRecord** record);

// The viewers receive the message (catalog 146, no inserts) through _SET_MSG_; with none attached it
// is logged.
void relay_to_viewers(ConsolidationModelRecord* model, voq::MessageId message);

// Whether the viewer queries answer at all: not under NOUPDATE, with an FDB, and while every
// dimension shows a value.
bool answers_viewers(const ConsolidationModelRecord* model);

// The dimension named in a corner cell (above the row labels, left of the column headers) at the
// position vector, or null; *axis (when given) receives 1 for a row dimension, 2 for a column one.
DimensionRecord* find_corner_dimension(ConsolidationModelRecord* model, const int32_t* positions,
                                       int32_t count, int32_t* axis);

// A FONT list id when the list has items, else 0.
int32_t font_with_items(int32_t font_list_id);

// Merges the row side's border into a cell's border: TOP and BOTTOM when the row sets them, LEFT and
// RIGHT only where the cell has none; the side flags ORed.
void merge_row_border(BorderRecord* cell, const BorderRecord& row);

// A position list read with its numbers (an empty list gives an empty vector). False when an item is
// not a number or the list holds more than `limit` items.
bool read_positions(HostListRecord* list, int32_t limit, std::vector<int32_t>* positions);

// The code of a drag operation word: MOVE 6083, COPY 3007, LINK 6219 for a word that begins the
// keyword (ignoring case, tried in that order); 0 for any other word.
int dnd_operation_code(std::string_view word);

}  // namespace voq::model
