// The consolidation's profile (VOQ_BENCH_PROFILE): per phase its wall and CPU time, and per thread the
// time on a core, waiting for one, blocked and idle at the barrier.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <string>

#include "consolidation_internal.h"

namespace voq::engine {

namespace {
// Null means profiling is off. The pointer is atomic because one thread may swap it while others
// read it.
std::atomic<std::FILE*> g_profile{nullptr};

double clock_seconds(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}
}  // namespace

std::FILE* consolidation_profile() {
  return g_profile.load(std::memory_order_relaxed);
}

// Returns the stream that was set before, so a caller can put it back later; neither stream is
// closed here.
std::FILE* engine_set_consolidation_profile(std::FILE* out) {
  return g_profile.exchange(out);
}

double wall_seconds() {
  return clock_seconds(CLOCK_MONOTONIC);
}

double thread_cpu_seconds() {
  return clock_seconds(CLOCK_THREAD_CPUTIME_ID);
}

double process_cpu_seconds() {
  return clock_seconds(CLOCK_PROCESS_CPUTIME_ID);
}

namespace {

// The time the calling thread was ready to run but waited for a core, in seconds (the scheduler's
// statistics; 0 where they are not kept).
double queued_seconds() {
  // The thread-self path gives the calling thread's own figures, so this must run on the thread
  // being measured.
  std::FILE* f = std::fopen("/proc/thread-self/schedstat", "r");
  if (f == nullptr) return 0;
  unsigned long long run = 0, wait = 0;
  const bool read = std::fscanf(f, "%llu %llu", &run, &wait) == 2;
  std::fclose(f);
  return read ? double(wait) * 1e-9 : 0;
}

}  // namespace

// A timer built while profiling is off takes no start readings, so report stays silent for it even
// if a stream is set in between.
PhaseTimer::PhaseTimer() : on_(consolidation_profile() != nullptr) {
  if (!on_) return;
  wall_ = wall_seconds();
  cpu_ = process_cpu_seconds();
  own_ = thread_cpu_seconds();
  queued_ = queued_seconds();
}

void PhaseTimer::report(const char* name, const std::string& detail) const {
  std::FILE* out = consolidation_profile();
  if (!on_ || out == nullptr) return;
  const double wall = wall_seconds() - wall_, cpu = process_cpu_seconds() - cpu_;
  const double queued = queued_seconds();
  // Busy is the average number of cores the whole process used: 6 s of CPU over 2 s of wall time
  // prints 3.00.
  std::fprintf(
      out,
      "profile %-12s wall %7.3f s  cpu %7.3f s  busy %5.2f  calling thread %7.3f s (waiting for a core "
      "%.3f s)%s%s\n",
      name, wall, cpu, wall > 0 ? cpu / wall : 0.0, thread_cpu_seconds() - own_, queued - queued_,
      detail.empty() ? "" : "  ", detail.c_str());
}

// Must run before any start_thread or end_thread, which index these arrays by slot without a
// bounds check.
void ThreadTimes::begin(size_t threads) {
  cpu.assign(threads, 0.0);
  queued.assign(threads, 0.0);
  ended.assign(threads, 0.0);
  started = wall_seconds();
  started_at.assign(threads, started);
}

// Stores the counters negated so that end_thread's addition leaves the difference: 2.0 s at the
// start and 5.5 s at the end give 3.5 s. Both calls must come from the same thread, as the
// counters are per thread.
void ThreadTimes::start_thread(size_t slot) {
  cpu[slot] = -thread_cpu_seconds();
  queued[slot] = -queued_seconds();
  started_at[slot] = wall_seconds();
}

void ThreadTimes::end_thread(size_t slot) {
  cpu[slot] += thread_cpu_seconds();
  queued[slot] += queued_seconds();
  ended[slot] = wall_seconds();
}

std::string ThreadTimes::text() const {
  if (ended.empty()) return std::string();
  const double last = *std::max_element(ended.begin(), ended.end());
  double idle = 0, low = 1e300, high = 0, busy = 0, waiting = 0, blocked = 0;
  for (size_t i = 0; i < ended.size(); ++i) {
    // The last thread to end marks the barrier. Ends at 10, 12 and 15 s add 5 + 3 + 0 = 8 s, a sum
    // over threads that can exceed the span.
    idle += last - ended[i];
    low = std::min(low, cpu[i]);
    high = std::max(high, cpu[i]);
    busy += cpu[i];
    waiting += queued[i];
    // Blocked is what remains of a thread's span: 10 s with 6 on a core and 1 queued leaves 3. The
    // clocks are read separately, so a slightly negative remainder counts as zero.
    blocked += std::max(0.0, ended[i] - started_at[i] - cpu[i] - queued[i]);
  }
  char text[240];
  std::snprintf(
      text, sizeof text,
      "threads %zu, span %.3f s, on a core %.3f-%.3f s (%.3f s), waiting for a core %.3f s, blocked "
      "%.3f s, idle at the barrier %.3f s",
      ended.size(), last - started, low, high, busy, waiting, blocked, idle);
  return text;
}

// The lane part is empty when no lanes were timed, and the separator is then left out.
std::string Consolidation::profile_text() {
  std::string text = lane_times.text();
  char waits[80];
  std::snprintf(waits, sizeof waits, "%sreaders waiting for the catalog %.3f s", text.empty() ? "" : ", ",
                arena->take_read_wait());
  return text + waits;
}

}  // namespace voq::engine
