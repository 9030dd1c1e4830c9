/*
 * Converts records between two binary representations that may differ in byte order, alignment and
 * the sizes of integers and doubles. A header describes a representation; a layout lists the
 * record's items and may end in one repeated element. Opening a state turns both headers and the
 * layout into a Plan with the offsets on each side, converting applies that Plan to the buffers
 * and may be repeated, and closing frees it. The header and size functions need no open state. The
 * services are also registered as an interface.
 */
#include "voqhost/representation.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "voqhost/memory.h"
#include "voqhost/modules.h"

namespace {

constexpr uint8_t kHeaderFormat = 1;
// The size of the item arrays in Plan and host_repr_record_size; parse_layout refuses a layout
// with more.
constexpr int kMaxItems = 64;

struct PlanItem {
  uint8_t type = 0;  // without the repeat bit
  uint8_t flags = 0;
  uint32_t count = 0;
  int64_t source_offset = 0;
  int64_t target_offset = 0;
};

// What host_repr_open prepares: the items with their offsets in both representations.
struct Plan {
  RepresentationTraits source;
  RepresentationTraits target;
  int32_t item_count;
  PlanItem items[kMaxItems];
  bool repeats;
  PlanItem repeat;  // count 1; offsets of the first repeated element
  // Sizes without the repeated part, but including the padding in front of its first element.
  int64_t source_fixed, target_fixed;
  // The size of one repeated element, 0 when nothing repeats.
  int64_t source_element, target_element;
};

// Exact for powers of two alone: 8 gives 3.
int log2_of(int32_t v) {
  return std::countr_zero(static_cast<uint32_t>(v));
}

int64_t element_size(uint8_t type, const RepresentationTraits& t) {
  switch (type) {
    case kLayoutInt32:
      return t.int_size;
    case kLayoutDouble:
      return t.double_size;
    default:
      return 1;
  }
}

// An item aligns to its own size, capped by the representation's maximum. Offset 5 with an 8-byte
// element and a maximum of 4 gives (5 + 3) / 4 * 4 = 8.
int64_t align_up(int64_t offset, int64_t element, const RepresentationTraits& t) {
  int64_t a = std::min<int64_t>(element, t.max_alignment);
  return (offset + a - 1) / a * a;
}

bool known_type(uint8_t type) {
  return type == kLayoutByte || type == kLayoutInt32 || type == kLayoutDouble || type == kLayoutChar;
}

// Reads the layout's items. Returns false for a layout this service cannot follow.
bool parse_layout(const uint32_t* layout, PlanItem* items, int32_t* count, bool* repeats, PlanItem* repeat) {
  if (layout == nullptr) return false;
  *count = 0;
  *repeats = false;
  std::size_t i = 0;
  // A framed layout opens with a begin word, which is skipped. An unframed one starts directly
  // with its items and is finished as soon as its repeated element has been read.
  const bool framed = (layout[0] >> 24) == kLayoutBegin;
  if (framed) ++i;
  for (;; ++i) {
    // Stops the walk in a layout that has no end word.
    if (i > 200) return false;
    uint32_t w = layout[i];
    // The top byte of a word is the type, the next one the flags, the low 16 bits the count.
    uint8_t type = static_cast<uint8_t>(w >> 24);
    uint8_t flags = static_cast<uint8_t>(w >> 16);
    uint32_t n = w & 0xffffu;
    // Tested before the repeat check below, so that an end word after a repeated element is
    // accepted.
    if (type == kLayoutEnd || w == 0 || (!framed && type == kLayoutRepeatEnd)) return true;
    if (*repeats) return false;  // nothing may follow a repeated element but its 0x7f word
    if (type & kLayoutRepeat) {
      uint8_t base = type & 0x7f;
      if (!known_type(base) || (layout[i + 1] >> 24) != kLayoutRepeatEnd) return false;
      *repeats = true;
      *repeat = PlanItem{base, flags, 1, 0, 0};
      ++i;  // the 0x7f word
      if (!framed) return true;
      continue;
    }
    if (!known_type(type)) return false;
    // An empty item takes no room and causes no padding.
    if (n == 0) continue;
    if (*count == kMaxItems) return false;
    items[(*count)++] = PlanItem{type, flags, n, 0, 0};
  }
}

// Offsets of the items under one representation; returns the fixed size, sets the element size.
int64_t place_items(PlanItem* items, int32_t count, bool repeats, PlanItem* repeat,
                    const RepresentationTraits& t, bool source, int64_t* repeat_element) {
  // With 4-byte integers, 8-byte doubles and a maximum alignment of 8, one byte and two integers
  // get offsets 0 and 4 and end at 12; a repeated double then starts at 16, and 16 is returned.
  int64_t offset = 0;
  for (int32_t k = 0; k < count; ++k) {
    int64_t e = element_size(items[k].type, t);
    offset = align_up(offset, e, t);
    (source ? items[k].source_offset : items[k].target_offset) = offset;
    offset += e * items[k].count;
  }
  *repeat_element = 0;
  if (repeats) {
    int64_t e = element_size(repeat->type, t);
    offset = align_up(offset, e, t);
    (source ? repeat->source_offset : repeat->target_offset) = offset;
    *repeat_element = e;
  }
  return offset;
}

// Takes the most significant byte first whatever the stored order: the bytes 01 02 read as
// little-endian give 0x0201. The result is not sign-extended.
uint64_t load(const unsigned char* p, int64_t size, bool big_endian) {
  uint64_t v = 0;
  for (int64_t i = 0; i < size; ++i) {
    unsigned char b = big_endian ? p[i] : p[size - 1 - i];
    v = v << 8 | b;
  }
  return v;
}

// Writes the low bytes of v and drops the rest, so a value must have been checked against the size
// before.
void store(unsigned char* p, int64_t size, bool big_endian, uint64_t v) {
  for (int64_t i = 0; i < size; ++i) {
    unsigned char b = static_cast<unsigned char>(v >> (8 * i));
    if (big_endian)
      p[size - 1 - i] = b;
    else
      p[i] = b;
  }
}

// Converts one element; returns 0, a warning or a failure code.
int32_t convert_element(uint8_t type, uint8_t flags, const unsigned char* in, unsigned char* out,
                        const Plan& plan) {
  const RepresentationTraits& s = plan.source;
  const RepresentationTraits& t = plan.target;
  if (type == kLayoutChar || type == kLayoutByte) {
    *out = *in;
    return 0;
  }
  if (type == kLayoutInt32) {
    uint64_t raw = load(in, s.int_size, s.big_endian);
    if (flags & kLayoutUnsigned) {
      // An unsigned value needs a check just when the target has 4 bytes; widening leaves the
      // upper half 0.
      if (t.int_size == 4 && raw > 0xffffffffu) return kHostReprValueRange;
    } else {
      int64_t v = static_cast<int64_t>(raw);
      // load filled the upper half with zeros, so a 4-byte value gets its sign back here:
      // 0xffffffff becomes -1 and is stored in 8 bytes as -1, not 4294967295.
      if (s.int_size == 4) v = static_cast<int32_t>(static_cast<uint32_t>(raw));
      if (t.int_size == 4 && (v < INT32_MIN || v > INT32_MAX)) return kHostReprValueRange;
      raw = static_cast<uint64_t>(v);
    }
    store(out, t.int_size, t.big_endian, raw);
    return 0;
  }
  // Doubles (IEEE 754), single or double precision.
  double value;
  uint64_t raw = load(in, s.double_size, s.big_endian);
  if (s.double_size == 4)
    value = std::bit_cast<float>(static_cast<uint32_t>(raw));
  else
    value = std::bit_cast<double>(raw);
  int32_t result = 0;
  if (t.double_size == 4) {
    float f = static_cast<float>(value);
    // Converting back shows whether precision was lost: 0.5 survives, 0.1 does not. A NaN is never
    // equal to itself, so the second test keeps it from raising the warning.
    if (static_cast<double>(f) != value && value == value) result = kHostReprWarningInexact;
    store(out, 4, t.big_endian, std::bit_cast<uint32_t>(f));
  } else {
    store(out, 8, t.big_endian, std::bit_cast<uint64_t>(value));
  }
  return result;
}

// A negative code ends the item at once, while a positive one is noted in warning and the work
// goes on. The bases move the item's offsets to a later repetition.
int32_t convert_item(const PlanItem& item, int64_t source_base, int64_t target_base, const unsigned char* in,
                     unsigned char* out, const Plan& plan, int32_t* warning) {
  int64_t se = element_size(item.type, plan.source), te = element_size(item.type, plan.target);
  if (item.type == kLayoutChar || item.type == kLayoutByte) {
    // Bytes and characters have size 1 in both representations and are copied unchanged.
    std::memcpy(out + target_base + item.target_offset, in + source_base + item.source_offset, item.count);
    return 0;
  }
  for (uint32_t k = 0; k < item.count; ++k) {
    int32_t r = convert_element(item.type, item.flags, in + source_base + item.source_offset + k * se,
                                out + target_base + item.target_offset + k * te, plan);
    if (r < 0) return r;
    if (r > 0) *warning = r;
  }
  return 0;
}

const std::uintptr_t kReprVector[] = {
    6,
    0,
    reinterpret_cast<std::uintptr_t>(static_cast<void (*)(uint8_t*, int)>(&host_repr_native_header)),
    reinterpret_cast<std::uintptr_t>(&host_repr_open),
    reinterpret_cast<std::uintptr_t>(&host_repr_convert),
    reinterpret_cast<std::uintptr_t>(&host_repr_close),
};
const InterfaceDescriptor kReprDescriptor = {nullptr, kReprVector, 0};
[[maybe_unused]] const int kRegistered = viexprt(kRepresentationInterfaceId, &kReprDescriptor);

}  // namespace

