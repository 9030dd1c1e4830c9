// The rows and columns of the table against the stored cells: after every change of a held member
// (paging, displayed values), of the layout and of a display status, each axis shows the full cross
// product of its dimensions' displayed members, or under NOMISSING those combinations for which a
// stored cell within the table holds a number (zero included). The expected axes are worked out from
// the cells the test wrote, not from the model's combinations.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>

#include "grid_index.h"
#include "model_fixture.h"
#include "model_internal.h"

namespace model_test {
namespace {

using voq::model::DimensionRecord;
using voq::model::HeaderNode;
using Combination = std::vector<int32_t>;  // one member per dimension of the axis, the outermost first

struct Dimension {
  std::string name;
  int members;
};
const Dimension kDimensions[] = {{"A", 5}, {"B", 3}, {"C", 3}, {"D", 2}};
constexpr int kDimensionCount = 4;

std::string label(int d, int m) {
  return kDimensions[d].name + std::to_string(m);
}

class AxisCombinations : public ModelTest {
 protected:
  // Writes MLIB.GRID: about half of the cells stored, a third of those zeros, a few holding the
  // missing value.
  void write_cells(unsigned seed) {
    std::mt19937 random(seed);
    std::vector<consobj_test::FlatDimension> dims;
    for (int d = 0; d < kDimensionCount; ++d) {
      consobj_test::FlatDimension f{kDimensions[d].name, {}, 8, ' '};
      for (int m = 0; m < kDimensions[d].members; ++m) f.labels.push_back(label(d, m));
      dims.push_back(f);
    }
    cells_.clear();
    std::vector<int32_t> key(kDimensionCount, 0);
    std::function<void(int)> fill = [&](int d) {
      if (d == kDimensionCount) {
        const int pick = static_cast<int>(random() % 12);
        if (pick < 6) return;
        cells_[key] = pick < 8 ? 0.0 : pick == 8 ? host_missing_value() : static_cast<double>(pick);
        return;
      }
      for (key[d] = 0; key[d] < kDimensions[d].members; ++key[d]) fill(d + 1);
    };
    fill(0);
    consobj_test::write_fdb_with_cells("MLIB", "GRID", dims, cells_, 1);
  }

  // Where dimension d of the test stands in the model.
  const DimensionRecord* model_dim(int d) {
    return voq::model::find_dimension(record(), kDimensions[d].name.data(),
                                      static_cast<int32_t>(kDimensions[d].name.size()), nullptr, 0);
  }
  int test_index(const DimensionRecord* r) {
    for (int d = 0; d < kDimensionCount; ++d)
      if (model_dim(d) == r) return d;
    return -1;
  }
  std::vector<int32_t> chosen(int d) {
    const DimensionRecord* r = model_dim(d);
    return std::vector<int32_t>(r->chosen, r->chosen + r->chosen_count);
  }

  // The combinations of one axis the model shows: each leaf of its header tree with its ancestors.
  std::vector<Combination> shown(int32_t axis) {
    std::vector<Combination> out;
    HeaderNode* node =
        axis == voq::model::kRowAxis ? record()->row_header_tree : record()->column_header_tree;
    while (node != nullptr && node->first_child != nullptr) node = node->first_child;
    for (; node != nullptr; node = node->next_leaf) {
      Combination c;
      for (HeaderNode* n = node; n != nullptr; n = n->parent) c.insert(c.begin(), n->member);
      out.push_back(c);
    }
    return out;
  }

  // The combinations the axis must show, from the stored cells.
  std::vector<Combination> expected(int32_t axis) {
    ConsolidationModelRecord* m = record();
    const int32_t rows = m->row_dimension_count;
    const int32_t first = axis == voq::model::kRowAxis ? 0 : rows;
    const int32_t end = axis == voq::model::kRowAxis ? rows : m->displayed_dimension_count;
    std::vector<int> on_axis, other, held;
    bool no_missing = false;
    for (int d = 0; d < kDimensionCount; ++d) {
      const DimensionRecord* r = model_dim(d);
      int32_t position = -1;
      for (int32_t p = 0; p < m->displayed_dimension_count; ++p)
        if (m->dimension_at(p) == r) position = p;
      if (position < 0)
        held.push_back(d);
      else if (position < first || position >= end)
        other.push_back(d);
    }
    for (int32_t p = first; p < end; ++p) {
      on_axis.push_back(test_index(m->dimension_at(p)));
      no_missing = no_missing || (m->dimension_at(p)->flags & voq::model::kDimNoMissing) != 0;
    }
    std::vector<Combination> all{{}};
    for (int d : on_axis) {
      std::vector<Combination> longer;
      for (const Combination& c : all)
        for (int32_t member : chosen(d)) {
          longer.push_back(c);
          longer.back().push_back(member);
        }
      all = longer;
    }
    if (!no_missing) return all;
    std::vector<Combination> kept;
    for (const Combination& c : all) {
      const bool holds = std::any_of(cells_.begin(), cells_.end(), [&](const auto& cell) {
        const auto& [key, value] = cell;
        if (host_is_special(value)) return false;
        for (std::size_t i = 0; i < on_axis.size(); ++i)
          if (key[static_cast<std::size_t>(on_axis[i])] != c[i]) return false;
        for (int d : held)
          if (key[static_cast<std::size_t>(d)] != chosen(d).front()) return false;
        for (int d : other) {
          const std::vector<int32_t> members = chosen(d);
          if (std::find(members.begin(), members.end(), key[static_cast<std::size_t>(d)]) == members.end())
            return false;
        }
        return true;
      });
      if (holds) kept.push_back(c);
    }
    return kept;
  }

