// Catalog entries: reads and writes at positions, commit and discard, readers of old versions,
// temporary entries, refused names and passwords.
#include "voqhost/catalog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "voqhost/messages.h"

namespace fs = std::filesystem;

namespace {

class CatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(testing::TempDir()) / ("catalog_" + std::to_string(::getpid()) + "_" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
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

TEST(PasswordOptions, ParsesTheOptionText) {
  MessageRecorder rec;
  struct Case {
    const char* text;
    long status;
    const char* field;
  };
  static const Case kCases[] = {
      {"PW=abc", 0, "abc     "},
      {"pw='a b' ", 0, "a b     "},
      {"READ=x,WRITE=yy", 0, "yy      "},
      {"", 0, "--------"},
      {"PW=123456789", kHostEntryBadOptions, "--------"},
      {"BOGUS=1", kHostEntryBadOptions, "--------"},
      {"PW", kHostEntryBadOptions, "--------"},
      {"PW='open", kHostEntryBadOptions, "--------"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    char field[8];
    std::memset(field, '-', 8);
    EXPECT_EQ(yhpwpst(c.text, field, 0), c.status);
    if (c.status == 0) {
      EXPECT_EQ(std::string(field, 8), c.field);
    }
  }
  EXPECT_EQ(rec.dump().find("123456789"), std::string::npos);
}

TEST(Libraries, WorkIsATemporaryDirectoryAndLibrefsFollowTheRule) {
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
