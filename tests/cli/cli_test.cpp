// The command-line host: scripts end to end, errors and exit statuses, CSV round trips.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cli_run.h"
#include "script.h"
#include "voqhost/catalog.h"
#include "voqhost/csv.h"
#include "voqhost/messages.h"

namespace {

using namespace clitest;

// One script file takes a CSV file through library, import, describe, count, index, export and
// print in a single process. The index command has no output check of its own: a failure there
// shows in the exit status, which is 0 only when the script ran to its end.
TEST_F(CliTest, RunsAScriptEndToEnd) {
  // The rows hold what CSV quoting has to survive: a comma, doubled quotes and a line break inside
  // quoted fields, and an empty field in each numeric column. The file has six physical lines but
  // one heading and four records, which is why the import must say 4 rows.
  std::string csv =
      "region,product,amount,units\n"
      "North,\"Widget, large\",1200.5,3\n"
      "South,\"say \"\"hi\"\"\",,7\n"
      "North,Gadget,-3.25,\n"
      "East,\"two\nlines\",0,1\n";
  std::ofstream(dir_ / "sales.csv") << csv;
  // Paths go into the script as bare words, so the test directory must hold no blank: the line
  // would be split there.
  std::ofstream(dir_ / "run.vqs") << "# a comment\n"
                                     "library SALES "
                                  << (dir_ / "lib").string()
                                  << " create\n"
                                     "import "
                                  << (dir_ / "sales.csv").string()
                                  << " SALES.Q1\n"
                                     "describe SALES.Q1\n"
                                     "count SALES.Q1(where=(region = 'North'))\n"
                                     "count SALES.Q1(where=(amount = . or units = .))\n"
                                     "index SALES.Q1 BYREGION region\n"
                                     "export SALES.Q1 "
                                  << (dir_ / "out.csv").string()
                                  << "\n"
                                     "print SALES.Q1(where=(product = 'say \"hi\"' ))\n"
                                     "echo done\n";
  CliRun r = run_cli((dir_ / "run.vqs").string());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("imported 4 rows into SALES.Q1"), std::string::npos) << r.out;
  // The name comes out in upper case, and the length 5 is that of the longest values, North and
  // South.
  EXPECT_NE(r.out.find("1 REGION char 5"), std::string::npos) << r.out;
  // The empty field in South's row does not turn the column into text: it is a missing number
  // among 1200.5, -3.25 and 0.
  EXPECT_NE(r.out.find("3 AMOUNT num 8"), std::string::npos) << r.out;
  // Both counts give 2, on successive lines. Two rows have region North; the second clause selects
  // South, whose amount is missing, and North's Gadget, whose units are missing.
  EXPECT_NE(r.out.find("\n2\n2\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("REGION,PRODUCT,AMOUNT,UNITS\nSouth,\"say \"\"hi\"\"\",,7\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("done"), std::string::npos);
  // Names are stored in upper case, so the heading is the one line that may differ from the input.
  // The rows must come back byte for byte, in their order, with quotes only around the fields that
  // need them.
  std::string want = csv;
  want.replace(0, want.find('\n'), "REGION,PRODUCT,AMOUNT,UNITS");
  EXPECT_EQ(slurp(dir_ / "out.csv"), want) << "export gives back what was imported";
}

TEST_F(CliTest, MacrosAndSymbolsResolve) {
  // With no arguments the host reads its script from standard input. In GROW, &x becomes 100, &n
  // becomes 2 and &RATE becomes 0.05, while %ONE adds the final 1.
  CliRun r = run_cli("",
                     "set RATE 0.05\n"
                     "macro GROW(x, n) '&x * (1 + &RATE) ** &n'\n"
                     "macro ONE '1'\n"
                     "resolve '%GROW(100, 2) + %ONE'\n"
                     "resolve '&UNSET'\n");
  EXPECT_EQ(r.status, 0) << r.out;
  // The comparison is with the whole output, so set and macro must print nothing, and a symbol
  // without a value must stay in the text as it was written.
  EXPECT_EQ(r.out, "100 * (1 + 0.05) ** 2 + 1\n&UNSET\n");
  // In turn: a macro name that starts with a digit, parameters without a comma, a parameter list
  // that is not closed, and a symbol whose value names itself, which has to end in an error
  // instead of being resolved for ever.
  for (const char* bad :
       {"macro 9X 'a'\n", "macro M(a b) 'a'\n", "macro M(a 'a'\n", "set L '&L'\nresolve '&L'\n"}) {
    CliRun failed = run_cli("", bad);
    EXPECT_NE(failed.status, 0) << bad;
  }
}

TEST_F(CliTest, FailuresStopWithAMessageAndAnExitStatus) {
  // An argument of the form NAME=DIRECTORY defines a library for the run, so the scripts below
  // need no library command.
  std::string lib = "LIB=" + (dir_ / "lib").string();
  fs::create_directories(dir_ / "lib");
  std::ofstream(dir_ / "bad.csv") << "a,b\n1,2\n3\n";
  std::ofstream(dir_ / "badname.csv") << "a,b c\n1,2\n";
  // Column a becomes numeric and b text, which lets a later case compare a with a quoted text and
  // be refused.
  std::ofstream(dir_ / "good.csv") << "a,b\n1,x\n";
  struct Case {
    std::string script;
    const char* message;
  };
  const Case kCases[] = {
      {"echo one\nfrobnicate\necho never\n", "line 2: unknown command 'frobnicate'"},
      {"import\n", "line 1: usage: import FILE.csv LIB.MEMBER"},
      {"import " + (dir_ / "bad.csv").string() + " LIB.X\n", "line 3: expected 2 fields, found 1"},
      {"import " + (dir_ / "badname.csv").string() + " LIB.X\n",
       "which is no variable name: it holds a blank"},
      {"import " + (dir_ / "nosuch.csv").string() + " LIB.X\n", "cannot be read"},
      {"count LIB.NOSUCH\n", "does not exist"},
      {"export LIB.X ../x.csv\n", "line 1: export failed"},
      {"count ../etc.passwd\n", "line 1: count failed"},
      {"import " + (dir_ / "good.csv").string() +
           ""
           " LIB.G\ncount LIB.G(where=(a = ))\n",
       "where clause"},
      {"import " + (dir_ / "good.csv").string() +
           ""
           " LIB.G\ncount LIB.G(where=(a = 'text'))\n",
       "compared with a number"},
      {"echo 'open\n", "not closed"},
      {"load ../evil\n", "name rule"},
  };
  // Every case has a process of its own but the library directory is shared. Two cases import
  // LIB.G, so the second import meets the member the first one left and must replace it.
  for (const Case& c : kCases) {
    CliRun r = run_cli(lib, c.script);
    EXPECT_EQ(r.status, 1) << c.script << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.script << "\n" << r.out;
    EXPECT_EQ(r.out.find("never"), std::string::npos);
  }
  // Three cases try to import LIB.X, and bad.csv fails only after a good row was read, so this
  // also covers an import that stops half-way.
  EXPECT_FALSE(fs::exists(dir_ / "lib" / "x.sqlite")) << "a failed import leaves no data set";

  CliRun help = run_cli("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: voqhost"), std::string::npos);
  EXPECT_NE(help.out.find("send NAME METHOD [ARG...]"), std::string::npos)
      << "the help explains objects and methods";
  // An option the host does not know gives 2, which a caller can tell from the 1 of a script that
  // failed.
  EXPECT_EQ(run_cli("--bogus").status, 2);
  EXPECT_EQ(run_cli("-e 'echo hi there'").out, "hi there\n");
}

// --help names the five classes a user makes objects of, each with what it is for: every name it
// lists makes an object with new.
TEST_F(CliTest, HelpListsTheClassesThatNewMakes) {
  const CliRun help = run_cli("--help");
  ASSERT_EQ(help.status, 0);
  // The newline in front makes the match a heading at the start of a line; the substring below
  // skips it.
  const std::size_t section = help.out.find("\nClasses (new NAME CLASS");
  // This has to be an ASSERT: with npos, section + 1 would wrap to 0 and the loop would read the
  // help from its top as if it were the class list.
  ASSERT_NE(section, std::string::npos) << help.out;
  std::istringstream lines(help.out.substr(section + 1));
  std::string line, script;
  std::vector<std::string> classes;
  std::getline(lines, line);
  // The list ends at the first empty line, so the help must keep one after the classes and none
  // between them.
  while (std::getline(lines, line) && !line.empty()) {
    // An entry is indented by exactly two blanks. Reading line[2] is valid even for a line of two
    // characters, where it gives the terminating null.
    if (line.rfind("  ", 0) != 0 || line[2] == ' ') continue;  // a continued description
    std::istringstream words(line);
    std::string name, first_word;
    words >> name >> first_word;
    EXPECT_FALSE(first_word.empty()) << "no description: " << line;
    classes.push_back(name);
    // Each object gets its own name, O1, O2 and so on, because new refuses a name already in use.
    script += "new O" + std::to_string(classes.size()) + " " + name + "\n";
  }
  // The order counts too: a class moved, added or dropped in the help needs the same change here.
  EXPECT_EQ(classes,
            (std::vector<std::string>{"ZUZIDUD.QJCLASS.SUMDATA", "VOQ.CLASS.CONSOBJ", "VOQ.CLASS.CONSMODEL",
                                      "VOQ.CLASS.COMPUTE", "ZUZIDUD.QUP.ZELL_M"}));
  const CliRun made = run_cli("-", script);
  EXPECT_EQ(made.status, 0) << script << made.out;
}

// Objects of the host's classes and of a test class module, methods with numbers, texts, missing
// values and list ids, results, lists shown nested, names shared between -e commands and the script.
TEST_F(CliTest, MakesObjectsSendsMethodsAndShowsLists) {
  const std::string script =
      "load testobj\n"
      "new D TEST.CLASS.DERIVED 42\n"
      "send D _ADD_ 2 3.5 .\n"
      "send D _plus_ 2 . .\n"  // an alias, any case; a missing argument gives a missing sum
      "item PRE NAME 'Arial'\n"
      "item PRE SIZE 12\n"
      "item PRE name 'Times'\n"  // replaces the item of that name
      "add PRE 1 'it''s' . -2.5e3\n"
      "list S\n"
      "add S 'x'\n"
      "item PRE SUB @S\n"
      "show PRE\n"
      "send D _ECHO_ 'hi there' 2.5 4 'Q' @PRE @D '' .\n"
      "send D _COUNTDOWN_ 3 .\n"
      "send D _DESCRIBE_ ''\n"
      "new F ZUZIDUD.QJCLASS.FONT\n"
      "send F _SET_TEXT_ 'Times New Roman 12 BOLD'\n"
      "send F _GET_DATA_ >DATA\n"
      "show DATA\n"
      "delete DATA\n"
      "try send D _NOPE_\n"
      "expect-message 158 722\n"
      "expect-result 0x80000711\n"
      "try send D _FAIL_\n"
      "expect-message 158 730\n"
      "send D _ADD_ 3000000 2000000 .\n"
      "delete D\n"
      "echo end\n";
  // The list PRE is made by the -e command and then used by the script read through the argument
  // -, which shows that both share one set of names.
  CliRun r = run_cli("-e 'list PRE' -", script);
  ASSERT_EQ(r.status, 0) << r.out;
  auto has = [&](const std::string& text) { return r.out.find(text) != std::string::npos; };
  EXPECT_TRUE(has("made D (object ")) << r.out;
  // 2 + 3.5 is written to argument 3. The second send has a missing operand, so its third argument
  // stays missing as it was passed, and nothing is listed under its result.
  EXPECT_TRUE(has("result 0\n  3 = 5.5\nresult 0\n")) << "only arguments the method changed are shown\n"
                                                      << r.out;
  EXPECT_TRUE(has("result 0\n  3 = 5000000\n")) << "a round amount in plain decimal notation\n" << r.out;
  EXPECT_TRUE(has("PRE: list ")) << r.out;
  // The seven items are NAME, SIZE, the four values added and SUB. Setting name again kept the
  // first position and changed the value; items without a name are shown by position, a quote
  // inside a text is doubled, and -2.5e3 reads as -2500.
  EXPECT_TRUE(
      has(", 7 items\n"
          "  NAME = 'Times'\n"
          "  SIZE = 12\n"
          "  #3 = 1\n"
          "  #4 = 'it''s'\n"
          "  #5 = .\n"
          "  #6 = -2500\n"
          "  SUB = list "))
      << r.out;
  EXPECT_TRUE(has(", 1 item\n    #1 = 'x'\n")) << "sublists are shown nested\n" << r.out;
  // _ECHO_ gets a text, a number, an integer, a character, a list (7 items) and an object.
  EXPECT_TRUE(has("result 0\n  7 = 'hi there|Q|7|")) << r.out;
  // The value 6.5 is 2.5 + 4, the second and third arguments.
  EXPECT_TRUE(has("|N'\n  8 = 6.5\n")) << r.out;
  EXPECT_TRUE(has("result 0\n  2 = 3\n")) << "a method that sends itself methods" << r.out;
  EXPECT_TRUE(has("result 0\n  1 = 'BASE+DERIVED'\n")) << r.out;
  // The word >DATA takes the list id the method gives back and binds it to a name, which show and
  // delete then use like that of a list made by the script.
  EXPECT_TRUE(has(" (list DATA)\nDATA: list ")) << r.out;
  EXPECT_TRUE(has("  FAMILY = 'Times New Roman'\n  SIZE = 12\n  WEIGHT = 'BOLD'\n")) << r.out;
  EXPECT_TRUE(has("deleted DATA\n")) << r.out;
  EXPECT_TRUE(has("result 0x80000711\n")) << r.out;
  // With try, a failed send is reported with its line and the script goes on; without it the run
  // would end here.
  EXPECT_TRUE(has("line 21 (tried, going on): send failed: D _NOPE_ gave 0x80000711")) << r.out;
  // This send fails through an error the method reported, with its text and code, where the one
  // before failed through the result value alone.
  EXPECT_TRUE(has("send failed: D _FAIL_ reported an error: boom (code -5)")) << r.out;
  EXPECT_TRUE(has("deleted D\nend\n")) << r.out;
}

// The shape of the first real job: a data set, a list of class variables and texts sent to a
// summarising method of a class module; errors the method reports to _HANDLE_ERROR_ fail the send.
TEST_F(CliTest, SendsSummaryShapedCallsAndEndsObjectsAtExit) {
  std::ofstream(dir_ / "sales.csv") << "region,product,amount\nNorth,Widget,3\nSouth,Gadget,-1\n";
  std::ofstream(dir_ / "job.vqs")
      << "library DATA " << (dir_ / "lib").string() << " create\n"
      << "import " << (dir_ / "sales.csv").string() << " DATA.SALES\n"
      << "class TEST.CLI.SUMMARY testcli\n"
         "new SUM TEST.CLI.SUMMARY\n"
         "list CLASSES\n"
         "add CLASSES 'REGION' 'PRODUCT'\n"
         "send SUM _SUMMARY_ 'DATA.SALES(where=(AMOUNT > 0))' 'DATA.SUMFDB' @CLASSES 'AMOUNT'\n"
         "show SUM\n"
         "send SUM _SUMMARY_ 'DATA.SALES' 'DATA.SUMFDB' @CLASSES 'AMOUNT' 'a description' 'secret' 16 256\n"
         "show SUM\n"
         "list EMPTY\n"
         "try send SUM _SUMMARY_ 'DATA.SALES' 'DATA.SUMFDB' @EMPTY 'AMOUNT'\n"
         "try send SUM _SUMMARY_ 'DATA.SALES' 'DATA.SUMFDB' @CLASSES\n"
         "expect-message 158 720\n"
         "expect-result 0x80000714\n"
         "new SUM2 TEST.CLI.SUMMARY\n"
         "echo end\n";
  CliRun r = run_cli((dir_ / "job.vqs").string());
  ASSERT_EQ(r.status, 0) << r.out;
  auto at = [&](const std::string& text) { return r.out.find(text); };
  // GOT shows the arguments as the method received them. The where= option arrives as part of the
  // text, the list as its items joined by commas, and the four trailing arguments left out as two
  // empty texts and two missing numbers.
  EXPECT_NE(at("GOT = 'DATA.SALES(where=(AMOUNT > 0))|DATA.SUMFDB|REGION,PRODUCT|AMOUNT|||.|.'"),
            std::string::npos)
      << r.out;
  // The same call with all the optional arguments given: the item shows the word password where
  // 'secret' was passed.
  EXPECT_NE(at("GOT = 'DATA.SALES|DATA.SUMFDB|REGION,PRODUCT|AMOUNT|a description|password|16|256'"),
            std::string::npos)
      << r.out;
  EXPECT_NE(at("send failed: SUM _SUMMARY_ reported an error: the class list is empty (code -1)"),
            std::string::npos)
      << r.out;
  // Objects still named at the end are ended newest first.
  std::size_t second = at("end\n"), first = std::string::npos;
  ASSERT_NE(second, std::string::npos) << r.out;
  // The search starts at the output of the last echo, so only lines printed while the host shuts
  // down can match.
  second = r.out.find("TEST.CLI.SUMMARY object ", second);
  if (second != std::string::npos) first = r.out.find("TEST.CLI.SUMMARY object ", second + 1);
  ASSERT_NE(first, std::string::npos) << "both objects end at exit\n" << r.out;
  // The text searched for is 24 characters long, 16 for the class name and 8 for " object ", so
  // atoi starts at the object's number. SUM2 was made later, has the larger number and must be
  // printed first.
  int newer = std::atoi(r.out.c_str() + second + 24), older = std::atoi(r.out.c_str() + first + 24);
  EXPECT_GT(newer, older) << r.out;
}

TEST_F(CliTest, ObjectCommandFailuresStopTheScript) {
  const std::string d = "load testobj\nnew D TEST.CLASS.DERIVED\n";
  struct Case {
    std::string script;
    const char* message;
  };
  // Some limits are easy to miss. A class may name a module that cannot be loaded, and only new
  // fails. A text of 256 characters is one over the limit. 1000000 + 1 is a number but no id, so
  // >R gets nothing. And try does not cover a command that is unknown or absent: the script still
  // stops.
  const Case kCases[] = {
      {"send NOBODY _X_\n", "line 1: send failed: no list or object is named NOBODY"},
      {"new D NO.SUCH.CLASS\n", "The class NO.SUCH.CLASS is not in the class catalog"},
      {"class X.Y NOSUCHMD\nnew D X.Y\n", "line 2: new failed (see the message above)"},
      {"class X.Y ../evil\n", "does not follow the name rule"},
      {d + "send D _NOPE_\n", "line 3: send failed: D _NOPE_ gave 0x80000711"},
      {d + "send D _FAIL_\n", "reported an error: boom (code -5)"},
      {d + "send D _JUMP_\n", "send failed: D _JUMP_ gave -1"},
      {d + "send D _TERM_\n", "end an object with delete D"},
      {d + "send D _ADD_ abc 1 .\n", "the value abc is not a number, a 'quoted text', . (missing) or @NAME"},
      {d + "send D _ADD_ inf 1 .\n", "the value inf is not a number"},
      {d + "send D _ADD_ +-3 1 .\n", "the value +-3 is not a number"},
      {d + "send D _ADD_ 'a' 1 .\n", "gave 0x80000715"},
      {d + "send D _ADD_ 1\n", "gave 0x80000714"},
      {d + "send D _ECHO_ '" + std::string(256, 'x') + "' 1 1 'x' . .\n",
       "argument 1 is longer than 255 characters"},
      {d + "send D _ADD_ 1000000 1 >R\n", "the method gave no list or object id for R"},
      {d + "send D _ADD_ 1 >R >R\n", "the result name R is given twice"},
      {d + "new D TEST.CLASS.DERIVED\n", "the name D is already in use"},
      {d + "delete D\nsend D _CALLS_ .\n", "line 4: send failed: no list or object is named D"},
      {"new 1D VOQHOST.CLASS.VIEWER\n", "the name '1D' is not a name"},
      {"list L\nsend L _X_\n", "L is a list, not an object"},
      {"list L\nitem L A >X\n", "a result name (>X) is taken only by send"},
      {"list L\nadd L 1 @NOBODY\nshow L\n", "no list or object is named NOBODY"},
      {"list L\nlist S\nitem L SUB @S\ndelete L\nshow S\n", "the list S no longer exists"},
      {d + "item D X 1\nitem D X 2\n",
       "D holds an item X of its own: item adds an item to an object, it replaces none"},
      {"echo x\nexpect-message 158 722\n", "message 158/722 was not logged by the command before"},
      {"expect-result 0\n", "no method has been sent yet"},
      {d + "send D _PLUS_ 1 2 .\nexpect-result -1\n", "the last send gave 0, not -1"},
      {"try\n", "usage: try COMMAND..."},
      {"try frobnicate\n", "unknown command 'frobnicate'"},
  };
  for (const Case& c : kCases) {
    // A last echo is added to every script, so its text in the output would show that the host
    // went on after the failure.
    CliRun r = run_cli("", c.script + "echo never\n");
    EXPECT_EQ(r.status, 1) << c.script << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.script << "\n" << r.out;
    EXPECT_EQ(r.out.find("never"), std::string::npos) << c.script;
  }
  // An empty list sublist deleted with its parent; a name whose list is gone is freed by delete.
  CliRun r = run_cli("", "list L\nlist S\nitem L SUB @S\ndelete L\ndelete S\nlist S\nshow S\n");
  EXPECT_EQ(r.status, 0) << r.out;
  // Deleting L ended its sublist S, but the name S stayed taken until delete S released it; only
  // then can list S make a new list.
  EXPECT_NE(r.out.find("S no longer existed; the name is free\nS: list "), std::string::npos) << r.out;
}

// Descriptors 0 to 2 that the caller left closed stay reserved: no file the host opens (a lock file,
// an entry's new version) takes one of their numbers, so print into a closed standard output fails as
// a write to it does, and no message or row lands in a file of a library.
TEST_F(CliTest, ClosedStandardDescriptorsStayReserved) {
  std::ofstream(dir_ / "a.csv") << "ID,AMOUNT\nRow1,5\nRow2,7\n";
  // The library is the test directory itself, so its files lie beside a.csv and the loop below can
  // look through all of them.
  ASSERT_EQ(run_in(dir_, "FZ=. -e 'import a.csv FZ.A'").status, 0);
  // The streams are not merged here, unlike in run_in, because each case sets its own
  // redirections.
  const std::string run = "cd '" + dir_.string() + "' && " + VOQHOST_CLI + " FZ=. ";
  struct Case {
    const char* redirections;
    const char* commands;
    int status;
    const char* says;  // on standard error (kept in err.txt when it is open)
  } const kCases[] = {
      {">&- 2>err.txt", "-e 'print FZ.A'", 1, "standard output could not be written"},
      {"<&- 2>err.txt", "-e 'print FZ.A' -", 0, ""},
      {"2>&-", "-e 'print FZ.A' -e 'import missing.csv FZ.B'", 1, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.redirections);
    const CliRun r = run_shell(run + c.commands + " " + c.redirections);
    EXPECT_EQ(r.status, c.status) << r.out;
    if (*c.says != '\0') {
      EXPECT_NE(slurp(dir_ / "err.txt").find(c.says), std::string::npos) << slurp(dir_ / "err.txt");
    }
    // No file of the library took the rows printed or the message.
    for (const auto& f : fs::directory_iterator(dir_)) {
      // These two may rightly hold the texts searched for: a.csv is the source of the rows, and
      // err.txt receives the messages.
      if (f.path().filename() == "a.csv" || f.path().filename() == "err.txt") continue;
      const std::string held = slurp(f.path());
      EXPECT_EQ(held.find("Row1,5"), std::string::npos) << f.path();
      EXPECT_EQ(held.find("missing.csv"), std::string::npos) << f.path();
    }
    // The data set must still open and count after each case, so damage that left neither text
    // behind would show as well.
    EXPECT_EQ(run_in(dir_, "FZ=. -e 'count FZ.A'").status, 0);
    // Removed so that the next case cannot match an old message. The case that closes standard
    // error writes no such file, and removing a file that is not there is no error.
    fs::remove(dir_ / "err.txt");
  }
}

TEST(ScriptWords, SplitsLines) {
  struct Case {
    const char* line;
    std::vector<std::string> words;
  };
  // A doubled quote becomes one only inside quotes of the same kind: \"it''s\" keeps both, 'it''s'
  // gives it's. Inside parentheses blanks and quotes stay as written, and a parenthesis within
  // quotes closes nothing, so a whole where= clause is one word. A # outside them starts a
  // comment.
  const Case kCases[] = {
      {"  echo a  b ", {"echo", "a", "b"}},
      {"echo 'a b' \"it''s\" 'it''s'", {"echo", "a b", "it''s", "it's"}},
      {"count L.X(where=(a = 'b c' and d = \"e)f\")) # note",
       {"count", "L.X(where=(a = 'b c' and d = \"e)f\"))"}},
      {"# only a comment", {}},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> w;
    std::string error;
    ASSERT_TRUE(split_script_line(c.line, &w, &error)) << c.line;
    EXPECT_EQ(w, c.words) << c.line;
  }
  std::vector<std::string> w;
  std::vector<bool> quoted;
  std::string error;
  ASSERT_TRUE(split_script_line("send D 3 '3' @L '@L' ''", &w, &error, &quoted));
  // The flags keep apart words whose text is the same: 3 is a number and '3' a text, @L refers to
  // a list and '@L' does not. The empty quotes still count as a word, the seventh.
  EXPECT_EQ(quoted, (std::vector<bool>{false, false, false, true, false, true, true}))
      << "a quoted word is a text";
}

// The sanitizer build runs an unoptimised host ten times slower: it checks a tenth of the rows.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kBigRows = 100000;
#else
constexpr int kBigRows = 1000000;
#endif

TEST_F(CliTest, AMillionRowsImportAndExportIntact) {
  // This test calls the host's functions in its own process instead of running the binary, so the
  // library stays defined until it is taken back at the end.
  ASSERT_EQ(host_define_library("BIG", dir_ / "lib"), 0);
  // The heading is in upper case already, so the exported file can be compared with the input
  // without any change.
  std::string csv = "ID,NAME,VALUE\n";
  csv.reserve(40u << 20);
  char line[96];
  for (int i = 0; i < kBigRows; ++i) {
    int n;
    // Every 97th row has a name that needs quotes and a missing value; the first row is 0,\"n,0\",
    // with nothing after the last comma.
    if (i % 97 == 0)
      n = std::snprintf(line, sizeof line, "%d,\"n,%d\",\n", i, i % 1000);
    else {
      n = std::snprintf(line, sizeof line, "%d,n%d,", i, i % 1000);
      // Without a precision, to_chars writes the shortest digits that read back as the same
      // double, and fixed rules out an exponent: row 1 is 1,n1,-999.63. The export has to choose
      // the same digits for the files to agree.
      n = static_cast<int>(
          std::to_chars(line + n, line + sizeof line, i * 0.37 - 1000, std::chars_format::fixed).ptr - line);
      line[n++] = '\n';
    }
    csv.append(line, static_cast<std::size_t>(n));
  }
  std::ofstream(dir_ / "big.csv", std::ios::binary) << csv;
  int64_t rows = 0;
  int64_t progress_calls = 0;
  ASSERT_EQ(
      host_import_csv((dir_ / "big.csv").string(), "BIG.ROWS", &rows, [&](int64_t) { ++progress_calls; }), 0);
  EXPECT_EQ(rows, kBigRows);
  // One call per full kCsvProgressEvery rows: the division rounds down, so a remainder at the end
  // gets no call of its own.
  EXPECT_EQ(progress_calls, kBigRows / kCsvProgressEvery);
  ASSERT_EQ(host_export_csv("BIG.ROWS", (dir_ / "back.csv").string(), &rows), 0);
  EXPECT_EQ(rows, kBigRows);
  std::string back = slurp(dir_ / "back.csv");
  // The strings are compared directly because EXPECT_EQ would print both files in full on a
  // difference.
  if (back != csv) {  // show the first line that differs
    std::size_t at = 0;
    while (at < back.size() && at < csv.size() && back[at] == csv[at]) ++at;
    // Both files are equal up to at, so the start of the line found in csv holds for back too. For
    // a difference in the heading, rfind gives npos and the sum wraps to 0, the start of the file.
    std::size_t from = csv.rfind('\n', at) + 1;
    ADD_FAILURE() << "the exported file differs at line: " << csv.substr(from, csv.find('\n', at) - from)
                  << " | " << back.substr(from, back.find('\n', at) - from);
  }
  host_undefine_library("BIG");
}

}  // namespace

