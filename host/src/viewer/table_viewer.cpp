// The host's table viewer: reads a model's current table through the viewer protocol only and lays
// it out as a grid (see table_viewer.h). Every request block it hands the model is a host list whose
// attachment names the block; the records live in this file's memory for one request at a time.
#include "voqhost/table_viewer.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "voqhost/lists.h"
#include "voqhost/objects.h"
#include "voqhost/strings.h"
#include "voqhost/viewer_blocks.h"

namespace {

// A host list carrying a request block, deleted with the holder.
class RequestHolder {
 public:
  RequestHolder() { id_ = host_list_create(&list_, nullptr, 'L'); }
  ~RequestHolder() {
    // The attachment is a member of this holder and points to a block local to the caller, so the
    // list must let go of it before the list is deleted.
    if (list_ != nullptr) list_->attachment = nullptr;
    if (id_ != 0) host_list_delete_by_id(id_, 1, nullptr);
  }
  RequestHolder(const RequestHolder&) = delete;
  RequestHolder& operator=(const RequestHolder&) = delete;
  // Only addresses are stored. The block, and the records it points to, must stay in place until
  // the model's method has returned.
  void attach(ViewerTagBlock* block) {
    attachment_.tag_block = block;
    list_->attachment = &attachment_;
  }
  int32_t id() const { return id_; }
  bool ok() const { return id_ != 0; }

 private:
  HostListRecord* list_ = nullptr;
  int32_t id_ = 0;
  ViewerAttachment attachment_;
};

// A numeric address list.
class AddressList {
 public:
  // The list holds one number per header level, each the position of a child counted from 1: {2,
  // 1} is the first child of the second top header. An empty path gives an empty list, which
  // stands for the level above all headers.
  explicit AddressList(const std::vector<int32_t>& path) {
    id_ = host_list_create(&list_, nullptr, 'L');
    for (int32_t p : path) host_list_insert_number(list_, p, -1);
  }
  ~AddressList() {
    if (id_ != 0) host_list_delete_by_id(id_, 1, nullptr);
  }
  AddressList(const AddressList&) = delete;
  AddressList& operator=(const AddressList&) = delete;
  int32_t id() const { return id_; }

 private:
  HostListRecord* list_ = nullptr;
  int32_t id_ = 0;
};

// The protocol's texts come with a length and are not read up to a terminator. A null pointer or a
// length of 0 or less gives an empty string.
std::string counted(const char* text, int32_t length) {
  return text != nullptr && length > 0 ? std::string(text, static_cast<std::size_t>(length)) : std::string();
}

// The value comes back in upper case so that style_of can compare it with fixed words. A missing
// list or item gives an empty string, which matches none of them.
std::string font_item(HostListRecord* font, const char* name) {
  const char* text = nullptr;
  int32_t length = 0;
  if (font == nullptr || host_list_get_named_char(font, name, static_cast<int32_t>(std::strlen(name)), 1, 1,
                                                  &text, &length) != 0)
    return {};
  std::string value = counted(text, length);
  for (char& c : value) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return value;
}

TableBorder border_side(const voq::BorderSide& side) {
  TableBorder b;
  b.style = side.style;
  // Only widths above 0 and below 4 are kept. Others become 0, which means no width was given; the
  // HTML page then draws 1 pixel, or 3 for a double line.
  b.width = side.width > 0 && side.width < 4 ? static_cast<int>(side.width) : 0;
  b.color = counted(side.color, side.color_length);
  return b;
}

// The attributes of an answer: colours, the FONT list's weight and style, and the sides the border
// sets.
TableStyle style_of(const char* color, int32_t color_length, const char* background,
                    int32_t background_length, int32_t font_id, const voq::BorderRecord& border) {
  TableStyle style;
  style.color = counted(color, color_length);
  style.background = counted(background, background_length);
  // A font id of 0 means the answer names no font. Then, as when the id has no list, bold and
  // italic keep their defaults.
  if (HostListRecord* font = font_id != 0 ? host_list_record(font_id) : nullptr) {
    style.bold = font_item(font, "WEIGHT") == "BOLD";
    style.italic = font_item(font, "STYLE") == "ITALIC";
  }
  // The flags decide which sides count. A side without its flag keeps the default border, whatever
  // its record holds.
  if ((border.flags & voq::kBorderTop) != 0) style.top = border_side(border.top);
  if ((border.flags & voq::kBorderLeft) != 0) style.left = border_side(border.left);
  if ((border.flags & voq::kBorderRight) != 0) style.right = border_side(border.right);
  if ((border.flags & voq::kBorderBottom) != 0) style.bottom = border_side(border.bottom);
  return style;
}

// Whether the object's class (or a parent) has a method of that name.
bool class_has_method(const HostObject* object, std::string_view method) {
  for (const HostClass* c = object->object_class; c != nullptr; c = c->parent)
    for (const HostMethodName& m : c->spec.methods) {
      if (m.name == method) return true;
      for (const std::string& alias : m.aliases)
        if (alias == method) return true;
    }
  return false;
}

// Turns the model's answers about one address at a time into flat vectors of headers and leaf
// addresses. Its methods return 0 or the code of the failure, and the callers stop at the first
// one, so error names the call that ended the drawing.
struct Walker {
  HostObject* model;
  std::string* error;
  bool header_shapes = false;  // the model answers _GET_*_HEADER_INFO_ and _GET_CORNER_INFO_

