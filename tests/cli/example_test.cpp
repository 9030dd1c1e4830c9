// The example job (examples/ledger.voq) through the command-line host, and the object commands.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/fdb_description.h"
#include "common/fdb_entry.h"
#include "voqhost/catalog.h"
#include "voqhost/strings.h"

namespace fs = std::filesystem;

namespace {

std::pair<int, std::string> run_in_source(const std::string& args) {
  std::string cmd = "cd " + std::string(VOQ_TEST_SOURCE_DIR) + " && " + VOQHOST_CLI + " " + args + " 2>&1";
  std::FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = ::pclose(p);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

// The ledger's distinct values per class column and its distinct class combinations with an amount,
// counted from the CSV file.
struct LedgerCounts {
  std::vector<std::set<std::string>> values = std::vector<std::set<std::string>>(4);
  std::set<std::vector<std::string>> cells;
};

LedgerCounts count_ledger(const fs::path& csv) {
  LedgerCounts counts;
  std::ifstream in(csv);
  std::string line;
  std::getline(in, line);  // header: ACCOUNT,ORG,PERIOD,CURRENCY,AMOUNT
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream row(line);
    for (std::string f; std::getline(row, f, ',');) fields.push_back(f);
    if (fields.size() < 4) continue;
    fields.resize(5);
    for (std::size_t i = 0; i < 4; ++i) counts.values[i].insert(fields[i]);
    if (!fields[4].empty()) counts.cells.insert({fields.begin(), fields.begin() + 4});
  }
  return counts;
}

TEST(Example, TheLedgerIsImportedAndSummarisedIntoAnFdb) {
  const fs::path dir = fs::path(testing::TempDir()) / ("example_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto [status, out] = run_in_source("EX=" + dir.string() + " examples/ledger.voq");
  EXPECT_NE(out.find("imported 557 rows into EX.LEDGER"), std::string::npos) << out;
  EXPECT_NE(out.find("imported 14 rows into EX.ACCOUNTS"), std::string::npos) << out;
  EXPECT_NE(out.find("imported 7 rows into EX.ORGS"), std::string::npos) << out;
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("result 0"), std::string::npos) << out;
  ASSERT_TRUE(fs::exists(dir / "ledger.fdb"));

  // The summary FDB: one dimension per class variable with its distinct values, one cell per
  // combination that has an amount.
  const LedgerCounts expected = count_ledger(fs::path(VOQ_TEST_SOURCE_DIR) / "examples" / "ledger.csv");
  ASSERT_EQ(host_define_library("EXCHECK", dir), 0);
  CatalogEntry* entry = open_fdb_entry_named("EXCHECK.LEDGER", 14, kEntryRead, nullptr, nullptr);
  ASSERT_NE(entry, nullptr);
  HostPool* pool = ympoolc(32768, 32768);
  FdbArena arena(pool);
  FdbDescription description;
  ASSERT_EQ(fdb_read_description(entry, arena, FdbReadOptions{}, &description), 0);
  EXPECT_EQ(description.header.fdb_type, 1);
  EXPECT_EQ(description.header.inserted_cells, static_cast<int32_t>(expected.cells.size()));
  const double engine_data_length = description.header.engine_data_length;  // packed: copy before comparing
  EXPECT_GT(engine_data_length, 0);
  const char* names[] = {"ACCOUNT", "ORG", "PERIOD", "CURRENCY"};
  std::size_t position = 0;
  for (FdbDimension* d = description.first_dimension; d != nullptr; d = d->next, ++position) {
    ASSERT_LT(position, 4u);
    EXPECT_EQ(host_trim(d->name, 32), names[position]);
    EXPECT_EQ(d->member_count, static_cast<int32_t>(expected.values[position].size())) << names[position];
  }
  EXPECT_EQ(position, 4u);
  fdb_close_converters(&description);
  ycclose(entry, 0);
  ympoold(pool);
  host_undefine_library("EXCHECK");
  fs::remove_all(dir);
}

}  // namespace
