// ZELL Model value ranges and total display: ranges read from repeated items, blank totals and the
// total flag; the attributes and ranges reach the table viewer's HTML page.
#include "support/chromium.h"
#include "zell_attributes_fixture.h"

using namespace voq;
using namespace voq::cube;
using namespace cube_test;
using namespace cube_test::attributes;

namespace {

TEST_F(ZellAttributesTest, RangesAreReadFromRepeatedItemsAndTheFirstThatHoldsWins) {
  TestList ranges;
  EXPECT_NE(call("_SET_RANGE_", {"X", "SUM"}, nullptr, 0), 0);  // argument count
  Args no_table = {HostCallArgument::str("X"), HostCallArgument::str("SUM"),
                   HostCallArgument::num(ranges.id)};
  messages_->clear();
  EXPECT_EQ(host_call_method(object_, "_SET_RANGE_", no_table), -1);
  EXPECT_TRUE(messages_->has(msg146::kTableNotMade));
  ASSERT_EQ(make_table(), 0);
  ASSERT_EQ(attach_viewer(), 0);
  // Two ranges from the first and second items of each name; a third MIN alone is ignored; a
  // missing bound is the extreme double; colours keep their case.
  ranges.text("COLOR", "red").number("MIN", 0).number("MAX", 10);
  ranges.text("COLOR", "blue").text("BACKGROUND_COLOR", "Gray").number("MIN", host_missing_value());
  ranges.number("MAX", host_missing_value()).number("MIN", 99);
  ranges.text("PATTERN", "50%");
  TestList range_font;
  range_font.text("FAMILY", "Mono");
  host_list_insert_sublist(ranges.record, range_font.id, -1, "FONT", 4);
  Args set = {HostCallArgument::str("X"), HostCallArgument::str("SUM"), HostCallArgument::num(ranges.id)};
  updates();
  ASSERT_EQ(host_call_method(object_, "_SET_RANGE_", set), 0) << messages_->dump();
  EXPECT_EQ(updates(), 2);  // once for the model, once more at the end
  int32_t count = 0;
  ClassDescriptor* stats = model()->stats_descriptor;
  int32_t sum = -1;
  ASSERT_EQ(find_class_value(model(), nullptr, stats, "SUM", 3, &sum), 0);
  const ValueRange* r = pair_ranges(model(), 0, sum, &count);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(text_of(r[0].color, r[0].color_length), "red");
  EXPECT_EQ(r[0].low, 0);
  EXPECT_EQ(r[0].high, 10);
  EXPECT_EQ(text_of(r[1].color, r[1].color_length), "blue");
  EXPECT_EQ(r[0].pattern, 50);  // the first PATTERN item belongs to the first range
  EXPECT_EQ(r[1].pattern, 0);
  EXPECT_NE(r[0].font_list, 0);
  EXPECT_NE(r[0].font_list, range_font.id);  // the range's own copy
  EXPECT_EQ(r[1].low, -DBL_MAX);
  EXPECT_EQ(r[1].high, DBL_MAX);
  // The RANGE list is the list as given plus the pair.
  TestList back;
  Args get = {HostCallArgument::str("X"), HostCallArgument::str("SUM"), HostCallArgument::num(back.id)};
  ASSERT_EQ(host_call_method(object_, "_GET_RANGE_", get), 0);
  EXPECT_EQ(back.record->item_count, ranges.record->item_count + 2);
  EXPECT_EQ(item_text(back.record, "_ANLSYS_"), "X");
  EXPECT_EQ(item_text(back.record, "_STATS_"), "SUM");
  EXPECT_NE(sublist(class_list("_ANLSYS_"), "RANGE"), nullptr);

  // The first range that holds the value wins: row a (sum 8) lies in both, row bb (16) in the
  // second only.
  DisplayAttributes side;
  ASSERT_EQ(cell_text({1}, {1, 2}, &side), "8.00");
  EXPECT_EQ(text_of(side.foreground, side.foreground_length), "red");
  DisplayAttributes large;
  ASSERT_EQ(cell_text({2}, {1, 2}, &large), "16.00");
  EXPECT_EQ(text_of(large.foreground, large.foreground_length), "blue");
  EXPECT_EQ(large.background, nullptr);  // the first BACKGROUND_COLOR item is the first range's
  EXPECT_EQ(text_of(side.background, side.background_length), "Gray");
  // N is another pair: no range.
  DisplayAttributes n;
  cell_text({1}, {1, 1}, &n);
  EXPECT_EQ(n.foreground, nullptr);

  // A range without its MAX: -1, the ranges stay as they were.
  TestList broken;
  broken.text("COLOR", "red").number("MIN", 0).number("MAX", 1).text("COLOR", "blue").number("MIN", 1);
  Args set_broken = {HostCallArgument::str("X"), HostCallArgument::str("SUM"),
                     HostCallArgument::num(broken.id)};
  updates();
  messages_->clear();
  EXPECT_EQ(host_call_method(object_, "_SET_RANGE_", set_broken), -1);
  EXPECT_TRUE(messages_->has(msg584::kRangeBoundMissing)) << messages_->dump();  // never a silent -1
  EXPECT_EQ(updates(), 0);
  r = pair_ranges(model(), 0, sum, &count);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(r[0].high, 10);
  // Unknown pattern and unknown pair.
  TestList bad_pattern;
  bad_pattern.text("PATTERN", "60%").number("MIN", 0).number("MAX", 1);
  Args set_bad = {HostCallArgument::str("X"), HostCallArgument::str("SUM"),
                  HostCallArgument::num(bad_pattern.id)};
  messages_->clear();
  EXPECT_EQ(host_call_method(object_, "_SET_RANGE_", set_bad), -1);
  EXPECT_TRUE(messages_->has(msg584::kUnknownPattern));
  Args unknown = {HostCallArgument::str("Z"), HostCallArgument::str("SUM"), HostCallArgument::num(back.id)};
  messages_->clear();
  const int32_t items_before = back.record->item_count;
  EXPECT_EQ(host_call_method(object_, "_GET_RANGE_", unknown), -1);
  EXPECT_TRUE(messages_->has(msg584::kUnknownClassValue));
  EXPECT_EQ(back.record->item_count, items_before);
  // An empty list removes the ranges.
  TestList empty;
  Args clear = {HostCallArgument::str("X"), HostCallArgument::str("SUM"), HostCallArgument::num(empty.id)};
  EXPECT_EQ(host_call_method(object_, "_SET_RANGE_", clear), 0);
  pair_ranges(model(), 0, sum, &count);
  EXPECT_EQ(count, 0);
  ASSERT_EQ(host_call_method(object_, "_GET_RANGE_", get), 0);
  EXPECT_EQ(back.record->item_count, 0);
}

// A script's `item` keeps one item of a name, so ranges also come one sublist each, in order. A
// range holds (MIN, MAX]: the value 8 of row a lies outside a range whose MIN is 8.
TEST_F(ZellAttributesTest, RangesGivenAsSublistsHoldTheValuesAboveMinUpToMax) {
  ASSERT_EQ(make_table(), 0);
  TestList low, high, ranges;
  low.text("COLOR", "red").number("MIN", host_missing_value()).number("MAX", 8);
  high.text("COLOR", "green").number("MIN", 8).number("MAX", host_missing_value());
  host_list_insert_sublist(ranges.record, low.id, -1, "LOW", 3);
  host_list_insert_sublist(ranges.record, high.id, -1, "HIGH", 4);
  Args set = {HostCallArgument::str("X"), HostCallArgument::str("SUM"), HostCallArgument::num(ranges.id)};
  ASSERT_EQ(host_call_method(object_, "_SET_RANGE_", set), 0) << messages_->dump();
  DisplayAttributes a, bb;
  ASSERT_EQ(cell_text({1}, {1, 2}, &a), "8.00");
  EXPECT_EQ(text_of(a.foreground, a.foreground_length), "red");  // 8 is the first range's MAX
  ASSERT_EQ(cell_text({2}, {1, 2}, &bb), "16.00");
  EXPECT_EQ(text_of(bb.foreground, bb.foreground_length), "green");

  // A range sublist without an attribute or a bound says so; the ranges stay as they were.
  TestList bare, without_max, broken;
  bare.number("MIN", 0).number("MAX", 1);
  without_max.text("COLOR", "blue").number("MIN", 0);
  for (const auto& [second, message] :
       {std::pair{&bare, msg584::kRangeEmpty}, std::pair{&without_max, msg584::kRangeBoundMissing}}) {
    TestList list;
    host_list_insert_sublist(list.record, host_list_copy(low.record, kListWithSublists, 0, nullptr), -1, "A",
                             1);
    host_list_insert_sublist(list.record, host_list_copy(second->record, kListWithSublists, 0, nullptr), -1,
                             "B", 1);
    Args again = {HostCallArgument::str("X"), HostCallArgument::str("SUM"), HostCallArgument::num(list.id)};
    messages_->clear();
    EXPECT_EQ(host_call_method(object_, "_SET_RANGE_", again), -1);
    EXPECT_TRUE(messages_->has(message)) << messages_->dump();
    int32_t count = 0, sum = -1;
    ASSERT_EQ(find_class_value(model(), nullptr, model()->stats_descriptor, "SUM", 3, &sum), 0);
    pair_ranges(model(), 0, sum, &count);
    EXPECT_EQ(count, 2);
  }
}

// A list refused at any range leaves the pair as it was: its ranges, its RANGE list, its total
// display and the attributes its cells take.
TEST_F(ZellAttributesTest, ARefusedRangeListLeavesThePairAsItWas) {
  ASSERT_EQ(make_table(), 0);
  Args off = {HostCallArgument::str("X"), HostCallArgument::str("SUM"), HostCallArgument::str("OFF")};
  ASSERT_EQ(host_call_method(object_, "_SET_TOTAL_DISPLAY_", off), 0) << messages_->dump();
  TestList low, high, ranges;
  low.text("COLOR", "red").number("MIN", host_missing_value()).number("MAX", 8);
  high.text("BACKGROUND_COLOR", "green").number("MIN", 8).number("MAX", host_missing_value());
  host_list_insert_sublist(ranges.record, low.id, -1, "LOW", 3);
  host_list_insert_sublist(ranges.record, high.id, -1, "HIGH", 4);
  low.id = high.id = 0;
  Args set = {HostCallArgument::str("X"), HostCallArgument::str("SUM"), HostCallArgument::num(ranges.id)};
  ASSERT_EQ(host_call_method(object_, "_SET_RANGE_", set), 0) << messages_->dump();
  // What the pair holds: its RANGE list, its ranges and the attributes of a cell in each range.
  auto pair_state = [&] {
    TestList back;
    Args get = {HostCallArgument::str("X"), HostCallArgument::str("SUM"), HostCallArgument::num(back.id)};
    EXPECT_EQ(host_call_method(object_, "_GET_RANGE_", get), 0);
    std::string state = host_list_dump(back.record);
    int32_t count = 0, sum = -1;
    EXPECT_EQ(find_class_value(model(), nullptr, model()->stats_descriptor, "SUM", 3, &sum), 0);
    const ValueRange* r = pair_ranges(model(), 0, sum, &count);
    for (int32_t i = 0; i < count; ++i)
      state += " [" + std::to_string(r[i].low) + "," + std::to_string(r[i].high) + " " +
               text_of(r[i].color, r[i].color_length) + "/" +
               text_of(r[i].background_color, r[i].background_color_length) + " " +
               std::to_string(r[i].pattern) + " " + std::to_string(r[i].format_code) + " " +
               std::to_string(r[i].total_off) + "]";
    DisplayAttributes a, bb;
    state += " a=" + cell_text({1}, {1, 2}, &a);
    state += text_of(a.foreground, a.foreground_length);
    state += " bb=" + cell_text({2}, {1, 2}, &bb);
    state += text_of(bb.background, bb.background_length);
    return state;
  };
  const std::string before = pair_state();
  for (const char* held : {"[-", "red/", "/green", "a=8.00red", "bb=16.00green", "TOTAL_DISPLAY"})
    ASSERT_NE(before.find(held), std::string::npos) << held << "\n" << before;

  // Each list has a sound first range and a refused second one.
  struct Refused {
    const char* what;
    std::function<void(TestList&)> second;
    voq::MessageId message;
  };
  const Refused cases[] = {
      {"unknown colour",
       [](TestList& l) { l.text("COLOR", "nosuchcolour").number("MIN", 0).number("MAX", 1); },
       msg583::kColorUnknown},
      {"unknown background colour",
       [](TestList& l) { l.text("BACKGROUND_COLOR", "CX12").number("MIN", 0).number("MAX", 1); },
       msg583::kColorUnknown},
      {"no MAX", [](TestList& l) { l.text("COLOR", "blue").number("MIN", 0); }, msg584::kRangeBoundMissing},
      {"no attribute", [](TestList& l) { l.number("MIN", 0).number("MAX", 1); }, msg584::kRangeEmpty},
      {"unknown pattern", [](TestList& l) { l.text("PATTERN", "60%").number("MIN", 0).number("MAX", 1); },
       msg584::kUnknownPattern},
      {"bad format", [](TestList& l) { l.text("FORMAT", "10.20").number("MIN", 0).number("MAX", 1); },
       msg146::kFormatRefused},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.what);
    TestList first, second, list;
    first.text("COLOR", "yellow").number("MIN", host_missing_value()).number("MAX", host_missing_value());
    c.second(second);
    host_list_insert_sublist(list.record, first.id, -1, "A", 1);
    host_list_insert_sublist(list.record, second.id, -1, "B", 1);
    first.id = second.id = 0;
    Args again = {HostCallArgument::str("X"), HostCallArgument::str("SUM"), HostCallArgument::num(list.id)};
    messages_->clear();
    EXPECT_EQ(host_call_method(object_, "_SET_RANGE_", again), -1);
    EXPECT_TRUE(messages_->has(c.message)) << messages_->dump();
    EXPECT_EQ(pair_state(), before);
  }
}

