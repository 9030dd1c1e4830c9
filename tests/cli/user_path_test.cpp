// What a new user meets: the messages of bad scripts, CSV files as spreadsheets save them, and a
// consolidated FDB's cells written for an accountant (formatted, labelled, totals first).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli_run.h"
#include "consobj/test_support.h"
#include "voqhost/catalog.h"
#include "voqhost/modules.h"

namespace {

using namespace clitest;

// A small ledger and its hierarchies: accounts NET = 4000 - 5000, organisations GRP = A + B.
constexpr const char* kLedger =
    "ACCOUNT,ORG,AMOUNT\n"
    "4000,B,1000.10\n"
    "4000,A,0.2\n"
    "5000,A,300\n"
    "4000,A,0.1\n";
constexpr const char* kHierarchy =
    "DESCR,NODE_ID,SIGN,TYPE,ACCTTYPE\n"
    ",ACCOUNT,3,A,\n"
    "Net income,NET,1,,R\n"
    ".Sales,4000,1,,R\n"
    ".Costs,5000,-1,,E\n"
    ",,1,,\n"
    "BLACK   WHITE   GRAY    SOLID THIN ,,,,\n"
    "Sans 10,,,,\n"
    ",ORG,3,O,\n"
    "Group,GRP,1,,\n"
    ".Alpha,A,1,,\n"
    ".Beta,B,1,,\n"
    ",,1,,\n"
    "BLACK   WHITE   GRAY    SOLID THIN ,,,,\n"
    "Sans 10,,,,\n";

class UserPath : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    fs::create_directories(dir_ / "lib");
    write("ledger.csv", kLedger);
    write("hier.csv", kHierarchy);
  }
  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::string lib() const { return "EX=" + (dir_ / "lib").string(); }
  // The files of the library, sorted: what a refused name must leave as it was.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_ / "lib")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Imports the ledger and summarises it into the FDB EX.FLAT.
  std::string summarised() const {
    return "import " + path("ledger.csv") +
           " EX.LEDGER\n"
           "new S ZUZIDUD.QJCLASS.SUMDATA\n"
           "list C\n"
           "add C 'ACCOUNT' 'ORG'\n"
           "send S _SUMMARY_ 'EX.LEDGER' 'EX.FLAT' @C 'AMOUNT'\n"
           "new B VOQ.CLASS.CONSOBJ\n";
  }
  // A Consolidation Model M over EX.CONSOL, built with the good hierarchies.
  std::string model_on_consol() const {
    return built_with("hier.csv") + "new M VOQ.CLASS.CONSMODEL\nsend M _SET_TABLE_ 'EX.CONSOL'\n";
  }
  // A ZELL Model Z with the ledger's counts and sums by account and organisation, and a table of them.
  std::string zell_table() const {
    return "import " + path("ledger.csv") +
           " EX.LEDGER\n"
           "new Z ZUZIDUD.QUP.ZELL_M\n"
           "list CL\nitem CL ACCOUNT ''\nitem CL ORG ''\nlist H\nlist ST\nadd ST 'N' 'SUM'\n"
           "list AN\nitem AN AMOUNT @ST\n"
           "send Z _SUMMARY_ZELL_ 'EX.LEDGER' 'EX.LEDGERZ' @CL @H @AN\n"
           "list TC\nadd TC 'ACCOUNT' 'ORG'\nsend Z _MAKE_TABLE_ @TC 'T'\n";
  }
  // Builds EX.CONSOL from EX.FLAT with the hierarchy file `file`.
  std::string built_with(const std::string& file) const {
    return summarised() + "import " + path(file) +
           " EX.HIER\nsend B _BUILD_FDB_ 'EX.HIER' 'EX.FLAT' 'EX.CONSOL'\n";
  }
};

