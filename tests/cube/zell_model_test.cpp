// The voqocube deliverable through the host: the method table, _INIT_ and _TERM_, and opening
// databases with _SET_ZELL_TABLE_ (every password, version and stamp case), the class descriptors
// and their list form.
#include "cube/object/zell_model.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "cube/object/method_table.h"
#include "cube_fixture.h"
#include "support/class_table_check.h"
#include "voqhost/lists.h"
#include "voqhost/memory.h"
#include "voqhost/message_ids.h"
#include "voqhost/modules.h"
#include "voqhost/strings.h"

using namespace voq;
using namespace voq::cube;
using namespace cube_test;

namespace {

// Every test starts with a live model object and a small member CUBE on disk, but with no database
// open. Tests call methods through the host, as an application would, and then look into the
// record behind the object to see the effect.
class ZellModelTest : public CubeTest {
 protected:
  void SetUp() override {
    CubeTest::SetUp();
    // Both registrations have to come before make_object, which loads the class by name and needs
    // the catalog entry and the module directory to find it.
    host_add_module_dir(VOQ_TEST_MODULE_DIR);
    host_class_catalog_add(kZellClassName, "VOQOCUBE");
    object_ = make_object();
    ASSERT_NE(object_, nullptr) << messages_->dump();
    columns_ = {{"K", true, 3}, {"G", false, 8}, {"X", false, 8}};
    std::vector<Row> rows;
    // K cycles through three values and G through two, so the twelve rows fill all six
    // combinations twice, and X runs from 0 to 11.
    for (int i = 0; i < 12; ++i)
      rows.push_back({Value::str(i % 3 == 0   ? "a"
                                 : i % 3 == 1 ? "bb"
                                              : "ccc"),
                      Value::num(i % 2), Value::num(i)});
    write_data_set("DATA", columns_, rows);
    spec_.classes = {{"K", kOrderAscendingFormatted}, {"G", kOrderAscendingUnformatted}};
    spec_.hierarchies = {{"BYK", {"K"}}};
    spec_.variables = {{"X", kBaseN | kBaseSum | kBaseMin | kBaseMax, ""}};
    ASSERT_EQ(write_member("CUBE", "DATA", spec_), 0) << messages_->dump();
    // Writing the member logs messages of its own; they are dropped so that a test finds only what
    // its own calls log.
    messages_->clear();
  }
  void TearDown() override {
    // A test may already have ended the object. The record is looked up by id, because after a
    // termination object_ itself may no longer be read.
    if (object_ != nullptr && host_object_record(id_) != nullptr) host_object_terminate(object_);
    CubeTest::TearDown();
  }

  // Each call overwrites id_, which TearDown relies on; a test that makes a second object has to
  // put the first id back. Null comes back when the class cannot be loaded.
  HostObject* make_object() {
    int32_t class_id = 0;
    HostClass* cls = nullptr;
    if (host_class_load(kZellClassName, static_cast<int32_t>(std::strlen(kZellClassName)),
                        host_current_task(), 0, &class_id, &cls) != 0)
      return nullptr;
    id_ = host_class_instantiate(nullptr, cls, 0);
    return host_object_record(id_);
  }
  // The result is null when the object's initialization failed, since no record was attached to
  // it.
  ZellModelRecord* model() const { return static_cast<ZellModelRecord*>(host_object_instance(object_)); }

  // A null password leaves the argument out altogether, which differs from passing a blank one.
  // The method returns 0 even when the database could not be opened, so failures have to be read
  // from the object's error count and last error code.
  int set_table(const std::string& name, const char* password = nullptr) {
    std::vector<HostCallArgument> args = {HostCallArgument::str(name)};
    if (password != nullptr) args.push_back(HostCallArgument::str(password));
    return host_call_method(object_, "_SET_ZELL_TABLE_", args);
  }

