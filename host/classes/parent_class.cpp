// The host parent class: the root of every class chain. It answers _INIT_ and _TERM_ (nothing to set
// up or release), records _HANDLE_ERROR_ on the object and shows it, and accepts the other methods
// that the models hand their parent.
#include <string>

#include "builtin_classes.h"
#include "voqhost/messages.h"

namespace {

int g_fail_init = 0;
int g_fail_term = 0;

int parent_init(CallContext*, HostObject*, uintptr_t, uintptr_t) {
  if (g_fail_init > 0) {
    --g_fail_init;
    return -1;
  }
  return 0;
}

int parent_term(CallContext*, HostObject*, uintptr_t, uintptr_t) {
  if (g_fail_term > 0) {
    --g_fail_term;
    return -1;
  }
  return 0;
}

// _HANDLE_ERROR_ (message text, code): kept on the object and shown once.
int parent_handle_error(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  const char* text = nullptr;
  int32_t length = 0, missing = 0, count = 0;
  double code = 0;
  int rc = host_method_get_arguments(context, object, 1, 2, &count, kArgText, &text, &length, kArgNumber,
                                     &code, &missing);
  if (rc != 0) return rc;
  std::string message = text ? std::string(text, static_cast<std::size_t>(length)) : std::string();
  while (!message.empty() && message.back() == ' ') message.pop_back();
  object->last_error_text = message;
  object->last_error_code = count >= 2 && !missing ? code : 0;
  ++object->error_count;
  // A module that sends no text, or the text of a message it logged by its number, has shown it
  // already: "Error n: " with it again adds nothing.
  if (!message.empty() && !object->handled_text_logged)
    ypmlog(voq::msg158::kHandledError, message, static_cast<long>(object->last_error_code));
  return 0;
}

int parent_accept(CallContext*, HostObject*, uintptr_t, uintptr_t) {
  return 0;
}

const MethodRoutine kRoutines[] = {&parent_init,   &parent_term,   &parent_handle_error, &parent_accept,
                                   &parent_accept, &parent_accept, &parent_accept,       &parent_accept};
const MethodVector kVector{8, const_cast<MethodRoutine*>(kRoutines)};

}  // namespace

void host_parent_fail_init(int n) {
  g_fail_init = n;
}
void host_parent_fail_term(int n) {
  g_fail_term = n;
}

namespace voq::host {

HostClassSpec parent_class_spec() {
  HostClassSpec spec;
  spec.name = kHostParentClassName;
  spec.vector = &kVector;
  spec.methods = {{"_INIT_", 0},           {"_TERM_", 1},
                  {"_HANDLE_ERROR_", 2},   {"_SET_ENTRY_", 3},
                  {"_SET_PROPERTIES_", 4}, {"_SET_LBLCL_FORMAT_", 5},
                  {"_SET_SOURCE_", 6},     {"_SET_NUMBER_OF_COLUMNS_", 7}};
  return spec;
}

}  // namespace voq::host
