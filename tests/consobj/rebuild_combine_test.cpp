// _REBUILD_FDB_ and _COMBINE_FDBS_ through the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <tuple>

#include "rebuild_combine_fixture.h"

namespace {

using namespace consobj_test;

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
                           {{1, 1, 2}, 5},    // North sells to South: no journal, no elimination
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
      {{1, 0, 0}, 150}, {{3, 0, 0}, 30},  {{4, 0, 0}, 10},                   // All
      {{2, 0, 0}, 40},  {{0, 0, 0}, 110}, {{1, 0, 2}, 5},  {{0, 0, 2}, 5},
  };
  EXPECT_EQ(r.cells, expected);
  EXPECT_EQ(r.header.inserted_cells, static_cast<int32_t>(expected.size()));
  EXPECT_EQ(r.dims[0].levels, (std::vector<int>{0, 1, 1, 2, 2})) << "the description is kept";
}

TEST_F(RebuildCombine, RebuildRefusesAMemberWithoutParentAsTheBuildDoes) {
  // ..Deep follows a level-0 member: it has no parent. The build refuses such a hierarchy, and so
  // does the rebuild, naming the member; the output keeps what it held.
  write_fdb_with_cells("CLIB", "HIER",
                       {{"ACCOUNT", {"Top", "..Deep", "Other", ".Leaf"}, 8, 'A', {0, 2, 0, 1}}},
                       {{{1}, 7}, {{3}, 2}}, 2);
  MessageRecorder recorder;
  call("_REBUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.NEW")});
  EXPECT_EQ(object_->last_error_text.find(ypmstr(voq::msg583::kFdbNotMade)), 0u) << recorder.dump();
  const HostMessage* m = recorder.find(voq::msg583::kNoParent);
  ASSERT_NE(m, nullptr) << recorder.dump();
  EXPECT_NE(std::find(m->inserts.begin(), m->inserts.end(), "..Deep"), m->inserts.end()) << recorder.dump();
  EXPECT_FALSE(fdb_exists("NEW"));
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

TEST_F(RebuildCombine, RebuildWithAPasswordUsesItForBothEntries) {
  write_fdb_with_cells("CLIB", "HIER", {{"ACCOUNT", {"Top", ".Leaf"}, 8, 'A', {0, 1}}}, {{{1}, 3}}, 2, "pw1");
  MessageRecorder recorder;
  ASSERT_EQ(call("_REBUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.NEW"), txt("pw1")}), 0) << recorder.dump();
  EXPECT_EQ(recorder.dump().find("pw1"), std::string::npos);
  EXPECT_EQ(read_fdb("CLIB", "NEW").rc, -1) << "the new entry is protected too";
  ReadFdb r = read_fdb("CLIB", "NEW", "pw1");
  EXPECT_EQ(r.cells, (CellMap{{{1}, 3}, {{0}, 3}}));
}

// One dimension of a build: the hierarchy's group, and a flat input dimension whose labels are the
// members' IDs.
struct BuildDimension {
  std::string name;
  char type;
  std::vector<Member> members;
};

// A posting: one member ID per dimension, in the order of the dimensions, and its value.
using Postings = std::vector<std::pair<std::vector<std::string>, double>>;

// Builds CLIB.BUILT from the postings and the hierarchy, then rebuilds it into CLIB.AGAIN.
void build_and_rebuild(RebuildCombine& t, const std::vector<BuildDimension>& dims, const Postings& postings,
                       MessageRecorder& recorder, double missing_marker = host_missing_value()) {
  std::vector<FlatDimension> flat;
  std::vector<Row> rows;
  for (const BuildDimension& d : dims) {
    FlatDimension f{d.name, {}};
    for (const Member& m : d.members) f.labels.push_back(m.id);
    flat.push_back(f);
    auto group = hierarchy_group(d.name, d.type, d.members, 1);
    rows.insert(rows.end(), group.begin(), group.end());
  }
  CellMap cells;
  for (const auto& [ids, value] : postings) {
    std::vector<int32_t> key;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const auto& labels = flat[i].labels;
      key.push_back(int32_t(std::find(labels.begin(), labels.end(), ids[i]) - labels.begin()));
    }
    cells[key] += value;
  }
  write_fdb_with_cells("CLIB", "FLAT", flat, cells, 1, "", missing_marker);
  write_data_set("CLIB.HIER", hierarchy_vars(), rows);
  ASSERT_EQ(t.call("_BUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.BUILT")}), 0)
      << recorder.dump();
  ASSERT_EQ(t.call("_REBUILD_FDB_", {txt("CLIB.BUILT"), txt("CLIB.AGAIN")}), 0) << recorder.dump();
}

const BuildDimension kAccounts = {
    "ACCOUNT",
    'A',
    {{"Net", "NET", 1.0, "R"}, {".Revenue", "REV", 1.0, "R"}, {".Expenses", "EXP", -1.0, "E"}}};
const BuildDimension kJournals = {"JOURNAL", 'J', {{"All", "ALL"}, {".Ledger", "INPUT"}, {".Elims", "ELIM"}}};

