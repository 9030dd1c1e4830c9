/*
 * Tests that write an FDB description to a byte stream, read it back, and compare the bytes, the
 * decoded structures, the return codes and the messages. A Fixture holds a header and two linked
 * dimensions and turns them into entry bytes; read() decodes such bytes into a pool that its
 * result owns, and expect_fixture compares the two ends. In between, tests patch words at fixed
 * offsets to damage an entry, or pass it through to_foreign to get another representation.
 * Injected allocation failures and the cipher key symbol live outside the test objects, so a test
 * that sets one resets it. The last test takes the same path through a catalog entry instead of
 * memory.
 */
#include "common/fdb_description.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/stored_cipher.h"
#include "voqhost/memory.h"
#include "voqhost/messages.h"
#include "voqhost/symbols.h"

namespace {

// The engine data of the fixtures: 16 item bytes, then a 24-byte index stream.
const std::vector<uint8_t> kEngineData = [] {
  // The values count up from 0xe0 and wrap past 0xff: index 31 holds 0xff, index 32 holds 0x00 and
  // index 39 holds 0x07. Neighbouring bytes differ, so a start that is off by one shows in a
  // comparison.
  std::vector<uint8_t> v(40);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(0xe0 + i);
  return v;
}();

// Plays the engine's part in a write: it appends its 40 bytes at the stream's current position and
// hands back the two lengths that end up in the header as item_stream_length and
// engine_data_length. When the write fails, both outputs stay untouched.
int save_fake_engine(FdbByteStream& out, double* item, double* total) {
  if (long rc = out.write(kEngineData.data(), static_cast<int64_t>(kEngineData.size())); rc != 0)
    return -6000;
  *item = 16;
  *total = 40;
  return 0;
}

// Text fields have a fixed width and are padded with blanks, without a terminating null. Longer
// text is cut: with width 8, "RED" becomes three letters and five blanks.
void fill(char* field, std::size_t width, const std::string& text) {
  std::memset(field, ' ', width);
  std::memcpy(field, text.data(), std::min(width, text.size()));
}

// Two dimensions: ACCOUNT (levels, short labels, IDs, account types) and PERIOD (level count 0).
struct Fixture {
  FdbHeader header{};
  FdbDimension account{}, period{};
  std::string account_long, account_short, account_ids, period_long;
  int16_t signs[4] = {1, -1, 999, 1};
  int16_t levels[4] = {0, 1, 1, 1};
  int16_t account_types[4] = {0, 3, 12, 20};
  LevelLabelRecord labels[2]{};
  HostPool* pool = ympoolc(32700, 32700, 0);

  // The dimensions point into this object's own strings and arrays, and account.next points at its
  // period member, so a Fixture must be used in place and not copied. The arguments size the
  // PERIOD long-label table: 3 × 8 = 24 characters by default.
  explicit Fixture(int32_t members_of_period = 3, int32_t period_width = 8) {
    fill(header.identification, 32, "FDB FIXTURE");
    fill(header.description, 200, "Two dimensions");
    header.fdb_type = 1;
    header.inserted_cells = 5;
    header.work_size = 100;
    header.missing_marker = -1e300;
    header.reserved_300 = 3.25;
    // Distinct values in the carried bytes let a test see that neither the writer nor the reader
    // converts or reorders them.
    for (int i = 0; i < 12; ++i) header.carried_884[i] = static_cast<uint8_t>(0xc0 + i);
    header.reserved_364[2] = 77;

    fill(account.name, 32, "ACCOUNT");
    account.member_count = 4;
    account.long_width = 12;
    account.short_width = 6;
    account.id_width = 5;
    account.level_count = 2;
    account.deepest_level = 1;
    account.type_letter = 'A';
    account.reserved_80[1] = 9.5;
    for (int i = 0; i < 12; ++i) account.carried_332[i] = static_cast<uint8_t>(0xa0 + i);
    // A label table has no separators: member i starts at i × long_width, so Costs, member 2,
    // starts at character 24. A name not padded to exactly 12 characters would shift the members
    // after it.
    account_long =
        "Total       "
        "Sales       "
        "Costs       "
        "Stock       ";
    account_short = "TOT   SAL   CST   STK   ";
    account_ids = "10000200003000040000";
    account.long_labels = account_long.data();
    account.short_labels = account_short.data();
    account.ids = account_ids.data();
    account.signs = signs;
    account.levels = levels;
    account.account_types = account_types;
    fill(labels[0].color, 8, "RED");
    fill(labels[1].font, 50, "Mono 10");
    account.level_labels = labels;
    account.next = &period;

    fill(period.name, 32, "PERIOD");
    period.member_count = members_of_period;
    period.long_width = period_width;
    period.type_letter = 'P';
    for (int i = 0; i < 12; ++i) period.carried_332[i] = static_cast<uint8_t>(0xb0 + i);
    period_long.resize(static_cast<std::size_t>(members_of_period) * period_width);
    // With width 8, member 0 reads abcdefgh and member 1 ijklmnop, so labels cut at the wrong
    // place differ from the expected ones.
    for (std::size_t i = 0; i < period_long.size(); ++i) period_long[i] = static_cast<char>('a' + i % 26);
    period.long_labels = period_long.data();
  }
  ~Fixture() { ympoold(pool); }

