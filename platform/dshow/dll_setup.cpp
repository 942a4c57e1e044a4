// AMovieDllRegisterServer2: what a module's DllRegisterServer and
// DllUnregisterServer do for each class in g_Templates.
//
// Registration, in order: read the module's path (wide); write the COM server
// entries (CLSID\{clsid} = name; InprocServer32 = path, ThreadingModel =
// Both), stopping at the first registry failure; CoInitialize; obtain the
// filter mapper (IFilterMapper2, else IFilterMapper); unregister and then
// register each filter, a missing filter counting as success; release the
// mapper; CoFreeUnusedLibraries; CoUninitialize. The server entries stay
// whatever the mapper answers.
//
// Unregistration: read the path; take each filter out of the mapper (as
// above); only when that worked, delete each class key depth first.
#include <string>

#include "platform/com/com.h"
#include "platform/com/com_ptr.h"
#include "platform/com/exception_barrier.h"
#include "platform/dshow/class_factory.h"
#include "platform/dshow/interfaces.h"
#include "platform/win32/module_path.h"
#include "platform/win32/reg_key.h"
#include "platform/win32/registry.h"

namespace {

constexpr HRESULT kFilterNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

HRESULT LastErrorAsHResult() {
  const DWORD error = GetLastError();
  return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

// The module's full path as a wide string: read wide, so that a folder
// whose name the ANSI code page cannot spell is registered as it is.
HRESULT ModulePath(std::basic_string<WCHAR>* path) {
  // Without the recorded handle the path would be the executable's, and the
  // class would be registered to the wrong file.
  if (!g_hInst) return E_UNEXPECTED;
  WCHAR wide[MAX_PATH];
  SetLastError(ERROR_SUCCESS);
  const DWORD n = GetModuleFileNameW(g_hInst, wide, MAX_PATH);
  if (n == 0) return LastErrorAsHResult();
  // A cut-off path names another file; registering it would break
  // activation silently.
  if (GetLastError() == ERROR_INSUFFICIENT_BUFFER)
    return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
  path->assign(wide, n);
  return S_OK;
}

std::basic_string<WCHAR> ClassKeyName(REFCLSID clsid) {
  WCHAR text[40];
  StringFromGUID2(clsid, text, 40);
  return TEXT("CLSID\\") + std::basic_string<WCHAR>(text);
}

// CLSID\{clsid} with the class name, and its InprocServer32 key.
HRESULT RegisterServer(const CFactoryTemplate& t, const std::basic_string<WCHAR>& modulePath) {
  RegKey classKey;
  LSTATUS st = RegCreateKeyW(HKEY_CLASSES_ROOT, ClassKeyName(*t.m_ClsID).c_str(), classKey.put());
  if (st != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<DWORD>(st));
  st = classKey.SetString(nullptr, t.m_Name ? t.m_Name : TEXT(""));
  RegKey serverKey;
  if (st == ERROR_SUCCESS)
    st = RegCreateKeyW(classKey.get(), TEXT("InprocServer32"), serverKey.put());
  if (st == ERROR_SUCCESS) st = serverKey.SetString(nullptr, modulePath);
  if (st == ERROR_SUCCESS) st = serverKey.SetString(TEXT("ThreadingModel"), TEXT("Both"));
  return HRESULT_FROM_WIN32(static_cast<DWORD>(st));
}

// Deletes `name` below `parent` and everything below it, each subkey before
// its parent. A key that cannot be opened is left alone.
LSTATUS EliminateSubKey(HKEY parent, const std::basic_string<WCHAR>& name) {
  RegKey key;
  if (key.Open(parent, name, KEY_ALL_ACCESS) != ERROR_SUCCESS) return ERROR_SUCCESS;
  LSTATUS st = ERROR_SUCCESS;
  std::basic_string<WCHAR> previous;
  for (;;) {
    WCHAR child[256];
    DWORD cch = 256;
    st = RegEnumKeyExW(key.get(), 0, child, &cch, nullptr, nullptr, nullptr, nullptr);
    if (st == ERROR_NO_MORE_ITEMS) {
      st = ERROR_SUCCESS;
      break;
    }
    if (st != ERROR_SUCCESS) break;
    const std::basic_string<WCHAR> childName(child, cch);
    // A child that is still first after its removal could not be removed;
    // going round again would never end.
    if (childName == previous) {
      st = ERROR_ACCESS_DENIED;
      break;
    }
    previous = childName;
    st = EliminateSubKey(key.get(), childName);
    if (st != ERROR_SUCCESS) break;
  }
  // Closed before its key is deleted.
  key.Close();
  if (st != ERROR_SUCCESS) return st;
  st = RegDeleteKeyW(parent, name.c_str());
  return st == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : st;
}

HRESULT AcceptMissing(HRESULT hr) { return hr == kFilterNotFound ? S_OK : hr; }

// Steps 4 and 5 for every filter: obtain the mapper and update it.
HRESULT UpdateFilterMapper(BOOL bRegister) {
  ComPtr<IFilterMapper2> mapper2;
  ComPtr<IFilterMapper> mapper;
  HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IFilterMapper2, mapper2.put_void());
  if (FAILED(hr)) {
    hr = CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper,
                          mapper.put_void());
    if (FAILED(hr)) return hr;
  }
  for (int i = 0; i < g_cTemplates && SUCCEEDED(hr); ++i) {
    const AMOVIESETUP_FILTER* setup = g_Templates[i].m_pAMovieSetup_Filter;
    if (!setup || !setup->clsID) continue;
    if (mapper2) {
      // Registering always writes the entry afresh: the result is the
      // registration's, whatever taking the old entry out gave.
      hr = AcceptMissing(mapper2->UnregisterFilter(nullptr, nullptr, *setup->clsID));
      if (bRegister) {
        REGFILTER2 rf2{};
        rf2.dwVersion = 1;
        rf2.dwMerit = setup->dwMerit;
        rf2.cPins = setup->nPins;
        rf2.rgPins = setup->lpPin;
        hr = AcceptMissing(mapper2->RegisterFilter(*setup->clsID, setup->strName, nullptr, nullptr,
                                                   nullptr, &rf2));
      }
    } else {
      hr = AcceptMissing(mapper->UnregisterFilter(*setup->clsID));
      if (bRegister) {
        hr = AcceptMissing(mapper->RegisterFilter(*setup->clsID, setup->strName, setup->dwMerit));
        for (UINT p = 0; SUCCEEDED(hr) && p < setup->nPins; ++p) {
          const AMOVIESETUP_PIN& pin = setup->lpPin[p];
          hr = mapper->RegisterPin(
              *setup->clsID, pin.strName, pin.bRendered, pin.bOutput, pin.bZero, pin.bMany,
              pin.clsConnectsToFilter ? *pin.clsConnectsToFilter : GUID_NULL, pin.strConnectsToPin);
          for (UINT t = 0; SUCCEEDED(hr) && t < pin.nMediaTypes; ++t) {
            const AMOVIESETUP_MEDIATYPE& type = pin.lpMediaType[t];
            hr = mapper->RegisterPinType(*setup->clsID, pin.strName,
                                         type.clsMajorType ? *type.clsMajorType : GUID_NULL,
                                         type.clsMinorType ? *type.clsMinorType : GUID_NULL);
          }
        }
      }
    }
  }
  return hr;
}

