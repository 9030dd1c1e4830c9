// Shared by cell_runs.cpp (the lanes, their runs and spilling) and cell_runs_merge.cpp (the
// reading, whole or split into key ranges): the background sorter, the fence spacing and the least
// window. A block's sorting is in cell_runs_sort.cpp.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "cell_runs.h"

namespace voq::engine {

inline constexpr size_t kMinWindowRecords = 1024;
inline constexpr uint64_t kFenceRecords = 1024;  // a catalog run keeps the key of every 1024th record

// ---------------------------------------------------------------------------------------------
// Sorter: the threads that sort handed blocks (sort_in_background)

class CellRuns::Sorter {
 public:
  struct Job {
    Lane* lane;
    Lane::Handed* handed;
  };
  explicit Sorter(size_t limit) : limit_(std::max<size_t>(limit, 1)) {}
  Sorter(const Sorter&) = delete;
  Sorter& operator=(const Sorter&) = delete;
  ~Sorter() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    work_cv_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  // Queues a job once fewer than the limit are queued or running; raises an earlier job's failure
  // instead. A thread is started for it while none is idle and fewer than the limit run; without
  // any thread the job runs here.
  void submit(Job job) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_cv_.wait(lock, [&] { return failure_ || busy_ < limit_; });
    if (failure_) std::rethrow_exception(failure_);
    queue_.push_back(job);
    ++busy_;
    if (idle_ == 0 && threads_.size() < limit_) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
      }
    }
    if (threads_.empty()) {
      queue_.pop_front();
      lock.unlock();
      run(job);
      return;
    }
    work_cv_.notify_one();
  }

  // Waits until no job is queued or running; with raise, raises the first failure of a job.
  void wait(bool raise) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_cv_.wait(lock, [&] { return busy_ == 0; });
    if (raise && failure_) std::rethrow_exception(failure_);
  }

 private:
  // Runs a job (none after a failure: its block stays with its lane) and counts it done.
  void run(Job job) {
    std::exception_ptr failed;
    bool skip;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      skip = bool(failure_);
    }
    if (!skip) {
      try {
        job.lane->make_run(*job.handed);
      } catch (...) {
        failed = std::current_exception();
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (failed && !failure_) failure_ = failed;
    --busy_;
    done_cv_.notify_all();
  }

  void work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ++idle_;
      work_cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (queue_.empty()) return;
      const Job job = queue_.front();
      queue_.pop_front();
      lock.unlock();
      run(job);
      lock.lock();
    }
  }

  const size_t limit_;
  std::mutex mutex_;
  std::condition_variable work_cv_, done_cv_;
  std::deque<Job> queue_;
  size_t busy_ = 0;  // jobs queued or running
  size_t idle_ = 0;  // threads waiting for a job
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::vector<std::thread> threads_;
};

}  // namespace voq::engine
