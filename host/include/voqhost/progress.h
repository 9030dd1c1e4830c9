// Progress of long jobs: methods that read or write many rows report how far they are, and the
// command-line host shows it under --progress. Without a listener a report costs one test.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

// Called with what is being done ("summarised") and the rows done so far.
using HostProgressListener = std::function<void(std::string_view what, int64_t rows)>;

// How often a job reports: every this many rows.
inline constexpr int64_t kHostProgressEvery = 250000;

// Installs the listener (an empty function: none). Returns the previous one.
HostProgressListener host_set_progress_listener(HostProgressListener listener);

// Reports progress to the listener, if any.
void host_progress(std::string_view what, int64_t rows);
