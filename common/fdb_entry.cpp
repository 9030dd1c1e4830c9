#include "common/fdb_entry.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "frame.h"
#include "voqhost/messages.h"
#include "voqhost/strings.h"

long fdb_entry_descriptor(const char* name, int32_t length, int32_t mode, const char* password8,
                          EntryDescriptor* descriptor) {
  std::memset(descriptor, 0, sizeof *descriptor);
  if (name == nullptr) length = 0;
  length = std::max(0, vzstrip(name, length));
  const int paren = length > 0 ? vzstndx(name, length, '(') : -1;
  const int name_length = paren >= 0 ? paren : length;
  // The option text runs from behind "(" to the end, without the closing parenthesis; a name that
  // ends in "(" has no options.
  std::string options;
  if (paren >= 0) {
    options.assign(name + paren + 1, static_cast<std::size_t>(length - paren - 1));
    if (!options.empty() && options.back() == ')') options.pop_back();
    if (options.size() > kFdbOptionTextLimit - 1) options.resize(kFdbOptionTextLimit - 1);
  }
  int32_t parts = 0;
  if (name_length == 0 ||
      split_dotted_name(name, name_length, &parts, 2, descriptor->library, descriptor->member) != 0) {
    yprlog(kHostEntryBadName);
    return kHostEntryBadName;
  }
  if (vzstrip(options.data(), static_cast<int>(options.size())) > 0) {
    if (long rc = yhpwpst(options.c_str(), descriptor->password, 0); rc != 0) {
      yprlog(rc);
      return rc;
    }
  }
  std::memcpy(descriptor->type, "FDB     ", 8);
  descriptor->open_mode = mode;
  descriptor->word1 = 1;
  descriptor->access = 4;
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
  if (status != nullptr) *status = rc;
  return rc == 0 ? entry : nullptr;
}
