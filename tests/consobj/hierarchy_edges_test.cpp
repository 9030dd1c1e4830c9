// _BUILD_FDB_ at the edges of the hierarchy data set: several members with one special part's
// prefix, labels of dots only, short labels, and MAPTO texts the build cannot follow. Each case is a
// small ledger whose figures are summed by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "consobj_fixture.h"

namespace {

using namespace consobj_test;

// A cell named by the IDs of its members, dimension by dimension; a dimension it leaves out gives its
// first member.
using CellIds = std::vector<std::pair<std::string, std::string>>;

// The stored value of the cell, or nothing when the FDB stores no such cell.
std::optional<double> value_at(const ReadFdb& r, const CellIds& ids) {
  std::vector<int32_t> key(r.dims.size(), 0);
  for (const auto& [dimension, id] : ids) {
    const int32_t d = r.dimension(dimension);
    if (d < 0) return std::nullopt;
    const auto& all = r.dims[static_cast<std::size_t>(d)].ids;
    const auto it = std::find(all.begin(), all.end(), id);
    if (it == all.end()) return std::nullopt;
    key[static_cast<std::size_t>(d)] = static_cast<int32_t>(it - all.begin());
  }
  const auto cell = r.cells.find(key);
  if (cell == r.cells.end()) return std::nullopt;
  return cell->second;
}

std::string text(const std::optional<double>& v) {
  return v ? std::to_string(*v) : std::string("no cell");
}

// One build: the flat ledger (its labels are the IDs), the hierarchy's groups, the build option and
// option bits, and what must come of it: cells (nothing: the cell is not stored) or a refusal.
struct BuildCase {
  const char* what;
  std::vector<FlatDimension> ledger;
  CellMap cells;
  std::vector<std::vector<Fields>> groups;
  std::vector<Var> optional = {};  // hierarchy variables beside DESCR, NODE_ID, SIGN and TYPE
  double build_option = 0;
  std::vector<std::pair<CellIds, std::optional<double>>> expected = {};
  voq::MessageId refused{};  // a refused build logs it with these inserts (when given)
  std::vector<std::string> inserts = {};
  std::vector<std::pair<voq::MessageId, std::vector<std::string>>> warnings = {};
  std::vector<voq::MessageId> unsaid = {};  // messages the build must not log
  // A model's _SET_TABLE_ of the FDB built: 0 not tried, 1 attaches, -1 refuses with this message.
  int attach = 0;
  std::pair<voq::MessageId, std::vector<std::string>> attach_refused = {};
};

class HierarchyEdges : public ConsolidationObject {
 protected:
  // Runs the case in the default mode and in optimization mode (option bit 4).
  void run(const BuildCase& c) {
    for (double mode : {0.0, 4.0}) {
      SCOPED_TRACE(std::string(c.what) + (mode == 0 ? ", default mode" : ", optimization mode"));
      fs::remove(dir_ / "out.fdb");
      write_build_inputs(c.ledger, c.cells, c.groups, c.optional);
      MessageRecorder recorder;
      const int rc =
          call("_BUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT"), txt(""), txt(""), txt(""),
                               num(0), num(0), num(c.build_option), txt(""), num(0), num(mode)});
      for (const auto& [id, inserts] : c.warnings) {
        const HostMessage* m = recorder.find(id);
        ASSERT_NE(m, nullptr) << recorder.dump();
        EXPECT_EQ(m->inserts, inserts);
      }
      if (c.refused.number != 0) {
        EXPECT_NE(rc, 0);
        const HostMessage* m = recorder.find(c.refused);
        ASSERT_NE(m, nullptr) << recorder.dump();
        if (!c.inserts.empty()) {
          EXPECT_EQ(m->inserts, c.inserts);
        }
        EXPECT_FALSE(fdb_exists("OUT")) << "nothing is built";
        continue;
      }
      ASSERT_EQ(rc, 0) << recorder.dump();
      const ReadFdb r = read_fdb("CLIB", "OUT");
      ASSERT_EQ(r.rc, 0);
      for (const voq::MessageId& id : c.unsaid) EXPECT_FALSE(recorder.has(id)) << recorder.dump();
      if (c.attach != 0) {
        HostObject* model = make("VOQ.CLASS.CONSMODEL");
        ASSERT_NE(model, nullptr);
        MessageRecorder attaching;
        const int attached = call("_SET_TABLE_", {txt("CLIB.OUT")}, model);
        if (c.attach > 0) {
          EXPECT_EQ(attached, 0) << attaching.dump();
        } else {
          EXPECT_NE(attached, 0);
          const HostMessage* m = attaching.find(c.attach_refused.first);
          ASSERT_NE(m, nullptr) << attaching.dump();
          EXPECT_EQ(m->inserts, c.attach_refused.second);
        }
        // Ended here, so the fixture's tear-down must not end it again.
        objects_.erase(std::find(objects_.begin(), objects_.end(), model));
        host_object_terminate(model);
      }
      for (const auto& [ids, expected] : c.expected) {
        std::string cell;
        for (const auto& [dimension, id] : ids) {
          cell += " " + dimension + "=" + id;
        }
        EXPECT_EQ(text(value_at(r, ids)), text(expected)) << cell << "\n" << recorder.dump();
      }
    }
  }
};