  // Never returns 0, so a failure reported without a code still stops the callers. A null error
  // only drops the message.
  int fail(const std::string& what, int rc) {
    if (error != nullptr) *error = what + " failed (" + std::to_string(rc) + ")";
    return rc != 0 ? rc : -1;
  }

  // Children count and deeper flag below an address; *below (when given) receives the positions
  // of the children that have rows below them although the level is not deeper (expansions and
  // explodes hung below some rows).
  int extent(const char* method, const std::vector<int32_t>& path, int32_t* count, bool* deeper,
             std::vector<int32_t>* below = nullptr) {
    AddressList address(path);
    // The model answers by writing into these arguments: the count of children goes to index 1,
    // the deeper flag to index 2 and the id of a list of positions to index 5. The order and types
    // must match what the method expects.
    std::vector<HostCallArgument> args = {HostCallArgument::num(address.id()),
                                          HostCallArgument::num(0),
                                          HostCallArgument::num(0),
                                          HostCallArgument::num(0),
                                          HostCallArgument::str(""),
                                          HostCallArgument::num(0),
                                          HostCallArgument::str("")};
    const int rc = host_call_method(model, method, args);
    if (rc != 0) return fail(method, rc);
    const double n = args[1].number;
    *count = host_is_special(n) ? 0 : static_cast<int32_t>(n);
    *deeper = !host_is_special(args[2].number) && args[2].number != 0;
    // The position list passes to this method, which deletes it even when the caller did not ask
    // for the positions. A special value or one not above 0 means there is no list.
    const double positions = args[5].number;
    if (!host_is_special(positions) && positions > 0) {
      const auto id = static_cast<int32_t>(positions);
      if (HostListRecord* list = host_list_record(id); list != nullptr && below != nullptr)
        for (HostListItem* i = list->first_item; i != nullptr; i = i->next)
          if (i->type == 'N') below->push_back(static_cast<int32_t>(i->number));
      host_list_delete_by_id(id, 1, nullptr);
    }
    return 0;
  }

  // Shared by header, corner and label requests, which differ in the method name and the address.
  // The record borrows the path's numbers, so path must not change during the call. Texts and
  // colours are copied out before the return, because the record and block end here.
  int info(const char* method, const std::vector<int32_t>& path, std::string* text,
           TableStyle* style = nullptr) {
    RequestHolder holder;
    if (!holder.ok()) return fail(method, -1);
    ViewerInfoRecord record;
    record.address = path.data();
    record.address_length = static_cast<int32_t>(path.size());
    ViewerTagBlock block;
    std::copy(kViewerInfoTag, kViewerInfoTag + 4, block.tag);
    block.info = &record;
    holder.attach(&block);
    std::vector<HostCallArgument> args = {HostCallArgument::num(holder.id())};
    const int rc = host_call_method(model, method, args);
    if (rc != 0) return fail(method, rc);
    *text = counted(record.text, record.text_length);
    if (style != nullptr)
      *style = style_of(record.color, record.color_length, record.background_color,
                        record.background_color_length, record.font, record.border);
    return 0;
  }

