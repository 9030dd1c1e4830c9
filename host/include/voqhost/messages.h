// Host message log.
//
// Numbered messages come from catalogs (132, 146, 158, 293, 583, 584) kept as text files: one per
// line, "NUMBER SEVERITY text" (message_severity.h), where %1, %2 ... stand for the inserts. Messages
// go to stderr unless a sink is installed; tests install a recording sink and assert on them.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "voqhost/message_ids.h"

// The severity of a logged message (message_severity.h says how each kind of message gets one).
enum class MessageSeverity { kNote, kWarning, kError };

struct HostMessage {
  enum class Kind { kNumbered, kReturnCode, kText };
  Kind kind = Kind::kNumbered;
  int catalog = 0;  // kNumbered
  int number = 0;   // kNumbered: message number; kReturnCode: the host code
  std::vector<std::string> inserts;
  std::string text;                         // the text as it would be shown
  std::optional<MessageSeverity> severity;  // kText: given by the writer, else read from the text
};

using HostMessageSink = std::function<void(const HostMessage&)>;

// Installs a sink (an empty function restores stderr). Returns the previous sink.
HostMessageSink host_set_message_sink(HostMessageSink sink);

// The number of errors (message_severity.h) logged so far by the process, shown or recorded: a
// producer compares it before and after its work to tell whether an error was logged during it.
uint64_t host_errors_logged();

// The directory of the message catalogs: VOQHOST_MESSAGES, else the one the build names.
std::string host_message_dir();

// Logs numbered message `number` of `catalog` with its inserts.
void ypmlog_v(int catalog, int number, const std::vector<std::string>& inserts);

namespace voq::host {
inline std::string insert_text(std::string_view s) {
  return std::string(s);
}
inline std::string insert_text(const char* s) {
  return s ? std::string(s) : std::string();
}
inline std::string insert_text(const std::string& s) {
  return s;
}
template <class T>
std::string insert_text(T v) requires std::is_arithmetic_v<T> {
  if constexpr (std::is_floating_point_v<T>) {
    char b[64];
    std::snprintf(b, sizeof b, "%g", static_cast<double>(v));
    return b;
  } else {
    return std::to_string(v);
  }
}
}  // namespace voq::host

template <class... A>
void ypmlog(int catalog, int number, const A&... inserts) {
  ypmlog_v(catalog, number, {voq::host::insert_text(inserts)...});
}
// Logs a named message (message_ids.h) with its inserts.
template <class... A>
void ypmlog(voq::MessageId id, const A&... inserts) {
  ypmlog_v(id.catalog, id.number, {voq::host::insert_text(inserts)...});
}

// The text of a numbered message with its inserts, without logging it.
std::string ypmstr_v(int catalog, int number, const std::vector<std::string>& inserts);
template <class... A>
std::string ypmstr(int catalog, int number, const A&... inserts) {
  return ypmstr_v(catalog, number, {voq::host::insert_text(inserts)...});
}
template <class... A>
std::string ypmstr(voq::MessageId id, const A&... inserts) {
  return ypmstr_v(id.catalog, id.number, {voq::host::insert_text(inserts)...});
}

// Logs a host return code (a status from a host call) as one line.
void yprlog(long code);

// Logs a plain printf-style diagnostic text.
void ypslog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void vypslog(const char* format, std::va_list args);
// The same with the severity given: for a text that must stand as it is yet does not say by its
// first word what it reports (a cell that is not written is an error whatever the line begins with).
void ypslog_as(MessageSeverity severity, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Formats a printf-style text into a string without logging it.
std::string ypsstr(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Recording sink for tests: while alive, messages are kept instead of shown.
class MessageRecorder {
 public:
  MessageRecorder();
  ~MessageRecorder();
  MessageRecorder(const MessageRecorder&) = delete;
  MessageRecorder& operator=(const MessageRecorder&) = delete;

  const std::vector<HostMessage>& messages() const { return messages_; }
  // True when numbered message (catalog, number) was logged.
  bool has(int catalog, int number) const;
  bool has(voq::MessageId id) const { return has(id.catalog, id.number); }
  // The first numbered message (catalog, number), or null.
  const HostMessage* find(int catalog, int number) const;
  const HostMessage* find(voq::MessageId id) const { return find(id.catalog, id.number); }
  size_t count_return_codes() const;
  void clear() { messages_.clear(); }
  // Every message joined, one per line: for failure output in tests.
  std::string dump() const;

 private:
  std::vector<HostMessage> messages_;
  HostMessageSink previous_;
};
