// The life cycle of a catalog entry's new version: the file written beside the entry that a commit
// renames into place, or that goes and leaves the entry as it was. Its state is CatalogEntry::version;
// every step is taken here (the writer's two, into kWriting and kFailed, through step_version), and
// the files below (entry_files.cpp, catalog_password.cpp, private_entries.cpp) only read and write.
//
//   kNone -> kWriting -> kPrepared -> [kStaged] -> [kPasswordPlaced] -> kRenamed -> kSettled
//               |  |          |             |               |
//               |  |          +-------------+---------------+------> kTakenBack (and from kWriting,
//               |  |                                                      a prepare that fails)
//               |  +--> kFailed ---+
//               +------------------+-----> kDiscarded
//
//   from                          to               taken by
//   kNone                         kWriting         the open of an output, an update's first write
//   kWriting                      kFailed          a write that fails (ycwrite)
//   kWriting, kFailed             kDiscarded       close_version: a discard, an interrupt, a failed write
//   kWriting                      kPrepared        prepare_version
//   kPrepared                     kStaged          commit_version, while an output stage is open
//   kPrepared, kStaged            kPasswordPlaced  finish_version, when the commit gives a password
//   kPrepared, kStaged,           kRenamed         finish_version
//     kPasswordPlaced
//   kRenamed                      kSettled         finish_version
//   kWriting (a prepare that      kTakenBack       take_back: a prepare or rename that fails, a stage
//     fails), kPrepared, kStaged,                  that ends without committing
//     kPasswordPlaced
//
//   1. prepare_version does all that can fail before the rename: the check that no directory holds
//      the name, the flush, the sums (the entry in place as their pending replaced record, so readers
//      still find it), the password file staged, the private marker.
//   2. A staged version is finished by the stage's end (StagedEntry::commit) or taken back (its
//      destructor).
//   3. From kRenamed on the commit stands: settling may fail (the replaced version is then told by
//      its own inode only), never the commit.
//   4. take_back puts the sum file, password file and private marker back as they were and removes
//      the version.
//   5. kDiscarded, kTakenBack and kSettled are final; kFailed is the error state, only ever
//      discarded. Any other step is refused (step_version is false, prepare_version and
//      finish_version give EINVAL) and changes nothing on disk: nothing is taken back once renamed,
//      nothing is renamed or settled twice.
//
// A writer killed on the way leaves its version file beside the entry, under a writer lock that died
// with it. Whoever next holds that lock (an open: settle_left_commit; the sweep when a library is
// defined: sweep_library) settles what it left (settle_sums): a version that the sum file describes
// and that was never renamed is taken back; a pending record whose version was renamed is marked
// superseded.
#include "entry_version.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "catalog_entry_internal.h"
#include "voqhost/interrupt.h"
#include "voqhost/jump.h"
#include "voqhost/messages.h"
#include "voqhost/output_stage.h"

namespace fs = std::filesystem;
using namespace voq::host::storage;

namespace {
// What a commit calls at its points (host_set_commit_probe), for tests; nullptr in a job.
HostCommitProbe g_commit_probe = nullptr;
}  // namespace

void host_set_commit_probe(HostCommitProbe probe) {
  g_commit_probe = probe;
}

namespace voq::host::storage {

bool version_step_allowed(VersionState from, VersionState to) {
  using S = VersionState;
  switch (to) {
    case S::kWriting:
      return from == S::kNone;
    case S::kFailed:
      return from == S::kWriting;
    case S::kDiscarded:
      return from == S::kWriting || from == S::kFailed;
    case S::kPrepared:
      return from == S::kWriting;
    case S::kStaged:
      return from == S::kPrepared;
    case S::kPasswordPlaced:
      return from == S::kPrepared || from == S::kStaged;
    case S::kRenamed:
      return from == S::kPrepared || from == S::kStaged || from == S::kPasswordPlaced;
    case S::kSettled:
      return from == S::kRenamed;
    case S::kTakenBack:
      return from == S::kWriting || from == S::kPrepared || from == S::kStaged || from == S::kPasswordPlaced;
    case S::kNone:
      return false;
  }
  return false;
}

bool step_version(CatalogEntry* e, VersionState to) {
  if (!version_step_allowed(e->version, to)) return false;
  e->version = to;
  return true;
}

}  // namespace voq::host::storage

