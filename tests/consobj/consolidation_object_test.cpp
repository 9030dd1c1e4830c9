// The Consolidation Object through the host: class frame, argument checks, error mapping and the
// worker paths that end before the engine is loaded.
#include "consobj/consolidation_object.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "consobj_fixture.h"
#include "support/class_table_check.h"
#include "voqhost/catalog.h"
#include "voqhost/interrupt.h"
#include "voqhost/lists.h"
#include "voqhost/messages.h"
#include "voqhost/modules.h"
#include "voqhost/objects.h"

namespace {

using namespace consobj_test;

// Eight method names share six filled slots: _SUMMARY_, _MERGE_FDBS_ and _CONVERT_FDB_ all lead to
// slot 4, and slot 5 has no routine. Moving a method to another slot means changing this table
// with it.
TEST_F(ConsolidationObject, ClassFrameHasSevenSlotsWithSlotFiveEmpty) {
  voq_test::expect_method_table(kConsolidationObjectClassName, 7, {5},
                                {{"_INIT_", 0},
                                 {"_TERM_", 1},
                                 {"_BUILD_FDB_", 2},
                                 {"_REBUILD_FDB_", 3},
                                 {"_SUMMARY_", 4},
                                 {"_MERGE_FDBS_", 4},
                                 {"_CONVERT_FDB_", 4},
                                 {"_COMBINE_FDBS_", 6}});
  MessageRecorder recorder;
  // Both names reach slot 4 and fail alike with -1. One recorder spans the two calls, so a report
  // from either satisfies the message check.
  EXPECT_EQ(call("_SUMMARY_", {}), -1);
  EXPECT_EQ(call("_MERGE_FDBS_", {}), -1);
  EXPECT_TRUE(recorder.has(voq::msg583::kNotAvailable));
  // The object from SetUp must still have its instance record after the refused calls, and its
  // environment must point at that same record.
  EXPECT_NE(host_object_instance(object_), nullptr);
  EXPECT_EQ(object_->environment.instance, host_object_instance(object_));
}

TEST_F(ConsolidationObject, AFailedParentSetUpFailsTheObject) {
  MessageRecorder recorder;
  // The failure is armed after SetUp has already made object_, so it meets the object instantiated
  // below and not the fixture's own.
  host_parent_fail_init(1);
  int32_t id = 0;
  HostClass* cls = nullptr;
  // The load and the instantiation are done apart instead of through make(), which returns null
  // for a failure of either. Here the load has to succeed for the zero below to mean a failed
  // set-up.
  ASSERT_EQ(host_class_load(kConsolidationObjectClassName,
                            static_cast<int32_t>(std::strlen(kConsolidationObjectClassName)),
                            host_current_task(), 0, &id, &cls),
            0);
  EXPECT_EQ(host_class_instantiate(nullptr, cls, 0), 0) << "no object is reported as set up";
  EXPECT_TRUE(recorder.has(voq::msg146::kInstanceMissing)) << "its _TERM_ finds no instance record";
}

// The arguments of _BUILD_FDB_ go by position: hierarchy data set, input FDB, output FDB, a fourth
// left empty throughout, input password, output password, memory, buffer, build option, audit data
// set, all-currencies flag, option bits. Each case fills the list only as far as the value it
// tests.
TEST_F(ConsolidationObject, BuildArgumentChecks) {
  // The input FDB and the hierarchy are sound and exist before the table runs, so a case fails for
  // the one argument it spoils and not for want of its inputs.
  input_fdb();
  write_data_set("CLIB.HIER", hierarchy_vars(), hierarchy());
  struct Case {
    const char* what;
    Args args;
    voq::MessageId message;  // the message expected (catalog 0: none of the checks)
    // A wrong argument count has its own result, kHostArgumentCount; the other refusals in the
    // table return -1.
    int result;
  };
  // One character too many: the eight blanks passed at the end of this test draw no
  // kPasswordTooLong.
  const std::string nine = "ninechars";
  // The buffer's limit depends on the memory argument: 16777216 with memory 0, but 2097152 with
  // memory 2, and each case goes one byte over. Build option 257 is 0x101, whose low byte is 1, so
  // it would pass for option 1 if only that byte were checked.
  const std::vector<Case> cases = {
      {"too few arguments", {txt("CLIB.HIER"), txt("CLIB.FLAT")}, {}, static_cast<int>(kHostArgumentCount)},
      {"blank output", {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("   ")}, voq::msg583::kNoOutputName, -1},
      {"input password of 9",
       {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT"), txt(""), txt(nine)},
       voq::msg583::kPasswordTooLong,
       -1},
      {"output password of 9",
       {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT"), txt(""), txt(""), txt(nine)},
       voq::msg583::kPasswordTooLong,
       -1},
      {"negative memory",
       {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT"), txt(""), txt(""), txt(""), num(-1)},
       voq::msg583::kNegativeMemoryLimit,
       -1},
      {"negative buffer",
       {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT"), txt(""), txt(""), txt(""), num(0), num(-1)},
       voq::msg583::kNegativeBufferSize,
       -1},
      {"negative option",
       {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT"), txt(""), txt(""), txt(""), num(0), num(0),
        num(-1)},
       voq::msg583::kBadModeOrOption,
       -1},
      {"buffer above 16 MiB with memory 0",
       {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT"), txt(""), txt(""), txt(""), num(0),
        num(16777217)},
       voq::msg583::kBufferAboveLimit,
       -1},
      {"buffer above 2 MiB with memory 2",
       {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT"), txt(""), txt(""), txt(""), num(2), num(2097153)},
       voq::msg583::kBufferAboveLimit,
       -1},
      // Values the build would take for another meaning: only the low byte of the build option
      // reaches the engine, and only 1 of the all-currencies flag counts.
      {"build option 2",
       {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT"), txt(""), txt(""), txt(""), num(0), num(0),
        num(2)},
       voq::msg583::kArgumentTakes,
       -1},
      {"build option 257 (low byte 1)",
       {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT"), txt(""), txt(""), txt(""), num(0), num(0),
        num(257)},
       voq::msg583::kArgumentTakes,
       -1},
      {"all currencies 2",
       {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT"), txt(""), txt(""), txt(""), num(0), num(0),
        num(0), txt(""), num(2)},
       voq::msg583::kArgumentTakes,
       -1},
      {"option bit 64",
       {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT"), txt(""), txt(""), txt(""), num(0), num(0),
        num(0), txt(""), num(0), num(64)},
       voq::msg583::kArgumentTakes,
       -1},
      {"negative option bits",
       {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT"), txt(""), txt(""), txt(""), num(0), num(0),
        num(0), txt(""), num(0), num(-1)},
       voq::msg583::kArgumentTakes,
       -1},
      {"audit data set in an undefined library",
       {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT"), txt(""), txt(""), txt(""), num(0), num(0),
        num(0), txt("NOLIB.AUDIT")},
       voq::msg132::kLibraryUndefined,
       -1},
      {"missing data set", {txt("CLIB.NOSUCH"), txt("CLIB.FLAT"), txt("CLIB.OUT")}, {}, -1},
      {"missing input FDB", {txt("CLIB.HIER"), txt("CLIB.NOFDB"), txt("CLIB.OUT")}, {}, -1},
  };
  for (const Case& c : cases) {
    // A new recorder for each case keeps a message of an earlier case from satisfying a later one.
    MessageRecorder recorder;
    EXPECT_EQ(call("_BUILD_FDB_", c.args), c.result) << c.what << "\n" << recorder.dump();
    if (c.message.catalog != 0) {
      EXPECT_TRUE(recorder.has(c.message)) << c.what << "\n" << recorder.dump();
    }
    // Holds for every row, including those without an expected message: a refused build leaves no
    // output entry, so the next row starts without one too.
    EXPECT_FALSE(fdb_exists("OUT")) << c.what;
  }
  // The bounds themselves pass the checks (the build goes on and fails later without the engine).
  for (auto [memory, buffer] : {std::pair{0.0, 16777216.0}, std::pair{2.0, 2097152.0}}) {
    MessageRecorder recorder;
    // The result is not looked at, since only the absence of the limit message matters here. The
    // values are exactly one below the refused ones, for example 16777216 against 16777217.
    call("_BUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT"), txt(""), txt(""), txt(""),
                         num(memory), num(buffer)});
    EXPECT_FALSE(recorder.has(voq::msg583::kBufferAboveLimit)) << memory << " " << buffer;
  }
  // So do the largest values of the build option, the all-currencies flag and the option bits.
  {
    MessageRecorder recorder;
    // 0x37 is 32 + 16 + 4 + 2 + 1, so the bit 64 refused in the table lies outside it.
    call("_BUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT"), txt(""), txt(""), txt(""),
                         num(0), num(0), num(1), txt(""), num(1), num(0x37)});
    EXPECT_FALSE(recorder.has(voq::msg583::kArgumentTakes)) << recorder.dump();
  }
  // A blank password is ignored with a note.
  MessageRecorder recorder;
  // Eight blanks are within the length limit, so the value gets past the length check and is noted
  // as blank instead.
  call("_BUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT"), txt(""), txt("        ")});
  EXPECT_TRUE(recorder.has(voq::msg583::kPasswordBlank));
  EXPECT_FALSE(recorder.has(voq::msg583::kPasswordTooLong));
}

