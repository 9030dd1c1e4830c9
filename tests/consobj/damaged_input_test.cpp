// Producers over damaged inputs: an input FDB entry written without checksums (as another program
// may write one) with random bytes of its engine data changed. Whenever the command fails (a
// negative result, or an error logged during it, which fails the command line), the output entry is
// exactly as before: absent, or the previous version byte for byte. A producer that succeeds writes
// exactly what its damaged input reads as, cell by cell: a build or a rebuild the cells of a build of
// a sound input holding those (leaf) cells, a combination their sums with the other input's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>

#include "consobj_fixture.h"
#include "voqhost/message_severity.h"

namespace {

using namespace consobj_test;

class DamagedInput : public ConsolidationObject {
 protected:
  fs::path file(const std::string& member) const {
    std::string name = member;
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    return dir_ / (name + ".fdb");
  }
  std::vector<char> bytes(const std::string& member) const {
    std::ifstream in(file(member), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The entry as another program leaves it: the bytes given, no checksum file.
  void put(const std::string& member, const std::vector<char>& data) const {
    std::ofstream out(file(member), std::ios::binary | std::ios::trunc);
    out.write(data.data(), std::streamsize(data.size()));
    fs::remove(file(member).string() + ".sum");
  }
  // The output entry's state: absent, or its bytes (and its checksum file's).
  struct State {
    bool exists = false;
    std::vector<char> fdb, sum;
    bool operator==(const State&) const = default;
  };
  State state(const std::string& member) const {
    State s;
    s.exists = fs::exists(file(member));
    if (s.exists) s.fdb = bytes(member);
    std::ifstream sum(file(member).string() + ".sum", std::ios::binary);
    s.sum.assign(std::istreambuf_iterator<char>(sum), {});
    return s;
  }
};

int32_t name_list(const std::vector<std::string>& names) {
  HostListRecord* list = nullptr;
  const int32_t id = host_list_create(&list, nullptr, 'L');
  for (const std::string& n : names)
    host_list_insert_char(list, n.data(), static_cast<int32_t>(n.size()), -1);
  return id;
}

// The cells a reader takes as values: a missing marker or a value that is no number holds none.
CellMap readable(const CellMap& cells, double marker) {
  CellMap kept;
  for (const auto& [key, value] : cells)
    if (std::isfinite(value) && value != marker) kept.emplace(key, value);
  return kept;
}

// The leaf cells of a built FDB (every member without a deeper one after it), keyed by the members
// of the flat dimensions that bear their IDs.
CellMap leaf_cells(const ReadFdb& built, const std::vector<FlatDimension>& flat) {
  std::vector<std::vector<int32_t>> to_flat(built.dims.size());
  for (std::size_t d = 0; d < built.dims.size(); ++d) {
    const ReadFdb::Dim& dim = built.dims[d];
    for (std::size_t m = 0; m < dim.ids.size(); ++m) {
      const bool leaf = m + 1 == dim.levels.size() || dim.levels[m + 1] <= dim.levels[m];
      const auto& labels = flat[d].labels;
      const auto at = std::find(labels.begin(), labels.end(), dim.ids[m]);
      to_flat[d].push_back(leaf && at != labels.end() ? int32_t(at - labels.begin()) : -1);
    }
  }
  CellMap leaves;
  for (const auto& [key, value] : readable(built.cells, built.header.missing_marker)) {
    std::vector<int32_t> flat_key;
    for (std::size_t d = 0; d < key.size(); ++d) flat_key.push_back(to_flat[d][std::size_t(key[d])]);
    if (std::find(flat_key.begin(), flat_key.end(), -1) == flat_key.end()) leaves.emplace(flat_key, value);
  }
  return leaves;
}

bool failed(int rc, const MessageRecorder& recorder) {
  if (rc != 0) return true;
  for (const HostMessage& m : recorder.messages())
    if (host_severity_of(m) == MessageSeverity::kError) return true;
  return false;
}

// _BUILD_FDB_, then _REBUILD_FDB_ and _COMBINE_FDBS_ of the damaged built FDB (with the sound one),
// over 120 damaged inputs of three dimensions and some 3,000 cells (an entry of many blocks), each
// with one to four bytes of its engine data changed; every other run has a previous output to keep.
TEST_F(DamagedInput, AFailedProducerLeavesItsOutputAsItWas) {
  const std::vector<FlatDimension> flat = {
      {"ACCOUNT", {"A1", "A2", "A3", "A4", "A5", "A6", "A7", "A8", "A9", "A10", "A11", "A12"}},
      {"ORG",
       {"O1", "O2", "O3", "O4", "O5", "O6", "O7", "O8", "O9", "O10", "O11", "O12", "O13", "O14", "O15"}},
      {"PRODUCT", {"P1",  "P2",  "P3",  "P4",  "P5",  "P6",  "P7",  "P8",  "P9",  "P10",
                   "P11", "P12", "P13", "P14", "P15", "P16", "P17", "P18", "P19", "P20"}}};
  std::mt19937 rng(61006);
  CellMap cells;
  for (int i = 0; i < 3000; ++i)
    cells[{int32_t(rng() % 12), int32_t(rng() % 15), int32_t(rng() % 20)}] =
        double(int(rng() % 20000) - 10000);
  write_fdb_with_cells("CLIB", "FLAT", flat, cells);
  std::vector<Row> rows;
  for (const FlatDimension& d : flat) {
    std::vector<Member> members = {{"All", "ALL"}};
    for (std::size_t i = 0; i < d.labels.size(); ++i)
      members.push_back({(i % 4 == 0 ? "." : "..") + d.labels[i], d.labels[i]});
    // Every fourth member is a parent of the three after it.
    const char type = d.name == "ACCOUNT" ? 'A' : d.name == "ORG" ? 'O' : 'X';
    auto group = hierarchy_group(d.name, type, members, 1);
    rows.insert(rows.end(), group.begin(), group.end());
  }
  write_data_set("CLIB.HIER", hierarchy_vars(), rows);
  {
    MessageRecorder quiet;
    ASSERT_EQ(call("_BUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.GOOD")}), 0) << quiet.dump();
  }
  const std::vector<char> good_flat = bytes("FLAT"), good_built = bytes("GOOD");
  const ReadFdb good = read_fdb("CLIB", "GOOD");
  ASSERT_EQ(good.rc, 0);
  ASSERT_GT(good_flat.size(), 10000u);
  ASSERT_GT(good_built.size(), good_flat.size());
  // The engine data lies behind the description: damage the last two thirds of each entry.
  const auto damage = [&](const std::vector<char>& from) {
    std::vector<char> data = from;
    const std::size_t start = data.size() / 3;
    for (int k = 1 + int(rng() % 4); k > 0; --k)
      data[start + rng() % (data.size() - start)] ^= char(1 + rng() % 255);
    return data;
  };
  const char* const producers[] = {"build", "rebuild", "combine"};
  int failures = 0, successes = 0, checked = 0;
  for (int round = 0; round < 120; ++round) {
    const std::string producer = producers[round % 3];
    SCOPED_TRACE(producer + ", round " + std::to_string(round));
    put("FLAT", producer == "build" ? damage(good_flat) : good_flat);
    put("BUILT", damage(good_built));
    fs::remove(file("OUT"));
    fs::remove(file("OUT").string() + ".sum");
    if (round % 2 == 1) {
      MessageRecorder quiet;
      ASSERT_EQ(call("_COMBINE_FDBS_", {num(name_list({"CLIB.GOOD"})), txt("CLIB.OUT")}), 0) << quiet.dump();
    }
    const State before = state("OUT");
    MessageRecorder recorder;
    const int rc =
        producer == "build" ? call("_BUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT")})
        : producer == "rebuild"
            ? call("_REBUILD_FDB_", {txt("CLIB.BUILT"), txt("CLIB.OUT")})
            : call("_COMBINE_FDBS_", {num(name_list({"CLIB.BUILT", "CLIB.GOOD"})), txt("CLIB.OUT")});
    if (failed(rc, recorder)) {
      ++failures;
      EXPECT_TRUE(state("OUT") == before) << "rc " << rc << "\n" << recorder.dump();
    } else {
      ++successes;
      const ReadFdb out = read_fdb("CLIB", "OUT");
      ASSERT_EQ(out.rc, 0) << recorder.dump();
      // The output holds what the damaged input reads as, cell by cell.
      const ReadFdb input = read_fdb("CLIB", producer == "build" ? "FLAT" : "BUILT");
      if (input.rc != 0) continue;
      if (producer == "combine") {
        CellMap sum = good.cells;
        for (const auto& [key, value] : readable(input.cells, input.header.missing_marker)) sum[key] += value;
        EXPECT_EQ(out.cells, sum);
        ++checked;
        continue;
      }
      // A build or a rebuild gives the cells of the build of a sound input holding the (leaf) cells
      // the damaged one reads as.
      write_fdb_with_cells("CLIB", "CLEAN", flat,
                           producer == "build" ? input.cells : leaf_cells(input, flat));
      MessageRecorder quiet;
      ASSERT_EQ(call("_BUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.CLEAN"), txt("CLIB.EXPECTED")}), 0)
          << quiet.dump();
      EXPECT_EQ(out.cells, read_fdb("CLIB", "EXPECTED").cells);
      ++checked;
    }
  }
  std::printf("damaged inputs: %d failed, %d succeeded, %d outputs checked cell by cell\n", failures,
              successes, checked);
  EXPECT_GT(failures, 20);
  EXPECT_GT(checked, 5);
}

