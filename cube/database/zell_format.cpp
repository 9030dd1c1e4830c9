// Explicit encoding of the ZELL member's records (layout in zell_format.h).
#include "cube/database/zell_format.h"

#include <bit>
#include <cstring>

namespace voq::cube {

namespace {

// Converts the records of a ZELL member to stored bytes and back. Each record has one template
// listing its fields with their offsets; an encoder runs it with a FieldWriter and a decoder with
// a FieldReader, so the Io argument alone sets the direction and both sides share the same
// offsets. Encoders clear the whole record before they store its fields, while decoders leave
// members outside the list as they were. Buffer sizes are not checked here, so the caller must
// pass room for a complete record.
uint32_t swap32(uint32_t v) {
  return __builtin_bswap32(v);
}

void put_chars(uint8_t* out, int offset, const char* text, std::size_t n) {
  std::memcpy(out + offset, text, n);
}
void get_chars(const uint8_t* in, int offset, char* text, std::size_t n) {
  std::memcpy(text, in + offset, n);
}

}  // namespace

// Shifting the unsigned value puts the lowest byte first whatever the host's byte order: 900
// (0x384) is stored as 84 03 00 00.
void store_int32(uint8_t* out, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  out[0] = static_cast<uint8_t>(v);
  out[1] = static_cast<uint8_t>(v >> 8);
  out[2] = static_cast<uint8_t>(v >> 16);
  out[3] = static_cast<uint8_t>(v >> 24);
}

// The bytes are first assembled as little-endian and reversed only for a big-endian member: 00 00
// 03 84 assembles to 0x84030000 and swaps to 0x384, which is 900.
int32_t load_int32(const uint8_t* in, bool big_endian) {
  uint32_t v = uint32_t{in[0]} | uint32_t{in[1]} << 8 | uint32_t{in[2]} << 16 | uint32_t{in[3]} << 24;
  if (big_endian) v = swap32(v);
  return static_cast<int32_t>(v);
}

void store_double(uint8_t* out, double value) {
  const auto v = std::bit_cast<uint64_t>(value);
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

double load_double(const uint8_t* in, bool big_endian) {
  uint64_t v = 0;
  // Each byte is widened to 64 bits before the shift, because shifting a promoted int by 32 or
  // more would be undefined.
  for (int i = 0; i < 8; ++i) v |= uint64_t{in[i]} << (8 * i);
  if (big_endian) v = __builtin_bswap64(v);
  return std::bit_cast<double>(v);
}

namespace {

// Encoding and decoding walk one list of fields per record, so each layout is written once:
// FieldWriter stores the fields (little-endian), FieldReader loads them in the member's byte order.
struct FieldWriter {
  uint8_t* out;
  void chars(int offset, const char* text, std::size_t n) const { put_chars(out, offset, text, n); }
  void int32(int offset, int32_t value) const { store_int32(out + offset, value); }
  void real(int offset, double value) const { store_double(out + offset, value); }
};

struct FieldReader {
  const uint8_t* in;
  bool big_endian;
  void chars(int offset, char* text, std::size_t n) const { get_chars(in, offset, text, n); }
  void int32(int offset, int32_t& value) const { value = load_int32(in + offset, big_endian); }
  void real(int offset, double& value) const { value = load_double(in + offset, big_endian); }
};

// Header is deduced as const when encoding and as non-const when decoding, so the same call hands
// the writer a value and the reader a reference to fill.
template <class Io, class Header>
void header_fields(const Io& io, Header& h) {
  using O = ZellHeaderOffsets;
  io.chars(O::description, h.description, sizeof h.description);
  io.real(O::created, h.created);
  io.real(O::missing_value, h.missing_value);
  io.int32(O::version, h.version);
  io.int32(O::variable_record_length, h.variable_record_length);
  io.int32(O::class_record_length, h.class_record_length);
  io.int32(O::hierarchy_record_length, h.hierarchy_record_length);
  io.int32(O::cell_statistics_length, h.cell_statistics_length);
  io.int32(O::largest_block, h.largest_block);
  io.int32(O::class_count, h.class_count);
  io.int32(O::hierarchy_count, h.hierarchy_count);
  io.int32(O::variable_count, h.variable_count);
  io.int32(O::statistic_count, h.statistic_count);
  io.chars(O::source_library, h.source_library, 8);
  io.chars(O::source_member, h.source_member, 8);
  io.chars(O::source_extra_name, h.source_extra_name, 8);
  // The password bytes pass through unchanged in both directions; enciphering and deciphering are
  // the callers' work.
  io.chars(O::password, h.password, 16);
  io.chars(O::source_label, h.source_label, 40);
  io.chars(O::source_type, h.source_type, 8);
  io.real(O::owner_stamp, h.owner_stamp);
  io.real(O::reserved_352, h.reserved_352);
  io.int32(O::flags, h.flags);
}

// The two fields that live only in memory are not listed, so decode_variable has to set them
// itself.
template <class Io, class Variable>
void variable_fields(const Io& io, Variable& v) {
  using O = ZellVariableOffsets;
  io.chars(O::name, v.name, 32);
  io.chars(O::weight_name, v.weight_name, 32);
  io.chars(O::format_name, v.format_name, 8);
  io.int32(O::statistic_mask, v.statistic_mask);
  io.int32(O::format_width, v.format_width);
  io.int32(O::format_decimals, v.format_decimals);
  io.chars(O::label, v.label, 40);
}

template <class Io, class Class>
void class_fields(const Io& io, Class& c) {
  using O = ZellClassOffsets;
  io.chars(O::name, c.name, 8);
  io.int32(O::type, c.type);
  io.int32(O::order, c.order);
  // The count is stored exactly as the record holds it. An encoder does not take off the Total
  // value that the reader adds in memory, so a record to be written must carry the stored count.
  io.int32(O::value_count, c.value_count);
  io.int32(O::value_width, c.value_width);
  io.int32(O::raw_kept, c.raw_kept);
  io.int32(O::raw_width, c.raw_width);
  io.chars(O::format_name, c.format_name, 8);
  io.int32(O::format_width, c.format_width);
  io.int32(O::format_decimals, c.format_decimals);
  io.chars(O::label, c.label, 40);
  io.int32(O::values_stored_length, c.values_stored_length);
  io.int32(O::raw_stored_length, c.raw_stored_length);
}

// The hierarchy's fixed fields; its class names, as long as the database has classes, go apart.
template <class Io, class Hierarchy>
void hierarchy_fields(const Io& io, Hierarchy& h) {
  using O = ZellHierarchyOffsets;
  io.int32(O::position32, h.position32);
  io.int32(O::class_count, h.class_count);
  io.int32(O::cell_count, h.cell_count);
  io.int32(O::flags, h.flags);
  io.real(O::position, h.position);
  io.chars(O::name, h.name, 32);
}

}  // namespace

void encode_header(const ZellHeader& h, uint8_t* out) {
  std::memset(out, 0, kZellHeaderLength);
  header_fields(FieldWriter{out}, h);
}

void decode_header(const uint8_t* in, bool be, ZellHeader* h) {
  header_fields(FieldReader{in, be}, *h);
}

void encode_variable(const ZellVariableRecord& v, uint8_t* out) {
  std::memset(out, 0, kZellVariableRecordLength);
  variable_fields(FieldWriter{out}, v);
}

void decode_variable(const uint8_t* in, bool be, ZellVariableRecord* v) {
  variable_fields(FieldReader{in, be}, *v);
  // Only the eight base bits are counted: mask 0x1B keeps NMISS, N, SUM and MIN, which gives 4.
  v->variable_statistic_count = statistic_bits(v->statistic_mask);
  v->weight_index = -1;
}

void encode_class(const ZellClassRecord& c, uint8_t* out) {
  std::memset(out, 0, kZellClassRecordLength);
  class_fields(FieldWriter{out}, c);
}

void decode_class(const uint8_t* in, bool be, ZellClassRecord* c) {
  class_fields(FieldReader{in, be}, *c);
}

void encode_hierarchy(const ZellHierarchyRecord& h, int32_t database_class_count, uint8_t* out) {
  using O = ZellHierarchyOffsets;
  // The length depends on the whole database's class count, not on this hierarchy's: with 3
  // classes it is 288 + 24 = 312 bytes.
  std::memset(out, 0, static_cast<std::size_t>(hierarchy_record_length(database_class_count)));
  hierarchy_fields(FieldWriter{out}, h);
  // The name area becomes blanks rather than zeros, so a hierarchy without a name block still
  // stores blank-padded names.
  std::memset(out + O::class_names, ' ', static_cast<std::size_t>(8 * database_class_count));
  if (h.class_names != nullptr)
    put_chars(out, O::class_names, h.class_names, static_cast<std::size_t>(8 * database_class_count));
}

void decode_hierarchy(const uint8_t* in, bool be, int32_t database_class_count, ZellHierarchyRecord* h) {
  hierarchy_fields(FieldReader{in, be}, *h);
  // The caller must set class_names before decoding, with room for every class of the database;
  // the pointer is not a stored field, and when it is null the names are skipped.
  if (h->class_names != nullptr)
    get_chars(in, ZellHierarchyOffsets::class_names, h->class_names,
              static_cast<std::size_t>(8 * database_class_count));
}

}  // namespace voq::cube
