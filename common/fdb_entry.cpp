/*
 * Turns a name such as LIB.ENTRY(options) into a filled descriptor and has the host open a catalog
 * entry or an input data set with it. Both openers take the same path: split the text at the first
 * parenthesis, refuse malformed options, split the name into library and member, then apply the
 * options. A step that fails ends the open with a null handle and its code logged. Nothing is kept
 * between calls.
 */
#include "common/fdb_entry.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "frame.h"
#include "voqhost/dataset.h"
#include "voqhost/messages.h"
#include "voqhost/strings.h"

// The name is a view into text, so text must outlive the result, while the options are a copy.
// "L.A(PW=x))" loses its last ")" and keeps "PW=x)", which is stray; "L.A(" has nothing after the
// parenthesis and counts as unclosed.
NameParts split_name_options(const char* text, int32_t length) {
  NameParts p;
  std::string_view all(text ? text : "", text ? static_cast<std::size_t>(std::max(length, 0)) : 0);
  const std::size_t open = all.find('(');
  p.name = all.substr(0, open);
  if (open != std::string_view::npos) {
    std::string_view rest = all.substr(open + 1);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\0')) rest.remove_suffix(1);
    if (!rest.empty() && rest.back() == ')')
      rest.remove_suffix(1);
    else
      p.unclosed = true;
    // A ")" that closes nothing before the last one: the name is malformed.
    p.stray_parenthesis = options_close_early(rest);
    // Cut only after both checks, so a long but properly closed option text is not taken for an
    // unclosed one.
    p.options.assign(rest.substr(0, 200));
    p.has_options = true;
  }
  while (!p.name.empty() && p.name.back() == ' ') p.name.remove_suffix(1);
  return p;
}

bool refuse_unclosed_options(const NameParts& parts) {
  // The name only: the options may hold a password.
  if (parts.unclosed)
    ypmlog(voq::msg132::kOptionsNotClosed, std::string(parts.name));
  else if (parts.stray_parenthesis)
    ypmlog(voq::msg132::kNameRefused, std::string(parts.name) + "(...)");
  return parts.unclosed || parts.stray_parenthesis;
}

bool refuse_any_options(const NameParts& parts) {
  if (!parts.has_options) return false;
  // refuse_unclosed_options logs its own message when it refuses, so one message comes out either
  // way.
  if (!refuse_unclosed_options(parts)) ypmlog(voq::msg132::kNameRefused, std::string(parts.name) + "(...)");
  return true;
}

bool split_library_member(const NameParts& parts, char* library8, char* member8) {
  if (parts.name.empty()) {
    ypmlog(voq::msg132::kNameRefused, std::string());
    return false;
  }
  // The name is a view without a terminator of its own, so its length must go along.
  return split_two_level_name(parts.name.data(), static_cast<int32_t>(parts.name.size()), library8,
                              member8) == 0;
}

long fdb_entry_descriptor(const char* name, int32_t length, int32_t mode, const char* password8,
                          EntryDescriptor* descriptor) {
  std::memset(descriptor, 0, sizeof *descriptor);
  NameParts parts = split_name_options(name, length);
  std::string& options = parts.options;
  if (options.size() > kFdbOptionTextLimit - 1) options.resize(kFdbOptionTextLimit - 1);
  if (refuse_unclosed_options(parts)) {
    yprlog(kHostEntryBadOptions);
    return kHostEntryBadOptions;
  }
  if (!split_library_member(parts, descriptor->library, descriptor->member)) {
    yprlog(kHostEntryBadName);
    return kHostEntryBadName;
  }
  if (vzstrip(options.data(), static_cast<int>(options.size())) > 0) {
    // The option text is parsed even when password8 will replace the result, so bad options are
    // refused in both cases.
    if (long rc = yhpwpst(options.c_str(), descriptor->password, 0); rc != 0) {
      yprlog(rc);
      return rc;
    }
  }
  std::memcpy(descriptor->type, "FDB     ", 8);
  descriptor->open_mode = mode;
  descriptor->word1 = 1;
  descriptor->access = 4;
  // Must follow the option parsing, or a password from the options would overwrite this one.
  if (password8 != nullptr) std::memcpy(descriptor->password, password8, 8);
  return 0;
}

CatalogEntry* open_fdb_entry_named(const char* name, int32_t length, int32_t mode, const char* password8,
                                   long* status) {
  EntryDescriptor descriptor;
  long rc = fdb_entry_descriptor(name, length, mode, password8, &descriptor);
  CatalogEntry* entry = nullptr;
  if (rc == 0) {
    rc = ycopen2(&entry, &descriptor);
    if (rc != 0) yprlog(rc);
  }
  std::memset(descriptor.password, 0, sizeof descriptor.password);
  // Set on success as well, so the caller need not preset it.
  if (status != nullptr) *status = rc;
  return rc == 0 ? entry : nullptr;
}

DataSet* open_method_data_set(const char* name, int32_t length) {
  NameParts parts = split_name_options(name, length);
  DataSetDescriptor d;
  std::memset(&d, 0, sizeof d);
  std::memset(d.library, ' ', 8);
  std::memset(d.member, ' ', 8);
  std::memset(d.label, ' ', sizeof d.label);
  if (refuse_unclosed_options(parts)) {
    yprlog(kHostDataSetBadOptions);
    return nullptr;
  }
  if (!split_library_member(parts, d.library, d.member)) {
    yprlog(kHostDataSetBadName);
    return nullptr;
  }
  std::memcpy(d.type, "DATA    ", 8);
  d.mode = kDataSetInput;
  d.minus_one = -1;
  d.one = 1;
  d.level = 8;
  d.one16 = 1;
  // Options come last, on a descriptor that already holds its defaults; "L.A()" has an empty
  // option text and skips the call.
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
