// Routines of the Consolidation Object's methods and workers beside the shared ones in common/
// (fdb_entry.h: the entry openers, open_listed_fdb_entry; handle_error.h: send_handle_error;
// fdb_stream.h: the catalog entry stream): the method-level entry opener, names for messages, the
// password argument check, the input data set opener and the per-call work pool.
//
// Option texts may carry passwords ("LIB.FDB(PW=secret)"). None of these routines logs an option
// text or a password; names logged in messages go through fdb_name_for_messages, which drops the
// options.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/fdb_description.h"
#include "common/fdb_entry.h"
#include "common/fdb_stream.h"
#include "common/handle_error.h"
#include "voqhost/catalog.h"
#include "voqhost/dataset.h"
#include "voqhost/memory.h"
#include "voqhost/objects.h"

// Open modes of the producers' FDB entries.
inline constexpr int32_t kFdbOpenRead = 0x401;
inline constexpr int32_t kFdbOpenCreate = 0x1408;

// Opens an FDB entry by a dotted name, optionally followed by "(options)". The name (the text
// before "(", trailing blanks ignored) is split into library and entry with split_dotted_name; the
// options (the text after "(", without trailing blanks and the closing parenthesis) go through
// yhpwpst into the password field; a password given here (8 characters, or null) overrides them.
// mode is 1/0x401/0xc01 for input, 2/0x1408 for output; entry_flags is the descriptor's word at 60
// (every caller passes 4). Returns the entry, or null with *status set (the host code, logged once
// with yprlog); a name that does not split gives kHostEntryBadName.
CatalogEntry* open_fdb_entry(const char* name, int32_t length, int32_t mode, int32_t entry_flags,
                             const char* password8, long* status);

// The name part of an FDB or data set name without its options, trailing blanks dropped: what
// messages may show.
std::string fdb_name_for_messages(const char* name, int32_t length);

// Checks a password argument (text, length): trailing blanks are stripped; an empty result logs
// 583/109 and means "no password" (*given = false); more than 8 characters logs 583/97 and gives
// -1; otherwise the password is blank-padded into out8 and *given = true. A null text means no
// argument (no message).
int check_password_argument(const char* text, int32_t length, char out8[8], bool* given);

// The byte stream of the FDB description over an open catalog entry (common/fdb_stream.h).
using CatalogByteStream = CatalogEntryStream;

// The work pool of one worker call: created with the producers' block sizes, destroyed with every
// block in it when the call ends.
class WorkPool {
 public:
  WorkPool() : pool_(ympoolc(0x7FBC, 0x7FBC, 0)) {}
  ~WorkPool() { ympoold(pool_); }
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;
  HostPool* get() const { return pool_; }
  explicit operator bool() const { return pool_ != nullptr; }

 private:
  HostPool* pool_;
};

// One source FDB's description in a pool of its own; its converters are closed when it goes.
struct PooledDescription {
  WorkPool pool;
  FdbArena arena{pool.get()};
  FdbDescription description;
  ~PooledDescription() { fdb_close_converters(&description); }
};

// Trailing-blank-stripped length of a text.
int32_t stripped_length(const char* text, int32_t length);
