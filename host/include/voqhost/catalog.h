// Libraries and catalog entries.
//
// A library is a directory named by a library name of at most 8 characters (letters, digits, underscore;
// the host name rule). Library names are defined by host_define_library (the command line's LIB=path),
// or from the environment (VOQLIB_<NAME>=path), looked up case-insensitively. WORK, and a blank
// library field, name a fresh temporary directory made on first use and removed at exit.
//
// A catalog entry is the file <member>.<type> in its library (lower case, e.g. "sales.fdb"). The
// library, member and type fields pass the host name rule (znamver) before they become part of a
// path; a refused name never reaches the file system.
//
// States of an open entry (ycopen / ycopen2 make the transition out of "closed"):
//
//   closed --input open (mode 1, 0x401, 0xc01)--> reading --ycclose--> closed
//   closed --output open (mode 2, 0x1408)------> new version (empty) ------+
//   closed --update open (0x408)---------------> new version (a copy) -----+
//                               ycclose(e, 0): flush, fsync, rename over the entry (commit)
//                               ycclose(e, 1): the new version is removed (discard)
//   any write failure -----------------------> failed: ycclose(e, 0) discards and returns -1
//   "PUTILITY" descriptor (16 blanks + type) -> temporary: a unique file in the host temp
//                               directory, unlinked at once, so it vanishes at close or a crash
//
// Invariants:
//   1. The committed entry is replaced only by a rename of a fully written and flushed version, so
//      a reader that opened the old version keeps reading it and a crash loses nothing committed.
//   2. Entry passwords are kept as salted PBKDF2-SHA256 hashes in a sidecar file
//      <member>.<type>.pw; the clear text is never stored, logged or shown.
//   3. Handles are checked against the set of open entries: a stale or null handle is refused.
//   4. An output or update open holds the entry's writer lock until ycclose: a second writer gets
//      kHostEntryInUse (or waits up to the setting VOQ_LOCK_WAIT seconds).
//   5. A commit writes the block checksums of the version (<member>.<type>.sum); reads of a
//      committed entry that has them check each block once, and a mismatch is kHostEntryDamaged.
//      So is a file that is the version a finished commit replaced (put back from a backup): it is
//      reported as the older version, and host_entry_accept_version takes it back on purpose.
//
// Positions are byte offsets from the start of the entry. Statuses are 0 or a host code
// (kHostEntry*). The host is single-threaded; handles are not shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "voqhost/open_mark.h"

// ---------------------------------------------------------------------------------------------
// Libraries

// Whether defining a library makes its directory. What a user defines (the command line, a script,
// VOQLIB_<NAME>) must exist unless the user asks for it to be made, so that a mistyped path fails
// instead of quietly making a new, empty library.
enum class LibraryDirectory { kMustExist, kCreate };

// Defines (or redefines) a library name as a directory (made when missing with kCreate). 0, or a host
// code after one message (a name outside the rule, a missing directory, a path that is no
// directory).
long host_define_library(std::string_view library_name, const std::filesystem::path& dir,
                         LibraryDirectory how = LibraryDirectory::kCreate);

// The directory of a library name (blank or "WORK" = the temporary work library), or nothing after one
// message when the library name is unknown or its name is refused.
std::optional<std::filesystem::path> host_library_path(std::string_view library_name);

// Removes a library name's definition (not the directory). WORK cannot be removed.
void host_undefine_library(std::string_view library_name);

// Removes the WORK directory with everything in it, as the end of the process does; the next use of
// WORK makes a new one (under the temporary directory of that moment).
void host_end_work_library();

// The host temporary directory (TMPDIR, else /tmp).
std::filesystem::path host_temp_dir();

// Path of <member>.<suffix> in a library, after the library, member and suffix passed the name
// rule; nothing (after one message) otherwise. Fields are blank-padded texts.
std::optional<std::filesystem::path> host_member_path(std::string_view library, std::string_view member,
                                                      std::string_view suffix);

// ---------------------------------------------------------------------------------------------
// Catalog entries

struct CatalogEntry;

// Host codes of the catalog service.
inline constexpr long kHostEntryDiskFull = 0x80000104L;  // write failed: no space left
inline constexpr long kHostEntryRefused =
    0x8000072dL;  // password or access refused; output cannot be created
