/*
 * Turns engine error jumps into C++ exceptions and reports failures caused by lack of memory. Code
 * that is refused memory leaves a note in one process-wide atomic, holding a bare pointer, so the
 * text must outlive the note. The logging functions combine that note with the exception in flight
 * and the address-space limit to choose a message, and logging uses the note up.
 */
#include "voqhost/jump.h"

#include <sys/resource.h>
#include <unistd.h>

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
  // A code of 0 is thrown as -1, so 0 never reaches a handler from here.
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
    // Rethrowing recovers the type of the exception being handled; with none active, control falls
    // through to false.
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
  g_ran_out = what_ran_out;
}

bool host_out_of_memory_noted() {
  return g_ran_out.load() != nullptr;
}

void host_forget_out_of_memory() {
  g_ran_out = nullptr;
}

void host_log_out_of_memory(bool memory_argument, const char* what_ran_out, const char* job) {
  // The exchange clears the note even when the caller named something, so a later failure is not
  // blamed on it.
  const char* noted = g_ran_out.exchange(nullptr);
  if (what_ran_out == nullptr) what_ran_out = noted != nullptr ? noted : "the host's pool";
  struct rlimit limit {};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    // Bytes to whole megabytes, rounded down: 1500000000 gives 1430.
    const std::string megabytes = std::to_string(limit.rlim_cur >> 20);
    if (memory_argument)
      ypmlog(voq::msg132::kOutOfMemoryAtLimitArgument, what_ran_out, megabytes);
    else
      ypmlog(voq::msg132::kOutOfMemoryAtLimit, what_ran_out, megabytes, job);
  } else if (memory_argument) {
    ypmlog(voq::msg132::kOutOfSystemMemoryArgument, what_ran_out);
  } else {
    ypmlog(voq::msg132::kOutOfSystemMemory, what_ran_out, job);
  }
}

void host_log_out_of_memory(bool memory_argument, const std::bad_alloc& refusal, const char* fallback,
                            const char* job) {
  const auto* named = dynamic_cast<const HostOutOfMemory*>(&refusal);
  // The exception's own name wins, then the note, then the fallback.
  const char* what_ran_out = named != nullptr ? named->what_ran_out() : g_ran_out.load();
  host_log_out_of_memory(memory_argument, what_ran_out != nullptr ? what_ran_out : fallback, job);
}

void host_log_out_of_memory_safely(const std::bad_alloc& refusal, const char* fallback,
                                   const char* job) noexcept {
  try {
    host_log_out_of_memory(false, refusal, fallback, job);
  } catch (...) {
    // Logging builds strings and may itself run out of memory, so this fixed text goes straight to
    // stderr.
    static const char kText[] =
        "Out of memory: the process could not get the memory to go on; raise the limit (ulimit -v) or free "
        "memory, and run it again.\n";
    const ssize_t written = write(STDERR_FILENO, kText, sizeof kText - 1);
    (void)written;
  }
}

void host_report_unguarded_jump(int code) {
  const char* what_ran_out = nullptr;
  if (!handling_bad_alloc(&what_ran_out)) {
    // The engine notes what ran out before its jump: that is no engine fault either.
    if (host_out_of_memory_noted())
      host_log_out_of_memory(false);
    else
      ypslog("Fatal engine failure (code %d); the method fails.\n", code);
    return;
  }
  // A null name here lets the logger use the note instead.
  host_log_out_of_memory(false, what_ran_out);
}
