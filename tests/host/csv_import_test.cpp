// CSV import: which columns keep their values as written, the formats of long numbers, the bounds
// of a field and a line. What a data set holds is read back through an export without formats.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/test_dir.h"
#include "voqhost/catalog.h"
#include "voqhost/csv.h"
#include "voqhost/dataset.h"
#include "voqhost/formats.h"
#include "voqhost/messages.h"
#include "voqhost/strings.h"

namespace fs = std::filesystem;

namespace {

class CsvImport : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_test_dir("csv");
    fs::create_directories(dir_);
    ASSERT_EQ(host_define_library("CLIB", dir_), 0);
  }
  void TearDown() override {
    host_undefine_library("CLIB");
    fs::remove_all(dir_);
  }

  // Imports text as CLIB.T; 0 or the host code.
  long import(const std::string& text, std::vector<std::string> text_columns = {}) {
    std::ofstream(dir_ / "in.csv", std::ios::binary) << text;
    CsvImportOptions options;
    options.text_columns = std::move(text_columns);
    options.columns = &columns_;
    int64_t rows = 0;
    return host_import_csv((dir_ / "in.csv").string(), "CLIB.T", &rows, options);
  }

  // The data set CLIB.T as CSV, every number in its shortest exact text (each variable's format
  // set aside by asking for none of them: a text column reads back as stored).
  std::string stored() {
    EXPECT_EQ(host_export_csv("CLIB.T", (dir_ / "out.csv").string(), nullptr,
                              CsvExportOptions{',', "BEST32.", {}, false}),
              0);
    std::ifstream in(dir_ / "out.csv", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The format of variable `name` of CLIB.T as describe shows it ("" for none).
  std::string format_of(const char* name) {
    DataSet* ds = host_dataset_open("CLIB.T", kDataSetInput);
    if (ds == nullptr) return "<no data set>";
    std::string out = "<no variable>";
    for (int i = 1; i <= host_dataset_variable_count(ds); ++i) {
      VariableAttributes a;
      yvname(ds, i, &a);
      if (host_trim(a.name, 8) != name) continue;
      out = host_trim(a.format, 8);
      if (!out.empty()) out += std::to_string(a.format_width) + ".";
    }
    yoclose(ds, 0);
    return out;
  }

  fs::path dir_;
  std::vector<CsvColumn> columns_;
};

// A column whose written values a number would change or fold into one stays text, each value as
// written, with one warning naming the column, its first such value and why; columns of plain
// numbers stay numeric.
TEST_F(CsvImport, CodesThatANumberWouldChangeOrFoldStayAsWritten) {
  struct Case {
    const char* name;
    const char* values;  // the lines of column C (B is 1, 2, ... beside it)
    bool text;           // C is read as text
    const char* why;     // part of the warning's reason; empty: no warning
    const char* first;   // the value the warning names
  };
  static const Case kCases[] = {
      {"leading zeros fold", "0010\n010\n10\n", true, "leading zero", "0010"},
      {"quoted leading zeros", "\"0010\"\n\"10\"\n", true, "leading zero", "0010"},
      {"negative leading zero", "-007\n5\n", true, "leading zero", "-007"},
      {"a leading plus", "5\n+5\n", true, "leading +", "+5"},
      {"past 2^53", "9007199254740993\n1\n", true, "more digits", "9007199254740993"},
      {"more decimals than a double", "0.30000000000000001\n", true, "more digits", "0.30000000000000001"},
      {"a trailing zero makes two codes one", "2025.1\n2025.10\n", true, "the same number as '2025.1'",
       "2025.10"},
      {"an exponent makes two texts one", "1000\n1e3\n", true, "the same number as '1000'", "1e3"},
      {"a trailing point", "5\n5.\n", true, "the same number as '5'", "5."},
      {"one number written one way", "2025.10\n2025.10\n2025.20\n", false, "", ""},
      {"decimals that differ, numbers that differ", "1.50\n2.5\n3\n", false, "", ""},
      {"2^53 itself", "9007199254740992\n", false, "", ""},
      {"zero, a leading point, a minus", "0\n0.5\n.25\n-.75\n", false, "", ""},
      {"exponents of different numbers", "1e3\n2E3\n", false, "", ""},
      // A column stores -0 as 0: with a zero written otherwise, two texts fold into one number.
      {"a negative zero and a zero", "0\n-0\n", true, "the same number as '0'", "-0"},
      {"a negative zero and a zero with a point", "0.0\n-0.0\n", true, "the same number as '0.0'", "-0.0"},
      {"a negative zero alone", "-0\n5\n", false, "", ""},
      {"a negative zero, and a number with and without its whole part", "-0.00\n0.50\n.50\n0.00\n", true,
       "the same number as '0.50'", ".50"},
      // Up to 17 significant digits that the double read writes alike lose nothing.
      {"17 digits that name the double", "0.10000000000000001\n0.25\n", false, "", ""},
      {"a whole number padded with zeros", "123456789000000000000\n5\n", false, "", ""},
      {"17 digits and the shortest text of one number", "0.1\n0.10000000000000001\n", true,
       "the same number as '0.1'", "0.10000000000000001"},
      {"18 digits", "0.100000000000000006\n", true, "more digits", "0.100000000000000006"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string csv = "B,C\n", expected = "B,C\n";
    std::string values = c.values;
    int row = 0;
    for (std::size_t at = 0; at < values.size();) {
      const std::size_t end = values.find('\n', at);
      std::string v = values.substr(at, end - at);
      csv += std::to_string(++row) + "," + v + "\n";
      std::string shown = v;
      if (shown.front() == '"') shown = shown.substr(1, shown.size() - 2);
      expected += std::to_string(row) + "," + shown + "\n";
      at = end + 1;
    }
    MessageRecorder rec;
    ASSERT_EQ(import(csv), 0) << rec.dump();
    ASSERT_EQ(columns_.size(), 2u);
    EXPECT_TRUE(columns_[0].numeric);
    EXPECT_EQ(columns_[1].numeric, !c.text);
    const HostMessage* m = rec.find(voq::msg132::kColumnKeptAsWritten);
    EXPECT_FALSE(rec.has(voq::msg132::kColumnReadAsText)) << rec.dump();
    if (c.why[0] == '\0') {
      EXPECT_EQ(m, nullptr) << rec.dump();
      continue;
    }
    ASSERT_NE(m, nullptr) << rec.dump();
    EXPECT_EQ(m->inserts.at(1), "C");
    EXPECT_EQ(m->inserts.at(3), c.first);
    EXPECT_NE(m->inserts.at(4).find(c.why), std::string::npos) << m->inserts.at(4);
    EXPECT_EQ(stored(), expected) << "each value as written";
  }
}

// What export writes, import reads back as the same number: random doubles of every magnitude
// (subnormals, the largest, -0), first imported from the 17 significant digits many tools write,
// then exported without a format and imported again, each bit for bit and the column numeric. A
// column stores -0 as 0.
TEST_F(CsvImport, ExportedNumbersReadBackBitForBit) {
  std::mt19937_64 draw(20261217);
  std::vector<double> given = {-0.0,
                               5e-324,
                               -2.2250738585072009e-308,
                               2.2250738585072014e-308,
                               1.7976931348623157e308,
                               -1.7976931348623157e308,
                               1.23456789e20,
                               0.1,
                               0.30000000000000004,
                               1e21,
                               999999999999999900000.0,
                               1e-6,
                               9.999999999999999e-7,
                               9007199254740993.0,
                               123456789012345678.0};
  while (given.size() < 3000) {
    const uint64_t bits = draw();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v) || v == 0) continue;
    // Every magnitude, and the short decimals of amounts among them.
    given.push_back(given.size() % 3 == 0 ? std::round(v * 100) / 100 : v);
    if (!std::isfinite(given.back()) || given.back() == 0) given.pop_back();
  }
  std::string csv = "N,X\n";
  for (std::size_t i = 0; i < given.size(); ++i) {
    char b[64];
    std::snprintf(b, sizeof b, "%.17g", given[i]);
    csv += std::to_string(i) + "," + b + "\n";
  }
  // What the column holds: the doubles given, -0 as 0.
  auto held = [&] {
    std::vector<uint64_t> bits;
    DataSet* ds = host_dataset_open("CLIB.T", kDataSetInput);
    EXPECT_NE(ds, nullptr);
    if (ds == nullptr) return bits;
    while (host_dataset_next(ds) == 0) {
      double v = 0;
      EXPECT_EQ(yvget1f(ds, 2, &v), 0);
      uint64_t b;
      std::memcpy(&b, &v, sizeof b);
      bits.push_back(b);
    }
    yoclose(ds, 0);
    return bits;
  };
  std::vector<uint64_t> expected;
  for (double v : given) {
    const double stored_as = v == 0 ? 0.0 : v;
    uint64_t b;
    std::memcpy(&b, &stored_as, sizeof b);
    expected.push_back(b);
  }
  MessageRecorder rec;
  ASSERT_EQ(import(csv), 0) << rec.dump();
  ASSERT_TRUE(columns_.at(1).numeric) << rec.dump();
  ASSERT_EQ(held(), expected);
  // Exported as the data set holds it, and imported again.
  ASSERT_EQ(host_export_csv("CLIB.T", (dir_ / "round.csv").string(), nullptr, CsvExportOptions{}), 0);
  std::ifstream in(dir_ / "round.csv", std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), {});
  rec.clear();
  ASSERT_EQ(import(written), 0) << rec.dump();
  EXPECT_TRUE(columns_.at(1).numeric) << rec.dump();
  EXPECT_FALSE(rec.has(voq::msg132::kColumnKeptAsWritten)) << rec.dump();
  EXPECT_EQ(held(), expected);
}

