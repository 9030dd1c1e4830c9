// Reporting a worker failure to the object itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "voqhost/message_ids.h"

struct CallContext;
struct HostObject;
struct HostEnvironment;
struct TaskAnchor;

// Formats the numbered message into a counted text of at most 200 characters and sends
// `_HANDLE_ERROR_` with that text and `code` to the object (the host parent class answers it unless
// a class overrides it); a message of catalog 0 sends a blank text. 0 when the object accepted the
// method, else -1.
int send_handle_error(TaskAnchor* anchor, HostEnvironment* environment, CallContext* context,
                      HostObject* object, double code, voq::MessageId message);

// What _HANDLE_ERROR_ carries of a message logged by its number.
enum class HandledText {
  kMessage,  // its text
  kBlank,    // a blank text: the handler gets the code alone
};

// As send_handle_error, after logging the message by its number with its inserts (so that the log,
// and a script's expect-message, see which message it was): the host parent class then keeps the
// text and the code without showing the text again.
int send_logged_handle_error(TaskAnchor* anchor, HostEnvironment* environment, CallContext* context,
                             HostObject* object, double code, voq::MessageId message,
                             const std::vector<std::string>& inserts = {},
                             HandledText handled = HandledText::kMessage);