  // Walks the headers below path; appends headers and leaves.
  int walk(bool columns, std::vector<int32_t>& path, std::vector<TableHeader>* headers,
           std::vector<std::vector<int32_t>>* leaves, int* depth) {
    int32_t count = 0;
    bool deeper = false;
    // Both pairs of methods are read through the same argument layout, so one extent call serves
    // either kind of model.
    const char* shape = header_shapes ? (columns ? "_GET_COLUMN_HEADER_INFO_" : "_GET_ROW_HEADER_INFO_")
                                      : (columns ? "_GET_COLUMN_EXTENT_" : "_GET_ROW_EXTENT_");
    std::vector<int32_t> below;
    if (int rc = extent(shape, path, &count, &deeper, &below); rc != 0) return rc;
    for (int32_t i = 1; i <= count; ++i) {
      path.push_back(i);
      TableHeader header;
      header.depth = static_cast<int>(path.size()) - 1;
      // The leaves found so far give the header's first column or row; those added below it give
      // the span. If the first top header has two leaves and the second has one, they get first 0
      // with span 2, and first 2 with span 1.
      header.first = static_cast<int>(leaves->size());
      if (int rc = info(columns ? "_GET_COLUMN_INFO_" : "_GET_ROW_INFO_", path, &header.text, &header.style);
          rc != 0)
        return rc;
      // An index is kept, not a reference, because the recursion below appends to the same vector
      // and may move its elements.
      const std::size_t at = headers->size();
      headers->push_back(header);
      // The deeper flag holds for the whole level, while below names single children that go
      // further. With deeper false and below {2}, only the second child is walked and its siblings
      // become leaves, so leaf addresses can differ in length.
      if (deeper || std::find(below.begin(), below.end(), i) != below.end()) {
        if (int rc = walk(columns, path, headers, leaves, depth); rc != 0) return rc;
      } else {
        leaves->push_back(path);
        *depth = std::max(*depth, static_cast<int>(path.size()));
      }
      (*headers)[at].span = std::max(1, static_cast<int>(leaves->size()) - (*headers)[at].first);
      // Restores the caller's address for the next sibling. After a full walk path is as it was on
      // entry, which lets the row walk start from the same empty vector as the column walk.
      path.pop_back();
    }
    return 0;
  }
};

// A host list for a query's result items, deleted with the holder.
class ResultList {
 public:
  ResultList() { id_ = host_list_create(&list_, nullptr, 'L'); }
  ~ResultList() {
    if (id_ != 0) host_list_delete_by_id(id_, 1, nullptr);
  }
  ResultList(const ResultList&) = delete;
  ResultList& operator=(const ResultList&) = delete;
  int32_t id() const { return id_; }
  // Items that are not character are passed over, and the others are copied without trailing
  // blanks, so the result can outlive the list and be compared by plain equality.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const HostListItem* i = list_ != nullptr ? list_->first_item : nullptr; i != nullptr; i = i->next)
      if (i->is_character()) out.push_back(host_trim(i->text(), i->text_length()));
    return out;
  }

 private:
  HostListRecord* list_ = nullptr;
  int32_t id_ = 0;
};

// The facts the model's module registered for its class (or a parent), by upper-case class name.
std::map<std::string, TableModelFacts>& registered_facts() {
  // Built at the first call, so a module may register while static objects are still being set up.
  // The map has no lock of its own: both callers take g_facts_mutex before they touch it.
  static std::map<std::string, TableModelFacts> facts;
  return facts;
}
std::mutex g_facts_mutex;

