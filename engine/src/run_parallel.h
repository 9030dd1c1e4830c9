// Fork and join of a few threads for one step of work.
#pragma once

#include <cstddef>
#include <exception>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace voq::engine {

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

}  // namespace voq::engine
