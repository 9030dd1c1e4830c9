// Our side of the summary benchmark: `voq-summary-ours DATA OUT WORK`.
//
// Imports DATA/rows.csv (REGION, PRODUCT, CHANNEL, YEAR, AMOUNT) into a data set in WORK (not
// timed), runs _SUMMARY_ of the Summary Data Object over the four class variables (timed: printed as
// BENCH_SECONDS=), then reads the FDB back and writes every cell as CSV to OUT, sorted by the key
// columns in byte order. BENCH_MEMORY_MB sets the engine's memory limit (default 256);
// VOQ_CONSOLIDATION_THREADS=N the worker threads (default: the machine's cores).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <numeric>
#include <string>
#include <vector>

#include "common/fdb_description.h"
#include "cpu_seconds.h"
#include "engine_calls.h"
#include "frame.h"
#include "voqhost/catalog.h"
#include "voqhost/csv.h"
#include "voqhost/dataset.h"
#include "voqhost/jump.h"
#include "voqhost/messages.h"
#include "voqhost/objects.h"
#include "voqhost/parallel.h"
#include "voqhost/strings.h"
#include "voqtrie/engine.h"

namespace {

int fail(const std::string& what) {
  std::cerr << "voq-summary-ours: " << what << "\n";
  return 1;
}

// Reads BW.ROWS once through the read list _SUMMARY_ uses (every value raw, as it reads a class
// variable whose format it knows), doing nothing with the values; the seconds taken, wall and CPU.
double bare_read(double* cpu) {
  // A return of -1 stands for a failed or empty read, and main then leaves out the READ lines.
  DataSet* input = host_dataset_open("BW.ROWS", 1);
  if (input == nullptr) return -1;
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = cpu_seconds();
  // AMOUNT must stay first: index 0 is bound to the double, and index i above it to text[i - 1],
  // so PRODUCT goes to text[1].
  const char* names[] = {"AMOUNT  ", "REGION  ", "PRODUCT ", "CHANNEL ", "YEAR    "};
  ReadList* list = nullptr;
  // The first failing call leaves rc nonzero, which ends the binding loop and keeps the row loop
  // from starting.
  long rc = yvgeti(input, 5, &list);
  double amount = 0;
  char text[4][64];  // a number takes the first 8 bytes of its field
  for (int i = 0; i < 5 && rc == 0; ++i) {
    int16_t number = 0;
    VariableAttributes a{};
    rc = yvfind(input, names[i], &number);
    if (rc == 0) rc = yvname(input, number, &a);
    if (rc != 0) break;
    // The list keeps the addresses given here and fills them on each yyvget, so the targets must
    // outlive the row loop. Character lengths are clamped to 1 to 63 to fit the 64-byte fields; a
    // variable of 200 bytes is read as 63.
    if (i == 0)
      rc = yvgetd(list, number, &amount, 8, kGetRaw);
    else
      rc = yvgetd(list, number, text[i - 1],
                  a.type == kVariableNumeric ? 8 : std::clamp<int>(a.length, 1, 63), kGetRaw);
  }
  int64_t rows = 0;
  while (rc == 0 && host_dataset_next(input) == 0 && yyvget(list) == 0) ++rows;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  *cpu = cpu_seconds() - cpu_start;
  yoclose(input, 0);
  return rc == 0 && rows > 0 ? seconds : -1;
}

// Writes every cell of FDB BW.SUMS as CSV, keys in byte order of their labels.
int export_cells(const std::string& out_path) {
  EntryDescriptor d{};
  std::memcpy(d.library, "BW      ", 8);
  std::memcpy(d.member, "SUMS    ", 8);
  std::memcpy(d.type, "FDB     ", 8);
  d.open_mode = kEntryRead;
  d.word1 = 1;
  d.access = 4;
  CatalogEntry* entry = nullptr;
  if (ycopen2(&entry, &d) != 0) return fail("the FDB cannot be opened");
  // The arena for the description is built on this pool, so the pool is deleted last, after the
  // final use of dimensions and labels.
  HostPool* pool = ympoolc(1 << 20, 1 << 20);
  FdbArena arena(pool);
  FdbDescription description;
  if (fdb_read_description(entry, arena, FdbReadOptions{}, &description) != 0) return fail("unreadable FDB");
  // The three vectors run in parallel by dimension. labels[p] is indexed by member number, while
  // order[p] lists the member numbers in label order: labels West, East give order 1, 0.
  std::vector<FdbDimension*> dims;
  std::vector<std::vector<std::string>> labels;
  std::vector<std::vector<int32_t>> order;
  for (FdbDimension* dim = description.first_dimension; dim != nullptr; dim = dim->next) {
    dims.push_back(dim);
    std::vector<std::string> names;
    for (int32_t m = 0; m < dim->member_count; ++m)
      names.push_back(
          host_trim(dim->long_labels + static_cast<std::size_t>(m) * dim->long_width, dim->long_width));
    std::vector<int32_t> sorted(names.size());
    std::iota(sorted.begin(), sorted.end(), 0);
    // Member numbers are sorted instead of the names because the engine's keys are member numbers.
    // The names are moved into labels only afterwards, since the comparison still reads them.
    std::sort(sorted.begin(), sorted.end(), [&](int32_t a, int32_t b) { return names[a] < names[b]; });
    labels.push_back(std::move(names));
    order.push_back(std::move(sorted));
  }
  const int32_t n = static_cast<int32_t>(dims.size());
  std::ofstream out(out_path);
  for (int32_t p = 0; p < n; ++p) out << (p ? "," : "") << host_trim(dims[p]->name, 32);
  out << "," << host_trim(description.header.identification, 32) << "\n";
  // An FDB without engine data gives a file with the heading line alone, which counts as success.
  if (description.header.engine_data_length <= 0) return 0;
  module_globals.cross_module_dispatcher = &host_dispatch;  // a program has no image entry
  if (engine_load() != 0) return fail("the engine cannot be loaded");
  EngineCalls calls = engine_calls();
  JumpBuffer local;
  tcb* t = nullptr;
  // No handle exists yet whose error_jump could catch an engine error, so the creation runs under
  // a local jump buffer; later calls use the handle's own.
  if (host_guarded(local, [&] { t = calls.create(n, 1, 256, 0, nullptr); }) != 0 || t == nullptr)
    return fail("no engine handle");
  t->entry = entry;
  // One position per dimension, each an index into order[p] and not a member number.
  std::vector<std::size_t> at(static_cast<std::size_t>(n), 0);
  char value[64];
  // An engine error inside the block ends it early and shows up as a nonzero rc, which is turned
  // into the exit code after the cleanup.
  int rc = host_guarded(t->error_jump, [&] {
    calls.open_stored(t, 0, description.header.engine_data_start, description.header.item_stream_length,
                      description.header.engine_data_length);
    // The key holds one 4-byte member number per dimension, 16 bytes for four dimensions, and the
    // value is a single double.
    TrieItem* probe = calls.new_item(t, 4 * n, 8);
    // With an empty dimension there are no cells, and order[p][0] in the loop below would not
    // exist.
    for (int32_t p = 0; p < n; ++p)
      if (order[p].empty()) return;
    for (;;) {
      for (int32_t p = 0; p < n; ++p) probe->key[p] = order[p][at[p]];
      // The lookup gets the address of a copy, so probe keeps pointing at its own key, which the
      // label output and the next round still need.
      TrieItem* ref = probe;
      // Every combination of members is tried, so the number of lookups is the product of the
      // dimension sizes; combinations without a stored cell write no line.
      if (TrieItem* item = calls.find_item(t, &ref)) {
        for (int32_t p = 0; p < n; ++p) out << labels[p][static_cast<std::size_t>(probe->key[p])] << ",";
        std::snprintf(value, sizeof value, "%.17g", item->values[0]);
        out << value << "\n";
      }
      // Counts like an odometer with the last dimension fastest, which puts the lines in key order
      // without a sort. With sizes 2 and 3, positions (0,2) go to (1,0), and after (1,2) every
      // position wraps, p becomes -1 and the loop ends.
      int32_t p = n - 1;
      while (p >= 0 && ++at[p] == order[p].size()) at[p--] = 0;
      if (p < 0) break;
    }
  });
  // Runs after a failed read too, under a guard of its own, so that an error while closing does
  // not skip the releases below. The handle goes before the entry it reads from.
  host_guarded(t->error_jump, [&] { calls.close(t); });
  engine_release(t);
  fdb_close_converters(&description);
  ycclose(entry, 0);
  ympoold(pool);
  return rc == 0 ? 0 : fail("engine failure while reading the FDB");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return fail("usage: voq-summary-ours DATA OUT WORK");
  const std::string data = argv[1], out = argv[2], work = argv[3];
  if (const char* threads = std::getenv("VOQ_CONSOLIDATION_THREADS"))
    host_set_worker_threads(std::atoi(threads));
  if (host_define_library("BW", work) != 0) return fail("the work library cannot be defined");
  int64_t rows = 0;
  if (host_import_csv(data + "/rows.csv", "BW.ROWS", &rows) != 0) return fail("the rows cannot be imported");
  const char* name = "ZUZIDUD.QJCLASS.SUMDATA";
  int32_t class_id = 0;
  HostClass* cls = nullptr;
  if (host_class_load(name, static_cast<int32_t>(std::strlen(name)), host_current_task(), 0, &class_id,
                      &cls) != 0)
    return fail("the Summary Data Object class cannot be loaded");
  HostObject* object = host_object_record(host_class_instantiate(nullptr, cls, 0));
  if (object == nullptr) return fail("no object");
  HostListRecord* list = nullptr;
  // The list is filled through its pointer, but the method receives it by its number, list_id.
  int32_t list_id = host_list_create(&list, nullptr, 'L');
  for (const char* v : {"REGION", "PRODUCT", "CHANNEL", "YEAR"})
    host_list_insert_char(list, v, static_cast<int32_t>(std::strlen(v)), -1);
  // Text that is not a number becomes 0 through atof; the default of 256 applies only when the
  // variable is unset.
  const char* mb = std::getenv("BENCH_MEMORY_MB");
  std::vector<HostCallArgument> arguments = {HostCallArgument::str("BW.ROWS"),
                                             HostCallArgument::str("BW.SUMS"),
                                             HostCallArgument::num(list_id),
                                             HostCallArgument::str("AMOUNT"),
                                             HostCallArgument::str(""),
                                             HostCallArgument::str(""),
                                             HostCallArgument::num(mb ? std::atof(mb) : 256)};
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = cpu_seconds();
  int rc = host_call_method(object, "_SUMMARY_", arguments);
  const double cpu = cpu_seconds() - cpu_start;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Success needs both a zero return code and no error recorded on the object.
  if (rc != 0 || object->error_count != 0) return fail("_SUMMARY_ failed: " + object->last_error_text);
  std::printf("BENCH_SECONDS=%.6f\nBENCH_CPU_SECONDS=%.6f\n", seconds, cpu);
  double read_cpu = 0;
  // The plain read gives a yardstick for the summary: 3 s of summary over 1.5 s of reading prints
  // a ratio of 2.00.
  const double read = bare_read(&read_cpu);
  if (read > 0)
    std::printf(
        "READ_SECONDS=%.6f\nREAD_CPU_SECONDS=%.6f\nSUMMARY_OVER_READ=%.2f\nSUMMARY_OVER_READ_CPU=%.2f\n",
        read, read_cpu, seconds / read, cpu / read_cpu);
  // The figures are flushed before the export starts, so they are out even if it fails.
  std::fflush(stdout);
  return export_cells(out);
}
