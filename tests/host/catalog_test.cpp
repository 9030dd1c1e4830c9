// Catalog entries: reads and writes at positions, commit and discard, readers of old versions,
// temporary entries, refused names and passwords.
#include "voqhost/catalog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "commit_hooks.h"
#include "support/test_dir.h"
#include "voqhost/messages.h"
#include "voqhost/symbols.h"

namespace fs = std::filesystem;

namespace {

class CatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_test_dir("catalog");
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
    if (password) {
      std::string p = password;
      p.resize(8, ' ');
      std::memcpy(d.password, p.data(), 8);
    }
    return d;
  }

  CatalogEntry* open(const char* member, int mode, const char* password = nullptr, long* status = nullptr) {
    EntryDescriptor d = descriptor(member, mode, password);
    CatalogEntry* e = nullptr;
    long st = ycopen2(&e, &d);
    if (status) *status = st;
    return e;
  }

  void write_entry(const char* member, const std::string& bytes) {
    CatalogEntry* e = open(member, kEntryCreate);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(ycwrite(e, bytes.data(), bytes.size()), 0);
    ASSERT_EQ(ycclose(e, 0), 0);
  }

  std::string read_entry(const char* member) {
    CatalogEntry* e = open(member, kEntryRead);
    if (!e) return "<absent>";
    std::string s(static_cast<std::size_t>(host_entry_size(e)), '\0');
    EXPECT_EQ(ycread(e, s.data(), s.size()), 0);
    ycclose(e, 0);
    return s;
  }

  fs::path dir_;
};

TEST_F(CatalogTest, ReadsAndWritesAtPositions) {
  write_entry("data", "0123456789");
  struct Case {
    const char* what;
    int64_t position;
    std::size_t length;
    long status;
    const char* bytes;  // expected read, or null
  };
  static const Case kCases[] = {
      {"whole entry", 0, 10, 0, "0123456789"},
      {"middle", 3, 4, 0, "3456"},
      {"exactly to the end", 7, 3, 0, "789"},
      {"read past end", 8, 3, kHostEntryShortRead, nullptr},
      {"seek beyond size", 100, 1, kHostEntryShortRead, nullptr},
      {"nothing at the end", 10, 0, 0, ""},
  };
  CatalogEntry* e = open("data", 0x401);
  ASSERT_NE(e, nullptr);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(ycpoint(e, c.position), 0);
    std::string buf(c.length, '?');
    EXPECT_EQ(ycread(e, buf.data(), c.length), c.status);
    if (c.bytes) {
      EXPECT_EQ(buf, c.bytes);
      EXPECT_EQ(ycnote(e), c.position + static_cast<int64_t>(c.length));
    } else {
      EXPECT_EQ(ycnote(e), c.position) << "a failed read does not move";
    }
  }
  EXPECT_EQ(ycwrite(e, "x", 1), kHostEntryReadOnly);
  EXPECT_EQ(ycpoint(e, -1), kHostEntryBadPosition);
  EXPECT_EQ(ycpntd(e, 1.5), kHostEntryBadPosition);
  EXPECT_EQ(ycpntd(e, 4.0), 0);
  EXPECT_EQ(ycnoted(e), 4.0);
  EXPECT_EQ(ycclose(e, 0), 0);
}

// Positioned reads neither use nor move the entry's position, and threads read one checked entry
// with them at once (the run files of a consolidation are read so by its threads).
class CatalogThreads : public CatalogTest {};

TEST_F(CatalogThreads, PositionedReadsLeaveThePositionAndRunSideBySide) {
  std::string data(5 * 65536 + 123, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13 + i / 509);
  write_entry("many", data);
  CatalogEntry* e = open("many", kEntryRead);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(ycpoint(e, 7), 0);
  struct Case {
    int64_t position;
    std::size_t length;
    long status;
  };
  const int64_t size = static_cast<int64_t>(data.size());
  const Case kCases[] = {{0, 10, 0},
                         {65530, 20, 0},  // across a checked block's end
                         {size - 5, 5, 0},
                         {size - 5, 6, kHostEntryShortRead},
                         {size, 0, 0},
                         {-1, 1, kHostEntryBadPosition},
                         {int64_t{1} << 53, 1, kHostEntryBadPosition}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.position);
    std::string buf(c.length, '?');
    ASSERT_EQ(ycreadat(e, buf.data(), c.length, c.position), c.status);
    if (c.status == 0) {
      EXPECT_EQ(buf, data.substr(static_cast<std::size_t>(c.position), c.length));
    }
    EXPECT_EQ(ycnote(e), 7);
  }
  char one;
  ASSERT_EQ(ycread(e, &one, 1), 0);
  EXPECT_EQ(one, data[7]) << "the entry's own position is where it was";
  int record = 0;
  EXPECT_EQ(ycreadat(reinterpret_cast<CatalogEntry*>(&record), &one, 1, 0), kHostEntryBadHandle);
  // Eight threads read every block at once, each checked by its sums on the first read of it.
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      std::string buf(4000, '\0');
      for (int64_t at = t * 997; at + 4000 <= size; at += 3001) {
        if (ycreadat(e, buf.data(), buf.size(), at) != 0 ||
            buf != std::string_view(data).substr(static_cast<std::size_t>(at), buf.size()))
          ++wrong;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(ycnote(e), 8);
  EXPECT_EQ(ycclose(e, 0), 0);
}

