// Saving the model's database (_SAVE_ into new, replaced and the attached entry, with computed
// members; refusals and injected failures), writing the displayed table (_WRITE_ down, across, as
// displayed, formatted) and exporting the stored cells (_EXPORT_FDB_, _EXPORT_FDB_ORDERED_), on
// MLIB.SMALL: ACCOUNT Total/.Sales/.Costs (IDs T, S, C) × ORG NORTH/SOUTH × CUR EUR/USD.
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>

#include "model_fixture.h"
#include "voqhost/interrupt.h"
#include "voqhost/method_arguments.h"
#include "voqhost/strings.h"
#include "voqhost/tasks.h"

namespace model_test {
namespace {

using namespace voq::model;

// --- a compute class that answers from a table keyed by the cell's value names joined with '/' ---

std::map<std::string, double>& answers() {
  static std::map<std::string, double> table;
  return table;
}
int& compute_calls() {
  static int calls = 0;
  return calls;
}

int compute(CallContext* c, HostObject* o, uintptr_t, uintptr_t) {
  ++compute_calls();
  voq::MethodArguments args(c, o, 6,
                            {voq::Arg::kNumber, voq::Arg::kNumber, voq::Arg::kNumber, voq::Arg::kNumber,
                             voq::Arg::kResult, voq::Arg::kResult});
  if (!args) return args.status();
  // By dimension name, as the entry orders them, whichever order the model lists them in.
  std::map<std::string, std::string> by_dimension;
  for (const std::string& item : list_items(static_cast<int32_t>(args.number(1).value_or(0)))) {
    std::string name = item.substr(0, item.find('='));
    name.erase(name.find_last_not_of(' ') + 1);
    by_dimension[name] = item.substr(item.find('=') + 1);
  }
  const std::string key = by_dimension["ACCOUNT"] + "/" + by_dimension["ORG"] + "/" + by_dimension["CUR"];
  const auto it = answers().find(key);
  args.set_number(5, it == answers().end() ? host_missing_value() : it->second);
  return 0;
}

constexpr const char* kComputeClass = "VOQ.TEST.SAVECOMPUTE";

std::string file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class SaveWrite : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    ASSERT_EQ(register_compute_class<&compute>(kComputeClass), 0);
    answers().clear();
    compute_calls() = 0;
    small_fdb();
    ASSERT_EQ(attach("MLIB.SMALL"), 0);
  }

  // A computed value Margin (ID M) of ACCOUNT answered for two cells.
  void add_margin() {
    ASSERT_EQ(call("_SET_COMPUTE_CLASS_", {txt(kComputeClass)}), 0);
    ASSERT_EQ(call("_ADD_COMPUTED_VALUE_", {txt("ACCOUNT"), txt("Margin"), txt("Mg"), txt("M")}), 0);
    answers()["Margin/NORTH/EUR"] = 20;
    answers()["Margin/SOUTH/USD"] = -3.5;
  }

  // A data set as CSV lines (header first); with sorted, the data lines sorted.
  std::vector<std::string> csv(const std::string& name, bool sorted = false) {
    const fs::path path = dir_ / (name + ".csv");
    int64_t rows = 0;
    EXPECT_EQ(host_export_csv(name, path.string(), &rows), 0) << name;
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (sorted && lines.size() > 1) std::sort(lines.begin() + 1, lines.end());
    return lines;
  }

  // The stored cells of the model `o` is attached to, through _EXPORT_FDB_.
  std::vector<std::string> cells(HostObject* o = nullptr) {
    static int n = 0;
    const std::string name = "WORK.CELLS" + std::to_string(++n);
    EXPECT_EQ(call("_EXPORT_FDB_", {txt(name)}, o), 0);
    return csv(name, true);
  }

  // A second model attached to `entry`.
  HostObject* reattach(const std::string& entry) {
    HostObject* other = make_model();
    EXPECT_NE(other, nullptr);
    EXPECT_EQ(call("_SET_TABLE_", {txt(entry)}, other), 0);
    return other;
  }

  int32_t names_list(const std::vector<std::string>& names) {
    std::vector<std::pair<std::string, std::string>> items;
    for (const auto& n : names) items.push_back({"", n});
    return make_list(items);
  }
};

const std::vector<std::string> kSmallCells = {"ACCOUNT,ORG,CUR,VALUE", "C,NORTH,EUR,40", "S,NORTH,EUR,100",
                                              "S,SOUTH,USD,7.5", "T,NORTH,EUR,60"};

