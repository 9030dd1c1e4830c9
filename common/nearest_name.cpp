#include "common/nearest_name.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace voq::common {
namespace {

// A name as the search compares it: without its leading level characters and blanks, without
// trailing blanks, upper case.
std::string name_key(std::string_view name, char fill) {
  while (!name.empty() && (name.front() == fill || name.front() == ' ')) name.remove_prefix(1);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  std::string key(name.substr(0, 200));
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return key;
}

// The number of single-character edits that turn a into b.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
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
    const std::size_t edits = edit_distance(key_, name);
    if (2 * edits < key_.size()) rank = 1000 + edits;
  }
  if (rank < rank_) {
    rank_ = rank;
    best_ = member;
  }
}

}  // namespace voq::common
