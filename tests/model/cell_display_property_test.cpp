// The display attributes of data cells against the rule users are given: each attribute from the
// addressed cells that cover the cell (the most specific first, ties to the one naming the dimension
// of higher precedence), then per dimension in precedence order its member's setting before its
// level's, then the table's; wherever the dimensions stand. Random multipliers, formats and colours
// on members, levels, addressed cells and the table, under random precedence and layouts; each cell's
// figure, format, multiplier and colour is checked against the test's own reading of that rule.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>

#include "model_fixture.h"
#include "model_internal.h"

namespace model_test {
namespace {

struct Dimension {
  std::string name;
  std::vector<std::string> labels;
  std::vector<int> levels;
};
const std::vector<Dimension> kDimensions = {
    {"ACC", {"Total", ".Sales", "..Prod", "..Serv", ".Costs"}, {0, 1, 2, 2, 1}},
    {"SCEN", {"Act", "Bud", "Fc"}, {0, 0, 0}},
    {"ORG", {"N", "S"}, {0, 0}},
};
const int kCount = 3;

// The settings of one target: an attribute left unset is nullopt.
struct Setting {
  std::optional<double> multiplier;
  std::optional<int> decimals;  // the format F14.<decimals>
  std::optional<std::string> color;
};

struct Settings {
  std::vector<std::vector<Setting>> member, level;  // [dimension][member or level]
  std::map<std::map<int, int>, Setting> cells;      // addressed cells: dimension -> member
  Setting table;
  std::vector<int> precedence;  // dimensions, the first of highest precedence
};

// The rule, written out on its own: the first target in the order that sets the attribute.
template <typename T>
std::optional<T> resolve(const Settings& s, const std::vector<int>& cell, std::optional<T> Setting::*field) {
  // Addressed cells: more named dimensions first; among as many, the one naming the dimension of
  // higher precedence where the two differ.
  const std::pair<const std::map<int, int>, Setting>* best = nullptr;
  auto stronger = [&](const std::map<int, int>& a, const std::map<int, int>& b) {
    if (a.size() != b.size()) return a.size() > b.size();
    for (int d : s.precedence)
      if (a.count(d) != b.count(d)) return a.count(d) > 0;
    return false;
  };
  for (const auto& entry : s.cells) {
    if (!(entry.second.*field)) continue;
    bool covers = true;
    for (const auto& [d, m] : entry.first) covers = covers && cell[static_cast<std::size_t>(d)] == m;
    if (covers && (best == nullptr || stronger(entry.first, best->first))) best = &entry;
  }
  if (best != nullptr) return best->second.*field;
  for (int d : s.precedence) {
    const auto di = static_cast<std::size_t>(d);
    const int m = cell[di];
    if (const auto& v = s.member[di][static_cast<std::size_t>(m)].*field) return v;
    if (const auto& v =
            s.level[di][static_cast<std::size_t>(kDimensions[di].levels[static_cast<std::size_t>(m)])].*field)
      return v;
  }
  return s.table.*field;
}

class CellDisplay : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    std::vector<consobj_test::FlatDimension> dims;
    for (const Dimension& d : kDimensions) {
      std::vector<std::string> ids;
      for (std::size_t i = 0; i < d.labels.size(); ++i) ids.push_back(d.name + std::to_string(i));
      dims.push_back({d.name, d.labels, 12, d.name == "ACC" ? 'A' : ' ', d.levels, {}, ids});
    }
    std::vector<int32_t> key(kCount);
    int n = 0;
    std::function<void(int)> fill = [&](int d) {
      if (d == kCount) {
        values_[key] = 1 + (n++ * 37) % 997;  // every cell holds a figure of its own
        return;
      }
      for (key[static_cast<std::size_t>(d)] = 0;
           key[static_cast<std::size_t>(d)] <
           static_cast<int32_t>(kDimensions[static_cast<std::size_t>(d)].labels.size());
           ++key[static_cast<std::size_t>(d)])
        fill(d + 1);
    };
    fill(0);
    consobj_test::write_fdb_with_cells("MLIB", "CELLS", dims, values_, 2);
  }

  consobj_test::CellMap values_;
};

