// Object set-up and end (_INIT_, _TERM_), the method convention and the messages a method hands
// to its own object or its viewers. The states of an object are drawn in zell_model.h.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "common/handle_error.h"
#include "cube/computed/computed_program.h"
#include "cube/object/zell_model.h"
#include "voqhost/catalog.h"
#include "voqhost/lists.h"
#include "voqhost/memory.h"
#include "voqhost/message_ids.h"
#include "voqhost/messages.h"
#include "voqhost/program_runtime.h"
#include "voqhost/strings.h"

namespace voq::cube {

int pass_to_parent(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2) {
  return host_method_pass_current_to_parent(context, object, p1, p2);
}

namespace {

ZellModelRecord* instance_of(HostObject* object) {
  return static_cast<ZellModelRecord*>(host_object_instance(object));
}

}  // namespace

MethodCall::MethodCall(CallContext* context, HostObject* object) : context_(context), object_(object) {
  TaskAnchor* running = host_current_task();
  EnvironmentRecord* env = context != nullptr ? context->environment : nullptr;
  if (env != nullptr && env->task_anchor != running) {
    environment_copy_ = *env;
    environment_copy_.task_anchor = running;
    context_copy_ = *context;
    context_copy_.environment = &environment_copy_;
    context_ = &context_copy_;
  }
}

ZellModelRecord* MethodCall::model() {
  ZellModelRecord* model = instance_of(object_);
  if (model == nullptr) {
    ypmlog(msg146::kInstanceMissing, kZellModelInsert);
    return nullptr;
  }
  if (context_ != nullptr && context_->environment != nullptr)
    model->environment = context_->environment->environment_handle;
  model->object = object_;
  // A method called from outside a program run, while no viewer draws the table, starts a new
  // request: its program failures are reported again. (A viewer asks for a table row by row.)
  begin_program_request(model);
  return model;
}

int MethodCall::require_database(ZellModelRecord* model, const char*) {
  if (model->database != nullptr) return 0;
  ypmlog(voq::msg583::kNoDatabaseOpen);
  return -1;
}

int out_of_memory() {
  ypmlog(msg146::kOutOfMemory);
  return -1;
}

HostListRecord* new_list(int32_t* id) {
  HostListRecord* record = nullptr;
  *id = host_list_create(&record, host_current_task(), 'L');
  return *id != 0 ? record : nullptr;
}

void inform_viewers(ZellModelRecord* model, CallContext* context, const char* method) {
  TaskAnchor* anchor = host_current_task();
  for (int32_t i = 0; i < model->viewer_count; ++i) {
    HostObject* viewer = host_object_record(model->viewers[i]);
    if (viewer == nullptr || (viewer->flags & kObjectAcceptsMethods) == 0) continue;
    CallContext block;
    block.count = 2;
    block.environment = std::strcmp(method, "_DETACH_") == 0 ? context->environment : nullptr;
    host_method_send(anchor, model->environment, viewer, kSendByName, method,
                     static_cast<int32_t>(std::strlen(method)), &block);
  }
}

int send_handle_error(HostObject* object, CallContext* context, voq::MessageId message, int code) {
  HostEnvironment* environment = context != nullptr && context->environment != nullptr
                                     ? context->environment->environment_handle
                                     : nullptr;
  const int rc = ::send_handle_error(host_current_task(), environment, context, object, code, message);
  if (rc != 0 && message.catalog != 0) ypmlog(message);
  return rc;
}

// _INIT_ (slot 0): the parent sets up first; then the record, the pool and the defaults.
int zell_init(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2) {
  MethodCall call(context, object);
  if (pass_to_parent(call.context(), object, p1, p2) != 0) return 0;
  void* block = ymalloc(kGeneralPool, sizeof(ZellModelRecord), kYmZero);
  if (block == nullptr) {
    ypmlog(msg146::kOutOfMemory);
    return -1;
  }
  auto* model = new (block) ZellModelRecord();
  object->frame->instance_header->state |= kInstanceStateSubclass;
  object->frame->instance_header->instance = model;
  // The program parent keeps the model as its subclass record; programs use the task's frame slots.
  if (auto* program = static_cast<ProgramParentData*>(object->frame->instance_header->parent_data)) {
    program->subclass_record = model;
    program->state_flags |= kProgramUseSlotCache;
  }
  HostEnvironment* environment =
      call.context()->environment != nullptr ? call.context()->environment->environment_handle : nullptr;
  if (environment != nullptr) environment->instance = model;
  model->environment = environment;
  model->object = object;
  model->pool = ympoolc(0x2800, 0x1400, 0);
  if (model->pool == nullptr) {
    ypmlog(msg146::kOutOfMemory);
    return -1;
  }
  host_list_get_named_sublist(object, "GLOBAL_CLASS_ATTRIBUTES", 23, 1, 1, &model->global_attributes, 0);
  const std::string label = ypmstr(msg584::kTotalLabel);
  const int length = vzstrip(label.data(), static_cast<int>(std::min<std::size_t>(label.size(), 200)));
  model->total_label =
      static_cast<char*>(ymalloc(model->pool, static_cast<std::size_t>(std::max(length, 1)), 0));
  if (model->total_label == nullptr) {
    ypmlog(msg146::kOutOfMemory);
    return -1;
  }
  std::memcpy(model->total_label, label.data(), static_cast<std::size_t>(length));
  model->total_label_length = length;
  return 0;
}

// _TERM_ (slot 1): tables, viewers and lists go first; the parent ends; then pool, database,
// member and record are released.
int zell_term(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2) {
  MethodCall call(context, object);
  ZellModelRecord* model = call.model();
  if (model == nullptr) {
    // An _INIT_ that failed before the record existed: the parent still releases what it made.
    pass_to_parent(call.context(), object, p1, p2);
    return -1;
  }
  delete_all_tables(model, call.context());
  inform_viewers(model, call.context(), "_DETACH_");
  model->viewer_count = 0;
  TaskAnchor* anchor = host_current_task();
  if (HostListRecord* attributes = host_list_record(model->global_attributes, anchor);
      attributes != nullptr && attributes->item_count > 0)
    host_list_clear(attributes, 0x81, anchor);
  int32_t tables = 0;
  if (host_list_get_named_sublist(object, "TABLES", 6, 1, 1, &tables, 0) == 0 && tables != 0)
    host_list_clear(host_list_record(tables, anchor), 0x81, anchor);
  if (int rc = pass_to_parent(call.context(), object, p1, p2); rc != 0) return rc;
  release_value_ranges(model);
  ympoold(model->pool);
  model->pool = nullptr;
  release_database(model);
  object->frame->instance_header->instance = nullptr;
  if (model->environment != nullptr && model->environment->instance == model)
    model->environment->instance = nullptr;
  ymfree(model->viewers);
  model->~ZellModelRecord();
  ymfree(model);
  return 0;
}

namespace {

// Releases the database and closes its member, discarding the member when asked.
void close_database(ZellModelRecord* model, bool discard) {
  // The ranges' FONT lists go with them while the descriptors still hold them (_TERM_ releases
  // them before the model's pool).
  if (model->pool != nullptr && model->database != nullptr) release_value_ranges(model);
  if (model->database != nullptr) close_zell_database(model->database);
  if (model->member != nullptr) ycclose(model->member, discard ? 1 : 0);
  model->database = nullptr;
  model->member = nullptr;
  model->current_table = nullptr;
  model->expansion_tables = nullptr;
}

}  // namespace

void release_database(ZellModelRecord* model) {
  close_database(model, zell_is_private(model->database));
}

void release_refused_database(ZellModelRecord* model) {
  close_database(model, false);
}

}  // namespace voq::cube
