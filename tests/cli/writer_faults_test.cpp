// Every writer under a fault at a random point, on random inputs. Each case makes a library from
// random ledger rows (its summary FDB FLAT, and a previous version of each output), then runs one
// writer in a child process of its own under one fault drawn at random: its input FDB damaged where
// no sum file tells, a full disk (a file size limit), one allocation failing, an interrupt at a random
// allocation, or an argument refused late. Either the writer fails and every file of the library is
// as it was, byte for byte, with nothing staged beside it; or it succeeds, leaves every other file as
// it was, and its output reads back what it was given: the test's own sums of the rows (of what the
// damaged input reads as, for a damaged one).
//
// VOQ_FAULT_CASES cases (200 by default) from the seed VOQ_FAULT_SEED.
#include "cli/writer_faults.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "cli/library_files.h"

namespace {

namespace fs = std::filesystem;

using clitest::differences;
using clitest::Fault;
using clitest::FaultCases;
using clitest::FaultTestFolder;
using clitest::files_of;
using clitest::first_difference;
using clitest::rows_of;
using clitest::run_in_child;
using clitest::slurp;

struct Writer {
  const char* name;
  std::vector<std::string> job;   // run in the child
  std::vector<std::string> late;  // the same job with an argument refused late
  const char* output;             // LIB.MEMBER
  const char* file;               // its file in the library
  bool fdb;                       // read back through cells
  int times;                      // the sums it holds: once, or twice (merged with itself)
  bool rows;                      // it holds the rows themselves (import)
  bool reads_flat;                // it reads FZ.FLAT
};

const std::string kSummary = "new S ZUZIDUD.QJCLASS.SUMDATA";
const std::string kModel = "new M VOQ.CLASS.CONSMODEL";

const std::vector<Writer>& writers() {
  static const std::vector<Writer> w = {
      {"_SUMMARY_",
       {kSummary, "list C", "add C 'ACCOUNT' 'ORG' 'PERIOD'",
        "send S _SUMMARY_ 'FZ.LEDGER' 'FZ.OUT' @C 'AMOUNT'"},
       {kSummary, "list C", "add C 'ACCOUNT' 'ORG' 'PERIOD'",
        "send S _SUMMARY_ 'FZ.LEDGER' 'FZ.OUT' @C 'AMOUNT' '' '' -1"},
       "FZ.OUT",
       "out.fdb",
       true,
       1,
       false,
       false},
      {"_MERGE_FDBS_",
       {kSummary, "list N", "add N 'FZ.FLAT' 'FZ.FLAT'", "send S _MERGE_FDBS_ @N 'FZ.OUT' 'A'"},
       {kSummary, "list N", "add N 'FZ.FLAT' 'FZ.NOSUCH'", "send S _MERGE_FDBS_ @N 'FZ.OUT' 'A'"},
       "FZ.OUT",
       "out.fdb",
       true,
       2,
       false,
       true},
      {"_SAVE_",
       {kModel, "send M _SET_TABLE_ 'FZ.FLAT'", "send M _SAVE_ 'FZ.OUT' 'Y'"},
       {kModel, "send M _SET_TABLE_ 'FZ.FLAT'", "list KEEP", "add KEEP 'ACCOUNT' 'NOSUCH'",
        "send M _SAVE_ 'FZ.OUT' 'Y' @KEEP"},
       "FZ.OUT",
       "out.fdb",
       true,
       1,
       false,
       true},
      {"_EXPORT_FDB_",
       {kModel, "send M _SET_TABLE_ 'FZ.FLAT'", "send M _EXPORT_FDB_ 'FZ.DOUT'"},
       {kModel, "send M _SET_TABLE_ 'FZ.FLAT'", "list O", "add O 'ACCOUNT' 'ORG'", "list L", "add L @O @O",
        "send M _EXPORT_FDB_ORDERED_ 'FZ.DOUT' @O @L"},
       "FZ.DOUT",
       "dout.sqlite",
       false,
       1,
       false,
       true},
      {"_COMBINE_FDBS_",
       {"new K VOQ.CLASS.CONSOBJ", "list N", "add N 'FZ.FLAT' 'FZ.FLAT'",
        "send K _COMBINE_FDBS_ @N 'FZ.OUT'"},
       {"new K VOQ.CLASS.CONSOBJ", "list N", "add N 'FZ.FLAT' 'FZ.NOSUCH'",
        "send K _COMBINE_FDBS_ @N 'FZ.OUT'"},
       "FZ.OUT",
       "out.fdb",
       true,
       2,
       false,
       true},
      {"export",
       {"export FZ.LEDGER LIBRARY/out.csv"},
       {"export FZ.LEDGER LIBRARY/out.csv format=NOSUCH9."},
       "",
       "out.csv",
       false,
       1,
       true,
       false},
      {"cells",
       {"cells FZ.FLAT FZ.DOUT"},
       {"cells FZ.FLAT FZ.DOUT format=NOSUCH9."},
       "FZ.DOUT",
       "dout.sqlite",
       false,
       1,
       false,
       true},
      {"import",
       {"import LEDGER_CSV FZ.DOUT"},
       {"import LEDGER_CSV FZ.DOUT text=ACCOUNT,NOSUCH"},
       "FZ.DOUT",
       "dout.sqlite",
       false,
       1,
       true,
       false},
  };
  return w;
}

class WriterFaults : public FaultTestFolder {
 protected:
  WriterFaults() : FaultTestFolder("faults") {}
};

TEST_F(WriterFaults, AWriterUnderAFaultChangesNothingOrWritesWhatItWasGiven) {
  FaultCases cases(dir_);
  auto pick = [&](long n) { return cases.pick(n); };
  for (int c = 0; c < cases.count(); ++c) {
    const fs::path& lib = cases.fresh_library();
    // Random rows: most cases few, one in eight enough for an FDB of several checksum blocks.
    const bool many = pick(8) == 0;
    const long rows = many ? 4000 + pick(12000) : 1 + pick(300);
    const long accounts = 1 + pick(60), orgs = 1 + pick(many ? 40 : 30), periods = 1 + pick(12);
    std::map<std::string, long long> sums;
    std::vector<std::string> row_keys;
    {
      std::ofstream csv(dir_ / "ledger.csv");
      csv << "ACCOUNT,ORG,PERIOD,AMOUNT\n";
      for (long r = 0; r < rows; ++r) {
        const std::string key = "A" + std::to_string(pick(accounts)) + ",O" + std::to_string(pick(orgs)) +
                                ",P" + std::to_string(pick(periods));
        const long long amount = pick(2001) - 500;
        csv << key << "," << amount << "\n";
        sums[key + ","] += amount;
        row_keys.push_back(key + ",=" + std::to_string(amount));
      }
      std::ofstream(dir_ / "previous.csv") << "ACCOUNT,AMOUNT\nX,1\n";
    }
    const std::string ledger = (dir_ / "ledger.csv").string();
    fs::copy_file(dir_ / "previous.csv", lib / "out.csv");
    std::string said;
    ASSERT_EQ(clitest::run_lines(
                  {"library FZ " + lib.string(), "import " + ledger + " FZ.LEDGER", kSummary, "list C",
                   "add C 'ACCOUNT' 'ORG' 'PERIOD'", "send S _SUMMARY_ 'FZ.LEDGER' 'FZ.FLAT' @C 'AMOUNT'",
                   "list A", "add A 'ACCOUNT'", "send S _SUMMARY_ 'FZ.LEDGER' 'FZ.OUT' @A 'AMOUNT'",
                   "import " + (dir_ / "previous.csv").string() + " FZ.DOUT"},
                  &said),
              0)
        << said;

    const Writer& w = writers()[static_cast<std::size_t>(pick(static_cast<long>(writers().size())))];
    const Fault fault = cases.draw_fault(w.reads_flat);
    const long at =
        cases.draw_point(fault, lib / "flat.fdb", {lib / "flat.fdb", lib / "ledger.sqlite"}, 40000);
    std::vector<std::string> expected;
    bool must_fail = false, names_only = false;
    if (fault == Fault::kDamagedInput) {
      // What the damaged input reads as; a writer must not read it less strictly.
      std::string printed;
      // A merge with itself doubles values the test cannot print as the host does: its keys are read.
      if (clitest::run_lines({"library FZ " + lib.string(), "cells FZ.FLAT WORK.EXPECT", "print WORK.EXPECT"},
                             &printed) == 0)
        expected = rows_of(printed, w.times != 1);
      else if (printed.find("cannot name a variable") != std::string::npos)
        names_only = true;  // a damaged dimension name: cells cannot name its column, the cells are sound
      else
        must_fail = true;
    } else {
      for (const auto& [key, sum] : sums) expected.push_back(key + "=" + std::to_string(sum * w.times));
      if (w.rows) expected = row_keys;
      std::sort(expected.begin(), expected.end());
    }
    std::vector<std::string> job = {"library FZ " + lib.string()};
    for (std::string line : fault == Fault::kLateArgument ? w.late : w.job) {
      if (const auto p = line.find("LEDGER_CSV"); p != std::string::npos) line.replace(p, 10, ledger);
      if (const auto p = line.find("LIBRARY"); p != std::string::npos) line.replace(p, 7, lib.string());
      job.push_back(line);
    }
    SCOPED_TRACE(cases.trace(c, w.name, fault, at, rows));
    const auto before = files_of(lib);
    const fs::path log = dir_ / "child.log";
    const int status = judged_status(run_in_child(job, fault, at, log), fault, lib, log, job.size());
    ASSERT_LT(status, 2) << "the child ended by a signal or an unknown status:\n" << slurp(log);
    const auto after = files_of(lib);
    cases.ended(status == 0);
    if (status != 0) {
      ASSERT_EQ(first_difference(before, after), "") << "a failed writer changed the library:\n"
                                                     << slurp(log);
    } else {
      ASSERT_FALSE(must_fail) << "a writer read an input that cells refuses:\n" << slurp(log);
      ASSERT_TRUE(fault != Fault::kLateArgument) << "an argument refused late failed nothing:\n"
                                                 << slurp(log);
      ASSERT_EQ(first_difference(before, after, w.file), "") << slurp(log);
      if (names_only) continue;  // its output is read by no cells either
      std::string printed;
      if (*w.output == '\0') {
        ASSERT_EQ(rows_of(slurp(lib / w.file)), expected) << slurp(log);
        cases.note(std::string(w.name) + " ok");
        continue;
      }
      const std::vector<std::string> read_back =
          w.fdb ? std::vector<std::string>{"library FZ " + lib.string(),
                                           std::string("cells ") + w.output + " WORK.BACK", "print WORK.BACK"}
                : std::vector<std::string>{"library FZ " + lib.string(), std::string("print ") + w.output};
      ASSERT_EQ(clitest::run_lines(read_back, &printed), 0) << printed;
      const std::vector<std::string> got = rows_of(printed, fault == Fault::kDamagedInput && w.times != 1);
      ASSERT_EQ(got, expected) << "what the writer wrote is not what it was given: "
                               << differences(got, expected) << "\n"
                               << slurp(log);
    }
    cases.note(std::string(w.name) + (status == 0 ? " ok" : " failed"));
  }
  cases.finish();
}

}  // namespace
