// The model-bound functions of the formula language. They read the Consolidation Model through its
// own methods (model_calls.h); every host list one of them makes (address-list copies, lists of
// member names) is deleted before it returns, and the address lists of range ends live in the
// context until the evaluation ends (ComputeContext::address_lists).
#include "model_functions.h"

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
#include "voqhost/formats.h"
#include "voqhost/lists.h"
#include "voqhost/messages.h"
#include "voqhost/objects.h"
#include "voqhost/short_buffer.h"
#include "voqhost/strings.h"

namespace voq::compute {
namespace {

// Caps the text that current_member, member_attribute and cell_note hand out, and sizes the buffer
// of format_value, which adds one byte to it.
constexpr std::size_t kValueCapacity = 200;
constexpr std::size_t kLabelCapacity = 99;

// Sums and results test values with this and not by comparing with host_missing_value(), so each
// value the host counts as special is left out of a sum in the same way.
bool is_missing(double v) {
  return host_is_special(v);
}

// A scratch host list, deleted (with its sublists) when it goes out of scope.
class ScratchList {
 public:
  ScratchList() { id_ = host_list_create(&record_, nullptr, 'L'); }
  // Takes over a list that already exists: from here on this object deletes it, so the id must not
  // also stand in ComputeContext::address_lists or be deleted by the caller. An id of 0, such as a
  // failed copy_list gives, is never deleted.
  explicit ScratchList(int32_t adopted) : id_(adopted), record_(host_list_record(adopted)) {}
  ~ScratchList() {
    if (id_ != 0) host_list_delete_by_id(id_, 0, nullptr);
  }
  // A copy would hold the same id, and the two destructors would delete one list twice.
  ScratchList(const ScratchList&) = delete;
  ScratchList& operator=(const ScratchList&) = delete;
  int32_t id() const { return id_; }
  HostListRecord* get() const { return record_; }
  // Tells whether there is a record to work on. The destructor goes by the id instead, so test
  // this before using get().
  explicit operator bool() const { return record_ != nullptr; }

 private:
  int32_t id_ = 0;
  HostListRecord* record_ = nullptr;
};

// The value of the named character item (trailing blanks dropped), or nullopt.
std::optional<std::string> named_text(HostListRecord* list, std::string_view name) {
  if (list == nullptr) return std::nullopt;
  const char* text = nullptr;
  int32_t length = 0;
  // An item that is there but blank gives an empty string, while an absent one gives nullopt.
  // Callers depend on the difference: sum_range skips a dimension the other end does not name.
  if (host_list_get_named_char(list, name.data(), static_cast<int32_t>(name.size()), 1, 1, &text, &length) !=
      0)
    return std::nullopt;
  return host_trim(text, length);
}

int set_named(HostListRecord* list, std::string_view name, std::string_view value) {
  // The host call takes the value before the name, the reverse of this function's own order, so
  // swapping the arguments would still compile.
  return host_list_set_named_char(list, value.data(), static_cast<int32_t>(value.size()), name.data(),
                                  static_cast<int32_t>(name.size()));
}

// The texts of a list's character items, in order.
std::vector<std::string> list_texts(HostListRecord* list) {
  std::vector<std::string> texts;
  if (list == nullptr) return texts;
  texts.reserve(static_cast<std::size_t>(list->item_count));
  // An item that is not character text is entered with length 0 but keeps its place, so that index
  // i of the result is item i of the list. cell_note picks a note's line by that index.
  for (const HostListItem* item = list->first_item; item != nullptr; item = item->next)
    texts.push_back(host_trim(item->text(), item->is_character() ? item->text_length() : 0));
  return texts;
}

// Splits "dim:member" at the first colon; false when there is none.
bool split_pair(std::string_view pair, std::string_view* dimension, std::string_view* member) {
  const std::size_t colon = pair.find(':');
  // On false the two outputs are left untouched. On true they are views into pair, so its text
  // must outlive them, and blanks are not trimmed. Only the first colon splits: "TIME:2020:Q1"
  // gives the dimension "TIME" and the member "2020:Q1".
  if (colon == std::string_view::npos) return false;
  *dimension = pair.substr(0, colon);
  *member = pair.substr(colon + 1);
  return true;
}

bool letter_in(char letter, std::string_view group) {
  return letter != 0 && group.find(letter) != std::string_view::npos;
}
// The three letter groups share no letter, so at most one of these tests holds for an account.
// period_to_date adds up the periods of this group, while running_sum picks out the other two and
// sums the rest.
bool is_summing_type(char letter) {
  return letter_in(letter, "ALQSRE");
}
bool is_first_value_type(char letter) {
  return letter_in(letter, "OBNMJK");
}
bool is_last_value_type(char letter) {
  return letter_in(letter, "CDXWUV");
}

// Copies a list (without its sublists) into a new list of the context's address lists; 0 on failure.
int32_t copy_list(HostListRecord* source) {
  // Without a source the result is a new empty list, not a failure, so an address can still be put
  // together from the operands alone. The new list is not registered anywhere here:
  // build_address_list enters it in the context, the other callers give it to a ScratchList.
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
      // The first item of another type switches to a full host copy. The texts gathered so far are
      // dropped, because restore() takes either the copy or the texts, not a mix of both.
      if (item->type != 'C') {
        copy_ = copy_list(list);
        items_.clear();
        return;
      }
      // The text is kept at its full length, without trimming, so that trailing blanks come back
      // as they were and unchanged() compares like with like.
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
      // The copy is written into the existing list, whose id and record other code still holds.
      // The host answers with the id of the list it filled, so any other id means the items were
      // not put back.
      return host_list_copy(copy, 0, list->id, nullptr) == list->id ? 0 : 1;
    }
    // A nested call that left the list alone costs only this comparison. Otherwise the list is
    // emptied and refilled in the saved order, since a changed list may have lost, gained or
    // reordered items.
    if (unchanged(list)) return 0;
    host_list_clear(list, 0, nullptr);
    for (const auto& [name, text] : items_)
      if (host_list_insert_char(list, text.data(), static_cast<int32_t>(text.size()), -1, name.data(),
                                static_cast<int32_t>(name.size())) != 0)
        return 1;
    return 0;
  }

