#include "voqhost/symbols.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <map>

namespace {

std::string upper(std::string_view s) {
  std::string u(s);
  std::transform(u.begin(), u.end(), u.begin(), [](unsigned char c) { return std::toupper(c); });
  return u;
}

// Symbols set by the command line or tests; they hide the environment.
std::map<std::string, std::optional<std::string>>& table() {
  static std::map<std::string, std::optional<std::string>> t;
  return t;
}

// What the environment said of each name looked up (read once per name: the host's environment does
// not change while it runs).
std::map<std::string, std::optional<std::string>>& environment() {
  static std::map<std::string, std::optional<std::string>> e;
  return e;
}

std::atomic<uint64_t> symbols_version{1};

}  // namespace

uint64_t host_symbols_version() {
  return symbols_version.load(std::memory_order_acquire);
}

void host_symbols_changed() {
  symbols_version.fetch_add(1, std::memory_order_acq_rel);
}

std::optional<std::string> yjsymuq(std::string_view name) {
  std::string key = upper(name);
  auto it = table().find(key);
  if (it != table().end()) return it->second;
  auto& seen = environment();
  if (const auto e = seen.find(key); e != seen.end()) return e->second;
  std::optional<std::string> value;
  if (const char* v = std::getenv(("VOQSYM_" + key).c_str())) value = std::string(v);
  seen.emplace(std::move(key), value);
  return value;
}

void host_set_symbol(std::string_view name, std::string_view value) {
  table()[upper(name)] = std::string(value);
  host_symbols_changed();
}

void host_unset_symbol(std::string_view name) {
  table()[upper(name)] = std::nullopt;
  host_symbols_changed();
}
