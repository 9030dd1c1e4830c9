// A class module's method table: the one list of its methods.
//
// Each class declares its methods once, as a table of {slot, name, alias names, routine} in one
// file. From that table the bind routine registers the class with the host (the name-to-slot table
// with its aliases) and builds the MethodVector the host calls through; nothing else lists the
// slots. Slots the table does not name are empty (null in the vector), and the vector is as long as
// the highest slot named plus one.
//
//   const voq::MethodEntry kMethods[] = {
//       {0, "_INIT_", &object_init},
//       {1, "_TERM_", &object_term},
//       {4, "_SUMMARY_", &not_available, {"_MERGE_FDBS_", "_CONVERT_FDB_"}},
//   };
//   int module_control_entry(std::uintptr_t value, ModuleEntryReply* reply) {
//     return voq::bind_class({"VOQ.CLASS.X", "VOQX"}, kMethods, value, reply);
//   }
//
// Declare a table as an array (as above): an entry's alias list lives as long as the array it is
// declared in, so entries are not copied into containers. A test per class checks its table
// (method_table_problems, slot count, empty slots).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "voqhost/jump.h"
#include "voqhost/modules.h"

namespace voq {

// One method: the slot the host calls it through, its name, further names bound to the same slot,
// and the routine. Names are what senders use ("_INIT_"); the host compares them ignoring case.
struct MethodEntry {
  int32_t slot = 0;
  std::string_view name;
  MethodRoutine routine = nullptr;
  std::initializer_list<std::string_view> aliases = {};
};

// What the host knows of a class besides its methods.
struct ClassIdentity {
  std::string_view name;         // catalog entry name, e.g. "VOQ.CLASS.CONSOBJ"
  std::string_view module;       // the module whose bind routine this is, e.g. "VOQOCONS"
  std::string_view parent = {};  // empty: the host parent class
  // Named empty sublists every new object of the class starts with (HostClassSpec::initial_sublists).
  std::span<const std::string_view> initial_sublists = {};
};

// Number of slots of the vector built from the table: the highest slot plus one (0 when empty).
int32_t method_slot_count(std::span<const MethodEntry> table);

// The slots below method_slot_count that no entry names.
std::vector<int32_t> method_empty_slots(std::span<const MethodEntry> table);

// What is wrong with a table, one line per fault: a negative slot, a slot given twice, a null
// routine, an empty name, a name or alias given twice (ignoring case). Empty when the table is sound.
std::vector<std::string> method_table_problems(std::span<const MethodEntry> table);

// The routines in slot order, null for empty slots.
std::vector<MethodRoutine> method_vector_of(std::span<const MethodEntry> table);

// Registers the class with the host (name-to-slot table with aliases). 0 or the host's status.
int register_class(const ClassIdentity& identity, std::span<const MethodEntry> table);

// The whole bind routine of a class module: with a value and a reply, registers the class and hands
// back the method vector built from the table (module_control_entry_for); otherwise 0.
int bind_class(const ClassIdentity& identity, std::span<const MethodEntry> table, std::uintptr_t value,
               ModuleEntryReply* reply);

// A method routine run inside host_method_boundary: an engine jump nobody guarded, or memory running
// out in the standard library, fails the method (-1, logged once) instead of leaving the module.
template <MethodRoutine Routine>
int bounded(CallContext* context, HostObject* object, std::uintptr_t p1, std::uintptr_t p2) {
  return host_method_boundary([&] { return Routine(context, object, p1, p2); });
}

}  // namespace voq