TEST_F(SaveWrite, SaveWritesNewReplacedAndAttachedEntriesWithComputedCells) {
  EXPECT_EQ(cells(), kSmallCells);
  add_margin();
  std::vector<std::string> with_margin = kSmallCells;
  with_margin.push_back("M,NORTH,EUR,20");
  with_margin.push_back("M,SOUTH,USD,-3.5");
  std::sort(with_margin.begin() + 1, with_margin.end());

  MessageRecorder log;
  ASSERT_EQ(call("_SAVE_", {txt("MLIB.NEW")}), 0) << log.dump();
  EXPECT_TRUE(log.has(voq::msg583::kComputedCellsCopied)) << log.dump();
  EXPECT_EQ(compute_calls(), 4) << "every ORG x CUR combination of Margin computed once";
  HostObject* saved = reattach("MLIB.NEW");
  EXPECT_EQ(cells(saved), with_margin);
  EXPECT_EQ(record(saved)->dimensions[0].member_count, 4);
  EXPECT_EQ(cells(), kSmallCells) << "the attached database is unchanged by the save";

  // An existing entry is replaced only when asked.
  const fs::path fdb_file = dir_ / "new.fdb";
  const std::string before = file_bytes(fdb_file);
  answers()["Margin/NORTH/EUR"] = 21;
  ASSERT_EQ(call("_SAVE_", {txt("MLIB.NEW"), txt("N")}), -1);
  EXPECT_TRUE(log.has(voq::msg583::kEntryExists));
  EXPECT_EQ(file_bytes(fdb_file), before);
  ASSERT_EQ(call("_SAVE_", {txt("MLIB.NEW"), txt("yes")}), 0);
  EXPECT_NE(cells(reattach("MLIB.NEW")), with_margin) << "replaced with the new computed value";

  // Back into the attached entry itself: the model reads what the entry now holds, as a new attach
  // of the saved database does.
  ASSERT_EQ(call("_SAVE_"), 0) << log.dump();
  HostObject* again = reattach("MLIB.SMALL");
  EXPECT_EQ(record(again)->dimensions[0].member_count, 4);
  EXPECT_EQ(cells(), cells(again));
  EXPECT_NE(cells(), kSmallCells) << "the model reads Margin's saved cells";
  EXPECT_EQ(record()->dimensions[0].member_count, 4);
}

// The saved description counts the cells the entry holds, with and without computed cells: what
// _GET_NUMROWS_ answers on a model attached to the saved entry.
TEST_F(SaveWrite, SavedCellCountIsTheCellsWritten) {
  auto check = [&](const std::string& entry) {
    SCOPED_TRACE(entry);
    HostObject* saved = reattach(entry);
    const auto written = static_cast<int32_t>(cells(saved).size() - 1);
    EXPECT_EQ(record(saved)->fdb->header.inserted_cells, written);
    Args rows{out_number()};
    ASSERT_EQ(call("_GET_NUMROWS_", rows, saved), 0);
    EXPECT_EQ(rows[0].number, written);
  };
  ASSERT_EQ(call("_SAVE_", {txt("MLIB.PLAIN")}), 0);
  check("MLIB.PLAIN");
  add_margin();
  ASSERT_EQ(call("_SAVE_", {txt("MLIB.MARGIN")}), 0);
  check("MLIB.MARGIN");
}

TEST_F(SaveWrite, SaveKeepsTheFirstDimensionsMemberDoubles) {
  using consobj_test::FlatDimension;
  const std::vector<double> stored = {1.5, -2, 3e10};
  std::vector<FlatDimension> dims = {
      {"ACCOUNT", {"Total", ".Sales", ".Costs"}, 12, 'A', {0, 1, 1}, {1, 1, -1}, {"T", "S", "C"}, {}, stored},
      {"ORG", {"NORTH", "SOUTH"}, 8, 'O'},
      {"CUR", {"EUR", "USD"}, 8, 'C'}};
  consobj_test::write_fdb_with_cells("MLIB", "VALUED", dims, {{{1, 0, 0}, 100}}, 2);
  ASSERT_EQ(call("_SET_TABLE_", {txt("MLIB.VALUED")}), 0);
  auto doubles = [&](HostObject* o) {
    const voq::model::DimensionRecord& d = record(o)->dimensions[0];
    EXPECT_NE(d.fdb_dimension->member_doubles, nullptr);
    if (d.fdb_dimension->member_doubles == nullptr) return std::vector<double>{};
    return std::vector<double>(d.fdb_dimension->member_doubles,
                               d.fdb_dimension->member_doubles + d.member_count);
  };
  EXPECT_EQ(doubles(nullptr), stored) << "read as stored";
  add_margin();

  // The computed member Margin gets 0; the stored members keep theirs, in a new entry and in place.
  const std::vector<double> saved = {1.5, -2, 3e10, 0};
  MessageRecorder log;
  ASSERT_EQ(call("_SAVE_", {txt("MLIB.VALUED2")}), 0) << log.dump();
  EXPECT_EQ(doubles(reattach("MLIB.VALUED2")), saved);
  ASSERT_EQ(call("_SAVE_"), 0) << log.dump();
  EXPECT_EQ(doubles(reattach("MLIB.VALUED")), saved);
}