  // The writer also fills computed fields into the fixture's own structures, such as the table
  // lengths of a dimension. A failed write is recorded by EXPECT_EQ but does not stop the calling
  // test, which then gets whatever bytes were written.
  std::vector<uint8_t> write(int options = 0) {
    MemoryByteStream out;
    FdbWriteRequest request;
    request.header = &header;
    request.first_dimension = &account;
    request.pool = pool;
    request.options = options;
    request.save_engine = &save_fake_engine;
    EXPECT_EQ(fdb_write_description(out, request), 0);
    return out.bytes();
  }
};

// Reads an entry into a fresh pool; the result and the description.
struct ReadResult {
  int code = 0;
  std::unique_ptr<FdbDescription> description = std::make_unique<FdbDescription>();
  HostPool* pool = ympoolc(32700, 32700, 0);
  // The converters are reached through the description, so they are closed first, and the pool
  // with the decoded tables is released after them. This runs after failed reads too.
  ~ReadResult() {
    fdb_close_converters(description.get());
    ympoold(pool);
  }
};

// The result is on the heap because ReadResult can be neither copied nor moved. The stream and the
// arena end with this call while the decoded tables stay in the result's pool, so a caller must
// keep the result for as long as it uses a pointer from the description.
std::unique_ptr<ReadResult> read(const std::vector<uint8_t>& bytes, FdbReadOptions options = {}) {
  auto r = std::make_unique<ReadResult>();
  MemoryByteStream in(bytes);
  FdbArena arena(r->pool);
  r->code = fdb_read_description(in, arena, options, r->description.get());
  return r;
}

// Copies the bytes because words in an entry need not be aligned: the PERIOD record of the default
// fixture starts at 1590, which puts its long-table length at 1646. The word is taken in the
// machine's own byte order, and at + 4 must lie within the entry.
int32_t word_at(const std::vector<uint8_t>& b, std::size_t at) {
  int32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
void set_word(std::vector<uint8_t>& b, std::size_t at, int32_t v) {
  std::memcpy(b.data() + at, &v, 4);
}
double double_at(const std::vector<uint8_t>& b, std::size_t at) {
  double v;
  std::memcpy(&v, b.data() + at, 8);
  return v;
}
void set_double(std::vector<uint8_t>& b, std::size_t at, double v) {
  std::memcpy(b.data() + at, &v, 8);
}

// Enciphers a table on its own so that a test can compare it with the stored one, which works as
// long as encipher_buffer gives the same bytes for the same text and key. The buffer it returns
// belongs to the caller and is freed once copied.
std::vector<uint8_t> enciphered(const std::string& plain) {
  char* stored = nullptr;
  int32_t length = 0;
  EXPECT_EQ(encipher_buffer(plain.data(), static_cast<int32_t>(plain.size()), &length, &stored), 0);
  std::vector<uint8_t> v(stored, stored + length);
  ymfree(stored);
  return v;
}

// The 24-byte representation header and a 4-byte length word come first, 24 + 4 = 28. These
// offsets hold for native entries; in the foreign entry built below the length word takes 8 bytes.
constexpr std::size_t kHeaderAt = 28;
constexpr std::size_t kFirstDimensionAt = kHeaderAt + kFdbHeaderLength;  // 924

// Checks a read description against the fixture it was written from.
void expect_fixture(const FdbDescription& d, const Fixture& f) {
  const FdbHeader& h = d.header;
  EXPECT_EQ(std::memcmp(h.identification, f.header.identification, 32), 0);
  EXPECT_EQ(h.version, FDB_FORMAT_VERSION);
  EXPECT_EQ(h.dimension_count, 2);
  EXPECT_EQ(h.largest_member_count, 4);
  EXPECT_EQ(h.inserted_cells, 5);
  // The braces make a copy, because EXPECT_EQ takes its arguments by reference and a double inside
  // the packed record may be unaligned.
  EXPECT_EQ(double{h.missing_marker}, -1e300);
  EXPECT_EQ(double{h.reserved_300}, 3.25);
  EXPECT_EQ(h.reserved_364[2], 77);
  EXPECT_EQ(std::memcmp(h.carried_884, f.header.carried_884, 12), 0) << "carried unchanged";
  const FdbDimension* a = d.first_dimension;
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(std::string(a->name, 8), "ACCOUNT ");
  EXPECT_EQ(std::string(a->long_labels, 48), f.account_long);
  EXPECT_EQ(std::string(a->short_labels, 24), f.account_short);
  EXPECT_EQ(std::string(a->ids, 20), f.account_ids);
  EXPECT_EQ(double{a->reserved_80[1]}, 9.5);
  EXPECT_EQ(std::memcmp(a->carried_332, f.account.carried_332, 12), 0);
  const int16_t signs[] = {1, -1, 1, 1};  // 999 is stored as positive and reads back as 1
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(a->signs[i], signs[i]) << i;
    EXPECT_EQ(a->levels[i], f.levels[i]) << i;
    EXPECT_EQ(a->account_types[i], f.account_types[i]) << i;
  }
  ASSERT_NE(a->level_labels, nullptr);
  EXPECT_EQ(std::memcmp(a->level_labels, f.labels, sizeof f.labels), 0);
  const FdbDimension* p = a->next;
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->next, nullptr);
  EXPECT_EQ(std::string(p->long_labels, f.period_long.size()), f.period_long);
  // PERIOD has level count 0, so its entry holds no such tables, and the reader must leave null
  // pointers rather than empty tables.
  EXPECT_EQ(p->short_labels, nullptr);
  EXPECT_EQ(p->ids, nullptr);
  EXPECT_EQ(p->signs, nullptr);
  EXPECT_EQ(p->levels, nullptr);
  EXPECT_EQ(p->account_types, nullptr);
  EXPECT_EQ(p->level_labels, nullptr);
  EXPECT_EQ(std::memcmp(p->carried_332, f.period.carried_332, 12), 0);
  // The two lengths are those reported by save_fake_engine. The start must equal the position at
  // which the reader finished, since nothing lies between the description and the engine data.
  EXPECT_EQ(double{h.item_stream_length}, 16);
  EXPECT_EQ(double{h.engine_data_length}, 40);
  EXPECT_EQ(double{h.engine_data_start}, static_cast<double>(d.description_end));
}

