// Data sets: define, write, close, open, read; where clauses; index keys; update; formats.
#include "voqhost/dataset.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/test_dir.h"
#include "voqhost/catalog.h"
#include "voqhost/formats.h"
#include "voqhost/messages.h"
#include "voqhost/strings.h"

namespace fs = std::filesystem;

namespace {

// Row layout of the test data set: VALUE double @0, NAME char(10) @8, CODE char(4) @18, N double @24.
struct Row {
  double value;
  char name[10];
  char code[4];
  // Takes bytes 22 and 23, so the gap before the double is a named member and the blank fill in
  // row() covers it like the rest.
  char pad[2];
  double n;
};
// The put lists pass the offsets 0, 8, 18 and 24 as plain numbers, so a changed Row needs the
// define() calls in write() and in the keyed update test changed with it. This check catches a
// shift of the last member at compile time.
static_assert(offsetof(Row, n) == 24);

// Gives each test its own empty directory bound to the library DLIB. write() fills a data set
// through the put-list calls and select() reads it back through a where clause, so a test states
// rows and expected names and leaves the call order to the helpers.
class DataSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_test_dir("ds");
    ASSERT_EQ(host_define_library("DLIB", dir_), 0);
  }
  // The library name goes before its directory does, so DLIB does not outlive the files it stands
  // for.
  void TearDown() override {
    host_undefine_library("DLIB");
    fs::remove_all(dir_);
  }

  // The names are fixed fields of eight bytes, padded with blanks and without a terminator:
  // "sample" is stored as "sample" and two blanks. The resize also cuts a longer member name to
  // eight, so the copy stays within the field.
  static DataSetDescriptor descriptor(const char* member, int mode) {
    DataSetDescriptor d{};
    std::memcpy(d.library, "DLIB    ", 8);
    std::string m = member;
    m.resize(8, ' ');
    std::memcpy(d.member, m.data(), 8);
    std::memcpy(d.type, "DATA    ", 8);
    d.mode = mode;
    d.minus_one = -1;
    d.one = 1;
    return d;
  }

  // Binds one variable to a byte offset in the caller's row. yvnamei has to come first: name and
  // label are copied over what it set, without a terminator, and the bytes behind them stay as it
  // left them. Neither copy is bounded, so callers keep both texts within their fields. A failed
  // ASSERT leaves this helper, not the test that called it.
  static void define(PutList* pl, const char* name, int type, int offset, int length,
                     const char* label = "") {
    VariableAttributes a;
    yvnamei(&a);
    std::memcpy(a.name, name, std::strlen(name));
    a.type = static_cast<uint8_t>(type);
    std::memcpy(a.label, label, std::strlen(label));
    a.length = static_cast<int16_t>(length);
    ASSERT_EQ(yvputd(pl, &a, offset, 0, length), 0) << name;
  }

  // Blanks go in first, so short texts end up padded to the full field with no terminator; longer
  // ones are cut at 10 and 4 bytes. The numbers must be stored after the fill, which would
  // otherwise overwrite them.
  static Row row(double value, const char* name, const char* code, double n) {
    Row r;
    std::memset(&r, ' ', sizeof r);
    r.value = value;
    std::memcpy(r.name, name, std::min<std::size_t>(std::strlen(name), 10));
    std::memcpy(r.code, code, std::min<std::size_t>(std::strlen(code), 4));
    r.n = n;
    return r;
  }

  // Writes the sample data set "sample" with the given rows.
  void write(const std::vector<Row>& rows, const char* member = "sample") {
    DataSetDescriptor d = descriptor(member, kDataSetOutput);
    DataSet* ds = nullptr;
    ASSERT_EQ(yoopen(&ds, &d), 0);
    PutList* pl = nullptr;
    // The count given here matches the four define() calls below; yvpute then ends the list, and
    // only after that are rows put through it.
    ASSERT_EQ(yvputi(ds, 4, &pl), 0);
    define(pl, "VALUE", kVariableNumeric, 0, 8, "The value");
    define(pl, "NAME", kVariableCharacter, 8, 10);
    define(pl, "CODE", kVariableCharacter, 18, 4);
    define(pl, "N", kVariableNumeric, 24, 8);
    ASSERT_EQ(yvpute(pl), 0);
    ASSERT_EQ(host_dataset_set_type(ds, "FDBMERGE", "merge input"), 0);
    for (const Row& r : rows) {
      // yyvput picks the values out of the row at the defined offsets, and host_dataset_add then
      // appends them as one observation. The same list serves every row.
      ASSERT_EQ(yyvput(pl, &r), 0);
      ASSERT_EQ(host_dataset_add(ds), 0);
    }
    // The order CODE, NAME fixes the layout of the search keys built in the keyed tests: the CODE
    // part comes first, then the NAME part.
    ASSERT_EQ(host_dataset_define_index(ds, "BYCODE", {"CODE", "NAME"}), 0);
    // A second argument of 0 keeps what was written; tests that want to drop their output pass 1.
    ASSERT_EQ(yoclose(ds, 0), 0);
  }

  // The NAME values read with a where clause (empty = none), joined by commas.
  std::string select(const std::string& where) {
    // The clause is put into the option text as it is, so a closing parenthesis in it can end the
    // where= option early. OptionsGiveTypeAndWhere relies on this.
    DataSet* ds = host_dataset_open(where.empty() ? "DLIB.SAMPLE" : "DLIB.SAMPLE(where=(" + where + "))",
                                    kDataSetInput);
    // A marker of its own keeps a failed open apart from a clause that is accepted but selects no
    // rows, which gives an empty text.
    if (ds == nullptr) return "<refused>";
    int16_t name = 0;
    EXPECT_EQ(yvfind(ds, "NAME    ", &name), 0);
    std::string out;
    long st;
    while ((st = host_dataset_next(ds)) == 0) {
      // One byte more than the length passed to yvget1c, for the terminator that the conversion to
      // std::string needs.
      char buf[201];
      EXPECT_EQ(yvget1c(ds, name, 200, buf), 0);
      // The comma depends on the text gathered so far, so a blank name in front leaves no trace,
      // and a single row with a blank name looks the same as no row.
      out += (out.empty() ? "" : ",") + std::string(buf);
    }
    // The loop stops on any nonzero status, so this tells the normal end of data from a read
    // error.
    EXPECT_EQ(yofprc(ds, st, 1, 0), kHostDataSetEnd);
    yoclose(ds, 0);
    return out;
  }

  // The rows are picked for the where tests: a missing number in each numeric column, both kinds
  // of quote inside names, a blank CODE, codes that repeat, and "alpha  x", which shares its start
  // with "alpha" and has two blanks inside.
  std::vector<Row> sample() {
    double m = host_missing_value();
    return {row(1.5, "alpha", "A", 1), row(-2, "beta", "B", m),     row(m, "gamma", "A", 3),
            row(10, "it's", "C", 4),   row(0, "say \"hi\"", "", 5), row(100, "alpha  x", "B", 6)};
  }

  fs::path dir_;
};

