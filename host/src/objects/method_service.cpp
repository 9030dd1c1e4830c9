// Host method service: argument fetch, results, sends and the parent-class hand-over.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "argument_reading.h"
#include "dispatch.h"
#include "voqhost/messages.h"
#include "voqhost/objects.h"

namespace {

using voq::host::HostCallFrame;

// The count is in the low 16 bits and includes the two leading descriptors, which are never handed
// out. A call with three arguments has count 5, so numbers 2, 3 and 4 are valid and all others
// give null.
ArgumentDescriptor* descriptor(CallContext* context, int number) {
  if (context == nullptr || context->descriptors == nullptr) return nullptr;
  int count = static_cast<int>(context->count & 0xffff);
  if (number < 2 || number >= count) return nullptr;
  return &context->descriptors[number];
}

// Fetches one argument (index 0-based) into its slots. 0 or kHostArgumentType.
int fetch_one(CallContext* context, int index, bool present, const ArgumentRequest& r) {
  const bool output = r.slot1 == nullptr;  // neither checked nor read
  switch (r.type) {
    case kArgText: {
      auto** text = static_cast<const char**>(r.slot1);
      auto* length = reinterpret_cast<int32_t*>(r.slot2);
      if (output) return 0;
      *text = nullptr;
      // The slots are emptied before the presence test, so an argument not given leaves a null
      // text and length 0 instead of what the caller had there.
      if (length) *length = 0;
      if (!present) return 0;
      int32_t n = 0;
      const int rc = voq::host::read_text_argument(*descriptor(context, index + 2), text, &n);
      if (length) *length = n;
      return rc;
    }
    case kArgCharacter: {
      // For this type slot2 is not an address but the default character itself, stored first and
      // replaced only when the argument is given.
      auto* field = static_cast<char*>(r.slot1);
      if (output) return 0;
      *field = static_cast<char>(r.slot2);
      return present ? voq::host::read_character_argument(*descriptor(context, index + 2), field) : 0;
    }
    case kArgNumber:
    case kArgInteger:
    case kArgInteger4:
    case kArgList:
    case kArgObject: {
      if (output) return 0;
      // An argument not given starts as the missing value and takes the same path as a missing
      // value that was passed, so the caller's indicator is 1 in both cases.
      double value = host_missing_value();
      if (present)
        if (const int rc = voq::host::read_number_argument(*descriptor(context, index + 2), &value); rc != 0)
          return rc;
      const bool missing = host_is_special(value);
      if (r.type == kArgNumber) {
        *static_cast<double*>(r.slot1) = value;
        if (r.slot2) *reinterpret_cast<int32_t*>(r.slot2) = missing ? 1 : 0;
        return 0;
      }
      if (r.type == kArgInteger || r.type == kArgInteger4) {
        // The indicator is written only after the conversion succeeds; on an error slot2 keeps its
        // old content.
        if (const int rc = voq::host::integer_argument(value, static_cast<int32_t*>(r.slot1)); rc != 0)
          return rc;
        if (r.slot2) *reinterpret_cast<int32_t*>(r.slot2) = missing ? 1 : 0;
        return 0;
      }
      if (r.type == kArgList) return voq::host::list_argument(value, static_cast<HostListRecord**>(r.slot1));
      auto** object = static_cast<HostObject**>(r.slot1);
      *object = voq::host::object_argument(value);
      // An object number that resolves to nothing is no type error: the call returns 0 and the
      // status slot, if there is one, says 1.
      if (auto* status = reinterpret_cast<int32_t*>(r.slot2)) *status = *object == nullptr ? 1 : 0;
      return 0;
    }
    default:
      return kHostArgumentType;
  }
}

// A kind-2 group's plain text as the method sees it (a counted copy in host memory), and where the
// method's character result goes back to.
struct TextGroup {
  std::vector<unsigned char> counted;
  // Stays null for kGroupPlainText, whose text goes in only; send_groups copies nothing back then.
  unsigned char* caller = nullptr;
  std::size_t room = 0;  // bytes of the caller's buffer: the length given
  // Index of this group's descriptor in the send, where the flag for a set result is found
  // afterwards.
  std::size_t descriptor = 0;
};

// Builds the descriptor of one send group from the variable arguments. false on an unknown kind.
bool read_group(std::va_list& args, std::size_t index, ArgumentDescriptor& d, std::vector<TextGroup>& texts) {
  // Each kind has its own sequence of arguments, which must be taken in just this order and with
  // these types. After an unknown kind the position of the next group can't be known, so the
  // caller has to give up on the whole list.
  int kind = va_arg(args, int);
  switch (kind) {
    case kGroupNumberResult:
    case kGroupNumber:
      d.kind = kDescriptorNumber;
      d.value = va_arg(args, double*);
      d.status_a = va_arg(args, uint8_t*);
      return true;
    // The caller's buffer already has the counted form and is passed as it is, so results land in
    // it directly. The clamp keeps the capacity within the 16-bit field.
    case kGroupCountedText: {
      d.kind = kDescriptorText;
      d.value = va_arg(args, unsigned char*);
      int capacity = va_arg(args, int);
      d.capacity = static_cast<int16_t>(std::clamp(capacity, 0, 32767));
      d.status_a = va_arg(args, uint8_t*);
      return true;
    }
    case kGroupText:
    case kGroupPlainText: {
      auto* text = va_arg(args, unsigned char*);
      int length = va_arg(args, int);
      d.status_a = va_arg(args, uint8_t*);
      // Two limits apply: room is the caller's whole buffer, n what one length byte can count. A
      // length of 300 sends 255 characters with capacity 256; a length of 10 sends 10 characters,
      // but a result may have only 9, since its length byte takes the tenth place.
      const std::size_t room = text == nullptr || length <= 0 ? 0 : static_cast<std::size_t>(length);
      const std::size_t n = std::min<std::size_t>(room, 255);
      TextGroup& group = texts.emplace_back();
      group.counted.assign(256, 0);
      group.counted[0] = static_cast<unsigned char>(n);
      if (n) std::memcpy(group.counted.data() + 1, text, n);
      group.caller = kind == kGroupText ? text : nullptr;
      group.room = room;
      group.descriptor = index;
      d.kind = kDescriptorText;
      d.value = group.counted.data();
      // A result comes back within the caller's length, length byte included.
      d.capacity = group.caller ? static_cast<int16_t>(std::min<std::size_t>(room, 256)) : 0;
      return true;
    }
    default:
      return false;
  }
}

// Sets the status byte of each descriptor that has one, so that a caller who looks only at these
// bytes learns that the send failed.
void mark_failed(std::span<ArgumentDescriptor> descriptors) {
  for (auto& d : descriptors)
    if (d.status_a) *d.status_a = 1;
}

// Turns the variable arguments into descriptors, sends the method and copies text results back. A
// null block means no arguments, and no more than 64 groups are read. With a null start the search
// begins at the object's own class.
int send_groups(TaskAnchor* anchor, HostObject* object, HostClass* start, std::string_view name,
                CallContext* block, std::va_list& args) {
  int groups = block ? std::max(0, block->argument_count()) : 0;
  if (groups > 64) groups = 64;
  // Up to 14 groups (the common sends) describe their arguments on the stack, where only the
  // descriptors of this send are built. A text group's buffer stays where it is when the vector of
  // groups grows.
  constexpr std::size_t kInline = 16;
  // The descriptors on the stack are constructed in raw bytes and never destroyed, which only a
  // trivially destructible type allows.
  static_assert(std::is_trivially_destructible_v<ArgumentDescriptor>);
  alignas(ArgumentDescriptor) unsigned char inline_descriptors[kInline * sizeof(ArgumentDescriptor)];
  std::vector<ArgumentDescriptor> heap_descriptors;
  const auto count = static_cast<std::size_t>(groups) + 2;
  ArgumentDescriptor* base = reinterpret_cast<ArgumentDescriptor*>(inline_descriptors);
  // Fourteen groups make a count of 16 and still fit; fifteen make 17 and go to the heap.
  if (count > kInline) {
    heap_descriptors.resize(count);
    base = heap_descriptors.data();
  } else {
    std::uninitialized_default_construct_n(base, count);
  }
  const std::span<ArgumentDescriptor> descriptors(base, count);
  // Owns the counted buffers the descriptors point into, so it must live until the results are
  // copied back after the send.
  std::vector<TextGroup> texts;
  for (int g = 0; g < groups; ++g) {
    const std::size_t index = static_cast<std::size_t>(g) + 2;
    if (!read_group(args, index, descriptors[index], texts)) {
      ypmlog(voq::msg158::kArgumentGroupUnknown, std::string(name), g + 1);
      mark_failed(descriptors);
      return kHostArgumentType;
    }
  }
  int rc = voq::host::send_with_descriptors(anchor, object, start, name, descriptors);
  // These two codes mean that no method ran. For other codes the status bytes are left as they
  // are, since the method was reached and may have set them.
  if (rc == kHostMethodNotFound || rc == kHostMethodBadObject) mark_failed(descriptors);
  // A kind-2 buffer receives the counted result only when the method set one: a text handed in as
  // an argument stays as the caller wrote it.
  for (const TextGroup& group : texts)
    if (group.caller && (descriptors[group.descriptor].reserved & kDescriptorResultSet))
      std::memcpy(group.caller, group.counted.data(), std::size_t{group.counted[0]} + 1);
  return rc;
}

}  // namespace