// Spells out offsets and values as literals, so a layout change made in writer and reader alike,
// which a round trip cannot notice, fails here. The position at follows the stored order: 924 +
// 344 + 68 + 36 + 32 + 16 + 170 + 344 + 36 = 1970, the start of the engine data.
TEST(FdbDescription, GoldenBytes) {
  Fixture f;
  std::vector<uint8_t> b = f.write();
  uint8_t native[24];
  host_repr_native_header(native);
  ASSERT_GT(b.size(), kFirstDimensionAt + kFdbDimensionLength);
  EXPECT_EQ(std::memcmp(b.data(), native, 24), 0);
  EXPECT_EQ(word_at(b, 24), 896);
  EXPECT_EQ(word_at(b, kHeaderAt + 232), 61202);
  EXPECT_EQ(word_at(b, kHeaderAt + 240), 2);
  EXPECT_EQ(word_at(b, kHeaderAt + 248), 4);
  EXPECT_EQ(word_at(b, kHeaderAt + 256), 100) << "work size per unit without a divisor";
  // The longest plain table is 4 × 12 = 48 bytes, so the 344-byte dimension record decides the
  // size; 344 is 43 × 8 and needs no rounding.
  EXPECT_EQ(word_at(b, kHeaderAt + 260), 344) << "largest record, rounded up to 8";
  EXPECT_EQ(word_at(b, kHeaderAt + 264), 4);
  EXPECT_EQ(word_at(b, kHeaderAt + 268), 8);
  EXPECT_EQ(word_at(b, kHeaderAt + 276), 344);
  EXPECT_EQ(word_at(b, kHeaderAt + 280), 85);
  EXPECT_EQ(double_at(b, kHeaderAt + 316), -1e300);
  EXPECT_EQ(b[kHeaderAt + 884], 0xc0);

  // ACCOUNT: record, long, short and ID tables, four member codes, two level labels.
  std::size_t at = kFirstDimensionAt;
  EXPECT_EQ(std::string(b.begin() + at, b.begin() + at + 8), "ACCOUNT ");
  EXPECT_EQ(word_at(b, at + 32), 4);
  // The stored lengths expected in this file fit 4 bytes for each started group of 3 plain bytes,
  // plus 4 per chunk: 48 gives 64 + 4 = 68, and 20 gives 28 + 4 = 32.
  EXPECT_EQ(word_at(b, at + 56), 68);  // 48 plain bytes
  EXPECT_EQ(word_at(b, at + 60), 36);  // 24
  EXPECT_EQ(word_at(b, at + 64), 32);  // 20
  EXPECT_EQ(b[at + 76], 'A');
  EXPECT_EQ(b[at + 332], 0xa0);
  at += 344;
  // The tables follow one another without padding, each as long as its enciphered form.
  for (const std::string* table : {&f.account_long, &f.account_short, &f.account_ids}) {
    std::vector<uint8_t> stored = enciphered(*table);
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + at, b.begin() + at + stored.size()), stored);
    at += stored.size();
  }
  // Costs has level 1, type 12 and sign 999: 1 + 1200 + 10000 = 11201. Sales has sign -1 and gets
  // no 10000: 1 + 300 = 301. The size of a sign is lost, which is why 999 reads back as 1.
  const int32_t codes[] = {10000, 301, 11201, 12001};  // level + 100 × account type + 10000 × positive
  for (int32_t code : codes) {
    EXPECT_EQ(word_at(b, at), code);
    at += 4;
  }
  EXPECT_EQ(std::string(b.begin() + at, b.begin() + at + 3), "RED");
  // Two level labels of 85 bytes move the position from 1420 to 1590, so the next record starts
  // unaligned.
  at += 2 * 85;
  // PERIOD (level count 0): only its record and its long-label table.
  EXPECT_EQ(std::string(b.begin() + at, b.begin() + at + 8), "PERIOD  ");
  EXPECT_EQ(word_at(b, at + 56), 36);
  at += 344 + 36;
  EXPECT_EQ(double_at(b, kHeaderAt + 332), static_cast<double>(at)) << "engine data start";
  EXPECT_EQ(double_at(b, kHeaderAt + 340), 16);
  EXPECT_EQ(double_at(b, kHeaderAt + 348), 40);
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + at, b.end()), kEngineData);
}

