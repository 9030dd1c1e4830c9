/*
 * Keeps one listener for the whole process: setting it hands back the previous one, and reports
 * are dropped while it is empty.
 */
#include "voqhost/progress.h"

#include <utility>

namespace {

HostProgressListener& listener() {
  static HostProgressListener l;
  return l;
}

}  // namespace

HostProgressListener host_set_progress_listener(HostProgressListener l) {
  HostProgressListener old = std::move(listener());
  listener() = std::move(l);
  return old;
}

void host_progress(std::string_view what, int64_t rows) {
  if (listener()) listener()(what, rows);
}
