// The viewer side of the Consolidation Model: attachment, header shapes and header and cell answers
// through the request blocks (with the refusals of bad blocks and counts), the cell attribute list,
// soft and hard sizes, and scripted drags of values and dimensions. On the small FDB with every
// member shown: rows ACCOUNT (Total, Sales, Costs), columns ORG (NORTH, SOUTH) by CUR (EUR, USD).
#include <cctype>
#include <cmath>
#include <limits>

#include "dimension_layout.h"
#include "grid_index.h"
#include "model_fixture.h"
#include "model_internal.h"
#include "viewer_protocol.h"
#include "viewer_requests.h"
#include "voqhost/table_viewer.h"
#include "voqhost/viewer_blocks.h"

namespace model_test {
namespace {

namespace msg146 = voq::msg146;
namespace msg583 = voq::msg583;
using Path = std::vector<int32_t>;

// A run of cells of one row (TEVL).
class CellRequest : public Request {
 public:
  CellRequest(Path row, std::vector<Path> columns) : row_(std::move(row)), columns_(std::move(columns)) {
    cells.resize(columns_.size());
    for (std::size_t i = 0; i < cells.size(); ++i) {
      cells[i].column_address = columns_[i].data();
      cells[i].column_address_length = static_cast<int32_t>(columns_[i].size());
    }
    cells[0].row_address = row_.data();
    cells[0].row_address_length = static_cast<int32_t>(row_.size());
    std::copy(kViewerCellTag, kViewerCellTag + 4, block_.tag);
    block_.cell_count = static_cast<int32_t>(cells.size());
    block_.cells = cells.data();
    hang(&block_);
  }
  std::string text(std::size_t i) const { return std::string(cells[i].text, cells[i].text_length); }
  ViewerTagBlock& block() { return block_; }
  std::vector<ViewerCellRecord> cells;

 private:
  Path row_;
  std::vector<Path> columns_;
};

struct Shape {
  double count, deeper, size;
  std::string unit;
  bool operator==(const Shape&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Shape& s) {
  return o << s.count << "," << s.deeper << "," << s.size << ",'" << s.unit << "'";
}

class Viewer : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    small_fdb();
    ASSERT_EQ(attach("MLIB.SMALL"), 0);
    show_every_member(record());
  }

