// The detail data summary behind explodes: a data set (the detail data, usually restricted by a
// where clause) summarised into a complete ZELL database in memory, with every total cell.
//
// summarise_detail_data reads the request's data set once through the SummaryPass
// (summary_pass.h) and builds a ZellDatabase that a model uses exactly as one it opened from a
// member: the header (version 99999, private to request.stamp), one ZellClassRecord per class in
// request order with its value block (the values in display order, then "Total" as the last
// value), a copy of the request's analysis variables, and the work arrays of the crossing query.
// Its cells are one CellSet, linked as the database's first and last cell set, holding a cell for
// every combination of values and totals of all classes (kCellSetTotals): key j of a cell is a
// value position of class j, the class's value_count - 1 standing for its total.
//
// Classes named among request.seed_classes (the parent table's column classes) start with the
// parent's values at the parent's value numbers and in the parent's order; values met only in
// the detail data follow them. Every cell key is a display position, also under sorted and
// descending orders.
//
// The database has no stored hierarchy (hierarchy_count 0): its cells are the cell set. It owns
// everything it holds (its pool, and the cell set's pool, released by close_zell_database).
#pragma once

#include <cstdint>

#include "cube/database/crossing_query.h"
#include "cube/database/zell_database.h"
#include "cube/database/zell_writer.h"

namespace voq::cube {

// 0 with *database and *cell_set set; -1 for a request without classes or analysis variables (no
// message), a variable missing from the data set (146/411) or no observation selected (584/82);
// kZellNoMemory (584/58). After a failure nothing is handed out and nothing is left allocated.
// The request's variable records are not changed; the caller closes the data set.
int summarise_detail_data(SummaryRequest* request, ZellDatabase** database, CellSet** cell_set);

// 1 when one of the `count` records has the 8-character name (*out, when not null, set to it);
// else 0.
int find_named_record(ZellClassRecord* const* records, int32_t count, const char* name8,
                      ZellClassRecord** out);

}  // namespace voq::cube
