/*
 * Bounds-checked access to a byte vector, where reads, writes and seeks share one position that
 * moves only when a call succeeds.
 */
#include "common/fdb_stream.h"

#include <cstring>

long MemoryByteStream::read(void* buffer, int64_t length) {
  // With 10 bytes and position 8, a read of 4 fails because 12 > 10, and nothing is copied.
  if (length < 0 || position_ + length > size()) return kStreamShortRead;
  if (length > 0) std::memcpy(buffer, bytes_.data() + position_, static_cast<std::size_t>(length));
  position_ += length;
  return 0;
}

long MemoryByteStream::write(const void* buffer, int64_t length) {
  // Set to 2, the counter lets one write pass and fails the next; at 0 it is off again.
  if (fail_write_ > 0 && --fail_write_ == 0) return kStreamWriteFailed;
  if (length < 0) return kStreamWriteFailed;
  if (position_ + length > size()) bytes_.resize(static_cast<std::size_t>(position_ + length));
  if (length > 0) std::memcpy(bytes_.data() + position_, buffer, static_cast<std::size_t>(length));
  position_ += length;
  return 0;
}

long MemoryByteStream::seek(int64_t position) {
  if (position < 0 || position > size()) return kStreamBadPosition;
  position_ = position;
  return 0;
}
