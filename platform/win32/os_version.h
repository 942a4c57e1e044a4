// GetVersionExW and its record, with a test seam: tests set the version the
// call reports, or make it fail.
#pragma once

#include "platform/com/types.h"

struct OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
};
static_assert(sizeof(OSVERSIONINFOW) == 276);
using LPOSVERSIONINFOW = OSVERSIONINFOW*;

inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

// Fills the record when dwOSVersionInfoSize is 276 (or larger) and returns
// TRUE; FALSE for a null record, a wrong size, or when a test made it fail.
// By default it reports Windows 10.0, build 19045.
BOOL GetVersionExW(LPOSVERSIONINFOW info);

// Test seam. VxSetReportedOsVersion(6, 1) makes GetVersionExW report 6.1;
// VxFailGetVersionEx(true) makes it fail; VxResetOsVersion() restores the
// default.
void VxSetReportedOsVersion(DWORD major, DWORD minor);
void VxFailGetVersionEx(bool fail);
void VxResetOsVersion();
