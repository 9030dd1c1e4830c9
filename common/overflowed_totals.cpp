/*
 * Turns the engine's counts of totals it could not store into at most two log messages, each
 * naming one cell. The dimension chain is gathered into a vector in key order, and cell_text pairs
 * entry i of that vector with key[i], so both must agree in order and length.
 */
#include "common/overflowed_totals.h"

#include "voqhost/messages.h"
#include "voqhost/strings.h"

namespace voq::common {

void report_overflowed_totals(const tcb* handle, const FdbDimension* first) {
  if (handle == nullptr) return;
  const bool overflowed = handle->overflowed_cells > 0 && handle->overflowed_key != nullptr;
  const bool on_marker = handle->marker_cells > 0 && handle->marker_key != nullptr;
  if (!overflowed && !on_marker) return;
  std::vector<const FdbDimension*> dims;
  for (const FdbDimension* d = first; d != nullptr; d = d->next) dims.push_back(d);
  // When the chain and the key differ in length, members would be paired with wrong dimensions or
  // read past the key; an empty list still lets the message go out, without a cell name.
  if (dims.size() != static_cast<std::size_t>(handle->key_length)) dims.resize(0);
  if (overflowed)
    ypmlog(voq::msg583::kSumsOverflowed, handle->overflowed_cells, cell_text(dims, handle->overflowed_key));
  if (on_marker)
    ypmlog(voq::msg583::kSumsOnMissingMarker, handle->marker_cells, double{handle->missing_value},
           cell_text(dims, handle->marker_key));
}

std::string cell_text(const std::vector<const FdbDimension*>& dims, const int32_t* key) {
  std::string text;
  for (std::size_t i = 0; i < dims.size(); ++i) {
    const FdbDimension* d = dims[i];
    const int32_t m = key[i];
    std::string member;
    if (m >= 0 && m < d->member_count) {
      if (d->ids != nullptr && d->id_width > 0)
        member = host_trim(d->ids + int64_t{m} * d->id_width, d->id_width);
      if (member.empty() && d->long_labels != nullptr) {
        member = host_trim(d->long_labels + int64_t{m} * d->long_width, d->long_width);
        member.erase(0,
                     member.find_first_not_of('.') == std::string::npos ? 0 : member.find_first_not_of('.'));
      }
    }
    // A number outside the dimension, or a member with neither ID nor label, is shown as the bare
    // number.
    if (member.empty()) member = std::to_string(m);
    if (i > 0) text += ", ";
    text += host_trim(d->name, 8) + "=" + member;
  }
  return text;
}

}  // namespace voq::common
