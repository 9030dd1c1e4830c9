// The pages of docs/: every command block of each page runs, in order, in a fresh directory of its
// own and shows what the page shows (the blocks' convention: doc_blocks.h); the picture of the P&L
// page is drawn from the page the example job writes today; and the project says "library name" and
// "input format" in its own words.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "doc_blocks.h"

namespace fs = std::filesystem;

namespace {

const fs::path kSource = VOQ_TEST_SOURCE_DIR;

std::vector<std::string> doc_pages() {
  std::vector<std::string> pages;
  for (const auto& entry : fs::directory_iterator(kSource / "docs"))
    if (entry.path().extension() == ".md") pages.push_back(entry.path().filename().string());
  std::sort(pages.begin(), pages.end());
  return pages;
}

class DocPage : public testing::TestWithParam<std::string> {};

TEST_P(DocPage, EveryCommandBlockRunsAndShowsWhatThePageShows) {
  const fs::path page = kSource / "docs" / GetParam();
  const fs::path dir = doctest::fresh_page_dir("docs_" + fs::path(GetParam()).stem().string());
  doctest::run_page_blocks(page, dir);
  if (!HasFailure()) fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Docs, DocPage, testing::ValuesIn(doc_pages()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           std::string name = fs::path(info.param).stem().string();
                           for (char& c : name)
                             if (std::isalnum(static_cast<unsigned char>(c)) == 0) c = '_';
                           return name;
                         });

std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The text of the PNG's iTXt chunk of that keyword (uncompressed), or nothing.
std::optional<std::string> png_text(const std::string& png, const std::string& keyword) {
  if (png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return std::nullopt;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const auto byte = [&](std::size_t i) {
      return static_cast<uint32_t>(static_cast<unsigned char>(png[i]));
    };
    const uint32_t length = byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
    if (at + 12 + length > png.size()) return std::nullopt;
    const std::string type = png.substr(at + 4, 4);
    const std::string data = png.substr(at + 8, length);
    // iTXt: keyword, 0, compression flag 0, method 0, language tag, 0, translated keyword, 0, text.
    if (type == "iTXt" && data.compare(0, keyword.size() + 3, keyword + std::string("\0\0\0", 3)) == 0) {
      std::size_t text = data.find('\0', keyword.size() + 3);
      if (text != std::string::npos) text = data.find('\0', text + 1);
      if (text != std::string::npos) return data.substr(text + 1);
    }
    at += 12 + length;
  }
  return std::nullopt;
}

// docs/pnl-table.png is drawn by scripts/draw-pnl-table from the page examples/model.voq writes, and
// keeps that page in its chunk "voq-page": the page written today must be the one it was drawn from.
TEST(Docs, ThePnlPictureIsDrawnFromTheCurrentPage) {
  const fs::path dir = doctest::fresh_page_dir("docs_pnl");
  fs::create_directories(dir / "examples" / "output");
  for (const char* job : {"examples/ledger.voq", "examples/model.voq"}) {
    auto [status, out] = clitest::run_in(dir, std::string("EX=examples/output ") + job);
    ASSERT_EQ(status, 0) << job << "\n" << out;
  }
  const std::string page = slurp(dir / "examples" / "output" / "pnl.html");
  ASSERT_FALSE(page.empty());
  const std::optional<std::string> drawn = png_text(slurp(kSource / "docs" / "pnl-table.png"), "voq-page");
  ASSERT_TRUE(drawn.has_value()) << "docs/pnl-table.png holds no page: draw it with scripts/draw-pnl-table";
  EXPECT_EQ(*drawn, page)
      << "docs/pnl-table.png shows an older page: draw it again with scripts/draw-pnl-table";
  fs::remove_all(dir);
}

// Whether the line holds "libref" or "informat" (plural or not) as a word of its own.
bool says_foreign_word(std::string line) {
  for (char& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto letter = [&](std::size_t i) {
    return i < line.size() && std::isalpha(static_cast<unsigned char>(line[i])) != 0;
  };
  for (const std::string word : {"libref", "informat"})
    for (std::size_t at = line.find(word); at != std::string::npos; at = line.find(word, at + 1)) {
      std::size_t end = at + word.size();
      if (end < line.size() && line[end] == 's') ++end;
      if ((at == 0 || !letter(at - 1)) && !letter(end)) return true;
    }
  return false;
}

// Words of other systems that this project says in its own: "library name", "input format".
TEST(Docs, TheProjectSaysItsOwnWords) {
  const std::vector<std::string> text_extensions = {".md", ".txt", ".cpp", ".h", ".voq", ".prg", ".py", ""};
  int files = 0;
  for (const char* top : {"README.md", "docs", "host", "cli", "common", "frame", "engine", "model", "compute",
                          "consobj", "summary", "cube", "examples", "scripts", "bench", "tests"}) {
    const fs::path root = kSource / top;
    std::vector<fs::path> paths;
    if (fs::is_regular_file(root)) paths.push_back(root);
    if (fs::is_directory(root))
      for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file() && entry.path().filename() != "docs_test.cpp" &&
            std::find(text_extensions.begin(), text_extensions.end(), entry.path().extension().string()) !=
                text_extensions.end())
          paths.push_back(entry.path());
    for (const fs::path& file : paths) {
      ++files;
      std::ifstream in(file);
      std::string line;
      for (int number = 1; std::getline(in, line); ++number)
        EXPECT_FALSE(says_foreign_word(line))
            << fs::relative(file, kSource).string() << ":" << number << ": " << line;
    }
  }
  EXPECT_GT(files, 100);
}

// "catalog/number" for every message whose catalog line has this severity letter.
std::set<std::string> catalog_messages(char severity) {
  std::set<std::string> found;
  for (const auto& catalog : fs::directory_iterator(kSource / "host" / "messages"))
    for (const auto& file : fs::directory_iterator(catalog.path())) {
      std::ifstream in(file.path());
      std::string line;
      while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string number, letter;
        if (words >> number >> letter && !number.empty() &&
            std::all_of(number.begin(), number.end(), [](char c) { return std::isdigit(c) != 0; }) &&
            letter == std::string(1, severity))
          found.insert(catalog.path().filename().string() + "/" + number);
      }
    }
  return found;
}