TEST(FdbDescription, RoundTrip) {
  Fixture f;
  auto r = read(f.write());
  ASSERT_EQ(r->code, 0);
  expect_fixture(*r->description, f);
  EXPECT_EQ(r->description->value_converter.plan, nullptr) << "native: no converters";
}

TEST(FdbDescription, ChunkedTablesAndPerMemberDoubles) {
  // 3001 members × 10 characters: 30010 plain bytes, two chunks.
  Fixture f(3001, 10);
  f.header.fdb_type = 2;  // per-member doubles on the first dimension
  std::vector<uint8_t> b = f.write();
  // The writer has put the stored length back into the fixture's dimension. The sum fits a first
  // chunk of 24000 plain bytes (32000 + 4) and a second with the other 6010 (2004 × 4 + 4 = 8020).
  EXPECT_EQ(f.period.long_table_length, 32004 + 8020);
  EXPECT_EQ(word_at(b, kHeaderAt + 248), 3001);
  // The size follows the plain table, 30010 bytes rounded up to 3752 × 8, and not the 40024 bytes
  // it takes when stored.
  EXPECT_EQ(word_at(b, kHeaderAt + 260), 30016) << "the largest table, rounded up to 8";
  auto r = read(b);
  ASSERT_EQ(r->code, 0);
  const FdbDimension* a = r->description->first_dimension;
  ASSERT_NE(a->member_doubles, nullptr);
  // The fixture supplies no member doubles, so a zero is expected for each ACCOUNT member.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(a->member_doubles[i], 0.0);
  EXPECT_EQ(std::string(a->next->long_labels, f.period_long.size()), f.period_long);
}

