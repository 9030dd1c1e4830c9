// What the writer-fault tests share: running a job under a fault in a child process of its own, and
// reading back the rows of what a writer wrote.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_run.h"
#include "failing_allocation.h"
#include "script.h"
#include "support/test_dir.h"
#include "voqhost/catalog.h"
#include "voqhost/interrupt.h"
#include "voqhost/memory.h"
#include "voqhost/modules.h"

namespace clitest {

namespace fs = std::filesystem;

// A fault test's draws: VOQ_FAULT_CASES cases (200) from the seed VOQ_FAULT_SEED (73).
struct FaultDraws {
  int cases = 200;
  unsigned seed = 73;
  std::mt19937 random;
  FaultDraws() {
    if (const char* text = std::getenv("VOQ_FAULT_CASES")) cases = std::atoi(text);
    if (const char* text = std::getenv("VOQ_FAULT_SEED")) seed = static_cast<unsigned>(std::atoll(text));
    random.seed(seed);
  }
  // A number drawn from 0 to n - 1.
  long pick(long n) { return std::uniform_int_distribution<long>(0, n - 1)(random); }
};

// A fault test's folder, made fresh for it and removed after it, with the modules found.
class FaultTestFolder : public ::testing::Test {
 protected:
  explicit FaultTestFolder(const char* prefix) : prefix_(prefix) {}
  void SetUp() override {
    dir_ = fresh_test_dir(prefix_);
    fs::create_directories(dir_);
    host_add_module_dir(VOQ_TEST_MODULE_DIR);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;

 private:
  const char* prefix_;
};

// Printed rows of a data set as "KEY,KEY,...=VALUE" (the value column is VALUE or AMOUNT, the others
// are keys in their order), sorted; without the values when keys_only.
inline std::vector<std::string> rows_of(const std::string& printed, bool keys_only = false) {
  std::istringstream in(printed);
  std::string header;
  while (std::getline(in, header) && header.find("VALUE") == std::string::npos &&
         header.find("AMOUNT") == std::string::npos) {
  }
  auto split = [](const std::string& line) {
    std::vector<std::string> f;
    std::stringstream s(line);
    for (std::string x; std::getline(s, x, ',');) f.push_back(x);
    return f;
  };
  const std::vector<std::string> names = split(header);
  std::vector<std::string> rows;
  for (std::string line; std::getline(in, line);) {
    const std::vector<std::string> f = split(line);
    if (f.size() != names.size()) break;
    std::string key, value;
    for (std::size_t i = 0; i < f.size(); ++i) {
      if (names[i] == "VALUE" || names[i] == "AMOUNT")
        value = keys_only ? "" : f[i];
      else
        key += f[i] + ",";
    }
    rows.push_back(key + "=" + value);
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The rows only one of two sorted lists holds, the first few of each.
inline std::string differences(const std::vector<std::string>& got,
                               const std::vector<std::string>& expected) {
  std::vector<std::string> extra, missing;
  std::set_difference(got.begin(), got.end(), expected.begin(), expected.end(), std::back_inserter(extra));
  std::set_difference(expected.begin(), expected.end(), got.begin(), got.end(), std::back_inserter(missing));
  std::string text = std::to_string(got.size()) + " rows read back, " + std::to_string(expected.size()) +
                     " given; not given:";
  for (std::size_t i = 0; i < std::min<std::size_t>(extra.size(), 5); ++i) text += " " + extra[i];
  text += "; missing:";
  for (std::size_t i = 0; i < std::min<std::size_t>(missing.size(), 5); ++i) text += " " + missing[i];
  return text;
}

enum class Fault { kDamagedInput, kFullDisk, kAllocation, kInterrupt, kLateArgument };
inline const char* const kFaultNames[] = {"damaged input", "full disk", "allocation", "interrupt",
                                          "late argument"};

// Runs lines in a runner of its own: its status, and what it printed (both streams) in *said.
inline int run_lines(const std::vector<std::string>& lines, std::string* said = nullptr) {
  std::ostringstream out, err;
  std::ostringstream script;
  for (const std::string& l : lines) script << l << "\n";
  std::istringstream in(script.str());
  int rc = 0;
  {
    ScriptRunner runner(out, err, ScriptOptions{});
    rc = runner.run(in);
  }
  if (said != nullptr) *said = out.str() + err.str();
  return rc;
}

// Runs the job in a child process under the fault, with its messages in `log`: its exit status, or
// 128 + the signal that ended it. In the same runner (objects carry over), `before` runs first and
// `after` once the job succeeded, both without the fault (a status of 3 or 4 when one failed); with
// `lib` given, the library is copied to lib.before and lib.after around the job, for a job whose
// objects take what they made with them as they end.
inline int run_in_child(const std::vector<std::string>& job, Fault fault, long at, const fs::path& log,
                        const std::vector<std::string>& before = {},
                        const std::vector<std::string>& after = {}, const fs::path& lib = {}) {
  // The child makes a WORK library of its own and removes it as it ends.
  host_end_work_library();
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::ofstream said(log);
    auto script = [](const std::vector<std::string>& lines) {
      std::ostringstream text;
      for (const std::string& l : lines) text << l << "\n";
      return text.str();
    };
    auto copy_of = [&](const char* suffix) {
      if (lib.empty()) return;
      const fs::path copy = lib.string() + suffix;
      std::error_code e;
      fs::remove_all(copy, e);
      fs::create_directories(copy, e);
      for (const auto& f : fs::directory_iterator(lib, e)) {
        std::ifstream from(f.path(), std::ios::binary);
        std::ofstream to(copy / f.path().filename(), std::ios::binary);
        if (f.is_regular_file(e) && !(to << from.rdbuf())) said << "cannot copy " << f.path() << "\n";
      }
    };
    int rc = 1;
    {
      ScriptRunner runner(said, said, ScriptOptions{});
      std::istringstream first(script(before));
      if (runner.run(first) != 0) ::_exit(3);
      copy_of(".before");
      std::istringstream in(script(job));
      if (fault == Fault::kFullDisk) {
        ::signal(SIGXFSZ, SIG_IGN);
        // The soft limit only, so that it can be lifted again for what comes after the job.
        const rlimit limit{static_cast<rlim_t>(at), RLIM_INFINITY};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      } else if (fault == Fault::kAllocation || fault == Fault::kInterrupt) {
        host_catch_interrupts();
        clitest::g_interrupt_instead = fault == Fault::kInterrupt;
        // Either kind of allocation: the standard library's, or the host's pools.
        if (at % 2 == 0 || fault == Fault::kInterrupt)
          clitest::g_failing_in = at / 2 + 1;
        else
          host_fail_allocation_after(at / 2 + 1);
      }
      try {
        rc = runner.run(in);
      } catch (...) {
        rc = 1;
      }
      clitest::g_failing_in = 0;
      host_fail_allocation_after(0);
      const rlimit none{RLIM_INFINITY, RLIM_INFINITY};
      ::setrlimit(RLIMIT_FSIZE, &none);
      copy_of(".after");
      std::istringstream last(script(after));
      if (rc == 0 && runner.run(last) != 0) rc = 4;
      said.flush();
    }
    host_end_work_library();
    ::_exit(rc);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A job that an interrupt ended at once (it waited for a file, and a wait never outlives a signal)
// failed: what it staged is settled by the next run that defines the library, which this runs. The
// status to judge the job by.
inline int settled_if_killed(int status, Fault fault, const fs::path& lib) {
  if (fault != Fault::kInterrupt || status != 128 + SIGINT) return status;
  run_lines({"library FZ " + lib.string()});
  return 1;
}

// Whether a job that failed stopped only for an interrupt that came after its last line (of `lines`)
// had ended: its writer succeeded, and what it wrote stands.
inline bool interrupted_after(const fs::path& log, std::size_t lines) {
  // "... after line N (command) ended, and what it wrote was committed; ..."
  const std::string said = slurp(log);
  const std::string line = "after line " + std::to_string(lines) + " (";
  for (std::size_t at = said.find(line); at != std::string::npos; at = said.find(line, at + 1)) {
    const std::size_t close = said.find(')', at + line.size());
    if (close != std::string::npos && said.find('\n', at) > close &&
        said.compare(close, 40, ") ended, and what it wrote was committed") == 0)
      return true;
  }
  return false;
}

// The status to judge a job of `lines` lines by, from the status its child ended with: a job an
// interrupt ended at once failed (settled_if_killed); one interrupted only after its last line had
// ended succeeded, and *late says so.
inline int judged_status(int status, Fault fault, const fs::path& lib, const fs::path& log, std::size_t lines,
                         bool* late = nullptr) {
  status = settled_if_killed(status, fault, lib);
  const bool after = status == 1 && interrupted_after(log, lines);
  if (late != nullptr) *late = after;
  return after ? 0 : status;
}

// Damages a stored FDB as a disk or a hand might: 8 bytes at a drawn place overwritten with drawn
// bytes, and its sum file removed, so that it is read unchecked. The place.
inline long damage_unchecked(const fs::path& fdb, FaultDraws& draws) {
  std::string damaged = slurp(fdb);
  const auto where = static_cast<std::size_t>(draws.pick(static_cast<long>(damaged.size()) - 8));
  for (std::size_t k = 0; k < 8; ++k) damaged[where + k] = static_cast<char>(draws.pick(256));
  std::ofstream(fdb, std::ios::binary | std::ios::trunc) << damaged;
  fs::remove(fdb.string() + ".sum");
  return static_cast<long>(where);
}

// The draw loop the writer-fault tests share: a fresh library for each case, its fault and the point
// where it strikes drawn, and the outcomes tallied; at the end the tally is printed and the cases must
// have failed a fifth of the time and succeeded a tenth of it.
class FaultCases {
 public:
  explicit FaultCases(const fs::path& dir) : lib_(dir / "lib") {}
  FaultDraws draws;
  int count() const { return draws.cases; }
  long pick(long n) { return draws.pick(n); }

  // The next case's library folder, empty.
  const fs::path& fresh_library() {
    fs::remove_all(lib_);
    fs::create_directories(lib_);
    return lib_;
  }
  // The case's fault; a damaged input becomes a full disk where the writer reads none it can damage.
  Fault draw_fault(bool damageable) {
    const auto fault = static_cast<Fault>(pick(5));
    return fault == Fault::kDamagedInput && !damageable ? Fault::kFullDisk : fault;
  }
  // Where the fault strikes: the place damaged in `damaged` (damage_unchecked), a byte within three
  // times the largest of `sized` for a full disk, an allocation below `allocations`; 0 for a late
  // argument.
  long draw_point(Fault fault, const fs::path& damaged, std::initializer_list<fs::path> sized,
                  long allocations);
  // What a failed assertion names the case by.
  std::string trace(int n, const std::string& name, Fault fault, long at, long rows) const {
    return "seed " + std::to_string(draws.seed) + ", case " + std::to_string(n) + ": " + name + " under " +
           kFaultNames[static_cast<int>(fault)] + " at " + std::to_string(at) + ", " + std::to_string(rows) +
           " rows";
  }
  // Counts a case that failed or succeeded; note counts an outcome by name.
  void ended(bool ok) { ++(ok ? succeeded_ : failed_); }
  void note(const std::string& what) { ++outcomes_[what]; }
  // Prints the tally and requires failures and successes enough.
  void finish() const {
    std::string summary;
    for (const auto& [what, n] : outcomes_) summary += " " + what + " " + std::to_string(n) + ";";
    std::printf("[ faults ] %d cases: %d failed, %d succeeded;%s\n", count(), failed_, succeeded_,
                summary.c_str());
    EXPECT_GT(failed_, count() / 5);
    EXPECT_GT(succeeded_, count() / 10);
  }

 private:
  fs::path lib_;
  int failed_ = 0, succeeded_ = 0;
  std::map<std::string, int> outcomes_;
};

inline long FaultCases::draw_point(Fault fault, const fs::path& damaged,
                                   std::initializer_list<fs::path> sized, long allocations) {
  if (fault == Fault::kDamagedInput) return damage_unchecked(damaged, draws);
  if (fault == Fault::kFullDisk) {
    std::size_t largest = 0;
    for (const fs::path& f : sized) largest = std::max(largest, slurp(f).size());
    return pick(3 * static_cast<long>(largest));
  }
  return fault == Fault::kLateArgument ? 0 : pick(allocations);
}

}  // namespace clitest
