// The key table's exact behaviour, and dependency structures through a class derived from the
// compute class (it answers _CREATE_DEP_STRUCT_) over a stand-in model with the dimensions ACCOUNT
// and TIME (members 2001, 2002, 2003 on one level).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compute_class.h"
#include "key_table.h"
#include "support/test_class.h"
#include "voqhost/lists.h"
#include "voqhost/memory.h"
#include "voqhost/messages.h"
#include "voqhost/method_arguments.h"
#include "voqhost/modules.h"

namespace voq::compute {
namespace {

// --- The key table ------------------------------------------------------------------------------

int compare_text(const void* item, const void* key) {
  return std::strcmp(static_cast<const char*>(item), static_cast<const char*>(key));
}
uint32_t hash_text(const void* key) {
  return text_key_hash(static_cast<const char*>(key));
}

TEST(KeyTable, SizesAndGrowth) {
  EXPECT_EQ(table_size_is_prime(1), 1);
  EXPECT_EQ(table_size_is_prime(49), 0);
  EXPECT_EQ(table_size_is_prime(53), 1);
  EXPECT_EQ(table_size_is_prime(313), 1);
  EXPECT_EQ(table_size_is_prime(503), 1);
  EXPECT_EQ(table_size_is_prime(15), 0);
  EXPECT_EQ(table_size_is_prime(7 * 31), 0);
  const std::size_t blocks = host_pool_block_count(kGeneralPool);
  for (auto [asked, size] : {std::pair{50, 53}, std::pair{0, 313}, std::pair{7, 7}, std::pair{8, 11}}) {
    KeyTable t;
    ASSERT_EQ(key_table_create(&t, asked, &t, nullptr, &compare_text, &hash_text, nullptr), 0);
    EXPECT_EQ(t.size, size) << asked;
    key_table_free(&t);
  }
  // 7 slots grow to 11 at the seventh insert (6/7 > 0.8, 5/7 is not) and to 17 at the tenth.
  static const char* kNames[] = {"a1", "b2", "c3", "d4", "e5", "f6", "g7", "h8", "i9", "j10", "k11"};
  KeyTable t;
  ASSERT_EQ(key_table_create(&t, 7, &t, nullptr, &compare_text, &hash_text, nullptr), 0);
  std::vector<int32_t> sizes;
  for (const char* name : kNames) {
    int32_t slot = -1;
    ASSERT_EQ(key_table_insert(&t, const_cast<char*>(name), &slot), 0);
    ASSERT_EQ(t.slots[slot], name);
    sizes.push_back(t.size);
  }
  EXPECT_EQ(sizes, (std::vector<int32_t>{7, 7, 7, 7, 7, 7, 11, 11, 11, 17, 17}));
  for (const char* name : kNames) {
    void* found = nullptr;
    EXPECT_GE(key_table_find(&t, name, &found), 0);
    EXPECT_EQ(found, name);
  }
  key_table_free(&t);
  EXPECT_EQ(host_pool_block_count(kGeneralPool), blocks);
}

TEST(KeyTable, DuplicatesRemovalAndOrder) {
  static int released = 0;
  KeyTable t;
  ASSERT_EQ(key_table_create(&t, 7, &t, nullptr, &compare_text, &hash_text, [](void*) { ++released; }), 0);
  char abc[] = "abc", same[] = "abc", xyz[] = "xyz";
  int32_t slot = -1, again = -1;
  ASSERT_EQ(key_table_insert(&t, abc, &slot), 0);
  // An equal item: -1 with the present item's slot, nothing stored.
  EXPECT_EQ(key_table_insert(&t, same, &again), -1);
  EXPECT_EQ(again, slot);
  EXPECT_EQ(t.count, 1);
  EXPECT_EQ(t.slots[slot], abc);
  // text_key_hash: 'b' x 'b' x 'b' for "abc" (positions 0, 1, 0 of a 3-character text: L/4 = 0).
  EXPECT_EQ(text_key_hash("abc"), 97u * 98u * 97u);
  EXPECT_EQ(text_key_hash(""), 0u);
  EXPECT_EQ(slot, static_cast<int32_t>(text_key_hash("abc") % 7));
  // Removal releases the item and marks the slot; inserting again reuses it.
  EXPECT_EQ(key_table_remove(&t, "abc"), 0);
  EXPECT_EQ(released, 1);
  EXPECT_EQ(t.states[slot], kSlotRemoved);
  EXPECT_EQ(key_table_remove(&t, "abc"), -3);
  EXPECT_EQ(key_table_find(&t, "abc", nullptr), -3);
  ASSERT_EQ(key_table_insert(&t, same, &again), 0);
  EXPECT_EQ(again, slot);
  ASSERT_EQ(key_table_insert(&t, xyz, nullptr), 0);
  // key_table_next walks the slots in order.
  std::vector<std::string> seen;
  int32_t index = -1;
  while (void* item = key_table_next(&t, &index)) seen.emplace_back(static_cast<char*>(item));
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(key_table_next(&t, &index), nullptr);
  key_table_free(&t);
  EXPECT_EQ(released, 3);
}

// --- Dependency structures ---------------------------------------------------------------------

constexpr const char* kModelClass = "VOQTEST.DEP_MODEL";
constexpr const char* kDerivedClass = "VOQTEST.COMPUTE.DEPS";

std::vector<std::string>& created() {
  static std::vector<std::string> names;
  return names;
}

int model_time(CallContext* c, HostObject*, uintptr_t, uintptr_t) {
  return host_method_set_char(c, 2, "TIME", 4);
}
int model_precedence(CallContext* c, HostObject* o, uintptr_t, uintptr_t) {
  MethodArguments args(c, o, 1, {Arg::kList});
  if (!args) return args.status();
  host_list_insert_char(args.list(1), "ACCOUNT ", 8, -1, "DIMENSION1", 10);
  return host_list_insert_char(args.list(1), "TIME    ", 8, -1, "DIMENSION2", 10);
}
int model_values(CallContext* c, HostObject* o, uintptr_t, uintptr_t) {
  MethodArguments args(c, o, 2, {Arg::kText, Arg::kList});
  if (!args) return args.status();
  const bool time = args.text(1) == "TIME";
  for (const char* m :
       time ? std::vector<const char*>{"2001", "2002", "2003"} : std::vector<const char*>{"A", "B", "C", "D"})
    host_list_insert_char(args.list(2), m, static_cast<int32_t>(std::strlen(m)), -1);
  return 0;
}
int model_levels(CallContext* c, HostObject* o, uintptr_t, uintptr_t) {
  MethodArguments args(c, o, 2, {Arg::kText, Arg::kResult});
  return args ? args.set_number(2, 1) : args.status();
}
int model_level(CallContext* c, HostObject* o, uintptr_t, uintptr_t) {
  MethodArguments args(c, o, 3, {Arg::kText, Arg::kText, Arg::kResult});
  return args ? args.set_number(3, 1) : args.status();
}
const MethodRoutine kModel[] = {&model_time, &model_precedence, &model_values, &model_levels, &model_level};
const MethodVector kModelVector{5, const_cast<MethodRoutine*>(kModel)};

// _CREATE_DEP_STRUCT_(name, model number, result, option): accepts every name but "REFUSED".
int create_dep_struct(CallContext* c, HostObject* o, uintptr_t, uintptr_t) {
  MethodArguments args(c, o, 4, {Arg::kText, Arg::kNumber, Arg::kResult, Arg::kNumber});
  if (!args) return args.status();
  const std::string name(args.text(1).value_or(""));
  created().push_back(name);
  return args.set_number(3, name == "REFUSED" ? 5 : 0);
}
const MethodRoutine kDerived[] = {&pass_to_parent, &pass_to_parent, &create_dep_struct};
const MethodVector kDerivedVector{3, const_cast<MethodRoutine*>(kDerived)};

class DependencyTest : public testing::Test {
 protected:
  void SetUp() override {
    host_add_module_dir(VOQ_TEST_MODULE_DIR);
    host_class_catalog_add(kComputeClassName, "PLANCLS");
    HostClassSpec model;
    model.name = kModelClass;
    model.vector = &kModelVector;
    model.methods = {{"_GET_TIME_DIMENSION_", 0},
                     {"_GET_DIM_PRECEDENCE_", 1},
                     {"_GET_DIM_VALUES_", 2},
                     {"_GET_NUMBER_OF_LEVELS_", 3},
                     {"_GET_DIM_VALUE_LEVEL_", 4}};
    ASSERT_EQ(host_class_register(model), 0);
    HostClassSpec derived;
    derived.name = kDerivedClass;
    derived.parent = kComputeClassName;
    derived.vector = &kDerivedVector;
    derived.methods = {{"_INIT_", 0}, {"_TERM_", 1}, {"_CREATE_DEP_STRUCT_", 2}};
    ASSERT_EQ(host_class_register(derived), 0);
    task_ = host_task_create();
    host_task_switch(task_);
    model_ = make(kModelClass);
    object_ = make(kDerivedClass);
    ASSERT_NE(model_, nullptr);
    ASSERT_NE(object_, nullptr) << log_.dump();
    created().clear();
  }
  void TearDown() override {
    host_object_terminate(object_);
    host_object_terminate(model_);
    host_task_switch(host_main_task());
  }