  int32_t attach_viewer() {
    const int32_t id = host_viewer_create();
    EXPECT_EQ(call("_ATTACH_VIEWER_", {num(id)}), 0);
    return id;
  }
  Shape shape(const char* method, const Path& path) {
    Args a{num(number_list(path)), out_number(), out_number(), out_number(), out_text(),
           out_number(),           out_text()};
    if (std::string(method) == "_GET_LABEL_HEADER_INFO_") a.pop_back();
    EXPECT_EQ(call(method, a), 0);
    return {a[1].number, a[2].number, a[3].number, a[4].text};
  }
  std::string cell_text(const Path& row, const Path& column) {
    Args a{num(number_list(row)), num(number_list(column)), out_text()};
    EXPECT_EQ(call("_GET_CELL_TEXT_", a), 0);
    return a[2].text == " " ? "" : a[2].text;
  }
  // The RESIZE sublists as "NAME: items".
  std::vector<std::string> resize_items() {
    std::vector<std::string> out;
    HostListRecord* resize = host_list_record(record()->resize_list_id);
    for (HostListItem* i = resize ? resize->first_item : nullptr; i; i = i->next) {
      std::string line = i->name + ":";
      for (const std::string& item : list_items(i->sublist)) line += " " + item;
      out.push_back(line);
    }
    return out;
  }
};

TEST_F(Viewer, ViewersAttachAndDetachWithTheirId) {
  const int32_t first = attach_viewer();
  const int32_t second = attach_viewer();
  ASSERT_EQ(host_viewer_calls(first).size(), 1u);
  EXPECT_EQ(host_viewer_calls(first)[0].method, "_SET_ATTRIBUTES_");
  EXPECT_EQ(item_text("VIEWERID"), "<absent>");  // numeric item
  double id = 0;
  host_list_get_named_number(model_, "VIEWERID", 8, 1, 1, &id);
  EXPECT_EQ(id, second);
  const int32_t list = number_list({});
  ASSERT_EQ(call("_GET_VIEWERS_", {num(list)}), 0);
  EXPECT_EQ(list_items(list),
            (std::vector<std::string>{std::to_string(double(first)), std::to_string(double(second))}));

  ASSERT_EQ(call("_DETACH_VIEWER_", {num(first)}), 0);
  host_list_get_named_number(model_, "VIEWERID", 8, 1, 1, &id);
  EXPECT_EQ(id, second);
  ASSERT_EQ(call("_DETACH_VIEWER_", {num(first)}), 0);  // no longer attached: nothing changes
  EXPECT_EQ(record()->viewer_count, 1);
  ASSERT_EQ(call("_DETACH_VIEWER_"), 0);
  host_list_get_named_number(model_, "VIEWERID", 8, 1, 1, &id);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(record()->viewer_count, 0);
}

// An object that is no viewer (it has no _SET_ATTRIBUTES_) is refused and not attached: the viewers
// and VIEWERID stay as they were, and the methods that notify the viewers go on working.
TEST_F(Viewer, AFailedAttachLeavesTheViewersAsTheyWere) {
  const int32_t viewer = attach_viewer();
  HostObject* other = make_model();  // a model: no _SET_ATTRIBUTES_
  ASSERT_NE(other, nullptr);
  MessageRecorder log;
  EXPECT_EQ(call("_ATTACH_VIEWER_", {num(other->number)}), -1);
  EXPECT_TRUE(log.has(voq::msg158::kMethodNotFound)) << log.dump();
  EXPECT_EQ(record()->viewer_count, 1);
  double id = 0;
  host_list_get_named_number(model_, "VIEWERID", 8, 1, 1, &id);
  EXPECT_EQ(id, viewer);
  const int32_t list = number_list({});
  ASSERT_EQ(call("_GET_VIEWERS_", {num(list)}), 0);
  EXPECT_EQ(list_items(list), (std::vector<std::string>{std::to_string(double(viewer))}));
  log.clear();
  EXPECT_EQ(call("_SET_FORMAT_", {txt("COMMA12.2")}), 0) << log.dump();
  EXPECT_EQ(call("_SET_MULTIPLIER_", {num(1000)}), 0) << log.dump();
  EXPECT_FALSE(log.has(voq::msg158::kMethodNotFound)) << log.dump();
  // Without a viewer before it, a refused attach leaves none.
  ASSERT_EQ(call("_DETACH_VIEWER_"), 0);
  EXPECT_EQ(call("_ATTACH_VIEWER_", {num(other->number)}), -1);
  EXPECT_EQ(record()->viewer_count, 0);
  host_list_get_named_number(model_, "VIEWERID", 8, 1, 1, &id);
  EXPECT_EQ(id, 0);
}

TEST_F(Viewer, HeaderShapesAndAnswers) {
  EXPECT_EQ(shape("_GET_COLUMN_HEADER_INFO_", {}), (Shape{2, 1, 0, "FIT"}));
  EXPECT_EQ(shape("_GET_COLUMN_HEADER_INFO_", {2}), (Shape{2, 0, 0, "FIT"}));
  EXPECT_EQ(shape("_GET_COLUMN_HEADER_INFO_", {2, 1}), (Shape{0, 0, 0, ""}));  // past the leaves
  EXPECT_EQ(shape("_GET_ROW_HEADER_INFO_", {}), (Shape{3, 0, 0, "FIT"}));
  EXPECT_EQ(shape("_GET_ROW_HEADER_INFO_", {1}), (Shape{1, 0, 0, "FIT"}));
  EXPECT_EQ(shape("_GET_LABEL_HEADER_INFO_", {}), (Shape{1, 1, 0, "FIT"}));
  EXPECT_EQ(shape("_GET_LABEL_HEADER_INFO_", {1}), (Shape{1, 0, 0, "FIT"}));

  HeaderRequest column({2, 2});
  ASSERT_EQ(call("_GET_COLUMN_INFO_", {num(column.id())}), 0);
  EXPECT_EQ(column.text(), cell_text({0}, {2, 2}));
  EXPECT_EQ(column.text(), "USD");
  // Labels and data are protected from the start (the model's data is read-only).
  const uint32_t label_protected = (record()->flags & voq::model::kModelProtectLabels) != 0 ? 0x20 : 0;
  ASSERT_NE(label_protected, 0u);
  EXPECT_EQ(column.record.flags, record()->column_justification | kJustifyMiddle | label_protected);
  EXPECT_EQ(column.unit(), "FIT");

  HeaderRequest row({2});
  ASSERT_EQ(call("_GET_ROW_INFO_", {num(row.id())}), 0);
  EXPECT_EQ(row.text(), cell_text({2}, {0}));
  EXPECT_EQ(row.record.flags, record()->row_justification | kJustifyLeft | kInfoSecondSize | label_protected);
  EXPECT_EQ(row.record.size, 1.0);
  EXPECT_EQ(row.unit(), "FIT");
  EXPECT_EQ(std::string(row.record.second_size_unit, 3), "FIT");

  // The corner: the upper level names ORG, the lower one the row dimension.
  HeaderRequest corner_top({1});
  ASSERT_EQ(call("_GET_CORNER_INFO_", {num(corner_top.id())}), 0);
  EXPECT_EQ(corner_top.text(), "ORG");
  HeaderRequest corner_rows({1, 1});
  ASSERT_EQ(call("_SET_SPLIT_CHARACTER_", {txt("ACCOUNT"), txt("/")}), 0);
  ASSERT_EQ(call("_GET_CORNER_INFO_", {num(corner_rows.id())}), 0);
  EXPECT_EQ(corner_rows.text(), "ACCOUNT");
  EXPECT_EQ(corner_rows.record.flags, kJustifyMiddle | kInfoSplitChar);
  EXPECT_EQ(corner_rows.record.split_char, '/');
  HeaderRequest corner_none({2, 9});
  ASSERT_EQ(call("_GET_CORNER_INFO_", {num(corner_none.id())}), 0);
  EXPECT_EQ(corner_none.text(), "");

  // HIDEMULT cuts a header at its bar.
  voq::model::DimensionRecord* org = voq::model::find_dimension(record(), "ORG", 3, nullptr, 0);
  std::memcpy(org->value_names.names, "NO|RTH", 6);
  record()->flags |= voq::model::kModelHideMultiplier;
  HeaderRequest cut({1});
  ASSERT_EQ(call("_GET_COLUMN_INFO_", {num(cut.id())}), 0);
  EXPECT_EQ(cut.text(), "NO");
}

TEST_F(Viewer, DataAnswersPackTextsWithFlagsAndMergedAttributes) {
  // Column side: SOUTH has LEFT, TOP and RIGHT borders and pattern 50; row side: Sales has TOP and
  // LEFT borders, bold font and a red colour.
  const int32_t bold = make_list({{"WEIGHT", "BOLD"}});
  ASSERT_EQ(call("_SET_DIM_BORDER_STYLE_", {txt("ORG"), txt("SOUTH"), txt("LEFT"), txt("DOUBLE")}), 0);
  ASSERT_EQ(call("_SET_DIM_BORDER_STYLE_", {txt("ORG"), txt("SOUTH"), txt("TOP"), txt("DOTTED")}), 0);
  ASSERT_EQ(call("_SET_DIM_BORDER_STYLE_", {txt("ORG"), txt("SOUTH"), txt("RIGHT"), txt("DOUBLE")}), 0);
  ASSERT_EQ(call("_SET_DIM_BACKGROUND_PATTERN_", {txt("ORG"), txt("SOUTH"), txt("50%")}), 0);
  ASSERT_EQ(call("_SET_DIM_BORDER_STYLE_", {txt("ACCOUNT"), txt(".Sales"), txt("LEFT"), txt("SOLID")}), 0);
  ASSERT_EQ(call("_SET_DIM_BORDER_STYLE_", {txt("ACCOUNT"), txt(".Sales"), txt("TOP"), txt("DASHED")}), 0);
  ASSERT_EQ(call("_SET_DIM_FONT_", {txt("ACCOUNT"), txt(".Sales"), num(bold)}), 0);
  ASSERT_EQ(call("_SET_DIM_FOREGROUND_COLOR_", {txt("ACCOUNT"), txt(".Sales"), txt("red")}), 0);

  CellRequest request({2}, {{1, 1}, {1, 2}, {2, 1}});
  ASSERT_EQ(call("_GET_DATA_", {num(request.id()), num(3)}), 0);
  EXPECT_EQ(record()->data_text_capacity, 600);
  for (std::size_t i = 0; i < 3; ++i) {
    const Path column = i == 0 ? Path{1, 1} : i == 1 ? Path{1, 2} : Path{2, 1};
    EXPECT_EQ(request.text(i), cell_text({2}, column)) << i;
    EXPECT_EQ(request.cells[i].flags, record()->row_justification | kJustifyRight | 0x20) << i;  // protected
    EXPECT_EQ(std::string(request.cells[i].color, request.cells[i].color_length), "RED");
    EXPECT_NE(request.cells[i].font, 0);
  }
  // The texts lie one after another in the buffer.
  EXPECT_EQ(request.cells[1].text, request.cells[0].text + request.cells[0].text_length);
  // Each side of the border from the dimension first in precedence (ACCOUNT) that sets it, whatever
  // axis it stands on; a side it leaves unset comes from the next.
  const voq::BorderRecord& south = request.cells[2].border;
  EXPECT_EQ(south.left.style, 1);
  EXPECT_EQ(south.top.style, 3);
  EXPECT_EQ(south.right.style, 5);
  EXPECT_EQ(request.cells[2].pattern, 50);
  EXPECT_EQ(request.cells[0].border.left.style, 1);
  const int32_t org_first = make_list({{"", "ORG"}, {"", "ACCOUNT"}, {"", "CUR"}});
  ASSERT_EQ(call("_SET_DIM_PRECEDENCE_", {num(org_first)}), 0);
  CellRequest swapped({2}, {{2, 1}});
  ASSERT_EQ(call("_GET_DATA_", {num(swapped.id()), num(1)}), 0);
  EXPECT_EQ(swapped.cells[0].border.left.style, 5);
  EXPECT_EQ(swapped.cells[0].border.top.style, 2);
  ASSERT_EQ(call("_SET_DIM_PRECEDENCE_", {num(make_list({{"", "ACCOUNT"}, {"", "ORG"}, {"", "CUR"}}))}), 0);

  // The same cell as an attribute list.
  const int32_t address = make_list({{"ACCOUNT", ".Sales"}, {"ORG", "SOUTH"}, {"CUR", "EUR"}});
  const int32_t out = number_list({});
  ASSERT_EQ(call("_GET_CELL_ATTRIBUTES_", {num(address), num(out)}), 0);
  const std::vector<std::string> items = list_items(out);
  ASSERT_EQ(items.size(), 12u);
  EXPECT_EQ(items[0], "COLOR=RED");
  EXPECT_EQ(items[1], "BACKGROUND_COLOR=DEFAULT");
  EXPECT_EQ(items[2], "FONT=<list>");
  EXPECT_EQ(items[4], "PATTERN=50%");
  EXPECT_EQ(items[6], "PROTECT=Y");
  EXPECT_EQ(items[10], "TEXT=" + cell_text({2}, {2, 1}));
  int32_t border = 0;
  host_list_get_named_sublist(host_list_record(out), "BORDER", 6, 1, 1, &border);
  int32_t left = 0, top = 0;
  host_list_get_named_sublist(host_list_record(border), "LEFT", 4, 1, 1, &left);
  host_list_get_named_sublist(host_list_record(border), "TOP", 3, 1, 1, &top);
  EXPECT_EQ(list_items(left)[2], "BORDER_STYLE=SOLID");
  EXPECT_EQ(list_items(top)[2], "BORDER_STYLE=DASHED");

  MessageRecorder log;
  const int32_t short_address = make_list({{"ACCOUNT", ".Sales"}, {"ORG", "SOUTH"}});
  EXPECT_EQ(call("_GET_CELL_ATTRIBUTES_", {num(short_address), num(out)}), -1);
  EXPECT_TRUE(log.has(msg583::kAddressLengthDiffers)) << log.dump();
  const int32_t no_cur = make_list({{"ACCOUNT", ".Sales"}, {"ORG", "SOUTH"}, {"CURX", "EUR"}});
  EXPECT_EQ(call("_GET_CELL_ATTRIBUTES_", {num(no_cur), num(out)}), -1);
  EXPECT_TRUE(log.has(msg583::kAddressItemMissing)) << log.dump();
}

// Requests whose block does not hold what the call names are refused before anything is read:
// to every attached viewer as _SET_MSG_, or to the log without one.
TEST_F(Viewer, BadBlocksAndCountsAreRefused) {
  MessageRecorder log;
  const int32_t bare = number_list({1});
  EXPECT_EQ(call("_GET_ROW_INFO_", {num(bare)}), -1);
  EXPECT_TRUE(log.has(msg146::kViewerNotAttached));
  const int32_t viewer = attach_viewer();
  host_viewer_clear(viewer);
  log.clear();
  EXPECT_EQ(call("_GET_DATA_", {num(bare), num(1)}), -1);
  ASSERT_EQ(host_viewer_calls(viewer).size(), 1u);
  EXPECT_EQ(host_viewer_calls(viewer)[0].method, "_SET_MSG_");
  EXPECT_FALSE(log.has(msg146::kViewerNotAttached));

  HeaderRequest empty({});
  EXPECT_EQ(call("_GET_COLUMN_INFO_", {num(empty.id())}), -1);
  HeaderRequest long_path({1, 1, 1, 1, 1, 1, 1, 1});
  EXPECT_EQ(call("_GET_COLUMN_INFO_", {num(long_path.id())}), -1);
  struct Case {
    double count;
    int32_t cells_in_block;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Case& c : std::vector<Case>{{3, 2}, {-1, 2}, {1.5, 2}, {nan, 2}, {1e12, 2}, {1, 0}}) {
    CellRequest request({1}, {{1, 1}, {1, 2}});
    request.block().cell_count = c.cells_in_block;
    host_viewer_clear(viewer);
    EXPECT_EQ(call("_GET_DATA_", {num(request.id()), num(c.count)}), -1) << c.count;
    EXPECT_EQ(call("_SET_DATA_", {num(request.id()), num(c.count)}), -1) << c.count;
    EXPECT_EQ(host_viewer_calls(viewer).size(), 2u);
    EXPECT_EQ(request.cells[0].text, nullptr);
  }
  CellRequest overlong({1}, {{1, 1}});
  overlong.cells[0].column_address_length = 1 << 30;
  EXPECT_EQ(call("_GET_DATA_", {num(overlong.id()), num(1)}), -1);
  CellRequest fine({1}, {{1, 1}});
  EXPECT_EQ(call("_GET_DATA_", {num(fine.id()), num(1)}), 0);
  EXPECT_EQ(fine.text(0), cell_text({1}, {1, 1}));
  EXPECT_EQ(call("_DETACH_VIEWER_"), 0);
}

TEST_F(Viewer, SoftAndHardSizes) {
  // Two reports for one row keep the larger; a soft clear forgets them.
  for (double size : {30.0, 20.0}) {
    HeaderRequest report({2}, kInfoMeasured);
    report.record.size = size;
    report.record.second_size = 40;
    ASSERT_EQ(call("_SET_ROW_INFO_", {num(report.id())}), 0);
  }
  HeaderRequest row({2});
  ASSERT_EQ(call("_GET_ROW_INFO_", {num(row.id())}), 0);
  EXPECT_EQ(row.record.size, 30);
  EXPECT_EQ(row.unit(), "PT ");
  EXPECT_EQ(row.record.second_size, 40);
  EXPECT_EQ(row.record.flags & kInfoSizeSet, 0u);
  ASSERT_EQ(call("_CLEAR_SOFT_RESIZES_"), 0);
  HeaderRequest cleared({2});
  ASSERT_EQ(call("_GET_ROW_INFO_", {num(cleared.id())}), 0);
  EXPECT_EQ(cleared.record.size, 1.0);
  EXPECT_EQ(cleared.unit(), "FIT");

  // A hard width and header height on one column: one COLUMN1 sublist; a second width replaces SIZE.
  ASSERT_EQ(call("_RESIZE_COLUMN_", {num(number_list({1, 2})), num(70)}), 0);
  ASSERT_EQ(call("_RESIZE_COLUMN_DIM_", {num(number_list({1, 2})), num(18), num(0)}), 0);
  ASSERT_EQ(call("_RESIZE_COLUMN_", {num(number_list({1, 2})), num(75)}), 0);
  EXPECT_EQ(resize_items(),
            (std::vector<std::string>{"COLUMN1: ADDRESS=<list> SIZE=75.000000 HEIGHT=18.000000"}));
  EXPECT_EQ(shape("_GET_COLUMN_HEADER_INFO_", {1}), (Shape{2, 0, 0, "FIT"}));
  ASSERT_EQ(call("_RESIZE_COLUMN_DIM_", {num(number_list({1})), num(22)}), 0);
  EXPECT_EQ(shape("_GET_COLUMN_HEADER_INFO_", {1}), (Shape{2, 0, 22, "PT "}));

  // A soft width next to it; while held, the soft one answers "FIT" and the hard one its points.
  HeaderRequest measured({2, 1}, kInfoMeasured);
  measured.record.size = 50;
  ASSERT_EQ(call("_SET_COLUMN_INFO_", {num(measured.id())}), 0);
  ASSERT_EQ(call("_HOLD_SOFT_RESIZES_"), 0);
  ASSERT_EQ(call("_CLEAR_SOFT_RESIZES_"), 0);  // held: kept
  HeaderRequest soft({2, 1});
  HeaderRequest hard({1, 2});
  ASSERT_EQ(call("_GET_COLUMN_INFO_", {num(soft.id())}), 0);
  ASSERT_EQ(call("_GET_COLUMN_INFO_", {num(hard.id())}), 0);
  EXPECT_EQ(soft.unit(), "FIT");
  EXPECT_EQ(hard.unit(), "PT ");
  EXPECT_EQ(hard.record.size, 75);
  EXPECT_EQ(hard.record.flags & (kJustifyMiddle | kInfoSizeSet), kJustifyMiddle | kInfoSizeSet);
  EXPECT_EQ(soft.record.flags & kInfoSizeSet, 0u);
  // Released: the next clear is skipped, the one after clears the soft width only.
  ASSERT_EQ(call("_RELEASE_SOFT_RESIZES_"), 0);
  ASSERT_EQ(call("_CLEAR_SOFT_RESIZES_"), 0);
  EXPECT_NE(voq::model::find_size_entry(record(), Path{2, 1}.data(), 2, voq::model::kColumnAxis), nullptr);
  ASSERT_EQ(call("_CLEAR_SOFT_RESIZES_"), 0);
  EXPECT_EQ(voq::model::find_size_entry(record(), Path{2, 1}.data(), 2, voq::model::kColumnAxis), nullptr);
  EXPECT_NE(voq::model::find_size_entry(record(), Path{1, 2}.data(), 2, voq::model::kColumnAxis), nullptr);

  // Refused: a report longer than the displayed dimensions; a resize list that is no position list,
  // with the reason (583/1082); one past the axis sets nothing and warns (583/1083); under
  // SPREADSHEET a resize list one position too long drops it, two too long store nothing.
  HeaderRequest too_long({1, 1, 1, 1}, kInfoMeasured);
  EXPECT_EQ(call("_SET_ROW_INFO_", {num(too_long.id())}), -1);
  for (const char* method : {"_RESIZE_COLUMN_", "_RESIZE_ROW_", "_RESIZE_COLUMN_DIM_", "_RESIZE_ROW_DIM_"}) {
    for (const int32_t positions : {make_list({}), make_list({{"ACCOUNT", "Total"}})}) {
      MessageRecorder log;
      EXPECT_EQ(call(method, {num(positions), num(12)}), -1) << method;
      EXPECT_TRUE(log.has(voq::msg583::kPositionListRefused)) << method << "\n" << log.dump();
    }
    MessageRecorder log;
    EXPECT_EQ(call(method, {num(number_list({1, 1, 1, 1})), num(12)}), 0) << method;
    EXPECT_TRUE(log.has(voq::msg583::kResizePastAxis)) << method << "\n" << log.dump();
  }
  EXPECT_EQ(resize_items().size(), 2u) << "nothing stored by the refusals";
  record()->flags |= voq::model::kModelSpreadsheet;
  ASSERT_EQ(call("_RESIZE_ROW_", {num(number_list({3, 1})), num(12)}), 0);
  ASSERT_EQ(call("_RESIZE_ROW_", {num(number_list({1, 1, 1})), num(13)}), 0);
  record()->flags &= ~voq::model::kModelSpreadsheet;
  const voq::model::SizeIndexEntry* third = voq::model::find_size_entry(record(), Path{3}.data(), 1, 1);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->height, 12);
  EXPECT_EQ(voq::model::find_size_entry(record(), Path{1}.data(), 1, 1), nullptr);
  EXPECT_EQ(resize_items().size(), 3u);  // COLUMN1, COLUMN2 and ROW1

