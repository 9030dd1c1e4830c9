// The method table of the compute class: the only list of its methods.
#include "compute_class.h"

namespace voq::compute {

// These declarations must stay outside the unnamed namespace below: inside it they would name
// separate functions local to this unit, and the definitions, such as the one in
// compile_methods.cpp, would not match. compute_method is absent because compute_class.h declares
// it.
int compile_formula_method(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int compute_init(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int compute_term(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int get_formula_text(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int free_formula_method(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int rename_formula_member_method(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int evaluate_formula_method(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int define_formula_method(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int delete_formula_method(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int delete_structures_method(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int check_dependencies_method(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int formula_display_text_method(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int write_form_method(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);

namespace {

// The first field is the slot number, and the rows run from 0 to 13 in the order of the slot list
// in compute_class.h. A new method needs a row here, a declaration above and a larger
// kComputeSlotCount. A handler is given to bounded as a template argument, so a row holds the
// address of that instantiation, not of the handler itself.
const MethodEntry kMethods[] = {
    {0, "_COMPILE_FORMULA_", &bounded<&compile_formula_method>},
    {1, "_INIT_", &bounded<&compute_init>},
    {2, "_GET_FORMULA_TEXT_", &bounded<&get_formula_text>},
    {3, "_COMPUTE_", &bounded<&compute_method>},
    {4, "_TERM_", &bounded<&compute_term>},
    {5, "_GET_FORMULA_DISPLAY_TEXT_", &bounded<&formula_display_text_method>},
    {6, "_FREE_FORMULA_", &bounded<&free_formula_method>},
    {7, "_EVALUATE_FORMULA_", &bounded<&evaluate_formula_method>},
    {8, "_WRITE_FORM_", &bounded<&write_form_method>},
    {9, "_DEFINE_FORMULA_", &bounded<&define_formula_method>},
    {10, "_DELETE_FORMULA_", &bounded<&delete_formula_method>},
    {11, "_DELETE_DEP_STRUCTS_", &bounded<&delete_structures_method>},
    {12, "_CHECK_DEPENDENCIES_", &bounded<&check_dependencies_method>},
    {13, "_RENAME_FORMULA_MEMBER_", &bounded<&rename_formula_member_method>},
};

}  // namespace

// The span refers to a static array, so it stays valid after the call. Its length follows the
// rows.
std::span<const MethodEntry> compute_class_methods() {
  return kMethods;
}

}  // namespace voq::compute