TEST_F(SaveWrite, SaveDimensionListsAndRefusalsLeaveNoMarksAndNoEntry) {
  add_margin();
  const struct {
    const char* what;
    std::vector<std::string> names;
    bool numeric;
    voq::MessageId message;
  } kRefused[] = {{"named twice", {"ORG", "org"}, false, voq::msg583::kClassVariableTwice},
                  {"not a dimension", {"REGION"}, false, voq::msg146::kNotADimension},
                  {"a numeric item", {"ORG"}, true, voq::msg146::kAddressNotCharacter}};
  for (const auto& c : kRefused) {
    MessageRecorder log;
    int32_t list = names_list(c.names);
    if (c.numeric) host_list_insert_number(host_list_record(list), 1, -1);
    EXPECT_EQ(call("_SAVE_", {txt("MLIB.LISTED"), txt("N"), num(list)}), -1) << c.what;
    EXPECT_TRUE(log.has(c.message)) << c.what << log.dump();
    EXPECT_FALSE(fs::exists(dir_ / "listed.fdb")) << c.what;
    for (int32_t i = 0; i < record()->dimension_count; ++i)
      EXPECT_EQ(record()->dimensions[i].flags & kDimSaveKeep, 0u) << c.what;
    EXPECT_EQ(record()->flags & (kModelSaveRunning | kModelSaveAllDimensions), 0u) << c.what;
  }
  // ORG named: per stored cell, Margin under every ORG member with the cell's own CUR.
  ASSERT_EQ(call("_SAVE_", {txt("MLIB.LISTED"), txt("N"), num(names_list({"ORG"}))}), 0);
  std::vector<std::string> expected = kSmallCells;
  expected.push_back("M,NORTH,EUR,20");
  expected.push_back("M,SOUTH,USD,-3.5");
  std::sort(expected.begin() + 1, expected.end());
  EXPECT_EQ(cells(reattach("MLIB.LISTED")), expected);
}

TEST_F(SaveWrite, FailedSavesDiscardTheirVersionAndNeverCorrupt) {
  add_margin();
  const fs::path fdb_file = dir_ / "small.fdb";
  const std::string original = file_bytes(fdb_file);
  const std::vector<std::string> before = cells();

  // Every allocation of the save failing in turn, until the save goes through.
  int failures = 0;
  for (long nth = 1; nth < 400; ++nth) {
    MessageRecorder log;
    host_fail_allocation_after(nth);
    const int rc = call("_SAVE_");
    host_fail_allocation_after(0);
    if (rc == 0) break;
    ++failures;
    ASSERT_EQ(file_bytes(fdb_file), original) << "allocation " << nth;
    ASSERT_EQ(cells(), before) << "allocation " << nth;
    for (int32_t i = 0; i < record()->dimension_count; ++i)
      ASSERT_EQ(record()->dimensions[i].flags & kDimSaveKeep, 0u);
  }
  EXPECT_GT(failures, 3);

  // A write that fails (the file size limit reached) discards the new version too.
  const fs::path other = dir_ / "other.fdb";
  ASSERT_EQ(call("_SAVE_", {txt("MLIB.OTHER")}), 0);
  const std::string other_bytes = file_bytes(other);
  const std::vector<std::string> other_cells = cells(reattach("MLIB.OTHER"));
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 512;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  answers()["Margin/NORTH/EUR"] = 99;
  const int rc = call("_SAVE_", {txt("MLIB.OTHER"), txt("Y")});
  setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(file_bytes(other), other_bytes);
  EXPECT_EQ(cells(reattach("MLIB.OTHER")), other_cells);
}

// The display order moves the model's dimension records; a save writes each stored dimension's
// members and the cells' keys as the entry has them, whichever order the table shows.
TEST_F(SaveWrite, SavesAfterAReorderKeepTheStoredDimensionOrder) {
  add_margin();
  std::vector<std::string> with_margin = kSmallCells;
  with_margin.push_back("M,NORTH,EUR,20");
  with_margin.push_back("M,SOUTH,USD,-3.5");
  std::sort(with_margin.begin() + 1, with_margin.end());
  const std::string representation =
      "_CNS_DATA_" + std::to_string(host_task_number(vtself())) + ":" + std::to_string(model_->number);
  const struct {
    const char* what;
    std::function<int()> change;
  } kChanges[] = {{"_SET_DIM_ORDER_",
                   [&] {
                     return call("_SET_DIM_ORDER_", {num(names_list({"CUR", "ACCOUNT", "ORG"}))});
                   }},
                  {"_MOVE_DIM_VAR_",
                   [&] {
                     return call("_MOVE_DIM_VAR_", {txt("ACCOUNT"), txt("ORG"), txt("A")});
                   }},
                  {"_DROP_MOVE_", [&] {
                     return call("_DROP_MOVE_",
                                 {txt(representation), txt(""), num(names_list({"ORG", "ACCOUNT"})),
                                  num(make_list({})), num(make_list({}))});
                   }}};
  int n = 0;
  for (const auto& c : kChanges) {
    ASSERT_EQ(call("_SET_DIM_DISPLAY_STATUS_", {txt("CUR"), txt("ALWAYS")}), 0);
    MessageRecorder log;
    ASSERT_EQ(c.change(), 0) << c.what << log.dump();
    ASSERT_NE(std::string(record()->dimensions[0].name, 8), "ACCOUNT ") << c.what << ": the records moved";
    const std::string entry = "MLIB.MOVED" + std::to_string(++n);
    ASSERT_EQ(call("_SAVE_", {txt(entry)}), 0) << c.what << log.dump();
    const consobj_test::ReadFdb back = consobj_test::read_fdb("MLIB", "MOVED" + std::to_string(n));
    ASSERT_EQ(back.rc, 0) << c.what;
    ASSERT_EQ(back.dims.size(), 3u);
    EXPECT_EQ(back.dims[0].labels, (std::vector<std::string>{"Total", ".Sales", ".Costs", "Margin"}))
        << c.what;
    EXPECT_EQ(back.dims[1].labels, (std::vector<std::string>{"NORTH", "SOUTH"})) << c.what;
    EXPECT_EQ(back.dims[2].labels, (std::vector<std::string>{"EUR", "USD"})) << c.what;
    EXPECT_EQ(cells(reattach(entry)), with_margin) << c.what;
    // In place too, read back by a model of its own.
    ASSERT_EQ(call("_SAVE_"), 0) << c.what << log.dump();
    EXPECT_EQ(cells(reattach("MLIB.SMALL")), with_margin) << c.what;
  }
}

