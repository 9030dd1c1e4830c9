// One range of a summary's input as a reader thread sees it (the SummaryPass's reading, in ranges).
//
// A reader gives each class's formatted values numbers of first appearance within its range (local
// numbers), keeping their raw values by the class's rule (order 1: the latest observation's, order 2:
// the first's), and per observation its local numbers, its analysis values and its weights (a
// missing weight as 0). For a numeric class it keeps too each raw value (bits) in order of first
// appearance with its local number, and the bits of each local value's first observation, so that
// the calling thread tells values that format alike exactly as one reader of every row would. The
// observation class "__OBS__" is left to the calling thread, which alone knows the observations'
// numbers. The SummaryPass takes the parts in range order: the values, the cells and every
// accumulation come out as one reader of every observation in order makes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cube/database/summary_pass.h"

class DataSetRangeCursor;

namespace voq::cube {

struct RangeClassValues {
  PassClass values;                                    // local numbers; formatted and raw by number
  std::vector<uint64_t> first_bits;                    // numeric: per local value, its first raw bits
  std::vector<std::pair<uint64_t, int32_t>> distinct;  // numeric: raw bits and local number, in order
};

struct SummaryRangePart {
  std::vector<RangeClassValues> classes;
  std::vector<int32_t> keys;            // per observation: class count local numbers (__OBS__: 0)
  std::vector<double> values, weights;  // per observation: the analysis values, the weights
  int64_t observations = 0;
  long status = 0;  // 0, or how the read failed after `observations`
  std::string error;
};

class SummaryRangeReader {
 public:
  // Gives the cursor its targets: the analysis values, the weights, then each class's raw value
  // (when kept, or numeric) and formatted value (numeric classes: in a list of its own, read only
  // for a raw value not met in the range). 0, or the host's code.
  long open(DataSetRangeCursor* cursor, const std::vector<PassClass>& classes,
            const std::vector<int16_t>& value_numbers, const std::vector<int16_t>& weight_numbers);
  // Reads range k into part (its contents replaced).
  void read(std::size_t range, SummaryRangePart* part);

 private:
  struct ClassSlots {
    std::vector<char> raw, formatted;
    std::vector<uint64_t> cached_bits;  // numeric: raw bits -> local number, direct-mapped
    std::vector<int32_t> cached_number;
  };
  int32_t class_value(std::size_t c, RangeClassValues& out);

  DataSetRangeCursor* cursor_ = nullptr;
  const std::vector<PassClass>* classes_ = nullptr;
  std::vector<ClassSlots> slots_;
  std::vector<double> values_, weights_;
};

}  // namespace voq::cube
