/*
 * Exercises the host's base services: memory pools, message logging, text helpers, symbols and the
 * jump that ends a failed engine call. Some state outlives a single test, such as the general
 * pool, the armed allocation failure and the symbol settings, so tests compare against a starting
 * count or reset a symbol before reading it. Logged messages are seen through a MessageRecorder
 * that is declared before the calls it has to catch. The last part reads the message catalogs from
 * the source tree at run time and checks them both ways against the named message lists expanded
 * at compile time.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>

#include "voqhost/jump.h"
#include "voqhost/memory.h"
#include "voqhost/messages.h"
#include "voqhost/strings.h"
#include "voqhost/symbols.h"

namespace {

TEST(Memory, PoolsOwnTheirBlocks) {
  HostPool* pool = ympoolc(10240, 5120, 0);
  ASSERT_NE(pool, nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_NE(ymalloc(pool, 100 + i), nullptr);
  void* b = ymalloc(pool, 10);
  EXPECT_EQ(host_pool_block_count(pool), 101u);
  // Frees without naming the pool; the count then drops from 101 to 100, so the block is traced
  // back to the pool it came from.
  ymfree(b);
  EXPECT_EQ(host_pool_block_count(pool), 100u);
  ympoold(pool);  // frees the rest; ASan reports a leak otherwise
}

TEST(Memory, ZeroFillAndGrow) {
  auto* p = static_cast<unsigned char*>(ymalloc(kGeneralPool, 64, kYmZero | 4));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(p[i], 0);
  // Marks the old 64 bytes so the grow can be checked on both sides of the border: byte 63 must be
  // carried over, while bytes 64 and 4095 must be zeroed.
  std::memset(p, 0xab, 64);
  p = static_cast<unsigned char*>(ymrealc(kGeneralPool, p, 64, 4096, kYmZero));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[63], 0xab);
  EXPECT_EQ(p[64], 0);
  EXPECT_EQ(p[4095], 0);
  EXPECT_EQ(ymsize(p), 4096u);
  ymfree(kGeneralPool, p);
}

TEST(Memory, NthAllocationFails) {
  // The general pool is shared by the whole process and may already hold blocks, so the end of the
  // test compares with this count and not with zero.
  size_t before = host_pool_block_count(kGeneralPool);
  // The count starts at the next allocation: a is the first, b the second, c the third and fails.
  // The failure fires once, so d succeeds without any reset.
  host_fail_allocation_after(3);
  void* a = ymalloc(kGeneralPool, 8);
  void* b = ymalloc(kGeneralPool, 8);
  void* c = ymalloc(kGeneralPool, 8);
  void* d = ymalloc(kGeneralPool, 8);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(c, nullptr);
  EXPECT_NE(d, nullptr) << "only the nth fails";
  // A failed grow keeps the old block.
  host_fail_allocation_after(1);
  // The result must not be stored over a: on failure it is null, and a is still the only handle to
  // a live 8-byte block that has to be freed below.
  EXPECT_EQ(ymrealc(kGeneralPool, a, -1, 1 << 20), nullptr);
  EXPECT_EQ(ymsize(a), 8u);
  // c is left out because it is null. Getting back to the starting count shows that neither the
  // failed allocation nor the failed grow left a block behind.
  for (void* p : {a, b, d}) ymfree(p);
  EXPECT_EQ(host_pool_block_count(kGeneralPool), before);
}

TEST(Messages, CatalogTextsAndInserts) {
  MessageRecorder rec;
  ypmlog(voq::msg146::kOutOfMemory);
  // Takes a number without a catalog text and mixes a string with an integer; both are recorded as
  // strings, so 42 comes back as "42".
  ypmlog(583, 9999, "LIB", 42);
  yprlog(0x80000104L);
  ypslog("xcread() error\n");
  // Each of the four calls gives one record, kept in call order; the lookup of messages()[3] below
  // relies on that to reach the ypslog text.
  ASSERT_EQ(rec.messages().size(), 4u);
  const HostMessage* m = rec.find(voq::msg146::kOutOfMemory);
  ASSERT_NE(m, nullptr);
  EXPECT_FALSE(m->text.empty());
  const HostMessage* unknown = rec.find(583, 9999);
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(unknown->inserts, (std::vector<std::string>{"LIB", "42"}));
  EXPECT_NE(unknown->text.find("LIB"), std::string::npos) << "inserts are shown even without a text";
  EXPECT_EQ(rec.count_return_codes(), 1u);
  EXPECT_EQ(rec.messages()[3].text, "xcread() error\n");
  EXPECT_EQ(ypsstr("%d-%s", 7, "x"), "7-x");
}

// One name and the status znamver gives it: 0 accepted, 1 empty, 2 bad first character, 3 bad
// later character, 4 too long.
struct NameCase {
  const char* text;
  int code;
};
// The first character is judged before the rest: "../x" breaks both rules and gives 2, while "A/B"
// gives 3. The last two rows sit on the length limit, with 32 characters accepted and 33 refused.
const NameCase kNameCases[] = {
    {"WORK", 0},
    {"_x1", 0},
    {"ABCDEFGHIJ", 0},
    {"", 1},
    {"9ABC", 2},
    {"../x", 2},
    {"A/B", 3},
    {"A.B", 3},
    {"A B", 3},
    {"ÄB", 2},
    {"A\\B", 3},
    {"a_b_c", 0},
    {"ABCDEFGHIJABCDEFGHIJABCDEFGHIJAB", 0},
    {"ABCDEFGHIJABCDEFGHIJABCDEFGHIJABC", 4},
};

TEST(Strings, NameRule) {
  for (const auto& c : kNameCases)
    EXPECT_EQ(znamver(c.text, static_cast<int>(std::strlen(c.text))), c.code) << c.text;
}

TEST(Strings, FieldHelpers) {
  // Exactly the field width, with no room for a terminator, so every comparison below builds its
  // string with an explicit length.
  char f[8];
  vzstmov(f, 8, "AB", 2);
  EXPECT_EQ(std::string(f, 8), "AB      ");
  vzstmov(f, 8, "ABCDEFGHIJ", 10);
  EXPECT_EQ(std::string(f, 8), "ABCDEFGH");
  // Blanks and zero bytes both count as trailing filler: of the six bytes A, B, blank, blank,
  // zero, blank, two remain.
  EXPECT_EQ(vzstrip("AB  \0 ", 6), 2);
  EXPECT_EQ(vzstrip("    ", 4), 0);
  // Results are zero-based: the second '.' of "A.B.C" is at index 3. Since 0 is a valid index, a
  // missing character gives -1.
  EXPECT_EQ(vzstndx("A.B.C", 5, '.', 2), 3);
  EXPECT_EQ(vzstndx("ABC", 3, '.'), -1);
  char j[6] = {'a', 'b', ' ', ' ', ' ', ' '};
  // The calls work on one buffer in turn, so each must cope with the blanks the last one left,
  // leading ones included: right, then centred, then left.
  vzstjus(j, 6, 'r');
  EXPECT_EQ(std::string(j, 6), "    ab");
  vzstjus(j, 6, 'c');
  EXPECT_EQ(std::string(j, 6), "  ab  ");
  vzstjus(j, 6, 'l');
  EXPECT_EQ(std::string(j, 6), "ab    ");
  vztxxlt(j, 6, 'U');
  EXPECT_EQ(std::string(j, 6), "AB    ");
  EXPECT_EQ(vzstcom("AB", 2, "AB  ", 4), 0);
  EXPECT_LT(vzstcom("AB", 2, "AC", 2), 0);
  EXPECT_EQ(host_name8("VOQTRIE"), "VOQTRIE ");
}

// The map orders its string keys as unsigned bytes, so walking it visits the encoded integers in
// byte order; the values must then rise strictly.
TEST(Strings, SortableIntegersOrderLikeNumbers) {
  std::mt19937 rng(7);
  std::map<std::string, int32_t> by_bytes;
  for (int i = 0; i < 2000; ++i) {
    int32_t v = static_cast<int32_t>(rng());
    // The first four draws are replaced by the extremes and both sides of zero, where an unchanged
    // two's complement image would place negatives after positives.
    if (i < 4) v = (int32_t[]){INT32_MIN, -1, 0, INT32_MAX}[i];
    unsigned char b[4];
    vzcsint(v, 4, b);
    by_bytes[std::string(reinterpret_cast<char*>(b), 4)] = v;
  }
  // Held in 64 bits so that even INT32_MIN is greater than the starting value.
  int64_t prev = INT64_MIN;
  for (const auto& [bytes, v] : by_bytes) {
    EXPECT_GT(v, prev);
    prev = v;
  }
}

TEST(Symbols, EnvironmentAndSettings) {
  host_unset_symbol("FRUNCON");
  EXPECT_FALSE(yjsymuq("FRUNCON").has_value());
  // The variable is the prefix VOQSYM_ plus the upper-case name, yet the lookup in lower case must
  // find it.
  setenv("VOQSYM_TESTSYM", "YES", 1);
  EXPECT_EQ(yjsymuq("testsym").value_or(""), "YES");
  // A value set through the host wins over the environment, which still says YES.
  host_set_symbol("testsym", "NO");
  EXPECT_EQ(yjsymuq("TESTSYM").value_or(""), "NO");
  // The environment variable is still set here, so unsetting has to hide it too; merely dropping
  // the host's value would bring YES back.
  host_unset_symbol("TESTSYM");
  EXPECT_FALSE(yjsymuq("TESTSYM").has_value());
  EXPECT_GT(vzdttme(), 1.7e9);
}

// There is no return statement: the function relies on vtlgjmp not coming back, since running off
// the end of a non-void function is undefined once its caller uses the value.
int failing_engine_call(JumpBuffer* buffer, int code) {
  vtlgjmp(buffer, code);
}

TEST(Jump, GuardedCallReturnsTheCode) {
  JumpBuffer buffer;
  // One buffer serves all three rounds, so each guarded call must leave it disarmed and ready for
  // the next.
  for (int code : {-1, -2, 160}) {
    EXPECT_EQ(host_guarded(buffer, [&] { failing_engine_call(&buffer, code); }), code);
    EXPECT_EQ(buffer.armed, 0);
  }
  EXPECT_EQ(host_guarded(buffer, [] {}), 0);
  // Nested guards: the innermost guarded call fails.
  JumpBuffer outer;
  int inner_code = 0;
  // The jump names the outer buffer, but the inner guard is the one that ends: inner_code becomes
  // -2, the outer function then finishes normally and the outer guard gives 0.
  EXPECT_EQ(host_guarded(
                outer, [&] { inner_code = host_guarded(buffer, [&] { failing_engine_call(&outer, -2); }); }),
            0);
  EXPECT_EQ(inner_code, -2);
}

TEST(Jump, UnarmedJumpFailsTheMethod) {
  MessageRecorder rec;
  JumpBuffer never_armed;
  int reached_after = 0;
  // With no guard armed, the jump is stopped only at the method boundary, which skips the rest of
  // the method, returns -1 and logs one message.
  int rc = host_method_boundary([&] {
    failing_engine_call(&never_armed, 160);
    reached_after = 1;
    return 0;
  });
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(reached_after, 0);
  EXPECT_EQ(rec.messages().size(), 1u);
  EXPECT_EQ(host_method_boundary([] { return 5; }), 5);
}

}  // namespace

namespace {

// Reads every catalog text: catalog -> number -> the file that defines it.
std::map<int, std::map<long, std::string>> catalog_numbers() {
  namespace fs = std::filesystem;
  std::map<int, std::map<long, std::string>> catalogs;
  fs::path root = fs::path(VOQ_TEST_SOURCE_DIR) / "host" / "messages";
  for (const auto& catalog : fs::directory_iterator(root)) {
    // Each directory name has to start with its catalog number; std::stoi throws on any other
    // entry here.
    auto& seen = catalogs[std::stoi(catalog.path().filename().string())];
    for (const auto& file : fs::directory_iterator(catalog.path())) {
      std::ifstream in(file.path());
      std::string line;
      while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        char* end = nullptr;
        long n = std::strtol(line.c_str(), &end, 10);
        // strtol leaves end at the start of the line when it finds no number, which tells a line
        // without a number from one numbered 0.
        if (end == line.c_str()) continue;
        // emplace keeps the first definition, so on a repeat it->second still names the earlier
        // file for the failure text.
        auto [it, fresh] = seen.emplace(n, file.path().filename().string());
        // With two definitions, the text shown would depend on the order the files are read.
        EXPECT_TRUE(fresh) << catalog.path().filename() << "/" << n << " in " << it->second << " and "
                           << file.path().filename();
      }
    }
  }
  return catalogs;
}

// Each message number is defined once per catalog, every named message (message_ids.h) has its line,
// and every line has its name.
TEST(Messages, CatalogLinesAndNamedMessagesAgree) {
  auto catalogs = catalog_numbers();
  std::map<int, std::set<long>> named;
  // Records the name's number and looks for its line. Indexing catalogs adds an empty catalog when
  // the directory is absent, so that case fails as a missing line instead of throwing.
  auto check = [&](int catalog, const char* name, int number) {
    EXPECT_TRUE(named[catalog].insert(number).second)
        << name << ": " << catalog << "/" << number << " named twice";
    EXPECT_TRUE(catalogs[catalog].contains(number)) << name << ": no line " << catalog << "/" << number;
  };
// Each macro turns one list entry into a check call and brings its own semicolon. A further
// catalog needs a macro and an expansion below, or the final loop reports its lines as nameless.
#define VOQ_CHECK_132(name, number) check(132, #name, number);
#define VOQ_CHECK_146(name, number) check(146, #name, number);
#define VOQ_CHECK_158(name, number) check(158, #name, number);
#define VOQ_CHECK_293(name, number) check(293, #name, number);
#define VOQ_CHECK_583(name, number) check(583, #name, number);
#define VOQ_CHECK_584(name, number) check(584, #name, number);
  VOQ_MESSAGES_132(VOQ_CHECK_132)
  VOQ_MESSAGES_146(VOQ_CHECK_146)
  VOQ_MESSAGES_158(VOQ_CHECK_158)
  VOQ_MESSAGES_293(VOQ_CHECK_293)
  VOQ_MESSAGES_583(VOQ_CHECK_583)
  VOQ_MESSAGES_584(VOQ_CHECK_584)
  for (const auto& [catalog, numbers] : catalogs)
    for (const auto& [number, file] : numbers)
      EXPECT_TRUE(named[catalog].contains(number))
          << catalog << "/" << number << " (" << file << ") has no name in message_ids.h";
}

}  // namespace
