/*
 * Reads a method's arguments once, in the constructor, against a list of expected types and keeps
 * the converted values. The accessors then hand them out by argument number, counted from 1,
 * without going back to the call. The first count or conversion that fails stops the reading and
 * stays in status_, so the status comes before any use of the values. Results go the other way,
 * through the host's setters into the caller's descriptors.
 */
#include "voqhost/method_arguments.h"

#include <new>
#include <type_traits>

#include "argument_reading.h"

namespace voq {

MethodArguments::MethodArguments(CallContext* context, HostObject* object, int minimum,
                                 std::initializer_list<Arg> types)
    : MethodArguments(context, object, minimum, std::span<const Arg>(types.begin(), types.size())) {}

MethodArguments::MethodArguments(CallContext* context, HostObject*, int minimum, std::span<const Arg> types)
    : context_(context) {
  // The values are built by placement new in raw bytes and no destructor is run for them, so Value
  // must stay trivially destructible.
  static_assert(std::is_trivially_destructible_v<Value>);
  Value* values = reinterpret_cast<Value*>(inline_values_);
  if (types.size() > kInline) {
    heap_values_.resize(types.size());
    values = heap_values_.data();
  }
  values_ = std::span<Value>(values, types.size());
  status_ = host::count_arguments(context, minimum, static_cast<int>(types.size()), &count_);
  // Only the given arguments are read; the others are never looked at (value() gives null).
  const std::size_t given = status_ == 0 ? static_cast<std::size_t>(count_) : 0;
  std::size_t i = 0;
  for (; i < given && status_ == 0; ++i) {
    Value& v = *new (values + i) Value();
    // The first two descriptors are not arguments: argument 1 (i = 0) is in descriptor 2.
    const ArgumentDescriptor& d = context->descriptors[i + 2];
    switch (types[i]) {
      case Arg::kText:
        status_ = host::read_text_argument(d, &v.text, &v.length);
        break;
      case Arg::kCharacter:
        status_ = host::read_character_argument(d, &v.character);
        break;
      case Arg::kResult:
        break;
      case Arg::kNumber:
      case Arg::kInteger:
      case Arg::kList:
      case Arg::kObject: {
        status_ = host::read_number_argument(d, &v.number);
        if (status_ != 0) break;
        // A special value is not an error; number() and integer() turn it into nullopt.
        v.missing = host_is_special(v.number) ? 1 : 0;
        if (types[i] == Arg::kInteger) {
          status_ = host::integer_argument(v.number, &v.integer);
        } else if (types[i] == Arg::kList) {
          status_ = host::list_argument(v.number, &v.list);
        } else if (types[i] == Arg::kObject) {
          v.object = host::object_argument(v.number);
          v.object_status = v.object == nullptr ? 1 : 0;
        }
        break;
      }
    }
    // The step to the next i still follows a failure, so the fill below starts after the failed
    // argument: with four types and a failure at argument 2, i is 2 and arguments 3 and 4 get
    // defaults.
    if (status_ != 0) host::log_argument_type(static_cast<int>(i) + 1, static_cast<int>(types[i]), &d);
  }
  // After a failure the arguments not read keep their defaults.
  if (status_ != 0)
    for (; i < types.size(); ++i) new (values + i) Value();
}

const MethodArguments::Value* MethodArguments::value(int n) const {
  if (!given(n) || n > static_cast<int>(values_.size())) return nullptr;
  return &values_[static_cast<std::size_t>(n - 1)];
}

std::optional<std::string_view> MethodArguments::text(int n) const {
  const Value* v = value(n);
  if (v == nullptr) return std::nullopt;
  // An argument given but empty yields an empty view, not nullopt, so a caller can tell it from
  // one not given.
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

int MethodArguments::set_number(int n, double value) const {
  // The host counts descriptors, so argument 1 is number 2 there.
  return host_method_set_number(context_, n + 1, value);
}

int MethodArguments::set_text(int n, std::string_view text) const {
  return host_method_set_char(context_, n + 1, text.data(), static_cast<int32_t>(text.size()));
}

}  // namespace voq
