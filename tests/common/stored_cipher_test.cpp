/*
 * Runs the stored cipher against fixed streams, expected lengths, tight buffers, key settings and
 * failing allocations. The encipher helper wraps the allocating call and returns the stream as a
 * vector; the tests copy it into a char buffer before deciphering, because the plain text is
 * written over the stream. The key symbol and the armed allocation failure outlast a single call,
 * so the tests that change them reset them at their end.
 */
#include "common/stored_cipher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "voqhost/memory.h"
#include "voqhost/messages.h"
#include "voqhost/symbols.h"

namespace {

// One seed gives the same text on each run. The bytes can be 0, so results must be compared by
// length, not as C strings.
std::string random_text(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string s(n, ' ');
  for (auto& c : s) c = static_cast<char>(random() % 256);
  return s;
}

// Copies the stream out, then frees the block the cipher allocated. Without a block the vector is
// empty, so a test that expects failure reads the code through result.
std::vector<uint8_t> encipher(const std::string& plain, int32_t* result = nullptr) {
  int32_t length = -1;
  char* stored = nullptr;
  int32_t r = encipher_buffer(plain.data(), static_cast<int32_t>(plain.size()), &length, &stored);
  if (result) *result = r;
  std::vector<uint8_t> out;
  if (stored) out.assign(stored, stored + length);
  ymfree(stored);
  return out;
}

TEST(StoredCipher, GoldenBytes) {
  // Made by an independent reference of the stream format with the default key pair.
  struct Case {
    const char* plain;
    std::vector<uint8_t> stored;
  };
  const Case kCases[] = {
      {"", {0xa6, 0x19, 0xce, 0x6f}},
      {"A", {0xb8, 0x70, 0xd4, 0x35, 0xc8, 0xfd, 0x88, 0x56}},
      {"ABC", {0x27, 0xcc, 0xef, 0xf3, 0x60, 0x26, 0x8b, 0xa0}},
      {"Hello, world", {0xc5, 0x44, 0x46, 0x52, 0xb6, 0x17, 0xbf, 0x3f, 0xd8, 0xee,
                        0xd8, 0x23, 0xb5, 0x29, 0xf0, 0xb3, 0xd8, 0x7a, 0x7c, 0x4d}},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(encipher(c.plain), c.stored) << '"' << c.plain << '"';
    std::vector<char> buffer(c.stored.begin(), c.stored.end());
    int32_t n = static_cast<int32_t>(std::strlen(c.plain));
    ASSERT_EQ(decipher_buffer(buffer.data(), static_cast<int32_t>(buffer.size()), n), 0);
    EXPECT_EQ(std::string(buffer.data(), n), c.plain);
  }
}

TEST(StoredCipher, LengthsAndRoundTripsAtTheChunkBoundaries) {
  struct Case {
    int32_t plain;
    int32_t stored;
  };
  // Each started chunk of 24000 bytes costs 4 bytes plus 4 for each started group of three. So
  // 24000 gives 4 + 8000 * 4 = 32004, and 24001 adds a second chunk of 4 + 4, making 32012. Empty
  // text still takes one chunk's 4 bytes.
  const Case kCases[] = {{0, 4},         {1, 8},         {2, 8},         {3, 8},
                         {4, 12},        {23997, 32000}, {23999, 32004}, {24000, 32004},
                         {24001, 32012}, {48000, 64008}, {48001, 64016}, {72000, 96012}};
  for (const auto& c : kCases) {
    EXPECT_EQ(cipher_stored_length(c.plain), c.stored) << c.plain;
    std::string plain = random_text(static_cast<std::size_t>(c.plain), static_cast<unsigned>(c.plain));
    int32_t result = -9;
    std::vector<uint8_t> stored = encipher(plain, &result);
    ASSERT_EQ(result, 0);
    ASSERT_EQ(static_cast<int32_t>(stored.size()), c.stored) << c.plain;
    EXPECT_EQ(encipher(plain), stored) << "no random element";
    std::vector<char> buffer(stored.begin(), stored.end());
    ASSERT_EQ(decipher_buffer(buffer.data(), c.stored, c.plain), 0) << c.plain;
    EXPECT_EQ(std::memcmp(buffer.data(), plain.data(), plain.size()), 0) << c.plain;
    if (c.plain >= kCipherChunk) {
      // One stored byte short of the chunked form fails and leaves the buffer as it was.
      std::vector<char> shorter(stored.begin(), stored.end());
      EXPECT_EQ(decipher_buffer(shorter.data(), c.stored - 1, c.plain), 1);
      EXPECT_EQ(std::memcmp(shorter.data(), stored.data(), stored.size()), 0);
    }
  }
}

TEST(StoredCipher, InPlaceSizes) {
  // n = 4 needs 12 bytes.
  char exact[12] = {'a', 'b', 'c', 'd'};
  char before[12];
  std::memcpy(before, exact, sizeof exact);
  EXPECT_EQ(encipher_in_place(exact, 4, 11), 1);
  EXPECT_EQ(std::memcmp(exact, before, sizeof exact), 0) << "unchanged";

  char larger[20] = {'a', 'b', 'c', 'd'};
  // The stream takes 4 + 2 * 4 = 12 bytes. The other 8 held zeros before the call, so the blanks
  // checked next were written by it.
  ASSERT_EQ(encipher_in_place(larger, 4, 20), 0);
  EXPECT_EQ(std::string(larger + 12, 8), std::string(8, ' ')) << "tail beyond the stream becomes blanks";
  EXPECT_EQ(decipher_in_place(larger, 11, 4), 1) << "one byte short";
  // Reads the same bytes as the refused call above, which therefore must not have altered them.
  ASSERT_EQ(decipher_in_place(larger, 12, 4), 0);
  EXPECT_EQ(std::string(larger, 4), "abcd");
}

TEST(StoredCipher, AnnouncedLengthDiffersFromTheExpectedOne) {
  std::vector<uint8_t> stored = encipher("abcdef");  // announces 6
  std::vector<char> buffer(stored.begin(), stored.end());
  buffer.resize(40, ' ');
  // Expecting 8: the two missing bytes are blanks.
  ASSERT_EQ(decipher_in_place(buffer.data(), 40, 8), 0);
  EXPECT_EQ(std::string(buffer.data(), 8), "abcdef  ");
  // Expecting 4: output stops at 4, nothing written beyond.
  buffer.assign(stored.begin(), stored.end());
  buffer.push_back('#');
  ASSERT_EQ(decipher_in_place(buffer.data(), static_cast<int32_t>(stored.size()), 4), 0);
  EXPECT_EQ(std::string(buffer.data(), 4), "abcd");
}

TEST(StoredCipher, KeySetting) {
  std::vector<uint8_t> with_default = encipher("member");
  {
    // A key whose modulus has a top byte of 0 stores the plain text followed by blanks.
    host_set_symbol(kCipherKeySymbol, "0x00FFFFFF,3,5");
    std::vector<uint8_t> copied = encipher("member");
    ASSERT_EQ(copied.size(), 12u);
    EXPECT_EQ(std::string(copied.begin(), copied.end()), "member      ");
    std::vector<char> buffer(copied.begin(), copied.end());
    ASSERT_EQ(decipher_buffer(buffer.data(), 12, 6), 0);
    EXPECT_EQ(std::string(buffer.data(), 6), "member");
  }
  {
    // The default pair given explicitly enciphers the same way.
    host_set_symbol(kCipherKeySymbol, "4292870399,65537,0x57EDF941");
    // The first number is the decimal form of the modulus 0xFFE000FF used in the Arithmetic test,
    // so one setting may mix decimal and hexadecimal.
    EXPECT_EQ(encipher("member"), with_default);
  }
  {
    // A malformed setting fails the call; the diagnostic names the setting, never the value.
    host_set_symbol(kCipherKeySymbol, "12345,secret");
    MessageRecorder recorder;
    int32_t result = 0;
    encipher("member", &result);
    EXPECT_EQ(result, 1);
    EXPECT_NE(recorder.dump().find(kCipherKeySymbol), std::string::npos);
    EXPECT_EQ(recorder.dump().find("secret"), std::string::npos);
    EXPECT_EQ(recorder.dump().find("12345"), std::string::npos);
  }
  // Later tests rely on the default key. The comparison that follows also shows that no key is
  // kept from an earlier call.
  host_unset_symbol(kCipherKeySymbol);
  EXPECT_EQ(encipher("member"), with_default);
}

TEST(StoredCipher, MemoryFailures) {
  int32_t length = 0;
  // Starts non-null so that the check for nullptr proves the failing call cleared the pointer.
  char* stored = reinterpret_cast<char*>(1);
  // The argument counts allocations from 1. In encipher_buffer the first is the stored block,
  // whose failure gives -1 rather than 1.
  host_fail_allocation_after(1);
  EXPECT_EQ(encipher_buffer("abc", 3, &length, &stored), -1);
  EXPECT_EQ(stored, nullptr);
  host_fail_allocation_after(2);  // the stored block is allocated, the chunk's work buffer is not
  EXPECT_EQ(encipher_buffer("abc", 3, &length, &stored), 1);
  ymfree(stored);
  // 30000 bytes need two chunks. The stream is built before the next failure is armed, because
  // encipher allocates too.
  std::vector<uint8_t> big = encipher(random_text(30000, 3));
  std::vector<char> buffer(big.begin(), big.end());
  host_fail_allocation_after(1);
  EXPECT_EQ(decipher_buffer(buffer.data(), static_cast<int32_t>(buffer.size()), 30000), -1);
  host_fail_allocation_after(0);
}

TEST(StoredCipher, Arithmetic) {
  const uint32_t m = 0xFFE000FFu, zero = 0, one = 1;
  // The base exceeds m, so even exponent 1 has to reduce it: 0xFFFFFFFF - 0xFFE000FF = 0x1FFF00.
  // The 7 in r must give way to 1 for exponent 0.
  uint32_t base = 0xFFFFFFFFu, r = 7;
  mod_pow(&base, &zero, &m, &r);
  EXPECT_EQ(r, 1u);
  mod_pow(&base, &one, &m, &r);
  EXPECT_EQ(r, base % m);
  std::mt19937 random(5);
  for (int i = 0; i < 1000; ++i) {
    // Setting the low bit keeps mod from being 0, which would make p % mod a division by zero.
    uint32_t a = static_cast<uint32_t>(random()), b = static_cast<uint32_t>(random()),
             mod = static_cast<uint32_t>(random()) | 1;
    uint32_t pair[2];
    mul_wide(a, b, pair);
    uint64_t p = uint64_t{a} * b;
    ASSERT_EQ(pair[0], static_cast<uint32_t>(p >> 32));
    ASSERT_EQ(pair[1], static_cast<uint32_t>(p));
    ASSERT_EQ(mul_mod(a, b, mod), static_cast<uint32_t>(p % mod));
    // The default pair inverts itself on any value below the modulus.
    uint32_t v = static_cast<uint32_t>(random()) % m, c, back;
    mod_pow(&v, &kDefaultCipherKeys.encipher_exponent, &m, &c);
    mod_pow(&c, &kDefaultCipherKeys.decipher_exponent, &m, &back);
    ASSERT_EQ(back, v);
  }
}

}  // namespace
