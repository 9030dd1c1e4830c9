// Calls of the Consolidation Model's methods from the compute class.
//
// The model registers its private interface (model/model_interface.h) with the dispatcher; a call
// resolves the method's implementation there and runs it directly on the model object, with a
// direct-call block of its own and the task's call-state bit 8 set while it runs, so that a nested
// computation runs inside the model's own one. A model object that the interface does not know (a
// stand-in class of a test, or no model module loaded) is asked by name through the host instead.
// Either way a model that does not answer makes the call fail (non-zero). Only the model's read
// methods are called this way: a direct call leaves the model's layout stamp as it is.
//
// What the evaluation asks the model again and again (a dimension's member names, their levels and
// IDs, the texts members show, account types) is kept in a ModelReadCache per model object while the
// model's layout stamp stays the same: the model gives its record a new stamp on every call that may
// change its members or layout, so a kept answer is always the one the model would give now.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "compute_context.h"
#include "voqhost/objects.h"
#include "voqhost/strings.h"

namespace voq::compute {

// The running task's call-state flags with the bits of `set` set and those of `clear` cleared while
// the scope lives, put back as they were when it ends. Bit 8 marks a call made inside the compute
// class's evaluation; voq::model::kModelReadCall one that only reads the model.
class CallStateScope {
 public:
  CallStateScope(uint32_t set, uint32_t clear) : anchor_(host_current_task()) {
    if (anchor_ == nullptr) return;
    flags_ = anchor_->call_state_flags;
    anchor_->call_state_flags = (flags_ | set) & ~clear;
  }
  ~CallStateScope() {
    if (anchor_ != nullptr) anchor_->call_state_flags = flags_;
  }
  CallStateScope(const CallStateScope&) = delete;
  CallStateScope& operator=(const CallStateScope&) = delete;
  TaskAnchor* anchor() const { return anchor_; }

 private:
  TaskAnchor* anchor_;
  uint32_t flags_ = 0;
};

// The business-driver callback object the task names (LDW_BUSINESS_DRIVER_CALLBACK_OBJECT) into
// *object; false when it names none.
bool business_driver(double* object);

// One call of a model method: arguments are added in order (numbers in and out, texts in, text
// results of a capacity), then run() calls the method; results are read back by argument number.
class ModelCall {
 public:
  static constexpr int kMaxArguments = 10;

  ModelCall(HostListRecord* model, EnvironmentRecord* environment);
  explicit ModelCall(ComputeContext* ctx) : ModelCall(ctx->model, ctx->environment) {}

  ModelCall& number(double value);
  ModelCall& text(std::string_view value);
  // A character result of at most capacity - 1 characters (and 255).
  ModelCall& result_text(int capacity = 201);

  // 0, or the method's non-zero result (-1 when there is no model object to ask).
  int run(std::string_view method);

  // Argument n (from 1) after the call.
  double number_at(int n) const { return numbers_[static_cast<std::size_t>(n - 1)]; }
  // Text argument n without trailing blanks.
  std::string text_at(int n) const;

 private:
  HostObject* object_ = nullptr;
  EnvironmentRecord* environment_ = nullptr;
  int count_ = 0;
  std::array<bool, kMaxArguments> is_text_{};
  std::array<int16_t, kMaxArguments> capacity_{};
  std::array<double, kMaxArguments> numbers_{};
  // Counted texts; only the arguments added are set (a result's length byte starts at 0).
  std::array<std::array<unsigned char, 256>, kMaxArguments> texts_;
};

// The answers of one model kept while its layout stamp is unchanged. Only answers the model gave
// are kept: a call that failed is made again next time.
struct ModelReadCache {
  struct Dimension {
    std::shared_ptr<const std::vector<std::string>> names;  // _GET_DIM_VALUES_
    HostTextMap<int32_t> levels;                            // _GET_DIM_VALUE_LEVEL_ by member name
    HostTextMap<std::string> ids;                           // _GET_DIM_VALUE_ID_ by member name
    HostTextMap<std::string> shown;                         // describe_member_id by member ID
  };
  uint64_t stamp = 0;
  HostTextMap<Dimension> dimensions;
  std::optional<std::string> time_dimension;
  std::optional<std::string> account_dimension;
  HostTextMap<std::string> account_types;                    // _GET_ACCOUNT_TYPE_ by member text
  std::unordered_map<int32_t, char> account_type_by_member;  // by the account dimension's member ('\0': none)
  // The key position and member number of an address item, by "dimension:text".
  HostTextMap<std::pair<int32_t, int32_t>> address_members;
  // The key positions of dimensions by name (-1 for a name the model does not know).
  HostTextMap<int32_t> key_positions;
  std::optional<double> fdb_type;
  std::shared_ptr<const std::vector<std::string>> precedence;  // _GET_DIM_PRECEDENCE_
  // Member levels by key position and member number (kLevelNotAsked for one not asked yet).
  static constexpr int32_t kLevelNotAsked = INT32_MIN;
  std::vector<std::vector<int32_t>> member_levels;
  // The key position of the account dimension (-1 for none).
  std::optional<int32_t> account_position;

