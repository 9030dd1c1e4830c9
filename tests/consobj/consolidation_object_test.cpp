// The Consolidation Object through the host: class frame, argument checks, error mapping and the
// worker paths that end before the engine is loaded.
#include "consobj/consolidation_object.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "consobj_fixture.h"
#include "voqhost/catalog.h"
#include "voqhost/lists.h"
#include "voqhost/messages.h"
#include "voqhost/modules.h"
#include "voqhost/objects.h"

namespace {

using namespace consobj_test;

TEST_F(ConsolidationObject, ClassFrameHasSevenSlotsWithSlotFiveEmpty) {
  HostClass* cls = host_class_find(kConsolidationObjectClassName);
  ASSERT_NE(cls, nullptr);
  ASSERT_NE(cls->vector, nullptr);
  EXPECT_EQ(cls->vector->count, 7);
  EXPECT_EQ(cls->vector->routines[5], nullptr);
  for (int slot : {0, 1, 2, 3, 4, 6}) EXPECT_NE(cls->vector->routines[slot], nullptr) << slot;
  MessageRecorder recorder;
  EXPECT_EQ(call("_SUMMARY_", {}), -1);
  EXPECT_EQ(call("_MERGE_FDBS_", {}), -1);
  EXPECT_TRUE(recorder.has(583, 49));
  EXPECT_NE(host_object_instance(object_), nullptr);
  EXPECT_EQ(object_->environment.instance, host_object_instance(object_));
}

TEST_F(ConsolidationObject, AFailedParentSetUpFailsTheObject) {
  MessageRecorder recorder;
  host_parent_fail_init(1);
  int32_t id = 0;
  HostClass* cls = nullptr;
  ASSERT_EQ(host_class_load(kConsolidationObjectClassName,
                            static_cast<int32_t>(std::strlen(kConsolidationObjectClassName)),
                            host_current_task(), 0, &id, &cls),
            0);
  EXPECT_EQ(host_class_instantiate(nullptr, cls, 0), 0) << "no object is reported as set up";
  EXPECT_TRUE(recorder.has(146, 476)) << "its _TERM_ finds no instance record";
}

TEST_F(ConsolidationObject, BuildArgumentChecks) {
  input_fdb();
  write_data_set("CLIB.HIER", hierarchy_vars(), hierarchy());
  struct Case {
    const char* what;
    Args args;
    int catalog, number;  // the message expected (0: none of the checks)
    int result;
  };
  const std::string nine = "ninechars";
  const std::vector<Case> cases = {
      {"too few arguments", {txt("CLIB.HIER"), txt("CLIB.FLAT")}, 0, 0, static_cast<int>(kHostArgumentCount)},
      {"blank output", {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("   ")}, 583, 2, -1},
      {"input password of 9",
       {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT"), txt(""), txt(nine)},
       583,
       97,
       -1},
      {"output password of 9",
       {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT"), txt(""), txt(""), txt(nine)},
       583,
       97,
       -1},
      {"negative memory",
       {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT"), txt(""), txt(""), txt(""), num(-1)},
       583,
       134,
       -1},
      {"negative buffer",
       {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT"), txt(""), txt(""), txt(""), num(0), num(-1)},
       583,
       135,
       -1},
      {"negative option",
       {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT"), txt(""), txt(""), txt(""), num(0), num(0),
        num(-1)},
       583,
       70,
       -1},
      {"buffer above 16 MiB with memory 0",
       {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT"), txt(""), txt(""), txt(""), num(0),
        num(16777217)},
       583,
       136,
       -1},
      {"buffer above 2 MiB with memory 2",
       {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT"), txt(""), txt(""), txt(""), num(2), num(2097153)},
       583,
       136,
       -1},
      {"missing data set", {txt("CLIB.NOSUCH"), txt("CLIB.FLAT"), txt("CLIB.OUT")}, 0, 0, -1},
      {"missing input FDB", {txt("CLIB.HIER"), txt("CLIB.NOFDB"), txt("CLIB.OUT")}, 0, 0, -1},
  };
  for (const Case& c : cases) {
    MessageRecorder recorder;
    EXPECT_EQ(call("_BUILD_FDB_", c.args), c.result) << c.what << "\n" << recorder.dump();
    if (c.catalog != 0) {
      EXPECT_TRUE(recorder.has(c.catalog, c.number)) << c.what << "\n" << recorder.dump();
    }
    EXPECT_FALSE(fdb_exists("OUT")) << c.what;
  }
  // The bounds themselves pass the checks (the build goes on and fails later without the engine).
  for (auto [memory, buffer] : {std::pair{0.0, 16777216.0}, std::pair{2.0, 2097152.0}}) {
    MessageRecorder recorder;
    call("_BUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT"), txt(""), txt(""), txt(""),
                         num(memory), num(buffer)});
    EXPECT_FALSE(recorder.has(583, 136)) << memory << " " << buffer;
  }
  // A blank password is ignored with a note.
  MessageRecorder recorder;
  call("_BUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT"), txt(""), txt("        ")});
  EXPECT_TRUE(recorder.has(583, 109));
  EXPECT_FALSE(recorder.has(583, 97));
}

TEST_F(ConsolidationObject, HierarchyMismatchesEndBeforeTheEngineAndDiscardTheOutput) {
  input_fdb();
  // A dimension the input does not have.
  auto rows = hierarchy();
  auto extra = hierarchy_group("PERIOD", 'P', {{"2024", "Y2024"}});
  rows.insert(rows.end(), extra.begin(), extra.end());
  write_data_set("CLIB.HIER", hierarchy_vars(), rows);
  {
    MessageRecorder recorder;
    EXPECT_EQ(call("_BUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT")}), 0)
        << "the object accepted _HANDLE_ERROR_\n"
        << recorder.dump();
    const HostMessage* m = recorder.find(583, 30);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->inserts, (std::vector<std::string>{"PERIOD"}));
    EXPECT_TRUE(recorder.has(583, 31));
    EXPECT_EQ(object_->last_error_code, -2);
    EXPECT_FALSE(fdb_exists("OUT"));
  }
  // An input member without a new member of its ID.
  write_data_set("CLIB.HIER", hierarchy_vars(), hierarchy(false));
  {
    MessageRecorder recorder;
    EXPECT_EQ(call("_BUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT")}), 0);
    const HostMessage* m = recorder.find(583, 32);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->inserts, (std::vector<std::string>{"RENT", "ACCOUNT"}));
    EXPECT_EQ(object_->last_error_code, -3);
    EXPECT_FALSE(recorder.has(583, 33)) << "nothing was copied";
    EXPECT_FALSE(fdb_exists("OUT"));
  }
  // A subclass that refuses the report makes the method fail.
  HostClassSpec spec;
  spec.name = "TEST.CLASS.REFUSING";
  spec.parent = kConsolidationObjectClassName;
  spec.vector = &kRefusingVector;
  spec.methods = {{"_INIT_", 0}, {"_TERM_", 1}, {"_HANDLE_ERROR_", 2}};
  ASSERT_EQ(host_class_register(spec), 0);
  HostObject* refusing = make("TEST.CLASS.REFUSING");
  ASSERT_NE(refusing, nullptr);
  MessageRecorder recorder;
  EXPECT_EQ(call("_BUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT")}, refusing), -1);
}

