// Two test classes for the object-system tests: TEST.CLASS.BASE (routines handed to the host
// directly) and TEST.CLASS.DERIVED, whose routines are this module's method vector. The bind routine
// registers both, as every class module does.
#include <cstring>
#include <string>

#include "frame.h"
#include "voqhost/memory.h"
#include "voqhost/objects.h"

namespace {

// The per-object data of the derived class. It lives in zeroed pool memory and no constructor runs
// on it, so a new field must be valid when all its bytes are zero.
struct DerivedRecord {
  int32_t calls = 0;
};

// Gives null as long as derived_init has stored no record and again after derived_term, so the
// routines that count or read calls test the result first.
DerivedRecord* record_of(HostObject* object) {
  return static_cast<DerivedRecord*>(host_object_instance(object));
}

// --- TEST.CLASS.BASE ---

int base_init(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2) {
  // The parent's _INIT_ goes first, and Y is written only when it succeeded. The item lets a test
  // see from outside that the base routine ran.
  int rc = host_method_pass_to_parent(object, 0, nullptr, 0, p1, p2, context, 0, 0x401);
  if (rc == 0) host_list_set_named_char(object, "Y", 1, "BASE_INIT", 9);
  return rc;
}

// The reverse order of base_init: Y is written first and the parent's _TERM_ ends the work, its
// code being the answer.
int base_term(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2) {
  host_list_set_named_char(object, "Y", 1, "BASE_TERM", 9);
  return host_method_pass_to_parent(object, 0, nullptr, 0, p1, p2, context, 0, 0x401);
}

// The single argument is an output, so it is checked for its type but fetched into nothing.
// Results are addressed by argument position plus one: argument 1 here is index 2, the third
// argument of _ADD_ is index 4.
int base_describe(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  int32_t count = 0;
  int rc = host_method_get_arguments(context, object, 1, 1, &count, kArgText, nullptr, nullptr);
  if (rc != 0) return rc;
  return host_method_set_char(context, 2, "BASE", 4);
}

// _ADD_ (a, b, out sum)
int base_add(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  double a = 0, b = 0;
  int32_t ma = 0, mb = 0, count = 0;
  int rc = host_method_get_arguments(context, object, 3, 3, &count, kArgNumber, &a, &ma, kArgNumber, &b, &mb,
                                     kArgNumber, nullptr, nullptr);
  if (rc != 0) return rc;
  // One missing operand makes the sum missing, whatever the other one holds.
  return host_method_set_number(context, 4, ma || mb ? host_missing_value() : a + b);
}

// The positions are the slot numbers that the base class's method list names further down, so a
// new routine belongs at the end, with the count in kBaseVector raised to match.
const MethodRoutine kBaseRoutines[] = {&base_init, &base_term, &base_describe, &base_add};
const MethodVector kBaseVector{4, const_cast<MethodRoutine*>(kBaseRoutines)};

// --- TEST.CLASS.DERIVED ---

int derived_init(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2) {
  uintptr_t frame_value = (object->flags & kObjectNoFrameValue) ? 0 : object->frame->frame_value;
  if (host_method_pass_to_parent(object, 0, nullptr, 0, p1, p2, context, frame_value, 0x401) != 0) return 0;
  // kYmZero is what starts calls at 0, since the member initializer of DerivedRecord does not run
  // for pool memory.
  auto* record = static_cast<DerivedRecord*>(ymalloc(kGeneralPool, sizeof(DerivedRecord), kYmZero));
  if (record == nullptr) return -1;
  // The pointer is stored twice, in the object's instance header and in the environment handle of
  // the current call, so that both lead to the same record.
  object->frame->instance_header->instance = record;
  context->environment->environment_handle->instance = record;
  double owner = 0;
  int32_t missing = 0, count = 0;
  if (host_method_get_arguments(context, object, 0, 1, &count, kArgNumber, &owner, &missing) == 0 && !missing)
    host_list_set_named_number(object, owner, "OWNER", 5);
  return 0;
}

// The parent goes first and the record is freed only after its success; a refused _TERM_ leaves
// the record in place. Clearing the instance pointer keeps record_of from handing out freed
// memory.
int derived_term(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2) {
  int rc = host_method_pass_to_parent(object, 0, nullptr, 0, p1, p2, context, 0, 0x401);
  if (rc != 0) return rc;
  ymfree(record_of(object));
  object->frame->instance_header->instance = nullptr;
  return 0;
}

// _ECHO_ (text, number, integer, character, list, object, out text, out number)
int derived_echo(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  const char* text = nullptr;
  int32_t length = 0, count = 0, missing = 0, integer = 0, int_missing = 0, object_status = 0;
  double number = 0;
  char character = 0;
  HostListRecord* list = nullptr;
  HostObject* other = nullptr;
  int rc = host_method_get_arguments(
      context, object, 6, 8, &count, kArgText, &text, &length, kArgNumber, &number, &missing, kArgInteger,
      &integer, &int_missing, kArgCharacter, &character, 'Y', kArgList, &list, nullptr, kArgObject, &other,
      &object_status, kArgText, nullptr, nullptr, kArgNumber, nullptr, nullptr);
  if (rc != 0) return rc;
  if (record_of(object)) ++record_of(object)->calls;
  // Puts one mark per input into a single text. Text "ab", character Y, a list of 3 items, object
  // number 7 and a present number give "ab|Y|3|7|N". Without a list the third part is -1, without
  // an object the fourth is the negated object status.
  std::string out = std::string(text, static_cast<std::size_t>(length)) + "|" + character + "|" +
                    std::to_string(list ? list->item_count : -1) + "|" +
                    std::to_string(other ? other->number : -object_status) + "|" + (missing ? "M" : "N");
  int status = 0;
  // Both outputs are optional, so count decides which of them exist; writing index 8 or 9 without
  // that test would address an argument the caller never gave.
  if (count >= 7) status |= host_method_set_char(context, 8, out.data(), static_cast<int32_t>(out.size()));
  if (count >= 8)
    status |= host_method_set_number(context, 9, missing ? host_missing_value() : number + integer);
  return status;
}

// _DESCRIBE_ (out text): the parent's answer followed by "+DERIVED".
int derived_describe(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2) {
  int32_t count = 0;
  int rc = host_method_get_arguments(context, object, 1, 1, &count, kArgText, nullptr, nullptr);
  if (rc != 0) return rc;
  // The answer comes back as counted text: one length byte, then up to 200 characters, hence 201
  // bytes.
  unsigned char buffer[201] = {};
  uint8_t status = 0;
  CallContext block;
  // The count is the number of argument groups plus two: 3 for the one group here, 4 for the two
  // groups that _COUNTDOWN_ and _FAIL_ send.
  block.count = 3;
  block.environment = context->environment;
  // p1 and p2 identify the running method, and kSendParentVersion picks the parent's routine for
  // it. A send by name would reach this routine again and never end.
  rc = host_method_send(context->environment->task_anchor, context->environment->environment_handle, object,
                        kSendParentVersion, p1, p2, &block, kGroupText, buffer, 200, &status);
  if (rc != 0) return rc;
  std::string text(reinterpret_cast<const char*>(buffer + 1), buffer[0]);
  text += "+DERIVED";
  return host_method_set_char(context, 2, text.data(), static_cast<int32_t>(text.size()));
}

// _COUNTDOWN_ (n, out depth): sends itself _COUNTDOWN_ (n - 1) until n is 0.
int derived_countdown(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  int32_t n = 0, count = 0;
  int rc = host_method_get_arguments(context, object, 2, 2, &count, kArgInteger, &n, nullptr, kArgNumber,
                                     nullptr, nullptr);
  if (rc != 0) return rc;
  if (record_of(object)) ++record_of(object)->calls;
  double depth = 0;
  if (n > 0) {
    // The number goes out as a double because the group is kGroupNumber, and the receiver reads it
    // back as an integer. With n = 2 the nested calls get 1 and 0 and answer 1 and 0, so the
    // outermost answers 2, and calls grows by three.
    double next = n - 1;
    uint8_t status = 0;
    CallContext block;
    block.count = 4;
    block.environment = context->environment;
    rc = host_method_send(context->environment->task_anchor, context->environment->environment_handle, object,
                          kSendByName, "_COUNTDOWN_", 11, &block, kGroupNumber, &next, &status,
                          kGroupNumberResult, &depth, &status);
    if (rc != 0) return rc;
    depth += 1;
  }
  return host_method_set_number(context, 3, depth);
}

// _FAIL_ (): reports an error to the object's own handler, which only the parent class has.
int derived_fail(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  // A counted text padded with blanks: the first byte carries the length 4, so the send passes 0
  // as the length.
  unsigned char text[201];
  std::memset(text, ' ', sizeof text);
  text[0] = 4;
  std::memcpy(text + 1, "boom", 4);
  double code = -5;
  uint8_t status = 0;
  CallContext block;
  block.count = 4;
  block.environment = context->environment;
  return host_method_send(context->environment->task_anchor, context->environment->environment_handle, object,
                          kSendByName, "_HANDLE_ERROR_", 14, &block, kGroupCountedText, text, 0, &status,
                          kGroupNumber, &code, &status);
}

// _JUMP_ (): an engine failure that nobody guards.
int derived_jump(CallContext*, HostObject*, uintptr_t, uintptr_t) {
  // No return follows, so vtlgjmp must not come back: running off the end of an int function is
  // undefined.
  vtlgjmp(nullptr, -2);
}

// _CALLS_ (out count): how many _ECHO_ and _COUNTDOWN_ calls the instance record counted.
int derived_calls(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  int32_t count = 0;
  int rc = host_method_get_arguments(context, object, 1, 1, &count, kArgNumber, nullptr, nullptr);
  if (rc != 0) return rc;
  if (record_of(object) == nullptr) return -1;
  return host_method_set_number(context, 2, record_of(object)->calls);
}

}  // namespace

