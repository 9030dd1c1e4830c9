/*
 * Drives the host's classes and objects as a caller does: it loads class records, makes objects
 * from them, sends them methods and ends them, then checks the results, lists and messages left
 * behind. Methods are reached in two ways, through host_method_send with groups of raw arguments,
 * or through host_call_method, which takes a vector and writes results back into it. The Objects
 * tests each get a new object from the fixture, while the others build what they need. A
 * MessageRecorder is set up before the calls whose messages it has to catch. The task test
 * switches the running task and puts the main one back.
 */
#include "voqhost/objects.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "voqhost/lists.h"
#include "voqhost/memory.h"
#include "voqhost/messages.h"
#include "voqhost/modules.h"

namespace {

// The class behind the fixture's object. Its parent is TEST.CLASS.BASE, so tests can reach both
// its own and inherited methods.
constexpr const char* kDerived = "TEST.CLASS.DERIVED";

// Loads a class for the running task and returns its record. The record starts as null, which is
// what a caller sees when the load sets none; pass status to get the return code as well.
HostClass* load(const char* name, int* status = nullptr) {
  int32_t id = 0;
  HostClass* record = nullptr;
  int rc =
      host_class_load(name, static_cast<int32_t>(std::strlen(name)), host_current_task(), 0, &id, &record);
  if (status) *status = rc;
  if (rc == 0) {
    EXPECT_EQ(host_list_record(id), record) << "the class id resolves to the class record";
  }
  return record;
}

// Reads a text whose first byte is its length: {3, 'a', 'b', 'c'} gives "abc". No terminating zero
// is needed, and the length is at most 255.
std::string counted(const unsigned char* buffer) {
  return std::string(reinterpret_cast<const char*>(buffer + 1), buffer[0]);
}

// Gives each test one live object of the derived class and ends it afterwards, unless the test has
// already done so.
class Objects : public ::testing::Test {
 protected:
  void SetUp() override {
    // The module directory and the catalog entry have to be in place before the load, which finds
    // the class's module through them.
    host_add_module_dir(VOQ_TEST_MODULE_DIR);
    host_class_catalog_add(kDerived, "TESTOBJ");
    cls_ = load(kDerived);
    ASSERT_NE(cls_, nullptr);
    // 42 is the owner value; the class stores it on the object as OWNER, where the first test
    // reads it back.
    id_ = host_class_instantiate(nullptr, cls_, 42);
    ASSERT_NE(id_, 0);
    object_ = host_object_record(id_);
    ASSERT_NE(object_, nullptr);
  }
  void TearDown() override {
    // Asks by id, since object_ keeps its value after the object has ended and cannot tell. An
    // ended object's id gives null, so it is not terminated twice.
    if (host_object_record(id_)) {
      EXPECT_EQ(host_object_terminate(object_), 0);
    }
  }

  // Sends name with the given groups through the host, as a module does.
  template <class... G>
  int send(const char* name, int groups, G... g) {
    // The count is two more than the number of groups, so eight groups give 10. The caller states
    // the groups by hand because sizeof...(g) would count single arguments: a text group takes
    // four, a number group three. A wrong number would make the host misread the list.
    CallContext block;
    block.count = static_cast<uint32_t>(2 + groups);
    return host_method_send(host_current_task(), &object_->environment, object_, kSendByName, name,
                            static_cast<int32_t>(std::strlen(name)), &block, g...);
  }

