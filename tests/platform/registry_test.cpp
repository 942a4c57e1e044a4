// The registry store: keys and typed values, case rules, deletion, handles to
// deleted keys, bad files, and two processes (or a killed one) on one store.
#include "platform/win32/registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "tests/platform/temp_registry.h"

namespace {

// Adds nothing to the temporary store; it gives these tests their suite name and RegistryLockTest
// a base to extend.
class RegistryTest : public TempRegistry {};

// Returns the subkey's name, or an empty string with the reason in *st. The length goes in as the
// room including the null and comes out without it, so it can size the string directly. 256 units
// are enough, since RejectsBadHandlesAndPaths expects a name of 256 characters to be refused.
std::u16string EnumName(HKEY key, DWORD index, LSTATUS* st) {
  char16_t name[256];
  DWORD cch = 256;
  *st = RegEnumKeyExW(key, index, name, &cch, nullptr, nullptr, nullptr, nullptr);
  return *st == ERROR_SUCCESS ? std::u16string(name, cch) : std::u16string();
}

TEST_F(RegistryTest, TypedValuesRoundTripWithTheirExactBytes) {
  RegKey key;
  DWORD disposition = 0xDEAD;
  // One call makes all three levels of the path; the disposition must be overwritten to tell that
  // the key is new.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{A}\\InprocServer32", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, key.put(), &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);

  // The last character takes two UTF-16 units, so the text is 10 units long and is stored with its
  // null as (10 + 1) * 2 = 22 bytes.
  const std::u16string text = u"Vexamo \u00e9\U0001F600";
  const DWORD dword = 0x200000;
  const BYTE binary[] = {2, 0, 0, 0, 0, 0, 0x20, 0, 0xFF};
  // A null name stands for the key's default value. The last row stores a value of zero bytes,
  // which must still exist and keep its type.
  struct Case {
    const char16_t* name;
    DWORD type;
    const BYTE* data;
    DWORD size;
  } cases[] = {
      {nullptr, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), DWORD((text.size() + 1) * 2)},
      {u"Merit", REG_DWORD, reinterpret_cast<const BYTE*>(&dword), 4},
      {u"FilterData", REG_BINARY, binary, sizeof binary},
      {u"Empty", REG_BINARY, nullptr, 0},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(RegSetValueExW(key.get(), c.name, 0, c.type, c.data, c.size), ERROR_SUCCESS);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name))
                        : "default");
    DWORD type = 0xDEAD;
    DWORD size = 0xDEAD;
    // With no data buffer the call only reports the type and the size needed, whatever the size
    // variable held before.
    ASSERT_EQ(RegQueryValueExW(key.get(), c.name, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    ASSERT_EQ(size, c.size);
    // Four spare bytes filled with 0xCC act as a fence. For "Merit" the buffer is 8 bytes, the
    // size goes in as 8 and comes out as 4, and data[4] must still be 0xCC.
    std::vector<BYTE> data(size + 4, 0xCC);
    DWORD cb = static_cast<DWORD>(data.size());
    ASSERT_EQ(RegQueryValueExW(key.get(), c.name, nullptr, &type, data.data(), &cb), ERROR_SUCCESS);
    EXPECT_EQ(cb, c.size);
    if (c.size) {
      EXPECT_EQ(std::memcmp(data.data(), c.data, c.size), 0);
    }
    EXPECT_EQ(data[c.size], 0xCC) << "wrote past the value";
    // Skips sizes 0 and 1: one less than 0 would wrap round to the largest DWORD, and one less
    // than 1 would offer an empty buffer.
    if (c.size > 1) {
      DWORD small = c.size - 1;
      // A buffer one byte short is refused, and the size variable comes back with the full size so
      // the caller can try again.
      EXPECT_EQ(RegQueryValueExW(key.get(), c.name, nullptr, nullptr, data.data(), &small),
                ERROR_MORE_DATA);
      EXPECT_EQ(small, c.size);
    }
  }
  // Setting again replaces the value, type included.
  ASSERT_EQ(RegSetValueExW(key.get(), u"merit", 0, REG_BINARY, binary, 3), ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  ASSERT_EQ(RegQueryValueExW(key.get(), u"Merit", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  // The name was written as "merit", yet the value found under "Merit" has changed from 4 bytes of
  // REG_DWORD to 3 of REG_BINARY: it was replaced, not added beside the old one.
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(RegQueryValueExW(key.get(), u"Missing", nullptr, &type, nullptr, &size),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueW(key.get(), u"MERIT"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(key.get(), u"Merit"), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, NamesAreCaseInsensitiveAndKeepTheirCase) {
  RegKey created;
  ASSERT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, u"CLSID\\InprocServer32", created.put()),
            ERROR_SUCCESS);
  RegKey opened;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"clsid\\INPROCSERVER32", 0, KEY_READ, opened.put()),
            ERROR_SUCCESS);
  RegKey again;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"Clsid\\inprocserver32", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, again.put(), &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);

  RegKey clsid;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, clsid.put()), ERROR_SUCCESS);
  LSTATUS st = 0;
  // The spelling used at creation is kept; opening or creating the key again in another case does
  // not rewrite it.
  EXPECT_EQ(EnumName(clsid.get(), 0, &st), u"InprocServer32");
  EXPECT_EQ(st, ERROR_SUCCESS);
  EnumName(clsid.get(), 1, &st);
  EXPECT_EQ(st, ERROR_NO_MORE_ITEMS) << "the three names are one key";

  // Only ASCII letters fold: these are two keys.
  RegKey upper, lower;
  ASSERT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, u"\u00c9", upper.put()), ERROR_SUCCESS);
  ASSERT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, u"\u00e9", lower.put()), ERROR_SUCCESS);
  // If the two letters folded together, this would delete the only key and the check below would
  // fail.
  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"\u00c9"), ERROR_SUCCESS);
  EXPECT_TRUE(KeyExists(u"\u00e9"));
}

