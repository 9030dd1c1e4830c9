// Our side of consolidation benchmark Q1: reads the generator's member files and leaf cells, loads the
// cells into an engine handle whose node pool is capped (256 MiB by default), consolidates them along
// every hierarchy (signs, ignored edges, account types over the period hierarchy) and writes every
// consolidated cell as "ACCOUNT,PERIOD,ORG,PRODUCT,CURRENCY,VALUE" lines (unsorted; the run command
// sorts them). Prints Q1_SECONDS=<seconds of the consolidation call> and a few timings on stderr.
//
//   consolidation_ours DATA_DIR OUT.csv|- [MEMORY_MB] [optimised]     (- : consolidate, write nothing)
//
// VOQ_CONSOLIDATION_THREADS=N sets the call's worker threads (default: the machine's cores).
// VOQ_BENCH_PROFILE=1 writes the wall and CPU time of every phase of the call to stderr.
// VOQ_CONSOLIDATION_STREAM_LIMIT=BYTES lowers the stream limit the size check before the work holds
// the result against (with VOQ_BENCH_TIMING the check prints its bounds; 1 shows them and stops).
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "consuming_walk.h"
#include "engine_internal.h"
#include "sibling_index.h"
#include "test_hooks.h"
#include "voqhost/messages.h"
#include "voqtrie/consolidation.h"
#include "voqtrie/fdb_records.h"

using namespace voq::engine;  // the engine internals under test

namespace {

const char* const kDimensions[] = {"ACCOUNT", "PERIOD", "ORG", "PRODUCT", "CURRENCY"};
const char* const kFiles[] = {"account.csv", "period.csv", "org.csv", "product.csv", "currency.csv"};
const char kTypeLetters[] = {'A', 'P', 'O', ' ', 'C'};
const char kAccountTypes[] = " resqalfghiobjkmnptcduvwxyz RESQALFGHIOBJKMNPTCDUVWXYZ";

struct Dimension {
  FdbDimension record{};
  std::vector<std::string> ids;
  std::string id_table, label_table;
  std::vector<int16_t> levels, signs, types;
  std::unordered_map<std::string, int32_t> number;
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::vector<std::string> split(const std::string& line, size_t max_fields) {
  std::vector<std::string> out;
  size_t start = 0;
  while (out.size() + 1 < max_fields) {
    size_t comma = line.find(',', start);
    if (comma == std::string::npos) break;
    out.push_back(line.substr(start, comma - start));
    start = comma + 1;
  }
  out.push_back(line.substr(start));
  return out;
}

bool load_dimension(const std::string& path, const char* name, char type, Dimension& d) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    auto f = split(line, 7);  // MEMBER,NODE_ID,PARENT,LEVEL,SIGN,TYPE,DESCR
    if (f.size() < 6) return false;
    d.number[f[1]] = int32_t(d.ids.size());
    d.ids.push_back(f[1]);
    d.levels.push_back(int16_t(std::stoi(f[3])));
    d.signs.push_back(int16_t(std::stoi(f[4])));
    int code = 0;
    if (!f[5].empty()) {
      const char* at = std::strchr(kAccountTypes, f[5][0]);
      if (at != nullptr) code = int(at - kAccountTypes), code = code > 26 ? code - 27 : code;
    }
    d.types.push_back(int16_t(code));
  }
  size_t width = 1;
  for (auto& id : d.ids) width = std::max(width, id.size());
  d.id_table.assign(width * d.ids.size(), ' ');
  for (size_t i = 0; i < d.ids.size(); ++i)
    std::memcpy(&d.id_table[i * width], d.ids[i].data(), d.ids[i].size());
  FdbDimension& r = d.record;
  std::memset(r.name, ' ', sizeof r.name);
  std::memcpy(r.name, name, std::strlen(name));
  r.member_count = int32_t(d.ids.size());
  r.id_width = r.long_width = int32_t(width);
  r.ids = r.long_labels = d.id_table.data();
  r.levels = d.levels.data();
  r.signs = d.signs.data();
  r.type_letter = type;
  if (type == 'A') r.account_types = d.types.data();
  for (int16_t l : d.levels) r.deepest_level = std::max<int32_t>(r.deepest_level, l);
  return true;
}

// Writes every cell as one line, visited by the engine's consuming walk (the trie is spent after).
struct Writer {
  std::FILE* out;
  const std::vector<Dimension>* dims;
  int64_t cells = 0;
  bool admits(int32_t, int32_t) { return true; }
  int leaf(TrieItem* item, int32_t, bool, ChainState&) {
    for (int p = 0; p < 5; ++p) {
      std::fputs((*dims)[size_t(p)].ids[size_t(item->key[p])].c_str(), out);
      std::fputc(',', out);
    }
    char text[32];
    auto end = std::to_chars(text, text + sizeof text, item->values[0]).ptr;  // shortest exact form
    *end++ = '\n';
    std::fwrite(text, 1, size_t(end - text), out);
    ++cells;
    return 0;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: consolidation_ours DATA_DIR OUT.csv|- [MEMORY_MB] [optimised]\n");
    return 2;
  }
  std::string data = argv[1];
  int memory_mb = argc > 3 ? std::atoi(argv[3]) : 256;
  bool optimised = argc > 4 && std::strcmp(argv[4], "optimised") == 0;
  auto t0 = std::chrono::steady_clock::now();
  std::vector<Dimension> dims(5);
  for (int i = 0; i < 5; ++i)
    if (!load_dimension(data + "/" + kFiles[i], kDimensions[i], kTypeLetters[i], dims[size_t(i)])) {
      std::fprintf(stderr, "cannot read %s/%s\n", data.c_str(), kFiles[i]);
      return 1;
    }
  for (int i = 0; i < 4; ++i) dims[size_t(i)].record.next = &dims[size_t(i) + 1].record;

