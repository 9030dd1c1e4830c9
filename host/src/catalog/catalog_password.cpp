// Salted password hashes for catalog entries: "salt:hash" in hex, PBKDF2-HMAC-SHA256.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <string>
#include <vector>

#include "storage_internal.h"

namespace {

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

std::string password_hash(std::string_view password) {
  unsigned char salt[kSaltBytes];
  unsigned char hash[kHashBytes];
  if (RAND_bytes(salt, kSaltBytes) != 1 || !derive(password, salt, hash)) return std::string();
  std::string s = to_hex(salt, kSaltBytes) + ":" + to_hex(hash, kHashBytes);
  OPENSSL_cleanse(hash, sizeof hash);
  return s;
}

bool password_matches(std::string_view stored, std::string_view password) {
  std::size_t colon = stored.find(':');
  if (colon == std::string_view::npos) return false;
  std::vector<unsigned char> salt, want;
  if (!from_hex(stored.substr(0, colon), &salt) || !from_hex(stored.substr(colon + 1), &want) ||
      salt.size() != kSaltBytes || want.size() != kHashBytes) {
    return false;
  }
  unsigned char got[kHashBytes];
  bool ok = derive(password, salt.data(), got) && CRYPTO_memcmp(got, want.data(), kHashBytes) == 0;
  OPENSSL_cleanse(got, sizeof got);
  return ok;
}

}  // namespace voq::host::storage