  // object_ is a borrowed pointer, good only as long as id_ still resolves to it.
  HostClass* cls_ = nullptr;
  int32_t id_ = 0;
  HostObject* object_ = nullptr;
};

TEST_F(Objects, InstantiateRunsTheInitChain) {
  EXPECT_EQ(object_->number, id_);
  EXPECT_EQ(host_list_record(id_), object_) << "an object is a list";
  EXPECT_TRUE(object_->flags & kObjectAcceptsMethods);
  EXPECT_NE(host_object_instance(object_), nullptr) << "the instance record hangs from the object";
  EXPECT_EQ(object_->environment.instance, host_object_instance(object_));
  const char* text = nullptr;
  int32_t length = 0;
  EXPECT_EQ(host_list_get_named_char(object_, "BASE_INIT", 9, 1, 1, &text, &length), 0)
      << "the parent's _INIT_ ran";
  double owner = 0;
  EXPECT_EQ(host_list_get_named_number(object_, "OWNER", 5, 1, 1, &owner), 0);
  EXPECT_EQ(owner, 42);
  int32_t tables = 0;
  EXPECT_EQ(host_list_get_named_sublist(object_, "TABLES", 6, 1, 1, &tables), 0);
  EXPECT_NE(host_list_record(tables), nullptr) << "the class's initial sublists exist";
  EXPECT_EQ(host_class_find(kDerived)->parent, host_class_find("TEST.CLASS.BASE"));
  // Classes are found in any case. Together with the line above this shows the whole chain:
  // derived, base, then the host's own parent class.
  EXPECT_EQ(host_class_find("test.class.base")->parent, host_class_find(kHostParentClassName));
}

TEST_F(Objects, ArgumentsOfEveryTypeArriveAndResultsReturn) {
  HostListRecord* list = nullptr;
  // Two items go on the list so that the method has a count to report, the 2 in the reply below.
  int32_t list_id = host_list_create(&list, nullptr, 'L');
  host_list_insert_number(list, 1, -1);
  host_list_insert_number(list, 2, -1);
  char text[] = "hello";  // kind 2 in: the plain text and its length
  // Numbers travel as doubles, ids included. The method sees 7.9 as 7, so the sum comes to 2.5 + 7
  // = 9.5.
  double number = 2.5, integer = 7.9, list_arg = list_id, object_arg = id_, sum = 0;
  unsigned char out[201] = {};
  uint8_t status = 0;
  // Methods run by name and by every alias, in any case.
  for (const char* name : {"_ECHO_", "_REPEAT_", "_say_"}) {
    // Cleared on each pass, so that a reply left by the previous name cannot pass for this one's.
    std::memset(out, 0, sizeof out);
    ASSERT_EQ(
        send(name, 8, kGroupText, text, 5, &status, kGroupNumber, &number, &status, kGroupNumber, &integer,
             &status, kGroupPlainText, "quiet", 5, &status, kGroupNumber, &list_arg, &status, kGroupNumber,
             &object_arg, &status, kGroupText, out, 200, &status, kGroupNumberResult, &sum, &status),
        0)
        << name;
    // The reply joins the text, the first character of "quiet", the list's item count, the
    // object's id and N for a number that is not missing.
    EXPECT_EQ(counted(out), "hello|q|2|" + std::to_string(id_) + "|N") << name;
    EXPECT_EQ(sum, 2.5 + 7) << "type 3 truncates to int32";
    EXPECT_EQ(status, 0);
    EXPECT_STREQ(text, "hello") << "a text argument the method only reads comes back as given";
  }
  // A kind-2 result never writes past the length the sender gave, length byte included.
  unsigned char small[8];
  // The filler makes any stray write visible. A length of 6 leaves room for the length byte and
  // five characters, so the reply is cut to "hello" and small[6] keeps its '#'.
  std::memset(small, '#', sizeof small);
  ASSERT_EQ(send("_ECHO_", 7, kGroupText, text, 5, &status, kGroupNumber, &number, &status, kGroupNumber,
                 &integer, &status, kGroupText, "q", 1, &status, kGroupNumber, &list_arg, &status,
                 kGroupNumber, &object_arg, &status, kGroupText, small, 6, &status),
            0);
  EXPECT_EQ(small[0], 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(small + 1), 5), "hello");
  EXPECT_EQ(small[6], '#');
  // Absent optional results, a missing number, an empty character argument (the default), a stale object.
  double missing = host_missing_value(), stale = 999999;
  // Seven arguments: the last is the place for the text result, and the number result that came
  // eighth above is left off. List id 0 means no list and reports -1, and the stale object id also
  // reports -1 instead of failing the call.
  std::vector<HostCallArgument> args = {HostCallArgument::str("x"), HostCallArgument::num(missing),
                                        HostCallArgument::num(1),   HostCallArgument::str(""),
                                        HostCallArgument::num(0),   HostCallArgument::num(stale),
                                        HostCallArgument::str("")};
  ASSERT_EQ(host_call_method(object_, "_ECHO_", args), 0);
  EXPECT_EQ(args[6].text, "x|Y|-1|-1|M") << "default character, no list, object status 1, missing flag";
  // The list was only passed by its id and hangs from no other list, so the test deletes it.
  host_list_delete(list, 0, nullptr);
}

