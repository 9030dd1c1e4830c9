// The output stage of a command: catalog entries and data sets closed with commit while it is open
// wait beside what they replace, and go into place together at its end, or not at all.
#include "voqhost/output_stage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "support/test_dir.h"
#include "voqhost/catalog.h"
#include "voqhost/dataset.h"
#include "voqhost/messages.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class OutputStage : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_test_dir("stage");
    fs::create_directories(dir_);
    ASSERT_EQ(host_define_library("SLIB", dir_), 0);
    // Committed twice, so that its sum file also tells the version it replaced; and an entry written
    // before checksums, without a sum file.
    ASSERT_EQ(write_entry("ENTRY", "first entry"), 0);
    ASSERT_EQ(write_entry("ENTRY", "old entry"), 0);
    std::ofstream(dir_ / "bare.fdb") << "old bare";
    ASSERT_EQ(write_data_set("SLIB.SET", 1), 0);
    before_ = files();
  }
  void TearDown() override {
    host_undefine_library("SLIB");
    fs::remove_all(dir_);
  }

  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> f;
    for (const auto& e : fs::directory_iterator(dir_))
      f[e.path().filename().string()] = e.is_directory() ? "<dir>" : slurp(e.path());
    return f;
  }

  // Writes and closes with commit the entry SLIB.<member>.FDB: ycclose's result.
  static int write_entry(const std::string& member, const std::string& bytes) {
    std::string descriptor = "SLIB    " + member;
    descriptor.resize(16, ' ');
    descriptor += "FDB     ";
    CatalogEntry* e = nullptr;
    if (ycopen(&e, descriptor.c_str(), kEntryCreate) != 0) return -2;
    if (ycwrite(e, bytes.data(), bytes.size()) != 0) return -3;
    return ycclose(e, 0);
  }

  // Writes and closes with commit a data set of one numeric variable X holding `value`.
  static long write_data_set(const std::string& name, double value) {
    DataSet* d = host_dataset_open(name, kDataSetOutput);
    if (d == nullptr) return -2;
    PutList* list = nullptr;
    VariableAttributes x{};
    yvnamei(&x);
    std::memcpy(x.name, "X       ", 8);
    long st = yvputi(d, 1, &list);
    if (st == 0) st = yvputd(list, &x, 0, 0, 8);
    if (st == 0) st = yvpute(list);
    if (st == 0) st = yyvput(list, &value);
    if (st == 0) st = host_dataset_add(d);
    if (st != 0) {
      yoclose(d, 1);
      return st;
    }
    return yoclose(d, 0);
  }

  // The first file that differs from before_, or "" when none does.
  std::string changed() const {
    const auto now = files();
    for (const auto& [name, bytes] : before_)
      if (now.count(name) == 0 || now.at(name) != bytes) return name;
    for (const auto& [name, bytes] : now)
      if (before_.count(name) == 0) return name;
    return "";
  }

  fs::path dir_;
  std::map<std::string, std::string> before_;
};

TEST_F(OutputStage, OutputsWaitForTheStageAndGoIntoPlaceTogether) {
  HostOutputStage stage;
  ASSERT_EQ(write_entry("ENTRY", "new entry"), 0);
  ASSERT_EQ(write_data_set("SLIB.SET", 2), 0);
  ASSERT_EQ(write_entry("FRESH", "a new one"), 0);
  // Until the stage ends, readers see the previous versions and nothing new.
  EXPECT_EQ(slurp(dir_ / "entry.fdb"), "old entry");
  EXPECT_EQ(slurp(dir_ / "set.sqlite"), before_["set.sqlite"]);
  EXPECT_FALSE(fs::exists(dir_ / "fresh.fdb"));
  ASSERT_TRUE(stage.finish(true, "TEST"));
  EXPECT_EQ(slurp(dir_ / "entry.fdb"), "new entry");
  EXPECT_EQ(slurp(dir_ / "fresh.fdb"), "a new one");
  EXPECT_NE(slurp(dir_ / "set.sqlite"), before_["set.sqlite"]);
  for (const auto& e : fs::directory_iterator(dir_))
    EXPECT_NE(e.path().filename().string().front(), '.') << "left behind: " << e.path();
  // The committed entry reads checked by its new sums.
  CatalogEntry* e = nullptr;
  ASSERT_EQ(ycopen(&e, "SLIB    ENTRY   FDB     ", kEntryRead), 0);
  char bytes[9] = {};
  EXPECT_EQ(ycread(e, bytes, 9), 0);
  EXPECT_EQ(ycclose(e, 0), 0);
  EXPECT_EQ(std::string(bytes, 9), "new entry");
}

