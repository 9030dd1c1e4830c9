// The lower bound of a consolidation's result (consolidate_estimate.h).
//
// The input trie is scanned in parts on the call's threads; the cells it holds are kept for the
// first pass (SourceCells), so that the trie is read once.
//
// For one vector of levels (one level per dimension) the cells made at those levels are the distinct
// combinations of the input cells' ancestors there. Each vector's combinations are packed into
// numbers and counted exactly: marked in a bitmap when it is no larger than a list of the numbers,
// else sorted. Vectors are taken largest first, a few side by side on threads; those whose cells
// could not add a thousandth to the count are left out. Before that, an upper bound (each input cell
// taking part makes a cell of its own, at most as many as the levels' members combine to) spares the
// count when the result surely fits.
#include "consolidate_estimate.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include "cell_key_scan.h"
#include "code_sort.h"
#include "consolidation_internal.h"
#include "test_hooks.h"

namespace voq::engine {

namespace {

constexpr uint64_t kStreamBytes = 0xffffffffULL;  // as the streams allow (stream_io.cpp)
std::atomic<uint64_t> g_limit{kStreamBytes};
constexpr size_t kMaxVectors = 4096;  // deeper layouts are not estimated
constexpr int kMaxWorkers = 8;
constexpr size_t kPartsPerThread = 16;  // parts of the scan of the input trie, evening out their sizes
constexpr int64_t kTail = 1000;         // vectors that could add less than a thousandth are left out
constexpr uint64_t kBitmapBits = uint64_t{1} << 24;  // levels with fewer combinations are always marked
// An item at most: a 4-byte member, its value, and a 4-byte count if it is alone in its run.
constexpr uint64_t kWidestItem = 16;
constexpr uint64_t kItemBytes = 9;  // a result item: its member in one byte at least, and its value;
                                    // each item run adds its count, one byte at least

// One dimension as the estimate reads it.
struct Dimension {
  int depth = 1;  // its levels
  int shift = 0;  // where its member lies in a packed input key
  uint64_t mask = 0;
  std::vector<int16_t> level;      // per member
  std::vector<int32_t> ancestor;   // per member and level: the rank of its ancestor there, -1 none
  std::vector<uint64_t> at_level;  // members per level
};

struct LevelVector {
  std::vector<int> level;
  uint64_t space = 1;  // combinations possible at these levels
  int64_t most = 0;    // at most this many cells at these levels
};

struct Count {
  int64_t cells = 0;
  int64_t lists = 0;  // last-level lists of those cells (counted where the key order is known)
};

// One worker's arrays, which it grows code by code: on cache lines of their own.
struct alignas(kCacheLine) Buffers {
  std::vector<uint64_t> codes, scratch;  // scratch: the bitmap, or the sort's second array
};

// A node of a part whose cells lie in the streams: where they go among the part's cells.
struct StoredNode {
  size_t at;  // the part's cells scanned before it
  TrieNode* node;
  int32_t level;
  std::vector<int32_t> prefix;  // the members above it
  size_t cells = 0;             // its cells, which follow the part's other cells
};

constexpr uint32_t kNoShape = UINT32_MAX;

// A part of the trie's top-level list as the estimate's scan finds it, filled cell by cell by one
// thread.
struct alignas(kCacheLine) ScanPart {
  std::vector<uint64_t> keys;  // every cell of the part
  std::vector<double> values;
  std::vector<uint32_t> shape;  // per cell: its shape in the part, kNoShape for the missing marker
  std::vector<uint64_t> shape_number, shape_key;
  std::vector<int64_t> shape_count;
  std::unordered_map<uint64_t, uint32_t> shapes;
  double magnitude = 0;
  bool invalid = false;  // a member outside its dimension: the cell is left out
  ScanOutcome outcome = ScanOutcome::kScanned;
  std::vector<StoredNode> stored;
  size_t in_memory = 0;  // the cells before those of the stored nodes

