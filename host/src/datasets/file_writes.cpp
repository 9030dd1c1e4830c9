// The writes of an output data set's file, handed to a thread of their own. SQLite writes a new file a
// page at a time, nearly every page once and in the file's order; each of those writes would cost the
// writing thread a call into the kernel. Through the file system layer here (over the default one,
// used for an output's connection only) the pages go into blocks of contiguous bytes, which one
// thread per file writes while the connection's thread goes on. The bytes that reach the file, and
// their order, are those SQLite wrote: a write is copied whole into the block being filled, or starts
// the next block; the blocks are written in the order they were filled. Every other call on the file
// (a read, its size, a sync, a truncation, an unlock, the close) first waits until every block is
// written, so that SQLite sees the file it wrote. A failed write fails the next call on the file; the
// commit asks for the writes' end (writes_finished) before the data set is committed.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "dataset_internal.h"

namespace voq::host::datasets {

namespace {

constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
constexpr std::size_t kMostBlocks = 4;  // made at most: being filled, waiting and being written
// The file control that waits for the writes' end: 0, or what failed (its errno in *(int*)arg).
constexpr int kFinishWrites = 0x766f7101;
constexpr char kVfsName[] = "voq-threaded-writes";

// The blocks of one file and the thread that writes them. Nothing here allocates through operator
// new, and nothing it cannot get fails a write: without a block or a thread the bytes are written on
// the calling thread, as the default file system would write them.
class FileWriter {
 public:
  explicit FileWriter(int fd) : fd_(fd) {}
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  ~FileWriter() {
    finish();
    if (started_) {
      {
        std::lock_guard<std::mutex> lock(m_);
        stop_ = true;
      }
      changed_.notify_all();
      pthread_join(thread_, nullptr);
    }
    std::free(filling_.bytes);
    for (std::size_t i = 0; i < free_count_; ++i) std::free(free_[i]);
    close(fd_);
  }

  // Adds the write of n bytes at offset `at`. 0, or the errno of a write that failed.
  int write(const void* p, std::size_t n, int64_t at) {
    if (int err = error(); err != 0) return err;
    Block& b = filling_;
    if (b.size > 0 && at >= b.offset && at <= b.offset + static_cast<int64_t>(b.size) &&
        static_cast<std::size_t>(at - b.offset) + n <= kBlockBytes) {
      std::memcpy(b.bytes + (at - b.offset), p, n);
      b.size = std::max(b.size, static_cast<std::size_t>(at - b.offset) + n);
      return 0;
    }
    if (int err = hand_over(); err != 0) return err;
    if (n > kBlockBytes || (filling_.bytes == nullptr && !take_block())) {
      // Written here, after every block before it.
      if (int err = finish(); err != 0) return err;
      return keep_error(write_all(static_cast<const char*>(p), n, at));
    }
    std::memcpy(filling_.bytes, p, n);
    filling_.size = n;
    filling_.offset = at;
    return 0;
  }

  // Waits until every write added is in the file. 0, or the errno of the first that failed.
  int finish() {
    if (int err = hand_over(); err != 0) return err;
    std::unique_lock<std::mutex> lock(m_);
    changed_.wait(lock, [&] { return queued_ == 0 && !busy_; });
    return error_;
  }

 private:
  struct Block {
    char* bytes = nullptr;
    std::size_t size = 0;
    int64_t offset = 0;
  };

  int error() {
    std::lock_guard<std::mutex> lock(m_);
    return error_;
  }

  // Keeps the first failure; returns err.
  int keep_error(int err) {
    if (err != 0) {
      std::lock_guard<std::mutex> lock(m_);
      if (error_ == 0) error_ = err;
    }
    return err;
  }

  // Writes n bytes at `at` on this thread. 0, or the errno.
  int write_all(const char* p, std::size_t n, int64_t at) {
    while (n > 0) {
      const ssize_t w = pwrite(fd_, p, n, at);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return w < 0 ? errno : ENOSPC;
      p += w;
      n -= static_cast<std::size_t>(w);
      at += w;
    }
    return 0;
  }

  // Queues the block being filled for the thread (started with the first block); without a thread,
  // writes it here. Keeps the block to fill next when there is one free. 0, or an errno.
  int hand_over() {
    if (filling_.size == 0) return 0;
    if (!started_ && !failed_start_) {
      started_ = pthread_create(&thread_, nullptr, &FileWriter::run, this) == 0;
      failed_start_ = !started_;
    }
    if (!started_) {
      const int err = keep_error(write_all(filling_.bytes, filling_.size, filling_.offset));
      filling_.size = 0;
      return err;
    }
    {
      std::lock_guard<std::mutex> lock(m_);
      queue_[(head_ + queued_) % kMostBlocks] = filling_;
      ++queued_;
    }
    changed_.notify_all();
    filling_ = Block{};
    return 0;
  }

