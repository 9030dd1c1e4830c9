// The life cycle of a catalog entry's new version (see entry_version.cpp). Not installed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "entry_files.h"

namespace voq::host::storage {

// Computes the checksums of the file fd (its whole content) and writes them, with the record of
// the version it replaces (pending) when there is one, as a new sum file renamed over the sum file
// of entry. false with errno set on failure.
bool write_sums(int fd, const std::filesystem::path& entry, const std::optional<SumRecord>& replaced);

// Undoes the sums of a commit that did not rename its version (of inode version_inode) into place:
// when the sum file's first record is that version, the record it replaced becomes the committed one
// again (the sum file goes when there was none). false with errno set when the sum file cannot be
// written.
bool rollback_sums(const std::filesystem::path& entry, uint64_t version_inode);

// After the rename of a commit: marks the replaced record of the sum file of entry superseded, when
// the first record is the committed file fd. false with errno set on failure (the sum file is then
// as before: the commit stands, and the replaced version is still told by its own inode only).
bool finish_sums(int fd, const std::filesystem::path& entry);

// Settles what the writer of a commit that died left in the sum file of entry; the caller holds the
// writer lock, so no writer is at work. A version file of the entry that the first record describes
// was never renamed into place: the sums are rolled back (rollback_sums) and the file removed. Any
// other pending replaced record belongs to a commit whose rename was done: it is marked superseded,
// so that version put back is told as the older one. false with errno set when the sum file cannot
// be written.
bool settle_sums(const std::filesystem::path& entry);

// Before an entry is opened: a replaced record still pending in its sum file (its commit's writer died
// after writing the sums) is settled (settle_sums) when no writer is at work on the entry.
// writer_lock_held says the caller holds the entry's writer lock, else it is taken for the settling
// when it is free.
void settle_left_commit(const std::filesystem::path& entry, bool writer_lock_held);

// Removes the version files in dir whose writer is gone (their lock is free), and the private entries
// whose process is gone, settling their sums first.
void sweep_library(const std::filesystem::path& dir);

}  // namespace voq::host::storage