int host_method_get_argument_list(CallContext* context, HostObject*, int minimum, int maximum, int32_t* count,
                                  std::span<const ArgumentRequest> requests) {
  int32_t given = 0;
  const int status = voq::host::count_arguments(context, minimum, maximum, &given);
  // The number given is stored even when the count is refused, so the caller can report it.
  if (count) *count = given;
  if (status != 0) return status;
  // Requests beyond the arguments given are still visited, because fetch_one puts the defaults
  // into their slots: with a maximum of 3 and one argument given, the second and third get missing
  // or empty values. The first failure ends the loop and leaves the later slots untouched.
  for (std::size_t i = 0; i < requests.size() && static_cast<int>(i) < maximum; ++i) {
    int rc = fetch_one(context, static_cast<int>(i), static_cast<int>(i) < given, requests[i]);
    if (rc != 0) {
      voq::host::log_argument_type(
          static_cast<int>(i) + 1, requests[i].type,
          static_cast<int>(i) < given ? descriptor(context, static_cast<int>(i) + 2) : nullptr);
      return rc;
    }
  }
  return 0;
}

// Collects the variable arguments as triples of type, first slot and second slot, then leaves the
// work to host_method_get_argument_list. The caller must pass a triple for each argument up to
// maximum, given or not.
int host_method_get_arguments(CallContext* context, HostObject* object, int minimum, int maximum,
                              int32_t* count, ...) {
  std::vector<ArgumentRequest> requests;
  std::va_list args;
  va_start(args, count);
  for (int i = 0; i < maximum && i < 256; ++i) {
    ArgumentRequest r;
    r.type = va_arg(args, int);
    r.slot1 = va_arg(args, void*);
    // A character passed through the ellipsis arrives as an int, so it must be read as one;
    // reading it as a pointer would be undefined.
    if (r.type == kArgCharacter)
      r.slot2 = va_arg(args, int);
    else
      r.slot2 = reinterpret_cast<intptr_t>(va_arg(args, void*));
    requests.push_back(r);
  }
  va_end(args);
  return host_method_get_argument_list(context, object, minimum, maximum, count, requests);
}

