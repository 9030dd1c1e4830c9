// _BUILD_FDB_ through the engine: the consolidated totals of a small hand-checked ledger, dimensions
// dropped or reordered by the hierarchy, and the FDBMERGE mode with its structure checks.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>

#include "consobj_fixture.h"
#include "support/stored_fdb.h"
#include "voqhost/message_severity.h"

namespace {

using namespace consobj_test;

// ACCOUNT (SALES, COGS, RENT) x ORG (NORTH, SOUTH).
const std::vector<FlatDimension> kLedgerDims = {{"ACCOUNT", {"SALES", "COGS", "RENT"}},
                                                {"ORG", {"NORTH", "SOUTH"}}};
const CellMap kLedgerCells = {{{0, 0}, 100}, {{0, 1}, 50}, {{1, 0}, 30}, {{1, 1}, 20}, {{2, 0}, 10}};

class BuildFdb : public ConsolidationObject {
 protected:
  // Profit = Sales - Costs, Costs = COGS + Rent; All = North + South. One level entry each, so
  // that the IDs, levels and signs are stored.
  std::vector<Row> account_group() {
    return hierarchy_group("ACCOUNT", 'A',
                           {{"Profit", "PROFIT"},
                            {".Sales", "SALES"},
                            {".Costs", "COSTS", -1.0},
                            {"..COGS", "COGS"},
                            {"..Rent", "RENT"}},
                           1);
  }
  std::vector<Row> org_group() {
    return hierarchy_group("ORG", 'O', {{"All", "ALL"}, {".North", "NORTH"}, {".South", "SOUTH"}}, 1);
  }
  static std::vector<Row> join(std::vector<Row> a, const std::vector<Row>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }
};

// A hierarchy ID matches an input member whole: the IDs AB and P2 that begin with a ledger's member
// (A, P) take none of its cells, in the order the hierarchy lists them and through a mapped copy.
TEST_F(BuildFdb, AnIdThatBeginsWithALedgersMemberTakesNoneOfItsCells) {
  struct Case {
    const char* what;
    std::vector<Member> orgs;
    std::vector<std::pair<std::string, double>> expected;  // org ID and its SALES cell
  };
  const std::vector<Case> cases = {
      {"AB after A",
       {{"Group", "GRP"}, {".A", "A"}, {".B", "B"}, {".AB", "AB"}},
       {{"GRP", 150}, {"A", 100}, {"B", 50}}},
      {"AB before A",
       {{"Group", "GRP"}, {".AB", "AB"}, {".A", "A"}, {".B", "B"}},
       {{"GRP", 150}, {"A", 100}, {"B", 50}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The ledger's labels are one character wide, as _SUMMARY_ writes a class variable of length 1.
    write_fdb_with_cells("CLIB", "FLAT", {{"ACCOUNT", {"S"}, 1}, {"ORG", {"A", "B"}, 1}},
                         {{{0, 0}, 100}, {{0, 1}, 50}});
    auto rows = hierarchy_group("ACCOUNT", 'A', {{"Sales", "S"}});
    auto org = hierarchy_group("ORG", 'O', c.orgs);
    rows.insert(rows.end(), org.begin(), org.end());
    write_data_set("CLIB.HIER", hierarchy_vars(), rows);
    MessageRecorder recorder;
    ASSERT_EQ(call("_BUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT")}), 0)
        << recorder.dump();
    ReadFdb r = read_fdb("CLIB", "OUT");
    ASSERT_EQ(r.rc, 0);
    CellMap expected;
    for (const auto& [id, value] : c.expected) {
      const auto& ids = r.dims[1].ids;
      expected[{0, int32_t(std::find(ids.begin(), ids.end(), id) - ids.begin())}] = value;
    }
    EXPECT_EQ(r.cells, expected);
  }
  // A mapped copy: P2 is P's second place, under Asia; Europe holds P's 110 once, Asia too.
  write_fdb_with_cells("CLIB", "FLAT", {{"ACCOUNT", {"S"}, 1}, {"ORG", {"P"}, 1}, {"JOURNAL", {"I"}, 1}},
                       {{{0, 0, 0}, 110}});
  auto rows = hierarchy_group("ACCOUNT", 'A', {{"Sales", "S"}});
  for (const auto& g :
       {hierarchy_group("ORG", 'O',
                        {{"World", "W"},
                         {".Europe", "EU"},
                         {"..P", "P"},
                         {".Asia", "AS"},
                         {"..P2", "P2", 1.0, " ", "P"}}),
        hierarchy_group("JOURNAL", 'J',
                        {{"All", "ALL"}, {".Input", "I"}, {".Dupd", "DUPD"}, {".Dupe", "DUPE"}})})
    rows.insert(rows.end(), g.begin(), g.end());
  write_data_set("CLIB.HIER", hierarchy_vars(true, true), rows);
  MessageRecorder recorder;
  ASSERT_EQ(call("_BUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT")}), 0) << recorder.dump();
  ReadFdb r = read_fdb("CLIB", "OUT");
  ASSERT_EQ(r.rc, 0);
  // Keys: ACCOUNT S; ORG W, EU, P, AS, P2; JOURNAL ALL, I, DUPD, DUPE.
  EXPECT_EQ(r.cells.at({0, 1, 1}), 110) << "Europe";
  EXPECT_EQ(r.cells.at({0, 3, 1}), 110) << "Asia";
  EXPECT_EQ(r.cells.at({0, 0, 0}), 110) << "the world, over the journals, counts P once";
}

// Two members of one label at one level build with a warning that names both, their parents and
// the dimension: a model could not attach the FDB.
TEST_F(BuildFdb, TwoMembersOfOneLabelAtOneLevelAreNamed) {
  write_fdb_with_cells("CLIB", "FLAT", kLedgerDims, kLedgerCells);
  auto accounts = hierarchy_group("ACCOUNT", 'A',
                                  {{"Profit", "PROFIT"},
                                   {".Sales", "SALES"},
                                   {"..Other", "OTHREV"},
                                   {".Costs", "COSTS", -1.0},
                                   {"..COGS", "COGS"},
                                   {"..Rent", "RENT"},
                                   {"..Other", "OTHCOST"}});
  write_data_set("CLIB.HIER", hierarchy_vars(), join(accounts, org_group()));
  MessageRecorder recorder;
  ASSERT_EQ(call("_BUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT")}), 0) << recorder.dump();
  const HostMessage* m = recorder.find(voq::msg583::kLabelTwiceAtLevel);
  ASSERT_NE(m, nullptr) << recorder.dump();
  EXPECT_EQ(m->inserts,
            (std::vector<std::string>{"ACCOUNT", "..Other", "OTHREV", "SALES", "OTHCOST", "COSTS"}));
  write_data_set("CLIB.HIER", hierarchy_vars(), join(account_group(), org_group()));
  MessageRecorder clean;
  ASSERT_EQ(call("_BUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT")}), 0);
  EXPECT_FALSE(clean.has(voq::msg583::kLabelTwiceAtLevel));
}