 private:
  // Order counts as well as content. The test on i inside the loop catches a list that has grown,
  // the one after it a list that has shrunk: with three items saved and two left, the loop passes
  // and i ends at 2, not 3.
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

}  // namespace

// Turns a member's ID into the name under which model_dim_names lists it, which is why the walks
// over those names call this first. The answer depends on the dimension's display status and is
// kept per dimension in the read cache, when there is one. A failed model call returns its code
// and keeps nothing, so the next call asks again.
int32_t describe_member_id(ComputeContext* ctx, std::string_view dimension, std::string_view id,
                           std::string* out) {
  ModelReadCache* cache = model_read_cache(ctx);
  ModelReadCache::Dimension* kept = cache != nullptr ? &cache->dimension(dimension) : nullptr;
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
  // Results are numbered together with the arguments: the dimension and ID are 1 and 2 of the
  // first call, so its labels are 3 and 4. LONG is looked for before SHORT and takes label 3,
  // SHORT takes label 4, and any other status leaves the text empty for the fallback to the ID.
  const std::string shown = status.text_at(2);
  if (shown.find("LONG") != std::string::npos)
    *out = labels.text_at(3);
  else if (shown.find("SHORT") != std::string::npos)
    *out = labels.text_at(4);
  else
    out->clear();
  // A dimension without IDs has no labels to give: its members go by the text they were given.
  if (out->empty()) *out = host_trim(id.data(), static_cast<int>(id.size()));
  // Stored after the fallback, so a member that goes by its own ID is also answered from the cache
  // next time.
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
  // An empty name is an answer too and is kept. Only a failed call leaves the cache unset, so that
  // it is tried again.
  if (cache != nullptr) cache->account_dimension = dimension.text_at(1);
  return dimension.text_at(1);
}

// The account type letter of the account dimension's member with this ID ('\0' for a member without
// one), or nothing when the model does not answer.
std::optional<char> account_type_of_id(ComputeContext* ctx, const std::string& dimension,
                                       std::string_view id) {
  // Both the cache and the model's type lookup go by the member's display text and not by its ID,
  // so the ID has to be translated before either is asked.
  std::string text;
  if (describe_member_id(ctx, dimension, id, &text) != 0) return std::nullopt;
  ModelReadCache* cache = model_read_cache(ctx);
  // A member without a type is cached as an empty string and comes out as letter 0. That differs
  // from nullopt, which means that the model gave no answer and that nothing was cached.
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

// account_type_of_cell of a cell given by key.
char account_type_of_key(ComputeContext* ctx, const int32_t* key) {
  // Works in two cached steps: the place of the account dimension in the key, then the letter by
  // member number. Once both are known, a cell's type costs one map lookup and no model call. A
  // position of -1 is cached too, so a model without an account dimension is asked only once.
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
  // No answer returns 0 without being cached, so a model call that failed once does not fix the
  // member's type for later cells.
  if (!letter) return 0;
  // A member without a type is kept as well, so that its type is not asked for again.
  if (cache != nullptr) cache->account_type_by_member.emplace(key[position], *letter);
  return *letter;
}

}  // namespace

char account_type_of_cell(ComputeContext* ctx, HostListRecord* address) {
  // The address list names its items by dimension and holds member IDs. Letter 0 comes back when
  // the model does not answer, when it has no account dimension, when the address gives no account
  // member, and when the member has no type.
  const std::optional<std::string> name = account_dimension(ctx);
  if (!name) return 0;
  const std::optional<std::string> id = named_text(address, *name);
  if (name->empty() || !id) return 0;
  return account_type_of_id(ctx, *name, *id).value_or('\0');
}

int32_t build_address_list(const FormulaValue* operands, int count, ComputeContext* ctx) {
  // Starts from the members of the cell being computed and overwrites only the dimensions the
  // operands name. With ENTITY=E1 and TIME=2020 in ids_list, the operand "TIME:2019" gives
  // ENTITY=E1 and TIME=2019. Operands that are no text or have no colon are passed over.
  const int32_t id = copy_list(ctx->ids_list);
  HostListRecord* list = host_list_record(id);
  if (list == nullptr) return 0;
  for (int i = 0; i < count; ++i) {
    std::string_view dimension, member;
    if (operands[i].type == kValueCharacter && split_pair(operands[i].text_view(), &dimension, &member))
      set_named(list, dimension, member);
  }
  // From here the context owns the list. It goes through delete_address_list, or at the latest
  // through delete_address_lists, and must not be adopted by a ScratchList as well.
  ctx->address_lists.push_back(id);
  return id;
}

void delete_address_list(ComputeContext* ctx, int32_t id) {
  if (id == 0) return;
  // Only an id registered in the context is deleted. An unknown id, or one already dropped, does
  // nothing, so sum_range and cell_note can pass on an operand's number without checking where it
  // came from.
  auto& lists = ctx->address_lists;
  for (auto it = lists.begin(); it != lists.end(); ++it)
    if (*it == id) {
      // Erasing invalidates the iterator, so the loop has to be left right after this.
      lists.erase(it);
      host_list_delete_by_id(id, 0, nullptr);
      return;
    }
}

void delete_address_lists(ComputeContext* ctx) {
  for (int32_t id : ctx->address_lists) host_list_delete_by_id(id, 0, nullptr);
  ctx->address_lists.clear();
}

