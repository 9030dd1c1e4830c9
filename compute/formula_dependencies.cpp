/*
 * Records which cells each formula refers to and finds formulas that depend on themselves in a
 * circle. define_formula walks a compiled tree and stores each usable reference as a definition, a
 * list of dimensions with a parallel list of members, under the key "DIMENSION:MEMBER".
 * check_dependencies then starts from the keys in turn and follows the definitions depth first,
 * from cell pattern to cell pattern. Offsets and ranges need the order of members, which
 * dimension_hierarchy reads from the model once and keeps in the structure. A definition or
 * deletion that fails its check is undone by giving the key its old definitions back.
 */
#include "formula_dependencies.h"

#include <cmath>
#include <cstring>

#include "model_calls.h"
#include "voqhost/lists.h"
#include "voqhost/objects.h"
#include "voqhost/strings.h"

namespace voq::compute {
namespace {

// The sizes the tables are created with: the formula keys of a structure, the patterns on the
// current path, and the patterns already explored in one check.
constexpr int32_t kKeyTableSize = 7;
constexpr int32_t kPathSetSize = 50;
constexpr int32_t kDoneSetSize = 503;

bool same_text(std::string_view a, std::string_view b) {
  return vzstcom(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size())) == 0;
}

int position_of(const std::vector<std::string>& names, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (same_text(names[i], name)) return static_cast<int>(i);
  return -1;
}

// A key record for lookups: the text, zero-filled (cut to the area).
void fill_key(FormulaKey* key, std::string_view text) {
  // The whole area is cleared because formula_key_compare compares a fixed number of bytes, so
  // leftovers after the text would make equal keys differ. The last byte stays zero, which lets
  // the key be read back as a terminated string.
  std::memset(key->text, 0, sizeof key->text);
  if (!text.empty()) std::memcpy(key->text, text.data(), std::min(text.size(), kKeyTextCapacity - 1));
}

// Builds "ACCT:SALES" from ACCT and SALES. The text is cut to the same length as in fill_key, so
// it agrees with what the table holds.
std::string key_text(std::string_view dimension, std::string_view member) {
  std::string text;
  text.append(dimension).append(":").append(member);
  if (text.size() > kKeyTextCapacity - 1) text.resize(kKeyTextCapacity - 1);
  return text;
}

void free_definitions(FormulaDefinition* d) {
  while (d != nullptr) {
    FormulaDefinition* next = d->next;
    delete d;
    d = next;
  }
}

// structure_names and structures run in parallel: the position of a name is the position of its
// entry. Code that adds or removes one must do the same to the other.
FormulaRepositoryEntry* find_structure(FormulaRepository* repository, std::string_view name) {
  const int at = position_of(repository->structure_names, name);
  return at < 0 ? nullptr : repository->structures[static_cast<std::size_t>(at)].get();
}

// The member of a cached hierarchy, or null (also for texts longer than the key area).
HierarchyMember* find_member(DimensionHierarchy* h, std::string_view text) {
  // dimension_hierarchy refuses members of this length, so no such text can be in the table. The
  // check also keeps the copy below within the probe's key area.
  if (text.size() >= kMemberKeyCapacity) return nullptr;
  HierarchyMember probe;
  if (!text.empty()) std::memcpy(probe.key, text.data(), text.size());
  void* found = nullptr;
  return key_table_find(&h->members, &probe, &found) >= 0 ? static_cast<HierarchyMember*>(found) : nullptr;
}

DimensionHierarchy* hierarchy_of(FormulaRepositoryEntry* entry, std::string_view dimension) {
  const int h = position_of(entry->hierarchy_names, dimension);
  return h < 0 ? nullptr : entry->hierarchies[static_cast<std::size_t>(h)].get();
}

// --- Definitions ------------------------------------------------------------------------------

bool definitions_equal(const FormulaDefinition* a, const FormulaDefinition* b) {
  // Two definitions are equal when they give the same member for the same dimensions, in whatever
  // order. The search for a dimension starts at its own position i and wraps round, so lists in
  // the same order match at the first try. A dimension found with another member settles the
  // answer at once.
  const std::size_t n = a->members.size();
  if (n != b->members.size()) return false;
  for (std::size_t i = 0; i < n; ++i) {
    bool found = false;
    for (std::size_t k = 0; k < n && !found; ++k) {
      const std::size_t j = (i + k) % n;
      if (!same_text(b->dimensions[j], a->dimensions[i])) continue;
      if (b->members[j] != a->members[i]) return false;
      found = true;
    }
    if (!found) return false;
  }
  return true;
}

// The key of that text in the table, entered when absent; null when memory runs out.
FormulaKey* enter_key(KeyTable* table, std::string_view text) {
  auto* key = new (std::nothrow) FormulaKey;
  if (key == nullptr) return nullptr;
  fill_key(key, text);
  int32_t slot = 0;
  // The insert gives 0 when the key was entered and the table has taken it over, and -1 when an
  // equal key exists, whose slot it reports. In the second case the new key is deleted and the
  // existing one is returned.
  const int rc = key_table_insert(table, key, &slot);
  if (rc == 0) return key;
  delete key;
  return rc == -1 ? static_cast<FormulaKey*>(table->slots[slot]) : nullptr;
}

// Adds a definition to the key (entering the key when the table lacks it) and takes it over; one equal
// to a definition the key has is dropped. 0, or -1 out of memory (the definition is freed).
int attach_definition(FormulaRepositoryEntry* entry, std::string_view text, FormulaDefinition* definition) {
  FormulaKey* key = enter_key(&entry->keys, text);
  if (key == nullptr) {
    delete definition;
    return -1;
  }
  // A formula that names the same cell twice would otherwise make explore_definitions follow it
  // twice.
  for (FormulaDefinition* d = key->definitions; d != nullptr; d = d->next) {
    if (definitions_equal(d, definition)) {
      delete definition;
      return 0;
    }
  }
  definition->next = key->definitions;
  key->definitions = definition;
  return 0;
}

// The key's chain; the key leaves the table.
FormulaDefinition* take_definitions(KeyTable* table, std::string_view text) {
  FormulaKey probe;
  fill_key(&probe, text);
  void* found = nullptr;
  if (key_table_find(table, &probe, &found) < 0) return nullptr;
  auto* key = static_cast<FormulaKey*>(found);
  FormulaDefinition* chain = key->definitions;
  // The chain is detached before the key is removed, because release_formula_key frees the
  // definitions a key still holds, and the caller now owns this chain.
  key->definitions = nullptr;
  key_table_remove(table, &probe);
  return chain;
}

// Gives the key (entered when absent) this chain, replacing its own. 0, or -1 out of memory.
int put_definitions(KeyTable* table, std::string_view text, FormulaDefinition* chain) {
  FormulaKey* key = enter_key(table, text);
  if (key == nullptr) return -1;
  // Putting back the chain the key already has must not free it.
  if (key->definitions != chain) free_definitions(key->definitions);
  key->definitions = chain;
  return 0;
}

// The state collect_references carries from node to node. found tells a formula with cell
// references from a constant one, and own_dimension becomes 1 once a reference names the dimension
// of the key itself. own is a view into key, so key must not change after own is set.
struct DefinitionWalk {
  FormulaRepositoryEntry* structure = nullptr;
  std::string key;
  std::string_view own;  // the key's dimension
  int32_t error = 0;
  int32_t found = 0;
  ComputeContext* context = nullptr;
  int32_t own_dimension = 0;
};

void add_dimension(FormulaDefinition* d, std::string_view name, DefinitionWalk* walk) {
  d->dimensions.emplace_back(name);
  if (same_text(name, walk->own)) walk->own_dimension = 1;
}

// A usable member pair has two children, the dimension name and then the member.
bool is_pair(const FormulaNode* p) {
  return p != nullptr && p->opcode == kOpMemberPair && p->children != nullptr && p->children->next != nullptr;
}

// A range's two ends: the first end's pairs, and the member along which the range runs replaced by
// ":earlier:later" (both on one level of the cached hierarchy). False when the range cannot be used.
bool add_range(FormulaDefinition* d, const FormulaNode* first, const FormulaNode* second,
               DefinitionWalk* walk) {
  // The first end supplies all dimensions and members. The second end can only change a member
  // given here: a dimension that the first end lacks makes the range unusable.
  for (const FormulaNode* p = first->children; p != nullptr; p = p->next) {
    if (!is_pair(p)) return false;
    add_dimension(d, p->children->text_view(), walk);
    d->members.emplace_back(p->children->next->text_view());
  }
  if (second == nullptr || second->opcode != kOpRangeEnd) return false;
  for (const FormulaNode* q = second->children; q != nullptr; q = q->next) {
    if (!is_pair(q)) return false;
    const std::string_view dim = q->children->text_view(), member = q->children->next->text_view();
    const int at = position_of(d->dimensions, dim);
    if (at < 0) return false;
    std::string& own = d->members[static_cast<std::size_t>(at)];
    // A dimension in which both ends agree keeps its plain member.
    if (own == member) continue;
    if (dimension_hierarchy(dim, walk->structure, walk->context) != 0) return false;
    DimensionHierarchy* h = hierarchy_of(walk->structure, dim);
    if (h == nullptr) return false;
    HierarchyMember* a = find_member(h, own);
    HierarchyMember* b = find_member(h, member);
    if (a == nullptr || b == nullptr || a->level != b->level) return false;
    // The ends may be written in either order. A range from Mar to Jan is stored as ":Jan:Mar",
    // because next_pattern only steps forward from the first name to the second.
    if (b->position < a->position) std::swap(a, b);
    own = std::string(":") + a->key + ":" + b->key;
    break;
  }
  return true;
}

// Builds one definition from the children of a reference or range node. The result is null without
// an error when nothing usable is found; only a failed allocation sets walk->error.
FormulaDefinition* reference_definition(const FormulaNode* node, DefinitionWalk* walk) {
  auto* d = new (std::nothrow) FormulaDefinition;
  if (d == nullptr) {
    walk->error = 1;
    return nullptr;
  }
  bool ok = true;
  for (const FormulaNode* c = node->children; c != nullptr && ok; c = c->next) {
    if (c->opcode == kOpMemberPair && is_pair(c)) {
      add_dimension(d, c->children->text_view(), walk);
      d->members.emplace_back(c->children->next->text_view());
      walk->found = 1;
    } else if (c->opcode == kOpRelativeRef && c->children != nullptr) {
      const FormulaNode* name = c->children;
      const FormulaNode* sub = name->next;
      // r is the parsed tree that compile_formula hung under the reference node. Its first child
      // gives the direction and its second the count, so "$TIME-1" is stored as member "-1" of
      // TIME.
      const FormulaNode* r = sub != nullptr ? sub->children : nullptr;
      if (r == nullptr || r->children == nullptr || r->children->next == nullptr) continue;
      add_dimension(d, name->text_view(), walk);
      // Loads the hierarchy that first_pattern will step through. The return value is not needed
      // here: if loading fails, first_pattern finds no hierarchy and the check ends with -1.
      dimension_hierarchy(name->text_view(), walk->structure, walk->context);
      const double v = r->children->next->number;
      // A special value, or one too large for the 32-bit integer, counts as 0, since converting it
      // would be undefined.
      const int32_t offset = host_is_special(v) || std::fabs(v) >= 2147483648.0 ? 0 : static_cast<int32_t>(v);
      d->members.push_back((r->children->opcode == kOpOffsetMinus ? "-" : "+") + std::to_string(offset));
      walk->found = 1;
    } else if (c->opcode == kOpLabelRef) {
      continue;
    } else if (c->opcode == kOpRangeEnd) {
      ok = add_range(d, c, c->next, walk);
      if (ok) walk->found = 1;
      c = c->next;  // the second end is done
      if (c == nullptr) break;
    } else {
      ok = false;
    }
  }
  if (!ok || d->members.empty()) {
    delete d;
    return nullptr;
  }
  return d;
}

// Called for every node of the tree. Once an error is set the remaining nodes are passed over, as
// define_formula will discard the key's new definitions anyway.
void collect_references(const FormulaNode* node, DefinitionWalk* walk) {
  if (walk->error != 0 || (node->opcode != kOpReference && node->opcode != kOpRange)) return;
  if (FormulaDefinition* d = reference_definition(node, walk))
    if (attach_definition(walk->structure, walk->key, d) != 0) walk->error = 1;
}

// --- Patterns ---------------------------------------------------------------------------------

struct CellPattern {
  std::vector<std::string> values;
  std::vector<int16_t> flags;
};

// Tells only equal (0) from different (-1). It gives no order, so it cannot be used for sorting.
int pattern_compare(const void* a, const void* b) {
  const auto* p = static_cast<const CellPattern*>(a);
  const auto* q = static_cast<const CellPattern*>(b);
  if (p->flags != q->flags) return -1;
  for (std::size_t i = 0; i < p->flags.size(); ++i)
    if (p->flags[i] == 1 && !same_text(p->values[i], q->values[i])) return -1;
  return 0;
}

// Multiplies two sampled characters of each flagged value. "SALES" has length 5, so positions 1
// and 3 are taken: "A" (65) times "E" (69) gives 4485. Different patterns often share a hash, and
// pattern_compare decides between them.
uint32_t pattern_hash(const void* pattern) {
  const auto* p = static_cast<const CellPattern*>(pattern);
  uint32_t h = 1;
  for (std::size_t i = 0; i < p->flags.size(); ++i) {
    if (p->flags[i] != 1) continue;
    const std::string& v = p->values[i];
    const std::size_t l = v.size();
    const auto at = [&](std::size_t k) {
      return k < l ? static_cast<uint32_t>(static_cast<unsigned char>(v[k])) : 0u;
    };
    h *= at(l / 4);
    h *= at(3 * (l / 4));
  }
  return h;
}

void release_pattern(void* pattern) {
  delete static_cast<CellPattern*>(pattern);
}

// The integer after a sign: the digits that follow, 0 when there are none.
int32_t offset_count(std::string_view text) {
  int64_t v = 0;
  // Index 0 is the sign, so "-12" gives 12. The limit is tested after each digit, which keeps the
  // 64-bit sum from overflowing, and a number above INT32_MAX gives 0.
  for (std::size_t i = 1; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + (text[i] - '0');
    if (v > INT32_MAX) return 0;
  }
  return static_cast<int32_t>(v);
}

// Turns a definition into the first cell pattern it covers, starting from q as a copy of the
// parent. The result is 0 when q is ready, 1 when an offset leads past the end of its level, so
// that there is no such cell, and -1 when a range or offset cannot be resolved.
int first_pattern(CellPattern* q, const CellPattern& parent, const FormulaDefinition* def,
                  FormulaRepositoryEntry* entry) {
  for (std::size_t j = 0; j < def->members.size(); ++j) {
    const std::string& m = def->members[j];
    const int d = position_of(entry->dimensions, def->dimensions[j]);
    if (!m.empty() && m[0] == ':') {
      if (d < 0) return -1;
      const std::size_t second = m.find(':', 1);
      if (second == std::string::npos) return -1;
      // A range starts at its earlier end: ":Jan:Mar" gives Jan, and next_pattern goes on from
      // there.
      q->values[static_cast<std::size_t>(d)] = m.substr(1, second - 1);
    } else if (!m.empty() && (m[0] == '-' || m[0] == '+')) {
      DimensionHierarchy* h = hierarchy_of(entry, def->dimensions[j]);
      if (d < 0 || h == nullptr) return -1;
      const auto ud = static_cast<std::size_t>(d);
      const bool back = m[0] == '-';
      // The parent leaves this dimension open, so the offset has no single starting member. The
      // walk begins at one end of the top level, the last member for "-" and the first for "+",
      // and next_pattern takes it through the others.
      if (parent.values[ud] == kBlankMarker) {
        HierarchyMember* start = back ? h->last_at_level[0] : h->first_at_level[0];
        if (start == nullptr) return -1;
        q->values[ud] = start->key;
        q->flags[ud] = 1;
      } else {
        HierarchyMember* at = find_member(h, q->values[ud]);
        if (at == nullptr) return -1;
        // With a fixed parent the offset is counted along the parent's level. "-1" from Mar gives
        // the member just before Mar, even if that one has another parent in the hierarchy.
        for (int32_t n = offset_count(m); n > 0 && at != nullptr; --n)
          at = back ? at->prev_at_level : at->next_at_level;
        if (at == nullptr) return 1;
        q->values[ud] = at->key;
      }
    } else if (d >= 0) {
      // A plain member replaces the parent's value. A dimension that the structure does not have
      // is passed over here, while for a range or an offset it is a failure.
      q->values[static_cast<std::size_t>(d)] = m;
      q->flags[static_cast<std::size_t>(d)] = 1;
    }
  }
  return 0;
}

// Moves q in place to another cell of the same definition. The result is 1 after a step; 0 ends
// the walk, and q must not be used after that.
int next_pattern(CellPattern* q, const CellPattern& parent, const FormulaDefinition* def,
                 FormulaRepositoryEntry* entry) {
  for (std::size_t j = 0; j < def->members.size(); ++j) {
    const std::string& m = def->members[j];
    // Plain members stand for one cell, so only ranges and offsets can step.
    if (m.empty() || (m[0] != ':' && m[0] != '-' && m[0] != '+')) continue;
    const int d = position_of(entry->dimensions, def->dimensions[j]);
    DimensionHierarchy* h = hierarchy_of(entry, def->dimensions[j]);
    if (d < 0 || h == nullptr) return 0;
    const auto ud = static_cast<std::size_t>(d);
    if (m[0] == ':') {
      HierarchyMember* at = find_member(h, q->values[ud]);
      if (at == nullptr) return 0;
      const std::string last = m.substr(m.find(':', 1) + 1);
      // For ":Jan:Mar" a value of Feb moves on to the following member of the level. At Mar the
      // range is used up, and the next entry of the definition gets its turn.
      if (at->key != last) {
        if (at->next_at_level == nullptr) return 0;
        q->values[ud] = at->next_at_level->key;
        return 1;
      }
      continue;
    }
    // From a fixed parent member an offset names exactly one cell, which first_pattern has already
    // set.
    if (parent.values[ud] != kBlankMarker) continue;
    HierarchyMember* at = find_member(h, q->values[ud]);
    if (at == nullptr) return 0;
    const bool back = m[0] == '-';
    HierarchyMember* step = back ? at->prev_at_level : at->next_at_level;
    if (step != nullptr) {
      q->values[ud] = step->key;
      return 1;
    }
    // When a level is used up the walk continues one level deeper. With years on level 0 and
    // quarters on level 1, a forward walk goes from the last year to the first quarter, and a
    // backward one from the first year to the last quarter.
    if (at->level < h->levels - 1) {
      HierarchyMember* below = back ? h->last_at_level[static_cast<std::size_t>(at->level + 1)]
                                    : h->first_at_level[static_cast<std::size_t>(at->level + 1)];
      if (below != nullptr) {
        q->values[ud] = below->key;
        return 1;
      }
    }
    if (back) {
      q->values[ud] = h->last_at_level[0]->key;
    } else {
      q->values[ud] = h->first_at_level[0]->key;
      return 0;
    }
  }
  return 0;
}

// Finds the formula that computes the cells of a pattern. If several dimensions have a formula for
// their value, the first in entry->dimensions wins, an order that create_structure takes from
// model_dim_precedence. Null means that the cells depend on nothing further.
FormulaKey* key_for_pattern(const CellPattern& q, FormulaRepositoryEntry* entry) {
  FormulaKey probe;
  for (std::size_t i = 0; i < entry->dimensions.size(); ++i) {
    fill_key(&probe, key_text(entry->dimensions[i], q.values[i]));
    void* found = nullptr;
    if (key_table_find(&entry->keys, &probe, &found) >= 0) return static_cast<FormulaKey*>(found);
  }
  return nullptr;
}

// Follows the definitions of k for the cells in parent. The result is 0 when no circle is reached,
// 1 for a circle, and -1 on failure. path holds the patterns of the calls now in progress, and
// done those entered at some time during this check.
int explore_definitions(FormulaRepositoryEntry* entry, FormulaKey* k, KeyTable* path,
                        const CellPattern& parent, KeyTable* done) {
  for (const FormulaDefinition* def = k->definitions; def != nullptr; def = def->next) {
    // Dimensions that the definition does not name keep the parent's values.
    CellPattern q = parent;
    const int first = first_pattern(&q, parent, def, entry);
    if (first < 0) return -1;
    if (first == 1) continue;
    do {
      if (FormulaKey* f = key_for_pattern(q, entry)) {
        // The path must be tested before done, because a pattern on the path is also in done and
        // would otherwise be passed over as explored. If A refers to B and B to A, a start at A
        // puts B on the path, then A, and the second insert of B fails with -1: a circle.
        const int rc = key_table_insert(path, &q, nullptr);
        if (rc == -2) return -1;
        if (rc == -1) {
          key_table_remove(path, &q);
          return 1;
        }
        // done outlives this call, so it gets its own copy, which release_pattern frees. The path
        // holds only the address of q.
        auto* copy = new (std::nothrow) CellPattern(q);
        if (copy == nullptr) {
          key_table_remove(path, &q);
          return -1;
        }
        const int added = key_table_insert(done, copy, nullptr);
        if (added != 0) delete copy;
        if (added == -2) {
          key_table_remove(path, &q);
          return -1;
        }
        // A pattern that was in done already has been explored without a circle, so it is not
        // entered again. This keeps shared references from multiplying the work.
        if (added == 0) {
          const int r = explore_definitions(entry, f, path, q, done);
          if (r != 0) {
            key_table_remove(path, &q);
            return r;
          }
        }
        // q has to leave the path before next_pattern changes it, since the table refers to q
        // itself and would no longer find the old pattern.
        key_table_remove(path, &q);
      }
    } while (next_pattern(&q, parent, def, entry) == 1);
  }
  return 0;
}

FormulaRepository* repository_with_structure(std::string_view name, ComputeContext* ctx, int32_t option,
                                             FormulaRepositoryEntry** entry) {
  FormulaRepository* repository = formula_repository();
  if (repository == nullptr) return nullptr;
  *entry = find_structure(repository, name);
  // A structure is created when it is first named. option goes through to the _CREATE_DEP_STRUCT_
  // method: define_formula passes 0 and delete_formula 1.
  if (*entry == nullptr) {
    const int32_t at = create_structure(name, repository, ctx, option);
    if (at < 0) return nullptr;
    *entry = repository->structures[static_cast<std::size_t>(at)].get();
  }
  return repository;
}

}  // namespace