std::string upper_name(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

// The search starts at the model's own class and climbs, so a class's own facts win over its
// parent's. The result is a copy, so the lock is not held while the functions in it run. Without a
// match it holds the defaults.
TableModelFacts facts_of(const HostObject* model) {
  std::lock_guard<std::mutex> lock(g_facts_mutex);
  for (const HostClass* c = model->object_class; c != nullptr; c = c->parent)
    if (auto it = registered_facts().find(upper_name(c->spec.name)); it != registered_facts().end())
      return it->second;
  return {};
}

// The heading's facts: the table's multiplier; those the model's registered facts read, else the
// Consolidation Model's FDB and, for every dimension that is not displayed, the one member it shows
// (without its level dots).
void read_heading(HostObject* model, const TableModelFacts& facts, TableGrid* grid,
                  bool column_title_hidden) {
  if (class_has_method(model, "_GET_MULTIPLIER_")) {
    // The argument starts as missing, so a model that answers without setting it leaves the grid's
    // multiplier alone, as do a special value and 0.
    std::vector<HostCallArgument> factor = {HostCallArgument::num(host_missing_value())};
    if (host_call_method(model, "_GET_MULTIPLIER_", factor) == 0 && !host_is_special(factor[0].number) &&
        factor[0].number != 0)
      grid->multiplier = factor[0].number;
  }
  // Registered facts replace the dimension queries below entirely; the two are not merged.
  if (facts.read_heading != nullptr) {
    facts.read_heading(model, grid, column_title_hidden);
    return;
  }
  if (!class_has_method(model, "_GET_DIM_PRECEDENCE_")) return;
  std::vector<HostCallArgument> name = {HostCallArgument::str("")};
  if (host_call_method(model, "_GET_TABLE_", name) == 0) grid->source = host_trim(name[0].text);
  ResultList all, shown;
  std::vector<HostCallArgument> all_arg = {HostCallArgument::num(all.id())};
  std::vector<HostCallArgument> shown_arg = {HostCallArgument::num(shown.id())};
  if (host_call_method(model, "_GET_DIM_PRECEDENCE_", all_arg) != 0 ||
      host_call_method(model, "_GET_DIM_ORDER_", shown_arg) != 0)
    return;
  // The held dimensions are those in the full list but not in the displayed one. With A, B and C
  // in all and A and B in shown, only C is asked for its member.
  const std::vector<std::string> displayed = shown.texts();
  for (const std::string& dimension : all.texts()) {
    if (std::find(displayed.begin(), displayed.end(), dimension) != displayed.end()) continue;
    ResultList values;
    std::vector<HostCallArgument> args = {HostCallArgument::str(dimension),
                                          HostCallArgument::num(values.id()),
                                          HostCallArgument::num(host_missing_value())};
    // A dimension that cannot be read, or has no member, is left out of the heading while the
    // others still appear.
    if (host_call_method(model, "_GET_DISPLAYED_DIM_VALUES_", args) != 0) continue;
    const std::vector<std::string> members = values.texts();
    if (members.empty()) continue;
    std::string member = members.front();
    // "..East" becomes "East". For a text made of dots alone the search finds nothing, and min
    // then limits the erase to the whole text, leaving it empty.
    member.erase(0, std::min(member.find_first_not_of('.'), member.size()));
    grid->held.emplace_back(dimension, member);
  }
}

// The scale of figures shown times the multiplier m: "in thousands" for 0.001, "multiplied by 100"
// for 100; empty for 1.
std::string scale_words(double m) {
  if (m == 1) return {};
  static const std::pair<double, const char*> kNamed[] = {
      {1e-2, "in hundreds"}, {1e-3, "in thousands"}, {1e-6, "in millions"}, {1e-9, "in billions"}};
  for (const auto& [factor, words] : kNamed)
    if (std::fabs(m - factor) <= factor * 1e-9) return words;
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", m);
  return std::string("multiplied by ") + text;
}

}  // namespace

// Names are stored in upper case, so lookup ignores case. Registering a class again replaces its
// earlier facts.
void host_table_facts_register(std::string_view class_name, const TableModelFacts& facts) {
  std::lock_guard<std::mutex> lock(g_facts_mutex);
  registered_facts()[upper_name(class_name)] = facts;
}

// Joins the parts that are present, with a separator only where something stands before it. Source
// S, held dimension Region at East, class C and multiplier 0.001 give "S: Region East; columns by
// C; figures in thousands". A held dimension with an empty member shows its name alone.
std::string host_table_heading(const TableGrid& grid) {
  std::string heading = grid.source;
  for (std::size_t i = 0; i < grid.held.size(); ++i)
    heading += (i == 0 ? (heading.empty() ? "" : ": ") : ", ") + grid.held[i].first +
               (grid.held[i].second.empty() ? "" : " " + grid.held[i].second);
  if (!grid.column_class.empty())
    heading += (heading.empty() ? "columns by " : "; columns by ") + grid.column_class;
  if (const std::string scale = scale_words(grid.multiplier); !scale.empty())
    heading += (heading.empty() ? "figures " : "; figures ") + scale;
  return heading;
}

bool TableStyle::empty() const {
  return color.empty() && background.empty() && !bold && !italic && top.style == 0 && left.style == 0 &&
         right.style == 0 && bottom.style == 0;
}