namespace {

// The value of a referenced cell while a form is written back: a computed cell of the form's crossings
// that was not written since the write started is computed (through _COMPUTE_ in form mode) and
// recorded; any other cell's value is the audit data set's.
int32_t form_cell_value(int32_t list_id, ComputeContext* ctx, FormulaValue* result) {
  auto* audit = static_cast<AuditDataSet*>(ctx->audit_data_set);
  auto* cells = static_cast<FormCells*>(ctx->form_cell);
  auto* axes = static_cast<FormAxes*>(ctx->form_axes);
  HostListRecord* address = host_list_record(list_id);
  if (audit == nullptr || cells == nullptr || axes == nullptr || address == nullptr) return 1;
  // The model is asked about the cell by member names, while the audit data set's key is filled
  // from the ID list, so both forms of the address are needed.
  ScratchList shown(ids_to_names_list(address, ctx));
  const bool writable = axes->writable(named_text(address, axes->analysis_dimension).value_or(""),
                                       named_text(address, axes->time_dimension).value_or(""));
  ModelCall computed(ctx);
  computed.number(shown.id()).result_text(2);
  // When the names list could not be made or the model call fails, the cell counts as not computed
  // and its stored value is read instead.
  const bool is_computed = shown && computed.run("_IS_COMPUTED_") == 0 && computed.text_at(2) == "Y";
  double value = host_missing_value();
  if (is_computed && writable) {
    if (audit->fill_key(address) != 0) return 1;
    // A negative result ends the reference with a missing value and no failure. The branch for
    // cells that are not computed is stricter: it takes a value only when find() gives 0.
    if (audit->find() < 0) {
      *result = numeric_value(host_missing_value());
      return 0;
    }
    // Deep chains compare the cell with every cell in computation.
    if (cells->keys.size() > 9 &&
        std::find(cells->keys.begin(), cells->keys.end(), audit->key) != cells->keys.end()) {
      // The scan starts only with ten keys on the stack. A shorter cycle is still caught: each
      // round pushes its keys again, so A calling B calling A reaches ten keys and then finds its
      // own among them. The result stays unset and the message in the context reports the cycle.
      set_context_message(ctx, msg583::kComputeCycle);
      return 0;
    }
    // A timestamp that is no finite number counts as 0, that is, as older than this write. A NaN
    // would compare false below, and the cell would pass for already written.
    const double stamped = std::isfinite(audit->timestamp) ? audit->timestamp : 0;
    if (stamped < audit->write_started) {
      // The descriptors point at these locals, so they must live until compute_method returns. The
      // list id fills arguments 2 and 3, the model number 4 and 5; the number and text come back
      // through 6 and 7. The number starts as missing, so a call that sets nothing yields a
      // missing cell.
      double number = host_missing_value(), ids = list_id, model = ctx->model_number;
      unsigned char text[256] = {};
      ArgumentDescriptor descriptors[11];
      for (int i : {2, 3}) descriptors[i] = {0, kDescriptorNumber, 0, nullptr, nullptr, &ids};
      for (int i : {4, 5}) descriptors[i] = {0, kDescriptorNumber, 0, nullptr, nullptr, &model};
      descriptors[6] = {0, kDescriptorNumber, 0, nullptr, nullptr, &number};
      descriptors[7] = {201, kDescriptorText, 0, nullptr, nullptr, text};
      // The nested computation gets the same three objects, not copies: it sees the keys pushed
      // here and works on the same audit row buffer.
      descriptors[8].value = audit;
      descriptors[9].value = cells;
      descriptors[10].value = axes;
      CallContext block;
      block.count = 11;
      block.environment = ctx->environment;
      block.descriptors = descriptors;
      // The key stays on the stack exactly as long as the cell is being computed. Push and pop
      // must remain paired, or a later reference to this cell would be taken for a cycle.
      cells->keys.push_back(audit->key);
      compute_method(&block, ctx->compute_object, 0, 0);
      cells->keys.pop_back();
      // Any text that comes back is reported as a cycle, and the cell is not recorded.
      if (text[0] != 0) {
        set_context_message(ctx, msg583::kComputeCycle);
        return 0;
      }
      // The nested computation may have moved the shared audit data set to another cell, so the
      // key is filled and the row looked up again before writing. Without this the number could
      // land in the row read last. A missing number is not written at all.
      if (!is_missing(number) && audit->fill_key(address) == 0 && audit->find() >= 0) {
        audit->value = number;
        // The new timestamp marks the cell as written since the write started, so a later
        // reference takes the stored value instead of computing it again.
        audit->timestamp = vzdttme();
        audit->user_id.clear();
        audit->form.clear();
        audit->write(0);
      }
      *result = numeric_value(is_missing(number) ? host_missing_value() : number);
      return 0;
    }
    // The cell was already written during this write. A row that find() only prepared as new holds
    // no value yet and counts as missing.
    value = audit->is_new ? host_missing_value() : audit->value;
  } else if (audit->fill_key(address) == 0 && audit->find() == 0) {
    value = audit->value;
  }
  *result = numeric_value(is_missing(value) ? host_missing_value() : value);
  return 0;
}

}  // namespace

