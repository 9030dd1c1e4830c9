// Catalog messages of the formula language that have no name of their own in message_ids.h.
#pragma once

#include "voqhost/message_ids.h"

namespace voq::compute {

// 583/137, the catalog's general failure: an unterminated literal, and parser reports that are not
// syntax errors.
inline constexpr MessageId kFormulaFailed = msg583::kFdbNotMade;

}  // namespace voq::compute
