// The formula repository and the methods over it, through the host: stored formulas with validated
// references, the repository's life per task, data-set lookups with their chain of open data sets,
// and the methods a derived class answers (_FDB_, _PRATE_).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "compute_class.h"
#include "formula_compiler.h"
#include "formula_evaluator.h"
#include "host_functions.h"
#include "support/test_class.h"
#include "support/test_data_set.h"
#include "voqhost/catalog.h"
#include "voqhost/lists.h"
#include "voqhost/message_severity.h"
#include "voqhost/messages.h"
#include "voqhost/method_arguments.h"
#include "voqhost/modules.h"

namespace voq::compute {
namespace {

using test_support::TestColumn;
using test_support::TestValue;

constexpr const char* kDerivedClass = "VOQTEST.COMPUTE.FDB";
constexpr const char* kSpelledClass = "VOQTEST.COMPUTE.SPELLED";
constexpr const char* kCatchAllClass = "VOQTEST.COMPUTE.CATCHALL";

// _FDB_ and _PRATE_ of the derived class: (result, argument list, ids list, status, message, model).
// The result is 10 x the number of arguments + the first numeric one; a first text "fail" fails.
int fdb_method(CallContext* c, HostObject* o, uintptr_t, uintptr_t) {
  MethodArguments args(c, o, 6,
                       {Arg::kResult, Arg::kList, Arg::kNumber, Arg::kResult, Arg::kResult, Arg::kNumber});
  if (!args) return args.status();
  HostListRecord* list = args.list(2);
  double result = 10.0 * list->item_count;
  for (const HostListItem* item = list->first_item; item != nullptr; item = item->next) {
    if (item->is_character() && std::string(item->text(), item->text_length()) == "fail") {
      args.set_number(4, 1);
      return args.set_text(5, "no such FDB");
    }
    if (!item->is_character()) {
      result += item->number;
      break;
    }
  }
  return args.set_number(1, result);
}

// A catch-all: _FDB_ and _PRATE_ as above, every other method handed on to the parent class.
int catch_all_method(CallContext* c, HostObject* o, uintptr_t p1, uintptr_t p2) {
  const std::string_view name = host_method_current_name(p1, p2);
  if (name == "_FDB_" || name == "_PRATE_") return fdb_method(c, o, p1, p2);
  return pass_to_parent(c, o, p1, p2);
}

const MethodRoutine kDerived[] = {&pass_to_parent, &pass_to_parent, &fdb_method, &catch_all_method};
const MethodVector kDerivedVector{4, const_cast<MethodRoutine*>(kDerived)};

class RepositoryTest : public testing::Test {
 protected:
  void SetUp() override {
    host_add_module_dir(VOQ_TEST_MODULE_DIR);
    host_class_catalog_add(kComputeClassName, "PLANCLS");
    HostClassSpec spec;
    spec.name = kDerivedClass;
    spec.parent = kComputeClassName;
    spec.vector = &kDerivedVector;
    spec.methods = {{"_INIT_", 0}, {"_TERM_", 1}, {"_FDB_", 2}, {"_PRATE_", 2}};
    ASSERT_EQ(host_class_register(spec), 0);
    // The same methods as a send finds them otherwise: in lower case, by an alias, by a catch-all.
    spec.name = kSpelledClass;
    spec.methods = {{"_init_", 0}, {"_TERM_", 1}, {" _fdb_", 2}, {"RATE", 2, {"_PRATE_"}}};
    ASSERT_EQ(host_class_register(spec), 0);
    spec.name = kCatchAllClass;
    spec.methods = {{"_INIT_", 0}, {"_TERM_", 1}};
    spec.catch_all_slot = 3;
    ASSERT_EQ(host_class_register(spec), 0);
    task_ = host_task_create();
    host_task_switch(task_);
  }
  void TearDown() override {
    for (int32_t id : objects_)
      if (HostObject* o = host_object_record(id)) host_object_terminate(o);
    host_task_switch(host_main_task());
  }

