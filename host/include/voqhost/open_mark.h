// Marks of the catalog entries and data sets opened so far, for what a failed job left open (see
// catalog.h and dataset.h).
#pragma once

#include <cstdint>

// A mark of the catalog entries and data sets opened so far, and the discard (ycclose or yoclose with
// discard 1) of those opened for output or update after it and still open: what a command or a
// method failed in (memory ran out, a jump nobody guarded) left open on the way, so that none of its
// versions is committed or left behind. The discard allocates nothing, so it may run where memory
// has run out.
using HostOpenMark = uint64_t;
HostOpenMark host_open_mark();
void host_discard_outputs_since(HostOpenMark mark);
