/*
 * Picks the member whose name comes closest to a given text, from candidates offered one at a
 * time. Text and candidates are reduced to the same key form, and the lowest rank wins: 0 for
 * equal, then longer names starting with the text, then similar spellings.
 */
#include "common/nearest_name.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "voqhost/strings.h"

namespace voq::common {
namespace {

// A name as the search compares it: without its leading level characters and blanks, without
// trailing blanks, upper case.
std::string name_key(std::string_view name, char fill) {
  while (!name.empty() && (name.front() == fill || name.front() == ' ')) name.remove_prefix(1);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  // The cut at 200 keeps prefix ranks at 200 or below, under the spelling ranks that start above
  // 1000.
  std::string key(name.substr(0, 200));
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return key;
}

}  // namespace

NearestName::NearestName(std::string_view text, char fill) : key_(name_key(text, fill)), fill_(fill) {}

void NearestName::offer(std::string_view candidate, int32_t member) {
  if (key_.empty() || rank_ == 0) return;
  const std::string name = name_key(candidate, fill_);
  if (name.empty()) return;
  std::size_t rank = SIZE_MAX;
  if (name == key_) {
    rank = 0;
  } else if (name.compare(0, key_.size(), key_) == 0) {
    rank = 1 + name.size() - key_.size();
  } else {
    const std::size_t edits = host_edit_distance(key_, name);
    // Fewer than half the key's characters may differ: a 5-character key accepts 2 edits (4 < 5)
    // but not 3.
    if (2 * edits < key_.size()) rank = 1000 + edits;
  }
  // Strictly lower, so the earliest of equally ranked candidates stays.
  if (rank < rank_) {
    rank_ = rank;
    best_ = member;
  }
}

}  // namespace voq::common
