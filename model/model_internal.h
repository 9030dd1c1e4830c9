// Routines the Consolidation Model's method families share: dimension lookup and list upkeep, the
// release of an attached table, member lookups and the re-display steps.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "method_frame.h"
#include "model_record.h"

namespace voq::model {

// --- Table release (table_release.cpp) ---

// Forgets the row and column combinations and returns both header trees to the free list, so that
// nothing built over the old layout is read again. Used by every release and by the layout refresh.
void forget_layout(ConsolidationModelRecord* model);

// Releases the attached table: forget_layout, free_model_structures, fdb_close, the dimension
// records and the display order. The model is detached afterwards (dimension count 0).
void release_table(ConsolidationModelRecord* model);
// Frees the dimension records, the display order and the request arrays; no dimension is left.
void free_dimension_arrays(ConsolidationModelRecord* model);

// --- Attach (attach.cpp) ---

// Opens an FDB catalog entry "LIB.MEMBER(options)" with an open mode (0x401 read, 0x408 update)
// and an optional 8-character password. The handle, or null after one yprlog; *status receives
// the host code (kHostEntryRefused for a refused password).
CatalogEntry* open_fdb_catalog_entry(const char* name, int32_t length, int32_t mode, const char* password8,
                                     long* status);

// Builds the table over the model's open FdbHandle: the dimension records, the DIMENSIONS entries
// with their level lists, the display order and the whole-table items, then the layout refresh.
// _SET_TABLE_ calls it after opening the entry (the trie is opened with the selection here);
// _RESET_TABLE_ with reset, over the trie already open, where names met twice do not fail. 0; a
// failure (146/3 or 583/56 logged) detaches the model and also gives 0.
// An FDB read unchecked (without a sum file) is checked whole as the trie is opened, so that no method
// reads or writes what a damaged trie holds: one with a cell outside its member tables, or stored
// twice, is refused naming the entry (132/422), whatever the selection.
int build_table(ConsolidationModelRecord* model, HostObject* object, MethodFrame& frame, bool reset);

// --- Dimension lookup and list upkeep (dimension_upkeep.cpp) ---

// The dimension named name (blanks around it skipped, any case, at most 8 characters): over all
// dimensions (index = database position) or, with displayed_only, the displayed ones (index =
// display position). Null and index -1 when not found; a name over 8 characters leaves index alone.
DimensionRecord* find_dimension(ConsolidationModelRecord* model, const char* name, int32_t length,
                                int32_t* index, int displayed_only);

// Reads a list of numbers into an int array: the caller's buffer when the list fits in its capacity,
// else one from the model pool. 0, or -1 when the list is empty, an item is not numeric (array freed)
// or memory runs out (146/3). free_int_list returns a pool array (not the caller's buffer).
int read_int_list(ConsolidationModelRecord* model, HostListRecord* list, int32_t** array, int32_t* count,
                  int32_t* buffer = nullptr, int32_t capacity = 0);
void free_int_list(ConsolidationModelRecord* model, int32_t* array, int32_t count,
                   const int32_t* buffer = nullptr);
int has_negative_entry(const int32_t* array, int32_t count);

// Have the object refill its DIM_ORDER and PRECEDENCE items (the send results are not examined).
void refresh_dim_order_item(ConsolidationModelRecord* model, HostObject* object, CallContext* context);
void refresh_precedence_item(ConsolidationModelRecord* model, HostObject* object, CallContext* context);

// Releases what an attached database built (entry, selection, attributes, dimension lists).
void free_model_structures(ConsolidationModelRecord* model);
void clear_dimension_tables(ConsolidationModelRecord* model);

// Logs (catalog, number) with the value and the dimension name as inserts (each when given).
void log_dimension_message(voq::MessageId message, const char* dimension, int32_t dimension_length,
                           const char* value, int32_t value_length);

// Renames member `member` (old_name as the value-name table holds it) to new_name: widens the table
// when the new name is longer. 0, or -1 after 146/3, 583/57 (the name is held by a chosen member)
// or 583/58 (old name not found).
int rename_dimension_value(ConsolidationModelRecord* model, DimensionRecord* dimension, const char* old_name,
                           int32_t member, const char* new_name, int32_t new_length);
// Replaces the old value by the new one in the VALUE items of the value attribute lists and in the
// ADDRESS lists of the addressed cells.
void rename_value_in_attributes(ConsolidationModelRecord* model, DimensionRecord* dimension,
                                const char* old_name, int32_t old_length, const char* new_name,
                                int32_t new_length);
// After the dimension's value names changed (its display status names its members by other names),
// the texts that named a member by its value name before (before[m]: member m's) name it by its value
// name now: the VALUE items of its value attribute lists, its items in the ADDRESS lists of the
// addressed cells and in the addresses of the recorded hides.
void follow_value_names(ConsolidationModelRecord* model, DimensionRecord* dimension,
                        const std::vector<std::string>& before);
// Makes fill the dimension's fill character: every long label's leading fill characters are
// rewritten, and the texts that named a member by its long label (the VALUE items of its value
// attribute lists, the dimension's items in the ADDRESS lists of the addressed cells) take the
// rewritten label, so that a saved definition finds them again after replaying the fill character.
void change_fill_character(ConsolidationModelRecord* model, DimensionRecord* dimension, char fill);
// The fill character of stored long labels: an FDB holds its labels indented with it, whatever fill
// character a model shows them with.
inline constexpr char kStoredFillCharacter = '.';
// The dimension's long labels as an FDB stores them: the model's table itself while its fill
// character is the stored one, else a copy in *copy whose leading fill characters (at most the
// member's level, where the dimension has levels) are the stored fill character again.
const char* stored_long_labels(const DimensionRecord& dimension, std::vector<char>* copy);
// Removes the display attributes stored for member `member` (value name value) and renumbers the
// later members' items. 0, or -1 when the dimension has no attribute list.
int drop_value_attributes(ConsolidationModelRecord* model, DimensionRecord* dimension, int32_t member,
                          const char* value, int32_t value_length);

// Collects the member combinations of the stored cells for one axis (1 rows, 2 columns) into the
// model's row or column combinations. 0 (also when the axis has no dimensions), or -1 after 146/3.
int collect_axis_combinations(ConsolidationModelRecord* model, int32_t axis);

// The order of the cell attribute tree (context: the model); cell_attributes.cpp.
int compare_cell_nodes(const void* a, const void* b, void* context);

// Makes a stored member computed (its cells from the compute class, as _ADD_COMPUTED_MEMBER_ does)
// and rewrites the dimension's ADDED item. 0, or -1 after 146/3.
int make_member_computed(ConsolidationModelRecord* model, DimensionRecord* dimension, int32_t member);
// Rewrites the ADDED item of the dimension's entry from its stored members made computed: ID<n>
// each member's ID, or LABEL<n> its long label as an FDB stores it in a dimension without IDs.
void store_added_item(DimensionRecord* dimension);
// The member an ADDED item names (by_id: an ID item), or -1.
int32_t added_member_named(const DimensionRecord* dimension, std::string_view name, bool by_id);

// Whether every chosen member of the dimension is a computed value or a member added by ID.
int members_all_extra(const DimensionRecord* dimension);

// --- Member lookups and re-display (member_lookup.cpp) ---

// Looks text up in one of the dimension's name tables. number_wanted != 0: the member number;
// 0: its position among the chosen members. -1 not found (or not chosen), -99 text longer than the
// table width or table absent. Logs nothing.
int32_t find_member_by_value(DimensionRecord* dimension, const char* text, int32_t length, int number_wanted);
int32_t find_member_by_id(DimensionRecord* dimension, const char* text, int32_t length, int number_wanted);
int32_t find_member_by_long_label(DimensionRecord* dimension, const char* text, int32_t length,
                                  int number_wanted);
int32_t find_member_by_short_label(DimensionRecord* dimension, const char* text, int32_t length,
                                   int number_wanted);
// The member number of an ID; -1 not found; -99 too long or no ID table.
int32_t lookup_member_id(DimensionRecord* dimension, const char* text, int32_t length);

// How a method names members: by value name (the label with its level characters) or by ID.
enum class MemberNaming { kValueName, kId };

// The member whose value name or ID comes nearest to text, or -1 (see member_lookup.cpp).
int32_t nearest_member(const DimensionRecord* dimension, std::string_view text);

// Logs that text names no member of the dimension the way `naming` asks, then a note with what the
// text is instead (the other kind of name of a member) or the nearest name of the asked kind. The
// message is `error` (text, dimension; 583/58 with the text's length first), by default 583/83 or
// 583/133. Every message of a member that a dimension does not hold goes through here.
void log_member_not_found(DimensionRecord* dimension, std::string_view text, MemberNaming naming,
                          voq::MessageId error = {});

// Logs why the member named by text is not shown in the table: it lies outside the permanent subset
// (583/14) or the subset (583/15), or is not displayed (583/1019); when the dimension holds no such
// member, log_member_not_found.
void log_member_not_shown(DimensionRecord* dimension, std::string_view text, MemberNaming naming);

// How many leading characters of a member's name its search key leaves out (its pad count): the
// level indentation of a long label in a dimension with levels (as many fill characters as begin the
// name, up to the member's level); none for short labels, IDs and a flat dimension's labels, whose
// leading fill-like characters are the label's own text.
int32_t name_key_pad(const DimensionRecord* d, int32_t member, const char* name, int32_t width,
                     bool with_levels);

// Builds the search tree of one name table (pad counts from the levels when with_levels). The
// number of duplicate keys met (each logged as 583/56 when report_duplicates); -1 out of memory.
int32_t build_name_tree(FdbHandle* fdb, DimensionRecord* dimension, NameTable* table, bool with_levels,
                        bool report_duplicates);

// Recomputes the display order, the row count, the held flags and the no-displayed-values flag.
void rebuild_displayed_dimensions(ConsolidationModelRecord* model, TaskAnchor* anchor);

// Has the object refill one list item of the dimension's attribute list through getter.
void refresh_dimension_list_item(ConsolidationModelRecord* model, DimensionRecord* dimension,
                                 std::string_view item, std::string_view getter, HostObject* object,
                                 CallContext* context);

// Extends the per-member arrays for a member just counted (its number is member_count - 1).
int grow_member_arrays(ConsolidationModelRecord* model, DimensionRecord* dimension, int32_t member,
                       int32_t level);

// Removes a computed-value member from every table, array and list of the dimension.
int delete_dimension_member(ConsolidationModelRecord* model, DimensionRecord* dimension, const char* value,
                            int32_t value_length, int32_t member);

// The computed-cell cache without the cells on a member of d; with renumber, the cells on later
// members are renumbered for the member's removal.
void drop_member_from_cell_cache(ConsolidationModelRecord* model, const DimensionRecord* d, int32_t member,
                                 bool renumber);

// How many leading characters of the member's value name the table leaves out: its level
// indentation, under NOFILL, where the value names are the long labels (IDs and short labels carry
// none). The label of a row or column and the name _WRITE_ writes both start after them.
inline int32_t nofill_skip(const DimensionRecord* d, int32_t member) {
  if ((d->flags & kDimNoFill) == 0 || (d->flags & kDimLong) == 0) return 0;
  return std::clamp<int32_t>(d->level_of(member), 0, std::max(d->value_names.width, 0));
}

// After a save in place: the model's own definition replayed onto the entry it saved, attached again
// with the selection the definition gives and the password of the attach, so that the model reads
// what the entry now holds, as a model that replays the definition does. 0 when it does; 1 when the
// attach could not begin (said), the model left as it was; -1 when the model is left without the
// table (said).
int reattach_after_save(ConsolidationModelRecord* model, HostObject* object, MethodFrame& frame);

// Hierarchy questions about the chosen member at a position.
int member_has_children(const DimensionRecord* dimension, int32_t position);
int member_is_expanded(const DimensionRecord* dimension, int32_t position);

// The attribute text of the model attribute flags: "NOSPREADSHEET RUNVQM" for a new model.
std::string model_attribute_text(uint32_t flags);

// The re-display after a layout change: _UPDATE_DIM_ to the viewers, the layout forgotten, the
// hidden rows and columns re-applied. Also the layout refresh of an attach or detach.
void refresh_table_layout(ConsolidationModelRecord* model, HostObject* object, CallContext* context);
inline void redisplay_after_layout_change(ConsolidationModelRecord* model, HostObject* object,
                                          CallContext* context) {
  refresh_table_layout(model, object, context);
}

// Whether member is among the count members of list (null: none).
bool member_listed(const int32_t* list, int32_t count, int32_t member);
// The kMemberComputed/kMemberAdded/kMemberSummary bits of a member: one load where the kinds are
// built, a search of the lists otherwise.
uint8_t listed_kind(const DimensionRecord* dimension, int32_t member);
inline uint8_t member_kind(const DimensionRecord* dimension, int32_t member) {
  const MemberKinds& kinds = dimension->member_kinds;
  if (static_cast<uint32_t>(member) < static_cast<uint32_t>(kinds.size)) return kinds.flags[member];
  if ((dimension->computed_count | dimension->added_count | dimension->summary_count) == 0) return 0;
  return listed_kind(dimension, member);
}
// Whether a member lies on the dimension's computed values or members added by ID, or on its
// summary lines.
inline bool member_is_computed(const DimensionRecord* dimension, int32_t member) {
  return (member_kind(dimension, member) & kMemberComputed) != 0;
}
inline bool member_is_added(const DimensionRecord* dimension, int32_t member) {
  return (member_kind(dimension, member) & kMemberAdded) != 0;
}
inline bool member_is_summary(const DimensionRecord* dimension, int32_t member) {
  return (member_kind(dimension, member) & kMemberSummary) != 0;
}
// Rebuilds the dimension's member kinds: every change to its computed, added or summary list
// calls it.
void refresh_member_kinds(ConsolidationModelRecord* model, DimensionRecord* dimension);

// A list getter's member names: trailing blanks removed.
std::string_view member_name(const NameTable& table, int32_t member);

// --- Display-attribute targets (attribute_targets.cpp) ---

// The rules' view of one of the model's attribute records: colours and ranges from the attached
// FDB's pool, borders from the model pool, format and font changes followed by _CLEAR_SOFT_RESIZES_
// to the model's own object. family_options: the level-label and value-label families keep the any-side
// border bit;
// the cell family keeps colours as given and answers an empty text for a colour never set.
voq::AttributeTarget attribute_target(ConsolidationModelRecord* model, HostObject* object,
                                      AttributeRecord* record, voq::AttributeFamily family);

// The viewer broadcast after a setting or attribute changed: _UPDATE_ to the viewers, then
// TEMPLATE_CHANGED when TEMPLATE_NEW is set. Nothing under NOUPDATE or without viewers.
void notify_setting_changed(ConsolidationModelRecord* model);

// The level resolvers of the level and level-label families: the dimension (146/481 when unknown;
// 146/480 with method_name, or 146/479 for labels, without an FDB), the level checked (583/63 not an
// integer, 583/64 outside 1..levels), the level's record made with its sublist when the array is
// shorter. 0 and *out, or -1.
int resolve_level_attributes(const char* name, int32_t name_length, double level,
                             ConsolidationModelRecord* model, DimensionRecord** out, const char* method_name);
int resolve_level_label_attributes(const char* name, int32_t name_length, double level,
                                   ConsolidationModelRecord* model, DimensionRecord** out);
// The border record of entry level - 1 of the level or level-label array, made when missing.
int level_border_record(ConsolidationModelRecord* model, DimensionRecord* dimension, int32_t level,
                        BorderRecord** out);
int level_label_border_record(ConsolidationModelRecord* model, DimensionRecord* dimension, int32_t level,
                              BorderRecord** out);
// The number of levels of a dimension (its deepest level + 1).
int32_t dimension_level_count(const DimensionRecord* dimension);

// --- Compute-class link (compute_link.cpp) ---

// A computed-cell record that carries a key, for computing a cell: on the stack, or from the model
// pool past 64 dimensions (get() is null when that memory ran out).
class CellProbe {
 public:
  CellProbe(ConsolidationModelRecord* model, const int32_t* key);
  ~CellProbe();
  CellProbe(const CellProbe&) = delete;
  CellProbe& operator=(const CellProbe&) = delete;
  ComputedCellRecord* get() const { return record_; }