TEST_F(ConsolidationObject, DataSetFailuresAreMapped) {
  input_fdb();
  {
    write_data_set("CLIB.HIER", {{"DESCR", false, 8}}, {});
    MessageRecorder recorder;
    EXPECT_EQ(call("_BUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT")}), -1);
    EXPECT_TRUE(recorder.has(146, 411));
  }
  {
    write_data_set("CLIB.HIER", hierarchy_vars(), {});
    MessageRecorder recorder;
    EXPECT_EQ(call("_BUILD_FDB_", {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.OUT")}), -1);
    EXPECT_TRUE(recorder.has(583, 163));
    EXPECT_TRUE(recorder.has(146, 477));
  }
}

TEST_F(ConsolidationObject, AnOutputThatCannotBeCreatedReachesHandleError) {
  input_fdb();
  write_flat_fdb("CLIB", "LOCKED", {{"ORG", {"NORTH"}}}, "secret");
  write_data_set("CLIB.HIER", hierarchy_vars(), hierarchy());
  MessageRecorder recorder;
  EXPECT_EQ(call("_BUILD_FDB_",
                 {txt("CLIB.HIER"), txt("CLIB.FLAT"), txt("CLIB.LOCKED"), txt(""), txt(""), txt("wrong")}),
            0)
      << recorder.dump();
  EXPECT_EQ(object_->last_error_code, -5);
  EXPECT_NE(recorder.dump().find("cannot be created"), std::string::npos);
  EXPECT_EQ(recorder.dump().find("wrong"), std::string::npos) << "passwords are never logged";
  EXPECT_TRUE(fdb_exists("LOCKED")) << "the protected entry is untouched";
}

TEST_F(ConsolidationObject, RebuildAndCombineArgumentChecks) {
  MessageRecorder recorder;
  EXPECT_EQ(call("_REBUILD_FDB_", {txt("CLIB.A")}), static_cast<int>(kHostArgumentCount));
  EXPECT_EQ(call("_REBUILD_FDB_", {txt("CLIB.A"), txt("CLIB.B"), txt("ninechars")}), -1);
  EXPECT_TRUE(recorder.has(583, 97));
  EXPECT_EQ(call("_REBUILD_FDB_", {txt("CLIB.A"), txt("")}), -1);
  EXPECT_TRUE(recorder.has(583, 2));
  EXPECT_EQ(call("_REBUILD_FDB_", {txt("CLIB.NOSUCH"), txt("CLIB.B")}), -1)
      << "a missing input fails plainly";

  // A type-1 FDB cannot be rebuilt.
  input_fdb();
  recorder.clear();
  EXPECT_EQ(call("_REBUILD_FDB_", {txt("CLIB.FLAT"), txt("CLIB.B")}), -1);
  EXPECT_TRUE(recorder.has(583, 24));
  EXPECT_FALSE(fdb_exists("B"));

  // Combine: a numeric item in the name list.
  HostListRecord* list = nullptr;
  int32_t list_id = host_list_create(&list, nullptr, 'L');
  host_list_insert_char(list, "CLIB.FLAT", 9, -1);
  host_list_insert_number(list, 3, -1);
  recorder.clear();
  EXPECT_EQ(call("_COMBINE_FDBS_", {num(list_id), txt("CLIB.SUM")}), 0);
  EXPECT_TRUE(recorder.has(583, 78));
  EXPECT_EQ(object_->last_error_code, -10);
  EXPECT_FALSE(fdb_exists("SUM"));
  recorder.clear();
  EXPECT_EQ(call("_COMBINE_FDBS_", {num(list_id), txt(" ")}), -1);
  EXPECT_TRUE(recorder.has(583, 2));
  host_list_delete(list, 0, nullptr);
}

}  // namespace
