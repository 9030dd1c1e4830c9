// A brute-force consolidation for the tests, written from the rules and not from the engine: every cell
// is booked into every combination of its ancestors at once, with the weight of each path, and the
// elimination and duplication entries are computed per cell with plain tree climbs. It also builds the
// FdbDimension records an engine call reads, from a compact description of each dimension.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "voqtrie/engine.h"
#include "voqtrie/fdb_records.h"

namespace consolidation_test {

using Key = std::vector<int32_t>;
using Cells = std::map<Key, double>;

inline constexpr int kNone = -1;

// One dimension: members in pre-order with their levels; empty optional arrays mean "none".
struct DimensionSpec {
  DimensionSpec() = default;
  DimensionSpec(std::string n, char t, std::vector<int> l, std::vector<int> s = {})
      : name(std::move(n)), type(t), levels(std::move(l)), signs(std::move(s)) {}
  std::string name;
  char type = ' ';
  std::vector<int> levels;
  std::vector<int> signs;           // 1, -1 or 999; empty = all 1
  std::vector<int> account_types;   // codes 0..26; empty = none
  std::vector<int> map_to;          // 0x7fff = none; empty = none
  std::vector<std::string> ids;     // empty = "<name><number>"
  std::vector<std::string> labels;  // empty = "Member <number>"
  int remap_source = kNone;         // index of a dimension whose remap array maps onto this one
  std::vector<int> remap_array;     // this dimension's remap array (members of another dimension)
};

// Everything a consolidation call is given besides the cells.
struct Setup {
  std::vector<DimensionSpec> dims;
  int account_position = 0;
  bool balance = false;
  int journal_position = kNone;
  int organization_position = 0;
  int partner_position = kNone;
  bool eliminate = false;
  std::string display_signs;  // one byte per account member, '-' marks; empty = none
  double missing_value = -1e300;
  int elim = kNone, dupd = kNone, dupe = kNone, jour = kNone, base = kNone, tota = kNone;
  int currency_position = kNone;
  int local_currency = kNone;
  bool roll_local_currency = false;
  bool reclass_journals = false;
};

// The mode of the call: kPlain is non-optimization mode, kRekeyed optimization mode with its
// re-keying pass, kNotRekeyed optimization mode without one. All three give the same cells (display
// signs included); they differ only in whether a hierarchy without levels runs a pass at all.
enum class Mode { kPlain, kRekeyed, kNotRekeyed };

// ---------------------------------------------------------------------------------------------
// Hierarchy helpers

struct Tree {
  std::vector<int> parent;  // -1 for a root
  std::vector<int> levels;
};

inline Tree tree_of(const DimensionSpec& d) {
  Tree t;
  t.levels = d.levels;
  t.parent.assign(d.levels.size(), -1);
  for (size_t i = 0; i < d.levels.size(); ++i) {
    if (d.levels[i] == 0) continue;
    for (size_t j = i; j-- > 0;) {
      if (d.levels[j] == d.levels[i] - 1) {
        t.parent[i] = int(j);
        break;
      }
    }
  }
  return t;
}

inline int sign_of(const DimensionSpec& d, int m) {
  return d.signs.empty() ? 1 : d.signs[size_t(m)];
}
inline int weight_of_sign(int s) {
  return s == 999 ? 0 : s;
}

inline bool has_mapping(const DimensionSpec& d) {
  for (size_t i = 0; i < d.map_to.size(); ++i)
    if (d.map_to[i] != 0x7fff && d.map_to[i] != int(i)) return true;
  return false;
}

// Lowest common ancestor by ancestor sets; kNone when either is out of range or there is none.
inline int lca(const Tree& t, int x, int y) {
  int n = int(t.parent.size());
  if (x < 0 || y < 0 || x >= n || y >= n) return kNone;
  std::set<int> up;
  for (int a = x; a != -1; a = t.parent[size_t(a)]) up.insert(a);
  for (int b = y; b != -1; b = t.parent[size_t(b)])
    if (up.count(b)) return b;
  return kNone;
}

struct Occurrence {
  int member;
  int place;
};

// The occurrences of an organization member: itself at its parent and each member mapped onto it
// at itself when it is a mapping target, else itself at itself.
inline std::vector<Occurrence> occurrences(const DimensionSpec& d, const Tree& t, int m) {
  std::vector<int> mapped;
  for (size_t i = 0; i < d.map_to.size(); ++i)
    if (d.map_to[i] == m && int(i) != m) mapped.push_back(int(i));
  if (m < 0 || m >= int(t.parent.size()) || mapped.empty()) return {{m, m}};
  std::vector<Occurrence> out{{m, t.parent[size_t(m)]}};
  for (int i : mapped) out.push_back({i, i});
  return out;
}

// ---------------------------------------------------------------------------------------------
// The reference consolidation

class Reference {
 public:
  Reference(const Setup& s, Mode mode) : s_(s), mode_(mode) {
    for (const auto& d : s.dims) trees_.push_back(tree_of(d));
    for (const auto& d : s.dims) mapped_ = mapped_ || has_mapping(d);
  }

