// Entries private to the process that committed them (see entry_files.h).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>

#include "entry_files.h"

namespace fs = std::filesystem;

namespace voq::host::storage {

namespace {

// The version a marker names: the device and inode of the file and the time of its last write (an
// inode freed and taken by a later file is told apart by that time).
struct Identity {
  uint64_t device = 0, inode = 0;
  int64_t modified_ns = 0;
  bool operator==(const Identity&) const = default;
};

Identity identity_of(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
          static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

fs::path marker_path(const fs::path& entry) {
  return entry.parent_path() / ("." + entry.filename().string() + ".private");
}

// The markers this process holds: entry path -> the locked marker and the version it names.
struct Held {
  int fd = -1;
  Identity version;
  std::optional<Identity> before;  // what it named before the version not yet renamed into place, if any
};
std::mutex g_held_mutex;
std::map<std::string, Held>& held() {
  static std::map<std::string, Held> m;
  return m;
}

bool lock_now(int fd) {
  while (flock(fd, LOCK_EX | LOCK_NB) != 0)
    if (errno != EINTR) return false;
  return true;
}

// Whether fd is still the file named path (it was not removed and made again since it was opened).
bool still_named(int fd, const fs::path& path) {
  struct stat a {
  }, b{};
  return fstat(fd, &a) == 0 && stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The marker of entry, opened and locked; -1 with errno set (EWOULDBLOCK: another process holds it).
int open_locked_marker(const fs::path& entry, bool create) {
  const fs::path path = marker_path(entry);
  for (;;) {
    const int fd =
        open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (create ? O_CREAT : 0), 0600);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !lock_now(fd)) {
      const int err = S_ISREG(st.st_mode) ? errno : EINVAL;
      close(fd);
      errno = err;
      return -1;
    }
    if (still_named(fd, path)) return fd;
    close(fd);  // removed by its settling meanwhile: open the current one
    if (!create) {
      errno = ENOENT;
      return -1;
    }
  }
}

bool write_identity(int fd, const Identity& id) {
  char text[80];
  const int n = std::snprintf(text, sizeof text, "%" PRIu64 " %" PRIu64 " %" PRId64 "\n", id.device, id.inode,
                              id.modified_ns);
  return ftruncate(fd, 0) == 0 && pwrite(fd, text, static_cast<std::size_t>(n), 0) == n && fsync(fd) == 0;
}

bool read_identity(int fd, Identity* id) {
  char text[80] = {};
  const ssize_t n = pread(fd, text, sizeof text - 1, 0);
  return n > 0 && std::sscanf(text, "%" SCNu64 " %" SCNu64 " %" SCNd64, &id->device, &id->inode,
                              &id->modified_ns) == 3;
}

}  // namespace

bool hold_private_entry(const fs::path& entry, int version_fd) {
  struct stat st {};
  if (fstat(version_fd, &st) != 0) return false;
  std::lock_guard<std::mutex> lock(g_held_mutex);
  auto it = held().find(entry.string());
  const bool made = it == held().end();
  const int fd = made ? open_locked_marker(entry, true) : it->second.fd;
  if (fd < 0) return false;
  if (!write_identity(fd, identity_of(st))) {
    const int err = errno;
    if (made) {
      unlink(marker_path(entry).c_str());
      close(fd);
    }
    errno = err;
    return false;
  }
  std::optional<Identity> before;
  if (!made) before = it->second.version;
  held()[entry.string()] = Held{fd, identity_of(st), before};
  return true;
}

void unhold_private_entry(const fs::path& entry, int version_fd) {
  struct stat st {};
  if (fstat(version_fd, &st) != 0) return;
  std::lock_guard<std::mutex> lock(g_held_mutex);
  auto it = held().find(entry.string());
  if (it == held().end() || !(it->second.version == identity_of(st))) return;
  Held& h = it->second;
  if (h.before && write_identity(h.fd, *h.before)) {
    h.version = *h.before;
    h.before.reset();
    return;
  }
  unlink(marker_path(entry).c_str());
  close(h.fd);
  held().erase(it);
}

void release_private_entry(const fs::path& entry, const struct stat& removed) {
  std::lock_guard<std::mutex> lock(g_held_mutex);
  auto it = held().find(entry.string());
  if (it == held().end() || !(it->second.version == identity_of(removed))) return;
  unlink(marker_path(entry).c_str());
  close(it->second.fd);
  held().erase(it);
}

void settle_private_entry(const fs::path& entry) {
  const int fd = open_locked_marker(entry, false);
  if (fd < 0) return;  // its owner lives, or it is gone
  Identity named;
  struct stat st {};
  if (read_identity(fd, &named) && stat(entry.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      identity_of(st) == named) {
    unlink(entry.c_str());
    unlink(sums_path(entry).c_str());
    unlink((entry.string() + ".pw").c_str());
  }
  unlink(marker_path(entry).c_str());
  close(fd);
}

}  // namespace voq::host::storage
