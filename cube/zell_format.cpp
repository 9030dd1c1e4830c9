// Explicit encoding of the ZELL member's records (layout in zell_format.h).
#include "cube/zell_format.h"

#include <bit>
#include <cstring>

namespace voq::cube {

namespace {

// Converts the records of a stored member between in-memory structs and fixed byte layouts. Each
// record kind has an encode and decode pair that goes field by field through the same offsets, so
// struct padding never reaches the stored bytes. Encoders write numbers with the low byte first;
// decoders take a flag saying whether the stored bytes are big-endian and swap after loading. Text
// is copied unchanged at fixed lengths. No function checks buffer sizes, so the caller must supply
// a whole record.
uint32_t swap32(uint32_t v) {
  return __builtin_bswap32(v);
}

// Copies exactly n bytes with neither terminator nor padding, so the source field must hold n
// bytes already blank- or zero-filled as the record wants them.
void put_chars(uint8_t* out, int offset, const char* text, std::size_t n) {
  std::memcpy(out + offset, text, n);
}
void get_chars(const uint8_t* in, int offset, char* text, std::size_t n) {
  std::memcpy(text, in + offset, n);
}

}  // namespace

// Shifts rather than a memory copy fix the byte order whatever machine runs this. 258 (0x00000102)
// is stored as 02 01 00 00, and negative values go out as their two's complement bits.
void store_int32(uint8_t* out, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  out[0] = static_cast<uint8_t>(v);
  out[1] = static_cast<uint8_t>(v >> 8);
  out[2] = static_cast<uint8_t>(v >> 16);
  out[3] = static_cast<uint8_t>(v >> 24);
}

// Assembles the bytes low byte first, then reverses them for big-endian input. Bytes 00 00 01 02
// first give 0x02010000, and with big_endian set the swap makes that 0x00000102, or 258.
int32_t load_int32(const uint8_t* in, bool big_endian) {
  uint32_t v = uint32_t{in[0]} | uint32_t{in[1]} << 8 | uint32_t{in[2]} << 16 | uint32_t{in[3]} << 24;
  if (big_endian) v = swap32(v);
  return static_cast<int32_t>(v);
}

// Stores the exact bit pattern, low byte first, so special values survive unrounded. 1.0 is
// 0x3FF0000000000000 and becomes six zero bytes, then F0 and 3F.
void store_double(uint8_t* out, double value) {
  const auto v = std::bit_cast<uint64_t>(value);
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

double load_double(const uint8_t* in, bool big_endian) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= uint64_t{in[i]} << (8 * i);
  if (big_endian) v = __builtin_bswap64(v);
  return std::bit_cast<double>(v);
}

// The clearing must come first, so that bytes no field covers are zero instead of leftovers from
// the caller's reused buffer. The buffer must hold kZellHeaderLength bytes.
void encode_header(const ZellHeader& h, uint8_t* out) {
  using O = ZellHeaderOffsets;
  std::memset(out, 0, kZellHeaderLength);
  put_chars(out, O::description, h.description, sizeof h.description);
  store_double(out + O::created, h.created);
  store_double(out + O::missing_value, h.missing_value);
  store_int32(out + O::version, h.version);
  store_int32(out + O::variable_record_length, h.variable_record_length);
  store_int32(out + O::class_record_length, h.class_record_length);
  store_int32(out + O::hierarchy_record_length, h.hierarchy_record_length);
  store_int32(out + O::cell_statistics_length, h.cell_statistics_length);
  store_int32(out + O::largest_block, h.largest_block);
  store_int32(out + O::class_count, h.class_count);
  store_int32(out + O::hierarchy_count, h.hierarchy_count);
  store_int32(out + O::variable_count, h.variable_count);
  store_int32(out + O::statistic_count, h.statistic_count);
  put_chars(out, O::source_library, h.source_library, 8);
  put_chars(out, O::source_member, h.source_member, 8);
  put_chars(out, O::source_extra_name, h.source_extra_name, 8);
  put_chars(out, O::password, h.password, 16);
  put_chars(out, O::source_label, h.source_label, 40);
  put_chars(out, O::source_type, h.source_type, 8);
  store_double(out + O::owner_stamp, h.owner_stamp);
  store_double(out + O::reserved_352, h.reserved_352);
  store_int32(out + O::flags, h.flags);
}

// Mirrors encode_header field for field; a field added to one must be added to the other at the
// same offset. Values are taken as stored, so counts and record lengths still need checking by
// whoever uses them.
void decode_header(const uint8_t* in, bool be, ZellHeader* h) {
  using O = ZellHeaderOffsets;
  get_chars(in, O::description, h->description, sizeof h->description);
  h->created = load_double(in + O::created, be);
  h->missing_value = load_double(in + O::missing_value, be);
  h->version = load_int32(in + O::version, be);
  h->variable_record_length = load_int32(in + O::variable_record_length, be);
  h->class_record_length = load_int32(in + O::class_record_length, be);
  h->hierarchy_record_length = load_int32(in + O::hierarchy_record_length, be);
  h->cell_statistics_length = load_int32(in + O::cell_statistics_length, be);
  h->largest_block = load_int32(in + O::largest_block, be);
  h->class_count = load_int32(in + O::class_count, be);
  h->hierarchy_count = load_int32(in + O::hierarchy_count, be);
  h->variable_count = load_int32(in + O::variable_count, be);
  h->statistic_count = load_int32(in + O::statistic_count, be);
  get_chars(in, O::source_library, h->source_library, 8);
  get_chars(in, O::source_member, h->source_member, 8);
  get_chars(in, O::source_extra_name, h->source_extra_name, 8);
  get_chars(in, O::password, h->password, 16);
  get_chars(in, O::source_label, h->source_label, 40);
  get_chars(in, O::source_type, h->source_type, 8);
  h->owner_stamp = load_double(in + O::owner_stamp, be);
  h->reserved_352 = load_double(in + O::reserved_352, be);
  h->flags = load_int32(in + O::flags, be);
}

// The statistic count and weight_index are left out of the record, because decode_variable can
// rebuild the first from the mask and the second has meaning only while a database is being built.
void encode_variable(const ZellVariableRecord& v, uint8_t* out) {
  using O = ZellVariableOffsets;
  std::memset(out, 0, kZellVariableRecordLength);
  put_chars(out, O::name, v.name, 32);
  put_chars(out, O::weight_name, v.weight_name, 32);
  put_chars(out, O::format_name, v.format_name, 8);
  store_int32(out + O::statistic_mask, v.statistic_mask);
  store_int32(out + O::format_width, v.format_width);
  store_int32(out + O::format_decimals, v.format_decimals);
  put_chars(out, O::label, v.label, 40);
}

void decode_variable(const uint8_t* in, bool be, ZellVariableRecord* v) {
  using O = ZellVariableOffsets;
  get_chars(in, O::name, v->name, 32);
  get_chars(in, O::weight_name, v->weight_name, 32);
  get_chars(in, O::format_name, v->format_name, 8);
  v->statistic_mask = load_int32(in + O::statistic_mask, be);
  v->format_width = load_int32(in + O::format_width, be);
  v->format_decimals = load_int32(in + O::format_decimals, be);
  get_chars(in, O::label, v->label, 40);
  // Derived from the mask just loaded, so this line must follow that load.
  v->variable_statistic_count = statistic_bits(v->statistic_mask);
  // No weight slot is assigned after reading; the weight variable is known only by weight_name.
  v->weight_index = -1;
}

// The two stored lengths are ordinary fields here, so a caller that learns them after writing the
// value blocks can encode the record again at the same size and overwrite it.
void encode_class(const ZellClassRecord& c, uint8_t* out) {
  using O = ZellClassOffsets;
  std::memset(out, 0, kZellClassRecordLength);
  put_chars(out, O::name, c.name, 8);
  store_int32(out + O::type, c.type);
  store_int32(out + O::order, c.order);
  store_int32(out + O::value_count, c.value_count);
  store_int32(out + O::value_width, c.value_width);
  store_int32(out + O::raw_kept, c.raw_kept);
  store_int32(out + O::raw_width, c.raw_width);
  put_chars(out, O::format_name, c.format_name, 8);
  store_int32(out + O::format_width, c.format_width);
  store_int32(out + O::format_decimals, c.format_decimals);
  put_chars(out, O::label, c.label, 40);
  store_int32(out + O::values_stored_length, c.values_stored_length);
  store_int32(out + O::raw_stored_length, c.raw_stored_length);
}

void decode_class(const uint8_t* in, bool be, ZellClassRecord* c) {
  using O = ZellClassOffsets;
  get_chars(in, O::name, c->name, 8);
  c->type = load_int32(in + O::type, be);
  c->order = load_int32(in + O::order, be);
  c->value_count = load_int32(in + O::value_count, be);
  c->value_width = load_int32(in + O::value_width, be);
  c->raw_kept = load_int32(in + O::raw_kept, be);
  c->raw_width = load_int32(in + O::raw_width, be);
  get_chars(in, O::format_name, c->format_name, 8);
  c->format_width = load_int32(in + O::format_width, be);
  c->format_decimals = load_int32(in + O::format_decimals, be);
  get_chars(in, O::label, c->label, 40);
  c->values_stored_length = load_int32(in + O::values_stored_length, be);
  c->raw_stored_length = load_int32(in + O::raw_stored_length, be);
}

// The record length depends on the class count of the whole database, not on this hierarchy's own
// class_count, so all hierarchy records of one member are equally long. The buffer must be sized
// with hierarchy_record_length.
void encode_hierarchy(const ZellHierarchyRecord& h, int32_t database_class_count, uint8_t* out) {
  using O = ZellHierarchyOffsets;
  std::memset(out, 0, static_cast<std::size_t>(hierarchy_record_length(database_class_count)));
  store_int32(out + O::position32, h.position32);
  store_int32(out + O::class_count, h.class_count);
  store_int32(out + O::cell_count, h.cell_count);
  store_int32(out + O::flags, h.flags);
  store_double(out + O::position, h.position);
  put_chars(out, O::name, h.name, 32);
  // Name slots are blank instead of zero when no names are given. Each name takes 8 bytes, so a
  // database of 3 classes has 24 bytes here.
  std::memset(out + O::class_names, ' ', static_cast<std::size_t>(8 * database_class_count));
  if (h.class_names != nullptr)
    put_chars(out, O::class_names, h.class_names, static_cast<std::size_t>(8 * database_class_count));
}

void decode_hierarchy(const uint8_t* in, bool be, int32_t database_class_count, ZellHierarchyRecord* h) {
  using O = ZellHierarchyOffsets;
  h->position32 = load_int32(in + O::position32, be);
  h->class_count = load_int32(in + O::class_count, be);
  h->cell_count = load_int32(in + O::cell_count, be);
  h->flags = load_int32(in + O::flags, be);
  h->position = load_double(in + O::position, be);
  get_chars(in, O::name, h->name, 32);
  // The caller owns the name buffer and must point class_names at 8 * database_class_count bytes
  // beforehand. A null pointer skips the names while the other fields are still read.
  if (h->class_names != nullptr)
    get_chars(in, O::class_names, h->class_names, static_cast<std::size_t>(8 * database_class_count));
}

}  // namespace voq::cube