TEST_F(CellDisplay, EveryCellTakesItsAttributesByPrecedenceWhereverItsDimensionsStand) {
  const double kMultipliers[] = {0.001, 0.5, 2, 10, 1000};
  const char* const kColors[] = {"RED", "BLUE", "GREEN"};
  // VOQ_CELL_DISPLAY_ROUNDS raises the number of random tables for a long run.
  const char* rounds_text = std::getenv("VOQ_CELL_DISPLAY_ROUNDS");
  const int rounds = rounds_text != nullptr ? std::max(1, std::atoi(rounds_text)) : 40;
  int checked = 0;
  for (int round = 0; round < rounds; ++round) {
    std::mt19937 random(7000u + static_cast<unsigned>(round));
    auto pick = [&](int bound) { return static_cast<int>(random() % static_cast<unsigned>(bound)); };
    auto chance = [&](int percent) { return pick(100) < percent; };
    HostObject* model = make_model();
    ASSERT_NE(model, nullptr);
    auto send = [&](const char* method, Args a) {
      const int rc = call(method, a, model);
      EXPECT_EQ(rc, 0) << method << " round " << round;
      return rc;
    };
    ASSERT_EQ(send("_SET_TABLE_", {txt("MLIB.CELLS")}), 0);
    Settings s;
    auto random_setting = [&](Setting& setting) {
      if (chance(35)) setting.multiplier = kMultipliers[pick(5)];
      if (chance(35)) setting.decimals = pick(5);
      if (chance(25)) setting.color = kColors[pick(3)];
    };
    auto format = [](int decimals) { return "F14." + std::to_string(decimals); };

    // Members and levels of every dimension.
    s.member.resize(kCount);
    s.level.resize(kCount);
    for (int d = 0; d < kCount; ++d) {
      const Dimension& dim = kDimensions[static_cast<std::size_t>(d)];
      s.member[static_cast<std::size_t>(d)].resize(dim.labels.size());
      s.level[static_cast<std::size_t>(d)].resize(3);
      for (std::size_t m = 0; m < dim.labels.size(); ++m) {
        Setting& setting = s.member[static_cast<std::size_t>(d)][m];
        random_setting(setting);
        if (setting.multiplier)
          send("_SET_DIM_MULTIPLIER_", {txt(dim.name), txt(dim.labels[m]), num(*setting.multiplier)});
        if (setting.decimals)
          send("_SET_DIM_FORMAT_", {txt(dim.name), txt(dim.labels[m]), txt(format(*setting.decimals))});
        if (setting.color)
          send("_SET_DIM_FOREGROUND_COLOR_", {txt(dim.name), txt(dim.labels[m]), txt(*setting.color)});
      }
      const int deepest = *std::max_element(dim.levels.begin(), dim.levels.end());
      for (int l = 0; l <= deepest; ++l) {
        Setting& setting = s.level[static_cast<std::size_t>(d)][static_cast<std::size_t>(l)];
        random_setting(setting);
        if (setting.multiplier)
          send("_SET_LEVEL_MULTIPLIER_", {txt(dim.name), num(l + 1), num(*setting.multiplier)});
        if (setting.decimals)
          send("_SET_LEVEL_FORMAT_", {txt(dim.name), num(l + 1), txt(format(*setting.decimals))});
        if (setting.color)
          send("_SET_LEVEL_FOREGROUND_COLOR_", {txt(dim.name), num(l + 1), txt(*setting.color)});
      }
    }
    // Addressed cells naming one, two or all three dimensions.
    for (int c = pick(4); c > 0; --c) {
      std::map<int, int> address;
      std::vector<std::pair<std::string, std::string>> items;
      for (int d = 0; d < kCount; ++d) {
        if (!chance(50)) continue;
        const Dimension& dim = kDimensions[static_cast<std::size_t>(d)];
        const int m = pick(static_cast<int>(dim.labels.size()));
        address[d] = m;
        items.emplace_back(dim.name, dim.labels[static_cast<std::size_t>(m)]);
      }
      if (address.empty()) continue;
      Setting setting;
      random_setting(setting);
      Setting& kept = s.cells[address];
      if (setting.multiplier) {
        kept.multiplier = setting.multiplier;
        send("_SET_CELL_MULTIPLIER_", {num(make_list(items)), num(*setting.multiplier)});
      }
      if (setting.decimals) {
        kept.decimals = setting.decimals;
        send("_SET_CELL_FORMAT_", {num(make_list(items)), txt(format(*setting.decimals))});
      }
      if (setting.color) {
        kept.color = setting.color;
        send("_SET_CELL_COLOR_", {num(make_list(items)), txt(*setting.color)});
      }
    }
    random_setting(s.table);
    if (s.table.multiplier)
      send("_SET_MULTIPLIER_", {num(*s.table.multiplier)});
    else
      s.table.multiplier = 1;  // the table's multiplier after an attach
    if (s.table.decimals) send("_SET_FORMAT_", {txt(format(*s.table.decimals))});
    s.table.color.reset();  // the table has no colour of its own

    // Precedence and layout.
    s.precedence = {0, 1, 2};
    std::shuffle(s.precedence.begin(), s.precedence.end(), random);
    std::vector<std::pair<std::string, std::string>> precedence;
    for (int d : s.precedence) precedence.emplace_back("", kDimensions[static_cast<std::size_t>(d)].name);
    send("_SET_DIM_PRECEDENCE_", {num(make_list(precedence))});
    for (const Dimension& dim : kDimensions)
      send("_SET_DIM_DISPLAY_STATUS_", {txt(dim.name), txt("MULTIVAL")});
    send("_EXPAND_LEVEL_", {txt("ACC"), num(3)});
    std::vector<std::vector<int>> shown(kCount);
    shown[0] = {0, 1, 2, 3, 4};
    shown[1] = {0, 1, 2};
    std::shuffle(shown[1].begin(), shown[1].end(), random);
    shown[1].resize(static_cast<std::size_t>(2 + pick(2)));
    shown[2] = {pick(2)};
    if (chance(50)) shown[2] = {0, 1};  // ORG on an axis, or held at one member
    for (int d = 1; d < kCount; ++d) {
      std::vector<std::pair<std::string, std::string>> items;
      for (int m : shown[static_cast<std::size_t>(d)])
        items.emplace_back("", kDimensions[static_cast<std::size_t>(d)].labels[static_cast<std::size_t>(m)]);
      send("_SET_DISPLAYED_DIM_VALUES_",
           {txt(kDimensions[static_cast<std::size_t>(d)].name), num(make_list(items))});
    }
    std::vector<int> order = {0, 1, 2};
    std::shuffle(order.begin(), order.end(), random);
    std::vector<std::pair<std::string, std::string>> order_items;
    for (int d : order) order_items.emplace_back("", kDimensions[static_cast<std::size_t>(d)].name);
    send("_SET_DIM_ORDER_", {num(make_list(order_items))});
    std::vector<int> displayed;
    for (int d : order)
      if (shown[static_cast<std::size_t>(d)].size() > 1) displayed.push_back(d);
    const int lead = displayed[static_cast<std::size_t>(1 + pick(static_cast<int>(displayed.size()) - 1))];
    send("_SET_COLUMN_DIM_", {txt(kDimensions[static_cast<std::size_t>(lead)].name)});
    if (HasFailure()) return;

    // Every cell of the table.
    std::vector<int> cell(kCount);
    std::function<void(int)> visit = [&](int d) {
      if (d < kCount) {
        for (int m : shown[static_cast<std::size_t>(d)]) {
          cell[static_cast<std::size_t>(d)] = m;
          visit(d + 1);
        }
        return;
      }
      std::vector<std::pair<std::string, std::string>> address;
      std::string where;
      for (int k = 0; k < kCount; ++k) {
        const std::string& value = kDimensions[static_cast<std::size_t>(k)]
                                       .labels[static_cast<std::size_t>(cell[static_cast<std::size_t>(k)])];
        address.emplace_back(kDimensions[static_cast<std::size_t>(k)].name, value);
        where += " " + value;
      }
      where += " (round " + std::to_string(round) + ")";
      const int32_t out = make_list({});
      ASSERT_EQ(call("_GET_CELL_ATTRIBUTES_", {num(make_list(address)), num(out)}, model), 0) << where;
      std::map<std::string, std::string> got;
      double multiplier_item = -1;
      for (HostListItem* i = host_list_record(out)->first_item; i != nullptr; i = i->next) {
        if (i->is_character())
          got[i->name] = std::string(i->text(), static_cast<std::size_t>(i->text_length()));
        if (i->name == "MULTIPLIER") multiplier_item = i->number;
      }
      const double value = values_.at(std::vector<int32_t>(cell.begin(), cell.end()));
      const std::optional<double> m = resolve<double>(s, cell, &Setting::multiplier);
      const std::optional<int> decimals = resolve<int>(s, cell, &Setting::decimals);
      const std::optional<std::string> color = resolve<std::string>(s, cell, &Setting::color);
      EXPECT_EQ(multiplier_item, m.value_or(0)) << where;
      // The same multiplier from the routine that answers it by the cell's key.
      ConsolidationModelRecord* r = record(model);
      std::vector<int32_t> key(static_cast<std::size_t>(r->dimension_count));
      for (int k = 0; k < kCount; ++k) {
        const std::string& name = kDimensions[static_cast<std::size_t>(k)].name;
        const voq::model::DimensionRecord* dim =
            voq::model::find_dimension(r, name.data(), static_cast<int32_t>(name.size()), nullptr, 0);
        ASSERT_NE(dim, nullptr);
        key[static_cast<std::size_t>(dim->key_position)] = cell[static_cast<std::size_t>(k)];
      }
      EXPECT_EQ(voq::model::cell_display_multiplier(r, key.data()), m.value_or(1)) << where;
      // The format's text as the host writes it (no decimals written for 0).
      const std::string format_answer = !decimals        ? "DEFAULT"
                                        : *decimals == 0 ? std::string("F14.")
                                                         : format(*decimals);
      EXPECT_EQ(got["FORMAT"], format_answer) << where;
      EXPECT_EQ(got["COLOR"], color.value_or("DEFAULT")) << where;
      // The figure: the stored value times the multiplier, with the format's decimals.
      std::string text = got["TEXT"];
      std::erase(text, ',');
      std::erase(text, ' ');
      const double figure = value * m.value_or(1);
      ASSERT_FALSE(text.empty()) << where;
      EXPECT_NEAR(std::stod(text), figure, 0.5 * std::pow(10.0, -decimals.value_or(0)) + 1e-9 * figure)
          << where << ": " << got["TEXT"];
      if (decimals) {
        const std::size_t point = text.find('.');
        EXPECT_EQ(point == std::string::npos ? 0 : text.size() - point - 1,
                  static_cast<std::size_t>(*decimals))
            << where << ": " << got["TEXT"];
      }
      ++checked;
    };
    visit(0);
    if (HasFailure()) return;
  }
  EXPECT_GT(checked, rounds * 10);
}

}  // namespace
}  // namespace model_test
