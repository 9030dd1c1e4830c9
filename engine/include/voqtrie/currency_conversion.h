// Currency conversion of a trie with euro triangulation (engine_convert_currency).
//
// The caller describes the conversion in a CurrencyConversion: a table of target currencies,
// rate arrays indexed by a rate index built from each cell's key, rounding and the triangulation
// settings. engine_convert_currency converts every cell of the source into every entry of the
// table and adds the amounts into a new trie (made with the source's node pool, direct level-0
// handling) whose currency position holds the entry number instead of the incoming currency.
//
// Rate index of a cell K: base = group_map[K[org]] × stride_group + K[p2] × stride_2 + K[p3] ×
// stride_3; rate index = base + K[currency].
//
// Result: 0, or the OR of kConversionBadRate (a rate of 0 or below was met: it is replaced by -1.0
// in the caller's array, the amount is not stored, and no later cell of that sibling chain is
// converted) and kConversionNoOwnCurrency (a kept-currency cell whose currency has no own-currency
// entry: skipped); -1 when the engine error jump arrived (the result then holds a partial trie).
// An empty source gives 0 and no result handle.
//
// The caller's arrays carry no sizes: every index into them is the caller's promise (the rate
// arrays, the group map, the keep flags and the local-currency map must cover every member and
// rate index the trie can produce).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct tcb;

// One currency of the target table.
struct CurrencyEntry {
  char head[40];            // the first 3 characters are the name; "LOC" = each organization's local currency
  int32_t entry_number;     // written by the engine: 0, 1, 2 ... in table order
  int32_t currency_member;  // member of this currency in the input's currency dimension
  uint8_t own_currency;     // non-zero: a cell already in this currency is taken unconverted
  uint8_t euro;             // non-zero: a member currency of the euro
  double* rates;            // by rate index; for a euro currency [0] = rate from the euro
  double rounding_unit;     // smallest amount of this currency (triangulated final amounts)
};

// Rounding modes.
inline constexpr int32_t kRoundFloor = 1;
inline constexpr int32_t kRoundCeiling = 2;
inline constexpr int32_t kRoundHalfUp = 3;

// Triangulation switch values: 0 off, kTriangulateWithDiagnostics on with diagnostic lines, any
// other value on.
inline constexpr int32_t kTriangulateOff = 0;
inline constexpr int32_t kTriangulateWithDiagnostics = 2;

// Result bits.
inline constexpr int kConversionBadRate = 1;
inline constexpr int kConversionNoOwnCurrency = 2;

// The arguments of engine interface function 11 after the handle and the result address, in order.
struct CurrencyConversion {
  CurrencyEntry* first = nullptr;  // the table: [first, end)
  CurrencyEntry* end = nullptr;
  int32_t stride_group = 0;
  int32_t stride_2 = 0;
  int32_t stride_3 = 0;
  const int32_t* group_map = nullptr;  // group per organization member
  int32_t organization_position = 0;
  int32_t rate_position_2 = 0;
  int32_t rate_position_3 = 0;
  int32_t currency_position = 0;
  int32_t local_currency_position = 0;
  double missing_value = 0;
  int32_t rounding_mode = 0;  // kRoundFloor, kRoundCeiling, kRoundHalfUp, else none
  double rounding_unit = 0;   // mode 3 unit; unit of triangulated amounts without their own
  int32_t triangulation = kTriangulateOff;
  int32_t intermediate_decimals = 0;        // below 3 or above 9: 3
  double* non_euro_to_euro = nullptr;       // by rate index
  const double* euro_rates = nullptr;       // per currency member; -1.0 outside the euro
  double* const* euro_to_target = nullptr;  // per table entry: by base / stride_3
  int32_t euro_member = -1;                 // the euro in the currency dimension, or -1
  int32_t group_not_converted = -1;
  int32_t diagnostic_limit = -1;                    // conversions chains that print; -1 = no limit
  const char* keep_currency = nullptr;              // per organization member; 'X' keeps the own currency
  const int32_t* local_currency_entries = nullptr;  // per member of the local-currency position; -1 none
};

// The conversion itself; engine_convert_currency (interface function 11) hands its words to it.
int convert_currency(tcb* source, tcb** out, const CurrencyConversion& request);

// The triangulation state built from a CurrencyConversion when its switch is non-zero.
struct TriangulationSettings {
  int32_t mode = kTriangulateOff;
  int32_t decimals = 3;
  int32_t diagnostic_limit = -1;
  int32_t diagnostic_counter = 0;
  int32_t euro_member = -1;
  const double* euro_rates = nullptr;
  double* const* euro_to_target = nullptr;
  double* non_euro_to_euro = nullptr;
  double unit = 0.001;  // 10^-decimals
};

TriangulationSettings make_triangulation_settings(const CurrencyConversion& request);

// --- The arithmetic, free of the trie (currency_rates.cpp) ---

// 10^-decimals, formed by multiplying 1.0 by 10.0 decimals times; decimals below 3 or above 9
// count as 3.
double intermediate_unit(int32_t decimals);
// floor((x + u/2) / u) × u; a unit of 0 or below leaves x as it is.
double round_to_unit(double x, double unit);
// Mode 1 floor, 2 ceiling, 3 round_to_unit (unit not 0); other modes leave x.
double round_by_mode(double x, int32_t mode, double unit);
// Digits to show for amounts of unit u: how often u must be multiplied by 10.0 to reach 1.0;
// fallback for u of 0 or below.
int unit_digits(double unit, int fallback);

// How one amount was (or was not) obtained.
enum class ConversionPath { kUnconverted, kDirect, kEuroToEuro, kEuroToNonEuro, kNonEuroToEuro };

struct ConvertedAmount {
  ConversionPath path = ConversionPath::kUnconverted;
  bool bad_rate = false;  // a rate of 0 or below was met (and replaced by -1.0); no amount
  double amount = 0;
  double intermediate = 0;  // triangulation: the rounded intermediate amount
  double rate_in = 0;       // triangulation: the incoming side's rate
  double rate_out = 0;      // the rate to the target
};

// The inputs of one conversion of a cell value into one target.
struct ConversionCell {
  double value = 0;
  int32_t currency = 0;         // incoming currency member
  int32_t group = 0;            // group of the organization member
  int64_t base = 0;             // rate index without the currency member
  int32_t target_position = 0;  // index of the target in the table (for euro_to_target)
};

// Converts cell into target. Rates of 0 or below are replaced by -1.0 where they were read.
ConvertedAmount convert_amount(const CurrencyConversion& request, const TriangulationSettings& settings,
                               const CurrencyEntry& target, const ConversionCell& cell);

// The diagnostic lines of one triangulated conversion, as logged (one text per line).
std::vector<std::string> conversion_diagnostics(const ConversionCell& cell, const CurrencyEntry& target,
                                                const ConvertedAmount& converted,
                                                const TriangulationSettings& settings, double rounding_unit);

// True when the first three characters of the entry's head are "LOC".
bool is_local_entry(const CurrencyEntry& entry);
