// The record of an open catalog entry, shared by the entry's reads and writes (catalog_entry.cpp) and
// the life cycle of its new version (entry_version.cpp). Every open entry is kept in open_entries()
// until ycclose ends it.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "entry_files.h"
#include "entry_version.h"
#include "storage_internal.h"
#include "voqhost/catalog.h"

struct CatalogEntry {
  enum class Kind { kInput, kOutput, kUpdate, kTemporary };
  Kind kind = Kind::kInput;
  int fd = -1;
  // The new version at version_path that fd is, from kWriting on (output, or update after a write).
  voq::host::storage::VersionState version = voq::host::storage::VersionState::kNone;
  bool private_entry = false;  // committed private to this process (host_entry_make_private)
  int64_t position = 0;
  std::filesystem::path final_path;
  std::filesystem::path version_path;
  std::filesystem::path password_path;
  std::string new_password_hash;  // protects the entry once committed
  std::string name;               // LIBRARY.MEMBER.TYPE, for messages
  std::unique_ptr<voq::host::storage::BlockSums>
      sums;                             // checksums of the committed version being read, if it has them
  voq::host::storage::WriterLock lock;  // held by output and update opens until ycclose
  uint64_t opened = 0;                  // its number among the opens (host_open_mark)
  // The sum file as it was before a commit wrote the version's sums (nothing: there was none), so
  // that a commit taken back leaves it byte for byte.
  std::optional<std::string> sums_before;
  // A password this commit gives: its file staged beside the entry until the entry is renamed
  // (empty: none staged; kPasswordPlaced once it is in place), and the password file as it was before.
  std::filesystem::path password_version;
  std::optional<std::string> password_before;
  std::mutex verify_mutex;  // held around checking blocks against sums
  bool registered = false;  // kept among the open entries (from then on ycclose ends it)

  // An entry that memory ran out for before it was kept among the open ones takes its new version
  // with it.
  ~CatalogEntry() {
    if (!registered && has_version()) unlink(version_path.c_str());
  }

  bool has_version() const { return version != voq::host::storage::VersionState::kNone; }
  bool failed() const { return version == voq::host::storage::VersionState::kFailed; }
};

namespace voq::host::storage {

std::unordered_map<CatalogEntry*, std::unique_ptr<CatalogEntry>>& open_entries();
// Held around every look-up (shared) and change (exclusive) of open_entries().
std::shared_mutex& open_entries_lock();
// The entry when it is open, else nullptr.
CatalogEntry* checked(CatalogEntry* entry);
std::string errno_text(int e);
// Takes an entry out of the open ones and closes its file.
void forget(CatalogEntry* entry);
// Takes an entry out of the open ones without closing its file (it must be open).
std::unique_ptr<CatalogEntry> take_open(CatalogEntry* entry);

}  // namespace voq::host::storage