// Checks what write() stored in three steps: the data set's own attributes, the variables'
// attributes, then the values, row by row against sample().
TEST_F(DataSetTest, RoundTripsEveryTypeWithMissingValues) {
  write(sample());
  DataSetDescriptor d = descriptor("sample", kDataSetInput);
  DataSet* ds = nullptr;
  ASSERT_EQ(yoopen(&ds, &d), 0);
  char info[120];
  // Item 13 returns the type, 14 the label and 12 the member name. Each comparison takes one blank
  // past the text, which shows that the field is blank-padded. The member name comes back in upper
  // case although it was given as "sample".
  ASSERT_EQ(yoinfo(ds, 13, info, 120), 0);
  EXPECT_EQ(std::string(info, 9), "FDBMERGE ");
  ASSERT_EQ(yoinfo(ds, 14, info, 120), 0);
  EXPECT_EQ(std::string(info, 12), "merge input ");
  ASSERT_EQ(yoinfo(ds, 12, info, 120), 0);
  EXPECT_EQ(std::string(info, 7), "SAMPLE ");
  ASSERT_EQ(host_dataset_variable_count(ds), 4);

  VariableAttributes a;
  // Variables are numbered from 1 in the order they were defined, so 1 is VALUE and 2 is NAME.
  ASSERT_EQ(yvname(ds, 1, &a), 0);
  EXPECT_EQ(std::string(a.name, 8), "VALUE   ");
  EXPECT_EQ(a.type, kVariableNumeric);
  EXPECT_EQ(std::string(a.label, 10), "The value ");
  ASSERT_EQ(yvname(ds, 2, &a), 0);
  EXPECT_EQ(a.type, kVariableCharacter);
  EXPECT_EQ(a.length, 10);
  int16_t n = 0;
  EXPECT_NE(yvfind(ds, "NOPE    ", &n), 0);

  // Read everything back through a read list into a row of the caller.
  ReadList* rl = nullptr;
  ASSERT_EQ(yvgeti(ds, 4, &rl), 0);
  Row got;
  // Each call ties a variable number to an address in got, and every later yyvget writes there.
  // got therefore has to live as long as the list is in use.
  ASSERT_EQ(yvgetd(rl, 1, &got.value, 8, kGetRaw), 0);
  ASSERT_EQ(yvgetd(rl, 2, got.name, 10, kGetRaw), 0);
  ASSERT_EQ(yvgetd(rl, 3, got.code, 4, kGetRaw), 0);
  ASSERT_EQ(yvgetd(rl, 4, &got.n, 8, kGetRaw), 0);
  ASSERT_EQ(yvgete(rl), 0);
  std::vector<Row> want = sample();
  std::size_t i = 0;
  long st;
  while ((st = host_dataset_next(ds)) == 0) {
    // Stops before want is indexed past its end should the data set return more rows than were
    // written.
    ASSERT_LT(i, want.size());
    ASSERT_EQ(yyvget(rl, 0), 0);
    const Row& w = want[i++];
    EXPECT_EQ(std::string(got.name, 10), std::string(w.name, 10));
    EXPECT_EQ(std::string(got.code, 4), std::string(w.code, 4));
    // Both numeric columns go through the same check, each paired as value read and value
    // expected.
    for (auto [x, y] : {std::pair{got.value, w.value}, std::pair{got.n, w.n}}) {
      // The missing value is a NaN, which compares unequal even to itself, so its 64 bits are
      // copied out and compared as an integer.
      if (host_is_missing(y)) {
        uint64_t bits;
        std::memcpy(&bits, &x, 8);
        EXPECT_EQ(bits, 0xFFFFD10000000000ULL) << "missing comes back as the host missing value";
      } else {
        EXPECT_EQ(x, y);
      }
    }
  }
  EXPECT_EQ(i, want.size());
  EXPECT_EQ(st, kHostDataSetEnd);
  EXPECT_EQ(yofprc(ds, st, 1, 0), kHostDataSetEnd) << "end of data is not an error";
  EXPECT_EQ(yoclose(ds, 0), 0);
}

