// Typed access to a method's arguments, over the method service (objects.h).
//
// A method declares its argument types once, in order, with how many it needs at least; the reader
// fetches them all at once through host_method_get_argument_list, so the count and every type are
// checked before the method does anything. Afterwards the method asks for values by argument number
// (from 1):
//
//   voq::MethodArguments args(context, object, 2, {Arg::kText, Arg::kText, Arg::kInteger});
//   if (!args) return args.status();  // 158/720 or 158/721 logged
//   std::string_view input = args.text(1).value_or("");
//   int32_t memory_mb = args.integer(3).value_or(0);  // absent, or given as missing
//
// Optional arguments come back as std::optional: empty when the argument was not given (and, for
// numbers, when it was given as the missing value). Arguments the method only fills as results are
// declared kResult: they are neither checked nor read, and set_number/set_text write them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "voqhost/objects.h"

namespace voq {

enum class Arg : int {
  kText = kArgText,            // a character argument
  kNumber = kArgNumber,        // a number (double)
  kInteger = kArgInteger,      // a number as int32 (a larger magnitude is a type error)
  kCharacter = kArgCharacter,  // the first character of a text
  kList = kArgList,            // the id of a host list
  kObject = kArgObject,        // the id of an object
  kResult = -1,                // filled by the method; not read
};

class MethodArguments {
 public:
  // Reads the arguments of the call: at least `minimum`, at most types.size().
  MethodArguments(CallContext* context, HostObject* object, int minimum, std::initializer_list<Arg> types);
  // The same for types known only at run time (methods that share one routine over several shapes).
  MethodArguments(CallContext* context, HostObject* object, int minimum, std::span<const Arg> types);
  MethodArguments(const MethodArguments&) = delete;
  MethodArguments& operator=(const MethodArguments&) = delete;

  // 0, or the host status the method returns at once (kHostArgumentCount, kHostArgumentType).
  int status() const { return status_; }
  explicit operator bool() const { return status_ == 0; }

  // Number of arguments the sender gave.
  int count() const { return count_; }
  bool given(int n) const { return n >= 1 && n <= count_; }

  // REQUIRES for each: argument n was declared with that type.
  // The text of argument n (pointing into the call), or empty when not given.
  std::optional<std::string_view> text(int n) const;
  // Numbers: empty when not given or given as missing.
  std::optional<double> number(int n) const;
  std::optional<int32_t> integer(int n) const;
  // The first character of the text, or `fallback` when not given or empty.
  char character(int n, char fallback) const;
  // The list or object the argument names; null when not given (or, for objects, when none has
  // that id: a list id that names nothing is a type error at reading).
  HostListRecord* list(int n) const;
  HostObject* object(int n) const;

  // Sets argument n as a result. 0, or kHostArgumentNumber when the argument cannot take it.
  int set_number(int n, double value) const;
  int set_text(int n, std::string_view text) const;

 private:
  struct Value {
    const char* text = nullptr;
    int32_t length = 0;
    double number = 0;
    int32_t integer = 0;
    int32_t missing = 1;
    char character = 0;
    HostListRecord* list = nullptr;
    HostObject* object = nullptr;
    int32_t object_status = 0;
  };
  const Value* value(int n) const;

  // Calls of up to kInline arguments keep their values here; longer ones in heap_values_. Only the
  // values of given arguments are built (after a failure, all of them).
  static constexpr std::size_t kInline = 8;
  CallContext* context_;
  alignas(Value) unsigned char inline_values_[kInline * sizeof(Value)];
  std::vector<Value> heap_values_;
  std::span<Value> values_;
  int32_t count_ = 0;
  int status_ = 0;
};

}  // namespace voq