  // The consolidated cells.
  Cells run(const Cells& input) {
    Cells cells;
    for (const auto& [k, v] : input)
      if (std::memcmp(&v, &s_.missing_value, sizeof v) != 0) cells[k] = v;
    if (s_.eliminate && s_.elim != kNone) cells = eliminate(cells);
    if (mapped_) cells = duplicate(cells);
    if (s_.reclass_journals) cells = reclassify(cells);
    return roll_up(cells);
  }

  bool local(const Key& k) const {
    return !s_.roll_local_currency && s_.currency_position != kNone &&
           k[size_t(s_.currency_position)] == s_.local_currency;
  }

 private:
  const DimensionSpec& org() const { return s_.dims[size_t(s_.organization_position)]; }
  const Tree& org_tree() const { return trees_[size_t(s_.organization_position)]; }

  static void book(Cells& out, Key k, int o, int t, int j, const Setup& s, double v) {
    k[size_t(s.organization_position)] = o;
    if (t != kNone) k[size_t(s.partner_position)] = t;
    if (j != kNone) k[size_t(s.journal_position)] = j;
    out[k] += v;
  }

  Cells eliminate(const Cells& in) {
    Cells out = in;
    const Tree& tr = org_tree();
    for (const auto& [k, v] : in) {
      int o = k[size_t(s_.organization_position)], t = k[size_t(s_.partner_position)];
      if (o == t || local(k)) continue;
      auto oo = occurrences(org(), tr, o);
      auto to = t < int(tr.parent.size()) ? occurrences(org(), tr, t) : std::vector<Occurrence>{{t, t}};
      if (oo.size() == 1 && to.size() == 1) {
        int c = lca(tr, o, t);
        if (c != kNone) book(out, k, c, s_.dupd == kNone ? c : t, s_.elim, s_, -v);
        continue;
      }
      if (to.size() > 1 && to[0].place == kNone) continue;
      int prev_c = kNone;
      for (size_t i = 0; i < oo.size(); ++i) {
        int c = kNone;
        for (const auto& tj : to) c = std::max(c, lca(tr, oo[i].place, tj.place));
        if (c == kNone) {
          prev_c = kNone;
          continue;
        }
        for (size_t j = 0; j < to.size(); ++j) {
          int e = j >= 1 ? lca(tr, to[j].member, to[j - 1].place) : kNone;
          book(out, k, c, to[j].member, s_.elim, s_, -v);
          if (j >= 1 && e != kNone) book(out, k, c, e, s_.elim, s_, v);
          if (i >= 1 && prev_c != kNone) {
            int dd = lca(tr, prev_c, c);
            if (dd != kNone) {
              book(out, k, dd, to[j].member, s_.dupe, s_, v);
              if (j >= 1 && e != kNone) book(out, k, dd, e, s_.dupe, s_, -v);
            }
          }
        }
        prev_c = c;
      }
    }
    return out;
  }

  Cells duplicate(const Cells& in) {
    Cells out;
    const Tree& tr = org_tree();
    bool with_elims = s_.eliminate && s_.elim != kNone;
    for (const auto& [k, v] : in) {
      int o = k[size_t(s_.organization_position)];
      int j = s_.journal_position == kNone ? kNone : k[size_t(s_.journal_position)];
      auto oo = occurrences(org(), tr, o);
      if (!with_elims) {
        if (oo.size() == 1 || j == s_.dupd) {
          out[k] += v;
          continue;
        }
        for (size_t i = 0; i < oo.size(); ++i) {
          book(out, k, oo[i].member, kNone, kNone, s_, v);
          if (i >= 1 && !local(k)) {
            int d = lca(tr, oo[i].member, oo[i - 1].place);
            if (d != kNone) book(out, k, d, kNone, s_.dupd, s_, -v);
          }
        }
        continue;
      }
      int t = k[size_t(s_.partner_position)];
      auto to = t < int(tr.parent.size()) ? occurrences(org(), tr, t) : std::vector<Occurrence>{{t, t}};
      if ((oo.size() == 1 && to.size() == 1) || j == s_.elim || j == s_.dupe || j == s_.dupd) {
        out[k] += v;
        continue;
      }
      for (size_t i = 0; i < oo.size(); ++i) {
        int d = i >= 1 && !local(k) ? lca(tr, oo[i].member, oo[i - 1].place) : kNone;
        for (size_t jj = 0; jj < to.size(); ++jj) {
          int e = jj >= 1 ? lca(tr, to[jj].member, to[jj - 1].place) : kNone;
          book(out, k, oo[i].member, to[jj].member, kNone, s_, v);
          if (jj >= 1 && e != kNone) book(out, k, oo[i].member, e, kNone, s_, -v);
          if (d != kNone) {
            book(out, k, d, to[jj].member, s_.dupd, s_, -v);
            if (jj >= 1 && e != kNone) book(out, k, d, e, s_.dupd, s_, v);
          }
        }
      }
    }
    return out;
  }