// Each bad script stops with exit status 1 and a message that says what is wrong and where.
TEST_F(UserPath, BadScriptsSayWhatIsWrongAndWhere) {
  std::string hierarchy = kHierarchy;
  auto edited = [&](const std::string& from, const std::string& to) {
    std::string h = hierarchy;
    h.replace(h.find(from), from.size(), to);
    return h;
  };
  write("short.csv", edited(",ACCOUNT,3,A,", ",ACCOUNT,2,A,"));  // one member more than counted
  write("fewer.csv", edited(",ORG,3,O,", ",ORG,4,O,"));          // one member fewer than counted
  write("levels.csv", edited(",,1,,\nBLACK", ",,2,,\nBLACK"));   // one level entry fewer than counted
  {
    // Without level entries, a member count one too few makes the last member the level count, whose
    // entries would swallow the next dimension observation.
    const std::string entries = ",,1,,\nBLACK   WHITE   GRAY    SOLID THIN ,,,,\nSans 10,,,,\n";
    std::string flat = hierarchy;
    for (std::size_t at; (at = flat.find(entries)) != std::string::npos;)
      flat.replace(at, entries.size(), ",,0,,\n");
    flat.replace(flat.find(",ORG,3,O,"), 9, ",ORG,2,O,");
    write("noentries.csv", flat);
  }
  write("nocount.csv", edited(",,1,,\nBLACK", ",,,,\nBLACK"));  // the level count missing
  write("noaccount.csv",                                        // no ACCOUNT group
        "DESCR,NODE_ID,SIGN,TYPE,ACCTTYPE\n" + hierarchy.substr(hierarchy.find(",ORG,")));
  write("missing.csv", edited(",ACCOUNT,3,A,\nNet income,NET,1,,R\n.Sales,4000,1,,R\n.Costs,5000,-1,,E\n",
                              ",ACCOUNT,2,A,\nNet income,NET,1,,R\n.Sales,4000,1,,R\n"));
  write("blank.csv", "Region,Cost centre,Amount\nNorth,C1,1\n");
  write("semi.csv", "Region;Amount\nNorth;1\n");
  write("digit.csv", "Region,2025\nNorth,1\n");
  write("long.csv", "Region,Description\nNorth,x\n");

  struct Case {
    std::string script;
    std::string message;
  };
  const Case kCases[] = {
      {"load nosuch\n",
       "line 1: load failed: the module nosuch cannot be loaded: there is no file nosuch.so in the module "
       "path"},
      {"library L " + path("nosuch") + "\n", "the directory " + path("nosuch") + " does not exist"},
      {"library L " + path("lib") + " now\n", "the word after the path may only be create"},
      {"import " + path("blank.csv") + " EX.T\n",
       "column 2 is named 'Cost centre', which is no variable name: it holds a blank"},
      {"import " + path("semi.csv") + " EX.T\n",
       "the file seems separated by ';' (import FILE LIB.MEMBER delimiter=;)."},
      {"import " + path("digit.csv") + " EX.T\n",
       "column 2 is named '2025', which is no variable name: it begins"},
      {"import " + path("long.csv") + " EX.T\n", "it is longer than 8 characters"},
      {"import " + path("semi.csv") + " EX.T delimiter=ab\n", "the delimiter 'ab' is not one character"},
      {"import " + path("semi.csv") + " EX.T sep=;\n",
       "'sep=;' is not an option here (options: delimiter, text, numbers)"},
      {"import " + path("ledger.csv") + " EX.T\nexport EX.T " + path("o.csv") + " format=NOPE9.\n",
       "The number format NOPE9. is not a numeric format"},
      // A misspelt or too long class variable: its message, naming the data set and its variables, and
      // nothing after it.
      {"import " + path("ledger.csv") +
           " EX.T\nnew S ZUZIDUD.QJCLASS.SUMDATA\nlist C\nadd C 'ORGX'\nsend S _SUMMARY_ 'EX.T' 'EX.F' @C "
           "'AMOUNT'\n",
       "The variable ORGX is not in the data set EX.T; its variables are ACCOUNT, ORG, AMOUNT.\n"},
      {"import " + path("ledger.csv") +
           " EX.T\nnew S ZUZIDUD.QJCLASS.SUMDATA\nlist C\nadd C 'ACCOUNT' 'ORGANISATION'\n"
           "send S _SUMMARY_ 'EX.T' 'EX.F' @C 'AMOUNT'\n",
       "The variable name ORGANISATION has 12 characters, more than the 8 a variable name may have; the data "
       "set EX.T has the variables ACCOUNT, ORG, AMOUNT.\n"},
      // The messages of the method service: the method and its count of arguments; a list named as the
      // script wrote it.
      {"new S ZUZIDUD.QJCLASS.SUMDATA\nsend S _SUMMARY_ 'EX.T'\n",
       "The method _SUMMARY_ takes 4 to 8 arguments; it was given 1.\n"},
      {"new S ZUZIDUD.QJCLASS.SUMDATA\nlist C\nsend S _SUMMARY_ @C 'EX.F' @C 'AMOUNT'\n",
       "Argument 1 (@C) must be a text ('...').\n"},
      {"import " + path("ledger.csv") + " EX.LED-GER\n",
       "does not follow the name rule: each part a letter or _, then letters, digits or _, at most 8 "
       "characters.\n"},
      {"load ../evil\n",
       "the module name ../evil does not follow the name rule: a letter or _, then letters, digits or _, at "
       "most 8 characters"},
      // A base statistic the ZELL Model does not keep: the ones it keeps.
      {"import " + path("ledger.csv") +
           " EX.LEDGER\nnew Z ZUZIDUD.QUP.ZELL_M\nlist CL\nitem CL ACCOUNT ''\nlist H\nlist ST\n"
           "add ST 'MEDIAN'\nlist AN\nitem AN AMOUNT @ST\nsend Z _SUMMARY_ZELL_ 'EX.LEDGER' 'EX.LEDGERZ' @CL "
           "@H @AN\n",
       "Unknown base statistic MEDIAN; the base statistics are N, SUM, SUMWGT, MIN, MAX, USS, NMISS, "
       "UWSUM.\n"},
      // A member or level count that is off names the observation where the groups get out of step.
      {built_with("short.csv"),
       "The hierarchy data set EX.HIER is out of step at observation 4: the level-count observation of the "
       "dimension ACCOUNT was expected there, but it holds the member 5000, and a level-count observation "
       "has a blank NODE_ID. SIGN on the dimension observation of ACCOUNT (observation 1) counts 2 members: "
       "are there more?"},
      {built_with("noentries.csv"),
       "is out of step at observation 9: the level-count observation of the dimension ORG was expected "
       "there, but it holds the member B"},
      {built_with("fewer.csv"),
       "is out of step at observation 12: member 4 of the dimension ORG was expected there, but it has the "
       "form of the level-count observation (DESCR and NODE_ID blank). SIGN on the dimension observation of "
       "ORG (observation 8) counts 4 members, 3 follow it: are there fewer?"},
      {built_with("levels.csv"),
       "is out of step at observation 10: the dimension observation that follows the level entries of the "
       "dimension ACCOUNT was expected there, but its DESCR '.Alpha' is the label of a member at level 1. "
       "Do SIGN on the dimension observation of ACCOUNT (observation 1), 3, and on its level-count "
       "observation (observation 5), 2, count"},
      {built_with("nocount.csv"),
       "at observation 5: the level-count observation of the dimension ACCOUNT (SIGN the number of level "
       "entries, 0 for none) was expected here, but SIGN is missing (NODE_ID '')"},
      {built_with("noaccount.csv"), "The hierarchy data set names no account dimension"},
      {built_with("missing.csv"),
       "The input FDB has cells on the member 5000 of dimension ACCOUNT, which the hierarchy data set does "
       "not "
       "list: no member observation of ACCOUNT has the NODE_ID 5000."},
      {summarised() + "cells EX.FLAT EX.C format=$8.\n", "format=$8. is no numeric format"},
      {summarised() + "cells EX.FLAT EX.C sorted\n", "'sorted' is not an option here"},
      // Names in messages come without the blanks of their fixed-width fields.
      {model_on_consol() + "send M _SET_COLUMN_DIM_ 'NOSUCH'\n", "NOSUCH is not a dimension of the FDB.\n"},
      // A dimension held at one member is a dimension, but on no axis.
      {model_on_consol() + "list ONE\nadd ONE 'Group'\nsend M _SET_DISPLAYED_DIM_VALUES_ 'ORG' @ONE\n" +
           "send M _SET_DIM_DISPLAY_STATUS_ 'ORG' 'MULTIVAL'\n" + "send M _SET_COLUMN_DIM_ 'ORG'\n",
       "ORG shows one value, so it stands on no axis: give it two or more values with "
       "_SET_DISPLAYED_DIM_VALUES_ (or the display status ALWAYS) first.\n"},
      // An FDB read without its password.
      {summarised() + "send S _SUMMARY_ 'EX.LEDGER' 'EX.LOCKED(PW=secret)' @C 'AMOUNT'\n" +
           "new M VOQ.CLASS.CONSMODEL\nsend M _SET_TABLE_ 'EX.LOCKED'\n",
       "The password of the FDB is wrong or missing"},
      {summarised() + "send S _SUMMARY_ 'EX.LEDGER' 'EX.LOCKED(PW=secret)' @C 'AMOUNT'\n" +
           "new M VOQ.CLASS.CONSMODEL\nsend M _SET_TABLE_ 'EX.LOCKED(PW=wrong)'\n",
       "was refused: its password is wrong or missing."},
      // A ZELL Model before any database is open, and an argument of the wrong kind.
      {"new Z ZUZIDUD.QUP.ZELL_M\nlist L\nadd L 'ORG'\nsend Z _MAKE_TABLE_ @L 'T'\n",
       "No database is open: attach one with _SET_ZELL_TABLE_ or make one with _SUMMARY_ZELL_ first."},
      {"new Z ZUZIDUD.QUP.ZELL_M\nlist U\nsend Z _GET_UNIQUE_VALUES_ '_STATS_' @U\n",
       "Argument 1 ('_STATS_') must be a list (@NAME)."},
      {zell_table() + "list S\nadd S 'MEAN'\nsend Z _SET_SUBSET_LIST_ '_STATS_' @S\n",
       "MEAN is not a value of class _STATS_; its values are: N, SUM, AVG"},
      // A library not defined: how to define it.
      {"describe NOLIB.X\n",
       "The library NOLIB is not defined: define it with library NOLIB PATH in the script, or NOLIB=PATH on "
       "the voqhost command line.\n"},
      // A member not found names itself and its dimension, then the nearest name or what the text is;
      // a formula says how it names members.
      {model_on_consol() +
           "send M _SET_COMPUTE_CLASS_ 'VOQ.CLASS.COMPUTE'\nnew F VOQ.CLASS.COMPUTE\nlist T\n" +
           "add T \"[ACCOUNT='Sales'] * 2\"\nsend F _COMPILE_FORMULA_ @T . '' 1 @M\n",
       "Value Sales is not in dimension ACCOUNT.\nThe nearest value name in dimension ACCOUNT is '.Sales': a "
       "value name is the member's label with one leading '.' per level below the top.\nA formula names each "
       "member by its value name, with the leading level characters the table shows"},
      {model_on_consol() +
           "send M _SET_COMPUTE_CLASS_ 'VOQ.CLASS.COMPUTE'\nnew F VOQ.CLASS.COMPUTE\nlist T\n" +
           "add T \"[ACCOUNT='SAL'] * 2\"\nsend F _COMPILE_FORMULA_ @T . '' 1 @M\n",
       "The nearest value name in dimension ACCOUNT is '.Sales'"},
      {model_on_consol() +
           "send M _SET_COMPUTE_CLASS_ 'VOQ.CLASS.COMPUTE'\nnew F VOQ.CLASS.COMPUTE\nlist T\n" +
           "add T \"[ACCOUNT='4000'] * 2\"\nsend F _COMPILE_FORMULA_ @T . '' 1 @M\n",
       "4000 is the ID of the member '.Sales' of dimension ACCOUNT: give its value name here.\nA formula"},
      {model_on_consol() +
           "send M _SET_COMPUTE_CLASS_ 'VOQ.CLASS.COMPUTE'\nnew F VOQ.CLASS.COMPUTE\nlist T\n" +
           "add T \"[ORG='.Alpha'] * 2\"\nsend F _COMPILE_FORMULA_ @T >$F '' 1 @M\nlist IDS\n" +
           "item IDS ACCOUNT 'NETX'\nitem IDS ORG 'A'\nsend F _EVALUATE_FORMULA_ $F @IDS @M . ''\n",
       "ID NETX is not in dimension ACCOUNT.\nThe nearest ID in dimension ACCOUNT is NET.\n"},
      {model_on_consol() +
           "list A\nitem A ACCOUNT 'Net income'\nitem A ORG 'GRP'\nsend M _GET_VALUES_ @A .\n",
       "ID Net income is not in dimension ACCOUNT.\nNet income is the value name of the member whose ID is "
       "NET "
       "in dimension ACCOUNT: give its ID here.\n"},
      // A result place of the wrong kind names the argument and what to give.
      {model_on_consol() + "send M _GET_TABLE_ .\n",
       "Argument 1 receives a text, not a number (.): give '' in its place.\n"},
      {model_on_consol() + "send M _GET_NUMROWS_ ''\n",
       "Argument 1 receives a number, not a text (''): give . in its place.\n"},
      {model_on_consol() + "list A\nitem A ACCOUNT 'NET'\nsend M _GET_SPREADSHEET_FROM_DIM_ @A . ''\n",
       "Argument 2 receives a text, not a number (.): give '' in its place.\n"},
      // A model without a table cannot be shown.
      {"new M VOQ.CLASS.CONSMODEL\ntable M\n",
       "M has no table to show: attach an FDB with _SET_TABLE_ (a Consolidation Model) or make a table "
       "with _MAKE_TABLE_ (a ZELL Model) first"},
  };
  for (const Case& c : kCases) {
    CliRun r = run_cli(lib(), c.script + "echo never\n");
    EXPECT_EQ(r.status, 1) << c.script << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.script << "\n" << r.out;
    EXPECT_EQ(r.out.find("never"), std::string::npos) << c.script;
  }

  // A build that fails reports it once, without a "result 0" before the failure.
  CliRun r = run_cli(lib(), built_with("missing.csv"));
  EXPECT_NE(r.out.find("send failed: B _BUILD_FDB_ reported an error: The hierarchy data set does not fit"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("result 0\nvoqhost: line"), std::string::npos) << r.out;

  // The command line itself: exit status 2.
  const Case kCommandLines[] = {
      {"-e", "-e needs a command after it"},
      {"--set", "--set needs NAME=VALUE after it"},
      {"L=" + path("nosuch") + " -e 'echo x'",
       "The library L cannot be defined: the directory " + path("nosuch") + " does not exist"},
  };
  for (const Case& c : kCommandLines) {
    CliRun r = run_cli(c.script);
    EXPECT_EQ(r.status, 2) << c.script << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.script << "\n" << r.out;
  }
  CliRun version = run_cli("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("voqhost ", 0), 0u) << version.out;
  EXPECT_NE(version.out.find("modules from: "), std::string::npos) << version.out;
  CliRun made = run_cli("", "library L " + path("new/lib") + " create\necho ok\n");
  EXPECT_EQ(made.status, 0) << made.out;
  EXPECT_TRUE(fs::is_directory(dir_ / "new" / "lib")) << "create makes the directory";
}

// A name whose member part is longer than 8 characters is refused wherever it would name a catalog
// entry, with the name and the limit: the method fails, and the entry its first 8 characters name
// (EX.ACCOUNTS) is neither read nor replaced, nor is any other entry made.
// Every method that opens a named entry, in every module, says how to define a library it names
// that is not defined (132/401 with its hint), as the commands do, besides its own refusal.
TEST_F(UserPath, EveryMethodOpeningAnEntryInAnUndefinedLibrarySaysHowToDefineIt) {
  const std::string zell_lists =
      "list CL\nitem CL ACCOUNT ''\nlist H\nlist ST\nadd ST 'SUM'\nlist AN\nitem AN AMOUNT @ST\n";
  const std::string zell_row = "list R\nitem R ACCOUNT '4000'\nlist BY\nitem BY ORG ''\n";
  const std::string kScripts[] = {
      // The ZELL Model: its database, the data sets it reads and writes, its program.
      "new Z ZUZIDUD.QUP.ZELL_M\nsend Z _SET_ZELL_TABLE_ 'NOLIB.SALESZ'\n",
      "import " + path("ledger.csv") + " EX.LEDGER\nnew Z ZUZIDUD.QUP.ZELL_M\n" + zell_lists +
          "send Z _SUMMARY_ZELL_ 'NOLIB.LEDGER' 'EX.LEDGERZ' @CL @H @AN\n",
      "import " + path("ledger.csv") + " EX.LEDGER\nnew Z ZUZIDUD.QUP.ZELL_M\n" + zell_lists +
          "send Z _SUMMARY_ZELL_ 'EX.LEDGER' 'NOLIB.LEDGERZ' @CL @H @AN\n",
      zell_table() + "send Z _WRITE_ 'NOLIB.OUT'\n",
      zell_table() + "send Z _SET_DETAIL_DATASET_ 'NOLIB.LEDGER'\n",
      zell_table() + zell_row + "send Z _EXPLODE_ @R @BY 'A' 'Y' 'Y' 'NOLIB.LEDGER'\n",
      zell_table() + "send Z _SET_SOURCE_ 'NOLIB.PROG'\n",
      // The Consolidation Model's FDB, the summary's input and output, the consolidation's FDBs.
      "new M VOQ.CLASS.CONSMODEL\nsend M _SET_TABLE_ 'NOLIB.CONSOL'\n",
      summarised() + "send S _SUMMARY_ 'NOLIB.LEDGER' 'EX.OTHER' @C 'AMOUNT'\n",
      summarised() + "send S _SUMMARY_ 'EX.LEDGER' 'NOLIB.FLAT' @C 'AMOUNT'\n",
      summarised() + "import " + path("hier.csv") +
          " EX.HIER\nsend B _BUILD_FDB_ 'EX.HIER' 'NOLIB.FLAT' 'EX.CONSOL'\n",
      summarised() + "import " + path("hier.csv") +
          " EX.HIER\nsend B _BUILD_FDB_ 'EX.HIER' 'EX.FLAT' 'NOLIB.CONSOL'\n",
  };
  const std::string hint =
      "The library NOLIB is not defined: define it with library NOLIB PATH in the script, or NOLIB=PATH on "
      "the "
      "voqhost command line.";
  for (const std::string& script : kScripts) {
    CliRun r = run_cli(lib(), script + "echo never\n");
    EXPECT_EQ(r.status, 1) << script << r.out;
    EXPECT_NE(r.out.find(hint), std::string::npos) << script << "\n" << r.out;
  }
}

TEST_F(UserPath, EntryNamesLongerThanTheirFieldAreRefusedNotCut) {
  CliRun setup =
      run_cli(lib(), built_with("hier.csv") + "send S _SUMMARY_ 'EX.LEDGER' 'EX.ACCOUNTS' @C 'AMOUNT'\n");
  ASSERT_EQ(setup.status, 0) << setup.out;
  const fs::path accounts = dir_ / "lib" / "accounts.fdb";
  const std::string stored = slurp(accounts);
  ASSERT_FALSE(stored.empty());
  const std::vector<std::string> before = entries();
  const std::string kConsolModel = "new MODEL VOQ.CLASS.CONSMODEL\nsend MODEL _SET_TABLE_ 'EX.CONSOL'\n";
  struct Case {
    std::string script;
    bool fails = true;
  };
  const Case kCases[] = {
      {"new S ZUZIDUD.QJCLASS.SUMDATA\nlist C\nadd C 'ACCOUNT'\n"
       "send S _SUMMARY_ 'EX.LEDGER' 'EX.ACCOUNTS_2025' @C 'AMOUNT'\n"},
      {"new B VOQ.CLASS.CONSOBJ\nlist N\nadd N 'EX.FLAT' 'EX.ACCOUNTS_2025'\nsend B _COMBINE_FDBS_ @N "
       "'EX.NEW'\n"},
      {"new B VOQ.CLASS.CONSOBJ\nlist N\nadd N 'EX.FLAT' 'EX.FLAT'\nsend B _COMBINE_FDBS_ @N "
       "'EX.ACCOUNTS_2025'\n"},
      {"new MODEL VOQ.CLASS.CONSMODEL\nsend MODEL _SET_TABLE_ 'EX.ACCOUNTS_2025'\n"},
      {kConsolModel + "list KEEP\nsend MODEL _SAVE_ 'EX.ACCOUNTS_2025' 'Y' @KEEP\n"},
      {"new Z ZUZIDUD.QUP.ZELL_M\nsend Z _SET_ZELL_TABLE_ 'EX.ACCOUNTS_2025'\n"},
      {"program-run EX.ACCOUNTS_2025\n"},
  };
  for (const auto& [script, fails] : kCases) {
    CliRun r = run_cli(lib(), script + "echo never\n");
    EXPECT_EQ(r.status, fails ? 1 : 0) << script << r.out;
    EXPECT_NE(r.out.find("The name EX.ACCOUNTS_2025 is refused: its part ACCOUNTS_2025 is longer than 8 "
                         "characters"),
              std::string::npos)
        << script << "\n"
        << r.out;
    EXPECT_EQ(r.out.find("never") == std::string::npos, fails) << script;
    EXPECT_EQ(slurp(accounts), stored) << script;
    EXPECT_EQ(entries(), before) << script;
  }
}

// Names that are refused stop the work wherever they are given: a name of more parts than it may
// have or without a library before its dot, options not closed by ")" (even with text after a ")"),
// and options with a ")" that closes nothing, are refused with a message that names them, and never
// read as another name (EX.ACCOUNTS, WORK.ACCOUNTS, or EX.ACCOUNTS protected by "abc)"). The
// method fails and the script stops; EX.ACCOUNTS keeps its bytes and no entry is made. The audit data
// set of _BUILD_FDB_ is checked before the build, like its other names.
TEST_F(UserPath, RefusedNamesStopTheWorkAndAreNeverCut) {
  CliRun setup = run_cli(lib(), built_with("hier.csv") +
                                    "send S _SUMMARY_ 'EX.LEDGER' 'EX.ACCOUNTS' @C 'AMOUNT'\n"
                                    "new M VOQ.CLASS.CONSMODEL\nsend M _SET_TABLE_ 'EX.CONSOL'\n");
  ASSERT_EQ(setup.status, 0) << setup.out;
  const fs::path accounts = dir_ / "lib" / "accounts.fdb";
  const std::string stored = slurp(accounts);
  const std::vector<std::string> before = entries();

  const std::string kSummary = "new S ZUZIDUD.QJCLASS.SUMDATA\nlist C\nadd C 'ACCOUNT'\n";
  const std::string kConsObj = "new B VOQ.CLASS.CONSOBJ\n";
  const std::string kZell =
      "new Z ZUZIDUD.QUP.ZELL_M\nlist CL\nitem CL ACCOUNT ''\nlist H\nlist ST\nadd ST 'N'\nlist AN\n"
      "item AN AMOUNT @ST\n";
  // Each entry point with the hostile name as %.
  const std::string kEntryPoints[] = {
      kSummary + "send S _SUMMARY_ 'EX.LEDGER' '%' @C 'AMOUNT'",
      kSummary + "send S _SUMMARY_ '%' 'EX.NEW' @C 'AMOUNT'",
      kConsObj + "send B _BUILD_FDB_ 'EX.HIER' 'EX.FLAT' '%'",
      kConsObj + "send B _BUILD_FDB_ 'EX.HIER' '%' 'EX.NEW'",
      kConsObj + "send B _BUILD_FDB_ '%' 'EX.FLAT' 'EX.NEW'",
      kConsObj + "send B _BUILD_FDB_ 'EX.HIER' 'EX.FLAT' 'EX.NEW' '' '' '' 0 0 0 '%'",
      kConsObj + "send B _REBUILD_FDB_ '%' 'EX.NEW'",
      kConsObj + "send B _REBUILD_FDB_ 'EX.CONSOL' '%'",
      kConsObj + "list N\nadd N 'EX.CONSOL' '%'\nsend B _COMBINE_FDBS_ @N 'EX.NEW'",
      kConsObj + "list N\nadd N 'EX.CONSOL' 'EX.CONSOL'\nsend B _COMBINE_FDBS_ @N '%'",
      kSummary + "list N\nadd N 'EX.FLAT' '%'\nsend S _MERGE_FDBS_ @N 'EX.NEW'",
      kSummary + "list N\nadd N 'EX.FLAT' 'EX.FLAT'\nsend S _MERGE_FDBS_ @N '%'",
      "new M VOQ.CLASS.CONSMODEL\nsend M _SET_TABLE_ 'EX.CONSOL'\nlist KEEP\nsend M _SAVE_ '%' 'Y' @KEEP",
      kZell + "send Z _SUMMARY_ZELL_ 'EX.LEDGER' '%' @CL @H @AN",
      kZell + "send Z _SUMMARY_ZELL_ '%' 'EX.NEW' @CL @H @AN",
      "cells '%' EX.NEW",
      "cells EX.FLAT '%'",
      "import " + path("ledger.csv") + " '%'",
  };
  const std::string kUnclosed = "The name EX.ACCOUNTS is refused: its options are not closed by ')'.";
  struct Name {
    std::string name;
    std::string message;
  };
  const Name kNames[] = {
      {"EX.ACCOUNTS.X", "The name EX.ACCOUNTS.X does not follow the name rule:"},
      {"EX.ACCOUNTS(PW=abc", kUnclosed},
      {"EX.ACCOUNTS(PW=abc)x", kUnclosed},
      {"EX.ACCOUNTS(PW=abc))", "The name EX.ACCOUNTS(...) does not follow the name rule:"},
      {".ACCOUNTS", "The name .ACCOUNTS does not follow the name rule:"},
  };
  auto check = [&](const std::string& script, const std::string& message) {
    CliRun r = run_cli(lib(), script + "\necho never\n");
    EXPECT_EQ(r.status, 1) << script << "\n" << r.out;
    EXPECT_NE(r.out.find(message), std::string::npos) << script << "\n" << r.out;
    EXPECT_EQ(r.out.find("never"), std::string::npos) << script << "\n" << r.out;
    EXPECT_EQ(r.out.find("abc"), std::string::npos) << "a password is never shown: " << script << "\n"
                                                    << r.out;
    EXPECT_EQ(slurp(accounts), stored) << script;
    EXPECT_EQ(entries(), before) << script;
  };
  for (const std::string& entry_point : kEntryPoints) {
    for (const Name& n : kNames) {
      std::string script = entry_point;
      script.replace(script.find('%'), 1, n.name);
      check(script, n.message);
    }
  }
  // The audit data set's name goes into 8-character fields like an entry's.
  check(kConsObj + "send B _BUILD_FDB_ 'EX.HIER' 'EX.FLAT' 'EX.NEW' '' '' '' 0 0 0 'EX.AUDIT_2025'",
        "The name EX.AUDIT_2025 is refused: its part AUDIT_2025 is longer than 8 characters");
}

// Small refusals name their true cause: the part of a name that breaks the rule and the limit that
// part has, the directory a file cannot be made in, what is missing; and a command that has nothing
// to do says so. A password in options is never shown.
TEST_F(UserPath, SmallRefusalsNameTheirTrueCause) {
  CliRun setup = run_cli(lib(), summarised());
  ASSERT_EQ(setup.status, 0) << setup.out;
  const std::string long_member(41, 'M');
  struct Case {
    std::string command;
    int status;
    std::string shown;
  };
  const Case kCases[] = {
      {"entry-accept EX.FLAT.F-B", 1, "The name EX.FLAT.F-B does not follow the name rule"},
      {"entry-accept EX.ACCOUNTS_2025.FDB", 1,
       "The name EX.ACCOUNTS_2025.FDB is refused: its part ACCOUNTS_2025 is longer than 8 characters"},
      {"entry-accept EX.FLAT.FDB", 0, "nothing to accept: EX.FLAT.FDB is the committed version already"},
      {"describe EX.NOPE", 1, "there is neither a data set nor an FDB EX.NOPE"},
      {"describe 'EX.NOPE(PW=abc)'", 1, "there is neither a data set nor an FDB EX.NOPE\n"},
      {"export EX.LEDGER /proc/version", 1,
       "The file /proc/version cannot be written: no new file can be made in its directory /proc ("},
      {"export EX.LEDGER " + path("none/x.csv"), 1,
       "The file " + path("none/x.csv") + " cannot be written: its directory " + path("none") +
           " does not exist."},
      {"cells EX.FLAT EX." + long_member, 1,
       "The name EX." + long_member + " is refused: its part " + long_member +
           " is longer than 32 characters"},
  };
  for (const Case& c : kCases) {
    CliRun r = run_cli(lib(), c.command + "\n");
    EXPECT_EQ(r.status, c.status) << c.command << "\n" << r.out;
    EXPECT_NE(r.out.find(c.shown), std::string::npos) << c.command << "\n" << r.out;
    EXPECT_EQ(r.out.find("abc"), std::string::npos) << c.command << "\n" << r.out;
  }
}

// --help lists every command of the dispatcher, each with what it does.
TEST_F(UserPath, HelpListsEveryCommand) {
  CliRun help = run_cli("--help");
  EXPECT_EQ(help.status, 0);
  for (const char* command : {"library NAME PATH", "table NAME [html=FILE]", "macro NAME", "resolve TEXT",
                              "program-store FILE LIB.NAME", "program-run SOURCE", "cells LIB.FDB",
                              "try COMMAND", "expect-result CODE"})
    EXPECT_NE(help.out.find("\n  " + std::string(command)), std::string::npos) << command << "\n" << help.out;
}

// A computed-value program that fails is reported once per request, with the program, the section
// and where in it; the table is still drawn.
TEST_F(UserPath, FailingProgramsAreReportedOncePerRequest) {
  write("zero.prg", "INIT:\n  VALUE = 1 / 0;\nRETURN;\n");
  write("nomethod.prg", "INIT:\n  CALL SEND(_SELF_, '_NO_SUCH_METHOD_');\nRETURN;\n");
  struct Case {
    const char* program;
    const char* message;
  };
  const Case kCases[] = {
      {"zero.prg", "The program EX.P failed in section INIT: division by zero at line 2, column"},
      {"nomethod.prg", "The program EX.P failed in section INIT: "},
  };
  for (const Case& c : kCases) {
    const std::string script = zell_table() + "program-store " + path(c.program) +
                               " EX.P\nsend Z _SET_SOURCE_ 'EX.P'\nsend Z _ADD_COMPUTED_VALUE_ 'ORG' 'X'\n" +
                               "try table Z\ntry table Z\n";
    CliRun r = run_cli(lib(), script);
    EXPECT_EQ(r.status, 0) << c.program << "\n" << r.out;
    std::size_t count = 0;
    for (std::size_t at = r.out.find(c.message); at != std::string::npos; at = r.out.find(c.message, at + 1))
      ++count;
    EXPECT_EQ(count, 2u) << c.program << ": once for each of the two table requests\n" << r.out;
  }
}

// An FDB with stored cells outside its member tables: cells fails, says how many of how many cells
// could not be written, and leaves the data set it was to write as it was (here: absent, or the
// ledger imported before), whether every cell or only some are refused.
TEST_F(UserPath, CellsFailsWhenAnyCellIsRefused) {
  host_add_module_dir(VOQ_TEST_MODULE_DIR);
  ASSERT_EQ(host_define_library("BADLIB", dir_ / "lib"), 0);
  consobj_test::write_fdb_with_cells("BADLIB", "OUTSIDE", {{"ACCOUNT", {"SALES", "COGS"}}},
                                     {{{5}, 1.0}, {{7}, 2.0}});
  consobj_test::write_fdb_with_cells("BADLIB", "PARTLY", {{"ACCOUNT", {"SALES", "COGS"}}},
                                     {{{1}, 1.0}, {{7}, 2.0}, {{0}, 3.0}});
  host_undefine_library("BADLIB");
  struct Case {
    const char* fdb;
    const char* failure;
    const char* engine_line;  // once per entry, with the count and the first cell
  };
  const Case kCases[] = {
      {"EX.OUTSIDE", "2 of the 2 cells of EX.OUTSIDE could not be written",
       "Cells not written, as a member lies outside its member table: 2; the first is member 5 of the "
       "dimension ACCOUNT."},
      {"EX.PARTLY", "1 of the 3 cells of EX.PARTLY could not be written",
       "Cells not written, as a member lies outside its member table: 1; the first is member 7 of the "
       "dimension ACCOUNT."},
  };
  for (const Case& k : kCases) {
    for (const char* order : {"", " unordered"}) {
      SCOPED_TRACE(std::string(k.fdb) + order);
      fs::remove(dir_ / "lib" / "c.sqlite");
      CliRun r = run_cli(lib(), std::string("cells ") + k.fdb + " EX.C" + order + "\necho never\n");
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_NE(r.out.find(k.failure), std::string::npos) << r.out;
      EXPECT_NE(r.out.find(k.engine_line), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("never"), std::string::npos) << r.out;
      EXPECT_FALSE(fs::exists(dir_ / "lib" / "c.sqlite")) << "no data set is left";
      CliRun kept = run_cli(lib(), "import " + path("ledger.csv") + " EX.C\ntry cells " + k.fdb + " EX.C" +
                                       order + "\ncount EX.C\n");
      EXPECT_EQ(kept.status, 0) << kept.out;
      EXPECT_NE(kept.out.find("\n4\n"), std::string::npos) << "the ledger's 4 rows are kept\n" << kept.out;
    }
  }
}

// A file saved by a spreadsheet: a byte-order mark, semicolons, blanks around the names; written
// back with semicolons. A value with a thousands separator turns its column into text: the import
// says which value did it.
TEST_F(UserPath, CsvAsSpreadsheetsWriteIt) {
  write("bom.csv", "\xEF\xBB\xBF Region ; Amount;Note\r\nNorth;1234.5;a,b\r\nSouth;;\r\n");
  write("sep.csv", "ACCOUNT,AMOUNT\n4000,12.5\n4100,\"1,234.50\"\n4200,7\n");
  CliRun r = run_cli(lib(), "import " + path("bom.csv") + " EX.SALES delimiter=;\n" + "export EX.SALES " +
                                path("back.csv") + " delimiter=;\n" + "import " + path("sep.csv") +
                                " EX.SEP\n" + "import " + path("bom.csv") + " EX.TAB delimiter=tab\n");
  EXPECT_NE(r.out.find("imported 2 rows into EX.SALES: REGION text(5), AMOUNT number, NOTE text(3)\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(slurp(dir_ / "back.csv"), "REGION;AMOUNT;NOTE\nNorth;1234.5;a,b\nSouth;;\n");
  EXPECT_NE(r.out.find("imported 3 rows into EX.SEP: ACCOUNT number, AMOUNT text(8)\n"), std::string::npos)
      << r.out;
  EXPECT_NE(
      r.out.find(": the column AMOUNT is read as text although 2 of its values are numbers: line 3 holds "
                 "'1,234.50'."),
      std::string::npos)
      << r.out;
  EXPECT_EQ(r.status, 1) << "a tab-separated read of a semicolon file has one column named 'Region ; ...'\n"
                         << r.out;
  EXPECT_NE(r.out.find("column 1 is named 'Region ; Amount;Note'"), std::string::npos) << r.out;
}

// The consolidated cells for an accountant: formatted values, the members' labels beside their IDs
// (without the level dots), and the rows in the hierarchies' order, so every total comes before its
// parts and the group's net income is the first line.
TEST_F(UserPath, CellsAreFormattedLabelledAndInMemberOrder) {
  CliRun r =
      run_cli(lib(), built_with("hier.csv") + "cells EX.CONSOL EX.CELLS format=COMMA12.2 labels\n" +
                         "export EX.CELLS " + path("cells.csv") + "\n" +
                         "cells EX.CONSOL EX.PLAIN unordered\n" + "count EX.PLAIN\n" + "export EX.CELLS " +
                         path("plain.csv") + " format=8.1 delimiter=;\n" + "describe EX.CONSOL\n");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(slurp(dir_ / "cells.csv"),
            "VALUE,ACCOUNT,ACCOUN_L,ORG,ORG_L\n"
            "700.40,NET,Net income,GRP,Group\n"
            "-299.70,NET,Net income,A,Alpha\n"
            "\"1,000.10\",NET,Net income,B,Beta\n"
            "\"1,000.40\",4000,Sales,GRP,Group\n"
            "0.30,4000,Sales,A,Alpha\n"
            "\"1,000.10\",4000,Sales,B,Beta\n"
            "300.00,5000,Costs,GRP,Group\n"
            "300.00,5000,Costs,A,Alpha\n");
  EXPECT_NE(r.out.find("\n8\n"), std::string::npos) << "unordered writes the same cells\n" << r.out;
  EXPECT_EQ(slurp(dir_ / "plain.csv").substr(0, 75),
            "VALUE;ACCOUNT;ACCOUN_L;ORG;ORG_L\n700.4;NET;Net income;GRP;Group\n-299.7;NET;")
      << "format= on export replaces the variable's own";
  EXPECT_NE(r.out.find("FDB EX.CONSOL: '', type 2, 8 cells, 2 dimensions\n"
                       "1 ACCOUNT type A, 3 members, IDs of 7, labels of 35, 2 levels\n"
                       "2 ORG type O, 3 members, IDs of 7, labels of 35, 2 levels\n"),
            std::string::npos)
      << r.out;
}

// Long jobs report their progress under --progress.
TEST_F(UserPath, SummaryReportsProgress) {
  std::string rows = "ACCOUNT,ORG,AMOUNT\n";
  for (int i = 0; i < 250000; ++i) rows += (i % 2 ? "4000,A,1\n" : "5000,B,2\n");
  write("ledger.csv", rows);
  CliRun r = run_cli("--progress " + lib(), summarised());
  ASSERT_EQ(r.status, 0) << r.out.substr(0, 2000);
  EXPECT_NE(r.out.find("summarised 250000 rows\n"), std::string::npos) << r.out.substr(0, 2000);
}

// After a failure the host says only what is so: no blank error line, no name of an FDB that is no
// longer attached, and an FDB read with its password as the other commands read it.
TEST_F(UserPath, FailuresLeaveNoBlankOrStaleText) {
  CliRun made = run_cli(
      lib(), built_with("hier.csv") + "send S _SUMMARY_ 'EX.LEDGER' 'EX.LOCKED(PW=secret)' @C 'AMOUNT'\n");
  ASSERT_EQ(made.status, 0) << made.out;
  std::string bytes = slurp(dir_ / "lib" / "consol.fdb");
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x20);
  std::ofstream(dir_ / "lib" / "consol.fdb", std::ios::binary | std::ios::trunc) << bytes;
  ::setenv("VOQ_TEST_LOCKED_PW", "secret", 1);

  struct Case {
    std::string script;
    int status;
    std::vector<std::string> says, never;
  };
  const Case kCases[] = {
      // A module that logged its cause sends a blank text: the host adds no empty "Error -3: " line.
      {"import " + path("ledger.csv") + " EX.LEDGER\nnew Z ZUZIDUD.QUP.ZELL_M\n" +
           "list CL\nitem CL ACCOUNT ''\nlist H\nlist ST\nadd ST 'SUM'\nlist AN\nitem AN AMOUNT @ST\n" +
           "send Z _SUMMARY_ZELL_ 'EX.LEDGER' 'EX.LEDGERZ' @CL @H @AN\n" +
           "new Y ZUZIDUD.QUP.ZELL_M\nsend Y _SET_ZELL_TABLE_ 'EX.LEDGERZ'\n",
       1,
       {"a private database of another model",
        "send failed: Y _SET_ZELL_TABLE_ reported an error (code -3); see the message above"},
       {"Error -3:", "error:  ("}},
      // A failed attach leaves the model detached, and TABLE_NAME says so.
      {"new M VOQ.CLASS.CONSMODEL\nsend M _SET_TABLE_ 'EX.FLAT'\ntry send M _SET_TABLE_ 'EX.CONSOL'\n"
       "send M _GET_TABLE_ ''\nshow M\n",
       0,
       {"The entry EX.CONSOL.FDB is damaged", "TABLE_NAME = ''"},
       {"'EX.FLAT'"}},
      {"describe EX.LOCKED(PW=secret)\n", 0, {"FDB EX.LOCKED: '', type 1"}, {"secret"}},
      {"describe EX.LOCKED(PWENV=VOQ_TEST_LOCKED_PW)\n", 0, {"FDB EX.LOCKED: '', type 1"}, {"secret"}},
      {"describe EX.LOCKED(PW=wrong)\n", 1, {"password"}, {"type 1"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.script);
    const CliRun r = run_cli(lib(), c.script);
    EXPECT_EQ(r.status, c.status) << r.out;
    for (const std::string& text : c.says)
      EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
    for (const std::string& text : c.never)
      EXPECT_EQ(r.out.find(text), std::string::npos) << text << "\n" << r.out;
  }
  ::unsetenv("VOQ_TEST_LOCKED_PW");
}

}  // namespace
