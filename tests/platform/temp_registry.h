// A registry of the test's own in a fresh temporary directory, and small
// helpers to read and write it.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32/reg_key.h"
#include "platform/win32/registry.h"

class TempRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vx-registry-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
    m_path = m_dir + "/registry.db";
    VxSetRegistryPath(m_path);
  }
  void TearDown() override {
    VxSetRegistryPath("");
    std::error_code ignored;
    std::filesystem::permissions(m_dir, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(m_dir, ignored);
  }

  const std::string& dir() const { return m_dir; }
  const std::string& path() const { return m_path; }

 private:
  std::string m_dir;
  std::string m_path;
};

// Creates the key path below HKCR and sets a REG_SZ value on it.
inline LSTATUS SetStringValue(const std::u16string& keyPath, const char16_t* name,
                              const std::u16string& text) {
  RegKey key;
  const LSTATUS st = RegCreateKeyW(HKEY_CLASSES_ROOT, keyPath.c_str(), key.put());
  if (st != ERROR_SUCCESS) return st;
  return key.SetString(name, text);
}

// Reads a REG_SZ value below HKCR; the status, and the text without its null.
inline LSTATUS GetStringValue(const std::u16string& keyPath, const char16_t* name,
                              std::u16string* text) {
  RegKey key;
  LSTATUS st = key.Open(HKEY_CLASSES_ROOT, keyPath);
  if (st != ERROR_SUCCESS) return st;
  DWORD type = 0;
  std::vector<BYTE> data;
  st = key.QueryBytes(name, &type, &data);
  if (st != ERROR_SUCCESS) return st;
  if (type != REG_SZ) return ERROR_INVALID_DATA;
  // Up to the first null, as the value's text.
  text->assign(reinterpret_cast<const char16_t*>(data.data()), data.size() / sizeof(char16_t));
  text->resize(std::char_traits<char16_t>::length(text->c_str()));
  return ERROR_SUCCESS;
}

inline bool KeyExists(const std::u16string& keyPath) {
  RegKey key;
  return key.Open(HKEY_CLASSES_ROOT, keyPath) == ERROR_SUCCESS;
}

// Runs `body` in a child process without root's rights (so that file
// permissions apply even when the tests run as root) and returns its exit
// status: 0 when every check in it passed.
template <class Body>
int RunUnprivileged(Body body) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
    _exit(body());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status)
                           : 200 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
