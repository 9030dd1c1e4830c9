// The rows of one range of the input as a reader thread sees them, for _SUMMARY_.
//
// A reader numbers each class's values in order of first appearance within its range (local
// numbers), and keeps, per row with an analysis value, the row's local numbers and its value. The
// calling thread takes the parts in range order: a local value not met in an earlier range becomes
// the next member, in local order, so that members are numbered by their first appearance in the
// whole input and the rows reach the engine in input order, as one thread reading every row would
// number and add them.
//
// A class value's key is the bytes read for it: a raw number's 8 bytes (its bits), or the text of
// the class's width. Keys are compared whole; a key is read a word at a time, so buffers holding one
// have at least 8 readable bytes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

class DataSetRangeCursor;

namespace voq::summary {

// A key's first word (zero-padded) and a hash that every byte of the key reaches.
struct ValueKey {
  const char* bytes;
  std::size_t size;
  uint64_t word = 0;
  uint64_t hash = 0;
  // b holds at least 8 readable bytes: one load, the bytes past the key cleared.
  ValueKey(const char* b, std::size_t n) : bytes(b), size(n) {
    std::memcpy(&word, b, 8);
    if (n < 8)
      word &= std::endian::native == std::endian::little ? (uint64_t(1) << (8 * n)) - 1
                                                         : ~(~uint64_t(0) >> (8 * n));
    uint64_t h = word;
    for (std::size_t i = 8; i < n; i += 8) {
      uint64_t next = 0;
      std::memcpy(&next, b + i, n - i < 8 ? n - i : 8);
      h = (h ^ (h >> 29) ^ next) * 0xff51afd7ed558ccdull;
    }
    h = (h ^ (h >> 33)) * 0xff51afd7ed558ccdull;
    h = (h ^ (h >> 33)) * 0xc4ceb9fe1a85ec53ull;
    hash = h ^ (h >> 33);
  }
  // Whether a stored key (its first word and bytes) is this one.
  bool same(uint64_t other_word, const char* other_bytes) const {
    return other_word == word && (size <= 8 || std::memcmp(other_bytes, bytes, size) == 0);
  }
};

// One class's values within a range, numbered from 0 in order of first appearance.
class RangeValues {
 public:
  explicit RangeValues(std::size_t key_size = 8);
  // The local number of the key at `bytes` (at least 8 readable bytes); a new key is numbered next.
  int32_t number(const char* bytes);
  int32_t count() const { return static_cast<int32_t>(words_.size()); }
  // Local value k's key (at least 8 readable bytes).
  const char* key(int32_t k) const { return bytes_.data() + static_cast<std::size_t>(k) * stride_; }
  std::size_t key_size() const { return size_; }
  void clear();

 private:
  void grow();
  std::size_t size_, stride_;
  std::vector<char> bytes_;
  std::vector<uint64_t> words_, hashes_;
  std::vector<int32_t> slots_;  // local numbers, -1 free; a power of two, at most half full
  int32_t last_ = -1;           // the last key's number: rows are often grouped
};

// What a reader needs of a class: where its value is read to and how big its key is.
struct RangeClass {
  bool raw_numeric = false;  // read as the raw 8-byte number, else as text of `width`
  int32_t width = 0;
  int type = 0;          // the variable's type (kVariableNumeric: text is its formatted value)
  int16_t variable = 0;  // 1-based
};

// One range's rows, from its reader to the calling thread.
struct RangePart {
  std::vector<RangeValues> values;  // per class
  std::vector<int32_t> keys;        // per row with an analysis value: its local numbers, class by class
  std::vector<double> sums;         // and its analysis value
  int64_t rows = 0;                 // rows read
  long status = 0;                  // 0, or how the read failed after `rows` rows
  std::string error;
};

// A reader: its cursor and the buffers the cursor fills for each row.
class RangeReader {
 public:
  // Gives the cursor its targets: the analysis variable, then each class. 0 or the host's code.
  // room_rows: the rows a part makes room for at once (those of a full range where the read has
  // several), 0 to let a part grow as its rows come.
  long open(DataSetRangeCursor* cursor, int16_t analysis, const std::vector<RangeClass>& classes,
            std::size_t room_rows = 0);
  // Reads range k into part (its contents replaced).
  void read(std::size_t range, RangePart* part);

 private:
  DataSetRangeCursor* cursor_ = nullptr;
  const std::vector<RangeClass>* classes_ = nullptr;
  double analysis_ = 0;
  std::vector<double> raw_;          // per class read raw
  std::vector<std::size_t> at_;      // per class read as text: its place in text_
  std::vector<char> text_;           // the text values side by side, padded by 8 bytes
  std::vector<const char*> values_;  // per class: where its key is read from
  std::size_t room_rows_ = 0;
};

}  // namespace voq::summary
