// The method service (interface 0x300ea): calling the methods of host objects.
//
// Method calls. Every method routine is called as (CallContext*, object, pass-through 1,
// pass-through 2). The CallContext holds the count (2 + number of arguments), the call's
// EnvironmentRecord and the argument descriptors; descriptors 0 and 1 are reserved, argument n of
// the method is descriptor n + 1, so host_method_set_number/_char take n + 1. The pass-through
// words name the host's frame of the running method: host_method_pass_to_parent and mode-1 sends
// use them to run the parent class's version; a module calling a method implementation directly
// may pass anything there (the host checks them before use).
//
// Sends are synchronous and re-entrant: a method may send to its own object or to an object that
// calls back; nothing is locked. A send returns the called method's result (0 = success), or a
// host status (kHostMethod*) when the method could not be called. A HostJump that no guarded call
// caught is stopped at the method boundary: logged once and the method fails with -1.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "voqhost/classes.h"
#include "voqhost/tasks.h"

// Call records

// One argument of a call. The host builds these for sends; a module calling a method
// implementation directly builds its own (count = 2 + arguments, descriptors 0 and 1 reserved).
struct ArgumentDescriptor {
  int16_t capacity = 0;         // character argument: bytes of its counted-text buffer, length byte included
  uint8_t kind = 0;             // host-built: 1 number, 2 counted text; 0 = not said (trust the type code)
  uint8_t reserved = 0;         // host bookkeeping (kDescriptorResultSet)
  uint8_t* status_a = nullptr;  // status bytes of the sender; the host sets 1 on a failed delivery
  uint8_t* status_b = nullptr;
  void* value = nullptr;  // number: double*; character: counted text (length byte, characters)
};
inline constexpr uint8_t kDescriptorNumber = 1;
inline constexpr uint8_t kDescriptorText = 2;
inline constexpr uint8_t kDescriptorResultSet = 0x1;  // reserved bit: host_method_set_char wrote the text

// The environment of one call. Methods copy it whole when they run under another task.
struct EnvironmentRecord {
  HostEnvironment* environment_handle = nullptr;  // kept by classes; handed to sends and instantiate
  TaskAnchor* task_anchor = nullptr;              // the task on which the call was issued
  HostObject* object = nullptr;                   // the object the call was sent to
  uint32_t call_flags = 0;
  uintptr_t reserved[10] = {};
};

// The first argument of every method, and the call block of every send.
struct CallContext {
  uint32_t count = 2;  // low 16 bits: 2 + number of arguments (sends: 2 + number of groups)
  EnvironmentRecord* environment = nullptr;
  union {
    ArgumentDescriptor* descriptors = nullptr;  // calls: count descriptors
    void* work_area;                            // send blocks: the sender's scratch (not read by the host)
  };
  int argument_count() const { return static_cast<int>(count & 0xffff) - 2; }
};

// Method service

inline constexpr uint32_t kHostMethodServiceId = 0x300ea;

// Statuses of the method service.
inline constexpr int kHostMethodNotFound = static_cast<int>(0x80000711);   // the class chain lacks it
inline constexpr int kHostMethodBadObject = static_cast<int>(0x80000712);  // null or deleted object
inline constexpr int kHostMethodBadFrame = static_cast<int>(0x80000713);   // pass-through words unknown
inline constexpr int kHostArgumentCount = static_cast<int>(0x80000714);    // outside minimum..maximum
inline constexpr int kHostArgumentType = static_cast<int>(0x80000715);     // wrong type or bad value
inline constexpr int kHostArgumentNumber = static_cast<int>(0x80000716);   // no such argument / not writable
inline constexpr int kHostClassNotFound = static_cast<int>(0x80000717);
inline constexpr int kHostClassLoadFailed = static_cast<int>(0x80000718);

// Argument type codes of host_method_get_arguments.
inline constexpr int kArgText = 1;       // (const char** text, int32_t* length): points into the argument
inline constexpr int kArgNumber = 2;     // (double*, int32_t* missing): missing = 1 when the argument is
                                         // absent or its exponent bits are all ones
inline constexpr int kArgInteger = 3;    // (int32_t*, int32_t* missing or null): a number as int32
inline constexpr int kArgInteger4 = 4;   // the same
inline constexpr int kArgCharacter = 7;  // (char* field, int default): the first character of the text,
                                         // or the default when the argument is absent or empty; one byte
inline constexpr int kArgList = 9;       // (HostListRecord**, null): the list whose id the argument holds
inline constexpr int kArgObject = 12;    // (HostObject**, int32_t* status): status 1 when no such object
// A type code whose first slot is null declares an argument the method fills as a result.

// One argument request of the typed form.
struct ArgumentRequest {
  int type = 0;
  void* slot1 = nullptr;
  intptr_t slot2 = 0;  // pointer for most types; the default character for kArgCharacter
};