  ASSERT_EQ(call("_CLEAR_ALL_RESIZES_"), 0);
  EXPECT_TRUE(resize_items().empty());
  EXPECT_EQ(voq::model::find_size_entry(record(), Path{1, 2}.data(), 2, voq::model::kColumnAxis), nullptr);
}

TEST_F(Viewer, OperationWords) {
  using voq::model::dnd_operation_code;
  EXPECT_EQ(dnd_operation_code("mov"), 6083);
  EXPECT_EQ(dnd_operation_code("Copy"), 3007);
  EXPECT_EQ(dnd_operation_code("L"), 6219);
  EXPECT_EQ(dnd_operation_code("MOVES"), 0);
  EXPECT_EQ(dnd_operation_code(""), 0);
}

// Scripted drags on a dimension of five values (a..e) on the rows and PER on the columns.
class Drag : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    consobj_test::write_fdb_with_cells("MLIB", "FIVE",
                                       {{"LETTER", {"a", "b", "c", "d", "e"}, 8, 'A'},
                                        {"PER", {"JAN", "FEB"}, 8, 'P'},
                                        {"ORG", {"N", "S"}, 8, 'O'}},
                                       {{{0, 0, 0}, 1.0}}, 2);
    ASSERT_EQ(attach("MLIB.FIVE"), 0);
    show_every_member(record());
  }
  std::vector<std::string> letters() {
    const int32_t list = number_list({});
    EXPECT_EQ(call("_GET_DISPLAYED_DIM_VALUES_", {txt("LETTER"), num(list), out_number()}), 0);
    std::vector<std::string> values;
    for (const std::string& item : list_items(list)) values.push_back(item.substr(item.find('=') + 1));
    return values;
  }
  std::string representation() {
    const int32_t list = number_list({});
    EXPECT_EQ(call("_GET_DRAG_DATA_", {num(list)}), 0);
    int32_t reps = 0;
    host_list_get_named_sublist(host_list_record(list), "REPS", 4, 1, 1, &reps);
    return list_items(reps).at(0);
  }
  std::string column_dim() {
    Args a{out_text()};
    EXPECT_EQ(call("_GET_COLUMN_DIM_", a), 0);
    return std::string(voq::model::strip(a[0].text));
  }
  std::vector<std::string> order() {
    const int32_t list = number_list({});
    EXPECT_EQ(call("_GET_DIM_ORDER_", {num(list)}), 0);
    return list_items(list);
  }
};

