// Every stored kind that outlives its job (a consolidated FDB, a ZELL member, a PROGRAM entry, and FDBs
// of many checksum blocks read by `cells` and by the producers) damaged in four ways and read back
// through the command-line host, a copied library, an older version put back, programs that would
// overflow the stack or run without end, and writes under a file-size limit.
//
// The fuzz runs VOQ_FUZZ_RUNS runs per kind and damage (6 by default; 500 for a long run) from the
// seed VOQ_FUZZ_SEED (VOQ_FUZZ_KINDS=text: only the kinds whose name holds it). Each run damages the
// committed entry in place, runs a job that reads it, and puts entry and sum file back. No run may end by a
// signal or the time limit, a run that ends without an error must give exactly what the undamaged entry
// gives, and a run that fails commits no output.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "voqhost/catalog.h"

namespace fs = std::filesystem;

namespace {

constexpr int kTimeLimitSeconds = 60;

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
  int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

std::string voqhost_command(const fs::path& dir, const std::vector<std::string>& commands) {
  std::string cmd = std::string(VOQHOST_CLI) + " FZ='" + dir.string() + "'";
  for (const std::string& c : commands) cmd += " -e \"" + c + "\"";
  return cmd;
}

// voqhost with the library FZ=dir and the commands, under the time limit.
JobRun voqhost(const fs::path& dir, const std::vector<std::string>& commands) {
  return run_shell("timeout -s KILL " + std::to_string(kTimeLimitSeconds) + " " +
                   voqhost_command(dir, commands));
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Rewrites the file in place (its inode stays).
void put_back(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

fs::path fresh_dir(const std::string& name) {
  fs::path d = fs::path(testing::TempDir()) / ("stored_" + std::to_string(::getpid()) + "_" + name);
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Files of dir whose name starts with a dot: versions or locks left behind.
std::vector<std::string> hidden_files(const fs::path& dir) {
  std::vector<std::string> left;
  for (const auto& f : fs::directory_iterator(dir))
    if (f.path().filename().string().front() == '.') left.push_back(f.path().filename().string());
  return left;
}

const fs::path kFixtures = fs::path(VOQ_TEST_SOURCE_DIR) / "tests" / "cli" / "fixtures" / "damaged";

constexpr std::uintmax_t kChecksumBlockBytes = 64 * 1024;

std::map<std::string, std::string>& saved() {
  static std::map<std::string, std::string> files;
  return files;
}

const std::vector<std::string> kZellSetUp = {"class ZUZIDUD.QUP.ZELL_M VOQOCUBE",
                                             "new ZELL ZUZIDUD.QUP.ZELL_M"};

// A library with one entry of each kind: FZ.CONSOL (FDB), FZ.SALESZ (ZELL), FZ.TWENTY (PROGRAM),
// and the data set FZ.SALES that a ZELL model summarises.
void make_library(const fs::path& dir) {
  {
    std::ofstream csv(dir / "sales.csv");
    csv << "REGION,YEAR,AMOUNT\n";
    const char* regions[] = {"North", "South", "East", "West"};
    for (int i = 0; i < 200; ++i)
      csv << regions[i % 4] << "," << 2022 + i % 3 << "," << 10 + i * 7 % 93 << "\n";
  }
  std::ofstream(dir / "twenty.prg") << "/* twenty */\nINIT:\n  VALUE = 4 * 5;\nRETURN;\n";
  std::vector<std::string> commands = {"import " + (dir / "sales.csv").string() + " FZ.SALES"};
  commands.push_back("program-store " + (dir / "twenty.prg").string() + " FZ.TWENTY");
  JobRun made = voqhost(dir, commands);
  ASSERT_EQ(made.status, 0) << made.out;
  for (const char* f : {"consol.fdb", "salesz.zell", "twenty.program"}) {
    saved()[f] = slurp(dir / f);
    saved()[std::string(f) + ".sum"] = slurp(dir / (std::string(f) + ".sum"));
  }
}

// The hierarchies (group form) and postings of a ledger of 60 accounts, 48 companies and 12 months:
// summarised, a flat FDB of 34,560 cells (about 700 KB: 11 checksum blocks); consolidated, an FDB of
// 59,840 cells (about 1.2 MB: 19 blocks).
void write_big_ledger(const fs::path& dir) {
  std::ofstream h(dir / "bighier.csv");
  h << "DESCR,NODE_ID,SIGN,TYPE,ACCTTYPE\n";
  struct Member {
    std::string label, id;
  };
  auto dimension = [&](const char* name, const char* letter, const char* type,
                       const std::vector<Member>& members) {
    h << "," << name << "," << members.size() << "," << letter << ",\n";
    for (const Member& m : members) h << m.label << "," << m.id << ",1,," << type << "\n";
    h << ",,1,,\nBLACK   WHITE   GRAY    SOLID THIN ,,,,\nSans 10,,,,\n";
  };
  std::vector<Member> accounts = {{"Total", "TOTAL"}}, orgs = {{"Group", "GROUP"}},
                      periods = {{"Year 2025", "2025"}};
  std::vector<std::string> leaf_accounts, leaf_orgs, months;
  for (int g = 0; g < 3; ++g) {
    accounts.push_back({".Group " + std::to_string(g), "G" + std::to_string(g)});
    for (int k = 0; k < 20; ++k) {
      leaf_accounts.push_back(std::to_string(4000 + g * 100 + k));
      accounts.push_back({"..Account " + leaf_accounts.back(), leaf_accounts.back()});
    }
  }
  for (int r = 0; r < 6; ++r) {
    orgs.push_back({".Region " + std::to_string(r), "R" + std::to_string(r)});
    for (int k = 0; k < 8; ++k) {
      leaf_orgs.push_back("C" + std::to_string(r) + std::to_string(k));
      orgs.push_back({"..Company " + leaf_orgs.back(), leaf_orgs.back()});
    }
  }
  for (int q = 0; q < 4; ++q) {
    periods.push_back({".Quarter " + std::to_string(q + 1), "2025-Q" + std::to_string(q + 1)});
    for (int m = 1; m <= 3; ++m) {
      const int month = q * 3 + m;
      months.push_back(std::string("2025-") + (month < 10 ? "0" : "") + std::to_string(month));
      periods.push_back({"..Month " + months.back(), months.back()});
    }
  }
  dimension("ACCOUNT", "A", "R", accounts);
  dimension("ORG", "O", "", orgs);
  dimension("PERIOD", "P", "", periods);
  dimension("CURRENCY", "C", "", {{"Euro", "EUR"}});
  std::ofstream l(dir / "bigledger.csv");
  l << "ACCOUNT,ORG,PERIOD,CURRENCY,AMOUNT\n";
  int n = 0;
  for (const std::string& a : leaf_accounts)
    for (const std::string& o : leaf_orgs)
      for (const std::string& p : months)
        l << a << "," << o << "," << p << ",EUR," << (++n * 7919 % 100000) / 100.0 << "\n";
}

// Adds to the library the FDBs of many blocks: FZ.FLAT (summarised) and FZ.BIG (consolidated), with
// the hierarchy data set FZ.BIGHIER that builds them.
void make_big_entries(const fs::path& dir) {
  write_big_ledger(dir);
  const JobRun made =
      voqhost(dir, {"import " + (dir / "bigledger.csv").string() + " FZ.BIGLEDG",
                    "import " + (dir / "bighier.csv").string() + " FZ.BIGHIER",
                    "new S ZUZIDUD.QJCLASS.SUMDATA", "list C", "add C 'ACCOUNT' 'ORG' 'PERIOD' 'CURRENCY'",
                    "send S _SUMMARY_ 'FZ.BIGLEDG' 'FZ.FLAT' @C 'AMOUNT'", "new B VOQ.CLASS.CONSOBJ",
                    "send B _BUILD_FDB_ 'FZ.BIGHIER' 'FZ.FLAT' 'FZ.BIG'"});
  ASSERT_EQ(made.status, 0) << made.out;
  ASSERT_GT(fs::file_size(dir / "flat.fdb"), 2u * kChecksumBlockBytes);
  ASSERT_GT(fs::file_size(dir / "big.fdb"), std::uintmax_t{1} << 20);
  for (const char* f : {"flat.fdb", "big.fdb"}) {
    saved()[f] = slurp(dir / f);
    saved()[std::string(f) + ".sum"] = slurp(dir / (std::string(f) + ".sum"));
  }
}

// Puts every entry of the library and its sum file back as made.
void restore(const fs::path& dir) {
  for (const auto& [file, bytes] : saved()) put_back(dir / file, bytes);
}

struct Kind {
  const char* name;
  const char* file;  // the entry's file in the library
  std::vector<std::string> job;
  // What the job commits (files of the library): removed after each run, and never there after a
  // run that failed.
  std::vector<std::string> outputs = {};
  // A file the job writes whose contents are part of what it gives (outside the library).
  std::string result = {};
};

// What a run gave: its output, then the result file's contents.
std::string outcome_of(const JobRun& r, const Kind& kind) {
  return kind.result.empty() ? r.out : r.out + "\n--- result ---\n" + slurp(kind.result);
}

std::vector<Kind> kinds(const fs::path& dir) {
  std::vector<std::string> zell = kZellSetUp;
  for (const char* c : {"send ZELL _SET_ZELL_TABLE_ 'FZ.SALESZ'", "list TC", "add TC 'REGION' 'YEAR'",
                        "send ZELL _MAKE_TABLE_ @TC 'T'", "table ZELL"})
    zell.push_back(c);
  const std::string result = (dir.parent_path() / (dir.filename().string() + "_result.csv")).string();
  const std::string export_cells = "export FZ.CELLS " + result;
  return {{"fdb", "consol.fdb", {"cells FZ.CONSOL FZ.OUT", "print FZ.OUT"}},
          {"zell", "salesz.zell", zell},
          {"program", "twenty.program", {"program-run FZ.TWENTY VALUE=."}},
          {"consolidated fdb of 19 blocks",
           "big.fdb",
           {"cells FZ.BIG FZ.CELLS", export_cells},
           {"cells.sqlite"},
           result},
          {"flat fdb of 11 blocks read by _BUILD_FDB_",
           "flat.fdb",
           {"new B VOQ.CLASS.CONSOBJ", "send B _BUILD_FDB_ 'FZ.BIGHIER' 'FZ.FLAT' 'FZ.BUILT'",
            "cells FZ.BUILT FZ.CELLS", export_cells},
           {"built.fdb", "built.fdb.sum", "cells.sqlite"},
           result},
          {"consolidated fdb of 19 blocks read by _REBUILD_FDB_",
           "big.fdb",
           {"new B VOQ.CLASS.CONSOBJ", "send B _REBUILD_FDB_ 'FZ.BIG' 'FZ.REBUILT'",
            "cells FZ.REBUILT FZ.CELLS", export_cells},
           {"rebuilt.fdb", "rebuilt.fdb.sum", "cells.sqlite"},
           result}};
}

// Commits bytes as the entry `name` (library, member, type in 8-character fields) through the
// host's catalog, so that it has its checksums.
void commit_entry(const fs::path& dir, const char* name, const std::string& bytes) {
  ASSERT_EQ(host_define_library("FZ", dir), 0);
  CatalogEntry* e = nullptr;
  ASSERT_EQ(ycopen(&e, name, kEntryCreate), 0);
  ASSERT_EQ(ycwrite(e, bytes.data(), bytes.size()), 0);
  ASSERT_EQ(ycclose(e, 0), 0);
  host_undefine_library("FZ");
}

// The consolidated FDB of the example, and a shared (not private) ZELL database of sales by region,
// product and year as the summary database writer writes it, so that it outlives the job that
// opens it (what _SUMMARY_ZELL_ writes is private and goes when its model does).
void commit_stored_entries(const fs::path& dir) {
  std::string fdb = slurp(kFixtures / "cells-crash.fdb");
  fdb.at(20519) = 0x04;  // the undamaged FDB
  commit_entry(dir, "FZ      CONSOL  FDB     ", fdb);
  if (testing::Test::HasFatalFailure()) return;
  const std::string zell = slurp(fs::path(VOQ_TEST_SOURCE_DIR) / "tests" / "cube" / "golden" / "small.zell");
  ASSERT_GT(zell.size(), 1000u);
  commit_entry(dir, "FZ      SALESZ  ZELL    ", zell);
}

enum class Damage { kFlip, kTruncate, kFlipAndAppend, kFlipWithDamagedSums };
const char* const kDamageNames[] = {"flip", "truncate", "flip+append", "flip+damaged sum file"};

class StoredKinds : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fresh_dir("kinds");
    commit_stored_entries(dir_);
    if (!HasFatalFailure()) make_library(dir_);
    if (!HasFatalFailure()) make_big_entries(dir_);
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  static fs::path dir_;
};
fs::path StoredKinds::dir_;

TEST_F(StoredKinds, DamageIsReportedAndNeverReadAsValues) {
  const char* runs_text = std::getenv("VOQ_FUZZ_RUNS");
  const char* seed_text = std::getenv("VOQ_FUZZ_SEED");
  const int runs = runs_text ? std::atoi(runs_text) : 6;
  const unsigned seed = seed_text ? static_cast<unsigned>(std::atoll(seed_text)) : 42u;
  const char* only = std::getenv("VOQ_FUZZ_KINDS");  // runs only the kinds whose name holds it
  std::mt19937 random(seed);
  for (const Kind& kind : kinds(dir_)) {
    if (only != nullptr && std::string(kind.name).find(only) == std::string::npos) continue;
    const fs::path entry = dir_ / kind.file, sums = dir_ / (std::string(kind.file) + ".sum");
    ASSERT_TRUE(fs::exists(entry)) << kind.file;
    ASSERT_TRUE(fs::exists(sums)) << kind.file;
    restore(dir_);
    const std::string bytes = slurp(entry), sum_bytes = slurp(sums);
    const auto clear_outputs = [&] {
      for (const std::string& f : kind.outputs) fs::remove(dir_ / f);
      if (!kind.result.empty()) fs::remove(kind.result);
    };
    clear_outputs();
    const JobRun reference_run = voqhost(dir_, kind.job);
    ASSERT_EQ(reference_run.status, 0) << reference_run.out;
    const std::string reference = outcome_of(reference_run, kind);
    clear_outputs();
    for (int d = 0; d < 4; ++d) {
      const Damage damage = static_cast<Damage>(d);
      int reported = 0, same = 0;  // the runs that end in either of the two sound ways
      for (int i = 0; i < runs; ++i) {
        std::string changed = bytes, changed_sums = sum_bytes;
        const std::size_t at = std::uniform_int_distribution<std::size_t>(0, bytes.size() - 1)(random);
        const char delta = static_cast<char>(std::uniform_int_distribution<int>(1, 255)(random));
        if (damage == Damage::kTruncate) {
          changed.resize(at);
        } else {
          changed[at] = static_cast<char>(changed[at] ^ delta);
        }
        if (damage == Damage::kFlipAndAppend) changed.push_back(delta);
        if (damage == Damage::kFlipWithDamagedSums) {
          const std::size_t s = std::uniform_int_distribution<std::size_t>(0, sum_bytes.size() - 1)(random);
          changed_sums[s] = static_cast<char>(changed_sums[s] ^ delta);
        }
        SCOPED_TRACE(std::string(kind.name) + ", " + kDamageNames[d] + ", seed " + std::to_string(seed) +
                     ", run " + std::to_string(i) + ", offset " + std::to_string(at));
        restore(dir_);
        put_back(entry, changed);
        put_back(sums, changed_sums);
        const JobRun r = voqhost(dir_, kind.job);
        put_back(entry, bytes);
        put_back(sums, sum_bytes);
        if (r.status >= 2) {
          ADD_FAILURE() << "a signal or the time limit: " << r.out;
        } else if (r.status == 0) {
          const std::string got = outcome_of(r, kind);
          EXPECT_EQ(damage, Damage::kFlip) << "a changed length or sum file is damage: " << r.out;
          EXPECT_TRUE(got == reference) << "changed values read without an error: " << r.out;
          same += damage == Damage::kFlip && got == reference;
        } else {
          EXPECT_NE(r.out.find("is damaged"), std::string::npos) << r.out;
          reported += r.out.find("is damaged") != std::string::npos;
          for (const std::string& f : kind.outputs)
            EXPECT_FALSE(fs::exists(dir_ / f)) << f << " was committed by a job that failed: " << r.out;
        }
        clear_outputs();
        EXPECT_TRUE(hidden_files(dir_).empty()) << hidden_files(dir_).front();
      }
      std::printf("[ fuzz ] %s x %s: %d runs, %d reported as damage, %d read the same values, %d failed\n",
                  kind.name, kDamageNames[d], runs, reported, same, runs - reported - same);
    }
  }
}

// A library copied file by file has new inodes; its entries keep their checks.
TEST_F(StoredKinds, ACopiedLibraryKeepsItsChecks) {
  const fs::path copy = fresh_dir("copy");
  fs::remove_all(copy);
  restore(dir_);
  fs::copy(dir_, copy, fs::copy_options::recursive);
  for (const Kind& kind : kinds(dir_)) {
    if (!kind.outputs.empty() || !kind.result.empty()) continue;  // the small kinds show it
    SCOPED_TRACE(kind.name);
    const std::string file = kind.file, sums = file + ".sum";
    auto copy_entry = [&] {  // the entry and its sum file as made, with new inodes
      fs::remove(copy / file);
      fs::remove(copy / sums);
      fs::copy_file(dir_ / file, copy / file);
      fs::copy_file(dir_ / sums, copy / sums);
    };
    restore(dir_);
    copy_entry();
    const JobRun copied = voqhost(copy, kind.job);
    const JobRun original = voqhost(dir_, kind.job);
    EXPECT_EQ(copied.status, 0) << copied.out;
    EXPECT_EQ(copied.out, original.out);
    restore(dir_);
    copy_entry();
    std::string bytes = slurp(copy / file);
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x20);
    put_back(copy / file, bytes);
    const JobRun damaged = voqhost(copy, kind.job);
    EXPECT_EQ(damaged.status, 1) << damaged.out;
    EXPECT_NE(damaged.out.find("is damaged"), std::string::npos) << damaged.out;
  }
  restore(dir_);
  fs::remove_all(copy);
}

// One byte changed in the last block of an FDB of many blocks (where its trie's head lies), its sum
// file intact: every reader fails with the damage named, and nothing is committed. A failed read of
// the stored trie once gave an empty FDB, which `cells` wrote as 0 cells and the producers committed
// as a new, well-formed FDB.
TEST_F(StoredKinds, EveryReaderOfADamagedFdbOfManyBlocksFailsAndCommitsNothing) {
  struct EntryPoint {
    const char* damaged;  // the file damaged
    std::vector<std::string> job;
    std::vector<std::string> outputs;  // files the job would commit
  };
  const std::vector<EntryPoint> kEntryPoints = {
      {"big.fdb", {"cells FZ.BIG FZ.CELLS"}, {"cells.sqlite"}},
      {"flat.fdb", {"cells FZ.FLAT FZ.CELLS"}, {"cells.sqlite"}},
      {"big.fdb", {"describe FZ.BIG"}, {}},
      {"flat.fdb",
       {"new B VOQ.CLASS.CONSOBJ", "send B _BUILD_FDB_ 'FZ.BIGHIER' 'FZ.FLAT' 'FZ.NEW'"},
       {"new.fdb", "new.fdb.sum"}},
      {"big.fdb",
       {"new B VOQ.CLASS.CONSOBJ", "send B _REBUILD_FDB_ 'FZ.BIG' 'FZ.NEW'"},
       {"new.fdb", "new.fdb.sum"}},
      {"flat.fdb",
       {"new B VOQ.CLASS.CONSOBJ", "list P", "add P 'FZ.FLAT' 'FZ.FLAT'",
        "send B _COMBINE_FDBS_ @P 'FZ.NEW'"},
       {"new.fdb", "new.fdb.sum"}},
      {"flat.fdb",
       {"new S ZUZIDUD.QJCLASS.SUMDATA", "list P", "add P 'FZ.FLAT'", "send S _MERGE_FDBS_ @P 'FZ.NEW'"},
       {"new.fdb", "new.fdb.sum"}},
      // The model attaches no FDB: what is sent to it next fails.
      {"big.fdb", {"new M VOQ.CLASS.CONSMODEL", "send M _SET_TABLE_ 'FZ.BIG'", "send M _GET_NUMROWS_ ."}, {}},
  };
  for (const EntryPoint& p : kEntryPoints) {
    SCOPED_TRACE(p.job.back());
    restore(dir_);
    const fs::path file = dir_ / p.damaged;
    std::string bytes = slurp(file);
    ASSERT_GT(bytes.size(), 2 * kChecksumBlockBytes);
    const std::size_t at = bytes.size() - 5;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x10);
    put_back(file, bytes);
    for (const std::string& f : p.outputs) fs::remove(dir_ / f);
    const JobRun r = voqhost(dir_, p.job);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("is damaged: its bytes from offset " +
                         std::to_string(at / kChecksumBlockBytes * kChecksumBlockBytes)),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("cells, 4 dimensions"), std::string::npos) << "described as sound: " << r.out;
    for (const std::string& f : p.outputs) EXPECT_FALSE(fs::exists(dir_ / f)) << f << ": " << r.out;
    EXPECT_TRUE(hidden_files(dir_).empty()) << hidden_files(dir_).front();
  }
  restore(dir_);
}