TEST_F(ZellAttributesTest, RangesBlankTotalsAndKeepTheTotalFlag) {
  ASSERT_EQ(make_table(), 0);
  ClassDescriptor* stats = model()->stats_descriptor;
  int32_t sum = -1;
  ASSERT_EQ(find_class_value(model(), nullptr, stats, "SUM", 3, &sum), 0);
  TestList ranges;
  ranges.text("COLOR", "red").number("MIN", 0).number("MAX", 10);
  Args set = {HostCallArgument::str("X"), HostCallArgument::str("SUM"), HostCallArgument::num(ranges.id)};
  ASSERT_EQ(host_call_method(object_, "_SET_RANGE_", set), 0) << messages_->dump();
  int32_t count = 0;
  ValueRange* r = pair_ranges(model(), 0, sum, &count);
  ASSERT_EQ(count, 1);
  // A missing value compares as the smallest positive double: inside (0, 10].
  DisplayAttributes block;
  int32_t blank = -1;
  apply_cell_ranges(model(), 0, sum, host_missing_value(), &block, 0, &blank);
  EXPECT_EQ(blank, 0);
  EXPECT_EQ(text_of(block.foreground, block.foreground_length), "red");
  DisplayAttributes outside;
  apply_cell_ranges(model(), 0, sum, 10.5, &outside, 0, &blank);
  EXPECT_EQ(outside.foreground, nullptr);

  // With the total display flag off, total cells show blank; others do not.
  r[0].total_off = 1;
  const int32_t total_row = 4;  // a, bb, ccc, Total
  DisplayAttributes side;
  EXPECT_EQ(cell_text({total_row}, {1, 2}, &side), "");
  EXPECT_EQ(cell_text({total_row}, {1, 2}), "");  // also for a caller that asks for no attributes
  EXPECT_NE(cell_text({1}, {1, 2}), "");
  std::vector<HostCallArgument> text_args;
  TestList row, column;
  host_list_insert_number(row.record, total_row, -1);
  for (int32_t p : {1, 2}) host_list_insert_number(column.record, p, -1);
  text_args = {HostCallArgument::num(row.id), HostCallArgument::num(column.id), HostCallArgument::str(""),
               HostCallArgument::str("")};
  ASSERT_EQ(host_call_method(object_, "_GET_CELL_TEXT_", text_args), 0) << messages_->dump();
  EXPECT_EQ(host_trim(text_args[2].text), "");
  // The flag outlives new ranges: into the first range of a list, and alone (with an empty list)
  // into a zero-bound range of its own, so the call succeeds and the flag stays.
  TestList one;
  one.text("COLOR", "blue").number("MIN", 0).number("MAX", 5);
  Args set_one = {HostCallArgument::str("X"), HostCallArgument::str("SUM"), HostCallArgument::num(one.id)};
  ASSERT_EQ(host_call_method(object_, "_SET_RANGE_", set_one), 0);
  r = pair_ranges(model(), 0, sum, &count);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(r[0].total_off, 1);
  TestList empty;
  Args set_empty = {HostCallArgument::str("X"), HostCallArgument::str("SUM"),
                    HostCallArgument::num(empty.id)};
  EXPECT_EQ(host_call_method(object_, "_SET_RANGE_", set_empty), 0) << messages_->dump();
  r = pair_ranges(model(), 0, sum, &count);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(r[0].total_off, 1);
  EXPECT_EQ(r[0].color, nullptr);
  EXPECT_EQ(cell_text({total_row}, {1, 2}), "");
}

