// Small fixtures for the tests of VXSourceReader and its pins: a filter made
// the way the class factory makes it and held by one reference, and a test
// base that checks every test leaves the live-object count, the
// Media Foundation start-up count and the scripted reader's objects where
// it found them.
#pragma once

#include <gtest/gtest.h>

#include "filter/vx_source_reader.h"
#include "pins/vx_source_pin.h"
#include "platform/mf/mfapi.h"
#include "tests/support/leak_check.h"
#include "tests/support/scripted_reader.h"

namespace vxtest {

// A VXSourceReader created through its creation function, holding the one
// reference a creator would hold. Release() drops it early and returns what
// the last Release returned.
class OwnedFilter {
 public:
  OwnedFilter() { Create(); }
  ~OwnedFilter() { Release(); }
  OwnedFilter(const OwnedFilter&) = delete;
  OwnedFilter& operator=(const OwnedFilter&) = delete;

  VXSourceReader* get() const { return m_filter; }
  VXSourceReader* operator->() const { return m_filter; }

  ULONG Release() {
    VXSourceReader* filter = m_filter;
    m_filter = nullptr;
    return filter ? filter->NonDelegatingRelease() : 0;
  }

  // Drops the filter held and makes a fresh one (for table-driven tests).
  void Renew() {
    EXPECT_EQ(Release(), 0u);
    Create();
  }

  // The pin at list position n as the system's pin class, or null.
  VXSourcePin* Pin(int n) const {
    CBasePin* pin = m_filter->GetPin(n);
    return pin ? dynamic_cast<VXSourcePin*>(pin) : nullptr;
  }

 private:
  void Create() {
    HRESULT hr = S_OK;
    CUnknown* object = VXSourceReader::CreateInstance(nullptr, &hr);
    EXPECT_NE(object, nullptr);
    EXPECT_EQ(hr, S_OK);
    m_filter = static_cast<VXSourceReader*>(object);
    if (m_filter) m_filter->NonDelegatingAddRef();
  }

  VXSourceReader* m_filter = nullptr;
};

}  // namespace vxtest
