// The program run-time (interface 0x30068): frames over compiled images, the binding chain as a
// run sees it, labels, and the task's run-time state. The frames and work areas are the host's;
// a class reaches them only through these functions and the records of program_runtime.h.
#include "voqhost/program_runtime.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <new>
#include <optional>
#include <vector>

#include "voqhost/catalog.h"
#include "voqhost/formats.h"
#include "voqhost/lists.h"
#include "voqhost/memory.h"
#include "voqhost/messages.h"
#include "voqhost/modules.h"
#include "voqhost/strings.h"

namespace {

using voq::program::BoundVariable;
using voq::program::SendArgument;

std::string_view field(const char* text, int32_t length) {
  return {text, static_cast<std::size_t>(std::max(0, vzstrip(text, length)))};
}

std::string upper(std::string_view text) {
  std::string s(text);
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The run's view of a frame: bound variables by name, sends through the method service.
// Logs messages a recorder kept, as they were logged.
void replay_messages(const std::vector<HostMessage>& messages) {
  // Keeps the order in which the messages were logged. Plain text is passed through "%s", so a
  // percent sign in it is not read as a format.
  for (const HostMessage& m : messages) {
    if (m.kind == HostMessage::Kind::kNumbered)
      ypmlog_v(m.catalog, m.number, m.inserts);
    else if (m.kind == HostMessage::Kind::kReturnCode)
      yprlog(m.number);
    else
      ypslog("%s", m.text.c_str());
  }
}

// Connects the interpreter with one frame for the length of one run; host_runtime_run_label makes
// it on the stack. It uses the frame and its binding chain without owning them.
class FrameContext : public voq::program::RunContext {
 public:
  explicit FrameContext(RuntimeFrame* frame) : frame_(frame) {}

  // True means that the name belongs to the frame, even when there is no data behind it; false
  // sends the interpreter to its locals. _MSG_ is answered before the chain is walked, so no
  // binding can take over that name. Within the chain the first match wins.
  bool bound(std::string_view name, BoundVariable* variable) override {
    if (name == "_MSG_") {
      *variable = {false, nullptr, frame_->message, kProgramTextField};
      return true;
    }
    const ProgramParentData* parent = frame_->parent;
    for (ProgramBinding* b = frame_->owner; b != nullptr; b = b->next) {
      if (b->record != nullptr) {
        const ProgramVariableRecord& r = *b->record;
        if ((r.flags & kProgramVariableNotBound) != 0 || r.name_length <= 0) continue;
        // The record's name is cut to 8 characters but the program's name is not, so a longer name
        // in a program matches no record here.
        if (field(r.name, std::min<int32_t>(r.name_length, 8)) != name) continue;
        if (b->data == nullptr) return bind_nothing(r.flags & kProgramVariableNumeric, variable);
        // A numeric binding shorter than a double is treated as having no data, since access
        // through it would run past its area. A text gets the smaller of the two lengths: 200 in
        // the binding and 8 in the record give 8, while a record length of 0 leaves 200.
        if (r.flags & kProgramVariableNumeric) {
          if (b->length < static_cast<int32_t>(sizeof(double))) return bind_nothing(true, variable);
          *variable = {true, reinterpret_cast<double*>(b->data), nullptr, 0};
        } else {
          *variable = {false, nullptr, b->data,
                       std::min<int32_t>(b->length, r.length > 0 ? r.length : b->length)};
        }
        return true;
      }
      // A binding without a record is recognised by its variable number, which the parent assigns
      // to the object, viewer or status role. Without a parent the roles are unknown, so the
      // binding is passed over.
      if (parent == nullptr || b->data == nullptr) continue;
      const bool self = b->variable_number == parent->object_variable && name == "_SELF_";
      const bool viewer = b->variable_number == parent->viewer_variable && name == "_VIEWER_";
      const bool status = b->variable_number == parent->status_variable && name == "_STATUS_";
      if ((self || viewer) && b->length >= static_cast<int32_t>(sizeof(double))) {
        *variable = {true, reinterpret_cast<double*>(b->data), nullptr, 0};
        return true;
      }
      if (status) {
        *variable = {false, nullptr, b->data, b->length};
        return true;
      }
    }
    return false;
  }

  // The order matters: the chain's data is saved, the method called, the data restored, and only
  // then are the argument values taken back. The interpreter assigns those after this returns, so
  // a value meant for a bound variable survives the restore.
  int send(double object_id, std::string_view method, std::span<SendArgument> arguments,
           std::string* failure) override {
    HostObject* object = !host_is_special(object_id) && object_id >= 1 && object_id <= 2147483647.0
                             ? host_object_record(static_cast<int32_t>(object_id))
                             : nullptr;
    if (object == nullptr) {
      *failure = "SEND: no object has the id " + host_number_text(object_id);
      return -1;
    }
    // A nested run on the same binding chain writes the chain's data: keep the outer values.
    std::vector<std::pair<ProgramBinding*, std::string>> saved;
    for (ProgramBinding* b = frame_->owner; b != nullptr; b = b->next)
      if (b->data != nullptr)
        saved.emplace_back(b, std::string(b->data, static_cast<std::size_t>(b->length)));
    std::vector<HostCallArgument> call;
    for (const SendArgument& a : arguments)
      call.push_back(a.value.is_text ? HostCallArgument::str(a.value.text)
                                     : HostCallArgument::num(a.value.number));
    // A method the object lacks ends the run with that failure, which the run's report names; the
    // host's own message about it is left out, so that a program run per cell does not repeat it.
    int rc = 0;
    std::vector<HostMessage> logged;
    {
      // The recorder's scope ends before the replay, so the replayed messages are not recorded by
      // it a second time. Messages are dropped for kHostMethodNotFound only; after other codes,
      // success included, they are logged late but in order.
      MessageRecorder recorder;
      rc = host_call_method(object, method, call);
      logged = recorder.messages();
    }
    if (rc != kHostMethodNotFound) replay_messages(logged);
    for (auto& [binding, bytes] : saved) std::memcpy(binding->data, bytes.data(), bytes.size());
    for (std::size_t i = 0; i < arguments.size(); ++i) {
      if (!arguments[i].is_variable) continue;
      // The value comes back in the kind the method left it in. Whether the variable accepts that
      // kind is decided by the interpreter's assign.
      arguments[i].value =
          call[i].is_text ? voq::program::Value::of(call[i].text) : voq::program::Value::of(call[i].number);
    }
    // After a call, just these two codes set a failure text. Another nonzero code is returned
    // without one, and the interpreter then lets the run continue.
    if (rc == kHostMethodNotFound || rc == kHostMethodBadObject)
      *failure =
          "SEND: the object " + std::to_string(object->number) + " has no method " + std::string(method);
    return rc;
  }

 private:
  // Reports the name as bound but empty: reads give missing or an empty text, assigned values are
  // dropped, and no local of that name comes into being.
  static bool bind_nothing(bool numeric, BoundVariable* variable) {
    *variable = {numeric, nullptr, nullptr, 0};
    return true;
  }
  RuntimeFrame* frame_;
};

// Tasks live as long as the process, and so do their run-time pools and the frame slots in them:
// the table is never destroyed, so the slots stay reachable until exit.
std::map<TaskAnchor*, TaskRuntimeState>& task_states() {
  static auto* states = new std::map<TaskAnchor*, TaskRuntimeState>;
  return *states;
}

}  // namespace

// Nothing is loaded, because the image already holds its compiled program; this only checks that
// it does. The other parameters are ignored.
int host_runtime_load_image(ProgramImage* image, ProgramParentData*, uintptr_t, int) {
  return image != nullptr && image->program != nullptr ? 0 : -1;
}

// Makes a frame and, when the description names a slot, a work area for it. Null means unusable
// input or no memory, and the slot's list is then unchanged. The binding chain is not set here:
// host_runtime_set_owner has to follow before a run can see the bound variables.
RuntimeFrame* host_runtime_create_frame(ProgramImage* image, int, int, uintptr_t, uintptr_t,
                                        const FrameDescription* description, int) {
  if (image == nullptr || image->program == nullptr || description == nullptr) return nullptr;
  auto* frame = new (std::nothrow) RuntimeFrame();
  if (frame == nullptr) return nullptr;
  frame->image = image;
  frame->parent = description->parent;
  // These pointers lead into the frame itself, so a frame has to stay where it was allocated; a
  // copy would still point into the original.
  frame->arguments = &frame->argument_storage;
  frame->argument_storage.record = &frame->argument_record;
  std::memset(frame->message, ' ', sizeof frame->message);
  std::memset(frame->register2, ' ', sizeof frame->register2);
  if (FrameSlot* slot = description->work_area) {
    auto* area = new (std::nothrow) RuntimeWorkArea();
    if (area == nullptr) {
      delete frame;
      return nullptr;
    }
    area->flags = kWorkAreaInUse;
    area->next = slot->work_areas;
    slot->work_areas = area;
    frame->work_area_slot = slot;
    frame->work_area = area;
  }
  return frame;
}

// The work area is only marked as no longer in use: it stays linked in its slot and is not deleted
// with the frame.
void host_runtime_free_frame(RuntimeFrame* frame) {
  if (frame == nullptr) return;
  if (frame->work_area != nullptr) frame->work_area->flags &= ~kWorkAreaInUse;
  delete frame;
}

FrameState* host_runtime_frame_state(RuntimeFrame* frame) {
  return frame != nullptr ? &frame->state : nullptr;
}

void host_runtime_set_owner(RuntimeFrame* frame, ProgramBinding* chain) {
  if (frame != nullptr) frame->owner = chain;
}

// The count works in two directions. With which 1 the caller receives the address of the message
// field and its stripped length. Otherwise the frame stores the area and the count's present
// value, so a later change to the caller's count is not seen.
int host_runtime_bind_data(RuntimeFrame* frame, int which, void* area, int32_t* count) {
  if (frame == nullptr) return -1;
  if (which == 1) {
    if (area != nullptr) *static_cast<const char**>(area) = frame->message;
    if (count != nullptr) *count = std::max(0, vzstrip(frame->message, kProgramTextField));
    return 0;
  }
  frame->data_area = area;
  frame->data_count = count != nullptr ? *count : 0;
  return 0;
}

// Sections are searched before bindings, so a section hides a variable of the same name. The range
// tells the answers apart: a variable gives kRuntimeVariableBase plus its place in the chain, the
// third binding base + 2. Bindings without a record cannot match but are counted, since the loop
// header still advances the place.
int32_t host_runtime_find_label(RuntimeFrame* frame, const char* name, int32_t length, int) {
  if (frame == nullptr || frame->image == nullptr || frame->image->program == nullptr || name == nullptr)
    return kRuntimeAbsent;
  const std::string wanted = upper(field(name, length));
  if (wanted.empty()) return kRuntimeAbsent;
  const int label = voq::program::program_find_label(*frame->image->program, wanted);
  if (label >= 0) return label;
  int32_t place = 0;
  for (ProgramBinding* b = frame->owner; b != nullptr; b = b->next, ++place) {
    if (b->record == nullptr) continue;
    if (upper(field(b->record->name, std::min<int32_t>(b->record->name_length, 8))) == wanted)
      return kRuntimeVariableBase + place;
  }
  return kRuntimeAbsent;
}

void host_runtime_set_char_value(RuntimeFrame* frame, int which, const char* text, int32_t length) {
  if (frame == nullptr) return;
  char* target = which == 1 ? frame->message : frame->register2;
  vzstmov(target, kProgramTextField, text, std::max(0, length));
}

// Returns 0 even when the program failed: the outcome is in the state flags, and on failure the
// message field holds "ERROR: " and the error text. The result -1 means that there was no program
// to run.
int host_runtime_run_label(RuntimeFrame* frame, int32_t label) {
  if (frame == nullptr || frame->image == nullptr || frame->image->program == nullptr) return -1;
  // Clears what an earlier run left behind, so that the stopped and failed flags speak of this
  // run.
  frame->state.flags &= ~(kFrameStopped | kFrameState2 | kFrameFailed | kFrameState10);
  FrameContext context(frame);
  // The frame keeps the image's program alive for the run, even if the run compiles a new one.
  const std::shared_ptr<const voq::program::Program> program = frame->image->program;
  // The locals belong to the frame, so a value assigned while INIT runs can be read by a later
  // MAIN on the same frame.
  const voq::program::RunResult result = voq::program::program_run(*program, label, context, frame->locals);
  switch (result.outcome) {
    case voq::program::RunOutcome::kReturned:
      break;
    case voq::program::RunOutcome::kStopped:
      frame->state.flags |= kFrameStopped;
      break;
    case voq::program::RunOutcome::kFailed: {
      frame->state.flags |= kFrameFailed;
      const std::string text = "ERROR: " + result.error.text() + ".";
      vzstmov(frame->message, kProgramTextField, text.data(), static_cast<int>(text.size()));
      break;
    }
  }
  return 0;
}

// Deletes the area without unlinking it from its slot's list, which is left to the caller.
void host_runtime_free_work_area(TaskAnchor*, RuntimeWorkArea* area) {
  delete area;
}

const char* host_component_module_name(int component) {
  // The run-time lives in the host itself, which registers it at start.
  return component == kHostRuntimeComponent ? "VOQHOST " : "        ";
}

// The pool is made at the first request. If that fails the result is null, but the entry stays in
// the table and the next call tries again. A std::map does not move its elements, so the returned
// pointer stays valid when other tasks are added.
TaskRuntimeState* host_task_runtime_state(TaskAnchor* anchor) {
  if (anchor == nullptr) return nullptr;
  TaskRuntimeState& state = task_states()[anchor];
  if (state.pool == nullptr) state.pool = ympoolc(0x2000, 0x2000, 0);
  return state.pool != nullptr ? &state : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Sources and the bind that follows a compile

namespace {

// Opens the program entry LIBRARY.NAME (type PROGRAM) with a mode; null with *error.
CatalogEntry* open_program_entry(std::string_view source, int mode, std::string* error) {
  const std::string name = upper(field(source.data(), static_cast<int32_t>(source.size())));
  const std::size_t dot = name.find('.');
  // Asks for exactly one dot with something on both sides: WORK.REPORT passes with dot 4, while
  // .REPORT, WORK. and A.B.C do not. The lengths are tested separately, so that a name of the
  // right form but too long gets its own message.
  const bool two_parts = !name.empty() && dot != std::string::npos && dot != 0 && dot + 1 < name.size() &&
                         name.find('.', dot + 1) == std::string::npos;
  if (two_parts && (dot > 8 || name.size() - dot - 1 > 8)) {
    // Refused, never cut: the cut name would read or replace another entry.
    const std::string part = dot > 8 ? name.substr(0, dot) : name.substr(dot + 1);
    ypmlog(voq::msg132::kNamePartTooLong, name, part, 8);
    *error = "the program entry name " + name + " is too long";
    return nullptr;
  }
  if (!two_parts) {
    *error = "the source " + std::string(field(source.data(), static_cast<int32_t>(source.size()))) +
             " is neither a program (it holds no ';') nor an entry name LIBRARY.NAME";
    return nullptr;
  }
  EntryDescriptor descriptor{};
  vzstmov(descriptor.library, 8, name.data(), static_cast<int>(dot));
  vzstmov(descriptor.member, 8, name.data() + dot + 1, static_cast<int>(name.size() - dot - 1));
  vzstmov(descriptor.type, 8, kProgramSourceType, static_cast<int>(std::strlen(kProgramSourceType)));
  std::memset(descriptor.password, ' ', sizeof descriptor.password);
  descriptor.open_mode = mode;
  descriptor.word1 = 1;
  descriptor.access = 4;
  CatalogEntry* entry = nullptr;
  if (ycopen2(&entry, &descriptor) != 0 || entry == nullptr) {
    *error = "the program entry " + name + " (type PROGRAM) cannot be " +
             (mode == kEntryRead ? "opened" : "written");
    return nullptr;
  }
  // The entry is handed over open, and the caller has to close it with ycclose.
  return entry;
}

}  // namespace

namespace {

// The version of the program entry a source names (LIBRARY.NAME), as its file is now; none for a
// program text, or an entry that is not there.
std::optional<EntryVersion> program_entry_version(std::string_view source) {
  if (source.find(';') != std::string_view::npos) return std::nullopt;
  const std::string name = upper(field(source.data(), static_cast<int32_t>(source.size())));
  const std::size_t dot = name.find('.');
  if (dot == std::string::npos || dot == 0 || dot > 8 || dot + 1 >= name.size() ||
      name.size() - dot - 1 > 8 || name.find('.', dot + 1) != std::string::npos)
    return std::nullopt;
  const std::optional<std::filesystem::path> path = host_member_path(
      std::string_view(name).substr(0, dot), std::string_view(name).substr(dot + 1), kProgramSourceType);
  struct stat st {};
  if (!path || ::stat(path->c_str(), &st) != 0) return std::nullopt;
  // The time is counted in nanoseconds: 5 seconds and 20 nanoseconds give 5000000020. Device and
  // inode are kept beside it, so a different file in the same place counts as a new version even
  // when its time is equal.
  return EntryVersion{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                      static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

}  // namespace

// Tells whether the entry differs from the version noted in the parent; it compiles nothing. With
// take the new version is noted at once, so the same change is not reported again. Inline text and
// an entry that is no longer there give false.
bool host_program_entry_replaced(ProgramParentData* parent, bool take) {
  if (parent == nullptr || parent->source == nullptr || !parent->source->version) return false;
  const std::optional<EntryVersion> now = program_entry_version(parent->source->name);
  if (!now || *now == *parent->source->version) return false;
  if (take) parent->source->version = now;
  return true;
}

// The ';' decides: a source with one is the program itself, and a source without one is read as an
// entry name. The text is set only on success.
bool host_program_source_text(std::string_view source, std::string* text, std::string* error) {
  if (source.find(';') != std::string_view::npos) {
    *text = std::string(source);
    return true;
  }
  CatalogEntry* entry = open_program_entry(source, kEntryRead, error);
  if (entry == nullptr) return false;
  const int64_t size = host_entry_size(entry);
  std::string bytes(static_cast<std::size_t>(std::max<int64_t>(size, 0)), '\0');
  // An entry of size 0 is not read at all and gives an empty text as a success. The entry is
  // closed before rc is examined, so a failed read does not leave it open.
  const long rc = bytes.empty() ? 0 : ycread(entry, bytes.data(), bytes.size());
  ycclose(entry, 0);
  if (rc != 0) {
    *error = "the program entry " + std::string(source) + " cannot be read";
    return false;
  }
  *text = std::move(bytes);
  return true;
}

// Compiles the text first and drops the result, so a text with errors leaves an existing entry
// unopened and unchanged.
bool host_program_store(std::string_view name, std::string_view text, std::string* error) {
  voq::program::ProgramError compile_error;
  if (voq::program::program_compile(text, &compile_error) == nullptr) {
    *error = compile_error.text();
    return false;
  }
  CatalogEntry* entry = open_program_entry(name, kEntryCreate, error);
  if (entry == nullptr) return false;
  if (ycwrite(entry, text.data(), text.size()) != 0) {
    ycclose(entry, 1);
    *error = "the program entry " + std::string(name) + " cannot be written";
    return false;
  }
  // A failed close is reported like a failed write, so success means that both steps went through.
  if (ycclose(entry, 0) != 0) {
    *error = "the program entry " + std::string(name) + " cannot be written";
    return false;
  }
  return true;
}

// Reading and compiling come before any change to the parent's program, so a source that fails
// there leaves the old image, frame and labels in use and puts the reason in compile_error. The
// parent must not be null.
int host_program_set_source(ProgramParentData* parent, std::string_view source) {
  std::string text;
  std::string error;
  if (!host_program_source_text(source, &text, &error)) {
    parent->compile_error = error;
    return -1;
  }
  voq::program::ProgramError compile_error;
  auto program = voq::program::program_compile(text, &compile_error);
  if (program == nullptr) {
    parent->compile_error = "program error: " + compile_error.text();
    return -1;
  }
  auto* image = new ProgramImage();
  image->program = std::move(program);
  image->size = static_cast<int32_t>(text.size());
  // A new image gets a new frame: the old frame and image go (a run in progress keeps the
  // program alive through its own reference).
  if (parent->frame != nullptr) {
    host_runtime_free_frame(parent->frame);
    parent->frame = nullptr;
  }
  delete parent->image;
  parent->image = image;
  parent->image_size = image->size;
  if (parent->source == nullptr) parent->source = new ProgramSourceRecord();
  parent->source->name = source.find(';') != std::string_view::npos ? "(inline)" : std::string(source);
  parent->source->version = program_entry_version(source);
  image->flags |= kImageSlotCache;
  // Labels found in the old image mean nothing in the new one. They stay absent on the slot-cache
  // path below, and also when no frame can be made, although the new image is then already in
  // place.
  parent->label_init = parent->label_main = parent->label_term = kRuntimeAbsent;
  // A subclass that uses the task's frame slots binds the image itself, taking a slot.
  if (parent->state_flags & kProgramUseSlotCache) {
    parent->compile_error.clear();
    return 0;
  }
  FrameDescription description;
  description.parent = parent;
  description.word2 = parent->description_word;
  parent->frame = host_runtime_create_frame(image, 0, 0, 0, 0, &description, 0);
  if (parent->frame == nullptr) {
    parent->compile_error = "no frame could be made for the program";
    return -1;
  }
  parent->frame->state.flags |= kFrameCreated;
  host_runtime_set_owner(parent->frame, parent->bindings);
  const auto label = [&](const char* name) {
    return static_cast<int16_t>(
        host_runtime_find_label(parent->frame, name, static_cast<int32_t>(std::strlen(name)), 0));
  };
  const auto section = [](int16_t n) {
    // The lookup can also answer with a binding. A variable that happens to be named MAIN is not a
    // section to run, so such an answer is turned into absent.
    return n >= kRuntimeVariableBase ? static_cast<int16_t>(kRuntimeAbsent) : n;
  };
  parent->label_init = section(label("INIT"));
  parent->label_main = section(label("MAIN"));
  parent->label_term = section(label("TERM"));
  parent->compile_error.clear();
  return 0;
}

namespace {

template <class F>
std::uintptr_t word(F f) {
  // The vector carries plain integers, so whoever takes an address from it has to cast it back to
  // the exact function type before the call.
  return reinterpret_cast<std::uintptr_t>(f);
}

// The run-time's vector, registered under 0x30068 at start.
struct RuntimeVector {
  // Word 0 holds the number of words, 12 with itself included; words 1 to 10 hold the functions
  // and word 11 stays 0. A function is known by its position alone, so the order is part of the
  // interface.
  std::uintptr_t words[12] = {};
  InterfaceDescriptor descriptor{nullptr, words, 0};
  RuntimeVector() {
    words[0] = sizeof words / sizeof words[0];
    words[1] = word(&host_runtime_load_image);
    words[2] = word(&host_runtime_create_frame);
    words[3] = word(&host_runtime_free_frame);
    words[4] = word(&host_runtime_frame_state);
    words[5] = word(&host_runtime_set_owner);
    words[6] = word(&host_runtime_bind_data);
    words[7] = word(&host_runtime_find_label);
    words[8] = word(&host_runtime_set_char_value);
    words[9] = word(&host_runtime_run_label);
    words[10] = word(&host_runtime_free_work_area);
    viexprt(kHostRuntimeInterfaceId, &descriptor);
  }
};

// Constructing this object registers the vector during static initialization. The registered
// descriptor and the words it points to lie inside the object, which therefore has static storage
// and must not be replaced by a temporary.
const RuntimeVector g_runtime;

}  // namespace