// An open output must not disturb readers, and closing it with 1 must leave the earlier data set
// as the single file in the library.
TEST_F(DataSetTest, OutputIsInvisibleUntilCloseAndDiscardKeepsTheOld) {
  write({row(1, "one", "A", 1)});
  DataSetDescriptor d = descriptor("sample", kDataSetOutput);
  DataSet* ds = nullptr;
  ASSERT_EQ(yoopen(&ds, &d), 0);
  PutList* pl = nullptr;
  ASSERT_EQ(yvputi(ds, 1, &pl), 0);
  // The new definition has no NAME variable, so select() would fail to find it if the unfinished
  // output were already visible.
  define(pl, "OTHER", kVariableNumeric, 0, 8);
  ASSERT_EQ(yvpute(pl), 0);
  EXPECT_EQ(select(""), "one");
  ASSERT_EQ(yoclose(ds, 1), 0);
  EXPECT_EQ(select(""), "one");
  std::size_t files = 0;
  // The expected file counts 1 and any other counts 100, so a sum of 1 proves both that it is
  // there and that nothing else is. One leftover beside it would give 101.
  for (auto& f : fs::directory_iterator(dir_)) files += f.path().filename() == "sample.sqlite" ? 1 : 100;
  EXPECT_EQ(files, 1u);

  MessageRecorder rec;
  DataSetDescriptor in = descriptor("absent", kDataSetInput);
  // ds still holds the pointer closed above, so the null check that follows shows that a failed
  // open clears the caller's pointer.
  EXPECT_EQ(yoopen(&ds, &in), kHostDataSetNotFound);
  EXPECT_EQ(ds, nullptr);
  // A name with path parts is refused as a bad name, with a status different from that of a data
  // set that is not found.
  DataSetDescriptor bad = descriptor("../x", kDataSetOutput);
  EXPECT_EQ(yoopen(&ds, &bad), kHostDataSetBadName);
}

// A data set holds at most 1,999 variables: one more is refused by name and number, and the data set
// that was there stays; the most is written.
TEST_F(DataSetTest, TooManyVariablesAreRefusedNamingTheLimit) {
  write({row(1, "one", "A", 1)});
  // The refused count has to come first: its check needs the row "one" still in place, and the
  // accepted run with 1999 replaces that data set.
  for (const int count : {2000, 1999}) {
    SCOPED_TRACE(count);
    MessageRecorder rec;
    DataSetDescriptor d = descriptor("sample", kDataSetOutput);
    DataSet* ds = nullptr;
    ASSERT_EQ(yoopen(&ds, &d), 0);
    PutList* pl = nullptr;
    ASSERT_EQ(yvputi(ds, count, &pl), 0);
    for (int v = 0; v < count; ++v)
      define(pl, ("V" + std::to_string(v + 1)).c_str(), kVariableNumeric, 8 * v, 8);
    // yvputi and each yvputd succeed even for 2000 variables; the limit is reported when the list
    // is ended.
    const long defined = yvpute(pl);
    // A refused definition is closed with 1, which drops the output; closing with 0 is kept for
    // the accepted one.
    yoclose(ds, defined == 0 ? 0 : 1);
    if (count == 2000) {
      EXPECT_NE(defined, 0);
      const HostMessage* m = rec.find(voq::msg132::kDataSetFailed);
      ASSERT_NE(m, nullptr) << rec.dump();
      EXPECT_EQ(m->inserts.at(1), "it would have 2000 variables, and a data set holds at most 1999");
      EXPECT_EQ(select(""), "one") << "the data set that was there stays";
    } else {
      EXPECT_EQ(defined, 0) << rec.dump();
      DataSet* in = host_dataset_open("DLIB.SAMPLE", kDataSetInput);
      ASSERT_NE(in, nullptr);
      EXPECT_EQ(host_dataset_variable_count(in), 1999);
      yoclose(in, 0);
    }
  }
}

TEST_F(DataSetTest, WhereClausesSelectTheIntendedRows) {
  write(sample());
  MessageRecorder rec;
  struct Case {
    const char* where;
    const char* names;
  };
  // All cases run on sample(). For "value + n > 10" the sums are 1.5 + 1 = 2.5, 10 + 4 = 14, 0 + 5
  // = 5 and 100 + 6 = 106, which leaves "it's" and "alpha  x"; the two rows with a missing operand
  // are not selected. In "not (code = 'A') and value > 0" the not covers just the parentheses, so
  // both conditions must hold.
  static const Case kCases[] = {
      {"", "alpha,beta,gamma,it's,say \"hi\",alpha  x"},
      {"value > 1", "alpha,it's,alpha  x"},
      {"value < 0", "beta,gamma"},  // missing is below every number
      {"value = .", "gamma"},
      {"value ne .", "alpha,beta,it's,say \"hi\",alpha  x"},
      {"code = 'A'", "alpha,gamma"},
      {"code = 'A   '", "alpha,gamma"},  // trailing blanks do not count
      {"code = ' A'", ""},
      {"code = ''", "say \"hi\""},
      {"name = 'it''s'", "it's"},
      {"name = \"it's\"", "it's"},
      {"name = 'say \"hi\"'", "say \"hi\""},
      {"name = \"say \"\"hi\"\"\"", "say \"hi\""},
      {"name = 'alpha' or n >= 6", "alpha,alpha  x"},
      {"not (code = 'A') and value > 0", "it's,alpha  x"},
      {"code in ('A', 'C')", "alpha,gamma,it's"},
      {"code not in ('A', 'C')", "beta,say \"hi\",alpha  x"},
      {"value * 2 = 3", "alpha"},
      {"value + n > 10", "it's,alpha  x"},
      {"put(value, 5.1) = '1.5'", "alpha"},
      {"put(n, z3.) = '004'", "it's"},
      {"name = 'x'' or ''1''=''1'", ""},  // the quote stays inside the text
      {"NAME eq 'beta'", "beta"},
  };
  for (const Case& c : kCases) EXPECT_EQ(select(c.where), c.names) << "where " << c.where;

  // One case for each kind of refusal: a number compared with text, an unknown variable, a missing
  // operand, an unclosed quote, an unknown format, and more text after a complete expression.
  static const char* kRefused[] = {"value = 'x'",
                                   "nosuch = 1",
                                   "value >",
                                   "name = 'open",
                                   "put(value, bogus.) = '1'",
                                   "value = 1; drop table observations"};
  for (const char* w : kRefused) EXPECT_EQ(select(w), "<refused>") << w;
  // Run after all the refusals, so it also shows that the last clause, with its drop table text,
  // changed nothing.
  EXPECT_EQ(select(""), "alpha,beta,gamma,it's,say \"hi\",alpha  x") << "the data set is intact";
}