// The sizes are stored as powers of two, those of integers and doubles in the upper half of their
// byte: 4 becomes 0x20 and 8 becomes 0x30. host_repr_read_header reverses this.
void host_repr_make_header(uint8_t* header, const RepresentationTraits& traits) {
  std::memset(header, 0, kRepresentationHeaderLength);
  header[0] = kHeaderFormat;
  header[1] = traits.big_endian ? 1 : 0;
  header[4] = static_cast<uint8_t>(log2_of(traits.max_alignment));
  header[5] = static_cast<uint8_t>(log2_of(traits.int_size) << 4);
  header[7] = static_cast<uint8_t>(log2_of(traits.double_size) << 4);
}

void host_repr_native_header(uint8_t* header, int) {
  RepresentationTraits native;
  native.big_endian = std::endian::native == std::endian::big;
  host_repr_make_header(header, native);
}

// Fills traits after the checks have passed and leaves them alone otherwise.
bool host_repr_read_header(const uint8_t* header, RepresentationTraits* traits) {
  if (header == nullptr || header[0] != kHeaderFormat || header[1] > 1 || header[2] != 0 || header[4] > 3 ||
      (header[5] & 0x0f) != 0 || (header[7] & 0x0f) != 0)
    return false;
  int int_log = header[5] >> 4, double_log = header[7] >> 4;
  // Sizes of 4 and 8 bytes are the two accepted, which load and store rely on.
  if (int_log < 2 || int_log > 3 || double_log < 2 || double_log > 3) return false;
  traits->big_endian = header[1] == 1;
  traits->max_alignment = 1 << header[4];
  traits->int_size = 1 << int_log;
  traits->double_size = 1 << double_log;
  return true;
}

