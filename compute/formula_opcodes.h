// Token numbers of the formula language and the built-in function table.
//
// One numbering serves the scanner (token numbers), the grammar (node opcodes) and the evaluator
// (dispatch): operators and keywords keep their token number as the opcode of the node they make, and
// the node kinds only the grammar makes take numbers of their own in the same range. A single
// character that no rule takes is its own token (its unsigned character code, below 0x100).
//
// The 151 library function names take 0x115..0x1ab in ascending character-code order of their names;
// kBuiltins lists all 157 built-in names (those 151 and PRATE, RSUM, BWVAR, ATTRIBUTE, NOTE, PERIOD)
// with the argument pattern and result kind that the grammar enforces. Parser and tests read the same
// table.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace voq::compute {

enum Opcode : uint16_t {
  kOpOr = 0x102,
  kOpAnd = 0x103,
  kOpLt = 0x104,
  kOpLe = 0x105,
  kOpGt = 0x106,
  kOpGe = 0x107,
  kOpEq = 0x108,  // also the token EQUAL
  kOpNe = 0x109,
  kTokCompare = 0x10a,
  kTokConcat = 0x10b,
  kOpConcat = 0x10c,
  kOpPlus = 0x10d,
  kOpMinus = 0x10e,
  kOpTimes = 0x10f,
  kOpDivide = 0x110,
  kOpNot = 0x113,
  kOpPower = 0x114,
  kFirstFunction = 0x115,  // "ABS"
  kOpPutc = 0x174,
  kOpPutn = 0x175,
  kOpSum = 0x195,
  kLastFunction = 0x1ab,  // "ZIPSTATE"
  kOpYtd = 0x1b3,
  kOpQtd = 0x1b4,
  kOpMtd = 0x1b5,
  kOpWtd = 0x1b6,
  kTokDecimal = 0x1b7,
  kTokMissing = 0x1b8,
  kTokInteger = 0x1b9,
  kOpCharacterVariable = 0x1bd,
  kOpNumericVariable = 0x1be,
  kOpNumber = 0x1bf,
  kOpText = 0x1c0,
  kTokString = 0x1c1,
  kOpFdbText = 0x1c2,
  kTokEnd = 0x1c3,
  kOpRelativeFormula = 0x1c4,
  kTokBadString = 0x1c5,
  kTokRelativePrefix = 0x1c6,
  kTokLabelPrefix = 0x1c7,
  kOpMemberPair = 0x1c8,
  kOpReference = 0x1c9,
  kOpRangeEnd = 0x1ca,
  kOpRange = 0x1cb,
  kOpCurrentMember = 0x1cc,
  kOpCurrentMemberId = 0x1cd,
  kOpTablen = 0x1ce,
  kOpTablec = 0x1cf,
  kOpFdb = 0x1d0,
  kOpOffsetPlus = 0x1d3,
  kOpOffsetMinus = 0x1d4,
  kOpPeriod = 0x1d5,
  kOpPrate = 0x1d6,
  kOpRsum = 0x1d7,
  kTokIf = 0x1d8,
  kOpIfChar = 0x1d9,
  kOpIfNumeric = 0x1da,
  kOpLabelFormula = 0x1db,
  kOpNote = 0x1dc,
  kOpAttribute = 0x1dd,
  kOpBwvar = 0x1de,
  kOpLabelOffsetPlus = 0x1df,
  kOpLabelOffsetMinus = 0x1e0,
  kOpLabelRef = 0x1e1,
  kOpRelativeRef = 0x1e2,
  kOpName = 0x1e5,
  kTokLeftBracket = 0x1e6,
  kTokRightBracket = 0x1e7,
  kOpMemberText = 0x1e8,
  kTokLeftBrace = 0x1e9,
  kTokRightBrace = 0x1ea,
  kOpRelativeName = 0x1eb,
  kOpLabel = 0x1ec,
};

// A cell reference or a period to date (YTD, QTD, MTD, WTD): its operands are member pairs naming a cell.
inline bool reads_cell(uint16_t opcode) {
  return opcode == kOpReference || (opcode >= kOpYtd && opcode <= kOpWtd);
}

// The scanner's answer when it had to stop the compile (a text too long, no memory): the context
// holds the message and the parse ends without a syntax error of its own.
inline constexpr int32_t kTokStop = -1;

// The number the grammar stores in current-member nodes.
inline constexpr double kCurrentMemberNumber = 442.0;
inline constexpr double kCurrentMemberIdNumber = 443.0;

// Argument patterns of the built-in functions.
enum class ArgPattern : uint8_t {
  kNone,        // empty parentheses
  kFixed,       // exactly the kinds in `kinds` ('n' numeric, 'c' character)
  kRepeatLast,  // the kinds in `kinds`, then any number more of the last kind
  kSum,         // one or more, each numeric or a cell range
  kExist,       // c, or c, c
  kValueRefs,   // two value references (bracket or label references)
  kLabelRefs,   // two label references
  kNote,        // a range end, optionally followed by a numeric argument
};

struct Builtin {
  std::string_view name;  // upper case, as the node's text
  uint16_t token;
  ArgPattern pattern;
  std::string_view kinds;  // kFixed, kRepeatLast
  bool character;          // result kind
};

// All 157 built-in names, sorted by name.
std::span<const Builtin> builtins();
// The built-in with this token, or null.
const Builtin* builtin_by_token(int32_t token);

// Keyword lookup for the scanner: the token of the keyword spelled by `upper` (upper case), or 0.
uint16_t keyword_token(std::string_view upper);
// The longest keyword is 9 characters.
inline constexpr int kKeywordMaxLength = 9;

// The name of an opcode for diagnostics and tree dumps ("PLUS", "SUM", "REFERENCE", ...); empty when
// the number names no token or node kind.
std::string_view opcode_name(int32_t opcode);

}  // namespace voq::compute
