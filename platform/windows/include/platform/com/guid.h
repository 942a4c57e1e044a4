// Windows build: GUID and the published identifiers come from the SDK's
// headers and import libraries (uuid, strmiids, mfuuid). What remains here
// is the system's own: VX_GUID for its own identifiers, and InterfaceIdOf
// for ComPtr, answered by the compiler's __uuidof of the SDK's declarations.
#pragma once

#include "platform/com/types.h"
// The SDK's own declarations, always after the types above.
#include <objbase.h>

#define VX_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}

template <class T>
struct InterfaceIdOf {
  static const GUID& value() { return __uuidof(T); }
};
// The platform's interfaces name their identifier this way on Linux; here
// the SDK's __uuidof declarations already do, and a declaration for an
// interface of the system's own gives its identifier the same way.
#define VX_INTERFACE_IID(Interface, iid)                 \
  template <>                                            \
  struct InterfaceIdOf<Interface> {                      \
    static constexpr const GUID& value() { return iid; } \
  }
