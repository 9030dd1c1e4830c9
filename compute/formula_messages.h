// Catalog 583 messages of the formula language.
#pragma once

namespace voq::compute {

inline constexpr int kFormulaCatalog = 583;
inline constexpr int kMsgDimensionRepeated = 11;  // a dimension named twice in one reference (%1)
inline constexpr int kMsgOutOfMemory = 37;
inline constexpr int kMsgBadReference = 127;   // not a valid range of cells
inline constexpr int kMsgFormulaFailed = 137;  // general failure (unterminated literal)
inline constexpr int kMsgNotStored = 164;      // the compiled formula cannot be stored
inline constexpr int kMsgRelativeOtherDimension = 168;
inline constexpr int kMsgLabelNotTime = 169;
inline constexpr int kMsgSyntaxError = 170;         // %1 token text, %2 column
inline constexpr int kMsgFormulaTextTooLong = 176;  // %1 column

}  // namespace voq::compute