  HostObject* make_object(const char* name = kComputeClassName) {
    int32_t class_id = 0;
    HostClass* cls = nullptr;
    if (host_class_load(name, static_cast<int32_t>(std::strlen(name)), host_current_task(), 0, &class_id,
                        &cls) != 0)
      return nullptr;
    HostObject* o = host_object_record(host_class_instantiate(nullptr, cls, 0));
    if (o != nullptr) objects_.push_back(o->number);
    return o;
  }

  int32_t pieces(std::initializer_list<std::string> texts) {
    HostListRecord* record = nullptr;
    const int32_t id = host_list_create(&record, nullptr, 'L');
    for (const std::string& t : texts)
      host_list_insert_char(record, t.data(), static_cast<int32_t>(t.size()), -1);
    return id;
  }

  // _COMPILE_FORMULA_ with store 1: the reference, or -1.
  double store(HostObject* o, const std::string& text) {
    std::vector<HostCallArgument> args = {HostCallArgument::num(pieces({text})),
                                          HostCallArgument::num(host_missing_value()),
                                          HostCallArgument::str("")};
    EXPECT_EQ(host_call_method(o, "_COMPILE_FORMULA_", args), 0);
    return args[1].number;
  }

  // _EVALUATE_FORMULA_: (result code, number, text).
  struct Evaluated {
    int rc;
    double number;
    std::string text;
  };
  Evaluated evaluate(HostObject* o, double reference) {
    std::vector<HostCallArgument> args = {HostCallArgument::num(reference), HostCallArgument::num(0),
                                          HostCallArgument::num(0), HostCallArgument::num(-7),
                                          HostCallArgument::str("unset")};
    const int rc = host_call_method(o, "_EVALUATE_FORMULA_", args);
    return {rc, args[3].number, args[4].text};
  }

  // Whether 583/172 was logged for this reference.
  bool no_formula_logged(const std::string& reference) {
    const HostMessage* m = log_.find(msg583::kNoStoredFormula);
    return m != nullptr && m->inserts == std::vector<std::string>{reference};
  }

  bool task_has(const char* item) {
    return host_list_find_name(host_list_record(host_current_task()->task_list_id), item,
                               static_cast<int32_t>(std::strlen(item))) > 0;
  }

