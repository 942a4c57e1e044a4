// MFStartup / MFShutdown: counted, thread-safe start-up of the media
// platform, with the seam that makes start-up fail and the counters tests
// read. Any thread may call.

#include "platform/mf/mfapi.h"
#include "platform/win32/vx_mutex.h"

namespace {

struct StartupState {
  VxMutex lock;
  VxMFStartupStats stats GUARDED_BY(lock) = {};
  HRESULT forcedResult GUARDED_BY(lock) = S_OK;
};

StartupState& State() {
  static StartupState state;
  return state;
}

// The two version words the platform has published: MF_VERSION of the
// Vista SDK (0x10070) and of Windows 7 and later (0x20070).
bool IsKnownVersion(ULONG version) { return version == 0x10070 || version == 0x20070; }

}  // namespace

HRESULT MFStartup(ULONG Version, DWORD dwFlags) {
  StartupState& s = State();
  VxMutexLock lock(&s.lock);
  ++s.stats.startupCalls;
  s.stats.lastVersion = Version;
  s.stats.lastFlags = dwFlags;
  if (!IsKnownVersion(Version)) return MF_E_BAD_STARTUP_VERSION;
  if (FAILED(s.forcedResult)) return s.forcedResult;
  ++s.stats.outstanding;
  return S_OK;
}

HRESULT MFShutdown() {
  StartupState& s = State();
  VxMutexLock lock(&s.lock);
  ++s.stats.shutdownCalls;
  // An unbalanced shut-down is harmless, as it is on Windows, but it must not
  // make the count of outstanding start-ups go negative.
  if (s.stats.outstanding > 0) --s.stats.outstanding;
  return S_OK;
}

VxMFStartupStats VxGetMFStartupStats() {
  StartupState& s = State();
  VxMutexLock lock(&s.lock);
  return s.stats;
}

void VxSetMFStartupResult(HRESULT hr) {
  StartupState& s = State();
  VxMutexLock lock(&s.lock);
  s.forcedResult = hr;
}
