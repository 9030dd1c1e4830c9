// Damaged stored tries: a table of truncated and corrupted regions, and a short fuzz run over random
// byte flips. A damaged region gives a message and a failed open or a failed lookup (the jump -1,
// after which the handle is empty), never an empty trie that passes for a sound one, a crash, an
// overrun or a wrong key.
// VOQ_STORED_FUZZ_ROUNDS raises the number of fuzz rounds (default 250).
#include <cmath>
#include <cstdlib>

#include "stored_trie_support.h"

namespace {

using engine_test::Handle;
using engine_test::Key;
using namespace stored_test;

constexpr int kKeyLength = 3;

// A swapped trie of a few hundred keys, saved once for every test of this file.
struct Saved {
  Library lib;
  Oracle oracle;
  Region region;
  std::vector<uint8_t> bytes;
  Saved() {
    MessageRecorder quiet;
    std::mt19937 rng(4242);
    Handle h(kKeyLength, 1, 0, 1);
    h->pool->node_budget = 40;
    oracle = fill(h, rng, kKeyLength, 9, 400);
    region = save(h, "good");
    bytes = lib.bytes("good");
  }
  uint64_t index_at() const { return uint64_t(region.start + region.item_length); }
  uint64_t head_at() const { return bytes.size() - kTrieHeadLength; }
};

// Opens a damaged copy and looks up every key. Returns the messages; fails the test on a wrong
// answer. A failed open or lookup must leave the handle empty.
std::string probe(Saved& s, const std::vector<uint8_t>& bytes, const Region& r, bool direct = false,
                  int32_t direct_count = 0, int* failed_lookups = nullptr, bool* open_failed = nullptr) {
  MessageRecorder log;
  s.lib.write("bad", bytes);
  Stored::Options o;
  o.direct = direct;
  o.direct_count = direct_count;
  Stored t("bad", kKeyLength, r, o);
  if (open_failed) *open_failed = t.open_code() != 0;
  if (t.open_code() != 0) {
    EXPECT_EQ(t.open_code(), kJumpFailed);
    EXPECT_EQ(trie_root(t.get()), nullptr) << "a failed open leaves the handle empty";
    EXPECT_FALSE(log.dump().empty()) << "a failed open says why";
    return log.dump();
  }
  int failures = 0;
  for (const auto& [k, v] : s.oracle) {
    int code = 0;
    TrieItem* item = t.find(k, &code);
    if (code != 0) {
      EXPECT_EQ(code, -1);
      ++failures;
      EXPECT_EQ(trie_root(t.get()), nullptr) << "a failed lookup empties the handle";
      continue;
    }
    // A flipped value byte cannot be told; a key that comes back must be the key asked for.
    if (item != nullptr) {
      EXPECT_EQ(std::memcmp(item->key, k.data(), 4 * k.size()), 0);
    }
  }
  if (failed_lookups) *failed_lookups = failures;
  return log.dump();
}

struct Damage {
  const char* name;
  const char* message;  // expected in the log
  bool fails_open;      // the open itself fails (the jump -1)
  void (*apply)(const Saved&, std::vector<uint8_t>&, Region&);
};

const Damage kDamages[] = {
    {"truncated entry", "incomplete MDB file", true,
     [](const Saved&, std::vector<uint8_t>& b, Region&) { b.resize(b.size() - 10); }},
    {"index shorter than its head", "incomplete MDB file", true,
     [](const Saved&, std::vector<uint8_t>&, Region& r) { r.item_length = r.total_length - 10; }},
    {"item length past the total", "incomplete MDB file", true,
     [](const Saved&, std::vector<uint8_t>&, Region& r) { r.item_length = r.total_length + 1; }},
    {"negative start", "incomplete MDB file", true,
     [](const Saved&, std::vector<uint8_t>&, Region& r) { r.start = -8; }},
    {"fractional length", "incomplete MDB file", true,
     [](const Saved&, std::vector<uint8_t>&, Region& r) { r.total_length += 0.5; }},
    {"not a number", "incomplete MDB file", true,
     [](const Saved&, std::vector<uint8_t>&, Region& r) { r.item_length = std::nan(""); }},
    {"head child kind 0", "Corrupted node on disk", true,
     [](const Saved& s, std::vector<uint8_t>& b, Region&) { b[s.head_at() + 19] = 0; }},
    {"head child kind 2 above the last level", "Corrupted node on disk", true,
     [](const Saved& s, std::vector<uint8_t>& b, Region&) { b[s.head_at() + 19] = 2; }},
    {"head distance past the index start", "Corrupted node on disk", true,
     [](const Saved& s, std::vector<uint8_t>& b, Region&) {
       uint32_t far = 0x7fffffff;
       std::memcpy(&b[s.head_at() + 12], &far, 4);
     }},
    {"head distance 0", "Corrupted node on disk", true,
     [](const Saved& s, std::vector<uint8_t>& b, Region&) { std::memset(&b[s.head_at() + 8], 0, 8); }},
    {"item stream zeroed", "Corrupted node on disk", false,
     [](const Saved& s, std::vector<uint8_t>& b, Region& r) {
       std::memset(&b[size_t(r.start)], 0, size_t(r.item_length));
       (void)s;
     }},
    {"item stream all ones", "", false,
     [](const Saved&, std::vector<uint8_t>& b, Region& r) {
       std::memset(&b[size_t(r.start)], 0xff, size_t(r.item_length));
     }},
    {"index records zeroed", "", false,
     [](const Saved& s, std::vector<uint8_t>& b, Region&) {
       std::memset(&b[s.index_at()], 0, s.head_at() - s.index_at());
     }},
    {"index records all ones", "", false,
     [](const Saved& s, std::vector<uint8_t>& b, Region&) {
       std::memset(&b[s.index_at()], 0xff, s.head_at() - s.index_at());
     }},
};

TEST(StoredTrieDamage, DamagedRegionsFailCleanly) {
  Saved s;
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(d.name);
    std::vector<uint8_t> bytes = s.bytes;
    Region r = s.region;
    d.apply(s, bytes, r);
    bool open_failed = false;
    std::string log = probe(s, bytes, r, false, 0, nullptr, &open_failed);
    EXPECT_NE(log.find(d.message), std::string::npos) << log;
    if (d.fails_open) {
      EXPECT_TRUE(open_failed) << "a region that cannot be read is no empty trie";
    } else {
      EXPECT_FALSE(log.empty()) << "the damage is reported";
    }
  }
}

