// Host objects, classes, tasks and the method service (interface 0x300ea).
//
// A class is registered with the host by name: its module, its parent class and its method-name-to-
// slot table with alias names (host_class_register). A class module hands the host only its
// MethodVector (modules.h); the names come from the table it registers, so every class-module issue
// calls host_class_register from its bind routine (module_control_entry) or has it called for it,
// and adds a catalog line (host_class_catalog_add) so that host_class_load can find the module by
// class name. Classes without a parent get the host parent class (kHostParentClassName), which
// answers _INIT_, _TERM_, _HANDLE_ERROR_ and the other methods the models send their parent.
//
// An object is a host list (lists.h) with a flag word, a number (its id) and a frame that leads to
// its class-instance header, whose instance word holds the instance record of the object's class.
//
// Method calls. Every method routine is called as (CallContext*, object, pass-through 1,
// pass-through 2). The CallContext holds the count (2 + number of arguments), the call's
// EnvironmentRecord and the argument descriptors; descriptors 0 and 1 are reserved, argument n of
// the method is descriptor n + 1, so host_method_set_number/_char take n + 1. The pass-through
// words name the host's frame of the running method: host_method_pass_to_parent and mode-1 sends
// use them to run the parent class's version; a module calling a method implementation directly
// may pass anything there (the host checks them before use).
//
// Sends are synchronous and re-entrant: a method may send to its own object or to an object that
// calls back; nothing is locked. A send returns the called method's result (0 = success), or a
// host status (kHostMethod*) when the method could not be called. A HostJump that no guarded call
// caught is stopped at the method boundary: logged once and the method fails with -1.
//
// Object states: created (host_class_instantiate, _INIT_ chain running) -> set up (_INIT_ returned
// 0; the object's id resolves) -> terminated (host_object_terminate ran _TERM_ and it returned 0;
// the id never resolves again). An _INIT_ that fails ends the object at once: its _TERM_ chain
// runs so that whatever _INIT_ made is released, and instantiate returns 0.
//
// Tasks. All tasks run on the one OS thread; a task is a TaskAnchor on the host's task chain
// (yytggcb(8)). vtself() gives the running task's handle; tests switch it with host_task_switch to
// present a call that comes from another task.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "voqhost/lists.h"
#include "voqhost/modules.h"

struct HostClass;
struct HostEnvironment;
struct TaskAnchor;

// ---------------------------------------------------------------------------------------------
// Call records

// One argument of a call. The host builds these for sends; a module calling a method
// implementation directly builds its own (count = 2 + arguments, descriptors 0 and 1 reserved).
struct ArgumentDescriptor {
  int16_t capacity = 0;         // character argument: bytes of its counted-text buffer, length byte included
  uint8_t kind = 0;             // host-built: 1 number, 2 counted text; 0 = not said (trust the type code)
  uint8_t reserved = 0;         // host bookkeeping (kDescriptorResultSet)
  uint8_t* status_a = nullptr;  // status bytes of the sender; the host sets 1 on a failed delivery
  uint8_t* status_b = nullptr;
  void* value = nullptr;  // number: double*; character: counted text (length byte, characters)
};
inline constexpr uint8_t kDescriptorNumber = 1;
inline constexpr uint8_t kDescriptorText = 2;
inline constexpr uint8_t kDescriptorResultSet = 0x1;  // reserved bit: host_method_set_char wrote the text

// The environment of one call. Methods copy it whole when they run under another task.
struct EnvironmentRecord {
  HostEnvironment* environment_handle = nullptr;  // kept by classes; handed to sends and instantiate
  TaskAnchor* task_anchor = nullptr;              // the task on which the call was issued
  HostObject* object = nullptr;                   // the object the call was sent to
  uint32_t call_flags = 0;
  uintptr_t reserved[10] = {};
};

// The first argument of every method, and the call block of every send.
struct CallContext {
  uint32_t count = 2;  // low 16 bits: 2 + number of arguments (sends: 2 + number of groups)
  EnvironmentRecord* environment = nullptr;
  union {
    ArgumentDescriptor* descriptors = nullptr;  // calls: count descriptors
    void* work_area;                            // send blocks: the sender's scratch (not read by the host)
  };
  int argument_count() const { return static_cast<int>(count & 0xffff) - 2; }
};

