// The output stage of a command (output_stage.h): the outputs its writers closed, renamed into
// place together at its end or removed.
#include "voqhost/output_stage.h"

#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "storage_internal.h"
#include "voqhost/interrupt.h"
#include "voqhost/messages.h"

using voq::host::storage::StagedOutput;

namespace {

// The stages open now (one count: nested stages join the outermost) and what they hold, in the
// order it was staged. Worker threads may close outputs, hence the lock. A list, so that a stage's
// outputs are taken out by a splice, which allocates nothing and so cannot fail when memory runs out.
using Staged = std::list<std::unique_ptr<StagedOutput>>;
struct Stages {
  std::mutex lock;
  int depth = 0;
  uint64_t errors_before = 0;  // the errors logged when the outermost stage opened
  Staged staged;
};

Stages& stages() {
  static Stages s;
  return s;
}

// Takes the outputs staged from the `first`th on out of the stage.
Staged take_from(std::size_t first) {
  Stages& s = stages();
  std::lock_guard<std::mutex> hold(s.lock);
  Staged taken;
  if (first < s.staged.size())
    taken.splice(taken.end(), s.staged, std::next(s.staged.begin(), static_cast<std::ptrdiff_t>(first)),
                 s.staged.end());
  return taken;
}

// Renames the outputs into place when the command succeeded, logged no error and was not
// interrupted; otherwise they go (when `outputs` does). True when they were committed.
bool settle(Staged& outputs, bool succeeded, bool errors, std::string_view what) {
  if (outputs.empty()) return true;
  if (!succeeded || host_stop_requested()) return false;
  if (errors) {
    for (const auto& o : outputs)
      ypmlog(voq::msg132::kOutputNotWrittenAfterError, std::string(what), o->name());
    return false;
  }
  bool committed = true;
  for (auto& o : outputs) {
    if (!committed) break;
    committed = o->commit() == 0;
  }
  return committed;
}

}  // namespace

namespace voq::host::storage {

bool output_stage_open() {
  Stages& s = stages();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.depth > 0;
}

void stage_output(std::unique_ptr<StagedOutput> output) {
  Stages& s = stages();
  std::lock_guard<std::mutex> hold(s.lock);
  s.staged.push_back(std::move(output));  // std::bad_alloc leaves the output with `output`
}

}  // namespace voq::host::storage

HostOutputStage::HostOutputStage() : errors_before_(host_errors_logged()) {
  Stages& s = stages();
  std::lock_guard<std::mutex> hold(s.lock);
  outermost_ = s.depth++ == 0;
  if (outermost_) s.errors_before = errors_before_;
  first_ = s.staged.size();
}

HostOutputStage::~HostOutputStage() {
  if (!finished_) finish(false, {});
}

bool HostOutputStage::finish(bool succeeded, std::string_view what) {
  if (finished_) return true;
  finished_ = true;
  {
    Stages& s = stages();
    std::lock_guard<std::mutex> hold(s.lock);
    --s.depth;
  }
  const bool errors = host_errors_logged() != errors_before_;
  if (!outermost_ && succeeded && !errors) return true;  // left to the outer stage
  // Removed when they go out of scope, unless committed.
  Staged outputs = take_from(first_);
  return settle(outputs, succeeded, errors, what);
}

bool host_commit_staged_outputs(std::string_view what) {
  uint64_t errors_before = 0;
  {
    Stages& s = stages();
    std::lock_guard<std::mutex> hold(s.lock);
    errors_before = s.errors_before;
  }
  Staged outputs = take_from(0);
  return settle(outputs, true, host_errors_logged() != errors_before, what);
}
