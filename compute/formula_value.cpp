/*
 * Gives character values their own pool copy of a text and frees it again, with null standing for
 * no text.
 */
#include "formula_value.h"

#include <cstring>

#include "voqhost/memory.h"

namespace voq::compute {

void release_value(FormulaValue* value) {
  if (value->text != nullptr) {
    ymfree(value->text);
    value->text = nullptr;
  }
}

// The old text pointer is overwritten, not freed: a value that owns a text must pass through
// release_value first.
void make_text_value(FormulaValue* value, std::string_view text, ComputeContext* ctx) {
  value->text = nullptr;
  if (text.empty()) {
    value->type = kValueCharacter;
    return;
  }
  auto* copy = static_cast<char*>(ymalloc(kGeneralPool, text.size() + 1));
  if (copy == nullptr) {
    value->type = kValueError;
    set_context_message(ctx, msg583::kEngineOutOfMemory);
    return;
  }
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  value->type = kValueCharacter;
  value->text = copy;
}

}  // namespace voq::compute