// The record an environment handle names: one per object, valid while the object lives.
struct HostEnvironment {
  void* instance = nullptr;  // the "instance word": a class's _INIT_ stores its instance record here
  HostObject* object = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Objects

struct ClassInstanceHeader {
  void* instance = nullptr;     // instance record of the object's class (the subclass word); 0 = none
  uint32_t state = 0;           // bit 0x10: program run in progress / compute class locked; 0x2000: a
                                // subclass record is present (set by the subclass)
  void* parent_data = nullptr;  // the program parent class's ProgramParentData (program_runtime.h)
};
inline constexpr uint32_t kInstanceStateLocked = 0x10;
inline constexpr uint32_t kInstanceStateSubclass = 0x2000;

struct ObjectFrame {
  ClassInstanceHeader* instance_header = nullptr;
  uintptr_t frame_value = 0;  // what a call of the parent class receives
};

// The host record behind the object's word 0x10: byte 9 carries the viewer-attached bits 0x21.
struct HostObjectStatus {
  uint8_t reserved[9] = {};
  uint8_t attach_bits = 0;
};

inline constexpr uint32_t kObjectAcceptsMethods = 0x8000;  // senders inform only such objects
inline constexpr uint32_t kObjectNoFrameValue = 0x10000;   // no frame value to the parent class

struct HostObject : HostListRecord {
  int32_t number = 0;  // the object's id
  ObjectFrame* frame = nullptr;
  HostObjectStatus* status = nullptr;
  HostClass* object_class = nullptr;
  int32_t owner = 0;  // number of the owning object given to host_class_instantiate (0 = none)
  HostEnvironment environment;
  // Last _HANDLE_ERROR_ the host parent class received: text and code, and how many arrived.
  std::string last_error_text;
  double last_error_code = 0;
  int32_t error_count = 0;
  int32_t running_methods = 0;  // methods of the object running now (host bookkeeping)

