// The method convention of the Consolidation Model: prologue, results, sends and the parent call.
#include "method_frame.h"

#include <bit>
#include <cstring>

#include "frame.h"
#include "model_interface.h"
#include "model_internal.h"
#include "voqhost/catalog.h"
#include "voqhost/messages.h"
#include "voqhost/strings.h"

namespace voq::model {

TaskAnchor* current_task_anchor() {
  TaskChainEntry** chain = yytggcb(8);
  if (chain == nullptr || *chain == nullptr) return nullptr;
  const uintptr_t self = vtself();
  for (TaskChainEntry* e = *chain; e != nullptr; e = e->next)
    if (e->task_handle == self) return e->anchor;
  return nullptr;
}

MethodFrame::MethodFrame(CallContext* context) : context_(context) {
  TaskAnchor* anchor = current_task_anchor();
  EnvironmentRecord* env = context != nullptr ? context->environment : nullptr;
  if (context == nullptr || env == nullptr || env->task_anchor == anchor) return;
  copy_.count = context->count;
  copy_.descriptors = context->descriptors;
  environment_copy_ = *env;
  environment_copy_.task_anchor = anchor;
  copy_.environment = &environment_copy_;
  context_ = &copy_;
}

ConsolidationModelRecord* peek_model(HostObject* object) {
  return static_cast<ConsolidationModelRecord*>(host_object_instance(object));
}

ConsolidationModelRecord* model_of(HostObject* object) {
  ConsolidationModelRecord* m = peek_model(object);
  if (m == nullptr) return nullptr;
  const TaskAnchor* anchor = current_task_anchor();
  if (anchor == nullptr || (anchor->call_state_flags & kModelReadCall) == 0)
    m->layout_stamp = next_layout_stamp();
  return m;
}

namespace {

// A request from outside any computation: its failed computations are logged afresh, and the
// computed cells of earlier requests are computed again. What a computed cell depends on (the
// formulas, the settings, the host lists and data sets its formula reads, the stored cells) may have
// changed between any two requests, so a computed figure is kept for the request alone.
void begin_request(ConsolidationModelRecord* m) {
  m->reported_compute_failures.clear();
  reset_computed_cache(m);
}

}  // namespace

ConsolidationModelRecord* MethodFrame::model(HostObject* object, bool reads_only, bool viewer_piece) {
  ConsolidationModelRecord* m = reads_only ? peek_model(object) : model_of(object);
  if (m == nullptr) {
    ypmlog(voq::msg146::kInstanceMissing, kModelInsert);
    return nullptr;
  }
  if (context_ != nullptr && context_->environment != nullptr)
    m->environment = context_->environment->environment_handle;
  m->object = object;
  if (m->compute_depth == 0 && !viewer_piece) begin_request(m);
  return m;
}

ModelMethod::ModelMethod(CallContext* context, HostObject* object, int minimum,
                         std::initializer_list<voq::Arg> types, const char* fdb_needed_by)
    : frame(context), args(frame.context(), object, minimum, types) {
  if (!args) return;
  model = frame.model(object);
  if (model != nullptr && fdb_needed_by != nullptr && !require_fdb(model, fdb_needed_by)) model = nullptr;
}

bool require_fdb(const ConsolidationModelRecord* model, const char* method_name) {
  if (model->fdb != nullptr) return true;
  ypmlog(voq::msg146::kNoFdbAttached, method_name);
  return false;
}

bool require_current_fdb(const ConsolidationModelRecord* model, const char* method_name) {
  if (!require_fdb(model, method_name)) return false;
  const std::optional<EntryVersion> attached = host_entry_version(model->entry);
  if (!attached) return true;  // a temporary entry: no other job commits it
  const std::optional<EntryVersion> committed = host_entry_committed_version(model->entry);
  if (committed && (*committed == *attached || *committed == model->saved_version)) return true;
  ypmlog(voq::msg583::kFdbChangedUnderModel, std::string(strip(std::string_view(model->entry_name, 17))),
         method_name);
  return false;
}

int set_number(CallContext* context, int argument, double value) {
  return host_method_set_number(context, argument + 1, value);
}

int set_text(CallContext* context, int argument, const char* text, int32_t length) {
  return host_method_set_char(context, argument + 1, text, length);
}

int send_method(HostObject* target, std::string_view method, SendArguments& arguments) {
  if (target == nullptr) return kHostMethodBadObject;
  return host_call_method(target, method, arguments);
}

void inform_viewers(ConsolidationModelRecord* model, TaskAnchor*, std::string_view method) {
  if ((model->flags & kModelNoUpdate) != 0) return;
  for (int32_t i = 0; i < model->viewer_count; ++i) {
    HostObject* viewer = host_object_record(model->viewer_ids[i]);
    if (viewer == nullptr || (viewer->flags & kObjectAcceptsMethods) == 0) continue;
    send_method(viewer, method);
  }
}

int pass_to_parent(CallContext* context, TaskAnchor* anchor, HostObject* object, uintptr_t p1, uintptr_t p2) {
  CallRecord* call = anchor != nullptr ? anchor->current_call : nullptr;
  void* handler = call != nullptr ? call->handler : nullptr;
  const uint32_t flags = ((call != nullptr ? call->flags : 0) & 0x85e) | 0x401 | (handler != nullptr ? 2 : 0);
  const uintptr_t frame_value =
      (object->flags & kObjectNoFrameValue) != 0 || object->frame == nullptr ? 0 : object->frame->frame_value;
  return host_method_pass_to_parent(object, 0, handler, 0, p1, p2, context, frame_value, flags);
}

void show_pending_message(TaskAnchor* anchor) {
  if (anchor == nullptr || anchor->pending_message == nullptr || anchor->pending_message[0] != ' ')
    host_show_pending_message(0, 0);
  else
    anchor->pending_message_word = 0;
}

std::string_view strip(std::string_view text) {
  // Names are padded to their table's width: the blanks are skipped a word at a time, and in the
  // last word up to its last byte that is not a blank; NULs are stripped as vzstrip strips them.
  constexpr uint64_t kBlanks = 0x2020202020202020ull;
  std::size_t n = text.size();
  while (n >= 8) {
    uint64_t word = 0;
    std::memcpy(&word, text.data() + n - 8, 8);
    if (const uint64_t other = word ^ kBlanks; other != 0) {
      if constexpr (std::endian::native == std::endian::little)
        n -= static_cast<std::size_t>(std::countl_zero(other)) / 8;
      break;
    }
    n -= 8;
  }
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\0')) --n;
  return text.substr(0, n);
}

}  // namespace voq::model
