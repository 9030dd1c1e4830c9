// Catalog entries: files in a library, written as new versions that a commit renames into place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalog_entry_internal.h"
#include "entry_files.h"
#include "entry_version.h"
#include "storage_internal.h"
#include "voqhost/catalog.h"
#include "voqhost/interrupt.h"
#include "voqhost/jump.h"
#include "voqhost/messages.h"
#include "voqhost/strings.h"

namespace fs = std::filesystem;
using namespace voq::host::storage;

namespace {

// Positions from 2^53 upward are refused by ycpoint, ycreadat and ycpntd, so a position survives
// the trip through the double interface. Compared as a double, 2^53 + 1 rounds to 2^53 and is
// refused as well.
constexpr double kMaxPosition = 9007199254740992.0;  // 2^53: every integer below is exact

// Hands ownership to the table of open entries and returns the raw pointer, which is both the
// table's key and the caller's handle. The open number is set before the entry is visible to other
// threads.
CatalogEntry* keep(std::unique_ptr<CatalogEntry> e) {
  CatalogEntry* raw = e.get();
  e->opened = next_open_number();
  std::lock_guard<std::shared_mutex> lock(open_entries_lock());
  open_entries()[raw] = std::move(e);
  // Set after the insertion, so an entry whose insertion threw is destroyed with the mark still
  // false.
  raw->registered = true;
  return raw;
}

// An entry's name in messages: LIBRARY.MEMBER.TYPE, WORK for a blank library.
std::string entry_name(const std::string& library, const std::string& member, const std::string& type) {
  // Library "", member "abc" and type "data" give WORK.ABC.DATA.
  return upper(library.empty() ? "WORK" : library) + "." + upper(member) + "." + upper(type);
}

// Why the password file of an entry cannot be read (read_password_hash gave `fault`, errno set).
std::string password_file_fault(const fs::path& password_path, int fault) {
  // Uses errno as read_password_hash left it, so nothing that may change errno can come between
  // that call and this one.
  return "its password file " + password_path.filename().string() +
         (fault == -2 ? " is not a regular file" : " cannot be read (" + errno_text(errno) + ")");
}

// Takes the writer lock of the entry at path: 0, or kHostEntryInUse / kHostEntryIoError after one
// message naming the entry.
long take_writer_lock(WriterLock& lock, const fs::path& path, const std::string& name) {
  // On success the caller's lock object holds the lock. open_entry passes the entry's own lock,
  // which lives as long as the entry, while ycpwmod and host_entry_accept_version pass a local one
  // that ends with the call.
  if (lock.take(path)) return 0;
  const int err = errno;
  if (err == EWOULDBLOCK) {
    ypmlog(voq::msg132::kEntryInUse, name);
    return kHostEntryInUse;
  }
  // An interrupted wait returns without a message when a stop was requested. An EINTR with no stop
  // requested falls through and is reported like any other failure.
  if (err == EINTR && host_stop_requested()) return kHostInterrupted;  // the wait ended for a signal
  ypmlog(voq::msg132::kEntryUnopenable, name, errno_text(err));
  return kHostEntryIoError;
}

// A failed read or write of an entry. A temporary work file (the engine's swap and run files, written
// by a consolidation's threads too) has no entry name: its message names the directory it lies in,
// which is where the space ran out.
void log_io_failure(const CatalogEntry* e, int error) {
  // An exhausted quota and a file size limit count as a full disk, as they do in ycwrite and
  // ensure_version.
  const bool full = error == ENOSPC || error == EDQUOT || error == EFBIG;
  if (e->kind == CatalogEntry::Kind::kTemporary) {
    if (full)
      ypmlog(voq::msg583::kTemporaryDiskFull, host_temp_dir().string());
    else
      ypmlog(voq::msg583::kTemporaryUnusable, host_temp_dir().string(), errno_text(error));
  } else if (full) {
    ypmlog(voq::msg132::kEntryDiskFull, e->name);
  } else {
    ypmlog(voq::msg132::kEntryUnopenable, e->name, errno_text(error));
  }
}

long open_temporary(CatalogEntry** out) {
  // mkostemp replaces the six X characters in this string, so afterwards it holds the real file
  // name that unlink needs.
  std::string templ = (host_temp_dir() / "voqtmp-XXXXXX").string();
  int fd = mkostemp(templ.data(), O_CLOEXEC);
  if (fd < 0) {
    ypmlog(voq::msg583::kTemporaryUnmade, host_temp_dir().string(), errno_text(errno));
    return kHostEntryIoError;
  }
  unlink(templ.c_str());  // nameless from now on: gone at close, or when the process dies
  // The paths stay empty because the file has no name. Functions that work through a path, such as
  // ycpwmod and host_entry_committed_version, therefore turn temporary entries away by their kind.
  auto e = std::make_unique<CatalogEntry>();
  e->kind = CatalogEntry::Kind::kTemporary;
  e->fd = fd;
  e->name = "temporary";
  *out = keep(std::move(e));
  return 0;
}

// Opens in a fixed order: names and mode are checked, then a writer takes its lock, the password
// is compared, and last the file is opened or a version file made. *out stays null unless the
// whole sequence succeeds.
long open_entry(CatalogEntry** out, std::string_view library_field, std::string_view member_field,
                std::string_view type_field, int mode, std::string_view password_field) {
  *out = nullptr;
  std::string library = field_text(library_field), member = field_text(member_field),
              type = field_text(type_field);
  // Tested before the mode is decoded, so a work file opens with any mode, and a password given
  // with it is ignored.
  if (library.empty() && member.empty() && upper(type) == "PUTILITY") return open_temporary(out);

  CatalogEntry::Kind kind;
  // The low byte selects the kind, but bit 0x1000 means output whatever that byte says: 0x1008
  // opens for output, 8 for update and 0x0101 for input.
  int low = mode & 0xff;
  if ((mode & 0x1000) != 0 || low == 2) {
    kind = CatalogEntry::Kind::kOutput;
  } else if (low == 8) {
    kind = CatalogEntry::Kind::kUpdate;
  } else if (low == 1) {
    kind = CatalogEntry::Kind::kInput;
  } else {
    ypmlog(voq::msg132::kEntryModeUnknown, mode);
    return kHostEntryBadMode;
  }
  // An empty library is allowed here and is left to host_library_path. Member and type must pass
  // name_ok in every case.
  if (!name_ok(member) || !name_ok(type) || member.size() > 8 || type.size() > 8 ||
      (!library.empty() && (!name_ok(library) || library.size() > 8))) {
    ypmlog(voq::msg132::kNameRefused, library + "." + member + "." + type);
    return kHostEntryBadName;
  }
  auto dir = host_library_path(library);
  if (!dir) return kHostEntryNoLibrary;

  auto e = std::make_unique<CatalogEntry>();
  e->kind = kind;
  e->name = entry_name(library, member, type);
  // Member ABC of type DATA becomes abc.data in the library's directory, with abc.data.pw beside
  // it for the password.
  e->final_path = *dir / (lower(member) + "." + lower(type));
  e->password_path = e->final_path.string() + ".pw";
  std::string password = field_text(password_field);

  // Writers lock before the password and the file are read, so another writer using the same lock
  // cannot change either between the check and the commit. Readers take no lock and do not wait
  // for a writer.
  if (kind != CatalogEntry::Kind::kInput)
    if (long st = take_writer_lock(e->lock, e->final_path, e->name); st != 0) return st;
  std::string stored;
  const int protection = read_password_hash(e->password_path, &stored);
  if (protection < 0) {
    ypmlog(voq::msg132::kEntryUnopenable, e->name, password_file_fault(e->password_path, protection));
    return kHostEntryIoError;
  }
  if (protection == 1) {
    // A missing password and a wrong one get the same message and code. A reader's password on an
    // unprotected entry is ignored.
    if (password.empty() || !password_matches(stored, password)) {
      ypmlog(voq::msg132::kEntryRefused, e->name);
      return kHostEntryRefused;
    }
  } else if (kind != CatalogEntry::Kind::kInput && !password.empty()) {
    // A password given to a writer of an unprotected entry protects the version it commits.
    e->new_password_hash = password_hash(password);
  }

  if (kind == CatalogEntry::Kind::kOutput) {
    // Output goes to a separate version file, so the committed entry stays readable and unchanged
    // until the commit. No checksums are loaded, since the old contents are not read.
    e->fd = make_version_file(e->final_path, &e->version_path);
    if (e->fd < 0) {
      ypmlog(voq::msg132::kEntryUnopenable, e->name, errno_text(errno));
      return kHostEntryRefused;  // the output cannot be created
    }
    step_version(e.get(), VersionState::kWriting);
  } else {
    bool not_regular = false;
    e->fd = open_regular_file(e->final_path, &not_regular);
    if (e->fd < 0) {
      // Saved at once, because the calls that follow may change errno.
      int err = errno;
      if (!not_regular && err == ENOENT) {
        ypmlog(voq::msg132::kEntryMissing, e->name);
        return kHostEntryNotFound;
      }
      ypmlog(voq::msg132::kEntryUnopenable, e->name, not_regular ? "not a regular file" : errno_text(err));
      return kHostEntryIoError;
    }
    std::string why;
    // Must come before load_sums: a commit that stopped half-way is dealt with first, and the file
    // is then compared with its sum file. Input entries pass false here because they took no
    // writer lock.
    settle_left_commit(e->final_path, e->lock.held());
    switch (load_sums(e->final_path, e->fd, &e->sums, &why)) {
      // An entry without a sum file still opens; its reads are then not compared with anything.
      case SumsFound::kNone:
      case SumsFound::kChecked:
        break;
      case SumsFound::kDamaged:
        close(e->fd);
        ypmlog(voq::msg132::kEntryDoesNotFitSums, e->name, why);
        return kHostEntryDamaged;
      case SumsFound::kReplaced:
        close(e->fd);
        ypmlog(voq::msg132::kEntryReplacedVersion, e->name);
        return kHostEntryDamaged;
      case SumsFound::kUnreadable:
        // The message is written before the close, since close may overwrite the errno it reports.
        // The two cases above do not use errno and can close first.
        ypmlog(voq::msg132::kEntryUnopenable, e->name, errno_text(errno));
        close(e->fd);
        return kHostEntryIoError;
    }
  }
  *out = keep(std::move(e));
  return 0;
}

// Checks the committed bytes [position, position + length) against the entry's checksums.
long verify(CatalogEntry* e, int64_t position, uint64_t length) {
  // Once an entry has a version, e->fd is the version file, which the committed entry's checksums
  // do not describe.
  if (e->has_version() || !e->sums) return 0;
  int64_t bad = 0;
  bool replaced_block = false;
  if (verify_blocks(e->fd, e->sums.get(), position, length, &bad, &replaced_block)) return 0;
  // A negative block number means that the check itself could not read, with the reason in errno.
  // Otherwise it is the index of the block that failed.
  if (bad < 0) {
    ypmlog(voq::msg132::kEntryUnopenable, e->name, errno_text(errno));
    return kHostEntryIoError;
  }
  if (replaced_block)
    ypmlog(voq::msg132::kEntryReplacedVersion, e->name);
  else
    ypmlog(voq::msg132::kEntryDamaged, e->name, bad * int64_t{kChecksumBlock});
  return kHostEntryDamaged;
}

// An update entry reads the committed file until its first write, which moves it to a copy.
long ensure_version(CatalogEntry* e) {
  if (e->kind == CatalogEntry::Kind::kInput) {
    ypmlog(voq::msg132::kEntryUnopenable, e->name, "open for input only");
    return kHostEntryReadOnly;
  }
  // Output entries got their version at open and temporary ones write straight to their own file,
  // so only an update's first write goes on to the copy.
  if (e->kind != CatalogEntry::Kind::kUpdate || e->has_version()) return 0;
  // The copy is checked first: a damaged entry must not be committed again with new checksums.
  if (long st = verify(e, 0, static_cast<uint64_t>(host_entry_size(e))); st != 0) return st;
  fs::path version;
  int fd = make_version_file(e->final_path, &version);
  if (fd < 0 || !copy_contents(e->fd, fd)) {
    // Taken before close and unlink can change it. On failure e->fd still refers to the committed
    // file, so reads go on as before and a later write tries the copy again.
    int err = errno;
    if (fd >= 0) {
      close(fd);
      unlink(version.c_str());
    }
    if (err == ENOSPC || err == EDQUOT || err == EFBIG) {
      ypmlog(voq::msg132::kEntryDiskFull, e->name);
      return kHostEntryDiskFull;
    }
    ypmlog(voq::msg132::kEntryUnopenable, e->name, errno_text(err));
    return kHostEntryIoError;
  }
  // The switch happens only after a complete copy. e->position is kept by the entry and not by the
  // descriptor, so it stays right for the new file.
  close(e->fd);
  e->fd = fd;
  e->version_path = std::move(version);  // no allocation between the copy and its handle
  step_version(e, VersionState::kWriting);
  return 0;
}

}  // namespace

