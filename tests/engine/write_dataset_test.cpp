// Data set writers: cells of tries written as observations and read back through the host data set
// service; filters, remaps, write failures, tables too small for a member, the ordered cell number
// and its list errors, and the handle after writing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>
#include <tuple>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#include "voqtrie/fdb_records.h"
#pragma GCC diagnostic pop
#include "engine_test_support.h"
#include "stored_view.h"
#include "voqhost/catalog.h"
#include "voqhost/dataset.h"
#include "voqhost/lists.h"
#include "voqhost/message_severity.h"
#include "voqtrie/output_data_set.h"

namespace fs = std::filesystem;

namespace {

using engine_test::Filter;
using engine_test::Handle;
using engine_test::Key;

// One dimension with a member table of fixed-width texts: its IDs, or its long labels when
// id_width is 0.
struct Dimension {
  FdbDimension d{};
  std::string table;

  Dimension(const char* name, int32_t members, int32_t id_width, int32_t long_width, const char* prefix) {
    std::memset(d.name, ' ', sizeof d.name);
    std::memcpy(d.name, name, std::strlen(name));
    d.member_count = members;
    d.id_width = id_width;
    d.long_width = long_width;
    int32_t width = id_width > 0 ? id_width : long_width;
    for (int32_t m = 0; m < members; ++m) {
      std::string text = prefix + std::to_string(m);
      text.resize(size_t(width), ' ');
      table += text;
    }
    if (id_width > 0)
      d.ids = table.data();
    else
      d.long_labels = table.data();
  }
};

// ACCOUNT (IDs "A0".."A5", 4 wide), ORG (IDs "O0".."O4", 3 wide), PERIOD (labels "Mon0".., 6 wide).
struct Dimensions {
  Dimension account{"ACCOUNT", 6, 4, 20, "A"};
  Dimension org{"ORG", 5, 3, 20, "O"};
  Dimension period{"PERIOD", 8, 0, 6, "Mon"};
  Dimensions() {
    account.d.next = &org.d;
    org.d.next = &period.d;
  }
  FdbDimension* first() { return &account.d; }
};

using Observation = std::tuple<std::string, std::string, std::string, double>;

class WriteDataSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(testing::TempDir()) / ("wds_" + std::to_string(::getpid()) + "_" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    ASSERT_EQ(host_define_library("WLIB", dir_), 0);
  }
  void TearDown() override {
    host_undefine_library("WLIB");
    fs::remove_all(dir_);
  }

  // Opens WLIB.CELLS for output with the given variables (name, numeric?, offset, length).
  void open(const std::vector<std::tuple<const char*, bool, int, int>>& variables, size_t row_length) {
    output_data_set_request(&ods_, "WLIB", "CELLS");
    ASSERT_EQ(yoopen(&ods_.handle, &ods_.open_block), 0);
    ASSERT_EQ(yvputi(ods_.handle, int(variables.size()), &ods_.variables), 0);
    for (const auto& [name, numeric, offset, length] : variables) {
      yvnamei(&ods_.descriptor);
      std::memcpy(ods_.descriptor.name, name, std::strlen(name));
      ods_.descriptor.type = uint8_t(numeric ? kVariableNumeric : kVariableCharacter);
      ods_.descriptor.length = int16_t(length);
      ASSERT_EQ(yvputd(ods_.variables, &ods_.descriptor, offset, 0, length), 0) << name;
    }
    ASSERT_EQ(yvpute(ods_.variables), 0);
    row_.assign(row_length + 8, 0);
    ods_.row = row_.data();
  }
  void open_cells() {
    open({{"ACCOUNT", false, 8, 4}, {"ORG", false, 12, 3}, {"PERIOD", false, 15, 6}, {"VALUE", true, 0, 8}},
         21);
  }
  void open_numbered() {
    open({{"VALUE", true, 0, 8}, {"ID", true, 8, 8}, {"MODIFIED", true, 16, 8}, {"TEMPVAL", true, 24, 8}},
         32);
  }
  void close() { ASSERT_EQ(yoclose(ods_.handle, 0), 0); }

