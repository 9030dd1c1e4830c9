// The Consolidation Object class (module voqocons): its method vector, instance record and the five
// methods. An instance holds no FDB: each method opens the data sets and catalog entries its
// arguments name, runs a worker that writes one new FDB entry, closes everything and reports a
// worker failure as a numbered message and, for most codes, as _HANDLE_ERROR_ sent to the object.
//
// Slots: 0 _INIT_, 1 _TERM_, 2 _BUILD_FDB_, 3 _REBUILD_FDB_, 4 not available on this class,
// 5 empty, 6 _COMBINE_FDBS_.
#include "consobj/consolidation_object.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "consobj/consolidation_workers.h"
#include "consobj/shared/fdb_producer.h"
#include "frame.h"
#include "voqhost/catalog.h"
#include "voqhost/dataset.h"
#include "voqhost/jump.h"
#include "voqhost/lists.h"
#include "voqhost/memory.h"
#include "voqhost/messages.h"
#include "voqhost/objects.h"
#include "voqhost/strings.h"

namespace {

constexpr const char* kInstanceName = "Consolidation Object";
constexpr long kOutputCannotBeCreated = kHostEntryRefused;  // 0x8000072D
constexpr int64_t kMegabyte = 1048576;
constexpr int64_t kDefaultBufferBound = 16777216;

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

std::string text_of(const char* text, int32_t length) {
  return text ? std::string(text, static_cast<std::size_t>(std::max(length, 0))) : std::string();
}

// A text blank-padded (or cut) to 200 characters.
std::string field200(const char* text, int32_t length) {
  std::string f(200, ' ');
  if (text) std::memcpy(f.data(), text, static_cast<std::size_t>(std::clamp(length, 0, 200)));
  return f;
}

// The numeric arguments shared by _BUILD_FDB_ and _COMBINE_FDBS_, checked in this order: a negative
// memory limit or buffer given as an argument, a negative build option (_BUILD_FDB_ only), then a
// buffer above the memory limit in bytes (16 MiB when the limit is 0), computed in 64 bits.
int check_engine_limits(bool memory_given, int32_t memory_mb, bool buffer_given, int32_t buffer,
                        int32_t build_option = 0) {
  if (memory_given && memory_mb < 0) {
    ypmlog(583, 134);
    return -1;
  }
  if (buffer_given && buffer < 0) {
    ypmlog(583, 135);
    return -1;
  }
  if (build_option < 0) {
    ypmlog(583, 70);
    return -1;
  }
  const int64_t bound = memory_mb == 0 ? kDefaultBufferBound : int64_t{memory_mb} * kMegabyte;
  if (buffer != 0 && buffer > bound) {
    ypmlog(583, 136);
    return -1;
  }
  return 0;
}

// Closes an output entry: discarded when the worker failed or nothing was written into it, so that
// no empty or half-written FDB replaces what the entry held.
void close_output(CatalogEntry* out, bool worker_succeeded) {
  if (out == nullptr) return;
  const bool written = ycnote(out) != 0;
  ycclose(out, worker_succeeded && written ? 0 : 1);
}

// The error mapping of _BUILD_FDB_ and _REBUILD_FDB_.
int map_worker_result(CallContext* context, HostObject* object, long result, bool hierarchy_codes) {
  TaskAnchor* anchor = anchor_of(context);
  HostEnvironment* env = environment_of(context);
  switch (result) {
    case 0:
      return 0;
    case kWorkerLogged:
      return -1;
    case kWorkerCatalog:
      ypmlog(146, 478);
      return -1;
    case kWorkerDataSet:
      ypmlog(146, 477);
      return -1;
    case kWorkerNoMemory:
      return send_handle_error(anchor, env, context, object, -1.0, 146, 3);
    case kWorkerCannotCreate:
    case kOutputCannotBeCreated:
      return send_handle_error(anchor, env, context, object, -5.0, 583, 73);
    default:
      break;
  }
  if (hierarchy_codes && (result == kWorkerUnmappedMembers || result == kWorkerNoHierarchyDimension))
    return send_handle_error(anchor, env, context, object, static_cast<double>(result), 583, 93);
  return send_handle_error(anchor, env, context, object, 1.0, 583, 137);
}

// --- slot 0: _INIT_ ([owner number]) ---
int consobj_init(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2) {
  return host_method_boundary([&]() -> int {
    TaskAnchor* anchor = anchor_of(context);
    HostEnvironment* env = environment_of(context);
    int32_t count = 0, value = 0, missing = 1;
    if (int rc = host_method_get_arguments(context, object, 0, 1, &count, kArgInteger, &value, &missing);
        rc != 0)
      return rc;
    double number = count >= 1 && !missing ? static_cast<double>(value) : host_missing_value();
    uint8_t status = 0;
    CallContext block;
    block.count = 3;
    block.environment = context ? context->environment : nullptr;
    // A parent that could not set the object up fails the object: no record is made.
    if (host_method_send(anchor, env, object, kSendParentVersion, p1, p2, &block, kGroupNumber, &number,
                         &status) != 0)
      return -1;
    auto* record = static_cast<ConsolidationObjectInstance*>(
        ymalloc(kGeneralPool, sizeof(ConsolidationObjectInstance), kYmZero));
    if (record == nullptr) {
      ypmlog(146, 3);
      return -1;
    }
    record->task_anchor = anchor;
    record->environment = env;
    object->frame->instance_header->instance = record;
    if (env != nullptr) env->instance = record;
    record->pool = ympoolc(10240, 5120, 0);
    if (record->pool == nullptr) {
      ypmlog(146, 3);
      return -1;
    }
    return 0;
  });
}

// --- slot 1: _TERM_ ---
int consobj_term(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2) {
  return host_method_boundary([&]() -> int {
    ConsolidationObjectInstance* record = instance_of(object);
    if (record == nullptr) {
      ypmlog(146, 476, kInstanceName);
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
  });
}

// --- slot 2: _BUILD_FDB_ (data set, input FDB, output FDB[, description, input password, output
// password, MB, buffer, build option, audit data set, all currencies, option bits]) ---
int consobj_build_fdb(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  return host_method_boundary([&]() -> int {
    const char *ds_name = nullptr, *in_name = nullptr, *out_name = nullptr, *desc = nullptr, *in_pw = nullptr,
               *out_pw = nullptr, *audit_name = nullptr;
    int32_t ds_len = 0, in_len = 0, out_len = 0, desc_len = 0, in_pw_len = 0, out_pw_len = 0, audit_len = 0;
    int32_t memory_mb = 0, buffer = 0, build_option = 0, all_currencies = 0, option_bits = 0;
    int32_t m1 = 1, m2 = 1, m3 = 1, m4 = 1, m5 = 1, count = 0;
    int rc = host_method_get_arguments(
        context, object, 3, 12, &count, kArgText, &ds_name, &ds_len, kArgText, &in_name, &in_len, kArgText,
        &out_name, &out_len, kArgText, &desc, &desc_len, kArgText, &in_pw, &in_pw_len, kArgText, &out_pw,
        &out_pw_len, kArgInteger, &memory_mb, &m1, kArgInteger, &buffer, &m2, kArgInteger, &build_option, &m3,
        kArgText, &audit_name, &audit_len, kArgInteger, &all_currencies, &m4, kArgInteger, &option_bits, &m5);
    if (rc != 0) return rc;
    if (instance_of(object) == nullptr) {
      ypmlog(146, 476, kInstanceName);
      return -1;
    }
    if (count < 7 || m1) memory_mb = 0;
    if (count < 8 || m2) buffer = 0;
    if (count < 9 || m3) build_option = 0;
    const bool all_flag = count >= 11 && !m4 && all_currencies == 1;
    if (count < 12 || m5) option_bits = 0;
    std::string description = field200(count >= 4 ? desc : nullptr, desc_len);

    char in_password[8], out_password[8];
    bool in_given = false, out_given = false;
    bool too_long = false;
    if (count >= 5 && in_pw != nullptr && in_pw_len > 0)
      too_long |= check_password_argument(in_pw, in_pw_len, in_password, &in_given) != 0;
    if (count >= 6 && out_pw != nullptr && out_pw_len > 0)
      too_long |= check_password_argument(out_pw, out_pw_len, out_password, &out_given) != 0;
    if (too_long) return -1;
    if (check_engine_limits(count >= 7, memory_mb, count >= 8, buffer, build_option) != 0) return -1;

    DataSet* data_set = open_method_data_set(ds_name, ds_len);
    if (data_set == nullptr) return -1;
    if (stripped_length(out_name, out_len) == 0) {
      ypmlog(583, 2);
      yoclose(data_set, 0);
      return -1;
    }
    long status = 0;
    CatalogEntry* in =
        open_fdb_entry_named(in_name, in_len, kFdbOpenRead, in_given ? in_password : nullptr, &status);
    CatalogEntry* out = nullptr;
    if (in != nullptr)
      out = open_fdb_entry_named(out_name, out_len, kFdbOpenCreate, out_given ? out_password : nullptr,
                                 &status);
    if (in == nullptr || out == nullptr) {
      yoclose(data_set, 0);
      ycclose(in, 0);
      if (status == kOutputCannotBeCreated) return map_worker_result(context, object, status, true);
      return -1;
    }
    BuildWorkRecord audit;
    std::string audit_text = count >= 10 ? text_of(audit_name, audit_len) : std::string();
    audit.audit_name = audit_text.c_str();
    audit.audit_name_length = stripped_length(audit_text.data(), static_cast<int32_t>(audit_text.size()));
    int result =
        build_fdb_from_data_set(data_set, in, out, nullptr, description.data(), memory_mb, buffer,
                                build_option, &audit, all_flag ? 1 : 0, static_cast<uint32_t>(option_bits));
    yoclose(data_set, 0);
    ycclose(in, 0);
    close_output(out, result == 0);
    return map_worker_result(context, object, result, true);
  });
}

// --- slot 3: _REBUILD_FDB_ (input FDB, output FDB[, password of both]) ---
int consobj_rebuild_fdb(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  return host_method_boundary([&]() -> int {
    const char *in_name = nullptr, *out_name = nullptr, *pw = nullptr;
    int32_t in_len = 0, out_len = 0, pw_len = 0, count = 0;
    int rc = host_method_get_arguments(context, object, 2, 3, &count, kArgText, &in_name, &in_len, kArgText,
                                       &out_name, &out_len, kArgText, &pw, &pw_len);
    if (rc != 0) return rc;
    if (instance_of(object) == nullptr) {
      ypmlog(146, 476, kInstanceName);
      return -1;
    }
    char password[8];
    bool given = false;
    if (count >= 3 && pw != nullptr && pw_len > 0 &&
        check_password_argument(pw, pw_len, password, &given) != 0)
      return -1;
    if (stripped_length(out_name, out_len) == 0) {
      ypmlog(583, 2);
      return -1;
    }
    long status = 0;
    CatalogEntry* in =
        open_fdb_entry_named(in_name, in_len, kFdbOpenRead, given ? password : nullptr, &status);
    CatalogEntry* out = nullptr;
    if (in != nullptr)
      out = open_fdb_entry_named(out_name, out_len, kFdbOpenCreate, given ? password : nullptr, &status);
    if (in == nullptr || out == nullptr) {
      ycclose(in, 0);
      if (status == kOutputCannotBeCreated) return map_worker_result(context, object, status, false);
      return -1;
    }
    int result = rebuild_fdb(in, out);
    ycclose(in, 0);
    close_output(out, result == 0);
    return map_worker_result(context, object, result, false);
  });
}

// --- slot 4: a method this class does not offer ---
int consobj_not_available(CallContext*, HostObject*, uintptr_t, uintptr_t) {
  ypmlog(583, 49);
  return -1;
}

// --- slot 6: _COMBINE_FDBS_ (name list, output FDB[, description, list, text, MB, buffer]) ---
int consobj_combine_fdbs(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  return host_method_boundary([&]() -> int {
    HostListRecord* names = nullptr;
    HostListRecord* unused_list = nullptr;
    const char *out_name = nullptr, *desc = nullptr, *unused_text = nullptr;
    int32_t out_len = 0, desc_len = 0, unused_len = 0, memory_mb = 0, buffer = 0, m1 = 1, m2 = 1, count = 0;
    int rc = host_method_get_arguments(context, object, 2, 7, &count, kArgList, &names, nullptr, kArgText,
                                       &out_name, &out_len, kArgText, &desc, &desc_len, kArgList,
                                       &unused_list, nullptr, kArgText, &unused_text, &unused_len,
                                       kArgInteger, &memory_mb, &m1, kArgInteger, &buffer, &m2);
    if (rc != 0) return rc;
    if (stripped_length(out_name, out_len) == 0) {
      ypmlog(583, 2);
      return -1;
    }
    const int32_t items = names ? names->item_count : 0;
    std::vector<char> name_array(static_cast<std::size_t>(std::max(items, 1)) * 200, ' ');
    auto failed_combine = [&] {
      return send_handle_error(anchor_of(context), environment_of(context), context, object, -10.0, 583, 126);
    };
    int32_t position = 0;
    for (HostListItem* item = names ? names->first_item : nullptr; item != nullptr;
         item = item->next, ++position) {
      if (!item->is_character()) {
        ypmlog(583, 78);
        return failed_combine();
      }
      char* slot = name_array.data() + int64_t{position} * 200;
      std::memcpy(slot, item->text(), static_cast<std::size_t>(std::clamp(item->text_length(), 0, 200)));
      vztxxlt(slot, 200, 'U');
    }
    std::string output = field200(out_name, out_len);
    std::string description = field200(count >= 3 ? desc : nullptr, desc_len);
    if (count < 6 || m1) memory_mb = 0;
    if (count < 7 || m2) buffer = 0;
    if (check_engine_limits(count >= 6, memory_mb, count >= 7, buffer) != 0) return -1;
    int result = combine_fdbs(items, name_array.data(), output.data(), description.data(), memory_mb, buffer);
    if (result == 0) return 0;
    return failed_combine();
  });
}

}  // namespace

int module_control_entry(std::uintptr_t value, ModuleEntryReply* reply) {
  if (value == 0 || reply == nullptr) return 0;
  host_class_register(kConsolidationObjectClassName, "VOQOCONS", "",
                      {{"_INIT_", 0},
                       {"_TERM_", 1},
                       {"_BUILD_FDB_", 2},
                       {"_REBUILD_FDB_", 3},
                       {"_SUMMARY_", 4, {"_MERGE_FDBS_", "_CONVERT_FDB_"}},
                       {"_COMBINE_FDBS_", 6}});
  static const MethodRoutine kMethodTable[] = {&consobj_init,          &consobj_term,
                                               &consobj_build_fdb,     &consobj_rebuild_fdb,
                                               &consobj_not_available, &consobj_combine_fdbs};
  MethodRoutine routines[7] = {kMethodTable[0], kMethodTable[1], kMethodTable[2], kMethodTable[3],
                               kMethodTable[4], nullptr,         kMethodTable[5]};
  return module_control_entry_for(routines, 7, value, reply);
}

VOQ_DEFINE_MODULE(VOQOCONS, &module_control_entry, 0x04, 0x2426);