// A range's FORMAT shapes the figures of the cells it holds, whether or not the caller asks for the
// attributes, and beats the format of the cell's side; cells outside keep theirs.
TEST_F(ZellAttributesTest, ARangesFormatShapesTheFiguresItHolds) {
  ASSERT_EQ(make_table(), 0) << messages_->dump();
  // SUM of X: a/p 1+7 = 8, bb/p 5+11 = 16.
  const std::string outside = cell_text({2}, {1, 2});
  ASSERT_EQ(outside, host_trim(outside));
  TestList ranges;
  ranges.text("COLOR", "red").number("MIN", 4).number("MAX", 10).text("FORMAT", "F8.3");
  Args set = {HostCallArgument::str("X"), HostCallArgument::str("SUM"), HostCallArgument::num(ranges.id)};
  ASSERT_EQ(host_call_method(object_, "_SET_RANGE_", set), 0) << messages_->dump();
  EXPECT_EQ(host_trim(cell_text({1}, {1, 2})), "8.000");
  DisplayAttributes side;
  side.format_code = model()->format_code;
  side.format_width = 12;
  side.format_decimals = 1;
  EXPECT_EQ(host_trim(cell_text({1}, {1, 2}, &side)), "8.000");
  EXPECT_EQ(text_of(side.foreground, side.foreground_length), "red");
  EXPECT_EQ(cell_text({2}, {1, 2}), outside);
}

