// The video and audio streams of a file beyond the two the reader serves at
// a time: what it tells of each (its type, language, title, default flag)
// and what it needs to serve one in place of the stream of its kind. Fixed
// once the reader has opened; read on any thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/mf/lavf/lavf_ptr.h"
#include "platform/mf/propvariant.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace vx_lavf {

struct StreamChoice {
  DWORD index = 0;  // the stream's number in the file
  bool video = false;
  AVRational timeBase{0, 1};
  CodecParametersPtr codecpar;  // a private copy
  AVRational frameRate{0, 1};
  uint32_t largestIndexedSample = 0;
  std::u16string language;  // an RFC 1766 tag ("en"), empty when untagged
  std::u16string title;
  bool isDefault = false;
};

// Every video and audio stream of `format` that `usable` takes, cover art
// left out, in file order. E_OUTOFMEMORY when a copy cannot be made.
HRESULT FindStreamChoices(const AVFormatContext* format,
                          const std::function<bool(const AVCodecParameters*)>& usable,
                          std::vector<StreamChoice>* choices);

// A stream descriptor attribute of `choice`: MF_SD_LANGUAGE and
// MF_SD_STREAM_NAME (VT_LPWSTR), VX_SD_DEFAULT_STREAM (VT_UI4 1);
// MF_E_ATTRIBUTENOTFOUND for any other, or one the stream does not have.
HRESULT StreamChoiceAttribute(const StreamChoice& choice, REFGUID key, PROPVARIANT* value);

// The RFC 1766 tag of a container's ISO 639-2 language ("eng", "ger" or
// "deu"): its two-letter code where there is one, else the tag as it is;
// empty for none and for "und".
std::string LanguageTag(const char* iso639);

}  // namespace vx_lavf
