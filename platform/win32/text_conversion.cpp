// UTF-8 <-> UTF-16 conversion in the shape of the Win32 calls. The ANSI code
// page is UTF-8 on this platform. Ill-formed input (a bad UTF-8 sequence, an
// overlong form, an encoded surrogate, a lone UTF-16 surrogate) always fails
// with ERROR_NO_UNICODE_TRANSLATION instead of being replaced: these strings
// are file and module paths, and a replacement character would name another
// file.
#include "platform/win32/text_conversion.h"

#include <cstring>
#include <string>

#include "platform/com/hresult.h"
#include "platform/win32/module_path.h"

namespace {

// Both conversions check their arguments, build the whole result in a local string and only then
// compare its size with the caller's buffer, so a call that fails copies nothing into that buffer.
// MultiByteToWideChar alternates VxDecodeUtf8 and VxAppendUtf16 until the input is used up;
// WideCharToMultiByte goes through VxUtf16ToUtf8, which pairs surrogates and passes each scalar
// value to VxAppendUtf8. Failures in the two conversions leave through Fail, which records the
// error and yields the 0 they return.
bool KnownCodePage(UINT codePage) { return codePage == CP_ACP || codePage == CP_UTF8; }

int Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

}  // namespace

// The caller must keep *i below s.size(), since the lead byte is read before any length check. The
// lead byte gives the length and the top bits, and each later byte adds six more: E2 82 AC goes
// 0x2, 0x82, 0x20AC.
bool VxDecodeUtf8(std::string_view s, size_t* i, char32_t* out) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(*i);
  if (b0 < 0x80) {
    *out = b0;
    *i += 1;
    return true;
  }
  size_t len;
  char32_t cp;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    // A continuation byte (80 to BF) or a byte from F8 up cannot start a sequence.
    return false;
  }
  // A sequence cut off by the end of the input fails here, before its missing bytes would be read.
  if (*i + len > s.size()) return false;
  for (size_t k = 1; k < len; ++k) {
    if ((byte(*i + k) & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (byte(*i + k) & 0x3F);
  }
  // The minimum catches overlong forms: C0 80 decodes to 0, below 0x80. The upper bound catches F4
  // 90 80 80, which gives 0x110000.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  *out = cp;
  *i += len;
  return true;
}

void VxAppendUtf8(char32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void VxAppendUtf16(char32_t cp, std::u16string* out) {
  if (cp >= 0x10000) {
    // 0x1F600 becomes 0xF600, whose top ten bits (0x3D) and low ten bits (0x200) make the pair
    // D83D DE00.
    cp -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out->push_back(static_cast<char16_t>(cp));
  }
}

bool VxUtf16ToUtf8(const WCHAR* text, size_t n, std::string* out) {
  out->clear();
  for (size_t i = 0; i < n; ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // The bound is tested first, so a high surrogate in the last position fails without a read
      // past the end.
      if (i + 1 >= n || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      // The increment consumes the low surrogate as well; the loop's own ++i then steps to the
      // next character.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return false;
    }
    VxAppendUtf8(cp, out);
  }
  return true;
}

int MultiByteToWideChar(UINT codePage, DWORD, LPCSTR multiByte, int cbMultiByte, LPWSTR wideChar,
                        int cchWideChar) {
  // An input length of 0 is an error, while an output size of 0 is a size query and may come with
  // a null buffer.
  if (!KnownCodePage(codePage) || !multiByte || cbMultiByte == 0 || cbMultiByte < -1 ||
      cchWideChar < 0 || (cchWideChar > 0 && !wideChar)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // With an explicit length no terminator is added; the output ends in a null only if the input
  // did.
  const size_t n =
      cbMultiByte == -1 ? std::strlen(multiByte) + 1 : static_cast<size_t>(cbMultiByte);
  const std::string_view s(multiByte, n);
  std::u16string out;
  // No UTF-8 sequence yields more UTF-16 units than it has bytes, so n units are enough.
  out.reserve(n);
  for (size_t i = 0; i < n;) {
    char32_t cp;
    if (!VxDecodeUtf8(s, &i, &cp)) return Fail(ERROR_NO_UNICODE_TRANSLATION);
    VxAppendUtf16(cp, &out);
  }
  if (out.size() > 0x7FFFFFFF) return Fail(ERROR_INVALID_PARAMETER);
  const int needed = static_cast<int>(out.size());
  if (cchWideChar == 0) return needed;
  if (cchWideChar < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(wideChar, out.data(), out.size() * sizeof(WCHAR));
  return needed;
}

int WideCharToMultiByte(UINT codePage, DWORD, LPCWSTR wideChar, int cchWideChar, LPSTR multiByte,
                        int cbMultiByte, LPCSTR, BOOL* usedDefaultChar) {
  if (!KnownCodePage(codePage) || !wideChar || cchWideChar == 0 || cchWideChar < -1 ||
      cbMultiByte < 0 || (cbMultiByte > 0 && !multiByte)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  size_t n = static_cast<size_t>(cchWideChar);
  if (cchWideChar == -1) {
    n = 0;
    while (wideChar[n] != 0) ++n;
    ++n;  // the null is converted too
  }
  std::string out;
  // Three bytes per unit is the upper bound: a surrogate pair takes four bytes for its two units.
  out.reserve(n * 3);
  if (!VxUtf16ToUtf8(wideChar, n, &out)) return Fail(ERROR_NO_UNICODE_TRANSLATION);
  // No default character is ever substituted, so the answer is FALSE, for a size query too.
  if (usedDefaultChar) *usedDefaultChar = FALSE;
  if (out.size() > 0x7FFFFFFF) return Fail(ERROR_INVALID_PARAMETER);
  const int needed = static_cast<int>(out.size());
  if (cbMultiByte == 0) return needed;
  if (cbMultiByte < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(multiByte, out.data(), out.size());
  return needed;
}