// An ID listed twice (a copy-and-paste slip: SALES again under Costs) would book the sales under
// Costs: the build is refused naming the ID and both places, and makes no FDB. A second parent of one
// member is MAPTO's.
TEST_F(BuildFdb, AnIdListedTwiceInADimensionIsRefusedNamingBothPlaces) {
  write_fdb_with_cells("CLIB", "FLAT", kLedgerDims, kLedgerCells);
  auto accounts = hierarchy_group("ACCOUNT", 'A',
                                  {{"Profit", "PROFIT"},
                                   {".Sales", "SALES"},
                                   {".Costs", "COSTS", -1.0},
                                   {"..COGS", "COGS"},
                                   {"..Rent", "RENT"},
                                   {"..Sales copy", "SALES"}},
                                  1);
  write_data_set("CLIB.HIER", hierarchy_vars(), join(accounts, org_group()));
  MessageRecorder recorder;
  EXPECT_NE(call("_BUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT")}), 0);
  const HostMessage* m = recorder.find(voq::msg583::kHierarchyIdTwice);
  ASSERT_NE(m, nullptr) << recorder.dump();
  EXPECT_EQ(m->inserts, (std::vector<std::string>{"ACCOUNT", "SALES", "'Sales' under PROFIT (observation 3)",
                                                  "'Sales copy' under COSTS (observation 7)"}));
  EXPECT_FALSE(fdb_exists("OUT")) << "no FDB is made";
}

TEST_F(BuildFdb, ConsolidatesTheHandCheckedLedger) {
  write_fdb_with_cells("CLIB", "FLAT", kLedgerDims, kLedgerCells);
  write_data_set("CLIB.HIER", hierarchy_vars(), join(account_group(), org_group()));
  MessageRecorder recorder;
  ASSERT_EQ(call("_BUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT"), txt("Group ledger")}),
            0)
      << recorder.dump();
  EXPECT_TRUE(recorder.has(voq::msg583::kCellsCopied));
  EXPECT_TRUE(recorder.has(voq::msg583::kConsolidationDone));
  // The progress counts are cells: the five copied (not the trie's clock, one above), then the 14
  // consolidated; the first level pass starts from the five.
  std::vector<std::string> counts;
  for (const HostMessage& m : recorder.messages())
    if (m.catalog == voq::msg583::kCellsSoFar.catalog && m.number == voq::msg583::kCellsSoFar.number)
      counts.push_back(m.inserts.at(0));
  EXPECT_EQ(counts, (std::vector<std::string>{"5", "14"})) << recorder.dump();
  const HostMessage* level = recorder.find(voq::msg583::kLevelStart);
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(level->inserts, (std::vector<std::string>{"2", "5"}));
  ReadFdb r = read_fdb("CLIB", "OUT");
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.header.fdb_type, 2);
  EXPECT_EQ(std::string(r.header.description, 12), "Group ledger");
  ASSERT_EQ(r.dims.size(), 2u);
  EXPECT_EQ(r.dims[0].type, 'A');
  EXPECT_EQ(r.dims[0].ids, (std::vector<std::string>{"PROFIT", "SALES", "COSTS", "COGS", "RENT"}));
  EXPECT_EQ(r.dims[0].levels, (std::vector<int>{0, 1, 1, 2, 2}));
  EXPECT_EQ(r.dims[0].signs, (std::vector<int>{1, 1, -1, 1, 1}));
  // Hand-checked: Costs = COGS + Rent; Profit = Sales - Costs; All = North + South.
  const CellMap expected = {
      {{0, 0}, 90}, {{0, 1}, 60}, {{0, 2}, 30}, {{1, 0}, 150}, {{1, 1}, 100}, {{1, 2}, 50}, {{2, 0}, 60},
      {{2, 1}, 40}, {{2, 2}, 20}, {{3, 0}, 50}, {{3, 1}, 30},  {{3, 2}, 20},  {{4, 0}, 10}, {{4, 1}, 10},
  };
  EXPECT_EQ(r.cells, expected);
  EXPECT_EQ(r.header.inserted_cells, 14);
}

TEST_F(BuildFdb, AHierarchyWithoutLevelEntriesIsStoredWhole) {
  // A level count of 0: the IDs, levels and signs are stored all the same, and the totals with them.
  write_fdb_with_cells("CLIB", "FLAT", kLedgerDims, kLedgerCells);
  std::vector<Row> rows = join(hierarchy_group("ACCOUNT", 'A',
                                               {{"Profit", "PROFIT"},
                                                {".Sales", "SALES"},
                                                {".Costs", "COSTS", -1.0},
                                                {"..COGS", "COGS"},
                                                {"..Rent", "RENT"}},
                                               0),
                               hierarchy_group("ORG", 'O', {{"North", "NORTH"}, {"South", "SOUTH"}}, 0));
  write_data_set("CLIB.HIER", hierarchy_vars(), rows);
  MessageRecorder recorder;
  ASSERT_EQ(call("_BUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT")}), 0) << recorder.dump();
  ReadFdb r = read_fdb("CLIB", "OUT");
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.dims[0].ids, (std::vector<std::string>{"PROFIT", "SALES", "COSTS", "COGS", "RENT"}));
  EXPECT_EQ(r.dims[0].levels, (std::vector<int>{0, 1, 1, 2, 2}));
  EXPECT_EQ(r.dims[0].signs, (std::vector<int>{1, 1, -1, 1, 1}));
  // A dimension of one level (no member has a parent) keeps its IDs as well.
  EXPECT_EQ(r.dims[1].ids, (std::vector<std::string>{"NORTH", "SOUTH"}));
  EXPECT_EQ(r.dims[1].labels, (std::vector<std::string>{"North", "South"}));
  EXPECT_EQ(r.cells.at({0, 0}), 60) << "Profit at North: 100 - (30 + 10)";
}

TEST_F(BuildFdb, LabelsWiderThanTheIdsMatchOverTheIdWidth) {
  // The input's labels are 12 wide, the new IDs 8: "SALES   2024" is the member SALES.
  const std::vector<FlatDimension> wide = {{"ACCOUNT", {"SALES   2024", "COGS    2024", "RENT    2024"}, 12},
                                           {"ORG", {"NORTH", "SOUTH"}}};
  write_fdb_with_cells("CLIB", "FLAT", wide, kLedgerCells);
  write_data_set("CLIB.HIER", hierarchy_vars(), join(account_group(), org_group()));
  MessageRecorder recorder;
  ASSERT_EQ(call("_BUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT")}), 0) << recorder.dump();
  EXPECT_FALSE(recorder.has(voq::msg583::kMemberUnmapped)) << recorder.dump();
  ReadFdb r = read_fdb("CLIB", "OUT");
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.cells.at({0, 0}), 90);
}

TEST_F(BuildFdb, ADimensionNamedTwiceIsRefused) {
  write_fdb_with_cells("CLIB", "FLAT", kLedgerDims, kLedgerCells);
  write_data_set("CLIB.HIER", hierarchy_vars(), join(join(account_group(), org_group()), org_group()));
  MessageRecorder recorder;
  call("_BUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT")});
  const HostMessage* m = recorder.find(voq::msg583::kHierarchyDimensionTwice);
  ASSERT_NE(m, nullptr) << recorder.dump();
  EXPECT_EQ(m->inserts, std::vector<std::string>{"ORG"});
  EXPECT_FALSE(fdb_exists("OUT")) << "no FDB is made";
}

TEST_F(BuildFdb, AHierarchyWithFewerDimensionsSumsTheDroppedOnes) {
  write_fdb_with_cells("CLIB", "FLAT", kLedgerDims, kLedgerCells);
  write_data_set("CLIB.HIER", hierarchy_vars(), account_group());
  MessageRecorder recorder;
  ASSERT_EQ(call("_BUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT")}), 0) << recorder.dump();
  ReadFdb r = read_fdb("CLIB", "OUT");
  ASSERT_EQ(r.rc, 0);
  ASSERT_EQ(r.dims.size(), 1u);
  EXPECT_EQ(r.cells, (CellMap{{{0}, 90}, {{1}, 150}, {{2}, 60}, {{3}, 50}, {{4}, 10}}));
}