// Writes the fixture's entry again in the foreign representation (big-endian, 8-byte ints and
// alignment), as a platform of that kind would: every record converted, enciphered tables and level
// labels as they are.
std::vector<uint8_t> to_foreign(const std::vector<uint8_t>& native_entry) {
  uint8_t native[24], foreign[24];
  host_repr_native_header(native);
  host_repr_make_header(foreign, RepresentationTraits{true, 8, 8, 8});
  auto convert = [&](const RecordLayoutDescriptor& layout, const void* source, int64_t length) {
    ConversionState s;
    s.layout = layout.data();
    // The roles are swapped here: this machine's representation is the stored side and the foreign
    // one the target side, so the conversion yields foreign bytes.
    s.stored_header = native;
    s.native_header = foreign;
    EXPECT_EQ(host_repr_open(&s), 0);
    // Ints grow from 4 to 8 bytes, so the output may be twice as long as the input, and 16 more
    // bytes leave room for alignment. The real length is known after the conversion, and the
    // buffer is then cut to it.
    std::vector<uint8_t> out(static_cast<std::size_t>(length * 2 + 16));
    s.source = source;
    s.source_length = length;
    s.target = out.data();
    s.target_length = static_cast<int64_t>(out.size());
    EXPECT_EQ(host_repr_convert(&s), 0);
    out.resize(static_cast<std::size_t>(s.converted_length));
    host_repr_close(&s);
    return out;
  };
  // The last 12 bytes of a record bypass the converter: 896 - 12 = 884 for the header and 344 - 12
  // = 332 for a dimension, which is where carried_884 and carried_332 start.
  auto record = [&](const RecordLayoutDescriptor& layout, const uint8_t* source, int64_t length) {
    std::vector<uint8_t> out = convert(layout, source, length - 12);
    out.insert(out.end(), source + length - 12, source + length);
    return out;
  };
  FdbHeader h;
  std::memcpy(&h, native_entry.data() + kHeaderAt, sizeof h);
  // The header states the int size a second time, and the reader refuses a value that disagrees
  // with the representation, so it has to change along with it.
  h.stored_int_size = 8;
  h.stored_double_size = 8;
  std::vector<uint8_t> out(foreign, foreign + 24);
  // A first conversion, made for its length: the length word in front needs it, and the records
  // behind start after it. The header's final values are known only once the dimensions are
  // written.
  std::vector<uint8_t> header_bytes = record(kFdbLayoutHeader, reinterpret_cast<uint8_t*>(&h), 896);
  const int32_t header_length = static_cast<int32_t>(header_bytes.size());
  std::vector<uint8_t> length_word = convert(kFdbLayoutLengthWord, &header_length, 4);
  out.insert(out.end(), length_word.begin(), length_word.end());
  const std::size_t header_at = out.size();
  out.insert(out.end(), header_bytes.begin(), header_bytes.end());

  // This position walks the native entry while out.size() gives the foreign one; the two drift
  // apart as converted records get longer.
  std::size_t at = kFirstDimensionAt;
  int64_t dimension_length = 0;
  for (int i = 0; i < h.dimension_count; ++i) {
    FdbDimensionStored d;
    // Counts, widths and table lengths come from the native record, before conversion, because
    // they steer the walk through the native entry.
    std::memcpy(&d, native_entry.data() + at, sizeof d);
    std::vector<uint8_t> rec = record(kFdbLayoutDimension, native_entry.data() + at, 344);
    dimension_length = static_cast<int64_t>(rec.size());
    out.insert(out.end(), rec.begin(), rec.end());
    at += 344;
    // Member doubles stand directly behind the first dimension's record, ahead of its long labels,
    // and are present from type 2 on.
    if (i == 0 && h.fdb_type >= 2) {
      std::vector<uint8_t> v = convert(kFdbLayoutDoubles, native_entry.data() + at, d.member_count * 8);
      out.insert(out.end(), v.begin(), v.end());
      at += static_cast<std::size_t>(d.member_count) * 8;
    }
    auto copy = [&](std::size_t n) {
      out.insert(out.end(), native_entry.begin() + at, native_entry.begin() + at + n);
      at += n;
    };
    copy(static_cast<std::size_t>(d.long_table_length));
    // These steps must keep the writer's order. One left out or swapped would misplace the
    // position, and the next dimension record would be read from the wrong bytes.
    if (d.level_count != 0) {
      if (d.short_width != 0) copy(static_cast<std::size_t>(d.short_table_length));
      copy(static_cast<std::size_t>(d.id_table_length));
      std::vector<uint8_t> codes = convert(kFdbLayoutCodes, native_entry.data() + at, d.member_count * 4);
      out.insert(out.end(), codes.begin(), codes.end());
      at += static_cast<std::size_t>(d.member_count) * 4;
      copy(static_cast<std::size_t>(d.level_count) * 85);
    }
  }
  // Engine data follows; the header's start moves with the longer records.
  h.engine_data_start = static_cast<double>(out.size());
  h.dimension_record_length = static_cast<int32_t>(dimension_length);
  // Converts the header again with the foreign entry's engine start and record length. It can
  // overwrite the first result in place because the converted length depends on the layout and not
  // on the values.
  header_bytes = record(kFdbLayoutHeader, reinterpret_cast<uint8_t*>(&h), 896);
  std::copy(header_bytes.begin(), header_bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(header_at));
  out.insert(out.end(), native_entry.begin() + static_cast<std::ptrdiff_t>(at), native_entry.end());
  return out;
}

