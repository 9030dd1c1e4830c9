/*
 * Arms file-level flags and installs one probe that reads them, so a commit stops once or dies at
 * a chosen point.
 */
#include "commit_hooks.h"

#include <csignal>

#include "voqhost/catalog.h"

namespace {

bool g_stop_after_sums = false;
bool g_stop_after_password = false;
CommitKillPoint g_kill = CommitKillPoint::kNone;

bool probe(CommitPoint point) {
  if (point == CommitPoint::kAfterSums && g_stop_after_sums) {
    // Cleared as it fires, so one request stops one commit.
    g_stop_after_sums = false;
    return true;
  }
  if (point == CommitPoint::kAfterPassword && g_stop_after_password) {
    g_stop_after_password = false;
    return true;
  }
  // With a stop and a kill armed for the same point, the first call returns true above and the
  // next raises.
  if ((point == CommitPoint::kAfterSums && g_kill == CommitKillPoint::kAfterSums) ||
      (point == CommitPoint::kAfterPassword && g_kill == CommitKillPoint::kAfterPassword) ||
      (point == CommitPoint::kAfterRename && g_kill == CommitKillPoint::kAfterRename))
    std::raise(SIGKILL);
  return false;
}

}  // namespace

void host_test_stop_next_commit_after_sums() {
  g_stop_after_sums = true;
  host_set_commit_probe(probe);
}

void host_test_stop_next_commit_after_password() {
  g_stop_after_password = true;
  host_set_commit_probe(probe);
}

void host_test_kill_process_in_commit(CommitKillPoint point) {
  // Stays set until another call replaces it; kNone matches no point, so it disarms the kill.
  g_kill = point;
  host_set_commit_probe(probe);
}