TEST_F(BuildFdb, AHierarchyInAnotherDimensionOrderKeysTheCellsInItsOrder) {
  write_fdb_with_cells("CLIB", "FLAT", kLedgerDims, kLedgerCells);
  write_data_set("CLIB.HIER", hierarchy_vars(), join(org_group(), account_group()));
  MessageRecorder recorder;
  ASSERT_EQ(call("_BUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT")}), 0) << recorder.dump();
  ReadFdb r = read_fdb("CLIB", "OUT");
  ASSERT_EQ(r.rc, 0);
  ASSERT_EQ(r.dims.size(), 2u);
  EXPECT_EQ(r.dims[0].name, "ORG");
  // (org, account): the same totals as the ledger in the input's order.
  EXPECT_EQ(r.cells.at({0, 0}), 90);
  EXPECT_EQ(r.cells.at({1, 0}), 60);
  EXPECT_EQ(r.cells.at({2, 0}), 30);
  EXPECT_EQ(r.cells.at({0, 1}), 150);
  EXPECT_EQ(r.cells.at({1, 4}), 10);
  EXPECT_EQ(r.cells.count({2, 4}), 0u);
  EXPECT_EQ(r.cells.size(), 14u);
}

// FDBMERGE: one ENTITY dimension whose members name the sources.
std::vector<Var> merge_vars() {
  return {{"DESCR", false, 12},
          {"NODE_ID", false, 8},
          {"SIGN", true, 8},
          {"TYPE", false, 1},
          {"FDB", false, 200}};
}
struct Source {
  std::string descr, id, fdb;
  double sign = 1;
};
std::vector<Row> merge_rows(const std::vector<Source>& members) {
  std::vector<Row> rows;
  rows.push_back({std::string(), std::string("ENTITY"), static_cast<double>(members.size()), std::string("E"),
                  std::string()});
  for (const Source& m : members) rows.push_back({m.descr, m.id, m.sign, std::string(" "), m.fdb});
  rows.push_back({std::string(), std::string(), 0.0, std::string(" "), std::string()});
  return rows;
}

TEST_F(BuildFdb, MergeModeAddsTheEntityDimensionWithSignedRollUp) {
  write_flat_fdb("CLIB", "UNUSED", {{"X", {"A"}}});
  write_fdb_with_cells("CLIB", "SRC1", kLedgerDims, {{{0, 0}, 100}, {{1, 1}, 20}});
  write_fdb_with_cells("CLIB", "SRC2", kLedgerDims, {{{0, 0}, 30}}, 1, "secret");
  write_data_set("CLIB.MERGE", merge_vars(),
                 merge_rows({{"Group", "GROUP", ""},
                             {".Alpha", "ALPHA", "CLIB.SRC1"},
                             {".Beta", "BETA", "CLIB.SRC2(PW=secret)", -1},
                             {".Gamma", "GAMMA", ""},
                             {".Again", "AGAIN", "clib.src1"}}),
                 "FDBMERGE");
  MessageRecorder recorder;
  ASSERT_EQ(call("_BUILD_FDB_", {txt("CLIB.MERGE"), txt("CLIB.UNUSED"), txt("CLIB.OUT")}), 0)
      << recorder.dump();
  EXPECT_EQ(recorder.dump().find("secret"), std::string::npos);
  ReadFdb r = read_fdb("CLIB", "OUT");
  ASSERT_EQ(r.rc, 0);
  ASSERT_EQ(r.dims.size(), 3u);
  EXPECT_EQ(r.dims[2].name, "ENTITY");
  EXPECT_EQ(r.header.fdb_type, 2);
  // A source named twice gives its cells under both members; Beta is subtracted from the group.
  const CellMap expected = {{{0, 0, 1}, 100}, {{1, 1, 1}, 20},  {{0, 0, 2}, 30}, {{0, 0, 4}, 100},
                            {{1, 1, 4}, 20},  {{0, 0, 0}, 170}, {{1, 1, 0}, 40}};
  EXPECT_EQ(r.cells, expected);
  EXPECT_EQ(r.header.inserted_cells, 7);
}

TEST_F(BuildFdb, MergeModeFindsParentsAsTheConsolidationDoes) {
  // ENTITY levels 2, 0, 1, 0, 2: ..Gamma lies under .Alpha, the nearest member one level up
  // whatever came between (the engine's rule); ..Orphan, before any level-1 member, has no parent
  // (583/25): an error, as in a build, so the merge writes nothing.
  write_flat_fdb("CLIB", "UNUSED", {{"X", {"A"}}});
  write_fdb_with_cells("CLIB", "SRC1", kLedgerDims, {{{0, 0}, 100}});
  write_fdb_with_cells("CLIB", "SRC2", kLedgerDims, {{{0, 0}, 7}});
  write_data_set("CLIB.MERGE", merge_vars(),
                 merge_rows({{"..Orphan", "ORPHAN", "CLIB.SRC2"},
                             {"Group", "GROUP", ""},
                             {".Alpha", "ALPHA", "CLIB.SRC1"},
                             {"Other", "OTHER", ""},
                             {"..Gamma", "GAMMA", "CLIB.SRC2"}}),
                 "FDBMERGE");
  MessageRecorder recorder;
  EXPECT_EQ(call("_BUILD_FDB_", {txt("CLIB.MERGE"), txt("CLIB.UNUSED"), txt("CLIB.OUT")}), -1)
      << recorder.dump();
  const HostMessage* m = recorder.find(voq::msg583::kNoParent);
  ASSERT_NE(m, nullptr) << recorder.dump();
  EXPECT_EQ(m->inserts, (std::vector<std::string>{"12", "..Orphan", "ENTITY"}));
  EXPECT_EQ(std::count_if(recorder.messages().begin(), recorder.messages().end(),
                          [](const HostMessage& h) {
                            return h.catalog == voq::msg583::kNoParent.catalog &&
                                   h.number == voq::msg583::kNoParent.number;
                          }),
            1)
      << "..Gamma has a parent";
  m = recorder.find(voq::msg583::kOutputDiscardedAfterError);
  ASSERT_NE(m, nullptr) << recorder.dump();
  EXPECT_EQ(m->inserts, (std::vector<std::string>{"CLIB.OUT"}));
  EXPECT_FALSE(fdb_exists("OUT"));
}