// --- Callbacks and records --------------------------------------------------------------------

int formula_key_compare(const void* a, const void* b) {
  return std::memcmp(static_cast<const FormulaKey*>(a)->text, static_cast<const FormulaKey*>(b)->text,
                     kKeyCompareLength);
}

int member_key_compare(const void* a, const void* b) {
  return std::memcmp(static_cast<const HierarchyMember*>(a)->key, static_cast<const HierarchyMember*>(b)->key,
                     kMemberKeyCapacity);
}

uint32_t formula_key_hash(const void* key) {
  const auto* k = static_cast<const FormulaKey*>(key);
  // The extra zero byte ends the text for text_key_hash even when the key fills its whole area.
  char text[kKeyTextCapacity + 1] = {};
  std::memcpy(text, k->text, kKeyTextCapacity);
  return text_key_hash(text);
}

uint32_t member_key_hash(const void* key) {
  const auto* m = static_cast<const HierarchyMember*>(key);
  char text[kMemberKeyCapacity + 1] = {};
  std::memcpy(text, m->key, kMemberKeyCapacity);
  return text_key_hash(text);
}

// The table's release callback: a key takes its chain of definitions with it. Code that wants to
// keep the chain must detach it first, as take_definitions does.
void release_formula_key(void* key) {
  auto* k = static_cast<FormulaKey*>(key);
  free_definitions(k->definitions);
  delete k;
}

