// Passwords of catalog entries: salted hashes ("salt:hash" in hex, PBKDF2-HMAC-SHA256), the sidecar
// file that holds one, and the option text that gives one (yhpwpst).
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "entry_files.h"
#include "storage_internal.h"
#include "voqhost/catalog.h"
#include "voqhost/messages.h"
#include "voqhost/strings.h"

namespace fs = std::filesystem;
using namespace voq::host::storage;

namespace {

// These sizes and the iteration count are not recorded in the password file, so changing one makes
// existing hashes stop matching. A stored text is 32 hex digits, a colon and 64 hex digits, 97
// characters.
constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32;
constexpr int kIterations = 20000;

std::string to_hex(const unsigned char* bytes, int n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < n; ++i) {
    s += digits[bytes[i] >> 4];
    s += digits[bytes[i] & 15];
  }
  return s;
}

// Takes only the lower-case digits to_hex writes: "a7" gives 10 * 16 + 7 = 167. An odd length or
// another character fails, possibly with some bytes already in out. Empty text succeeds with no
// bytes, so callers check the size.
bool from_hex(std::string_view hex, std::vector<unsigned char>* out) {
  if (hex.size() % 2 != 0) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  out->clear();
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<unsigned char>(hi * 16 + lo));
  }
  return true;
}

bool derive(std::string_view password, const unsigned char* salt, unsigned char* out) {
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt, kSaltBytes, kIterations,
                           EVP_sha256(), kHashBytes, out) == 1;
}

}  // namespace

namespace voq::host::storage {

// A fresh random salt makes two hashes of one password differ. Returns an empty string on failure;
// store_password_hash takes an empty hash as an order to remove the file, so the result must be
// checked before it is passed on.
std::string password_hash(std::string_view password) {
  unsigned char salt[kSaltBytes];
  unsigned char hash[kHashBytes];
  if (RAND_bytes(salt, kSaltBytes) != 1 || !derive(password, salt, hash)) return std::string();
  std::string s = to_hex(salt, kSaltBytes) + ":" + to_hex(hash, kHashBytes);
  // A plain memset before the array goes out of scope could be optimized away; OPENSSL_cleanse is
  // not.
  OPENSSL_cleanse(hash, sizeof hash);
  return s;
}

bool password_matches(std::string_view stored, std::string_view password) {
  std::size_t colon = stored.find(':');
  if (colon == std::string_view::npos) return false;
  std::vector<unsigned char> salt, want;
  // The sizes must be checked before derive and CRYPTO_memcmp, which read fixed numbers of bytes
  // from these vectors whatever their length.
  if (!from_hex(stored.substr(0, colon), &salt) || !from_hex(stored.substr(colon + 1), &want) ||
      salt.size() != kSaltBytes || want.size() != kHashBytes) {
    return false;
  }
  unsigned char got[kHashBytes];
  // CRYPTO_memcmp takes the same time wherever the first difference lies, unlike memcmp.
  bool ok = derive(password, salt.data(), got) && CRYPTO_memcmp(got, want.data(), kHashBytes) == 0;
  OPENSSL_cleanse(got, sizeof got);
  return ok;
}

// Returns 1 with the hash, 0 when the file is missing or its first line is empty, -1 with errno
// set when it can't be read, and -2 when it is not a regular file.
int read_password_hash(const fs::path& path, std::string* hash) {
  bool not_regular = false;
  const int fd = open_regular_file(path, &not_regular);
  if (fd < 0) return not_regular ? -2 : errno == ENOENT ? 0 : -1;
  std::string text;
  char buffer[256];
  ssize_t n = 0;
  for (;;) {
    n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // Only the first line counts, so reading stops at its newline. A file without one is read to
    // its end and taken whole.
    if (text.find('\n') != std::string::npos) break;
  }
  const int err = errno;
  close(fd);
  if (n < 0) {
    errno = err;
    return -1;
  }
  *hash = text.substr(0, text.find('\n'));
  return hash->empty() ? 0 : 1;
}

// On success the caller owns the staged file and must rename it into place or unlink it. On
// failure nothing is left behind and errno tells why.
bool stage_password_file(const fs::path& path, const std::string& hash, fs::path* staged) {
  fs::path tmp;
  const int fd = make_version_file(path, &tmp);
  if (fd < 0) return false;
  const std::string line = hash + "\n";
  int error = 0;
  // The mode is narrowed before the hash is written, since make_version_file grants what the umask
  // allows. The fsync comes before any rename, so that a crash does not leave the final name on
  // unwritten contents.
  const bool ok =
      fchmod(fd, 0600) == 0 && write_all(fd, line.data(), line.size(), 0, &error) && fsync(fd) == 0;
  // write_all reports through error, the other calls through errno; it is saved here because close
  // and unlink may change it.
  const int err = error != 0 ? error : errno;
  close(fd);
  if (ok) {
    *staged = std::move(tmp);
    return true;
  }
  unlink(tmp.c_str());
  errno = err;
  return false;
}

// Writes or removes the password sidecar: a new file renamed into place, readable by the owner only.
bool store_password_hash(const fs::path& path, const std::string& hash) {
  std::error_code ec;
  // Removing a file that does not exist sets no error, so it counts as success.
  if (hash.empty()) return fs::remove(path, ec), !ec;
  fs::path tmp;
  if (!stage_password_file(path, hash, &tmp)) return false;
  if (rename(tmp.c_str(), path.c_str()) == 0) return true;
  const int err = errno;
  unlink(tmp.c_str());
  errno = err;
  return false;
}

}  // namespace voq::host::storage

