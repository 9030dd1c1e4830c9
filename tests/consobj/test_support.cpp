/*
 * Builds the stored inputs of the tests and reads results back for comparison. Rows become a data
 * set through a put list and one reused row buffer. Dimensions, with or without cells, become an
 * FDB entry: the description is assembled in a host pool, cells go into an engine handle, and the
 * description writer stores both. Reading back turns the stored description into plain vectors and
 * probes the engine data for cells. The hierarchy helpers build rows in memory only, and their
 * output is meant for the data set writer. A failed ASSERT leaves just the helper it is in, so the
 * calling test carries on.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "common/fdb_description.h"
#include "common/fdb_entry.h"
#include "common/fdb_handle.h"
#include "common/fdb_producer.h"
#include "engine_calls.h"
#include "frame.h"
#include "support/stored_fdb.h"
#include "voqhost/catalog.h"
#include "voqhost/jump.h"
#include "voqhost/modules.h"
#include "voqhost/strings.h"
#include "voqtrie/engine.h"

namespace consobj_test {

Value missing() {
  return host_missing_value();
}

// Values pair with variables by position: values beyond the last variable are ignored, and rows
// are added in the order given.
void write_data_set(const std::string& name, const std::vector<Var>& vars, const std::vector<Row>& rows,
                    const std::string& type) {
  long status = 0;
  DataSet* ds = host_dataset_open(name, kDataSetOutput, &status);
  ASSERT_NE(ds, nullptr) << name;
  PutList* pl = nullptr;
  ASSERT_EQ(yvputi(ds, static_cast<int>(vars.size()), &pl), 0);
  std::vector<int> offsets;
  int offset = 0;
  for (const Var& v : vars) {
    VariableAttributes a{};
    yvnamei(&a);
    // Names are blank-padded to 8 bytes and copied without a length check, so a variable name may
    // have at most 8 characters.
    std::memset(a.name, ' ', 8);
    std::memcpy(a.name, v.name.data(), v.name.size());
    a.type = v.numeric ? kVariableNumeric : kVariableCharacter;
    const int length = v.numeric ? 8 : v.width;
    a.length = static_cast<int16_t>(length);
    ASSERT_EQ(yvputd(pl, &a, offset, 0, length), 0) << v.name;
    offsets.push_back(offset);
    // Each variable starts on an 8-byte boundary: a text of width 12 takes (12 + 7) / 8 * 8 = 16
    // bytes, so the next variable after offset 0 starts at 16.
    offset += (length + 7) / 8 * 8;
  }
  ASSERT_EQ(yvpute(pl), 0);
  if (!type.empty()) {
    ASSERT_EQ(host_dataset_set_type(ds, type, ""), 0);
  }
  std::vector<char> row(static_cast<std::size_t>(offset));
  for (const Row& r : rows) {
    // The buffer is shared by all rows; blanking it pads short texts and keeps the previous row's
    // text from showing through.
    std::fill(row.begin(), row.end(), ' ');
    for (std::size_t i = 0; i < vars.size() && i < r.size(); ++i) {
      char* at = row.data() + offsets[i];
      if (vars[i].numeric) {
        // A text given for a numeric variable is stored as the missing value.
        double d = std::holds_alternative<double>(r[i]) ? std::get<double>(r[i]) : host_missing_value();
        std::memcpy(at, &d, 8);
      } else if (std::holds_alternative<std::string>(r[i])) {
        const std::string& s = std::get<std::string>(r[i]);
        // Texts longer than the variable's width are cut to it.
        std::memcpy(at, s.data(), std::min<std::size_t>(s.size(), static_cast<std::size_t>(vars[i].width)));
      }
    }
    ASSERT_EQ(yyvput(pl, row.data()), 0);
    ASSERT_EQ(host_dataset_add(ds), 0);
  }
  ASSERT_EQ(yoclose(ds, 0), 0);
}

namespace {

// The FDB LIBRARY.MEMBER opened with mode and password (empty: none), or null.
CatalogEntry* open_fdb(const std::string& library, const std::string& member, int32_t mode,
                       const std::string& password) {
  const std::string name = library + "." + member;
  std::string password8 = password;
  // The password is passed without a length, so it is brought to exactly 8 bytes: shorter ones are
  // blank-padded, longer ones cut.
  password8.resize(8, ' ');
  return open_fdb_entry_named(name.data(), static_cast<int32_t>(name.size()), mode, password8.data(),
                              nullptr);
}

// EXPECT is used because ASSERT cannot appear in a function that returns a value; a failed load is
// recorded and the calls are still returned.
EngineCalls loaded_engine() {
  module_globals.cross_module_dispatcher = &host_dispatch;  // a test program has no image entry
  EXPECT_EQ(engine_load(), 0);
  return engine_calls();
}

void free_handle(tcb* t) {
  engine_release(t);
}

// Shared by both public FDB writers. Null cells means a description without engine data; a
// non-null but empty map still creates a handle and saves it.
void write_fdb(const std::string& library, const std::string& member, const std::vector<FlatDimension>& dims,
               const CellMap* cells, int fdb_type, const std::string& password, double missing_marker) {
  // Owns the dimensions and all their arrays, so it must outlive the description write and is
  // deleted last.
  HostPool* pool = ympoolc(32700, 32700, 0);
  std::vector<FdbDimension*> slots;
  for (const FlatDimension& fd : dims) {
    auto* d = static_cast<FdbDimension*>(ymalloc(pool, sizeof(FdbDimension), kYmZero));
    new (d) FdbDimension();
    std::memset(d->name, ' ', 32);
    std::memcpy(d->name, fd.name.data(), fd.name.size());
    d->member_count = static_cast<int32_t>(fd.labels.size());
    d->long_width = fd.width;
    // One block holds all labels at a stride of the width, label i at i * width. Labels must not
    // be longer than the width; the extra byte keeps the request non-empty for a dimension without
    // members.
    d->long_labels = static_cast<char*>(ymalloc(pool, fd.labels.size() * fd.width + 1, kYmZero));
    std::memset(d->long_labels, ' ', fd.labels.size() * fd.width);
    for (std::size_t i = 0; i < fd.labels.size(); ++i)
      std::memcpy(d->long_labels + i * fd.width, fd.labels[i].data(), fd.labels[i].size());
    d->type_letter = fd.type;
    // Here levels needs one entry per member, as do ids and signs unless they are empty. Account
    // types are looked at only inside this branch, so a dimension without levels ignores them.
    if (!fd.levels.empty()) {
      const std::size_t n = fd.labels.size();
      d->level_count = 1;
      d->id_width = 8;
      d->ids = static_cast<char*>(ymalloc(pool, n * 8 + 1, kYmZero));
      std::memset(d->ids, ' ', n * 8);
      d->levels = static_cast<int16_t*>(ymalloc(pool, n * 2 + 2, kYmZero));
      d->signs = static_cast<int16_t*>(ymalloc(pool, n * 2 + 2, kYmZero));
      for (std::size_t i = 0; i < n; ++i) {
        const std::string& id = fd.ids.empty() ? fd.labels[i] : fd.ids[i];
        // IDs are cut to 8 bytes, which matters when longer labels stand in for them: two labels
        // with the same first 8 characters get the same ID.
        std::memcpy(d->ids + i * 8, id.data(), std::min<std::size_t>(id.size(), 8));
        d->levels[i] = static_cast<int16_t>(fd.levels[i]);
        d->signs[i] = static_cast<int16_t>(fd.signs.empty() ? 1 : fd.signs[i]);
        // Running maximum: levels 1, 2, 3, 2 give 3.
        d->deepest_level = std::max<int32_t>(d->deepest_level, fd.levels[i]);
      }
      if (!fd.account_types.empty()) {
        d->account_types = static_cast<int16_t*>(ymalloc(pool, n * 2 + 2, kYmZero));
        for (std::size_t i = 0; i < n && i < fd.account_types.size(); ++i)
          d->account_types[i] = fd.account_types[i];
      }
    }
    // Linked before the push, while back() is still the preceding dimension.
    if (!slots.empty()) slots.back()->next = d;
    slots.push_back(d);
  }
  FdbHeader header{};
  std::memset(header.description, ' ', sizeof header.description);
  header.fdb_type = fdb_type;
  header.missing_marker = missing_marker;
  CatalogEntry* entry = open_fdb(library, member, kEntryCreate, password);
  ASSERT_NE(entry, nullptr);
  CatalogEntryStream out(entry);
  FdbWriteRequest request;
  request.header = &header;
  request.first_dimension = slots.empty() ? nullptr : slots.front();
  request.pool = pool;
  // Doubles are taken from the first dimension only; those given on later ones are ignored.
  if (!slots.empty() && !dims.front().doubles.empty()) {
    const std::size_t n = dims.front().labels.size();
    auto* values = static_cast<double*>(ymalloc(pool, n * 8 + 8, kYmZero));
    for (std::size_t i = 0; i < n && i < dims.front().doubles.size(); ++i)
      values[i] = dims.front().doubles[i];
    slots.front()->member_doubles = values;
    request.keep_member_doubles = true;
  }
  tcb* t = nullptr;
  EngineCalls calls{};
  if (cells != nullptr) {
    calls = loaded_engine();
    // The handle's own error_jump does not exist until create has returned, so creation is guarded
    // with a local buffer and the inserts below with the handle's.
    JumpBuffer local;
    ASSERT_EQ(
        host_guarded(local, [&] { t = calls.create(static_cast<int32_t>(dims.size()), 1, 0, 0, nullptr); }),
        0);
    // Set before any insert, so that the handle and the header carry the same missing marker.
    t->missing_value = header.missing_marker;
    ASSERT_EQ(host_guarded(t->error_jump,
                           [&] {
                             // The key has 4 bytes per dimension, 12 for three, so each cell key
                             // must have exactly one number per dimension.
                             TrieItem* item = calls.new_item(t, 4 * static_cast<int32_t>(dims.size()), 8);
                             for (const auto& [key, value] : *cells) {
                               std::copy(key.begin(), key.end(), item->key);
                               item->values[0] = value;
                               // One item is refilled for every cell. The insert receives the
                               // address of this pointer and could redirect it, so it is pointed
                               // at the item anew each time.
                               TrieItem* ref = item;
                               calls.insert_item(t, &ref);
                             }
                           }),
              0);
    // The saver refers to the open entry and the handle, so both must stay alive until the
    // description has been written.
    request.save_engine = fdb_engine_saver(entry, t);
  }
  ASSERT_EQ(fdb_write_description(out, request), 0);
  ASSERT_EQ(ycclose(entry, 0), 0);
  if (t != nullptr) free_handle(t);
  ympoold(pool);
}

}  // namespace

void write_flat_fdb(const std::string& library, const std::string& member,
                    const std::vector<FlatDimension>& dims, const std::string& password) {
  write_fdb(library, member, dims, nullptr, 1, password, host_missing_value());
}

// Comparing bits is stricter than comparing doubles: 0.0 and -0.0 differ, and so do NaNs with
// different payloads.
std::map<std::vector<int32_t>, uint64_t> cell_bits(const CellMap& cells) {
  std::map<std::vector<int32_t>, uint64_t> bits;
  for (const auto& [key, value] : cells) bits.emplace(key, std::bit_cast<uint64_t>(value));
  return bits;
}

void write_fdb_with_cells(const std::string& library, const std::string& member,
                          const std::vector<FlatDimension>& dims, const CellMap& cells, int fdb_type,
                          const std::string& password, double missing_marker) {
  write_fdb(library, member, dims, &cells, fdb_type, password, missing_marker);
}

// Returns the first match if labels repeat. A -1 from dimension() converts to a huge index and so
// yields -1 here too, which lets the two calls be chained.
int32_t ReadFdb::member(std::size_t d, const std::string& label) const {
  if (d >= dims.size()) return -1;
  for (std::size_t m = 0; m < dims[d].labels.size(); ++m)
    if (dims[d].labels[m] == label) return static_cast<int32_t>(m);
  return -1;
}

int32_t ReadFdb::dimension(const std::string& name) const {
  for (std::size_t d = 0; d < dims.size(); ++d)
    if (dims[d].name == name) return static_cast<int32_t>(d);
  return -1;
}

// When the entry cannot be opened, only rc is set and the rest stays at its defaults. Check rc
// first: reading the cells can also change it.
ReadFdb read_fdb(const std::string& library, const std::string& member, const std::string& password) {
  ReadFdb back;
  test_support::StoredFdb fdb(library + "." + member, password);
  back.rc = fdb.rc();
  if (back.rc != 0) return back;
  const FdbDescription& description = fdb.description();
  back.header = description.header;
  std::vector<int32_t> counts;
  for (FdbDimension* d = description.first_dimension; d != nullptr; d = d->next) {
    ReadFdb::Dim dim;
    dim.name = host_trim(d->name, 32);
    dim.type = d->type_letter;
    for (int32_t m = 0; m < d->member_count; ++m) {
      dim.labels.push_back(host_trim(d->long_labels + std::size_t(m) * d->long_width, d->long_width));
      // IDs, levels and signs are optional in the description; their vectors stay empty when the
      // array is absent.
      if (d->ids) dim.ids.push_back(host_trim(d->ids + std::size_t(m) * d->id_width, d->id_width));
      if (d->levels) dim.levels.push_back(d->levels[m]);
      if (d->signs) dim.signs.push_back(d->signs[m]);
    }
    counts.push_back(d->member_count);
    back.dims.push_back(std::move(dim));
  }
  // Every member combination, the last position fastest.
  std::vector<test_support::CellKey> keys;
  bool empty = counts.empty();
  // A dimension with no members has no combinations. The counting loop relies on this check, since
  // an incremented position would never equal a count of 0.
  for (int32_t c : counts) empty |= c == 0;
  for (std::vector<int32_t> key(counts.size(), 0); !empty;) {
    keys.push_back(key);
    // Counts like an odometer. With counts 2 and 3, {0,2} wraps its last position and becomes
    // {1,0}; {1,2} wraps both, leaving p at 0, which ends the loop. The number of keys is the
    // product of the counts, so large dimensions get expensive.
    std::size_t p = key.size();
    while (p > 0 && ++key[p - 1] == counts[p - 1]) key[--p] = 0;
    if (p == 0) break;
  }
  back.cells = fdb.cells(keys, &back.rc);
  return back;
}

// The order must match the positions hierarchy_group fills: label, ID, number, type, account type,
// mapping.
std::vector<Var> hierarchy_vars(bool with_accttype, bool with_mapto) {
  std::vector<Var> v = {{"DESCR", false, 12}, {"NODE_ID", false, 8}, {"SIGN", true, 8}, {"TYPE", false, 1}};
  if (with_accttype) v.push_back({"ACCTTYPE", false, 1});
  if (with_mapto) v.push_back({"MAPTO", false, 8});
  return v;
}

// SIGN doubles as a counter: in the first row it holds the number of members, in the row after
// them the number of level entries. Three members and two level entries give 1 + 3 + 1 + 2 * 2 = 9
// rows.
std::vector<Row> hierarchy_group(const std::string& name, char type, const std::vector<Member>& members,
                                 int level_entries) {
  std::vector<Row> rows;
  rows.push_back({std::string(), name, static_cast<double>(members.size()), std::string(1, type),
                  std::string(" "), std::string()});
  for (const Member& m : members) rows.push_back({m.descr, m.id, m.sign, std::string(" "), m.acct, m.mapto});
  rows.push_back({std::string(), std::string(), static_cast<double>(level_entries), std::string(" "),
                  std::string(" "), std::string()});
  for (int e = 0; e < level_entries; ++e) {
    rows.push_back(
        {std::string("RED"), std::string(), 0.0, std::string(" "), std::string(" "), std::string()});
    rows.push_back(
        {std::string("Bold"), std::string(), 0.0, std::string(" "), std::string(" "), std::string()});
  }
  return rows;
}

// Puts named values into the variables' order. A field whose name matches no variable is dropped
// silently, so a misspelt name shows up as a blank or missing value.
std::vector<Row> rows_for(const std::vector<Var>& vars, const std::vector<Fields>& fields) {
  std::vector<Row> rows;
  for (const Fields& f : fields) {
    Row r;
    for (const Var& v : vars) {
      auto it = f.find(v.name);
      r.push_back(it != f.end() ? it->second : v.numeric ? missing() : Value(std::string()));
    }
    rows.push_back(std::move(r));
  }
  return rows;
}

std::vector<Fields> group(const std::string& name, char type, const std::vector<Fields>& members) {
  std::vector<Fields> g = {
      {{"NODE_ID", name}, {"SIGN", static_cast<double>(members.size())}, {"TYPE", std::string(1, type)}}};
  g.insert(g.end(), members.begin(), members.end());
  // This closing row is the level count, zero, so no level rows follow.
  g.push_back({{"SIGN", 0.0}});
  return g;
}

Fields member(const std::string& descr, const std::string& id, Fields more) {
  more["DESCR"] = descr;
  more["NODE_ID"] = id;
  // The label and ID arguments override entries in more, whereas a SIGN given there is kept, even
  // a missing one.
  if (!more.count("SIGN")) more["SIGN"] = 1.0;
  return more;
}

}  // namespace consobj_test