  // Calls f with the index of each cell of the part in the order of the trie.
  template <class F>
  void in_order(F&& f) const {
    size_t from = 0, next = in_memory;
    for (const StoredNode& s : stored) {
      for (size_t k = from; k < s.at; ++k) f(k);
      for (size_t k = next; k < next + s.cells; ++k) f(k);
      from = s.at;
      next += s.cells;
    }
    for (size_t k = from; k < in_memory; ++k) f(k);
  }
};

// Where the parts' cells go: per part its shapes' global numbers, its first leaf and first cell.
struct PartPlaces {
  std::vector<std::vector<uint16_t>> global;
  std::vector<size_t> leaf_at, cell_at;
  bool invalid = false;  // a part left a cell out
};

class Estimator {
 public:
  // lists_known: the result keeps the key order, so that its last-level lists are known too.
  // copy_limit: the bytes a copy of the cells may take (16 a cell).
  Estimator(Consolidation& c, bool lists_known, uint64_t copy_limit)
      : c_(c), n_(c.key_length), lists_known_(lists_known), copy_limit_(copy_limit) {}

  bool prepare();
  bool collect(SourceCells* copy);
  // The most cells the result may hold, when the input cells are all it is made of.
  int64_t upper_bound();
  // At least this many cells and last-level lists.
  Count count();

  int64_t inputs() const { return int64_t(leaves_.size()); }
  double magnitude() const { return magnitude_; }
  int64_t exact_counts() const { return exact_counts_; }

 private:
  int32_t member(uint64_t key, int p) const {
    return int32_t((key >> dims_[size_t(p)].shift) & dims_[size_t(p)].mask);
  }
  // Whether the input cell of key surely makes a cell at v (rules: also by the balance-account and
  // local-currency rules, else by the members' levels alone).
  bool contributes(uint64_t key, const LevelVector& v, bool rules = true) const;
  uint64_t code(uint64_t key, const LevelVector& v) const;
  bool make_vectors();
  Count exact(const LevelVector& v, Buffers& b);
  // Calls f with the code at v of every input cell that makes a cell there.
  template <class F>
  void for_each_code(const LevelVector& v, F&& f) const;

  // collect's steps.
  void add_cell(ScanPart& part, const int32_t* key, double value) const;
  bool scan_parts(size_t threads, std::vector<ScanPart>& parts);
  bool join_shapes(std::vector<ScanPart>& parts, PartPlaces& places);
  void place_cells(size_t threads, std::vector<ScanPart>& parts, const PartPlaces& places, SourceCells* copy);

  bool number_traits();
  uint64_t shape_number(uint64_t key) const;
  int64_t contributing(const LevelVector& v, bool rules) const;

