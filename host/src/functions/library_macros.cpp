// Built-in functions that read the host: RESOLVE and SYMGET on the macro symbols, EXIST on the
// libraries.
//
// RESOLVE(text) expands the text's &SYMBOL references and %macro calls (macros.h); it fails when
// the expansion passes the nesting or size limit. SYMGET(name) is a symbol's value as set, without
// expansion; an unset symbol gives the empty text. EXIST(name[, type]) is 1 when LIB.MEMBER (or
// MEMBER in WORK) exists as a data set (type DATA, the default) or as a catalog entry of that
// member type (FDB, ...), else 0.
#include <cctype>
#include <string>

#include "library_common.h"
#include "voqhost/catalog.h"
#include "voqhost/macros.h"
#include "voqhost/strings.h"
#include "voqhost/symbols.h"

namespace voq::host::library {
namespace {

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
  return s;
}

std::string upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

int resolve(const LibraryArgumentList& l, const LibraryResult& r) {
  Call c(l, r);
  if (!c.shape("c") || !c.wants_text()) return kBadArguments;
  auto text = host_resolve_text(c.text(0));
  if (!text) return kFailed;
  // A resolved text longer than the result can hold would be cut into a different formula.
  if (r.text->capacity >= 0 && text->size() > static_cast<std::size_t>(r.text->capacity)) return kFailed;
  return c.set_text(*text);
}

int symget(const LibraryArgumentList& l, const LibraryResult& r) {
  Call c(l, r);
  if (!c.shape("c") || !c.wants_text()) return kBadArguments;
  auto value = yjsymuq(trimmed(c.text(0)));
  return c.set_text(value ? *value : std::string());
}

bool valid_name(std::string_view s) {
  return znamver(s.data(), static_cast<int>(s.size())) == 0 && s.size() <= 8;
}

int exist(const LibraryArgumentList& l, const LibraryResult& r) {
  Call c(l, r);
  if ((!c.shape("c") && !c.shape("cc")) || !c.wants_number()) return kBadArguments;
  std::string name = upper(trimmed(c.text(0)));
  std::string type = c.count() == 2 ? upper(trimmed(c.text(1))) : std::string("DATA");
  if (type.empty()) type = "DATA";
  std::size_t dot = name.find('.');
  std::string library = dot == std::string::npos ? "WORK" : name.substr(0, dot);
  std::string member = dot == std::string::npos ? name : name.substr(dot + 1);
  if (!valid_name(library) || !valid_name(member) || !valid_name(type)) return c.set(0);
  bool found = type == "DATA" ? host_entry_exists(library, member, "sqlite")
                              : host_entry_exists(library, member, type);
  return c.set(found ? 1 : 0);
}

constexpr Builtin kMacros[] = {
    {"RESOLVE", resolve},
    {"SYMGET", symget},
    {"EXIST", exist},
};

}  // namespace

std::span<const Builtin> macro_functions() {
  return kMacros;
}

}  // namespace voq::host::library