// A mismatch goes to _HANDLE_ERROR_, and when that accepts the report the method returns 0
// although no FDB was made. A caller therefore has to read last_error_code: -2 for a dimension the
// input lacks, -3 for an input member left unmapped.
TEST_F(ConsolidationObject, HierarchyMismatchesEndBeforeTheEngineAndDiscardTheOutput) {
  input_fdb();
  // A dimension the input does not have.
  auto rows = hierarchy();
  // PERIOD follows two groups that do match, as the flat input has just ACCOUNT and ORG. It is
  // thus the one name expected in the message's inserts.
  auto extra = hierarchy_group("PERIOD", 'P', {{"2024", "Y2024"}});
  rows.insert(rows.end(), extra.begin(), extra.end());
  write_data_set("CLIB.HIER", hierarchy_vars(), rows);
  {
    MessageRecorder recorder;
    EXPECT_EQ(call("_BUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT")}), 0)
        << "the object accepted _HANDLE_ERROR_\n"
        << recorder.dump();
    const HostMessage* m = recorder.find(voq::msg583::kDimensionNotInFdb);
    // An ASSERT and not an EXPECT, because the next line reads through the pointer.
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->inserts, (std::vector<std::string>{"PERIOD"}));
    EXPECT_TRUE(recorder.has(voq::msg583::kDataSetMismatch));
    EXPECT_EQ(object_->last_error_code, -2);
    EXPECT_FALSE(fdb_exists("OUT"));
  }
  // An input member without a new member of its ID.
  write_data_set("CLIB.HIER", hierarchy_vars(), hierarchy(false));
  {
    // The rewritten hierarchy drops PERIOD as well as RENT, so the first mismatch cannot come up
    // again. The input still has SALES, COGS and RENT under ACCOUNT, and RENT is the one without a
    // row.
    MessageRecorder recorder;
    EXPECT_EQ(call("_BUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT")}), 0);
    const HostMessage* m = recorder.find(voq::msg583::kMemberUnmapped);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->inserts, (std::vector<std::string>{"RENT", "ACCOUNT"}));
    // The same object served the call before, so its earlier -2 must have been replaced.
    EXPECT_EQ(object_->last_error_code, -3);
    EXPECT_FALSE(recorder.has(voq::msg583::kCellsCopied)) << "nothing was copied";
    EXPECT_FALSE(fdb_exists("OUT"));
  }
  // A subclass that refuses the report makes the method fail.
  HostClassSpec spec;
  // The subclass names three methods: slots 0 and 1 pass to the parent and slot 2 returns -1. It
  // does not list _BUILD_FDB_, so the call below reaches the parent's routine.
  spec.name = "TEST.CLASS.REFUSING";
  spec.parent = kConsolidationObjectClassName;
  spec.vector = &kRefusingVector;
  spec.methods = {{"_INIT_", 0}, {"_TERM_", 1}, {"_HANDLE_ERROR_", 2}};
  // The class has to be registered before make() can load it by name.
  ASSERT_EQ(host_class_register(spec), 0);
  HostObject* refusing = make("TEST.CLASS.REFUSING");
  ASSERT_NE(refusing, nullptr);
  MessageRecorder recorder;
  // The inputs are those of the block above, which returned 0. The handler's refusal is the one
  // difference, and it turns the result into -1.
  EXPECT_EQ(call("_BUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT")}, refusing), -1);
}

