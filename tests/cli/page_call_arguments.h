// What a reference page gives of each method's arguments, and what a page-call script's sends give
// and get back, for tests/cli/page_calls_test.cpp.
//
// A page gives a method's arguments in its row of a method table ("1 dimension, 2 value name[, 3 out
// number]", kinds after a colon for a group: "1 entry, 2 password: texts; 3 memory MB: number") or
// in the argument table of its own section (| # | argument | type | in/out | required / default |),
// which wins. Arguments after "[" are optional. A kind the words do not tell is not checked.
#pragma once

#include <algorithm>
#include <cctype>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace pagecalls {

enum class Kind { kAny, kText, kNumber, kList, kObject };

struct ArgumentSpec {
  Kind kind = Kind::kAny;
  bool out = false;
};

struct MethodSpec {
  std::vector<ArgumentSpec> arguments;
  std::size_t required = 0;
  int line = 0;  // of the page
};

inline std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

inline bool has_word(const std::string& text, const char* word) {
  return std::regex_search(text, std::regex(std::string("\\b") + word + "\\b"));
}

// The kind the words of an argument name.
inline Kind kind_in(const std::string& words) {
  const std::string w = lower(words);
  if (has_word(w, "list") || has_word(w, "lists")) return Kind::kList;
  if (has_word(w, "object")) return Kind::kObject;
  if (has_word(w, "text") || has_word(w, "texts") || has_word(w, "character")) return Kind::kText;
  if (has_word(w, "number") || has_word(w, "numbers") || has_word(w, "width")) return Kind::kNumber;
  return Kind::kAny;
}

// The text without what stands in parentheses or backquotes (examples, not kinds).
inline std::string without_asides(const std::string& text) {
  std::string out;
  int depth = 0;
  bool quoted = false;
  for (char c : text) {
    if (c == '`') {
      quoted = !quoted;
      continue;
    }
    if (!quoted && c == '(') ++depth;
    if (!quoted && depth == 0) out += c;
    if (!quoted && c == ')' && depth > 0) --depth;
  }
  return out;
}

// A row's argument cell; false when it gives no arguments to check ("any").
inline bool row_spec(const std::string& cell, int line, MethodSpec* spec) {
  const std::string text = without_asides(cell);
  std::string trimmed = text;
  trimmed.erase(0, trimmed.find_first_not_of(' '));
  trimmed.erase(trimmed.find_last_not_of(' ') + 1);
  spec->line = line;
  if (trimmed == "none") return true;
  if (trimmed.empty() || trimmed == "any") return false;
  // The optional arguments begin at a "[" before an argument's number ("[, 3 ...", "[; 4 ...").
  std::smatch optional;
  const std::size_t optional_from = std::regex_search(text, optional, std::regex(R"(\[\s*[,;]?\s*\d+ )"))
                                        ? static_cast<std::size_t>(optional.position(0))
                                        : std::string::npos;
  static const std::regex item(R"((^\s*|[,;\[]\s*|\band\s+)(\d+) )");
  static const std::regex range(R"(^to (\d+)\b)");
  std::size_t group_start = 0;
  while (group_start <= text.size()) {
    std::size_t group_end = text.find(';', group_start);
    if (group_end == std::string::npos) group_end = text.size();
    const std::string group = text.substr(group_start, group_end - group_start);
    // "1 entry, 2 password: texts" gives the kind after the colon; "out: 2 number, 3 text" a word
    // for the items after it.
    const std::size_t colon = group.rfind(':');
    std::string items = colon == std::string::npos ? group : group.substr(0, colon);
    std::string shared = colon == std::string::npos ? std::string() : group.substr(colon + 1);
    std::size_t items_at = group_start;
    if (colon != std::string::npos && !std::regex_search(items, item)) {
      std::swap(items, shared);
      items_at += colon + 1;
    }
    const Kind group_kind = kind_in(shared);
    const bool group_out = has_word(lower(shared), "out");
    const bool group_optional = has_word(lower(shared), "optional");
    std::vector<std::pair<int, std::size_t>> starts;  // number, offset of its words in items
    for (std::sregex_iterator it(items.begin(), items.end(), item), end; it != end; ++it)
      starts.emplace_back(std::stoi((*it)[2]), static_cast<std::size_t>(it->position() + it->length()));
    for (std::size_t k = 0; k < starts.size(); ++k) {
      const auto [number, from] = starts[k];
      const std::size_t to = k + 1 < starts.size() ? starts[k + 1].second : items.size();
      std::string words = items.substr(from, to - from);
      int last = number;
      std::smatch m;
      if (std::regex_search(words, m, range)) last = std::stoi(m[1]);
      if (number < 1 || last < number || last > 40) return false;
      for (int n = number; n <= last; ++n) {
        if (spec->arguments.size() < static_cast<std::size_t>(n))
          spec->arguments.resize(static_cast<std::size_t>(n));
        ArgumentSpec& a = spec->arguments[static_cast<std::size_t>(n - 1)];
        a.kind = kind_in(words);
        if (a.kind == Kind::kAny) a.kind = group_kind;
        a.out = group_out || has_word(lower(words), "out");
        if (!group_optional && (optional_from == std::string::npos || items_at + from < optional_from))
          spec->required = std::max(spec->required, static_cast<std::size_t>(n));
      }
    }
    group_start = group_end + 1;
  }
  return !spec->arguments.empty();
}

