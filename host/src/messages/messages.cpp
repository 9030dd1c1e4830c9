#include "voqhost/messages.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "voqhost/dataset.h"
#include "voqhost/message_severity.h"

#ifndef VOQ_DEFAULT_MESSAGE_DIR
#define VOQ_DEFAULT_MESSAGE_DIR ""
#endif

namespace {

HostMessageSink& sink() {
  static HostMessageSink s;
  return s;
}

// Worker threads log too: one message at a time reaches the sink (or stderr), so that lines stay
// whole, none is lost and a sink that counts errors counts each once. Recursive, as a sink may log
// (a catalog read for the first time reports its refused lines).
std::recursive_mutex& log_mutex() {
  static std::recursive_mutex m;
  return m;
}

using Catalog = std::map<int, CatalogMessage>;

std::string message_dir() {
  if (const char* d = std::getenv("VOQHOST_MESSAGES"); d && *d) return d;
  return VOQ_DEFAULT_MESSAGE_DIR;
}

void emit(HostMessage&& m);

// Catalogs, loaded on first use. A refused line is reported once, when its catalog is loaded: the
// message it should have defined is then shown by its number and counts as an error.
// A catalog is never changed once read, and a map keeps its elements in place: the reference stays
// valid outside the lock. The problems are logged after it is released (a sink may look up severities).
const Catalog& catalog(int number) {
  static std::mutex mutex;
  static std::map<int, Catalog> catalogs;
  std::vector<std::string> problems;
  const Catalog* c = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = catalogs.find(number);
    if (it != catalogs.end()) return it->second;
    c = &(catalogs[number] = host_read_message_catalog(message_dir(), number, &problems));
  }
  for (const std::string& problem : problems) {
    HostMessage m;
    m.kind = HostMessage::Kind::kText;
    m.text = "voqhost: message catalog " + std::to_string(number) + ": " + problem;
    emit(std::move(m));
  }
  return *c;
}

// Reads one catalog line: "NUMBER SEVERITY text" (the text may be empty). false and *why otherwise.
bool parse_catalog_line(const std::string& line, int* number, CatalogMessage* message, std::string* why) {
  std::size_t i = 0;
  while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) ++i;
  if (i == 0 || i > 9) {
    *why = "it does not begin with a message number";
    return false;
  }
  *number = std::stoi(line.substr(0, i));
  const bool severity_given =
      i + 2 <= line.size() && line[i] == ' ' && (i + 2 == line.size() || line[i + 2] == ' ');
  const char letter = severity_given ? line[i + 1] : '\0';
  switch (letter) {
    case 'E':
      message->severity = MessageSeverity::kError;
      break;
    case 'W':
      message->severity = MessageSeverity::kWarning;
      break;
    case 'N':
      message->severity = MessageSeverity::kNote;
      break;
    default:
      *why = "message " + line.substr(0, i) + " has no severity (E, W or N) after its number";
      return false;
  }
  message->text = i + 3 <= line.size() ? line.substr(i + 3) : std::string();
  return true;
}

// Whether text begins with the words `word` (lower case) in any case, followed by no letter.
bool starts_with_word(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != word[i]) return false;
  return text.size() == word.size() || !std::isalpha(static_cast<unsigned char>(text[word.size()]));
}

// Names reach the messages as stored, in fixed-width fields padded with blanks ("PERIOD  "); a
// message shows them without the padding.
std::string trimmed(const std::string& insert) {
  const std::size_t end = insert.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : insert.substr(0, end + 1);
}

// Replaces %1 .. %9 by the inserts, without their trailing blanks. A text without any place gets
// its inserts appended; a text that places some of them leaves the others out on purpose (a field
// width handed in beside a name, for instance), so they are not shown.
std::string substitute(const std::string& text, const std::vector<std::string>& inserts) {
  std::string out;
  bool placed = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
      std::size_t k = static_cast<std::size_t>(text[i + 1] - '1');
      placed = true;
      if (k < inserts.size()) out += trimmed(inserts[k]);
      ++i;
    } else {
      out += text[i];
    }
  }
  if (!placed)
    for (const std::string& insert : inserts) out += (out.empty() ? "" : " ") + trimmed(insert);
  return out;
}

// Errors logged so far (host_errors_logged), counted under the log's lock.
uint64_t g_errors_logged = 0;

void emit(HostMessage&& m) {
  std::lock_guard<std::recursive_mutex> lock(log_mutex());
  if (host_severity_of(m) == MessageSeverity::kError) ++g_errors_logged;
  if (sink()) {
    sink()(m);
    return;
  }
  std::string t = m.text;
  if (t.empty() || t.back() != '\n') t += '\n';
  std::fputs(t.c_str(), stderr);
}

}  // namespace

uint64_t host_errors_logged() {
  std::lock_guard<std::recursive_mutex> lock(log_mutex());
  return g_errors_logged;
}

std::string host_message_dir() {
  return message_dir();
}

