// The Consolidation Model's in-memory records: the per-object ConsolidationModelRecord, one
// DimensionRecord per FDB dimension, the member-name search nodes and the display-attribute records
// the attach builds. These records live only in memory: they keep the fields, names and flag values
// the methods share, with natural 64-bit types.
//
// Ownership:
//  1. The ConsolidationModelRecord comes from the host's general pool at _INIT_ and is freed at
//     _TERM_; the model pool (10240/5120) holds what lives as long as the object or until the next
//     _SET_TABLE_ (dimension records, display order, request arrays, selection entries).
//  2. Everything hung from a DimensionRecord (name tables, per-member arrays, search trees, level
//     attribute records) comes from the FdbHandle's pool and dies with it at fdb_close.
//  3. The object's list items (DIMENSIONS, LEVEL%d, ...) are host lists owned by the object.
//
// States of an object (lifecycle.cpp makes the transitions):
//   no record --_INIT_--> set up --_SET_TABLE_(name)--> attached --_SET_TABLE_(blank)--> set up
//   set up/attached --_TERM_ (flag 0x80 while it runs)--> gone
//   _INIT_ whose parent fails: no record for good (every later method reports 146/476).
//   _INIT_ that fails after its parent: the record is released at once and the host ends the
//   object, so no method ever runs on a half-built record.
//   A failed attach always leaves the model set up (detached): _SET_TABLE_ releases the current
//   table before it opens the new entry.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/display_attributes.h"
#include "common/fdb_handle.h"
#include "voqhost/catalog.h"
#include "voqhost/keyed_index.h"
#include "voqhost/memory.h"
#include "voqhost/objects.h"

