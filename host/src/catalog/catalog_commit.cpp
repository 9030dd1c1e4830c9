// The commit of a catalog entry's new version: its sums and password prepared, then renamed into place at
// once or, while an output stage is open, when the stage ends; on any failure the entry in place stays
// the committed one, its sum file byte for byte.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "catalog_entry_internal.h"
#include "entry_version.h"
#include "voqhost/interrupt.h"
#include "voqhost/jump.h"
#include "voqhost/messages.h"
#include "voqhost/output_stage.h"

namespace fs = std::filesystem;
using namespace voq::host::storage;

namespace {

// The commit of an output or update version, in two steps: prepare_version does all that can fail
// before the rename (flush, checksums, password, and the check that a directory does not hold the
// entry's name), finish_version renames it into place. Between them the sum file already describes
// the new version, with the one in place as its pending replaced record: readers still find the
// entry by that record, and undo_prepared (or, after a crash, the next open) rolls it back.

// The bytes of the side file at path into *bytes (nothing when it does not exist): false with errno
// set when it cannot be read, or is no regular file (a FIFO put in its place is never waited on).
bool read_file(const fs::path& path, std::optional<std::string>* bytes) {
  bytes->reset();
  bool not_regular = false;
  const int fd = open_regular_file(path, &not_regular);
  if (fd < 0 && not_regular) errno = EINVAL;
  if (fd < 0) return !not_regular && errno == ENOENT;
  std::string content;
  char buffer[1 << 14];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      close(fd);
      errno = err;
      return false;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  *bytes = std::move(content);
  return true;
}

// Puts the file at path back as it was: those bytes (renamed into place), or no file. False on failure.
bool restore_file(const fs::path& path, const std::optional<std::string>& bytes) {
  if (!bytes) return unlink(path.c_str()) == 0 || errno == ENOENT;
  fs::path version;
  const int fd = make_version_file(path, &version);
  if (fd < 0) return false;
  int error = 0;
  const bool written = write_all(fd, bytes->data(), bytes->size(), 0, &error) && fsync(fd) == 0;
  close(fd);
  if (written && rename(version.c_str(), path.c_str()) == 0) return true;
  unlink(version.c_str());
  return false;
}

// Stages the password file a commit gives its entry (a version of the entry's: a sweep leaves it to a
// live writer and removes it after a dead one), the password file in place kept as it was. False with
// errno set.
bool stage_password(CatalogEntry* e) {
  return read_file(e->password_path, &e->password_before) &&
         stage_password_file(e->password_path, e->new_password_hash, &e->password_version);
}

// Puts the entry in place back as the committed one after a version was prepared (sums_written)
// or not: its sum file as it was, its password file as it was (a staged one gone), the marker of a
// private entry as it was, the version file gone. When the sum file cannot be put back (a full disk), its
// records are rolled back in place; when even that fails, the version file stays, emptied: its inode is what
// tells the next open (settle_sums) that this commit never renamed it.
void undo_prepared(CatalogEntry* e, bool sums_written) {
  if (e->private_entry) unhold_private_entry(e->final_path, e->fd);
  if (!e->password_version.empty() && !e->password_placed) unlink(e->password_version.c_str());
  if (e->password_placed) {
    bool restored = false;
    try {
      restored = restore_file(e->password_path, e->password_before);
    } catch (const std::bad_alloc&) {
    }
    // A password is only given to an entry that had none: without room to put its file back as it
    // was, the entry is left with none.
    if (!restored) unlink(e->password_path.c_str());
  }
  struct stat version {};
  bool settled = false;
  try {
    settled = !sums_written || restore_file(sums_path(e->final_path), e->sums_before);
    if (!settled && fstat(e->fd, &version) == 0)
      settled = rollback_sums(e->final_path, static_cast<uint64_t>(version.st_ino));
  } catch (const std::bad_alloc&) {
    settled = false;  // the version file tells the next open, as on a full disk
  }
  if (settled)
    unlink(e->version_path.c_str());
  else
    static_cast<void>(ftruncate(e->fd, 0) == 0);  // its space back; kept whole it tells the same
}

// 0, or the errno of the step that failed after undo_prepared.
int prepare_version(CatalogEntry* e) {
  int err = 0;
  bool sums_written = false;
  struct stat in_place {};
  // Memory that runs out on the way fails the commit like any other step: the version is not renamed.
  try {
    if (stat(e->final_path.c_str(), &in_place) == 0 && S_ISDIR(in_place.st_mode)) err = EISDIR;
    if (err == 0 && fsync(e->fd) != 0) err = errno;
    if (err == 0 && !read_file(sums_path(e->final_path), &e->sums_before)) err = errno ? errno : EIO;
    if (err == 0 && !(sums_written = write_sums(e->fd, e->final_path, committed_record(e->final_path))))
      err = errno ? errno : EIO;
    if (err == 0 && !e->new_password_hash.empty() && !stage_password(e)) err = errno ? errno : EIO;
    // A private entry is marked as this process's before it is in place, so that it never outlives the
    // process unmarked.
    if (err == 0 && e->private_entry && !hold_private_entry(e->final_path, e->fd)) err = errno ? errno : EIO;
    if (err == 0 && g_commit_probe != nullptr && g_commit_probe(CommitPoint::kAfterSums)) err = EINTR;
  } catch (const std::bad_alloc&) {
    err = ENOMEM;
    host_note_out_of_memory("the commit of an entry");  // for the message of the failed job
  }
  if (err != 0) undo_prepared(e, sums_written);
  return err;
}

// Renames a prepared version into place, its staged password file just before it (the entry never
// stands without the password its commit gives; a rename that fails puts the password file back):
// 0, or the errno of the rename after undo_prepared.
int finish_version(CatalogEntry* e) {
  if (!e->password_version.empty()) {
    if (rename(e->password_version.c_str(), e->password_path.c_str()) != 0) {
      const int err = errno;
      undo_prepared(e, true);
      return err;
    }
    e->password_placed = true;
    if (g_commit_probe != nullptr && g_commit_probe(CommitPoint::kAfterPassword)) {
      undo_prepared(e, true);
      return EINTR;
    }
  }
  if (rename(e->version_path.c_str(), e->final_path.c_str()) != 0) {
    const int err = errno;
    undo_prepared(e, true);
    return err;
  }
  if (g_commit_probe != nullptr) g_commit_probe(CommitPoint::kAfterRename);
  // The version it replaced is no longer the entry: a copy of it put back is told as such. When
  // this fails (memory running out included) the commit still stands; that version is then told by
  // its own inode only. Nothing after the rename may fail the commit: the entry is in place.
  try {
    sync_directory(e->final_path.parent_path());
    finish_sums(e->fd, e->final_path);
  } catch (const std::bad_alloc&) {
  }
  return 0;
}

// Takes an entry out of the open entries without closing its file.
std::unique_ptr<CatalogEntry> take_open(CatalogEntry* entry) {
  std::lock_guard<std::shared_mutex> lock(open_entries_lock());
  auto it = open_entries().find(entry);
  std::unique_ptr<CatalogEntry> taken = std::move(it->second);
  open_entries().erase(it);
  return taken;
}

// A prepared version waiting for the end of its command's output stage.
class StagedEntry : public StagedOutput {
 public:
  // Takes the entry over (allocating nothing).
  void hold(std::unique_ptr<CatalogEntry> e) { e_ = std::move(e); }
  ~StagedEntry() override {
    if (e_ == nullptr) return;
    if (!done_) undo_prepared(e_.get(), true);
    close(e_->fd);
  }
  int commit() override {
    done_ = true;
    const int err = finish_version(e_.get());
    if (err == 0) return 0;
    ypmlog(voq::msg132::kEntryNotCommitted, e_->name, errno_text(err));
    return -1;
  }
  std::string name() const override { return e_->name; }

