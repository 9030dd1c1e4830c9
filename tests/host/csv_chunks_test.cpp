// CSV import of a file read in many chunks on many threads: chunks as small as a few bytes cut
// records, quoted fields and line ends anywhere, yet the data set, the columns' types and what the
// import says are those of the file read in one chunk on one thread; a fault in a late chunk names
// its line as one reader would.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/test_dir.h"
#include "voqhost/catalog.h"
#include "voqhost/csv.h"
#include "voqhost/messages.h"
#include "voqhost/parallel.h"

namespace fs = std::filesystem;

namespace {

// What one import gave: its status and rows, the data set exported, what it found of each column
// and the messages it logged.
struct Imported {
  long status = 0;
  int64_t rows = 0;
  std::string stored;
  std::vector<CsvColumn> columns;
  std::string said;
};

// Every field of a column, as text, for a message that shows where two imports differ.
std::string shown(const std::vector<CsvColumn>& columns) {
  std::string s;
  for (const CsvColumn& c : columns)
    s += c.name + (c.numeric ? " numeric" : " text") + " length " + std::to_string(c.length) + " numbers " +
         std::to_string(c.numbers) + " texts " + std::to_string(c.texts) + " first text '" + c.first_text +
         "' line " + std::to_string(c.first_text_line) + " comma " + std::to_string(c.comma_numbers) + " '" +
         c.first_comma_number + "' line " + std::to_string(c.first_comma_line) + " long line " +
         std::to_string(c.long_line) + " kept '" + c.kept_text + "' line " + std::to_string(c.kept_line) +
         " why '" + c.kept_why + "' best width " + std::to_string(c.best_width) + "\n";
  return s;
}

class CsvChunks : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_test_dir("csvchunks");
    fs::create_directories(dir_);
    ASSERT_EQ(host_define_library("CCLIB", dir_), 0);
    threads_ = host_set_worker_threads(0);
    chunk_ = host_csv_set_chunk_bytes(0);
  }
  void TearDown() override {
    host_set_worker_threads(threads_);
    host_csv_set_chunk_bytes(chunk_);
    host_undefine_library("CCLIB");
    fs::remove_all(dir_);
  }

  // Imports text as CCLIB.T in chunks of `chunk` bytes on `threads` threads (the data set removed
  // before, so a failed import leaves none).
  Imported import(const std::string& text, std::size_t chunk, int threads, CsvImportOptions options = {}) {
    fs::remove(dir_ / "t.sqlite");
    std::ofstream(dir_ / "in.csv", std::ios::binary) << text;
    host_csv_set_chunk_bytes(chunk);
    host_set_worker_threads(threads);
    Imported out;
    options.columns = &out.columns;
    MessageRecorder rec;
    out.status = host_import_csv((dir_ / "in.csv").string(), "CCLIB.T", &out.rows, options);
    for (const HostMessage& m : rec.messages()) out.said += m.text + "\n";
    if (out.status == 0) {
      EXPECT_EQ(host_export_csv("CCLIB.T", (dir_ / "out.csv").string(), nullptr,
                                CsvExportOptions{',', "BEST32.", {}, false}),
                0);
      std::ifstream in(dir_ / "out.csv", std::ios::binary);
      out.stored = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return out;
  }

  // Imports text in one chunk on one thread, then in chunks of many sizes from 1 byte on, on 4
  // threads and on one: each import must give what the first gave. Returns the first.
  Imported same_in_every_chunking(const std::string& text, const CsvImportOptions& options = {}) {
    const Imported whole = import(text, std::size_t{1} << 30, 1, options);
    const std::pair<int, std::vector<std::size_t>> kChunkings[] = {
        {4, {1, 2, 3, 4, 5, 6, 7, 8, 11, 13, 17, 23, 31, 53, 97, 1000}}, {1, {1, 3, 7}}};
    for (const auto& [threads, sizes] : kChunkings)
      for (std::size_t size : sizes) {
        SCOPED_TRACE("chunks of " + std::to_string(size) + " bytes on " + std::to_string(threads) +
                     " threads");
        const Imported chunked = import(text, size, threads, options);
        EXPECT_EQ(chunked.status, whole.status);
        EXPECT_EQ(chunked.rows, whole.rows);
        EXPECT_EQ(chunked.stored, whole.stored);
        EXPECT_EQ(chunked.said, whole.said);
        EXPECT_EQ(shown(chunked.columns), shown(whole.columns));
        if (HasFailure()) return whole;  // one chunking's differences are enough to read
      }
    return whole;
  }

  fs::path dir_;
  int threads_ = 0;
  std::size_t chunk_ = 0;
};

