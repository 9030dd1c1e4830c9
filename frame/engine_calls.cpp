#include "engine_calls.h"

#include "frame.h"
#include "voqhost/messages.h"

long module_load(uint32_t interface_id, const char* name8) {
  long code = viinstl(interface_id, name8, 2);
  if (code != 0) yprlog(code);
  return code;
}

long engine_load() {
  return module_load(ENGINE_INTERFACE_ID, "VOQTRIE ");
}

EngineCalls engine_calls() {
  auto fn = [](int n) {
    return module_globals.cross_module_dispatcher
               ? module_globals.cross_module_dispatcher(ENGINE_INTERFACE_ID, n)
               : 0;
  };
  EngineCalls c;
  c.insert_item = reinterpret_cast<decltype(c.insert_item)>(fn(kEngineInsertItem));
  c.find_item = reinterpret_cast<decltype(c.find_item)>(fn(kEngineFindItem));
  c.consolidate = reinterpret_cast<decltype(c.consolidate)>(fn(kEngineConsolidate));
  c.close = reinterpret_cast<decltype(c.close)>(fn(kEngineClose));
  c.create = reinterpret_cast<decltype(c.create)>(fn(kEngineCreate));
  c.new_item = reinterpret_cast<decltype(c.new_item)>(fn(kEngineNewItem));
  c.merge_into = reinterpret_cast<decltype(c.merge_into)>(fn(kEngineMergeInto));
  c.open_stored = reinterpret_cast<decltype(c.open_stored)>(fn(kEngineOpenStored));
  c.reset = reinterpret_cast<decltype(c.reset)>(fn(kEngineReset));
  c.convert_currency = reinterpret_cast<decltype(c.convert_currency)>(fn(kEngineConvertCurrency));
  c.remove_member = reinterpret_cast<decltype(c.remove_member)>(fn(kEngineRemoveMember));
  c.copy_computed = reinterpret_cast<decltype(c.copy_computed)>(fn(kEngineCopyComputed));
  c.collect_combinations = reinterpret_cast<decltype(c.collect_combinations)>(fn(kEngineCollectCombinations));
  c.write_dataset = reinterpret_cast<decltype(c.write_dataset)>(fn(kEngineWriteDataset));
  c.write_dataset_ordered =
      reinterpret_cast<decltype(c.write_dataset_ordered)>(fn(kEngineWriteDatasetOrdered));
  return c;
}
