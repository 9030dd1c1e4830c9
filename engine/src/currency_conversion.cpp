// engine_convert_currency: every cell of a trie into every currency of a table, accumulated in a
// new trie keyed by table entry number at the currency position.
#include "voqtrie/currency_conversion.h"

#include <cstring>

#include "consuming_walk.h"
#include "voqhost/memory.h"
#include "voqhost/messages.h"
#include "voqtrie/engine_interface.h"

using namespace voq::engine;

namespace voq::engine {

namespace {

// Visits the source leaf by leaf and books amounts under a copied key whose currency position
// holds a table entry number instead of a currency member. convert_currency creates the result,
// numbers the entries and runs the walk; leaf then either moves the cell to its own-currency entry
// or calls convert_amount entry by entry and hands the amounts to store. The settings object is
// shared by the visitors, so the diagnostic counter runs on through the whole conversion.
struct ConvertVisitor {
  tcb* source;
  tcb* result;
  const CurrencyConversion& request;
  TriangulationSettings& settings;
  int32_t* key;
  std::vector<int32_t> out_key;

  bool admits(int32_t, int32_t) { return true; }

  // Adds amount to the result cell of out_key, then keeps the shared pool within its budget.
  void store(double amount) {
    bool made;
    TrieItem* cell = touch_cell(result, out_key.data(), &amount, &made);
    // touch_cell seeds a new cell with amount, so only a cell that was there before is added to.
    // Source cells that differ only in currency meet here: converted amounts of 10 and 5 become
    // 15.
    if (!made) cell->values[0] += amount;
    keep_pool_within_budget(result, out_key.data());
  }

  void diagnose(const ConversionCell& cell, const CurrencyEntry& target, const ConvertedAmount& c,
                ChainState& chain) {
    if (settings.mode != kTriangulateWithDiagnostics) return;
    if (c.path == ConversionPath::kUnconverted || c.path == ConversionPath::kDirect) return;
    // A limit of -1 means no limit. The counter counts chains, not lines: with a limit of 2 a
    // third chain stays silent, while a chain that has already printed goes on printing for its
    // later cells.
    if (settings.diagnostic_limit != -1 && settings.diagnostic_counter == settings.diagnostic_limit &&
        !chain.printed)
      return;
    if (!chain.printed) {
      chain.printed = true;
      ++settings.diagnostic_counter;
    }
    for (const std::string& line : conversion_diagnostics(cell, target, c, settings, request.rounding_unit))
      ypslog("%s", line.c_str());
  }

  int leaf(TrieItem* item, int32_t, bool, ChainState& chain) {
    // A bad rate met by a cell of this chain stops the rest of it; chains below or beside it, and
    // compressed leaves of the levels above, go on.
    if (chain.own_bits & kConversionBadRate) return 0;
    const double v = item->values[0];
    out_key.assign(key, key + source->key_length);
    const int32_t currency = key[request.currency_position];
    const int32_t org = key[request.organization_position];

    if (request.keep_currency != nullptr && request.keep_currency[org] == 'X') {
      // The first matching own-currency entry takes the value unconverted; without one the cell is
      // left out of the result and the returned bit reports it.
      for (CurrencyEntry* e = request.first; e != request.end; ++e) {
        if (e->currency_member == currency && e->own_currency != 0) {
          out_key[request.currency_position] = e->entry_number;
          store(v);
          return 0;
        }
      }
      return kConversionNoOwnCurrency;
    }

    ConversionCell cell;
    cell.value = v;
    cell.currency = currency;
    cell.group = request.group_map[org];
    // Widening before the multiplication keeps the index from overflowing 32 bits. With strides
    // 100, 20 and 10, group 2 and rate members 3 and 1 give 200 + 60 + 10 = 270, to which
    // convert_amount adds the currency member.
    cell.base = int64_t(cell.group) * request.stride_group +
                int64_t(key[request.rate_position_2]) * request.stride_2 +
                int64_t(key[request.rate_position_3]) * request.stride_3;
    int bits = 0;
    for (CurrencyEntry* e = request.first; e != request.end; ++e) {
      const CurrencyEntry* target = e;
      if (is_local_entry(*e)) {
        // A local entry borrows the rates and rounding unit of the entry listed for this key's
        // local-currency member; a negative index skips it without setting an error bit.
        int32_t local = request.local_currency_entries[key[request.local_currency_position]];
        if (local < 0) continue;
        target = request.first + local;
      }
      cell.target_position = int32_t(target - request.first);
      ConvertedAmount c = convert_amount(request, settings, *target, cell);
      if (c.bad_rate) {
        // Later entries are still converted for this cell; the bit stops only the following leaves
        // of the chain.
        bits |= kConversionBadRate;
        continue;
      }
      diagnose(cell, *target, c, chain);
      // The number comes from e, not target, so a local amount stays under the local entry instead
      // of merging with the currency it borrowed from.
      out_key[request.currency_position] = e->entry_number;
      store(c.amount);
    }
    return bits;
  }
};

}  // namespace

}  // namespace voq::engine