// Every member whose ID begins with a special part's prefix plays the part; the entries a part books
// go to the member whose ID is the prefix itself, and with several members and none of them the
// prefix the build is refused, naming them.
TEST_F(HierarchyEdges, EveryMemberWithAPartsPrefixPlaysItAndThePrefixItselfTakesItsBookings) {
  const auto accounts = group("ACCOUNT", 'A', {member("Sales", "S")});
  const auto two_companies =
      group("ORG", 'O', {member("Group", "GROUP"), member(".A", "A"), member(".B", "B")});
  const auto partners = group("PARTNER", 'T', {member("Group", "GROUP"), member("A", "A"), member("B", "B")});
  const auto journals = [](const std::vector<std::string>& ids) {
    std::vector<Fields> members;
    for (const std::string& id : ids) members.push_back(member(id, id));
    return group("JOURNAL", 'J', members);
  };
  // G, .A, ..X, .B, ..M with M a copy of X: the group counts X twice on its journal and once more,
  // negated, on the DUPD member.
  const auto copied = group("ORG", 'O',
                            {member("G", "G"), member(".A", "A"), member("..X", "X"), member(".B", "B"),
                             member("..M", "M", {{"MAPTO", std::string("X")}})});
  const std::vector<Var> mapto = {{"MAPTO", false, 8}};
  const std::vector<FlatDimension> sale = {
      {"ACCOUNT", {"S"}}, {"ORG", {"A", "B"}}, {"PARTNER", {"A", "B"}}, {"JOURNAL", {"INPUT"}}};
  const std::vector<BuildCase> cases = {
      {"LOC and LOC_BUD are both local currencies: neither rolls up to the group",
       {{"ACCOUNT", {"S"}}, {"ORG", {"A", "B"}}, {"CURRENCY", {"LOC", "LOC_BUD", "EUR"}}},
       {{{0, 0, 0}, 1000}, {{0, 1, 0}, 50}, {{0, 0, 1}, 7}, {{0, 0, 2}, 3}, {{0, 1, 2}, 4}},
       {accounts, two_companies,
        group("CURRENCY", 'C', {member("Local", "LOC"), member("Budget", "LOC_BUD"), member("Euro", "EUR")})},
       {},
       0,
       {{{{"ORG", "GROUP"}, {"CURRENCY", "LOC"}}, std::nullopt},
        {{{"ORG", "GROUP"}, {"CURRENCY", "LOC_BUD"}}, std::nullopt},
        {{{"ORG", "A"}, {"CURRENCY", "LOC"}}, 1000},
        {{{"ORG", "A"}, {"CURRENCY", "LOC_BUD"}}, 7},
        {{{"ORG", "GROUP"}, {"CURRENCY", "EUR"}}, 7}}},
      {"JOUR_ADJ and JOUR_TAX are both reclassified onto BASE (build option 1)",
       {{"ACCOUNT", {"S"}}, {"ORG", {"A"}}, {"JOURNAL", {"BASE", "JOUR_ADJ", "JOUR_TAX"}}},
       {{{0, 0, 1}, 7}, {{0, 0, 2}, 10}},
       {accounts, group("ORG", 'O', {member("Group", "GROUP"), member(".A", "A")}),
        journals({"BASE", "JOUR_ADJ", "JOUR_TAX"})},
       {},
       1,
       {{{{"ORG", "GROUP"}, {"JOURNAL", "BASE"}}, 17},
        {{{"ORG", "GROUP"}, {"JOURNAL", "JOUR_ADJ"}}, 0},
        {{{"ORG", "GROUP"}, {"JOURNAL", "JOUR_TAX"}}, 0},
        {{{"ORG", "A"}, {"JOURNAL", "JOUR_ADJ"}}, 7}}},
      {"ELIM and ELIM_MAN: the eliminations are booked on ELIM",
       sale,
       {{{0, 0, 1, 0}, 100}},
       {accounts, two_companies, partners, journals({"INPUT", "ELIM", "ELIM_MAN"})},
       {},
       0,
       {{{{"ORG", "GROUP"}, {"PARTNER", "GROUP"}, {"JOURNAL", "ELIM"}}, -100},
        {{{"ORG", "GROUP"}, {"PARTNER", "GROUP"}, {"JOURNAL", "ELIM_MAN"}}, std::nullopt}}},
      {"ELIM_IC and ELIM_MAN, no ELIM: refused naming both",
       sale,
       {{{0, 0, 1, 0}, 100}},
       {accounts, two_companies, partners, journals({"INPUT", "ELIM_IC", "ELIM_MAN"})},
       {},
       0,
       {},
       voq::msg583::kSpecialPartAmbiguous,
       {"JOURNAL", "ELIM", "ELIM_IC, ELIM_MAN",
        "the eliminations between the organisations and their trading partners"}},
      {"BASE and BASE_OLD: the reclassification books on BASE",
       {{"ACCOUNT", {"S"}}, {"ORG", {"A"}}, {"JOURNAL", {"JOUR"}}},
       {{{0, 0, 0}, 7}},
       {accounts, group("ORG", 'O', {member("Group", "GROUP"), member(".A", "A")}),
        journals({"JOUR", "BASE", "BASE_OLD"})},
       {},
       1,
       {{{{"ORG", "GROUP"}, {"JOURNAL", "BASE"}}, 7},
        {{{"ORG", "GROUP"}, {"JOURNAL", "BASE_OLD"}}, std::nullopt}}},
      {"BASE_A and BASE_B, no BASE, with build option 1: refused",
       {{"ACCOUNT", {"S"}}, {"ORG", {"A"}}, {"JOURNAL", {"JOUR"}}},
       {{{0, 0, 0}, 7}},
       {accounts, group("ORG", 'O', {member("Group", "GROUP"), member(".A", "A")}),
        journals({"JOUR", "BASE_A", "BASE_B"})},
       {},
       1,
       {},
       voq::msg583::kSpecialPartAmbiguous,
       {"JOURNAL", "BASE", "BASE_A, BASE_B", "the reclassified journal entries (build option 1)"}},
      {"DUPD and DUPD_OLD: the copy's correction is booked on DUPD; a posting on DUPD_OLD is not copied",
       {{"ACCOUNT", {"S"}}, {"ORG", {"X"}}, {"JOURNAL", {"BASE", "DUPD_OLD"}}},
       {{{0, 0, 0}, 10}, {{0, 0, 1}, 5}},
       {accounts, copied, journals({"BASE", "DUPD", "DUPD_OLD", "DUPE"})},
       mapto,
       0,
       {{{{"ORG", "G"}, {"JOURNAL", "DUPD"}}, -10},
        {{{"ORG", "G"}, {"JOURNAL", "BASE"}}, 20},
        {{{"ORG", "M"}, {"JOURNAL", "DUPD_OLD"}}, std::nullopt},
        {{{"ORG", "G"}, {"JOURNAL", "DUPD_OLD"}}, 5}}},
      {"DUPE_A and DUPE_B, no DUPE, with a copied company: refused",
       {{"ACCOUNT", {"S"}}, {"ORG", {"X"}}, {"JOURNAL", {"BASE"}}},
       {{{0, 0, 0}, 10}},
       {accounts, copied, journals({"BASE", "DUPD", "DUPE_A", "DUPE_B"})},
       mapto,
       0,
       {},
       voq::msg583::kSpecialPartAmbiguous,
       {"JOURNAL", "DUPE", "DUPE_A, DUPE_B", "the eliminations of the copied organisations (MAPTO)"}},
      {"TOTA_X and TOTA: a zero posted on either is kept with a copied company",
       {{"ACCOUNT", {"S"}}, {"ORG", {"X"}}, {"JOURNAL", {"BASE", "TOTA_X"}}},
       {{{0, 0, 0}, 10}, {{0, 0, 1}, 0}},
       {accounts, copied, journals({"BASE", "TOTA_X", "TOTA", "DUPD", "DUPE"})},
       mapto,
       0,
       {{{{"ORG", "X"}, {"JOURNAL", "TOTA_X"}}, 0}, {{{"ORG", "X"}, {"JOURNAL", "BASE"}}, 10}}},
  };
  for (const BuildCase& c : cases) run(c);
}