TEST(FdbDescription, ForeignRepresentation) {
  Fixture f;
  f.header.fdb_type = 2;
  std::vector<uint8_t> foreign = to_foreign(f.write());
  ASSERT_EQ(foreign[5] >> 4, 3) << "8-byte ints";
  EXPECT_EQ(std::vector<uint8_t>(foreign.begin() + 24, foreign.begin() + 32),
            (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0x03, 0xd8}))
      << "the header length word takes 8 bytes: 972 + 12";
  auto r = read(foreign);
  ASSERT_EQ(r->code, 0);
  expect_fixture(*r->description, f);
  EXPECT_NE(r->description->value_converter.plan, nullptr) << "the engine gets converters";
  EXPECT_NE(r->description->record_converter.plan, nullptr);
  EXPECT_EQ(r->description->first_dimension->member_doubles[3], 0.0);

  FdbReadOptions native_only;
  // The entry that has just been read is refused once the caller accepts the native representation
  // alone, with the same code and message as a damaged representation header.
  native_only.native_only = true;
  MessageRecorder recorder;
  EXPECT_EQ(read(foreign, native_only)->code, -25000);
  EXPECT_TRUE(recorder.has(voq::msg583::kBadRepresentationHeader));
}

// Damaged entries: every size, count and length read is checked.
TEST(FdbDescription, DamagedEntries) {
  Fixture f;
  const std::vector<uint8_t> good = f.write();
  const std::size_t a = kFirstDimensionAt;
  // Each damage function gets its own copy of the entry. The message is one that must be among
  // those recorded; with catalog 0 only the return code is checked.
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    int code;
    voq::MessageId message;  // catalog 0: none
  };
  // Offsets from a patch the ACCOUNT record: member count at 32, the long, short and ID widths at
  // 36, 40 and 44, level count at 48, and the stored lengths of those tables at 56, 60 and 64.
  const Case kCases[] = {
      {"representation byte 0", [](auto& b) { b[0] = 25; }, -25000, voq::msg583::kBadRepresentationHeader},
      // An empty or cut entry, or one of zeros, is no FDB, said as for a text file: never a host code.
      {"empty entry", [](auto& b) { b.clear(); }, -25000, voq::msg583::kEntryTooShort},
      {"entry shorter than a header", [](auto& b) { b.resize(10); }, -25000, voq::msg583::kEntryTooShort},
      {"entry of zeros", [](auto& b) { b.assign(b.size(), 0); }, -25000,
       voq::msg583::kBadRepresentationHeader},
      {"unknown int size", [](auto& b) { b[5] = 0x50; }, -25000, {}},
      {"version", [](auto& b) { set_word(b, kHeaderAt + 232, 61201); }, -1,
       voq::msg583::kDescriptionUnreadable},
      {"header length", [](auto& b) { set_word(b, 24, 900); }, -6000, voq::msg583::kDescriptionUnreadable},
      {"truncated header", [](auto& b) { b.resize(500); }, -6000, voq::msg583::kDescriptionUnreadable},
      {"negative dimension count", [](auto& b) { set_word(b, kHeaderAt + 240, -1); }, -6000,
       voq::msg583::kDescriptionUnreadable},
      {"dimension count past the entry", [](auto& b) { set_word(b, kHeaderAt + 240, 1000000); }, -6000,
       voq::msg583::kDescriptionUnreadable},
      {"stored int size", [](auto& b) { set_word(b, kHeaderAt + 264, 8); }, -6000,
       voq::msg583::kDescriptionUnreadable},
      {"dimension record length", [](auto& b) { set_word(b, kHeaderAt + 276, 400); }, -6000,
       voq::msg583::kDescriptionUnreadable},
      {"member count above the largest", [a](auto& b) { set_word(b, a + 32, 5); }, -6000,
       voq::msg583::kDescriptionUnreadable},
      {"negative member count", [a](auto& b) { set_word(b, a + 32, -4); }, -6000,
       voq::msg583::kDescriptionUnreadable},
      {"table size overflows",
       [a](auto& b) {
         // The largest member count is raised first so that the member count passes that check.
         // The long table then needs 2^30 × 12 = 12,884,901,888 bytes, more than an int32_t holds.
         set_word(b, kHeaderAt + 248, INT32_MAX);
         set_word(b, a + 32, 1 << 30);
       },
       -6000, voq::msg583::kDescriptionUnreadable},
      {"short table far shorter than its members need",
       [a](auto& b) {
         // With long width 0 the long table needs no plain bytes. The short one needs 2^28 × 6 =
         // 1,610,612,736, which still fits an int32_t, so the mismatch with its 36 stored bytes is
         // met only when it is deciphered.
         set_word(b, kHeaderAt + 248, INT32_MAX);
         set_word(b, a + 32, 1 << 28);
         set_word(b, a + 36, 0);
       },
       -1, voq::msg583::kDecipherFailed},
      {"member codes past the entry",
       [a](auto& b) {
         // Zero widths get the reader past the three tables. The member codes then need 2^28 × 4 =
         // 1,073,741,824 bytes, far past the end of the entry.
         set_word(b, kHeaderAt + 248, INT32_MAX);
         set_word(b, a + 32, 1 << 28);
         for (int field : {36, 40, 44}) set_word(b, a + field, 0);
       },
       -6000, voq::msg583::kDescriptionUnreadable},
      {"negative width", [a](auto& b) { set_word(b, a + 40, -6); }, -6000,
       voq::msg583::kDescriptionUnreadable},
      {"long table shorter than its plain length", [a](auto& b) { set_word(b, a + 56, 8); }, -1,
       voq::msg583::kDecipherFailed},
      {"long table past the entry", [a](auto& b) { set_word(b, a + 56, INT32_MAX); }, -6000,
       voq::msg583::kDescriptionUnreadable},
      {"negative table length", [a](auto& b) { set_word(b, a + 64, -28); }, -6000,
       voq::msg583::kDescriptionUnreadable},
      {"level labels past the entry", [a](auto& b) { set_word(b, a + 48, 100000000); }, -6000,
       voq::msg583::kDescriptionUnreadable},
      {"negative member code", [a](auto& b) { set_word(b, a + 344 + 68 + 36 + 32, -5); }, -6000,
       voq::msg583::kDescriptionUnreadable},
      {"entry cut inside a dimension", [](auto& b) { b.resize(b.size() - 60); }, -6000,
       voq::msg583::kDescriptionUnreadable},
      {"engine data past the entry", [](auto& b) { set_double(b, kHeaderAt + 348, 1e6); }, -6000,
       voq::msg583::kDescriptionUnreadable},
      {"item stream longer than the engine data", [](auto& b) { set_double(b, kHeaderAt + 340, 41); }, -6000,
       voq::msg583::kDescriptionUnreadable},
      {"engine data inside the description", [](auto& b) { set_double(b, kHeaderAt + 332, 100); }, -6000,
       voq::msg583::kDescriptionUnreadable},
      {"engine data start not a number", [](auto& b) { set_double(b, kHeaderAt + 332, 0.0 / 0.0); }, -6000,
       voq::msg583::kDescriptionUnreadable},
  };
  for (const auto& c : kCases) {
    std::vector<uint8_t> bytes = good;
    c.damage(bytes);
    MessageRecorder recorder;
    auto r = read(bytes);
    EXPECT_EQ(r->code, c.code) << c.what << "\n" << recorder.dump();
    if (c.message.catalog != 0) {
      EXPECT_TRUE(recorder.has(c.message)) << c.what << "\n" << recorder.dump();
    }
    if (c.code == -25000 && c.message.catalog != 0) {
      EXPECT_EQ(recorder.count_return_codes(), 0u) << c.what << ": a host code says nothing\n"
                                                   << recorder.dump();
    }
  }
  // The version message carries the stored version; the previous version reads when asked for.
  std::vector<uint8_t> previous = good;
  // One below 61202, the version the writer stores. The rest of the entry is unchanged, so the two
  // reads below differ only in the option that accepts this version.
  set_word(previous, kHeaderAt + 232, 61201);
  {
    MessageRecorder recorder;
    EXPECT_EQ(read(previous)->code, -1);
    ASSERT_NE(recorder.find(voq::msg583::kDescriptionUnreadable), nullptr);
    EXPECT_EQ(recorder.find(voq::msg583::kDescriptionUnreadable)->inserts, std::vector<std::string>{"61201"});
  }
  FdbReadOptions convert_old;
  convert_old.accept_previous_version = true;
  EXPECT_EQ(read(previous, convert_old)->code, 0);
}

