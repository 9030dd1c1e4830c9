// The ZELL Model's instance record, its class descriptors, and the services every method family
// of the class uses.
//
// Life of an object (cube/object/life_cycle.cpp):
//   created by the host --_INIT_--> set up (record, pool, defaults; no database)
//   set up --_SET_ZELL_TABLE_ (name)--> database open (descriptors built)
//   database open --_SET_ZELL_TABLE_ (another name)--> the old database closed, the new one open
//   database open --_SET_ZELL_TABLE_ (blank name) or a failed open--> set up, without database
//   any --_TERM_--> ended (tables deleted, viewers detached, lists cleared, parent ended, then
//                  the pool, the database, its member and the record released)
// A failed _INIT_ leaves what it made hung from the object for _TERM_; an _INIT_ whose parent
// failed makes no record, and every later method answers 146/476.
//
// Invariants of a ZellModelRecord:
//   1. descriptor_count and descriptors describe `database` whenever it is set: entries 0..n-1
//      are the database's classes in class order, entry n is _ANLSYS_, entry n+1 is _STATS_.
//   2. current_table is null or one of the tables of `tables` or `expansion_tables`.
//   3. viewers holds viewer_count ids.
//   4. Everything the model makes lives in its pool (descriptors, value buffers and indexes,
//      labels) except the record itself (general pool) and what the database owns.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "common/display_attributes.h"
#include "cube/database/zell_database.h"
#include "voqhost/keyed_index.h"
#include "voqhost/memory.h"
#include "voqhost/message_ids.h"
#include "voqhost/objects.h"
#include "voqhost/viewer_blocks.h"

struct CatalogEntry;
struct HostPool;

