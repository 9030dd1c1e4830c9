/*
 * Checks the host's lists: ordered items, named or not, that hold a text, a number or a sublist. A
 * list is reached through its record pointer or its id, and sublists are referred to by id, so
 * lists can be shared or form cycles; copying and deleting therefore choose whether to follow
 * them. Positions count from 1, which leaves 0 for not found. Most edits are driven by a table
 * that compares the status and the dumped list, while the other tests cover reads, copies,
 * ownership, memory failure and texts appended as one block.
 */
#include "voqhost/lists.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "voqhost/memory.h"
#include "voqhost/modules.h"

namespace {

// Creation gives the record through its first argument and the id as its result. The id is passed
// on only when the caller asks for it, and the record is null if creation fails.
HostListRecord* make_list(int32_t* id = nullptr) {
  HostListRecord* r = nullptr;
  int32_t i = host_list_create(&r, nullptr, 'L');
  if (id) *id = i;
  return r;
}

// A named write: it replaces the first item with that name in its place, or appends one when there
// is none.
int set_c(HostListRecord* l, const char* name, const char* text) {
  return host_list_set_named_char(l, text, static_cast<int32_t>(std::strlen(text)), name,
                                  static_cast<int32_t>(std::strlen(name)), 1, 1);
}
// Adds an item even when the name is already in use. Position -1 appends, and a null name gives an
// unnamed item.
int ins_c(HostListRecord* l, const char* name, const char* text, int32_t position = -1) {
  return host_list_insert_char(l, text, static_cast<int32_t>(std::strlen(text)), position, name,
                               name ? static_cast<int32_t>(std::strlen(name)) : 0);
}

// The dump is compared for failing edits too, so a row with an error status also states that the
// list was left as it was.
struct EditCase {
  const char* what;
  std::function<int(HostListRecord*)> edit;  // returns the status of the last call
  int status;
  const char* dump;
};

TEST(Lists, EditsTable) {
  static const EditCase kCases[] = {
      {"named write replaces",
       [](HostListRecord* l) {
         set_c(l, "A", "1");
         return set_c(l, "A", "2");
       },
       0, "{A=\"2\"}"},
      {"insert adds",
       [](HostListRecord* l) {
         ins_c(l, "A", "1");
         return ins_c(l, "A", "2");
       },
       0, "{A=\"1\", A=\"2\"}"},
      {"named write replaces the first of two",
       [](HostListRecord* l) {
         ins_c(l, "A", "x");
         ins_c(l, "A", "y");
         return set_c(l, "A", "z");
       },
       0, "{A=\"z\", A=\"y\"}"},
      {"names ignore case and trailing blanks",
       [](HostListRecord* l) {
         // The first spelling stays, trailing blanks included: writing through "dim" changes the
         // value but not the stored name.
         set_c(l, "DIM     ", "v");
         return set_c(l, "dim", "w");
       },
       0, "{DIM     =\"w\"}"},
      {"named write changes the type in place",
       [](HostListRecord* l) {
         ins_c(l, "B", "b");
         set_c(l, "A", "t");
         // The item turns from text to number without moving, so A remains behind B.
         return host_list_set_named_number(l, 7, "A", 1);
       },
       0, "{B=\"b\", A=7}"},
      {"insert at 1 goes first",
       [](HostListRecord* l) {
         ins_c(l, nullptr, "b");
         return ins_c(l, nullptr, "a", 1);
       },
       0, "{\"a\", \"b\"}"},
      {"insert at count + 1 appends",
       [](HostListRecord* l) {
         ins_c(l, nullptr, "a");
         return ins_c(l, nullptr, "b", 2);
       },
       0, "{\"a\", \"b\"}"},
      {"insert past count + 1 fails",
       [](HostListRecord* l) {
         ins_c(l, nullptr, "a");
         // With one item, positions 1 and 2 are valid; 3 would leave a gap and is refused.
         return ins_c(l, nullptr, "b", 3);
       },
       kListBadArgument, "{\"a\"}"},
      {"set_char one past the end appends",
       [](HostListRecord* l) {
         ins_c(l, "N", "a");
         // Position 2 is one past the single item, so this appends; the call carries no name and
         // the new item has none.
         return host_list_set_char(l, 2, "b", 1, 1);
       },
       0, "{N=\"a\", \"b\"}"},
      {"set_char keeps the name",
       [](HostListRecord* l) {
         ins_c(l, "N", "a");
         return host_list_set_char(l, 1, "b", 1);
       },
       0, "{N=\"b\"}"},
      {"delete item",
       [](HostListRecord* l) {
         ins_c(l, "A", "a");
         ins_c(l, "B", "b");
         return host_list_delete_item(l, 1);
       },
       0, "{B=\"b\"}"},
      {"delete a missing item", [](HostListRecord* l) { return host_list_delete_item(l, 1); },
       kListBadArgument, "{}"},
      {"rename by position",
       [](HostListRecord* l) {
         ins_c(l, "OLD", "a");
         // A null output buffer together with a new name makes this call rename the item.
         return host_list_get_item_name(l, 1, nullptr, "NEW", 3);
       },
       0, "{NEW=\"a\"}"},
      {"missing number",
       [](HostListRecord* l) { return host_list_insert_number(l, host_missing_value(), -1, "M", 1); }, 0,
       "{M=.}"},
      {"integers are numbers", [](HostListRecord* l) { return host_list_set_named_integer(l, -3, "I", 1); },
       0, "{I=-3}"},
      {"a named write needs a name", [](HostListRecord* l) { return set_c(l, "", "x"); }, kListBadArgument,
       "{}"},
      {"null list", [](HostListRecord*) { return ins_c(nullptr, "A", "a"); }, kListBadArgument, "{}"},
  };
  for (const auto& c : kCases) {
    HostListRecord* l = make_list();
    ASSERT_NE(l, nullptr);
    // The edit has to run before the dump is taken. In the null-list row the edit ignores l, which
    // must then still be empty.
    EXPECT_EQ(c.edit(l), c.status) << c.what;
    EXPECT_EQ(host_list_dump(l), c.dump) << c.what;
    // The record's chain mirrors the items.
    int n = 0;
    // Counts the links independently of item_count, so an edit that updates just one of the two is
    // caught.
    for (HostListItem* i = l->first_item; i; i = i->next) ++n;
    EXPECT_EQ(n, l->item_count) << c.what;
    host_list_delete(l, 1, nullptr);
  }
}

TEST(Lists, NamedReads) {
  HostListRecord* l = make_list();
  set_c(l, "TEXT", "hello");
  host_list_set_named_number(l, 2.5, "NUM", 3);
  // Gives the order TEXT, NUM, TEXT; the positions 1, 2 and 3 and the second occurrence of TEXT
  // used below depend on it.
  ins_c(l, "TEXT", "second");
  const char* text = nullptr;
  int32_t length = 0;
  EXPECT_EQ(host_list_get_named_char(l, "text", 4, 1, 1, &text, &length, 0), 0);
  EXPECT_EQ(std::string(text, length), "hello");
  EXPECT_EQ(host_list_get_named_char(l, "TEXT", 4, 2, 1, &text, &length, 0), 0) << "occurrence 2";
  EXPECT_EQ(std::string(text, length), "second");
  // Reading a number as text gives its own status instead of a conversion, and so differs from a
  // name that is absent.
  EXPECT_EQ(host_list_get_named_char(l, "NUM", 3, 1, 1, &text, &length, 0), kListNotText);
  double d = 0;
  EXPECT_EQ(host_list_get_named_number(l, "NUM", 3, 1, 1, &d, 0), 0);
  EXPECT_EQ(d, 2.5);
  EXPECT_EQ(host_list_get_named_number(l, "ABSENT", 6, 1, 1, &d, -7.0), kListNotFound);
  EXPECT_EQ(d, -7.0) << "an absent number gives the caller's default";
  // Starts at -1 so that the 0 checked below shows the default was written.
  int32_t id = -1;
  EXPECT_EQ(host_list_get_named_sublist(l, "ABSENT", 6, 1, 1, &id, 0), kListNotFound);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(host_list_find_name(l, "TEXT", 4), 1);
  EXPECT_EQ(host_list_find_name(l, "TEXT", 4, 2), 3);
  EXPECT_EQ(host_list_find_name(l, "NONE", 4), 0);
  EXPECT_EQ(host_list_find_char(l, "SECOND  ", 8, 1), 3) << "case-blind, trailing blanks ignored";
  // With the last argument 0, case counts: "SECOND" does not match the stored "second".
  EXPECT_EQ(host_list_find_char(l, "SECOND", 6, 0), 0);
  EXPECT_EQ(host_list_item_type(l, 2), 'N');
  EXPECT_EQ(host_list_item_type(l, -1), 'C') << "-1 reads the last item";
  host_list_delete(l, 1, nullptr);
}

TEST(Lists, CountedTextsAndItemNames) {
  HostListRecord* l = make_list();
  std::string long_text(300, 'x');
  // The last character differs from the rest, so a read that is cut short or shifted shows up at
  // index 299.
  long_text[299] = 'z';
  ins_c(l, "ITEM_NAME", long_text.c_str());
  // One length byte and up to 255 characters, the largest counted text.
  unsigned char counted[256];
  ASSERT_EQ(host_list_get_char(l, 1, counted), 0);
  EXPECT_EQ(counted[0], 255) << "a counted text carries at most 255 characters";
  const char* text = nullptr;
  int32_t length = 0;
  ASSERT_EQ(host_list_get_named_char(l, "ITEM_NAME", 9, 1, 1, &text, &length), 0);
  EXPECT_EQ(length, 300) << "the (pointer, length) read is whole";
  EXPECT_EQ(text[299], 'z');
  unsigned char name[260];
  ASSERT_EQ(host_list_get_item_name(l, 1, name), 0);
  // A 9-character name is stored with length byte 11, so a reader has to subtract two to get the
  // characters.
  EXPECT_EQ(name[0], 9 + 2) << "the name's length byte counts two more";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), 9), "ITEM_NAME");
  const unsigned char* node = host_list_node_text(host_list_item_node(l, 1));
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node[0], 255);
  // Reading past the last item reports not found, whereas deleting a missing item reports a bad
  // argument.
  EXPECT_EQ(host_list_get_char(l, 2, counted), kListNotFound);
  host_list_delete(l, 1, nullptr);
}

