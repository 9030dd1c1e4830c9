// Every formula of the table in "Formulas on a model" (docs/compute.md) runs through the command-line host on
// the example job's consolidated FDB, at the cell the page names, and gives the value shown there.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli_run.h"

namespace fs = std::filesystem;

namespace {

struct Row {
  std::string formula;
  std::string value;
};

// The rows "| `formula` | `value` |" of the section.
std::vector<Row> readme_rows() {
  std::ifstream in(fs::path(VOQ_TEST_SOURCE_DIR) / "docs" / "compute.md");
  std::string line;
  bool inside = false;
  std::vector<Row> rows;
  while (std::getline(in, line)) {
    if (line.rfind("### ", 0) == 0 || line.rfind("## ", 0) == 0) {
      inside = line == "### Formulas on a model";
      continue;
    }
    if (!inside || line.rfind("| `", 0) != 0) continue;
    const std::size_t end = line.find("` | `", 3);
    const std::size_t value_end = line.rfind("` |");
    if (end == std::string::npos || value_end == std::string::npos || value_end <= end + 5) continue;
    std::string formula = line.substr(3, end - 3);
    // Markdown escapes the table's bar.
    for (std::size_t at = formula.find("\\|"); at != std::string::npos; at = formula.find("\\|", at))
      formula.erase(at, 1);
    rows.push_back({formula, line.substr(end + 5, value_end - end - 5)});
  }
  return rows;
}

using clitest::run_in;

TEST(FormulaReadme, EveryFormulaGivesTheValueShown) {
  const std::vector<Row> rows = readme_rows();
  ASSERT_GE(rows.size(), 10u);
  const fs::path dir = fs::path(testing::TempDir()) / ("formula_readme_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "examples" / "output");
  const fs::path source = fs::path(VOQ_TEST_SOURCE_DIR) / "examples";
  for (const char* f : {"ledger.csv", "hierarchy.csv", "ledger.voq"})
    fs::create_symlink(source / f, dir / "examples" / f);
  auto [status, out] = run_in(dir, "EX=examples/output examples/ledger.voq");
  ASSERT_EQ(status, 0) << out;

  // One script: the model, the cell's ID list, then per formula a compile and an evaluation whose
  // value (argument 4) or text (argument 5) is echoed after a marker.
  std::ofstream script(dir / "formulas.voq");
  script << "new MODEL VOQ.CLASS.CONSMODEL\n"
            "send MODEL _SET_TABLE_ 'EX.CONSOL'\n"
            "send MODEL _SET_COMPUTE_CLASS_ 'VOQ.CLASS.COMPUTE'\n"
            "new F VOQ.CLASS.COMPUTE\n"
            "list IDS\n"
            "item IDS ACCOUNT 'REVENUE'\n"
            "item IDS ORG 'NORTH'\n"
            "item IDS PERIOD '2025-05'\n"
            "item IDS CURRENCY 'EUR'\n"
            // The period labels, as the page's compute-labels.voq gives them.
            "list LABELS\n"
            "item LABELS 'Apr 2025' '2025-04'\n"
            "item LABELS 'May 2025' '2025-05'\n"
            "item LABELS 'Jun 2025' '2025-06'\n"
            "item MODEL RP_TIME @LABELS\n";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::string quoted;
    for (char c : rows[i].formula) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    script << "list T" << i << "\nadd T" << i << " \"" << quoted << "\"\n"
           << "send F _COMPILE_FORMULA_ @T" << i << " >$R" << i << " '' 1 @MODEL\n"
           << "echo FORMULA " << i << "\n"
           << "send F _EVALUATE_FORMULA_ $R" << i << " @IDS @MODEL . ''\n";
  }
  script.close();
  auto [run_status, result] = run_in(dir, "EX=examples/output formulas.voq");
  ASSERT_EQ(run_status, 0) << result;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::size_t at = result.find("FORMULA " + std::to_string(i) + "\n");
    ASSERT_NE(at, std::string::npos) << rows[i].formula << "\n" << result;
    const std::size_t next = result.find("FORMULA ", at + 8);
    const std::string answer = result.substr(at, next == std::string::npos ? std::string::npos : next - at);
    const std::string& value = rows[i].value;
    if (value == ".") {  // missing: the result arguments stay as they were given
      EXPECT_EQ(answer.find("  4 = "), std::string::npos) << rows[i].formula << "\n" << answer;
      EXPECT_EQ(answer.find("  5 = "), std::string::npos) << rows[i].formula << "\n" << answer;
      continue;
    }
    const std::string expected = value[0] == '\'' ? "  5 = " + value + "\n" : "  4 = " + value + "\n";
    EXPECT_NE(answer.find(expected), std::string::npos) << rows[i].formula << " => " << value << "\n"
                                                        << answer;
  }
  fs::remove_all(dir);
}

}  // namespace
