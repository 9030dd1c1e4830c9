// The files of a library that are no regular files or that a dead process left: a FIFO in place of an
// entry or of a side file is refused at once instead of blocking the open; a writer waiting for a
// lock stops at a signal; an entry private to a process outlives it only until the library is
// defined again, and never takes another version with it. A password a commit gives goes into place
// with its entry, or not at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>

#include "commit_hooks.h"
#include "support/test_dir.h"
#include "voqhost/catalog.h"
#include "voqhost/interrupt.h"
#include "voqhost/messages.h"
#include "voqhost/output_stage.h"
#include "voqhost/symbols.h"

namespace fs = std::filesystem;

namespace {

// Runs f in a child process (and then `meanwhile` with its pid here): its exit status, or -1 when it
// had not ended after `seconds` (it is killed then: a call that blocks for good fails the test
// instead of hanging it).
int in_child_within(double seconds, const std::function<int()>& f,
                    const std::function<void(pid_t)>& meanwhile = {}) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(f());
  if (meanwhile) meanwhile(pid);
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    int st = 0;
    if (::waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    if (std::chrono::steady_clock::now() >= until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

class CatalogFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_test_dir("catalog_files");
    ASSERT_EQ(host_define_library("TLIB", dir_), 0);
  }
  void TearDown() override {
    host_undefine_library("TLIB");
    fs::remove_all(dir_);
  }

  static EntryDescriptor descriptor(const char* member, int mode, const char* password = nullptr) {
    EntryDescriptor d{};
    std::memcpy(d.library, "TLIB    ", 8);
    std::string m = member;
    m.resize(8, ' ');
    std::memcpy(d.member, m.data(), 8);
    std::memcpy(d.type, "FDB     ", 8);
    d.open_mode = mode;
    d.word1 = 1;
    d.access = 4;
    std::string p = password != nullptr ? password : "";
    p.resize(8, ' ');
    std::memcpy(d.password, p.data(), 8);
    return d;
  }

  static CatalogEntry* open(const char* member, int mode, const char* password = nullptr,
                            long* status = nullptr) {
    EntryDescriptor d = descriptor(member, mode, password);
    CatalogEntry* e = nullptr;
    const long st = ycopen2(&e, &d);
    if (status != nullptr) *status = st;
    return e;
  }

  // Commits bytes as the entry (private to this process when asked); 0 or the failing step's code.
  static int commit(const char* member, const std::string& bytes, bool private_entry = false,
                    const char* password = nullptr) {
    CatalogEntry* e = open(member, kEntryCreate, password);
    if (e == nullptr) return 1;
    if (private_entry && host_entry_make_private(e) != 0) return 2;
    if (ycwrite(e, bytes.data(), bytes.size()) != 0) return 3;
    return ycclose(e, 0) == 0 ? 0 : 4;
  }

  static std::string read_entry(const char* member) {
    CatalogEntry* e = open(member, kEntryRead);
    if (e == nullptr) return "<absent>";
    std::string s(static_cast<std::size_t>(host_entry_size(e)), '\0');
    if (ycread(e, s.data(), s.size()) != 0) s = "<unreadable>";
    ycclose(e, 0);
    return s;
  }

  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto& f : fs::directory_iterator(dir_)) names.insert(f.path().filename().string());
    return names;
  }

  fs::path dir_;
};