TEST_F(BuildFdb, MergeModeStructureChecksNeverLogPasswords) {
  write_flat_fdb("CLIB", "UNUSED", {{"X", {"A"}}});
  write_fdb_with_cells("CLIB", "SRC1", kLedgerDims, {{{0, 0}, 1}}, 1, "hush1");
  write_fdb_with_cells("CLIB", "SRC2", {{"ACCOUNT", {"SALES", "COGS", "OTHER"}}, {"ORG", {"NORTH", "SOUTH"}}},
                       {{{0, 0}, 1}}, 1, "hush2");
  write_fdb_with_cells("CLIB", "SRC3", {{"ACCOUNT", {"SALES"}}}, {{{0}, 1}});
  struct Case {
    const char* what;
    std::vector<Source> members;
    voq::MessageId message;  // the message expected (catalog 0: only a host status)
    double code;
  };
  const std::vector<Case> cases = {
      {"third label differs",
       {{"G", "G", ""}, {".A", "A", "CLIB.SRC1(PW=hush1)"}, {".B", "B", "CLIB.SRC2(PW=hush2)"}},
       voq::msg583::kMergeMembersDiffer,
       1.0},
      {"another dimension count",
       {{"G", "G", ""}, {".A", "A", "CLIB.SRC1(PW=hush1)"}, {".C", "C", "CLIB.SRC3"}},
       voq::msg583::kDimensionCountsDiffer,
       1.0},
      {"no member names a source", {{"G", "G", ""}, {".A", "A", ""}}, voq::msg583::kNoMergeFdb, 1.0},
      {"a wrong password", {{"G", "G", ""}, {".A", "A", "CLIB.SRC1(PW=hush9)"}}, {}, 1.0},
  };
  for (const Case& c : cases) {
    write_data_set("CLIB.MERGE", merge_vars(), merge_rows(c.members), "FDBMERGE");
    MessageRecorder recorder;
    EXPECT_EQ(call("_BUILD_FDB_", {txt("CLIB.MERGE"), txt("CLIB.UNUSED"), txt("CLIB.OUT")}), 0)
        << c.what << "\n"
        << recorder.dump();
    if (c.message.catalog != 0) {
      EXPECT_TRUE(recorder.has(c.message)) << c.what << "\n" << recorder.dump();
    }
    EXPECT_EQ(object_->last_error_code, c.code) << c.what;
    EXPECT_EQ(recorder.dump().find("hush"), std::string::npos) << c.what << "\n" << recorder.dump();
    EXPECT_FALSE(fdb_exists("OUT")) << c.what;
  }
  // The messages name both sources without their options.
  write_data_set("CLIB.MERGE", merge_vars(), merge_rows(cases[0].members), "FDBMERGE");
  MessageRecorder recorder;
  call("_BUILD_FDB_", {txt("CLIB.MERGE"), txt("CLIB.UNUSED"), txt("CLIB.OUT")});
  const HostMessage* m = recorder.find(voq::msg583::kMergeMembersDiffer);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->inserts, (std::vector<std::string>{"CLIB.SRC1", "CLIB.SRC2"}));
}

TEST_F(BuildFdb, MergeModeStillNeedsAnExistingInputFdb) {
  write_fdb_with_cells("CLIB", "SRC1", kLedgerDims, {{{0, 0}, 1}});
  write_data_set("CLIB.MERGE", merge_vars(), merge_rows({{"G", "G", ""}, {".A", "A", "CLIB.SRC1"}}),
                 "FDBMERGE");
  MessageRecorder recorder;
  EXPECT_EQ(call("_BUILD_FDB_", {txt("CLIB.MERGE"), txt("CLIB.NOSUCH"), txt("CLIB.OUT")}), -1);
  EXPECT_FALSE(fdb_exists("OUT"));
}

}  // namespace

namespace {

using namespace consobj_test;

TEST_F(BuildFdb, EliminationsAreBookedAndAudited) {
  write_fdb_with_cells("CLIB", "FLAT",
                       {{"ACCOUNT", {"SALES"}},
                        {"ORG", {"NORTH", "SOUTH"}},
                        {"PARTNER", {"ALL", "NORTH", "SOUTH", "EXT"}},
                        {"JOURNAL", {"INPUT"}}},
                       {{{0, 0, 3, 0}, 100}, {{0, 0, 2, 0}, 5}, {{0, 1, 3, 0}, 50}});
  auto rows = hierarchy_group("ACCOUNT", 'A', {{"Sales", "SALES"}}, 1);
  auto org = hierarchy_group("ORG", 'O', {{"All", "ALL"}, {".North", "NORTH"}, {".South", "SOUTH"}}, 1);
  // The engine reads partner numbers as organisation numbers: the partners are the organisations,
  // then the external one.
  auto partner = hierarchy_group(
      "PARTNER", 'T', {{"All", "ALL"}, {"North", "NORTH"}, {"South", "SOUTH"}, {"External", "EXT"}}, 1);
  auto journal =
      hierarchy_group("JOURNAL", 'J', {{"Total", "TOTAL"}, {".Input", "INPUT"}, {".Elim", "ELIM"}}, 1);
  for (auto* g : {&org, &partner, &journal}) rows.insert(rows.end(), g->begin(), g->end());
  write_data_set("CLIB.HIER", hierarchy_vars(), rows);
  MessageRecorder recorder;
  ASSERT_EQ(call("_BUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT"), txt(""), txt(""),
                                 txt(""), num(0), num(0), num(0), txt("CLIB.AUDIT")}),
            0)
      << recorder.dump();
  ReadFdb r = read_fdb("CLIB", "OUT");
  ASSERT_EQ(r.rc, 0);
  // The intercompany sale of North to South is eliminated in All: All's total over the partners
  // is the external 150; in North it stays.
  double all = 0, north = 0;
  for (const auto& [key, value] : r.cells) {
    if (key[3] != 0) continue;  // journal TOTAL only
    if (key[1] == 0) all += value;
    if (key[1] == 1) north += value;
  }
  EXPECT_EQ(all, 150) << "(sales, all, any partner, total)";
  EXPECT_EQ(north, 105);
  DataSet* audit = host_dataset_open("CLIB.AUDIT", kDataSetInput);
  ASSERT_NE(audit, nullptr) << recorder.dump();
  EXPECT_GT(host_dataset_observation_count(audit), 0);
  yoclose(audit, 0);
}

