// Saturating sums and differences of media times: exact inside the 64-bit
// range, held at the nearest limit outside it.
#include "platform/com/reference_time.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

constexpr REFERENCE_TIME kMax = std::numeric_limits<REFERENCE_TIME>::max();
constexpr REFERENCE_TIME kMin = std::numeric_limits<REFERENCE_TIME>::min();

TEST(ReferenceTime, SumsAndDifferencesSaturateAtTheNearestLimit) {
  const struct {
    REFERENCE_TIME a, b, sum, difference;
  } rows[] = {
      {5, 3, 8, 2},
      {-5, 3, -2, -8},
      {kMax, 0, kMax, kMax},
      {kMax, 1, kMax, kMax - 1},
      {kMax, -1, kMax - 1, kMax},
      {kMin, -1, kMin, kMin + 1},
      {kMin, 1, kMin + 1, kMin},
      {kMax, kMax, kMax, 0},
      {kMin, kMin, kMin, 0},
      {kMax, kMin, -1, kMax},
      {kMin, kMax, -1, kMin},
      {0, kMin, kMin, kMax},
      {-1, kMin, kMin, kMax},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.a) + ", " + std::to_string(r.b));
    EXPECT_EQ(SaturatingAdd(r.a, r.b), r.sum);
    EXPECT_EQ(SaturatingSubtract(r.a, r.b), r.difference);
  }
}

}  // namespace
