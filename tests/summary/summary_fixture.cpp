/*
 * Gives each summary test its own library directory and a live object of the summary class, and
 * offers helpers to write data sets, call methods and read FDBs back. Setup defines the library
 * and registers the module and class before the class is loaded and instantiated; teardown undoes
 * this in reverse. The tests share the object, its id and the message recorder through the
 * fixture.
 */
#include "summary_fixture.h"

#include <unistd.h>

#include <cmath>
#include <cstring>

#include "support/stored_fdb.h"
#include "support/test_dir.h"
#include "voqhost/catalog.h"
#include "voqhost/dataset.h"
#include "voqhost/modules.h"
#include "voqhost/strings.h"

namespace fs = std::filesystem;

void SummaryTest::SetUp() {
  // Created first, so that messages from loading the class can be shown when setup fails.
  messages_ = new MessageRecorder();
  dir_ = fresh_test_dir("sum");
  ASSERT_EQ(host_define_library("SLIB", dir_), 0);
  host_add_module_dir(VOQ_TEST_MODULE_DIR);
  host_class_catalog_add("ZUZIDUD.QJCLASS.SUMDATA", "VOQOSUMD");
  int32_t class_id = 0;
  HostClass* cls = nullptr;
  const char* name = "ZUZIDUD.QJCLASS.SUMDATA";
  ASSERT_EQ(
      host_class_load(name, static_cast<int32_t>(std::strlen(name)), host_current_task(), 0, &class_id, &cls),
      0)
      << messages_->dump();
  id_ = host_class_instantiate(nullptr, cls, 0);
  ASSERT_NE(id_, 0) << messages_->dump();
  object_ = host_object_record(id_);
  messages_->clear();
}

void SummaryTest::TearDown() {
  // Teardown also runs after a failed setup, when there may be no object yet. The lookup by id
  // avoids terminating an object that is already gone.
  if (object_ != nullptr && host_object_record(id_) != nullptr) host_object_terminate(object_);
  host_undefine_library("SLIB");
  fs::remove_all(dir_);
  delete messages_;
}

void SummaryTest::write_data_set(const std::string& member, const std::vector<TestColumn>& columns,
                                 const std::vector<std::vector<TestValue>>& rows) {
  test_support::write_test_data_set(lib(member), columns, rows);
}

int SummaryTest::call(const char* method, std::vector<HostCallArgument> arguments) {
  return host_call_method(object_, method, arguments);
}

// The list is passed to a method by its id, as a numeric argument.
int32_t SummaryTest::text_list(const std::vector<std::string>& items) {
  HostListRecord* record = nullptr;
  int32_t id = host_list_create(&record, nullptr, 'L');
  for (const std::string& s : items)
    host_list_insert_char(record, s.data(), static_cast<int32_t>(s.size()), -1);
  return id;
}

bool SummaryTest::entry_exists(const std::string& member) const {
  return host_entry_exists("SLIB", member, "FDB");
}

ReadBack SummaryTest::read_fdb(const std::string& member, const std::vector<std::vector<int32_t>>& keys) {
  ReadBack back;
  test_support::StoredFdb fdb("SLIB." + member);
  back.rc = fdb.rc();
  // On a failed open the caller gets the return code and otherwise empty fields, so tests check it
  // first.
  if (back.rc != 0) return back;
  const FdbDescription& description = fdb.description();
  back.header = description.header;
  for (FdbDimension* dim = description.first_dimension; dim != nullptr; dim = dim->next) {
    back.dimension_names.push_back(host_trim(dim->name, 32));
    back.widths.push_back(dim->long_width);
    std::vector<std::string> labels;
    // Labels are packed at a fixed width: with width 6, member 2 starts at byte 12.
    for (int32_t m = 0; m < dim->member_count; ++m)
      labels.push_back(
          host_trim(dim->long_labels + static_cast<std::size_t>(m) * dim->long_width, dim->long_width));
    back.labels.push_back(labels);
  }
  int jump = 0;
  back.found = fdb.cells(keys, &jump);
  EXPECT_EQ(jump, 0) << messages_->dump();
  return back;
}