TEST(Lists, MissingValueKeepsItsBits) {
  HostListRecord* l = make_list();
  const double missing = host_missing_value();
  // The missing value is a NaN with a fixed bit pattern. As NaN never compares equal, this test
  // looks at the bits, and storing or copying must move the value unchanged.
  ASSERT_EQ(std::bit_cast<uint64_t>(missing), 0xFFFFD10000000000ULL);
  host_list_set_named_number(l, missing, "V", 1);
  host_list_insert_number(l, missing, -1);
  double a = 0, b = 0;
  ASSERT_EQ(host_list_get_named_number(l, "V", 1, 1, 1, &a), 0);
  ASSERT_EQ(host_list_get_number(l, 2, &b), 0);
  EXPECT_EQ(std::bit_cast<uint64_t>(a), kHostMissingBits);
  EXPECT_EQ(std::bit_cast<uint64_t>(b), kHostMissingBits);
  // Destination id 0 asks for a new list, whose id is returned.
  int32_t copy_id = host_list_copy(l, 1, 0, nullptr);
  double c = 0;
  ASSERT_EQ(host_list_get_number(host_list_record(copy_id), 1, &c), 0);
  EXPECT_EQ(std::bit_cast<uint64_t>(c), kHostMissingBits) << "copies keep the pattern";
  EXPECT_EQ(host_list_find_number(l, missing), 1) << "a missing value finds its own kind";
  EXPECT_TRUE(host_is_special(c));
  EXPECT_FALSE(host_is_special(1e300));
  // Starts at 5 so that the 0 below is shown to come from the call.
  int32_t i = 5;
  EXPECT_EQ(host_list_get_named_integer(l, "V", 1, 1, 1, &i), 0);
  EXPECT_EQ(i, 0) << "a missing value reads as integer 0";
  host_list_delete_by_id(copy_id, 1, nullptr);
  host_list_delete(l, 1, nullptr);
}

