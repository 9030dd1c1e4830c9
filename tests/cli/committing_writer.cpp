// Another program committing to a data set file while a test reads it.
//
//   committing_writer FILE COMMITS SEED PAUSE_US PATIENT
//
// Each line of the file COMMITS is the SQL of one transaction, run on FILE as BEGIN IMMEDIATE ...
// COMMIT after a pause of 0 to PAUSE_US microseconds (drawn from SEED). A commit that readers hold
// off (with a rollback journal) is waited for with PATIENT 1, keeping the writer's lock, so that no
// new reader starts meanwhile; with PATIENT 0 the transaction is rolled back and made again after
// another pause. The writer stops between two commits when its standard input ends, or after the
// last line, and prints the number of commits it made. Exit status 0, or 2 with the cause on
// standard error.
#include <poll.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// Waits up to `micros` for the end of standard input: true when it ended.
bool input_ended(int64_t micros) {
  pollfd p{STDIN_FILENO, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(micros / 1000)) <= 0) return false;
  char c = 0;
  return read(STDIN_FILENO, &c, 1) <= 0;
}

// Runs SQL until it is not refused for a lock held by a reader. SQLITE_OK or the failing code.
int run(sqlite3* db, const std::string& sql) {
  for (;;) {
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) return rc;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: committing_writer FILE COMMITS SEED PAUSE_US PATIENT\n");
    return 2;
  }
  std::vector<std::string> commits;
  std::ifstream in(argv[2]);
  for (std::string line; std::getline(in, line);) commits.push_back(line);
  std::mt19937_64 random(std::strtoull(argv[3], nullptr, 10));
  const int64_t pause = std::strtoll(argv[4], nullptr, 10);
  sqlite3* db = nullptr;
  if (sqlite3_open(argv[1], &db) != SQLITE_OK) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 2;
  }
  const bool patient = std::strcmp(argv[5], "1") == 0;
  // A writer that gives way asks once: while it waits it keeps its lock, and no reader could start.
  sqlite3_busy_timeout(db, patient ? 50 : 0);
  auto pause_ended = [&] {
    return input_ended(pause > 0 ? static_cast<int64_t>(random() % static_cast<uint64_t>(pause + 1)) : 0);
  };
  std::size_t made = 0;
  bool stop = false;
  for (std::size_t i = 0; i < commits.size() && !stop; ++i) {
    int rc = SQLITE_BUSY;
    while (!stop && (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)) {
      if ((stop = pause_ended())) break;
      rc = run(db, "BEGIN IMMEDIATE");
      // A statement refused half-way leaves the transaction to be made again, from its start.
      if (rc == SQLITE_OK) rc = sqlite3_exec(db, commits[i].c_str(), nullptr, nullptr, nullptr);
      // A commit refused for a reader stays pending: asked again, or given up.
      if (rc == SQLITE_OK)
        rc = patient ? run(db, "COMMIT") : sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
      if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    if (stop) break;
    if (rc != SQLITE_OK) {
      std::fprintf(stderr, "commit %zu: %s\n", made + 1, sqlite3_errmsg(db));
      return 2;
    }
    ++made;
  }
  sqlite3_close(db);
  std::printf("%zu\n", made);
  return 0;
}
