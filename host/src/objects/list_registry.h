// Host-internal: the registry of list ids shared by lists, objects and classes.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "voqhost/lists.h"

namespace voq::host {

// Gives record a fresh id (never used before) and keeps it. Returns the id, 0 when memory is short.
int32_t register_list(std::unique_ptr<HostListRecord> record);
// Drops the record of id (destroying it); its id never resolves again.
void unregister_list(int32_t id);
// Takes the record of id out of the registry without destroying it; its id never resolves again.
std::unique_ptr<HostListRecord> release_list(int32_t id);
// Trailing blanks and case do not count.
bool names_equal(std::string_view a, std::string_view b);
// False when the host's allocation hook says the next allocation fails (consumes that allocation).
bool memory_available();

}  // namespace voq::host
