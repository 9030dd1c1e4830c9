// Host class registry, class loading, objects and method dispatch.
#include "voqhost/objects.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "../classes/builtin_classes.h"
#include "dispatch.h"
#include "list_registry.h"
#include "voqhost/jump.h"
#include "voqhost/messages.h"
#include "voqhost/output_stage.h"
#include "voqhost/strings.h"

using voq::host::HostCallFrame;

namespace {

// Brings a name to the form used as key in the class, method and catalog maps: blanks are cut at
// both ends, null bytes at the end only, and letters become upper case, so " Run " and "RUN" are
// the same key. Without the unsigned char, a negative char value passed to toupper would be
// undefined.
std::string key_of(std::string_view name) {
  while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.remove_suffix(1);
  while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
  std::string k(name);
  std::transform(k.begin(), k.end(), k.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return k;
}

using SlotMap = HostTextMap<int32_t>;

struct ClassEntry {
  // Not owned here: host_class_register hands the record to the list registry.
  HostClass* record = nullptr;
  SlotMap slots;  // method name or alias (upper case) -> slot
};

// State shared by all the functions below. The frames are addresses of locals in invoke_live,
// valid only while their methods run. The classes are in a std::map because each HostClass keeps a
// pointer to its entry, and map entries don't move when others are added.
struct Registry {
  std::map<std::string, ClassEntry> classes;               // by upper-case class name
  std::map<std::string, std::string> catalog;              // class name -> module name
  std::vector<HostCallFrame*> frames;                      // running methods, innermost last
  std::vector<std::unique_ptr<HostListRecord>> graveyard;  // terminated while still running
  std::unordered_set<const HostObject*> live;              // objects whose id resolves
  bool builtins = false;
};

Registry& reg() {
  // Built at the first call, so classes can be registered during static initialization, whatever
  // the order of the source files.
  static Registry r;
  return r;
}

void ensure_builtins() {
  if (reg().builtins) return;
  // Set before the call, because host_class_register comes back here: a class registered from
  // inside the call would otherwise start the registration again.
  reg().builtins = true;
  host_register_builtin_classes();
}

ClassEntry* entry_of(std::string_view name) {
  ensure_builtins();
  auto it = reg().classes.find(key_of(name));
  return it == reg().classes.end() ? nullptr : &it->second;
}

// Follows the pointer stored at registration, which spares the method search a lookup by name for
// each class of the chain.
ClassEntry* entry_of(const HostClass* c) {
  return c != nullptr ? static_cast<ClassEntry*>(c->registry_entry) : nullptr;
}

// The second pass-through word: 32 bits, so that it survives being passed as a name length.
uintptr_t check_word(const HostCallFrame* f) {
  // Folds the address into 32 bits and mixes in a constant. For the address 0x00007f0012345678 the
  // halves combine to 0x12342978, and the result is 0x486eeabb.
  uintptr_t p = reinterpret_cast<uintptr_t>(f);
  return static_cast<uint32_t>((p ^ (p >> 32)) ^ 0x5A5AC3C3u);
}

// A name already in key form (upper case, no surrounding blanks) is looked up as it stands.
bool is_key(std::string_view name) {
  // Refuses just what key_of would change. An empty name is refused too and takes the slower path
  // through key_of.
  if (name.empty() || name.front() == ' ' || name.back() == ' ' || name.back() == '\0') return false;
  return std::none_of(name.begin(), name.end(), [](unsigned char c) { return c >= 'a' && c <= 'z'; });
}

// is_key_form: is_key(method), when the caller knows it.
int32_t slot_of(ClassEntry& e, std::string_view method, bool is_key_form) {
  // A name the class doesn't list gets its catch-all slot; if that is negative, invoke_live goes
  // on to the parent. A class with a catch-all routine therefore answers for names that only its
  // parents define.
  auto it = is_key_form ? e.slots.find(method) : e.slots.find(key_of(method));
  if (it != e.slots.end()) return it->second;
  return e.record->spec.catch_all_slot;
}

// Logs the message and also leaves it pending for the task, so both the log and the caller's later
// message query have the cause.
void fail_load(TaskAnchor* anchor, int number, const std::vector<std::string>& inserts) {
  ypmlog_v(158, number, inserts);
  host_set_pending_message(anchor, ypmstr_v(158, number, inserts));
}

// Resolves the module, vector and parent chain of a registered class. 0 or a status.
int bind_class(HostClass* c, TaskAnchor* anchor, int depth);

// Finds a registered class, or loads the module that the catalog names for it, then binds it. On
// failure it returns null, with the reason in status.
HostClass* find_or_load_by_name(std::string_view name, TaskAnchor* anchor, int* status) {
  ClassEntry* e = entry_of(name);
  if (e == nullptr) {
    auto cat = reg().catalog.find(key_of(name));
    if (cat == reg().catalog.end()) {
      fail_load(anchor, 711, {std::string(name)});
      *status = kHostClassNotFound;
      return nullptr;
    }
    long rc = viinstl(0, host_name8(cat->second).c_str(), 0);
    if (rc != 0) {
      char code[32];
      std::snprintf(code, sizeof code, "0x%lx", static_cast<unsigned long>(rc));
      fail_load(anchor, 713, {std::string(name), cat->second, code, host_module_failure()});
      *status = kHostClassLoadFailed;
      return nullptr;
    }
    // Installing the module is expected to register the class, so the lookup is repeated; a module
    // that installs but doesn't register this name is an error of its own.
    e = entry_of(name);
    if (e == nullptr) {
      fail_load(anchor, 712, {std::string(name), cat->second});
      *status = kHostClassNotFound;
      return nullptr;
    }
  }
  *status = bind_class(e->record, anchor, 0);
  return *status == 0 ? e->record : nullptr;
}

// Works in locals and writes to the class only at the end. A failed bind leaves the class
// unloaded, and the next attempt starts from the beginning.
int bind_class(HostClass* c, TaskAnchor* anchor, int depth) {
  if (c->loaded) return 0;
  // Ends a circular chain such as A, B, A: neither class is marked as loaded until its parent is,
  // so the recursion would otherwise have no end.
  if (depth > 32) {
    fail_load(anchor, 715, {c->spec.name, "parent chain"});
    return kHostClassLoadFailed;
  }
  const MethodVector* vector = c->spec.vector;
  // A class that brings its own vector needs no module; for others the module is installed and
  // asked for one.
  if (vector == nullptr) {
    if (c->spec.module.empty()) {
      fail_load(anchor, 714, {c->spec.name, "(none)"});
      return kHostClassLoadFailed;
    }
    long rc = viinstl(0, host_name8(c->spec.module).c_str(), 0);
    if (rc != 0) {
      char code[32];
      std::snprintf(code, sizeof code, "0x%lx", static_cast<unsigned long>(rc));
      fail_load(anchor, 713, {c->spec.name, c->spec.module, code, host_module_failure()});
      return kHostClassLoadFailed;
    }
    vector = host_module_methods(c->spec.module);
    if (vector == nullptr) {
      fail_load(anchor, 714, {c->spec.name, c->spec.module});
      return kHostClassLoadFailed;
    }
  }
  // Checks the upper bound only, since host_class_register refuses negative method slots. A null
  // routine passes here and is skipped by invoke_live.
  for (const auto& m : c->spec.methods) {
    if (m.slot >= vector->count) {
      fail_load(anchor, 715, {c->spec.name, m.name});
      return kHostClassLoadFailed;
    }
  }
  if (c->spec.catch_all_slot >= vector->count) {
    fail_load(anchor, 715, {c->spec.name, "catch-all"});
    return kHostClassLoadFailed;
  }
  HostClass* parent = nullptr;
  std::string parent_name = c->spec.parent;
  // A class that names no parent gets the common root class. The root itself is exempt, or it
  // would become its own parent.
  if (parent_name.empty() && key_of(c->spec.name) != key_of(kHostParentClassName))
    parent_name = kHostParentClassName;
  if (!parent_name.empty()) {
    if (key_of(parent_name) == key_of(c->spec.name)) {
      fail_load(anchor, 715, {c->spec.name, "parent chain"});
      return kHostClassLoadFailed;
    }
    int status = 0;
    ClassEntry* pe = entry_of(parent_name);
    // A registered parent is bound with the depth counted on; one not yet registered goes through
    // the catalog first.
    if (pe != nullptr) {
      status = bind_class(pe->record, anchor, depth + 1);
      parent = status == 0 ? pe->record : nullptr;
    } else {
      parent = find_or_load_by_name(parent_name, anchor, &status);
    }
    if (parent == nullptr) return status != 0 ? status : kHostClassLoadFailed;
  }
  c->vector = vector;
  c->parent = parent;
  c->loaded = true;
  return 0;
}

// Counts the running methods of an object, so that an object ended meanwhile is freed when the last
// of them returns.
struct ActiveCall {
  HostObject* object;
  explicit ActiveCall(HostObject* o) : object(o) { ++o->running_methods; }
  ~ActiveCall() {
    // The count goes down first, so only the outermost call, which brings it to zero, looks for
    // the object in the graveyard and frees it.
    if (--object->running_methods != 0 || reg().graveyard.empty()) return;
    auto& g = reg().graveyard;
    const auto it = std::find_if(g.begin(), g.end(), [&](const auto& p) { return p.get() == object; });
    if (it != g.end()) g.erase(it);
  }
};

// Checked by address, so a stale object pointer is refused without being read.
bool object_alive(const HostObject* object) {
  return object != nullptr && reg().live.count(object) != 0;
}

// Deletes an object with its items and sublists; its id never resolves again. While methods of the
// object still run further out, the memory is kept until the outermost of them returns.
void delete_object(HostObject* object) {
  // The id is copied first because it is needed after the object has been given up.
  int32_t id = object->number;
  // Taken out before the lists are cleared, so a send to this object during the clearing is
  // refused.
  reg().live.erase(object);
  host_list_clear(object, kListWithSublists, nullptr);
  voq::host::forget_object_state(id);
  if (object->running_methods > 0) {
    // The id stops resolving at once, but the memory moves to the graveyard, because the methods
    // still running hold pointers to it. ActiveCall frees it.
    reg().graveyard.push_back(voq::host::release_list(id));
    return;
  }
  voq::host::unregister_list(id);
}

}  // namespace

HostObject::~HostObject() = default;
HostClass::~HostClass() = default;

namespace voq::host {

// The first word is compared with the addresses of the running frames and never followed, so a
// wrong value gives null. Both words must match the same frame.
HostCallFrame* frame_of(uintptr_t pass_through1, uintptr_t pass_through2) {
  for (HostCallFrame* f : reg().frames)
    if (reinterpret_cast<uintptr_t>(f) == pass_through1 &&
        check_word(f) == static_cast<uint32_t>(pass_through2))
      return f;
  return nullptr;
}

// A pass to the parent reuses the context, so several frames can share one; the search from the
// end finds the innermost. When no frame has this context, the innermost running method is named
// instead.
std::string_view running_method_name(const CallContext* context) {
  const auto& frames = reg().frames;
  for (auto it = frames.rbegin(); it != frames.rend(); ++it)
    if ((*it)->context == context) return (*it)->method;
  return frames.empty() ? std::string_view() : std::string_view(frames.back()->method);
}

namespace {

// The method of the class chain whose name (or alias) comes nearest to name: fewer edits than half
// its length; empty when none does.
std::string nearest_method(HostClass* start, std::string_view name) {
  const std::string key = key_of(name);
  std::string best;
  // Only a smaller number of edits wins: a name of six letters starts at 3, so at most two edits
  // are accepted. On equal counts the first match stays, which favors classes nearer to the start.
  std::size_t fewest = std::max<std::size_t>(key.size() / 2, 1);
  for (HostClass* c = start; c != nullptr; c = c->parent) {
    ClassEntry* e = entry_of(c);
    if (e == nullptr) continue;
    for (const auto& [method, slot] : e->slots)
      if (const std::size_t edits = host_edit_distance(key, method); edits < fewest) {
        fewest = edits;
        best = method;
      }
  }
  return best;
}

// invoke_method for an object known to be alive.
int invoke_live(HostObject* object, HostClass* start, std::string_view name, CallContext* context,
                bool log_missing) {
  const bool is_key_form = is_key(name);
  for (HostClass* c = start; c != nullptr; c = c->parent) {
    ClassEntry* e = entry_of(c);
    if (e == nullptr || c->vector == nullptr) continue;
    int32_t slot = slot_of(*e, name, is_key_form);
    // A class without a usable routine for the name is passed over, and the search goes on with
    // its parent.
    if (slot < 0 || slot >= c->vector->count || c->vector->routines[slot] == nullptr) continue;
    MethodRoutine routine = c->vector->routines[slot];
    // Holds the name as it was sent, in key form. An alias stays an alias, so a pass to the parent
    // looks for that alias again and not for the main name.
    HostCallFrame frame{c, is_key_form ? std::string(name) : key_of(name), object, context};
    // Comes before the stage, so it is destroyed after it. The object may be freed at that moment,
    // and nothing later in this function may touch it.
    ActiveCall active(object);
    // The frame must be listed before the routine runs, because frame_of accepts only listed
    // frames when the method hands its pass-through words back.
    reg().frames.push_back(&frame);
    TaskAnchor* anchor = context && context->environment ? context->environment->task_anchor : nullptr;
    if (anchor == nullptr) anchor = host_current_task();
    // Links to the previous record, so nested calls form a chain that is undone step by step
    // below.
    CallRecord call{0x401, nullptr, anchor ? anchor->current_call : nullptr};
    if (anchor) anchor->current_call = &call;
    // The outputs the method writes are committed when it succeeds, or none is.
    HostOutputStage stage;
    int rc = host_method_boundary(
        [&] { return routine(context, object, reinterpret_cast<uintptr_t>(&frame), check_word(&frame)); });
    // The stage is finished after failures too. If the method succeeded but its outputs can't be
    // committed, the result becomes -1; an error code of the method itself is kept.
    if (!stage.finish(rc == 0, frame.method) && rc == 0) rc = -1;
    // Restored only if this call's record is still the current one, so a record put there by
    // someone else isn't overwritten.
    if (anchor && anchor->current_call == &call) anchor->current_call = call.previous;
    // The frame is a local, so its address has to leave the list before the return.
    reg().frames.erase(std::find(reg().frames.begin(), reg().frames.end(), &frame));
    return rc;
  }
  if (log_missing) {
    std::string class_name = object->object_class ? object->object_class->spec.name : std::string("?");
    ypmlog(voq::msg158::kMethodNotFound, std::string(name), class_name);
    if (const std::string near = nearest_method(start, name); !near.empty())
      ypmlog(voq::msg158::kNearestMethod, near);
  }
  return kHostMethodNotFound;
}

}  // namespace

int invoke_method(HostObject* object, HostClass* start, std::string_view name, CallContext* context,
                  bool log_missing) {
  if (!object_alive(object)) {
    if (log_missing) ypmlog(voq::msg158::kObjectMissing, std::string(name));
    return kHostMethodBadObject;
  }
  return invoke_live(object, start, name, context, log_missing);
}

int send_with_descriptors(TaskAnchor* anchor, HostObject* object, HostClass* start, std::string_view name,
                          std::span<ArgumentDescriptor> descriptors, bool log_missing) {
  // Must come first: the lines below take the address of a member of the object and read its
  // class.
  if (!object_alive(object)) {
    if (log_missing) ypmlog(voq::msg158::kObjectMissing, std::string(name));
    return kHostMethodBadObject;
  }
  if (anchor == nullptr) anchor = host_current_task();
  // The environment and context live on this stack, so a method must not keep pointers to them
  // after it returns.
  EnvironmentRecord environment;
  environment.environment_handle = &object->environment;
  environment.task_anchor = anchor;
  environment.object = object;
  CallContext context;
  // Counts the two leading descriptors as well: three arguments give 5.
  context.count = static_cast<uint32_t>(descriptors.size());
  context.environment = &environment;
  context.descriptors = descriptors.data();
  return invoke_live(object, start ? start : object->object_class, name, &context, log_missing);
}

}  // namespace voq::host

// Checks the whole definition before it touches the registry, so a refused one leaves an earlier
// registration of the same name as it was.
int host_class_register(const HostClassSpec& spec) {
  ensure_builtins();
  std::string key = key_of(spec.name);
  SlotMap slots;
  bool bad = key.empty();
  for (const auto& m : spec.methods) {
    if (m.slot < 0) bad = true;
    std::vector<std::string> names{m.name};
    names.insert(names.end(), m.aliases.begin(), m.aliases.end());
    for (const auto& n : names) {
      std::string k = key_of(n);
      // Names and aliases share one map, and a second use is refused even for the same slot. "Run"
      // and "RUN " collide, since both have the key "RUN".
      if (k.empty() || !slots.emplace(k, m.slot).second) bad = true;
    }
  }
  if (bad) {
    ypmlog(voq::msg158::kClassDefinitionInvalid, spec.name);
    return static_cast<int>(kHostBadArgument);
  }
  ClassEntry& e = reg().classes[key];
  // A class registered again keeps its record, so its id and the pointers held by objects stay
  // valid; only the content is replaced.
  if (e.record == nullptr) {
    auto record = std::make_unique<HostClass>();
    record->kind = 'K';
    e.record = record.get();
    e.record->registry_entry = &e;
    voq::host::register_list(std::move(record));
  }
  e.record->spec = spec;
  // Drops the old binding. The class must be bound again, at the next load or instantiation,
  // before its methods can be found.
  e.record->loaded = false;
  e.record->vector = nullptr;
  e.record->parent = nullptr;
  e.slots = std::move(slots);
  return 0;
}

int host_class_register(std::string_view name, std::string_view module, std::string_view parent,
                        std::initializer_list<HostMethodName> methods) {
  HostClassSpec spec;
  spec.name = name;
  spec.module = module;
  spec.parent = parent;
  spec.methods = methods;
  return host_class_register(spec);
}

void host_class_catalog_add(std::string_view class_name, std::string_view module_name) {
  // Only notes where the class is to be found; nothing is loaded until it is needed. A later entry
  // for the same class replaces the earlier one.
  reg().catalog[key_of(class_name)] = key_of(module_name);
}

// Neither loads nor binds, so the class returned may still have no vector and no parent.
HostClass* host_class_find(std::string_view name) {
  ClassEntry* e = entry_of(name);
  return e ? e->record : nullptr;
}

int host_class_load(const char* name, int32_t length, TaskAnchor* anchor, uintptr_t, int32_t* class_id,
                    HostClass** class_record) {
  // The outputs are cleared first, so after each failure the caller finds id 0 and a null record.
  if (class_id) *class_id = 0;
  if (class_record) *class_record = nullptr;
  if (anchor == nullptr) anchor = host_current_task();
  if (name == nullptr || length <= 0) {
    fail_load(anchor, 711, {""});
    return kHostClassNotFound;
  }
  int status = 0;
  HostClass* c =
      find_or_load_by_name(std::string_view(name, static_cast<std::size_t>(length)), anchor, &status);
  if (c == nullptr) return status;
  if (class_id) *class_id = c->id;
  if (class_record) *class_record = c;
  return 0;
}

// Creates the object, registers it, adds its initial sublists and runs _INIT_ with the owner's
// number. It returns the new object's id, or 0 on failure.
int32_t host_class_instantiate(HostEnvironment*, HostListRecord* class_record, double owner_number, int32_t,
                               int32_t) {
  TaskAnchor* anchor = host_current_task();
  if (class_record == nullptr || class_record->kind != 'K' ||
      host_list_record(class_record->id) != class_record) {
    ypmlog(voq::msg158::kObjectNotCreated, "?");
    host_set_pending_message(anchor, ypmstr(voq::msg158::kObjectNotCreated, "?"));
    return 0;
  }
  auto* cls = static_cast<HostClass*>(class_record);
  // A class that was found but never loaded is bound here, at its first object; bind_class reports
  // the reason if that fails.
  if (!cls->loaded) {
    int status = bind_class(cls, anchor, 0);
    if (status != 0) return 0;
  }
  if (!voq::host::memory_available()) {
    ypmlog(voq::msg146::kOutOfMemory);
    return 0;
  }
  auto object = std::make_unique<HostObject>();
  HostObject* obj = object.get();
  obj->kind = 'O';
  obj->flags = kObjectAcceptsMethods;
  // These pointers lead into the object itself, so it must not be copied or moved; the registry
  // takes over the pointer, not the content.
  obj->frame = &obj->frame_storage;
  obj->frame->instance_header = &obj->header_storage;
  obj->status = &obj->status_storage;
  obj->object_class = cls;
  obj->environment.object = obj;
  // A missing owner is stored as 0, while _INIT_ below still receives the value as it was passed.
  obj->owner = host_is_special(owner_number) ? 0 : static_cast<int32_t>(owner_number);
  obj->number = voq::host::register_list(std::move(object));
  // Needed before _INIT_, since a send to an object not in this set is refused.
  reg().live.insert(obj);
  for (const auto& sub : cls->spec.initial_sublists) {
    HostListRecord* list = nullptr;
    int32_t id = host_list_create(&list, anchor, 'L');
    host_list_set_named_sublist(obj, id, sub.data(), static_cast<int32_t>(sub.size()));
  }
  // Two leading descriptors and one argument. The argument points to a local copy, so what _INIT_
  // writes there goes no further.
  std::vector<ArgumentDescriptor> descriptors(3);
  double owner = owner_number;
  descriptors[2].kind = kDescriptorNumber;
  descriptors[2].value = &owner;
  int rc = voq::host::send_with_descriptors(anchor, obj, cls, "_INIT_", descriptors);
  if (rc != 0) {
    // A half-made object is ended at once: its _TERM_ chain releases what _INIT_ made.
    std::vector<ArgumentDescriptor> none(2);
    voq::host::send_with_descriptors(anchor, obj, cls, "_TERM_", none, false);
    ypmlog(voq::msg158::kObjectNotCreated, cls->spec.name);
    host_set_pending_message(anchor, ypmstr(voq::msg158::kObjectNotCreated, cls->spec.name));
    delete_object(obj);
    return 0;
  }
  return obj->number;
}

// Lists and classes share the same ids, so the kind is tested before the cast; an id of another
// kind gives null.
HostObject* host_object_record(int32_t id) {
  HostListRecord* r = host_list_record(id);
  return r != nullptr && r->kind == 'O' ? static_cast<HostObject*>(r) : nullptr;
}

// Runs the _TERM_ methods from the object's class and deletes the object only if they succeed.
// With an error code the object stays alive.
int host_object_terminate(HostObject* object) {
  if (!object_alive(object)) return kHostMethodBadObject;
  std::vector<ArgumentDescriptor> none(2);
  int rc = voq::host::send_with_descriptors(nullptr, object, nullptr, "_TERM_", none, false);
  // A class chain without _TERM_ has nothing to release, which counts as success.
  if (rc == kHostMethodNotFound) rc = 0;
  // The second test covers a _TERM_ that has already ended the object by a nested call; deleting
  // it again would touch memory that may be gone.
  if (rc != 0 || !object_alive(object)) return rc;
  delete_object(object);
  return 0;
}
