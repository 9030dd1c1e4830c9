// What every method of the Consolidation Model shares: the prologue (task check with the private
// copy of the call environment, instance lookup), result setting, sends to the model's own object
// and to its viewers, and the parent call of _INIT_ and _TERM_.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model_record.h"
#include "voqhost/message_ids.h"
#include "voqhost/method_arguments.h"

namespace voq::model {

// The anchor of the calling host task (the task chain entry whose handle is vtself()), or null when
// the task is on no chain entry.
TaskAnchor* current_task_anchor();

// The prologue of a method (steps 1 and 2): when the call comes from another task than the one its
// environment record names, the method works on a private copy of the context and environment
// record carrying the current task anchor; the caller's records are never written (the argument
// descriptors stay shared, so results still reach the caller). The copy lives as long as the frame.
class MethodFrame {
 public:
  explicit MethodFrame(CallContext* context);
  MethodFrame(const MethodFrame&) = delete;
  MethodFrame& operator=(const MethodFrame&) = delete;

  CallContext* context() { return context_; }
  EnvironmentRecord* environment() { return context_->environment; }
  TaskAnchor* anchor() {
    return context_->environment != nullptr ? context_->environment->task_anchor : nullptr;
  }

  // Steps 4 and 5: the instance record of object, with the environment handle and the object stored
  // in it; null after message 146/476 "Consolidation Model". A method that changes neither the
  // members nor the layout passes reads_only, so that the record keeps its layout stamp. A method
  // called from outside any computation begins a request (whose failed computations are logged
  // once), except a viewer's data and header requests, which a viewer makes piece by piece while it
  // draws one table: they pass viewer_piece and continue the request.
  ConsolidationModelRecord* model(HostObject* object, bool reads_only = false, bool viewer_piece = false);

 private:
  CallContext* context_;
  CallContext copy_;
  EnvironmentRecord environment_copy_;
};

// Step 6: the method needs an attached FDB. False after message 146/480 with the method's name.
bool require_fdb(const ConsolidationModelRecord* model, const char* method_name);
// A method that shows or writes figures needs the FDB as the model attached it: when a new version
// was committed since (a build or another model's save; not this model's own in-place save), the
// model's members and cells are those of the old one, and the method fails after message 583/1097.
// Also false after require_fdb's message.
bool require_current_fdb(const ConsolidationModelRecord* model, const char* method_name);

// The opening most model methods share: the method frame, the arguments read, the instance record,
// and the FDB check when fdb_needed_by names the method. After a failed opening (its message
// logged) the method returns status().
struct ModelMethod {
  ModelMethod(CallContext* context, HostObject* object, int minimum, std::initializer_list<voq::Arg> types,
              const char* fdb_needed_by = nullptr);
  explicit operator bool() const { return model != nullptr; }
  int status() const { return args ? -1 : args.status(); }

  MethodFrame frame;
  voq::MethodArguments args;
  ConsolidationModelRecord* model = nullptr;
};

// The instance record of an object, or null (no message). The record gets a new layout stamp unless
// the task's call-state flags carry kModelReadCall (a read of the compute class).
ConsolidationModelRecord* model_of(HostObject* object);
// The instance record of an object with its layout stamp left as it is, or null.
ConsolidationModelRecord* peek_model(HostObject* object);

// Results: argument n of the method is result n + 1.
int set_number(CallContext* context, int argument, double value);
int set_text(CallContext* context, int argument, const char* text, int32_t length);
inline int set_text(CallContext* context, int argument, std::string_view text) {
  return set_text(context, argument, text.data(), static_cast<int32_t>(text.size()));
}

// A send to an object by name, on the running task. Arguments are numbers or texts; text results
// come back in the argument (at most 255 characters), number results in the number. The method's
// result, or a host status when it could not be called.
using SendArguments = std::vector<HostCallArgument>;
int send_method(HostObject* target, std::string_view method, SendArguments& arguments);
inline int send_method(HostObject* target, std::string_view method) {
  SendArguments none;
  return send_method(target, method, none);
}

// Sends a method without arguments to every attached viewer that still exists and accepts methods
// (object flag 0x8000); nothing under NOUPDATE.
void inform_viewers(ConsolidationModelRecord* model, TaskAnchor* anchor, std::string_view method);

// Hands _INIT_ or _TERM_ to the parent class with the handler, frame value and flags of the task's
// current call. The parent's result.
int pass_to_parent(CallContext* context, TaskAnchor* anchor, HostObject* object, uintptr_t p1, uintptr_t p2);

// Reports a failed class load or instantiation through the task's pending host message.
void show_pending_message(TaskAnchor* anchor);

// A text argument as a std::string_view (empty when absent).
inline std::string_view view(const char* text, int32_t length) {
  return text != nullptr && length > 0 ? std::string_view(text, static_cast<std::size_t>(length))
                                       : std::string_view();
}

// Trailing blanks removed.
std::string_view strip(std::string_view text);

}  // namespace voq::model
