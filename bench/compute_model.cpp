// Computed accounts of a P&L read through the Consolidation Model: 2,000 accounts by 36 months (three
// years of quarters and months), with 200 computed accounts (100 ratios of two accounts, 100
// year-to-date sums) shown for every month and read through _GET_CELL_TEXT_ with the computed-cell
// cache reset before each run. Writes the leaf cells as CSV for the SQL side of the comparison
// (bench/compute_model/run) and prints one JSON object: the median seconds of the runs and the sum of
// every value read.
//
//   compute_model [RUNS] [CSV]      (defaults 3 runs, no CSV)
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_fdb.h"
#include "common/fdb_description.h"
#include "common/fdb_entry.h"
#include "common/fdb_handle.h"
#include "engine_calls.h"
#include "frame.h"
#include "voqhost/catalog.h"
#include "voqhost/jump.h"
#include "voqhost/lists.h"
#include "voqhost/modules.h"
#include "voqhost/objects.h"
#include "voqtrie/engine.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Args = std::vector<HostCallArgument>;

constexpr int32_t kAccounts = 2000;
// Ratio c divides account 2c by account 2c + 1, and the year-to-date sums take accounts 0 to 99,
// so kAccounts must stay at least 2 * kRatios and at least kYearToDate.
constexpr int32_t kRatios = 100;
constexpr int32_t kYearToDate = 100;
constexpr int32_t kYears = 3;
constexpr int32_t kPeriods = kYears * 17;  // a year, its 4 quarters and 12 months
constexpr int32_t kMonths = kYears * 12;
// Width of every label and ID in the FDB. The longest label, "Account 1999", takes 12 characters;
// put() cuts longer text without notice, which could make two members look alike.
constexpr int32_t kWidth = 16;

int fail(const char* what) {
  std::fprintf(stderr, "compute_model: %s\n", what);
  return 1;
}

// Gives both the label stored in the FDB and the name written into the formulas. The two must
// agree for a formula to refer to a stored account.
std::string account_label(int32_t a) {
  return "Account " + std::to_string(a);
}

// Period member m: its level, long label and ID; months get their index 0..35 in *month.
void period(int32_t m, int16_t* level, std::string* label, std::string* id, int32_t* month) {
  // Each year takes 17 consecutive members. Member 24 has year 1 and r 7, so quarter 1 and k 2:
  // month 5 of 2025, label "..M5 2025", *month 16.
  const int32_t year = m / 17, r = m % 17;
  const std::string y = std::to_string(2024 + year);
  *month = -1;
  if (r == 0) {
    *level = 0, *label = y, *id = "Y" + y;
  } else {
    // After the year come four groups of four members, each a quarter (k = 0) followed by its
    // three months (k = 1 to 3).
    const int32_t quarter = (r - 1) / 4, k = (r - 1) % 4;
    if (k == 0) {
      *level = 1, *label = ".Q" + std::to_string(quarter + 1) + " " + y,
      *id = "Q" + y + "-" + std::to_string(quarter + 1);
    } else {
      const int32_t mm = quarter * 3 + k;
      *level = 2, *label = "..M" + std::to_string(mm) + " " + y, *id = "M" + y + "-" + std::to_string(mm);
      *month = year * 12 + mm - 1;
    }
  }
}

// Everything is allocated on `pool`, so the dimension lives as long as the pool. Labels and IDs
// are fixed-width columns padded with blanks, without terminators; `name` must fit in 32
// characters.
FdbDimension* dimension(HostPool* pool, const char* name, char type, int32_t members) {
  auto* d = static_cast<FdbDimension*>(ymalloc(pool, sizeof(FdbDimension), kYmZero));
  new (d) FdbDimension();
  std::memset(d->name, ' ', 32);
  std::memcpy(d->name, name, std::strlen(name));
  d->type_letter = type;
  d->member_count = members;
  d->long_width = d->id_width = kWidth;
  d->long_labels = static_cast<char*>(ymalloc(pool, static_cast<std::size_t>(members) * kWidth));
  d->ids = static_cast<char*>(ymalloc(pool, static_cast<std::size_t>(members) * kWidth));
  d->levels = static_cast<int16_t*>(ymalloc(pool, static_cast<std::size_t>(members) * 2, kYmZero));
  // Signs and account types are requested without kYmZero, so the caller has to set them for every
  // member. Levels are requested with it, and write_fdb relies on that for the accounts.
  d->signs = static_cast<int16_t*>(ymalloc(pool, static_cast<std::size_t>(members) * 2));
  d->account_types =
      type == 'A' ? static_cast<int16_t*>(ymalloc(pool, static_cast<std::size_t>(members) * 2)) : nullptr;
  std::memset(d->long_labels, ' ', static_cast<std::size_t>(members) * kWidth);
  std::memset(d->ids, ' ', static_cast<std::size_t>(members) * kWidth);
  return d;
}