// The engine eliminates a partner against the organisation of its position: partners listed in
// another order than the organisations (ARES before ALPHA) would leave the sale of ALPHA to ARES in the
// group's revenue. Such a build is refused naming the partner out of place; in the organisations' order
// the sale is eliminated at GRP.
TEST_F(BuildFdb, PartnersOutOfTheOrganisationsOrderAreRefused) {
  write_fdb_with_cells("CLIB", "FLAT",
                       {{"ACCOUNT", {"SALES"}},
                        {"ORG", {"ALPHA", "ARES"}},
                        {"PARTNER", {"ALPHA", "ARES"}},
                        {"JOURNAL", {"INPUT"}}},
                       {{{0, 0, 1, 0}, 100}});
  const auto hierarchy = [&](const std::vector<Member>& partners) {
    auto rows = hierarchy_group("ACCOUNT", 'A', {{"Sales", "SALES"}}, 1);
    for (const auto& g :
         {hierarchy_group("ORG", 'O', {{"Group", "GRP"}, {".Alpha", "ALPHA"}, {".Ares", "ARES"}}, 1),
          hierarchy_group("PARTNER", 'T', partners, 1),
          hierarchy_group("JOURNAL", 'J', {{"Total", "TOTAL"}, {".Input", "INPUT"}, {".Elim", "ELIM"}}, 1)})
      rows.insert(rows.end(), g.begin(), g.end());
    write_data_set("CLIB.HIER", hierarchy_vars(), rows);
  };
  const Args build = {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT")};

  hierarchy({{"Group", "GRP"}, {"Ares", "ARES"}, {"Alpha", "ALPHA"}});
  MessageRecorder refused;
  EXPECT_NE(call("_BUILD_FDB_", build), 0);
  const HostMessage* m = refused.find(voq::msg583::kPartnerOutOfPlace);
  ASSERT_NE(m, nullptr) << refused.dump();
  EXPECT_EQ(m->inserts, (std::vector<std::string>{"ARES", "2", "PARTNER", "ORG", "ALPHA",
                                                  "ARES is the organisation at position 3"}));
  EXPECT_FALSE(fdb_exists("OUT")) << "no FDB is made";

  hierarchy({{"Group", "GRP"}, {"Alpha", "ALPHA"}, {"Ares", "ARES"}, {"Others", "EXT"}});
  MessageRecorder built;
  ASSERT_EQ(call("_BUILD_FDB_", build), 0) << built.dump();
  EXPECT_FALSE(built.has(voq::msg583::kPartnerOutOfPlace));
  ReadFdb r = read_fdb("CLIB", "OUT");
  ASSERT_EQ(r.rc, 0);
  double group_revenue = 0;
  for (const auto& [key, value] : r.cells)
    if (key[1] == 0 && key[3] == 0) group_revenue += value;  // GRP, journal TOTAL, every partner
  EXPECT_EQ(group_revenue, 0) << "the sale inside the group is eliminated";
}

// The one-row ledger (SALES, COA, partner COB, BASE) = 100 and a journal adjustment (SALES, COA,
// partner COA, JOUR) = 7, with the hierarchy's groups in every order: the elimination at GRP, its
// audit row and the reclassification of the adjustment (build option 1) are there wherever the
// journal, partner and organisation dimensions stand, the first place included.
TEST_F(BuildFdb, EliminationsAndReclassificationWhateverTheOrderOfTheGroups) {
  write_fdb_with_cells("CLIB", "FLAT",
                       {{"ACCOUNT", {"SALES"}},
                        {"ORG", {"COA", "COB"}},
                        {"PARTNER", {"COA", "COB"}},
                        {"JOURNAL", {"BASE", "JOUR"}}},
                       {{{0, 0, 1, 0}, 100}, {{0, 0, 0, 1}, 7}});
  // The partners list the organisations in the organisation dimension's order.
  const std::vector<std::vector<Row>> groups = {
      hierarchy_group("ACCOUNT", 'A', {{"Sales", "SALES"}}, 1),
      hierarchy_group("ORG", 'O', {{"Group", "GRP"}, {".A", "COA"}, {".B", "COB"}}, 1),
      hierarchy_group("PARTNER", 'T', {{"Group", "GRP"}, {"A", "COA"}, {"B", "COB"}}, 1),
      hierarchy_group("JOURNAL", 'J', {{"Base", "BASE"}, {"Elim", "ELIM"}, {"Jour", "JOUR"}}, 1)};
  std::vector<size_t> order = {0, 1, 2, 3};
  do {
    std::string what = "groups";
    std::vector<Row> rows;
    for (size_t g : order) {
      rows.insert(rows.end(), groups[g].begin(), groups[g].end());
      what += " " + std::get<std::string>(groups[g].front()[1]);
    }
    SCOPED_TRACE(what);
    write_data_set("CLIB.HIER", hierarchy_vars(), rows);
    MessageRecorder recorder;
    ASSERT_EQ(call("_BUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT"), txt(""), txt(""),
                                   txt(""), num(0), num(0), num(1), txt("CLIB.AUDIT")}),
              0)
        << recorder.dump();
    ReadFdb r = read_fdb("CLIB", "OUT");
    ASSERT_EQ(r.rc, 0);
    // The value at (organisation, partner, journal) of SALES, 0 when there is no cell.
    auto at = [&](const std::string& org, const std::string& partner, const std::string& journal) {
      std::vector<int32_t> key(4);
      const std::pair<const char*, std::string> members[] = {
          {"ACCOUNT", "SALES"}, {"ORG", org}, {"PARTNER", partner}, {"JOURNAL", journal}};
      for (const auto& [dimension, id] : members) {
        const int32_t d = r.dimension(dimension);
        const auto& ids = r.dims.at(size_t(d)).ids;
        key[size_t(d)] = int32_t(std::find(ids.begin(), ids.end(), id) - ids.begin());
      }
      auto it = r.cells.find(key);
      return it == r.cells.end() ? 0.0 : it->second;
    };
    EXPECT_EQ(at("GRP", "GRP", "ELIM"), -100) << recorder.dump();
    EXPECT_EQ(at("GRP", "COB", "BASE"), 100);
    EXPECT_EQ(at("GRP", "COA", "JOUR"), 0) << "the adjustment is reclassified at the parent";
    EXPECT_EQ(at("GRP", "COA", "BASE"), 7);
    EXPECT_EQ(at("COA", "COA", "JOUR"), 7);
    DataSet* audit = host_dataset_open("CLIB.AUDIT", kDataSetInput);
    ASSERT_NE(audit, nullptr) << recorder.dump();
    EXPECT_EQ(host_dataset_observation_count(audit), 1);
    yoclose(audit, 0);
  } while (std::next_permutation(order.begin(), order.end()));
}

// A build refused for its arguments or for a reclassification it cannot do fails before any work:
// the FDB that the output entry held stays as it was, and no audit data set is written.
TEST_F(BuildFdb, ARefusedBuildLeavesTheOutputAsItWas) {
  write_fdb_with_cells("CLIB", "FLAT",
                       {{"ACCOUNT", {"SALES"}},
                        {"ORG", {"COA", "COB"}},
                        {"PARTNER", {"COA", "COB"}},
                        {"JOURNAL", {"INPUT", "JOUR"}}},
                       {{{0, 0, 1, 0}, 100}, {{0, 0, 0, 1}, 7}});
  const auto account = hierarchy_group("ACCOUNT", 'A', {{"Sales", "SALES"}}, 1);
  const auto org = hierarchy_group("ORG", 'O', {{"Group", "GRP"}, {".A", "COA"}, {".B", "COB"}}, 1);
  const auto partner = hierarchy_group("PARTNER", 'T', {{"Group", "GRP"}, {"A", "COA"}, {"B", "COB"}}, 1);
  const std::vector<Member> journals = {{"Input", "INPUT"}, {"Elim", "ELIM"}, {"Jour", "JOUR"}};
  std::vector<Member> with_base = journals;
  with_base.push_back({"Base", "BASE"});
  const auto journal = hierarchy_group("JOURNAL", 'J', with_base, 1);
  const auto journal_without_base = hierarchy_group("JOURNAL", 'J', journals, 1);
  const auto plain_journal = hierarchy_group("JOURNAL", 'X', with_base, 1);
  write_data_set("CLIB.HIER", hierarchy_vars(), join(join(account, org), join(partner, journal)));
  ASSERT_EQ(call("_BUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT")}), 0);
  const CellMap before = read_fdb("CLIB", "OUT").cells;
  ASSERT_FALSE(before.empty());
  ASSERT_EQ(host_define_library("OTHER", dir_ / "other"), 0);
  struct Case {
    const char* what;
    std::vector<Row> hierarchy;
    double build_option;
    std::string audit;
    voq::MessageId message;
  };
  const std::vector<Case> cases = {
      {"audit data set in an undefined library", join(join(account, org), join(partner, journal)), 0,
       "NOLIB.AUDIT", voq::msg132::kLibraryUndefined},
      {"reclassification without a journal dimension", join(join(account, org), join(partner, plain_journal)),
       1, "OTHER.AUDIT", voq::msg583::kReclassificationImpossible},
      {"reclassification without an organisation dimension", join(account, join(partner, journal)), 1,
       "OTHER.AUDIT", voq::msg583::kReclassificationImpossible},
      {"reclassification without a BASE member",
       join(join(account, org), join(partner, journal_without_base)), 1, "OTHER.AUDIT",
       voq::msg583::kReclassificationImpossible},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_data_set("CLIB.HIER", hierarchy_vars(), c.hierarchy);
    MessageRecorder recorder;
    EXPECT_NE(call("_BUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT"), txt(""), txt(""),
                                   txt(""), num(0), num(0), num(c.build_option), txt(c.audit)}),
              0)
        << recorder.dump();
    const HostMessage* m = recorder.find(c.message);
    ASSERT_NE(m, nullptr) << recorder.dump();
    EXPECT_EQ(host_severity_of(*m), MessageSeverity::kError);
    EXPECT_EQ(read_fdb("CLIB", "OUT").cells, before);
    EXPECT_FALSE(host_entry_exists("OTHER", "AUDIT", "sqlite"));
  }
  host_undefine_library("OTHER");
}

