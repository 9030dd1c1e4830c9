// The allocation hook of the command-line tests (this test binary replaces operator new): the Nth
// allocation from now fails with std::bad_alloc, or raises SIGINT instead when interrupt is set.
#pragma once

#include <atomic>

namespace clitest {

// Allocations until the one that fails or raises (0: none).
extern std::atomic<long> g_failing_in;
// Whether that allocation raises SIGINT (and then goes through) instead of failing.
extern std::atomic<bool> g_interrupt_instead;

}  // namespace clitest
