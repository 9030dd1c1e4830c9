#include "common/handle_error.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "voqhost/messages.h"
#include "voqhost/objects.h"

namespace {

// Sends _HANDLE_ERROR_ with a counted text (length byte, then up to 200 characters) and the code.
int send_counted(TaskAnchor* anchor, HostEnvironment* environment, CallContext* context, HostObject* object,
                 double code, unsigned char* text) {
  CallContext block;
  block.count = 4;
  block.environment = context != nullptr ? context->environment : nullptr;
  uint8_t status = 0;
  int rc = host_method_send(anchor, environment, object, kSendByName, "_HANDLE_ERROR_", 14, &block,
                            kGroupCountedText, text, 0, &status, kGroupNumber, &code, &status);
  return rc == 0 ? 0 : -1;
}

}  // namespace

int send_handle_error(TaskAnchor* anchor, HostEnvironment* environment, CallContext* context,
                      HostObject* object, double code, voq::MessageId message) {
  unsigned char text[201];
  std::memset(text, ' ', sizeof text);
  std::size_t length = 32;  // no message: a blank text
  if (message.catalog != 0) {
    const std::string text_of_message = ypmstr(message);
    length = std::min<std::size_t>(text_of_message.size(), 200);
    std::memcpy(text + 1, text_of_message.data(), length);
  }
  text[0] = static_cast<unsigned char>(length);
  return send_counted(anchor, environment, context, object, code, text);
}

int send_logged_handle_error(TaskAnchor* anchor, HostEnvironment* environment, CallContext* context,
                             HostObject* object, double code, voq::MessageId message,
                             const std::vector<std::string>& inserts) {
  if (message.catalog == 0) return send_handle_error(anchor, environment, context, object, code, message);
  const std::string text = ypmstr_v(message.catalog, message.number, inserts);
  ypmlog_v(message.catalog, message.number, inserts);
  unsigned char counted[201];
  std::memset(counted, ' ', sizeof counted);
  const std::size_t length = std::min<std::size_t>(text.size(), 200);
  std::memcpy(counted + 1, text.data(), length);
  counted[0] = static_cast<unsigned char>(length);
  if (object != nullptr) object->handled_text_logged = true;
  const int rc = send_counted(anchor, environment, context, object, code, counted);
  if (object != nullptr) object->handled_text_logged = false;
  return rc;
}