  Consolidation& c_;
  int n_;
  bool lists_known_;
  uint64_t copy_limit_;
  bool sort_spare_ = false;  // each worker has room for a second array to sort in
  double magnitude_ = 0;     // the largest |value| of the input cells counted (inf for a NaN)
  uint64_t list_unit_ = 0;   // members of the last dimension's top level, when lists are counted
  std::vector<Dimension> dims_;
  UninitializedVector<uint64_t> leaves_;
  // Whether an input cell makes a cell at a vector of levels depends on its shape alone (the levels
  // of its members and what the rules below read of them): the input cells are counted per shape,
  // each shape with one of its keys, and the shape of each input cell is kept.
  UninitializedVector<uint16_t> shape_of_;
  std::vector<uint64_t> shape_key_;
  std::vector<int64_t> shape_count_;
  std::unordered_map<uint64_t, uint16_t> shapes_;
  std::vector<std::vector<uint64_t>> trait_;  // per dimension and member, times its place
  std::atomic<int64_t> exact_counts_{0};
  std::vector<LevelVector> vectors_;
  // Balance accounts: per account member and level the classes (bits 1 << class) that may roll its
  // ancestor there up the periods; per class and period member the level its period roll-up reaches.
  std::vector<uint8_t> classes_;
  std::vector<int16_t> reach_[3];
  // Local currency: per currency member and level, whether the local member lies on its way up.
  std::vector<uint8_t> local_;
  int local_depth_ = 0;
  int account_depth_ = 0;
};

bool Estimator::prepare() {
  dims_.resize(size_t(n_));
  int shift = 0;
  for (int p = 0; p < n_; ++p) {
    const Hierarchy& h = c_.tables[size_t(p)];
    Dimension& d = dims_[size_t(p)];
    d.level.resize(size_t(h.count));
    for (int32_t m = 0; m < h.count; ++m) {
      d.level[size_t(m)] = std::max<int16_t>(h.level[size_t(m)], 0);
      d.depth = std::max(d.depth, d.level[size_t(m)] + 1);
    }
    int bits = h.count > 1 ? std::bit_width(uint32_t(h.count - 1)) : 1;
    d.shift = shift;
    d.mask = (uint64_t{1} << bits) - 1;
    shift += bits;
    if (shift > 63) return false;  // the key does not pack into one word: not estimated
    d.at_level.assign(size_t(d.depth), 0);
    std::vector<int32_t> rank(size_t(h.count));
    for (int32_t m = 0; m < h.count; ++m) rank[size_t(m)] = int32_t(d.at_level[size_t(d.level[size_t(m)])]++);
    d.ancestor.assign(size_t(h.count) * size_t(d.depth), -1);
    for (int32_t m = 0; m < h.count; ++m)
      for (int32_t a = m; a != NO_PARENT; a = h.parent[size_t(a)])
        d.ancestor[size_t(m) * size_t(d.depth) + size_t(d.level[size_t(a)])] = rank[size_t(a)];
  }
  if (c_.period_position != kNoPosition) {
    const int ap = c_.account_position;
    const Hierarchy& a = c_.tables[size_t(ap)];
    account_depth_ = dims_[size_t(ap)].depth;
    classes_.assign(size_t(a.count) * size_t(account_depth_), 0);
    // The default mode rolls a cell up the periods by its own account's class; optimization mode by
    // the class of any account the cell passed on its way up there.
    const bool own_class = (c_.options & kConsolidateNonOptimised) != 0;
    for (int32_t m = 0; m < a.count; ++m) {
      uint8_t bits = 0;
      for (int32_t x = m; x != NO_PARENT; x = a.parent[size_t(x)]) {
        bits = uint8_t((own_class ? 0 : bits) | 1 << c_.balance_class(x));
        classes_[size_t(m) * size_t(account_depth_) + size_t(dims_[size_t(ap)].level[size_t(x)])] = bits;
      }
    }
    const Hierarchy& ph = c_.tables[size_t(c_.period_position)];
    const std::vector<int32_t>* up[3] = {&ph.parent, &c_.opening, &c_.closing};
    for (int k = 0; k < 3; ++k) {
      reach_[k].resize(size_t(ph.count));
      for (int32_t m = 0; m < ph.count; ++m) {
        int32_t x = m;
        while ((*up[k])[size_t(x)] != NO_PARENT) x = (*up[k])[size_t(x)];
        reach_[k][size_t(m)] = dims_[size_t(c_.period_position)].level[size_t(x)];
      }
    }
  }
  const tcb* t = c_.caller;
  const int cp = t->currency_position;
  if (t->roll_local_currency == 0 && c_.organization_position != kNoPosition && cp >= 0 && cp < n_) {
    const Hierarchy& h = c_.tables[size_t(cp)];
    local_depth_ = dims_[size_t(cp)].depth;
    local_.assign(size_t(h.count) * size_t(local_depth_), 0);
    for (int32_t m = 0; m < h.count; ++m) {
      uint8_t seen = 0;
      for (int32_t x = m; x != NO_PARENT; x = h.parent[size_t(x)]) {
        seen |= is_local_currency(*t, x);
        local_[size_t(m) * size_t(local_depth_) + size_t(dims_[size_t(cp)].level[size_t(x)])] = seen;
      }
    }
  }
  return number_traits() && make_vectors();
}

bool Estimator::make_vectors() {
  size_t total = 1;
  for (const Dimension& d : dims_) {
    total *= size_t(d.depth);
    if (total > kMaxVectors) return false;
  }
  vectors_.resize(total);
  for (size_t i = 0; i < total; ++i) {
    LevelVector& v = vectors_[i];
    v.level.resize(size_t(n_));
    size_t rest = i;
    for (int p = n_ - 1; p >= 0; --p) {
      const Dimension& d = dims_[size_t(p)];
      v.level[size_t(p)] = int(rest % size_t(d.depth));
      rest /= size_t(d.depth);
      v.space *= d.at_level[size_t(v.level[size_t(p)])];
    }
  }
  return true;
}

// The input cells in a packed key each: those the roll-up reads (members inside their dimensions,
// not the missing marker). The trie is scanned in parts of its top-level list, side by side on the
// call's threads; what a part finds in the streams is scanned afterwards on this thread, and the
// parts are then joined in the order of the trie. With `copy`, every cell, its value and the packing
// go there too, in the order of one scan of the trie, unless a cell has a member outside its
// dimension.
bool Estimator::collect(SourceCells* copy) {
  // A small trie is scanned on the calling thread, as its passes run there: threads would cost more
  // than they save. The trie's insertions tell its size before the scan.
  const bool large = int64_t(c_.caller->clock) - 1 >= 2 * consolidation_min_lane_cells();
  const size_t threads = large ? size_t(std::max(c_.threads, 1)) : 1;
  std::vector<ScanPart> parts;
  if (!scan_parts(threads, parts)) return false;
  PartPlaces places;
  if (!join_shapes(parts, places)) return false;
  place_cells(threads, parts, places, copy);
  return true;
}

void Estimator::add_cell(ScanPart& part, const int32_t* key, double value) const {
  if (part.shape_key.size() > UINT16_MAX) return;  // too many shapes: not estimated
  uint64_t packed = 0;
  for (int p = 0; p < n_; ++p) {
    if (key[p] < 0 || key[p] >= c_.tables[size_t(p)].count) {
      part.invalid = true;
      return;
    }
    packed |= uint64_t(key[p]) << dims_[size_t(p)].shift;
  }
  part.keys.push_back(packed);
  part.values.push_back(value);
  if (c_.is_missing(value)) {
    part.shape.push_back(kNoShape);
    return;
  }
  part.magnitude = std::max(part.magnitude, std::isnan(value) ? HUGE_VAL : std::fabs(value));
  const uint64_t shape = shape_number(packed);
  // Looked up before it is added: emplace would make (and free) a node for every cell.
  auto it = part.shapes.find(shape);
  if (it == part.shapes.end()) {
    it = part.shapes.emplace(shape, uint32_t(part.shape_key.size())).first;
    part.shape_number.push_back(shape);
    part.shape_key.push_back(packed);
    part.shape_count.push_back(0);
  }
  ++part.shape_count[it->second];
  part.shape.push_back(it->second);
}

// Scans the parts of the trie's top-level list on `threads` threads, then what they found in the
// streams; false when a scan did not end.
bool Estimator::scan_parts(size_t threads, std::vector<ScanPart>& parts) {
  tcb* t = c_.caller;
  const std::vector<TrieNode*> top = top_level_nodes(t);
  parts = std::vector<ScanPart>(std::min(top.size(), threads > 1 ? threads * kPartsPerThread : size_t(1)));
  PhaseTimer timer;
  std::atomic<size_t> next{0};
  // With one part the scan reads the streams as it goes; with several, one thread reads them later.
  run_parallel(std::min(threads, parts.size()), [&](size_t) {
    for (size_t i; (i = next++) < parts.size();) {
      ScanPart& part = parts[i];
      const size_t first = i * top.size() / parts.size(), last = (i + 1) * top.size() / parts.size();
      const CellCallback on_cell = [&](const int32_t* key, double value) { add_cell(part, key, value); };
      StoredCallback on_stored;
      if (parts.size() > 1)
        on_stored = [&](TrieNode* node, int32_t level, const int32_t* prefix) {
          part.stored.push_back(
              {part.keys.size(), node, level, std::vector<int32_t>(prefix, prefix + level)});
        };
      part.outcome = scan_top_level(t, top.data() + first, top.data() + last, on_cell, on_stored);
      part.in_memory = part.keys.size();
    }
  });
  timer.report("input scan");
  for (ScanPart& part : parts) {
    const CellCallback on_cell = [&](const int32_t* key, double value) { add_cell(part, key, value); };
    for (StoredNode& s : part.stored) {
      if (part.outcome != ScanOutcome::kScanned) break;
      const size_t before = part.keys.size();
      part.outcome = scan_stored(t, s.node, s.level, s.prefix.data(), on_cell);
      s.cells = part.keys.size() - before;
    }
  }
  for (const ScanPart& part : parts)
    if (part.outcome != ScanOutcome::kScanned) return false;
  return true;
}

// The parts' shapes in order of their first cell, and where each part's cells go; false when
// there are too many shapes to estimate.
bool Estimator::join_shapes(std::vector<ScanPart>& parts, PartPlaces& places) {
  places.global.resize(parts.size());
  places.leaf_at.assign(parts.size() + 1, 0);
  places.cell_at.assign(parts.size() + 1, 0);
  for (size_t i = 0; i < parts.size(); ++i) {
    ScanPart& part = parts[i];
    places.invalid = places.invalid || part.invalid;
    magnitude_ = std::max(magnitude_, part.magnitude);
    for (size_t s = 0; s < part.shape_key.size(); ++s) {
      auto it = shapes_.find(part.shape_number[s]);
      if (it == shapes_.end()) {
        if (shape_key_.size() > UINT16_MAX) return false;
        it = shapes_.emplace(part.shape_number[s], uint16_t(shape_key_.size())).first;
        shape_key_.push_back(part.shape_key[s]);
        shape_count_.push_back(0);
      }
      shape_count_[it->second] += part.shape_count[s];
      places.global[i].push_back(it->second);
      places.leaf_at[i + 1] += size_t(part.shape_count[s]);
    }
    places.leaf_at[i + 1] += places.leaf_at[i];
    places.cell_at[i + 1] = places.cell_at[i] + part.keys.size();
  }
  return shape_key_.size() <= UINT16_MAX;
}

// Copies the parts' cells into leaves_ and shape_of_ (and `copy`, unless it is left out) in the
// order of the trie, on `threads` threads; each part is freed once copied.
void Estimator::place_cells(size_t threads, std::vector<ScanPart>& parts, const PartPlaces& places,
                            SourceCells* copy) {
  leaves_.resize(places.leaf_at.back());
  shape_of_.resize(places.leaf_at.back());
  const size_t cells = places.cell_at.back();
  if (copy != nullptr && (places.invalid || cells * 16 > copy_limit_)) copy = nullptr;
  if (copy != nullptr) {
    copy->keys.resize(cells);
    copy->values.resize(cells);
    for (const Dimension& d : dims_) {
      copy->shift.push_back(d.shift);
      copy->mask.push_back(d.mask);
    }
  }
  std::atomic<size_t> next{0};
  run_parallel(std::min(threads, parts.size()), [&](size_t) {
    for (size_t i; (i = next++) < parts.size();) {
      ScanPart& part = parts[i];
      size_t leaf = places.leaf_at[i], cell = places.cell_at[i];
      part.in_order([&](size_t k) {
        if (part.shape[k] != kNoShape) {
          leaves_[leaf] = part.keys[k];
          shape_of_[leaf++] = places.global[i][part.shape[k]];
        }
        if (copy != nullptr) {
          copy->keys[cell] = part.keys[k];
          copy->values[cell++] = part.values[k];
        }
      });
      part = ScanPart{};
    }
  });
}

// Each member's part of a shape: its level and what the rules read of it, numbered per dimension.
bool Estimator::number_traits() {
  trait_.resize(size_t(n_));
  uint64_t shapes = 1;
  for (int p = n_ - 1; p >= 0; --p) {
    const Dimension& d = dims_[size_t(p)];
    std::unordered_map<std::string, uint32_t> seen;
    std::vector<uint64_t>& trait = trait_[size_t(p)];
    trait.resize(d.level.size());
    for (size_t m = 0; m < d.level.size(); ++m) {
      std::string text(1, char(d.level[m]));
      if (!classes_.empty() && p == c_.account_position)
        text.append(reinterpret_cast<const char*>(&classes_[m * size_t(account_depth_)]),
                    size_t(account_depth_));
      if (!classes_.empty() && p == c_.period_position)
        for (int k = 0; k < 3; ++k) text.push_back(char(reach_[k][m]));
      if (!local_.empty() && p == c_.caller->currency_position)
        text.append(reinterpret_cast<const char*>(&local_[m * size_t(local_depth_)]), size_t(local_depth_));
      trait[m] = seen.emplace(std::move(text), uint32_t(seen.size())).first->second;
    }
    for (uint64_t& t : trait) t *= shapes;  // the trait's place in a shape's number
    shapes *= std::max<uint64_t>(seen.size(), 1);
    if (shapes > (uint64_t{1} << 62)) return false;
  }
  return true;
}

uint64_t Estimator::shape_number(uint64_t key) const {
  uint64_t shape = 0;
  for (int p = 0; p < n_; ++p) shape += trait_[size_t(p)][size_t(member(key, p))];
  return shape;
}

// The input cells making a cell at v.
int64_t Estimator::contributing(const LevelVector& v, bool rules) const {
  int64_t n = 0;
  for (size_t s = 0; s < shape_key_.size(); ++s)
    if (contributes(shape_key_[s], v, rules)) n += shape_count_[s];
  return n;
}

bool Estimator::contributes(uint64_t key, const LevelVector& v, bool rules) const {
  for (int p = 0; p < n_; ++p)
    if (v.level[size_t(p)] > dims_[size_t(p)].level[size_t(member(key, p))]) return false;
  if (!rules) return true;
  if (!classes_.empty()) {
    const int pp = c_.period_position, ap = c_.account_position;
    const int32_t pm = member(key, pp);
    unsigned bits = classes_[size_t(member(key, ap)) * size_t(account_depth_) + size_t(v.level[size_t(ap)])];
    for (int k = 0; k < 3; ++k)
      if ((bits >> k & 1) && v.level[size_t(pp)] < reach_[k][size_t(pm)]) return false;
  }
  if (!local_.empty()) {
    const int op = c_.organization_position, cp = c_.caller->currency_position;
    if (v.level[size_t(op)] < dims_[size_t(op)].level[size_t(member(key, op))] &&
        local_[size_t(member(key, cp)) * size_t(local_depth_) + size_t(v.level[size_t(cp)])])
      return false;
  }
  return true;
}

uint64_t Estimator::code(uint64_t key, const LevelVector& v) const {
  uint64_t code = 0;
  for (int p = 0; p < n_; ++p) {
    const Dimension& d = dims_[size_t(p)];
    const size_t l = size_t(v.level[size_t(p)]);
    code = code * d.at_level[l] + uint64_t(d.ancestor[size_t(member(key, p)) * size_t(d.depth) + l]);
  }
  return code;
}

template <class F>
void Estimator::for_each_code(const LevelVector& v, F&& f) const {
  std::vector<char> takes(shape_key_.size());
  for (size_t s = 0; s < shape_key_.size(); ++s) takes[s] = contributes(shape_key_[s], v);
  for (size_t i = 0; i < leaves_.size(); ++i)
    if (takes[shape_of_[i]]) f(code(leaves_[i], v));
}

Count Estimator::exact(const LevelVector& v, Buffers& b) {
  ++exact_counts_;
  Count n;
  // With the last dimension at its top level, a code's quotient by that level's members is its
  // last-level list: one item run each.
  const uint64_t unit = list_unit_ > 0 && v.level.back() == 0 ? list_unit_ : 0;
  uint64_t list = UINT64_MAX;
  auto next_cell = [&](uint64_t x) {
    ++n.cells;
    if (unit > 0 && x / unit != list) list = x / unit, ++n.lists;
  };
  // Codes are marked in a bitmap when it takes no more memory than a list of the codes would.
  if (v.space <= std::max<uint64_t>(kBitmapBits, 64 * leaves_.size())) {
    std::vector<uint64_t>& bitmap = b.scratch;
    bitmap.assign(size_t((v.space + 63) / 64), 0);
    for_each_code(v, [&](uint64_t x) { bitmap[size_t(x >> 6)] |= uint64_t{1} << (x & 63); });
    for (size_t i = 0; i < bitmap.size(); ++i)
      for (uint64_t w = bitmap[i]; w != 0; w &= w - 1)
        next_cell(uint64_t(i) * 64 + uint64_t(std::countr_zero(w)));
    return n;
  }
  std::vector<uint64_t>& codes = b.codes;
  codes.clear();
  codes.reserve(leaves_.size());
  for_each_code(v, [&](uint64_t x) { codes.push_back(x); });
  if (sort_spare_)
    sort_codes(codes, b.scratch, std::bit_width(v.space - 1));
  else
    sort_codes(codes.data(), codes.size(), std::bit_width(v.space - 1));
  for (size_t i = 0; i < codes.size(); ++i)
    if (i == 0 || codes[i] != codes[i - 1]) next_cell(codes[i]);
  return n;
}

int64_t Estimator::upper_bound() {
  int64_t most = 0;
  for (LevelVector& v : vectors_) {
    v.most = int64_t(std::min<uint64_t>(uint64_t(contributing(v, false)), v.space));
    most += v.most;
  }
  return most;
}

Count Estimator::count() {
  std::stable_sort(vectors_.begin(), vectors_.end(),
                   [](const LevelVector& a, const LevelVector& b) { return a.most > b.most; });
  const NodePool* pool = c_.caller->pool;
  const uint64_t memory = uint64_t(std::max<int64_t>(pool->node_budget, 1)) * pool->node_size;
  // A worker holds a bitmap or a list of codes, each at most 8 bytes an input cell, and a second
  // array for a faster sort when every worker has room for one.
  const uint64_t least = std::max<uint64_t>({8 * leaves_.size(), kBitmapBits / 8, 1});
  const uint64_t wanted = std::min<uint64_t>(uint64_t(std::max(c_.threads, 1)), kMaxWorkers);
  sort_spare_ = memory / (2 * least) >= wanted;
  const size_t workers = size_t(
      std::clamp<uint64_t>(std::min(wanted, memory / (sort_spare_ ? 2 * least : least)), 1, kMaxWorkers));
  std::vector<Buffers> buffers(workers);
  if (lists_known_ && n_ >= 2) list_unit_ = dims_.back().at_level[0];
  // Vectors are counted largest first until those left could not add a thousandth to the count:
  // vector i is counted when the cells the vectors from i on may hold exceed a thousandth of what
  // the vectors before it counted. The workers take the vectors in turn; a worker stops where that
  // cannot hold whatever the vectors still being counted give, so the total is that of counting
  // them one after the other, with any number of workers.
  const size_t n = vectors_.size();
  std::vector<int64_t> rest(n + 1, 0);  // the cells vectors i, i+1, ... may hold
  for (size_t i = n; i-- > 0;) rest[i] = rest[i + 1] + vectors_[i].most;
  std::vector<Count> counts(n);
  std::vector<char> counted(n, 0);
  std::mutex mutex;
  size_t prefix = 0;         // vectors 0 to prefix-1 are counted
  int64_t prefix_cells = 0;  // and hold this many cells
  std::atomic<size_t> next{0};
  run_parallel(workers, [&](size_t w) {
    for (size_t i; (i = next++) < n;) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (rest[i] <= prefix_cells / kTail) return;
      }
      const Count c = exact(vectors_[i], buffers[w]);
      std::lock_guard<std::mutex> lock(mutex);
      counts[i] = c;
      counted[i] = 1;
      for (; prefix < n && counted[prefix]; ++prefix) prefix_cells += counts[prefix].cells;
    }
  });
  Count total;
  for (size_t i = 0; i < n && rest[i] > total.cells / kTail; ++i) {
    total.cells += counts[i].cells;
    total.lists += counts[i].lists;
  }
  return total;
}

