// Host representation service (interface 0xe): converting stored records between data
// representations.
//
// A RepresentationHeader (24 bytes) describes how a platform stores data. This host writes:
//   byte 0   header format: 1 (a valid header has byte 0 below 25)
//   byte 1   byte order of integers and doubles: 0 little-endian, 1 big-endian
//   byte 2   character set: 0 (single-byte; characters are copied)
//   byte 4   log2 of the largest alignment of an element inside a record (native 2: 4 bytes)
//   byte 5   high four bits: log2 of the stored int32 size (native 2: 4 bytes; 3: 8 bytes)
//   byte 7   high four bits: log2 of the stored double size (3: 8 bytes); low four bits: the
//            floating-point format, 0 = IEEE 754
//   others   0
// A reader compares a stored header with its native one under the 24-byte mask of each record
// layout and converts only the records whose masked headers differ.
//
// Record layouts (RecordLayoutDescriptor): 32-bit words {count: bits 0-15, flags: 16-23, type:
// 24-31}: a begin item (type 9), the items, an end item (type 10), a zero word and the 24-byte
// mask. Item types: 6 char[count], 3 int32 × count, 5 double × count, 1 byte × count; with bit 0x80
// (0x83, 0x86, 0x85) the element repeats to the end of the record, and the item is followed by a
// word of type 0x7f. Flag 0x40 marks an unsigned integer element. A layout without a begin item
// ends at its first word of type 0x7f, 10 or 0. Inside a record each element sits at the next
// multiple of min(element size, the representation's largest alignment).
//
// A ConversionState is caller memory: the caller fills layout, the two headers, and before each
// conversion the source and target buffers. host_repr_open prepares it (the state then owns a plan
// in the general pool) and host_repr_close releases the plan; the state may be opened again.
// The conversion is symmetric: opening with the native header as "stored" and a foreign header as
// "native" converts native records into the foreign representation (the writer of foreign test
// entries does so).
//
// Results: 0 converted; negative a host code (failure); positive a warning (the value of a double
// changed when it was narrowed); callers log non-zero results with yprlog.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

inline constexpr int kRepresentationHeaderLength = 24;

// Item types and flags of a record layout.
enum LayoutItemType : uint8_t {
  kLayoutByte = 1,
  kLayoutInt32 = 3,
  kLayoutDouble = 5,
  kLayoutChar = 6,
  kLayoutBegin = 9,
  kLayoutEnd = 10,
  kLayoutRepeatEnd = 0x7f,
  kLayoutRepeat = 0x80,
};
inline constexpr uint8_t kLayoutUnsigned = 0x40;

constexpr uint32_t layout_item(uint32_t count, uint8_t flags, uint8_t type) {
  return (count & 0xffffu) | uint32_t{flags} << 16 | uint32_t{type} << 24;
}

// A static layout table: the words of one record layout, its end and its mask.
struct RecordLayoutDescriptor {
  std::array<uint32_t, 40> words{};
  const uint32_t* data() const { return words.data(); }
};

// Builds a layout from its items (without begin and end) and its mask.
constexpr RecordLayoutDescriptor make_record_layout(std::initializer_list<uint32_t> items,
                                                    const std::array<uint8_t, 24>& mask) {
  RecordLayoutDescriptor d{};
  std::size_t n = 0;
  d.words[n++] = layout_item(0, 0, kLayoutBegin);
  for (uint32_t item : items) d.words[n++] = item;
  d.words[n++] = layout_item(0, 0, kLayoutEnd);
  d.words[n++] = 0;
  for (std::size_t i = 0; i < 24; i += 4)
    d.words[n++] = uint32_t{mask[i]} | uint32_t{mask[i + 1]} << 8 | uint32_t{mask[i + 2]} << 16 |
                   uint32_t{mask[i + 3]} << 24;
  return d;
}

// What a header says about a representation.
struct RepresentationTraits {
  bool big_endian = false;
  int32_t int_size = 4;     // stored size of an int32: 4 or 8
  int32_t double_size = 8;  // stored size of a double: 8 (or 4, single precision)
  int32_t max_alignment = 4;
};

// Host codes of the service (negative as int32).
inline constexpr int32_t kHostReprBadHeader = static_cast<int32_t>(0x80000E01u);
inline constexpr int32_t kHostReprBadLayout = static_cast<int32_t>(0x80000E02u);
inline constexpr int32_t kHostReprShortBuffer = static_cast<int32_t>(0x80000E03u);
inline constexpr int32_t kHostReprValueRange = static_cast<int32_t>(0x80000E04u);
inline constexpr int32_t kHostReprNotOpen = static_cast<int32_t>(0x80000E05u);
inline constexpr int32_t kHostReprNoMemory = static_cast<int32_t>(0x80000E06u);
inline constexpr int32_t kHostReprWarningInexact = 0x00000E10;

struct ConversionState {
  const uint32_t* layout = nullptr;        // RecordLayoutDescriptor words
  int32_t item_count = 0x13;               // accepted as callers pass it; the layout's end decides
  const uint8_t* stored_header = nullptr;  // representation of the source
  const uint8_t* native_header = nullptr;  // representation of the target
  const void* source = nullptr;
  int64_t source_length = 0;  // bytes available at source
  void* target = nullptr;
  int64_t target_length = 0;     // room at target
  int64_t converted_length = 0;  // set by host_repr_convert: bytes written to target
  void* plan = nullptr;          // owned by the service between open and close
};

// Fills the native header. flags is accepted and not used.
void host_repr_native_header(uint8_t* header, int flags = 0);

// Fills the header of the representation traits describe (foreign writers and tests).
void host_repr_make_header(uint8_t* header, const RepresentationTraits& traits);

// Decodes a header this host understands; false for anything else.
bool host_repr_read_header(const uint8_t* header, RepresentationTraits* traits);

// The 24-byte mask after the layout's end item, or null for a layout without one.
const uint8_t* host_repr_layout_mask(const uint32_t* layout);

// True when the two headers differ under the layout's mask (anywhere, without a mask).
bool host_repr_headers_differ(const uint32_t* layout, const uint8_t* a, const uint8_t* b);

// Sizes of a layout's record under a header: the fixed part, and the size of the repeated element
// (0 when nothing repeats). 0, or kHostReprBadHeader / kHostReprBadLayout.
int32_t host_repr_record_size(const uint32_t* layout, const uint8_t* header, int64_t* fixed_size,
                              int64_t* repeat_size);

int32_t host_repr_open(ConversionState* state);
int32_t host_repr_convert(ConversionState* state);
void host_repr_close(ConversionState* state);

inline constexpr uint32_t kRepresentationInterfaceId = 0xe;
enum RepresentationFunction : int { kReprNativeHeader = 2, kReprOpen = 3, kReprConvert = 4, kReprClose = 5 };
