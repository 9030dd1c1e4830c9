// Host macros: the expansion of &SYMBOL references and %NAME(...) calls (macros.h).
//
// Expansion is one left-to-right pass; every replacement text is expanded recursively one level
// deeper, which is where the nesting limit stops self-referring symbols and macros.
#include "voqhost/macros.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

#include "voqhost/symbols.h"

namespace {

// Keeps a table of named macros behind a mutex and rewrites text that refers to them or to
// symbols. Names are upper-cased both when stored and when looked up, so references match in any
// letter case. host_resolve_text gives each text a fresh Expander, which looks up an & name among
// the parameters of the enclosing macro calls first and through yjsymuq second. A % name goes to
// the table through find_macro. A failure at any depth travels up as false and the whole result is
// dropped.
struct Macro {
  std::vector<std::string> parameters;  // upper case
  std::string body;
};

// The cast to unsigned char is needed because toupper is undefined for negative char values.
std::string upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

struct Macros {
  std::mutex mutex;
  std::map<std::string, Macro> table;
};

Macros& macros() {
  static Macros m;
  return m;
}

// Returns a copy made under the lock, so a body that is being expanded stays intact if another
// thread redefines or deletes the macro. The lock is released on return, which lets nested
// expansions call this again. The name must already be upper case.
std::optional<Macro> find_macro(const std::string& name) {
  Macros& m = macros();
  std::lock_guard lock(m.mutex);
  auto it = m.table.find(name);
  if (it == m.table.end()) return std::nullopt;
  return it->second;
}

bool name_start(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

using Locals = std::map<std::string, std::string>;

class Expander {
 public:
  // Appends to out, which nested levels share with their callers. On false, out holds a partial
  // text that must not be used.
  bool expand(std::string_view text, int depth, const Locals& locals, std::string& out) {
    // Depth bounds self-reference; the step budget bounds macros that fan out into empty texts.
    if (depth > kMacroNestingLimit || ++steps_ > kMacroStepLimit) return false;
    std::size_t i = 0;
    while (i < text.size()) {
      char c = text[i];
      // Single-quoted text is copied with its quotes and nothing in it is expanded. Without a
      // closing quote this runs to the end of the text.
      if (c == '\'') {
        std::size_t end = text.find('\'', i + 1);
        end = end == std::string_view::npos ? text.size() : end + 1;
        out.append(text.substr(i, end - i));
        i = end;
      } else if (c == '&' && i + 1 < text.size() && text[i + 1] == '&') {
        out += '&';
        i += 2;
      } else if (c == '&' && i + 1 < text.size() && name_start(text[i + 1])) {
        std::size_t end = i + 1;
        while (end < text.size() && name_char(text[end])) ++end;
        std::string name = upper(text.substr(i + 1, end - i - 1));
        // One dot ends the name and is swallowed. If A is X, "&A.B" gives "XB" and "&A..B" gives
        // "X.B".
        if (end < text.size() && text[end] == '.') ++end;
        std::optional<std::string> value;
        if (auto it = locals.find(name); it != locals.end())
          value = it->second;
        else
          value = yjsymuq(name);
        if (value) {
          if (!expand(*value, depth + 1, locals, out)) return false;
        } else {
          // An unknown name is no error: it is copied as written, with its dot.
          out.append(text.substr(i, end - i));
        }
        i = end;
      } else if (c == '%' && i + 1 < text.size() && name_start(text[i + 1])) {
        std::size_t end = i + 1;
        while (end < text.size() && name_char(text[end])) ++end;
        std::optional<Macro> macro = find_macro(upper(text.substr(i + 1, end - i - 1)));
        if (!macro) {
          // Only the name is copied here, so a parenthesis after an unknown macro is scanned as
          // ordinary text.
          out.append(text.substr(i, end - i));
          i = end;
          continue;
        }
        std::vector<std::string_view> arguments;
        // The blanks are skipped on a separate index. If no parenthesis follows, end still marks
        // the end of the name and the blanks reach the output.
        std::size_t after = end;
        while (after < text.size() && text[after] == ' ') ++after;
        if (after < text.size() && text[after] == '(') {
          std::optional<std::size_t> close = split_arguments(text, after, arguments);
          if (!close) return false;
          end = *close + 1;
        }
        if (arguments.size() > macro->parameters.size()) return false;
        // The body also sees the parameters of the enclosing calls, unless its own parameters of
        // the same name hide them.
        Locals inner = locals;
        for (std::size_t k = 0; k < macro->parameters.size(); ++k) {
          std::string value;
          // Arguments are expanded with the caller's locals, so %M(&P) passes on the caller's P.
          // Parameters without an argument become empty texts.
          if (k < arguments.size() && !expand(arguments[k], depth + 1, locals, value)) return false;
          inner[macro->parameters[k]] = std::move(value);
        }
        if (!expand(macro->body, depth + 1, inner, out)) return false;
        i = end;
      } else {
        out += c;
        ++i;
      }
      if (out.size() > kMacroTextLimit) return false;
    }
    return true;
  }

 private:
  static constexpr int kMacroStepLimit = 100000;
  // Counts the expand calls of all levels, arguments included, and is not reset, so an Expander
  // should serve one text.
  int steps_ = 0;

  // Splits "(a, b, ...)" starting at text[open]; the position of the closing parenthesis, or
  // nothing when it is missing.
  static std::optional<std::size_t> split_arguments(std::string_view text, std::size_t open,
                                                    std::vector<std::string_view>& arguments) {
    // Commas inside inner parentheses or quotes do not split: "(a, f(b,c))" gives "a" and
    // "f(b,c)". The results are views into text and live no longer than it does.
    int nesting = 0;
    char quote = 0;
    std::size_t start = open + 1;
    auto add = [&](std::size_t stop) {
      std::string_view a = text.substr(start, stop - start);
      while (!a.empty() && a.front() == ' ') a.remove_prefix(1);
      while (!a.empty() && a.back() == ' ') a.remove_suffix(1);
      arguments.push_back(a);
    };
    for (std::size_t k = open + 1; k < text.size(); ++k) {
      char c = text[k];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '(') {
        ++nesting;
      } else if (c == ')' && nesting > 0) {
        --nesting;
      } else if (c == ')') {
        // "()" gives no argument at all, while "(,)" gives two empty ones.
        if (k > open + 1 || !arguments.empty()) add(k);
        return k;
      } else if (c == ',' && nesting == 0) {
        add(k);
        start = k + 1;
      }
    }
    return std::nullopt;
  }
};

}  // namespace

void host_define_macro(std::string_view name, std::vector<std::string> parameters, std::string_view body) {
  for (std::string& p : parameters) p = upper(p);
  Macros& m = macros();
  std::lock_guard lock(m.mutex);
  m.table[upper(name)] = Macro{std::move(parameters), std::string(body)};
  // Called with the mutex still held, so it must not come back to this table on the same thread.
  host_symbols_changed();
}

void host_delete_macro(std::string_view name) {
  Macros& m = macros();
  std::lock_guard lock(m.mutex);
  // Erasing an unknown name does nothing, but the change is still announced.
  m.table.erase(upper(name));
  host_symbols_changed();
}

// Gives nothing when a limit is passed, a call lacks its closing parenthesis or a macro gets more
// arguments than it has parameters.
std::optional<std::string> host_resolve_text(std::string_view text) {
  std::string out;
  if (!Expander().expand(text, 0, {}, out)) return std::nullopt;
  return out;
}
