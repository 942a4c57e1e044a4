// Saturating arithmetic on 64-bit media times. Positions and time stamps
// come from callers and from files nobody vetted, so a sum or difference of
// two of them can leave the 64-bit range, which for signed integers is
// undefined behaviour. These give exactly the plain result whenever it is
// in range and otherwise stop at the nearest limit, so every comparison
// made on the result still points the right way.
#pragma once

#include <cstdint>
#include <limits>

#include "platform/com/types.h"

inline constexpr REFERENCE_TIME SaturatingAdd(REFERENCE_TIME a, REFERENCE_TIME b) {
  REFERENCE_TIME sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  // Only two operands of the same sign overflow, towards their sign.
  return b < 0 ? std::numeric_limits<REFERENCE_TIME>::min()
               : std::numeric_limits<REFERENCE_TIME>::max();
}

inline constexpr REFERENCE_TIME SaturatingSubtract(REFERENCE_TIME a, REFERENCE_TIME b) {
  REFERENCE_TIME difference = 0;
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  // Subtracting a negative overflows upwards, a positive downwards.
  return b < 0 ? std::numeric_limits<REFERENCE_TIME>::max()
               : std::numeric_limits<REFERENCE_TIME>::min();
}
