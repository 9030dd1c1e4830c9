// How class modules reach the engine: load it on demand, then call its functions through the
// host's dispatcher.
#pragma once

#include "voqtrie/engine_interface.h"

// Loads module name8 and checks that interface_id is registered. 0, or the host's code, which has
// then been logged once with yprlog.
long module_load(uint32_t interface_id, const char* name8);

// Loads voqtrie and binds its interface (harmless when already loaded). 0, or the host's code,
// which has then been logged once with yprlog; the caller's method fails with its own code.
long engine_load();

// The engine's functions as typed pointers, resolved through the dispatcher. Null members until the
// engine is loaded.
struct EngineCalls {
  decltype(&engine_insert_item) insert_item;
  decltype(&engine_find_item) find_item;
  decltype(&engine_consolidate) consolidate;
  decltype(&engine_close) close;
  decltype(&engine_create) create;
  decltype(&engine_new_item) new_item;
  decltype(&engine_merge_into) merge_into;
  decltype(&engine_open_stored) open_stored;
  decltype(&engine_reset) reset;
  decltype(&engine_convert_currency) convert_currency;
  decltype(&engine_remove_member) remove_member;
  decltype(&engine_copy_computed) copy_computed;
  decltype(&engine_collect_combinations) collect_combinations;
  decltype(&engine_write_dataset) write_dataset;
  decltype(&engine_write_dataset_ordered) write_dataset_ordered;
};

// Resolves every function; call after engine_load succeeded.
EngineCalls engine_calls();