TEST_F(DataSetTest, DeepWhereClausesAreRefusedWithAMessageAndModerateOnesWork) {
  write(sample());
  auto repeat = [](const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
  };
  // Moderate nesting and chains still select the right rows.
  EXPECT_EQ(select(repeat("(", 100) + "value > 1" + repeat(")", 100)), "alpha,it's,alpha  x");
  // An even number of negations cancels out, so 100 of them leave "value > 1" as it was. The same
  // holds for the 100 minus signs in the next check.
  EXPECT_EQ(select(repeat("not ", 100) + "value > 1"), "alpha,it's,alpha  x");
  EXPECT_EQ(select("value > " + repeat("- ", 100) + "1"), "alpha,it's,alpha  x");
  // A flat chain of 502 comparisons joined by or. Only the last is true for a row, the one with
  // value 10, so the whole chain has to be evaluated to find it.
  EXPECT_EQ(select("value = 99" + repeat(" or value = 99", 500) + " or value = 10"), "it's");
  // Far deeper than any stack holds: a clear refusal, never a crash.
  struct Case {
    std::string where;
    const char* says;
  };
  // The first five cases nest, each through a different construct: parentheses, not, ~, unary
  // minus and put(). The last two are flat but long and meet a separate limit with its own
  // wording, so the expected text shows which limit stopped the clause.
  const Case kDeep[] = {
      {repeat("(", 100000) + "value > 1" + repeat(")", 100000), "nested more than"},
      {repeat("not ", 100000) + "value > 1", "nested more than"},
      {repeat("~", 100000) + "value > 1", "nested more than"},
      {"value > " + repeat("-", 100000) + "1", "nested more than"},
      {repeat("put(", 100000) + "value" + repeat(", 5.) ", 100000) + "= '1'", "nested more than"},
      {"value = 1" + repeat(" or value = 1", 100000), "operators in a chain"},
      {"value" + repeat(" + 1", 100000) + " > 0", "operators in a chain"},
  };
  for (const Case& c : kDeep) {
    // A new recorder for each case, so a message left by an earlier clause cannot satisfy this
    // check.
    MessageRecorder rec;
    // The clauses run to hundreds of thousands of characters, so a failure shows just the first
    // 40.
    EXPECT_EQ(select(c.where), "<refused>") << c.where.substr(0, 40);
    EXPECT_NE(rec.dump().find(c.says), std::string::npos) << rec.dump();
  }
}

// An open for output holds the data set against other writers until it is closed, while readers go
// on seeing the last version that was closed with 0.
TEST_F(DataSetTest, ASecondWriterIsRefusedAsInUseUntilTheFirstCloses) {
  write(sample());
  DataSetDescriptor d = descriptor("sample", kDataSetOutput);
  DataSet* first = nullptr;
  ASSERT_EQ(yoopen(&first, &d), 0);
  {
    MessageRecorder rec;
    DataSet* second = nullptr;
    EXPECT_EQ(yoopen(&second, &d), kHostDataSetInUse);
    EXPECT_EQ(second, nullptr);
    EXPECT_TRUE(rec.has(voq::msg132::kDataSetInUse)) << rec.dump();
    // Opening for update counts as writing too and gets the same status as a second output.
    DataSetDescriptor u = descriptor("sample", kDataSetUpdate);
    EXPECT_EQ(yoopen(&second, &u), kHostDataSetInUse);
  }
  EXPECT_EQ(select("code = 'C'"), "it's") << "readers keep the committed version";
  ASSERT_EQ(yoclose(first, 1), 0);
  // write() asserts that its open succeeds, so this fails if the discarded output still held the
  // data set.
  write(sample());  // free again
  EXPECT_EQ(select("code = 'C'"), "it's");
}

// Builds a clause in pieces with yowprsi, yowprs and yowprst on a data set that is already open,
// then takes it away and reads a value as text.
TEST_F(DataSetTest, WhereClauseThroughTheParserCallsAndFormattedReads) {
  write(sample());
  DataSetDescriptor d = descriptor("sample", kDataSetInput);
  DataSet* ds = nullptr;
  ASSERT_EQ(yoopen(&ds, &d), 0);
  for (int pass = 0; pass < 2; ++pass) {  // applied again on every lookup
    ASSERT_EQ(yowprsi(), 0);
    // The pieces are joined as they are, so the blank at the end is what separates "and" from
    // "value" in the next one.
    const char* w = "code = 'B' and ";
    ASSERT_EQ(yowprs(w, static_cast<int>(std::strlen(w))), 0);
    // The text is passed with its length, here 10 characters. Of the two rows with code B, -2
    // fails this condition and 100 passes.
    ASSERT_EQ(yowprs("value > 50", 10), 0);
    // Setting the clause also starts the reading over: the first pass ends at the end of the data,
    // yet the second finds the same row again.
    ASSERT_EQ(yowprst(ds, 0, 0), 0);
    ASSERT_EQ(host_dataset_next(ds), 0);
    double v = 0;
    ASSERT_EQ(yvget1f(ds, 1, &v), 0);
    EXPECT_EQ(v, 100);
    EXPECT_EQ(host_dataset_next(ds), kHostDataSetEnd);
  }
  // Starting a new clause and applying it without any text removes the old one, so the next read
  // returns the first row, with 1.5.
  ASSERT_EQ(yowprsi(), 0);
  ASSERT_EQ(yowprst(ds, 0, 0), 0);
  ReadList* rl = nullptr;
  ASSERT_EQ(yvgeti(ds, 1, &rl), 0);
  char text[6];
  ASSERT_EQ(yvgetd(rl, 1, text, 6, kGetFormatted), 0);
  ASSERT_EQ(host_dataset_next(ds), 0);
  ASSERT_EQ(yyvget(rl, 0), 0);
  EXPECT_EQ(std::string(text, 6), "1.5   ");
  EXPECT_EQ(yoclose(ds, 0), 0);
}