  // Item names of a list, in order.
  static std::vector<std::string> item_names(int32_t id) {
    // An id without a list record gives an empty vector, so an emptied list and a deleted one look
    // the same here.
    std::vector<std::string> names;
    HostListRecord* list = host_list_record(id);
    for (HostListItem* i = list != nullptr ? list->first_item : nullptr; i != nullptr; i = i->next)
      names.push_back(i->name);
    return names;
  }

  HostObject* object_ = nullptr;
  int32_t id_ = 0;
  std::vector<Column> columns_;
  MemberSpec spec_;
};

TEST_F(ZellModelTest, MethodTableHasEveryNameOnceInSlotOrder) {
  EXPECT_TRUE(voq::method_table_problems(kZellMethods).empty());
  std::map<std::string, int32_t> names;
  for (const voq::MethodEntry& m : kZellMethods) names.emplace(std::string(m.name), m.slot);
  voq_test::expect_method_table(kZellClassName, 162, {}, names);
  EXPECT_EQ(names.at("_SET_ZELL_TABLE_"), 2);
  EXPECT_EQ(names.at("_CHANGE_EXPLODE_POSITION_"), 161);
  // The explode's slot is built: without its arguments it fails on their count.
  EXPECT_EQ(host_call_method(object_, "_EXPLODE_"), kHostArgumentCount);
}

TEST_F(ZellModelTest, InitSetsTheDefaults) {
  ZellModelRecord* m = model();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->format_width, 10);
  EXPECT_EQ(m->format_decimals, 2);
  EXPECT_EQ(m->multiplier, 1.0);
  EXPECT_EQ(m->row_justification, 0x80);
  EXPECT_EQ(m->column_justification, 2);
  // The expected label comes from the message catalog, not from a literal, so the check holds for
  // whatever text the catalog carries. The record's label is read by its length.
  EXPECT_EQ(std::string(m->total_label, static_cast<std::size_t>(m->total_label_length)),
            host_trim(ypmstr(msg584::kTotalLabel)));
  EXPECT_NE(m->pool, nullptr);
  EXPECT_EQ(m->database, nullptr);
  int32_t global = 0;
  // The record keeps the id of the very list that hangs on the object under this name, so a change
  // made through either is seen through both.
  ASSERT_EQ(host_list_get_named_sublist(object_, "GLOBAL_CLASS_ATTRIBUTES", 23, 1, 1, &global, 0), 0);
  EXPECT_EQ(m->global_attributes, global);
  EXPECT_NE(object_->frame->instance_header->state & kInstanceStateSubclass, 0u);
}

TEST_F(ZellModelTest, InitWhoseParentFailsMakesNoRecord) {
  host_parent_fail_init(1);
  // make_object is about to replace id_. Without saving and restoring it, TearDown would look up
  // the ended second object and leave the fixture's own object alive.
  const int32_t first = id_;
  HostObject* other = make_object();
  ASSERT_NE(other, nullptr);
  // The object exists although its initialization failed, but it carries no instance. A method
  // called on it has to notice this and fail with a message instead of using the record.
  EXPECT_EQ(host_object_instance(other), nullptr);
  messages_->clear();
  std::vector<HostCallArgument> args = {HostCallArgument::str(lib("CUBE"))};
  EXPECT_EQ(host_call_method(other, "_SET_ZELL_TABLE_", args), -1);
  const HostMessage* m = messages_->find(msg146::kInstanceMissing);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->inserts.at(0), "ZELL Model");
  host_object_terminate(other);
  id_ = first;
}

