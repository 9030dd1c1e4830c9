// The compute class through the host: plancls loads, its 13 slots carry their names, _INIT_ and
// _TERM_ chain to the parent class, and _COMPILE_FORMULA_ compiles list pieces without storing.
#include "compute_class.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/class_table_check.h"
#include "voqhost/lists.h"
#include "voqhost/memory.h"
#include "voqhost/messages.h"
#include "voqhost/modules.h"

namespace voq::compute {
namespace {

// A stand-in model object: its class answers _GET_TIME_DIMENSION_ with "TIME".
int fake_time_dimension(CallContext* context, HostObject*, uintptr_t, uintptr_t) {
  return host_method_set_char(context, 2, "TIME", 4);
}
MethodRoutine fake_model_routines[] = {&fake_time_dimension};
// The 1 is the length of the routine array; the slot number registered with a method name indexes
// that array.
const MethodVector fake_model_vector{1, fake_model_routines};

// Drives the compute class by method name through the host, as a caller outside the module would.
// SetUp makes the module findable before it creates object_, and compile sends its formula lists
// to that object. Lists made by pieces are recorded in lists_ for TearDown; other objects a test
// creates are its own to terminate.
class ComputeClassTest : public testing::Test {
 protected:
  void SetUp() override {
    host_add_module_dir(VOQ_TEST_MODULE_DIR);
    host_class_catalog_add(kComputeClassName, "PLANCLS");
    object_ = make_object();
    ASSERT_NE(object_, nullptr) << log_.dump();
    // Drops the messages of loading, so a later dump shows just what the test body caused.
    log_.clear();
  }
  void TearDown() override {
    if (object_ != nullptr && host_object_record(object_->number) != nullptr) host_object_terminate(object_);
    // Deletes each recorded list, so a test that deletes them earlier must also empty lists_.
    for (int32_t id : lists_) host_list_delete_by_id(id, 1, nullptr);
  }

  // Gives nullptr both when the class does not load and when instantiation yields no object, which
  // is how a failing _INIT_ shows up.
  HostObject* make_object() {
    int32_t class_id = 0;
    HostClass* cls = nullptr;
    if (host_class_load(kComputeClassName, static_cast<int32_t>(std::strlen(kComputeClassName)),
                        host_current_task(), 0, &class_id, &cls) != 0)
      return nullptr;
    return host_object_record(host_class_instantiate(nullptr, cls, 0));
  }

  // Position -1 appends, so the items keep the order of the texts. An empty initializer gives a
  // list without items.
  int32_t pieces(std::initializer_list<std::string> texts) {
    HostListRecord* record = nullptr;
    const int32_t id = host_list_create(&record, nullptr, 'L');
    for (const std::string& t : texts)
      host_list_insert_char(record, t.data(), static_cast<int32_t>(t.size()), -1);
    lists_.push_back(id);
    return id;
  }

  // _COMPILE_FORMULA_ with the pieces; returns (numeric result, text result).
  std::pair<double, std::string> compile(int32_t list, double store, double model = host_missing_value()) {
    // The second and third arguments are outputs and start as missing and empty. A missing model
    // number means that no model is given.
    std::vector<HostCallArgument> args = {
        HostCallArgument::num(list), HostCallArgument::num(host_missing_value()), HostCallArgument::str(""),
        HostCallArgument::num(store), HostCallArgument::num(model)};
    // This 0 only says that the method ran. A formula error also returns 0 here and is reported as
    // -1 in the second argument.
    EXPECT_EQ(host_call_method(object_, "_COMPILE_FORMULA_", args), 0) << log_.dump();
    return {args[1].number, args[2].text};
  }