// Eliminations need an organisation dimension and a journal dimension with an ELIM member besides the
// trading partners. A build without one of them succeeds and books none, and says once what is
// missing; one with all of them, or without trading partners, says nothing.
TEST_F(BuildFdb, EliminationsThatCannotBeBookedNameWhatIsMissing) {
  write_fdb_with_cells(
      "CLIB", "FLAT",
      {{"ACCOUNT", {"SALES"}}, {"ORG", {"COA", "COB"}}, {"PARTNER", {"COA", "COB"}}, {"JOURNAL", {"BASE"}}},
      {{{0, 0, 1, 0}, 100}, {{0, 1, 0, 0}, 40}});
  const auto account = hierarchy_group("ACCOUNT", 'A', {{"Sales", "SALES"}}, 1);
  const auto org = hierarchy_group("ORG", 'O', {{"Group", "GRP"}, {".A", "COA"}, {".B", "COB"}}, 1);
  const auto plain_org = hierarchy_group("ORG", 'X', {{"Group", "GRP"}, {".A", "COA"}, {".B", "COB"}}, 1);
  const auto partner = hierarchy_group("PARTNER", 'T', {{"Group", "GRP"}, {"A", "COA"}, {"B", "COB"}}, 1);
  const auto plain_partner =
      hierarchy_group("PARTNER", 'X', {{"Group", "GRP"}, {"A", "COA"}, {"B", "COB"}}, 1);
  const auto journal = hierarchy_group("JOURNAL", 'J', {{"Base", "BASE"}, {"Elim", "ELIM"}}, 1);
  const auto journal_without_elim =
      hierarchy_group("JOURNAL", 'J', {{"Base", "BASE"}, {"Other", "OTHER"}}, 1);
  const auto plain_journal = hierarchy_group("JOURNAL", 'X', {{"Base", "BASE"}, {"Elim", "ELIM"}}, 1);
  struct Case {
    const char* what;
    std::vector<const std::vector<Row>*> groups;
    std::vector<std::pair<voq::MessageId, std::vector<std::string>>> warnings;
    double eliminated;  // the ELIM cell at (GRP, GRP)
  };
  const std::vector<Case> cases = {
      {"all there", {&account, &org, &partner, &journal}, {}, -140},
      {"no trading partners", {&account, &org, &plain_partner, &journal}, {}, 0},
      {"no journal dimension",
       {&account, &org, &partner, &plain_journal},
       {{voq::msg583::kEliminationsNoJournal, {"PARTNER"}}},
       0},
      {"no ELIM member",
       {&account, &org, &partner, &journal_without_elim},
       {{voq::msg583::kEliminationsNoElimMember, {"JOURNAL", "PARTNER"}}},
       0},
      {"no organisation dimension",
       {&account, &plain_org, &partner, &journal},
       {{voq::msg583::kEliminationsNoOrganization, {"PARTNER"}}},
       0},
      {"neither an organisation nor a journal dimension",
       {&account, &plain_org, &partner, &plain_journal},
       {{voq::msg583::kEliminationsNoOrganization, {"PARTNER"}},
        {voq::msg583::kEliminationsNoJournal, {"PARTNER"}}},
       0},
  };
  const voq::MessageId kWarnings[] = {voq::msg583::kEliminationsNoOrganization,
                                      voq::msg583::kEliminationsNoJournal,
                                      voq::msg583::kEliminationsNoElimMember};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Row> rows;
    for (const auto* g : c.groups) rows.insert(rows.end(), g->begin(), g->end());
    write_data_set("CLIB.HIER", hierarchy_vars(), rows);
    MessageRecorder recorder;
    ASSERT_EQ(call("_BUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT"), txt(""), txt(""),
                                   txt(""), num(0), num(0), num(0), txt("CLIB.AUDIT")}),
              0)
        << recorder.dump();
    std::vector<std::pair<voq::MessageId, std::vector<std::string>>> warned;
    for (const HostMessage& m : recorder.messages())
      for (voq::MessageId w : kWarnings)
        if (m.catalog == w.catalog && m.number == w.number) warned.push_back({w, m.inserts});
    EXPECT_EQ(warned, c.warnings) << recorder.dump();
    ReadFdb r = read_fdb("CLIB", "OUT");
    ASSERT_EQ(r.rc, 0) << recorder.dump();
    double eliminated = 0;
    const int32_t jd = r.dimension("JOURNAL"), od = r.dimension("ORG"), pd = r.dimension("PARTNER");
    for (const auto& [key, value] : r.cells)
      if (pd >= 0 && r.dims[size_t(jd)].ids[size_t(key[size_t(jd)])] == "ELIM" &&
          r.dims[size_t(od)].ids[size_t(key[size_t(od)])] == "GRP" &&
          r.dims[size_t(pd)].ids[size_t(key[size_t(pd)])] == "GRP")
        eliminated += value;
    EXPECT_EQ(eliminated, c.eliminated) << recorder.dump();
  }
}

// The engine's limit on the bytes of a consolidation's result, lowered for a test through the loaded
// module (the host finds the same module file and shares it), and restored.
class StreamLimit {
 public:
  explicit StreamLimit(uint64_t bytes) {
    module_ = dlopen(VOQ_TEST_MODULE_DIR "/voqtrie.so", RTLD_NOW | RTLD_LOCAL);
    if (module_ != nullptr)
      set_ =
          reinterpret_cast<uint64_t (*)(uint64_t)>(dlsym(module_, "voqtrie_set_consolidation_stream_limit"));
    if (set_ != nullptr) set_(bytes);
  }
  ~StreamLimit() {
    if (set_ != nullptr) set_(0);
    if (module_ != nullptr) dlclose(module_);
  }
  bool ok() const { return set_ != nullptr; }
  void set(uint64_t bytes) { set_(bytes); }

 private:
  void* module_ = nullptr;
  uint64_t (*set_)(uint64_t) = nullptr;
};