TEST_F(CatalogTest, RewriteInTheMiddleAndExtendBeyondTheEnd) {
  write_entry("data", "0123456789");
  CatalogEntry* e = open("data", kEntryUpdate);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(ycpoint(e, 4), 0);
  ASSERT_EQ(ycwrite(e, "ab", 2), 0);
  ASSERT_EQ(ycpntd(e, 12.0), 0);
  ASSERT_EQ(ycwrite(e, "Z", 1), 0);
  ASSERT_EQ(ycpoint(e, 0), 0);
  char buf[4];
  ASSERT_EQ(ycread(e, buf, 4), 0) << "an update entry reads its own writes";
  EXPECT_EQ(read_entry("data"), "0123456789") << "uncommitted changes are invisible";
  ASSERT_EQ(ycclose(e, 0), 0);
  EXPECT_EQ(read_entry("data"), std::string("0123ab6789\0\0Z", 13));
}

TEST_F(CatalogTest, CommitDiscardAndAReaderOfTheOldVersion) {
  write_entry("data", "old version");
  CatalogEntry* reader = open("data", kEntryRead);
  ASSERT_NE(reader, nullptr);

  CatalogEntry* w = open("data", kEntryCreate);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(ycwrite(w, "discarded", 9), 0);
  ASSERT_EQ(ycclose(w, 1), 0);
  EXPECT_EQ(read_entry("data"), "old version");

  w = open("data", kEntryCreate);
  ASSERT_EQ(ycwrite(w, "new", 3), 0);
  EXPECT_EQ(read_entry("data"), "old version");
  ASSERT_EQ(ycclose(w, 0), 0);
  EXPECT_EQ(read_entry("data"), "new");

  char buf[11];
  ASSERT_EQ(ycread(reader, buf, 11), 0);
  EXPECT_EQ(std::string(buf, 11), "old version") << "the open reader keeps its version";
  EXPECT_EQ(ycclose(reader, 0), 0);

  // Only the committed entry and its checksums are left in the library: no version or lock files.
  std::set<std::string> files;
  for (auto& f : fs::directory_iterator(dir_)) files.insert(f.path().filename().string());
  EXPECT_EQ(files, (std::set<std::string>{"data.fdb", "data.fdb.sum"}));

  // A new output entry discarded never appears.
  w = open("fresh", kEntryCreate);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(ycclose(w, 1), 0);
  EXPECT_FALSE(host_entry_exists("TLIB", "fresh", "FDB"));
  EXPECT_EQ(ycclose(nullptr, 0), 0);
}

// The versions a reader and a writer hold, against the one committed: what a writer that replaces
// the version it read checks, so as not to overwrite another job's commit.
TEST_F(CatalogTest, VersionsTellAReaderThatAnotherVersionWasCommitted) {
  write_entry("data", "first");
  CatalogEntry* reader = open("data", kEntryRead);
  ASSERT_NE(reader, nullptr);
  const auto read = host_entry_version(reader);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(host_entry_committed_version(reader), read);

  // A writer's version becomes the committed one at its commit, and only then.
  CatalogEntry* w = open("data", kEntryCreate);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(ycwrite(w, "second", 6), 0);
  const auto written = host_entry_version(w);
  ASSERT_TRUE(written.has_value());
  EXPECT_NE(written, read);
  EXPECT_EQ(host_entry_committed_version(w), read) << "not committed yet";
  ASSERT_EQ(ycclose(w, 0), 0);
  EXPECT_EQ(host_entry_committed_version(reader), written);
  EXPECT_EQ(host_entry_version(reader), read) << "the reader still holds what it read";

  // The same content written again is another version; a removed entry has none.
  write_entry("data", "second");
  EXPECT_NE(host_entry_committed_version(reader), written);
  fs::remove(dir_ / "data.fdb");
  EXPECT_FALSE(host_entry_committed_version(reader).has_value());
  EXPECT_EQ(ycclose(reader, 0), 0);
  EXPECT_FALSE(host_entry_version(reader).has_value()) << "a closed handle holds nothing";
  EXPECT_FALSE(host_entry_version(nullptr).has_value());
}

