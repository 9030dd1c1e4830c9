// read_zell_database and close_zell_database (contract in zell_database.h).
//
// The member is outside input: every count, length, offset and position is checked against the
// member's size before it sizes an allocation or a read, and a member that does not hold together
// fails with kZellReadFailed and message 584/96 naming what is wrong. The password decision ("no
// password" = 16 zero bytes or 16 blanks) is taken on the stored bytes, before anything is
// deciphered, so a blank field is never deciphered into garbage.
#include <algorithm>
#include <cstring>
#include <new>

#include "common/stored_cipher.h"
#include "cube/database/crossing_query.h"
#include "cube/database/zell_database.h"
#include "voqhost/catalog.h"
#include "voqhost/jump.h"
#include "voqhost/memory.h"
#include "voqhost/message_ids.h"
#include "voqhost/messages.h"
#include "voqhost/representation.h"

namespace voq::cube {

namespace {

// Loads a member front to back into a ZellDatabase whose memory comes from one pool. A
// MemberReader carries the byte position through the header, variables, classes and hierarchies,
// so these stages must run in stored order. The owner stamp and the password are settled before
// any count sizes an allocation, and classes precede hierarchies because hierarchy class names are
// looked up in the class chain. A failing stage returns its code at once and leaves the partly
// built database to be closed by the caller. The ownership query reuses the header stage on a
// temporary database.
constexpr int32_t kMaxWidth = 65535;

// Tracks how far the member has been read and allocates from the database's pool. The position is
// counted here and starts at 0, so the member must be positioned at its start and entry_size set
// before the first read; read_header does both.
class MemberReader {
 public:
  MemberReader(ZellDatabase* db) : db_(db) {}

  // Reads length bytes at the current position; kZellReadFailed after yprlog on failure.
  int read(void* buffer, int64_t length) {
    // Comparing the length with what is left, instead of adding it to the position, cannot
    // overflow even for a huge length.
    if (length < 0 || length > remaining()) return damaged("a record runs past the end of the member");
    if (length == 0) return 0;
    if (long rc = ycread(db_->entry, buffer, static_cast<std::size_t>(length)); rc != 0) {
      yprlog(rc);
      return kZellReadFailed;
    }
    position_ += length;
    return 0;
  }
  int64_t remaining() const { return db_->entry_size - position_; }

  // Logs the reason and returns the result code together, so that a failed check is a single
  // return statement.
  static int damaged(const char* what) {
    ypmlog(msg584::kCannotOpen, what);
    return kZellReadFailed;
  }

  // A size of 0 is raised to 1 so that a database without classes or variables still gets a block,
  // and null means only that memory ran out. The message is logged here; callers just return
  // kZellNoMemory. Blocks are not freed one by one but go with the pool.
  void* allocate(int64_t size) {
    void* p = ymalloc(db_->pool, static_cast<std::size_t>(std::max<int64_t>(size, 1)), kYmZero);
    if (p == nullptr) log_zell_out_of_memory();
    return p;
  }

