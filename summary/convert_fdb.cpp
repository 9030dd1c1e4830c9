// Converting an FDB of the previous format (version 61201) into the current one.
//
// The previous format stores, after a description like the current one (member codes as unsigned
// 16-bit numbers), its cells as fixed records {double value, one unsigned 16-bit member number per
// dimension}. The conversion inserts every cell into a new engine trie and writes the description
// and the trie as a current FDB. Only entries in the native representation are read.
//
// Every size read from the entry is checked against the entry before anything is allocated for it,
// and every member number against its dimension: a damaged entry fails with a message (583/114
// naming what is wrong), never with an overrun or a corrupt trie.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/engine_session.h"
#include "common/fdb_description.h"
#include "common/fdb_entry.h"
#include "common/fdb_producer.h"
#include "common/stored_cipher.h"
#include "summary_internal.h"
#include "voqhost/catalog.h"
#include "voqhost/messages.h"
#include "voqhost/representation.h"
#include "voqhost/strings.h"

namespace voq::summary {

namespace {

// Reads the old entry once from front to back: the reader class takes in the description and
// leaves the stream at the first cell record, then convert_fdb feeds the records to an engine trie
// and writes the output from the same header and dimension chain. The dimensions and their tables
// live in an arena over the work pool, so the pool has to outlast the write. Reading follows the
// stored order, and each step relies on the one before having consumed exactly its own bytes. A
// step that fails logs its message and returns a nonzero code, which ends the conversion.
int damaged(const std::string& what) {
  ypmlog(voq::msg583::kDescriptionUnreadable, what);
  return kWorkerCatalog;
}

// Header, first and dims may be used only after read_description has returned 0. The vector dims
// indexes the same arena objects that first chains through next.
class PreviousFormatReader {
 public:
  PreviousFormatReader(CatalogEntryStream& in, FdbArena& arena, std::string name)
      : in_(in), arena_(arena), name_(std::move(name)) {}
  int read_description();
  FdbHeader header{};
  FdbDimension* first = nullptr;
  std::vector<FdbDimension*> dims;

 private:
  int read(void* buffer, int64_t n) {
    if (long rc = in_.read(buffer, n); rc != 0) {
      yprlog(rc);
      return kWorkerCatalog;
    }
    return 0;
  }
  // Called before a piece is allocated or read. Comparing with the bytes left, rather than adding
  // to the position, cannot overflow for a huge n.
  int need(int64_t n, const std::string& what) {
    if (n < 0 || n > in_.size() - in_.position()) return damaged(what);
    return 0;
  }
  // At least 8 bytes are asked for, so a dimension without members still gets a pointer and null
  // can be taken as out of memory.
  void* take(int64_t n) { return arena_.take(static_cast<std::size_t>(std::max<int64_t>(n, 8))); }
  int read_table(int64_t stored, int64_t plain, const std::string& what, char** out);
  int read_dimension(int index);

  // An entry without the representation header every FDB begins with is no FDB: said, naming it.
  int no_fdb() {
    ypmlog(voq::msg583::kBadRepresentationHeader);
    ypmlog(voq::msg583::kEntryHoldsNoFdb, name_);
    return kWorkerBadHeader;
  }

