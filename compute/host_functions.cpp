#include "host_functions.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <unordered_map>

#include "formula_compiler.h"
#include "formula_repository.h"
#include "model/model_interface.h"
#include "model_calls.h"
#include "voqhost/catalog.h"
#include "voqhost/dataset.h"
#include "voqhost/formats.h"
#include "voqhost/function_library.h"
#include "voqhost/lists.h"
#include "voqhost/memory.h"
#include "voqhost/messages.h"
#include "voqhost/objects.h"
#include "voqhost/strings.h"
#include "voqhost/symbols.h"

namespace voq::compute {
namespace {

// Operands of up to this many arguments are passed from the stack.
constexpr int kInlineArguments = 8;
constexpr int kLibraryTextCapacity = 200;
constexpr std::size_t kMacroCallCapacity = 2047;
constexpr std::size_t kNameField = 8;

// --- The data-set chain ---------------------------------------------------------------------

constexpr std::string_view kFirstItem = "QX_FIRSTDS_POINTER";
constexpr std::string_view kLastItem = "QX_LASTDS_POINTER";

// A data set's file as the file system tells it: a new import or write replaces the file, so a
// handle opened on an earlier one reads figures the data set no longer holds.
struct FileVersion {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t modified_ns = 0;
  int64_t size = 0;
  bool operator==(const FileVersion&) const = default;
};

std::optional<FileVersion> file_version(const std::optional<std::filesystem::path>& path) {
  struct stat st {};
  if (!path || ::stat(path->c_str(), &st) != 0) return std::nullopt;
  return FileVersion{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                     static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                     static_cast<int64_t>(st.st_size)};
}

struct DataSetChainItem {
  std::string name;  // as the formula wrote it
  DataSet* handle = nullptr;
  std::optional<FileVersion> version;  // of the file the handle reads
  int32_t next = 0;                    // number of the next item, 0 at the end
};

// The items of every task's chain by number; the task's list holds the numbers of its chain's ends.
struct Chains {
  std::unordered_map<int32_t, DataSetChainItem> items;
  int32_t last_number = 0;
  std::set<std::string> refused_names;  // reported once until the chain is closed
  std::set<std::string> absent_names;   // the same for data sets that are not there
};

Chains& chains() {
  static Chains c;
  return c;
}

int32_t chain_end(std::string_view item) {
  HostListRecord* list = task_host_list();
  int32_t number = 0;
  if (list == nullptr ||
      host_list_get_named_integer(list, item.data(), static_cast<int32_t>(item.size()), 1, 1, &number) != 0)
    return 0;
  return chains().items.contains(number) ? number : 0;
}

void remove_item(HostListRecord* list, std::string_view name) {
  if (const int32_t at = host_list_find_name(list, name.data(), static_cast<int32_t>(name.size())); at > 0)
    host_list_delete_item(list, at);
}

// Links the item behind the chain's last one and records it as the last (and, for the first, the first).
bool chain_append(int32_t number) {
  HostListRecord* list = task_host_list();
  if (list == nullptr) return false;
  const int32_t last = chain_end(kLastItem);
  if (last != 0) chains().items[last].next = number;
  if (chain_end(kFirstItem) == 0 && host_list_set_named_integer(list, number, kFirstItem.data(),
                                                                static_cast<int32_t>(kFirstItem.size())) != 0)
    return false;
  return host_list_set_named_integer(list, number, kLastItem.data(),
                                     static_cast<int32_t>(kLastItem.size())) == 0;
}

DataSetChainItem* chain_item(std::string_view name) {
  for (int32_t n = chain_end(kFirstItem); n != 0;) {
    auto it = chains().items.find(n);
    if (it == chains().items.end()) break;
    if (it->second.name == name) return &it->second;
    n = it->second.next;
  }
  return nullptr;
}

DataSet* open_data_set(std::string_view name, ComputeContext* ctx, long* status) {
  // A data set read before is read through the handle kept on the chain while its file is the one
  // the handle opened; a data set replaced since is opened again.
  DataSetChainItem* kept = chain_item(name);
  std::optional<std::filesystem::path> path;
  const std::size_t dot = name.find('.');
  const std::string_view library =
      dot == std::string_view::npos ? std::string_view("WORK") : name.substr(0, dot);
  const std::string_view member = dot == std::string_view::npos ? name : name.substr(dot + 1);
  DataSetDescriptor descriptor{};
  std::memset(&descriptor, 0, sizeof descriptor);
  const std::string library8 = host_name8(library), member8 = host_name8(member);
  if (library.empty() || member.empty() || library.size() > kNameField || member.size() > kNameField) {
    // A name that cannot be a data set's is an error of the formula, never a data set not there
    // (a missing value) nor another data set's name cut to fit; said once, not for every cell.
    *status = kHostDataSetBadName;
    if (chains().refused_names.insert(std::string(name)).second) {
      if (library.empty() || member.empty())
        ypmlog(msg132::kNameRefused, std::string(name));
      else
        ypmlog(msg132::kNamePartTooLong, std::string(name),
               std::string(library.size() > kNameField ? library : member), static_cast<int>(kNameField));
    }
    return nullptr;
  }
  path = host_member_path(library, member, "sqlite");
  const std::optional<FileVersion> version = file_version(path);
  if (kept != nullptr) {
    if (kept->version == version && kept->handle != nullptr) return kept->handle;
    if (kept->handle != nullptr) yoclose(kept->handle, 0);
    kept->handle = nullptr;
  }
  std::memcpy(descriptor.library, library8.data(), kNameField);
  std::memcpy(descriptor.member, member8.data(), kNameField);
  std::memcpy(descriptor.type, "DATA    ", kNameField);
  descriptor.mode = kDataSetInput;
  descriptor.minus_one = -1;
  descriptor.one = 1;
  // A data set that is not there gives missing values, with a note once per name: not an error. An
  // open that fails otherwise (an undefined library, a damaged file) is one, and the host names it.
  std::error_code absent;
  if (path && !std::filesystem::is_regular_file(*path, absent)) {
    *status = kHostDataSetNotFound;
    if (chains().absent_names.insert(std::string(name)).second)
      ypmlog(msg583::kTableDataSetMissing, std::string(name));
    return nullptr;
  }
  DataSet* handle = nullptr;
  *status = yoopen(&handle, &descriptor);
  if (*status != 0 || handle == nullptr) {
    if (*status == 0) *status = kHostDataSetIoError;
    ypslog("Open failed: %.*s\n", static_cast<int>(name.size()), name.data());
    return nullptr;
  }
  if (kept != nullptr) {
    kept->handle = handle;
    kept->version = version;
    return handle;
  }
  Chains& c = chains();
  const int32_t number = ++c.last_number;
  try {
    c.items.emplace(number, DataSetChainItem{std::string(name), handle, version, 0});
  } catch (const std::bad_alloc&) {
    yoclose(handle, 0);
    set_context_message(ctx, msg583::kEngineOutOfMemory);
    *status = kHostDataSetIoError;
    return nullptr;
  }
  if (!chain_append(number)) {
    c.items.erase(number);
    yoclose(handle, 0);
    set_context_message(ctx, msg583::kEngineOutOfMemory);
    *status = kHostDataSetIoError;
    return nullptr;
  }
  return handle;
}

// --- Library calls --------------------------------------------------------------------------

// The argument list of one library call: on the stack for a few operands, else from the pool.
class LibraryArguments {
 public:
  explicit LibraryArguments(int count) : count_(count) {
    if (count > kInlineArguments) {
      heap_arguments_ = static_cast<LibraryArgument*>(ymalloc(kGeneralPool, sizeof(LibraryArgument) * count));
      heap_texts_ = static_cast<LibraryText*>(ymalloc(kGeneralPool, sizeof(LibraryText) * count));
    }
  }
  ~LibraryArguments() {
    ymfree(heap_arguments_);
    ymfree(heap_texts_);
  }
  LibraryArguments(const LibraryArguments&) = delete;
  LibraryArguments& operator=(const LibraryArguments&) = delete;

