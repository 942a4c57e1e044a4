// MediaTypeFromAttributes and StreamAmMediaType (see the header): the
// AM_MEDIA_TYPE of a Media Foundation media type, read from its attributes
// when the type has no representation to give. Readers of that kind deliver
// decoded types (I420, NV12, YV12, YUY2, IYUV or RGB video; PCM or float
// audio), so the uncompressed layouts are described in full: FourCC, bit
// count, image size and fixed-size samples.
#include "filter/media_type_from_attributes.h"

#include <cstring>
#include <vector>

#include "platform/com/com.h"
#include "platform/mf/media_format.h"

namespace {

constexpr LONGLONG kUnitsPerSecond = 10000000;

constexpr DWORD FourCC(char a, char b, char c, char d) {
  return static_cast<DWORD>(static_cast<BYTE>(a)) |
         (static_cast<DWORD>(static_cast<BYTE>(b)) << 8) |
         (static_cast<DWORD>(static_cast<BYTE>(c)) << 16) |
         (static_cast<DWORD>(static_cast<BYTE>(d)) << 24);
}

// DirectShow's RGB subtypes, which Media Foundation names by Direct3D
// format numbers instead.
constexpr GUID kSubtypeRGB555 = {
    0xE436EB7C, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr GUID kSubtypeRGB24 = {
    0xE436EB7D, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr GUID kSubtypeRGB32 = {
    0xE436EB7E, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr GUID kSubtypeARGB32 = {
    0x773C9AC0, 0x3274, 0x11D0, {0xB7, 0x24, 0x00, 0xAA, 0x00, 0x6C, 0x1A, 0x01}};

enum class RawKind { Planar420, Packed422, Rgb };

// An uncompressed layout: its bits per pixel, its kind, and for RGB the
// DirectShow subtype.
struct RawLayout {
  WORD bitCount;
  RawKind kind;
  GUID rgbSubtype;
};

bool RawLayoutOf(const GUID& subtype, RawLayout* layout) {
  if (!VxIsFourCCSubtype(subtype)) return false;
  switch (subtype.Data1) {
    case FourCC('I', '4', '2', '0'):
    case FourCC('I', 'Y', 'U', 'V'):
    case FourCC('Y', 'V', '1', '2'):
    case FourCC('N', 'V', '1', '2'):
      *layout = RawLayout{12, RawKind::Planar420, GUID_NULL};
      return true;
    case FourCC('Y', 'U', 'Y', '2'):
    case FourCC('U', 'Y', 'V', 'Y'):
    case FourCC('Y', 'V', 'Y', 'U'):
      *layout = RawLayout{16, RawKind::Packed422, GUID_NULL};
      return true;
    case 20:  // D3DFMT_R8G8B8
      *layout = RawLayout{24, RawKind::Rgb, kSubtypeRGB24};
      return true;
    case 21:  // D3DFMT_A8R8G8B8
      *layout = RawLayout{32, RawKind::Rgb, kSubtypeARGB32};
      return true;
    case 22:  // D3DFMT_X8R8G8B8
      *layout = RawLayout{32, RawKind::Rgb, kSubtypeRGB32};
      return true;
    case 24:  // D3DFMT_X1R5G5B5
      *layout = RawLayout{16, RawKind::Rgb, kSubtypeRGB555};
      return true;
    default:
      return false;
  }
}

// The bytes of one frame; chroma of an odd width or height covers the last
// column or row too, and RGB rows are padded to 4 bytes. 0 when it does not
// fit 32 bits.
DWORD RawFrameBytes(const RawLayout& layout, uint64_t width, uint64_t height) {
  const uint64_t halfWidth = (width + 1) / 2;
  uint64_t bytes = 0;
  switch (layout.kind) {
    case RawKind::Planar420:
      bytes = width * height + 2 * halfWidth * ((height + 1) / 2);
      break;
    case RawKind::Packed422:
      bytes = 4 * halfWidth * height;
      break;
    case RawKind::Rgb:
      bytes = ((width * layout.bitCount / 8 + 3) & ~uint64_t{3}) * height;
      break;
  }
  return bytes > 0xFFFFFFFFull ? 0 : static_cast<DWORD>(bytes);
}

// Reads the attributes of one type; a missing attribute gives the default.
class Attributes {
 public:
  explicit Attributes(IMFMediaType* type) : m_type(type) {}

  UINT32 U32(REFGUID key, UINT32 fallback) const {
    UINT32 value = 0;
    return SUCCEEDED(m_type->GetUINT32(key, &value)) ? value : fallback;
  }
  bool Has(REFGUID key) const {
    UINT32 value = 0;
    return SUCCEEDED(m_type->GetUINT32(key, &value));
  }
  // A packed pair (high word, low word), as sizes, rates and ratios are stored.
  bool Pair(REFGUID key, UINT32* high, UINT32* low) const {
    UINT64 packed = 0;
    if (FAILED(m_type->GetUINT64(key, &packed))) return false;
    *high = static_cast<UINT32>(packed >> 32);
    *low = static_cast<UINT32>(packed & 0xFFFFFFFFu);
    return true;
  }
  // The blob, or nothing when the type has none.
  HRESULT Blob(REFGUID key, std::vector<BYTE>* out) const {
    out->clear();
    UINT32 size = 0;
    if (FAILED(m_type->GetBlobSize(key, &size)) || size == 0) return S_OK;
    out->resize(size);
    UINT32 got = 0;
    RETURN_IF_FAILED(m_type->GetBlob(key, out->data(), size, &got));
    out->resize(got);
    return S_OK;
  }

 private:
  IMFMediaType* m_type;
};

// The block: `header` (the format structure) followed by `extra`.
template <class Header>
std::vector<BYTE> Block(const Header& header, const std::vector<BYTE>& extra) {
  const auto* bytes = reinterpret_cast<const BYTE*>(&header);
  std::vector<BYTE> block(bytes, bytes + sizeof(Header));
  block.insert(block.end(), extra.begin(), extra.end());
  return block;
}

HRESULT BuildVideo(const Attributes& attributes, const GUID& subtype, AM_MEDIA_TYPE* header,
                   std::vector<BYTE>* format) {
  UINT32 width = 0;
  UINT32 height = 0;
  attributes.Pair(MF_MT_FRAME_SIZE, &width, &height);
  // A RECT and a BITMAPINFOHEADER hold signed 32-bit sizes.
  if (width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) width = height = 0;

  VIDEOINFOHEADER vih;
  std::memset(&vih, 0, sizeof(vih));
  vih.rcSource = RECT{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
  vih.rcTarget = vih.rcSource;
  vih.dwBitRate = attributes.U32(MF_MT_AVG_BITRATE, 0);
  UINT32 rateNum = 0;
  UINT32 rateDen = 0;
  if (attributes.Pair(MF_MT_FRAME_RATE, &rateNum, &rateDen) && rateNum && rateDen) {
    // Rounded to the nearest 100 ns: 30000/1001 gives 333667.
    vih.AvgTimePerFrame = static_cast<REFERENCE_TIME>(
        (static_cast<uint64_t>(rateDen) * kUnitsPerSecond + rateNum / 2) / rateNum);
  }

  const bool fourcc = VxIsFourCCSubtype(subtype);
  RawLayout raw{};
  const bool uncompressed = RawLayoutOf(subtype, &raw);
  BITMAPINFOHEADER& bmi = vih.bmiHeader;
  bmi.biSize = sizeof(BITMAPINFOHEADER);
  bmi.biWidth = static_cast<LONG>(width);
  bmi.biHeight = static_cast<LONG>(height);
  bmi.biPlanes = 1;
  bmi.biBitCount = uncompressed ? raw.bitCount : 24;
  bmi.biCompression = fourcc ? subtype.Data1 : 0;
  if (uncompressed && raw.kind == RawKind::Rgb) {
    // DirectShow's RGB: its own subtype and BI_RGB; rows bottom-up unless
    // the type's stride says they run top-down (a negative height).
    header->subtype = raw.rgbSubtype;
    bmi.biCompression = 0;
    if (static_cast<INT32>(attributes.U32(MF_MT_DEFAULT_STRIDE, 0)) > 0)
      bmi.biHeight = -bmi.biHeight;
  }

  std::vector<BYTE> codecData;
  if (uncompressed) {
    // The reader's own word on the frame size, where it gives one.
    bmi.biSizeImage = attributes.U32(MF_MT_SAMPLE_SIZE, RawFrameBytes(raw, width, height));
    header->bFixedSizeSamples = TRUE;
    header->bTemporalCompression = FALSE;
    header->lSampleSize = bmi.biSizeImage;
  } else {
    header->bFixedSizeSamples = FALSE;
    header->bTemporalCompression = attributes.U32(MF_MT_ALL_SAMPLES_INDEPENDENT, 0) ? FALSE : TRUE;
    header->lSampleSize = 0;
    RETURN_IF_FAILED(attributes.Blob(MF_MT_USER_DATA, &codecData));
    if (codecData.empty())
      RETURN_IF_FAILED(attributes.Blob(MF_MT_MPEG_SEQUENCE_HEADER, &codecData));
  }

  UINT32 parX = 1;
  UINT32 parY = 1;
  if (!attributes.Pair(MF_MT_PIXEL_ASPECT_RATIO, &parX, &parY) || !parX || !parY) parX = parY = 1;
  if (parX == parY || !width || !height) {
    header->formattype = FORMAT_VideoInfo;
    *format = Block(vih, codecData);
    return S_OK;
  }

  // Pixels that are not square: only a VIDEOINFOHEADER2 can say so, by the
  // picture aspect.
  VIDEOINFOHEADER2 vih2;
  std::memset(&vih2, 0, sizeof(vih2));
  vih2.rcSource = vih.rcSource;
  vih2.rcTarget = vih.rcTarget;
  vih2.dwBitRate = vih.dwBitRate;
  vih2.AvgTimePerFrame = vih.AvgTimePerFrame;
  vih2.bmiHeader = vih.bmiHeader;
  VxPictureAspect(width, height, parX, parY, &vih2.dwPictAspectRatioX, &vih2.dwPictAspectRatioY);
  header->formattype = FORMAT_VideoInfo2;
  *format = Block(vih2, codecData);
  return S_OK;
}

HRESULT BuildAudio(const Attributes& attributes, const GUID& subtype, AM_MEDIA_TYPE* header,
                   std::vector<BYTE>* format) {
  std::vector<BYTE> userData;
  RETURN_IF_FAILED(attributes.Blob(MF_MT_USER_DATA, &userData));
  // cbSize is 16 bits: configuration data beyond that cannot be described.
  if (userData.size() > 0xFFFF - (sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX))) {
    return MF_E_INVALIDMEDIATYPE;
  }
  auto word = [](UINT32 v) { return v > 0xFFFF ? WORD{0} : static_cast<WORD>(v); };

  WAVEFORMATEX wfx;
  std::memset(&wfx, 0, sizeof(wfx));
  wfx.wFormatTag =
      VxIsFourCCSubtype(subtype) && subtype.Data1 <= 0xFFFF ? static_cast<WORD>(subtype.Data1) : 0;
  wfx.nChannels = word(attributes.U32(MF_MT_AUDIO_NUM_CHANNELS, 0));
  wfx.nSamplesPerSec = attributes.U32(MF_MT_AUDIO_SAMPLES_PER_SECOND, 0);
  wfx.wBitsPerSample = word(attributes.U32(MF_MT_AUDIO_BITS_PER_SAMPLE, 0));
  wfx.nBlockAlign = word(attributes.U32(
      MF_MT_AUDIO_BLOCK_ALIGNMENT, static_cast<UINT32>(wfx.nChannels) * wfx.wBitsPerSample / 8));
  const bool pcm = wfx.wFormatTag == WAVE_FORMAT_PCM || wfx.wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
  // Only uncompressed audio has a rate of bytes by its layout; a compressed
  // stream without one says 0, "not known".
  const uint64_t avg = pcm ? static_cast<uint64_t>(wfx.nSamplesPerSec) * wfx.nBlockAlign : 0;
  wfx.nAvgBytesPerSec = attributes.U32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND,
                                       avg > 0xFFFFFFFFull ? 0 : static_cast<UINT32>(avg));

  header->bTemporalCompression = FALSE;
  header->bFixedSizeSamples = pcm ? TRUE : FALSE;
  header->lSampleSize = pcm ? wfx.nBlockAlign : 0;
  header->formattype = FORMAT_WaveFormatEx;

  // A WAVEFORMATEX alone cannot say which speakers more than two channels
  // feed, nor how many of more than 16 bits are valid. Compressed tags keep
  // the plain form: their decoders read the codec data right after it.
  const bool extensible = pcm && (wfx.nChannels > 2 || wfx.wBitsPerSample > 16 ||
                                  attributes.Has(MF_MT_AUDIO_CHANNEL_MASK));
  if (!extensible) {
    wfx.cbSize = static_cast<WORD>(userData.size());
    *format = Block(wfx, userData);
    return S_OK;
  }
  WAVEFORMATEXTENSIBLE wfe;
  std::memset(&wfe, 0, sizeof(wfe));
  wfe.Format = wfx;
  wfe.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  wfe.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
  wfe.Samples.wValidBitsPerSample =
      word(attributes.U32(MF_MT_AUDIO_VALID_BITS_PER_SAMPLE, wfx.wBitsPerSample));
  // No mask: the channels feed no particular speakers.
  wfe.dwChannelMask = attributes.U32(MF_MT_AUDIO_CHANNEL_MASK, 0);
  // The PCM and float subtypes are the KSDATAFORMAT subformats of the tag.
  wfe.SubFormat = subtype;
  *format = Block(wfe, {});
  return S_OK;
}

}  // namespace

HRESULT MediaTypeFromAttributes(IMFMediaType* pType, CMediaType* pmt) {
  if (!pType || !pmt) return E_POINTER;
  GUID major = GUID_NULL;
  if (FAILED(pType->GetGUID(MF_MT_MAJOR_TYPE, &major))) return MF_E_INVALIDMEDIATYPE;
  GUID subtype = GUID_NULL;
  pType->GetGUID(MF_MT_SUBTYPE, &subtype);

  // Media Foundation's major types and FourCC subtypes are DirectShow's.
  AM_MEDIA_TYPE header;
  std::memset(&header, 0, sizeof(header));
  header.majortype = major;
  header.subtype = subtype;
  header.formattype = FORMAT_None;
  header.bFixedSizeSamples = TRUE;
  header.lSampleSize = 1;
  std::vector<BYTE> format;
  const Attributes attributes(pType);
  if (IsEqualGUID(major, MFMediaType_Video)) {
    RETURN_IF_FAILED(BuildVideo(attributes, subtype, &header, &format));
  } else if (IsEqualGUID(major, MFMediaType_Audio)) {
    RETURN_IF_FAILED(BuildAudio(attributes, subtype, &header, &format));
  }
  header.cbFormat = static_cast<ULONG>(format.size());
  header.pbFormat = format.empty() ? nullptr : format.data();
  return pmt->Set(header);
}

HRESULT StreamAmMediaType(IMFMediaType* pType, CMediaType* pmt, AmMediaTypeSource* pSource) {
  *pSource = AmMediaTypeSource::None;
  if (!pType || !pmt) return E_POINTER;
  AM_MEDIA_TYPE* rep = nullptr;
  HRESULT hr =
      pType->GetRepresentation(AM_MEDIA_TYPE_REPRESENTATION, reinterpret_cast<void**>(&rep));
  if (hr == E_NOTIMPL) {
    RETURN_IF_FAILED(MediaTypeFromAttributes(pType, pmt));
    *pSource = AmMediaTypeSource::Attributes;
    return S_OK;
  }
  if (FAILED(hr) || !rep) return hr;
  // The deep copy gives the target a block of its own; a block that cannot
  // be allocated leaves it none, and the status stays the representation's.
  *pmt = *rep;
  *pSource = AmMediaTypeSource::Representation;
  pType->FreeRepresentation(AM_MEDIA_TYPE_REPRESENTATION, rep);
  return hr;
}
