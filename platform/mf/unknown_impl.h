// VxMFUnknown: the platform's one COM object template (VxComObject, see
// platform/com/com_object.h) under the name the Media Foundation objects
// (attribute stores, media types, buffers, samples, the reader) use.
//
//   class Sample final : public VxMFUnknown<MFAttributesImpl<IMFSample>, IMFSample,
//                                           IMFAttributes> { ... };
#pragma once

#include "platform/com/com.h"
#include "platform/com/com_object.h"

template <class Base, class Interface, class... OtherInterfaces>
using VxMFUnknown = VxComObject<Base, Interface, OtherInterfaces...>;
