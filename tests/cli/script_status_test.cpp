// The exit status of a script is honest: a command during which an error is logged fails, with its
// line named, even when the method's result is 0; written with try, the script goes on.
#include "example_fixture.h"

namespace {

using namespace example_test;

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class ScriptStatus : public Example {
 protected:
  void SetUp() override {
    Example::SetUp();
    auto [status, out] = run_in(dir_, "EX=examples/output examples/ledger.voq");
    ASSERT_EQ(status, 0) << out;
  }
  clitest::CliRun run(const std::string& script) {
    std::ofstream(dir_ / "job.voq") << script;
    return run_in(dir_, "EX=examples/output job.voq");
  }
};

// _SET_TABLE_ of a name it cannot attach answers -1 and logs why: the script stops at that line
// (not at the next one, which would find no FDB attached), and goes on only under try.
TEST_F(ScriptStatus, SetTableOfANameItCannotAttachStopsTheScriptAtItsLine) {
  const fs::path consol = dir_ / "examples" / "output" / "consol.fdb";
  fs::copy_file(consol, dir_ / "examples" / "output" / "damaged.fdb");
  fs::copy_file(fs::path(consol.string() + ".sum"), dir_ / "examples" / "output" / "damaged.fdb.sum");
  {
    std::fstream f(dir_ / "examples" / "output" / "damaged.fdb",
                   std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(100);
    const char byte = static_cast<char>(f.get() ^ 0x5a);
    f.seekp(100);
    f.put(byte);
  }
  struct Case {
    const char* name;
    const char* says;
  };
  const Case kCases[] = {
      {"EX.ACCOUNTS_2025", "its part ACCOUNTS_2025 is longer than 8 characters"},
      {"EX.NOSUCH", "The entry EX.NOSUCH"},
      {"EX.DAMAGED", "The entry EX.DAMAGED.FDB is damaged"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string attach = std::string("send M _SET_TABLE_ '") + c.name + "'\n";
    clitest::CliRun r =
        run("new M VOQ.CLASS.CONSMODEL\n" + attach + "send M _SET_FORMAT_ 'COMMA10.1'\necho never\n");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("result -1\n"), std::string::npos) << "the method's result is kept\n" << r.out;
    EXPECT_NE(r.out.find("voqhost: line 2: send failed: M _SET_TABLE_ gave -1"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("No FDB is attached"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("never"), std::string::npos) << r.out;

    r = run("new M VOQ.CLASS.CONSMODEL\ntry " + attach + "echo after\n");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("voqhost: line 2 (tried, going on): send failed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("after"), std::string::npos) << r.out;
  }
}

// A computed member whose formula names an unknown function or member shows a missing value and
// says why: the request fails.
TEST_F(ScriptStatus, AComputedMemberWhoseFormulaCannotBeComputedFailsTheRequest) {
  const std::string model =
      "new MODEL VOQ.CLASS.CONSMODEL\n"
      "send MODEL _SET_TABLE_ 'EX.CONSOL'\n"
      "send MODEL _SET_COMPUTE_CLASS_ 'VOQ.CLASS.COMPUTE'\n"
      "new FORMULAS VOQ.CLASS.COMPUTE\n"
      "send MODEL _ADD_COMPUTED_VALUE_ 'ACCOUNT' 'Bad' 'Bad' 'BAD' 'R'\n"
      "list TEXT\n";
  const std::string cell =
      "send FORMULAS _COMPILE_FORMULA_ @TEXT >$F '' 1 @MODEL\n"
      "list FORMULA\nadd FORMULA $F\nlist USER\nitem USER FORMULA @FORMULA\n"
      "send MODEL _SET_DIM_LIST_ 'ACCOUNT' 'Bad' @USER\n"
      "list CELL\nitem CELL ACCOUNT 'BAD'\nitem CELL ORG 'GROUP'\nitem CELL CURRENCY 'EUR'\n"
      "item CELL PERIOD '2025-Q1'\n"
      "send MODEL _GET_VALUES_ @CELL .\n"
      "echo never\n";
  struct Case {
    const char* formula;
    const char* says;
  };
  const Case kCases[] = {
      {"NOSUCH([ACCOUNT='.Revenue'])", "NOSUCH"},
      {"[ACCOUNT='.No such account'] * 2", "No such account"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.formula);
    const clitest::CliRun r = run(model + "add TEXT \"" + c.formula + "\"\n" + cell);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("never"), std::string::npos) << r.out;
    EXPECT_EQ(count_of(r.out, "send failed"), 1u) << r.out;
  }
}

}  // namespace
