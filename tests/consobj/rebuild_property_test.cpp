// The rebuild of what _BUILD_FDB_ wrote, over random groups: 2 to 6 dimensions (accounts of every
// period rule, periods, a currency with its local member, organisations in ragged trees with their
// trading partners and journals or without them, plain dimensions), -1 signs, IDs that share their
// first letters, totals beyond a double, and builds that use what an FDB cannot hold (display signs,
// member mapping). Each group is built in the default mode and in optimization mode with and
// without reordering: every build gives the same cells, its leaf cells are the postings, and the
// rebuild of a build gives that build's cells, bit for bit; the cells of the posted journal are the
// test's own roll-up of the postings. VOQ_REBUILD_CASES sets the number of
// groups (200 by default).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <random>
#include <set>

#include "consobj_fixture.h"
#include "voqtrie/consolidation.h"

namespace {

using namespace consobj_test;

struct GenMember {
  std::string descr, id;  // descr with one leading dot per level
  int level = 0;
  double sign = 1;
  char acct = ' ', disp = ' ';
  std::string mapto;
  double nmapped = 0;
};

struct GenDim {
  std::string name;
  char type;
  std::vector<GenMember> members;
  bool leaf(std::size_t m) const {
    return m + 1 >= members.size() || members[m + 1].level <= members[m].level;
  }
  std::vector<std::size_t> leaves() const {
    std::vector<std::size_t> out;
    for (std::size_t m = 0; m < members.size(); ++m)
      if (leaf(m)) out.push_back(m);
    return out;
  }
};

struct Group {
  std::vector<GenDim> dims;                             // hierarchy order
  std::map<std::vector<std::string>, double> postings;  // IDs in hierarchy order
  std::vector<std::size_t> input_order;                 // the flat FDB's dimensions
  bool storable = true;  // nothing the FDB cannot hold (display signs, mapping)
  std::string what;
};

// IDs that begin with one another.
const char* const kIds[] = {"A", "AB", "ABC", "B", "BA", "C", "CA", "CAB", "D", "DA", "E", "EA", "F", "FA"};

std::vector<std::string> some_ids(std::mt19937& rng, std::size_t n) {
  std::vector<std::string> ids(std::begin(kIds), std::end(kIds));
  std::shuffle(ids.begin(), ids.end(), rng);
  ids.resize(n);
  return ids;
}

// A ragged tree in hierarchy order: the first member at level 0, each next one at most a level
// deeper than the one before it, now and then a second root.
std::vector<int> ragged_levels(std::mt19937& rng, std::size_t n, int deepest) {
  std::vector<int> levels = {0};
  for (std::size_t i = 1; i < n; ++i) {
    const int up = std::min(levels.back() + 1, deepest);
    levels.push_back(rng() % 8 == 0 ? 0 : 1 + int(rng() % uint32_t(std::max(up, 1))));
  }
  return levels;
}

GenDim tree_dim(std::mt19937& rng, const std::string& name, char type, std::size_t n, bool minus_signs) {
  GenDim d{name, type, {}};
  const auto ids = some_ids(rng, n);
  const auto levels = ragged_levels(rng, n, 3);
  for (std::size_t i = 0; i < n; ++i) {
    GenMember m;
    m.level = levels[i];
    m.descr = std::string(std::size_t(m.level), '.') + name.substr(0, 1) + ids[i];
    m.id = ids[i];
    m.sign = minus_signs && rng() % 4 == 0 ? -1 : 1;
    d.members.push_back(m);
  }
  return d;
}

GenMember member(const std::string& descr, const std::string& id) {
  GenMember m;
  m.descr = descr;
  m.id = id;
  m.level = int(descr.find_first_not_of('.'));
  return m;
}

Group random_group(std::mt19937& rng, int number) {
  Group g;
  const int n = 2 + int(rng() % 5);
  const bool overflow = rng() % 8 == 0;  // postings of 1e308: all values and signs positive
  const bool minus = !overflow;
  // Accounts of every period rule: flow, opening and closing balances.
  GenDim account = tree_dim(rng, "ACCOUNT", 'A', 3 + rng() % 5, minus);
  const char kTypes[] = {'R', 'E', ' ', 'O', 'B', 'C', 'D', 'r', 'c'};
  for (GenMember& m : account.members) m.acct = kTypes[rng() % sizeof kTypes];
  g.dims.push_back(account);
  int room = n - 1;
  const bool org = room >= 1 && rng() % 4 != 0;
  bool companies = false;
  if (org) {
    g.dims.push_back(tree_dim(rng, "ORG", 'O', 3 + rng() % 5, minus));
    --room;
    if (room >= 2 && rng() % 2 == 0) {
      companies = true;
      const GenDim& o = g.dims.back();
      GenDim partner{"PARTNER", 'T', {}};
      for (std::size_t i = 0; i < o.members.size(); ++i)
        partner.members.push_back(
            member(std::string(i == 0 ? "" : ".") + "T" + o.members[i].id, o.members[i].id));
      GenDim journal{
          "JOURNAL", 'J', {member("All", "ALL"), member(".Input", "INPUT"), member(".Elim", "ELIM")}};
      // Member mapping: a company gets a second place under another parent (DUPD and DUPE take the
      // double count back). The FDB does not hold it.
      const auto leaves = o.leaves();
      if (!overflow && leaves.size() >= 2 && rng() % 4 == 0) {
        journal.members.push_back(member(".Dupd", "DUPD"));
        journal.members.push_back(member(".Dupe", "DUPE"));
        GenDim& om = g.dims.back();
        const std::size_t copy = leaves[rng() % leaves.size()];
        std::size_t target = leaves[rng() % leaves.size()];
        if (target != copy) {
          om.members[copy].mapto = om.members[target].id;
          om.members[target].nmapped = 1;
          g.storable = false;
        }
      }
      g.dims.push_back(partner);
      g.dims.push_back(journal);
      room -= 2;
    }
  }
  if (room >= 1 && rng() % 2 == 0) {
    // A year of quarters of one to three months.
    GenDim period{"PERIOD", 'P', {member("Year", "Y")}};
    const int quarters = 1 + int(rng() % 3);
    for (int q = 1; q <= quarters; ++q) {
      period.members.push_back(member(".Q" + std::to_string(q), "Q" + std::to_string(q)));
      const int months = 1 + int(rng() % 3);
      for (int m = 1; m <= months; ++m)
        period.members.push_back(member("..M" + std::to_string(q) + std::to_string(m),
                                        "M" + std::to_string(q) + std::to_string(m)));
    }
    g.dims.push_back(period);
    --room;
  }
  if (room >= 1 && rng() % 2 == 0) {
    GenDim currency{"CURRENCY", 'C', {member("All", "ALL"), member(".Local", "LOC"), member(".Euro", "EUR")}};
    if (rng() % 2) currency.members.push_back(member(".Dollar", "USD"));
    g.dims.push_back(currency);
    --room;
  }
  for (int i = 0; room > 0; ++i, --room)
    g.dims.push_back(tree_dim(rng, "PLAIN" + std::to_string(i), 'D', 2 + rng() % 4, minus));
  if (rng() % 4 == 0) {  // display signs
    for (GenMember& m : g.dims[0].members) m.disp = rng() % 3 == 0 ? '-' : ' ';
    g.storable = false;
  }
  // The groups come in any order; the flat input's dimensions too.
  std::shuffle(g.dims.begin(), g.dims.end(), rng);
  g.input_order.resize(g.dims.size());
  std::iota(g.input_order.begin(), g.input_order.end(), 0);
  if (rng() % 2) std::shuffle(g.input_order.begin(), g.input_order.end(), rng);

  // Postings on leaves only (a stored cell on a parent is not rebuilt), on the posted journal.
  const int cells = 1 + int(rng() % 25);
  for (int c = 0; c < cells; ++c) {
    std::vector<std::string> key;
    std::string org_id;
    for (const GenDim& d : g.dims) {
      std::string id;
      if (d.type == 'J') {
        id = "INPUT";
      } else if (d.type == 'T') {
        id = d.members[1 + rng() % (d.members.size() - 1)].id;
      } else {
        const auto leaves = d.leaves();
        id = d.members[leaves[rng() % leaves.size()]].id;
      }
      key.push_back(id);
    }
    double value = overflow ? double(rng() % 1000) : double(int(rng() % 2001) - 1000);
    if (overflow && rng() % 3 == 0) {
      value = 1e308;
      // Kept between a company and itself: an elimination of it would add -1e308 in an order that
      // differs between the modes.
      for (std::size_t i = 0; i < g.dims.size(); ++i)
        if (g.dims[i].type == 'O') org_id = key[i];
      // A partner that has children would make it a cell the rebuild cannot give back.
      for (std::size_t i = 0; i < g.dims.size(); ++i)
        if (g.dims[i].type == 'T') {
          for (std::size_t m = 0; m < g.dims[i].members.size(); ++m)
            if (g.dims[i].members[m].id == org_id && !g.dims[i].leaf(m)) value = 0;
          if (value != 0) key[i] = org_id;
        }
    }
    // One posting of 1e308 per cell: an input cell is a finite amount.
    if (std::isfinite(g.postings[key] + value)) g.postings[key] += value;
  }
  g.what = "group " + std::to_string(number) + ":";
  for (const GenDim& d : g.dims) g.what += " " + d.name;
  if (companies) g.what += " (companies)";
  if (!g.storable) g.what += " (display signs or mapping)";
  if (overflow) g.what += " (beyond a double)";
  return g;
}

// The data set's rows, with every optional variable.
void write_hierarchy(const Group& g) {
  const std::vector<Var> vars = {{"DESCR", false, 24}, {"NODE_ID", false, 8},  {"SIGN", true, 8},
                                 {"TYPE", false, 1},   {"ACCTTYPE", false, 1}, {"DISPSIGN", false, 1},
                                 {"MAPTO", false, 8},  {"NMAPPED", true, 8}};
  std::vector<Row> rows;
  for (const GenDim& d : g.dims) {
    rows.push_back({std::string(), d.name, double(d.members.size()), std::string(1, d.type), std::string(" "),
                    std::string(" "), std::string(), 0.0});
    for (const GenMember& m : d.members)
      rows.push_back({m.descr, m.id, m.sign, std::string(" "), std::string(1, m.acct), std::string(1, m.disp),
                      m.mapto, m.nmapped});
    rows.push_back({std::string(), std::string(), 0.0, std::string(" "), std::string(" "), std::string(" "),
                    std::string(), 0.0});
  }
  write_data_set("CLIB.HIER", vars, rows);
}

// The flat input as _SUMMARY_ writes it: per dimension the IDs that have postings, as wide as the
// longest of them.
void write_input(const Group& g) {
  std::vector<FlatDimension> flat;
  for (std::size_t i : g.input_order) {
    std::set<std::string> used;
    for (const auto& [key, value] : g.postings) used.insert(key[i]);
    FlatDimension f{g.dims[i].name, std::vector<std::string>(used.begin(), used.end())};
    f.width = 1;
    for (const std::string& id : used) f.width = std::max(f.width, int(id.size()));
    flat.push_back(f);
  }
  CellMap cells;
  for (const auto& [key, value] : g.postings) {
    std::vector<int32_t> k;
    for (std::size_t j = 0; j < g.input_order.size(); ++j) {
      const auto& labels = flat[j].labels;
      k.push_back(int32_t(std::find(labels.begin(), labels.end(), key[g.input_order[j]]) - labels.begin()));
    }
    cells[k] = value;
  }
  write_fdb_with_cells("CLIB", "FLAT", flat, cells);
}

// A cell's value as the comparison sees it: a total beyond a double in its one stored form.
using Cells = std::map<std::vector<std::string>, uint64_t>;

// The cells of an FDB keyed by member IDs in the group's dimension order, whatever order the build
// left the dimensions in.
Cells cells_by_id(const Group& g, const ReadFdb& r) {
  std::vector<std::size_t> position;
  for (const GenDim& d : g.dims) position.push_back(std::size_t(r.dimension(d.name)));
  Cells out;
  for (const auto& [key, value] : r.cells) {
    std::vector<std::string> ids;
    for (std::size_t p : position) ids.push_back(r.dims[p].ids[std::size_t(key[p])]);
    out[ids] = std::bit_cast<uint64_t>(value);
  }
  return out;
}

std::string describe(const Cells& a, const Cells& b) {
  std::string text;
  int shown = 0;
  auto key_text = [](const std::vector<std::string>& k) {
    std::string s;
    for (const std::string& id : k) s += id + "/";
    return s;
  };
  for (const auto& [k, v] : a) {
    auto it = b.find(k);
    if (it != b.end() && it->second == v) continue;
    if (shown++ < 6)
      text += key_text(k) + " " + std::to_string(std::bit_cast<double>(v)) + " vs " +
              (it == b.end() ? std::string("none") : std::to_string(std::bit_cast<double>(it->second))) +
              "\n";
  }
  for (const auto& [k, v] : b)
    if (!a.count(k) && shown++ < 12)
      text += key_text(k) + " none vs " + std::to_string(std::bit_cast<double>(v)) + "\n";
  return text;
}

// The group's own roll-up of its postings, written from the rules: each posting is added, times the
// signs of the members it steps from, into every combination of its members' ancestors. A period's
// parent takes a balance account's value only from its first child period (opening balances) or its
// last (closing), by the class of the account the sum lands on; a local-currency posting stays at
// its organisation. Journals are not rolled up: the posted journal's cells are those compared (the
// other journals hold the eliminations).
std::map<std::vector<std::string>, double> own_roll_up(const Group& g) {
  const std::size_t n = g.dims.size();
  std::vector<std::vector<int>> parent(n);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t m = 0; m < g.dims[i].members.size(); ++m) {
      int p = -1;
      for (std::size_t j = m; j-- > 0 && g.dims[i].members[m].level > 0;)
        if (g.dims[i].members[j].level == g.dims[i].members[m].level - 1) {
          p = int(j);
          break;
        }
      parent[i].push_back(p);
    }
  const auto index_of = [&](std::size_t i, const std::string& id) {
    for (std::size_t m = 0; m < g.dims[i].members.size(); ++m)
      if (g.dims[i].members[m].id == id) return int(m);
    return -1;
  };
  // Ancestors of m (itself first) with their weights; balance class 1 steps only from a first child,
  // 2 only from a last one.
  const auto chain = [&](std::size_t i, int m, int balance_class) {
    std::vector<std::pair<int, double>> out{{m, 1.0}};
    double w = 1;
    for (int a = m; parent[i][std::size_t(a)] != -1;) {
      const int p = parent[i][std::size_t(a)];
      int first = -1, last = -1;
      for (std::size_t c = 0; c < parent[i].size(); ++c)
        if (parent[i][c] == p) {
          if (first == -1) first = int(c);
          last = int(c);
        }
      if ((balance_class == 1 && a != first) || (balance_class == 2 && a != last)) break;
      w *= g.dims[i].members[std::size_t(a)].sign;
      out.push_back({p, w});
      a = p;
    }
    return out;
  };
  const auto balance_class = [](char acct) {
    const std::string codes = " RESQALFGHIOBJKMNPTCDUVWXYZ";
    const int code = int(codes.find(char(std::toupper(static_cast<unsigned char>(acct)))));
    return code >= 19 ? 2 : code >= 11 ? 1 : 0;
  };
  std::size_t account = n, period = n, organisation = n, currency = n;
  for (std::size_t i = 0; i < n; ++i) {
    const char t = g.dims[i].type;
    if (t == 'A') account = i;
    if (t == 'P') period = i;
    if (t == 'O') organisation = i;
    if (t == 'C') currency = i;
  }
  std::map<std::vector<std::string>, double> out;
  for (const auto& [key, value] : g.postings) {
    const bool local = currency < n && organisation < n && key[currency] == "LOC";
    std::vector<std::vector<std::pair<int, double>>> chains(n);
    for (std::size_t i = 0; i < n; ++i) {
      const int m = index_of(i, key[i]);
      if (g.dims[i].type == 'J' || (i == organisation && local))
        chains[i] = {{m, 1.0}};
      else if (i != period)
        chains[i] = chain(i, m, 0);
    }
    std::vector<std::size_t> at(n, 0);
    for (;;) {
      std::vector<std::string> target(n);
      double w = 1;
      for (std::size_t i = 0; i < n; ++i) {
        if (i == period) continue;
        target[i] = g.dims[i].members[std::size_t(chains[i][at[i]].first)].id;
        w *= chains[i][at[i]].second;
      }
      if (period < n) {
        const char acct = g.dims[account].members[std::size_t(chains[account][at[account]].first)].acct;
        for (const auto& [pm, pw] : chain(period, index_of(period, key[period]), balance_class(acct))) {
          target[period] = g.dims[period].members[std::size_t(pm)].id;
          out[target] += w * pw * value;
        }
      } else {
        out[target] += w * value;
      }
      std::size_t i = 0;
      for (; i < n; ++i) {
        if (i == period) continue;
        if (++at[i] < chains[i].size()) break;
        at[i] = 0;
      }
      if (i == n) break;
    }
  }
  return out;
}

