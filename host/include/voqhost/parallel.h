// Worker threads: the one setting of how many a parallel step may use, and the two ways work is
// spread over them.
//
// The setting is shared by every module of the process (the consolidation's passes, the summaries'
// reads): 0, the default, takes the machine's cores; 1 runs every step on the calling thread. Each
// user of it keeps its results bit-identical whatever the setting, so that the setting decides only
// the time a step takes.
//
// run_parallel forks n threads for one step and joins them. run_in_order produces numbered parts on
// several threads and hands them to the calling thread in their order, a bounded number of parts
// ahead: what the calling thread does with part k never depends on which thread made it or when.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

// The worker threads a parallel step takes: the setting, or the machine's cores for 0; at least 1.
int host_worker_threads();
// Sets the worker threads (0: the machine's cores). Returns the previous setting.
int host_set_worker_threads(int threads);

namespace voq {

// Runs fn(0) .. fn(n-1) on n threads (fn(0) on the calling one) and waits for all of them; the first
// failure by index is raised again on the calling thread. A thread that cannot be started (no thread
// or no memory for it) has its share run on the calling thread.
template <class F>
void run_parallel(size_t n, F&& fn) {
  std::vector<std::exception_ptr> errors(n);
  auto guarded = [&](size_t i) {
    try {
      fn(i);
    } catch (...) {
      errors[i] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(n);
  size_t started = 1;
  try {
    for (; started < n; ++started) threads.emplace_back(guarded, started);
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  guarded(0);
  for (size_t i = started; i < n; ++i) guarded(i);
  for (std::thread& t : threads) t.join();
  for (std::exception_ptr& e : errors)
    if (e) std::rethrow_exception(e);
}

// Makes parts 0 .. count-1 and takes them in order on the calling thread.
//
// produce(part, slot, worker) makes a part into slot part % window, on worker `worker` (0 .. threads-1;
// each worker is one thread at a time, so it may keep state of its own). consume(part, slot) takes
// it on the calling thread, in part order, and returns false to stop early (no part is begun after
// that; the call returns once the parts begun are done). A part is begun only once the part `window`
// before it was taken, so at most `window` slots are ever in use. Workers 1 .. threads-1 run on
// threads of their own; worker 0 is the calling thread, which makes the next part itself when no
// other worker has begun it (with one thread it makes every part). The first failure of any worker
// stops the work and is raised again on the calling thread.
//
// REQUIRES: window >= 1; threads >= 1.
template <class Produce, class Consume>
void run_in_order(size_t count, size_t threads, size_t window, Produce&& produce, Consume&& consume) {
  std::mutex mutex;
  std::condition_variable ready_cv, room_cv;
  size_t next = 0;                               // the first part no worker has begun
  size_t taken = 0;                              // parts consumed
  bool stop = false;                             // consume said stop, or a worker failed
  std::vector<size_t> made(window, ~size_t(0));  // per slot: the part made into it
  auto make = [&](size_t part, size_t worker) {
    try {
      produce(part, part % window, worker);
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex);
      stop = true;
      ready_cv.notify_all();
      room_cv.notify_all();
      throw;
    }
    std::lock_guard<std::mutex> lock(mutex);
    made[part % window] = part;
    ready_cv.notify_all();
  };
  run_parallel(threads, [&](size_t worker) {
    if (worker != 0) {
      for (;;) {
        size_t part;
        {
          std::unique_lock<std::mutex> lock(mutex);
          room_cv.wait(lock, [&] { return stop || next >= count || next < taken + window; });
          if (stop || next >= count) return;
          part = next++;
        }
        make(part, worker);
      }
    }
    for (size_t part = 0; part < count; ++part) {
      bool mine = false;
      {
        std::unique_lock<std::mutex> lock(mutex);
        if (next == part) {
          mine = true;
          ++next;
        } else {
          ready_cv.wait(lock, [&] { return stop || made[part % window] == part; });
          if (made[part % window] != part) return;  // a worker failed: run_parallel raises it
        }
      }
      if (mine) make(part, 0);
      bool go_on = false;
      try {
        go_on = consume(part, part % window);
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
        room_cv.notify_all();
        throw;
      }
      std::lock_guard<std::mutex> lock(mutex);
      made[part % window] = ~size_t(0);
      ++taken;
      if (!go_on) stop = true;
      room_cv.notify_all();
      if (stop) return;
    }
  });
}

}  // namespace voq
