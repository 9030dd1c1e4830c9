// A failed command changes nothing, through the command-line host: a damaged FDB without its sum file
// through every writer that reads one (the model's _SAVE_ and _EXPORT_FDB_, _COMBINE_FDBS_,
// _MERGE_FDBS_), a failed _EXPORT_FDB_ORDERED_, and a _BUILD_FDB_ whose FDB cannot be committed after
// its audit data set was written.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "cli/library_files.h"
#include "support/test_dir.h"

namespace fs = std::filesystem;

namespace {

struct JobRun {
  int status;  // exit status; 128 + signal when killed
  std::string out;
};

JobRun run_shell(const std::string& command) {
  std::FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  JobRun r{-1, {}};
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

// voqhost with the library FZ=dir and the commands (one -e each), under a time limit; `prefix` runs
// before it in the same shell (a ulimit).
JobRun voqhost(const fs::path& dir, const std::vector<std::string>& commands,
               const std::string& prefix = "") {
  std::string cmd = prefix + "timeout -s KILL 60 " + VOQHOST_CLI + " FZ='" + dir.string() + "'";
  for (const std::string& c : commands) cmd += " -e \"" + c + "\"";
  return run_shell(cmd);
}

using clitest::files_of;
using clitest::first_difference;
using clitest::slurp;

const fs::path kExamples = fs::path(VOQ_TEST_SOURCE_DIR) / "examples";

// The consolidated FDB of the example job.
std::string pristine_fdb() {
  std::string b =
      slurp(fs::path(VOQ_TEST_SOURCE_DIR) / "tests" / "cli" / "fixtures" / "damaged" / "cells-crash.fdb");
  b.at(20519) = 0x04;
  return b;
}

class FailedCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_test_dir("failed");
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// A consolidated FDB (CONSOL) and a summary FDB (FLAT), each without a sum file, damaged by 8 bytes
// overwritten: every writer that reads one either fails and leaves every file of the library as it
// was, or succeeds with an output that reads without an error, so that no damage passes on as good
// under a fresh sum file. Outputs: GOOD (an FDB committed before, with its sums) and the data set E.
TEST_F(FailedCommand, AWriterOfADamagedFdbFailsAndKeepsItsOutputOrPassesNoDamageOn) {
  struct Writer {
    const char* name;
    const char* input;  // the damaged entry's file
    std::vector<std::string> job;
    const char* output;  // the FDB output that must read without an error when the job succeeds
  };
  const Writer kWriters[] = {
      {"_SAVE_ over another entry",
       "consol.fdb",
       {"new M VOQ.CLASS.CONSMODEL", "send M _SET_TABLE_ 'FZ.CONSOL'", "list KEEP",
        "send M _SAVE_ 'FZ.GOOD' 'Y' @KEEP"},
       "GOOD"},
      {"_SAVE_ in place",
       "consol.fdb",
       {"new M VOQ.CLASS.CONSMODEL", "send M _SET_TABLE_ 'FZ.CONSOL'", "list KEEP", "send M _SAVE_"},
       "CONSOL"},
      {"_EXPORT_FDB_",
       "consol.fdb",
       {"new M VOQ.CLASS.CONSMODEL", "send M _SET_TABLE_ 'FZ.CONSOL'", "send M _EXPORT_FDB_ 'FZ.E'"},
       ""},
      {"_COMBINE_FDBS_",
       "consol.fdb",
       {"new C VOQ.CLASS.CONSOBJ", "list N", "add N 'FZ.CONSOL' 'FZ.CONSOL'",
        "send C _COMBINE_FDBS_ @N 'FZ.GOOD'"},
       "GOOD"},
      {"_MERGE_FDBS_",
       "flat.fdb",
       {"new S ZUZIDUD.QJCLASS.SUMDATA", "list N", "add N 'FZ.FLAT' 'FZ.FLAT'",
        "send S _MERGE_FDBS_ @N 'FZ.GOOD'"},
       "GOOD"},
  };
  std::ofstream(dir_ / "consol.fdb", std::ios::binary) << pristine_fdb();
  const JobRun setup =
      voqhost(dir_, {"import " + (kExamples / "ledger.csv").string() + " FZ.LEDGER",
                     "new S ZUZIDUD.QJCLASS.SUMDATA", "list C", "add C 'ACCOUNT' 'ORG' 'PERIOD' 'CURRENCY'",
                     "send S _SUMMARY_ 'FZ.LEDGER' 'FZ.FLAT' @C 'AMOUNT'", "new M VOQ.CLASS.CONSMODEL",
                     "send M _SET_TABLE_ 'FZ.CONSOL'", "list KEEP", "send M _SAVE_ 'FZ.GOOD' 'Y' @KEEP",
                     "send M _EXPORT_FDB_ 'FZ.E'"});
  ASSERT_EQ(setup.status, 0) << setup.out;
  ASSERT_TRUE(fs::exists(dir_ / "good.fdb.sum"));
  fs::remove(dir_ / "flat.fdb.sum");
  const std::string inputs[] = {slurp(dir_ / "consol.fdb"), slurp(dir_ / "flat.fdb")};

  const char* runs_text = std::getenv("VOQ_FUZZ_RUNS");
  const int runs = runs_text ? std::atoi(runs_text) : 60;
  std::mt19937 random(73);
  int failed = 0;
  for (int i = 0; i < runs; ++i) {
    const Writer& w = kWriters[i % std::size(kWriters)];
    const fs::path input = dir_ / w.input;
    const std::string& pristine = inputs[std::string(w.input) == "consol.fdb" ? 0 : 1];
    std::string damaged = pristine;
    const std::size_t at = std::uniform_int_distribution<std::size_t>(0, damaged.size() - 8)(random);
    for (std::size_t k = 0; k < 8; ++k) damaged[at + k] = static_cast<char>(random());
    SCOPED_TRACE(std::string(w.name) + ", run " + std::to_string(i) + ", offset " + std::to_string(at));
    std::ofstream(input, std::ios::binary | std::ios::trunc) << damaged;
    fs::remove(fs::path(input.string() + ".sum"));
    const auto before = files_of(dir_);
    const JobRun r = voqhost(dir_, w.job);
    ASSERT_LT(r.status, 2) << r.out;
    if (r.status != 0) {
      ++failed;
      EXPECT_EQ(first_difference(before, files_of(dir_)), "") << r.out;
    } else if (*w.output != '\0') {
      const JobRun check = voqhost(dir_, {std::string("cells FZ.") + w.output + " FZ.CHECK"});
      EXPECT_EQ(check.status, 0) << "damage passed on as good by a job that said:\n"
                                 << r.out << "\nread back:\n"
                                 << check.out;
    }
    // Every run starts from the damaged input without sums and the outputs of the setup.
    std::ofstream(input, std::ios::binary | std::ios::trunc) << pristine;
    for (const char* name : {"consol.fdb.sum", "check.sqlite"}) fs::remove(dir_ / name);
  }
  EXPECT_GT(failed, runs / 10) << "the damage reaches the readers";
}

}  // namespace

namespace {

// The eliminations example built with an audit data set (FZ.AUDIT) into FZ.CONSOL.
class Eliminations : public FailedCommand {
 protected:
  void SetUp() override {
    FailedCommand::SetUp();
    const JobRun built =
        voqhost(dir_, {"import " + (kExamples / "eliminations-ledger.csv").string() + " FZ.LEDGER",
                       "import " + (kExamples / "eliminations-hierarchy.csv").string() + " FZ.HIER",
                       "new S ZUZIDUD.QJCLASS.SUMDATA", "list C", "add C 'ACCOUNT' 'ORG' 'PARTNER' 'JOURNAL'",
                       "send S _SUMMARY_ 'FZ.LEDGER' 'FZ.FLAT' @C 'AMOUNT'", "new K VOQ.CLASS.CONSOBJ",
                       "send K _BUILD_FDB_ 'FZ.HIER' 'FZ.FLAT' 'FZ.CONSOL' 'x' '' '' . . . 'FZ.AUDIT'"});
    ASSERT_EQ(built.status, 0) << built.out;
  }
};

// _EXPORT_FDB_ORDERED_ with lists that do not fit the FDB fails naming the method and the data set,
// which keeps its observations.
TEST_F(Eliminations, AFailedOrderedExportKeepsItsDataSetAndSaysWhichMethodAndDataSet) {
  const std::vector<std::string> kModel = {"new M VOQ.CLASS.CONSMODEL", "send M _SET_TABLE_ 'FZ.CONSOL'",
                                           "list A", "add A 'NET'"};
  std::vector<std::string> good = kModel;
  for (const char* line : {"list O", "add O 'ACCOUNT' 'ORG' 'PARTNER' 'JOURNAL'", "list L",
                           "add L @A @A @A @A", "send M _EXPORT_FDB_ORDERED_ 'FZ.E' @O @L"})
    good.push_back(line);
  const JobRun exported = voqhost(dir_, good);
  ASSERT_EQ(exported.status, 0) << exported.out;
  struct Case {
    const char* name;
    std::vector<std::string> lists;  // make O (the order) and L (the member lists)
  } const kCases[] = {
      {"two of four dimensions", {"list O", "add O 'ACCOUNT' 'ORG'", "list L", "add L @A @A"}},
      {"an unknown dimension",
       {"list O", "add O 'ACCOUNT' 'ORG' 'PARTNER' 'NOSUCH'", "list L", "add L @A @A @A @A"}},
      {"a dimension named twice",
       {"list O", "add O 'ACCOUNT' 'ORG' 'PARTNER' 'ORG'", "list L", "add L @A @A @A @A"}},
      {"member lists of the wrong length",
       {"list O", "add O 'ACCOUNT' 'ORG' 'PARTNER' 'JOURNAL'", "list L", "add L @A @A"}},
      {"a member list that is not a list",
       {"list O", "add O 'ACCOUNT' 'ORG' 'PARTNER' 'JOURNAL'", "list L", "add L @A 'NET' @A @A"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> job = kModel;
    job.insert(job.end(), c.lists.begin(), c.lists.end());
    job.push_back("send M _EXPORT_FDB_ORDERED_ 'FZ.E' @O @L");
    const auto before = files_of(dir_);
    const JobRun r = voqhost(dir_, job);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(first_difference(before, files_of(dir_)), "") << r.out;
    EXPECT_NE(r.out.find("_EXPORT_FDB_ORDERED_ failed: FZ.E is not written"), std::string::npos) << r.out;
  }
}

// A build whose FDB cannot be committed (its name held by a directory) after the consolidation
// wrote the audit data set keeps the audit data set as it was: the outputs go in together or not at
// all.
TEST_F(Eliminations, AFailedBuildKeepsItsAuditDataSet) {
  fs::create_directories(dir_ / "held.fdb");
  std::string ledger = slurp(kExamples / "eliminations-ledger.csv");
  ledger.replace(ledger.find("EXP,BERLIN,PARIS,INPUT,200"), 26, "EXP,BERLIN,PARIS,INPUT,201");
  std::ofstream(dir_ / "ledger.csv") << ledger;
  const auto before = files_of(dir_);
  const JobRun r =
      voqhost(dir_, {"import " + (dir_ / "ledger.csv").string() + " WORK.LEDGER",
                     "new S ZUZIDUD.QJCLASS.SUMDATA", "list C", "add C 'ACCOUNT' 'ORG' 'PARTNER' 'JOURNAL'",
                     "send S _SUMMARY_ 'WORK.LEDGER' 'WORK.FLAT' @C 'AMOUNT'", "new K VOQ.CLASS.CONSOBJ",
                     "send K _BUILD_FDB_ 'FZ.HIER' 'WORK.FLAT' 'FZ.HELD' 'x' '' '' . . . 'FZ.AUDIT'"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("FZ.HELD.FDB could not be committed"), std::string::npos) << r.out;
  fs::remove(dir_ / "ledger.csv");
  auto after = files_of(dir_);
  after["ledger.csv"] = before.at("ledger.csv");
  EXPECT_EQ(first_difference(before, after), "") << r.out;
  const JobRun audit = voqhost(dir_, {"print FZ.AUDIT"});
  EXPECT_NE(audit.out.find("EXP,BERLIN,PARIS,ELIM,EUROPE,INPUT,200,EUROPE,-200"), std::string::npos)
      << audit.out;
}

}  // namespace
