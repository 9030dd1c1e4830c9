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
// derive_cell_statistics without a write to the set or the database, so that many threads may
// derive cells of one set at once: the results go to `out` (kStatisticCount doubles per variable),
// and `unreliable` (one entry per variable) gets 1 where a variable's spread was left missing; the
// caller warns of those in cell order by warn_unreliable_spread.
int derive_cell_statistics_into(const CellSet* cell_set, const int32_t* key, const uint32_t* requested,
                                int32_t total_position, int32_t total_value, double* out,
                                uint8_t* unreliable);
// Warns once per cell set that `variable`'s spread statistics were left missing (584/943).
void warn_unreliable_spread(CellSet* cell_set, int32_t variable);
// Whether warn_unreliable_spread of `variable` would log now (it has not warned of it yet).
bool spread_warning_due(const CellSet* cell_set, int32_t variable);

}  // namespace voq::cube
