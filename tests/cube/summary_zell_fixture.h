// The _SUMMARY_ZELL_ tests' fixture: a model object, the method's list arguments made from a
// request, a table of data sets with their requests, and the check of every hierarchy of the
// database opened against a roll-up of the raw rows.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <random>

#include "cube/object/method_table.h"
#include "cube/object/zell_model.h"
#include "cube_fixture.h"
#include "voqhost/lists.h"
#include "voqhost/modules.h"
#include "voqhost/strings.h"

using namespace voq;
using namespace voq::cube;
using namespace cube_test;

namespace summary_zell_test {

// A list item of an argument: a text, a number or a sublist (by id), optionally named.
struct Item {
  std::string name;
  // Tells make_list which one of text, number and list to read; the other two are ignored.
  enum Kind { kText, kNumber, kList } kind = kText;
  std::string text;
  double number = 0;
  int32_t list = 0;
};
inline Item text(std::string name, std::string value) {
  return {std::move(name), Item::kText, std::move(value), 0, 0};
}
inline Item number(std::string name, double value) {
  return {std::move(name), Item::kNumber, {}, value, 0};
}
inline Item sublist(std::string name, int32_t id) {
  return {std::move(name), Item::kList, {}, 0, id};
}

// Returns the id, since both a sublist item and a method argument refer to a list by number. Inner
// lists must therefore be made before the list that holds them.
inline int32_t make_list(const std::vector<Item>& items) {
  HostListRecord* list = nullptr;
  const int32_t id = host_list_create(&list, host_current_task(), 'L');
  for (const Item& i : items) {
    // An empty name is passed as null, which makes the item unnamed. Statistic names, class names
    // within a hierarchy and hierarchies with a blank name depend on this.
    const char* name = i.name.empty() ? nullptr : i.name.data();
    const auto name_length = static_cast<int32_t>(i.name.size());
    switch (i.kind) {
      case Item::kText:
        host_list_insert_char(list, i.text.data(), static_cast<int32_t>(i.text.size()), -1, name,
                              name_length);
        break;
      case Item::kNumber:
        host_list_insert_number(list, i.number, -1, name, name_length);
        break;
      case Item::kList:
        host_list_insert_sublist(list, i.list, -1, name, name_length);
        break;
    }
  }
  return id;
}

// The names mix upper and lower case, so the method has to accept either. Seven bits have a case
// of their own and the eighth falls to the default, so a new statistic needs its own case here.
inline const char* statistic_name(int32_t bit) {
  switch (bit) {
    case kBaseNmiss:
      return "nmiss";
    case kBaseN:
      return "N";
    case kBaseSumwgt:
      return "SumWgt";
    case kBaseSum:
      return "SUM";
    case kBaseMin:
      return "min";
    case kBaseMax:
      return "MAX";
    case kBaseUss:
      return "USS";
    default:
      return "UWSUM";
  }
}

// The _SUMMARY_ZELL_ arguments of a request: classes with sort keywords, hierarchies, variables.
struct Request {
  // The defaults fit check_every_hierarchy, which writes its rows as DATA; a test that writes
  // another data set must set input to match.
  std::string input = lib("DATA");
  std::string output = lib("OUT");
  std::vector<std::pair<std::string, std::string>> classes;  // name, sort keyword
  std::vector<HierarchySpec> hierarchies;                    // blank name: HIER<n>
  std::vector<VariableSpec> variables;                       // as sublists of statistic names
  // Left unset, these are not sent at all, which differs from sending a blank text.
  std::optional<std::string> description, password;
};

inline std::string fixed(double v, int decimals) {
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", decimals, v);
  return b;
}

// One data set and request of the table below.
struct DataCase {
  // The name also goes into the database's description, where it is checked. The rows are a
  // function, so they are made when a case runs and not when the table is built.
  const char* name;
  std::vector<Column> columns;
  std::function<std::vector<Row>()> rows;
  std::vector<std::pair<std::string, std::string>> classes;
  std::vector<HierarchySpec> hierarchies;
  std::vector<VariableSpec> variables;
};

inline std::vector<DataCase> data_cases() {
  const Column region{"REGION", true, 6}, channel{"CHANNEL", true, 8};
  const Column year{"YEAR", false, 8};
  // The function must give the same text as the format with its one decimal, because the roll-up
  // groups prices by that text.
  const Column price{"PRICE", "F", 6, 1, [](double v) { return fixed(v, 1); }};
  const Column amount{"AMOUNT", false, 8}, qty{"QTY", false, 8}, w{"W", false, 8};
  return {
      {"missing values and weights",
       {region, year, amount, w},
       [] {
         std::mt19937 rng(11);
         const char* regions[] = {"North", "South", "East"};
         std::vector<Row> rows;
         for (int i = 0; i < 400; ++i) {
           const double x = rng() % 7 == 0 ? NAN : static_cast<double>(rng() % 1000) / 4 - 20;
           // Weights are missing, -2, or 0 to 3, so the weighted statistics of AMOUNT meet each
           // kind that could be treated differently. W is also summarised as a variable of its
           // own, without a weight.
           const double wt = rng() % 9 == 0 ? NAN : rng() % 11 == 0 ? -2.0 : static_cast<double>(rng() % 4);
           rows.push_back({Value::str(regions[rng() % 3]), Value::num(2018 + static_cast<double>(rng() % 4)),
                           Value::num(x), Value::num(wt)});
         }
         return rows;
       },
       {{"region", ""}, {"YEAR", "descending"}},
       {{"", {"YEAR"}}, {"BYREGION", {"REGION"}}},
       {{"AMOUNT", kBaseAll, "W"}, {"W", kBaseN | kBaseUss | kBaseNmiss, ""}}},
      {"one class",
       {channel, qty},
       [] {
         // Every fifth quantity is missing and every third row is Web. Web has 17 rows, 4 of them
         // missing (0, 15, 30 and 45), so its N is 13; Store has 33 rows, 6 missing, and an N of
         // 27. With no hierarchies requested, only NWAY is checked.
         std::vector<Row> rows;
         for (int i = 0; i < 50; ++i)
           rows.push_back({Value::str(i % 3 == 0 ? "Web" : "Store"), Value::num(i % 5 == 0 ? NAN : i)});
         return rows;
       },
       {{"CHANNEL", "DSORDER"}},
       {},
       {{"QTY", kBaseN | kBaseSum | kBaseMin | kBaseMax | kBaseNmiss, ""}}},
      {"many classes",
       {region, channel, year, {"P", true, 2}, {"Q", false, 8}, amount},
       [] {
         // The classes allow 2 * 3 * 3 * 6 * 4 = 432 crossings for 1500 rows. One hierarchy lists
         // CHANNEL before REGION, the reverse of the class list, and the unnamed ones are expected
         // as HIER1 to HIER4.
         std::mt19937 rng(5);
         std::vector<Row> rows;
         const char* channels[] = {"Web", "Store", "Phone"};
         for (int i = 0; i < 1500; ++i)
           rows.push_back({Value::str(rng() % 2 ? "North" : "South"), Value::str(channels[rng() % 3]),
                           Value::num(2020 + static_cast<double>(rng() % 3)),
                           Value::str(std::string(1, static_cast<char>('a' + rng() % 6))),
                           Value::num(static_cast<double>(rng() % 4)), Value::num(rng() % 100)});
         return rows;
       },
       {{"REGION", "ASCFORMATTED"},
        {"CHANNEL", "Descending Formatted"},
        {"YEAR", ""},
        {"P", "desformatted"},
        {"Q", "DSORDER"}},
       {{"", {"REGION", "CHANNEL", "YEAR"}}, {"", {"P", "Q"}}, {"", {"CHANNEL", "REGION"}}, {"", {"Q"}}},
       {{"AMOUNT", kBaseN | kBaseSum | kBaseUss, ""}}},
      {"numeric class with a format and character classes",
       {price, region, amount},
       [] {
         // 1.26, 1.34 and 1.3 all show as 1.3: one class value.
         const double prices[] = {1.26, 1.34, 0.5, 10.5, 3.0, 1.3};
         // Each price gets 10 rows, so the value shown as 1.3 gathers 30. West falls on multiples
         // of 4 and 10.5 only on odd rows, so these two never meet: 7 of the 8 crossings have a
         // cell.
         std::vector<Row> rows;
         for (int i = 0; i < 60; ++i)
           rows.push_back({Value::num(prices[i % 6]), Value::str(i % 4 ? "East" : "West"), Value::num(i)});
         return rows;
       },
       {{"PRICE", "ASCENDING UNFORMATTED"}, {"REGION", "DESCENDING UNFORMATTED"}},
       {{"", {"PRICE"}}},
       {{"AMOUNT", kBaseN | kBaseSum | kBaseMin | kBaseMax, ""}}},
  };
}

class SummaryZellTest : public CubeTest {
 protected:
  // The module directory and the catalog entry must be in place before make_object, which loads
  // the class by name.
  void SetUp() override {
    CubeTest::SetUp();
    host_add_module_dir(VOQ_TEST_MODULE_DIR);
    host_class_catalog_add(kZellClassName, "VOQOCUBE");
    object_ = make_object(&id_);
    ASSERT_NE(object_, nullptr) << messages_->dump();
  }
  // Looks each object up again by id, so one that is already gone is skipped, as is an id of 0.
  // The objects end before the base fixture is torn down.
  void TearDown() override {
    for (int32_t id : {id_, other_id_})
      if (HostObject* o = id != 0 ? host_object_record(id) : nullptr; o != nullptr) host_object_terminate(o);
    CubeTest::TearDown();
  }