// A model attached with a selection holds only the selection's cells: saved under another name that
// is what is written (and the log says so); saved in place, the entry keeps every other cell.
TEST_F(SaveWrite, SavesOfASelectionKeepTheEntrysOtherCells) {
  const int32_t north = make_list({{"ORG", "NORTH"}});
  ASSERT_EQ(attach("MLIB.SMALL", {num(north)}), 0);
  add_margin();
  MessageRecorder log;
  ASSERT_EQ(call("_SAVE_", {txt("MLIB.NORTH")}), 0) << log.dump();
  const HostMessage* said = log.find(voq::msg583::kSavedTheSelection);
  ASSERT_NE(said, nullptr) << log.dump();
  // Margin's SOUTH cell lies outside the selection: not computed, not written.
  EXPECT_EQ(said->inserts, (std::vector<std::string>{"MLIB.NORTH", "4", "MLIB.SMALL"}));
  EXPECT_EQ(cells(reattach("MLIB.NORTH")),
            (std::vector<std::string>{"ACCOUNT,ORG,CUR,VALUE", "C,NORTH,EUR,40", "M,NORTH,EUR,20",
                                      "S,NORTH,EUR,100", "T,NORTH,EUR,60"}));

  std::vector<std::string> whole = kSmallCells;
  whole.push_back("M,NORTH,EUR,20");
  std::sort(whole.begin() + 1, whole.end());
  for (Args in_place : {Args{}, Args{txt("mlib.small"), txt("Y")}}) {
    log.clear();
    ASSERT_EQ(call("_SAVE_", in_place), 0) << log.dump();
    EXPECT_FALSE(log.has(voq::msg583::kSavedTheSelection));
    EXPECT_EQ(cells(reattach("MLIB.SMALL")), whole) << "SOUTH/USD's 7.5 is kept";
    EXPECT_EQ(record(reattach("MLIB.SMALL"))->fdb->header.inserted_cells, 5);
  }
}

// Two computed members, Margin of ACCOUNT and Both of CUR: their crossing is written when the save
// combines computed members with either of the two dimensions, whichever the list names.
TEST_F(SaveWrite, ACrossingOfTwoComputedMembersDoesNotHangOnTheDimensionListed) {
  add_margin();
  ASSERT_EQ(call("_ADD_COMPUTED_VALUE_", {txt("CUR"), txt("Both"), txt("Bo"), txt("")}), 0);
  answers()["Margin/NORTH/Both"] = 10;
  answers()["Total/NORTH/Both"] = 61;
  const std::vector<std::string> both = {"M,NORTH,EUR,20", "M,SOUTH,USD,-3.5", "T,NORTH,Both,61"};
  const struct {
    const char* what;
    std::optional<std::vector<std::string>> listed;
    bool crossing;  // Margin x Both written
  } kCases[] = {{"no list", std::nullopt, true},
                {"CUR", std::vector<std::string>{"CUR"}, true},
                {"ACCOUNT", std::vector<std::string>{"ACCOUNT"}, true},
                {"both", std::vector<std::string>{"CUR", "ACCOUNT"}, true},
                {"ORG", std::vector<std::string>{"ORG"}, false}};
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string entry = "MLIB.CROSS" + std::to_string(++n);
    Args args = {txt(entry)};
    if (c.listed) args.insert(args.end(), {txt("N"), num(names_list(*c.listed))});
    MessageRecorder log;
    ASSERT_EQ(call("_SAVE_", args), 0) << log.dump();
    std::vector<std::string> expected = kSmallCells;
    expected.insert(expected.end(), both.begin(), both.end());
    if (c.crossing) expected.push_back("M,NORTH,Both,10");
    std::sort(expected.begin() + 1, expected.end());
    EXPECT_EQ(cells(reattach(entry)), expected);
  }
}

