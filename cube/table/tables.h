// Tables of the ZELL Model: the table records, the row and column trees, addresses, and the cell
// value engine that turns an address pair into a text.
//
// A table is a crossing of classes of the open database with its own CellSet (crossing_query.h).
// Its class entries are the requested classes in request order, then _ANLSYS_, then _STATS_; the
// display order lists the entries shown, the first row_class_count of them on the rows. The rows
// and the columns are trees of AxisNodes, one level per displayed class of the side, rebuilt lazily
// (ensure_table_axes) whenever a side is marked dirty. Rows and columns are named by position paths:
// one 1-based position per level, counted among the visible nodes of that level.
//
// Memory: TableRecord, class names and selections from the model's pool; the entries, display
// arrays, nodes, level arrays and soft-size nodes from the CellSet's pool, released with it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cube/database/crossing_query.h"
#include "cube/object/zell_model.h"
#include "voqhost/memory.h"

namespace voq::cube {

// TableRecord.flags
inline constexpr uint32_t kTableNoTotals = 0x1;
inline constexpr uint32_t kTableExpansion = 0x2;
inline constexpr uint32_t kTableRowsDirty = 0x4;
inline constexpr uint32_t kTableColumnsDirty = 0x8;
inline constexpr uint32_t kTableDrillStateDirty = 0x10;
// A setting the table's expansions and explodes were made from may have changed (drill_refresh.cpp).
inline constexpr uint32_t kTableDrillStale = 0x20;
// The one table of an explode's sub-model: its columns are the parent's column classes.
inline constexpr uint32_t kTableExplode = 0x40;

// TableClassEntry.flags
inline constexpr uint32_t kEntryNotDisplayed = 0x1;
inline constexpr uint32_t kEntryForced = 0x2;
inline constexpr uint32_t kEntryAnalysis = 0x4;
inline constexpr uint32_t kEntryStatistics = 0x8;

// AxisNode.flags
inline constexpr uint16_t kNodeComputed = 0x01;
inline constexpr uint16_t kNodeExpansion = 0x02;
inline constexpr uint16_t kNodeAnalysis = 0x08;
inline constexpr uint16_t kNodeStatistics = 0x10;
inline constexpr uint16_t kNodeLevelHead = 0x20;
inline constexpr uint16_t kNodeExplodeSubModel = 0x40;
inline constexpr uint16_t kNodeExploded = 0x80;
inline constexpr uint16_t kNodeExplodeBefore = 0x100;
inline constexpr uint16_t kNodeHidden = 0x200;

// find_axis_node results and out flags
inline constexpr int kAxisOutOfRange = -4;
inline constexpr int kAxisNoLevelBelow = -5;
inline constexpr int kAxisEmpty = -6;
inline constexpr uint32_t kAxisPastTable = 2;  // the path ran below the table's own classes

struct AxisLevel;
struct ExplodeRecord;
struct HiddenRecord;

struct AxisNode {
  AxisLevel* level = nullptr;  // the head of the node's level (a head points to itself)
  AxisNode* next = nullptr;    // next sibling in insertion order
  AxisLevel* child = nullptr;  // the level below
  AxisLevel* explode_tree = nullptr;
  int32_t value = 0;  // value number of the level's class
  uint16_t flags = 0;
};

struct AxisLevel : AxisNode {
  ClassDescriptor* descriptor = nullptr;
  AxisNode* parent = nullptr;  // the node above; null for a top level
  void* owner = nullptr;       // expansion TableRecord or explode ZellModelRecord
  AxisNode** visible_nodes = nullptr;
  AxisNode** all_nodes = nullptr;
  int32_t visible_count = 0;
  int32_t node_count = 0;
};

// Nodes (or levels) are carved from blocks of the cell set's pool, each block twice the size of the
// one before up to a bound, and never freed one by one: the blocks go with the pool.
struct AxisBlocks {
  char* room = nullptr;  // the rest of the current block
  int32_t left = 0;      // items that still fit there
  int32_t next = 0;      // items of the next block (0: the first)
};

struct TableClassEntry {
  ClassDescriptor* descriptor = nullptr;
  const char* name = nullptr;  // the descriptor's 8-character name
  uint32_t flags = 0;          // kEntry*
  int32_t list_id = 0;         // the class's sublist under the table's CLASSES
  int32_t displayed_count = 0;
  int32_t* displayed_values = nullptr;  // room for value_count
  int32_t key_position = 0;             // the entry's index
  int32_t perm_subset_count = 0;
  int32_t* perm_subset = nullptr;
  int32_t subset_count = 0;
  int32_t* subset = nullptr;
};

// One node of a soft size index (the row or column index of a table).
struct SoftSizeEntry {
  TreeNodeHeader links;
  double second_size = 0;
  double row_size = 0;
  double column_size = 0;
  int32_t hard = 0;
  int32_t key[1];  // stored class count + 2 positions (the node is allocated larger)
};
inline constexpr int32_t kSoftSizeKeyOffset = static_cast<int32_t>(offsetof(SoftSizeEntry, key));

struct TableRecord {
  CellSet* cells = nullptr;
  char* class_names = nullptr;  // 8 characters per requested class
  ClassSelection* selection = nullptr;
  TableRecord* next = nullptr;
  TableRecord* parent_table = nullptr;
  TableClassEntry* entries = nullptr;
  int32_t where_count = 0;
  int32_t list_id = 0;
  int32_t entry_count = 0;
  int32_t displayed_count = 0;
  int32_t* display_order = nullptr;
  int32_t* key_positions = nullptr;
  int32_t row_class_count = 1;
  char name[8] = {};
  ClassSelection* requests = nullptr;
  AxisLevel* row_tree = nullptr;
  AxisLevel* column_tree = nullptr;
  AxisLevel* row_statistic_tree = nullptr;
  AxisLevel* column_statistic_tree = nullptr;
  // Released nodes and levels, reused before new ones are carved from the blocks.
  AxisNode* free_nodes = nullptr;
  AxisLevel* free_levels = nullptr;
  int32_t free_node_count = 0;
  int32_t free_level_count = 0;
  AxisBlocks node_blocks, level_blocks;
  void* cell_attribute_index = nullptr;
  int32_t* cell_key = nullptr;  // scratch attribute key: one int32 per class descriptor
  int32_t cells_list = 0;
  int32_t cell_counter = 0;
  uint32_t flags = 0;
  void* row_sizes = nullptr;  // soft size index roots
  void* column_sizes = nullptr;
  SoftSizeEntry* size_search = nullptr;
  SoftSizeEntry* free_sizes = nullptr;
  int32_t size_node_size = 0;
  TableClassEntry* stats_entry = nullptr;
  TableClassEntry* anlsys_entry = nullptr;
  ExplodeRecord* explodes = nullptr;
  HiddenRecord* hidden_rows = nullptr;
  HiddenRecord* hidden_columns = nullptr;
  int32_t hide_row_list = 0;
  int32_t hide_col_list = 0;
  int32_t explode_list = 0;
  // Expansion tables detached while the rows are rebuilt, hung in again afterwards (drill_state.h).
  TableRecord** kept_expansions = nullptr;
  int32_t kept_expansion_capacity = 0;
};

// ---------------------------------------------------------------------------------------------
// Tables and the registry (tables.cpp, table_lookup.cpp)

// The object's TABLES list, null when there is none yet.
HostListRecord* tables_list(HostObject* object);
int register_table(ZellModelRecord* model, CallContext* context, TableRecord* parent);
TableRecord* find_table(ZellModelRecord* model, const char* name, int32_t length);
// A table's name as its 8-character key: blanks stripped, cut to 8, upper case.
void table_name_key(const char* name, int32_t length, char out[8]);
TableClassEntry* find_table_class(ZellModelRecord* model, const char* name, int32_t length, int32_t* index,
                                  bool displayed_only);
// The same on any table.
TableClassEntry* find_class_in_table(TableRecord* table, const char* name, int32_t length, int32_t* index,
                                     bool displayed_only);
void refresh_class_order_item(ZellModelRecord* model, HostObject* object, CallContext* context);
void refresh_class_list_item(ZellModelRecord* model, TableClassEntry* entry, const char* item,
                             int32_t item_length, const char* method, HostObject* object,
                             CallContext* context);
// The display order and the row class count after classes were shown or left out: the classes shown
// before keep their order and their side (rows or columns); see table_lookup.cpp for where a class newly
// shown goes.
void rebuild_displayed_classes(TableRecord* table);
int free_table_cells(ZellModelRecord* model, TableRecord* table);
// Frees a table no list or chain of the model names any more: its cells, the arrays its class
// entries and request hold in the model's pool, and the record itself.
void free_table_record(ZellModelRecord* model, TableRecord* table);
void free_index_tuple(ZellModelRecord* model, int32_t* array, int32_t count);
// The entry at display position p (0-based) of the table.
inline TableClassEntry* displayed_entry(const TableRecord* table, int32_t p) {
  return &table->entries[table->display_order[p]];
}
inline int32_t column_class_count(const TableRecord* table) {
  return table->displayed_count > table->row_class_count ? table->displayed_count - table->row_class_count
                                                         : 0;
}
inline int32_t row_class_total(const TableRecord* table) {
  return table->row_class_count < table->displayed_count ? table->row_class_count : table->displayed_count;
}
// Sends `method` with no arguments to the object itself; its result.
int send_to_self(ZellModelRecord* model, CallContext* context, const char* method);

// ---------------------------------------------------------------------------------------------
// Class placement and class values (class_placement.cpp, class_values.cpp)

// One gathered entry of a class and the table it belongs to.
struct GatheredEntry {
  TableClassEntry* entry = nullptr;
  TableRecord* table = nullptr;
};
// Gathers the entries of class `name`: the current table's first (when it holds the class), then
// those of the expansion tables and, with all_tables, of every other ordinary table. The class's
// display position in the current table goes to *display_index (-1 when not displayed there).
// 0, or -1 when neither the current table nor (without all_tables) an expansion table can hold it.
int collect_class_entries(ZellModelRecord* model, const char* name, int32_t length,
                          std::vector<GatheredEntry>* entries, int32_t* display_index, bool all_tables);
// The value number of `text` in the entry's class (by_number), or its position among the entry's
// displayed values (-1 when not displayed); or the negative result of find_class_value.
int find_displayed_value(ZellModelRecord* model, CallContext* context, const TableClassEntry* entry,
                         const char* text, int32_t length, bool by_number);
// A notice for the viewers: sent to them as _SET_MSG_, or logged when none is attached.
void relay_message(ZellModelRecord* model, CallContext* context, MessageId id,
                   const std::vector<std::string>& inserts = {});

// ---------------------------------------------------------------------------------------------
// Axis trees (axis_trees.cpp)

int ensure_table_axes(ZellModelRecord* model, TableRecord* table, int which, CallContext* context);
int find_axis_node(const TableRecord* table, int axis, const int32_t* path, int32_t length, AxisNode** node,
                   AxisLevel** level, uint32_t* flags, DisplayAttributes** attributes);
TableClassEntry* class_entry_at_position(TableRecord* table, int axis, const int32_t* path, int32_t length,
                                         TableRecord** out_table, ZellModelRecord** out_model);
int32_t count_axis_children(TableRecord* table, int axis, const int32_t* path, int32_t length,
                            int32_t* deeper, int32_t* expansion);
void free_axis_nodes(TableRecord* table, AxisNode* first);
// The side's tree: axis 1 rows, 2 columns.
inline AxisLevel* axis_tree(const TableRecord* table, int axis) {
  return axis == 1 ? table->row_tree : table->column_tree;
}

// ---------------------------------------------------------------------------------------------
// Addresses (addresses.cpp)

inline constexpr uint32_t kAddressStartsWithZero = 1;
inline constexpr uint32_t kAddressNegative = 2;

// A path of the model's pool, freed when it goes out of scope.
struct PathHolder {
  int32_t* path = nullptr;
  int32_t length = 0;
  PathHolder() = default;
  PathHolder(const PathHolder&) = delete;
  PathHolder& operator=(const PathHolder&) = delete;
  ~PathHolder() { ymfree(path); }
};

int list_to_int_array(ZellModelRecord* model, HostListRecord* list, int32_t** array, int32_t* count);
// A cell's row and column address lists as paths, with their flags (kAddress*). A list that does not
// parse, or a partial address that does not start with 0, is logged for `method`: -1; else 0.
int parse_cell_address(ZellModelRecord* model, HostListRecord* rows, HostListRecord* columns,
                       const char* method, uint32_t* flags, PathHolder* row, PathHolder* column);
int parse_axis_address(ZellModelRecord* model, int axis, uint32_t* flags, HostListRecord* list,
                       int32_t** path, int32_t* length);
// The 1-based visible position of `value` on `level`, 0 when it is not visible there.
int32_t visible_position_of_value(const AxisLevel* level, int32_t value, const ZellModelRecord* sub_model);
// The same answers (with no sub-model) for a caller that asks about many values of one level in
// turn: the level's values are indexed once, then each ask is a search. A walk over every cell of
// a table asks once per cell; a scan of the level per ask would cost the square of its values.
class VisiblePositions {
 public:
  // Indexes `level` unless it is the level indexed last, then answers for `value`.
  int32_t of(const AxisLevel* level, int32_t value);
  // Whether `level` is the level indexed last.
  bool indexes(const AxisLevel* level) const { return level != nullptr && level == level_; }
  // The answer for `value` on the level indexed last. Reads only: threads may share one index.
  int32_t find(int32_t value) const;

