/*
 * Packs plain bytes three at a time into 4-byte blocks by modular exponentiation and unpacks them
 * with the inverse exponent. The buffer routines cut a text into chunks and hand them to the
 * in-place routines, which fetch the key pair, run cipher_blocks into a work block and copy the
 * result back over their input. Both directions must cut chunks exactly as cipher_stored_length
 * counts them, or streams are read from wrong offsets.
 */
#include "common/stored_cipher.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "voqhost/memory.h"
#include "voqhost/messages.h"
#include "voqhost/strings.h"
#include "voqhost/symbols.h"

namespace {

constexpr int kWorkFlags = 4;

bool parse_word(const std::string& text, uint32_t* out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  // Base 0 accepts decimal, 0x hexadecimal and, after a leading 0, octal: "010" reads as 8. The
  // whole text must be used up, so "12x" fails.
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || end == text.c_str() || *end != '\0' || v > 0xffffffffull || text[0] == '-') return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// Chaining mask from the modulus' top byte: the highest power of two not above it, minus 1.
uint32_t chaining_mask(uint32_t top) {
  // Top byte 0xff gives 128 - 1 = 127. A masked chaining byte thus stays below the modulus' top
  // byte, which keeps the block value below the modulus; a larger value could not be recovered by
  // deciphering.
  uint32_t power = 1;
  while (power * 2 <= top) power *= 2;
  return power - 1;
}

uint32_t raise(uint32_t value, const uint32_t* exponent, const uint32_t* modulus) {
  uint32_t r;
  mod_pow(&value, exponent, modulus, &r);
  return r;
}

void* work_buffer(std::size_t size) {
  return ymalloc(kGeneralPool, std::max<std::size_t>(size, 1), kWorkFlags);
}

}  // namespace

bool stored_cipher_keys(CipherKeyPair* keys) {
  std::optional<std::string> setting = yjsymuq(kCipherKeySymbol);
  if (!setting) {
    *keys = kDefaultCipherKeys;
    return true;
  }
  std::string s = host_trim(*setting);
  // b takes over npos when there is no first comma, so one test on b covers both commas. A third
  // comma stays in the last piece and makes parse_word fail.
  std::size_t a = s.find(','), b = a == std::string::npos ? a : s.find(',', a + 1);
  // Parsed into a local, so that a rejected setting leaves *keys untouched.
  CipherKeyPair k{};
  if (b != std::string::npos && parse_word(s.substr(0, a), &k.modulus) &&
      parse_word(s.substr(a + 1, b - a - 1), &k.encipher_exponent) &&
      parse_word(s.substr(b + 1), &k.decipher_exponent) && k.modulus != 0) {
    *keys = k;
    return true;
  }
  ypslog("stored-data cipher: the setting %s is not a valid key pair", kCipherKeySymbol);
  return false;
}

int64_t cipher_stored_length(int64_t n) {
  if (n < kCipherChunk) return cipher_stream_length(n);
  // Subtracting 1 keeps an exact multiple from gaining an empty last stream: 48000 bytes give full
  // = 1 and a rest of 24000, 64008 stored bytes; 24001 give 32004 + 8 = 32012.
  int64_t full = (n - 1) / kCipherChunk;  // chunks while more than 24000 bytes remain
  return full * kCipherChunkStored + cipher_stream_length(n - full * kCipherChunk);
}

void mul_wide(uint32_t a, uint32_t b, uint32_t pair[2]) {
  uint32_t al = a & 0xffff, ah = a >> 16, bl = b & 0xffff, bh = b >> 16;
  uint32_t ll = al * bl, lh = al * bh, hl = ah * bl, hh = ah * bh;
  // The sum of three 16-bit values cannot overflow; what lies above its low 16 bits is the carry
  // into the high word.
  uint32_t middle = (ll >> 16) + (lh & 0xffff) + (hl & 0xffff);
  pair[1] = (middle << 16) | (ll & 0xffff);
  pair[0] = hh + (lh >> 16) + (hl >> 16) + (middle >> 16);
}

uint32_t mul_mod(uint32_t a, uint32_t b, uint32_t m) {
  uint32_t pair[2];
  mul_wide(a, b, pair);
  uint64_t product = uint64_t{pair[0]} << 32 | pair[1];
  return static_cast<uint32_t>(product % m);
}

