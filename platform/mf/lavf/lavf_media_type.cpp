// Stream parameters to media types (see lavf_media_type.h). Subtypes follow
// the published FourCC-based values; a codec with no published subtype gets
// one derived from its container tag, so every audio or video stream has a
// type a caller can at least name.
#include "platform/mf/lavf/lavf_media_type.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <vector>

#include "platform/com/com.h"
#include "platform/com/com_ptr.h"
#include "platform/mf/media_format.h"
#include "platform/mf/mfapi.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
}

namespace vx_lavf {
namespace {

constexpr LONGLONG kUnitsPerSecond = 10'000'000;

// H.264 and HEVC carry their parameter sets either as a configuration record
// (avcC / hvcC, version byte 1, length-prefixed NAL units in the samples) or
// as Annex B start codes. A decoder has to know which.
bool HasConfigurationRecord(const AVCodecParameters* par) {
  return par->extradata_size > 0 && par->extradata && par->extradata[0] == 1;
}

DWORD TagFromTables(const AVCodecParameters* par) {
  if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
    const AVCodecTag* const tables[] = {avformat_get_riff_video_tags(),
                                        avformat_get_mov_video_tags(), nullptr};
    return av_codec_get_tag(tables, par->codec_id);
  }
  const AVCodecTag* const tables[] = {avformat_get_riff_audio_tags(), avformat_get_mov_audio_tags(),
                                      nullptr};
  return av_codec_get_tag(tables, par->codec_id);
}

DWORD RiffAudioTag(AVCodecID id) {
  const AVCodecTag* const tables[] = {avformat_get_riff_audio_tags(), nullptr};
  const DWORD tag = av_codec_get_tag(tables, id);
  return tag <= 0xFFFF ? tag : 0;
}

// Last resort for a codec no table knows: the first letters of its name, so
// the subtype is stable and readable ("THEO", "PRORES" -> "PROR").
DWORD TagFromCodecName(AVCodecID id) {
  const char* name = avcodec_get_name(id);
  char c[4] = {' ', ' ', ' ', ' '};
  for (int i = 0; i < 4 && name && name[i]; ++i) {
    c[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
  }
  return VxFourCC(c[0], c[1], c[2], c[3]);
}

SubtypeChoice FromFourCC(DWORD fourcc) { return {MFSubtypeFromFourCC(fourcc), fourcc}; }

SubtypeChoice FallbackSubtype(const AVCodecParameters* par) {
  DWORD tag = par->codec_tag;
  if (!tag) tag = TagFromTables(par);
  if (!tag) tag = TagFromCodecName(par->codec_id);
  return FromFourCC(tag);
}

LONGLONG FrameDuration(AVRational rate) {
  if (rate.num <= 0 || rate.den <= 0) return 0;
  return av_rescale(kUnitsPerSecond, rate.den, rate.num);
}

UINT64 Pack(uint32_t high, uint32_t low) { return (static_cast<UINT64>(high) << 32) | low; }

}  // namespace

SubtypeChoice ChooseSubtype(const AVCodecParameters* par) {
  switch (par->codec_id) {
    // Video
    case AV_CODEC_ID_H264:
      return HasConfigurationRecord(par) ? FromFourCC(VxFourCC('A', 'V', 'C', '1'))
                                         : FromFourCC(VxFourCC('H', '2', '6', '4'));
    case AV_CODEC_ID_HEVC:
      return HasConfigurationRecord(par) ? FromFourCC(VxFourCC('H', 'V', 'C', '1'))
                                         : FromFourCC(VxFourCC('H', 'E', 'V', 'C'));
    case AV_CODEC_ID_MPEG4:
      return FromFourCC(VxFourCC('M', 'P', '4', 'V'));
    case AV_CODEC_ID_MPEG1VIDEO:
      return FromFourCC(VxFourCC('M', 'P', 'G', '1'));
    case AV_CODEC_ID_MPEG2VIDEO:
      return {MFVideoFormat_MPEG2, VxFourCC('M', 'P', 'G', '2')};
    case AV_CODEC_ID_MJPEG:
      return FromFourCC(VxFourCC('M', 'J', 'P', 'G'));
    case AV_CODEC_ID_DVVIDEO: {
      // The container's tag tells the DV flavour (dv25, dv50, dvh1 ...);
      // plain consumer DV, the common case and the default, is dvsd.
      const DWORD tag = par->codec_tag;
      const char t0 = static_cast<char>(std::tolower(static_cast<int>(tag & 0xFF)));
      const char t1 = static_cast<char>(std::tolower(static_cast<int>((tag >> 8) & 0xFF)));
      if (t0 == 'd' && t1 == 'v') {
        return FromFourCC(VxFourCC(
            'd', 'v', static_cast<char>(std::tolower(static_cast<int>((tag >> 16) & 0xFF))),
            static_cast<char>(std::tolower(static_cast<int>((tag >> 24) & 0xFF)))));
      }
      return {MFVideoFormat_DVSD, VxFourCC('d', 'v', 's', 'd')};
    }
    case AV_CODEC_ID_VP8:
      return FromFourCC(VxFourCC('V', 'P', '8', '0'));
    case AV_CODEC_ID_VP9:
      return FromFourCC(VxFourCC('V', 'P', '9', '0'));
    case AV_CODEC_ID_AV1:
      return FromFourCC(VxFourCC('A', 'V', '0', '1'));
    case AV_CODEC_ID_WMV3:
      return FromFourCC(VxFourCC('W', 'M', 'V', '3'));
    case AV_CODEC_ID_VC1:
      return FromFourCC(VxFourCC('W', 'V', 'C', '1'));
    case AV_CODEC_ID_H263:
      return FromFourCC(VxFourCC('H', '2', '6', '3'));
    // Audio
    case AV_CODEC_ID_AAC:
      return FromFourCC(WAVE_FORMAT_MPEG_HEAAC);
    case AV_CODEC_ID_MP3:
      return FromFourCC(WAVE_FORMAT_MPEGLAYER3);
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2:
      return FromFourCC(WAVE_FORMAT_MPEG);
    case AV_CODEC_ID_PCM_U8:
    case AV_CODEC_ID_PCM_S16LE:
    case AV_CODEC_ID_PCM_S24LE:
    case AV_CODEC_ID_PCM_S32LE:
      return FromFourCC(WAVE_FORMAT_PCM);
    case AV_CODEC_ID_PCM_F32LE:
    case AV_CODEC_ID_PCM_F64LE:
      return FromFourCC(WAVE_FORMAT_IEEE_FLOAT);
    case AV_CODEC_ID_AC3:
      return {MFAudioFormat_Dolby_AC3, RiffAudioTag(AV_CODEC_ID_AC3)};
    case AV_CODEC_ID_EAC3:
      return {MFAudioFormat_Dolby_DDPlus, RiffAudioTag(AV_CODEC_ID_EAC3)};
    case AV_CODEC_ID_FLAC:
      return FromFourCC(WAVE_FORMAT_FLAC);
    case AV_CODEC_ID_OPUS:
      return FromFourCC(0x704F);
    default:
      return FallbackSubtype(par);
  }
}

namespace {

bool IsUncompressedAudio(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_PCM_U8:
    case AV_CODEC_ID_PCM_S16LE:
    case AV_CODEC_ID_PCM_S24LE:
    case AV_CODEC_ID_PCM_S32LE:
    case AV_CODEC_ID_PCM_F32LE:
    case AV_CODEC_ID_PCM_F64LE:
      return true;
    default:
      return false;
  }
}

// Every frame of these stands alone, so a decoder may start anywhere.
bool IsIntraOnlyVideo(AVCodecID id) {
  const AVCodecDescriptor* d = avcodec_descriptor_get(id);
  return d && (d->props & AV_CODEC_PROP_INTRA_ONLY);
}

// What follows WAVEFORMATEX (and goes in MF_MT_USER_DATA). For AAC under the
// 0x1610 tag that is the rest of HEAACWAVEINFO (payload type raw or ADTS,
// profile unspecified) and then the AudioSpecificConfig; for every other
// codec the container's configuration bytes as they are.
std::vector<BYTE> AudioConfiguration(const AVCodecParameters* par) {
  std::vector<BYTE> out;
  const BYTE* extra = par->extradata;
  const size_t extraSize = extra ? static_cast<size_t>(par->extradata_size) : 0;
  if (par->codec_id == AV_CODEC_ID_AAC) {
    const WORD payloadType = extraSize ? 0 : 1;  // 0 raw, 1 ADTS
    const WORD profileLevel = 0xFE;              // not specified
    out.resize(12, 0);
    std::memcpy(&out[0], &payloadType, 2);
    std::memcpy(&out[2], &profileLevel, 2);
  }
  out.insert(out.end(), extra, extra + extraSize);
  return out;
}

// A representation in task memory with a zero-filled format block of
// `cbFormat` bytes, for the media type to adopt: the block is written once,
// where it will stay, rather than built and then copied.
HRESULT NewRepresentation(const AM_MEDIA_TYPE& header, size_t cbFormat, AM_MEDIA_TYPE** out) {
  *out = nullptr;
  if (cbFormat > 0xFFFFFFFFu) return MF_E_INVALIDMEDIATYPE;
  AM_MEDIA_TYPE bare = header;
  bare.pUnk = nullptr;
  return VxNewAmMediaType(bare, nullptr, static_cast<ULONG>(cbFormat), out);
}

// The bytes of one uncompressed frame, as much as any container stores:
// rows padded to 4 bytes as bitmaps pad them (AVI, the common case) or to
// the pixel format's own 16-byte alignment, and a palette. 0 when the
// stream is not raw video or its size is unknown.
uint64_t RawFrameSize(const AVCodecParameters* par) {
  if (par->codec_id != AV_CODEC_ID_RAWVIDEO || par->width <= 0 || par->height <= 0) return 0;
  const uint64_t width = static_cast<uint64_t>(par->width);
  const uint64_t height = static_cast<uint64_t>(par->height);
  uint64_t size = 0;
  if (par->bits_per_coded_sample > 0) {
    const uint64_t stride =
        (width * static_cast<uint64_t>(par->bits_per_coded_sample) + 31) / 32 * 4;
    size = stride * height + 1024;
  }
  if (par->format >= 0) {
    const int bytes = av_image_get_buffer_size(static_cast<AVPixelFormat>(par->format), par->width,
                                               par->height, 16);
    if (bytes > 0) size = std::max(size, static_cast<uint64_t>(bytes));
  }
  return size;
}

// Whether one frame of the stream may take as many bytes as its picture
// uncompressed, or more: an intra-only codec codes every picture whole
// (MJPEG at its highest quality, of a noisy picture, measured 0.64 times
// the raw picture), and so does a lossless one (lossless H.264 of noise,
// 1.45 times). H.264 is lossless only in its 4:4:4 profiles.
bool MayCarryRawSizedFrames(const AVCodecParameters* par) {
  if (par->codec_id == AV_CODEC_ID_H264) {
    return par->profile == FF_PROFILE_H264_HIGH_444_PREDICTIVE ||
           par->profile == FF_PROFILE_H264_CAVLC_444;
  }
  const AVCodecDescriptor* d = avcodec_descriptor_get(par->codec_id);
  if (!d) return false;
  const bool losslessOnly =
      (d->props & AV_CODEC_PROP_LOSSLESS) && !(d->props & AV_CODEC_PROP_LOSSY);
  return (d->props & AV_CODEC_PROP_INTRA_ONLY) || losslessOnly;
}

// Room for the largest frame of such a stream when no index lists it:
// twice the picture uncompressed (8-bit 4:4:4 when the pixel format is
// unknown) and 64 KiB of headers. 0 for other streams and unknown sizes.
uint64_t FrameBoundWithoutIndex(const AVCodecParameters* par) {
  if (par->width <= 0 || par->height <= 0 || !MayCarryRawSizedFrames(par)) return 0;
  uint64_t raw = static_cast<uint64_t>(par->width) * static_cast<uint64_t>(par->height) * 3;
  if (par->format >= 0) {
    const int bytes = av_image_get_buffer_size(static_cast<AVPixelFormat>(par->format), par->width,
                                               par->height, 1);
    if (bytes > 0) raw = static_cast<uint64_t>(bytes);
  }
  return 2 * raw + 0x10000;
}

HRESULT SetVideoType(const StreamDescription& stream, const SubtypeChoice& choice,
                     IMFMediaType* type) {
  const AVCodecParameters* par = stream.codecpar;
  const uint32_t width = par->width > 0 ? static_cast<uint32_t>(par->width) : 0;
  const uint32_t height = par->height > 0 ? static_cast<uint32_t>(par->height) : 0;
  AVRational sar = par->sample_aspect_ratio;
  if (sar.num <= 0 || sar.den <= 0) sar = AVRational{1, 1};
  const bool intraOnly = IsIntraOnlyVideo(par->codec_id);

  RETURN_IF_FAILED(type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video));
  RETURN_IF_FAILED(type->SetGUID(MF_MT_SUBTYPE, choice.subtype));
  RETURN_IF_FAILED(type->SetUINT32(MF_MT_COMPRESSED, 1));
  RETURN_IF_FAILED(type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, intraOnly ? 1 : 0));
  RETURN_IF_FAILED(type->SetUINT64(MF_MT_FRAME_SIZE, Pack(width, height)));
  if (stream.frameRate.num > 0 && stream.frameRate.den > 0) {
    RETURN_IF_FAILED(
        type->SetUINT64(MF_MT_FRAME_RATE, Pack(static_cast<uint32_t>(stream.frameRate.num),
                                               static_cast<uint32_t>(stream.frameRate.den))));
  }
  RETURN_IF_FAILED(type->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, Pack(static_cast<uint32_t>(sar.num),
                                                                  static_cast<uint32_t>(sar.den))));
  if (par->bit_rate > 0 && par->bit_rate <= 0xFFFFFFFF) {
    RETURN_IF_FAILED(type->SetUINT32(MF_MT_AVG_BITRATE, static_cast<UINT32>(par->bit_rate)));
  }
  // The buffers a consumer must offer: a raw frame's size, or the largest
  // packet the container's index lists, whichever is more; without either,
  // what a frame of the codec may take; beyond 32 bits no buffer could hold
  // it anyway, and the figure is left out.
  uint64_t largest = std::max<uint64_t>(RawFrameSize(par), stream.largestIndexedSample);
  if (largest == 0) largest = FrameBoundWithoutIndex(par);
  if (largest > 0 && largest <= 0xFFFFFFFF) {
    RETURN_IF_FAILED(type->SetUINT32(VX_MT_LARGEST_SAMPLE_SIZE, static_cast<UINT32>(largest)));
  }
  const size_t extraSize = par->extradata ? static_cast<size_t>(par->extradata_size) : 0;
  if (extraSize) {
    RETURN_IF_FAILED(
        type->SetBlob(MF_MT_USER_DATA, par->extradata, static_cast<UINT32>(extraSize)));
    if (par->codec_id == AV_CODEC_ID_MPEG1VIDEO || par->codec_id == AV_CODEC_ID_MPEG2VIDEO) {
      RETURN_IF_FAILED(type->SetBlob(MF_MT_MPEG_SEQUENCE_HEADER, par->extradata,
                                     static_cast<UINT32>(extraSize)));
    }
  }

  VIDEOINFOHEADER2 vih{};
  vih.rcSource = RECT{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
  vih.rcTarget = vih.rcSource;
  vih.dwBitRate =
      (par->bit_rate > 0 && par->bit_rate <= 0xFFFFFFFF) ? static_cast<DWORD>(par->bit_rate) : 0;
  vih.AvgTimePerFrame = FrameDuration(stream.frameRate);
  int aspectX = 0;
  int aspectY = 0;
  if (width && height) {
    av_reduce(&aspectX, &aspectY, static_cast<int64_t>(width) * sar.num,
              static_cast<int64_t>(height) * sar.den, 1 << 30);
  }
  vih.dwPictAspectRatioX = static_cast<DWORD>(aspectX);
  vih.dwPictAspectRatioY = static_cast<DWORD>(aspectY);
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = static_cast<LONG>(width);
  vih.bmiHeader.biHeight = static_cast<LONG>(height);
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount =
      static_cast<WORD>(par->bits_per_coded_sample > 0 ? par->bits_per_coded_sample : 24);
  vih.bmiHeader.biCompression = choice.fourcc;

  AM_MEDIA_TYPE header{};
  header.majortype = MEDIATYPE_Video;
  header.subtype = choice.subtype;
  header.bFixedSizeSamples = FALSE;
  header.bTemporalCompression = intraOnly ? FALSE : TRUE;
  header.lSampleSize = 0;
  header.formattype = FORMAT_VideoInfo2;
  // The codec data can be large: its one copy into the format block is
  // made where the block stays, and the type adopts it.
  AM_MEDIA_TYPE* mt = nullptr;
  RETURN_IF_FAILED(NewRepresentation(header, sizeof(vih) + extraSize, &mt));
  std::memcpy(mt->pbFormat, &vih, sizeof(vih));
  if (extraSize) std::memcpy(mt->pbFormat + sizeof(vih), par->extradata, extraSize);
  return VxAdoptMediaTypeRepresentation(type, mt);
}