// The base must be registered before the derived class that names it as parent. The base brings
// its own vector, while the derived class names module TESTOBJ and gets its routines from the
// table below through module_control_entry_for.
int module_control_entry(std::uintptr_t value, ModuleEntryReply* reply) {
  HostClassSpec base;
  base.name = "TEST.CLASS.BASE";
  base.vector = &kBaseVector;
  base.methods = {{"_INIT_", 0}, {"_TERM_", 1}, {"_DESCRIBE_", 2}, {"_ADD_", 3, {"_PLUS_"}}};
  host_class_register(base);
  HostClassSpec derived;
  derived.name = "TEST.CLASS.DERIVED";
  derived.module = "TESTOBJ";
  derived.parent = "TEST.CLASS.BASE";
  derived.initial_sublists = {"TABLES"};
  derived.methods = {{"_INIT_", 0},     {"_TERM_", 1},      {"_ECHO_", 2, {"_REPEAT_", "_SAY_"}},
                     {"_DESCRIBE_", 3}, {"_COUNTDOWN_", 4}, {"_FAIL_", 5},
                     {"_JUMP_", 6},     {"_CALLS_", 8}};
  host_class_register(derived);
  // The order must match the slot numbers above. Slot 7 is an intentional hole that no method
  // names, _CALLS_ sits behind it at 8, and the 9 passed below counts the hole as well.
  static const MethodRoutine routines[] = {
      &derived_init, &derived_term, &derived_echo, &derived_describe, &derived_countdown,
      &derived_fail, &derived_jump, nullptr,       &derived_calls};
  return module_control_entry_for(routines, 9, value, reply);
}

VOQ_DEFINE_MODULE(TESTOBJ, &module_control_entry, 0x04, 0x2426);
