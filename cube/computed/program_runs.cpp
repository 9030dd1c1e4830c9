// A run of the computed-value program for one cell: the request in progress on this thread (the
// failures it reported, the runs of its cell, the errors logged during a run), the bound on runs per
// cell, and the run itself, nested in an outer run when a program's CALL SEND asks for another cell.
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "cube/computed/computed_program.h"
#include "cube/object/method_table.h"
#include "voqhost/interrupt.h"
#include "voqhost/memory.h"
#include "voqhost/message_severity.h"
#include "voqhost/messages.h"
#include "voqhost/modules.h"
#include "voqhost/strings.h"

namespace voq::cube {

namespace {

// The request in progress on this thread: the failures it has reported and the runs of the cell
// being computed.
struct ProgramRequest {
  uint64_t reported_failure = 0;  // hash of the program failure reported in this request
  int32_t depth = 0;              // runs in progress
  int64_t cell_runs = 0;          // runs made since the cell's outermost run began
  bool cell_refused = false;      // a bound was reached and logged; no more runs for this cell
};
thread_local ProgramRequest current_request;
// Runs on this thread that failed or were not made (a bound reached, an interrupt), counted from
// the start: a caller that must not keep the results of a failed run compares it before and after.
thread_local int64_t failed_runs = 0;

// Runs on this thread during which an error was logged (a CALL SEND that failed, a method that
// refused): the program went on, but what it computed cannot be trusted.
thread_local int64_t runs_with_errors = 0;

// Counts the errors logged while it lives, passing every message on to the sink before it (or to
// standard error, as the host does without a sink).
class ErrorWatch {
 public:
  ErrorWatch() {
    previous_ = host_set_message_sink([this](const HostMessage& m) {
      if (host_severity_of(m) == MessageSeverity::kError) ++errors_;
      if (previous_) {
        previous_(m);
        return;
      }
      std::string text = m.text;
      if (text.empty() || text.back() != '\n') text += '\n';
      std::fputs(text.c_str(), stderr);
    });
  }
  ~ErrorWatch() { host_set_message_sink(std::move(previous_)); }
  ErrorWatch(const ErrorWatch&) = delete;
  ErrorWatch& operator=(const ErrorWatch&) = delete;
  int64_t errors() const { return errors_; }

