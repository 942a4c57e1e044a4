// MFCreateMediaType: a media type over an attribute store, and its
// AM_MEDIA_TYPE representation for DirectShow consumers. The representation
// is built from the attributes when asked for (or is a fixed copy set with
// VxSetMediaTypeRepresentation) and stays owned by the media type until it
// comes back through FreeRepresentation. Any thread may call.
#include <new>
#include <vector>

#include "platform/com/com.h"
#include "platform/com/com_ptr.h"
#include "platform/com/exception_barrier.h"
#include "platform/mf/attributes_impl.h"
#include "platform/mf/media_format.h"
#include "platform/mf/mfapi.h"
#include "platform/mf/unknown_impl.h"
#include "platform/win32/vx_mutex.h"

namespace {

constexpr LONGLONG kUnitsPerSecond = 10000000;

// Bits per pixel of the uncompressed layouts a reader may report; 24 for
// everything else, as a BITMAPINFOHEADER of a compressed stream usually says.
WORD BitCountOf(DWORD fourcc) {
  switch (fourcc) {
    case VxFourCC('Y', 'U', 'Y', '2'):
    case VxFourCC('U', 'Y', 'V', 'Y'):
    case VxFourCC('Y', 'V', 'Y', 'U'):
      return 16;
    case VxFourCC('N', 'V', '1', '2'):
    case VxFourCC('I', '4', '2', '0'):
    case VxFourCC('I', 'Y', 'U', 'V'):
    case VxFourCC('Y', 'V', '1', '2'):
      return 12;
    case 21:  // D3DFMT_A8R8G8B8 (MFVideoFormat_ARGB32)
    case 22:  // D3DFMT_X8R8G8B8 (MFVideoFormat_RGB32)
      return 32;
    default:
      return 24;
  }
}

void FreeAmMediaType(AM_MEDIA_TYPE* mt) {
  if (!mt) return;
  CoTaskMemFree(mt->pbFormat);
  ReleaseAndClear(mt->pUnk);
  CoTaskMemFree(mt);
}

// Splits a packed UINT64 attribute (high word, low word), as frame sizes,
// rates and aspect ratios are stored.
void Unpack(UINT64 packed, UINT32* high, UINT32* low) {
  *high = static_cast<UINT32>(packed >> 32);
  *low = static_cast<UINT32>(packed & 0xFFFFFFFFu);
}

class MediaType final
    : public VxMFUnknown<MFAttributesImpl<IMFMediaType>, IMFMediaType, IMFAttributes> {
 public:
  STDMETHODIMP GetMajorType(GUID* pguidMajorType) override {
    if (!pguidMajorType) return E_POINTER;
    return GetGUID(MF_MT_MAJOR_TYPE, pguidMajorType);
  }

  // Temporal compression, as the type declares it: only a type whose
  // samples are all independent is not compressed.
  STDMETHODIMP IsCompressedFormat(BOOL* pfCompressed) override {
    if (!pfCompressed) return E_POINTER;
    UINT32 independent = 0;
    *pfCompressed = SUCCEEDED(GetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, &independent)) && independent
                        ? FALSE
                        : TRUE;
    return S_OK;
  }

