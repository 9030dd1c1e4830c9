// The readers behind _SUMMARY_ and _SUMMARY_ZELL_ under another program's commits, and an interrupt
// of the walk that plans their ranges.
//
// ReadersUnderCommits: rounds of a data set file numbered at random (runs and lone rows anywhere in
// int64: 0, negatives, both ends, gaps up to 2^62), written straight through SQLite, with a rollback
// journal or in WAL mode. While the summaries read it on several threads, in ranges of a range's worth
// of rows, another process commits transactions at random moments, each adding a constant to the
// first k and the last k rows (and some inserting or deleting a row), so a read that mixed two states
// shows in the totals. Every summary's figures (_SUMMARY_: the sum per group; _SUMMARY_ZELL_: N and
// SUM per group and in total) must be the test's own figures of one committed state, or the command
// fails naming the data set. A read never starts more ranges than the rows give, and the process stays
// within a bounded memory. VOQ_READER_ROUNDS rounds (4 by default) from the seed VOQ_READER_SEED.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "script.h"
#include "spawned_process.h"
#include "support/stored_data_set.h"
#include "support/test_dir.h"
#include "voqhost/dataset_ranges.h"
#include "voqhost/interrupt.h"
#include "voqhost/modules.h"
#include "voqhost/parallel.h"
namespace {

namespace fs = std::filesystem;

constexpr int64_t kMin = std::numeric_limits<int64_t>::min(), kMax = std::numeric_limits<int64_t>::max();

// ---- What SQLite runs on the data set's file, on every connection of this process (an auto
// extension traces each statement as it starts).

std::mutex g_trace_mutex;
std::set<sqlite3*> g_range_connections;  // connections that read a range of the data set
int64_t g_ranges_read = 0;               // ranges started
int64_t g_plan_steps = 0;                // statements of the plan's probes and walk
std::atomic<int64_t> g_interrupt_at{0};  // the step of the walk at which SIGINT is raised (0: none)

int trace_statement(unsigned, void*, void* statement, void*) {
  auto* st = static_cast<sqlite3_stmt*>(statement);
  const char* file = sqlite3_db_filename(sqlite3_db_handle(st), "main");
  const std::string path = file != nullptr ? file : "";
  if (path.size() < 9 || path.compare(path.size() - 9, 9, "/d.sqlite") != 0) return 0;
  const std::string sql = sqlite3_sql(st) != nullptr ? sqlite3_sql(st) : "";
  std::lock_guard<std::mutex> lock(g_trace_mutex);
  if (sql.find("obs >= ? AND obs <= ?") != std::string::npos) {
    g_range_connections.insert(sqlite3_db_handle(st));
    ++g_ranges_read;
  } else if (sql.find("ORDER BY obs LIMIT 1") != std::string::npos) {
    if (++g_plan_steps == g_interrupt_at.load()) std::raise(SIGINT);
  }
  return 0;
}

int trace_connection(sqlite3* db, const char**, const void*) {
  sqlite3_trace_v2(db, SQLITE_TRACE_STMT, trace_statement, nullptr);
  return SQLITE_OK;
}

void clear_trace() {
  std::lock_guard<std::mutex> lock(g_trace_mutex);
  g_range_connections.clear();
  g_ranges_read = 0;
  g_plan_steps = 0;
}

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every file of a directory with its bytes.
std::map<std::string, std::string> files_of(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& f : fs::directory_iterator(dir)) files[f.path().filename().string()] = slurp(f.path());
  return files;
}

// ---- The test's own figures: per group, the count of non-missing amounts and their sum.

struct Figures {
  int64_t n = 0;
  double sum = 0;
  int64_t rows = 0;  // missing amounts among them; a group of no rows is no group
  bool operator==(const Figures& o) const { return n == o.n && sum == o.sum; }
};
using Totals = std::map<std::string, Figures>;

// What a summary shows as a SUM that has no value (printed empty).
constexpr double kNoSum = -1e300;

// The groups that hold rows.
Totals held(const Totals& t) {
  Totals out;
  for (const auto& [g, f] : t)
    if (f.rows > 0) out[g] = f;
  return out;
}

struct Row {
  std::string group;
  double amount = NAN;  // NaN: missing
};

