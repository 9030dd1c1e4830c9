// README's troubleshooting table quotes the messages a new user meets as voqhost prints them: a script
// provokes the rows named below, and each row's quoted texts are found in what voqhost printed ("…"
// and the one-letter capitals such as M or N standing for any text).
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli_run.h"

namespace {

// The quoted texts of the troubleshooting row whose first quote begins with `start`.
std::vector<std::string> row_quotes(const std::string& readme, const std::string& start) {
  std::istringstream in(readme);
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("## ", 0) == 0) inside = line == "## Troubleshooting";
    if (!inside || line.rfind("| `" + start, 0) != 0) continue;
    const std::string first = line.substr(1, line.find(" | ") - 1);
    std::vector<std::string> quotes;
    static const std::regex quoted("`([^`]+)`");
    for (std::sregex_iterator it(first.begin(), first.end(), quoted), end; it != end; ++it)
      quotes.push_back((*it)[1]);
    return quotes;
  }
  return {};
}

// A quote as a pattern: "…" and one-letter capitals (placeholders) match any text.
std::regex quote_pattern(const std::string& quote) {
  std::string pattern;
  const std::string ellipsis = "…";
  for (std::size_t i = 0; i < quote.size();) {
    if (quote.compare(i, ellipsis.size(), ellipsis) == 0) {
      pattern += ".*";
      i += ellipsis.size();
      continue;
    }
    const char c = quote[i];
    const bool alone = (i == 0 || !std::isalnum(static_cast<unsigned char>(quote[i - 1]))) &&
                       (i + 1 == quote.size() || !std::isalnum(static_cast<unsigned char>(quote[i + 1])));
    if (std::isupper(static_cast<unsigned char>(c)) && alone)
      pattern += "\\S+";
    else if (std::strchr(".^$|()[]{}*+?\\", c) != nullptr)
      pattern += std::string("\\") + c;
    else
      pattern += c;
    ++i;
  }
  return std::regex(pattern);
}

using clitest::CliTest;

TEST_F(CliTest, TroubleshootingRowsQuoteWhatVoqhostPrints) {
  const std::string script =
      "try library OUT ./absent\n"
      "new M VOQ.CLASS.CONSMODEL\n"
      "try send M _GET_TABEL_ ''\n"
      "try send M _GET_TABLE_ '' '' ''\n"
      "try send M _GET_TABLE_ .\n"
      "list L\n"
      "try send M _GET_AXIS_HEADERS_ 'ROW' 'x'\n"
      "try table M\n"
      "new Z ZUZIDUD.QUP.ZELL_M\n"
      "try send Z _MAKE_TABLE_ @L 'T'\n";
  std::ofstream(dir_ / "rows.voq") << script;
  const clitest::CliRun run = clitest::run_in(dir_, "rows.voq");
  const std::string readme = clitest::slurp(std::filesystem::path(VOQ_TEST_SOURCE_DIR) / "README.md");
  for (const char* row :
       {"the directory D does not exist", "The method M is not defined", "The method M takes",
        "Argument N ('…') must be a list", "M has no table to show", "No database is open"}) {
    SCOPED_TRACE(row);
    const std::vector<std::string> quotes = row_quotes(readme, row);
    ASSERT_FALSE(quotes.empty()) << "README's troubleshooting table has no such row";
    for (const std::string& quote : quotes)
      EXPECT_TRUE(std::regex_search(run.out, quote_pattern(quote))) << "`" << quote << "` is not in:\n"
                                                                    << run.out;
  }
}

}  // namespace
