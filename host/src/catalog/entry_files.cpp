// Writer locks, the sweep of versions left by dead writers, and block checksums (see entry_files.h).
#include "entry_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "storage_internal.h"
#include "voqhost/interrupt.h"
#include "voqhost/symbols.h"

namespace fs = std::filesystem;

namespace voq::host::storage {

int make_version_file(const fs::path& target, fs::path* made) {
  std::string templ = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  int fd = mkostemp(templ.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  try {
    *made = templ;
  } catch (...) {  // no memory for its name: the file goes before the failure is passed on
    unlink(templ.c_str());
    close(fd);
    throw;
  }
  return fd;
}

int open_regular_file(const fs::path& path, bool* not_regular) {
  *not_regular = false;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    const int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    *not_regular = true;
    close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

std::string errno_text(int e) {
  return std::error_code(e, std::generic_category()).message();
}

bool read_side_file(const fs::path& path, std::optional<std::string>* bytes) {
  bytes->reset();
  bool not_regular = false;
  const int fd = open_regular_file(path, &not_regular);
  if (fd < 0 && not_regular) errno = EINVAL;
  if (fd < 0) return !not_regular && errno == ENOENT;
  std::string content;
  char buffer[1 << 14];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      close(fd);
      errno = err;
      return false;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  *bytes = std::move(content);
  return true;
}

bool restore_side_file(const fs::path& path, const std::optional<std::string>& bytes) {
  if (!bytes) return unlink(path.c_str()) == 0 || errno == ENOENT;
  fs::path version;
  const int fd = make_version_file(path, &version);
  if (fd < 0) return false;
  int error = 0;
  const bool written = write_all(fd, bytes->data(), bytes->size(), 0, &error) && fsync(fd) == 0;
  close(fd);
  if (written && rename(version.c_str(), path.c_str()) == 0) return true;
  unlink(version.c_str());
  return false;
}

bool copy_contents(int from, int to) {
  char buffer[1 << 16];
  int64_t offset = 0;
  for (;;) {
    ssize_t n = pread(from, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    int error = 0;
    if (!write_all(to, buffer, static_cast<std::size_t>(n), offset, &error)) return false;
    offset += n;
  }
}

void sync_directory(const fs::path& dir) {
  int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d >= 0) {
    fsync(d);
    close(d);
  }
}

bool write_all(int fd, const char* data, std::size_t length, int64_t offset, int* error) {
  while (length > 0) {
    ssize_t n = pwrite(fd, data, length, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = errno;
      return false;
    }
    data += n;
    length -= static_cast<std::size_t>(n);
    offset += n;
  }
  return true;
}

namespace {

fs::path lock_path(const fs::path& target) {
  return target.parent_path() / ("." + target.filename().string() + ".lock");
}

double configured_wait() {
  auto v = yjsymuq("VOQ_LOCK_WAIT");
  if (!v) return 0;
  char* end = nullptr;
  double s = std::strtod(v->c_str(), &end);
  return end != v->c_str() && s > 0 ? s : 0;
}

// The lock file of target, opened (made when missing).
int open_lock_file(const fs::path& target) {
  return open(lock_path(target).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
}

bool try_flock(int fd) {
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

std::string version_owner(const std::string& file) {
  if (file.size() < 9 || file[0] != '.') return {};
  std::size_t dot = file.rfind('.');
  if (dot == 0 || file.size() - dot != 7) return {};
  for (std::size_t i = dot + 1; i < file.size(); ++i)
    if (!std::isalnum(static_cast<unsigned char>(file[i]))) return {};
  std::string name = file.substr(1, dot - 1);
  for (const char* side : {".pw", ".sum"}) {
    std::size_t n = std::strlen(side);
    if (name.size() > n && name.compare(name.size() - n, n, side) == 0) name.resize(name.size() - n);
  }
  return name;
}

std::vector<std::string> directory_files(const fs::path& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent* e = readdir(d)) names.emplace_back(e->d_name);
  closedir(d);
  return names;
}

WriterLock::~WriterLock() {
  if (fd_ < 0) return;
  // The lock file goes while still locked; a writer that opened it before finds it unlinked once it
  // gets the lock, and starts again with a new one.
  unlink(path_.c_str());
  close(fd_);
}

bool WriterLock::take(const fs::path& target, double wait_seconds) {
  if (fd_ >= 0) return true;
  if (wait_seconds < 0) wait_seconds = configured_wait();
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(wait_seconds);
  fs::path path = lock_path(target);
  for (;;) {
    int fd = open_lock_file(target);
    if (fd < 0) return false;
    if (try_flock(fd)) {
      struct stat held {
      }, named{};
      if (fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
          held.st_dev == named.st_dev) {
        fd_ = fd;
        path_ = std::move(path);  // no allocation: the lock is never held without its path
        return true;
      }
      close(fd);  // the lock file of a writer that has finished since: take the current one
      continue;
    }
    int err = errno;
    close(fd);
    if (err == EWOULDBLOCK && host_interrupted()) err = EINTR;
    if (err != EWOULDBLOCK || std::chrono::steady_clock::now() >= until) {
      errno = err;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void claim_work_directory(const fs::path& work, const fs::path& temp) {
  // The lock is taken on a file of another name and only then renamed to ".lock", so a sweep never
  // sees a lock file that is not yet held.
  fs::path claim = work / ".lock.new";
  int fd = open(claim.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (!try_flock(fd) || rename(claim.c_str(), (work / ".lock").c_str()) != 0) {
    close(fd);
    return;
  }
  // fd stays open (and locked) for the life of the process.
  for (const std::string& name : directory_files(temp)) {
    if (name.rfind("voqwork-", 0) != 0) continue;
    fs::path other = temp / name;
    if (other == work) continue;
    int other_fd = open((other / ".lock").c_str(), O_RDWR | O_CLOEXEC);
    if (other_fd < 0) continue;  // being made, or made before work directories were locked
    if (try_flock(other_fd)) {
      std::error_code ec;
      fs::remove_all(other, ec);
    }
    close(other_fd);
  }
}

// ---------------------------------------------------------------------------------------------
// CRC-32C (Castagnoli), with the SSE 4.2 instruction where the processor has it.

namespace {

constexpr uint32_t kCrcPolynomial = 0x82f63b78;  // reflected

std::array<uint32_t, 256> make_crc_table() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kCrcPolynomial : c >> 1;
    t[i] = c;
  }
  return t;
}

uint32_t crc_portable(const unsigned char* p, std::size_t n, uint32_t crc) {
  static const std::array<uint32_t, 256> table = make_crc_table();
  while (n-- > 0) crc = table[(crc ^ *p++) & 0xff] ^ (crc >> 8);
  return crc;
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) uint32_t crc_sse42(const unsigned char* p, std::size_t n, uint32_t crc) {
  uint64_t c = crc;
  while (n >= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    c = __builtin_ia32_crc32di(c, word);
    p += 8;
    n -= 8;
  }
  uint32_t c32 = static_cast<uint32_t>(c);
  while (n-- > 0) c32 = __builtin_ia32_crc32qi(c32, *p++);
  return c32;
}
#endif

}  // namespace

uint32_t crc32c(const void* data, std::size_t length, uint32_t crc) {
  auto* p = static_cast<const unsigned char*>(data);
  crc = ~crc;
#if defined(__x86_64__)
  static const bool hardware = __builtin_cpu_supports("sse4.2");
  if (hardware) return ~crc_sse42(p, length, crc);
#endif
  return ~crc_portable(p, length, crc);
}

// ---------------------------------------------------------------------------------------------
// The sum file, little-endian: "VOQSUM02", block size and record count (uint32); per record the
// version's size and inode (uint64), flags (uint32, 1 = checked, 2 = superseded) and block count
// (uint32), then one CRC-32C per block; last the CRC-32C of everything before it. The first record
// is the newest. (Files written before the superseded flag read as if every replaced record were
// pending: the flag only narrows what a replaced record is taken for.)
// A file of the first format ("VOQSUM01": block size, block count, size, inode, the sums, the CRC)
// holds one checked record.

namespace {

constexpr char kSumMagic1[8] = {'V', 'O', 'Q', 'S', 'U', 'M', '0', '1'};
constexpr char kSumMagic2[8] = {'V', 'O', 'Q', 'S', 'U', 'M', '0', '2'};
constexpr uint32_t kRecordChecked = 1;
constexpr uint32_t kRecordSuperseded = 2;

void put_le(std::string* out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

uint64_t get_le(const unsigned char* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

bool read_full(int fd, void* buffer, std::size_t length, int64_t offset) {
  auto* out = static_cast<char*>(buffer);
  while (length > 0) {
    ssize_t n = pread(fd, out, length, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    out += n;
    length -= static_cast<std::size_t>(n);
    offset += n;
  }
  return true;
}

bool write_full(int fd, const char* data, std::size_t length) {
  int64_t offset = 0;
  while (length > 0) {
    ssize_t n = pwrite(fd, data, length, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    data += n;
    length -= static_cast<std::size_t>(n);
    offset += n;
  }
  return true;
}

uint64_t block_count(uint64_t size) {
  return (size + kChecksumBlock - 1) / kChecksumBlock;
}

// The records of a sum file's bytes; false when they are not a whole, undamaged sum file.
bool parse_sum_file(const std::vector<unsigned char>& bytes, std::vector<SumRecord>* records) {
  if (bytes.size() < 8 + 4 + 4 + 4) return false;
  const std::size_t body = bytes.size() - 4;
  if (crc32c(bytes.data(), body) != get_le(&bytes[body], 4)) return false;
  if (get_le(&bytes[8], 4) != kChecksumBlock) return false;
  const bool first_format = std::memcmp(bytes.data(), kSumMagic1, 8) == 0;
  if (!first_format && std::memcmp(bytes.data(), kSumMagic2, 8) != 0) return false;
  std::size_t at = 12;
  const uint64_t record_count = first_format ? 1 : get_le(&bytes[at], 4);
  if (!first_format) at += 4;
  for (uint64_t r = 0; r < record_count; ++r) {
    SumRecord record;
    uint64_t count = 0;
    if (first_format) {
      if (body - at < 4 + 16) return false;
      count = get_le(&bytes[at], 4);
      record.size = get_le(&bytes[at + 4], 8);
      record.inode = get_le(&bytes[at + 12], 8);
      at += 20;
    } else {
      if (body - at < 24) return false;
      record.size = get_le(&bytes[at], 8);
      record.inode = get_le(&bytes[at + 8], 8);
      record.checked = (get_le(&bytes[at + 16], 4) & kRecordChecked) != 0;
      record.superseded = (get_le(&bytes[at + 16], 4) & kRecordSuperseded) != 0;
      count = get_le(&bytes[at + 20], 4);
      at += 24;
    }
    if (count != (record.checked ? block_count(record.size) : 0) || (body - at) / 4 < count) return false;
    record.sums.resize(count);
    for (uint64_t i = 0; i < count; ++i)
      record.sums[i] = static_cast<uint32_t>(get_le(&bytes[at + 4 * i], 4));
    at += 4 * count;
    records->push_back(std::move(record));
  }
  return at == body && !records->empty();
}

}  // namespace

int read_sum_file(const fs::path& entry, std::vector<SumRecord>* records) {
  bool not_regular = false;
  int sfd = open_regular_file(sums_path(entry), &not_regular);
  if (sfd < 0) return not_regular ? -2 : errno == ENOENT ? 0 : -1;
  struct stat sst {};
  std::vector<unsigned char> bytes;
  bool ok = fstat(sfd, &sst) == 0;
  int err = errno;
  if (ok && sst.st_size <= (off_t{1} << 32)) {
    bytes.resize(static_cast<std::size_t>(sst.st_size));
    ok = read_full(sfd, bytes.data(), bytes.size(), 0);
    err = errno;
  }
  close(sfd);
  if (!ok && err != EIO) {
    errno = err;
    return -1;
  }
  return ok && parse_sum_file(bytes, records) ? 1 : -2;
}

namespace {

// Whether the first block of fd has the checksum of the record's first block.
bool first_block_matches(int fd, const SumRecord& record) {
  if (record.sums.empty()) return true;
  std::vector<unsigned char> block(static_cast<std::size_t>(std::min<uint64_t>(kChecksumBlock, record.size)));
  return read_full(fd, block.data(), block.size(), 0) && crc32c(block.data(), block.size()) == record.sums[0];
}

// The record that describes the file (size, inode) with contents fd.
struct Match {
  const SumRecord* record = nullptr;  // null: no record fits
  bool replaced = false;              // the file is a version that a finished commit replaced
};

// In order: the committed record of the file's inode and size; a pending replaced record of its
// inode (a crash between the renames of a commit left that version in place); the committed record
// of its size whose first block matches (a copied library); a replaced record of its size whose
// first block matches (an older version put back). Last, for damage: the committed record of its
// size, or a pending one of its inode, whose blocks will then be found damaged.
Match find_record(const std::vector<SumRecord>& records, int fd, uint64_t size, uint64_t inode) {
  const SumRecord& current = records.front();
  const auto replaced = [&](auto&& fits) -> const SumRecord* {
    for (std::size_t i = 1; i < records.size(); ++i)
      if (fits(records[i])) return &records[i];
    return nullptr;
  };
  const auto pending_of_inode = [&](const SumRecord& r) {
    return !r.superseded && r.inode == inode && r.inode != current.inode;
  };
  if (current.inode == inode && current.size == size &&
      (!current.checked || first_block_matches(fd, current)))
    return {&current};
  if (const SumRecord* r = replaced([&](const SumRecord& r) {
        return pending_of_inode(r) && (!r.checked || (r.size == size && first_block_matches(fd, r)));
      }))
    return {r};
  if (current.checked && current.size == size && first_block_matches(fd, current)) return {&current};
  if (const SumRecord* r = replaced(
          [&](const SumRecord& r) { return r.checked && r.size == size && first_block_matches(fd, r); }))
    return {r, true};
  if (current.checked && current.size == size) return {&current};
  if (const SumRecord* r =
          replaced([&](const SumRecord& r) { return pending_of_inode(r) && r.checked && r.size == size; }))
    return {r};
  return {};
}

}  // namespace

bool has_pending(const std::vector<SumRecord>& records) {
  for (std::size_t i = 1; i < records.size(); ++i)
    if (!records[i].superseded) return true;
  return false;
}

namespace {

std::string encode_sum_file(const std::vector<SumRecord>& records) {
  std::string out(kSumMagic2, 8);
  put_le(&out, kChecksumBlock, 4);
  put_le(&out, records.size(), 4);
  for (const SumRecord& r : records) {
    put_le(&out, r.size, 8);
    put_le(&out, r.inode, 8);
    put_le(&out, (r.checked ? kRecordChecked : 0) | (r.superseded ? kRecordSuperseded : 0), 4);
    put_le(&out, r.sums.size(), 4);
    for (uint32_t sum : r.sums) put_le(&out, sum, 4);
  }
  put_le(&out, crc32c(out.data(), out.size()), 4);
  return out;
}

}  // namespace

bool store_sum_file(const fs::path& entry, const std::vector<SumRecord>& records) {
  const std::string out = encode_sum_file(records);
  const fs::path path = sums_path(entry);
  fs::path tmp;
  int sfd = make_version_file(path, &tmp);
  if (sfd < 0) return false;
  bool ok = write_full(sfd, out.data(), out.size()) && fsync(sfd) == 0;
  int err = errno;
  close(sfd);
  if (ok && rename(tmp.c_str(), path.c_str()) == 0) return true;
  err = ok ? errno : err;
  unlink(tmp.c_str());
  errno = err;
  return false;
}

bool block_sums_of(int fd, uint64_t size, std::vector<uint32_t>* sums) {
  const uint64_t count = block_count(size);
  sums->clear();
  sums->reserve(count);
  std::vector<unsigned char> block(kChecksumBlock);
  for (uint64_t b = 0; b < count; ++b) {
    const uint64_t start = b * kChecksumBlock;
    const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(kChecksumBlock, size - start));
    if (!read_full(fd, block.data(), n, static_cast<int64_t>(start))) return false;
    sums->push_back(crc32c(block.data(), n));
  }
  return true;
}

fs::path sums_path(const fs::path& entry) {
  return entry.string() + ".sum";
}

SumsFound load_sums(const fs::path& entry, int fd, std::unique_ptr<BlockSums>* sums, std::string* why) {
  sums->reset();
  struct stat st {};
  if (fstat(fd, &st) != 0) return SumsFound::kUnreadable;
  std::vector<SumRecord> records;
  const int read = read_sum_file(entry, &records);
  switch (read) {
    case 0:
      return SumsFound::kNone;
    case -1:
      return SumsFound::kUnreadable;
    case -2:
      *why = "its checksum file " + sums_path(entry).filename().string() + " is damaged";
      return SumsFound::kDamaged;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const Match match = find_record(records, fd, size, static_cast<uint64_t>(st.st_ino));
  const SumRecord* record = match.record;
  if (record == nullptr) {
    *why = "its length " + std::to_string(size) + " is not the length " +
           std::to_string(records.front().size) + " its checksums describe";
    return SumsFound::kDamaged;
  }
  if (match.replaced) return SumsFound::kReplaced;
  if (!record->checked) return SumsFound::kNone;
  auto found = std::make_unique<BlockSums>();
  found->size = record->size;
  found->sums = record->sums;
  found->verified.assign(found->sums.size(), 0);
  if (record == &records.front()) {
    for (std::size_t i = 1; i < records.size(); ++i)
      if (records[i].checked && records[i].size == size) found->replaced = records[i].sums;
  }
  *sums = std::move(found);
  return SumsFound::kChecked;
}

bool verify_blocks(int fd, BlockSums* sums, int64_t position, uint64_t length, int64_t* bad_block,
                   bool* replaced_block) {
  *replaced_block = false;
  // Bytes past the described size are not there: the read itself comes back short.
  const uint64_t from = static_cast<uint64_t>(position);
  if (length == 0 || from >= sums->size) return true;
  const uint64_t to = std::min<uint64_t>(sums->size, from + length);
  static thread_local std::vector<unsigned char> block(kChecksumBlock);
  for (uint64_t b = from / kChecksumBlock; b <= (to - 1) / kChecksumBlock; ++b) {
    if (sums->verified[b]) continue;
    const uint64_t start = b * kChecksumBlock;
    const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(kChecksumBlock, sums->size - start));
    if (!read_full(fd, block.data(), n, static_cast<int64_t>(start))) {
      *bad_block = -1;
      return false;
    }
    if (const uint32_t crc = crc32c(block.data(), n); crc != sums->sums[b]) {
      *bad_block = static_cast<int64_t>(b);
      *replaced_block = b < sums->replaced.size() && crc == sums->replaced[b];
      return false;
    }
    sums->verified[b] = 1;
  }
  return true;
}

std::optional<SumRecord> committed_record(const fs::path& entry) {
  bool not_regular = false;
  int fd = open_regular_file(entry, &not_regular);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<SumRecord> found;
  std::vector<SumRecord> records;
  if (fstat(fd, &st) == 0) {
    const uint64_t size = static_cast<uint64_t>(st.st_size), inode = static_cast<uint64_t>(st.st_ino);
    const int read = read_sum_file(entry, &records);
    if (read == 0) {
      found = SumRecord{size, inode, false, false, {}};
    } else if (read == 1) {
      for (const SumRecord& r : records) {
        if (r.inode == inode && r.size == size) {
          found = r;
          break;
        }
      }
    }
  }
  close(fd);
  return found;
}

AcceptOutcome accept_replaced_version(const fs::path& entry, std::string* why) {
  bool not_regular = false;
  int fd = open_regular_file(entry, &not_regular);
  if (fd < 0 && not_regular) *why = "it is not a regular file";
  if (fd < 0) return not_regular ? AcceptOutcome::kNotAVersion : AcceptOutcome::kFailed;
  struct stat st {};
  std::vector<SumRecord> records;
  std::vector<uint32_t> sums;
  int read = -1;
  bool ok = fstat(fd, &st) == 0 && (read = read_sum_file(entry, &records)) >= 0;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (ok && read == 1) ok = block_sums_of(fd, size, &sums);
  int err = errno;
  close(fd);
  if (!ok && read == -2) {
    *why = "its checksum file " + sums_path(entry).filename().string() + " is damaged";
    return AcceptOutcome::kNotAVersion;
  }
  if (!ok) {
    errno = err;
    return AcceptOutcome::kFailed;
  }
  if (read == 0) return AcceptOutcome::kAlreadyCurrent;
  // The version the file is, block for block: the committed one, or a replaced one.
  const SumRecord* version = nullptr;
  for (const SumRecord& r : records)
    if (r.checked && r.size == size && r.sums == sums) {
      version = &r;
      break;
    }
  if (version == &records.front()) return AcceptOutcome::kAlreadyCurrent;
  if (version == nullptr) {
    *why = "it is no version its checksum file describes, whole and undamaged";
    return AcceptOutcome::kNotAVersion;
  }
  std::vector<SumRecord> accepted = {*version, records.front()};
  accepted[0].inode = static_cast<uint64_t>(st.st_ino);
  accepted[0].superseded = false;
  accepted[1].superseded = true;
  return store_sum_file(entry, accepted) ? AcceptOutcome::kAccepted : AcceptOutcome::kFailed;
}

}  // namespace voq::host::storage
