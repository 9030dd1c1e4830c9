// The dimension layout methods, dimensions: rows, columns and precedence, display status and
// settings, types and renames; column letters.
#include <algorithm>
#include <functional>

#include "layout_fixture.h"

namespace model_test {
namespace {

TEST_F(Layout, RowsColumnsAndPrecedence) {
  // Every dimension on an axis: ACCOUNT and ORG rows... CUR joins as a column.
  ASSERT_EQ(call("_SET_DIM_DISPLAY_STATUS_", {txt("CUR"), txt("ALWAYS")}), 0);
  // Both helpers ask the model afresh at each use, one through the DIM_ORDER list and one through
  // the getter, so the checks cover what callers see and not only the record.
  auto order = [&] { return list_items(item_list("DIM_ORDER")); };
  auto column = [&] {
    Args a{out_text()};
    EXPECT_EQ(call("_GET_COLUMN_DIM_", a), 0);
    return a[0].text;
  };
  EXPECT_EQ(order(), (Names{"ACCOUNT", "ORG", "CUR"}));
  // Dimension names come back padded to eight characters; the _NONE_ answer further down comes
  // unpadded.
  EXPECT_EQ(column(), "ORG     ");
  // The name matches in lower case too. The column dimension is the first one on the columns and
  // those before it are the rows; ACCOUNT stands first, so no row is left.
  ASSERT_EQ(call("_SET_COLUMN_DIM_", {txt("account")}), 0);
  EXPECT_EQ(record()->row_dimension_count, 0);
  ASSERT_EQ(call("_SET_COLUMN_DIM_", {txt("_none_")}), 0);
  EXPECT_EQ(column(), "_NONE_");
  EXPECT_EQ(item_text("COLUMN_DIM"), "_NONE_");
  ASSERT_EQ(call("_SET_COLUMN_DIM_", {txt("CUR")}), 0);
  EXPECT_EQ(record()->row_dimension_count, 2);

  struct Move {
    const char* dim;
    const char* target;
    const char* position;  // null: two arguments
    int result;
    Names after;
    int rows;
  };
  // The moves build on each other. B puts the dimension before the target, A or no position after
  // it. In the first, CUR is already right behind ORG, so the order stays and only the border
  // shifts: CUR becomes the third row. In the third, ACCOUNT leaves the front and lands before
  // CUR, giving ORG, ACCOUNT, CUR.
  const Move moves[] = {
      {"CUR", "ORG", nullptr, 0, {"ACCOUNT", "ORG", "CUR"}, 3},  // first column after the last row
      {"CUR", "ORG", "A", 0, {"ACCOUNT", "ORG", "CUR"}, 3},      // no change
      {"ACCOUNT", "CUR", "B", 0, {"ORG", "ACCOUNT", "CUR"}, 3},  //
      {"ACCOUNT", "ORG", "A", 0, {"ORG", "ACCOUNT", "CUR"}, 3},  // after its predecessor: nothing
      {"ORG", "ACCOUNT", "b", 0, {"ORG", "ACCOUNT", "CUR"}, 3},  // before its successor: nothing
      {"CUR", "ORG", "B", 0, {"CUR", "ORG", "ACCOUNT"}, 3},      //
      {"CUR", "ORG", "X", -1, {"CUR", "ORG", "ACCOUNT"}, 3},
  };
  for (const Move& mv : moves) {
    Args a{txt(mv.dim), txt(mv.target)};
    if (mv.position) a.push_back(txt(mv.position));
    EXPECT_EQ(call("_MOVE_DIM_VAR_", a), mv.result) << mv.dim << " " << mv.target;
    EXPECT_EQ(order(), mv.after) << mv.dim << " " << mv.target;
    EXPECT_EQ(record()->row_dimension_count, mv.rows) << mv.dim << " " << mv.target;
  }
  // Leaves CUR as the only row. Moving it behind ORG, the first column, takes it over to the
  // columns, so the row count falls from 1 to 0.
  ASSERT_EQ(call("_SET_COLUMN_DIM_", {txt("ORG")}), 0);
  ASSERT_EQ(call("_MOVE_DIM_VAR_", {txt("CUR"), txt("ORG")}), 0);
  EXPECT_EQ(order(), (Names{"ORG", "CUR", "ACCOUNT"}));
  EXPECT_EQ(record()->row_dimension_count, 0) << "the last row dimension after the first column one";

  // The order of all dimensions: a partial list only under NOUPDATE; the column start stays.
  MessageRecorder log;
  // A list short of dimensions names those it leaves out, for the order as for the precedence.
  struct Short {
    const char* method;
    std::vector<std::pair<std::string, std::string>> items;
    const char* says;
  };
  // The message names one dimension in the singular and joins two with "and". ORG comes before
  // ACCOUNT, as in the current order ORG, CUR, ACCOUNT and unlike the stored order.
  const Short shorts[] = {
      {"_SET_DIM_ORDER_", {{"", "CUR"}}, "leaves out the dimensions ORG and ACCOUNT: give each of the 3"},
      {"_SET_DIM_ORDER_", {{"", "account"}, {"", "CUR"}}, "leaves out the dimension ORG: give each of the 3"},
      {"_SET_DIM_PRECEDENCE_", {{"", "ORG"}, {"", "CUR"}}, "leaves out the dimension ACCOUNT: give"},
  };
  for (const Short& c : shorts) {
    log.clear();
    const Names before = order();
    EXPECT_EQ(call(c.method, {num(make_list(c.items))}), -1) << c.says;
    const HostMessage* said = log.find(msg583::kDimensionsLeftOut);
    ASSERT_NE(said, nullptr) << log.dump();
    EXPECT_NE(said->text.find(std::string("The list given to ") + c.method + " " + c.says), std::string::npos)
        << said->text;
    EXPECT_EQ(order(), before);
  }
  // Three entries for three dimensions, so the count alone would pass; cur repeats CUR in another
  // case, and ACCOUNT is missing.
  EXPECT_EQ(call("_SET_DIM_ORDER_", {num(make_list({{"", "CUR"}, {"", "ORG"}, {"", "cur"}}))}), -1);
  EXPECT_TRUE(log.has(msg583::kClassVariableTwice));
  ASSERT_EQ(call("_SET_COLUMN_DIM_", {txt("ACCOUNT")}), 0);
  record()->flags |= voq::model::kModelNoUpdate;
  // NOPE is unknown and skipped, CUR goes first, and the unnamed ORG and ACCOUNT follow in the
  // order they had. Two rows remain, so ACCOUNT in third place still begins the columns.
  ASSERT_EQ(call("_SET_DIM_ORDER_", {num(make_list({{"", "CUR"}, {"", "NOPE"}}))}), 0);
  record()->flags &= ~voq::model::kModelNoUpdate;
  const int32_t all = make_list({});
  ASSERT_EQ(call("_GET_DIMENSION_NAMES_", {num(all)}), 0);
  EXPECT_EQ(list_items(all), (Names{"DIMENSION1=CUR", "DIMENSION2=ORG", "DIMENSION3=ACCOUNT"}));
  EXPECT_EQ(column(), "ACCOUNT ");

  // Precedence: by dimension, whatever the stored order; a repeated dimension is refused.
  EXPECT_EQ(call("_SET_DIM_PRECEDENCE_", {num(make_list({{"", "ORG"}, {"", "ORG"}, {"", "CUR"}}))}), -1);
  EXPECT_TRUE(log.has(msg583::kClassVariableTwice));
  // The refused list leaves the precedence as it was: still the stored order, although the display
  // order has changed by now. The two are kept apart.
  EXPECT_EQ(list_items(item_list("PRECEDENCE")),
            (Names{"DIMENSION1=ACCOUNT ", "DIMENSION2=ORG     ", "DIMENSION3=CUR     "}));
  // Created only here, so the recorded calls begin with the precedence change, which sends a
  // single update.
  const int32_t v = viewer();
  ASSERT_EQ(call("_SET_DIM_PRECEDENCE_", {num(make_list({{"", "CUR"}, {"", "account"}, {"", "ORG"}}))}), 0);
  EXPECT_EQ(list_items(item_list("PRECEDENCE")),
            (Names{"DIMENSION1=CUR     ", "DIMENSION2=ACCOUNT ", "DIMENSION3=ORG     "}));
  EXPECT_EQ(viewer_methods(v), Names{"_UPDATE_"});
}

TEST_F(Layout, DisplayStatusKeywords) {
  struct Case {
    const char* dim;
    const char* text;
    int result;
    const char* status;
  };
  // The cases build on each other: settings that a text does not name stay as the case before left
  // them. Of FILL NOFILL, which contradict each other, the later word counts. ALWAYSNOFILL is
  // accepted without a blank between its words. A blank or empty text is refused.
  const Case cases[] = {
      {"ORG", "nomissing", 0, "ALWAYS NOMISSING EXPBELOW FILL LONG NOINDICATOR"},
      {"ORG", "MISSING", 0, "ALWAYS MISSING EXPBELOW FILL LONG NOINDICATOR"},
      {"ORG", "FILL NOFILL", 0, "ALWAYS MISSING EXPBELOW NOFILL LONG NOINDICATOR"},
      {"ORG", "ALWAYSNOFILL", 0, "ALWAYS MISSING EXPBELOW NOFILL LONG NOINDICATOR"},
      {"ORG", "ID", 0, "ALWAYS MISSING EXPBELOW NOFILL LONG NOINDICATOR"},  // no ID table
      {"ACCOUNT", "id indicator expabove", 0, "ALWAYS MISSING EXPABOVE FILL ID INDICATOR"},
      {"ACCOUNT", " ", -1, "ALWAYS MISSING EXPABOVE FILL ID INDICATOR"},
      {"CUR", "", -1, "MULTIVAL MISSING EXPBELOW FILL LONG NOINDICATOR"},
  };
  for (const Case& c : cases) {
    MessageRecorder log;
    EXPECT_EQ(call("_SET_DIM_DISPLAY_STATUS_", {txt(c.dim), txt(c.text)}), c.result) << c.text;
    // A naming word whose table the dimension lacks changes nothing, and says so.
    EXPECT_EQ(log.has(voq::msg583::kNamingTableAbsent),
              std::string(c.text) == "ID" && c.dim == std::string("ORG"))
        << c.text << "\n"
        << log.dump();
    Args a{txt(c.dim), out_text()};
    ASSERT_EQ(call("_GET_DIM_DISPLAY_STATUS_", a), 0);
    EXPECT_EQ(a[1].text, c.status) << c.text;
  }
  EXPECT_EQ(item_text("DISPLAY_STATUS", host_list_record(dim(0)->attribute_list_id)),
            "ALWAYS MISSING EXPABOVE FILL ID INDICATOR");
  EXPECT_EQ(shown(0), Names{"T"}) << "IDs name the members now";
  // An unchanged status re-displays nothing; MULTIVAL to ALWAYS puts CUR on an axis.
  const int32_t v = viewer();
  ASSERT_EQ(call("_SET_DIM_DISPLAY_STATUS_", {txt("ACCOUNT"), txt("ID")}), 0);
  EXPECT_TRUE(host_viewer_calls(v).empty());
  ASSERT_EQ(call("_SET_DIM_DISPLAY_STATUS_", {txt("CUR"), txt("ALWAYS")}), 0);
  EXPECT_EQ(viewer_methods(v), Names{"_UPDATE_DIM_"});
  EXPECT_EQ(list_items(item_list("DIM_ORDER")), (Names{"ACCOUNT", "ORG", "CUR"}));
}

TEST_F(Layout, DisplaySettings) {
  const int32_t v = viewer();
  struct Protect {
    const char* method;
    const char* given;
    int result;
    const char* item;
    bool set;
  };
  // A blank counts as N. X is refused and leaves the N of the line before, in the item and in the
  // flag.
  const Protect protects[] = {{"_PROTECT_DATA_", "y", 0, "Y", true},
                              {"_PROTECT_DATA_", " ", 0, "N", false},
                              {"_PROTECT_DATA_", "X", -1, "N", false},
                              {"_PROTECT_LABELS_", "n", 0, "N", false}};
  for (const Protect& p : protects) {
    EXPECT_EQ(call(p.method, {txt(p.given)}), p.result) << p.method << p.given;
    const bool data = std::string(p.method) == "_PROTECT_DATA_";
    EXPECT_EQ(item_text(data ? "PROTECT_DATA" : "PROTECT_LABELS"), p.item);
    EXPECT_EQ(
        (record()->flags & (data ? voq::model::kModelProtectData : voq::model::kModelProtectLabels)) != 0,
        p.set);
  }
  struct Justify {
    const char* method;
    const char* word;
    int result;
    const char* item;
    uint32_t code;
  };
  // MID is refused, not taken as short for MIDDLE: TOP and its code 0x4000 stay from the line
  // before.
  const Justify justify[] = {{"_SET_ROW_JUSTIFICATION_", "middle", 0, "MIDDLE", 0x80},
                             {"_SET_ROW_JUSTIFICATION_", "TOP", 0, "TOP", 0x4000},
                             {"_SET_ROW_JUSTIFICATION_", "MID", -1, "TOP", 0x4000},
                             {"_SET_COLUMN_JUSTIFICATION_", "right", 0, "RIGHT", 1}};
  for (const Justify& j : justify) {
    call(j.method, {txt(j.word)});
    const bool rows = std::string(j.method) == "_SET_ROW_JUSTIFICATION_";
    EXPECT_EQ(item_text(rows ? "ROWJUST" : "COLJUST"), j.item);
    // The record keeps a code and the list a word, so a setter has to change both; the getter must
    // then answer with the same word.
    EXPECT_EQ(rows ? record()->row_justification : record()->column_justification, j.code);
    Args a{out_text()};
    ASSERT_EQ(call(rows ? "_GET_ROW_JUSTIFICATION_" : "_GET_COLUMN_JUSTIFICATION_", a), 0);
    EXPECT_EQ(a[0].text, j.item);
  }
  // With code 0 there is no word to answer; the getter still succeeds and gives a single blank.
  record()->column_justification = 0;
  Args unknown{out_text()};
  ASSERT_EQ(call("_GET_COLUMN_JUSTIFICATION_", unknown), 0);
  EXPECT_EQ(unknown[0].text, " ");

  HostListRecord* account = host_list_record(dim(0)->attribute_list_id);
  Args label{txt("ACCOUNT"), out_text()};
  // The longest label, 21 characters, comes first, so the later ones fit in its buffer and the
  // capacity stays at 21. An empty label brings back the dimension's name.
  for (const char* given : {"Accounts of the group", "Accounts", ""}) {
    ASSERT_EQ(call("_SET_DIM_LABEL_", {txt("ACCOUNT"), txt(given)}), 0);
    ASSERT_EQ(call("_GET_DIM_LABEL_", label), 0);
    EXPECT_EQ(label[1].text, *given ? given : "ACCOUNT");
    EXPECT_EQ(item_text("LABEL", account), *given ? given : "ACCOUNT");
  }
  EXPECT_EQ(dim(0)->label_capacity, 21) << "a shorter label reuses the buffer";

  Args split{txt("ACCOUNT"), out_text()};
  ASSERT_EQ(call("_SET_SPLIT_CHARACTER_", {txt("ACCOUNT"), txt("/")}), 0);
  ASSERT_EQ(call("_GET_SPLIT_CHARACTER_", split), 0);
  EXPECT_EQ(split[1].text, "/");
  // Without a text, or with an empty one (as a replayed SPLIT_CHAR of "" sends it), none is set.
  for (Args cleared : {Args{txt("ACCOUNT")}, Args{txt("ACCOUNT"), txt("")}}) {
    // Sets the character again in each round; otherwise the second round would clear what is
    // already clear and prove nothing.
    ASSERT_EQ(call("_SET_SPLIT_CHARACTER_", {txt("ACCOUNT"), txt("/")}), 0);
    ASSERT_EQ(call("_SET_SPLIT_CHARACTER_", cleared), 0);
    ASSERT_EQ(call("_GET_SPLIT_CHARACTER_", split), 0);
    EXPECT_EQ(split[1].text, "");
    EXPECT_EQ(item_text("SPLIT_CHAR", account), "");
    EXPECT_EQ(dim(0)->flags & voq::model::kDimSplitSet, 0u);
  }

  // At level 2 .Sales and .Costs are shown. Their leading dot is the fill character, so the change
  // reaches the names themselves: .Costs becomes -Costs and is found under that name as member 2.
  ASSERT_EQ(call("_EXPAND_LEVEL_", {txt("ACCOUNT"), num(2)}), 0);
  ASSERT_EQ(call("_SET_FILL_CHARACTER_", {txt("ACCOUNT"), txt("-")}), 0);
  EXPECT_EQ(shown(0), (Names{"Total", "-Sales", "-Costs"}));
  EXPECT_EQ(voq::model::member_of_value(dim(0), "-Costs"), 2);
  EXPECT_EQ(item_text("FILL_CHAR", account), "-");
  Args fill{txt("ACCOUNT"), out_text()};
  ASSERT_EQ(call("_GET_FILL_CHARACTER_", fill), 0);
  EXPECT_EQ(fill[1].text, "-");

  // A fill character that a label could begin with is refused and changes nothing: the names, the
  // lookups and the FILL_CHAR item keep the hyphen.
  for (const char* refused : {" ", "G", "g", "7", "\t", "\x01", "\xe9"}) {
    // Several of these characters do not print, so a failure is traced by code. The cast to
    // unsigned char makes 0xe9 show as 233, not as a negative number where char is signed.
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(refused[0])));
    MessageRecorder log;
    EXPECT_EQ(call("_SET_FILL_CHARACTER_", {txt("ACCOUNT"), txt(refused)}), -1);
    EXPECT_TRUE(log.has(voq::msg583::kFillCharacterRefused)) << log.dump();
    EXPECT_EQ(shown(0), (Names{"Total", "-Sales", "-Costs"}));
    EXPECT_EQ(voq::model::member_of_value(dim(0), "-Costs"), 2);
    EXPECT_EQ(item_text("FILL_CHAR", account), "-");
  }