void mod_pow(const uint32_t* base, const uint32_t* exponent, const uint32_t* modulus, uint32_t* result) {
  uint32_t r = 1, b = *base, e = *exponent;
  const uint32_t m = *modulus;
  // Square and multiply from the lowest bit: for exponent 5 (binary 101) r takes b, b is squared
  // twice, and r becomes b times b^4.
  while (e != 0) {
    if (e & 1) {
      r = mul_mod(r, b, m);
      if (e == 1) break;
    }
    b = mul_mod(b, b, m);
    e >>= 1;
  }
  *result = r;
}

void cipher_blocks(const uint32_t* modulus, const uint32_t* exponent, const uint8_t* input,
                   int32_t input_length, int32_t mode, uint8_t* output, int32_t* output_length) {
  const uint32_t top = *modulus >> 24;
  if (mode == 0) {
    const int32_t n = input_length;
    if (top == 0) {
      std::memcpy(output, input, static_cast<std::size_t>(n));
      *output_length = n;
      return;
    }
    const uint32_t mask = chaining_mask(top);
    // The length sits in the low 16 bits, which is all that deciphering reads back; a byte from
    // the middle of the text fills the next 8. The top byte is 0, so the value is below the
    // modulus.
    uint32_t s = raise(uint32_t{input[n / 2]} * 65536u + static_cast<uint32_t>(n), exponent, modulus);
    for (int i = 0; i < 4; ++i) output[i] = static_cast<uint8_t>(s >> (8 * i));
    // Chaining starts from the low byte of the length block, as later blocks use the low byte of
    // the one before.
    uint32_t p = output[0];
    int32_t o = 4;
    for (int32_t i = 0; i < n; i += 3) {
      // An incomplete last group is filled with zeros; the length block tells the reader to drop
      // them.
      uint32_t b0 = input[i], b1 = i + 1 < n ? input[i + 1] : 0, b2 = i + 2 < n ? input[i + 2] : 0;
      uint32_t r = raise(((mask & p) << 24) + (b0 << 16) + (b1 << 8) + b2, exponent, modulus);
      output[o++] = static_cast<uint8_t>(r >> 24);
      output[o++] = static_cast<uint8_t>(r >> 16);
      output[o++] = static_cast<uint8_t>(r >> 8);
      output[o++] = static_cast<uint8_t>(r);
      p = r & 0xff;
    }
    *output_length = static_cast<int32_t>(cipher_stream_length(n));
    return;
  }
  const int32_t capacity = std::max(*output_length, 0);
  if (top == 0) {
    int32_t n = std::min(input_length, capacity);
    std::memcpy(output, input, static_cast<std::size_t>(n));
    *output_length = n;
    return;
  }
  auto stored_byte = [&](int32_t i) -> uint32_t { return i < input_length ? input[i] : 0; };
  uint32_t s = stored_byte(0) | stored_byte(1) << 8 | stored_byte(2) << 16 | stored_byte(3) << 24;
  const int32_t n = static_cast<int32_t>(raise(s, exponent, modulus) & 0xffff);
  const int32_t limit = std::min(n, capacity);
  int32_t out = 0;
  for (int32_t i = 4; i < input_length && out < limit; i += 4) {
    uint32_t v =
        stored_byte(i) << 24 | stored_byte(i + 1) << 16 | stored_byte(i + 2) << 8 | stored_byte(i + 3);
    uint32_t r = raise(v, exponent, modulus);
    // Starting at bit 16 skips the chaining byte on top; the limit ends the output inside a group,
    // so filler bytes are not written.
    for (int shift = 16; shift >= 0 && out < limit; shift -= 8)
      output[out++] = static_cast<uint8_t>(r >> shift);
  }
  *output_length = n;
}

int32_t encipher_in_place(char* buffer, int32_t n, int32_t buffer_size) {
  // The length block has 16 bits for n, hence the bound of 65535.
  if (n < 0 || n > 65535 || buffer_size < cipher_stream_length(n)) return 1;
  CipherKeyPair keys;
  if (!stored_cipher_keys(&keys)) return 1;
  auto* work = static_cast<uint8_t*>(work_buffer(static_cast<std::size_t>(buffer_size)));
  if (work == nullptr) return 1;
  int32_t length = 0;
  cipher_blocks(&keys.modulus, &keys.encipher_exponent, reinterpret_cast<const uint8_t*>(buffer), n, 0, work,
                &length);
  vzstmov(buffer, buffer_size, reinterpret_cast<const char*>(work), length);
  ymfree(work);
  return 0;
}