// A cell whose member lies beyond its dimension's member table (an entry damaged where no checksum
// tells): every producer refuses the input, names it, and leaves its output as it was.
TEST_F(DamagedInput, EveryProducerRefusesACellOutsideItsMemberTables) {
  const std::vector<FlatDimension> flat = {{"ACCOUNT", {"SALES", "COGS", "RENT"}},
                                           {"ORG", {"NORTH", "SOUTH"}}};
  const CellMap cells = {{{0, 0}, 100}, {{1, 1}, 20}, {{2, 5}, 7}};  // ORG has members 0 and 1 only
  write_fdb_with_cells("CLIB", "BEYOND", flat, cells);
  write_fdb_with_cells("CLIB", "BEYOND2", flat, cells, 2);
  write_data_set("CLIB.HIER", hierarchy_vars(), hierarchy());
  host_class_catalog_add("ZUZIDUD.QJCLASS.SUMDATA", "VOQOSUMD");
  HostObject* summary = make("ZUZIDUD.QJCLASS.SUMDATA");
  ASSERT_NE(summary, nullptr);
  struct Producer {
    const char* name;
    const char* input;
    std::function<int()> run;
  } const kProducers[] = {
      {"_BUILD_FDB_", "BEYOND",
       [&] {
         return call("_BUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.BEYOND"), txt("CLIB.OUT")});
       }},
      {"_REBUILD_FDB_", "BEYOND2",
       [&] {
         return call("_REBUILD_FDB_", {txt("CLIB.BEYOND2"), txt("CLIB.OUT")});
       }},
      {"_COMBINE_FDBS_", "BEYOND",
       [&] {
         return call("_COMBINE_FDBS_", {num(name_list({"CLIB.BEYOND"})), txt("CLIB.OUT")});
       }},
      {"_MERGE_FDBS_", "BEYOND",
       [&] {
         return call("_MERGE_FDBS_", {num(name_list({"CLIB.BEYOND"})), txt("CLIB.OUT")}, summary);
       }},
  };
  for (const Producer& p : kProducers) {
    SCOPED_TRACE(p.name);
    write_flat_fdb("CLIB", "OUT", flat);
    const State before = state("OUT");
    MessageRecorder recorder;
    EXPECT_TRUE(failed(p.run(), recorder)) << recorder.dump();
    EXPECT_TRUE(state("OUT") == before) << recorder.dump();
    EXPECT_NE(recorder.dump().find(std::string("The entry CLIB.") + p.input + ".FDB is damaged"),
              std::string::npos)
        << recorder.dump();
  }
}

}  // namespace