  // Every observation of WLIB.CELLS: the character variables 1-3 and the numeric variable 4.
  std::multiset<Observation> read_cells() {
    std::multiset<Observation> out;
    DataSet* ds = host_dataset_open("WLIB.CELLS", kDataSetInput);
    EXPECT_NE(ds, nullptr);
    if (ds == nullptr) return out;
    while (host_dataset_next(ds) == 0) {
      char a[21], o[21], p[21];
      double v = 0;
      yvget1c(ds, 1, 20, a);
      yvget1c(ds, 2, 20, o);
      yvget1c(ds, 3, 20, p);
      yvget1f(ds, 4, &v);
      out.insert({a, o, p, v});
    }
    yoclose(ds, 0);
    return out;
  }
  // (VALUE, ID, MODIFIED, TEMPVAL) of every observation.
  std::multiset<std::vector<double>> read_numbered() {
    std::multiset<std::vector<double>> out;
    DataSet* ds = host_dataset_open("WLIB.CELLS", kDataSetInput);
    EXPECT_NE(ds, nullptr);
    if (ds == nullptr) return out;
    while (host_dataset_next(ds) == 0) {
      std::vector<double> r(4);
      for (int i = 0; i < 4; ++i) yvget1f(ds, i + 1, &r[size_t(i)]);
      out.insert(r);
    }
    yoclose(ds, 0);
    return out;
  }

  static Observation expected(const Key& k, double v) {
    return {"A" + std::to_string(k[0]), "O" + std::to_string(k[1]), "Mon" + std::to_string(k[2]), v};
  }

  fs::path dir_;
  OutputDataSet ods_;
  std::vector<unsigned char> row_;
  Dimensions dims_;
};

TEST_F(WriteDataSetTest, WritesEveryCellInMemoryAndSwapped) {
  for (int64_t budget : {int64_t{0}, int64_t{25}}) {
    Handle h(3, 1, 0, 1);
    if (budget > 0) h->pool->node_budget = budget;
    std::mt19937 rng(uint32_t(budget + 3));
    std::map<Key, double> cells;
    for (int i = 0; i < 150; ++i) {
      Key k = {int32_t(rng() % 6), int32_t(rng() % 5), int32_t(rng() % 8)};
      if (cells.emplace(k, double(i) + 0.5).second) h.insert(k, double(i) + 0.5);
    }
    open_cells();
    EXPECT_EQ(engine_write_dataset(h.get(), dims_.first(), &ods_), 0);
    close();
    std::multiset<Observation> want;
    for (const auto& [k, v] : cells) want.insert(expected(k, v));
    EXPECT_EQ(read_cells(), want) << "budget " << budget;

    // The trie was spent by the walk; the handle still takes and finds cells.
    EXPECT_EQ(trie_root(h.get()), nullptr);
    EXPECT_EQ(h.find({1, 1, 1}), nullptr);
    h.insert({1, 1, 1}, 2.0);
    ASSERT_NE(h.find({1, 1, 1}), nullptr);
  }
}

TEST_F(WriteDataSetTest, StoredHandleIsBackAtItsTopLevelAfterBothWriters) {
  Handle h(3, 1, 0, 1);
  h->pool->node_budget = 40;
  std::map<Key, double> cells;
  for (int32_t a = 0; a < 6; ++a)
    for (int32_t o = 0; o < 5; ++o)
      for (int32_t p = (a + o) % 3; p < 8; p += 3)
        if (cells.emplace(Key{a, o, p}, a * 100 + o * 10 + p).second)
          h.insert({a, o, p}, a * 100 + o * 10 + p);
  engine_test::make_stored_view(h.get());
  Filter accounts({1, 4});
  std::vector<FilterEntry> filters = {accounts.entry(), FilterEntry{}, FilterEntry{}};
  h->filters = filters.data();
  open_cells();
  EXPECT_EQ(engine_write_dataset(h.get(), dims_.first(), &ods_), 0);
  close();
  std::multiset<Observation> want;
  for (const auto& [k, v] : cells)
    if (k[0] == 1 || k[0] == 4) want.insert(expected(k, v));
  EXPECT_EQ(read_cells(), want);
  h->filters = nullptr;
  for (const auto& [k, v] : cells) {
    TrieItem* item = h.find(k);
    ASSERT_NE(item, nullptr) << k[0] << k[1] << k[2];
    EXPECT_EQ(item->values[0], v);
  }
  engine_test::end_stored_view(h.get());
}

