// COM initialisation and class activation.
//
// CoInitialize is counted per thread. CoGetClassObject resolves the platform
// classes registered with VxRegisterInprocClass in-process and every other
// class through
// HKCR\CLSID\{clsid}\InprocServer32, whose default value is the module's
// path: the module is loaded once (RTLD_NOW, so a module with unresolved
// symbols fails here rather than later; RTLD_LOCAL, so its symbols cannot
// stand in for another module's) and kept in the loaded-module list until
// CoFreeUnusedLibraries finds its DllCanUnloadNow answering S_OK.
//
// The list is guarded by g_modulesMutex, which is held across the calls into
// a module's DllGetClassObject and DllCanUnloadNow: a module can then never
// be unloaded between handing out a class object and counting it. The mutex
// is recursive because a module may activate other classes from inside
// those calls.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/com/com_ptr.h"
#include "platform/com/exception_barrier.h"
#include "platform/win32/critical_section.h"
#include "platform/win32/module_path.h"
#include "platform/win32/reg_key.h"
#include "platform/win32/registry.h"
#include "platform/win32/text_conversion.h"
#include "platform/win32/vx_mutex.h"

namespace {

using DllGetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, LPVOID*);
using DllCanUnloadNowFn = HRESULT (*)();

struct LoadedModule {
  std::string path;
  void* handle;
  DllGetClassObjectFn getClassObject;
  DllCanUnloadNowFn canUnloadNow;  // null: the module is never unloaded
};

CCritSec g_modulesMutex;  // recursive, as a module may activate classes from its calls
std::vector<LoadedModule> g_modules GUARDED_BY(g_modulesMutex);

thread_local int t_comInitCount = 0;

struct InprocClass {
  CLSID clsid;
  VxClassObjectGetter getter;
};

struct InprocTable {
  VxMutex lock;
  std::vector<InprocClass> classes GUARDED_BY(lock);
};

// Built on first use: registrations come from other files' static
// initialisers, whose order against this file's is not known.
InprocTable& Inproc() {
  static InprocTable table;
  return table;
}

VxClassObjectGetter InprocGetter(REFCLSID rclsid) {
  InprocTable& table = Inproc();
  VxMutexLock lock(&table.lock);
  for (const InprocClass& c : table.classes) {
    if (IsEqualCLSID(c.clsid, rclsid)) return c.getter;
  }
  return nullptr;
}

// The InprocServer32 path of the class as UTF-8.
HRESULT ServerPath(REFCLSID rclsid, std::string* path) {
  WCHAR clsidText[40];
  StringFromGUID2(rclsid, clsidText, 40);
  const std::u16string keyPath = u"CLSID\\" + std::u16string(clsidText) + u"\\InprocServer32";
  RegKey key;
  LSTATUS st = key.Open(HKEY_CLASSES_ROOT, keyPath);
  if (st == ERROR_FILE_NOT_FOUND) return REGDB_E_CLASSNOTREG;
  if (st != ERROR_SUCCESS) return REGDB_E_READREGDB;
  std::u16string value;
  st = key.QueryString(nullptr, &value);
  key.Close();
  // No default value, or one that is no string, names no server.
  if (st == ERROR_FILE_NOT_FOUND || st == ERROR_INVALID_DATA) return REGDB_E_CLASSNOTREG;
  if (st != ERROR_SUCCESS) return REGDB_E_READREGDB;
  if (value.empty()) return REGDB_E_CLASSNOTREG;
  const int n = WideCharToMultiByte(CP_UTF8, 0, value.data(), static_cast<int>(value.size()),
                                    nullptr, 0, nullptr, nullptr);
  if (n <= 0) return REGDB_E_CLASSNOTREG;
  path->assign(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, value.data(), static_cast<int>(value.size()), path->data(), n,
                      nullptr, nullptr);
  return S_OK;
}