// A result past the limit is refused before any work with the engine's message, which names the
// cause: the object gets the code -3 and no second message that would point at the hierarchy, and
// no output is made. The message gives the share over the limit to two significant figures, from a
// byte over to more than the limit again.
TEST_F(BuildFdb, AResultPastTheStreamLimitIsRefusedWithItsOwnCause) {
  // 30 accounts and 60 organisations with a total each: some 1,900 cells, 17,000 bytes and more.
  std::vector<std::string> accounts, orgs;
  std::vector<Member> account_members = {{"Total", "TOTAL"}}, org_members = {{"All", "ALL"}};
  for (int i = 0; i < 60; ++i) {
    const std::string n = std::to_string(100 + i);
    if (i < 30) accounts.push_back("A" + n), account_members.push_back({".A" + n, "A" + n});
    orgs.push_back("O" + n), org_members.push_back({".O" + n, "O" + n});
  }
  CellMap cells;
  for (int32_t a = 0; a < 30; ++a)
    for (int32_t o = 0; o < 60; ++o) cells[{a, o}] = a + o / 100.0;
  write_fdb_with_cells("CLIB", "FLAT", {{"ACCOUNT", accounts}, {"ORG", orgs}}, cells);
  write_data_set(
      "CLIB.HIER", hierarchy_vars(),
      join(hierarchy_group("ACCOUNT", 'A', account_members, 1), hierarchy_group("ORG", 'O', org_members, 1)));
  StreamLimit limit(1);
  ASSERT_TRUE(limit.ok()) << dlerror();
  auto refused = [&](const std::string& what) -> std::vector<std::string> {
    MessageRecorder recorder;
    const int errors = object_->error_count;
    EXPECT_EQ(call("_BUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT")}), 0)
        << what << "\n"
        << recorder.dump();
    EXPECT_EQ(object_->error_count, errors + 1) << what;
    EXPECT_EQ(object_->last_error_code, -3) << what;
    EXPECT_EQ(object_->last_error_text, "") << what << ": the engine's message is the cause";
    EXPECT_FALSE(recorder.has(voq::msg583::kHierarchyMismatch)) << what << "\n" << recorder.dump();
    EXPECT_FALSE(recorder.has(voq::msg583::kFdbNotMade)) << what;
    EXPECT_FALSE(recorder.has(voq::msg158::kHandledError)) << what << "\n" << recorder.dump();
    EXPECT_FALSE(fdb_exists("OUT")) << what;
    const HostMessage* m = recorder.find(voq::msg583::kConsolidationTooLarge);
    if (m == nullptr) {
      ADD_FAILURE() << what << "\n" << recorder.dump();
      return {};
    }
    return m->inserts;  // cells, input cells, bytes, limit, bytes over, share
  };
  const std::vector<std::string> first = refused("a limit of 1 byte");
  ASSERT_EQ(first.size(), 6u);
  const uint64_t bytes = std::stoull(first[2]);
  ASSERT_GT(bytes, 17000u);
  for (const uint64_t to : {bytes - 1, bytes - 18, bytes * 1000 / 1001, bytes * 9 / 10, bytes / 3}) {
    const std::string what = "a limit of " + std::to_string(to) + " bytes";
    limit.set(to);
    const std::vector<std::string> inserts = refused(what);
    ASSERT_EQ(inserts.size(), 6u) << what;
    EXPECT_EQ(inserts[3], std::to_string(to)) << what;
    const double share = 100.0 * double(bytes - to) / double(to);
    const std::string& text = inserts[5];
    EXPECT_EQ(text.find_first_not_of("0123456789."), std::string::npos) << what << ": " << text;
    // Two significant figures: the first two digits from the first that is not 0, and nothing after
    // them but the zeros that bring a share of 100 or more to its size.
    const std::size_t lead = text.find_first_not_of("0.");
    ASSERT_NE(lead, std::string::npos) << what << ": " << text;
    std::string digits;
    for (char ch : text.substr(lead))
      if (ch != '.') digits += ch;
    EXPECT_TRUE(digits.size() == 2 || (share >= 100 && digits.find_first_not_of('0', 2) == std::string::npos))
        << what << ": " << text;
    const double unit = std::pow(10.0, std::floor(std::log10(share)) - 1);
    EXPECT_LE(std::fabs(std::stod(text) - share), unit / 2 * (1 + 1e-9))
        << what << ": " << text << " for " << share;
  }
  limit.set(0);
  MessageRecorder recorder;
  ASSERT_EQ(call("_BUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT")}), 0) << recorder.dump();
  EXPECT_TRUE(fdb_exists("OUT"));
}

}  // namespace

namespace {

// Damaged stored cells in the input FDB: the build fails as an FDB that cannot be read, not as memory
// running out, and the output entry is not made.
TEST_F(BuildFdb, ADamagedStoredTrieIsReportedAsUnreadable) {
  write_fdb_with_cells("CLIB", "FLAT", kLedgerDims, kLedgerCells);
  write_data_set("CLIB.HIER", hierarchy_vars(), join(account_group(), org_group()));
  const ReadFdb stored = read_fdb("CLIB", "FLAT");
  ASSERT_EQ(stored.rc, 0);
  fs::path file;
  for (const auto& e : fs::directory_iterator(dir_))
    if (e.path().stem() == "flat" || e.path().stem() == "FLAT") file = e.path();
  ASSERT_FALSE(file.empty());
  std::string bytes;
  {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const auto start = static_cast<std::size_t>(stored.header.engine_data_start);
  const auto length = static_cast<std::size_t>(stored.header.item_stream_length);
  ASSERT_GT(length, 0u);
  ASSERT_LE(start + length, bytes.size());
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(start),
            bytes.begin() + static_cast<std::ptrdiff_t>(start + length), '\0');
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

  MessageRecorder recorder;
  EXPECT_EQ(call("_BUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT")}), -1)
      << recorder.dump();
  EXPECT_TRUE(recorder.has(voq::msg146::kFdbReadWriteFailed)) << recorder.dump();
  EXPECT_FALSE(recorder.has(voq::msg146::kOutOfMemory)) << recorder.dump();
  EXPECT_FALSE(recorder.has(voq::msg583::kEngineOutOfMemory)) << recorder.dump();
  EXPECT_FALSE(fdb_exists("OUT"));
}

}  // namespace

namespace {

using namespace consobj_test;

// A flow total over a closing balance: its quarter is the sum of its own months (the flow rule),
// not the sum of its children's quarters (the balance's quarter is its last month). The build warns
// naming the total and the kinds; a total over accounts of its own kind is not named.
TEST_F(BuildFdb, ATotalOverAccountsOfAnotherKindIsNamed) {
  write_fdb_with_cells("CLIB", "FLAT", {{"ACCOUNT", {"SALES", "CASH"}}, {"PERIOD", {"M1", "M2", "M3"}}},
                       {{{0, 0}, 5}, {{0, 1}, 5}, {{0, 2}, 5}, {{1, 0}, 10}, {{1, 1}, 12}, {{1, 2}, 22}});
  const std::vector<Var> vars = {{"DESCR", false, 12},
                                 {"NODE_ID", false, 8},
                                 {"SIGN", true, 8},
                                 {"TYPE", false, 1},
                                 {"ACCTTYPE", false, 1}};
  const auto build = [&](const std::string& total_type, const std::string& cash_type = "C") {
    auto rows = group("ACCOUNT", 'A',
                      {member("Total", "TOTAL", {{"ACCTTYPE", total_type}}),
                       member(".Sales", "SALES", {{"ACCTTYPE", std::string("R")}}),
                       member(".Cash", "CASH", {{"ACCTTYPE", cash_type}})});
    auto periods = group("PERIOD", 'P',
                         {member("Q1", "Q1"), member(".M1", "M1"), member(".M2", "M2"), member(".M3", "M3")});
    rows.insert(rows.end(), periods.begin(), periods.end());
    write_data_set("CLIB.HIER", vars, rows_for(vars, rows));
    return call("_BUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT")});
  };
  MessageRecorder recorder;
  ASSERT_EQ(build("R"), 0) << recorder.dump();
  const HostMessage* m = recorder.find(voq::msg583::kTotalOverOtherKinds);
  ASSERT_NE(m, nullptr) << recorder.dump();
  EXPECT_EQ(m->inserts, (std::vector<std::string>{"TOTAL", "a flow (a parent period sums its periods)",
                                                  "CASH is a closing balance (a parent period takes its "
                                                  "last period)"}));
  ReadFdb r = read_fdb("CLIB", "OUT");
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.cells.at({2, 0}), 22) << "CASH in Q1: its last month";
  EXPECT_EQ(r.cells.at({1, 0}), 15) << "SALES in Q1";
  EXPECT_EQ(r.cells.at({0, 0}), 59) << "TOTAL in Q1: the sum of its months 15, 17 and 27, not 15 + 22";

  // Only one total named: the balance's own kind is asked of the total here, so it is the sales
  // that differ.
  MessageRecorder closing;
  ASSERT_EQ(build("C"), 0) << closing.dump();
  m = closing.find(voq::msg583::kTotalOverOtherKinds);
  ASSERT_NE(m, nullptr) << closing.dump();
  EXPECT_EQ(m->inserts[2], "SALES is a flow (a parent period sums its periods)");

  MessageRecorder one_kind;
  ASSERT_EQ(build("R", "R"), 0) << one_kind.dump();
  EXPECT_FALSE(one_kind.has(voq::msg583::kTotalOverOtherKinds));
}