 private:
  static constexpr int32_t kInlineDimensions = 64;
  alignas(ComputedCellRecord) unsigned char block_[sizeof(ComputedCellRecord) + 4 * kInlineDimensions];
  ComputedCellRecord* record_ = nullptr;
  bool owned_ = false;
};
// The entry of the FDB's computed-cell cache with this key (dimension_count members), or null: the
// oldest entry of the key, found through the table of the cache's entries by key hash.
ComputedCellRecord* find_computed_cell(ConsolidationModelRecord* model, const int32_t* key);
// Drops the table of the cache's entries (before entries are freed or renumbered): the next search
// builds it again from the chain.
void forget_found_cells(FdbHandle* fdb);
// Caches a computed cell's value: into record, or into a new entry of the FDB's computed-cell cache
// (chained last, and put in the table of entries) when record is null. A cell without text is marked so that
// it is not computed again until the cache is reset. The entry, or null when memory ran out.
// unscaled marks a value shown without the display multiplier (model->compute_unscaled of its run).
ComputedCellRecord* cache_computed_cell(ConsolidationModelRecord* model, const int32_t* key,
                                        ComputedCellRecord* record, double value, bool has_text,
                                        bool unscaled);
// The value of a computed cell from the compute class, or the host missing value (NORUNVQM, nesting
// past 25: 583/112, no compute object: 583/122, a cycle: 583/129 also placed in *text, a failed
// send: 583/132 and NORUNVQM set). *text addresses a 200-character buffer: the caller's text goes in,
// the text the compute class answers (at most 200 characters) comes back, its length in *text_length.
// Afterwards model->compute_failed tells whether that text is the message of a failure (a cycle, or a
// formula the compute class reported failed) rather than the cell's text, and model->compute_unscaled
// whether the value is shown without the display multiplier.
double run_compute_class(ConsolidationModelRecord* model, TaskAnchor* anchor, CallContext* context,
                         char** text, int32_t* text_length, ComputedCellRecord* cell);
// A computation of the model failed with this message: the innermost computation is marked failed, and
// the message is logged unless the current request logged it already.
// The innermost computation's value is shown unscaled (a ratio).
void mark_compute_unscaled(ConsolidationModelRecord* model);
void report_compute_failure(ConsolidationModelRecord* model, voq::MessageId message,
                            const std::vector<std::string>& inserts);
// The value of the cell with this key (a member per key position) as _GET_VALUES_ gives it: a stored
// cell from the engine, a computed or summary cell from the computed-cell cache, a computed cell the
// cache does not hold from the compute class, its text (if any) into *text. With compute false such
// a cell is left alone and the answer is 1. 0, 1, or -1 after its message (dimension_queries.cpp).
int keyed_cell_value(ConsolidationModelRecord* model, const int32_t* key, CallContext* context, bool compute,
                     double* value, std::string* text);
// keyed_cell_value without computing, for the cells that differ from key only in the member at key
// position `position`, one per members[k]: values[k], or left[k] = 1 for a computed cell the model
// would compute (its value stays missing). key comes back as it was. 0, or -1 when a read failed
// (its value missing, after its message; the others are read).
int keyed_cell_values(ConsolidationModelRecord* model, int32_t* key, int32_t position, const int32_t* members,
                      int32_t count, double* values, uint8_t* left);
// Whether the cell's member of some dimension is one of its computed values or added members; one of
// its computed values; one of its summary lines.
int cell_on_computed_member(const ComputedCellRecord* cell, const ConsolidationModelRecord* model);
int cell_on_computed_value(const ComputedCellRecord* cell, const ConsolidationModelRecord* model);
int cell_on_summary_line(const ComputedCellRecord* cell, const ConsolidationModelRecord* model);
// Starts a new generation of the computed-cell cache: every cached computed value is computed again
// when next asked for (it reads as the FDB's missing marker until then). 0.
int reset_computed_cache(ConsolidationModelRecord* model);
// Ends every compute object of the model.
void drop_compute_objects(ConsolidationModelRecord* model, CallContext* context);

// --- Cell content (cell_text.cpp) ---

// What build_cell_text reads and where it writes. The address is a row and a column position vector;
// an absent axis (count 0 or null vector) addresses a label cell of the other axis or a corner. Every
// output pointer may be null. *text_length != 0 on entry means *text is the caller's buffer (200
// characters), else the model's text buffer is used and stored into *text.
struct CellTextRequest {
  int32_t* row_positions = nullptr;
  int32_t row_count = 0;
  int32_t* column_positions = nullptr;
  int32_t column_count = 0;
  int32_t mode = 0;  // bit 0 decorates label cells (indicator, fill characters removed under NOFILL and LONG)
  CallContext* context = nullptr;