void release_member(void* member) {
  delete static_cast<HierarchyMember*>(member);
}

DimensionHierarchy::~DimensionHierarchy() {
  // The table owns the members. The level lists and the parent, child and neighbour links only
  // point to them, so nothing else is freed here.
  key_table_free(&members);
}

FormulaRepositoryEntry::~FormulaRepositoryEntry() {
  key_table_free(&keys);
}

// --- Structures -------------------------------------------------------------------------------

int32_t create_structure(std::string_view name, FormulaRepository* repository, ComputeContext* ctx,
                         int32_t option) {
  if (ctx->model == nullptr || ctx->compute_object == nullptr) return -1;
  auto entry = std::make_unique<FormulaRepositoryEntry>();
  if (key_table_create(&entry->keys, kKeyTableSize, &entry->keys, nullptr, &formula_key_compare,
                       &formula_key_hash, &release_formula_key) != 0)
    return -1;
  HostListRecord* list = nullptr;
  const int32_t list_id = host_list_create(&list, nullptr, 'L');
  if (list_id == 0) return -1;
  const int rc = model_dim_precedence(ctx, list_id);
  for (const HostListItem* item = list->first_item; item != nullptr; item = item->next)
    if (item->is_character()) entry->dimensions.push_back(host_trim(item->text(), item->text_length()));
  // The list is deleted before rc is looked at, so that a failed call does not leave it behind.
  host_list_delete_by_id(list_id, 1, nullptr);
  if (rc != 0 || entry->dimensions.empty()) return -1;

  // The structure is entered in the repository before the method is sent, so that work done inside
  // the method can find it by name. If the send fails or the method returns a nonzero result, it
  // is taken out again.
  repository->structure_names.emplace_back(name);
  repository->structures.push_back(std::move(entry));
  const auto position = static_cast<int32_t>(repository->structures.size() - 1);

  // A class derived from the compute class may fill the new structure.
  EnvironmentRecord* env = ctx->environment;
  TaskAnchor* anchor = env != nullptr && env->task_anchor != nullptr ? env->task_anchor : host_current_task();
  CallContext block;
  block.count = 6;
  block.environment = env;
  std::string text(name.substr(0, 39));
  double model_number = ctx->model->id;
  double result = 0;
  double option_number = option;
  uint8_t status = 0;
  static constexpr std::string_view kMethod = "_CREATE_DEP_STRUCT_";
  const int sent =
      host_method_send(anchor, env != nullptr ? env->environment_handle : nullptr, ctx->compute_object,
                       kSendByName, kMethod.data(), static_cast<int32_t>(kMethod.size()), &block, kGroupText,
                       text.data(), static_cast<int>(text.size()), &status, kGroupNumber, &model_number,
                       &status, kGroupNumberResult, &result, &status, kGroupNumber, &option_number, &status);
  if (sent != 0 || result != 0) {
    repository->structure_names.pop_back();
    repository->structures.pop_back();
    return -1;
  }
  return position;
}

