#include "voqhost/jump.h"

#include "voqhost/messages.h"

HostJump::~HostJump() = default;

const char* HostJump::what() const noexcept {
  return "engine error jump";
}

void vtlgjmp(const JumpBuffer* buffer, int code) {
  throw HostJump(buffer, code == 0 ? -1 : code);
}

void host_report_unguarded_jump(int code) {
  ypslog("Fatal engine failure (code %d); the method fails.\n", code);
}