int32_t decipher_in_place(char* buffer, int32_t stored_length, int32_t plain_length) {
  if (plain_length < 0 || stored_length < cipher_stream_length(plain_length)) return 1;
  CipherKeyPair keys;
  if (!stored_cipher_keys(&keys)) return 1;
  auto* work = static_cast<uint8_t*>(work_buffer(static_cast<std::size_t>(plain_length)));
  if (work == nullptr) return 1;
  // Goes in as the capacity of work and comes back as the announced length, which may be larger.
  int32_t length = plain_length;
  cipher_blocks(&keys.modulus, &keys.decipher_exponent, reinterpret_cast<const uint8_t*>(buffer),
                stored_length, 1, work, &length);
  // Only the bytes the work buffer holds are copied; a longer announced length is cut off.
  vzstmov(buffer, plain_length, reinterpret_cast<const char*>(work), std::min(length, plain_length));
  ymfree(work);
  return 0;
}

int32_t encipher_buffer(const char* plain, int32_t n, int32_t* stored_length, char** stored) {
  *stored = nullptr;
  int64_t total = n < 0 ? -1 : cipher_stored_length(n);
  if (total < 0 || total > INT32_MAX) {
    *stored_length = 0;
    return 1;
  }
  *stored_length = static_cast<int32_t>(total);
  auto* out = static_cast<char*>(ymalloc(kGeneralPool, static_cast<std::size_t>(total), kWorkFlags));
  if (out == nullptr) return -1;
  *stored = out;
  int64_t done = 0, at = 0;
  // A rest of exactly 24000 bytes leaves the loop and becomes the last stream, matching
  // cipher_stored_length.
  while (n - done > kCipherChunk) {
    vzstmov(out + at, kCipherChunkStored, plain + done, kCipherChunk);
    // On failure *stored stays set, so the block is still the caller's to free.
    if (int32_t r = encipher_in_place(out + at, kCipherChunk, kCipherChunkStored); r != 0) return r;
    done += kCipherChunk;
    at += kCipherChunkStored;
  }
  int32_t rest = static_cast<int32_t>(n - done);
  // An empty text still gets its 4-byte length block: (0 + 5) / 3 * 4 = 4.
  int32_t size = static_cast<int32_t>(cipher_stream_length(rest));
  vzstmov(out + at, size, plain + done, rest);
  return encipher_in_place(out + at, rest, size);
}

int32_t decipher_buffer(char* buffer, int32_t stored_length, int32_t plain_length) {
  if (plain_length < 0) return 1;
  if (plain_length < kCipherChunk) return decipher_in_place(buffer, stored_length, plain_length);
  if (stored_length < cipher_stored_length(plain_length)) return 1;
  auto* copy = static_cast<char*>(ymalloc(kGeneralPool, static_cast<std::size_t>(stored_length), kWorkFlags));
  if (copy == nullptr) return -1;
  std::memcpy(copy, buffer, static_cast<std::size_t>(stored_length));
  int64_t done = 0, at = 0;
  int32_t result = 0;
  while (plain_length - done > kCipherChunk) {
    result = decipher_in_place(copy + at, kCipherChunkStored, kCipherChunk);
    if (result != 0) break;
    // Chunks are deciphered inside the copy at steps of 32004 and gathered in buffer at steps of
    // 24000: the second moves from offset 32004 to 24000.
    std::memcpy(buffer + done, copy + at, kCipherChunk);
    done += kCipherChunk;
    at += kCipherChunkStored;
  }
  if (result == 0) {
    int32_t rest = static_cast<int32_t>(plain_length - done);
    result = decipher_in_place(copy + at, static_cast<int32_t>(cipher_stream_length(rest)), rest);
    if (result == 0) std::memcpy(buffer + done, copy + at, static_cast<std::size_t>(rest));
  }
  ymfree(copy);
  return result;
}
