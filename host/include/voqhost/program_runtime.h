// The program run-time (interface 0x30068) and the program parent class: the records a class that
// runs user programs shares with the host, and the run-time functions over them.
//
// A class whose parent is the program parent class (kHostProgramClassName) gets, per object, a
// ProgramParentData (reached by host_program_parent_data). The parent class compiles the source
// that _SET_SOURCE_ names into a ProgramImage and binds it to a RuntimeFrame; _SET_NUMBER_OF_COLUMNS_
// gives the object a table of ProgramVariableRecords, which the subclass names and types, and one
// ProgramBinding per record (plus the system variables). A run copies values into the bindings'
// data, runs one labelled section on the frame and copies results back out of them; the subclass
// does that exchange itself (the ZELL Model's exchange_program_data).
//
// The records keep the fields the classes share in their historic order; the comments give each
// field's byte offset in the historic 32-bit layout (@N). Nothing is stored from them: their real
// layout is the compiler's.
//
// Names inside a run. A program reaches a bound variable by the name in its record (8 characters,
// name_length of them counted), the system variables as _SELF_ (the object word: the object's id),
// _VIEWER_ (the viewer's VIEWERID) and _STATUS_ (a text set to blanks before each run), and the
// frame's message text as _MSG_. Every other identifier is a local of the frame.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "voqhost/catalog.h"
#include "voqhost/objects.h"
#include "voqhost/program.h"

struct HostPool;

inline constexpr uint32_t kHostRuntimeInterfaceId = 0x30068;
inline constexpr const char* kHostProgramClassName = "VOQHOST.CLASS.PROGRAM";
// The component whose module holds the run-time (host_component_module_name).
inline constexpr int kHostRuntimeComponent = 0x42;
// The catalog entry type of program sources.
inline constexpr const char* kProgramSourceType = "PROGRAM";

// Label numbers and variable numbers of host_runtime_find_label.
inline constexpr int32_t kRuntimeAbsent = -4;
inline constexpr int32_t kRuntimeVariableBase = 0x1000;  // a bound variable: base + its place in the chain

// ProgramImage.flags (@60 of the image)
inline constexpr uint32_t kImageFlag200 = 0x200;
inline constexpr uint32_t kImageInUse = 0x800;       // a frame is being made or freed on it
inline constexpr uint32_t kImageSlotCache = 0x2000;  // the image may use the task's frame slot cache

// ProgramVariableRecord.flags (@16)
inline constexpr uint32_t kProgramVariableNumeric = 0x1;
inline constexpr uint32_t kProgramVariableOutput = 0x8;
inline constexpr uint32_t kProgramVariableCopiedBack = 0x40;
inline constexpr uint32_t kProgramVariableNotBound = 0x80;

// ProgramParentData.state_flags (@436)
inline constexpr uint32_t kProgramStopped = 0x1;
inline constexpr uint32_t kProgramState2 = 0x2;
inline constexpr uint32_t kProgramRunFailed = 0x4;
inline constexpr uint32_t kProgramState8 = 0x8;
inline constexpr uint32_t kProgramRunning = 0x10;
inline constexpr uint32_t kProgramState20 = 0x20;
inline constexpr uint32_t kProgramState40 = 0x40;
inline constexpr uint32_t kProgramUseSlotCache = 0x2000;

// ProgramParentData.request_flags (@432)
inline constexpr uint32_t kRequestCopyAll = 0x2;  // copy every bound variable back, not only outputs

// FrameState.flags (@24 of the state block)
inline constexpr uint32_t kFrameStopped = 0x1;
inline constexpr uint32_t kFrameState2 = 0x2;
inline constexpr uint32_t kFrameFailed = 0x4;
inline constexpr uint32_t kFrameState10 = 0x10;
inline constexpr uint32_t kFrameCreated = 0x40;

// RuntimeWorkArea.flags (@108)
inline constexpr uint32_t kWorkAreaInUse = 0x40000000;