int32_t dimension_hierarchy(std::string_view dimension, FormulaRepositoryEntry* entry, ComputeContext* ctx) {
  // Each dimension is read from the model once per structure; later calls return here.
  if (position_of(entry->hierarchy_names, dimension) >= 0) return 0;
  HostListRecord* list = nullptr;
  const int32_t list_id = host_list_create(&list, nullptr, 'L');
  if (list_id == 0) return -1;
  std::vector<std::string> members;
  int32_t levels = 0;
  // Both results are combined and tested only after the host list has been deleted.
  const bool read =
      model_dim_values(ctx, dimension, list_id) == 0 && model_number_of_levels(ctx, dimension, &levels) == 0;
  for (const HostListItem* item = list->first_item; item != nullptr; item = item->next)
    if (item->is_character()) members.push_back(host_trim(item->text(), item->text_length()));
  host_list_delete_by_id(list_id, 1, nullptr);
  if (!read) return -1;

  auto h = std::make_unique<DimensionHierarchy>();
  h->levels = levels;
  h->first_at_level.assign(static_cast<std::size_t>(levels), nullptr);
  h->last_at_level.assign(static_cast<std::size_t>(levels), nullptr);
  // Leaves about a fifth of the table free: 100 members give 126 slots.
  const auto size = static_cast<int32_t>(std::ceil(1.25 * static_cast<double>(members.size()))) + 1;
  if (key_table_create(&h->members, size, &h->members, nullptr, &member_key_compare, &member_key_hash,
                       &release_member) != 0)
    return -1;
  for (const std::string& text : members) {
    int32_t level = 0;
    // A member that does not fit the key area, or whose level exceeds the number of levels, fails
    // the whole load.
    if (text.size() >= kMemberKeyCapacity || model_dim_value_level(ctx, dimension, text, &level) != 0 ||
        level > levels)
      return -1;
    auto* m = new (std::nothrow) HierarchyMember;
    if (m == nullptr) return -1;
    std::memcpy(m->key, text.data(), text.size());
    // The model counts levels from 1, the level arrays from 0.
    m->level = level - 1;
    // A member that occurs twice is refused by the table and fails the load. After a successful
    // insert the table owns m, so later code must not delete it.
    if (key_table_insert(&h->members, m, nullptr) != 0) {
      delete m;
      return -1;
    }
    const auto l = static_cast<std::size_t>(m->level);
    // The parent is the last member seen one level up, which works only if the list names each
    // parent before its children. For Q1, Jan, Feb, Q2, Apr the parent of Apr is Q2. Feb and Apr
    // become neighbours on their level but not siblings, since their parents differ.
    if (l > 0 && h->last_at_level[l - 1] != nullptr) {
      m->parent = h->last_at_level[l - 1];
      if (m->parent->first_child == nullptr) m->parent->first_child = m;
    }
    if (h->first_at_level[l] == nullptr) h->first_at_level[l] = m;
    if (HierarchyMember* last = h->last_at_level[l]) {
      m->position = last->position + 1;
      last->next_at_level = m;
      m->prev_at_level = last;
      if (last->parent == m->parent) last->has_next_sibling = m->has_prev_sibling = 1;
    }
    h->last_at_level[l] = m;
  }
  // The hierarchy is entered only when it is complete. After a failure nothing is cached, and the
  // next call reads the model again.
  entry->hierarchy_names.emplace_back(dimension);
  entry->hierarchies.push_back(std::move(h));
  return 0;
}