inline constexpr long kHostEntryNotFound = 0x80000701L;     // input open of an entry that does not exist
inline constexpr long kHostEntryBadName = 0x80000702L;      // library, member or type outside the name rule
inline constexpr long kHostEntryBadMode = 0x80000703L;      // open mode not known
inline constexpr long kHostEntryBadHandle = 0x80000704L;    // null or closed handle
inline constexpr long kHostEntryShortRead = 0x80000705L;    // fewer bytes than asked for before the end
inline constexpr long kHostEntryReadOnly = 0x80000706L;     // write to an entry open for input
inline constexpr long kHostEntryBadPosition = 0x80000707L;  // negative, fractional or too large position
inline constexpr long kHostEntryIoError = 0x80000708L;      // any other file system failure
inline constexpr long kHostEntryBadOptions = 0x80000709L;   // option text refused by yhpwpst
inline constexpr long kHostEntryNoLibrary = 0x8000070aL;    // library name not defined
inline constexpr long kHostEntryDamaged = 0x8000070bL;      // a block does not match its checksum
inline constexpr long kHostEntryInUse = 0x8000070cL;        // another writer has the entry open

// Open modes the callers use.
inline constexpr int kEntryRead = 1;         // also 0x401 and 0xc01
inline constexpr int kEntryWrite = 2;        // output: a new version, also 0x1408
inline constexpr int kEntryUpdate = 0x408;   // update in place (on a copy committed at close)
inline constexpr int kEntryCreate = 0x1408;  // output, created or replaced at commit

// The 76-byte entry descriptor handed to ycopen2 (zero-filled by the caller before use).
struct EntryDescriptor {
  char library[8];    // @0
  char member[8];     // @8
  char type[8];       // @16, e.g. "FDB     "
  uint8_t zero0[4];   // @24
  int32_t open_mode;  // @28
  int32_t word1;      // @32, 1
  char password[8];   // @36, blank-padded; blank or zero = none
  uint8_t zero1[16];  // @44
  int32_t access;     // @60, 4
  uint8_t zero2[12];  // @64
};
static_assert(sizeof(EntryDescriptor) == 76);
static_assert(offsetof(EntryDescriptor, open_mode) == 28 && offsetof(EntryDescriptor, word1) == 32);
static_assert(offsetof(EntryDescriptor, password) == 36 && offsetof(EntryDescriptor, access) == 60);

// The 48-byte password request of ycpwmod: the current password, then the new one (blank = none).
struct PasswordRequest {
  char current[8];
  uint8_t zero0[16];
  char replacement[8];
  uint8_t zero1[16];
};
static_assert(sizeof(PasswordRequest) == 48 && offsetof(PasswordRequest, replacement) == 24);

// Opens an entry from a 24-character descriptor (library[8], member[8], type[8]) with a mode. The
// descriptor of 16 blanks followed by "PUTILITY" with mode 0x1408 makes a temporary entry.
// *entry is the handle, or null on failure. Returns 0 or a host code.
long ycopen(CatalogEntry** entry, const char* descriptor24, int mode);

// Opens an entry from an EntryDescriptor (mode at byte 28, password at byte 36). An entry with a
// password refuses any other password with kHostEntryRefused; a new entry made by an output open
// with a password is protected by it once committed.
long ycopen2(CatalogEntry** entry, const EntryDescriptor* descriptor);

// Reads exactly length bytes at the current position and moves past them. Fewer bytes before the
// end of the entry: kHostEntryShortRead, and the position does not move.
long ycread(CatalogEntry* entry, void* buffer, std::size_t length);

// Reads exactly length bytes at position, neither using nor moving the entry's position: threads
// may read one entry this way at once while nobody writes it. Fewer bytes before the end of the
// entry: kHostEntryShortRead; a position below 0 or from 2^53: kHostEntryBadPosition.
long ycreadat(CatalogEntry* entry, void* buffer, std::size_t length, int64_t position);

// Writes length bytes at the current position (overwriting, or extending the entry) and moves past
// them. kHostEntryDiskFull when the file system is full.
long ycwrite(CatalogEntry* entry, const void* buffer, std::size_t length);

// Positions for the next read or write. A position beyond the end is allowed: reads there fail,
// writes there extend the entry with zeros in between.
long ycpoint(CatalogEntry* entry, int64_t position);
// The same with the position held as a double (an integral value from 0 to 2^53).
long ycpntd(CatalogEntry* entry, double position);

// The current position (0 for a null handle).
long ycnote(CatalogEntry* entry, int64_t* position);
int64_t ycnote(CatalogEntry* entry);
long ycnoted(CatalogEntry* entry, double* position);
double ycnoted(CatalogEntry* entry);

// The entry's current size in bytes.
int64_t host_entry_size(CatalogEntry* entry);
// The entry's name as messages give it (LIBRARY.MEMBER.TYPE); empty for a handle that is not open.
std::string host_entry_name(CatalogEntry* entry);

// Checks every block of the committed version an entry reads against its checksums (those not
// checked yet), so that a reader of a part of it can still say whether the whole is sound. 0 (also
// for an entry without checksums, and for a new version), or kHostEntryDamaged / kHostEntryIoError
// after one message.
long host_entry_verify(CatalogEntry* entry);

