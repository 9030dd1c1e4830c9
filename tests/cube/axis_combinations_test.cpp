// The axis combinations of a ZELL table after every change of a held value, a page and a display
// status, against the raw rows the database was summarised from: the rows shown are exactly the
// region values (and Total) that some row of data has with the values the other classes show, and
// the long _WRITE_ writes those rows with the sums of the raw rows.
#include <map>
#include <random>
#include <set>

#include "voqhost/dataset.h"
#include "zell_object_fixture.h"

using namespace voq;
using namespace voq::cube;
using namespace cube_test;

namespace {

constexpr int kSequences = 6;
constexpr int kSteps = 25;

const char* const kRegions[] = {"East", "North", "South", "West"};
const char* const kChannels[] = {"Phone", "Store", "Web"};
const char* const kYears[] = {"Y23", "Y24", "Y25"};

struct RawRow {
  std::string region, channel, year;
  double x = 0;
};

class AxisCombinationsTest : public ZellObjectTest {
 protected:
  void customise() override {
    columns_ = {{"REGION", true, 5}, {"CHANNEL", true, 5}, {"YEAR", true, 3}, {"X", false, 8}};
    rows_.clear();
    raw_.clear();
    // South sells only in the Store, North only by Phone; the rest at random.
    std::mt19937 rng(20261216);
    const auto add = [&](const char* r, const char* c, const char* y, double x) {
      rows_.push_back({Value::str(r), Value::str(c), Value::str(y), Value::num(x)});
      raw_.push_back({r, c, y, x});
    };
    add("South", "Store", "Y24", 50);
    add("North", "Phone", "Y23", 7);
    for (int i = 0; i < 40; ++i) {
      const char* region = kRegions[rng() % 4];
      if (std::string(region) == "South" || std::string(region) == "North") continue;
      add(region, kChannels[rng() % 3], kYears[rng() % 3], static_cast<double>(rng() % 100));
    }
    spec_ = MemberSpec();
    spec_.classes = {{"REGION"}, {"CHANNEL"}, {"YEAR"}};
    spec_.variables = {{"X", kBaseN | kBaseSum, ""}};
  }

  TableClassEntry* entry(const char* name) {
    return find_table_class(model(), name, static_cast<int32_t>(std::strlen(name)), nullptr, false);
  }
  static std::string text_of(const ClassDescriptor* d, int32_t v) {
    return host_trim(d->values + static_cast<std::size_t>(v) * d->value_width, d->value_width);
  }
  // The texts the class shows ("Total" stands for every value).
  std::set<std::string> shown(const char* name) {
    std::set<std::string> out;
    const TableClassEntry* e = entry(name);
    for (int32_t i = 0; i < e->displayed_count; ++i)
      out.insert(text_of(e->descriptor, e->displayed_values[i]));
    return out;
  }
  static bool holds(const std::set<std::string>& values, const std::string& v) {
    return values.count("Total") != 0 || values.count(v) != 0;
  }
  // The raw rows whose class values lie in the sets given ("Total" in a set: any value).
  std::vector<const RawRow*> matching(const std::map<std::string, std::set<std::string>>& sets) const {
    std::vector<const RawRow*> out;
    for (const RawRow& r : raw_)
      if (holds(sets.at("REGION"), r.region) && holds(sets.at("CHANNEL"), r.channel) &&
          holds(sets.at("YEAR"), r.year))
        out.push_back(&r);
    return out;
  }
  std::vector<const RawRow*> matching(const std::string& region, const std::set<std::string>& channels,
                                      const std::set<std::string>& years) const {
    return matching({{"REGION", {region}}, {"CHANNEL", channels}, {"YEAR", years}});
  }
  // The row tree the raw rows give, as ZellObjectTest::visible prints one: the row classes from
  // display position p on, each value of a class that some raw row holds with the values fixed so
  // far and the values the other classes show. "?" where a pseudo-class stands on the rows.
  std::string expected_rows(const TableRecord* table, int32_t p,
                            std::map<std::string, std::set<std::string>> sets) {
    const int32_t rows = row_class_total(table);
    const TableClassEntry* e = displayed_entry(table, p);
    if ((e->flags & (kEntryAnalysis | kEntryStatistics)) != 0) return "?";
    const std::string name = host_trim(e->name, 8);
    std::string out;
    for (int32_t i = 0; i < e->displayed_count; ++i) {
      const std::string v = text_of(e->descriptor, e->displayed_values[i]);
      sets[name] = {v};
      if (matching(sets).empty()) continue;
      out += (out.empty() ? "" : " ") + v;
      if (p + 1 < rows) out += "(" + expected_rows(table, p + 1, sets) + ")";
    }
    return out;
  }