// TaskAnchor.runtime_flags (@16 of the anchor) and TaskChainEntry.control_flags (@20 of the block)
inline constexpr uint32_t kTaskNoSlotCache = 0x1000000;
inline constexpr uint16_t kTaskControlNoSlotCache = 0x1;

inline constexpr int32_t kProgramTextField = 200;  // the length of a character variable
inline constexpr int32_t kFrameSlotSize = 72;      // a frame slot's historic size
inline constexpr int32_t kSlotGrowth = 64;
inline constexpr int32_t kSaveStackStep = 80;

// A compiled program.
struct ProgramImage {
  std::shared_ptr<const voq::program::Program> program;
  uint32_t flags = 0;  // @60: kImage*
  int32_t size = 0;    // bytes of the source it was compiled from
};

// Where a program came from.
struct ProgramSourceRecord {
  std::string name;  // the entry name, or "(inline)"
  // The version of the entry's file the program was read from (none for a program text).
  std::optional<EntryVersion> version;
  uintptr_t word4 = 0;   // @4: handed to host_runtime_load_image
  uintptr_t word40 = 0;  // @40, @44: handed to host_runtime_create_frame
  uintptr_t word44 = 0;
};

// One variable of a program: 196 bytes in the historic variable table.
struct ProgramVariableRecord {
  uint8_t reserved0[16] = {};
  uint32_t flags = 0;       // @16 kVariable*
  int32_t data_offset = 0;  // @20 offset of its value in the data image
  int16_t length = 0;       // @24 bytes of its value (8 numeric, 200 character)
  int16_t reserved26[2] = {};
  int16_t name_length = 0;  // @30
  int16_t reserved32[2] = {};
  char name[8] = {};           // @36 blank-padded
  int16_t program_number = 0;  // @184 its number in the program (host_runtime_find_label)
};

// One binding of a frame: the run-time storage of a variable.
struct ProgramBinding {
  ProgramBinding* next = nullptr;           // @0
  int16_t variable_number = 0;              // @4
  char* data = nullptr;                     // @8: 0 = not bound
  ProgramVariableRecord* record = nullptr;  // @12: 0 for a system variable
  int32_t length = 0;                       // @20 bytes of data
};

// A frame's argument block (frame word @92): entries a run pushes on the save stack.
struct FrameArgumentEntry {
  uint8_t bytes[16] = {};
};
struct FrameArgumentRecord {
  uintptr_t word0 = 0;
  uintptr_t word4 = 0;  // @4: set from the run request before a run
};
struct FrameArgumentBlock {
  int16_t count = 0;
  FrameArgumentRecord* record = nullptr;
  FrameArgumentEntry* entries = nullptr;
};

struct FrameState {
  uint32_t flags = 0;  // @24 kFrame*
};

struct FrameSlot;
struct ProgramParentData;

// A run-time work area chained to a frame slot (next @780); in use while its frame lives.
struct RuntimeWorkArea {
  uint32_t flags = 0;               // @108 kWorkAreaInUse
  RuntimeWorkArea* next = nullptr;  // @780
};

// What host_runtime_create_frame is given (116 bytes, zero).
struct FrameDescription {
  ProgramParentData* parent = nullptr;  // word 0: the parent data, or
  FrameSlot* work_area = nullptr;       // word 0 when a work area is used
  uintptr_t word1 = 0;
  uintptr_t word2 = 0;  // the parent's word @4
};

struct RuntimeFrame {
  ProgramImage* image = nullptr;
  ProgramParentData* parent = nullptr;
  FrameSlot* work_area_slot = nullptr;
  RuntimeWorkArea* work_area = nullptr;
  uintptr_t word16 = 0;                     // @16 saved and restored around a run
  FrameState state;                         // host_runtime_frame_state
  FrameArgumentBlock* arguments = nullptr;  // @92
  FrameArgumentBlock argument_storage;
  FrameArgumentRecord argument_record;
  ProgramBinding* owner = nullptr;  // the binding chain
  void* data_area = nullptr;        // area 2
  int32_t data_count = 0;
  char message[kProgramTextField] = {};  // register 1: the run's message (_MSG_)
  char register2[kProgramTextField] = {};
  voq::program::Locals locals;
};

