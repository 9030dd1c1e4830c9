// The arithmetic of currency conversion: rounding, the three triangulation paths, direct rates,
// and the diagnostic lines. Nothing here touches a trie.
#include <cmath>
#include <cstring>

#include "voqhost/messages.h"
#include "voqtrie/currency_conversion.h"

namespace {

// Converts one amount at a time: convert_amount chooses a path from the euro standing of both
// currencies, takes a rate through take_rate and fills a ConvertedAmount, which
// conversion_diagnostics can turn into text. With triangulation on, the settings must first come
// from make_triangulation_settings, because the euro paths read their tables and rounding unit
// there. No state is kept here, but take_rate writes into the caller's rate tables. The missing
// marker may itself be NaN, so is_missing does not rely on plain equality alone.
bool is_missing(double v, double missing) {
  return std::isnan(v) || v == missing || std::memcmp(&v, &missing, sizeof v) == 0;
}

// Reads a rate; one of 0 or below is marked in the caller's array as -1.0 and reported as bad.
bool take_rate(double* slot, double* rate) {
  // The negated test makes NaN count as bad too, since comparing NaN with 0 is false.
  if (!(*slot > 0)) {
    *slot = -1.0;
    return false;
  }
  *rate = *slot;
  return true;
}

}  // namespace

// Decimals outside 3 to 9 fall back to 3. For 4 the product is 10000 and the unit 0.0001; powers
// of ten this small are exact in a double, so only the final division rounds.
double intermediate_unit(int32_t decimals) {
  if (decimals < 3 || decimals > 9) decimals = 3;
  double product = 1.0;
  for (int32_t i = 0; i < decimals; ++i) product *= 10.0;
  return 1.0 / product;
}

// Halves go towards positive infinity: with unit 1, 2.5 becomes 3 and -2.5 becomes -2. A unit of
// zero, below zero or NaN leaves x as it is.
double round_to_unit(double x, double unit) {
  if (!(unit > 0)) return x;
  return std::floor((x + unit / 2) / unit) * unit;
}

// Only the half-up mode uses unit; floor and ceiling go to whole numbers, and an unknown mode
// leaves x unrounded.
double round_by_mode(double x, int32_t mode, double unit) {
  switch (mode) {
    case kRoundFloor:
      return std::floor(x);
    case kRoundCeiling:
      return std::ceil(x);
    case kRoundHalfUp:
      return unit != 0 ? std::floor((x + unit / 2) / unit) * unit : x;
    default:
      return x;
  }
}

// Counts the tenfold steps needed to reach 1: a unit of 0.01 takes two and gives 2, while a unit
// of 1 or more gives 0.
int unit_digits(double unit, int fallback) {
  if (!(unit > 0)) return fallback;
  int n = 0;
  for (double u = unit; u < 1.0; u *= 10.0) ++n;
  return n;
}

bool is_local_entry(const CurrencyEntry& entry) {
  return std::memcmp(entry.head, "LOC", 3) == 0;
}

TriangulationSettings make_triangulation_settings(const CurrencyConversion& request) {
  TriangulationSettings s;
  s.mode = request.triangulation;
  // The same fallback as in intermediate_unit, so the digits printed match the unit used for
  // rounding.
  s.decimals = request.intermediate_decimals < 3 || request.intermediate_decimals > 9
                   ? 3
                   : request.intermediate_decimals;
  s.diagnostic_limit = request.diagnostic_limit;
  s.diagnostic_counter = 0;
  s.euro_member = request.euro_member;
  s.euro_rates = request.euro_rates;
  s.euro_to_target = request.euro_to_target;
  s.non_euro_to_euro = request.non_euro_to_euro;
  s.unit = intermediate_unit(request.intermediate_decimals);
  return s;
}

