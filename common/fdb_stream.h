// The byte stream an FDB description is written to and read from.
//
// A catalog entry (CatalogEntryStream), or memory in tests (MemoryByteStream). Positions are byte offsets
// from the start. A read that cannot deliver every byte asked for fails and delivers nothing usable. Failures
// are host codes, which callers log with yprlog.
#pragma once

#include <cstdint>
#include <vector>

#include "voqhost/catalog.h"

inline constexpr long kStreamShortRead = 0x80000F01L;
inline constexpr long kStreamWriteFailed = 0x80000F02L;
inline constexpr long kStreamBadPosition = 0x80000F03L;

class FdbByteStream {
 public:
  virtual ~FdbByteStream() = default;
  virtual long read(void* buffer, int64_t length) = 0;
  virtual long write(const void* buffer, int64_t length) = 0;
  virtual long seek(int64_t position) = 0;  // positions past the end are refused
  virtual int64_t position() const = 0;
  virtual int64_t size() const = 0;
};

// A stream over bytes in memory; writes past the end extend it. Tests can make the nth write from
// now fail.
class MemoryByteStream final : public FdbByteStream {
 public:
  MemoryByteStream() = default;
  explicit MemoryByteStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

  long read(void* buffer, int64_t length) override;
  long write(const void* buffer, int64_t length) override;
  long seek(int64_t position) override;
  int64_t position() const override { return position_; }
  int64_t size() const override { return static_cast<int64_t>(bytes_.size()); }

  std::vector<uint8_t>& bytes() { return bytes_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  void fail_write_after(int nth) { fail_write_ = nth; }

 private:
  std::vector<uint8_t> bytes_;
  int64_t position_ = 0;
  int fail_write_ = 0;
};

// A stream over an open catalog entry; the entry stays the caller's.
class CatalogEntryStream final : public FdbByteStream {
 public:
  explicit CatalogEntryStream(CatalogEntry* entry) : entry_(entry) {}

  long read(void* buffer, int64_t length) override {
    return length < 0 ? kStreamShortRead : ycread(entry_, buffer, static_cast<std::size_t>(length));
  }
  long write(const void* buffer, int64_t length) override {
    return length < 0 ? kStreamWriteFailed : ycwrite(entry_, buffer, static_cast<std::size_t>(length));
  }
  long seek(int64_t position) override {
    return position < 0 || position > size() ? kStreamBadPosition : ycpoint(entry_, position);
  }
  int64_t position() const override { return ycnote(entry_); }
  int64_t size() const override { return host_entry_size(entry_); }

 private:
  CatalogEntry* entry_;
};