// A command that fails, logs an error or ends without finishing keeps every previous version and
// leaves nothing beside it: the old entry opens checked by its sums as before.
TEST_F(OutputStage, AFailedCommandLeavesEveryFileAsItWas) {
  struct Case {
    const char* name;
    bool succeeded;
    bool log_error;
    bool finish;
  } const kCases[] = {
      {"failed", false, false, true},
      {"an error logged", true, true, true},
      {"not finished", true, false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MessageRecorder log;
    {
      HostOutputStage stage;
      ASSERT_EQ(write_entry("ENTRY", "new entry"), 0);
      ASSERT_EQ(write_entry("BARE", "new bare"), 0);
      ASSERT_EQ(write_data_set("SLIB.SET", 2), 0);
      ASSERT_EQ(write_entry("FRESH", "a new one"), 0);
      if (c.log_error) ypmlog(voq::msg132::kEntryMissing, "SLIB.OTHER.FDB");
      if (c.finish) {
        EXPECT_FALSE(stage.finish(c.succeeded, "_TEST_"));
      }
    }
    EXPECT_EQ(changed(), "");
    EXPECT_EQ(log.has(voq::msg132::kOutputNotWrittenAfterError), c.log_error);
    if (c.log_error) {
      const HostMessage* said = log.find(voq::msg132::kOutputNotWrittenAfterError);
      EXPECT_NE(said->text.find("_TEST_ failed: SLIB.ENTRY.FDB is not written"), std::string::npos)
          << said->text;
    }
    CatalogEntry* e = nullptr;
    ASSERT_EQ(ycopen(&e, "SLIB    ENTRY   FDB     ", kEntryRead), 0);
    char bytes[9] = {};
    EXPECT_EQ(ycread(e, bytes, 9), 0);
    EXPECT_EQ(ycclose(e, 0), 0);
    EXPECT_EQ(std::string(bytes, 9), "old entry");
  }
}

// A stage opened inside another joins it: what a nested one that succeeded wrote waits for the
// outer one; what a nested one that failed wrote goes at once.
TEST_F(OutputStage, ANestedStageJoinsTheOuterOneOrTakesItsOwnOutputsBack) {
  HostOutputStage outer;
  ASSERT_EQ(write_entry("ENTRY", "new entry"), 0);
  {
    HostOutputStage failed;
    ASSERT_EQ(write_data_set("SLIB.SET", 2), 0);
    EXPECT_FALSE(failed.finish(false, "_INNER_"));
  }
  {
    HostOutputStage succeeded;
    ASSERT_EQ(write_entry("FRESH", "a new one"), 0);
    EXPECT_TRUE(succeeded.finish(true, "_INNER_"));
  }
  EXPECT_FALSE(fs::exists(dir_ / "fresh.fdb"));
  ASSERT_TRUE(outer.finish(true, "TEST"));
  EXPECT_EQ(slurp(dir_ / "entry.fdb"), "new entry");
  EXPECT_EQ(slurp(dir_ / "fresh.fdb"), "a new one");
  EXPECT_EQ(slurp(dir_ / "set.sqlite"), before_["set.sqlite"]);
}

// An output whose name a directory holds cannot be renamed into place: it fails when it is closed,
// before any other output of the command is committed.
TEST_F(OutputStage, ANameHeldByADirectoryFailsTheCloseNotTheCommit) {
  fs::create_directories(dir_ / "held.fdb");
  fs::create_directories(dir_ / "held.sqlite");
  before_ = files();
  HostOutputStage stage;
  ASSERT_EQ(write_data_set("SLIB.SET", 2), 0);
  EXPECT_EQ(write_entry("HELD", "never"), -1);
  EXPECT_NE(write_data_set("SLIB.HELD", 3), 0);
  EXPECT_FALSE(stage.finish(false, "TEST"));
  EXPECT_EQ(changed(), "");
}

}  // namespace
