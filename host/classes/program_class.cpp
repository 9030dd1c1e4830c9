// The program parent class: the parent of classes whose objects run a user program per request
// (the ZELL Model's computed values). It owns the object's ProgramParentData: the compiled image
// and its frame, the variable table and the binding chain, the save stack of nested runs.
//
// Invariants of a ProgramParentData:
//   1. bindings holds the three system variables (object word, VIEWERID, status) followed by one
//      binding per variable record, in record order; every binding has data of `length` bytes.
//   2. frame is null or a frame over image whose owner is bindings.
//   3. While kProgramRunning is set, the image and frame are not replaced.
#include <algorithm>
#include <cstring>
#include <string>

#include "builtin_classes.h"
#include "voqhost/memory.h"
#include "voqhost/messages.h"
#include "voqhost/program_runtime.h"
#include "voqhost/strings.h"

namespace {

constexpr int32_t kSystemVariables = 3;

int pass_to_parent(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2) {
  return host_method_pass_current_to_parent(context, object, p1, p2);
}

ProgramBinding* new_binding(int16_t number, int32_t length, ProgramVariableRecord* record) {
  auto* b = new ProgramBinding();
  b->variable_number = number;
  b->length = length;
  b->record = record;
  b->data = new char[static_cast<std::size_t>(length)];
  std::memset(b->data, ' ', static_cast<std::size_t>(length));
  return b;
}

void free_bindings(ProgramBinding* b) {
  while (b != nullptr) {
    ProgramBinding* next = b->next;
    delete[] b->data;
    delete b;
    b = next;
  }
}

// The system bindings and one binding per record.
void rebuild_bindings(ProgramParentData* p) {
  free_bindings(p->bindings);
  p->bindings = nullptr;
  ProgramBinding** tail = &p->bindings;
  const int32_t numbers[kSystemVariables] = {p->object_variable, p->viewer_variable, p->status_variable};
  const int32_t lengths[kSystemVariables] = {8, 8, kProgramTextField};
  for (int i = 0; i < kSystemVariables; ++i) {
    *tail = new_binding(static_cast<int16_t>(numbers[i]), lengths[i], nullptr);
    tail = &(*tail)->next;
  }
  for (int32_t i = 0; i < p->variable_count; ++i) {
    *tail = new_binding(static_cast<int16_t>(kSystemVariables + 1 + i), kProgramTextField, &p->variables[i]);
    tail = &(*tail)->next;
  }
  if (p->frame != nullptr) host_runtime_set_owner(p->frame, p->bindings);
}

void release(ProgramParentData* p) {
  host_runtime_free_frame(p->frame);
  delete p->image;
  delete p->source;
  free_bindings(p->bindings);
  delete[] p->variables;
  if (p->save_stack_pool != nullptr) ympoold(p->save_stack_pool);
  delete p;
}

int program_init(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2) {
  if (int rc = pass_to_parent(context, object, p1, p2); rc != 0) return rc;
  auto* p = new ProgramParentData();
  p->object_variable = 1;
  p->viewer_variable = 2;
  p->status_variable = 3;
  p->save_stack_pool = ympoolc(0x400, 0x400, 0);
  if (p->save_stack_pool != nullptr) {
    p->save_stack = static_cast<char*>(ymalloc(p->save_stack_pool, kSaveStackStep, kYmZero));
    p->save_capacity = p->save_stack != nullptr ? kSaveStackStep : 0;
  }
  rebuild_bindings(p);
  object->frame->instance_header->parent_data = p;
  return 0;
}

int program_term(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2) {
  if (int rc = pass_to_parent(context, object, p1, p2); rc != 0) return rc;
  if (ProgramParentData* p = host_program_parent_data(object)) {
    object->frame->instance_header->parent_data = nullptr;
    release(p);
  }
  return 0;
}

// _SET_NUMBER_OF_COLUMNS_ (count): a table of count empty variable records (0: none).
int program_set_columns(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  int32_t count = 0, missing = 0, given = 0;
  if (int rc = host_method_get_arguments(context, object, 1, 1, &given, kArgInteger, &count, &missing);
      rc != 0)
    return rc;
  ProgramParentData* p = host_program_parent_data(object);
  if (p == nullptr || missing || count < 0 || count > 0x7fff) return -1;
  if (p->state_flags & kProgramRunning) {
    ypmlog(voq::msg158::kObjectLocked, "_SET_NUMBER_OF_COLUMNS_");
    return -1;
  }
  delete[] p->variables;
  p->variables = count > 0 ? new ProgramVariableRecord[static_cast<std::size_t>(count)]() : nullptr;
  p->variable_count = count;
  rebuild_bindings(p);
  return 0;
}

// _SET_SOURCE_ (source [, compile option]): compiles and binds the program. A failed compile
// returns 0 with source_length negative and the error as the task's pending message, which the
// caller puts out.
int program_set_source(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  const char* source = nullptr;
  const char* option = nullptr;
  int32_t source_length = 0, option_length = 0, count = 0;
  if (int rc = host_method_get_arguments(context, object, 1, 2, &count, kArgText, &source, &source_length,
                                         kArgText, &option, &option_length);
      rc != 0)
    return rc;
  ProgramParentData* p = host_program_parent_data(object);
  if (p == nullptr) return -1;
  if (p->state_flags & kProgramRunning) {
    ypmlog(voq::msg158::kObjectLocked, "_SET_SOURCE_");
    return -1;
  }
  const std::string text(source != nullptr ? source : "",
                         static_cast<std::size_t>(std::max(0, source_length)));
  if (host_program_set_source(p, text) != 0) {
    p->source_length = -1;
    host_set_pending_message(nullptr, p->compile_error);
    return 0;
  }
  p->source_length = static_cast<int32_t>(text.size());
  const int length = std::max(0, vzstrip(text.data(), static_cast<int>(text.size())));
  host_list_set_named_char(object, text.data(), length, "SOURCE", 6);
  return 0;
}

const MethodRoutine kRoutines[] = {&program_init, &program_term, &program_set_source, &program_set_columns};
const MethodVector kVector{4, const_cast<MethodRoutine*>(kRoutines)};

}  // namespace

ProgramParentData* host_program_parent_data(HostObject* object) {
  if (object == nullptr || object->frame == nullptr || object->frame->instance_header == nullptr)
    return nullptr;
  return static_cast<ProgramParentData*>(object->frame->instance_header->parent_data);
}

namespace voq::host {

HostClassSpec program_class_spec() {
  HostClassSpec spec;
  spec.name = kHostProgramClassName;
  spec.parent = kHostParentClassName;
  spec.vector = &kVector;
  spec.methods = {{"_INIT_", 0}, {"_TERM_", 1}, {"_SET_SOURCE_", 2}, {"_SET_NUMBER_OF_COLUMNS_", 3}};
  return spec;
}

}  // namespace voq::host