 private:
  ZellDatabase* db_;
  int64_t position_ = 0;
};

bool all_bytes(const char* field, int n, char c) {
  return std::all_of(field, field + n, [c](char x) { return x == c; });
}

// The upper limit is 2^53, up to which a double holds every whole number exactly. The range test
// comes first because casting a larger value or a NaN to int64_t would be undefined; a NaN fails
// the first comparison. A fraction such as 100.5 fails the last one, since it casts to 100.
bool valid_position(double p) {
  return p >= 0 && p <= 9007199254740992.0 && p == static_cast<double>(static_cast<int64_t>(p));
}

// The value block of a class: stored (and maybe enciphered) bytes into a new block of room bytes.
int read_block(MemberReader& reader, int64_t plain, int64_t stored, int64_t room, bool enciphered,
               char** block) {
  // Checked before the allocation, so that a false stored length fails as damage instead of asking
  // for that much memory.
  if (stored > reader.remaining()) return MemberReader::damaged("a value block runs past the end");
  // Deciphering happens in place, so the block must hold the longer of the stored form and the
  // final form. Three values of width 8 need room for 32 bytes with Total; a stored length of 40
  // makes the block 40.
  auto* p = static_cast<char*>(reader.allocate(std::max(stored, room)));
  if (p == nullptr) return kZellNoMemory;
  *block = p;
  if (int rc = reader.read(p, stored); rc != 0) return rc;
  // A class without values has nothing to decipher, even when its stored length is not 0.
  if (enciphered && plain > 0) {
    if (decipher_buffer(p, static_cast<int32_t>(stored), static_cast<int32_t>(plain)) != 0) {
      ypmlog(msg584::kBlockNotDeciphered);
      return -1;
    }
  }
  return 0;
}

// Reads each class record followed by its value blocks. A class's place in the chain equals its
// index in class_array, and this is the number that hierarchies refer to.
int read_classes(MemberReader& reader, ZellDatabase* db, bool has_password) {
  const int32_t n_classes = db->header.class_count;
  db->class_array = static_cast<ZellClassRecord**>(reader.allocate(int64_t{8} * n_classes));
  if (db->class_array == nullptr) return kZellNoMemory;
  ZellClassRecord* last = nullptr;
  uint8_t record[kZellClassRecordLength];
  for (int32_t i = 0; i < n_classes; ++i) {
    auto* c = static_cast<ZellClassRecord*>(reader.allocate(sizeof(ZellClassRecord)));
    if (c == nullptr) return kZellNoMemory;
    // The record is constructed and linked before its fields are read, with its block pointers
    // still null, so the chain is well formed if a later step fails.
    new (c) ZellClassRecord();
    (last != nullptr ? last->next : db->classes) = c;
    last = c;
    db->class_array[i] = c;
    if (int rc = reader.read(record, kZellClassRecordLength); rc != 0) return rc;
    decode_class(record, db->big_endian, c);
    if (c->type != kClassNumeric && c->type != kClassCharacter) return MemberReader::damaged("a class type");
    if (c->raw_kept != 0 && c->raw_kept != 1) return MemberReader::damaged("a class's raw flag");
    // The largest int32 is refused because one more is added below for the Total value.
    if (c->value_count < 0 || c->value_count == INT32_MAX) return MemberReader::damaged("a value count");
    if (c->value_width < 1 || c->value_width > kMaxWidth) return MemberReader::damaged("a value width");
    // A numeric class's raw values are doubles, and the byte swap below steps through them 8 bytes
    // at a time, so no other width can be accepted.
    if (c->raw_kept == 1 &&
        (c->raw_width < 1 || c->raw_width > kMaxWidth || (c->type == kClassNumeric && c->raw_width != 8)))
      return MemberReader::damaged("a raw value width");
    if (c->values_stored_length < 0 || c->raw_stored_length < 0)
      return MemberReader::damaged("a stored block length");

    // The product is taken in 64 bits, since a large count times a width of up to 65535 exceeds
    // int32. value_count is still the stored count here: 3 values of width 8 give 24 bytes.
    const int64_t plain = int64_t{c->value_count} * c->value_width;
    if (plain > reader.remaining()) return MemberReader::damaged("a value block runs past the end");
    int64_t stored = plain;
    if (has_password) {
      // A recorded length of 0 means that the length follows from the plain size. A longer
      // recorded length is accepted, a shorter one could not hold the enciphered values.
      stored = c->values_stored_length != 0 ? c->values_stored_length : cipher_stored_length(plain);
      if (stored < cipher_stored_length(plain))
        return MemberReader::damaged("an enciphered block is too short");
    }
    // The room includes one extra value for Total, which the member does not store.
    if (int rc = read_block(reader, plain, stored, plain + c->value_width, has_password, &c->values); rc != 0)
      return rc;
    static constexpr char kTotal[] = "Total";
    // Total is written after deciphering, because the stored bytes may reach into its place. Width
    // 8 gives the word and three blanks, width 3 gives "Tot"; no terminating NUL is copied.
    std::memset(c->values + plain, ' ', static_cast<std::size_t>(c->value_width));
    std::memcpy(c->values + plain, kTotal,
                std::min<std::size_t>(5, static_cast<std::size_t>(c->value_width)));

    if (c->raw_kept == 1) {
      const int64_t raw_plain = int64_t{c->value_count} * c->raw_width;
      if (raw_plain > reader.remaining()) return MemberReader::damaged("a raw block runs past the end");
      // Numeric raw blocks are stored plain even in a database with a password, so deciphering one
      // would destroy its values.
      const bool enciphered = has_password && c->type == kClassCharacter;
      int64_t raw_stored = raw_plain;
      if (enciphered) {
        raw_stored = c->raw_stored_length != 0 ? c->raw_stored_length : cipher_stored_length(raw_plain);
        if (raw_stored < cipher_stored_length(raw_plain))
          return MemberReader::damaged("an enciphered block is too short");
      }
      if (int rc = read_block(reader, raw_plain, raw_stored, raw_plain, enciphered, &c->raw_values); rc != 0)
        return rc;
      // Each double is loaded with its bytes reversed and stored back in the same 8 bytes, so
      // later code can read the block as the host's doubles.
      if (c->type == kClassNumeric && db->big_endian) {
        auto* bytes = reinterpret_cast<uint8_t*>(c->raw_values);
        for (int32_t v = 0; v < c->value_count; ++v)
          store_double(bytes + 8 * v, load_double(bytes + 8 * v, true));
      }
    }
    // This must stay the last step for the class, as both block sizes above use the stored count.
    // With 3 stored values the count becomes 4 and Total has number 3.
    c->value_count += 1;
  }
  return 0;
}

// Reads the hierarchy records, resolves their class names and settles where their cells start. For
// a database that is not private, position32 is used only when the header does not say that
// `position` is stored.
int read_hierarchies(MemberReader& reader, ZellDatabase* db, bool positions_from_32, bool positions_stored) {
  const ZellHeader& h = db->header;
  db->hierarchies =
      static_cast<ZellHierarchy*>(reader.allocate(int64_t{sizeof(ZellHierarchy)} * h.hierarchy_count));
  if (db->hierarchies == nullptr) return kZellNoMemory;
  const int32_t length = hierarchy_record_length(h.class_count);
  // One buffer serves all records; its length depends on the class count, so it comes from the
  // pool and stays there until the database is closed.
  auto* record = static_cast<uint8_t*>(reader.allocate(length));
  if (record == nullptr) return kZellNoMemory;
  for (int32_t i = 0; i < h.hierarchy_count; ++i) {
    ZellHierarchy* y = new (&db->hierarchies[i]) ZellHierarchy();
    // decode_hierarchy copies names for every class of the database, however few this hierarchy
    // crosses, so the room follows the header's count and must be set before decoding.
    y->class_names = static_cast<char*>(reader.allocate(int64_t{8} * h.class_count));
    if (y->class_names == nullptr) return kZellNoMemory;
    if (int rc = reader.read(record, length); rc != 0) return rc;
    decode_hierarchy(record, db->big_endian, h.class_count, y);
    // A count above the database's would make the name lookup below run past class_names.
    if (y->class_count < 0 || y->class_count > h.class_count || y->cell_count < 0)
      return MemberReader::damaged("a hierarchy's class or cell count");
    y->class_index = static_cast<int32_t*>(reader.allocate(int64_t{4} * y->class_count));
    if (y->class_index == nullptr) return kZellNoMemory;
    for (int32_t k = 0; k < y->class_count; ++k) {
      if (find_zell_class(db, y->class_names + 8 * k, &y->class_index[k]) == nullptr)
        return MemberReader::damaged("a hierarchy names an unknown class");
    }
    // A private database keeps its positions in position32, unless the position did not fit there.
    if (positions_from_32 ? y->position32 != -1 : !positions_stored) y->position = y->position32;
    // With 10 statistics and 2 classes a cell takes 88 bytes, so 100 cells take 8800. The limits
    // on the header's counts keep this product within 64 bits.
    const int64_t cells = int64_t{y->cell_count} * cell_record_length(h.statistic_count, y->class_count);
    // The position is validated before it is cast. A hierarchy without cells needs a valid number
    // here, but not one inside the member.
    if (!valid_position(y->position) ||
        (y->cell_count > 0 && static_cast<int64_t>(y->position) + cells > db->entry_size))
      return MemberReader::damaged("a hierarchy's cells lie outside the member");
  }
  return 0;
}

// The representation header, the two length words and the header record, decoded into db->header;
// the stored password field goes to stored_password.
int read_header(MemberReader& reader, ZellDatabase* db, char* stored_password) {
  host_repr_native_header(db->native_header, 0);
  // Returns to the start, so that the reader's count of 0 is true wherever the member was left by
  // earlier reads.
  if (long rc = ycpntd(db->entry, 0.0); rc != 0) {
    yprlog(rc);
    return kZellReadFailed;
  }
  // Must precede the first read, because the reader measures what is left against this size.
  db->entry_size = host_entry_size(db->entry);
  if (int rc = reader.read(db->stored_header, 24); rc != 0) return rc;
  if (db->stored_header[0] > 24) return MemberReader::damaged("the representation header");
  RepresentationTraits stored, native;
  host_repr_read_header(db->native_header, &native);
  // The decoders load integers of 4 bytes and doubles of 8, so a member with other sizes is
  // refused.
  if (!host_repr_read_header(db->stored_header, &stored) || stored.int_size != 4 || stored.double_size != 8)
    return MemberReader::damaged("a representation this host does not read");
  // The flag tells whether the member differs from this host, and every later decoding step relies
  // on it.
  db->big_endian = stored.big_endian != native.big_endian;

  uint8_t words[8];
  if (int rc = reader.read(words, 8); rc != 0) return rc;
  // This also confirms the byte order: with the wrong one, 900 would be read as 0x84030000 and
  // refused.
  if (load_int32(words, db->big_endian) != kZellHeaderLength ||
      load_int32(words + 4, db->big_endian) != kZellPasswordOffset)
    return MemberReader::damaged("the header length or password offset");

  uint8_t bytes[kZellHeaderLength];
  if (int rc = reader.read(bytes, kZellHeaderLength); rc != 0) return rc;
  // The copy lets the password be checked while header.password keeps the stored, enciphered
  // bytes.
  std::memcpy(stored_password, bytes + kZellPasswordOffset, kZellPasswordLength);
  decode_header(bytes, db->big_endian, &db->header);
  return 0;
}

int read_database(ZellDatabase* db, const char* password8, double stamp) {
  MemberReader reader(db);
  char stored_password[kZellPasswordLength];
  if (int rc = read_header(reader, db, stored_password); rc != 0) return rc;
  const bool has_password = !all_bytes(stored_password, kZellPasswordLength, '\0') &&
                            !all_bytes(stored_password, kZellPasswordLength, ' ');
  ZellHeader& h = db->header;

  // Either mark is enough to make the database private, and private databases skip the version
  // check below.
  const bool private_db = h.version == kZellVersionPrivate || (h.flags & kZellFlagPrivate) != 0;
  if (private_db) {
    if (h.owner_stamp != stamp) {
      ypmlog(msg584::kCannotOpen,
             "a private database of another model, which only that model opens; summarise the same data "
             "in this model with _SUMMARY_ZELL_ (into a name of its own) instead");
      return kZellForeignPrivate;
    }
  } else if (h.version != kZellVersion609 && h.version != kZellVersion611) {
    return MemberReader::damaged("another version");
  }

  if (!has_password) {
    // A password given for a database that has none is refused too, not ignored.
    if (password8 != nullptr) {
      ypmlog(msg584::kPasswordRefused);
      return kZellPasswordRefused;
    }
  } else {
    char field[kZellPasswordLength];
    // decipher_in_place overwrites its input, so it works on a copy that afterwards holds 8 plain
    // characters.
    std::memcpy(field, stored_password, kZellPasswordLength);
    if (decipher_in_place(field, kZellPasswordLength, 8) != 0) {
      ypmlog(msg584::kPasswordNotDeciphered);
      return -1;
    }
    // A missing password counts as no match, so the caller gets the same refusal as for a wrong
    // one.
    const bool match = password8 != nullptr && std::memcmp(field, password8, 8) == 0;
    std::memset(field, 0, sizeof field);
    if (!match) {
      ypmlog(msg584::kPasswordRefused);
      return kZellPasswordRefused;
    }
  }

  // Counts and lengths: the records they announce must fit in the member.
  if (h.class_count < 0 || h.variable_count < 0 || h.hierarchy_count < 0 || h.statistic_count < 0 ||
      h.class_count > (INT32_MAX - kZellHierarchyFixedLength) / 8 || h.statistic_count > INT32_MAX / 8)
    return MemberReader::damaged("a negative or huge count");
  // The limits just checked keep 288 + 8 x class_count and 8 x statistic_count within int32, so
  // both can be computed here without overflow.
  if (h.variable_record_length != kZellVariableRecordLength ||
      h.class_record_length != kZellClassRecordLength ||
      h.hierarchy_record_length != hierarchy_record_length(h.class_count) ||
      h.cell_statistics_length != 8 * h.statistic_count)
    return MemberReader::damaged("a record length");
  // Two variables, 3 classes and 4 hierarchies announce 1352 + 1020 + 1248 = 3620 bytes. This is a
  // lower bound without the value blocks, which read_classes checks one by one.
  const int64_t records = int64_t{h.variable_count} * kZellVariableRecordLength +
                          int64_t{h.class_count} * kZellClassRecordLength +
                          int64_t{h.hierarchy_count} * h.hierarchy_record_length;
  if (records > reader.remaining()) return MemberReader::damaged("more records than the member holds");

  db->variables = static_cast<ZellVariableRecord*>(
      reader.allocate(int64_t{sizeof(ZellVariableRecord)} * h.variable_count));
  db->variable_statistic_offset = static_cast<int32_t*>(reader.allocate(int64_t{4} * h.variable_count));
  if (db->variables == nullptr || db->variable_statistic_offset == nullptr) return kZellNoMemory;
  int32_t statistics = 0;
  uint8_t record[kZellVariableRecordLength];
  for (int32_t i = 0; i < h.variable_count; ++i) {
    if (int rc = reader.read(record, kZellVariableRecordLength); rc != 0) return rc;
    ZellVariableRecord* v = new (&db->variables[i]) ZellVariableRecord();
    decode_variable(record, db->big_endian, v);
    // Bits outside the eight base statistics are not counted by statistic_bits, so they would pass
    // the total below unnoticed.
    if ((v->statistic_mask & ~kBaseAll) != 0) return MemberReader::damaged("a statistic mask");
    // The offset is the sum of the counts before this variable: masks 0x0A and 0x3B keep 2 and 5
    // statistics, giving offsets 0 and 2 and a total of 7.
    db->variable_statistic_offset[i] = statistics;
    statistics += v->variable_statistic_count;
  }
  // Cell lengths are computed from the header's count while offsets come from the masks; if they
  // disagreed, the keys would be sought at the wrong place in a cell.
  if (statistics != h.statistic_count) return MemberReader::damaged("the statistic count");

  if (int rc = read_classes(reader, db, has_password); rc != 0) return rc;
  if (int rc = read_hierarchies(reader, db, private_db, (h.flags & kZellFlagPositionsStored) != 0); rc != 0)
    return rc;

  const int64_t n = std::max(h.class_count, 1);
  db->key_positions = static_cast<int32_t*>(reader.allocate(4 * n));
  db->key_buffer = static_cast<int32_t*>(reader.allocate(4 * n));
  db->query_names = static_cast<char*>(reader.allocate(8 * n));
  db->query_selections = static_cast<ClassSelection**>(reader.allocate(8 * n));
  // 168 bytes are the 21 doubles of one variable.
  db->statistic_work = static_cast<double*>(reader.allocate(int64_t{168} * std::max(h.variable_count, 1)));
  if (db->key_positions == nullptr || db->key_buffer == nullptr || db->query_names == nullptr ||
      db->query_selections == nullptr || db->statistic_work == nullptr)
    return kZellNoMemory;
  return 0;
}

}  // namespace

int read_zell_database(ZellDatabase** database, CatalogEntry* member, const char* password8, double stamp) {
  // The ZellDatabase itself lies in this pool, so deleting the pool releases the structure too.
  HostPool* pool = ympoolc(0x7fbc, 0x7fbc, 0);
  void* block = pool != nullptr ? ymalloc(pool, sizeof(ZellDatabase), kYmZero) : nullptr;
  // On this path *database is not set, so a caller that closes it regardless must have started
  // with null.
  if (block == nullptr) {
    ympoold(pool);
    return log_zell_out_of_memory();
  }
  auto* db = new (block) ZellDatabase();
  db->pool = pool;
  db->entry = member;
  *database = db;
  return read_database(db, password8, stamp);
}

// False is also the answer when memory runs out or the header cannot be read, so it does not prove
// that the member can be opened. The member is left positioned after its header.
bool zell_member_private_to_another(CatalogEntry* member, double stamp) {
  HostPool* pool = ympoolc(0x7fbc, 0x7fbc, 0);
  void* block = pool != nullptr ? ymalloc(pool, sizeof(ZellDatabase), kYmZero) : nullptr;
  if (block == nullptr) {
    ympoold(pool);
    return false;
  }
  auto* db = new (block) ZellDatabase();
  db->pool = pool;
  db->entry = member;
  MemberReader reader(db);
  char stored_password[kZellPasswordLength];
  // The order matters: version, flags and stamp mean something only once read_header has
  // succeeded.
  const bool other =
      read_header(reader, db, stored_password) == 0 &&
      (db->header.version == kZellVersionPrivate || (db->header.flags & kZellFlagPrivate) != 0) &&
      db->header.owner_stamp != stamp;
  std::memset(stored_password, 0, sizeof stored_password);
  ympoold(pool);
  return other;
}

int log_zell_out_of_memory() {
  ypmlog(msg584::kOutOfMemory);
  // What ran out when the host's pools noted it, else the database's own memory.
  host_log_out_of_memory(false, host_out_of_memory_noted() ? nullptr : "the memory of the ZELL database");
  return kZellNoMemory;
}

int close_zell_database(ZellDatabase* database) {
  if (database == nullptr) return 0;
  // The sets are released first, because their blocks and the links between them lie in the
  // database's pool, which goes next.
  for (CellSet* set = database->first_cell_set; set != nullptr; set = set->next) free_cell_set(set);
  ympoold(database->pool);
  return 0;
}

// Compares all 8 characters as they stand, so the name must be blank-padded and in the stored
// case. The first match wins if a name occurs twice, and an unknown name sets the index to -1.
ZellClassRecord* find_zell_class(const ZellDatabase* database, const char* name8, int32_t* index) {
  int32_t i = 0;
  for (ZellClassRecord* c = database->classes; c != nullptr && i < database->header.class_count;
       c = c->next, ++i) {
    if (std::memcmp(c->name, name8, 8) == 0) {
      if (index != nullptr) *index = i;
      return c;
    }
  }
  if (index != nullptr) *index = -1;
  return nullptr;
}

}  // namespace voq::cube
