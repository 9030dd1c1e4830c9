// The summary's value index: texts that differ only in their last bytes spread over the slots, and
// each text is found again under the number it was given.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

#include "cube/database/summary_pass.h"

namespace voq::cube {
namespace {

TEST(SummaryValueHashTest, TextsDifferingInTheirLastBytesSpreadOverTheSlots) {
  constexpr int kTexts = 50000;
  constexpr uint64_t kMask = (1u << 17) - 1;  // the slots of 50,000 values, at most half full
  // A hash that spreads its texts fills about 131,072 * (1 - e^(-50,000 / 131,072)) = 41,600 slots.
  for (const char* pattern : {"V%07d", "%8d", "%-8d", "AB%014d"}) {
    std::set<uint64_t> slots;
    for (int i = 1; i <= kTexts; ++i) {
      char text[32];
      const int length = std::snprintf(text, sizeof text, pattern, i);
      slots.insert(text_hash(text, static_cast<std::size_t>(length)) & kMask);
    }
    EXPECT_GT(slots.size(), 37000u) << pattern;
  }
}

TEST(SummaryValueHashTest, EachTextIsFoundUnderItsFirstNumber) {
  PassClass w;
  w.formatted_slot.assign(8, ' ');
  for (int i = 0; i < 5000; ++i) {
    char text[16];
    std::snprintf(text, sizeof text, "V%07d", (i * 7919) % 5000);
    std::copy(text, text + 8, w.formatted_slot.begin());
    bool added = false;
    EXPECT_EQ(w.find_or_add_value(&added), i) << text;  // 7919 is prime to 5,000: a new text each time
    EXPECT_TRUE(added);
  }
  for (int i = 0; i < 5000; ++i) {
    char text[16];
    std::snprintf(text, sizeof text, "V%07d", (i * 7919) % 5000);
    std::copy(text, text + 8, w.formatted_slot.begin());
    bool added = true;
    ASSERT_EQ(w.find_or_add_value(&added), i);
    EXPECT_FALSE(added);
  }
  EXPECT_EQ(w.value_count(), 5000u);
}

}  // namespace
}  // namespace voq::cube
