// Registers the list service (0x300e9) and the method service (0x300ea) with the dispatcher, so a
// module may reach them by (interface id, function number) like any other interface. Modules that
// link the host call the functions directly; both roads lead to the same code.
#include <cstdint>

#include "voqhost/lists.h"
#include "voqhost/modules.h"
#include "voqhost/objects.h"

namespace {

// Function pointers of any signature become plain integers here, so that one array can hold them
// all; whoever takes an entry out must cast it back to the function's own type before the call.
template <class F>
std::uintptr_t word(F f) {
  return reinterpret_cast<std::uintptr_t>(f);
}

// The descriptors hold the addresses of this object's own arrays, so it must stay where it was
// built: a copy's descriptors would still point into the first object.
struct ServiceVectors {
  // Zero-filled, so a function number without an assignment below reads as 0 instead of a stray
  // address.
  std::uintptr_t lists[170] = {};
  std::uintptr_t methods[26] = {};
  InterfaceDescriptor list_descriptor{nullptr, lists, 0};
  InterfaceDescriptor method_descriptor{nullptr, methods, 0};

  ServiceVectors() {
    // Element 0 holds the table's length, itself included: 170 here and 26 for methods. A function
    // number is thus used as the index directly, and a new highest number needs a longer array.
    lists[0] = sizeof lists / sizeof lists[0];
    lists[59] = word(&host_list_clear);
    lists[60] = word(&host_list_copy);
    lists[61] = word(&host_list_delete);
    lists[63] = word(&host_list_delete_item);
    lists[66] = word(&host_list_delete_by_id);
    lists[69] = word(&host_list_get_named_char);
    lists[70] = word(&host_list_get_named_number);
    lists[71] = word(&host_list_get_named_integer);
    lists[72] = word(&host_list_get_named_sublist);
    lists[75] = word(&host_list_insert_empty);
    lists[76] = word(&host_list_insert_char);
    lists[77] = word(&host_list_insert_number);
    lists[78] = word(&host_list_insert_integer);
    lists[79] = word(&host_list_insert_sublist);
    lists[82] = word(&host_object_record);
    lists[83] = word(&host_list_item_node);
    lists[85] = word(&host_list_get_char);
    lists[86] = word(&host_list_get_number);
    lists[88] = word(&host_list_get_sublist);
    lists[94] = word(&host_list_create);
    lists[95] = word(&host_list_get_item_name);
    lists[96] = word(&host_list_record);
    lists[109] = word(&host_list_set_char);
    lists[116] = word(&host_list_set_named_char);
    lists[117] = word(&host_list_set_named_number);
    lists[118] = word(&host_list_set_named_integer);
    lists[119] = word(&host_list_set_named_sublist);
    lists[124] = word(&host_list_find_char);
    lists[127] = word(&host_list_find_integer);
    lists[128] = word(&host_list_find_name);
    lists[132] = word(&host_list_item_type);
    lists[134] = word(&host_predefined_method_name);
    lists[146] = word(&host_list_node_text);
    lists[165] = word(&host_list_replace_text);
    methods[0] = sizeof methods / sizeof methods[0];
    methods[14] = word(&host_method_pass_to_parent);
    methods[16] = word(&host_method_get_arguments);
    using SendByName =
        int (*)(TaskAnchor*, HostEnvironment*, HostObject*, int, const char*, int32_t, CallContext*, ...);
    // The cast fixes one exact signature before word deduces F, which it could not do from an
    // overloaded name.
    methods[17] = word(static_cast<SendByName>(&host_method_send));
    methods[20] = word(&host_class_instantiate);
    methods[21] = word(&host_class_load);
    methods[24] = word(&host_method_set_number);
    methods[25] = word(&host_method_set_char);
    // Registration comes last, once both tables are filled.
    viexprt(kHostListServiceId, &list_descriptor);
    viexprt(kHostMethodServiceId, &method_descriptor);
  }
};

// Building this object during static initialisation is what registers both services. It lives
// until the program ends, so the addresses given to viexprt stay valid.
const ServiceVectors g_services;

}  // namespace
