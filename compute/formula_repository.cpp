#include "formula_repository.h"

#include <unordered_map>

#include "formula_compiler.h"
#include "formula_dependencies.h"
#include "model_calls.h"
#include "voqhost/lists.h"
#include "voqhost/messages.h"
#include "voqhost/objects.h"

namespace voq::compute {
namespace {

// The repositories of every task, by number; the task's list item names its own.
struct Registry {
  std::unordered_map<int32_t, std::unique_ptr<FormulaRepository>> repositories;
  int32_t last_repository = 0;
  int32_t last_reference = 1;  // references start at 2: 1 is what a compile that stores nothing answers
  // The last lookup: the running task and its repository, valid while no repository came or went.
  uint64_t generation = 0;
  uint64_t cached_generation = UINT64_MAX;
  TaskAnchor* cached_task = nullptr;
  FormulaRepository* cached = nullptr;
  // The last formula found, valid while no formula was stored or freed and the task's repository stays.
  uint64_t formula_generation = 0;
  uint64_t cached_formula_generation = UINT64_MAX;
  FormulaRepository* cached_formula_repository = nullptr;
  int32_t cached_reference = 0;
  const StoredFormula* cached_formula = nullptr;
};

Registry& registry() {
  static Registry r;
  return r;
}

constexpr int32_t kItemLength = 21;

}  // namespace

HostListRecord* task_host_list() {
  TaskAnchor* anchor = host_current_task();
  return anchor != nullptr ? host_list_record(anchor->task_list_id) : nullptr;
}

FormulaRepository::FormulaRepository() = default;
FormulaRepository::~FormulaRepository() = default;

FormulaRepository* existing_repository() {
  Registry& r = registry();
  TaskAnchor* anchor = host_current_task();
  if (anchor != nullptr && anchor == r.cached_task && r.generation == r.cached_generation) return r.cached;
  HostListRecord* list = anchor != nullptr ? host_list_record(anchor->task_list_id) : nullptr;
  if (list == nullptr) return nullptr;
  int32_t number = 0;
  FormulaRepository* found = nullptr;
  if (host_list_get_named_integer(list, kRepositoryItem, kItemLength, 1, 1, &number) == 0) {
    auto it = r.repositories.find(number);
    if (it != r.repositories.end()) found = it->second.get();
  }
  r.cached_task = anchor;
  r.cached_generation = r.generation;
  r.cached = found;
  return found;
}

FormulaRepository* formula_repository() {
  if (FormulaRepository* repository = existing_repository()) return repository;
  HostListRecord* list = task_host_list();
  if (list == nullptr) return nullptr;
  Registry& r = registry();
  auto repository = std::make_unique<FormulaRepository>();
  repository->number = ++r.last_repository;
  if (host_list_set_named_integer(list, repository->number, kRepositoryItem, kItemLength) != 0)
    return nullptr;
  FormulaRepository* raw = repository.get();
  r.repositories.emplace(raw->number, std::move(repository));
  ++r.generation;
  return raw;
}

void add_repository_user(int32_t object_number) {
  if (FormulaRepository* repository = formula_repository()) repository->users.insert(object_number);
}

void release_repository(int32_t object_number) {
  FormulaRepository* repository = existing_repository();
  if (repository == nullptr || repository->users.erase(object_number) == 0 || !repository->users.empty())
    return;
  if (HostListRecord* list = task_host_list()) {
    if (const int32_t position = host_list_find_name(list, kRepositoryItem, kItemLength); position > 0)
      host_list_delete_item(list, position);
  }
  // Stored formulas go last first, then the structures.
  while (!repository->formulas.empty()) repository->formulas.erase(std::prev(repository->formulas.end()));
  ++registry().formula_generation;
  registry().repositories.erase(repository->number);
  ++registry().generation;
}

const StoredFormula* find_stored_formula(int32_t reference) {
  FormulaRepository* repository = reference != 0 ? existing_repository() : nullptr;
  if (repository == nullptr) return nullptr;
  Registry& r = registry();
  if (reference == r.cached_reference && repository == r.cached_formula_repository &&
      r.formula_generation == r.cached_formula_generation)
    return r.cached_formula;
  auto it = repository->formulas.find(reference);
  const StoredFormula* found = it != repository->formulas.end() ? &it->second : nullptr;
  r.cached_reference = reference;
  r.cached_formula_repository = repository;
  r.cached_formula_generation = r.formula_generation;
  r.cached_formula = found;
  return found;
}

const FormulaNode* stored_formula_tree(int32_t reference) {
  FormulaRepository* repository = reference != 0 ? existing_repository() : nullptr;
  if (repository == nullptr) return nullptr;
  auto it = repository->formulas.find(reference);
  return it != repository->formulas.end() ? it->second.tree : nullptr;
}

const std::string* stored_formula_text(int32_t reference) {
  FormulaRepository* repository = reference != 0 ? existing_repository() : nullptr;
  if (repository == nullptr) return nullptr;
  auto it = repository->formulas.find(reference);
  return it != repository->formulas.end() ? &it->second.source_text : nullptr;
}

int32_t free_stored_formula(int32_t reference) {
  FormulaRepository* repository = reference != 0 ? existing_repository() : nullptr;
  if (repository == nullptr) return -1;
  ++registry().formula_generation;
  return repository->formulas.erase(reference) == 1 ? 0 : -1;
}

int32_t store_formula(ComputeContext* ctx, std::string_view text) {
  FormulaRepository* repository = formula_repository();
  Registry& r = registry();
  if (repository == nullptr || ctx->nodes == nullptr || r.last_reference == INT32_MAX) return 0;
  if (ctx->has_model) {
    // Member texts of cell references become the model's member IDs.
    bool failed = false;
    walk_tree_children_first(ctx->root, [&](FormulaNode* node) {
      if (failed || node->opcode != kOpName || node->next == nullptr || node->next->opcode != kOpMemberText)
        return;
      std::string id;
      if (model_dim_value_id(ctx, node->text_view(), node->next->text_view(), &id) != 0) {
        // The model named the member and the nearest name; the usual slip is a name without its
        // level characters or an ID.
        ypmlog(voq::msg583::kFormulaNamesValueNames);
        failed = true;
        return;
      }
      if (id.empty()) return;  // a dimension without IDs: its cells are addressed by value name
      char* copy = ctx->nodes->copy_text(id);
      if (copy == nullptr) {
        failed = true;
        return;
      }
      node->next->text = copy;
      node->next->text_length = static_cast<int32_t>(id.size());
    });
    if (failed) return 0;
  }
  StoredFormula stored;
  try {
    stored.source_text.assign(text);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  stored.tree = ctx->root;
  try {
    stored.program = FormulaProgram::build(stored.tree);
  } catch (const std::bad_alloc&) {
    stored.program = nullptr;  // the tree is walked instead
  }
  stored.arena = std::move(ctx->nodes);
  const int32_t reference = ++r.last_reference;
  repository->formulas.emplace(reference, std::move(stored));
  ++r.formula_generation;
  ctx->pending = ctx->root = ctx->sub_root = nullptr;
  return reference;
}

}  // namespace voq::compute
