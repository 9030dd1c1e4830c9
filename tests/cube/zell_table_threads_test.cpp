// The crossing query on 1, 3 and 8 worker threads, for tables large enough to be summed in parts:
// dense tables (found through the direct index) and a sparse one, with totals and without, rolled
// up from a larger hierarchy or restricted by a class that is only selected, and a table of no
// classes. Every run matches the raw rows' own sums, holds each key once and finds each cell by
// its key, and every thread count lays out the same cells, in the same order, with the same bits.
#include <cmath>
#include <cstring>
#include <random>
#include <set>

#include "cube_fixture.h"
#include "voqhost/parallel.h"
#include "voqhost/strings.h"

using namespace voq;
using namespace voq::cube;
using namespace cube_test;

namespace {

class ZellTableThreads : public CubeTest {
 protected:
  void SetUp() override {
    CubeTest::SetUp();
    previous_threads_ = host_set_worker_threads(1);
    // P x Q: 200 x 100 combinations, most of them met by 60,000 rows; R and S few values; T many,
    // so that a table by T and P is sparse. Amounts missing now and then, a weight sometimes 0.
    columns_ = {{"P", true, 4}, {"Q", true, 4},  {"R", true, 2},  {"S", true, 2},
                {"T", true, 5}, {"X", false, 8}, {"Y", false, 8}, {"W", false, 8}};
    std::mt19937 rng(29);
    auto pick = [&](const char* prefix, int n) { return Value::str(prefix + std::to_string(rng() % n)); };
    for (int i = 0; i < 60000; ++i) {
      const double x = rng() % 19 == 0 ? NAN : static_cast<double>(static_cast<int>(rng() % 4000) - 1500) / 8;
      const double y = static_cast<double>(rng() % 50);
      const double w = static_cast<double>(rng() % 4);
      rows_.push_back({pick("p", 200), pick("q", 100), pick("r", 2), pick("s", 4), pick("t", 3000),
                       Value::num(x), Value::num(y), Value::num(w)});
    }
    write_data_set("BIG", columns_, rows_);
    spec_.classes = {{"P", kOrderAscendingFormatted},
                     {"Q", kOrderDescendingFormatted},
                     {"R", kOrderData},
                     {"S", kOrderAscendingFormatted},
                     {"T", kOrderAscendingFormatted}};
    spec_.hierarchies = {{"HPQ", {"P", "Q"}}, {"HPQR", {"P", "Q", "R"}}, {"HTP", {"T", "P"}}};
    spec_.variables = {{"X", 0xff & ~kBaseSumwgt, ""},
                       {"Y", kBaseN | kBaseSum | kBaseMin | kBaseMax, ""},
                       {"X", kBaseSumwgt | kBaseSum | kBaseUss, "W"}};
    ASSERT_EQ(write_member("Z", "BIG", spec_), 0) << messages_->dump();
    ASSERT_EQ(open("Z"), 0) << messages_->dump();
  }
  void TearDown() override {
    host_set_worker_threads(previous_threads_);
    CubeTest::TearDown();
  }

  // The cells of a set in chain order, their keys as texts ("*" for Total); a key met twice fails.
  struct Laid {
    std::vector<std::vector<std::string>> keys;
    std::vector<std::vector<double>> statistics;
    ReferenceCells by_key;
  };
  Laid laid_out(const CellSet* cs, const std::vector<std::string>& classes) {
    std::vector<std::vector<std::string>> texts;
    for (const std::string& c : classes)
      texts.push_back(class_values(find_zell_class(db_, host_name8(c).data())));
    Laid out;
    for (const CellEntry* e = cs->first_entry; e != nullptr; e = e->next) {
      std::vector<std::string> key;
      for (std::size_t j = 0; j < classes.size(); ++j) {
        const auto v = static_cast<std::size_t>(cs->keys(e)[j]);
        key.push_back(v + 1 == texts[j].size() ? "*" : texts[j][v]);
      }
      const double* s = cs->statistics(e);
      std::vector<double> values(s, s + cs->statistic_count);
      EXPECT_TRUE(out.by_key.emplace(key, values).second) << "a key twice: " << testing::PrintToString(key);
      EXPECT_EQ(find_cell(cs, cs->keys(e)), e) << testing::PrintToString(key);
      out.keys.push_back(std::move(key));
      out.statistics.push_back(std::move(values));
    }
    EXPECT_EQ(static_cast<int64_t>(out.keys.size()), cs->cell_count);
    return out;
  }