TEST_F(ConsolidationObject, DataSetFailuresAreMapped) {
  input_fdb();
  {
    // The data set has DESCR alone and no rows. The message expected is the one about the missing
    // variable.
    write_data_set("CLIB.HIER", {{"DESCR", false, 8}}, {});
    MessageRecorder recorder;
    EXPECT_EQ(call("_BUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT")}), -1);
    EXPECT_TRUE(recorder.has(voq::msg146::kVariableNotInDataSet));
    EXPECT_FALSE(recorder.has(voq::msg146::kDataSetUnreadable)) << recorder.dump();
  }
  {
    // All the variables are present this time, which leaves the lack of rows as the only thing
    // wrong.
    write_data_set("CLIB.HIER", hierarchy_vars(), {});
    MessageRecorder recorder;
    EXPECT_EQ(call("_BUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT")}), -1);
    EXPECT_TRUE(recorder.has(voq::msg583::kHierarchyEmpty));
    // The data set's own message says what is wrong; "could not be read" would only blur it.
    EXPECT_FALSE(recorder.has(voq::msg146::kDataSetUnreadable)) << recorder.dump();
  }
}

TEST_F(ConsolidationObject, AnOutputThatCannotBeCreatedReachesHandleError) {
  input_fdb();
  // The entry must exist with its password before the build, which then names it as output and
  // gives a different one.
  write_flat_fdb("CLIB", "LOCKED", {{"ORG", {"NORTH"}}}, "secret");
  write_data_set("CLIB.HIER", hierarchy_vars(), hierarchy());
  MessageRecorder recorder;
  EXPECT_EQ(call("_BUILD_FDB_",
                 {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.LOCKED"), txt(""), txt(""), txt("badpw")}),
            0)
      << recorder.dump();
  // A refused output and a refused input both leave -5, so the code alone does not tell them
  // apart; the numbered messages do.
  EXPECT_EQ(object_->last_error_code, -5);
  EXPECT_NE(recorder.dump().find("password is wrong or missing"), std::string::npos) << recorder.dump();
  EXPECT_EQ(recorder.dump().find("badpw"), std::string::npos) << "passwords are never logged";
  EXPECT_TRUE(fdb_exists("LOCKED")) << "the protected entry is untouched";
  // The output cannot be created (583/73), logged by its number once: the host's parent class keeps
  // the text without showing it again.
  EXPECT_TRUE(recorder.has(voq::msg583::kOutputNotCreated)) << recorder.dump();
  EXPECT_EQ(object_->last_error_text, ypmstr(voq::msg583::kOutputNotCreated));
  EXPECT_FALSE(recorder.has(voq::msg158::kHandledError)) << recorder.dump();
  // The same entry as the input, without its password: the input's password is wrong (583/941).
  recorder.clear();
  // The recorder was cleared first, because the kOutputNotCreated of the previous call would
  // defeat the check that this one does not report it.
  EXPECT_EQ(call("_BUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.LOCKED"), txt("CLIB.OUT")}), 0)
      << recorder.dump();
  EXPECT_EQ(object_->last_error_code, -5);
  EXPECT_TRUE(recorder.has(voq::msg583::kEntryPasswordWrong)) << recorder.dump();
  EXPECT_FALSE(recorder.has(voq::msg583::kOutputNotCreated)) << recorder.dump();
  EXPECT_FALSE(fdb_exists("OUT"));
}