std::string show(const Totals& t) {
  std::ostringstream s;
  s.precision(17);
  for (const auto& [g, f] : t) s << g << ": N " << f.n << " SUM " << f.sum << "; ";
  return s.str();
}

// Observation numbers and the rows' draws.
class Draws {
 public:
  explicit Draws(uint64_t seed) : rng_(seed) {}
  uint64_t below(uint64_t n) { return rng_() % n; }
  uint64_t next() { return rng_(); }

  // A number anywhere: an end of int64, 0, near 0, or far out (up to 2^62 either way).
  int64_t anywhere() {
    switch (below(7)) {
      case 0:
        return kMin + static_cast<int64_t>(below(4));
      case 1:
        return kMax - static_cast<int64_t>(below(4));
      case 2:
        return 0;
      case 3:
        return static_cast<int64_t>(below(2000)) - 1000;
      case 4:
        return static_cast<int64_t>(rng_() >> 2) * (below(2) == 0 ? 1 : -1);
      case 5:
        return static_cast<int64_t>(rng_() >> (2 + below(60)));
      default:
        return static_cast<int64_t>(below(1000000)) - 500000;
    }
  }

  // n distinct numbers in order: runs from anywhere, each with a gap of 1, up to 100, or up to 2^62.
  std::vector<int64_t> numbering(std::size_t n) {
    std::set<int64_t> numbers;
    while (numbers.size() < n) {
      const int64_t start = anywhere();
      const uint64_t gap = below(4) == 0   ? 1 + (rng_() >> (2 + below(62)))
                           : below(3) == 0 ? 1 + below(100)
                                           : 1;
      const std::size_t run = 1 + below(n / 3);
      __int128 at = start;
      for (std::size_t i = 0; i < run && numbers.size() < n && at <= kMax; ++i, at += gap)
        numbers.insert(static_cast<int64_t>(at));
    }
    return {numbers.begin(), numbers.end()};
  }

  double amount() { return below(20) == 0 ? NAN : static_cast<double>(below(2001)) - 1000; }

 private:
  std::mt19937_64 rng_;
};

std::string number_text(double v) {
  if (std::isnan(v)) return "";
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

// One round's data set and the states the writer commits, with the figures of each.
struct Round {
  std::map<int64_t, Row> rows;       // the first state
  std::vector<std::string> commits;  // per commit: its SQL
  std::vector<Totals> states;        // per state (0: before the first commit)
  std::size_t most_rows = 0;         // the most rows any state holds
};

Totals totals_of(const std::map<int64_t, Row>& rows) {
  Totals t;
  for (const auto& [obs, row] : rows) {
    Figures& f = t[row.group];
    ++f.rows;
    if (!std::isnan(row.amount)) {
      ++f.n;
      f.sum += row.amount;
    }
  }
  return t;
}

// Rows in groups G0 to G7 by position (the first k rows in G0, the last k in G7); commits that add
// 1000 + j to the first k and the last k rows, half of them inserting a row (in a group, or NEW), a
// third deleting one.
Round draw_round(Draws& draw, std::size_t n, std::size_t k, std::size_t commits) {
  Round r;
  const std::vector<int64_t> numbers = draw.numbering(n);
  for (std::size_t i = 0; i < n; ++i) r.rows[numbers[i]] = {"G" + std::to_string(i * 8 / n), draw.amount()};
  std::map<int64_t, Row> now = r.rows;
  Totals t = totals_of(now);
  r.states.push_back(held(t));
  r.most_rows = now.size();
  for (std::size_t j = 1; j <= commits; ++j) {
    const double c = 1000.0 + static_cast<double>(j);
    std::string sql = "UPDATE observations SET A = A + " + number_text(c) + " WHERE obs IN (";
    std::vector<int64_t> ends;
    auto front = now.begin();
    auto back = now.rbegin();
    for (std::size_t i = 0; i < k; ++i, ++front, ++back) ends.insert(ends.end(), {front->first, back->first});
    for (std::size_t i = 0; i < ends.size(); ++i) {
      sql += (i ? ", " : "") + test_support::sql_number(ends[i]);
      Row& row = now[ends[i]];
      if (!std::isnan(row.amount)) {
        row.amount += c;
        t[row.group].sum += c;
      }
    }
    sql += ");";
    if (draw.below(2) == 0) {
      int64_t obs = draw.anywhere();
      while (now.count(obs) != 0) obs = draw.anywhere();
      const std::string group = draw.below(10) == 0 ? "NEW" : "G" + std::to_string(draw.below(8));
      const double a = draw.amount();
      sql += " INSERT INTO observations (obs, G, A) VALUES (" + test_support::sql_number(obs) + ", '" +
             group + "', " + (std::isnan(a) ? std::string("NULL") : number_text(a)) + ");";
      now[obs] = {group, a};
      Figures& f = t[group];
      ++f.rows;
      if (!std::isnan(a)) {
        ++f.n;
        f.sum += a;
      }
    }
    if (draw.below(3) == 0) {
      auto at = now.lower_bound(draw.anywhere());
      if (at == now.end()) at = now.begin();
      sql += " DELETE FROM observations WHERE obs = " + test_support::sql_number(at->first) + ";";
      Figures& f = t[at->second.group];
      --f.rows;
      if (!std::isnan(at->second.amount)) {
        --f.n;
        f.sum -= at->second.amount;
      }
      now.erase(at);
    }
    r.commits.push_back(sql);
    r.states.push_back(held(t));
    r.most_rows = std::max(r.most_rows, now.size());
  }
  return r;
}

// The figures of the data set's file as it is now, through SQLite.
Totals file_totals(const fs::path& file) {
  Totals t;
  sqlite3* db = nullptr;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "SELECT G, count(A), total(A), count(*) FROM observations GROUP BY G", -1, &st,
                         nullptr) == SQLITE_OK)
    while (sqlite3_step(st) == SQLITE_ROW)
      t[reinterpret_cast<const char*>(sqlite3_column_text(st, 0))] = {
          sqlite3_column_int64(st, 1), sqlite3_column_double(st, 2), sqlite3_column_int64(st, 3)};
  sqlite3_finalize(st);
  sqlite3_close(db);
  return t;
}