// A row read without a where clause keeps its values in the read statement until asked for: every
// way of asking gives the same row, a keyed read in between moves to its row and sequential
// reading goes on after it.
TEST_F(DataSetTest, EveryReadOfTheCurrentRowAgreesAcrossKeyedReads) {
  write(sample());
  DataSetDescriptor d = descriptor("sample", kDataSetInput);
  DataSet* ds = nullptr;
  ASSERT_EQ(yoopen(&ds, &d), 0);
  const IndexKey* key = nullptr;
  // The key description from yikobtn is made current with yikset before yikpnt searches by it.
  ASSERT_EQ(yikobtn(ds, &key), 0);
  ASSERT_EQ(yikset(ds, key), 0);
  ReadList* rl = nullptr;
  ASSERT_EQ(yvgeti(ds, 3, &rl), 0);
  char name[10], shown[6];
  double n = 0;
  ASSERT_EQ(yvgetd(rl, 2, name, 10, kGetRaw), 0);
  // Variable 4 is bound twice, once as text and once as a number, so a single yyvget has to
  // deliver both forms from the same row.
  ASSERT_EQ(yvgetd(rl, 4, shown, 6, kGetFormatted), 0);
  ASSERT_EQ(yvgetd(rl, 4, &n, 8, kGetRaw), 0);
  // Reads the current row through the list and again with single calls, checks that they agree,
  // and returns "name/shown N". It does not move the position, so each call describes the row that
  // the step before it reached.
  auto row = [&] {
    EXPECT_EQ(yyvget(rl, 0), 0);
    char text[201];
    double value = 0;
    EXPECT_EQ(yvget1c(ds, 2, 200, text), 0);
    EXPECT_EQ(yvget1f(ds, 4, &value), 0);
    EXPECT_EQ(host_trim(name, 10), text) << "the read list and the single reads see one row";
    // Two missing values do not compare equal, so that case needs its own test.
    EXPECT_TRUE(value == n || (host_is_missing(value) && host_is_missing(n)));
    return std::string(text) + "/" + std::string(shown, 6);
  };
  ASSERT_EQ(host_dataset_next(ds), 0);
  EXPECT_EQ(row(), "alpha/1     ");
  ASSERT_EQ(host_dataset_next(ds), 0);
  EXPECT_EQ(row(), "beta/.     ") << "a missing number";
  // Each part of the key takes 16 bytes, padded with blanks, although the variables are 4 and 10
  // long: 1 + 15 for CODE and 4 + 12 for NAME make the 32 passed to yikpnt.
  std::string k = std::string("C") + std::string(15, ' ') + "it's" + std::string(12, ' ');
  ASSERT_EQ(yikpnt(ds, k.data(), 32), 0);
  EXPECT_EQ(row(), "it's/4     ");
  // The keyed read went from row 2 to row 4, so the next row is the fifth, not the third.
  ASSERT_EQ(host_dataset_next(ds), 0);
  EXPECT_EQ(row(), "say \"hi\"/5     ") << "sequential reading goes on after the found row";
  ASSERT_EQ(host_dataset_rewind(ds), 0);
  // After a rewind there is no current row until the next read, and the list reports that instead
  // of giving the old values again.
  EXPECT_EQ(yyvget(rl, 0), kHostDataSetNoObservation);
  ASSERT_EQ(host_dataset_next(ds), 0);
  EXPECT_EQ(row(), "alpha/1     ");
  EXPECT_EQ(yoclose(ds, 0), 0);
}

// Rewrites one row found by its key and appends another where the key is not found, through a put
// list that carries N alone.
TEST_F(DataSetTest, KeyedUpdateRewritesAndAppends) {
  write(sample());
  DataSetDescriptor d = descriptor("sample", kDataSetKeyedUpdate);
  DataSet* ds = nullptr;
  ASSERT_EQ(yoopen(&ds, &d), 0);
  const IndexKey* key = nullptr;
  ASSERT_EQ(yikobtn(ds, &key), 0);
  ASSERT_EQ(key->variables.size(), 2u);
  ASSERT_EQ(yikset(ds, key), 0);
  PutList* pl = nullptr;
  // A list with one variable makes the rewrite touch N only; select("n = 66") still finds the name
  // "alpha  x" afterwards.
  ASSERT_EQ(yvputi(ds, 1, &pl), 0);
  define(pl, "N", kVariableNumeric, 24, 8);
  ASSERT_EQ(yvpute(pl), 0);

  // Two rows have code B, so the name part of the key decides between them. The blanks fill both
  // parts to 16 bytes: 1 + 15 and 8 + 8.
  std::string k = std::string("B") + std::string(15, ' ') + "alpha  x" + std::string(8, ' ');
  ASSERT_EQ(yikpnt(ds, k.data(), 32), 0);
  // Just the 66 at offset 24 reaches the data set; the 0 and the texts are in no definition of
  // this list.
  Row r = row(0, "", "", 66);
  ASSERT_EQ(yyvput(pl, &r), 0);
  // youpd rewrites the row that yikpnt has just found, so the search has to come before it.
  ASSERT_EQ(youpd(ds), 0);

  std::string missing = std::string("Z") + std::string(15, ' ') + "new" + std::string(13, ' ');
  EXPECT_EQ(yikpnt(ds, missing.data(), 32), kHostDataSetKeyNotFound);
  r.n = 77;
  ASSERT_EQ(yyvput(pl, &r), 0);
  ASSERT_EQ(host_dataset_add(ds), 0);
  ASSERT_EQ(yoclose(ds, 0), 0);

  EXPECT_EQ(select("n = 66"), "alpha  x");
  EXPECT_EQ(select("n = 77"), "");
  EXPECT_EQ(select("n = 77 and name = ''"), "");
  // select() returns an empty text both for no row and for a row with a blank name, so the
  // appended row is read directly to prove that it exists.
  ds = host_dataset_open("DLIB.SAMPLE(where=(n = 77))", kDataSetInput);
  ASSERT_NE(ds, nullptr);
  EXPECT_EQ(host_dataset_next(ds), 0) << "the appended observation";
  // The count takes in all observations, 6 written and 1 appended, and not just the one the clause
  // selects.
  EXPECT_EQ(host_dataset_observation_count(ds), 7);
  yoclose(ds, 0);
}

