// A computed member's long label, short label and ID, as _ADD_COMPUTED_VALUE_ takes them (arguments
// 2, 3 and 4), are the ones the FDB that _SAVE_ writes stores.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "cli_run.h"

namespace {

using namespace clitest;

// Accounts NET = 4000 - 5000 and organisations GRP = A + B, each member with a short label.
constexpr const char* kLedger =
    "ACCOUNT,ORG,AMOUNT\n"
    "4000,B,1000\n"
    "4000,A,250\n"
    "5000,A,300\n";
constexpr const char* kHierarchy =
    "DESCR,NODE_ID,SIGN,TYPE,ACCTTYPE,SHRTDESC\n"
    ",ACCOUNT,3,A,,\n"
    "Net income,NET,1,,R,NI\n"
    ".Sales,4000,1,,R,SL\n"
    ".Costs,5000,-1,,E,CS\n"
    ",,0,,,\n"
    ",ORG,3,O,,\n"
    "Group,GRP,1,,,G\n"
    ".Alpha,A,1,,,AL\n"
    ".Beta,B,1,,,BE\n"
    ",,0,,,\n";

TEST_F(CliTest, ASavedComputedMemberKeepsItsLongAndShortLabel) {
  std::ofstream(dir_ / "ledger.csv") << kLedger;
  std::ofstream(dir_ / "hier.csv") << kHierarchy;
  fs::create_directories(dir_ / "lib");
  std::ofstream(dir_ / "job.voq") << R"(library EX ./lib
import ledger.csv EX.LEDGER
new S ZUZIDUD.QJCLASS.SUMDATA
list C
add C 'ACCOUNT' 'ORG'
send S _SUMMARY_ 'EX.LEDGER' 'EX.FLAT' @C 'AMOUNT'
import hier.csv EX.HIER
new B VOQ.CLASS.CONSOBJ
send B _BUILD_FDB_ 'EX.HIER' 'EX.FLAT' 'EX.CONSOL'
new M VOQ.CLASS.CONSMODEL
send M _SET_TABLE_ 'EX.CONSOL'
send M _SET_COMPUTE_CLASS_ 'VOQ.CLASS.COMPUTE'
new F VOQ.CLASS.COMPUTE
send M _ADD_COMPUTED_VALUE_ 'ACCOUNT' 'Gross margin' 'GM' 'GROSS_MARGIN' 'R'
list T
add T "[ACCOUNT='.Sales'] - [ACCOUNT='.Costs']"
send F _COMPILE_FORMULA_ @T >$GM '' 1 @M
list GMF
add GMF $GM
list GMU
item GMU FORMULA @GMF
send M _SET_DIM_LIST_ 'ACCOUNT' 'Gross margin' @GMU
send M _SAVE_ 'EX.SAVED'
new N VOQ.CLASS.CONSMODEL
send N _SET_TABLE_ 'EX.SAVED'
echo LABELS
send N _GET_DIM_ID_DESC_ 'ACCOUNT' 'GROSS_MARGIN' '' ''
cells EX.SAVED EX.CELLS labels
print EX.CELLS
)";
  const CliRun r = run_in(dir_, "job.voq");
  ASSERT_EQ(r.status, 0) << r.out;
  // The labels the saved entry answers for the member's ID: the long label, then the short one.
  EXPECT_NE(r.out.find("LABELS\nresult 0\n  3 = 'Gross margin'\n  4 = 'GM'\n"), std::string::npos) << r.out;
  // Its cells under its long label: Sales - Costs, 1250 - 300 for the group, 250 - 300 for Alpha.
  EXPECT_NE(r.out.find("\n950,GROSS_MARGIN,Gross margin,GRP,Group\n-50,GROSS_MARGIN,Gross margin,A,Alpha\n"),
            std::string::npos)
      << r.out;
}

}  // namespace
