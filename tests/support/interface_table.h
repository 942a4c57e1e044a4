// ExpectInterfaceTable: the table test every COM object of ours gets. Each
// row names an interface and the exact answer QueryInterface must give; the
// out parameter is poisoned first, so the call must write an interface (whose
// reference is then released) or clear it.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>

#include "platform/com/unknown.h"

namespace vxtest {

struct InterfaceAnswer {
  const char* name;
  const IID* iid;
  HRESULT expected;
};

// `query` is the QueryInterface to test, as a callable (REFIID, void**).
template <class Query>
void ExpectInterfaceTable(Query query, std::initializer_list<InterfaceAnswer> rows) {
  for (const InterfaceAnswer& row : rows) {
    SCOPED_TRACE(row.name);
    void* out = reinterpret_cast<void*>(0x1);  // poisoned
    EXPECT_EQ(query(*row.iid, &out), row.expected);
    if (row.expected == S_OK) {
      ASSERT_NE(out, nullptr);
      static_cast<IUnknown*>(out)->Release();
    } else {
      EXPECT_EQ(out, nullptr);
    }
  }
}

}  // namespace vxtest
