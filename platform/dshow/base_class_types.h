// What the SDK leaves to the base classes, shared by both builds: the
// module's setup record and the worker's commands, with the base classes'
// published layout. Included by dshow_types.h (ours, or the Windows build's
// pass-through to the SDK) after REGPINTYPES and REGFILTERPINS.
#pragma once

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