TEST_F(Objects, ArgumentMismatchesFail) {
  MessageRecorder recorder;
  std::vector<HostCallArgument> too_few = {HostCallArgument::str("x")};
  EXPECT_EQ(host_call_method(object_, "_ECHO_", too_few), kHostArgumentCount);
  EXPECT_TRUE(recorder.has(voq::msg158::kArgumentCount));
  // Six arguments satisfy the count, the two results being optional, so what fails here is the
  // type: a text is not converted to a number.
  std::vector<HostCallArgument> text_for_number = {
      HostCallArgument::str("x"), HostCallArgument::str("not a number"),
      HostCallArgument::num(1),   HostCallArgument::str("c"),
      HostCallArgument::num(0),   HostCallArgument::num(0)};
  EXPECT_EQ(host_call_method(object_, "_ECHO_", text_for_number), kHostArgumentType);
  // Unlike 0, which stands for no list, any other list id has to name a live one. 1e9 names none
  // and fails the call before the method can use it.
  std::vector<HostCallArgument> stale_list = {HostCallArgument::str("x"), HostCallArgument::num(1),
                                              HostCallArgument::num(1),   HostCallArgument::str("c"),
                                              HostCallArgument::num(1e9), HostCallArgument::num(0)};
  EXPECT_EQ(host_call_method(object_, "_ECHO_", stale_list), kHostArgumentType)
      << "a list id that names no list";
  EXPECT_EQ(host_call_method(object_, "_NO_SUCH_METHOD_"), kHostMethodNotFound);
  EXPECT_TRUE(recorder.has(voq::msg158::kMethodNotFound));
  // A result that is no text buffer, and a result number past the arguments.
  CallContext none;
  // An empty context has no arguments, so place 2 lies past the end; both setters answer with a
  // code and write nothing.
  EXPECT_EQ(host_method_set_number(&none, 2, 1.0), kHostArgumentNumber);
  EXPECT_EQ(host_method_set_char(&none, 2, "x", 1), kHostArgumentNumber);
}

// A result place of the wrong kind (a number where a text comes back, or the reverse) fails the call
// with a message that says what to give instead, never with a bare host code.
TEST_F(Objects, AResultPlaceOfTheWrongKindIsNamed) {
  // One call and the message it must leave. The inserts are the place's position, counted from 1,
  // and what was given there.
  struct Case {
    const char* method;
    std::vector<HostCallArgument> args;
    voq::MessageId message;
    std::vector<std::string> inserts;
  };
  // The second insert shows the given value as a user would write it: a missing number as ".", 7
  // as "7", an empty text as two quotes.
  const Case cases[] = {
      {"_DESCRIBE_",
       {HostCallArgument::num(host_missing_value())},
       voq::msg158::kResultWantsText,
       {"1", "."}},
      {"_DESCRIBE_", {HostCallArgument::num(7)}, voq::msg158::kResultWantsText, {"1", "7"}},
      {"_ADD_",
       {HostCallArgument::num(2), HostCallArgument::num(3), HostCallArgument::str("")},
       voq::msg158::kResultWantsNumber,
       {"3", "''"}},
  };
  for (const Case& c : cases) {
    // A new recorder for each case, so that a message from an earlier case cannot satisfy this
    // one.
    MessageRecorder recorder;
    // host_call_method writes results into the vector it is given, so it gets a copy of the
    // constant case.
    std::vector<HostCallArgument> args = c.args;
    EXPECT_EQ(host_call_method(object_, c.method, args), kHostArgumentNumber) << c.method;
    const HostMessage* m = recorder.find(c.message);
    ASSERT_NE(m, nullptr) << c.method << "\n" << recorder.dump();
    EXPECT_EQ(m->inserts, c.inserts) << m->text;
  }
  // The right kind of place takes the result quietly.
  MessageRecorder recorder;
  std::vector<HostCallArgument> describe = {HostCallArgument::str("")};
  EXPECT_EQ(host_call_method(object_, "_DESCRIBE_", describe), 0);
  EXPECT_TRUE(recorder.messages().empty()) << recorder.dump();
}