TEST_F(ConsolidationObject, RebuildAndCombineArgumentChecks) {
  MessageRecorder recorder;
  EXPECT_EQ(call("_REBUILD_FDB_", {txt("CLIB.A")}), static_cast<int>(kHostArgumentCount));
  // CLIB.A was never written, yet the password is what gets reported: the arguments are checked
  // before the input is looked for.
  EXPECT_EQ(call("_REBUILD_FDB_", {txt("CLIB.A"), txt("CLIB.B"), txt("ninechars")}), -1);
  EXPECT_TRUE(recorder.has(voq::msg583::kPasswordTooLong));
  EXPECT_EQ(call("_REBUILD_FDB_", {txt("CLIB.A"), txt("")}), -1);
  EXPECT_TRUE(recorder.has(voq::msg583::kNoOutputName));
  EXPECT_EQ(call("_REBUILD_FDB_", {txt("CLIB.NOSUCH"), txt("CLIB.B")}), -1)
      << "a missing input fails plainly";

  // A type-1 FDB cannot be rebuilt.
  input_fdb();
  recorder.clear();
  // The flat FDB exists and can be read, so the refusal concerns its type and not a missing entry.
  EXPECT_EQ(call("_REBUILD_FDB_", {txt("CLIB.FLAT"), txt("CLIB.B")}), -1);
  EXPECT_TRUE(recorder.has(voq::msg583::kNotRebuildable));
  EXPECT_FALSE(fdb_exists("B"));

  // Combine: a numeric item in the name list.
  HostListRecord* list = nullptr;
  // The list is filled through the record pointer but handed to the method by its id, as a number.
  int32_t list_id = host_list_create(&list, nullptr, 'L');
  host_list_insert_char(list, "CLIB.FLAT", 9, -1);
  host_list_insert_number(list, 3, -1);
  recorder.clear();
  // The first name is sound and the second item is the number 3. The error goes through
  // _HANDLE_ERROR_, hence the 0 with -10 left in last_error_code.
  EXPECT_EQ(call("_COMBINE_FDBS_", {num(list_id), txt("CLIB.SUM")}), 0);
  EXPECT_TRUE(recorder.has(voq::msg583::kNameNotCharacter));
  EXPECT_EQ(object_->last_error_code, -10);
  EXPECT_FALSE(fdb_exists("SUM"));
  recorder.clear();
  // The list still holds its bad item, but the result is now -1 with kNoOutputName: the blank
  // output name is refused before the items are reported on.
  EXPECT_EQ(call("_COMBINE_FDBS_", {num(list_id), txt(" ")}), -1);
  EXPECT_TRUE(recorder.has(voq::msg583::kNoOutputName));
  // The test owns the list. The method leaves it in place, which is why the same id could serve
  // two calls.
  host_list_delete(list, 0, nullptr);
}

}  // namespace

