// The Consolidation Object class (module voqocons): its method vector, instance record and the five
// methods. An instance holds no FDB: each method opens the data sets and catalog entries its
// arguments name, runs a worker that writes one new FDB entry, closes everything and reports a
// worker failure as a numbered message and, for most codes, as _HANDLE_ERROR_ sent to the object.
//
// The methods and their slots are the table kMethods at the end of this file.
#include "consobj/consolidation_object.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/fdb_producer.h"
#include "consobj/consolidation_workers.h"
#include "frame.h"
#include "method_table.h"
#include "voqhost/catalog.h"
#include "voqhost/dataset.h"
#include "voqhost/interrupt.h"
#include "voqhost/jump.h"
#include "voqhost/lists.h"
#include "voqhost/memory.h"
#include "voqhost/messages.h"
#include "voqhost/method_arguments.h"
#include "voqhost/objects.h"
#include "voqhost/strings.h"
#include "voqtrie/consolidation.h"

namespace voq::consobj {

namespace {

constexpr const char* kInstanceName = "Consolidation Object";
constexpr long kOutputCannotBeCreated = kHostEntryRefused;  // 0x8000072D
constexpr int64_t kMegabyte = 1048576;
constexpr int64_t kDefaultBufferBound = 16777216;
// The option bits of _BUILD_FDB_ that the consolidation knows.
constexpr uint32_t kBuildOptionBits = kConsolidateNonOptimised | kConsolidateNoReorder |
                                      kConsolidateIgnoreFruncon | kConsolidateTiming |
                                      kConsolidateNoCompaction;

struct ConsolidationObjectInstance {
  TaskAnchor* task_anchor = nullptr;
  HostEnvironment* environment = nullptr;
  HostPool* pool = nullptr;
};

ConsolidationObjectInstance* instance_of(HostObject* object) {
  return static_cast<ConsolidationObjectInstance*>(host_object_instance(object));
}

TaskAnchor* anchor_of(CallContext* context) {
  return context && context->environment ? context->environment->task_anchor : host_current_task();
}
HostEnvironment* environment_of(CallContext* context) {
  return context && context->environment ? context->environment->environment_handle : nullptr;
}

using namespace voq::common;
using voq::Arg;
using voq::MethodArguments;

std::string field200(std::string_view text) {
  return blank_field(text, 200);
}

int32_t stripped_length_of(std::string_view text) {
  return stripped_length(text.data(), static_cast<int32_t>(text.size()));
}

// A password argument that is given and not empty, checked into out8 (check_password_argument).
int password_of(const MethodArguments& args, int n, char out8[8], bool* given) {
  *given = false;
  const std::string_view text = args.text(n).value_or(std::string_view());
  if (text.empty()) return 0;
  return check_password_argument(text.data(), static_cast<int32_t>(text.size()), out8, given);
}

// The numeric arguments shared by _BUILD_FDB_ and _COMBINE_FDBS_ (check_engine_limits): the buffer
// is counted in bytes and may be at most the memory limit (16 MiB when the limit is 0).
int check_limits(const MethodArguments& args, int memory_argument, int32_t build_option = 0) {
  EngineLimits limits;
  limits.memory_given = args.given(memory_argument);
  limits.memory_mb = args.integer(memory_argument).value_or(0);
  limits.buffer_given = args.given(memory_argument + 1);
  limits.buffer = args.integer(memory_argument + 1).value_or(0);
  limits.buffer_bound = limits.memory_mb == 0 ? kDefaultBufferBound : int64_t{limits.memory_mb} * kMegabyte;
  limits.option = build_option;
  return check_engine_limits(limits);
}

// Closes an output entry: discarded when the worker failed or nothing was written into it, so that
// no empty or half-written FDB replaces what the entry held. The worker's result, or kWorkerLogged
// when its output could not be committed (the catalog said why; the previous version stays).
int close_output(CatalogEntry* out, int worker_result) {
  if (out == nullptr) return worker_result;
  const bool written = ycnote(out) != 0;
  const bool commit = worker_result == 0 && written;
  if (ycclose(out, commit ? 0 : 1) != 0 && commit) return kWorkerLogged;
  return worker_result;
}

// The error mapping of _BUILD_FDB_ and _REBUILD_FDB_ (hierarchy_codes: _BUILD_FDB_, which also takes
// a memory argument). cause_logged: the worker logged an error that says what went wrong.
int map_worker_result(CallContext* context, HostObject* object, long result, bool hierarchy_codes,
                      bool cause_logged = false) {
  TaskAnchor* anchor = anchor_of(context);
  HostEnvironment* env = environment_of(context);
  // A signal stopped the worker (an engine call or a write it made then failed): the interrupt is the
  // cause, said once by the host, and no other is added.
  if (result != 0 && host_stop_requested()) return -1;
  switch (result) {
    case 0:
      return 0;
    case kWorkerLogged:
      return -1;
    case kWorkerCatalog:
      ypmlog(voq::msg146::kFdbReadWriteFailed);
      return -1;
    case kWorkerDataSet:
      // A reader that named what is wrong with the data set has said it all: "could not be read"
      // after it would only blur it.
      if (!cause_logged) ypmlog(voq::msg146::kDataSetUnreadable);
      return -1;
    case kWorkerNoMemory:
      host_log_out_of_memory(hierarchy_codes);
      return send_logged_handle_error(anchor, env, context, object, -1.0, voq::msg146::kOutOfMemory);
    case kWorkerCannotCreate:
      return send_logged_handle_error(anchor, env, context, object, -5.0, voq::msg583::kOutputNotCreated);
    case kOutputCannotBeCreated:  // the input entry refused its password
      return send_logged_handle_error(anchor, env, context, object, -5.0, voq::msg583::kEntryPasswordWrong);
    default:
      break;
  }
  // The engine named the cause of its refusal: a second message would point elsewhere.
  if (hierarchy_codes && result == kWorkerConsolidationRefused)
    return send_logged_handle_error(anchor, env, context, object, -3.0, voq::MessageId{});
  if (hierarchy_codes && (result == kWorkerUnmappedMembers || result == kWorkerNoHierarchyDimension))
    return send_logged_handle_error(anchor, env, context, object, static_cast<double>(result),
                                    voq::msg583::kHierarchyMismatch);
  return send_logged_handle_error(anchor, env, context, object, 1.0, voq::msg583::kFdbNotMade);
}

// --- _INIT_ ([owner number]) ---
int consobj_init(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2) {
  TaskAnchor* anchor = anchor_of(context);
  HostEnvironment* env = environment_of(context);
  MethodArguments args(context, object, 0, {Arg::kInteger});
  if (!args) return args.status();
  const std::optional<int32_t> owner = args.integer(1);
  double number = owner ? static_cast<double>(*owner) : host_missing_value();
  uint8_t status = 0;
  CallContext block;
  block.count = 3;
  block.environment = context ? context->environment : nullptr;
  // A parent that could not set the object up fails the object: no record is made.
  if (host_method_send(anchor, env, object, kSendParentVersion, p1, p2, &block, kGroupNumber, &number,
                       &status) != 0)
    return -1;
  return make_instance<ConsolidationObjectInstance>(object, env, anchor) != nullptr ? 0 : -1;
}

// --- _TERM_ ---
int consobj_term(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2) {
  ConsolidationObjectInstance* record = instance_of(object);
  if (record == nullptr) {
    ypmlog(voq::msg146::kInstanceMissing, kInstanceName);
    return -1;
  }
  if (record->pool != nullptr) ympoold(record->pool);
  HostEnvironment* env = environment_of(context);
  if (env != nullptr && env->instance == record) env->instance = nullptr;
  if (object->environment.instance == record) object->environment.instance = nullptr;
  ymfree(record);
  object->frame->instance_header->instance = nullptr;
  term_pass_to_parent(context, anchor_of(context), object, p1, p2);
  return 0;
}

// --- _BUILD_FDB_ (data set, input FDB, output FDB[, description, input password, output
// password, MB, buffer, build option, audit data set, all currencies, option bits]) ---
int consobj_build_fdb(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  MethodArguments args(context, object, 3,
                       {Arg::kText, Arg::kText, Arg::kText, Arg::kText, Arg::kText, Arg::kText, Arg::kInteger,
                        Arg::kInteger, Arg::kInteger, Arg::kText, Arg::kInteger, Arg::kInteger});
  if (!args) return args.status();
  if (instance_of(object) == nullptr) {
    ypmlog(voq::msg146::kInstanceMissing, kInstanceName);
    return -1;
  }
  const std::string_view ds_name = *args.text(1), in_name = *args.text(2), out_name = *args.text(3);
  const int32_t memory_mb = args.integer(7).value_or(0);
  const int32_t buffer = args.integer(8).value_or(0);
  const int32_t build_option = args.integer(9).value_or(0);
  const bool all_flag = args.integer(11) == 1;
  const int32_t option_bits = args.integer(12).value_or(0);
  std::string description = field200(args.text(4).value_or(std::string_view()));

  char in_password[8], out_password[8];
  bool in_given = false, out_given = false;
  bool too_long = false;
  too_long |= password_of(args, 5, in_password, &in_given) != 0;
  too_long |= password_of(args, 6, out_password, &out_given) != 0;
  if (too_long) return -1;
  if (check_limits(args, 7, build_option) != 0) return -1;
  // Values the build would take for another meaning (only the low byte of the build option reaches
  // the engine, and only 1 of the all-currencies flag counts) are refused, not guessed at.
  if (build_option > 1) {
    ypmlog(voq::msg583::kArgumentTakes, 9, "build option", "0 (none) or 1 (journal reclassification)");
    return -1;
  }
  if (args.given(11) && args.integer(11).has_value() && *args.integer(11) != 0 && !all_flag) {
    ypmlog(voq::msg583::kArgumentTakes, 11, "all currencies", "0 (the local currency) or 1 (every currency)");
    return -1;
  }
  if ((static_cast<uint32_t>(option_bits) & ~kBuildOptionBits) != 0) {
    ypmlog(voq::msg583::kArgumentTakes, 12, "option bits",
           "a sum of 1 (non-optimization mode), 2 (no reordering), 4 (FRUNCON ignored), 16 (timing notes) "
           "and 32 (no compaction)");
    return -1;
  }
  // The audit data set's name is checked before any work: a refused name stops the build. It takes
  // no options, and a text in parentheses is never shown (it may hold a password).
  const std::string audit_text(args.text(10).value_or(std::string_view()));
  if (stripped_length_of(audit_text) > 0) {
    const NameParts audit_name =
        split_name_options(audit_text.data(), static_cast<int32_t>(audit_text.size()));
    if (refuse_any_options(audit_name)) return -1;
    char audit_library[8], audit_member[8];
    if (!split_library_member(audit_name, audit_library, audit_member)) return -1;
    // A library that is not defined would fail only when the first entry is audited, after the FDB
    // is built: it is refused now (the host names it).
    if (!host_library_path(host_trim(audit_library, 8))) return -1;
  }

  DataSet* data_set = open_method_data_set(ds_name.data(), static_cast<int32_t>(ds_name.size()));
  if (data_set == nullptr) return -1;
  if (stripped_length_of(out_name) == 0) {
    ypmlog(voq::msg583::kNoOutputName);
    yoclose(data_set, 0);
    return -1;
  }
  long status = 0;
  CatalogEntry* in = open_fdb_entry_named(in_name.data(), static_cast<int32_t>(in_name.size()), kFdbOpenRead,
                                          in_given ? in_password : nullptr, &status);
  CatalogEntry* out = nullptr;
  if (in != nullptr)
    out = open_fdb_entry_named(out_name.data(), static_cast<int32_t>(out_name.size()), kFdbOpenCreate,
                               out_given ? out_password : nullptr, &status);
  if (in == nullptr || out == nullptr) {
    yoclose(data_set, 0);
    ycclose(in, 0);
    // A refused input names its password; a refused output cannot be created (protected, or not
    // writable: the host said which).
    if (status == kOutputCannotBeCreated)
      return map_worker_result(context, object, in != nullptr ? kWorkerCannotCreate : status, true);
    return -1;
  }
  BuildWorkRecord audit;
  audit.audit_name = audit_text.c_str();
  audit.audit_name_length = stripped_length_of(audit_text);
  BuildFdbRequest request;
  request.data_set = data_set;
  request.in = in;
  request.out = out;
  request.description = description.data();
  request.memory_mb = memory_mb;
  request.buffer_size = buffer;
  request.build_option = build_option;
  request.audit = &audit;
  request.all_currencies = all_flag ? 1 : 0;
  request.options = static_cast<uint32_t>(option_bits);
  int result = 0;
  const ErrorsDuring errors;
  try {
    result = build_fdb_from_data_set(request);
  } catch (const std::bad_alloc& e) {
    // The system refused memory: nothing half-written is kept.
    yoclose(data_set, 0);
    ycclose(in, 0);
    close_output(out, kWorkerLogged);
    host_log_out_of_memory(true, e);
    return -1;
  }
  yoclose(data_set, 0);
  ycclose(in, 0);
  if (result == 0 &&
      errors.logged(fdb_name_for_messages(out_name.data(), static_cast<int32_t>(out_name.size()))))
    result = kWorkerLogged;
  result = close_output(out, result);
  return map_worker_result(context, object, result, true, errors.any());
}

// --- _REBUILD_FDB_ (input FDB, output FDB[, password of both]) ---
int consobj_rebuild_fdb(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  MethodArguments args(context, object, 2, {Arg::kText, Arg::kText, Arg::kText});
  if (!args) return args.status();
  if (instance_of(object) == nullptr) {
    ypmlog(voq::msg146::kInstanceMissing, kInstanceName);
    return -1;
  }
  const std::string_view in_name = *args.text(1), out_name = *args.text(2);
  char password[8];
  bool given = false;
  if (password_of(args, 3, password, &given) != 0) return -1;
  if (stripped_length_of(out_name) == 0) {
    ypmlog(voq::msg583::kNoOutputName);
    return -1;
  }
  long status = 0;
  CatalogEntry* in = open_fdb_entry_named(in_name.data(), static_cast<int32_t>(in_name.size()), kFdbOpenRead,
                                          given ? password : nullptr, &status);
  CatalogEntry* out = nullptr;
  if (in != nullptr)
    out = open_fdb_entry_named(out_name.data(), static_cast<int32_t>(out_name.size()), kFdbOpenCreate,
                               given ? password : nullptr, &status);
  if (in == nullptr || out == nullptr) {
    ycclose(in, 0);
    if (status == kOutputCannotBeCreated)
      return map_worker_result(context, object, in != nullptr ? kWorkerCannotCreate : status, false);
    return -1;
  }
  int result = 0;
  const ErrorsDuring errors;
  try {
    result = rebuild_fdb(in, out);
  } catch (const std::bad_alloc& e) {
    // The system refused memory: the output's new version is discarded with its temporary file.
    ycclose(in, 0);
    close_output(out, kWorkerLogged);
    host_log_out_of_memory(false, e);
    return -1;
  }
  ycclose(in, 0);
  if (result == 0 &&
      errors.logged(fdb_name_for_messages(out_name.data(), static_cast<int32_t>(out_name.size()))))
    result = kWorkerLogged;
  result = close_output(out, result);
  return map_worker_result(context, object, result, false, errors.any());
}

// --- methods of the Summary Data Object that this class does not offer ---
int consobj_not_available(CallContext*, HostObject*, uintptr_t, uintptr_t) {
  ypmlog(voq::msg583::kNotAvailable);
  return -1;
}

// --- _COMBINE_FDBS_ (name list, output FDB[, description, list, text, MB, buffer]) ---
int consobj_combine_fdbs(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  MethodArguments args(
      context, object, 2,
      {Arg::kList, Arg::kText, Arg::kText, Arg::kList, Arg::kText, Arg::kInteger, Arg::kInteger});
  if (!args) return args.status();
  HostListRecord* names = args.list(1);
  const std::string_view out_name = *args.text(2);
  if (stripped_length_of(out_name) == 0) {
    ypmlog(voq::msg583::kNoOutputName);
    return -1;
  }
  const int32_t items = names ? names->item_count : 0;
  std::vector<char> name_array(static_cast<std::size_t>(std::max(items, 1)) * 200, ' ');
  auto failed_combine = [&] {
    return send_logged_handle_error(anchor_of(context), environment_of(context), context, object, -10.0,
                                    voq::msg583::kMergeFailed);
  };
  int32_t position = 0;
  for (HostListItem* item = names ? names->first_item : nullptr; item != nullptr;
       item = item->next, ++position) {
    if (!item->is_character()) {
      ypmlog(voq::msg583::kNameNotCharacter);
      return failed_combine();
    }
    char* slot = name_array.data() + int64_t{position} * 200;
    std::memcpy(slot, item->text(), static_cast<std::size_t>(std::clamp(item->text_length(), 0, 200)));
    // Only the name is upper-cased: options such as PW= keep their case.
    const char* options = static_cast<const char*>(std::memchr(slot, '(', 200));
    vztxxlt(slot, options != nullptr ? static_cast<int>(options - slot) : 200, 'U');
  }
  std::string output = field200(out_name);
  std::string description = field200(args.text(3).value_or(std::string_view()));
  const int32_t memory_mb = args.integer(6).value_or(0);
  const int32_t buffer = args.integer(7).value_or(0);
  if (check_limits(args, 6) != 0) return -1;
  int result = combine_fdbs(items, name_array.data(), output.data(), description.data(), memory_mb, buffer);
  if (result == 0) return 0;
  return failed_combine();
}

// The class's methods. Every body runs inside the method boundary. Slot 5 is empty.
const voq::MethodEntry kMethods[] = {
    {0, "_INIT_", &voq::bounded<&consobj_init>},
    {1, "_TERM_", &voq::bounded<&consobj_term>},
    {2, "_BUILD_FDB_", &voq::bounded<&consobj_build_fdb>},
    {3, "_REBUILD_FDB_", &voq::bounded<&consobj_rebuild_fdb>},
    {4, "_SUMMARY_", &consobj_not_available, {"_MERGE_FDBS_", "_CONVERT_FDB_"}},
    {6, "_COMBINE_FDBS_", &voq::bounded<&consobj_combine_fdbs>},
};

}  // namespace

}  // namespace voq::consobj

int module_control_entry(std::uintptr_t value, ModuleEntryReply* reply) {
  return voq::bind_class(
      {voq::consobj::kConsolidationObjectClassName, voq::consobj::kConsolidationObjectModule},
      voq::consobj::kMethods, value, reply);
}

VOQ_DEFINE_MODULE(VOQOCONS, &module_control_entry, 0x04, 0x2426);
