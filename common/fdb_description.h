// Reading and writing the description of an FDB.
//
// An FDB entry holds, from its start: the writer's RepresentationHeader (24 bytes), the header
// length word (the writer's int size), the FdbHeader, then per dimension in key-position order:
//   1. the FdbDimension record;
//   2. first dimension of FDB types 2 and above: one double per member;
//   3. the long-label table, enciphered (stored length in the record);
//   4. when the level count is not 0: the short-label table (when its width is not 0) and the ID
//      table, enciphered; one int32 member code per member; level count LevelLabelRecords;
// and at the header's engine data start the engine data (item stream, then index stream).
//
// Every deliverable that reads an FDB uses fdb_read_description, which checks every size, count
// and length it reads against the entry and the record before it allocates or reads: a damaged or
// hostile entry gives a numbered message and a failed call, never an overrun.
//
// The reader allocates everything (the dimension slots, tables, code arrays, level labels) from an
// FdbArena, so destroying the arena's pool releases the whole description.
#pragma once

#include <cstdint>
#include <functional>

#include "common/fdb_layouts.h"
#include "common/fdb_stream.h"
#include "voqhost/memory.h"
#include "voqtrie/fdb_records.h"

// Result codes of the description reader and writer.
inline constexpr int kFdbReadCipherOrVersion =
    -1;                                       // a table does not decipher, another version, cipher failure
inline constexpr int kFdbReadFailed = -6000;  // read, write or conversion failure; a damaged entry
inline constexpr int kFdbReadNoMemory = -10000;
inline constexpr int kFdbReadBadRepresentation =
    -25000;  // invalid representation header, position, converter

// Bump allocation in blocks of one pool: pieces are 8-aligned and zero-filled; a piece larger than a
// block gets a block of its own size.
class FdbArena {
 public:
  static constexpr std::size_t kBlockSize = 32660;
  explicit FdbArena(HostPool* pool) : pool_(pool) {}
  void* take(std::size_t size);  // null when the pool has no memory left
  HostPool* pool() const { return pool_; }

 private:
  HostPool* pool_;
  char* cursor_ = nullptr;
  char* end_ = nullptr;
};

struct FdbReadOptions {
  bool accept_previous_version = false;  // also read version 61201 (converting Summary Data Objects)
  bool native_only = false;              // refuse entries in another representation (-25000)
};

// A description as read. Do not copy once read: the converters point at the headers inside it.
struct FdbDescription {
  FdbHeader header{};
  FdbDimension* first_dimension = nullptr;
  uint8_t stored_header[kRepresentationHeaderLength]{};
  uint8_t native_header[kRepresentationHeaderLength]{};
  // Open (plan set) only when the stored representation differs under layouts 8 and 9.
  ConversionState value_converter{};
  ConversionState record_converter{};
  int64_t description_end = 0;  // position after the last dimension section
};

// Reads the description from the start of in. 0, or:
//   -1      wrong version (583/114 with the version) or a table that does not decipher (583/75);
//   -6000   a read or conversion failure (the host code logged), or a damaged entry (583/114 naming
//           what is wrong);
//   -10000  out of memory (583/37);
//   -25000  invalid representation header (583/48), the entry cannot be positioned, or a
//           conversion state cannot be opened (host code logged).
// On failure the converters are closed; what was allocated stays in the arena's pool.
int fdb_read_description(FdbByteStream& in, FdbArena& arena, const FdbReadOptions& options,
                         FdbDescription* out);

// The same, from an FDB catalog entry open for input.
int fdb_read_description(CatalogEntry* entry, FdbArena& arena, const FdbReadOptions& options,
                         FdbDescription* out);

// Closes the value and record converters of a description.
void fdb_close_converters(FdbDescription* description);

// Saves the engine data at the stream's current position and reports the item stream length and
// the total length written. 0, or a negative code that ends the write.
using FdbEngineSaver = std::function<int(FdbByteStream& out, double* item_length, double* total_length)>;

struct FdbWriteRequest {
  FdbHeader* header = nullptr;              // updated: sizes, creation time, lengths, engine data position
  FdbDimension* first_dimension = nullptr;  // table lengths are stored into the records
  int32_t* code_buffer = nullptr;           // may be null or short: a buffer of the right size is taken
  int32_t code_capacity = 0;
  HostPool* pool = nullptr;  // per-member doubles of FDB types 2 and above come from here
  int32_t work_divisor = 0;
  int64_t minimum_work_buffer = 0;  // the header's record buffer length is at least this
  int32_t options = 0;              // 0x10: timing notes 583/189 and 583/183
  // FDB types 2 and above: true stores the first dimension's per-member doubles as given (when it
  // has them); false gives it a new zero-filled array.
  bool keep_member_doubles = false;
  FdbEngineSaver save_engine;  // null: no engine data (lengths 0)
};

// Writes the description of a chain and the engine data at the start of out (which must be
// positioned at 0). The header's dimension count and largest member count are set from the chain.
// 0, or -1 (583/72, a table does not encipher), -6000 (the host code of a failed write logged),
// -10000 (583/37), or the engine saver's code.
int fdb_write_description(FdbByteStream& out, const FdbWriteRequest& request);

// The same, into a catalog entry open for output; the caller commits it with ycclose(entry, 0).
int fdb_write_description(CatalogEntry* entry, const FdbWriteRequest& request);