// The optional variables of the hierarchy data set through a build, in both consolidation modes.
TEST_F(BuildFdb, OptionalHierarchyVariablesReachTheFdbAndTheConsolidation) {
  // The ledger of the first test: Profit = Sales - Costs, Costs = COGS + Rent; All = North + South.
  auto ledger = [](Fields cogs = {}, Fields org_more = {}) {
    auto rows = group("ACCOUNT", 'A',
                      {member("Profit", "PROFIT", {{"SHRTDESC", std::string("P")}}),
                       member(".Sales", "SALES", {{"SHRTDESC", std::string("S")}}),
                       member(".Costs", "COSTS", {{"SIGN", -1.0}, {"SHRTDESC", std::string("C")}}),
                       member("..COGS", "COGS", cogs), member("..Rent", "RENT")});
    auto org = group("ORG", 'O',
                     {member("All", "ALL", org_more), member(".North", "NORTH", org_more),
                      member(".South", "SOUTH", org_more)});
    rows.insert(rows.end(), org.begin(), org.end());
    return rows;
  };
  const CellMap kLedgerTotals = {
      {{0, 0}, 90}, {{0, 1}, 60}, {{0, 2}, 30}, {{1, 0}, 150}, {{1, 1}, 100}, {{1, 2}, 50}, {{2, 0}, 60},
      {{2, 1}, 40}, {{2, 2}, 20}, {{3, 0}, 50}, {{3, 1}, 30},  {{3, 2}, 20},  {{4, 0}, 10}, {{4, 1}, 10},
  };
  // A '-' account's cells (its totals over the organisations too) are stored in its display
  // convention, negated; the accounts above it total as before.
  CellMap display_signed = kLedgerTotals;
  for (auto& [key, value] : display_signed)
    if (key[0] == 3) value = -value;

  // ORG G, .A, ..X, .B, ..M with M mapped onto X: X has a second place under B. Without
  // eliminations the group total would count X twice; journal DUPD at G takes the second count back.
  auto mapped_input = [](const std::string& journal_third) {
    return std::vector<FlatDimension>{{"ACCOUNT", {"SALES"}},
                                      {"ORG", {"G", "A", "X", "B", "M"}},
                                      {"JOURNAL", {"BASE", "DUPD", journal_third}}};
  };
  auto mapped = [](const std::string& journal_third) {
    auto rows = group("ACCOUNT", 'A', {member("Sales", "SALES")});
    auto org = group("ORG", 'O',
                     {member("G", "G"), member(".A", "A"), member("..X", "X", {{"NMAPPED", 1.0}}),
                      member(".B", "B"), member("..M", "M", {{"MAPTO", std::string("X")}})});
    auto journal = group("JOURNAL", 'J',
                         {member("Base", "BASE"), member("Dupd", "DUPD"), member("Third", journal_third)});
    for (auto* g : {&org, &journal}) rows.insert(rows.end(), g->begin(), g->end());
    return rows;
  };

  struct Case {
    const char* what;
    std::vector<Var> optional;
    std::vector<Fields> hierarchy;
    std::string journal_third;  // a mapped case's third journal member; empty: the ledger
    CellMap expected;           // empty: the build fails
    voq::MessageId message{};   // logged when the build fails
  };
  const std::vector<Case> cases = {
      {"SHRTDESC stored as the short labels", {{"SHRTDESC", false, 4}}, ledger(), "", kLedgerTotals},
      {"DISPSIGN '-' keeps COGS in its display convention",
       {{"DISPSIGN", false, 1}},
       ledger({{"DISPSIGN", std::string("-")}}),
       "",
       display_signed},
      {"MAPTO blank and NMAPPED 0 map nothing",
       {{"MAPTO", false, 8}, {"NMAPPED", true, 8}},
       ledger({}, {{"MAPTO", std::string(" ")}, {"NMAPPED", 0.0}}),
       "",
       kLedgerTotals},
      {"MAPTO places X under B too; DUPD at G cancels the double count",
       {{"MAPTO", false, 8}, {"NMAPPED", true, 8}},
       mapped("DUPE"),
       "DUPE",
       {{{0, 2, 0}, 10},
        {{0, 4, 0}, 10},
        {{0, 1, 0}, 10},
        {{0, 3, 0}, 10},
        {{0, 0, 0}, 20},
        {{0, 0, 1}, -10}}},
      {"MAPTO without a DUPE journal member",
       {{"MAPTO", false, 8}},
       mapped("OTHER"),
       "OTHER",
       {},
       voq::msg583::kMappedWithoutJournals},
  };
  const std::vector<Var> required = hierarchy_vars(false);
  for (const Case& c : cases) {
    for (double mode : {0.0, 4.0}) {  // FRUNCON unset: the default mode; 4: optimization mode
      SCOPED_TRACE(std::string(c.what) + (mode == 0 ? ", default mode" : ", optimization mode"));
      fs::remove(dir_ / "out.fdb");
      if (!c.journal_third.empty())
        write_fdb_with_cells("CLIB", "FLAT", mapped_input(c.journal_third), {{{0, 2, 0}, 10}});
      else
        write_fdb_with_cells("CLIB", "FLAT", kLedgerDims, kLedgerCells);
      std::vector<Var> vars = required;
      vars.insert(vars.end(), c.optional.begin(), c.optional.end());
      write_data_set("CLIB.HIER", vars, rows_for(vars, c.hierarchy));
      MessageRecorder recorder;
      const int rc =
          call("_BUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT"), txt(""), txt(""), txt(""),
                               num(0), num(0), num(0), txt(""), num(0), num(mode)});
      if (c.expected.empty()) {
        EXPECT_TRUE(recorder.has(c.message)) << recorder.dump();
        EXPECT_FALSE(recorder.has(voq::msg583::kHierarchyMismatch)) << "the engine's message is the cause";
        EXPECT_EQ(object_->last_error_code, -3);
        EXPECT_FALSE(fdb_exists("OUT"));
        continue;
      }
      ASSERT_EQ(rc, 0) << recorder.dump();
      ReadFdb r = read_fdb("CLIB", "OUT");
      ASSERT_EQ(r.rc, 0) << recorder.dump();
      EXPECT_EQ(r.cells, c.expected) << recorder.dump();
      test_support::StoredFdb stored("CLIB.OUT");
      const FdbDimension* a = stored.description().first_dimension;
      ASSERT_NE(a, nullptr);
      const bool short_labels = c.optional.front().name == "SHRTDESC";
      EXPECT_EQ(a->short_width, short_labels ? 4 : 0);
      if (short_labels) {
        ASSERT_NE(a->short_labels, nullptr);
        EXPECT_EQ(std::string(a->short_labels, 20), "P   S   C           ");
      }
    }
  }
}

}  // namespace
