// Module loading, interface registry and the cross-module dispatcher.
//
// Every deliverable is a shared library exporting one ModuleControlBlock MCB_<NAME>. viinstl loads
// it once (dlopen), runs its image entry (which hands its ModuleGlobals to visetupds) and then the
// bind routine the MCB names: engine_register registers an interface vector with viexprt, a class
// module's module_control_entry hands back its MethodVector. Loading a loaded module again does
// nothing and succeeds. Modules are never unloaded.
//
// Interfaces are vectors of words registered by id: word 0 is the count, word n function n. The
// dispatcher resolves (id, n) to word n; callers cast it to the function's type.
//
// The frame records below keep the fields and markers of the stored layout the host reads, with
// natural 64-bit types: only the host reads them, so their byte offsets carry no meaning here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "voqhost/jump.h"

struct CallContext;
struct HostObject;

// A method entry routine: (call context, object, two words passed through to the host) -> result.
using MethodRoutine = int (*)(CallContext*, HostObject*, std::uintptr_t, std::uintptr_t);

struct MethodVector {
  int32_t count = 0;
  MethodRoutine* routines = nullptr;  // count routines indexed by slot; empty slots are null
};

struct ModuleEntryReply {
  MethodVector* vector = nullptr;
  int32_t* status = nullptr;
};

// Resolves (interface id, function number) to the function's address, or 0 when not registered.
using CrossModuleDispatcher = std::uintptr_t (*)(uint32_t interface_id, int function_number);
// Arms a jump buffer (selector 0x314). Kept for the record layout; guarded calls do the arming.
using SetJumpService = int (*)(int selector, JumpBuffer* buffer);

struct ModuleGlobals {
  CrossModuleDispatcher cross_module_dispatcher = nullptr;
  uint8_t safe_division_flag = 0;  // 0 in this host: plain division
  SetJumpService set_jump_service = nullptr;
  void (*function_prologue)() = nullptr;
  const uint8_t* char_class_table = nullptr;  // bit 4 (0x10) of an entry marks a decimal digit
  uint16_t fpu_control_words[4] = {0xffff, 0x1372, 0x1b7f, 0x177f};
};

using ImageEntry = int (*)(void* module_handle, int reason, void* reserved);
using BindRoutine = int (*)(std::uintptr_t value, ModuleEntryReply* reply);

struct ModuleControlBlock;

struct ModuleIdentificationBlock {
  uint32_t zero0 = 0;
  char marker[4];  // "PIDB"
  ImageEntry image_entry;
  uint32_t all_ones0 = 0xffffffff;
  uint8_t zero1[14] = {};
  char release[16];  // release text of the host, no terminator
  uint8_t zero2[10] = {};
  ModuleGlobals* globals;
  uint32_t all_ones1 = 0xffffffff;
  uint8_t zero3[20] = {};
  const ModuleControlBlock* control_block;
};

struct ModuleControlBlock {
  uint32_t zero0 = 0;
  char marker[12];  // "MCB" and nine blanks
  BindRoutine bind_routine;
  uint32_t zero1 = 0;
  uint8_t host_constants[22];
  uint32_t all_ones = 0xffffffff;
  const uint32_t* word92_address;  // address of word92 below
  const ModuleIdentificationBlock* identification;
  uint8_t zero2[22] = {};
  char name[8];  // upper case, zero-padded
  uint32_t zero3 = 0;
  uint32_t word92;  // 0x2426 (voqocube 0x2419)
  uint32_t zero4 = 0;
};

struct InterfaceDescriptor {
  ModuleGlobals* owner;
  const std::uintptr_t* vector;  // word 0 = count, word n = function n
  std::uintptr_t zero = 0;
};

// Host return codes of the module services.
inline constexpr long kHostModuleNotFound = 0x80000601L;
inline constexpr long kHostModuleSymbolMissing = 0x80000602L;
inline constexpr long kHostModuleBadBlock = 0x80000603L;
inline constexpr long kHostModuleImageEntryFailed = 0x80000604L;
inline constexpr long kHostModuleBindFailed = 0x80000605L;
inline constexpr long kHostInterfaceNotRegistered = 0x80000606L;
inline constexpr long kHostBadArgument = 0x80000607L;
inline constexpr long kHostOutOfMemory = 0x80000103L;

// Fills a module's globals; called by its image entry. Returns 0.
int visetupds(ModuleGlobals* globals, void* module_handle, int reason, const char* name8);

// Loads module name8 (8 characters, blank-padded) and binds it. With a non-zero interface_id the
// interface must be registered afterwards. level is accepted and not used. 0 or a host code;
// kHostOutOfMemory when the module could not be mapped for lack of address space, with what ran out
// noted (host_note_out_of_memory) for the job's message.
long viinstl(uint32_t interface_id, const char* name8, int level);

// Why the last viinstl of this process failed, in words for a user: the file that was looked for
// and where, or what the loader said. Empty after a success.
std::string host_module_failure();

// Registers and removes interface vectors. 0, or a host code.
int viexprt(uint32_t interface_id, const InterfaceDescriptor* descriptor);
int videprt(uint32_t interface_id);

// Copies count routines into storage (a class module's method vector). 0, or a host code.
int vidnv2g(const MethodRoutine* routines, MethodRoutine* storage, int count);

// The dispatcher every module's globals point to.
std::uintptr_t host_dispatch(uint32_t interface_id, int function_number);

// Word 0 (the count) of the vector registered under interface_id, or 0 when none is.
std::uintptr_t host_interface_word_count(uint32_t interface_id);
// The vector registered under interface_id (word 0 the count), or null when none is: a caller that
// keeps functions it resolved can tell whether the vector is still the same.
const std::uintptr_t* host_interface_vector(uint32_t interface_id);

// Method vector a loaded class module handed back, or null when the module is not loaded or
// registers an interface instead.
const MethodVector* host_module_methods(std::string_view name);

// Where modules are found: VOQHOST_MODULE_PATH (colon-separated) and then the build's module dir.
// Tests may add directories; the file is <lower-case name>.so.
void host_add_module_dir(const std::string& dir);
// The directories searched, in order.
std::vector<std::string> host_module_dirs();

// Test hooks: make viexprt fail with a host code (0 = normal).
void host_fail_viexprt(long code);