// The shapes of records that a chunk's cut may fall into: quoted fields holding line breaks,
// delimiters, doubled quotes and what looks like whole records; CRLF and lone CR line ends; empty
// fields and empty lines; a last line without its line end. The rows are checked against what was
// written, the columns and messages against one reader's.
TEST_F(CsvChunks, RecordsCutAnywhereReadAsOneReaderReadsThem) {
  struct Case {
    const char* name;
    std::string text;
    const char* stored;  // the data set exported (numbers in their shortest text)
  };
  const Case kCases[] = {
      {"quoted line breaks", "ID,TXT\n1,\"a\nb\"\n2,\"x\n\n\ny\"\n3,plain\n4,\"\n\"\n",
       "ID,TXT\n1,\"a\nb\"\n2,\"x\n\n\ny\"\n3,plain\n4,\"\n\"\n"},
      {"a quoted field that looks like records", "ID,TXT\n1,\"2,x\n3,y\n4,\"\"z\"\"\"\n5,w\n",
       "ID,TXT\n1,\"2,x\n3,y\n4,\"\"z\"\"\"\n5,w\n"},
      {"CRLF", "A,B\r\n1,x\r\n2,\"y\r\nz\"\r\n3,w\r\n", "A,B\n1,x\n2,\"y\r\nz\"\n3,w\n"},
      {"lone CR", "A,B\r1,x\r2,y\r\r3,z\r", "A,B\n1,x\n2,y\n3,z\n"},
      {"no last line end", "A,B\n1,x\n2,\"y\nz\"", "A,B\n1,x\n2,\"y\nz\"\n"},
      {"empty fields and lines", "A,B,C\n,,\n\n1,,x\n\n\n,2,\n", "A,B,C\n,,\n1,,x\n,2,\n"},
      {"a header with a quoted line break", "\"A\",B\n1,2\n3,4\n", "A,B\n1,2\n3,4\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Imported whole = same_in_every_chunking(c.text);
    ASSERT_EQ(whole.status, 0) << whole.said;
    EXPECT_EQ(whole.stored, c.stored);
  }
}

// Chunks larger than a reader's read past a chunk's end: a record that begins before the end and
// runs past it (a quoted field with line breaks and doubled quotes, or a plain line) is read whole
// in pieces, whether the chunk's end falls in a field, on a quote or on a line end.
TEST_F(CsvChunks, RecordsRunningPastLargeChunksEndsAreReadWhole) {
  std::string text = "ID,TXT,N\n";
  for (int i = 1; i <= 12000; ++i)
    text += std::to_string(i) + "," +
            (i % 3 == 0 ? "\"r" + std::to_string(i) + "\n\"\"q\"\",\n" + std::string(i % 50, 'z') + "\""
                        : "plain" + std::to_string(i)) +
            "," + std::to_string(i % 7) + "\n";
  for (const std::size_t size : {16383u, 16384u, 16385u, 20011u, 65543u, 100000u}) {
    SCOPED_TRACE("chunks of " + std::to_string(size) + " bytes");
    const Imported chunked = import(text, size, 4);
    ASSERT_EQ(chunked.status, 0) << chunked.said;
    EXPECT_EQ(chunked.rows, 12000);
    EXPECT_EQ(chunked.stored, text);
  }
}

// A column's type is decided over all its rows whatever chunk holds them: a text in a late chunk
// makes a column text (naming its line); the forms of its numbers before that text count, those
// after it do not; one number written two ways in different chunks keeps it as written; a leading
// zero, -0 beside 0, a decimal comma and a long field are named at their first line.
TEST_F(CsvChunks, AColumnsTypeIsDecidedOverEveryChunk) {
  std::string text = "CODE,AMT,LATE,ZERO,COMMA,WIDE,AFTER\n";
  for (int i = 1; i <= 30; ++i)
    text += std::to_string(i) + "," + std::to_string(i) + ".5," + std::to_string(i) + ",0," +
            std::to_string(i) + ".25," + std::to_string(i) + "," + (i == 3 ? "x" : std::to_string(i)) + "\n";
  text += "007,2.50,late,-0,\"1,5\",1234567890123456,007\n";
  text += "8,1.5,9,0,\"2,5\",1,9\n";
  CsvImportOptions options;
  const Imported whole = same_in_every_chunking(text, options);
  ASSERT_EQ(whole.status, 0) << whole.said;
  ASSERT_EQ(whole.columns.size(), 7u);
  const CsvColumn& code = whole.columns[0];
  EXPECT_FALSE(code.numeric);
  EXPECT_EQ(code.kept_line, 32);
  EXPECT_EQ(code.kept_why, "a number with a leading zero");
  const CsvColumn& amount = whole.columns[1];  // 2.50 and 2.5 on lines 32 and 3
  EXPECT_FALSE(amount.numeric);
  EXPECT_EQ(amount.kept_line, 32);
  const CsvColumn& late = whole.columns[2];
  EXPECT_FALSE(late.numeric);
  EXPECT_EQ(late.first_text, "late");
  EXPECT_EQ(late.first_text_line, 32);
  EXPECT_FALSE(whole.columns[3].numeric) << "-0 beside 0";
  EXPECT_EQ(whole.columns[4].first_comma_line, 32);
  EXPECT_TRUE(whole.columns[5].numeric);
  EXPECT_EQ(whole.columns[5].best_width, 16u);
  const CsvColumn& after = whole.columns[6];  // text on line 4: the 007 after it is no kept value
  EXPECT_FALSE(after.numeric);
  EXPECT_EQ(after.first_text_line, 4);
  EXPECT_TRUE(after.kept_why.empty()) << after.kept_why;
  options.number_columns = {"CODE", "AMT"};
  EXPECT_EQ(same_in_every_chunking(text, options).status, 0);
  // Many numbers in one chunk, looked up in shares on many threads: the first of two collisions.
  std::string many = "N,M\n";
  for (int i = 0; i < 30000; ++i)
    many += std::to_string(i) + ".5," +
            (i == 20000   ? std::string("7.50")
             : i == 25000 ? "3.50"
                          : std::to_string(i) + ".5") +
            "\n";
  for (int threads : {1, 4}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const Imported big = import(many, std::size_t{1} << 30, threads);
    ASSERT_EQ(big.status, 0) << big.said;
    EXPECT_TRUE(big.columns[0].numeric);
    EXPECT_EQ(big.columns[1].kept_line, 20002);
    EXPECT_EQ(big.columns[1].kept_why, "the same number as '7.5' on line 9");
  }
}

// A fault in a late chunk names its line, counted over the quoted line breaks before it, as one
// reader names it; the first of two faults in different chunks is the one said.
TEST_F(CsvChunks, AFaultInALateChunkNamesItsLine) {
  std::string rows;
  int line = 1;
  for (int i = 0; i < 40; ++i) {
    rows += std::to_string(i) + ",\"a\nb\"," + std::to_string(i) + "\n";
    line += 2;
  }
  struct Case {
    const char* name;
    std::string tail;
    std::vector<std::string> numbers;
    int64_t line;
    const char* says;
  };
  const Case kCases[] = {
      {"not UTF-8", "1,caf\xE9,2\n1,\xE9,2\n", {}, line + 1, "column TXT holds the byte 0xE9"},
      {"no number in numbers=",
       "1,x,y\n1,x,z\n",
       {"N"},
       line + 1,
       "was named in numbers=, but its field 'y'"},
      {"too few fields", "1,x\n1\n", {}, line + 1, "expected 3 fields, found 2"},
      {"text after a quote", "1,\"x\"y,3\n", {}, line + 1, "text after a closing quote"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CsvImportOptions options;
    options.number_columns = c.numbers;
    const Imported whole = same_in_every_chunking("ID,TXT,N\n" + rows + c.tail + rows, options);
    EXPECT_NE(whole.status, 0);
    EXPECT_NE(whole.said.find("line " + std::to_string(c.line) + ":"), std::string::npos) << whole.said;
    EXPECT_NE(whole.said.find(c.says), std::string::npos) << whole.said;
    EXPECT_FALSE(fs::exists(dir_ / "t.sqlite"));
  }
  SCOPED_TRACE("a quote open to the end");
  const Imported open = same_in_every_chunking("ID,TXT,N\n" + rows + "1,\"x\n2,y,3\n");
  EXPECT_NE(open.said.find("line " + std::to_string(line + 1) + ": a quoted field is not closed"),
            std::string::npos)
      << open.said;
}

}  // namespace
