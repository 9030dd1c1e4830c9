// Test-only ways to break a commit in the middle, through the catalog's commit probe. They ship in
// the host tests only, never in the host library.
#pragma once

// The next commit stops after the new checksums are in place, before its entry is renamed, and fails
// as a commit that cannot rename does.
void host_test_stop_next_commit_after_sums();
// The same after the password file the commit gives went into place, just before its entry's rename.
void host_test_stop_next_commit_after_password();

// Every later commit of the process kills it (SIGKILL) at that point, after the new checksums are in
// place, after its password file went into place, or after the entry is renamed into place. Only for
// a child process a test forks.
enum class CommitKillPoint { kNone, kAfterSums, kAfterPassword, kAfterRename };
void host_test_kill_process_in_commit(CommitKillPoint point);