// A -> B -> C, and C -> A (a cycle).
struct Tree {
  // Keeps ids and not record pointers, because the tests go on to ask whether a list still exists
  // after it was deleted.
  int32_t a, b, c;
  explicit Tree(bool cycle = true) {
    // All three lists exist before any is linked, since the link back from c needs the id of a.
    HostListRecord *la = make_list(&a), *lb = make_list(&b), *lc = make_list(&c);
    host_list_insert_sublist(la, b, -1, "B", 1);
    ins_c(lb, "TEXT", "in b");
    host_list_insert_sublist(lb, c, -1, "C", 1);
    host_list_insert_number(lc, 3, -1, "N", 1);
    if (cycle) host_list_insert_sublist(lc, a, -1, "BACK", 4);
  }
};

TEST(Lists, DeepCopyAndDelete) {
  Tree t;
  // Deep copy: new ids all the way down, the cycle copied as a cycle.
  int32_t copy = host_list_copy(host_list_record(t.a), kListWithSublists, 0, nullptr);
  // No list has id 0, so it serves as the sign of a failed copy.
  ASSERT_NE(copy, 0);
  int32_t cb = 0, cc = 0, back = 0;
  ASSERT_EQ(host_list_get_named_sublist(host_list_record(copy), "B", 1, 1, 1, &cb), 0);
  ASSERT_EQ(host_list_get_named_sublist(host_list_record(cb), "C", 1, 1, 1, &cc), 0);
  ASSERT_EQ(host_list_get_named_sublist(host_list_record(cc), "BACK", 4, 1, 1, &back), 0);
  EXPECT_NE(cb, t.b);
  EXPECT_NE(cc, t.c);
  EXPECT_EQ(back, copy) << "the cycle closes on the copy";
  // Changes the copy only; reading the original's text afterwards shows that the two share no
  // item.
  set_c(host_list_record(cb), "TEXT", "changed");
  const char* text = nullptr;
  int32_t length = 0;
  host_list_get_named_char(host_list_record(t.b), "TEXT", 4, 1, 1, &text, &length);
  EXPECT_EQ(std::string(text, length), "in b") << "the original is untouched";

  // Shallow copy: the same sublists.
  int32_t shallow = host_list_copy(host_list_record(t.a), 0, 0, nullptr);
  int32_t sb = 0;
  host_list_get_named_sublist(host_list_record(shallow), "B", 1, 1, 1, &sb);
  EXPECT_EQ(sb, t.b);

  // Delete without sublists keeps them; with sublists takes every reachable list.
  EXPECT_EQ(host_list_delete_by_id(shallow, 0, nullptr), 0);
  EXPECT_EQ(host_list_record(shallow), nullptr);
  EXPECT_NE(host_list_record(t.b), nullptr);
  EXPECT_EQ(host_list_delete_by_id(t.a, 1, nullptr), 0);
  // All three ids must be dead although c leads back to a: the deletion has to reach each list
  // once and stop.
  for (int32_t id : {t.a, t.b, t.c}) EXPECT_EQ(host_list_record(id), nullptr) << id;
  EXPECT_EQ(host_list_delete_by_id(t.a, 1, nullptr), kListBadArgument) << "a stale id deletes nothing";
  // The copy's cycle closes on itself, so deleting the original must not reach it.
  EXPECT_NE(host_list_record(copy), nullptr);
  host_list_delete_by_id(copy, 1, nullptr);
  EXPECT_EQ(host_list_record(cc), nullptr);
}

