// The host's function library: built-in functions that the formula language calls by name.
//
// yfname (formats.h) with the kind letter 'U' finds a function and gives its number; yfxfn runs it
// with an argument list. Numbers are passed by address, texts as counted text references. A
// character result goes into a LibraryText of the caller (capacity 200, a 201-byte buffer); the
// function sets its length.
#pragma once

#include <cstdint>
#include <string_view>

struct LibraryText {
  int16_t capacity;  // room for characters (results only)
  int16_t length;    // characters in use
  char* chars;
};

enum : uint8_t { kLibraryNumber = 1, kLibraryCharacter = 2 };

struct LibraryArgument {
  uint8_t kind;       // kLibraryNumber or kLibraryCharacter
  double* number;     // kLibraryNumber: the operand's number
  LibraryText* text;  // kLibraryCharacter: length and characters of the operand
};

struct LibraryArgumentList {
  int32_t count;
  const LibraryArgument* arguments;  // count entries
};

// Where a function puts its answer: exactly one of the two is set, by the kind of result the
// caller wants.
struct LibraryResult {
  double* number;
  LibraryText* text;
};

// A function of the library: 0 when the result is set, 1 for a numeric result that is missing,
// any other status for a failure (wrong argument count or kinds, a domain error it reports).
using LibraryRoutine = int (*)(const LibraryArgumentList& list, const LibraryResult& result);

// Runs function number `function` (from yfname with kind 'U'). Unknown numbers give 2.
int yfxfn(int function, const LibraryArgumentList* list, const LibraryResult& result);

// Adds or replaces a function of the library under an upper-case name of at most 9 characters;
// returns its number. The host registers its built-ins at start; tests may add their own.
int host_function_register(std::string_view name, LibraryRoutine routine);

// A number that changes whenever a function is added or replaced.
uint64_t host_function_library_version();

// The number of a function by name (case-insensitive, trailing blanks and NULs ignored), or -1.
int host_function_find(std::string_view name);

// Forgets every random-number stream, so the next call with a seed starts that stream anew.
void host_random_streams_reset();