// Copies only the text's own characters, so the padding after a short text is the blanks that
// dimension() put there.
void put(char* table, int32_t m, const std::string& text) {
  std::memcpy(table + static_cast<int64_t>(m) * kWidth, text.data(),
              std::min<std::size_t>(text.size(), kWidth));
}

// Writes MB.PNL: every account for every month; values[a][month].
bool write_fdb(const std::vector<std::vector<double>>& values) {
  HostPool* pool = ympoolc(1 << 20, 1 << 20);
  FdbDimension* accounts = dimension(pool, "ACCOUNT", 'A', kAccounts);
  for (int32_t a = 0; a < kAccounts; ++a) {
    put(accounts->long_labels, a, account_label(a));
    put(accounts->ids, a, "A" + std::to_string(a));
    accounts->signs[a] = 1;
    accounts->account_types[a] = 1;  // 'R': revenue, a summing type
  }
  accounts->level_count = 1;
  FdbDimension* periods = dimension(pool, "PERIOD", 'P', kPeriods);
  // Maps a month index to its period member, for example 16 to member 24, because cells are stored
  // only on months and not on quarters or years.
  std::vector<int32_t> month_member(kMonths);
  for (int32_t m = 0; m < kPeriods; ++m) {
    int16_t level = 0;
    std::string label, id;
    int32_t month = 0;
    period(m, &level, &label, &id, &month);
    periods->levels[m] = level;
    periods->signs[m] = 1;
    put(periods->long_labels, m, label);
    put(periods->ids, m, id);
    if (month >= 0) month_member[static_cast<std::size_t>(month)] = m;
  }
  periods->level_count = 3;
  periods->deepest_level = 2;
  // The chain order fixes the key positions: the account is key[0] and the period is key[1].
  accounts->next = periods;
  // write_bench_fdb deletes the pool after the write, so neither dimension may be used once it
  // returns.
  return write_bench_fdb("MB.PNL", pool, accounts, 2, 1024, [&](EngineCalls& calls, tcb* t) {
    // One scratch item serves all 72,000 inserts: 8 bytes of key for two int32 members and 8 bytes
    // for one double.
    TrieItem* item = calls.new_item(t, 8, 8);
    for (int32_t a = 0; a < kAccounts; ++a)
      for (int32_t month = 0; month < kMonths; ++month) {
        item->key[0] = a;
        item->key[1] = month_member[static_cast<std::size_t>(month)];
        item->values[0] = values[static_cast<std::size_t>(a)][static_cast<std::size_t>(month)];
        // The insert gets the address of this pointer and may redirect it, so a fresh copy for
        // each cell keeps `item` on the scratch item.
        TrieItem* ref = item;
        calls.insert_item(t, &ref);
      }
  });
}

// Returns null when the class cannot be loaded; main checks both of its objects before the first
// method call.
HostObject* make(const char* name) {
  int32_t id = 0;
  HostClass* cls = nullptr;
  if (host_class_load(name, static_cast<int32_t>(std::strlen(name)), host_current_task(), 0, &id, &cls) != 0)
    return nullptr;
  return host_object_record(host_class_instantiate(nullptr, cls, 0));
}

