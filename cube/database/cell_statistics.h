// The statistics of one cell of a crossing query: the bridge between a CellSet and the derivation
// of cube/statistics/derived_statistics.h.
#pragma once

#include <cstdint>

#include "cube/database/crossing_query.h"

namespace voq::cube {

// Finds the cell of `key` (class_count value numbers) and derives, for each analysis variable in
// database order, the statistics its requested mask (StatisticTable bits, one mask per variable)
// asks for, into the database's statistic_work in the output order of the statistic table's
// kStatisticOutputOrder; variables with mask 0 add nothing. The percent base (PCTN, PCTSUM) is the
// cell whose key has `total_value` at `total_position` (-1, -1: none, the percentages are
// missing). Missing results are kZellMissing. A variable whose spread statistics are left missing
// because its stored sums cancel (derive_variable_statistics) is warned about once per cell set
// (584/943). 1 when the cell exists and carries stored
// statistics (results written), 0 when it does not exist or is a computed-value cell.
int derive_cell_statistics(CellSet* cell_set, const int32_t* key, const uint32_t* requested,
                           int32_t total_position, int32_t total_value);

}  // namespace voq::cube