TEST_F(CatalogFiles, AFifoInPlaceOfAnEntryOrASideFileIsRefusedAtOnce) {
  const auto open_status = [](int mode, const char* password) {
    return [=] {
      long st = 0;
      ycclose(open("pipe", mode, password, &st), 1);
      return st;
    };
  };
  struct Case {
    const char* what;
    const char* fifo;  // made in place of this file; the other files of "pipe" are regular
    std::function<long()> call;
    long expected;
  } const kCases[] = {
      {"input open of the entry", "pipe.fdb", open_status(kEntryRead, nullptr), kHostEntryIoError},
      {"update open of the entry", "pipe.fdb", open_status(kEntryUpdate, nullptr), kHostEntryIoError},
      {"taking back an older version of the entry", "pipe.fdb",
       [] { return host_entry_accept_version("TLIB", "pipe", "FDB"); }, kHostEntryDamaged},
      {"input open with the sum file", "pipe.fdb.sum", open_status(kEntryRead, nullptr), kHostEntryDamaged},
      {"input open with the password file", "pipe.fdb.pw", open_status(kEntryRead, "secret"),
       kHostEntryIoError},
      {"output open with the password file", "pipe.fdb.pw", open_status(kEntryCreate, "secret"),
       kHostEntryIoError},
      {"password change with the password file", "pipe.fdb.pw",
       [] {
         // Opened while the entry has no password file; the FIFO comes before the change.
         const std::string pw = (*host_library_path("TLIB") / "pipe.fdb.pw").string();
         ::unlink(pw.c_str());
         CatalogEntry* e = open("pipe", kEntryRead);
         if (::mkfifo(pw.c_str(), 0600) != 0) return 98L;
         PasswordRequest r{};
         std::memset(r.current, ' ', 8);
         std::memcpy(r.replacement, "newpass ", 8);
         const long st = e != nullptr ? ycpwmod(e, &r) : 99;
         ycclose(e, 0);
         return st;
       },
       -1L},
      {"commit giving a password with the password file", "pipe.fdb.pw",
       [] {
         // Opened while the entry has no password file; the FIFO comes before the commit.
         const std::string pw = (*host_library_path("TLIB") / "pipe.fdb.pw").string();
         ::unlink(pw.c_str());
         CatalogEntry* e = open("pipe", kEntryCreate, "secret");
         if (e == nullptr || ycwrite(e, "new", 3) != 0) return 99L;
         if (::mkfifo(pw.c_str(), 0600) != 0) return 98L;
         MessageRecorder quiet;
         return static_cast<long>(ycclose(e, 0));
       },
       -1L},
      // An output replaces whatever has the entry's name, and its commit does not wait for a writer.
      {"commit over the entry", "pipe.fdb",
       [] { return commit("pipe", "new") == 0 && read_entry("pipe") == "new" ? 0L : 1L; }, 0L},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(commit("pipe", "committed"), 0);
    const fs::path fifo = dir_ / c.fifo;
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int status = in_child_within(10, [&] { return c.call() == c.expected ? 0 : 1; });
    EXPECT_EQ(status, 0) << (status < 0 ? "it blocked" : "another status");
    for (const char* f : {"pipe.fdb", "pipe.fdb.sum", "pipe.fdb.pw"}) fs::remove(dir_ / f);
  }
}

