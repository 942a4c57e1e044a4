// Windows build: DirectShow records, enumerations and constants are the
// SDK's (strmif.h, amvideo.h, dvdmedia.h, evcode.h, uuids.h). What the SDK
// leaves to the base classes (the module's setup record and the worker's
// commands) is defined here with the base classes' published layout.
#pragma once

#include "platform/com/unknown.h"
// The SDK's own declarations, always after the types above.
#include <dshow.h>
#include <dvdmedia.h>
#include <mmreg.h>

// The module's setup data (IAMovieSetup and AMovieDllRegisterServer2).
using AMOVIESETUP_MEDIATYPE = REGPINTYPES;
using AMOVIESETUP_PIN = REGFILTERPINS;
struct AMOVIESETUP_FILTER {
  const CLSID* clsID;
  const WCHAR* strName;
  DWORD dwMerit;
  UINT nPins;
  const AMOVIESETUP_PIN* lpPin;
};

// Worker-thread commands of CSourceStream.
enum Command { CMD_INIT = 0, CMD_PAUSE = 1, CMD_RUN = 2, CMD_STOP = 3, CMD_EXIT = 4 };
