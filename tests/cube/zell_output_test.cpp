// ZELL Model table output (_WRITE_ in both layouts, read back against a roll-up of the raw rows)
// and the database information methods.
#include <cmath>
#include <map>
#include <set>

#include "cube/statistics/derived_statistics.h"
#include "data_set_read_back.h"
#include "voqhost/dataset.h"
#include "zell_object_fixture.h"

using namespace voq;
using namespace voq::cube;
using namespace cube_test;

namespace {

// The attributes of one written variable. Equality is defaulted over all the fields, so a whole
// list of variables can be compared in one expectation, and the stream operator lets a failed
// comparison print them readably.
struct Variable {
  std::string name, label, format;
  int type = 0, length = 0, width = 0, decimals = 0;
  bool operator==(const Variable&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const Variable& v) {
    return out << v.name << "/" << v.label << "/" << v.format << "/" << v.type << "/" << v.length << "/"
               << v.width << "/" << v.decimals;
  }
};

// Both tables are indexed by observation, then by variable position. A variable of the other type
// still takes up its place, so numbers[i][4] is the fifth variable even when the first four are
// character.
struct WrittenData {
  std::vector<Variable> variables;
  std::vector<std::vector<std::string>> texts;  // per observation: character values (numbers: "")
  std::vector<std::vector<double>> numbers;     // per observation: numeric values (texts: 0)
  std::string label;
};

// Opens the data set for input and copies out its label, variable attributes and observations. A
// failed open is recorded as a non-fatal failure and gives an empty result, since a function that
// returns a value cannot use the ASSERT macros; callers see zero variables and zero observations.
WrittenData read_back(const std::string& name) {
  WrittenData out;
  DataSet* ds = host_dataset_open(name, kDataSetInput);
  EXPECT_NE(ds, nullptr) << name;
  if (ds == nullptr) return out;
  char label[121];
  yoinfo(ds, 14, label, 120);
  out.label = host_trim(label, 120);
  const int n = host_dataset_variable_count(ds);
  // The host numbers variables from 1, so variable i ends up at out.variables[i - 1].
  for (int i = 1; i <= n; ++i) {
    VariableAttributes a{};
    yvname(ds, i, &a);
    out.variables.push_back({host_trim(a.name, 8), host_trim(a.label, 40), host_trim(a.format, 8), a.type,
                             a.length, a.format_width, a.format_decimals});
  }
  // The types go in variable order, so the reader can tell for each position whether to fill the
  // text or the number.
  std::vector<int> types;
  for (const Variable& v : out.variables) types.push_back(v.type);
  read_observations(ds, types, &out.texts, &out.numbers);
  return out;
}

// Compares written figures with a roll-up of the raw rows. It keeps the fixture's own customise(),
// so X has N, sum, min and max, and Y has N and sum; the offsets in expected() and the row counts
// in the tests depend on that.
class ZellOutputTest : public ZellObjectTest {
 protected:
  // The reference value of (class texts of A and B, variable, statistic); "Total" as "*".
  double expected(const ReferenceCells& reference, const std::vector<std::string>& key,
                  const std::string& variable, const std::string& statistic) {
    // The reference keys a total as "*", while the written rows say "Total". The key {"a",
    // "Total"} is therefore looked up as {"a", "*"}.
    std::vector<std::string> k;
    for (const std::string& s : key) k.push_back(s == "Total" ? "*" : s);
    // A reference entry holds X's four statistics first and then Y's two, so Y starts at index 4.
    // Any name other than X is taken as Y.
    const std::size_t vi = variable == "X" ? 0 : 1;
    std::size_t at = vi == 0 ? 0 : 4;
    const uint32_t mask = static_cast<uint32_t>(spec_.variables[vi].mask);
    bool kept = false;
    // Walks the variable's mask from the lowest bit, the bit's position being the index into the
    // statistic table. Only kept statistics advance the offset, so it ends on the wanted cell. For
    // Y and "MIN" nothing matches: the offset runs from 4 to 6 and kept stays false.
    for (uint32_t bit = 1; bit <= 0x80; bit <<= 1) {
      if ((mask & bit) == 0) continue;
      if (host_trim(kStatisticTable[__builtin_ctz(bit)].name) == statistic) {
        kept = true;
        break;
      }
      ++at;
    }
    auto it = reference.find(k);
    // Three cases read as missing: the variable does not keep the statistic, no rows fall into the
    // combination, or the reference itself holds the missing marker. The order of the tests
    // matters, because without a match the offset points past the variable's cells and must not be
    // used.
    if (!kept || it == reference.end() || it->second[at] == kZellMissing) return host_missing_value();
    return it->second[at];
  }
  // The tolerance is relative, with a floor for small figures: an expected 2000 allows 2e-6, while
  // anything between -1 and 1 allows 1e-9. A missing value is tested apart, as it cannot be
  // compared by distance.
  static void expect_value(double expected, double actual, const std::string& where) {
    if (host_is_missing(expected)) {
      EXPECT_TRUE(host_is_missing(actual)) << where << ": " << actual;
    } else {
      EXPECT_NEAR(actual, expected, 1e-9 * std::max(1.0, std::fabs(expected))) << where;
    }
  }
};

// Checks the layout with one observation per cell: the attributes of the variables first, then
// every figure against the roll-up.
TEST_F(ZellOutputTest, LongLayoutWritesEveryVisibleCell) {
  ASSERT_EQ(make({"A", "B"}), 0) << messages_->dump();
  // The table's format should reach the VALUE variable, which is expected below as F with width 12
  // and 1 decimal.
  ASSERT_EQ(call("_SET_FORMAT_", {HostCallArgument::str("f12.1")}), 0) << messages_->dump();
  ClassDescriptor* b = find_class_descriptor(model(), "B", 1, nullptr);
  ASSERT_NE(b, nullptr);
  // Static because the descriptor keeps the pointer, and the model outlives the test body: it is
  // terminated only in TearDown().
  static char label[] = "The B class";
  b->label = label;
  b->label_length = static_cast<int32_t>(std::strlen(label));
  // The label is put into the descriptor directly, so its length and the flag must be set with it.
  // Class A gets no label and is expected to show its name instead.
  b->flags |= kClassLabelSet;
  ASSERT_EQ(call("_WRITE_", {HostCallArgument::str("CLIB.OUT")}), 0) << messages_->dump();
  const WrittenData data = read_back("CLIB.OUT");
  const std::vector<Variable> variables = {
      {"A", "A", "", kVariableCharacter, 5, 0, 0},  // "Total" widens the classes to 5
      {"B", "The B class", "", kVariableCharacter, 5, 0, 0},
      {"_ANLSYS_", "_ANLSYS_", "", kVariableCharacter, model()->anlsys_descriptor->value_width, 0, 0},
      {"_STATS_", "_STATS_", "", kVariableCharacter, model()->stats_descriptor->value_width, 0, 0},
      {"VALUE", "Value", "F", kVariableNumeric, 8, 12, 1},
  };
  EXPECT_EQ(data.variables, variables);
  EXPECT_EQ(data.label, "test database");
  // A: 3 values and Total; B: 2 and Total; X keeps 4 statistics, Y 2.
  ASSERT_EQ(data.texts.size(), 4u * 3u * 6u);
  // The reference is computed from the raw rows, independently of the table being written, and
  // includes the totals.
  const ReferenceCells reference = reference_rollup(columns_, rows_, {"A", "B"}, spec_.variables, true);
  // Collects the four identifying texts of each observation. If the set is as large as the data
  // set, no cell was written twice; together with the count of 72 this catches a repeated cell
  // standing in for a lost one.
  std::set<std::vector<std::string>> seen;
  for (std::size_t i = 0; i < data.texts.size(); ++i) {
    const auto& t = data.texts[i];
    seen.insert({t[0], t[1], t[2], t[3]});
    expect_value(expected(reference, {t[0], t[1]}, t[2], t[3]), data.numbers[i][4],
                 t[0] + "/" + t[1] + "/" + t[2] + "/" + t[3]);
  }
  EXPECT_EQ(seen.size(), data.texts.size());
  // The last text is empty because VALUE is numeric and only fills the numbers.
  EXPECT_EQ(data.texts.front(), (std::vector<std::string>{"a", "p", "X", "N", ""}));
}

// In the wide layout the innermost class gives up its own variable, and each of its values becomes
// a numeric variable. The third argument selects this layout, and the flags are accepted in lower
// case.
TEST_F(ZellOutputTest, WideLayoutSpreadsTheInnermostClass) {
  ASSERT_EQ(make({"A", "B"}), 0) << messages_->dump();
  ASSERT_EQ(
      call("_WRITE_", {HostCallArgument::str("OUT"), HostCallArgument::str("n"), HostCallArgument::str("y")}),
      0)
      << messages_->dump();
  const WrittenData data = read_back("OUT");
  std::vector<std::string> names;
  for (const Variable& v : data.variables) names.push_back(v.name);
  // _STATS_ is innermost, so its four values replace it and VALUE. The variables cover the
  // statistics of both X and Y; in a Y row, MIN and MAX exist but are missing.
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "_ANLSYS_", "N", "SUM", "MIN", "MAX"}));
  EXPECT_EQ(data.variables[3].label, "N");
  EXPECT_EQ(data.variables[3].format, "");
  ASSERT_EQ(data.texts.size(), 4u * 3u * 2u);
  const ReferenceCells reference = reference_rollup(columns_, rows_, {"A", "B"}, spec_.variables, true);
  // The first three variables identify the row, so the figures start at position 3. The variable's
  // name doubles as the statistic's name for the reference.
  for (std::size_t i = 0; i < data.texts.size(); ++i) {
    const auto& t = data.texts[i];
    for (std::size_t s = 3; s < names.size(); ++s)
      expect_value(expected(reference, {t[0], t[1]}, t[2], names[s]), data.numbers[i][s],
                   t[0] + "/" + t[1] + "/" + t[2] + "/" + names[s]);
  }

  // With _ANLSYS_ spread (the statistic fixed by a one-value subset): the variables' names.
  ASSERT_EQ(make({"B"}, "ONE"), 0) << messages_->dump();
  TableRecord* t = model()->current_table;
  // The order was B, _ANLSYS_, _STATS_. After the swap _ANLSYS_ is innermost and is the class that
  // gets spread.
  std::swap(t->display_order[1], t->display_order[2]);  // _STATS_ before _ANLSYS_
  // The swap goes past the object's methods, so both axes have to be marked dirty by hand for the
  // new order to take effect.
  t->flags |= kTableColumnsDirty | kTableRowsDirty;
  // OUT exists from the first half of the test, so the replace flag must be Y. The table was made
  // as ONE and is named here in lower case.
  ASSERT_EQ(call("_WRITE_", {HostCallArgument::str("OUT"), HostCallArgument::str("Y"),
                             HostCallArgument::str("Y"), HostCallArgument::str("one")}),
            0)
      << messages_->dump();
  const WrittenData by_variable = read_back("OUT");
  names.clear();
  for (const Variable& v : by_variable.variables) names.push_back(v.name);
  EXPECT_EQ(names, (std::vector<std::string>{"B", "_STATS_", "X", "Y"}));
}

