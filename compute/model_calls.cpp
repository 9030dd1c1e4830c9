#include "model_calls.h"

#include <algorithm>
#include <cmath>

#include "voqhost/lists.h"
#include "voqhost/objects.h"
#include "voqhost/strings.h"

namespace voq::compute {
namespace {

constexpr int kNameCapacity = 201;

struct Sender {
  HostObject* object = nullptr;
  TaskAnchor* anchor = nullptr;
  HostEnvironment* handle = nullptr;
  CallContext block;

  Sender(HostListRecord* model, EnvironmentRecord* environment) {
    object = model != nullptr ? host_object_record(model->id) : nullptr;
    anchor = environment != nullptr && environment->task_anchor != nullptr ? environment->task_anchor
                                                                           : host_current_task();
    handle = environment != nullptr ? environment->environment_handle : nullptr;
    block.environment = environment;
  }
  explicit operator bool() const { return object != nullptr; }

  template <class... Groups>
  int send(std::string_view method, int groups, Groups... slots) {
    block.count = static_cast<uint32_t>(2 + groups);
    return host_method_send(anchor, handle, object, kSendByName, method.data(),
                            static_cast<int32_t>(method.size()), &block, slots...);
  }
};

std::string counted(const char* buffer, int capacity) {
  const int length = std::min<int>(static_cast<unsigned char>(buffer[0]), capacity - 1);
  return host_trim(buffer + 1, length);
}

int32_t as_integer(double v) {
  return host_is_special(v) || std::fabs(v) > 2147483647.0 ? 0 : static_cast<int32_t>(v);
}

}  // namespace

std::string model_time_dimension(HostListRecord* model, EnvironmentRecord* environment) {
  Sender s(model, environment);
  if (!s) return {};
  constexpr int kCapacity = 40;
  char buffer[kCapacity] = {};
  uint8_t status = 0;
  if (s.send("_GET_TIME_DIMENSION_", 1, kGroupText, buffer, kCapacity, &status) != 0) return {};
  return counted(buffer, kCapacity);
}

int model_dim_precedence(ComputeContext* ctx, int32_t list_id) {
  Sender s(ctx->model, ctx->environment);
  if (!s) return -1;
  double id = list_id;
  uint8_t status = 0;
  return s.send("_GET_DIM_PRECEDENCE_", 1, kGroupNumber, &id, &status);
}

int model_dim_values(ComputeContext* ctx, std::string_view dimension, int32_t list_id) {
  Sender s(ctx->model, ctx->environment);
  if (!s) return -1;
  double id = list_id;
  uint8_t status = 0;
  return s.send("_GET_DIM_VALUES_", 2, kGroupText, dimension.data(), static_cast<int>(dimension.size()),
                &status, kGroupNumber, &id, &status);
}

int model_number_of_levels(ComputeContext* ctx, std::string_view dimension, int32_t* levels) {
  Sender s(ctx->model, ctx->environment);
  if (!s) return -1;
  double n = host_missing_value();
  uint8_t status = 0;
  const int rc = s.send("_GET_NUMBER_OF_LEVELS_", 2, kGroupText, dimension.data(),
                        static_cast<int>(dimension.size()), &status, kGroupNumberResult, &n, &status);
  *levels = as_integer(n);
  return rc != 0 ? rc : (*levels > 0 ? 0 : -1);
}

int model_dim_value_level(ComputeContext* ctx, std::string_view dimension, std::string_view member,
                          int32_t* level) {
  Sender s(ctx->model, ctx->environment);
  if (!s) return -1;
  double n = host_missing_value();
  uint8_t status = 0;
  const int rc = s.send("_GET_DIM_VALUE_LEVEL_", 3, kGroupText, dimension.data(),
                        static_cast<int>(dimension.size()), &status, kGroupText, member.data(),
                        static_cast<int>(member.size()), &status, kGroupNumberResult, &n, &status);
  *level = as_integer(n);
  return rc != 0 ? rc : (*level > 0 ? 0 : -1);
}

int model_dim_value_id(ComputeContext* ctx, std::string_view dimension, std::string_view member,
                       std::string* id) {
  Sender s(ctx->model, ctx->environment);
  if (!s) return -1;
  char buffer[kNameCapacity] = {};
  uint8_t status = 0;
  const int rc = s.send("_GET_DIM_VALUE_ID_", 3, kGroupText, dimension.data(),
                        static_cast<int>(dimension.size()), &status, kGroupText, member.data(),
                        static_cast<int>(member.size()), &status, kGroupText, buffer, kNameCapacity, &status);
  if (rc != 0) return rc;
  *id = counted(buffer, kNameCapacity);
  return 0;
}

}  // namespace voq::compute