ConvertedAmount convert_amount(const CurrencyConversion& request, const TriangulationSettings& settings,
                               const CurrencyEntry& target, const ConversionCell& cell) {
  ConvertedAmount out;
  const double v = cell.value;
  const bool missing = is_missing(v, request.missing_value);

  // Tested before the rate tables are read, so a cell that needs no conversion cannot fail on a
  // bad rate.
  if ((target.currency_member == cell.currency && target.own_currency != 0) ||
      cell.group == request.group_not_converted) {
    out.path = ConversionPath::kUnconverted;
    out.amount = v;
    return out;
  }

  const int64_t rate_index = cell.base + cell.currency;
  const double rate_in = settings.mode != kTriangulateOff ? settings.euro_rates[cell.currency] : -1.0;
  // With triangulation on, the direct path is left for pairs in which neither currency has euro
  // standing; one such side is enough to go through the euro.
  if (settings.mode == kTriangulateOff || (!(rate_in > 0) && target.euro == 0)) {
    out.path = ConversionPath::kDirect;
    if (!take_rate(&target.rates[rate_index], &out.rate_out)) {
      out.bad_rate = true;
      return out;
    }
    // The missing value passes through unmultiplied, but only after the rate was checked, so a bad
    // rate is reported for it as well.
    out.amount = missing ? v : round_by_mode(v * out.rate_out, request.rounding_mode, request.rounding_unit);
    return out;
  }

  const double d = settings.unit;
  const double big_u = request.rounding_unit;
  out.rate_in = rate_in;
  // Each path takes one rate from its table: the target's rate out of the euro, or for a non-euro
  // currency its rate into the euro.
  double* slot = nullptr;
  if (rate_in > 0 && target.euro != 0) {
    out.path = ConversionPath::kEuroToEuro;
    slot = &target.rates[0];
  } else if (rate_in > 0) {
    out.path = ConversionPath::kEuroToNonEuro;
    if (settings.euro_member >= 0) {
      slot = &target.rates[cell.base + settings.euro_member];
    } else {
      // This table is indexed without the currency, so the innermost stride is divided out: base
      // 270 with stride_3 10 selects rate 27.
      int64_t quotient = request.stride_3 != 0 ? cell.base / request.stride_3 : cell.base;
      slot = &settings.euro_to_target[cell.target_position][quotient];
    }
  } else {
    out.path = ConversionPath::kNonEuroToEuro;
    slot = &settings.non_euro_to_euro[rate_index];
  }
  const bool into_euro = out.path == ConversionPath::kNonEuroToEuro;
  if (!take_rate(slot, into_euro ? &out.rate_in : &out.rate_out)) {
    out.bad_rate = true;
    return out;
  }
  if (into_euro) out.rate_out = target.rates[0];
  if (missing) {
    out.amount = out.intermediate = v;
    return out;
  }
  // The euro amount is rounded to the intermediate unit, or for a non-euro currency to the request's
  // unit; the final amount to the target's unit, or the request's when the target is not a euro one.
  out.intermediate = into_euro ? round_to_unit(v * out.rate_in, big_u) : round_to_unit(v / rate_in, d);
  // Euro rates count units per euro, hence division on the way in and multiplication on the way
  // out: 100 at rate_in 4 is 25.000, and rate_out 1.5 makes 37.50 with a unit of 0.01. The product
  // uses the rounded euro amount, not the raw quotient.
  out.amount = round_to_unit(out.intermediate * out.rate_out,
                             out.path == ConversionPath::kEuroToNonEuro ? big_u : target.rounding_unit);
  return out;
}

std::vector<std::string> conversion_diagnostics(const ConversionCell& cell, const CurrencyEntry& target,
                                                const ConvertedAmount& c,
                                                const TriangulationSettings& settings, double rounding_unit) {
  // The precision goes in as an argument ("%15.*f"), so units below 1e-9 print correctly too.
  std::vector<std::string> lines;
  const int incoming = cell.currency + 1;
  // Exactly three bytes of head are taken, so no terminating null is needed.
  const std::string name(target.head, 3);
  switch (c.path) {
    case ConversionPath::kEuroToEuro:
      lines.push_back(
          ypsstr("EURO to EURO conversion: Incoming currency (#%d) value: %.4f", incoming, cell.value));
      lines.push_back(ypsstr("Euro to incoming currency conversion rate: %.16f", c.rate_in));
      lines.push_back(
          ypsstr("Intermediate converted value (euro): %15.*f", settings.decimals, c.intermediate));
      lines.push_back(ypsstr("Euro to target currency conversion rate:  %.18f", c.rate_out));
      lines.push_back(
          ypsstr("Final currency converted value: %15.*f", unit_digits(target.rounding_unit, 1), c.amount));
      lines.push_back(ypsstr("Target name: %3s.", name.c_str()));
      break;
    case ConversionPath::kEuroToNonEuro:
      lines.push_back(
          ypsstr("EURO to NON-EURO conversion: Incoming currency (#%d) value: %.4f", incoming, cell.value));
      lines.push_back(ypsstr("Euro to incoming currency conversion rate: %.18f", c.rate_in));
      lines.push_back(
          ypsstr("Intermediate converted value (euro): %15.*f", settings.decimals, c.intermediate));
      lines.push_back(ypsstr("Euro to target exchange rate: %.18f", c.rate_out));
      lines.push_back(
          ypsstr("Final currency converted value: %15.*f", unit_digits(rounding_unit, 2), c.amount));
      lines.push_back(ypsstr("Target name: %3s.", name.c_str()));
      break;
    case ConversionPath::kNonEuroToEuro:
      lines.push_back(
          ypsstr("NON-EURO to EURO conversion: Incoming currency (#%d) value: %.4f", incoming, cell.value));
      lines.push_back(ypsstr("Non-euro to EUR exchange rate: %.18f", c.rate_in));
      // The digits follow the request's unit, not settings.decimals, because this path rounds its
      // intermediate amount to that unit.
      lines.push_back(
          ypsstr("Intermediate converted value: %15.*f", unit_digits(rounding_unit, 2), c.intermediate));
      lines.push_back(ypsstr("Euro to target conversion rate:  %.18f", c.rate_out));
      lines.push_back(
          ypsstr("Final currency converted value: %15.*f", unit_digits(target.rounding_unit, 2), c.amount));
      lines.push_back(ypsstr("Euro target name: %3s.", name.c_str()));
      break;
    default:
      break;
  }
  return lines;
}