// Replaces the definitions of one formula key. The result is 0, -1 when there is no structure, -2
// when the formula is refused, or -3 when a definition could not be built or stored. Every failure
// after the old chain has been taken out goes through restore.
int32_t define_formula(std::string_view dimension, std::string_view member, std::string_view structure,
                       const FormulaNode* tree, int32_t option, ComputeContext* ctx) {
  FormulaRepositoryEntry* entry = nullptr;
  if (repository_with_structure(structure, ctx, 0, &entry) == nullptr) return -1;
  DefinitionWalk walk;
  walk.structure = entry;
  walk.key = key_text(dimension, member);
  // For "ACCT:SALES" this is a view of "ACCT", so it has to follow the assignment of walk.key.
  walk.own = std::string_view(walk.key).substr(0, walk.key.find(':'));
  walk.context = ctx;
  // The old definitions leave the table first, so that the check below sees only the new ones.
  // Until the function ends they belong to this call.
  FormulaDefinition* old = take_definitions(&entry->keys, walk.key);
  // Undoes the new definition and gives the key its old one back.
  const auto restore = [&](int32_t code) {
    // If the key had no definitions before, it is simply gone again afterwards. If the old chain
    // cannot be put back, it is freed here, as nobody else owns it.
    free_definitions(take_definitions(&entry->keys, walk.key));
    if (old != nullptr && put_definitions(&entry->keys, walk.key, old) != 0) free_definitions(old);
    return code;
  };
  walk_tree_in_order(const_cast<FormulaNode*>(tree),
                     [&](FormulaNode* node) { collect_references(node, &walk); });
  if (walk.error != 0) return restore(-3);
  // A formula without cell references still gets a definition, with the constant marker for each
  // dimension. Without it the key, which was removed above, would not return to the table, and the
  // structure would not know of the formula.
  if (walk.found == 0) {
    auto* constant = new (std::nothrow) FormulaDefinition;
    if (constant == nullptr) return restore(-3);
    constant->dimensions = entry->dimensions;
    constant->members.assign(entry->dimensions.size(), std::string(kConstMarker));
    if (attach_definition(entry, walk.key, constant) != 0) return restore(-3);
  } else if (walk.own_dimension == 0) {
    return restore(-2);
  }
  // The check covers the whole structure, so a circle among other keys also refuses this formula.
  // With another option it is skipped, and a circle stays until a later check finds it.
  if (option == 0) {
    FormulaKey* failing = nullptr;
    if (check_dependencies(entry, &failing) != 0) return restore(-2);
  }
  free_definitions(old);
  return 0;
}

