/*
 * Turns the stored bytes of an FDB entry into a chain of dimension records with their tables, and
 * writes such a chain back. Reading runs front to back: the representation header decides for each
 * layout whether bytes are taken as they are or converted, the header gives the counts and lengths
 * the dimension loop relies on, and the engine data position is checked last, once the end of the
 * description is known. Writing puts the header and the dimension records twice, because they
 * carry lengths known only after what follows them is written. Steps return 0 or a code, and the
 * first nonzero code ends the call.
 */
#include "common/fdb_description.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/stored_cipher.h"
#include "voqhost/messages.h"
#include "voqhost/strings.h"

namespace {

// Held as 64 bits so that a length computed in 64 bits is compared with it before being narrowed
// to int32_t.
constexpr int64_t kInt32Max = INT32_MAX;

// Rounds up to a multiple of 8: 13 gives 20 / 8 * 8 = 16, while 16 gives 23 / 8 * 8 = 16 and stays
// as it is.
int64_t round8(int64_t n) {
  return (n + 7) / 8 * 8;
}

std::string dimension_name(const FdbDimensionStored& d) {
  return host_trim(d.name, 8);
}

// A damaged entry: one message naming what is wrong, and the read fails.
int damaged(const std::string& what) {
  ypmlog(voq::msg583::kDescriptionUnreadable, what);
  return kFdbReadFailed;
}

int no_memory() {
  ypmlog(voq::msg583::kEngineOutOfMemory);
  return kFdbReadNoMemory;
}

// Serves one read. The converters in local_ are needed during that read alone and are closed with
// the reader; those of layouts 8 and 9 are opened inside the description, so that they outlive it.
class DescriptionReader {
 public:
  DescriptionReader(FdbByteStream& in, FdbArena& arena, const FdbReadOptions& options, FdbDescription* d)
      : in_(in), arena_(arena), options_(options), d_(d) {}
  // Goes through every slot whether or not run opened it, so run may return at any step without
  // cleaning up.
  ~DescriptionReader() {
    for (auto& s : local_) host_repr_close(&s);
  }

  int run();

 private:
  int64_t remaining() const { return in_.size() - in_.position(); }

  // Checks that n more bytes are in the entry before anything is allocated or read for them.
  int need(int64_t n, const std::string& what) {
    // The sign is tested by itself, because a negative n would pass the comparison with the bytes
    // left.
    if (n < 0 || n > remaining()) return damaged(what);
    return 0;
  }

  // Does not check the length against the entry: callers do so first, through need or, for the
  // representation header, by comparing the entry size.
  int read_raw(void* buffer, int64_t n) {
    if (long rc = in_.read(buffer, n); rc != 0) {
      yprlog(rc);
      return kFdbReadFailed;
    }
    return 0;
  }

  // The plan is set when run opened a converter for this layout, that is, when the stored and
  // native representations differ under it. Otherwise the stored bytes can be used directly.
  bool converts(int layout) const { return local_[layout].plan != nullptr; }

  // A negative result of the host fails the read. A positive one is logged and the converted data
  // is kept.
  int convert(int layout, const void* source, int64_t n, void* target, int64_t capacity) {
    ConversionState& s = local_[layout];
    s.source = source;
    s.source_length = n;
    s.target = target;
    s.target_length = capacity;
    int32_t r = host_repr_convert(&s);
    if (r < 0) {
      yprlog(r);
      return kFdbReadFailed;
    }
    if (r > 0) yprlog(r);
    return 0;
  }

  // A length of 0 still takes 8 bytes, so an empty table gets an address of its own and null means
  // that memory ran out.
  void* take(int64_t n) { return arena_.take(static_cast<std::size_t>(std::max<int64_t>(round8(n), 8))); }

  // Reads a record of `layout` whose stored length is stored_length: natively (native_length
  // bytes) or converted, the bytes after the layout carried unchanged.
  int read_record(int layout, int64_t stored_length, void* target, int64_t native_length,
                  const std::string& what);
  int read_table(int64_t stored_length, int64_t plain_length, const FdbDimension& d, char** out);
  int read_int32s(int layout, int64_t count, int32_t* out, const std::string& what);
  int read_dimension(int index, FdbDimension** slot);
  int check_header();
  int check_engine_data();

