// Module handles and paths through the dynamic loader, and the thread's last
// Win32 error. A module handle is the base address of a loaded shared object,
// so the handle of the module that holds some code is found from an address
// inside it.
#include "platform/win32/module_path.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/com/hresult.h"
#include "platform/win32/text_conversion.h"

namespace {

thread_local DWORD t_lastError = ERROR_SUCCESS;

struct FindByBase {
  const void* base;
  std::string path;
  bool found = false;
};

int FindModuleCallback(struct dl_phdr_info* info, size_t, void* data) {
  auto* find = static_cast<FindByBase*>(data);
  // A handle is the start of the object's first mapping, which may lie just
  // below its first segment's address (page rounding): match by containment.
  const auto base = reinterpret_cast<uintptr_t>(find->base);
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    const uintptr_t start = (info->dlpi_addr + ph.p_vaddr) & ~(page - 1);
    const uintptr_t end = info->dlpi_addr + ph.p_vaddr + ph.p_memsz;
    if (base >= start && base < end) {
      // The executable is listed with an empty name, the others by path.
      find->path = info->dlpi_name ? info->dlpi_name : "";
      find->found = true;
      return 1;
    }
  }
  return 0;
}

// The path of the running executable.
bool ExecutablePath(std::string* path) {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return false;
  path->assign(buffer, static_cast<size_t>(n));
  return true;
}

}  // namespace

HMODULE VxModuleFromAddress(const void* address) {
  Dl_info info{};
  if (!address || dladdr(address, &info) == 0) return nullptr;
  return info.dli_fbase;
}

namespace {

// The module's full path as the loader has it (UTF-8), or false with the
// error set.
bool PathOfModule(HMODULE module, std::string* path) {
  if (!module) {
    if (!ExecutablePath(path)) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return false;
    }
    return true;
  }
  FindByBase find{module, {}};
  dl_iterate_phdr(FindModuleCallback, &find);
  if (!find.found) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return false;
  }
  if (find.path.empty() && !ExecutablePath(&find.path)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  *path = std::move(find.path);
  // The loader keeps the name the module was opened by; a relative name
  // would make the registered path depend on the current directory.
  if (!path->empty() && (*path)[0] != '/') {
    if (char* absolute = realpath(path->c_str(), nullptr)) {
      *path = absolute;
      free(absolute);
    }
  }
  return true;
}

// Copies `text` into the caller's buffer of nSize units, cut to nSize - 1
// with ERROR_INSUFFICIENT_BUFFER when it does not fit, as on Windows.
template <class Char, class Text>
DWORD CopyOut(const Text& text, Char* out, DWORD nSize) {
  if (text.size() >= nSize) {
    std::memcpy(out, text.data(), (nSize - 1) * sizeof(Char));
    out[nSize - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize - 1;
  }
  std::memcpy(out, text.data(), text.size() * sizeof(Char));
  out[text.size()] = 0;
  return static_cast<DWORD>(text.size());
}

}  // namespace

DWORD GetModuleFileNameA(HMODULE module, LPSTR filename, DWORD nSize) {
  if (!filename || nSize == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::string path;
  if (!PathOfModule(module, &path)) return 0;
  return CopyOut(path, filename, nSize);
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR filename, DWORD nSize) {
  if (!filename || nSize == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::string path;
  if (!PathOfModule(module, &path)) return 0;
  std::u16string wide;
  for (size_t i = 0; i < path.size();) {
    char32_t cp = 0;
    if (!VxDecodeUtf8(path, &i, &cp)) {
      // A file name that is not UTF-8 has no wide form.
      SetLastError(ERROR_NO_UNICODE_TRANSLATION);
      return 0;
    }
    VxAppendUtf16(cp, &wide);
  }
  return CopyOut(wide, filename, nSize);
}

DWORD GetLastError() { return t_lastError; }

void SetLastError(DWORD error) { t_lastError = error; }

BOOL DisableThreadLibraryCalls(HMODULE module) {
  // Thread notifications are never sent here, so there is nothing to turn
  // off; the call only checks that the module is one the loader knows.
  if (!module || VxModuleFromAddress(module) != module) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