// Total display per pair: the text as set, the RANGE list filed under _ANLSYS_, total cells blank
// while OFF; another text is refused and changes nothing, and _SET_RANGE_ keeps the setting.
TEST_F(ZellAttributesTest, TotalDisplayBlanksTotalsOfItsPairAndIsKept) {
  std::string answer;
  EXPECT_EQ(call("_SET_TOTAL_DISPLAY_", {"X", "SUM", "OFF"}), -1);  // no table yet
  EXPECT_TRUE(messages_->has(msg146::kTableNotMade));
  ASSERT_EQ(make_table(), 0);
  ASSERT_EQ(attach_viewer(), 0);
  updates();
  EXPECT_EQ(get("_GET_TOTAL_DISPLAY_", {"X", "SUM"}), " ");
  const int32_t total_row = 4;  // a, bb, ccc, Total
  const std::string shown = cell_text({total_row}, {1, 2});
  ASSERT_NE(shown, "");

  struct Refused {
    std::vector<std::string> args;
    MessageId message;
  };
  for (const Refused& r : {Refused{{"Z", "SUM", "OFF"}, msg584::kUnknownClassValue},
                           Refused{{"X", "NOSUCH", "OFF"}, msg584::kUnknownClassValue},
                           Refused{{"X", "SUM", ""}, msg584::kEmptyTotalDisplay}}) {
    messages_->clear();
    EXPECT_EQ(call("_SET_TOTAL_DISPLAY_", r.args), -1) << r.args[0] << r.args[1];
    EXPECT_TRUE(messages_->has(r.message)) << messages_->dump();
  }
  EXPECT_EQ(get("_GET_TOTAL_DISPLAY_", {"Z", "SUM"}), "<rc>");
  EXPECT_EQ(updates(), 0);

  ASSERT_EQ(call("_SET_TOTAL_DISPLAY_", {"X", "SUM", "off"}), 0) << messages_->dump();
  EXPECT_EQ(updates(), 1);
  EXPECT_EQ(get("_GET_TOTAL_DISPLAY_", {"X", "SUM"}), "off");
  EXPECT_EQ(cell_text({total_row}, {1, 2}), "");
  EXPECT_NE(cell_text({1}, {1, 2}), "");
  EXPECT_NE(cell_text({total_row}, {1, 1}), "");  // N of X: another pair
  HostListRecord* range = sublist(class_list("_ANLSYS_"), "RANGE");
  ASSERT_NE(range, nullptr);
  EXPECT_EQ(item_text(range, "TOTAL_DISPLAY") + item_text(range, "_ANLSYS_") + item_text(range, "_STATS_"),
            "offXSUM");

  // A text other than ON or OFF is refused with the pair and the text; the setting stays.
  messages_->clear();
  EXPECT_EQ(call("_SET_TOTAL_DISPLAY_", {"X", "SUM", "maybe"}), -1);
  const HostMessage* refused = messages_->find(msg584::kBadTotalDisplay);
  ASSERT_NE(refused, nullptr) << messages_->dump();
  EXPECT_EQ(refused->inserts, (std::vector<std::string>{"X", "SUM", "maybe"}));
  EXPECT_EQ(get("_GET_TOTAL_DISPLAY_", {"X", "SUM"}), "off");
  EXPECT_EQ(item_text(range, "TOTAL_DISPLAY"), "off");
  EXPECT_EQ(cell_text({total_row}, {1, 2}), "");
  ASSERT_EQ(call("_SET_TOTAL_DISPLAY_", {"X", "SUM", "OFF"}), 0);

  // New ranges keep the setting in the list as in the flag.
  TestList ranges;
  ranges.text("COLOR", "red").number("MIN", 0).number("MAX", 10);
  Args set = {HostCallArgument::str("X"), HostCallArgument::str("SUM"), HostCallArgument::num(ranges.id)};
  ASSERT_EQ(host_call_method(object_, "_SET_RANGE_", set), 0) << messages_->dump();
  EXPECT_EQ(get("_GET_TOTAL_DISPLAY_", {"X", "SUM"}), "OFF");
  EXPECT_EQ(cell_text({total_row}, {1, 2}), "");
  EXPECT_EQ(sublist(class_list("_ANLSYS_"), "RANGE"), range);  // one RANGE item for the pair

  ASSERT_EQ(call("_SET_TOTAL_DISPLAY_", {"X", "SUM", "On"}), 0);
  EXPECT_EQ(cell_text({total_row}, {1, 2}), shown);
}