// Two jobs on one entry: a save in place over a version another job committed since the attach is
// refused and writes nothing; attached again, or saved under a new name, the save goes through.
TEST_F(SaveWrite, InPlaceSaveOverAnotherJobsVersionIsRefused) {
  add_margin();
  HostObject* other = reattach("MLIB.SMALL");
  ASSERT_EQ(call("_SET_COMPUTE_CLASS_", {txt(kComputeClass)}, other), 0);
  ASSERT_EQ(call("_ADD_COMPUTED_VALUE_", {txt("ORG"), txt("WEST"), txt(""), txt("")}, other), 0);
  answers()["Total/WEST/EUR"] = 5;
  ASSERT_EQ(call("_SAVE_", {}, other), 0) << "the other job commits first";
  const fs::path file = dir_ / "small.fdb";
  const std::string theirs = file_bytes(file);

  for (Args in_place : {Args{}, Args{txt("MLIB.SMALL"), txt("Y")}}) {
    MessageRecorder log;
    EXPECT_EQ(call("_SAVE_", in_place), -1);
    const HostMessage* refused = log.find(voq::msg583::kEntryChangedSinceAttach);
    ASSERT_NE(refused, nullptr) << log.dump();
    EXPECT_EQ(refused->inserts, std::vector<std::string>{"MLIB.SMALL"});
    EXPECT_EQ(file_bytes(file), theirs) << "nothing is written";
  }
  // A job that saved in place may save in place again; the other one has been overtaken by it.
  ASSERT_EQ(call("_SAVE_", {}, other), 0);
  ASSERT_EQ(call("_SAVE_", {txt("MLIB.MINE")}), 0);
  ASSERT_EQ(attach("MLIB.SMALL"), 0);
  ASSERT_EQ(call("_SAVE_"), 0) << "attached again";
  MessageRecorder log;
  EXPECT_EQ(call("_SAVE_", {}, other), -1);
  EXPECT_TRUE(log.has(voq::msg583::kEntryChangedSinceAttach));
}

// The same with the Consolidation Object as the other job: a _BUILD_FDB_ commits a new version of the
// entry a model attached.
TEST_F(SaveWrite, InPlaceSaveAfterARebuildByAnotherJobIsRefused) {
  ledger_fdbs();
  ASSERT_EQ(attach("MLIB.CONSOL"), 0);
  HostObject* builder = make_object("VOQ.CLASS.CONSOBJ");
  ASSERT_NE(builder, nullptr);
  ASSERT_EQ(
      call("_BUILD_FDB_", {txt("MLIB.HIER"), txt("MLIB.LEDGER"), txt("MLIB.CONSOL"), txt("Again")}, builder),
      0);
  const std::string built = file_bytes(dir_ / "consol.fdb");
  MessageRecorder log;
  EXPECT_EQ(call("_SAVE_"), -1);
  EXPECT_TRUE(log.has(voq::msg583::kEntryChangedSinceAttach)) << log.dump();
  EXPECT_EQ(file_bytes(dir_ / "consol.fdb"), built);
  ASSERT_EQ(call("_SAVE_", {txt("MLIB.COPY")}), 0) << "a new name is no lost update";
}

// The compute class's frames hold a key of the table's dimension count: a model that computed cells
// of a table of two dimensions computes those of a table of three without overrunning them (caught
// under AddressSanitizer).
TEST_F(SaveWrite, ComputesAfterAnAttachOfMoreDimensions) {
  consobj_test::write_fdb_with_cells(
      "MLIB", "TWO",
      {{"ACCOUNT", {"Total", ".Sales"}, 12, 'A', {0, 1}, {1, 1}, {"T", "S"}}, {"ORG", {"NORTH"}, 8, 'O'}},
      {{{1, 0}, 5}}, 2);
  ASSERT_EQ(attach("MLIB.TWO"), 0);
  ASSERT_EQ(call("_SET_COMPUTE_CLASS_", {txt(kComputeClass)}), 0);
  ASSERT_EQ(call("_ADD_COMPUTED_VALUE_", {txt("ACCOUNT"), txt("Margin"), txt("Mg"), txt("M")}), 0);
  ASSERT_EQ(call("_SAVE_", {txt("MLIB.TWOSAVED")}), 0);
  ASSERT_GT(compute_calls(), 0);
  ASSERT_EQ(attach("MLIB.SMALL"), 0);
  add_margin();
  ASSERT_EQ(call("_SAVE_", {txt("MLIB.THREE")}), 0);
  std::vector<std::string> with_margin = kSmallCells;
  with_margin.push_back("M,NORTH,EUR,20");
  with_margin.push_back("M,SOUTH,USD,-3.5");
  std::sort(with_margin.begin() + 1, with_margin.end());
  EXPECT_EQ(cells(reattach("MLIB.THREE")), with_margin);
}