// A hidden column is left out of both layouts: each figure the wide layout writes is the long
// layout's figure of that cell, and the hidden cell is in neither (its spread variable is missing in
// its row, which the other columns keep).
TEST_F(ZellOutputTest, BothLayoutsLeaveAHiddenColumnOut) {
  ASSERT_EQ(make({"A", "B"}), 0) << messages_->dump();
  // The address names one value for each class across the columns: B p, X, SUM. Class A is not in
  // it, so the column is hidden for every value of A.
  ObjectTestList address;
  address.text("p", "B").text("X", "_ANLSYS_").text("SUM", "_STATS_");
  ASSERT_EQ(call("_HIDE_COLUMN_", {HostCallArgument::num(address.id)}), 0) << messages_->dump();
  ASSERT_EQ(call("_WRITE_", {HostCallArgument::str("CLIB.LONG")}), 0) << messages_->dump();
  ASSERT_EQ(call("_WRITE_", {HostCallArgument::str("CLIB.WIDE"), HostCallArgument::str("N"),
                             HostCallArgument::str("Y")}),
            0)
      << messages_->dump();
  using Key = std::vector<std::string>;  // A, B, _ANLSYS_, _STATS_
  // Only figures that are not missing go into the maps. A cell absent from the long layout and a
  // missing spread variable in the wide one then look the same, which makes the two layouts
  // comparable.
  std::map<Key, double> long_figures, wide_figures;
  const WrittenData written_long = read_back("CLIB.LONG");
  for (std::size_t i = 0; i < written_long.texts.size(); ++i) {
    const auto& t = written_long.texts[i];
    if (!host_is_missing(written_long.numbers[i][4]))
      long_figures[{t[0], t[1], t[2], t[3]}] = written_long.numbers[i][4];
  }
  const WrittenData wide = read_back("CLIB.WIDE");
  // Records every wide row, even one without figures, so the test can tell a missing cell from a
  // dropped row.
  std::set<Key> rows;
  for (std::size_t i = 0; i < wide.texts.size(); ++i) {
    const auto& t = wide.texts[i];
    rows.insert({t[0], t[1], t[2]});
    for (std::size_t s = 3; s < wide.variables.size(); ++s)
      if (!host_is_missing(wide.numbers[i][s]))
        wide_figures[{t[0], t[1], t[2], wide.variables[s].name}] = wide.numbers[i][s];
  }
  EXPECT_EQ(wide_figures, long_figures);
  // Equal maps alone would also pass if both were empty or too much was hidden. These checks pin
  // it down: SUM is gone under p, while N under p and SUM under q remain.
  EXPECT_EQ(long_figures.count({"a", "p", "X", "SUM"}), 0u);
  EXPECT_EQ(long_figures.count({"a", "p", "X", "N"}), 1u);
  EXPECT_EQ(long_figures.count({"a", "q", "X", "SUM"}), 1u);
  EXPECT_EQ(rows.count({"a", "p", "X"}), 1u);
}