// An older version of an entry put back in place (a backup copied over it, or moved in as a new
// file) is told as the older version, not read as the entry; entry-accept takes it back on purpose,
// after which it reads as the entry. A crash between the two renames of a commit still leaves the
// version in place readable.
TEST_F(StoredKinds, AnOlderVersionPutBackIsToldAndTakenBackOnlyOnPurpose) {
  restore(dir_);
  const fs::path entry = dir_ / "flat.fdb", sums = dir_ / "flat.fdb.sum";
  const std::string older = slurp(entry);
  const std::vector<std::string> read = {"cells FZ.FLAT FZ.CELLS", "count FZ.CELLS"};
  const JobRun older_read = voqhost(dir_, read);
  ASSERT_EQ(older_read.status, 0) << older_read.out;
  // A newer version: the same ledger without one company.
  JobRun r =
      voqhost(dir_, {"new S ZUZIDUD.QJCLASS.SUMDATA", "list C", "add C 'ACCOUNT' 'ORG' 'PERIOD' 'CURRENCY'",
                     "send S _SUMMARY_ 'FZ.BIGLEDG(where=(AMOUNT > 500))' 'FZ.FLAT' @C 'AMOUNT'"});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string newer = slurp(entry), newer_sums = slurp(sums);
  ASSERT_NE(newer, older);
  const JobRun newer_read = voqhost(dir_, read);
  ASSERT_EQ(newer_read.status, 0) << newer_read.out;
  ASSERT_NE(newer_read.out, older_read.out);
  const std::string told = "The entry FZ.FLAT.FDB is an older version that a later commit replaced";
  const auto put_back_as_new_file = [&](const std::string& bytes) {
    put_back(dir_ / "backup.tmp", bytes);
    fs::rename(dir_ / "backup.tmp", entry);
  };
  for (bool new_file : {false, true}) {
    SCOPED_TRACE(new_file ? "moved in as a new file" : "copied over the entry");
    if (new_file)
      put_back_as_new_file(older);
    else
      put_back(entry, older);
    r = voqhost(dir_, read);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(told), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("entry-accept FZ.FLAT.FDB"), std::string::npos) << r.out;
    // Damaged as well as older: nothing to take back.
    std::string damaged = older;
    damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 1);
    put_back(entry, damaged);
    r = voqhost(dir_, {"entry-accept FZ.FLAT.FDB"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("The entry FZ.FLAT.FDB is damaged: it is no version"), std::string::npos) << r.out;
    put_back(entry, newer);
    put_back(sums, newer_sums);
  }
  // Taken back on purpose: it reads as the entry, and the newer version is now the one replaced.
  put_back_as_new_file(older);
  r = voqhost(dir_, {"entry-accept FZ.FLAT.FDB", "cells FZ.FLAT FZ.CELLS", "count FZ.CELLS"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("The entry FZ.FLAT.FDB is taken back as its committed version."), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(older_read.out.substr(older_read.out.find("wrote"))), std::string::npos) << r.out;
  put_back(entry, newer);
  r = voqhost(dir_, read);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find(told), std::string::npos) << r.out;
  restore(dir_);
}

