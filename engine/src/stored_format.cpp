// Byte encoders and decoders of the stored engine data: item runs, index records, key tails and the
// trie head. Integers are big-endian in the fewest bytes that hold them; doubles and the head are
// little-endian (the layout of every platform this engine writes on).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine_internal.h"
#include "voqhost/lists.h"

namespace voq::engine {

// The comparison is unsigned, so a negative member cast to uint32_t lands above 0xffffff and takes
// all 4 bytes. Zero still takes one byte, and 300 takes two.
int value_width(uint32_t value) {
  if (value > 0xffffff) return 4;
  if (value > 0xffff) return 3;
  if (value > 0xff) return 2;
  return 1;
}

// A nonzero high word adds its own width to a full 4-byte low word, so 0x100000000 needs 1 + 4 = 5
// bytes.
int address_width(uint64_t address) {
  uint32_t high = uint32_t(address >> 32);
  return high == 0 ? value_width(uint32_t(address)) : value_width(high) + 4;
}

// Fills from the last byte backwards and drops whatever does not fit, so width must come from
// value_width or be larger. 300 in two bytes becomes 01 2C.
void put_be(unsigned char* out, uint32_t value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<unsigned char>(value);
    value >>= 8;
  }
}

uint32_t get_be(const unsigned char* in, int width) {
  uint32_t v = 0;
  for (int i = 0; i < width; ++i) v = (v << 8) | in[i];
  return v;
}

void put_address(unsigned char* out, uint64_t address, int width) {
  if (width <= 4) {
    put_be(out, uint32_t(address), width);
  } else {
    put_be(out, uint32_t(address >> 32), width - 4);
    put_be(out + width - 4, uint32_t(address), 4);
  }
}

uint64_t get_address(const unsigned char* in, int width) {
  if (width <= 4) return get_be(in, width);
  return (uint64_t{get_be(in, width - 4)} << 32) | get_be(in + width - 4, 4);
}

// The first byte packs the three widths, each less one: next in the top 3 bits, child in the
// middle 3, member in the low 2. With next 300, child 5 and member 70000 the widths are 2, 1 and
// 3, the byte is 32 + 0 + 2 = 34, and the record takes 1 + 2 + 1 + 3 + 4 = 11 bytes. The same byte
// goes out through code.
int encode_record(const IndexRecordFields& r, unsigned char* out, uint8_t* code) {
  int nw = address_width(r.next);
  int cw = address_width(r.child);
  int mw = value_width(uint32_t(r.member));
  uint8_t f = uint8_t(((nw - 1) << 5) | ((cw - 1) << 2) | (mw - 1));
  unsigned char* p = out;
  *p++ = f;
  put_address(p, r.next, nw);
  p += nw;
  put_address(p, r.child, cw);
  p += cw;
  put_be(p, uint32_t(r.member), mw);
  p += mw;
  *p++ = r.next_kind;
  *p++ = r.next_code;
  *p++ = r.child_code;
  *p++ = r.child_kind;
  *code = f;
  return int(p - out);
}

// Takes the widths from the first byte and checks no bounds, so the caller must have the whole
// record in memory: at most 1 + 8 + 8 + 4 + 4 = 25 bytes.
int decode_record(const unsigned char* in, IndexRecordFields* r) {
  uint8_t f = in[0];
  int nw = (f >> 5) + 1;
  int cw = ((f >> 2) & 7) + 1;
  int mw = (f & 3) + 1;
  const unsigned char* p = in + 1;
  r->next = get_address(p, nw);
  p += nw;
  r->child = get_address(p, cw);
  p += cw;
  r->member = int32_t(get_be(p, mw));
  p += mw;
  r->next_kind = p[0];
  r->next_code = p[1];
  r->child_code = p[2];
  r->child_kind = p[3];
  return record_length(f);
}

// All members share one width, which must suit the widest of them; write_record works it out
// before calling.
void encode_tail(const int32_t* members, int count, int width, unsigned char* out) {
  for (int i = 0; i < count; ++i) put_be(out + i * width, uint32_t(members[i]), width);
}

void decode_tail(const unsigned char* in, int count, int width, int32_t* members) {
  for (int i = 0; i < count; ++i) {
    uint32_t v = get_be(in + i * width, width);
    // A member written in fewer bytes is non-negative; 4 bytes carry the full signed value.
    members[i] = int32_t(v);
  }
}

// With both widths at 4 this is the upper bound write_item_run reserves before the narrowed widths
// are known. Three items of two values then need 4 + 3 * (4 + 16) = 64 bytes.
size_t run_length(int count, int member_width, int count_width, int value_count) {
  return size_t(count_width) + size_t(count) * (size_t(member_width) + 8 * size_t(value_count));
}

size_t encode_run(const int32_t* members, const double* values, int count, int value_count, bool narrow,
                  unsigned char* out, uint8_t* code) {
  int cw = 4, mw = 4;
  if (narrow) {
    cw = value_width(uint32_t(count));
    mw = 1;
    // The widest member sets the width for the whole run, which keeps every item the same length.
    // Members 5 and 300 with one value each give 1 + 2 * (2 + 8) = 21 bytes.
    for (int i = 0; i < count; ++i) mw = std::max(mw, value_width(uint32_t(members[i])));
    *code = run_code(cw, mw);
  } else {
    *code = kRunUnnarrowed;
  }
  unsigned char* p = out;
  put_be(p, uint32_t(count), cw);
  p += cw;
  // A value that is not finite is stored as the host missing value.
  const auto put_value = [](unsigned char* at, double v) {
    if (!std::isfinite(v)) v = host_missing_value();
    // Narrowed members leave values at unaligned addresses, hence the byte copy.
    std::memcpy(at, &v, 8);
  };
  if (value_count == 1) {  // the common case, with a copy of fixed size
    for (int i = 0; i < count; ++i) {
      put_be(p, uint32_t(members[i]), mw);
      put_value(p + mw, values[i]);
      p += mw + 8;
    }
    return size_t(p - out);
  }
  for (int i = 0; i < count; ++i) {
    put_be(p, uint32_t(members[i]), mw);
    p += mw;
    for (int j = 0; j < value_count; ++j)
      put_value(p + 8 * j, values[size_t(i) * size_t(value_count) + size_t(j)]);
    p += 8 * value_count;
  }
  return size_t(p - out);
}

namespace {
void put_le32(unsigned char* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
}
uint32_t get_le32(const unsigned char* in) {
  return uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
}
}  // namespace

// The distance is stored high word first, though each word is little-endian: 0x100000002 puts 1 at
// offset 8 and 2 at offset 12.
void encode_trie_head(uint64_t child_distance, uint8_t child_code, uint8_t child_kind, unsigned char* out) {
  put_le32(out + 0, 0);
  put_le32(out + 4, 0);
  put_le32(out + 8, uint32_t(child_distance >> 32));
  put_le32(out + 12, uint32_t(child_distance));
  out[16] = 0;
  out[17] = 0;
  out[18] = child_code;
  out[19] = child_kind;
  put_le32(out + 20, uint32_t(-1));
}

// The child words come back as stored, still a distance and not a stream position.
OffsetRecord decode_trie_head(const unsigned char* in) {
  OffsetRecord r{};
  r.next_high = get_le32(in + 0);
  r.next_low = get_le32(in + 4);
  r.child_high = get_le32(in + 8);
  r.child_low = get_le32(in + 12);
  r.next_kind = in[16];
  r.next_code = in[17];
  r.child_code = in[18];
  r.child_kind = in[19];
  r.member = int32_t(get_le32(in + 20));
  return r;
}

}  // namespace voq::engine