// Builds a list with one character item per text and returns its number, the form in which the
// methods take lists. A non-empty `name` is given to every item alike.
int32_t list_of(const std::vector<std::string>& texts, const std::string& name = "") {
  HostListRecord* list = nullptr;
  const int32_t id = host_list_create(&list, nullptr, 'L');
  for (const std::string& t : texts)
    host_list_insert_char(list, t.data(), static_cast<int32_t>(t.size()), -1,
                          name.empty() ? nullptr : name.data(), static_cast<int32_t>(name.size()));
  return id;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, so such an argument, like zero or a negative one,
  // means one run.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const char* csv = argc > 2 ? argv[2] : nullptr;
  const fs::path dir = fs::temp_directory_path() / ("compute_model_" + std::to_string(::getpid()));
  if (!start_bench_host(dir)) return fail("the engine cannot be loaded");
  host_class_catalog_add("VOQ.CLASS.COMPUTE", "PLANCLS");

  // The fixed seed gives the same values in every invocation, so sums and CSV files of separate
  // invocations can be compared.
  std::mt19937_64 random(26);
  std::vector<std::vector<double>> values(kAccounts, std::vector<double>(kMonths));
  // Values run from 100.00 to 9999.99 in steps of 0.01. None is zero, so every ratio has a valid
  // divisor.
  for (auto& row : values)
    for (double& v : row) v = 100 + static_cast<double>(random() % 990000) / 100.0;
  if (!write_fdb(values)) return fail("the FDB cannot be written");
  if (csv != nullptr) {
    std::ofstream out(csv);
    out << "account,month,value\n";
    char line[96];
    for (int32_t a = 0; a < kAccounts; ++a)
      for (int32_t m = 0; m < kMonths; ++m) {
        // 17 significant digits let a reader recover the exact double. Account and month are
        // written as zero-based indexes, not as labels.
        std::snprintf(line, sizeof line, "%d,%d,%.17g\n", a, m,
                      values[static_cast<std::size_t>(a)][static_cast<std::size_t>(m)]);
        out << line;
      }
  }

  HostObject* model = make("VOQ.CLASS.CONSMODEL");
  HostObject* compiler = make("VOQ.CLASS.COMPUTE");
  if (model == nullptr || compiler == nullptr) return fail("the classes cannot be loaded");
  Args a{HostCallArgument::str("MB.PNL")};
  if (host_call_method(model, "_SET_TABLE_", a) != 0) return fail("_SET_TABLE_");
  a = {HostCallArgument::str("VOQ.CLASS.COMPUTE")};
  if (host_call_method(model, "_SET_COMPUTE_CLASS_", a) != 0) return fail("_SET_COMPUTE_CLASS_");
  std::vector<std::string> rows;
  // For c = 3 the formula divides Account 6 by Account 7; for c = 103 it is the year-to-date sum
  // of Account 3, labelled "YTD 3".
  for (int32_t c = 0; c < kRatios + kYearToDate; ++c) {
    const bool ratio = c < kRatios;
    const std::string label = (ratio ? "Ratio " : "YTD ") + std::to_string(ratio ? c : c - kRatios);
    const std::string formula =
        ratio ? "[ACCOUNT='" + account_label(2 * c) + "'] / [ACCOUNT='" + account_label(2 * c + 1) + "']"
              : "YTD([ACCOUNT='" + account_label(c - kRatios) + "'])";
    a = {HostCallArgument::str("ACCOUNT"), HostCallArgument::str(label), HostCallArgument::str(label),
         HostCallArgument::str("C" + std::to_string(c)), HostCallArgument::str("R")};
    if (host_call_method(model, "_ADD_COMPUTED_VALUE_", a) != 0) return fail("_ADD_COMPUTED_VALUE_");
    const int32_t pieces = list_of({formula});
    a = {HostCallArgument::num(pieces), HostCallArgument::num(0), HostCallArgument::str(""),
         HostCallArgument::num(1), HostCallArgument::num(model->number)};
    // The call writes its results back into the arguments: a[1] receives the number of the
    // compiled formula, where 1 or less counts as failure, and a[2] the message text.
    if (host_call_method(compiler, "_COMPILE_FORMULA_", a) != 0 || a[1].number <= 1)
      return fail(("_COMPILE_FORMULA_: " + a[2].text).c_str());
    HostListRecord* formula_list = nullptr;
    // The compiled formula goes into a list of its own, which is nested under the name FORMULA in
    // the list given to the model. The 7 and 10 below are the lengths of the item names.
    const int32_t formula_id = host_list_create(&formula_list, nullptr, 'L');
    host_list_insert_number(formula_list, a[1].number, -1);
    HostListRecord* user = nullptr;
    const int32_t user_id = host_list_create(&user, nullptr, 'L');
    host_list_insert_sublist(user, formula_id, -1, "FORMULA", 7);
    host_list_insert_char(user, "N", 1, -1, "MULTIPLIER", 10);
    a = {HostCallArgument::str("ACCOUNT"), HostCallArgument::str(label), HostCallArgument::num(user_id)};
    if (host_call_method(model, "_SET_DIM_LIST_", a) != 0) return fail("_SET_DIM_LIST_");
    rows.push_back(label);
  }
  std::vector<std::string> columns;
  for (int32_t m = 0; m < kPeriods; ++m) {
    int16_t level = 0;
    std::string label, id;
    int32_t month = 0;
    period(m, &level, &label, &id, &month);
    // Quarters and years come back with month -1 and are skipped, which leaves 36 columns.
    if (month >= 0) columns.push_back(label);
  }
  a = {HostCallArgument::str("ACCOUNT"), HostCallArgument::num(list_of(rows))};
  if (host_call_method(model, "_SET_DISPLAYED_DIM_VALUES_", a) != 0) return fail("rows");
  a = {HostCallArgument::str("PERIOD"), HostCallArgument::num(list_of(columns))};
  if (host_call_method(model, "_SET_DISPLAYED_DIM_VALUES_", a) != 0) return fail("columns");
  a = {HostCallArgument::str("PERIOD")};
  if (host_call_method(model, "_SET_COLUMN_DIM_", a) != 0) return fail("_SET_COLUMN_DIM_");
  // The values are read back from this text, so each enters the sum rounded to eight decimals.
  a = {HostCallArgument::str("F24.8")};
  if (host_call_method(model, "_SET_FORMAT_", a) != 0) return fail("_SET_FORMAT_");

  // Element i - 1 is a one-item list holding position i, used for rows and columns alike. Building
  // them here keeps list creation out of the measured time.
  std::vector<int32_t> positions;
  for (int32_t i = 1; i <= static_cast<int32_t>(std::max(rows.size(), columns.size())); ++i) {
    HostListRecord* list = nullptr;
    positions.push_back(host_list_create(&list, nullptr, 'L'));
    host_list_insert_number(list, i, -1);
  }
  std::vector<double> times;
  double sum = 0;
  long cells = 0;
  Args text{HostCallArgument::num(0), HostCallArgument::num(0), HostCallArgument::str("")};
  for (int run = 0; run < runs; ++run) {
    Args none;
    // Called before the clock starts, so the reset itself is not measured. Without it, later runs
    // could read cached results.
    host_call_method(model, "_UPDATE_VIEWERS_", none);  // every computed cell is computed again
    // Restarted for each run, so the printed sum and cell count are those of the last run, not
    // totals over all runs.
    sum = 0;
    cells = 0;
    const auto t0 = Clock::now();
    for (std::size_t r = 0; r < rows.size(); ++r)
      for (std::size_t c = 0; c < columns.size(); ++c) {
        text[0].number = positions[r];
        text[1].number = positions[c];
        // The argument is reused for every cell; clearing it keeps the previous cell's text from
        // being read again.
        text[2].text.clear();
        if (host_call_method(model, "_GET_CELL_TEXT_", text) != 0) return fail("_GET_CELL_TEXT_");
        double value = 0;
        const std::string& shown = text[2].text;
        // from_chars does not skip leading blanks, so parsing starts at the first other character.
        // Blank or unreadable text leaves value at 0 but still counts as a cell.
        if (const std::size_t start = shown.find_first_not_of(' '); start != std::string::npos)
          std::from_chars(shown.data() + start, shown.data() + shown.size(), value);
        sum += value;
        ++cells;
      }
    times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  std::sort(times.begin(), times.end());
  // The middle of the sorted times: the second of three runs, or the upper of the two middle ones
  // when the number of runs is even.
  std::printf("{\"seconds\": %.6f, \"cells\": %ld, \"sum\": %.10g}\n", times[times.size() / 2], cells, sum);
  host_object_terminate(compiler);
  host_object_terminate(model);
  fs::remove_all(dir);
  return 0;
}
