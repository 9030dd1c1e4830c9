// Helpers of the stored-trie tests: a library in a temporary directory, saving a handle into an
// entry, opening a stored handle and releasing everything it holds, and converting a saved region
// into the foreign (big-endian) representation.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/fdb_layouts.h"
#include "engine_test_support.h"
#include "voqhost/catalog.h"
#include "voqhost/representation.h"

using namespace voq::engine;  // the engine internals under test

namespace stored_test {

using engine_test::Key;
using Oracle = std::map<Key, double>;

inline constexpr int64_t kPrefix = 40;  // bytes before the region, as a description would be

// A library STORLIB in a fresh directory, removed at the end.
class Library {
 public:
  Library() {
    dir_ = std::filesystem::temp_directory_path() /
           ("voq_stored_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
    std::filesystem::create_directories(dir_);
    EXPECT_EQ(host_define_library("STORLIB", dir_), 0);
  }
  ~Library() {
    host_undefine_library("STORLIB");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  static std::string descriptor(const std::string& member) {
    std::string d = "STORLIB ";
    std::string m = member;
    m.resize(8, ' ');
    return d + m + "FDB     ";
  }
  std::filesystem::path path(const std::string& member) const { return dir_ / (member + ".fdb"); }
  std::vector<uint8_t> bytes(const std::string& member) const {
    std::ifstream in(path(member), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  void write(const std::string& member, const std::vector<uint8_t>& bytes) const {
    std::ofstream out(path(member), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // Bytes put in place by hand stand for an entry written by another program: no checksums.
    std::filesystem::remove(path(member).string() + ".sum");
  }

 private:
  std::filesystem::path dir_;
  static inline int counter_ = 0;
};

// Where a saved region lies.
struct Region {
  double start = 0, item_length = 0, total_length = 0;
};

// Saves the trie of h into a new entry (after kPrefix bytes) and commits it. Returns the region;
// *code receives the result of the guarded close.
inline Region save(engine_test::Handle& h, const std::string& member, int* code = nullptr) {
  CatalogEntry* e = nullptr;
  EXPECT_EQ(ycopen(&e, Library::descriptor(member).c_str(), kEntryCreate), 0);
  std::vector<uint8_t> prefix(kPrefix, 0xab);
  EXPECT_EQ(ycwrite(e, prefix.data(), prefix.size()), 0);
  h->entry = e;
  pool_free(h.get(), h.scratch());  // the scratch item is not part of the trie
  int rc = host_guarded(h->error_jump, [&] { engine_close(h.get()); });
  if (code) *code = rc;
  Region r{double(kPrefix), double(h->item_stream_size), double(h->stored_size)};
  EXPECT_EQ(ycclose(e, rc == 0 ? 0 : 1), 0);
  return r;
}

// A handle opened from a stored region; closes and frees the handle, both pools and the direct slots.
class Stored {
 public:
  struct Options {
    bool direct = false;
    int32_t direct_count = 0;
    int64_t budget = 0;  // 0: the default
    std::vector<FilterEntry> filters;
    ConversionState* value_converter = nullptr;
    ConversionState* record_converter = nullptr;
  };
  Stored(const std::string& member, int32_t key_length, const Region& r, const Options& o) {
    EXPECT_EQ(ycopen(&entry_, Library::descriptor(member).c_str(), kEntryRead), 0);
    t_ = engine_create(key_length, 1, 0, 1, nullptr);  // 256-byte stream buffers
    creation_pool_ = t_->pool;
    if (o.budget) t_->pool->node_budget = o.budget;
    scratch_ = static_cast<TrieItem*>(std::calloc(1, sizeof(TrieItem) + 8 + 4 * size_t(key_length)));
    scratch_->values = reinterpret_cast<double*>(scratch_ + 1);
    scratch_->key = reinterpret_cast<int32_t*>(scratch_->values + 1);
    t_->entry = entry_;
    t_->direct_mode = o.direct ? 1 : 0;
    filters_ = o.filters;
    if (!filters_.empty()) {
      t_->filters = filters_.data();
      t_->filter_probe = &probe_;
    }
    t_->value_converter = o.value_converter;
    t_->record_converter = o.record_converter;
    open_code_ = host_guarded(t_->error_jump, [&] {
      engine_open_stored(t_, o.direct_count, r.start, r.item_length, r.total_length);
    });
  }
  ~Stored() {
    host_guarded(t_->error_jump, [&] { engine_close(t_); });
    if (t_->pool != creation_pool_) ymfree(t_->pool);
    ymfree(creation_pool_);
    ymfree(t_->direct_nodes);
    ymfree(t_);
    std::free(scratch_);
    ycclose(entry_, 0);
  }
  tcb* get() const { return t_; }
  tcb* operator->() const { return t_; }
  int open_code() const { return open_code_; }
  // The found item, or null; *code receives the jump code of a failed lookup.
  TrieItem* find(const Key& key, int* code = nullptr) {
    std::memcpy(scratch_->key, key.data(), 4 * key.size());
    TrieItem* ref = scratch_;
    TrieItem* found = nullptr;
    int rc = host_guarded(t_->error_jump, [&] { found = engine_find_item(t_, &ref); });
    if (code) *code = rc;
    return rc == 0 ? found : nullptr;
  }

 private:
  CatalogEntry* entry_ = nullptr;
  tcb* t_ = nullptr;
  NodePool* creation_pool_ = nullptr;
  TrieItem* scratch_ = nullptr;
  std::vector<FilterEntry> filters_;
  FilterElement probe_{};
  int open_code_ = 0;
};

// A random key of length kl: members mostly below `members`, now and then a wide one.
inline Key random_key(std::mt19937& rng, int kl, int members) {
  Key k(static_cast<size_t>(kl));
  for (auto& m : k) m = rng() % 20 == 0 ? int32_t(rng() % 70000) : int32_t(rng() % uint32_t(members));
  return k;
}

inline Oracle fill(engine_test::Handle& h, std::mt19937& rng, int kl, int members, int count) {
  Oracle oracle;
  for (int i = 0; i < count; ++i) {
    Key k = random_key(rng, kl, members);
    double v = double(rng() % 1000000) / 8 - 1000;
    auto [item, fresh] = h.insert(k, v);
    if (!fresh) item->values[0] = v;
    oracle[k] = v;
  }
  return oracle;
}

// Byte-swaps the item values and the head of a saved region, as a big-endian writer would have
// stored them: the index is walked from the head to find every run and its code.
inline void to_big_endian(std::vector<uint8_t>& bytes, const Region& r, int key_length) {
  uint8_t* items = bytes.data() + int64_t(r.start);
  uint8_t* index = items + int64_t(r.item_length);
  const uint64_t index_length = uint64_t(r.total_length - r.item_length);
  const uint64_t head_at = index_length - kTrieHeadLength;
  OffsetRecord head = decode_trie_head(index + head_at);
  std::set<uint64_t> runs_done;
  auto swap_run = [&](uint64_t at, uint8_t code) {
    if (!runs_done.insert(at).second) return;
    int cw = run_count_width(code), mw = run_member_width(code);
    uint32_t count = get_be(items + at, cw);
    uint8_t* p = items + at + cw;
    for (uint32_t i = 0; i < count; ++i) {
      std::reverse(p + mw, p + mw + 8);
      p += mw + 8;
    }
  };
  std::function<void(uint64_t, int)> walk = [&](uint64_t at, int level) {
    for (;;) {
      IndexRecordFields f;
      int len = decode_record(index + at, &f);
      (void)len;
      bool is_short = (f.next_kind & 0xf0) == 0xf0;
      if (is_short || f.child_kind == kTItem)
        swap_run(f.child, f.child_code);
      else
        walk(at - f.child, level + 1);
      if (f.next == 0) return;
      at -= f.next;
    }
  };
  if (key_length == 1)
    swap_run(head.child_position(), head.child_code);
  else
    walk(head_at - head.child_position(), 0);
  uint8_t* h = index + head_at;
  for (int w = 0; w < 4; ++w) std::reverse(h + 4 * w, h + 4 * w + 4);
  std::reverse(h + 20, h + 24);
}

// Converters from the big-endian representation to the native one (layouts 8 and 9).
class ForeignConverters {
 public:
  ForeignConverters() {
    RepresentationTraits traits;
    traits.big_endian = true;
    host_repr_make_header(foreign_, traits);
    host_repr_native_header(native_, 0);
    open(value_, kFdbLayoutValue);
    open(record_, kFdbLayoutEngineRecord);
  }
  ~ForeignConverters() {
    host_repr_close(&value_);
    host_repr_close(&record_);
  }
  ConversionState* value() { return &value_; }
  ConversionState* record() { return &record_; }

 private:
  void open(ConversionState& s, const RecordLayoutDescriptor& layout) {
    s.layout = layout.data();
    s.stored_header = foreign_;
    s.native_header = native_;
    EXPECT_EQ(host_repr_open(&s), 0);
  }
  uint8_t foreign_[kRepresentationHeaderLength]{};
  uint8_t native_[kRepresentationHeaderLength]{};
  ConversionState value_{};
  ConversionState record_{};
};

}  // namespace stored_test