// Steps 3 to 6: the mapper between CoInitialize and CoUninitialize.
HRESULT UpdateFilterMapperInComApartment(BOOL bRegister) {
  const HRESULT init = CoInitialize(nullptr);
  const HRESULT hr = UpdateFilterMapper(bRegister);  // the mapper is released here
  CoFreeUnusedLibraries();
  if (SUCCEEDED(init)) CoUninitialize();
  return hr;
}

HRESULT RegisterOrUnregister(BOOL bRegister, const std::basic_string<WCHAR>& modulePath) {
  if (bRegister) {
    for (int i = 0; i < g_cTemplates; ++i) {
      RETURN_IF_FAILED(RegisterServer(g_Templates[i], modulePath));
    }
    return UpdateFilterMapperInComApartment(TRUE);
  }

  RETURN_IF_FAILED(UpdateFilterMapperInComApartment(FALSE));
  for (int i = 0; i < g_cTemplates; ++i) {
    // Entries that stay behind would still send activation to this module,
    // so a key that exists but cannot be deleted is reported.
    const LSTATUS st = EliminateSubKey(HKEY_CLASSES_ROOT, ClassKeyName(*g_Templates[i].m_ClsID));
    if (st != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<DWORD>(st));
  }
  return S_OK;
}

}  // namespace

HRESULT AMovieDllRegisterServer2(BOOL bRegister) {
  // The module's exported entry points call this; nothing may escape them.
  return VxNoThrow([&] {
    std::basic_string<WCHAR> modulePath;
    RETURN_IF_FAILED(ModulePath(&modulePath));
    // The whole sequence as one registry transaction, the mapper's writes
    // included (it runs in this process, on this thread): a registration
    // killed half-way leaves the store as it was, never a key without its
    // values. What fails part-way still keeps what succeeded before it.
    VxRegistryTransaction transaction;
    const HRESULT hr = RegisterOrUnregister(bRegister, modulePath);
    const LSTATUS st = transaction.Commit();
    // A failed commit lost every write the calls reported as done.
    if (SUCCEEDED(hr) && st != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<DWORD>(st));
    return hr;
  });
}