TEST(FdbDescription, ReaderOutOfMemory) {
  Fixture f;
  std::vector<uint8_t> b = f.write();
  ReadResult r;
  MemoryByteStream in(b);
  FdbArena arena(r.pool);
  MessageRecorder recorder;
  // Armed after the pool, the stream and the arena exist, so that the failure falls inside the
  // reader, and switched off right after the call.
  host_fail_allocation_after(1);
  EXPECT_EQ(fdb_read_description(in, arena, {}, r.description.get()), -10000);
  host_fail_allocation_after(0);
  EXPECT_TRUE(recorder.has(voq::msg583::kEngineOutOfMemory));
}

TEST(FdbDescription, WriterFailures) {
  {
    Fixture f;
    MemoryByteStream out;
    // The stream fails partway through the description. The count of return codes below makes sure
    // that one failure is reported once and not again at each level.
    out.fail_write_after(3);
    FdbWriteRequest request;
    request.header = &f.header;
    request.first_dimension = &f.account;
    MessageRecorder recorder;
    EXPECT_EQ(fdb_write_description(out, request), -6000);
    EXPECT_EQ(recorder.count_return_codes(), 1u) << recorder.dump();
  }
  {
    Fixture f;
    // A key that cannot be used makes enciphering fail without an allocation failure. The checks
    // below are EXPECTs, which do not leave the block, so the symbol is unset even when one of
    // them fails.
    host_set_symbol(kCipherKeySymbol, "not a key");
    MemoryByteStream out;
    FdbWriteRequest request;
    request.header = &f.header;
    request.first_dimension = &f.account;
    MessageRecorder recorder;
    EXPECT_EQ(fdb_write_description(out, request), -1);
    EXPECT_TRUE(recorder.has(voq::msg583::kEncipherFailed));
    host_unset_symbol(kCipherKeySymbol);
  }
  {
    Fixture f;
    f.header.fdb_type = 2;
    MemoryByteStream out;
    FdbWriteRequest request;
    request.header = &f.header;
    request.first_dimension = &f.account;
    request.pool = f.pool;
    MessageRecorder recorder;
    // For a type 2 FDB the first allocation is not made for enciphering a table, hence -10000 here
    // and not the -1 of the loop below.
    host_fail_allocation_after(1);
    EXPECT_EQ(fdb_write_description(out, request), -10000);
    host_fail_allocation_after(0);
    EXPECT_TRUE(recorder.has(voq::msg583::kEngineOutOfMemory));
  }
  // Whichever allocation fails, a table that could not be enciphered is reported as such: 583/72
  // and -1, never the out-of-memory code.
  int cipher_failures = 0;
  // Moves the failing allocation from the first to the twelfth. The fixture is rebuilt in each
  // round before the failure is armed, so the count starts within the writer.
  for (int nth = 1; nth <= 12; ++nth) {
    Fixture f;
    MemoryByteStream out;
    FdbWriteRequest request;
    request.header = &f.header;
    request.first_dimension = &f.account;
    MessageRecorder recorder;
    host_fail_allocation_after(nth);
    const int rc = fdb_write_description(out, request);
    host_fail_allocation_after(0);
    // In this round the failure hit something other than a table, or nothing at all, and says
    // nothing about the rule tested here.
    if (!recorder.has(voq::msg583::kEncipherFailed)) continue;
    ++cipher_failures;
    EXPECT_EQ(rc, -1) << "allocation " << nth;
  }
  // Without this check the loop would also pass if none of its rounds had reached the enciphering.
  EXPECT_GT(cipher_failures, 0);
}

