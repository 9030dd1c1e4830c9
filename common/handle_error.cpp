/*
 * Reports a failure to an object by calling its _HANDLE_ERROR_ method with a text and a code. Both
 * public functions turn the message into a CountedText, and send_counted makes the host call. The
 * logging variant writes the message to the log first, then marks the object while the call runs.
 */
#include "common/handle_error.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "voqhost/messages.h"
#include "voqhost/objects.h"

namespace {

// A counted text as _HANDLE_ERROR_ takes it: a length byte, then up to 200 characters. No text is a
// blank one of 32 characters.
struct CountedText {
  unsigned char bytes[201];
  explicit CountedText(const std::string* text) {
    // Blanks everywhere first: a null text then needs no copy, and the bytes behind a short text
    // are blank.
    std::memset(bytes, ' ', sizeof bytes);
    std::size_t length = 32;
    if (text != nullptr) {
      // The cut keeps the copy inside the 200 bytes behind the length byte: a text of 250
      // characters is stored as its first 200, with length 200.
      length = std::min<std::size_t>(text->size(), 200);
      std::memcpy(bytes + 1, text->data(), length);
    }
    bytes[0] = static_cast<unsigned char>(length);
  }
};

// Sends _HANDLE_ERROR_ with a counted text and the code.
int send_counted(TaskAnchor* anchor, HostEnvironment* environment, CallContext* context, HostObject* object,
                 double code, CountedText text) {
  // A fresh block for this call; of the caller's context, which may be null, only the environment
  // is carried over.
  CallContext block;
  block.count = 4;
  block.environment = context != nullptr ? context->environment : nullptr;
  uint8_t status = 0;
  // 14 is the length of the method name and must change with it. The text and code go by address
  // and live only as long as this call.
  int rc = host_method_send(anchor, environment, object, kSendByName, "_HANDLE_ERROR_", 14, &block,
                            kGroupCountedText, text.bytes, 0, &status, kGroupNumber, &code, &status);
  return rc == 0 ? 0 : -1;
}

}  // namespace

int send_handle_error(TaskAnchor* anchor, HostEnvironment* environment, CallContext* context,
                      HostObject* object, double code, voq::MessageId message) {
  if (message.catalog == 0)
    return send_counted(anchor, environment, context, object, code, CountedText(nullptr));
  const std::string text = ypmstr(message);
  return send_counted(anchor, environment, context, object, code, CountedText(&text));
}

int send_logged_handle_error(TaskAnchor* anchor, HostEnvironment* environment, CallContext* context,
                             HostObject* object, double code, voq::MessageId message,
                             const std::vector<std::string>& inserts, HandledText handled) {
  // Without a message there is nothing to log, so inserts and handled have no effect here.
  if (message.catalog == 0) return send_handle_error(anchor, environment, context, object, code, message);
  ypmlog_v(message.catalog, message.number, inserts);
  if (handled == HandledText::kBlank)
    return send_counted(anchor, environment, context, object, code, CountedText(nullptr));
  const std::string text = ypmstr_v(message.catalog, message.number, inserts);
  // The handler of the host's parent class keeps the text without showing it again.
  if (object != nullptr) object->handled_text_logged = true;
  const int rc = send_counted(anchor, environment, context, object, code, CountedText(&text));
  // Reset whether or not the send succeeded, or a later error that was not logged would still
  // carry the mark.
  if (object != nullptr) object->handled_text_logged = false;
  return rc;
}
