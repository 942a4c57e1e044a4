// COM run-time functions: task memory, per-thread initialisation and class
// activation through the registry (CLSID\{...}\InprocServer32).
#pragma once

#include "platform/com/unknown.h"

enum CLSCTX : DWORD {
  CLSCTX_INPROC_SERVER = 0x1,
  CLSCTX_INPROC_HANDLER = 0x2,
  CLSCTX_LOCAL_SERVER = 0x4,
  CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
  CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER,
};

// Memory handed across interfaces. CoTaskMemAlloc(0) returns a valid block.
LPVOID CoTaskMemAlloc(SIZE_T cb);
LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
void CoTaskMemFree(LPVOID pv);
// Test seam: after `countdown` more successful CoTaskMemAlloc calls, the next
// one fails (returns null) once; -1 turns the seam off.
void VxFailCoTaskMemAllocAfter(int countdown);

// Counted per thread: the first call on a thread returns S_OK, later ones
// S_FALSE; each successful call is balanced by one CoUninitialize.
HRESULT CoInitialize(LPVOID pvReserved);
void CoUninitialize();

// Creates a class instance. Platform classes (VxRegisterInprocClass) resolve
// in-process; every other class through its InprocServer32 registry entry,
// whose module is loaded and asked through its DllGetClassObject.
// REGDB_E_CLASSNOTREG when the class is not registered.
HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                         LPVOID* ppv);
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid,
                         LPVOID* ppv);
// Unloads loaded modules whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();

// Platform classes that resolve in-process, without a registry entry. The
// layers above register theirs as the platform library loads (the filter
// mapper does), and CoGetClassObject asks this table before the registry,
// so activation needs to know nothing of them. A later registration of the
// same class replaces the earlier one. Any thread.
using VxClassObjectGetter = HRESULT (*)(REFCLSID rclsid, REFIID riid, void** ppv);
void VxRegisterInprocClass(REFCLSID rclsid, VxClassObjectGetter getter);

// Test seams and tools: how many modules CoCreateInstance has loaded and not
// yet unloaded.
int VxLoadedModuleCount();
