#include "voqhost/jump.h"

#include <sys/resource.h>

#include <exception>
#include <new>
#include <string>

#include "voqhost/messages.h"

HostJump::~HostJump() = default;

const char* HostJump::what() const noexcept {
  return "engine error jump";
}

void vtlgjmp(const JumpBuffer* buffer, int code) {
  throw HostJump(buffer, code == 0 ? -1 : code);
}

namespace {

// Inside a handler of std::bad_alloc: the system refused memory, which is no engine fault.
bool handling_bad_alloc() {
  try {
    if (std::exception_ptr current = std::current_exception()) std::rethrow_exception(current);
  } catch (const std::bad_alloc&) {
    return true;
  } catch (...) {
  }
  return false;
}

}  // namespace

void host_report_unguarded_jump(int code) {
  if (!handling_bad_alloc()) {
    ypslog("Fatal engine failure (code %d); the method fails.\n", code);
    return;
  }
  struct rlimit limit {};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    const std::string megabytes = std::to_string(limit.rlim_cur >> 20);
    ypslog(
        "Out of memory: the process reached its memory limit of %s MB (ulimit -v); raise the limit and "
        "run the method again.\n",
        megabytes.c_str());
  } else {
    ypslog(
        "Out of memory: the system gave the process no more memory; free memory or run the method on a "
        "larger machine.\n");
  }
}
