// The life cycle of a catalog entry's new version.
#include "entry_version.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace voq::host::storage {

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

bool finish_sums(int fd, const fs::path& entry) {
  struct stat st {};
  std::vector<SumRecord> records;
  if (fstat(fd, &st) != 0 || read_sum_file(entry, &records) != 1) return false;
  if (records.size() < 2 || records[1].superseded || records[0].inode != static_cast<uint64_t>(st.st_ino))
    return true;
  records[1].superseded = true;
  return store_sum_file(entry, records);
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