TEST_F(WriteDataSetTest, FailedReadLeavesAnEmptyUsableHandle) {
  engine_test::FailingIo io;
  MessageRecorder log;
  Handle h(3, 1, 0, 1);
  h->pool->node_budget = 20;
  for (int32_t i = 0; i < 120; ++i) h.insert({i % 6, i % 5, i % 8}, double(i));
  open_cells();
  engine_forget_swap_windows(h.get());  // the walk must read the entry, not windows read before
  io.fail_read = kHostDataSetIoError;
  int code = host_guarded(h->error_jump, [&] { engine_write_dataset(h.get(), dims_.first(), &ods_); });
  io.fail_read = 0;
  close();
  EXPECT_NE(code, 0);
  EXPECT_EQ(trie_root(h.get()), nullptr);
  h.insert({2, 2, 2}, 1.0);
  ASSERT_NE(h.find({2, 2, 2}), nullptr);
}

TEST_F(WriteDataSetTest, EmptyTrieWritesNothing) {
  Handle h(3);
  open_cells();
  EXPECT_EQ(engine_write_dataset(h.get(), dims_.first(), &ods_), 0);
  close();
  EXPECT_TRUE(read_cells().empty());
}

TEST_F(WriteDataSetTest, ADimensionWithAnIdWidthButNoIdTableWritesItsLabels) {
  // A dimension stored without its IDs (id width set, no table): its labels stand in, and every
  // written cell is counted.
  dims_.period.d.id_width = 6;
  Handle h(3);
  h.insert({1, 2, 3}, 4.0);
  open_cells();
  EXPECT_EQ(engine_write_dataset(h.get(), dims_.first(), &ods_), 0);
  EXPECT_EQ(ods_.written, 1);
  close();
  EXPECT_EQ(read_cells(), (std::multiset<Observation>{expected({1, 2, 3}, 4.0)}));
}

TEST_F(WriteDataSetTest, FiltersRemapsAndMembersOutsideTheirTables) {
  Handle h(3);
  h.insert({0, 1, 2}, 1.0);
  h.insert({1, 1, 2}, 2.0);
  h.insert({2, 3, 0}, 3.0);
  h.insert({3, 4, 1}, 4.0);  // organization 4 is filtered out
  h.insert({4, 0, 7}, 5.0);
  h.insert({5, 3, 7}, 6.0);  // account 5 has no remap entry
  h.insert({1, 3, 9}, 7.0);  // period 9 lies outside the label table
  Filter orgs({0, 1, 3});
  std::vector<FilterEntry> filters = {FilterEntry{}, orgs.entry(), FilterEntry{}};
  h->filters = filters.data();
  // The organization is replaced by the remap array of SRC, indexed by the cell's account.
  Dimension source("SRC", 5, 2, 8, "S");
  std::vector<int32_t> remap = {4, 4, 2, 0, 1};
  source.d.remap_array = remap.data();
  dims_.org.d.remap_source = &source.d;
  dims_.org.d.remap_key_position = 0;
  MessageRecorder log;
  open_cells();
  EXPECT_EQ(engine_write_dataset(h.get(), dims_.first(), &ods_), 0);
  close();
  h->filters = nullptr;
  EXPECT_EQ(read_cells(), (std::multiset<Observation>{
                              {"A0", "O4", "Mon2", 1.0},
                              {"A1", "O4", "Mon2", 2.0},
                              {"A2", "O2", "Mon0", 3.0},
                              {"A4", "O1", "Mon7", 5.0},
                          }));
  // The two cells left out are an error of the call, told once with their count and the first one.
  int outside = 0;
  for (const HostMessage& m : log.messages())
    if (m.text.find("outside its member table") != std::string::npos) ++outside;
  EXPECT_EQ(outside, 1) << log.dump();
  const HostMessage* said = log.find(voq::msg583::kCellsOutsideMemberTable);
  ASSERT_NE(said, nullptr) << log.dump();
  EXPECT_EQ(said->inserts[0], "2");
  EXPECT_EQ(said->inserts[1], "9") << "period 9 of the first cell left out, {1, 3, 9}";
  EXPECT_EQ(host_severity_of(*said), MessageSeverity::kError);
}