// Whether the reads of an entry are checked against its checksums: the committed version of an entry
// with a sum file (each block is checked as it is first read). False for an entry read unchecked (it
// never had a sum file), a new version, a temporary entry and a handle that is not open.
bool host_entry_checked(CatalogEntry* entry);

// Closes an entry. discard 0 commits an output or update version (write, flush, rename) and 1
// removes it; an input entry is just closed, or with discard 1 removed (its file and password),
// unless another version has replaced the file since it was opened. A null handle is accepted (0).
// Returns 0, or -1 after one message when the commit failed (the old version stays) or the handle
// is unknown.
int ycclose(CatalogEntry* entry, int discard);

// Makes the entry an output handle commits private to this process: it lives only while the process
// holds it. The process removes it as any entry, by closing an input handle of it with discard 1; when
// the process ends without that (it was killed), the next run that defines the library removes it, as
// long as it still is the version committed here. 0, or kHostEntryBadHandle after one message when the
// handle is no open output.
long host_entry_make_private(CatalogEntry* output);

// An input handle of the version an output handle has written so far, opened before that version is
// committed, for a writer that reads back what it wrote and commits it only when that read succeeded.
// Once the version is committed the handle reads the committed entry (closing it with discard 1
// removes it, as any input handle's close does); when the version is discarded instead, the handle
// reads what no longer stands, and closing it changes nothing. The handle checks no sums: it reads
// the writer's own bytes. 0, or a host code after one message (kHostEntryBadHandle when `output` is
// no open output with a version that may still be committed).
long host_entry_open_written(CatalogEntry* output, CatalogEntry** reader);

// Changes the password of an open entry: request->current must match the entry's password (when
// it has one) and request->replacement becomes the new one (blank removes it). The change takes
// effect at once. Returns 0, or -1 (kHostEntryRefused logged as a return code) on refusal.
int ycpwmod(CatalogEntry* entry, const PasswordRequest* request);

// Parses an option text such as "PW=secret" (also READ=, WRITE=, ALTER=, PASSWORD=; options
// separated by blanks or commas; a value may be quoted) into the 8-character password field.
// Text outside these options, or a password longer than 8 characters, gives kHostEntryBadOptions.
// flags is accepted and not used. The password is never logged.
long yhpwpst(const char* options, char* password_field8, int flags);

// Takes back the file in place of an entry that a later commit replaced (a backup or an older copy
// put back), as the entry's committed version: the file must be, block for block, the version its
// sum file records as replaced. 0 on success: *outcome (when given) tells kAccepted, after message
// 132/428, from kNothingToAccept, with no message, when the file already is the committed version (or
// has no sum file). Or a host code after one message (kHostEntryBadName naming the name and its part
// that breaks the name rule, kHostEntryDamaged when it is no version the sum file describes).
enum class EntryAcceptOutcome { kAccepted, kNothingToAccept };
long host_entry_accept_version(std::string_view library, std::string_view member, std::string_view type,
                               EntryAcceptOutcome* outcome = nullptr);

// The points of a commit a probe is told of: after the new checksums are in place (before the entry
// is renamed), after the password file the commit gives is renamed into place (just before the
// entry), and after the entry is renamed into place. A probe that answers true at kAfterSums or
// kAfterPassword fails the commit as one that cannot rename does. Tests set a probe to crash or fail
// a commit in the middle; none is set otherwise (nullptr: none).
enum class CommitPoint { kAfterSums, kAfterPassword, kAfterRename };
using HostCommitProbe = bool (*)(CommitPoint point);
void host_set_commit_probe(HostCommitProbe probe);
// A version of an entry as the file system tells it: a commit renames a new file over the entry, so
// each committed version is a file of its own. A file held open keeps its inode, so the version an
// input handle reads is never mistaken for a later one while the handle lives; the time of the
// last write tells a new file apart from a removed one whose inode it took.
struct EntryVersion {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t modified_ns = 0;
  bool operator==(const EntryVersion&) const = default;
};

// The version a handle holds: for an input handle the committed version it reads, for an output or
// update handle the new version it would commit (its last write included). Nothing for a temporary
// entry or a handle that is not open.
std::optional<EntryVersion> host_entry_version(CatalogEntry* entry);

// The version committed under the entry's name now; nothing when the entry does not exist (or the
// handle is not open). A writer that means to replace a version it read compares the two while it
// holds the writer lock (after its output open): no other commit can then come in between.
std::optional<EntryVersion> host_entry_committed_version(CatalogEntry* entry);

// True when the entry file <member>.<type> exists in the library.
bool host_entry_exists(std::string_view library, std::string_view member, std::string_view type);