  Dimension& dimension(std::string_view name) {
    const auto it = dimensions.find(name);
    return it != dimensions.end() ? it->second : dimensions[std::string(name)];
  }
};

// Binds the context to its model's record (when the model is one the interface knows) and to the
// model interface's functions.
void bind_model_record(ComputeContext* ctx);
// Tells the model whose computation this is that it failed with the message (the model logs it once
// per request). False when the context's model is not one the model interface knows.
bool model_compute_failed(ComputeContext* ctx, MessageId message, const std::vector<std::string>& inserts);
// Tells the model whose computation this is that its value is a ratio, which the model shows without
// the display multiplier. Nothing when the context's model is not one the model interface knows.
void model_compute_unscaled(ComputeContext* ctx);
// The kept answers of the context's model, emptied first when its layout changed; null when nothing
// can be kept (no model, or a model the interface does not know).
ModelReadCache* model_read_cache(ComputeContext* ctx);
// The kept answers of one dimension of the context's model, or null when nothing can be kept.
ModelReadCache::Dimension* kept_dimension(ComputeContext* ctx, std::string_view dimension);

// The model's time dimension (blank-trimmed), or empty.
std::string model_time_dimension(HostListRecord* model, EnvironmentRecord* environment);
std::string model_time_dimension(ComputeContext* ctx);
// _GET_FDB_TYPE_: 0, or non-zero.
int model_fdb_type(ComputeContext* ctx, double* type);
// _GET_DIM_PRECEDENCE_ into the list with that id.
int model_dim_precedence(ComputeContext* ctx, int32_t list_id);
// The dimensions in precedence order (the character items _GET_DIM_PRECEDENCE_ gives); empty when
// the model fails.
std::shared_ptr<const std::vector<std::string>> model_precedence(ComputeContext* ctx);
// _GET_DIM_VALUES_ of a dimension into the list with that id.
int model_dim_values(ComputeContext* ctx, std::string_view dimension, int32_t list_id);
// The model's names of one dimension's members, in member-number order (_GET_DIM_VALUES_): null with
// *status set when the model fails. Shared with the cache, so that it outlives a reset of the cache
// while a caller walks it.
std::shared_ptr<const std::vector<std::string>> model_dim_names(ComputeContext* ctx,
                                                                std::string_view dimension, int* status);
// _GET_NUMBER_OF_LEVELS_ of a dimension.
int model_number_of_levels(ComputeContext* ctx, std::string_view dimension, int32_t* levels);
// _GET_DIM_VALUE_LEVEL_: the member's level, from 1.
int model_dim_value_level(ComputeContext* ctx, std::string_view dimension, std::string_view member,
                          int32_t* level);
// _GET_DIM_VALUE_ID_: the member's ID (blank-trimmed).
int model_dim_value_id(ComputeContext* ctx, std::string_view dimension, std::string_view member,
                       std::string* id);

// --- Reads by key ---
// A model the interface knows is read by member number (one per key position of its FDB) instead of
// through address lists, with the same answers: the functions below serve only a context whose key is
// bound (ctx->key not empty).

// Binds ctx->key to the cell the model is computing when its interface reads cells by key, the lists
// are the ones the model sent for its running computation, no business driver is set and the FDB is
// not of type 1; leaves it empty otherwise.
void bind_cell_key(ComputeContext* ctx, HostListRecord* names, HostListRecord* ids);
// The key position of one of the model's dimensions, or -1.
int32_t model_key_position(ComputeContext* ctx, std::string_view dimension);
// Sets key[position] to the member a "dimension:member" pair names (a text without a colon names
// none); false when the model does not know it. *position (when given) gets the key position set.
bool set_key_member(ComputeContext* ctx, int32_t* key, std::string_view pair, int32_t* position = nullptr);
// The model's layout stamp (model_record.h), 0 when the context has no model record.
uint64_t model_layout_stamp(const ComputeContext* ctx);
// Of member m at key position p: its level from 1 and the text an address list names it by. 0 or -1.
int model_member_info(ComputeContext* ctx, int32_t position, int32_t member, int32_t* level,
                      std::string_view* address_text);
// The levels of members 0 to `through` at key position p, as model_member_info gives them, kept while
// the layout stays (in *scratch when nothing can be kept); null when the model fails for one.
const int32_t* model_member_levels(ComputeContext* ctx, int32_t position, int32_t through,
                                   std::vector<int32_t>* scratch);
// The value (and text) of the cell with this key as _GET_VALUES_ gives it. With compute false a
// computed cell that the model would compute is left alone: 1. 0, 1, or -1 when the model failed.
int model_keyed_value(ComputeContext* ctx, const int32_t* key, bool compute, double* value,
                      std::string* text);
// model_keyed_value without computing for the cells that differ from key only at key position
// `position`, one per members[k]: values[k], or left[k] = 1 for a computed cell the model would
// compute. key comes back as it was. 0, or -1 when a read failed (its value missing).
int model_keyed_values(ComputeContext* ctx, int32_t* key, int32_t position, const int32_t* members,
                       int32_t count, double* values, uint8_t* left);
// The id of the user list holding the bound cell's formula, 0 for none, or -1 when the cell's own list
// has to be asked for by address first (with_cell set and the model keeps cell lists).
int32_t model_formula_list(ComputeContext* ctx, bool with_cell);

}  // namespace voq::compute
