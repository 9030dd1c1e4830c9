/*
 * Turns an engine jump into a C++ exception and words the log lines for fatal failures and refused
 * memory. A jump travels as HostJump; a handler that stops it can call host_report_unguarded_jump,
 * which tells exhausted memory from other failures by looking at the exception in flight. What ran
 * out comes from the exception, else from a note left earlier in g_ran_out, else from a general
 * text.
 */
#include "voqhost/jump.h"

#include <sys/resource.h>

#include <atomic>
#include <exception>
#include <new>
#include <string>

#include "voqhost/messages.h"

HostJump::~HostJump() = default;

const char* HostJump::what() const noexcept {
  return "engine error jump";
}

void vtlgjmp(const JumpBuffer* buffer, int code) {
  // The exception is never built with code 0: 0 becomes -1, and other codes pass unchanged.
  throw HostJump(buffer, code == 0 ? -1 : code);
}

const char* HostOutOfMemory::what() const noexcept {
  return "out of memory";
}

namespace {

std::atomic<const char*> g_ran_out{nullptr};

// Inside a handler of std::bad_alloc: the system refused memory, which is no engine fault. Sets
// *what_ran_out when the allocation named it.
bool handling_bad_alloc(const char** what_ran_out) {
  try {
    // Rethrowing is how the type of the current exception is tested; with none in flight the
    // result is false.
    if (std::exception_ptr current = std::current_exception()) std::rethrow_exception(current);
  } catch (const HostOutOfMemory& e) {
    *what_ran_out = e.what_ran_out();
    return true;
  } catch (const std::bad_alloc&) {
    return true;
  } catch (...) {
  }
  return false;
}

}  // namespace

void host_note_out_of_memory(const char* what_ran_out) {
  // Only the pointer is kept, so the text must live until the next report.
  g_ran_out = what_ran_out;
}

void host_log_out_of_memory(bool memory_argument, const char* what_ran_out) {
  // Reading and clearing are one step, even when the caller names the cause, so an old note can't
  // reach a later report.
  const char* noted = g_ran_out.exchange(nullptr);
  if (what_ran_out == nullptr) what_ran_out = noted != nullptr ? noted : "the host's pool";
  struct rlimit limit {};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    // The limit is in bytes; the shift gives whole megabytes, so 2147483648 shows as 2048.
    const std::string megabytes = std::to_string(limit.rlim_cur >> 20);
    ypslog(
        "Out of memory: %s could not grow within the process memory limit of %s MB; raise the limit "
        "(ulimit -v)%s and run the method again.\n",
        what_ran_out, megabytes.c_str(),
        memory_argument ? ", or give the method a smaller memory argument to keep less in memory," : "");
  } else {
    ypslog(
        "Out of memory: the system gave %s no more memory; free memory%s or run the method on a larger "
        "machine.\n",
        what_ran_out, memory_argument ? ", give the method a smaller memory argument," : "");
  }
}

void host_log_out_of_memory(bool memory_argument, const std::bad_alloc& refusal) {
  const auto* named = dynamic_cast<const HostOutOfMemory*>(&refusal);
  host_log_out_of_memory(memory_argument, named != nullptr ? named->what_ran_out() : nullptr);
}

void host_report_unguarded_jump(int code) {
  const char* what_ran_out = nullptr;
  if (!handling_bad_alloc(&what_ran_out)) {
    ypslog("Fatal engine failure (code %d); the method fails.\n", code);
    return;
  }
  host_log_out_of_memory(false, what_ran_out);
}
