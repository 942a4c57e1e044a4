// Loads the filter module with dlopen and asks its class factory, or goes
// through CoCreateInstance for --registered. The module path is always
// passed to dlopen with a directory part, so a bare name never sends the
// loader searching the library path for some other file.
#include "tools/common/filter_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "module/vx_source_filter.h"
#include "platform/com/com.h"
#include "platform/win32/registry.h"

#ifndef VX_INSTALL_LIBDIR
#define VX_INSTALL_LIBDIR "lib"
#endif

namespace fs = std::filesystem;

namespace {

using DllGetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, LPVOID*);
using DllCanUnloadNowFn = HRESULT (*)();

fs::path ExecutableDirectory() {
  std::error_code error;
  fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return exe.parent_path();
}

}  // namespace

FilterModule::~FilterModule() {
  if (!m_handle) return;
  auto canUnload = reinterpret_cast<DllCanUnloadNowFn>(dlsym(m_handle, "DllCanUnloadNow"));
  // An object of the module still alive would run code that is no longer
  // mapped; leaving the module loaded until exit is the safe answer.
  if (canUnload && canUnload() == S_OK) dlclose(m_handle);
}

std::string DefaultModulePath(std::string* searched) {
  const fs::path dir = ExecutableDirectory();
  std::vector<fs::path> candidates;
  if (!dir.empty()) {
    candidates.push_back(dir / kFilterModuleName);
    candidates.push_back(dir.parent_path() / VX_INSTALL_LIBDIR / "vx" / kFilterModuleName);
    if (std::string(VX_INSTALL_LIBDIR) != "lib")
      candidates.push_back(dir.parent_path() / "lib" / "vx" / kFilterModuleName);
  }
  std::string list;
  for (const fs::path& candidate : candidates) {
    std::error_code error;
    const fs::path normal = candidate.lexically_normal();
    if (!list.empty()) list += ", ";
    list += normal.string();
    if (fs::is_regular_file(normal, error)) {
      if (searched) *searched = list;
      return normal.string();
    }
  }
  if (searched) *searched = list.empty() ? "(the executable's directory is unknown)" : list;
  return {};
}

HRESULT CreateSourceFilter(const FilterSource& source, std::unique_ptr<FilterModule>* module,
                           ComPtr<IBaseFilter>* filter, std::string* problem) {
  module->reset();
  *filter = nullptr;
  problem->clear();

  if (source.registered) {
    const HRESULT hr = CoCreateInstance(CLSID_VXSourceReader, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IBaseFilter, filter->put_void());
    if (FAILED(hr)) {
      *problem =
          "cannot create the registered filter {3AA3A577-B842-46DC-A554-EA2D630592FF} "
          "(registry " +
          VxRegistryPath() + ")";
      if (const std::string why = VxRegistryLocationProblem(); !why.empty()) {
        *problem += "; " + why;
      } else if (hr == REGDB_E_CLASSNOTREG) {
        *problem += "; register the module with vxreg first";
      }
    }
    return hr;
  }

  std::string path = source.modulePath;
  if (path.empty()) {
    std::string searched;
    path = DefaultModulePath(&searched);
    if (path.empty()) {
      *problem = std::string("cannot find the filter module ") + kFilterModuleName +
                 " (looked in " + searched + "); name it with --module PATH";
      return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    }
  }
  if (path.find('/') == std::string::npos) path = "./" + path;

  std::error_code error;
  if (!fs::exists(path, error)) {
    *problem = "cannot load module " + path + ": no such file";
    return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  }
  // dlopen of a FIFO would wait for a writer for ever, and of a device
  // read it: only a regular file can be a module.
  if (!fs::is_regular_file(path, error)) {
    *problem = "cannot load module " + path + ": it is not a regular file";
    return HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT);
  }
  dlerror();
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = dlerror();
    *problem = "cannot load module " + path + ": " + (reason ? reason : "unknown reason");
    return HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT);
  }
  module->reset(new FilterModule(path, handle));

  auto getClassObject = reinterpret_cast<DllGetClassObjectFn>(dlsym(handle, "DllGetClassObject"));
  if (!getClassObject) {
    *problem = "module " + path + " has no DllGetClassObject entry point";
    return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  }
  ComPtr<IClassFactory> factory;
  HRESULT hr = getClassObject(CLSID_VXSourceReader, IID_IClassFactory, factory.put_void());
  if (FAILED(hr) || !factory) {
    *problem = "module " + path + " gives no class factory for the VX source filter";
    return FAILED(hr) ? hr : E_NOINTERFACE;
  }
  hr = factory->CreateInstance(nullptr, IID_IBaseFilter, filter->put_void());
  if (FAILED(hr) || !*filter) {
    *problem = "module " + path + " could not create the VX source filter";
    return FAILED(hr) ? hr : E_NOINTERFACE;
  }
  return S_OK;
}