  tcb* t = engine_create(5, 1, memory_mb, 0, nullptr);
  TrieItem* scratch = engine_new_item(t, 20, 8);
  t->missing_value = -1e300;
  t->elim_member = t->dupd_member = t->dupe_member = t->jour_member = t->base_member = t->tota_member = -1;
  t->currency_position = -1;
  t->local_currency_member = -1;
  std::FILE* cells = std::fopen((data + "/cells.csv").c_str(), "r");
  if (cells == nullptr) return 1;
  char line[512];
  std::fgets(line, sizeof line, cells);
  int64_t loaded = 0;
  while (std::fgets(line, sizeof line, cells)) {
    char* field = line;
    for (int p = 0; p < 5; ++p) {
      char* comma = std::strchr(field, ',');
      if (comma == nullptr) return 1;
      auto it = dims[size_t(p)].number.find(std::string(field, size_t(comma - field)));
      if (it == dims[size_t(p)].number.end()) return 1;
      scratch->key[p] = it->second;
      field = comma + 1;
    }
    scratch->values[0] = std::strtod(field, nullptr);
    TrieItem* ref = scratch;
    engine_insert_item(t, &ref);
    ++loaded;
  }
  std::fclose(cells);
  std::fprintf(stderr, "loaded %lld cells in %.2f s (live %lld of budget %lld)\n", (long long)loaded,
               seconds_since(t0), (long long)t->pool->live_nodes, (long long)t->pool->node_budget);

  FdbDimension* first = &dims[0].record;
  uint32_t options =
      kConsolidateIgnoreFruncon | (optimised ? 0 : kConsolidateNonOptimised | kConsolidateNoReorder);
  if (std::getenv("VOQ_BENCH_TIMING")) options |= kConsolidateTiming;
  if (std::getenv("VOQ_BENCH_PROFILE")) engine_set_consolidation_profile(stderr);
  if (const char* threads = std::getenv("VOQ_CONSOLIDATION_THREADS"))
    engine_set_consolidation_threads(std::atoi(threads));
  if (const char* limit = std::getenv("VOQ_CONSOLIDATION_STREAM_LIMIT"))
    engine_set_consolidation_stream_limit(std::strtoull(limit, nullptr, 10));
  auto t1 = std::chrono::steady_clock::now();
  const std::clock_t cpu1 = std::clock();  // the process's CPU time, every thread
  int rc =
      engine_consolidate(t, &first, &dims[0].record, 0, 1, -1, 2, -1, 0, nullptr, nullptr, options, nullptr);
  double q1 = seconds_since(t1);
  const double q1_cpu = static_cast<double>(std::clock() - cpu1) / CLOCKS_PER_SEC;
  if (rc != 0) {
    std::fprintf(stderr, "consolidation failed: %d\n", rc);
    return 1;
  }
  std::fprintf(stderr,
               "consolidated in %.2f s (live %lld, budget %lld, pool bytes %lld, sibling index bytes %lld)\n",
               q1, (long long)t->pool->live_nodes, (long long)t->pool->node_budget,
               (long long)t->pool->bytes_taken, (long long)sibling_index_bytes(t));
  std::printf("Q1_SECONDS=%.3f\nQ1_CPU_SECONDS=%.3f\n", q1, q1_cpu);
  std::fflush(stdout);

  if (std::strcmp(argv[2], "-") == 0) return 0;
  auto t2 = std::chrono::steady_clock::now();
  std::FILE* out = std::fopen(argv[2], "w");
  if (out == nullptr) return 1;
  static char buffer[1 << 20];
  std::setvbuf(out, buffer, _IOFBF, sizeof buffer);
  // Key positions after the call follow the (possibly reordered) dimension chain.
  std::vector<Dimension> ordered;
  std::vector<int> position_of(5);
  int k = 0;
  for (FdbDimension* d = first; d; d = d->next, ++k)
    for (int i = 0; i < 5; ++i)
      if (&dims[size_t(i)].record == d) position_of[size_t(i)] = k;
  std::fputs("ACCOUNT,PERIOD,ORG,PRODUCT,CURRENCY,VALUE\n", out);
  Writer w{out, &dims};
  std::vector<int32_t> key(5);
  if (position_of != std::vector<int>{0, 1, 2, 3, 4}) {
    std::fprintf(stderr, "reordered keys are not written by this program\n");
    return 1;
  }
  consume_list(t, nullptr, key.data(), w);
  std::fclose(out);
  std::fprintf(stderr, "wrote %lld cells in %.2f s\n", (long long)w.cells, seconds_since(t2));
  return 0;
}
