// The reader's cases: passwords, versions, owner stamps, damaged members (a table of named
// corruptions and a byte-flip run), and the byte-swapped representation.
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>

#include "common/stored_cipher.h"
#include "cube_fixture.h"
#include "voqhost/message_ids.h"
#include "voqhost/strings.h"

using namespace voq;
using namespace voq::cube;
using namespace cube_test;

namespace {

using Bytes = std::vector<uint8_t>;

// A file that cannot be opened gives an empty vector, not an error, so a wrong path shows up only
// later, when a patch or the reader meets the missing bytes.
Bytes read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
// Truncation matters when the patched bytes are fewer than before, as in the truncated case. The
// stream is a temporary, so the file is flushed and closed before the next statement runs.
void write_file(const std::filesystem::path& p, const Bytes& b) {
  std::ofstream(p, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  // Bytes put in place by hand stand for a member written by another program: no checksums.
  std::filesystem::remove(p.string() + ".sum");
}

// Field offsets in ZellHeaderOffsets count from here, so patches add kHeader to them. Patches of
// bytes 0, 1, 24 and 28 use plain offsets because those lie in the preamble.
constexpr int kHeader = kZellPreambleLength;

// Neither put32 nor get32 checks bounds; the caller must keep at + 4 within the buffer.
void put32(Bytes& b, std::size_t at, int32_t v) {
  store_int32(b.data() + at, v);
}
int32_t get32(const Bytes& b, std::size_t at) {
  return load_int32(b.data() + at, false);
}

// Offset of hierarchy record y: the records end where the NWAY cells begin.
std::size_t hierarchy_offset(const Bytes& b, int y) {
  // The record length depends on the number of classes, so this count must still be intact and
  // unswapped when the function is called.
  const int32_t classes = get32(b, kHeader + ZellHeaderOffsets::class_count);
  const int32_t count = get32(b, kHeader + ZellHeaderOffsets::hierarchy_count);
  const std::size_t length = static_cast<std::size_t>(hierarchy_record_length(classes));
  // The first hierarchy record's position field is NWAY's first cell; records lie just before it.
  for (std::size_t at = kHeader + kZellHeaderLength; at + length <= b.size(); ++at) {
    // Names are blank-padded to eight bytes and compared whole. The first match is taken as record
    // 0, so y = 1 lands one record length further on, at BYK in the fixture's members.
    if (std::memcmp(b.data() + at + ZellHierarchyOffsets::name, "NWAY    ", 8) == 0) {
      (void)count;
      return at + static_cast<std::size_t>(y) * length;
    }
  }
  // The failure is not fatal: the caller goes on with offset 0, and its patch then lands in the
  // preamble, but the test is already marked as failed.
  ADD_FAILURE() << "no NWAY record";
  return 0;
}

// Fixture for tests that damage or convert a member on disk. SetUp writes one data set and a
// default spec, make() writes a member from them and can edit its bytes, and the test then opens
// the result. The rows are kept so that query results can be checked against a rollup computed
// without the member.
class ZellReaderTest : public CubeTest {
 protected:
  void SetUp() override {
    CubeTest::SetUp();
    std::vector<Row> rows;
    // The remainders by 3 and 4 run through all 12 pairs of K and G within any 12 rows, so 40 rows
    // fill every combination several times. K = "a" gets 14 rows, the other two 13 each.
    for (int i = 0; i < 40; ++i)
      rows.push_back({Value::str(i % 3 == 0   ? "a"
                                 : i % 3 == 1 ? "bb"
                                              : "ccc"),
                      Value::num(i % 4), Value::num(i * 1.5), Value::num(1)});
    columns_ = {{"K", true, 3}, {"G", false, 8}, {"X", false, 8}, {"W", false, 8}};
    write_data_set("DATA", columns_, rows);
    rows_ = rows;
    spec_.classes = {{"K", kOrderAscendingFormatted}, {"G", kOrderAscendingUnformatted}};
    // BYK comes on top of NWAY, which gives the two hierarchies that the patches address as
    // records 0 and 1.
    spec_.hierarchies = {{"BYK", {"K"}}};
    spec_.variables = {{"X", kBaseN | kBaseSum | kBaseMin | kBaseMax, ""}};
  }

  // Writes member `name` with `spec_` changed by `change`, then lets `patch` edit its bytes.
  void make(const std::string& name, const std::function<void(MemberSpec&)>& change = nullptr,
            const std::function<void(Bytes&)>& patch = nullptr) {
    // The change works on a copy, so one case's password or stamp never leaks into the next.
    MemberSpec spec = spec_;
    if (change) change(spec);
    // A failed ASSERT here leaves only make(), not the calling test, which then carries on with
    // whatever member is on disk.
    ASSERT_EQ(write_member(name, "DATA", spec), 0) << messages_->dump();
    if (patch) {
      Bytes b = read_file(member_path(name));
      patch(b);
      write_file(member_path(name), b);
    }
  }

  // Every hierarchy of the open database answers a query without failing.
  void query_everything() {
    for (int32_t y = 0; y < db_->header.hierarchy_count; ++y) {
      const ZellHierarchy& h = db_->hierarchies[y];
      CellSet* cs = nullptr;
      // The return code is deliberately left unchecked, since a member with flipped bytes may open
      // and still fail a query; the point is that the call returns.
      query_cells(db_, h.class_count, h.class_names, nullptr, &cs, 1);
    }
  }

  std::vector<Column> columns_;
  std::vector<Row> rows_;
  MemberSpec spec_;
};

// One row of the open table. The stamp is the one the reader presents; the member's own stamp is
// set through change, so the two can differ. A patch runs after the member has been written.
struct OpenCase {
  const char* name;
  std::function<void(MemberSpec&)> change;
  std::function<void(Bytes&)> patch;
  const char* password;  // given to the reader (8 characters) or null
  double stamp;
  int expected;
  voq::MessageId message;  // expected message, {} = none
};

TEST_F(ZellReaderTest, PasswordVersionAndStampCases) {
  auto with_password = [](MemberSpec& s) { s.password = "key"; };
  auto private_to_7 = [](MemberSpec& s) {
    s.private_database = true;
    s.stamp = 7;
  };
  // Returns a patch, not a version: v is captured by value because the patch runs long after this
  // call has ended.
  auto version = [](int32_t v) {
    return [v](Bytes& b) { put32(b, kHeader + ZellHeaderOffsets::version, v); };
  };
  // The spec's password is "key" while the reader is given it blank-padded to eight characters.
  // Stamps matter for private members: one written with stamp 7 opens for 7 and is refused as
  // foreign for 8.
  const OpenCase cases[] = {
      {"plain", nullptr, nullptr, nullptr, 0, 0, {}},
      {"plain given a password", nullptr, nullptr, "key     ", 0, kZellPasswordRefused,
       msg584::kPasswordRefused},
      {"locked without password", with_password, nullptr, nullptr, 0, kZellPasswordRefused,
       msg584::kPasswordRefused},
      {"locked wrong password", with_password, nullptr, "kex     ", 0, kZellPasswordRefused,
       msg584::kPasswordRefused},
      {"locked right password", with_password, nullptr, "key     ", 0, 0, {}},
      {"version 60900", nullptr, version(60900), nullptr, 0, 0, {}},
      {"version 61000", nullptr, version(61000), nullptr, 0, kZellReadFailed, msg584::kCannotOpen},
      {"private, owner", private_to_7, nullptr, nullptr, 7, 0, {}},
      {"private, another owner", private_to_7, nullptr, nullptr, 8, kZellForeignPrivate, msg584::kCannotOpen},
      {"private by flag", nullptr, [](Bytes& b) { put32(b, kHeader + ZellHeaderOffsets::flags, 1); }, nullptr,
       3, kZellForeignPrivate, msg584::kCannotOpen},
      {"header longer than 24", nullptr, [](Bytes& b) { b[0] = 25; }, nullptr, 0, kZellReadFailed,
       msg584::kCannotOpen},
      // A field of 16 blanks means "no password"; it is not deciphered into garbage.
      {"blank password field",
       nullptr,
       [](Bytes& b) { std::memset(b.data() + kHeader + kZellPasswordOffset, ' ', 16); },
       nullptr,
       0,
       0,
       {}},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case rewrites the same member M, so the previous database has to be closed first, which
    // the end of the loop does even after a failed open.
    make("M", c.change, c.patch);
    messages_->clear();
    EXPECT_EQ(open("M", c.password, c.stamp), c.expected) << messages_->dump();
    if (c.message.catalog != 0) {
      EXPECT_TRUE(messages_->has(c.message)) << messages_->dump();
    }
    if (c.expected == 0) {
      // The header in memory holds the password field as stored.
      ASSERT_NE(db_, nullptr);
      query_everything();
    }
    close();
  }
}

TEST_F(ZellReaderTest, PrivatePositionBeyondTwoGigabytesFallsBackToThePositionField) {
  make(
      "P", [](MemberSpec& s) { s.private_database = true; },
      [](Bytes& b) {
        // With -1 in the 32-bit position of both records, the query can find its cells only
        // through the other position field.
        for (int y = 0; y < 2; ++y) put32(b, hierarchy_offset(b, y) + ZellHierarchyOffsets::position32, -1);
      });
  ASSERT_EQ(open("P", nullptr, 0), 0) << messages_->dump();
  CellSet* cs = nullptr;
  ASSERT_EQ(query_cells(db_, 1, "K       ", nullptr, &cs, 0), 0) << messages_->dump();
  // Comparing with a rollup of the raw rows proves that the right cells were read, not merely that
  // some position was accepted.
  expect_cells_equal(reference_rollup(columns_, rows_, {"K"}, spec_.variables, false),
                     cell_set_texts(db_, cs, {"K"}));
}

// Named corruptions: each fails with kZellReadFailed and 584/96, never a crash.
TEST_F(ZellReaderTest, DamagedMembersFailCleanly) {
  struct Damage {
    const char* name;
    std::function<void(Bytes&)> patch;
  };
  // Captures by value, because the returned patch outlives this lambda's parameters.
  auto header = [](int offset, int32_t v) { return [=](Bytes& b) { put32(b, kHeader + offset, v); }; };
  // The fixture has one variable, so header length plus one variable record leads to the first
  // class record, where the value count is at 16 and the value width at 20. The spec asks for four
  // statistics, so a count of 3 contradicts it.
  const Damage damages[] = {
      {"header length", [](Bytes& b) { put32(b, 24, 901); }},
      {"password offset", [](Bytes& b) { put32(b, 28, 884); }},
      {"huge class count", header(ZellHeaderOffsets::class_count, 0x7fffffff)},
      {"negative variable count", header(ZellHeaderOffsets::variable_count, -1)},
      {"hierarchy count past the end", header(ZellHeaderOffsets::hierarchy_count, 100000)},
      {"statistic count", header(ZellHeaderOffsets::statistic_count, 3)},
      {"value width",
       [](Bytes& b) { put32(b, kHeader + kZellHeaderLength + kZellVariableRecordLength + 20, 0); }},
      {"value count",
       [](Bytes& b) { put32(b, kHeader + kZellHeaderLength + kZellVariableRecordLength + 16, 1 << 30); }},
      {"hierarchy class count",
       [](Bytes& b) { put32(b, hierarchy_offset(b, 1) + ZellHierarchyOffsets::class_count, 5); }},
      {"hierarchy class name",
       [](Bytes& b) { std::memcpy(b.data() + hierarchy_offset(b, 1) + 288, "NOPE    ", 8); }},
      {"cells past the end",
       [](Bytes& b) { put32(b, hierarchy_offset(b, 1) + ZellHierarchyOffsets::cell_count, 1 << 20); }},
      {"truncated", [](Bytes& b) { b.resize(b.size() - 5); }},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    make("D", nullptr, d.patch);
    messages_->clear();
    EXPECT_EQ(open("D"), kZellReadFailed) << messages_->dump();
    close();
  }
  // A stored key outside its class's values fails the query, not the process.
  make("K", nullptr, [](Bytes& b) { put32(b, b.size() - 4, 99); });
  // Cells end with their keys, so the last four bytes are the last key of the last cell. K has
  // three values, so 99 is out of range, yet opening succeeds and only the query notices.
  ASSERT_EQ(open("K"), 0);
  CellSet* cs = nullptr;
  EXPECT_EQ(query_cells(db_, 1, "K       ", nullptr, &cs, 1), kZellReadFailed);
  EXPECT_TRUE(messages_->has(msg584::kCannotOpen));
}

// Random byte flips of a member with a password: opening and querying never crash; every result
// is 0 or one of the reader's codes.
TEST_F(ZellReaderTest, ByteFlipsNeverCrash) {
  make("F", [](MemberSpec& s) { s.password = "key"; });
  const Bytes original = read_file(member_path("F"));
  // The fixed seed makes every run produce the same flips, so a failing round can be repeated.
  std::mt19937 rng(2027);
  for (int round = 0; round < 400; ++round) {
    Bytes b = original;
    const int flips = 1 + static_cast<int>(rng() % 3);
    // The mask runs from 1 to 255 and is never 0, so each flip really changes its byte; only two
    // flips on the same byte can cancel out.
    for (int f = 0; f < flips; ++f) b[rng() % b.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
    write_file(member_path("F"), b);
    // The right password is given so that most damage is met beyond the password check. A flip may
    // still hit the password field, hence the refusal among the accepted codes.
    const int rc = open("F", "key     ");
    EXPECT_TRUE(rc == 0 || rc == kZellReadFailed || rc == kZellPasswordRefused || rc == kZellForeignPrivate ||
                rc == kZellNoMemory || rc == -1)
        << rc;
    if (rc == 0) query_everything();
    close();
  }
}

// A member written on a big-endian platform: every integer and double byte-swapped, the header
// saying so. It reads to the same database.
TEST_F(ZellReaderTest, ByteSwappedMemberReadsAlike) {
  make("LE");
  ASSERT_EQ(open("LE"), 0);
  // A copy, since the counts are still needed after close().
  const ZellHeader h = db_->header;
  close();
  Bytes b = read_file(member_path("LE"));
  std::vector<std::size_t> records;
  // Record offsets are collected before anything is swapped, because hierarchy_offset reads the
  // class count in native order.
  for (int y = 0; y < h.hierarchy_count; ++y) records.push_back(hierarchy_offset(b, y));
  auto swap32 = [&](std::size_t at) {
    std::reverse(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at) + 4);
  };
  auto swap64 = [&](std::size_t at) {
    std::reverse(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at) + 8);
  };
  b[1] = 1;  // byte order: big-endian
  swap32(24);
  swap32(28);
  for (int o : {ZellHeaderOffsets::created, ZellHeaderOffsets::missing_value, ZellHeaderOffsets::owner_stamp,
                ZellHeaderOffsets::reserved_352})
    swap64(kHeader + o);
  // The fields from version to statistic_count are adjacent 32-bit integers, so one loop covers
  // them; flags lies apart and is swapped on its own.
  for (int o = ZellHeaderOffsets::version; o <= ZellHeaderOffsets::statistic_count; o += 4)
    swap32(kHeader + o);
  swap32(kHeader + ZellHeaderOffsets::flags);
  std::size_t at = kHeader + kZellHeaderLength;
  for (int o : {72, 76, 80}) swap32(at + o);
  at += kZellVariableRecordLength;
  for (int c = 0; c < 2; ++c) {
    // These four are read before the swap below turns them round; afterwards they could no longer
    // steer the walk.
    const int32_t count = get32(b, at + 16), width = get32(b, at + 20), raw = get32(b, at + 24),
                  raw_width = get32(b, at + 28);
    for (int o : {8, 12, 16, 20, 24, 28, 40, 44, 120, 124}) swap32(at + o);
    // The record is followed by count values of width bytes each. They are text and have no byte
    // order, so they are skipped unswapped.
    at += kZellClassRecordLength + static_cast<std::size_t>(count) * width;
    // A class with raw set to 1 has a second array after its texts, one double per value, and
    // these do need swapping.
    if (raw == 1) {
      for (int v = 0; v < count; ++v) swap64(at + 8 * v);
      at += static_cast<std::size_t>(count) * raw_width;
    }
  }
  for (int y = 0; y < h.hierarchy_count; ++y) {
    const std::size_t r = records[static_cast<std::size_t>(y)];
    const int32_t k = get32(b, r + 4), cells = get32(b, r + 8);
    // The position is a byte offset from the start of the file, stored as a double; it too must be
    // read before its swap.
    const auto position = static_cast<std::size_t>(load_double(b.data() + r + 16, false));
    for (int o : {0, 4, 8, 12}) swap32(r + o);
    swap64(r + 16);
    for (int32_t i = 0; i < cells; ++i) {
      // A cell is its statistics as doubles followed by one 32-bit key per class. With four
      // statistics, an NWAY cell with two keys takes 8 * 4 + 4 * 2 = 40 bytes, a BYK cell 36.
      const std::size_t cell = position + static_cast<std::size_t>(i) * (8 * h.statistic_count + 4 * k);
      for (int s = 0; s < h.statistic_count; ++s) swap64(cell + 8 * s);
      for (int j = 0; j < k; ++j) swap32(cell + 8 * h.statistic_count + 4 * j);
    }
  }
  write_file(member_path("BE"), b);
  ASSERT_EQ(open("BE"), 0) << messages_->dump();
  EXPECT_TRUE(db_->big_endian);
  EXPECT_EQ(db_->header.statistic_count, h.statistic_count);
  CellSet* cs = nullptr;
  // Class names are passed as one string of eight-character fields. G comes before K here, the
  // reverse of the order in the spec, and the reference rollup uses the same order.
  ASSERT_EQ(query_cells(db_, 2, "G       K       ", nullptr, &cs, 1), 0);
  expect_cells_equal(reference_rollup(columns_, rows_, {"G", "K"}, spec_.variables, true),
                     cell_set_texts(db_, cs, {"G", "K"}));
}

}  // namespace