// Attaches a viewer, walks the column and then the row headers, asks for the corner titles,
// fetches the cells row by row, and reads the heading last. The result is 0 or the first failure's
// code; after a failure the grid keeps what was read up to then.
int host_table_view(HostObject* model, TableGrid* grid, std::string* error) {
  *grid = TableGrid();
  // A model that has the corner method is read through the header and corner requests throughout,
  // the others through the extent and label requests.
  Walker walker{model, error, class_has_method(model, "_GET_CORNER_INFO_")};
  const int32_t viewer = host_viewer_create();
  if (viewer == 0) return walker.fail("creating the viewer object", -1);
  HostObject* viewer_object = host_object_record(viewer);
  std::vector<HostCallArgument> attach = {HostCallArgument::num(viewer)};
  int rc = host_call_method(model, "_ATTACH_VIEWER_", attach);
  if (rc != 0) {
    // The model did not take the viewer, so it is ended here without a detach.
    host_object_terminate(viewer_object);
    return walker.fail("_ATTACH_VIEWER_", rc);
  }
  // Detached and ended however the drawing ends: memory that runs out ends it with std::bad_alloc,
  // and the model keeps no viewer that nobody ends.
  struct Attachment {
    HostObject* model;
    HostObject* viewer_object;
    int32_t viewer;
    bool attached = true;
    void end() {
      if (!attached) return;
      // Cleared before the calls, so that the destructor does not detach a second time, even when
      // the detach itself throws.
      attached = false;
      std::vector<HostCallArgument> detach = {HostCallArgument::num(viewer)};
      host_call_method(model, "_DETACH_VIEWER_", detach);
      host_object_terminate(viewer_object);
    }
    ~Attachment() {
      // This may run while another exception unwinds the stack, and one leaving a destructor then
      // would end the process.
      try {
        end();
      } catch (...) {  // the model was left with the viewer: the failure that ended the drawing says why
      }
    }
  } attachment{model, viewer_object, viewer};
  std::vector<std::vector<int32_t>> column_leaves, row_leaves;
  std::vector<int32_t> path;
  rc = walker.walk(true, path, &grid->column_headers, &column_leaves, &grid->column_depth);
  if (rc == 0) rc = walker.walk(false, path, &grid->row_headers, &row_leaves, &grid->row_depth);
  // Header texts: a side whose headers are all empty has no classes.
  auto has_text = [](const std::vector<TableHeader>& h) {
    return std::any_of(h.begin(), h.end(), [](const TableHeader& x) { return !x.text.empty(); });
  };
  const bool row_classes = has_text(grid->row_headers);
  const bool column_classes = has_text(grid->column_headers);
  // Only the depth is reset. The leaves stay, so the cells of a side without labels are still
  // fetched.
  if (!row_classes) grid->row_depth = 0;
  if (!column_classes) grid->column_depth = 0;
  if (walker.header_shapes) {
    // The corner: each column-header level above the last names its column dimension; the last
    // level names the row dimensions, one per label column (all levels name column dimensions when
    // there are no row labels).
    for (int n = 1; n <= grid->column_depth && rc == 0 && column_classes; ++n) {
      // With two column levels and row labels, level 1 is asked at address {1}. Level 2 gets a
      // blank title, because the row titles take that place, and the titles still match the levels
      // by index.
      std::string title;
      TableStyle style;
      if (n < grid->column_depth || !row_classes)
        rc = walker.info("_GET_CORNER_INFO_", std::vector<int32_t>(static_cast<std::size_t>(n), 1), &title,
                         &style);
      grid->column_titles.push_back(title);
      grid->column_title_styles.push_back(style);
    }
    for (int d = 1; d <= grid->row_depth && rc == 0 && row_classes; ++d) {
      // Row titles are addressed on the last column level: with two levels on each side they are
      // {1, 1} and {1, 2}. Without column classes the address still has one number.
      std::vector<int32_t> address(static_cast<std::size_t>(std::max(grid->column_depth, 1)), 1);
      address.back() = d;
      std::string title;
      TableStyle style;
      rc = walker.info("_GET_CORNER_INFO_", address, &title, &style);
      grid->row_titles.push_back(title);
      grid->row_title_styles.push_back(style);
    }
  }
  if (rc == 0 && column_classes && !walker.header_shapes) {
    for (int n = 1; n <= grid->column_depth && rc == 0; ++n) {
      std::vector<int32_t> address(static_cast<std::size_t>(n), 1);
      // On the last level the row labels take the first positions, so the column title is asked
      // for after them: with two row levels and one column level the address is {3}.
      if (row_classes && n == grid->column_depth) address.back() = grid->row_depth + n;
      std::string title;
      TableStyle style;
      rc = walker.info("_GET_LABEL_INFO_", address, &title, &style);
      grid->column_titles.push_back(title);
      grid->column_title_styles.push_back(style);
    }
  }
  if (rc == 0 && row_classes && !walker.header_shapes) {
    // Levels that only some rows reach (expansions, explodes) belong to other classes than the
    // table's: their title stays blank.
    std::size_t common = static_cast<std::size_t>(grid->row_depth);
    // The shortest leaf address gives the levels shared by all rows. With leaves of lengths 1 and
    // 2, common is 1, and level 2 gets a blank title without a request.
    for (const std::vector<int32_t>& row : row_leaves) common = std::min(common, row.size());
    for (int d = 1; d <= grid->row_depth && rc == 0; ++d) {
      std::vector<int32_t> address(static_cast<std::size_t>(std::max(grid->column_depth, 1)), 1);
      address.back() = d;
      std::string title;
      TableStyle style;
      if (static_cast<std::size_t>(d) <= common)
        rc = walker.info("_GET_LABEL_INFO_", address, &title, &style);
      grid->row_titles.push_back(title);
      grid->row_title_styles.push_back(style);
    }
  }
  // One request fetches a whole row. Without column leaves there is nothing to ask for, and
  // records[0] below would not exist.
  for (const std::vector<int32_t>& row : row_leaves) {
    if (rc != 0 || column_leaves.empty()) break;
    RequestHolder holder;
    std::vector<ViewerCellRecord> records(column_leaves.size());
    for (std::size_t k = 0; k < records.size(); ++k) {
      // The records borrow the addresses held in column_leaves, which is complete by now and no
      // longer grows, so the pointers stay valid.
      records[k].column_address = column_leaves[k].data();
      records[k].column_address_length = static_cast<int32_t>(column_leaves[k].size());
    }
    // The row address goes into the first record only; the records after it differ by their column
    // address.
    records[0].row_address = row.data();
    records[0].row_address_length = static_cast<int32_t>(row.size());
    ViewerTagBlock block;
    std::copy(kViewerCellTag, kViewerCellTag + 4, block.tag);
    block.cell_count = static_cast<int32_t>(records.size());
    block.cells = records.data();
    holder.attach(&block);
    std::vector<HostCallArgument> args = {HostCallArgument::num(holder.id()),
                                          HostCallArgument::num(static_cast<double>(records.size()))};
    rc = host_call_method(model, "_GET_DATA_", args);
    if (rc != 0) {
      walker.fail("_GET_DATA_", rc);
      break;
    }
    std::vector<std::string> texts;
    std::vector<bool> left;
    std::vector<TableStyle> styles;
    // Texts and styles are copied before the next row's request, as the records last for one pass
    // of the loop. Cell texts keep their blanks, and a null text gives an empty cell, so the row
    // keeps its place under each column.
    for (const ViewerCellRecord& r : records) {
      styles.push_back(
          style_of(r.color, r.color_length, r.background_color, r.background_color_length, r.font, r.border));
      texts.emplace_back(r.text != nullptr
                             ? std::string(r.text, static_cast<std::size_t>(std::max(r.text_length, 0)))
                             : std::string());
      left.push_back((r.flags & kJustifyLeft) != 0);
    }
    grid->cells.push_back(std::move(texts));
    grid->text_cells.push_back(std::move(left));
    grid->styles.push_back(std::move(styles));
  }
  // On the normal path the viewer is released before the heading queries, and the destructor then
  // finds nothing left to do.
  attachment.end();
  const TableModelFacts facts = facts_of(model);
  // A title for which the model's facts have no words keeps the text the model answered.
  for (std::vector<std::string>* titles : {&grid->column_titles, &grid->row_titles})
    for (std::string& title : *titles)
      if (facts.title_words != nullptr)
        if (std::string words = facts.title_words(title); !words.empty()) title = std::move(words);
  // The corner names the row classes on the last header row: with one column level the title of
  // the column class has no place there.
  const bool column_title_hidden = column_classes && row_classes && grid->column_depth == 1;
  // Heading queries need a table that was read and has at least one row. Their failures do not
  // reach rc, so the table is still returned with a shorter heading.
  if (rc == 0 && !grid->cells.empty()) read_heading(model, facts, grid, column_title_hidden);
  return rc;
}
