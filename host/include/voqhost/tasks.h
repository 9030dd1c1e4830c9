// Tasks. All tasks run on the one OS thread; a task is a TaskAnchor on the host's task chain
// (yytggcb(8)). vtself() gives the running task's handle; tests switch it with host_task_switch to
// present a call that comes from another task. Each task carries its pending host message and the
// innermost method call running on it.
#pragma once

#include <cstdint>
#include <string_view>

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
