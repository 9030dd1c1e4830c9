// Fork and join of a few threads for one step of work: the host's (voqhost/parallel.h).
#pragma once

#include "voqhost/parallel.h"

namespace voq::engine {

using voq::run_parallel;

}  // namespace voq::engine
