// The function library's registry: names to routines, numbered in the order they are added. The
// built-in functions of every family (library_*.cpp) are registered when the registry is first used.
#include "voqhost/function_library.h"

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "library_common.h"

namespace {

struct Entry {
  std::string name;
  LibraryRoutine routine;
};

std::string normalised(std::string_view name) {
  while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.remove_suffix(1);
  std::string out(name);
  // The host runs in the "C" locale, where upper case is plain ASCII.
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

struct Registry {
  Registry() {
    namespace lib = voq::host::library;
    for (auto family : {lib::math_functions(), lib::statistics_functions(), lib::distribution_functions(),
                        lib::date_functions(), lib::string_functions(), lib::finance_functions(),
                        lib::random_functions(), lib::geography_functions(), lib::macro_functions()})
      for (const lib::Builtin& b : family) add(normalised(b.name), b.routine);
  }
  // Adds or replaces under a normalised name; the caller holds the mutex (or constructs).
  int add(std::string key, LibraryRoutine routine) {
    auto [it, fresh] = by_name.try_emplace(key, static_cast<int>(entries.size()));
    if (fresh)
      entries.push_back({std::move(key), routine});
    else
      entries[static_cast<std::size_t>(it->second)].routine = routine;
    return it->second;
  }
  std::mutex mutex;
  std::vector<Entry> entries;
  std::unordered_map<std::string, int> by_name;  // the formula evaluator looks names up per call
};

std::atomic<uint64_t> library_version{1};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

int host_function_register(std::string_view name, LibraryRoutine routine) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  const int number = r.add(normalised(name), routine);
  library_version.fetch_add(1, std::memory_order_acq_rel);
  return number;
}

uint64_t host_function_library_version() {
  return library_version.load(std::memory_order_acquire);
}

int host_function_find(std::string_view name) {
  Registry& r = registry();
  std::string key = normalised(name);
  std::lock_guard lock(r.mutex);
  auto it = r.by_name.find(key);
  return it == r.by_name.end() ? -1 : it->second;
}

int yfxfn(int function, const LibraryArgumentList* list, const LibraryResult& result) {
  LibraryRoutine routine = nullptr;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (function < 0 || static_cast<std::size_t>(function) >= r.entries.size()) return 2;
    routine = r.entries[static_cast<std::size_t>(function)].routine;
  }
  static const LibraryArgumentList kEmpty{0, nullptr};
  return routine(list ? *list : kEmpty, result);
}