  FdbByteStream& in_;
  FdbArena& arena_;
  const FdbReadOptions& options_;
  FdbDescription* d_;
  // Indexed by the layout number itself, so slot 0 is never opened.
  ConversionState local_[8];  // layouts 1 to 7
  // Bytes of an int and a double in the writer's representation. run sets both from the stored
  // header before a count is multiplied by them.
  int64_t int_size_ = 4;
  int64_t double_size_ = 8;
  // Holds stored bytes waiting for conversion and is reused by each step, so its content is good
  // only until the next read that converts.
  std::vector<uint8_t> work_;
  // Kept apart from work_, because read_int32s converts out of work_ into this buffer.
  std::vector<int32_t> codes_;
};

int DescriptionReader::read_record(int layout, int64_t stored_length, void* target, int64_t native_length,
                                   const std::string& what) {
  // The last kFdbCarriedTailLength bytes of a record lie outside its layout, so they are left out
  // of what the converter may fill.
  const int64_t layout_native = native_length - kFdbCarriedTailLength;
  if (!converts(layout)) {
    if (stored_length != native_length)
      return damaged(what + " record length " + std::to_string(stored_length));
    if (int rc = need(stored_length, what); rc != 0) return rc;
    return read_raw(target, native_length);
  }
  int64_t fixed = 0, repeat = 0;
  // The stored length is compared with the size the layout has in the writer's representation,
  // which can differ from the native size.
  host_repr_record_size(local_[layout].layout, d_->stored_header, &fixed, &repeat);
  if (stored_length != fixed + kFdbCarriedTailLength)
    return damaged(what + " record length " + std::to_string(stored_length));
  if (int rc = need(stored_length, what); rc != 0) return rc;
  work_.resize(static_cast<std::size_t>(stored_length));
  if (int rc = read_raw(work_.data(), stored_length); rc != 0) return rc;
  if (int rc = convert(layout, work_.data(), fixed, target, layout_native); rc != 0) return rc;
  // The tail moves from behind the stored part to behind the native part. If the stored part took
  // 200 bytes and the native one 208, it would be copied from offset 200 to offset 208.
  std::memcpy(static_cast<char*>(target) + layout_native, work_.data() + fixed, kFdbCarriedTailLength);
  return 0;
}

// Reads one enciphered table from the current position. Deciphering comes before conversion,
// because the cipher covers the characters in the writer's representation.
int DescriptionReader::read_table(int64_t stored_length, int64_t plain_length, const FdbDimension& d,
                                  char** out) {
  const std::string name = dimension_name(d);
  if (stored_length < 0) return damaged("table length " + std::to_string(stored_length) + " of " + name);
  if (int rc = need(stored_length, "table of " + name); rc != 0) return rc;
  // A stored form too short for the table's plain length does not decipher; it is refused before
  // anything is allocated for the plain table.
  if (stored_length < cipher_stored_length(plain_length)) {
    ypmlog(voq::msg583::kDecipherFailed, name);
    return kFdbReadCipherOrVersion;
  }
  // Both values fit: the stored length comes from a 32-bit field of the record, and read_dimension
  // has limited the plain length to kInt32Max.
  const auto stored32 = static_cast<int32_t>(stored_length);
  const auto plain32 = static_cast<int32_t>(plain_length);
  if (!converts(4)) {
    // The table is deciphered in place, so the piece must hold the longer of the stored and the
    // plain form.
    auto* piece = static_cast<char*>(take(std::max(stored_length, plain_length)));
    if (piece == nullptr) return no_memory();
    if (int rc = read_raw(piece, stored_length); rc != 0) return rc;
    if (decipher_buffer(piece, stored32, plain32) != 0) {
      ypmlog(voq::msg583::kDecipherFailed, name);
      return kFdbReadCipherOrVersion;
    }
    *out = piece;
    return 0;
  }
  work_.resize(static_cast<std::size_t>(std::max(stored_length, plain_length)));
  if (int rc = read_raw(work_.data(), stored_length); rc != 0) return rc;
  if (decipher_buffer(reinterpret_cast<char*>(work_.data()), stored32, plain32) != 0) {
    ypmlog(voq::msg583::kDecipherFailed, name);
    return kFdbReadCipherOrVersion;
  }
  // The stored form stayed in work_, so the arena gives up just the plain length here.
  auto* piece = static_cast<char*>(take(plain_length));
  if (piece == nullptr) return no_memory();
  if (int rc = convert(4, work_.data(), plain_length, piece, plain_length); rc != 0) return rc;
  *out = piece;
  return 0;
}

// Reads count integers of the writer's size into 32-bit ones. With 8-byte integers, 10 values take
// 80 stored bytes and fill 40.
int DescriptionReader::read_int32s(int layout, int64_t count, int32_t* out, const std::string& what) {
  const int64_t stored = count * int_size_;
  if (int rc = need(stored, what); rc != 0) return rc;
  if (!converts(layout)) return read_raw(out, stored);
  work_.resize(static_cast<std::size_t>(stored));
  if (int rc = read_raw(work_.data(), stored); rc != 0) return rc;
  return convert(layout, work_.data(), stored, out, count * 4);
}

// Runs before the dimension loop, which takes its count, record length and member limit from this
// header without testing them again.
int DescriptionReader::check_header() {
  const FdbHeader& h = d_->header;
  if (h.version != FDB_FORMAT_VERSION &&
      !(options_.accept_previous_version && h.version == kFdbPreviousFormatVersion)) {
    ypmlog(voq::msg583::kDescriptionUnreadable, h.version);
    return kFdbReadCipherOrVersion;
  }
  if (h.dimension_count < 0) return damaged("dimension count " + std::to_string(h.dimension_count));
  if (h.largest_member_count < 0)
    return damaged("largest member count " + std::to_string(h.largest_member_count));
  // The entry states its number sizes twice, in the representation header and here. They must
  // agree, since the lengths of the number arrays are computed from them.
  if (h.stored_int_size != int_size_ || h.stored_double_size != double_size_)
    return damaged("stored sizes " + std::to_string(h.stored_int_size) + "/" +
                   std::to_string(h.stored_double_size));
  if (h.level_label_length != kFdbLevelLabelLength)
    return damaged("level label length " + std::to_string(h.level_label_length));
  // The product is formed in 64 bits so that it cannot wrap. It covers the records alone; the
  // tables between them are checked one at a time in read_dimension.
  if (h.dimension_record_length < 0 || int64_t{h.dimension_count} * h.dimension_record_length > remaining())
    return damaged("dimension records " + std::to_string(h.dimension_count) + " x " +
                   std::to_string(h.dimension_record_length));
  return 0;
}

int DescriptionReader::check_engine_data() {
  const FdbHeader& h = d_->header;
  const double start = h.engine_data_start, item = h.item_stream_length, total = h.engine_data_length;
  // The header keeps positions and lengths as doubles. NaN and infinity fail the first test,
  // fractions fail the comparison with floor, and the bound lies below 2^53, up to which a double
  // holds every whole number exactly.
  auto whole = [](double v) { return std::isfinite(v) && v >= 0 && v == std::floor(v) && v < 9.0e15; };
  // A gap after the description is allowed, an overlap is not. With the description ending at 1000
  // in an entry of 5000 bytes, start 1000 with total 4000 passes, while start 1200 with total 4000
  // would end at 5200 and is refused.
  if (!whole(start) || !whole(item) || !whole(total) || item > total ||
      start < static_cast<double>(d_->description_end) || start + total > static_cast<double>(in_.size()))
    return damaged("engine data at " + std::to_string(start) + " length " + std::to_string(total));
  return 0;
}

// Reads one dimension section in stream order. *slot_out is set on success alone, so a half-read
// dimension never enters the chain.
int DescriptionReader::read_dimension(int index, FdbDimension** slot_out) {
  const FdbHeader& h = d_->header;
  auto* slot = static_cast<FdbDimension*>(take(sizeof(FdbDimension)));
  if (slot == nullptr) return no_memory();
  // Gives the fields beyond the stored part their initial values; the record read next fills the
  // stored part alone.
  new (slot) FdbDimension();
  const std::string which = "dimension " + std::to_string(index + 1);
  if (int rc = read_record(3, h.dimension_record_length, static_cast<FdbDimensionStored*>(slot),
                           kFdbDimensionLength, which);
      rc != 0)
    return rc;
  FdbDimension& d = *slot;
  const std::string name = which + " (" + dimension_name(d) + ")";
  const int64_t count = d.member_count;
  // Every array of the dimension is sized from this count, so it is held to the header's maximum
  // before it is multiplied.
  if (count < 0 || count > h.largest_member_count)
    return damaged("member count " + std::to_string(count) + " of " + name);
  if (d.long_width < 0 || d.short_width < 0 || d.id_width < 0 || d.level_count < 0)
    return damaged("widths or level count of " + name);
  // A member code holds its level in two decimal digits: no hierarchy is deeper than that.
  if (d.deepest_level < 0 || d.deepest_level > kFdbDeepestLevel)
    return damaged("deepest level " + std::to_string(d.deepest_level) + " of " + name);
  // The factors are nonnegative 32-bit values, so the products fit in 64 bits and can be compared
  // with the limit afterwards.
  const int64_t long_plain = count * d.long_width, short_plain = count * d.short_width,
                id_plain = count * d.id_width;
  if (long_plain > kInt32Max || short_plain > kInt32Max || id_plain > kInt32Max)
    return damaged("table size of " + name);

  if (index == 0 && h.fdb_type >= 2) {
    // The length in the entry uses the writer's double size, while the array taken below uses 8
    // bytes per member.
    const int64_t stored = count * double_size_;
    if (int rc = need(stored, "member values of " + name); rc != 0) return rc;
    d.member_doubles = static_cast<double*>(take(count * 8));
    if (d.member_doubles == nullptr) return no_memory();
    if (!converts(6)) {
      if (int rc = read_raw(d.member_doubles, stored); rc != 0) return rc;
    } else {
      work_.resize(static_cast<std::size_t>(stored));
      if (int rc = read_raw(work_.data(), stored); rc != 0) return rc;
      if (int rc = convert(6, work_.data(), stored, d.member_doubles, count * 8); rc != 0) return rc;
    }
  }

  if (int rc = read_table(d.long_table_length, long_plain, d, &d.long_labels); rc != 0) return rc;
  // Without levels the section ends after the long labels, so reading on would take the next
  // dimension's record for a table.
  if (d.level_count == 0) {
    *slot_out = slot;
    return 0;
  }
  if (d.short_width != 0) {
    if (int rc = read_table(d.short_table_length, short_plain, d, &d.short_labels); rc != 0) return rc;
  }
  // Unlike the short labels, the ID table is in the stream even when its width is 0. It is then
  // read to move past it, and the record's pointer is left null.
  char* ids = nullptr;
  if (int rc = read_table(d.id_table_length, id_plain, d, &ids); rc != 0) return rc;
  d.ids = d.id_width != 0 ? ids : nullptr;

  // read_int32s makes the same check, but only after codes_ has been sized; a count too large for
  // the entry must fail before that.
  if (int rc = need(count * int_size_, "member codes of " + name); rc != 0) return rc;
  // One element at least gives data() a real address when the dimension has no members.
  codes_.resize(static_cast<std::size_t>(std::max<int64_t>(count, 1)));
  if (int rc = read_int32s(5, count, codes_.data(), "member codes of " + name); rc != 0) return rc;
  d.signs = static_cast<int16_t*>(take(count * 2));
  d.levels = static_cast<int16_t*>(take(count * 2));
  if (d.signs == nullptr || d.levels == nullptr) return no_memory();
  // For other dimensions account_types stays null, which the writer in turn takes as account type
  // 0 for each member.
  const bool accounts = d.type_letter == 'A';
  if (accounts) {
    d.account_types = static_cast<int16_t*>(take(count * 2));
    if (d.account_types == nullptr) return no_memory();
  }
  int32_t deepest = 0;
  for (int64_t i = 0; i < count; ++i) {
    const int32_t code = codes_[static_cast<std::size_t>(i)];
    // Refused before the code is split, so the level, sign and account type are taken from
    // nonnegative codes.
    if (code < 0) return damaged("member code " + std::to_string(code) + " of " + name);
    d.levels[i] = static_cast<int16_t>(fdb_code_level(code));
    deepest = std::max<int32_t>(deepest, d.levels[i]);
    d.signs[i] = static_cast<int16_t>(fdb_code_sign(code));
    if (accounts) d.account_types[i] = static_cast<int16_t>(fdb_code_account_type(code));
  }

  // The record may state less than the codes reach, but not more. If the deepest code is at level
  // 3, a stated 2 passes and a stated 5 is refused; with no members the stated level must be 0.
  if (d.deepest_level > deepest)
    return damaged("deepest level " + std::to_string(d.deepest_level) + " of " + name);

  const int64_t labels = int64_t{d.level_count} * kFdbLevelLabelLength;
  if (int rc = need(labels, "level labels of " + name); rc != 0) return rc;
  d.level_labels = static_cast<LevelLabelRecord*>(take(labels));
  if (d.level_labels == nullptr) return no_memory();
  if (!converts(7)) {
    if (int rc = read_raw(d.level_labels, labels); rc != 0) return rc;
  } else {
    // Characters only, but in the writer's representation: each record goes through layout 7.
    work_.resize(static_cast<std::size_t>(labels));
    if (int rc = read_raw(work_.data(), labels); rc != 0) return rc;
    for (int32_t i = 0; i < d.level_count; ++i)
      if (int rc = convert(7, work_.data() + int64_t{i} * kFdbLevelLabelLength, kFdbLevelLabelLength,
                           &d.level_labels[i], kFdbLevelLabelLength);
          rc != 0)
        return rc;
  }
  *slot_out = slot;
  return 0;
}

int DescriptionReader::run() {
  // Must come before the layout loop, which compares the stored header with this one.
  host_repr_native_header(d_->native_header, 0);
  if (long rc = in_.seek(0); rc != 0) {
    yprlog(rc);
    return kFdbReadBadRepresentation;
  }
  // An empty or cut entry holds no header to read: said as for any entry that is no FDB.
  if (in_.size() < kRepresentationHeaderLength) {
    ypmlog(voq::msg583::kBadRepresentationHeader);
    ypmlog(voq::msg583::kEntryTooShort, in_.size(), kRepresentationHeaderLength);
    return kFdbReadBadRepresentation;
  }
  if (int rc = read_raw(d_->stored_header, kRepresentationHeaderLength); rc != 0) return rc;
  if (d_->stored_header[0] >= 25) {
    ypmlog(voq::msg583::kBadRepresentationHeader);
    return kFdbReadBadRepresentation;
  }
  // The comparison is made per layout, so one entry can have some parts read directly and others
  // converted. Under native_only the first difference ends the read.
  for (int layout = 1; layout <= kFdbLayoutCount; ++layout) {
    const uint32_t* words = fdb_record_layout(layout)->data();
    if (!host_repr_headers_differ(words, d_->stored_header, d_->native_header)) continue;
    if (options_.native_only) {
      ypmlog(voq::msg583::kBadRepresentationHeader);
      return kFdbReadBadRepresentation;
    }
    ConversionState& s = layout == 8   ? d_->value_converter
                         : layout == 9 ? d_->record_converter
                                       : local_[layout];
    s.layout = words;
    s.item_count = 0x13;
    s.stored_header = d_->stored_header;
    s.native_header = d_->native_header;
    if (int32_t rc = host_repr_open(&s); rc != 0) {
      // A header the host cannot read is no representation header at all.
      if (rc == kHostReprBadHeader)
        ypmlog(voq::msg583::kBadRepresentationHeader);
      else
        yprlog(rc);
      return kFdbReadBadRepresentation;
    }
  }
  // The upper half of the byte is a power of two: 0x20 gives 1 << 2 = 4 bytes, 0x30 gives 1 << 3 =
  // 8.
  int_size_ = int64_t{1} << (d_->stored_header[5] >> 4);
  double_size_ = int64_t{1} << (d_->stored_header[7] >> 4);

  // This word is itself in the writer's representation, so it can be read only now that the
  // converters are open and the integer size is known.
  int32_t header_length = 0;
  if (int rc = read_int32s(1, 1, &header_length, "header length"); rc != 0) return rc;
  if (int rc = read_record(2, header_length, &d_->header, kFdbHeaderLength, "header"); rc != 0) return rc;
  if (int rc = check_header(); rc != 0) return rc;

  // link points at the place for the next record, which keeps the chain in stream order. After a
  // failure the chain holds the dimensions read completely so far.
  FdbDimension** link = &d_->first_dimension;
  for (int i = 0; i < d_->header.dimension_count; ++i) {
    FdbDimension* slot = nullptr;
    if (int rc = read_dimension(i, &slot); rc != 0) return rc;
    *link = slot;
    link = &slot->next;
  }
  // Must be set before the engine data check, which uses it as the lowest allowed start.
  d_->description_end = in_.position();
  return check_engine_data();
}

}  // namespace