TEST_F(CatalogTest, DiscardingAReaderRemovesItsEntryUnlessReplaced) {
  write_entry("data", "scratch");
  CatalogEntry* reader = open("data", kEntryRead);
  ASSERT_NE(reader, nullptr);
  ASSERT_EQ(ycclose(reader, 1), 0);
  EXPECT_FALSE(host_entry_exists("TLIB", "data", "FDB"));

  // A version committed while the reader was open is newer: it stays.
  write_entry("data", "old");
  reader = open("data", kEntryRead);
  CatalogEntry* w = open("data", kEntryCreate);
  ASSERT_EQ(ycwrite(w, "new", 3), 0);
  ASSERT_EQ(ycclose(w, 0), 0);
  ASSERT_EQ(ycclose(reader, 1), 0);
  EXPECT_EQ(read_entry("data"), "new");
}

TEST_F(CatalogTest, TemporaryEntriesLeaveNothingBehind) {
  // A private temporary folder, so that swap entries of tests running in parallel do not count.
  std::string old_tmpdir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
  std::string private_dir = (fs::temp_directory_path() / "voqtmptest-XXXXXX").string();
  ASSERT_NE(mkdtemp(private_dir.data()), nullptr);
  setenv("TMPDIR", private_dir.c_str(), 1);
  struct Restore {
    std::string old, dir;
    ~Restore() {
      if (old.empty())
        unsetenv("TMPDIR");
      else
        setenv("TMPDIR", old.c_str(), 1);
      fs::remove_all(dir);
    }
  } restore{old_tmpdir, private_dir};
  auto count = [] {
    int n = 0;
    for (auto& f : fs::directory_iterator(host_temp_dir()))
      if (f.path().filename().string().rfind("voqtmp-", 0) == 0) ++n;
    return n;
  };
  int before = count();
  CatalogEntry* t = nullptr;
  ASSERT_EQ(ycopen(&t, "                PUTILITY", 0x1408), 0);
  ASSERT_NE(t, nullptr);
  std::string big(100000, 'q');
  ASSERT_EQ(ycwrite(t, big.data(), big.size()), 0);
  EXPECT_EQ(ycnoted(t), 100000.0);
  ASSERT_EQ(ycpntd(t, 99990.0), 0);
  char buf[10];
  ASSERT_EQ(ycread(t, buf, 10), 0);
  EXPECT_EQ(ycread(t, buf, 1), kHostEntryShortRead);
  EXPECT_EQ(count(), before);
  EXPECT_EQ(ycclose(t, 1), 0);
  EXPECT_EQ(count(), before);
}

// A temporary work file (the engine's swap and run files, written by a consolidation's threads too)
// that cannot be written names the directory where the space ran out, not an entry called
// "temporary". In a child process: the file-size limit stands in for a full disk.
TEST_F(CatalogTest, AFullTemporaryWorkFileNamesItsDirectory) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        CatalogEntry* t = nullptr;
        if (ycopen(&t, "                PUTILITY", 0x1408) != 0) std::_Exit(2);
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small;
        small.rlim_cur = small.rlim_max = 4096;
        setrlimit(RLIMIT_FSIZE, &small);
        MessageRecorder log;
        const std::string big(100000, 'q');
        const long rc = ycwrite(t, big.data(), big.size());
        const std::string said = log.dump();
        std::fputs(said.c_str(), stderr);
        const bool named =
            rc == kHostEntryDiskFull && log.messages().size() == 1 &&
            said.find("a temporary work file in " + host_temp_dir().string()) != std::string::npos &&
            said.find("entry temporary") == std::string::npos;
        std::_Exit(named ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(CatalogTest, RefusedNamesNeverTouchTheFileSystem) {
  MessageRecorder rec;
  struct Case {
    const char* library;
    const char* member;
    long status;
  };
  static const Case kCases[] = {
      {"TLIB    ", "../x    ", kHostEntryBadName}, {"TLIB    ", "a/b     ", kHostEntryBadName},
      {"TLIB    ", ".hidden ", kHostEntryBadName}, {"TLIB    ", "        ", kHostEntryBadName},
      {"../     ", "x       ", kHostEntryBadName}, {"NOLIB   ", "x       ", kHostEntryNoLibrary},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.member);
    EntryDescriptor d{};
    std::memcpy(d.library, c.library, 8);
    std::memcpy(d.member, c.member, 8);
    std::memcpy(d.type, "FDB     ", 8);
    d.open_mode = kEntryCreate;
    CatalogEntry* e = reinterpret_cast<CatalogEntry*>(1);
    EXPECT_EQ(ycopen2(&e, &d), c.status);
    EXPECT_EQ(e, nullptr);
  }
  EXPECT_TRUE(fs::is_empty(dir_));
  EXPECT_FALSE(fs::exists(dir_.parent_path() / "x.fdb"));
  CatalogEntry* e = nullptr;
  EXPECT_EQ(ycopen(&e, "TLIB    NOSUCH  FDB     ", 1), kHostEntryNotFound);
  EXPECT_EQ(ycopen(&e, "TLIB    X       FDB     ", 7), kHostEntryBadMode);
  EXPECT_EQ(ycread(reinterpret_cast<CatalogEntry*>(&rec), nullptr, 0), kHostEntryBadHandle);
}

