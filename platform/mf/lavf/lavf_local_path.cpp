// Names to local paths (see lavf_local_path.h).
#include "platform/mf/lavf/lavf_local_path.h"

#include <cctype>
#include <string_view>

#include "platform/win32/file_name.h"

namespace vx_lavf {
namespace {

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "scheme://..." with a scheme other than file: a URL this reader cannot
// serve, reported as such rather than looked for as a relative path.
bool HasOtherScheme(std::string_view name) {
  const size_t colon = name.find("://");
  if (colon == std::string_view::npos || colon < 2) return false;
  for (size_t i = 0; i < colon; ++i) {
    const char c = name[i];
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'))
      return false;
  }
  return true;
}

}  // namespace

// The path is later handed to libavformat behind an explicit "file:" prefix,
// so nothing in it can select another protocol.
HRESULT LocalPathFromName(LPCWSTR name, std::string* path) {
  // Names are bytes here: the lone surrogates that carry bytes which are not
  // UTF-8 become those bytes again (see file_name.h).
  std::string text;
  if (!VxFileNameFromWide(name, &text)) return E_INVALIDARG;
  if (text.empty()) return E_INVALIDARG;
  if (!StartsWithNoCase(text, "file:")) {
    if (HasOtherScheme(text)) return MF_E_UNSUPPORTED_SCHEME;
    *path = std::move(text);
    return S_OK;
  }
  std::string_view rest = std::string_view(text).substr(5);
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !(host.size() == 9 && StartsWithNoCase(host, "localhost"))) {
      return MF_E_UNSUPPORTED_SCHEME;  // a file on another machine
    }
    if (slash == std::string_view::npos) return E_INVALIDARG;
    rest.remove_prefix(slash);
  }
  path->clear();
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path->push_back(rest[i]);
      continue;
    }
    if (i + 2 >= rest.size()) return E_INVALIDARG;
    const int hi = HexValue(rest[i + 1]);
    const int lo = HexValue(rest[i + 2]);
    if (hi < 0 || lo < 0) return E_INVALIDARG;
    const char c = static_cast<char>(hi * 16 + lo);
    if (c == '\0') return E_INVALIDARG;
    path->push_back(c);
    i += 2;
  }
  if (path->empty()) return E_INVALIDARG;
  return S_OK;
}

}  // namespace vx_lavf
