#include "formula_repository.h"

#include <unordered_map>

#include "formula_compiler.h"
#include "formula_dependencies.h"
#include "model_calls.h"
#include "voqhost/lists.h"
#include "voqhost/objects.h"

namespace voq::compute {
namespace {

// The repositories of every task, by number; the task's list item names its own.
struct Registry {
  std::unordered_map<int32_t, std::unique_ptr<FormulaRepository>> repositories;
  int32_t last_repository = 0;
  int32_t last_reference = 0;
};

Registry& registry() {
  static Registry r;
  return r;
}

HostListRecord* task_list() {
  TaskAnchor* anchor = host_current_task();
  return anchor != nullptr ? host_list_record(anchor->task_list_id) : nullptr;
}

constexpr int32_t kItemLength = 21;

}  // namespace

FormulaRepository::FormulaRepository() = default;
FormulaRepository::~FormulaRepository() = default;

FormulaRepository* existing_repository() {
  HostListRecord* list = task_list();
  if (list == nullptr) return nullptr;
  int32_t number = 0;
  if (host_list_get_named_integer(list, kRepositoryItem, kItemLength, 1, 1, &number) != 0) return nullptr;
  auto it = registry().repositories.find(number);
  return it != registry().repositories.end() ? it->second.get() : nullptr;
}

FormulaRepository* formula_repository() {
  if (FormulaRepository* repository = existing_repository()) return repository;
  HostListRecord* list = task_list();
  if (list == nullptr) return nullptr;
  Registry& r = registry();
  auto repository = std::make_unique<FormulaRepository>();
  repository->number = ++r.last_repository;
  if (host_list_set_named_integer(list, repository->number, kRepositoryItem, kItemLength) != 0) return nullptr;
  FormulaRepository* raw = repository.get();
  r.repositories.emplace(raw->number, std::move(repository));
  return raw;
}

void add_repository_user(int32_t object_number) {
  if (FormulaRepository* repository = formula_repository()) repository->users.insert(object_number);
}

void release_repository(int32_t object_number) {
  FormulaRepository* repository = existing_repository();
  if (repository == nullptr || repository->users.erase(object_number) == 0 || !repository->users.empty()) return;
  if (HostListRecord* list = task_list()) {
    if (const int32_t position = host_list_find_name(list, kRepositoryItem, kItemLength); position > 0)
      host_list_delete_item(list, position);
  }
  // Stored formulas go last first, then the structures.
  while (!repository->formulas.empty()) repository->formulas.erase(std::prev(repository->formulas.end()));
  registry().repositories.erase(repository->number);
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
      if (failed || node->opcode != kOpName || node->next == nullptr || node->next->opcode != kOpMemberText) return;
      std::string id;
      if (model_dim_value_id(ctx, node->text_view(), node->next->text_view(), &id) != 0) {
        failed = true;
        return;
      }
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
  stored.arena = std::move(ctx->nodes);
  const int32_t reference = ++r.last_reference;
  repository->formulas.emplace(reference, std::move(stored));
  ctx->pending = ctx->root = ctx->sub_root = nullptr;
  return reference;
}

}  // namespace voq::compute