TEST_F(CatalogTest, PasswordsAreHashedAndChecked) {
  MessageRecorder rec;
  CatalogEntry* e = open("secret", kEntryCreate, "Opensez");
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(ycwrite(e, "payload", 7), 0);
  ASSERT_EQ(ycclose(e, 0), 0);

  long st = 0;
  EXPECT_EQ(open("secret", 0x401, nullptr, &st), nullptr);
  EXPECT_EQ(st, kHostEntryRefused);
  EXPECT_EQ(open("secret", 0x401, "wrong", &st), nullptr);
  EXPECT_EQ(st, kHostEntryRefused);
  EXPECT_EQ(open("secret", kEntryCreate, "opensez", &st), nullptr) << "passwords are case-sensitive";
  e = open("secret", 0x401, "Opensez", &st);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(ycclose(e, 0), 0);

  // Change it: the current password must match.
  e = open("secret", kEntryUpdate, "Opensez");
  ASSERT_NE(e, nullptr);
  PasswordRequest bad{};
  std::memcpy(bad.current, "nope    ", 8);
  std::memcpy(bad.replacement, "x       ", 8);
  EXPECT_LT(ycpwmod(e, &bad), 0);
  PasswordRequest good{};
  std::memcpy(good.current, "Opensez ", 8);
  std::memcpy(good.replacement, "Newpw   ", 8);
  EXPECT_EQ(ycpwmod(e, &good), 0);
  EXPECT_EQ(ycclose(e, 0), 0);
  EXPECT_NE(open("secret", 0x401, "Newpw", &st), nullptr);
  EXPECT_EQ(open("secret", 0x401, "Opensez", &st), nullptr);

  // The clear text is stored nowhere and logged nowhere.
  for (auto& f : fs::directory_iterator(dir_)) {
    std::ifstream in(f.path(), std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(all.find("Opensez"), std::string::npos) << f.path();
    EXPECT_EQ(all.find("Newpw"), std::string::npos) << f.path();
  }
  EXPECT_EQ(rec.dump().find("Opensez"), std::string::npos);
  EXPECT_EQ(rec.dump().find("Newpw"), std::string::npos);
}

TEST_F(CatalogTest, APasswordGivenToAWriterOfAnUnprotectedEntryProtectsIt) {
  write_entry("open", "first");
  CatalogEntry* e = open("open", kEntryCreate, "Lock1");
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(ycwrite(e, "second", 6), 0);
  ASSERT_EQ(ycclose(e, 0), 0);
  MessageRecorder rec;
  long st = 0;
  EXPECT_EQ(open("open", kEntryRead, nullptr, &st), nullptr);
  EXPECT_EQ(st, kHostEntryRefused);
  CatalogEntry* r = open("open", kEntryRead, "Lock1");
  ASSERT_NE(r, nullptr);
  ycclose(r, 0);

  write_entry("upd", "data");
  e = open("upd", kEntryUpdate, "Lock2");  // an update that writes nothing still applies it
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(ycclose(e, 0), 0);
  EXPECT_EQ(open("upd", kEntryRead, nullptr, &st), nullptr);
}

// Every changed byte of a committed entry fails the read of its block with a message naming the
// entry; an entry without a sum file (written before checksums) reads as it is.
TEST_F(CatalogTest, ChecksumsCatchEveryChangedByteOfACommittedEntry) {
  std::string data(200000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  write_entry("sums", data);
  ASSERT_TRUE(fs::exists(dir_ / "sums.fdb.sum"));
  EXPECT_TRUE(read_entry("sums") == data);
  const fs::path file = dir_ / "sums.fdb";
  auto flip = [&](std::size_t at) {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);  // in place: same file
    f.seekg(static_cast<std::streamoff>(at));
    const char was = static_cast<char>(f.get());
    f.seekp(static_cast<std::streamoff>(at));
    f.put(static_cast<char>(was ^ 0x20));
  };
  for (std::size_t at : {std::size_t{0}, std::size_t{65535}, std::size_t{65536}, data.size() - 1}) {
    SCOPED_TRACE(at);
    flip(at);
    MessageRecorder rec;
    CatalogEntry* e = open("sums", kEntryRead);
    ASSERT_NE(e, nullptr);
    char buf[16];
    // A read anywhere in the damaged block fails; a read of another block still works.
    const int64_t block_start = static_cast<int64_t>(at / 65536 * 65536);
    ASSERT_EQ(ycpoint(e, block_start), 0);
    EXPECT_EQ(ycread(e, buf, 1), kHostEntryDamaged);
    EXPECT_TRUE(rec.has(voq::msg132::kEntryDamaged)) << rec.dump();
    EXPECT_NE(rec.dump().find("TLIB.SUMS.FDB"), std::string::npos) << rec.dump();
    ASSERT_EQ(ycpoint(e, block_start == 0 ? 65536 : 0), 0);
    EXPECT_EQ(ycread(e, buf, sizeof buf), 0);
    ycclose(e, 0);
    // An update cannot carry the damage into a new version with fresh sums.
    e = open("sums", kEntryUpdate);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(ycwrite(e, "x", 1), kHostEntryDamaged);
    ycclose(e, 1);
    flip(at);  // back as it was
    EXPECT_TRUE(read_entry("sums") == data);
  }
  fs::remove(dir_ / "sums.fdb.sum");
  EXPECT_TRUE(read_entry("sums") == data) << "an entry without sums still opens";
  // A sum file that describes another file is damage, not a reason to read unchecked.
  write_entry("other", data.substr(1));
  fs::copy_file(dir_ / "other.fdb.sum", dir_ / "sums.fdb.sum");
  {
    MessageRecorder rec;
    CatalogEntry* e = nullptr;
    EXPECT_EQ(ycopen(&e, "TLIB    SUMS    FDB     ", kEntryRead), kHostEntryDamaged);
    EXPECT_TRUE(rec.has(voq::msg132::kEntryDoesNotFitSums)) << rec.dump();
  }
  // A crash between the two renames of a commit (the new sums in place, the entry not yet) leaves
  // the old entry readable with its own checks: the sum file keeps the record of the version it
  // replaces.
  fs::remove(dir_ / "sums.fdb.sum");
  write_entry("sums", data);
  const std::string newer = data.substr(0, data.size() - 7) + "changed";
  {
    MessageRecorder rec;
    CatalogEntry* e = open("sums", kEntryCreate);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(ycwrite(e, newer.data(), newer.size()), 0);
    host_test_stop_next_commit_after_sums();
    EXPECT_EQ(ycclose(e, 0), -1);
  }
  EXPECT_TRUE(read_entry("sums") == data);
  flip(70000);
  {
    MessageRecorder rec;
    CatalogEntry* e = open("sums", kEntryRead);
    ASSERT_NE(e, nullptr);
    char buf[16];
    ASSERT_EQ(ycpoint(e, 70000), 0);
    EXPECT_EQ(ycread(e, buf, 1), kHostEntryDamaged) << "the old version keeps its checks";
    ycclose(e, 0);
  }
  flip(70000);
  // Once a commit is done, the version it replaced is no longer the entry: put back in place (kept
  // alive here by a second link), it is told as the older version, at open or, when it has the
  // committed version's size and first block, at the first block that differs.
  const std::string same_start = data.substr(0, data.size() - 7) + "changed";
  for (const std::string* later : {&newer, &same_start}) {
    write_entry("sums", data);
    fs::create_hard_link(file, dir_ / "before.fdb");
    write_entry("sums", later == &newer ? data.substr(1) : *later);
    fs::rename(dir_ / "before.fdb", file);
    MessageRecorder rec;
    long st = 0;
    CatalogEntry* e = open("sums", kEntryRead, nullptr, &st);
    if (e != nullptr) {
      std::string s(data.size(), '\0');
      st = ycread(e, s.data(), s.size());
      ycclose(e, 0);
    }
    EXPECT_EQ(st, kHostEntryDamaged);
    EXPECT_TRUE(rec.has(voq::msg132::kEntryReplacedVersion)) << rec.dump();
    // Taken back on purpose, it reads as the entry; accepting it again is a success with nothing to
    // accept, and no message.
    EntryAcceptOutcome outcome = EntryAcceptOutcome::kNothingToAccept;
    EXPECT_EQ(host_entry_accept_version("TLIB", "SUMS", "FDB", &outcome), 0);
    EXPECT_EQ(outcome, EntryAcceptOutcome::kAccepted);
    EXPECT_TRUE(rec.has(voq::msg132::kEntryVersionAccepted)) << rec.dump();
    EXPECT_TRUE(read_entry("sums") == data);
    rec.clear();
    EXPECT_EQ(host_entry_accept_version("TLIB", "SUMS", "FDB", &outcome), 0);
    EXPECT_EQ(outcome, EntryAcceptOutcome::kNothingToAccept);
    EXPECT_TRUE(rec.messages().empty()) << rec.dump();
  }
}

// A reader that opened an entry before a commit reads its own version, checked, to the end.
TEST_F(CatalogTest, AReaderOfTheVersionBeforeACommitReadsItChecked) {
  const std::string before(150000, 'b'), after(150000, 'a');
  write_entry("kept", before);
  CatalogEntry* r = open("kept", kEntryRead);
  ASSERT_NE(r, nullptr);
  write_entry("kept", after);
  std::string got(before.size(), '\0');
  EXPECT_EQ(ycread(r, got.data(), got.size()), 0);
  EXPECT_TRUE(got == before);
  ycclose(r, 0);
  EXPECT_TRUE(read_entry("kept") == after);
}

// Runs f in a child process; returns its pid. The child ends with f's result as exit status.
template <class F>
pid_t in_child(F&& f) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(f());
  return pid;
}