// ---- The writer: another process (committing_writer), stopped by the end of its standard input.

class Writer {
 public:
  Writer(const fs::path& file, const fs::path& commits, uint64_t seed, int pause_us, bool patient,
         const fs::path& out)
      : out_(out) {
    const std::vector<std::string> args = {COMMITTING_WRITER,        file.string(),
                                           commits.string(),         std::to_string(seed),
                                           std::to_string(pause_us), patient ? "1" : "0"};
    const clitest::SpawnedProcess p = clitest::spawn_process(COMMITTING_WRITER, args, out, false);
    pid_ = p.pid;
    input_ = p.input;
  }
  ~Writer() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (input_ >= 0) close(input_);
  }
  bool started() const { return pid_ > 0; }
  // Stops the writer between two commits: the number of commits it made, or -1 (its output in *said).
  int stop(std::string* said) {
    close(input_);
    input_ = -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    *said = slurp(out_);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::atoi(said->c_str());
  }

 private:
  fs::path out_;
  pid_t pid_ = -1;
  int input_ = -1;
};

// ---- The fixture: a library T, the summary objects and their lists.

class ReaderScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_test_dir("reads");
    fs::create_directories(dir_ / "t");
    host_add_module_dir(VOQ_TEST_MODULE_DIR);
    previous_rows_ = host_dataset_range_rows();
    previous_threads_ = host_set_worker_threads(0);
    host_set_worker_threads(previous_threads_);
    ASSERT_EQ(sqlite3_auto_extension(reinterpret_cast<void (*)()>(trace_connection)), SQLITE_OK);
    runner_ = std::make_unique<ScriptRunner>(out_, err_, ScriptOptions{});
    for (const std::string& line :
         {"library T " + (dir_ / "t").string(), std::string("new S ZUZIDUD.QJCLASS.SUMDATA"),
          std::string("list C"), std::string("add C 'G'"), std::string("new Z ZUZIDUD.QUP.ZELL_M"),
          std::string("list ZC"), std::string("item ZC G 'ASCENDING'"), std::string("list ZH"),
          std::string("list ZS"), std::string("add ZS 'N' 'SUM'"), std::string("list ZA"),
          std::string("item ZA A @ZS"), std::string("list TC"), std::string("add TC 'G'")})
      ASSERT_EQ(run(line), 0) << line << "\n" << err_.str();
  }
  void TearDown() override {
    runner_.reset();
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(trace_connection));
    host_dataset_set_range_rows(previous_rows_);
    host_set_worker_threads(previous_threads_);
    fs::remove_all(dir_);
  }

  int run(const std::string& lines) {
    std::istringstream in(lines + "\n");
    return runner_->run(in);
  }

  // Writes the round's first state as T.D.
  void write_data_set(const std::map<int64_t, Row>& rows) {
    test_support::StoredDataSet f;
    f.type = "DATA";
    f.variables = {{"G", true, "", "", 3}, {"A", false, "", "", 0}};
    for (const auto& [obs, row] : rows) {
      f.numbers.push_back(obs);
      f.values.push_back({row.group, number_text(row.amount)});
    }
    ASSERT_NO_FATAL_FAILURE(test_support::write_stored_data_set(data_file(), f));
  }
  fs::path data_file() const { return dir_ / "t" / "d.sqlite"; }

  static constexpr const char* kSummary = "send S _SUMMARY_ 'T.D' 'T.F' @C 'A'\ncells T.F T.C\nprint T.C";
  static constexpr const char* kZell =
      "send Z _SUMMARY_ZELL_ 'T.D' 'T.Z' @ZC @ZH @ZA\nsend Z _MAKE_TABLE_ @TC\nsend Z _WRITE_ 'T.W' 'Y'\n"
      "print T.W";

  // The figures a summary's printed table shows: for _SUMMARY_ the sums (VALUE,G); for _SUMMARY_ZELL_
  // N and SUM per group (G,_STATS_,VALUE), Total among them. false when the table is not found.
  bool printed_figures(bool zell, Totals* out) const {
    const std::string text = out_.str();
    const std::string head = zell ? "G,_STATS_,VALUE\n" : "VALUE,G\n";
    const std::size_t at = text.find(head);
    if (at == std::string::npos) return false;
    std::istringstream lines(text.substr(at + head.size()));
    for (std::string line; std::getline(lines, line) && !line.empty();) {
      std::vector<std::string> fields(1);
      for (char ch : line) {
        if (ch == ',')
          fields.emplace_back();
        else
          fields.back() += ch;
      }
      if (fields.size() != (zell ? 3u : 2u)) return false;
      const std::string& shown_value = fields[zell ? 2 : 0];
      const double value = shown_value.empty() ? kNoSum : std::strtod(shown_value.c_str(), nullptr);
      if (!zell)
        (*out)[fields[1]].sum = value;
      else if (fields[1] == "N")
        (*out)[fields[0]].n = static_cast<int64_t>(value);
      else if (fields[1] == "SUM")
        (*out)[fields[0]].sum = value;
      else
        return false;
    }
    return true;
  }

  // What a summary shows of a state: the sums alone for _SUMMARY_ (a group without a non-missing
  // amount has no cell); for _SUMMARY_ZELL_ N and SUM per group and their Total.
  static Totals shown(const Totals& state, bool zell) {
    Totals t;
    Figures total;
    for (const auto& [g, f] : state) {
      if (zell) {
        t[g] = f;
        if (f.n == 0) t[g].sum = kNoSum;
        total.n += f.n;
        total.sum += f.sum;
      } else if (f.n > 0) {
        t[g].sum = f.sum;
      }
    }
    if (zell) t["Total"] = total;
    return t;
  }

  fs::path dir_;
  std::ostringstream out_, err_;
  std::unique_ptr<ScriptRunner> runner_;
  int64_t previous_rows_ = 0;
  int previous_threads_ = 0;
};

