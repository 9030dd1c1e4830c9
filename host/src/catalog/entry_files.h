// The files that stand beside a stored entry or data set: its writer lock, the hidden versions of
// unfinished writers, and the block checksums of its committed version. Not installed.
//
// For a file "<name>" in a library:
//   ".<name>.XXXXXX"  a version being written (made by make_version_file), renamed over <name> at commit;
//   ".<name>.lock"    the writer lock: an output or update open holds an exclusive flock on it until
//                     its version is committed or discarded, then removes it; the kernel drops the
//                     lock when the process dies, so a dead writer's lock is free for the next one;
//   "<name>.sum"      the block checksums of the committed <name> (catalog entries only);
//   ".<name>.private" the marker of an entry private to the process that committed it: the version it
//                     committed (device, inode, time of the last write), under an exclusive flock the
//                     process keeps while the entry is its own.
//
// A version file whose writer lock is free belongs to a writer that is gone: sweep_library removes
// it while holding that lock, so it never races a live writer. So is a private entry whose marker
// lock is free: the sweep removes it, with its side files, when it still is the version the marker
// names (never another one committed in its place since), and then the marker.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace voq::host::storage {

// A unique new version file beside target (same directory, so a rename replaces it atomically),
// readable and writable as the umask allows. The descriptor, or -1 with errno set.
int make_version_file(const std::filesystem::path& target, std::filesystem::path* made);

// Opens path for reading when it is a regular file. It is opened without waiting (a FIFO would block
// in open() until a writer came, whatever signal arrived) and checked before it is used. The
// descriptor, or -1: with errno set (ENOENT when there is none), or with *not_regular set when it is
// something other than a regular file.
int open_regular_file(const std::filesystem::path& path, bool* not_regular);

// An exclusive writer lock of target, held while the object lives.
class WriterLock {
 public:
  WriterLock() = default;
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;
  ~WriterLock();
  // Takes the lock. Waits up to wait_seconds (the setting VOQ_LOCK_WAIT when negative, 0 when
  // that is not set) for another writer to finish, and no longer once a signal asked the job to
  // stop. false with errno EWOULDBLOCK when another writer holds it, EINTR when a signal ended the
  // wait, or another errno when the lock file cannot be made.
  bool take(const std::filesystem::path& target, double wait_seconds = -1);
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  std::filesystem::path path_;
};

// Removes the version files in dir whose writer is gone (their lock is free).
void sweep_library(const std::filesystem::path& dir);

// Private entries. Before the rename of a private commit (the writer lock held): the marker of entry
// names the version fd and stays locked by this process. false with errno set (EWOULDBLOCK when
// another live process holds a private entry of that name).
bool hold_private_entry(const std::filesystem::path& entry, int version_fd);
// A private commit taken back before its rename (version_fd the version hold_private_entry was given):
// the marker names again the version it named before, or goes when it named none.
void unhold_private_entry(const std::filesystem::path& entry, int version_fd);
// After the entry, the version `removed`, was removed by this process: its marker goes.
void release_private_entry(const std::filesystem::path& entry, const struct stat& removed);
// With the writer lock of entry held: a marker whose process is gone is settled (see above).
void settle_private_entry(const std::filesystem::path& entry);

// Makes a lock file in a new WORK directory held for the life of the process, and removes the
// other WORK directories (voqwork-*) of temp whose process is gone.
void claim_work_directory(const std::filesystem::path& work, const std::filesystem::path& temp);

// ---------------------------------------------------------------------------------------------
// Block checksums of a committed entry: CRC-32C of each kChecksumBlock bytes, stored in <name>.sum.
//
// The sum file holds one record per version it may describe: first the committed version (or the
// one being committed), then the one it replaces, each with its size and inode. A commit writes the
// sums of both (the replaced record pending), renames the entry into place, then marks the replaced
// record superseded. A crash between the two renames leaves the replaced version in place with a
// pending record of its own inode, and it opens checked by that record; once the commit is done, a
// file that is the replaced version (a backup or an older copy put back) is no longer taken for the
// entry: it is reported as the older version until accept_replaced_version takes it back. A record
// of a replaced entry that never had checksums says so, and that entry stays unchecked.
//
// Opening finds the record of the entry: the committed record by inode, or (a copied library, whose
// inodes are new) by size and first block; a pending replaced record by its inode. A sum file that
// is there is always used: when it is damaged itself, or no record fits the entry, the entry is
// damaged. Only an entry without a sum file opens unchecked.