 private:
  const AxisLevel* level_ = nullptr;
  std::vector<std::pair<int32_t, int32_t>> positions_;  // (value, position), the first of each value
  std::vector<int32_t> by_value_;  // or, where the values are few enough, the position of each value
};
// A class address (class = value items, and an optional __EXPLODE__ item) to resolve against a
// table's trees.
struct ClassAddressRequest {
  ZellModelRecord* model = nullptr;
  TableRecord* table = nullptr;
  CallContext* context = nullptr;
  const char* method = "";  // named in messages; _COLLAPSE_, _EXPAND_... add their checks
  HostListRecord* address = nullptr;
  int32_t* class_values = nullptr;  // when set, receives each named value at its class's index
  bool columns_allowed = false;     // class_address_paths: a column address is acceptable
  bool log = true;                  // false: fail without messages
};
// The row and column paths the address names (column may be null: not wanted): 0, or negative
// (logged when request.log) with both paths cleared.
int resolve_class_address(const ClassAddressRequest& request, PathHolder* row, PathHolder* column);
// resolve_class_address for a caller that wants one entry: 1 a row, 2 a column (when allowed),
// negative where the address names neither or a position 0.
int class_address_paths(const ClassAddressRequest& request, PathHolder* row, PathHolder* column);

// ---------------------------------------------------------------------------------------------
// Cell value engine (cell_values.cpp)

inline constexpr int32_t kCellTextCapacity = 200;
inline constexpr int32_t kAttributeShowsText = 2;  // DisplayAttributes.flags: the cell shows text

// What format_cell_value may hand back besides the text; every pointer is optional.
struct CellValueOutputs {
  char* class_name = nullptr;  // 8 characters
  int32_t* class_name_length = nullptr;
  DisplayAttributes* row_side = nullptr;
  DisplayAttributes* column_side = nullptr;
  double* column_size = nullptr;
  double* row_size = nullptr;
  double* row_second_size = nullptr;
  double* raw_value = nullptr;
  int32_t* size_set = nullptr;
  TableClassEntry** entry = nullptr;
};

// The text of the cell or label that the two paths name on the model's current table. *text is a
// buffer of at least 200 bytes, or, for a label with *text_length 0 on entry, is pointed at the
// class value text. 0 or -1.
int format_cell_value(ZellModelRecord* model, const int32_t* row_path, int32_t row_length,
                      const int32_t* column_path, int32_t column_length, char** text, int32_t* text_length,
                      const CellValueOutputs& out = {});
ClassDescriptor* label_class_at(const TableRecord* table, const int32_t* path, int32_t length,
                                int* axis = nullptr, TableClassEntry** entry = nullptr);
int32_t axis_value_at(ZellModelRecord* model, const int32_t* path, int32_t length, int axis);
void merge_display_attributes(DisplayAttributes* target, const DisplayAttributes* source);
int is_total_cell(const int32_t* key, const ZellModelRecord* model);
// The display position of the percent base class of a table, or -1.
int32_t percent_base_class(const TableRecord* table);
// The number text of v in the given format (code 0: the host default), left-justified; its length.
int32_t format_number_text(double v, int32_t code, int32_t width, int32_t decimals, char* text);

// ---------------------------------------------------------------------------------------------
// Soft sizes (soft_sizes.cpp)

SoftSizeEntry* find_soft_size(TableRecord* table, void* const* root, const int32_t* path, int32_t length);
void release_soft_size_index(TableRecord* table, void** root);

// ---------------------------------------------------------------------------------------------
// Viewer request blocks (viewer_access.cpp): 0 found, 1 no attachment, 2 another tag or an
// unusable block.

int find_info_record(HostListRecord* holder, ViewerInfoRecord** record);
int find_cell_records(HostListRecord* holder, ViewerCellRecord** records, int32_t* count);

// ---------------------------------------------------------------------------------------------
// Hooks of the families of later issues: expansion tables (_EXPAND_), explodes, hidden rows. Until
// those exist a table has none of them and each hook does nothing. The computed-value ones
// (computed cells, the program's class variables and runs) live in computed_values.cpp.

// Detaches the expansion tables hanging in `tree` from the model's chain and the holder's EXPTABLE
// list: kept in the holder's slots to be hung in again (keep), or freed.
int remove_expansion_tables(ZellModelRecord* model, TableRecord* table, AxisLevel* tree, bool keep);
// What names an expansion table across calls that may free tables: its generated name, never
// given twice in a model ("" for none). A pointer kept across such a call may name a freed table,
// or a new one made at its address.
inline std::string expansion_id(const TableRecord* table) {
  return table != nullptr ? std::string(table->name, 8) : std::string();
}
int reapply_drill_state(ZellModelRecord* model, CallContext* context);
// Makes the table's expansions and explodes again from their requests after a setting they were
// made from may have changed (kTableDrillStale; drill_refresh.cpp). 0, or the status of the rebuild.
int refresh_drill_state(ZellModelRecord* model, TableRecord* table, CallContext* context);
// Marks every table of the object's model stale: called by the method table after each method that
// may change a setting the drill rows depend on. Methods sent while drill rows are made mark nothing.
void mark_drill_state_stale(HostObject* object);
// Marks the tables that hold saved explodes waiting for their row stale: called after each method
// that may show a row again without changing a setting (a collapse, an implode, an unhide).
void mark_waiting_explodes_stale(HostObject* object);
// Writes the current table's CLASS_ORDER and COLUMN_CLASS items from the layout it shows: called by
// the method table after each method that may change the layout (a class leaving the axes and coming
// back, a column class given up), so that a replay lays the table out as it is shown.
void refresh_layout_items(HostObject* object);
void remove_explode(ZellModelRecord* model, TableRecord* table, ExplodeRecord* explode, CallContext* context);
ExplodeRecord* find_explode_record(TableRecord* table, const char* name, int32_t length);
int add_computed_value_cells(ZellModelRecord* model, CallContext* context, TableRecord* table);
int cell_has_computed_value(const int32_t* key, ZellModelRecord* model);
// Runs the computed-value program for the cell whose class variables are set: 1 with *value (and
// *text / *blank when the program gave a text) when a program is usable, else 0.
int run_computed_cell(ZellModelRecord* model, double* value, char* text, int32_t* text_length);
// Copies a value text into the program variable of a class (no program: nothing).
void set_program_class_variable(ZellModelRecord* model, const ClassDescriptor* descriptor, int32_t value);
// Rebuilds the axes of an expansion table after its classes' values changed; other tables: 0.
int rebuild_expansion_table_axes(ZellModelRecord* model, TableRecord* table, CallContext* context);
// The sub-models of the table's explodes, newest first.
std::vector<ZellModelRecord*> explode_sub_models(const TableRecord* table);
// The attributes of the cell whose attribute key is in the table's scratch key, or null.
const DisplayAttributes* find_cell_attributes(TableRecord* table, ZellModelRecord* model);
// Applies the value ranges of (variable, statistic) to v: the first range holding v sets its fields
// in block (when given); *blank is 1 when the cell must show no text. The range that holds v, or
// null: its format is the one the cell's figure takes.
const ValueRange* apply_cell_ranges(ZellModelRecord* model, int32_t variable, int32_t statistic, double v,
                                    DisplayAttributes* block, int total, int32_t* blank);

}  // namespace voq::cube