 private:
  HostMessageSink previous_;
  int64_t errors_ = 0;
};

// Counts a run of the request for as long as it lives.
struct RequestRun {
  RequestRun() { ++current_request.depth; }
  ~RequestRun() { --current_request.depth; }
};

// Whether one more run may be made for the cell; logs the first refusal for a cell.
bool admit_run(const ZellModelRecord* m) {
  if (current_request.depth == 0) {
    current_request.cell_runs = 0;
    current_request.cell_refused = false;
  }
  if (current_request.cell_refused) {
    ++failed_runs;
    return false;
  }
  if (host_stop_requested()) {  // interrupted: the host said so once, not once per cell
    ++failed_runs;
    return false;
  }
  if (m->run_depth >= kMaxProgramRuns) {
    ypmlog(msg584::kProgramNesting);
  } else if (current_request.cell_runs >= kMaxRunsPerRequest) {
    ypmlog(msg584::kProgramRunsPerRequest, kMaxRunsPerRequest);
  } else {
    ++current_request.cell_runs;
    return true;
  }
  current_request.cell_refused = true;
  ++failed_runs;
  return false;
}

// Logs a failed run of the model's program: the program, the section a model run executes and the
// error with its line and column; the same failure once per request.
void report_program_failure(const ProgramParentData* p, std::string_view message) {
  ++failed_runs;
  std::string error(message);
  if (error.starts_with("ERROR: ")) error.erase(0, 7);
  if (!error.empty() && error.back() == '.') error.pop_back();
  const std::string program = p->source != nullptr ? p->source->name : std::string("(inline)");
  const uint64_t key = std::hash<std::string>{}(program + '\n' + error) | 1;
  if (current_request.reported_failure == key) return;
  current_request.reported_failure = key;
  ypmlog(voq::msg583::kProgramFailed, program, "INIT", error);
}

}  // namespace

int64_t program_run_failures() {
  return failed_runs;
}

int64_t program_run_errors() {
  return runs_with_errors;
}

bool model_runs_its_program(HostObject* object) {
  const auto* model =
      object != nullptr ? static_cast<ZellModelRecord*>(host_object_instance(object)) : nullptr;
  if (model == nullptr) return false;
  if (model->run_depth > 0) return true;
  const ProgramParentData* p = host_program_parent_data(object);
  return p != nullptr && (p->state_flags & kProgramRunning) != 0;
}

void begin_program_request(const ZellModelRecord* model) {
  if (current_request.depth == 0 && model->viewer_count == 0) current_request = {};
}

void run_computed_value_program(ZellModelRecord* m, ProgramParentData* p, TaskAnchor*) {
  if (!admit_run(m)) return;
  RequestRun in_request;
  if (p == nullptr || m->program_image == nullptr) return;
  auto* copy = static_cast<char*>(ymalloc(m->pool, static_cast<std::size_t>(m->program_image_size), 0));
  if (copy == nullptr) return;
  std::memcpy(copy, m->program_image, static_cast<std::size_t>(m->program_image_size));

  // A nested run gets a frame of its own over the same image; the outer frame and run state come
  // back afterwards.
  const bool nested = m->run_depth != 0 && p->frame != nullptr && p->image != nullptr;
  RuntimeFrame* outer_frame = p->frame;
  ProgramBinding* outer_bindings = p->bindings;
  const uintptr_t outer_word = p->nested_word;
  HostPool* outer_pool = p->nested_pool;
  char* outer_copy = p->data_copy;
  const uint32_t outer_request = p->request_flags;
  char outer_message[kProgramTextField];
  std::memcpy(outer_message, p->message, sizeof outer_message);
  if (nested) {
    FrameDescription description;
    description.parent = p;
    description.work_area = p->work_area;
    description.word2 = p->description_word;
    if (p->work_area != nullptr && p->work_area->work_areas != nullptr)
      p->work_area->work_areas->flags |= kImageInUse;
    p->image->flags |= kImageInUse;
    RuntimeFrame* frame =
        host_runtime_create_frame(p->image, 0, 0, p->source != nullptr ? p->source->word44 : 0,
                                  p->source != nullptr ? p->source->word40 : 0, &description, 0);
    p->image->flags &= ~kImageInUse;
    if (p->work_area != nullptr && p->work_area->work_areas != nullptr)
      p->work_area->work_areas->flags &= ~kImageInUse;
    if (frame == nullptr) {
      ymfree(copy);
      return;
    }
    p->frame = frame;
    host_runtime_frame_state(frame)->flags |= kFrameCreated;
    prepare_program_frame(m->environment, p, 0, 0);
  }

  ++m->run_depth;
  p->data_copy = copy;
  host_runtime_set_char_value(p->frame, 2, kStatusBlank, 1);
  ProgramRunRequest request;
  request.variables = p->variables;
  request.bindings = p->bindings;
  request.frame = p->frame;
  request.request_flags = p->request_flags;
  request.variable_count = p->variable_count;
  request.label = p->label_init;
  request.parent = p;
  request.copy_size = m->program_image_size;
  p->object_word = m->object != nullptr ? m->object->number : 0;
  {
    // An error logged by the run (one of its sends failed) fails the run, though the program went
    // on: a write must not keep what it computed.
    ErrorWatch watch;
    exchange_program_data(&request, copy, 2);
    if (watch.errors() != 0) {
      ++runs_with_errors;
      ++failed_runs;
    }
  }

  // The program's message goes to the viewers, or to the log when there is none. A failed run is
  // reported instead, once per request (a table's cells tend to fail alike), with where it failed.
  const int32_t length =
      std::max(0, vzstrip(p->message, static_cast<int>(strnlen(p->message, kProgramTextField))));
  if ((p->state_flags & kProgramState2) != 0) {
    report_program_failure(p, std::string_view(p->message, static_cast<std::size_t>(length)));
  } else if (length > 0) {
    if (m->viewer_count > 0) {
      char text[kProgramTextField];
      vzstmov(text, kProgramTextField, p->message, length);
      TaskAnchor* anchor = host_current_task();
      for (int32_t i = 0; i < m->viewer_count; ++i) {
        HostObject* viewer = host_object_record(m->viewers[i]);
        if (viewer == nullptr || (viewer->flags & kObjectAcceptsMethods) == 0) continue;
        CallContext block;
        block.count = 3;
        uint8_t status = 0;
        host_method_send(anchor, m->environment, viewer, kSendByName, "_SET_MSG_", 9, &block, kGroupPlainText,
                         text, kProgramTextField, &status);
      }
    } else {
      ypslog("%.*s", static_cast<int>(length), p->message);
    }
  }

  std::memcpy(m->program_image, copy, static_cast<std::size_t>(m->program_image_size));
  ymfree(copy);
  --m->run_depth;

  if (nested) {
    p->image->flags |= kImageInUse;
    host_runtime_free_frame(p->frame);
    p->image->flags &= ~kImageInUse;
    p->frame = outer_frame;
    p->bindings = outer_bindings;
    p->nested_word = outer_word;
    if (p->nested_pool != nullptr && p->nested_pool != outer_pool) {
      ympoold(p->nested_pool);
      p->nested_pool = outer_pool;
    }
    // The outer run goes on with its own copy, request flags and message.
    p->data_copy = outer_copy;
    p->request_flags = outer_request;
    std::memcpy(p->message, outer_message, sizeof outer_message);
    p->state_flags |= kProgramRunning;
  }
}

}  // namespace voq::cube
