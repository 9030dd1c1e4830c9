// Host string, name and number helpers.
//
// Texts are (pointer, length) pairs of blank-padded fields, not NUL-terminated strings, unless a
// function says otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

// Length of text without its trailing blanks (and trailing NULs).
int vzstrip(const char* text, int length);

// Whether a ")" outside quotes closes no "(" of a name's options text (the text between the "(" after
// the name and its last ")"): such a name is malformed, never read as options holding a parenthesis.
bool options_close_early(std::string_view options);

// Copies src into a field of dst_width characters, blank-padded or cut.
void vzstmov(char* dst, int dst_width, const char* src, int src_length);

// Position (0-based) of the first c in text[start, length), or -1.
int vzstndx(const char* text, int length, char c, int start = 0);

// Justifies text within its field in place: 'l' left, 'r' right, 'c' centre. Blanks are moved.
void vzstjus(char* text, int width, char how);

// Translates text in place: 'U' upper case, 'L' lower case.
void vztxxlt(char* text, int length, char how);

// Writes value as width big-endian bytes whose bytewise order is the numeric order (sign bit
// flipped). width is 1 to 4.
void vzcsint(int32_t value, int width, unsigned char* out);

// Compares two blank-padded texts as if the shorter were padded with blanks: <0, 0, >0.
int vzstcom(const char* a, int a_length, const char* b, int b_length);

// The host name rule: 0 when text is a valid name (a letter or underscore, then letters, digits
// and underscores, at most 32 characters), else a positive code:
//   1 empty, 2 first character not a letter or underscore, 3 a character outside the rule,
//   4 longer than 32 characters.
// Only names that pass this rule ever become parts of file paths.
int znamver(const char* text, int length);
inline constexpr int kNameMaxLength = 32;
// The rule for a name of an 8-character field (a module, library or member name), as a refusal
// states it.
inline constexpr const char* kName8Rule = "a letter or _, then letters, digits or _, at most 8 characters";

// Seconds since the epoch, with fractions: the host clock (host_clock.h).
double vzdttme();

// Blank-padded 8-character field from a name: "VOQTRIE" -> "VOQTRIE ".
std::string host_name8(std::string_view name);
// A field without its trailing blanks.
std::string host_trim(const char* text, int length);
// The number of single-character edits (insert, delete, replace) that turn a into b.
std::size_t host_edit_distance(std::string_view a, std::string_view b);
inline std::string host_trim(std::string_view s) {
  return host_trim(s.data(), static_cast<int>(s.size()));
}

// A hash map keyed by texts that a string_view finds without making a std::string first.
struct HostTextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
template <class Value>
using HostTextMap = std::unordered_map<std::string, Value, HostTextHash, std::equal_to<>>;