int exit_status(pid_t pid) {
  int st = 0;
  ::waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

TEST_F(CatalogTest, TwoWritersOfOneEntryEndWithOneSuccessAndOneInUseFailure) {
  write_entry("shared", "before");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    // The first writer holds its version open until told to commit.
    pid_t first = in_child([&] {
      CatalogEntry* e = open("shared", round == 1 ? kEntryUpdate : kEntryCreate);
      if (e == nullptr || ycwrite(e, "first", 5) != 0) return 1;
      char c = 'r';
      if (::write(ready[1], &c, 1) != 1 || ::read(go[0], &c, 1) != 1) return 2;
      return ycclose(e, 0) == 0 ? 0 : 3;
    });
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    MessageRecorder rec;
    long st = 0;
    CatalogEntry* second = open("shared", round == 2 ? kEntryUpdate : kEntryCreate, nullptr, &st);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(st, kHostEntryInUse);
    EXPECT_TRUE(rec.has(voq::msg132::kEntryInUse)) << rec.dump();
    EXPECT_NE(rec.dump().find("TLIB.SHARED.FDB"), std::string::npos);
    EXPECT_EQ(read_entry("shared"), round == 0 ? "before" : "first") << "readers keep the committed version";
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    EXPECT_EQ(exit_status(first), 0);
    EXPECT_EQ(read_entry("shared").substr(0, 5), "first");
    for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
  }
  // With a wait asked for, the second writer waits for the first instead of failing.
  int opened[2];
  ASSERT_EQ(::pipe(opened), 0);
  pid_t first = in_child([&] {
    CatalogEntry* e = open("shared", kEntryCreate);
    if (e == nullptr || ::write(opened[1], "o", 1) != 1) return 1;
    ::usleep(300000);
    return ycwrite(e, "one", 3) == 0 && ycclose(e, 0) == 0 ? 0 : 1;
  });
  char o = 0;
  ASSERT_EQ(::read(opened[0], &o, 1), 1);
  ::close(opened[0]);
  ::close(opened[1]);
  host_set_symbol("VOQ_LOCK_WAIT", "20");
  CatalogEntry* waited = open("shared", kEntryCreate);
  host_unset_symbol("VOQ_LOCK_WAIT");
  ASSERT_NE(waited, nullptr);
  EXPECT_EQ(exit_status(first), 0);
  EXPECT_EQ(read_entry("shared"), "one");
  ASSERT_EQ(ycwrite(waited, "two", 3), 0);
  ASSERT_EQ(ycclose(waited, 0), 0);
  EXPECT_EQ(read_entry("shared"), "two");
}

