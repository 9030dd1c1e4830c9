// The command-line host: scripts end to end, errors and exit statuses, CSV round trips.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "script.h"
#include "voqhost/catalog.h"
#include "voqhost/csv.h"
#include "voqhost/messages.h"

namespace fs = std::filesystem;

namespace {

struct CliRun {
  int status;
  std::string out;
};

// Runs the voqhost binary with arguments (a shell command line) and standard input text.
CliRun run_cli(const std::string& args, const std::string& input = "") {
  std::string cmd = std::string(VOQHOST_CLI) + " " + args + " 2>&1";
  fs::path in = fs::path(testing::TempDir()) / ("cli_in_" + std::to_string(::getpid()));
  std::ofstream(in) << input;
  cmd += " < " + in.string();
  std::FILE* p = ::popen(cmd.c_str(), "r");
  CliRun r{-1, {}};
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  fs::remove(in);
  return r;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(testing::TempDir()) / ("cli_" + std::to_string(::getpid()) + "_" +
                                          testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(CliTest, RunsAScriptEndToEnd) {
  std::string csv =
      "region,product,amount,units\n"
      "North,\"Widget, large\",1200.5,3\n"
      "South,\"say \"\"hi\"\"\",,7\n"
      "North,Gadget,-3.25,\n"
      "East,\"two\nlines\",0,1\n";
  std::ofstream(dir_ / "sales.csv") << csv;
  std::ofstream(dir_ / "run.vqs") << "# a comment\n"
                                     "library SALES " << (dir_ / "lib").string() << "\n"
                                     "import " << (dir_ / "sales.csv").string() << " SALES.Q1\n"
                                     "describe SALES.Q1\n"
                                     "count SALES.Q1(where=(region = 'North'))\n"
                                     "count SALES.Q1(where=(amount = . or units = .))\n"
                                     "index SALES.Q1 BYREGION region\n"
                                     "export SALES.Q1 " << (dir_ / "out.csv").string() << "\n"
                                     "print SALES.Q1(where=(product = 'say \"hi\"' ))\n"
                                     "echo done\n";
  CliRun r = run_cli((dir_ / "run.vqs").string());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("imported 4 rows into SALES.Q1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1 REGION char 5"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("3 AMOUNT num 8"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n2\n2\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("REGION,PRODUCT,AMOUNT,UNITS\nSouth,\"say \"\"hi\"\"\",,7\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("done"), std::string::npos);
  std::string want = csv;
  want.replace(0, want.find('\n'), "REGION,PRODUCT,AMOUNT,UNITS");
  EXPECT_EQ(slurp(dir_ / "out.csv"), want) << "export gives back what was imported";
}

TEST_F(CliTest, FailuresStopWithAMessageAndAnExitStatus) {
  std::string lib = "LIB=" + (dir_ / "lib").string();
  std::ofstream(dir_ / "bad.csv") << "a,b\n1,2\n3\n";
  std::ofstream(dir_ / "badname.csv") << "a,b c\n1,2\n";
  std::ofstream(dir_ / "good.csv") << "a,b\n1,x\n";
  struct Case {
    std::string script;
    const char* message;
  };
  const Case kCases[] = {
      {"echo one\nfrobnicate\necho never\n", "line 2: unknown command 'frobnicate'"},
      {"import\n", "line 1: usage: import FILE.csv LIB.MEMBER"},
      {"import " + (dir_ / "bad.csv").string() + " LIB.X\n", "line 3: expected 2 fields, found 1"},
      {"import " + (dir_ / "badname.csv").string() + " LIB.X\n", "does not follow the name rule"},
      {"import " + (dir_ / "nosuch.csv").string() + " LIB.X\n", "cannot be read"},
      {"count LIB.NOSUCH\n", "does not exist"},
      {"export LIB.X ../x.csv\n", "line 1: export failed"},
      {"count ../etc.passwd\n", "line 1: count failed"},
      {"import " + (dir_ / "good.csv").string() + "" " LIB.G\ncount LIB.G(where=(a = ))\n", "where clause"},
      {"import " + (dir_ / "good.csv").string() + "" " LIB.G\ncount LIB.G(where=(a = 'text'))\n", "compared with a number"},
      {"echo 'open\n", "not closed"},
      {"load ../evil\n", "name rule"},
  };
  for (const Case& c : kCases) {
    CliRun r = run_cli(lib, c.script);
    EXPECT_EQ(r.status, 1) << c.script << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.script << "\n" << r.out;
    EXPECT_EQ(r.out.find("never"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(dir_ / "lib" / "x.sqlite")) << "a failed import leaves no data set";

  CliRun help = run_cli("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: voqhost"), std::string::npos);
  EXPECT_EQ(run_cli("--bogus").status, 2);
  EXPECT_EQ(run_cli("-e 'echo hi there'").out, "hi there\n");
}

TEST(ScriptWords, SplitsLines) {
  struct Case {
    const char* line;
    std::vector<std::string> words;
  };
  const Case kCases[] = {
      {"  echo a  b ", {"echo", "a", "b"}},
      {"echo 'a b' \"it''s\" 'it''s'", {"echo", "a b", "it''s", "it's"}},
      {"count L.X(where=(a = 'b c' and d = \"e)f\")) # note", {"count", "L.X(where=(a = 'b c' and d = \"e)f\"))"}},
      {"# only a comment", {}},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> w;
    std::string error;
    ASSERT_TRUE(split_script_line(c.line, &w, &error)) << c.line;
    EXPECT_EQ(w, c.words) << c.line;
  }
}

// The sanitizer build runs an unoptimised host ten times slower: it checks a tenth of the rows.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kBigRows = 100000;
#else
constexpr int kBigRows = 1000000;
#endif

TEST_F(CliTest, AMillionRowsImportAndExportIntact) {
  ASSERT_EQ(host_define_library("BIG", dir_ / "lib"), 0);
  std::string csv = "ID,NAME,VALUE\n";
  csv.reserve(40u << 20);
  char line[96];
  for (int i = 0; i < kBigRows; ++i) {
    int n;
    if (i % 97 == 0) n = std::snprintf(line, sizeof line, "%d,\"n,%d\",\n", i, i % 1000);
    else {
      n = std::snprintf(line, sizeof line, "%d,n%d,", i, i % 1000);
      n = static_cast<int>(std::to_chars(line + n, line + sizeof line, i * 0.37 - 1000, std::chars_format::fixed).ptr - line);
      line[n++] = '\n';
    }
    csv.append(line, static_cast<std::size_t>(n));
  }
  std::ofstream(dir_ / "big.csv", std::ios::binary) << csv;
  int64_t rows = 0;
  int64_t progress_calls = 0;
  ASSERT_EQ(host_import_csv((dir_ / "big.csv").string(), "BIG.ROWS", &rows, [&](int64_t) { ++progress_calls; }), 0);
  EXPECT_EQ(rows, kBigRows);
  EXPECT_EQ(progress_calls, kBigRows / kCsvProgressEvery);
  ASSERT_EQ(host_export_csv("BIG.ROWS", (dir_ / "back.csv").string(), &rows), 0);
  EXPECT_EQ(rows, kBigRows);
  std::string back = slurp(dir_ / "back.csv");
  if (back != csv) {  // show the first line that differs
    std::size_t at = 0;
    while (at < back.size() && at < csv.size() && back[at] == csv[at]) ++at;
    std::size_t from = csv.rfind('\n', at) + 1;
    ADD_FAILURE() << "the exported file differs at line: " << csv.substr(from, csv.find('\n', at) - from) << " | "
                  << back.substr(from, back.find('\n', at) - from);
  }
  host_undefine_library("BIG");
}

}  // namespace
