// LocaleNameToLCID over a table of the languages media files commonly tag
// their tracks with. Identifiers are the published ones: the primary
// language in the low ten bits, the sublanguage above it.
#include "platform/win32/locale_name.h"

#include <cctype>
#include <string>

namespace {

struct Language {
  const char* tag;  // ISO 639-1
  WORD primary;     // LANG_*
};

// Tags must be lower case, because the lookup compares them exactly with the lowered input. "no"
// and "nb" share 0x14.
constexpr Language kLanguages[] = {
    {"ar", 0x01}, {"bg", 0x02}, {"ca", 0x03}, {"zh", 0x04}, {"cs", 0x05}, {"da", 0x06},
    {"de", 0x07}, {"el", 0x08}, {"en", 0x09}, {"es", 0x0A}, {"fi", 0x0B}, {"fr", 0x0C},
    {"he", 0x0D}, {"hu", 0x0E}, {"is", 0x0F}, {"it", 0x10}, {"ja", 0x11}, {"ko", 0x12},
    {"nl", 0x13}, {"no", 0x14}, {"nb", 0x14}, {"pl", 0x15}, {"pt", 0x16}, {"ro", 0x18},
    {"ru", 0x19}, {"hr", 0x1A}, {"sk", 0x1B}, {"sv", 0x1D}, {"th", 0x1E}, {"tr", 0x1F},
    {"uk", 0x22}, {"hi", 0x39},
};

struct Region {
  const char* tag;
  LCID lcid;
};

// Each lcid is the primary language plus the sublanguage shifted left ten bits: "de-at" is 0x07 |
// (3 << 10) = 0x0C07. Write new tags in lower case with '-', or they never match.
constexpr Region kRegions[] = {
    {"en-us", 0x0409}, {"en-gb", 0x0809}, {"en-au", 0x0C09}, {"en-ca", 0x1009}, {"de-de", 0x0407},
    {"de-ch", 0x0807}, {"de-at", 0x0C07}, {"fr-fr", 0x040C}, {"fr-be", 0x080C}, {"fr-ca", 0x0C0C},
    {"fr-ch", 0x100C}, {"es-es", 0x0C0A}, {"es-mx", 0x080A}, {"it-it", 0x0410}, {"ja-jp", 0x0411},
    {"ko-kr", 0x0412}, {"nl-nl", 0x0413}, {"pt-br", 0x0416}, {"pt-pt", 0x0816}, {"ru-ru", 0x0419},
    {"zh-tw", 0x0404}, {"zh-cn", 0x0804}, {"sv-se", 0x041D},
};

}  // namespace

LCID LocaleNameToLCID(LPCWSTR lpName, DWORD /*dwFlags*/) {
  if (!lpName) return 0;
  std::string tag;
  for (LPCWSTR p = lpName; *p; ++p) {
    // Refusing non-ASCII units first keeps the narrowing to char lossless. The size is tested
    // before the append, so 17 characters pass and an 18th gives 0.
    if (*p > 0x7F || tag.size() > 16) return 0;
    const char c = static_cast<char>(*p);
    tag += c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  for (const Region& region : kRegions) {
    if (tag == region.tag) return region.lcid;
  }
  // Reached when no region row equals the whole tag: "de_LU" becomes "de-lu", is cut to "de" and
  // gives 0x0007. Without a '-', find returns npos and substr keeps everything.
  const std::string primary = tag.substr(0, tag.find('-'));
  for (const Language& language : kLanguages) {
    if (primary == language.tag) return language.primary;
  }
  return 0;
}