// The messages a bullet of docs/voqhost.md names: "583/26, 29, 33 to 35 ... 584/14" (a bare number
// belongs to the catalog named last; words in parentheses are descriptions).
std::set<std::string> listed_messages(const std::string& bullet) {
  std::string text;
  int depth = 0;
  for (char c : bullet) {
    depth += c == '(' ? 1 : c == ')' ? -1 : 0;
    if (depth == 0 && c != ')') text += c;
  }
  std::set<std::string> listed;
  const std::regex token(R"((?:(\d+)/)?(\d+)(?:\s+to\s+(\d+))?)");
  std::string catalog;
  for (std::sregex_iterator it(text.begin(), text.end(), token), end; it != end; ++it) {
    const std::smatch& m = *it;
    if (m[1].matched) catalog = m[1];
    const int from = std::stoi(m[2]);
    const int to = m[3].matched ? std::stoi(m[3]) : from;
    for (int n = from; n <= to; ++n) listed.insert(catalog + "/" + std::to_string(n));
  }
  return listed;
}

// docs/voqhost.md names every warning and every note of the catalogs, and nothing else as one.
TEST(Docs, TheHostPageListsEveryWarningAndNote) {
  const std::string page = slurp(kSource / "docs" / "voqhost.md");
  for (const auto& [bullet, severity] : {std::pair{"- Warnings:", 'W'}, std::pair{"- Notes:", 'N'}}) {
    const std::size_t at = page.find(bullet);
    ASSERT_NE(at, std::string::npos) << bullet;
    const std::size_t end = page.find("\n- ", at + 1);
    const std::set<std::string> listed = listed_messages(page.substr(at + 2, end - at - 2));
    const std::set<std::string> catalogs = catalog_messages(severity);
    for (const std::string& id : catalogs)
      EXPECT_TRUE(listed.count(id) == 1) << bullet << " does not list " << id;
    for (const std::string& id : listed)
      EXPECT_TRUE(catalogs.count(id) == 1) << bullet << " lists " << id << ", which is no " << severity;
  }
}

}  // namespace
