#include "common/handle_error.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "voqhost/messages.h"
#include "voqhost/objects.h"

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
  CallContext block;
  block.count = 4;
  block.environment = context != nullptr ? context->environment : nullptr;
  uint8_t status = 0;
  int rc = host_method_send(anchor, environment, object, kSendByName, "_HANDLE_ERROR_", 14, &block,
                            kGroupCountedText, text, 0, &status, kGroupNumber, &code, &status);
  return rc == 0 ? 0 : -1;
}