// The fill character is how the model shows the levels: a save (new or in place) and the exports
// write the labels as the entry stores them, with "." before them, and a selection that names a
// stored label still finds it in the saved entry.
TEST_F(SaveWrite, SavesAndExportsKeepTheStoredFillCharacter) {
  using consobj_test::FlatDimension;
  // ORG without IDs, one label beginning with the stored fill: the plain export writes its labels.
  consobj_test::write_fdb_with_cells("MLIB", "FILLED",
                                     {{"ACCOUNT",
                                       {"Total", ".Sales", "..Retail", ".Costs"},
                                       12,
                                       'A',
                                       {0, 1, 2, 1},
                                       {1, 1, 1, -1},
                                       {"T", "S", "R", "C"}},
                                      {"ORG", {"NORTH", ".SOUTH"}, 8, 'O'}},
                                     {{{2, 0}, 5}, {{3, 1}, 7}}, 2);
  ASSERT_EQ(attach("MLIB.FILLED"), 0);
  ASSERT_EQ(call("_SET_FILL_CHARACTER_", {txt("ACCOUNT"), txt("-")}), 0);
  ASSERT_EQ(call("_SET_FILL_CHARACTER_", {txt("ORG"), txt("*")}), 0);
  ASSERT_EQ(std::string(record()->dimensions[0].long_labels.name_of(2), 8), "--Retail")
      << "the model shows its fill";
  const std::vector<std::string> stored_accounts = {"Total", ".Sales", "..Retail", ".Costs"};
  const std::vector<std::string> stored_orgs = {"NORTH", ".SOUTH"};
  MessageRecorder log;
  for (Args save : {Args{txt("MLIB.FILLNEW")}, Args{}}) {
    ASSERT_EQ(call("_SAVE_", save), 0) << log.dump();
    const std::string member = save.empty() ? "FILLED" : "FILLNEW";
    const consobj_test::ReadFdb back = consobj_test::read_fdb("MLIB", member);
    ASSERT_EQ(back.rc, 0) << member;
    EXPECT_EQ(back.dims[0].labels, stored_accounts) << member;
    EXPECT_EQ(back.dims[1].labels, stored_orgs) << member;
    // A selection by the stored labels finds the members of the saved entry.
    HostObject* other = make_model();
    const int32_t selection = make_list({});
    const int32_t accounts = make_list({{"", ".Sales"}, {"", "..Retail"}});
    host_list_insert_sublist(host_list_record(selection), accounts, -1, "ACCOUNT", 7);
    MessageRecorder attach_log;
    EXPECT_EQ(call("_SET_TABLE_", {txt("MLIB." + member), num(selection)}, other), 0) << attach_log.dump();
    EXPECT_FALSE(attach_log.has(voq::msg583::kReplayMemberLeftOut)) << attach_log.dump();
  }
  EXPECT_EQ(std::string(record()->dimensions[0].long_labels.name_of(2), 8), "--Retail")
      << "the model still shows its own fill";
  ASSERT_EQ(call("_EXPORT_FDB_", {txt("WORK.FILLEXP")}), 0);
  EXPECT_EQ(csv("WORK.FILLEXP", true),
            (std::vector<std::string>{"ACCOUNT,ORG,VALUE", "C,.SOUTH,7", "R,NORTH,5"}));
  // The setting itself travels with the definition: a model restoring it shows the fill again.
  HostObject* restored = make_model();
  const int32_t definition = host_list_copy(model_, kListWithSublists, 0, nullptr);
  ASSERT_EQ(call("_RESTORE_ATTRIBUTES_", {num(definition)}, restored), 0) << log.dump();
  Args fill{txt("ACCOUNT"), out_text()};
  ASSERT_EQ(call("_GET_FILL_CHARACTER_", fill, restored), 0);
  EXPECT_EQ(fill[1].text, "-");
  EXPECT_EQ(std::string(record(restored)->dimensions[0].long_labels.name_of(2), 8), "--Retail");
}

// A model attached with a password (the argument or a PW= option) saves back into its entry with
// that password, and the entry keeps it; the password is never logged. Another name is written
// without it.
TEST_F(SaveWrite, InPlaceSavesUseTheAttachsPassword) {
  small_fdb("LOCKED", "secret");
  const std::vector<Args> attaches = {{txt("MLIB.LOCKED(PW=secret)")},
                                      {txt("MLIB.LOCKED"), num(0), txt("secret")}};
  int32_t accounts = 3;
  for (Args how : attaches) {
    MessageRecorder log;
    ASSERT_EQ(call("_SET_TABLE_", how), 0) << log.dump();
    ASSERT_EQ(call("_SET_COMPUTE_CLASS_", {txt(kComputeClass)}), 0);
    const std::string added = "Added" + std::to_string(++accounts);
    ASSERT_EQ(call("_ADD_COMPUTED_VALUE_", {txt("ACCOUNT"), txt(added), txt(added), txt(added)}), 0);
    answers()[added + "/NORTH/EUR"] = accounts;
    ASSERT_EQ(call("_SAVE_"), 0) << log.dump();
    ASSERT_EQ(call("_SAVE_", {txt("mlib.locked"), txt("Y")}), 0) << log.dump();
    ASSERT_EQ(call("_SAVE_", {txt("MLIB.UNLOCKED"), txt("Y")}), 0) << log.dump();
    for (const HostMessage& m : log.messages()) {
      EXPECT_EQ(m.text.find("secret"), std::string::npos) << m.text;
      for (const std::string& insert : m.inserts) EXPECT_EQ(insert.find("secret"), std::string::npos);
    }
    HostObject* other = make_model();
    EXPECT_NE(call("_SET_TABLE_", {txt("MLIB.LOCKED")}, other), 0) << "the saved entry keeps its password";
    EXPECT_EQ(call("_SET_TABLE_", {txt("MLIB.LOCKED(PW=secret)")}, other), 0);
    EXPECT_EQ(record(other)->dimensions[0].member_count, accounts) << "the computed member was saved";
    EXPECT_EQ(call("_SET_TABLE_", {txt("MLIB.UNLOCKED")}, other), 0);
  }
  // A detach forgets the password: the model attached without one cannot write the entry.
  ASSERT_EQ(attach(""), 0);
  for (char c : record()->entry_password) EXPECT_EQ(c, '\0');
}

