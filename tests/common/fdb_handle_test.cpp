// The FdbHandle: an FDB of two dimensions written with its engine data through the engine module,
// read back and bound; every error code of the handle from a damaged fixture; member selections;
// combination collection.
#include "common/fdb_handle.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "frame.h"
#include "voqhost/catalog.h"
#include "voqhost/memory.h"
#include "voqhost/messages.h"
#include "voqhost/modules.h"

namespace {

// Pads with blanks up to the width and adds no terminating null; text longer than the field is
// cut.
void fill(char* field, std::size_t width, const std::string& text) {
  std::memset(field, ' ', width);
  std::memcpy(field, text.data(), std::min(width, text.size()));
}

using Cell = std::pair<std::pair<int32_t, int32_t>, double>;
// The keys are (account, period) in ascending order. Account 2 has no cell, and account 0 is the
// one with two, so the tests meet an empty member, a single cell and a list.
const std::vector<Cell> kCells = {{{0, 0}, 1.5}, {{0, 2}, 2.5}, {{1, 1}, -4}, {{3, 2}, 8}};

// The engine data of kCells: item runs (member 0's list of two, then the one-item runs of members
// 1 and 3), the three top-level records, and the head (native little-endian doubles and words).
const std::vector<uint8_t> kGoldenRegion = {
    // item stream (39 bytes)
    0x02, 0x00, 0, 0, 0, 0, 0, 0, 0xf8, 0x3f, 0x02, 0, 0, 0, 0, 0, 0, 0x04, 0x40,  // run of member 0
    0x01, 0x01, 0, 0, 0, 0, 0, 0, 0x10, 0xc0,                                      // run of (1, 1)
    0x01, 0x02, 0, 0, 0, 0, 0, 0, 0x20, 0x40,                                      // run of (3, 2)
    // index stream: records of members 0, 1, 3, then the head
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x02,  //
    0x00, 0x08, 0x13, 0x01, 0x03, 0x00, 0x80, 0x02,  //
    0x00, 0x08, 0x1d, 0x03, 0x03, 0x00, 0x80, 0x02,  //
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x08, 0, 0, 0, 0x00, 0x00, 0x00, 0x03, 0xff, 0xff, 0xff, 0xff};

// The engine module is loaded once for the suite, while each test gets its own directory, library
// definition and dimension structures. The dimensions point into the label strings and arrays of
// the same object. write_fdb stores them as an entry, open reads the description back, and the
// stored cells follow only when a test calls fdb_open_data.
class FdbHandleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    visetupds(&module_globals, nullptr, 1, "TEST    ");
    ASSERT_EQ(engine_load(), 0);
  }
  void SetUp() override {
    // The process ID keeps test processes that run side by side out of each other's directory.
    dir_ = std::filesystem::temp_directory_path() / ("voq_handle_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    ASSERT_EQ(host_define_library("HLIB", dir_), 0);
    // The call table is fetched after engine_load has succeeded for the suite; write_fdb builds
    // its trie through it.
    calls_ = engine_calls();
    fill(header_.identification, 32, "HANDLE FIXTURE");
    header_.fdb_type = 1;
    header_.inserted_cells = int32_t(kCells.size());
    fill(account_.name, 32, "ACCOUNT");
    account_.member_count = 4;
    account_.long_width = 12;
    account_.short_width = 6;
    account_.id_width = 5;
    account_.level_count = 2;
    account_.type_letter = 'A';
    account_long_ = "Total       Sales       Costs       Stock       ";
    account_short_ = "TOT   SAL   CST   STK   ";
    account_ids_ = "10000200003000040000";
    account_.long_labels = account_long_.data();
    account_.short_labels = account_short_.data();
    account_.ids = account_ids_.data();
    account_.signs = signs_;
    account_.levels = levels_;
    account_.account_types = types_;
    account_.next = &period_;
    fill(period_.name, 32, "PERIOD");
    // The period gets no level count, so short labels, IDs, signs, levels and account types are
    // left null for it.
    period_.member_count = 3;
    period_.long_width = 8;
    period_.type_letter = 'P';
    period_long_ = "JAN     FEB     MAR     ";
    period_.long_labels = period_long_.data();
  }
  void TearDown() override {
    host_undefine_library("HLIB");
    std::filesystem::remove_all(dir_);
  }

  // Builds the 24-character entry name: "golden" becomes "HLIB    golden  FDB     ". resize also
  // cuts, so test members must differ within their first 8 characters.
  static std::string descriptor(const std::string& member) {
    std::string m = member;
    m.resize(8, ' ');
    return "HLIB    " + m + "FDB     ";
  }
  std::filesystem::path path(const std::string& member) const { return dir_ / (member + ".fdb"); }
  // Gives an empty vector when the file cannot be opened, so callers that index from the end check
  // the size or rely on a write that succeeded.
  std::vector<uint8_t> bytes(const std::string& member) const {
    std::ifstream in(path(member), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  void put_bytes(const std::string& member, const std::vector<uint8_t>& b) const {
    std::ofstream out(path(member), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    // Bytes put in place by hand stand for an entry written by another program: no checksums.
    std::filesystem::remove(path(member).string() + ".sum");
  }

  // Writes the fixture FDB with the cells (or without engine data) into member.
  void write_fdb(const std::string& member, bool with_cells = true) {
    CatalogEntry* e = nullptr;
    ASSERT_EQ(ycopen(&e, descriptor(member).c_str(), kEntryCreate), 0);
    HostPool* pool = ympoolc(32700, 32700, 0);
    FdbWriteRequest request;
    request.header = &header_;
    request.first_dimension = &account_;
    request.pool = pool;
    tcb* trie = nullptr;
    // Without cells no saver is set, and the entry ends up with an engine data length of 0,
    // although the header still announces inserted cells.
    if (with_cells) {
      trie = calls_.create(2, 1, 0, 0, nullptr);
      TrieItem* scratch = calls_.new_item(trie, 8, 8);
      for (const auto& [key, value] : kCells) {
        scratch->key[0] = key.first;
        scratch->key[1] = key.second;
        scratch->values[0] = value;
        // The engine takes the address of a pointer. A new copy in each round keeps scratch itself
        // pointing at the item that is refilled for the next cell.
        TrieItem* ref = scratch;
        calls_.insert_item(trie, &ref);
      }
      // The saver is tied to this entry and this trie and runs inside fdb_write_description, so
      // the trie may be freed only after that call.
      request.save_engine = fdb_engine_saver(e, trie);
    }
    ASSERT_EQ(fdb_write_description(e, request), 0);
    ASSERT_EQ(ycclose(e, 0), 0);
    if (trie) {
      // The trie's pool goes first, because its address is read from the trie.
      ymfree(trie->pool);
      ymfree(trie);
    }
    ympoold(pool);
  }

  // Opens member; the handle (or null) and the result code of the open.
  struct Opened {
    FdbHandle* handle = nullptr;
    CatalogEntry* entry = nullptr;
    int code = 0;
    // The handle works on the entry and is therefore closed before it. A failed open can leave the
    // handle null, but the entry was opened separately and still has to be closed.
    ~Opened() {
      if (handle) fdb_close(handle);
      ycclose(entry, 0);
    }
  };
  // The code is kept and not checked here, because many tests expect the open to fail. The result
  // is on the heap since a copy would close handle and entry twice.
  std::unique_ptr<Opened> open(const std::string& member) {
    auto o = std::make_unique<Opened>();
    EXPECT_EQ(ycopen(&o->entry, descriptor(member).c_str(), kEntryRead), 0);
    o->code = fdb_open_description(&o->handle, o->entry, 0, 0);
    return o;
  }
  // The search item lives on the stack with its key and value storage beside it. The item returned
  // belongs to the engine and may be used after this call; null means that no such cell is stored.
  TrieItem* find(FdbHandle* h, int32_t a, int32_t p) {
    struct {
      TrieItem item;
      double value;
      int32_t key[2];
    } scratch{};
    scratch.item.values = &scratch.value;
    scratch.item.key = scratch.key;
    scratch.key[0] = a;
    scratch.key[1] = p;
    TrieItem* ref = &scratch.item;
    return h->calls.find_item(h->engine, &ref);
  }
  void expect_cells(FdbHandle* h) {
    for (const auto& [key, value] : kCells) {
      TrieItem* item = find(h, key.first, key.second);
      ASSERT_NE(item, nullptr) << key.first << "," << key.second;
      EXPECT_EQ(item->values[0], value);
    }
    // Two kinds of missing cell: account 2 has none at all, while account 3 exists with period 2
    // but not with period 1.
    EXPECT_EQ(find(h, 2, 0), nullptr);
    EXPECT_EQ(find(h, 3, 1), nullptr);
  }

  std::filesystem::path dir_;
  EngineCalls calls_{};
  FdbHeader header_{};
  FdbDimension account_{}, period_{};
  std::string account_long_, account_short_, account_ids_, period_long_;
  int16_t signs_[4] = {1, -1, 1, 1};
  int16_t levels_[4] = {0, 1, 1, 1};
  int16_t types_[4] = {0, 3, 12, 20};
};

TEST_F(FdbHandleTest, RoundTripWithGoldenEngineData) {
  write_fdb("golden");
  std::vector<uint8_t> b = bytes("golden");
  // Makes sure that stepping back from the end of the entry stays within it.
  ASSERT_GE(b.size(), kGoldenRegion.size());
  EXPECT_EQ(std::vector<uint8_t>(b.end() - long(kGoldenRegion.size()), b.end()), kGoldenRegion);

  auto o = open("golden");
  ASSERT_EQ(o->code, 0);
  FdbHandle* h = o->handle;
  // The header's doubles are unaligned in the packed record: read them by value.
  const double item_length = h->header.item_stream_length, total = h->header.engine_data_length,
               start = h->header.engine_data_start;
  EXPECT_EQ(item_length, 39);
  EXPECT_EQ(total, double(kGoldenRegion.size()));
  EXPECT_EQ(start, double(b.size() - kGoldenRegion.size()));
  EXPECT_EQ(h->header.dimension_count, 2);
  EXPECT_EQ(h->cell_base, 4);
  EXPECT_EQ(std::string(h->first_dimension->long_labels, 48), account_long_);
  EXPECT_EQ(std::string(h->first_dimension->next->long_labels, 24), period_long_);
  ASSERT_NE(h->engine, nullptr);
  EXPECT_EQ(h->engine->key_length, 2);
  ASSERT_EQ(fdb_open_data(h, nullptr, 0, 0, 0, 1), 0);
  EXPECT_EQ(h->engine->direct_mode, 1);
  EXPECT_EQ(h->engine->direct_count, 4);
  expect_cells(h);
}

struct Selection {
  std::string dimension;
  std::vector<std::string> members;
};

// For a case with code 0 the loop reads neither message nor insert, so insert may be null there. A
// failing case must give one, as it is passed to std::string::find.
struct SelectionCase {
  const char* name;
  std::vector<Selection> selections;
  int code;
  voq::MessageId message;
  const char* insert;
};

TEST_F(FdbHandleTest, SelectionsFilterOrFailWithTheirMessages) {
  write_fdb("select");
  const SelectionCase kCases[] = {
      {"unknown dimension",
       {{"REGION", {"North"}}},
       kFdbHandleDimensionNotFound,
       voq::msg146::kNotADimension,
       "REGION"},
      {"dimension twice",
       {{"ACCOUNT", {"Sales"}}, {"ACCOUNT", {"Costs"}}},
       kFdbHandleDimensionTwice,
       voq::msg583::kDimensionSelectedTwice,
       "ACCOUNT"},
      {"unknown member",
       {{"ACCOUNT", {"Sales", "Payroll"}}},
       kFdbHandleMemberNotFound,
       voq::msg583::kMemberNotInDimension,
       "Payroll"},
      {"member twice",
       {{"PERIOD", {"FEB", "JAN", "FEB"}}},
       kFdbHandleMemberTwice,
       voq::msg583::kMemberSelectedTwice,
       "FEB"},
      {"valid", {{"ACCOUNT", {"Stock", "Total"}}, {"PERIOD", {"MAR", "JAN"}}}, 0, {}, nullptr},
  };
  for (const SelectionCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case opens the FDB anew, so that a selection refused in one case cannot affect the
    // next.
    auto o = open("select");
    ASSERT_EQ(o->code, 0);
    // Both vectors get their full size first, so that no later growth moves a string whose address
    // an entry already holds.
    std::vector<SelectionEntry> entries(c.selections.size());
    std::vector<std::string> names(c.selections.size());
    for (size_t i = 0; i < c.selections.size(); ++i) {
      fill(entries[i].name, 8, c.selections[i].dimension);
      for (const auto& m : c.selections[i].members) {
        std::string padded = m;
        // Member names stand one after another at a fixed width: name k starts at k ×
        // kSelectionNameLength.
        padded.resize(kSelectionNameLength, ' ');
        names[i] += padded;
      }
      // Taken after the last name is appended, because appending may move the string's buffer.
      entries[i].member_names = names[i].data();
      entries[i].name_count = int32_t(c.selections[i].members.size());
    }
    MessageRecorder log;
    EXPECT_EQ(fdb_open_data(o->handle, entries.data(), int32_t(entries.size()), 0, 0, 1), c.code);
    if (c.code != 0) {
      const HostMessage* m = log.find(c.message);
      ASSERT_NE(m, nullptr) << log.dump();
      EXPECT_NE(log.dump().find(c.insert), std::string::npos) << log.dump();
      continue;
    }
    // fdb_open_data has filled in the member numbers, counted from 0 and in the order of the
    // request: Stock is member 3 and Total member 0.
    EXPECT_EQ(entries[0].member_numbers[0], 3);
    EXPECT_EQ(entries[0].member_numbers[1], 0);
    // Only (0, 0) and (3, 2) pass: accounts Stock and Total, periods MAR and JAN.
    EXPECT_EQ(find(o->handle, 0, 0)->values[0], 1.5);
    EXPECT_EQ(find(o->handle, 3, 2)->values[0], 8);
    // Total with MAR is part of the selection as well, so three of the four cells pass.
    EXPECT_EQ(find(o->handle, 0, 2)->values[0], 2.5);
    // Stored in the entry, but Sales and FEB were not selected, so the engine does not hold it.
    EXPECT_EQ(find(o->handle, 1, 1), nullptr);
  }
}

// The damage is a plain function pointer, so a case's lambda cannot capture anything; it gets a
// copy of the good entry and changes it in place.
struct DamageCase {
  const char* name;
  int code;
  voq::MessageId message;
  const char* insert;
  void (*apply)(std::vector<uint8_t>&);
};

// Offsets in the fixture entry: representation header (24), header length word (4), FdbHeader.
constexpr size_t kHeaderAt = 28;

TEST_F(FdbHandleTest, DamagedEntriesGiveTheirCodes) {
  write_fdb("good");
  const std::vector<uint8_t> good = bytes("good");
  // The truncated case keeps 28 + 896 + 360 = 1284 bytes. The account record ends at 1268, which
  // leaves 16 bytes of its long-label table.
  const DamageCase kCases[] = {
      {"representation header byte 0", kFdbReadBadRepresentation, voq::msg583::kBadRepresentationHeader, "",
       [](std::vector<uint8_t>& b) { b[0] = 25; }},
      {"previous version", kFdbReadCipherOrVersion, voq::msg583::kDescriptionUnreadable, "61201",
       [](std::vector<uint8_t>& b) {
         int32_t v = 61201;
         std::memcpy(&b[kHeaderAt + 232], &v, 4);
       }},
      {"truncated in a table", kFdbReadFailed, voq::msg583::kDescriptionUnreadable, "",
       [](std::vector<uint8_t>& b) { b.resize(kHeaderAt + 896 + 360); }},
      {"dimension count past the entry", kFdbReadFailed, voq::msg583::kDescriptionUnreadable,
       "dimension records",
       [](std::vector<uint8_t>& b) {
         int32_t v = 100000;
         std::memcpy(&b[kHeaderAt + 240], &v, 4);
       }},
      {"negative work buffer size", kFdbReadFailed, voq::msg583::kDescriptionUnreadable, "work buffer size",
       [](std::vector<uint8_t>& b) {
         // A negative size is refused, unlike one that is merely too large, which the end of this
         // test covers.
         int32_t v = -8;
         std::memcpy(&b[kHeaderAt + 260], &v, 4);
       }},
      {"engine data past the entry", kFdbReadFailed, voq::msg583::kDescriptionUnreadable, "engine data",
       [](std::vector<uint8_t>& b) {
         double v = 1e9;
         std::memcpy(&b[kHeaderAt + 348], &v, 8);
       }},
      {"enciphered table damaged", kFdbReadCipherOrVersion, voq::msg583::kDecipherFailed, "ACCOUNT",
       [](std::vector<uint8_t>& b) {
         // The account's long-table length shrinks below what its plain table needs.
         int32_t v = 8;
         std::memcpy(&b[kHeaderAt + 896 + 56], &v, 4);
       }},
  };
  for (const DamageCase& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> b = good;
    c.apply(b);
    // The same member is overwritten for each case; the previous entry was closed when its Opened
    // went out of scope at the end of the round.
    put_bytes("bad", b);
    MessageRecorder log;
    auto o = open("bad");
    EXPECT_EQ(o->code, c.code);
    EXPECT_EQ(o->handle, nullptr) << "a failed open leaves no handle";
    ASSERT_NE(log.find(c.message), nullptr) << log.dump();
    EXPECT_NE(log.dump().find(c.insert), std::string::npos) << log.dump();
  }
  // A work buffer size larger than the entry (writers round it up generously) is cut down, not refused,
  // and never allocated as announced.
  std::vector<uint8_t> b = good;
  int32_t v = 0x7ffffff0;
  std::memcpy(&b[kHeaderAt + 260], &v, 4);
  put_bytes("roomy", b);
  auto o = open("roomy");
  EXPECT_EQ(o->code, 0);
  ASSERT_NE(o->handle, nullptr);
  // The announced 2,147,483,632 bytes must come down to about the size of the entry, with up to
  // 4096 bytes of slack.
  EXPECT_LE(o->handle->header.work_buffer_size, static_cast<int32_t>(b.size()) + 4096);
}

TEST_F(FdbHandleTest, EmptyOrDamagedTrieGivesNoStoredCells) {
  write_fdb("nocells", false);
  {
    auto o = open("nocells");
    ASSERT_EQ(o->code, 0);
    const double total = o->handle->header.engine_data_length;
    EXPECT_EQ(total, 0);
    EXPECT_EQ(fdb_open_data(o->handle, nullptr, 0, 0, 0, 1), kFdbHandleNoStoredCells);
  }
  write_fdb("badtrie");
  std::vector<uint8_t> b = bytes("badtrie");
  // Changes the head of the index stream, which lies at the very end of the entry. The description
  // in front stays intact.
  b[b.size() - 5] = 0;  // the head's child kind
  put_bytes("badtrie", b);
  MessageRecorder log;
  auto o = open("badtrie");
  // The open still succeeds because it reads the description and not the trie; the damage comes to
  // light in fdb_open_data.
  ASSERT_EQ(o->code, 0);
  EXPECT_EQ(fdb_open_data(o->handle, nullptr, 0, 0, 0, 1), kFdbHandleNoStoredCells);
  EXPECT_NE(log.dump().find("Corrupted node on disk"), std::string::npos) << log.dump();
}

TEST_F(FdbHandleTest, EngineThatCannotBeLoadedLeavesAClosableHandle) {
  write_fdb("noengine");
  // RTLD_NOLOAD returns the module only if engine_load has already brought it in. It adds a
  // reference, which the dlclose at the end gives back, and mcb stays valid in between.
  void* so = dlopen((std::string(VOQ_TEST_MODULE_DIR) + "/voqtrie.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(so, nullptr);
  auto* mcb = static_cast<const ModuleControlBlock*>(dlsym(so, "MCB_VOQTRIE"));
  ASSERT_NE(mcb, nullptr);
  // Takes the engine interface out of the registry, so that the next open cannot find an engine
  // although the module is still in memory.
  ASSERT_EQ(videprt(ENGINE_INTERFACE_ID), 0);
  MessageRecorder log;
  auto o = open("noengine");
  EXPECT_EQ(o->code, kFdbHandleEngineNotLoaded);
  // Unlike a damaged description, a missing engine leaves a handle without an engine. The caller
  // has to close it, which the destructor of Opened does here.
  ASSERT_NE(o->handle, nullptr);
  EXPECT_EQ(o->handle->engine, nullptr);
  EXPECT_GT(log.count_return_codes(), 0u);
  EXPECT_EQ(mcb->bind_routine(1, nullptr), 0);  // registered again for the other tests
  dlclose(so);
}

TEST_F(FdbHandleTest, CombinationsThroughTheHandle) {
  write_fdb("combos");
  auto o = open("combos");
  ASSERT_EQ(o->code, 0);
  FdbHandle* h = o->handle;
  ASSERT_EQ(fdb_open_data(h, nullptr, 0, 0, 0, 1), 0);
  int32_t positions[2] = {0, 1};
  // The zeroed second entry has no member list, which leaves the periods unrestricted.
  FilterEntry request[2]{};
  int32_t chosen_accounts[3] = {3, 0, 1};  // positions 0, 1, 2 among the chosen
  request[0].count = 3;
  request[0].members = chosen_accounts;
  request[0].on_axis = 1;
  request[1].on_axis = 1;
  // The request keeps pointers to positions and request and does not copy them, so a later change
  // to request[0] takes effect in the next call.
  auto rows_of = [&](int32_t entries) {
    CombinationRequest r;
    r.entry_count = entries;
    r.key_positions = positions;
    r.filters = request;
    return r;
  };
  // The FDB has two dimensions: a request with no entry, or with three, is refused with 1.
  EXPECT_EQ(fdb_collect_combinations(h, rows_of(0)), 1);
  EXPECT_EQ(fdb_collect_combinations(h, rows_of(3)), 1);
  ASSERT_EQ(fdb_collect_combinations(h, rows_of(2)), 0);
  // Cells (0,0) (0,2) (1,1) (3,2) as (position of the account, period), in ascending order.
  ASSERT_EQ(h->row_combination_count, 4);
  // Accounts are given by their place in chosen_accounts: account 3 is 0, account 0 is 1 and
  // account 1 is 2. Cell (3, 2) thus becomes (0, 2) and comes first, although it is the last cell
  // stored. Each combination takes two numbers, 4 × 2 = 8.
  EXPECT_EQ(std::vector<int32_t>(h->row_combinations, h->row_combinations + 8),
            (std::vector<int32_t>{0, 2, 1, 0, 1, 2, 2, 1}));
  expect_cells(h);  // the lookups are unchanged

  // A computed period value (member 1) adds one combination per combination, without duplicates;
  // a computed account that is not chosen (member 2) adds none. Only the periods go on the column axis.
  int32_t computed_accounts[1] = {2};
  int32_t computed_periods[1] = {1};
  int32_t* computed[2] = {computed_accounts, computed_periods};
  int32_t computed_counts[2] = {1, 1};
  // Off the axis, the accounts still filter and order the combinations, but their positions are
  // left out of the array.
  request[0].on_axis = 0;
  CombinationRequest columns = rows_of(2);
  columns.axis = 2;
  columns.computed = {computed, computed_counts};
  ASSERT_EQ(fdb_collect_combinations(h, columns), 0);
  // The four stored combinations are (0,2), (1,0), (1,2) and (2,1). Period 1 adds (0,1) and (1,1);
  // the latter arises from two of them but counts once, and (2,1) is there already, so 4 + 2 = 6.
  ASSERT_EQ(h->column_combination_count, 6);
  // (0,1) (0,2) (1,0) (1,1) (1,2) (2,1): the period of each.
  EXPECT_EQ(std::vector<int32_t>(h->column_combinations, h->column_combinations + 6),
            (std::vector<int32_t>{1, 2, 0, 1, 2, 1}));
  EXPECT_EQ(h->row_combination_count, 4) << "the other axis keeps its array";
  expect_cells(h);
}

}  // namespace
