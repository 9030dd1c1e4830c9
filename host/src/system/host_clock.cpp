// The host clock: the system clock, or a fixed second set by a test or the HOST_CLOCK symbol.
#include "voqhost/host_clock.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>

#include "voqhost/symbols.h"

namespace {

std::atomic<bool> fixed{false};
std::atomic<double> fixed_at{0};

}  // namespace

double host_clock_now() {
  if (fixed.load()) return fixed_at.load();
  if (auto setting = yjsymuq("HOST_CLOCK")) {
    double v = 0;
    auto [p, ec] = std::from_chars(setting->data(), setting->data() + setting->size(), v);
    if (ec == std::errc() && std::isfinite(v)) return v;
  }
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

void host_clock_fix(double seconds) {
  fixed_at.store(seconds);
  fixed.store(true);
}

void host_clock_release() {
  fixed.store(false);
}