  // Under NOUPDATE the setters tell the viewers nothing.
  host_viewer_clear(v);
  record()->flags |= voq::model::kModelNoUpdate;
  ASSERT_EQ(call("_PROTECT_DATA_", {txt("Y")}), 0);
  ASSERT_EQ(call("_SET_FILL_CHARACTER_", {txt("ACCOUNT"), txt(".")}), 0);
  record()->flags &= ~voq::model::kModelNoUpdate;
  EXPECT_TRUE(host_viewer_calls(v).empty());
}

TEST_F(Layout, TypesAndRenames) {
  struct Type {
    const char* method;
    const char* answer;
  };
  // A type that no dimension has is no error: the call returns 0 and the text is empty.
  const Type types[] = {{"_GET_ACCOUNT_DIMENSION_", "ACCOUNT "}, {"_GET_TYPE_O_DIMENSION_", "ORG     "},
                        {"_GET_TYPE_C_DIMENSION_", "CUR     "},  {"_GET_TIME_DIMENSION_", ""},
                        {"_GET_TYPE_T_DIMENSION_", ""},          {"_GET_TYPE_J_DIMENSION_", ""},
                        {"_GET_TYPE_S_DIMENSION_", ""}};
  for (const Type& t : types) {
    Args a{out_text()};
    ASSERT_EQ(call(t.method, a), 0);
    EXPECT_EQ(a[0].text, t.answer) << t.method;
  }
  // Account types: code 4 (Q) on Total, 0 (blank) on .Sales; code 99 answers a blank.
  DimensionRecord* d = dim(0);
  // One code per member, zeroed, from the pool of the FDB: .Sales has its 0 without being written,
  // and the test does not free the array itself.
  d->account_types = static_cast<int16_t*>(ymalloc(record()->fdb->pool, 3 * sizeof(int16_t), kYmZero));
  d->account_types[0] = 4;
  d->account_types[2] = 99;
  Args type{txt(".Sales"), out_text()};
  for (auto [value, letter] : {std::pair{"Total", "Q"}, {".Sales", " "}, {".Costs", " "}}) {
    type[0] = txt(value);
    ASSERT_EQ(call("_GET_ACCOUNT_TYPE_", type), 0);
    EXPECT_EQ(type[1].text, letter) << value;
  }
  const int32_t list = make_list({});
  ASSERT_EQ(call("_GET_ACCOUNTS_OF_TYPE_", {txt("q"), num(list)}), 0);
  EXPECT_EQ(list_items(list), Names{"Total       "});
  // The getter answers a blank for .Costs too, but its code is 99 and not 0, so the blank type
  // lists .Sales alone. The same list is passed again and Total is no longer in it.
  ASSERT_EQ(call("_GET_ACCOUNTS_OF_TYPE_", {txt(" "), num(list)}), 0);
  EXPECT_EQ(list_items(list), Names{".Sales      "});
  MessageRecorder log;
  EXPECT_EQ(call("_GET_ACCOUNTS_OF_TYPE_", {txt("!"), num(list)}), -1);
  EXPECT_TRUE(log.has(msg583::kBadAccountType));

  // Renames: a taken name and a name over 200 characters are refused; a longer one widens.
  EXPECT_EQ(call("_SET_DIM_VALUE_", {txt("ACCOUNT"), txt(".Sales"), txt(".Costs")}), -1);
  EXPECT_TRUE(log.has(msg583::kValueExists));
  // 201 characters is one over the limit. The width is still 12 afterwards, so refused renames
  // widen nothing. The accepted name has 19 characters and does not fit in 12; after it Total must
  // still be found, and .Sales no longer.
  EXPECT_EQ(call("_SET_DIM_VALUE_", {txt("ACCOUNT"), txt(".Sales"), txt(std::string(201, 'x'))}), -1);
  EXPECT_TRUE(log.has(msg583::kNameTooLong));
  EXPECT_EQ(d->long_labels.width, 12);
  ASSERT_EQ(call("_SET_DIM_VALUE_", {txt("ACCOUNT"), txt(".Sales"), txt(".Sales of the group")}), 0);
  EXPECT_EQ(voq::model::member_of_value(d, ".Sales of the group"), 1);
  EXPECT_EQ(voq::model::member_of_value(d, "Total"), 0);
  EXPECT_EQ(voq::model::member_of_value(d, ".Sales"), -1);
}