  ~HostObject() override;
  ObjectFrame frame_storage;
  ClassInstanceHeader header_storage;
  HostObjectStatus status_storage;
};

// The instance record of an object (frame -> header -> instance), or null.
inline void* host_object_instance(const HostObject* object) {
  if (object == nullptr || object->frame == nullptr || object->frame->instance_header == nullptr)
    return nullptr;
  return object->frame->instance_header->instance;
}

// ---------------------------------------------------------------------------------------------
// Tasks

// The task's current call: word 0x14 the call flag word, word 0x1c an optional handler.
struct CallRecord {
  uint32_t flags = 0;
  void* handler = nullptr;
  CallRecord* previous = nullptr;
};

// Predefined method names of a task; entry 8 (the word at 0x20) is the name that terminates an object.
struct PredefinedNameTable {
  const char* names[16] = {};
};
inline constexpr int kPredefinedTerminate = 8;
inline constexpr int kPredefinedNameLength = -999;  // the name length that marks a predefined name

struct TaskAnchor {
  uintptr_t class_load_word = 0;       // the word handed to host_class_load
  char* pending_message = nullptr;     // the task's pending host message text (NUL-terminated); 0 = none
  uint32_t pending_message_word = 0;   // cleared by callers when that text is blank
  CallRecord* current_call = nullptr;  // the innermost method call running on the task
  PredefinedNameTable* predefined_names = nullptr;
  uint32_t call_state_flags = 0;  // bit 8: a module is calling a method implementation directly
  int32_t task_list_id = 0;       // the task's own host list (per-task items of the modules)
  int32_t number = 0;             // the task number (host_task_number)
  uintptr_t handle = 0;           // what vtself() returns while the task runs
  uint32_t runtime_flags = 0;     // kTaskNoSlotCache: programs on this task use no frame slot cache
};

// Entries of the host's task chain.
struct TaskChainEntry {
  TaskChainEntry* next = nullptr;
  uintptr_t task_handle = 0;
  uintptr_t host_word = 0;
  TaskAnchor* anchor = nullptr;
  uint16_t control_flags = 0;  // kTaskControlNoSlotCache
};

// The handle of the running task.
uintptr_t vtself();
// With which == 8: the address of the word holding the first task-chain entry; null otherwise.
TaskChainEntry** yytggcb(int which);
// The running task's anchor (the chain entry whose handle is vtself()), or null when it is on none.
TaskAnchor* host_current_task();
// The number of the task with that handle (the running task's for 0); 0 when unknown.
int32_t host_task_number(uintptr_t task_handle = 0);
// Creates a task on the chain (not yet running) and returns its anchor. The first task exists
// from the start and runs until a test switches.
TaskAnchor* host_task_create();
// Makes the task with this anchor the running one (its handle becomes vtself()).
void host_task_switch(TaskAnchor* anchor);
// Makes vtself() return a handle that no chain entry carries (a task the host does not know).
void host_task_run_unknown();
// The first task's anchor.
TaskAnchor* host_main_task();

// Shows and clears the running task's pending host message (logged as text). Arguments unused.
void host_show_pending_message(int zero = 0, int zero2 = 0);
// Sets the pending host message of a task (null anchor: the running task).
void host_set_pending_message(TaskAnchor* anchor, std::string_view text);

// The predefined method name n of the task (n = kPredefinedTerminate: the name that terminates an
// object); null for an unknown number. Sent with name length kPredefinedNameLength.
const char* host_predefined_method_name(TaskAnchor* anchor, int n);

// ---------------------------------------------------------------------------------------------
// Classes

inline constexpr const char* kHostParentClassName = "VOQHOST.CLASS.OBJECT";
inline constexpr const char* kHostFontClassName = "ZUZIDUD.QJCLASS.FONT";
inline constexpr const char* kHostViewerClassName = "VOQHOST.CLASS.VIEWER";

// One method of a class: its name, its slot, and further names bound to the same slot.
struct HostMethodName {
  std::string name;
  int32_t slot = 0;
  std::vector<std::string> aliases = {};
};

struct HostClassSpec {
  std::string name;    // catalog entry name, e.g. "ZUZIDUD.QJCLASS.FONT" (compared ignoring case)
  std::string module;  // module whose MethodVector holds the routines; empty when `vector` is given
  std::string parent;  // parent class name; empty = the host parent class (none for that class itself)
  std::vector<HostMethodName> methods;
  const MethodVector* vector = nullptr;  // routines given directly (host classes, tests)
  // Slot that receives every method the table does not name (-1 = none); its routine learns the
  // name from host_method_current_name.
  int32_t catch_all_slot = -1;
  // Named empty sublists that every new object of the class starts with (e.g. TABLES).
  std::vector<std::string> initial_sublists = {};
};

// The class record; a class is a host list too (its id resolves through host_list_record).
struct HostClass : HostListRecord {
  HostClassSpec spec;
  HostClass* parent = nullptr;           // resolved by host_class_load
  const MethodVector* vector = nullptr;  // resolved by host_class_load
  bool loaded = false;
  void* registry_entry = nullptr;  // the host's entry of the registered class (host bookkeeping)
  ~HostClass() override;
};

// Registers (or replaces) a class definition. 0, or kHostBadArgument after message 158/710 when the
// name is empty, a slot is negative, or a name is given twice.
int host_class_register(const HostClassSpec& spec);
// Shorthand for class modules: host_class_register(name, module, parent, {{"_INIT_", 0}, ...}).
int host_class_register(std::string_view name, std::string_view module, std::string_view parent,
                        std::initializer_list<HostMethodName> methods);

// Catalog line: the class `class_name` is defined by module `module_name`, whose bind routine
// registers it. host_class_load loads the module when the class is not registered yet.
void host_class_catalog_add(std::string_view class_name, std::string_view module_name);

// [21] Loads a class by catalog entry name: loads its module (viinstl) and its parents, binds the
// method table to the module's MethodVector. 0 on success with *class_id (resolves through
// host_list_record) and *class_record set; otherwise a host status (non-zero), the outputs left 0,
// one message logged (158/711..715) and the task's pending host message set.
int host_class_load(const char* name, int32_t length, TaskAnchor* anchor, uintptr_t anchor_word,
                    int32_t* class_id, HostClass** class_record);
// [20] Creates an object of a loaded class and runs its _INIT_ chain with owner_number as its one
// numeric argument. The id of the new object, 0 on failure (pending message and 158/716 logged).
int32_t host_class_instantiate(HostEnvironment* environment, HostListRecord* class_record,
                               double owner_number, int32_t zero = 0, int32_t three = 3);
// The class registered under name, or null (not loaded by this call).
HostClass* host_class_find(std::string_view name);

// Runs the object's _TERM_ chain; when it returns 0 the object is deleted with its items and
// sublists and its id never resolves again. Returns the _TERM_ result (or a host status).
int host_object_terminate(HostObject* object);

// ---------------------------------------------------------------------------------------------
// Method service

inline constexpr uint32_t kHostMethodServiceId = 0x300ea;

// Statuses of the method service.
inline constexpr int kHostMethodNotFound = static_cast<int>(0x80000711);   // the class chain lacks it
inline constexpr int kHostMethodBadObject = static_cast<int>(0x80000712);  // null or deleted object
inline constexpr int kHostMethodBadFrame = static_cast<int>(0x80000713);   // pass-through words unknown
inline constexpr int kHostArgumentCount = static_cast<int>(0x80000714);    // outside minimum..maximum
inline constexpr int kHostArgumentType = static_cast<int>(0x80000715);     // wrong type or bad value
inline constexpr int kHostArgumentNumber = static_cast<int>(0x80000716);   // no such argument / not writable
inline constexpr int kHostClassNotFound = static_cast<int>(0x80000717);
inline constexpr int kHostClassLoadFailed = static_cast<int>(0x80000718);

// Argument type codes of host_method_get_arguments.
inline constexpr int kArgText = 1;       // (const char** text, int32_t* length): points into the argument
inline constexpr int kArgNumber = 2;     // (double*, int32_t* missing): missing = 1 when the argument is
                                         // absent or its exponent bits are all ones
inline constexpr int kArgInteger = 3;    // (int32_t*, int32_t* missing or null): a number as int32
inline constexpr int kArgInteger4 = 4;   // the same
inline constexpr int kArgCharacter = 7;  // (char* field, int default): the first character of the text,
                                         // or the default when the argument is absent or empty; one byte
inline constexpr int kArgList = 9;       // (HostListRecord**, null): the list whose id the argument holds
inline constexpr int kArgObject = 12;    // (HostObject**, int32_t* status): status 1 when no such object
// A type code whose first slot is null declares an argument the method fills as a result.

// One argument request of the typed form.
struct ArgumentRequest {
  int type = 0;
  void* slot1 = nullptr;
  intptr_t slot2 = 0;  // pointer for most types; the default character for kArgCharacter
};

// [16] (context, object, minimum count, maximum count, &count, then per argument up to the maximum:
// type code, slot 1, slot 2). Slots are pointer-sized: pass nullptr (not 0) for empty slots; the
// second slot of type 7 is the default character. Returns 0, or a status that the method returns at
// once: kHostArgumentCount (message 158/720), kHostArgumentType (158/721). Arguments not given
// leave their outputs at "absent" values (null text of length 0, missing number, null list).
int host_method_get_arguments(CallContext* context, HostObject* object, int minimum, int maximum,
                              int32_t* count, ...);
int host_method_get_argument_list(CallContext* context, HostObject* object, int minimum, int maximum,
                                  int32_t* count, std::span<const ArgumentRequest> requests);

// [24] Sets result `number` (argument n of the method is number n + 1). 0, or kHostArgumentNumber
// when the argument does not exist or is no number. missing_flag is accepted and not needed.
int host_method_set_number(CallContext* context, int number, double value, int missing_flag = 0);
// [25] Sets character result `number` as a counted text: at most capacity - 1 characters (and 255)
// are kept. 0, or kHostArgumentNumber when the argument does not exist or has no text buffer.
int host_method_set_char(CallContext* context, int number, const char* text, int32_t length);

// Argument group kinds of host_method_send.
inline constexpr int kGroupNumberResult = 1;  // (double*, uint8_t* status): the method sets it
inline constexpr int kGroupText = 2;          // (const char* text, int length, uint8_t* status): a character
                                              // argument of that plain text (at most 255 characters reach the
                                              // method); or (char* buffer, int capacity, uint8_t* status): a
                                              // character result, which the buffer receives as a counted text
                                              // (length byte, then at most capacity - 1 characters) when the
                                              // method sets it, and only then
inline constexpr int kGroupNumber = 3;        // (double*, uint8_t* status)
inline constexpr int kGroupCountedText = 4;   // (const unsigned char* counted text, int capacity or 0,
                                              // uint8_t* status): in; out too when capacity > 0
inline constexpr int kGroupPlainText = 6;     // host addition: kind 2 for a text that is only read

inline constexpr int kSendByName = 0;
inline constexpr int kSendParentVersion = 1;

// [17] Sends a method by name (mode 0) to an object and returns its result: 0 when the method ran
// and succeeded, its own non-zero result, or kHostMethodNotFound / kHostMethodBadObject (one
// message, 158/722 or 158/723). The block's count is 2 + the number of groups that follow;
// each group is its kind and its slots (pointer-sized, see kGroup*). Name length -999 marks a
// predefined name; the terminate name ends the object (host_object_terminate).
int host_method_send(TaskAnchor* anchor, HostEnvironment* environment, HostObject* object, int mode,
                     const char* name, int32_t name_length, CallContext* block, ...);
// [17] Mode 1: runs the parent class's version of the current method, the method's two
// pass-through words standing in place of name and length.
int host_method_send(TaskAnchor* anchor, HostEnvironment* environment, HostObject* object, int mode,
                     uintptr_t pass_through1, uintptr_t pass_through2, CallContext* block, ...);

// [14] Hands the current method, with its own context and arguments, to the parent class's
// version and returns that result. The handler, frame value and flags are accepted as the callers
// compute them; kHostMethodBadFrame when the pass-through words name no running method.
int host_method_pass_to_parent(HostObject* object, int zero, void* handler, int zero2,
                               uintptr_t pass_through1, uintptr_t pass_through2, CallContext* context,
                               uintptr_t frame_value, uint32_t flags);

// host_method_pass_to_parent with the handler, frame value and flags of the task's current call:
// how a class's _INIT_, _TERM_ or other method hands itself on to its parent class.
int host_method_pass_current_to_parent(CallContext* context, HostObject* object, uintptr_t pass_through1,
                                       uintptr_t pass_through2);

// The name of the method that the pass-through words name ("" when they name no running method);
// catch-all routines read their method name here.
std::string_view host_method_current_name(uintptr_t pass_through1, uintptr_t pass_through2);

// Calls a method by name with arguments given as C++ values: a convenience for tests and the
// command line over host_method_send. Each argument is a number, or a text (in/out, 255
// characters); results come back in the same vector.
struct HostCallArgument {
  bool is_text = false;
  double number = 0;
  std::string text;
  static HostCallArgument num(double v) { return {false, v, {}}; }
  static HostCallArgument str(std::string s) { return {true, 0, std::move(s)}; }
};
int host_call_method(HostObject* object, std::string_view name, std::vector<HostCallArgument>& arguments);
inline int host_call_method(HostObject* object, std::string_view name) {
  std::vector<HostCallArgument> none;
  return host_call_method(object, name, none);
}

// ---------------------------------------------------------------------------------------------
// The host's own classes (host/classes/)

// Recording viewer: every method it is sent is kept with its arguments.
struct HostViewerCall {
  std::string method;
  std::vector<HostCallArgument> arguments;  // numbers, and counted texts as text
};
// The calls recorded by a viewer object (empty for an unknown id).
const std::vector<HostViewerCall>& host_viewer_calls(int32_t object_id);
void host_viewer_clear(int32_t object_id);
// Makes the viewer answer `method` with `result` (default 0).
void host_viewer_set_result(int32_t object_id, std::string_view method, int result);
// Creates a viewer object (flag 0x8000 set) and returns its id (0 on failure).
int32_t host_viewer_create();

// Host parent class test hooks: the next n _INIT_ (or _TERM_) calls of the parent class fail
// with -1.
void host_parent_fail_init(int n);
void host_parent_fail_term(int n);

// Font class: the text given by _SET_TEXT_ is "family words [size] [BOLD] [ITALIC] [UNDERLINE]";
// _GET_DATA_ returns the id of a new list with FAMILY (C), SIZE (N, missing when none given),
// WEIGHT ("BOLD" or "NORMAL"), STYLE ("ITALIC" or "NORMAL") and UNDERLINE ("Y" or "N"); 0 when no
// text was set. The caller deletes that list.

// Registers the host's own classes (done on first use of the class registry).
void host_register_builtin_classes();
