// A real-time reference clock for the graph outside Windows: IReferenceClock
// on the monotonic steady clock, in 100 ns units. Renderers that present by
// time read it through their sync source; nobody here needs advise
// notifications, so AdviseTime and AdvisePeriodic answer E_NOTIMPL.
//
// Threads: any thread; the clock holds no state beyond its reference count.
#pragma once

#include "platform/com/com_ptr.h"
#include "platform/dshow/interfaces.h"

ComPtr<IReferenceClock> CreateRealtimeClock();