// The existing data set comes from a table with class A only, which gives 4 x 6 = 24 rows. BIG
// then becomes the current table with 72, so a refused write that replaced the data anyway would
// show in the row count.
TEST_F(ZellOutputTest, RefusalsLeaveTheDataSetAsItWas) {
  ASSERT_EQ(make({"A"}), 0) << messages_->dump();
  ASSERT_EQ(call("_WRITE_", {HostCallArgument::str("CLIB.OUT")}), 0) << messages_->dump();
  const std::size_t before = read_back("CLIB.OUT").texts.size();
  ASSERT_EQ(make({"A", "B"}, "BIG"), 0);
  struct Case {
    std::vector<HostCallArgument> args;
    MessageId message;
  };
  // The first two cases show that an existing data set is not replaced by default or with N. The
  // last one asks for replacement and a new name, so the unknown table is the only reason left to
  // refuse.
  const Case cases[] = {
      {{HostCallArgument::str("CLIB.OUT")}, msg146::kDataSetExists},
      {{HostCallArgument::str("CLIB.OUT"), HostCallArgument::str("N")}, msg146::kDataSetExists},
      {{HostCallArgument::str(" ")}, msg146::kNoDataSetName},
      {{HostCallArgument::str("A.B.C")}, msg146::kBadDataSetName},
      {{HostCallArgument::str("CLIB.NEW"), HostCallArgument::str("Y"), HostCallArgument::str("N"),
        HostCallArgument::str("NOSUCH")},
       msg146::kTableNotFound},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so that a message from an earlier refusal cannot satisfy this one.
    messages_->clear();
    EXPECT_EQ(call("_WRITE_", c.args), -1);
    EXPECT_TRUE(messages_->has(c.message)) << c.message.number << ": " << messages_->dump();
  }
  EXPECT_EQ(read_back("CLIB.OUT").texts.size(), before);
  ASSERT_EQ(call("_WRITE_", {HostCallArgument::str("CLIB.OUT"), HostCallArgument::str("y")}), 0);
  // The replacement now holds BIG, so the count goes from 24 to 72.
  EXPECT_GT(read_back("CLIB.OUT").texts.size(), before);

  // No database: the message says so.
  ASSERT_EQ(call("_SET_ZELL_TABLE_", {HostCallArgument::str(" ")}), 0) << messages_->dump();
  messages_->clear();
  // Replacement is allowed here, so the existing data set cannot be what causes the refusal.
  EXPECT_EQ(call("_WRITE_", {HostCallArgument::str("CLIB.OUT"), HostCallArgument::str("y")}), -1);
  EXPECT_TRUE(messages_->has(voq::msg583::kNoDatabaseOpen));
}