// Finds or loads the module. Called with g_modulesMutex held.
HRESULT LoadModule(const std::string& path, LoadedModule** module) REQUIRES(g_modulesMutex) {
  g_modulesMutex.AssertHeld();
  for (LoadedModule& m : g_modules) {
    if (m.path == path) {
      *module = &m;
      return S_OK;
    }
  }
  // dlopen of a FIFO waits for a writer, and of a device reads it: a path
  // that is not a regular file (as the registry may come to name) is no
  // module, and is refused before the loader touches it.
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    SetLastError(errno == ENOENT ? ERROR_MOD_NOT_FOUND : ERROR_BAD_EXE_FORMAT);
    return CO_E_DLLNOTFOUND;
  }
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return CO_E_DLLNOTFOUND;
  }
  // Another registered path may name a module that is loaded already.
  for (LoadedModule& m : g_modules) {
    if (m.handle == handle) {
      dlclose(handle);
      *module = &m;
      return S_OK;
    }
  }
  auto getClassObject = reinterpret_cast<DllGetClassObjectFn>(dlsym(handle, "DllGetClassObject"));
  if (!getClassObject) {
    dlclose(handle);
    SetLastError(ERROR_PROC_NOT_FOUND);
    return CO_E_ERRORINDLL;
  }
  auto canUnloadNow = reinterpret_cast<DllCanUnloadNowFn>(dlsym(handle, "DllCanUnloadNow"));
  const HRESULT hr = VxNoThrow([&] {
    g_modulesMutex.AssertHeld();
    g_modules.push_back({path, handle, getClassObject, canUnloadNow});
    return S_OK;
  });
  if (FAILED(hr)) {
    dlclose(handle);
    return hr;
  }
  *module = &g_modules.back();
  return S_OK;
}

}  // namespace

HRESULT CoInitialize(LPVOID) { return t_comInitCount++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize() {
  if (t_comInitCount > 0) --t_comInitCount;
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // Only in-process servers exist on this platform.
  if ((dwClsContext & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)) == 0)
    return REGDB_E_CLASSNOTREG;
  // Asked outside the table's lock: a getter may activate other classes.
  if (const VxClassObjectGetter getter = InprocGetter(rclsid)) return getter(rclsid, riid, ppv);

  std::string path;
  RETURN_IF_FAILED(VxNoThrow([&] { return ServerPath(rclsid, &path); }));
  CAutoLock lock(&g_modulesMutex);
  LoadedModule* module = nullptr;
  RETURN_IF_FAILED(LoadModule(path, &module));
  // The call may load further modules and move the list's entries.
  const DllGetClassObjectFn getClassObject = module->getClassObject;
  return getClassObject(rclsid, riid, ppv);
}

void VxRegisterInprocClass(REFCLSID rclsid, VxClassObjectGetter getter) {
  InprocTable& table = Inproc();
  VxMutexLock lock(&table.lock);
  for (InprocClass& c : table.classes) {
    if (!IsEqualCLSID(c.clsid, rclsid)) continue;
    c.getter = getter;
    return;
  }
  table.classes.push_back(InprocClass{rclsid, getter});
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                         LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  ComPtr<IClassFactory> factory;
  RETURN_IF_FAILED(
      CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, factory.put_void()));
  return factory->CreateInstance(pUnkOuter, riid, ppv);
}

void CoFreeUnusedLibraries() {
  CAutoLock lock(&g_modulesMutex);
  std::vector<void*> handles;
  // Without memory for the list nothing is unloaded now; a later call will.
  if (FAILED(VxNoThrow([&] {
        g_modulesMutex.AssertHeld();
        for (const LoadedModule& m : g_modules) handles.push_back(m.handle);
        return S_OK;
      })))
    return;
  // The module's answer may itself activate classes and change the list, so
  // each entry is looked up again after its call.
  for (void* handle : handles) {
    auto find = [&] {
      g_modulesMutex.AssertHeld();
      for (size_t i = 0; i < g_modules.size(); ++i) {
        if (g_modules[i].handle == handle) return static_cast<std::ptrdiff_t>(i);
      }
      return static_cast<std::ptrdiff_t>(-1);
    };
    std::ptrdiff_t at = find();
    if (at < 0 || !g_modules[static_cast<size_t>(at)].canUnloadNow) continue;
    if (g_modules[static_cast<size_t>(at)].canUnloadNow() != S_OK) continue;
    at = find();
    if (at < 0) continue;
    g_modules.erase(g_modules.begin() + at);
    dlclose(handle);
  }
}

int VxLoadedModuleCount() {
  CAutoLock lock(&g_modulesMutex);
  return static_cast<int>(g_modules.size());
}
