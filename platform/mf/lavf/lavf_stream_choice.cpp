// The reader's list of the file's video and audio streams and their
// descriptors (lavf_stream_choice.h).
#include "platform/mf/lavf/lavf_stream_choice.h"

#include <cctype>
#include <cstring>

#include "platform/com/com.h"
#include "platform/mf/lavf/lavf_media_type.h"
#include "platform/win32/text_conversion.h"

extern "C" {
#include <libavutil/dict.h>
}

namespace vx_lavf {
namespace {

// ISO 639-2 codes (bibliographic and terminology forms) of the languages
// tracks are commonly tagged with, and their ISO 639-1 codes.
struct LanguageCode {
  const char* iso639_2;
  const char* iso639_1;
};
// A language with two ISO 639-2 codes has a row for each, so "ger" and "deu" both give "de".
// LanguageTag compares against these after lower-casing its input, so entries must be in lower
// case.
constexpr LanguageCode kLanguageCodes[] = {
    {"ara", "ar"}, {"bul", "bg"}, {"cat", "ca"}, {"chi", "zh"}, {"zho", "zh"}, {"cze", "cs"},
    {"ces", "cs"}, {"dan", "da"}, {"ger", "de"}, {"deu", "de"}, {"gre", "el"}, {"ell", "el"},
    {"eng", "en"}, {"spa", "es"}, {"fin", "fi"}, {"fre", "fr"}, {"fra", "fr"}, {"heb", "he"},
    {"hun", "hu"}, {"ice", "is"}, {"isl", "is"}, {"ita", "it"}, {"jpn", "ja"}, {"kor", "ko"},
    {"dut", "nl"}, {"nld", "nl"}, {"nor", "no"}, {"nob", "nb"}, {"pol", "pl"}, {"por", "pt"},
    {"rum", "ro"}, {"ron", "ro"}, {"rus", "ru"}, {"hrv", "hr"}, {"slo", "sk"}, {"slk", "sk"},
    {"swe", "sv"}, {"tha", "th"}, {"tur", "tr"}, {"ukr", "uk"}, {"hin", "hi"},
};

std::u16string Utf16(const std::string& text) {
  std::u16string out;
  size_t i = 0;
  char32_t cp = 0;
  while (i < text.size()) {
    // A byte that is no UTF-8 shows as U+FFFD rather than ending the text.
    if (!VxDecodeUtf8(text, &i, &cp)) {
      cp = 0xFFFD;
      // Stepping over the single bad byte keeps the loop moving and lets decoding resume at the
      // next one.
      ++i;
    }
    VxAppendUtf16(cp, &out);
  }
  return out;
}

// A missing tag and an empty one both come back as an empty string. With flags 0, av_dict_get
// matches the whole key, ignoring case.
std::string Tag(const AVStream* st, const char* key) {
  const AVDictionaryEntry* entry = av_dict_get(st->metadata, key, nullptr, 0);
  return entry && entry->value ? entry->value : "";
}

// Empty text counts as an attribute the stream lacks. On success the caller owns the task memory
// and releases it with PropVariantClear; on failure `value` is left untouched.
HRESULT TextValue(const std::u16string& text, PROPVARIANT* value) {
  if (text.empty()) return MF_E_ATTRIBUTENOTFOUND;
  // The extra unit is for the terminator, which the memcpy below takes along from c_str(): "en"
  // needs three units.
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
  if (!copy) return E_OUTOFMEMORY;
  std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
  PropVariantInit(value);
  value->vt = VT_LPWSTR;
  value->pwszVal = copy;
  return S_OK;
}

}  // namespace

// Lower-cases first, so "ENG" becomes "eng" and then "en". A code outside the table is returned in
// lower case.
std::string LanguageTag(const char* iso639) {
  if (!iso639) return {};
  std::string code;
  for (const char* p = iso639; *p; ++p)
    code += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  if (code.empty() || code == "und") return {};
  for (const LanguageCode& language : kLanguageCodes) {
    if (code == language.iso639_2) return language.iso639_1;
  }
  return code;
}

HRESULT FindStreamChoices(const AVFormatContext* format,
                          const std::function<bool(const AVCodecParameters*)>& usable,
                          std::vector<StreamChoice>* choices) {
  choices->clear();
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream* st = format->streams[i];
    // Cover art is stored as a video stream, so the kind test below would let it through.
    if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
    const AVMediaType kind = st->codecpar->codec_type;
    if (kind != AVMEDIA_TYPE_VIDEO && kind != AVMEDIA_TYPE_AUDIO) continue;
    if (!usable(st->codecpar)) continue;
    StreamChoice choice;
    // This is the file's numbering, not the position in `choices`: with video, subtitle and audio
    // streams, the audio is entry 1 but index 2.
    choice.index = i;
    choice.video = kind == AVMEDIA_TYPE_VIDEO;
    choice.timeBase = st->time_base;
    choice.codecpar.reset(avcodec_parameters_alloc());
    if (!choice.codecpar || avcodec_parameters_copy(choice.codecpar.get(), st->codecpar) < 0)
      return E_OUTOFMEMORY;
    // An average rate with a zero numerator is unknown, so libavformat's base rate stands in.
    choice.frameRate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
    choice.largestIndexedSample = LargestIndexedSample(st);
    choice.language = Utf16(LanguageTag(Tag(st, "language").c_str()));
    choice.title = Utf16(Tag(st, "title"));
    choice.isDefault = (st->disposition & AV_DISPOSITION_DEFAULT) != 0;
    choices->push_back(std::move(choice));
  }
  return S_OK;
}

HRESULT StreamChoiceAttribute(const StreamChoice& choice, REFGUID key, PROPVARIANT* value) {
  if (IsEqualGUID(key, MF_SD_LANGUAGE)) return TextValue(choice.language, value);
  if (IsEqualGUID(key, MF_SD_STREAM_NAME)) return TextValue(choice.title, value);
  // A stream that is not the default falls through to "not found" instead of reporting 0.
  if (IsEqualGUID(key, VX_SD_DEFAULT_STREAM) && choice.isDefault) {
    PropVariantInit(value);
    value->vt = VT_UI4;
    value->ulVal = 1;
    return S_OK;
  }
  return MF_E_ATTRIBUTENOTFOUND;
}

}  // namespace vx_lavf
