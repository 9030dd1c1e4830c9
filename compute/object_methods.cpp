// _INIT_ and _TERM_ of the compute class: each hands the call to the parent class's version with its
// optional integer. The class keeps no instance record; an object counts as a user of its task's
// formula repository from _INIT_ to _TERM_, and _TERM_ closes the data sets that formulas left open
// on the task.
#include "compute_class.h"
#include "formula_repository.h"
#include "host_functions.h"
#include "voqhost/method_arguments.h"

namespace voq::compute {
namespace {

// Sends the parent class's version of the running method with the integer as one numeric argument.
int send_to_parent(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2, double number) {
  EnvironmentRecord* env = context->environment;
  uint8_t status = 0;
  CallContext block;
  block.count = 3;
  block.environment = env;
  return host_method_send(env->task_anchor, env->environment_handle, object, kSendParentVersion, p1, p2,
                          &block, kGroupNumber, &number, &status);
}

int fetch_optional_integer(CallContext* context, HostObject* object, double* number) {
  MethodArguments args(context, object, 0, {Arg::kInteger});
  *number = args ? args.integer(1).value_or(0) : 0;
  return args.status();
}

}  // namespace

int compute_init(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2) {
  double number = 0;
  if (int rc = fetch_optional_integer(context, object, &number); rc != 0) return rc;
  // A parent that failed leaves the object unset, and the set-up fails with it.
  if (send_to_parent(context, object, p1, p2, number) != 0) return -1;
  add_repository_user(object->number);
  return 0;
}

int compute_term(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2) {
  double number = 0;
  if (int rc = fetch_optional_integer(context, object, &number); rc != 0) return rc;
  close_data_set_chain();
  release_repository(object->number);
  send_to_parent(context, object, p1, p2, number);
  return 0;
}

}  // namespace voq::compute