// An entry without a sum file (written before checksums, or by another program) opens unchecked.
TEST_F(StoredKinds, OnlyAnEntryWithoutASumFileOpensUnchecked) {
  const fs::path entry = dir_ / "twenty.program", sums = dir_ / "twenty.program.sum";
  const std::string bytes = slurp(entry), sum_bytes = slurp(sums);
  std::string shorter = bytes;
  shorter.resize(bytes.find("RETURN"));  // the program without its RETURN: a compile error
  put_back(entry, shorter);
  JobRun r = voqhost(dir_, {"program-run FZ.TWENTY VALUE=."});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("The entry FZ.TWENTY.PROGRAM is damaged: its length"), std::string::npos) << r.out;
  fs::remove(sums);
  put_back(entry, bytes);
  r = voqhost(dir_, {"program-run FZ.TWENTY VALUE=."});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("VALUE = 20"), std::string::npos) << r.out;
  put_back(sums, sum_bytes);
}

// A statement chaining 40,000 operators is refused when stored, and a stored one (written before
// the bound) fails to run with the same message instead of overflowing the stack.
TEST(ProgramBounds, LongOperatorChainsAreRefusedNotRun) {
  const fs::path dir = fresh_dir("chain");
  for (const char* op : {"+", "||"}) {
    SCOPED_TRACE(op);
    std::string source = "INIT:\n  VALUE = 1";
    for (int i = 0; i < 40000; ++i) source += std::string(op) + "1";
    source += ";\nRETURN;\n";
    std::ofstream(dir / "chain.prg") << source;
    JobRun r = voqhost(dir, {"program-store " + (dir / "chain.prg").string() + " FZ.CHAIN"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("more than 1000 operators in a chain at line 2, column"), std::string::npos)
        << r.out;
    std::ofstream(dir / "chain.program") << source;  // as stored before the bound
    r = voqhost(dir, {"program-run FZ.CHAIN"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("more than 1000 operators in a chain at line 2, column"), std::string::npos)
        << r.out;
  }
  fs::remove_all(dir);
}

// A computed value whose program reads its own cell twice would branch into 2^26 runs per cell: the
// request stops at its bound, says so once, and the table is shown.
TEST_F(StoredKinds, ARunawayComputedValueStopsAtTheBoundOfItsRequest) {
  std::ofstream(dir_ / "self.prg") << "INIT:\n"
                                      "  L = LISTNEW();\n"
                                      "  CALL SEND(_SELF_, '_GET_COMP_CELL_ADDRESS_', L);\n"
                                      "  A = .;\n  CALL SEND(_SELF_, '_GET_VALUES_', L, A);\n"
                                      "  B = .;\n  CALL SEND(_SELF_, '_GET_VALUES_', L, B);\n"
                                      "  CALL LISTFREE(L);\n  VALUE = 1;\nRETURN;\n";
  std::vector<std::string> job = kZellSetUp;
  job.push_back("program-store " + (dir_ / "self.prg").string() + " FZ.SELF");
  for (const char* c :
       {"list CLASSES", "item CLASSES REGION ''", "item CLASSES YEAR ''", "list NOH", "list STATS",
        "item STATS AMOUNT 'SUM'", "send ZELL _SUMMARY_ZELL_ 'FZ.SALES' 'FZ.SELFZ' @CLASSES @NOH @STATS 'x'",
        "list TC", "add TC 'REGION' 'YEAR'", "send ZELL _MAKE_TABLE_ @TC 'T'",
        "send ZELL _SET_SOURCE_ 'FZ.SELF'", "send ZELL _ADD_COMPUTED_VALUE_ 'YEAR' 'Again'", "table ZELL"})
    job.push_back(c);
  restore(dir_);
  const JobRun r = voqhost(dir_, job);
  ASSERT_LT(r.status, 2) << r.out.substr(0, 2000);
  // Either bound may strike first; the first refusal ends the request's runs.
  const std::size_t refusals = count_of(r.out, "runs of the computed-value program") +
                               count_of(r.out, "Computed values nest more than 26 deep");
  EXPECT_GE(refusals, 1u) << r.out.substr(0, 2000);
  EXPECT_LE(refusals, 5u) << "once per request (one per computed cell): " << r.out.substr(0, 2000);
  EXPECT_NE(r.out.find("Total  |"), std::string::npos) << r.out.substr(0, 2000);
  EXPECT_LT(r.out.size(), 20000u) << r.out.substr(0, 2000);
}

// Under a file-size limit the writers fail as on a full disk, naming the entry; the old version is
// kept and no version file is left.
TEST(FileSizeLimit, WritesFailAsOnAFullDiskAndKeepTheOldVersion) {
  const fs::path dir = fresh_dir("ulimit");
  {
    std::ofstream small(dir / "small.csv");
    small << "REGION,AMOUNT\nNorth,1\n";
    std::ofstream big(dir / "big.csv");
    big << "ID,AMOUNT\n";
    for (int i = 0; i < 20000; ++i) big << "Row" << i << "," << i << "\n";
  }
  JobRun r = voqhost(dir, {"import " + (dir / "small.csv").string() + " FZ.DATA",
                           "import " + (dir / "big.csv").string() + " FZ.BIG"});
  ASSERT_EQ(r.status, 0) << r.out;
  commit_stored_entries(dir);
  const std::string old_data = slurp(dir / "data.sqlite");
  const std::string old_fdb = slurp(dir / "consol.fdb"), old_sums = slurp(dir / "consol.fdb.sum");
  struct Case {
    std::vector<std::string> commands;
    const char* says;
    int blocks;  // the limit in blocks of 512 bytes
  };
  const Case kCases[] = {
      {{"import " + (dir / "big.csv").string() + " FZ.DATA"}, "The disk is full: the data set FZ.DATA", 64},
      {{"new S ZUZIDUD.QJCLASS.SUMDATA", "list L", "add L 'ID'",
        "send S _SUMMARY_ 'FZ.BIG' 'FZ.SUM' @L 'AMOUNT'"},
       "The disk is full: the entry FZ.SUM",
       64},
      // The model saves its FDB (22 KB) over the entry it has attached.
      {{"new M VOQ.CLASS.CONSMODEL", "send M _SET_TABLE_ 'FZ.CONSOL'", "send M _SAVE_"},
       "The disk is full: the entry FZ.CONSOL",
       16},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.commands.back());
    std::ofstream(dir / "limit.sh") << "ulimit -f " << c.blocks << "\n"
                                    << voqhost_command(dir, c.commands) << "\n";
    r = run_shell("sh '" + (dir / "limit.sh").string() + "'");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_TRUE(hidden_files(dir).empty()) << hidden_files(dir).front();
  }
  EXPECT_EQ(slurp(dir / "data.sqlite"), old_data) << "the old version is kept";
  EXPECT_EQ(slurp(dir / "consol.fdb"), old_fdb) << "the old version is kept";
  EXPECT_EQ(slurp(dir / "consol.fdb.sum"), old_sums);
  EXPECT_FALSE(fs::exists(dir / "sum.fdb"));
  fs::remove_all(dir);
}

// The number of malloc arenas of this process, which loads the host library as voqhost does.
int malloc_arenas() {
  char* text = nullptr;
  std::size_t length = 0;
  std::FILE* f = open_memstream(&text, &length);
  malloc_info(0, f);
  std::fclose(f);
  const int heaps = static_cast<int>(count_of(std::string(text, length), "<heap nr="));
  std::free(text);
  return heaps;
}

// Under a memory limit (ulimit -v) a build or a summary either succeeds or says that memory ran out,
// what ran out and how to give it more; it never fails as an engine fault or a catalog error, and
// leaves no output behind. The limits run from too small to load the program to plenty, so that
// some of them stop the job part-way, and the same limit gives the same outcome when run again.
//
// That sameness rests on the host's one malloc arena: every further arena reserves 64 MB of address
// space, and how many a run makes depends on the timing of its threads. Threads that allocate at the
// same time would each make one; with the host loaded they share the one arena.
TEST(MemoryLimit, AJobThatRunsOutOfMemorySaysSo) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizer reserves terabytes of shadow address space when a process starts, so no job starts
  // under any of these limits, and its allocator replaces malloc and its arenas: nothing that this
  // test measures exists in that build.
  GTEST_SKIP() << "address-space limits and malloc arenas cannot be measured under a sanitizer";
#endif
  {
    std::vector<std::thread> threads;
    std::atomic<int> started{0};
    std::vector<void*> blocks(8);
    for (std::size_t i = 0; i < blocks.size(); ++i)
      threads.emplace_back([&, i] {
        ++started;
        while (started.load() < static_cast<int>(blocks.size())) std::this_thread::yield();
        blocks[i] = std::malloc(1000);
      });
    for (std::thread& t : threads) t.join();
    for (void* b : blocks) std::free(b);
    EXPECT_EQ(malloc_arenas(), 1) << "threads that allocate at once made arenas of their own";
  }
  const fs::path dir = fresh_dir("memory");
  const std::string examples = std::string(VOQ_TEST_SOURCE_DIR) + "/examples/";
  JobRun r = voqhost(
      dir, {"import " + examples + "ledger.csv FZ.LEDGER", "import " + examples + "hierarchy.csv FZ.HIER",
            "new S ZUZIDUD.QJCLASS.SUMDATA", "list C", "add C 'ACCOUNT' 'ORG' 'PERIOD' 'CURRENCY'",
            "send S _SUMMARY_ 'FZ.LEDGER' 'FZ.LEDGER' @C 'AMOUNT'"});
  ASSERT_EQ(r.status, 0) << r.out;
  struct Job {
    std::string output;  // the FDB it writes
    std::vector<std::string> commands;
  };
  const Job jobs[] = {
      {"consol.fdb", {"new B VOQ.CLASS.CONSOBJ", "send B _BUILD_FDB_ 'FZ.HIER' 'FZ.LEDGER' 'FZ.CONSOL'"}},
      {"sum.fdb",
       {"new S ZUZIDUD.QJCLASS.SUMDATA", "list C", "add C 'ACCOUNT' 'ORG' 'PERIOD' 'CURRENCY'",
        "send S _SUMMARY_ 'FZ.LEDGER' 'FZ.SUM' @C 'AMOUNT'"}},
  };
  // The outcome of a job under a limit: "made", what ran out, or "no start".
  auto run_under = [&](const Job& job, int megabytes) {
    SCOPED_TRACE(job.commands.back() + " under " + std::to_string(megabytes) + " MB");
    r = run_shell("ulimit -v " + std::to_string(megabytes * 1024) + "; " +
                  voqhost_command(dir, job.commands));
    std::string outcome;
    const std::size_t said = r.out.find("Out of memory: ");
    if (r.status == 0) {
      outcome = "made";
    } else if (said != std::string::npos) {
      const std::string line = r.out.substr(said, r.out.find('\n', said) - said);
      outcome = line.substr(0, line.find(" could not grow"));
      EXPECT_EQ(r.status, 1) << r.out;
      // The modules' address space may run out outside a method, where no memory argument is named.
      const bool modules = outcome == "Out of memory: the address space for the program's modules";
      EXPECT_NE(
          line.find(" could not grow within the process memory limit of " + std::to_string(megabytes) +
                    (modules
                         ? " MB; raise the limit (ulimit -v)"
                         : " MB; raise the limit (ulimit -v), or give the method a smaller memory argument")),
          std::string::npos)
          << r.out;
      // "the host's pool" is any pool of the host's other than the general one (a method's own
      // pool, such as the arena the hierarchy's description is read into).
      const bool named = outcome == "Out of memory: the engine's node pool" ||
                         outcome == "Out of memory: the host's general pool" ||
                         outcome == "Out of memory: the host's pool" ||
                         outcome == "Out of memory: the consolidation's run buffers" ||
                         outcome == "Out of memory: the address space for the program's modules";
      EXPECT_TRUE(named) << r.out;
      EXPECT_EQ(r.out.find("could not be read or written"), std::string::npos) << r.out;
      EXPECT_FALSE(fs::exists(dir / job.output)) << "a failed job writes no FDB";
    } else {
      // The program could not start (its libraries, or a sanitizer's reservations, do not fit).
      outcome = "no start";
      EXPECT_EQ(r.out.find(" _SUMMARY_ "), std::string::npos) << "failed without saying why: " << r.out;
      EXPECT_EQ(r.out.find(" _BUILD_FDB_ "), std::string::npos) << "failed without saying why: " << r.out;
    }
    EXPECT_EQ(r.out.find("Fatal engine failure"), std::string::npos) << r.out;
    EXPECT_TRUE(hidden_files(dir).empty()) << hidden_files(dir).front();
    fs::remove(dir / job.output);
    fs::remove(dir / (job.output + ".sum"));
    return outcome;
  };
  for (const Job& job : jobs) {
    std::map<int, std::string> outcomes;
    int made = 0, out_of_memory = 0, last_short = 0, first_made = 0;
    for (int megabytes = 8; megabytes <= 64; megabytes += megabytes < 32 ? 1 : 4) {
      const std::string outcome = outcomes[megabytes] = run_under(job, megabytes);
      if (outcome == "made") {
        ++made;
        if (first_made == 0) first_made = megabytes;
      } else if (outcome != "no start") {
        ++out_of_memory;
        last_short = megabytes;
      }
    }
    for (int megabytes : {last_short, first_made}) {
      if (megabytes == 0) continue;
      EXPECT_EQ(run_under(job, megabytes), outcomes[megabytes]) << megabytes << " MB again";
    }
    std::printf("[ memory ] %s: made %d times, out of memory %d times\n", job.output.c_str(), made,
                out_of_memory);
  }
  // A rebuild under the same limits: made, or out of memory with no output and no temporary file of
  // its output left in the library.
  r = voqhost(dir, {"new B VOQ.CLASS.CONSOBJ", "send B _BUILD_FDB_ 'FZ.HIER' 'FZ.LEDGER' 'FZ.BASE'"});
  ASSERT_EQ(r.status, 0) << r.out;
  int rebuild_short = 0;
  for (int megabytes = 8; megabytes <= 64; megabytes += megabytes < 32 ? 1 : 4) {
    SCOPED_TRACE("rebuild under " + std::to_string(megabytes) + " MB");
    r = run_shell(
        "ulimit -v " + std::to_string(megabytes * 1024) + "; " +
        voqhost_command(dir, {"new B VOQ.CLASS.CONSOBJ", "send B _REBUILD_FDB_ 'FZ.BASE' 'FZ.AGAIN'"}));
    if (r.status != 0 && r.out.find("Out of memory: ") != std::string::npos) {
      ++rebuild_short;
      EXPECT_FALSE(fs::exists(dir / "again.fdb")) << r.out;
    }
    EXPECT_EQ(r.out.find("Fatal engine failure"), std::string::npos) << r.out;
    EXPECT_TRUE(hidden_files(dir).empty()) << hidden_files(dir).front() << "\n" << r.out;
    for (const std::string& left : hidden_files(dir)) fs::remove(dir / left);  // one run's failure only
    fs::remove(dir / "again.fdb");
    fs::remove(dir / "again.fdb.sum");
  }
  EXPECT_GT(rebuild_short, 0) << "some limits stop the rebuild part-way";
  fs::remove_all(dir);
}

