// The worker-thread setting that every parallel step of the process reads (parallel.h).
#include <algorithm>
#include <atomic>
#include <thread>

#include "voqhost/parallel.h"

namespace {

std::atomic<int> g_threads{0};

}  // namespace

int host_worker_threads() {
  int n = g_threads.load();
  if (n <= 0) n = static_cast<int>(std::thread::hardware_concurrency());
  return std::max(n, 1);
}

int host_set_worker_threads(int threads) {
  return g_threads.exchange(std::max(threads, 0));
}
