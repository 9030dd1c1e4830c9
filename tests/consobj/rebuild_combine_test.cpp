// _REBUILD_FDB_ and _COMBINE_FDBS_ through the engine.
#include <gtest/gtest.h>

#include "consobj_fixture.h"

namespace {

using namespace consobj_test;

class RebuildCombine : public ConsolidationObject {};

// ACCOUNT: Profit = Sales - Costs, Costs = COGS + Rent; ORG: All = N + S; PARTNER: NONE, N, S (the
// counterparts of the organisations, by ID).
const std::vector<FlatDimension> kHierarchical = {
    {"ACCOUNT",
     {"Profit", ".Sales", ".Costs", "..COGS", "..Rent"},
     8,
     'A',
     {0, 1, 1, 2, 2},
     {1, 1, -1, 1, 1},
     {"PROFIT", "SALES", "COSTS", "COGS", "RENT"}},
    {"ORG", {"All", ".North", ".South"}, 8, 'O', {0, 1, 1}, {}, {"ALL", "N", "S"}},
    {"PARTNER", {"None", "North", "South"}, 8, 'T', {0, 0, 0}, {}, {"NONE", "N", "S"}},
};

TEST_F(RebuildCombine, RebuildDerivesParentsAgainWithSignsAndEliminations) {
  write_fdb_with_cells("CLIB", "HIER", kHierarchical,
                       {
                           {{1, 1, 0}, 100},  // Sales North
                           {{1, 2, 0}, 50},   // Sales South
                           {{3, 1, 0}, 30},   // COGS North
                           {{4, 2, 0}, 10},   // Rent South
                           {{4, 1, 0}, 0},    // a zero is a cell like any other
                           {{1, 1, 2}, 5},    // North sells to South: eliminated in All
                           {{0, 1, 0}, 999},  // a stale stored parent: replaced
                           {{2, 0, 0}, 888},  // another one
                       },
                       2);
  MessageRecorder recorder;
  ASSERT_EQ(call("_REBUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.NEW")}), 0) << recorder.dump();
  EXPECT_TRUE(recorder.has(voq::msg583::kRollUpTicks));
  ReadFdb r = read_fdb("CLIB", "NEW");
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.header.fdb_type, 2);
  const CellMap expected = {
      {{1, 1, 0}, 100}, {{1, 2, 0}, 50},  {{3, 1, 0}, 30}, {{4, 2, 0}, 10},
      {{1, 1, 2}, 5},   {{4, 1, 0}, 0},   {{2, 1, 0}, 30}, {{2, 2, 0}, 10},  // Costs
      {{0, 1, 0}, 70},  {{0, 2, 0}, 40},  {{0, 1, 2}, 5},                    // Profit = Sales - Costs
      {{1, 0, 0}, 150}, {{3, 0, 0}, 30},  {{4, 0, 0}, 10},  // All, the intercompany sale left out
      {{2, 0, 0}, 40},  {{0, 0, 0}, 110},
  };
  EXPECT_EQ(r.cells, expected);
  EXPECT_EQ(r.header.inserted_cells, static_cast<int32_t>(expected.size()));
  EXPECT_EQ(r.dims[0].levels, (std::vector<int>{0, 1, 1, 2, 2})) << "the description is kept";
}

TEST_F(RebuildCombine, RebuildLogsAMemberWithoutParentAndGoesOn) {
  // ..Deep follows a level-0 member: it has no parent, its value stays where it is.
  write_fdb_with_cells("CLIB", "HIER",
                       {{"ACCOUNT", {"Top", "..Deep", "Other", ".Leaf"}, 8, 'A', {0, 2, 0, 1}}},
                       {{{1}, 7}, {{3}, 2}}, 2);
  MessageRecorder recorder;
  ASSERT_EQ(call("_REBUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.NEW")}), 0) << recorder.dump();
  const HostMessage* m = recorder.find(voq::msg583::kNoParent);
  ASSERT_NE(m, nullptr) << recorder.dump();
  EXPECT_NE(std::find(m->inserts.begin(), m->inserts.end(), "..Deep"), m->inserts.end()) << recorder.dump();
  ReadFdb r = read_fdb("CLIB", "NEW");
  EXPECT_EQ(r.cells, (CellMap{{{1}, 7}, {{3}, 2}, {{2}, 2}}));
}