// A writer waits for the lock of another one as long as the setting says, unless a signal asks the
// job to stop: then it stops waiting and fails at once.
TEST_F(CatalogFiles, AWriterWaitingForALockStopsAtASignal) {
  ASSERT_EQ(commit("held", "committed"), 0);
  const int lock = ::open((dir_ / ".held.fdb.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);  // another writer at work
  host_set_symbol("VOQ_LOCK_WAIT", "600");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const int status = in_child_within(
      20,
      [&] {
        host_catch_interrupts();
        char c = 'r';
        if (::write(ready[1], &c, 1) != 1) return 2;
        long st = 0;
        CatalogEntry* e = open("held", kEntryCreate, nullptr, &st);
        return e == nullptr && st == kHostInterrupted ? 0 : 1;
      },
      [&](pid_t child) {
        char c = 0;
        if (::read(ready[0], &c, 1) == 1) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::kill(child, SIGINT);
      });
  host_set_symbol("VOQ_LOCK_WAIT", "");
  for (int fd : {lock, ready[0], ready[1]}) ::close(fd);
  EXPECT_EQ(read_entry("held"), "committed");
  EXPECT_EQ(status, 0);
}

// An entry committed private to a process: while the process lives, defining the library again
// leaves it; once it was killed, the next definition of the library removes it with its checksum
// and password files and its marker. A version committed in its place since, or an entry the
// private commit never replaced, stays.
TEST_F(CatalogFiles, APrivateEntryOutlivesAKilledProcessOnlyUntilTheLibraryIsDefinedAgain) {
  ASSERT_EQ(commit("kept", "the user's entry"), 0);
  const std::set<std::string> before = files();
  struct Case {
    const char* what;
    CommitKillPoint kill;  // where the owner dies: kNone, after its commit
    bool replaced_since;   // a writer commits the entry anew after the owner died
    const char* member;
    const char* password;  // that protects the private entry
  } const kCases[] = {
      {"killed after its commit", CommitKillPoint::kNone, false, "mine", "secret"},
      {"killed in its commit before the entry is in place", CommitKillPoint::kAfterSums, false, "kept",
       nullptr},
      {"killed in its commit after the entry is in place", CommitKillPoint::kAfterRename, false, "mine",
       "secret"},
      {"committed anew after the owner died", CommitKillPoint::kNone, true, "mine", nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const int status = in_child_within(
        30,
        [&] {
          host_test_kill_process_in_commit(c.kill);
          if (commit(c.member, "private", true, c.password) != 0) return 1;
          char r = 'r';
          if (::write(ready[1], &r, 1) != 1) return 2;
          ::pause();
          return 0;
        },
        [&](pid_t child) {
          char r = 0;
          if (c.kill == CommitKillPoint::kNone && ::read(ready[0], &r, 1) == 1) {
            // The owner lives: the entry is its own.
            EXPECT_EQ(host_define_library("TLIB", dir_), 0);
            EXPECT_TRUE(fs::exists(dir_ / "mine.fdb"));
            EXPECT_EQ(fs::exists(dir_ / "mine.fdb.pw"), c.password != nullptr);
            ::kill(child, SIGKILL);
          }
        });
    EXPECT_EQ(status, 128 + SIGKILL);
    for (int fd : {ready[0], ready[1]}) ::close(fd);
    EXPECT_NE(files(), before) << "the dead owner left its files";
    if (c.replaced_since) {
      ASSERT_EQ(commit("mine", "committed since"), 0);
    }
    ASSERT_EQ(host_define_library("TLIB", dir_), 0);
    std::set<std::string> expected = before;
    if (c.replaced_since) expected.insert({"mine.fdb", "mine.fdb.sum"});
    EXPECT_EQ(files(), expected);
    EXPECT_EQ(read_entry("kept"), "the user's entry");
    if (c.replaced_since) {
      EXPECT_EQ(read_entry("mine"), "committed since");
    }
    for (const char* f : {"mine.fdb", "mine.fdb.sum"}) fs::remove(dir_ / f);
  }
}

// The owner removes its private entry by discarding a reader of it, and its marker goes with it; a
// sweep that the owner itself runs meanwhile leaves it.
TEST_F(CatalogFiles, TheOwnerOfAPrivateEntryRemovesItWithItsMarker) {
  const std::set<std::string> before = files();
  ASSERT_EQ(commit("mine", "first", true), 0);
  ASSERT_EQ(commit("mine", "second", true), 0);  // its own private entry written again
  ASSERT_EQ(host_define_library("TLIB", dir_), 0);
  EXPECT_EQ(read_entry("mine"), "second");
  EXPECT_TRUE(fs::exists(dir_ / ".mine.fdb.private"));
  CatalogEntry* e = open("mine", kEntryRead);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(ycclose(e, 1), 0);
  EXPECT_EQ(files(), before);
}

// A reader of a private entry's new version, opened before the version is committed: once the
// command's stage commits it, it reads the entry and its discard removes it with its marker; when
// the stage takes the version back, the earlier private version and its marker stay byte for byte,
// and closing the reader changes nothing.
TEST_F(CatalogFiles, AReaderOfAVersionBeforeItsCommitFollowsWhatTheStageDoes) {
  for (const bool committed : {true, false}) {
    SCOPED_TRACE(committed ? "committed" : "taken back");
    const std::set<std::string> before = files();
    ASSERT_EQ(commit("priv", "old", true), 0);
    auto bytes = [&](const char* file) {
      std::ifstream in(dir_ / file, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string marker = bytes(".priv.fdb.private");
    ASSERT_FALSE(marker.empty());
    CatalogEntry* reader = nullptr;
    {
      HostOutputStage stage;
      CatalogEntry* e = open("priv", kEntryCreate);
      ASSERT_NE(e, nullptr);
      ASSERT_EQ(host_entry_make_private(e), 0);
      ASSERT_EQ(ycwrite(e, "new", 3), 0);
      ASSERT_EQ(host_entry_open_written(e, &reader), 0);
      ASSERT_EQ(ycclose(e, 0), 0);
      char got[3] = {};
      ASSERT_EQ(ycreadat(reader, got, 3, 0), 0);
      EXPECT_EQ(std::string(got, 3), "new");
      EXPECT_EQ(read_entry("priv"), "old");
      EXPECT_EQ(stage.finish(committed, "test"), committed);
    }
    EXPECT_EQ(read_entry("priv"), committed ? "new" : "old");
    if (!committed) {
      EXPECT_EQ(bytes(".priv.fdb.private"), marker);
    }
    const std::set<std::string> staged = files();
    ASSERT_EQ(ycclose(reader, 1), 0);
    if (committed) {
      EXPECT_EQ(files(), before) << "the entry and its marker go with the reader's discard";
    } else {
      EXPECT_EQ(files(), staged);
      EXPECT_EQ(read_entry("priv"), "old");
      CatalogEntry* old = open("priv", kEntryRead);
      ASSERT_EQ(ycclose(old, 1), 0);
      EXPECT_EQ(files(), before);
    }
  }
}

// A commit that gives a password to an entry that had none: until the entry is renamed into place,
// the entry in place stays unprotected, and a commit that fails or a writer that dies before the
// rename leaves entry and password file as they were (once the library is defined again, nothing
// staged is left either). Renamed, the new entry is protected from the first moment.
TEST_F(CatalogFiles, APasswordACommitGivesGoesInPlaceWithItsEntryOrNotAtAll) {
  enum class Failure { kCommandFails, kRenameFails, kKilledBeforeRename, kKilledAfterRename };
  const struct Case {
    const char* what;
    Failure failure;
  } kCases[] = {
      {"the command fails after its output was staged", Failure::kCommandFails},
      {"the entry's rename fails after its password file went in place", Failure::kRenameFails},
      {"the writer is killed before the rename", Failure::kKilledBeforeRename},
      {"the writer is killed after the rename", Failure::kKilledAfterRename},
  };
  ASSERT_EQ(commit("plain", "old"), 0);
  const std::set<std::string> before = files();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    switch (c.failure) {
      case Failure::kCommandFails: {
        MessageRecorder quiet;
        HostOutputStage stage;
        ASSERT_EQ(commit("plain", "new", false, "secret"), 0);
        EXPECT_EQ(read_entry("plain"), "old") << "protected before its commit";
        EXPECT_FALSE(stage.finish(false, "the test"));
        break;
      }
      case Failure::kRenameFails: {
        MessageRecorder quiet;
        host_test_stop_next_commit_after_password();
        EXPECT_EQ(commit("plain", "new", false, "secret"), 4);
        host_set_commit_probe(nullptr);
        break;
      }
      case Failure::kKilledBeforeRename:
      case Failure::kKilledAfterRename: {
        const CommitKillPoint point = c.failure == Failure::kKilledBeforeRename
                                          ? CommitKillPoint::kAfterSums
                                          : CommitKillPoint::kAfterRename;
        EXPECT_EQ(in_child_within(30,
                                  [&] {
                                    host_test_kill_process_in_commit(point);
                                    return commit("plain", "new", false, "secret");
                                  }),
                  128 + SIGKILL);
        ASSERT_EQ(host_define_library("TLIB", dir_), 0);
        break;
      }
    }
    if (c.failure != Failure::kKilledAfterRename) {
      EXPECT_EQ(read_entry("plain"), "old");
      EXPECT_EQ(files(), before);
      continue;
    }
    std::set<std::string> protected_files = before;
    protected_files.insert("plain.fdb.pw");
    EXPECT_EQ(files(), protected_files);
    long st = 0;
    MessageRecorder quiet;
    EXPECT_EQ(open("plain", kEntryRead, nullptr, &st), nullptr);
    EXPECT_EQ(st, kHostEntryRefused);
    CatalogEntry* e = open("plain", kEntryRead, "secret");
    ASSERT_NE(e, nullptr);
    ycclose(e, 0);
  }
}

}  // namespace