namespace {

// A result given a place of the other kind (a number where a text comes back, or the reverse) is the
// caller's mistake: say which argument and what to give instead. An argument not given stays quiet:
// optional results are set whether or not the caller asked for them.
int result_kind_refused(const ArgumentDescriptor& d, int number) {
  // The setters count descriptors while the message counts arguments, hence number - 1: descriptor
  // 2 is reported as argument 1. A missing number is shown as a dot.
  if (d.kind == kDescriptorNumber) {
    const double v = d.value != nullptr ? *static_cast<const double*>(d.value) : host_missing_value();
    ypmlog(voq::msg158::kResultWantsText, number - 1,
           host_is_special(v) ? std::string(".") : voq::host::argument_value_words(&d));
  } else {
    ypmlog(voq::msg158::kResultWantsNumber, number - 1, voq::host::argument_value_words(&d));
  }
  return kHostArgumentNumber;
}

}  // namespace

int host_method_set_number(CallContext* context, int number, double value, int) {
  ArgumentDescriptor* d = descriptor(context, number);
  // A result place that wasn't given returns the code without a log line; only a place of the
  // wrong kind is logged.
  if (d == nullptr || d->value == nullptr) return kHostArgumentNumber;
  if (d->kind == kDescriptorText) return result_kind_refused(*d, number);
  *static_cast<double*>(d->value) = value;
  return 0;
}