namespace {

using namespace consobj_test;

// A signal that comes as the build or the rebuild writes its output: the method fails with the
// interrupt as its only cause (no "could not be read or written", no "FDB not made") and the output
// keeps what it held. Run in a child process, whose interrupt flag stays set.
class Interrupted : public ConsolidationObject {
 public:
  // A file that cannot be opened gives an empty string and no error, so callers must tell empty
  // from unchanged themselves.
  static std::string bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // 0 when the call failed with the interrupt alone and left CLIB.OUT as it was.
  int call_interrupted_at(voq::MessageId trigger, const char* method, Args args) {
    // This has to come before the signal is raised, since the default action of SIGINT would end
    // the process before the method could return.
    host_catch_interrupts();
    const std::string before = bytes(dir_ / "out.fdb");
    std::vector<HostMessage> log;
    // The sink raises the signal from inside the trigger message, and std::raise returns only once
    // the handler has run. The method thus finds the interrupt pending as it carries on from that
    // message. The lambda holds references to log and trigger, so it must be taken out before this
    // function returns.
    const HostMessageSink previous = host_set_message_sink([&](const HostMessage& m) {
      log.push_back(m);
      if (m.kind == HostMessage::Kind::kNumbered && m.catalog == trigger.catalog &&
          m.number == trigger.number)
        std::raise(SIGINT);
    });
    const int rc = call(method, std::move(args));
    host_set_message_sink(previous);
    auto said = [&](voq::MessageId id) {
      return std::count_if(log.begin(), log.end(), [&](const HostMessage& m) {
        return m.kind == HostMessage::Kind::kNumbered && m.catalog == id.catalog && m.number == id.number;
      });
    };
    // The interrupt is counted, not just looked for: a second report of it fails the check as
    // surely as one of the two follow-on messages.
    const bool alone = said(voq::msg132::kJobInterrupted) == 1 &&
                       said(voq::msg146::kFdbReadWriteFailed) == 0 && said(voq::msg583::kFdbNotMade) == 0;
    // Without the test for empty, an output that was missing both before and after would count as
    // kept.
    const bool kept = !before.empty() && bytes(dir_ / "out.fdb") == before;
    for (const HostMessage& m : log) std::fprintf(stderr, "%s\n", m.text.c_str());
    // The value becomes the child's exit status. A call that succeeds despite the signal gives 1,
    // as does a changed output.
    return rc != 0 && alone && kept ? 0 : 1;
  }
};

TEST_F(Interrupted, AnInterruptedBuildOrRebuildSaysTheInterruptAlone) {
  // In this style the child runs the test again from its start up to its own EXPECT_EXIT, so SetUp
  // and the two builds below happen there too. std::_Exit then ends the child without running
  // TearDown.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  write_fdb_with_cells("CLIB", "FLAT", {{"ACCOUNT", {"SALES", "COGS", "RENT"}}, {"ORG", {"NORTH", "SOUTH"}}},
                       {{{0, 0}, 100}, {{1, 1}, 20}});
  write_data_set("CLIB.HIER", hierarchy_vars(), hierarchy());
  MessageRecorder quiet;
  // OUT gives the interrupted calls a previous version to preserve.
  ASSERT_EQ(call("_BUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT")}), 0) << quiet.dump();
  // BUILT is the input of the rebuild, which refuses a flat FDB and so needs one that a build has
  // made.
  ASSERT_EQ(call("_BUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.BUILT")}), 0) << quiet.dump();
  // The build, as it is about to write its output.
  EXPECT_EXIT(std::_Exit(call_interrupted_at(voq::msg583::kConsolidationDone, "_BUILD_FDB_",
                                             {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT")})),
              testing::ExitedWithCode(0), "");
  // The rebuild, as its consolidation ends.
  EXPECT_EXIT(std::_Exit(call_interrupted_at(voq::msg583::kConsolidationResult, "_REBUILD_FDB_",
                                             {txt("CLIB.BUILT"), txt("CLIB.OUT")})),
              testing::ExitedWithCode(0), "");
}

}  // namespace