  MessageRecorder log_;
  HostObject* object_ = nullptr;
  std::vector<int32_t> lists_;
};

TEST_F(ComputeClassTest, FourteenSlotsWithTheirNames) {
  EXPECT_TRUE(method_table_problems(compute_class_methods()).empty());
  voq_test::expect_method_table(kComputeClassName, kComputeSlotCount, {},
                                {{"_COMPILE_FORMULA_", 0},
                                 {"_INIT_", 1},
                                 {"_GET_FORMULA_TEXT_", 2},
                                 {"_COMPUTE_", 3},
                                 {"_TERM_", 4},
                                 {"_GET_FORMULA_DISPLAY_TEXT_", 5},
                                 {"_FREE_FORMULA_", 6},
                                 {"_EVALUATE_FORMULA_", 7},
                                 {"_WRITE_FORM_", 8},
                                 {"_DEFINE_FORMULA_", 9},
                                 {"_DELETE_FORMULA_", 10},
                                 {"_DELETE_DEP_STRUCTS_", 11},
                                 {"_CHECK_DEPENDENCIES_", 12},
                                 {"_RENAME_FORMULA_MEMBER_", 13}});
}

TEST_F(ComputeClassTest, InitAndTermChainToTheParent) {
  // The fixture's object already exists, so the failure hits the next _INIT_. The second object
  // succeeds, so just one call is failed.
  host_parent_fail_init(1);
  EXPECT_EQ(make_object(), nullptr);
  HostObject* second = make_object();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(host_object_terminate(second), 0);
}

TEST_F(ComputeClassTest, CompileFormulaWithoutStoring) {
  const std::size_t blocks = host_pool_block_count(kGeneralPool);
  // A formula of 250 characters in two pieces; trailing blanks are dropped.
  const std::string first = "[ACCOUNT='Sales'] + " + std::string(180, ' ');
  // The first piece ends in a plus sign and blanks, so the formula compiles only if both pieces
  // are joined before parsing.
  const std::string second = "SUM(1, 2) " + std::string(50, ' ');
  ASSERT_EQ(first.size() + second.size(), 260u);
  EXPECT_EQ(compile(pieces({first, second}), 0), std::make_pair(1.0, std::string()));
  // Errors: -1 and the message, cut to 200 characters.
  EXPECT_EQ(compile(pieces({"1 +"}), 0), std::make_pair(-1.0, ypmstr(msg583::kFormulaSyntaxAtEnd, 3)));
  // The error stands at the end of the joined text: 250 parentheses and one digit give 251, as the
  // three characters of "1 +" give 3 above.
  const auto [number, text] = compile(pieces({std::string(250, '('), "1"}), 0);
  EXPECT_EQ(number, -1.0);
  EXPECT_EQ(text, ypmstr(msg583::kFormulaSyntaxAtEnd, 251).substr(0, 200));
  // Blank or empty text compiles nothing: 0 and no message.
  EXPECT_EQ(compile(pieces({"   ", " "}), 0), std::make_pair(0.0, std::string()));
  EXPECT_EQ(compile(pieces({}), 0), std::make_pair(0.0, std::string()));
  // The lists must go before the count is compared, so that any difference left is memory a
  // compile kept, failed ones included.
  for (int32_t id : lists_) host_list_delete_by_id(id, 1, nullptr);
  lists_.clear();
  EXPECT_EQ(host_pool_block_count(kGeneralPool), blocks);
}

TEST_F(ComputeClassTest, LabelReferencesMustStandOnTheModelsTimeDimension) {
  HostClassSpec spec;
  spec.name = "VOQTEST.FAKE_MODEL";
  spec.methods = {{"_GET_TIME_DIMENSION_", 0}};
  spec.vector = &fake_model_vector;
  ASSERT_EQ(host_class_register(spec), 0);
  int32_t class_id = 0;
  HostClass* cls = nullptr;
  ASSERT_EQ(host_class_load(spec.name.c_str(), static_cast<int32_t>(spec.name.size()), host_current_task(), 0,
                            &class_id, &cls),
            0)
      << log_.dump();
  const int32_t model = host_class_instantiate(nullptr, cls, 0);
  ASSERT_NE(model, 0);
  // The lower-case name matches the model's "TIME", so dimension names are compared without regard
  // to case.
  EXPECT_EQ(compile(pieces({"[time='#Jan 2001']"}), 0, model).first, 1.0);
  EXPECT_EQ(compile(pieces({"[ACCOUNT='#Jan 2001']"}), 0, model),
            std::make_pair(-1.0, ypmstr(msg583::kLabelNotOnTime)));
  // Without a model the check is skipped.
  EXPECT_EQ(compile(pieces({"[ACCOUNT='#Jan 2001']"}), 0).first, 1.0);

  // The context copies the model's RP_TIME items, last first, when first asked for them.
  HostListRecord* periods = nullptr;
  const int32_t periods_id = host_list_create(&periods, nullptr, 'L');
  host_list_insert_char(periods, "2001M01", 7, -1, "JAN 2001", 8);
  host_list_insert_char(periods, "2001M02", 7, -1, "FEB 2001", 8);
  // The model's object number also serves as a list id, and RP_TIME is attached to that list.
  HostListRecord* model_list = host_list_record(model);
  ASSERT_EQ(host_list_set_named_sublist(model_list, periods_id, "RP_TIME", 7), 0);
  ComputeContext ctx;
  build_compute_context(&ctx, model_list, nullptr, object_, nullptr, nullptr);
  EXPECT_EQ(ctx.has_model, 1);
  EXPECT_EQ(ctx.time_dimension, "TIME");
  // Needs the context built first, since it reads the periods through the model recorded there.
  load_period_labels(&ctx);
  // Names and values run in parallel: index 0 holds "FEB 2001" here and its value "2001M02" below.
  EXPECT_EQ(ctx.time_names, (std::vector<std::string>{"FEB 2001", "JAN 2001"}));
  EXPECT_EQ(ctx.time_values, (std::vector<std::string>{"2001M02", "2001M01"}));
  // TearDown knows only object_ and lists_, so the model has to be terminated here.
  host_object_terminate(host_object_record(model));
}

}  // namespace
}  // namespace voq::compute
