// Each class's reference page documents every method of the class: every name and alias of its
// method table appears in a heading or a table row of the page, and every method a heading of the
// page names is one of the class's.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The names and aliases of a method table: entries `{slot, "NAME", &routine[, {"ALIAS", ...}]}`.
std::set<std::string> table_names(const std::string& source) {
  std::set<std::string> names;
  static const std::regex entry(R"re(\{\d+, "(\w+)", [^{}]*(\{([^{}]*)\})?\})re");
  static const std::regex quoted(R"re("(\w+)")re");
  for (std::sregex_iterator it(source.begin(), source.end(), entry), end; it != end; ++it) {
    names.insert((*it)[1]);
    const std::string aliases = (*it)[3];
    for (std::sregex_iterator a(aliases.begin(), aliases.end(), quoted); a != end; ++a) names.insert((*a)[1]);
  }
  return names;
}

struct Page {
  std::set<std::string> in_rows_and_headings;  // method-shaped names in a heading or a table row
  std::set<std::string> in_headings;
};

Page page_names(const std::string& text) {
  Page page;
  static const std::regex method(R"(_[A-Z][A-Z0-9_]*_)");
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const bool heading = line.rfind('#', 0) == 0;
    if (!heading && line.rfind('|', 0) != 0) continue;
    for (std::sregex_iterator it(line.begin(), line.end(), method), end; it != end; ++it) {
      page.in_rows_and_headings.insert(it->str());
      if (heading) page.in_headings.insert(it->str());
    }
  }
  return page;
}

struct ClassPage {
  const char* table;  // the source file that holds the class's method table
  const char* page;
  std::size_t least_names;  // guards the table reader: a class has at least this many names
};

const ClassPage kClasses[] = {
    {"model/model_methods.cpp", "docs/model.md", 236},
    {"cube/object/method_table.cpp", "docs/cube.md", 162},
    {"compute/compute_class.cpp", "docs/compute.md", 13},
    {"consobj/consolidation_object.cpp", "docs/consobj.md", 8},
    {"summary/summary_object.cpp", "docs/summary.md", 6},
};

TEST(ClassPages, EveryMethodOfEveryClassIsOnItsPage) {
  const fs::path top(VOQ_TEST_SOURCE_DIR);
  for (const ClassPage& c : kClasses) {
    SCOPED_TRACE(c.page);
    const std::set<std::string> methods = table_names(read_file(top / c.table));
    EXPECT_GE(methods.size(), c.least_names);
    const Page page = page_names(read_file(top / c.page));
    for (const std::string& name : methods)
      EXPECT_TRUE(page.in_rows_and_headings.count(name)) << name << " is not documented";
    for (const std::string& name : page.in_headings)
      EXPECT_TRUE(methods.count(name)) << "a heading names " << name << ", which is no method of the class";
  }
}

}  // namespace