std::map<int, CatalogMessage> host_read_message_catalog(const std::string& dir, int catalog_number,
                                                        std::vector<std::string>* problems) {
  std::map<int, CatalogMessage> c;
  std::error_code ec;
  const std::filesystem::path root = std::filesystem::path(dir) / std::to_string(catalog_number);
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(root, ec))
    if (entry.path().extension() == ".txt") files.push_back(entry.path());
  std::sort(files.begin(), files.end());  // the same problems in the same order on every system
  for (const auto& path : files) {
    std::ifstream in(path);
    std::string line;
    for (int line_number = 1; std::getline(in, line); ++line_number) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.find_first_not_of(' ') == std::string::npos || line[0] == '#') continue;
      int number = 0;
      CatalogMessage message;
      std::string why;
      if (parse_catalog_line(line, &number, &message, &why) && !c.emplace(number, message).second)
        why = "message " + std::to_string(number) + " is defined twice";
      if (!why.empty() && problems != nullptr)
        problems->push_back(path.filename().string() + ", line " + std::to_string(line_number) + ": " + why +
                            "; the line is refused");
    }
  }
  return c;
}

MessageSeverity host_message_severity(int cat, int number) {
  const Catalog& c = catalog(cat);
  auto it = c.find(number);
  return it == c.end() ? MessageSeverity::kError : it->second.severity;
}

MessageSeverity host_text_severity(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\n')) text.remove_prefix(1);
  for (std::string_view word : {"error", "internal error", "fatal", "out of memory"})
    if (starts_with_word(text, word)) return MessageSeverity::kError;
  return starts_with_word(text, "warning") ? MessageSeverity::kWarning : MessageSeverity::kNote;
}

MessageSeverity host_code_severity(long code) {
  const auto c = static_cast<int32_t>(static_cast<uint32_t>(code));
  if (c < 0 && c != static_cast<int32_t>(static_cast<uint32_t>(kHostDataSetEnd)))
    return MessageSeverity::kError;
  return c > 0 ? MessageSeverity::kWarning : MessageSeverity::kNote;
}

MessageSeverity host_severity_of(const HostMessage& m) {
  switch (m.kind) {
    case HostMessage::Kind::kNumbered:
      return host_message_severity(m.catalog, m.number);
    case HostMessage::Kind::kReturnCode:
      return host_code_severity(m.number);
    case HostMessage::Kind::kText:
      break;
  }
  return m.severity ? *m.severity : host_text_severity(m.text);
}

HostMessageSink host_set_message_sink(HostMessageSink s) {
  std::lock_guard<std::recursive_mutex> lock(log_mutex());
  HostMessageSink old = std::move(sink());
  sink() = std::move(s);
  return old;
}

std::string ypmstr_v(int cat, int number, const std::vector<std::string>& inserts) {
  const Catalog& c = catalog(cat);
  auto it = c.find(number);
  if (it == c.end()) {
    std::string t = "message " + std::to_string(cat) + "/" + std::to_string(number);
    for (const auto& s : inserts) t += " " + trimmed(s);
    return t;
  }
  return substitute(it->second.text, inserts);
}

void ypmlog_v(int cat, int number, const std::vector<std::string>& inserts) {
  HostMessage m;
  m.kind = HostMessage::Kind::kNumbered;
  m.catalog = cat;
  m.number = number;
  m.inserts = inserts;
  m.text = ypmstr_v(cat, number, inserts);
  emit(std::move(m));
}

void yprlog(long code) {
  HostMessage m;
  m.kind = HostMessage::Kind::kReturnCode;
  m.number = static_cast<int>(code);
  char b[64];
  std::snprintf(b, sizeof b, "host return code 0x%08lx", static_cast<unsigned long>(code) & 0xffffffffUL);
  m.text = b;
  emit(std::move(m));
}

void vypslog(const char* format, std::va_list args) {
  char buf[1024];
  std::vsnprintf(buf, sizeof buf, format, args);
  HostMessage m;
  m.kind = HostMessage::Kind::kText;
  m.text = buf;
  emit(std::move(m));
}

void ypslog_as(MessageSeverity severity, const char* format, ...) {
  char buf[1024];
  std::va_list a;
  va_start(a, format);
  std::vsnprintf(buf, sizeof buf, format, a);
  va_end(a);
  HostMessage m;
  m.kind = HostMessage::Kind::kText;
  m.text = buf;
  m.severity = severity;
  emit(std::move(m));
}

void ypslog(const char* format, ...) {
  std::va_list a;
  va_start(a, format);
  vypslog(format, a);
  va_end(a);
}

std::string ypsstr(const char* format, ...) {
  std::va_list a;
  va_start(a, format);
  std::va_list b;
  va_copy(b, a);
  int n = std::vsnprintf(nullptr, 0, format, a);
  va_end(a);
  std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(out.data(), out.size() + 1, format, b);
  va_end(b);
  return out;
}

MessageRecorder::MessageRecorder() {
  previous_ = host_set_message_sink([this](const HostMessage& m) { messages_.push_back(m); });
}

MessageRecorder::~MessageRecorder() {
  host_set_message_sink(std::move(previous_));
}

bool MessageRecorder::has(int cat, int number) const {
  return find(cat, number) != nullptr;
}

const HostMessage* MessageRecorder::find(int cat, int number) const {
  for (const auto& m : messages_)
    if (m.kind == HostMessage::Kind::kNumbered && m.catalog == cat && m.number == number) return &m;
  return nullptr;
}

size_t MessageRecorder::count_return_codes() const {
  size_t n = 0;
  for (const auto& m : messages_) n += m.kind == HostMessage::Kind::kReturnCode;
  return n;
}

std::string MessageRecorder::dump() const {
  std::ostringstream o;
  for (const auto& m : messages_) {
    if (m.kind == HostMessage::Kind::kNumbered) o << m.catalog << "/" << m.number << ": ";
    o << m.text;
    if (m.text.empty() || m.text.back() != '\n') o << '\n';
  }
  return o.str();
}
