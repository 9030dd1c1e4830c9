// Object set-up and end of the Consolidation Model (_INIT_, _TERM_), and the two methods that do no
// work (_NOT_AVAILABLE_ and the empty method).
//
// State owned: the ConsolidationModelRecord itself, the model pool, the two compute lists, the
// table attribute record and the font object. Invariants:
//  1. The class-instance header's instance word holds a record only while the record is fully set
//     up; a failure part-way through _INIT_ releases what was made and clears the word, so no
//     method ever runs on a half-built record.
//  2. _TERM_ runs once: flag 0x80 guards against re-entry (a viewer reacting to _DETACH_); a failed
//     parent end clears the flag again and leaves the record as it was.
#include <cstring>

#include "methods.h"
#include "model_internal.h"
#include "voqhost/messages.h"

namespace voq::model {
namespace {

constexpr const char* kFontClass = "ZUZIDUD.QJCLASS.FONT";

// Frees the record and everything _INIT_ made for it (also a part-made record).
void free_record(HostObject* object, ConsolidationModelRecord* model, TaskAnchor* anchor) {
  for (int32_t id : {model->compute_name_list_id, model->compute_id_list_id})
    if (HostListRecord* list = host_list_record(id, anchor)) host_list_delete(list, 0, anchor);
  release_table(model);
  if (model->pool != nullptr) ympoold(model->pool);
  model->pool = nullptr;
  if (object->frame != nullptr && object->frame->instance_header != nullptr)
    object->frame->instance_header->instance = nullptr;
  if (model->environment != nullptr && model->environment->instance == model)
    model->environment->instance = nullptr;
  model->~ConsolidationModelRecord();
  ymfree(model);
}

int init_failed(HostObject* object, ConsolidationModelRecord* model, TaskAnchor* anchor) {
  ypmlog(voq::msg146::kOutOfMemory);
  free_record(object, model, anchor);
  return -1;
}

}  // namespace

int model_init(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2) {
  MethodFrame frame(context);
  TaskAnchor* anchor = frame.anchor();
  // A parent that failed leaves the object without a record; later methods report 146/476.
  if (pass_to_parent(frame.context(), anchor, object, p1, p2) != 0) return 0;

  void* block = ymalloc(kGeneralPool, sizeof(ConsolidationModelRecord), kYmZero);
  if (block == nullptr) {
    ypmlog(voq::msg146::kOutOfMemory);
    return -1;
  }
  auto* model = new (block) ConsolidationModelRecord();
  HostEnvironment* environment =
      frame.environment() != nullptr ? frame.environment()->environment_handle : nullptr;
  model->environment = environment;
  model->object = object;
  model->multiplier = 1.0;

  model->pool = ympoolc(10240, 5120, 0);
  if (model->pool == nullptr) return init_failed(object, model, anchor);
  model->format_width = 32;
  model->format_decimals = 2;
  HostListRecord* list = nullptr;
  model->compute_name_list_id = host_list_create(&list, anchor, 'L');
  if (list == nullptr) return init_failed(object, model, anchor);
  model->compute_id_list_id = host_list_create(&list, anchor, 'L');
  if (list == nullptr) return init_failed(object, model, anchor);
  model->table_attributes =
      static_cast<AttributeRecord*>(ymalloc(model->pool, sizeof(AttributeRecord), kYmZero));
  if (model->table_attributes == nullptr) return init_failed(object, model, anchor);
  new (model->table_attributes) AttributeRecord();
  model->flags |= kModelProtectLabels | kModelProtectData;
  host_list_set_named_char(object, "Y", 1, "PROTECT_DATA", 12);
  host_list_set_named_char(object, "Y", 1, "PROTECT_LABELS", 14);

  // The record is complete: from here on the object has it.
  object->frame->instance_header->instance = model;
  if (environment != nullptr) environment->instance = model;

  int32_t class_id = 0;
  HostClass* font_class = nullptr;
  if (host_class_load(kFontClass, static_cast<int32_t>(std::strlen(kFontClass)), anchor,
                      anchor != nullptr ? anchor->class_load_word : 0, &class_id, &font_class) != 0) {
    show_pending_message(anchor);
    ypmlog(voq::msg583::kFontClassNotLoaded);
    return 0;
  }
  model->font_class = font_class;
  model->font_object_id = host_class_instantiate(environment, host_list_record(class_id, anchor),
                                                 static_cast<double>(object->number));
  if (model->font_object_id == 0) {
    show_pending_message(anchor);
    ypmlog(voq::msg583::kFontObjectNotCreated);
  }
  return 0;
}

int model_term(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2) {
  MethodFrame frame(context);
  TaskAnchor* anchor = frame.anchor();
  // No record (a failed parent set-up, or an _INIT_ that failed part-way): the object still ends
  // through its parent, so that it does not live on unusable.
  if (model_of(object) == nullptr) return pass_to_parent(frame.context(), anchor, object, p1, p2);
  ConsolidationModelRecord* model = frame.model(object);
  if ((model->flags & kModelTerminating) != 0) return 0;
  model->flags |= kModelTerminating;

  // Viewers are told once; a viewer whose reaction sends _TERM_ again meets the guard above.
  const int32_t viewers = model->viewer_count;
  model->viewer_count = 0;
  for (int32_t i = 0; i < viewers; ++i) {
    HostObject* viewer = host_object_record(model->viewer_ids[i]);
    if (viewer != nullptr && (viewer->flags & kObjectAcceptsMethods) != 0) send_method(viewer, "_DETACH_");
  }
  for (int32_t& id : model->compute_object_ids) {
    if (HostObject* compute = host_object_record(id)) host_object_terminate(compute);
    id = 0;
  }
  for (int32_t* id : {&model->compute_name_list_id, &model->compute_id_list_id}) {
    if (HostListRecord* list = host_list_record(*id, anchor)) host_list_delete(list, 0, anchor);
    *id = 0;
  }

  const int parent = pass_to_parent(frame.context(), anchor, object, p1, p2);
  if (parent != 0) {
    model->flags &= ~kModelTerminating;
    return parent;
  }
  const int32_t font = model->font_object_id;
  free_record(object, model, anchor);
  if (HostObject* font_object = host_object_record(font)) {
    const char* terminate = host_predefined_method_name(anchor, kPredefinedTerminate);
    CallContext block;
    block.environment = frame.environment();
    if (terminate != nullptr)
      host_method_send(anchor, nullptr, font_object, kSendByName, terminate, kPredefinedNameLength, &block);
  }
  return 0;
}

int not_available(CallContext*, HostObject* object, uintptr_t, uintptr_t) {
  const ConsolidationModelRecord* model = model_of(object);
  if (model == nullptr || !model->replaying_stored_attributes) ypmlog(voq::msg583::kNotAvailable);
  return -1;
}

int empty_method(CallContext*, HostObject*, uintptr_t, uintptr_t) {
  return 0;
}

}  // namespace voq::model
