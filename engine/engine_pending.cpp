// Engine functions whose implementation has not been written yet. Each fails through the error
// jump, so a caller never mistakes the missing function for a result.
#include "voqhost/jump.h"
#include "voqhost/messages.h"
#include "voqtrie/engine_interface.h"

namespace {
[[noreturn]] void not_built(const char* name) {
  ypslog("%s is not available in this build of the engine.\n", name);
  vtlgjmp(nullptr, -1);
}
}  // namespace

TrieItem* engine_insert_item(tcb*, TrieItem**) { not_built("engine_insert_item"); }
TrieItem* engine_find_item(tcb*, TrieItem**) { not_built("engine_find_item"); }
int engine_consolidate(tcb*, FdbDimension*, FdbDimension*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                       int32_t, OutputDataSet*, int32_t, HostPool*) {
  not_built("engine_consolidate");
}
void engine_close(tcb*) { not_built("engine_close"); }
tcb* engine_create(int32_t, int32_t, int32_t, int32_t, NodePool*) { not_built("engine_create"); }
TrieItem* engine_new_item(tcb*, int32_t, int32_t) { not_built("engine_new_item"); }
void engine_merge_into(tcb*, tcb*, FdbDimension*, int32_t, int32_t) { not_built("engine_merge_into"); }
void engine_open_stored(tcb*, int32_t, double, double, double) { not_built("engine_open_stored"); }
void engine_reset(tcb*) { not_built("engine_reset"); }
int engine_convert_currency(tcb*, tcb**, const CurrencyConversion*) { not_built("engine_convert_currency"); }
void engine_remove_member(tcb*, int32_t, int32_t) { not_built("engine_remove_member"); }
void engine_copy_computed(tcb*, tcb*, void*) { not_built("engine_copy_computed"); }
void engine_collect_combinations(tcb*, HostPool*, const int32_t*, int32_t* const*, int32_t, int32_t) {
  not_built("engine_collect_combinations");
}
int engine_write_dataset(tcb*, FdbDimension*, OutputDataSet*) { not_built("engine_write_dataset"); }
int engine_write_dataset_ordered(tcb*, FdbDimension*, OutputDataSet*, HostList*, HostList*) {
  not_built("engine_write_dataset_ordered");
}