// The organisations and their trading partners, in one order and with the same IDs.
std::vector<BuildDimension> companies(const std::vector<Member>& organisations) {
  std::vector<Member> partners;
  for (const Member& m : organisations) partners.push_back({m.descr, m.id});
  return {{"ORG", 'O', organisations}, {"PARTNER", 'T', partners}};
}

std::vector<BuildDimension> with_accounts(const std::vector<BuildDimension>& dims) {
  std::vector<BuildDimension> all = {kAccounts};
  all.insert(all.end(), dims.begin(), dims.end());
  return all;
}

// A rebuild of what the build wrote with eliminations gives the build's cells, the ELIM journal's
// included: the eliminations booked at the lowest organisation above both companies, whatever the
// shape of the group. Keys: ACCOUNT, ORG, PARTNER, JOURNAL (and PERIOD where there is one).
TEST_F(RebuildCombine, ARebuildOfABuildWithEliminationsGivesTheBuildsCells) {
  struct Shape {
    const char* what;
    std::vector<BuildDimension> dims;
    Postings postings;
  };
  const std::vector<Member> one_parent = {{"Group", "GRP"}, {".A", "COA"}, {".B", "COB"}, {".C", "COC"}};
  const std::vector<Member> two_parents = {{"Group", "GROUP"},    {".Europe", "EUROPE"},
                                           {"..Paris", "PARIS"},  {"..Berlin", "BERLIN"},
                                           {".Boston", "BOSTON"}, {"External", "EXT"}};
  const std::vector<Member> levels = {{"Group", "G"},  {".R1", "R1"},   {"..S1", "S1"},
                                      {"...C1", "C1"}, {"...C2", "C2"}, {"..S2", "S2"},
                                      {"...C3", "C3"}, {".R2", "R2"},   {"..C4", "C4"}};
  const std::vector<Member> external = {
      {"Group", "GRP"}, {".A", "COA"}, {".B", "COB"}, {"Outside", "EXT"}, {"Customer", "CUS"}};
  auto with = [](std::vector<BuildDimension> a, const std::vector<BuildDimension>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  auto c1 = companies(one_parent), c2 = companies(two_parents), c3 = companies(levels),
       c4 = companies(external);
  // Quarters under a year, with a closing balance (cash): the year holds Q2's.
  const BuildDimension periods = {"PERIOD", 'P', {{"Year", "Y"}, {".Q1", "Q1"}, {".Q2", "Q2"}}};
  BuildDimension accounts_with_cash = kAccounts;
  accounts_with_cash.members.push_back({"Cash", "CASH", 1.0, "C"});
  const std::vector<Shape> shapes = {
      {"partners under one parent",
       with({kAccounts}, with(c1, {kJournals})),
       {{{"REV", "COA", "COB", "INPUT"}, 100},
        {{"EXP", "COB", "COA", "INPUT"}, 100},
        {{"REV", "COC", "COA", "INPUT"}, 7.5},
        {{"REV", "COA", "COA", "INPUT"}, 3}}},
      {"partners under different parents",
       with({kAccounts}, with(c2, {kJournals})),
       {{{"REV", "PARIS", "EXT", "INPUT"}, 1000},
        {{"REV", "PARIS", "BERLIN", "INPUT"}, 200},
        {{"REV", "BERLIN", "EXT", "INPUT"}, 800},
        {{"REV", "BOSTON", "PARIS", "INPUT"}, 50},
        {{"EXP", "BERLIN", "PARIS", "INPUT"}, 200},
        {{"EXP", "PARIS", "BOSTON", "INPUT"}, 50},
        {{"EXP", "BOSTON", "EXT", "INPUT"}, 300}}},
      {"several levels, periods and a balance account",
       with({accounts_with_cash}, with(c3, {kJournals, periods})),
       {{{"REV", "C1", "C2", "INPUT", "Q1"}, 11},
        {{"REV", "C1", "C3", "INPUT", "Q2"}, 13},
        {{"EXP", "C3", "C1", "INPUT", "Q2"}, 13},
        {{"REV", "C2", "C4", "INPUT", "Q1"}, 17},
        {{"EXP", "C4", "C3", "INPUT", "Q1"}, 19},
        {{"CASH", "C1", "C4", "INPUT", "Q1"}, 23},
        {{"CASH", "C1", "C4", "INPUT", "Q2"}, 29}}},
      {"external partners",
       with({kAccounts}, with(c4, {kJournals})),
       {{{"REV", "COA", "EXT", "INPUT"}, 500},
        {{"REV", "COB", "CUS", "INPUT"}, 250},
        {{"REV", "COA", "COB", "INPUT"}, 40},
        {{"EXP", "COB", "EXT", "INPUT"}, 60}}},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.what);
    MessageRecorder recorder;
    build_and_rebuild(*this, shape.dims, shape.postings, recorder);
    ReadFdb built = read_fdb("CLIB", "BUILT"), again = read_fdb("CLIB", "AGAIN");
    ASSERT_EQ(built.rc, 0);
    ASSERT_EQ(again.rc, 0);
    const int32_t journal = built.dimension("JOURNAL");
    const int32_t elim = built.member(std::size_t(journal), ".Elims");
    const auto eliminated = std::count_if(built.cells.begin(), built.cells.end(), [&](const auto& c) {
      return c.first[std::size_t(journal)] == elim;
    });
    EXPECT_GT(eliminated, 0) << "the build books eliminations in this shape";
    EXPECT_EQ(again.cells, built.cells) << recorder.dump();
    EXPECT_FALSE(recorder.has(voq::msg583::kRebuildDiffers)) << recorder.dump();
    EXPECT_EQ(again.header.inserted_cells, built.header.inserted_cells);
    ASSERT_EQ(again.dims.size(), built.dims.size());
    for (std::size_t d = 0; d < built.dims.size(); ++d) {
      EXPECT_EQ(again.dims[d].ids, built.dims[d].ids);
      EXPECT_EQ(again.dims[d].levels, built.dims[d].levels);
    }
  }
}

