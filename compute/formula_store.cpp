// The repository's side of compiling with store: keeps a compiled formula under a reference.
// The repository of stored formulas is not built yet; until it is, storing fails and the compile
// reports 583/164.
#include "formula_compiler.h"

namespace voq::compute {

int32_t store_formula(ComputeContext*, std::string_view) {
  return 0;
}

}  // namespace voq::compute