namespace {

// A referenced cell's answer: its text when the model gave one (the cycle message also fails the
// evaluation), else its number.
void cell_result(ComputeContext* ctx, double value, const std::string& text, FormulaValue* result) {
  if (text.empty()) {
    *result = numeric_value(is_missing(value) ? host_missing_value() : value);
    return;
  }
  make_text_value(result, text, ctx);
  // The model returns a cycle as the cell's text, so the text is compared with the trimmed
  // message. The text still becomes the result, but the context's error is set too, and
  // sum_between checks it because the read itself returns 0.
  if (text == host_trim(ypmstr(msg583::kComputeCycle))) {
    const std::string message = ypmstr(msg583::kComputeCycle);
    set_context_error(ctx);
    ctx->message = message;
  }
}

// Whether referenced cells are read by key (see bind_cell_key).
bool reads_by_key(const ComputeContext* ctx) {
  return !ctx->key.empty();
}

// Applies the "dim:member" operands of a reference to key; false when the model does not know one.
// `pairs` is the node of the first operand when each operand is the value of its node (a reference's
// children), else null. A pair of constant texts is looked up once per model layout: its node keeps
// what it named with the layout's stamp.
bool apply_pairs(ComputeContext* ctx, const FormulaNode* pairs, const FormulaValue* operands, int count,
                 int32_t* key) {
  // Stamp 0 switches the memory in the nodes off: nothing is taken from them and nothing stored.
  // Any other stamp ties what a node remembers to one layout, since a position or member number
  // means nothing in another.
  const uint64_t stamp = model_layout_stamp(ctx);
  const FormulaNode* node = pairs;
  // The node advances in the loop header, so it stays in step with the operands even when one that
  // is no text is skipped.
  for (int i = 0; i < count; ++i, node = node != nullptr ? node->next : nullptr) {
    if (operands[i].type != kValueCharacter) continue;
    if (stamp != 0 && node != nullptr && node->key_stamp == stamp) {
      key[node->key_position] = node->key_member;
      continue;
    }
    int32_t position = -1;
    // On failure, key may already hold some of the pairs. Callers therefore pass a copy of the
    // context's key and drop it when they fall back to the address list.
    if (!set_key_member(ctx, key, operands[i].text_view(), &position)) return false;
    // Only a constant pair may be remembered. A pair whose text is computed can name another
    // member at the next evaluation, and the stamp would not show that.
    if (stamp != 0 && position >= 0 && is_constant_member_pair(node)) {
      node->key_position = position;
      node->key_member = key[position];
      node->key_stamp = stamp;
    }
  }
  return true;
}

// The first operand's node of a reference or period to date, whose operands are its children.
const FormulaNode* reference_pairs(const FormulaNode* node) {
  // Null keeps apply_pairs from using node memory where operands and children may not line up, for
  // example when running_sum passes its second operand as the first.
  return node != nullptr && reads_cell(node->opcode) ? node->children : nullptr;
}

// referenced_cell_value of a cell given by key (reads_by_key holds).
int32_t keyed_cell_value(ComputeContext* ctx, const int32_t* key, FormulaValue* result) {
  double value = host_missing_value();
  std::string text;
  // The first call asks without letting the model compute. Only the answer 1 leads to a second
  // call that may compute, so the cost of saving both lists falls on computed cells alone.
  int rc = model_keyed_value(ctx, key, false, &value, &text);
  if (rc == 1) {
    // As in referenced_cell_value: the outer cell's lists survive the nested computation.
    const SavedItems saved_ids(ctx->ids_list);
    const SavedItems saved_names(ctx->names_list);
    rc = model_keyed_value(ctx, key, true, &value, &text);
    // The single | is deliberate: with || a failure on the first list would skip restoring the
    // second.
    if ((saved_ids.restore(ctx->ids_list) | saved_names.restore(ctx->names_list)) != 0) return 1;
  }
  // A key the model cannot answer gives a missing value, not a failed reference. Value and text
  // are reset because the call may have filled them before it failed.
  if (rc != 0) {
    value = host_missing_value();
    text.clear();
  }
  cell_result(ctx, value, text, result);
  return 0;
}

}  // namespace

// Asks up to three sources in a fixed order: the task's callback, then the form write when
// form_mode is set, then the model. The first that takes the cell decides it. The list stays the
// caller's and is not deleted here.
int32_t referenced_cell_value(int32_t list_id, ComputeContext* ctx, FormulaValue* result) {
  double value = host_missing_value();
  std::string text;
  bool handled = false;
  double callback = 0;
  if (business_driver(&callback)) {
    const std::optional<std::string> method =
        named_text(task_host_list(), "LDW_BUSINESS_DRIVER_CALLBACK_METHOD");
    if (!method || method->empty()) return 1;
    HostObject* object = host_object_record(static_cast<int32_t>(callback));
    if (object == nullptr) return 1;
    // The callback gets the address list, a value and a flag, and answers by changing the last two
    // in place. A flag that is missing or 0 means it did not take the cell, and the read goes on
    // as if there were no callback.
    std::vector<HostCallArgument> args = {HostCallArgument::num(list_id), HostCallArgument::num(value),
                                          HostCallArgument::num(0)};
    int rc = 0;
    {
      // The callback may change the model: it runs as no read of the compute class.
      const CallStateScope state(8, voq::model::kModelReadCall);
      rc = host_call_method(object, *method, args);
    }
    if (rc != 0) return 1;
    handled = !is_missing(args[2].number) && args[2].number != 0;
    if (handled) value = args[1].number;
  }
  if (!handled && ctx->form_mode != 0) return form_cell_value(list_id, ctx, result);
  if (!handled) {
    if (ctx->model == nullptr) return 1;
    double fdb_type = 0;
    if (model_fdb_type(ctx, &fdb_type) == 0 && fdb_type == 1) {
      ModelCall exists(ctx);
      exists.number(list_id).result_text(201);
      // Only a clear "N" ends the read with a missing value. If the question itself fails, the
      // cell is read in the usual way.
      if (exists.run("_CELL_EXIST_") == 0 && exists.text_at(2) == "N") {
        *result = numeric_value(host_missing_value());
        return 0;
      }
    }
    // The model's own computation of a computed cell refills the lists of the cell being computed:
    // both are put back as they were, so the outer cell keeps its members and its multiplier.
    const SavedItems saved_ids(ctx->ids_list);
    const SavedItems saved_names(ctx->names_list);
    ModelCall cell(ctx);
    cell.number(list_id).number(host_missing_value()).result_text(201);
    if (cell.run("_GET_VALUES_") == 0) {
      value = cell.number_at(2);
      text = cell.text_at(3);
    }
    if ((saved_ids.restore(ctx->ids_list) | saved_names.restore(ctx->names_list)) != 0) return 1;
  }
  cell_result(ctx, value, text, result);
  return 0;
}

int32_t cell_reference(const FormulaNode* node, const FormulaValue* operands, int count, ComputeContext* ctx,
                       FormulaValue* result) {
  if (reads_by_key(ctx)) {
    // Works on a copy, so the key of the cell being computed is not changed by a reference inside
    // its formula. If a pair cannot be applied, the copy is dropped and the address list is tried
    // instead.
    ShortBuffer<int32_t> key(ctx->key.data(), ctx->key.size());
    if (apply_pairs(ctx, reference_pairs(node), operands, count, key.data()))
      return keyed_cell_value(ctx, key.data(), result);
  }
  const int32_t list = build_address_list(operands, count, ctx);
  if (list == 0) return 1;
  const int32_t rc = referenced_cell_value(list, ctx, result);
  delete_address_list(ctx, list);
  return rc;
}