// A computed value whose program fails for some of its cells (division by zero where B is q) fails
// the write in either layout: the data set that was there stays as it was, and a new name is not
// made. With the program mended the same write replaces it, the computed cells holding its value.
TEST_F(ZellOutputTest, AWriteWhoseProgramFailsLeavesTheDataSetAsItWas) {
  ASSERT_EQ(make({"A", "B"}), 0) << messages_->dump();
  // With _STATS_ cut down to SUM, each combination of A and B has one row for X and one for Y,
  // which makes 4 x 3 x 2 = 24 rows before the computed value is added.
  ObjectTestList sums;
  sums.text("SUM");
  ASSERT_EQ(call("_SET_SUBSET_LIST_", {HostCallArgument::str("_STATS_"), HostCallArgument::num(sums.id)}), 0)
      << messages_->dump();
  ASSERT_EQ(call("_WRITE_", {HostCallArgument::str("CLIB.OUT")}), 0) << messages_->dump();
  const WrittenData before = read_back("CLIB.OUT");
  ASSERT_EQ(call("_SET_SOURCE_", {HostCallArgument::str("INIT: IF B = 'q' THEN VALUE = 1 / 0; "
                                                        "ELSE VALUE = 7; RETURN;")}),
            0)
      << messages_->dump();
  // Ratio becomes a further value of class A. Its cells under p and Total compute to 7 and only
  // those under q fail, so most of the table could be written before the error is met.
  ASSERT_EQ(call("_ADD_COMPUTED_VALUE_", {HostCallArgument::str("A"), HostCallArgument::str("Ratio")}), 0)
      << messages_->dump();
  // Replacement is on for both layouts, so the failing program is the only ground for refusal.
  for (const char* wide : {"N", "Y"}) {
    SCOPED_TRACE(wide);
    messages_->clear();
    EXPECT_EQ(call("_WRITE_", {HostCallArgument::str("CLIB.OUT"), HostCallArgument::str("Y"),
                               HostCallArgument::str(wide)}),
              -1);
    // The message must name both the data set that was not written and the cell that failed. The
    // pointer is tested before use because the expectation above it does not stop the test.
    const HostMessage* refused = messages_->find(msg584::kWriteProgramFailed);
    EXPECT_NE(refused, nullptr) << messages_->dump();
    if (refused != nullptr) {
      EXPECT_NE(refused->text.find("CLIB.OUT was not written"), std::string::npos) << refused->text;
      EXPECT_NE(refused->text.find("A Ratio, B q"), std::string::npos) << refused->text;
    }
    const WrittenData after = read_back("CLIB.OUT");
    EXPECT_EQ(after.variables, before.variables);
    EXPECT_EQ(after.texts, before.texts);
    EXPECT_EQ(after.numbers.size(), before.numbers.size());
    EXPECT_EQ(call("_WRITE_", {HostCallArgument::str("CLIB.NEW"), HostCallArgument::str("Y"),
                               HostCallArgument::str(wide)}),
              -1);
    // A failed write under a new name must leave nothing behind that can be opened.
    EXPECT_EQ(host_dataset_open("CLIB.NEW", kDataSetInput), nullptr);
  }
  // Only the source changes. The computed value stays in class A, so the next write picks up the
  // new program.
  ASSERT_EQ(call("_SET_SOURCE_", {HostCallArgument::str("INIT: VALUE = 7; RETURN;")}), 0)
      << messages_->dump();
  ASSERT_EQ(call("_WRITE_", {HostCallArgument::str("CLIB.OUT"), HostCallArgument::str("Y")}), 0)
      << messages_->dump();
  const WrittenData mended = read_back("CLIB.OUT");
  ASSERT_EQ(mended.texts.size(), before.texts.size() + 3u * 2u);  // Ratio by p, q and Total, X and Y
  // VALUE is the last variable of the long layout, so back() is the row's figure.
  for (std::size_t i = 0; i < mended.texts.size(); ++i) {
    if (mended.texts[i][0] == "Ratio") {
      EXPECT_EQ(mended.numbers[i].back(), 7) << i;
    }
  }
}

