// The ZELL database member: its stored bytes and the records they decode into.
//
// A ZELL database is one catalog member of type "ZELL    ", written by write_summary_database
// (zell_writer.h) and read by read_zell_database (zell_database.h). Member layout, in this order:
//
//   offset 0    RepresentationHeader of the writing platform           24 bytes
//          24   header length, int32                                    900
//          28   offset of the password field inside the header, int32  280
//          32   ZellHeader                                              900 bytes
//               ZellVariableRecord per analysis variable               676 bytes each
//               per class variable, in class order: ZellClassRecord (340 bytes), its formatted
//               value block (value_count x value_width), its raw block when raw_kept is 1
//               (value_count x raw_width: doubles for a numeric class, text for a character one)
//               ZellHierarchyRecord per hierarchy, NWAY first         288 + 8 x class_count each
//               the cells of each hierarchy, each run starting at the hierarchy's position
//
// Encoding. Integers are 32-bit and doubles IEEE 754, little-endian as this system writes them
// (the reader also takes the byte-swapped big-endian form); characters are blank-padded and never
// NUL-terminated. Every field is encoded and decoded explicitly at its offset (the k*Offset
// constants below), never by copying a struct, because the in-memory records hold pointers.
// Reserved areas are written as zeros and not kept.
//
// A stored cell of a hierarchy of k classes is statistic_count doubles (the base statistics of
// every analysis variable in variable order, each variable's kept statistics in bit order NMISS, N,
// SUMWGT, SUM, MIN, MAX, USS, UWSUM) followed by k int32 keys: key i is the value number (the
// position in the class's value blocks) of the hierarchy's i-th class. A base statistic that has
// no data yet holds kZellMissing (1e-37), not the host's missing value.
//
// Passwords. With a password, the 16-byte password field holds its 8 blank-padded characters
// enciphered with encipher_in_place (8 -> 16 bytes), and every formatted value block and every
// character raw block is stored enciphered with encipher_buffer (its stored length in the class
// record; 0 means the plain length's cipher length). A numeric raw block is never enciphered. A
// field of 16 zero bytes or 16 blanks means "no password". The cipher is obfuscation of the format
// (common/stored_cipher.h), not protection.
#pragma once

#include <cstddef>
#include <cstdint>

