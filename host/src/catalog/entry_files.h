// The files that stand beside a stored entry or data set, read and written byte for byte: its writer
// lock, the hidden versions of unfinished writers, and the block checksums of its committed version.
// What a commit does with them, and what is settled after a writer that died, is the life cycle of a
// version (entry_version.h); nothing here calls back into it. Not installed.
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

// The bytes of the side file at path into *bytes (nothing when it does not exist): false with errno
// set when it cannot be read, or is no regular file (a FIFO put in its place is never waited on).
bool read_side_file(const std::filesystem::path& path, std::optional<std::string>* bytes);
// Puts the file at path back as it was: those bytes (renamed into place), or no file. False on failure.
bool restore_side_file(const std::filesystem::path& path, const std::optional<std::string>& bytes);

// Copies the whole content of the file from into to; false with errno set.
bool copy_contents(int from, int to);
// Flushes the names in dir (a rename or removal) to disk, as far as it can.
void sync_directory(const std::filesystem::path& dir);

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

// The entry a hidden file ".<name>.XXXXXX" is a version of, or empty when it is none. Versions of a
// password or sum file belong to their entry's writer.
std::string version_owner(const std::string& file);
// The names in dir.
std::vector<std::string> directory_files(const std::filesystem::path& dir);

// Private entries. Before the rename of a private commit (the writer lock held): the marker of entry
// names the version fd and stays locked by this process. false with errno set (EWOULDBLOCK when
// another live process holds a private entry of that name).
bool hold_private_entry(const std::filesystem::path& entry, int version_fd);
// A private commit taken back before its rename (version_fd the version hold_private_entry was given):
// the marker names again the version it named before, or goes when it named none.
void unhold_private_entry(const std::filesystem::path& entry, int version_fd);
// After the entry, the version `removed`, was removed by this process: its marker goes.
void release_private_entry(const std::filesystem::path& entry, const struct stat& removed);
// With the writer lock of entry held: a marker whose process is gone is settled. The entry goes, with
// its side files, when it still is the version the marker names (never another one committed in its
// place since), and then the marker.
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

// The checksums of the open file fd of entry, as its sum file has them (what a writer that died left
// in it is settled before, by the caller: settle_left_commit).
SumsFound load_sums(const std::filesystem::path& entry, int fd, std::unique_ptr<BlockSums>* sums,
                    std::string* why);

// Checks the blocks under [position, position + length) that were not checked before. false with
// *bad_block set when one does not match (or lies beyond the size the sums describe), or when it
// cannot be read (*bad_block = -1, errno set); *replaced_block tells whether the block that does
// not match is the block of the replaced version (sums->replaced).
bool verify_blocks(int fd, BlockSums* sums, int64_t position, uint64_t length, int64_t* bad_block,
                   bool* replaced_block);

// The record of the committed entry as its sum file has it (an unchecked record when it has no sum
// file); nullopt when there is no entry, or its sum file does not describe it.
std::optional<SumRecord> committed_record(const std::filesystem::path& entry);

// Reads the sum file of entry. 1 with its records, 0 when there is none, -1 with errno set when it
// cannot be read, -2 when it is damaged (or no regular file).
int read_sum_file(const std::filesystem::path& entry, std::vector<SumRecord>* records);

// Writes the records as the sum file of entry: a new file renamed over it. false with errno set.
bool store_sum_file(const std::filesystem::path& entry, const std::vector<SumRecord>& records);

// Whether a replaced record is still pending: a commit wrote it and has not marked it superseded.
bool has_pending(const std::vector<SumRecord>& records);

// The checksums of every block of the file fd of size bytes; false with errno set when it cannot be
// read.
bool block_sums_of(int fd, uint64_t size, std::vector<uint32_t>* sums);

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
