// Memory that runs out at any allocation of a command, run in this process: this test binary
// replaces operator new, so that the Nth allocation from now throws std::bad_alloc, as a process
// under a memory limit would (the sanitizer builds cannot set one). Each command of a table runs
// with every allocation of it failing in turn, until it goes through: every run either succeeds or
// fails with the host's out-of-memory message (what ran out and what to do), never leaves the
// process, keeps the entry it would have replaced and leaves no version file behind; afterwards the
// command gives what it gave before.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "failing_allocation.h"
#include "script.h"
#include "support/test_dir.h"
#include "voqhost/catalog.h"
#include "voqhost/modules.h"

namespace clitest {

std::atomic<long> g_failing_in{0};
std::atomic<bool> g_interrupt_instead{false};

}  // namespace clitest

using clitest::g_failing_in;

#if defined(__SANITIZE_ADDRESS__)
// The replacements below hand out malloc's memory, so the sanitizer sees new paired with free.
extern "C" const char* __asan_default_options() {
  return "alloc_dealloc_mismatch=0";
}
#endif

// The replacements pair malloc with free; GCC, seeing them inlined, would call that a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (g_failing_in.load(std::memory_order_relaxed) > 0 && g_failing_in.fetch_sub(1) == 1) {
    if (!clitest::g_interrupt_instead) throw std::bad_alloc();
    std::raise(SIGINT);
  }
  if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
#pragma GCC diagnostic pop

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> hidden_files(const fs::path& dir) {
  std::vector<std::string> left;
  for (const auto& f : fs::directory_iterator(dir))
    if (f.path().filename().string().front() == '.') left.push_back(f.path().filename().string());
  std::sort(left.begin(), left.end());
  return left;
}

class OutOfMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_test_dir("oom");
    fs::create_directories(dir_);
    host_add_module_dir(VOQ_TEST_MODULE_DIR);
    std::ofstream(dir_ / "sales.csv") << "REGION,PRODUCT,AMOUNT\nNorth,Tea,10\nNorth,Coffee,20\nSouth,Tea,5\n"
                                         "South,Cocoa,7.5\nEast,Tea,1\n";
    runner_ = std::make_unique<ScriptRunner>(out_, err_, ScriptOptions{});
    for (const std::string& line :
         {"library FZ " + dir_.string(), "import " + (dir_ / "sales.csv").string() + " FZ.SALES",
          std::string("new S ZUZIDUD.QJCLASS.SUMDATA"), std::string("list C"),
          std::string("add C 'REGION' 'PRODUCT'"),
          std::string("send S _SUMMARY_ 'FZ.SALES' 'FZ.SUMS' @C 'AMOUNT'"),
          std::string("cells FZ.SUMS FZ.CELLS"), std::string("list M"),
          std::string("add M 'FZ.SUMS' 'FZ.SUMS'"), std::string("new B VOQ.CLASS.CONSOBJ"),
          std::string("new Z ZUZIDUD.QUP.ZELL_M"), std::string("list ZC"), std::string("item ZC REGION ''"),
          std::string("list ZH"), std::string("list ZS"), std::string("add ZS 'N' 'SUM'"),
          std::string("list ZA"), std::string("item ZA AMOUNT @ZS")})
      ASSERT_EQ(run(line), 0) << line << "\n" << err_.str();
  }
  void TearDown() override {
    runner_.reset();
    fs::remove_all(dir_);
  }

  // Runs one line; with nth, its nth allocation fails. The runner says so and fails the line when
  // memory runs out: a std::bad_alloc that leaves it fails the test (-1).
  int run(const std::string& line, long nth = 0) {
    std::istringstream in(line + "\n");
    g_failing_in = nth;
    try {
      return runner_->run(in);
    } catch (const std::bad_alloc&) {
      g_failing_in = 0;
      ADD_FAILURE() << "std::bad_alloc escaped the script runner at allocation " << nth << " of " << line;
      return -1;
    }
  }

  fs::path dir_;
  std::ostringstream out_, err_;
  std::unique_ptr<ScriptRunner> runner_;
};