TEST_F(Objects, InheritedMethodsAndTheParentVersion) {
  // The third entry is the place for the result; 2 + 3 replaces its 0 with 5.
  std::vector<HostCallArgument> add = {HostCallArgument::num(2), HostCallArgument::num(3),
                                       HostCallArgument::num(0)};
  ASSERT_EQ(host_call_method(object_, "_ADD_", add), 0) << "a method only the parent class has";
  EXPECT_EQ(add[2].number, 5);
  // Reset so that the 5 checked next has to come from the call by alias.
  add[2].number = 0;
  ASSERT_EQ(host_call_method(object_, "_PLUS_", add), 0) << "by the parent's alias";
  EXPECT_EQ(add[2].number, 5);
  std::vector<HostCallArgument> describe = {HostCallArgument::str("")};
  ASSERT_EQ(host_call_method(object_, "_DESCRIBE_", describe), 0);
  EXPECT_EQ(describe[0].text, "BASE+DERIVED") << "mode 1 runs the parent's version of the current method";
  // Pass-through words that name no running method are refused.
  MessageRecorder recorder;
  CallContext context;
  // 1234 and 5678 belong to no running method, so the call is turned away with a code, and asking
  // for the current method's name gives an empty string.
  EXPECT_EQ(host_method_pass_to_parent(object_, 0, nullptr, 0, 1234, 5678, &context, 0, 0x401),
            kHostMethodBadFrame);
  EXPECT_EQ(host_method_current_name(1234, 5678), "");
}

TEST_F(Objects, MethodsSendToTheirOwnObjectReentrantly) {
  // depth starts at -1, a value the method does not return here, so an unwritten result would
  // show.
  double n = 5, depth = -1;
  uint8_t status = 0;
  ASSERT_EQ(send("_COUNTDOWN_", 2, kGroupNumber, &n, &status, kGroupNumberResult, &depth, &status), 0);
  EXPECT_EQ(depth, 5);
  std::vector<HostCallArgument> calls = {HostCallArgument::num(0)};
  ASSERT_EQ(host_call_method(object_, "_CALLS_", calls), 0);
  // Starting from 5, the method runs for 5, 4, 3, 2, 1 and 0, which makes six. The count lives on
  // the instance record, so nested sends must all work on the same one.
  EXPECT_EQ(calls[0].number, 6) << "six nested runs on one instance record";
}

TEST_F(Objects, HandleErrorReachesTheParentClass) {
  MessageRecorder recorder;
  // The call itself answers 0: the error is handed on through the object's error fields and the
  // log, not through the return code.
  EXPECT_EQ(host_call_method(object_, "_FAIL_"), 0);
  EXPECT_EQ(object_->error_count, 1);
  EXPECT_EQ(object_->last_error_text, "boom");
  EXPECT_EQ(object_->last_error_code, -5);
  const HostMessage* m = recorder.find(voq::msg158::kHandledError);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->inserts, (std::vector<std::string>{"boom", "-5"}));
}

TEST_F(Objects, AnUnguardedJumpFailsTheMethod) {
  MessageRecorder recorder;
  // A jump out of the method that nothing in it catches comes back to the sender as -1, with a
  // single message.
  EXPECT_EQ(host_call_method(object_, "_JUMP_"), -1);
  EXPECT_EQ(recorder.messages().size(), 1u);
  std::vector<HostCallArgument> calls = {HostCallArgument::num(0)};
  // A later send shows that the abandoned run left the object and the host able to run methods.
  EXPECT_EQ(host_call_method(object_, "_CALLS_", calls), 0) << "the object lives on";
}