inline constexpr uint32_t kChecksumBlock = 64 * 1024;

uint32_t crc32c(const void* data, std::size_t length, uint32_t crc = 0);

struct BlockSums {
  uint64_t size = 0;
  std::vector<uint32_t> sums;     // one per block
  std::vector<uint8_t> verified;  // blocks already checked through this handle
  // The sums of a replaced version of the same size, when the entry is read as the committed
  // version: a block that fails its own sum but has this one is told as an older version.
  std::vector<uint32_t> replaced;
};

// One version described by a sum file.
struct SumRecord {
  uint64_t size = 0;
  uint64_t inode = 0;
  bool checked = true;         // false: a version written without checksums
  bool superseded = false;     // a replaced version whose commit was finished
  std::vector<uint32_t> sums;  // one per block when checked
};

// The path of the sum file of an entry.
std::filesystem::path sums_path(const std::filesystem::path& entry);

enum class SumsFound {
  kNone,        // no sum file, or the entry's record says it has no checksums: read unchecked
  kChecked,     // *sums holds the checksums of the entry
  kDamaged,     // the entry does not fit its sum file; *why says how
  kReplaced,    // the entry is the version a finished commit replaced (put back in place)
  kUnreadable,  // the sum file cannot be read (errno set)
};

// The checksums of the open file fd of entry. A replaced record still pending (its commit's writer
// died after writing the sums) is settled first (settle_sums) when no writer is at work on the entry:
// writer_lock_held says the caller holds the entry's writer lock, else it is taken for the settling
// when it is free.
SumsFound load_sums(const std::filesystem::path& entry, int fd, std::unique_ptr<BlockSums>* sums,
                    std::string* why, bool writer_lock_held);

// Checks the blocks under [position, position + length) that were not checked before. false with
// *bad_block set when one does not match (or lies beyond the size the sums describe), or when it
// cannot be read (*bad_block = -1, errno set); *replaced_block tells whether the block that does
// not match is the block of the replaced version (sums->replaced).
bool verify_blocks(int fd, BlockSums* sums, int64_t position, uint64_t length, int64_t* bad_block,
                   bool* replaced_block);

// The record of the committed entry as its sum file has it (an unchecked record when it has no sum
// file); nullopt when there is no entry, or its sum file does not describe it.
std::optional<SumRecord> committed_record(const std::filesystem::path& entry);

// Computes the checksums of the file fd (its whole content) and writes them, with the record of
// the version it replaces (pending) when there is one, as a new sum file renamed over the sum file
// of entry. false with errno set on failure.
bool write_sums(int fd, const std::filesystem::path& entry, const std::optional<SumRecord>& replaced);

// Undoes the sums of a commit that did not rename its version (of inode version_inode) into place:
// when the sum file's first record is that version, the record it replaced becomes the committed one
// again (the sum file goes when there was none). false with errno set when the sum file cannot be
// written.
bool rollback_sums(const std::filesystem::path& entry, uint64_t version_inode);

// Settles what the writer of a commit that died left in the sum file of entry; the caller holds the
// writer lock, so no writer is at work. A version file of the entry that the first record describes
// was never renamed into place: the sums are rolled back (rollback_sums) and the file removed. Any
// other pending replaced record belongs to a commit whose rename was done: it is marked superseded,
// so that version put back is told as the older one. false with errno set when the sum file cannot
// be written.
bool settle_sums(const std::filesystem::path& entry);

// After the rename of a commit: marks the replaced record of the sum file of entry superseded, when
// the first record is the committed file fd. false with errno set on failure (the sum file is then
// as before: the commit stands, and the replaced version is still told by its own inode only).
bool finish_sums(int fd, const std::filesystem::path& entry);

// What accept_replaced_version did.
enum class AcceptOutcome {
  kAccepted,        // the file was a replaced version, whole and sound: it is the committed one now
  kAlreadyCurrent,  // the file is the committed version (or has no sum file): nothing to do
  kNotAVersion,     // the file fits no record of its sum file (*why says how)
  kFailed,          // it could not be read, or the sum file not written (errno set)
};

// Takes the replaced version in place of entry back as its committed version: every block is
// checked against the replaced record first, then the sum file is written with that record first
// (its inode the file's) and the record of the version it displaces superseded. The caller holds
// the writer lock.
AcceptOutcome accept_replaced_version(const std::filesystem::path& entry, std::string* why);

}  // namespace voq::host::storage
