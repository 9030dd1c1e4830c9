// The Consolidation Model over a large FDB: attaching it, and reading random cells through
// _GET_VALUES_, each against the plain reference of the same work done through the FdbHandle and the
// engine directly. Prints one line per measure with the ratio (model time / reference time).
//
//   model_reads [CELLS] [READS]      (defaults 2,000,000 cells, 100,000 reads)
//
// The FDB has the layout of the consolidation benchmark's consolidated FDB: ACCOUNT (2,000 members
// in a ragged hierarchy, with IDs), PERIOD (51: year, quarters, months), ORG (300), PRODUCT (500)
// and CURRENCY (40), and CELLS distinct cells with random keys. It is written once into a temporary
// library (not timed). Attach times are medians of 5 runs; the reads are the same 100,000 keys (90%
// stored cells, 10% absent) for both sides, addressed by member ID as a viewer or the compute class
// addresses them.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench_fdb.h"
#include "common/fdb_description.h"
#include "common/fdb_entry.h"
#include "common/fdb_handle.h"
#include "engine_calls.h"
#include "frame.h"
#include "model_record.h"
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

struct DimensionSpec {
  const char* name;
  char type;
  int32_t members;
  int32_t depth;  // levels of the hierarchy (1: flat)
};
const DimensionSpec kDimensions[] = {{"ACCOUNT", 'A', 2000, 5},
                                     {"PERIOD", 'P', 51, 3},
                                     {"ORG", 'O', 300, 4},
                                     {"PRODUCT", ' ', 500, 3},
                                     {"CURRENCY", 'C', 40, 1}};
constexpr int kDims = 5;
constexpr int32_t kTableRows = 200;
constexpr int32_t kTableColumns = 36;
constexpr int32_t kWidth = 16;

using Key = std::array<int32_t, kDims>;