TEST_F(RegistryTest, EnumeratesSubkeysAndValuesInNameOrder) {
  // Made in the order b, C, a, so neither creation order nor plain character order, which puts C
  // before a, gives the expected a, b, C.
  for (const char16_t* name : {u"b", u"C", u"a"})
    ASSERT_EQ(SetStringValue(std::u16string(u"Root\\") + name, name, name), 0);
  RegKey root;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Root", 0, KEY_READ, root.put()), ERROR_SUCCESS);
  LSTATUS st = 0;
  EXPECT_EQ(EnumName(root.get(), 0, &st), u"a");
  EXPECT_EQ(EnumName(root.get(), 1, &st), u"b");
  EXPECT_EQ(EnumName(root.get(), 2, &st), u"C");
  EnumName(root.get(), 3, &st);
  EXPECT_EQ(st, ERROR_NO_MORE_ITEMS);

  char16_t name[2];
  DWORD cch = 1;  // no room for the null
  // The name "a" needs two units, one of them for the null, so a capacity of 1 is too small.
  EXPECT_EQ(RegEnumKeyExW(root.get(), 0, name, &cch, nullptr, nullptr, nullptr, nullptr),
            ERROR_MORE_DATA);

  ASSERT_EQ(SetStringValue(u"Values", u"Zeta", u"z"), 0);
  // The default value is listed under an empty name and therefore sorts before the named ones.
  ASSERT_EQ(SetStringValue(u"Values", nullptr, u"default"), 0);
  ASSERT_EQ(SetStringValue(u"Values", u"alpha", u"a"), 0);
  RegKey values;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Values", 0, KEY_READ, values.put()), ERROR_SUCCESS);
  std::vector<std::u16string> seen;
  for (DWORD i = 0;; ++i) {
    char16_t valueName[64];
    DWORD cchValue = 64;
    DWORD type = 0;
    st = RegEnumValueW(values.get(), i, valueName, &cchValue, nullptr, &type, nullptr, nullptr);
    // Leaves the loop on any status but success; the check after it makes sure that this was the
    // end of the list and not an error.
    if (st != ERROR_SUCCESS) break;
    EXPECT_EQ(type, REG_SZ);
    seen.emplace_back(valueName, cchValue);
  }
  EXPECT_EQ(st, ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(seen, (std::vector<std::u16string>{u"", u"alpha", u"Zeta"}));
}

TEST_F(RegistryTest, DeleteKeyRefusesAParentAndDeleteTreeTakesEverything) {
  ASSERT_EQ(SetStringValue(u"CLSID\\{X}\\InprocServer32", u"ThreadingModel", u"Both"), 0);
  ASSERT_EQ(SetStringValue(u"CLSID\\{X}\\Other\\Deep\\Deeper", nullptr, u"v"), 0);
  ASSERT_EQ(SetStringValue(u"CLSID\\{Y}", nullptr, u"kept"), 0);

  // A key with subkeys is refused as a whole, so its subkey must still be there afterwards.
  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"CLSID\\{X}"), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(KeyExists(u"CLSID\\{X}\\InprocServer32"));
  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"CLSID\\{X}\\Missing"), ERROR_FILE_NOT_FOUND);

  // The path is given in lower case, and the key goes with everything below it, while its sibling
  // {Y} stays.
  EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"clsid\\{x}"), ERROR_SUCCESS);
  EXPECT_FALSE(KeyExists(u"CLSID\\{X}"));
  EXPECT_FALSE(KeyExists(u"CLSID\\{X}\\Other\\Deep\\Deeper"));
  std::u16string text;
  EXPECT_EQ(GetStringValue(u"CLSID\\{Y}", nullptr, &text), ERROR_SUCCESS);
  EXPECT_EQ(text, u"kept");
  EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"CLSID\\{X}"), ERROR_FILE_NOT_FOUND);

  // Without a subkey the key stays and loses its contents.
  RegKey clsid;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, clsid.put()), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteTreeW(clsid.get(), nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(KeyExists(u"CLSID"));
  EXPECT_FALSE(KeyExists(u"CLSID\\{Y}"));
}

TEST_F(RegistryTest, HandleToADeletedKeyAnswersKeyDeleted) {
  RegKey inner;
  ASSERT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, u"Gone\\Inner", inner.put()), ERROR_SUCCESS);
  // Removes the key while a handle to it is still open; the handle is not closed by this, it just
  // no longer leads to a key.
  ASSERT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"Gone"), ERROR_SUCCESS);

  DWORD size = 0;
  const DWORD v = 1;
  HKEY child = nullptr;
  EXPECT_EQ(RegQueryValueExW(inner.get(), nullptr, nullptr, nullptr, nullptr, &size),
            ERROR_KEY_DELETED);
  // Writing or creating below the dead handle must fail as well, or it would leave values and keys
  // without a parent in the store.
  EXPECT_EQ(RegSetValueExW(inner.get(), u"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4),
            ERROR_KEY_DELETED);
  EXPECT_EQ(RegCreateKeyW(inner.get(), u"Child", &child), ERROR_KEY_DELETED);
  EXPECT_EQ(child, nullptr);
  LSTATUS st = 0;
  EnumName(inner.get(), 0, &st);
  EXPECT_EQ(st, ERROR_KEY_DELETED);
  // Re-creating the path makes a new key; the old handle stays dead.
  ASSERT_EQ(SetStringValue(u"Gone\\Inner", nullptr, u"new"), 0);
  // So a handle has to stand for the key itself and not for its path, which exists again at this
  // point.
  EXPECT_EQ(RegQueryValueExW(inner.get(), nullptr, nullptr, nullptr, nullptr, &size),
            ERROR_KEY_DELETED);
}

