// A signal in the middle of _SAVE_ and _WRITE_ on MLIB.SMALL with a computed member Margin: the test
// compute class raises SIGINT at its Nth call, and the method stops at the check of the phase it is
// in, fails, says so once and keeps the entry it would have replaced. Each case runs in a child
// process: the interrupt flag stays set once a signal came.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "model_fixture.h"
#include "voqhost/interrupt.h"
#include "voqhost/method_arguments.h"

namespace model_test {
namespace {

std::map<std::string, double>& answers() {
  static std::map<std::string, double> table;
  return table;
}
int g_calls = 0;
int g_signal_at = 0;  // the call that raises SIGINT (0: none)

// Answers a cell from answers(), keyed by its value names joined with '/'.
int compute(CallContext* c, HostObject* o, uintptr_t, uintptr_t) {
  if (++g_calls == g_signal_at) std::raise(SIGINT);
  voq::MethodArguments args(c, o, 6,
                            {voq::Arg::kNumber, voq::Arg::kNumber, voq::Arg::kNumber, voq::Arg::kNumber,
                             voq::Arg::kResult, voq::Arg::kResult});
  if (!args) return args.status();
  const auto it = answers().find(value_names_key(static_cast<int32_t>(args.number(1).value_or(0))));
  args.set_number(5, it == answers().end() ? host_missing_value() : it->second);
  return 0;
}

constexpr const char* kComputeClass = "VOQ.TEST.SIGNALCOMPUTE";

std::string file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class SignalledSaveWrite : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    ASSERT_EQ(register_compute_class<&compute>(kComputeClass), 0);
    small_fdb();
    answers().clear();
    g_calls = g_signal_at = 0;
  }

  // A model attached to MLIB.SMALL with Margin added (a new one each time: a model keeps the values
  // it computed).
  HostObject* margin_model() {
    HostObject* o = make_model();
    EXPECT_NE(o, nullptr);
    EXPECT_EQ(call("_SET_TABLE_", {txt("MLIB.SMALL")}, o), 0);
    EXPECT_EQ(call("_SET_COMPUTE_CLASS_", {txt(kComputeClass)}, o), 0);
    EXPECT_EQ(call("_ADD_COMPUTED_VALUE_", {txt("ACCOUNT"), txt("Margin"), txt("Mg"), txt("M")}, o), 0);
    return o;
  }

  // Runs `method` with `args` with SIGINT raised at compute call `signal_at`: 0 (the child's exit
  // status) when it failed, said it was interrupted once, made `calls` compute calls in all and left
  // the file `kept` as it was.
  int signalled(HostObject* o, const char* method, Args args, int signal_at, int calls,
                const fs::path& kept) {
    const std::string before = file_bytes(kept);
    host_catch_interrupts();
    g_calls = 0;
    g_signal_at = signal_at;
    MessageRecorder log;
    const int rc = call(method, args, o);
    int said = 0;
    for (const HostMessage& m : log.messages())
      said += m.kind == HostMessage::Kind::kNumbered && m.catalog == voq::msg132::kJobInterrupted.catalog &&
              m.number == voq::msg132::kJobInterrupted.number;
    std::fprintf(stderr, "%s: result %d, %d compute calls, interrupt said %d times\n%s", method, rc, g_calls,
                 said, log.dump().c_str());
    return rc != 0 && said == 1 && g_calls == calls && file_bytes(kept) == before ? 0 : 1;
  }
};

// _SAVE_: with every dimension kept, the first stored cell the copy meets asks for Margin under
// every ORG and CUR (4 calls); the signal at the second stops the copy before the third.
TEST_F(SignalledSaveWrite, SaveStopsInTheCopyAndKeepsTheEntry) {
  for (const char* key : {"Margin/NORTH/EUR", "Margin/NORTH/USD", "Margin/SOUTH/EUR", "Margin/SOUTH/USD"})
    answers()[key] = 1;
  ASSERT_EQ(call("_SAVE_", {txt("MLIB.SAVED")}, margin_model()), 0);
  ASSERT_EQ(g_calls, 4);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  HostObject* o = margin_model();
  EXPECT_EXIT(std::_Exit(signalled(o, "_SAVE_", {txt("MLIB.SAVED"), txt("Y")}, 2, 2, dir_ / "saved.fdb")),
              testing::ExitedWithCode(0), "");
}

// _WRITE_ checks for a signal before each row of the table and as each line is written: a row of
// cells none of which is written (Margin has no values) is stopped by the first, the cells of one
// row (Margin with values under each ORG and CUR) by the second.
TEST_F(SignalledSaveWrite, WriteStopsAtTheNextRowOrLine) {
  struct Case {
    const char* what;
    int32_t row_dimensions;  // ACCOUNT alone (Margin is one row of 4 cells) or with ORG (2 rows of 2)
    bool values;
    int calls;  // compute calls before the write stops, the signal coming at the first
  } const kCases[] = {
      {"rows without a line written", 2, false, 2},
      {"lines of one row", 1, true, 1},
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    answers().clear();
    if (c.values)
      for (const char* key : {"Margin/NORTH/EUR", "Margin/NORTH/USD", "Margin/SOUTH/EUR", "Margin/SOUTH/USD"})
        answers()[key] = 1;
    const auto shown = [&](HostObject* o) {
      show_every_member(record(o));
      record(o)->row_dimension_count = c.row_dimensions;
      return o;
    };
    g_calls = 0;
    ASSERT_EQ(call("_WRITE_", {txt("MLIB.DOWN"), txt("Y")}, shown(margin_model())), 0);
    ASSERT_EQ(g_calls, 4) << "Margin under each ORG and CUR";
    HostObject* o = shown(margin_model());
    EXPECT_EXIT(
        std::_Exit(signalled(o, "_WRITE_", {txt("MLIB.DOWN"), txt("Y")}, 1, c.calls, dir_ / "down.sqlite")),
        testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace model_test