// The jobs that aborted when memory ran out, under every limit from 14 to 64 MB and more: the cells
// of an FDB of 60,000 rows' sums, a model's table of all its members, its _WRITE_ and _SAVE_ over
// earlier versions, the example ledger's table with two levels expanded, and a program that makes
// 60,000 lists. Each run succeeds, or fails (exit 1) saying what ran out and how to give it
// more, keeping the entry it would have replaced and leaving no version file; none ends by a signal.
TEST(MemoryLimit, NoJobAbortsWhenMemoryRunsOut) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "no job starts under an address-space limit in a sanitizer build (OutOfMemory runs there)";
#endif
  const fs::path dir = fresh_dir("memory_jobs");
  const std::string examples = std::string(VOQ_TEST_SOURCE_DIR) + "/examples/";
  {
    uint32_t x = 7;
    const auto next = [&x](uint32_t n) { return (x = x * 1103515245u + 12345u) / 65536u % n; };
    std::ofstream rows(dir / "rows.csv");
    rows << "ACCOUNT,ORG,PERIOD,AMOUNT\n";
    for (int i = 0; i < 60000; ++i)
      rows << "A" << next(300) << ",O" << next(40) << ",P" << next(12) << "," << i % 1000 << "\n";
    std::ofstream program(dir / "lists.prg");
    program << "INIT:\n";
    for (int i = 0; i < 60000; ++i) program << "L" << i << " = LISTNEW();\n";
    program << "RETURN;\n";
  }
  std::string accounts, periods, organisations;
  for (int i = 0; i < 300; ++i) accounts += " 'A" + std::to_string(i) + "'";
  for (int i = 0; i < 12; ++i) periods += " 'P" + std::to_string(i) + "'";
  for (int i = 0; i < 40; ++i) organisations += " 'O" + std::to_string(i) + "'";
  const std::vector<std::string> all_members = {"new M VOQ.CLASS.CONSMODEL",
                                                "send M _SET_TABLE_ 'FZ.ROWS'",
                                                "list A",
                                                "add A" + accounts,
                                                "list P",
                                                "add P" + periods,
                                                "list O",
                                                "add O" + organisations,
                                                "send M _SET_DISPLAYED_DIM_VALUES_ 'ACCOUNT' @A",
                                                "send M _SET_DISPLAYED_DIM_VALUES_ 'PERIOD' @P",
                                                "send M _SET_DISPLAYED_DIM_VALUES_ 'ORG' @O",
                                                "send M _SET_COLUMN_DIM_ 'PERIOD'"};
  const std::vector<std::string> two_levels = {"new M VOQ.CLASS.CONSMODEL",
                                               "send M _SET_TABLE_ 'FZ.CONSOL'",
                                               "list PNL",
                                               "add PNL 'Net income'",
                                               "send M _SET_DISPLAYED_DIM_VALUES_ 'ACCOUNT' @PNL",
                                               "send M _EXPAND_LEVEL_ 'ACCOUNT' 3 'Net income'"};
  const auto with = [](std::vector<std::string> commands, const std::string& last) {
    commands.push_back(last);
    return commands;
  };
  JobRun r = voqhost(
      dir,
      {"import " + (dir / "rows.csv").string() + " FZ.ROWSDATA", "new S ZUZIDUD.QJCLASS.SUMDATA", "list C",
       "add C 'ACCOUNT' 'ORG' 'PERIOD'", "send S _SUMMARY_ 'FZ.ROWSDATA' 'FZ.ROWS' @C 'AMOUNT'",
       "cells FZ.ROWS FZ.CELLS", "import " + examples + "ledger.csv FZ.LEDGER",
       "import " + examples + "hierarchy.csv FZ.HIER", "list L", "add L 'ACCOUNT' 'ORG' 'PERIOD' 'CURRENCY'",
       "send S _SUMMARY_ 'FZ.LEDGER' 'FZ.LEDGER' @L 'AMOUNT'", "new B VOQ.CLASS.CONSOBJ",
       "send B _BUILD_FDB_ 'FZ.HIER' 'FZ.LEDGER' 'FZ.CONSOL'"});
  ASSERT_EQ(r.status, 0) << r.out.substr(0, 3000);
  r = voqhost(dir, with(with(all_members, "send M _WRITE_ 'FZ.WRITTEN'"), "send M _SAVE_ 'FZ.SAVED'"));
  ASSERT_EQ(r.status, 0) << r.out.substr(0, 3000);
  commit_stored_entries(dir);
  struct Job {
    const char* what;
    std::vector<std::string> commands;
    std::vector<std::string> kept;  // files of the entries it replaces
  };
  const Job jobs[] = {
      {"cells", {"cells FZ.ROWS FZ.CELLS"}, {"cells.sqlite"}},
      {"table of all members", with(all_members, "table M"), {}},
      {"_WRITE_", with(all_members, "send M _WRITE_ 'FZ.WRITTEN' 'Y'"), {"written.sqlite"}},
      {"_SAVE_", with(all_members, "send M _SAVE_ 'FZ.SAVED' 'Y'"), {"saved.fdb", "saved.fdb.sum"}},
      {"table of two levels", with(two_levels, "table M"), {}},
      {"60,000 lists", {"program-run " + (dir / "lists.prg").string()}, {}},
  };
  for (const Job& job : jobs) {
    std::vector<std::string> before;
    for (const std::string& f : job.kept) before.push_back(slurp(dir / f));
    int made = 0, out_of_memory = 0;
    // Every megabyte from 14 to 64 MB (where a job stops part-way, and the end of the run must end its
    // objects without memory), then plenty.
    std::vector<int> limits;
    for (int megabytes = 14; megabytes <= 64; ++megabytes) limits.push_back(megabytes);
    limits.push_back(96);
    for (int megabytes : limits) {
      SCOPED_TRACE(std::string(job.what) + " under " + std::to_string(megabytes) + " MB");
      r = run_shell("ulimit -v " + std::to_string(megabytes * 1024) + "; timeout -s KILL " +
                    std::to_string(kTimeLimitSeconds) + " " + voqhost_command(dir, job.commands));
      EXPECT_LT(r.status, 128) << r.out.substr(0, 3000);
      EXPECT_TRUE(r.status == 0 || r.status == 1 || r.status == 127) << r.status << "\n"
                                                                     << r.out.substr(0, 3000);
      EXPECT_EQ(r.out.find("terminate called"), std::string::npos) << r.out.substr(0, 3000);
      EXPECT_EQ(r.out.find("Fatal engine failure"), std::string::npos) << r.out.substr(0, 3000);
      const std::size_t said = r.out.find("Out of memory: ");
      if (r.status == 0) {
        ++made;
        for (std::size_t i = 0; i < job.kept.size(); ++i) before[i] = slurp(dir / job.kept[i]);
      } else if (said != std::string::npos) {
        ++out_of_memory;
        EXPECT_EQ(r.status, 1) << r.out.substr(0, 3000);
        // What ran out within the limit, or (no memory left even for that message) what to do.
        const bool what_to_do =
            r.out.find(" could not grow within the process memory limit of " + std::to_string(megabytes) +
                       " MB; raise the limit (ulimit -v)") != std::string::npos ||
            r.out.find("could not get the memory to go on; raise the limit (ulimit -v)") != std::string::npos;
        EXPECT_TRUE(what_to_do) << r.out.substr(0, 3000);
      } else {
        // The program or a module could not be loaded into so little memory, or the data set being
        // written said that memory ran out (in its own words: it names no limit), as it added a row or
        // prepared the statement that adds them (the worker threads' stacks take address space too).
        const bool no_start = r.status == 127 || r.out.find("cannot be loaded") != std::string::npos;
        const bool data_set =
            r.status == 1 && (r.out.find("failed: append: out of memory") != std::string::npos ||
                              r.out.find("failed: prepare: out of memory") != std::string::npos);
        EXPECT_TRUE(no_start || data_set)
            << "failed without saying that memory ran out: " << r.out.substr(0, 3000);
      }
      if (r.status != 0) {
        for (std::size_t i = 0; i < job.kept.size(); ++i)
          EXPECT_EQ(slurp(dir / job.kept[i]), before[i]) << job.kept[i];
      }
      EXPECT_TRUE(hidden_files(dir).empty()) << hidden_files(dir).front();
    }
    EXPECT_GT(made, 0) << job.what;
    if (job.commands.size() == 1 || !job.kept.empty()) {  // the two-level table may fit in all of them
      EXPECT_GT(out_of_memory, 0) << job.what;
    }
    std::printf("[ memory ] %s: made %d times, out of memory %d times\n", job.what, made, out_of_memory);
  }
  fs::remove_all(dir);
}

}  // namespace
