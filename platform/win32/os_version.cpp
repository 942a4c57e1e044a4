// GetVersionExW with a test seam. The reported version is process-wide and
// may be set from any thread, so it lives in atomics.
#include "platform/win32/os_version.h"

#include <atomic>
#include <cstring>

namespace {

constexpr DWORD kDefaultMajor = 10;
constexpr DWORD kDefaultMinor = 0;
constexpr DWORD kDefaultBuild = 19045;

std::atomic<DWORD> g_major{kDefaultMajor};  // atomic: seam state
std::atomic<DWORD> g_minor{kDefaultMinor};  // atomic: seam state
std::atomic<bool> g_fail{false};            // atomic: seam state

}  // namespace

BOOL GetVersionExW(LPOSVERSIONINFOW info) {
  if (!info || info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOW)) return FALSE;
  if (g_fail.load()) return FALSE;
  const DWORD size = info->dwOSVersionInfoSize;
  std::memset(info, 0, sizeof(OSVERSIONINFOW));
  info->dwOSVersionInfoSize = size;
  info->dwMajorVersion = g_major.load();
  info->dwMinorVersion = g_minor.load();
  info->dwBuildNumber = kDefaultBuild;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  return TRUE;
}

void VxSetReportedOsVersion(DWORD major, DWORD minor) {
  g_major.store(major);
  g_minor.store(minor);
  g_fail.store(false);
}

void VxFailGetVersionEx(bool fail) { g_fail.store(fail); }

void VxResetOsVersion() { VxSetReportedOsVersion(kDefaultMajor, kDefaultMinor); }
