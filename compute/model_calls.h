// Calls of the Consolidation Model's methods from the compute class.
//
// The model registers its private interface (model/model_interface.h) with the dispatcher; a call
// resolves the method's implementation there and runs it directly on the model object, with a
// direct-call block of its own and the task's call-state bit 8 set while it runs, so that a nested
// computation runs inside the model's own one. A model object that the interface does not know (a
// stand-in class of a test, or no model module loaded) is asked by name through the host instead.
// Either way a model that does not answer makes the call fail (non-zero).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "compute_context.h"

namespace voq::compute {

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
  std::array<std::array<unsigned char, 256>, kMaxArguments> texts_{};
};

// The model's time dimension (blank-trimmed), or empty.
std::string model_time_dimension(HostListRecord* model, EnvironmentRecord* environment);
// _GET_DIM_PRECEDENCE_ into the list with that id.
int model_dim_precedence(ComputeContext* ctx, int32_t list_id);
// _GET_DIM_VALUES_ of a dimension into the list with that id.
int model_dim_values(ComputeContext* ctx, std::string_view dimension, int32_t list_id);
// _GET_NUMBER_OF_LEVELS_ of a dimension.
int model_number_of_levels(ComputeContext* ctx, std::string_view dimension, int32_t* levels);
// _GET_DIM_VALUE_LEVEL_: the member's level, from 1.
int model_dim_value_level(ComputeContext* ctx, std::string_view dimension, std::string_view member,
                          int32_t* level);
// _GET_DIM_VALUE_ID_: the member's ID (blank-trimmed).
int model_dim_value_id(ComputeContext* ctx, std::string_view dimension, std::string_view member,
                       std::string* id);

}  // namespace voq::compute
