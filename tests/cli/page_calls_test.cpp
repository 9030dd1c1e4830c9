// Every method of every class, called as its reference page says. tests/cli/page_calls/PAGE.voq holds,
// for the class of docs/PAGE.md, a script that sends every method of the class's method table (by its
// name or an alias) with the arguments its page row gives, and provokes every message the row names:
// a `send` (or `try send`) of the method followed, within three lines, by `expect-message CAT NUMBER`.
// A message a script cannot provoke (the machine running out of memory, say) is listed in the script as
// `# unprovoked _METHOD_ CAT/NUMBER: why`. `new` counts as a send of `_INIT_`, `delete` of `_TERM_` (voqhost
// sends neither directly). The script runs in a fresh
// directory as the pages' blocks do, with the files of tests/cli/page_calls/PAGE/ (entries no command
// writes, such as an FDB of another data representation) copied into its folder `fixtures`, and must end
// with exit status 0: a call that does other than its page
// stops it at its line. Each send that is not tried (a tried send provokes a refusal) gives as many
// arguments as the method's row allows, each of the kind the row gives it, and the method answers
// only in the arguments the row calls out, each answer of its kind (page_call_arguments.h).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "doc_blocks.h"
#include "page_call_arguments.h"

namespace fs = std::filesystem;

namespace {

const fs::path kSource = VOQ_TEST_SOURCE_DIR;

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A method table's entries `{slot, "NAME", &routine[, {"ALIAS", ...}]}`: each name with its aliases.
std::vector<std::set<std::string>> table_methods(const std::string& source) {
  std::vector<std::set<std::string>> methods;
  static const std::regex entry(R"re(\{\d+, "(\w+)", [^{}]*(\{([^{}]*)\})?\})re");
  static const std::regex quoted(R"re("(\w+)")re");
  for (std::sregex_iterator it(source.begin(), source.end(), entry), end; it != end; ++it) {
    std::set<std::string> names{(*it)[1]};
    const std::string aliases = (*it)[3];
    for (std::sregex_iterator a(aliases.begin(), aliases.end(), quoted); a != end; ++a) names.insert((*a)[1]);
    methods.push_back(names);
  }
  return methods;
}

// The method rows of a page: a table row whose first cell names methods; the messages the row names.
struct Row {
  std::set<std::string> methods;
  std::set<std::string> messages;  // "CAT/NUMBER"
  int line;
};

std::vector<Row> method_rows(const std::vector<std::string>& page) {
  static const std::regex method(R"(`(_[A-Z][A-Z0-9_]*_)`)");
  static const std::regex message(R"(\b(\d{3})/(\d{1,4})\b)");
  std::vector<Row> rows;
  for (std::size_t i = 0; i < page.size(); ++i) {
    const std::string& line = page[i];
    if (line.rfind("|", 0) != 0) continue;
    const std::size_t second = line.find('|', 1);
    if (second == std::string::npos) continue;
    const std::string first = line.substr(1, second - 1);
    Row row{{}, {}, static_cast<int>(i + 1)};
    for (std::sregex_iterator it(first.begin(), first.end(), method), end; it != end; ++it)
      row.methods.insert((*it)[1]);
    if (row.methods.empty()) continue;
    const std::string rest = line.substr(second);
    for (std::sregex_iterator it(rest.begin(), rest.end(), message), end; it != end; ++it)
      row.messages.insert((*it)[1].str() + "/" + (*it)[2].str());
    rows.push_back(row);
  }
  return rows;
}

// What a script does: the methods it sends, and per method the messages expected after its sends.
struct Script {
  std::set<std::string> sent;
  std::map<std::string, std::set<std::string>> provoked;  // method -> "CAT/NUMBER"
};

Script read_script(const std::vector<std::string>& lines) {
  static const std::regex send(R"(^\s*(try\s+)?send\s+\S+\s+(_[A-Z][A-Z0-9_]*_))");
  static const std::regex expect(R"(^\s*expect-message\s+(\d+)\s+(\d+)\s*$)");
  static const std::regex unprovoked(R"(^#\s*unprovoked\s+(_[A-Z][A-Z0-9_]*_)\s+(\d{3}/\d{1,4}):\s*\S)");
  Script script;
  static const std::regex make(R"(^\s*(try\s+)?new\s+\S+\s+\S)");
  static const std::regex end(R"(^\s*(try\s+)?delete\s+\S)");
  std::smatch m;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (std::regex_search(lines[i], m, make)) script.sent.insert("_INIT_");  // `new` sends it
    if (std::regex_search(lines[i], m, end)) script.sent.insert("_TERM_");   // `delete` sends it
    if (std::regex_search(lines[i], m, unprovoked)) script.provoked[m[1]].insert(m[2]);
    if (!std::regex_search(lines[i], m, send)) continue;
    const std::string name = m[2];
    script.sent.insert(name);
    for (std::size_t j = i + 1; j < lines.size() && j <= i + 3; ++j) {
      if (std::regex_search(lines[j], m, send)) break;
      if (std::regex_search(lines[j], m, expect)) script.provoked[name].insert(m[1].str() + "/" + m[2].str());
    }
  }
  return script;
}

struct ClassPage {
  const char* table;  // the source file that holds the class's method table
  const char* page;   // docs/PAGE.md and tests/cli/page_calls/PAGE.voq
};