// Two members of one label at one level (under different parents): the attach is refused naming the
// member and its dimension.
TEST_F(SaveWrite, AttachNamesTheMemberHeldTwice) {
  consobj_test::write_fdb_with_cells("MLIB", "TWICE",
                                     {{"ACCOUNT",
                                       {"Total", ".Revenue", "..Other", ".Costs", "..Other"},
                                       12,
                                       'A',
                                       {0, 1, 2, 1, 2},
                                       {1, 1, 1, 1, 1},
                                       {"T", "R", "RO", "C", "CO"}},
                                      {"ORG", {"NORTH"}, 8, 'O'}},
                                     {{{2, 0}, 5}}, 2);
  MessageRecorder log;
  EXPECT_NE(attach("MLIB.TWICE"), 0);
  const HostMessage* said = log.find(voq::msg583::kMemberLabelTwice);
  ASSERT_NE(said, nullptr) << log.dump();
  EXPECT_EQ(said->inserts, (std::vector<std::string>{"..Other", "ACCOUNT"}));
  EXPECT_FALSE(log.has(voq::msg583::kMemberSelectedTwice));
}

// --- _EXPORT_FDB_ ---
// --- _EXPORT_FDB_ ---

TEST_F(SaveWrite, ExportsKeepTheModelReadingItsCells) {
  auto cell_text = [&](std::vector<double> row, std::vector<double> column) {
    const int32_t r = make_list({});
    for (double v : row) host_list_insert_number(host_list_record(r), v, -1);
    const int32_t c = make_list({});
    for (double v : column) host_list_insert_number(host_list_record(c), v, -1);
    Args a{num(r), num(c), out_text()};
    EXPECT_EQ(call("_GET_CELL_TEXT_", a), 0);
    return a[2].text;
  };
  show_every_member(record());
  const std::string sales = cell_text({2}, {1, 1});
  EXPECT_EQ(cells(), kSmallCells);
  EXPECT_EQ(cells(), kSmallCells) << "a second export reads the same cells";
  EXPECT_EQ(cell_text({2}, {1, 1}), sales);

  // The ordered export with lists that do not fit fails, naming the method and the data set, which
  // it does not write.
  {
    MessageRecorder refused;
    EXPECT_EQ(call("_EXPORT_FDB_ORDERED_",
                   {txt("WORK.ORDERED"), num(names_list({"ACCOUNT"})), num(names_list({"JOURNAL"}))}),
              -1);
    EXPECT_TRUE(refused.has(voq::msg132::kOutputNotWrittenAfterError)) << refused.dump();
    EXPECT_FALSE(host_entry_exists("WORK", "ORDERED", "sqlite"));
  }

  // Numbered over the member lists, the dimensions without IDs (ORG, CUR) counted by their labels:
  // ACCOUNT (T, S, C) x ORG (SOUTH, NORTH) x CUR (EUR, USD), multipliers 4, 2, 1.
  const int32_t members = make_list({});
  for (const auto& [dimension, names] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"ACCOUNT", {"T", "S", "C"}}, {"ORG", {"SOUTH", "NORTH"}}, {"CUR", {"EUR", "USD"}}})
    host_list_insert_sublist(host_list_record(members), names_list(names), -1, dimension.data(),
                             static_cast<int32_t>(dimension.size()));
  ASSERT_EQ(call("_EXPORT_FDB_ORDERED_",
                 {txt("WORK.NUMBERED"), num(names_list({"ACCOUNT", "ORG", "CUR"})), num(members)}),
            0);
  EXPECT_EQ(csv("WORK.NUMBERED", true), (std::vector<std::string>{"VALUE,ID,MODIFIED,TEMPVAL", "100,6,0,100",
                                                                  "40,10,0,40", "60,2,0,60", "7.5,5,0,7.5"}));
  EXPECT_EQ(cells(), kSmallCells) << "the model reads its cells after the ordered export";

  MessageRecorder log;
  EXPECT_EQ(call("_EXPORT_FDB_", {txt("NO.SUCH.NAME")}), -1);
  EXPECT_TRUE(log.has(voq::msg146::kBadDataSetName)) << log.dump();
}

// --- _WRITE_ ---