  bool ok() const {
    return count_ <= kInlineArguments || (heap_arguments_ != nullptr && heap_texts_ != nullptr);
  }
  LibraryArgument* arguments() { return count_ > kInlineArguments ? heap_arguments_ : inline_arguments_; }
  LibraryText* texts() { return count_ > kInlineArguments ? heap_texts_ : inline_texts_; }

 private:
  int count_;
  LibraryArgument inline_arguments_[kInlineArguments];
  LibraryText inline_texts_[kInlineArguments];
  LibraryArgument* heap_arguments_ = nullptr;
  LibraryText* heap_texts_ = nullptr;
};

// A text of a single operand for RESOLVE.
int32_t resolve(std::string_view text, ComputeContext* ctx, FormulaValue* answer) {
  FormulaValue argument;
  argument.type = kValueCharacter;
  std::string copy(text);
  argument.text = copy.data();
  const int32_t rc = call_host_function("RESOLVE", kValueCharacter, &argument, 1, ctx, answer);
  argument.text = nullptr;
  return rc;
}

}  // namespace

int32_t call_host_function(std::string_view name, int32_t result_type, const FormulaValue* operands,
                           int count, ComputeContext* ctx, FormulaValue* result) {
  char field[10] = {};
  std::memcpy(field, name.data(), std::min<std::size_t>(name.size(), 9));
  int function = -1;
  if (yfname(field, 'U', nullptr, &function) != 0) return 1;
  LibraryArguments args(count);
  if (!args.ok()) {
    set_context_message(ctx, msg583::kEngineOutOfMemory);
    return 1;
  }
  LibraryArgument* entries = args.arguments();
  LibraryText* texts = args.texts();
  for (int i = 0; i < count; ++i) {
    const FormulaValue& v = operands[i];
    if (v.type == kValueNumeric) {
      entries[i] = {kLibraryNumber, const_cast<double*>(&v.number), nullptr};
    } else if (v.type == kValueCharacter) {
      const std::string_view t = v.text_view();
      texts[i] = {0, static_cast<int16_t>(std::min<std::size_t>(t.size(), INT16_MAX)),
                  const_cast<char*>(t.data())};
      entries[i] = {kLibraryCharacter, nullptr, &texts[i]};
    } else {
      return 1;
    }
  }
  const LibraryArgumentList list{count, entries};
  if (result_type == kValueNumeric) {
    double number = host_missing_value();
    const int status = yfxfn(function, &list, LibraryResult{&number, nullptr});
    if (status == 1) number = host_missing_value();
    if (status != 0 && status != 1) return 1;
    *result = numeric_value(host_is_special(number) ? host_missing_value() : number);
    return 0;
  }
  if (result_type != kValueCharacter) return 1;
  char buffer[kLibraryTextCapacity + 1] = {};
  LibraryText text{kLibraryTextCapacity, 0, buffer};
  if (yfxfn(function, &list, LibraryResult{nullptr, &text}) != 0) return 1;
  const auto length = static_cast<std::size_t>(std::clamp<int>(text.length, 0, kLibraryTextCapacity));
  make_text_value(result, {buffer, length}, ctx);
  return result->type == kValueCharacter ? 0 : 1;
}

int32_t lookup_data_set_value(const FormulaValue* operands, int count, int32_t result_type,
                              ComputeContext* ctx, FormulaValue* result) {
  const auto fallback = [&](long status) {
    if (result_type == kValueNumeric) {
      *result = numeric_value(host_missing_value());
    } else {
      make_text_value(result, {}, ctx);
    }
    return static_cast<int32_t>(status == 0 ? kHostDataSetIoError : status);
  };
  if (count != 3) return fallback(kHostDataSetBadName);
  long status = 0;
  DataSet* handle = open_data_set(operands[0].text_view(), ctx, &status);
  if (handle == nullptr) return fallback(status);
  // The where clause applies anew on every lookup, and the read starts from the first observation.
  const std::string_view where = operands[1].text_view();
  yowprsi();
  yowprs(where.data(), static_cast<int>(where.size()));
  if ((status = yowprst(handle, 0, 0)) != 0) return fallback(status);
  if ((status = yvallv(handle)) != 0) return fallback(status);
  const std::string_view variable = operands[2].text_view();
  if (variable.empty() || variable.size() > kNameField) return fallback(kHostDataSetBadVariable);
  const std::string name8 = host_name8(variable);
  int16_t number = 0;
  if ((status = yvfind(handle, name8.c_str(), &number)) != 0) return fallback(status);
  // No observation satisfies the clause: the value is missing, never an earlier row's.
  if ((status = host_dataset_next(handle)) != 0) return fallback(status);
  if (result_type == kValueCharacter) {
    char buffer[kLibraryTextCapacity + 1] = {};
    if ((status = yvget1c(handle, number, kLibraryTextCapacity, buffer)) != 0) return fallback(status);
    make_text_value(result, buffer, ctx);
  } else {
    double value = host_missing_value();
    if ((status = yvget1f(handle, number, &value)) != 0) return fallback(status);
    *result = numeric_value(host_is_special(value) ? host_missing_value() : value);
  }
  return 0;
}

void close_data_set_chain() {
  Chains& c = chains();
  c.refused_names.clear();
  c.absent_names.clear();
  for (int32_t n = chain_end(kFirstItem); n != 0;) {
    auto it = c.items.find(n);
    if (it == c.items.end()) break;
    if (it->second.handle != nullptr) yoclose(it->second.handle, 0);
    n = it->second.next;
    c.items.erase(it);
  }
  if (HostListRecord* list = task_host_list()) {
    remove_item(list, kFirstItem);
    remove_item(list, kLastItem);
  }
}

int data_set_chain_length() {
  int n = 0;
  for (int32_t i = chain_end(kFirstItem); i != 0; i = chains().items[i].next) ++n;
  return n;
}

namespace {

// A number as a literal of the formula language that reads back exactly: the shortest text that does,
// with a period before an exponent (1e-07 is written 1.0e-07).
std::string number_literal(double value) {
  char buffer[64];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, written.ptr);
  if (const std::size_t e = text.find('e'); e != std::string::npos && text.find('.') == std::string::npos)
    text.insert(e, ".0");
  return text;
}

}  // namespace