namespace {

// ---------------------------------------------------------------------------------------------
// The sum file through a commit: written before the rename, rolled back when the version is taken
// back, finished after the rename, and settled after a writer that died.

// Computes the checksums of the file fd (its whole content) and writes them, with the record of
// the version it replaces (pending) when there is one, as a new sum file renamed over the sum file
// of entry. false with errno set on failure.
bool write_sums(int fd, const fs::path& entry, const std::optional<SumRecord>& replaced) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  std::vector<SumRecord> records(1);
  records[0].size = static_cast<uint64_t>(st.st_size);
  records[0].inode = static_cast<uint64_t>(st.st_ino);
  if (!block_sums_of(fd, records[0].size, &records[0].sums)) return false;
  if (replaced) {
    records.push_back(*replaced);
    records.back().superseded = false;  // pending until the entry is renamed into place
  }
  return store_sum_file(entry, records);
}

// Undoes the sums of a commit that did not rename its version (of inode version_inode) into place:
// when the sum file's first record is that version, the record it replaced becomes the committed one
// again (the sum file goes when there was none). false with errno set when the sum file cannot be
// written.
bool rollback_sums(const fs::path& entry, uint64_t version_inode) {
  std::vector<SumRecord> records;
  const int read = read_sum_file(entry, &records);
  if (read < 0) return read == -2;  // a damaged sum file is left for the reader to report
  if (read == 0 || records.front().inode != version_inode) return true;
  if (records.size() < 2) {
    // The commit made the entry: without it, no sums. An entry there is described by none of them.
    std::error_code ec;
    if (fs::exists(entry, ec)) return true;
    return unlink(sums_path(entry).c_str()) == 0 || errno == ENOENT;
  }
  std::vector<SumRecord> before = {records[1]};
  before[0].superseded = false;
  return store_sum_file(entry, before);
}

// Settles what the writer of a commit that died left in the sum file of entry; the caller holds the
// writer lock, so no writer is at work. A version file of the entry that the first record describes
// was never renamed into place: the sums are rolled back (rollback_sums) and the file removed. Any
// other pending replaced record belongs to a commit whose rename was done: it is marked superseded,
// so that version put back is told as the older one. false with errno set when the sum file cannot
// be written.
bool settle_sums(const fs::path& entry) {
  std::vector<SumRecord> records;
  if (read_sum_file(entry, &records) != 1) return true;
  // A version of the entry the first record describes, still beside it: its commit never renamed it.
  const std::string prefix = "." + entry.filename().string() + ".";
  for (const std::string& file : directory_files(entry.parent_path())) {
    if (file.size() != prefix.size() + 6 || file.compare(0, prefix.size(), prefix) != 0) continue;
    const fs::path version = entry.parent_path() / file;
    struct stat vst {};
    if (stat(version.c_str(), &vst) != 0 || static_cast<uint64_t>(vst.st_ino) != records.front().inode)
      continue;
    if (!rollback_sums(entry, records.front().inode)) return false;
    unlink(version.c_str());
    return true;
  }
  if (!has_pending(records)) return true;
  for (std::size_t i = 1; i < records.size(); ++i) records[i].superseded = true;
  return store_sum_file(entry, records);
}

// After the rename of a commit: marks the replaced record of the sum file of entry superseded, when
// the first record is the committed file fd. false with errno set on failure (the sum file is then
// as before: the commit stands, and the replaced version is still told by its own inode only).
bool finish_sums(int fd, const fs::path& entry) {
  struct stat st {};
  std::vector<SumRecord> records;
  if (fstat(fd, &st) != 0 || read_sum_file(entry, &records) != 1) return false;
  if (records.size() < 2 || records[1].superseded || records[0].inode != static_cast<uint64_t>(st.st_ino))
    return true;
  records[1].superseded = true;
  return store_sum_file(entry, records);
}