  Cells reclassify(const Cells& in) {
    Cells out = in;
    const Tree& tr = org_tree();
    for (const auto& [k, v] : in) {
      int j = k[size_t(s_.journal_position)];
      bool adjusting = j == s_.jour || j == s_.elim || j == s_.dupd || j == s_.dupe;
      if (!adjusting || j == kNone || local(k)) continue;
      int p = tr.parent[size_t(k[size_t(s_.organization_position)])];
      if (p == kNone) continue;
      book(out, k, p, kNone, kNone, s_, -v);
      book(out, k, p, kNone, s_.base, s_, v);
    }
    return out;
  }

  bool minus(int account) const {
    return !s_.display_signs.empty() && s_.display_signs[size_t(account)] == '-';
  }

  int period_position() const {
    if (!s_.balance) return kNone;
    for (size_t i = 0; i < s_.dims.size(); ++i)
      if (s_.dims[i].type == 'P') return int(i);
    return kNone;
  }

  // Ancestors of m (itself first) with the weight of each: the product of the signs stepped from.
  // Balance classes: 1 opening (step only from a first child), 2 closing (only from a last child).
  std::vector<std::pair<int, double>> chain(size_t pos, int m, int balance_class) const {
    const Tree& tr = trees_[pos];
    std::vector<std::pair<int, double>> out{{m, 1.0}};
    double w = 1;
    for (int a = m; tr.parent[size_t(a)] != -1;) {
      int p = tr.parent[size_t(a)];
      if (balance_class != 0) {
        int first = -1, last = -1;
        for (size_t c = 0; c < tr.parent.size(); ++c)
          if (tr.parent[c] == p) {
            if (first == -1) first = int(c);
            last = int(c);
          }
        if ((balance_class == 1 && a != first) || (balance_class == 2 && a != last)) break;
      }
      w *= weight_of_sign(sign_of(s_.dims[pos], a));
      out.push_back({p, w});
      a = p;
    }
    return out;
  }

  int balance_class(int account) const {
    const auto& types = s_.dims[size_t(s_.account_position)].account_types;
    int code = types.empty() ? 0 : types[size_t(account)];
    return code >= 19 ? 2 : code >= 11 ? 1 : 0;
  }

  Cells roll_up(const Cells& in) {
    int deepest = 0;
    for (const auto& d : s_.dims)
      for (int l : d.levels) deepest = std::max(deepest, l);
    int period = period_position();
    bool any_pass = deepest > 0 || (mode_ == Mode::kPlain && period != kNone);
    if (!any_pass) return in;
    Cells natural;
    size_t n = s_.dims.size();
    for (const auto& [k, v] : in) {
      double value = v;
      std::vector<std::vector<std::pair<int, double>>> chains(n);
      for (size_t p = 0; p < n; ++p) {
        if (int(p) == period) continue;
        if (int(p) == s_.organization_position && local(k))
          chains[p] = {{k[p], 1.0}};
        else
          chains[p] = chain(p, k[p], 0);
      }
      // Odometer over the chains; the period chain depends on the target's account.
      std::vector<size_t> at(n, 0);
      for (;;) {
        Key target(n);
        double w = 1;
        for (size_t p = 0; p < n; ++p) {
          if (int(p) == period) continue;
          target[p] = chains[p][at[p]].first;
          w *= chains[p][at[p]].second;
        }
        if (period != kNone) {
          for (const auto& [pm, pw] :
               chain(size_t(period), k[size_t(period)], balance_class(target[size_t(s_.account_position)]))) {
            target[size_t(period)] = pm;
            natural[target] += w * pw * value;
          }
        } else {
          natural[target] += w * value;
        }
        size_t p = 0;
        for (; p < n; ++p) {
          if (int(p) == period) continue;
          if (++at[p] < chains[p].size()) break;
          at[p] = 0;
        }
        if (p == n) break;
      }
    }
    Cells out;
    for (const auto& [k, v] : natural) out[k] = minus(k[size_t(s_.account_position)]) ? -v : v;
    return out;
  }