HRESULT SetAudioType(const StreamDescription& stream, const SubtypeChoice& choice,
                     IMFMediaType* type) {
  const AVCodecParameters* par = stream.codecpar;
  const bool pcm = IsUncompressedAudio(par->codec_id);
  const uint32_t channels =
      par->ch_layout.nb_channels > 0 ? static_cast<uint32_t>(par->ch_layout.nb_channels) : 0;
  const uint32_t rate = par->sample_rate > 0 ? static_cast<uint32_t>(par->sample_rate) : 0;
  uint32_t bits =
      par->bits_per_coded_sample > 0 ? static_cast<uint32_t>(par->bits_per_coded_sample) : 0;
  if (!bits && pcm) bits = static_cast<uint32_t>(av_get_bits_per_sample(par->codec_id));
  // AAC has no sample size of its own; what Matroska records (the
  // encoder's 32-bit float input) is not one. A Windows AAC decoder reads
  // the field as the PCM it is to deliver, 16 bits, as other containers give.
  if (par->codec_id == AV_CODEC_ID_AAC) bits = 16;
  uint32_t blockAlign = par->block_align > 0 ? static_cast<uint32_t>(par->block_align) : 0;
  if (!blockAlign && pcm) blockAlign = channels * bits / 8;
  if (!blockAlign) blockAlign = 1;
  uint64_t bytesPerSecond = par->bit_rate > 0 ? static_cast<uint64_t>(par->bit_rate) / 8 : 0;
  if (pcm) bytesPerSecond = static_cast<uint64_t>(rate) * blockAlign;
  if (bytesPerSecond > 0xFFFFFFFF) bytesPerSecond = 0;

  // WAVEFORMATEX counts what follows it in 16 bits: more is refused before
  // any of it is copied.
  const size_t extraSize = par->extradata ? static_cast<size_t>(par->extradata_size) : 0;
  if (extraSize + (par->codec_id == AV_CODEC_ID_AAC ? 12 : 0) > 0xFFFF)
    return MF_E_INVALIDMEDIATYPE;
  const std::vector<BYTE> extra = AudioConfiguration(par);
  RETURN_IF_FAILED(type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio));
  RETURN_IF_FAILED(type->SetGUID(MF_MT_SUBTYPE, choice.subtype));
  RETURN_IF_FAILED(type->SetUINT32(MF_MT_COMPRESSED, pcm ? 0 : 1));
  RETURN_IF_FAILED(type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1));
  RETURN_IF_FAILED(type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, channels));
  RETURN_IF_FAILED(type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, rate));
  if (bits) RETURN_IF_FAILED(type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, bits));
  RETURN_IF_FAILED(type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, blockAlign));
  if (bytesPerSecond) {
    RETURN_IF_FAILED(
        type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, static_cast<UINT32>(bytesPerSecond)));
  }
  if (!extra.empty()) {
    RETURN_IF_FAILED(
        type->SetBlob(MF_MT_USER_DATA, extra.data(), static_cast<UINT32>(extra.size())));
  }
  if (extra.size() > 0xFFFF) return MF_E_INVALIDMEDIATYPE;

  // The format tag: the subtype's own number when it is FourCC based and fits
  // in 16 bits, else the tag the RIFF table has for the codec.
  DWORD tag = 0;
  if (VxIsFourCCSubtype(choice.subtype) && choice.subtype.Data1 <= 0xFFFF) {
    tag = choice.subtype.Data1;
  } else if (choice.fourcc <= 0xFFFF) {
    tag = choice.fourcc;
  }
  if (!tag) tag = RiffAudioTag(par->codec_id);

  std::vector<BYTE> format(sizeof(WAVEFORMATEX) + extra.size(), 0);
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = static_cast<WORD>(tag);
  wfx.nChannels = static_cast<WORD>(channels);
  wfx.nSamplesPerSec = rate;
  wfx.nAvgBytesPerSec = static_cast<DWORD>(bytesPerSecond);
  wfx.nBlockAlign = static_cast<WORD>(blockAlign);
  wfx.wBitsPerSample = static_cast<WORD>(bits);
  wfx.cbSize = static_cast<WORD>(extra.size());
  std::memcpy(format.data(), &wfx, sizeof(wfx));
  if (!extra.empty()) std::memcpy(format.data() + sizeof(wfx), extra.data(), extra.size());

  AM_MEDIA_TYPE mt{};
  mt.majortype = MEDIATYPE_Audio;
  mt.subtype = choice.subtype;
  mt.bFixedSizeSamples = pcm ? TRUE : FALSE;
  mt.bTemporalCompression = FALSE;
  mt.lSampleSize = pcm ? blockAlign : 0;
  mt.formattype = FORMAT_WaveFormatEx;
  mt.cbFormat = static_cast<ULONG>(format.size());
  mt.pbFormat = format.data();
  return VxSetMediaTypeRepresentation(type, &mt);
}

HRESULT BuildStreamMediaType(const StreamDescription& stream, IMFMediaType** type) {
  const AVCodecParameters* par = stream.codecpar;
  if (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO) {
    return MF_E_INVALIDMEDIATYPE;
  }
  ComPtr<IMFMediaType> created;
  RETURN_IF_FAILED(MFCreateMediaType(created.put()));
  const SubtypeChoice choice = ChooseSubtype(par);
  if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
    RETURN_IF_FAILED(SetVideoType(stream, choice, created.get()));
  } else {
    RETURN_IF_FAILED(SetAudioType(stream, choice, created.get()));
  }
  *type = created.detach();
  return S_OK;
}

}  // namespace

uint32_t LargestIndexedSample(const AVStream* stream) {
  if (!stream) return 0;
  uint32_t largest = 0;
  const int count = avformat_index_get_entries_count(stream);
  for (int i = 0; i < count; ++i) {
    const AVIndexEntry* entry = avformat_index_get_entry(const_cast<AVStream*>(stream), i);
    if (entry && entry->size > 0) largest = std::max(largest, static_cast<uint32_t>(entry->size));
  }
  return largest;
}

HRESULT CreateStreamMediaType(const StreamDescription& stream, IMFMediaType** type) {
  if (!type) return E_POINTER;
  *type = nullptr;
  // The format block and codec data are built in standard containers; a
  // file whose codec data cannot be held in memory fails the call rather
  // than throwing through the reader's COM method.
  try {
    return BuildStreamMediaType(stream, type);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace vx_lavf
