// The engine's error jump.
//
// A fatal engine failure (no memory, a failed stream read or write, a stream past its limit) calls
// vtlgjmp with the handle's jump buffer and a code (-1, -2, 160). vtlgjmp throws HostJump; it never
// returns. A caller that wants to survive the failure makes the engine call through host_guarded,
// which returns the code instead. A jump that no guarded call catches reaches the method boundary
// of the calling module (host_method_boundary, or the host's method dispatcher), which logs it and
// fails the method: it never returns into the failed state and never escapes into the host.
#pragma once

#include <exception>
#include <new>
#include <utility>

#include "voqhost/open_mark.h"

struct JumpBuffer {
  int armed = 0;  // number of guarded calls currently using this buffer
};

class HostJump : public std::exception {
 public:
  HostJump(const JumpBuffer* buffer, int code) : buffer_(buffer), code_(code) {}
  ~HostJump() override;
  const char* what() const noexcept override;
  const JumpBuffer* buffer() const { return buffer_; }
  int code() const { return code_; }

 private:
  const JumpBuffer* buffer_;
  int code_;
};

// Ends the current engine call with `code` (0 is turned into -1). Never returns.
[[noreturn]] void vtlgjmp(const JumpBuffer* buffer, int code);

// Runs f with buffer armed. Returns 0 when f returns, or the code of a jump raised inside it.
template <class F>
int host_guarded(JumpBuffer& buffer, F&& f) {
  ++buffer.armed;
  try {
    std::forward<F>(f)();
  } catch (const HostJump& jump) {
    --buffer.armed;
    return jump.code();
  } catch (...) {
    --buffer.armed;
    throw;
  }
  --buffer.armed;
  return 0;
}

// Memory that ran out, named for the message that reports it ("the engine's node pool").
class HostOutOfMemory : public std::bad_alloc {
 public:
  explicit HostOutOfMemory(const char* what_ran_out) : what_ran_out_(what_ran_out) {}
  const char* what() const noexcept override;
  const char* what_ran_out() const { return what_ran_out_; }

 private:
  const char* what_ran_out_;  // a string literal
};

// Notes what ran out of memory, for the message that reports the failed method later (any thread).
void host_note_out_of_memory(const char* what_ran_out);
// Whether a note is waiting for its message, and forgetting it (before a job starts: a note left by
// an earlier job is not this one's).
bool host_out_of_memory_noted();
void host_forget_out_of_memory();

// Logs that memory ran out (132/470 to 473): what ran out (what_ran_out, else the noted one, else
// the host's pool), the process limit, and how to give it more; `job` is what to run again ("the
// method", "the command cells"). With memory_argument the method's memory argument is named too.
// The note is cleared.
void host_log_out_of_memory(bool memory_argument, const char* what_ran_out = nullptr,
                            const char* job = "the method");
// The same for a refusal caught as std::bad_alloc: a HostOutOfMemory names what ran out, else the
// noted one, else `fallback`.
void host_log_out_of_memory(bool memory_argument, const std::bad_alloc& refusal,
                            const char* fallback = nullptr, const char* job = "the method");

// host_log_out_of_memory for a refusal caught at a boundary (a command, a program run), which never
// throws: with no memory even for the message, a fixed text goes to stderr.
void host_log_out_of_memory_safely(const std::bad_alloc& refusal, const char* fallback,
                                   const char* job) noexcept;

// Logs a jump that reached a method boundary unguarded.
void host_report_unguarded_jump(int code);

// Runs a method body; a jump that nobody guarded fails the method with -1 after one log line, and
// running out of memory inside the standard library is reported the same way. What the body opened
// for output or update and left open on the way out of a failure (those, or a negative result) is
// discarded then, so that none of its versions is committed later or left behind.
template <class F>
int host_method_boundary(F&& f) {
  const HostOpenMark mark = host_open_mark();
  try {
    const int rc = std::forward<F>(f)();
    if (rc < 0) host_discard_outputs_since(mark);
    return rc;
  } catch (const HostJump& jump) {
    host_discard_outputs_since(mark);
    host_report_unguarded_jump(jump.code());
    return -1;
  } catch (const std::bad_alloc&) {
    host_discard_outputs_since(mark);
    host_report_unguarded_jump(-1);
    return -1;
  }
}