const ClassPage kClasses[] = {
    {"model/model_methods.cpp", "model"},      {"cube/object/method_table.cpp", "cube"},
    {"compute/compute_class.cpp", "compute"},  {"consobj/consolidation_object.cpp", "consobj"},
    {"summary/summary_object.cpp", "summary"},
};

class PageCalls : public testing::TestWithParam<ClassPage> {};

TEST_P(PageCalls, EveryMethodIsCalledAsItsPageSaysWithTheRefusalsItNames) {
  const ClassPage c = GetParam();
  const fs::path script_file = kSource / "tests" / "cli" / "page_calls" / (std::string(c.page) + ".voq");
  ASSERT_TRUE(fs::exists(script_file)) << script_file;
  const std::vector<std::string> script_lines = lines_of(read_file(script_file));
  const Script script = read_script(script_lines);

  const auto methods = table_methods(read_file(kSource / c.table));
  ASSERT_GE(methods.size(), 5u) << "the method table of " << c.table << " was not read";
  for (const auto& names : methods) {
    bool called = false;
    for (const std::string& n : names) called = called || script.sent.count(n) != 0;
    EXPECT_TRUE(called) << *names.begin() << " is never sent";
  }

  for (const Row& row : method_rows(lines_of(read_file(kSource / "docs" / (std::string(c.page) + ".md"))))) {
    for (const std::string& message : row.messages) {
      bool provoked = false;
      for (const std::string& name : row.methods) {
        auto at = script.provoked.find(name);
        provoked = provoked || (at != script.provoked.end() && at->second.count(message) != 0);
      }
      EXPECT_TRUE(provoked) << "docs/" << c.page << ".md line " << row.line << " names " << message << " for "
                            << *row.methods.begin() << ": no call provokes it";
    }
  }

  // The script runs with a mark before each send, so that each send's answers are found.
  const std::vector<pagecalls::Send> sends = pagecalls::sends_of(script_lines);
  std::string marked;
  std::set<int> send_lines;
  for (const pagecalls::Send& s : sends) send_lines.insert(s.line);
  for (std::size_t i = 0; i < script_lines.size(); ++i) {
    if (send_lines.count(static_cast<int>(i + 1)) != 0)
      marked += "echo @@SEND " + std::to_string(i + 1) + "\n";
    marked += script_lines[i] + "\n";
  }
  const fs::path dir = doctest::fresh_page_dir(std::string("page_calls_") + c.page);
  if (const fs::path fixtures = kSource / "tests" / "cli" / "page_calls" / c.page;
      fs::is_directory(fixtures)) {
    fs::create_directories(dir / "fixtures");
    for (const auto& entry : fs::directory_iterator(fixtures))
      if (entry.is_regular_file()) fs::copy_file(entry.path(), dir / "fixtures" / entry.path().filename());
  }
  std::ofstream(dir / "calls.voq") << marked;
  auto [status, out] = clitest::run_shell("cd '" + dir.string() + "' && build/bin/voqhost calls.voq 2>&1");
  EXPECT_EQ(status, 0) << out;

  const auto specs =
      pagecalls::page_specs(lines_of(read_file(kSource / "docs" / (std::string(c.page) + ".md"))));
  const std::map<int, pagecalls::Answers> answers = pagecalls::answers_by_line(out);
  const std::set<std::string> texts = pagecalls::kept_texts(sends);
  int checked = 0;
  for (const pagecalls::Send& s : sends) {
    const auto found = specs.find(s.method);
    if (s.tried || found == specs.end()) continue;
    const pagecalls::MethodSpec& spec = found->second;
    const std::string where = std::string(c.page) + ".voq line " + std::to_string(s.line) + " (" + s.method +
                              ", docs/" + c.page + ".md line " + std::to_string(spec.line) + ")";
    ++checked;
    EXPECT_GE(s.words.size(), spec.required) << where << ": fewer arguments than the page requires";
    EXPECT_LE(s.words.size(), spec.arguments.size()) << where << ": more arguments than the page gives";
    for (std::size_t k = 0; k < std::min(s.words.size(), spec.arguments.size()); ++k)
      EXPECT_TRUE(pagecalls::fits(s.words[k], spec.arguments[k], texts))
          << where << ": argument " << k + 1 << " (" << s.words[k] << ") is not of the kind the page gives";
    const auto answered = answers.find(s.line);
    if (answered == answers.end()) continue;
    for (const auto& [n, value] : answered->second) {
      if (n < 1 || static_cast<std::size_t>(n) > spec.arguments.size()) {
        ADD_FAILURE() << where << ": answers in argument " << n << ", which the page does not give";
        continue;
      }
      const pagecalls::ArgumentSpec& a = spec.arguments[static_cast<std::size_t>(n - 1)];
      const bool slot = s.words.size() >= static_cast<std::size_t>(n) && s.words[n - 1][0] == '>';
      EXPECT_TRUE(a.out || slot || a.kind == pagecalls::Kind::kList || a.kind == pagecalls::Kind::kObject)
          << where << ": answers " << value << " in argument " << n << ", which the page gives as in";
      EXPECT_TRUE(pagecalls::answer_fits(value, a))
          << where << ": answers " << value << " in argument " << n << ", not of the kind the page gives";
    }
  }
  EXPECT_GE(checked, 5) << "the sends were not matched with the page's rows";
}

INSTANTIATE_TEST_SUITE_P(Pages, PageCalls, testing::ValuesIn(kClasses),
                         [](const testing::TestParamInfo<ClassPage>& info) {
                           return std::string(info.param.page);
                         });

}  // namespace
