/*
 * Fetches the arguments of one method call with a single request and hands them out as typed
 * values. The constructor builds a Value for each declared type, points an ArgumentRequest at its
 * fields and keeps the resulting status and count. The readers then look a Value up by its
 * position, and a position that was not given yields an empty result or the fallback. The setters
 * write back through the same context.
 */
#include "voqhost/method_arguments.h"

#include <array>
#include <new>
#include <type_traits>

namespace voq {

MethodArguments::MethodArguments(CallContext* context, HostObject* object, int minimum,
                                 std::initializer_list<Arg> types)
    : MethodArguments(context, object, minimum, std::span<const Arg>(types.begin(), types.size())) {}

MethodArguments::MethodArguments(CallContext* context, HostObject* object, int minimum,
                                 std::span<const Arg> types)
    : context_(context) {
  // The inline values are built by placement new and no destructor is run for them, so Value must
  // not need one.
  static_assert(std::is_trivially_destructible_v<Value>);
  if (types.size() > kInline) {
    heap_values_.resize(types.size());
    values_ = std::span<Value>(heap_values_);
  } else {
    // Only the values of this call's arguments are built.
    auto* values = reinterpret_cast<Value*>(inline_values_);
    for (std::size_t k = 0; k < types.size(); ++k) new (values + k) Value();
    values_ = std::span<Value>(values, types.size());
  }
  std::array<ArgumentRequest, kInline> inline_requests;
  std::vector<ArgumentRequest> heap_requests(types.size() > kInline ? types.size() : 0);
  const std::span<ArgumentRequest> requests =
      types.size() > kInline ? std::span<ArgumentRequest>(heap_requests)
                             : std::span<ArgumentRequest>(inline_requests.data(), types.size());
  std::size_t i = 0;
  for (Arg type : types) {
    Value& v = values_[i++];
    ArgumentRequest r;
    // The third member carries the address of a companion field as an integer: the length of a
    // text, the missing mark of a number, the status of an object.
    switch (type) {
      case Arg::kText:
        r = {kArgText, &v.text, reinterpret_cast<intptr_t>(&v.length)};
        break;
      case Arg::kNumber:
        r = {kArgNumber, &v.number, reinterpret_cast<intptr_t>(&v.missing)};
        break;
      case Arg::kInteger:
        r = {kArgInteger, &v.integer, reinterpret_cast<intptr_t>(&v.missing)};
        break;
      case Arg::kCharacter:
        r = {kArgCharacter, &v.character, 0};
        break;
      case Arg::kList:
        r = {kArgList, &v.list, 0};
        break;
      case Arg::kObject:
        r = {kArgObject, &v.object, reinterpret_cast<intptr_t>(&v.object_status)};
        break;
      case Arg::kResult:
        // A result keeps its place in the numbering but has no destination, so its Value stays as
        // built.
        r = {kArgNumber, nullptr, 0};
        break;
    }
    requests[i - 1] = r;
  }
  status_ = host_method_get_argument_list(context, object, minimum, static_cast<int>(types.size()), &count_,
                                          requests);
}

// Positions count from 1: argument 1 is values_[0].
const MethodArguments::Value* MethodArguments::value(int n) const {
  if (!given(n) || n > static_cast<int>(values_.size())) return nullptr;
  return &values_[static_cast<std::size_t>(n - 1)];
}

// Tells an argument that was not given (nullopt) from one given without text (an empty view). The
// view points at the delivered characters and is no copy.
std::optional<std::string_view> MethodArguments::text(int n) const {
  const Value* v = value(n);
  if (v == nullptr) return std::nullopt;
  if (v->text == nullptr || v->length <= 0) return std::string_view();
  return std::string_view(v->text, static_cast<std::size_t>(v->length));
}

std::optional<double> MethodArguments::number(int n) const {
  const Value* v = value(n);
  if (v == nullptr || v->missing) return std::nullopt;
  return v->number;
}

std::optional<int32_t> MethodArguments::integer(int n) const {
  const Value* v = value(n);
  if (v == nullptr || v->missing) return std::nullopt;
  return v->integer;
}

char MethodArguments::character(int n, char fallback) const {
  const Value* v = value(n);
  return v == nullptr || v->character == 0 ? fallback : v->character;
}

HostListRecord* MethodArguments::list(int n) const {
  const Value* v = value(n);
  return v == nullptr ? nullptr : v->list;
}

HostObject* MethodArguments::object(int n) const {
  const Value* v = value(n);
  return v == nullptr ? nullptr : v->object;
}

// Positions shift by one on the way out: argument 1 is written at position 2.
int MethodArguments::set_number(int n, double value) const {
  return host_method_set_number(context_, n + 1, value);
}

int MethodArguments::set_text(int n, std::string_view text) const {
  return host_method_set_char(context_, n + 1, text.data(), static_cast<int32_t>(text.size()));
}

}  // namespace voq