// ---------------------------------------------------------------------------------------------
// The steps of a commit.

// Stages the password file a commit gives its entry (a version of the entry's: a sweep leaves it to a
// live writer and removes it after a dead one), the password file in place kept as it was. False with
// errno set.
bool stage_password(CatalogEntry* e) {
  return read_side_file(e->password_path, &e->password_before) &&
         stage_password_file(e->password_path, e->new_password_hash, &e->password_version);
}

// kWriting (a prepare that failed part-way; sums_written says whether it wrote the sums), kPrepared,
// kStaged or kPasswordPlaced -> kTakenBack: the entry in place is the committed one again, its sum
// file as it was, its password file as it was (a staged one gone), the marker of a private entry as
// it was, the version file gone. When the sum file cannot be put back (a full disk), its records are
// rolled back in place; when even that fails, the version file stays, emptied: its inode is what
// tells the next open (settle_sums) that this commit never renamed it. Refused (nothing done) from
// any other state: a version renamed into place is never taken back.
void take_back(CatalogEntry* e, bool sums_written) {
  const bool password_placed = e->version == VersionState::kPasswordPlaced;
  if (!step_version(e, VersionState::kTakenBack)) return;
  if (e->private_entry) unhold_private_entry(e->final_path, e->fd);
  if (!e->password_version.empty() && !password_placed) unlink(e->password_version.c_str());
  if (password_placed) {
    bool restored = false;
    try {
      restored = restore_side_file(e->password_path, e->password_before);
    } catch (const std::bad_alloc&) {
    }
    // A password is only given to an entry that had none: without room to put its file back as it
    // was, the entry is left with none.
    if (!restored) unlink(e->password_path.c_str());
  }
  struct stat version {};
  bool settled = false;
  try {
    settled = !sums_written || restore_side_file(sums_path(e->final_path), e->sums_before);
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

// kWriting -> kPrepared: all that can fail before the rename (the check that a directory does not
// hold the entry's name, the flush, the sums, the password file, the private marker). Between it and
// the rename the sum file already describes the new version, with the one in place as its pending
// replaced record: readers still find the entry by that record. 0, or the errno of the step that
// failed after take_back.
int prepare_version(CatalogEntry* e) {
  if (e->version != VersionState::kWriting) return EINVAL;
  int err = 0;
  bool sums_written = false;
  struct stat in_place {};
  // Memory that runs out on the way fails the commit like any other step: the version is not renamed.
  try {
    if (stat(e->final_path.c_str(), &in_place) == 0 && S_ISDIR(in_place.st_mode)) err = EISDIR;
    if (err == 0 && fsync(e->fd) != 0) err = errno;
    if (err == 0 && !read_side_file(sums_path(e->final_path), &e->sums_before)) err = errno ? errno : EIO;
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
  if (err != 0) {
    take_back(e, sums_written);
    return err;
  }
  step_version(e, VersionState::kPrepared);
  return 0;
}

// kPrepared or kStaged -> (kPasswordPlaced) -> kRenamed -> kSettled: renames a prepared version into
// place, its staged password file just before it (the entry never stands without the password its
// commit gives; a rename that fails puts the password file back). 0, or the errno of the rename after
// take_back; EINVAL, changing nothing, from any other state.
int finish_version(CatalogEntry* e) {
  if (e->version != VersionState::kPrepared && e->version != VersionState::kStaged) return EINVAL;
  if (!e->password_version.empty()) {
    if (rename(e->password_version.c_str(), e->password_path.c_str()) != 0) {
      const int err = errno;
      take_back(e, true);
      return err;
    }
    step_version(e, VersionState::kPasswordPlaced);
    if (g_commit_probe != nullptr && g_commit_probe(CommitPoint::kAfterPassword)) {
      take_back(e, true);
      return EINTR;
    }
  }
  if (rename(e->version_path.c_str(), e->final_path.c_str()) != 0) {
    const int err = errno;
    take_back(e, true);
    return err;
  }
  step_version(e, VersionState::kRenamed);
  if (g_commit_probe != nullptr) g_commit_probe(CommitPoint::kAfterRename);
  // The version it replaced is no longer the entry: a copy of it put back is told as such. When
  // this fails (memory running out included) the commit still stands; that version is then told by
  // its own inode only. Nothing after the rename may fail the commit: the entry is in place.
  try {
    sync_directory(e->final_path.parent_path());
    finish_sums(e->fd, e->final_path);
  } catch (const std::bad_alloc&) {
  }
  step_version(e, VersionState::kSettled);
  return 0;
}

// A version in kStaged, waiting for the end of its command's output stage: commit() finishes it, and
// a stage that ends without that takes it back.
class StagedEntry : public StagedOutput {
 public:
  // Takes the entry over (allocating nothing).
  void hold(std::unique_ptr<CatalogEntry> e) { e_ = std::move(e); }
  ~StagedEntry() override {
    if (e_ == nullptr) return;
    if (e_->version == VersionState::kStaged) take_back(e_.get(), true);
    close(e_->fd);
  }
  int commit() override {
    const int err = finish_version(e_.get());
    if (err == 0) return 0;
    ypmlog(voq::msg132::kEntryNotCommitted, e_->name, errno_text(err));
    return -1;
  }
  std::string name() const override { return e_->name; }

 private:
  std::unique_ptr<CatalogEntry> e_;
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
      take_back(e, true);
      forget(e);
      throw;
    }
    step_version(e, VersionState::kStaged);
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

namespace voq::host::storage {

int close_version(CatalogEntry* e, bool discard) {
  // After an interrupt no version is committed: the job may have stopped part-way.
  const bool failed = e->version == VersionState::kFailed;
  const bool interrupted = !discard && !failed && host_stop_requested();
  if (discard || failed || interrupted) {
    if (!discard && failed) ypmlog(voq::msg132::kEntryDiscarded, e->name);  // not after an interrupt
    step_version(e, VersionState::kDiscarded);
    unlink(e->version_path.c_str());
    forget(e);
    return discard ? 0 : -1;
  }
  return commit_version(e);
}

void settle_left_commit(const fs::path& entry, bool writer_lock_held) {
  std::vector<SumRecord> records;
  if (read_sum_file(entry, &records) != 1 || !has_pending(records)) return;
  // A writer that died mid-commit left it; while a writer is at work it is its own to finish.
  WriterLock lock;
  if (writer_lock_held || lock.take(entry, 0)) settle_sums(entry);
}

void sweep_library(const fs::path& dir) {
  // ".<owner><suffix>": a lock file, or the marker of a private entry.
  const auto side_file_owner = [](const std::string& file, std::string_view suffix) {
    const bool fits = file.size() > suffix.size() + 1 && file[0] == '.' &&
                      file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0;
    return fits ? file.substr(1, file.size() - suffix.size() - 1) : std::string();
  };
  for (const std::string& file : directory_files(dir)) {
    std::string owner = version_owner(file);
    const std::string locked = side_file_owner(file, ".lock"), marked = side_file_owner(file, ".private");
    const bool version = !owner.empty();
    if (!version) owner = !locked.empty() ? locked : marked;
    if (owner.empty()) continue;
    WriterLock lock;
    if (!lock.take(dir / owner, 0)) continue;  // a live writer, or no right to lock
    // The sums its writer left are settled before its version goes: they tell whether it was renamed.
    // While they cannot be settled (a full disk) the version stays to tell it the next time.
    if (!settle_sums(dir / owner)) continue;
    if (version) unlink((dir / file).c_str());
    if (!marked.empty()) settle_private_entry(dir / owner);
    // Releasing the lock removes the lock file of the writer that died.
  }
}

}  // namespace voq::host::storage
