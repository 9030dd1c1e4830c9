// Saving and opening a stored trie of 1,000,000 items, against a plain write and read of the same
// number of bytes on the same disk (the physical limit), and the latency of the first lookup after
// an open. Bytes per second are the engine data region's bytes.
//
//   BM_SaveTrie/0              engine_close of a trie built in memory (never swapped) into an entry
//   BM_SaveTrie/1              the same for a trie that swapped while it was built (compacted first)
//   BM_SaveTrie/2              swapped, compaction at save turned off (option 0x20)
//   BM_PlainWrite              write() of the same bytes in 1 MiB pieces
//   BM_OpenAndReadAll/1        engine_open_stored, then every key looked up once; the entry's blocks
//                              are checked against its checksums as they are read
//   BM_OpenAndReadAll/0        the same with the sum file set aside (an entry without checksums)
//   BM_PlainRead               read() of the same bytes
//   BM_OpenFirstLookup         engine_open_stored and one lookup (latency)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "voqhost/catalog.h"
#include "voqhost/memory.h"
#include "voqtrie/engine.h"
#include "voqtrie/engine_interface.h"

namespace {

constexpr int kKeyLength = 4;
constexpr int32_t kItems = 1000000;

// The benchmark's library folder in the temporary directory, removed with its files at exit.
struct BenchDir {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("voq_store_bench_" + std::to_string(::getpid()));
  BenchDir() {
    std::filesystem::create_directories(path);
    host_define_library("BENCH", path);
  }
  ~BenchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

const std::filesystem::path& bench_dir() {
  static const BenchDir dir;
  return dir.path;
}

void key_of(int32_t i, int32_t* key) {
  key[0] = i / 10000;
  key[1] = (i / 100) % 100;
  key[2] = (i / 10) % 10;
  key[3] = i % 10;
}

// A trie of kItems items; swapped: a 16 MiB pool that swaps while building, else 512 MiB.
tcb* build(bool swapped) {
  tcb* t = engine_create(kKeyLength, 1, swapped ? 0 : 512, 0, nullptr);
  TrieItem* scratch = engine_new_item(t, 4 * kKeyLength, 8);
  std::vector<int32_t> order(kItems);
  for (int32_t i = 0; i < kItems; ++i) order[size_t(i)] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  for (int32_t i : order) {
    key_of(i, scratch->key);
    scratch->values[0] = i * 0.5;
    TrieItem* ref = scratch;
    engine_insert_item(t, &ref);
  }
  return t;
}

void release(tcb* t) {
  NodePool* own = t->pool;
  NodePool* shared = t->shared_pool;
  if (shared && shared != own) ymfree(shared);
  ymfree(own);
  ymfree(t->direct_nodes);
  ymfree(t);
}

struct SavedTrie {
  double start = 8, item_length = 0, total_length = 0;
};

SavedTrie save_into(tcb* t, const char* member) {
  bench_dir();
  std::string d = std::string("BENCH   ") + member;
  d.resize(16, ' ');
  d += "FDB     ";
  CatalogEntry* e = nullptr;
  ycopen(&e, d.c_str(), kEntryCreate);
  char prefix[8] = {};
  ycwrite(e, prefix, 8);
  t->entry = e;
  if (getenv("VOQ_BENCH_TIMING")) t->options |= 0x10;
  engine_close(t);
  SavedTrie s{8, double(t->item_stream_size), double(t->stored_size)};
  ycclose(e, 0);
  return s;
}

const SavedTrie& stored() {
  static SavedTrie s = [] {
    tcb* t = build(false);
    SavedTrie r = save_into(t, "STORED");
    release(t);
    return r;
  }();
  return s;
}

void BM_SaveTrie(benchmark::State& state) {
  const bool swapped = state.range(0) != 0;
  double bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    tcb* t = build(swapped);
    if (state.range(0) == 2) t->options |= kOptionNoCompaction;
    state.ResumeTiming();
    SavedTrie s = save_into(t, "SAVED");
    state.PauseTiming();
    bytes += s.total_length;
    release(t);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(bytes));
  state.counters["region_MB"] = bytes / double(state.iterations()) / 1e6;
}
BENCHMARK(BM_SaveTrie)->Arg(0)->Arg(1)->Arg(2)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_PlainWrite(benchmark::State& state) {
  const size_t total = size_t(stored().total_length);
  std::vector<char> buffer(1 << 20, 'x');
  const auto path = bench_dir() / "plain.bin";
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    for (size_t done = 0; done < total;) {
      size_t piece = std::min(buffer.size(), total - done);
      if (::write(fd, buffer.data(), piece) != ssize_t(piece)) state.SkipWithError("write failed");
      done += piece;
    }
    ::close(fd);
  }
  state.SetBytesProcessed(int64_t(total) * int64_t(state.iterations()));
}
BENCHMARK(BM_PlainWrite)->Iterations(3)->Unit(benchmark::kMillisecond);