namespace voq::model {

// Flags of the model (ConsolidationModelRecord::flags).
enum ModelFlag : uint32_t {
  kModelNoDisplayedValues = 0x1,  // a dimension shows no member; the viewer queries answer nothing
  kModelDragRow = 0x2,
  kModelDragColumn = 0x4,
  kModelDropOtherAxis = 0x8,
  kModelDropBefore = 0x10,
  kModelProtectLabels = 0x20,  // PROTECT_LABELS
  kModelProtectData = 0x40,    // PROTECT_DATA
  kModelTerminating = 0x80,    // _TERM_ is running (re-entry guard)
  kModelSpreadsheet = 0x100,   // SPREADSHEET
  kModelKeepRestoredSizes = 0x200,
  kModelDefaultFormatWidth = 0x400,
  kModelHoldSoftSizes = 0x800,
  kModelSkipSoftClear = 0x1000,
  kModelNoRunVqm = 0x2000,               // NORUNVQM
  kModelLayoutReapply = 0x4000,          // LAYOUT_REAPPLY: hidden lists are being re-applied
  kModelNoUpdate = 0x8000,               // NOUPDATE
  kModelLayoutLenientAddress = 0x10000,  // LAYOUT_LENIENT_ADDRESS
  kModelSaveRunning = 0x20000,           // SAVE_RUNNING
  kModelSaveAllDimensions = 0x40000,     // SAVE_ALL_DIMENSIONS
  kModelHideMultiplier = 0x80000,        // HIDEMULT
  kModelTemplateNew = 0x100000,          // TEMPLATE_NEW
  kModelTemplateChanged = 0x200000,      // TEMPLATE_CHANGED
};

// Flags of a dimension (DimensionRecord::flags).
enum DimensionFlag : uint32_t {
  kDimSplitSet = 0x1,     // a split character was set
  kDimHeld = 0x2,         // held at one member, not displayed
  kDimAlways = 0x4,       // ALWAYS (clear: MULTIVAL)
  kDimNoMissing = 0x8,    // NOMISSING (clear: MISSING)
  kDimExpAbove = 0x10,    // EXPABOVE (clear: EXPBELOW)
  kDimNoFill = 0x20,      // NOFILL (clear: FILL)
  kDimLong = 0x40,        // LONG: value names are the long labels
  kDimShort = 0x80,       // SHORT: value names are the short labels
  kDimId = 0x100,         // ID: value names are the IDs
  kDimLabelSet = 0x200,   // a dimension label was set
  kDimIndicator = 0x400,  // INDICATOR (clear: NOINDICATOR)
  kDimFirst = 0x800,      // first dimension of the database
  kDimSaveKeep = 0x1000,  // SAVE_KEEP
};

// The display-attribute records are shared with the other table class (common/display_attributes.h).
using voq::AttributeRecord;
using voq::BorderRecord;
using voq::RangeEntry;

// One element of a member-name search tree: the index links, then the key {pad count, name}.
struct MemberNameNode {
  TreeNodeHeader links;
  int32_t member = 0;     // member index in the dimension's tables
  int32_t pad_count = 0;  // leading fill characters the name had
  char name[1];           // table width characters, blank-padded (allocated to size)
};
inline constexpr int32_t kMemberKeyOffset = static_cast<int32_t>(offsetof(MemberNameNode, pad_count));
inline std::size_t member_node_size(int32_t width) {
  return offsetof(MemberNameNode, name) + static_cast<std::size_t>(width) + 1;
}

// A member-name table with its search tree: the long labels, short labels, IDs, or the value names
// (which alias one of the three).
struct NameTable {
  char* names = nullptr;  // member i at i × width, blank-padded; null = absent
  int32_t width = 0;
  void* tree = nullptr;                // keyed-index root of MemberNameNodes
  MemberNameNode* key_node = nullptr;  // carries the key of a lookup
  bool present() const { return names != nullptr && width > 0; }
  const char* name_of(int32_t member) const { return names + static_cast<int64_t>(member) * width; }
};

// A table cell with attributes (attribute families); kept in the model's cell attribute tree.
struct CellAttributeNode {
  TreeNodeHeader links;
  AttributeRecord attributes;
  int32_t key_length = 0;  // bytes of key: 8 per dimension {member, flag byte}
  unsigned char* key = nullptr;
  int32_t named_count = 0;  // dimensions the address names
  uint8_t match_mode = 0;   // 1 only in the scratch node of a covering search
};

// Which of a dimension's lists of computed values, members added by ID and summary lines name each
// member, one byte per member, so that the tests made for every cell read are one load. Every
// writer of those lists rebuilds it (refresh_member_kinds); a dimension without it (size 0) is
// answered from the lists.
inline constexpr uint8_t kMemberComputed = 0x1;
inline constexpr uint8_t kMemberAdded = 0x2;
inline constexpr uint8_t kMemberSummary = 0x4;
struct MemberKinds {
  uint8_t* flags = nullptr;  // model pool
  int32_t size = 0;          // members covered by flags
};

struct DimensionRecord {
  NameTable long_labels;
  NameTable short_labels;
  NameTable ids;
  NameTable value_names;  // a copy of one of the three above (the long labels after _SET_TABLE_)
  // The displayed-member list: member indexes the table shows, in display order (capacity: the
  // member count). Positions "among the chosen members" are positions in this list.
  int32_t* chosen = nullptr;
  int32_t* selected = nullptr;  // member numbers of the selection list (model pool), or null
  int32_t* permanent_subset = nullptr;
  int32_t* subset = nullptr;
  int32_t* computed = nullptr;                        // computed values
  int32_t* added = nullptr;                           // members added by ID
  int32_t* summary = nullptr;                         // summary lines
  MemberKinds member_kinds;                           // computed/added/summary per member
  AttributeRecord* level_attributes = nullptr;        // one per level, index level - 1
  AttributeRecord* level_label_attributes = nullptr;  // one per level
  FdbDimension* fdb_dimension = nullptr;
  char* label = nullptr;  // the dimension label (FdbHandle pool), blank-padded to label_capacity
  AttributeRecord** value_attributes = nullptr;        // "DIM%d" record per member, null = none
  AttributeRecord** value_label_attributes = nullptr;  // "LBLDM%d" record per member
  int16_t* signs = nullptr;
  int16_t* levels = nullptr;  // null: every member is at level 0
  int16_t* account_types = nullptr;
  int16_t* added_flags = nullptr;  // 1 for a member added at run time
  uint32_t flags = 0;
  int32_t attribute_list_id = 0;  // the dimension's sublist of DIMENSIONS; 0 = none
  int32_t member_count = 0;
  int32_t chosen_count = 0;
  int32_t level_count = 0;
  int32_t level_label_count = 0;
  int32_t key_position = 0;
  int32_t selected_count = 0;
  int32_t permanent_subset_count = 0;
  int32_t subset_count = 0;
  int32_t computed_count = 0;
  int32_t added_count = 0;
  int32_t summary_count = 0;
  int32_t label_capacity = 0;
  int32_t deepest_level = 0;
  int32_t combination_position = 0;
  char name[8] = {};  // upper case, blank-padded
  char type_letter = ' ';
  char split_character = ' ';
  char fill_character = '.';

