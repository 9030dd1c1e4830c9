// Interrupting long jobs of the command-line host: a signal sent while an import, a summary or a
// consolidation runs (or while the host waits for input) ends the process soon, with the message and
// the exit status of an interrupt, leaving every entry with its old bytes and no version file behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "spawned_process.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Files of dir whose name starts with a dot: versions or locks left behind.
std::vector<std::string> hidden_files(const fs::path& dir) {
  std::vector<std::string> left;
  for (const auto& f : fs::directory_iterator(dir))
    if (f.path().filename().string().front() == '.') left.push_back(f.path().filename().string());
  return left;
}

// voqhost run with the arguments, its output in `log`, its standard input a pipe held open until
// close_input, and the interrupt signals at their defaults (a test runner may ignore them).
class Child {
 public:
  Child(const std::vector<std::string>& args, const fs::path& log) : log_(log) {
    std::vector<std::string> argv = {VOQHOST_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    const clitest::SpawnedProcess p = clitest::spawn_process(VOQHOST_CLI, argv, log, true);
    pid_ = p.pid;
    input_ = p.input;
  }
  ~Child() {
    close_input();
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }
  void close_input() {
    if (input_ >= 0) close(input_);
    input_ = -1;
  }
  std::string output() const { return slurp(log_); }

  // Waits until the output holds `marker`; false when the process ended first or a minute passed.
  bool wait_for(const std::string& marker) {
    for (int i = 0; i < 3000; ++i) {
      if (output().find(marker) != std::string::npos) return true;
      if (ended(std::chrono::milliseconds(20))) return output().find(marker) != std::string::npos;
    }
    return false;
  }
  // Whether the process ended within `wait`; its exit status then in status() (128 + signal when a
  // signal ended it).
  bool ended(std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (status_ < 0) {
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        break;
      }
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  int status() const { return status_; }
  void signal(int s) const { kill(pid_, s); }
  // Waits until the process holds `file` open; false when it ended first or a minute passed.
  bool wait_until_open(const fs::path& file) {
    const fs::path fds = fs::path("/proc") / std::to_string(pid_) / "fd", want = fs::canonical(file);
    for (int i = 0; i < 3000; ++i) {
      std::error_code ec;
      for (fs::directory_iterator it(fds, ec), end; !ec && it != end; it.increment(ec))
        if (fs::read_symlink(it->path(), ec) == want) return true;
      if (ended(std::chrono::milliseconds(20))) return false;
    }
    return false;
  }

 private:
  fs::path log_;
  pid_t pid_ = -1;
  int input_ = -1;
  int status_ = -1;
};

// An account hierarchy of 2,000 accounts in 40 groups, 400 organisations in 20 regions, six months
// and one currency, and a ledger of 600,000 rows over them: a consolidation of some 2.6 million cells.
void write_ledger(const fs::path& dir) {
  std::ofstream h(dir / "hier.csv");
  const auto dimension = [&h](const char* name, const char* type, const std::vector<std::string>& lines) {
    h << "," << name << "," << lines.size() << "," << type << ",\n";
    for (const std::string& l : lines) h << l << "\n";
    h << ",,1,,\nBLACK   WHITE   GRAY    SOLID THIN ,,,,\nSans 10,,,,\n";
  };
  h << "DESCR,NODE_ID,SIGN,TYPE,ACCTTYPE\n";
  std::vector<std::string> accounts = {"Net income,NET,1,,R"}, organisations = {"Group,GROUP,1,,"};
  for (int g = 0; g < 40; ++g) {
    accounts.push_back(".Group,G" + std::to_string(g) + ",1,,R");
    for (int a = 0; a < 50; ++a) accounts.push_back("..Account,A" + std::to_string(g * 50 + a) + ",1,,R");
  }
  for (int r = 0; r < 20; ++r) {
    organisations.push_back(".Region,R" + std::to_string(r) + ",1,,");
    for (int o = 0; o < 20; ++o) organisations.push_back("..Company,O" + std::to_string(r * 20 + o) + ",1,,");
  }
  dimension("ACCOUNT", "A", accounts);
  dimension("ORG", "O", organisations);
  dimension("PERIOD", "P",
            {"Half year,2025-H1,1,,", ".Q1,2025-Q1,1,,", "..January,2025-01,1,,", "..February,2025-02,1,,",
             "..March,2025-03,1,,", ".Q2,2025-Q2,1,,", "..April,2025-04,1,,", "..May,2025-05,1,,",
             "..June,2025-06,1,,"});
  dimension("CURRENCY", "C", {"Euro,EUR,1,,"});
  std::ofstream ledger(dir / "ledger.csv");
  ledger << "ACCOUNT,ORG,PERIOD,CURRENCY,AMOUNT\n";
  uint32_t x = 1;
  const auto next = [&x](uint32_t n) { return (x = x * 1103515245u + 12345u) / 65536u % n; };
  for (int i = 0; i < 600000; ++i)
    ledger << "A" << next(2000) << ",O" << next(400) << ",2025-0" << 1 + next(6) << ",EUR," << i % 1000
           << "\n";
}

class Interrupts : public ::testing::Test {
 protected:
  // A library with a large CSV file and its data set FZ.BIG, a ledger's FDB FZ.LEDGER with its
  // hierarchy FZ.HIER, and the entries FZ.DATA (a data set), FZ.SUM and FZ.CONSOL (FDBs) that the
  // interrupted jobs would replace.
  static void SetUpTestSuite() {
    dir_ = fs::path(testing::TempDir()) / ("interrupt_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    {
      std::ofstream big(dir_ / "big.csv");
      big << "ID,GRP,AMOUNT\n";
      for (int i = 0; i < kRows; ++i) big << "Row" << i << "," << i % 97 << "," << i % 1000 << "\n";
      std::ofstream(dir_ / "small.csv") << "ID,GRP,AMOUNT\nRow1,1,5\n";
      write_ledger(dir_);
    }
    std::vector<std::string> args = {"FZ=" + dir_.string()};
    const std::string path = dir_.string() + "/";
    for (const std::string& command :
         {"import " + path + "big.csv FZ.BIG", "import " + path + "small.csv FZ.DATA",
          "import " + path + "ledger.csv FZ.LEDGER", "import " + path + "hier.csv FZ.HIER",
          std::string("new S ZUZIDUD.QJCLASS.SUMDATA"), std::string("list L"), std::string("add L 'GRP'"),
          std::string("send S _SUMMARY_ 'FZ.DATA' 'FZ.SUM' @L 'AMOUNT'"), std::string("list C"),
          std::string("add C 'ACCOUNT' 'ORG' 'PERIOD' 'CURRENCY'"),
          std::string("send S _SUMMARY_ 'FZ.LEDGER' 'FZ.LEDGER' @C 'AMOUNT'"),
          std::string("new B VOQ.CLASS.CONSOBJ"),
          std::string("send B _BUILD_FDB_ 'FZ.HIER' 'FZ.LEDGER' 'FZ.CONSOL'")})
      args.insert(args.end(), {"-e", command});
    Child setup(args, dir_ / "setup.log");
    setup.close_input();
    ASSERT_TRUE(setup.ended(std::chrono::minutes(5)));
    ASSERT_EQ(setup.status(), 0) << setup.output();
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  static constexpr int kRows = 1500000;
  static fs::path dir_;
};
fs::path Interrupts::dir_;

TEST_F(Interrupts, AJobStopsSoonSaysSoAndLeavesEveryEntryAsItWas) {
  struct Case {
    const char* name;
    std::vector<std::string> commands;
    const char* started;     // the output line that shows the job under way
    const char* says;        // empty: the host waited for input, and ends without a message
    const char* never = "";  // what must not be said: the cells of a writer that went on after it
  };
  const Case kCases[] = {
      {"import",
       {"import " + (dir_ / "big.csv").string() + " FZ.DATA"},
       "imported 250000 rows",
       "The job was interrupted by "},
      {"summary",
       {"new S ZUZIDUD.QJCLASS.SUMDATA", "list L", "add L 'GRP'",
        "send S _SUMMARY_ 'FZ.BIG' 'FZ.SUM' @L 'AMOUNT'"},
       "summarised 250000 rows",
       "The job was interrupted by "},
      {"zell summary",
       {"class ZUZIDUD.QUP.ZELL_M VOQOCUBE", "new ZELL ZUZIDUD.QUP.ZELL_M", "list C", "item C GRP ''",
        "list N", "list S", "item S AMOUNT 'SUM'",
        "send ZELL _SUMMARY_ZELL_ 'FZ.BIG' 'FZ.BIGZ' @C @N @S 'x'"},
       "summarised 250000 rows",
       "The job was interrupted by "},
      {"consolidation",
       {"new B VOQ.CLASS.CONSOBJ", "send B _BUILD_FDB_ 'FZ.HIER' 'FZ.LEDGER' 'FZ.CONSOL'"},
       "Consolidating level 2",
       "The job was interrupted by "},
      {"model export",
       {"new M VOQ.CLASS.CONSMODEL", "send M _SET_TABLE_ 'FZ.LEDGER'", "send M _EXPORT_FDB_ 'FZ.CELLS'"},
       "The data set FZ.CELLS is open",
       "The job was interrupted by ",
       "could not be written"},
      {"model ordered export",
       {"new M VOQ.CLASS.CONSMODEL", "send M _SET_TABLE_ 'FZ.LEDGER'", "list O",
        "add O 'ACCOUNT' 'ORG' 'PERIOD' 'CURRENCY'", "list S", "list A", "list G", "list P", "list C",
        "item S ACCOUNT @A", "item S ORG @G", "item S PERIOD @P", "item S CURRENCY @C",
        "send M _EXPORT_FDB_ORDERED_ 'FZ.CELLS' @O @S"},
       "The data set FZ.CELLS is open",
       "The job was interrupted by ",
       "could not be written"},
      {"waiting for input", {"echo ready"}, "ready", ""},
  };
  const std::vector<std::string> kept = {"data.sqlite", "sum.fdb",    "sum.fdb.sum",   "big.sqlite",
                                         "ledger.fdb",  "consol.fdb", "consol.fdb.sum"};
  std::vector<std::string> before;
  for (const std::string& f : kept) before.push_back(slurp(dir_ / f));
  for (const Case& c : kCases) {
    for (int s : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(std::string(c.name) + ", signal " + std::to_string(s));
      std::vector<std::string> args = {"--progress", "FZ=" + dir_.string()};
      for (const std::string& command : c.commands) args.insert(args.end(), {"-e", command});
      args.push_back("-");  // then standard input, held open: the last case waits there
      Child child(args, dir_ / "job.log");
      ASSERT_TRUE(child.started());
      ASSERT_TRUE(child.wait_for(c.started)) << "the job ended before the signal: " << child.output();
      child.signal(s);
      ASSERT_TRUE(child.ended(std::chrono::seconds(20))) << "still running: " << child.output();
      const std::string out = child.output();
      EXPECT_EQ(child.status(), 128 + s) << out;
      if (*c.says != '\0') {
        EXPECT_NE(out.find(std::string(c.says) + (s == SIGINT ? "SIGINT" : "SIGTERM")), std::string::npos)
            << out;
      }
      if (*c.never != '\0') {
        EXPECT_EQ(out.find(c.never), std::string::npos) << out.substr(0, 3000);
      }
      EXPECT_FALSE(fs::exists(dir_ / "cells.sqlite"));
      EXPECT_TRUE(hidden_files(dir_).empty()) << hidden_files(dir_).front();
      EXPECT_FALSE(fs::exists(dir_ / "bigz.zell"));
      for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(slurp(dir_ / kept[i]), before[i]) << kept[i];
    }
  }
}

// A signal that comes while a command ends: the command's commit is refused (the entry keeps its
// bytes), or, when it had nothing left to commit, the script stops after it. Either way no later
// line runs.
TEST(InterruptedCommand, NothingCommitsAfterTheSignalAndNoLaterLineRuns) {
  const fs::path dir = fs::path(testing::TempDir()) / ("interrupt_line_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "note.txt") << "the old note\n";
  struct Case {
    const char* send;
    const char* says;
    bool last = false;  // the signalling line is the script's last
  };
  const Case kCases[] = {
      {"send T _SIGNAL_ 15",
       "The script was interrupted by SIGTERM after line 3 (send) ended, and what it wrote was committed; it "
       "stopped before line 5 (echo), which was not run, nor any line after it."},
      {"send T _SIGNAL_ 15",
       "The script was interrupted by SIGTERM after line 3 (send) ended, and what it wrote was committed; it "
       "was the script's last command, so no line was left unrun.",
       true},
      {"try send T _SIGNAL_ 15 'FZ.NOTE'",
       "The script was interrupted by SIGTERM after line 3 (try send) failed, and nothing of what it would "
       "have "
       "written was committed; it stopped before line 5 (echo)"},
      {"send T _SIGNAL_ 15 'FZ.NOTE'", "The job was interrupted by SIGTERM"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.send);
    std::vector<std::string> args = {"FZ=" + dir.string(),
                                     "-e",
                                     "class TEST.CLI.SUMMARY testcli",
                                     "-e",
                                     "new T TEST.CLI.SUMMARY",
                                     "-e",
                                     c.send};
    if (!c.last) args.insert(args.end(), {"-e", "# a comment", "-e", "echo LATER"});
    Child child(args, dir / "job.log");
    child.close_input();
    ASSERT_TRUE(child.ended(std::chrono::seconds(60))) << child.output();
    const std::string out = child.output();
    EXPECT_EQ(child.status(), 128 + SIGTERM) << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
    EXPECT_EQ(out.find("LATER"), std::string::npos) << out;
    EXPECT_EQ(slurp(dir / "note.txt"), "the old note\n");
    EXPECT_FALSE(fs::exists(dir / "note.txt.sum"));
    EXPECT_TRUE(hidden_files(dir).empty()) << hidden_files(dir).front();
  }
  fs::remove_all(dir);
}

// A signal that comes while voqhost reads the next line of a script file (a FIFO here, so that the
// read waits until the test has sent the signal): the script stops before that line, says after
// which command and before which it stopped, and ends with the interrupt's exit status.
TEST(InterruptedScript, ASignalWhileTheNextLineIsReadStopsBeforeItAndSaysWhere) {
  const fs::path dir = fs::path(testing::TempDir()) / ("interrupt_script_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path script = dir / "job.voq";
  ASSERT_EQ(::mkfifo(script.c_str(), 0600), 0);
  Child child({script.string()}, dir / "job.log");
  ASSERT_TRUE(child.started());
  child.close_input();
  {
    std::ofstream writer(script);  // opens once voqhost has opened the script
    writer << "echo FIRST\n" << std::flush;
    ASSERT_TRUE(child.wait_for("FIRST")) << child.output();
    child.signal(SIGINT);
    // The signal lands while the script's next line is awaited; the process must not end for it
    // (when it did, nothing reads the lines written after).
    const bool ended_at_once = child.ended(std::chrono::milliseconds(500));
    EXPECT_FALSE(ended_at_once) << child.output();
    if (!ended_at_once) writer << "\n# the next command\necho SECOND\necho THIRD\n";
  }
  ASSERT_TRUE(child.ended(std::chrono::seconds(20))) << child.output();
  const std::string out = child.output();
  EXPECT_EQ(child.status(), 128 + SIGINT) << out;
  EXPECT_NE(out.find("The script was interrupted by SIGINT after line 1 (echo) ended, and what it wrote was "
                     "committed; it stopped before line 4 (echo), which was not run, nor any line after it."),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("SECOND"), std::string::npos) << out;
  fs::remove_all(dir);
}

// Import from a FIFO: with no writer, the first signal stops it (the open and the reads wait in
// the host, not in the kernel); with a writer, the rows it writes are imported whole, though a FIFO
// can be read only once.
TEST(InterruptedImport, AFifoIsWaitedForUntilASignalAndReadOnceWhenWritten) {
  const fs::path dir = fs::path(testing::TempDir()) / ("fifo_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path fifo = dir / "in.csv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  {
    Child child({"FZ=" + dir.string(), "-e", "import " + fifo.string() + " FZ.ROWS"}, dir / "wait.log");
    child.close_input();
    // Signalled once the import has the FIFO open (its handlers are in place before any command
    // runs), however long a loaded machine takes to get there.
    ASSERT_TRUE(child.wait_until_open(fifo)) << "it opens the FIFO: " << child.output();
    EXPECT_FALSE(child.ended(std::chrono::milliseconds(500))) << "it waits for a writer: " << child.output();
    child.signal(SIGTERM);
    ASSERT_TRUE(child.ended(std::chrono::seconds(5))) << "the first SIGTERM is obeyed";
    EXPECT_EQ(child.status(), 128 + SIGTERM) << child.output();
    EXPECT_NE(child.output().find("The job was interrupted by SIGTERM"), std::string::npos) << child.output();
    EXPECT_FALSE(fs::exists(dir / "rows.sqlite"));
  }
  {
    Child child({"FZ=" + dir.string(), "-e", "import " + fifo.string() + " FZ.ROWS", "-e", "print FZ.ROWS"},
                dir / "read.log");
    child.close_input();
    std::string expected = "ID,CODE\n";
    {
      std::ofstream writer(fifo);  // opens once the import has opened its end
      writer << "ID,CODE\n";
      for (int i = 0; i < 3000; ++i) {
        writer << "Row" << i << "," << i % 7 << "\n";
        expected += "Row" + std::to_string(i) + "," + std::to_string(i % 7) + "\n";
      }
    }
    ASSERT_TRUE(child.ended(std::chrono::seconds(60))) << child.output();
    EXPECT_EQ(child.status(), 0) << child.output();
    EXPECT_NE(child.output().find(expected), std::string::npos) << child.output();
  }
  fs::remove_all(dir);
}

// A FIFO in a library in place of an entry or of its checksum or password file: a command that opens
// the entry fails at once and says what is wrong, instead of waiting in open() for a writer that
// never comes, where no signal would stop it.
TEST(LibraryFifos, ACommandThatOpensOneFailsAtOnce) {
  const fs::path dir = fs::path(testing::TempDir()) / ("library_fifo_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "small.csv") << "ID,GRP,AMOUNT\nRow1,1,5\nRow2,2,7\n";
  std::ofstream(dir / "prog.txt") << "INIT: X = 1; RETURN;\n";
  {
    Child setup({"FZ=" + dir.string(), "-e", "import " + (dir / "small.csv").string() + " FZ.DATA", "-e",
                 "new S ZUZIDUD.QJCLASS.SUMDATA", "-e", "list L", "-e", "add L 'GRP'", "-e",
                 "send S _SUMMARY_ 'FZ.DATA' 'FZ.SUM' @L 'AMOUNT'", "-e",
                 "program-store " + (dir / "prog.txt").string() + " FZ.PRG"},
                dir / "setup.log");
    setup.close_input();
    ASSERT_TRUE(setup.ended(std::chrono::seconds(60)));
    ASSERT_EQ(setup.status(), 0) << setup.output();
  }
  struct Case {
    const char* fifo;  // in place of this file of the library
    const char* command;
    const char* says;
  } const kCases[] = {
      {"sum.fdb", "cells FZ.SUM FZ.OUT", "FZ.SUM.FDB cannot be opened: not a regular file"},
      {"sum.fdb.sum", "cells FZ.SUM FZ.OUT", "its checksum file sum.fdb.sum"},
      {"sum.fdb.pw", "cells FZ.SUM FZ.OUT", "its password file sum.fdb.pw is not a regular file"},
      {"prg.program", "program-run FZ.PRG", "FZ.PRG.PROGRAM cannot be opened: not a regular file"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.fifo);
    const fs::path file = dir / c.fifo, kept = dir / "kept";
    const bool existed = fs::exists(file);
    if (existed) fs::rename(file, kept);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    Child child({"FZ=" + dir.string(), "-e", c.command}, dir / "job.log");
    child.close_input();
    ASSERT_TRUE(child.ended(std::chrono::seconds(20))) << "it waits on the FIFO: " << child.output();
    EXPECT_EQ(child.status(), 1) << child.output();
    EXPECT_NE(child.output().find(c.says), std::string::npos) << child.output();
    EXPECT_FALSE(fs::exists(dir / "out.sqlite"));
    fs::remove(file);
    if (existed) fs::rename(kept, file);
  }
  fs::remove_all(dir);
}

// The ZELL database _SUMMARY_ZELL_ writes is the model's own. When the job is killed while the model
// holds it, the next run that defines the library removes it, so that the name can be written again.
TEST(KilledJobs, APrivateZellDatabaseGoesWithTheNextRunThatDefinesItsLibrary) {
  const fs::path dir = fs::path(testing::TempDir()) / ("killed_zell_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "small.csv") << "ID,GRP,AMOUNT\nRow1,1,5\nRow2,2,7\n";
  std::vector<std::string> summary = {"FZ=" + dir.string()};
  for (const std::string& command :
       {"import " + (dir / "small.csv").string() + " FZ.DATA",
        std::string("class ZUZIDUD.QUP.ZELL_M VOQOCUBE"), std::string("new ZELL ZUZIDUD.QUP.ZELL_M"),
        std::string("list C"), std::string("item C GRP ''"), std::string("list N"), std::string("list S"),
        std::string("item S AMOUNT 'SUM'"),
        std::string("send ZELL _SUMMARY_ZELL_ 'FZ.DATA' 'FZ.SZ' @C @N @S 'x'"),
        std::string("echo SUMMARISED")})
    summary.insert(summary.end(), {"-e", command});
  {
    std::vector<std::string> waiting = summary;
    waiting.push_back("-");  // then waits for input, the model holding its database
    Child job(waiting, dir / "killed.log");
    ASSERT_TRUE(job.wait_for("SUMMARISED")) << job.output();
    EXPECT_TRUE(fs::exists(dir / "sz.zell"));
    job.signal(SIGKILL);
    ASSERT_TRUE(job.ended(std::chrono::seconds(10)));
    EXPECT_TRUE(fs::exists(dir / "sz.zell")) << "the killed job could not remove it";
  }
  Child again(summary, dir / "again.log");
  again.close_input();
  ASSERT_TRUE(again.ended(std::chrono::seconds(60)));
  EXPECT_EQ(again.status(), 0) << again.output();
  EXPECT_NE(again.output().find("SUMMARISED"), std::string::npos) << again.output();
  EXPECT_FALSE(fs::exists(dir / "sz.zell"));
  EXPECT_FALSE(fs::exists(dir / "sz.zell.sum"));
  EXPECT_TRUE(hidden_files(dir).empty()) << hidden_files(dir).front();
  fs::remove_all(dir);
}

}  // namespace