TEST(StoredTrieDamage, DirectModeRefusesMembersWithoutASlot) {
  Saved s;
  int32_t largest = 0;
  for (const auto& [k, v] : s.oracle) largest = std::max(largest, k[0]);
  // A count that leaves the largest first member without a slot: refused at open, nothing written
  // past the slots.
  std::string log = probe(s, s.bytes, s.region, true, largest);
  EXPECT_NE(log.find("has no direct slot"), std::string::npos) << log;
  // The right count opens and answers.
  s.lib.write("bad", s.bytes);
  Stored::Options o;
  o.direct = true;
  o.direct_count = largest + 1;
  Stored t("bad", kKeyLength, s.region, o);
  for (const auto& [k, v] : s.oracle) ASSERT_EQ(t.find(k)->values[0], v);
}

TEST(StoredTrieDamage, UnreadableFirstItemBufferFailsTheOpen) {
  Saved s;
  engine_test::FailingIo io;
  // The index is read first; the read of the first item buffer then fails.
  static int reads;
  reads = 0;
  static const SwapIo* base;
  base = engine_test::FailingIo::base;
  static const SwapIo failing = {base->open_temp,
                                 base->close,
                                 [](CatalogEntry* e, void* b, size_t n) -> long {
                                   return ++reads == 2 ? 0x80000705L : base->read(e, b, n);
                                 },
                                 base->write,
                                 base->noted,
                                 base->pntd};
  engine_set_swap_io(&failing);
  MessageRecorder log;
  s.lib.write("bad", s.bytes);
  Stored t("bad", kKeyLength, s.region, {});
  engine_set_swap_io(&engine_test::FailingIo::io);
  EXPECT_EQ(t.open_code(), kJumpFailed);
  EXPECT_NE(log.dump().find("Error reading the trie head"), std::string::npos) << log.dump();
  EXPECT_EQ(trie_root(t.get()), nullptr);
  EXPECT_EQ(t.find(s.oracle.begin()->first), nullptr);
}

TEST(StoredTrieDamage, RandomByteFlips) {
  Saved s;
  const char* env = std::getenv("VOQ_STORED_FUZZ_ROUNDS");
  const int rounds = env ? std::max(1, std::atoi(env)) : 250;
  std::mt19937 rng(99);
  const size_t first = size_t(s.region.start);
  const size_t length = s.bytes.size() - first;
  int reported = 0;
  for (int round = 0; round < rounds; ++round) {
    std::vector<uint8_t> bytes = s.bytes;
    const int flips = 1 + int(rng() % 4);
    for (int i = 0; i < flips; ++i) {
      // Half of the flips hit the index and its head, where the structure lives.
      size_t at = rng() % 2 ? first + rng() % length : s.index_at() + rng() % (s.bytes.size() - s.index_at());
      bytes[at] ^= uint8_t(1u << (rng() % 8));
    }
    SCOPED_TRACE(round);
    std::string log = probe(s, bytes, s.region, round % 3 == 0, 70000);
    if (!log.empty()) ++reported;
    if (HasFailure()) break;
  }
  EXPECT_GT(reported, 0);
}

}  // namespace

namespace {

TEST(StoredTrieDamage, AnUnreachableRecordIsReportedByItsKind) {
  // A record past the end of a stream that has nothing to read it from: the log names the kind of
  // record asked for, and the call ends with the jump.
  Handle h(3);
  MessageRecorder log;
  int code = host_guarded(h->error_jump, [&] { stream_fetch(h.get(), h->items, 1 << 20, 24, kRecordRun); });
  EXPECT_EQ(code, kJumpFailed);
  EXPECT_NE(log.dump().find("Trying to uncache an invalid node (2).\n"), std::string::npos) << log.dump();
}

}  // namespace