  int32_t level_of(int32_t member) const { return levels != nullptr ? levels[member] : 0; }
};

// An entry of the FdbHandle's computed-cell cache: a cell the compute class answered, keyed by its
// member numbers (one per dimension, at the dimension's key position), chained in insertion order.
// Its value holds for the request it was computed in (generation, FdbHandle::computed_generation).
struct ComputedCellRecord {
  TreeNodeHeader links;
  uint8_t flags = 0;        // kCellComputed, kCellNoText, kCellUnscaled
  uint32_t generation = 0;  // the cache generation the value was computed in
  ComputedCellRecord* next = nullptr;
  double value = 0;
  int32_t key[1];  // dimension count entries (allocated to size)
};
inline constexpr uint8_t kCellComputed = 0x1;
inline constexpr uint8_t kCellNoText = 0x4;
// The compute class answered the cell as a ratio: its value is shown without the display multiplier.
inline constexpr uint8_t kCellUnscaled = 0x8;
inline constexpr int32_t kCellKeyOffset = static_cast<int32_t>(offsetof(ComputedCellRecord, key));
inline std::size_t computed_cell_size(int32_t dimensions) {
  return offsetof(ComputedCellRecord, key) +
         sizeof(int32_t) * static_cast<std::size_t>(std::max(dimensions, 1));
}

struct HeaderNode;      // grid index (header trees)
struct SizeIndexEntry;  // grid index (size indexes)

struct ConsolidationModelRecord {
  AttributeRecord* table_attributes = nullptr;
  char* data_text_buffer = nullptr;
  void* lookup_item = nullptr;
  DimensionRecord* dimensions = nullptr;
  DimensionRecord* first_dimension = nullptr;
  HostPool* pool = nullptr;
  FdbHandle* fdb = nullptr;  // null = no FDB attached
  HostEnvironment* environment = nullptr;
  int32_t* display_order = nullptr;
  int32_t* request_key_positions = nullptr;
  int32_t* precedence = nullptr;
  HostObject* object = nullptr;
  DimensionRecord* dragged_dimension = nullptr;
  HostClass* font_class = nullptr;
  HostClass* compute_class = nullptr;
  int32_t* viewer_ids = nullptr;
  // The lines a NOMISSING axis shows (null = to be collected again): the combinations collected
  // (FdbHandle::row_combinations, column_combinations), or kept_combinations when computed lines
  // are among them.
  int32_t* row_combinations = nullptr;
  int32_t* column_combinations = nullptr;
  FilterEntry* request_filters = nullptr;
  SelectionEntry* selection_entries = nullptr;
  CatalogEntry* entry = nullptr;
  CellAttributeNode* cell_attribute_tree = nullptr;
  CellAttributeNode* cell_key_buffer = nullptr;
  HeaderNode* row_header_tree = nullptr;
  HeaderNode* column_header_tree = nullptr;
  HeaderNode* header_free_list = nullptr;
  // Renewed whenever a header node is made or freed. The first-level header node last found on each
  // axis (rows, columns) and its position from 1 hold while the version is the one they were found
  // under: the next lookup on that axis walks on from them.
  uint64_t header_version = 1;
  uint64_t header_cursor_version[2] = {};
  HeaderNode* header_cursor[2] = {};
  int32_t header_cursor_position[2] = {};
  void* row_size_index = nullptr;
  void* column_size_index = nullptr;
  SizeIndexEntry* scratch_size_entry = nullptr;
  SizeIndexEntry* size_free_list = nullptr;
  RangeEntry* ranges = nullptr;
  TrieItem* lookup_reference = nullptr;
  double multiplier = 0;
  int32_t data_text_capacity = 0;
  int32_t lookup_item_capacity = 0;
  int32_t format_code = 0;
  uint32_t flags = 0;
  uint32_t column_justification = 0;
  uint32_t row_justification = 0;
  int32_t font_object_id = 0;
  int32_t compute_object_ids[25] = {};
  int32_t cell_key_capacity = 0;
  int32_t cells_list_id = 0;
  int32_t resize_list_id = 0;
  int32_t hidden_rows_list_id = 0;
  int32_t hidden_columns_list_id = 0;
  int32_t range_list_id = 0;
  int32_t cell_item_number = 0;
  int32_t row_item_number = 0;
  int32_t column_item_number = 0;
  int32_t hide_item_number = 0;
  int32_t size_entry_length = 0;
  int32_t compute_name_list_id = 0;
  int32_t compute_id_list_id = 0;
  int32_t dimension_count = 0;
  int32_t displayed_dimension_count = 0;
  int32_t viewer_count = 0;
  int32_t row_combination_count = 0;
  int32_t column_combination_count = 0;
  int32_t selection_entry_count = 0;
  int32_t compute_depth = 0;
  int32_t range_count = 0;
  int16_t format_width = 0;
  int16_t format_decimals = 0;
  int16_t row_dimension_count = 0;
  uint8_t open_data_flag = 0;
  char entry_name[17] = {};
  char text_buffer[200] = {};
  CallContext* current_context = nullptr;
  TaskAnchor* current_task_anchor = nullptr;
  void* compute_frames = nullptr;
  void* compute_frame_free_list = nullptr;
  int32_t computed_cell_count = 0;
  void* computed_key_index = nullptr;
  // Changes (to a value no record had before) whenever a call that may change the members or the
  // layout reaches the record (model_of); the compute class keeps what it read while it is unchanged.
  uint64_t layout_stamp = 0;
  bool replaying_stored_attributes = false;  // the attach replays stored level labels to the model
  // _SET_TABLE_ is sent by the definition replay: its selection names members as a saved definition
  // knew them, which the attach matches to the entry's labels (see resolve_replayed_selection).
  bool replaying_definition = false;
  // While it runs: the renames the replayed definition records (RENAMED), so that a selected member
  // the entry holds under a name it had before them is still found.
  struct ReplayedRename {
    std::string dimension, old_name, new_name;  // names stripped; long labels indented with "."
    std::string names;                          // the names renamed: LONG, SHORT or ID
  };
  std::vector<ReplayedRename> replayed_renames;
  // While it runs: each dimension's saved fill character where it is not "." (FILL_CHAR), which the
  // selection's names carry in place of a level's indentation.
  std::vector<std::pair<std::string, char>> replayed_fills;
  // The whole definition replay is running (_RESTORE_ATTRIBUTES_): a member the entry no longer holds
  // is left out of the list setters with a warning rather than refused.
  bool restoring_definition = false;
  // Failures of computed cells: the last run_compute_class ended in one (its text is a message, not a
  // value), and the failures logged in the current request (hashes of message and inserts), so that a
  // table of failing cells logs each failure once. A request begins when a method of the model is
  // called from outside any computation (MethodFrame::model).
  bool compute_failed = false;
  // The last run_compute_class answered a value the compute class asked to show unscaled (a ratio).
  bool compute_unscaled = false;
  std::vector<uint64_t> reported_compute_failures;
  // Per axis (rows, columns): the collected combinations without the computed lines whose every cell
  // is missing, and the computed-cell generation whose figures decided it (0: no computed line was
  // collected). What a computed cell shows holds for one request, so the next request decides again.
  std::vector<int32_t> kept_combinations[2];
  uint32_t kept_generation[2] = {};
  // The version of the attached entry this model committed itself with an in-place _SAVE_: a later
  // in-place save may replace it (or the version attached), never a version another job committed.
  std::optional<EntryVersion> saved_version;
  // The password the attached entry was opened with (the argument or a PW= option, blank-padded; all
  // zero for none), for an in-place _SAVE_. Kept in memory only, cleared when the entry is let go.
  char entry_password[8] = {};
  // The dimension that led the columns until it left the axes (it came to show one member), by name
  // (empty: none waits): shown again, it leads the columns again. A column dimension set by the user
  // replaces it; the COLUMN_WAITING item keeps it for a saved definition.
  std::string waiting_column;
  // The borders of the data cell last built: each side from the target that sets it (cell_display.cpp).
  BorderRecord data_cell_border;

  DimensionRecord* dimension_at(int32_t display_position) const {
    return &dimensions[display_order[display_position]];
  }
};

inline constexpr const char* kModelInsert = "Consolidation Model";

}  // namespace voq::model
