// The registry under HKEY_CLASSES_ROOT, kept in an SQLite database.
//
// Every call opens the store, runs in one transaction and closes it again, so
// a call is all-or-nothing, a process killed in the middle leaves the last
// committed state (SQLite rolls the hot journal back on the next open), and
// two processes writing at once queue on the database lock (for at most
// kVxRegistryLockWaitMs, then ERROR_BUSY) instead of failing at once. Writes take the lock up front
// (BEGIN IMMEDIATE) so two writers never deadlock upgrading a read lock. Nothing is cached between
// calls: a handle is only a key id, checked against the store on every use,
// which is how a handle to a key deleted meanwhile answers ERROR_KEY_DELETED.
//
// A VxRegistryTransaction scope widens that to a whole sequence of calls on
// one thread (a registration writes a dozen keys and values): the calls share
// one connection and one transaction, each call a savepoint inside it, so a
// process killed anywhere in the sequence leaves the store as it was before.
//
// Names are compared with SQLite's NOCASE collation, which folds ASCII
// letters only, as the Windows registry does for the names it stores.
// All SQL text is constant; every name and value is a bound parameter.
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/win32/registry.h"
#include "platform/win32/text_conversion.h"
#include "platform/win32/vx_mutex.h"

struct VxRegKey {
  sqlite3_int64 id;
};