// The rebuild gives the build's cells whatever the FDB's dimensions, each checked against figures
// worked out by hand: without a journal the build eliminates nothing, a balance account's quarter
// holds its last month, and a cell in the local currency stays at its organisation.
TEST_F(RebuildCombine, ARebuildGivesTheBuildsCellsWhateverTheDimensions) {
  BuildDimension accounts = kAccounts;
  accounts.members.push_back({"Cash", "CASH", 1.0, "C"});
  const BuildDimension periods = {
      "PERIOD", 'P', {{"Q1", "Q1"}, {".January", "M1"}, {".February", "M2"}, {".March", "M3"}}};
  const BuildDimension currencies = {"CURRENCY", 'C', {{"All", "ALL"}, {".Local", "LOC"}, {".Euro", "EUR"}}};
  const std::vector<Member> group = {{"Group", "GRP"}, {".A", "COA"}, {".B", "COB"}, {"External", "EXT"}};
  struct Case {
    const char* what;
    std::vector<BuildDimension> dims;
    Postings postings;
    std::vector<std::pair<std::vector<std::string>, double>> expected;  // IDs in the order of dims
    std::vector<std::vector<std::string>> absent;
  };
  const std::vector<Case> cases = {
      {"no journal: no elimination",
       with_accounts(companies(group)),
       {{{"REV", "COA", "COB"}, 100}, {{"REV", "COA", "EXT"}, 5}},
       {{{"REV", "GRP", "COB"}, 100}, {{"REV", "GRP", "EXT"}, 5}, {{"NET", "GRP", "COB"}, 100}},
       {}},
      {"a closing balance by month",
       {accounts, periods},
       {{{"CASH", "M1"}, 100},
        {{"CASH", "M2"}, 110},
        {{"CASH", "M3"}, 120},
        {{"REV", "M1"}, 7},
        {{"REV", "M3"}, 8}},
       {{{"CASH", "Q1"}, 120}, {{"REV", "Q1"}, 15}, {{"NET", "Q1"}, 15}},
       {}},
      {"the local currency stays at its organisation",
       {kAccounts, {"ORG", 'O', group}, currencies},
       {{{"REV", "COA", "LOC"}, 11}, {{"REV", "COB", "LOC"}, 1000}, {{"REV", "COA", "EUR"}, 100}},
       {{{"REV", "GRP", "EUR"}, 100}, {{"REV", "GRP", "ALL"}, 100}, {{"REV", "COA", "ALL"}, 111}},
       {{"REV", "GRP", "LOC"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MessageRecorder recorder;
    build_and_rebuild(*this, c.dims, c.postings, recorder);
    ReadFdb built = read_fdb("CLIB", "BUILT"), again = read_fdb("CLIB", "AGAIN");
    ASSERT_EQ(again.rc, 0);
    auto key = [&](const std::vector<std::string>& ids) {
      std::vector<int32_t> k;
      for (std::size_t d = 0; d < ids.size(); ++d) {
        const auto& all = built.dims[d].ids;
        k.push_back(int32_t(std::find(all.begin(), all.end(), ids[d]) - all.begin()));
      }
      return k;
    };
    for (const auto& [ids, value] : c.expected) {
      EXPECT_EQ(built.cells.at(key(ids)), value) << ids[0] << " " << ids[1];
      EXPECT_EQ(again.cells.at(key(ids)), value) << ids[0] << " " << ids[1];
    }
    for (const auto& ids : c.absent) EXPECT_EQ(again.cells.count(key(ids)), 0u) << ids[0] << " " << ids[1];
    EXPECT_EQ(again.cells, built.cells) << recorder.dump();
    EXPECT_FALSE(recorder.has(voq::msg583::kRebuildDiffers)) << recorder.dump();
  }
}

// Where the build used what the FDB does not keep, the rebuild writes the roll-up of the bottom-level
// cells as they are and says where its figures part from the FDB's: the count of cells that differ,
// of those whose children agree, and the first of these with both figures. Figures by hand; IDs per
// dimension: ACCOUNT, ORG.
TEST_F(RebuildCombine, ARebuildThatCannotGiveTheBuildsCellsSaysWhere) {
  struct Case {
    const char* what;
    std::vector<FlatDimension> ledger;
    CellMap postings;
    std::vector<std::vector<Fields>> groups;
    std::vector<Var> optional;
    // Cells: their IDs, the build's figure and the rebuild's.
    std::vector<std::tuple<std::vector<std::string>, double, double>> figures;
    std::vector<std::string> said;  // 583/1850's inserts; none: the rebuild says nothing
  };
  const std::vector<Case> cases = {
      {"1,000 posted on the sub-group Europe",
       {{"ACCOUNT", {"SALES"}}, {"ORG", {"EUROPE", "PARIS", "BERLIN"}}},
       {{{0, 0}, 1000}, {{0, 1}, 60}, {{0, 2}, 40}},
       {group("ACCOUNT", 'A', {member("Net", "NET"), member(".Sales", "SALES")}),
        group("ORG", 'O',
              {member("Group", "GROUP"), member(".Europe", "EUROPE"), member("..Paris", "PARIS"),
               member("..Berlin", "BERLIN"), member(".Boston", "BOSTON")})},
       {},
       {{{"SALES", "EUROPE"}, 1100, 100},
        {{"SALES", "GROUP"}, 1100, 100},
        {{"NET", "EUROPE"}, 1100, 100},
        {{"NET", "GROUP"}, 1100, 100},
        {{"NET", "PARIS"}, 60, 60},
        {{"SALES", "BERLIN"}, 40, 40}},
       {"4", "1", "ACCOUNT=SALES, ORG=EUROPE", "1100", "100"}},
      {"a memo account with SIGN 0",
       {{"ACCOUNT", {"REV", "MEMO"}}, {"ORG", {"NORTH"}}},
       {{{0, 0}, 100}, {{1, 0}, 40}},
       {group("ACCOUNT", 'A',
              {member("Net", "NET"), member(".Revenue", "REV"), member(".Memo", "MEMO", {{"SIGN", 0.0}})}),
        group("ORG", 'O', {member("All", "ALL"), member(".North", "NORTH")})},
       {},
       {{{"NET", "NORTH"}, 100, 140},
        {{"NET", "ALL"}, 100, 140},
        {{"MEMO", "ALL"}, 40, 40},
        {{"REV", "ALL"}, 100, 100}},
       {"2", "1", "ACCOUNT=NET, ORG=NORTH", "100", "140"}},
      {"an account with DISPSIGN -",
       {{"ACCOUNT", {"REV", "EXP"}}, {"ORG", {"NORTH"}}},
       {{{0, 0}, 100}, {{1, 0}, 30}},
       {group("ACCOUNT", 'A',
              {member("Net", "NET"), member(".Revenue", "REV"),
               member(".Expenses", "EXP", {{"SIGN", -1.0}, {"DISPSIGN", std::string("-")}})}),
        group("ORG", 'O', {member("All", "ALL"), member(".North", "NORTH")})},
       {{"DISPSIGN", false, 1}},
       {{{"EXP", "NORTH"}, -30, -30},  // stored with its sign reversed
        {{"EXP", "ALL"}, -30, -30},
        {{"NET", "NORTH"}, 70, 130},
        {{"NET", "ALL"}, 70, 130}},
       {"2", "1", "ACCOUNT=NET, ORG=NORTH", "70", "130"}},
      {"the same account without DISPSIGN: the build's cells, and no word",
       {{"ACCOUNT", {"REV", "EXP"}}, {"ORG", {"NORTH"}}},
       {{{0, 0}, 100}, {{1, 0}, 30}},
       {group(
            "ACCOUNT", 'A',
            {member("Net", "NET"), member(".Revenue", "REV"), member(".Expenses", "EXP", {{"SIGN", -1.0}})}),
        group("ORG", 'O', {member("All", "ALL"), member(".North", "NORTH")})},
       {},
       {{{"EXP", "ALL"}, 30, 30}, {{"NET", "NORTH"}, 70, 70}, {{"NET", "ALL"}, 70, 70}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_build_inputs(c.ledger, c.postings, c.groups, c.optional);
    MessageRecorder recorder;
    ASSERT_EQ(call("_BUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.BUILT")}), 0)
        << recorder.dump();
    ASSERT_EQ(call("_REBUILD_FDB_", {txt("CLIB.BUILT"), txt("CLIB.AGAIN")}), 0) << recorder.dump();
    const ReadFdb built = read_fdb("CLIB", "BUILT"), again = read_fdb("CLIB", "AGAIN");
    ASSERT_EQ(again.rc, 0);
    for (const auto& [ids, build_figure, rebuild_figure] : c.figures) {
      std::vector<int32_t> key;
      for (std::size_t d = 0; d < ids.size(); ++d) {
        const auto& all = built.dims[d].ids;
        key.push_back(int32_t(std::find(all.begin(), all.end(), ids[d]) - all.begin()));
      }
      EXPECT_EQ(built.cells.count(key) ? built.cells.at(key) : -1e9, build_figure) << ids[0] << " " << ids[1];
      EXPECT_EQ(again.cells.count(key) ? again.cells.at(key) : -1e9, rebuild_figure)
          << ids[0] << " " << ids[1];
    }
    const HostMessage* m = recorder.find(voq::msg583::kRebuildDiffers);
    if (c.said.empty()) {
      EXPECT_EQ(m, nullptr) << recorder.dump();
    } else {
      ASSERT_NE(m, nullptr) << recorder.dump();
      EXPECT_EQ(m->inserts, c.said);
    }
  }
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
  EXPECT_EQ(r.header.inserted_cells, static_cast<int32_t>(r.cells.size())) << "the cells stored";
}

// FDBs of one structure whose dimensions come in other orders (optimization mode orders a build's
// dimensions by its data) are matched by name: each input's cells are added under the first's order.
TEST_F(RebuildCombine, CombineMatchesDimensionsByName) {
  const FlatDimension account{"ACCOUNT", {"SALES", "COGS"}}, org{"ORG", {"NORTH", "SOUTH", "WEST"}},
      product{"PRODUCT", {"TEA", "COFFEE", "COCOA", "MATE"}};
  write_fdb_with_cells("CLIB", "A", {account, org, product}, {{{0, 0, 0}, 1}, {{1, 2, 3}, 10}});
  // (PRODUCT, ACCOUNT, ORG): the cell (TEA, SALES, NORTH) and (COCOA, SALES, WEST).
  write_fdb_with_cells("CLIB", "B", {product, account, org}, {{{0, 0, 0}, 2}, {{2, 0, 2}, 20}});
  // (ORG, PRODUCT, ACCOUNT): the cell (SOUTH, MATE, COGS).
  write_fdb_with_cells("CLIB", "C", {org, product, account}, {{{1, 3, 1}, 400}});
  MessageRecorder recorder;
  ASSERT_EQ(call("_COMBINE_FDBS_", {num(name_list({"CLIB.A", "CLIB.B", "CLIB.C"})), txt("CLIB.SUM")}), 0)
      << recorder.dump();
  EXPECT_TRUE(recorder.has(voq::msg583::kMergedWritten)) << recorder.dump();
  ReadFdb r = read_fdb("CLIB", "SUM");
  ASSERT_EQ(r.rc, 0);
  ASSERT_EQ(r.dims.size(), 3u);
  EXPECT_EQ(r.dims[0].name, "ACCOUNT");
  EXPECT_EQ(r.dims[2].name, "PRODUCT");
  EXPECT_EQ(r.cells, (CellMap{{{0, 0, 0}, 3}, {{1, 2, 3}, 10}, {{0, 2, 2}, 20}, {{1, 1, 3}, 400}}));
}

// A part built from a ledger with no postings holds no cells: it adds nothing, wherever it stands in
// the list. Keys: ACCOUNT (PROFIT, SALES, COSTS, COGS, RENT) x ORG (ALL, NORTH, SOUTH).
TEST_F(RebuildCombine, CombineAddsNothingForAPartWithoutCells) {
  const std::vector<FlatDimension> ledger = {{"ACCOUNT", {"SALES", "COGS", "RENT"}},
                                             {"ORG", {"NORTH", "SOUTH"}}};
  write_data_set("CLIB.HIER", hierarchy_vars(), hierarchy());
  write_fdb_with_cells("CLIB", "POSTED", ledger, {{{0, 0}, 5}, {{1, 1}, 2}});
  write_fdb_with_cells("CLIB", "NOTHING", ledger, {});
  MessageRecorder building;
  ASSERT_EQ(call("_BUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.POSTED"), txt("CLIB.FULL")}), 0)
      << building.dump();
  ASSERT_EQ(call("_BUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.NOTHING"), txt("CLIB.EMPTY")}), 0)
      << building.dump();
  ASSERT_TRUE(read_fdb("CLIB", "EMPTY").cells.empty());
  // Sales North 5, COGS South 2 under Costs (-1): Profit North 5, South -2, All 3.
  const CellMap full = {{{1, 1}, 5}, {{3, 2}, 2}, {{2, 2}, 2}, {{0, 1}, 5}, {{0, 2}, -2},
                        {{1, 0}, 5}, {{3, 0}, 2}, {{2, 0}, 2}, {{0, 0}, 3}};
  CellMap twice;
  for (const auto& [key, value] : full) twice[key] = 2 * value;
  const std::vector<std::pair<std::vector<std::string>, CellMap>> cases = {
      {{"CLIB.FULL", "CLIB.EMPTY"}, full},
      {{"CLIB.EMPTY", "CLIB.FULL"}, full},
      {{"CLIB.FULL", "CLIB.EMPTY", "CLIB.FULL"}, twice},
      {{"CLIB.EMPTY", "CLIB.EMPTY"}, {}},
  };
  for (const auto& [parts, expected] : cases) {
    SCOPED_TRACE(parts.front() + " first of " + std::to_string(parts.size()));
    MessageRecorder recorder;
    ASSERT_EQ(call("_COMBINE_FDBS_", {num(name_list(parts)), txt("CLIB.SUM")}), 0) << recorder.dump();
    EXPECT_FALSE(recorder.has(voq::msg583::kMergeFailed)) << recorder.dump();
    EXPECT_TRUE(recorder.has(voq::msg583::kMergedWritten)) << recorder.dump();
    ReadFdb r = read_fdb("CLIB", "SUM");
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.cells, expected);
    EXPECT_EQ(r.header.inserted_cells, static_cast<int32_t>(expected.size()));
  }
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
  // Without cells, and of another structure.
  write_flat_fdb("CLIB", "EMPTY", {{"ACCT", {"SALES", "COGS"}}, {"ORG", {"NORTH", "SOUTH"}}});
  using namespace voq::msg583;
  const std::vector<std::pair<std::string, voq::MessageId>> cases = {
      {"CLIB.LABEL", kMembersDiffer},
      {"CLIB.COUNT", kSummaryMembersDiffer},
      {"CLIB.NAME", kSummaryDimensionsDiffer},
      {"CLIB.DIMS", kSummaryDimensionCountsDiffer},
      {"CLIB.WIDE", kMembersDiffer},
      {"CLIB.EMPTY", kSummaryDimensionsDiffer},
      {"CLIB.NOSUCH", {}}};
  for (const auto& [second, message] : cases) {
    MessageRecorder recorder;
    EXPECT_EQ(call("_COMBINE_FDBS_", {num(name_list({"CLIB.A", second})), txt("CLIB.SUM")}), 0) << second;
    if (message.catalog != 0) {
      const HostMessage* m = recorder.find(message);
      ASSERT_NE(m, nullptr) << second << "\n" << recorder.dump();
      EXPECT_EQ(m->inserts, (std::vector<std::string>{"CLIB.A", second})) << second;
    }
    EXPECT_NE(recorder.dump().find(second), std::string::npos) << "the part is named\n" << recorder.dump();
    EXPECT_EQ(object_->last_error_text.find(ypmstr(voq::msg583::kMergeFailed)), 0u) << second;
    EXPECT_EQ(object_->last_error_code, -10) << second;
    EXPECT_FALSE(fdb_exists("SUM")) << second;
  }
}

