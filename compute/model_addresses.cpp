// Members and address lists: how a dimension shows a member, the account type of a cell, and the
// copies of the context's ids_list that the functions address cells with.
//
// Every host list made here for one lookup is deleted before the function returns; the address lists
// of build_address_list live in the context (ComputeContext::address_lists) until delete_address_list
// or the end of the evaluation.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "compute_class.h"
#include "form_write.h"
#include "formula_opcodes.h"
#include "formula_repository.h"
#include "host_functions.h"
#include "model/model_interface.h"
#include "model_calls.h"
#include "model_function_support.h"
#include "model_functions.h"
#include "voqhost/formats.h"
#include "voqhost/lists.h"
#include "voqhost/messages.h"
#include "voqhost/objects.h"
#include "voqhost/short_buffer.h"
#include "voqhost/strings.h"

namespace voq::compute {

int32_t describe_member_id(ComputeContext* ctx, std::string_view dimension, std::string_view id,
                           std::string* out) {
  ModelReadCache::Dimension* kept = kept_dimension(ctx, dimension);
  if (kept != nullptr)
    if (const auto it = kept->shown.find(id); it != kept->shown.end()) {
      *out = it->second;
      return 0;
    }
  ModelCall labels(ctx);
  labels.text(dimension).text(id).result_text(201).result_text(201);
  if (const int rc = labels.run("_GET_DIM_ID_DESC_"); rc != 0) return rc;
  ModelCall status(ctx);
  status.text(dimension).result_text(201);
  if (const int rc = status.run("_GET_DIM_DISPLAY_STATUS_"); rc != 0) return rc;
  const std::string shown = status.text_at(2);
  if (shown.find("LONG") != std::string::npos)
    *out = labels.text_at(3);
  else if (shown.find("SHORT") != std::string::npos)
    *out = labels.text_at(4);
  else
    out->clear();
  // A dimension without IDs has no labels to give: its members go by the text they were given.
  if (out->empty()) *out = host_trim(id.data(), static_cast<int>(id.size()));
  if (kept != nullptr) kept->shown.emplace(id, *out);
  return 0;
}

namespace {

// The model's account dimension (blank-trimmed), or nothing when the model does not answer.
std::optional<std::string> account_dimension(ComputeContext* ctx) {
  ModelReadCache* cache = model_read_cache(ctx);
  if (cache != nullptr && cache->account_dimension) return *cache->account_dimension;
  ModelCall dimension(ctx);
  dimension.result_text(51);
  if (dimension.run("_GET_ACCOUNT_DIMENSION_") != 0) return std::nullopt;
  if (cache != nullptr) cache->account_dimension = dimension.text_at(1);
  return dimension.text_at(1);
}

// The account type letter of the account dimension's member with this ID ('\0' for a member without
// one), or nothing when the model does not answer.
std::optional<char> account_type_of_id(ComputeContext* ctx, const std::string& dimension,
                                       std::string_view id) {
  std::string text;
  if (describe_member_id(ctx, dimension, id, &text) != 0) return std::nullopt;
  ModelReadCache* cache = model_read_cache(ctx);
  auto first = [](const std::string& letter) { return letter.empty() ? '\0' : letter[0]; };
  if (cache != nullptr)
    if (const auto it = cache->account_types.find(text); it != cache->account_types.end())
      return first(it->second);
  ModelCall type(ctx);
  type.text(text).result_text(2);
  if (type.run("_GET_ACCOUNT_TYPE_") != 0) return std::nullopt;
  const std::string letter = type.text_at(2);
  if (cache != nullptr) cache->account_types.emplace(text, letter);
  return first(letter);
}

}  // namespace

// account_type_of_cell of a cell given by key.
char account_type_of_key(ComputeContext* ctx, const int32_t* key) {
  ModelReadCache* cache = model_read_cache(ctx);
  int32_t position = -1;
  if (cache != nullptr && cache->account_position) {
    position = *cache->account_position;
  } else {
    const std::optional<std::string> name = account_dimension(ctx);
    if (!name) return 0;
    if (!name->empty()) position = model_key_position(ctx, *name);
    if (cache != nullptr) cache->account_position = position;
  }
  if (position < 0) return 0;
  if (cache != nullptr)
    if (const auto it = cache->account_type_by_member.find(key[position]);
        it != cache->account_type_by_member.end())
      return it->second;
  std::string_view id;
  if (model_member_info(ctx, position, key[position], nullptr, &id) != 0) return 0;
  const std::optional<std::string> name = account_dimension(ctx);
  const std::optional<char> letter = name ? account_type_of_id(ctx, *name, id) : std::nullopt;
  if (!letter) return 0;
  // A member without a type is kept as well, so that its type is not asked for again.
  if (cache != nullptr) cache->account_type_by_member.emplace(key[position], *letter);
  return *letter;
}

char account_type_of_cell(ComputeContext* ctx, HostListRecord* address) {
  const std::optional<std::string> name = account_dimension(ctx);
  if (!name) return 0;
  const std::optional<std::string> id = named_text(address, *name);
  if (name->empty() || !id) return 0;
  return account_type_of_id(ctx, *name, *id).value_or('\0');
}

int32_t build_address_list(const FormulaValue* operands, int count, ComputeContext* ctx) {
  const int32_t id = copy_list(ctx->ids_list);
  HostListRecord* list = host_list_record(id);
  if (list == nullptr) return 0;
  for (int i = 0; i < count; ++i) {
    std::string_view dimension, member;
    if (operands[i].type == kValueCharacter && split_pair(operands[i].text_view(), &dimension, &member))
      set_named(list, dimension, member);
  }
  ctx->address_lists.push_back(id);
  return id;
}

void delete_address_list(ComputeContext* ctx, int32_t id) {
  if (id == 0) return;
  auto& lists = ctx->address_lists;
  for (auto it = lists.begin(); it != lists.end(); ++it)
    if (*it == id) {
      lists.erase(it);
      host_list_delete_by_id(id, 0, nullptr);
      return;
    }
}

void delete_address_lists(ComputeContext* ctx) {
  for (int32_t id : ctx->address_lists) host_list_delete_by_id(id, 0, nullptr);
  ctx->address_lists.clear();
}

}  // namespace voq::compute