  std::vector<Column> columns_;
  std::vector<Row> rows_;
  MemberSpec spec_;
  int previous_threads_ = 0;
};

TEST_F(ZellTableThreads, EveryThreadCountSumsTheRowsAlike) {
  const ZellClassRecord* r = find_zell_class(db_, host_name8("R").data());
  const ZellClassRecord* p = find_zell_class(db_, host_name8("P").data());
  const std::vector<std::string> r_values = class_values(r), p_values = class_values(p);
  // R only selected (both its values): HPQR is read and its cells roll up by P and Q.
  std::vector<int32_t> r_kept = {0, 1};
  // P restricted to every third value, and R as above.
  std::vector<int32_t> p_kept;
  for (int32_t v = 0; v + 1 < p->value_count; v += 3) p_kept.push_back(v);
  struct Case {
    const char* what;
    std::vector<std::string> classes;
    bool select_r, select_p;
    bool direct;
    const char* hierarchy;
  };
  const Case cases[] = {
      {"dense, as stored", {"P", "Q"}, false, false, true, "HPQ"},
      {"dense, classes reversed", {"Q", "P"}, false, false, true, "HPQ"},
      {"dense, rolled up from a selected class", {"P", "Q"}, true, false, true, "HPQR"},
      {"dense, a requested class restricted too", {"Q", "P"}, true, true, true, "HPQR"},
      {"dense, three classes", {"R", "P", "Q"}, false, false, true, "HPQR"},
      {"sparse", {"T", "P"}, false, false, false, "HTP"},
      {"no classes", {}, false, false, false, "HPQ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ClassSelection> selections(static_cast<std::size_t>(db_->header.class_count));
    if (c.select_r) {
      selections[2].count = static_cast<int32_t>(r_kept.size());
      selections[2].values = r_kept.data();
    }
    if (c.select_p) {
      selections[0].count = static_cast<int32_t>(p_kept.size());
      selections[0].values = p_kept.data();
    }
    const bool restricted = c.select_r || c.select_p;
    std::set<std::string> keep_r, keep_p;
    for (int32_t v : r_kept) keep_r.insert(r_values[static_cast<std::size_t>(v)]);
    for (int32_t v : p_kept) keep_p.insert(p_values[static_cast<std::size_t>(v)]);
    std::vector<Row> rows;
    for (const Row& row : rows_)
      if ((!c.select_r || keep_r.count(row[2].text) != 0) && (!c.select_p || keep_p.count(row[0].text) != 0))
        rows.push_back(row);
    std::string names;
    for (const std::string& name : c.classes) names += host_name8(name);
    const auto n = static_cast<int32_t>(c.classes.size());
    for (int totals = 0; totals < 2; ++totals) {
      const ReferenceCells expected =
          reference_rollup(columns_, rows, c.classes, spec_.variables, totals == 1);
      Laid first;
      for (int threads : {1, 3, 8}) {
        SCOPED_TRACE(::testing::Message() << "totals " << totals << ", threads " << threads);
        host_set_worker_threads(threads);
        CellSet* cs = nullptr;
        ASSERT_EQ(query_cells(db_, n, names.data(), restricted ? selections.data() : nullptr, &cs, totals), 0)
            << messages_->dump();
        EXPECT_EQ(host_trim(db_->hierarchies[cs->chosen_hierarchy].name, 32), c.hierarchy);
        EXPECT_EQ(cs->direct_slots != nullptr, c.direct);
        Laid laid = laid_out(cs, c.classes);
        expect_cells_equal(expected, laid.by_key);
        if (threads == 1) {
          first = std::move(laid);
        } else {
          // Bit for bit: the sums of a cell are taken in the same order whatever the threads.
          ASSERT_EQ(laid.keys, first.keys);
          for (std::size_t i = 0; i < laid.statistics.size(); ++i)
            ASSERT_EQ(std::memcmp(laid.statistics[i].data(), first.statistics[i].data(),
                                  laid.statistics[i].size() * sizeof(double)),
                      0)
                << testing::PrintToString(laid.keys[i]);
        }
        // The set still takes a cell added by other producers, found by the hash index from then on.
        if (n > 0) {
          std::vector<int32_t> fresh(static_cast<std::size_t>(n), 0);
          bool added = false;
          CellEntry* e = add_cell(cs, fresh.data(), &added);
          ASSERT_NE(e, nullptr);
          EXPECT_EQ(find_cell(cs, fresh.data()), e);
        }
        free_cell_set(cs);
      }
    }
  }
}

}  // namespace