  const Setup& s_;
  Mode mode_;
  std::vector<Tree> trees_;
  bool mapped_ = false;
};

inline Cells reference_consolidate(const Setup& s, const Cells& input, Mode mode) {
  return Reference(s, mode).run(input);
}

// ---------------------------------------------------------------------------------------------
// FdbDimension records built from the specs (owned by the Dimensions object)

class Dimensions {
 public:
  explicit Dimensions(const Setup& s) {
    records_.resize(s.dims.size());
    store_.reserve(s.dims.size());
    for (size_t i = 0; i < s.dims.size(); ++i) {
      const DimensionSpec& d = s.dims[i];
      FdbDimension& r = records_[i];
      std::memset(static_cast<FdbDimensionStored*>(&r), 0, sizeof(FdbDimensionStored));
      std::memset(r.name, ' ', sizeof r.name);
      std::memcpy(r.name, d.name.data(), std::min<size_t>(d.name.size(), 32));
      int n = int(d.levels.size());
      r.member_count = n;
      r.type_letter = d.type;
      int deepest = 0;
      for (int l : d.levels) deepest = std::max(deepest, l);
      r.deepest_level = deepest;
      r.level_count = deepest + 1;
      auto& st = store_.emplace_back();
      std::vector<std::string> ids = d.ids, labels = d.labels;
      for (int m = int(ids.size()); m < n; ++m) ids.push_back(d.name + std::to_string(m));
      for (int m = int(labels.size()); m < n; ++m) labels.push_back("Member " + std::to_string(m));
      size_t idw = 1, lw = 1;
      for (auto& x : ids) idw = std::max(idw, x.size());
      for (auto& x : labels) lw = std::max(lw, x.size());
      r.id_width = int(idw);
      r.long_width = int(lw);
      st.ids.assign(idw * size_t(n), ' ');
      st.labels.assign(lw * size_t(n), ' ');
      for (int m = 0; m < n; ++m) {
        std::memcpy(&st.ids[idw * size_t(m)], ids[size_t(m)].data(), ids[size_t(m)].size());
        std::memcpy(&st.labels[lw * size_t(m)], labels[size_t(m)].data(), labels[size_t(m)].size());
      }
      r.ids = st.ids.data();
      r.long_labels = st.labels.data();
      st.levels.assign(d.levels.begin(), d.levels.end());
      r.levels = st.levels.data();
      st.signs.assign(size_t(n), 1);
      for (size_t m = 0; m < d.signs.size(); ++m) st.signs[m] = int16_t(d.signs[m]);
      r.signs = st.signs.data();
      if (!d.account_types.empty()) {
        st.types.assign(d.account_types.begin(), d.account_types.end());
        r.account_types = st.types.data();
      }
      int mapped_total = 0;
      if (!d.map_to.empty()) {
        st.map_to.assign(d.map_to.begin(), d.map_to.end());
        st.mapped_counts.assign(size_t(n), 0);
        for (int m = 0; m < n; ++m) {
          int target = d.map_to[size_t(m)];
          if (target != 0x7fff && target != m && target >= 0 && target < n) {
            ++st.mapped_counts[size_t(target)];
            ++mapped_total;
          }
        }
        r.map_to = st.map_to.data();
        r.mapped_counts = st.mapped_counts.data();
      }
      r.parent_capacity = n + 2 * mapped_total + 2;
      if (!d.remap_array.empty()) {
        st.remap.assign(d.remap_array.begin(), d.remap_array.end());
        r.remap_array = st.remap.data();
      }
    }
    for (size_t i = 0; i < s.dims.size(); ++i) {
      if (s.dims[i].remap_source != kNone)
        records_[i].remap_source = &records_[size_t(s.dims[i].remap_source)];
      records_[i].next = i + 1 < records_.size() ? &records_[i + 1] : nullptr;
    }
  }
  Dimensions(const Dimensions&) = delete;
  Dimensions& operator=(const Dimensions&) = delete;

  FdbDimension* first() { return &records_[0]; }
  FdbDimension* at(size_t i) { return &records_[i]; }
  size_t size() const { return records_.size(); }
  // Index in the original order of a record of this set.
  size_t index_of(const FdbDimension* d) const { return size_t(d - records_.data()); }

 private:
  struct Storage {
    std::string ids, labels;
    std::vector<int16_t> levels, signs, types, map_to, mapped_counts;
    std::vector<int32_t> remap;
  };
  std::vector<FdbDimension> records_;
  std::vector<Storage> store_;
};

// The handle fields a consolidation reads besides its arguments: the missing value, the special
// members and the currency settings of the setup.
inline void set_consolidation_fields(tcb* t, const Setup& s) {
  t->missing_value = s.missing_value;
  t->elim_member = s.elim;
  t->dupd_member = s.dupd;
  t->dupe_member = s.dupe;
  t->jour_member = s.jour;
  t->base_member = s.base;
  t->tota_member = s.tota;
  t->currency_position = s.currency_position;
  t->local_currency_member = s.local_currency;
  t->roll_local_currency = s.roll_local_currency;
  t->reclass_journals = s.reclass_journals;
}

}  // namespace consolidation_test