TEST_F(RebuildCombine, RebuildFindsParentsAsTheBuildsConsolidationDoes) {
  // Levels 0, 1, 0, 2: ..D lies under .B, the nearest member one level up, whatever came between
  // (the engine's rule, so that a rebuild gives the build's totals). .B is a leaf with a value of
  // its own and receives D's.
  write_fdb_with_cells("CLIB", "HIER", {{"ACCOUNT", {"A", ".B", "C", "..D"}, 8, 'A', {0, 1, 0, 2}}},
                       {{{1}, 2}, {{3}, 7}}, 2);
  MessageRecorder recorder;
  ASSERT_EQ(call("_REBUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.NEW")}), 0) << recorder.dump();
  EXPECT_FALSE(recorder.has(voq::msg583::kNoParent)) << recorder.dump();
  EXPECT_EQ(read_fdb("CLIB", "NEW").cells, (CellMap{{{3}, 7}, {{1}, 9}, {{0}, 9}}));
}

TEST_F(RebuildCombine, RebuildEliminatesBelowTheParentOfTheLastOrganisationWithTheCounterpartsId) {
  // Two organisations carry the ID N, one under G1 and one under G2: the counterpart N belongs to
  // the last one, under G2. A sale of N2 to N stops below G2; one of N to N reaches G1 and All.
  const std::vector<FlatDimension> dims = {
      {"ORG",
       {"All", ".G1", "..N", ".G2", "..N2"},
       8,
       'O',
       {0, 1, 2, 1, 2},
       {},
       {"ALL", "G1", "N", "G2", "N"}},
      {"PARTNER", {"None", "N"}, 8, 'T', {0, 0}, {}, {"NONE", "N"}},
  };
  write_fdb_with_cells("CLIB", "HIER", dims, {{{2, 1}, 3}, {{4, 1}, 5}}, 2);
  MessageRecorder recorder;
  ASSERT_EQ(call("_REBUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.NEW")}), 0) << recorder.dump();
  EXPECT_EQ(read_fdb("CLIB", "NEW").cells, (CellMap{{{2, 1}, 3}, {{4, 1}, 5}, {{1, 1}, 3}, {{0, 1}, 3}}));
}

TEST_F(RebuildCombine, RebuildWithAPasswordUsesItForBothEntries) {
  write_fdb_with_cells("CLIB", "HIER", {{"ACCOUNT", {"Top", ".Leaf"}, 8, 'A', {0, 1}}}, {{{1}, 3}}, 2, "pw1");
  MessageRecorder recorder;
  ASSERT_EQ(call("_REBUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.NEW"), txt("pw1")}), 0) << recorder.dump();
  EXPECT_EQ(recorder.dump().find("pw1"), std::string::npos);
  EXPECT_EQ(read_fdb("CLIB", "NEW").rc, -1) << "the new entry is protected too";
  ReadFdb r = read_fdb("CLIB", "NEW", "pw1");
  EXPECT_EQ(r.cells, (CellMap{{{1}, 3}, {{0}, 3}}));
}

int32_t name_list(const std::vector<std::string>& names) {
  HostListRecord* list = nullptr;
  int32_t id = host_list_create(&list, nullptr, 'L');
  for (const std::string& n : names)
    host_list_insert_char(list, n.data(), static_cast<int32_t>(n.size()), -1);
  return id;
}

const std::vector<FlatDimension> kFlat = {{"ACCOUNT", {"SALES", "COGS"}}, {"ORG", {"NORTH", "SOUTH"}}};