// Every option writes the same 8-byte field, so the last one given wins. Empty text returns 0 and
// leaves the field untouched; a refusal may come after an earlier option has already filled it.
long yhpwpst(const char* options, char* password_field8, int /*flags*/) {
  if (options == nullptr || password_field8 == nullptr) return kHostEntryBadOptions;
  std::string_view text(options);
  std::size_t i = 0;
  // Never with the text or a value: they hold a password.
  auto refuse = [](const std::string& why) {
    ypmlog(voq::msg132::kEntryOptionsRefused, why);
    return kHostEntryBadOptions;
  };
  const std::string known = "the options are PW=, PASSWORD=, READ=, WRITE=, ALTER= and PWENV=";
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == ',')) ++i;
    if (i >= text.size()) break;
    std::size_t eq = text.find('=', i);
    if (eq == std::string_view::npos) return refuse("an option is NAME=value, and " + known);
    // Blanks before the equals sign are dropped and case is ignored: in "pw =X" eq is 3, and "pw "
    // becomes PW.
    std::string key = upper(field_text(text.substr(i, eq - i)));
    if (key != "PW" && key != "PASSWORD" && key != "READ" && key != "WRITE" && key != "ALTER" &&
        key != "PWENV")
      return refuse(known);
    std::size_t v = eq + 1;
    std::string value;
    if (v < text.size() && (text[v] == '\'' || text[v] == '"')) {
      char q = text[v];
      // The value runs to the next quote of the same kind, so it can hold blanks, commas and the
      // other quote. In PW='A B' the quotes are at 3 and 7, the value is A B, and i moves on to 8.
      std::size_t end = text.find(q, v + 1);
      if (end == std::string_view::npos) return refuse("the quoted value of " + key + "= is not closed");
      value = std::string(text.substr(v + 1, end - v - 1));
      i = end + 1;
    } else {
      std::size_t end = v;
      while (end < text.size() && text[end] != ' ' && text[end] != ',') ++end;
      value = std::string(text.substr(v, end - v));
      i = end;
    }
    if (key == "PWENV") {
      // The password is the value of an environment variable, so that it shows on no command line.
      const char* from = name_ok(value) ? std::getenv(value.c_str()) : nullptr;
      if (from == nullptr || *from == '\0') {
        ypmlog(voq::msg132::kPasswordVariableUnset, value);
        return kHostEntryBadOptions;
      }
      value = from;
    }
    // Checked after PWENV= is resolved, so a password from the environment obeys the same limit. A
    // blank right after the equals sign gives an empty value and is refused here.
    if (value.empty() || value.size() > 8)
      return refuse("a password has 1 to 8 characters, and the one " + key + "= gives has " +
                    std::to_string(value.size()));
    vzstmov(password_field8, 8, value.data(), static_cast<int>(value.size()));
  }
  return 0;
}
