// The outputs of one command, committed together after its last check, or none of them.
//
// While a stage is open, closing a catalog entry or a data set opened for output or update with
// commit (ycclose(e, 0), yoclose(d, 0)) does everything that can fail on the way (the last writes, the
// flush to disk, the checksums and the check that no directory holds its name) and
// returns as before, but leaves the new version beside what it replaces, still under its writer
// lock. finish() then renames every staged version into place when the command succeeded, logged no
// error and was not interrupted; otherwise (and when a stage ends without finish) they are removed,
// so that what the outputs would have replaced stays as it was. The host opens a stage for every
// method it runs and every script command but program-run (each method of a program commits its own,
// so that a later statement reads it); a stage opened inside another joins it: the outermost
// one commits, and a nested one that fails takes its own outputs back at once.
//
// An update data set works on a copy of its own, staged as an output's version is (so one command
// updates a data set through one handle at a time); a temporary entry is never staged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

class HostOutputStage {
 public:
  HostOutputStage();
  ~HostOutputStage();
  HostOutputStage(const HostOutputStage&) = delete;
  HostOutputStage& operator=(const HostOutputStage&) = delete;

  // Ends the stage of `what` (the method or command that ran, for messages). When it did not
  // succeed, was interrupted, or logged an error, the outputs staged since the stage opened are
  // removed, an error logged said once per output (132/480), and the result is false (true when it
  // staged nothing). Otherwise a nested stage leaves them to the outer one and the outermost renames
  // every one into place: false when a rename failed (after its message; the outputs renamed before
  // it stay, which the checks before the rename make a rare case).
  bool finish(bool succeeded, std::string_view what);

 private:
  std::size_t first_ = 0;  // the first staged output of this stage
  uint64_t errors_before_ = 0;
  bool outermost_ = false;
  bool finished_ = false;
};

// Commits at once what the open stages hold, for a method whose state must rest on what it has just
// written before it returns (a database its object has opened through host_entry_open_written, and
// lets the one before go only once this succeeded): as the outermost stage's finish would on
// success. True when committed (or nothing was staged); false when an error was logged since the
// outermost stage opened (132/480 said per output), an interrupt came, or a rename failed; the
// outputs are then gone.
bool host_commit_staged_outputs(std::string_view what);