namespace voq::cube {

inline constexpr int32_t kZellHeaderLength = 900;
inline constexpr int32_t kZellPasswordOffset = 280;
inline constexpr int32_t kZellPasswordLength = 16;
inline constexpr int32_t kZellVariableRecordLength = 676;
inline constexpr int32_t kZellClassRecordLength = 340;
inline constexpr int32_t kZellHierarchyFixedLength = 288;
inline constexpr int32_t kZellPreambleLength = 24 + 4 + 4;  // header, header length, password offset

inline constexpr int32_t kZellVersion609 = 60900;
inline constexpr int32_t kZellVersion611 = 61100;
inline constexpr int32_t kZellVersionPrivate = 99999;

// ZellHeader.flags
inline constexpr int32_t kZellFlagPrivate = 1;          // the owner stamp must match
inline constexpr int32_t kZellFlagPositionsStored = 2;  // hierarchy records carry `position`
inline constexpr int32_t kZellFlagNoTotals = 4;         // the crossing query adds no totals

// The value of a base statistic without data.
inline constexpr double kZellMissing = 1e-37;

// Hash of a cell's key run (n value numbers), for the in-memory cell indexes.
inline uint64_t hash_cell_key(const int32_t* key, int32_t n) {
  uint64_t h = 0x9e3779b97f4a7c15ULL;
  for (int32_t i = 0; i < n; ++i) {
    h ^= static_cast<uint32_t>(key[i]);
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 32;
  }
  return h;
}

// Base statistics kept per analysis variable (ZellVariableRecord.statistic_mask), in stored order.
inline constexpr int32_t kBaseNmiss = 0x1;
inline constexpr int32_t kBaseN = 0x2;
inline constexpr int32_t kBaseSumwgt = 0x4;
inline constexpr int32_t kBaseSum = 0x8;
inline constexpr int32_t kBaseMin = 0x10;
inline constexpr int32_t kBaseMax = 0x20;
inline constexpr int32_t kBaseUss = 0x40;
inline constexpr int32_t kBaseUwsum = 0x80;
inline constexpr int32_t kBaseAll = 0xff;

// ZellClassRecord.type and .order
inline constexpr int32_t kClassNumeric = 1;
inline constexpr int32_t kClassCharacter = 2;
inline constexpr int32_t kOrderAscendingUnformatted = 1;
inline constexpr int32_t kOrderDescendingUnformatted = 2;
inline constexpr int32_t kOrderAscendingFormatted = 3;
inline constexpr int32_t kOrderDescendingFormatted = 4;
inline constexpr int32_t kOrderData = 5;  // DSORDER: order of first appearance

// ---------------------------------------------------------------------------------------------
// Records

// The 900-byte header; also the first part of the in-memory ZellDatabase.
struct ZellHeader {
  char description[200];
  double created = 0;  // host date-time when written
  double missing_value = kZellMissing;
  int32_t version = 0;
  int32_t variable_record_length = kZellVariableRecordLength;
  int32_t class_record_length = kZellClassRecordLength;
  int32_t hierarchy_record_length = 0;  // 288 + 8 x class_count
  int32_t cell_statistics_length = 0;   // 8 x statistic_count
  int32_t largest_block = 0;            // largest record or value block, at least 900
  int32_t class_count = 0;
  int32_t hierarchy_count = 0;
  int32_t variable_count = 0;
  int32_t statistic_count = 0;  // doubles per cell, over all analysis variables
  char source_library[8];       // data set information item 11
  char source_member[8];        // item 12
  char source_extra_name[8];    // item 46
  char password[16];            // enciphered password; zeros or blanks = none
  char source_label[40];        // item 14
  char source_type[8];          // item 13
  double owner_stamp = 0;       // private databases: the identifier of the owning model object
  double reserved_352 = 0;
  int32_t flags = 0;  // kZellFlag*
};

// One analysis variable (676 bytes stored; the last two fields live in memory only).
struct ZellVariableRecord {
  char name[32];         // 8 characters blank-padded, then zero bytes
  char weight_name[32];  // likewise; blank = unweighted
  char format_name[8];
  int32_t statistic_mask = 0;  // kBase* bits kept
  int32_t format_width = 0;
  int32_t format_decimals = 0;
  char label[40];
  int32_t variable_statistic_count = 0;  // bits set in statistic_mask
  int32_t weight_index = -1;             // writer: position in its list of weights, -1 for none
};

// One class variable (340 bytes stored) with its value blocks in memory.
struct ZellClassRecord {
  char name[8];  // upper case
  int32_t type = 0;
  int32_t order = 0;
  int32_t value_count = 0;  // in memory: the stored values plus the Total value
  int32_t value_width = 0;
  int32_t raw_kept = 0;
  int32_t raw_width = 0;
  char format_name[8];
  int32_t format_width = 0;
  int32_t format_decimals = 0;
  char label[40];
  int32_t values_stored_length = 0;  // enciphered block length, 0 = plain
  int32_t raw_stored_length = 0;
  // In memory:
  char* values = nullptr;      // value_count values of value_width characters, Total last
  char* raw_values = nullptr;  // the stored values' raw block (no Total entry)
  ZellClassRecord* next = nullptr;
};

// One hierarchy: a crossing of some classes and where its cells are.
struct ZellHierarchyRecord {
  int32_t position32 = 0;  // position of the first cell; -1 when it is 2147483647 or more
  int32_t class_count = 0;
  int32_t cell_count = 0;
  int32_t flags = 0;    // 1: declared with DISPLAY=YES
  double position = 0;  // byte position of the first cell
  char name[32];        // NWAY, HIER<n> or the declared name
  // In memory: room for ZellHeader.class_count names of 8 characters, the first class_count used.
  char* class_names = nullptr;
};

// Field offsets of the stored records.
struct ZellHeaderOffsets {
  static constexpr int description = 0, created = 200, missing_value = 208, version = 216,
                       variable_record_length = 220, class_record_length = 224, hierarchy_record_length = 228,
                       cell_statistics_length = 232, largest_block = 236, class_count = 240,
                       hierarchy_count = 244, variable_count = 248, statistic_count = 252,
                       source_library = 256, source_member = 264, source_extra_name = 272, password = 280,
                       source_label = 296, source_type = 336, owner_stamp = 344, reserved_352 = 352,
                       flags = 360;
};
struct ZellVariableOffsets {
  static constexpr int name = 0, weight_name = 32, format_name = 64, statistic_mask = 72, format_width = 76,
                       format_decimals = 80, label = 84;
};
struct ZellClassOffsets {
  static constexpr int name = 0, type = 8, order = 12, value_count = 16, value_width = 20, raw_kept = 24,
                       raw_width = 28, format_name = 32, format_width = 40, format_decimals = 44, label = 48,
                       values_stored_length = 120, raw_stored_length = 124;
};
struct ZellHierarchyOffsets {
  static constexpr int position32 = 0, class_count = 4, cell_count = 8, flags = 12, position = 16, name = 256,
                       class_names = 288;
};
static_assert(ZellHeaderOffsets::password == kZellPasswordOffset);
static_assert(ZellHeaderOffsets::flags + 4 + 4 * 4 + 5 * 4 + 500 == kZellHeaderLength);
static_assert(ZellVariableOffsets::label + 40 + 4 + 16 + 32 + 500 == kZellVariableRecordLength);
static_assert(ZellClassOffsets::raw_stored_length + 4 + 12 + 200 == kZellClassRecordLength);
static_assert(ZellHierarchyOffsets::name + 32 == kZellHierarchyFixedLength);

// Stored length of one hierarchy record of a database with class_count classes.
inline int32_t hierarchy_record_length(int32_t class_count) {
  return kZellHierarchyFixedLength + 8 * class_count;
}

// Bytes of one stored cell of a hierarchy of k classes.
inline int64_t cell_record_length(int32_t statistic_count, int32_t k) {
  return int64_t{8} * statistic_count + int64_t{4} * k;
}

// ---------------------------------------------------------------------------------------------
// Encoding

// Encoders write a record into `out` (its stored length, zero-filled first, so reserved areas are
// zeros). Decoders read it from `in`; with big_endian the integers and doubles are byte-swapped.
void encode_header(const ZellHeader& header, uint8_t* out);
void decode_header(const uint8_t* in, bool big_endian, ZellHeader* header);
void encode_variable(const ZellVariableRecord& variable, uint8_t* out);
void decode_variable(const uint8_t* in, bool big_endian, ZellVariableRecord* variable);
void encode_class(const ZellClassRecord& record, uint8_t* out);
void decode_class(const uint8_t* in, bool big_endian, ZellClassRecord* record);
// Hierarchy records carry room for `database_class_count` class names.
void encode_hierarchy(const ZellHierarchyRecord& hierarchy, int32_t database_class_count, uint8_t* out);
void decode_hierarchy(const uint8_t* in, bool big_endian, int32_t database_class_count,
                      ZellHierarchyRecord* hierarchy);

void store_int32(uint8_t* out, int32_t value);
int32_t load_int32(const uint8_t* in, bool big_endian);
void store_double(uint8_t* out, double value);
double load_double(const uint8_t* in, bool big_endian);

// Number of base statistics a mask keeps.
inline int32_t statistic_bits(int32_t mask) {
  return __builtin_popcount(static_cast<uint32_t>(mask & kBaseAll));
}

}  // namespace voq::cube
