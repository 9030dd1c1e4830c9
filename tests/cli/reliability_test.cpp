// Damaged and hostile input through the command-line host: the damaged FDBs that crashed or hung
// the readers, a data set damaged part-way, a byte-flip fuzz of a consolidated FDB through cells,
// _REBUILD_FDB_, _COMBINE_FDBS_ and _MERGE_FDBS_, and a full disk.
//
// The fuzz runs VOQ_FUZZ_RUNS runs per method (40 by default; 500 for a nightly run) from the seed
// VOQ_FUZZ_SEED. Every run changes one byte of the committed FDB in place, runs the job and puts the
// byte back. Even runs keep the entry's checksums: the job either fails naming the damage or reads
// exactly the undamaged values. Odd runs remove them, as for an entry written before checksums: the
// job may read changed values but must end, by itself, without a signal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "voqhost/catalog.h"

namespace fs = std::filesystem;

namespace {

constexpr int kTimeLimitSeconds = 60;

struct JobRun {
  int status;  // exit status; 128 + signal when killed, 124 and up when the time limit struck
  std::string out;
};

JobRun run_shell(const std::string& command) {
  std::FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  JobRun r{-1, {}};
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

// voqhost with the library FZ=dir and the commands, under the time limit.
JobRun voqhost(const fs::path& dir, const std::vector<std::string>& commands) {
  std::string cmd = "timeout -s KILL " + std::to_string(kTimeLimitSeconds) + " " + VOQHOST_CLI + " FZ='" +
                    dir.string() + "'";
  for (const std::string& c : commands) cmd += " -e \"" + c + "\"";
  return run_shell(cmd);
}

std::vector<char> slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

const fs::path kFixtures = fs::path(VOQ_TEST_SOURCE_DIR) / "tests" / "cli" / "fixtures" / "damaged";

// The consolidated FDB of the example job, undamaged: the crash fixture with its byte put back.
std::vector<char> pristine_fdb() {
  std::vector<char> b = slurp(kFixtures / "cells-crash.fdb");
  b.at(20519) = 0x04;
  return b;
}

fs::path fresh_dir(const std::string& name) {
  fs::path d = fs::path(testing::TempDir()) / ("reliability_" + std::to_string(::getpid()) + "_" + name);
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

// The cells of FZ.<fdb> printed.
std::vector<std::string> print_cells(const std::string& fdb) {
  return {"cells FZ." + fdb + " FZ.OUT", "print FZ.OUT"};
}

TEST(DamagedFdb, TheCrashAndHangFixturesFailWithAMessage) {
  struct Case {
    const char* fixture;
    std::vector<std::string> commands;
    const char* says;
  };
  const Case kCases[] = {
      {"cells-crash.fdb", {"cells FZ.CONSOL FZ.OUT"}, "Corrupted node on disk"},
      {"cells-crash.fdb",
       {"new C VOQ.CLASS.CONSOBJ", "send C _REBUILD_FDB_ 'FZ.CONSOL' 'FZ.NEW'"},
       "Corrupted node on disk"},
      {"cells-crash.fdb",
       {"new C VOQ.CLASS.CONSOBJ", "list N", "add N 'FZ.CONSOL' 'FZ.CONSOL'",
        "send C _COMBINE_FDBS_ @N 'FZ.NEW'"},
       "Corrupted node on disk"},
      {"rebuild-hang.fdb",
       {"new C VOQ.CLASS.CONSOBJ", "send C _REBUILD_FDB_ 'FZ.CONSOL' 'FZ.NEW'"},
       "deepest level 1124073474"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.fixture) + ": " + c.commands.back());
    fs::path dir = fresh_dir("fixture");
    fs::copy_file(kFixtures / c.fixture, dir / "consol.fdb");
    JobRun r = voqhost(dir, c.commands);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir / "new.fdb")) << "a failed job writes no output";
    fs::remove_all(dir);
  }
}

struct FuzzCase {
  const char* name;
  std::vector<std::string> commands;
};

class ByteFlipFuzz : public ::testing::TestWithParam<FuzzCase> {};

