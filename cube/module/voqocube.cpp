// The voqocube deliverable: its frame records and the bind routine that registers the ZELL Model
// class and its facts for the table viewer, and hands the host its method vector.
#include "cube/object/method_table.h"
#include "cube/viewer/viewer_heading.h"
#include "frame.h"

int module_control_entry(std::uintptr_t value, ModuleEntryReply* reply) {
  voq::cube::register_viewer_facts();
  return voq::bind_class(voq::cube::kZellClass, voq::cube::kZellMethods, value, reply);
}

VOQ_DEFINE_MODULE(VOQOCUBE, &module_control_entry, 0x04, 0x2419);
