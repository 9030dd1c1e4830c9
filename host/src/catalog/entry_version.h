// The life cycle of a catalog entry's new version: its states and the steps between them are
// documented at the top of entry_version.cpp. Not installed.
#pragma once

#include <filesystem>

struct CatalogEntry;

namespace voq::host::storage {

// The state of an entry's new version (CatalogEntry::version).
enum class VersionState {
  kNone,            // no version: an input, a temporary, or an update not written yet
  kWriting,         // the version file beside the entry takes the writes
  kFailed,          // a write failed: the version is only ever discarded
  kDiscarded,       // removed at close, never prepared
  kPrepared,        // flushed, its sums and password file written, waiting for its rename
  kStaged,          // prepared and held by the open output stage until it ends
  kPasswordPlaced,  // its password file renamed into place, the entry's rename next
  kRenamed,         // renamed over the entry: the commit stands
  kSettled,         // the replaced version's record marked superseded: the commit is done
  kTakenBack,       // undone after it was (partly) prepared: the entry in place as it was
};

// Whether a version may step from `from` to `to`.
bool version_step_allowed(VersionState from, VersionState to);

// Moves e's version to `to` when the step is allowed (else false, and nothing changes). The steps
// into kWriting and kFailed are the writer's (catalog_entry.cpp); the others are taken here.
bool step_version(CatalogEntry* e, VersionState to);

// Ends an entry whose version is kWriting or kFailed (ycclose): the version is discarded when
// `discard` says so, after a failed write (with its message) or after an interrupt, and committed
// otherwise: at once, or staged when an output stage is open. The entry is no longer open after it.
// 0, or -1 after the message (the previous version stays).
int close_version(CatalogEntry* e, bool discard);

// Before an entry is opened: a replaced record still pending in its sum file (its commit's writer died
// after writing the sums) is settled (settle_sums) when no writer is at work on the entry.
// writer_lock_held says the caller holds the entry's writer lock, else it is taken for the settling
// when it is free.
void settle_left_commit(const std::filesystem::path& entry, bool writer_lock_held);

// Removes the version files in dir whose writer is gone (their lock is free), settling their sums
// first, and the private entries whose process is gone.
void sweep_library(const std::filesystem::path& dir);

}  // namespace voq::host::storage