// [16] (context, object, minimum count, maximum count, &count, then per argument up to the maximum:
// type code, slot 1, slot 2). Slots are pointer-sized: pass nullptr (not 0) for empty slots; the
// second slot of type 7 is the default character. Returns 0, or a status that the method returns at
// once: kHostArgumentCount (message 158/720), kHostArgumentType (158/721). Arguments not given
// leave their outputs at "absent" values (null text of length 0, missing number, null list).
int host_method_get_arguments(CallContext* context, HostObject* object, int minimum, int maximum,
                              int32_t* count, ...);
int host_method_get_argument_list(CallContext* context, HostObject* object, int minimum, int maximum,
                                  int32_t* count, std::span<const ArgumentRequest> requests);

// [24] Sets result `number` (argument n of the method is number n + 1). 0, or kHostArgumentNumber
// when the argument does not exist or is no number. missing_flag is accepted and not needed.
int host_method_set_number(CallContext* context, int number, double value, int missing_flag = 0);
// [25] Sets character result `number` as a counted text: at most capacity - 1 characters (and 255)
// are kept. 0, or kHostArgumentNumber when the argument does not exist or has no text buffer.
int host_method_set_char(CallContext* context, int number, const char* text, int32_t length);

// Argument group kinds of host_method_send.
inline constexpr int kGroupNumberResult = 1;  // (double*, uint8_t* status): the method sets it
inline constexpr int kGroupText = 2;          // (const char* text, int length, uint8_t* status): a character
                                              // argument of that plain text (at most 255 characters reach the
                                              // method); or (char* buffer, int capacity, uint8_t* status): a
                                              // character result, which the buffer receives as a counted text
                                              // (length byte, then at most capacity - 1 characters) when the
                                              // method sets it, and only then
inline constexpr int kGroupNumber = 3;        // (double*, uint8_t* status)
inline constexpr int kGroupCountedText = 4;   // (const unsigned char* counted text, int capacity or 0,
                                              // uint8_t* status): in; out too when capacity > 0
inline constexpr int kGroupPlainText = 6;     // host addition: kind 2 for a text that is only read

inline constexpr int kSendByName = 0;
inline constexpr int kSendParentVersion = 1;

// [17] Sends a method by name (mode 0) to an object and returns its result: 0 when the method ran
// and succeeded, its own non-zero result, or kHostMethodNotFound / kHostMethodBadObject (one
// message, 158/722 or 158/723). The block's count is 2 + the number of groups that follow;
// each group is its kind and its slots (pointer-sized, see kGroup*). Name length -999 marks a
// predefined name; the terminate name ends the object (host_object_terminate).
int host_method_send(TaskAnchor* anchor, HostEnvironment* environment, HostObject* object, int mode,
                     const char* name, int32_t name_length, CallContext* block, ...);
// [17] Mode 1: runs the parent class's version of the current method, the method's two
// pass-through words standing in place of name and length.
int host_method_send(TaskAnchor* anchor, HostEnvironment* environment, HostObject* object, int mode,
                     uintptr_t pass_through1, uintptr_t pass_through2, CallContext* block, ...);

// [14] Hands the current method, with its own context and arguments, to the parent class's
// version and returns that result. The handler, frame value and flags are accepted as the callers
// compute them; kHostMethodBadFrame when the pass-through words name no running method.
int host_method_pass_to_parent(HostObject* object, int zero, void* handler, int zero2,
                               uintptr_t pass_through1, uintptr_t pass_through2, CallContext* context,
                               uintptr_t frame_value, uint32_t flags);

// host_method_pass_to_parent with the handler, frame value and flags of the task's current call:
// how a class's _INIT_, _TERM_ or other method hands itself on to its parent class.
int host_method_pass_current_to_parent(CallContext* context, HostObject* object, uintptr_t pass_through1,
                                       uintptr_t pass_through2);

// The name of the method that the pass-through words name ("" when they name no running method);
// catch-all routines read their method name here.
std::string_view host_method_current_name(uintptr_t pass_through1, uintptr_t pass_through2);

// Calls a method by name with arguments given as C++ values: a convenience for tests and the
// command line over host_method_send. Each argument is a number, or a text (in/out, 255
// characters); results come back in the same vector.
struct HostCallArgument {
  bool is_text = false;
  double number = 0;
  std::string text;
  // How the caller wrote a number that stands for something else (a list or object as "@NAME"): the
  // argument messages show this instead of the number.
  std::string written;
  static HostCallArgument num(double v) { return {false, v, {}, {}}; }
  static HostCallArgument str(std::string s) { return {true, 0, std::move(s), {}}; }
};
int host_call_method(HostObject* object, std::string_view name, std::vector<HostCallArgument>& arguments);
inline int host_call_method(HostObject* object, std::string_view name) {
  std::vector<HostCallArgument> none;
  return host_call_method(object, name, none);
}