TEST_F(CatalogTest, AKilledWriterLeavesNothingBehindAfterTheNextOpen) {
  write_entry("job", "committed");
  const fs::path temp = dir_ / "tmp";
  fs::create_directories(temp);
  ::setenv("TMPDIR", temp.c_str(), 1);
  // The writer and the next open each make their WORK directory under temp; afterwards the process
  // must not keep a WORK library inside the directory TearDown removes.
  host_end_work_library();
  struct Restore {
    ~Restore() {
      host_end_work_library();
      ::unsetenv("TMPDIR");
    }
  } restore;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t writer = in_child([&] {
    // A job with a WORK library and a large version of the entry half written.
    if (!host_library_path("WORK")) return 1;
    CatalogEntry* e = open("job", kEntryCreate);
    std::string chunk(1 << 20, 'v');
    for (int i = 0; e != nullptr && i < 4; ++i) ycwrite(e, chunk.data(), chunk.size());
    ::write(ready[1], "r", 1);
    ::pause();
    return 0;
  });
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  auto leftovers = [&] {
    std::vector<std::string> names;
    for (auto& f : fs::directory_iterator(dir_))
      if (f.path().filename() != "tmp") names.push_back(f.path().filename().string());
    for (auto& f : fs::directory_iterator(temp)) names.push_back("tmp/" + f.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  EXPECT_GT(leftovers().size(), 3u) << "the writer's version, lock and WORK directory are there";
  ::kill(writer, SIGKILL);
  EXPECT_EQ(exit_status(writer), 128 + SIGKILL);

  ASSERT_EQ(host_define_library("TLIB", dir_), 0);  // the next open of the library
  auto work = host_library_path("WORK");            // and of a WORK library
  ASSERT_TRUE(work);
  std::vector<std::string> expected = {"job.fdb", "job.fdb.sum", "tmp/" + work->filename().string()};
  EXPECT_EQ(leftovers(), expected);
  EXPECT_EQ(read_entry("job"), "committed");
}

// A writer killed in the middle of a commit: before its entry is renamed into place, the previous
// version stays the entry, checked; after the rename, the new version is the entry and the one it
// replaced, put back in place (a hard link kept from before, so its very inode), is told as the
// older version whether the new one was read first or not, and whether the library was defined
// again first or not. No version file of the dead writer is left once the entry has been opened.
TEST_F(CatalogTest, AWriterKilledMidCommitLeavesNoOlderVersionThatReadsAsTheEntry) {
  const std::string older(100000, 'o'), newer(100000, 'n');
  const fs::path file = dir_ / "killed.fdb", snapshot = dir_ / "keep" / "killed.fdb";
  fs::create_directories(snapshot.parent_path());
  auto hidden_versions = [&] {
    std::vector<std::string> names;
    for (auto& f : fs::directory_iterator(dir_)) {
      const std::string name = f.path().filename().string();
      if (name.rfind(".killed.fdb.", 0) == 0 && name != ".killed.fdb.lock") names.push_back(name);
    }
    return names;
  };
  struct Case {
    CommitKillPoint point;
    bool read_new_first;  // the new version is opened before the older one is put back
    bool define_again;    // the library is defined again (a next run) before the read
  };
  const Case kCases[] = {
      {CommitKillPoint::kAfterRename, false, false}, {CommitKillPoint::kAfterRename, false, true},
      {CommitKillPoint::kAfterRename, true, false},  {CommitKillPoint::kAfterRename, true, true},
      {CommitKillPoint::kAfterSums, false, false},   {CommitKillPoint::kAfterSums, false, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message()
                 << "after " << (c.point == CommitKillPoint::kAfterSums ? "sums" : "rename")
                 << ", read new first " << c.read_new_first << ", define again " << c.define_again);
    fs::remove(file);
    fs::remove(file.string() + ".sum");
    write_entry("killed", older);
    fs::remove(snapshot);
    fs::create_hard_link(file, snapshot);
    pid_t writer = in_child([&] {
      host_test_kill_process_in_commit(c.point);
      CatalogEntry* e = open("killed", kEntryCreate);
      if (e == nullptr || ycwrite(e, newer.data(), newer.size()) != 0) return 1;
      ycclose(e, 0);
      return 2;
    });
    ASSERT_EQ(exit_status(writer), 128 + SIGKILL);
    if (c.point == CommitKillPoint::kAfterSums) {
      if (c.define_again) {
        ASSERT_EQ(host_define_library("TLIB", dir_), 0);
      }
      MessageRecorder rec;
      EXPECT_TRUE(read_entry("killed") == older) << rec.dump();
      EXPECT_TRUE(hidden_versions().empty());
      // It is the committed version still: the next commit replaces it as usual.
      write_entry("killed", newer);
      EXPECT_TRUE(read_entry("killed") == newer);
      continue;
    }
    if (c.read_new_first) {
      EXPECT_TRUE(read_entry("killed") == newer);
    }
    fs::rename(snapshot, file);
    if (c.define_again) {
      ASSERT_EQ(host_define_library("TLIB", dir_), 0);
    }
    MessageRecorder rec;
    long st = 0;
    EXPECT_EQ(open("killed", kEntryRead, nullptr, &st), nullptr);
    EXPECT_EQ(st, kHostEntryDamaged);
    EXPECT_TRUE(rec.has(voq::msg132::kEntryReplacedVersion)) << rec.dump();
    EXPECT_TRUE(hidden_versions().empty());
    // Taken back on purpose, it reads as the entry.
    EXPECT_EQ(host_entry_accept_version("TLIB", "KILLED", "FDB"), 0);
    EXPECT_TRUE(read_entry("killed") == older);
  }
}

// A commit on a full disk whose rename fails after its new sums are in place, and whose sums cannot
// be rolled back either (the disk is full): the version file stays to tell the next open that the
// commit never renamed it, a library defined again while the disk is still full keeps it too, and
// once there is room the previous version reads as the committed entry, checked, not as an older
// version that a later commit replaced. The full disk is a small tmpfs in a mount namespace of a
// child process; the old sum file is held open so that its space stays taken after the new one
// replaced it.
TEST_F(CatalogTest, AFullDiskCommitThatCannotRollBackKeepsThePreviousVersionTheEntry) {
  const fs::path mnt = dir_ / "full";
  fs::create_directories(mnt);
  const std::string older(100000, 'o'), newer(100000, 'n');
  enum Step { kDone, kWrite = 10, kFill, kCommitted, kLeftNothing, kSwept, kRead, kReplaced, kNoMount = 77 };
  pid_t child = in_child([&]() -> int {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=1m") != 0)
      return kNoMount;
    if (host_define_library("TLIB", mnt) != 0) return kWrite;
    CatalogEntry* e = open("full", kEntryCreate);
    if (e == nullptr || ycwrite(e, older.data(), older.size()) != 0 || ycclose(e, 0) != 0) return kWrite;
    e = open("full", kEntryCreate);
    if (e == nullptr || ycwrite(e, newer.data(), newer.size()) != 0) return kWrite;
    // Every page taken but the one the new sum file needs.
    const int held = ::open((mnt / "full.fdb.sum").c_str(), O_RDONLY);
    const auto fill = [&](const char* name, int64_t leave) {
      struct statvfs vfs {};
      if (::statvfs(mnt.c_str(), &vfs) != 0) return false;
      const int64_t avail = static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
      const int fd = ::open((mnt / name).c_str(), O_WRONLY | O_CREAT, 0600);
      const bool ok = fd >= 0 && (avail - leave <= 0 || ::posix_fallocate(fd, 0, avail - leave) == 0);
      if (fd >= 0) ::close(fd);
      return ok;
    };
    if (held < 0 || !fill("filler1", 4096)) return kFill;
    host_test_stop_next_commit_after_sums();
    if (ycclose(e, 0) != -1) return kCommitted;
    const auto versions = [&] {
      int n = 0;
      for (auto& f : fs::directory_iterator(mnt))
        if (const std::string n2 = f.path().filename().string();
            n2.size() == 16 && n2.rfind(".full.fdb.", 0) == 0)
          ++n;
      return n;
    };
    if (versions() != 1) return kLeftNothing;
    // The next run defines the library while the disk is still full.
    if (!fill("filler2", 0) || host_define_library("TLIB", mnt) != 0 || versions() != 1) return kSwept;
    ::close(held);
    fs::remove(mnt / "filler1");
    fs::remove(mnt / "filler2");
    MessageRecorder rec;
    const bool same = read_entry("full") == older;
    if (rec.has(voq::msg132::kEntryReplacedVersion)) return kReplaced;
    if (!same || versions() != 0) return kRead;
    return kDone;
  });
  const int status = exit_status(child);
  if (status == kNoMount) GTEST_SKIP() << "no tmpfs can be mounted here";
  EXPECT_EQ(status, kDone) << "10 write, 11 fill, 12 committed, 13 no version file kept, 14 swept while "
                              "full, 15 read, 16 read as a replaced version";
}

TEST(PasswordOptions, ParsesTheOptionText) {
  MessageRecorder rec;
  struct Case {
    const char* text;
    long status;
    const char* field;
    const char* why = "";  // a refusal says why (132/410), never with the value
  };
  static const Case kCases[] = {
      {"PW=abc", 0, "abc     "},
      {"pw='a b' ", 0, "a b     "},
      {"READ=x,WRITE=yy", 0, "yy      "},
      {"", 0, "--------"},
      {"PW=123456789", kHostEntryBadOptions, "--------",
       "a password has 1 to 8 characters, and the one PW= gives has 9"},
      {"BOGUS=1", kHostEntryBadOptions, "--------",
       "the options are PW=, PASSWORD=, READ=, WRITE=, ALTER= and PWENV="},
      {"PW", kHostEntryBadOptions, "--------",
       "an option is NAME=value, and the options are PW=, PASSWORD=, READ=, WRITE=, ALTER= and PWENV="},
      {"PW='open", kHostEntryBadOptions, "--------", "the quoted value of PW= is not closed"},
      {"PWENV=VOQ_TEST_PW", 0, "fromenv "},
      {"PWENV=VOQ_TEST_UNSET", kHostEntryBadOptions, "--------"},
  };
  ::setenv("VOQ_TEST_PW", "fromenv", 1);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    rec.clear();
    char field[8];
    std::memset(field, '-', 8);
    EXPECT_EQ(yhpwpst(c.text, field, 0), c.status);
    if (c.status == 0) {
      EXPECT_EQ(std::string(field, 8), c.field);
    }
    if (*c.why != '\0') {
      const HostMessage* m = rec.find(voq::msg132::kEntryOptionsRefused);
      ASSERT_NE(m, nullptr) << rec.dump();
      EXPECT_EQ(m->inserts, std::vector<std::string>{c.why});
    }
    EXPECT_EQ(rec.dump().find("123456789"), std::string::npos);
  }
}

TEST(Libraries, WorkIsATemporaryDirectoryAndLibraryNamesFollowTheRule) {
  auto work = host_library_path("WORK");
  ASSERT_TRUE(work);
  EXPECT_TRUE(fs::is_directory(*work));
  EXPECT_EQ(*host_library_path("        "), *work);
  MessageRecorder rec;
  EXPECT_NE(host_define_library("a/b", testing::TempDir()), 0);
  EXPECT_NE(host_define_library("WORK", testing::TempDir()), 0);
  EXPECT_FALSE(host_library_path("UNDEF1"));
  ::setenv("VOQLIB_ENVLIB", testing::TempDir().c_str(), 1);
  EXPECT_TRUE(host_library_path("envlib"));
  ::unsetenv("VOQLIB_ENVLIB");
}

}  // namespace