// The descriptor is 24 characters without a terminator: library, member and type in 8 each. It has
// no room for a password, so a protected entry is refused through this call and needs ycopen2.
long ycopen(CatalogEntry** entry, const char* descriptor24, int mode) {
  if (entry == nullptr || descriptor24 == nullptr) return kHostEntryBadHandle;
  std::string_view d(descriptor24, 24);
  return open_entry(entry, d.substr(0, 8), d.substr(8, 8), d.substr(16, 8), mode, {});
}

long ycopen2(CatalogEntry** entry, const EntryDescriptor* descriptor) {
  if (entry == nullptr || descriptor == nullptr) return kHostEntryBadHandle;
  return open_entry(entry, {descriptor->library, 8}, {descriptor->member, 8}, {descriptor->type, 8},
                    descriptor->open_mode, {descriptor->password, 8});
}

// Lets a caller read back what an output entry has written before it is closed. The reader has its
// own descriptor and position, takes no lock, and has no checksums because those are prepared at
// commit.
long host_entry_open_written(CatalogEntry* output, CatalogEntry** reader) {
  *reader = nullptr;
  CatalogEntry* o = checked(output);
  if (o == nullptr || o->kind != CatalogEntry::Kind::kOutput || !o->has_version() || o->failed()) {
    ypmlog(voq::msg132::kEntryNotOpen);
    return kHostEntryBadHandle;
  }
  auto e = std::make_unique<CatalogEntry>();
  e->kind = CatalogEntry::Kind::kInput;
  e->name = o->name;
  // The reader is opened from version_path but remembers the final path. Since a rename keeps the
  // inode, discarding the reader in ycclose removes the entry only if this very version now stands
  // there.
  e->final_path = o->final_path;
  e->password_path = o->password_path;
  e->fd = open(o->version_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (e->fd < 0) {
    ypmlog(voq::msg132::kEntryUnopenable, e->name, errno_text(errno));
    return kHostEntryIoError;
  }
  *reader = keep(std::move(e));
  return 0;
}

namespace {

// Reads exactly length bytes at position, checked against the entry's checksums first.
long read_at(CatalogEntry* e, void* buffer, std::size_t length, int64_t position) {
  // The check covers the requested range before any byte reaches the buffer, so damaged blocks are
  // reported instead of returned. Entries with a version, or without sums, skip both the check and
  // the mutex.
  if (e->sums && !e->has_version()) {
    std::lock_guard<std::mutex> lock(e->verify_mutex);  // the blocks verified so far are shared
    if (long st = verify(e, position, length); st != 0) return st;
  }
  char* out = static_cast<char*>(buffer);
  std::size_t got = 0;
  while (got < length) {
    // pread takes its own offset and leaves the descriptor's alone, so reads at different
    // positions do not disturb each other. It may return fewer bytes than asked, hence the loop.
    ssize_t n = pread(e->fd, out + got, length - got, position + static_cast<int64_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      log_io_failure(e, errno);
      return kHostEntryIoError;
    }
    // The end of the file came first. Without sums, reading 40 bytes at 80 of a 100-byte entry
    // puts 20 bytes in the buffer and returns this code, with no message.
    if (n == 0) return kHostEntryShortRead;
    got += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

long ycread(CatalogEntry* entry, void* buffer, std::size_t length) {
  CatalogEntry* e = checked(entry);
  if (e == nullptr) return kHostEntryBadHandle;
  if (long st = read_at(e, buffer, length, e->position); st != 0) return st;
  // Advanced only after a full read, so a failed or short ycread can be repeated from the same
  // place.
  e->position += static_cast<int64_t>(length);
  return 0;
}

long ycreadat(CatalogEntry* entry, void* buffer, std::size_t length, int64_t position) {
  CatalogEntry* e = checked(entry);
  if (e == nullptr) return kHostEntryBadHandle;
  if (position < 0 || static_cast<double>(position) >= kMaxPosition) return kHostEntryBadPosition;
  return read_at(e, buffer, length, position);
}

long ycwrite(CatalogEntry* entry, const void* buffer, std::size_t length) {
  CatalogEntry* e = checked(entry);
  if (e == nullptr) return kHostEntryBadHandle;
  // After one failed write the version has a gap, so further writes are refused at once without a
  // second message.
  if (e->failed()) return kHostEntryIoError;
  if (long st = ensure_version(e); st != 0) return st;
  int error = 0;
  if (!write_all(e->fd, static_cast<const char*>(buffer), length, e->position, &error)) {
    // The failed state outlasts this call: it stops later writes and keeps host_entry_open_written
    // from reading the version.
    step_version(e, VersionState::kFailed);
    log_io_failure(e, error);
    return error == ENOSPC || error == EDQUOT || error == EFBIG ? kHostEntryDiskFull : kHostEntryIoError;
  }
  e->position += static_cast<int64_t>(length);
  return 0;
}

long ycpoint(CatalogEntry* entry, int64_t position) {
  CatalogEntry* e = checked(entry);
  if (e == nullptr) return kHostEntryBadHandle;
  if (position < 0 || static_cast<double>(position) >= kMaxPosition) return kHostEntryBadPosition;
  // The entry's size is not looked at, so a position past the end is accepted here and shows up at
  // the next read as a short read.
  e->position = position;
  return 0;
}

long ycpntd(CatalogEntry* entry, double position) {
  // Written as a negated range so that NaN, which fails every comparison, is refused too; 12.5
  // fails the floor test. The cast below is then exact.
  if (!(position >= 0 && position < kMaxPosition) || std::floor(position) != position) {
    return checked(entry) ? kHostEntryBadPosition : kHostEntryBadHandle;
  }
  return ycpoint(entry, static_cast<int64_t>(position));
}

long ycnote(CatalogEntry* entry, int64_t* position) {
  CatalogEntry* e = checked(entry);
  // A bad handle stores 0, so callers of the overloads without a status cannot tell it from an
  // entry at its start.
  if (position) *position = e ? e->position : 0;
  return e ? 0 : kHostEntryBadHandle;
}

int64_t ycnote(CatalogEntry* entry) {
  int64_t p = 0;
  ycnote(entry, &p);
  return p;
}

long ycnoted(CatalogEntry* entry, double* position) {
  int64_t p = 0;
  long st = ycnote(entry, &p);
  if (position) *position = static_cast<double>(p);
  return st;
}

double ycnoted(CatalogEntry* entry) {
  return static_cast<double>(ycnote(entry));
}

int64_t host_entry_size(CatalogEntry* entry) {
  CatalogEntry* e = checked(entry);
  struct stat st {};
  // Measures the file behind e->fd: for an update that is the committed file until the first write
  // and the version afterwards.
  if (e == nullptr || fstat(e->fd, &st) != 0) return 0;
  return st.st_size;
}

std::string host_entry_name(CatalogEntry* entry) {
  CatalogEntry* e = checked(entry);
  return e != nullptr ? e->name : std::string();
}

bool host_entry_checked(CatalogEntry* entry) {
  CatalogEntry* e = checked(entry);
  return e != nullptr && !e->has_version() && e->sums != nullptr;
}

// Checks the whole entry. A result of 0 also covers an entry that has no checksums or already has
// a version, so host_entry_checked tells whether anything was compared.
long host_entry_verify(CatalogEntry* entry) {
  CatalogEntry* e = checked(entry);
  if (e == nullptr) return kHostEntryBadHandle;
  return verify(e, 0, static_cast<uint64_t>(host_entry_size(e)));
}

// Changes the password file at once, independently of any version the entry may commit later.
int ycpwmod(CatalogEntry* entry, const PasswordRequest* request) {
  CatalogEntry* e = checked(entry);
  if (e == nullptr || request == nullptr || e->kind == CatalogEntry::Kind::kTemporary) {
    ypmlog(voq::msg132::kEntryNotOpen);
    return -1;
  }
  // A reader changing the password takes the writer lock for the change.
  WriterLock lock;
  // Output and update entries have held their own lock since open_entry, so only a reader takes
  // one here.
  if (e->kind == CatalogEntry::Kind::kInput && take_writer_lock(lock, e->final_path, e->name) != 0) return -1;
  std::string current = field_text({request->current, 8});
  std::string replacement = field_text({request->replacement, 8});
  std::string stored;
  // Read again instead of relying on the check at open, since a reader held no lock and the
  // password may have changed since.
  const int protection = read_password_hash(e->password_path, &stored);
  if (protection < 0) {
    ypmlog(voq::msg132::kEntryUnopenable, e->name, password_file_fault(e->password_path, protection));
    return -1;
  }
  if (protection == 1 && (current.empty() || !password_matches(stored, current))) {
    ypmlog(voq::msg132::kEntryRefused, e->name);
    yprlog(kHostEntryRefused);
    return -1;
  }
  if (!store_password_hash(e->password_path,
                           replacement.empty() ? std::string() : password_hash(replacement))) {
    ypmlog(voq::msg132::kEntryUnopenable, e->name, errno_text(errno));
    return -1;
  }
  return 0;
}

int ycclose(CatalogEntry* entry, int discard) {
  if (entry == nullptr) return 0;
  CatalogEntry* e = checked(entry);
  if (e == nullptr) {
    ypmlog(voq::msg132::kEntryNotOpen);
    return -1;
  }
  if (!e->has_version()) {  // input, temporary, or an update that wrote nothing
    int rc = 0;
    // This happens when an unprotected entry was opened for update with a password but nothing was
    // written: there is no version to carry the password, so it is stored directly. The entry is
    // closed even if this fails.
    if (discard == 0 && !e->new_password_hash.empty() &&
        !store_password_hash(e->password_path, e->new_password_hash)) {
      ypmlog(voq::msg132::kEntryNotCommitted, e->name, errno_text(errno ? errno : EIO));
      rc = -1;
    }
    // Discarding an input entry removes the file it reads (a scratch entry that its reader lets
    // go), unless another version has been committed in its place since it was opened.
    struct stat opened {
    }, now{};
    // Device and inode together identify the file. The open descriptor keeps the inode from being
    // reused, so a match means the path still leads to the file this entry reads.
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
  return close_version(e, discard != 0);
}

long host_entry_make_private(CatalogEntry* output) {
  CatalogEntry* e = checked(output);
  if (e == nullptr || e->kind != CatalogEntry::Kind::kOutput) {
    ypmlog(voq::msg132::kEntryNotOpen);
    return kHostEntryBadHandle;
  }
  // Only sets a flag that the commit acts on, so it must be called before the output is closed.
  e->private_entry = true;
  return 0;
}

// Runs under the writer lock, so no commit can replace the file while its version is being
// accepted. *outcome is written only when the result is 0, and tells an acceptance from having
// nothing to do.
long host_entry_accept_version(std::string_view library, std::string_view member, std::string_view type,
                               EntryAcceptOutcome* outcome) {
  // Every part is checked as an entry's name is, and the message names the whole name and the part.
  const std::string given = std::string(library) + "." + std::string(member) + "." + std::string(type);
  for (std::string_view part : {library, member, type}) {
    const std::string text = field_text(part);
    if (!name_ok(text)) {
      ypmlog(voq::msg132::kNameRefused, given);
      return kHostEntryBadName;
    }
    if (text.size() > 8) {
      ypmlog(voq::msg132::kNamePartTooLong, given, text, 8);
      return kHostEntryBadName;
    }
  }
  auto path = host_member_path(library, member, type);
  if (!path) return kHostEntryBadName;
  const std::string name = entry_name(std::string(library), std::string(member), std::string(type));
  WriterLock lock;
  if (long st = take_writer_lock(lock, *path, name); st != 0) return st;
  std::string why;
  // Cleared so that a failure which sets no errno is not reported with a stale one; it becomes EIO
  // below.
  errno = 0;
  switch (accept_replaced_version(*path, &why)) {
    case AcceptOutcome::kAccepted:
      ypmlog(voq::msg132::kEntryVersionAccepted, name);
      if (outcome != nullptr) *outcome = EntryAcceptOutcome::kAccepted;
      return 0;
    case AcceptOutcome::kAlreadyCurrent:
      if (outcome != nullptr) *outcome = EntryAcceptOutcome::kNothingToAccept;
      return 0;
    case AcceptOutcome::kNotAVersion:
      ypmlog(voq::msg132::kEntryDoesNotFitSums, name, why);
      return kHostEntryDamaged;
    case AcceptOutcome::kFailed:
      break;
  }
  const int err = errno ? errno : EIO;
  if (err == ENOENT) {
    ypmlog(voq::msg132::kEntryMissing, name);
    return kHostEntryNotFound;
  }
  ypmlog(voq::msg132::kEntryUnopenable, name, errno_text(err));
  return kHostEntryIoError;
}

bool host_entry_exists(std::string_view library, std::string_view member, std::string_view type) {
  auto p = host_member_path(library, member, type);
  std::error_code ec;
  // The error_code overload does not throw, so a path that cannot be examined counts as absent. No
  // lock or password is involved.
  return p && fs::is_regular_file(*p, ec);
}

namespace {
EntryVersion version_of(const struct stat& st) {
  // The modification time is joined into nanoseconds: 5 s and 7 ns become 5000000007.
  return EntryVersion{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                      static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}
}  // namespace

// Describes the file the handle has open, while host_entry_committed_version looks at the path.
// For a reader the two differ once another version has been renamed into place.
std::optional<EntryVersion> host_entry_version(CatalogEntry* entry) {
  CatalogEntry* e = checked(entry);
  struct stat st {};
  if (e == nullptr || e->fd < 0 || e->kind == CatalogEntry::Kind::kTemporary || fstat(e->fd, &st) != 0)
    return std::nullopt;
  return version_of(st);
}

std::optional<EntryVersion> host_entry_committed_version(CatalogEntry* entry) {
  CatalogEntry* e = checked(entry);
  struct stat st {};
  if (e == nullptr || e->kind == CatalogEntry::Kind::kTemporary || stat(e->final_path.c_str(), &st) != 0)
    return std::nullopt;
  return version_of(st);
}

namespace voq::host::storage {

uint64_t next_open_number() {
  // The first number given is 1, so a mark of 0 covers every entry opened.
  static std::atomic<uint64_t> count{0};
  return ++count;
}

// Discards the output and update entries opened after the mark and leaves readers and temporary
// files open. With mark 7, entry 8 is closed and entry 7 is kept.
void discard_entries_since(uint64_t mark) {
  // One at a time, found again after each close: no list of them is made.
  for (;;) {
    CatalogEntry* left = nullptr;
    {
      // The lock ends with this block and is not held during ycclose. The loop ends because each
      // close takes its entry out of the table.
      std::lock_guard<std::shared_mutex> lock(open_entries_lock());
      for (const auto& [raw, e] : open_entries())
        if (e->opened > mark &&
            (e->kind == CatalogEntry::Kind::kOutput || e->kind == CatalogEntry::Kind::kUpdate))
          left = raw;
    }
    if (left == nullptr) break;
    // Closing with discard set commits nothing, so the previous version of each entry stays in
    // place.
    ycclose(left, 1);
  }
}

}  // namespace voq::host::storage
