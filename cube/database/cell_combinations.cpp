// list_cell_combinations: the distinct combinations of a cell set's ranks along one axis, in order
// (contract in crossing_query.h).
#include <algorithm>
#include <vector>

#include "cube/database/crossing_query.h"
#include "cube/database/zell_database.h"
#include "voqhost/memory.h"

namespace voq::cube {

// Lists the distinct rank combinations that the cells of a set form along one axis, sorted by
// rank, into the set's row or column list. Class keys are first mapped to ranks, and cells with an
// unselected key are dropped. The remaining tuples then take one of three paths, chosen by the
// size of the rank space: marks in a bitmap, sorted 64-bit codes, or sorted plain tuples. Each
// path ends by making room in the list, writing the ranks of the output selections and setting the
// count.
int list_cell_combinations(CellSet* cs, int32_t m, const int32_t* positions, const ClassSelection* selections,
                           int32_t axis) {
  if (m < 1 || m > cs->class_count) return 1;
  std::vector<std::vector<int32_t>> rank(static_cast<std::size_t>(m));
  for (int32_t i = 0; i < m; ++i) {
    const ClassSelection& s = selections[i];
    // Inverts the selection, from key to rank, with -1 for keys not selected. With value_total 6
    // and values 5, 2, rank[5] is 0 and rank[2] is 1; a value listed twice keeps its later rank.
    rank[i].assign(static_cast<std::size_t>(std::max(s.value_total, 0)), -1);
    for (int32_t r = 0; r < s.count; ++r)
      if (s.values[r] >= 0 && s.values[r] < s.value_total) rank[i][s.values[r]] = r;
  }
  // Each kept cell's ranks as one number in mixed radix (the last position fastest), so that the
  // numbers sort as the rank tuples do; tuples whose radix product passes 64 bits are sorted as
  // they stand.
  uint64_t span = 1;
  bool packed = true;
  // An empty selection counts as radix 1, so the span stays above zero; no cell passes its rank
  // test anyway.
  for (int32_t i = 0; i < m && packed; ++i)
    packed = !__builtin_mul_overflow(span, static_cast<uint64_t>(std::max(selections[i].count, 1)), &span);
  // Numbers over a span of at most a few bits per cell are marked in a bitmap, which lists them in
  // order without a sort.
  const bool marked = packed && span / 8 <= static_cast<uint64_t>(cs->cell_count) + 4096;
  std::vector<int32_t> tuples;
  std::vector<uint64_t> codes;
  std::vector<uint64_t> bits;
  try {
    if (marked)
      bits.assign(static_cast<std::size_t>((span + 63) / 64), 0);
    else if (packed)
      codes.reserve(static_cast<std::size_t>(cs->cell_count));
    else
      tuples.reserve(static_cast<std::size_t>(cs->cell_count) * static_cast<std::size_t>(m));
    for (CellEntry* e = cs->first_entry; e != nullptr; e = e->next) {
      const int32_t* keys = cs->keys(e);
      bool keep = true;
      for (int32_t i = 0; i < m && keep; ++i) {
        const int32_t key = keys[positions[i]];
        keep = key >= 0 && key < static_cast<int32_t>(rank[i].size()) && rank[i][key] >= 0;
      }
      if (!keep) continue;
      if (packed) {
        // With counts 3 and 4, ranks (2, 1) give 2 * 4 + 1 = 9. Repeated tuples give the same
        // code, so in the bitmap they fall on one bit.
        uint64_t code = 0;
        for (int32_t i = 0; i < m; ++i)
          code = code * static_cast<uint64_t>(std::max(selections[i].count, 1)) +
                 static_cast<uint64_t>(rank[i][keys[positions[i]]]);
        if (marked)
          bits[code >> 6] |= uint64_t{1} << (code & 63);
        else
          codes.push_back(code);
      } else {
        for (int32_t i = 0; i < m; ++i) tuples.push_back(rank[i][keys[positions[i]]]);
      }
    }
    if (packed && !marked) {
      // The sort must come first, since unique drops only neighbouring repeats.
      std::sort(codes.begin(), codes.end());
      codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    }
  } catch (const std::bad_alloc&) {
    return log_zell_out_of_memory();
  }
  int32_t& capacity = axis == 1 ? cs->row_capacity : cs->column_capacity;
  int32_t*& list = axis == 1 ? cs->row_combinations : cs->column_combinations;
  auto make_room = [&](std::size_t combinations) {
    // Capacity is in bytes, 4 for each of the m ranks, an upper bound as selections without output
    // write nothing. The old list can be freed before the new one is made because its contents are
    // rewritten in full.
    const int64_t needed = static_cast<int64_t>(combinations) * 4 * m;
    if (capacity < needed) {
      ymfree(list);
      list = static_cast<int32_t*>(ymalloc(kGeneralPool, static_cast<std::size_t>(needed), 0));
      capacity = list != nullptr ? static_cast<int32_t>(needed) : 0;
    }
    return list != nullptr;
  };
  if (packed) {
    // The codes are sorted and distinct (the bitmap's marks in order): each is decoded straight
    // into the list.
    std::size_t count = codes.size();
    if (marked) {
      count = 0;
      for (uint64_t word : bits) count += static_cast<std::size_t>(__builtin_popcountll(word));
    }
    if (!make_room(count)) return log_zell_out_of_memory();
    int32_t* out = list;
    int32_t ranks_on_stack[16];
    std::vector<int32_t> ranks_on_heap(m > 16 ? static_cast<std::size_t>(m) : 0);
    int32_t* ranks = m > 16 ? ranks_on_heap.data() : ranks_on_stack;
    // The last rank comes out first: 9 % 4 = 1, then 9 / 4 = 2. The ranks are therefore gathered
    // before they are written in selection order. A selection without output still separates
    // combinations, so the written rows can repeat.
    auto decode = [&](uint64_t code) {
      for (int32_t i = m; i-- > 0;) {
        const auto radix = static_cast<uint64_t>(std::max(selections[i].count, 1));
        ranks[i] = static_cast<int32_t>(code % radix);
        code /= radix;
      }
      for (int32_t i = 0; i < m; ++i)
        if (selections[i].output == 1) *out++ = ranks[i];
    };
    if (marked) {
      // Clearing the lowest set bit at each step visits the codes in ascending order; bit 6 of
      // word 1 is code 70.
      for (std::size_t w = 0; w < bits.size(); ++w)
        for (uint64_t word = bits[w]; word != 0; word &= word - 1)
          decode(static_cast<uint64_t>(w) * 64 + static_cast<uint64_t>(__builtin_ctzll(word)));
    } else {
      for (uint64_t code : codes) decode(code);
    }
    (axis == 1 ? cs->row_count : cs->column_count) = static_cast<int32_t>(count);
    return 0;
  }
  const std::size_t count = tuples.size() / static_cast<std::size_t>(m);
  // Indices are sorted in place of the tuples, which stay where they are in the flat array.
  std::vector<int32_t> order(count);
  for (std::size_t i = 0; i < count; ++i) order[i] = static_cast<int32_t>(i);
  auto tuple = [&](int32_t i) { return tuples.data() + static_cast<std::size_t>(i) * m; };
  std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
    return std::lexicographical_compare(tuple(a), tuple(a) + m, tuple(b), tuple(b) + m);
  });
  order.erase(std::unique(order.begin(), order.end(),
                          [&](int32_t a, int32_t b) { return std::equal(tuple(a), tuple(a) + m, tuple(b)); }),
              order.end());
  if (!make_room(order.size())) return log_zell_out_of_memory();
  int32_t* out = list;
  for (int32_t t : order) {
    for (int32_t i = 0; i < m; ++i)
      if (selections[i].output == 1) *out++ = tuple(t)[i];
  }
  (axis == 1 ? cs->row_count : cs->column_count) = static_cast<int32_t>(order.size());
  return 0;
}

}  // namespace voq::cube
