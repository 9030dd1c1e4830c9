// Golden bytes of the stored engine data: integers, addresses, item runs, index records and the head.
#include <cstring>

#include "engine_test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

TEST(StoredFormat, IntegerAndAddressWidths) {
  struct Case {
    uint64_t value;
    bool address;
    Bytes bytes;
  };
  static const Case kCases[] = {
      {0, false, {0x00}},
      {300, false, {0x01, 0x2c}},
      {0x10000, false, {0x01, 0x00, 0x00}},
      {0xffffffff, false, {0xff, 0xff, 0xff, 0xff}},  // member -1
      {20, true, {0x14}},
      {(uint64_t{1} << 32) | 5, true, {0x01, 0x00, 0x00, 0x00, 0x05}},
      {(uint64_t{0x0102} << 32) | 0x300, true, {0x01, 0x02, 0x00, 0x00, 0x03, 0x00}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    int width = c.address ? address_width(c.value) : value_width(uint32_t(c.value));
    ASSERT_EQ(size_t(width), c.bytes.size());
    Bytes out(static_cast<size_t>(width));
    if (c.address)
      put_address(out.data(), c.value, width);
    else
      put_be(out.data(), uint32_t(c.value), width);
    EXPECT_EQ(out, c.bytes);
    EXPECT_EQ(c.address ? get_address(out.data(), width) : get_be(out.data(), width), c.value);
  }
}

Bytes le_double(double d) {
  Bytes b(8);
  std::memcpy(b.data(), &d, 8);
  return b;
}

TEST(StoredFormat, ItemRun) {
  const int32_t members[] = {1, 2, 300};
  const double values[] = {1.5, -2.0, 1e10};
  Bytes out(64);
  uint8_t code;
  size_t len = encode_run(members, values, 3, 1, true, out.data(), &code);
  EXPECT_EQ(len, 31u);
  EXPECT_EQ(code, 0x81);
  Bytes expected = {0x03, 0x00, 0x01};
  for (Bytes part : {le_double(1.5), Bytes{0x00, 0x02}, le_double(-2.0), Bytes{0x01, 0x2c}, le_double(1e10)})
    expected.insert(expected.end(), part.begin(), part.end());
  out.resize(len);
  EXPECT_EQ(out, expected);

  // The unnarrowed form: 4-byte count and members, code 0x0f.
  Bytes wide(64);
  len = encode_run(members, values, 1, 1, false, wide.data(), &code);
  EXPECT_EQ(code, 0x0f);
  wide.resize(len);
  Bytes expected_wide = {0, 0, 0, 1, 0, 0, 0, 1};
  Bytes v = le_double(1.5);
  expected_wide.insert(expected_wide.end(), v.begin(), v.end());
  EXPECT_EQ(wide, expected_wide);
  EXPECT_EQ(run_count_width(0x0f), 4);
  EXPECT_EQ(run_member_width(0x81), 2);
}

TEST(StoredFormat, IndexRecords) {
  struct Case {
    IndexRecordFields fields;
    Bytes bytes;
  };
  static const Case kCases[] = {
      // No next, child 20 back, member 7: every width 1, f = 0x00, 8 bytes.
      {{0, 20, 7, 0, 0, 0x81, kIOff}, {0x00, 0x00, 0x14, 0x07, 0x00, 0x00, 0x81, 0x03}},
      // Next 300 back (2 bytes), child run at 70000 (3 bytes), member 65536 (3 bytes).
      {{300, 70000, 65536, kIShrt, 0x25, 0x80, kTItem},
       {0x2a, 0x01, 0x2c, 0x01, 0x11, 0x70, 0x01, 0x00, 0x00, 0x04, 0x25, 0x80, 0x02}},
      // A child beyond 4 GB takes 5 bytes.
      {{0, (uint64_t{1} << 32) | 5, 1, 0, 0, 0, kIOff},
       {0x10, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05, 0x01, 0x00, 0x00, 0x00, 0x03}},
  };
  for (const Case& c : kCases) {
    Bytes out(kMaxRecordLength);
    uint8_t f;
    int len = encode_record(c.fields, out.data(), &f);
    out.resize(size_t(len));
    EXPECT_EQ(out, c.bytes);
    EXPECT_EQ(f, c.bytes[0]);
    EXPECT_EQ(record_length(f), len);
    IndexRecordFields back;
    EXPECT_EQ(decode_record(out.data(), &back), len);
    EXPECT_EQ(back.next, c.fields.next);
    EXPECT_EQ(back.child, c.fields.child);
    EXPECT_EQ(back.member, c.fields.member);
    EXPECT_EQ(back.child_kind, c.fields.child_kind);
  }
}

TEST(StoredFormat, TrieHead) {
  Bytes out(kTrieHeadLength);
  encode_trie_head(40, 0x04, kIOff, out.data());
  Bytes expected = {0,  0, 0, 0, 0, 0, 0,    0,    0,    0,    0,    0,
                    40, 0, 0, 0, 0, 0, 0x04, 0x03, 0xff, 0xff, 0xff, 0xff};
  EXPECT_EQ(out, expected);
  OffsetRecord head = decode_trie_head(out.data());
  EXPECT_EQ(head.child_position(), 40u);
  EXPECT_EQ(head.child_kind, kIOff);
  EXPECT_EQ(head.member, -1);
  static_assert(sizeof(OffsetRecord) == kTrieHeadLength, "the in-memory record has the head's layout");
}

// The streams a small swapped trie leaves behind: one compressed leaf becomes an I_SHRT record with
// its key tail, its item a one-item run.
TEST(StoredFormat, SwappedShortLeafBytes) {
  engine_test::Handle h(4, 1, 0, 1);
  h.insert({5, 300, 7, 9}, 2.5);
  TrieNode* root = trie_root(h.get());
  ASSERT_EQ(root->tag, kTItem);
  root->stamp = 2;
  h->clock = 10;  // the leaf is older than half the clock
  h->pool->node_budget = 1;
  swap_out(h.get());
  ASSERT_EQ(trie_root(h.get())->tag, kNoff);
  stream_flush(h.get(), h->items);
  stream_flush(h.get(), h->index);
  // Item run: count 1, member 9, the value.
  Bytes items(h->items->end);
  ASSERT_EQ(swap_io().pntd(h->items->entry, h->items->base), 0);
  ASSERT_EQ(swap_io().read(h->items->entry, items.data(), items.size()), 0);
  Bytes run = {0x01, 0x09};
  Bytes v = le_double(2.5);
  run.insert(run.end(), v.begin(), v.end());
  EXPECT_EQ(items, run);
  Bytes index(h->index->end);
  ASSERT_EQ(swap_io().pntd(h->index->entry, h->index->base), 0);
  ASSERT_EQ(swap_io().read(h->index->entry, index.data(), index.size()), 0);
  // f 0x00: next 0 (1 byte), child 0 (1 byte), member 5 (1 byte); next kind 0xf0 (I_SHRT, no next),
  // next code 0, child code 0x80, tail width 2 -> 0x01; tail 5, 300, 7 in 2 bytes each.
  Bytes record = {0x00, 0x00, 0x00, 0x05, 0xf0, 0x00, 0x80, 0x01, 0x00, 0x05, 0x01, 0x2c, 0x00, 0x07};
  EXPECT_EQ(index, record);
  EXPECT_NE(h.find({5, 300, 7, 9}), nullptr);
  EXPECT_EQ(h.find({5, 300, 7, 9})->values[0], 2.5);
  EXPECT_EQ(h.find({5, 300, 8, 9}), nullptr);
}

}  // namespace
