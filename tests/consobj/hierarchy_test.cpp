// The hierarchy data set reader and the roll-up helpers, called directly.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "consobj/cell_store.h"
#include "consobj/hierarchy_data_set.h"
#include "test_support.h"
#include "voqhost/catalog.h"
#include "voqhost/messages.h"

using namespace voq::consobj;  // the Consolidation Object internals under test

namespace fs = std::filesystem;
using namespace consobj_test;

namespace {

// Gives each test an empty library HLIB and a memory pool. A test describes a hierarchy as
// variables and rows, read() stores them as a data set and runs read_hierarchy on it, and the test
// then checks the return code, the filled Hierarchy or the recorded messages. The roll-up helper
// tests do without the fixture, since they fill FdbDimension by hand.
class Hierarchies : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process ID keeps test processes that run side by side out of each other's directory;
    // remove_all clears what an earlier process with the same ID may have left.
    dir_ = fs::path(testing::TempDir()) / ("hier_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    ASSERT_EQ(host_define_library("HLIB", dir_), 0);
    pool_ = ympoolc(0x7FBC, 0x7FBC, 0);
  }
  void TearDown() override {
    ympoold(pool_);
    host_undefine_library("HLIB");
    fs::remove_all(dir_);
  }
  int read(const std::vector<Var>& vars, const std::vector<Row>& rows, Hierarchy* h,
           HierarchyOptions options = {}) {
    // The name is the same on every call, so a test that reads several hierarchies replaces the
    // data set each time.
    write_data_set("HLIB.H", vars, rows);
    DataSet* ds = host_dataset_open("HLIB.H", kDataSetInput);
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this method
    // returns int.
    EXPECT_NE(ds, nullptr);
    // The arena ends with this call while the tests go on reading the dimensions through h, so
    // that storage has to outlast the arena object. The pool itself lives until TearDown.
    FdbArena arena(pool_);
    int rc = read_hierarchy(ds, arena, options, h);
    yoclose(ds, 0);
    return rc;
  }
  fs::path dir_;
  HostPool* pool_ = nullptr;
};

TEST_F(Hierarchies, MembersGetLevelsSignsAccountTypesAndMappings) {
  // The leading dots of the description give the level: "..Sales" is at level 2. The last three
  // fields are the sign, the account type letter and the MAPTO text.
  auto rows = hierarchy_group("ACCOUNT", 'A',
                              {{"Total", "TOT", 1.0, "r", " "},
                               {".Revenue", "REV", 0.0, "o", "TOT"},
                               {"..Sales", "SALES", missing(), "O", "REV"},
                               {"Other", "OTHER", -1.0, "?", ""}});
  auto org = hierarchy_group("ORG", 'O', {{"All", "ALL"}, {".North", "N"}});
  rows.insert(rows.end(), org.begin(), org.end());
  Hierarchy h;
  ASSERT_EQ(read(hierarchy_vars(true, true), rows, &h), 0);
  ASSERT_EQ(h.dimensions.size(), 2u);
  const FdbDimension* a = h.first();
  EXPECT_EQ(std::string(a->name, 8), "ACCOUNT ");
  EXPECT_EQ(a->member_count, 4);
  EXPECT_EQ(a->next, h.dimensions[1].dimension);
  const int16_t levels[] = {0, 1, 2, 0};
  // A sign of 0 is stored as 999 and a missing one as 1.
  const int16_t signs[] = {1, 999, 1, -1};
  // The type letter counts in either case: "o" and "O" both give 11. The unknown "?" gives 0 and
  // no error.
  const int16_t types[] = {1, 11, 11, 0};
  // SALES names REV (index 1), which itself names TOT (index 0), so SALES holds 0 and not 1. A
  // blank or empty MAPTO gives 0x7FFF.
  const int16_t maps[] = {0x7FFF, 0, 0, 0x7FFF};  // a copy of a copy copies the original
  for (int m = 0; m < 4; ++m) {
    EXPECT_EQ(a->levels[m], levels[m]) << m;
    EXPECT_EQ(a->signs[m], signs[m]) << m;
    EXPECT_EQ(a->account_types[m], types[m]) << m;
    EXPECT_EQ(a->map_to[m], maps[m]) << m;
  }
  EXPECT_EQ(a->deepest_level, 2);
  EXPECT_TRUE(h.specials.high_account_types);
  EXPECT_EQ(h.specials.account_position, 0);
  EXPECT_EQ(h.specials.org_position, 1);
  EXPECT_TRUE(h.specials.has_org);
  EXPECT_EQ(h.largest_member_count, 4);
  EXPECT_EQ(h.dimensions[1].dimension->account_types, nullptr)
      << "account types belong to the account dimension";
}

