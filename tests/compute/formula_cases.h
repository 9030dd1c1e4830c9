// Reading the text-file case tables of the formula language: one case per line, "INPUT => EXPECTED".
//
// The input is everything before the last " => " (so it may begin with blanks); \n, \t and \\ in it
// stand for a line feed, a tab and a backslash. Blank lines and lines starting with "#" are skipped,
// except that "# " is needed: "#'Jan'" is a case. Lines starting with "@" are directives the test
// interprets (e.g. "@model TIME").
#pragma once

#include <fstream>
#include <string>
#include <vector>

struct FormulaCase {
  int line = 0;
  std::string directive;  // "@..." lines: the whole line; input and expected empty
  std::string input;
  std::string expected;
};

inline std::string unescape_case_text(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      const char c = s[++i];
      out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
    } else {
      out += s[i];
    }
  }
  return out;
}

inline std::vector<FormulaCase> read_formula_cases(const std::string& path) {
  std::vector<FormulaCase> cases;
  std::ifstream in(path);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty() || line.starts_with("# ") || line == "#") continue;
    if (line.starts_with("@")) {
      cases.push_back({number, line, {}, {}});
      continue;
    }
    const std::size_t arrow = line.rfind(" => ");
    if (arrow == std::string::npos) {
      cases.push_back({number, {}, line, "<no arrow>"});
      continue;
    }
    cases.push_back({number, {}, unescape_case_text(line.substr(0, arrow)), line.substr(arrow + 4)});
  }
  return cases;
}

inline std::string case_table_path(const char* name) {
  return std::string(VOQ_TEST_SOURCE_DIR) + "/tests/compute/" + name;
}