namespace {

TEST_F(CliTest, AScriptWhosePathHoldsAnEqualsSignRuns) {
  // An argument with an equals sign can also define a library, as LIB=DIRECTORY does elsewhere;
  // this path must be taken as a script all the same.
  const fs::path script = dir_ / "run=1.voq";
  std::ofstream(script) << "echo from the script\n";
  CliRun r = run_cli("'" + script.string() + "'");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("from the script"), std::string::npos) << r.out;
}

}  // namespace

namespace {

TEST_F(CliTest, ADotInANumericColumnIsMissingAndAnOverlongFieldIsReportedOnItsLine) {
  // Three of the four amounts are missing, each written differently: a dot, a dot between blanks,
  // and nothing.
  std::ofstream(dir_ / "dots.csv") << "name,amount\nA,1.5\nB,.\nC, . \nD,\n";
  fs::create_directories(dir_ / "lib");
  // The shell removes the double quotes around each -e command, and the single quotes inside are
  // left for the host's own word splitting.
  CliRun r = run_cli("L='" + (dir_ / "lib").string() + "' -e \"import '" + (dir_ / "dots.csv").string() +
                     "' L.DOTS\" -e \"describe L.DOTS\" -e \"count L.DOTS(where=(amount = .))\"" +
                     " -e \"count L.DOTS(where=(amount > 1))\"");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("AMOUNT"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("AMOUNT num"), std::string::npos) << "AMOUNT stays numeric: " << r.out;
  // The rows B, C and D.
  EXPECT_NE(r.out.find("\n3\n"), std::string::npos) << r.out;
  // Only A, with 1.5: a missing amount is not greater than 1.
  EXPECT_NE(r.out.find("\n1\n"), std::string::npos) << r.out;
  // describe counts what a where= selects, as count does.
  r = run_cli("L='" + (dir_ / "lib").string() + "' -e \"describe L.DOTS(where=(amount = .))\"");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(", 3 observations"), std::string::npos) << r.out;

  std::ofstream(dir_ / "long.csv") << "name,text\nA,short\nB,short\nC," << std::string(40000, 'x')
                                   << "\nD,x\n";
  r = run_cli("L='" + (dir_ / "lib").string() + "' -e \"import '" + (dir_ / "long.csv").string() +
              "' L.LONG\"");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("line 4"), std::string::npos) << r.out;
}

}  // namespace