class RebuildProperty : public ConsolidationObject {};

TEST_F(RebuildProperty, EveryBuildOfARandomGroupIsRebuiltToItsCells) {
  int cases = 200;
  if (const char* knob = std::getenv("VOQ_REBUILD_CASES")) cases = std::max(1, std::atoi(knob));
  std::mt19937 rng(20261216);
  const uint32_t kModes[] = {kConsolidateIgnoreFruncon | kConsolidateNonOptimised | kConsolidateNoReorder,
                             kConsolidateIgnoreFruncon, kConsolidateIgnoreFruncon | kConsolidateNoReorder};
  int rebuilt = 0, companies = 0, beyond = 0;
  for (int number = 0; number < cases; ++number) {
    const Group g = random_group(rng, number);
    SCOPED_TRACE(g.what);
    write_hierarchy(g);
    write_input(g);
    Cells first;
    for (uint32_t mode : kModes) {
      SCOPED_TRACE("option bits " + std::to_string(mode));
      MessageRecorder recorder;
      ASSERT_EQ(call("_BUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.BUILT"), txt(""), txt(""),
                                     txt(""), num(0), num(0), num(0), txt(""), num(0), num(mode)}),
                0)
          << recorder.dump();
      const ReadFdb built = read_fdb("CLIB", "BUILT");
      ASSERT_EQ(built.rc, 0);
      const Cells cells = cells_by_id(g, built);
      if (mode == kModes[0]) {
        first = cells;
        // The leaves hold the postings (a '-' account's negated).
        for (const auto& [key, value] : g.postings) {
          double expected = value;
          for (std::size_t i = 0; i < g.dims.size(); ++i)
            if (g.dims[i].type == 'A')
              for (const GenMember& m : g.dims[i].members)
                if (m.id == key[i] && m.disp == '-') expected = -expected;
          if (!g.storable) continue;
          ASSERT_TRUE(cells.count(key)) << "a posting's cell";
          EXPECT_EQ(std::bit_cast<double>(cells.at(key)), expected);
        }
        // Every cell of the posted journal (all cells without journals) is the group's own roll-up; a
        // sum beyond a double is stored missing.
        if (g.storable) {
          std::size_t journal = g.dims.size();
          for (std::size_t i = 0; i < g.dims.size(); ++i)
            if (g.dims[i].type == 'J') journal = i;
          const auto own = own_roll_up(g);
          std::size_t compared = 0;
          for (const auto& [key, bits] : cells) {
            if (journal < g.dims.size() && key[journal] != "INPUT") continue;
            ++compared;
            const auto it = own.find(key);
            ASSERT_NE(it, own.end()) << "a cell the roll-up does not make\n" << describe(cells, first);
            const double got = std::bit_cast<double>(bits);
            if (std::isfinite(it->second))
              EXPECT_EQ(got, it->second);
            else
              EXPECT_FALSE(std::isfinite(got)) << got;
          }
          std::size_t made = 0;
          for (const auto& [key, value] : own) made += journal == g.dims.size() || key[journal] == "INPUT";
          EXPECT_EQ(compared, made) << "cells of the roll-up that the build did not make";
        }
      } else {
        ASSERT_EQ(cells, first) << "the default mode's cells\n" << describe(cells, first) << recorder.dump();
      }
      if (!g.storable) continue;
      recorder.clear();
      ASSERT_EQ(call("_REBUILD_FDB_", {txt("CLIB.BUILT"), txt("CLIB.AGAIN")}), 0) << recorder.dump();
      const ReadFdb again = read_fdb("CLIB", "AGAIN");
      ASSERT_EQ(again.rc, 0);
      ASSERT_EQ(cells_by_id(g, again), cells) << "the rebuild\n"
                                              << describe(cells_by_id(g, again), cells) << recorder.dump();
      EXPECT_EQ(again.header.inserted_cells, built.header.inserted_cells);
      ++rebuilt;
    }
    companies += g.what.find("(companies)") != std::string::npos;
    beyond += g.what.find("beyond") != std::string::npos;
  }
  // The draw reaches the shapes that matter.
  EXPECT_GT(rebuilt, cases);
  EXPECT_GT(companies, cases / 10);
  EXPECT_GT(beyond, cases / 20);
}

}  // namespace
