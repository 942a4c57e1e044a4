// The fuzz targets' position draw over every duration the reader or the
// filter can report, INT64_MAX among them (where `duration + 1` overflowed
// and UBSan stopped the campaign): always a position from 0 up to, not
// including, duration + margin, or INT64_MAX where that sum is beyond it.
#include "fuzz/fuzz_input.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr uint64_t kAllOnes = std::numeric_limits<uint64_t>::max();

TEST(FuzzPositions, EveryDrawLiesInsideTheSpanForAnyDuration) {
  const struct {
    int64_t duration;
    int64_t margin;
  } kRows[] = {
      {1, 1},
      {10'000'000, 1},
      {10'000'000, 10'000'000},
      {kMax - 10'000'000, 10'000'000},  // the sum reaches INT64_MAX exactly
      {kMax - 1, 1},
      {kMax - 1, 10'000'000},
      {kMax, 1},
      {kMax, 10'000'000},
  };
  const uint64_t kDraws[] = {0,
                             1,
                             12345,
                             static_cast<uint64_t>(kMax) - 1,
                             static_cast<uint64_t>(kMax),
                             static_cast<uint64_t>(kMax) + 1,
                             kAllOnes - 1,
                             kAllOnes};
  for (const auto& row : kRows) {
    SCOPED_TRACE("duration " + std::to_string(row.duration) + " margin " +
                 std::to_string(row.margin));
    const uint64_t sum = static_cast<uint64_t>(row.duration) + static_cast<uint64_t>(row.margin);
    const int64_t span = sum < static_cast<uint64_t>(kMax) ? static_cast<int64_t>(sum) : kMax;
    for (const uint64_t raw : kDraws) {
      SCOPED_TRACE("raw " + std::to_string(raw));
      const int64_t position = vxfuzz::PositionWithin(raw, row.duration, row.margin);
      EXPECT_GE(position, 0);
      EXPECT_LT(position, span);
      // Below the span a draw is the position itself: the draw is not
      // squeezed into a smaller range than the file offers.
      if (raw < static_cast<uint64_t>(span)) {
        EXPECT_EQ(position, static_cast<int64_t>(raw));
      }
    }
  }
}

}  // namespace