namespace voq::cube {

struct TableRecord;  // tables and the table registry

// The insert of message 146/476 (instance record missing).
inline constexpr const char* kZellModelInsert = "ZELL Model";

// Model flags (ZellModelRecord.flags)
inline constexpr uint32_t kModelBuildingExpansion = 0x20;
inline constexpr uint32_t kModelDefaultFormatWidth = 0x400;
inline constexpr uint32_t kModelExpansionsWaiting = 0x1000;
inline constexpr uint32_t kModelExplodeSubModel = 0x2000;
inline constexpr uint32_t kModelRefreshingDrill = 0x4000;  // expansions and explodes are being made again
inline constexpr uint32_t kModelExplodeDetail = 0x8000;
// The model passes a change on to its explodes: one of its own (they share its column classes), or
// the settings kept with an explode made again. The explodes do not keep what is passed on.
inline constexpr uint32_t kModelPassingToExplodes = 0x10000;
// The model replays a saved definition: a kept setting that does not apply to the layout replayed
// (a hidden row of another layout) is kept waiting, as the saved model kept it, without a message.
inline constexpr uint32_t kModelReplaying = 0x20000;

// Descriptor flags (ClassDescriptor.flags)
inline constexpr uint32_t kClassSplitChar = 0x1;
inline constexpr uint32_t kClassLabelSet = 0x2;
inline constexpr uint32_t kClassAnalysis = 0x4;    // the _ANLSYS_ pseudo-class
inline constexpr uint32_t kClassStatistics = 0x8;  // the _STATS_ pseudo-class
inline constexpr uint32_t kClassTotalLabel = 0x10;
inline constexpr uint32_t kClassNotLoaded = 0x20;  // the values are not copied yet
inline constexpr uint32_t kClassWhereTotal = 0x40;

inline constexpr int kTitleSides = 4;  // TOP, BOTTOM, LEFT, RIGHT

// Display attributes of a cell, class value, label cell or title: the shared attribute record of
// the table classes (common/display_attributes.h, whose rules set and read it; the justification is
// used by class values only). The cell value engine merges blocks field by field (a set field
// replaces the target's). Flags: kAttributeDefaultWidth (the format width is the format's default),
// kAttributeShowsText (the cell shows text, set by the engine).
using DisplayAttributes = voq::AttributeRecord;

// One value range of a pair (analysis variable, statistic): a value v with (v > low, or v and low
// both the smallest positive normal double) and v <= high takes the range's set fields. Texts come
// from the open database's pool, the FONT list is the range's own copy.
struct ValueRange {
  double low = 0;
  double high = 0;
  char* color = nullptr;  // as given, not upper-cased
  int32_t color_length = 0;
  char* background_color = nullptr;
  int32_t font_list = 0;
  int32_t format_code = 0;
  uint32_t flags = 0;  // kAttributeDefaultWidth
  int32_t background_color_length = 0;
  int16_t pattern = 0;
  int16_t format_width = 0;
  int16_t format_decimals = 0;
  int16_t total_off = 0;  // 1: the pair's total cells show blank
};

// One node of a class's value index: the value number and its text (value_width characters).
struct ValueIndexNode {
  TreeNodeHeader links;
  int32_t value_number = 0;
  char text[1];  // value_width characters (the node is allocated larger)
};
inline constexpr int32_t kValueKeyOffset = static_cast<int32_t>(offsetof(ValueIndexNode, text));

// One class of the open database, or a pseudo-class.
struct ClassDescriptor {
  char* values = nullptr;  // value_count values of value_width characters, blank-padded
  ValueIndexNode* index_nodes = nullptr;
  void* index_root = nullptr;
  char* search_key = nullptr;  // a node-shaped record for look-ups
  char* label = nullptr;
  ZellClassRecord* class_record = nullptr;         // null for the pseudo-classes
  DisplayAttributes** value_attributes = nullptr;  // one per value, made on first use
  DisplayAttributes** label_attributes = nullptr;
  // _ANLSYS_ only: one word per (variable v, offered statistic s) at v x stats_count + s.
  void** range_arrays = nullptr;
  int32_t* range_counts = nullptr;
  int32_t* range_lists = nullptr;
  int32_t list_id = 0;      // the class's attribute list in GLOBAL_CLASS_ATTRIBUTES
  uint32_t flags = 0;       // kClass*
  int32_t value_count = 0;  // the total value included for stored classes
  int32_t value_width = 0;
  int32_t index = 0;  // position in the descriptor array
  int32_t* computed_values = nullptr;
  int32_t computed_count = 0;
  int32_t total_index = -1;  // value number of the total; -1 for the pseudo-classes
  int64_t index_nodes_size = 0;
  int32_t label_length = 0;
  char name[8];  // blank-padded
  char split_char = ' ';
  DisplayAttributes title_attributes;
};

struct ZellModelRecord {
  char* data_buffer = nullptr;
  int32_t data_buffer_size = 0;
  HostPool* pool = nullptr;
  ZellDatabase* database = nullptr;
  HostEnvironment* environment = nullptr;
  TableRecord* tables = nullptr;
  TableRecord* current_table = nullptr;
  int32_t descriptor_count = 0;
  HostObject* object = nullptr;
  CatalogEntry* member = nullptr;
  uint32_t flags = 0;
  int32_t subtable_counter = 0;
  int32_t format_width = 10;
  int32_t format_decimals = 2;
  char* work_buffer = nullptr;
  int32_t work_buffer_size = 0;
  char* work_buffer2 = nullptr;
  int32_t work_buffer2_size = 0;
  int32_t format_code = 0;
  int32_t drag_state = 0;
  double multiplier = 1.0;
  int32_t* viewers = nullptr;
  int32_t global_attributes = 0;
  int32_t viewer_count = 0;
  char* total_label = nullptr;
  int32_t total_label_length = 0;
  TableRecord* expansion_tables = nullptr;
  int32_t expansion_counter = 0;
  int32_t run_depth = 0;
  ClassDescriptor* descriptors = nullptr;
  void* program_image = nullptr;
  void* program_variables = nullptr;
  int32_t program_image_size = 0;
  int32_t* statistic_indexes = nullptr;
  int32_t stored_statistic_count = 0;
  ClassDescriptor* stats_descriptor = nullptr;
  ClassDescriptor* anlsys_descriptor = nullptr;
  int32_t row_justification = 0x80;  // MIDDLE
  int32_t column_justification = 2;  // CENTER
  int32_t program_data_size = 0;
  char* detail_dataset = nullptr;
  int32_t detail_dataset_length = 0;
};

// ---------------------------------------------------------------------------------------------
// The method convention (life_cycle.cpp): every method of slots 1..161 starts with a MethodCall.

class MethodCall {
 public:
  // Per-task check: when the call comes from another task than the running one, the method works
  // on a private copy of its CallContext and EnvironmentRecord carrying the running task's anchor.
  MethodCall(CallContext* context, HostObject* object);
  MethodCall(const MethodCall&) = delete;
  MethodCall& operator=(const MethodCall&) = delete;