  // Writes the id only after the class has loaded, so a failed load leaves it at 0 and TearDown
  // has nothing to end.
  static HostObject* make_object(int32_t* id) {
    int32_t class_id = 0;
    HostClass* cls = nullptr;
    if (host_class_load(kZellClassName, static_cast<int32_t>(std::strlen(kZellClassName)),
                        host_current_task(), 0, &class_id, &cls) != 0)
      return nullptr;
    *id = host_class_instantiate(nullptr, cls, 0);
    return host_object_record(*id);
  }
  // The cast holds only for objects of the class kZellClassName, which is what make_object
  // creates.
  ZellModelRecord* model() const { return static_cast<ZellModelRecord*>(host_object_instance(object_)); }

  static int32_t variable_list(const std::vector<VariableSpec>& variables) {
    std::vector<Item> items;
    for (const VariableSpec& v : variables) {
      std::vector<Item> stats;
      // Walks the eight statistic bits from 1 to 0x80. The weight follows as an item named
      // "weight", which tells it apart from the unnamed statistics.
      for (int32_t bit = 1; bit <= 0x80; bit <<= 1)
        if (v.mask & bit) stats.push_back(text("", statistic_name(bit)));
      if (!v.weight.empty()) stats.push_back(text("weight", v.weight));
      items.push_back(sublist(v.name, make_list(stats)));
    }
    return make_list(items);
  }

