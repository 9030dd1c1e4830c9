// The computed-value program, model side: variables and data image, frames and the task's frame
// slot cache, and the exchange of one cell's values. A cell's runs (nested ones included) are
// program_runs.cpp, _SET_SOURCE_ program_source.cpp, the cells of computed values computed_cells.cpp.
//
// State owned here: model->program_image (size program_image_size), model->program_variables
// (the parent's variable table), model->run_depth (runs in progress, at most kMaxProgramRuns).
// Invariants: run_depth is 0 between runs; the parent's kProgramRunning flag is set exactly while
// exchange_program_data runs; the parent's save stack fill is what it was before each run.
#include "cube/computed/computed_program.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "cube/object/method_table.h"
#include "voqhost/interrupt.h"
#include "voqhost/memory.h"
#include "voqhost/message_severity.h"
#include "voqhost/messages.h"
#include "voqhost/modules.h"
#include "voqhost/strings.h"

namespace voq::cube {

namespace {

// The class-variable names of a model: VALUE, BLANK_OK and STRING follow the descriptors.
struct ResultVariable {
  const char* name;
  uint32_t flags;
  int16_t length;
};
// The order matters to declare_program_columns: the first two entries go to offsets 0 and 8 of the
// image, the third behind the last class variable. All three are outputs, so a run starts with
// them missing or blank.
constexpr ResultVariable kResults[3] = {{"VALUE", kProgramVariableNumeric | kProgramVariableOutput, 8},
                                        {"BLANK_OK", kProgramVariableNumeric | kProgramVariableOutput, 8},
                                        {"STRING", kProgramVariableOutput, kProgramField}};

void name_record(ProgramVariableRecord& r, const char* name, int32_t length) {
  vzstmov(r.name, 8, name, length);
  // The length is held at 0 or above, as prepare_program_frame passes it on when it looks the
  // variable up by name.
  r.name_length = static_cast<int16_t>(std::max(0, vzstrip(r.name, 8)));
}

// Stored numbers are doubles cut to their 3 to 8 most significant bytes.
double stored_to_double(const char* data, int32_t length) {
  if (length >= 8) {
    double v;
    std::memcpy(&v, data, 8);
    return v;
  }
  // Fewer than 3 bytes cannot hold a stored number, so the value reads as missing.
  if (length < 3) return host_missing_value();
  unsigned char bytes[8] = {};
  // The kept bytes fill the high end of a little-endian double and the rest stays zero. With
  // length 3 they land in bytes 5 to 7: sign, exponent and the top 12 mantissa bits, so 1.5 comes
  // back exact.
  std::memcpy(bytes + 8 - length, data, static_cast<std::size_t>(length));
  double v;
  std::memcpy(&v, bytes, 8);
  return v;
}

void double_to_stored(double v, char* data, int32_t length) {
  if (length >= 8) {
    std::memcpy(data, &v, 8);
    return;
  }
  if (length < 1) return;
  unsigned char bytes[8];
  std::memcpy(bytes, &v, 8);
  // Mirror of stored_to_double: the low-order bytes are cut off, not rounded, so a value that
  // needs more mantissa bits than the length holds loses precision on its way to the image.
  std::memcpy(data, bytes + 8 - length, static_cast<std::size_t>(length));
}

// Moves a value into a binding's data: numbers as 8 bytes, texts blank-padded or cut, and the
// rest of the binding blank.
void move_into_binding(ProgramBinding* b, const char* bytes, int32_t length) {
  // A length of 0 blanks the whole binding, which exchange_program_data uses for the status
  // variable.
  vzstmov(b->data, b->length, bytes, std::min(length, b->length));
}

// One busy work area is enough to hold the slot; a slot without areas counts as free.
bool slot_in_use(const FrameSlot* slot) {
  for (const RuntimeWorkArea* a = slot->work_areas; a != nullptr; a = a->next)
    if (a->flags & kWorkAreaInUse) return true;
  return false;
}

bool task_may_cache(TaskAnchor* anchor) {
  if (anchor == nullptr || (anchor->runtime_flags & kTaskNoSlotCache) != 0) return false;
  // The host's task chain stands for the task control blocks.
  TaskChainEntry** chain = yytggcb(8);
  // The calling task's own chain entry decides. A task with no entry, or a host with no chain, may
  // cache.
  for (TaskChainEntry* e = chain != nullptr ? *chain : nullptr; e != nullptr; e = e->next)
    if (e->task_handle == vtself()) return (e->control_flags & kTaskControlNoSlotCache) == 0;
  return true;
}

// Takes the parent's work area: a frame slot of the task's cache, or a lone one.
void take_work_area(ProgramParentData* p, ProgramImage* image) {
  TaskAnchor* anchor = host_current_task();
  TaskRuntimeState* t = host_task_runtime_state(anchor);
  // This function reports no failure: the caller looks at p->work_area and creates the frame
  // without an area when it is still null.
  if (t == nullptr) return;
  if (t->slot_limit > 0) image->flags |= kImageSlotCache;
  // The sign of slot_limit picks the mode: positive is a fixed number of slots, negative a ring
  // that grows and whose magnitude is its present size, and 0 means no caching.
  const bool caching = (image->flags & kImageSlotCache) != 0 && t->slot_limit != 0 && task_may_cache(anchor);
  FrameSlot* slot = nullptr;
  if (!caching) {
    image->flags &= ~kImageSlotCache;
  } else {
    if (t->ring == nullptr) {
      auto* ring = static_cast<FrameSlotRing*>(ymalloc(t->pool, sizeof(FrameSlotRing), kYmZero));
      if (ring == nullptr) return;
      new (ring) FrameSlotRing();
      // A growing ring starts at one growth step, whatever negative limit was set before.
      if (t->slot_limit < 0) t->slot_limit = -kSlotGrowth;
      if (grow_frame_slots(std::abs(t->slot_limit), t->pool, ring) != 0) {
        ymfree(ring);
        return;
      }
      t->ring = ring;
    }
    FrameSlotRing* ring = t->ring;
    int32_t index = -1;
    // Slots that were not handed out yet go first, in index order: with limit 4 and used 2, index
    // becomes 2 and used 3.
    if (ring->used < std::abs(t->slot_limit)) {
      index = ring->used++;
    } else if (t->slot_limit < 0) {
      const int32_t count = ring->used + kSlotGrowth;
      if (grow_frame_slots(count, t->pool, ring) != 0) return;
      // The limit is moved only after the ring has grown, so its magnitude keeps matching the
      // slots that exist. A growing ring takes new slots and does not recycle old ones.
      t->slot_limit = -count;
      index = ring->used++;
    } else {
      // Least recently used first: from the tail backwards, a slot none of whose areas is in use.
      int32_t at = ring->tail;
      for (int32_t k = 0; k < t->slot_limit; ++k, at = ring->slots[at]->previous) {
        if (!slot_in_use(ring->slots[at])) {
          index = at;
          break;
        }
      }
      // With every slot busy the parent does without the cache: the flag is cleared and the lone
      // slot below is used.
      if (index < 0) {
        image->flags &= ~kImageSlotCache;
      } else {
        // A recycled slot still carries its former user's areas and buffers. They are freed and
        // nulled here, before image_copy is allocated again for this parent's image size.
        FrameSlot* reused = ring->slots[index];
        for (RuntimeWorkArea* a = reused->work_areas; a != nullptr;) {
          RuntimeWorkArea* next = a->next;
          host_runtime_free_work_area(anchor, a);
          a = next;
        }
        reused->work_areas = nullptr;
        for (void** buffer : {&reused->buffer52, &reused->buffer48, &reused->image_copy}) {
          ymfree(*buffer);
          *buffer = nullptr;
        }
      }
    }
    if (index >= 0) {
      slot = ring->slots[index];
      p->work_area = slot;
      // The ring is turned, not relinked: the slot taken becomes the head and its predecessor the
      // tail. In a fresh ring of four, taking slot 2 gives head 2 and tail 1.
      ring->head = index;
      ring->tail = slot->previous;
      slot->image_copy = ymalloc(t->pool, static_cast<std::size_t>(std::max(p->image_size, 1)), kYmZero);
      if (slot->image_copy == nullptr) return;
    }
  }
  // Reached with no area when caching is off or no slot was free. The lone slot is not part of any
  // ring, and no image_copy is allocated for it.
  if (p->work_area == nullptr) {
    auto* lone = static_cast<FrameSlot*>(ymalloc(t->pool, sizeof(FrameSlot), kYmZero));
    if (lone == nullptr) return;
    p->work_area = new (lone) FrameSlot();
  }
  p->work_area->image_size = p->image_size;
}

// Numbers from kRuntimeVariableBase up do not stand for labels, so a name found there counts as
// absent.
int16_t find_label(RuntimeFrame* frame, const char* name) {
  const int32_t n = host_runtime_find_label(frame, name, static_cast<int32_t>(std::strlen(name)), 0);
  return static_cast<int16_t>(n >= kRuntimeVariableBase ? kRuntimeAbsent : n);
}

}  // namespace

// The task's pending host message is shown when it holds text, else forgotten.
void put_out_pending_message(TaskAnchor* anchor) {
  if (anchor == nullptr) return;
  // Only the first character is tested: a message that starts with a blank or a NUL counts as
  // empty, and just its word is cleared.
  if (anchor->pending_message != nullptr && anchor->pending_message[0] != ' ' &&
      anchor->pending_message[0] != '\0')
    host_show_pending_message(0, 0);
  else
    anchor->pending_message_word = 0;
}

ProgramParentData* program_parent(ZellModelRecord* model) {
  return model != nullptr ? host_program_parent_data(model->object) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Frames

int grow_frame_slots(int32_t count, HostPool* pool, FrameSlotRing* ring) {
  // ring->used serves as the old size, so the ring may grow only while it is new or all its slots
  // have been handed out; otherwise the links below would cover slots already in place.
  const int32_t old = ring->used;
  if (count <= old) return 0;
  // The ring holds pointers to slots: growing it moves no slot that a parent points at.
  auto* slots = static_cast<FrameSlot**>(
      ymrealc(pool, ring->slots, -1, static_cast<std::size_t>(count) * sizeof(FrameSlot*), kYmZero));
  if (slots == nullptr) return kSlotsNotGrown;
  ring->slots = slots;
  for (int32_t i = old; i < count; ++i) {
    // A slot already present comes from an earlier call that ran out of memory halfway. It is
    // kept, since ring->slots was stored before the slots were allocated.
    if (slots[i] != nullptr) continue;
    auto* slot = static_cast<FrameSlot*>(ymalloc(pool, sizeof(FrameSlot), kYmZero));
    if (slot == nullptr) return kSlotsNotGrown;
    slots[i] = new (slot) FrameSlot();
  }
  for (int32_t i = old; i < count; ++i) {
    slots[i]->next = i + 1;
    slots[i]->previous = i - 1;
    slots[i]->free_mark = 1;
  }
  // The new slots are spliced in between the old tail and the head. Growing from 4 to 8 with head
  // 3 and tail 2 gives the order 2, 4, 5, 6, 7, 3, and 7 becomes the tail.
  slots[ring->head]->previous = count - 1;
  slots[count - 1]->next = ring->head;
  if (old > 0) {
    slots[old]->previous = ring->tail;
    slots[ring->tail]->next = old;
  }
  ring->tail = count - 1;
  return 0;
}

// Loads the image, creates the frame if the parent has none, then binds data and looks up labels
// and variables. A later call keeps the frame but repeats the binding and the lookups. The result
// is 0 or one of the kFrame codes, which tells the step that failed.
int prepare_program_frame(HostEnvironment*, ProgramParentData* p, int, int) {
  if (p == nullptr || p->image == nullptr) return kFrameNoImage;
  ProgramImage* image = p->image;
  if (image->flags & kImageInUse) return kFrameImageBusy;
  if (viinstl(kHostRuntimeInterfaceId, host_component_module_name(kHostRuntimeComponent), 1) != 0)
    return kFrameNoRuntime;
  p->load_word = 4;
  if (host_runtime_load_image(image, p, p->source != nullptr ? p->source->word4 : 0, 1) != 0)
    return kFrameNoLoad;
  FrameDescription description;
  description.parent = p;
  description.word2 = p->description_word;
  if (p->frame == nullptr) {
    if (p->state_flags & kProgramUseSlotCache) {
      take_work_area(p, image);
      if (p->work_area != nullptr) {
        description.work_area = p->work_area;
        // The area has to be filled before the frame is created, because host_runtime_create_frame
        // receives it through the description.
        std::copy(std::begin(p->work_words), std::end(p->work_words), p->work_area->words);
        image->flags &= ~kImageFlag200;
      }
    }
    p->frame = host_runtime_create_frame(image, 0, 0, p->source != nullptr ? p->source->word44 : 0,
                                         p->source != nullptr ? p->source->word40 : 0, &description, 0);
    if (p->frame == nullptr) return kFrameNotCreated;
    host_runtime_frame_state(p->frame)->flags |= kFrameCreated;
  }
  host_runtime_set_owner(p->frame, p->bindings);
  int32_t count = 0;
  host_runtime_bind_data(p->frame, 2, p->data_area, &count);
  // DFINIT is preferred and FSEINIT is looked up only when it is absent; DFTERM and FSETERM below
  // pair up the same way.
  p->label_dfinit = find_label(p->frame, "DFINIT");
  if (p->label_dfinit < 0) p->label_dfinit = find_label(p->frame, "FSEINIT");
  p->label_dfterm = find_label(p->frame, "DFTERM");
  if (p->label_dfterm < 0) p->label_dfterm = find_label(p->frame, "FSETERM");
  p->label_init = find_label(p->frame, "INIT");
  p->label_main = find_label(p->frame, "MAIN");
  p->label_term = find_label(p->frame, "TERM");
  for (int32_t i = 0; i < p->variable_count; ++i) {
    ProgramVariableRecord& r = p->variables[i];
    // Variables skip find_label, which would turn numbers from kRuntimeVariableBase up into
    // absent. The length is clamped to the 8 bytes of the name field.
    r.program_number = static_cast<int16_t>(
        host_runtime_find_label(p->frame, r.name, std::clamp<int32_t>(r.name_length, 0, 8), 0));
  }
  return 0;
}

// Runs one label with the cell's values around it: saves the frame's arguments, moves the copy
// into the bindings, runs, restores the arguments, takes over state and message, and moves results
// back. After a run, 1 means that at least one variable was copied back.
int exchange_program_data(ProgramRunRequest* request, char* copy, int) {
  ProgramParentData* p = request->parent;
  RuntimeFrame* frame = request->frame;
  // Each return below has to clear this flag again, the early ones included.
  p->state_flags |= kProgramRunning;
  FrameArgumentBlock* block = frame != nullptr ? frame->arguments : nullptr;
  if (block != nullptr && block->record != nullptr) block->record->word4 = request->argument_word;
  host_runtime_set_char_value(frame, 1, kStatusBlank, 1);

  // The frame's argument entries go on the save stack for the time of the run. A parent without a
  // stack starts one here.
  const FrameArgumentBlock kept = block != nullptr ? *block : FrameArgumentBlock{};
  const int32_t pushed = std::max<int32_t>(kept.count, 0) * static_cast<int32_t>(sizeof(FrameArgumentEntry));
  // The stack grows one step at a time until the entries fit. If it cannot grow, the exchange ends
  // before anything is bound or run, with the reason in p->message.
  while (p->save_capacity - p->save_fill < pushed) {
    HostPool* pool = p->save_stack_pool != nullptr ? p->save_stack_pool : kGeneralPool;
    auto* grown =
        static_cast<char*>(ymrealc(pool, p->save_stack, p->save_stack != nullptr ? -1 : 0,
                                   static_cast<std::size_t>(p->save_capacity + kSaveStackStep), kYmZero));
    if (grown == nullptr) {
      const std::string text = ypmstr(msg293::kSaveStackFull);
      std::memset(p->message, 0, sizeof p->message);
      std::memcpy(p->message, text.data(), std::min<std::size_t>(text.size(), sizeof p->message - 1));
      p->state_flags &= ~kProgramRunning;
      return 1;
    }
    p->save_stack = grown;
    p->save_capacity += kSaveStackStep;
  }
  // Kept as an offset, not an address: a nested run may grow the stack and so move it before the
  // entries are read back.
  const int32_t pushed_at = p->save_fill;
  if (pushed > 0) std::memcpy(p->save_stack + pushed_at, kept.entries, static_cast<std::size_t>(pushed));
  p->save_fill += pushed;
  const uintptr_t word16 = frame != nullptr ? frame->word16 : 0;

  // Copy in.
  const auto inside = [&](const ProgramVariableRecord& r, int32_t length) {
    // Guards both directions: a field that does not lie wholly within the copy goes in as missing
    // or blank and is skipped on the way out.
    return r.data_offset >= 0 && length >= 0 && r.data_offset + length <= request->copy_size;
  };
  for (ProgramBinding* b = request->bindings; b != nullptr; b = b->next) {
    if (b->data == nullptr) continue;
    // Bindings without a record belong to the parent, not to the cell: its object, viewer and
    // status variables. Others of this kind keep their data.
    if (b->record == nullptr) {
      if (b->variable_number == p->object_variable) {
        const double word = p->object_word;
        move_into_binding(b, reinterpret_cast<const char*>(&word), 8);
      } else if (b->variable_number == p->viewer_variable) {
        // The id stays missing when there is no viewer, the lookup fails or the number found is 0.
        double id = host_missing_value();
        HostListRecord* viewer = p->viewer_object != 0 ? host_list_record(p->viewer_object) : nullptr;
        double item = 0;
        if (viewer != nullptr && host_list_get_named_number(viewer, "VIEWERID", 8, 1, 1, &item) == 0 &&
            item != 0)
          id = item;
        move_into_binding(b, reinterpret_cast<const char*>(&id), 8);
      } else if (b->variable_number == p->status_variable) {
        move_into_binding(b, "", 0);
      }
      continue;
    }
    const ProgramVariableRecord& r = *b->record;
    if ((r.flags & kProgramVariableNotBound) != 0 || copy == nullptr) continue;
    if (r.flags & kProgramVariableNumeric) {
      // Outputs go in as missing, so a program that does not assign VALUE yields missing and not
      // the number of the previous cell.
      double v = host_missing_value();
      if ((r.flags & kProgramVariableOutput) == 0 && inside(r, r.length))
        v = stored_to_double(copy + r.data_offset, r.length);
      move_into_binding(b, reinterpret_cast<const char*>(&v), 8);
    } else {
      char buffer[kProgramField];
      std::memset(buffer, ' ', sizeof buffer);
      // The buffer holds kProgramField bytes, so a longer record is cut here. It is blanked first,
      // which is also what an output text starts with.
      const int32_t length = std::clamp<int32_t>(r.length, 0, kProgramField);
      if ((r.flags & kProgramVariableOutput) == 0 && inside(r, length))
        std::memcpy(buffer, copy + r.data_offset, static_cast<std::size_t>(length));
      move_into_binding(b, buffer, length);
    }
  }

  // Without a frame, or with a negative label, nothing runs, but values are still moved in and
  // out.
  if (frame != nullptr && request->label >= 0) host_runtime_run_label(frame, request->label);

  if (block != nullptr) {
    *block = kept;
    if (pushed > 0) std::memcpy(kept.entries, p->save_stack + pushed_at, static_cast<std::size_t>(pushed));
    frame->word16 = word16;
  }
  // Dropping back to the offset, not subtracting, leaves the fill as it was before this run.
  p->save_fill = pushed_at;

  // A failed run copies nothing back, so the image keeps the values it had before.
  if (p->state_flags & kProgramRunFailed) {
    const std::string text = ypmstr(msg293::kRunFailed);
    std::memset(p->message, 0, sizeof p->message);
    std::memcpy(p->message, text.data(), std::min<std::size_t>(text.size(), sizeof p->message - 1));
    p->state_flags &= ~kProgramRunning;
    return 0;
  }
  // Without a frame the flags read as 0, which clears all four parent states below. One frame flag
  // can set two of them: kFrameState10 alone turns on both kProgramState8 and kProgramState40.
  const uint32_t fs = frame != nullptr ? host_runtime_frame_state(frame)->flags : 0;
  const auto map_flag = [&](uint32_t flag, bool on) {
    p->state_flags = on ? (p->state_flags | flag) : (p->state_flags & ~flag);
  };
  map_flag(kProgramState8, (fs & (kFrameState2 | kFrameState10)) != 0);
  map_flag(kProgramState40, (fs & (kFrameStopped | kFrameState10)) != 0);
  map_flag(kProgramState2, (fs & kFrameFailed) != 0);
  map_flag(kProgramState20, (fs & kFrameCreated) != 0);
  std::memset(p->message, 0, sizeof p->message);
  const char* message = nullptr;
  int32_t message_length = 0;
  if (frame != nullptr && host_runtime_bind_data(frame, 1, &message, &message_length) == 0 &&
      message != nullptr)
    std::memcpy(p->message, message,
                static_cast<std::size_t>(std::clamp<int32_t>(message_length, 0, kProgramField)));

  // Copy out: outputs, or every bound variable when the request asks for it.
  int result = 0;
  for (ProgramBinding* b = request->bindings; b != nullptr; b = b->next) {
    if (b->data == nullptr || b->record == nullptr || copy == nullptr) continue;
    ProgramVariableRecord& r = *b->record;
    if ((r.flags & kProgramVariableNotBound) != 0) continue;
    if ((request->request_flags & kRequestCopyAll) == 0 && (r.flags & kProgramVariableOutput) == 0) continue;
    if (r.flags & kProgramVariableNumeric) {
      // The binding has to hold a full double, while the record's length sets how many bytes of it
      // are stored in the copy.
      if (!inside(r, r.length) || b->length < 8) continue;
      double v;
      std::memcpy(&v, b->data, 8);
      double_to_stored(v, copy + r.data_offset, r.length);
    } else {
      if (!inside(r, r.length)) continue;
      vzstmov(copy + r.data_offset, r.length, b->data, std::min<int32_t>(b->length, r.length));
    }
    r.flags |= kProgramVariableCopiedBack;
    result = 1;
  }
  p->state_flags &= ~kProgramRunning;
  return result;
}

// ---------------------------------------------------------------------------------------------
// Variables, image and runs

int declare_program_variables(ZellModelRecord* model, CallContext*, int32_t) {
  // A non-null image marks the variables as declared. It is reserved first but stored in the model
  // last, so running out of memory leaves the model untouched and a later call can start over.
  if (model->program_image != nullptr) return 0;
  void* image = reserve_program_image(model);
  if (image == nullptr) return -1;
  declare_program_columns(model);
  take_program_image(model, image);
  return 0;
}

void* reserve_program_image(const ZellModelRecord* model) {
  // One field more than there are descriptors: the extra one is STRING, which begins where the
  // class variables end.
  const int32_t size = class_variable_offset(model->descriptor_count + 1);
  void* image = ymalloc(model->pool, static_cast<std::size_t>(size), kYmZero);
  if (image == nullptr) ypmlog(msg146::kOutOfMemory);
  return image;
}

void declare_program_columns(ZellModelRecord* model) {
  const int32_t n = model->descriptor_count;
  // Two calls set the count to 0 and then to n + 3; with 2 descriptors that is 0 and then 5, for
  // two class variables and three results.
  for (double count : {0.0, static_cast<double>(n + 3)}) {
    std::vector<HostCallArgument> arguments{HostCallArgument::num(count)};
    host_call_method(model->object, "_SET_NUMBER_OF_COLUMNS_", arguments);
  }
  ProgramParentData* p = program_parent(model);
  // The table is checked after the calls, since they are what sizes it. If it is still too small,
  // no record is filled and program_variables stays null.
  if (p != nullptr && p->variable_count >= n + 3) {
    model->program_variables = p->variables;
    for (int32_t i = 0; i < n; ++i) {
      ProgramVariableRecord& r = p->variables[i];
      name_record(r, model->descriptors[i].name, 8);
      r.flags = 0;
      r.length = kProgramField;
      r.data_offset = class_variable_offset(i);
    }
    for (int k = 0; k < 3; ++k) {
      ProgramVariableRecord& r = p->variables[n + k];
      name_record(r, kResults[k].name, static_cast<int32_t>(std::strlen(kResults[k].name)));
      r.flags = kResults[k].flags;
      r.length = kResults[k].length;
      // VALUE lands at 0, BLANK_OK at 8 and STRING directly behind the last class variable.
      r.data_offset = k < 2 ? 8 * k : class_variable_offset(n);
    }
  } else {
    model->program_variables = nullptr;
  }
  // This size stops where STRING begins, unlike program_image_size, which includes it.
  model->program_data_size = class_variable_offset(n);
  // Has to come after the naming above, because the frame looks the variables up by their record
  // names.
  if (p != nullptr) prepare_program_frame(model->environment, p, 0, 0);
}

void take_program_image(ZellModelRecord* model, void* image) {
  // Computed as in reserve_program_image, so descriptor_count must not change between the two
  // calls.
  const int32_t size = class_variable_offset(model->descriptor_count + 1);
  model->program_image = image;
  model->program_image_size = size;
  // The first 8 bytes, where VALUE lies, keep the zeros of the allocation; everything behind them
  // becomes blank.
  std::memset(static_cast<char*>(model->program_image) + 8, ' ', static_cast<std::size_t>(size - 8));
}

void set_class_variable(ZellModelRecord* model, int32_t descriptor_index, const char* text, int32_t length) {
  // An index out of range or a model without an image is ignored. Text longer than a field is cut.
  if (model->program_image == nullptr || descriptor_index < 0 || descriptor_index >= model->descriptor_count)
    return;
  vzstmov(static_cast<char*>(model->program_image) + class_variable_offset(descriptor_index), kProgramField,
          text, std::clamp<int32_t>(length, 0, kProgramField));
}

ProgramImageGuard::ProgramImageGuard(ZellModelRecord* model) : model_(model) {
  // Only a nested run needs the copy: at depth 0 there is no outer run whose values could be
  // overwritten.
  if (model->run_depth > 0 && model->program_image != nullptr) {
    saved_ =
        static_cast<char*>(ymalloc(kGeneralPool, static_cast<std::size_t>(model->program_image_size), 0));
    if (saved_ != nullptr)
      std::memcpy(saved_, model->program_image, static_cast<std::size_t>(model->program_image_size));
  }
}

ProgramImageGuard::~ProgramImageGuard() {
  if (saved_ == nullptr) return;
  // The size is read again here, so the image must keep its size while the guard lives. If the
  // image is gone, the copy is only freed.
  if (model_->program_image != nullptr)
    std::memcpy(model_->program_image, saved_, static_cast<std::size_t>(model_->program_image_size));
  ymfree(saved_);
}

}  // namespace voq::cube
