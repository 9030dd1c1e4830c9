/*
 * Keeps the caller's records in a height-balanced (AVL) tree whose links and balance sit at the
 * start of each record, so nothing is allocated here. The tree functions take an order callback;
 * the index functions supply one that compares a key at a fixed offset, and byte keys are searched
 * by inline loops instead. Flattening turns the finished tree into a sorted list chained through
 * the left links, after which its root no longer serves for searching or inserting. The index
 * functions are also registered as an interface.
 */
#include "voqhost/keyed_index.h"

#include <bit>
#include <cassert>
#include <cstring>

#include "voqhost/modules.h"

namespace {

TreeNodeHeader* node_of(void* p) {
  return static_cast<TreeNodeHeader*>(p);
}

struct IndexKey {
  int32_t length;
  int32_t offset;
};

// Read big-endian, the first byte weighs most, so comparing the integers gives the order of
// memcmp. The copy lets the key lie at an unaligned address.
uint64_t big_endian_word(const unsigned char* bytes) {
  uint64_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  return std::endian::native == std::endian::little ? __builtin_bswap64(word) : word;
}

int index_order(const void* key_record, const void* node, void* context) {
  const auto* key = static_cast<const IndexKey*>(context);
  return host_index_compare(key_record, node, key->length, key->offset);
}

// Interface 0xa: word 0 the count, word n function n.
const std::uintptr_t kIndexVector[] = {
    5,
    0,
    reinterpret_cast<std::uintptr_t>(&host_index_insert),
    reinterpret_cast<std::uintptr_t>(&host_index_flatten),
    reinterpret_cast<std::uintptr_t>(&host_index_find),
};

const InterfaceDescriptor kIndexDescriptor = {nullptr, kIndexVector, 0};

// The host's own services are registered when the library loads.
[[maybe_unused]] const int kRegistered = viexprt(kKeyedIndexInterfaceId, &kIndexDescriptor);

}  // namespace