TEST_F(Drag, MoveDimValueMovesBlocks) {
  using Names = std::vector<std::string>;
  struct Case {
    const char *first, *last, *target, *placement;
    int result;
    Names order;
  };
  const Case cases[] = {
      {"b", "c", "e", "A", 0, {"a", "d", "e", "b", "c"}},
      {"e", "d", "b", "B", 0, {"a", "d", "e", "b", "c"}},
      {"b", "c", "a", "", 0, {"a", "b", "c", "d", "e"}},  // right behind the value before: unchanged
      {"b", "d", "c", "A", -1, {"a", "b", "c", "d", "e"}},
      {"b", "c", "e", "X", -1, {"a", "b", "c", "d", "e"}},
      {"b", "z", "e", "A", -1, {"a", "b", "c", "d", "e"}},
  };
  for (const Case& c : cases) {
    show_every_member(record());
    MessageRecorder log;
    Args args{txt("LETTER"), txt(c.first), txt(c.last), txt(c.target)};
    if (*c.placement) args.push_back(txt(c.placement));
    EXPECT_EQ(call("_MOVE_DIM_VALUE_", args), c.result) << c.first << c.last << c.target << c.placement;
    EXPECT_EQ(letters(), c.order) << c.first << c.last << c.target << c.placement;
  }
  MessageRecorder log;
  EXPECT_EQ(call("_MOVE_DIM_VALUE_", {txt("LETTER"), txt("b"), txt("d"), txt("c")}), -1);
  EXPECT_TRUE(log.has(msg146::kDropOntoItself));
  EXPECT_EQ(call("_MOVE_DIM_VALUE_", {txt("LETTER"), txt("b"), txt("b"), txt("c"), txt("Q")}), -1);
  EXPECT_TRUE(log.has(msg583::kBadPosition));
}

