/*
 * Takes apart names of the form "NAME(options)", checks password arguments and opens entries and
 * input data sets. One splitter serves both the message names and the data set opener, so option
 * text goes to the option parser while messages get the bare name. The openers report failure by a
 * null result, and the data set opener logs the reason first.
 */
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

// A null text or a negative length gives an empty name without options. "LIB.FDB (A=1) " gives the
// name "LIB.FDB" and the options "A=1".
NameParts split_options(const char* text, int32_t length) {
  NameParts p;
  std::string_view all(text ? text : "", text ? static_cast<std::size_t>(std::max(length, 0)) : 0);
  const std::size_t open = all.find('(');
  p.name = all.substr(0, open);
  if (open != std::string_view::npos) {
    // At most 200 characters after "(" are kept. When "(" is the last character, open + 1 equals
    // the size, which substr accepts and answers with an empty view.
    std::string_view rest = all.substr(open + 1, 200);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\0')) rest.remove_suffix(1);
    // Only one parenthesis goes, so "X(A=(1))" keeps "A=(1)".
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

CatalogEntry* open_fdb_entry(const char* name, int32_t length, int32_t mode, int32_t, const char* password8,
                             long* status) {
  return open_fdb_entry_named(name, length, mode, password8, status);
}

int check_password_argument(const char* text, int32_t length, char out8[8], bool* given) {
  *given = false;
  // Blanked before any check, so out8 holds eight blanks whenever no password is given.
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
  // n is 1 to 8 here; the rest stays blank, and no terminating zero is written.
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
  // Options are parsed after the defaults above are in place, since yoopt works on the same
  // descriptor. "X()" skips the step.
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