TEST_F(Objects, TerminatedObjectsNeverResolveAgain) {
  HostListRecord* keep = nullptr;
  int32_t keep_id = host_list_create(&keep, nullptr, 'L');
  host_list_set_named_sublist(object_, keep_id, "KEEP", 4);
  int32_t tables = 0;
  // The id is fetched while the object lives, because afterwards there is nothing left to ask for
  // it by name.
  host_list_get_named_sublist(object_, "TABLES", 6, 1, 1, &tables);
  // The predefined terminate name ends the object.
  const char* term = host_predefined_method_name(host_current_task(), kPredefinedTerminate);
  CallContext block;
  ASSERT_EQ(host_method_send(host_current_task(), nullptr, object_, kSendByName, term, kPredefinedNameLength,
                             &block),
            0);
  EXPECT_EQ(host_current_task()->predefined_names->names[kPredefinedTerminate], term)
      << "the task caches the name";
  EXPECT_EQ(host_object_record(id_), nullptr);
  EXPECT_EQ(host_list_record(tables), nullptr) << "its sublists went with it";
  MessageRecorder recorder;
  // Uses the fixture's old pointer on purpose. The send has to recognise the ended object and
  // answer with a code and a message.
  EXPECT_EQ(host_method_send(host_current_task(), nullptr, object_, kSendByName, "_ECHO_", 6, &block),
            kHostMethodBadObject)
      << "a send to a terminated object is refused, never run";
  EXPECT_TRUE(recorder.has(voq::msg158::kObjectMissing));
}

TEST_F(Objects, DeepDeletesStopAtObjects) {
  HostListRecord* holder = nullptr;
  int32_t holder_id = host_list_create(&holder, nullptr, 'L');
  // An object is a list, so its id can be held as a sublist item. If the delete below followed it,
  // the fixture's object would go along with holder.
  host_list_insert_sublist(holder, id_, -1, "SUBMODEL", 8);
  EXPECT_EQ(host_list_delete_by_id(holder_id, 1, nullptr), 0);
  EXPECT_EQ(host_object_record(id_), object_) << "an object held as a sublist item outlives the list";
  // Items on the object are ordinary list items.
  EXPECT_EQ(host_list_set_named_char(object_, "Y", 1, "PROTECT_DATA", 12), 0);
  // The new item is the last one, so its position, counted from 1, equals the item count. Names of
  // items are found in any case too.
  EXPECT_EQ(host_list_find_name(object_, "protect_data", 12), object_->item_count);
}

TEST_F(Objects, AFailingParentSetUpLeavesNoInstanceRecord) {
  // Has to be set before the object is made, since the parent's set-up runs inside
  // host_class_instantiate.
  host_parent_fail_init(1);
  int32_t id = host_class_instantiate(nullptr, cls_, 0);
  ASSERT_NE(id, 0) << "the class's _INIT_ answers 0 without a record";
  HostObject* o = host_object_record(id);
  EXPECT_EQ(host_object_instance(o), nullptr);
  std::vector<HostCallArgument> calls = {HostCallArgument::num(0)};
  // Without an instance record the method has nowhere to keep its count and answers -1, yet the
  // object can still be ended normally.
  EXPECT_EQ(host_call_method(o, "_CALLS_", calls), -1);
  EXPECT_EQ(host_object_terminate(o), 0);
  // A failing parent end keeps the object.
  int32_t id2 = host_class_instantiate(nullptr, cls_, 0);
  host_parent_fail_term(1);
  // The first end fails and the id still resolves; the 1 covers only that attempt, so the second
  // end succeeds.
  EXPECT_EQ(host_object_terminate(host_object_record(id2)), -1);
  EXPECT_NE(host_object_record(id2), nullptr);
  EXPECT_EQ(host_object_terminate(host_object_record(id2)), 0);
}

// A class whose _INIT_ fails after making something: the host ends the object with _TERM_.
int g_term_runs = 0;
// Slot 0 of the failing class: the nonzero answer makes the host give up the object.
int failing_init(CallContext*, HostObject*, uintptr_t, uintptr_t) {
  return -1;
}
// Slot 1 of the failing class: counts its runs, so the test can see that the host sent _TERM_
// exactly once.
int counting_term(CallContext*, HostObject*, uintptr_t, uintptr_t) {
  ++g_term_runs;
  return 0;
}
// The order fixes the slot numbers that the class specs refer to: 0 is _INIT_, 1 is _TERM_.
const MethodRoutine kFailingRoutines[] = {&failing_init, &counting_term};
// The count must match the array, as slots are checked against it. The cast only fits the member's
// type; writing through it would be undefined, because the array is constant.
const MethodVector kFailingVector{2, const_cast<MethodRoutine*>(kFailingRoutines)};