  // A block to fill: a free one, a new one while fewer than kMostBlocks were made, else the first
  // the thread frees. False when there is none to be had.
  bool take_block() {
    std::unique_lock<std::mutex> lock(m_);
    if (free_count_ == 0 && made_ < kMostBlocks) {
      lock.unlock();
      filling_.bytes = static_cast<char*>(std::malloc(kBlockBytes));
      if (filling_.bytes != nullptr) {
        ++made_;
        return true;
      }
      lock.lock();
    }
    if (free_count_ == 0 && made_ == 0) return false;
    changed_.wait(lock, [&] { return free_count_ > 0; });
    filling_.bytes = free_[--free_count_];
    return true;
  }

  static void* run(void* self) {
    static_cast<FileWriter*>(self)->write_queued();
    return nullptr;
  }

  void write_queued() {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      changed_.wait(lock, [&] { return stop_ || queued_ > 0; });
      if (queued_ == 0) return;
      const Block b = queue_[head_];
      head_ = (head_ + 1) % kMostBlocks;
      --queued_;
      busy_ = true;
      const bool failed = error_ != 0;  // after a failure nothing more is written
      lock.unlock();
      const int err = failed ? 0 : write_all(b.bytes, b.size, b.offset);
      lock.lock();
      if (err != 0 && error_ == 0) error_ = err;
      free_[free_count_++] = b.bytes;
      busy_ = false;
      changed_.notify_all();
    }
  }

