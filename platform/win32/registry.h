// The registry under HKEY_CLASSES_ROOT, stored in an SQLite database. Every
// call is atomic (one transaction), safe against two processes writing at
// once and against a process killed in the middle. The file is a platform
// setting: VX_REGISTRY names it; the default is
// $XDG_DATA_HOME/vx/registry.db, or ~/.local/share/vx/registry.db (the home
// from HOME, else from the password database; with neither there is no
// default and every call fails with ERROR_PATH_NOT_FOUND), and for root the
// machine-wide /var/lib/vx/registry.db. A store that another user could
// have put in place or could change (see VxRegistryLocationProblem) is
// refused: every call on it fails with ERROR_ACCESS_DENIED.
//
// Key names are case-insensitive for ASCII letters, as on Windows, and keep
// the case they were created with. Results are Win32 error codes (LONG), not
// HRESULTs.
#pragma once

#include <string>

#include "platform/com/hresult.h"  // the ERROR_ codes these calls return
#include "platform/com/types.h"

struct VxRegKey;
using HKEY = VxRegKey*;
using PHKEY = HKEY*;
using REGSAM = DWORD;
using LSTATUS = LONG;

// Predefined root. Only HKEY_CLASSES_ROOT is stored.
extern const HKEY HKEY_CLASSES_ROOT;

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;

inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;
inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Creates the key (and missing parents) or opens it. `subKey` uses '\' as
// the separator.
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR cls, DWORD options,
                        REGSAM sam, void* security, PHKEY result, LPDWORD disposition);
LSTATUS RegCreateKeyW(HKEY key, LPCWSTR subKey, PHKEY result);
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM sam, PHKEY result);
LSTATUS RegCloseKey(HKEY key);
// `valueName` null or empty names the key's default value.
LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD cbData);
// Returns ERROR_MORE_DATA with the needed size in *cbData when data is too
// small; data null asks for the size only.
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD cbData);
// Enumerates direct subkeys in name order; ERROR_NO_MORE_ITEMS past the end.
// cchName is in WCHARs and includes the null on input; on output it is the
// length without the null.
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD cchName, LPDWORD reserved,
                      LPWSTR cls, LPDWORD cchClass, void* lastWriteTime);
LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD cchValueName,
                      LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD cbData);
// Deletes a key that has no subkeys (ERROR_ACCESS_DENIED when it has some,
// as on Windows); RegDeleteTreeW deletes a key and everything below it.
LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey);
LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName);
LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey);

// Makes the registry calls this thread makes while the scope is open one
// transaction: they see each other's changes at once, other processes see
// them all when the outermost scope commits, and a process killed before
// that leaves the store as it was. Each call stays all-or-nothing on its own
// (a failed call undoes only itself), so a sequence that stops half-way
// commits the part that succeeded, as it would without a scope. Other
// threads and processes wait for the commit before they write (up to the
// store's busy timeout), so keep a scope to one short sequence and never
// wait in it for another thread's registry call. Scopes nest; only the
// outermost commits.
class VxRegistryTransaction {
 public:
  VxRegistryTransaction();
  ~VxRegistryTransaction();  // commits, if Commit has not
  VxRegistryTransaction(const VxRegistryTransaction&) = delete;
  VxRegistryTransaction& operator=(const VxRegistryTransaction&) = delete;

  // Ends the scope. ERROR_SUCCESS when everything the scope's calls wrote
  // is stored (or, nested, will be with the outer scope); otherwise the
  // Win32 error of the failed commit, and the scope's writes are gone. When
  // the store could not be opened for the scope, each call ran in a
  // transaction of its own and reported its own result.
  LSTATUS Commit();

 private:
  LSTATUS m_status = ERROR_SUCCESS;
  bool m_done = false;
};

// The registry file in use: VX_REGISTRY, or the default described above;
// for root (an administrator) the default is the machine-wide store. ""
// when there is no home to put the default in.
std::string VxRegistryPath();
// Why the registry in use cannot be used, for a message: "" when it can;
// else a sentence, such as "the registry '/tmp/x/registry.db' is refused: its
// directory '/tmp/x' is writable by other users", or that there is no home
// directory. The store and its directory must belong to the user (or root)
// and be writable by no one else; the directories above them must belong to
// the user or root and be writable by others only where they are sticky, as
// /tmp is. A store that does not exist yet is judged by what exists of its
// directories.
std::string VxRegistryLocationProblem();
// The machine-wide store, /var/lib/vx/registry.db (VX_SYSTEM_REGISTRY names
// another): where regsvr32 run as an administrator registers, for every user.
std::string VxSystemRegistryPath();
// Points the registry at another file for this process (tools' --registry,
// tests); an empty path goes back to VX_REGISTRY / the default.
void VxSetRegistryPath(const std::string& path);

// How long a registry call waits for another process that holds the store's
// lock (a registration in progress) before it gives up with ERROR_BUSY.
inline constexpr int kVxRegistryLockWaitMs = 10000;
// The wait in use: kVxRegistryLockWaitMs, or for tests that hold the lock on
// purpose the whole milliseconds VX_REGISTRY_LOCK_WAIT_MS gives (1 to
// 3600000; anything else is ignored). Read when each wait begins.
int VxRegistryLockWaitMs();

// Called at most once per wait, on the waiting thread, once a registry call
// has waited a second for another process's lock, with the store's path and
// how long it will wait in all: tools use it to say why they pause. Null
// (the default) keeps the wait silent. Set it before any registry call.
using VxRegistryWaitNotice = void (*)(const std::string& path, int limitMs);
void VxSetRegistryWaitNotice(VxRegistryWaitNotice notice);