TEST_F(ZellModelTest, TermDetachesViewersClearsListsAndReleasesTheDatabase) {
  ASSERT_EQ(set_table(lib("CUBE")), 0) << messages_->dump();
  const int32_t viewer = host_viewer_create(), deaf = host_viewer_create();
  // This viewer takes no method calls, so it must be passed over when the others are told to
  // detach.
  host_object_record(deaf)->flags &= ~kObjectAcceptsMethods;
  ZellModelRecord* m = model();
  m->viewers = static_cast<int32_t*>(ymalloc(kGeneralPool, 2 * sizeof(int32_t), 0));
  m->viewers[0] = viewer;
  m->viewers[1] = deaf;
  m->viewer_count = 2;
  const std::vector<std::string> before = item_names(m->global_attributes);
  ASSERT_EQ(before.size(), 4u);
  int32_t stats_list = 0;
  // The sublist's id is taken now, because the cleared parent list can no longer lead to it.
  // Looking it up afterwards shows that the sublist was deleted and not merely unlinked.
  ASSERT_EQ(host_list_get_sublist(host_list_record(m->global_attributes), 1, &stats_list), 0);

  // Viewers are detached and the lists cleared before the parent ends; a parent that fails to end
  // keeps the record, the pool and the database.
  host_parent_fail_term(1);
  EXPECT_NE(host_object_terminate(object_), 0);
  ASSERT_EQ(host_viewer_calls(viewer).size(), 1u);
  EXPECT_EQ(host_viewer_calls(viewer)[0].method, "_DETACH_");
  EXPECT_TRUE(host_viewer_calls(deaf).empty());
  EXPECT_EQ(host_list_record(stats_list), nullptr);
  // The same record is still attached after the failed attempt, which is what lets the second
  // termination below finish the work.
  ASSERT_EQ(model(), m);
  EXPECT_NE(m->database, nullptr);
  EXPECT_EQ(m->viewer_count, 0);

  ASSERT_EQ(host_object_terminate(object_), 0);
  EXPECT_EQ(host_object_record(id_), nullptr);
  // The pointer is dead after a successful termination; clearing it keeps TearDown from ending the
  // object again.
  object_ = nullptr;
}

TEST_F(ZellModelTest, OpeningBuildsDescriptorsAndTheirListForm) {
  const int32_t viewer = host_viewer_create();
  ZellModelRecord* m = model();
  // The viewer is attached before the database is opened, so that the opening itself has someone
  // to notify.
  m->viewers = static_cast<int32_t*>(ymalloc(kGeneralPool, sizeof(int32_t), 0));
  m->viewers[0] = viewer;
  m->viewer_count = 1;
  ASSERT_EQ(set_table(lib("CUBE")), 0) << messages_->dump();
  ASSERT_NE(m->database, nullptr);
  EXPECT_EQ(host_viewer_calls(viewer).back().method, "_UPDATE_DIM_");
  const char* zellname = nullptr;
  int32_t length = 0;
  ASSERT_EQ(host_list_get_named_char(object_, "ZELLNAME", 8, 1, 1, &zellname, &length), 0);
  EXPECT_EQ(std::string(zellname, static_cast<std::size_t>(length)), lib("CUBE"));
  double multiplier = 0;
  EXPECT_EQ(host_list_get_named_number(object_, "MULTIPLIER", 10, 1, 1, &multiplier), 0);
  EXPECT_EQ(multiplier, 1.0);

  // The statistics and analysis descriptors come first, then the database's classes in the order
  // the member lists them.
  EXPECT_EQ(item_names(m->global_attributes), (std::vector<std::string>{"_STATS_", "_ANLSYS_", "K", "G"}));
  // Class names are found regardless of case and trailing blanks. Values are stricter: further
  // down "bb  " is found but "BB" is not.
  ClassDescriptor* k = find_class_descriptor(m, "k   ", 4, nullptr);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(item_names(k->list_id), (std::vector<std::string>{"SPLIT_CHAR", "LABEL", "COMP_VAL", "TITLE"}));
  EXPECT_EQ(item_names(k->title_attributes.list_id),
            (std::vector<std::string>{"TOP     ", "BOTTOM  ", "LEFT    ", "RIGHT   "}));
  EXPECT_EQ(find_class_descriptor(m, "KLASSNAME", 9, nullptr), nullptr);
  EXPECT_NE(k->flags & kClassNotLoaded, 0u);

  // _STATS_ offers what the variable's N, SUM, MIN and MAX derive, in table order.
  ClassDescriptor* stats = m->stats_descriptor;
  std::vector<std::string> offered;
  // The values are packed in fields of eight bytes without terminators, so entry v starts at byte
  // 8 * v.
  for (int32_t v = 0; v < stats->value_count; ++v) offered.push_back(host_trim(stats->values + 8 * v, 8));
  EXPECT_EQ(offered, (std::vector<std::string>{"N", "SUM", "MIN", "MAX", "RANGE", "AVG", "PCTSUM", "PCTN"}));
  // Four statistics are stored and eight offered: the other four are computed on demand, such as
  // RANGE from MAX and MIN, or AVG from SUM and N.
  EXPECT_EQ(m->stored_statistic_count, 4);
  EXPECT_EQ(m->anlsys_descriptor->value_count, 1);
  EXPECT_EQ(item_names(m->stats_descriptor->list_id).back(), "ORIG_VALUES");

  // Values load on first use; the total reads as the total label.
  int32_t number = -1;
  ASSERT_EQ(find_class_value(m, nullptr, k, "Total", 5, &number), 0);
  EXPECT_EQ(number, k->value_count - 1);
  EXPECT_EQ(k->flags & kClassNotLoaded, 0u);
  ASSERT_EQ(find_class_value(m, nullptr, k, "bb  ", 4, &number), 0);
  EXPECT_EQ(number, 1);
  EXPECT_EQ(find_class_value(m, nullptr, k, "BB", 2, &number), -1);
  // Six characters are more than K's three or the five of Total. Such a value gets -99, while -1
  // means that a value of acceptable length was not found.
  EXPECT_EQ(find_class_value(m, nullptr, k, "abcdef", 6, &number), -99);
  // This item was not in the list checked above; loading the values added it.
  EXPECT_EQ(item_names(k->list_id).back(), "ORIG_VALUES");

  // A blank name closes the database and tells the viewers.
  host_viewer_clear(viewer);
  ASSERT_EQ(set_table("  "), 0);
  EXPECT_EQ(m->database, nullptr);
  EXPECT_EQ(item_names(m->global_attributes).size(), 0u);
  EXPECT_EQ(host_viewer_calls(viewer).back().method, "_UPDATE_DIM_");
}

