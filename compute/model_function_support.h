// What the model-bound functions of the formula language share: scratch and saved host lists, member
// pairs, account type groups, and reading referenced cells by key. Not for the evaluator: it calls the
// functions of model_functions.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "compute_context.h"
#include "formula_tree.h"
#include "formula_value.h"
#include "voqhost/formats.h"
#include "voqhost/lists.h"
#include "voqhost/strings.h"
#include "voqtrie/fdb_records.h"

namespace voq::compute {

inline constexpr std::size_t kValueCapacity = 200;
inline constexpr std::size_t kLabelCapacity = 99;

inline bool is_missing(double v) {
  return host_is_special(v);
}

// A scratch host list, deleted (with its sublists) when it goes out of scope.
class ScratchList {
 public:
  ScratchList() { id_ = host_list_create(&record_, nullptr, 'L'); }
  explicit ScratchList(int32_t adopted) : id_(adopted), record_(host_list_record(adopted)) {}
  ~ScratchList() {
    if (id_ != 0) host_list_delete_by_id(id_, 0, nullptr);
  }
  ScratchList(const ScratchList&) = delete;
  ScratchList& operator=(const ScratchList&) = delete;
  int32_t id() const { return id_; }
  HostListRecord* get() const { return record_; }
  explicit operator bool() const { return record_ != nullptr; }

 private:
  int32_t id_ = 0;
  HostListRecord* record_ = nullptr;
};

// The value of the named character item (trailing blanks dropped), or nullopt.
inline std::optional<std::string> named_text(HostListRecord* list, std::string_view name) {
  if (list == nullptr) return std::nullopt;
  const char* text = nullptr;
  int32_t length = 0;
  if (host_list_get_named_char(list, name.data(), static_cast<int32_t>(name.size()), 1, 1, &text, &length) !=
      0)
    return std::nullopt;
  return host_trim(text, length);
}

inline int set_named(HostListRecord* list, std::string_view name, std::string_view value) {
  return host_list_set_named_char(list, value.data(), static_cast<int32_t>(value.size()), name.data(),
                                  static_cast<int32_t>(name.size()));
}

// The texts of a list's character items, in order.
inline std::vector<std::string> list_texts(HostListRecord* list) {
  std::vector<std::string> texts;
  if (list == nullptr) return texts;
  texts.reserve(static_cast<std::size_t>(list->item_count));
  for (const HostListItem* item = list->first_item; item != nullptr; item = item->next)
    texts.push_back(host_trim(item->text(), item->is_character() ? item->text_length() : 0));
  return texts;
}

// Splits "dim:member" at the first colon; false when there is none.
inline bool split_pair(std::string_view pair, std::string_view* dimension, std::string_view* member) {
  const std::size_t colon = pair.find(':');
  if (colon == std::string_view::npos) return false;
  *dimension = pair.substr(0, colon);
  *member = pair.substr(colon + 1);
  return true;
}

inline bool letter_in(char letter, std::string_view group) {
  return letter != 0 && group.find(letter) != std::string_view::npos;
}
// The period functions treat an account as the build rolls it up the period dimension: a flow
// account sums its periods, an opening balance takes the first, a closing balance the last. A cell
// whose account has no type (letter 0: none given, or a model without account types) is a flow
// account, as the build sums it.
inline bool is_summing_type(char letter) {
  return account_letter_balance_class(letter) == kFlowAccount;
}
inline bool is_first_value_type(char letter) {
  return account_letter_balance_class(letter) == kOpeningAccount;
}
inline bool is_last_value_type(char letter) {
  return account_letter_balance_class(letter) == kClosingAccount;
}

// Copies a list (without its sublists) into a new list of the context's address lists; 0 on failure.
inline int32_t copy_list(HostListRecord* source) {
  if (source == nullptr) {
    HostListRecord* record = nullptr;
    return host_list_create(&record, nullptr, 'L');
  }
  return host_list_copy(source, 0, 0, nullptr);
}

// The items of a list from before a nested call, put back by restore() when the call changed them.
// Lists of plain character items (what the model's compute lists hold) are kept as texts; any other
// list as a host list copy.
class SavedItems {
 public:
  explicit SavedItems(HostListRecord* list) {
    if (list == nullptr) return;
    for (const HostListItem* item = list->first_item; item != nullptr; item = item->next) {
      if (item->type != 'C') {
        copy_ = copy_list(list);
        items_.clear();
        return;
      }
      items_.emplace_back(item->name,
                          std::string(item->text(), static_cast<std::size_t>(item->text_length())));
    }
  }
  ~SavedItems() {
    if (copy_ != 0) host_list_delete_by_id(copy_, 0, nullptr);
  }
  SavedItems(const SavedItems&) = delete;
  SavedItems& operator=(const SavedItems&) = delete;

  // 0, or 1 when the items could not be put back.
  int restore(HostListRecord* list) const {
    if (list == nullptr) return 0;
    if (copy_ != 0) {
      HostListRecord* copy = host_list_record(copy_);
      if (copy == nullptr) return 1;
      return host_list_copy(copy, 0, list->id, nullptr) == list->id ? 0 : 1;
    }
    if (unchanged(list)) return 0;
    host_list_clear(list, 0, nullptr);
    for (const auto& [name, text] : items_)
      if (host_list_insert_char(list, text.data(), static_cast<int32_t>(text.size()), -1, name.data(),
                                static_cast<int32_t>(name.size())) != 0)
        return 1;
    return 0;
  }

 private:
  bool unchanged(const HostListRecord* list) const {
    std::size_t i = 0;
    for (const HostListItem* item = list->first_item; item != nullptr; item = item->next, ++i)
      if (i >= items_.size() || item->type != 'C' || item->name != items_[i].first ||
          std::string_view(item->text(), static_cast<std::size_t>(item->text_length())) != items_[i].second)
        return false;
    return i == items_.size();
  }

  std::vector<std::pair<std::string, std::string>> items_;
  int32_t copy_ = 0;
};

// account_type_of_cell of a cell given by key (model_addresses.cpp).
char account_type_of_key(ComputeContext* ctx, const int32_t* key);

// Reading referenced cells by key (model_cell_reads.cpp).
// Whether referenced cells are read by key (see bind_cell_key).
bool reads_by_key(const ComputeContext* ctx);
// Applies the "dim:member" operands of a reference to key; false when the model does not know one.
// `pairs` is the node of the first operand when each operand is the value of its node (a reference's
// children), else null. A pair of constant texts is looked up once per model layout: its node keeps
// what it named with the layout's stamp.
bool apply_pairs(ComputeContext* ctx, const FormulaNode* pairs, const FormulaValue* operands, int count,
                 int32_t* key);
// The first operand's node of a reference or period to date, whose operands are its children.
const FormulaNode* reference_pairs(const FormulaNode* node);
// referenced_cell_value of a cell given by key (reads_by_key holds).
int32_t keyed_cell_value(ComputeContext* ctx, const int32_t* key, FormulaValue* result);

}  // namespace voq::compute
