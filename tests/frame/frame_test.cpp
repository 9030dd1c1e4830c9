/*
 * Checks four pieces the modules stand on: the splitter that turns a dotted name into blank-padded
 * 8-byte fields, the entry that builds a module's method vector, the loading and dispatch of
 * modules, and the table from which method vectors are derived. The splitter and table tests run
 * on plain inputs, while the loading tests go through the host, which keeps modules and registered
 * interfaces between calls. Output variables are often preset to odd values such as -7 or '#', so
 * that a result left unwritten can be told from one written as zero or blank. Where a host failure
 * is switched on, the same test switches it off again.
 */
#include "frame.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine_calls.h"
#include "method_table.h"
#include "voqhost/memory.h"
#include "voqhost/messages.h"
#include "voqhost/modules.h"

namespace {

// One call of split_dotted_name with its return code, its part count and the fields it must leave
// behind.
struct SplitCase {
  const char* name;
  // The sign is a switch: a negative value checks the name and counts its parts but leaves the
  // fields alone. Its magnitude is the number of fields compared.
  int max_fields;
  int result;
  // The count is set for refused names too: "A.B.C" with two fields returns 99 but still reports
  // 3.
  int part_count;
  const char* fields[4];  // expected contents; null = untouched ("########"); all blank when refused
};

// Where parts land depends on max_fields. With two fields a lone part goes to the second, leaving
// the first blank. With three, "A" also goes to the second, but "A.B" fills the first and second.
// With four, "A" goes to the third and "A.B" to the third and fourth, while "A.B.C" starts at the
// first. "../x" has two dots, hence three parts, and gets 99 for their number before its slash
// matters.
const SplitCase kSplitCases[] = {
    {"WORK.ABC", 2, 0, 2, {"WORK    ", "ABC     "}},
    {"ABC", 2, 0, 1, {"        ", "ABC     "}},
    {"ABC     ", 2, 0, 1, {"        ", "ABC     "}},
    {"", 2, 0, 0, {"        ", "        "}},
    {"      ", 2, 0, 0, {"        ", "        "}},
    {"A.B.C", 2, 99, 3, {"        ", "        "}},  // never cut to A.B
    {"LONGLIBRARY.MEMBERNAME", 2, kSplitPartTooLong, 2, {"        ", "        "}},
    {"WORK.ACCOUNTS_2025", 2, kSplitPartTooLong, 2, {"        ", "        "}},
    {"WORK.ACCOUNTS", 2, 0, 2, {"WORK    ", "ACCOUNTS"}},
    {"WORK.9X", 2, 2, 2, {"        ", "        "}},
    {"WORK.A-B", 2, 3, 2, {"        ", "        "}},
    {"../x", 2, 99, 3, {"        ", "        "}},
    {"A", 1, 0, 1, {"A       "}},
    {"A", 3, 0, 1, {"        ", "A       ", "        "}},
    {"A.B", 3, 0, 2, {"A       ", "B       ", "        "}},
    {"A", 4, 0, 1, {"        ", "        ", "A       ", "        "}},
    {"A.B", 4, 0, 2, {"        ", "        ", "A       ", "B       "}},
    {"A.B.C", 4, 0, 3, {"A       ", "B       ", "C       ", "        "}},
    {"A.B.C.D", 4, 0, 4, {"A       ", "B       ", "C       ", "D       "}},
    {"WORK.ABC", -2, 0, 2, {nullptr, nullptr}},
    {"WORK.A-B", -2, 3, 2, {nullptr, nullptr}},
};

TEST(SplitDottedName, Cases) {
  for (const auto& c : kSplitCases) {
    SCOPED_TRACE(c.name);
    char f[4][8];
    // Blanks are a valid result, so the fields start as '#' to show whether the call wrote them.
    std::memset(f, '#', sizeof f);
    int parts = -1;
    int rc = split_dotted_name(c.name, static_cast<int>(std::strlen(c.name)), &parts, c.max_fields, f[0],
                               f[1], f[2], f[3]);
    EXPECT_EQ(rc, c.result);
    EXPECT_EQ(parts, c.part_count);
    for (int i = 0; i < std::abs(c.max_fields); ++i) {
      // The fields carry no terminating null, so the length must be given.
      std::string got(f[i], 8);
      EXPECT_EQ(got, c.fields[i] ? c.fields[i] : "########") << "field " << i;
    }
  }
}

// A part longer than its field is refused with one message naming the name, the part and the limit:
// its cut form would name another entry.
TEST(SplitDottedName, APartLongerThanItsFieldIsReportedNotCut) {
  // The recorder has to exist before the call whose message it is to catch.
  MessageRecorder log;
  char f1[8], f2[8];
  int parts = 0;
  const std::string name = "T.ACCOUNTS_2025";
  EXPECT_EQ(split_dotted_name(name.data(), static_cast<int>(name.size()), &parts, 2, f1, f2),
            kSplitPartTooLong);
  const HostMessage* m =
      log.find(voq::msg132::kNamePartTooLong.catalog, voq::msg132::kNamePartTooLong.number);
  ASSERT_NE(m, nullptr);
  // The part "ACCOUNTS_2025" has 13 characters against a field of 8.
  EXPECT_EQ(m->inserts, (std::vector<std::string>{"T.ACCOUNTS_2025", "ACCOUNTS_2025", "8"}));
  // Finding the message does not rule out a second one; the total does.
  EXPECT_EQ(log.messages().size(), 1u);
}

TEST(SplitDottedName, TooLongWritesNothing) {
  std::string name(81, 'A');
  char f1[8], f2[8];
  std::memset(f1, '#', 8);
  std::memset(f2, '#', 8);
  int parts = -7;
  EXPECT_EQ(split_dotted_name(name.data(), 81, &parts, 2, f1, f2), 99);
  // The length is tested before anything is stored, so even the part count keeps its preset value,
  // unlike in the other refusals.
  EXPECT_EQ(parts, -7);
  EXPECT_EQ(std::string(f1, 8), "########");
  // Trailing blanks do not count towards the limit.
  name = std::string(80, 'A') + "   ";
  // The call gets 83 bytes, of which 80 remain without the blanks. That passes the length limit,
  // so the name is split, one part is counted and the refusal is a different code.
  EXPECT_EQ(split_dotted_name(name.data(), static_cast<int>(name.size()), &parts, 2, f1, f2), 4);
  EXPECT_EQ(parts, 1);
}

// A name of no characters, even without a buffer (an empty text argument), has no parts and
// reads nothing.
TEST(SplitDottedName, AnEmptyNameWithoutABufferHasNoParts) {
  char f1[8], f2[8];
  int parts = -7;
  EXPECT_EQ(split_dotted_name(nullptr, 0, &parts, 2, f1, f2), 0);
  EXPECT_EQ(parts, 0);
  EXPECT_EQ(std::string(f1, 8) + std::string(f2, 8), std::string(16, ' '));
}

// Serves only as an address to look for in the vector; these tests do not call it.
int slot_a(CallContext*, HostObject*, std::uintptr_t, std::uintptr_t) {
  return 1;
}

TEST(ModuleControlEntry, NullArgumentsTouchNothing) {
  const MethodRoutine routines[] = {&slot_a};
  MethodVector v{-5, nullptr};
  int32_t status = -9;
  ModuleEntryReply reply{&v, &status};
  // A third argument of 0 makes the entry return 0 without filling the reply, and so does a null
  // reply in the next call.
  EXPECT_EQ(module_control_entry_for(routines, 1, 0, &reply), 0);
  EXPECT_EQ(module_control_entry_for(routines, 1, 1, nullptr), 0);
  EXPECT_EQ(v.count, -5);
  EXPECT_EQ(status, -9);
}

TEST(ModuleControlEntry, BuildsVectorOrReportsNoMemory) {
  const MethodRoutine routines[] = {&slot_a, nullptr, &slot_a};
  MethodVector v;
  int32_t status = -1;
  ModuleEntryReply reply{&v, &status};
  ASSERT_EQ(module_control_entry_for(routines, 3, 1, &reply), 0);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(v.count, 3);
  EXPECT_EQ(v.routines[0], &slot_a);
  // An empty slot stays in place as null, so the routines after it keep their numbers.
  EXPECT_EQ(v.routines[1], nullptr);
  // The vector's array is allocated for the caller, who must free it with ymfree.
  ymfree(v.routines);

  MethodVector untouched{7, nullptr};
  reply.vector = &untouched;
  host_fail_allocation_after(1);
  EXPECT_EQ(module_control_entry_for(routines, 3, 1, &reply), 1);
  host_fail_allocation_after(0);
  // The status is a signed 32-bit field and this code has the top bit set, so it is compared as
  // unsigned.
  EXPECT_EQ(static_cast<uint32_t>(status), 0x80000103u);
  // On failure only the status is written; the caller's vector keeps its old contents.
  EXPECT_EQ(untouched.count, 7);
}

TEST(ModuleLoading, ClassModuleHandsBackItsVector) {
  ASSERT_EQ(viinstl(0, "TESTCLS ", 2), 0);
  EXPECT_EQ(viinstl(0, "TESTCLS ", 2), 0) << "loading twice is harmless";
  const MethodVector* v = host_module_methods("TESTCLS");
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(v->count, 3);
  // The distinct results 10 and 12 prove that each routine sits in its own slot, with the empty
  // one between them.
  EXPECT_EQ(v->routines[0](nullptr, nullptr, 0, 0), 10);
  EXPECT_EQ(v->routines[1], nullptr);
  EXPECT_EQ(v->routines[2](nullptr, nullptr, 0, 0), 12);
}

TEST(ModuleLoading, EngineRegistersItsInterface) {
  ASSERT_EQ(viinstl(ENGINE_INTERFACE_ID, "VOQTRIE ", 2), 0);
  // Word 0 holds the count, so 19 words mean functions 1 to 18; numbers 0 and 19 must both
  // dispatch to nothing.
  EXPECT_EQ(host_interface_word_count(ENGINE_INTERFACE_ID), 19u);
  for (int n = 1; n <= 18; ++n) EXPECT_NE(host_dispatch(ENGINE_INTERFACE_ID, n), 0u) << "function " << n;
  EXPECT_EQ(host_dispatch(ENGINE_INTERFACE_ID, 0), 0u);
  EXPECT_EQ(host_dispatch(ENGINE_INTERFACE_ID, 19), 0u);

  // The module's own vector: count 19, function n at word n.
  void* h = dlopen((std::string(VOQ_TEST_MODULE_DIR) + "/voqtrie.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  // RTLD_NOLOAD yields a handle only for a library already in the process, so a null here would
  // mean viinstl had not loaded this one.
  ASSERT_NE(h, nullptr);
  auto* mcb = static_cast<const ModuleControlBlock*>(dlsym(h, "MCB_VOQTRIE"));
  ASSERT_NE(mcb, nullptr);
  EXPECT_EQ(std::memcmp(mcb->marker, "MCB         ", 12), 0);
  EXPECT_EQ(std::memcmp(mcb->name, "VOQTRIE\0", 8), 0);
  EXPECT_EQ(mcb->word92, 0x2426u);
  // The block holds a pointer to its own word, which is right only if it points into this very
  // instance.
  EXPECT_EQ(mcb->word92_address, &mcb->word92);
  EXPECT_EQ(mcb->host_constants[18], 0x04);
  EXPECT_EQ(std::memcmp(mcb->identification->marker, "PIDB", 4), 0);
  EXPECT_EQ(mcb->identification->control_block, mcb);
  // The image entry filled the module's globals with the host's dispatcher.
  EXPECT_EQ(mcb->identification->globals->cross_module_dispatcher, &host_dispatch);
  EXPECT_EQ(mcb->identification->globals->char_class_table['7'] & 0x10, 0x10);
  auto* vector = static_cast<const std::uintptr_t*>(dlsym(h, "engine_interface_vector"));
  EXPECT_EQ(vector, nullptr) << "only MCB_VOQTRIE is exported";
  dlclose(h);

  // Through our own frame: the typed calls resolve.
  visetupds(&module_globals, nullptr, 1, "TEST    ");
  EngineCalls calls = engine_calls();
  EXPECT_NE(calls.insert_item, nullptr);
  EXPECT_NE(calls.write_dataset_ordered, nullptr);
}

TEST(ModuleLoading, RegisterSucceedsWhenExportFails) {
  ASSERT_EQ(viinstl(ENGINE_INTERFACE_ID, "VOQTRIE ", 2), 0);
  void* h = dlopen((std::string(VOQ_TEST_MODULE_DIR) + "/voqtrie.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  auto* mcb = static_cast<const ModuleControlBlock*>(dlsym(h, "MCB_VOQTRIE"));
  ASSERT_NE(mcb, nullptr);
  // The forced failure stays set in the host until it is cleared with 0. The check between is an
  // EXPECT, so the clearing line runs even if it fails.
  host_fail_viexprt(0x80000999L);
  EXPECT_EQ(mcb->bind_routine(1, nullptr), 0);
  host_fail_viexprt(0);
  dlclose(h);
}

TEST(ModuleLoading, LoadFailureIsOneReturnCodeLine) {
  MessageRecorder rec;
  EXPECT_EQ(module_load(0x1234, "NOSUCHMO"), kHostModuleNotFound);
  ASSERT_EQ(rec.messages().size(), 1u) << rec.dump();
  EXPECT_EQ(rec.count_return_codes(), 1u);
  // A failed load must leave no interface registered under its ID.
  EXPECT_EQ(host_dispatch(0x1234, 1), 0u);
  // Module names are names of the host rule before they become file names.
  EXPECT_EQ(viinstl(0x1234, "../../x ", 2), kHostBadArgument);
  EXPECT_EQ(viinstl(0x1234, "A/B     ", 2), kHostBadArgument);
}

}  // namespace

namespace {

int table_routine(CallContext*, HostObject*, std::uintptr_t, std::uintptr_t) {
  return 0;
}

TEST(MethodTable, VectorAndEmptySlotsComeFromTheTable) {
  const voq::MethodEntry table[] = {
      {0, "_INIT_", &table_routine}, {3, "_RUN_", &table_routine, {"_GO_"}}, {1, "_TERM_", &table_routine}};
  // The count is the highest slot plus one, not the number of entries: slots 0, 3 and 1 give 4,
  // and slot 2 is left empty. The alias of slot 3 takes no slot of its own.
  EXPECT_EQ(voq::method_slot_count(table), 4);
  EXPECT_EQ(voq::method_empty_slots(table), (std::vector<int32_t>{2}));
  const std::vector<MethodRoutine> vector = voq::method_vector_of(table);
  ASSERT_EQ(vector.size(), 4u);
  EXPECT_EQ(vector[2], nullptr);
  EXPECT_EQ(vector[3], &table_routine);
  EXPECT_TRUE(voq::method_table_problems(table).empty());
  EXPECT_EQ(voq::method_slot_count({}), 0);
}

// Each table has a single defect, so a size of 1 shows both that it is found and that it is not
// reported twice.
TEST(MethodTable, ProblemsAreNamed) {
  // Tables are arrays: an entry's alias list lives as long as the array it was declared in.
  const voq::MethodEntry slot_twice[] = {{0, "_A_", &table_routine}, {0, "_B_", &table_routine}};
  // The slots differ here, so the clash can come only from comparing names without regard to case.
  const voq::MethodEntry name_twice[] = {{0, "_A_", &table_routine}, {1, "_a_", &table_routine}};
  const voq::MethodEntry alias_repeats[] = {{0, "_A_", &table_routine}, {1, "_B_", &table_routine, {"_A_"}}};
  const voq::MethodEntry negative[] = {{-1, "_A_", &table_routine}};
  const voq::MethodEntry no_routine[] = {{0, "_A_", nullptr}};
  const voq::MethodEntry empty_alias[] = {{0, "_A_", &table_routine, {""}}};
  const std::pair<const char*, std::span<const voq::MethodEntry>> cases[] = {
      {"slot twice", slot_twice},
      {"name twice ignoring case", name_twice},
      {"alias repeats a name", alias_repeats},
      {"negative slot", negative},
      {"no routine", no_routine},
      {"empty alias", empty_alias},
  };
  for (const auto& [what, table] : cases) EXPECT_EQ(voq::method_table_problems(table).size(), 1u) << what;
}

}  // namespace