  // S_OK when major type, subtype, the other attributes and the user data
  // all match; S_FALSE otherwise, with the matching parts in *pdwFlags.
  STDMETHODIMP IsEqual(IMFMediaType* pIMediaType, DWORD* pdwFlags) override {
    if (!pdwFlags) return E_POINTER;
    *pdwFlags = 0;
    if (!pIMediaType) return E_POINTER;
    GUID ourMajor{};
    GUID theirMajor{};
    if (FAILED(GetGUID(MF_MT_MAJOR_TYPE, &ourMajor)) ||
        FAILED(pIMediaType->GetGUID(MF_MT_MAJOR_TYPE, &theirMajor))) {
      return MF_E_INVALIDMEDIATYPE;
    }
    if (!IsEqualGUID(ourMajor, theirMajor)) return S_FALSE;
    DWORD flags = MF_MEDIATYPE_EQUAL_MAJOR_TYPES;

    GUID ourSub = GUID_NULL;
    GUID theirSub = GUID_NULL;
    const bool haveOurSub = SUCCEEDED(GetGUID(MF_MT_SUBTYPE, &ourSub));
    const bool haveTheirSub = SUCCEEDED(pIMediaType->GetGUID(MF_MT_SUBTYPE, &theirSub));
    if (haveOurSub == haveTheirSub && IsEqualGUID(ourSub, theirSub)) {
      flags |= MF_MEDIATYPE_EQUAL_FORMAT_TYPES;
    }

    std::vector<vx_mf::AttributeItem> ours;
    std::vector<vx_mf::AttributeItem> theirs;
    RETURN_IF_FAILED(SnapshotBoth(this, pIMediaType, &ours, &theirs));
    // Format data: the smaller set of attributes, user data aside, is found
    // with equal values in the other.
    if (ours.size() <= theirs.size() ? Contains(ours, theirs, &MF_MT_USER_DATA)
                                     : Contains(theirs, ours, &MF_MT_USER_DATA)) {
      flags |= MF_MEDIATYPE_EQUAL_FORMAT_DATA;
    }
    auto userData = [](const std::vector<vx_mf::AttributeItem>& items) -> const PROPVARIANT* {
      const vx_mf::AttributeItem* item = FindIn(items, MF_MT_USER_DATA);
      return item ? &item->value : nullptr;
    };
    const PROPVARIANT* ourData = userData(ours);
    const PROPVARIANT* theirData = userData(theirs);
    if ((!ourData && !theirData) ||
        (ourData && theirData && vx_mf::AttributeValuesEqual(*ourData, *theirData))) {
      flags |= MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA;
    }
    ClearItems(&ours);
    ClearItems(&theirs);
    *pdwFlags = flags;
    constexpr DWORD kAll = MF_MEDIATYPE_EQUAL_MAJOR_TYPES | MF_MEDIATYPE_EQUAL_FORMAT_TYPES |
                           MF_MEDIATYPE_EQUAL_FORMAT_DATA | MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA;
    return flags == kAll ? S_OK : S_FALSE;
  }

  STDMETHODIMP GetRepresentation(GUID guidRepresentation, LPVOID* ppvRepresentation) override {
    if (!ppvRepresentation) return E_POINTER;
    *ppvRepresentation = nullptr;
    if (!IsEqualGUID(guidRepresentation, AM_MEDIA_TYPE_REPRESENTATION)) {
      return MF_E_UNSUPPORTED_REPRESENTATION;
    }
    AM_MEDIA_TYPE* mt = nullptr;
    {
      VxMutexLock lock(&m_lock);
      if (m_fixed && !m_fixedHandedOut) {
        // The usual caller asks once and hands it back: it gets the fixed
        // representation itself, and a format block of any size is not
        // copied again. Only a second one out at the same time is a copy.
        RETURN_IF_FAILED(VxNoThrow([&] {
          m_lock.AssertHeld();
          m_handedOut.push_back(m_fixed);
          return S_OK;
        }));
        m_fixedHandedOut = true;
        *ppvRepresentation = m_fixed;
        return S_OK;
      }
      if (m_fixed) {
        RETURN_IF_FAILED(VxNewAmMediaType(*m_fixed, m_fixed->pbFormat, m_fixed->cbFormat, &mt));
      }
    }
    // The build's containers (the codec data, the format block) may not
    // fit in memory: a failure, never an exception out of this method.
    if (!mt) RETURN_IF_FAILED(VxNoThrow([&] { return BuildRepresentation(&mt); }));
    HRESULT hr = S_OK;
    {
      VxMutexLock lock(&m_lock);
      hr = VxNoThrow([&] {
        m_lock.AssertHeld();
        m_handedOut.push_back(mt);
        return S_OK;
      });
    }
    if (FAILED(hr)) {
      FreeAmMediaType(mt);
      return hr;
    }
    *ppvRepresentation = mt;
    return S_OK;
  }