TEST_F(OutOfMemory, EveryAllocationOfACommandMayFail) {
  struct Case {
    const char* command;
    const char* kept;  // the file of the entry the command replaces ("" when none)
  } const kCases[] = {
      {"cells FZ.SUMS FZ.CELLS", "cells.sqlite"},
      {"send S _MERGE_FDBS_ @M 'FZ.MERGED'", "merged.fdb"},
      {"send B _COMBINE_FDBS_ @M 'FZ.COMBINED'", "combined.fdb"},
      {"send Z _SUMMARY_ZELL_ 'FZ.SALES' 'FZ.SALESZ' @ZC @ZH @ZA", ""},
      {"program-run 'INIT: A = LISTNEW(); X = LISTPUTC(A, ''N'', ''text'' || TRIM(''x '')); N = LISTLEN(A); "
       "RETURN;' N=.",
       ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.command);
    out_.str("");
    err_.str("");
    ASSERT_EQ(run(c.command), 0) << err_.str();
    const std::string expected = out_.str();
    // What the command keeps beside its entries when it succeeds (a ZELL Model's private database).
    const std::vector<std::string> hidden = hidden_files(dir_);
    std::string kept = *c.kept != '\0' ? slurp(dir_ / c.kept) : std::string();
    int failed = 0;
    long nth = 1;
    for (;; ++nth) {
      ASSERT_LT(nth, 100000) << "the command never went through";
      out_.str("");
      err_.str("");
      const int rc = run(c.command, nth);
      const bool fired = g_failing_in.exchange(0) == 0;
      if (!fired) {
        ASSERT_EQ(rc, 0) << err_.str();
        break;
      }
      ASSERT_TRUE(rc == 0 || rc == 1) << "allocation " << nth << ": " << rc;
      if (rc == 0) {  // the failure was absorbed: the command gave its result all the same
        ASSERT_EQ(out_.str(), expected) << "allocation " << nth;
        // Written anew (an FDB's header holds the time it was written).
        if (*c.kept != '\0') kept = slurp(dir_ / c.kept);
        continue;
      }
      if (rc == 1) {
        ++failed;
        const std::string said = err_.str();
        const bool reader = said.find("the script could not be read on") != std::string::npos;
        ASSERT_TRUE(reader || said.find("Out of memory: ") != std::string::npos)
            << "allocation " << nth << ":\n"
            << said;
        const bool what_to_do =
            said.find("(ulimit -v)") != std::string::npos || said.find("; free memory") != std::string::npos;
        ASSERT_TRUE(reader || what_to_do) << "allocation " << nth << ":\n" << said;
      }
      if (*c.kept != '\0') {
        ASSERT_EQ(slurp(dir_ / c.kept), kept) << "allocation " << nth;
      }
      ASSERT_EQ(hidden_files(dir_), hidden) << "allocation " << nth;
    }
    EXPECT_GT(failed, 10) << nth << " allocations";
    EXPECT_EQ(out_.str(), expected);
    std::printf("[ memory ] %s: %ld allocations, %d failed the command\n", c.command, nth - 1, failed);
  }
}

// The end of a run ends its named objects, newest first, with every allocation of it failing in turn:
// it never lets std::bad_alloc out (which would abort the process), says that memory ran out, and
// the objects end all the same.
TEST_F(OutOfMemory, EndingTheObjectsOfARunNeedsNoMemoryItMayNotGet) {
  int said = 0;
  long nth = 1;
  for (;; ++nth) {
    ASSERT_LT(nth, 100000) << "the end of the run never went through";
    err_.str("");
    ScriptRunner runner(out_, err_, ScriptOptions{});
    std::istringstream in("new S ZUZIDUD.QJCLASS.SUMDATA\nnew T ZUZIDUD.QJCLASS.SUMDATA\nlist L\n");
    ASSERT_EQ(runner.run(in), 0) << err_.str();
    g_failing_in = nth;
    int rc = -1;
    try {
      rc = runner.finish();
    } catch (const std::bad_alloc&) {
      g_failing_in = 0;
      FAIL() << "std::bad_alloc escaped the end of the run at allocation " << nth;
    }
    const bool fired = g_failing_in.exchange(0) == 0;
    if (!fired) {
      ASSERT_EQ(rc, 0) << err_.str();
      break;
    }
    if (rc != 0) {
      ASSERT_EQ(rc, 1);
      ASSERT_NE(err_.str().find("Out of memory: "), std::string::npos) << "allocation " << nth << ":\n"
                                                                       << err_.str();
      ++said;
    }
    ASSERT_EQ(runner.finish(), 0) << "the objects were ended already";
  }
  std::printf("[ memory ] the end of a run: %ld allocations, %d said that memory ran out\n", nth - 1, said);
}

}  // namespace