TEST_F(Drag, DraggingRowHeadersReordersValues) {
  const std::string rep = representation();
  EXPECT_EQ(rep.rfind("_CNS_DATA_", 0), 0u);
  const int32_t description = number_list({});
  // Rows b..c dragged (column lists end in 0: not on the columns) and dropped on row e.
  ASSERT_EQ(call("_DROP_DATA_", {txt(rep), txt("MOVE"), num(description), num(number_list({2})),
                                 num(number_list({0})), num(number_list({3})), num(number_list({0}))}),
            0);
  EXPECT_EQ(list_items(description), (std::vector<std::string>{"LETTER", "b", "c"}));
  Args accept{txt(rep),  txt("mov"), num(description), num(number_list({5})), num(number_list({0})),
              out_text()};
  ASSERT_EQ(call("_DROP_TEXT_", accept), 0);
  EXPECT_EQ(accept[5].text, " ");
  EXPECT_EQ(list_items(description), (std::vector<std::string>{"LETTER", "b", "c", "e"}));
  ASSERT_EQ(call("_DROP_MOVE_", {txt(rep), txt("MOVE"), num(description), num(0), num(0)}), 0);
  EXPECT_EQ(letters(), (std::vector<std::string>{"a", "d", "e", "b", "c"}));

  // Another task's representation: the drop does nothing; the target check answers " " and leaves
  // the description alone.
  const std::string foreign = "_CNS_DATA_999:" + std::to_string(model_->number);
  Args other{txt(foreign),          txt("MOVE"),           num(description),
             num(number_list({5})), num(number_list({0})), out_text()};
  ASSERT_EQ(call("_DROP_TEXT_", other), 0);
  EXPECT_EQ(other[5].text, " ");
  EXPECT_EQ(list_items(description).size(), 4u);
  ASSERT_EQ(call("_DROP_MOVE_", {txt(foreign), txt("MOVE"), num(description), num(0), num(0)}), 0);
  EXPECT_EQ(letters(), (std::vector<std::string>{"a", "d", "e", "b", "c"}));

  // Lists that reach past the displayed dimensions are refused.
  const int32_t fresh = number_list({});
  EXPECT_EQ(
      call("_DROP_DATA_", {txt(rep), txt("MOVE"), num(fresh), num(number_list({1, 1, 1, 1})),
                           num(number_list({0})), num(number_list({1, 1, 1, 1})), num(number_list({0}))}),
      -1);
  const int32_t three = make_list({{"", "LETTER"}, {"", "a"}, {"", "a"}});
  Args refuse{txt(rep),  txt("MOVE"), num(three), num(number_list({0})), num(number_list({1, 1, 1, 1})),
              out_text()};
  EXPECT_EQ(call("_DROP_TEXT_", refuse), 1);
  EXPECT_EQ(refuse[5].text, "C");
}

