// Recognising a table object's own drag data by its representation name.
//
// A viewer hands a drop the representation text of the drag it carries. The name of an object's
// data ends in its object number, so a plain prefix test would let object 12 take object 123's
// data for its own: the name must be followed by the end of the text or by something other than a
// digit. Letters compare without regard to case.
#pragma once

#include <cctype>
#include <cstddef>
#include <string_view>

namespace voq {

inline bool is_own_drag_representation(std::string_view text, std::string_view name) {
  if (text.size() < name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(text[i])) !=
        std::toupper(static_cast<unsigned char>(name[i])))
      return false;
  return text.size() == name.size() || !std::isdigit(static_cast<unsigned char>(text[name.size()]));
}

}  // namespace voq