// Totals beyond a double: each producer stores them missing (they read as a special value, never as
// a finite figure) and says so once, with their count and the first of them; every other total is
// exact. SALES at NORTH and SOUTH are 1e308 each, so Europe's sum overflows; WEST adds 5 to Group,
// before and after Europe's overflowed sum reaches it.
TEST_F(RebuildCombine, TotalsBeyondADoubleAreStoredMissingAndReportedOnce) {
  const std::vector<FlatDimension> flat = {{"ACCOUNT", {"SALES", "COGS"}},
                                           {"ORG", {"NORTH", "SOUTH", "WEST"}}};
  write_fdb_with_cells("CLIB", "FLAT", flat, {{{0, 0}, 1e308}, {{0, 1}, 1e308}, {{0, 2}, 5}, {{1, 0}, 1}});
  auto rows = hierarchy_group("ACCOUNT", 'A',
                              {{"Profit", "PROFIT"}, {".Sales", "SALES"}, {".Cogs", "COGS", -1.0}}, 1);
  auto org = hierarchy_group("ORG", 'O',
                             {{"Group", "ALL"},
                              {".Europe", "EUROPE"},
                              {"..North", "NORTH"},
                              {"..South", "SOUTH"},
                              {".West", "WEST"}},
                             1);
  rows.insert(rows.end(), org.begin(), org.end());
  write_data_set("CLIB.HIER", hierarchy_vars(), rows);
  // Keys of the consolidated FDB: ACCOUNT (PROFIT, SALES, COGS) x ORG (ALL, EUROPE, NORTH, SOUTH, WEST).
  const std::vector<std::vector<int32_t>> beyond = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
  const CellMap exact = {{{1, 2}, 1e308}, {{1, 3}, 1e308},     {{1, 4}, 5},     {{2, 2}, 1}, {{2, 1}, 1},
                         {{2, 0}, 1},     {{0, 2}, 1e308 - 1}, {{0, 3}, 1e308}, {{0, 4}, 5}};
  auto check = [&](const char* what, const char* member, MessageRecorder& recorder) {
    SCOPED_TRACE(what);
    ReadFdb r = read_fdb("CLIB", member);
    ASSERT_EQ(r.rc, 0);
    const double marker = r.header.missing_marker;
    for (const auto& key : beyond) {
      const double v = r.cells.count(key) ? r.cells.at(key) : marker;
      EXPECT_TRUE(host_is_special(v) || std::memcmp(&v, &marker, sizeof v) == 0)
          << key[0] << "," << key[1] << " " << v;
    }
    for (const auto& [key, value] : exact) EXPECT_EQ(r.cells.at(key), value) << key[0] << "," << key[1];
    std::size_t warnings = 0;
    for (const HostMessage& m : recorder.messages())
      if (m.catalog == 583 && m.number == voq::msg583::kSumsOverflowed.number) ++warnings;
    EXPECT_EQ(warnings, 1u) << recorder.dump();
    const HostMessage* m = recorder.find(voq::msg583::kSumsOverflowed);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->inserts, (std::vector<std::string>{"4", "ACCOUNT=PROFIT, ORG=ALL"}));
  };
  {
    MessageRecorder recorder;
    ASSERT_EQ(call("_BUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.BUILT")}), 0)
        << recorder.dump();
    check("build", "BUILT", recorder);
  }
  {
    MessageRecorder recorder;
    ASSERT_EQ(call("_REBUILD_FDB_", {txt("CLIB.BUILT"), txt("CLIB.AGAIN")}), 0) << recorder.dump();
    check("rebuild", "AGAIN", recorder);
  }
}

