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

namespace voq::consobj {

// Open modes of the producers' FDB entries.
inline constexpr int32_t kFdbOpenRead = 0x401;
inline constexpr int32_t kFdbOpenCreate = 0x1408;

// The name part of an FDB or data set name without its options, trailing blanks dropped: what
// messages may show.
std::string fdb_name_for_messages(const char* name, int32_t length);

// Checks a password argument (text, length): trailing blanks are stripped; an empty result logs
// 583/109 and means "no password" (*given = false); more than 8 characters logs 583/97 and gives
// -1; otherwise the password is blank-padded into out8 and *given = true. A null text means no
// argument (no message).
int check_password_argument(const char* text, int32_t length, char out8[8], bool* given);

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
  // Reads the description of entry (open for input, at its start): 0 or the reader's code.
  int read(CatalogEntry* entry);
};

// An FDB named in a list, open for input while this lives.
class ListedFdbInput {
 public:
  ListedFdbInput() = default;
  ~ListedFdbInput();
  ListedFdbInput(const ListedFdbInput&) = delete;
  ListedFdbInput& operator=(const ListedFdbInput&) = delete;
  // Opens the entry and reads its description into `into`: 0, not_opened when the entry does not
  // open, or the description reader's code.
  int open(const char* name200, PooledDescription* into, int not_opened);
  CatalogEntry* entry() const { return entry_; }

 private:
  CatalogEntry* entry_ = nullptr;
};

// Trailing-blank-stripped length of a text.
int32_t stripped_length(const char* text, int32_t length);

}  // namespace voq::consobj
