// The module, its method table and the object lifecycle: every slot and name, _INIT_ defaults, a
// failed parent set-up, _TERM_ with viewers and its re-entry guard, calls from another task.
#include <map>

#include "method_frame.h"
#include "model_fixture.h"
#include "support/class_table_check.h"

namespace model_test {
namespace {

using voq::model::kModelSlotCount;
using voq::model::model_methods;

TEST_F(ModelTest, ModuleHandsBack236SlotsBuiltFromTheTable) {
  EXPECT_TRUE(voq::method_table_problems(model_methods()).empty());
  std::map<std::string, int32_t> names;
  int32_t slot = 0;
  for (const voq::MethodEntry& m : model_methods()) {
    EXPECT_EQ(m.slot, slot++) << "one entry per slot, in slot order";
    names.emplace(m.name, m.slot);
    for (std::string_view alias : m.aliases) names.emplace(alias, m.slot);
  }
  EXPECT_EQ(slot, kModelSlotCount);
  EXPECT_EQ(names.at("_GET_DIM_COUNTS_"), 38);
  EXPECT_EQ(names.at("_GET_DISPLAYED_DIM_VALUES_"), 48);
  EXPECT_EQ(names.at("_SET_LBLDM_COLOR_"), 162);
  EXPECT_EQ(names.at("_SET_CELL_PATTERN_"), 131);
  voq_test::expect_method_table(voq::model::kModelClassName, kModelSlotCount, {}, names);
}

// Every name and alias reaches the routine of its slot: a slot not built yet answers 583/49, and a
// built one never "no such method". Slots 0 and 1 are run by new/delete, not sent.
TEST_F(ModelTest, EveryNameAndAliasResolvesToItsSlot) {
  for (const voq::MethodEntry& m : model_methods()) {
    if (m.slot < 2) continue;
    std::vector<std::string> all{std::string(m.name)};
    for (std::string_view alias : m.aliases) all.emplace_back(alias);
    for (const std::string& name : all) {
      MessageRecorder recorder;
      const int rc = call(name.c_str());
      EXPECT_NE(rc, kHostMethodNotFound) << name;
      EXPECT_EQ(recorder.has(voq::msg583::kNotAvailable),
                !voq::model::model_method_available(name) || name == "_NOT_AVAILABLE_")
          << name;
    }
  }
  // An alias runs the same routine as the name: the member count through both names of slot 38.
  small_fdb();
  ASSERT_EQ(attach("MLIB.SMALL"), 0);
  Args by_name{txt("ORG"), out_number()}, by_alias{txt("ORG"), out_number()};
  EXPECT_EQ(call("_GET_NUMBER_OF_VALUES_", by_name), 0);
  EXPECT_EQ(call("_GET_DIM_COUNTS_", by_alias), 0);
  EXPECT_EQ(by_name[1].number, 2);
  EXPECT_EQ(by_alias[1].number, 2);
}

TEST_F(ModelTest, InitLeavesTheDefaults) {
  ConsolidationModelRecord* m = record();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->format_width, 32);
  EXPECT_EQ(m->format_decimals, 2);
  EXPECT_EQ(m->flags, 0x60u);
  EXPECT_EQ(item_text("PROTECT_DATA"), "Y");
  EXPECT_EQ(item_text("PROTECT_LABELS"), "Y");
  EXPECT_NE(m->font_object_id, 0);
  EXPECT_NE(host_object_record(m->font_object_id), nullptr);
  EXPECT_NE(host_list_record(m->compute_name_list_id), nullptr);
  EXPECT_NE(host_list_record(m->compute_id_list_id), nullptr);
  EXPECT_EQ(m->fdb, nullptr);
  EXPECT_EQ(m->dimension_count + m->viewer_count + m->selection_entry_count + m->range_count, 0);
  EXPECT_EQ(table(), "");
}

TEST_F(ModelTest, FailedParentSetUpLeavesNoRecord) {
  host_parent_fail_init(1);
  HostObject* o = make_model();
  ASSERT_NE(o, nullptr) << "the object exists without a record";
  EXPECT_EQ(record(o), nullptr);
  MessageRecorder recorder;
  Args args{out_text()};
  EXPECT_EQ(call("_GET_TABLE_", args, o), -1);
  EXPECT_TRUE(recorder.has(voq::msg146::kInstanceMissing));
  EXPECT_EQ(recorder.find(voq::msg146::kInstanceMissing)->inserts,
            std::vector<std::string>{"Consolidation Model"});
}

// An _INIT_ that fails after its parent (here: the compute lists) releases what it made: the host
// ends the object and no record is left for a method to run on.
TEST_F(ModelTest, InitFailingPartWayLeavesNoHalfBuiltRecord) {
  const std::size_t lists_before = host_list_live_count();
  MessageRecorder recorder;
  host_fail_allocation_after(1);
  HostObject* o = make_model();
  host_fail_allocation_after(0);
  EXPECT_EQ(o, nullptr);
  EXPECT_TRUE(recorder.has(voq::msg146::kOutOfMemory)) << recorder.dump();
  EXPECT_EQ(host_list_live_count(), lists_before);
}

TEST_F(ModelTest, TermDetachesViewersThatAcceptMethodsAndGuardsReentry) {
  ConsolidationModelRecord* m = record();
  const int32_t accepting = host_viewer_create();
  const int32_t refusing = host_viewer_create();
  host_object_record(refusing)->flags &= ~kObjectAcceptsMethods;
  const int32_t gone = host_viewer_create();
  host_object_terminate(host_object_record(gone));
  m->viewer_ids = static_cast<int32_t*>(ymalloc(m->pool, 3 * sizeof(int32_t)));
  m->viewer_ids[0] = accepting;
  m->viewer_ids[1] = refusing;
  m->viewer_ids[2] = gone;
  m->viewer_count = 3;
  // _TERM_ entered again while it runs (a viewer reacting to _DETACH_) returns 0 and does nothing.
  m->flags |= voq::model::kModelTerminating;
  EnvironmentRecord env;
  env.task_anchor = host_current_task();
  CallContext context;
  context.environment = &env;
  EXPECT_EQ(host_module_methods("VOQOCONM")->routines[1](&context, model_, 0, 0), 0);
  EXPECT_EQ(record(), m);
  EXPECT_EQ(m->viewer_count, 3);
  EXPECT_TRUE(host_viewer_calls(accepting).empty());
  m->flags &= ~voq::model::kModelTerminating;

  const int32_t font = m->font_object_id;
  const int32_t model_id = model_->number;
  EXPECT_EQ(host_object_terminate(model_), 0);
  ASSERT_EQ(host_viewer_calls(accepting).size(), 1u);
  EXPECT_EQ(host_viewer_calls(accepting)[0].method, "_DETACH_");
  EXPECT_TRUE(host_viewer_calls(refusing).empty());
  EXPECT_EQ(host_object_record(model_id), nullptr);
  EXPECT_EQ(host_object_record(font), nullptr) << "the font object ends with the model";
}

TEST_F(ModelTest, FailedParentEndKeepsTheRecord) {
  small_fdb();
  ASSERT_EQ(attach("MLIB.SMALL"), 0);
  host_parent_fail_term(1);
  EXPECT_EQ(host_object_terminate(model_), -1);
  ConsolidationModelRecord* m = record();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->flags & voq::model::kModelTerminating, 0u);
  EXPECT_NE(m->fdb, nullptr);
  EXPECT_EQ(table(), "MLIB.SMALL");
}