  // Only a representation this type handed out, and not yet freed, is taken
  // back; anything else is E_INVALIDARG and left alone.
  STDMETHODIMP FreeRepresentation(GUID guidRepresentation, LPVOID pvRepresentation) override {
    if (!IsEqualGUID(guidRepresentation, AM_MEDIA_TYPE_REPRESENTATION)) {
      return MF_E_UNSUPPORTED_REPRESENTATION;
    }
    if (!pvRepresentation) return E_POINTER;
    auto* mt = static_cast<AM_MEDIA_TYPE*>(pvRepresentation);
    {
      VxMutexLock lock(&m_lock);
      auto it = std::find(m_handedOut.begin(), m_handedOut.end(), mt);
      if (it == m_handedOut.end()) return E_INVALIDARG;
      m_handedOut.erase(it);
      if (mt == m_fixed) {
        m_fixedHandedOut = false;  // back home, still the type's
        return S_OK;
      }
    }
    FreeAmMediaType(mt);
    return S_OK;
  }

  HRESULT SetFixedRepresentation(const AM_MEDIA_TYPE* representation) {
    AM_MEDIA_TYPE* copy = nullptr;
    if (representation) {
      if (representation->cbFormat && !representation->pbFormat) return E_INVALIDARG;
      RETURN_IF_FAILED(VxNewAmMediaType(*representation, representation->pbFormat,
                                        representation->cbFormat, &copy));
    }
    AdoptFixedRepresentation(copy);
    return S_OK;
  }

  // Takes `owned` (task memory, format block and pUnk reference included)
  // as the fixed representation, without a copy.
  void AdoptFixedRepresentation(AM_MEDIA_TYPE* owned) {
    AM_MEDIA_TYPE* copy = owned;
    AM_MEDIA_TYPE* old = nullptr;
    {
      VxMutexLock lock(&m_lock);
      old = m_fixed;
      m_fixed = copy;
      // One that is out stays valid until it comes back, and is freed then
      // as any other copy handed out.
      if (m_fixedHandedOut) old = nullptr;
      m_fixedHandedOut = false;
    }
    FreeAmMediaType(old);
  }

 private:
  ~MediaType() {
    // Representations nobody handed back die with the type.
    for (AM_MEDIA_TYPE* mt : m_handedOut)
      if (mt != m_fixed) FreeAmMediaType(mt);
    FreeAmMediaType(m_fixed);
  }

  UINT32 U32Or(REFGUID key, UINT32 fallback) {
    UINT32 value = 0;
    return SUCCEEDED(GetUINT32(key, &value)) ? value : fallback;
  }

  HRESULT UserData(std::vector<BYTE>* out) {
    UINT32 size = 0;
    if (FAILED(GetBlobSize(MF_MT_USER_DATA, &size)) || size == 0) return S_OK;
    out->resize(size);
    UINT32 got = 0;
    RETURN_IF_FAILED(GetBlob(MF_MT_USER_DATA, out->data(), size, &got));
    out->resize(got);
    return S_OK;
  }

  HRESULT BuildRepresentation(AM_MEDIA_TYPE** out) {
    // One consistent view of the attributes for the whole build.
    CAutoLock store(&AttributesLock());
    AM_MEDIA_TYPE header{};
    GUID major = GUID_NULL;
    GetGUID(MF_MT_MAJOR_TYPE, &major);
    GUID subtype = GUID_NULL;
    GetGUID(MF_MT_SUBTYPE, &subtype);
    header.majortype = major;
    header.subtype = subtype;
    header.formattype = FORMAT_None;

    std::vector<BYTE> userData;
    RETURN_IF_FAILED(UserData(&userData));
    std::vector<BYTE> format;
    if (IsEqualGUID(major, MFMediaType_Video)) {
      RETURN_IF_FAILED(BuildVideo(subtype, userData, &header, &format));
    } else if (IsEqualGUID(major, MFMediaType_Audio)) {
      RETURN_IF_FAILED(BuildAudio(subtype, userData, &header, &format));
    } else {
      header.bFixedSizeSamples = TRUE;
      header.lSampleSize = 1;
    }
    return VxNewAmMediaType(header, format.data(), static_cast<ULONG>(format.size()), out);
  }

