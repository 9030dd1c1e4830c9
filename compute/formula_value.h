// The value of a formula node, shared by the evaluator and the function families it calls (model
// functions, host functions): a number, a text, or the error marker. A character value owns its
// text: a NUL-terminated block of the host's general pool (null is the empty text), freed by
// release_value.
#pragma once

#include <cstdint>
#include <string_view>

#include "compute_context.h"

namespace voq::compute {

inline constexpr int32_t kValueError = 1;
inline constexpr int32_t kValueNumeric = 2;
inline constexpr int32_t kValueCharacter = 4;

// The message prefix by which a function asks for a missing result without an error.
inline constexpr std::string_view kSilentError = "QX_SILENT_ERROR";

struct FormulaValue {
  int32_t type = kValueError;
  double number = 0;
  char* text = nullptr;

  std::string_view text_view() const { return text != nullptr ? std::string_view(text) : std::string_view(); }
};

// Frees the value's text (the type stays).
void release_value(FormulaValue* value);

// Makes *value a character value holding a copy of text (the empty text is kept as null). Out of
// memory: type kValueError and 583/37 in the context.
void make_text_value(FormulaValue* value, std::string_view text, ComputeContext* ctx);

inline FormulaValue numeric_value(double number) {
  FormulaValue v;
  v.type = kValueNumeric;
  v.number = number;
  return v;
}

}  // namespace voq::compute
