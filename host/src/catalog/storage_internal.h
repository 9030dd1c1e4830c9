// Helpers shared by the host's storage files (catalog entries, data sets, formats). Not installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace voq::host::storage {

std::string upper(std::string_view s);
std::string lower(std::string_view s);
// A blank- or NUL-padded field without its padding.
std::string field_text(std::string_view field);
// The host name rule on a whole text.
bool name_ok(std::string_view name);

// Salted password hashes ("salt:hash" in hex, PBKDF2-HMAC-SHA256) and their check.
std::string password_hash(std::string_view password);
bool password_matches(std::string_view stored, std::string_view password);
// The password sidecar of an entry: 1 with the stored hash in *hash, 0 when the entry has none; when it
// is there but cannot be read, -1 (errno set) or -2 (no regular file), so that the entry is refused
// rather than taken as unprotected. And its replacement (an empty hash removes it): false when
// it cannot be written or removed.
int read_password_hash(const std::filesystem::path& path, std::string* hash);
bool store_password_hash(const std::filesystem::path& path, const std::string& hash);
// A password file of hash written and synced beside path as a version of it (readable by the owner
// only), for its writer to rename into place: true with *staged set, or false with errno set and
// nothing left.
bool stage_password_file(const std::filesystem::path& path, const std::string& hash,
                         std::filesystem::path* staged);

// Writes all length bytes at offset, retrying short writes; false with *error set on failure.
bool write_all(int fd, const char* data, std::size_t length, int64_t offset, int* error);

// Catalog entries and data sets are numbered as they are opened, in one count (host_open_mark).
uint64_t next_open_number();
// Discards (ycclose 1) the catalog entries opened for output or update after open number `mark`.
void discard_entries_since(uint64_t mark);

// An output closed with commit while an output stage is open (output_stage.h): everything that
// could fail before its rename is done. commit() renames it into place; destroyed without that, it
// is removed and what it would have replaced stays as it was.
class StagedOutput {
 public:
  virtual ~StagedOutput() = default;
  // 0, or -1 after one message naming the output.
  virtual int commit() = 0;
  // LIBRARY.MEMBER(.TYPE), for messages.
  virtual std::string name() const = 0;
};
// Whether an output stage is open.
bool output_stage_open();
// Hands an output over to the open stage. When memory runs out (std::bad_alloc), the output is
// taken back as it goes.
void stage_output(std::unique_ptr<StagedOutput> output);

}  // namespace voq::host::storage