// A key_length of zero or less selects a key that is a double, compared by value; a positive one
// compares that many bytes as unsigned.
int host_index_compare(const void* key_record, const void* element, int32_t key_length, int32_t key_offset) {
  const auto* a = static_cast<const unsigned char*>(key_record) + key_offset;
  const auto* b = static_cast<const unsigned char*>(element) + key_offset;
  if (key_length > 0) {
    int c = std::memcmp(a, b, static_cast<std::size_t>(key_length));
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  double x, y;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  double d = x - y;
  return d < 0 ? -1 : d > 0 ? 1 : 0;
}

// Returns new_node when it was linked in, or the node already holding an equal key, in which case
// neither the tree nor new_node changes.
void* host_tree_insert(void** root, void* new_node, TreeOrder order, void* context) {
  TreeNodeHeader* q = node_of(new_node);
  if (*root == nullptr) {
    q->left = q->right = nullptr;
    q->balance = 0;
    *root = q;
    return q;
  }
  // Descend, keeping the critical node s (the last node with a non-zero balance) and its parent t.
  TreeNodeHeader* t = nullptr;
  TreeNodeHeader* s = node_of(*root);
  TreeNodeHeader* p = s;
  TreeNodeHeader* parent = nullptr;
  for (;;) {
    int c = order(q, p, context);
    if (c == 0) return p;
    TreeNodeHeader** link = c < 0 ? &p->left : &p->right;
    if (*link == nullptr) {
      *link = q;
      break;
    }
    parent = p;
    p = *link;
    // Nodes below s on the path have balance 0, so the insertion can unbalance no subtree lower
    // than the one at s.
    if (p->balance != 0) {
      t = parent;
      s = p;
    }
  }
  q->left = q->right = nullptr;
  q->balance = 0;

  const int a = order(q, s, context) < 0 ? -1 : 1;
  TreeNodeHeader* r = a < 0 ? s->left : s->right;
  // Each node between s and q was even and now leans towards q.
  for (p = r; p != q;) {
    int c = order(q, p, context);
    if (c == 0) return nullptr;  // inconsistent ordering: q stays a leaf, balances set so far stay
    p->balance = static_cast<int16_t>(c < 0 ? -1 : 1);
    p = c < 0 ? p->left : p->right;
  }

  // s is even only when it is the root and the whole path was even: the tree just grew one level.
  if (s->balance == 0) {
    s->balance = static_cast<int16_t>(a);
    return q;
  }
  // The new node filled the shorter side of s, so the height stays the same.
  if (s->balance == -a) {
    s->balance = 0;
    return q;
  }
  TreeNodeHeader* top;
  // s already leaned to side a and that side grew. Inserting 3, 2, 1 comes here with s = 3 and r =
  // 2, and 2 becomes the top.
  if (r->balance == a) {  // single rotation
    if (a < 0) {
      s->left = r->right;
      r->right = s;
    } else {
      s->right = r->left;
      r->left = s;
    }
    s->balance = r->balance = 0;
    top = r;
  } else {  // double rotation
    // r leans the other way, so its inner child rises above both: inserting 3, 1, 2 makes 2 the
    // top with 1 and 3 below it.
    if (a < 0) {
      top = r->right;
      r->right = top->left;
      top->left = r;
      s->left = top->right;
      top->right = s;
    } else {
      top = r->left;
      r->left = top->right;
      top->right = r;
      s->right = top->left;
      top->left = s;
    }
    // The subtrees of top were shared out between r and s; whichever received the shorter one now
    // leans away from it.
    if (top->balance == a) {
      s->balance = static_cast<int16_t>(-a);
      r->balance = 0;
    } else if (top->balance == -a) {
      s->balance = 0;
      r->balance = static_cast<int16_t>(a);
    } else {
      s->balance = r->balance = 0;
    }
    top->balance = 0;
  }
  // Without a parent t, s was the root, so the caller's root pointer has to move to the new top.
  if (t == nullptr)
    *root = top;
  else if (t->right == s)
    t->right = top;
  else
    t->left = top;
  return q;
}

void* host_tree_find(void* const* root, const void* key_record, TreeOrder order, void* context) {
  TreeNodeHeader* p = node_of(*root);
  while (p != nullptr) {
    int c = order(key_record, p, context);
    if (c == 0) return p;
    p = c < 0 ? p->left : p->right;
  }
  return nullptr;
}

void* host_index_insert(void** root, void* element, int32_t key_length, int32_t key_offset) {
  // The links are written into the element itself, so a key overlapping them would change on
  // insertion.
  assert(key_offset >= kIndexLinkSize);
  IndexKey key{key_length, key_offset};
  return host_tree_insert(root, element, &index_order, &key);
}

void* host_index_find(void* const* root, const void* key_record, int32_t key_length, int32_t key_offset) {
  if (key_length <= 0) {
    IndexKey key{key_length, key_offset};
    return host_tree_find(root, key_record, &index_order, &key);
  }
  // The byte order of memcmp, compared inline: keys of 8 bytes as one big-endian word.
  const auto* a = static_cast<const unsigned char*>(key_record) + key_offset;
  TreeNodeHeader* p = node_of(*root);
  if (key_length == 8) {
    const uint64_t x = big_endian_word(a);
    while (p != nullptr) {
      const uint64_t y = big_endian_word(reinterpret_cast<const unsigned char*>(p) + key_offset);
      if (x == y) return p;
      p = x < y ? p->left : p->right;
    }
    return nullptr;
  }
  const auto n = static_cast<std::size_t>(key_length);
  while (p != nullptr) {
    const int c = std::memcmp(a, reinterpret_cast<const unsigned char*>(p) + key_offset, n);
    if (c == 0) return p;
    p = c < 0 ? p->left : p->right;
  }
  return nullptr;
}

void host_index_flatten(void** root) {
  // Rotate right until no node has a left child: the tree becomes a vine along the right links in
  // key order. Each rotation moves one node off the left spine, so the work is linear.
  TreeNodeHeader pseudo;
  // The pseudo node stands before the first element, so a rotation at the root needs no special
  // case.
  pseudo.right = node_of(*root);
  TreeNodeHeader* tail = &pseudo;
  TreeNodeHeader* rest = pseudo.right;
  while (rest != nullptr) {
    if (rest->left == nullptr) {
      tail = rest;
      rest = rest->right;
    } else {
      TreeNodeHeader* l = rest->left;
      rest->left = l->right;
      l->right = rest;
      rest = l;
      tail->right = l;
    }
  }
  // Relink the vine through the first word.
  for (TreeNodeHeader* p = pseudo.right; p != nullptr;) {
    // The right link is cleared below, so the next node must be read first.
    TreeNodeHeader* next = p->right;
    p->left = next;
    p->right = nullptr;
    p->balance = 0;
    p = next;
  }
  *root = pseudo.right;
}
