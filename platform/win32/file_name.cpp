/*
 * Each direction is a single pass over the name, one character at a time, with undecodable bytes
 * travelling as lone low surrogates.
 */
#include "platform/win32/file_name.h"

#include "platform/win32/text_conversion.h"

std::u16string VxFileNameToWide(std::string_view name) {
  std::u16string wide;
  wide.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    char32_t cp = 0;
    if (!VxDecodeUtf8(name, &i, &cp)) {
      // Only bytes from 0x80 up can fail to decode: ASCII always decodes.
      wide.push_back(static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(name[i])));
      // Both the escape and this one-byte step rely on a failed decode leaving i unmoved.
      ++i;
    } else {
      VxAppendUtf16(cp, &wide);
    }
  }
  return wide;
}

bool VxFileNameFromWide(LPCWSTR name, std::string* bytes) {
  bytes->clear();
  if (!name) return false;
  for (size_t i = 0; name[i]; ++i) {
    char32_t cp = name[i];
    // A trailing high surrogate meets the terminator and fails this test; D83D DE00 gives 0x10000
    // + 0xF400 + 0x200 = 0x1F600.
    if (cp >= 0xD800 && cp <= 0xDBFF && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (name[++i] - 0xDC00);
    } else if (cp >= 0xDC80 && cp <= 0xDCFF) {
      bytes->push_back(static_cast<char>(cp - 0xDC00));
      continue;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // The output keeps the part converted so far.
      return false;
    }
    VxAppendUtf8(cp, bytes);
  }
  return true;
}