  HRESULT BuildVideo(const GUID& subtype, const std::vector<BYTE>& userData, AM_MEDIA_TYPE* header,
                     std::vector<BYTE>* format) {
    VIDEOINFOHEADER2 vih{};
    UINT32 width = 0;
    UINT32 height = 0;
    UINT64 packed = 0;
    if (SUCCEEDED(GetUINT64(MF_MT_FRAME_SIZE, &packed))) Unpack(packed, &width, &height);
    // A RECT and a BITMAPINFOHEADER hold signed 32-bit sizes.
    if (width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) width = height = 0;
    vih.rcSource = RECT{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
    vih.rcTarget = vih.rcSource;
    vih.dwBitRate = U32Or(MF_MT_AVG_BITRATE, 0);

    UINT32 rateNum = 0;
    UINT32 rateDen = 0;
    if (SUCCEEDED(GetUINT64(MF_MT_FRAME_RATE, &packed))) Unpack(packed, &rateNum, &rateDen);
    if (rateNum && rateDen) {
      // Rounded to the nearest 100 ns: 30000/1001 gives 333667.
      vih.AvgTimePerFrame = static_cast<REFERENCE_TIME>(
          (static_cast<uint64_t>(rateDen) * kUnitsPerSecond + rateNum / 2) / rateNum);
    }

    UINT32 parX = 1;
    UINT32 parY = 1;
    if (SUCCEEDED(GetUINT64(MF_MT_PIXEL_ASPECT_RATIO, &packed))) {
      Unpack(packed, &parX, &parY);
      if (!parX || !parY) parX = parY = 1;
    }
    if (width && height) {
      VxPictureAspect(width, height, parX, parY, &vih.dwPictAspectRatioX, &vih.dwPictAspectRatioY);
    }

    const bool fourcc = VxIsFourCCSubtype(subtype);
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = static_cast<LONG>(width);
    vih.bmiHeader.biHeight = static_cast<LONG>(height);
    vih.bmiHeader.biPlanes = 1;
    vih.bmiHeader.biBitCount = fourcc ? BitCountOf(subtype.Data1) : 24;
    vih.bmiHeader.biCompression = fourcc ? subtype.Data1 : 0;

    BOOL compressed = TRUE;
    IsCompressedFormat(&compressed);
    header->bTemporalCompression = compressed;
    // Sizes are fixed only for a type that says it is not compressed at all.
    const bool uncompressed = U32Or(MF_MT_COMPRESSED, 1) == 0;
    if (uncompressed) {
      const uint64_t image = static_cast<uint64_t>(width) * height * vih.bmiHeader.biBitCount / 8;
      vih.bmiHeader.biSizeImage = image > 0xFFFFFFFFull ? 0 : static_cast<DWORD>(image);
      header->bFixedSizeSamples = TRUE;
      header->lSampleSize = vih.bmiHeader.biSizeImage;
    } else {
      header->bFixedSizeSamples = FALSE;
      header->lSampleSize = 0;
    }

    header->formattype = FORMAT_VideoInfo2;
    format->resize(sizeof(vih) + userData.size());
    std::memcpy(format->data(), &vih, sizeof(vih));
    if (!userData.empty()) {
      std::memcpy(format->data() + sizeof(vih), userData.data(), userData.size());
    }
    return S_OK;
  }

  HRESULT BuildAudio(const GUID& subtype, const std::vector<BYTE>& userData, AM_MEDIA_TYPE* header,
                     std::vector<BYTE>* format) {
    // cbSize is 16 bits: configuration data beyond that cannot be described.
    if (userData.size() > 0xFFFF) return MF_E_INVALIDMEDIATYPE;
    auto word = [](UINT32 v) { return v > 0xFFFF ? WORD{0} : static_cast<WORD>(v); };

    WAVEFORMATEX wfx{};
    wfx.wFormatTag = VxIsFourCCSubtype(subtype) && subtype.Data1 <= 0xFFFF
                         ? static_cast<WORD>(subtype.Data1)
                         : WORD{0};
    wfx.nChannels = word(U32Or(MF_MT_AUDIO_NUM_CHANNELS, 0));
    wfx.nSamplesPerSec = U32Or(MF_MT_AUDIO_SAMPLES_PER_SECOND, 0);
    wfx.wBitsPerSample = word(U32Or(MF_MT_AUDIO_BITS_PER_SAMPLE, 0));
    wfx.nBlockAlign = word(U32Or(MF_MT_AUDIO_BLOCK_ALIGNMENT,
                                 static_cast<UINT32>(wfx.nChannels) * wfx.wBitsPerSample / 8));
    const uint64_t avg = static_cast<uint64_t>(wfx.nSamplesPerSec) * wfx.nBlockAlign;
    wfx.nAvgBytesPerSec =
        U32Or(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, avg > 0xFFFFFFFFull ? 0 : static_cast<UINT32>(avg));
    wfx.cbSize = static_cast<WORD>(userData.size());

    const bool pcm =
        IsEqualGUID(subtype, MFAudioFormat_PCM) || IsEqualGUID(subtype, MFAudioFormat_Float);
    header->bTemporalCompression = FALSE;
    header->bFixedSizeSamples = pcm ? TRUE : FALSE;
    header->lSampleSize = pcm ? wfx.nBlockAlign : 0;

    header->formattype = FORMAT_WaveFormatEx;
    format->resize(sizeof(wfx) + userData.size());
    std::memcpy(format->data(), &wfx, sizeof(wfx));
    if (!userData.empty()) {
      std::memcpy(format->data() + sizeof(wfx), userData.data(), userData.size());
    }
    return S_OK;
  }

  VxMutex m_lock;
  AM_MEDIA_TYPE* m_fixed GUARDED_BY(m_lock) = nullptr;
  bool m_fixedHandedOut GUARDED_BY(m_lock) = false;  // m_fixed itself is out
  std::vector<AM_MEDIA_TYPE*> m_handedOut GUARDED_BY(m_lock);
};

}  // namespace