  char** text = nullptr;
  int32_t* text_length = nullptr;
  double* value = nullptr;       // the cell's value before the multiplier
  double* multiplier = nullptr;  // set where a multiplier was applied to a present value
  char* label_name = nullptr;    // 8 characters: the dimension of a label cell
  int32_t* label_name_length = nullptr;
  AttributeRecord* row_side = nullptr;  // attributes merge into these two records
  AttributeRecord* column_side = nullptr;
  double* column_width = nullptr;  // stored sizes of a label cell
  double* row_height = nullptr;
  double* row_label_width = nullptr;
  int32_t* hard_size = nullptr;  // set to 1 where the stored size is a hard one
  int32_t* is_protected = nullptr;
  // A computed cell whose computation failed shows the missing value instead of the failure's message
  // (for outputs that take the text as the cell's value).
  bool failure_as_missing = false;
};

// Builds the text and value of one cell, with the attributes that apply (merged into the row-side and
// column-side records), the stored sizes and the protection. 0, or -1 for an address that leads
// nowhere (583/116) or no memory (146/3), or an axis build's status.
int build_cell_text(ConsolidationModelRecord* model, const CellTextRequest& request);
// Recolours a cell by its value (before the multiplier) from the first range that holds it: the row
// side's ranges, else the column side's, else the whole table's (then stored into the row side).
void apply_value_ranges(double value, AttributeRecord* row_side, AttributeRecord* column_side,
                        ConsolidationModelRecord* model);
// Copies the attributes that source sets over those of target.
void merge_attributes(AttributeRecord* target, AttributeRecord* source);

// --- The display attributes of a data cell (cell_display.cpp) ---

// Every display attribute of the data cell whose member at key position p is key[p], wherever its
// dimensions stand (rows, columns or held at one member). Each attribute (colours, font, user list,
// pattern, format, multiplier, value ranges, each side of the border) comes from the strongest target
// that sets it: the addressed cells that cover the cell, the most specific first; then each dimension
// in precedence order, its member's setting before its level's; then the whole table's format,
// multiplier and ranges. The cell is protected when any of them protects it. *out's border, when a side
// is set, points at model->data_cell_border. 0, or -1 for no memory (146/3).
int resolve_cell_display(ConsolidationModelRecord* model, const int32_t* key, AttributeRecord* out);
// The multiplier the data cell with key is shown with, by the same rule: 1 when no target sets one.
double cell_display_multiplier(ConsolidationModelRecord* model, const int32_t* key);
// A cell addressed by its position vectors and the text a viewer typed into it.
struct CellInput {
  int32_t* row_positions = nullptr;
  int32_t row_count = 0;
  int32_t* column_positions = nullptr;
  int32_t column_count = 0;
  const char* text = nullptr;
  int32_t length = 0;
};
// What a viewer types into a cell: accepted and not stored (the model's data is read-only). 0.
int store_cell_input(ConsolidationModelRecord* model, const CellInput& input, HostObject* object,
                     CallContext* context);

}  // namespace voq::model