int32_t delete_formula(std::string_view dimension, std::string_view member, std::string_view structure,
                       ComputeContext* ctx) {
  FormulaRepositoryEntry* entry = nullptr;
  if (repository_with_structure(structure, ctx, 1, &entry) == nullptr) return 0;
  const std::string text = key_text(dimension, member);
  FormulaDefinition* chain = take_definitions(&entry->keys, text);
  FormulaKey* failing = nullptr;
  // Removing a formula can also create a circle: key_for_pattern then falls through to a formula
  // of a later dimension for the same cells, and new dependencies come into play. In that case the
  // deletion is undone and the result is -1.
  if (check_dependencies(entry, &failing) == 0) {
    free_definitions(chain);
    return 0;
  }
  if (chain != nullptr && put_definitions(&entry->keys, text, chain) != 0) free_definitions(chain);
  return -1;
}

void delete_structures(const std::vector<std::string>& names) {
  FormulaRepository* repository = existing_repository();
  if (repository == nullptr) return;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    const int at = position_of(repository->structure_names, *it);
    if (at < 0) continue;
    // Name and entry are erased at the same index to keep the two lists parallel. Erasing the
    // entry frees its keys, definitions and hierarchies.
    repository->structure_names.erase(repository->structure_names.begin() + at);
    repository->structures.erase(repository->structures.begin() + at);
  }
}