TEST_F(ZellModelTest, TotalLabelWiderThanTheClassWidensItsValues) {
  ASSERT_EQ(set_table(lib("CUBE")), 0);
  ZellModelRecord* m = model();
  // The record holds only a pointer to the label, and the object is ended in TearDown, after the
  // test body has returned. Static storage keeps the text valid until then.
  static char label[] = "Every value together";
  m->total_label = label;
  m->total_label_length = static_cast<int32_t>(std::strlen(label));
  ClassDescriptor* k = find_class_descriptor(m, "K", 1, nullptr);
  int32_t number = -1;
  ASSERT_EQ(find_class_value(m, nullptr, k, label, m->total_label_length, &number), 0);
  // K's own values are three wide and this label is 20, so the load has to widen every field;
  // finding ccc at 2 below shows that the values were laid out again at the new width.
  EXPECT_EQ(k->value_width, m->total_label_length);
  EXPECT_EQ(number, 3);
  ASSERT_EQ(find_class_value(m, nullptr, k, "ccc", 3, &number), 0);
  EXPECT_EQ(number, 2);
  // A total label equal to a value makes two equal values: the load fails with 584/85.
  static char same[] = "a";
  m->total_label = same;
  m->total_label_length = 1;
  ClassDescriptor* g = find_class_descriptor(m, "G", 1, nullptr);
  // Opening again rebuilds the descriptors with their values not yet loaded, so the new label
  // takes effect. Descriptors fetched earlier are out of date, which is why the pointer is fetched
  // anew, this time for K, whose value "a" equals the label.
  ASSERT_EQ(set_table(lib("CUBE")), 0);
  g = find_class_descriptor(m, "K", 1, nullptr);
  EXPECT_EQ(load_class_values(m, nullptr, g), -1);
  EXPECT_TRUE(messages_->has(msg584::kDuplicateValue));
}