// A frame slot of the task's cache (72 bytes historically).
struct FrameSlot {
  int32_t next = 0;                       // @0 index of the next slot
  int32_t previous = 0;                   // @4
  uintptr_t words[6] = {};                // @8 ... 28, from the parent data @132 ... 155
  int32_t free_mark = 0;                  // @32 1 when the slot is added
  void* image_copy = nullptr;             // @36
  int32_t image_size = 0;                 // @40
  RuntimeWorkArea* work_areas = nullptr;  // @44
  void* buffer48 = nullptr;               // @48
  void* buffer52 = nullptr;               // @52
};

struct FrameSlotRing {
  int32_t used = 0;             // @0
  int32_t head = 0;             // @4
  int32_t tail = 0;             // @8
  FrameSlot** slots = nullptr;  // @12 (each slot is a block of its own: growing moves none)
};

// The task's run-time state (task anchor @560 -> @668).
struct TaskRuntimeState {
  HostPool* pool = nullptr;       // @4
  FrameSlotRing* ring = nullptr;  // @104
  int32_t slot_limit = 0;         // @116: > 0 fixed count, < 0 grow by 64, 0 no caching
};

// The parent-class instance data of a program-running object.
struct ProgramParentData {
  uintptr_t description_word = 0;              // @4 word 2 of every frame description
  void* subclass_record = nullptr;             // @8 the subclass's instance record
  int32_t variable_count = 0;                  // @52
  ProgramVariableRecord* variables = nullptr;  // @112
  void* data_area = nullptr;                   // @128 bound to the frame as area 2
  uintptr_t work_words[6] = {};                // @132 ... 155
  int16_t label_dfinit = -1;                   // @156 DFINIT (FSEINIT)
  int16_t label_dfterm = -1;                   // @158 DFTERM (FSETERM)
  int16_t label_init = -1;                     // @160 INIT: the section a model run executes
  int16_t label_term = -1;                     // @162
  int16_t label_main = -1;                     // @164
  ProgramImage* image = nullptr;               // @168
  RuntimeFrame* frame = nullptr;               // @180
  ProgramBinding* bindings = nullptr;          // @184
  uintptr_t nested_word = 0;                   // @188 kept and restored around nested runs
  HostPool* save_stack_pool = nullptr;         // @192
  int32_t image_size = 0;                      // @196
  ProgramSourceRecord* source = nullptr;       // @200
  int32_t load_word = 0;                       // @208 set to 4 before the image is loaded
  int32_t object_variable = 0;                 // @212 system variable receiving the object word
  int32_t viewer_variable = 0;                 // @216 ... the viewer's VIEWERID
  int32_t status_variable = 0;                 // @220 ... set to blanks before a run
  char message[kProgramTextField] = {};        // @224 message text of the last run
  int32_t object_word = 0;                     // @424
  char* data_copy = nullptr;                   // @428 data-image copy of the run in progress
  uint32_t request_flags = 0;                  // @432 kRequest*
  uint32_t state_flags = 0;                    // @436 kProgram*
  HostPool* nested_pool = nullptr;             // @444 deleted after a nested run
  int32_t viewer_object = 0;                   // @468 viewer whose list holds VIEWERID
  char* save_stack = nullptr;                  // @472
  int32_t save_capacity = 0;                   // @476
  int32_t save_fill = 0;                       // @480
  FrameSlot* work_area = nullptr;              // @484 a frame slot, or a lone work area
  // The length of the source argument as the last compile saw it; negative after a failed compile.
  int32_t source_length = 0;
  std::string compile_error;  // the last compile's error, for messages
};