// numbers= reads the columns named as numbers whatever forms they hold; a field there that is no
// number fails the import, naming it, and keeps the data set that was there.
TEST_F(CsvImport, ColumnsNamedAsNumbersAreNumbers) {
  CsvImportOptions options;
  options.number_columns = {"code"};
  options.columns = &columns_;
  auto import_numbers = [&](const std::string& text) {
    std::ofstream(dir_ / "in.csv", std::ios::binary) << text;
    int64_t rows = 0;
    return host_import_csv((dir_ / "in.csv").string(), "CLIB.T", &rows, options);
  };
  MessageRecorder rec;
  ASSERT_EQ(import_numbers("Code,Name\n0010,a\n10,b\n-0,c\n+5,d\n"), 0) << rec.dump();
  EXPECT_TRUE(columns_.at(0).numeric);
  EXPECT_FALSE(rec.has(voq::msg132::kColumnKeptAsWritten)) << rec.dump();
  EXPECT_EQ(stored(), "CODE,NAME\n10,a\n10,b\n0,c\n5,d\n");
  rec.clear();
  EXPECT_NE(import_numbers("Code,Name\n1,a\nx7,b\n"), 0);
  const HostMessage* m = rec.find(voq::msg132::kFileLineError);
  ASSERT_NE(m, nullptr) << rec.dump();
  EXPECT_EQ(m->inserts.at(1), "3");
  EXPECT_NE(m->inserts.at(2).find("numbers=, but its field 'x7' is no number"), std::string::npos)
      << m->inserts.at(2);
  EXPECT_EQ(stored(), "CODE,NAME\n10,a\n10,b\n0,c\n5,d\n") << "the data set before stays";
  options.text_columns = {"CODE"};
  EXPECT_NE(import_numbers("Code,Name\n1,a\n"), 0);
}