TEST_F(RebuildCombine, CombineAddsTheCellsOfEveryInput) {
  write_fdb_with_cells("CLIB", "A", kFlat, {{{0, 0}, 1}, {{1, 1}, 10}});
  write_fdb_with_cells("CLIB", "B", kFlat, {{{0, 0}, 2}, {{0, 1}, 20}});
  write_fdb_with_cells("CLIB", "C", kFlat, {{{0, 0}, 4}});
  MessageRecorder recorder;
  ASSERT_EQ(call("_COMBINE_FDBS_",
                 {num(name_list({"clib.a", "CLIB.B", "CLIB.C"})), txt("CLIB.SUM"), txt("All three")}),
            0)
      << recorder.dump();
  EXPECT_TRUE(recorder.has(voq::msg583::kMergedWritten));
  ReadFdb r = read_fdb("CLIB", "SUM");
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.header.fdb_type, 2) << "inputs of type 1 give type 2";
  EXPECT_EQ(std::string(r.header.description, 9), "All three");
  EXPECT_EQ(r.cells, (CellMap{{{0, 0}, 7}, {{1, 1}, 10}, {{0, 1}, 20}}));
  EXPECT_EQ(r.header.inserted_cells, 6) << "the target's clock: one more than the items merged";
}

TEST_F(RebuildCombine, CombineRefusesInputsOfAnotherStructure) {
  write_fdb_with_cells("CLIB", "A", kFlat, {{{0, 0}, 1}});
  write_fdb_with_cells("CLIB", "LABEL", {{"ACCOUNT", {"SALES", "RENT"}}, {"ORG", {"NORTH", "SOUTH"}}},
                       {{{0, 0}, 1}});
  write_fdb_with_cells("CLIB", "COUNT", {{"ACCOUNT", {"SALES"}}, {"ORG", {"NORTH", "SOUTH"}}}, {{{0, 0}, 1}});
  write_fdb_with_cells("CLIB", "NAME", {{"ACCT", {"SALES", "COGS"}}, {"ORG", {"NORTH", "SOUTH"}}},
                       {{{0, 0}, 1}});
  write_fdb_with_cells("CLIB", "DIMS", {{"ACCOUNT", {"SALES", "COGS"}}}, {{{0}, 1}});
  write_fdb_with_cells("CLIB", "WIDE", {{"ACCOUNT", {"SALES", "COGS"}, 12}, {"ORG", {"NORTH", "SOUTH"}}},
                       {{{0, 0}, 1}});
  write_flat_fdb("CLIB", "EMPTY", kFlat);
  using namespace voq::msg583;
  const std::vector<std::pair<std::string, voq::MessageId>> cases = {
      {"CLIB.LABEL", kMembersDiffer},
      {"CLIB.COUNT", kSummaryMembersDiffer},
      {"CLIB.NAME", kSummaryDimensionsDiffer},
      {"CLIB.DIMS", kSummaryDimensionCountsDiffer},
      {"CLIB.WIDE", kMembersDiffer},
      {"CLIB.EMPTY", {}},
      {"CLIB.NOSUCH", {}}};
  for (const auto& [second, message] : cases) {
    MessageRecorder recorder;
    EXPECT_EQ(call("_COMBINE_FDBS_", {num(name_list({"CLIB.A", second})), txt("CLIB.SUM")}), 0) << second;
    if (message.catalog != 0) {
      const HostMessage* m = recorder.find(message);
      ASSERT_NE(m, nullptr) << second << "\n" << recorder.dump();
      EXPECT_EQ(m->inserts, (std::vector<std::string>{"CLIB.A", second})) << second;
    }
    EXPECT_EQ(object_->last_error_text.find(ypmstr(voq::msg583::kMergeFailed)), 0u) << second;
    EXPECT_EQ(object_->last_error_code, -10) << second;
    EXPECT_FALSE(fdb_exists("SUM")) << second;
  }
}

}  // namespace
