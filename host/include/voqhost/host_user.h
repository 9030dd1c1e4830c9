// The user the host runs for: the login name of the process's effective user, as the operating
// system knows it. Records that name a user (the formula audit data set) take it from here rather
// than from what a caller passes.
#pragma once

#include <string>

// The user's login name (at most 32 characters), or the numeric user id when the system has no name
// for it.
std::string host_user_name();
