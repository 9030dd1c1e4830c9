// The voqosumd deliverable: the Summary Data Object class, its frame and its methods.
//
// Slots: 0 _INIT_, 1 _TERM_, 2 _SUMMARY_, 3 _NOT_AVAILABLE_, 4 _MERGE_FDBS_, 5 _CONVERT_FDB_.
// Methods check their arguments (a failure logs its message and returns -1), open what the job
// needs, run the worker and report a worker failure to the object itself as _HANDLE_ERROR_; the
// method then succeeds when the object accepted that.
//
// An object is usable between _INIT_ (instance record and pool made) and _TERM_ (released).
// _SUMMARY_ needs the instance record; _MERGE_FDBS_ and _CONVERT_FDB_ work without it.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/fdb_entry.h"
#include "common/handle_error.h"
#include "frame.h"
#include "summary_internal.h"
#include "voqhost/dataset.h"
#include "voqhost/jump.h"
#include "voqhost/messages.h"
#include "voqhost/objects.h"
#include "voqhost/strings.h"

namespace {

SummaryObjectInstance* instance_of(HostObject* object) {
  return static_cast<SummaryObjectInstance*>(host_object_instance(object));
}

int missing_instance() {
  ypmlog(146, 476, kSummaryObjectInsert);
  return -1;
}

// A text argument as a blank-padded field of `width` characters (cut when longer).
std::string field(const char* text, int32_t length, std::size_t width) {
  std::string f(width, ' ');
  if (text != nullptr && length > 0) std::memcpy(f.data(), text, std::min<std::size_t>(width, length));
  return f;
}

bool blank(const char* text, int32_t length) {
  return text == nullptr || vzstrip(text, length) == 0;
}

// The password argument: 0 with *use false when absent or blank (583/109 for blanks), 0 with the
// 8-character field when it fits, -1 after 583/97 when it is longer than 8 characters.
int password_argument(const char* text, int32_t length, char* password8, bool* use) {
  *use = false;
  if (text == nullptr || length <= 0) return 0;
  const int stripped = vzstrip(text, length);
  if (stripped > 8) {
    ypmlog(583, 97);
    return -1;
  }
  if (stripped == 0) {
    ypmlog(583, 109);
    return 0;
  }
  std::memset(password8, ' ', 8);
  std::memcpy(password8, text, static_cast<std::size_t>(stripped));
  *use = true;
  return 0;
}

// --- _INIT_ / _TERM_ / not available ---

int summary_init(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2) {
  EnvironmentRecord* env = context->environment;
  int32_t value = 0, missing = 0, count = 0;
  if (int rc = host_method_get_arguments(context, object, 0, 1, &count, kArgInteger, &value, &missing);
      rc != 0)
    return rc;
  double owner = missing ? 0 : value;
  uint8_t status = 0;
  CallContext block;
  block.count = 3;
  block.environment = env;
  // A parent that failed leaves the object without a record, and the set-up fails with it.
  if (host_method_send(env->task_anchor, env->environment_handle, object, kSendParentVersion, p1, p2, &block,
                       kGroupNumber, &owner, &status) != 0)
    return -1;
  auto* record =
      static_cast<SummaryObjectInstance*>(ymalloc(kGeneralPool, sizeof(SummaryObjectInstance), kYmZero));
  if (record == nullptr) {
    ypmlog(146, 3);
    return -1;
  }
  new (record) SummaryObjectInstance();
  record->environment = env->environment_handle;
  record->task_anchor = env->task_anchor;
  object->frame->instance_header->instance = record;
  if (env->environment_handle != nullptr) env->environment_handle->instance = record;
  record->pool = ympoolc(10240, 5120, 0);
  if (record->pool == nullptr) {
    ypmlog(146, 3);
    return -1;
  }
  return 0;
}

int summary_term(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2) {
  SummaryObjectInstance* record = instance_of(object);
  if (record == nullptr) return missing_instance();
  ympoold(record->pool);
  ymfree(record->class_names);
  ymfree(record);
  object->frame->instance_header->instance = nullptr;
  term_pass_to_parent(context, context->environment->task_anchor, object, p1, p2);
  return 0;
}

int not_available(CallContext*, HostObject*, uintptr_t, uintptr_t) {
  ypmlog(583, 49);
  return -1;
}

// --- _SUMMARY_ ---

int summary_error(CallContext* context, HostObject* object, long result) {
  EnvironmentRecord* env = context->environment;
  int catalog = 583, number = 137;
  double code = 1.0;
  if (result == -1) return -1;
  if (result == kResultNoMemory) {
    catalog = 146, number = 3, code = -1.0;
  } else if (result == kResultCreateFailed || result == kHostEntryRefused) {
    number = 73, code = -5.0;
  }
  return send_handle_error(env->task_anchor, env->environment_handle, context, object, code, catalog, number);
}

int summary_summary(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  const char *data_text = nullptr, *out_text = nullptr, *analysis_text = nullptr, *description_text = nullptr,
             *password_text = nullptr;
  int32_t data_length = 0, out_length = 0, analysis_length = 0, description_length = 0, password_length = 0;
  HostListRecord* classes = nullptr;
  int32_t memory_mb = 0, buffer_kb = 0, memory_missing = 0, buffer_missing = 0, count = 0;
  int rc = host_method_get_arguments(
      context, object, 4, 8, &count, kArgText, &data_text, &data_length, kArgText, &out_text, &out_length,
      kArgList, &classes, nullptr, kArgText, &analysis_text, &analysis_length, kArgText, &description_text,
      &description_length, kArgText, &password_text, &password_length, kArgInteger4, &memory_mb,
      &memory_missing, kArgInteger4, &buffer_kb, &buffer_missing);
  if (rc != 0) return rc;
  SummaryObjectInstance* record = instance_of(object);
  if (record == nullptr) return missing_instance();
  if (blank(out_text, out_length)) {
    ypmlog(583, 2);
    return -1;
  }
  const std::string description = field(count >= 5 ? description_text : nullptr, description_length, 200);
  char password[8];
  bool use_password = false;
  if (count >= 6 && password_argument(password_text, password_length, password, &use_password) != 0)
    return -1;
  if (count < 7 || memory_missing) memory_mb = 0;
  if (count < 8 || buffer_missing) buffer_kb = 0;
  if (check_engine_sizes(count, 7, memory_mb, buffer_kb) != 0) return -1;

  const int32_t items = classes != nullptr ? classes->item_count : 0;
  if (items == 0) {
    ypmlog(146, 407, "_SUMMARY_");
    return -1;
  }
  auto* names = static_cast<char*>(ymalloc(kGeneralPool, static_cast<std::size_t>(items) * 8, 0));
  if (names == nullptr) {
    ypmlog(146, 3);
    return -1;
  }
  ymfree(record->class_names);
  record->class_names = names;
  record->class_count = items;
  for (int32_t i = 0; i < items; ++i) {
    unsigned char text[256] = {};
    if (host_list_get_char(classes, i + 1, text) != 0) return -1;
    const char* t = reinterpret_cast<const char*>(text + 1);
    const int length = vzstrip(t, text[0]);
    for (int32_t j = 0; j < i; ++j) {
      const char* stored = names + 8 * j;
      const int stored_length = vzstrip(stored, 8);
      std::string a(stored, static_cast<std::size_t>(stored_length)), b(t, static_cast<std::size_t>(length));
      vztxxlt(b.data(), length, 'U');
      if (stored_length == length && a == b) {
        ypmlog(583, 89, a);
        return -1;
      }
    }
    std::memcpy(names + 8 * i, field(t, length, 8).data(), 8);
    vztxxlt(names + 8 * i, 8, 'U');
  }
  std::memcpy(record->analysis_name, field(analysis_text, analysis_length, 8).data(), 8);
  vztxxlt(record->analysis_name, 8, 'U');

  DataSet* input = open_method_data_set(data_text, data_length);
  if (input == nullptr) return -1;
  long status = 0;
  CatalogEntry* output =
      open_fdb_entry_named(out_text, out_length, kEntryCreate, use_password ? password : nullptr, &status);
  std::memset(password, 0, sizeof password);
  if (output == nullptr) {
    yoclose(input, 0);
    if (status == kHostEntryRefused) return summary_error(context, object, status);
    return -1;
  }
  int result = summarize_data_set(input, output, record->class_count, record->class_names,
                                  record->analysis_name, 0, 0, description.data(), memory_mb, buffer_kb);
  yoclose(input, 0);
  // A failed summary never replaces the entry: the new version is discarded.
  ycclose(output, result != 0 || ycnote(output) == 0 ? 1 : 0);
  if (result == 0) return 0;
  return summary_error(context, object, result);
}

// --- _MERGE_FDBS_ ---

int summary_merge_fdbs(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  HostListRecord* inputs = nullptr;
  HostListRecord* unused_list = nullptr;
  const char *out_text = nullptr, *description_text = nullptr, *unused_text = nullptr;
  int32_t out_length = 0, description_length = 0, unused_length = 0;
  char mode = 'R';
  int32_t memory_mb = 0, buffer_kb = 0, memory_missing = 0, buffer_missing = 0, count = 0;
  int rc = host_method_get_arguments(context, object, 2, 8, &count, kArgList, &inputs, nullptr, kArgText,
                                     &out_text, &out_length, kArgCharacter, &mode, static_cast<intptr_t>('R'),
                                     kArgText, &description_text, &description_length, kArgList, &unused_list,
                                     nullptr, kArgText, &unused_text, &unused_length, kArgInteger4,
                                     &memory_mb, &memory_missing, kArgInteger4, &buffer_kb, &buffer_missing);
  if (rc != 0) return rc;
  if (blank(out_text, out_length)) {
    ypmlog(583, 2);
    return -1;
  }
  int32_t append = 0;
  if (count >= 3) {
    if (mode == 'A' || mode == 'a') {
      append = 1;
    } else if (mode != 'R' && mode != 'r') {
      ypmlog(583, 70);
      return -1;
    }
  }
  if (count < 7 || memory_missing) memory_mb = 0;
  if (count < 8 || buffer_missing) buffer_kb = 0;
  if (check_engine_sizes(count, 7, memory_mb, buffer_kb) != 0) return -1;

  const int32_t items = inputs != nullptr ? inputs->item_count : 0;
  std::vector<char> names(static_cast<std::size_t>(std::max(items, 1)) * 200, ' ');
  int result = 0;
  int32_t position = 0;
  for (HostListItem* item = inputs != nullptr ? inputs->first_item : nullptr; item != nullptr;
       item = item->next) {
    if (!item->is_character()) {
      ypmlog(583, 78);
      result = -1;
      break;
    }
    char* slot = names.data() + 200 * position++;
    std::memcpy(slot, field(item->text(), item->text_length(), 200).data(), 200);
    vztxxlt(slot, 200, 'U');
  }
  if (result == 0) {
    const std::string output = field(out_text, out_length, 200);
    const std::string description = field(description_text, count >= 4 ? description_length : 0, 200);
    result = merge_fdbs(items, names.data(), output.data(), description.data(), append, memory_mb, buffer_kb);
  }
  if (result == 0) return 0;
  EnvironmentRecord* env = context->environment;
  return send_handle_error(env->task_anchor, env->environment_handle, context, object, -10.0, 583, 126);
}

// --- _CONVERT_FDB_ ---

int summary_convert_fdb(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  const char *in_text = nullptr, *out_text = nullptr;
  int32_t in_length = 0, out_length = 0, count = 0;
  int32_t memory_mb = 0, buffer_kb = 0, memory_missing = 0, buffer_missing = 0;
  int rc = host_method_get_arguments(context, object, 2, 4, &count, kArgText, &in_text, &in_length, kArgText,
                                     &out_text, &out_length, kArgInteger4, &memory_mb, &memory_missing,
                                     kArgInteger4, &buffer_kb, &buffer_missing);
  if (rc != 0) return rc;
  if (instance_of(object) == nullptr) return missing_instance();
  if (count < 3 || memory_missing) memory_mb = 0;
  if (count < 4 || buffer_missing) buffer_kb = 0;
  if (check_engine_sizes(count, 3, memory_mb, buffer_kb) != 0) return -1;
  const std::string input = field(in_text, in_length, 200), output = field(out_text, out_length, 200);
  int result = convert_fdb(input.data(), output.data(), memory_mb, buffer_kb);
  if (result == kResultNoWorkPool) return kResultNoMemory;
  if (result == 0 || result == kResultNotLoaded) return result;
  EnvironmentRecord* env = context->environment;
  if (result == kResultVersion || result == static_cast<int>(kHostEntryRefused))
    return send_handle_error(env->task_anchor, env->environment_handle, context, object, -12.0, 583, 114);
  int sent = send_handle_error(env->task_anchor, env->environment_handle, context, object, 1.0, 583, 137);
  return sent == 0 ? result : -1;
}

const MethodRoutine kSummaryRoutines[] = {&summary_init,  &summary_term,       &summary_summary,
                                          &not_available, &summary_merge_fdbs, &summary_convert_fdb};

// Every method body runs inside the method boundary, so that an unguarded engine failure or an
// exhausted allocation fails the method instead of leaving the module.
template <MethodRoutine Routine>
int bounded(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2) {
  return host_method_boundary([&] { return Routine(context, object, p1, p2); });
}

const MethodRoutine kBoundedRoutines[] = {&bounded<&summary_init>,       &bounded<&summary_term>,
                                          &bounded<&summary_summary>,    &bounded<&not_available>,
                                          &bounded<&summary_merge_fdbs>, &bounded<&summary_convert_fdb>};
static_assert(std::size(kBoundedRoutines) == std::size(kSummaryRoutines));

}  // namespace