namespace {

// Sums the cells of one dimension's members between two ends, at the level of the end met first when
// walking the names backwards; `address` gets each member in turn. 0 with the sum (missing when no
// value), or 1 when an end is not among the names. A failed cell read ends the walk with 0 and the
// result unset.
int32_t sum_between(ComputeContext* ctx, std::string_view dimension, std::string_view start_id,
                    std::string_view end_id, HostListRecord* address, FormulaValue* result) {
  // The names from the model are display texts, so both ends are translated before they are looked
  // for. With the names Jan, Feb, Q1, Mar and the ends Jan and Mar, the walk adds Mar, skips Q1
  // for its other level, then adds Feb and Jan.
  std::string start, end;
  if (describe_member_id(ctx, dimension, start_id, &start) != 0 ||
      describe_member_id(ctx, dimension, end_id, &end) != 0)
    return 1;
  int status = 0;
  const auto kept = model_dim_names(ctx, dimension, &status);
  if (kept == nullptr) return status;
  const std::vector<std::string>& names = *kept;
  bool started = false;
  int32_t level = 0;
  std::string stop;
  double sum = host_missing_value();
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    const std::string& name = *it;
    int32_t this_level = 0;
    if (!started) {
      if (name != start && name != end) continue;
      if (model_dim_value_level(ctx, dimension, name, &level) != 0) return 1;
      // The end met first sets the level, the other one stops the walk, so the ends may be given
      // in either order. If both are the same member, the walk stops in this same round with one
      // cell added.
      stop = name == start ? end : start;
      started = true;
      this_level = level;
    } else if (model_dim_value_level(ctx, dimension, name, &this_level) != 0) {
      return 1;
    }
    if (this_level == level) {
      // The name is turned back into an ID, because address lists hold IDs.
      std::string id;
      if (model_dim_value_id(ctx, dimension, name, &id) != 0 || set_named(address, dimension, id) != 0)
        return 0;
      FormulaValue cell;
      // A read can return 0 and still have set the context's error, as for a cycle, so both are
      // checked. The cell is released on each way out, since it may hold text.
      if (referenced_cell_value(address->id, ctx, &cell) != 0 || ctx->error) {
        release_value(&cell);
        return 0;
      }
      // The sum starts as missing, so the first number replaces it and is not added to it. Cells
      // of missing, 5, missing and 3 give 8, and cells that are all missing give missing. Text
      // cells are ignored.
      if (cell.type == kValueNumeric && !is_missing(cell.number))
        sum = is_missing(sum) ? cell.number : sum + cell.number;
      release_value(&cell);
    }
    // Tested outside the level check: a stop member at another level still ends the walk, without
    // being added.
    if (name == stop) {
      *result = numeric_value(sum);
      return 0;
    }
  }
  return 1;
}

}  // namespace

int32_t sum_range(const FormulaNode*, const FormulaValue* operands, int count, ComputeContext* ctx,
                  FormulaValue* result) {
  if (count < 2) return 1;
  // The operands are numbers holding the ids of two address lists, one for each end of the range.
  // This function uses them up: both are deleted below whether or not the sum worked.
  const auto a_id = static_cast<int32_t>(operands[0].number);
  const auto b_id = static_cast<int32_t>(operands[1].number);
  HostListRecord* a = host_list_record(a_id);
  HostListRecord* b = host_list_record(b_id);
  int32_t rc = 1;
  if (a != nullptr && b != nullptr) {
    for (const HostListItem* item = a->first_item; item != nullptr; item = item->next) {
      const std::string start = host_trim(item->text(), item->is_character() ? item->text_length() : 0);
      const std::optional<std::string> end = named_text(b, item->name);
      // The first dimension in which the ends differ is the one walked; any later difference is
      // ignored and the first end's member applies. ENTITY=E1, TIME=Jan against ENTITY=E1,
      // TIME=Mar sums TIME from Jan to Mar for E1. If nothing differs, the answer stays 1.
      if (!end || *end == start) continue;
      // sum_between overwrites the walked dimension's member in the list it is given, so it gets a
      // copy of the first end.
      ScratchList walk(copy_list(a));
      if (walk) rc = sum_between(ctx, host_trim(item->name), start, *end, walk.get(), result);
      break;
    }
  }
  delete_address_list(ctx, a_id);
  delete_address_list(ctx, b_id);
  return rc;
}

int32_t running_sum(const FormulaNode* node, const FormulaValue* operands, int count, ComputeContext* ctx,
                    FormulaValue* result) {
  if (count < 2) return 1;
  // The type comes from the account of the cell being computed, not from the operands. An opening
  // type reads only the first operand's cell and a closing type only the second's; all others are
  // summed between the two.
  const char letter = account_type_of_cell(ctx, ctx->ids_list);
  if (is_first_value_type(letter)) return cell_reference(node, operands, 1, ctx, result);
  if (is_last_value_type(letter)) return cell_reference(node, operands + 1, 1, ctx, result);
  std::string_view dimension, start, unused, end;
  // The walk runs over the first operand's dimension, and the second operand gives only its end
  // member. The views point into the operands, which outlive the walk.
  if (operands[0].type != kValueCharacter || operands[1].type != kValueCharacter ||
      !split_pair(operands[0].text_view(), &dimension, &start) ||
      !split_pair(operands[1].text_view(), &unused, &end))
    return 1;
  const std::string dim = host_trim(dimension.data(), static_cast<int>(dimension.size()));
  ScratchList walk(copy_list(ctx->ids_list));
  if (!walk) return 1;
  for (int i = 0; i < 2; ++i) {
    std::string_view d, m;
    if (split_pair(operands[i].text_view(), &d, &m)) set_named(walk.get(), d, m);
  }
  return sum_between(ctx, dim, host_trim(start.data(), static_cast<int>(start.size())),
                     host_trim(end.data(), static_cast<int>(end.size())), walk.get(), result);
}