 private:
  std::unique_ptr<CatalogEntry> e_;
  bool done_ = false;
};

// Commits an output or update version: at once, or staged when an output stage is open. 0, or -1
// after the message (the previous version stays).
int commit_version(CatalogEntry* e) {
  int err = prepare_version(e);
  if (err == 0 && output_stage_open()) {
    // The staged record is made before the entry leaves the open entries: memory running out on the
    // way takes the version back.
    std::unique_ptr<StagedEntry> staged;
    try {
      staged = std::make_unique<StagedEntry>();
    } catch (...) {
      undo_prepared(e, true);
      forget(e);
      throw;
    }
    staged->hold(take_open(e));
    stage_output(std::move(staged));
    return 0;
  }
  if (err == 0) err = finish_version(e);
  if (err != 0) ypmlog(voq::msg132::kEntryNotCommitted, e->name, errno_text(err));
  forget(e);
  return err == 0 ? 0 : -1;
}

}  // namespace

int ycclose(CatalogEntry* entry, int discard) {
  if (entry == nullptr) return 0;
  CatalogEntry* e = checked(entry);
  if (e == nullptr) {
    ypmlog(voq::msg132::kEntryNotOpen);
    return -1;
  }
  if (!e->has_version) {  // input, temporary, or an update that wrote nothing
    int rc = 0;
    if (discard == 0 && !e->new_password_hash.empty() &&
        !store_password_hash(e->password_path, e->new_password_hash)) {
      ypmlog(voq::msg132::kEntryNotCommitted, e->name, errno_text(errno ? errno : EIO));
      rc = -1;
    }
    // Discarding an input entry removes the file it reads (a scratch entry that its reader lets
    // go), unless another version has been committed in its place since it was opened.
    struct stat opened {
    }, now{};
    if (discard != 0 && e->kind == CatalogEntry::Kind::kInput && e->fd >= 0 && fstat(e->fd, &opened) == 0 &&
        stat(e->final_path.c_str(), &now) == 0 && opened.st_dev == now.st_dev &&
        opened.st_ino == now.st_ino) {
      unlink(e->final_path.c_str());
      unlink(e->password_path.c_str());
      unlink(sums_path(e->final_path).c_str());
      sync_directory(e->final_path.parent_path());
      release_private_entry(e->final_path, opened);
    }
    forget(e);
    return rc;
  }
  // After an interrupt no version is committed: the job may have stopped part-way.
  const bool interrupted = discard == 0 && !e->failed && host_stop_requested();
  if (discard != 0 || e->failed || interrupted) {
    if (discard == 0 && e->failed) ypmlog(voq::msg132::kEntryDiscarded, e->name);  // not after an interrupt
    unlink(e->version_path.c_str());
    forget(e);
    return discard == 0 ? -1 : 0;
  }
  return commit_version(e);
}

long host_entry_make_private(CatalogEntry* output) {
  CatalogEntry* e = checked(output);
  if (e == nullptr || e->kind != CatalogEntry::Kind::kOutput) {
    ypmlog(voq::msg132::kEntryNotOpen);
    return kHostEntryBadHandle;
  }
  e->private_entry = true;
  return 0;
}