// A call arriving from another task works on a private copy of the environment; results still
// reach the caller.
TEST_F(ModelTest, CallFromAnotherTaskWorksOnACopy) {
  small_fdb();
  ASSERT_EQ(attach("MLIB.SMALL"), 0);
  TaskAnchor* main_task = host_main_task();
  TaskAnchor* other = host_task_create();
  host_task_switch(other);
  EnvironmentRecord env;
  env.task_anchor = main_task;
  double out = 0;
  unsigned char name[256] = {3, 'O', 'R', 'G'};
  ArgumentDescriptor d[4];
  d[2].kind = kDescriptorText;
  d[2].capacity = 256;
  d[2].value = name;
  d[3].kind = kDescriptorNumber;
  d[3].value = &out;
  CallContext context;
  context.count = 4;
  context.environment = &env;
  context.descriptors = d;
  const MethodVector* v = host_module_methods("VOQOCONM");
  EXPECT_EQ(v->routines[38](&context, model_, 0, 0), 0);
  EXPECT_EQ(out, 2);
  EXPECT_EQ(env.task_anchor, main_task) << "the caller's record is never written";
  host_task_run_unknown();
  EXPECT_EQ(voq::model::current_task_anchor(), nullptr);
  out = 0;
  EXPECT_EQ(v->routines[38](&context, model_, 0, 0), 0);
  EXPECT_EQ(out, 2);
  host_task_switch(main_task);
}

}  // namespace
}  // namespace model_test