// The special role comes from the member's ID, not its description, and an ID may go on after the
// keyword, as in "dupd1" and "LOC1".
TEST_F(Hierarchies, SpecialMembersOfJournalAndCurrencyDimensions) {
  auto rows = hierarchy_group("JOURNAL", 'J',
                              {{"a", "elim1"},
                               {"b", "dupd1"},
                               {"c", "DUPE"},
                               {"d", "JOUR"},
                               {"e", "TOTAL"},
                               {"f", "BASE"},
                               {"g", "ELIM"}});
  auto cur = hierarchy_group("CURRENCY", 'C', {{"x", "EUR"}, {"y", "LOC1"}, {"z", "loc"}});
  rows.insert(rows.end(), cur.begin(), cur.end());
  Hierarchy h;
  ASSERT_EQ(read(hierarchy_vars(), rows, &h), 0);
  const HierarchySpecials& s = h.specials;
  EXPECT_EQ(s.members.elim.members, std::vector<int32_t>{6}) << "ELIM matches only in upper case";
  EXPECT_EQ(s.members.dupd.members, std::vector<int32_t>{1}) << "DUPD matches in any case";
  EXPECT_EQ(s.members.dupe.member(), 2);
  EXPECT_EQ(s.members.jour.member(), 3);
  EXPECT_EQ(s.members.tota.member(), 4);
  EXPECT_EQ(s.members.base.member(), 5);
  // LOC must be in upper case, so "loc" at index 2 is left out. The same result is kept as a list
  // of indexes here and as one flag per member in local_currencies.
  EXPECT_EQ(s.members.local.members, std::vector<int32_t>{1});
  EXPECT_EQ(s.members.journal_roles, (std::vector<uint8_t>{0, kJournalDupd, kJournalDupe, kJournalJour,
                                                           kJournalTota, kJournalBase, kJournalElim}));
  EXPECT_EQ(s.members.local_currencies, (std::vector<uint8_t>{0, 1, 0}));
  EXPECT_EQ(s.currency_position, 1);
  EXPECT_EQ(s.journal_position, 0) << "the first key position is a position like any other";
  EXPECT_EQ(s.org_position, -1) << "absent";
  EXPECT_EQ(s.partner_position, -1) << "absent";
  EXPECT_EQ(s.account_position, -1) << "a data set without an account dimension is allowed";
}

TEST_F(Hierarchies, LevelEntriesAreReadInPairs) {
  auto rows = hierarchy_group("ORG", 'O', {{"All", "ALL"}});
  // Replaces the group's last row by one with 1 in the numeric column, the number of level
  // entries. The two rows that follow form that one entry.
  rows.back() = Row{std::string(), std::string(), 1.0, std::string(" ")};
  // One text carries two names of 8 bytes each, colour then background, so the blanks are part of
  // the layout. The pair's second row holds the font.
  rows.push_back(Row{std::string("RED     BLUE    "), std::string(), 0.0, std::string(" ")});
  rows.push_back(Row{std::string("Arial 10"), std::string(), 0.0, std::string(" ")});
  Hierarchy h;
  ASSERT_EQ(read(hierarchy_vars(false), rows, &h), 0);
  const FdbDimension* d = h.first();
  ASSERT_EQ(d->level_count, 1);
  EXPECT_EQ(std::string(d->level_labels[0].color, 8), "RED     ");
  EXPECT_EQ(std::string(d->level_labels[0].background, 4), "BLUE");
  EXPECT_EQ(std::string(d->level_labels[0].font, 8), "Arial 10");
}

