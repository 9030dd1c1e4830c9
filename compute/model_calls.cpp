#include "model_calls.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "model/model_interface.h"
#include "voqhost/lists.h"
#include "voqhost/modules.h"
#include "voqhost/objects.h"
#include "voqhost/strings.h"

namespace voq::compute {
namespace {

int32_t as_integer(double v) {
  return host_is_special(v) || std::fabs(v) > 2147483647.0 ? 0 : static_cast<int32_t>(v);
}

// The model's implementation of a method, when the object is a model the interface knows.
MethodRoutine direct_routine(HostObject* object, std::string_view method) {
  using namespace voq::model;
  const auto record_of = reinterpret_cast<RecordOfFn>(host_dispatch(kModelInterfaceId, kModelRecordOf));
  const auto routine_of =
      reinterpret_cast<MethodRoutineFn>(host_dispatch(kModelInterfaceId, kModelMethodRoutine));
  if (record_of == nullptr || routine_of == nullptr || record_of(object) == nullptr) return nullptr;
  return routine_of(method);
}

}  // namespace

ModelCall::ModelCall(HostListRecord* model, EnvironmentRecord* environment)
    : object_(model != nullptr ? host_object_record(model->id) : nullptr), environment_(environment) {}

ModelCall& ModelCall::number(double value) {
  if (count_ < kMaxArguments) numbers_[static_cast<std::size_t>(count_++)] = value;
  return *this;
}

ModelCall& ModelCall::text(std::string_view value) {
  if (count_ >= kMaxArguments) return *this;
  const auto i = static_cast<std::size_t>(count_++);
  const std::size_t n = std::min<std::size_t>(value.size(), 255);
  texts_[i][0] = static_cast<unsigned char>(n);
  if (n > 0) std::memcpy(texts_[i].data() + 1, value.data(), n);
  is_text_[i] = true;
  capacity_[i] = 256;
  return *this;
}

ModelCall& ModelCall::result_text(int capacity) {
  if (count_ >= kMaxArguments) return *this;
  const auto i = static_cast<std::size_t>(count_++);
  is_text_[i] = true;
  capacity_[i] = static_cast<int16_t>(std::clamp(capacity, 1, 256));
  return *this;
}

int ModelCall::run(std::string_view method) {
  if (object_ == nullptr) return -1;
  if (MethodRoutine routine = direct_routine(object_, method)) {
    ArgumentDescriptor descriptors[kMaxArguments + 2];
    for (int i = 0; i < count_; ++i) {
      ArgumentDescriptor& d = descriptors[i + 2];
      const auto k = static_cast<std::size_t>(i);
      if (is_text_[k]) {
        d.kind = kDescriptorText;
        d.capacity = capacity_[k];
        d.value = texts_[k].data();
      } else {
        d.kind = kDescriptorNumber;
        d.value = &numbers_[k];
      }
    }
    // The call runs as a call to the model object, on the running task.
    TaskAnchor* anchor = host_current_task();
    EnvironmentRecord environment;
    if (environment_ != nullptr) environment = *environment_;
    environment.environment_handle = &object_->environment;
    environment.task_anchor = anchor;
    environment.object = object_;
    CallContext block;
    block.count = static_cast<uint32_t>(2 + count_);
    block.environment = &environment;
    block.descriptors = descriptors;
    const uint32_t flags = anchor != nullptr ? anchor->call_state_flags : 0;
    if (anchor != nullptr) anchor->call_state_flags |= 8;
    const int rc = routine(&block, object_, 0, 0);
    if (anchor != nullptr) anchor->call_state_flags = flags;
    return rc;
  }
  std::vector<HostCallArgument> arguments;
  for (int i = 0; i < count_; ++i) {
    const auto k = static_cast<std::size_t>(i);
    arguments.push_back(is_text_[k] ? HostCallArgument::str(std::string(
                                          reinterpret_cast<const char*>(texts_[k].data() + 1), texts_[k][0]))
                                    : HostCallArgument::num(numbers_[k]));
  }
  const int rc = host_call_method(object_, method, arguments);
  for (int i = 0; i < count_; ++i) {
    const auto k = static_cast<std::size_t>(i);
    if (!is_text_[k]) {
      numbers_[k] = arguments[k].number;
      continue;
    }
    const std::size_t n = std::min<std::size_t>(arguments[k].text.size(), capacity_[k] - 1);
    texts_[k][0] = static_cast<unsigned char>(n);
    if (n > 0) std::memcpy(texts_[k].data() + 1, arguments[k].text.data(), n);
  }
  return rc;
}

std::string ModelCall::text_at(int n) const {
  const auto& t = texts_[static_cast<std::size_t>(n - 1)];
  return host_trim(reinterpret_cast<const char*>(t.data() + 1), t[0]);
}

std::string model_time_dimension(HostListRecord* model, EnvironmentRecord* environment) {
  ModelCall call(model, environment);
  call.result_text(40);
  if (call.run("_GET_TIME_DIMENSION_") != 0) return {};
  return call.text_at(1);
}

int model_dim_precedence(ComputeContext* ctx, int32_t list_id) {
  return ModelCall(ctx).number(list_id).run("_GET_DIM_PRECEDENCE_");
}

int model_dim_values(ComputeContext* ctx, std::string_view dimension, int32_t list_id) {
  return ModelCall(ctx).text(dimension).number(list_id).run("_GET_DIM_VALUES_");
}

int model_number_of_levels(ComputeContext* ctx, std::string_view dimension, int32_t* levels) {
  ModelCall call(ctx);
  call.text(dimension).number(host_missing_value());
  const int rc = call.run("_GET_NUMBER_OF_LEVELS_");
  *levels = as_integer(call.number_at(2));
  return rc != 0 ? rc : (*levels > 0 ? 0 : -1);
}

int model_dim_value_level(ComputeContext* ctx, std::string_view dimension, std::string_view member,
                          int32_t* level) {
  ModelCall call(ctx);
  call.text(dimension).text(member).number(host_missing_value());
  const int rc = call.run("_GET_DIM_VALUE_LEVEL_");
  *level = as_integer(call.number_at(3));
  return rc != 0 ? rc : (*level > 0 ? 0 : -1);
}

int model_dim_value_id(ComputeContext* ctx, std::string_view dimension, std::string_view member,
                       std::string* id) {
  ModelCall call(ctx);
  call.text(dimension).text(member).result_text(201);
  const int rc = call.run("_GET_DIM_VALUE_ID_");
  if (rc != 0) return rc;
  *id = call.text_at(3);
  return 0;
}

}  // namespace voq::compute
