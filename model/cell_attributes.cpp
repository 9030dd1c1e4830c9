// The cell attribute tree: addressed cells and groups of cells with display attributes of their own.
//
// State owned: the model's cell attribute tree (CellAttributeNode, one per distinct address a cell
// setter was given, with its "CELL%d" sublist in CELLS), the scratch search node in the cell key
// buffer, and the running number of the "CELL%d" items.
//
// Invariants:
//  1. A key holds one 8-byte entry per key position: {member id int32, unnamed byte}; an unnamed
//     entry has the member id 65535 and the byte 1. Comparisons read the byte, never the id, to tell
//     an unnamed dimension, so a member id of 65535 is an ordinary member.
//  2. The tree is ordered by compare_cell_nodes in order mode: addresses naming more dimensions
//     first, then by the first differing key position in precedence order. An in-order walk that
//     stops at the first covering node thus finds the most specific address, ties going to the one
//     naming the dimension of higher precedence. Every change of the precedence re-sorts the tree.
//  3. Nodes are never removed here; each flag bit of a node's record (kCellHas*) says which
//     attributes the node sets, and a getter looks only at nodes whose bit is set.
#include "cell_attributes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "model_internal.h"
#include "voqhost/keyed_index.h"
#include "voqhost/messages.h"

namespace voq::model {
namespace {

constexpr int32_t kUnnamedMember = 65535;
constexpr int32_t kKeyEntrySize = 8;

int32_t key_member(const unsigned char* key, int32_t position) {
  int32_t member = 0;
  std::memcpy(&member, key + kKeyEntrySize * position, 4);
  return member;
}
bool key_unnamed(const unsigned char* key, int32_t position) {
  return key[kKeyEntrySize * position + 4] != 0;
}
void set_key_entry(unsigned char* key, int32_t position, int32_t member, bool unnamed) {
  std::memcpy(key + kKeyEntrySize * position, &member, 4);
  key[kKeyEntrySize * position + 4] = unnamed ? 1 : 0;
}

// The key position visited i-th, in precedence order.
int32_t precedence_position(const ConsolidationModelRecord* model, int32_t i) {
  if (model->precedence == nullptr) return i;
  const int32_t p = model->precedence[i];
  return p >= 0 && p < model->dimension_count ? p : i;
}

// The scratch search node, grown to the model's dimension count when needed and cleared.
CellAttributeNode* scratch_node(ConsolidationModelRecord* model) {
  const int32_t n = model->dimension_count;
  // The capacity is the buffer's size in bytes, as cell text building records it too.
  const auto size = static_cast<int32_t>(sizeof(CellAttributeNode)) + kKeyEntrySize * std::max(n, 1);
  if (model->cell_key_buffer == nullptr || model->cell_key_capacity < size) {
    ymfree(model->cell_key_buffer);
    model->cell_key_buffer = nullptr;
    model->cell_key_capacity = 0;
    void* block = ymalloc(model->pool, static_cast<std::size_t>(size), kYmZero);
    if (block == nullptr) {
      ypmlog(voq::msg146::kOutOfMemory);
      return nullptr;
    }
    model->cell_key_buffer = new (block) CellAttributeNode();
    model->cell_key_capacity = size;
  }
  CellAttributeNode* node = model->cell_key_buffer;
  *node = CellAttributeNode();
  node->key = reinterpret_cast<unsigned char*>(node + 1);
  node->key_length = kKeyEntrySize * n;
  std::memset(node->key, 0, static_cast<std::size_t>(node->key_length));
  return node;
}

void log_unknown_dimension(std::string_view name) {
  std::string field(200, ' ');
  field.replace(0, std::min<std::size_t>(name.size(), 200), name.substr(0, 200));
  ypmlog(voq::msg146::kNotADimension, field);
}

}  // namespace

int32_t find_value_member(ConsolidationModelRecord* model, DimensionRecord* d, std::string_view text) {
  const char* t = text.data();
  const auto length = static_cast<int32_t>(text.size());
  int32_t member = find_member_by_value(d, t, length, 1);
  if (member >= 0 || (model->flags & kModelNoUpdate) == 0) return member >= 0 ? member : -1;
  // The definition replay may name a value by its ID or a label.
  for (auto find : {&find_member_by_id, &find_member_by_short_label, &find_member_by_long_label}) {
    member = find(d, t, length, 1);
    if (member >= 0) return member;
  }
  return -1;
}

int build_cell_key(ConsolidationModelRecord* model, CellAttributeNode* node, HostListRecord* address,
                   bool log, int32_t* count, bool partial) {
  const int32_t dimensions = model->dimension_count;
  if (count != nullptr) *count = 0;
  for (int32_t p = 0; p < dimensions; ++p) set_key_entry(node->key, p, kUnnamedMember, true);
  const int32_t n = address != nullptr ? address->item_count : 0;
  if (n != dimensions && !partial) {
    if (log) ypmlog(voq::msg146::kAddressCountDiffers);
    return -1;
  }
  int32_t read = 0;
  for (HostListItem* item = address != nullptr ? address->first_item : nullptr;
       item != nullptr && read < dimensions; item = item->next, ++read) {
    DimensionRecord* d =
        find_dimension(model, item->name.data(), static_cast<int32_t>(item->name.size()), nullptr, 0);
    if (d == nullptr) {
      if (log) log_unknown_dimension(item->name);
      return -1;
    }
    if (!item->is_character()) {
      if (log) ypmlog(voq::msg146::kAddressNotCharacter);
      return -1;
    }
    const std::string_view text(item->text(), static_cast<std::size_t>(item->text_length()));
    const int32_t member = find_value_member(model, d, text);
    if (member < 0) {
      if (log) log_member_not_found(d, text, MemberNaming::kValueName, voq::msg583::kAddressValueNotFound);
      return -1;
    }
    const int32_t p = d->key_position;
    if (p < 0 || p >= dimensions) return -1;
    if (count != nullptr && key_unnamed(node->key, p)) ++*count;
    set_key_entry(node->key, p, member, false);
  }
  if (count != nullptr && (*count == 0 || *count != n)) {
    if (log) ypmlog(voq::msg583::kBadCellReference);
    return -1;
  }
  if (!partial) {
    for (int32_t p = 0; p < dimensions; ++p)
      if (key_unnamed(node->key, p)) {
        if (log) ypmlog(voq::msg583::kAddressIncomplete);
        return -1;
      }
  }
  return 0;
}

int compare_cell_nodes(const void* a, const void* b, void* context) {
  const auto* model = static_cast<const ConsolidationModelRecord*>(context);
  const auto* x = static_cast<const CellAttributeNode*>(a);
  const auto* y = static_cast<const CellAttributeNode*>(b);
  if (x->match_mode == 0) {
    if (y->named_count < x->named_count) return -1;
    if (x->named_count < y->named_count) return 1;
  }
  for (int32_t i = 0; i < model->dimension_count; ++i) {
    const int32_t p = precedence_position(model, i);
    const bool x_unnamed = key_unnamed(x->key, p);
    const bool y_unnamed = key_unnamed(y->key, p);
    const int32_t mx = key_member(x->key, p);
    const int32_t my = key_member(y->key, p);
    if (x_unnamed == y_unnamed && (x_unnamed || mx == my)) continue;
    if (x->match_mode != 0) {
      // Covering search: only a dimension the node names can rule it out.
      if (y_unnamed) continue;
      if (x_unnamed) return 1;
      return mx < my ? 1 : -1;
    }
    if (y_unnamed) return -1;
    if (x_unnamed) return 1;
    return mx < my ? 1 : -1;
  }
  return 0;
}

int resolve_cell_attributes(HostListRecord* address, ConsolidationModelRecord* model, CellAttributeNode** out,
                            bool create, uint32_t presence) {
  *out = nullptr;
  CellAttributeNode* scratch = scratch_node(model);
  if (scratch == nullptr) return -1;
  if (build_cell_key(model, scratch, address, true, &scratch->named_count, true) != 0) return -1;
  scratch->match_mode = create ? 0 : 1;
  if (!create) {
    *out = first_covering_node(model, scratch, presence);
    return 0;
  }
  void* root = model->cell_attribute_tree;
  if (auto* found =
          static_cast<CellAttributeNode*>(host_tree_find(&root, scratch, &compare_cell_nodes, model))) {
    *out = found;
    return 0;
  }
  HostPool* pool = model->fdb->pool;
  void* block = ymalloc(pool, sizeof(CellAttributeNode), kYmZero);
  void* key = ymalloc(pool, static_cast<std::size_t>(scratch->key_length), kYmZero);
  if (block == nullptr || key == nullptr) {
    ymfree(block);
    ymfree(key);
    ypmlog(voq::msg146::kOutOfMemory);
    return -1;
  }
  auto* node = new (block) CellAttributeNode();
  node->key = static_cast<unsigned char*>(key);
  node->key_length = scratch->key_length;
  std::memcpy(node->key, scratch->key, static_cast<std::size_t>(scratch->key_length));
  node->named_count = scratch->named_count;
  node->attributes.multiplier = host_missing_value();
  root = model->cell_attribute_tree;
  host_tree_insert(&root, node, &compare_cell_nodes, model);
  model->cell_attribute_tree = static_cast<CellAttributeNode*>(root);

  HostListRecord* cells = model->cells_list_id != 0 ? host_list_record(model->cells_list_id) : nullptr;
  if (cells != nullptr) {
    char name[40];
    const int n = std::snprintf(name, sizeof name, "CELL%d", ++model->cell_item_number);
    voq::make_attribute_sublist(cells, std::string_view(name, static_cast<std::size_t>(n)),
                                voq::AttributeFamily::kCell, node->attributes, {},
                                address != nullptr ? address->id : 0);
  }
  *out = node;
  return 0;
}

void walk_cell_tree(ConsolidationModelRecord* model, const std::function<bool(CellAttributeNode*)>& visit) {
  // In order, on a stack that grows with the tree: a deep tree is walked whole.
  std::vector<CellAttributeNode*> stack;
  auto* node = model->cell_attribute_tree;
  while (node != nullptr || !stack.empty()) {
    while (node != nullptr) {
      stack.push_back(node);
      node = reinterpret_cast<CellAttributeNode*>(node->links.left);
    }
    node = stack.back();
    stack.pop_back();
    if (!visit(node)) return;
    node = reinterpret_cast<CellAttributeNode*>(node->links.right);
  }
}

CellAttributeNode* first_covering_node(ConsolidationModelRecord* model, const CellAttributeNode* cell,
                                       uint32_t presence) {
  CellAttributeNode* found = nullptr;
  walk_cell_tree(model, [&](CellAttributeNode* node) {
    if ((node->attributes.flags & presence) != 0 && compare_cell_nodes(cell, node, model) == 0) found = node;
    return found == nullptr;
  });
  return found;
}

int walk_covering_nodes(ConsolidationModelRecord* model, const int32_t* key,
                        const std::function<bool(CellAttributeNode*)>& visit) {
  if (model->cell_attribute_tree == nullptr) return 0;
  CellAttributeNode* probe = scratch_node(model);
  if (probe == nullptr) return -1;
  for (int32_t p = 0; p < model->dimension_count; ++p) set_key_entry(probe->key, p, key[p], false);
  probe->named_count = model->dimension_count;
  probe->match_mode = 1;
  walk_cell_tree(model, [&](CellAttributeNode* node) {
    return compare_cell_nodes(probe, node, model) != 0 || visit(node);
  });
  return 0;
}

bool cell_exists(ConsolidationModelRecord* model, HostListRecord* address) {
  CellAttributeNode* scratch = scratch_node(model);
  return scratch != nullptr && build_cell_key(model, scratch, address, false, nullptr, false) == 0;
}

void resort_cell_tree(ConsolidationModelRecord* model) {
  if (model->cell_attribute_tree == nullptr) return;
  void* chain = model->cell_attribute_tree;
  host_index_flatten(&chain);
  void* root = nullptr;
  for (auto* node = static_cast<CellAttributeNode*>(chain); node != nullptr;) {
    auto* next = reinterpret_cast<CellAttributeNode*>(node->links.left);
    node->links = TreeNodeHeader();
    host_tree_insert(&root, node, &compare_cell_nodes, model);
    node = next;
  }
  model->cell_attribute_tree = static_cast<CellAttributeNode*>(root);
}

}  // namespace voq::model
