// The nearest name: which of a dimension's names comes nearest to a text that names none of them,
// for the note that follows a "not found" message. Shared by the model's member lookups and the
// FDB handle's selection, so that every such note ranks names alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace voq::common {

// Ranks the names offered against a text: the same name (another case, other leading level
// characters), then a name the text begins (the shortest rest first), then the fewest single-
// character edits while they change less than half of the text. The first name offered wins a tie.
class NearestName {
 public:
  NearestName(std::string_view text, char fill);
  // Offers the name of `member` (blank-padded or not).
  void offer(std::string_view name, int32_t member);
  // True when a name equal to the text was offered: no later one can rank higher.
  bool exact() const { return rank_ == 0; }
  // The member of the nearest name, or -1 when no name came near enough (or the text is empty).
  int32_t best() const { return best_; }

 private:
  std::string key_;
  char fill_;
  std::size_t rank_ = SIZE_MAX;
  int32_t best_ = -1;
};

}  // namespace voq::common