  HostObject* make(const char* name) {
    int32_t class_id = 0;
    HostClass* cls = nullptr;
    if (host_class_load(name, static_cast<int32_t>(std::strlen(name)), host_current_task(), 0, &class_id,
                        &cls) != 0)
      return nullptr;
    return host_object_record(host_class_instantiate(nullptr, cls, 0));
  }

  // _DEFINE_FORMULA_ (with option 0 the structure is checked) -> argument 6.
  double define(const std::string& key, const std::string& formula, const char* structure = "S",
                double option = 0, HostObject* on = nullptr) {
    const std::size_t colon = key.find(':');
    HostListRecord* list = nullptr;
    const int32_t id = host_list_create(&list, nullptr, 'L');
    host_list_insert_char(list, formula.data(), static_cast<int32_t>(formula.size()), -1);
    std::vector<HostCallArgument> args = {HostCallArgument::str(key.substr(0, colon)),
                                          HostCallArgument::str(key.substr(colon + 1)),
                                          HostCallArgument::num(id),
                                          HostCallArgument::str(structure),
                                          HostCallArgument::num(model_->number),
                                          HostCallArgument::num(host_missing_value()),
                                          HostCallArgument::num(option)};
    EXPECT_EQ(host_call_method(on != nullptr ? on : object_, "_DEFINE_FORMULA_", args), 0);
    host_list_delete_by_id(id, 1, nullptr);
    return args[5].number;
  }
  double remove(const std::string& key, const char* structure = "S") {
    const std::size_t colon = key.find(':');
    std::vector<HostCallArgument> args = {
        HostCallArgument::str(key.substr(0, colon)), HostCallArgument::str(key.substr(colon + 1)),
        HostCallArgument::str(structure), HostCallArgument::num(host_missing_value()),
        HostCallArgument::num(model_->number)};
    EXPECT_EQ(host_call_method(object_, "_DELETE_FORMULA_", args), 0);
    return args[3].number;
  }
  // _CHECK_DEPENDENCIES_ -> "status" or "status DIM:MEMBER".
  std::string check(const char* structure = "S") {
    std::vector<HostCallArgument> args = {HostCallArgument::str(structure), HostCallArgument::str(""),
                                          HostCallArgument::str(""),
                                          HostCallArgument::num(host_missing_value())};
    EXPECT_EQ(host_call_method(object_, "_CHECK_DEPENDENCIES_", args), 0);
    std::string out = std::to_string(static_cast<int>(args[3].number));
    if (!args[1].text.empty()) out += " " + args[1].text + ":" + args[2].text;
    return out;
  }