  const int fd_;
  Block filling_;  // the connection's thread's
  bool started_ = false, failed_start_ = false;
  std::size_t made_ = 0;
  pthread_t thread_{};
  // The thread's and the connection's, under m_:
  std::mutex m_;
  std::condition_variable changed_;
  Block queue_[kMostBlocks];
  std::size_t head_ = 0, queued_ = 0;
  char* free_[kMostBlocks] = {};
  std::size_t free_count_ = 0;
  bool busy_ = false, stop_ = false;
  int error_ = 0;
};

// A main database file opened for writing through this layer: its writer, and the default file
// system's file right after it.
struct LayerFile {
  sqlite3_file base;
  FileWriter* writer;
  sqlite3_file* below() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};
static_assert(sizeof(LayerFile) % alignof(std::max_align_t) == 0);

LayerFile* layer(sqlite3_file* f) {
  return reinterpret_cast<LayerFile*>(f);
}

// Ends a layer file's writer (waiting for its writes) and frees it.
void drop(LayerFile* lf) {
  lf->writer->~FileWriter();
  std::free(lf->writer);
  lf->writer = nullptr;
}

// What a failed write tells SQLite, with errno set as the default file system leaves it.
int failure(int err, int code) {
  errno = err;
  return err == ENOSPC || err == EDQUOT ? SQLITE_FULL : code;
}

// Waits for the writes; 0, or SQLite's code for the failure.
int finished(sqlite3_file* f, int code) {
  try {
    const int err = layer(f)->writer->finish();
    return err == 0 ? SQLITE_OK : failure(err, code);
  } catch (...) {
    return code;
  }
}

int layer_close(sqlite3_file* f) {
  LayerFile* lf = layer(f);
  const int rc = finished(f, SQLITE_IOERR_CLOSE);
  const int closed = lf->below()->pMethods->xClose(lf->below());
  drop(lf);  // after the close: closing its descriptor would drop the file's locks
  return rc != SQLITE_OK ? rc : closed;
}

int layer_read(sqlite3_file* f, void* p, int n, sqlite3_int64 at) {
  if (int rc = finished(f, SQLITE_IOERR_READ); rc != SQLITE_OK) return rc;
  return layer(f)->below()->pMethods->xRead(layer(f)->below(), p, n, at);
}

int layer_write(sqlite3_file* f, const void* p, int n, sqlite3_int64 at) {
  try {
    const int err = layer(f)->writer->write(p, static_cast<std::size_t>(n), at);
    return err == 0 ? SQLITE_OK : failure(err, SQLITE_IOERR_WRITE);
  } catch (...) {
    return SQLITE_IOERR_WRITE;
  }
}

int layer_truncate(sqlite3_file* f, sqlite3_int64 size) {
  if (int rc = finished(f, SQLITE_IOERR_TRUNCATE); rc != SQLITE_OK) return rc;
  return layer(f)->below()->pMethods->xTruncate(layer(f)->below(), size);
}

int layer_sync(sqlite3_file* f, int flags) {
  if (int rc = finished(f, SQLITE_IOERR_FSYNC); rc != SQLITE_OK) return rc;
  return layer(f)->below()->pMethods->xSync(layer(f)->below(), flags);
}

int layer_file_size(sqlite3_file* f, sqlite3_int64* size) {
  if (int rc = finished(f, SQLITE_IOERR_FSTAT); rc != SQLITE_OK) return rc;
  return layer(f)->below()->pMethods->xFileSize(layer(f)->below(), size);
}

int layer_lock(sqlite3_file* f, int level) {
  return layer(f)->below()->pMethods->xLock(layer(f)->below(), level);
}

int layer_unlock(sqlite3_file* f, int level) {
  if (int rc = finished(f, SQLITE_IOERR_UNLOCK); rc != SQLITE_OK) return rc;
  return layer(f)->below()->pMethods->xUnlock(layer(f)->below(), level);
}

int layer_check_reserved(sqlite3_file* f, int* out) {
  return layer(f)->below()->pMethods->xCheckReservedLock(layer(f)->below(), out);
}

int layer_file_control(sqlite3_file* f, int op, void* arg) {
  if (op == kFinishWrites) {
    int err = 0;
    try {
      err = layer(f)->writer->finish();
    } catch (...) {
      err = ENOMEM;
    }
    *static_cast<int*>(arg) = err;
    return err == 0 ? SQLITE_OK : failure(err, SQLITE_IOERR_WRITE);
  }
  // A size hint changes nothing the writes wait for; any other may look at the file.
  if (op != SQLITE_FCNTL_SIZE_HINT)
    if (int rc = finished(f, SQLITE_IOERR); rc != SQLITE_OK) return rc;
  return layer(f)->below()->pMethods->xFileControl(layer(f)->below(), op, arg);
}

int layer_sector_size(sqlite3_file* f) {
  return layer(f)->below()->pMethods->xSectorSize(layer(f)->below());
}

int layer_device_characteristics(sqlite3_file* f) {
  return layer(f)->below()->pMethods->xDeviceCharacteristics(layer(f)->below());
}

// Version 1: no shared memory (no WAL) and no memory-mapped reads, which would pass the writes by.
const sqlite3_io_methods kLayerMethods = {
    1,
    layer_close,
    layer_read,
    layer_write,
    layer_truncate,
    layer_sync,
    layer_file_size,
    layer_lock,
    layer_unlock,
    layer_check_reserved,
    layer_file_control,
    layer_sector_size,
    layer_device_characteristics,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

int layer_open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  auto* below_vfs = static_cast<sqlite3_vfs*>(vfs->pAppData);
  // Only the main database opened for writing goes through the layer; any other file, and one whose
  // writer cannot be had, is the default file system's own, in the same place.
  const bool layered =
      name != nullptr && (flags & SQLITE_OPEN_MAIN_DB) != 0 && (flags & SQLITE_OPEN_READWRITE) != 0;
  const int fd = layered ? open(name, O_WRONLY | O_CLOEXEC) : -1;
  void* memory = fd >= 0 ? std::malloc(sizeof(FileWriter)) : nullptr;
  if (memory == nullptr) {
    if (fd >= 0) close(fd);
    return below_vfs->xOpen(below_vfs, name, file, flags, out_flags);
  }
  LayerFile* lf = layer(file);
  lf->base.pMethods = nullptr;
  lf->writer = new (memory) FileWriter(fd);
  sqlite3_file* below = lf->below();
  below->pMethods = nullptr;
  const int rc = below_vfs->xOpen(below_vfs, name, below, flags, out_flags);
  if (rc != SQLITE_OK) {
    if (below->pMethods != nullptr) below->pMethods->xClose(below);
    drop(lf);
    return rc;
  }
  lf->base.pMethods = &kLayerMethods;
  return SQLITE_OK;
}

}  // namespace

const char* threaded_writes_vfs() {
  static sqlite3_vfs vfs{};
  static const bool registered = [] {
    sqlite3_vfs* below = sqlite3_vfs_find(nullptr);
    if (below == nullptr) return false;
    vfs = *below;
    vfs.pNext = nullptr;
    vfs.zName = kVfsName;
    vfs.szOsFile = static_cast<int>(sizeof(LayerFile)) + below->szOsFile;
    vfs.pAppData = below;
    vfs.xOpen = layer_open;
    return sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
  }();
  return registered ? kVfsName : nullptr;
}

bool writes_finished(DataSet* ds) {
  int err = 0;
  const int rc = sqlite3_file_control(ds->db, "main", kFinishWrites, &err);
  if (rc == SQLITE_OK || rc == SQLITE_NOTFOUND) return true;  // NOTFOUND: written as they came
  if (err == ENOSPC || err == EDQUOT || err == EFBIG) ds->disk_full = true;
  return false;
}

}  // namespace voq::host::datasets
