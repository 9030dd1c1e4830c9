// The interrupt flag: set by the signal handler, read by long jobs (see interrupt.h).
#include "voqhost/interrupt.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <string>

#include "voqhost/messages.h"

namespace {

// Lock-free atomics: safe in a handler, and seen by every thread (a consolidation's workers may be
// the ones a signal interrupts).
std::atomic<int> g_signal{0};
std::atomic<int> g_waiting{0};
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<bool> g_reported{false};  // the job's stop was said (the first thread to see it says it)

// What a second signal writes before the process ends; made before the handlers are installed, as
// the handler may not format or allocate.
char g_last_words[256];
std::size_t g_last_words_length = 0;

void on_interrupt(int signal) {
  if (g_signal != 0 || g_waiting != 0) {
    if (g_signal != 0 && g_last_words_length > 0) {
      const ssize_t written = write(STDERR_FILENO, g_last_words, g_last_words_length);
      (void)written;
    }
    _exit(128 + signal);
  }
  g_signal.store(signal);
}

}  // namespace

void host_catch_interrupts() {
  const std::string text = ypmstr(voq::msg132::kInterruptedAgain) + "\n";
  g_last_words_length = std::min(text.size(), sizeof g_last_words);
  std::memcpy(g_last_words, text.data(), g_last_words_length);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // a read or write under way completes; the job stops at its next check
    sigaction(signal, &action, nullptr);
  }
}

int host_interrupt_signal() {
  return g_signal.load(std::memory_order_relaxed);
}

bool host_interrupted() {
  return g_signal.load(std::memory_order_relaxed) != 0;
}

bool host_stop_requested() {
  if (!host_interrupted()) return false;
  if (!g_reported.exchange(true)) {
    ypmlog(voq::msg132::kJobInterrupted, host_signal_name(host_interrupt_signal()));
  }
  return true;
}

void host_set_waiting_for_input(bool waiting) {
  g_waiting.store(waiting ? 1 : 0);
}

const char* host_signal_name(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "a signal";
  }
}