// A rebuild that consolidates as the build does (organisations, partners, journals) reports the same
// totals beyond a double as the build.
TEST_F(RebuildCombine, ARebuildWithEliminationsReportsTheBuildsTotalsBeyondADouble) {
  MessageRecorder recorder;
  std::vector<BuildDimension> dims =
      with_accounts(companies({{"Group", "GRP"}, {".A", "COA"}, {".B", "COB"}, {"External", "EXT"}}));
  dims.push_back(kJournals);
  build_and_rebuild(*this, dims,
                    {{{"REV", "COA", "EXT", "INPUT"}, 1e308},
                     {{"REV", "COB", "EXT", "INPUT"}, 1e308},
                     {{"REV", "COA", "COB", "INPUT"}, 5}},
                    recorder);
  std::vector<std::vector<std::string>> warnings;
  for (const HostMessage& m : recorder.messages())
    if (m.catalog == 583 && m.number == voq::msg583::kSumsOverflowed.number) warnings.push_back(m.inserts);
  ASSERT_EQ(warnings.size(), 2u) << recorder.dump();
  EXPECT_EQ(warnings[0], warnings[1]) << "the build's and the rebuild's";
  EXPECT_EQ(warnings[0].at(1), "ACCOUNT=NET, ORG=GRP, PARTNER=EXT, JOURNAL=ALL");
  EXPECT_EQ(cell_bits(read_fdb("CLIB", "AGAIN").cells), cell_bits(read_fdb("CLIB", "BUILT").cells));
}

