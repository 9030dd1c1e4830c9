// Reading an FDB back in tests: the entry opened for input with its description, and the values of
// chosen cells looked up through the engine, as the class modules read them. Everything is released
// with the object.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/fdb_description.h"
#include "common/fdb_entry.h"
#include "common/fdb_handle.h"
#include "engine_calls.h"
#include "frame.h"
#include "voqhost/catalog.h"
#include "voqhost/jump.h"
#include "voqhost/memory.h"
#include "voqhost/modules.h"
#include "voqtrie/engine.h"

namespace test_support {

using CellKey = std::vector<int32_t>;

class StoredFdb {
 public:
  // Opens the FDB `name` ("LIB.MEMBER") with password (empty: none) and reads its description.
  explicit StoredFdb(const std::string& name, const std::string& password = "") {
    std::string password8 = password;
    password8.resize(8, ' ');
    entry_ = open_fdb_entry_named(name.data(), static_cast<int32_t>(name.size()), kEntryRead,
                                  password8.data(), nullptr);
    rc_ = entry_ == nullptr ? -1 : fdb_read_description(entry_, arena_, FdbReadOptions{}, &description_);
  }
  ~StoredFdb() {
    fdb_close_converters(&description_);
    if (entry_ != nullptr) ycclose(entry_, 0);
    ympoold(pool_);
  }
  StoredFdb(const StoredFdb&) = delete;
  StoredFdb& operator=(const StoredFdb&) = delete;

  // -1 when the entry did not open, else the description reader's code.
  int rc() const { return rc_; }
  const FdbDescription& description() const { return description_; }

  // The keys among `keys` that hold a cell, with their values. *jump (when given) receives the code
  // of an engine jump while the stored trie was opened or read (0: none).
  std::map<CellKey, double> cells(const std::vector<CellKey>& keys, int* jump = nullptr) {
    std::map<CellKey, double> found;
    if (jump != nullptr) *jump = 0;
    if (rc_ != 0 || keys.empty() || description_.header.engine_data_length <= 0) return found;
    module_globals.cross_module_dispatcher = &host_dispatch;  // a test program has no image entry
    EXPECT_EQ(engine_load(), 0);
    EngineCalls calls = engine_calls();
    const int32_t n = description_.header.dimension_count;
    JumpBuffer local;
    tcb* t = nullptr;
    EXPECT_EQ(host_guarded(local, [&] { t = calls.create(n, 1, 0, 0, nullptr); }), 0);
    if (t == nullptr) return found;
    int rc = fdb_open_stored_trie(calls, t, entry_, description_);
    if (rc == 0) {
      rc = host_guarded(t->error_jump, [&] {
        TrieItem* probe = calls.new_item(t, 4 * n, 8);
        for (const CellKey& key : keys) {
          std::copy(key.begin(), key.end(), probe->key);
          TrieItem* ref = probe;
          if (TrieItem* item = calls.find_item(t, &ref)) found[key] = item->values[0];
        }
      });
    }
    if (jump != nullptr) *jump = rc;
    host_guarded(t->error_jump, [&] { calls.close(t); });
    engine_release(t);
    return found;
  }

 private:
  HostPool* pool_ = ympoolc(32768, 32768);
  FdbArena arena_{pool_};
  FdbDescription description_;
  CatalogEntry* entry_ = nullptr;
  int rc_ = -1;
};

}  // namespace test_support