int32_t compile_macro_call(const FormulaNode* node, const FormulaValue* operands, int count,
                           ComputeContext* ctx) {
  std::string call(node->text_view());
  if (count > 0) {
    call += '(';
    for (int i = 0; i < count; ++i) {
      if (i > 0) call += ',';
      if (operands[i].type == kValueNumeric) {
        if (host_is_special(operands[i].number)) {
          call += '.';
        } else {
          call += number_literal(operands[i].number);
        }
      } else {
        call.append("\"").append(operands[i].text_view()).append("\"");
      }
    }
    call += ')';
  }
  if (call.size() > kMacroCallCapacity) return 0;
  FormulaValue answer;
  if (resolve(call, ctx, &answer) != 0) return 0;
  std::string text(answer.text_view());
  release_value(&answer);
  if (vzstcom(text.data(), static_cast<int>(text.size()), call.data(), static_cast<int>(call.size())) == 0)
    return 0;
  if (node->result_type == kResultCharacter && text.size() >= 2 && text.front() == '"' && text.back() == '"')
    text = text.substr(1, text.size() - 2);
  // The answer is a formula of its own, compiled in a context of its own and stored while it runs.
  ComputeContext compile;
  compile.has_model = ctx->has_model;
  compile.time_dimension = ctx->time_dimension;
  compile.model = ctx->model;
  compile.environment = ctx->environment;
  compile.compute_object = ctx->compute_object;
  compile.names_list = ctx->names_list;
  compile.ids_list = ctx->ids_list;
  const int32_t reference = compile_formula(text.data(), static_cast<int32_t>(text.size()), 1, &compile);
  return compile.error ? 0 : reference;
}