// The count of totals beyond a double that the build and the rebuild report is the count of the
// totals they stored missing, the ELIM journal's bookings included: postings of 1e308 between the
// companies, to an outside customer, and both; from an input whose missing marker is the host's or
// the 1e-37 of a summary. Every missing total is stored in the one form every reader takes as
// missing (the host missing value), never as the marker, and a combination of the FDB with itself
// keeps them missing.
TEST_F(RebuildCombine, TheTotalsBeyondADoubleReportedAreThoseStored) {
  const std::vector<Postings> cases = {
      {{{"REV", "COA", "COB", "INPUT"}, 1e308}, {{"REV", "COB", "COA", "INPUT"}, 1e308}},
      {{{"REV", "COA", "EXT", "INPUT"}, 1e308}, {{"REV", "COB", "EXT", "INPUT"}, 1e308}},
      {{{"REV", "COA", "COB", "INPUT"}, 1e308},
       {{"REV", "COB", "COA", "INPUT"}, 1e308},
       {{"REV", "COA", "EXT", "INPUT"}, 1e308},
       {{"EXP", "COB", "COA", "INPUT"}, 5}},
  };
  std::vector<BuildDimension> dims =
      with_accounts(companies({{"Group", "GRP"}, {".A", "COA"}, {".B", "COB"}, {"External", "EXT"}}));
  dims.push_back(kJournals);
  for (const double marker : {host_missing_value(), 1e-37})
    for (const Postings& postings : cases) {
      MessageRecorder recorder;
      build_and_rebuild(*this, dims, postings, recorder, marker);
      std::vector<std::string> reported;
      for (const HostMessage& m : recorder.messages())
        if (m.catalog == 583 && m.number == voq::msg583::kSumsOverflowed.number)
          reported.push_back(m.inserts.at(0));
      int index = 0;
      for (const char* member : {"BUILT", "AGAIN"}) {
        SCOPED_TRACE(std::string(member) + " of " + std::to_string(postings.size()) + " postings, marker " +
                     std::to_string(marker));
        const ReadFdb r = read_fdb("CLIB", member);
        ASSERT_EQ(r.rc, 0);
        std::size_t stored = 0;
        for (const auto& [key, value] : r.cells) {
          EXPECT_TRUE(std::isfinite(value) || std::bit_cast<uint64_t>(value) == kHostMissingBits) << value;
          EXPECT_NE(value, 1e-37);
          stored += host_is_special(value);
        }
        ASSERT_GT(stored, 0u);
        ASSERT_LT(std::size_t(index), reported.size()) << recorder.dump();
        EXPECT_EQ(reported[std::size_t(index++)], std::to_string(stored)) << recorder.dump();
      }
      // Added to itself, a missing total stays missing; a finite one doubles.
      ASSERT_EQ(call("_COMBINE_FDBS_", {num(name_list({"CLIB.BUILT", "CLIB.BUILT"})), txt("CLIB.TWICE")}), 0)
          << recorder.dump();
      const ReadFdb built = read_fdb("CLIB", "BUILT"), twice = read_fdb("CLIB", "TWICE");
      ASSERT_EQ(twice.cells.size(), built.cells.size());
      for (const auto& [key, value] : built.cells) {
        const double sum = twice.cells.at(key);
        if (host_is_special(value)) {
          EXPECT_EQ(std::bit_cast<uint64_t>(sum), kHostMissingBits) << sum;
        } else if (std::isfinite(value * 2)) {
          EXPECT_EQ(sum, value * 2);
        }
      }
    }
}