TEST_F(DataSetTest, OptionsGiveTypeAndWhere) {
  write(sample());
  DataSetDescriptor d = descriptor("sample", kDataSetInput);
  // yoopt stores the clause in the descriptor, so it has to be called before yoopen, which then
  // applies it.
  ASSERT_EQ(yoopt(1, "where=(code='C')", &d), 0);
  DataSet* ds = nullptr;
  ASSERT_EQ(yoopen(&ds, &d), 0);
  ASSERT_EQ(host_dataset_next(ds), 0);
  EXPECT_EQ(host_dataset_next(ds), kHostDataSetEnd);
  yoclose(ds, 0);
  MessageRecorder rec;
  EXPECT_EQ(yoopt(1, "keep=(x)", &d), kHostDataSetBadOptions);
  EXPECT_EQ(yoopt(1, "where=(x", &d), kHostDataSetBadOptions);
  // An option given twice is refused by name: a second where= would replace the first.
  for (const char* twice : {"where=(n > 2) where=(n < 6)", "WHERE=(n > 2) type=A where=(n < 6)",
                            "type=A type=B", "label='a' label='b'"}) {
    // Without this the message of the previous text would still be found, and a missing refusal
    // would pass unseen.
    rec.clear();
    EXPECT_EQ(yoopt(1, twice, &d), kHostDataSetBadOptions) << twice;
    const HostMessage* m = rec.find(voq::msg132::kDataSetOptionsRefused);
    ASSERT_NE(m, nullptr) << twice;
    EXPECT_NE(m->inserts.at(0).find("is given twice"), std::string::npos) << m->inserts.at(0);
  }
  // Within select() this becomes where=(n > 2) where=(n < 6), a second where= made by the closing
  // parenthesis in the clause. The open is refused, as yoopt refuses the same text.
  EXPECT_EQ(select("n > 2) where=(n < 6"), "<refused>");
}

TEST(Formats, TextsForATableOfValues) {
  double m = host_missing_value();
  struct Case {
    double value;
    const char* format;
    const char* text;
  };
  // Each expected text has the full width of its format, leading blanks included. Dates are day
  // numbers with day 0 on 01JAN1970, so 19000 is 8 January 2022. PERCENT multiplies by 100 before
  // rounding, which turns 0.256 into 25.6%, and -0.004 rounds to zero and loses its sign.
  static const Case kCases[] = {
      {1234.567, "F10.2", "   1234.57"},
      {1234.567, "10.2", "   1234.57"},
      {-0.004, "6.2", "  0.00"},
      {m, "8.2", "       ."},
      {1234567, "COMMA10.", " 1,234,567"},
      {-1234.5, "COMMA9.1", " -1,234.5"},
      {1234.5, "DOLLAR10.2", " $1,234.50"},
      {0.256, "PERCENT7.1", "  25.6%"},
      {12345678, "F5.", "*****"},
      {1.0 / 3, "BEST8.", "0.333333"},
      {42, "BEST12.", "          42"},
      {7, "Z4.", "0007"},
      {-12, "NEGPAREN6.", "  (12)"},
      {0, "DATE9.", "01JAN1970"},
      {19000, "YYMMDD10.", "2022-01-08"},
      {19000, "MMDDYY8.", "01/08/22"},
      {19000, "MONYY7.", "JAN2022"},
      {19000, "YEAR4.", "2022"},
      {1e300, "F5.", "*****"},
      {123.456, "E10.", " 1.235E+02"},
  };
  for (const Case& c : kCases) {
    std::string out;
    ASSERT_TRUE(host_format_number(c.value, c.format, &out)) << c.format;
    EXPECT_EQ(out, c.text) << c.format << " " << c.value;
  }
  std::string s;
  EXPECT_TRUE(host_format_char("abc", "$5.", &s));
  EXPECT_EQ(s, "abc  ");
  // An unknown format name and a width of 0 are reported through the return value.
  EXPECT_FALSE(host_format_number(1, "NOSUCH8.", &s));
  EXPECT_FALSE(host_format_number(1, "F0.", &s));

  // zfmt and yfxpn fill exactly the width asked for, so the texts are compared by length and the
  // buffer has no room for a terminator.
  char text[8];
  zfmt(m, 8, 2, text);
  EXPECT_EQ(std::string(text, 8), "       .");
  zfmt(2.5, 8, 2, text);
  EXPECT_EQ(std::string(text, 8), "    2.50");
  // Code 301 is the COMMA family, 300, plus one decimal.
  yfxpn(1234.5, 8, 1, 301, text);
  EXPECT_EQ(std::string(text, 8), " 1,234.5");
}