TEST_F(ZellModelTest, EveryOpenFailureReachesHandleErrorWithItsCode) {
  MemberSpec locked = spec_;
  locked.password = "key";
  ASSERT_EQ(write_member("LOCKED", "DATA", locked), 0);
  MemberSpec mine = spec_;
  mine.private_database = true;
  mine.stamp = 123456;
  ASSERT_EQ(write_member("MINE", "DATA", mine), 0);
  MemberSpec empty = spec_;
  // A statistics mask of 0 gives a member that can be written but offers nothing to show, which is
  // the -6 case below.
  empty.variables = {{"X", 0, ""}};
  ASSERT_EQ(write_member("NOSTATS", "DATA", empty), 0);

  struct Case {
    const char* name;
    std::string database;
    const char* password;
    int error_code;          // 0: opens
    voq::MessageId message;  // logged by the reader or the method, {} = none
    const char* says = "";   // a text the message holds
  };
  // Code -5 stands for a password problem, including a password given for a database that has
  // none, and -6 for a member without statistics. Code -3 is shared by a private member, an absent
  // one and a malformed name.
  const Case cases[] = {
      {"plain", lib("CUBE"), nullptr, 0, {}},
      {"password with trailing blanks", lib("LOCKED"), "key       ", 0, {}},
      {"wrong password", lib("LOCKED"), "kez", -5, msg584::kPasswordRefused},
      {"missing password", lib("LOCKED"), nullptr, -5, msg584::kPasswordRefused},
      {"password for a plain database", lib("CUBE"), "key", -5, msg584::kPasswordRefused},
      {"private to another object", lib("MINE"), nullptr, -3, msg584::kCannotOpen, "_SUMMARY_ZELL_"},
      {"no statistics", lib("NOSTATS"), nullptr, -6, {}},
      {"no such member", lib("ABSENT"), nullptr, -3, {}},
      {"bad name", "A.B.C", nullptr, -3, {}},
  };
  // Every file of the library (members, checksums, passwords) with its bytes.
  auto library_files = [&] {
    // Directory iteration has no fixed order; a map keyed by file name makes two snapshots
    // comparable and also catches files added or removed.
    std::map<std::string, std::string> files;
    for (const auto& f : std::filesystem::directory_iterator(dir_)) {
      std::ifstream in(f.path(), std::ios::binary);
      files[f.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Closing first makes sure that an open database afterwards belongs to this case. It comes
    // before the messages are cleared and the error count is taken, so nothing from the close is
    // counted.
    ASSERT_EQ(set_table("  "), 0);
    messages_->clear();
    const int32_t errors = object_->error_count;
    const auto before = library_files();
    EXPECT_EQ(set_table(c.database, c.password), 0);
    if (c.error_code == 0) {
      EXPECT_NE(model()->database, nullptr) << messages_->dump();
      EXPECT_EQ(object_->error_count, errors);
    } else {
      EXPECT_EQ(model()->database, nullptr);
      // The member pointer has to be null as well, so a refused open leaves nothing half open.
      EXPECT_EQ(model()->member, nullptr);
      EXPECT_EQ(object_->error_count, errors + 1);
      EXPECT_EQ(object_->last_error_code, c.error_code);
      EXPECT_EQ(library_files(), before) << "a refused open changes nothing on disk";
    }
    if (c.message.catalog != 0) {
      const HostMessage* m = messages_->find(c.message);
      ASSERT_NE(m, nullptr) << messages_->dump();
      EXPECT_NE(m->text.find(c.says), std::string::npos) << m->text;
    }
  }

  // A password of nine characters is refused before anything is closed.
  ASSERT_EQ(set_table(lib("CUBE")), 0);
  EXPECT_EQ(set_table(lib("LOCKED"), "ninechars"), 0);
  EXPECT_EQ(object_->last_error_code, -5);
  // A wrong password also gives -5, so the text is what tells the two refusals apart.
  EXPECT_EQ(object_->last_error_text, host_trim(ypmstr(msg584::kPasswordTooLong)));
  EXPECT_NE(model()->database, nullptr);
}

}  // namespace
