/*
 * Tests the conversion of record data between two machine representations, each described by a
 * 24-byte header. Hand-made layouts and headers go through host_repr_open, which prepares a plan
 * in the ConversionState, then host_repr_convert, which can run again on that plan with other
 * buffers or lengths, and finally host_repr_close. The round trip writes a native record as
 * big-endian data with 8-byte ints, compares it byte for byte and reads it back. The other tests
 * cover header decoding and comparison, layouts of unbounded length, and the error codes for bad
 * headers, layouts, lengths and values.
 */
#include "voqhost/representation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "voqhost/modules.h"

namespace {

// A small record: char[3], int32 × 2, double, byte, unsigned int32.
constexpr RecordLayoutDescriptor kRecord = make_record_layout(
    {layout_item(3, 0, kLayoutChar), layout_item(2, 0, kLayoutInt32), layout_item(1, 0, kLayoutDouble),
     layout_item(1, 0, kLayoutByte), layout_item(1, kLayoutUnsigned, kLayoutInt32)},
    {0xff, 0xff, 0xff, 0,    0xff, 0xff, 0,    0xff, 0,    0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff});
constexpr RecordLayoutDescriptor kIntArray =
    make_record_layout({layout_item(0, 0, kLayoutInt32 | kLayoutRepeat), layout_item(0, 0, kLayoutRepeatEnd)},
                       {0xff, 0xff, 0,    0,    0,    0xff, 0,    0,    0,    0xff, 0,    0,
                        0,    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff});

#pragma pack(push, 4)
// Packing to 4 puts d at offset 12 and u at 24, 28 bytes in all; with a double aligned to 8 the
// struct would take 32. The native size computed from kRecord is compared with sizeof(Record), so
// members and layout items must change together.
struct Record {
  char text[3];
  int32_t a, b;
  double d;
  uint8_t byte;
  uint32_t u;
};
#pragma pack(pop)

const RepresentationTraits kForeign{true, 8, 8, 8};  // big-endian, 8-byte ints, 8-byte alignment

TEST(Representation, Headers) {
  uint8_t native[24], foreign[24];
  host_repr_native_header(native, 0);
  const uint8_t expect[24] = {1, 0, 0, 0, 2, 0x20, 0, 0x30};
  EXPECT_EQ(std::memcmp(native, expect, 24), 0);
  EXPECT_LT(native[0], 25);
  host_repr_make_header(foreign, kForeign);
  RepresentationTraits t;
  ASSERT_TRUE(host_repr_read_header(foreign, &t));
  EXPECT_TRUE(t.big_endian);
  // The high half of byte 5 holds the int size as a power of two: 3 gives 1 << 3 = 8 here, while
  // the 0x20 of the native header gives 4.
  EXPECT_EQ(t.int_size, 1 << (foreign[5] >> 4));
  EXPECT_EQ(t.int_size, 8);
  EXPECT_TRUE(host_repr_headers_differ(kRecord.data(), native, foreign));
  // Character data does not care about the int size: a header that differs there only is equal
  // under a character layout's mask.
  constexpr RecordLayoutDescriptor kChars = make_record_layout(
      {layout_item(0, 0, kLayoutChar | kLayoutRepeat), layout_item(0, 0, kLayoutRepeatEnd)},
      {0xff, 0xff, 0xff, 0,    0,    0,    0,    0,    0,    0xff, 0,    0,
       0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff});
  RepresentationTraits wide_le{false, 8, 8, 8};
  uint8_t wide[24];
  host_repr_make_header(wide, wide_le);
  EXPECT_FALSE(host_repr_headers_differ(kChars.data(), native, wide));
  EXPECT_TRUE(host_repr_headers_differ(kIntArray.data(), native, wide));
  EXPECT_EQ(host_dispatch(kRepresentationInterfaceId, kReprConvert),
            reinterpret_cast<std::uintptr_t>(&host_repr_convert));
}

TEST(Representation, ForeignRecordRoundTrip) {
  uint8_t native[24], foreign[24];
  host_repr_native_header(native);
  host_repr_make_header(foreign, kForeign);
  int64_t fixed, repeat;
  ASSERT_EQ(host_repr_record_size(kRecord.data(), foreign, &fixed, &repeat), 0);
  EXPECT_EQ(fixed, 3 + 5 + 16 + 8 + 1 + 7 + 8);  // ints and the double aligned to 8
  ASSERT_EQ(host_repr_record_size(kRecord.data(), native, &fixed, &repeat), 0);
  EXPECT_EQ(fixed, static_cast<int64_t>(sizeof(Record)));

  Record in{{'a', 'b', 'c'}, -5, 70000, -2.5, 0xfe, 0xfffffff0u};
  // The filler shows which bytes the conversion leaves alone: golden expects 0xee in both
  // alignment gaps, bytes 3 to 7 and 33 to 39.
  std::vector<uint8_t> stored(48, 0xee);
  ConversionState out_state;
  out_state.layout = kRecord.data();
  out_state.stored_header = native;  // native -> foreign: the writer of foreign entries
  out_state.native_header = foreign;
  ASSERT_EQ(host_repr_open(&out_state), 0);
  out_state.source = &in;
  out_state.source_length = sizeof in;
  out_state.target = stored.data();
  out_state.target_length = static_cast<int64_t>(stored.size());
  ASSERT_EQ(host_repr_convert(&out_state), 0);
  EXPECT_EQ(out_state.converted_length, 48);
  host_repr_close(&out_state);
  // Widening follows the sign flag of the layout item: the signed -5 gains four 0xff bytes in
  // front, the unsigned 0xfffffff0 four zero bytes. 70000 is 0x11170, hence 01 11 70 at the end of
  // its eight bytes.
  const uint8_t golden[48] = {
      'a',  'b',  'c',  0xee, 0xee, 0xee, 0xee, 0xee, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfb,  // -5
      0,    0,    0,    0,    0,    0x01, 0x11, 0x70,  // 70000
      0xc0, 0x04, 0,    0,    0,    0,    0,    0,     // -2.5
      0xfe, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0,    0,    0,    0,    0xff, 0xff, 0xff, 0xf0};
  EXPECT_EQ(std::memcmp(stored.data(), golden, 48), 0);

  ConversionState back;
  back.layout = kRecord.data();
  back.stored_header = foreign;
  back.native_header = native;
  ASSERT_EQ(host_repr_open(&back), 0);
  Record got{};
  back.source = stored.data();
  back.source_length = 48;
  back.target = &got;
  back.target_length = sizeof got;
  ASSERT_EQ(host_repr_convert(&back), 0);
  EXPECT_EQ(std::memcmp(got.text, "abc", 3), 0);
  EXPECT_EQ(got.a, -5);
  EXPECT_EQ(got.b, 70000);
  // The braces make a copy, because EXPECT_EQ takes references and d, at offset 12 of a packed
  // struct, need not be aligned for a double.
  EXPECT_EQ(double{got.d}, -2.5);
  EXPECT_EQ(got.byte, 0xfe);
  EXPECT_EQ(got.u, 0xfffffff0u);

  // Failures: too short a source or target, an int that does not fit in 32 bits.
  back.source_length = 47;
  EXPECT_EQ(host_repr_convert(&back), kHostReprShortBuffer);
  back.source_length = 48;
  back.target_length = sizeof got - 1;
  EXPECT_EQ(host_repr_convert(&back), kHostReprShortBuffer);
  back.target_length = sizeof got;
  // The field a fills bytes 8 to 15 with the most significant first, so byte 11 is the lowest of
  // its upper half. That half must be pure sign extension for the value to fit in 32 bits, and
  // 0x7f breaks it.
  stored[11] = 0x7f;  // a = 0xffffff7f_fffffffb
  EXPECT_EQ(host_repr_convert(&back), kHostReprValueRange);
  host_repr_close(&back);
  EXPECT_EQ(host_repr_convert(&back), kHostReprNotOpen);
}

TEST(Representation, RepeatedElements) {
  uint8_t native[24], foreign[24];
  host_repr_native_header(native);
  host_repr_make_header(foreign, kForeign);
  // Three big-endian 8-byte ints: 1, -2 and 2147483647, the largest value the 4-byte target can
  // hold. 24 / 8 = 3 elements, so 3 * 4 = 12 bytes come out.
  const uint8_t stored[24] = {0,    0,    0,    0,    0, 0, 0, 1, 0xff, 0xff, 0xff, 0xff,
                              0xff, 0xff, 0xff, 0xfe, 0, 0, 0, 0, 0x7f, 0xff, 0xff, 0xff};
  int32_t out[3] = {};
  ConversionState s;
  s.layout = kIntArray.data();
  s.stored_header = foreign;
  s.native_header = native;
  ASSERT_EQ(host_repr_open(&s), 0);
  s.source = stored;
  s.source_length = 24;
  s.target = out;
  s.target_length = sizeof out;
  ASSERT_EQ(host_repr_convert(&s), 0);
  EXPECT_EQ(s.converted_length, 12);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], -2);
  EXPECT_EQ(out[2], INT32_MAX);
  s.source_length = 20;  // not a whole number of elements
  EXPECT_EQ(host_repr_convert(&s), kHostReprShortBuffer);
  // Four elements need 16 bytes of target. The array behind source holds only 24 bytes, so the
  // length check has to refuse before a fourth element is read.
  s.source_length = 32;
  s.target_length = 12;  // four elements do not fit
  EXPECT_EQ(host_repr_convert(&s), kHostReprShortBuffer);
  host_repr_close(&s);
}

TEST(Representation, InvalidHeadersAndLayouts) {
  uint8_t native[24], bad[24];
  host_repr_native_header(native);
  std::memcpy(bad, native, 24);
  // The first byte must stay below 25, the bound the Headers test checks on the native header; 25
  // is the first value refused.
  bad[0] = 25;
  ConversionState s;
  s.layout = kRecord.data();
  s.stored_header = bad;
  s.native_header = native;
  EXPECT_EQ(host_repr_open(&s), kHostReprBadHeader);
  bad[0] = 1;
  bad[5] = 0x50;  // 32-byte ints
  EXPECT_EQ(host_repr_open(&s), kHostReprBadHeader);
  // The begin and end items and the closing 0 are in place, so the item with type 0x22 is what
  // makes open refuse the layout.
  const uint32_t unknown[] = {layout_item(0, 0, kLayoutBegin), layout_item(2, 0, 0x22),
                              layout_item(0, 0, kLayoutEnd), 0};
  s.layout = unknown;
  s.stored_header = native;
  EXPECT_EQ(host_repr_open(&s), kHostReprBadLayout);
  // A failed open leaves no plan behind, so the three refusals need no close and the same state
  // can be reused.
  EXPECT_EQ(s.plan, nullptr);
}

}  // namespace
