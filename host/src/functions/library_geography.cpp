// Built-in functions: US states by postal code, FIPS code and ZIP code.
//
// The state table is the public list of FIPS state codes with their postal abbreviations (the 50
// states, the District of Columbia and the territories). ZIP codes map to states by their first
// three digits after the postal service's list of ZIP prefixes, with the Pacific territories that
// share the prefix 969 told apart by the whole code; military (APO/FPO) prefixes belong to no
// state. STxxx take a postal code, FIPxxx a FIPS code, ZIPxxx a ZIP code text (its first five
// characters, ZIP+4 allowed). Names come in upper case (xxNAME) or mixed case (xxNAMEL). An
// unknown code gives missing or the empty text.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <string>
#include <type_traits>

#include "library_common.h"

namespace voq::host::library {
namespace {

struct State {
  int fips;
  const char* postal;
  const char* name;
};

constexpr State kStates[] = {
    {1, "AL", "Alabama"},
    {2, "AK", "Alaska"},
    {4, "AZ", "Arizona"},
    {5, "AR", "Arkansas"},
    {6, "CA", "California"},
    {8, "CO", "Colorado"},
    {9, "CT", "Connecticut"},
    {10, "DE", "Delaware"},
    {11, "DC", "District of Columbia"},
    {12, "FL", "Florida"},
    {13, "GA", "Georgia"},
    {15, "HI", "Hawaii"},
    {16, "ID", "Idaho"},
    {17, "IL", "Illinois"},
    {18, "IN", "Indiana"},
    {19, "IA", "Iowa"},
    {20, "KS", "Kansas"},
    {21, "KY", "Kentucky"},
    {22, "LA", "Louisiana"},
    {23, "ME", "Maine"},
    {24, "MD", "Maryland"},
    {25, "MA", "Massachusetts"},
    {26, "MI", "Michigan"},
    {27, "MN", "Minnesota"},
    {28, "MS", "Mississippi"},
    {29, "MO", "Missouri"},
    {30, "MT", "Montana"},
    {31, "NE", "Nebraska"},
    {32, "NV", "Nevada"},
    {33, "NH", "New Hampshire"},
    {34, "NJ", "New Jersey"},
    {35, "NM", "New Mexico"},
    {36, "NY", "New York"},
    {37, "NC", "North Carolina"},
    {38, "ND", "North Dakota"},
    {39, "OH", "Ohio"},
    {40, "OK", "Oklahoma"},
    {41, "OR", "Oregon"},
    {42, "PA", "Pennsylvania"},
    {44, "RI", "Rhode Island"},
    {45, "SC", "South Carolina"},
    {46, "SD", "South Dakota"},
    {47, "TN", "Tennessee"},
    {48, "TX", "Texas"},
    {49, "UT", "Utah"},
    {50, "VT", "Vermont"},
    {51, "VA", "Virginia"},
    {53, "WA", "Washington"},
    {54, "WV", "West Virginia"},
    {55, "WI", "Wisconsin"},
    {56, "WY", "Wyoming"},
    {60, "AS", "American Samoa"},
    {64, "FM", "Federated States of Micronesia"},
    {66, "GU", "Guam"},
    {68, "MH", "Marshall Islands"},
    {69, "MP", "Northern Mariana Islands"},
    {70, "PW", "Palau"},
    {72, "PR", "Puerto Rico"},
    {78, "VI", "Virgin Islands"},
};

// ZIP prefixes: [first, last] three-digit prefixes and the state's postal code.
struct ZipRange {
  int first, last;
  const char* postal;
};

constexpr ZipRange kZipRanges[] = {
    {5, 5, "NY"},     {6, 7, "PR"},     {8, 8, "VI"},     {9, 9, "PR"},     {10, 27, "MA"},
    {28, 29, "RI"},   {30, 38, "NH"},   {39, 49, "ME"},   {50, 54, "VT"},   {55, 55, "MA"},
    {56, 59, "VT"},   {60, 69, "CT"},   {70, 89, "NJ"},   {100, 149, "NY"}, {150, 196, "PA"},
    {197, 199, "DE"}, {200, 200, "DC"}, {201, 201, "VA"}, {202, 205, "DC"}, {206, 219, "MD"},
    {220, 246, "VA"}, {247, 268, "WV"}, {270, 289, "NC"}, {290, 299, "SC"}, {300, 319, "GA"},
    {320, 339, "FL"}, {341, 349, "FL"}, {350, 369, "AL"}, {370, 385, "TN"}, {386, 397, "MS"},
    {398, 399, "GA"}, {400, 427, "KY"}, {430, 459, "OH"}, {460, 479, "IN"}, {480, 499, "MI"},
    {500, 528, "IA"}, {530, 549, "WI"}, {550, 567, "MN"}, {569, 569, "DC"}, {570, 577, "SD"},
    {580, 588, "ND"}, {590, 599, "MT"}, {600, 629, "IL"}, {630, 658, "MO"}, {660, 679, "KS"},
    {680, 693, "NE"}, {700, 714, "LA"}, {716, 729, "AR"}, {730, 731, "OK"}, {733, 733, "TX"},
    {734, 749, "OK"}, {750, 799, "TX"}, {800, 816, "CO"}, {820, 831, "WY"}, {832, 838, "ID"},
    {840, 847, "UT"}, {850, 865, "AZ"}, {870, 884, "NM"}, {885, 885, "TX"}, {889, 898, "NV"},
    {900, 961, "CA"}, {967, 968, "HI"}, {970, 979, "OR"}, {980, 994, "WA"}, {995, 999, "AK"},
};

const State* by_postal(std::string_view code) {
  while (!code.empty() && code.front() == ' ') code.remove_prefix(1);
  while (!code.empty() && (code.back() == ' ' || code.back() == '\0')) code.remove_suffix(1);
  if (code.size() != 2) return nullptr;
  char a = static_cast<char>(std::toupper(static_cast<unsigned char>(code[0])));
  char b = static_cast<char>(std::toupper(static_cast<unsigned char>(code[1])));
  for (const State& s : kStates)
    if (s.postal[0] == a && s.postal[1] == b) return &s;
  return nullptr;
}

const State* by_fips(double code) {
  if (is_missing(code) || code != std::floor(code)) return nullptr;
  for (const State& s : kStates)
    if (s.fips == code) return &s;
  return nullptr;
}

const State* by_zip(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  if (text.size() < 5) return nullptr;
  int zip = 0;
  for (std::size_t i = 0; i < 5; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return nullptr;
    zip = zip * 10 + (text[i] - '0');
  }
  if (text.size() > 5 && text[5] != '-' && text[5] != ' ' &&
      !std::isdigit(static_cast<unsigned char>(text[5])))
    return nullptr;
  // The prefix 969 is shared by Guam and the other Pacific territories.
  if (zip / 100 == 969) {
    if (zip >= 96950 && zip <= 96952) return by_postal("MP");
    if (zip >= 96939 && zip <= 96940) return by_postal("PW");
    if (zip >= 96941 && zip <= 96944) return by_postal("FM");
    if (zip == 96960 || zip == 96970) return by_postal("MH");
    return by_postal("GU");
  }
  if (zip == 96799) return by_postal("AS");  // inside Hawaii's prefix 967
  int prefix = zip / 100;
  for (const ZipRange& z : kZipRanges)
    if (prefix >= z.first && prefix <= z.last) return by_postal(z.postal);
  return nullptr;
}

std::string upper(const char* s) {
  std::string u(s);
  for (char& ch : u) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return u;
}

enum class Answer { kFips, kPostal, kName, kMixedName };

int answer(const Call& c, const State* s, Answer what) {
  if (what == Answer::kFips) {
    if (!c.wants_number()) return kBadArguments;
    return s ? c.set(s->fips) : c.set_missing();
  }
  if (!c.wants_text()) return kBadArguments;
  if (!s) return c.set_text("");
  switch (what) {
    case Answer::kPostal:
      return c.set_text(s->postal);
    case Answer::kName:
      return c.set_text(upper(s->name));
    default:
      return c.set_text(s->name);
  }
}

// A function of one code: a text (postal or ZIP code) or a number (FIPS code).
template <Answer kWhat, auto Find>
int lookup(const LibraryArgumentList& l, const LibraryResult& r) {
  Call c(l, r);
  if constexpr (std::is_invocable_v<decltype(Find), double>) {
    if (!c.shape("n")) return kBadArguments;
    return answer(c, Find(c.number(0)), kWhat);
  } else {
    if (!c.shape("c")) return kBadArguments;
    return answer(c, Find(c.text(0)), kWhat);
  }
}

constexpr Builtin kGeography[] = {
    {"STFIPS", lookup<Answer::kFips, by_postal>},       {"STNAME", lookup<Answer::kName, by_postal>},
    {"STNAMEL", lookup<Answer::kMixedName, by_postal>}, {"FIPSTATE", lookup<Answer::kPostal, by_fips>},
    {"FIPNAME", lookup<Answer::kName, by_fips>},        {"FIPNAMEL", lookup<Answer::kMixedName, by_fips>},
    {"ZIPFIPS", lookup<Answer::kFips, by_zip>},         {"ZIPSTATE", lookup<Answer::kPostal, by_zip>},
    {"ZIPNAME", lookup<Answer::kName, by_zip>},         {"ZIPNAMEL", lookup<Answer::kMixedName, by_zip>},
};

}  // namespace

std::span<const Builtin> geography_functions() {
  return kGeography;
}

}  // namespace voq::host::library