TEST(Lists, IdsAreNeverReused) {
  int32_t first = 0;
  make_list(&first);
  // Deleted before the second list is made, so that an id given out again would show up as equal.
  host_list_delete_by_id(first, 0, nullptr);
  int32_t second = 0;
  HostListRecord* l = make_list(&second);
  EXPECT_GT(second, first);
  EXPECT_EQ(host_list_record(first), nullptr) << "a deleted id never resolves again";
  EXPECT_EQ(host_list_record(0), nullptr);
  host_list_delete(l, 0, nullptr);
}

TEST(Lists, ClearAndCopyModes) {
  // Built without the cycle: with it, clearing b with its sublists would go through c back to a,
  // which is still needed.
  Tree t(false);
  HostListRecord* a = host_list_record(t.a);
  EXPECT_EQ(host_list_clear(host_list_record(t.b), 0x81, nullptr), 0);
  EXPECT_EQ(host_list_record(t.c), nullptr) << "clear with sublists deletes them";
  EXPECT_EQ(host_list_record(t.b)->item_count, 0);

  int32_t dest_id = 0;
  HostListRecord* dest = make_list(&dest_id);
  ins_c(dest, "OWN", "x");
  // The Consolidation Model's form: the copies take the place of the destination's own items.
  EXPECT_EQ(host_list_copy(a, kListWithSublists, dest_id, nullptr), dest_id);
  // B is empty because t.b was cleared above; the deep copy reproduces that state.
  EXPECT_EQ(host_list_dump(dest), "{B={}}") << "copied in place of OWN";
  EXPECT_EQ(host_list_copy(a, kListCopyReplace, dest_id, nullptr), dest_id);
  EXPECT_EQ(dest->item_count, 1) << "the replace bit says the default";
  // The ZELL Model's form: appended.
  EXPECT_EQ(host_list_copy(a, kListCopyAppend, dest_id, nullptr), dest_id);
  EXPECT_EQ(dest->item_count, 2);
  // Source and destination are one list that grows while it is read, so the end must be fixed
  // beforehand: 2 items become 4.
  EXPECT_EQ(host_list_copy(dest, kListCopyAppend, dest_id, nullptr), dest_id);
  EXPECT_EQ(dest->item_count, 4) << "a list appended to itself doubles once";
  // The items to be replaced are the very ones to be copied; removing them first would leave
  // nothing to copy.
  EXPECT_EQ(host_list_copy(dest, 0, dest_id, nullptr), dest_id);
  EXPECT_EQ(dest->item_count, 4) << "a list copied into itself stays as it was";
  EXPECT_EQ(host_list_copy(nullptr, 0, 0, nullptr), 0);
  // Leaves sublists alone, since dest can refer to list b, which belongs to the tree of t.a and
  // goes with it on the next line.
  host_list_delete(dest, 0, nullptr);
  host_list_delete_by_id(t.a, 1, nullptr);
}

