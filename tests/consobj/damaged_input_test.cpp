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
#include <cstring>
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
  State state(const std::string& member) const { return state_of(file(member)); }
  // The same of any file of the library (a data set: never a sum file).
  static State state_of(const fs::path& f) {
    State s;
    s.exists = fs::exists(f);
    std::ifstream in(f, std::ios::binary);
    s.fdb.assign(std::istreambuf_iterator<char>(in), {});
    std::ifstream sum(f.string() + ".sum", std::ios::binary);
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

// A form for _WRITE_FORM_ over ACCOUNT (SALES, COGS) by ORG (NORTH) that writes COGS at NORTH from
// the model's cells. The form list's id.
int32_t cogs_form() {
  auto sub = [](HostListRecord* parent, const char* name) {
    HostListRecord* child = nullptr;
    const int32_t id = host_list_create(&child, nullptr, 'L');
    host_list_insert_sublist(parent, id, -1, name, static_cast<int32_t>(std::strlen(name)));
    return child;
  };
  auto items = [](HostListRecord* list, std::vector<std::pair<std::string, double>> named) {
    for (const auto& [name, n] : named)
      host_list_insert_number(list, n, -1, name.data(), static_cast<int32_t>(name.size()));
  };
  HostListRecord* form = nullptr;
  const int32_t form_id = host_list_create(&form, nullptr, 'L');
  HostListRecord* writables = sub(form, "WRITABLES");
  items(sub(sub(writables, "TIME"), "ORG"), {{"NORTH", 0}});
  items(sub(sub(writables, "ANALYSIS"), "ACCOUNT"), {{"SALES", 0}, {"COGS", 0}});
  items(sub(writables, "CROSSINGS"), {{"", 1 * 2 + 2}});
  host_list_insert_char(sub(form, "FORMINFO"), "Budget", 6, -1, "FORMNAME", 8);
  HostListRecord* grid = sub(sub(form, "GRIDS"), "GRID1");
  HostListRecord* context = sub(grid, "CONTEXT");
  for (const char* dimension : {"ACCOUNT", "ORG"})
    host_list_insert_char(context, "", 0, -1, dimension, static_cast<int32_t>(std::strlen(dimension)));
  items(sub(sub(grid, "VDIM"), "ACCOUNT"), {{"COGS", -2}});
  items(sub(sub(grid, "HDIM"), "ORG"), {{"NORTH", 1}});
  return form_id;
}

// A cell whose member lies beyond its dimension's member table (an entry damaged where no checksum
// tells, read unchecked: no sum file): every producer refuses the input, and so does the model that
// would write from it, naming it; every output stays as it was, byte for byte.
TEST_F(DamagedInput, EveryProducerRefusesACellOutsideItsMemberTables) {
  const std::vector<FlatDimension> flat = {{"ACCOUNT", {"SALES", "COGS", "RENT"}},
                                           {"ORG", {"NORTH", "SOUTH"}}};
  const CellMap cells = {{{0, 0}, 100}, {{1, 1}, 20}, {{2, 5}, 7}};  // ORG has members 0 and 1 only
  write_fdb_with_cells("CLIB", "BEYOND", flat, cells);
  write_fdb_with_cells("CLIB", "BEYOND2", flat, cells, 2);
  for (const char* member : {"BEYOND", "BEYOND2"}) put(member, bytes(member));
  const std::vector<char> beyond = bytes("BEYOND");
  write_data_set("CLIB.HIER", hierarchy_vars(), hierarchy());
  host_class_catalog_add("ZUZIDUD.QJCLASS.SUMDATA", "VOQOSUMD");
  host_class_catalog_add("VOQ.CLASS.COMPUTE", "PLANCLS");
  HostObject* summary = make("ZUZIDUD.QJCLASS.SUMDATA");
  HostObject* compute = make("VOQ.CLASS.COMPUTE");
  ASSERT_NE(summary, nullptr);
  ASSERT_NE(compute, nullptr);
  // The model's writers: a new model attaches BEYOND (or only its cells at NORTH, which leaves the
  // damaged cell out of the table but not out of what formulas and an in-place save read), then writes.
  const auto from_model = [&](std::function<int(HostObject*)> write, bool north = false) {
    return [&, write, north] {
      HostObject* model = make("VOQ.CLASS.CONSMODEL");
      if (model == nullptr) {
        ADD_FAILURE() << "no model";
        return 0;
      }
      HostListRecord* selection = nullptr;
      const int32_t selection_id = host_list_create(&selection, nullptr, 'L');
      host_list_insert_char(selection, "NORTH", 5, -1, "ORG", 3);
      const int attached = call("_SET_TABLE_", {txt("CLIB.BEYOND"), num(north ? selection_id : 0)}, model);
      host_list_delete_by_id(selection_id, 1, nullptr);
      const int wrote = write(model);
      return attached != 0 ? attached : wrote;
    };
  };
  const int32_t form = cogs_form();
  struct Producer {
    const char* name;
    const char* input;
    const char* output;  // the file in the library it would write
    std::function<int()> run;
  } const kProducers[] = {
      {"_BUILD_FDB_", "BEYOND", "out.fdb",
       [&] {
         return call("_BUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.BEYOND"), txt("CLIB.OUT")});
       }},
      {"_REBUILD_FDB_", "BEYOND2", "out.fdb",
       [&] {
         return call("_REBUILD_FDB_", {txt("CLIB.BEYOND2"), txt("CLIB.OUT")});
       }},
      {"_COMBINE_FDBS_", "BEYOND", "out.fdb",
       [&] {
         return call("_COMBINE_FDBS_", {num(name_list({"CLIB.BEYOND"})), txt("CLIB.OUT")});
       }},
      {"_MERGE_FDBS_", "BEYOND", "out.fdb",
       [&] {
         return call("_MERGE_FDBS_", {num(name_list({"CLIB.BEYOND"})), txt("CLIB.OUT")}, summary);
       }},
      {"model _WRITE_", "BEYOND", "dout.sqlite", from_model([&](HostObject* m) {
         return call("_WRITE_", {txt("CLIB.DOUT"), txt("Y")}, m);
       })},
      {"model _WRITE_ of a selection", "BEYOND", "dout.sqlite",
       from_model(
           [&](HostObject* m) {
             return call("_WRITE_", {txt("CLIB.DOUT"), txt("Y")}, m);
           },
           true)},
      {"_EXPORT_FDB_", "BEYOND", "dout.sqlite",
       from_model([&](HostObject* m) { return call("_EXPORT_FDB_", {txt("CLIB.DOUT")}, m); })},
      {"_SAVE_ to another entry", "BEYOND", "out.fdb", from_model([&](HostObject* m) {
         return call("_SAVE_", {txt("CLIB.OUT"), txt("Y")}, m);
       })},
      {"_SAVE_ in place", "BEYOND", "beyond.fdb",
       from_model([&](HostObject* m) { return call("_SAVE_", {}, m); })},
      {"_SAVE_ in place of a selection", "BEYOND", "beyond.fdb",
       from_model([&](HostObject* m) { return call("_SAVE_", {}, m); }, true)},
      {"_WRITE_FORM_", "BEYOND", "audit.sqlite", from_model([&](HostObject* m) {
         if (call("_SET_COMPUTE_CLASS_", {txt("VOQ.CLASS.COMPUTE")}, m) != 0) return -1;
         Args write{num(m->number), num(form), txt("CLIB"), txt("AUDIT"), txt("")};
         const int rc = call("_WRITE_FORM_", write, compute);
         return rc != 0 || !write[4].text.empty() ? -1 : 0;
       })},
  };
  for (const Producer& p : kProducers) {
    SCOPED_TRACE(p.name);
    put("BEYOND", beyond);  // as damaged, without a sum file, whatever a row before did
    write_flat_fdb("CLIB", "OUT", flat);
    write_data_set("CLIB.DOUT", {{"ACCOUNT"}, {"VALUE", true}}, {{"SALES", 1.0}});
    write_data_set("CLIB.AUDIT",
                   {{"ACCOUNT", false, 16},
                    {"ORG", false, 16},
                    {"USERID"},
                    {"FORM", false, 40},
                    {"VALUE", true},
                    {"TIMESTMP", true},
                    {"MODIFIED", true}},
                   {{"SALES", "NORTH", "", "", 100.0, 5.0, 0.0}, {"COGS", "NORTH", "", "", 20.0, 5.0, 0.0}});
    DataSet* audit = host_dataset_open("CLIB.AUDIT", kDataSetUpdate);
    ASSERT_NE(audit, nullptr);
    ASSERT_EQ(host_dataset_define_index(audit, "CELL", {"ACCOUNT", "ORG"}), 0);
    ASSERT_EQ(yoclose(audit, 0), 0);
    const State before = state_of(dir_ / p.output);
    MessageRecorder recorder;
    EXPECT_TRUE(failed(p.run(), recorder)) << recorder.dump();
    EXPECT_TRUE(state_of(dir_ / p.output) == before) << recorder.dump();
    EXPECT_NE(recorder.dump().find(std::string("The entry CLIB.") + p.input + ".FDB is damaged"),
              std::string::npos)
        << recorder.dump();
  }
  host_list_delete_by_id(form, 1, nullptr);
}

}  // namespace