TEST_F(RegistryTest, RejectsBadHandlesAndPaths) {
  // A made-up non-null value, to show that a failed open sets the caller's handle to null.
  HKEY key = reinterpret_cast<HKEY>(0x1234);
  // The doubled backslash makes an empty name in the middle of the path, the leading one below an
  // empty name at its start.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"A\\\\B", 0, KEY_READ, &key),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, u"\\Leading", &key), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, std::u16string(256, u'x').c_str(), &key),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, u"A", nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Missing", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);

  ASSERT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, u"A", &key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // The handle value is used again after it was closed and must be recognised as dead, so the
  // library cannot simply follow it as a pointer.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(key, nullptr, nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(nullptr), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u""), ERROR_ACCESS_DENIED)
      << "the root cannot be deleted";
}

TEST_F(RegistryTest, ReadingAStoreThatDoesNotExistFindsItEmptyAndCreatesNothing) {
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  RegKey root;
  // A null subkey opens the root itself, which works even when there is no file behind it.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, nullptr, 0, KEY_READ, root.put()), ERROR_SUCCESS);
  LSTATUS st = 0;
  EnumName(root.get(), 0, &st);
  EXPECT_EQ(st, ERROR_NO_MORE_ITEMS);
  // Neither the failed open nor the listing may have created the file.
  EXPECT_NE(access(path().c_str(), F_OK), 0);
}

TEST_F(RegistryTest, BadFilesGiveWin32ErrorsAndAreLeftAlone) {
  // The second row is the 16-byte SQLite signature, its null included thanks to the explicit
  // length, and 84 filler bytes. That makes 100, exactly the size of a database header, so the
  // file looks like SQLite until the other fields are read.
  struct Case {
    const char* what;
    std::string content;  // written as the file; empty: a directory instead
    LSTATUS expected;
  } cases[] = {
      {"garbage", std::string(4096, 'x'), ERROR_REGISTRY_CORRUPT},
      {"truncated database header", std::string("SQLite format 3\0", 16) + std::string(84, '\x01'),
       ERROR_REGISTRY_CORRUPT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    { std::ofstream(path(), std::ios::binary | std::ios::trunc) << c.content; }
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, u"CLSID", &key), c.expected);
    EXPECT_EQ(key, nullptr);
    // Reading must report the damage too. A missing file counts as an empty store, a broken one
    // does not.
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, &key), c.expected);
    std::ifstream in(path(), std::ios::binary);
    std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(after, c.content) << "the file was changed";
  }

  // Another program's database is not a registry either.
  std::remove(path().c_str());
  sqlite3* db = nullptr;
  // This file passes as SQLite, so the store has to look at the tables inside before it accepts a
  // database as its own.
  ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE songs(title TEXT)", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, u"CLSID", &key), ERROR_REGISTRY_CORRUPT);

  // A directory where the file should be, and a file in a missing directory.
  std::remove(path().c_str());
  ASSERT_EQ(mkdir(path().c_str(), 0700), 0);
  EXPECT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, u"CLSID", &key), ERROR_ACCESS_DENIED);
  // The parent of a path set this way is not created; the default locations, tested in
  // RegistryPath, do get theirs.
  VxSetRegistryPath(dir() + "/missing/registry.db");
  EXPECT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, u"CLSID", &key), ERROR_PATH_NOT_FOUND);
}

TEST_F(RegistryTest, UnwritableStoreDeniesWritesButStillReads) {
  ASSERT_EQ(SetStringValue(u"CLSID\\{A}", nullptr, u"name"), 0);
  // Readable by the unprivileged user, writable by no one else (a store in
  // a directory others may write is refused outright).
  ASSERT_EQ(chmod(dir().c_str(), 0755), 0);
  ASSERT_EQ(chmod(path().c_str(), 0444), 0);
  const std::string unwritableDir = dir() + "/locked";
  ASSERT_EQ(mkdir(unwritableDir.c_str(), 0555), 0);

  const int status = RunUnprivileged([&] {
    HKEY key = nullptr;
    if (RegCreateKeyW(HKEY_CLASSES_ROOT, u"CLSID\\{B}", &key) != ERROR_ACCESS_DENIED) return 1;
    std::u16string text;
    if (GetStringValue(u"CLSID\\{A}", nullptr, &text) != ERROR_SUCCESS || text != u"name") return 2;
    if (RegDeleteTreeW(HKEY_CLASSES_ROOT, u"CLSID") != ERROR_ACCESS_DENIED) return 3;
    VxSetRegistryPath(unwritableDir + "/registry.db");
    const LSTATUS st = RegCreateKeyW(HKEY_CLASSES_ROOT, u"CLSID", &key);
    if (st != ERROR_ACCESS_DENIED) return 10 + st;
    return 0;
  });
  EXPECT_EQ(status, 0) << "the failing check's number (100: could not drop root)";
  EXPECT_TRUE(KeyExists(u"CLSID\\{A}"));
}

