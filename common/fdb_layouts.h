// The record layouts of an FDB entry, as the host representation service reads them.
//
// Each FDB reader compares the stored representation header with its native one under a layout's
// mask and converts the records of that layout only when they differ there. Layouts 8 and 9 go to
// the engine with an opened FDB (its value and record converters).
#pragma once

#include "voqhost/representation.h"

namespace fdb_layout_detail {
using Mask = std::array<uint8_t, 24>;
inline constexpr Mask kIntMask = {0xff, 0xff, 0,    0,    0,    0xff, 0,    0,    0,    0xff, 0,    0,
                                  0,    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
inline constexpr Mask kRecordMask = {0xff, 0xff, 0xff, 0,    0xff, 0xff, 0,    0xff, 0,    0xff, 0xff, 0xff,
                                     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
inline constexpr Mask kCharMask = {0xff, 0xff, 0xff, 0,    0,    0,    0,    0,    0,    0xff, 0,    0,
                                   0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
inline constexpr Mask kDoubleMask = {0xff, 0xff, 0,    0,    0,    0,    0,    0xff, 0,    0xff, 0xff, 0xff,
                                     0,    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
inline constexpr Mask kEngineMask = {0xff, 0xff, 0xff, 0,    0,    0xff, 0,    0,    0,    0xff, 0,    0,
                                     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
constexpr uint32_t repeated(uint8_t type) {
  return layout_item(0, 0, type | kLayoutRepeat);
}
inline constexpr uint32_t kRepeatEnd = layout_item(0, 0, kLayoutRepeatEnd);
}  // namespace fdb_layout_detail

// 1: the header length word.
inline constexpr RecordLayoutDescriptor kFdbLayoutLengthWord = make_record_layout(
    {fdb_layout_detail::repeated(kLayoutInt32), fdb_layout_detail::kRepeatEnd}, fdb_layout_detail::kIntMask);
// 2: FdbHeader.
inline constexpr RecordLayoutDescriptor kFdbLayoutHeader = make_record_layout(
    {layout_item(32, 0, kLayoutChar), layout_item(200, 0, kLayoutChar), layout_item(17, 0, kLayoutInt32),
     layout_item(7, 0, kLayoutDouble), layout_item(5, 0, kLayoutByte), layout_item(5, 0, kLayoutInt32),
     layout_item(500, 0, kLayoutChar)},
    fdb_layout_detail::kRecordMask);
// 3: FdbDimension.
inline constexpr RecordLayoutDescriptor kFdbLayoutDimension = make_record_layout(
    {layout_item(32, 0, kLayoutChar), layout_item(11, 0, kLayoutInt32), layout_item(1, 0, kLayoutChar),
     layout_item(3, 0, kLayoutDouble), layout_item(5, 0, kLayoutByte), layout_item(5, 0, kLayoutInt32),
     layout_item(200, 0, kLayoutChar)},
    fdb_layout_detail::kRecordMask);
// 4: member tables after deciphering.
inline constexpr RecordLayoutDescriptor kFdbLayoutChars = make_record_layout(
    {fdb_layout_detail::repeated(kLayoutChar), fdb_layout_detail::kRepeatEnd}, fdb_layout_detail::kCharMask);
// 5: member codes.
inline constexpr RecordLayoutDescriptor kFdbLayoutCodes = make_record_layout(
    {fdb_layout_detail::repeated(kLayoutInt32), fdb_layout_detail::kRepeatEnd}, fdb_layout_detail::kIntMask);
// 6: per-member doubles.
inline constexpr RecordLayoutDescriptor kFdbLayoutDoubles =
    make_record_layout({fdb_layout_detail::repeated(kLayoutDouble), fdb_layout_detail::kRepeatEnd},
                       fdb_layout_detail::kDoubleMask);
// 7: LevelLabelRecord.
inline constexpr RecordLayoutDescriptor kFdbLayoutLevelLabel = make_record_layout(
    {layout_item(8, 0, kLayoutChar), layout_item(8, 0, kLayoutChar), layout_item(8, 0, kLayoutChar),
     layout_item(6, 0, kLayoutChar), layout_item(5, 0, kLayoutChar), layout_item(50, 0, kLayoutChar)},
    fdb_layout_detail::kCharMask);
// 8: one item value of the engine (value converter).
inline constexpr RecordLayoutDescriptor kFdbLayoutValue =
    make_record_layout({layout_item(1, 0, kLayoutDouble)}, fdb_layout_detail::kDoubleMask);
// 9: the engine's 24-byte stored records (record converter): four unsigned words, four code bytes,
// a signed member word.
inline constexpr RecordLayoutDescriptor kFdbLayoutEngineRecord =
    make_record_layout({layout_item(4, kLayoutUnsigned, kLayoutInt32),
                        layout_item(4, kLayoutUnsigned, kLayoutChar), layout_item(1, 0, kLayoutInt32)},
                       fdb_layout_detail::kEngineMask);

inline constexpr int kFdbLayoutCount = 9;

// Layout n (1 to 9) as numbered above; null for any other n.
inline const RecordLayoutDescriptor* fdb_record_layout(int n) {
  static constexpr const RecordLayoutDescriptor* kAll[kFdbLayoutCount] = {
      &kFdbLayoutLengthWord, &kFdbLayoutHeader, &kFdbLayoutDimension,
      &kFdbLayoutChars,      &kFdbLayoutCodes,  &kFdbLayoutDoubles,
      &kFdbLayoutLevelLabel, &kFdbLayoutValue,  &kFdbLayoutEngineRecord};
  return n >= 1 && n <= kFdbLayoutCount ? kAll[n - 1] : nullptr;
}