TEST_F(SaveWrite, WriteDownAcrossAsDisplayedAndFormatted) {
  show_every_member(record());
  ASSERT_EQ(call("_WRITE_", {txt("MLIB.DOWN")}), 0);
  EXPECT_EQ(csv("MLIB.DOWN"),
            (std::vector<std::string>{"ACCOUNT,ORG,CUR,VALUE", "Total,NORTH,EUR,60", ".Sales,NORTH,EUR,100",
                                      ".Sales,SOUTH,USD,7.5", ".Costs,NORTH,EUR,40"}));

  ASSERT_EQ(call("_WRITE_", {txt("MLIB.ACROSS"), txt(""), txt("Y")}), 0);
  EXPECT_EQ(csv("MLIB.ACROSS"),
            (std::vector<std::string>{"ACCOUNT,ORG,VAL1,VAL2", "Total,NORTH,60,", ".Sales,NORTH,100,",
                                      ".Sales,SOUTH,,7.5", ".Costs,NORTH,40,"}));

  MessageRecorder log;
  EXPECT_EQ(call("_WRITE_", {txt("MLIB.DOWN")}), -1);
  EXPECT_TRUE(log.has(voq::msg146::kDataSetExists));
  ASSERT_EQ(call("_SET_MULTIPLIER_", {num(2)}), 0);
  ASSERT_EQ(call("_SET_DIM_DISPLAY_STATUS_", {txt("ACCOUNT"), txt("NOFILL")}), 0);
  show_every_member(record());
  ASSERT_EQ(call("_WRITE_", {txt("MLIB.DOWN"), txt("y"), txt("N"), txt("Y")}), 0);
  const auto shown = csv("MLIB.DOWN");
  ASSERT_EQ(shown.size(), 13u) << "every cell of the 3 x 4 table";
  EXPECT_EQ(shown[1], "Total,NORTH,EUR,120");
  EXPECT_EQ(shown[2], "Total,NORTH,USD,");
  EXPECT_EQ(shown[5], "Sales,NORTH,EUR,200") << "NOFILL drops the indentation";

  ASSERT_EQ(call("_WRITE_", {txt("MLIB.TEXTS"), txt(""), txt(""), txt(""), txt("Y")}), 0);
  const auto texts = csv("MLIB.TEXTS");
  ASSERT_EQ(texts.size(), 5u);
  EXPECT_EQ(texts[1], "Total,NORTH,EUR,120.00") << "the displayed text, multiplier applied";
}

// Each written name is the name the table shows: whole for IDs (under FILL or NOFILL, at every
// level), the long label without its level indentation only under NOFILL; the same for the across
// layout's variable labels. A name cut by its level would make S and C one blank key.
TEST_F(SaveWrite, WriteWritesEachNameAsTheTableShowsIt) {
  struct Case {
    const char* status;
    std::vector<std::string> names;  // ACCOUNT's members Total, Sales, Costs as shown
  };
  const Case cases[] = {{"ID NOFILL", {"T", "S", "C"}},
                        {"ID FILL", {"T", "S", "C"}},
                        {"LONG NOFILL", {"Total", "Sales", "Costs"}},
                        {"LONG FILL", {"Total", ".Sales", ".Costs"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    ASSERT_EQ(call("_SET_DIM_DISPLAY_STATUS_", {txt("ACCOUNT"), txt(c.status)}), 0);
    show_every_member(record());
    ASSERT_EQ(call("_WRITE_", {txt("MLIB.DOWN"), txt("Y")}), 0);
    const std::vector<std::string> down = csv("MLIB.DOWN");
    ASSERT_EQ(down.size(), 5u);
    EXPECT_EQ(down[1], c.names[0] + ",NORTH,EUR,60");
    EXPECT_EQ(down[2], c.names[1] + ",NORTH,EUR,100");
    EXPECT_EQ(down[4], c.names[2] + ",NORTH,EUR,40");

    // ACCOUNT last: its members are the value variables, labelled with their names.
    ConsolidationModelRecord* m = record();
    m->display_order[0] = 1;
    m->display_order[1] = 2;
    m->display_order[2] = 0;
    m->row_header_tree = m->column_header_tree = nullptr;
    ASSERT_EQ(call("_WRITE_", {txt("MLIB.ACROSS"), txt("Y"), txt("Y")}), 0);
    DataSet* ds = host_dataset_open("MLIB.ACROSS", 1);
    ASSERT_NE(ds, nullptr);
    std::vector<std::string> labels;
    for (int v = 1; v <= host_dataset_variable_count(ds); ++v) {
      VariableAttributes a{};
      ASSERT_EQ(yvname(ds, v, &a), 0);
      if (std::string(a.name, 3) == "VAL") labels.push_back(host_trim(a.label, 40));
    }
    yoclose(ds, 0);
    EXPECT_EQ(labels, c.names);
  }
}

// A signal while _WRITE_ writes its rows: the write stops at its next row and says so once, with no
// line per row left to write, and the data set that was there stays. In a child process: the
// interrupt flag stays set once a signal came.
TEST_F(SaveWrite, WriteStopsAtASignalWithoutALinePerRow) {
  show_every_member(record());
  ASSERT_EQ(call("_WRITE_", {txt("MLIB.DOWN")}), 0);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const auto before = csv("MLIB.DOWN");
        show_every_member(record());
        host_catch_interrupts();
        std::raise(SIGINT);
        MessageRecorder log;
        const int rc = call("_WRITE_", {txt("MLIB.DOWN"), txt("Y"), txt("N"), txt("Y")});
        std::fputs(log.dump().c_str(), stderr);
        const bool stopped = rc == -1 && log.messages().size() <= 3 &&
                             log.has(voq::msg132::kJobInterrupted) && csv("MLIB.DOWN") == before;
        std::_Exit(stopped ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace model_test