TEST_F(Drag, DataOfAnObjectWhoseNumberExtendsThisOneIsNotOwn) {
  // Object 12 must not take object 123's data for its own; its own name in any case still counts.
  const std::string rep = representation();
  std::string lower = rep;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const struct {
    std::string text;
    bool own;
  } cases[] = {{rep, true}, {lower, true}, {rep + "3", false}, {rep + "0", false}};
  for (const auto& c : cases) {
    const int32_t description = number_list({});
    ASSERT_EQ(call("_DROP_DATA_", {txt(c.text), txt("MOVE"), num(description), num(number_list({2})),
                                   num(number_list({0})), num(number_list({3})), num(number_list({0}))}),
              0);
    EXPECT_EQ(list_items(description).size(), c.own ? 3u : 0u) << c.text;
  }
}

TEST_F(Drag, DraggingADimensionNameMovesTheDimension) {
  ASSERT_EQ(order(), (std::vector<std::string>{"LETTER", "PER", "ORG"}));
  ASSERT_EQ(column_dim(), "PER");
  const std::string rep = representation();
  // The row dimension's name (corner, bottom level, label column 1) onto PER's name (corner, top).
  const int32_t description = number_list({});
  ASSERT_EQ(
      call("_DROP_DATA_", {txt(rep), txt("MOVE"), num(description), num(number_list({0})),
                           num(number_list({1, -1})), num(number_list({0})), num(number_list({1, -1}))}),
      0);
  EXPECT_EQ(list_items(description), (std::vector<std::string>{"LETTER", "a", "a"}));
  Args accept{txt(rep),  txt("MOVE"), num(description), num(number_list({0})), num(number_list({-1})),
              out_text()};
  ASSERT_EQ(call("_DROP_TEXT_", accept), 0);
  EXPECT_EQ(list_items(description), (std::vector<std::string>{"LETTER", "PER"}));
  EXPECT_NE(record()->flags & voq::model::kModelDropOtherAxis, 0u);
  ASSERT_EQ(call("_DROP_MOVE_", {txt(rep), txt("MOVE"), num(description), num(0), num(0)}), 0);
  // LETTER now follows PER among the columns, which PER still begins; no dimension is on the rows.
  EXPECT_EQ(order(), (std::vector<std::string>{"PER", "LETTER", "ORG"}));
  EXPECT_EQ(column_dim(), "PER");
  EXPECT_EQ(record()->row_dimension_count, 0);
  EXPECT_EQ(record()->flags & voq::model::kModelDropOtherAxis, 0u);
}