TEST_F(WriteDataSetTest, FailedObservationsAreReportedAndTheOthersWritten) {
  Handle h(3);
  for (int32_t i = 0; i < 6; ++i) h.insert({i, i % 5, i}, double(i));
  static int calls;
  calls = 0;
  open_cells();
  ods_.add_observation = [](DataSet* ds) -> long {
    return ++calls % 2 == 0 ? kHostDataSetIoError : host_dataset_add(ds);
  };
  MessageRecorder log;
  EXPECT_EQ(engine_write_dataset(h.get(), dims_.first(), &ods_), 0);
  close();
  int reported = 0;
  for (const HostMessage& m : log.messages())
    if (m.kind == HostMessage::Kind::kNumbered && m.catalog == voq::msg583::kOutputFailed.catalog &&
        m.number == voq::msg583::kOutputFailed.number) {
      ++reported;
      EXPECT_EQ(m.inserts, (std::vector<std::string>{"WLIB", "CELLS"}));
    }
  EXPECT_EQ(reported, 3);
  EXPECT_EQ(log.count_return_codes(), 3u);
  EXPECT_EQ(read_cells().size(), 3u);
}

// The ordered export: ORG, ACCOUNT, PERIOD in the order list; member sublists of 2, 3 and 4 IDs.
class OrderedExportTest : public WriteDataSetTest {
 protected:
  void SetUp() override {
    WriteDataSetTest::SetUp();
    dims_.period = Dimension("PERIOD", 8, 3, 6, "P");
    dims_.org.d.next = &dims_.period.d;
    order_ = list();
    members_ = list();
    for (const char* name : {"ORG", "ACCOUNT", "PERIOD"})
      host_list_insert_char(order_, name, int32_t(std::strlen(name)), -1);
    add_members({"O1", "O3"});
    add_members({"A2", "A0", "A5"});
    add_members({"P0", "P1", "P2", "P3"});
  }
  void TearDown() override {
    host_list_delete(order_, 1, nullptr);
    host_list_delete(members_, 1, nullptr);
    WriteDataSetTest::TearDown();
  }
  static HostListRecord* list() {
    HostListRecord* r = nullptr;
    host_list_create(&r, nullptr, 'L');
    return r;
  }
  // A sublist whose items are named by the member IDs.
  void add_members(std::initializer_list<const char*> ids) {
    HostListRecord* sub = list();
    for (const char* id : ids) host_list_insert_char(sub, "x", 1, -1, id, int32_t(std::strlen(id)));
    host_list_insert_sublist(members_, sub->id, -1, "M", 1);
  }
  int write(Handle& h) {
    open_numbered();
    int rc = engine_write_dataset_ordered(h.get(), dims_.first(), &ods_, order_, members_);
    close();
    return rc;
  }

  HostListRecord* order_ = nullptr;
  HostListRecord* members_ = nullptr;
};

TEST_F(OrderedExportTest, CellNumberFromTheMemberLists) {
  Handle h(3);
  h.insert({2, 3, 3}, 8.0);  // ORG O3 (2nd), ACCOUNT A2 (1st), PERIOD P3 (4th): 12·1 + 4·0 + 1·3
  h.insert({5, 1, 0}, 9.0);  // O1 (1st), A5 (3rd), P0 (1st): 0 + 4·2 + 0
  h.insert({1, 1, 1}, 4.0);  // A1 is in no sublist: it contributes minus its multiplier
  EXPECT_EQ(write(h), 0);
  EXPECT_EQ(read_numbered(), (std::multiset<std::vector<double>>{
                                 {8.0, 15.0, 0.0, 8.0}, {9.0, 8.0, 0.0, 9.0}, {4.0, -3.0, 0.0, 4.0}}));
  EXPECT_EQ(trie_root(h.get()), nullptr);
}

