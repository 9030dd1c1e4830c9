// _SUMMARY_ZELL_ through the host: data sets summarised into private databases that the model
// opens, every hierarchy checked against a roll-up of the raw rows, committed golden members, and
// every argument error with its message.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include "class_methods_fixture.h"
#include "cube/object/method_table.h"
#include "cube/object/zell_model.h"
#include "summary_zell_fixture.h"
#include "voqhost/catalog.h"
#include "voqhost/lists.h"
#include "voqhost/message_ids.h"
#include "voqhost/modules.h"
#include "voqhost/strings.h"

using namespace summary_zell_test;

namespace {

TEST_F(SummaryZellTest, EveryHierarchyOfTheOpenedDatabaseMatchesTheRawRows) {
  for (const DataCase& c : data_cases()) {
    SCOPED_TRACE(c.name);
    check_every_hierarchy(c);
  }
}

TEST_F(SummaryZellTest, ClassValuesFollowTheirSortOrders) {
  const DataCase c = data_cases()[3];
  write_data_set("DATA", c.columns, c.rows());
  Request r;
  r.classes = c.classes;
  r.variables = c.variables;
  ASSERT_EQ(summary(r), 0) << messages_->dump();
  ZellDatabase* db = model()->database;
  // PRICE ascending by raw value: 1.3 (from 1.24 and 1.26, then 1.3 itself) sorts by the raw value
  // of its latest differing observation.
  EXPECT_EQ(class_values(db->class_array[0]),
            (std::vector<std::string>{"0.5", "1.3", "3.0", "10.5", "Total"}));
  EXPECT_EQ(class_values(db->class_array[1]), (std::vector<std::string>{"West", "East", "Total"}));
  EXPECT_EQ(host_trim(db->class_array[0]->format_name, 8), "F");
  EXPECT_EQ(db->class_array[0]->format_width, 6);
  EXPECT_EQ(db->header.description[0], ' ');  // five arguments: no description
  // The values summed into 1.3 with 1.26 are told once, with their count and the first pair.
  const HostMessage* merged = messages_->find(voq::msg583::kClassValuesMerged);
  ASSERT_NE(merged, nullptr) << messages_->dump();
  EXPECT_EQ(merged->inserts, (std::vector<std::string>{"PRICE", "2", "1.26", "1.34", "1.3"}));
}

// A missing value of a numeric class sorts below every number: first ascending, last descending,
// whatever the order the observations come in.
TEST_F(SummaryZellTest, MissingNumericClassValuesSortBelowEveryNumber) {
  const double values[] = {9, NAN, -5, 2.5, 0, NAN, 9, -5};
  for (const char* order : {"ASCENDING", "DESCENDING"}) {
    SCOPED_TRACE(order);
    for (int rotation = 0; rotation < 8; ++rotation) {
      std::vector<Row> rows;
      for (int i = 0; i < 8; ++i) rows.push_back({Value::num(values[(i + rotation) % 8]), Value::num(1)});
      write_data_set("DATA", {{"V", false, 8}, {"X", false, 8}}, rows);
      Request r;
      r.output = lib("SORTED");
      r.classes = {{"V", order}};
      r.variables = {{"X", kBaseN, ""}};
      ASSERT_EQ(summary(r), 0) << messages_->dump();
      std::vector<std::string> ascending = {".", "-5", "0", "2.5", "9"};
      std::vector<std::string> got = class_values(model()->database->class_array[0]);
      ASSERT_EQ(got.size(), 6u);
      EXPECT_EQ(got.back(), "Total");
      got.pop_back();
      if (std::string(order) == "DESCENDING") std::reverse(ascending.begin(), ascending.end());
      EXPECT_EQ(got, ascending) << rotation;
    }
  }
}

// The golden members guard the bytes of what _SUMMARY_ZELL_ writes, with and without a password.
// The creation time and the owner's stamp change from run to run; they are zeroed first.
TEST_F(SummaryZellTest, MembersMatchTheCommittedGoldenBytes) {
  const std::vector<Column> columns = {
      {"REGION", true, 6}, {"YEAR", false, 8}, {"AMOUNT", false, 8}, {"W", false, 8}};
  write_data_set("DATA", columns,
                 {{Value::str("North"), Value::num(2016), Value::num(10), Value::num(1)},
                  {Value::str("South"), Value::num(2015), Value::num(NAN), Value::num(2)},
                  {Value::str("North"), Value::num(2016), Value::num(-4.5), Value::num(0)},
                  {Value::str("East"), Value::num(2017), Value::num(7), Value::num(NAN)},
                  {Value::str("South"), Value::num(2017), Value::num(3.25), Value::num(2)}});
  Request r;
  r.classes = {{"REGION", "DESCENDING FORMATTED"}, {"YEAR", ""}};
  r.hierarchies = {{"YEARS", {"YEAR"}}};
  r.variables = {{"AMOUNT", kBaseN | kBaseSumwgt | kBaseSum | kBaseUss | kBaseNmiss, "W"},
                 {"W", kBaseMin | kBaseMax, ""}};
  r.description = "golden";
  for (const std::string password : {"", "Secret"}) {
    SCOPED_TRACE(password);
    r.output = lib(password.empty() ? "GOLDEN" : "GOLDENPW");
    r.password = password;
    ASSERT_EQ(summary(r), 0) << messages_->dump();
    ASSERT_NE(model()->database, nullptr);
    std::ifstream in(member_path(password.empty() ? "GOLDEN" : "GOLDENPW"), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), static_cast<std::size_t>(kZellPreambleLength + kZellHeaderLength));
    std::memset(bytes.data() + kZellPreambleLength + ZellHeaderOffsets::created, 0, 8);
    std::memset(bytes.data() + kZellPreambleLength + ZellHeaderOffsets::owner_stamp, 0, 8);
    const std::filesystem::path golden =
        std::filesystem::path(VOQ_TEST_SOURCE_DIR) / "tests/cube/golden" /
        (password.empty() ? "summary_zell.zell" : "summary_zell_password.zell");
    if (std::getenv("VOQ_WRITE_GOLDEN") != nullptr)
      std::ofstream(golden, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::ifstream g(golden, std::ios::binary);
    const std::vector<uint8_t> expected((std::istreambuf_iterator<char>(g)),
                                        std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(load_int32(bytes.data() + kZellPreambleLength + ZellHeaderOffsets::version, false), 99999);
    EXPECT_EQ(load_int32(bytes.data() + kZellPreambleLength + ZellHeaderOffsets::flags, false),
              kZellFlagPrivate);
    const std::string plain(bytes.begin(), bytes.end());
    EXPECT_EQ(plain.find("North") == std::string::npos, !password.empty());
    EXPECT_EQ(plain.find("Secret"), std::string::npos);
  }
}

TEST_F(SummaryZellTest, DatabaseIsPrivateToItsModelAndGoesWithIt) {
  write_data_set("DATA", {{"K", true, 2}, {"X", false, 8}},
                 {{Value::str("a"), Value::num(1)}, {Value::str("b"), Value::num(2)}});
  Request r;
  r.classes = {{"K", ""}};
  r.variables = {{"X", kBaseSum, ""}};
  ASSERT_EQ(summary(r), 0) << messages_->dump();
  ASSERT_TRUE(std::filesystem::exists(member_path("OUT")));
  HostObject* other = make_object(&other_id_);
  ASSERT_NE(other, nullptr);
  messages_->clear();
  std::vector<HostCallArgument> args = {HostCallArgument::str(lib("OUT"))};
  EXPECT_EQ(host_call_method(other, "_SET_ZELL_TABLE_", args), 0);
  EXPECT_EQ(other->last_error_code, -3);
  EXPECT_TRUE(messages_->has(msg584::kCannotOpen));
  ASSERT_EQ(host_object_terminate(object_), 0);
  object_ = nullptr;
  EXPECT_FALSE(std::filesystem::exists(member_path("OUT")));
}

// An output that names a member that exists is refused, naming it, unless it is the model's own
// private database: a shared member, or another model's private one, stays as it was, and the model
// keeps its database. An empty input name is refused by the name rule.
TEST_F(SummaryZellTest, AnExistingMemberIsNeverReplacedByAPrivateDatabase) {
  write_data_set("DATA", {{"K", true, 2}, {"X", false, 8}},
                 {{Value::str("a"), Value::num(1)}, {Value::str("b"), Value::num(2)}});
  MemberSpec shared;
  shared.classes = {{"K", kOrderAscendingUnformatted}};
  shared.variables = {{"X", kBaseN | kBaseSum, ""}};
  ASSERT_EQ(write_member("SHARED", "DATA", shared), 0) << messages_->dump();
  const auto bytes = [this](const char* member) {
    std::ifstream in(member_path(member), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string shared_bytes = bytes("SHARED");
  HostObject* other = make_object(&other_id_);
  ASSERT_NE(other, nullptr);
  Request r;
  r.classes = {{"K", ""}};
  r.variables = {{"X", kBaseSum, ""}};
  r.output = lib("THEIRS");
  ASSERT_EQ(summary(r, 0, 0, 0, other), 0) << messages_->dump();
  const std::string theirs_bytes = bytes("THEIRS");
  r.output = lib("MINE");
  ASSERT_EQ(summary(r), 0) << messages_->dump();
  ZellDatabase* mine = model()->database;

  for (const char* taken : {"SHARED", "THEIRS"}) {
    SCOPED_TRACE(taken);
    messages_->clear();
    r.output = lib(taken);
    EXPECT_EQ(summary(r), -1);
    const HostMessage* refused = messages_->find(msg584::kOutputDatabaseExists);
    ASSERT_NE(refused, nullptr) << messages_->dump();
    EXPECT_EQ(refused->inserts, std::vector<std::string>{lib(taken)});
    EXPECT_EQ(model()->database, mine);
  }
  ASSERT_EQ(host_object_terminate(object_), 0);
  object_ = make_object(&id_);
  ASSERT_NE(object_, nullptr);
  EXPECT_EQ(bytes("SHARED"), shared_bytes);
  EXPECT_EQ(bytes("THEIRS"), theirs_bytes);
  std::vector<HostCallArgument> open = {HostCallArgument::str(lib("SHARED"))};
  EXPECT_EQ(host_call_method(object_, "_SET_ZELL_TABLE_", open), 0);
  EXPECT_NE(model()->database, nullptr) << messages_->dump();

  // The model's own private database is summarised again in place.
  r.output = lib("MINE");
  ASSERT_EQ(summary(r), 0) << messages_->dump();
  messages_->clear();
  EXPECT_EQ(summary(r), 0) << messages_->dump();
  EXPECT_NE(model()->database, nullptr);
  EXPECT_TRUE(std::filesystem::exists(member_path("MINE")));

  messages_->clear();
  r.input = "";
  r.output = lib("EMPTY");
  EXPECT_EQ(summary(r), 0);
  EXPECT_TRUE(messages_->has(msg132::kNameRefused)) << messages_->dump();
  EXPECT_EQ(object_->last_error_code, -2);
  EXPECT_FALSE(std::filesystem::exists(member_path("EMPTY")));
}

TEST_F(SummaryZellTest, EveryArgumentErrorGivesItsMessage) {
  write_data_set("DATA", {{"K", true, 3}, {"G", false, 8}, {"X", false, 8}, {"Y", false, 8}},
                 {{Value::str("a"), Value::num(1), Value::num(1), Value::num(5)},
                  {Value::str("bb"), Value::num(2), Value::num(2), Value::num(6)}});
  // A member that a failed request of the same name must leave alone.
  MemberSpec kept;
  kept.classes = {{"K", kOrderAscendingFormatted}};
  kept.variables = {{"X", kBaseSum, ""}};
  ASSERT_EQ(write_member("KEPT", "DATA", kept), 0);
  const uintmax_t kept_size = std::filesystem::file_size(member_path("KEPT"));

  auto base = [] {
    Request r;
    r.classes = {{"K", ""}, {"G", "descending"}};
    r.hierarchies = {{"", {"G"}}};
    r.variables = {{"X", kBaseN | kBaseSum, ""}};
    return r;
  };
  struct Case {
    const char* name;
    std::function<void(Request&)> change;
    std::function<int32_t()> classes, hierarchies, variables;  // null: made from the request
    int result;                                                // of the send
    int handled;                                               // code given to _HANDLE_ERROR_, 0 none
    voq::MessageId message;
    bool opens;
  };
  const std::function<int32_t()> none;
  const Case cases[] = {
      {"output name blank", [](Request& r) { r.output = "   "; }, none, none, none, -1, 0,
       msg584::kNoOutputName, false},
      {"output name cut", [](Request& r) { r.output = "CLIB.LONGERTHAN8"; }, none, none, none, 0, -3,
       msg584::kBadDatabaseName, false},
      {"input absent", [](Request& r) { r.input = lib("NOSUCH"); }, none, none, none, 0, -2,
       msg584::kDataSetNotOpened, false},
      {"input name cut", [](Request& r) { r.input = "CLIB.DATAXXXXXX"; }, none, none, none, 0, -2,
       msg584::kDataSetNotOpened, false},
      {"bad data set option", [](Request& r) { r.input = lib("DATA") + "(where=(K >))"; }, none, none, none,
       0, -2, msg584::kDataSetNotOpened, false},
      {"no class variables", [](Request& r) { r.classes.clear(); }, none, none, none, -1, 0,
       msg146::kNoClassVariables, false},
      {"class twice",
       [](Request& r) {
         r.classes.push_back({"k", ""});
       },
       none, none, none, -1, 0, msg584::kClassRepeated, false},
      {"class name too long",
       [](Request& r) {
         r.classes.push_back({"KLONGNAME", ""});
       },
       none, none, none, -1, 0, voq::msg583::kVariableNotInNamedDataSet, false},
      {"class order not a text", [](Request&) {}, [] { return make_list({number("K", 1)}); }, none, none, -1,
       0, msg584::kOrderNotCharacter, false},
      {"unknown sort order", [](Request& r) { r.classes[0].second = "SIDEWAYS"; }, none, none, none, -1, 0,
       msg584::kUnknownOrder, false},
      {"hierarchy not a list", [](Request&) {}, none, [] { return make_list({text("H", "G")}); }, none, -1, 0,
       msg584::kHierarchyNotList, false},
      {"empty hierarchy", [](Request& r) { r.hierarchies[0].classes.clear(); }, none, none, none, -1, 0,
       msg584::kEmptyHierarchy, false},
      {"hierarchy names an unknown class",
       [](Request& r) {
         r.hierarchies[0].classes = {"G", "Z", "K"};
       },
       none, none, none, -1, 0, msg584::kClassNotRequested, false},
      {"class twice in a hierarchy",
       [](Request& r) {
         r.hierarchies[0].classes = {"G", "K", "g"};
       },
       none, none, none, -1, 0, msg584::kClassRepeatedInHierarchy, false},
      {"DISPLAY neither YES nor NO", [](Request&) {}, none,
       [] {
         return make_list({sublist("H", make_list({text("", "G"), text("display", "MAYBE")}))});
       },
       none, 0, 0, msg584::kBadDisplayValue, true},
      {"no analysis variables", [](Request& r) { r.variables.clear(); }, none, none, none, -1, 0,
       msg146::kNoAnalysisVariables, false},
      {"analysis variable absent", [](Request& r) { r.variables[0].name = "NOSUCH"; }, none, none, none, -1,
       0, voq::msg583::kVariableNotInNamedDataSet, false},
      {"analysis variable not numeric", [](Request& r) { r.variables[0].name = "K"; }, none, none, none, -1,
       0, msg584::kAnalysisNotNumeric, false},
      {"analysis variable twice",
       [](Request& r) {
         r.variables.push_back({"x", kBaseSum, ""});
       },
       none, none, none, -1, 0, msg584::kAnalysisRepeated, false},
      {"unknown statistic", [](Request&) {}, none, none, [] { return make_list({text("X", "MEAN")}); }, -1, 0,
       msg584::kUnknownStatistic, false},
      {"statistic item not a text", [](Request&) {}, none, none,
       [] { return make_list({sublist("X", make_list({number("", 2)}))}); }, -1, 0,
       msg584::kStatisticNotCharacter, false},
      {"analysis value not a text", [](Request&) {}, none, none, [] { return make_list({number("X", 2)}); },
       -1, 0, msg584::kStatisticNotCharacter, false},
      {"SUMWGT alone without weight", [](Request& r) { r.variables[0].mask = kBaseSumwgt; }, none, none, none,
       0, 0, msg584::kSumwgtWithoutWeight, true},
      {"weight variable absent", [](Request& r) { r.variables[0].weight = "NOSUCH"; }, none, none, none, 0,
       -2, voq::msg583::kVariableNotInNamedDataSet, false},
      {"class variable absent (misspelt)",
       [](Request& r) {
         r.classes.push_back({"KX", ""});
       },
       none, none, none, 0, -2, voq::msg583::kVariableNotInNamedDataSet, false},
      {"password too long", [](Request& r) { r.password = "ninechars"; }, none, none, none, 0, -5,
       msg584::kPasswordTooLong, false},
      {"blank password", [](Request& r) { r.password = "   "; }, none, none, none, 0, 0,
       msg584::kBlankPassword, true},
      {"no observation selected", [](Request& r) { r.input = lib("DATA") + "(where=(X > 100))"; }, none, none,
       none, 0, -2, msg584::kNoObservations, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A database opened before stays open when the request fails.
    Request good = base();
    good.output = lib("FIRST");
    ASSERT_EQ(summary(good), 0) << messages_->dump();
    ZellDatabase* before = model()->database;
    ASSERT_NE(before, nullptr);
    Request r = base();
    // The output is new (a member that exists is refused as output): a request that fails leaves
    // no member behind.
    r.output = lib("NEW");
    c.change(r);
    messages_->clear();
    const int32_t errors = object_->error_count;
    EXPECT_EQ(summary(r, c.classes ? c.classes() : 0, c.hierarchies ? c.hierarchies() : 0,
                      c.variables ? c.variables() : 0),
              c.result);
    EXPECT_TRUE(messages_->has(c.message) ||
                (c.handled != 0 && object_->last_error_text == host_trim(ypmstr(c.message))))
        << messages_->dump();
    EXPECT_EQ(object_->error_count, errors + (c.handled != 0 ? 1 : 0));
    if (c.handled != 0) {
      EXPECT_EQ(object_->last_error_code, c.handled);
    }
    const char* opened = nullptr;
    int32_t opened_length = 0;
    ASSERT_EQ(host_list_get_named_char(object_, "ZELLNAME", 8, 1, 1, &opened, &opened_length), 0);
    EXPECT_EQ(std::string(opened, static_cast<std::size_t>(opened_length)), c.opens ? r.output : good.output);
    if (c.opens) {
      EXPECT_NE(model()->database, nullptr);
      ASSERT_EQ(summary(good), 0) << messages_->dump();
      EXPECT_FALSE(std::filesystem::exists(member_path("NEW"))) << "the private database let go";
    } else {
      EXPECT_EQ(model()->database, before);
      EXPECT_FALSE(std::filesystem::exists(member_path("NEW")));
    }
    EXPECT_EQ(std::filesystem::file_size(member_path("KEPT")), kept_size);
  }
}

// The bytes of every file of the library.
std::map<std::string, std::string> library_files(const std::filesystem::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& f : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(f.path(), std::ios::binary);
    files[f.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

// The names of the files that differ between two states of the library.
std::string changed(const std::map<std::string, std::string>& before,
                    const std::map<std::string, std::string>& after) {
  std::set<std::string> names;
  for (const auto* files : {&before, &after})
    for (const auto& [name, bytes] : *files) names.insert(name);
  std::string out;
  for (const std::string& name : names)
    if (!before.contains(name) || !after.contains(name) || before.at(name) != after.at(name))
      out += name + " ";
  return out;
}

// What the model shows: its database, its descriptors with their values, and the object's lists
// (the database's name, the tables, the class attributes).
std::string shown(HostObject* object, ZellModelRecord* model) {
  std::ostringstream out;
  out << static_cast<const void*>(model->database) << " " << static_cast<const void*>(model->tables);
  for (int32_t i = 0; i < model->descriptor_count; ++i) {
    const ClassDescriptor& d = model->descriptors[i];
    out << "|" << std::string(d.name, 8) << ":" << d.value_count;
    if (d.values != nullptr)
      out << ":" << std::string(d.values, static_cast<std::size_t>(d.value_count * d.value_width));
  }
  return out.str() + "\n" + cube_test::class_methods::dump_list(object);
}

// A request whose database, once written, cannot be opened (here only SUMWGT is asked, with no
// weight variable: it is dropped with 584/23 and the database holds no statistics, 584/78) fails
// whole: nothing is committed, and the model keeps its private database, summarised before under
// the same name, with its table.
TEST_F(SummaryZellTest, ADatabaseThatCannotBeOpenedIsNotCommitted) {
  write_data_set("DATA", {{"K", true, 2}, {"X", false, 8}},
                 {{Value::str("a"), Value::num(1)}, {Value::str("b"), Value::num(2)}});
  Request r;
  r.classes = {{"K", ""}};
  r.variables = {{"X", kBaseSum, ""}};
  ASSERT_EQ(summary(r), 0) << messages_->dump();
  std::vector<HostCallArgument> table = {HostCallArgument::num(make_list({text("", "K")}))};
  ASSERT_EQ(host_call_method(object_, "_MAKE_TABLE_", table), 0) << messages_->dump();
  const std::string before = shown(object_, model());
  const auto files = library_files(dir_);
  messages_->clear();
  const int32_t errors = object_->error_count;
  EXPECT_EQ(summary(r, 0, 0, make_list({text("X", "SUMWGT")})), -1);
  EXPECT_TRUE(messages_->has(msg584::kSumwgtWithoutWeight)) << messages_->dump();
  EXPECT_EQ(object_->error_count, errors + 1);
  EXPECT_EQ(object_->last_error_code, -6);
  EXPECT_EQ(object_->last_error_text, host_trim(ypmstr(msg584::kNoStatistics)));
  EXPECT_EQ(shown(object_, model()), before);
  EXPECT_EQ(changed(files, library_files(dir_)), "");
}

// A commit refused once the new database is read, its descriptors built and its name set (a rename
// that fails, an interrupt): everything is taken back, the name and the parent's variables included.
TEST_F(SummaryZellTest, ACommitRefusedAfterTheNewDatabaseWasBuiltTakesEverythingBack) {
  write_data_set(
      "DATA", {{"K", true, 8}, {"J", true, 8}, {"X", false, 8}},
      {{Value::str("a"), Value::str("p"), Value::num(1)}, {Value::str("b"), Value::str("q"), Value::num(2)}});
  Request r;
  r.classes = {{"K", ""}};
  r.variables = {{"X", kBaseSum, ""}};
  ASSERT_EQ(summary(r), 0) << messages_->dump();
  std::vector<HostCallArgument> table = {HostCallArgument::num(make_list({text("", "K")}))};
  ASSERT_EQ(host_call_method(object_, "_MAKE_TABLE_", table), 0) << messages_->dump();
  MemberSpec spec;
  spec.classes = {{"K"}, {"J"}};
  spec.variables = {{"X", kBaseSum, ""}};
  ASSERT_EQ(write_member("OTHER", "DATA", spec), 0) << messages_->dump();
  const std::string before = shown(object_, model());
  const auto files = library_files(dir_);
  CatalogEntry* reader = open_database_member("CLIB.OTHER", 10, kEntryRead, 4);
  ASSERT_NE(reader, nullptr) << messages_->dump();
  bool asked = false;
  EXPECT_EQ(open_written_database(model(), nullptr, reader, "CLIB.OTHER", 10, nullptr, 0,
                                  [&] {
                                    asked = true;
                                    return false;
                                  }),
            -1);
  EXPECT_TRUE(asked);
  EXPECT_EQ(shown(object_, model()), before);
  EXPECT_EQ(changed(files, library_files(dir_)), "");
}

// Whether the allocation made to fail `n` allocations ago has failed: false when one of n more
// allocations fails in its place. The hook is off afterwards.
bool allocation_failed(long n) {
  bool failed = true;
  for (long i = 0; i < n && failed; ++i) {
    void* block = ymalloc(kGeneralPool, 1);
    failed = block != nullptr;
    ymfree(block);
  }
  host_fail_allocation_after(0);
  return failed;
}

// Memory running out at each allocation of a request in turn, the model having summarised part of
// the data into the same private database and made a table of it: the request either succeeds whole
// (the new database committed and open) or fails and leaves every file of the library and what the
// model shows as they were.
TEST_F(SummaryZellTest, MemoryRunningOutAnywhereChangesNothingOrOpensTheNewDatabase) {
  write_data_set(
      "DATA", {{"K", true, 8}, {"X", false, 8}},
      {{Value::str("a"), Value::num(1)}, {Value::str("b"), Value::num(2)}, {Value::str("c"), Value::num(7)}});
  Request part;
  part.input = lib("DATA") + "(where=(X < 5))";
  part.classes = {{"K", ""}};
  part.variables = {{"X", kBaseSum, ""}};
  Request whole = part;
  whole.input = lib("DATA");
  auto summarise_part = [&] {
    ASSERT_EQ(summary(part), 0) << messages_->dump();
    std::vector<HostCallArgument> table = {HostCallArgument::num(make_list({text("", "K")}))};
    ASSERT_EQ(host_call_method(object_, "_MAKE_TABLE_", table), 0) << messages_->dump();
  };
  summarise_part();
  int failed = 0, succeeded = 0;
  for (long n = 1;; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    const std::string before = shown(object_, model());
    const auto files = library_files(dir_);
    messages_->clear();
    host_fail_allocation_after(n);
    const int rc = summary(whole);
    const bool fault = allocation_failed(n);
    if (rc == 0) {
      ++succeeded;
      EXPECT_EQ(class_values(model()->database->class_array[0]),
                (std::vector<std::string>{"a", "b", "c", "Total"}));
      EXPECT_NE(changed(files, library_files(dir_)), "");
      if (!fault) break;  // every allocation of the request went through
      summarise_part();
      continue;
    }
    ++failed;
    ASSERT_TRUE(fault) << messages_->dump();
    ASSERT_EQ(shown(object_, model()), before) << messages_->dump();
    ASSERT_EQ(changed(files, library_files(dir_)), "") << messages_->dump();
  }
  EXPECT_GT(failed, 10);
  std::printf("[ faults ] %d requests failed, %d succeeded\n", failed, succeeded);
}

TEST_F(SummaryZellTest, AnalysisItemsGiveTheirMasksAndWeights) {
  write_data_set(
      "DATA", {{"K", true, 3}, {"X", false, 8}, {"W", false, 8}},
      {{Value::str("a"), Value::num(1), Value::num(2)}, {Value::str("b"), Value::num(3), Value::num(1)}});
  struct Case {
    Item item;
    int32_t mask;
    std::string weight;
  };
  const Case cases[] = {
      {text("X", ""), kBaseSum, ""},
      {text("X", "uss"), kBaseUss, ""},
      {sublist("X", make_list({})), kBaseSum, ""},
      {sublist("X", make_list({text("", "n"), text("", "Max"), text("Weight", "w")})), kBaseN | kBaseMax,
       "W"},
      {sublist("X", make_list({text("", "SUMWGT"), text("WEIGHT", "W")})), kBaseSumwgt, "W"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item.name + " " + c.item.text);
    Request r;
    r.classes = {{"K", ""}};
    messages_->clear();
    ASSERT_EQ(summary(r, 0, 0, make_list({c.item})), 0) << messages_->dump();
    const ZellVariableRecord& v = model()->database->variables[0];
    EXPECT_EQ(v.statistic_mask, c.mask);
    EXPECT_EQ(host_trim(v.weight_name, 8), c.weight);
    EXPECT_FALSE(messages_->has(msg584::kSumwgtWithoutWeight));
  }
}

}  // namespace

namespace {

// A table of X's spread over a large mean: the spread statistics are missing in the cells whose sums
// cancel, the mean stays, and the variable is named in one warning for the whole table.
TEST_F(SummaryZellTest, ATableNamesAVariableWhoseSumsCannotCarryItsSpreadOnce) {
  std::vector<Row> rows;
  for (const char* k : {"a", "b"})
    for (double x : {100000000.01, 100000000.02, 100000000.03})
      rows.push_back({Value::str(k), Value::num(x), Value::num(x - 1e8)});
  write_data_set("DATA", {{"K", true, 2}, {"X", false, 8}, {"Z", false, 8}}, rows);
  Request r;
  r.classes = {{"K", ""}};
  r.variables = {{"X", kBaseN | kBaseSum | kBaseUss, ""}, {"Z", kBaseN | kBaseSum | kBaseUss, ""}};
  ASSERT_EQ(summary(r), 0) << messages_->dump();
  std::vector<HostCallArgument> table = {HostCallArgument::num(make_list({text("", "K")}))};
  ASSERT_EQ(host_call_method(object_, "_MAKE_TABLE_", table), 0) << messages_->dump();
  const auto value = [&](const char* k, const char* variable, const char* statistic) {
    const int32_t address = make_list({text("K", k), text("_ANLSYS_", variable), text("_STATS_", statistic)});
    std::vector<HostCallArgument> args = {HostCallArgument::num(address), HostCallArgument::num(0)};
    EXPECT_EQ(host_call_method(object_, "_GET_VALUES_", args), 0) << messages_->dump();
    return args[1].number;
  };
  messages_->clear();
  for (const char* k : {"a", "b", "Total"}) {
    SCOPED_TRACE(k);
    for (const char* statistic : {"CSS", "VAR", "STD", "STDERR", "CV", "T", "PRT", "LCLM", "UCLM"})
      EXPECT_TRUE(host_is_missing(value(k, "X", statistic))) << statistic;
    EXPECT_NEAR(value(k, "X", "AVG"), 100000000.02, 1e-6);
    // Less a constant, the same spread keeps its digits: VAR 0.0002 / 2 in a group, 0.0004 / 5 in all.
    EXPECT_NEAR(value(k, "Z", "VAR"), std::string(k) == "Total" ? 0.00008 : 0.0001, 1e-8);
  }
  int warnings = 0;
  for (const HostMessage& m : messages_->messages()) {
    if (m.catalog != msg584::kSpreadNotReliable.catalog || m.number != msg584::kSpreadNotReliable.number)
      continue;
    ++warnings;
    EXPECT_EQ(m.inserts, (std::vector<std::string>{"X", "X"}));
  }
  EXPECT_EQ(warnings, 1) << messages_->dump();
}

// Groups of exact binary fractions summarised with N, SUM and USS: every CSS, VAR and STD a table
// shows has at least 6 significant digits right against exact rational arithmetic (means of 1e8 to
// 1e9 with spreads of 60 to 400 cannot carry them and are missing, with the warning); groups of equal
// values show spread 0, told by the MIN and MAX the summary keeps for them.
TEST_F(SummaryZellTest, SpreadsShownHaveSixRightDigitsAndEqualValuesShowZero) {
  std::mt19937_64 rng(74);
  std::vector<Row> rows;
  std::vector<std::vector<int64_t>> groups;  // the values times 4
  for (int g = 0; g < 70; ++g) {
    const double mean = std::round(g < 40 ? std::pow(10.0, 8 + g % 10 / 10.0) : std::pow(10.0, 2 + g % 4));
    const auto reach = static_cast<int64_t>(4 * (60 + rng() % 341));
    std::vector<int64_t> m(20 + rng() % 81);
    for (int64_t& x : m)
      x = static_cast<int64_t>(4 * mean) + static_cast<int64_t>(rng() % (2 * reach + 1)) - reach;
    groups.push_back(m);
  }
  groups.push_back({-20, -20});                         // QTY -5, -5
  groups.push_back({400000001, 400000001, 400000001});  // 100000000.25 three times
  for (std::size_t g = 0; g < groups.size(); ++g) {
    char key[24];
    std::snprintf(key, sizeof key, "%03zu", g);
    for (int64_t x : groups[g]) rows.push_back({Value::str(key), Value::num(static_cast<double>(x) / 4)});
  }
  write_data_set("DATA", {{"K", true, 3}, {"X", false, 8}}, rows);
  Request r;
  r.classes = {{"K", ""}};
  r.variables = {{"X", kBaseN | kBaseSum | kBaseUss, ""}};
  ASSERT_EQ(summary(r), 0) << messages_->dump();
  std::vector<HostCallArgument> table = {HostCallArgument::num(make_list({text("", "K")}))};
  ASSERT_EQ(host_call_method(object_, "_MAKE_TABLE_", table), 0) << messages_->dump();
  const auto value = [&](const char* k, const char* statistic) {
    const int32_t address = make_list({text("K", k), text("_ANLSYS_", "X"), text("_STATS_", statistic)});
    std::vector<HostCallArgument> args = {HostCallArgument::num(address), HostCallArgument::num(0)};
    EXPECT_EQ(host_call_method(object_, "_GET_VALUES_", args), 0) << messages_->dump();
    return args[1].number;
  };
  messages_->clear();
  int shown = 0, missing = 0;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    char key[24];
    std::snprintf(key, sizeof key, "%03zu", g);
    SCOPED_TRACE(key);
    __int128 sum = 0, squares = 0;
    for (int64_t x : groups[g]) {
      sum += x;
      squares += static_cast<__int128>(x) * x;
    }
    const auto n = static_cast<__int128>(groups[g].size());
    const long double css =
        static_cast<long double>(n * squares - sum * sum) / static_cast<long double>(n) / 16;
    const long double var = css / static_cast<long double>(groups[g].size() - 1);
    const double shown_css = value(key, "CSS"), shown_var = value(key, "VAR"), shown_std = value(key, "STD");
    if (g >= 70) {
      EXPECT_EQ(shown_css, 0);
      EXPECT_EQ(shown_var, 0);
      EXPECT_EQ(shown_std, 0);
    } else if (host_is_missing(shown_css)) {
      ++missing;
      EXPECT_TRUE(host_is_missing(shown_var));
      EXPECT_TRUE(host_is_missing(shown_std));
    } else {
      ++shown;
      EXPECT_LE(std::fabs(shown_css - css), 5e-7L * css);
      EXPECT_LE(std::fabs(shown_var - var), 5e-7L * var);
      EXPECT_LE(std::fabs(shown_std - std::sqrt(var)), 2.5e-7L * std::sqrt(var));
    }
  }
  EXPECT_GE(missing, 40);
  EXPECT_GE(shown, 20);
  EXPECT_TRUE(messages_->has(msg584::kSpreadNotReliable)) << messages_->dump();
}

}  // namespace
