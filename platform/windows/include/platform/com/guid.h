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

// The Linux platform's own media type attribute (platform/com/guid.h): the
// largest sample a stream holds. The system's readers never set it, so the
// filter keeps its default buffer sizes here; the identifier must still be
// the same.
VX_GUID(VX_MT_LARGEST_SAMPLE_SIZE, 0x5B1A7E3C, 0x2D4F, 0x4C8E, 0x9A, 0x61, 0x3E, 0x0B, 0x7D, 0x52,
        0xC4, 0x19);
// The Linux platform's stream attribute: the file's default flag. The
// system's readers do not set it, so no stream is named the default here.
VX_GUID(VX_SD_DEFAULT_STREAM, 0xAF912200, 0x8797, 0x4273, 0xBA, 0x69, 0x8E, 0x6D, 0xED, 0xFA, 0x8A,
        0x13);