// A table with a drilled row and an exploded row writes its own cells, as it did before: the rows
// below them belong to the expansion table and the explode's sub-model, not to the table. Only
// ordinary tables are found by name, so the expansion table cannot be named.
TEST_F(ZellOutputTest, ATableWritesItsOwnCellsWithoutItsExpansionsAndExplodes) {
  ASSERT_EQ(make({"A", "B"}), 0) << messages_->dump();
  // Written before anything is opened, as the yardstick for the second write.
  ASSERT_EQ(call("_WRITE_", {HostCallArgument::str("CLIB.PLAIN")}), 0) << messages_->dump();
  ObjectTestList drilled, into, exploded, by;
  drilled.text("a", "A");
  into.text("C");
  ASSERT_EQ(call("_EXPAND_", {HostCallArgument::num(drilled.id), HostCallArgument::num(into.id)}), 0)
      << messages_->dump();
  // Makes sure the drill really created an expansion table; without one the comparison below would
  // prove nothing.
  ASSERT_NE(model()->expansion_tables, nullptr);
  ASSERT_EQ(call("_SET_DETAIL_DATASET_", {HostCallArgument::str(lib("DATA"))}), 0) << messages_->dump();
  // A different row from the drilled one, so the table has one expanded and one exploded row at
  // the same time.
  exploded.text("bb", "A");
  by.text("", "C");
  ASSERT_EQ(call("_EXPLODE_", {HostCallArgument::num(exploded.id), HostCallArgument::num(by.id),
                               HostCallArgument::str("A"), HostCallArgument::str("Y")}),
            0)
      << messages_->dump();
  ASSERT_EQ(call("_WRITE_", {HostCallArgument::str("CLIB.OPENED")}), 0) << messages_->dump();
  const WrittenData plain = read_back("CLIB.PLAIN");
  const WrittenData opened = read_back("CLIB.OPENED");
  EXPECT_EQ(opened.variables, plain.variables);
  // Equal texts mean the same rows in the same order, which allows the figures to be compared
  // position by position.
  EXPECT_EQ(opened.texts, plain.texts);
  ASSERT_EQ(opened.numbers.size(), plain.numbers.size());
  for (std::size_t i = 0; i < plain.numbers.size(); ++i)
    expect_value(plain.numbers[i].back(), opened.numbers[i].back(), std::to_string(i));

  messages_->clear();
  EXPECT_EQ(call("_WRITE_", {HostCallArgument::str("CLIB.EXP"), HostCallArgument::str("Y"),
                             HostCallArgument::str("N"), HostCallArgument::str("EXPTB1")}),
            -1);
  EXPECT_TRUE(messages_->has(msg146::kTableNotFound)) << messages_->dump();
  EXPECT_EQ(host_dataset_open("CLIB.EXP", kDataSetInput), nullptr);
}