// A ledger amount equal to the input's missing marker (1e-37 in an FDB that _SUMMARY_ wrote) would be
// dropped by the consolidation: the build is refused, naming the cell, and writes nothing.
TEST_F(RebuildCombine, AnAmountEqualToTheMissingMarkerIsRefusedNotDropped) {
  write_fdb_with_cells("CLIB", "FLAT", kFlat, {{{0, 0}, 1e-37}, {{1, 1}, 2}}, 1, "", 1e-37);
  auto rows = hierarchy_group("ACCOUNT", 'A', {{"Profit", "PROFIT"}, {".Sales", "SALES"}, {".Cogs", "COGS"}});
  auto org = hierarchy_group("ORG", 'O', {{"All", "ALL"}, {".North", "NORTH"}, {".South", "SOUTH"}});
  rows.insert(rows.end(), org.begin(), org.end());
  write_data_set("CLIB.HIER", hierarchy_vars(), rows);
  MessageRecorder recorder;
  EXPECT_NE(call("_BUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.BUILT")}), 0);
  const HostMessage* m = recorder.find(voq::msg583::kInputValueIsMissingMarker);
  ASSERT_NE(m, nullptr) << recorder.dump();
  EXPECT_EQ(m->inserts, (std::vector<std::string>{"1e-37", "ACCOUNT=SALES, ORG=NORTH"}));
  EXPECT_FALSE(fdb_exists("BUILT"));
  // Without it the same input builds.
  write_fdb_with_cells("CLIB", "FLAT", kFlat, {{{0, 0}, 3e-37}, {{1, 1}, 2}}, 1, "", 1e-37);
  EXPECT_EQ(call("_BUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.BUILT")}), 0)
      << recorder.dump();
}

