#include "consobj/shared/fdb_producer.h"

#include <algorithm>
#include <cstring>

#include "frame.h"
#include "voqhost/messages.h"

namespace {

// The name and option parts of "NAME(options)". The option text is what follows "(", without
// trailing blanks and one closing parenthesis; it is empty when "(" is the last character.
struct NameParts {
  std::string_view name;
  std::string options;
  bool has_options = false;
};

NameParts split_options(const char* text, int32_t length) {
  NameParts p;
  std::string_view all(text ? text : "", text ? static_cast<std::size_t>(std::max(length, 0)) : 0);
  const std::size_t open = all.find('(');
  p.name = all.substr(0, open);
  if (open != std::string_view::npos) {
    std::string_view rest = all.substr(open + 1, 200);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\0')) rest.remove_suffix(1);
    if (!rest.empty() && rest.back() == ')') rest.remove_suffix(1);
    p.options.assign(rest);
    p.has_options = true;
  }
  while (!p.name.empty() && p.name.back() == ' ') p.name.remove_suffix(1);
  return p;
}

}  // namespace

int32_t stripped_length(const char* text, int32_t length) {
  if (text == nullptr) return 0;
  while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\0')) --length;
  return std::max(length, 0);
}

std::string fdb_name_for_messages(const char* name, int32_t length) {
  return std::string(split_options(name, length).name);
}

CatalogEntry* open_fdb_entry(const char* name, int32_t length, int32_t mode, int32_t entry_flags,
                             const char* password8, long* status) {
  long local = 0;
  long& st = status ? *status : local;
  EntryDescriptor d;
  std::memset(&d, 0, sizeof d);
  NameParts parts = split_options(name, length);
  int32_t part_count = 0;
  std::memset(d.library, ' ', 8);
  std::memset(d.member, ' ', 8);
  if (parts.name.empty() || split_dotted_name(parts.name.data(), static_cast<int32_t>(parts.name.size()),
                                              &part_count, 2, d.library, d.member) != 0) {
    st = kHostEntryBadName;
    yprlog(st);
    return nullptr;
  }
  if (parts.has_options && !parts.options.empty()) {
    if (long rc = yhpwpst(parts.options.c_str(), d.password, 0); rc != 0) {
      st = rc;
      yprlog(rc);
      return nullptr;
    }
  }
  std::memcpy(d.type, "FDB     ", 8);
  d.open_mode = mode;
  d.word1 = 1;
  d.access = entry_flags;
  if (password8 != nullptr) std::memcpy(d.password, password8, 8);
  CatalogEntry* entry = nullptr;
  st = ycopen2(&entry, &d);
  if (st != 0) {
    yprlog(st);
    return nullptr;
  }
  return entry;
}

CatalogEntry* open_listed_fdb_entry(const char* name200, int32_t mode) {
  long status = 0;
  return open_fdb_entry(name200, 200, mode == 1 ? 1 : 2, 4, nullptr, &status);
}

int check_password_argument(const char* text, int32_t length, char out8[8], bool* given) {
  *given = false;
  std::memset(out8, ' ', 8);
  if (text == nullptr) return 0;
  const int32_t n = stripped_length(text, length);
  if (n == 0) {
    ypmlog(583, 109);
    return 0;
  }
  if (n > 8) {
    ypmlog(583, 97);
    return -1;
  }
  std::memcpy(out8, text, static_cast<std::size_t>(n));
  *given = true;
  return 0;
}

DataSet* open_method_data_set(const char* name, int32_t length) {
  NameParts parts = split_options(name, length);
  DataSetDescriptor d;
  std::memset(&d, 0, sizeof d);
  std::memset(d.library, ' ', 8);
  std::memset(d.member, ' ', 8);
  std::memset(d.label, ' ', sizeof d.label);
  int32_t part_count = 0;
  if (parts.name.empty() || split_dotted_name(parts.name.data(), static_cast<int32_t>(parts.name.size()),
                                              &part_count, 2, d.library, d.member) != 0) {
    yprlog(kHostDataSetBadName);
    return nullptr;
  }
  std::memcpy(d.type, "DATA    ", 8);
  d.mode = kDataSetInput;
  d.minus_one = -1;
  d.one = 1;
  d.level = 8;
  d.one16 = 1;
  if (parts.has_options && !parts.options.empty()) {
    if (long rc = yoopt(1, parts.options.c_str(), &d); rc != 0) {
      yprlog(rc);
      return nullptr;
    }
  }
  DataSet* handle = nullptr;
  if (long rc = yoopen(&handle, &d); rc != 0) {
    yprlog(rc);
    return nullptr;
  }
  return handle;
}

int send_handle_error(TaskAnchor* anchor, HostEnvironment* environment, CallContext* context, HostObject* object,
                      double code, int catalog, int number) {
  unsigned char text[201];
  std::memset(text, ' ', sizeof text);
  std::string message = ypmstr(catalog, number);
  const std::size_t n = std::min<std::size_t>(message.size(), 200);
  std::memcpy(text + 1, message.data(), n);
  text[0] = static_cast<unsigned char>(n);
  CallContext block;
  block.count = 4;
  block.environment = context ? context->environment : nullptr;
  uint8_t status = 0;
  int rc = host_method_send(anchor, environment, object, kSendByName, "_HANDLE_ERROR_", 14, &block,
                            kGroupCountedText, text, 0, &status, kGroupNumber, &code, &status);
  return rc == 0 ? 0 : -1;
}

long CatalogByteStream::read(void* buffer, int64_t length) {
  if (length < 0) return kStreamShortRead;
  if (length == 0) return 0;
  return ycread(entry_, buffer, static_cast<std::size_t>(length));
}

long CatalogByteStream::write(const void* buffer, int64_t length) {
  if (length < 0) return kStreamWriteFailed;
  if (length == 0) return 0;
  return ycwrite(entry_, buffer, static_cast<std::size_t>(length));
}

long CatalogByteStream::seek(int64_t position) {
  if (position < 0 || position > size()) return kStreamBadPosition;
  return ycpoint(entry_, position);
}

int64_t CatalogByteStream::position() const { return ycnote(entry_); }

int64_t CatalogByteStream::size() const { return host_entry_size(entry_); }