TEST_P(ByteFlipFuzz, NoSignalNoHangAndNoChangedValueWithoutAnError) {
  const FuzzCase& c = GetParam();
  const fs::path dir = fresh_dir(c.name);
  const std::vector<char> bytes = pristine_fdb();
  ASSERT_EQ(host_define_library("FZ", dir), 0);
  CatalogEntry* e = nullptr;
  ASSERT_EQ(ycopen(&e, "FZ      CONSOL  FDB     ", kEntryCreate), 0);
  ASSERT_EQ(ycwrite(e, bytes.data(), bytes.size()), 0);
  ASSERT_EQ(ycclose(e, 0), 0);  // committed with its checksums
  host_undefine_library("FZ");
  const fs::path entry = dir / "consol.fdb", sums = dir / "consol.fdb.sum", kept = dir / "sums.kept";
  fs::copy_file(sums, kept);

  const JobRun reference = voqhost(dir, c.commands);
  ASSERT_EQ(reference.status, 0) << reference.out;

  const char* runs_text = std::getenv("VOQ_FUZZ_RUNS");
  const char* seed_text = std::getenv("VOQ_FUZZ_SEED");
  const int runs = runs_text ? std::atoi(runs_text) : 40;
  const unsigned seed = seed_text ? static_cast<unsigned>(std::atoll(seed_text)) : 16u;
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::size_t> where(0, bytes.size() - 1);
  std::uniform_int_distribution<int> delta(1, 255);
  int failed_checked = 0, read_unchecked = 0;
  for (int i = 0; i < runs; ++i) {
    const std::size_t at = where(random);
    const char changed = static_cast<char>(bytes[at] ^ delta(random));
    const bool checked = i % 2 == 0;
    SCOPED_TRACE("seed " + std::to_string(seed) + ", run " + std::to_string(i) + ", offset " +
                 std::to_string(at) + (checked ? ", with checksums" : ", without checksums"));
    if (!checked) fs::remove(sums);
    auto put = [&](char value) {
      std::fstream f(entry, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(static_cast<std::streamoff>(at));
      f.put(value);
    };
    put(changed);
    const JobRun r = voqhost(dir, c.commands);
    put(bytes[at]);
    if (!checked) fs::copy_file(kept, sums);

    ASSERT_LT(r.status, 2) << "a signal or the time limit: " << r.out;
    if (checked && r.status == 0) {
      EXPECT_EQ(r.out, reference.out) << "changed values read without an error";
    } else if (checked) {
      ++failed_checked;
      EXPECT_NE(r.out.find("is damaged"), std::string::npos) << r.out;
    } else if (r.status == 0) {
      ++read_unchecked;
    }
    for (const auto& f : fs::directory_iterator(dir))
      EXPECT_NE(f.path().filename().string().front(), '.') << "left behind: " << f.path();
  }
  EXPECT_EQ(failed_checked, (runs + 1) / 2) << "every byte of the entry is read, so every flip is seen";
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Methods, ByteFlipFuzz,
    ::testing::Values(FuzzCase{"cells", print_cells("CONSOL")},
                      FuzzCase{"rebuild",
                               {"new C VOQ.CLASS.CONSOBJ", "send C _REBUILD_FDB_ 'FZ.CONSOL' 'FZ.NEW'",
                                "cells FZ.NEW FZ.OUT", "print FZ.OUT"}},
                      FuzzCase{"combine",
                               {"new C VOQ.CLASS.CONSOBJ", "list N", "add N 'FZ.CONSOL' 'FZ.CONSOL'",
                                "send C _COMBINE_FDBS_ @N 'FZ.NEW'", "cells FZ.NEW FZ.OUT", "print FZ.OUT"}},
                      // Merging takes summary FDBs only: a consolidated one is read and refused as such.
                      FuzzCase{
                          "merge",
                          {"new S ZUZIDUD.QJCLASS.SUMDATA", "list N", "add N 'FZ.CONSOL' 'FZ.CONSOL'",
                           "try send S _MERGE_FDBS_ @N 'FZ.NEW'", "cells FZ.CONSOL FZ.OUT", "print FZ.OUT"}}),
    [](const ::testing::TestParamInfo<FuzzCase>& info) { return std::string(info.param.name); });

// A data set damaged part-way (a page of its file overwritten) fails a summary at the damaged rows:
// the rows before it are no summary of the data set.
TEST(DamagedDataSet, SummariesFailInsteadOfSummarisingTheRowsBeforeTheDamage) {
  const fs::path dir = fresh_dir("dataset");
  {
    std::ofstream csv(dir / "rows.csv");
    csv << "ID,GRP,AMOUNT\n";
    for (int i = 0; i < 20000; ++i) csv << "Row" << i << "," << i % 7 << "," << i % 100 << "\n";
  }
  ASSERT_EQ(voqhost(dir, {"import " + (dir / "rows.csv").string() + " FZ.ROWS"}).status, 0);
  {
    std::fstream f(dir / "rows.sqlite", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(4096 * 50);
    const std::string garbage(4096, '\xff');
    f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  const std::vector<std::string> kJobs[] = {
      {"new S ZUZIDUD.QJCLASS.SUMDATA", "list L", "add L 'GRP'",
       "send S _SUMMARY_ 'FZ.ROWS' 'FZ.SUM' @L 'AMOUNT'"},
      {"class ZUZIDUD.QUP.ZELL_M VOQOCUBE", "new ZELL ZUZIDUD.QUP.ZELL_M", "list C", "item C GRP ''",
       "list N", "list S", "item S AMOUNT 'SUM'",
       "send ZELL _SUMMARY_ZELL_ 'FZ.ROWS' 'FZ.ROWSZ' @C @N @S 'x'"},
  };
  for (const std::vector<std::string>& job : kJobs) {
    SCOPED_TRACE(job.back());
    const JobRun r = voqhost(dir, job);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("database disk image is malformed"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir / "sum.fdb"));
  }
  fs::remove_all(dir);
}

TEST(RefusedNames, SayWhatIsWrongAndWithWhichName) {
  const fs::path dir = fresh_dir("names");
  const JobRun r =
      voqhost(dir, {"new C VOQ.CLASS.CONSOBJ", "try send C _REBUILD_FDB_ 'FZ.CON-SOL(PW=Secret1)' 'FZ.NEW'",
                    "new S ZUZIDUD.QJCLASS.SUMDATA", "list L", "add L 'A'",
                    "try send S _SUMMARY_ 'FZ.LED GER' 'FZ.X' @L 'AMOUNT'"});
  EXPECT_NE(r.out.find("The name FZ.CON-SOL does not follow the name rule: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("The name FZ.LED GER does not follow the name rule: "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Secret1"), std::string::npos) << "the options hold a password: " << r.out;
  fs::remove_all(dir);
}

// A full disk (a small tmpfs in a mount namespace of its own) ends the job at its first failed write
// with one message that names the data set.
TEST(FullDisk, CellsEndAtTheFirstFailedWriteNamingTheDataSet) {
  const fs::path dir = fresh_dir("fulldisk");
  {
    std::ofstream out(dir / "consol.fdb", std::ios::binary);
    const std::vector<char> b = pristine_fdb();
    out.write(b.data(), static_cast<std::streamsize>(b.size()));
  }
  const fs::path mnt = dir / "full";
  fs::create_directories(mnt);
  const fs::path script = dir / "full.sh";
  std::ofstream(script) << "mount -t tmpfs -o size=60k tmpfs '" << mnt.string() << "' || exit 0\n"
                        << "cp '" << (dir / "consol.fdb").string() << "' '" << mnt.string() << "/'\n"
                        << VOQHOST_CLI << " FZ='" << mnt.string() << "' -e 'cells FZ.CONSOL FZ.OUT'\n"
                        << "echo \"status $?\"\nls -a '" << mnt.string() << "'\n";
  const JobRun r = run_shell("unshare -m sh '" + script.string() + "'");
  if (r.out.find("status ") == std::string::npos) GTEST_SKIP() << "no tmpfs can be mounted here: " << r.out;
  EXPECT_NE(r.out.find("status 1"), std::string::npos) << r.out;
  const std::string says = "The disk is full: the data set FZ.OUT could not be written.";
  const std::size_t first = r.out.find(says);
  ASSERT_NE(first, std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(says, first + 1), std::string::npos) << "one message, not one per cell: " << r.out;
  EXPECT_EQ(r.out.find("out.sqlite"), std::string::npos) << "no output and no version left: " << r.out;
  fs::remove_all(dir);
}

// Every output of a command to a full device (the full device, made here as a node of the test's own
// when the test may, else /dev/full): print and echo to a full standard output, export, and a table's
// csv= and html= files each fail with the file named and exit status 1; a device is written in
// place, never replaced by a file renamed over it.
TEST(FullDisk, EveryOutputThatCannotBeWrittenFailsNamingItsFile) {
  const fs::path dir = fresh_dir("outputs");
  {
    std::ofstream out(dir / "consol.fdb", std::ios::binary);
    const std::vector<char> b = pristine_fdb();
    out.write(b.data(), static_cast<std::streamsize>(b.size()));
    std::ofstream csv(dir / "rows.csv");
    csv << "ID,AMOUNT\n";
    for (int i = 0; i < 5000; ++i) csv << "Row" << i << "," << i % 100 << "\n";
  }
  fs::path full = dir / "full";
  if (::mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) full = "/dev/full";
  ASSERT_TRUE(fs::is_character_file(full));
  ASSERT_EQ(voqhost(dir, {"import " + (dir / "rows.csv").string() + " FZ.ROWS"}).status, 0);
  const std::string kTable = "new M VOQ.CLASS.CONSMODEL\nsend M _SET_TABLE_ 'FZ.CONSOL'\n";
  struct Case {
    const char* name;
    std::string job;   // one command a line
    bool to_stdout;    // standard output goes to the full device
    std::string says;  // what the failure says
  };
  const std::string no_space = "No space left on device";
  const Case kCases[] = {
      {"print", "print FZ.ROWS", true, "print failed: standard output could not be written (" + no_space},
      {"echo", "echo hello", true, "echo failed: standard output could not be written (" + no_space},
      {"export", "export FZ.ROWS " + full.string(), false,
       "The file " + full.string() + " cannot be written: " + no_space},
      {"export of few rows", "export FZ.ROWS(where=(AMOUNT = 1)) " + full.string(), false,
       "The file " + full.string() + " cannot be written: " + no_space},
      {"table csv=", kTable + "table M csv=" + full.string(), false,
       "cannot write " + full.string() + " (" + no_space},
      {"table html=", kTable + "table M html=" + full.string(), false,
       "cannot write " + full.string() + " (" + no_space},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::ofstream(dir / "job.voq") << c.job << "\n";
    const std::string run =
        std::string(VOQHOST_CLI) + " FZ='" + dir.string() + "' '" + (dir / "job.voq").string() + "'";
    // Standard error to the pipe the test reads; standard output to the device, or after it.
    const JobRun r =
        run_shell("( " + run + " 2>&1 " + (c.to_stdout ? ">'" + full.string() + "'" : "") + " )");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_TRUE(fs::is_character_file(full)) << "the device is still a device";
  }
  fs::remove_all(dir);
}

// Every writer on a disk that fills up as it commits: the free space of a small tmpfs grows a page at
// a time, from none to enough for the job (so one step has room for the new version but not its sum
// file). At each step the job either reports success and has replaced its output, or fails, names the
// output and leaves the previous version byte for byte, with no version file behind.
TEST(FullDisk, EveryWriterThatCannotCommitFailsAndKeepsThePreviousVersion) {
  const fs::path dir = fresh_dir("writers");
  const fs::path lib = dir / "lib";
  fs::create_directories(lib);
  const fs::path examples = fs::path(VOQ_TEST_SOURCE_DIR) / "examples";
  const std::string kSummary = "new S ZUZIDUD.QJCLASS.SUMDATA";
  const std::string kZell =
      "new Z ZUZIDUD.QUP.ZELL_M\nlist CL\nitem CL ACCOUNT ''\nitem CL ORG ''\nlist H\nlist ST\nadd ST 'N' "
      "'SUM'\nlist AN\nitem AN AMOUNT @ST\nsend Z _SUMMARY_ZELL_ 'FZ.LEDGER' 'FZ.OUT' @CL @H @AN";
  // The inputs, and a previous version of each output that differs from what the jobs write.
  {
    std::ofstream setup(dir / "setup.voq");
    setup << "import " << (examples / "ledger.csv").string() << " FZ.LEDGER\n"
          << "import " << (examples / "hierarchy.csv").string() << " FZ.HIER\n"
          << kSummary << "\nlist C\nadd C 'ACCOUNT' 'ORG' 'PERIOD' 'CURRENCY'\n"
          << "send S _SUMMARY_ 'FZ.LEDGER' 'FZ.FLAT' @C 'AMOUNT'\n"
          << "send S _SUMMARY_ 'FZ.LEDGER' 'FZ.OUT' @C 'AMOUNT' 'the previous version'\n"
          << "new K VOQ.CLASS.CONSOBJ\nsend K _BUILD_FDB_ 'FZ.HIER' 'FZ.FLAT' 'FZ.CONSOL'\n"
          << "program-store " << (examples / "growth.prg").string() << " FZ.OUT\n"
          << "cells FZ.FLAT FZ.OUT\n";
  }
  const JobRun setup = run_shell(std::string(VOQHOST_CLI) + " FZ='" + lib.string() + "' '" +
                                 (dir / "setup.voq").string() + "'");
  ASSERT_EQ(setup.status, 0) << setup.out;
  // A ZELL database made by a model is its own and goes when the model does, and a member that exists
  // is never written over: the ZELL job has no previous version, and leaves nothing behind.

  struct Writer {
    const char* name;
    std::string job;    // one command a line
    const char* entry;  // the output's file in the library
  };
  const Writer kWriters[] = {
      {"_SUMMARY_",
       kSummary + "\nlist C\nadd C 'ACCOUNT' 'ORG'\nsend S _SUMMARY_ 'FZ.LEDGER' 'FZ.OUT' @C 'AMOUNT'",
       "out.fdb"},
      {"_BUILD_FDB_", "new K VOQ.CLASS.CONSOBJ\nsend K _BUILD_FDB_ 'FZ.HIER' 'FZ.FLAT' 'FZ.OUT'", "out.fdb"},
      {"_REBUILD_FDB_", "new K VOQ.CLASS.CONSOBJ\nsend K _REBUILD_FDB_ 'FZ.CONSOL' 'FZ.OUT'", "out.fdb"},
      {"_COMBINE_FDBS_",
       "new K VOQ.CLASS.CONSOBJ\nlist N\nadd N 'FZ.CONSOL' 'FZ.CONSOL'\nsend K _COMBINE_FDBS_ @N 'FZ.OUT'",
       "out.fdb"},
      {"_MERGE_FDBS_", kSummary + "\nlist N\nadd N 'FZ.FLAT' 'FZ.FLAT'\nsend S _MERGE_FDBS_ @N 'FZ.OUT'",
       "out.fdb"},
      {"_SAVE_",
       "new M VOQ.CLASS.CONSMODEL\nsend M _SET_TABLE_ 'FZ.CONSOL'\nlist KEEP\nsend M _SAVE_ 'FZ.OUT' 'Y' "
       "@KEEP",
       "out.fdb"},
      {"program-store", "program-store " + (examples / "yeargrowth.prg").string() + " FZ.OUT", "out.program"},
      {"_SUMMARY_ZELL_", kZell, "out.zell"},
      {"cells", "cells FZ.CONSOL FZ.OUT", "out.sqlite"},
  };
  const fs::path mnt = dir / "full";
  fs::create_directories(mnt);
  for (const Writer& w : kWriters) {
    SCOPED_TRACE(w.name);
    const bool private_output = std::string_view(w.name) == "_SUMMARY_ZELL_";
    ASSERT_EQ(fs::exists(lib / w.entry), !private_output);
    std::ofstream(dir / "job.voq") << w.job << "\n";
    // One mount namespace for the whole sweep; the filler sits beside the library, not in it.
    const std::string m = "'" + mnt.string() + "'";
    const std::string said = "'" + (dir / "said").string() + "'";  // off the full disk
    std::ofstream(dir / "sweep.sh")
        << "for free in $(seq 0 4096 409600); do\n"
        << "  mount -t tmpfs -o size=2m tmpfs " << m << " || { echo 'no tmpfs'; exit 0; }\n"
        << "  cp -a '" << lib.string() << "' " << m << "/lib\n"
        << "  avail=$(df -B1 --output=avail " << m << " | tail -1)\n"
        << "  fallocate -l $((avail - free)) " << m << "/filler\n"
        << "  timeout -s KILL " << kTimeLimitSeconds << " " << VOQHOST_CLI << " FZ=" << m << "/lib '"
        << (dir / "job.voq").string() << "' > " << said << " 2>&1\n"
        << "  status=$?\n"
        << (private_output ? "  [ -e " + m + "/lib/" + w.entry + " ] && kept=0 || kept=1\n"
                           : "  cmp -s " + m + "/lib/" + w.entry + " '" + (lib / w.entry).string() +
                                 "' && kept=1 || kept=0\n")
        << "  named=0; grep -q 'FZ.OUT' " << said << " && named=1\n"
        << "  result=$(sed -n 's/^result \\([^ ]*\\).*/\\1/p' " << said << " | tail -n 1)\n"
        << "  echo \"free $free status $status kept $kept named $named left $(ls -A " << m
        << "/lib | grep -c '^\\.') result ${result:-none}\"\n"
        << "  [ $status -ne 0 ] || ok=1\n"
        << "  [ $status -eq 0 ] || grep 'FZ.OUT' " << said << "\n"
        << "  umount " << m << "\n"
        << "  [ -z \"${ok:-}\" ] || break\n"
        << "done\n";
    const JobRun r = run_shell("unshare -m sh '" + (dir / "sweep.sh").string() + "'");
    if (r.out.find("no tmpfs") != std::string::npos || r.out.find("free ") == std::string::npos)
      GTEST_SKIP() << "no tmpfs can be mounted here: " << r.out;
    int runs = 0, failures = 0, successes = 0;
    std::istringstream lines(r.out);
    // A method's own result says whether it wrote its output, whatever else the job logged.
    const bool sent = w.name[0] == '_';
    for (std::string line; std::getline(lines, line);) {
      int free = 0, status = 0, kept = 0, named = 0, left = 0;
      char result[32] = "";
      if (std::sscanf(line.c_str(), "free %d status %d kept %d named %d left %d result %31s", &free, &status,
                      &kept, &named, &left, result) != 6)
        continue;
      ++runs;
      SCOPED_TRACE("free " + std::to_string(free));
      EXPECT_EQ(left, 0) << "no version file is left behind\n" << r.out;
      if (status == 0) {
        ++successes;
        // A private output is gone with its model at the end of the job.
        EXPECT_EQ(kept, private_output ? 1 : 0) << "a job that reports success replaced its output\n"
                                                << r.out;
        if (sent) {
          EXPECT_STREQ(result, "0") << r.out;
        }
      } else {
        ++failures;
        EXPECT_EQ(status, 1) << r.out;
        if (sent) {
          EXPECT_STRNE(result, "0") << "the method that could not commit fails\n" << r.out;
        }
        EXPECT_EQ(kept, 1) << "a failed job keeps the previous version byte for byte\n" << r.out;
        EXPECT_EQ(named, 1) << "a failed job names its output\n" << r.out;
      }
    }
    EXPECT_EQ(successes, 1) << "the sweep ends with the first job that had room\n" << r.out;
    EXPECT_GT(failures, 0) << r.out;
  }
  fs::remove_all(dir);
}

}  // namespace
