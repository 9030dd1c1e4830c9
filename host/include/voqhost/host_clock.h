// The host clock: seconds since 1970-01-01 00:00:00 UTC, with fractions.
//
// It follows the system clock unless it is fixed: by a test (host_clock_fix) or by the host symbol
// HOST_CLOCK (seconds since 1970, set with -set HOST_CLOCK=... or VOQSYM_HOST_CLOCK), so that
// TODAY, TIME and the time stamps written by the host can be reproduced. A fixed clock stands
// still.
#pragma once

double host_clock_now();

// Fixes the clock at the given second; host_clock_release returns it to the system clock (the
// HOST_CLOCK symbol, when set, still applies).
void host_clock_fix(double seconds);
void host_clock_release();
