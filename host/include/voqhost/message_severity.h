// The severity of a logged message.
//
// Every message is an error (what was asked was not done), a warning (done, but the user must know
// something) or a note (progress or information):
//   - a numbered message has the severity of its catalog line, "NUMBER SEVERITY text" with SEVERITY
//     one of E, W, N; a message without a catalog line counts as an error;
//   - a host return code is an error when it is a failure code (the end of a data set aside), a
//     warning when it is positive;
//   - a free text has the severity its writer gave (ypslog_as), or else it is an error when it begins with
//   "Error", "Internal error", "Fatal" or "Out of
//     memory", a warning when it begins with "Warning", else a note. The engine's own diagnostics
//     are written that way; a failure they describe also reaches the caller as a result.
// The command line fails a command during which an error was logged.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "voqhost/messages.h"

// One line of a catalog.
struct CatalogMessage {
  MessageSeverity severity = MessageSeverity::kError;
  std::string text;
};

// Reads catalog `catalog` from <dir>/<catalog>/*.txt. A line that is not blank, not a # comment and
// not "NUMBER SEVERITY text", or that repeats a number, is refused: it is left out and described in
// *problems ("FILE, line N: why").
std::map<int, CatalogMessage> host_read_message_catalog(const std::string& dir, int catalog,
                                                        std::vector<std::string>* problems);

MessageSeverity host_message_severity(int catalog, int number);
MessageSeverity host_code_severity(long code);
MessageSeverity host_text_severity(std::string_view text);
// The severity of a message as logged.
MessageSeverity host_severity_of(const HostMessage& message);
