#include "summary_fixture.h"

#include <unistd.h>

#include <cmath>
#include <cstring>

#include "common/fdb_entry.h"
#include "common/fdb_handle.h"
#include "engine_calls.h"
#include "frame.h"
#include "voqhost/catalog.h"
#include "voqhost/dataset.h"
#include "voqhost/jump.h"
#include "voqhost/modules.h"
#include "voqhost/strings.h"
#include "voqtrie/engine.h"

namespace fs = std::filesystem;

void SummaryTest::SetUp() {
  messages_ = new MessageRecorder();
  dir_ = fs::path(testing::TempDir()) /
         ("sum_" + std::to_string(::getpid()) + "_" + testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::remove_all(dir_);
  ASSERT_EQ(host_define_library("SLIB", dir_), 0);
  host_add_module_dir(VOQ_TEST_MODULE_DIR);
  host_class_catalog_add("ZUZIDUD.QJCLASS.SUMDATA", "VOQOSUMD");
  int32_t class_id = 0;
  HostClass* cls = nullptr;
  const char* name = "ZUZIDUD.QJCLASS.SUMDATA";
  ASSERT_EQ(host_class_load(name, static_cast<int32_t>(std::strlen(name)), host_current_task(), 0, &class_id, &cls), 0)
      << messages_->dump();
  id_ = host_class_instantiate(nullptr, cls, 0);
  ASSERT_NE(id_, 0) << messages_->dump();
  object_ = host_object_record(id_);
  messages_->clear();
}

void SummaryTest::TearDown() {
  if (object_ != nullptr && host_object_record(id_) != nullptr) host_object_terminate(object_);
  host_undefine_library("SLIB");
  fs::remove_all(dir_);
  delete messages_;
}

void SummaryTest::write_data_set(const std::string& member, const std::vector<TestColumn>& columns,
                                 const std::vector<std::vector<TestValue>>& rows) {
  DataSet* ds = host_dataset_open(lib(member), kDataSetOutput);
  ASSERT_NE(ds, nullptr);
  PutList* put = nullptr;
  ASSERT_EQ(yvputi(ds, static_cast<int>(columns.size()), &put), 0);
  std::vector<int> offsets;
  int size = 0;
  for (const TestColumn& c : columns) {
    VariableAttributes a;
    yvnamei(&a);
    std::memcpy(a.name, c.name.data(), std::min<std::size_t>(c.name.size(), 8));
    a.type = c.is_text ? kVariableCharacter : kVariableNumeric;
    a.length = static_cast<int16_t>(c.is_text ? c.length : 8);
    offsets.push_back(size);
    ASSERT_EQ(yvputd(put, &a, size, 0, a.length), 0);
    size += a.length;
  }
  ASSERT_EQ(yvpute(put), 0);
  std::vector<char> row(static_cast<std::size_t>(size));
  for (const auto& values : rows) {
    std::fill(row.begin(), row.end(), ' ');
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (columns[i].is_text) {
        std::memcpy(row.data() + offsets[i], values[i].text.data(),
                    std::min<std::size_t>(values[i].text.size(), static_cast<std::size_t>(columns[i].length)));
      } else {
        double v = std::isnan(values[i].number) ? host_missing_value() : values[i].number;
        std::memcpy(row.data() + offsets[i], &v, 8);
      }
    }
    ASSERT_EQ(yyvput(put, row.data()), 0);
    ASSERT_EQ(host_dataset_add(ds), 0);
  }
  ASSERT_EQ(yoclose(ds, 0), 0);
}

int SummaryTest::call(const char* method, std::vector<HostCallArgument> arguments) {
  return host_call_method(object_, method, arguments);
}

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
  const std::string name = "SLIB." + member;
  CatalogEntry* entry =
      open_fdb_entry_named(name.data(), static_cast<int32_t>(name.size()), kEntryRead, nullptr, nullptr);
  if (entry == nullptr) {
    back.rc = -1;
    return back;
  }
  HostPool* pool = ympoolc(32768, 32768);
  FdbArena arena(pool);
  FdbDescription description;
  back.rc = fdb_read_description(entry, arena, FdbReadOptions{}, &description);
  if (back.rc == 0) {
    back.header = description.header;
    for (FdbDimension* dim = description.first_dimension; dim != nullptr; dim = dim->next) {
      back.dimension_names.push_back(host_trim(dim->name, 32));
      back.widths.push_back(dim->long_width);
      std::vector<std::string> labels;
      for (int32_t m = 0; m < dim->member_count; ++m)
        labels.push_back(host_trim(dim->long_labels + static_cast<std::size_t>(m) * dim->long_width, dim->long_width));
      back.labels.push_back(labels);
    }
    if (!keys.empty() && description.header.engine_data_length > 0) {
      module_globals.cross_module_dispatcher = &host_dispatch;  // a program has no image entry
      EXPECT_EQ(engine_load(), 0);
      EngineCalls calls = engine_calls();
      const int32_t n = description.header.dimension_count;
      JumpBuffer local;
      tcb* t = nullptr;
      EXPECT_EQ(host_guarded(local, [&] { t = calls.create(n, 1, 0, 0, nullptr); }), 0);
      int rc = fdb_open_stored_trie(calls, t, entry, description);
      if (rc == 0)
        rc = host_guarded(t->error_jump, [&] {
          TrieItem* probe = calls.new_item(t, 4 * n, 8);
          for (const auto& key : keys) {
            for (int32_t p = 0; p < n; ++p) probe->key[p] = key[static_cast<std::size_t>(p)];
            TrieItem* ref = probe;
            if (TrieItem* item = calls.find_item(t, &ref)) back.found[key] = item->values[0];
          }
        });
      EXPECT_EQ(rc, 0) << messages_->dump();
      host_guarded(t->error_jump, [&] { calls.close(t); });
      ymfree(t->direct_nodes);
      ymfree(t->pool);
      ymfree(t);
    }
  }
  fdb_close_converters(&description);
  ycclose(entry, 0);
  ympoold(pool);
  return back;
}