class ReadersUnderCommits : public ReaderScripts {};

TEST_F(ReadersUnderCommits, EverySummaryShowsOneCommittedState) {
  const int rounds = env_int("VOQ_READER_ROUNDS", 4);
  const auto seed = static_cast<uint64_t>(env_int("VOQ_READER_SEED", 8102));
  Draws draw(seed);
  struct Counts {
    int reads = 0, failed = 0, several_connections = 0, commits = 0;
    std::set<std::size_t> states_seen;
  } counts[2];  // rollback journal, WAL
  for (int round = 0; round < rounds; ++round) {
    const bool wal = round % 2 == 1;
    const bool full_ranges = round / 2 % 2 == 0;
    // With a rollback journal: a writer that keeps its lock while readers hold it off (no read starts
    // meanwhile), or one that gives way and tries again.
    const bool patient = !wal && (round % 4 == 2 || (round >= 4 && draw.below(2) == 0));
    const int threads = 2 + static_cast<int>(draw.below(3));
    const int64_t range_rows =
        full_ranges ? int64_t{1} << 16 : 3000 + static_cast<int64_t>(draw.below(12000));
    const std::size_t n = full_ranges ? 140000 + draw.below(60000) : 66000 + draw.below(40000);
    const Round r = draw_round(draw, n, 1 + draw.below(40), 400);
    SCOPED_TRACE("round " + std::to_string(round) + " (seed " + std::to_string(seed) + "): " +
                 (wal       ? "WAL"
                  : patient ? "rollback journal, a patient writer"
                            : "rollback journal") +
                 ", " + std::to_string(n) + " rows, ranges of " + std::to_string(range_rows) + ", " +
                 std::to_string(threads) + " threads");
    ASSERT_NO_FATAL_FAILURE(write_data_set(r.rows));
    if (wal) {
      ASSERT_NO_FATAL_FAILURE(test_support::run_sql(data_file(), "PRAGMA journal_mode=WAL;"));
    }
    ASSERT_EQ(file_totals(data_file()), r.states[0]) << "the file holds the test's first state";
    {
      std::ofstream commits(dir_ / "commits.sql");
      for (const std::string& sql : r.commits) commits << sql << "\n";
    }
    host_dataset_set_range_rows(range_rows);
    host_set_worker_threads(threads);
    const int64_t most_ranges = static_cast<int64_t>(
        (r.most_rows + static_cast<std::size_t>(range_rows) - 1) / static_cast<std::size_t>(range_rows));
    Writer writer(data_file(), dir_ / "commits.sql", draw.next(), wal ? 8000 : 300000, patient,
                  dir_ / "writer.out");
    ASSERT_TRUE(writer.started());
    Counts& c = counts[wal ? 1 : 0];
    for (int read = 0; read < 6; ++read) {
      const bool zell = read % 2 == 1;
      SCOPED_TRACE(std::string(zell ? "_SUMMARY_ZELL_" : "_SUMMARY_") + ", read " + std::to_string(read));
      out_.str("");
      err_.str("");
      clear_trace();
      // The first two reads step statements only (whose connections the trace sees), the others read
      // the file's pages where they can.
      host_dataset_set_page_reads(read >= 2);
      const DataSetPageReads pages = host_dataset_page_reads();
      const int status = run(zell ? kZell : kSummary);
      host_dataset_set_page_reads(true);
      ++c.reads;
      {
        std::lock_guard<std::mutex> lock(g_trace_mutex);
        // A range begun on the pages and handed to its statement is one range.
        const DataSetPageReads now = host_dataset_page_reads();
        EXPECT_LE(g_ranges_read + (now.ranges - pages.ranges) - (now.handed_over - pages.handed_over),
                  most_ranges)
            << "more ranges than the rows give";
        if (g_range_connections.size() > 1) ++c.several_connections;
      }
      if (status != 0) {
        // A failure names the data set and says another program holds it locked.
        const std::string said = err_.str();
        EXPECT_TRUE(said.find("T.D cannot be opened: another program is writing it") != std::string::npos ||
                    (said.find("T.D") != std::string::npos && said.find("locked") != std::string::npos))
            << said;
        ++c.failed;
        continue;
      }
      Totals figures;
      ASSERT_TRUE(printed_figures(zell, &figures)) << out_.str();
      std::size_t state = r.states.size();
      for (std::size_t s = 0; s < r.states.size() && state == r.states.size(); ++s)
        if (shown(r.states[s], zell) == figures) state = s;
      EXPECT_LT(state, r.states.size()) << "figures of no committed state: " << show(figures)
                                        << "\nthe first state: " << show(shown(r.states[0], zell));
      c.states_seen.insert(static_cast<std::size_t>(round) * 1000 + state);
    }
    std::string said;
    const int made = writer.stop(&said);
    ASSERT_GE(made, 0) << "the writer failed: " << said;
    c.commits += made;
    EXPECT_EQ(file_totals(data_file()), r.states[static_cast<std::size_t>(made)])
        << "the file after the writer's commits holds the test's state";
    if (HasFailure()) break;
  }
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  // The sanitizers' shadow memory is resident too.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr long kMostResident = 8L * 1024 * 1024;
#else
  constexpr long kMostResident = 1L * 1024 * 1024;
#endif
  EXPECT_LT(usage.ru_maxrss, kMostResident) << "kilobytes resident at most";
  std::printf("%ld kilobytes resident at most\n", usage.ru_maxrss);
  for (int wal = 0; wal < 2 && rounds >= 2; ++wal) {
    const Counts& c = counts[wal];
    std::printf("%s: %d reads, %d failed, %d on several connections, %zu states read, %d commits\n",
                wal ? "WAL" : "rollback journal", c.reads, c.failed, c.several_connections,
                c.states_seen.size(), c.commits);
    EXPECT_GT(c.several_connections, 0) << "no read reached several connections";
    EXPECT_GT(c.commits, 0);
    EXPECT_LT(c.failed, c.reads);
  }
}

