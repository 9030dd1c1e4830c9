// The program language: results of a table of programs, compile and run-time errors with their
// positions, and random programs that must never crash the compiler or the interpreter.
#include "voqhost/program.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "voqhost/formats.h"
#include "voqhost/lists.h"
#include "voqhost/objects.h"

namespace {

using namespace voq::program;

// Bound variables of a test: numeric ones as doubles, character ones as 20-character fields.
class TestContext : public RunContext {
 public:
  // X and Y start at 3 and 4 because the tables rely on them: `-X + +Y` gives 1, and `X / (Y - 4)`
  // divides by zero. VALUE starts at 0, which is the result expected of a program that only sets
  // STRING.
  std::map<std::string, double> numbers{{"VALUE", 0}, {"X", 3}, {"Y", 4}};
  // Both texts are exactly 20 characters, and that width is what cuts an assignment: the 26-letter
  // alphabet ends at "t" in STRING.
  std::map<std::string, std::string> texts{{"REGION", std::string("EAST") + std::string(16, ' ')},
                                           {"STRING", std::string(20, ' ')}};
  std::vector<std::string> sent;

  // Hands out pointers into the maps, whose nodes do not move, so a test reads results straight
  // from `numbers` and `texts` after the run. The lookup is case-sensitive, so the program written
  // in lower case passes only if names arrive here in upper case. A name found in neither map,
  // such as A or S, is left to the program as a local.
  bool bound(std::string_view name, BoundVariable* v) override {
    if (auto it = numbers.find(std::string(name)); it != numbers.end()) {
      *v = {true, &it->second, nullptr, 0};
      return true;
    }
    if (auto it = texts.find(std::string(name)); it != texts.end()) {
      *v = {false, nullptr, it->second.data(), static_cast<int32_t>(it->second.size())};
      return true;
    }
    return false;
  }
  // Plays the object side of CALL SEND. `_FAIL_` makes the call fail with a message, which the run
  // reports with the position of the CALL; other methods succeed and write to their arguments.
  int send(double object, std::string_view method, std::span<SendArgument> args,
           std::string* failure) override {
    sent.push_back(host_number_text(object) + ":" + std::string(method));
    if (method == "_FAIL_") {
      *failure = "SEND failed";
      return -1;
    }
    // Only arguments that are variables and hold a number are changed. In `CALL SEND(7, '_GET_',
    // V, 'x')` V goes from 0 to 42, while the literal 'x' is passed over.
    for (SendArgument& a : args)
      if (a.is_variable && !a.value.is_text) a.value.number = 42;
    return 0;
  }
};

// How a run ended; `error` is empty unless it failed.
struct Outcome {
  RunOutcome outcome;
  std::string error;
};

// Compiles `source` and runs its INIT section with a new set of locals, so nothing but `context`
// carries over between calls. The source must have an INIT label, as the result of the label
// search is passed on unchecked.
Outcome run_init(std::string_view source, TestContext& context) {
  ProgramError error;
  auto program = program_compile(source, &error);
  // The prefix keeps the two kinds of failure apart: a program refused by the compiler cannot
  // match an expected run-time message, which is compared whole.
  if (program == nullptr) return {RunOutcome::kFailed, "compile: " + error.text()};
  Locals locals;
  RunResult result = program_run(*program, program_find_label(*program, "INIT"), context, locals);
  return {result.outcome, result.outcome == RunOutcome::kFailed ? result.error.text() : ""};
}

// For a text of blanks only, find_last_not_of returns npos, and npos + 1 wraps to 0, so the result
// is the empty string.
std::string trimmed(const std::string& s) {
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

TEST(ProgramLanguage, TableOfProgramsAndTheirResults) {
  struct Case {
    const char* source;
    double value;        // VALUE afterwards (NaN: expect missing)
    const char* string;  // STRING afterwards, trailing blanks dropped
  };
  // NaN only marks the expectation here; the value the program leaves is tested with
  // host_is_special.
  const double kMissing = std::numeric_limits<double>::quiet_NaN();
  // Some results pack several checks into one number. In the case of 6201, LENGTH(S) is 6, as
  // trailing blanks do not count, and gives 6000; S || 'x' keeps the padding to 200 and adds one,
  // giving 201. For the same reason S || 'x' shows as "ab" in STRING: the x stands at position
  // 201, past the 20 that fit. The list case adds the stored 5 to a length of 2.
  const Case cases[] = {
      {"INIT: VALUE = 1 + 2 * 3; RETURN;", 7, ""},
      {"init: value = (1 + 2) * 3 - 10 / 4; return;", 6.5, ""},
      {"INIT: VALUE = -X + +Y; RETURN;", 1, ""},
      {"INIT: VALUE = X * .; RETURN;", kMissing, ""},
      {"INIT: VALUE = . < -1E300; RETURN;", 1, ""},
      {"INIT: VALUE = . = .; RETURN;", 1, ""},
      {"INIT: IF X < Y THEN VALUE = 1; ELSE VALUE = 2; RETURN;", 1, ""},
      {"INIT: IF X >= Y THEN VALUE = 1; ELSE VALUE = 2; RETURN;", 2, ""},
      {"INIT: IF X GT 2 AND Y LE 4 THEN DO; VALUE = 5; STRING = 'both'; END; RETURN;", 5, "both"},
      {"INIT: IF NOT (X = 3) | Y NE 4 THEN VALUE = 1; ELSE VALUE = 0; RETURN;", 0, ""},
      {"INIT: IF ^(X = 3) OR Y ^= 4 THEN VALUE = 1; ELSE VALUE = 0; RETURN;", 0, ""},
      // Trailing blanks do not count; leading blanks do.
      {"INIT: IF REGION = 'EAST' THEN VALUE = 1; RETURN;", 1, ""},
      {"INIT: IF REGION = 'EAST   ' & 'a' < 'b' THEN VALUE = 1; RETURN;", 1, ""},
      {"INIT: IF REGION = ' EAST' THEN VALUE = 1; ELSE VALUE = 2; RETURN;", 2, ""},
      {"INIT: IF '' = '   ' THEN VALUE = 1; RETURN;", 1, ""},
      {"INIT: STRING = TRIM(REGION) || '-' || X; RETURN;", 0, "EAST-3"},
      {"INIT: STRING = 'It''s'; RETURN;", 0, "It's"},
      {"INIT: STRING = \"say \"\"hi\"\"\"; RETURN;", 0, "say \"hi\""},
      {"INIT: VALUE = NUM(' 12.5 ') + NUM('1e2'); RETURN;", 112.5, ""},
      {"INIT: VALUE = NUM('abc'); RETURN;", kMissing, ""},
      {"INIT: VALUE = NUM('0x10'); RETURN;", kMissing, ""},
      {"INIT: VALUE = MISSING(NUM('')) + MISSING(' ') + MISSING(1); RETURN;", 2, ""},
      // A number as text keeps every digit needed to read it back, and no more.
      {"INIT: STRING = TEXT(1/3); RETURN;", 0, "0.3333333333333333"},
      {"INIT: STRING = TEXT(1234567890123); RETURN;", 0, "1234567890123"},
      {"INIT: STRING = '' || (1E15 + 0.3); RETURN;", 0, "1000000000000000.2"},
      {"INIT: STRING = TEXT(0.1) || TEXT(.); RETURN;", 0, "0.1."},
      {"INIT: STRING = TEXT(1E21); RETURN;", 0, "1e+21"},
      {"INIT: STRING = TEXT(100000) || ' ' || TEXT(0.0001); RETURN;", 0, "100000 0.0001"},
      {"INIT: STRING = 'Total ' || 3000000; RETURN;", 0, "Total 3000000"},
      {"INIT: STRING = TEXT(0.1 + 0.2); RETURN;", 0, "0.30000000000000004"},
      {"INIT: STRING = TEXT(1E-7) || ' ' || TEXT(-0.000001); RETURN;", 0, "1e-07 -0.000001"},
      {"INIT: VALUE = NUM(TEXT(1234567890123)) = 1234567890123; RETURN;", 1, ""},
      {"INIT: STRING = UPCASE(SUBSTR('growth', 2, 3)) || LEFT('  x'); RETURN;", 0, "ROWx"},
      {"INIT: VALUE = LENGTH(REGION) + LENGTH(''); RETURN;", 4, ""},
      {"INIT: A = 2; B = 'b'; A = A * A; VALUE = A; STRING = TRIM(B) || B; RETURN;", 4, "bb"},
      // A local text is a field of 200 characters, as a bound one is: padded, and cut past 200.
      {"INIT: S = 'ab'; S = 'abcdef'; VALUE = LENGTH(S) * 1000 + LENGTH(S || 'x'); RETURN;", 6201, ""},
      {"INIT: S = 'ab'; STRING = S || 'x'; RETURN;", 0, "ab"},
      {"INIT: S = REGION || 'x'; VALUE = LENGTH(S || 'y'); RETURN;", 201, ""},
      {"INIT: VALUE = 1; STOP; VALUE = 2; RETURN;", 1, ""},
      {"INIT: VALUE = 1; RETURN; VALUE = 2;", 1, ""},
      {"MAIN: VALUE = 9; RETURN; INIT: ; /* nothing */ VALUE = 8; RETURN; TERM: RETURN;", 8, ""},
      {"INIT: STRING = 'abcdefghijklmnopqrstuvwxyz'; RETURN;", 0, "abcdefghijklmnopqrst"},
      {"INIT: V = 0; CALL SEND(7, '_GET_', V, 'x'); VALUE = V; RETURN;", 42, ""},
      {"INIT: L = LISTNEW(); CALL LISTPUTC(L, 'NAME', 'Q1'); CALL LISTPUTN(L, 'N', 5);"
       " STRING = LISTGETC(L, 'NAME'); VALUE = LISTGETN(L, 'N') + LISTLEN(L); CALL LISTFREE(L); RETURN;",
       7, "Q1"},
  };
  for (const Case& c : cases) {
    // A new context for each case restores VALUE, STRING and the other bound variables, so the
    // cases do not depend on their order.
    TestContext context;
    const Outcome outcome = run_init(c.source, context);
    // Anything but kFailed will do, which lets the case that ends by STOP share the table with
    // those that RETURN.
    ASSERT_NE(outcome.outcome, RunOutcome::kFailed) << c.source << ": " << outcome.error;
    // A NaN equals nothing, not even another NaN, so a missing result needs a check of its own.
    if (std::isnan(c.value))
      EXPECT_TRUE(host_is_special(context.numbers["VALUE"])) << c.source;
    else
      EXPECT_DOUBLE_EQ(context.numbers["VALUE"], c.value) << c.source;
    EXPECT_EQ(trimmed(context.texts["STRING"]), c.string) << c.source;
  }
}

// The text a number should have, worked out apart from the routine under test: the fewest
// significant digits for which printf's %.*e reads back to the number (by the C library's strtod),
// in plain decimal notation for a magnitude in [1e-6, 1e21) and zero, else in E notation with a
// signed exponent of at least two digits.
std::string expected_number_text(double v) {
  // The longest text written here is a sign, 18 digits, a point and an exponent such as e-308: 25
  // characters.
  char b[64];
  // `p` counts the digits after the point, so p + 1 are significant. For 0.1 + 0.2, p = 15 prints
  // 3.000000000000000e-01, which reads back as 0.3, another double; p = 16 prints
  // 3.0000000000000004e-01 and stops the loop. Seventeen significant digits are enough for any
  // finite double, so the number must be finite: a NaN would never compare equal.
  for (int p = 0; p <= 17; ++p) {
    std::snprintf(b, sizeof b, "%.*e", p, v);
    if (std::strtod(b, nullptr) == v) break;
  }
  std::string s = b;
  // The sign is set aside and put back at the end. Taking it from the text rather than from a
  // comparison with 0 keeps it for -0.0, which gives "-0".
  const bool negative = s[0] == '-';
  if (negative) s.erase(0, 1);
  const std::size_t e = s.find('e');
  // atoi takes the signed, zero-padded exponent as it stands: "-07" gives -7.
  const int exponent = std::atoi(s.c_str() + e + 1);
  std::string digits = s.substr(0, e);
  if (digits.size() > 1) digits.erase(1, 1);  // the point
  const double magnitude = std::fabs(v);
  std::string out;
  // Zero is named separately because it lies below 1e-6 and would otherwise get E notation.
  if (magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21)) {
    const int before = exponent + 1;  // digits before the point
    // Three places for the point. 1e-6 has exponent -6, so `before` is -5 and five zeros go
    // between "0." and the digit. 123456789012345678 has 17 shortest digits and `before` 18, so
    // one zero is appended: 123456789012345680. 1234.5 has digits 12345 and `before` 4, so the
    // point falls inside them.
    if (before <= 0)
      out = "0." + std::string(static_cast<std::size_t>(-before), '0') + digits;
    else if (static_cast<std::size_t>(before) >= digits.size())
      out = digits + std::string(static_cast<std::size_t>(before) - digits.size(), '0');
    else
      out = digits.substr(0, static_cast<std::size_t>(before)) + "." +
            digits.substr(static_cast<std::size_t>(before));
  } else {
    char tail[16];
    // %02d pads a short exponent and lets a long one through: e-07, e+308.
    std::snprintf(tail, sizeof tail, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    // A single digit gets no point: 1e+30, but 1.5e-30.
    out = digits.substr(0, 1) + (digits.size() > 1 ? "." + digits.substr(1) : "") + tail;
  }
  return (negative ? "-" : "") + out;
}

// A number as text: the shortest digits that read back exactly, plain decimal notation for a
// magnitude in [1e-6, 1e21), E notation outside. Hand-written texts, then every magnitude from 1e-30
// to 1e30 (a power of ten, its neighbours and a few mantissas, both signs), integers up to 2^53 and
// random bit patterns of every exponent against the texts worked out by printf.
TEST(ProgramLanguage, NumberTextsAreShortestAndPlainBetween1eMinus6And1e21) {
  // These texts do not pass through expected_number_text, so a mistake shared by it and the
  // routine under test would still show. The missing value is tested here alone, since the loops
  // below use finite numbers.
  const struct {
    double value;
    const char* text;
  } kWritten[] = {
      {100000, "100000"},
      {3000000, "3000000"},
      {50000000, "50000000"},
      {0.0001, "0.0001"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-1234.5, "-1234.5"},
      {1e-6, "0.000001"},
      {1e-7, "1e-07"},
      {-2.5e-7, "-2.5e-07"},
      {1e21, "1e+21"},
      {999999999999999868928.0, "999999999999999900000"},  // the double below 1e21
      {123456789012345678.0, "123456789012345680"},
      {9007199254740992.0, "9007199254740992"},
      {-9007199254740991.0, "-9007199254740991"},
      {1e30, "1e+30"},
      {1.5e-30, "1.5e-30"},
      {0.0, "0"},
      {-0.0, "-0"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {host_missing_value(), "."},
  };
  for (const auto& c : kWritten) EXPECT_EQ(host_number_text(c.value), c.text) << c.text;

  std::vector<double> values;
  for (int e = -30; e <= 30; ++e) {
    for (const char* mantissa : {"1", "1.5", "3", "9.999", "1.2345678901234567", "7.000000000000001"}) {
      char text[48];
      // Each number is spelled as text and read by strtod, which avoids the extra rounding of
      // multiplying a mantissa by a power of ten.
      std::snprintf(text, sizeof text, "%se%d", mantissa, e);
      const double v = std::strtod(text, nullptr);
      // The neighbours of a power of ten catch digits rounded too far. At 1e21 they also straddle
      // the change of notation: the double just below is written 999999999999999900000, the power
      // itself 1e+21.
      for (double w : {v, std::nextafter(v, 0.0), std::nextafter(v, HUGE_VAL)}) {
        values.push_back(w);
        values.push_back(-w);
      }
    }
  }
  for (int k = 0; k <= 53; ++k) {
    const double power = std::ldexp(1.0, k);
    // k = 0 brings in zero as power - 1. At k = 53 the sum power + 1 has no double of its own and
    // rounds back to the power.
    values.insert(values.end(), {power, power - 1, -power, power + 1});
  }
  // The fixed seed gives the same numbers on each run. The loop over whole integers at the end
  // draws on from the same sequence.
  std::mt19937_64 random(62);
  // Dropping 11 of 64 bits leaves 53, which a double holds exactly.
  for (int i = 0; i < 5000; ++i) values.push_back(static_cast<double>(random() >> 11));  // below 2^53
  for (int i = 0; i < 20000; ++i) {
    const uint64_t bits = random();
    double v = 0;
    std::memcpy(&v, &bits, sizeof v);
    // A pattern whose exponent bits are all ones is an infinity or a NaN, for which the printf
    // search has no digits to find.
    if (std::isfinite(v)) values.push_back(v);
  }
  for (double v : values) {
    const std::string text = host_number_text(v);
    EXPECT_EQ(text, expected_number_text(v));
    char* end = nullptr;
    const double back = std::strtod(text.c_str(), &end);
    // strtod must use up the whole text; a stray character after a valid number would otherwise go
    // unseen.
    EXPECT_EQ(*end, '\0') << text;
    // Comparing the bytes also tells -0 from 0, which == does not.
    EXPECT_EQ(std::memcmp(&back, &v, sizeof v), 0) << text;
  }
  // Integers below 2^53 are written whole.
  for (int i = 0; i < 1000; ++i) {
    const double v = static_cast<double>(random() >> 11);
    char whole[32];
    // Doubles below 2^53 lie at most 1 apart, so no other integer reads back to `v`, and the
    // shortest text has to be the exact one that %.0f prints.
    std::snprintf(whole, sizeof whole, "%.0f", v);
    EXPECT_EQ(host_number_text(v), whole);
  }
}

TEST(ProgramLanguage, LocalsKeepTheirValuesFromRunToRunOfOneFrame) {
  ProgramError error;
  // N is not bound by the context and so lives in `locals`. The sections are run by index in
  // source order: INIT is 0, MAIN is 1.
  auto program =
      program_compile("INIT: IF MISSING(N) = 0 THEN N = N + 1; RETURN; MAIN: N = 0; RETURN;", &error);
  ASSERT_NE(program, nullptr) << error.text();
  TestContext context;
  // This one frame serves all four runs, and the failed first run must leave it usable. N is then
  // 0 after MAIN, and 1 and 2 after the two runs of INIT.
  Locals locals;
  // N is read before it is set: the first run fails, MAIN sets it, INIT then counts.
  EXPECT_EQ(program_run(*program, 0, context, locals).outcome, RunOutcome::kFailed);
  EXPECT_EQ(program_run(*program, 1, context, locals).outcome, RunOutcome::kReturned);
  program_run(*program, 0, context, locals);
  program_run(*program, 0, context, locals);
  EXPECT_EQ(locals.values["N"].number, 2);
}

TEST(ProgramLanguage, CompileErrorsNameLineAndColumn) {
  const struct {
    const char* source;
    const char* error;
  } cases[] = {
      {"VALUE = 1;",
       "statement outside a labelled section (a section starts with NAME:) at line 1, column 1"},
      {"INIT:\n  VALUE = 1\n  RETURN;", "expected ';' before RETURN at line 3, column 3"},
      {"INIT: VALUE = (1 + 2;", "expected ')' before ';' at line 1, column 21"},
      {"INIT: VALUE = 'open;", "text not closed at line 1, column 15"},
      {"INIT: /* never closed", "comment not closed at line 1, column 7"},
      {"INIT: VALUE = 1 # 2;", "unexpected character '#' at line 1, column 17"},
      {"INIT: RETURN;\ninit: RETURN;", "label INIT given twice at line 2, column 1"},
      {"INIT: IF 1 THEN DO; VALUE = 1;\nMAIN: RETURN;", "DO without END at line 1, column 17"},
      {"INIT: ELSE VALUE = 1;", "ELSE without its statement at line 1, column 7"},
      {"INIT: VALUE = 1 < 2 < 3;", "comparisons do not chain: use AND at line 1, column 21"},
      {"INIT: CALL SEND(1);", "SEND needs an object and a method name at line 1, column 7"},
      {"INIT: VALUE = 12abc;", "a number runs into a name at line 1, column 15"},
      {"INIT: VALUE = THEN;", "expected a value before THEN at line 1, column 15"},
      {"INIT: X 1;", "expected '=' after X before a number at line 1, column 9"},
  };
  for (const auto& c : cases) {
    ProgramError error;
    EXPECT_EQ(program_compile(c.source, &error), nullptr) << c.source;
    EXPECT_EQ(error.text(), c.error) << c.source;
  }
  ProgramError error;
  // The 300 parentheses hold a valid expression, so depth is the only reason to refuse it.
  EXPECT_EQ(
      program_compile("INIT: VALUE = " + std::string(300, '(') + "1" + std::string(300, ')') + ";", &error),
      nullptr);
  EXPECT_EQ(error.message, "nested too deeply");
}

// A long operator chain is parsed without recursing, but its tree is walked recursively when it runs
// and when it is freed: the compiler refuses one higher than the limit instead of letting a run
// overflow the stack.
TEST(ProgramLanguage, OperatorChainsAreBoundedAtCompileTime) {
  auto chain = [](const char* op, int operators) {
    std::string s = "INIT: VALUE = 1";
    for (int i = 0; i < operators; ++i) s += std::string(op) + "1";
    return s + ";\nRETURN;";
  };
  // The limit is met from both sides: kProgramHeightLimit - 1 operators compile and
  // kProgramHeightLimit do not. The chains of 40000 lie far beyond it.
  const struct {
    const char* op;
    int operators;
    bool compiles;
  } cases[] = {
      {"+", kProgramHeightLimit - 1, true}, {"+", 40000, false},    {"||", 40000, false},
      {"*", kProgramHeightLimit, false},    {" OR ", 40000, false}, {" AND ", kProgramHeightLimit - 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " x " + std::to_string(c.operators));
    ProgramError error;
    auto program = program_compile(chain(c.op, c.operators), &error);
    EXPECT_EQ(program != nullptr, c.compiles) << error.text();
    if (c.compiles) continue;
    EXPECT_EQ(error.message, "more than 1000 operators in a chain");
    EXPECT_EQ(error.at.line, 1);
  }
  // Mixed: nested parentheses each holding a chain add up to one tree's height.
  std::string tail;
  for (int i = 0; i < 150; ++i) tail += "+1";
  std::string nested = "1" + tail;
  // Each round puts what has been built so far in front of 150 more operators. Ten rounds on top
  // of the first 150 make 1650, over the limit, though no single chain has more than 150 and the
  // parentheses are only ten deep.
  for (int i = 0; i < 10; ++i) nested = "(" + nested + ")" + tail;
  ProgramError error;
  EXPECT_EQ(program_compile("INIT: VALUE = " + nested + ";", &error), nullptr);
  EXPECT_EQ(error.message, "more than 1000 operators in a chain");
}

TEST(ProgramLanguage, RunTimeErrorsNameLineAndColumn) {
  // All of these compile; even an unknown function or a wrong number of arguments is found only
  // when the call runs. An operator's error points at the operator, as with the '/' in column 12,
  // while a refused assignment points at its target.
  const struct {
    const char* source;
    const char* error;
  } cases[] = {
      {"INIT:\n VALUE = X / (Y - 4);", "division by zero at line 2, column 12"},
      {"INIT: VALUE = UNSET + 1;", "UNSET has no value at line 1, column 15"},
      {"INIT: VALUE = 'a';", "VALUE is numeric: a text cannot be assigned to it at line 1, column 7"},
      {"INIT: VALUE = 'a' + 1;", "a number is needed here, not a text at line 1, column 15"},
      {"INIT: IF 'a' THEN VALUE = 1;", "a condition must be a number, not a text at line 1, column 10"},
      {"INIT: IF X = 'a' THEN VALUE = 1;", "a number is compared with a text at line 1, column 12"},
      {"INIT: A = 1; A = 'x';", "A holds a number: a text cannot be assigned to it at line 1, column 14"},
      {"INIT: VALUE = SQRT(4);", "unknown function SQRT at line 1, column 15"},
      {"INIT: VALUE = NUM();", "NUM takes 1 argument at line 1, column 15"},
      {"INIT: VALUE = LISTLEN(-5);", "no list has the id -5 at line 1, column 23"},
      {"INIT: CALL SEND(1, '_FAIL_');", "SEND failed at line 1, column 7"},
      {"INIT: VALUE = 1E300 * 1E300;", "arithmetic overflow at line 1, column 21"},
  };
  for (const auto& c : cases) {
    TestContext context;
    const Outcome outcome = run_init(c.source, context);
    EXPECT_EQ(outcome.outcome, RunOutcome::kFailed) << c.source;
    EXPECT_EQ(outcome.error, c.error) << c.source;
  }
}

// Random programs, made from the language's own tokens and from raw bytes: each compiles or is
// refused with a position inside the text, and each compiled one runs to an end.
TEST(ProgramLanguage, RandomProgramsNeverCrash) {
  // Some tokens are broken on purpose: a lone quote opens a text, "NUM(" leaves a parenthesis
  // open, and 1e400 is beyond the range of a double.
  static const char* const kTokens[] = {
      "INIT:",   "MAIN:", "VALUE", "STRING", "REGION",  "X",         "A",        "B",          "=",
      "^=",      "<",     ">=",    "+",      "-",       "*",         "/",        "||",         "(",
      ")",       ",",     ";",     "IF",     "THEN",    "ELSE",      "DO;",      "END;",       "STOP;",
      "RETURN;", "AND",   "OR",    "NOT",    "1",       "0",         ".",        "2.5",        "'t'",
      "' '",     "NUM(",  "TEXT(", "TRIM(",  "SUBSTR(", "LISTNEW()", "LISTLEN(", "CALL SEND(", "MISSING(",
      "/* c */", "\n",    "'",     "#",      "1e400"};
  std::mt19937 random(20261215);
  // Well-formed programs from the grammar, so that most rounds reach the interpreter.
  std::function<std::string(int)> expression = [&](int depth) -> std::string {
    // The picks below use % 10, so both arrays must keep ten elements. Leaves mix numbers, texts
    // and the local A, which may have no value yet, so many programs compile and then fail in the
    // run.
    static const char* const kLeaves[] = {"X", "Y", "VALUE", "REGION", "'a '", "1", "0", ".", "A", "-2.5"};
    static const char* const kOps[] = {" + ", " - ", " * ",  " / ",   " || ",
                                       " = ", " < ", " >= ", " AND ", " OR "};
    // From depth 4 on only a leaf is made, which ends the recursion and keeps an expression to at
    // most 16 leaves.
    switch (depth > 3 ? 0 : random() % 4) {
      case 0:
        return kLeaves[random() % 10];
      case 1:
        // The parentheses around each operation keep comparisons from chaining, which the compiler
        // would refuse.
        return "(" + expression(depth + 1) + kOps[random() % 10] + expression(depth + 1) + ")";
      case 2:
        return std::string(random() % 2 ? "(NOT " : "(-") + expression(depth + 1) + ")";
      default:
        return std::string(random() % 2 ? "NUM(" : "TRIM(") + expression(depth + 1) + ")";
    }
  };
  std::function<std::string(int)> statement = [&](int depth) -> std::string {
    // Past depth 2 a statement is an assignment, which ends the recursion. Expressions inside
    // start again at depth 0.
    switch (depth > 2 ? 0 : random() % 4) {
      case 0:
        return std::string(random() % 2 ? "VALUE" : (random() % 2 ? "A" : "STRING")) + " = " + expression(0) +
               ";";
      case 1:
        return "IF " + expression(0) + " THEN " + statement(depth + 1) + " ELSE " + statement(depth + 1);
      case 2:
        return "DO; " + statement(depth + 1) + " " + statement(depth + 1) + " END;";
      default:
        return random() % 2 ? "STOP;" : "CALL SEND(X, 'M', A);";
    }
  };
  int compiled = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string source = "INIT: ";
    // Even rounds hold one to five statements from the grammar; odd rounds hold up to 39 loose
    // tokens and bytes after the label.
    if (round % 2 == 0) {
      for (int i = static_cast<int>(random() % 5); i >= 0; --i) source += statement(0) + "\n";
      source += "RETURN;";
    }
    const int length = round % 2 == 0 ? 0 : static_cast<int>(random() % 40);
    for (int i = 0; i < length; ++i) {
      if (random() % 10 == 0) {
        // Any byte may come up, zero included, and no blank follows it, so it can run into the
        // next token.
        source += static_cast<char>(random() % 256);
      } else {
        source += kTokens[random() % (sizeof kTokens / sizeof kTokens[0])];
        source += ' ';
      }
    }
    ProgramError error;
    auto program = program_compile(source, &error);
    if (program == nullptr) {
      EXPECT_GE(error.at.line, 1) << source;
      EXPECT_GE(error.at.column, 1) << source;
      continue;
    }
    ++compiled;
    // All sections of a program share one context and one set of locals, so a later section meets
    // whatever an earlier one left, even after a failure.
    TestContext context;
    Locals locals;
    // Loose tokens can add a MAIN section, so every label is run, not INIT alone.
    for (int label = 0; label < static_cast<int>(program_labels(*program).size()); ++label) {
      const RunResult result = program_run(*program, label, context, locals);
      // Failing is a valid end for a random program, provided it carries a message and a position.
      if (result.outcome == RunOutcome::kFailed) {
        EXPECT_GE(result.error.at.line, 1) << source;
        EXPECT_FALSE(result.error.message.empty()) << source;
      }
    }
  }
  // The grammar supplies only 2000 of the 4000 rounds, so passing this bar takes some programs of
  // loose tokens that compile too. It keeps the test from passing with nearly everything refused.
  EXPECT_GT(compiled, 2000);
}

}  // namespace