int host_method_set_char(CallContext* context, int number, const char* text, int32_t length) {
  ArgumentDescriptor* d = descriptor(context, number);
  if (d == nullptr || d->value == nullptr) return kHostArgumentNumber;
  if (d->kind == kDescriptorNumber) return result_kind_refused(*d, number);
  if (d->capacity < 1) return kHostArgumentNumber;
  std::size_t n = text == nullptr || length <= 0 ? 0 : static_cast<std::size_t>(length);
  // The capacity includes the length byte: with capacity 10 a text of 20 characters is cut to 9.
  // The limit of 255 is the most that the length byte can hold.
  n = std::min<std::size_t>({n, static_cast<std::size_t>(d->capacity - 1), 255});
  auto* out = static_cast<unsigned char*>(d->value);
  // The text may lie in this same buffer, as when a method returns part of its own argument. That
  // is why the copy allows overlap and the length byte is written after it.
  if (n) std::memmove(out + 1, text, n);
  out[0] = static_cast<unsigned char>(n);
  // Tells send_groups that the buffer now has a result, so that it is copied to the caller.
  d->reserved |= kDescriptorResultSet;
  return 0;
}

int host_method_send(TaskAnchor* anchor, HostEnvironment*, HostObject* object, int mode, const char* name,
                     int32_t name_length, CallContext* block, ...) {
  std::va_list args;
  va_start(args, block);
  int rc;
  if (mode == kSendParentVersion) {
    rc = 0;
    // In this mode name and name_length aren't a name but the two pass-through words. The length
    // goes through uint32_t first, because a word with its top bit set arrives as a negative int
    // and would otherwise be sign-extended and match no frame.
    HostCallFrame* frame = voq::host::frame_of(reinterpret_cast<uintptr_t>(name),
                                               static_cast<uintptr_t>(static_cast<uint32_t>(name_length)));
    if (frame == nullptr) {
      // Mode 1 with a 64-bit second word comes through the other overload; here the words are unknown.
      ypmlog(voq::msg158::kPassThroughUnknown);
      rc = kHostMethodBadFrame;
    } else {
      rc = send_groups(anchor, object, frame->owner->parent, frame->method, block, args);
    }
  } else if (name == nullptr) {
    ypmlog(voq::msg158::kMethodNotFound, "", "");
    rc = kHostMethodNotFound;
  } else if (name_length == kPredefinedNameLength) {
    // With this length the name ends at its null byte, so its real length is measured here.
    std::string_view method(name);
    // The terminate name goes to host_object_terminate, which also deletes the object after its
    // _TERM_ methods; sent as a plain method it would leave the object in place. The arguments in
    // the block aren't read on this path.
    const char* terminate = host_predefined_method_name(anchor, kPredefinedTerminate);
    if (method == terminate)
      rc = host_object_terminate(object);
    else
      rc = send_groups(anchor, object, nullptr, method, block, args);
  } else {
    std::string_view method(name, name_length > 0 ? static_cast<std::size_t>(name_length) : 0);
    rc = send_groups(anchor, object, nullptr, method, block, args);
  }
  va_end(args);
  return rc;
}

// Takes both pass-through words at full width, and so serves only kSendParentVersion; any other
// mode is refused just like words that match no running method.
int host_method_send(TaskAnchor* anchor, HostEnvironment*, HostObject* object, int mode,
                     uintptr_t pass_through1, uintptr_t pass_through2, CallContext* block, ...) {
  std::va_list args;
  va_start(args, block);
  int rc;
  HostCallFrame* frame = voq::host::frame_of(pass_through1, pass_through2);
  if (mode != kSendParentVersion || frame == nullptr) {
    ypmlog(voq::msg158::kPassThroughUnknown);
    rc = kHostMethodBadFrame;
  } else {
    rc = send_groups(anchor, object, frame->owner->parent, frame->method, block, args);
  }
  va_end(args);
  return rc;
}

// Runs the parent's version of the method that is running now. The search starts above the class
// that owns the running method, not above the object's class: for an object of class C running a
// method inherited from B, it starts at B's parent. The context is passed on unchanged, so the
// parent sees the same arguments and writes to the same result places.
int host_method_pass_to_parent(HostObject* object, int, void*, int, uintptr_t pass_through1,
                               uintptr_t pass_through2, CallContext* context, uintptr_t, uint32_t) {
  HostCallFrame* frame = voq::host::frame_of(pass_through1, pass_through2);
  if (frame == nullptr) {
    ypmlog(voq::msg158::kPassThroughUnknown);
    return kHostMethodBadFrame;
  }
  HostClass* parent = frame->owner->parent;
  if (parent == nullptr) return 0;  // the root class has no parent work to do
  return voq::host::invoke_method(object, parent, frame->method, context, true);
}

