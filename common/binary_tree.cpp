#include "common/binary_tree.h"

#include <cstring>

#include "voqhost/memory.h"
#include "voqhost/messages.h"

namespace {

struct CompareContext {
  TreeCompare compare;
  int32_t key_length;
  int32_t key_place;
};

int tree_order(const void* key_record, const void* node, void* context) {
  const auto* c = static_cast<const CompareContext*>(context);
  if (c->compare != nullptr) return c->compare(key_record, node, c->key_length, c->key_place);
  return host_index_compare(key_record, node, c->key_length, c->key_place);
}

// Pending nodes a walk keeps without growing its stack; enough for any balanced tree of up to
// about 2^40 nodes.
constexpr int32_t kInlineStack = 60;

// One walk in progress, hung on the head node. `saved` holds the head's links and balance as they
// were and stands for the head on the stack (its right link is the head's right subtree).
struct TreeWalkState {
  TreeNodeHeader saved;
  TreeNodeHeader** stack;  // stack[0] is the bottom marker (null)
  int32_t top;             // index of the topmost entry; 0 when empty
  int32_t capacity;        // entries the stack holds, bottom marker included
  TreeNodeHeader* inline_stack[kInlineStack + 1];
};

TreeNodeHeader* header_of(void* p) {
  return static_cast<TreeNodeHeader*>(p);
}

TreeWalkState* state_of(TreeNodeHeader* head) {
  // The state's first member is a TreeNodeHeader, so the head's left link can point at it.
  return reinterpret_cast<TreeWalkState*>(head->left);
}

void end_walk(TreeNodeHeader* head) {
  TreeWalkState* state = state_of(head);
  head->left = state->saved.left;
  head->balance = state->saved.balance;
  if (state->stack != state->inline_stack) ymfree(state->stack);
  ymfree(state);
}

bool grow_stack(TreeWalkState* state) {
  int32_t capacity = state->capacity * 2;
  auto* bigger = static_cast<TreeNodeHeader**>(
      ymalloc(kGeneralPool, sizeof(TreeNodeHeader*) * static_cast<std::size_t>(capacity), 4));
  if (bigger == nullptr) return false;
  std::memcpy(bigger, state->stack, sizeof(TreeNodeHeader*) * static_cast<std::size_t>(state->top + 1));
  if (state->stack != state->inline_stack) ymfree(state->stack);
  state->stack = bigger;
  state->capacity = capacity;
  return true;
}

}  // namespace

void* ztrebld(void** tree, void* node, int32_t key_length, int32_t key_place, TreeCompare compare) {
  CompareContext context{compare, key_length, key_place};
  void* result = host_tree_insert(tree, node, &tree_order, &context);
  if (result == nullptr) ypslog("ztrebld: invalid compare");
  return result;
}

void* tree_find(void* const* tree, const void* key_record, int32_t key_length, int32_t key_place,
                TreeCompare compare) {
  CompareContext context{compare, key_length, key_place};
  return host_tree_find(tree, key_record, &tree_order, &context);
}

void* ZTREORD(void* head_node) {
  TreeNodeHeader* head = header_of(head_node);
  if (head == nullptr) return nullptr;
  TreeWalkState* state;
  TreeNodeHeader* push;
  if (head->balance != kTreeWalkMarker) {
    state = static_cast<TreeWalkState*>(ymalloc(kGeneralPool, sizeof(TreeWalkState), 4));
    if (state == nullptr) return nullptr;
    state->saved = *head;
    state->stack = state->inline_stack;
    state->capacity = kInlineStack + 1;
    state->top = 0;
    state->stack[0] = nullptr;
    head->balance = kTreeWalkMarker;
    head->left = &state->saved;
    push = &state->saved;
  } else {
    state = state_of(head);
    push = state->stack[state->top--]->right;
  }
  for (; push != nullptr; push = push->left) {
    if (state->top + 1 >= state->capacity && !grow_stack(state)) {
      ypslog("ZTREORD: overflow stack");
      state->top = 0;
      break;
    }
    state->stack[++state->top] = push;
  }
  if (state->top == 0) {
    end_walk(head);
    return nullptr;
  }
  TreeNodeHeader* next = state->stack[state->top];
  return next == &state->saved ? head : next;
}

void tree_walk_abort(void* head_node) {
  TreeNodeHeader* head = header_of(head_node);
  if (head == nullptr || head->balance != kTreeWalkMarker) return;
  end_walk(head);
}