// The mask begins two words after the end word of a framed layout; without a frame or an end word
// there is none.
const uint8_t* host_repr_layout_mask(const uint32_t* layout) {
  if (layout == nullptr || (layout[0] >> 24) != kLayoutBegin) return nullptr;
  for (std::size_t i = 1; i < 200; ++i)
    if ((layout[i] >> 24) == kLayoutEnd) return reinterpret_cast<const uint8_t*>(&layout[i + 2]);
  return nullptr;
}

bool host_repr_headers_differ(const uint32_t* layout, const uint8_t* a, const uint8_t* b) {
  const uint8_t* mask = host_repr_layout_mask(layout);
  for (int i = 0; i < kRepresentationHeaderLength; ++i) {
    // Bits cleared in the mask do not count as a difference; without a mask the whole header is
    // compared.
    uint8_t m = mask ? mask[i] : 0xff;
    if ((a[i] & m) != (b[i] & m)) return true;
  }
  return false;
}

int32_t host_repr_record_size(const uint32_t* layout, const uint8_t* header, int64_t* fixed_size,
                              int64_t* repeat_size) {
  RepresentationTraits t;
  // On a failure the two sizes are left unset.
  if (!host_repr_read_header(header, &t)) return kHostReprBadHeader;
  PlanItem items[kMaxItems];
  int32_t count;
  bool repeats;
  PlanItem repeat;
  if (!parse_layout(layout, items, &count, &repeats, &repeat)) return kHostReprBadLayout;
  int64_t element;
  *fixed_size = place_items(items, count, repeats, &repeat, t, true, &element);
  *repeat_size = element;
  return 0;
}