TEST_F(Drag, TheFirstColumnDimensionDroppedOnARowDimensionHandsOnTheColumns) {
  const std::string rep = representation();
  // PER's name (corner, top level) onto LETTER's name (corner, bottom level, label column 1).
  const int32_t description = number_list({});
  ASSERT_EQ(call("_DROP_DATA_", {txt(rep), txt("MOVE"), num(description), num(number_list({0})),
                                 num(number_list({-1})), num(number_list({0})), num(number_list({-1}))}),
            0);
  EXPECT_EQ(list_items(description), (std::vector<std::string>{"PER", "JAN", "JAN"}));
  Args accept{txt(rep),  txt("MOVE"), num(description), num(number_list({0})), num(number_list({1, -1})),
              out_text()};
  ASSERT_EQ(call("_DROP_TEXT_", accept), 0);
  EXPECT_EQ(list_items(description), (std::vector<std::string>{"PER", "LETTER"}));
  ASSERT_EQ(call("_DROP_MOVE_", {txt(rep), txt("MOVE"), num(description), num(0), num(0)}), 0);
  EXPECT_EQ(order(), (std::vector<std::string>{"LETTER", "PER", "ORG"}));
  EXPECT_EQ(record()->row_dimension_count, 2);
  EXPECT_EQ(column_dim(), "ORG");
}

}  // namespace
}  // namespace model_test
