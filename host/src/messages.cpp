/*
 * Builds the host's messages and hands each to one process-wide sink, or to stderr when no sink is
 * set. Numbered messages take their text from catalog files that are read once per catalog and
 * kept, with the inserts put in place; return codes and printf-style texts are formatted directly.
 * All three kinds end in emit. A MessageRecorder swaps itself in as the sink for its lifetime and
 * keeps the messages for later queries.
 */
#include "voqhost/messages.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#ifndef VOQ_DEFAULT_MESSAGE_DIR
#define VOQ_DEFAULT_MESSAGE_DIR ""
#endif

namespace {

HostMessageSink& sink() {
  // A static inside the function is built on first use, so code running during static
  // initialization can already log.
  static HostMessageSink s;
  return s;
}

// Catalog texts, loaded on first use from <dir>/<catalog>/*.txt. Each line is "NUMBER text".
using Catalog = std::map<int, std::string>;

std::string message_dir() {
  if (const char* d = std::getenv("VOQHOST_MESSAGES"); d && *d) return d;
  return VOQ_DEFAULT_MESSAGE_DIR;
}

const Catalog& catalog(int number) {
  static std::map<int, Catalog> catalogs;
  auto it = catalogs.find(number);
  if (it != catalogs.end()) return it->second;
  // The entry is created before the files are read, so a catalog whose directory can't be opened
  // stays cached as empty and isn't tried again. References to it stay valid, because std::map
  // doesn't move its elements.
  Catalog& c = catalogs[number];
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::path(message_dir()) / std::to_string(number);
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.path().extension() != ".txt") continue;
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::size_t sp = line.find(' ');
      char* end = nullptr;
      long n = std::strtol(line.c_str(), &end, 10);
      // A line that doesn't start with a number is skipped.
      if (end == line.c_str()) continue;
      // The text starts after the first blank: "12 No data" stores "No data" under 12. A number
      // without a blank gets an empty text, and a repeated number replaces the earlier text.
      c[static_cast<int>(n)] = sp == std::string::npos ? std::string() : line.substr(sp + 1);
    }
  }
  return c;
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
      // %1 is index 0. A place without a matching insert vanishes from the text but still counts
      // as placed, so the inserts aren't appended.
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

void emit(HostMessage&& m) {
  if (sink()) {
    sink()(m);
    return;
  }
  std::string t = m.text;
  if (t.empty() || t.back() != '\n') t += '\n';
  std::fputs(t.c_str(), stderr);
}

}  // namespace

std::string host_message_dir() {
  return message_dir();
}

HostMessageSink host_set_message_sink(HostMessageSink s) {
  HostMessageSink old = std::move(sink());
  sink() = std::move(s);
  return old;
}

std::string ypmstr_v(int cat, int number, const std::vector<std::string>& inserts) {
  const Catalog& c = catalog(cat);
  auto it = c.find(number);
  if (it == c.end()) {
    // An unknown number still yields a usable text, such as "message 583/12 AGE" for catalog 583,
    // number 12 and the insert AGE.
    std::string t = "message " + std::to_string(cat) + "/" + std::to_string(number);
    for (const auto& s : inserts) t += " " + trimmed(s);
    return t;
  }
  return substitute(it->second, inserts);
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
  // The mask keeps 32 bits where long is wider, so -1 shows as 0xffffffff and not as sixteen
  // digits.
  std::snprintf(b, sizeof b, "host return code 0x%08lx", static_cast<unsigned long>(code) & 0xffffffffUL);
  m.text = b;
  emit(std::move(m));
}

void vypslog(const char* format, std::va_list args) {
  char buf[1024];
  // Text beyond 1023 characters is cut; ypsstr has no such limit because it measures first.
  std::vsnprintf(buf, sizeof buf, format, args);
  HostMessage m;
  m.kind = HostMessage::Kind::kText;
  m.text = buf;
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
  // The measuring call uses up its argument list, so the second call needs its own copy.
  va_copy(b, a);
  int n = std::vsnprintf(nullptr, 0, format, a);
  va_end(a);
  std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(out.data(), out.size() + 1, format, b);
  va_end(b);
  return out;
}

MessageRecorder::MessageRecorder() {
  // The lambda holds this, so the recorder must stay at its address while it is the sink. The
  // previous sink receives nothing in the meantime.
  previous_ = host_set_message_sink([this](const HostMessage& m) { messages_.push_back(m); });
}

MessageRecorder::~MessageRecorder() {
  // Recorders must end in the reverse order of their creation, or an ended one would be put back
  // as the sink.
  host_set_message_sink(std::move(previous_));
}

bool MessageRecorder::has(int cat, int number) const {
  return find(cat, number) != nullptr;
}

const HostMessage* MessageRecorder::find(int cat, int number) const {
  // The first match in logging order wins. The pointer refers into messages_, so recording another
  // message may invalidate it.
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
