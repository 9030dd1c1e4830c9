// The Consolidation Model's expand and collapse: every level of a ragged 2,000-account hierarchy
// expanded in turn on the rows (36 months on the columns), then collapsed back to the top, against
// building the same row lists from the hierarchy with a plain recursive walk. Prints the times and
// the ratio (model time / walk time).
//
//   model_layout [RUNS]      (default 200 runs of the whole sequence)
//
// The FDB (ACCOUNT: 2,000 members, five levels, ragged; PERIOD: 36 months) is written once into a
// temporary library (not timed). The model's side is what a viewer's request costs: the method
// call, the new displayed-member list, the refreshed DISPLAYED_VALUES item and the re-display. The
// walk builds each row list as the names a viewer shows, from parent-to-children links. Before the
// timing, every list the model shows is checked against the walk's.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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
#include "voqhost/messages.h"
#include "voqhost/modules.h"
#include "voqhost/objects.h"
#include "voqtrie/engine.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int32_t kAccounts = 2000;
constexpr int32_t kMonths = 36;
constexpr int kDepth = 5;
constexpr int32_t kWidth = 20;

double seconds(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The hierarchy as the walk sees it: labels, levels and children in stored (pre-)order.
struct Hierarchy {
  std::vector<std::string> label;
  std::vector<int> level;
  std::vector<std::vector<int>> children;
  std::vector<int> roots;
};

Hierarchy make_hierarchy() {
  Hierarchy h;
  std::mt19937_64 random(21);
  std::vector<int> open;  // the last member of each level
  for (int32_t m = 0; m < kAccounts; ++m) {
    int level = 0;
    if (m > 0) {
      const int previous = h.level.back();
      const auto step = static_cast<int>(random() % 4);
      level = std::clamp(step == 0   ? previous + 1
                         : step == 1 ? previous
                         : step == 2 ? previous - 1
                                     : 1,
                         0, kDepth - 1);
      level = std::min(level, previous + 1);
    }
    h.level.push_back(level);
    h.label.push_back(std::string(static_cast<std::size_t>(level), '.') + "Account " + std::to_string(m));
    h.children.emplace_back();
    open.resize(static_cast<std::size_t>(level));
    if (level == 0)
      h.roots.push_back(m);
    else
      h.children[static_cast<std::size_t>(open.back())].push_back(m);
    open.push_back(m);
  }
  return h;
}

void walk(const Hierarchy& h, int m, int below, std::vector<std::string>& rows) {
  rows.push_back(h.label[static_cast<std::size_t>(m)]);
  if (h.level[static_cast<std::size_t>(m)] + 1 >= below) return;
  for (int c : h.children[static_cast<std::size_t>(m)]) walk(h, c, below, rows);
}

std::vector<std::string> rows_to(const Hierarchy& h, int below) {
  std::vector<std::string> rows;
  rows.reserve(kAccounts);
  for (int r : h.roots) walk(h, r, below, rows);
  return rows;
}

FdbDimension* dimension(HostPool* pool, const char* name, char type, const std::vector<std::string>& labels,
                        const std::vector<int>& levels) {
  auto* fd = static_cast<FdbDimension*>(ymalloc(pool, sizeof(FdbDimension), kYmZero));
  new (fd) FdbDimension();
  std::memset(fd->name, ' ', 32);
  std::memcpy(fd->name, name, std::strlen(name));
  fd->type_letter = type;
  const auto n = static_cast<int32_t>(labels.size());
  fd->member_count = n;
  fd->long_width = kWidth;
  fd->long_labels = static_cast<char*>(ymalloc(pool, static_cast<std::size_t>(n) * kWidth));
  fd->levels = static_cast<int16_t*>(ymalloc(pool, static_cast<std::size_t>(n) * 2));
  fd->signs = static_cast<int16_t*>(ymalloc(pool, static_cast<std::size_t>(n) * 2));
  int deepest = 0;
  for (int32_t m = 0; m < n; ++m) {
    std::memset(fd->long_labels + static_cast<int64_t>(m) * kWidth, ' ', kWidth);
    std::memcpy(fd->long_labels + static_cast<int64_t>(m) * kWidth,
                labels[static_cast<std::size_t>(m)].data(),
                std::min<std::size_t>(labels[static_cast<std::size_t>(m)].size(), kWidth));
    fd->levels[m] = static_cast<int16_t>(levels[static_cast<std::size_t>(m)]);
    fd->signs[m] = 1;
    deepest = std::max(deepest, levels[static_cast<std::size_t>(m)]);
  }
  fd->level_count = deepest + 1;
  fd->deepest_level = deepest;
  return fd;
}

bool write_fdb(const Hierarchy& h) {
  HostPool* pool = ympoolc(1 << 20, 1 << 20);
  std::vector<std::string> months;
  for (int32_t m = 0; m < kMonths; ++m) months.push_back("Month " + std::to_string(m + 1));
  FdbDimension* accounts = dimension(pool, "ACCOUNT", 'A', h.label, h.level);
  accounts->next = dimension(pool, "PERIOD", 'P', months, std::vector<int>(kMonths, 0));
  return write_bench_fdb("MB.LAYOUT", pool, accounts, 2, 64, [&](EngineCalls& calls, tcb* t) {
    TrieItem* item = calls.new_item(t, 8, 8);
    for (int32_t a = 0; a < kAccounts; a += 7) {
      item->key[0] = a;
      item->key[1] = a % kMonths;
      item->values[0] = a;
      TrieItem* ref = item;
      calls.insert_item(t, &ref);
    }
  });
}

int fail(const char* what) {
  std::fprintf(stderr, "model_layout: %s\n", what);
  return 1;
}

int send(HostObject* model, const char* method, std::vector<HostCallArgument> args) {
  return host_call_method(model, method, args);
}

std::vector<std::string> shown_rows(HostObject* model) {
  HostListRecord* list = nullptr;
  const int32_t id = host_list_create(&list, nullptr, 'L');
  send(model, "_GET_DISPLAYED_DIM_VALUES_", {HostCallArgument::str("ACCOUNT"), HostCallArgument::num(id)});
  std::vector<std::string> rows;
  for (HostListItem* i = list->first_item; i != nullptr; i = i->next)
    rows.emplace_back(i->text(), static_cast<std::size_t>(i->text_length()));
  host_list_delete(list, 1, nullptr);
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 200;
  const fs::path dir = fs::temp_directory_path() / ("model_layout_" + std::to_string(::getpid()));
  if (!start_bench_host(dir)) return fail("the engine cannot be loaded");
  const Hierarchy h = make_hierarchy();
  if (!write_fdb(h)) return fail("the FDB cannot be written");

  int32_t class_id = 0;
  HostClass* cls = nullptr;
  const char* class_name = "VOQ.CLASS.CONSMODEL";
  if (host_class_load(class_name, static_cast<int32_t>(std::strlen(class_name)), host_current_task(), 0,
                      &class_id, &cls) != 0)
    return fail("the model class cannot be loaded");
  HostObject* model = host_object_record(host_class_instantiate(nullptr, cls, 0));
  if (model == nullptr) return fail("no model");
  if (send(model, "_SET_TABLE_", {HostCallArgument::str("MB.LAYOUT")}) != 0) return fail("_SET_TABLE_");
  if (send(model, "_SET_COLUMN_DIM_", {HostCallArgument::str("PERIOD")}) != 0)
    return fail("_SET_COLUMN_DIM_");

  // The model's lists against the walk's, once, before any timing.
  int mismatches = 0;
  for (int level = 1; level <= kDepth; ++level) {
    if (send(model, "_EXPAND_LEVEL_", {HostCallArgument::str("ACCOUNT"), HostCallArgument::num(level)}) != 0)
      return fail("_EXPAND_LEVEL_");
    mismatches += shown_rows(model) != rows_to(h, level) ? 1 : 0;
  }
  if (send(model, "_COLLAPSE_LEVEL_", {HostCallArgument::str("ACCOUNT"), HostCallArgument::num(1)}) != 0)
    return fail("_COLLAPSE_LEVEL_");
  mismatches += shown_rows(model) != rows_to(h, 1) ? 1 : 0;

  // Alternating runs of the whole sequence, so that both sides see the same machine.
  double model_time = 0, walk_time = 0;
  std::size_t walked = 0;
  std::vector<HostCallArgument> args{HostCallArgument::str("ACCOUNT"), HostCallArgument::num(0)};
  for (int run = 0; run < runs; ++run) {
    auto t0 = Clock::now();
    for (int level = 1; level <= kDepth; ++level) {
      args[1].number = level;
      host_call_method(model, "_EXPAND_LEVEL_", args);
    }
    args[1].number = 1;
    host_call_method(model, "_COLLAPSE_LEVEL_", args);
    model_time += seconds(t0);
    t0 = Clock::now();
    for (int level = 1; level <= kDepth; ++level) walked += rows_to(h, level).size();
    walked += rows_to(h, 1).size();
    walk_time += seconds(t0);
  }
  host_object_terminate(model);
  std::printf("accounts %d, months %d, runs %d, rows walked %zu, mismatches %d\n", kAccounts, kMonths, runs,
              walked, mismatches);
  std::printf("expand 1..%d and collapse: model %.1f us, walk %.1f us, ratio %.2f\n", kDepth,
              model_time * 1e6 / runs, walk_time * 1e6 / runs, model_time / walk_time);
  host_undefine_library("MB");
  fs::remove_all(dir);
  return mismatches == 0 ? 0 : 1;
}