  // Sends _SUMMARY_ZELL_ with lists made from r (or the ids given instead).
  int summary(const Request& r, int32_t classes = 0, int32_t hierarchies = 0, int32_t variables = 0,
              HostObject* to = nullptr) {
    // An id of 0 asks for a list made from the request; any other id is sent as given, so a test
    // can pass a list that Request cannot express.
    if (classes == 0) {
      std::vector<Item> items;
      for (const auto& [name, order] : r.classes) items.push_back(text(name, order));
      classes = make_list(items);
    }
    if (hierarchies == 0) {
      std::vector<Item> items;
      for (const HierarchySpec& h : r.hierarchies) {
        std::vector<Item> names;
        for (const std::string& c : h.classes) names.push_back(text("", c));
        items.push_back(sublist(h.name, make_list(names)));
      }
      hierarchies = make_list(items);
    }
    if (variables == 0) variables = variable_list(r.variables);
    std::vector<HostCallArgument> args = {HostCallArgument::str(r.input), HostCallArgument::str(r.output),
                                          HostCallArgument::num(classes), HostCallArgument::num(hierarchies),
                                          HostCallArgument::num(variables)};
    // Arguments go by position, so a password without a description needs a blank description
    // before it. The call has 5, 6 or 7 arguments.
    if (r.description || r.password) args.push_back(HostCallArgument::str(r.description.value_or("")));
    if (r.password) args.push_back(HostCallArgument::str(*r.password));
    return host_call_method(to != nullptr ? to : object_, "_SUMMARY_ZELL_", args);
  }

