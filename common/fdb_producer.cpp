/*
 * Argument checks, instance set-up and the reading of source FDBs. The checks log their own
 * message before they return -1, so a caller only has to pass the failure on. A listed source
 * takes one path: ListedFdbInput opens the entry and hands it to PooledDescription, which wraps it
 * in a stream and reads the description into its own arena. The entry stays open after the read,
 * until the ListedFdbInput is destroyed.
 */
#include "common/fdb_producer.h"

#include <algorithm>
#include <cstring>

#include "frame.h"
#include "voqhost/messages.h"

namespace voq::common {

int32_t stripped_length(const char* text, int32_t length) {
  if (text == nullptr) return 0;
  while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\0')) --length;
  // A negative length skips the loop, so the clamp turns it into 0.
  return std::max(length, 0);
}

std::string fdb_name_for_messages(const char* name, int32_t length) {
  return std::string(split_name_options(name, length).name);
}

std::string blank_field(std::string_view text, std::size_t width) {
  std::string f(width, ' ');
  // An empty view may hold a null pointer, which memcpy must not get even for zero bytes.
  if (!text.empty()) std::memcpy(f.data(), text.data(), std::min(width, text.size()));
  return f;
}

int check_engine_limits(const EngineLimits& l) {
  if (l.memory_given && l.memory_mb < 0) {
    ypmlog(voq::msg583::kNegativeMemoryLimit);
    return -1;
  }
  if (l.buffer_given && l.buffer < 0) {
    ypmlog(voq::msg583::kNegativeBufferSize);
    return -1;
  }
  if (l.option < 0) {
    ypmlog(voq::msg583::kBadModeOrOption,
           "the option bits are " + std::to_string(l.option) + ", and they must not be negative");
    return -1;
  }
  if (l.buffer != 0 && l.buffer > l.buffer_bound) {
    ypmlog(voq::msg583::kBufferAboveLimit);
    return -1;
  }
  return 0;
}

void* make_instance_record(HostObject* object, HostEnvironment* environment, std::size_t size) {
  void* record = ymalloc(kGeneralPool, size, kYmZero);
  if (record == nullptr) {
    ypmlog(voq::msg146::kOutOfMemory);
    return nullptr;
  }
  object->frame->instance_header->instance = record;
  if (environment != nullptr) environment->instance = record;
  return record;
}

int check_password_argument(const char* text, int32_t length, char out8[8], bool* given) {
  *given = false;
  // Blanked before any return, so out8 holds eight blanks on the paths without a password too; a
  // 3-character password keeps 5 of them as padding.
  std::memset(out8, ' ', 8);
  if (text == nullptr) return 0;
  const int32_t n = stripped_length(text, length);
  if (n == 0) {
    ypmlog(voq::msg583::kPasswordBlank);
    return 0;
  }
  if (n > 8) {
    ypmlog(voq::msg583::kPasswordTooLong);
    return -1;
  }
  std::memcpy(out8, text, static_cast<std::size_t>(n));
  *given = true;
  return 0;
}

ListedFdbInput::~ListedFdbInput() {
  if (entry_ != nullptr) ycclose(entry_, 0);
}

int ListedFdbInput::open(const char* name200, PooledDescription* into, int not_opened) {
  // Stored before the description is read, so that the destructor closes the entry when the reader
  // fails as well.
  entry_ = open_listed_fdb_entry(name200, 1);
  if (entry_ == nullptr) return not_opened;
  return into->read(entry_);
}

int PooledDescription::read(CatalogEntry* entry) {
  CatalogEntryStream stream(entry);
  return fdb_read_description(stream, arena, FdbReadOptions{}, &description);
}

}  // namespace voq::common
