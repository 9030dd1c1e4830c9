// The memory of a consolidation's runs (RunArena, cell_runs.h): blocks of one size, kept across its
// passes, and the thread that closes the catalog entries of spent runs.
#include <algorithm>
#include <new>
#include <system_error>

#include "cell_runs.h"
#include "engine_internal.h"
#include "voqhost/jump.h"

namespace voq::engine {

namespace {

constexpr size_t kMinBlockWords = 128;  // 16 records of the widest common keys
// A lane sorts its block in a second one: with eight lanes at work, sixteen blocks of a 256 MiB
// budget (8 MiB together) stay within a shared last-level cache where four times larger ones would
// go to memory and back for every sort.
constexpr size_t kBlocksPerBudget = 64;

}  // namespace

RunArena::RunArena(size_t budget_bytes) : budget_words_(budget_bytes / 8) {
  block_words_ = std::max(budget_words_ / kBlocksPerBudget, kMinBlockWords);
  spare_limit_ = budget_words_ / block_words_ * 3 / 4;
}

RunArena::~RunArena() {
  if (closer_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(release_mutex_);
      closing_done_ = true;
    }
    released_.notify_all();
    closer_.join();
  }
  for (uint64_t* b : all_) delete[] b;
}

void RunArena::release(CatalogEntry* entry) {
  if (entry == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(release_mutex_);
    if (background_ && !closer_.joinable()) {
      try {
        closer_ = std::thread([this] { close_released(); });
      } catch (const std::system_error&) {  // no thread for it: entries are closed at once
        background_ = false;
      }
    }
    if (background_) {
      try {
        to_close_.push_back(entry);
        released_.notify_one();
        return;
      } catch (const std::bad_alloc&) {
      }
    }
  }
  swap_io().close(entry, 1);
}

void RunArena::close_released() {
  std::unique_lock<std::mutex> lock(release_mutex_);
  for (;;) {
    released_.wait(lock, [&] { return closing_done_ || !to_close_.empty(); });
    if (to_close_.empty()) return;
    std::vector<CatalogEntry*> batch;
    batch.swap(to_close_);
    lock.unlock();
    for (CatalogEntry* entry : batch) swap_io().close(entry, 1);
    lock.lock();
  }
}

uint64_t* RunArena::grow() {
  try {
    all_.reserve(all_.size() + 1);
    free_.reserve(all_.size() + 1);              // give never reallocates
    all_.push_back(new uint64_t[block_words_]);  // not zero-filled: every record is written before use
  } catch (const std::bad_alloc&) {
    throw HostOutOfMemory(kRunBufferMemory);
  }
  return all_.back();
}

uint64_t* RunArena::take() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!free_.empty()) {
    uint64_t* b = free_.back();
    free_.pop_back();
    return b;
  }
  return grow();
}

void RunArena::reserve(size_t blocks) {
  std::lock_guard<std::mutex> lock(mutex_);
  while (all_.size() < blocks) free_.push_back(grow());
}

void RunArena::free_idle() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (uint64_t* b : free_) {
    all_.erase(std::find(all_.begin(), all_.end(), b));
    delete[] b;
  }
  free_.clear();
}

void RunArena::give(uint64_t* block) {
  if (block == nullptr) return;
  std::lock_guard<std::mutex> lock(mutex_);
  free_.push_back(block);
}

uint64_t* RunArena::take_spare() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (spares_ >= spare_limit_) return nullptr;
    ++spares_;
  }
  return take();
}

void RunArena::give_spare(uint64_t* block) {
  if (block == nullptr) return;
  std::lock_guard<std::mutex> lock(mutex_);
  --spares_;
  free_.push_back(block);
}

}  // namespace voq::engine