// The leading dots of a label give its level and the rest is its label: a label of dots only (read
// at the top, the member left its parent's total) is refused naming the member; dots before a label
// and dots inside one are read as ever.
TEST_F(HierarchyEdges, ALabelOfDotsOnlyIsRefusedNamingTheMember) {
  // Net income = Revenue 1001 - Costs 300: 701.
  const std::vector<FlatDimension> ledger = {{"ACCOUNT", {"REV", "COST"}}, {"ORG", {"A"}}};
  const CellMap cells = {{{0, 0}, 1001}, {{1, 0}, 300}};
  const auto accounts = [](const std::string& cost_label) {
    return group("ACCOUNT", 'A',
                 {member("Net income", "NET"), member(".Revenue", "REV"),
                  member(cost_label, "COST", {{"SIGN", -1.0}})});
  };
  const auto orgs = group("ORG", 'O', {member("Group", "GROUP"), member(".A", "A")});
  const std::vector<BuildCase> cases = {
      {"a cost account labelled '.'",
       ledger,
       cells,
       {accounts("."), orgs},
       {},
       0,
       {},
       voq::msg583::kLabelOnlyDots,
       {"COST", "ACCOUNT", "4", "."}},
      {"a company labelled '...'",
       ledger,
       cells,
       {accounts(".Costs"), group("ORG", 'O', {member("Group", "GROUP"), member("...", "A")})},
       {},
       0,
       {},
       voq::msg583::kLabelOnlyDots,
       {"A", "ORG", "8", "..."}},
      {"a label with dots inside",
       ledger,
       cells,
       {accounts(".Costs..."), orgs},
       {},
       0,
       {{{{"ACCOUNT", "NET"}, {"ORG", "GROUP"}}, 701}, {{{"ACCOUNT", "COST"}, {"ORG", "A"}}, 300}}},
  };
  for (const BuildCase& c : cases) run(c);
}

