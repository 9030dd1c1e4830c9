// Our side of the summary database benchmark: `voq-cube-summary-ours DATA OUT WORK`.
//
// Imports DATA/rows.csv (REGION, PRODUCT, CHANNEL, YEAR, AMOUNT, QTY) into a data set in WORK (not
// timed). Then, timed (printed as BENCH_SECONDS=): _SUMMARY_ZELL_ of a ZELL Model over the four
// class variables, keeping N, SUM and USS of AMOUNT and QTY (what count, sum, mean and standard
// deviation need), with NWAY and the 14 other non-empty crossings of the classes as hierarchies,
// so that the database answers every grouping of GROUP BY CUBE; the model opens the database as
// part of the method. Writes to OUT one line "cells,n": the cells of all hierarchies plus the
// grand total, and the sum of N of AMOUNT over them (the peers' count(*) and sum(count(amount))).
// Also prints BENCH_CPU_SECONDS= (the process's CPU time over the call) and MEMBER_DIGEST= (FNV-1a of
// the member's bytes with its creation time and owner stamp zeroed), so that runs of two builds can
// be checked byte for byte. VOQ_CONSOLIDATION_THREADS=N sets the worker threads (default: the
// machine's cores).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "cpu_seconds.h"
#include "cube/database/crossing_query.h"
#include "cube/database/zell_format.h"
#include "cube/object/zell_model.h"
#include "voqhost/catalog.h"
#include "voqhost/csv.h"
#include "voqhost/lists.h"
#include "voqhost/messages.h"
#include "voqhost/objects.h"
#include "voqhost/parallel.h"
#include "voqhost/strings.h"

using namespace voq::cube;

namespace {

int fail(const std::string& what) {
  std::cerr << "voq-cube-summary-ours: " << what << "\n";
  return 1;
}

int32_t new_list(HostListRecord** list) {
  return host_list_create(list, host_current_task(), 'L');
}

// FNV-1a of the member's bytes, the fields that change from run to run zeroed; 0 when unreadable.
// Read in pieces, so that the digest adds nothing to the peak memory measured.
uint64_t member_digest(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::size_t created = kZellPreambleLength + ZellHeaderOffsets::created,
                    stamp = kZellPreambleLength + ZellHeaderOffsets::owner_stamp;
  std::vector<char> piece(std::size_t{1} << 16);
  uint64_t h = 0xcbf29ce484222325ULL;
  std::size_t at = 0;
  while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0) {
    const auto n = static_cast<std::size_t>(in.gcount());
    for (std::size_t i = 0; i < n; ++i, ++at) {
      const bool zeroed = (at >= created && at < created + 8) || (at >= stamp && at < stamp + 8);
      h = (h ^ (zeroed ? 0u : static_cast<unsigned char>(piece[i]))) * 0x100000001b3ULL;
    }
  }
  return at < kZellPreambleLength + kZellHeaderLength ? 0 : h;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return fail("usage: voq-cube-summary-ours DATA OUT WORK");
  const std::string data = argv[1], out = argv[2], work = argv[3];
  if (const char* threads = std::getenv("VOQ_CONSOLIDATION_THREADS"))
    host_set_worker_threads(std::atoi(threads));
  if (host_define_library("BW", work) != 0) return fail("the work library cannot be defined");
  if (!host_entry_exists("BW", "ROWS", "sqlite")) {
    int64_t rows = 0;
    if (host_import_csv(data + "/rows.csv", "BW.ROWS", &rows) != 0)
      return fail("the rows cannot be imported");
  }
  const char* name = "ZUZIDUD.QUP.ZELL_M";
  host_class_catalog_add(name, "VOQOCUBE");
  int32_t class_id = 0;
  HostClass* cls = nullptr;
  if (host_class_load(name, static_cast<int32_t>(std::strlen(name)), host_current_task(), 0, &class_id,
                      &cls) != 0)
    return fail("the ZELL Model class cannot be loaded");
  HostObject* object = host_object_record(host_class_instantiate(nullptr, cls, 0));
  if (object == nullptr) return fail("no object");