double seconds(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string member_id(int d, int32_t m) {
  char b[24];
  std::snprintf(b, sizeof b, "%.3s%d", kDimensions[d].name, m);
  return b;
}

// Writes the FDB MB.BIG with `cells` random cells; fills keys with the stored keys.
bool write_fdb(int64_t cells, std::vector<Key>& keys) {
  HostPool* pool = ympoolc(1 << 20, 1 << 20);
  std::vector<FdbDimension*> chain;
  std::mt19937_64 random(18);
  for (int d = 0; d < kDims; ++d) {
    const DimensionSpec& s = kDimensions[d];
    auto* fd = static_cast<FdbDimension*>(ymalloc(pool, sizeof(FdbDimension), kYmZero));
    new (fd) FdbDimension();
    std::memset(fd->name, ' ', 32);
    std::memcpy(fd->name, s.name, std::strlen(s.name));
    fd->type_letter = s.type;
    fd->member_count = s.members;
    fd->long_width = fd->id_width = kWidth;
    fd->long_labels = static_cast<char*>(ymalloc(pool, static_cast<std::size_t>(s.members) * kWidth));
    fd->ids = static_cast<char*>(ymalloc(pool, static_cast<std::size_t>(s.members) * kWidth));
    fd->levels = static_cast<int16_t*>(ymalloc(pool, static_cast<std::size_t>(s.members) * 2));
    fd->signs = static_cast<int16_t*>(ymalloc(pool, static_cast<std::size_t>(s.members) * 2));
    fd->level_count = s.depth;
    int16_t level = 0;
    for (int32_t m = 0; m < s.members; ++m) {
      // A ragged pre-order: the next member goes one level down, stays, or climbs back.
      if (m > 0) {
        const int step = static_cast<int>(random() % 3);
        level = static_cast<int16_t>(std::clamp(level + (step == 0   ? 1
                                                         : step == 1 ? 0
                                                                     : -1),
                                                1, s.depth - 1));
      }
      if (s.depth == 1) level = 0;
      fd->levels[m] = level;
      fd->signs[m] = 1;
      const std::string id = member_id(d, m);
      std::string label(static_cast<std::size_t>(level), '.');
      label += "Member " + std::to_string(m);
      std::memset(fd->long_labels + static_cast<int64_t>(m) * kWidth, ' ', kWidth);
      std::memset(fd->ids + static_cast<int64_t>(m) * kWidth, ' ', kWidth);
      std::memcpy(fd->long_labels + static_cast<int64_t>(m) * kWidth, label.data(),
                  std::min<std::size_t>(label.size(), kWidth));
      std::memcpy(fd->ids + static_cast<int64_t>(m) * kWidth, id.data(), id.size());
    }
    fd->deepest_level = s.depth - 1;
    if (!chain.empty()) chain.back()->next = fd;
    chain.push_back(fd);
  }
  std::unordered_set<uint64_t> seen;
  return write_bench_fdb("MB.BIG", pool, chain.front(), kDims, 1024, [&](EngineCalls& calls, tcb* t) {
    TrieItem* item = calls.new_item(t, 4 * kDims, 8);
    // The dense table of the cell-text measure: accounts 0..199 by periods 0..35.
    for (int32_t a = 0; a < kTableRows; ++a)
      for (int32_t p = 0; p < kTableColumns; ++p) {
        const Key key{a, p, 0, 0, 0};
        uint64_t packed = 0;
        for (int d = 0; d < kDims; ++d) packed = packed * 2048 + static_cast<uint64_t>(key[d]);
        seen.insert(packed);
        std::copy(key.begin(), key.end(), item->key);
        item->values[0] = static_cast<double>(random() % 100000000) / 100.0;
        TrieItem* ref = item;
        calls.insert_item(t, &ref);
        keys.push_back(key);
      }
    while (static_cast<int64_t>(keys.size()) < cells) {
      Key key;
      uint64_t packed = 0;
      for (int d = 0; d < kDims; ++d) {
        key[d] = static_cast<int32_t>(random() % static_cast<uint64_t>(kDimensions[d].members));
        packed = packed * 2048 + static_cast<uint64_t>(key[d]);
      }
      if (!seen.insert(packed).second) continue;
      std::copy(key.begin(), key.end(), item->key);
      item->values[0] = static_cast<double>(random() % 1000000) / 100.0;
      TrieItem* ref = item;
      calls.insert_item(t, &ref);
      keys.push_back(key);
    }
  });
}

int fail(const char* what) {
  std::fprintf(stderr, "model_reads: %s\n", what);
  return 1;
}

// The keys read: 90% stored cells, 10% absent ones.
std::vector<Key> choose_probes(const std::vector<Key>& keys, int reads) {
  std::mt19937_64 random(7);
  std::vector<Key> probes;
  for (int i = 0; i < reads; ++i) {
    if (i % 10 == 9) {
      Key k;
      for (int d = 0; d < kDims; ++d)
        k[d] = static_cast<int32_t>(random() % static_cast<uint64_t>(kDimensions[d].members));
      probes.push_back(k);
    } else {
      probes.push_back(keys[random() % keys.size()]);
    }
  }
  return probes;
}

HostObject* new_model() {
  int32_t class_id = 0;
  HostClass* cls = nullptr;
  const char* class_name = "VOQ.CLASS.CONSMODEL";
  if (host_class_load(class_name, static_cast<int32_t>(std::strlen(class_name)), host_current_task(), 0,
                      &class_id, &cls) != 0)
    return nullptr;
  return host_object_record(host_class_instantiate(nullptr, cls, 0));
}

// The reference side: the FDB opened through the FdbHandle alone, and a request item for its lookups.
struct Reference {
  CatalogEntry* entry = nullptr;
  FdbHandle* h = nullptr;
  TrieItem* request = nullptr;

  // The stored value of a cell, or `absent`.
  double find(const Key& key, double absent) {
    std::copy(key.begin(), key.end(), request->key);
    TrieItem* ref = request;
    const TrieItem* found = h->calls.find_item(h->engine, &ref);
    return found != nullptr ? found->values[0] : absent;
  }
};

struct Figures {
  double attach = 0, handle = 0;  // medians, seconds
  double model_read = 0, reference_read = 0;
  int mismatches = 0;
  double text_model = 0, text_reference = 0;
  int text_mismatches = 0;
};

// Attaching: the FdbHandle alone (entry, description, stored trie bound) against _SET_TABLE_,
// alternating, five times each. The reference stays open for the reads. A failure's text, or null.
const char* measure_attach(HostObject* model, Reference& reference, Figures& figures) {
  std::vector<double> handle_times, attach_times;
  for (int run = 0; run < 5; ++run) {
    if (reference.h != nullptr) fdb_close(reference.h), ycclose(reference.entry, 0);
    auto t0 = Clock::now();
    reference.entry = open_fdb_entry_named("MB.BIG", 6, 0x401, nullptr, nullptr);
    reference.h = nullptr;
    if (reference.entry == nullptr || fdb_open_description(&reference.h, reference.entry, 0, 0) != 0)
      return "reference open";
    reference.h->entry = reference.entry;
    if (fdb_open_data(reference.h, nullptr, 0, 0, 0, 1) != 0) return "reference open data";
    handle_times.push_back(seconds(t0));
    std::vector<HostCallArgument> args{HostCallArgument::str("MB.BIG")};
    t0 = Clock::now();
    if (host_call_method(model, "_SET_TABLE_", args) != 0) return "_SET_TABLE_";
    attach_times.push_back(seconds(t0));
  }
  reference.request = reference.h->calls.new_item(reference.h->engine, 4 * kDims, 8);
  figures.attach = median(attach_times);
  figures.handle = median(handle_times);
  return nullptr;
}

// Reading: the same keys through the engine on the reference handle, and through _GET_VALUES_
// with address lists of IDs (made beforehand), in alternating blocks of 1,000 so that both sides
// see the same machine.
const char* measure_reads(HostObject* model, Reference& reference, const std::vector<Key>& probes,
                          Figures& figures) {
  std::vector<int32_t> lists;
  for (const auto& k : probes) {
    HostListRecord* list = nullptr;
    lists.push_back(host_list_create(&list, nullptr, 'L'));
    for (int d = 0; d < kDims; ++d) {
      const std::string id = member_id(d, k[d]);
      host_list_insert_char(list, id.data(), static_cast<int32_t>(id.size()), -1, kDimensions[d].name,
                            static_cast<int32_t>(std::strlen(kDimensions[d].name)));
    }
  }
  std::vector<double> values_reference(probes.size());
  std::vector<HostCallArgument> args{HostCallArgument::num(0), HostCallArgument::num(0)};
  for (std::size_t block = 0; block < probes.size(); block += 1000) {
    const std::size_t end = std::min(probes.size(), block + 1000);
    auto t0 = Clock::now();
    for (std::size_t i = block; i < end; ++i)
      values_reference[i] = reference.find(probes[i], host_missing_value());
    figures.reference_read += seconds(t0);
    t0 = Clock::now();
    for (std::size_t i = block; i < end; ++i) {
      args[0].number = lists[i];
      if (host_call_method(model, "_GET_VALUES_", args) != 0) return "_GET_VALUES_";
      const double expected = values_reference[i];
      if (!(args[1].number == expected || (host_is_special(args[1].number) && host_is_special(expected))))
        ++figures.mismatches;
    }
    figures.model_read += seconds(t0);
  }
  return nullptr;
}

// The layout of the cell-text measure: ACCOUNT members 0..199 on the rows and PERIOD members 0..35
// on the columns; the others are held at member 0. The layout is set in the record (the dimension
// layout methods are another family).
void lay_out_table(HostObject* model) {
  auto* record = static_cast<voq::model::ConsolidationModelRecord*>(host_object_instance(model));
  for (int d = 0; d < kDims; ++d) {
    voq::model::DimensionRecord& r = record->dimensions[d];
    r.chosen_count = d == 0 ? kTableRows : d == 1 ? kTableColumns : 1;
    for (int32_t i = 0; i < r.chosen_count; ++i) r.chosen[i] = i;
    if (d < 2) {
      r.flags &= ~voq::model::kDimHeld;
      record->display_order[d] = d;
    } else {
      r.flags |= voq::model::kDimHeld;
    }
  }
  record->displayed_dimension_count = 2;
  record->row_dimension_count = 1;
  record->row_header_tree = record->column_header_tree = nullptr;
}

// Cell text: every cell of the laid-out table asked for by its position vectors, five times, a row
// at a time against the engine lookup and snprintf of the same row.
const char* measure_cell_text(HostObject* model, Reference& reference, Figures& figures) {
  std::vector<int32_t> row_lists, column_lists;
  for (int32_t i = 1; i <= std::max(kTableRows, kTableColumns); ++i) {
    HostListRecord* list = nullptr;
    const int32_t id = host_list_create(&list, nullptr, 'L');
    host_list_insert_number(list, i, -1);
    if (i <= kTableRows) row_lists.push_back(id);
    if (i <= kTableColumns) column_lists.push_back(id);
  }
  std::vector<HostCallArgument> text_args{HostCallArgument::num(0), HostCallArgument::num(0),
                                          HostCallArgument::str("")};
  std::vector<std::string> plain(static_cast<std::size_t>(kTableColumns));
  for (int run = 0; run < 5; ++run) {
    for (int32_t a = 0; a < kTableRows; ++a) {
      auto t0 = Clock::now();
      for (int32_t p = 0; p < kTableColumns; ++p) {
        const Key key{a, p, 0, 0, 0};
        const double value = reference.find(key, 0.0);
        char text[64];
        const int n = std::snprintf(text, sizeof text, "%.2f", value);
        plain[static_cast<std::size_t>(p)].assign(text, static_cast<std::size_t>(std::max(n, 0)));
      }
      figures.text_reference += seconds(t0);
      t0 = Clock::now();
      text_args[0].number = row_lists[static_cast<std::size_t>(a)];
      for (int32_t p = 0; p < kTableColumns; ++p) {
        text_args[1].number = column_lists[static_cast<std::size_t>(p)];
        text_args[2].text.clear();
        if (host_call_method(model, "_GET_CELL_TEXT_", text_args) != 0) return "_GET_CELL_TEXT_";
        if (run == 0 && text_args[2].text != plain[static_cast<std::size_t>(p)]) ++figures.text_mismatches;
      }
      figures.text_model += seconds(t0);
    }
  }
  return nullptr;
}

void print_figures(const Figures& f, std::size_t cells, std::size_t reads) {
  const double table_cells = 5.0 * kTableRows * kTableColumns;
  std::printf("cells %zu, reads %zu, mismatches %d\n", cells, reads, f.mismatches);
  std::printf("attach: model %.3f ms, FdbHandle alone %.3f ms, ratio %.2f\n", f.attach * 1e3, f.handle * 1e3,
              f.attach / f.handle);
  std::printf("read: model %.2f us/cell, engine %.2f us/cell, ratio %.2f\n", f.model_read * 1e6 / reads,
              f.reference_read * 1e6 / reads, f.model_read / f.reference_read);
  std::printf("cell text: model %.2f us/cell, engine + snprintf %.2f us/cell, ratio %.2f (mismatches %d)\n",
              f.text_model * 1e6 / table_cells, f.text_reference * 1e6 / table_cells,
              f.text_model / f.text_reference, f.text_mismatches);
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t cells = argc > 1 ? std::atoll(argv[1]) : 2000000;
  const int reads = argc > 2 ? std::atoi(argv[2]) : 100000;
  const fs::path dir = fs::temp_directory_path() / ("model_reads_" + std::to_string(::getpid()));
  if (!start_bench_host(dir)) return fail("the engine cannot be loaded");

  std::vector<Key> keys;
  const auto t0 = Clock::now();
  if (!write_fdb(cells, keys)) return fail("the FDB cannot be written");
  std::fprintf(stderr, "wrote %zu cells in %.1f s (%.0f MB)\n", keys.size(), seconds(t0),
               static_cast<double>(fs::file_size(dir / "big.fdb")) / 1e6);
  const std::vector<Key> probes = choose_probes(keys, reads);

  HostObject* model = new_model();
  if (model == nullptr) return fail("the model cannot be made");
  Reference reference;
  Figures figures;
  if (const char* failed = measure_attach(model, reference, figures)) return fail(failed);
  if (const char* failed = measure_reads(model, reference, probes, figures)) return fail(failed);
  lay_out_table(model);
  if (const char* failed = measure_cell_text(model, reference, figures)) return fail(failed);

  host_object_terminate(model);
  fdb_close(reference.h);
  ycclose(reference.entry, 0);
  print_figures(figures, keys.size(), probes.size());
  host_undefine_library("MB");
  fs::remove_all(dir);
  return figures.mismatches == 0 && figures.text_mismatches == 0 ? 0 : 1;
}
