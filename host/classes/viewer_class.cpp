// The host recording viewer: every method sent to a viewer object is kept with its arguments, so
// tests and the command line can see what a model told its viewers. Each method answers 0 unless a
// result was set for it.
#include <cstring>
#include <map>
#include <string>

#include "builtin_classes.h"

namespace {

struct ViewerState {
  std::vector<HostViewerCall> calls;
  std::map<std::string, int> results;
};

// Keyed by object id. Inserting other ids leaves references to existing entries valid.
std::map<int32_t, ViewerState>& viewers() {
  static std::map<int32_t, ViewerState> v;
  return v;
}

HostCallArgument read_argument(const ArgumentDescriptor& d) {
  // A null value is recorded as a missing number even for a text descriptor, so later arguments
  // keep their positions.
  if (d.value == nullptr) return HostCallArgument::num(host_missing_value());
  bool text = d.kind == kDescriptorText || (d.kind == 0 && d.capacity > 0);
  if (text) {
    // Texts are counted: the first byte is the length, so the bytes 3, A, B, C give "ABC" and 255
    // characters is the longest.
    auto* counted = static_cast<const unsigned char*>(d.value);
    return HostCallArgument::str(std::string(reinterpret_cast<const char*>(counted + 1), counted[0]));
  }
  return HostCallArgument::num(*static_cast<const double*>(d.value));
}

int viewer_receive(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2) {
  HostViewerCall call;
  call.method = std::string(host_method_current_name(p1, p2));
  int count = context ? context->argument_count() : 0;
  // Descriptors of the arguments start at index 2; with no descriptor array the call is still
  // recorded, without arguments.
  for (int i = 0; i < count && context->descriptors != nullptr; ++i)
    call.arguments.push_back(read_argument(context->descriptors[i + 2]));
  ViewerState& state = viewers()[object->number];
  state.calls.push_back(std::move(call));
  // The name is read from the stored record because call was moved from.
  auto it = state.results.find(state.calls.back().method);
  return it == state.results.end() ? 0 : it->second;
}

const MethodRoutine kRoutines[] = {&viewer_receive};
const MethodVector kVector{1, const_cast<MethodRoutine*>(kRoutines)};

}  // namespace

const std::vector<HostViewerCall>& host_viewer_calls(int32_t object_id) {
  // Static, so the reference returned for an unknown id stays valid.
  static const std::vector<HostViewerCall> none;
  auto it = viewers().find(object_id);
  return it == viewers().end() ? none : it->second.calls;
}

void host_viewer_clear(int32_t object_id) {
  auto it = viewers().find(object_id);
  // Only the calls go; results set for the object remain in force.
  if (it != viewers().end()) it->second.calls.clear();
}

void host_viewer_set_result(int32_t object_id, std::string_view method, int result) {
  std::string name(method);
  // Results are stored under upper-case names, and viewer_receive matches them exactly.
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  viewers()[object_id].results[name] = result;
}

int32_t host_viewer_create() {
  int32_t class_id = 0;
  HostClass* cls = nullptr;
  if (host_class_load(kHostViewerClassName, static_cast<int32_t>(std::strlen(kHostViewerClassName)), nullptr,
                      0, &class_id, &cls) != 0)
    return 0;
  int32_t id = host_class_instantiate(nullptr, cls, 0);
  // Drops calls recorded during creation, such as _INIT_, so the record starts empty.
  if (id != 0) host_viewer_clear(id);
  return id;
}

namespace voq::host {

HostClassSpec viewer_class_spec() {
  HostClassSpec spec;
  spec.name = kHostViewerClassName;
  spec.vector = &kVector;
  // No methods are named, so every one lands in slot 0, viewer_receive.
  spec.catch_all_slot = 0;
  return spec;
}

// Erases calls and results together; references from host_viewer_calls for this id dangle
// afterwards.
void forget_viewer_state(int32_t object_id) {
  viewers().erase(object_id);
}

}  // namespace voq::host