// The view points into the running method's frame and must not be kept after that method returns.
// Unknown words give an empty name.
std::string_view host_method_current_name(uintptr_t pass_through1, uintptr_t pass_through2) {
  HostCallFrame* frame = voq::host::frame_of(pass_through1, pass_through2);
  return frame ? std::string_view(frame->method) : std::string_view();
}

namespace voq::host {
namespace {

// The numbers of the running host_call_method calls that their callers wrote in another form, by
// the address their descriptors point at.
thread_local std::vector<std::pair<const double*, const std::string*>> written_numbers;

}  // namespace

const std::string* written_argument(const void* value) {
  // Searched from the newest entry back, so the innermost call's entry is found first.
  for (auto it = written_numbers.rbegin(); it != written_numbers.rend(); ++it)
    if (it->first == value) return it->second;
  return nullptr;
}

}  // namespace voq::host

// Calls a method with arguments held in a vector. Numbers are passed by address, so a result is
// written straight into the vector; texts travel as counted copies of at most 255 characters and
// are copied back afterwards.
int host_call_method(HostObject* object, std::string_view name, std::vector<HostCallArgument>& arguments) {
  // Calls of a few arguments, the common case, build their descriptors and texts on the stack.
  constexpr std::size_t kInline = 8;
  const std::size_t count = arguments.size();
  std::array<ArgumentDescriptor, kInline + 2> inline_descriptors{};
  std::vector<ArgumentDescriptor> heap_descriptors;
  unsigned char inline_texts[kInline][256];
  std::vector<std::array<unsigned char, 256>> heap_texts;
  if (count > kInline) {
    heap_descriptors.resize(count + 2);
    heap_texts.resize(count);
  }
  const std::span<ArgumentDescriptor> descriptors =
      count > kInline ? std::span<ArgumentDescriptor>(heap_descriptors)
                      : std::span<ArgumentDescriptor>(inline_descriptors.data(), count + 2);
  // The lambda picks the same storage as the span above: eight arguments stay on the stack, nine
  // use the heap for descriptors and texts alike.
  auto text_of = [&](std::size_t i) { return count > kInline ? heap_texts[i].data() : inline_texts[i]; };
  for (std::size_t i = 0; i < count; ++i) {
    ArgumentDescriptor& d = descriptors[i + 2];
    if (arguments[i].is_text) {
      const std::string& s = arguments[i].text;
      std::size_t n = std::min<std::size_t>(s.size(), 255);
      unsigned char* text = text_of(i);
      text[0] = static_cast<unsigned char>(n);
      std::memcpy(text + 1, s.data(), n);
      d.kind = kDescriptorText;
      d.capacity = 256;
      d.value = text;
    } else {
      d.kind = kDescriptorNumber;
      d.value = &arguments[i].number;
    }
  }
  auto& written = voq::host::written_numbers;
  // Methods can call host_call_method in turn, so this call adds its entries at the end and
  // afterwards cuts the list back to the size found here, leaving those of outer calls in place.
  // The addresses stay good because the vector of arguments isn't resized during the send.
  const std::size_t written_before = written.size();
  for (const HostCallArgument& a : arguments)
    if (!a.is_text && !a.written.empty()) written.emplace_back(&a.number, &a.written);
  int rc = voq::host::send_with_descriptors(nullptr, object, nullptr, name, descriptors);
  written.resize(written_before);
  // Texts come back whatever the return code and whether or not the method set one.
  for (std::size_t i = 0; i < count; ++i)
    if (arguments[i].is_text) {
      const unsigned char* text = text_of(i);
      arguments[i].text.assign(reinterpret_cast<const char*>(text + 1), text[0]);
    }
  return rc;
}

int host_method_pass_current_to_parent(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2) {
  TaskAnchor* anchor = host_current_task();
  CallRecord* call = anchor != nullptr ? anchor->current_call : nullptr;
  void* handler = call != nullptr ? call->handler : nullptr;
  // Of the current call's flags only the bits in 0x85e are kept, 0x401 is added, and 2 is added
  // when there is a handler. A call with flags 0x401 thus gives 0x401 without a handler and 0x403
  // with one.
  const uint32_t flags = ((call != nullptr ? call->flags : 0) & 0x85e) | 0x401 | (handler != nullptr ? 2 : 0);
  const uintptr_t frame_value =
      object == nullptr || (object->flags & kObjectNoFrameValue) || object->frame == nullptr
          ? 0
          : object->frame->frame_value;
  return host_method_pass_to_parent(object, 0, handler, 0, p1, p2, context, frame_value, flags);
}
