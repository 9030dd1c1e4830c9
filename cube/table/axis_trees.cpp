// Axis trees: the row tree and the column tree of a table, built lazily from the combinations of
// the side's real classes in the table's cells and from the statistic tree of its pseudo-classes.
//
// State owned here: a table's row_tree, column_tree, the two statistic work trees (empty between
// rebuilds), the free lists of released nodes and the blocks nodes are carved from. Invariants:
//   1. Every level's first node is its AxisLevel head; every node's `level` names that head.
//   2. The levels of a tree follow the side's displayed classes in display order; after a build
//      every level has its arrays, visible_nodes listing the visible nodes in sibling order.
//   3. A side marked dirty (kTableRowsDirty, kTableColumnsDirty) is rebuilt before it is read.
#include <algorithm>
#include <cstring>
#include <vector>

#include "cube/computed/computed_program.h"
#include "cube/drill/drill_state.h"
#include "cube/statistics/derived_statistics.h"
#include "cube/table/tables.h"
#include "voqhost/memory.h"
#include "voqhost/messages.h"
#include "voqhost/program_runtime.h"

namespace voq::cube {

namespace {

// Tells the classes whose values come from the statistic tree from the real classes, whose values
// come from the combinations in the cells. An entry with either flag counts.
bool is_pseudo(const TableClassEntry* e) {
  return (e->flags & (kEntryAnalysis | kEntryStatistics)) != 0;
}

// Room for one item of `size` bytes carved from the table's blocks; null after 146/3.
void* carve(TableRecord* table, AxisBlocks* blocks, std::size_t size) {
  // Room is counted in items, not bytes, so one AxisBlocks must serve a single item size:
  // level_blocks for AxisLevel, node_blocks for AxisNode. A new block is taken just when the last
  // one is used up, and a failed allocation leaves the counters as they were.
  if (blocks->left == 0) {
    constexpr int32_t kFirstBlock = 16, kLargestBlock = 8192;
    // With `next` at 0 the first block holds 16 items, then 32, 64 and so on, doubling until the
    // cap of 8192.
    const int32_t items = std::max(blocks->next, kFirstBlock);
    void* block = ymalloc(table->cells->pool, size * static_cast<std::size_t>(items));
    if (block == nullptr) {
      out_of_memory();
      return nullptr;
    }
    blocks->room = static_cast<char*>(block);
    blocks->left = items;
    blocks->next = std::min(2 * items, kLargestBlock);
  }
  void* item = blocks->room;
  blocks->room += size;
  --blocks->left;
  return item;
}

// Gives a fresh node: kind 1 a level head whose parent is `node`, kind 0 a plain node in `node`'s
// level. Null after 146/3.
AxisNode* alloc_axis_node(ZellModelRecord* model, TableRecord* table, AxisNode* node, int kind) {
  // Released nodes are taken from the table's free list before room is carved. Either way the node
  // starts from default values, apart from the owner of a reused level. For kind 0 `node` must not
  // be null, since the new node takes its level from it; for kind 1 null means a top level.
  AxisNode* fresh = nullptr;
  if (kind == 1) {
    AxisLevel* level = table->free_levels;
    if (level != nullptr) {
      table->free_levels = static_cast<AxisLevel*>(level->next);
      --table->free_level_count;
      // The owner outlives the reset below, so a reused level may still name its former owner.
      // Readers therefore have to look at a node's kNodeExpansion or kNodeExplodeSubModel flag
      // before they use it.
      void* owner = level->owner;
      *level = AxisLevel();
      level->owner = owner;
    } else {
      void* room = carve(table, &table->level_blocks, sizeof(AxisLevel));
      if (room == nullptr) return nullptr;
      level = new (room) AxisLevel();
    }
    // A head is its own level, so `node->level` works for the first sibling just as for the later
    // ones.
    level->level = level;
    level->flags = kNodeLevelHead;
    level->parent = node;
    fresh = level;
  } else {
    AxisNode* plain = table->free_nodes;
    if (plain != nullptr) {
      table->free_nodes = plain->next;
      --table->free_node_count;
      *plain = AxisNode();
    } else {
      void* room = carve(table, &table->node_blocks, sizeof(AxisNode));
      if (room == nullptr) return nullptr;
      plain = new (room) AxisNode();
    }
    plain->level = node->level;
    fresh = plain;
  }
  // The owner is an untyped pointer: the table here, the model in the next step. The node flag set
  // along with it tells a reader which type to cast it to.
  if ((model->flags & kModelBuildingExpansion) != 0) {
    fresh->flags |= kNodeExpansion;
    fresh->level->owner = table;
  }
  if ((model->flags & kModelExplodeSubModel) != 0) {
    fresh->flags |= kNodeExplodeSubModel;
    fresh->level->owner = model;
  }
  return fresh;
}

// Makes the head, which is also the first value of the level, so the count starts at 1. The
// parent's child pointer is overwritten, so the parent must not have a level yet; without a parent
// the caller has to store the result as the tree's top.
AxisLevel* new_level(ZellModelRecord* model, TableRecord* table, AxisNode* parent, ClassDescriptor* d,
                     int32_t value, uint16_t flags) {
  auto* level = static_cast<AxisLevel*>(alloc_axis_node(model, table, parent, 1));
  if (level == nullptr) return nullptr;
  level->descriptor = d;
  level->value = value;
  level->flags |= flags;
  level->node_count = 1;
  if (parent != nullptr) parent->child = level;
  return level;
}

// `tail` must be the last sibling, because its next pointer is overwritten and nodes behind it
// would be lost. The level's arrays are not extended here; build_level_arrays fills them once the
// chain is complete.
AxisNode* append_node(ZellModelRecord* model, TableRecord* table, AxisNode* tail, int32_t value,
                      uint16_t flags) {
  AxisNode* node = alloc_axis_node(model, table, tail, 0);
  if (node == nullptr) return nullptr;
  node->value = value;
  node->flags |= flags;
  tail->next = node;
  ++node->level->node_count;
  return node;
}

// Finds `value` in the level below `parent` (the top level at *top when parent is null), searching
// from `hint` when it lies in that level; appends it when absent.
AxisNode* add_value_node(ZellModelRecord* model, TableRecord* table, AxisLevel** top, AxisNode* parent,
                         ClassDescriptor* d, int32_t value, uint16_t flags, AxisNode* hint) {
  // New values go to the end, so siblings stand in the order in which they first arrive.
  AxisLevel* level = parent != nullptr ? parent->child : *top;
  if (level == nullptr) {
    level = new_level(model, table, parent, d, value, flags);
    if (level != nullptr && parent == nullptr) *top = level;
    return level;
  }
  // The hint is the node last reached at this depth and may sit under another parent; then the
  // search starts at the head. From a valid hint it runs forward only: with siblings 0, 2, 5 and
  // the hint at 2, value 5 is found, but 0 would be appended a second time. Hints thus rely on
  // values arriving in sibling order.
  AxisNode* node = (hint != nullptr && hint->level == level) ? hint : level;
  AxisNode* tail = node;
  for (; node != nullptr; node = node->next) {
    if (node->value == value) return node;
    tail = node;
  }
  return append_node(model, table, tail, value, flags);
}

// Copies the values of a statistic-tree sibling chain into the (empty) level below parent (the
// top level at *top when parent is null).
int copy_level_values(ZellModelRecord* model, TableRecord* table, AxisLevel** top, AxisNode* parent,
                      const AxisLevel* source) {
  // The head is made from the first source node and the others are appended, which keeps the
  // source order. On failure the part copied so far stays linked to the parent or to *top, so that
  // the caller can free it with the tree.
  AxisNode* tail = nullptr;
  for (const AxisNode* s = source; s != nullptr; s = s->next) {
    // Just the flags describing the value are carried over. Whether the copy is a level head or
    // belongs to an expansion is decided by alloc_axis_node.
    const uint16_t flags = s->flags & (kNodeComputed | kNodeAnalysis | kNodeStatistics);
    if (tail == nullptr) {
      AxisLevel* level = new_level(model, table, parent, source->descriptor, s->value, flags);
      if (level != nullptr && parent == nullptr) *top = level;
      tail = level;
    } else {
      tail = append_node(model, table, tail, s->value, flags);
    }
    if (tail == nullptr) return -1;
  }
  return 0;
}

// Gives the level and every level below it that has no arrays yet their arrays (children first).
int build_level_arrays(TableRecord* table, AxisLevel* l) {
  {
    // The descent does not depend on whether this level has arrays, so a new level hung below a
    // finished one still gets its own.
    for (AxisNode* n = l; n != nullptr; n = n->next)
      if (n->child != nullptr && build_level_arrays(table, n->child) != 0) return -1;
    // A level that has its arrays keeps them, and with them the visible nodes already chosen. A
    // new level starts with its nodes all visible, both arrays holding the same pointers in
    // sibling order.
    if (l->all_nodes == nullptr) {
      const std::size_t bytes = sizeof(AxisNode*) * static_cast<std::size_t>(std::max(l->node_count, 1));
      l->all_nodes = static_cast<AxisNode**>(ymalloc(table->cells->pool, bytes, 0));
      l->visible_nodes = static_cast<AxisNode**>(ymalloc(table->cells->pool, bytes, 0));
      if (l->all_nodes == nullptr || l->visible_nodes == nullptr) return out_of_memory();
      int32_t k = 0;
      for (AxisNode* n = l; n != nullptr && k < l->node_count; n = n->next, ++k)
        l->all_nodes[k] = l->visible_nodes[k] = n;
      // The count is set to the nodes really found in the chain, so both arrays are filled up to
      // their counts.
      l->node_count = k;
      l->visible_count = k;
    }
  }
  return 0;
}

// The statistic index of a _STATS_ value, or kComputedStatistic for a computed statistic.
int32_t statistic_of(const ZellModelRecord* model, int32_t s) {
  // Computed statistics stand at the end of the descriptor's values: with 5 values of which 2 are
  // computed, 0 to 2 are looked up in statistic_indexes, while 3 and 4 give kComputedStatistic.
  const ClassDescriptor* d = model->stats_descriptor;
  return s < d->value_count - d->computed_count ? model->statistic_indexes[s] : kComputedStatistic;
}

// Gives the statistics that can be derived for an analysis value. A computed value has no variable
// of its own, so it gets the union over all variables: a statistic counts as soon as one variable
// can supply it. The same holds for a value beyond the variables of the database.
uint32_t analysis_mask(const ZellModelRecord* model, int32_t a, bool computed) {
  const ZellDatabase* db = model->database;
  const ClassDescriptor* d = model->anlsys_descriptor;
  if (computed || a >= d->value_count - d->computed_count || a >= db->header.variable_count) {
    uint32_t mask = 0;
    for (int32_t v = 0; v < db->header.variable_count; ++v)
      mask |= derivable_statistics(static_cast<uint32_t>(db->variables[v].statistic_mask),
                                   db->variables[v].weight_name);
    return mask;
  }
  return derivable_statistics(static_cast<uint32_t>(db->variables[a].statistic_mask),
                              db->variables[a].weight_name);
}

// Decides whether a statistic and an analysis value may meet in the tree. A computed statistic is
// not tested against the variable's mask; another one needs its bits from kStatisticTable there.
bool pair_shown(const ZellModelRecord* model, int32_t s, int32_t a, bool a_computed) {
  const int32_t index = statistic_of(model, s);
  if (index == kComputedStatistic) return model->stats_descriptor->computed_count > 0;
  return (analysis_mask(model, a, a_computed) & kStatisticTable[index].mask) != 0;
}

// Puts a node on its table's free list (its block stays with the pool).
void release_node(TableRecord* table, AxisNode* node) {
  // Heads and plain nodes differ in size and go to separate lists, so the head flag has to be read
  // before flags are cleared. The `next` pointer becomes the link of the free list: a caller
  // walking siblings must save it first. Children are not released here.
  if ((node->flags & kNodeLevelHead) != 0) {
    auto* level = static_cast<AxisLevel*>(node);
    ymfree(level->all_nodes);
    ymfree(level->visible_nodes);
    level->all_nodes = level->visible_nodes = nullptr;
    level->flags = 0;
    level->next = table->free_levels;
    table->free_levels = level;
    ++table->free_level_count;
  } else {
    node->flags = 0;
    node->next = table->free_nodes;
    table->free_nodes = node;
    ++table->free_node_count;
  }
}

// Adds one pseudo-class to the statistic tree. The first call makes the top level from the
// displayed values; the second hangs its values below each top node, keeping just the pairs that
// pair_shown accepts. Fails when memory runs out or nothing is left to show; the partial tree is
// left for the caller to free.
int add_statistic_nodes(ZellModelRecord* model, TableRecord* table, AxisLevel** tree, TableClassEntry* entry,
                        uint16_t flag) {
  ClassDescriptor* d = entry->descriptor;
  const int32_t first_computed = d->value_count - d->computed_count;
  auto node_flags = [&](int32_t v) {
    return static_cast<uint16_t>(flag | (v >= first_computed ? kNodeComputed : 0));
  };
  if (*tree == nullptr) {
    AxisNode* tail = nullptr;
    for (int32_t k = 0; k < entry->displayed_count; ++k) {
      const int32_t v = entry->displayed_values[k];
      if (tail == nullptr) {
        *tree = new_level(model, table, nullptr, d, v, node_flags(v));
        tail = *tree;
      } else {
        tail = append_node(model, table, tail, v, node_flags(v));
      }
      if (tail == nullptr) return -1;
    }
    // An entry without displayed values leaves the tree null, which is reported as a failure.
    return *tree != nullptr ? 0 : -1;
  }
  ClassDescriptor* level_descriptor =
      flag == kNodeAnalysis ? model->anlsys_descriptor : model->stats_descriptor;
  int32_t added = 0;
  for (AxisNode* top = *tree; top != nullptr; top = top->next) {
    AxisNode* tail = nullptr;
    for (int32_t k = 0; k < entry->displayed_count; ++k) {
      const int32_t v = entry->displayed_values[k];
      // The two pseudo-classes can come in either order, so the flag of the class being added
      // decides which of the two values is the statistic and which the analysis value.
      const bool shown = flag == kNodeStatistics
                             ? pair_shown(model, v, top->value, (top->flags & kNodeComputed) != 0)
                             : pair_shown(model, top->value, v, (node_flags(v) & kNodeComputed) != 0);
      if (!shown) continue;
      tail = tail == nullptr ? new_level(model, table, top, level_descriptor, v, node_flags(v))
                             : append_node(model, table, tail, v, node_flags(v));
      if (tail == nullptr) return -1;
      ++added;
    }
  }
  if (added == 0) return -1;
  // Remove the top nodes left without a child; the head stays and takes over a successor's place.
  AxisLevel* head = *tree;
  // The head cannot be unlinked, because its siblings and *tree point to it. If it has no child,
  // the first sibling that has one is moved into it. With top values 3, 5, 7 and children under 5
  // and 7, the head takes over value 5 and its child, the old node of 5 is released, and the chain
  // becomes 5, 7.
  AxisNode* kept_tail = nullptr;
  AxisNode* node = head;
  std::vector<AxisNode*> removed;
  while (node != nullptr) {
    AxisNode* next = node->next;
    if (node->child != nullptr) {
      if (kept_tail == nullptr && node != head) {
        head->value = node->value;
        head->flags = static_cast<uint16_t>((node->flags & ~kNodeLevelHead) | kNodeLevelHead);
        head->child = node->child;
        // The child level still names the moved node as its parent and has to be pointed at the
        // head before that node is released.
        head->child->parent = head;
        node->child = nullptr;
        removed.push_back(node);
        kept_tail = head;
      } else {
        if (kept_tail != nullptr) kept_tail->next = node;
        kept_tail = node;
      }
    } else if (node != head) {
      removed.push_back(node);
    }
    node = next;
  }
  // At least one pair was added, so some top node was kept and kept_tail is set. Ending the chain
  // here cuts off removed nodes that stood behind the last kept one.
  kept_tail->next = nullptr;
  for (AxisNode* r : removed) {
    r->next = nullptr;
    release_node(table, r);
  }
  // The old count still includes the removed nodes; build_level_arrays sizes its arrays by it.
  int32_t count = 0;
  for (AxisNode* n = head; n != nullptr; n = n->next) ++count;
  head->node_count = count;
  return 0;
}

// Clears one side of model->current_table and lists its combinations again. Requests are entered
// as undisplayed real classes first, then this side's real classes in display order, then the
// other side's. Just the middle group has output 1. *pseudo_count receives the number of
// pseudo-classes on the side and is not set when listing the combinations fails.
int prepare_axis_rebuild(ZellModelRecord* model, int axis, int32_t* pseudo_count) {
  TableRecord* table = model->current_table;
  int32_t m = 0;
  auto request = [&](const TableClassEntry* e, int32_t output) {
    // A class without displayed values gives no request, so it does not restrict the combinations.
    if (e->displayed_count == 0) return;
    table->key_positions[m] = e->key_position;
    ClassSelection& r = table->requests[m++];
    r.count = e->displayed_count;
    r.values = e->displayed_values;
    r.value_total = e->descriptor->value_count;
    r.output = output;
  };
  for (int32_t j = 0; j < table->entry_count; ++j) {
    const TableClassEntry* e = &table->entries[j];
    if ((e->flags & kEntryNotDisplayed) != 0 && !is_pseudo(e)) request(e, 0);
  }
  const int32_t rows = row_class_total(table);
  int32_t pseudo = 0;
  int status = 0;
  int32_t axis_real = 0;
  // The side rebuilt takes its own classes as output levels; the other side's real classes still
  // select their values.
  const bool on_rows = axis == 1;
  // The mark is set before the old tree goes, so a rebuild that stops early leaves the side marked
  // and the next ensure_table_axes tries again.
  table->flags |= on_rows ? kTableRowsDirty : kTableColumnsDirty;
  AxisLevel*& statistic_tree = on_rows ? table->row_statistic_tree : table->column_statistic_tree;
  AxisLevel*& tree = on_rows ? table->row_tree : table->column_tree;
  free_axis_nodes(table, statistic_tree);
  statistic_tree = nullptr;
  // Expansion tables are removed while the row tree still exists, since the call takes that tree;
  // afterwards its nodes are on the free lists.
  if (on_rows) status = remove_expansion_tables(model, table, table->row_tree, true);
  free_axis_nodes(table, tree);
  tree = nullptr;
  const int32_t own_first = on_rows ? 0 : rows, own_end = on_rows ? rows : table->displayed_count;
  const int32_t other_first = on_rows ? rows : 0, other_end = on_rows ? table->displayed_count : rows;
  for (int32_t p = own_first; p < own_end; ++p) {
    const TableClassEntry* e = displayed_entry(table, p);
    if (is_pseudo(e)) {
      ++pseudo;
    } else {
      request(e, 1);
      ++axis_real;
    }
  }
  // A side holding nothing but pseudo-classes gets its tree from the statistic tree alone, so no
  // combinations are requested for it.
  if (axis_real > 0)
    for (int32_t p = other_first; p < other_end; ++p)
      if (!is_pseudo(displayed_entry(table, p))) request(displayed_entry(table, p), 0);
  if (axis_real > 0 &&
      list_cell_combinations(table->cells, m, table->key_positions, table->requests, axis) == kZellNoMemory) {
    ypmlog(msg146::kOutOfMemory);
    return -1;
  }
  if (status == 0) release_soft_size_index(table, axis == 1 ? &table->row_sizes : &table->column_sizes);
  *pseudo_count = pseudo;
  return status;
}

// Builds the tree in two stages: first the statistic tree from the pseudo-classes, then one pass
// over the combinations of the real classes, with copies of the statistic tree's levels put in
// where the pseudo-classes stand in display order. Expects prepare_axis_rebuild to have emptied
// both trees and filled the cell set's combinations for this side.
int build_axis_tree(ZellModelRecord* model, TableRecord* table, int axis, int32_t real, int32_t pseudo) {
  const int32_t start = axis == 1 ? 0 : table->row_class_count;
  const int32_t count = real + pseudo;
  AxisLevel** tree = axis == 1 ? &table->row_tree : &table->column_tree;
  AxisLevel** stats = axis == 1 ? &table->row_statistic_tree : &table->column_statistic_tree;
  // Leaves both trees empty and logs the message. For rows the expansion tables go before the tree
  // they are looked up with, and the status returned is that of their removal; for columns it is
  // -1.
  auto statistic_failure = [&]() {
    int rc = -1;
    if (axis == 1) rc = remove_expansion_tables(model, table, table->row_tree, false);
    free_axis_nodes(table, *tree);
    free_axis_nodes(table, *stats);
    *tree = *stats = nullptr;
    ypmlog(msg584::kNoStatisticPair);
    return axis == 1 ? rc : -1;
  };
  int32_t first_pseudo = real;
  for (int32_t k = 0; k < count; ++k) {
    TableClassEntry* e = displayed_entry(table, start + k);
    if (!is_pseudo(e)) continue;
    // Ends up as the number of real classes in front of the first pseudo-class. For class,
    // _STATS_, class there are 2 real ones and the result is 1; with the real classes all in front
    // it stays at `real`.
    if (first_pseudo == real && k < first_pseudo) first_pseudo = k;
    const uint16_t flag = (e->flags & kEntryAnalysis) ? kNodeAnalysis : kNodeStatistics;
    if (add_statistic_nodes(model, table, stats, e, flag) != 0) return statistic_failure();
  }
  if (pseudo == 0) first_pseudo = real;
  if (*stats != nullptr && build_level_arrays(table, *stats) != 0) return statistic_failure();
  // Without real classes the statistic tree itself becomes the axis tree. The nodes are moved, not
  // copied, so the work pointer must be cleared or they would be freed twice. With no classes at
  // all the tree stays null, which counts as success.
  if (real == 0) {
    if (pseudo > 0) {
      *tree = *stats;
      *stats = nullptr;
    }
    return 0;
  }
  const CellSet* cs = table->cells;
  const int32_t combinations = axis == 1 ? cs->row_count : cs->column_count;
  // Holds `real` ranks per combination, one combination after another. A rank is an index into the
  // displayed values of its class, not a value: with displayed values 4, 1, 7 rank 1 means value
  // 1.
  const int32_t* ranks = axis == 1 ? cs->row_combinations : cs->column_combinations;
  int status = 0;
  // Keeps the node last reached at each depth above the first pseudo-class, to serve as search
  // hint for the next combination.
  std::vector<AxisNode*> path(static_cast<std::size_t>(std::max(first_pseudo, 1)), nullptr);
  // Nodes reached at the previous depth, each with the value of the first pseudo-class node above.
  struct Reached {
    AxisNode* node;
    int32_t pseudo_value;
  };
  // A combination can reach several nodes at once. For class, _STATS_ with two statistics, class,
  // it reaches 1 node, then 2, then 2: the last value is added below each statistic. A second
  // combination with the same first value finds the statistic level in place and just adds its own
  // last value under both.
  std::vector<Reached> reached, next;
  for (int32_t c = 0; c < combinations && status == 0; ++c) {
    const int32_t* combination = ranks + static_cast<std::size_t>(c) * real;
    // The list holds a side's combination once per combination of the other side's classes, one
    // after another: added again right away, it would find every node it reaches already there.
    if (c > 0 && std::equal(combination, combination + real, combination - real)) continue;
    int32_t r = 0;  // index of the next real class in the combination
    reached.assign(1, Reached{nullptr, -1});
    bool seen_pseudo = false;
    for (int32_t k = 0; k < count && status == 0; ++k) {
      TableClassEntry* e = displayed_entry(table, start + k);
      next.clear();
      if (!is_pseudo(e)) {
        // `r` advances for real classes only, so a pseudo-class between them does not use up a
        // rank. This depends on the requests having been made in display order.
        const int32_t value = e->displayed_values[combination[r++]];
        for (const Reached& at : reached) {
          // Above the first pseudo-class one node is reached per depth, so a single hint fits.
          // Below it the same value goes under several parents, and the search starts at each
          // level's head.
          AxisNode* hint = !seen_pseudo ? path[static_cast<std::size_t>(k)] : nullptr;
          AxisNode* node = add_value_node(model, table, tree, at.node, e->descriptor, value, 0, hint);
          if (node == nullptr) {
            status = -1;
            break;
          }
          if (!seen_pseudo) path[static_cast<std::size_t>(k)] = node;
          next.push_back({node, at.pseudo_value});
        }
      } else if (!seen_pseudo) {
        seen_pseudo = true;
        for (const Reached& at : reached) {
          AxisLevel* level = at.node != nullptr ? at.node->child : *tree;
          // The first combination to get here copies the statistic tree's top level; later ones
          // find the level there and just walk it.
          if (level == nullptr) {
            if (copy_level_values(model, table, tree, at.node, *stats) != 0) {
              status = -1;
              break;
            }
            level = at.node != nullptr ? at.node->child : *tree;
          }
          for (AxisNode* n = level; n != nullptr; n = n->next) next.push_back({n, n->value});
        }
      } else {
        for (const Reached& at : reached) {
          // The second pseudo-class depends on the value chosen for the first. The statistic node
          // with that value is looked up and its children copied, so pairs dropped from the
          // statistic tree do not show up here either.
          const AxisNode* source = *stats;
          while (source != nullptr && source->value != at.pseudo_value) source = source->next;
          if (at.node->child == nullptr && source != nullptr && source->child != nullptr &&
              copy_level_values(model, table, tree, at.node, source->child) != 0) {
            status = -1;
            break;
          }
          for (AxisNode* n = at.node->child; n != nullptr; n = n->next) next.push_back({n, at.pseudo_value});
        }
      }
      reached.swap(next);
    }
  }
  // With no combinations the tree is still null; the build succeeds and find_axis_node reports
  // kAxisEmpty.
  if (status == 0 && *tree != nullptr) status = build_level_arrays(table, *tree);
  // The axis tree holds copies, so the statistic tree can go on success and failure alike.
  free_axis_nodes(table, *stats);
  *stats = nullptr;
  if (status != 0) {
    free_axis_nodes(table, *tree);
    *tree = nullptr;
  }
  return status;
}

}  // namespace

// Releases `first`, its later siblings and everything below them; null does nothing. The pointer
// that led to `first` is not changed, so the caller has to clear it.
void free_axis_nodes(TableRecord* table, AxisNode* first) {
  for (AxisNode* node = first; node != nullptr;) {
    // Read before release_node turns this pointer into a free list link.
    AxisNode* next = node->next;
    if (node->child != nullptr) free_axis_nodes(table, node->child);
    node->child = nullptr;
    node->next = nullptr;
    release_node(table, node);
    node = next;
  }
}

namespace {

// The model's computed values use a program read from an entry: stored again since, the entry is
// compiled again (as _SET_SOURCE_ with the same source and option would), which makes the cells and
// drill rows computed with it again. Told once per change; a run in progress keeps its program.
void follow_program_entry(ZellModelRecord* model) {
  ProgramParentData* p = program_parent(model);
  if (p == nullptr || (p->state_flags & kProgramRunning) != 0 || p->source == nullptr ||
      !host_program_entry_replaced(p, true))
    return;
  // The name is copied, so the arguments do not depend on p->source while _SET_SOURCE_ runs.
  const std::string source = p->source->name;
  const char* option = nullptr;
  int32_t length = 0;
  std::vector<HostCallArgument> args = {HostCallArgument::str(source)};
  // The option is passed along just when the model's COMPILE item can be read; otherwise the
  // source is the sole argument.
  if (host_list_get_named_char(model->object, "COMPILE", 7, 1, 1, &option, &length) == 0 && option != nullptr)
    args.push_back(HostCallArgument::str(std::string(option, static_cast<std::size_t>(std::max(length, 0)))));
  host_call_method(model->object, "_SET_SOURCE_", args);
}

}  // namespace

// Brings a table's trees up to date before they are read; `which` is 1 for rows, 2 for columns, 0
// for both. The order matters: program entry, then stale drill data, then the marked sides, and
// last the drill state, which is applied to the finished trees.
int ensure_table_axes(ZellModelRecord* model, TableRecord* table, int which, CallContext* context) {
  if (table == nullptr || table->entries == nullptr) return 0;
  // Skipped while the model is refreshing drill data or building an expansion or explode, so a
  // call made from within that work does not start it over.
  if ((model->flags & (kModelRefreshingDrill | kModelBuildingExpansion | kModelExplodeSubModel)) == 0)
    follow_program_entry(model);
  // Explodes read their detail data set and program entry once: stored again since, they are made
  // again.
  if ((table->flags & kTableExpansion) == 0 && explode_data_replaced(table)) table->flags |= kTableDrillStale;
  if ((table->flags & kTableDrillStale) != 0 && (table->flags & kTableExpansion) == 0 &&
      (model->flags & (kModelRefreshingDrill | kModelBuildingExpansion | kModelExplodeSubModel)) == 0)
    if (int status = refresh_drill_state(model, table, context); status != 0) return status;
  // Read after the refresh above, so that sides it marks are rebuilt in this same call.
  const bool rows = (which == 0 || which == 1) && (table->flags & kTableRowsDirty) != 0;
  const bool columns = (which == 0 || which == 2) && (table->flags & kTableColumnsDirty) != 0;
  // prepare_axis_rebuild works on the model's current table, which need not be this one. The saved
  // table is put back on each way out from here.
  TableRecord* saved = model->current_table;
  if (!rows && !columns) {
    // The trees are still valid, but the drill state has changed. The mark is cleared first, so a
    // nested call would not apply it again.
    if ((table->flags & kTableDrillStateDirty) != 0) {
      table->flags &= ~kTableDrillStateDirty;
      model->current_table = table;
      reapply_drill_state(model, context);
      model->current_table = saved;
    }
    return 0;
  }
  int status = 0;
  const int32_t row_classes = row_class_total(table);
  if (rows) {
    model->current_table = table;
    int32_t pseudo = 0;
    status = prepare_axis_rebuild(model, 1, &pseudo);
    // The side's mark is still set here, so the next call repeats the rebuild.
    if (status != 0) {
      model->current_table = saved;
      return status;
    }
    status = build_axis_tree(model, table, 1, row_classes - pseudo, pseudo);
    // Cleared whatever the build returned: after a failure the side has an empty tree and is not
    // rebuilt until it is marked again. The drill state mark goes too, as the state is applied
    // below.
    table->flags &= ~(kTableRowsDirty | kTableDrillStateDirty);
    model->current_table = saved;
  }
  if (columns) {
    model->current_table = table;
    int32_t pseudo = 0;
    status = prepare_axis_rebuild(model, 2, &pseudo);
    if (status != 0) {
      model->current_table = saved;
      return status;
    }
    status = build_axis_tree(model, table, 2, (table->displayed_count - row_classes) - pseudo, pseudo);
    table->flags &= ~kTableColumnsDirty;
    model->current_table = saved;
  }
  // The drill state belongs to the table rebuilt, current or not.
  model->current_table = table;
  // A rebuild makes new nodes and lists them all as visible, so what the drill state had set on
  // the old ones must be applied again.
  reapply_drill_state(model, context);
  model->current_table = saved;
  return status;
}

// Follows a path of 1-based positions among the visible siblings: {2, 1} is the first visible node
// below the second visible top node. An empty path gives the head of the tree. On failure *node
// and *attributes are left untouched, while *level and *flags are reset at the start.
int find_axis_node(const TableRecord* table, int axis, const int32_t* path, int32_t length, AxisNode** node,
                   AxisLevel** level, uint32_t* flags, DisplayAttributes** attributes) {
  if (level != nullptr) *level = nullptr;
  if (flags != nullptr) *flags = 0;
  const int32_t start = axis == 1 ? 0 : row_class_total(table);
  const int32_t limit = axis == 1 ? row_class_total(table) : table->displayed_count;
  AxisLevel* tree = axis_tree(table, axis);
  if (tree == nullptr) return kAxisEmpty;
  if (length <= 0) {
    if (node != nullptr) *node = tree;
    if (level != nullptr) *level = tree;
    if (attributes != nullptr && start < limit) {
      const ClassDescriptor* d = displayed_entry(table, start)->descriptor;
      if (d->value_attributes != nullptr && tree->value < d->value_count && d->value_attributes[tree->value])
        *attributes = d->value_attributes[tree->value];
    }
    return 0;
  }
  AxisNode* current = nullptr;
  AxisLevel* current_level = nullptr;
  uint32_t out_flags = 0;
  // Not reset between depths, so the result is the attributes of the deepest path node that has
  // any. If none has, the caller's *attributes keeps its value.
  DisplayAttributes* found = nullptr;
  for (int32_t d = 0; d < length; ++d) {
    const TableClassEntry* e = nullptr;
    // Depths beyond the side's own classes lie in levels hung below the table's tree; there is no
    // entry for them, and the caller learns of it through kAxisPastTable.
    if (start + d < limit)
      e = displayed_entry(table, start + d);
    else
      out_flags |= kAxisPastTable;
    current_level = d == 0 ? tree : current->child;
    if (current_level == nullptr) return kAxisNoLevelBelow;
    const int32_t p = path[d] - 1;
    if (p < 0 || p >= current_level->visible_count) return kAxisOutOfRange;
    current = current_level->visible_nodes[p];
    if (attributes != nullptr) {
      // Such a node's value indexes its own level's descriptor, not that of the table's class at
      // this depth.
      const ClassDescriptor* cd = (e == nullptr || (current->flags & kNodeExplodeSubModel) != 0)
                                      ? current->level->descriptor
                                      : e->descriptor;
      if (cd != nullptr && cd->value_attributes != nullptr && current->value >= 0 &&
          current->value < cd->value_count && cd->value_attributes[current->value] != nullptr)
        found = cd->value_attributes[current->value];
    }
  }
  if (node != nullptr) *node = current;
  if (level != nullptr) *level = current_level;
  if (flags != nullptr) *flags = out_flags;
  if (attributes != nullptr && found != nullptr) *attributes = found;
  return 0;
}

// Finds the class entry behind a node of an expansion or explode, together with the table, and for
// an explode the model, it belongs to. For a node of the table's own classes the result is null,
// as it is for an invalid path.
TableClassEntry* class_entry_at_position(TableRecord* table, int axis, const int32_t* path, int32_t length,
                                         TableRecord** out_table, ZellModelRecord** out_model) {
  if (out_table != nullptr) *out_table = nullptr;
  if (out_model != nullptr) *out_model = nullptr;
  AxisNode* node = nullptr;
  AxisLevel* level = nullptr;
  if (find_axis_node(table, axis, path, length, &node, &level, nullptr, nullptr) != 0 || node == nullptr)
    return nullptr;
  if ((node->flags & kNodeExpansion) != 0 && level->owner != nullptr) {
    auto* owner = static_cast<TableRecord*>(level->owner);
    int32_t depth = 0;
    // Counts the levels of the same owner above this one. In the second level of an expansion the
    // parent belongs to the owner and the next one up does not, so depth is 1 and the owner's
    // second displayed class is returned.
    for (AxisNode* up = level->parent; up != nullptr && up->level->owner == owner; up = up->level->parent)
      ++depth;
    if (depth >= owner->displayed_count) return nullptr;
    if (out_table != nullptr) *out_table = owner;
    return displayed_entry(owner, depth);
  }
  // A node of an explode (the head of its tree stands among the row's level: its own level is the
  // sub-model's).
  if ((node->flags & kNodeExplodeSubModel) != 0 && node->level->owner != nullptr) {
    auto* sub = static_cast<ZellModelRecord*>(node->level->owner);
    if (out_table != nullptr) *out_table = sub->current_table;
    if (out_model != nullptr) *out_model = sub;
    return find_class_in_table(sub->current_table, node->level->descriptor->name, 8, nullptr, true);
  }
  return nullptr;
}

// Returns the number of visible nodes below the path. *deeper tells that a further level follows
// below them, *expansion that this further level lies beyond the side's own classes while the
// children do not.
int32_t count_axis_children(TableRecord* table, int axis, const int32_t* path, int32_t length,
                            int32_t* deeper, int32_t* expansion) {
  if (deeper != nullptr) *deeper = 0;
  if (expansion != nullptr) *expansion = 0;
  std::vector<int32_t> work(path, path + std::max(length, 0));
  // Position 1 is added to address the first child, because find_axis_node hands back the level
  // that a path ends in. If there is no visible child the lookup fails and the count is 0.
  work.push_back(1);
  AxisLevel* child = nullptr;
  uint32_t child_flags = 0;
  if (find_axis_node(table, axis, work.data(), length + 1, nullptr, &child, &child_flags, nullptr) != 0 ||
      child == nullptr)
    return 0;
  const int32_t start = axis == 1 ? 0 : row_class_total(table);
  const int32_t limit = axis == 1 ? row_class_total(table) : table->displayed_count;
  const bool child_pseudo = start + length < limit && is_pseudo(displayed_entry(table, start + length));
  const bool child_past = (child_flags & kAxisPastTable) != 0;
  // A second added position asks for the first grandchild. For path {2} the loop tries {2, 1, 1},
  // {2, 2, 1} and so on.
  work.push_back(1);
  for (int32_t i = 1; i <= child->visible_count; ++i) {
    work[static_cast<std::size_t>(length)] = i;
    AxisNode* grandchild = nullptr;
    uint32_t flags = 0;
    // A child without a level below says nothing about its siblings, since an expansion may hang
    // from just one of them. The first child that has such a level settles the answer.
    if (find_axis_node(table, axis, work.data(), length + 2, &grandchild, nullptr, &flags, nullptr) != 0)
      continue;
    const bool past = (flags & kAxisPastTable) != 0;
    // Below a pseudo-class, a level beyond the table's classes is reported neither as deeper nor
    // as an expansion.
    if (child_pseudo && past) break;
    if (past && !child_past) {
      if (expansion != nullptr) *expansion = 1;
    } else if (deeper != nullptr) {
      *deeper = 1;
    }
    break;
  }
  return child->visible_count;
}

}  // namespace voq::cube
