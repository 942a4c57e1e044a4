// Conversions go through the platform's code-page functions, so the tools
// treat names exactly as the system code does.
#include "tools/common/wide_text.h"

#include "platform/win32/text_conversion.h"

std::u16string Utf8ToWide(const std::string& text) {
  const int needed = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  if (needed <= 0) return {};
  std::u16string wide(static_cast<size_t>(needed), u'\0');
  if (MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), needed) != needed) return {};
  wide.resize(static_cast<size_t>(needed - 1));  // drop the converted null
  return wide;
}

std::string WideToUtf8(LPCWSTR text) {
  if (!text) return {};
  const int needed = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return {};
  std::string narrow(static_cast<size_t>(needed), '\0');
  if (WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), needed, nullptr, nullptr) != needed)
    return {};
  narrow.resize(static_cast<size_t>(needed - 1));
  return narrow;
}
