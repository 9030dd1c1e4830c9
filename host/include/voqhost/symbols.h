// Host macro symbols.
//
// Symbols are set from the environment (VOQSYM_<NAME>=value, read the first time a name is looked
// up), from the command line of voqhost (-set NAME=value) or by tests. Names are case-insensitive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The value of a symbol, or nothing when it is not set.
std::optional<std::string> yjsymuq(std::string_view name);

void host_set_symbol(std::string_view name, std::string_view value);
void host_unset_symbol(std::string_view name);

// A number that changes whenever a symbol is set or unset or a macro is defined or deleted
// (macros.h): whatever RESOLVE answered is still its answer while the number (and the function
// library's, function_library.h) stays the same.
uint64_t host_symbols_version();
// Marks a change of the symbols or macros (their writers call it).
void host_symbols_changed();