TEST(RegistryPath, FollowsOverrideThenEnvironmentThenDataHome) {
  char pattern[] = "/tmp/vx-registry-home-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string home = pattern;
  const char* savedRegistry = std::getenv("VX_REGISTRY");
  const std::string saved = savedRegistry ? savedRegistry : "";
  setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
  setenv("VX_SYSTEM_REGISTRY", (home + "/machine/vx/registry.db").c_str(), 1);
  unsetenv("VX_REGISTRY");
  VxSetRegistryPath("");
  // The unprivileged user's own directory, as a home is.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(home.c_str(), 65534, 65534), 0);
  }

  // A user's default is in their data home, made private; root's (an
  // administrator's) is the machine-wide store, readable by every user.
  EXPECT_EQ(RunUnprivileged([&] {
              if (VxRegistryPath() != home + "/data/vx/registry.db") return 1;
              HKEY key = nullptr;
              if (RegCreateKeyW(HKEY_CLASSES_ROOT, u"CLSID", &key) != ERROR_SUCCESS) return 2;
              RegCloseKey(key);
              struct stat st {};
              if (stat((home + "/data/vx").c_str(), &st) != 0 || (st.st_mode & 0777) != 0700)
                return 3;
              return 0;
            }),
            0)
      << "the failing check's number (100: could not drop root)";
  if (geteuid() == 0) {
    ASSERT_EQ(chown(home.c_str(), 0, 0), 0);
    EXPECT_EQ(VxRegistryPath(), home + "/machine/vx/registry.db");
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, u"CLSID", &key), ERROR_SUCCESS)
        << "parent directories are made";
    RegCloseKey(key);
    struct stat st {};
    ASSERT_EQ(stat((home + "/machine/vx").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
  }
  EXPECT_EQ(VxSystemRegistryPath(), home + "/machine/vx/registry.db");
  unsetenv("VX_SYSTEM_REGISTRY");
  EXPECT_EQ(VxSystemRegistryPath(), "/var/lib/vx/registry.db");

  setenv("VX_REGISTRY", (home + "/env.db").c_str(), 1);
  EXPECT_EQ(VxRegistryPath(), home + "/env.db");
  VxSetRegistryPath(home + "/override.db");
  EXPECT_EQ(VxRegistryPath(), home + "/override.db");

  VxSetRegistryPath("");
  if (savedRegistry) {
    setenv("VX_REGISTRY", saved.c_str(), 1);
  } else {
    unsetenv("VX_REGISTRY");
  }
  unsetenv("XDG_DATA_HOME");
  std::filesystem::remove_all(home);
}

// A user without HOME got a store in /tmp/.local/share/vx, where another
// user could have put one first. The home now comes from the password
// database, and a user with no home at all gets a clear error, never a
// shared directory.
TEST(RegistryPath, WithoutHomeTheHomeComesFromThePasswordDatabaseOrNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "taking another user's identity needs root";
  const char* savedHome = std::getenv("HOME");
  const std::string saved = savedHome ? savedHome : "";
  const char* savedRegistry = std::getenv("VX_REGISTRY");
  const std::string savedReg = savedRegistry ? savedRegistry : "";
  unsetenv("VX_REGISTRY");
  unsetenv("XDG_DATA_HOME");
  VxSetRegistryPath("");
  // uid 65534 has an entry (Debian's nobody); 54321 has none here.
  struct Case {
    const char* home;  // nullptr: unset
    uid_t uid;
  } cases[] = {
      {nullptr, 65534}, {"", 65534}, {"relative/home", 65534}, {nullptr, 54321}, {"", 54321}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("HOME ") + (c.home ? "'" + std::string(c.home) + "'" : "unset") +
                 ", uid " + std::to_string(c.uid));
    const passwd* entry = getpwuid(c.uid);
    const std::string expected = entry && entry->pw_dir[0] == '/'
                                     ? std::string(entry->pw_dir) + "/.local/share/vx/registry.db"
                                     : "";
    if (c.home) {
      setenv("HOME", c.home, 1);
    } else {
      unsetenv("HOME");
    }
    const pid_t pid = fork();
    if (pid == 0) {
      if (geteuid() == 0 && (setgid(c.uid) != 0 || setuid(c.uid) != 0)) _exit(100);
      if (VxRegistryPath() != expected) _exit(1);
      HKEY key = nullptr;
      const LSTATUS write = RegCreateKeyW(HKEY_CLASSES_ROOT, u"CLSID", &key);
      if (write == ERROR_SUCCESS) _exit(2);  // neither home can be written
      if (expected.empty()) {
        if (write != ERROR_PATH_NOT_FOUND) _exit(3);
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, &key) != ERROR_PATH_NOT_FOUND)
          _exit(4);
        const std::string why = VxRegistryLocationProblem();
        if (why.find("no home directory") == std::string::npos ||
            why.find("set HOME, XDG_DATA_HOME or VX_REGISTRY") == std::string::npos)
          _exit(5);
      }
      _exit(0);
    }
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the failing check's number (100: could not drop root)";
  }
  struct stat st {};
  EXPECT_NE(stat("/tmp/.local/share/vx", &st), 0) << "a store was made in /tmp";
  if (savedHome) {
    setenv("HOME", saved.c_str(), 1);
  } else {
    unsetenv("HOME");
  }
  if (savedRegistry) setenv("VX_REGISTRY", savedReg.c_str(), 1);
}

