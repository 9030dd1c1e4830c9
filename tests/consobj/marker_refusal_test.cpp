// A build refuses an input that holds the missing marker as an amount, wherever the marker lies in an
// input of many blocks.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "rebuild_combine_fixture.h"

namespace {

using namespace consobj_test;

// The marker anywhere in an input of many blocks: in its first cell, its last, one cell or several
// drawn at random, in inputs of random sizes and fill. Every build is refused naming a cell that
// holds it and leaves the FDB a build before wrote as it was.
TEST_F(RebuildCombine, TheMissingMarkerInAnyCellOfALargeInputIsRefused) {
  const double m = 1e-37;
  std::mt19937 rng(20261218);
  const auto file_bytes = [&](const char* name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::vector<std::string> currency_ids = {"EUR", "USD", "GBP", "CHF", "JPY", "SEK"};
  std::vector<Member> currency_members;
  for (const std::string& c : currency_ids) currency_members.push_back({c, c});
  for (int round = 0; round < 3; ++round) {
    const int accounts = std::uniform_int_distribution<int>(100, 200)(rng);
    const int orgs = std::uniform_int_distribution<int>(60, 120)(rng);
    const double fill = std::uniform_real_distribution<double>(0.5, 1.0)(rng);
    std::vector<std::string> account_ids, org_ids;
    std::vector<Member> account_members = {{"Total", "TOTAL"}}, org_members = {{"All", "ALL"}};
    for (int a = 0; a < accounts; ++a) {
      account_ids.push_back("A" + std::to_string(1000 + a));
      account_members.push_back({"." + account_ids.back(), account_ids.back()});
    }
    for (int o = 0; o < orgs; ++o) {
      org_ids.push_back("O" + std::to_string(1000 + o));
      org_members.push_back({"." + org_ids.back(), org_ids.back()});
    }
    const std::vector<FlatDimension> flat = {
        {"ACCOUNT", account_ids}, {"ORG", org_ids}, {"CURRENCY", currency_ids}};
    std::vector<Row> rows;
    for (const auto& group :
         {hierarchy_group("ACCOUNT", 'A', account_members), hierarchy_group("ORG", 'O', org_members),
          hierarchy_group("CURRENCY", 'X', currency_members)})
      rows.insert(rows.end(), group.begin(), group.end());
    write_data_set("CLIB.HIER", hierarchy_vars(), rows);
    CellMap cells;
    std::bernoulli_distribution present(fill);
    std::uniform_int_distribution<int> cents(-100000, 100000);
    for (int32_t a = 0; a < accounts; ++a)
      for (int32_t o = 0; o < orgs; ++o)
        for (int32_t c = 0; c < int32_t(currency_ids.size()); ++c)
          if (present(rng)) cells[{a, o, c}] = cents(rng) / 4.0 + 0.5;  // never 0, never the marker
    std::vector<std::vector<int32_t>> keys;
    for (const auto& [key, value] : cells) keys.push_back(key);
    write_fdb_with_cells("CLIB", "FLAT", flat, cells, 1, "", m);
    ASSERT_GT(file_bytes("flat.fdb").size(), std::size_t{3} << 16) << "an input of many 64 KiB blocks";
    MessageRecorder recorder;
    ASSERT_EQ(call("_BUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.BUILT")}), 0)
        << recorder.dump();
    const std::string before = file_bytes("built.fdb");
    ASSERT_FALSE(before.empty());

    std::uniform_int_distribution<std::size_t> any(0, keys.size() - 1);
    const std::vector<std::vector<std::size_t>> marked = {
        {0}, {keys.size() - 1}, {any(rng)}, {any(rng), any(rng), any(rng), keys.size() - 1}};
    for (const std::vector<std::size_t>& at : marked) {
      CellMap with_marker = cells;
      std::set<std::string> named;  // the marked cells as the message names them
      for (std::size_t i : at) {
        with_marker[keys[i]] = m;
        named.insert("ACCOUNT=" + account_ids[std::size_t(keys[i][0])] +
                     ", ORG=" + org_ids[std::size_t(keys[i][1])] +
                     ", CURRENCY=" + currency_ids[std::size_t(keys[i][2])]);
      }
      SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(keys.size()) + " cells, " +
                   std::to_string(at.size()) + " marked");
      write_fdb_with_cells("CLIB", "FLAT", flat, with_marker, 1, "", m);
      MessageRecorder refused;
      EXPECT_NE(call("_BUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.BUILT")}), 0);
      const HostMessage* said = refused.find(voq::msg583::kInputValueIsMissingMarker);
      ASSERT_NE(said, nullptr) << refused.dump();
      ASSERT_EQ(said->inserts.size(), 2u);
      EXPECT_EQ(said->inserts[0], "1e-37");
      EXPECT_TRUE(named.count(said->inserts[1])) << said->inserts[1] << " holds no marker";
      EXPECT_TRUE(file_bytes("built.fdb") == before) << "the FDB built before was changed";
    }
  }
}

}  // namespace