// The year level depends only on RESOLVE's answer for &YEAR_LVL, which stays the same while neither
// the host's symbols and macros nor its function library (a RESOLVE of its own) change: it is kept
// with both their versions and asked again when either moves.
void resolve_year_level(ComputeContext* ctx) {
  struct Kept {
    uint64_t symbols = 0;
    uint64_t library = 0;
    int32_t level = 0;
  };
  thread_local Kept kept;
  const uint64_t symbols = host_symbols_version(), library = host_function_library_version();
  if (kept.level != 0 && kept.symbols == symbols && kept.library == library) {
    ctx->year_level = kept.level;
    return;
  }
  ctx->year_level = 1;
  static constexpr std::string_view kSymbol = "&YEAR_LVL";
  FormulaValue answer;
  const bool answered = resolve(kSymbol, ctx, &answer) == 0;
  const std::string text(answer.text_view());
  release_value(&answer);
  if (answered && text != kSymbol) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() && !host_is_special(v) && std::fabs(v) < 2147483648.0)
      ctx->year_level = static_cast<int32_t>(v);
  }
  // A level of 0 would be resolved again on every use, and a call that failed for want of memory may
  // answer next time: neither is kept.
  if (ctx->year_level != 0 && ctx->error == 0) kept = {symbols, library, ctx->year_level};
}

