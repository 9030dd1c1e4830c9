// The host's own classes (host/classes/): the host parent class, the recording viewer and the font
// class, registered on first use of the class registry.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "voqhost/method_service.h"

// Recording viewer: every method it is sent is kept with its arguments.
struct HostViewerCall {
  std::string method;
  std::vector<HostCallArgument> arguments;  // numbers, and counted texts as text
};
// The calls recorded by a viewer object (empty for an unknown id).
const std::vector<HostViewerCall>& host_viewer_calls(int32_t object_id);
void host_viewer_clear(int32_t object_id);
// Makes the viewer answer `method` with `result` (default 0).
void host_viewer_set_result(int32_t object_id, std::string_view method, int result);
// Creates a viewer object (flag 0x8000 set) and returns its id (0 on failure).
int32_t host_viewer_create();

// Host parent class test hooks: the next n _INIT_ (or _TERM_) calls of the parent class fail
// with -1.
void host_parent_fail_init(int n);
void host_parent_fail_term(int n);

// Font class: the text given by _SET_TEXT_ is "family words [size] [BOLD] [ITALIC] [UNDERLINE]";
// _GET_DATA_ returns the id of a new list with FAMILY (C), SIZE (N, missing when none given),
// WEIGHT ("BOLD" or "NORMAL"), STYLE ("ITALIC" or "NORMAL") and UNDERLINE ("Y" or "N"); 0 when no
// text was set. The caller deletes that list.

// Registers the host's own classes (done on first use of the class registry).
void host_register_builtin_classes();