// The size is rounded before it is compared with the block size, which is not itself a multiple of
// 8. A request of 32656 bytes fits an ordinary block and leaves its last 4 bytes unused; 32657
// becomes 32664 and gets a block of its own.
void* FdbArena::take(std::size_t size) {
  size = (size + 7) / 8 * 8;
  // When the rest of the current block is too short, it is given up for a new block and returns
  // with the pool.
  if (cursor_ == nullptr || static_cast<std::size_t>(end_ - cursor_) < size) {
    std::size_t block = std::max(kBlockSize, size);
    auto* b = static_cast<char*>(ymalloc(pool_, block, kYmZero));
    if (b == nullptr) return nullptr;
    if (size >= kBlockSize) return b;  // a large piece keeps its own block; the arena stays
    cursor_ = b;
    end_ = b + block;
  }
  char* p = cursor_;
  cursor_ += size;
  std::memset(p, 0, size);
  return p;
}

int fdb_read_description(FdbByteStream& in, FdbArena& arena, const FdbReadOptions& options,
                         FdbDescription* out) {
  int rc;
  {
    // The inner scope destroys the reader, and so closes its own converters, before the result is
    // looked at. After a success the two converters in the description stay open until
    // fdb_close_converters is called.
    DescriptionReader reader(in, arena, options, out);
    rc = reader.run();
  }
  if (rc != 0) fdb_close_converters(out);
  return rc;
}

