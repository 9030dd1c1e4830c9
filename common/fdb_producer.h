// What the two FDB producers (the Consolidation Object and the Summary Data Object) share besides
// fdb_entry.h (the entry and data set openers), handle_error.h (send_handle_error), fdb_stream.h (the
// catalog entry stream) and worker_results.h (the workers' result codes): the instance record's
// set-up, the argument checks (password, memory limit and buffer), blank-padded fields, names for
// messages, the per-call work pool and the pooled description of a source FDB.
//
// Option texts may carry passwords ("LIB.FDB(PW=secret)"). None of these routines logs an option
// text or a password; names logged in messages go through fdb_name_for_messages, which drops the
// options.
#pragma once

#include <cstdint>
#include <new>
#include <string>
#include <string_view>

#include "common/fdb_description.h"
#include "common/fdb_entry.h"
#include "common/fdb_stream.h"
#include "common/handle_error.h"
#include "voqhost/catalog.h"
#include "voqhost/dataset.h"
#include "voqhost/memory.h"
#include "voqhost/messages.h"
#include "voqhost/objects.h"

namespace voq::common {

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

// The errors logged from its making on. A producer whose work logged an error (a damaged input the
// engine read past, a cell it skipped) fails and keeps no output, whatever its worker returned:
// what the output entry held stays as it was.
class ErrorsDuring {
 public:
  ErrorsDuring() : before_(host_errors_logged()) {}
  // True, after 583/1071 naming the output, when an error was logged since.
  bool logged(const std::string& output) const {
    if (host_errors_logged() == before_) return false;
    ypmlog(voq::msg583::kOutputDiscardedAfterError, output);
    return true;
  }
  // True when an error was logged since.
  bool any() const { return host_errors_logged() != before_; }

 private:
  uint64_t before_;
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

// A text blank-padded (or cut) to `width` characters.
std::string blank_field(std::string_view text, std::size_t width);

// The memory limit and buffer arguments of a method, and the largest buffer the limit allows
// (the producers count buffers in other units). A negative option is refused too.
struct EngineLimits {
  bool memory_given = false;  // the argument was passed (a missing value counts as passed)
  int32_t memory_mb = 0;
  bool buffer_given = false;
  int32_t buffer = 0;
  int64_t buffer_bound = 0;  // a buffer above this is refused
  int32_t option = 0;
};
// Checks, in this order: a negative memory limit (583/134) or buffer (583/135) given as an argument,
// a negative option (583/70), a non-zero buffer above the bound (583/136). 0, or -1 after the message.
int check_engine_limits(const EngineLimits& limits);

// The set-up every producer's _INIT_ does once the parent class accepted the object: a zeroed
// instance record from the general pool, recorded as the object's instance (frame and environment
// word), with its own small pool. The record, or null after 146/3 (the record, when made, is already
// the object's instance so that _TERM_ releases it).
void* make_instance_record(HostObject* object, HostEnvironment* environment, std::size_t size);
template <class Record>
Record* make_instance(HostObject* object, HostEnvironment* environment, TaskAnchor* anchor) {
  void* block = make_instance_record(object, environment, sizeof(Record));
  if (block == nullptr) return nullptr;
  auto* record = new (block) Record();
  record->task_anchor = anchor;
  record->environment = environment;
  record->pool = ympoolc(10240, 5120, 0);
  if (record->pool == nullptr) {
    ypmlog(voq::msg146::kOutOfMemory);
    return nullptr;
  }
  return record;
}

}  // namespace voq::common
