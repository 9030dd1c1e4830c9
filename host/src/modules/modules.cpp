/*
 * Loads modules from shared libraries by name and keeps the table of interfaces that the host and
 * the modules offer. Installing a module checks its name, searches the directories, opens the
 * library, checks its control block, then runs its image entry and its bind routine; it is
 * recorded as loaded after these steps succeed. Interfaces enter the table through viexprt, and
 * dispatch and the lookups read it from there. The tables, the added directories and the text of
 * the last failure are shared by the whole process.
 */
#include "voqhost/modules.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "voqhost/jump.h"
#include "voqhost/strings.h"

#ifndef VOQ_DEFAULT_MODULE_DIR
#define VOQ_DEFAULT_MODULE_DIR ""
#endif

namespace {

struct LoadedModule {
  void* handle = nullptr;
  const ModuleControlBlock* control_block = nullptr;
  MethodVector methods;  // filled by a class module's bind routine
};

std::map<std::string, LoadedModule>& loaded() {
  static std::map<std::string, LoadedModule> m;
  return m;
}

// A function-local static is built on first use, so registrations made while other files' globals
// are being initialized find the map ready.
std::map<uint32_t, const std::uintptr_t*>& interfaces() {
  static std::map<uint32_t, const std::uintptr_t*> m;
  return m;
}

std::vector<std::string>& extra_dirs() {
  static std::vector<std::string> d;
  return d;
}

// While this is not zero, viexprt registers nothing and returns this code.
long g_viexprt_failure = 0;
std::string g_failure;  // host_module_failure()

// What runs out when a module cannot be mapped, in the numbered out-of-memory messages.
constexpr const char* kModuleMemory = "the address space for the program's modules";

long fail(long code, std::string why) {
  g_failure = std::move(why);
  return code;
}

// The order decides which file wins: added directories first, then those of VOQHOST_MODULE_PATH,
// then the built-in one.
std::vector<std::string> search_dirs() {
  std::vector<std::string> dirs = extra_dirs();
  if (const char* p = std::getenv("VOQHOST_MODULE_PATH")) {
    std::string s = p;
    std::size_t start = 0;
    // Empty parts are dropped: "a::b" gives a and b. After a trailing colon start equals the size,
    // which substr still accepts.
    while (start <= s.size()) {
      std::size_t colon = s.find(':', start);
      std::string d = s.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
      if (!d.empty()) dirs.push_back(d);
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  if (*VOQ_DEFAULT_MODULE_DIR) dirs.push_back(VOQ_DEFAULT_MODULE_DIR);
  return dirs;
}

int arm_jump(int, JumpBuffer* buffer) {
  if (buffer) ++buffer->armed;
  return 0;
}

void prologue() {}

// Built on the first call: the entries of the ten digits carry 0x10, the others are 0.
const uint8_t* char_classes() {
  static uint8_t table[256] = {};
  static bool ready = false;
  if (!ready) {
    for (int c = '0'; c <= '9'; ++c) table[c] |= 0x10;
    ready = true;
  }
  return table;
}

}  // namespace

int visetupds(ModuleGlobals* globals, void*, int, const char*) {
  if (globals == nullptr) return 0;
  globals->cross_module_dispatcher = &host_dispatch;
  globals->safe_division_flag = 0;
  globals->set_jump_service = &arm_jump;
  globals->function_prologue = &prologue;
  globals->char_class_table = char_classes();
  return 0;
}

// Returns 0 when the module is loaded and the interface is registered; an interface_id of 0 asks
// for the module alone.
long viinstl(uint32_t interface_id, const char* name8, int) {
  if (name8 == nullptr) return kHostBadArgument;
  std::string name = host_trim(name8, 8);
  g_failure.clear();
  // The module name becomes part of a file name: only names of the host rule are accepted.
  if (znamver(name.data(), static_cast<int>(name.size())) != 0)
    return fail(kHostBadArgument,
                "the module name " + name + " does not follow the name rule: " + kName8Rule);
  // The upper-case name is the key of the table and part of the symbol, the lower-case one names
  // the file: Demo leads to demo.so and MCB_DEMO.
  std::string upper = name, lower = name;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });

  // A lambda, because the answer can change during this call: loading or binding the module may
  // register the interface.
  auto registered = [&] { return interface_id == 0 || interfaces().count(interface_id) != 0; };
  const auto unregistered = [&] {
    return fail(kHostInterfaceNotRegistered,
                "the module " + upper + " registers no interface " + std::to_string(interface_id));
  };
  if (loaded().count(upper)) return registered() ? 0 : unregistered();
  // The host's own interfaces (the program run-time among them) are registered at start.
  if (upper == "VOQHOST") return registered() ? 0 : unregistered();