  // Summarises case c's rows and checks every hierarchy of the database opened, and the totals of
  // the NWAY classes, against a roll-up of the raw rows.
  void check_every_hierarchy(const DataCase& c) {
    // One call makes the rows for both the data set and the roll-up. A failed ASSERT below leaves
    // only this function, so the calling test carries on after it.
    const std::vector<Row> rows = c.rows();
    write_data_set("DATA", c.columns, rows);
    Request r;
    r.classes = c.classes;
    r.hierarchies = c.hierarchies;
    r.variables = c.variables;
    r.description = std::string("case ") + c.name;
    messages_->clear();
    ASSERT_EQ(summary(r), 0) << messages_->dump();
    EXPECT_EQ(object_->error_count, 0);
    ZellDatabase* db = model()->database;
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db->header.version, kZellVersionPrivate);
    EXPECT_EQ(db->header.owner_stamp, static_cast<double>(object_->number));
    EXPECT_EQ(host_trim(db->header.description, 200), std::string("case ") + c.name);
    ASSERT_EQ(db->header.hierarchy_count, static_cast<int32_t>(c.hierarchies.size() + 1));

    // Entry 0 is NWAY and entry y is the request's hierarchy y - 1, so y is also the hierarchy's
    // number in the database.
    std::vector<std::vector<std::string>> crossings;
    crossings.emplace_back();
    for (const auto& [name, order] : c.classes) {
      // A request may write a class in lower case, as "region" in the first case, while the
      // roll-up needs the column's own name. The cast is needed because toupper is undefined for
      // negative characters.
      std::string upper = name;
      for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      crossings.back().push_back(upper);
    }
    for (const HierarchySpec& h : c.hierarchies) crossings.push_back(h.classes);
    for (std::size_t y = 0; y < crossings.size(); ++y) {
      // The number in a default name is the hierarchy's position, not a count of blank names: a
      // blank one after BYREGION would be HIER3.
      const std::string expected_name = y == 0                              ? "NWAY"
                                        : c.hierarchies[y - 1].name.empty() ? "HIER" + std::to_string(y)
                                                                            : c.hierarchies[y - 1].name;
      SCOPED_TRACE(expected_name + " cells " + std::to_string(db->hierarchies[y].cell_count));
      EXPECT_EQ(host_trim(db->hierarchies[y].name, 32), expected_name);
      std::string names;
      for (const std::string& n : crossings[y]) names += host_name8(n);
      CellSet* cs = nullptr;
      // The final 0 asks for no totals, to match the roll-up's false. The chosen hierarchy must be
      // y itself, since a larger one could give the same cells by rolling up and hide a wrong
      // choice.
      ASSERT_EQ(query_cells(db, static_cast<int32_t>(crossings[y].size()), names.data(), nullptr, &cs, 0), 0);
      EXPECT_EQ(cs->chosen_hierarchy, static_cast<int32_t>(y));
      expect_cells_equal(reference_rollup(c.columns, rows, crossings[y], c.variables, false),
                         cell_set_texts(db, cs, crossings[y]));
    }
    // Totals of the NWAY classes, rolled up by the crossing query.
    std::string names;
    for (const std::string& n : crossings[0]) names += host_name8(n);
    CellSet* cs = nullptr;
    // The final 1 adds the cells at each class's total, so the roll-up is made with true.
    ASSERT_EQ(query_cells(db, static_cast<int32_t>(crossings[0].size()), names.data(), nullptr, &cs, 1), 0);
    expect_cells_equal(reference_rollup(c.columns, rows, crossings[0], c.variables, true),
                       cell_set_texts(db, cs, crossings[0]));
  }

  HostObject* object_ = nullptr;
  int32_t id_ = 0, other_id_ = 0;
};

}  // namespace summary_zell_test