// How far past the limit `over` bytes are, as a percentage of it to two significant figures: 0.0060
// for 6 bytes past 100,000, 18 for 14 bytes past 80, 150 for 120 bytes past 80.
std::string share_over(uint64_t over, uint64_t limit) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1e", 100.0 * double(over) / double(limit));
  const double rounded = std::strtod(text, nullptr);
  const char* e = std::strchr(text, 'e');
  const int exponent = e != nullptr ? std::atoi(e + 1) : 0;
  std::snprintf(text, sizeof text, "%.*f", std::max(0, 1 - exponent), rounded);
  return text;
}

}  // namespace

uint64_t consolidation_stream_limit() {
  return g_limit.load();
}

uint64_t engine_set_consolidation_stream_limit(uint64_t bytes) {
  return g_limit.exchange(bytes == 0 ? kStreamBytes : bytes);
}

// Not estimated: mapped members (their zero cells are dropped on the way up, so a cell may end a
// roll-up), a missing marker of 0 (for the same reason), stored or converted input, deep layouts.
ConsolidationEstimate estimate_consolidation(Consolidation& c, SourceCells* copy) {
  ConsolidationEstimate e;
  const tcb* t = c.caller;
  if (c.mapped || c.missing_marker == 0.0 || t->stored_start != 0 || t->value_converter != nullptr ||
      c.key_length < 1)
    return e;
  const auto started = std::chrono::steady_clock::now();
  const uint64_t limit = consolidation_stream_limit();
  try {
    const NodePool* pool = t->pool;
    const uint64_t budget = uint64_t(std::max<int64_t>(pool->node_budget, 1)) * pool->node_size;
    Estimator estimator(c, (c.options & (kConsolidateNonOptimised | kConsolidateNoReorder)) != 0, budget);
    if (!estimator.prepare() || !estimator.collect(copy)) {
      if (copy != nullptr) *copy = SourceCells{};
      return e;
    }
    e.inputs = estimator.inputs();
    e.magnitude = estimator.magnitude();
    e.most = estimator.upper_bound();
    // Passes that book entries of their own make cells beyond the input cells' combinations.
    const bool own_entries = (c.eliminate && t->elim_member != -1) || t->reclass_journals == 1;
    if (own_entries || uint64_t(e.most) * kWidestItem > limit) {
      const Count least = estimator.count();
      e.cells = least.cells;
      e.lists = least.lists;
      e.exact_counts = estimator.exact_counts();
    }
  } catch (const std::bad_alloc&) {
    if (copy != nullptr) *copy = SourceCells{};
    return e;
  }
  e.known = true;
  e.item_bytes = uint64_t(e.cells) * kItemBytes + uint64_t(e.lists);
  e.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return e;
}

// Refuses, before any work, a consolidation whose result would not fit in one engine stream.
bool Consolidation::result_fits() {
  auto copy = std::make_unique<SourceCells>();
  const ConsolidationEstimate e = estimate_consolidation(*this, copy.get());
  source_cells = e.known ? e.inputs : 0;
  source_magnitude = e.known ? e.magnitude : -1;
  if (e.known && !copy->shift.empty()) source_copy = std::move(copy);
  if (e.known && state.timing)
    ypslog(
        "Size estimate: %lld input cells; at most %lld cells, at least %lld in %lld bytes (%lld vectors, "
        "%.2f s)\n",
        (long long)e.inputs, (long long)e.most, (long long)e.cells, (long long)e.item_bytes,
        (long long)e.exact_counts, e.seconds);
  const uint64_t limit = consolidation_stream_limit();
  if (!e.known || e.item_bytes <= limit) return true;
  const uint64_t over = e.item_bytes - limit;
  ypmlog(voq::msg583::kConsolidationTooLarge, e.cells, e.inputs, e.item_bytes, limit, over,
         share_over(over, limit));
  return false;
}

}  // namespace voq::engine
