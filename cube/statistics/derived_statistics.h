// The statistics a ZELL table can show, and their derivation from a cell's stored base statistics.
//
// A summary database keeps per cell and analysis variable only base statistics (NMISS, N, SUMWGT,
// SUM, MIN, MAX, USS, UWSUM), each only when the variable's base-statistic mask keeps it, in that
// bit order. Everything else (mean, sums of squares, variance, standard deviation and error,
// coefficient of variation, t and its probability, confidence limits of the mean, percentages of a
// total) is derived here, one cell at a time. The module's cell lookup finds the cell and its
// percent-base total cell and hands their statistics to derive_statistics.
//
// Invariants:
//  1. A statistic's number is its index in kStatisticTable, and its mask bit is 1 << index; the
//     stored base statistics are indexes 0 to 7, so a base-statistic mask uses the same bits.
//  2. Missing is the database's own mark (kStatisticMissingValue, the header's missing_value), on
//     input and output, always tested by exact comparison. Callers turn it into the host's missing
//     value for display.
//  3. The values derived do not depend on which other statistics were requested.
//
// Nothing here allocates, logs or keeps state.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace voq::cube {

// The value of a base statistic that has no data (an empty SUM, MIN, MAX, USS or UWSUM).
inline constexpr double kStatisticMissingValue = 1e-37;

enum StatisticIndex : int32_t {
  kStatNmiss = 0,
  kStatN = 1,
  kStatSumwgt = 2,
  kStatSum = 3,
  kStatMin = 4,
  kStatMax = 5,
  kStatUss = 6,
  kStatUwsum = 7,
  kStatRange = 8,
  kStatAvg = 9,
  kStatCss = 10,
  kStatVar = 11,
  kStatStd = 12,
  kStatStderr = 13,
  kStatCv = 14,
  kStatT = 15,
  kStatPrt = 16,
  kStatLclm = 17,
  kStatUclm = 18,
  kStatPctsum = 19,
  kStatPctn = 20,
};

inline constexpr int32_t kStatisticCount = 21;
// The statistic index of a computed value of the _STATS_ pseudo-class: it has no table entry.
inline constexpr int32_t kComputedStatistic = 21;
// Base statistics: the bits a stored cell can carry.
inline constexpr uint32_t kBaseStatisticMask = 0xFF;

constexpr uint32_t statistic_mask(int32_t index) {
  return 1u << index;
}

struct StatisticEntry {
  std::string_view name;  // 8 characters, blank-padded
  uint32_t mask;          // 1 << index
};

// The 21 statistics in index order.
extern const StatisticEntry kStatisticTable[kStatisticCount];

// True when the weight variable name names a variable: its first character is not a blank.
// REQUIRES: weight_name points at least at one character.
inline bool has_weight_variable(const char* weight_name) {
  return weight_name[0] != ' ';
}

// The mask of the statistics that can be shown for a variable keeping base_mask, weighted or not.
uint32_t derivable_statistics(uint32_t base_mask, bool weighted);
// The same, from the variable's stored weight variable name.
inline uint32_t derivable_statistics(uint32_t base_mask, const char* weight_name) {
  return derivable_statistics(base_mask, has_weight_variable(weight_name));
}

// The number of doubles a variable keeping base_mask occupies in a stored cell.
int32_t base_statistic_count(uint32_t base_mask);

// One analysis variable as derivation needs it.
struct StatisticVariable {
  uint32_t base_mask;  // the stored statistic_mask; bits above kBaseStatisticMask are ignored
  bool weighted;       // the variable has a weight variable
};

// The base statistics of one variable of one cell, by index 0..7; absent ones hold missing.
struct BaseStatistics {
  double value[8];
};

// Spreads a variable's kept statistics (stored in bit order) over all eight, missing elsewhere.
BaseStatistics unpack_base_statistics(const double* stored, uint32_t base_mask,
                                      double missing = kStatisticMissingValue);

// Writes the statistics of one variable requested by `requested` (kStatisticTable bits; bits
// above 20 are ignored) to out, one double each, in the output order of kStatisticOutputOrder.
// total holds the percent-base total cell's statistics, or null when there is none (PCTN and
// PCTSUM are then missing). Returns the number of doubles written.
// REQUIRES: out has room for kStatisticCount doubles.
//
// The corrected sum of squares is USS - SUM x SUM / D (D: N, or SUMWGT with weights), a difference of
// two sums that cancel when the mean is large against the spread. Its rounding error is bounded by
// spread_rounding_bound; where the bound leaves fewer than 6 significant digits right (a relative
// error above 5e-7), CSS and everything derived from it (VAR, STD, STDERR, CV, T, PRT, LCLM, UCLM)
// are missing and *unreliable (when given) is set. One value, or MIN equal to MAX, is no spread:
// CSS, VAR and STD are 0 exactly.
int32_t derive_variable_statistics(const BaseStatistics& cell, const BaseStatistics* total, bool weighted,
                                   uint32_t requested, double* out, double missing = kStatisticMissingValue,
                                   bool* unreliable = nullptr);

// A bound of the rounding error of USS - SUM x SUM / D computed from stored sums of n observations
// (each sum accumulated in doubles in any order): (4n + 8) units of the last place of USS, to
// first order (infinite past 2^50 observations).
double spread_rounding_bound(double n, double uss);

// Derives one cell: for each variable in order, the statistics its requested mask asks for, as
// derive_variable_statistics writes them; variables with mask 0 add nothing. cell and total are
// the cells' stored statistics (every variable's kept base statistics in turn); total is null when
// the cell has no percent-base total. Returns the number of doubles written.
// REQUIRES: cell and total hold the sum of base_statistic_count over variables doubles; requested
// has one mask per variable; out has room for kStatisticCount doubles per variable.
// unreliable, when given, gets one entry per variable: 1 where its spread statistics were left
// missing for lack of reliable digits (see derive_variable_statistics), else unchanged.
int32_t derive_statistics(std::span<const StatisticVariable> variables, const double* cell,
                          const double* total, const uint32_t* requested, double* out,
                          double missing = kStatisticMissingValue, uint8_t* unreliable = nullptr);

// The order in which the statistics of one variable are written.
inline constexpr StatisticIndex kStatisticOutputOrder[kStatisticCount] = {
    kStatNmiss, kStatN,     kStatSumwgt, kStatSum,  kStatUwsum, kStatMin,    kStatMax,
    kStatAvg,   kStatRange, kStatUss,    kStatCss,  kStatVar,   kStatStd,    kStatStderr,
    kStatCv,    kStatT,     kStatPrt,    kStatLclm, kStatUclm,  kStatPctsum, kStatPctn};

// The kind of a class displayed in a table, for percent_base_position.
enum class DisplayedClassKind { kReal, kAnalysis, kStatistics };

// The base of PCTN and PCTSUM: among a table's displayed classes (in display order, the first
// row_class_count of them on the rows), the innermost real class of the axis opposite to the
// _STATS_ pseudo-class. Returns its position in display_order, or -1 when _STATS_ is not
// displayed or the opposite axis has no real class. The caller passes that class's key position
// and total value number to the cell lookup.
int32_t percent_base_position(std::span<const DisplayedClassKind> display_order, int32_t row_class_count);

}  // namespace voq::cube