// What the build writes, a model attaches: short labels (SHRTDESC) all blank in a dimension are none,
// a blank one among others is none for its member, and one short label on two members (at one level
// or at two) is named at the build (by SHRTDESC and both members) and at the model (by the label).
TEST_F(HierarchyEdges, ShortLabelsTheBuildWritesAModelAttachesOrBothNameTheRepeat) {
  const std::vector<FlatDimension> ledger = {{"ACCOUNT", {"REV", "COST"}}, {"ORG", {"A", "B"}}};
  const CellMap cells = {{{0, 0}, 100}, {{1, 1}, 30}};
  const auto accounts = [](const std::string& net, const std::string& rev, const std::string& cost) {
    return group(
        "ACCOUNT", 'A',
        {member("Net income", "NET", {{"SHRTDESC", net}}), member(".Revenue", "REV", {{"SHRTDESC", rev}}),
         member(".Costs", "COST", {{"SIGN", -1.0}, {"SHRTDESC", cost}})});
  };
  const auto orgs = [](const std::string& g, const std::string& a, const std::string& b) {
    return group("ORG", 'O',
                 {member("Group", "GROUP", {{"SHRTDESC", g}}), member(".A", "A", {{"SHRTDESC", a}}),
                  member(".B", "B", {{"SHRTDESC", b}})});
  };
  const std::vector<Var> shrtdesc = {{"SHRTDESC", false, 6}};
  const std::vector<std::pair<CellIds, std::optional<double>>> net = {
      {{{"ACCOUNT", "NET"}, {"ORG", "GROUP"}}, 70}};
  const voq::MessageId twice = voq::msg583::kShortLabelTwiceInBuild;
  std::vector<BuildCase> cases = {
      {"filled for ACCOUNT, blank for ORG",
       ledger,
       cells,
       {accounts("N", "R", "C"), orgs("", "", "")},
       shrtdesc,
       0,
       net},
      {"blank everywhere", ledger, cells, {accounts("", "", ""), orgs("", "", "")}, shrtdesc, 0, net},
      {"blank for some members", ledger, cells, {accounts("N", "", ""), orgs("", "", "B")}, shrtdesc, 0, net},
      {"one short label on two members of one level",
       ledger,
       cells,
       {accounts("N", "X", "X"), orgs("", "", "")},
       shrtdesc,
       0,
       net,
       {},
       {},
       {{twice, {"ACCOUNT", "X", "REV", "COST"}}}},
      {"one short label at two levels",
       ledger,
       cells,
       {accounts("N", "R", "C"), orgs("GRP", "GRP", "")},
       shrtdesc,
       0,
       net,
       {},
       {},
       {{twice, {"ORG", "GRP", "GROUP", "A"}}}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    BuildCase& c = cases[i];
    if (c.warnings.empty()) {
      c.unsaid = {twice};
      c.attach = 1;
    } else {
      c.attach = -1;
      c.attach_refused = {voq::msg583::kShortLabelTwice, {c.warnings[0].second[1], c.warnings[0].second[0]}};
    }
  }
  for (const BuildCase& c : cases) run(c);
}

// MAPTO places a company a second time in the organisations. What the build cannot follow is refused
// naming the copy and what it copies: a MAPTO naming no member, a copy in another dimension (it would
// hold nothing), copies that copy each other in a circle, a partner's MAPTO unlike its organisation's.
// A copy of a copy copies the company (three places); a partner's MAPTO that repeats its
// organisation's is taken. And both modes keep the same cells with a copy, zeros included.
TEST_F(HierarchyEdges, ACopyIsACompanyInAnotherPlaceOrRefusedNamingTheCopyAndWhatItCopies) {
  const std::vector<Var> mapto = {{"MAPTO", false, 8}};
  const auto journals =
      group("JOURNAL", 'J', {member("Input", "INPUT"), member("Dupd", "DUPD"), member("Dupe", "DUPE")});
  const auto copy = [](const std::string& descr, const std::string& id, const std::string& of) {
    return member(descr, id, {{"MAPTO", of}});
  };
  // G, .EU, ..X, .AM, ..M, .AS, ..K: X is posted; M and K are what each case makes of them.
  const auto orgs = [&](const Fields& m, const Fields& k) {
    return group("ORG", 'O',
                 {member("G", "G"), member(".EU", "EU"), member("..X", "X"), member(".AM", "AM"), m,
                  member(".AS", "AS"), k});
  };
  const std::vector<FlatDimension> posted_at_x = {{"ACCOUNT", {"S"}}, {"ORG", {"X"}}, {"JOURNAL", {"INPUT"}}};
  const CellMap ten = {{{0, 0, 0}, 10}};
  const auto sales = group("ACCOUNT", 'A', {member("Sales", "S")});
  // The partners list the organisations G, .A, ..X, .B, ..M (M a copy of X), then a third party.
  const auto org_with_m = group(
      "ORG", 'O',
      {member("G", "G"), member(".A", "A"), member("..X", "X"), member(".B", "B"), copy("..M", "M", "X")});
  const auto partners = [&](const std::string& m_copies) {
    return group("PARTNER", 'T',
                 {member("G", "G"), member(".A", "A"), member("..X", "X"), member(".B", "B"),
                  copy("..M", "M", m_copies), member("Third party", "EXT")});
  };
  const std::vector<FlatDimension> sale_to_ext = {
      {"ACCOUNT", {"S"}}, {"ORG", {"X"}}, {"PARTNER", {"EXT"}}, {"JOURNAL", {"INPUT"}}};
  const CellMap ten_to_ext = {{{0, 0, 0, 0}, 10}};
  const std::vector<BuildCase> cases = {
      {"MAPTO on an account: refused naming the copy and the account it copies",
       {{"ACCOUNT", {"REV", "COST"}}, {"ORG", {"X"}}, {"JOURNAL", {"INPUT"}}},
       {{{0, 0, 0}, 130}, {{1, 0, 0}, 30}},
       {group("ACCOUNT", 'A',
              {member("Net income", "NET"), member(".Revenue", "REV"),
               member(".Costs", "COST", {{"SIGN", -1.0}}), copy("Revenue again", "REV2", "REV")}),
        orgs(member(".M", "M"), member(".K", "K")), journals},
       mapto,
       0,
       {},
       voq::msg583::kCopyOutsideOrganisations,
       {"REV2", "ACCOUNT", "REV"}},
      {"a MAPTO with a typo: refused naming the copy and the text, not member numbers",
       posted_at_x,
       ten,
       {sales, orgs(copy("..M", "M", "XX"), member("..K", "K")), journals},
       mapto,
       0,
       {},
       voq::msg583::kCopyOfNoMember,
       {"M", "ORG", "XX"}},
      {"a copy of a copy: X in three places, the group counts it once over the journals",
       posted_at_x,
       ten,
       {sales, orgs(copy("..M", "M", "X"), copy("..K", "K", "M")), journals},
       mapto,
       0,
       {{{{"ORG", "X"}, {"JOURNAL", "INPUT"}}, 10},
        {{{"ORG", "M"}, {"JOURNAL", "INPUT"}}, 10},
        {{{"ORG", "K"}, {"JOURNAL", "INPUT"}}, 10},
        {{{"ORG", "AS"}, {"JOURNAL", "INPUT"}}, 10},
        {{{"ORG", "G"}, {"JOURNAL", "INPUT"}}, 30},
        {{{"ORG", "G"}, {"JOURNAL", "DUPD"}}, -20}}},
      {"copies that copy each other in a circle: refused naming them",
       posted_at_x,
       ten,
       {sales, orgs(copy("..M", "M", "K"), copy("..K", "K", "M")), journals},
       mapto,
       0,
       {},
       voq::msg583::kCopiesInACircle,
       {"ORG", "M, which copies K, which copies M"}},
      {"a partner's MAPTO that repeats its organisation's: built as without it",
       sale_to_ext,
       ten_to_ext,
       {sales, org_with_m, partners("X"), journals},
       mapto,
       0,
       {{{{"ORG", "M"}, {"PARTNER", "EXT"}, {"JOURNAL", "INPUT"}}, 10},
        {{{"ORG", "B"}, {"PARTNER", "EXT"}, {"JOURNAL", "INPUT"}}, 10},
        {{{"ORG", "G"}, {"PARTNER", "EXT"}, {"JOURNAL", "INPUT"}}, 20},
        {{{"ORG", "G"}, {"PARTNER", "EXT"}, {"JOURNAL", "DUPD"}}, -10}}},
      {"a partner's MAPTO unlike its organisation's: refused naming both",
       sale_to_ext,
       ten_to_ext,
       {sales, org_with_m, partners("A"), journals},
       mapto,
       0,
       {},
       voq::msg583::kPartnerCopyUnlikeOrganisation,
       {"M", "PARTNER", "A", "ORG", "M, a copy of X"}},
      // A closing balance: a quarter holds its last month, M2, whose SIGN 0 gives it nothing, so Q1
      // and the year hold 0 wherever the months hold amounts; M1 adds up as ever (X 10 + its copy M 10
      // at G, the copy taken back on DUPD).
      {"a copied company and a month of SIGN 0: the zeros of the quarter and the year are kept",
       {{"ACCOUNT", {"S"}}, {"ORG", {"X"}}, {"PERIOD", {"M1", "M2"}}, {"JOURNAL", {"INPUT"}}},
       {{{0, 0, 0, 0}, 10}, {{0, 0, 1, 0}, 5}},
       {group("ACCOUNT", 'A', {member("Cash", "S", {{"ACCTTYPE", std::string("C")}})}), org_with_m,
        group("PERIOD", 'P',
              {member("Year", "Y"), member(".Q1", "Q1"), member("..M1", "M1"),
               member("..M2", "M2", {{"SIGN", 0.0}})}),
        journals},
       {{"MAPTO", false, 8}, {"ACCTTYPE", false, 1}},
       0,
       {{{{"ORG", "G"}, {"PERIOD", "M1"}, {"JOURNAL", "INPUT"}}, 20},
        {{{"ORG", "G"}, {"PERIOD", "M1"}, {"JOURNAL", "DUPD"}}, -10},
        {{{"ORG", "M"}, {"PERIOD", "M2"}, {"JOURNAL", "INPUT"}}, 5},
        {{{"ORG", "X"}, {"PERIOD", "Q1"}, {"JOURNAL", "INPUT"}}, 0},
        {{{"ORG", "X"}, {"PERIOD", "Y"}, {"JOURNAL", "INPUT"}}, 0},
        {{{"ORG", "A"}, {"PERIOD", "Q1"}, {"JOURNAL", "INPUT"}}, 0},
        {{{"ORG", "G"}, {"PERIOD", "Y"}, {"JOURNAL", "INPUT"}}, 0},
        {{{"ORG", "G"}, {"PERIOD", "Q1"}, {"JOURNAL", "DUPD"}}, 0},
        {{{"ORG", "G"}, {"PERIOD", "Y"}, {"JOURNAL", "DUPD"}}, 0}}},
  };
  for (const BuildCase& c : cases) run(c);
}

}  // namespace