// The plan looks for an interrupt before each of its statements (the probes of a range's numbers, a
// walk over a range's rows): SIGINT raised as its 200th statement starts, over 30,000 rows numbered
// in runs and far apart (ranges of two rows, some probed, some walked), stops the summary within a
// statement or two, saying it was interrupted, and every file of the library keeps its bytes. Each command
// runs in a process of its own (the interrupt stays raised).
class RangePlanInterrupt : public ReaderScripts {
 protected:
  // 0 when the command stopped as it should; else 1, with what went wrong on standard error.
  int interrupted(const std::string& command) {
    constexpr int64_t kRaiseAt = 200;
    const std::map<std::string, std::string> before = files_of(dir_ / "t");
    host_catch_interrupts();
    host_dataset_set_range_rows(2);
    clear_trace();
    err_.str("");
    g_interrupt_at = kRaiseAt;
    const int status = run(command);
    const std::string said = err_.str();
    int64_t steps = 0;
    {
      std::lock_guard<std::mutex> lock(g_trace_mutex);
      steps = g_plan_steps;
    }
    int wrong = 0;
    auto expect = [&](bool ok, const std::string& what) {
      if (!ok) {
        std::fprintf(stderr, "%s: %s\n", command.c_str(), what.c_str());
        wrong = 1;
      }
    };
    expect(status != 0, "the command succeeded");
    const std::string message = "The job was interrupted by SIGINT";
    const std::size_t at = said.find(message);
    expect(at != std::string::npos && said.find(message, at + 1) == std::string::npos,
           "not the interrupt's message once: " + said);
    expect(steps >= kRaiseAt && steps <= kRaiseAt + 2,
           "the plan went on for " + std::to_string(steps - kRaiseAt) + " statements after the interrupt");
    expect(g_ranges_read == 0, "ranges were read");
    expect(files_of(dir_ / "t") == before, "a file of the library changed");
    runner_.reset();
    fs::remove_all(dir_);
    return wrong;
  }
};

TEST_F(RangePlanInterrupt, AnInterruptStopsTheWalkAtTheNextRange) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Draws draw(8103);
  const std::vector<int64_t> numbers = draw.numbering(30000);
  std::map<int64_t, Row> rows;
  for (std::size_t i = 0; i < numbers.size(); ++i) rows[numbers[i]] = {"G" + std::to_string(i % 8), 1};
  ASSERT_NO_FATAL_FAILURE(write_data_set(rows));
  // The entries the commands would replace.
  ASSERT_EQ(run(kSummary), 0) << err_.str();
  ASSERT_EQ(run(kZell), 0) << err_.str();
  EXPECT_EXIT(std::_Exit(interrupted("send S _SUMMARY_ 'T.D' 'T.F' @C 'A'")), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(std::_Exit(interrupted("send Z _SUMMARY_ZELL_ 'T.D' 'T.Z' @ZC @ZH @ZA")),
              testing::ExitedWithCode(0), "");
}

}  // namespace