  CallContext* context() { return context_; }
  HostObject* object() const { return object_; }
  // The instance record, with environment and object stored in it; null after 146/476.
  ZellModelRecord* model();
  // Prerequisites: an open database (else 146/396 naming _SET_ZELL_TABLE_ and `method`), -1.
  int require_database(ZellModelRecord* model, const char* method);

 private:
  CallContext* context_;
  HostObject* object_;
  CallContext context_copy_;
  EnvironmentRecord environment_copy_;
};

// Hands the running method to the parent class (the program parent) with the handler, frame value
// and flags of the task's current call; the parent's result.
int pass_to_parent(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);

// Sends `method` without arguments to every attached viewer that accepts methods.
void inform_viewers(ZellModelRecord* model, CallContext* context, const char* method);

// Formats `message` (none, MessageId{}: 32 blanks) and sends _HANDLE_ERROR_ with that text and
// `code` to the object; when the send fails and a message was given, logs it. The status of the
// send.
int send_handle_error(HostObject* object, CallContext* context, voq::MessageId message, int code);

// ---------------------------------------------------------------------------------------------
// Database open and class descriptors (database_open.cpp)

// Closes the open database and opens `name` (blank: none). password8 is null or 8 characters.
// private_flag 1 for a database private to this object.
int set_database_worker(ZellModelRecord* model, CallContext* context, const char* name, int32_t length,
                        const char* password8, int32_t password_length, int32_t private_flag);
// Opens the database this object has just written, not yet committed, through `reader` (which it
// takes over) in place of the open one, named `name`; `commit` commits it. The open database and
// everything shown of it stay as they are until the new one is read, its descriptors are built and
// `commit` succeeded; only then they go. 0, or -1 after a message: the model is as it was.
int open_written_database(ZellModelRecord* model, CallContext* context, CatalogEntry* reader,
                          const char* name, int32_t length, const char* password8, int32_t password_length,
                          const std::function<bool()>& commit);
// Opens the member "LIB.MEMBER" of type "ZELL" with an open mode; null after yprlog.
CatalogEntry* open_database_member(const char* name, int32_t length, int32_t mode, int32_t option_word);
int build_class_descriptors(ZellModelRecord* model, CallContext* context);
int load_class_values(ZellModelRecord* model, CallContext* context, ClassDescriptor* descriptor);
int widen_class_values(ZellModelRecord* model, CallContext* context, ClassDescriptor* descriptor,
                       int32_t new_width, const char* text, int32_t value_number, int32_t rebuild);
int build_value_index(ZellModelRecord* model, ClassDescriptor* descriptor);
ClassDescriptor* find_class_descriptor(ZellModelRecord* model, const char* name, int32_t length,
                                       int32_t* index);
// 0 found (*value_number set), -1 not found or not loadable, -99 text too long.
int find_class_value(ZellModelRecord* model, CallContext* context, ClassDescriptor* descriptor,
                     const char* text, int32_t length, int32_t* value_number);
void log_class_value_message(int catalog, int number, const char* class_name, int32_t class_length,
                             const char* value, int32_t value_length);
// Releases the open database and its member (discarding a private one) and forgets both.
void release_database(ZellModelRecord* model);
// Releases a database whose open was refused and forgets it; its member stays as it is on disk,
// whoever owns it.
void release_refused_database(ZellModelRecord* model);

// ---------------------------------------------------------------------------------------------
// Hooks of the method families built elsewhere: tables, the computed-value program, value
// formats. Each does what its family needs and nothing more until that family exists.

void delete_all_tables(ZellModelRecord* model, CallContext* context);
// Marks the current table's row and column trees for rebuilding.
void mark_table_axes_dirty(ZellModelRecord* model);
// Declares the program's variables with the parent and makes the data image (computed_program.cpp).
int declare_program_variables(ZellModelRecord* model, CallContext* context, int32_t flag);
// Its steps: the image for the model's descriptors (null after 146/3); the declaration of the
// variables with the parent (again for a database whose image the model keeps); the image taken as
// the model's, which fails in nothing.
void* reserve_program_image(const ZellModelRecord* model);
void declare_program_columns(ZellModelRecord* model);
void take_program_image(ZellModelRecord* model, void* image);
// The model of the explode `name` of the current table in *sub_model; -1 after a message when the
// table has no such explode.
int find_explode_model(ZellModelRecord* model, const char* name, int32_t length, ZellModelRecord** sub_model);
// Computed values of a class (computed_values.cpp): the descriptor's side. add gives the new
// value's number or -1 after a message; delete gives the number the value had or -1.
int add_computed_value(ZellModelRecord* model, CallContext* context, ClassDescriptor* descriptor,
                       const char* text, int32_t length);
int delete_computed_value(ZellModelRecord* model, CallContext* context, ClassDescriptor* descriptor,
                          const char* text, int32_t length);
// The tables' side of a computed value: every table that holds the class shows (or stops showing)
// value `value_number`, with its cells, and is marked for rebuilding. 0, or -1 after 146/3.
int add_computed_value_to_tables(ZellModelRecord* model, CallContext* context, ClassDescriptor* descriptor,
                                 int32_t value_number);
int delete_computed_value_from_tables(ZellModelRecord* model, CallContext* context,
                                      ClassDescriptor* descriptor, int32_t value_number);

int set_class_value_format(ZellModelRecord* model, CallContext* context, ClassDescriptor* descriptor,
                           int32_t value_number, const char* format, int32_t format_length);
// Releases the value ranges of every pair (their texts and FONT lists); release_database calls it
// while the database and the descriptors are still there.
void release_value_ranges(ZellModelRecord* model);

// Logs 146/3 (out of memory); -1, the status of the method that ran out.
int out_of_memory();
// A new empty list of the current task; null (its id 0) when none could be made.
HostListRecord* new_list(int32_t* id);
// count zeroed Ts (at least one, so that an empty array is not a null one) from pool; null when
// the pool is exhausted.
template <class T>
T* allocate(HostPool* pool, std::size_t count) {
  return static_cast<T*>(ymalloc(pool, std::max<std::size_t>(count, 1) * sizeof(T), kYmZero));
}

// Logs why a method that needs the current table cannot run: no database is open, or no table has
// been made (146/396, naming _MAKE_TABLE_ and the method).
void log_table_not_made(const ZellModelRecord* model, const char* method);
// Logs that value is no value of the class d, with the values it has (584/24; the first few of a
// long class).
void log_unknown_class_value(const ClassDescriptor* d, const char* value, int32_t length);
// Logs that name is no class of the model's database (584/50), then the classes it has (584/1753).
void log_unknown_class(const ZellModelRecord* model, std::string_view name);

}  // namespace voq::cube
