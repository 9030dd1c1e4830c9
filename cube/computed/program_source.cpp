// The ZELL model's _SET_SOURCE_: the source and compile option of its computed-value program, sent
// to the program's parent, or to the model of an explosion.
#include <algorithm>
#include <string>

#include "cube/computed/computed_program.h"
#include "cube/drill/drill_state.h"
#include "cube/object/method_table.h"
#include "voqhost/messages.h"
#include "voqhost/modules.h"
#include "voqhost/strings.h"

namespace voq::cube {

// Gives a computed-value program a new source and compile option, for the called model or for the
// explosion that a third argument names. The call is turned away while the model's own program
// runs. Otherwise the source goes on to the parent method, or through a new send when three
// arguments came. The target's program data then shows whether the source was accepted; if so, the
// COMPILE item is set, the table axes are marked dirty and the viewers are told. A setting for an
// explosion is also kept with the called model.
int zell_set_source(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2) {
  MethodCall call(context, object);
  ZellModelRecord* model = call.model();
  if (model == nullptr) return -1;
  TaskAnchor* anchor = host_current_task();
  // Tested before the arguments are read, so a call made while the program runs returns -1 with
  // source and COMPILE item untouched.
  if (ProgramParentData* p = program_parent(model); p != nullptr && (p->state_flags & kProgramRunning) != 0) {
    put_out_pending_message(anchor);
    ypmlog(msg158::kObjectLocked, "_SET_SOURCE_");
    return -1;
  }
  const char* source = nullptr;
  const char* option = nullptr;
  const char* explode = nullptr;
  int32_t source_length = 0, option_length = 0, explode_length = 0, count = 0;
  if (int rc =
          host_method_get_arguments(call.context(), object, 1, 3, &count, kArgText, &source, &source_length,
                                    kArgText, &option, &option_length, kArgText, &explode, &explode_length);
      rc != 0)
    return rc;
  ZellModelRecord* target_model = model;
  HostObject* target = object;
  // A blank third argument names no explosion: the target stays the called object, yet the source
  // still goes by the send below, because that choice depends on count alone.
  if (count == 3 && explode != nullptr && vzstrip(explode, explode_length) > 0) {
    if (model->current_table == nullptr) {
      log_table_not_made(model, "_SET_SOURCE_");
      return -1;
    }
    if (find_explode_model(model, explode, explode_length, &target_model) != 0) return -1;
    target = target_model->object;
  }
  int rc = 0;
  if (count == 3) {
    // The send carries at most 200 characters of source and 9 of option, the fields of the call.
    CallContext block;
    block.count = 4;
    uint8_t status[2] = {};
    rc = host_method_send(anchor, model->environment, target, kSendByName, "_SET_SOURCE_", 12, &block,
                          kGroupPlainText, source, std::min(source_length, kProgramField), &status[0],
                          kGroupPlainText, option != nullptr ? option : "", std::min(option_length, 9),
                          &status[1]);
  } else {
    rc = pass_to_parent(call.context(), object, p1, p2);
  }
  if (rc != 0) return rc;
  // A zero return code does not settle it: a negative source_length in the target's data also ends
  // the call, before COMPILE changes or viewers hear of it.
  ProgramParentData* tp = host_program_parent_data(target);
  if (tp != nullptr && tp->source_length < 0) {
    put_out_pending_message(anchor);
    ypmlog(msg158::kProgramNotCompiled);
    return -1;
  }
  // The parent leaves the binding of a new image to the model, which takes a frame slot for it.
  if (tp != nullptr && tp->frame == nullptr) prepare_program_frame(target_model->environment, tp, 0, 0);
  // A source given alone gets option N; a blank option becomes an empty text.
  const std::string compile =
      count == 1 ? std::string("N")
                 : std::string(option != nullptr ? option : "",
                               static_cast<std::size_t>(std::max(0, vzstrip(option, option_length))));
  host_list_set_named_char(target, compile.data(), static_cast<int32_t>(compile.size()), "COMPILE", 7);
  mark_table_axes_dirty(target_model);
  inform_viewers(target_model, call.context(), "_UPDATE_DIM_");
  if (target != object) {
    const std::string_view name(explode, static_cast<std::size_t>(explode_length));
    const ExplodeSettingArgument arguments[] = {
        ExplodeSettingArgument::of_text(std::string_view(source, static_cast<std::size_t>(source_length))),
        ExplodeSettingArgument::of_text(std::string_view(
            option != nullptr ? option : "", static_cast<std::size_t>(std::max(option_length, 0)))),
        ExplodeSettingArgument::of_text(name)};
    keep_explode_setting(model, name, "_SET_SOURCE_", arguments);
  }
  return 0;
}

}  // namespace voq::cube