void fdb_close_converters(FdbDescription* description) {
  host_repr_close(&description->value_converter);
  host_repr_close(&description->record_converter);
}

namespace {

// Writes in the host's own representation, so nothing is converted. own_codes_ is set when the
// writer had to take its own code buffer, and that one alone is freed; a buffer lent by the
// request is left to its owner.
class DescriptionWriter {
 public:
  DescriptionWriter(FdbByteStream& out, const FdbWriteRequest& request) : out_(out), r_(request) {}
  ~DescriptionWriter() {
    if (own_codes_) ymfree(own_codes_);
  }
  int run();

 private:
  int put(const void* data, int64_t n) {
    if (long rc = out_.write(data, n); rc != 0) {
      yprlog(rc);
      return kFdbReadFailed;
    }
    return 0;
  }
  int seek(int64_t position) {
    if (long rc = out_.seek(position); rc != 0) {
      yprlog(rc);
      return kFdbReadFailed;
    }
    return 0;
  }
  // Enciphers and writes one table; its stored length goes to *stored_length.
  int put_table(const char* table, int64_t plain_length, int32_t* stored_length);
  int put_dimension(FdbDimension& d, bool first);

  FdbByteStream& out_;
  const FdbWriteRequest& r_;
  int32_t* codes_ = nullptr;
  int32_t* own_codes_ = nullptr;
};

int DescriptionWriter::put_table(const char* table, int64_t plain_length, int32_t* stored_length) {
  if (plain_length > kInt32Max) {
    ypmlog(voq::msg583::kEncipherFailed);
    return kFdbReadCipherOrVersion;
  }
  std::string blanks;
  // A missing table is written as blanks of its full length, so that a reader finds the bytes the
  // record's count and width announce.
  if (table == nullptr) {
    blanks.assign(static_cast<std::size_t>(plain_length), ' ');
    table = blanks.data();
  }
  char* stored = nullptr;
  int32_t length = 0;
  int32_t result = encipher_buffer(table, static_cast<int32_t>(plain_length), &length, &stored);
  if (result != 0) {
    ymfree(stored);
    // A table that cannot be enciphered, for want of memory or of a key, fails as such.
    ypmlog(voq::msg583::kEncipherFailed);
    return kFdbReadCipherOrVersion;
  }
  *stored_length = length;
  int rc = put(stored, length);
  ymfree(stored);
  return rc;
}

// Writes the section in the order read_dimension expects. The record goes out first to hold its
// place, and again once put_table has filled in the stored table lengths.
int DescriptionWriter::put_dimension(FdbDimension& d, bool first) {
  const int64_t record_at = out_.position();
  // A negative count is written as a section without members, though the record itself keeps the
  // value it has.
  const int64_t count = std::max(d.member_count, 0);
  if (int rc = put(static_cast<FdbDimensionStored*>(&d), kFdbDimensionLength); rc != 0) return rc;
  if (first && d.member_doubles != nullptr)
    if (int rc = put(d.member_doubles, count * 8); rc != 0) return rc;
  if (int rc = put_table(d.long_labels, count * std::max(d.long_width, 0), &d.long_table_length); rc != 0)
    return rc;
  if (d.level_count != 0) {
    if (d.short_width != 0)
      if (int rc = put_table(d.short_labels, count * std::max(d.short_width, 0), &d.short_table_length);
          rc != 0)
        return rc;
    if (int rc = put_table(d.ids, count * std::max(d.id_width, 0), &d.id_table_length); rc != 0) return rc;
    const bool accounts = d.account_types != nullptr;
    // Missing arrays get defaults: level 0, account type 0 and sign 1.
    for (int64_t i = 0; i < count; ++i)
      codes_[i] = fdb_member_code(d.levels ? d.levels[i] : 0, accounts ? d.account_types[i] : 0,
                                  d.signs ? d.signs[i] : 1);
    if (int rc = put(codes_, count * 4); rc != 0) return rc;
    const int64_t labels = int64_t{std::max(d.level_count, 0)} * kFdbLevelLabelLength;
    if (d.level_labels != nullptr) {
      if (int rc = put(d.level_labels, labels); rc != 0) return rc;
    } else {
      // The record announces level_count labels, so missing ones are written as zero bytes to keep
      // the positions behind them right.
      std::vector<char> zeros(static_cast<std::size_t>(labels));
      if (int rc = put(zeros.data(), labels); rc != 0) return rc;
    }
  }
  // The record again, now with the stored table lengths.
  const int64_t end = out_.position();
  if (int rc = seek(record_at); rc != 0) return rc;
  if (int rc = put(static_cast<FdbDimensionStored*>(&d), kFdbDimensionLength); rc != 0) return rc;
  // Goes back behind the section, since the next dimension or the engine data is written at the
  // current position.
  return seek(end);
}

int DescriptionWriter::run() {
  FdbHeader& h = *r_.header;
  const bool timing = (r_.options & 0x10) != 0;
  double clock = timing ? vzdttme() : 0;

  // The header follows the chain, so that readers size their buffers from it.
  int32_t dimensions = 0, largest = 0;
  // Collects the longest single piece a reader will handle, starting from the work size already in
  // the header.
  int64_t biggest = std::max(h.work_size, 0);
  for (FdbDimension* d = r_.first_dimension; d != nullptr; d = d->next) {
    ++dimensions;
    const int64_t count = std::max(d->member_count, 0);
    largest = std::max(largest, static_cast<int32_t>(count));
    // For 1000 members with a long width of 40 and an ID width of 16 the candidates are 40000,
    // 16000 and, for the member codes, 4000, so 40000 stands.
    biggest = std::max({biggest, count * d->long_width, count * d->id_width, count * 4});
    if (d->short_width != 0) biggest = std::max(biggest, count * d->short_width);
    if (d->level_count != 0) biggest = std::max(biggest, int64_t{d->level_count} * kFdbLevelLabelLength);
  }
  h.dimension_count = dimensions;
  h.largest_member_count = largest;

  FdbDimension* first = r_.first_dimension;
  if (h.fdb_type >= 2 && first != nullptr) {
    const int64_t count = std::max(first->member_count, 0);
    // A new array stays attached to the record after the write and belongs to the request's pool;
    // the writer does not free it.
    if (!r_.keep_member_doubles || first->member_doubles == nullptr) {
      first->member_doubles = static_cast<double*>(
          ymalloc(r_.pool, static_cast<std::size_t>(std::max<int64_t>(count, 1) * 8), kYmZero));
      if (first->member_doubles == nullptr) return no_memory();
    }
    biggest = std::max(biggest, count * 8);
  }
  // The buffer is sized for the largest dimension, so one serves the whole chain. A lent buffer
  // that is too short is ignored and not grown.
  if (r_.code_buffer != nullptr && r_.code_capacity >= largest) {
    codes_ = r_.code_buffer;
  } else {
    own_codes_ =
        static_cast<int32_t*>(ymalloc(kGeneralPool, static_cast<std::size_t>(std::max(largest, 1)) * 4));
    if (own_codes_ == nullptr) return no_memory();
    codes_ = own_codes_;
  }

  h.version = FDB_FORMAT_VERSION;
  h.created = vzdttme();
  h.stored_int_size = 4;
  h.stored_double_size = 8;
  h.work_divisor = r_.work_divisor;
  h.dimension_record_length = kFdbDimensionLength;
  h.level_label_length = kFdbLevelLabelLength;
  biggest = std::max({biggest, int64_t{r_.work_divisor}, int64_t{kFdbDimensionLength},
                      int64_t{kFdbLevelLabelLength}, r_.minimum_work_buffer});
  // The size is rounded up to a multiple of 8 and capped at 2147483640, the largest such multiple
  // an int32_t holds, so the cast cannot overflow.
  h.work_buffer_size = static_cast<int32_t>(std::min<int64_t>(round8(biggest), kInt32Max / 8 * 8));
  // A divisor of 0 would fault in the integer division, so the undivided work size is stored then.
  h.work_size_per_unit = h.work_divisor != 0 ? h.work_size / h.work_divisor : h.work_size;

  uint8_t native[kRepresentationHeaderLength];
  host_repr_native_header(native, 0);
  const int32_t header_length = kFdbHeaderLength;
  if (int rc = put(native, sizeof native); rc != 0) return rc;
  if (int rc = put(&header_length, 4); rc != 0) return rc;
  // Remembered because the header is written again here at the end. The copy written now holds the
  // place until the engine data position and lengths are known.
  const int64_t header_at = out_.position();
  if (int rc = put(&h, kFdbHeaderLength); rc != 0) return rc;

  for (FdbDimension* d = first; d != nullptr; d = d->next)
    if (int rc = put_dimension(*d, d == first); rc != 0) return rc;

  // Taken right behind the last section, which is the lowest start check_engine_data accepts.
  h.engine_data_start = static_cast<double>(out_.position());
  if (timing) {
    double now = vzdttme();
    ypmlog(voq::msg583::kWriteDescriptionTime, now - clock);
    clock = now;
  }
  // Both lengths stay 0 when the request has no saver. If the saver fails, the call ends with its
  // code and the entry keeps the first copy of the header.
  double item_length = 0, total_length = 0;
  if (r_.save_engine) {
    if (int rc = r_.save_engine(out_, &item_length, &total_length); rc != 0) return rc;
  }
  if (timing) ypmlog(voq::msg583::kSaveCellsTime, vzdttme() - clock);
  h.item_stream_length = item_length;
  h.engine_data_length = total_length;
  // Taken after the engine data, so the last seek leaves the stream behind everything written and
  // not behind the rewritten header.
  const int64_t end = out_.position();
  if (int rc = seek(header_at); rc != 0) return rc;
  if (int rc = put(&h, kFdbHeaderLength); rc != 0) return rc;
  return seek(end);
}

}  // namespace

int fdb_write_description(FdbByteStream& out, const FdbWriteRequest& request) {
  // This failure is returned without a message, unlike those found once writing has begun.
  if (request.header == nullptr) return kFdbReadFailed;
  DescriptionWriter writer(out, request);
  return writer.run();
}

int fdb_read_description(CatalogEntry* entry, FdbArena& arena, const FdbReadOptions& options,
                         FdbDescription* out) {
  CatalogEntryStream in(entry);
  return fdb_read_description(in, arena, options, out);
}

int fdb_write_description(CatalogEntry* entry, const FdbWriteRequest& request) {
  CatalogEntryStream out(entry);
  return fdb_write_description(out, request);
}