  // Checks the rows shown and the long write against the raw rows.
  void check(const std::string& step) {
    SCOPED_TRACE(step);
    TableRecord* table = model()->current_table;
    ASSERT_EQ(ensure_table_axes(model(), table, 0, nullptr), 0) << messages_->dump();
    const std::set<std::string> channels = shown("CHANNEL"), years = shown("YEAR");
    const ClassDescriptor* regions = entry("REGION")->descriptor;
    const std::string expected =
        expected_rows(table, 0, {{"REGION", shown("REGION")}, {"CHANNEL", channels}, {"YEAR", years}});
    if (expected.find('?') == std::string::npos) {
      EXPECT_EQ(visible(table->row_tree), expected);
      ++rows_checked_;
    }

    ASSERT_EQ(call("_WRITE_", {HostCallArgument::str("CLIB.OUT"), HostCallArgument::str("Y")}), 0)
        << messages_->dump();
    DataSet* ds = host_dataset_open("CLIB.OUT", kDataSetInput);
    ASSERT_NE(ds, nullptr);
    const int n = host_dataset_variable_count(ds);
    std::vector<std::string> names;
    for (int i = 1; i <= n; ++i) {
      VariableAttributes a{};
      yvname(ds, i, &a);
      names.push_back(host_trim(a.name, 8));
    }
    std::string written;
    std::set<std::string> written_regions;
    while (host_dataset_next(ds) == 0) {
      std::map<std::string, std::string> texts;
      double value = 0;
      for (int i = 1; i <= n; ++i) {
        if (names[static_cast<std::size_t>(i - 1)] == "VALUE") {
          yvget1f(ds, i, &value);
        } else {
          char b[201];
          yvget1c(ds, i, 200, b);
          texts[names[static_cast<std::size_t>(i - 1)]] = host_trim(b, static_cast<int32_t>(std::strlen(b)));
        }
      }
      written_regions.insert(texts["REGION"]);
      // A class off the axes stands at the values it shows.
      const std::set<std::string> c =
          texts.count("CHANNEL") ? std::set<std::string>{texts["CHANNEL"]} : channels;
      const std::set<std::string> y = texts.count("YEAR") ? std::set<std::string>{texts["YEAR"]} : years;
      const std::vector<const RawRow*> rows = matching(texts["REGION"], c, y);
      const std::string statistic = texts.count("_STATS_") ? texts["_STATS_"] : "N";
      double sum = 0;
      for (const RawRow* r : rows) sum += statistic == "N" ? 1 : r->x;
      const std::string where =
          texts["REGION"] + "/" + texts["CHANNEL"] + "/" + texts["YEAR"] + "/" + statistic;
      if (rows.empty())
        EXPECT_TRUE(host_is_missing(value)) << where << " " << value;
      else
        EXPECT_EQ(value, sum) << where;
    }
    yoclose(ds, 0);
    std::set<std::string> expected_regions;
    for (int32_t v = 0; v < regions->value_count; ++v)
      if (!matching(text_of(regions, v), channels, years).empty())
        expected_regions.insert(text_of(regions, v));
    EXPECT_EQ(written_regions, expected_regions);
  }

  std::vector<RawRow> raw_;
  int rows_checked_ = 0;
};

// The case first (CHANNEL held at Phone, then paged to Store: South shows), then random
// sequences of held values, pages, value subsets and display statuses.
TEST_F(AxisCombinationsTest, RowsFollowEveryChangeOfHeldValuePageAndDisplayStatus) {
  const auto show = [&](const char* name, const std::vector<std::string>& values) {
    ObjectTestList list;
    for (const std::string& v : values) list.text(v);
    return call("_SET_DISPLAYED_CLASS_VALUES_",
                {HostCallArgument::str(name), HostCallArgument::num(list.id)});
  };
  ASSERT_EQ(make({"REGION", "CHANNEL", "YEAR"}), 0) << messages_->dump();
  check("made");
  ASSERT_EQ(show("CHANNEL", {"Phone"}), 0) << messages_->dump();
  check("CHANNEL held at Phone");
  ASSERT_EQ(call("_PAGEBY_", {HostCallArgument::str("CHANNEL"), HostCallArgument::num(1)}), 0)
      << messages_->dump();
  ASSERT_EQ(shown("CHANNEL"), std::set<std::string>{"Store"});
  check("paged to Store");
  EXPECT_NE(visible(model()->current_table->row_tree).find("South"), std::string::npos);

  std::mt19937 rng(7);
  for (int sequence = 0; sequence < kSequences; ++sequence) {
    ASSERT_EQ(make({"REGION", "CHANNEL", "YEAR"}), 0) << messages_->dump();
    for (int step = 0; step < kSteps; ++step) {
      const char* name = rng() % 2 ? "CHANNEL" : "YEAR";
      const TableClassEntry* e = entry(name);
      std::string what = name;
      switch (rng() % 4) {
        case 0: {  // hold one value
          const int32_t v = static_cast<int32_t>(rng() % static_cast<uint32_t>(e->descriptor->value_count));
          what += " held at " + text_of(e->descriptor, v);
          ASSERT_EQ(show(name, {text_of(e->descriptor, v)}), 0) << what << messages_->dump();
          break;
        }
        case 1: {  // show a few values
          std::vector<std::string> values;
          for (int32_t v = 0; v < e->descriptor->value_count; ++v)
            if (rng() % 2) values.push_back(text_of(e->descriptor, v));
          if (values.empty()) values.push_back(text_of(e->descriptor, 0));
          what += " shows " + std::to_string(values.size());
          ASSERT_EQ(show(name, values), 0) << what << messages_->dump();
          break;
        }
        case 2: {  // page a class that shows one value
          const int step_by = static_cast<int>(rng() % 5) - 2;
          what += " paged by " + std::to_string(step_by);
          const int rc = call("_PAGEBY_", {HostCallArgument::str(name), HostCallArgument::num(step_by)});
          ASSERT_EQ(rc, e->displayed_count == 1 ? 0 : -1) << what << messages_->dump();
          break;
        }
        default: {
          const char* status = rng() % 2 ? "ALWAYS" : "MULTIVAL";
          what += std::string(" ") + status;
          ASSERT_EQ(call("_SET_CLASS_DISPLAY_STATUS_",
                         {HostCallArgument::str(name), HostCallArgument::str(status)}),
                    0)
              << what << messages_->dump();
          break;
        }
      }
      check(std::to_string(sequence) + "." + std::to_string(step) + " " + what);
      if (HasFatalFailure()) return;
    }
  }
  EXPECT_GT(rows_checked_, kSequences * kSteps / 2);
}

}  // namespace
