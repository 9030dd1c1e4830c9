// Host macros: texts with &SYMBOL references and %NAME(arguments) calls, expanded by RESOLVE.
//
// &NAME (an optional '.' ends the name and is dropped) becomes the value of the macro parameter or
// host symbol NAME (symbols.h), itself expanded; && stands for one '&'. %NAME or %NAME(a, b, ...)
// calls a defined macro: the arguments (split at commas outside quotes and parentheses, blanks
// around them dropped, each expanded) become its parameters by position, and its body is expanded
// with them. References to unknown symbols and calls of unknown macros stay as written; nothing
// inside single quotes is expanded. Expansion nests at most kMacroNestingLimit deep, yields at
// most kMacroTextLimit characters and expands at most 100,000 references and calls; beyond any of
// these it fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int kMacroNestingLimit = 32;
inline constexpr std::size_t kMacroTextLimit = 65536;

// Defines (or replaces) a macro; names are case-insensitive.
void host_define_macro(std::string_view name, std::vector<std::string> parameters, std::string_view body);
void host_delete_macro(std::string_view name);

// The expanded text, or nothing when the expansion failed (nesting or size limit, a call with more
// arguments than the macro has parameters, an unclosed argument list).
std::optional<std::string> host_resolve_text(std::string_view text);
