// Compiling formulas against parsing them with a plain arithmetic parser that builds no tree.
//
// 100,000 formulas of the shapes a report uses (sums of cell references, IF with comparisons, ratios
// of two cells), generated with a fixed seed. Each iteration compiles all of them with store 0 (tree
// built, then freed with the context) and parses the same texts with the plain parser below; the
// counter "ratio" is the fastest compile pass / the fastest plain pass, measured in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "compute_context.h"
#include "formula_compiler.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const kAccounts[] = {"Sales", "Costs", "Profit",   "Tax",
                                 "Wages", "Rent",  "Interest", "Depreciation"};
const char* const kTimes[] = {"2001", "2002", "2003", "Jan 2001", "Feb 2001", "Q1 2001"};

std::vector<std::string> report_formulas(std::size_t n) {
  std::mt19937 rng(7);
  auto pick = [&](auto& array) { return array[rng() % std::size(array)]; };
  auto cell = [&]() {
    std::string s = "[ACCOUNT='";
    s += pick(kAccounts);
    if (rng() % 2) {
      s += "' TIME='";
      s += pick(kTimes);
    }
    return s + "']";
  };
  std::vector<std::string> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::string f;
    switch (i % 3) {
      case 0: {  // a sum of references
        f = cell();
        for (int k = static_cast<int>(rng() % 6); k >= 0; --k) f += (rng() % 4 ? " + " : " - ") + cell();
        break;
      }
      case 1:  // IF with comparisons
        f = "IF(" + cell() + " > 0 & " + cell() + " <= 1000, " + cell() + " * 1.5, " + cell() + " / 2)";
        break;
      default:  // a ratio of two cells
        f = "(" + cell() + " - " + cell() + ") / " + cell() + " * 100";
        break;
    }
    out.push_back(std::move(f));
  }
  return out;
}

// A plain recursive-descent recogniser of the same texts: numbers, cell references, parentheses,
// calls, + - * / ** and comparisons, & and |. It builds nothing and only says whether the text parses.
class PlainParser {
 public:
  explicit PlainParser(const std::string& text) : p_(text.data()), end_(text.data() + text.size()) {}
  bool parse() { return expression() && (skip(), p_ == end_); }

 private:
  void skip() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t')) ++p_;
  }
  bool accept(char c) {
    skip();
    if (p_ < end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }
  bool expression() {
    if (!comparison()) return false;
    for (;;) {
      skip();
      if (p_ < end_ && (*p_ == '&' || *p_ == '|')) {
        ++p_;
        if (!comparison()) return false;
      } else {
        return true;
      }
    }
  }
  bool comparison() {
    if (!sum()) return false;
    skip();
    if (p_ < end_ && (*p_ == '<' || *p_ == '>' || *p_ == '=')) {
      ++p_;
      if (p_ < end_ && *p_ == '=') ++p_;
      return sum();
    }
    return true;
  }
  bool sum() {
    if (!product()) return false;
    for (;;) {
      skip();
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) {
        ++p_;
        if (!product()) return false;
      } else {
        return true;
      }
    }
  }
  bool product() {
    if (!power()) return false;
    for (;;) {
      skip();
      if (p_ < end_ && *p_ == '*' && !(p_ + 1 < end_ && p_[1] == '*')) {
        ++p_;
      } else if (p_ < end_ && *p_ == '/') {
        ++p_;
      } else {
        return true;
      }
      if (!power()) return false;
    }
  }
  bool power() {
    if (!unary()) return false;
    skip();
    if (p_ + 1 < end_ && p_[0] == '*' && p_[1] == '*') {
      p_ += 2;
      return unary();
    }
    return true;
  }
  bool unary() {
    skip();
    if (p_ < end_ && (*p_ == '-' || *p_ == '+')) ++p_;
    return primary();
  }
  bool primary() {
    skip();
    if (p_ >= end_) return false;
    const char c = *p_;
    if ((c >= '0' && c <= '9') || c == '.') {
      while (p_ < end_ && ((*p_ >= '0' && *p_ <= '9') || *p_ == '.')) ++p_;
      return true;
    }
    if (c == '(') {
      ++p_;
      return expression() && accept(')');
    }
    if (c == '[') {
      ++p_;
      do {
        skip();
        const char* name = p_;
        while (p_ < end_ && (std::isalnum(static_cast<unsigned char>(*p_)) || *p_ == '_')) ++p_;
        if (p_ == name || !accept('=') || !accept('\'')) return false;
        const char* close =
            static_cast<const char*>(std::memchr(p_, '\'', static_cast<std::size_t>(end_ - p_)));
        if (close == nullptr) return false;
        p_ = close + 1;
        skip();
      } while (p_ < end_ && *p_ != ']');
      return accept(']');
    }
    if (std::isalpha(static_cast<unsigned char>(c))) {
      while (p_ < end_ && std::isalnum(static_cast<unsigned char>(*p_))) ++p_;
      if (!accept('(')) return false;
      do {
        if (!expression()) return false;
      } while (accept(','));
      return accept(')');
    }
    return false;
  }

  const char* p_;
  const char* end_;
};

void CompileVsPlainParse(benchmark::State& state) {
  const std::vector<std::string> formulas = report_formulas(100000);
  // The fastest pass of each: on a shared machine the minimum is the least disturbed figure.
  double compile_seconds = 1e300, plain_seconds = 1e300;
  for (auto _ : state) {
    auto t0 = Clock::now();
    int32_t compiled = 0;
    for (const std::string& f : formulas) {
      voq::compute::ComputeContext ctx;
      compiled += voq::compute::compile_formula(f.data(), static_cast<int32_t>(f.size()), 0, &ctx);
    }
    auto t1 = Clock::now();
    int parsed = 0;
    for (const std::string& f : formulas) parsed += PlainParser(f).parse() ? 1 : 0;
    auto t2 = Clock::now();
    if (compiled != static_cast<int32_t>(formulas.size()) || parsed != static_cast<int>(formulas.size()))
      state.SkipWithError("a formula did not parse");
    compile_seconds = std::min(compile_seconds, std::chrono::duration<double>(t1 - t0).count());
    plain_seconds = std::min(plain_seconds, std::chrono::duration<double>(t2 - t1).count());
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  const double n = static_cast<double>(formulas.size());
  state.counters["compile_ns"] = compile_seconds / n * 1e9;
  state.counters["plain_ns"] = plain_seconds / n * 1e9;
  state.counters["ratio"] = compile_seconds / plain_seconds;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * formulas.size()));
}

BENCHMARK(CompileVsPlainParse)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace
