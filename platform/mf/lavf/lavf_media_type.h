// The compressed media type of a demuxed stream: its Media Foundation
// attributes and the AM_MEDIA_TYPE a DirectShow decoder expects (video as
// FORMAT_VideoInfo2, audio as FORMAT_WaveFormatEx, the codec configuration
// after the header). Called by the reader whenever a caller asks for a type;
// reads only the reader's private copy of the stream parameters.
#pragma once

#include "platform/mf/mfobjects.h"

extern "C" {
#include <libavcodec/codec_par.h>
#include <libavformat/avformat.h>
#include <libavutil/rational.h>
}

namespace vx_lavf {

struct StreamDescription {
  const AVCodecParameters* codecpar;
  AVRational frameRate;  // {0, 1} when the container does not say
  // The largest packet the container's index lists (LargestIndexedSample),
  // 0 when it has no index; the type reports it so that buffers fit.
  uint32_t largestIndexedSample = 0;
};

// The size of the largest packet in the stream's index, 0 without one.
uint32_t LargestIndexedSample(const AVStream* stream);

// The subtype and the FourCC / format tag that go with it: the FourCC for
// bmiHeader.biCompression, the tag for WAVEFORMATEX.wFormatTag.
struct SubtypeChoice {
  GUID subtype;
  DWORD fourcc;
};
SubtypeChoice ChooseSubtype(const AVCodecParameters* codecpar);

// A new media type for the stream (one reference for the caller).
HRESULT CreateStreamMediaType(const StreamDescription& stream, IMFMediaType** type);

}  // namespace vx_lavf