// Another user who can write the store, its directory, or a directory above
// it that is not sticky could have planted the store, and with it a module
// path the tools load: such a store is refused, for reading and writing,
// with a sentence that names the culprit. Rows that hand a file to another
// user need root.
TEST_F(RegistryTest, AStoreOthersCouldHavePlacedIsRefusedWithTheReason) {
  const std::string above = dir() + "/a";
  const std::string sub = above + "/b";
  ASSERT_EQ(mkdir(above.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  const std::string inner = sub + "/registry.db";
  VxSetRegistryPath(inner);
  ASSERT_EQ(SetStringValue(u"CLSID\\{A}", nullptr, u"name"), ERROR_SUCCESS);

  const std::string writable = "is writable by other users";
  const std::string foreign = "belongs to another user (uid 65534)";
  const struct Case {
    const char* what;
    std::string file;  // given `mode`, and to uid 65534 when `foreign`
    mode_t mode;
    bool foreign;
    std::string reason;  // "" when the store is sound
  } cases[] = {
      {"a private store", inner, 0644, false, ""},
      {"the store writable by others", inner, 0666, false, "the store '" + inner + "' " + writable},
      {"the store writable by its group", inner, 0664, false,
       "the store '" + inner + "' " + writable},
      {"the store another user's", inner, 0644, true, "the store '" + inner + "' " + foreign},
      {"its directory writable by others", sub, 0777, false,
       "its directory '" + sub + "' " + writable},
      {"its directory sticky and writable by others", sub, 01777, false,
       "its directory '" + sub + "' " + writable},
      {"its directory another user's", sub, 0700, true, "its directory '" + sub + "' " + foreign},
      {"a directory above writable by others", above, 0777, false,
       "the directory '" + above + "' " + writable},
      {"a directory above sticky, as /tmp is", above, 01777, false, ""},
      {"a directory above another user's", above, 0755, true,
       "the directory '" + above + "' " + foreign},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.foreign && geteuid() != 0) continue;  // only root can give a file away
    struct stat before {};
    ASSERT_EQ(stat(c.file.c_str(), &before), 0);
    ASSERT_EQ(chmod(c.file.c_str(), c.mode), 0);
    if (c.foreign) {
      ASSERT_EQ(chown(c.file.c_str(), 65534, 65534), 0);
    }
    const std::string why = VxRegistryLocationProblem();
    std::u16string text;
    const LSTATUS read = GetStringValue(u"CLSID\\{A}", nullptr, &text);
    const LSTATUS write = SetStringValue(u"CLSID\\{A}", nullptr, u"name");
    if (c.reason.empty()) {
      EXPECT_EQ(why, "");
      EXPECT_EQ(read, ERROR_SUCCESS);
      EXPECT_EQ(text, u"name");
      EXPECT_EQ(write, ERROR_SUCCESS);
    } else {
      EXPECT_EQ(why, "the registry '" + inner + "' is refused: " + c.reason);
      EXPECT_EQ(read, ERROR_ACCESS_DENIED);
      EXPECT_EQ(write, ERROR_ACCESS_DENIED);
    }
    ASSERT_EQ(chmod(c.file.c_str(), before.st_mode & 07777), 0);
    if (c.foreign) {
      ASSERT_EQ(chown(c.file.c_str(), before.st_uid, before.st_gid), 0);
    }
  }
  // Put back, the store is sound again, with what it held.
  EXPECT_EQ(VxRegistryLocationProblem(), "");
  EXPECT_TRUE(KeyExists(u"CLSID\\{A}"));
  // A store that does not exist yet is judged by the directories there are.
  ASSERT_EQ(chmod(sub.c_str(), 0777), 0);
  VxSetRegistryPath(sub + "/new.db");
  EXPECT_EQ(
      VxRegistryLocationProblem(),
      "the registry '" + sub + "/new.db' is refused: its directory '" + sub + "' " + writable);
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, u"CLSID", &key), ERROR_ACCESS_DENIED);
  struct stat st {};
  EXPECT_NE(stat((sub + "/new.db").c_str(), &st), 0) << "the refused store was made";
  // A relative path is judged from the working directory: here and above.
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(sub);
  VxSetRegistryPath("new.db");
  EXPECT_EQ(VxRegistryLocationProblem(),
            "the registry 'new.db' is refused: its directory '.' " + writable);
  ASSERT_EQ(chmod(sub.c_str(), 0700), 0);
  ASSERT_EQ(chmod(above.c_str(), 0777), 0);
  std::filesystem::current_path(dir());
  VxSetRegistryPath("a/b/new.db");
  EXPECT_EQ(VxRegistryLocationProblem(),
            "the registry 'a/b/new.db' is refused: the directory 'a' " + writable);
  ASSERT_EQ(chmod(above.c_str(), 0700), 0);
  EXPECT_EQ(VxRegistryLocationProblem(), "");
  std::filesystem::current_path(cwd);
}

// Opens the store file directly: SQLite's own check and the tree's shape
// (every key but the root has a parent, every value a key).
std::string CheckStoreFile(const std::string& path) {
  sqlite3* db = nullptr;
  // Opened without the create flag, so a missing file is an error and not a new empty database.
  // Read-write access lets SQLite roll back a journal that a killed writer left behind.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    return "cannot open";
  std::string result;
  // Gives the first column of the first row as text, or SQLite's error message. A query that fails
  // therefore spoils the compared string instead of passing unnoticed.
  auto query = [&](const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    std::string text;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      const auto* p = sqlite3_column_text(stmt, 0);
      text = p ? reinterpret_cast<const char*>(p) : "";
    } else {
      text = sqlite3_errmsg(db);
    }
    // Must come after the text is copied, because the column's memory belongs to the statement,
    // and before the close, which would refuse while a statement is open.
    sqlite3_finalize(stmt);
    return text;
  };
  result += query("PRAGMA integrity_check");
  // Key 1 is the root and is left out, as it has no parent to look for.
  result += " orphans=" + query(
                              "SELECT count(*) FROM reg_keys WHERE id <> 1 AND parent NOT IN "
                              "(SELECT id FROM reg_keys)");
  result += " values=" +
            query("SELECT count(*) FROM reg_values WHERE key NOT IN (SELECT id FROM reg_keys)");
  sqlite3_close(db);
  return result;
}