int convert_currency(tcb* source, tcb** out, const CurrencyConversion& conversion) {
  const CurrencyConversion* request = &conversion;
  TriangulationSettings settings;
  if (request->triangulation != kTriangulateOff) settings = make_triangulation_settings(*request);
  if (out != nullptr) *out = nullptr;
  if (trie_root(source) == nullptr) return 0;
  int bits = 0;
  int code = host_guarded(source->error_jump, [&] {
    tcb* result = engine_create(source->key_length, 1, 0, 0, source->pool);
    if (result == nullptr) engine_malloc_error(source);
    result->direct_mode = 1;
    // The handle is passed out before the walk, so when a later step fails and -1 is returned,
    // *out can point to a partly filled result.
    if (out != nullptr) *out = result;
    int32_t number = 0;
    // The numbers 0, 1, 2 and so on are written into the caller's table, and must be set before
    // the walk because leaf uses them as key members.
    for (CurrencyEntry* e = request->first; e != request->end; ++e) e->entry_number = number++;
    run_consuming_walk(source, [&](int32_t* key) {
      ConvertVisitor v{source, result, *request, settings, key, {}};
      bits = consume_list(source, nullptr, key, v);
    });
  });
  return code != 0 ? -1 : bits;
}

// The request keeps the caller's pointers, so the tables must stay valid during the call, and
// rates found to be bad are overwritten in them.
int engine_convert_currency(tcb* source, tcb** out, CurrencyEntry* first, CurrencyEntry* end,
                            int32_t stride_group, int32_t stride_2, int32_t stride_3,
                            const int32_t* group_map, int32_t organization_position, int32_t rate_position_2,
                            int32_t rate_position_3, int32_t currency_position,
                            int32_t local_currency_position, double missing_value, int32_t rounding_mode,
                            double rounding_unit, int32_t triangulation, int32_t intermediate_decimals,
                            double* non_euro_to_euro, const double* euro_rates, double* const* euro_to_target,
                            int32_t euro_member, int32_t group_not_converted, int32_t diagnostic_limit,
                            const char* keep_currency, const int32_t* local_currency_entries) {
  CurrencyConversion request;
  request.first = first;
  request.end = end;
  request.stride_group = stride_group;
  request.stride_2 = stride_2;
  request.stride_3 = stride_3;
  request.group_map = group_map;
  request.organization_position = organization_position;
  request.rate_position_2 = rate_position_2;
  request.rate_position_3 = rate_position_3;
  request.currency_position = currency_position;
  request.local_currency_position = local_currency_position;
  request.missing_value = missing_value;
  request.rounding_mode = rounding_mode;
  request.rounding_unit = rounding_unit;
  request.triangulation = triangulation;
  request.intermediate_decimals = intermediate_decimals;
  request.non_euro_to_euro = non_euro_to_euro;
  request.euro_rates = euro_rates;
  request.euro_to_target = euro_to_target;
  request.euro_member = euro_member;
  request.group_not_converted = group_not_converted;
  request.diagnostic_limit = diagnostic_limit;
  request.keep_currency = keep_currency;
  request.local_currency_entries = local_currency_entries;
  return convert_currency(source, out, request);
}