// The HTML page of the command-line viewer carries the attributes: styles on the cells, labels and
// titles; with Chromium installed, the rendered DOM shows them too.
TEST_F(ZellAttributesTest, TheViewerPageShowsAttributesAndRanges) {
  ASSERT_EQ(make_table(), 0);
  TestList address;
  cell_address(&address, "bb");
  ASSERT_EQ(cell("_SET_CELL_BACKGROUND_COLOR_", address, {"yellow"}), 0);
  ASSERT_EQ(cell("_SET_CELL_BORDER_STYLE_", address, {"BOTTOM", "DOUBLE"}), 0);
  ASSERT_EQ(call("_SET_LBLCL_COLOR_", {"A", "ccc", "green"}), 0);
  ASSERT_EQ(call("_SET_TITLE_COLOR_", {"A", "purple"}), 0);
  TestList ranges;
  ranges.text("COLOR", "red").number("MIN", 0).number("MAX", 25);
  Args set = {HostCallArgument::str("X"), HostCallArgument::str("SUM"), HostCallArgument::num(ranges.id)};
  ASSERT_EQ(host_call_method(object_, "_SET_RANGE_", set), 0);
  TableGrid grid;
  std::string error;
  ASSERT_EQ(host_table_view(object_, &grid, &error), 0) << error;
  const std::string html = host_table_html(grid, "styled");
  EXPECT_NE(html.find("background-color:yellow"), std::string::npos) << html;
  EXPECT_NE(html.find("border-bottom:3px double"), std::string::npos);
  EXPECT_NE(html.find("color:green;\">ccc</th>"), std::string::npos);
  EXPECT_NE(html.find("color:purple;\">A</th>"), std::string::npos);
  EXPECT_NE(html.find("color:red;\">8.00"), std::string::npos);
  // A colour that is not a colour name is refused (583/1010) and never reaches the page.
  ASSERT_EQ(call("_SET_TITLE_COLOR_", {"B", "red;background:url(x)"}), -1);
  ASSERT_EQ(host_table_view(object_, &grid, &error), 0) << error;
  EXPECT_EQ(host_table_html(grid, "styled").find("url("), std::string::npos);

  const std::string browser = installed_chromium();
  if (browser.empty()) GTEST_SKIP() << "Chromium is not installed";
  const std::filesystem::path page = dir_ / "styled.html";
  std::ofstream(page) << html;
  const std::filesystem::path dom = dir_ / "styled-dom.html";
  const std::string command = dump_dom_command(browser, page, dom);
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(dom);
  const std::string rendered((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(rendered.find("background-color:yellow"), std::string::npos);
  EXPECT_NE(rendered.find("color:purple"), std::string::npos);
}

}  // namespace
