// The message catalogs: every line carries a severity, a line without one is refused, and each kind
// of message is logged with its severity.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_dir.h"
#include "voqhost/message_severity.h"

namespace {

namespace fs = std::filesystem;

// Every catalog of the project reads without a refused line.
TEST(MessageCatalog, EveryLineOfEveryCatalogCarriesASeverity) {
  // VOQ_TEST_SOURCE_DIR is set by the build, so the test reads the catalogs of the source tree
  // whatever the working directory is.
  const fs::path root = fs::path(VOQ_TEST_SOURCE_DIR) / "host" / "messages";
  int catalogs = 0;
  for (const auto& dir : fs::directory_iterator(root)) {
    // Each entry's name must begin with its catalog number: a directory "132" gives 132, while
    // std::stoi throws on a name with no leading digits, which fails the test.
    const int catalog = std::stoi(dir.path().filename().string());
    std::vector<std::string> problems;
    const auto messages = host_read_message_catalog(root.string(), catalog, &problems);
    EXPECT_FALSE(messages.empty()) << catalog;
    std::string all;
    // The refusals are joined into one string so that a single failure shows them all.
    for (const std::string& p : problems) all += "\n  " + p;
    EXPECT_TRUE(problems.empty()) << "catalog " << catalog << ":" << all;
    ++catalogs;
  }
  // Guards against a root with too few directories, where the loop would pass after checking
  // little or nothing. Adding or removing a catalog means changing this number.
  EXPECT_EQ(catalogs, 6);
}

TEST(MessageCatalog, ALineWithoutASeverityIsRefusedAndNamed) {
  const fs::path root = fresh_test_dir("catalog");
  fs::create_directories(root / "999");
  std::ofstream(root / "999" / "a.txt") << "# a comment\n"
                                           "\n"
                                           "1 E The entry %1 does not exist.\n"
                                           "2 W Done, but see.\n"
                                           "3 N Total\n"
                                           "4 N\n"
                                           "5 The text alone.\n"
                                           "6 X Not a severity.\n"
                                           "7 Every word.\n"
                                           "8 E Once.\n"
                                           "8 E Twice.\n"
                                           "text without a number\n";
  std::vector<std::string> problems;
  const auto messages = host_read_message_catalog(root.string(), 999, &problems);
  // Messages 1, 2, 3, 4 and 8 survive. This is an assertion because at() below throws for a number
  // that is not there.
  ASSERT_EQ(messages.size(), 5u);
  EXPECT_EQ(messages.at(1).severity, MessageSeverity::kError);
  EXPECT_EQ(messages.at(1).text, "The entry %1 does not exist.");
  EXPECT_EQ(messages.at(2).severity, MessageSeverity::kWarning);
  EXPECT_EQ(messages.at(3).severity, MessageSeverity::kNote);
  EXPECT_EQ(messages.at(3).text, "Total");
  // A severity with nothing after it is valid and gives an empty text.
  EXPECT_EQ(messages.at(4).text, "");
  // Of two definitions of one number the first stays.
  EXPECT_EQ(messages.at(8).text, "Once.");
  // "7 Every word." begins with an E, yet it is refused: the severity has to be a letter standing
  // alone.
  const std::vector<std::string> expected = {
      "a.txt, line 7: message 5 has no severity (E, W or N) after its number; the line is refused",
      "a.txt, line 8: message 6 has no severity (E, W or N) after its number; the line is refused",
      "a.txt, line 9: message 7 has no severity (E, W or N) after its number; the line is refused",
      "a.txt, line 11: message 8 is defined twice; the line is refused",
      "a.txt, line 12: it does not begin with a message number; the line is refused",
  };
  EXPECT_EQ(problems, expected);
  fs::remove_all(root);
}

// A numbered message has its line's severity, an unknown one counts as an error; a failure code is
// an error, the end of a data set is not; a free text is classed by its first words.
TEST(MessageCatalog, MessagesAreLoggedWithTheirSeverity) {
  MessageRecorder log;
  ypmlog(voq::msg132::kEntryMissing, "L.X");
  ypmlog(voq::msg132::kColumnReadAsText, "f.csv", "A", 3, 4, "1,2");
  ypmlog(voq::msg583::kLevelStart, 1, 10);
  ypmlog(583, 99999);
  // The same routine yields three severities: this code is an error, the next one a note, and
  // 0x101 a warning.
  yprlog(0x80000104L);
  yprlog(0x80000805L);
  yprlog(0x101L);
  ypslog("Error: Trying to read incomplete MDB file\n");
  ypslog("Internal error  -- Corrupted node on disk");
  ypslog("Warning: Please validate the account structure.\n");
  ypslog("The consolidation is switched to non optimization mode.\n");
  // Begins with the letters of "Error" but counts as a note, so the whole first word decides.
  ypslog("Errorless run of %d cells", 3);
  // A severity given by the caller stands whatever the text says, here and in the next call.
  ypslog_as(MessageSeverity::kError, "Member %d of dimension %s was not written.\n", 7, "ORG");
  ypslog_as(MessageSeverity::kWarning, "Error-free, but see.\n");
  using S = MessageSeverity;
  // One entry for each call above, in the same order; a new call needs its entry at the same
  // place.
  const std::vector<S> expected = {S::kError, S::kWarning, S::kNote,  S::kError,  S::kError,
                                   S::kNote,  S::kWarning, S::kError, S::kError,  S::kWarning,
                                   S::kNote,  S::kNote,    S::kError, S::kWarning};
  ASSERT_EQ(log.messages().size(), expected.size()) << log.dump();
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(host_severity_of(log.messages()[i]), expected[i]) << i << ": " << log.messages()[i].text;
}

// Threads log at once through a sink that writes each message in pieces and counts errors, as the
// command line's does: every line arrives whole, none is lost, and each error is counted once.
TEST(MessageLog, ThreadsLogWholeLinesNoneLostAndEachErrorCountedOnce) {
  // The sink changes out and errors without a lock of its own, so the test depends on the host
  // running one sink call at a time.
  std::ostringstream out;
  int errors = 0;
  const HostMessageSink previous = host_set_message_sink([&](const HostMessage& m) {
    if (host_severity_of(m) == MessageSeverity::kError) ++errors;
    out << m.text;
    if (m.text.empty() || m.text.back() != '\n') out << '\n';
  });
  constexpr int kThreads = 8, kEach = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) {
        if (i % 2 == 0)
          ypmlog(voq::msg132::kEntryMissing, "T" + std::to_string(t) + ".M" + std::to_string(i));
        else
          ypslog("thread %d note %d", t, i);
      }
    });
  // Joining comes first: a thread still logging would reach the restored sink, and out would be
  // read while it is written.
  for (std::thread& t : threads) t.join();
  host_set_message_sink(previous);
  std::istringstream lines(out.str());
  int count = 0, missing = 0;
  std::vector<int> seen(kThreads * kEach, 0);
  for (std::string line; std::getline(lines, line); ++count) {
    int t = -1, i = -1;
    if (line.rfind("thread ", 0) == 0) {
      ASSERT_EQ(std::sscanf(line.c_str(), "thread %d note %d", &t, &i), 2) << line;
      // The scan ignores what follows the second number, so only comparing the whole line shows
      // two messages run together.
      ASSERT_EQ(line, "thread " + std::to_string(t) + " note " + std::to_string(i));
    } else {
      const std::size_t at = line.find(" T");
      ASSERT_NE(at, std::string::npos) << line;
      ASSERT_EQ(std::sscanf(line.c_str() + at, " T%d.M%d", &t, &i), 2) << line;
      ASSERT_EQ(line, ypmstr(voq::msg132::kEntryMissing, "T" + std::to_string(t) + ".M" + std::to_string(i)));
      ++missing;
    }
    ASSERT_TRUE(t >= 0 && t < kThreads && i >= 0 && i < kEach) << line;
    // Each pair has its own slot: t = 3 and i = 14 give 3 * 2000 + 14 = 6014. The range check
    // above keeps the index inside the vector.
    ++seen[t * kEach + i];
  }
  EXPECT_EQ(count, kThreads * kEach);
  EXPECT_EQ(missing, kThreads * kEach / 2);
  EXPECT_EQ(errors, missing) << "each error line is counted once";
  // The total alone would miss one line lost and another doubled; here they show as 0 and 2.
  for (int n : seen) ASSERT_EQ(n, 1);
}

}  // namespace