TEST_F(OrderedExportTest, DimensionsWithoutIdsCountByTheirLabels) {
  // PERIOD and ORG by their long labels (as the plain export names them): no dimension drops out of
  // the number, whether its sublist names the members by item name or by value.
  dims_.period = Dimension("PERIOD", 8, 0, 6, "Mon");
  dims_.org = Dimension("ORG", 5, 0, 6, "Org");
  dims_.account.d.next = &dims_.org.d;
  dims_.org.d.next = &dims_.period.d;
  host_list_delete(members_, 1, nullptr);
  members_ = list();
  add_members({"Org1", "Org3"});
  add_members({"A2", "A0", "A5"});
  HostListRecord* by_value = list();
  for (const char* label : {"Mon0", "Mon1", "Mon2", "Mon3"})
    host_list_insert_char(by_value, label, int32_t(std::strlen(label)), -1);
  host_list_insert_sublist(members_, by_value->id, -1, "M", 1);
  Handle h(3);
  h.insert({2, 3, 3}, 8.0);  // Org3 (2nd), A2 (1st), Mon3 (4th): 12 + 0 + 3
  h.insert({5, 1, 0}, 9.0);  // Org1 (1st), A5 (3rd), Mon0 (1st): 0 + 8 + 0
  h.insert({0, 1, 2}, 5.0);  // Org1, A0 (2nd), Mon2 (3rd): 0 + 4 + 2
  h.insert({2, 3, 1}, 6.0);  // Org3, A2, Mon1: 12 + 0 + 1
  EXPECT_EQ(write(h), 0);
  EXPECT_EQ(read_numbered(),
            (std::multiset<std::vector<double>>{
                {8.0, 15.0, 0.0, 8.0}, {9.0, 8.0, 0.0, 9.0}, {5.0, 6.0, 0.0, 5.0}, {6.0, 13.0, 0.0, 6.0}}));
}

TEST_F(OrderedExportTest, JournalItemTakesTheDimensionOutOfTheNumber) {
  host_list_delete_item(members_, 2);
  host_list_insert_char(members_, "", 0, 2, "JOURNAL", 7);
  Handle h(3);
  h.insert({2, 3, 3}, 8.0);  // multipliers 4, 0, 1: 4·1 + 3
  h.insert({5, 3, 3}, 1.0);  // the account does not matter
  EXPECT_EQ(write(h), 0);
  EXPECT_EQ(read_numbered(),
            (std::multiset<std::vector<double>>{{8.0, 7.0, 0.0, 8.0}, {1.0, 7.0, 0.0, 1.0}}));
}

TEST_F(OrderedExportTest, ListsThatDoNotFitFailWithoutObservations) {
  struct Case {
    const char* what;
    void (*spoil)(HostListRecord* order, HostListRecord* members);
    const char* line;
  };
  static const Case kCases[] = {
      {"short order list", [](HostListRecord* o, HostListRecord*) { host_list_delete_item(o, 3); },
       "ERROR: Incorrect number of dimensions in either the dimension order or dimension member list"},
      {"long member list",
       [](HostListRecord*, HostListRecord* m) { host_list_insert_char(m, "", 0, -1, "ORGNAME", 7); },
       "ERROR: Incorrect number of dimensions in either the dimension order or dimension member list"},
      {"unknown dimension", [](HostListRecord* o, HostListRecord*) { host_list_set_char(o, 2, "ACCT", 4); },
       "ERROR: Dimension ACCOUNT is not in the dimension order list"},
      {"item that is no sublist",
       [](HostListRecord*, HostListRecord* m) {
         host_list_delete_item(m, 1);
         host_list_insert_number(m, 3.0, 1, "ORG", 3);
       },
       "ERROR: Invalid item in dimension member list"},
      {"marker name in another case",
       [](HostListRecord*, HostListRecord* m) {
         host_list_delete_item(m, 2);
         host_list_insert_char(m, "", 0, 2, "Journal", 7);
       },
       "ERROR: Invalid item in dimension member list"},
  };
  for (const Case& c : kCases) {
    TearDown();
    SetUp();
    c.spoil(order_, members_);
    Handle h(3);
    h.insert({2, 3, 3}, 8.0);
    MessageRecorder log;
    EXPECT_EQ(write(h), -1) << c.what;
    ASSERT_EQ(log.messages().size(), 1u) << c.what << "\n" << log.dump();
    EXPECT_EQ(log.messages()[0].text, c.line) << c.what;
    EXPECT_TRUE(read_numbered().empty()) << c.what;
    ASSERT_NE(h.find({2, 3, 3}), nullptr) << "nothing was consumed: " << c.what;
  }
}

}  // namespace
