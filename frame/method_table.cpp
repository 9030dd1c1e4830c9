/*
 * Turns a class's method table into what the host needs to call it. bind_class registers the names
 * first, then lays the routines out by slot and passes them to module_control_entry_for, which
 * fills the reply. Slot numbers, not table order, decide the layout, and the slot count sizes both
 * the vector and the search for gaps. The fault check stands apart: binding does not run it.
 */
#include "method_table.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "frame.h"
#include "voqhost/objects.h"

namespace voq {
namespace {

std::string upper(std::string_view name) {
  std::string key(name);
  // The cast keeps negative char values away from toupper, which is undefined for them.
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return key;
}

}  // namespace

int32_t method_slot_count(std::span<const MethodEntry> table) {
  // Starting at 0 gives an empty table no slots and lets a negative slot add nothing; slots 0, 1
  // and 4 give 5.
  int32_t count = 0;
  for (const MethodEntry& m : table) count = std::max(count, m.slot + 1);
  return count;
}

std::vector<int32_t> method_empty_slots(std::span<const MethodEntry> table) {
  // For slots 0, 1 and 4 this holds five flags, and 2 and 3 are returned.
  std::vector<bool> used(static_cast<std::size_t>(method_slot_count(table)));
  for (const MethodEntry& m : table)
    if (m.slot >= 0) used[static_cast<std::size_t>(m.slot)] = true;
  std::vector<int32_t> empty;
  for (std::size_t s = 0; s < used.size(); ++s)
    if (!used[s]) empty.push_back(static_cast<int32_t>(s));
  return empty;
}

std::vector<std::string> method_table_problems(std::span<const MethodEntry> table) {
  std::vector<std::string> problems;
  std::set<int32_t> slots;
  std::map<std::string, int32_t> names;
  for (const MethodEntry& m : table) {
    const std::string what = std::string(m.name) + " (slot " + std::to_string(m.slot) + ")";
    if (m.slot < 0) problems.push_back(what + ": negative slot");
    if (!slots.insert(m.slot).second) problems.push_back(what + ": slot given twice");
    if (m.routine == nullptr) problems.push_back(what + ": no routine");
    std::vector<std::string_view> all{m.name};
    all.insert(all.end(), m.aliases.begin(), m.aliases.end());
    for (std::string_view n : all) {
      if (n.empty()) {
        problems.push_back(what + ": empty name");
        continue;
      }
      // The first holder keeps the name, so a repeat is reported against that slot: "_init_" in
      // slot 3 after "_INIT_" in slot 0 names slot 0. A repeat within one entry is caught too.
      auto [it, fresh] = names.emplace(upper(n), m.slot);
      if (!fresh)
        problems.push_back(what + ": " + std::string(n) + " also names slot " + std::to_string(it->second));
    }
  }
  return problems;
}

std::vector<MethodRoutine> method_vector_of(std::span<const MethodEntry> table) {
  // Starting with nulls leaves the gaps empty. If two entries share a slot, the later one wins.
  std::vector<MethodRoutine> routines(static_cast<std::size_t>(method_slot_count(table)), nullptr);
  for (const MethodEntry& m : table)
    if (m.slot >= 0) routines[static_cast<std::size_t>(m.slot)] = m.routine;
  return routines;
}

int register_class(const ClassIdentity& identity, std::span<const MethodEntry> table) {
  HostClassSpec spec;
  spec.name = identity.name;
  spec.module = identity.module;
  spec.parent = identity.parent;
  for (std::string_view sublist : identity.initial_sublists) spec.initial_sublists.emplace_back(sublist);
  spec.methods.reserve(table.size());
  for (const MethodEntry& m : table) {
    HostMethodName method{std::string(m.name), m.slot};
    for (std::string_view alias : m.aliases) method.aliases.emplace_back(alias);
    spec.methods.push_back(std::move(method));
  }
  return host_class_register(spec);
}

int bind_class(const ClassIdentity& identity, std::span<const MethodEntry> table, std::uintptr_t value,
               ModuleEntryReply* reply) {
  if (value == 0 || reply == nullptr) return 0;
  register_class(identity, table);
  const std::vector<MethodRoutine> routines = method_vector_of(table);
  return module_control_entry_for(routines.data(), static_cast<int32_t>(routines.size()), value, reply);
}

}  // namespace voq