  void* handle = nullptr;
  std::string where, refused;
  for (const auto& dir : search_dirs()) {
    std::filesystem::path file = std::filesystem::path(dir) / (lower + ".so");
    where += (where.empty() ? "" : ":") + dir;
    if (!std::filesystem::exists(file)) continue;
    // Cleared so that an ENOMEM seen below comes from this dlopen and not from an earlier call.
    errno = 0;
    // RTLD_NOW makes an unresolved symbol fail here rather than at its first use; RTLD_LOCAL keeps
    // the module's symbols from resolving those of libraries loaded later.
    handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle) break;
    // Saved before dlerror, which may change errno. The text is fetched once, as dlerror clears
    // it.
    const int err = errno;
    const char* why = dlerror();
    // The loader maps the module's segments into the address space: where that space has run out
    // (a process memory limit), the module is there but memory is not, which the job says as such.
    const std::string_view text = why != nullptr ? why : "";
    // The pattern leaves out the first letter to match both "Cannot" and "cannot".
    if (err == ENOMEM || text.find("failed to map segment") != std::string_view::npos ||
        text.find("annot allocate memory") != std::string_view::npos) {
      host_note_out_of_memory(kModuleMemory);
      return fail(kHostOutOfMemory, file.string() + " cannot be loaded: " + std::string(text));
    }
    // The first refusal is kept for the message while the search goes on; a later directory may
    // still hold a file that loads.
    if (refused.empty()) refused = file.string() + " cannot be loaded: " + (why ? why : "unknown cause");
  }
  if (handle == nullptr && !refused.empty()) return fail(kHostModuleNotFound, refused);
  if (handle == nullptr)
    return fail(kHostModuleNotFound, "there is no file " + lower + ".so in the module path " +
                                         (where.empty() ? "(empty)" : where) +
                                         " (VOQHOST_MODULE_PATH adds directories)");

  auto* mcb = static_cast<const ModuleControlBlock*>(dlsym(handle, ("MCB_" + upper).c_str()));
  if (mcb == nullptr) {
    dlclose(handle);
    return fail(kHostModuleSymbolMissing, lower + ".so is not a module: it exports no MCB_" + upper);
  }
  const ModuleIdentificationBlock* midb = mcb->identification;
  // The order of the tests matters: midb must be known not to be null before its marker is read.
  if (std::memcmp(mcb->marker, "MCB         ", 12) != 0 || midb == nullptr ||
      std::memcmp(midb->marker, "PIDB", 4) != 0 || midb->image_entry == nullptr ||
      mcb->bind_routine == nullptr) {
    dlclose(handle);
    return fail(kHostModuleBadBlock, "the control block MCB_" + upper + " is damaged");
  }
  if (midb->image_entry(handle, 1, nullptr) != 0) {
    dlclose(handle);
    return fail(kHostModuleImageEntryFailed, "the module " + upper + " refused to start");
  }
  LoadedModule module;
  module.handle = handle;
  module.control_block = mcb;
  int32_t status = 0;
  // The bind routine reports through this reply: the method vector goes into the local module, the
  // status beside it.
  ModuleEntryReply reply{&module.methods, &status};
  int rc = mcb->bind_routine(reinterpret_cast<std::uintptr_t>(handle), &reply);
  if (rc != 0 || status != 0)  // the library stays loaded, unbound
    return fail(kHostModuleBindFailed,
                "the module " + upper + " failed to bind (status " + std::to_string(status) + ")");
  loaded()[upper] = module;
  // A module that binds but lacks the requested interface stays loaded, though the call reports a
  // failure.
  return registered() ? 0 : unregistered();
}

std::vector<std::string> host_module_dirs() {
  return search_dirs();
}

std::string host_module_failure() {
  return g_failure;
}

// Registering an id again replaces its vector. The table keeps the pointer and no copy, so the
// vector must outlive the registration; the descriptor need not.
int viexprt(uint32_t interface_id, const InterfaceDescriptor* descriptor) {
  if (g_viexprt_failure) return static_cast<int>(g_viexprt_failure);
  if (descriptor == nullptr || descriptor->vector == nullptr) return static_cast<int>(kHostBadArgument);
  interfaces()[interface_id] = descriptor->vector;
  return 0;
}

int videprt(uint32_t interface_id) {
  return interfaces().erase(interface_id) ? 0 : static_cast<int>(kHostInterfaceNotRegistered);
}

int vidnv2g(const MethodRoutine* routines, MethodRoutine* storage, int count) {
  if (routines == nullptr || storage == nullptr || count < 0) return static_cast<int>(kHostBadArgument);
  std::copy(routines, routines + count, storage);
  return 0;
}

std::uintptr_t host_dispatch(uint32_t interface_id, int function_number) {
  auto it = interfaces().find(interface_id);
  if (it == interfaces().end()) return 0;
  const std::uintptr_t* vector = it->second;
  // Word 0 counts the words including itself. With 5 there, as in the keyed index vector, numbers
  // 1 to 4 pass, and number 1 still gives 0 because its word is 0.
  if (function_number < 1 || static_cast<std::uintptr_t>(function_number) >= vector[0]) return 0;
  return vector[function_number];
}

const std::uintptr_t* host_interface_vector(uint32_t interface_id) {
  auto it = interfaces().find(interface_id);
  return it == interfaces().end() ? nullptr : it->second;
}

std::uintptr_t host_interface_word_count(uint32_t interface_id) {
  auto it = interfaces().find(interface_id);
  return it == interfaces().end() ? 0 : it->second[0];
}

// Null also for a loaded module whose bind routine supplied no routines. The result stays valid,
// as map elements do not move and loaded modules are not erased.
const MethodVector* host_module_methods(std::string_view name) {
  std::string upper = host_trim(name);
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  auto it = loaded().find(upper);
  if (it == loaded().end() || it->second.methods.routines == nullptr) return nullptr;
  return &it->second.methods;
}

void host_add_module_dir(const std::string& dir) {
  // Goes to the front, so the directory added last is searched first.
  extra_dirs().insert(extra_dirs().begin(), dir);
}

void host_fail_viexprt(long code) {
  g_viexprt_failure = code;
}