TEST(FdbDescription, TimingNotes) {
  Fixture f;
  MessageRecorder recorder;
  // Option 0x10 asks for the two timing messages. The recorder is created first because it has to
  // be there while the write runs.
  f.write(0x10);
  EXPECT_TRUE(recorder.has(voq::msg583::kWriteDescriptionTime));
  EXPECT_TRUE(recorder.has(voq::msg583::kSaveCellsTime));
}

}  // namespace

namespace {

TEST(FdbDescription, ThroughACatalogEntry) {
  Fixture f;
  CatalogEntry* entry = nullptr;
  // The name is three blank-padded fields of 8 characters: library, member and type.
  ASSERT_EQ(ycopen(&entry, "WORK    SALES   FDB     ", kEntryCreate), 0);
  FdbWriteRequest request;
  request.header = &f.header;
  request.first_dimension = &f.account;
  request.save_engine = &save_fake_engine;
  ASSERT_EQ(fdb_write_description(entry, request), 0);
  // Closed before it is opened for reading, so that the test reads the stored entry and not one
  // still being written.
  ASSERT_EQ(ycclose(entry, 0), 0);

  ASSERT_EQ(ycopen(&entry, "WORK    SALES   FDB     ", kEntryRead), 0);
  ReadResult r;
  FdbArena arena(r.pool);
  ASSERT_EQ(fdb_read_description(entry, arena, {}, r.description.get()), 0);
  expect_fixture(*r.description, f);
  // The engine data is where the header says.
  std::vector<uint8_t> engine(kEngineData.size());
  ASSERT_EQ(ycpntd(entry, r.description->header.engine_data_start), 0);
  ASSERT_EQ(ycread(entry, engine.data(), engine.size()), 0);
  EXPECT_EQ(engine, kEngineData);
  ycclose(entry, 0);
}

}  // namespace
