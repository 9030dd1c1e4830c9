// Host tasks: anchors on a task chain, all on the one OS thread; the running task is switchable.
#include "voqhost/tasks.h"

#include <memory>
#include <string>
#include <vector>

#include "voqhost/lists.h"
#include "voqhost/messages.h"

namespace {

struct Task {
  TaskAnchor anchor;
  PredefinedNameTable names;
  TaskChainEntry entry;
  std::string pending;
};

struct Tasks {
  std::vector<std::unique_ptr<Task>> tasks;
  TaskChainEntry* first = nullptr;
  uintptr_t running = 0;
  // The anchor last found for a running handle. Tasks are never removed and a new task has a new
  // handle, so a handle keeps its anchor for good.
  uintptr_t found_handle = 0;
  TaskAnchor* found = nullptr;
};

// Constant-initialised, so it is there before any static constructor asks for a task.
constinit Tasks all_tasks;

const char* const kTerminateName = "_TERM_";
const char* const kInitName = "_INIT_";

Task* make_task(Tasks& t) {
  auto task = std::make_unique<Task>();
  Task* raw = task.get();
  raw->anchor.number = static_cast<int32_t>(t.tasks.size()) + 1;
  raw->anchor.handle = 0x7A5C0000u + static_cast<uintptr_t>(raw->anchor.number);
  raw->anchor.predefined_names = &raw->names;
  raw->entry.task_handle = raw->anchor.handle;
  raw->entry.anchor = &raw->anchor;
  // Append to the chain.
  TaskChainEntry** link = &t.first;
  while (*link) link = &(*link)->next;
  *link = &raw->entry;
  t.tasks.push_back(std::move(task));
  // The task's own host list (per-task items of the modules).
  HostListRecord* list = nullptr;
  raw->anchor.task_list_id = host_list_create(&list, &raw->anchor, 'L');
  return raw;
}

Tasks& tasks() {
  Tasks& t = all_tasks;
  if (t.tasks.empty()) [[unlikely]] {
    Task* main = make_task(t);
    t.running = main->anchor.handle;
  }
  return t;
}

Task* task_of(TaskAnchor* anchor) {
  for (auto& task : tasks().tasks)
    if (&task->anchor == anchor) return task.get();
  return nullptr;
}

}  // namespace

uintptr_t vtself() {
  return tasks().running;
}

TaskChainEntry** yytggcb(int which) {
  return which == 8 ? &tasks().first : nullptr;
}

TaskAnchor* host_current_task() {
  Tasks& t = tasks();
  const uintptr_t self = t.running;
  if (t.found != nullptr && t.found_handle == self) return t.found;
  for (TaskChainEntry* e = t.first; e != nullptr; e = e->next)
    if (e->task_handle == self) {
      t.found_handle = self;
      t.found = e->anchor;
      return e->anchor;
    }
  return nullptr;
}

int32_t host_task_number(uintptr_t task_handle) {
  if (task_handle == 0) task_handle = vtself();
  for (TaskChainEntry* e = tasks().first; e != nullptr; e = e->next)
    if (e->task_handle == task_handle) return e->anchor->number;
  return 0;
}

TaskAnchor* host_task_create() {
  return &make_task(tasks())->anchor;
}

void host_task_switch(TaskAnchor* anchor) {
  if (anchor != nullptr) tasks().running = anchor->handle;
}

void host_task_run_unknown() {
  tasks().running = 0x7A5CFFFFu;
}

TaskAnchor* host_main_task() {
  return &tasks().tasks.front()->anchor;
}

void host_set_pending_message(TaskAnchor* anchor, std::string_view text) {
  if (anchor == nullptr) anchor = host_current_task();
  Task* task = task_of(anchor);
  if (task == nullptr) return;
  task->pending.assign(text);
  anchor->pending_message = task->pending.data();
  anchor->pending_message_word = 1;
}

void host_show_pending_message(int, int) {
  TaskAnchor* anchor = host_current_task();
  Task* task = task_of(anchor);
  if (task == nullptr || anchor->pending_message == nullptr) return;
  if (!task->pending.empty()) ypslog("%s\n", task->pending.c_str());
  task->pending.clear();
  anchor->pending_message = nullptr;
  anchor->pending_message_word = 0;
}

const char* host_predefined_method_name(TaskAnchor* anchor, int n) {
  if (anchor == nullptr) anchor = host_current_task();
  if (n == kPredefinedTerminate) {
    if (anchor != nullptr && anchor->predefined_names != nullptr)
      anchor->predefined_names->names[kPredefinedTerminate] = kTerminateName;
    return kTerminateName;
  }
  if (n == 1) return kInitName;
  return nullptr;
}