// What one registering process does, over and over: a class entry with its
// server key and values, then the same entry deleted again on odd rounds.
bool RegisterRound(int process, int round) {
  // The process number must be 0 to 9 to stay one digit. Process 1 in round 27 uses CLSID\{P1-B},
  // the same key as in round 1. Since 26 is even, odd and even rounds never share a letter, so the
  // deletion in an odd round cannot remove what an even round left.
  const std::u16string clsid = u"CLSID\\{P" + std::u16string(1, char16_t(u'0' + process)) + u"-" +
                               std::u16string(1, char16_t(u'A' + round % 26)) + u"}";
  if (SetStringValue(clsid, nullptr, u"Filter") != ERROR_SUCCESS) return false;
  if (SetStringValue(clsid + u"\\InprocServer32", nullptr, u"/opt/vx/VXMFSourceReader.ax") !=
      ERROR_SUCCESS)
    return false;
  if (SetStringValue(clsid + u"\\InprocServer32", u"ThreadingModel", u"Both") != ERROR_SUCCESS)
    return false;
  // The one value that every process writes, so that writers meet on the same key as well as on
  // the same file.
  if (SetStringValue(u"CLSID\\Shared", u"Last", clsid) != ERROR_SUCCESS) return false;
  if (round % 2 && RegDeleteTreeW(HKEY_CLASSES_ROOT, clsid.c_str()) != ERROR_SUCCESS) return false;
  return true;
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceBothSucceed) {
  constexpr int kRounds = 40;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t children[2];
  for (int p = 0; p < 2; ++p) {
    children[p] = fork();
    ASSERT_GE(children[p], 0);
    if (children[p] == 0) {
      char go;
      // Both start together, when the parent closes the pipe.
      close(ready[1]);
      // Blocks until all write ends of the pipe are closed and then returns 0. The child has to
      // close its own copy first, or it would wait for itself for ever.
      if (read(ready[0], &go, 1) < 0) _exit(3);
      for (int round = 0; round < kRounds; ++round) {
        // _exit ends the child without running the exit handlers or the test framework's code it
        // inherited from the parent.
        if (!RegisterRound(p, round)) _exit(1);
      }
      _exit(0);
    }
  }
  close(ready[0]);
  // Closing the last write end is the starting signal for both children.
  close(ready[1]);
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "a writer failed: status " << status;
  }
  // Even rounds stay: 20 distinct letters per process.
  for (int p = 0; p < 2; ++p) {
    for (int round = 0; round < kRounds; round += 2) {
      // Built by the same rule as in RegisterRound; the two have to be changed together.
      const std::u16string clsid = u"CLSID\\{P" + std::u16string(1, char16_t(u'0' + p)) + u"-" +
                                   std::u16string(1, char16_t(u'A' + round % 26)) + u"}";
      std::u16string model;
      EXPECT_EQ(GetStringValue(clsid + u"\\InprocServer32", u"ThreadingModel", &model),
                ERROR_SUCCESS);
      EXPECT_EQ(model, u"Both");
    }
  }
  EXPECT_EQ(CheckStoreFile(path()), "ok orphans=0 values=0");
}

// Runs `writer` in a child process; it writes a byte to the descriptor it
// is given once it has made enough progress, and never returns. Once that
// byte has come, the child is killed and reaped.
template <class Writer>
void KillWriterAfterProgress(Writer writer) {
  // An ASSERT in here only leaves this function, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop their test as well.
  int progress[2];
  ASSERT_EQ(pipe(progress), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(progress[0]);
    writer(progress[1]);
    _exit(0);
  }
  // Without this the parent would itself hold a write end, and its read would hang if the child
  // died before sending the byte; as it is, the read returns 0 and the ASSERT fails.
  close(progress[1]);
  char x;
  ASSERT_EQ(read(progress[0], &x, 1), 1) << "the writer failed before it was killed";
  close(progress[0]);
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Makes sure that the child was stopped by the signal and did not end on its own, which would
  // prove nothing about being killed.
  ASSERT_TRUE(WIFSIGNALED(status));
}

TEST_F(RegistryTest, AProcessKilledMidWayLeavesAConsistentStore) {
  // Kill a writer at several points of its work; each time the store must
  // open, pass SQLite's check, hold no half-made tree, and take new writes.
  for (int killAfter : {1, 7, 23}) {
    SCOPED_TRACE(killAfter);
    // The writer is in the middle of further rounds when the signal lands.
    ASSERT_NO_FATAL_FAILURE(KillWriterAfterProgress([killAfter](int progress) {
      for (int round = 0;; ++round) {
        // The process number is taken modulo 10 to keep it a single digit while the loop runs
        // without end.
        if (!RegisterRound(round % 10, round)) _exit(1);
        // Sent once, after round killAfter is complete, so the rounds up to that one are known to
        // be in the store.
        if (round == killAfter && write(progress, "x", 1) != 1) _exit(2);
      }
    }));

    std::u16string model;
    // Round 0 wrote this entry before any of the kill points. The same process and letter come
    // together again only every 130 rounds, which are even and delete nothing, so it must be there
    // whenever the signal came.
    EXPECT_EQ(GetStringValue(u"CLSID\\{P0-A}\\InprocServer32", u"ThreadingModel", &model),
              ERROR_SUCCESS);
    EXPECT_EQ(CheckStoreFile(path()), "ok orphans=0 values=0");
    // A lock or a half-finished transaction left by the dead writer would make this round fail.
    EXPECT_TRUE(RegisterRound(9, 0));
  }
}

