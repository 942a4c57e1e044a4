// The module's version record: a Windows build carries it as its version
// resource (VXMFSourceReader.rc reads the macros below, the resource
// compiler seeing nothing else of this file); the tools show it for
// --version.
#pragma once

#define VX_MODULE_VERSION_MAJOR 1
#define VX_MODULE_VERSION_MINOR 0
#define VX_MODULE_VERSION_PATCH 0
#define VX_MODULE_VERSION_BUILD 4310
#define VX_MODULE_VERSION_TEXT "1.0.0.4310"
#define VX_MODULE_COMPANY_NAME "Vexamo"
#define VX_MODULE_FILE_DESCRIPTION "Vexamo Media Foundation Source Reader wrapper"
#define VX_MODULE_INTERNAL_NAME "VXMFSourceReader.ax"
#define VX_MODULE_ORIGINAL_FILENAME "VXMFSourceReader.ax"
// Two spaces, as the product has always been named.
#define VX_MODULE_PRODUCT_NAME "Vexamo  MFSource Reader"

#ifndef RC_INVOKED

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
    {VX_MODULE_VERSION_MAJOR, VX_MODULE_VERSION_MINOR, VX_MODULE_VERSION_PATCH,
     VX_MODULE_VERSION_BUILD},
    {VX_MODULE_VERSION_MAJOR, VX_MODULE_VERSION_MINOR, VX_MODULE_VERSION_PATCH,
     VX_MODULE_VERSION_BUILD},
    VX_MODULE_COMPANY_NAME,
    VX_MODULE_FILE_DESCRIPTION,
    VX_MODULE_INTERNAL_NAME,
    VX_MODULE_ORIGINAL_FILENAME,
    VX_MODULE_PRODUCT_NAME,
};

#endif  // RC_INVOKED