inline std::vector<std::string> cells_of(const std::string& row) {
  std::vector<std::string> cells;
  std::size_t at = 1;
  while (at < row.size()) {
    const std::size_t next = row.find(" | ", at);
    if (next == std::string::npos) {
      cells.push_back(row.substr(at, row.rfind('|') - at));
      break;
    }
    cells.push_back(row.substr(at, next - at));
    at = next + 3;
  }
  for (std::string& c : cells) {
    c.erase(0, c.find_first_not_of(' '));
    c.erase(c.find_last_not_of(' ') + 1);
  }
  return cells;
}

// Every method's arguments as the page gives them, by method name (aliases included).
inline std::map<std::string, MethodSpec> page_specs(const std::vector<std::string>& page) {
  std::map<std::string, MethodSpec> specs;
  static const std::regex method(R"(`(_[A-Z][A-Z0-9_]*_)`)");
  static const std::regex bare(R"((_[A-Z][A-Z0-9_]*_))");
  std::set<std::string> sectioned;
  std::vector<std::string> section_methods;
  for (std::size_t i = 0; i < page.size(); ++i) {
    const std::string& line = page[i];
    if (line.rfind("#", 0) == 0) {
      section_methods.clear();
      for (std::sregex_iterator it(line.begin(), line.end(), bare), end; it != end; ++it)
        section_methods.push_back((*it)[1]);
      if (line.find(':') != std::string::npos) section_methods.clear();  // a topic, not a method
      continue;
    }
    if (line.rfind("| # | argument | type | in/out |", 0) == 0 && !section_methods.empty()) {
      MethodSpec spec;
      spec.line = static_cast<int>(i + 1);
      for (std::size_t j = i + 2; j < page.size() && page[j].rfind("| ", 0) == 0; ++j) {
        const std::vector<std::string> c = cells_of(page[j]);
        if (c.size() < 5 || c[0].empty() || !std::isdigit(static_cast<unsigned char>(c[0][0]))) break;
        // One row may give several arguments: "| 5, 6 | a list and a text | list, text |".
        std::vector<std::string> numbers, kinds;
        for (std::size_t at = 0; at <= c[0].size();) {
          const std::size_t comma = std::min(c[0].find(',', at), c[0].size());
          numbers.push_back(c[0].substr(at, comma - at));
          at = comma + 1;
        }
        const std::string type = without_asides(c[2]);
        for (std::size_t at = 0; at <= type.size();) {
          const std::size_t comma = std::min(type.find(',', at), type.size());
          kinds.push_back(type.substr(at, comma - at));
          at = comma + 1;
        }
        for (std::size_t k = 0; k < numbers.size(); ++k) {
          ArgumentSpec a;
          a.kind = kind_in(kinds.size() == numbers.size() ? kinds[k] : type);
          a.out = has_word(lower(c[3]), "out");
          spec.arguments.push_back(a);
          if (lower(c[4]).rfind("required", 0) == 0) spec.required = spec.arguments.size();
        }
      }
      for (const std::string& m : section_methods) {
        specs[m] = spec;
        sectioned.insert(m);
      }
      continue;
    }
    if (line.rfind("| `_", 0) != 0) continue;
    const std::vector<std::string> c = cells_of(line);
    if (c.size() < 3) continue;
    std::vector<std::string> names;
    for (std::sregex_iterator it(c[0].begin(), c[0].end(), method), end; it != end; ++it)
      names.push_back((*it)[1]);
    MethodSpec spec;
    if (!row_spec(c[1], static_cast<int>(i + 1), &spec)) continue;
    for (const std::string& n : names)
      if (sectioned.count(n) == 0) specs[n] = spec;
  }
  return specs;
}