namespace {

// Whether the object's class, or a class it derives from, answers the method as a send would find
// it: by name or alias, ignoring case and surrounding blanks, or through a catch-all method.
bool class_offers(const HostObject* object, std::string_view method) {
  const auto same = [method](std::string_view name) {
    while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.remove_suffix(1);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    return std::equal(name.begin(), name.end(), method.begin(), method.end(), [](char a, char b) {
      return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
    });
  };
  for (const HostClass* c = object != nullptr ? object->object_class : nullptr; c != nullptr; c = c->parent) {
    if (c->spec.catch_all_slot >= 0) return true;
    for (const HostMethodName& m : c->spec.methods)
      if (same(m.name) || std::any_of(m.aliases.begin(), m.aliases.end(), same)) return true;
  }
  return false;
}

}  // namespace

int32_t call_compute_method(const FormulaValue* operands, int count, std::string_view method,
                            ComputeContext* ctx, FormulaValue* result) {
  // PRATE and FDB(...) ask the compute class itself; the class scripts use has neither method: only
  // an application's class derived from it can answer them.
  if (ctx->compute_object != nullptr && !class_offers(ctx->compute_object, method)) {
    set_context_message(ctx, msg583::kFormulaMethodMissing,
                        {std::string(method == "_PRATE_" ? "PRATE" : "FDB(...)"), std::string(method)});
    return 1;
  }
  EnvironmentRecord* env = ctx->environment;
  TaskAnchor* anchor = host_current_task();
  HostListRecord* list = nullptr;
  const int32_t list_id = host_list_create(&list, anchor, 'G');
  if (list_id == 0) {
    set_context_message(ctx, msg583::kEngineOutOfMemory);
    return 1;
  }
  for (int i = 0; i < count; ++i) {
    if (operands[i].type == kValueCharacter) {
      const std::string_view t = operands[i].text_view();
      host_list_insert_char(list, t.data(), static_cast<int32_t>(t.size()), -1);
    } else {
      host_list_insert_number(list, operands[i].number, -1);
    }
  }
  CallContext block;
  block.count = 8;
  block.environment = env;
  double value = host_missing_value();
  double list_number = list_id;
  double ids_number = ctx->ids_list != nullptr ? ctx->ids_list->id : 0;
  double status_number = 0;
  char message[kLibraryTextCapacity + 1] = {};
  double model_number = ctx->model != nullptr ? ctx->model->id : 0;
  uint8_t status = 0;
  int sent = 0;
  {
    // The method may change the model: it runs as no read of the compute class.
    const CallStateScope state(8, voq::model::kModelReadCall);
    sent = host_method_send(anchor, env != nullptr ? env->environment_handle : nullptr, ctx->compute_object,
                            kSendByName, method.data(), static_cast<int32_t>(method.size()), &block,
                            kGroupNumberResult, &value, &status, kGroupNumber, &list_number, &status,
                            kGroupNumber, &ids_number, &status, kGroupNumberResult, &status_number, &status,
                            kGroupText, message, kLibraryTextCapacity, &status, kGroupNumber, &model_number,
                            &status);
  }
  host_list_delete_by_id(list_id, 1, anchor);
  if (sent != 0) {
    set_context_message(ctx, msg583::kFunctionFailed);
    return 1;
  }
  if (status_number != 0) {
    set_context_error(ctx);
    const auto length = static_cast<unsigned char>(message[0]);
    ctx->message.assign(message + 1, std::min<std::size_t>(length, kLibraryTextCapacity));
    if (ctx->message.empty()) ctx->message = ypmstr(msg583::kFunctionFailed);
    return 1;
  }
  *result = numeric_value(host_is_special(value) ? host_missing_value() : value);
  return 0;
}

}  // namespace voq::compute
