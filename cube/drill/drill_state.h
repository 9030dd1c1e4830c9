// The drill state of a table: hidden rows and columns, explodes, and the routines that resolve an
// axis address to class entries and value numbers and rebuild a level's visible nodes. Records
// are made from the table's CellSet pool and found again after every axis rebuild by their classes
// (descriptor indexes, which no class order changes) and value numbers (reapply_drill_state).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "cube/table/tables.h"
#include "voqhost/catalog.h"
#include "voqhost/lists.h"

namespace voq::cube {

// A host list deleted (with its sublists) when it goes out of scope; id 0 when it could not be made.
struct ScratchList {
  HostListRecord* record = nullptr;
  int32_t id = 0;
  ScratchList() { id = host_list_create(&record, nullptr, 'L'); }
  ~ScratchList() {
    if (id != 0) host_list_delete_by_id(id, 1, nullptr);
  }
  ScratchList(const ScratchList&) = delete;
  ScratchList& operator=(const ScratchList&) = delete;
};

// ExplodeRecord.flags: the explode is shown before its row.
inline constexpr uint32_t kExplodeBefore = 0x100;

struct ExplodeSettings;

struct ExplodeRecord {
  ZellModelRecord* sub_model = nullptr;
  int32_t* class_indexes = nullptr;  // descriptor index per row class, outermost first
  int32_t* value_numbers = nullptr;
  int32_t count = 0;
  uint32_t flags = 0;
  HostObject* sub_object = nullptr;
  char name[8] = {};
  AxisNode* node = nullptr;
  ExplodeRecord* next = nullptr;
  char* data_set = nullptr;  // the detail data set the call named (null: the model's), for a remake
  int32_t data_set_length = 0;
  // The rows are those of this version of the detail data set (library and member blank-padded): a
  // data set stored again since makes the explode again before it is next shown.
  char data_library[8] = {};
  char data_member[8] = {};
  EntryVersion data_version;
  bool data_version_known = false;
  // What was set on the explode alone (explode_settings.h), owned; it goes to the explode made again.
  ExplodeSettings* settings = nullptr;
};

// A saved explode (an item of a saved table's __EXPLODE__ or EXPLODE_WAITING list) made again on the
// table: 0 made, with what was set on it alone; 1 its row is not shown now (nothing made, no
// message); -1 not made (the send's messages).
int make_saved_explode(ZellModelRecord* model, TableRecord* table, HostListRecord* entry);
// Whether the table shows the row the address names, without a message.
bool explode_row_shown(ZellModelRecord* model, TableRecord* table, HostListRecord* address);
// Keeps a copy of a saved explode whose row is not shown in the table's EXPLODE_WAITING list, under
// its saved name: it is made when the row is shown (the table's drill rows made again), and saved
// with the table meanwhile.
void keep_explode_waiting(TableRecord* table, HostListRecord* entry, std::string_view name);

// Whether the detail data set or the program entry of an explode of the table was stored again since
// the explode read it (explode_inputs.cpp).
bool explode_data_replaced(const TableRecord* table);
// The version of the file that holds the data set LIBRARY.MEMBER (8 characters each), as it is now.
std::optional<EntryVersion> data_set_file_version(const char* library, const char* member);

// One hidden row or column: its address on the axis, the list the address was given as (also the
// HIDE item of the table's HIDE_ROW or HIDE_COL list) and the node it hides now.
struct HiddenRecord {
  int32_t* class_indexes = nullptr;
  int32_t* value_numbers = nullptr;
  int32_t count = 0;
  HostListRecord* address_list = nullptr;
  AxisNode* node = nullptr;
  HiddenRecord* next = nullptr;
};

// Address resolution codes (resolve_axis_values, log_address_error).
inline constexpr int kAddressLastVisibleInExplode = -8;
inline constexpr int kAddressLastVisible = -7;
inline constexpr int kAddressUnknownValue = -6;
inline constexpr int kAddressMissing = -5;
inline constexpr int kAddressWrongCount = -2;

// The classes (descriptor indexes) and value numbers of the entry the address names on an axis (1 rows,
// 2 columns) of the model's current table, in arrays of the table's pool. 0, or a code above
// (-1 after 146/3).
int resolve_axis_values(ZellModelRecord* model, int axis, HostListRecord* address, int32_t** class_indexes,
                        int32_t** value_numbers, int32_t* count);
void log_address_error(int code, const char* method);

// The sublist of a list named NAME (its first), or nullptr when there is none.
HostListRecord* named_sublist(HostListRecord* list, const char* name);
// Rebuilds the visible nodes of a level from its sibling chain: hidden nodes are left out, an
// exploded node's explode tree stands before or after it. 0, or -1 after 146/3.
int rebuild_visible_nodes(TableRecord* table, AxisLevel* level);

// Hiding (hiding.cpp): axis 1 rows, 2 columns.
int hide_entry(ZellModelRecord* model, CallContext* context, int axis, HostListRecord* address,
               const char* method);
int unhide_entry(ZellModelRecord* model, CallContext* context, int axis, HostListRecord* address,
                 const char* method);
// Hangs the expansion tables kept during a rebuild of the current table's rows below the rows their
// class addresses name; drops those whose row is gone (drill_down.cpp).
void reapply_kept_expansions(ZellModelRecord* model, CallContext* context);
// Takes out of the table's EXPTABLE list every expansion it still names after its rows' expansions
// were removed: one a rebuild left off the row tree is neither saved nor shown beside the one a
// refresh makes again on its row (an expansion is one record per row address). Its cells go with
// the model.
void drop_listed_expansions(ZellModelRecord* model, TableRecord* table);
// Explodes (explode.cpp). Hangs the sub-model's row tree beside the node (after it, or before it
// with kExplodeBefore) and rebuilds the node's level. 0, or -1 after 146/3.
int attach_explode_node(TableRecord* table, ZellModelRecord* sub_model, AxisNode* node, uint32_t flags,
                        CallContext* context);
// Attaches every explode of the table to its row again after a rebuild of the rows; an explode
// whose row is gone keeps waiting (node null).
void reapply_explodes(ZellModelRecord* model, TableRecord* table, CallContext* context);

// Hides the parent node of every level left without a visible node, upward; levels outside
// expansion tables belong to `root`.
void hide_empty_ancestors(TableRecord* root, AxisLevel* level);
// The node of the table's axis that a record's descriptor indexes and value numbers (outermost
// first, one per class of the axis) name; null when the axis classes changed or a value is gone.
AxisNode* find_recorded_node(const TableRecord* table, int axis, const int32_t* class_indexes,
                             const int32_t* value_numbers, int32_t count);
// Marks the nodes of the table's hidden records again after a rebuild; a record whose entry is not
// shown now waits for it (node null).
void reapply_hidden_entries(ZellModelRecord* model, TableRecord* table);

// One argument of a call kept with an explode: a text, a number, or a list (kept as a copy).
struct ExplodeSettingArgument {
  bool is_text = false;
  std::string_view text;
  double number = 0;
  HostListRecord* list = nullptr;
  static ExplodeSettingArgument of_text(std::string_view t) { return {true, t, 0, nullptr}; }
  static ExplodeSettingArgument of_list(HostListRecord* l) { return {false, {}, 0, l}; }
};
// What was set on an explode alone through its name (explode_settings.cpp): a call that succeeded
// on the explode named `explode` of the model's current table changes the explode's settings, whose
// saved form is written again; nothing while the drill rows are made again, and for a call the
// parent passes on (kModelPassingToExplodes) nothing but the keys of a renamed computed value.
void keep_explode_setting(ZellModelRecord* model, std::string_view explode, std::string_view method,
                          std::span<const ExplodeSettingArgument> arguments);

// Copies the displayed values (those the target's class holds), flags and subset of `source` into
// `target`; with `map_past_total` a value at or past the source class's total is renumbered past the
// target class's total (a parent's value in an explode's own class). 0, or -1 after 146/3.
int copy_entry_display(HostPool* pool, TableClassEntry* target, const TableClassEntry* source,
                       bool map_past_total);

}  // namespace voq::cube