// PROFIT = SALES + COGS = 2m - m comes to the marker m: the build keeps the total (stored as the
// marker, which readers take as missing) with its share of the totals above, and says so as it says
// so of overflows; so does the rebuild.
TEST_F(RebuildCombine, ATotalOnTheMissingMarkerIsKeptAndReported) {
  const double m = 1e-37;
  write_fdb_with_cells("CLIB", "FLAT", kFlat, {{{0, 0}, 2 * m}, {{1, 0}, -m}}, 1, "", m);
  auto rows = hierarchy_group("ACCOUNT", 'A', {{"Profit", "PROFIT"}, {".Sales", "SALES"}, {".Cogs", "COGS"}});
  auto org = hierarchy_group("ORG", 'O', {{"All", "ALL"}, {".North", "NORTH"}, {".South", "SOUTH"}});
  rows.insert(rows.end(), org.begin(), org.end());
  write_data_set("CLIB.HIER", hierarchy_vars(), rows);
  for (const char* producer : {"build", "rebuild"}) {
    SCOPED_TRACE(producer);
    MessageRecorder recorder;
    if (std::string(producer) == "build")
      ASSERT_EQ(call("_BUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.BUILT")}), 0)
          << recorder.dump();
    else
      ASSERT_EQ(call("_REBUILD_FDB_", {txt("CLIB.BUILT"), txt("CLIB.AGAIN")}), 0) << recorder.dump();
    const HostMessage* said = recorder.find(voq::msg583::kSumsOnMissingMarker);
    ASSERT_NE(said, nullptr) << recorder.dump();
    ASSERT_EQ(said->inserts.size(), 3u);
    EXPECT_EQ(said->inserts[0], "2");
    EXPECT_EQ(said->inserts[2], "ACCOUNT=PROFIT, ORG=ALL");
    // ACCOUNT: PROFIT, SALES, COGS; ORG: ALL, NORTH, SOUTH.
    ReadFdb r = read_fdb("CLIB", std::string(producer) == "build" ? "BUILT" : "AGAIN");
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.cells.at({0, 1}), m);
    EXPECT_EQ(r.cells.at({0, 0}), m);
    EXPECT_EQ(r.cells.at({1, 0}), 2 * m);
    EXPECT_EQ(r.cells.at({2, 0}), -m);
  }
}

TEST_F(RebuildCombine, ACombinedSumBeyondADoubleIsStoredMissingAndReportedOnce) {
  write_fdb_with_cells("CLIB", "A", kFlat, {{{0, 0}, 1e308}, {{1, 1}, 2}, {{0, 1}, -1e308}});
  write_fdb_with_cells("CLIB", "B", kFlat, {{{0, 0}, 1e308}, {{1, 1}, 3}, {{0, 1}, -1e308}});
  MessageRecorder recorder;
  ASSERT_EQ(call("_COMBINE_FDBS_", {num(name_list({"CLIB.A", "CLIB.B"})), txt("CLIB.SUM")}), 0)
      << recorder.dump();
  ReadFdb r = read_fdb("CLIB", "SUM");
  ASSERT_EQ(r.rc, 0);
  EXPECT_TRUE(host_is_special(r.cells.at({0, 0})));
  EXPECT_TRUE(host_is_special(r.cells.at({0, 1})));
  EXPECT_EQ(r.cells.at({1, 1}), 5);
  const HostMessage* m = recorder.find(voq::msg583::kSumsOverflowed);
  ASSERT_NE(m, nullptr) << recorder.dump();
  EXPECT_EQ(m->inserts, (std::vector<std::string>{"2", "ACCOUNT=SALES, ORG=NORTH"}));
}

}  // namespace
