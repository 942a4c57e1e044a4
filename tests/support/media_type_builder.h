// Media Foundation types that tests lay out attribute by attribute: a new
// type of a major type and subtype, and the two 32-bit halves that size and
// ratio attributes pack into one UINT64.
#pragma once

#include <gtest/gtest.h>

#include "platform/com/com_ptr.h"
#include "platform/mf/mfapi.h"

namespace vx_test {

inline UINT64 Pack(UINT32 high, UINT32 low) { return (static_cast<UINT64>(high) << 32) | low; }

inline ComPtr<IMFMediaType> NewType(const GUID& major, const GUID& subtype) {
  ComPtr<IMFMediaType> type;
  EXPECT_EQ(MFCreateMediaType(type.put()), S_OK);
  type->SetGUID(MF_MT_MAJOR_TYPE, major);
  type->SetGUID(MF_MT_SUBTYPE, subtype);
  return type;
}

}  // namespace vx_test