namespace {

constexpr sqlite3_int64 kRootId = 1;
// A waiting call says so after this long (through the notice a tool sets).
constexpr std::chrono::milliseconds kBusyNoticeAfter{1000};
constexpr size_t kMaxKeyNameChars = 255;
constexpr size_t kMaxValueNameChars = 16383;
constexpr int kSchemaVersion = 1;

VxRegKey g_root{kRootId};

VxMutex g_handlesMutex;
std::unordered_set<HKEY> g_handles GUARDED_BY(g_handlesMutex);

VxMutex g_pathMutex;
std::string g_overridePath GUARDED_BY(g_pathMutex);

// --- waiting for another process's lock ----------------------------------------

std::atomic<VxRegistryWaitNotice> g_waitNotice{nullptr};

// One wait of this thread's connection for the store's lock. A connection is
// used by one thread only, so the state is the thread's.
struct BusyWait {
  std::chrono::steady_clock::time_point started;
  bool noticed = false;
  int limitMs = kVxRegistryLockWaitMs;  // this wait's limit, read when it began
  std::string path;                     // the store waited on, for the notice
};
thread_local BusyWait t_busyWait;

// SQLite's busy handler: `count` is 0 when a new wait begins. Waits in short
// sleeps up to the lock wait, saying so once after a second; then 0, and the
// call fails with SQLITE_BUSY (ERROR_BUSY).
int OnStoreBusy(void*, int count) {
  BusyWait& wait = t_busyWait;
  const auto now = std::chrono::steady_clock::now();
  if (count == 0) {
    wait.started = now;
    wait.noticed = false;
    wait.limitMs = VxRegistryLockWaitMs();
  }
  const auto waited = now - wait.started;
  if (waited >= std::chrono::milliseconds(wait.limitMs)) return 0;
  if (!wait.noticed && waited >= kBusyNoticeAfter) {
    wait.noticed = true;
    if (const VxRegistryWaitNotice notice = g_waitNotice.load()) notice(wait.path, wait.limitMs);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(count < 10 ? 1 : 10));
  return 1;
}

// --- strings -----------------------------------------------------------------

// The store only ever holds text this file wrote, so the decoder can be
// lenient: a byte it cannot place becomes U+FFFD rather than a failure.
std::u16string Utf8ToUtf16(const unsigned char* s, size_t n) {
  std::u16string out;
  for (size_t i = 0; i < n;) {
    const unsigned char b0 = s[i];
    char32_t cp = 0xFFFD;
    size_t len = 1;
    if (b0 < 0x80) {
      cp = b0;
    } else if ((b0 & 0xE0) == 0xC0 && i + 1 < n) {
      cp = ((b0 & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu), len = 2;
    } else if ((b0 & 0xF0) == 0xE0 && i + 2 < n) {
      cp = ((b0 & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu), len = 3;
    } else if ((b0 & 0xF8) == 0xF0 && i + 3 < n) {
      cp = ((b0 & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) |
           (s[i + 3] & 0x3Fu),
      len = 4;
    }
    i += len;
    VxAppendUtf16(cp, &out);
  }
  return out;
}

size_t WideLength(LPCWSTR text) {
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

// Splits "A\B\C" into its names. Null or empty means the key itself; a
// trailing separator is allowed; empty or over-long names are not.
LSTATUS SplitPath(LPCWSTR subKey, std::vector<std::string>* names) {
  names->clear();
  if (!subKey) return ERROR_SUCCESS;
  const size_t n = WideLength(subKey);
  size_t start = 0;
  for (size_t i = 0; i <= n; ++i) {
    if (i < n && subKey[i] != u'\\') continue;
    const size_t len = i - start;
    if (len == 0) {
      if (i == n && start == n) break;  // empty path, or trailing separator
      return ERROR_INVALID_PARAMETER;
    }
    if (len > kMaxKeyNameChars) return ERROR_INVALID_PARAMETER;
    std::string name;
    if (!VxUtf16ToUtf8(subKey + start, len, &name)) return ERROR_INVALID_PARAMETER;
    names->push_back(std::move(name));
    start = i + 1;
  }
  return ERROR_SUCCESS;
}

LSTATUS ValueName(LPCWSTR valueName, std::string* name) {
  name->clear();
  if (!valueName) return ERROR_SUCCESS;
  const size_t n = WideLength(valueName);
  if (n > kMaxValueNameChars) return ERROR_INVALID_PARAMETER;
  return VxUtf16ToUtf8(valueName, n, name) ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
}

// Copies `text` and a null into a caller's buffer of *cch WCHARs; on return
// *cch is the length without the null.
LSTATUS CopyName(const std::u16string& text, LPWSTR out, LPDWORD cch) {
  if (!out || !cch) return ERROR_INVALID_PARAMETER;
  if (*cch <= text.size()) {
    return ERROR_MORE_DATA;
  }
  std::memcpy(out, text.data(), text.size() * sizeof(WCHAR));
  out[text.size()] = 0;
  *cch = static_cast<DWORD>(text.size());
  return ERROR_SUCCESS;
}

// --- handles -----------------------------------------------------------------

LSTATUS HandleId(HKEY key, sqlite3_int64* id) {
  if (key == HKEY_CLASSES_ROOT) {
    *id = kRootId;
    return ERROR_SUCCESS;
  }
  VxMutexLock lock(&g_handlesMutex);
  if (!key || g_handles.count(key) == 0) return ERROR_INVALID_HANDLE;
  *id = key->id;
  return ERROR_SUCCESS;
}

// The key a handle names and the names of the path below it: what every
// call that takes a handle and a subkey path starts with.
LSTATUS HandleAndPath(HKEY key, LPCWSTR subKey, sqlite3_int64* base,
                      std::vector<std::string>* names) {
  if (LSTATUS st = HandleId(key, base); st != ERROR_SUCCESS) return st;
  return SplitPath(subKey, names);
}

HKEY NewHandle(sqlite3_int64 id) {
  HKEY key = new VxRegKey{id};
  VxMutexLock lock(&g_handlesMutex);
  g_handles.insert(key);
  return key;
}

// --- the store -----------------------------------------------------------------

// The machine-wide store: what regsvr32 run by an administrator writes on
// Windows (the machine's classes, seen by every user). VX_SYSTEM_REGISTRY
// names another file, for tests.
constexpr char kSystemRegistryPath[] = "/var/lib/vx/registry.db";

// The user's home: HOME when it is an absolute path, else the password
// database's entry for the user; "" when neither gives one. Never a shared
// directory in place of a missing home.
std::string HomeDirectory() {
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] == '/')
    return found->pw_dir;
  return "";
}

// The default store, or "" with *problem saying why there is none.
std::string DefaultPath(std::string* problem) {
  if (geteuid() == 0) return VxSystemRegistryPath();
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
    return std::string(xdg) + "/vx/registry.db";
  }
  const std::string home = HomeDirectory();
  if (home.empty()) {
    *problem =
        "there is no home directory for the registry (HOME is unset or not an absolute path, and "
        "the password database has none for user " +
        std::to_string(geteuid()) + "): set HOME, XDG_DATA_HOME or VX_REGISTRY";
    return "";
  }
  return home + "/.local/share/vx/registry.db";
}

// Whether the store at `path` can be trusted: another user who can write the
// store, its directory, or a directory above it without the sticky bit (as
// /tmp has) could put a store there, and with it a module path the tools
// load. So the store and its directory must belong to this user or root and
// be writable by no one else, and every directory above must belong to this
// user or root and be writable by others only where it is sticky. ""
// when the location is sound or does not exist yet (nothing is read from
// it then, and a write makes what is missing, private); else the reason.
std::string LocationProblem(const std::string& path) {
  const uid_t me = geteuid();
  auto check = [&](const std::string& name, bool isStore, bool isStoreDir) -> std::string {
    struct stat st;
    if (stat(name.c_str(), &st) != 0) return "";
    const char* what = isStore ? "the store" : isStoreDir ? "its directory" : "the directory";
    if (st.st_uid != me && st.st_uid != 0)
      return what + (" '" + name + "' belongs to another user (uid ") + std::to_string(st.st_uid) +
             ")";
    const bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    const bool sticky = (st.st_mode & S_ISVTX) != 0 && S_ISDIR(st.st_mode);
    if (othersWrite && (isStore || isStoreDir || !sticky))
      return what + (" '" + name + "' is writable by other users");
    return "";
  };
  const size_t slash = path.rfind('/');
  if (std::string why = check(path, true, false); !why.empty()) return why;
  if (slash == std::string::npos) return check(".", false, true);
  const std::string dir = slash == 0 ? "/" : path.substr(0, slash);
  if (std::string why = check(dir, false, true); !why.empty()) return why;
  for (size_t pos = dir.rfind('/'); pos != std::string::npos && pos > 0;
       pos = dir.rfind('/', pos - 1)) {
    if (std::string why = check(dir.substr(0, pos), false, false); !why.empty()) return why;
  }
  // A relative path: the working directory is the last one above it.
  if (dir[0] != '/') return check(".", false, false);
  return dir == "/" ? "" : check("/", false, false);
}

// mkdir -p for the directory part of `path`: private to the user, except for
// the machine-wide store, which every user reads.
void MakeParentDirectories(const std::string& path) {
  const mode_t mode = path == VxSystemRegistryPath() ? 0755 : 0700;
  for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
    const std::string dir = path.substr(0, pos);
    if (mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return;
  }
}

std::string ResolvePath(bool* isDefault, std::string* problem) {
  *isDefault = false;
  {
    VxMutexLock lock(&g_pathMutex);
    if (!g_overridePath.empty()) {
      // The machine-wide store asked for by name (vxreg --system) is made
      // where it belongs, as the default is.
      *isDefault = g_overridePath == VxSystemRegistryPath();
      return g_overridePath;
    }
  }
  if (const char* env = std::getenv("VX_REGISTRY"); env && env[0]) return env;
  *isDefault = true;
  return DefaultPath(problem);
}

std::string ResolvePath(bool* isDefault) {
  std::string ignored;
  return ResolvePath(isDefault, &ignored);
}

// SQLite's last errno may come from a probe of a side file, so the reason a
// store cannot be opened is read from the file system itself.
LSTATUS WhyCannotOpen(sqlite3* db) {
  const char* file = db ? sqlite3_db_filename(db, "main") : nullptr;
  bool isDefault = false;
  const std::string path = file && file[0] ? std::string(file) : ResolvePath(&isDefault);
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : path.substr(0, slash);
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
    return access(path.c_str(), R_OK) == 0 ? ERROR_CANTOPEN : ERROR_ACCESS_DENIED;
  }
  // The file is missing and would have to be made, with its journal, here.
  return access(dir.c_str(), W_OK | X_OK) == 0 ? ERROR_CANTOPEN : ERROR_ACCESS_DENIED;
}

LSTATUS FromSqlite(int rc, sqlite3* db) {
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
      return ERROR_SUCCESS;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_SCHEMA:
    case SQLITE_FORMAT:
    case SQLITE_ERROR:  // a statement of ours that does not fit the file's tables
      return ERROR_REGISTRY_CORRUPT;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return ERROR_ACCESS_DENIED;
    case SQLITE_CANTOPEN:
      return WhyCannotOpen(db);
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ERROR_BUSY;
    case SQLITE_NOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_REGISTRY_IO_FAILED;
  }
}

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : m_db(db) {
    m_rc = sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr);
  }
  ~Statement() { sqlite3_finalize(m_stmt); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return m_rc == SQLITE_OK && m_stmt; }
  int rc() const { return m_rc; }
  Statement& Bind(int i, sqlite3_int64 v) {
    if (ok()) m_rc = sqlite3_bind_int64(m_stmt, i, v);
    return *this;
  }
  Statement& Bind(int i, const std::string& v) {
    if (ok())
      m_rc = sqlite3_bind_text(m_stmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& BindBlob(int i, const void* data, size_t n) {
    // An empty value is an empty blob, never NULL.
    static const char kEmpty = 0;
    if (ok())
      m_rc =
          sqlite3_bind_blob(m_stmt, i, n ? data : &kEmpty, static_cast<int>(n), SQLITE_TRANSIENT);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error (kept in rc()).
  int Step() {
    if (!ok()) return m_rc;
    const int rc = sqlite3_step(m_stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) m_rc = rc;
    return rc;
  }
  LSTATUS Status() const { return FromSqlite(m_rc, m_db); }
  sqlite3_int64 Int(int col) const { return sqlite3_column_int64(m_stmt, col); }
  std::string Text(int col) const {
    const auto* p = sqlite3_column_text(m_stmt, col);
    return p ? std::string(reinterpret_cast<const char*>(p), sqlite3_column_bytes(m_stmt, col))
             : "";
  }
  const void* Blob(int col) const { return sqlite3_column_blob(m_stmt, col); }
  size_t Bytes(int col) const { return static_cast<size_t>(sqlite3_column_bytes(m_stmt, col)); }

 private:
  sqlite3* m_db;
  sqlite3_stmt* m_stmt = nullptr;
  int m_rc;
};

// The name in column `col` of the current row into a caller's buffer, as
// CopyName does.
LSTATUS CopyNameColumn(const Statement& s, int col, LPWSTR out, LPDWORD cch) {
  const std::string text = s.Text(col);
  return CopyName(Utf8ToUtf16(reinterpret_cast<const unsigned char*>(text.data()), text.size()),
                  out, cch);
}

// A value's type and data, in columns `typeCol` and `dataCol` of the current
// row, into a caller's arguments, any of which may be null. Data that does
// not fit is ERROR_MORE_DATA with the size it needs in *cbData.
LSTATUS CopyValueColumns(const Statement& s, int typeCol, int dataCol, LPDWORD type, LPBYTE data,
                         LPDWORD cbData) {
  const DWORD size = static_cast<DWORD>(s.Bytes(dataCol));
  if (type) *type = static_cast<DWORD>(s.Int(typeCol));
  if (data) {
    if (*cbData < size) {
      *cbData = size;
      return ERROR_MORE_DATA;
    }
    if (size) std::memcpy(data, s.Blob(dataCol), size);
  }
  if (cbData) *cbData = size;
  return ERROR_SUCCESS;
}

// The connection of this thread's VxRegistryTransaction scope, while one is
// open; only its own thread reads or writes these.
struct Batch {
  sqlite3* db = nullptr;  // null: no scope, or its Begin failed
  int depth = 0;          // open scopes, outermost included
  // The scope's Begin waited the whole kVxRegistryLockWaitMs for another
  // process's lock: its calls fail at once with ERROR_BUSY rather than each
  // waiting as long again.
  bool busy = false;
};
thread_local Batch t_batch;

// One open store and one transaction: every registry call is one of these.
// Inside a scope it is a savepoint on the scope's connection instead, so a
// failed call still undoes only itself.
class Transaction {
 public:
  enum Mode { kRead, kWrite };

  explicit Transaction(Mode mode) : m_mode(mode) {}
  ~Transaction() {
    if (m_batched) {
      if (m_open) {
        Exec("ROLLBACK TO vx_call");
        Exec("RELEASE vx_call");
      }
      return;  // the scope owns the connection
    }
    if (m_open) Exec("ROLLBACK");
    if (m_db) sqlite3_close_v2(m_db);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // The connection and transaction for a scope: the store opened for
  // writing, its write lock taken and its tables checked. On success the
  // caller owns *db and the open transaction on it.
  static LSTATUS BeginScope(sqlite3** db) {
    Transaction tx(kWrite);
    if (LSTATUS st = tx.Begin(); st != ERROR_SUCCESS) return st;
    *db = tx.m_db;
    tx.m_db = nullptr;
    tx.m_open = false;
    return ERROR_SUCCESS;
  }

  LSTATUS Begin() {
    if (t_batch.busy) return ERROR_BUSY;
    if (t_batch.db) {
      m_batched = true;
      m_db = t_batch.db;
      if (LSTATUS st = Exec("SAVEPOINT vx_call"); st != ERROR_SUCCESS) return st;
      m_open = true;
      return ERROR_SUCCESS;
    }
    bool isDefault = false;
    std::string problem;
    const std::string path = ResolvePath(&isDefault, &problem);
    if (path.empty()) return ERROR_PATH_NOT_FOUND;  // no home: nowhere to look
    if (m_mode == kRead) {
      // Reading a store that does not exist yet finds it empty and leaves no
      // file behind.
      struct stat st;
      if (stat(path.c_str(), &st) != 0 && errno == ENOENT) {
        m_empty = true;
        return ERROR_SUCCESS;
      }
    } else if (isDefault) {
      MakeParentDirectories(path);
    }
    if (!LocationProblem(path).empty()) return ERROR_ACCESS_DENIED;
    // Reads open read-write too: the first reader after a writer was killed
    // must be able to roll its journal back. SQLite falls back to read-only
    // by itself for a write-protected file.
    const int flags =
        SQLITE_OPEN_READWRITE | (m_mode == kWrite ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr);
    if (rc != SQLITE_OK) return FromSqlite(rc, m_db);
    t_busyWait.path = path;
    sqlite3_busy_handler(m_db, OnStoreBusy, nullptr);
    if (LSTATUS st = Exec("PRAGMA foreign_keys = ON"); st != ERROR_SUCCESS) return st;
    if (LSTATUS st = Exec(m_mode == kWrite ? "BEGIN IMMEDIATE" : "BEGIN"); st != ERROR_SUCCESS)
      return st;
    m_open = true;
    return CheckSchema();
  }

  LSTATUS Commit() {
    if (m_empty) return ERROR_SUCCESS;
    const LSTATUS st = Exec(m_batched ? "RELEASE vx_call" : "COMMIT");
    if (st == ERROR_SUCCESS) m_open = false;
    return st;
  }

  // True when the store file does not exist (reads only).
  bool empty() const { return m_empty; }
  sqlite3* db() const { return m_db; }

  LSTATUS KeyExists(sqlite3_int64 id, bool* exists) {
    if (m_empty) {
      *exists = id == kRootId;
      return ERROR_SUCCESS;
    }
    Statement s(m_db, "SELECT 1 FROM reg_keys WHERE id = ?1");
    const int rc = s.Bind(1, id).Step();
    *exists = rc == SQLITE_ROW;
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? ERROR_SUCCESS : s.Status();
  }

  // ERROR_KEY_DELETED when the handle's key is gone.
  LSTATUS RequireKey(sqlite3_int64 id) {
    bool exists = false;
    if (LSTATUS st = KeyExists(id, &exists); st != ERROR_SUCCESS) return st;
    return exists ? ERROR_SUCCESS : ERROR_KEY_DELETED;
  }

  // Begin, for a call on the key of a handle, which must still exist.
  LSTATUS BeginOnKey(sqlite3_int64 id) {
    if (LSTATUS st = Begin(); st != ERROR_SUCCESS) return st;
    return RequireKey(id);
  }

  // The child's id, or 0 when there is none.
  LSTATUS FindChild(sqlite3_int64 parent, const std::string& name, sqlite3_int64* child) {
    *child = 0;
    if (m_empty) return ERROR_SUCCESS;
    Statement s(m_db, "SELECT id FROM reg_keys WHERE parent = ?1 AND name = ?2");
    const int rc = s.Bind(1, parent).Bind(2, name).Step();
    if (rc == SQLITE_ROW) *child = s.Int(0);
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? ERROR_SUCCESS : s.Status();
  }

  LSTATUS Resolve(sqlite3_int64 base, const std::vector<std::string>& names, sqlite3_int64* id) {
    if (LSTATUS st = RequireKey(base); st != ERROR_SUCCESS) return st;
    sqlite3_int64 current = base;
    for (const std::string& name : names) {
      sqlite3_int64 child = 0;
      if (LSTATUS st = FindChild(current, name, &child); st != ERROR_SUCCESS) return st;
      if (child == 0) return ERROR_FILE_NOT_FOUND;
      current = child;
    }
    *id = current;
    return ERROR_SUCCESS;
  }

  LSTATUS CreateChild(sqlite3_int64 parent, const std::string& name, sqlite3_int64* child) {
    Statement s(m_db, "INSERT INTO reg_keys(parent, name) VALUES(?1, ?2)");
    if (s.Bind(1, parent).Bind(2, name).Step() != SQLITE_DONE) return s.Status();
    *child = sqlite3_last_insert_rowid(m_db);
    return ERROR_SUCCESS;
  }

  // Deletes the key and everything below it, deepest keys first; the root
  // itself stays (only its contents go) when `keepSelf` is set.
  LSTATUS DeleteTree(sqlite3_int64 id, bool keepSelf) {
    std::vector<sqlite3_int64> order;
    {
      Statement s(m_db,
                  "WITH RECURSIVE below(id, depth) AS ("
                  "  SELECT ?1, 0"
                  "  UNION ALL SELECT k.id, below.depth + 1 FROM reg_keys k JOIN below ON k.parent "
                  "= below.id)"
                  " SELECT id FROM below ORDER BY depth DESC");
      s.Bind(1, id);
      int rc;
      while ((rc = s.Step()) == SQLITE_ROW) order.push_back(s.Int(0));
      if (rc != SQLITE_DONE) return s.Status();
    }
    for (sqlite3_int64 key : order) {
      if (LSTATUS st = DeleteValues(key); st != ERROR_SUCCESS) return st;
      if (keepSelf && key == id) continue;
      Statement s(m_db, "DELETE FROM reg_keys WHERE id = ?1");
      if (s.Bind(1, key).Step() != SQLITE_DONE) return s.Status();
    }
    return ERROR_SUCCESS;
  }

  LSTATUS DeleteValues(sqlite3_int64 key) {
    Statement s(m_db, "DELETE FROM reg_values WHERE key = ?1");
    return s.Bind(1, key).Step() == SQLITE_DONE ? ERROR_SUCCESS : s.Status();
  }

  LSTATUS HasChildren(sqlite3_int64 id, bool* has) {
    Statement s(m_db, "SELECT 1 FROM reg_keys WHERE parent = ?1 LIMIT 1");
    const int rc = s.Bind(1, id).Step();
    *has = rc == SQLITE_ROW;
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? ERROR_SUCCESS : s.Status();
  }

 private:
  LSTATUS Exec(const char* sql) {
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
    return FromSqlite(rc, m_db);
  }

  // A file holding someone else's tables is not a registry; an empty file
  // is a new one (a write lays the tables down, a read finds it empty).
  LSTATUS CheckSchema() {
    int version = 0;
    int tables = 0;
    {
      Statement s(m_db, "PRAGMA user_version");
      if (s.Step() != SQLITE_ROW) return s.Status();
      version = static_cast<int>(s.Int(0));
    }
    {
      Statement s(m_db, "SELECT count(*) FROM sqlite_master");
      if (s.Step() != SQLITE_ROW) return s.Status();
      tables = static_cast<int>(s.Int(0));
    }
    if (version == kSchemaVersion) return ERROR_SUCCESS;
    if (version != 0 || tables != 0) return ERROR_REGISTRY_CORRUPT;
    if (m_mode == kRead) {
      m_empty = true;
      return ERROR_SUCCESS;
    }
    static constexpr const char* kSchema =
        "CREATE TABLE reg_keys("
        "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
        "  parent INTEGER REFERENCES reg_keys(id),"
        "  name TEXT NOT NULL COLLATE NOCASE,"
        "  UNIQUE(parent, name));"
        "CREATE TABLE reg_values("
        "  key INTEGER NOT NULL REFERENCES reg_keys(id),"
        "  name TEXT NOT NULL COLLATE NOCASE,"
        "  type INTEGER NOT NULL,"
        "  data BLOB NOT NULL,"
        "  PRIMARY KEY(key, name));"
        "INSERT INTO reg_keys(id, parent, name) VALUES(1, NULL, '');"
        "PRAGMA user_version = 1;";
    return Exec(kSchema);
  }

  Mode m_mode;
  sqlite3* m_db = nullptr;
  bool m_open = false;
  bool m_empty = false;
  bool m_batched = false;  // m_db is the scope's, a savepoint is open on it
};

}  // namespace

VxRegistryTransaction::VxRegistryTransaction() {
  if (t_batch.depth++ > 0) return;  // joins the outer scope
  // Without a connection (the store cannot be opened or locked now) the
  // calls fall back to a transaction each, and report that themselves.
  const LSTATUS st = Transaction::BeginScope(&t_batch.db);
  if (st != ERROR_SUCCESS) t_batch.db = nullptr;
  t_batch.busy = st == ERROR_BUSY;
}

VxRegistryTransaction::~VxRegistryTransaction() { Commit(); }

LSTATUS VxRegistryTransaction::Commit() {
  if (m_done) return m_status;
  m_done = true;
  if (--t_batch.depth > 0) return m_status;
  t_batch.busy = false;
  sqlite3* db = t_batch.db;
  t_batch.db = nullptr;
  if (!db) return m_status;
  const int rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    m_status = FromSqlite(rc, db);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  sqlite3_close_v2(db);
  return m_status;
}

const HKEY HKEY_CLASSES_ROOT = &g_root;

std::string VxRegistryPath() {
  bool isDefault = false;
  return ResolvePath(&isDefault);
}

std::string VxRegistryLocationProblem() {
  bool isDefault = false;
  std::string problem;
  const std::string path = ResolvePath(&isDefault, &problem);
  if (path.empty()) return problem;
  const std::string why = LocationProblem(path);
  return why.empty() ? "" : "the registry '" + path + "' is refused: " + why;
}

int VxRegistryLockWaitMs() {
  // A test setting: whole milliseconds, 1 to an hour; anything else is the
  // documented default.
  const char* env = std::getenv("VX_REGISTRY_LOCK_WAIT_MS");
  if (!env || !env[0]) return kVxRegistryLockWaitMs;
  long value = 0;
  for (const char* p = env; *p; ++p) {
    if (*p < '0' || *p > '9' || value > 3600000) return kVxRegistryLockWaitMs;
    value = value * 10 + (*p - '0');
  }
  return value >= 1 && value <= 3600000 ? static_cast<int>(value) : kVxRegistryLockWaitMs;
}

std::string VxSystemRegistryPath() {
  if (const char* env = std::getenv("VX_SYSTEM_REGISTRY"); env && env[0]) return env;
  return kSystemRegistryPath;
}

void VxSetRegistryPath(const std::string& path) {
  VxMutexLock lock(&g_pathMutex);
  g_overridePath = path;
}

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM, void*, PHKEY result,
                        LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  sqlite3_int64 base = 0;
  std::vector<std::string> names;
  if (LSTATUS st = HandleAndPath(key, subKey, &base, &names); st != ERROR_SUCCESS) return st;

  Transaction tx(Transaction::kWrite);
  if (LSTATUS st = tx.BeginOnKey(base); st != ERROR_SUCCESS) return st;
  sqlite3_int64 current = base;
  bool created = false;
  for (const std::string& name : names) {
    sqlite3_int64 child = 0;
    if (LSTATUS st = tx.FindChild(current, name, &child); st != ERROR_SUCCESS) return st;
    if (child == 0) {
      if (LSTATUS st = tx.CreateChild(current, name, &child); st != ERROR_SUCCESS) return st;
      created = true;
    }
    current = child;
  }
  if (LSTATUS st = tx.Commit(); st != ERROR_SUCCESS) return st;
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = NewHandle(current);
  return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyW(HKEY key, LPCWSTR subKey, PHKEY result) {
  return RegCreateKeyExW(key, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                         result, nullptr);
}

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  sqlite3_int64 base = 0;
  std::vector<std::string> names;
  if (LSTATUS st = HandleAndPath(key, subKey, &base, &names); st != ERROR_SUCCESS) return st;

  Transaction tx(Transaction::kRead);
  if (LSTATUS st = tx.Begin(); st != ERROR_SUCCESS) return st;
  sqlite3_int64 id = 0;
  if (LSTATUS st = tx.Resolve(base, names, &id); st != ERROR_SUCCESS) return st;
  if (LSTATUS st = tx.Commit(); st != ERROR_SUCCESS) return st;
  *result = NewHandle(id);
  return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY key) {
  if (key == HKEY_CLASSES_ROOT) return ERROR_SUCCESS;
  {
    VxMutexLock lock(&g_handlesMutex);
    if (!key || g_handles.erase(key) == 0) return ERROR_INVALID_HANDLE;
  }
  delete key;
  return ERROR_SUCCESS;
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data,
                       DWORD cbData) {
  sqlite3_int64 id = 0;
  if (LSTATUS st = HandleId(key, &id); st != ERROR_SUCCESS) return st;
  if (!data && cbData != 0) return ERROR_INVALID_PARAMETER;
  std::string name;
  if (LSTATUS st = ValueName(valueName, &name); st != ERROR_SUCCESS) return st;

  Transaction tx(Transaction::kWrite);
  if (LSTATUS st = tx.BeginOnKey(id); st != ERROR_SUCCESS) return st;
  Statement s(tx.db(),
              "INSERT OR REPLACE INTO reg_values(key, name, type, data) VALUES(?1, ?2, ?3, ?4)");
  s.Bind(1, id).Bind(2, name).Bind(3, static_cast<sqlite3_int64>(type)).BindBlob(4, data, cbData);
  if (s.Step() != SQLITE_DONE) return s.Status();
  return tx.Commit();
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD, LPDWORD type, LPBYTE data,
                         LPDWORD cbData) {
  sqlite3_int64 id = 0;
  if (LSTATUS st = HandleId(key, &id); st != ERROR_SUCCESS) return st;
  if (data && !cbData) return ERROR_INVALID_PARAMETER;
  std::string name;
  if (LSTATUS st = ValueName(valueName, &name); st != ERROR_SUCCESS) return st;

  Transaction tx(Transaction::kRead);
  if (LSTATUS st = tx.BeginOnKey(id); st != ERROR_SUCCESS) return st;
  if (tx.empty()) return ERROR_FILE_NOT_FOUND;
  Statement s(tx.db(), "SELECT type, data FROM reg_values WHERE key = ?1 AND name = ?2");
  const int rc = s.Bind(1, id).Bind(2, name).Step();
  if (rc == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
  if (rc != SQLITE_ROW) return s.Status();
  return CopyValueColumns(s, 0, 1, type, data, cbData);
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD cchName, LPDWORD, LPWSTR cls,
                      LPDWORD cchClass, void* lastWriteTime) {
  sqlite3_int64 id = 0;
  if (LSTATUS st = HandleId(key, &id); st != ERROR_SUCCESS) return st;
  if (!name || !cchName) return ERROR_INVALID_PARAMETER;

  Transaction tx(Transaction::kRead);
  if (LSTATUS st = tx.BeginOnKey(id); st != ERROR_SUCCESS) return st;
  if (tx.empty()) return ERROR_NO_MORE_ITEMS;
  Statement s(tx.db(),
              "SELECT name FROM reg_keys WHERE parent = ?1 ORDER BY name LIMIT 1 OFFSET ?2");
  const int rc = s.Bind(1, id).Bind(2, static_cast<sqlite3_int64>(index)).Step();
  if (rc == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
  if (rc != SQLITE_ROW) return s.Status();
  if (LSTATUS st = CopyNameColumn(s, 0, name, cchName); st != ERROR_SUCCESS) return st;
  // Keys have no class and no recorded write time here.
  if (cls && cchClass && *cchClass > 0) cls[0] = 0;
  if (cchClass) *cchClass = 0;
  if (lastWriteTime) std::memset(lastWriteTime, 0, 8);  // a FILETIME
  return ERROR_SUCCESS;
}

LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD cchValueName, LPDWORD,
                      LPDWORD type, LPBYTE data, LPDWORD cbData) {
  sqlite3_int64 id = 0;
  if (LSTATUS st = HandleId(key, &id); st != ERROR_SUCCESS) return st;
  if (!valueName || !cchValueName || (data && !cbData)) return ERROR_INVALID_PARAMETER;

  Transaction tx(Transaction::kRead);
  if (LSTATUS st = tx.BeginOnKey(id); st != ERROR_SUCCESS) return st;
  if (tx.empty()) return ERROR_NO_MORE_ITEMS;
  Statement s(
      tx.db(),
      "SELECT name, type, data FROM reg_values WHERE key = ?1 ORDER BY name LIMIT 1 OFFSET ?2");
  const int rc = s.Bind(1, id).Bind(2, static_cast<sqlite3_int64>(index)).Step();
  if (rc == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
  if (rc != SQLITE_ROW) return s.Status();
  if (LSTATUS st = CopyNameColumn(s, 0, valueName, cchValueName); st != ERROR_SUCCESS) return st;
  return CopyValueColumns(s, 1, 2, type, data, cbData);
}

LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
  sqlite3_int64 base = 0;
  if (LSTATUS st = HandleId(key, &base); st != ERROR_SUCCESS) return st;
  // Unlike the other calls, deleting needs a subkey: null is not "this key".
  if (!subKey) return ERROR_INVALID_PARAMETER;
  std::vector<std::string> names;
  if (LSTATUS st = SplitPath(subKey, &names); st != ERROR_SUCCESS) return st;

  Transaction tx(Transaction::kWrite);
  if (LSTATUS st = tx.Begin(); st != ERROR_SUCCESS) return st;
  sqlite3_int64 id = 0;
  if (LSTATUS st = tx.Resolve(base, names, &id); st != ERROR_SUCCESS) return st;
  if (id == kRootId) return ERROR_ACCESS_DENIED;
  bool hasChildren = false;
  if (LSTATUS st = tx.HasChildren(id, &hasChildren); st != ERROR_SUCCESS) return st;
  if (hasChildren) return ERROR_ACCESS_DENIED;
  if (LSTATUS st = tx.DeleteTree(id, false); st != ERROR_SUCCESS) return st;
  return tx.Commit();
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName) {
  sqlite3_int64 id = 0;
  if (LSTATUS st = HandleId(key, &id); st != ERROR_SUCCESS) return st;
  std::string name;
  if (LSTATUS st = ValueName(valueName, &name); st != ERROR_SUCCESS) return st;

  Transaction tx(Transaction::kWrite);
  if (LSTATUS st = tx.BeginOnKey(id); st != ERROR_SUCCESS) return st;
  Statement s(tx.db(), "DELETE FROM reg_values WHERE key = ?1 AND name = ?2");
  if (s.Bind(1, id).Bind(2, name).Step() != SQLITE_DONE) return s.Status();
  if (sqlite3_changes(tx.db()) == 0) return ERROR_FILE_NOT_FOUND;
  return tx.Commit();
}

LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey) {
  sqlite3_int64 base = 0;
  std::vector<std::string> names;
  if (LSTATUS st = HandleAndPath(key, subKey, &base, &names); st != ERROR_SUCCESS) return st;

  Transaction tx(Transaction::kWrite);
  if (LSTATUS st = tx.Begin(); st != ERROR_SUCCESS) return st;
  sqlite3_int64 id = 0;
  if (LSTATUS st = tx.Resolve(base, names, &id); st != ERROR_SUCCESS) return st;
  // Without a subkey name the key keeps itself and loses its contents, as
  // on Windows; so the root can never go.
  const bool keepSelf = names.empty();
  if (LSTATUS st = tx.DeleteTree(id, keepSelf); st != ERROR_SUCCESS) return st;
  return tx.Commit();
}

void VxSetRegistryWaitNotice(VxRegistryWaitNotice notice) { g_waitNotice.store(notice); }