namespace {

// Takes one period's value into a period to date: a summing account adds what is not missing, any
// other keeps the value of the period read last.
void add_period(double* total, double n, bool summing) {
  // Summing skips missing periods: 10, missing and 5 give 15. Otherwise each period replaces the
  // one before, even with a missing value. As the walks run backwards, Mar, Feb, Jan leaves Jan's
  // value.
  if (!summing)
    *total = n;
  else if (!is_missing(n))
    *total = is_missing(*total) ? n : *total + n;
}

// period_to_date of a cell given by key, the time dimension at key position `time`: the members of
// the time dimension are walked backwards from the cell's by member number, the stored cells read in
// one call, and the computed ones the model would compute read one by one, in the walk's order.
int32_t period_to_date_by_key(ComputeContext* ctx, int32_t* key, int32_t time, int32_t level,
                              FormulaValue* result) {
  const int32_t current = key[time];
  // May hold the levels the returned pointer refers to, so it has to live as long as levels is
  // used.
  std::vector<int32_t> scratch;
  const int32_t* levels = model_member_levels(ctx, time, current, &scratch);
  if (levels == nullptr) return 1;
  const int32_t period_level = levels[current];
  const char letter = account_type_of_key(ctx, key);
  const bool summing = is_summing_type(letter);
  // The members read, latest first: the cell's own and the earlier ones of its level in the period.
  ShortBuffer<int32_t> walked(static_cast<std::size_t>(current) + 1);
  int32_t count = 0;
  // The walk also stops at member 0 if the level is never met. Say member 0 has level 1 and
  // members 1 to 3 have level 3: from member 3 with level 1 it records 3, 2 and 1, then stops at
  // 0. At most current + 1 members are recorded, which is the size of the buffer.
  for (int32_t m = current; m >= 0; --m) {
    const int32_t this_level = levels[m];
    if (this_level == period_level) {
      walked.data()[count++] = m;
      // A closing balance needs only the latest period, which is the cell's own, so the walk ends
      // after the first member.
      if (!summing && is_last_value_type(letter)) break;
    }
    // Checked after the member is recorded, so when the cell itself is at the stopping level it is
    // still read, alone.
    if (this_level == level) break;
  }
  ShortBuffer<double> values(static_cast<std::size_t>(count));
  ShortBuffer<uint8_t> left(static_cast<std::size_t>(count));
  model_keyed_values(ctx, key, time, walked.data(), count, values.data(), left.data());
  double value = host_missing_value();
  for (int32_t k = 0; k < count; ++k) {
    double n = values.data()[k];
    // A nonzero mark means the joint read left this member open, so it is read by itself. It is
    // handled at its place in the loop because add_period depends on the order when it does not
    // sum.
    if (left.data()[k] != 0) {
      key[time] = walked.data()[k];
      FormulaValue v;
      const int32_t rc = keyed_cell_value(ctx, key, &v);
      // The key is put back before the return code is looked at, so it is whole again on the
      // failing path too.
      key[time] = current;
      if (rc != 0) {
        release_value(&v);
        return rc;
      }
      n = v.type == kValueNumeric ? v.number : host_missing_value();
      release_value(&v);
    }
    add_period(&value, n, summing);
  }
  *result = numeric_value(is_missing(value) ? host_missing_value() : value);
  return 0;
}

}  // namespace

// Answers a reference or period to date from what its nodes remember, without any operand values.
// A result of -1 means that this way does not apply and says nothing about the cell; 0 and 1 are
// final answers as elsewhere.
int32_t keyed_constant_reference(const FormulaNode* node, ComputeContext* ctx, FormulaValue* result) {
  const FormulaNode* pairs = reference_pairs(node);
  const uint64_t stamp = model_layout_stamp(ctx);
  if (!reads_by_key(ctx) || pairs == nullptr || stamp == 0) return -1;
  ShortBuffer<int32_t> key(ctx->key.data(), ctx->key.size());
  for (const FormulaNode* pair = pairs; pair != nullptr; pair = pair->next) {
    // One pair without the current stamp is enough to give up. apply_pairs stamps constant pairs
    // on the ordinary way, so a later evaluation under the same layout can pass here.
    if (pair->key_stamp != stamp) return -1;
    key.data()[pair->key_position] = pair->key_member;
  }
  if (node->opcode == kOpReference) return keyed_cell_value(ctx, key.data(), result);
  const int32_t level = period_to_date_level(node->opcode, ctx);
  if (ctx->time_dimension.empty()) return 1;
  const int32_t position = model_key_position(ctx, ctx->time_dimension);
  if (position < 0) return -1;
  return period_to_date_by_key(ctx, key.data(), position, level, result);
}

int32_t period_to_date_level(uint16_t opcode, ComputeContext* ctx) {
  // Level 0 stands for not yet resolved, so the year level is looked up on first use. The opcodes
  // from kOpYtd on each lie one level deeper: with year level 2, kOpYtd gives 2 and the next
  // opcode 3.
  if (ctx->year_level == 0) resolve_year_level(ctx);
  return ctx->year_level + (opcode - kOpYtd);
}