// A file that is not UTF-8 is refused, naming its encoding and how to convert it, before anything is
// written: UTF-16 and UTF-32 at their first bytes, Latin-1 at its first text that is not UTF-8.
TEST_F(CsvImport, AFileThatIsNotUtf8IsRefusedNamingItsEncoding) {
  ASSERT_EQ(import("NAME,AMOUNT\nold,1\n"), 0);
  const std::string before = stored();
  auto utf16 = [](const std::string& ascii, bool big, bool mark) {
    std::string out = mark ? (big ? std::string("\xFE\xFF") : std::string("\xFF\xFE")) : std::string();
    for (char ch : ascii) out += big ? std::string{'\0', ch} : std::string{ch, '\0'};
    return out;
  };
  struct Case {
    const char* name;
    std::string bytes;
    int64_t line;
    const char* says;
  };
  const Case kCases[] = {
      {"UTF-16 little-endian", utf16("NAME,AMOUNT\nCafe,1\n", false, true), 1,
       "the file is written in UTF-16 (little-endian, with a byte-order mark), and import reads UTF-8 only"},
      {"UTF-16 big-endian", utf16("NAME,AMOUNT\nCafe,1\n", true, true), 1, "UTF-16 (big-endian, with a"},
      {"UTF-16 without a mark", utf16("NAME,AMOUNT\nCafe,1\n", false, false), 1, "UTF-16 (little-endian)"},
      {"UTF-32", std::string("\xFF\xFE\0\0N\0\0\0", 8), 1, "UTF-32 (little-endian"},
      {"Latin-1", "NAME,AMOUNT\nabc,1\nCaf\xE9,2\n", 3,
       "column NAME holds the byte 0xE9 ('Caf?'), which is not UTF-8"},
      {"Latin-1 in a name", "CAF\xC9,AMOUNT\nabc,1\n", 1, "the byte 0xC9"},
      {"a stray continuation byte", "NAME,AMOUNT\n\x80x,1\n", 2, "Latin-1 (ISO 8859-1) or Windows-1252"},
      {"an overlong form", "NAME,AMOUNT\n\xC0\xAF,1\n", 2, "the byte 0xC0"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MessageRecorder rec;
    EXPECT_NE(import(c.bytes), 0);
    const HostMessage* m = rec.find(voq::msg132::kFileLineError);
    ASSERT_NE(m, nullptr) << rec.dump();
    EXPECT_EQ(m->inserts.at(1), std::to_string(c.line));
    EXPECT_NE(m->inserts.at(2).find(c.says), std::string::npos) << m->inserts.at(2);
    EXPECT_NE(m->inserts.at(2).find("iconv -f "), std::string::npos) << m->inserts.at(2);
    EXPECT_EQ(stored(), before);
  }
  // UTF-8 itself, with and without its byte-order mark, and every length of sequence, is read.
  MessageRecorder rec;
  ASSERT_EQ(import("\xEF\xBB\xBFNAME,AMOUNT\nCaf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80,1\n"), 0)
      << rec.dump();
  EXPECT_EQ(stored(), "NAME,AMOUNT\nCaf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80,1\n");
}

// A column of amounts written with a decimal comma (or thousands separators) becomes text: the import
// says so, naming the first such value; a column of codes with a comma among names is not warned about.
TEST_F(CsvImport, AmountsWithACommaAreNamed) {
  MessageRecorder rec;
  ASSERT_EQ(import("Acct,Amount\n4000,\"1,5\"\n4100,\"1.234,50\"\n5000,-3\n"), 0) << rec.dump();
  EXPECT_FALSE(columns_[1].numeric);
  const HostMessage* m = rec.find(voq::msg132::kColumnOfCommaAmounts);
  ASSERT_NE(m, nullptr) << rec.dump();
  EXPECT_EQ(m->inserts.at(1), "AMOUNT");
  EXPECT_EQ(m->inserts.at(2), "2");
  EXPECT_EQ(m->inserts.at(3), "2");
  EXPECT_EQ(m->inserts.at(4), "1,5");
  rec.clear();
  ASSERT_EQ(import("Code,Name\n1,\"North, east\"\n2,\"1,5 litres\"\n3,South\n"), 0) << rec.dump();
  EXPECT_FALSE(rec.has(voq::msg132::kColumnOfCommaAmounts)) << rec.dump();
}

// text= reads the columns named as text whatever they hold, without a warning; a name the header
// lacks is refused.
TEST_F(CsvImport, ColumnsNamedAsTextAreText) {
  MessageRecorder rec;
  ASSERT_EQ(import("Acct,Amount\n0100,5\n200,6\n", {"acct"}), 0) << rec.dump();
  EXPECT_FALSE(columns_[0].numeric);
  EXPECT_TRUE(columns_[1].numeric);
  EXPECT_FALSE(rec.has(voq::msg132::kColumnKeptAsWritten)) << rec.dump();
  EXPECT_EQ(stored(), "ACCT,AMOUNT\n0100,5\n200,6\n");
  // A column of IDs, mostly numbers among a few names, is text as asked, and not warned about; unasked,
  // the import says it became text.
  const std::string ids = "NODE_ID,SIGN\nACCOUNT,3\nNET,1\n4000,1\n4100,1\n5000,-1\n";
  rec.clear();
  ASSERT_EQ(import(ids, {"NODE_ID"}), 0) << rec.dump();
  EXPECT_FALSE(rec.has(voq::msg132::kColumnReadAsText)) << rec.dump();
  ASSERT_EQ(import(ids), 0) << rec.dump();
  EXPECT_TRUE(rec.has(voq::msg132::kColumnReadAsText)) << rec.dump();
  ASSERT_EQ(import("Acct,Amount\n100,5\n", {"amount", "ACCT"}), 0);
  EXPECT_FALSE(columns_[0].numeric);
  EXPECT_FALSE(columns_[1].numeric);
  rec.clear();
  EXPECT_NE(import("Acct,Amount\n100,5\n", {"CODE"}), 0);
  const HostMessage* m = rec.find(voq::msg132::kFileLineError);
  ASSERT_NE(m, nullptr) << rec.dump();
  EXPECT_NE(m->inserts.at(2).find("CODE"), std::string::npos) << m->inserts.at(2);
}

// A numeric column of whole numbers that need more than 12 characters gets the BEST format that
// shows the longest of them whole; shorter ones and fractions keep no format (BEST would show a
// fraction with more digits than were written wherever its width leaves room).
TEST_F(CsvImport, LongNumbersGetAFormatThatShowsThemWhole) {
  ASSERT_EQ(import("EAN,SHARE,AMOUNT,HUGE,BIG\n4006381333931,0.123456789012,12.5,1e40,-1234567890123456\n"
                   "4006381333948,0.123456789013,-3,2,0\n"),
            0);
  EXPECT_EQ(format_of("EAN"), "BEST13.");
  EXPECT_EQ(format_of("SHARE"), "");
  EXPECT_EQ(format_of("AMOUNT"), "");
  EXPECT_EQ(format_of("HUGE"), "") << "1e+40 fits the default width";
  EXPECT_EQ(format_of("BIG"), "BEST17.");
  for (const char* variable : {"EAN"}) {
    DataSet* ds = host_dataset_open("CLIB.T", kDataSetInput);
    ASSERT_NE(ds, nullptr);
    int16_t number = 0;
    std::string name = variable;
    name.resize(8, ' ');
    ASSERT_EQ(yvfind(ds, name.data(), &number), 0);
    std::vector<std::string> shown;
    while (host_dataset_next(ds) == 0) {
      VariableAttributes a;
      yvname(ds, number, &a);
      double v = 0;
      ASSERT_EQ(yvget1f(ds, number, &v), 0);
      std::string text;
      ASSERT_TRUE(host_format_number(v, "BEST" + std::to_string(a.format_width) + ".", &text));
      shown.push_back(host_trim(text));
    }
    yoclose(ds, 0);
    EXPECT_EQ(shown, (std::vector<std::string>{"4006381333931", "4006381333948"})) << variable;
  }
}

// A field and a line are bounded: input that never ends a line is refused at the bound with its
// line, without reading on.
TEST_F(CsvImport, AFieldAndALineAreBounded) {
  struct Case {
    const char* name;
    std::string path;  // empty: the file written from text
    std::string text;
    const char* says;
    int64_t line;
  };
  std::string wide;  // a line of 600 fields of 30,000 bytes
  for (int i = 0; i < 600; ++i) wide += (i ? "," : "") + std::string(30000, 'w');
  const Case kCases[] = {
      {"an endless device", "/dev/zero", "", "field of column 1 is longer than 32767", 1},
      {"a long quoted field", "", "A,B\n1,\"" + std::string(kCsvMaxField + 1, 'x') + "\"\n",
       "field of column 2 is longer than 32767", 2},
      {"a long unquoted field", "", "A\nx\n" + std::string(kCsvMaxField + 1, 'x') + "\n",
       "field of column 1 is longer than 32767", 3},
      {"a line too long", "", "A\n1\n" + wide + "\n", "line is longer than 16777216", 3},
      {"a line of too many fields", "", "A\n1\n" + std::string(kCsvMaxFields + 5, ',') + "\n",
       "more than 32767 fields", 3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string path = c.path;
    if (path.empty()) {
      path = (dir_ / "in.csv").string();
      std::ofstream(path, std::ios::binary) << c.text;
    }
    MessageRecorder rec;
    int64_t rows = 0;
    EXPECT_NE(host_import_csv(path, "CLIB.T", &rows), 0);
    const HostMessage* m = rec.find(voq::msg132::kFileLineError);
    ASSERT_NE(m, nullptr) << rec.dump();
    EXPECT_EQ(m->inserts.at(1), std::to_string(c.line));
    EXPECT_NE(m->inserts.at(2).find(c.says), std::string::npos) << m->inserts.at(2);
    EXPECT_FALSE(fs::exists(dir_ / "t.sqlite"));
  }
}

}  // namespace