  MessageRecorder log_;
  TaskAnchor* task_ = nullptr;
  HostObject* model_ = nullptr;
  HostObject* object_ = nullptr;
};

TEST_F(DependencyTest, CyclesAreFoundAndRefused) {
  EXPECT_EQ(check(), "-1");  // no such structure yet
  EXPECT_EQ(define("ACCOUNT:A", "[ACCOUNT='B'] * 2"), 0);
  EXPECT_EQ(created(), std::vector<std::string>{"S"});
  EXPECT_EQ(check(), "0");
  // B = A closes a cycle: refused, and the structure stays as it was.
  EXPECT_EQ(define("ACCOUNT:B", "[ACCOUNT='A'] + 1"), -2);
  EXPECT_EQ(check(), "0");
  // Without the check it is defined; the check then names the key it started from.
  EXPECT_EQ(define("ACCOUNT:B", "[ACCOUNT='A'] + 1", "S", 1), 0);
  const std::string mutual = check();
  EXPECT_TRUE(mutual == "1 ACCOUNT:A" || mutual == "1 ACCOUNT:B") << mutual;
  // Removing B ends the cycle.
  EXPECT_EQ(remove("ACCOUNT:B"), 0);
  EXPECT_EQ(check(), "0");
  // A self reference.
  EXPECT_EQ(define("ACCOUNT:C", "[ACCOUNT='C'] + 1", "SELF", 1), 0);
  EXPECT_EQ(check("SELF"), "1 ACCOUNT:C");
  // While C breaks the check, removing another key is refused and undone.
  EXPECT_EQ(define("ACCOUNT:D", "5", "SELF", 1), 0);
  EXPECT_EQ(remove("ACCOUNT:D", "SELF"), -1);
  EXPECT_EQ(remove("ACCOUNT:C", "SELF"), 0);
  EXPECT_EQ(check("SELF"), "0");
  // D is still defined: redefining it as a self reference is refused by the check.
  EXPECT_EQ(define("ACCOUNT:D", "[ACCOUNT='D']", "SELF"), -2);
}

TEST_F(DependencyTest, DefinitionResults) {
  // A formula without references is a constant; one whose references never name the key's own
  // dimension is refused; a text that does not compile gives -2.
  EXPECT_EQ(define("ACCOUNT:A", "1 + 2"), 0);
  EXPECT_EQ(define("ACCOUNT:B", "[TIME='2001']"), -2);
  EXPECT_EQ(define("ACCOUNT:B", "1 +"), -2);
  EXPECT_EQ(define("ACCOUNT:B", "[ACCOUNT='A' TIME='2001'] + [ACCOUNT='A' TIME='2001']"), 0);
  EXPECT_EQ(check(), "0");
  // A structure the derived class refuses is not made.
  EXPECT_EQ(define("ACCOUNT:A", "1", "REFUSED"), -1);
  EXPECT_EQ(check("REFUSED"), "-1");
  // The compute class itself has no _CREATE_DEP_STRUCT_: no structure can be made.
  HostObject* plain = make(kComputeClassName);
  EXPECT_EQ(define("ACCOUNT:A", "1", "OTHER", 0, plain), -1);
  host_object_terminate(plain);
  // _DELETE_DEP_STRUCTS_ deletes the named structures that exist.
  HostListRecord* names = nullptr;
  const int32_t id = host_list_create(&names, nullptr, 'L');
  host_list_insert_char(names, "S", 1, -1);
  host_list_insert_char(names, "NONE", 4, -1);
  std::vector<HostCallArgument> args = {HostCallArgument::num(id)};
  EXPECT_EQ(host_call_method(object_, "_DELETE_DEP_STRUCTS_", args), 0);
  EXPECT_EQ(check(), "-1");
  host_list_delete_by_id(id, 1, nullptr);
}

TEST_F(DependencyTest, OffsetsAndRangesWalkTheHierarchy) {
  // 2002 reads the period before it; 2001 nothing computed.
  EXPECT_EQ(define("TIME:2002", "[TIME='$TIME-1'] * 1.1"), 0);
  EXPECT_EQ(check(), "0");
  // 2001 reading the period after it closes a cycle through 2002.
  EXPECT_EQ(define("TIME:2001", "[TIME='$TIME+1']"), -2);
  EXPECT_EQ(define("TIME:2001", "[TIME='$TIME+1']", "S", 1), 0);
  EXPECT_EQ(check().substr(0, 1), "1");
  EXPECT_EQ(remove("TIME:2001"), 0);
  // A range over the periods reaches 2002, which reads 2001: no cycle for a key outside the range.
  EXPECT_EQ(define("TIME:2003", "SUM([TIME='2001']:[TIME='2002'])"), 0);
  EXPECT_EQ(check(), "0");
  // A range that includes the key itself is a cycle.
  EXPECT_EQ(define("ACCOUNT:A", "SUM([ACCOUNT='A' TIME='2003']:[ACCOUNT='A' TIME='2001'])", "R", 1), 0);
  EXPECT_EQ(check("R"), "1 ACCOUNT:A");
}

}  // namespace
}  // namespace voq::compute
