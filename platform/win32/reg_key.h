// RegKey: the one owner of an open registry key. It closes the key when it
// goes (or when it opens another), so no path through a caller can leak a
// handle; small typed helpers read and write its values. One thread at a
// time, as a handle is used.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/registry.h"

class RegKey {
 public:
  RegKey() = default;
  ~RegKey() { Close(); }
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;

  // Closes what the key holds and hands out its handle's address, for the
  // registry call that opens or creates it (as ComPtr::put does).
  PHKEY put() {
    Close();
    return &m_key;
  }

  LSTATUS Create(HKEY parent, const std::basic_string<WCHAR>& path) {
    Close();
    return RegCreateKeyExW(parent, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                           KEY_ALL_ACCESS, nullptr, &m_key, nullptr);
  }
  LSTATUS Open(HKEY parent, const std::basic_string<WCHAR>& path, REGSAM access = KEY_READ) {
    Close();
    return RegOpenKeyExW(parent, path.c_str(), 0, access, &m_key);
  }
  void Close() {
    if (m_key) RegCloseKey(m_key);
    m_key = nullptr;
  }
  HKEY get() const { return m_key; }

  LSTATUS SetString(LPCWSTR name, const std::basic_string<WCHAR>& text) {
    return RegSetValueExW(m_key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
  }
  LSTATUS SetDword(LPCWSTR name, DWORD value) {
    return RegSetValueExW(m_key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof value);
  }
  LSTATUS SetBinary(LPCWSTR name, const std::vector<BYTE>& data) {
    return RegSetValueExW(m_key, name, 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size()));
  }
  LSTATUS QueryBytes(LPCWSTR name, DWORD* type, std::vector<BYTE>* data) const {
    DWORD size = 0;
    LSTATUS st = RegQueryValueExW(m_key, name, nullptr, type, nullptr, &size);
    if (st != ERROR_SUCCESS) return st;
    // The value can grow between the two calls when another process writes
    // it; ask again until it fits.
    for (int attempt = 0; attempt < 4; ++attempt) {
      data->resize(size);
      st = RegQueryValueExW(m_key, name, nullptr, type, data->data(), &size);
      if (st != ERROR_MORE_DATA) break;
    }
    if (st == ERROR_SUCCESS) data->resize(size);
    return st;
  }
  LSTATUS QueryString(LPCWSTR name, std::basic_string<WCHAR>* text) const {
    DWORD type = 0;
    std::vector<BYTE> data;
    if (LSTATUS st = QueryBytes(name, &type, &data); st != ERROR_SUCCESS) return st;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
    text->assign(reinterpret_cast<const WCHAR*>(data.data()), data.size() / sizeof(WCHAR));
    while (!text->empty() && text->back() == 0) text->pop_back();
    return ERROR_SUCCESS;
  }
  LSTATUS QueryDword(LPCWSTR name, DWORD* value) const {
    DWORD type = 0;
    std::vector<BYTE> data;
    if (LSTATUS st = QueryBytes(name, &type, &data); st != ERROR_SUCCESS) return st;
    if (type != REG_DWORD || data.size() != sizeof(DWORD)) return ERROR_INVALID_DATA;
    std::memcpy(value, data.data(), sizeof(DWORD));
    return ERROR_SUCCESS;
  }
  // The names of the direct subkeys.
  LSTATUS SubkeyNames(std::vector<std::basic_string<WCHAR>>* names) const {
    names->clear();
    for (DWORD index = 0;; ++index) {
      WCHAR name[256];
      DWORD cch = 256;
      const LSTATUS st =
          RegEnumKeyExW(m_key, index, name, &cch, nullptr, nullptr, nullptr, nullptr);
      if (st == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
      if (st != ERROR_SUCCESS) return st;
      names->emplace_back(name, cch);
    }
  }

 private:
  HKEY m_key = nullptr;
};