// The request that carries one run (filled by the subclass).
struct ProgramRunRequest {
  ProgramVariableRecord* variables = nullptr;
  ProgramBinding* bindings = nullptr;
  RuntimeFrame* frame = nullptr;
  uint32_t request_flags = 0;
  int32_t variable_count = 0;
  int16_t label = -1;
  ProgramParentData* parent = nullptr;
  uintptr_t argument_word = 0;  // written into the frame's argument record
  int32_t copy_size = 0;        // bytes of the data-image copy: no value is moved outside them
};

// ---------------------------------------------------------------------------------------------
// Run-time functions (interface 0x30068; a module reaches them through the dispatcher too).

int host_runtime_load_image(ProgramImage* image, ProgramParentData* parent, uintptr_t source_word, int first);
// A new frame on image; null when the image holds no program. With a work-area slot in the
// description the frame takes a work area chained to that slot, in use until the frame is freed.
RuntimeFrame* host_runtime_create_frame(ProgramImage* image, int zero, int zero2, uintptr_t word44,
                                        uintptr_t word40, const FrameDescription* description, int zero3);
void host_runtime_free_frame(RuntimeFrame* frame);
FrameState* host_runtime_frame_state(RuntimeFrame* frame);
void host_runtime_set_owner(RuntimeFrame* frame, ProgramBinding* chain);
// which 2: binds area (a data area) and *count; which 1: *static_cast<const char**>(area) receives
// the frame's message text and *count its length without trailing blanks.
int host_runtime_bind_data(RuntimeFrame* frame, int which, void* area, int32_t* count);
// A label's section number, or kRuntimeVariableBase + the place of a bound variable of that name
// in the frame's chain, or kRuntimeAbsent.
int32_t host_runtime_find_label(RuntimeFrame* frame, const char* name, int32_t length, int zero);
// Register 1 (the message) or 2 (a second text) of the frame: text blank-padded to 200.
void host_runtime_set_char_value(RuntimeFrame* frame, int which, const char* text, int32_t length);
// Runs section `label`: frame state kFrameStopped after STOP, kFrameFailed with the message after a
// run-time error; around every CALL SEND the bound data of the chain is saved and put back, so a
// nested run on the same chain leaves the outer run's variables as they were. 0, or -1 when the
// frame has no program or no such section.
int host_runtime_run_label(RuntimeFrame* frame, int32_t label);
void host_runtime_free_work_area(TaskAnchor* anchor, RuntimeWorkArea* area);

// The module name of a host component (0x42: the run-time's), 8 characters blank-padded.
const char* host_component_module_name(int component);

// The running task's run-time state (made on first use, pool included); null without a task.
TaskRuntimeState* host_task_runtime_state(TaskAnchor* anchor);

// ---------------------------------------------------------------------------------------------
// The program parent class

// The object's ProgramParentData, or null when its class chain has no program parent.
ProgramParentData* host_program_parent_data(HostObject* object);

// Compiles a source for an object's parent data and binds it: the old frame goes, a new one is
// made, the binding chain attached and the labels looked up. With kProgramUseSlotCache the
// subclass binds the new image itself (it takes a frame slot of the task), and the frame stays
// null until it does. 0, or -1 with parent->compile_error set.
// `source` is the program text itself when it holds a ';', else a catalog entry name
// "LIBRARY.NAME" of type PROGRAM.
int host_program_set_source(ProgramParentData* parent, std::string_view source);

// Whether the program was read from an entry that has been stored again since (and is there now):
// a kept compile that no longer matches its entry. With `take`, the entry's version now counts as
// read, so that each change is told once.
bool host_program_entry_replaced(ProgramParentData* parent, bool take);

// Reads the program text of a source argument (see host_program_set_source). False with *error.
bool host_program_source_text(std::string_view source, std::string* text, std::string* error);
// Stores a program that compiles as the entry LIBRARY.NAME of type PROGRAM. False with *error (the
// compile error with its position, or why the entry cannot be written).
bool host_program_store(std::string_view name, std::string_view text, std::string* error);