tcb* open_stored(CatalogEntry** entry) {
  const SavedTrie& s = stored();
  ycopen(entry, "BENCH   STORED  FDB     ", kEntryRead);
  tcb* t = engine_create(kKeyLength, 1, 0, 0, nullptr);
  t->entry = *entry;
  engine_open_stored(t, 0, s.start, s.item_length, s.total_length);
  return t;
}

void BM_OpenAndReadAll(benchmark::State& state) {
  const SavedTrie& s = stored();
  const auto sums = bench_dir() / "stored.fdb.sum", aside = bench_dir() / "stored.sum.aside";
  const bool checked = state.range(0) != 0;
  if (!checked) std::filesystem::rename(sums, aside);
  for (auto _ : state) {
    CatalogEntry* e = nullptr;
    tcb* t = open_stored(&e);
    TrieItem* scratch = static_cast<TrieItem*>(std::calloc(1, sizeof(TrieItem) + 8 + 4 * kKeyLength));
    scratch->values = reinterpret_cast<double*>(scratch + 1);
    scratch->key = reinterpret_cast<int32_t*>(scratch->values + 1);
    double sum = 0;
    for (int32_t i = 0; i < kItems; ++i) {
      key_of(i, scratch->key);
      TrieItem* ref = scratch;
      TrieItem* found = engine_find_item(t, &ref);
      if (found == nullptr)
        state.SkipWithError("key lost");
      else
        sum += found->values[0];
    }
    benchmark::DoNotOptimize(sum);
    engine_close(t);
    release(t);
    std::free(scratch);
    ycclose(e, 0);
  }
  if (!checked) std::filesystem::rename(aside, sums);
  state.SetBytesProcessed(int64_t(s.total_length) * int64_t(state.iterations()));
}
BENCHMARK(BM_OpenAndReadAll)->Arg(0)->Arg(1)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_PlainRead(benchmark::State& state) {
  const SavedTrie& s = stored();
  const auto path = bench_dir() / "stored.fdb";
  std::vector<char> buffer(1 << 20);
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_RDONLY);
    size_t got = 0;
    for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) got += size_t(n);
    ::close(fd);
    benchmark::DoNotOptimize(got);
  }
  state.SetBytesProcessed(int64_t(s.total_length) * int64_t(state.iterations()));
}
BENCHMARK(BM_PlainRead)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_OpenFirstLookup(benchmark::State& state) {
  int32_t i = 0;
  for (auto _ : state) {
    CatalogEntry* e = nullptr;
    tcb* t = open_stored(&e);
    struct {
      TrieItem item;
      double value;
      int32_t key[kKeyLength];
    } scratch{};
    scratch.item.values = &scratch.value;
    scratch.item.key = scratch.key;
    key_of((i += 7919) % kItems, scratch.key);
    TrieItem* ref = &scratch.item;
    benchmark::DoNotOptimize(engine_find_item(t, &ref));
    state.PauseTiming();
    engine_close(t);
    release(t);
    ycclose(e, 0);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenFirstLookup)->Iterations(50)->Unit(benchmark::kMicrosecond);

}  // namespace