int32_t period_to_date(const FormulaNode* node, const FormulaValue* operands, int count, ComputeContext* ctx,
                       int32_t level, FormulaValue* result) {
  const std::string& time = ctx->time_dimension;
  if (time.empty()) return 1;
  if (reads_by_key(ctx)) {
    ShortBuffer<int32_t> key(ctx->key.data(), ctx->key.size());
    const int32_t position = model_key_position(ctx, time);
    // Falls through to the walk by names when the time dimension has no place in the key or a pair
    // is unknown. Both ways apply the same rules for levels and account types.
    if (position >= 0 && apply_pairs(ctx, reference_pairs(node), operands, count, key.data()))
      return period_to_date_by_key(ctx, key.data(), position, level, result);
  }
  int status = 0;
  const auto kept = model_dim_names(ctx, time, &status);
  if (kept == nullptr) return status;
  const std::vector<std::string>& names = *kept;
  ScratchList cell(copy_list(ctx->ids_list));
  if (!cell) return 1;
  for (int i = 0; i < count; ++i) {
    std::string_view d, m;
    if (operands[i].type == kValueCharacter && split_pair(operands[i].text_view(), &d, &m))
      set_named(cell.get(), d, m);
  }
  // Read after the operands were applied, so a pair that names a time member moves the period from
  // which the walk starts.
  const std::optional<std::string> current_id = named_text(cell.get(), time);
  std::string current;
  if (!current_id || describe_member_id(ctx, time, *current_id, &current) != 0) return 1;
  const char letter = account_type_of_cell(ctx, cell.get());
  const bool summing = is_summing_type(letter);
  bool started = false;
  int32_t period_level = 0;
  double value = host_missing_value();
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (!started && *it != current) continue;
    int32_t this_level = 0;
    if (model_dim_value_level(ctx, time, *it, &this_level) != 0) return 1;
    if (!started) {
      started = true;
      period_level = this_level;
    }
    if (this_level == period_level) {
      std::string id;
      if (model_dim_value_id(ctx, time, *it, &id) != 0 || set_named(cell.get(), time, id) != 0) return 1;
      FormulaValue v;
      if (const int32_t rc = referenced_cell_value(cell.get()->id, ctx, &v); rc != 0) {
        release_value(&v);
        return rc;
      }
      const double n = v.type == kValueNumeric ? v.number : host_missing_value();
      release_value(&v);
      add_period(&value, n, summing);
      if (!summing && is_last_value_type(letter)) break;
    }
    // The stopping level is tested after the member's value was taken, as in
    // period_to_date_by_key, so a cell at that level counts itself.
    if (this_level == level) break;
  }
  *result = numeric_value(is_missing(value) ? host_missing_value() : value);
  return 0;
}

double business_variance(const FormulaValue* operands, int count, ComputeContext* ctx) {
  const char letter = account_type_of_cell(ctx, ctx->ids_list);
  auto number = [&](int i) {
    return i < count && operands[i].type == kValueNumeric ? operands[i].number : host_missing_value();
  };
  const double a = number(0), b = number(1);
  if (is_missing(a) && is_missing(b)) return host_missing_value();
  // The second operand minus the first, with one missing side taken as 0: 100 and 120 give 20,
  // missing and 5 give 5. Only when both are missing is the answer missing. Operands that are
  // absent or no number count as missing.
  const double r = (is_missing(b) ? 0 : b) - (is_missing(a) ? 0 : a);
  // These letters turn the sign, so 100 and 120 give -20. The group cuts across the three balance
  // groups, taking two letters from each, so it cannot be expressed through them.
  return letter_in(letter, "EKVLBD") ? -r : r;
}

int32_t find_period_value(std::string_view label, ComputeContext* ctx, FormulaValue* result) {
  std::string key = host_trim(label.data(), static_cast<int>(label.size()));
  if (key.size() > kLabelCapacity) key.resize(kLabelCapacity);
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char above 127 can have. The names in time_names are only trimmed before comparing, so
  // only upper-case ones can match.
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  load_period_labels(ctx);
  for (std::size_t i = 0; i < ctx->time_names.size(); ++i) {
    if (host_trim(ctx->time_names[i]) != key) continue;
    // time_names and time_values run in parallel, and the first matching name decides. The answer
    // is a counted text, a length byte and then the characters, so the member is cut to the 255
    // that one byte can count.
    const std::string& member = ctx->time_values[i];
    std::string counted(1, static_cast<char>(std::min<std::size_t>(member.size(), 255)));
    counted.append(member.substr(0, 255));
    make_text_value(result, counted, ctx);
    return 0;
  }
  return 1;
}

int32_t shift_member(std::string_view dimension, std::string_view member, int32_t offset, ComputeContext* ctx,
                     std::string* shifted) {
  // Both the member and the answer are counted texts (length byte, characters).
  if (member.empty()) return 1;
  // The length byte is read as unsigned so that lengths above 127 do not turn negative, and it is
  // limited to the characters really there.
  const std::string_view id =
      member.substr(1, std::min<std::size_t>(static_cast<unsigned char>(member[0]), member.size() - 1));
  std::string text;
  if (describe_member_id(ctx, dimension, id, &text) != 0) return 1;
  int status = 0;
  const auto kept = model_dim_names(ctx, dimension, &status);
  if (kept == nullptr) return 1;
  const std::vector<std::string>& names = *kept;
  const int step = offset >= 0 ? 1 : -1;
  const auto n = static_cast<int64_t>(names.size());
  // The search starts at the far end from the direction of the shift, so it meets the first
  // occurrence of a name when moving forward and the last when moving back.
  int64_t at = step > 0 ? 0 : n - 1;
  for (; at >= 0 && at < n && names[static_cast<std::size_t>(at)] != text; at += step) {
  }
  if (at < 0 || at >= n) return 1;
  int32_t level = 0;
  if (model_dim_value_level(ctx, dimension, text, &level) != 0) return 1;
  int32_t left = offset;
  while (left != 0) {
    at += step;
    if (at < 0 || at >= n) return 1;
    int32_t this_level = 0;
    if (model_dim_value_level(ctx, dimension, names[static_cast<std::size_t>(at)], &this_level) != 0)
      return 1;
    // Only members of the starting level use up the offset. With Jan, Feb, Q1, Mar, a shift of 1
    // from Feb passes Q1 and ends at Mar. For a negative offset step is -1, so left climbs to 0;
    // an offset of 0 gives the member itself.
    if (this_level == level) left -= step;
  }
  std::string target;
  if (model_dim_value_id(ctx, dimension, names[static_cast<std::size_t>(at)], &target) != 0) return 1;
  // Keeps the answer within 49 characters, so its length also fits the count byte put in front.
  if (target.size() > 49) target.resize(49);
  shifted->assign(1, static_cast<char>(target.size()));
  shifted->append(target);
  return 0;
}