// One send of a script: its line, method, whether it is tried (a refusal the script provokes) and
// its argument words as written.
struct Send {
  int line = 0;
  std::string method;
  bool tried = false;
  std::vector<std::string> words;
};

// The words of a command: blanks separate, '...' and "..." quote (a doubled quote stands for one).
inline std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i >= line.size()) break;
    std::string w;
    if (line[i] == '\'' || line[i] == '"') {
      const char q = line[i];
      w += q;
      ++i;
      while (i < line.size()) {
        if (line[i] == q && i + 1 < line.size() && line[i + 1] == q) {
          w += q;
          i += 2;
          continue;
        }
        if (line[i] == q) break;
        w += line[i++];
      }
      ++i;
      w += q;
    } else {
      while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) w += line[i++];
    }
    words.push_back(w);
  }
  return words;
}

inline std::vector<Send> sends_of(const std::vector<std::string>& lines) {
  std::vector<Send> sends;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::vector<std::string> w = words_of(lines[i]);
    Send s;
    s.line = static_cast<int>(i + 1);
    if (!w.empty() && w[0] == "try") {
      s.tried = true;
      w.erase(w.begin());
    }
    if (w.size() < 3 || w[0] != "send") continue;
    s.method = w[2];
    s.words.assign(w.begin() + 3, w.end());
    sends.push_back(s);
  }
  return sends;
}

// The names (lower case) under which the sends keep a text result: >$NAME''.
inline std::set<std::string> kept_texts(const std::vector<Send>& sends) {
  std::set<std::string> names;
  for (const Send& s : sends)
    for (const std::string& w : s.words)
      if (w.size() > 4 && w.rfind(">$", 0) == 0 && w.ends_with("''"))
        names.insert(lower(w.substr(2, w.size() - 4)));
  return names;
}

// Whether a word given for an argument fits the kind the page gives it; a kept result $NAME is a
// text when `texts` holds its name, else a number.
inline bool fits(const std::string& word, const ArgumentSpec& a, const std::set<std::string>& texts) {
  const bool kept = !word.empty() && word[0] == '$';
  const bool kept_text = kept && texts.count(lower(word.substr(1))) != 0;
  const bool quoted = kept_text || (!word.empty() && (word[0] == '\'' || word[0] == '"'));
  const bool named = !word.empty() && word[0] == '@';
  const bool text_slot = word.size() > 4 && word.rfind(">$", 0) == 0 && word.ends_with("''");
  const bool slot = !word.empty() && word[0] == '>' && !text_slot;
  const bool number = word == "." || (kept && !kept_text) ||
                      std::regex_match(word, std::regex(R"([-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?)"));
  switch (a.kind) {
    case Kind::kAny:
      return true;
    case Kind::kList:
    case Kind::kObject:
      return named || slot || word == "0" || word == ".";  // 0 or missing: none
    case Kind::kNumber:
      return number || slot;
    case Kind::kText:
      return quoted || text_slot || (!named && !slot && !number);
  }
  return true;
}

// What one send answered: argument number -> the value voqhost printed ('text' or a number).
using Answers = std::map<int, std::string>;

// The answers of each marked send in a run's output: the script ran with "echo @@SEND LINE" before
// each send; the send's "result" line and its "  N = VALUE" lines follow the mark.
inline std::map<int, Answers> answers_by_line(const std::string& out) {
  std::map<int, Answers> answers;
  static const std::regex mark(R"(^@@SEND (\d+)$)");
  static const std::regex answer(R"(^  (\d+) = (.*?)( \((number|text|list|object) .*\))?$)");
  int current = 0;
  bool in_result = false;
  std::size_t at = 0;
  while (at < out.size()) {
    std::size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    at = end + 1;
    std::smatch m;
    if (std::regex_match(line, m, mark)) {
      current = std::stoi(m[1]);
      in_result = false;
    } else if (current != 0 && line.rfind("result ", 0) == 0) {
      in_result = true;
      answers[current];
    } else if (in_result && std::regex_match(line, m, answer)) {
      answers[current][std::stoi(m[1])] = m[2];
    } else {
      in_result = false;
    }
  }
  return answers;
}

// Whether an answer printed fits the kind the page gives the argument.
inline bool answer_fits(const std::string& value, const ArgumentSpec& a) {
  const bool text = !value.empty() && value[0] == '\'';
  if (a.kind == Kind::kText) return text;
  if (a.kind == Kind::kNumber || a.kind == Kind::kList || a.kind == Kind::kObject) return !text;
  return true;
}

}  // namespace pagecalls
