// Our side of the crossing query benchmark: `voq-cube-ours DATA OUT WORK [nway]`.
//
// Builds the ZELL database once in WORK (not timed): imports DATA/rows.csv (C1..C6, AMOUNT) and
// summarises it with the summary database writer, keeping N, SUM and USS of AMOUNT, with the
// hierarchies NWAY, (C1, C2, C3), (C4, C5) and (C6); with `nway`, NWAY alone. Then, timed (printed
// as BENCH_SECONDS=): opens the database, runs the crossing query of C1, C2 and C3 and derives N,
// mean and standard deviation of every cell. Writes the cells as CSV to OUT (C1,C2,C3,STAT,VALUE),
// sorted in byte order.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "cpu_seconds.h"
#include "cube/database/cell_statistics.h"
#include "cube/database/zell_writer.h"
#include "cube/statistics/derived_statistics.h"
#include "voqhost/catalog.h"
#include "voqhost/csv.h"
#include "voqhost/dataset.h"
#include "voqhost/messages.h"
#include "voqhost/strings.h"

using namespace voq::cube;

namespace {

// Returns 1 in every case, so callers can report and leave in one statement; build and main pass
// that 1 on as their own result.
int fail(const std::string& what) {
  std::cerr << "voq-cube-ours: " << what << "\n";
  return 1;
}

// Library and type are copied as exactly 8 blank-padded bytes without a terminating null, so the
// literals must keep that length. A failed open gives null, and a caller that gets an entry closes
// it with ycclose.
CatalogEntry* open_member(const char* member, int mode) {
  EntryDescriptor d{};
  std::memcpy(d.library, "BW      ", 8);
  vzstmov(d.member, 8, member, static_cast<int>(std::strlen(member)));
  std::memcpy(d.type, "ZELL    ", 8);
  d.open_mode = mode;
  d.word1 = 1;
  d.access = 4;
  CatalogEntry* entry = nullptr;
  return ycopen2(&entry, &d) == 0 ? entry : nullptr;
}

// Rows already imported into WORK are used again, so a changed rows.csv needs a fresh WORK.
int build(const std::string& data, const char* member, bool nway_only) {
  if (!host_entry_exists("BW", "ROWS", "sqlite")) {
    int64_t rows = 0;
    if (host_import_csv(data + "/rows.csv", "BW.ROWS", &rows) != 0)
      return fail("the rows cannot be imported");
  }
  const std::vector<std::vector<std::string>> crossings =
      nway_only ? std::vector<std::vector<std::string>>{}
                : std::vector<std::vector<std::string>>{{"C1", "C2", "C3"}, {"C4", "C5"}, {"C6"}};
  // Slot 0 is NWAY and slot h takes crossings[h - 1], which makes four records, or one with
  // nway_only.
  std::vector<ZellHierarchyRecord> hierarchies(crossings.size() + 1);
  // Each string is a blank-filled buffer of 48 bytes, room for six class names of 8. The hierarchy
  // records point into these buffers, so the vector must not be resized or destroyed before the
  // database is written.
  std::vector<std::string> names(hierarchies.size(), std::string(48, ' '));
  for (std::size_t h = 0; h < hierarchies.size(); ++h) {
    ZellHierarchyRecord& y = hierarchies[h];
    y.class_names = names[h].data();
    const std::vector<std::string> classes =
        h == 0 ? std::vector<std::string>{"C1", "C2", "C3", "C4", "C5", "C6"} : crossings[h - 1];
    const std::string name = h == 0 ? "NWAY" : "HIER" + std::to_string(h);
    vzstmov(y.name, 32, name.data(), static_cast<int>(name.size()));
    y.class_count = static_cast<int32_t>(classes.size());
    // Names are packed in slots of 8 bytes: for C4 and C5 they start at bytes 0 and 8. The length
    // 2 is fixed, so a longer class name would be cut.
    for (std::size_t c = 0; c < classes.size(); ++c) vzstmov(y.class_names + 8 * c, 8, classes[c].data(), 2);
  }
  const int32_t orders[6] = {3, 3, 3, 3, 3, 3};
  ZellVariableRecord amount{};
  vzstmov(amount.name, 32, "AMOUNT", 6);
  vzstmov(amount.weight_name, 32, "", 0);
  // These three are enough to derive the rest later. For the values 1, 2 and 3, N is 3, SUM 6 and
  // USS 14; the mean is 6 / 3 = 2 and the squares about the mean sum to 14 - 36 / 3 = 2.
  amount.statistic_mask = kBaseN | kBaseSum | kBaseUss;
  DataSet* ds = open_data_set("BW.ROWS", 7, 1, 8);
  CatalogEntry* entry = open_member(member, kEntryCreate);
  if (ds == nullptr || entry == nullptr) return fail("the rows or the member cannot be opened");
  // The request holds pointers to locals of this function, which must stay in place until
  // write_summary_database returns.
  SummaryRequest r;
  r.data_set = ds;
  r.member = entry;
  r.class_count = 6;
  r.hierarchy_count = static_cast<int32_t>(hierarchies.size());
  r.hierarchies = hierarchies.data();
  r.orders = orders;
  r.variable_count = 1;
  r.variables = &amount;
  r.private_database = 0;
  const auto start = std::chrono::steady_clock::now();
  const int rc = write_summary_database(&r);
  std::cerr << "built " << member << " in "
            << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() << " s\n";
  yoclose(ds, 0);
  ycclose(entry, rc == 0 ? 0 : 1);
  return rc == 0 ? 0 : fail("the database cannot be written");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return fail("usage: voq-cube-ours DATA OUT WORK [nway]");
  const std::string data = argv[1], out = argv[2], work = argv[3];
  const bool nway_only = argc > 4 && std::string(argv[4]) == "nway";
  // Separate names let both variants stay in one WORK without one being taken for the other.
  const char* member = nway_only ? "CUBENWAY" : "CUBE";
  if (host_define_library("BW", work) != 0) return fail("the work library cannot be defined");
  MessageRecorder quiet;  // the writer's and the query's notes are not part of the output
  // The member is built only when absent, and build has already printed the reason when it fails.
  if (!host_entry_exists("BW", member, "ZELL") && build(data, member, nway_only) != 0) return 1;

  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = cpu_seconds();
  CatalogEntry* entry = open_member(member, kEntryRead);
  ZellDatabase* db = nullptr;
  if (entry == nullptr || read_zell_database(&db, entry, nullptr, 0) != 0)
    return fail("the database cannot be read");
  CellSet* cs = nullptr;
  // The count 3 must match the names, which are packed 8 bytes each, 24 in all.
  if (query_cells(db, 3, "C1      C2      C3      ", nullptr, &cs, 0) != 0) return fail("the query failed");
  const uint32_t requested[] = {statistic_mask(kStatN) | statistic_mask(kStatAvg) | statistic_mask(kStatStd)};
  std::vector<double> results;
  // Three results per cell are reserved up front, so the vector does not regrow inside the timed
  // loop.
  results.reserve(static_cast<std::size_t>(cs->cell_count) * 3);
  for (const CellEntry* e = cs->first_entry; e != nullptr; e = e->next) {
    derive_cell_statistics(cs, cs->keys(e), requested, -1, -1);
    // The derived values land in a work area of the database that the next cell uses again, so
    // they are copied out at once, in the order N, mean, standard deviation.
    results.insert(results.end(), db->statistic_work, db->statistic_work + 3);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("BENCH_SECONDS=%.9f\nBENCH_CPU_SECONDS=%.9f\n", seconds, cpu_seconds() - cpu_start);
  std::fprintf(stderr, "hierarchy %s, %lld cells\n",
               host_trim(db->hierarchies[cs->chosen_hierarchy].name, 32).c_str(),
               static_cast<long long>(cs->cell_count));

  std::vector<std::string> lines;
  std::size_t i = 0;
  char value[64];
  // Follows the same cell list as the timed loop, so i stays in step: the third cell reads
  // results[6] to results[8].
  for (const CellEntry* e = cs->first_entry; e != nullptr; e = e->next, i += 3) {
    std::string key;
    for (int32_t j = 0; j < 3; ++j) {
      // A cell's key is a position in the class's table of fixed-width values: with a width of 8,
      // key 2 starts at byte 16.
      const ZellClassRecord* c = db->class_array[j];
      key +=
          host_trim(c->values + static_cast<std::size_t>(cs->keys(e)[j]) * c->value_width, c->value_width) +
          ",";
    }
    const char* stats[] = {"N", "MEAN", "STD"};
    const int order[] = {1, 0, 2};  // MEAN, N, STD in byte order
    for (int k : order) {
      const double v = results[i + static_cast<std::size_t>(k)];
      if (v == kZellMissing) {
        value[0] = '\0';  // missing, as the peers' NULL
      } else {
        // Seventeen significant digits let a double be read back exactly.
        std::snprintf(value, sizeof value, "%.17g", v);
      }
      lines.push_back(key + stats[k] + "," + value);
    }
  }
  // Whole lines are compared, so the comma counts too: a key "A B" comes before "A", as a blank
  // sorts below a comma.
  std::sort(lines.begin(), lines.end());
  std::ofstream f(out);
  f << "C1,C2,C3,STAT,VALUE\n";
  for (const std::string& l : lines) f << l << "\n";
  close_zell_database(db);
  ycclose(entry, 0);
  return 0;
}
