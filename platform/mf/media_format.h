// Media format arithmetic that the platform's media types, its reader and
// the filter's converter share, in either build (header only: the Windows
// module has no platform library of ours).
#pragma once

#include <cstdint>
#include <cstring>
#include <numeric>

#include "platform/com/com.h"

// Subtypes of the form {XXXXXXXX-0000-0010-8000-00AA00389B71} carry a FourCC
// (or, for audio, a wave format tag) in Data1.
inline bool VxIsFourCCSubtype(const GUID& subtype) {
  static const BYTE kTail[8] = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  return subtype.Data2 == 0x0000 && subtype.Data3 == 0x0010 &&
         std::memcmp(subtype.Data4, kTail, sizeof(kTail)) == 0;
}

// The picture aspect (width * parX) : (height * parY) in lowest terms,
// halved until both fit a DWORD. Both products fit 64 bits (31 bits times
// 32 bits).
inline void VxPictureAspect(uint32_t width, uint32_t height, uint32_t parX, uint32_t parY,
                            DWORD* aspectX, DWORD* aspectY) {
  uint64_t x = static_cast<uint64_t>(width) * parX;
  uint64_t y = static_cast<uint64_t>(height) * parY;
  const uint64_t g = std::gcd(x, y);
  if (g > 1) {
    x /= g;
    y /= g;
  }
  while (x > 0xFFFFFFFFull || y > 0xFFFFFFFFull) {
    x = (x + 1) / 2;
    y = (y + 1) / 2;
  }
  *aspectX = static_cast<DWORD>(x);
  *aspectY = static_cast<DWORD>(y);
}
