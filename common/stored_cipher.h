// Stored-data cipher: the stored form of the member tables of an FDB description.
//
// This is obfuscation of a stored format, not protection: the modulus is 32 bits and factors at
// once. It exists so that every deliverable reads what any other wrote, and all of them must use
// the same key pair.
//
// A plain text of n bytes (0 <= n <= 24000) is stored as one stream: a length block (4 bytes, low
// byte first) and one 4-byte block (high byte first) per started group of three plain bytes, each
// block a 32-bit value raised to the key exponent modulo the key modulus, with one chaining byte
// taken from the last stored byte before the block. A stream is ((n + 5) / 3) × 4 bytes. Longer
// texts are cut into chunks of 24000 bytes (the last one holding the rest), each stored as a stream
// of its own: a full chunk takes 32004 bytes.
//
// Key pair. The enciphering key is (modulus, encipher exponent), the deciphering key (modulus,
// decipher exponent). It is a host setting: the macro symbol VOQ_CIPHER_KEY, "modulus,encipher
// exponent,decipher exponent" (decimal or 0x-prefixed hexadecimal), read at each call; when it is
// not set the default pair below holds. The key is never logged or shown.
//
// The routines keep no state; work buffers come from the host's general pool for one call.
#pragma once

#include <cstdint>

struct CipherKeyPair {
  uint32_t modulus;
  uint32_t encipher_exponent;
  uint32_t decipher_exponent;
};

// The default pair: modulus 65521 × 65519 (top byte 0xff), exponents inverse modulo
// lcm(65520, 65518), so that (v^e mod m)^d mod m = v for every v below m.
inline constexpr CipherKeyPair kDefaultCipherKeys = {0xFFE000FFu, 65537u, 0x57EDF941u};
inline constexpr const char* kCipherKeySymbol = "VOQ_CIPHER_KEY";
inline constexpr int32_t kCipherChunk = 24000;        // plain bytes per chunk
inline constexpr int32_t kCipherChunkStored = 32004;  // stored bytes of a full chunk

// The key pair in force. False (after one diagnostic naming the setting, never its value) when
// VOQ_CIPHER_KEY is set but not three numbers of 32 bits.
bool stored_cipher_keys(CipherKeyPair* keys);

// Stored length of one stream of n plain bytes: ((n + 5) / 3) × 4.
inline int64_t cipher_stream_length(int64_t n) {
  return (n + 5) / 3 * 4;
}
// Stored length of the chunked form of n plain bytes.
int64_t cipher_stored_length(int64_t n);

// Enciphers plain[0, n) into a new block of the general pool (the caller frees it with ymfree) and
// sets *stored and *stored_length to it. 0; -1 when the block cannot be allocated (*stored null);
// 1 when a chunk fails (no work buffer, no valid key, or a negative or too large n): the caller
// must not use the stored form.
int32_t encipher_buffer(const char* plain, int32_t n, int32_t* stored_length, char** stored);

// Deciphers the chunked form of stored_length bytes in buffer back to plain_length plain bytes at
// its start. 0; -1 when the work copy cannot be allocated; 1 when the stored bytes are too short
// for plain_length, a work buffer is missing or no valid key is set. A failure may leave the
// buffer partly transformed.
int32_t decipher_buffer(char* buffer, int32_t stored_length, int32_t plain_length);

// Enciphers the n plain bytes at the start of buffer into one stream that replaces them; the rest
// of buffer_size becomes blanks. 1 (buffer unchanged) when buffer_size is below the stream length
// or no work buffer or key can be had.
int32_t encipher_in_place(char* buffer, int32_t n, int32_t buffer_size);

// Deciphers one stream in buffer back to plain_length bytes at its start: when the length block
// announces fewer bytes the rest is blank, more are cut off. 1 (buffer unchanged) when
// stored_length is below the stream length of plain_length, or no work buffer or key can be had.
int32_t decipher_in_place(char* buffer, int32_t stored_length, int32_t plain_length);

// The transform of one stream: mode 0 enciphers input_length plain bytes (reading input[0] even
// when there are none), mode 1 deciphers a stream of input_length bytes. In mode 1 *output_length
// holds the capacity of output on entry; nothing is written past it. On return *output_length is
// the stream length (mode 0) or the plain length the length block announces (mode 1).
// A modulus whose top byte is 0 copies instead. Input and output are distinct.
void cipher_blocks(const uint32_t* modulus, const uint32_t* exponent, const uint8_t* input,
                   int32_t input_length, int32_t mode, uint8_t* output, int32_t* output_length);

// *result = base^exponent mod modulus (1 for exponent 0).
void mod_pow(const uint32_t* base, const uint32_t* exponent, const uint32_t* modulus, uint32_t* result);
// (a × b) mod m, exact; m not 0.
uint32_t mul_mod(uint32_t a, uint32_t b, uint32_t m);
// pair[0] the high and pair[1] the low 32 bits of a × b.
void mul_wide(uint32_t a, uint32_t b, uint32_t pair[2]);