int32_t host_repr_open(ConversionState* state) {
  if (state == nullptr) return kHostReprNotOpen;
  // Frees the plan of an earlier open. state->plan must therefore be null or such a plan even
  // before the first call, and after a failed open the state counts as closed.
  host_repr_close(state);
  RepresentationTraits source, target;
  if (!host_repr_read_header(state->stored_header, &source) ||
      !host_repr_read_header(state->native_header, &target))
    return kHostReprBadHeader;
  auto* plan = static_cast<Plan*>(ymalloc(kGeneralPool, sizeof(Plan), kYmZero));
  if (plan == nullptr) return kHostReprNoMemory;
  plan->source = source;
  plan->target = target;
  if (!parse_layout(state->layout, plan->items, &plan->item_count, &plan->repeats, &plan->repeat)) {
    ymfree(plan);
    return kHostReprBadLayout;
  }
  // The same items are placed twice, the flag choosing whether the source or the target offsets
  // are filled.
  plan->source_fixed = place_items(plan->items, plan->item_count, plan->repeats, &plan->repeat, source, true,
                                   &plan->source_element);
  plan->target_fixed = place_items(plan->items, plan->item_count, plan->repeats, &plan->repeat, target, false,
                                   &plan->target_element);
  state->plan = plan;
  return 0;
}

int32_t host_repr_convert(ConversionState* state) {
  if (state == nullptr || state->plan == nullptr) return kHostReprNotOpen;
  const Plan& plan = *static_cast<const Plan*>(state->plan);
  // Cleared first, so a failed conversion reports length 0 even though part of the target may
  // already be written.
  state->converted_length = 0;
  if (state->source == nullptr || state->target == nullptr || state->source_length < plan.source_fixed ||
      state->target_length < plan.target_fixed)
    return kHostReprShortBuffer;
  int64_t repeated = 0;
  if (plan.repeats) {
    int64_t rest = state->source_length - plan.source_fixed;
    // The rest must be whole elements. With a fixed size of 16 and 8-byte elements, 40 bytes hold
    // 3 elements and 42 are refused. The divisor is at least 1 whenever the plan repeats.
    if (rest % plan.source_element != 0) return kHostReprShortBuffer;
    repeated = rest / plan.source_element;
    if (state->target_length - plan.target_fixed < repeated * plan.target_element)
      return kHostReprShortBuffer;
  }
  const auto* in = static_cast<const unsigned char*>(state->source);
  auto* out = static_cast<unsigned char*>(state->target);
  int32_t warning = 0;
  for (int32_t k = 0; k < plan.item_count; ++k) {
    int32_t r = convert_item(plan.items[k], 0, 0, in, out, plan, &warning);
    if (r < 0) return r;
  }
  if (repeated > 0) {
    PlanItem run = plan.repeat;
    run.count = 1;
    if (plan.repeat.type == kLayoutChar || plan.repeat.type == kLayoutByte) {
      std::memcpy(out + run.target_offset, in + run.source_offset, static_cast<std::size_t>(repeated));
    } else {
      // Elements follow each other without padding, as the size of one is a multiple of its
      // alignment.
      for (int64_t k = 0; k < repeated; ++k) {
        int32_t r =
            convert_item(run, k * plan.source_element, k * plan.target_element, in, out, plan, &warning);
        if (r < 0) return r;
      }
    }
  }
  // Counted in target sizes, so it can differ from the source length.
  state->converted_length = plan.target_fixed + repeated * plan.target_element;
  // The last warning met, or 0 when there was none.
  return warning;
}

void host_repr_close(ConversionState* state) {
  if (state == nullptr || state->plan == nullptr) return;
  ymfree(state->plan);
  // Makes a second close harmless and a later convert answer kHostReprNotOpen.
  state->plan = nullptr;
}