// Two return codes are told apart: -1 when the data set lacks a needed variable, -5000 when the
// variables are there but the rows are empty or inconsistent.
TEST_F(Hierarchies, DataErrorsAndMissingVariables) {
  MessageRecorder recorder;
  Hierarchy h1;
  EXPECT_EQ(read({{"DESCR", false, 8}, {"SIGN", false, 8}}, {}, &h1), -1);
  EXPECT_EQ(std::count_if(recorder.messages().begin(), recorder.messages().end(),
                          [](const HostMessage& m) {
                            return m.catalog == voq::msg146::kVariableNotInDataSet.catalog &&
                                   m.number == voq::msg146::kVariableNotInDataSet.number;
                          }),
            3)
      << "NODE_ID, a character SIGN and TYPE are each reported";
  Hierarchy h2;
  EXPECT_EQ(read(hierarchy_vars(), {}, &h2), -5000);
  EXPECT_TRUE(recorder.has(voq::msg583::kHierarchyEmpty));
  // A group that promises more members than follow.
  Hierarchy h3;
  auto rows = hierarchy_group("ORG", 'O', {{"All", "ALL"}});
  // The first row of a group holds its member count in column 2. It now says 5 while one member
  // follows.
  std::get<double>(rows[0][2]) = 5;
  EXPECT_EQ(read(hierarchy_vars(), rows, &h3), -5000);
  // A negative member count.
  Hierarchy h4;
  std::get<double>(rows[0][2]) = -1;
  EXPECT_EQ(read(hierarchy_vars(), rows, &h4), -5000);
  // A MAPTO naming no member is refused, naming the copy and the text.
  Hierarchy h5;
  EXPECT_EQ(read(hierarchy_vars(true, true),
                 hierarchy_group("ORG", 'O', {{"All", "ALL"}, {".North", "N", 1.0, " ", "NOSUCH"}}), &h5),
            -5000);
  const HostMessage* m = recorder.find(voq::msg583::kCopyOfNoMember);
  ASSERT_NE(m, nullptr) << recorder.dump();
  EXPECT_EQ(m->inserts, (std::vector<std::string>{"N", "ORG", "NOSUCH"}));
}

// Levels are A 0, B 2, C 1, D 0, E 2. For level 2 the result has C's index 2 in E's slot; D in
// between does not end C's reach.
TEST(RollUpHelpers, ParentIsTheNearestMemberOneLevelUpWhateverCameBetween) {
  FdbDimension d{};
  int16_t levels[] = {0, 2, 1, 0, 2};
  // Labels lie back to back, long_width bytes each, so member m starts at m * 2: B at byte 2, E at
  // byte 8.
  char labels[] = "A B C D E ";
  std::memcpy(d.name, "ORG     ", 8);
  d.member_count = 5;
  d.long_width = 2;
  d.long_labels = labels;
  d.levels = levels;
  MessageRecorder recorder;
  EXPECT_EQ(parents_at_level(&d, 2), (std::vector<int32_t>{-1, -1, -1, -1, 2})) << "E lies under C, past D";
  const HostMessage* m = recorder.find(voq::msg583::kNoParent);
  ASSERT_NE(m, nullptr) << "B comes before any member of level 1: it has no parent";
  // The level, the label and the dimension name, the last two without their padding blanks.
  EXPECT_EQ(m->inserts, (std::vector<std::string>{"2", "B", "ORG"}));
  // The slots of members at other levels hold -1 too, so -1 alone does not mean that a parent was
  // sought and not found. C gets A (index 0), as D comes only after it.
  EXPECT_EQ(parents_at_level(&d, 1), (std::vector<int32_t>{-1, -1, 0, -1, -1}));
}

// The result tells what differs: 1 the name, 2 the member count, 3 the labels, 0 nothing.
TEST(RollUpHelpers, LabelWidthsAreComparedBeforeBytes) {
  char wide[] = "AB  CD  ";
  char narrow[] = "AB  CD  ";
  FdbDimension a{}, b{};
  std::memcpy(a.name, "ORG", 3);
  std::memcpy(b.name, "ORG", 3);
  a.member_count = b.member_count = 2;
  // Two labels of 4 bytes are "AB" and "CD"; at width 2 the same buffer reads as "AB" and a blank
  // label.
  a.long_width = 4;
  b.long_width = 2;  // the same first four bytes, but other labels
  a.long_labels = wide;
  b.long_labels = narrow;
  EXPECT_EQ(compare_dimension(&a, &b), 3);
  b.long_width = 4;
  EXPECT_EQ(compare_dimension(&a, &b), 0);
  b.member_count = 1;
  EXPECT_EQ(compare_dimension(&a, &b), 2);
  // The member counts still differ from the step before, so 1 shows that the name is decided
  // first.
  b.name[0] = 'X';
  EXPECT_EQ(compare_dimension(&a, &b), 1);
}

}  // namespace
