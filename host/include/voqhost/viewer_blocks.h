// The viewer request blocks: how a table viewer asks a table model (the Consolidation Model or the
// ZELL Model) for header and cell texts, sizes and display attributes.
//
// A viewer hands a request as a host list argument whose record's attachment is a ViewerAttachment.
// The attachment names a tag block; its tag says which request it carries:
//   "TERC": one header cell (row, column or label corner): `info` points to a ViewerInfoRecord
//           whose address_length is not 0;
//   "TEVL": a run of cells of one row: `cells` points to `cell_count` ViewerCellRecords; the row
//           address is read from the first of them only.
// The model answers into the records: texts point into the model's memory and stay valid until
// the viewer's next data request. A model never reads more records than the block holds.
//
// The records are plain in-memory structs of natural 64-bit layout; the fields and codes are
// those of the protocol, the byte offsets are the compiler's.
#pragma once

#include <cstdint>

#include "voqhost/lists.h"

// ---------------------------------------------------------------------------------------------
// Borders: the one BorderRecord of the table classes (common/display_attributes.h keeps the rules
// that fill it); viewers receive copies of it.

namespace voq {

// One side of a BorderRecord. Viewers copy it into their cell descriptions as it stands.
struct BorderSide {
  char* color = nullptr;  // border colour text, not terminated; null = none
  int32_t color_length = 0;
  uint8_t style = 0;  // 0 none, 1 solid, 2 dotted, 3 dashed, 5 double
  double width = 0;   // 0 none, else 1 thin, 2 normal, 3 thick
  char unit[2] = {};  // "PT"
};

// Border flag bits: the side has a style other than NONE; kBorderAnySide (level labels only) some
// side has.
inline constexpr uint16_t kBorderTop = 0x02;
inline constexpr uint16_t kBorderBottom = 0x04;
inline constexpr uint16_t kBorderLeft = 0x08;
inline constexpr uint16_t kBorderRight = 0x10;
inline constexpr uint16_t kBorderAnySide = 0x80;

// The borders of one target, made on the first border getter or setter that reaches it.
struct BorderRecord {
  BorderSide top;
  BorderSide left;
  BorderSide right;
  BorderSide bottom;
  uint16_t flags = 0;
};

}  // namespace voq

// ---------------------------------------------------------------------------------------------
// Justification codes (flag bits of the answers)

inline constexpr uint32_t kJustifyTop = 0x4000;
inline constexpr uint32_t kJustifyMiddle = 0x80;
inline constexpr uint32_t kJustifyBottom = 0x40;
inline constexpr uint32_t kJustifyLeft = 0x2000;
inline constexpr uint32_t kJustifyCenter = 2;
inline constexpr uint32_t kJustifyRight = 1;
inline constexpr uint32_t kJustifySet = 0x20;  // a justification code stands in the flags

// ---------------------------------------------------------------------------------------------
// Header information: TERC

// ViewerInfoRecord.flags
inline constexpr uint32_t kInfoMeasured = 0x1000;     // in: size and second_size were measured
inline constexpr uint32_t kInfoSecondSize = 0x200;    // out: second_size answered (rows)
inline constexpr uint32_t kInfoSizeSet = 0x400;       // out: the size was set by a size method
inline constexpr uint32_t kInfoSplitChar = 0x800000;  // out: split_char holds the class's split character

struct ViewerInfoRecord {
  uint32_t flags = 0;
  double size = 0;  // points; 0 or 1.0 with unit "FIT" when unknown
  const char* text = nullptr;
  int32_t text_length = 0;
  const int32_t* address = nullptr;  // position path of the header cell
  int32_t address_length = 0;
  const char* background_color = nullptr;
  int32_t background_color_length = 0;
  const char* color = nullptr;
  int32_t color_length = 0;
  int16_t pattern = 0;
  double second_size = 0;  // rows only
  char size_unit[3] = {' ', ' ', ' '};
  char second_size_unit[3] = {' ', ' ', ' '};
  char split_char = ' ';
  int32_t font = 0;  // id of the FONT list, 0 when none
  voq::BorderRecord border;
};

// ---------------------------------------------------------------------------------------------
// Cell values: TEVL

struct ViewerCellRecord {
  uint32_t flags = 0;  // justification bits ORed in
  const char* text = nullptr;
  int32_t text_length = 0;
  const int32_t* row_address = nullptr;  // first record of a request only
  int32_t row_address_length = 0;
  const int32_t* column_address = nullptr;
  int32_t column_address_length = 0;
  const char* background_color = nullptr;
  int32_t background_color_length = 0;
  const char* color = nullptr;
  int32_t color_length = 0;
  int16_t pattern = 0;
  int32_t font = 0;
  voq::BorderRecord border;
};

// ---------------------------------------------------------------------------------------------
// The request holder

inline constexpr char kViewerInfoTag[4] = {'T', 'E', 'R', 'C'};
inline constexpr char kViewerCellTag[4] = {'T', 'E', 'V', 'L'};

struct ViewerTagBlock {
  char tag[4] = {};
  int32_t cell_count = 0;  // TEVL: records at `cells`
  ViewerInfoRecord* info = nullptr;
  ViewerCellRecord* cells = nullptr;
};

struct ViewerAttachment {
  ViewerTagBlock* tag_block = nullptr;
};

// The tag block a viewer hung on a request holder; null when the holder has none.
inline ViewerTagBlock* viewer_tag_block(const HostListRecord* holder) {
  if (holder == nullptr || holder->attachment == nullptr) return nullptr;
  return static_cast<const ViewerAttachment*>(holder->attachment)->tag_block;
}