// What another thread sees of the store: the value, or the error. A scope
// belongs to the thread that opened it; others use their own connections,
// as another process does.
std::string SeenByAnotherThread(const std::u16string& keyPath) {
  std::string text;
  // Joined before the function returns, so the thread can write to the local string by reference.
  // The conversion to char suits only ASCII values, as these tests use.
  std::thread reader([&] {
    std::u16string value;
    const LSTATUS st = GetStringValue(keyPath, nullptr, &value);
    text = st == ERROR_SUCCESS ? std::string(value.begin(), value.end())
                               : "error " + std::to_string(st);
  });
  reader.join();
  return text;
}

// Spelled just as SeenByAnotherThread reports an error, so the two can be compared directly.
const std::string kNotFound = "error " + std::to_string(ERROR_FILE_NOT_FOUND);

// A scope makes a sequence of calls one transaction: its own thread sees the
// writes at once, others only after the outermost commit, and a
// failed call inside it undoes only itself.
TEST_F(RegistryTest, AScopeCommitsItsCallsTogether) {
  // Committed before the scope opens. Another thread can read it during the scope, which shows
  // that the "not found" answers for A\B and C are about visibility and not a blocked store.
  ASSERT_EQ(SetStringValue(u"Before", nullptr, u"kept"), ERROR_SUCCESS);
  {
    VxRegistryTransaction outer;
    ASSERT_EQ(SetStringValue(u"A\\B", nullptr, u"one"), ERROR_SUCCESS);
    {
      VxRegistryTransaction inner;
      ASSERT_EQ(SetStringValue(u"C", nullptr, u"two"), ERROR_SUCCESS);
      // Reports success, yet the write stays in the outer transaction until that one commits.
      EXPECT_EQ(inner.Commit(), ERROR_SUCCESS);
    }
    std::u16string value;
    // Read after a nested scope has ended, on the thread that owns the outer one: its own
    // uncommitted write must still be visible.
    EXPECT_EQ(GetStringValue(u"A\\B", nullptr, &value), ERROR_SUCCESS);
    EXPECT_EQ(value, u"one");
    // A failed call: deleting a key that has a subkey.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"A"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(SeenByAnotherThread(u"A\\B"), kNotFound) << "nothing before the outer commit";
    EXPECT_EQ(SeenByAnotherThread(u"C"), kNotFound) << "an inner commit commits nothing";
    EXPECT_EQ(SeenByAnotherThread(u"Before"), "kept");
    EXPECT_EQ(outer.Commit(), ERROR_SUCCESS);
    EXPECT_EQ(outer.Commit(), ERROR_SUCCESS) << "a second commit is a no-op";
  }
  // The refused delete of A did not take the earlier writes down with it.
  EXPECT_EQ(SeenByAnotherThread(u"A\\B"), "one");
  EXPECT_EQ(SeenByAnotherThread(u"C"), "two");
  // After the scope, calls commit one by one again.
  ASSERT_EQ(SetStringValue(u"After", nullptr, u"three"), ERROR_SUCCESS);
  EXPECT_EQ(SeenByAnotherThread(u"After"), "three");
  EXPECT_EQ(CheckStoreFile(path()), "ok orphans=0 values=0");
}

// A process killed inside a scope, after many writes, leaves none of them.
TEST_F(RegistryTest, AProcessKilledInsideAScopeLeavesTheStoreAsItWas) {
  ASSERT_EQ(SetStringValue(u"Before", nullptr, u"kept"), ERROR_SUCCESS);
  ASSERT_NO_FATAL_FAILURE(KillWriterAfterProgress([](int progress) {
    // Never committed: the process is killed while the scope is still open.
    VxRegistryTransaction scope;
    for (int round = 0; round < 10; ++round) {
      if (!RegisterRound(0, round)) _exit(1);
    }
    if (RegDeleteTreeW(HKEY_CLASSES_ROOT, u"Before") != ERROR_SUCCESS) _exit(1);
    // Sent only after all the writes and the delete are done, so the kill lands on a full
    // transaction.
    if (write(progress, "x", 1) != 1) _exit(2);
    // Keeps the process inside the scope until the signal comes, so the scope's destructor gets no
    // chance to tidy up.
    pause();
  }));

  std::u16string value;
  // The delete has to be undone as well as the writes.
  EXPECT_EQ(GetStringValue(u"Before", nullptr, &value), ERROR_SUCCESS);
  EXPECT_EQ(value, u"kept");
  // Round 0 does not delete its entry, so it would be found here if anything from the scope had
  // reached the store.
  EXPECT_EQ(GetStringValue(u"CLSID\\{P0-A}", nullptr, &value), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(CheckStoreFile(path()), "ok orphans=0 values=0");
  EXPECT_TRUE(RegisterRound(0, 0)) << "the store takes writes again";
}

}  // namespace