  MessageRecorder log_;
  TaskAnchor* task_ = nullptr;
  std::vector<int32_t> objects_;  // ids: a terminated object's record is gone
};

TEST_F(RepositoryTest, LivesFromTheFirstInitToTheLastTerm) {
  HostObject* first = make_object();
  ASSERT_NE(first, nullptr) << log_.dump();
  EXPECT_TRUE(task_has("QX_REPOSITORY_POINTER"));
  HostObject* second = make_object();
  const double ref = store(first, "1 + 2 * 3");
  ASSERT_GT(ref, 0);
  EXPECT_EQ(host_object_terminate(first), 0);
  EXPECT_TRUE(task_has("QX_REPOSITORY_POINTER"));
  EXPECT_EQ(evaluate(second, ref).number, 7);
  EXPECT_EQ(host_object_terminate(second), 0);
  EXPECT_FALSE(task_has("QX_REPOSITORY_POINTER"));
  // A new repository does not know the old references: the send fails, sets nothing, and says why.
  HostObject* third = make_object();
  log_.clear();
  const Evaluated e = evaluate(third, ref);
  EXPECT_EQ(e.rc, -1);
  EXPECT_EQ(e.number, -7);
  EXPECT_EQ(e.text, "unset");
  EXPECT_TRUE(no_formula_logged(std::to_string(static_cast<int32_t>(ref))));
}

TEST_F(RepositoryTest, FailedInitIsNotCounted) {
  HostObject* user = make_object();
  host_parent_fail_init(1);
  EXPECT_EQ(make_object(), nullptr);
  // The failed object's _TERM_ ran; the repository still has its one user.
  EXPECT_TRUE(task_has("QX_REPOSITORY_POINTER"));
  EXPECT_EQ(host_object_terminate(user), 0);
  EXPECT_FALSE(task_has("QX_REPOSITORY_POINTER"));
}

TEST_F(RepositoryTest, TwoTasksHoldSeparateRepositories) {
  HostObject* a = make_object();
  const double ref_a = store(a, "11");
  TaskAnchor* other = host_task_create();
  host_task_switch(other);
  HostObject* b = make_object();
  const double ref_b = store(b, "22");
  EXPECT_NE(ref_a, ref_b);
  EXPECT_EQ(evaluate(b, ref_b).number, 22);
  log_.clear();
  EXPECT_EQ(evaluate(b, ref_a).rc, -1);
  EXPECT_TRUE(no_formula_logged(std::to_string(static_cast<int32_t>(ref_a))));
  EXPECT_EQ(host_object_terminate(b), 0);
  EXPECT_FALSE(task_has("QX_REPOSITORY_POINTER"));
  host_task_switch(task_);
  EXPECT_TRUE(task_has("QX_REPOSITORY_POINTER"));
  EXPECT_EQ(evaluate(a, ref_a).number, 11);
}

TEST_F(RepositoryTest, TextsInPiecesAndFreeing) {
  HostObject* o = make_object();
  HostListRecord* out = nullptr;
  const int32_t out_id = host_list_create(&out, nullptr, 'L');
  const auto text_of = [&](double ref) {
    host_list_clear(out, 0, nullptr);
    std::vector<HostCallArgument> args = {HostCallArgument::num(ref), HostCallArgument::num(out_id)};
    const int rc = host_call_method(o, "_GET_FORMULA_TEXT_", args);
    std::vector<int32_t> sizes;
    for (const HostListItem* item = out->first_item; item != nullptr; item = item->next)
      sizes.push_back(item->text_length());
    return std::make_pair(rc, sizes);
  };
  // A 200-character text is one item, a 201-character text two (200 and 1).
  const std::string t200 = "1 +" + std::string(196, ' ') + "2";
  const std::string t201 = "'" + std::string(199, 'x') + "'";
  ASSERT_EQ(t201.size(), 201u);
  const double r200 = store(o, t200), r201 = store(o, t201);
  EXPECT_EQ(text_of(r200), std::make_pair(0, std::vector<int32_t>{200}));
  EXPECT_EQ(text_of(r201), std::make_pair(0, std::vector<int32_t>{200, 1}));
  EXPECT_EQ(evaluate(o, r201).text, std::string(199, 'x'));
  // Reference 0: 1 and nothing appended; unknown references fail with a message.
  EXPECT_EQ(text_of(0), std::make_pair(1, std::vector<int32_t>{}));
  log_.clear();
  EXPECT_EQ(text_of(r201 + 1000).first, -1);
  EXPECT_TRUE(log_.has(msg583::kNoStoredFormula));
  // Freeing: 0 is refused; a freed reference is unknown from then on.
  std::vector<HostCallArgument> zero = {HostCallArgument::num(0)};
  log_.clear();
  EXPECT_EQ(host_call_method(o, "_FREE_FORMULA_", zero), -1);
  EXPECT_TRUE(no_formula_logged("0"));
  std::vector<HostCallArgument> free_args = {HostCallArgument::num(r200)};
  EXPECT_EQ(host_call_method(o, "_FREE_FORMULA_", free_args), 0);
  EXPECT_EQ(host_call_method(o, "_FREE_FORMULA_", free_args), -1);
  EXPECT_EQ(text_of(r200).first, -1);
  // Evaluating the freed formula fails the same way, and sets nothing.
  log_.clear();
  const Evaluated freed = evaluate(o, r200);
  EXPECT_EQ(freed.rc, -1);
  EXPECT_EQ(freed.text, "unset");
  EXPECT_TRUE(log_.has(msg583::kNoStoredFormula));
  host_list_delete_by_id(out_id, 1, nullptr);
}

TEST_F(RepositoryTest, EvaluateFormulaResults) {
  HostObject* o = make_object();
  // Reference 0 or -1: -1, nothing set, and the message that says so.
  for (double ref : {0.0, -1.0}) {
    log_.clear();
    const Evaluated e = evaluate(o, ref);
    EXPECT_EQ(e.rc, -1);
    EXPECT_TRUE(no_formula_logged(ref == 0 ? "0" : "-1"));
    EXPECT_EQ(e.number, -7);
    EXPECT_EQ(e.text, "unset");
  }
  Evaluated e = evaluate(o, store(o, "2 ** 10"));
  EXPECT_EQ(e.number, 1024);
  EXPECT_EQ(e.text, "unset");
  e = evaluate(o, store(o, "'a' || 'b'"));
  EXPECT_EQ(e.number, -7);
  EXPECT_EQ(e.text, "ab");
  // A failure: missing and the message.
  e = evaluate(o, store(o, "[ACCOUNT='Sales'] + 1"));
  EXPECT_TRUE(std::isnan(e.number));
  EXPECT_EQ(e.text, ypmstr(msg583::kBadCellReference));
}

TEST_F(RepositoryTest, MethodsOfTheObjectItself) {
  HostObject* plain = make_object();
  for (const char* name : {kDerivedClass, kSpelledClass, kCatchAllClass}) {
    SCOPED_TRACE(name);
    HostObject* derived = make_object(name);
    ASSERT_NE(derived, nullptr) << log_.dump();
    EXPECT_EQ(evaluate(derived, store(derived, "FDB('a', 'b', [x]) + 1")).number, 31);
    EXPECT_EQ(evaluate(derived, store(derived, "PRATE('x', 'y')")).number, 20);
    // The method's own message.
    EXPECT_EQ(evaluate(derived, store(derived, "FDB('fail', 'b', [x])")).text, "no such FDB");
  }
  // The class scripts use has neither method: the formula says so, and nothing is sent.
  log_.clear();
  EXPECT_EQ(evaluate(plain, store(plain, "FDB('a', 'b', [x])")).text,
            ypmstr(msg583::kFormulaMethodMissing, "FDB(...)", "_FDB_"));
  EXPECT_EQ(evaluate(plain, store(plain, "PRATE('x', 'y')")).text,
            ypmstr(msg583::kFormulaMethodMissing, "PRATE", "_PRATE_"));
  EXPECT_FALSE(log_.has(voq::msg158::kMethodNotFound)) << log_.dump();
}

class DataSetLookupTest : public RepositoryTest {
 protected:
  void SetUp() override {
    RepositoryTest::SetUp();
    dir_ = std::filesystem::temp_directory_path() / ("voq_tablen_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    ASSERT_EQ(host_define_library("TDATA", dir_), 0);
    for (const char* name : {"TDATA.RATES", "TDATA.OTHER", "TDATA.THIRD"})
      test_support::write_test_data_set(
          name, {TestColumn("KEY", true, 4), TestColumn("RATE"), TestColumn("NOTE", true, 12)},
          {{TestValue::str("a"), TestValue::num(1.5), TestValue::str("first")},
           {TestValue::str("b"), TestValue::num(2.5), TestValue::str("second")},
           {TestValue::str("c"), TestValue::num(NAN), TestValue::str("")}});
  }
  void TearDown() override {
    close_data_set_chain();
    RepositoryTest::TearDown();
    host_undefine_library("TDATA");
    std::filesystem::remove_all(dir_);
  }

  // The value of TABLEN (numeric) or TABLEC over the operands, as the evaluator would call it.
  std::string lookup(std::string name, std::string where, std::string variable, int32_t type) {
    ComputeContext ctx;
    FormulaValue ops[3];
    make_text_value(&ops[0], name, &ctx);
    make_text_value(&ops[1], where, &ctx);
    make_text_value(&ops[2], variable, &ctx);
    FormulaValue result;
    lookup_data_set_value(ops, 3, type, &ctx, &result);
    for (FormulaValue& v : ops) release_value(&v);
    EXPECT_EQ(ctx.error, 0);
    std::string out = result.type == kValueCharacter   ? "'" + std::string(result.text_view()) + "'"
                      : host_is_special(result.number) ? "."
                                                       : std::to_string(result.number);
    release_value(&result);
    return out;
  }

  std::filesystem::path dir_;
};

TEST_F(DataSetLookupTest, WhereClausesPickTheRow) {
  EXPECT_EQ(lookup("TDATA.RATES", "KEY = 'b'", "RATE", kValueNumeric), "2.500000");
  EXPECT_EQ(lookup("TDATA.RATES", "KEY = 'a'", "NOTE", kValueCharacter), "'first'");
  EXPECT_EQ(lookup("TDATA.RATES", "", "RATE", kValueNumeric), "1.500000");
  EXPECT_EQ(lookup("TDATA.RATES", "rate > 2", "key", kValueCharacter), "'b'");
  EXPECT_EQ(lookup("TDATA.RATES", "KEY = 'c'", "RATE", kValueNumeric), ".");
  // No row matches: missing and the empty text, never the row read before.
  EXPECT_EQ(lookup("TDATA.RATES", "KEY = 'z'", "RATE", kValueNumeric), ".");
  EXPECT_EQ(lookup("TDATA.RATES", "KEY = 'z'", "NOTE", kValueCharacter), "''");
  // A variable the data set lacks, a clause it cannot take, a data set that does not open.
  EXPECT_EQ(lookup("TDATA.RATES", "", "NOSUCH", kValueNumeric), ".");
  EXPECT_EQ(lookup("TDATA.RATES", "", "NOSUCH", kValueCharacter), "''");
  EXPECT_EQ(lookup("TDATA.RATES", "KEY = ", "RATE", kValueNumeric), ".");
  EXPECT_EQ(lookup("TDATA.NONE", "", "RATE", kValueNumeric), ".");
  EXPECT_EQ(lookup("TOOLONGLIB.X", "", "RATE", kValueNumeric), ".");
  EXPECT_EQ(lookup("TDATA.RATES", "", "VARIABLE9", kValueNumeric), ".");
}

// A name that cannot be a data set's is an error of the formula, said once with the whole name and
// the name rule's reason; never looked up under its first 8 characters (TDATA.RATES_20 is there).
TEST_F(DataSetLookupTest, NamesThatCannotNameADataSetAreRefusedOnce) {
  test_support::write_test_data_set("TDATA.RATES_20", {TestColumn("RATE")}, {{TestValue::num(7)}});
  struct Case {
    const char* name;
    voq::MessageId message;
    std::vector<std::string> inserts;
  };
  const Case kCases[] = {
      {"TDATA.RATES_2025", msg132::kNamePartTooLong, {"TDATA.RATES_2025", "RATES_2025", "8"}},
      {"TOOLONGLIB.X", msg132::kNamePartTooLong, {"TOOLONGLIB.X", "TOOLONGLIB", "8"}},
      {".RATES", msg132::kNameRefused, {".RATES"}},
      {"TDATA.", msg132::kNameRefused, {"TDATA."}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MessageRecorder rec;
    EXPECT_EQ(lookup(c.name, "", "RATE", kValueNumeric), ".");
    EXPECT_EQ(lookup(c.name, "", "RATE", kValueNumeric), ".");
    int errors = 0;
    for (const HostMessage& m : rec.messages())
      if (host_severity_of(m) == MessageSeverity::kError) ++errors;
    EXPECT_EQ(errors, 1) << rec.dump();
    const HostMessage* m = rec.find(c.message);
    ASSERT_NE(m, nullptr) << rec.dump();
    EXPECT_EQ(m->inserts, c.inserts);
  }
}

// A data set that is not there gives the missing value and the empty text with a note that names it
// whole, once, and no error (a table that asks goes on); one that is there but cannot be read is an
// error.
TEST_F(DataSetLookupTest, ADataSetThatIsNotThereIsMissingWithOneNote) {
  const auto errors = [](const MessageRecorder& rec) {
    int n = 0;
    for (const HostMessage& m : rec.messages())
      if (host_severity_of(m) == MessageSeverity::kError) ++n;
    return n;
  };
  {
    MessageRecorder rec;
    EXPECT_EQ(lookup("TDATA.NOSUCH", "", "RATE", kValueNumeric), ".");
    EXPECT_EQ(lookup("TDATA.NOSUCH", "KEY = 'a'", "NOTE", kValueCharacter), "''");
    EXPECT_EQ(errors(rec), 0) << rec.dump();
    int notes = 0;
    for (const HostMessage& m : rec.messages())
      if (m.catalog == msg583::kTableDataSetMissing.catalog &&
          m.number == msg583::kTableDataSetMissing.number)
        ++notes;
    EXPECT_EQ(notes, 1) << rec.dump();
    const HostMessage* m = rec.find(msg583::kTableDataSetMissing);
    ASSERT_NE(m, nullptr) << rec.dump();
    EXPECT_EQ(m->inserts, std::vector<std::string>{"TDATA.NOSUCH"});
    EXPECT_EQ(host_severity_of(*m), MessageSeverity::kNote);
  }
  {
    std::ofstream(dir_ / "broken.sqlite") << "not a data set";
    MessageRecorder rec;
    EXPECT_EQ(lookup("TDATA.BROKEN", "", "RATE", kValueNumeric), ".");
    EXPECT_EQ(errors(rec), 1) << rec.dump();
    EXPECT_FALSE(rec.has(msg583::kTableDataSetMissing)) << rec.dump();
  }
}

TEST_F(DataSetLookupTest, OpenDataSetsAreSharedByNameAndClosedAtTerm) {
  HostObject* o = make_object();
  lookup("TDATA.RATES", "", "RATE", kValueNumeric);
  lookup("TDATA.RATES", "KEY = 'b'", "RATE", kValueNumeric);
  EXPECT_EQ(data_set_chain_length(), 1);
  // Another spelling of the name is another open data set.
  lookup("tdata.rates", "", "RATE", kValueNumeric);
  lookup("TDATA.OTHER", "", "RATE", kValueNumeric);
  lookup("TDATA.THIRD", "", "RATE", kValueNumeric);
  EXPECT_EQ(data_set_chain_length(), 4);
  // A data set that does not open is not kept, and is tried again next time.
  EXPECT_EQ(lookup("TDATA.LATER", "", "RATE", kValueNumeric), ".");
  EXPECT_EQ(data_set_chain_length(), 4);
  test_support::write_test_data_set("TDATA.LATER", {TestColumn("RATE")}, {{TestValue::num(9)}});
  EXPECT_EQ(lookup("TDATA.LATER", "", "RATE", kValueNumeric), "9.000000");
  EXPECT_EQ(data_set_chain_length(), 5);
  EXPECT_TRUE(task_has("QX_FIRSTDS_POINTER"));
  EXPECT_TRUE(task_has("QX_LASTDS_POINTER"));
  close_data_set_chain();
  EXPECT_EQ(data_set_chain_length(), 0);
  EXPECT_FALSE(task_has("QX_FIRSTDS_POINTER"));
  EXPECT_FALSE(task_has("QX_LASTDS_POINTER"));

  // Through the class: formulas open data sets, and _TERM_ of an object closes them.
  const Evaluated e = evaluate(o, store(o, "TABLEN('TDATA.RATES', 'KEY = \"b\"', 'RATE') * 2"));
  EXPECT_EQ(e.number, 5);
  EXPECT_EQ(evaluate(o, store(o, "TABLEC('TDATA.OTHER', 'RATE < 2', 'NOTE')")).text, "first");
  EXPECT_TRUE(task_has("QX_FIRSTDS_POINTER"));
  EXPECT_EQ(host_object_terminate(o), 0);
  EXPECT_FALSE(task_has("QX_FIRSTDS_POINTER"));
  EXPECT_FALSE(task_has("QX_LASTDS_POINTER"));
}

}  // namespace
}  // namespace voq::compute