TEST(Lists, ReplacingCopyKeepsSharedSublists) {
  // The destination's sublist is also the source's: replacing must not delete it.
  int32_t shared_id = 0, source_id = 0, dest_id = 0;
  HostListRecord* shared = make_list(&shared_id);
  ins_c(shared, "V", "kept");
  HostListRecord* source = make_list(&source_id);
  HostListRecord* dest = make_list(&dest_id);
  host_list_insert_sublist(source, shared_id, -1, "S", 1);
  host_list_insert_sublist(dest, shared_id, -1, "S", 1);
  // The old items of dest refer to the list that the copy has to read, so releasing them must not
  // take that list with them.
  ASSERT_EQ(host_list_copy(source, kListWithSublists, dest_id, nullptr), dest_id);
  ASSERT_NE(host_list_record(shared_id), nullptr);
  int32_t copied = 0;
  ASSERT_EQ(host_list_get_named_sublist(dest, "S", 1, 1, 1, &copied), 0);
  // The deep copy gives dest a list of its own, so the two deletions at the end each take a
  // different sublist.
  EXPECT_NE(copied, shared_id);
  EXPECT_EQ(host_list_dump(host_list_record(copied)), "{V=\"kept\"}");
  host_list_delete(dest, 1, nullptr);
  host_list_delete(source, 1, nullptr);
}

TEST(Lists, OutOfMemoryIsReported) {
  // Starts as a non-null value that is never followed, so the null below shows that creation wrote
  // it.
  HostListRecord* r = reinterpret_cast<HostListRecord*>(1);
  host_fail_allocation_after(1);
  EXPECT_EQ(host_list_create(&r, nullptr, 'L'), 0);
  EXPECT_EQ(r, nullptr) << "record word 0 when memory is short";
  // Works without a reset because the forced failure has been used up by the creation above.
  HostListRecord* l = make_list();
  host_fail_allocation_after(1);
  // The failed insert must leave no half-added item: the insert after it brings the count to 1,
  // not 2.
  EXPECT_EQ(ins_c(l, "A", "a"), kListOutOfMemory);
  EXPECT_EQ(host_list_insert_integer(l, 1, -1), 0);
  EXPECT_EQ(l->item_count, 1);
  host_list_delete(l, 0, nullptr);
}