TEST_F(ZellOutputTest, DatabaseInformationMethods) {
  // No table has been made yet. The answer is a single blank, not an empty text.
  EXPECT_EQ(text_result("_GET_TABLE_"), " ");
  EXPECT_EQ(text_result("_GET_ZELL_TABLE_"), lib("CUBE"));
  // The 14 characters include a blank after the 13 of "test database", so the description comes
  // back padded.
  EXPECT_EQ(text_result("_GET_DESCRIPTION_").substr(0, 14), "test database ");
  // The method puts its result into its argument, which call() keeps in last_.
  EXPECT_EQ(call("_GET_CREATION_DATE_", {HostCallArgument::num(0)}), 0);
  EXPECT_EQ(last_[0].number, model()->database->header.created);
  EXPECT_EQ(call("_NOT_AVAILABLE_"), -1);
  EXPECT_FALSE(messages_->has(msg584::kNotAvailable));

  // The source data set name from its parts.
  ZellHeader& h = model()->database->header;
  struct Case {
    std::string library, member, extra, expected;
  };
  // The parts present are joined with dots, and a missing library is simply left out. Without a
  // member there is no name at all, whatever the other parts hold, and the result is one blank.
  const Case cases[] = {{"LIB", "SALES", "", "LIB.SALES"},
                        {"", "SALES", "", "SALES"},
                        {"LIB", "SALES", "V2", "LIB.SALES.V2"},
                        {"LIB", "", "V2", " "}};
  for (const Case& c : cases) {
    // Each field is reset first so nothing remains from the previous case, such as V2 in the extra
    // name. Library and member are padded with blanks, while the extra name is filled with zeros.
    std::memset(h.source_library, ' ', 8);
    std::memset(h.source_member, ' ', 8);
    std::memset(h.source_extra_name, 0, 8);
    std::memcpy(h.source_library, c.library.data(), c.library.size());
    std::memcpy(h.source_member, c.member.data(), c.member.size());
    std::memcpy(h.source_extra_name, c.extra.data(), c.extra.size());
    EXPECT_EQ(text_result("_GET_DATASET_"), c.expected);
  }
  // A description blank in its first 80 characters reads as one blank.
  std::memset(h.description, ' ', 80);
  h.description[100] = 'x';
  EXPECT_EQ(text_result("_GET_DESCRIPTION_"), " ");

  // Three tables, newest first, with their classes and permanent subsets.
  ObjectTestList values;
  values.text("a");
  ObjectTestList where;
  // Builds the subset definition: a sublist named A that holds the value "a".
  host_list_insert_sublist(where.record, values.id, -1, "A", 1);
  // The list now belongs to the where list. Zeroing the id keeps the destructor of values from
  // deleting it by that id as well.
  values.id = 0;
  ASSERT_EQ(make({"A"}, "FIRST"), 0);
  ASSERT_EQ(make({"A", "B"}, "SECOND", &where), 0) << messages_->dump();
  ASSERT_EQ(make({"C"}, "THIRD"), 0);
  ASSERT_EQ(call("_SET_TABLE_", {HostCallArgument::str("SECOND")}), 0);
  EXPECT_EQ(text_result("_GET_TABLE_"), "SECOND");
  ObjectTestList definition;
  // An item left over from earlier use; the expected names below do not include it, so the method
  // must empty the list before filling it.
  definition.text("stale", "OLD");
  ASSERT_EQ(call("_GET_TABLE_DEFINITION_", {HostCallArgument::num(definition.id)}), 0) << messages_->dump();
  // Table names are padded to 8 characters, and the lookups below need the same padding.
  // CURRENT_TABLE follows directly after the entry of the current table, so its place depends on
  // which table is set: here SECOND, although THIRD was made last.
  EXPECT_EQ(names(definition.record),
            (std::vector<std::string>{"THIRD   ", "SECOND  ", "CURRENT_TABLE", "FIRST   "}));
  EXPECT_EQ(item_text(definition.record, "CURRENT_TABLE"), "SECOND");
  HostListRecord* second = sublist(definition.record, "SECOND  ");
  EXPECT_EQ(names(second), (std::vector<std::string>{"CLASSES", "PERM_SUBSET"}));
  EXPECT_EQ(sublist(second, "CLASSES")->item_count, 2);
  EXPECT_EQ(item_text(sublist(sublist(second, "PERM_SUBSET"), "A"), "VALUE1"), "a");
  // FIRST was made without a subset; its PERM_SUBSET list is still there, but empty.
  EXPECT_EQ(sublist(sublist(definition.record, "FIRST   "), "PERM_SUBSET")->item_count, 0);

  // The default detail data set is kept only when it opens.
  EXPECT_EQ(text_result("_GET_DETAIL_DATASET_"), " ");
  ASSERT_EQ(call("_SET_DETAIL_DATASET_", {HostCallArgument::str("CLIB.DATA")}), 0) << messages_->dump();
  // The return code is left unchecked, as what matters is that the name set before it survives.
  call("_SET_DETAIL_DATASET_", {HostCallArgument::str("CLIB.NOPE")});
  EXPECT_EQ(text_result("_GET_DETAIL_DATASET_"), "CLIB.DATA");
  // The object carries the same name in its own item list, so both places must agree.
  EXPECT_EQ(item_text(object_, "DETAIL_DATASET"), "CLIB.DATA");

  // Without a database.
  ASSERT_EQ(call("_SET_ZELL_TABLE_", {HostCallArgument::str(" ")}), 0);
  // Asking for the database name still succeeds when none is open and gives a blank, while asking
  // for its source data set fails with a message.
  EXPECT_EQ(text_result("_GET_ZELL_TABLE_"), " ");
  messages_->clear();
  EXPECT_EQ(text_result("_GET_DATASET_"), "<failed>");
  EXPECT_TRUE(messages_->has(voq::msg583::kNoDatabaseOpen));
}

}  // namespace
