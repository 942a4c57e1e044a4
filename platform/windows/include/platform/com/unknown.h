// Windows build: IUnknown, IClassFactory and IPersist are the SDK's.
#pragma once

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/types.h"