TEST(ColumnLetters, RoundTrip) {
  using voq::model::column_letters;
  using voq::model::column_number;
  // The sum 26 + 26^2 + ... + 26^8, the last number that eight letters can write.
  const int64_t largest = 217180147158;  // ZZZZZZZZ
  // The digits run from A = 1 to Z = 26, without a zero: 27 is 1 * 26 + 1, so AA, and XFD is 24 *
  // 676 + 6 * 26 + 4 = 16384. The pairs 26 and 27, 702 and 703 stand on both sides of a change of
  // length.
  const std::pair<int64_t, const char*> table[] = {{1, "A"},
                                                   {26, "Z"},
                                                   {27, "AA"},
                                                   {52, "AZ"},
                                                   {53, "BA"},
                                                   {702, "ZZ"},
                                                   {703, "AAA"},
                                                   {16384, "XFD"},
                                                   {largest, "ZZZZZZZZ"},
                                                   {largest - 1, "ZZZZZZZY"}};
  for (const auto& [n, letters] : table) {
    EXPECT_EQ(column_letters(n), letters) << n;
    EXPECT_EQ(column_number(letters), n) << letters;
  }
  EXPECT_EQ(column_number("xfd"), 16384);
  EXPECT_EQ(column_letters(largest + 1), "") << "nine letters";
  EXPECT_EQ(column_letters(0), "");
  // These give no number at all, where a 0 or a wrapped result could pass for an answer: the long
  // run of Z is worth more than an int64_t holds.
  for (const char* bad : {"", "A1", "AAAAAAAAA", "ZZZZZZZZZZZZZZZZZZZZ", "A B"})
    EXPECT_FALSE(column_number(bad).has_value()) << bad;
}

}  // namespace
}  // namespace model_test
