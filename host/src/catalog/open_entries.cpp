// The open catalog entries (see catalog_entry_internal.h).
#include <unistd.h>

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "catalog_entry_internal.h"

namespace voq::host::storage {

std::unordered_map<CatalogEntry*, std::unique_ptr<CatalogEntry>>& open_entries() {
  static std::unordered_map<CatalogEntry*, std::unique_ptr<CatalogEntry>> m;
  return m;
}

// Held around every look-up (shared) and change (exclusive) of open_entries(): worker threads read and
// write entries of their own while another thread opens or closes one (a temporary entry is closed in
// the background). Look-ups come with every read and write, so they do not wait for each other.
std::shared_mutex& open_entries_lock() {
  static std::shared_mutex m;
  return m;
}

CatalogEntry* checked(CatalogEntry* entry) {
  if (entry == nullptr) return nullptr;
  std::shared_lock<std::shared_mutex> lock(open_entries_lock());
  return open_entries().count(entry) == 0 ? nullptr : entry;
}

void forget(CatalogEntry* entry) {
  std::unique_ptr<CatalogEntry> gone;
  {
    std::lock_guard<std::shared_mutex> lock(open_entries_lock());
    auto it = open_entries().find(entry);
    if (it != open_entries().end()) {
      gone = std::move(it->second);
      open_entries().erase(it);
    }
  }
  // Outside the lock: closing a large temporary file frees its blocks, which can take a while.
  if (entry->fd >= 0) close(entry->fd);
}

// Takes an entry out of the open entries without closing its file.
std::unique_ptr<CatalogEntry> take_open(CatalogEntry* entry) {
  std::lock_guard<std::shared_mutex> lock(open_entries_lock());
  auto it = open_entries().find(entry);
  std::unique_ptr<CatalogEntry> taken = std::move(it->second);
  open_entries().erase(it);
  return taken;
}

}  // namespace voq::host::storage
