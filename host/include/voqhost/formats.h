// Formats: how numbers and texts are shown.
//
// A format is written NAMEw.d ("F12.2", "COMMA10.2", "BEST8.", "$20.", "12.2", "DATE9."). Each
// numeric family has a code: family × 100 + decimals (always >= 100 for a valid format); yfshow
// maps a code rounded down to 100 back to the family's record. Families:
//   1 F (also a bare w.d)  2 BEST  3 COMMA  4 DOLLAR  5 PERCENT  6 E  7 Z  8 NEGPAREN
//   9 DATE (ddMONyyyy)  10 YYMMDD  11 MMDDYY  12 MONYY  13 YEAR  14 DATETIME      90 $ (character)
// Dates count days and date-times seconds from 1970-01-01 (the host clock's epoch, vzdttme).
// A missing number is shown as "." right-justified in the width. A figure too wide for its width
// drops what it can spare, never a digit of its integer part: F and w.d their decimals, then E
// notation with three significant digits; COMMA, DOLLAR, NEGPAREN, PERCENT and Z their decimals one
// by one, then the thousands separators, then DOLLAR's currency sign; the date formats their century
// and DATETIME its seconds, minutes and hours. What still does not fit is shown as asterisks, the
// overflow mark, never cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// What yfname tells about a format.
struct FormatInfo {
  int32_t code;              // @0 family × 100
  int16_t default_width;     // @4
  int16_t min_width;         // @6
  int16_t max_width;         // @8
  int16_t default_decimals;  // @10
  char name[8];              // @12
};
static_assert(offsetof(FormatInfo, default_width) == 4);

// The family record yfshow returns: the first 8 bytes are the name, blank-padded.
struct FormatRecord {
  char name[8];
  int32_t code;
  int16_t default_width;
  int16_t min_width;
  int16_t max_width;
  int16_t default_decimals;
  char kind;  // 'N' numeric, 'C' character
};

// The descriptor host_format_text renders: name, width, decimals.
struct FormatDescriptor {
  char name[8];
  int16_t width;
  int16_t decimals;
};

// The host's default numeric text: value in width w with d decimals, right-justified, into text
// (w bytes, not terminated). Falls back to fewer decimals, then E notation, before asterisks.
void zfmt(double value, int width, int decimals, char* text);
// The value formatted by a code (family × 100 + decimals) in width w (0 = the family default).
void yfxpn(double value, int width, int decimals, int code, char* text);

// Looks a format up by name (blank-padded or terminated; 'F' formats; a leading '$' or kind 'C'
// for character ones). 0 when known (info and code filled, either may be null), else 1. Kind 'U'
// finds a function of the function library instead (function_library.h): code gets its number.
int yfname(const char* name, char kind, FormatInfo* info, int* code);
// The family record of a code (rounded down to 100), or null.
const FormatRecord* yfshow(int code);

// Checks a format text: the code (> 0) when valid for the kind ('N' numeric, 'C' character), else 0
// or a negative number.
int host_format_check(const char* text, int length, char kind, char kind2, int flags);
// Splits a format text into its name (16 characters, blank-padded), width (0 when not written) and
// decimals. 0, or 1 when the text is no format.
int host_format_split(const char* text, int length, char* name16, int* width, int* decimals);
// Writes a format's text "NAMEw.d" (e.g. "F12.2", "BEST8.") into out (capacity bytes, blank-filled).
int host_format_text(const FormatDescriptor* descriptor, char kind, char* out, int capacity, int* length);

// The value-formatting service: a number or a text shown by a format text into out (capacity
// bytes); *length receives the text's length. 0, or 1 when the format is not known.
int host_format_number_text(double value, const char* format, int format_length, char* out, int capacity,
                            int* length);
int host_format_char_text(const char* value, int value_length, const char* format, int format_length,
                          char* out, int capacity, int* length);

// A numeric format parsed once, for showing many values (a character format shows numbers as BEST).
struct NumericFormat {
  int family = 0;  // family number (code / 100)
  int width = 0;   // the written width, or the family's default
  int decimals = 0;
};
// Parses a format text; false when it is no known format.
bool host_format_compile(std::string_view format, NumericFormat* out);
// The value shown by a compiled format (its full width).
std::string host_format_apply(double value, const NumericFormat& format);

// Warns (583/951) that `count` values of the numeric class `class_name` were summed into the member
// of another value with the same formatted value: the first pair of values (each in the shortest
// text that reads back to it) and the text they share. For the summaries that name a numeric class's
// members by their formatted values.
void host_warn_merged_class_values(std::string_view class_name, int64_t count, double first, double second,
                                   std::string_view shown);

// A number as text, as the program language (TEXT(), ||), send, show, export and print write it: the
// shortest digits that read back as the same number, in plain decimal notation where the magnitude
// lies in [1e-6, 1e21) (100000, 0.0001, 0.30000000000000004) and for zero ("-0" for a negative
// zero), in E notation outside (1e-07, 1e+21); "." for a missing value.
std::string host_number_text(double value);
// The same text written into out (room for kHostNumberTextRoom characters); returns its length.
inline constexpr std::size_t kHostNumberTextRoom = 64;
std::size_t host_number_text_into(double value, char* out);

// C++ conveniences: the formatted text (its full width), or nothing for an unknown format.
bool host_format_number(double value, std::string_view format, std::string* out);
bool host_format_char(std::string_view value, std::string_view format, std::string* out);