namespace {

// A writer queued on another connection's lock said nothing for 30 s and
// then failed. It now says so once after a second, writes as soon as the
// lock is free, and gives up with ERROR_BUSY after kVxRegistryLockWaitMs.
struct WaitNotices {
  static inline std::atomic<int> count{0};
  static inline std::atomic<int> limitMs{0};
  // Not atomic like the others: SetUp writes it before it installs the callback, and Record only
  // reads it.
  static inline std::chrono::steady_clock::time_point started;
  static inline std::atomic<double> firstAfterSeconds{0};
  // Static, so that its address can be installed as a plain function. The time is taken on the
  // first notice only; later ones just raise the count.
  static void Record(const std::string&, int limit) {
    if (count++ == 0) {
      firstAfterSeconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
    limitMs = limit;
  }
};

// Holds the store's write lock from a separate SQLite connection, which stands in for another
// program that is busy writing.
class RegistryLockTest : public RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    // Has to come before the lock is taken, or SetUp would itself wait for it.
    ASSERT_EQ(SetStringValue(u"CLSID\\{Lock}", nullptr, u"made"), ERROR_SUCCESS);
    ASSERT_EQ(sqlite3_open(path().c_str(), &m_holder), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock at once; a plain BEGIN would leave the store free until
    // the first write.
    ASSERT_EQ(sqlite3_exec(m_holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    WaitNotices::count = 0;
    WaitNotices::started = std::chrono::steady_clock::now();
    VxSetRegistryWaitNotice(&WaitNotices::Record);
  }
  void TearDown() override {
    VxSetRegistryWaitNotice(nullptr);
    // Closing the connection also rolls back its open transaction, so the lock is freed even if a
    // test ended before Release.
    if (m_holder) sqlite3_close(m_holder);
    RegistryTest::TearDown();
  }
  void Release() { sqlite3_exec(m_holder, "ROLLBACK", nullptr, nullptr, nullptr); }

  sqlite3* m_holder = nullptr;
};

TEST_F(RegistryLockTest, AWaitingWriterSaysSoAfterASecondAndWritesOnceTheLockIsFree) {
  std::thread holder([this] {
    // Long enough for the notice due after one second, and for a second one if it were wrongly
    // repeated, but short of the full wait, so the write must succeed.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    Release();
  });
  EXPECT_EQ(SetStringValue(u"CLSID\\{Lock}", nullptr, u"waited"), ERROR_SUCCESS);
  // The thread uses the fixture's connection and must be finished before TearDown closes it.
  holder.join();
  EXPECT_EQ(WaitNotices::count.load(), 1);
  EXPECT_GE(WaitNotices::firstAfterSeconds.load(), 1.0);
  EXPECT_EQ(WaitNotices::limitMs.load(), kVxRegistryLockWaitMs);
  std::u16string text;
  EXPECT_EQ(GetStringValue(u"CLSID\\{Lock}", nullptr, &text), ERROR_SUCCESS);
  EXPECT_EQ(text, u"waited");
}

TEST_F(RegistryLockTest, AWriterGivesUpWithErrorBusyAfterTheDocumentedWait) {
  unsetenv("VX_REGISTRY_LOCK_WAIT_MS");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(SetStringValue(u"CLSID\\{Lock}", nullptr, u"never"), ERROR_BUSY);
  EXPECT_GE(std::chrono::steady_clock::now() - started,
            std::chrono::milliseconds(kVxRegistryLockWaitMs));
  EXPECT_EQ(WaitNotices::count.load(), 1);
  Release();
  std::u16string text;
  EXPECT_EQ(GetStringValue(u"CLSID\\{Lock}", nullptr, &text), ERROR_SUCCESS);
  EXPECT_EQ(text, u"made");
}

// A registration is one scope of many calls: once its start has waited the
// whole time, its calls fail at once instead of each waiting as long again
// (a registration behind a held lock took 20 s, not 10).
// The wait is the test setting's 2 s here (long enough for the notice after
// a second); the test above keeps the documented 10 s.
TEST_F(RegistryLockTest, AScopeThatCouldNotTakeTheLockWaitsOnceForAllItsCalls) {
  setenv("VX_REGISTRY_LOCK_WAIT_MS", "2000", 1);
  {
    VxRegistryTransaction scope;
    EXPECT_EQ(SetStringValue(u"CLSID\\{Lock}", nullptr, u"one"), ERROR_BUSY);
    EXPECT_EQ(SetStringValue(u"CLSID\\{Lock}\\Sub", nullptr, u"two"), ERROR_BUSY);
  }
  unsetenv("VX_REGISTRY_LOCK_WAIT_MS");
  EXPECT_EQ(WaitNotices::count.load(), 1);
  EXPECT_EQ(WaitNotices::limitMs.load(), 2000);
  Release();
  // The next scope starts afresh.
  {
    VxRegistryTransaction scope;
    EXPECT_EQ(SetStringValue(u"CLSID\\{Lock}", nullptr, u"after"), ERROR_SUCCESS);
    EXPECT_EQ(scope.Commit(), ERROR_SUCCESS);
  }
  std::u16string text;
  EXPECT_EQ(GetStringValue(u"CLSID\\{Lock}", nullptr, &text), ERROR_SUCCESS);
  EXPECT_EQ(text, u"after");
}

// The test setting takes whole milliseconds from 1 to an hour; anything
// else leaves the documented wait.
TEST(RegistryLockWait, TheTestSettingTakesWholeMillisecondsElseTheDefault) {
  const struct {
    const char* value;  // nullptr: unset
    int ms;
  } cases[] = {{nullptr, kVxRegistryLockWaitMs},
               {"", kVxRegistryLockWaitMs},
               {"1", 1},
               {"2000", 2000},
               {"3600000", 3600000},
               {"3600001", kVxRegistryLockWaitMs},
               {"0", kVxRegistryLockWaitMs},
               {"-5", kVxRegistryLockWaitMs},
               {"1.5", kVxRegistryLockWaitMs},
               {"0x10", kVxRegistryLockWaitMs},
               {" 20", kVxRegistryLockWaitMs},
               {"99999999999999999999", kVxRegistryLockWaitMs}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) {
      setenv("VX_REGISTRY_LOCK_WAIT_MS", c.value, 1);
    } else {
      unsetenv("VX_REGISTRY_LOCK_WAIT_MS");
    }
    EXPECT_EQ(VxRegistryLockWaitMs(), c.ms);
  }
  unsetenv("VX_REGISTRY_LOCK_WAIT_MS");
  EXPECT_EQ(kVxRegistryLockWaitMs, 10000);
}

}  // namespace