TEST(ObjectClasses, AFailedInitEndsTheObject) {
  HostClassSpec spec;
  spec.name = "TEST.CLASS.FAILING";
  spec.vector = &kFailingVector;
  spec.methods = {{"_INIT_", 0}, {"_TERM_", 1}};
  ASSERT_EQ(host_class_register(spec), 0);
  HostClass* c = load("TEST.CLASS.FAILING");
  ASSERT_NE(c, nullptr);
  MessageRecorder recorder;
  // Taken after the load, because the class record is itself a list and would otherwise be counted
  // as left behind.
  std::size_t lists = host_list_live_count();
  EXPECT_EQ(host_class_instantiate(nullptr, c, 0), 0);
  EXPECT_EQ(g_term_runs, 1);
  EXPECT_EQ(host_list_live_count(), lists) << "nothing is left behind";
  EXPECT_TRUE(recorder.has(voq::msg158::kObjectNotCreated));
}

TEST(ObjectClasses, RegistrationAndLoadFailures) {
  MessageRecorder recorder;
  HostClassSpec twice;
  twice.name = "TEST.CLASS.TWICE";
  // _A_ is the name of slot 0 and also an alias of slot 1. A send by that name could mean either,
  // so registration refuses the class.
  twice.methods = {{"_A_", 0}, {"_B_", 1, {"_A_"}}};
  EXPECT_NE(host_class_register(twice), 0) << "a name bound to two slots";
  EXPECT_TRUE(recorder.has(voq::msg158::kClassDefinitionInvalid));
  int status = 0;
  EXPECT_EQ(load("NO.SUCH.CLASS", &status), nullptr);
  EXPECT_NE(status, 0);
  EXPECT_TRUE(recorder.has(voq::msg158::kClassNotCataloged));
  ASSERT_NE(host_current_task()->pending_message, nullptr) << "a failed load leaves a pending message";
  // Showing the pending message also clears it from the task, which the next check confirms.
  host_show_pending_message(0, 0);
  EXPECT_EQ(host_current_task()->pending_message, nullptr);
  // The class is now in the catalog, so the load gets past that step and fails on the module
  // instead.
  host_class_catalog_add("TEST.CLASS.NOMODULE", "NOSUCHMD");
  EXPECT_EQ(load("TEST.CLASS.NOMODULE", &status), nullptr);
  EXPECT_TRUE(recorder.has(voq::msg158::kClassLoadFailed));
  HostClassSpec wide;
  wide.name = "TEST.CLASS.WIDE";
  wide.vector = &kFailingVector;
  // Slot 5 lies outside a vector of two routines. Registration accepts this, and it is the load
  // that compares slots with the vector.
  wide.methods = {{"_INIT_", 0}, {"_FAR_", 5}};
  ASSERT_EQ(host_class_register(wide), 0);
  EXPECT_EQ(load("TEST.CLASS.WIDE", &status), nullptr) << "a slot past the vector";
  EXPECT_TRUE(recorder.has(voq::msg158::kClassSlotOutside));
  HostClassSpec orphan;
  orphan.name = "TEST.CLASS.ORPHAN";
  orphan.vector = &kFailingVector;
  // The parent's name is likewise not looked up until the class is loaded, so registering succeeds
  // and loading does not.
  orphan.parent = "NO.SUCH.PARENT";
  ASSERT_EQ(host_class_register(orphan), 0);
  EXPECT_EQ(load("TEST.CLASS.ORPHAN", &status), nullptr);
  EXPECT_EQ(host_class_instantiate(nullptr, nullptr, 0), 0);
}