  consobj_test::CellMap cells_;
};

TEST_F(AxisCombinations, EveryChangeShowsTheCombinationsOfTheStoredCells) {
  // VOQ_AXIS_ROUNDS raises the number of random sequences for a long run.
  const char* rounds_text = std::getenv("VOQ_AXIS_ROUNDS");
  const int rounds = rounds_text != nullptr ? std::max(1, std::atoi(rounds_text)) : 12;
  for (int round = 0; round < rounds; ++round) {
    std::mt19937 random(1000u + static_cast<unsigned>(round));
    write_cells(static_cast<unsigned>(round));
    ASSERT_EQ(attach("MLIB.GRID"), 0) << round;
    auto pick = [&](int bound) { return static_cast<int>(random() % static_cast<unsigned>(bound)); };
    std::string trail;
    for (int op = 0; op < 25; ++op) {
      const int d = pick(kDimensionCount);
      const std::string& name = kDimensions[d].name;
      std::string step;
      int status = 0;
      switch (pick(6)) {
        case 0:  // page a dimension that shows one member
          if (model_dim(d)->chosen_count < 2) {
            const int by = pick(2) == 0 ? -1 : 1;
            step = "_STEP_DIM_VALUE_ " + name + " " + std::to_string(by);
            status = call("_STEP_DIM_VALUE_", {txt(name), num(by)});
          }
          break;
        case 1: {  // show one member, or several in a random order
          std::vector<int> members(static_cast<std::size_t>(kDimensions[d].members));
          for (int m = 0; m < kDimensions[d].members; ++m) members[static_cast<std::size_t>(m)] = m;
          std::shuffle(members.begin(), members.end(), random);
          members.resize(static_cast<std::size_t>(1 + pick(kDimensions[d].members)));
          std::vector<std::pair<std::string, std::string>> items;
          step = "_SET_DISPLAYED_DIM_VALUES_ " + name;
          for (int m : members) {
            items.emplace_back("", label(d, m));
            step += " " + label(d, m);
          }
          status = call("_SET_DISPLAYED_DIM_VALUES_", {txt(name), num(make_list(items))});
          break;
        }
        case 2:
        case 3: {
          static const char* const kStatus[] = {"NOMISSING", "MISSING", "ALWAYS", "MULTIVAL"};
          const char* text = kStatus[pick(4)];
          step = std::string("_SET_DIM_DISPLAY_STATUS_ ") + name + " " + text;
          status = call("_SET_DIM_DISPLAY_STATUS_", {txt(name), txt(text)});
          break;
        }
        case 4: {  // a new display order
          std::vector<int> order = {0, 1, 2, 3};
          std::shuffle(order.begin(), order.end(), random);
          std::vector<std::pair<std::string, std::string>> items;
          step = "_SET_DIM_ORDER_";
          for (int o : order) {
            items.emplace_back("", kDimensions[o].name);
            step += " " + kDimensions[o].name;
          }
          status = call("_SET_DIM_ORDER_", {num(make_list(items))});
          break;
        }
        case 5: {  // another dimension leads the columns
          ConsolidationModelRecord* m = record();
          if (m->displayed_dimension_count >= 2) {
            const DimensionRecord* lead = m->dimension_at(1 + pick(m->displayed_dimension_count - 1));
            const std::string lead_name = kDimensions[test_index(lead)].name;
            step = "_SET_COLUMN_DIM_ " + lead_name;
            status = call("_SET_COLUMN_DIM_", {txt(lead_name)});
          }
          break;
        }
      }
      if (step.empty()) continue;
      trail += step + "; ";
      ASSERT_EQ(status, 0) << trail;
      ASSERT_EQ(voq::model::ensure_header_trees(record(), nullptr), 0) << trail;
      for (int32_t axis : {voq::model::kRowAxis, voq::model::kColumnAxis}) {
        ConsolidationModelRecord* m = record();
        const int32_t count = axis == voq::model::kRowAxis
                                  ? m->row_dimension_count
                                  : m->displayed_dimension_count - m->row_dimension_count;
        if (count == 0) continue;  // an axis without dimensions has no combinations
        EXPECT_EQ(shown(axis), expected(axis)) << "round " << round << ", axis " << axis << ": " << trail;
      }
    }
    ASSERT_EQ(attach(""), 0);
  }
}

}  // namespace
}  // namespace model_test
