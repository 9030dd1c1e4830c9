// Dotted names split into their fields (contract in voqhost/dotted_names.h).
#include "voqhost/dotted_names.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>

#include "voqhost/messages.h"
#include "voqhost/strings.h"

namespace {

// Leading blank fields, indexed by n(n-1)/2 + parts - 1: one part where two fields are expected
// lands in the second field; one or two parts where four are expected land in fields 3 and 4.
constexpr int kLeadingBlankFields[10] = {0, 1, 0, 1, 0, 0, 2, 2, 0, 0};

constexpr int kMaxNameLength = 80;
constexpr int kFieldLength = 8;

}  // namespace

int split_dotted_name(const char* name, int32_t length, int32_t* part_count, int32_t max_fields, ...) {
  bool check_only = max_fields < 0;
  int n = std::abs(max_fields);
  if (n < 1 || n > 4) return 99;

  int len = vzstrip(name, length);
  if (len > kMaxNameLength) return 99;
  char work[kMaxNameLength];
  if (len > 0) std::memcpy(work, name, static_cast<std::size_t>(len));

  int parts = 0;
  if (len > 0) parts = 1 + static_cast<int>(std::count(work, work + len, '.'));
  *part_count = parts;

  int result = 0;
  int handled = parts;
  if (parts > n) {
    result = 99;
    handled = n;
  }

  char* fields[4] = {};
  std::va_list args;
  va_start(args, max_fields);
  for (int i = 0; i < n; ++i) fields[i] = va_arg(args, char*);
  va_end(args);

  int blanks = handled == 0 ? 0 : kLeadingBlankFields[n * (n - 1) / 2 + handled - 1];
  int field = 0;
  auto blank_next = [&] {
    if (!check_only) std::memset(fields[field], ' ', 8);
    ++field;
  };
  for (int i = 0; i < blanks; ++i) blank_next();

  int pos = 0;
  for (int p = 0; p < handled; ++p) {
    int dot = vzstndx(work, len, '.', pos);
    int end = dot < 0 ? len : dot;
    int code = znamver(work + pos, end - pos);
    // A part that does not fit its field is refused, never cut: the cut name would open, or
    // replace, another entry.
    if (code == 0 && end - pos > kFieldLength) {
      code = kSplitPartTooLong;
      ypmlog(voq::msg132::kNamePartTooLong, std::string(work, static_cast<std::size_t>(len)),
             std::string(work + pos, static_cast<std::size_t>(end - pos)), kFieldLength);
    }
    if (code == 0) {
      if (!check_only) vzstmov(fields[field], 8, work + pos, end - pos);
      ++field;
    } else {
      result = std::max(result, code);
      blank_next();
    }
    pos = end + 1;
  }
  while (field < n) blank_next();
  // A refused name leaves no part behind: a caller must not open the cut or partial form.
  if (result != 0 && !check_only)
    for (int i = 0; i < n; ++i) std::memset(fields[i], ' ', kFieldLength);
  return result;
}

int split_two_level_name(const char* name, int32_t length, char* library8, char* member8) {
  int32_t parts = 0;
  const int code = split_dotted_name(name, length, &parts, 2, library8, member8);
  // A part too long for its field has its message already.
  if (code != 0 && code != kSplitPartTooLong)
    ypmlog(voq::msg132::kNameRefused, std::string(name, static_cast<std::size_t>(vzstrip(name, length))));
  return code;
}
