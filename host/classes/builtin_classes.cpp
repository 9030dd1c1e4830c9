// Registers the host's own classes and the host service vectors in the dispatcher.
#include "builtin_classes.h"

namespace voq::host {
void forget_font_state(int32_t object_id);
void forget_viewer_state(int32_t object_id);

void forget_object_state(int32_t object_id) {
  forget_font_state(object_id);
  forget_viewer_state(object_id);
}
}  // namespace voq::host

void host_register_builtin_classes() {
  host_class_register(voq::host::parent_class_spec());
  host_class_register(voq::host::font_class_spec());
  host_class_register(voq::host::viewer_class_spec());
  host_class_register(voq::host::program_class_spec());
  // Classes the modules name by catalog entry, and the module that defines each.
  host_class_catalog_add("ZUZIDUD.QUP.ZELL_M", "VOQOCUBE");
  host_class_catalog_add("ZUZIDUD.QJCLASS.SUMDATA", "VOQOSUMD");
  host_class_catalog_add("VOQ.CLASS.CONSOBJ", "VOQOCONS");
  host_class_catalog_add("VOQ.CLASS.COMPUTE", "PLANCLS");
  host_class_catalog_add("VOQ.CLASS.CONSMODEL", "VOQOCONM");
}
