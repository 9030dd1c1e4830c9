// Results a send keeps for later values: >$NAME keeps a number, >$NAME'' a text, $NAME gives either
// back; an explode is moved by the name its _EXPLODE_ kept.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "cli_run.h"

namespace {

using namespace clitest;

// The sales by region and channel with the North row exploded by product under the name the send
// kept, shown, then moved before its row by that name and shown again.
TEST_F(CliTest, AnExplodeMovesByTheNameItsSendKept) {
  const std::string sales = (fs::path(VOQ_TEST_SOURCE_DIR) / "examples" / "sales.csv").string();
  std::ofstream(dir_ / "explode.voq") << "library OUT " << (dir_ / "out").string() << " create\n"
                                      << "import " << sales << " OUT.SALES\n"
                                      << R"(new ZELL ZUZIDUD.QUP.ZELL_M
list CLASSES
item CLASSES REGION 'ASCENDING'
item CLASSES CHANNEL 'DSORDER'
item CLASSES PRODUCT ''
list HIERARCHIES
list STATS
add STATS 'N' 'SUM'
list ANALYSIS
item ANALYSIS AMOUNT @STATS
send ZELL _SUMMARY_ZELL_ 'OUT.SALES' 'OUT.SALESZ' @CLASSES @HIERARCHIES @ANALYSIS
list TABLECLASSES
add TABLECLASSES 'REGION' 'CHANNEL'
send ZELL _MAKE_TABLE_ @TABLECLASSES
list SUMS
add SUMS 'SUM'
send ZELL _SET_SUBSET_LIST_ '_STATS_' @SUMS
list NORTH
item NORTH REGION 'North'
list BYPRODUCT
item BYPRODUCT PRODUCT ''
try send ZELL _EXPLODE_ @NORTH @BYPRODUCT 'A' 'Y' 'Y' 'OUT.SALES' >$EXPLODE
send ZELL _IMPLODE_ @NORTH
try send ZELL _CHANGE_EXPLODE_POSITION_ $EXPLODE 'B'
send ZELL _EXPLODE_ @NORTH @BYPRODUCT 'A' 'Y' 'Y' 'OUT.SALES' >$EXPLODE''
echo AFTER
table ZELL
send ZELL _CHANGE_EXPLODE_POSITION_ $EXPLODE 'B'
echo BEFORE
table ZELL
)";
  const CliRun r = run_cli((dir_ / "explode.voq").string());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("(tried, going on): send failed: an error was logged (see the message above); keep a "
                       "text with >$EXPLODE''\n"),
            std::string::npos)
      << "a number place for the name\n"
      << r.out;
  EXPECT_NE(r.out.find("(tried, going on): send failed: no result is kept under $EXPLODE"), std::string::npos)
      << "the failed send kept nothing\n"
      << r.out;
  EXPECT_NE(r.out.find("  7 = 'TM"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("' (text $EXPLODE)\n"), std::string::npos) << r.out;
  // Where the exploded rows (the first is Blender) stand against the North row, in each table.
  auto blender_after_north = [&](const char* mark) {
    const std::size_t table = r.out.find(mark);
    EXPECT_NE(table, std::string::npos) << mark << "\n" << r.out;
    const std::size_t north = r.out.find("\nNorth           |", table);
    const std::size_t blender = r.out.find("\nNorth   Blender |", table);
    EXPECT_NE(north, std::string::npos) << mark << "\n" << r.out;
    EXPECT_NE(blender, std::string::npos) << mark << "\n" << r.out;
    return blender > north;
  };
  EXPECT_TRUE(blender_after_north("AFTER"));
  EXPECT_FALSE(blender_after_north("BEFORE"));
}

// Kept texts and numbers in send, add and item; kept again under a name, a result replaces what it
// held; a failed send keeps nothing; each misuse stops the script naming what to write.
TEST_F(CliTest, KeptResultsComeBackAsTheyWereKept) {
  const std::string d = "load testobj\nnew D TEST.CLASS.DERIVED\n";
  // _ECHO_ answers a text in argument 7 and a number (the sum of 2 and 3) in argument 8.
  const std::string echo = "send D _ECHO_ 'hi' 2.5 4 'Q' . . ";
  const CliRun kept = run_cli("", d + echo + ">$T'' >$S\n" +
                                      "list L\nadd L $T $S\nitem L AGAIN $T\nshow L\n"
                                      "send D _ADD_ $S 1 >$S\n"
                                      "send D _ADD_ $S 1 .\n"
                                      "send D _ECHO_ $T 1 4 'Q' . . >$S'' .\n");
  ASSERT_EQ(kept.status, 0) << kept.out;
  EXPECT_NE(kept.out.find("  7 = 'hi|Q|-1|-1|N' (text $T)\n  8 = 6.5 (number $S)\n"), std::string::npos)
      << kept.out;
  EXPECT_NE(kept.out.find("  #1 = 'hi|Q|-1|-1|N'\n  #2 = 6.5\n  AGAIN = 'hi|Q|-1|-1|N'\n"), std::string::npos)
      << kept.out;
  EXPECT_NE(kept.out.find("  3 = 7.5 (number $S)\n"), std::string::npos) << kept.out;
  EXPECT_NE(kept.out.find("  3 = 8.5\n"), std::string::npos) << "the number kept last" << kept.out;
  EXPECT_NE(kept.out.find("  7 = 'hi|Q|-1|-1|N|Q|-1|-1|N' (text $S)\n"), std::string::npos)
      << "a kept text given as a text; $S kept again as a text\n"
      << kept.out;

  struct Case {
    std::string script;
    const char* message;
  };
  const Case kCases[] = {
      {d + "send D _ADD_ $NOPE 1 .\n",
       "line 3: send failed: no result is kept under $NOPE (a send keeps a number with >$NOPE and a text "
       "with >$NOPE'')"},
      {d + echo + ">$T .\n", "(see the message above); keep a text with >$T''"},
      {d + echo + "'' >$S''\n", "(see the message above); keep a number with >$S"},
      {d + echo + ">$T'' .\nsend D _ADD_ $T 1 .\n", "Argument 1 ('hi|Q|-1|-1|N') must be a number."},
      {d + echo + ">$T'' .\nnew E TEST.CLASS.DERIVED $T\n", "the owner is a number or @NAME, not a text"},
      {d + "try " + echo + ">$T .\nsend D _ADD_ $T 1 .\n", "line 4: send failed: no result is kept under $T"},
      {d + echo + ">$1T'' .\n", "the name '1T' is not a name"},
      {"list L\nadd L >$T''\n", "a result name (>$T'') is taken only by send"},
  };
  for (const Case& c : kCases) {
    const CliRun r = run_cli("", c.script + "echo never\n");
    EXPECT_EQ(r.status, 1) << c.script << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.script << "\n" << r.out;
    EXPECT_EQ(r.out.find("never"), std::string::npos) << c.script;
  }
}

}  // namespace