int check_engine_sizes(int32_t count, int32_t memory_position, int32_t memory_mb, int32_t buffer_kb) {
  if (count >= memory_position && memory_mb < 0) {
    ypmlog(583, 134);
    return -1;
  }
  if (count >= memory_position + 1 && buffer_kb < 0) {
    ypmlog(583, 135);
    return -1;
  }
  if (buffer_kb != 0) {
    const int64_t bound = memory_mb == 0 ? 1024 : int64_t{memory_mb} * 1024 / 16;
    if (buffer_kb > bound) {
      ypmlog(583, 136);
      return -1;
    }
  }
  return 0;
}

int module_control_entry(std::uintptr_t value, ModuleEntryReply* reply) {
  HostClassSpec spec;
  spec.name = kSummaryClassName;
  spec.module = "VOQOSUMD";
  spec.methods = {{"_INIT_", 0},          {"_TERM_", 1},       {"_SUMMARY_", 2},
                  {"_NOT_AVAILABLE_", 3}, {"_MERGE_FDBS_", 4}, {"_CONVERT_FDB_", 5}};
  if (value != 0 && reply != nullptr) host_class_register(spec);
  return module_control_entry_for(kBoundedRoutines, 6, value, reply);
}

VOQ_DEFINE_MODULE(VOQOSUMD, &module_control_entry, 0x04, 0x2426);
