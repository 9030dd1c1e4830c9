#include "formula_repository.h"

#include <algorithm>
#include <cctype>
#include <optional>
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

namespace {

std::string_view blank_trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\0')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.remove_suffix(1);
  return text;
}

bool same_dimension(std::string_view a, std::string_view b) {
  a = blank_trimmed(a);
  b = blank_trimmed(b);
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

int32_t rename_stored_formula_member(int32_t reference, std::string_view dimension, std::string_view old_text,
                                     std::string_view new_text) {
  FormulaRepository* repository = reference != 0 ? existing_repository() : nullptr;
  if (repository == nullptr) return -1;
  const auto it = repository->formulas.find(reference);
  if (it == repository->formulas.end()) return -1;
  StoredFormula& stored = it->second;
  old_text = blank_trimmed(old_text);
  new_text = blank_trimmed(new_text);
  std::string& source = stored.source_text;
  // The member as the source writes it: the text between the quote at `quote` and the next one.
  const auto written = [&source](std::size_t quote) -> std::optional<std::string_view> {
    if (quote >= source.size() || (source[quote] != '\'' && source[quote] != '"')) return std::nullopt;
    const std::size_t close = source.find(source[quote], quote + 1);
    if (close == std::string::npos) return std::nullopt;
    return std::string_view(source).substr(quote + 1, close - quote - 1);
  };
  // The references to rename, with the offset of the opening quote of each in the source, and every
  // node that keeps an offset into the source. A reference is named by its member's ID (the text the
  // stored tree holds) or by the text the source writes (a value name such as '.Revenue'); by the
  // value name, only the source follows: the ID, and so the cell the reference reads, stay.
  struct Found {
    FormulaNode* member;
    std::size_t quote;
    bool by_id;
  };
  std::vector<Found> found;
  std::vector<FormulaNode*> placed;
  walk_tree_in_order(stored.tree, [&](FormulaNode* node) {
    if (node->pending_column > 0) placed.push_back(node);
    if (node->opcode != kOpMemberPair || node->children == nullptr || node->children->next == nullptr) return;
    FormulaNode* member = node->children->next;
    if (!same_dimension(node->children->text_view(), dimension)) return;
    const auto quote = static_cast<std::size_t>(std::max(node->pending_column, 0));
    if (blank_trimmed(member->text_view()) == old_text) {
      found.push_back({member, quote, true});
    } else if (const auto text = written(quote); text && blank_trimmed(*text) == old_text) {
      found.push_back({member, quote, false});
    }
  });
  if (found.empty()) return 0;
  for (const Found& f : found) {
    if (!f.by_id) continue;
    char* copy = stored.arena->copy_text(new_text);
    if (copy == nullptr) return -1;
    f.member->text = copy;
    f.member->text_length = static_cast<int32_t>(new_text.size());
    f.member->key_stamp = 0;
  }
  // The source text, from its last reference back, so that earlier offsets stay right. A name holding
  // the quote it stood in is quoted with the other one.
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.quote > b.quote; });
  for (const Found& f : found) {
    const std::size_t quote = f.quote;
    const auto text = written(quote);
    if (!text) continue;
    const std::size_t close = quote + 1 + text->size();
    char mark = source[quote];
    if (new_text.find(mark) != std::string_view::npos) mark = mark == '\'' ? '"' : '\'';
    const std::string quoted = std::string(1, mark) + std::string(new_text) + mark;
    source.replace(quote, close + 1 - quote, quoted);
    // The offsets after it move with the text.
    const auto moved = static_cast<int32_t>(quoted.size()) - static_cast<int32_t>(close + 1 - quote);
    for (FormulaNode* node : placed)
      if (static_cast<std::size_t>(node->pending_column) > quote) node->pending_column += moved;
  }
  try {
    stored.program = FormulaProgram::build(stored.tree);
  } catch (const std::bad_alloc&) {
    stored.program = nullptr;  // the tree is walked instead
  }
  ++registry().formula_generation;
  return static_cast<int32_t>(found.size());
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