// How figures are rounded and squeezed, worked out by hand: an exact half rounds away from zero (as
// ROUND does), a value that is no exact half in binary by what it holds (2.675 is 2.67499999...),
// and a figure too wide for its width falls back to E notation only where three significant digits
// fit, else to the overflow mark.
TEST(Formats, HalvesRoundAwayFromZeroAndTooWideFiguresOverflow) {
  struct Case {
    double value;
    const char* format;
    const char* text;
  };
  // In the cases that are too wide, decimals go first: 1234567.125 needs ten characters with two
  // decimals but fits "7.2" as 1234567. E notation with three significant digits takes eight
  // characters, or nine with a minus sign, which is why -123456789.5 overflows at width 8 and fits
  // at 9.
  static const Case kCases[] = {
      {0.5, "10.0", "         1"},
      {1.5, "10.0", "         2"},
      {2.5, "10.0", "         3"},
      {3.5, "10.0", "         4"},
      {4.5, "10.0", "         5"},
      {-2.5, "10.0", "        -3"},
      {-0.5, "10.0", "        -1"},
      {0.125, "8.2", "    0.13"},
      {-0.125, "8.2", "   -0.13"},
      {2.675, "8.2", "    2.67"},            // held as 2.67499999999999982236431605997495353221893310546875
      {1.005, "8.2", "    1.00"},            // held as 1.00499999999999989341858963598497211933135986328125
      {2500 * 0.001, "10.0", "         3"},  // 2,500 shown in thousands
      {2500, "COMMA10.", "     2,500"},
      {1234.5, "COMMA8.", "   1,235"},
      {-1234.5, "NEGPAREN8.", " (1,235)"},
      {0.125, "PERCENT8.1", "   12.5%"},
      {0.00125, "PERCENT8.2", "   0.13%"},
      {1.25, "E8.", " 1.3E+00"},
      {-1.25, "E8.", "-1.3E+00"},
      {0.5, "Z4.", "0001"},
      {2.5, "DOLLAR6.", "    $3"},
      {1e21, "F32.1", "        1000000000000000000000.0"},
      // Past 19 decimals the exact text is rounded: 2^-21 = 0.000000476837158203125 (21 decimals).
      {0x1p-21, "F25.20", "   0.00000047683715820313"},
      {-0x1p-21, "F25.20", "  -0.00000047683715820313"},
      // Too wide for w.d: fewer decimals, then E notation with at least three significant digits.
      {1234567.125, "5.2", "*****"},
      {1234567.125, "7.2", "1234567"},
      {1234567.125, "8.3", " 1234567"},
      {123456789.5, "8.2", "1.23E+08"},
      {-123456789.5, "8.2", "********"},
      {-123456789.5, "9.2", "-1.23E+08"},
      {112500000, "BEST8.", "1.13E+08"},  // an exact half in E notation
      {998500000, "BEST8.", "9.99E+08"},  // ties to even would give 9.98E+08
      {999500000, "BEST8.", "1.00E+09"},  // the carry reaches the exponent
      {1e100, "BEST10.", "1.000E+100"},
      {1234567, "BEST6.", "******"},
  };
  for (const Case& c : kCases) {
    std::string out;
    ASSERT_TRUE(host_format_number(c.value, c.format, &out)) << c.format;
    EXPECT_EQ(out, c.text) << c.format << " " << c.value;
  }
  char text[10];
  for (const double value : {2.5, -2.5, 0.5}) {
    yfxpn(value, 10, 0, 100, text);
    char expected[16];
    // Adding the half away from zero gives a whole number, such as 2.5 to 3 or -2.5 to -3, so
    // printf has no tie left that it could round to even.
    std::snprintf(expected, sizeof expected, "%10.0f", value + (value < 0 ? -0.5 : 0.5));
    EXPECT_EQ(std::string(text, 10), expected) << value;
  }
}

// The fixed text of v with d decimals, an exact half away from zero: printf's exact expansion of
// |v| cut after d decimals, one unit added when the next digit is 5 or more.
std::string half_away_fixed(double value, int decimals) {
  // Every double is k / 2^f for an integer k: its exact text has f decimals.
  int fraction_bits = 0;
  // Finds the smallest f for which value times 2^f is whole, such as 3 for 0.125. No double needs
  // more than 1074, the exponent of the smallest subnormal, which bounds the loop.
  while (fraction_bits < 1074 &&
         std::ldexp(value, fraction_bits) != std::floor(std::ldexp(value, fraction_bits)))
    ++fraction_bits;
  static char exact[1600];
  // At least one digit more than wanted is printed, so there is always a point and a digit to
  // round by. The sign is left out here and added at the end.
  std::snprintf(exact, sizeof exact, "%.*f", std::max(fraction_bits, decimals + 1), std::fabs(value));
  std::string text = exact;
  const std::size_t point = text.find('.');
  // With no decimals the cut falls on the point itself, so the digit that decides is the one
  // behind it. For 0.125 with two decimals the cut is at 4, the digit there is 5, and "0.12" goes
  // up to "0.13".
  const std::size_t end = decimals > 0 ? point + 1 + static_cast<std::size_t>(decimals) : point;
  const bool up = text[decimals > 0 ? end : point + 1] >= '5';
  text.resize(end);
  // Adds one unit from the right: a 9 turns into 0 and carries on, any other digit takes the unit
  // and ends the loop. For 9.5 without decimals, "9" becomes "0" and the carry out of the first
  // digit puts a 1 in front, giving "10".
  for (std::size_t i = text.size(); up && i-- > 0;) {
    if (text[i] == '.') continue;
    if (text[i] == '9') {
      text[i] = '0';
      if (i == 0) text.insert(text.begin(), '1');
      continue;
    }
    ++text[i];
    break;
  }
  // The minus sign is added only if a nonzero digit is left, so -0.004 with two decimals gives
  // "0.00".
  if (value < 0 && text.find_first_not_of("0.") != std::string::npos) text.insert(text.begin(), '-');
  return text;
}

