// The module's version record: what a Windows build carries as its version
// resource. The tools show it for --version.
#pragma once

#include "platform/com/types.h"

struct VxModuleVersionRecord {
  WORD fileVersion[4];
  WORD productVersion[4];
  const char* companyName;
  const char* fileDescription;
  const char* internalName;
  const char* originalFilename;
  const char* productName;
};

inline constexpr VxModuleVersionRecord kVxModuleVersion = {
    {1, 0, 0, 4310},
    {1, 0, 0, 4310},
    "Vexamo",
    "Vexamo Media Foundation Source Reader wrapper",
    "VXMFSourceReader.ax",
    "VXMFSourceReader.ax",
    "Vexamo  MFSource Reader",  // two spaces, as the product has always been named
};