int32_t check_structure(std::string_view structure, std::string* first, std::string* second) {
  FormulaRepository* repository = existing_repository();
  FormulaRepositoryEntry* entry = repository != nullptr ? find_structure(repository, structure) : nullptr;
  if (entry == nullptr) return -1;
  FormulaKey* failing = nullptr;
  const int32_t result = check_dependencies(entry, &failing);
  // first and second are set only for a circle: the key "ACCT:SALES" gives "ACCT" and "SALES". For
  // every other result they keep what the caller had in them.
  if (result == 1 && failing != nullptr) {
    const std::string_view text(failing->text);
    const std::size_t colon = text.find(':');
    *first = std::string(text.substr(0, colon));
    *second = colon == std::string_view::npos ? std::string() : std::string(text.substr(colon + 1));
  }
  return result;
}

// Looks for a circle from each key in turn and stops at the first problem: 0 for none, 1 for a
// circle, -1 for a failure. The failing key is where the search started; it may only lead into the
// circle without being part of it.
int32_t check_dependencies(FormulaRepositoryEntry* entry, FormulaKey** failing) {
  *failing = nullptr;
  const std::size_t n = entry->dimensions.size();
  CellPattern p;
  p.values.assign(n, std::string(kBlankMarker));
  p.flags.assign(n, 0);
  KeyTable path, done;
  // The path table gets no release callback, since its entries are local patterns of
  // explore_definitions. done owns its copies and frees them.
  if (key_table_create(&path, kPathSetSize, &path, nullptr, &pattern_compare, &pattern_hash, nullptr) != 0)
    return -1;
  if (key_table_create(&done, kDoneSetSize, &done, nullptr, &pattern_compare, &pattern_hash,
                       &release_pattern) != 0) {
    key_table_free(&path);
    return -1;
  }
  int32_t result = 0;
  int32_t index = -1;
  while (void* item = key_table_next(&entry->keys, &index)) {
    auto* k = static_cast<FormulaKey*>(item);
    const std::string_view text(k->text);
    const std::size_t colon = text.find(':');
    const int d =
        colon == std::string_view::npos ? -1 : position_of(entry->dimensions, text.substr(0, colon));
    if (d < 0) {
      // A key without a colon, or whose dimension the structure lacks.
      result = -1;
      *failing = k;
      break;
    }
    const auto ud = static_cast<std::size_t>(d);
    // Only the dimension of the key is fixed; all others stay blank, which stands for every
    // member.
    p.values[ud] = std::string(text.substr(colon + 1));
    p.flags[ud] = 1;
    const int r = explore_definitions(entry, k, &path, p, &done);
    if (r != 0) {
      result = r;
      *failing = k;
      break;
    }
    // The pattern is blank again for the next key, which may belong to another dimension.
    p.values[ud] = std::string(kBlankMarker);
    p.flags[ud] = 0;
    // Empties the path for the next key without releasing entries. done is kept, so a pattern
    // explored from an earlier key is not explored again.
    std::memset(path.states, 0, sizeof(int16_t) * static_cast<std::size_t>(path.size));
    path.count = 0;
  }
  key_table_free(&path);
  key_table_free(&done);
  return result;
}

}  // namespace voq::compute
