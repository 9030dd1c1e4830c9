// The voqosumd deliverable: the Summary Data Object class, its frame and its methods.
//
// The methods and their slots are the table kMethods below.
// Methods check their arguments (a failure logs its message and returns -1), open what the job
// needs, run the worker and report a worker failure to the object itself as _HANDLE_ERROR_; the
// method then succeeds when the object accepted that.
//
// An object is usable between _INIT_ (instance record and pool made) and _TERM_ (released).
// _SUMMARY_ needs the instance record; _MERGE_FDBS_ and _CONVERT_FDB_ work without it.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/fdb_entry.h"
#include "common/handle_error.h"
#include "frame.h"
#include "method_table.h"
#include "summary_internal.h"
#include "voqhost/dataset.h"
#include "voqhost/jump.h"
#include "voqhost/messages.h"
#include "voqhost/method_arguments.h"
#include "voqhost/objects.h"
#include "voqhost/strings.h"

namespace voq::summary {

namespace {

using namespace voq::common;
using voq::Arg;
using voq::MethodArguments;

SummaryObjectInstance* instance_of(HostObject* object) {
  return static_cast<SummaryObjectInstance*>(host_object_instance(object));
}

int missing_instance() {
  ypmlog(voq::msg146::kInstanceMissing, kSummaryObjectInsert);
  return -1;
}

// A text argument (text, length) as a blank-padded field of `width` characters (cut when longer).
std::string field(const char* text, int32_t length, std::size_t width) {
  return blank_field(text == nullptr || length <= 0 ? std::string_view() : std::string_view(text, length),
                     width);
}

bool blank(std::string_view text) {
  return text.data() == nullptr || vzstrip(text.data(), static_cast<int32_t>(text.size())) == 0;
}

// The password argument, when given and not empty (check_password_argument).
int password_argument(std::string_view text, char* password8, bool* use) {
  *use = false;
  if (text.empty()) return 0;
  return check_password_argument(text.data(), static_cast<int32_t>(text.size()), password8, use);
}

// The memory limit (argument memory_argument) and buffer (the one after it) of a method: the buffer
// is counted in KB and may be at most a sixteenth of the limit (1024 when the limit is 0).
int check_limits(const MethodArguments& args, int memory_argument) {
  EngineLimits limits;
  limits.memory_given = args.given(memory_argument);
  limits.memory_mb = args.integer(memory_argument).value_or(0);
  limits.buffer_given = args.given(memory_argument + 1);
  limits.buffer = args.integer(memory_argument + 1).value_or(0);
  limits.buffer_bound = limits.memory_mb == 0 ? 1024 : int64_t{limits.memory_mb} * 1024 / 16;
  return check_engine_limits(limits);
}

// --- _INIT_ / _TERM_ / not available ---

int summary_init(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2) {
  EnvironmentRecord* env = context->environment;
  MethodArguments args(context, object, 0, {Arg::kInteger});
  if (!args) return args.status();
  double owner = args.integer(1).value_or(0);
  uint8_t status = 0;
  CallContext block;
  block.count = 3;
  block.environment = env;
  // A parent that failed leaves the object without a record, and the set-up fails with it.
  if (host_method_send(env->task_anchor, env->environment_handle, object, kSendParentVersion, p1, p2, &block,
                       kGroupNumber, &owner, &status) != 0)
    return -1;
  return make_instance<SummaryObjectInstance>(object, env->environment_handle, env->task_anchor) != nullptr
             ? 0
             : -1;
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
  ypmlog(voq::msg583::kNotAvailable);
  return -1;
}

// --- _SUMMARY_ ---

constexpr std::size_t kVariableNameLimit = 8;

std::string_view without_blanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string_view()
                                         : text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The variables of a data set as a refusal lists them: "ACCOUNT, ORG, AMOUNT".
std::string variable_names(DataSet* ds) {
  std::string names;
  const int count = host_dataset_variable_count(ds);
  for (int k = 1; k <= count; ++k) {
    VariableAttributes a{};
    if (yvname(ds, k, &a) != 0) continue;
    names += (names.empty() ? "" : ", ") + host_trim(a.name, 8);
  }
  return names.empty() ? std::string("none") : names;
}

// Refuses a class or analysis variable the data set cannot give: a name longer than a variable name
// may be (it is not cut, which could find another variable) or one the data set lacks. 0, or -1
// after a message that names the data set and its variables.
int check_variable(DataSet* ds, std::string_view data_set, std::string_view given) {
  std::string name(given);
  vztxxlt(name.data(), static_cast<int32_t>(name.size()), 'U');
  if (name.size() > kVariableNameLimit) {
    ypmlog(voq::msg583::kVariableNameTooLong, name, static_cast<int>(name.size()),
           static_cast<int>(kVariableNameLimit), std::string(data_set), variable_names(ds));
    return -1;
  }
  const std::string name8 = blank_field(name, kVariableNameLimit);
  int16_t number = 0;
  if (yvfind(ds, name8.data(), &number) != 0) {
    ypmlog(voq::msg583::kVariableNotInNamedDataSet, name, std::string(data_set), variable_names(ds));
    return -1;
  }
  return 0;
}

int summary_error(CallContext* context, HostObject* object, long result) {
  EnvironmentRecord* env = context->environment;
  voq::MessageId message = voq::msg583::kFdbNotMade;
  double code = 1.0;
  if (result == -1) return -1;
  if (result == kWorkerNoMemory) {
    host_log_out_of_memory(true);
    message = voq::msg146::kOutOfMemory, code = -1.0;
  } else if (result == kHostEntryRefused) {
    message = voq::msg583::kEntryPasswordWrong, code = -5.0;
  } else if (result == kWorkerCannotCreate) {
    message = voq::msg583::kOutputNotCreated, code = -5.0;
  }
  return send_logged_handle_error(env->task_anchor, env->environment_handle, context, object, code, message);
}

int summary_summary(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  MethodArguments args(
      context, object, 4,
      {Arg::kText, Arg::kText, Arg::kList, Arg::kText, Arg::kText, Arg::kText, Arg::kInteger, Arg::kInteger});
  if (!args) return args.status();
  SummaryObjectInstance* record = instance_of(object);
  if (record == nullptr) return missing_instance();
  const std::string_view data_text = *args.text(1), out_text = *args.text(2), analysis_text = *args.text(4);
  HostListRecord* classes = args.list(3);
  if (blank(out_text)) {
    ypmlog(voq::msg583::kNoOutputName);
    return -1;
  }
  const std::string description = blank_field(args.text(5).value_or(std::string_view()), 200);
  char password[8];
  bool use_password = false;
  if (password_argument(args.text(6).value_or(std::string_view()), password, &use_password) != 0) return -1;
  const int32_t memory_mb = args.integer(7).value_or(0);
  const int32_t buffer_kb = args.integer(8).value_or(0);
  if (check_limits(args, 7) != 0) return -1;

  const int32_t items = classes != nullptr ? classes->item_count : 0;
  if (items == 0) {
    ypmlog(voq::msg146::kNoClassVariables, "_SUMMARY_");
    return -1;
  }
  if (blank(analysis_text)) {
    ypmlog(voq::msg146::kNoAnalysisVariables, "_SUMMARY_");
    return -1;
  }
  auto* names = static_cast<char*>(ymalloc(kGeneralPool, static_cast<std::size_t>(items) * 8, 0));
  if (names == nullptr) {
    ypmlog(voq::msg146::kOutOfMemory);
    return -1;
  }
  ymfree(record->class_names);
  record->class_names = names;
  record->class_count = items;
  std::vector<std::string> class_texts;
  for (int32_t i = 0; i < items; ++i) {
    unsigned char text[256] = {};
    if (host_list_get_char(classes, i + 1, text) != 0) {
      ypmlog(voq::msg583::kArgumentTakes, 3, "class variables",
             "a list of texts, one variable name each: item " + std::to_string(i + 1) + " is not a text");
      return -1;
    }
    const char* t = reinterpret_cast<const char*>(text + 1);
    const int length = vzstrip(t, text[0]);
    if (length == 0) {
      ypmlog(voq::msg583::kClassVariableEmpty, i + 1, "_SUMMARY_");
      return -1;
    }
    class_texts.emplace_back(t, static_cast<std::size_t>(length));
    for (int32_t j = 0; j < i; ++j) {
      const char* stored = names + 8 * j;
      const int stored_length = vzstrip(stored, 8);
      std::string a(stored, static_cast<std::size_t>(stored_length)), b(t, static_cast<std::size_t>(length));
      vztxxlt(b.data(), length, 'U');
      if (stored_length == length && a == b) {
        ypmlog(voq::msg583::kClassVariableTwice, a);
        return -1;
      }
    }
    std::memcpy(names + 8 * i, field(t, length, 8).data(), 8);
    vztxxlt(names + 8 * i, 8, 'U');
  }
  std::memcpy(record->analysis_name, blank_field(analysis_text, 8).data(), 8);
  vztxxlt(record->analysis_name, 8, 'U');

  DataSet* input = open_method_data_set(data_text.data(), static_cast<int32_t>(data_text.size()));
  if (input == nullptr) return -1;
  // Every variable is checked by its whole name before the output entry is touched.
  const std::string_view data_set_name =
      split_name_options(data_text.data(), static_cast<int32_t>(data_text.size())).name;
  bool variables_found = check_variable(input, data_set_name, without_blanks(analysis_text)) == 0;
  for (std::size_t i = 0; variables_found && i < class_texts.size(); ++i)
    variables_found = check_variable(input, data_set_name, class_texts[i]) == 0;
  if (!variables_found) {
    yoclose(input, 0);
    return -1;
  }
  long status = 0;
  CatalogEntry* output = open_fdb_entry_named(out_text.data(), static_cast<int32_t>(out_text.size()),
                                              kEntryCreate, use_password ? password : nullptr, &status);
  std::memset(password, 0, sizeof password);
  if (output == nullptr) {
    yoclose(input, 0);
    // Refused (protected, or not writable: the host said which): the output cannot be created.
    if (status == kHostEntryRefused) return summary_error(context, object, kWorkerCannotCreate);
    return -1;
  }
  SummarizeRequest request;
  request.input = input;
  request.output = output;
  request.class_count = record->class_count;
  request.class_names = record->class_names;
  request.analysis_name = record->analysis_name;
  request.description200 = description.data();
  request.memory_mb = memory_mb;
  request.buffer_kb = buffer_kb;
  int result = 0;
  const ErrorsDuring errors;
  try {
    result = summarize_data_set(request);
  } catch (const std::bad_alloc& e) {
    // The system refused memory: the new version is discarded, as for any failed summary.
    yoclose(input, 0);
    ycclose(output, 1);
    host_log_out_of_memory(true, e);
    return -1;
  }
  yoclose(input, 0);
  if (result == 0 &&
      errors.logged(fdb_name_for_messages(out_text.data(), static_cast<int32_t>(out_text.size()))))
    result = -1;
  // A failed summary never replaces the entry: the new version is discarded. A commit that fails
  // (the catalog says why and keeps the previous version) fails the method.
  const bool commit = result == 0 && ycnote(output) != 0;
  if (ycclose(output, commit ? 0 : 1) != 0 && commit) return -1;
  if (result == 0) return 0;
  return summary_error(context, object, result);
}

// --- _MERGE_FDBS_ ---

int summary_merge_fdbs(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  MethodArguments args(context, object, 2,
                       {Arg::kList, Arg::kText, Arg::kCharacter, Arg::kText, Arg::kList, Arg::kText,
                        Arg::kInteger, Arg::kInteger});
  if (!args) return args.status();
  HostListRecord* inputs = args.list(1);
  const std::string_view out_text = *args.text(2);
  if (blank(out_text)) {
    ypmlog(voq::msg583::kNoOutputName);
    return -1;
  }
  int32_t append = 0;
  if (args.given(3)) {
    const char mode = args.character(3, 'R');
    if (mode == 'A' || mode == 'a') {
      append = 1;
    } else if (mode != 'R' && mode != 'r') {
      ypmlog(voq::msg583::kBadModeOrOption, "argument 3 of _MERGE_FDBS_ is '" + std::string(1, mode) +
                                                "', and it takes R (replace) or A (append)");
      return -1;
    }
  }
  const int32_t memory_mb = args.integer(7).value_or(0);
  const int32_t buffer_kb = args.integer(8).value_or(0);
  if (check_limits(args, 7) != 0) return -1;

  const int32_t items = inputs != nullptr ? inputs->item_count : 0;
  std::vector<char> names(static_cast<std::size_t>(std::max(items, 1)) * 200, ' ');
  int result = 0;
  int32_t position = 0;
  for (HostListItem* item = inputs != nullptr ? inputs->first_item : nullptr; item != nullptr;
       item = item->next) {
    if (!item->is_character()) {
      ypmlog(voq::msg583::kNameNotCharacter);
      result = -1;
      break;
    }
    char* slot = names.data() + 200 * position++;
    std::memcpy(slot, field(item->text(), item->text_length(), 200).data(), 200);
    // Only the name is upper-cased: options such as PW= keep their case.
    const char* options = static_cast<const char*>(std::memchr(slot, '(', 200));
    vztxxlt(slot, options != nullptr ? static_cast<int>(options - slot) : 200, 'U');
  }
  if (result == 0) {
    const std::string output = blank_field(out_text, 200);
    const std::string description = blank_field(args.text(4).value_or(std::string_view()), 200);
    result = merge_fdbs(items, names.data(), output.data(), description.data(), append, memory_mb, buffer_kb);
  }
  if (result == 0) return 0;
  EnvironmentRecord* env = context->environment;
  return send_logged_handle_error(env->task_anchor, env->environment_handle, context, object, -10.0,
                                  voq::msg583::kMergeFailed);
}

// --- _CONVERT_FDB_ ---

int summary_convert_fdb(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  MethodArguments args(context, object, 2, {Arg::kText, Arg::kText, Arg::kInteger, Arg::kInteger});
  if (!args) return args.status();
  if (instance_of(object) == nullptr) return missing_instance();
  const int32_t memory_mb = args.integer(3).value_or(0);
  const int32_t buffer_kb = args.integer(4).value_or(0);
  if (check_limits(args, 3) != 0) return -1;
  const std::string input = blank_field(*args.text(1), 200), output = blank_field(*args.text(2), 200);
  int result = convert_fdb(input.data(), output.data(), memory_mb, buffer_kb);
  if (result == kWorkerNoWorkPool) return kWorkerNoMemory;
  if (result == 0 || result == kWorkerNoEngine) return result;
  EnvironmentRecord* env = context->environment;
  // The reader named the version it found; the host named a refused output.
  if (result == kWorkerVersion || result == static_cast<int>(kHostEntryRefused))
    return send_logged_handle_error(
        env->task_anchor, env->environment_handle, context, object, -12.0,
        result == kWorkerVersion ? voq::MessageId{} : voq::msg583::kOutputNotCreated);
  int sent = send_logged_handle_error(env->task_anchor, env->environment_handle, context, object, 1.0,
                                      voq::msg583::kFdbNotMade);
  return sent == 0 ? result : -1;
}

// The class's methods. Every body runs inside the method boundary, so that an unguarded engine
// failure or an exhausted allocation fails the method instead of leaving the module.
const voq::MethodEntry kMethods[] = {
    {0, "_INIT_", &voq::bounded<&summary_init>},
    {1, "_TERM_", &voq::bounded<&summary_term>},
    {2, "_SUMMARY_", &voq::bounded<&summary_summary>},
    {3, "_NOT_AVAILABLE_", &voq::bounded<&not_available>},
    {4, "_MERGE_FDBS_", &voq::bounded<&summary_merge_fdbs>},
    {5, "_CONVERT_FDB_", &voq::bounded<&summary_convert_fdb>},
};

}  // namespace

}  // namespace voq::summary

int module_control_entry(std::uintptr_t value, ModuleEntryReply* reply) {
  return voq::bind_class({voq::summary::kSummaryClassName, "VOQOSUMD"}, voq::summary::kMethods, value, reply);
}

VOQ_DEFINE_MODULE(VOQOSUMD, &module_control_entry, 0x04, 0x2426);