void relative_member(std::string_view name, const FormulaValue* operands, int count, ComputeContext* ctx,
                     FormulaValue* result) {
  // Each failure here sets the context's error with the silent message and leaves the result
  // unset.
  auto silent = [&] {
    set_context_error(ctx);
    ctx->message = std::string(kSilentError);
  };
  const std::optional<std::string> current = named_text(ctx->ids_list, name);
  if (!current) return silent();
  int32_t offset = 0;
  if (count > 1 && operands[1].type == kValueNumeric && !is_missing(operands[1].number) &&
      std::fabs(operands[1].number) < 2147483648.0) {
    // Reached only for a number whose size is below 2 to the 31st, so both the cast and the
    // negation below stay within int32_t. Fractions are cut off. Without a usable number the
    // offset stays 0, which gives the current member.
    offset = static_cast<int32_t>(operands[1].number);
    if (operands[0].type == kValueNumeric && operands[0].number == static_cast<double>(kOpOffsetMinus))
      offset = -offset;
  }
  std::string counted(1, static_cast<char>(std::min<std::size_t>(current->size(), 255)));
  counted.append(current->substr(0, 255));
  std::string shifted;
  if (shift_member(name, counted, offset, ctx, &shifted) != 0 || shifted.empty()) return silent();
  make_text_value(result, std::string_view(shifted).substr(1), ctx);
}

void current_member(const FormulaValue* operands, int count, HostListRecord* list, ComputeContext* ctx,
                    FormulaValue* result) {
  if (count < 1 || list == nullptr) return;
  // On each early return the result is left as the caller set it, and no error is raised.
  const std::optional<std::string> value = named_text(list, operands[0].text_view());
  if (!value) return;
  make_text_value(result, std::string_view(*value).substr(0, kValueCapacity), ctx);
}

int32_t member_attribute(const FormulaNode*, const FormulaValue* operands, int count, ComputeContext* ctx,
                         FormulaValue* result) {
  if (count < 2) return 1;
  const std::string dimension(operands[0].text_view());
  const std::optional<std::string> id = named_text(ctx->ids_list, dimension);
  // ctx->model is the model's list record; methods are called on the object with the same id, so
  // it is looked up first. The attribute comes back in the fourth argument, which is passed in
  // empty.
  HostObject* model = ctx->model != nullptr ? host_object_record(ctx->model->id) : nullptr;
  if (!id || model == nullptr) return 1;
  std::vector<HostCallArgument> args = {HostCallArgument::str(dimension), HostCallArgument::str(*id),
                                        HostCallArgument::str(std::string(operands[1].text_view())),
                                        HostCallArgument::str("")};
  if (host_call_method(model, "_GET_DIM_VALUE_ATTRIBUTE_", args) != 0) return 1;
  make_text_value(result, std::string_view(args[3].text).substr(0, kValueCapacity), ctx);
  return 0;
}

void cell_note(const FormulaNode*, const FormulaValue* operands, int count, ComputeContext* ctx,
               FormulaValue* result) {
  const int32_t address_id =
      count > 0 && operands[0].type == kValueNumeric ? static_cast<int32_t>(operands[0].number) : 0;
  // Deletes the address list on every way out, including the early returns below, because this
  // function uses up the list its operand names.
  struct DropAddress {
    ComputeContext* ctx;
    int32_t id;
    ~DropAddress() { delete_address_list(ctx, id); }
  } drop{ctx, address_id};
  double notes_id = 0;
  if (ctx->model == nullptr || host_list_get_named_number(ctx->model, "NOTE_ID", 7, 1, 1, &notes_id) != 0 ||
      notes_id == 0 || is_missing(notes_id))
    return;
  HostObject* notes = host_object_record(static_cast<int32_t>(notes_id));
  HostListRecord* address = host_list_record(address_id);
  ScratchList lines;
  if (notes == nullptr || address == nullptr || !lines) return;
  auto ask = [&](int32_t list) {
    std::vector<HostCallArgument> args = {HostCallArgument::num(list), HostCallArgument::num(lines.id())};
    return host_call_method(notes, "_GET_NOTE_", args);
  };
  if (ask(address_id) != 0) return;
  // Without a note for the full address, the members are asked for one at a time in the model's
  // order of precedence, each alone in a list of its own. The first that brings lines wins, and
  // dimensions the address does not name are passed over.
  if (lines.get()->item_count == 0) {
    ScratchList precedence;
    if (!precedence || model_dim_precedence(ctx, precedence.id()) != 0) return;
    for (const std::string& dimension : list_texts(precedence.get())) {
      const std::optional<std::string> member = named_text(address, dimension);
      if (!member) continue;
      ScratchList single;
      if (!single) return;
      set_named(single.get(), dimension, *member);
      if (ask(single.id()) != 0) return;
      if (lines.get()->item_count > 0) break;
    }
  }
  const double line = count > 1 && operands[1].type == kValueNumeric ? operands[1].number : 1;
  const std::vector<std::string> texts = list_texts(lines.get());
  if (!is_missing(line) && line >= 1 && line <= static_cast<double>(texts.size()))
    make_text_value(
        result, std::string_view(texts[static_cast<std::size_t>(line) - 1]).substr(0, kValueCapacity), ctx);
  else
    make_text_value(result, {}, ctx);
}

void format_value(const FormulaValue* operands, int count, ComputeContext* ctx, int numeric,
                  FormulaValue* result) {
  if (count < 2) return;
  const std::string_view format = operands[1].text_view();
  // One byte longer than the length given to the host and filled with zeros, so the text stays
  // terminated even at full length.
  char out[kValueCapacity + 1] = {};
  int length = 0;
  int status = 0;
  if (numeric != 0) {
    const double value = operands[0].type == kValueNumeric ? operands[0].number : host_missing_value();
    status = host_format_number_text(value, format.data(), static_cast<int>(format.size()), out,
                                     static_cast<int>(kValueCapacity), &length);
  } else {
    const std::string_view value = operands[0].text_view();
    status = host_format_char_text(value.data(), static_cast<int>(value.size()), format.data(),
                                   static_cast<int>(format.size()), out, static_cast<int>(kValueCapacity),
                                   &length);
  }
  if (status != 0) {
    // The failure is reported through the context alone, and the result stays unset.
    set_context_message(ctx, msg583::kFormatFailed);
    return;
  }
  make_text_value(result, std::string_view(out, static_cast<std::size_t>(std::max(length, 0))), ctx);
}

}  // namespace voq::compute