  CatalogEntryStream& in_;
  FdbArena& arena_;
  std::string name_;
};

// The stored bytes are deciphered in place, so the buffer takes the larger of the two lengths: 40
// stored bytes that yield 100 need 100. Both lengths are handed to the cipher as 32-bit numbers,
// hence the limit on the plain one. The caller's pointer is set only on success.
int PreviousFormatReader::read_table(int64_t stored, int64_t plain, const std::string& what, char** out) {
  if (plain > INT32_MAX) return damaged("table size of " + what);
  if (int rc = need(stored, "table of " + what); rc != 0) return rc;
  auto* piece = static_cast<char*>(take(std::max(stored, plain)));
  if (piece == nullptr) {
    ypmlog(voq::msg583::kEngineOutOfMemory);
    return kWorkerNoMemory;
  }
  if (int rc = read(piece, stored); rc != 0) return rc;
  if (decipher_buffer(piece, static_cast<int32_t>(stored), static_cast<int32_t>(plain)) != 0) {
    ypmlog(voq::msg583::kDecipherFailed, what);
    return -1;
  }
  *out = piece;
  return 0;
}

// Reads the fixed part, then the tables in their stored order. The dimension joins the chain and
// dims only at the end, so neither ever holds a half-read one.
int PreviousFormatReader::read_dimension(int index) {
  auto* d = static_cast<FdbDimension*>(take(sizeof(FdbDimension)));
  if (d == nullptr) {
    ypmlog(voq::msg583::kEngineOutOfMemory);
    return kWorkerNoMemory;
  }
  new (d) FdbDimension();
  if (int rc = need(kFdbDimensionLength, "dimension " + std::to_string(index + 1)); rc != 0) return rc;
  // Only the stored base part comes from the entry; the pointers to the tables are set below as
  // each one is read.
  if (int rc = read(static_cast<FdbDimensionStored*>(d), kFdbDimensionLength); rc != 0) return rc;
  const std::string name = "dimension " + std::to_string(index + 1) + " (" + host_trim(d->name, 8) + ")";
  // Held in 64 bits so that the products with the widths below cannot wrap around.
  const int64_t count = d->member_count;
  if (count < 0 || count > kMaxMembers || count > header.largest_member_count)
    return damaged("member count " + std::to_string(count) + " of " + name);
  if (d->long_width < 0 || d->short_width < 0 || d->id_width < 0 || d->level_count < 0)
    return damaged("widths or level count of " + name);
  // Only a type 2 FDB has these values, one double for each member of its first dimension. They
  // precede the label tables in the entry.
  if (index == 0 && header.fdb_type > 1) {
    if (int rc = need(count * 8, "member values of " + name); rc != 0) return rc;
    d->member_doubles = static_cast<double*>(take(count * 8));
    if (d->member_doubles == nullptr) {
      ypmlog(voq::msg583::kEngineOutOfMemory);
      return kWorkerNoMemory;
    }
    if (int rc = read(d->member_doubles, count * 8); rc != 0) return rc;
  }
  if (int rc = read_table(d->long_table_length, count * d->long_width, name, &d->long_labels); rc != 0)
    return rc;
  // A level count of 0 means that nothing more is stored for this dimension: no short labels, ids,
  // member codes or level labels.
  if (d->level_count != 0) {
    if (d->short_width != 0)
      if (int rc = read_table(d->short_table_length, count * d->short_width, name, &d->short_labels); rc != 0)
        return rc;
    // Unlike the short labels, the id table is read even when its width is 0, so that the stream
    // moves past its stored bytes; the pointer is then dropped.
    char* ids = nullptr;
    if (int rc = read_table(d->id_table_length, count * d->id_width, name, &ids); rc != 0) return rc;
    d->ids = d->id_width != 0 ? ids : nullptr;
    if (int rc = need(count * 2, "member codes of " + name); rc != 0) return rc;
    // The codes are needed only until they are split into levels, signs and account types, so they
    // stay out of the arena. One element is the least, even without members.
    std::vector<uint16_t> codes(static_cast<std::size_t>(std::max<int64_t>(count, 1)));
    if (int rc = read(codes.data(), count * 2); rc != 0) return rc;
    d->levels = static_cast<int16_t*>(take(count * 2));
    d->signs = static_cast<int16_t*>(take(count * 2));
    // Account types are kept only for a dimension of type letter A; elsewhere the pointer is not
    // set here, and the check below leaves it out.
    const bool accounts = d->type_letter == 'A';
    if (accounts) d->account_types = static_cast<int16_t*>(take(count * 2));
    if (d->levels == nullptr || d->signs == nullptr || (accounts && d->account_types == nullptr)) {
      ypmlog(voq::msg583::kEngineOutOfMemory);
      return kWorkerNoMemory;
    }
    for (int64_t i = 0; i < count; ++i) {
      const int32_t code = codes[static_cast<std::size_t>(i)];
      d->levels[i] = static_cast<int16_t>(fdb_code_level(code));
      d->signs[i] = static_cast<int16_t>(fdb_code_sign(code));
      if (accounts) d->account_types[i] = static_cast<int16_t>(fdb_code_account_type(code));
    }
    const int64_t labels = int64_t{d->level_count} * kFdbLevelLabelLength;
    if (int rc = need(labels, "level labels of " + name); rc != 0) return rc;
    d->level_labels = static_cast<LevelLabelRecord*>(take(labels));
    if (d->level_labels == nullptr) {
      ypmlog(voq::msg583::kEngineOutOfMemory);
      return kWorkerNoMemory;
    }
    if (int rc = read(d->level_labels, labels); rc != 0) return rc;
  }
  if (!dims.empty()) dims.back()->next = d;
  dims.push_back(d);
  if (first == nullptr) first = d;
  return 0;
}

// Checks run from the outermost layer inwards: representation, header length, version, then
// counts. Numbers in the header mean something only once the representation is known to be the
// native one.
int PreviousFormatReader::read_description() {
  if (long rc = in_.seek(0); rc != 0) {
    yprlog(rc);
    return kWorkerBadHeader;
  }
  uint8_t stored[kRepresentationHeaderLength], native[kRepresentationHeaderLength];
  if (int rc = read(stored, sizeof stored); rc != 0) return rc;
  // A first byte outside 1 to 24 means no FDB at all; one within the range that still differs from
  // the native header is reported as a foreign representation.
  if (stored[0] == 0 || stored[0] > 24) return no_fdb();
  host_repr_native_header(native, 0);
  if (std::memcmp(stored, native, sizeof native) != 0) {
    ypmlog(voq::msg583::kForeignRepresentation);
    return kWorkerForeign;
  }
  int32_t header_length = 0;
  if (int rc = read(&header_length, 4); rc != 0) return rc;
  // The length has to match exactly, because the next read fills the header structure with that
  // many bytes.
  if (header_length != kFdbHeaderLength) return damaged("header length " + std::to_string(header_length));
  if (int rc = read(&header, kFdbHeaderLength); rc != 0) return rc;
  if (header.version != kFdbPreviousFormatVersion) {
    ypmlog(voq::msg583::kDescriptionUnreadable, "it is of version " + std::to_string(header.version) +
                                                    ", and only an FDB of the previous format (" +
                                                    std::to_string(kFdbPreviousFormatVersion) +
                                                    ") is converted");
    return kWorkerVersion;
  }
  const int32_t n = header.dimension_count;
  // The count is bounded by the bytes left, since every dimension needs at least its fixed part.
  // This also keeps 2 * n below within range for the record length check.
  if (n < 1 || int64_t{n} * kFdbDimensionLength > in_.size() - in_.position())
    return damaged("dimension count " + std::to_string(n));
  if (header.largest_member_count < 0) return damaged("largest member count");
  if (header.fdb_type < 1 || header.fdb_type > 2)
    return damaged("FDB type " + std::to_string(header.fdb_type));
  if (header.inserted_cells < 0) return damaged("cell count " + std::to_string(header.inserted_cells));
  // A cell record holds a double and one 16-bit member per dimension.
  if (header.work_divisor < 8 + 2 * n)
    return damaged("cell record length " + std::to_string(header.work_divisor));
  for (int i = 0; i < n; ++i)
    if (int rc = read_dimension(i); rc != 0) return rc;
  return 0;
}

}  // namespace

int convert_fdb(const char* input200, const char* output200, int32_t memory_mb, int32_t buffer_kb) {
  // Declared first so that it covers the whole run; it is asked just before the output is closed.
  const common::ErrorsDuring errors;
  WorkPool work;
  if (!work) return kWorkerNoWorkPool;
  FdbArena arena(work.get());
  CatalogEntry* input = open_listed_fdb_entry(input200, 1);
  if (input == nullptr) return kWorkerBadHeader;
  // Holds a reference to the pointer, not a copy, so it sees the null set after the early close
  // below and does not close the entry twice.
  struct CloseInput {
    CatalogEntry*& entry;
    ~CloseInput() { ycclose(entry, 0); }
  } close_input{input};
  CatalogEntryStream in(input);
  PreviousFormatReader reader(in, arena, common::fdb_name_for_messages(input200, 200));
  if (int rc = reader.read_description(); rc != 0) return rc;
  FdbHeader& header = reader.header;
  const int32_t n = header.dimension_count;

  common::EngineSession engine;
  if (engine.load() != 0) return kWorkerNoEngine;
  const EngineCalls& calls = engine.calls();
  int created = 0;
  tcb* trie = engine.create(n, memory_mb, buffer_kb, nullptr, &created, false);
  if (trie == nullptr) return kWorkerEngineFailed;

  int64_t records = header.inserted_cells;
  // A type 2 FDB stores one further record for each member of the first dimension, beyond the
  // header's cell count.
  if (header.fdb_type == 2) records += reader.first->member_count;
  const int64_t record_length = header.work_divisor;
  if (records * record_length > in.size() - in.position())
    return damaged("cell records " + std::to_string(records) + " x " + std::to_string(record_length));
  const double end_marker = header.reserved_324;
  // Reads about 1 MiB at a time: records of 18 bytes give 58254 per read. The lower bound of 1
  // covers a record longer than 1 MiB and an FDB without records.
  const int64_t per_read = std::max<int64_t>(1, std::min<int64_t>(records, (1 << 20) / record_length));
  std::vector<unsigned char> buffer(static_cast<std::size_t>(per_read * record_length));
  int result = 0;
  // Engine failures come back as the return value of guarded. Failures of the reading itself go
  // through result, because a return in here leaves only the lambda.
  int jumped = engine.guarded(trie, [&](tcb* t) {
    // One item serves all inserts; it has room for n 32-bit key parts and one double.
    TrieItem* scratch = calls.new_item(t, 4 * n, 8);
    for (int64_t done = 0; done < records && result == 0;) {
      const int64_t now = std::min(per_read, records - done);
      if (int rc =
              [&] {
                if (long status = in.read(buffer.data(), now * record_length); status != 0) {
                  yprlog(status);
                  return kWorkerCatalog;
                }
                return 0;
              }();
          rc != 0) {
        result = rc;
        return;
      }
      for (int64_t k = 0; k < now; ++k) {
        const unsigned char* record = buffer.data() + k * record_length;
        double value;
        std::memcpy(&value, record, 8);
        // The header supplies the value that marks a record without a cell.
        if (value == end_marker) continue;
        for (int32_t p = 0; p < n; ++p) {
          uint16_t member;
          // Copied bytewise because the fields need not be aligned: with 18-byte records the
          // second one starts at offset 18.
          std::memcpy(&member, record + 8 + 2 * p, 2);
          if (member >= reader.dims[static_cast<std::size_t>(p)]->member_count) {
            result = damaged("member " + std::to_string(member) + " of " +
                             host_trim(reader.dims[static_cast<std::size_t>(p)]->name, 8) +
                             " in cell record " + std::to_string(done + k + 1));
            return;
          }
          scratch->key[p] = member;
        }
        scratch->values[0] = value;
        // The call gets the address of a copy, so scratch keeps pointing to the work item whatever
        // is stored there.
        TrieItem* word = scratch;
        calls.insert_item(t, &word);  // a key already present keeps its first value
      }
      done += now;
    }
  });
  if (jumped != 0) return kWorkerEngineFailed;
  if (result != 0) return result;
  ycclose(input, 0);
  input = nullptr;

  // The count comes from the trie, as the old one also covers marker records and repeated keys.
  header.inserted_cells = trie->clock - 1;
  header.version = FDB_FORMAT_VERSION;
  long status = 0;
  CatalogEntry* output = open_listed_fdb_entry(output200, 2, &status);
  if (output == nullptr) return status == kHostEntryRefused ? static_cast<int>(status) : kWorkerCatalog;
  CatalogEntryStream out(output);
  FdbWriteRequest request;
  request.header = &header;
  request.first_dimension = reader.first;
  request.pool = work.get();
  request.work_divisor = 2 * n + 8;    // the key record of the converted trie
  request.keep_member_doubles = true;  // a type 2 FDB's per-member values are data, not scratch
  int engine_failure = 0;
  // The failure is remembered outside the callback so that an engine error can be told from a
  // catalog error once the write has returned.
  request.save_engine = [&](FdbByteStream&, double* item_length, double* total_length) {
    engine_failure = engine.save_trie(trie, output, 0, item_length, total_length);
    return engine_failure != 0 ? kWorkerEngineFailed : 0;
  };
  int written = fdb_write_description(out, request);
  if (written != 0) {
    ycclose(output, 1);
    return written == kFdbReadNoMemory          ? kWorkerNoMemory
           : written == kFdbReadCipherOrVersion ? -1
           : engine_failure != 0                ? kWorkerEngineFailed
                                                : kWorkerCatalog;
  }
  // The write may return 0 although errors were logged during the run; the output is then not
  // reported as converted.
  if (errors.logged(common::fdb_name_for_messages(output200, 200))) {
    ycclose(output, 1);
    return kWorkerLogged;
  }
  // The success message waits for the close, which can itself fail.
  if (ycclose(output, 0) != 0) return kWorkerCatalog;
  ypmlog(voq::msg583::kConvertedWritten);
  return 0;
}

}  // namespace voq::summary
