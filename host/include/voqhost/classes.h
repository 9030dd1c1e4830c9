// Host classes and objects.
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
// Object states: created (host_class_instantiate, _INIT_ chain running) -> set up (_INIT_ returned
// 0; the object's id resolves) -> terminated (host_object_terminate ran _TERM_ and it returned 0;
// the id never resolves again). An _INIT_ that fails ends the object at once: its _TERM_ chain
// runs so that whatever _INIT_ made is released, and instantiate returns 0.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "voqhost/lists.h"
#include "voqhost/modules.h"
#include "voqhost/tasks.h"

struct HostClass;
struct HostObject;

// The record an environment handle names: one per object, valid while the object lives.
struct HostEnvironment {
  void* instance = nullptr;  // the "instance word": a class's _INIT_ stores its instance record here
  HostObject* object = nullptr;
};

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
  // Set while a module sends _HANDLE_ERROR_ with a message it has logged already under its number:
  // the parent class keeps the text and code but does not show the text a second time.
  bool handled_text_logged = false;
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