// Items appended together read, copy and go one by one as items inserted one at a time do; the last
// of them to go releases their block.
TEST(Lists, TextsAppendedTogetherBehaveAsSingleItems) {
  const std::string long_text = std::string(299, 'y') + "z";
  // Covers short, empty and longer texts, and one of 300 characters that exceeds the 255 a counted
  // text can carry.
  const std::vector<std::string> texts = {"V0000001", "", "a value of more than fifteen", long_text, "q"};
  auto text_of = [&](int32_t k) { return std::string_view(texts[static_cast<std::size_t>(k)]); };
  HostListRecord* together = make_list();
  HostListRecord* single = make_list();
  for (HostListRecord* l : {together, single}) ins_c(l, "BEFORE", "b");
  // The name is a stem: items are named VALUE1 to VALUE5, while text_of is asked for texts 0 to 4.
  // The second list is built one by one as the reference.
  ASSERT_EQ(host_list_append_texts(together, 5, "VALUE", 5, text_of), 0);
  for (std::size_t k = 0; k < texts.size(); ++k)
    ins_c(single, ("VALUE" + std::to_string(k + 1)).c_str(), texts[k].c_str());
  ASSERT_EQ(together->item_count, 6);
  EXPECT_EQ(host_list_dump(together), host_list_dump(single));
  const char* text = nullptr;
  int32_t length = 0;
  ASSERT_EQ(host_list_get_named_char(together, "VALUE4", 6, 1, 1, &text, &length), 0);
  EXPECT_EQ(std::string(text, static_cast<std::size_t>(length)), long_text);
  unsigned char counted[256];
  // Position 5 is VALUE4, the 300-character text, because BEFORE takes position 1.
  ASSERT_EQ(host_list_get_char(together, 5, counted), 0);
  EXPECT_EQ(counted[0], 255);
  int last = 0;
  for (const HostListItem* i = together->first_item; i != nullptr; i = i->next) ++last;
  EXPECT_EQ(last, 6) << "the chain runs through the appended items";
  // Taken while all items are present and read only after the original is gone, which shows that
  // the copy has its own texts.
  const int32_t copy = host_list_copy(together, 0, 0, nullptr);
  ASSERT_NE(copy, 0);
  // Appended after items of its own, without names; then the items go from the middle, the end and
  // the start, and the rest with the list.
  ASSERT_EQ(host_list_append_texts(together, 2, nullptr, 0, text_of), 0);
  ins_c(single, nullptr, texts[0].c_str());
  ins_c(single, nullptr, texts[1].c_str());
  EXPECT_EQ(host_list_dump(together), host_list_dump(single));
  // The positions refer to the list as it stands at each step. From eight items this removes
  // VALUE2, the last unnamed one, BEFORE and VALUE5, leaving VALUE1, VALUE3, VALUE4 and an unnamed
  // one, so both appended groups still have an item when the list is deleted.
  for (int32_t position : {3, 7, 1, 4}) {
    SCOPED_TRACE(position);
    ASSERT_EQ(host_list_delete_item(together, position), 0);
    ASSERT_EQ(host_list_delete_item(single, position), 0);
    EXPECT_EQ(host_list_dump(together), host_list_dump(single));
  }
  host_list_delete(together, 0, nullptr);
  HostListRecord* copied = host_list_record(copy);
  ASSERT_EQ(copied->item_count, 6);
  ASSERT_EQ(host_list_get_named_char(copied, "VALUE4", 6, 1, 1, &text, &length), 0);
  EXPECT_EQ(std::string(text, static_cast<std::size_t>(length)), long_text);
  // No memory: nothing is appended.
  host_fail_allocation_after(1);
  // The append is all or nothing: when memory runs out the count stays at 6, with none of the
  // three texts added.
  EXPECT_EQ(host_list_append_texts(copied, 3, "VALUE", 5, text_of), kListOutOfMemory);
  EXPECT_EQ(copied->item_count, 6);
  EXPECT_EQ(host_list_append_texts(copied, -1, "VALUE", 5, text_of), kListBadArgument);
  EXPECT_EQ(host_list_append_texts(nullptr, 1, "VALUE", 5, text_of), kListBadArgument);
  host_list_delete(copied, 0, nullptr);
  host_list_delete(single, 0, nullptr);
}

TEST(Lists, ReachableThroughTheDispatcher) {
  using Create = int32_t (*)(HostListRecord**, TaskAnchor*, char);
  // The dispatcher gives the address as an integer. The cast must match the service's real
  // signature, since a call through any other function type is undefined.
  auto create = reinterpret_cast<Create>(host_dispatch(kHostListServiceId, 94));
  ASSERT_NE(create, nullptr);
  HostListRecord* r = nullptr;
  int32_t id = create(&r, nullptr, 'G');
  ASSERT_NE(id, 0);
  // The record keeps the kind letter passed at creation, here 'G' where the other tests use 'L'.
  EXPECT_EQ(r->kind, 'G');
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&host_list_record), host_dispatch(kHostListServiceId, 96));
  host_list_delete(r, 0, nullptr);
}

}  // namespace