HRESULT MFCreateMediaType(IMFMediaType** ppMFType) {
  if (!ppMFType) return E_POINTER;
  *ppMFType = new (std::nothrow) MediaType();
  return *ppMFType ? S_OK : E_OUTOFMEMORY;
}

HRESULT VxNewAmMediaType(const AM_MEDIA_TYPE& header, const BYTE* format, ULONG cbFormat,
                         AM_MEDIA_TYPE** out) {
  *out = nullptr;
  auto* mt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (!mt) return E_OUTOFMEMORY;
  *mt = header;
  mt->cbFormat = 0;
  mt->pbFormat = nullptr;
  if (cbFormat) {
    mt->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(cbFormat));
    if (!mt->pbFormat) {
      CoTaskMemFree(mt);
      return E_OUTOFMEMORY;
    }
    if (format) {
      std::memcpy(mt->pbFormat, format, cbFormat);
    } else {
      std::memset(mt->pbFormat, 0, cbFormat);
    }
    mt->cbFormat = cbFormat;
  }
  mt->pUnk = ShareReference(mt->pUnk);
  *out = mt;
  return S_OK;
}

HRESULT VxSetMediaTypeRepresentation(IMFMediaType* type, const AM_MEDIA_TYPE* representation) {
  if (!type) return E_POINTER;
  auto* ours = dynamic_cast<MediaType*>(type);
  if (!ours) return E_INVALIDARG;
  return ours->SetFixedRepresentation(representation);
}

HRESULT VxAdoptMediaTypeRepresentation(IMFMediaType* type, AM_MEDIA_TYPE* representation) {
  auto* ours = type ? dynamic_cast<MediaType*>(type) : nullptr;
  if (!ours || !representation || (representation->cbFormat && !representation->pbFormat)) {
    FreeAmMediaType(representation);
    return type ? E_INVALIDARG : E_POINTER;
  }
  ours->AdoptFixedRepresentation(representation);
  return S_OK;
}
