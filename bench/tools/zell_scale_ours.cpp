// Our side of the ZELL scale benchmark: `voq-zell-scale-ours N WORK [OUT]`.
//
// Writes WORK/rows.csv: one row per combination of a class A of N values ("V0000001" ...) and a
// class B of 2 ("p", "q"), with an analysis variable X, and imports it into a data set (not timed).
// Then times, each on its own: _SUMMARY_ZELL_ of A and B keeping N and SUM of X (NWAY only),
// _MAKE_TABLE_ of A by B, and _WRITE_ of that table to a data set. Prints each step's wall and
// CPU seconds (SUMMARY_SECONDS=, MAKE_TABLE_SECONDS=, WRITE_SECONDS= and the same with _CPU_),
// BENCH_SECONDS= and BENCH_CPU_SECONDS= for the three together. With OUT, the written data set is
// exported to OUT as CSV, so that runs of two builds can be compared byte for byte.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "cpu_seconds.h"
#include "voqhost/catalog.h"
#include "voqhost/csv.h"
#include "voqhost/lists.h"
#include "voqhost/messages.h"
#include "voqhost/objects.h"

namespace {

int fail(const std::string& what) {
  std::cerr << "voq-zell-scale-ours: " << what << "\n";
  return 1;
}

int32_t new_list(HostListRecord** list) {
  return host_list_create(list, host_current_task(), 'L');
}

int32_t text_list(const std::vector<std::string>& texts) {
  HostListRecord* list = nullptr;
  const int32_t id = new_list(&list);
  for (const std::string& t : texts)
    host_list_insert_char(list, t.data(), static_cast<int32_t>(t.size()), -1);
  return id;
}

// Class variables of _SUMMARY_ZELL_: items named by the variable, holding the sort order (blank: the
// default).
int32_t class_list(const std::vector<std::string>& names) {
  HostListRecord* list = nullptr;
  const int32_t id = new_list(&list);
  for (const std::string& n : names)
    host_list_insert_char(list, "", 0, -1, n.data(), static_cast<int32_t>(n.size()));
  return id;
}

struct Step {
  const char* name;
  double seconds = 0, cpu = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) return fail("usage: voq-zell-scale-ours N WORK [OUT]");
  const long n = std::atol(argv[1]);
  const std::string work = argv[2];
  if (n < 1) return fail("N must be at least 1");
  if (host_define_library("BW", work) != 0) return fail("the work library cannot be defined");
  {
    std::ofstream csv(work + "/rows.csv");
    csv << "A,B,X\n";
    char line[64];
    for (long i = 0; i < n; ++i)
      for (int b = 0; b < 2; ++b) {
        std::snprintf(line, sizeof line, "V%07ld,%c,%ld.%d\n", i + 1, b == 0 ? 'p' : 'q', (i * 7919) % 1000,
                      b);
        csv << line;
      }
  }
  int64_t rows = 0;
  if (host_import_csv(work + "/rows.csv", "BW.ROWS", &rows) != 0) return fail("the rows cannot be imported");

  const char* name = "ZUZIDUD.QUP.ZELL_M";
  host_class_catalog_add(name, "VOQOCUBE");
  int32_t class_id = 0;
  HostClass* cls = nullptr;
  if (host_class_load(name, static_cast<int32_t>(std::strlen(name)), host_current_task(), 0, &class_id,
                      &cls) != 0)
    return fail("the ZELL Model class cannot be loaded");
  HostObject* object = host_object_record(host_class_instantiate(nullptr, cls, 0));
  if (object == nullptr) return fail("no object");

  HostListRecord* hierarchies = nullptr;
  HostListRecord* analysis = nullptr;
  const int32_t hierarchy_id = new_list(&hierarchies), analysis_id = new_list(&analysis);
  host_list_insert_sublist(analysis, text_list({"N", "SUM"}), -1, "X", 1);
  MessageRecorder quiet;
  Step steps[] = {{"SUMMARY"}, {"MAKE_TABLE"}, {"WRITE"}};
  std::vector<std::vector<HostCallArgument>> arguments = {
      {HostCallArgument::str("BW.ROWS"), HostCallArgument::str("BW.CUBE"),
       HostCallArgument::num(class_list({"A", "B"})), HostCallArgument::num(hierarchy_id),
       HostCallArgument::num(analysis_id)},
      {HostCallArgument::num(text_list({"A", "B"})), HostCallArgument::str(""), HostCallArgument::num(0)},
      {HostCallArgument::str("BW.OUT")}};
  const char* methods[] = {"_SUMMARY_ZELL_", "_MAKE_TABLE_", "_WRITE_"};
  double total = 0, total_cpu = 0;
  for (int s = 0; s < 3; ++s) {
    const double cpu_start = cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    const int rc = host_call_method(object, methods[s], arguments[static_cast<std::size_t>(s)]);
    steps[s].seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    steps[s].cpu = cpu_seconds() - cpu_start;
    if (rc != 0 || object->error_count != 0)
      return fail(std::string(methods[s]) + " failed: " + object->last_error_text + "\n" + quiet.dump());
    total += steps[s].seconds;
    total_cpu += steps[s].cpu;
  }
  for (const Step& s : steps)
    std::printf("%s_SECONDS=%.6f\n%s_CPU_SECONDS=%.6f\n", s.name, s.seconds, s.name, s.cpu);
  std::printf("BENCH_SECONDS=%.6f\nBENCH_CPU_SECONDS=%.6f\n", total, total_cpu);
  std::fflush(stdout);
  if (argc == 4) {
    int64_t written = 0;
    if (host_export_csv("BW.OUT", argv[3], &written) != 0)
      return fail("the written data set cannot be exported");
  }
  host_object_terminate(object);
  return 0;
}