  const std::vector<std::string> classes = {"REGION", "PRODUCT", "CHANNEL", "YEAR"};
  HostListRecord *class_list = nullptr, *hierarchies = nullptr, *analysis = nullptr;
  const int32_t class_id_list = new_list(&class_list), hierarchy_id = new_list(&hierarchies),
                analysis_id = new_list(&analysis);
  for (const std::string& c : classes)
    host_list_insert_char(class_list, "", 0, -1, c.data(), static_cast<int32_t>(c.size()));
  // Every proper non-empty subset of the classes, larger ones first, so that each rolls up from a
  // crossing written before it.
  for (int size = 3; size >= 1; --size) {
    for (unsigned mask = 1; mask < 15; ++mask) {
      if (__builtin_popcount(mask) != size) continue;
      HostListRecord* sub = nullptr;
      const int32_t sub_id = new_list(&sub);
      for (int c = 0; c < 4; ++c)
        if (mask & (1u << c))
          host_list_insert_char(sub, classes[c].data(), static_cast<int32_t>(classes[c].size()), -1);
      host_list_insert_sublist(hierarchies, sub_id, -1);
    }
  }
  for (const char* v : {"AMOUNT", "QTY"}) {
    HostListRecord* stats = nullptr;
    const int32_t stats_id = new_list(&stats);
    for (const char* s : {"N", "SUM", "USS"})
      host_list_insert_char(stats, s, static_cast<int32_t>(std::strlen(s)), -1);
    host_list_insert_sublist(analysis, stats_id, -1, v, static_cast<int32_t>(std::strlen(v)));
  }
  std::vector<HostCallArgument> arguments = {
      HostCallArgument::str("BW.ROWS"), HostCallArgument::str("BW.CUBE"),
      HostCallArgument::num(class_id_list), HostCallArgument::num(hierarchy_id),
      HostCallArgument::num(analysis_id)};
  MessageRecorder quiet;  // the writer's notes are not part of the output
  const double cpu_start = cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  const int rc = host_call_method(object, "_SUMMARY_ZELL_", arguments);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = cpu_seconds() - cpu_start;
  auto* model = static_cast<ZellModelRecord*>(host_object_instance(object));
  if (rc != 0 || object->error_count != 0 || model == nullptr || model->database == nullptr)
    return fail("_SUMMARY_ZELL_ failed: " + object->last_error_text);
  std::printf("BENCH_SECONDS=%.6f\nBENCH_CPU_SECONDS=%.6f\nMEMBER_DIGEST=%016llx\n", seconds, cpu,
              static_cast<unsigned long long>(member_digest(work + "/cube.zell")));
  std::fflush(stdout);

  // The check: every hierarchy's cells read back, plus the grand total.
  ZellDatabase* db = model->database;
  int64_t cells = 1;
  double n = 0;
  for (int32_t y = 0; y < db->header.hierarchy_count; ++y) {
    const ZellHierarchy& h = db->hierarchies[y];
    std::string names;
    for (int32_t k = 0; k < h.class_count; ++k) names.append(h.class_names + 8 * k, 8);
    CellSet* cs = nullptr;
    if (query_cells(db, h.class_count, names.data(), nullptr, &cs, 0) != 0) return fail("a query failed");
    cells += cs->cell_count;
    for (const CellEntry* e = cs->first_entry; e != nullptr; e = e->next) n += cs->statistics(e)[0];
    if (y == 0) {
      for (const CellEntry* e = cs->first_entry; e != nullptr; e = e->next) n += cs->statistics(e)[0];
    }
    free_cell_set(cs);
  }
  std::ofstream(out) << cells << "," << static_cast<int64_t>(n) << "\n";
  host_object_terminate(object);
  return 0;
}
