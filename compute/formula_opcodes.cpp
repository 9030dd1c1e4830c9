/*
 * Turns formula keywords into tokens, and tokens back into built-in descriptions and readable
 * names. The built-in table is the source: at compile time it is merged with the remaining
 * keywords into one sorted array, indexed by first letter, and also spread into an array addressed
 * by token. The lookups at the end of the code only read these constant tables, so they need no
 * set-up call and may run in any order. Several mistakes in a table entry, such as an overlong
 * keyword or a token outside the built-in range, stop the build instead of showing up at run time.
 */
#include "formula_opcodes.h"

#include <algorithm>
#include <array>

namespace voq::compute {
namespace {

// Sorted by name.
constexpr Builtin kBuiltins[] = {
    {"ABS", 0x115, ArgPattern::kFixed, "n", false},
    {"AIRY", 0x116, ArgPattern::kFixed, "n", false},
    {"ARCOS", 0x117, ArgPattern::kFixed, "n", false},
    {"ARSIN", 0x118, ArgPattern::kFixed, "n", false},
    {"ATAN", 0x119, ArgPattern::kFixed, "n", false},
    {"ATTRIBUTE", 0x1dd, ArgPattern::kFixed, "cc", true},
    {"BAND", 0x11a, ArgPattern::kFixed, "nn", false},
    {"BETAINV", 0x11b, ArgPattern::kFixed, "nnn", false},
    {"BLSHIFT", 0x11c, ArgPattern::kFixed, "nn", false},
    {"BNOT", 0x11d, ArgPattern::kFixed, "n", false},
    {"BOR", 0x11e, ArgPattern::kFixed, "nn", false},
    {"BRSHIFT", 0x11f, ArgPattern::kFixed, "nn", false},
    {"BWVAR", 0x1de, ArgPattern::kValueRefs, "", false},
    {"BXOR", 0x120, ArgPattern::kFixed, "nn", false},
    {"BYTE", 0x121, ArgPattern::kFixed, "n", true},
    {"CEIL", 0x122, ArgPattern::kFixed, "n", false},
    {"CINV", 0x123, ArgPattern::kRepeatLast, "n", false},
    {"COLLATE", 0x124, ArgPattern::kRepeatLast, "n", true},
    {"COMPOUND", 0x125, ArgPattern::kFixed, "nnnn", false},
    {"COMPRESS", 0x126, ArgPattern::kRepeatLast, "c", true},
    {"COS", 0x127, ArgPattern::kFixed, "n", false},
    {"COSH", 0x128, ArgPattern::kFixed, "n", false},
    {"CSS", 0x129, ArgPattern::kRepeatLast, "nn", false},
    {"CV", 0x12a, ArgPattern::kRepeatLast, "nn", false},
    {"DACCDB", 0x12b, ArgPattern::kFixed, "nnnn", false},
    {"DACCDBSL", 0x12c, ArgPattern::kFixed, "nnnn", false},
    {"DACCSL", 0x12d, ArgPattern::kFixed, "nnn", false},
    {"DACCSYD", 0x12e, ArgPattern::kFixed, "nnn", false},
    {"DACCTAB", 0x12f, ArgPattern::kRepeatLast, "n", false},
    {"DATE", 0x130, ArgPattern::kNone, "", false},
    {"DATEJUL", 0x131, ArgPattern::kFixed, "n", false},
    {"DATEPART", 0x132, ArgPattern::kFixed, "n", false},
    {"DATETIME", 0x133, ArgPattern::kNone, "", false},
    {"DAY", 0x134, ArgPattern::kFixed, "n", false},
    {"DEPDB", 0x135, ArgPattern::kFixed, "nnnn", false},
    {"DEPDBSL", 0x136, ArgPattern::kFixed, "nnnn", false},
    {"DEPSL", 0x137, ArgPattern::kFixed, "nnn", false},
    {"DEPSYD", 0x138, ArgPattern::kFixed, "nnn", false},
    {"DEPTAB", 0x139, ArgPattern::kRepeatLast, "n", false},
    {"DHMS", 0x13a, ArgPattern::kFixed, "nnnn", false},
    {"DIGAMMA", 0x13b, ArgPattern::kFixed, "n", false},
    {"ERF", 0x13c, ArgPattern::kFixed, "n", false},
    {"ERFC", 0x13d, ArgPattern::kFixed, "n", false},
    {"EXIST", 0x13e, ArgPattern::kExist, "", false},
    {"EXP", 0x13f, ArgPattern::kFixed, "n", false},
    {"FINV", 0x140, ArgPattern::kRepeatLast, "n", false},
    {"FIPNAME", 0x141, ArgPattern::kFixed, "n", true},
    {"FIPNAMEL", 0x142, ArgPattern::kFixed, "n", true},
    {"FIPSTATE", 0x143, ArgPattern::kFixed, "n", true},
    {"FLOOR", 0x144, ArgPattern::kFixed, "n", false},
    {"FUZZ", 0x145, ArgPattern::kFixed, "n", false},
    {"GAMINV", 0x146, ArgPattern::kFixed, "nn", false},
    {"GAMMA", 0x147, ArgPattern::kFixed, "n", false},
    {"HMS", 0x148, ArgPattern::kFixed, "nnn", false},
    {"HOUR", 0x149, ArgPattern::kFixed, "n", false},
    {"INDEX", 0x14a, ArgPattern::kFixed, "cc", false},
    {"INDEXC", 0x14b, ArgPattern::kRepeatLast, "c", false},
    {"INPUTC", 0x14c, ArgPattern::kFixed, "cc", true},
    {"INPUTN", 0x14d, ArgPattern::kFixed, "cc", false},
    {"INT", 0x14e, ArgPattern::kFixed, "n", false},
    {"INTCK", 0x14f, ArgPattern::kFixed, "cnn", false},
    {"INTNX", 0x150, ArgPattern::kFixed, "cnn", false},
    {"INTRR", 0x151, ArgPattern::kRepeatLast, "n", false},
    {"IRR", 0x152, ArgPattern::kRepeatLast, "n", false},
    {"JULDATE", 0x153, ArgPattern::kFixed, "n", false},
    {"KURTOSIS", 0x154, ArgPattern::kRepeatLast, "n", false},
    {"LEFT", 0x155, ArgPattern::kFixed, "c", true},
    {"LENGTH", 0x156, ArgPattern::kFixed, "c", false},
    {"LGAMMA", 0x157, ArgPattern::kFixed, "n", false},
    {"LOG", 0x158, ArgPattern::kFixed, "n", false},
    {"LOG10", 0x159, ArgPattern::kFixed, "n", false},
    {"LOG2", 0x15a, ArgPattern::kFixed, "n", false},
    {"MAX", 0x15b, ArgPattern::kRepeatLast, "n", false},
    {"MDY", 0x15c, ArgPattern::kFixed, "nnn", false},
    {"MEAN", 0x15d, ArgPattern::kRepeatLast, "n", false},
    {"MIN", 0x15e, ArgPattern::kRepeatLast, "n", false},
    {"MINUTE", 0x15f, ArgPattern::kFixed, "n", false},
    {"MOD", 0x160, ArgPattern::kFixed, "nn", false},
    {"MONTH", 0x161, ArgPattern::kFixed, "n", false},
    {"MORT", 0x162, ArgPattern::kFixed, "nnnn", false},
    {"N", 0x163, ArgPattern::kRepeatLast, "n", false},
    {"NETPV", 0x164, ArgPattern::kRepeatLast, "n", false},
    {"NMISS", 0x165, ArgPattern::kRepeatLast, "n", false},
    {"NORMAL", 0x166, ArgPattern::kFixed, "n", false},
    {"NOTE", 0x1dc, ArgPattern::kNote, "", true},
    {"NPV", 0x167, ArgPattern::kRepeatLast, "n", false},
    {"ORDINAL", 0x168, ArgPattern::kRepeatLast, "n", false},
    {"PERIOD", 0x1d5, ArgPattern::kFixed, "c", true},
    {"POISSON", 0x169, ArgPattern::kFixed, "nn", false},
    {"PRATE", 0x1d6, ArgPattern::kFixed, "cc", false},
    {"PROBBETA", 0x16a, ArgPattern::kFixed, "nnn", false},
    {"PROBBNML", 0x16b, ArgPattern::kFixed, "nnn", false},
    {"PROBCHI", 0x16c, ArgPattern::kRepeatLast, "n", false},
    {"PROBF", 0x16d, ArgPattern::kRepeatLast, "n", false},
    {"PROBGAM", 0x16e, ArgPattern::kFixed, "nn", false},
    {"PROBHYPR", 0x16f, ArgPattern::kRepeatLast, "n", false},
    {"PROBIT", 0x170, ArgPattern::kFixed, "n", false},
    {"PROBNEGB", 0x171, ArgPattern::kFixed, "nnn", false},
    {"PROBNORM", 0x172, ArgPattern::kFixed, "n", false},
    {"PROBT", 0x173, ArgPattern::kRepeatLast, "n", false},
    {"PUTC", 0x174, ArgPattern::kFixed, "cc", true},
    {"PUTN", 0x175, ArgPattern::kFixed, "nc", true},
    {"QTR", 0x176, ArgPattern::kFixed, "n", false},
    {"QUOTE", 0x177, ArgPattern::kFixed, "c", true},
    {"RANBIN", 0x178, ArgPattern::kFixed, "nnn", false},
    {"RANCAU", 0x179, ArgPattern::kFixed, "n", false},
    {"RANEXP", 0x17a, ArgPattern::kFixed, "n", false},
    {"RANGAM", 0x17b, ArgPattern::kFixed, "nn", false},
    {"RANGE", 0x17c, ArgPattern::kRepeatLast, "n", false},
    {"RANK", 0x17d, ArgPattern::kFixed, "c", false},
    {"RANNOR", 0x17e, ArgPattern::kFixed, "n", false},
    {"RANPOI", 0x17f, ArgPattern::kFixed, "nn", false},
    {"RANTBL", 0x180, ArgPattern::kRepeatLast, "n", false},
    {"RANTRI", 0x181, ArgPattern::kFixed, "nn", false},
    {"RANUNI", 0x182, ArgPattern::kFixed, "n", false},
    {"REPEAT", 0x183, ArgPattern::kFixed, "cn", true},
    {"REVERSE", 0x184, ArgPattern::kFixed, "c", true},
    {"RIGHT", 0x185, ArgPattern::kFixed, "c", true},
    {"ROUND", 0x186, ArgPattern::kFixed, "nn", false},
    {"RSUM", 0x1d7, ArgPattern::kLabelRefs, "", false},
    {"SAVING", 0x187, ArgPattern::kFixed, "nnnn", false},
    {"SCAN", 0x188, ArgPattern::kFixed, "cnc", true},
    {"SECOND", 0x189, ArgPattern::kFixed, "n", false},
    {"SIGN", 0x18a, ArgPattern::kFixed, "n", false},
    {"SIN", 0x18b, ArgPattern::kFixed, "n", false},
    {"SINH", 0x18c, ArgPattern::kFixed, "n", false},
    {"SKEWNESS", 0x18d, ArgPattern::kRepeatLast, "n", false},
    {"SQRT", 0x18e, ArgPattern::kFixed, "n", false},
    {"STD", 0x18f, ArgPattern::kRepeatLast, "n", false},
    {"STDERR", 0x190, ArgPattern::kRepeatLast, "n", false},
    {"STFIPS", 0x191, ArgPattern::kFixed, "c", false},
    {"STNAME", 0x192, ArgPattern::kFixed, "c", true},
    {"STNAMEL", 0x193, ArgPattern::kFixed, "c", true},
    {"SUBSTR", 0x194, ArgPattern::kRepeatLast, "cn", true},
    {"SUM", 0x195, ArgPattern::kSum, "", false},
    {"SYMGET", 0x196, ArgPattern::kFixed, "c", true},
    {"TAN", 0x197, ArgPattern::kFixed, "n", false},
    {"TANH", 0x198, ArgPattern::kFixed, "n", false},
    {"TIME", 0x199, ArgPattern::kNone, "", false},
    {"TIMEPART", 0x19a, ArgPattern::kFixed, "n", false},
    {"TINV", 0x19b, ArgPattern::kRepeatLast, "n", false},
    {"TODAY", 0x19c, ArgPattern::kNone, "", false},
    {"TRANSLATE", 0x19d, ArgPattern::kRepeatLast, "c", true},
    {"TRIGAMMA", 0x19e, ArgPattern::kFixed, "n", false},
    {"TRIM", 0x19f, ArgPattern::kFixed, "c", true},
    {"UNIFORM", 0x1a0, ArgPattern::kFixed, "n", false},
    {"UPCASE", 0x1a1, ArgPattern::kFixed, "c", true},
    {"USS", 0x1a2, ArgPattern::kRepeatLast, "n", false},
    {"VAR", 0x1a3, ArgPattern::kRepeatLast, "n", false},
    {"VERIFY", 0x1a4, ArgPattern::kRepeatLast, "c", false},
    {"WEEKDAY", 0x1a5, ArgPattern::kFixed, "n", false},
    {"YEAR", 0x1a6, ArgPattern::kFixed, "n", false},
    {"YYQ", 0x1a7, ArgPattern::kFixed, "nn", false},
    {"ZIPFIPS", 0x1a8, ArgPattern::kFixed, "c", false},
    {"ZIPNAME", 0x1a9, ArgPattern::kFixed, "c", true},
    {"ZIPNAMEL", 0x1aa, ArgPattern::kFixed, "c", true},
    {"ZIPSTATE", 0x1ab, ArgPattern::kFixed, "c", true},
};
// Adding or removing a built-in breaks the build until this count is changed too, so a row cannot
// vanish unnoticed in an edit. The arrays derived from the table size themselves and need no such
// change.
static_assert(std::size(kBuiltins) == 157);

// The part of a table entry that keyword lookup needs. Built-ins are reduced to this shape so that
// they can share one array with the keywords that have no argument pattern.
struct Keyword {
  // Points at a string literal, so copying or sorting entries moves only the view and the
  // characters stay valid for the whole run.
  std::string_view name;
  uint16_t token;
};

// The keywords that are not built-in functions.
constexpr Keyword kOtherKeywords[] = {
    {"FDB", kOpFdb},       {"IF", kTokIf},        {"MTD", kOpMtd}, {"QTD", kOpQtd},
    {"TABLEC", kOpTablec}, {"TABLEN", kOpTablen}, {"WTD", kOpWtd}, {"YTD", kOpYtd},
};

// With 157 built-ins and 8 others this is 165. Deriving it from both arrays leaves the merged
// array with no unfilled entry, whose empty name would sort to the front.
constexpr std::size_t kKeywordCount = std::size(kBuiltins) + std::size(kOtherKeywords);

// Copies the built-ins, then the other keywords, and sorts the result by name, which mixes the two
// groups: IF lands ahead of INDEX, and YTD behind YEAR. The sort compares names alone, so a name
// present in both tables would leave two neighbouring entries in no guaranteed order, and lookup
// would return whichever came first.
constexpr std::array<Keyword, kKeywordCount> make_keywords() {
  std::array<Keyword, kKeywordCount> all{};
  std::size_t n = 0;
  for (const Builtin& b : kBuiltins) all[n++] = {b.name, b.token};
  for (const Keyword& k : kOtherKeywords) all[n++] = k;
  // Sorting brings keywords with the same initial together, which keeps the per-letter ranges
  // built from this array short and free of other letters.
  std::sort(all.begin(), all.end(), [](const Keyword& a, const Keyword& b) { return a.name < b.name; });
  return all;
}

// Must be defined before the letter ranges, which store positions in this array. Those positions
// follow any change to the tables because both are computed in the same build.
constexpr std::array<Keyword, kKeywordCount> kKeywords = make_keywords();

// For each initial letter, the range of kKeywords that begin with it.
constexpr auto kKeywordsByLetter = [] {
  // Each pair is half-open: first position, then one past the last. A has six keywords at
  // positions 0 to 5 and gets {0, 6}; B has nine and gets {6, 15}. No keyword begins with X, so
  // its pair stays {0, 0} and a search there ends at once.
  std::array<std::pair<std::size_t, std::size_t>, 26> ranges{};
  for (std::size_t i = 0; i < kKeywords.size(); ++i) {
    // A keyword must begin with a capital letter A to Z. Any other first character gives an index
    // outside the 26 pairs, which the compiler rejects while evaluating this constant.
    auto& r = ranges[kKeywords[i].name[0] - 'A'];
    // A zero end marks a letter not met yet, since the next statement stores at least 1. The start
    // cannot serve as that mark, because 0 is the real start of the letter A.
    if (r.second == 0) r.first = i;
    r.second = i + 1;
  }
  return ranges;
}();

// Compares every keyword, built-in or not, with the length limit from the header. A name exactly
// at the limit passes.
constexpr bool keywords_fit() {
  for (const Keyword& k : kKeywords)
    if (k.name.size() > static_cast<std::size_t>(kKeywordMaxLength)) return false;
  return true;
}
// A longer new keyword fails here, so raising the limit is a deliberate step taken together with
// whatever else relies on it.
static_assert(keywords_fit());

// Spreads the built-ins over 256 slots, one for each token from 0x100 to 0x1ff, so that finding
// one by token takes a single index. Slots without a built-in stay null, as for 0x1ac.
constexpr std::array<const Builtin*, 0x100> make_by_token() {
  std::array<const Builtin*, 0x100> table{};
  // A token outside that range indexes past the array and fails the build. A token used twice is
  // not detected: the later row replaces the earlier one here, although both names remain
  // keywords.
  for (const Builtin& b : kBuiltins) table[b.token - 0x100] = &b;
  return table;
}
constexpr std::array<const Builtin*, 0x100> kBuiltinByToken = make_by_token();

// Pairs a token or tree opcode with a label for display. The labels are separate from the keyword
// spellings: IF_CHAR and MEMBER_PAIR, for example, are not words that keyword lookup accepts.
struct OpcodeName {
  uint16_t opcode;
  std::string_view name;
};

// Built-in functions are left out because their names come from their own table, so a new built-in
// needs no row here. Other new opcodes do, or they have no name.
constexpr OpcodeName kOpcodeNames[] = {
    {kOpOr, "OR"},
    {kOpAnd, "AND"},
    {kOpLt, "LT"},
    {kOpLe, "LE"},
    {kOpGt, "GT"},
    {kOpGe, "GE"},
    {kOpEq, "EQ"},
    {kOpNe, "NE"},
    {kTokCompare, "COMPARE"},
    {kTokConcat, "CONCAT_TOKEN"},
    {kOpConcat, "CONCAT"},
    {kOpPlus, "PLUS"},
    {kOpMinus, "MINUS"},
    {kOpTimes, "TIMES"},
    {kOpDivide, "DIVIDE"},
    {kOpNot, "NOT"},
    {kOpPower, "POWER"},
    {kOpYtd, "YTD"},
    {kOpQtd, "QTD"},
    {kOpMtd, "MTD"},
    {kOpWtd, "WTD"},
    {kTokDecimal, "DECIMAL"},
    {kTokMissing, "MISSING"},
    {kTokInteger, "INTEGER"},
    {kOpCharacterVariable, "CHARVAR"},
    {kOpNumericVariable, "NUMVAR"},
    {kOpNumber, "NUMBER"},
    {kOpText, "TEXT"},
    {kTokString, "STRING"},
    {kOpFdbText, "FDB_TEXT"},
    {kTokEnd, "END"},
    {kOpRelativeFormula, "RELATIVE_FORMULA"},
    {kTokBadString, "BAD_STRING"},
    {kTokRelativePrefix, "RELATIVE_PREFIX"},
    {kTokLabelPrefix, "LABEL_PREFIX"},
    {kOpMemberPair, "MEMBER_PAIR"},
    {kOpReference, "REFERENCE"},
    {kOpRangeEnd, "RANGE_END"},
    {kOpRange, "RANGE"},
    {kOpCurrentMember, "CURRENT_MEMBER"},
    {kOpCurrentMemberId, "CURRENT_MEMBER_ID"},
    {kOpTablen, "TABLEN"},
    {kOpTablec, "TABLEC"},
    {kOpFdb, "FDB"},
    {kOpOffsetPlus, "OFFSET_PLUS"},
    {kOpOffsetMinus, "OFFSET_MINUS"},
    {kTokIf, "IF"},
    {kOpIfChar, "IF_CHAR"},
    {kOpIfNumeric, "IF_NUMERIC"},
    {kOpLabelFormula, "LABEL_FORMULA"},
    {kOpLabelOffsetPlus, "LABEL_OFFSET_PLUS"},
    {kOpLabelOffsetMinus, "LABEL_OFFSET_MINUS"},
    {kOpLabelRef, "LABEL_REF"},
    {kOpRelativeRef, "RELATIVE_REF"},
    {kOpName, "NAME"},
    {kTokLeftBracket, "LEFT_BRACKET"},
    {kTokRightBracket, "RIGHT_BRACKET"},
    {kOpMemberText, "MEMBER_TEXT"},
    {kTokLeftBrace, "LEFT_BRACE"},
    {kTokRightBrace, "RIGHT_BRACE"},
    {kOpRelativeName, "RELATIVE_NAME"},
    {kOpLabel, "LABEL"},
};

}  // namespace

// The view covers a constant array that lives as long as the program, so callers may keep it or
// pointers into it. Entries come in table order, by name and not by token.
std::span<const Builtin> builtins() {
  return kBuiltins;
}

// Takes any integer and answers null for whatever is not a built-in. For example, 0x195 reads slot
// 0x95 and gives SUM.
const Builtin* builtin_by_token(int32_t token) {
  // The range test must come before the subtraction, since a negative or larger value would read
  // outside the 256 slots.
  if (token < 0x100 || token >= 0x200) return nullptr;
  return kBuiltinByToken[token - 0x100];
}

// Expects text already in capitals: "sum" gives 0 just as an unknown word does. The match is on
// the whole word, so neither "SU" nor "SUMS" finds SUM.
uint16_t keyword_token(std::string_view upper) {
  // Guards both the read of the first character and the index into the 26 letter ranges. Empty
  // text and words starting with a digit, an underscore or a lower-case letter leave here.
  if (upper.empty() || upper[0] < 'A' || upper[0] > 'Z') return 0;
  const auto [first, last] = kKeywordsByLetter[upper[0] - 'A'];
  // Scans only the words sharing the initial. "ATAN" looks at positions 0 to 4 of the A range and
  // returns 0x119.
  for (std::size_t i = first; i < last; ++i)
    if (kKeywords[i].name == upper) return kKeywords[i].token;
  return 0;
}

// Searches the label table from the top, then falls back to the built-ins. If a value appeared in
// both, the label table would win.
std::string_view opcode_name(int32_t opcode) {
  for (const OpcodeName& o : kOpcodeNames)
    if (o.opcode == opcode) return o.name;
  if (const Builtin* b = builtin_by_token(opcode)) return b->name;
  // An unknown opcode gives an empty view whose data pointer is null, so test for empty before
  // handing it to code that expects a C string.
  return {};
}

}  // namespace voq::compute
