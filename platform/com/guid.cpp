// The text form of GUIDs, as COM writes and reads it in the registry:
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with upper-case digits.
#include "platform/com/guid.h"

#include "platform/com/hresult.h"

namespace {

// Writes a GUID as text and reads it back with one fixed layout. StringFromGUID2 emits the fields
// in order, high digit first; CLSIDFromString checks length and punctuation before ReadHex and
// HexValue decode the digits at fixed positions.
constexpr int kGuidChars = 38;  // braces and dashes included, null excluded

int HexValue(OLECHAR c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

// Reads `digits` hex digits at text[pos]; false on any other character.
bool ReadHex(LPCOLESTR text, int pos, int digits, uint32_t* value) {
  uint32_t v = 0;
  for (int i = 0; i < digits; ++i) {
    const int d = HexValue(text[pos + i]);
    if (d < 0) return false;
    // Earlier digits move up four bits: "1A" gives 1, then 0x1A. Eight digits fill the 32 bits, so
    // no call may ask for more.
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  *value = v;
  return true;
}

}  // namespace

int StringFromGUID2(REFGUID guid, LPOLESTR text, int cchMax) {
  // Needs 39 units with the null; a smaller buffer gets 0 and is left untouched.
  if (!text || cchMax < kGuidChars + 1) return 0;
  static constexpr char kDigits[] = "0123456789ABCDEF";
  int pos = 0;
  auto put_hex = [&](uint32_t value, int digits) {
    // Four digits start at shift 12 and end at 0, so leading zeros stay: 0x1F becomes 001F.
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
      text[pos++] = static_cast<OLECHAR>(kDigits[(value >> shift) & 0xF]);
    }
  };
  text[pos++] = u'{';
  put_hex(guid.Data1, 8);
  text[pos++] = u'-';
  put_hex(guid.Data2, 4);
  text[pos++] = u'-';
  put_hex(guid.Data3, 4);
  text[pos++] = u'-';
  put_hex(guid.Data4[0], 2);
  put_hex(guid.Data4[1], 2);
  text[pos++] = u'-';
  for (int i = 2; i < 8; ++i) put_hex(guid.Data4[i], 2);
  text[pos++] = u'}';
  text[pos++] = 0;
  return pos;
}

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) {
  if (!clsid) return E_POINTER;
  if (!text) return E_INVALIDARG;
  // Stops at an early null, so the fixed positions read below lie within the text.
  for (int i = 0; i < kGuidChars; ++i) {
    if (text[i] == 0) return E_INVALIDARG;
  }
  if (text[kGuidChars] != 0 || text[0] != u'{' || text[37] != u'}' || text[9] != u'-' ||
      text[14] != u'-' || text[19] != u'-' || text[24] != u'-') {
    return E_INVALIDARG;
  }
  // Filled locally, so a bad digit leaves *clsid unchanged.
  GUID g{};
  uint32_t v = 0;
  if (!ReadHex(text, 1, 8, &v)) return E_INVALIDARG;
  g.Data1 = v;
  if (!ReadHex(text, 10, 4, &v)) return E_INVALIDARG;
  g.Data2 = static_cast<WORD>(v);
  if (!ReadHex(text, 15, 4, &v)) return E_INVALIDARG;
  g.Data3 = static_cast<WORD>(v);
  // The jump from 22 to 25 steps over the dash at 24.
  static constexpr int kBytePos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    if (!ReadHex(text, kBytePos[i], 2, &v)) return E_INVALIDARG;
    g.Data4[i] = static_cast<BYTE>(v);
  }
  *clsid = g;
  return S_OK;
}
