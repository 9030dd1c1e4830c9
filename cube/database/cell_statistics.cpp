/*
 * Derives one cell's statistics from the base sums a CellSet stores, in two layers. The lower one
 * only reads the set: it finds the cell and its percent base, describes the variables and passes
 * them to derive_statistics, which marks spreads it left missing. The upper one writes into the
 * database's shared statistic_work, then turns the marks into log warnings. The set's
 * spread_warned bits keep those from repeating.
 */
#include "cube/database/cell_statistics.h"

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "cube/statistics/derived_statistics.h"
#include "voqhost/message_ids.h"
#include "voqhost/messages.h"
#include "voqhost/strings.h"

namespace voq::cube {

int derive_cell_statistics_into(const CellSet* cs, const int32_t* key, const uint32_t* requested,
                                int32_t total_position, int32_t total_value, double* out,
                                uint8_t* unreliable) {
  const CellEntry* cell = find_cell(cs, key);
  // This return comes before any write, so out and unreliable keep what the caller had in them.
  if (cell == nullptr || (cell->cell_flags & kCellComputed) != 0) return 0;
  const CellEntry* total = nullptr;
  constexpr int32_t kOnStack = 16;  // keys and variables of common tables need no allocation
  if (total_position >= 0 && total_value >= 0 && total_position < cs->class_count) {
    int32_t on_stack[kOnStack];
    std::vector<int32_t> on_heap;
    int32_t* total_key = on_stack;
    if (cs->class_count > kOnStack) {
      on_heap.resize(static_cast<std::size_t>(cs->class_count));
      total_key = on_heap.data();
    }
    // The percent base differs from the cell in one key only: {2, 5, 1} with position 1 and value
    // 9 looks up {2, 9, 1}.
    std::copy(key, key + cs->class_count, total_key);
    total_key[total_position] = total_value;
    total = find_cell(cs, total_key);
    // A computed cell has no stored sums to divide by, so it counts as no base.
    if (total != nullptr && (total->cell_flags & kCellComputed) != 0) total = nullptr;
  }
  const ZellDatabase* db = cs->database;
  StatisticVariable on_stack[kOnStack];
  std::vector<StatisticVariable> on_heap;
  std::span<StatisticVariable> variables(on_stack, static_cast<std::size_t>(db->header.variable_count));
  if (db->header.variable_count > kOnStack) {
    on_heap.resize(static_cast<std::size_t>(db->header.variable_count));
    variables = on_heap;
  }
  // Variables that request nothing are described too, since the cell's sums lie variable after
  // variable: with three bits in the first mask, the second variable's sums start at index 3.
  for (int32_t v = 0; v < db->header.variable_count; ++v) {
    variables[v].base_mask = static_cast<uint32_t>(db->variables[v].statistic_mask);
    variables[v].weighted = has_weight_variable(db->variables[v].weight_name);
  }
  derive_statistics(variables, cs->statistics(cell), total != nullptr ? cs->statistics(total) : nullptr,
                    requested, out, db->header.missing_value, unreliable);
  return 1;
}

namespace {

uint64_t spread_warning_bit(int32_t variable) {
  // Shifting a 64-bit value by 64 or more is undefined, so variables from 63 on share the top bit
  // and one warning serves them all.
  return uint64_t{1} << std::min(variable, 63);
}

}  // namespace

bool spread_warning_due(const CellSet* cs, int32_t variable) {
  return (cs->spread_warned & spread_warning_bit(variable)) == 0;
}

void warn_unreliable_spread(CellSet* cs, int32_t variable) {
  // A variable whose spread the stored sums cannot carry is named once per table.
  if (!spread_warning_due(cs, variable)) return;
  cs->spread_warned |= spread_warning_bit(variable);
  const std::string name = host_trim(cs->database->variables[variable].name, 8);
  ypmlog(msg584::kSpreadNotReliable, name, name);
}

int derive_cell_statistics(CellSet* cs, const int32_t* key, const uint32_t* requested, int32_t total_position,
                           int32_t total_value) {
  const ZellDatabase* db = cs->database;
  constexpr int32_t kOnStack = 16;
  uint8_t flags_on_stack[kOnStack] = {};
  std::vector<uint8_t> flags_on_heap;
  uint8_t* unreliable = flags_on_stack;
  if (db->header.variable_count > kOnStack) {
    flags_on_heap.assign(static_cast<std::size_t>(db->header.variable_count), 0);
    unreliable = flags_on_heap.data();
  }
  // The next call on any set of this database overwrites statistic_work.
  if (derive_cell_statistics_into(cs, key, requested, total_position, total_value, db->statistic_work,
                                  unreliable) == 0)
    return 0;
  for (int32_t v = 0; v < db->header.variable_count; ++v)
    if (unreliable[v] != 0) warn_unreliable_spread(cs, v);
  return 1;
}

}  // namespace voq::cube