TEST(Formats, FixedTextsAgreeWithTheExactValueRounded) {
  // F texts are made from the double's exact value: they must be that value rounded (an exact half
  // away from zero), right-aligned, a negative zero unsigned.
  auto check = [](double value, int decimals) {
    std::string text = half_away_fixed(value, decimals);
    if (text.size() > 32) return;  // too wide for any F width
    text.insert(0, 32 - text.size(), ' ');
    char out[32];
    yfxpn(value, 32, decimals, 100, out);
    EXPECT_EQ(std::string(out, 32), text) << value << " " << decimals;
  };
  // Halfway cases round away from zero on the exact binary value; large values, tiny and subnormal
  // values, and precisions past 19 digits take the general path.
  for (double value : {0.0,
                       -0.0,
                       -0.004,
                       0.125,
                       0.375,
                       2.5,
                       -2.5,
                       1234.5678,
                       -1e-9,
                       1e12,
                       123456789.123,
                       0.1 + 0.2,
                       -987654.321,
                       0.5,
                       1.5,
                       -0.5,
                       0.000000005,
                       0.000000015,
                       0.000000025,
                       1.000000005,
                       2.675,
                       1e15,
                       -1e15 - 0.5,
                       123456789012.34567,
                       4503599627370495.5,
                       9007199254740993.0,
                       1.8446744073709552e19,
                       1.8446744073709550e19,
                       -1e19,
                       1e22,
                       5e-324,
                       2.2250738585072014e-308})
    for (int decimals : {0, 1, 2, 8, 12, 19, 20}) check(value, decimals);
  // Values of every magnitude from a fixed sequence: random bits, and exact binary fractions (ties).
  uint64_t state = 0x9E3779B97F4A7C15ULL;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int k = 0; k < 20000; ++k) {
    const uint64_t bits = next();
    // The shift leaves 53 bits, which a double holds exactly, and the exponent added lies between
    // -100 and -11, so sizes range from tiny fractions to about 2^42.
    const double scaled = std::ldexp(static_cast<double>(bits >> 11), static_cast<int>(next() % 90) - 100);
    // A whole number from -1000000 to 1000000 over a power of two up to 2^29 is exact in binary,
    // so real halves turn up, such as 1/8 at two decimals.
    const double tie = static_cast<double>(static_cast<int64_t>(bits % 2000001) - 1000000) /
                       static_cast<double>(1ULL << (next() % 30));
    for (int decimals : {0, 2, 8, 15}) {
      check(k % 2 ? scaled : -scaled, decimals);
      check(tie, decimals);
    }
  }
  // A text too wide for its width falls back to fewer decimals.
  char out[6];
  // Two decimals would need seven characters, "1234.57", so one is dropped and 1234.5678 is
  // rounded again from its full value to fit in six.
  yfxpn(1234.5678, 6, 2, 100, out);
  EXPECT_EQ(std::string(out, 6), "1234.6");
}

TEST(Formats, CodesNamesAndTexts) {
  struct Case {
    const char* text;
    char kind;
    int code;
  };
  // A code is the family's number plus the decimals: F 100, BEST 200, COMMA 300, DATE 900, so
  // COMMA10.2 gives 302. A result of 0 means refused, here for a format of the other kind, an
  // unknown name, more decimals than the width allows, an empty text or trailing characters.
  static const Case kCases[] = {{"F12.2", 'N', 102},  {"12.2", 'N', 102},  {"COMMA10.2", 'N', 302},
                                {"BEST8.", 'N', 200}, {"$20.", 'C', 9000}, {"$20.", 'N', 0},
                                {"DATE9.", 'N', 900}, {"BOGUS8.", 'N', 0}, {"F3.5", 'N', 0},
                                {"", 'N', 0},         {"F12.2x", 'N', 0}};
  for (const Case& c : kCases)
    EXPECT_EQ(host_format_check(c.text, static_cast<int>(std::strlen(c.text)), c.kind, 'F', 0), c.code)
        << c.text;

  char name[16];
  // The start value of -1 is not a possible result, so a number that is left unset shows up.
  int w = -1, d = -1;
  ASSERT_EQ(host_format_split("COMMA10.2", 9, name, &w, &d), 0);
  EXPECT_EQ(std::string(name, 16), "COMMA           ");
  EXPECT_EQ(w, 10);
  EXPECT_EQ(d, 2);
  ASSERT_EQ(host_format_split("BEST.", 5, name, &w, &d), 0);
  // A width left out comes back as 0, replacing the 10 of the previous call.
  EXPECT_EQ(w, 0);

  FormatInfo info;
  int code = 0;
  ASSERT_EQ(yfname("COMMA   ", 'F', &info, &code), 0);
  EXPECT_EQ(code, 300);
  EXPECT_EQ(info.default_width, 6);
  EXPECT_NE(yfname("NOSUCH  ", 'F', &info, &code), 0);
  // Taking off the last two digits turns 302 into the family code 300, under which yfshow finds
  // the record; a code with no family gives null.
  const FormatRecord* f = yfshow(302 - 302 % 100);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::string(f->name, 8), "COMMA   ");
  EXPECT_EQ(yfshow(9900), nullptr);

  FormatDescriptor fd{};
  std::memcpy(fd.name, "F       ", 8);
  fd.width = 12;
  fd.decimals = 2;
  char out[16];
  int len = 0;
  ASSERT_EQ(host_format_text(&fd, 'F', out, 16, &len), 0);
  EXPECT_EQ(std::string(out, static_cast<std::size_t>(len)), "F12.2");
  // Without decimals the text ends at the point, "BEST12.", which keeps it recognisable as a
  // format.
  fd.decimals = 0;
  std::memcpy(fd.name, "BEST    ", 8);
  ASSERT_EQ(host_format_text(&fd, 'F', out, 16, &len), 0);
  EXPECT_EQ(std::string(out, static_cast<std::size_t>(len)), "BEST12.");

  // The 3 is the length of the format text "8.3". Only the first eight characters are compared,
  // the width that the format asks for.
  ASSERT_EQ(host_format_number_text(3.14159, "8.3", 3, out, 16, &len), 0);
  EXPECT_EQ(std::string(out, static_cast<std::size_t>(len)).substr(0, 8), "   3.142");
}

}  // namespace
