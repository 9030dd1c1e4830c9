// Grid index: the row and column header trees and the size indexes (grid_index.h).
//
// State owned: the two tree roots, the header-node free list, the two size-index roots, the scratch
// size entry and the size-entry free list of the ConsolidationModelRecord. The trees are built on
// demand from the chosen members (or the axis combinations) and thrown away on every layout change;
// the size indexes are keyed by positions and kept across rebuilds.
#include "grid_index.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "methods.h"
#include "model_internal.h"
#include "voqhost/messages.h"
#include "voqhost/strings.h"

namespace voq::model {

namespace {

// Gives the address of the root rather than the root itself, so that the build and invalidate
// steps can replace or clear the model's own field through it.
HeaderNode** root_of(ConsolidationModelRecord* model, int32_t axis) {
  return axis == kRowAxis ? &model->row_header_tree : &model->column_header_tree;
}

// The display positions [first, end) of an axis.
void axis_span(const ConsolidationModelRecord* model, int32_t axis, int32_t* first, int32_t* end) {
  // Displayed dimensions are numbered rows first, then columns. With 2 row dimensions and 3
  // displayed ones, the rows get [0, 2) and the columns [2, 3). An axis without dimensions gives
  // first == end, which callers test before they build anything.
  if (axis == kRowAxis) {
    *first = 0;
    *end = model->row_dimension_count;
  } else {
    *first = model->row_dimension_count;
    *end = model->displayed_dimension_count;
  }
}

void make_leaf(HeaderNode* node, int32_t* leaf_counter, HeaderNode** last_leaf) {
  // Leaves are numbered from 1 in the order they are made, and chained both ways across parents,
  // so the chain runs along the whole axis and not just among siblings.
  node->leaf_number = ++*leaf_counter;
  node->previous_leaf = *last_leaf;
  if (*last_leaf != nullptr) (*last_leaf)->next_leaf = node;
  *last_leaf = node;
}

// One flagged dimension puts the whole axis under NOMISSING, because its lines are then collected
// combinations and no longer a cross product. An axis without dimensions gives false.
bool axis_has_no_missing(ConsolidationModelRecord* model, int32_t axis) {
  int32_t first = 0;
  int32_t end = 0;
  axis_span(model, axis, &first, &end);
  for (int32_t p = first; p < end; ++p)
    if ((model->dimension_at(p)->flags & kDimNoMissing) != 0) return true;
  return false;
}

}  // namespace

// With mode 1 `relative` is the parent of the new node; otherwise it is the sibling before it,
// whose parent is taken over. Only the backward links are set here: the caller must hang the node
// into the tree through first_child or next, as the node is otherwise unreachable. Null when
// memory runs out, after the message.
HeaderNode* alloc_header_node(ConsolidationModelRecord* model, HeaderNode* relative, int mode) {
  // Each change of the version makes the cursors kept by find_header_node stale, so a lookup
  // cannot walk on from a node that has since been freed or reused.
  ++model->header_version;
  HeaderNode* node = model->header_free_list;
  if (node != nullptr) {
    // The free list is chained through `next`, so its successor must be taken before the node is
    // reset below.
    model->header_free_list = node->next;
  } else {
    void* block = ymalloc(model->pool, sizeof(HeaderNode), kYmZero);
    if (block == nullptr) {
      ypmlog(voq::msg146::kOutOfMemory);
      return nullptr;
    }
    node = static_cast<HeaderNode*>(block);
  }
  *node = HeaderNode();
  if (mode == 1) {
    node->parent = relative;
  } else if (relative != nullptr) {
    node->previous = relative;
    node->parent = relative->parent;
  }
  return node;
}

// The first node of an axis becomes the root and `last_top` is ignored. After that `last_top` must
// be the current end of the top chain, since the new node is appended behind it without a search.
HeaderNode* add_top_header_node(ConsolidationModelRecord* model, HeaderNode* last_top, HeaderNode** root) {
  if (*root == nullptr) {
    HeaderNode* node = alloc_header_node(model, nullptr, 0);
    *root = node;
    return node;
  }
  HeaderNode* node = alloc_header_node(model, last_top, 0);
  if (node != nullptr) last_top->next = node;
  return node;
}

// Frees the node, the siblings that follow it and everything below them, putting the nodes on the
// model's free list. The caller's pointer is left as it was, so callers that pass a root set it to
// null afterwards. A null node changes nothing but the version.
void free_header_subtree(ConsolidationModelRecord* model, HeaderNode* node) {
  ++model->header_version;
  // Iterative, children before their parent, so that trees of any depth free without recursion.
  while (node != nullptr) {
    // Take A with children B and C and a following sibling D. The link from A to B is cut and the
    // chain becomes B, C, A, D. When A comes up again it has no children and is freed itself.
    if (node->first_child != nullptr) {
      HeaderNode* child = node->first_child;
      node->first_child = nullptr;
      // Splice the children in front of the rest of the sibling chain: they are freed first.
      HeaderNode* last = child;
      while (last->next != nullptr) last = last->next;
      last->next = node;
      node = child;
      continue;
    }
    // The successor has to be read first, because `next` is about to be reused as the free-list
    // link.
    HeaderNode* next = node->next;
    node->next = model->header_free_list;
    model->header_free_list = node;
    node = next;
  }
}

// Hangs one node per chosen member of the dimension at `position` below `parent`, and repeats this
// below each of them until the last dimension of the axis, `end` - 1. The counter and the last
// leaf are shared by the whole recursion, so leaf numbers run on from one parent to the next.
int add_full_header_level(ConsolidationModelRecord* model, int32_t position, int32_t end, HeaderNode* parent,
                          int32_t* leaf_counter, HeaderNode** last_leaf) {
  const DimensionRecord* d = model->dimension_at(position);
  HeaderNode* last_child = nullptr;
  for (int32_t i = 0; i < d->chosen_count; ++i) {
    // The first child is tied to its parent (mode 1); later ones are tied to the sibling before
    // them and inherit the parent from it.
    HeaderNode* node =
        alloc_header_node(model, last_child != nullptr ? last_child : parent, last_child ? 0 : 1);
    if (node == nullptr) return -1;
    if (last_child == nullptr)
      parent->first_child = node;
    else
      last_child->next = node;
    last_child = node;
    node->member = d->chosen[i];
    // Nodes of the last dimension are the leaves. With 2 members outside and 3 inside, the first
    // outer node gets leaves 1 to 3 and the second gets 4 to 6.
    if (position == end - 1) {
      make_leaf(node, leaf_counter, last_leaf);
    } else if (add_full_header_level(model, position + 1, end, node, leaf_counter, last_leaf) != 0) {
      return -1;
    }
  }
  return 0;
}

// Builds the cross product of the chosen members, for an axis without NOMISSING. The root must be
// null on entry: an existing tree is not freed here, and add_top_header_node would append to it
// with a null `last_top`. ensure_header_trees calls it under that condition.
int build_full_header_tree(ConsolidationModelRecord* model, int32_t axis) {
  int32_t first = 0;
  int32_t end = 0;
  axis_span(model, axis, &first, &end);
  // An axis without dimensions is a success with no tree; its root stays null.
  if (first >= end) return 0;
  HeaderNode** root = root_of(model, axis);
  const DimensionRecord* d = model->dimension_at(first);
  int32_t leaves = 0;
  HeaderNode* last_leaf = nullptr;
  HeaderNode* last_top = nullptr;
  for (int32_t i = 0; i < d->chosen_count; ++i) {
    HeaderNode* node = add_top_header_node(model, last_top, root);
    if (node == nullptr) return -1;
    last_top = node;
    node->member = d->chosen[i];
    if (first + 1 == end) {
      make_leaf(node, &leaves, &last_leaf);
    } else if (add_full_header_level(model, first + 1, end, node, &leaves, &last_leaf) != 0) {
      return -1;
    }
  }
  return 0;
}

// Builds the tree from the axis's combinations, each a run of `count` indexes into the chosen
// members, one per dimension. Combinations with the same beginning share nodes: (0,0), (0,1),
// (1,0) give two top nodes and three leaves. The old tree is released first, even when there is
// nothing to build.
int build_header_tree(ConsolidationModelRecord* model, int32_t axis, int32_t count) {
  HeaderNode** root = root_of(model, axis);
  free_header_subtree(model, *root);
  *root = nullptr;
  const int32_t* combinations = axis == kRowAxis ? model->row_combinations : model->column_combinations;
  const int32_t combination_count =
      axis == kRowAxis ? model->row_combination_count : model->column_combination_count;
  if (combinations == nullptr || count <= 0) return 0;
  const int32_t first = axis == kRowAxis ? 0 : model->row_dimension_count;
  int32_t leaves = 0;
  HeaderNode* last_leaf = nullptr;
  HeaderNode* last_top = nullptr;
  int32_t last_first_value = -1;
  for (int32_t c = 0; c < combination_count; ++c) {
    const int32_t* values = combinations + static_cast<std::size_t>(c) * static_cast<std::size_t>(count);
    HeaderNode* current = nullptr;
    bool created = false;
    // The top level is compared just with the combination before, so combinations must arrive
    // grouped by their first value. A value that came back after another one would open a second
    // top node. Deeper levels search all siblings and do not depend on the order.
    if (values[0] != last_first_value || last_top == nullptr) {
      HeaderNode* node = add_top_header_node(model, last_top, root);
      if (node == nullptr) return -1;
      node->member = model->dimension_at(first)->chosen[values[0]];
      last_top = node;
      last_first_value = values[0];
      created = true;
      current = node;
    } else {
      current = last_top;
    }
    for (int32_t i = 1; i < count; ++i) {
      const int32_t member = model->dimension_at(first + i)->chosen[values[i]];
      // Reset at each level, so that after the loop it tells whether the node of the last level is
      // new. With a single dimension the loop does not run and the value from the top level
      // stands.
      created = false;
      if (current->first_child == nullptr) {
        HeaderNode* node = alloc_header_node(model, current, 1);
        if (node == nullptr) return -1;
        node->member = member;
        current->first_child = node;
        current = node;
        created = true;
        continue;
      }
      // The search stops at the matching sibling or at the last one. In the second case `child` is
      // the end of the chain, which is where the new node is appended.
      HeaderNode* child = current->first_child;
      while (child->member != member && child->next != nullptr) child = child->next;
      if (child->member != member) {
        HeaderNode* node = alloc_header_node(model, child, 0);
        if (node == nullptr) return -1;
        node->member = member;
        child->next = node;
        child = node;
        created = true;
      }
      current = child;
    }
    // A repeated combination ends on a node that exists already. Making it a leaf again would give
    // it a second number and link it into the leaf chain twice.
    if (created) make_leaf(current, &leaves, &last_leaf);
  }
  return 0;
}

// Follows a path of positions, each counted from 1 among the siblings of its level: {2, 3} is the
// third child of the second top node. A count of 0 gives the root. On failure the code tells a
// missing tree, a node without children and a position past the end apart, and `*node` is left
// unset except for count 0, so callers initialise it.
int find_header_node(ConsolidationModelRecord* model, int32_t axis, const int32_t* positions, int32_t count,
                     HeaderNode** node) {
  HeaderNode* root = *root_of(model, axis);
  HeaderNode* current = nullptr;
  if (count == 0) {
    *node = root;
    return root != nullptr ? 0 : kNoHeaderTree;
  }
  const std::size_t a = axis == kRowAxis ? 0 : 1;
  for (int32_t k = 0; k < count; ++k) {
    int32_t step = 1;
    if (current == nullptr) {
      if (root == nullptr) return kNoHeaderTree;
      current = root;
      // Tables are read in order: the first level walks on from the node found last.
      if (model->header_cursor_version[a] == model->header_version && model->header_cursor[a] != nullptr &&
          model->header_cursor_position[a] <= positions[k]) {
        // The cursor can be used when the tree is unchanged and the wanted position is not before
        // it, as the walk goes forward only. From a cursor at 40, position 41 costs one step;
        // position 39 starts again at the root.
        current = model->header_cursor[a];
        step = model->header_cursor_position[a];
      }
    } else {
      if (current->first_child == nullptr) return kNoChildren;
      current = current->first_child;
    }
    for (; step < positions[k]; ++step) {
      current = current->next;
      if (current == nullptr) return kPastLastSibling;
    }
    // For 0 or a negative position the loop above does not move, and the first sibling would pass
    // as a match. Testing before the cursor is stored also keeps cursor positions at 1 or more.
    if (positions[k] < 1) return kPastLastSibling;  // positions count from 1
    // The cursor is kept for the first level alone, and is stored even if a deeper level of the
    // same path then fails.
    if (k == 0) {
      model->header_cursor[a] = current;
      model->header_cursor_position[a] = positions[k];
      model->header_cursor_version[a] = model->header_version;
    }
  }
  *node = current;
  return 0;
}

// Counts the nodes directly below the given path, or the top nodes when `count` is 0; any failed
// lookup counts as 0. `*deeper` becomes 1 when at least one of these nodes has children of its
// own.
int32_t count_header_children(ConsolidationModelRecord* model, int32_t axis, const int32_t* positions,
                              int32_t count, int32_t* deeper) {
  *deeper = 0;
  std::vector<int32_t> path(positions, positions + count);
  // Adding position 1 to the path addresses the first child, from which the siblings are counted
  // along their links.
  path.push_back(1);
  HeaderNode* first = nullptr;
  if (find_header_node(model, axis, path.data(), count + 1, &first) != 0) return 0;
  int32_t n = 0;
  for (HeaderNode* c = first; c != nullptr; c = c->next) ++n;
  path.push_back(1);
  // For path {2} with three children this tries {2,1,1}, {2,2,1} and {2,3,1} until one exists. All
  // children are tried because a first child without children says nothing about the others.
  for (int32_t i = 1; i <= n; ++i) {
    path[static_cast<std::size_t>(count)] = i;
    HeaderNode* grandchild = nullptr;
    if (find_header_node(model, axis, path.data(), count + 2, &grandchild) == 0) {
      *deeper = 1;
      break;
    }
  }
  return n;
}

// Resolves a list with one character item per dimension, outermost first, to a header node. A list
// shorter than the axis gives an inner node, and an empty list succeeds with a null node. -1 means
// the address itself does not fit the axis or its members; the other codes mean that the member
// has no node at that place in the tree.
int resolve_cell_address(ConsolidationModelRecord* model, int32_t axis, HostListRecord* address,
                         HeaderNode** node, int32_t* word) {
  *word = 0;
  *node = nullptr;
  if (address == nullptr) return -1;
  int32_t first = 0;
  int32_t end = 0;
  axis_span(model, axis, &first, &end);
  HeaderNode* root = *root_of(model, axis);
  HeaderNode* current = nullptr;
  int32_t k = 0;
  for (HostListItem* item = address->first_item; item != nullptr; item = item->next, ++k) {
    const int32_t position = first + k;
    // More items than the axis has dimensions, or an item that is not character, makes the address
    // invalid.
    if (position >= end || !item->is_character()) return -1;
    DimensionRecord* d = model->dimension_at(position);
    // Items are matched to dimensions by their order. A name is just a check on that, compared
    // over its own length up to the 8 characters of the dimension name; an unnamed item skips it.
    if (!item->name.empty()) {
      const std::size_t n = std::min<std::size_t>(item->name.size(), 8);
      if (std::memcmp(item->name.data(), d->name, n) != 0) return -1;
    }
    const char* text = item->text();
    const int32_t length = item->text_length();
    int32_t member = find_member_by_value(d, text, length, 1);
    // Under the lenient flag a text that is no member value is tried as ID, then short label, then
    // long label. The first hit wins, so a text that is both a value and another member's label
    // means the value.
    if (member < 0 && (model->flags & kModelLayoutLenientAddress) != 0) {
      member = find_member_by_id(d, text, length, 1);
      if (member < 0) member = find_member_by_short_label(d, text, length, 1);
      if (member < 0) member = find_member_by_long_label(d, text, length, 1);
    }
    if (member < 0) return -1;
    if (current == nullptr) {
      if (root == nullptr) return kNoHeaderTree;
      current = root;
    } else {
      if (current->first_child == nullptr) return kNoChildren;
      current = current->first_child;
    }
    while (current != nullptr && current->member != member) current = current->next;
    // Siblings are compared by member number. A member that exists in the dimension but has no
    // node under this parent, for instance a combination dropped under NOMISSING, ends here.
    if (current == nullptr) return kPastLastSibling;
  }
  *node = current;
  return 0;
}

namespace {

// The walk of emit_header_lists: the member of each level on the path to the current node.
struct HeaderListWalk {
  ConsolidationModelRecord* model;
  HostListRecord* output;
  int32_t first_position;  // display position of the axis's first dimension
  std::vector<int32_t> members;
};

// Writes one sublist for a leaf, with an item per level from the start of the walk down to
// `depth`, named after the dimension and holding the member's value.
void emit_leaf_list(const HeaderListWalk& walk, int32_t depth) {
  HostListRecord* leaf = nullptr;
  const int32_t id = host_list_create(&leaf, nullptr, 'L');
  // A list that cannot be created leaves this leaf out of the output; the walk goes on with the
  // next one.
  if (id == 0 || leaf == nullptr) return;
  host_list_insert_sublist(walk.output, id, -1);
  for (int32_t level = 0; level <= depth; ++level) {
    const DimensionRecord* d = walk.model->dimension_at(walk.first_position + level);
    const int32_t name_length = vzstrip(d->name, 8);
    const std::string_view value = member_name(d->value_names, walk.members[static_cast<std::size_t>(level)]);
    host_list_set_named_char(leaf, value.data(), static_cast<int32_t>(value.size()), d->name, name_length);
  }
}

// Each node overwrites the slot of its own depth, while the slots above still hold its ancestors.
// That is why nothing has to be removed when the recursion returns, and why emit_leaf_list may
// read just the slots up to `depth`.
void emit_siblings(HeaderListWalk& walk, HeaderNode* first, int32_t depth) {
  if (walk.members.size() <= static_cast<std::size_t>(depth))
    walk.members.resize(static_cast<std::size_t>(depth) + 1);
  for (HeaderNode* node = first; node != nullptr; node = node->next) {
    walk.members[static_cast<std::size_t>(depth)] = node->member;
    if (node->first_child != nullptr)
      emit_siblings(walk, node->first_child, depth + 1);
    else
      emit_leaf_list(walk, depth);
  }
}

}  // namespace

void emit_header_lists(ConsolidationModelRecord* model, HostListRecord* output, HeaderNode* first,
                       int32_t first_position) {
  // Depth 0 is the level of `first`, so `first_position` must be the display position of the
  // dimension on that level. The following siblings of `first` are walked too.
  HeaderListWalk walk{model, output, first_position, {}};
  emit_siblings(walk, first, 0);
}

// Gives the member number at a header position when `id_wanted` is set, else its index from 0
// among the chosen members of `d`, which must be the dimension of the last level in `positions`. A
// member not among the chosen ones comes back as its number. -1 after the message when there is no
// such header.
int32_t member_at_position(ConsolidationModelRecord* model, const DimensionRecord* d,
                           const int32_t* positions, int32_t count, int32_t axis, int id_wanted) {
  HeaderNode* node = nullptr;
  if (find_header_node(model, axis, positions, count, &node) != 0 || node == nullptr) {
    ypmlog(voq::msg583::kNoHeaderAtPosition);
    return -1;
  }
  if (id_wanted) return node->member;
  for (int32_t i = 0; i < d->chosen_count; ++i)
    if (d->chosen[i] == node->member) return i;
  return node->member;
}

// Drops both trees and forgets the combinations, so that the next ensure_header_trees collects and
// builds again. The combination arrays are not freed here because the model merely points at them:
// they belong to the FDB handle or to kept_combinations.
void invalidate_header_trees(ConsolidationModelRecord* model) {
  for (HeaderNode** root : {&model->row_header_tree, &model->column_header_tree}) {
    free_header_subtree(model, *root);
    *root = nullptr;
  }
  model->row_combinations = nullptr;
  model->column_combinations = nullptr;
  model->row_combination_count = 0;
  model->column_combination_count = 0;
  model->kept_generation[0] = model->kept_generation[1] = 0;
}

namespace {

// The lines of an axis before any computed line is dropped, one member number per dimension of the
// axis and line: its collected combinations under NOMISSING, else the cross product of its chosen
// members.
std::vector<int32_t> axis_lines(ConsolidationModelRecord* model, int32_t axis) {
  int32_t first = 0;
  int32_t end = 0;
  axis_span(model, axis, &first, &end);
  std::vector<int32_t> lines;
  // No dimensions give no lines; keep_lines_with_figures turns that case into a single empty line.
  if (first >= end) return lines;
  const auto count = static_cast<std::size_t>(end - first);
  if (axis_has_no_missing(model, axis)) {
    const FdbHandle* fdb = model->fdb;
    const int32_t* collected = axis == kRowAxis ? fdb->row_combinations : fdb->column_combinations;
    const int32_t n = axis == kRowAxis ? fdb->row_combination_count : fdb->column_combination_count;
    if (collected == nullptr) return lines;
    lines.reserve(static_cast<std::size_t>(n) * count);
    // The collected array is flat, so k % count is the dimension within the line. With 2
    // dimensions, k = 5 is the second dimension of the third line.
    for (std::size_t k = 0; k < static_cast<std::size_t>(n) * count; ++k)
      lines.push_back(model->dimension_at(first + static_cast<int32_t>(k % count))->chosen[collected[k]]);
    return lines;
  }
  std::vector<int32_t> at(count, 0);
  // Must come before the loop below, which reads the first chosen member of each dimension before
  // it checks any count.
  for (int32_t p = first; p < end; ++p)
    if (model->dimension_at(p)->chosen_count <= 0) return lines;
  for (;;) {
    for (std::size_t i = 0; i < count; ++i)
      lines.push_back(model->dimension_at(first + static_cast<int32_t>(i))->chosen[at[i]]);
    // Counts like an odometer with the last dimension turning fastest: for 2 by 3 members the
    // lines are (0,0), (0,1), (0,2), (1,0) and so on. A dimension that reaches its count goes back
    // to 0 and carries to the one before; i == 0 means the first one wrapped as well, so all lines
    // are out.
    std::size_t i = count;
    while (i > 0 && ++at[i - 1] == model->dimension_at(first + static_cast<int32_t>(i - 1))->chosen_count)
      at[--i] = 0;
    if (i == 0) return lines;
  }
}

// Whether a combination of the axis (positions among the chosen members) is a computed line: one of
// its members is a computed value or a member added by ID, and none is a summary line (which shows
// as a line of its own, figures or not).
bool is_computed_line(ConsolidationModelRecord* model, int32_t first, int32_t count,
                      const int32_t* positions) {
  bool computed = false;
  for (int32_t i = 0; i < count; ++i) {
    const DimensionRecord* d = model->dimension_at(first + i);
    const int32_t m = d->chosen[positions[i]];
    // A summary member decides at once, even when an earlier member of the line was computed.
    if (member_is_summary(d, m)) return false;
    computed = computed || member_is_computed(d, m) || member_is_added(d, m);
  }
  return computed;
}

// Shows the axis's collected combinations without the computed lines whose every cell across the
// other axis's lines is missing (no figure and no text). The decision is kept with the computed-cell
// generation it was made in; *changed tells whether the lines shown differ from those kept before.
// 0, or -1 when a cell read failed (after its message).
int keep_lines_with_figures(ConsolidationModelRecord* model, int32_t axis, CallContext* context,
                            bool* changed) {
  *changed = false;
  int32_t first = 0;
  int32_t end = 0;
  axis_span(model, axis, &first, &end);
  FdbHandle* fdb = model->fdb;
  if (fdb == nullptr || first >= end) return 0;
  const int32_t count = end - first;
  const std::size_t a = axis == kRowAxis ? 0 : 1;
  int32_t* collected = axis == kRowAxis ? fdb->row_combinations : fdb->column_combinations;
  const int32_t collected_count =
      axis == kRowAxis ? fdb->row_combination_count : fdb->column_combination_count;
  // References, so that the assignments at the end change the model's own fields. They are touched
  // after all cells have been read, and a failed read leaves the lines shown as they were.
  int32_t*& shown = axis == kRowAxis ? model->row_combinations : model->column_combinations;
  int32_t& shown_count = axis == kRowAxis ? model->row_combination_count : model->column_combination_count;
  if (collected == nullptr) return 0;

  const int32_t other_axis = axis == kRowAxis ? kColumnAxis : kRowAxis;
  int32_t other_first = 0;
  int32_t other_end = 0;
  axis_span(model, other_axis, &other_first, &other_end);
  const auto other_count = static_cast<std::size_t>(other_end - other_first);
  // The other axis is taken before its own computed lines are dropped, so the result does not
  // depend on which axis is decided first.
  const std::vector<int32_t> other = axis_lines(model, other_axis);
  // Without dimensions on the other axis there is still one cell per line to read. With dimensions
  // but no lines the count is 0, and each computed line is then dropped.
  const std::size_t other_lines = other_count > 0 ? other.size() / other_count : 1;
  // The cell key is ordered by key_position, not by display position. Held dimensions stay fixed
  // at their first chosen member; the slots of the displayed ones are filled in for each cell.
  std::vector<int32_t> key(static_cast<std::size_t>(std::max(model->dimension_count, 1)), 0);
  for (int32_t i = 0; i < model->dimension_count; ++i) {
    const DimensionRecord& d = model->dimensions[i];
    if ((d.flags & kDimHeld) != 0 && d.chosen_count > 0)
      key[static_cast<std::size_t>(d.key_position)] = d.chosen[0];
  }
  auto at = [&](int32_t position) -> int32_t& {
    return key[static_cast<std::size_t>(model->dimension_at(position)->key_position)];
  };

  std::vector<int32_t> kept;
  bool any_computed = false;
  for (int32_t c = 0; c < collected_count; ++c) {
    const int32_t* positions = collected + static_cast<std::size_t>(c) * static_cast<std::size_t>(count);
    // Lines that are not computed are kept without reading a cell.
    bool figure = true;
    if (is_computed_line(model, first, count, positions)) {
      any_computed = true;
      figure = false;
      for (int32_t i = 0; i < count; ++i)
        at(first + i) = model->dimension_at(first + i)->chosen[positions[i]];
      // One figure is enough, so reading stops at the first cell that has one.
      for (std::size_t l = 0; l < other_lines && !figure; ++l) {
        for (std::size_t j = 0; j < other_count; ++j)
          at(other_first + static_cast<int32_t>(j)) = other[l * other_count + j];
        double value = 0;
        std::string text;
        if (keyed_cell_value(model, key.data(), context, true, &value, &text) < 0) return -1;
        // A missing number with a text still counts as something to show.
        figure = !host_is_special(value) || !text.empty();
      }
    }
    if (figure) kept.insert(kept.end(), positions, positions + count);
  }
  // With nothing to decide, the FDB's own array is shown without a copy. Generation 0 marks that
  // no decision was made, so a later change of the computed cells does not bring the axis back
  // here.
  if (!any_computed) {
    shown = collected;
    shown_count = collected_count;
    model->kept_generation[a] = 0;
    return 0;
  }
  // The comparison needs the old content and has to come before the move. Lines also count as
  // changed when the model was not showing this vector, as after invalidate_header_trees.
  std::vector<int32_t>& before = model->kept_combinations[a];
  *changed = shown != before.data() || kept != before;
  before = std::move(kept);
  if (before.capacity() == 0) before.reserve(1);  // a null array would mean "collect again"
  shown = before.data();
  shown_count = static_cast<int32_t>(before.size() / static_cast<std::size_t>(count));
  model->kept_generation[a] = fdb->computed_generation;
  return 0;
}

// Keeps the call context and its task anchor in the model for the collector's and the compute
// class's callbacks.
void keep_call(ConsolidationModelRecord* model, CallContext* context) {
  model->current_context = context;
  model->current_task_anchor =
      context != nullptr && context->environment != nullptr ? context->environment->task_anchor : nullptr;
}

}  // namespace

// Brings both header trees up to date in two passes: first collect missing combinations, then
// filter the computed lines and build. Trees that are still valid are left alone, so calling it
// again is cheap. The first status other than 0 is returned at once, possibly with one axis done
// and the other not.
int ensure_header_trees(ConsolidationModelRecord* model, CallContext* context) {
  // The combinations of every NOMISSING axis are collected first: the computed lines of one axis are
  // decided across the lines of the other.
  bool collected[2] = {false, false};
  for (int32_t axis : {kColumnAxis, kRowAxis}) {
    const int32_t* combinations = axis == kRowAxis ? model->row_combinations : model->column_combinations;
    if (!axis_has_no_missing(model, axis) || combinations != nullptr) continue;
    keep_call(model, context);
    if (const int status = collect_axis_combinations(model, axis); status != 0) return status;
    // The slot axis - 1 has to match the slots of keep_lines_with_figures, 0 for rows and 1 for
    // columns, as both index kept_generation.
    collected[axis - 1] = true;
  }
  for (int32_t axis : {kColumnAxis, kRowAxis}) {
    const int32_t count = axis == kRowAxis ? model->row_dimension_count
                                           : model->displayed_dimension_count - model->row_dimension_count;
    const HeaderNode* root = *root_of(model, axis);
    int status = 0;
    if (axis_has_no_missing(model, axis)) {
      const uint32_t decided = model->kept_generation[axis - 1];
      const bool collected_now = collected[axis - 1];
      // Lines filtered earlier are decided again when the computed cells have moved to another
      // generation. A decision of 0 means that no computed line was involved, so nothing can go
      // stale.
      const bool stale = !collected_now && decided != 0 && model->fdb != nullptr &&
                         decided != model->fdb->computed_generation;
      bool changed = false;
      if (collected_now || stale) {
        keep_call(model, context);
        status = keep_lines_with_figures(model, axis, context, &changed);
      }
      // A new collection replaces the tree even if one exists, since its combinations may differ.
      if (status == 0 && (collected_now || root == nullptr)) {
        status = build_header_tree(model, axis, count);
      } else if (status == 0 && changed) {
        // The combinations are the old ones but other computed lines are shown now. Recorded hides
        // are pruned in this case alone, and after the new tree stands.
        status = build_header_tree(model, axis, count);
        if (status == 0) prune_recorded_hides(model, axis);
      }
    } else if (root == nullptr) {
      status = build_full_header_tree(model, axis);
    }
    if (status != 0) return status;
  }
  return 0;
}

// --- size indexes ---

namespace {

void** index_of(ConsolidationModelRecord* model, int32_t axis) {
  return axis == kRowAxis ? &model->row_size_index : &model->column_size_index;
}

// In bytes: one 4-byte word per dimension of the model, so 12 for three dimensions, and at least
// one word.
int32_t key_length(const ConsolidationModelRecord* model) {
  return 4 * std::max(model->dimension_count, 1);
}

void write_key(const ConsolidationModelRecord* model, SizeIndexEntry* entry, const int32_t* positions,
               int32_t count) {
  const int32_t words = std::max(model->dimension_count, 1);
  // Keys have a fixed length, so a shorter path is filled up with zeros: {2} in a model of three
  // dimensions becomes 2, 0, 0. Without this a reused entry would carry words of its former key.
  for (int32_t i = 0; i < words; ++i) entry->key[i] = i < count ? positions[i] : 0;
}

}  // namespace

// Empties one size index onto the free list. With `all` 0 the entries with a hard width or height
// go back into the index; otherwise all entries are released and the resize list is cleared too,
// even if the index was empty.
void clear_size_index(ConsolidationModelRecord* model, void** root, int all, TaskAnchor* anchor) {
  if (*root != nullptr) {
    void* chain = *root;
    host_index_flatten(&chain);
    *root = nullptr;
    SizeIndexEntry* head = static_cast<SizeIndexEntry*>(chain);
    // Last entry that stays in the chain, which is the chain to be released. For soft S1, hard H,
    // soft S2, H is taken out and inserted again, and S1, S2 remain.
    SizeIndexEntry* kept_last = nullptr;
    for (SizeIndexEntry* e = head; e != nullptr;) {
      // Flattening has chained the entries through the left link. It must be read before a hard
      // entry has its links reset for the insertion.
      auto* next = reinterpret_cast<SizeIndexEntry*>(e->links.left);
      if (all == 0 && (e->flags & (kSizeWidthHard | kSizeHeightHard)) != 0) {
        if (kept_last == nullptr)
          head = next;
        else
          kept_last->links.left = reinterpret_cast<TreeNodeHeader*>(next);
        e->links = TreeNodeHeader();
        host_index_insert(root, e, key_length(model), kSizeKeyOffset);
      } else {
        kept_last = e;
      }
      e = next;
    }
    if (kept_last != nullptr) {
      // The remaining chain goes in front of the free list as a whole. If no entry remained there
      // is nothing to splice.
      kept_last->links.left = reinterpret_cast<TreeNodeHeader*>(model->size_free_list);
      model->size_free_list = head;
    }
  }
  if (all != 0 && model->resize_list_id != 0)
    if (HostListRecord* list = host_list_record(model->resize_list_id, anchor))
      host_list_clear(list, kListWithSublists, anchor);
}

// Looks up the size entry of a path, using the model's one scratch entry as the search key, so
// each call overwrites the key of the one before. A count of 0 is valid and searches the key of
// all zeros.
SizeIndexEntry* find_size_entry(ConsolidationModelRecord* model, const int32_t* positions, int32_t count,
                                int32_t axis) {
  if (model->scratch_size_entry == nullptr || count < 0 || count > std::max(model->dimension_count, 1))
    return nullptr;
  write_key(model, model->scratch_size_entry, positions, count);
  return static_cast<SizeIndexEntry*>(
      host_index_find(index_of(model, axis), model->scratch_size_entry, key_length(model), kSizeKeyOffset));
}

// Returns the entry stored under the path, which is the existing one with its sizes and flags when
// the key is already present. Callers must therefore not assume that the result is blank. Null on
// a bad count, without an FDB or when memory runs out.
SizeIndexEntry* insert_size_entry(ConsolidationModelRecord* model, const int32_t* positions, int32_t count,
                                  int32_t axis) {
  if (model->fdb == nullptr || count < 0 || count > std::max(model->dimension_count, 1)) return nullptr;
  SizeIndexEntry* entry = model->size_free_list;
  if (entry != nullptr) {
    model->size_free_list = reinterpret_cast<SizeIndexEntry*>(entry->links.left);
  } else {
    // Entries come from the pool of the FDB, and their size depends on the number of dimensions,
    // because the key is part of the entry.
    entry = static_cast<SizeIndexEntry*>(ymalloc(
        model->fdb->pool, static_cast<std::size_t>(size_entry_size(model->dimension_count)), kYmZero));
    if (entry == nullptr) {
      ypmlog(voq::msg146::kOutOfMemory);
      return nullptr;
    }
  }
  // An entry from the free list still holds its former links, sizes and flags; a leftover hard
  // flag would make it survive the next soft clear.
  entry->links = TreeNodeHeader();
  entry->label_width = entry->height = entry->width = 0;
  entry->resize_item = 0;
  entry->flags = 0;
  write_key(model, entry, positions, count);
  auto* present = static_cast<SizeIndexEntry*>(
      host_index_insert(index_of(model, axis), entry, key_length(model), kSizeKeyOffset));
  if (present != entry) {  // an entry with that key exists: the new one goes back to the free list
    entry->links.left = reinterpret_cast<TreeNodeHeader*>(model->size_free_list);
    model->size_free_list = entry;
  }
  return present;
}

// _CLEAR_SOFT_RESIZES_: releases the soft sizes of both axes (hard entries stay), unless the soft
// sizes are held or one clear is to be skipped. No viewer is told.
int clear_soft_resizes(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  MethodFrame frame(context);
  ConsolidationModelRecord* model = frame.model(object);
  if (model == nullptr) return -1;
  // A hold returns before the one-time flags are looked at, so they stay set for a later call.
  if (model->fdb == nullptr || (model->flags & kModelHoldSoftSizes) != 0) return 0;
  // Each call uses up at most one of the two flags. With both set, the first two calls clear a
  // flag each and the third releases the soft sizes.
  if ((model->flags & kModelSkipSoftClear) != 0) {
    model->flags &= ~kModelSkipSoftClear;
  } else if ((model->flags & kModelKeepRestoredSizes) != 0) {
    model->flags &= ~kModelKeepRestoredSizes;
  } else {
    clear_size_index(model, &model->row_size_index, 0, frame.anchor());
    clear_size_index(model, &model->column_size_index, 0, frame.anchor());
  }
  return 0;
}

}  // namespace voq::model
