// Opening FDB catalog entries by name, and the byte stream over an open entry.
//
// Every class module that reads or writes an FDB names its entries the same way: a one- or
// two-level name ("LIB.ENTRY" or "ENTRY"), optionally followed by options in parentheses
// ("LIB.ENTRY(PW=secret)"). open_fdb_entry_named is the one opener behind the openers of the
// Consolidation Object and the Summary Data Object; the mode says what to do with the entry.
//
// Passwords (the password argument and PW= options) go only into the entry descriptor: they are
// never logged or shown.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/fdb_stream.h"
#include "voqhost/catalog.h"

struct DataSet;

// The name and option parts of "NAME(options)": the name before "(" without trailing blanks; the
// option text after it, without trailing blanks and the closing parenthesis, cut to 200 characters
// (empty when "(" is the last character). Options that do not end with ")" are unclosed: such a
// name is refused, never read as the name and the text after "(". So is a name whose options hold
// a ")" outside quotes that closes no "(" of theirs ("L.A(PW=x))").
struct NameParts {
  std::string_view name;
  std::string options;
  bool has_options = false;
  bool unclosed = false;
  bool stray_parenthesis = false;
};
NameParts split_name_options(const char* text, int32_t length);

// When parts' options are unclosed, or hold a stray ")": logs 132/426 or 132/403 naming the name
// (never the options) and gives true.
bool refuse_unclosed_options(const NameParts& parts);
// The library and member fields (8 characters each) of parts' "LIB.MEMBER" or "MEMBER" name; false
// after one message when the name is blank or refused.
bool split_library_member(const NameParts& parts, char* library8, char* member8);
// For a name that takes no options: when parts has any, logs why the name is refused (132/426, or
// 132/403 with the options shown as "(...)") and gives true.
bool refuse_any_options(const NameParts& parts);

// Opens the input data set "LIB.MEMBER(options)" a method names (options such as where= apply). The
// handle, or null after one yprlog.
DataSet* open_method_data_set(const char* name, int32_t length);

// Option texts longer than this are cut.
inline constexpr int kFdbOptionTextLimit = 200;

// Fills an entry descriptor for `name` (length characters, trailing blanks ignored): the library and
// entry fields from the name before "(", the password field from the option text through yhpwpst,
// member type "FDB     ", the open mode, the words 1 and 4; a non-null password8 (8 characters,
// blank-padded) replaces a password given in the options. 0, or a host code after one yprlog: the
// name is refused by the name rule (kHostEntryBadName), or the options are refused.
long fdb_entry_descriptor(const char* name, int32_t length, int32_t mode, const char* password8,
                          EntryDescriptor* descriptor);

// Opens the entry `name` with `mode` (1, 0x401 read; 2, 0x1408 write). The handle, or null after
// one yprlog; *status (when not null) receives 0 or the host code (kHostEntryRefused when the
// entry cannot be made or the password is refused).
CatalogEntry* open_fdb_entry_named(const char* name, int32_t length, int32_t mode, const char* password8,
                                   long* status);

// The entry-opener contract of the summary and combine workers: a 200-character blank-padded name,
// mode 1 opens for reading and any other mode for writing.
inline CatalogEntry* open_listed_fdb_entry(const char* name200, int32_t mode, long* status = nullptr) {
  return open_fdb_entry_named(name200, 200, mode == 1 ? kEntryRead : kEntryWrite, nullptr, status);
}