TEST(ObjectClasses, ViewerRecordsWhatItIsSent) {
  int32_t viewer = host_viewer_create();
  ASSERT_NE(viewer, 0);
  HostObject* v = host_object_record(viewer);
  EXPECT_TRUE(v->flags & kObjectAcceptsMethods);
  // The first byte carries the length, 3, which is why the send below passes 0 as this group's
  // length.
  unsigned char message[201] = {3, 'a', 'b', 'c'};
  double id = 17;
  uint8_t status = 0;
  CallContext block;
  block.count = 4;
  ASSERT_EQ(host_method_send(host_current_task(), nullptr, v, kSendByName, "_SET_MSG_", 9, &block,
                             kGroupCountedText, message, 0, &status, kGroupNumber, &id, &status),
            0);
  // No groups follow in the next send, so the count goes back to the bare two.
  block.count = 2;
  // Sets what the viewer answers to this method. The name matches in any case: set in lower case,
  // it takes effect for the upper-case send.
  host_viewer_set_result(viewer, "_update_dim_", 3);
  EXPECT_EQ(host_method_send(host_current_task(), nullptr, v, kSendByName, "_UPDATE_DIM_", 12, &block), 3);
  const auto& calls = host_viewer_calls(viewer);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].method, "_SET_MSG_");
  ASSERT_EQ(calls[0].arguments.size(), 2u);
  EXPECT_EQ(calls[0].arguments[0].text, "abc");
  EXPECT_EQ(calls[0].arguments[1].number, 17);
  EXPECT_EQ(calls[1].method, "_UPDATE_DIM_");
  EXPECT_EQ(host_object_terminate(v), 0);
  // Asks for the calls again instead of using the earlier reference, since ending the viewer drops
  // its record.
  EXPECT_TRUE(host_viewer_calls(viewer).empty());
}

TEST(ObjectClasses, FontClassMakesFontLists) {
  HostClass* font = load(kHostFontClassName);
  ASSERT_NE(font, nullptr);
  int32_t id = host_class_instantiate(nullptr, font, 0);
  ASSERT_NE(id, 0);
  HostObject* f = host_object_record(id);
  // -1 is neither an expected answer nor a list id, so the 0 below must have been written by the
  // method.
  std::vector<HostCallArgument> get = {HostCallArgument::num(-1)};
  ASSERT_EQ(host_call_method(f, "_GET_DATA_", get), 0);
  EXPECT_EQ(get[0].number, 0) << "no text, no list";
  std::vector<HostCallArgument> set = {HostCallArgument::str("Times New Roman 12 bold Italic")};
  ASSERT_EQ(host_call_method(f, "_SET_TEXT_", set), 0);
  ASSERT_EQ(host_call_method(f, "_GET_DATA_", get), 0);
  HostListRecord* list = host_list_record(static_cast<int32_t>(get[0].number));
  ASSERT_NE(list, nullptr);
  // The words before the number form the family, 12 is the size, and the style words are taken in
  // any case and stored in capitals. Underline was not mentioned and becomes "N".
  EXPECT_EQ(host_list_dump(list),
            "{FAMILY=\"Times New Roman\", SIZE=12, WEIGHT=\"BOLD\", STYLE=\"ITALIC\", UNDERLINE=\"N\"}");
  // The list that _GET_DATA_ hands out is the caller's to delete.
  host_list_delete(list, 0, nullptr);
  EXPECT_EQ(host_object_terminate(f), 0);
}

TEST(Tasks, SwitchingTheRunningTask) {
  TaskAnchor* main = host_main_task();
  ASSERT_EQ(host_current_task(), main);
  TaskAnchor* other = host_task_create();
  EXPECT_NE(other->number, main->number);
  host_task_switch(other);
  EXPECT_EQ(vtself(), other->handle);
  EXPECT_EQ(host_current_task(), other);
  EXPECT_EQ(host_task_number(), other->number);
  // The chain a module walks finds the running task's anchor.
  TaskAnchor* found = nullptr;
  // Walks to the null at the end of the chain. If no entry carries the running task's handle,
  // found stays null.
  for (TaskChainEntry* e = *yytggcb(8); e; e = e->next)
    if (e->task_handle == vtself()) found = e->anchor;
  EXPECT_EQ(found, other);
  EXPECT_NE(host_list_record(other->task_list_id), nullptr) << "each task has its own list";
  // Makes a task run that the host has no anchor for: the current task is then null and its number
  // 0, so callers cannot count on an anchor.
  host_task_run_unknown();
  EXPECT_EQ(host_current_task(), nullptr) << "a task that is on no chain entry";
  EXPECT_EQ(host_task_number(), 0);
  // Later tests in this process load classes for the current task, so the main task has to be
  // running again.
  host_task_switch(main);
  EXPECT_EQ(host_current_task(), main);
  EXPECT_EQ(yytggcb(7), nullptr);
}

}  // namespace
