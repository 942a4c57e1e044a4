// IAMStreamSelect of VXSourceReader: the list of the file's video and audio
// streams, what each pin serves, and the switch of a pin to another stream
// of its kind. Each pin serves one stream; the first of each kind is served
// after Load. A switch while the filter runs or is paused flushes that pin
// alone and its new stream goes on from where the old one's delivered
// samples ended (the pin's protocol, VXSourcePin::ServeStream).
//
// Threads: application threads, under the filter's state lock; the switch
// itself runs under m_csReader with the pin's worker stopped.
#include <cstdio>
#include <cstring>
#include <string>

#include "filter/vx_source_reader.h"
#include "pins/vx_source_pin.h"
#include "platform/com/com.h"
#include "platform/com/reference_time.h"
#include "platform/mf/propvariant.h"
#include "platform/win32/locale_name.h"

namespace {

constexpr DWORD kVideoGroup = 0;
constexpr DWORD kAudioGroup = 1;

// Wave format tags that audio subtypes carry in their first field.
struct AudioTag {
  DWORD tag;
  const char* name;
};
constexpr AudioTag kAudioTags[] = {
    {0x0001, "PCM"},  {0x0003, "float PCM"}, {0x0050, "MPEG audio"}, {0x0055, "MP3"},
    {0x1610, "AAC"},  {0x1600, "AAC"},       {0x2000, "AC-3"},       {0x2001, "DTS"},
    {0xF1AC, "FLAC"}, {0x704F, "Opus"},
};

// A short codec name from a media subtype: the FourCC of FourCC-based video
// subtypes, the name of a known wave format tag, else the first field in
// hexadecimal.
std::string CodecName(const GUID& subtype) {
  if (IsEqualGUID(subtype, MFAudioFormat_Dolby_AC3)) return "AC-3";
  if (IsEqualGUID(subtype, MFAudioFormat_Dolby_DDPlus)) return "E-AC-3";
  if (IsEqualGUID(subtype, MFVideoFormat_MPEG2)) return "MPEG-2";
  // {XXXXXXXX-0000-0010-8000-00AA00389B71}: a FourCC or a wave format tag.
  constexpr BYTE kBaseTail[8] = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  if (subtype.Data2 == 0x0000 && subtype.Data3 == 0x0010 &&
      std::memcmp(subtype.Data4, kBaseTail, sizeof(kBaseTail)) == 0) {
    for (const AudioTag& tag : kAudioTags) {
      if (tag.tag == subtype.Data1) return tag.name;
    }
    std::string fourcc;
    for (int i = 0; i < 4; ++i) {
      const char c = static_cast<char>((subtype.Data1 >> (8 * i)) & 0xFF);
      if (c < 0x20 || c > 0x7E) {
        fourcc.clear();
        break;
      }
      fourcc += c;
    }
    if (!fourcc.empty()) return fourcc;
  }
  char hex[16];
  std::snprintf(hex, sizeof(hex), "0x%08X", static_cast<unsigned>(subtype.Data1));
  return hex;
}

// A string attribute of a stream, empty when the reader has none.
std::basic_string<WCHAR> StreamText(IMFSourceReader* reader, DWORD stream, REFGUID key) {
  PROPVARIANT var;
  PropVariantInit(&var);
  std::basic_string<WCHAR> text;
  if (SUCCEEDED(reader->GetPresentationAttribute(stream, key, &var)) && var.vt == VT_LPWSTR &&
      var.pwszVal) {
    text = var.pwszVal;
  }
  PropVariantClear(&var);
  return text;
}

bool StreamFlag(IMFSourceReader* reader, DWORD stream, REFGUID key) {
  PROPVARIANT var;
  PropVariantInit(&var);
  ULONG value = 0;
  const bool set = SUCCEEDED(reader->GetPresentationAttribute(stream, key, &var)) &&
                   SUCCEEDED(PropVariantToUInt32(var, &value)) && value != 0;
  PropVariantClear(&var);
  return set;
}

void Append(std::basic_string<WCHAR>* out, const std::string& ascii) {
  for (const char c : ascii) out->push_back(static_cast<WCHAR>(static_cast<unsigned char>(c)));
}

}  // namespace

void VXSourceReader::FindStreams() {
  m_streams.clear();
  for (VXServedStream& served : m_served) served.lEntry = -1;
  if (!m_pReader) return;

  std::vector<VXStreamEntry> video;
  std::vector<VXStreamEntry> audio;
  // Stream indices run from 0 until the reader names no more; a stream the
  // reader has no type for (subtitles, pictures, what it cannot describe)
  // is not one a pin could serve.
  for (DWORD index = 0;; ++index) {
    ComPtr<IMFMediaType> type;
    const HRESULT hr = m_pReader->GetNativeMediaType(index, 0, type.put());
    if (hr == MF_E_INVALIDSTREAMNUMBER) break;
    GUID major = GUID_NULL;
    GUID subtype = GUID_NULL;
    if (FAILED(hr) || !type || FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) ||
        FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype))) {
      continue;
    }
    const bool isVideo = IsEqualGUID(major, MFMediaType_Video);
    if (!isVideo && !IsEqualGUID(major, MFMediaType_Audio)) continue;
    std::vector<VXStreamEntry>& list = isVideo ? video : audio;

    VXStreamEntry entry;
    entry.dwReaderStream = index;
    entry.bVideo = isVideo ? TRUE : FALSE;
    entry.bDV = isVideo && IsEqualGUID(subtype, MFVideoFormat_DVSD) ? TRUE : FALSE;
    const std::basic_string<WCHAR> language = StreamText(m_pReader.get(), index, MF_SD_LANGUAGE);
    const std::basic_string<WCHAR> title = StreamText(m_pReader.get(), index, MF_SD_STREAM_NAME);
    entry.lcid = language.empty() ? 0 : LocaleNameToLCID(language.c_str(), 0);

    // "Audio 2: AAC, en, "Commentary", default": the number is the reader's
    // index of the stream, which on this platform is the file's.
    Append(&entry.strName,
           (isVideo ? "Video " : "Audio ") + std::to_string(index) + ": " + CodecName(subtype));
    if (!language.empty()) {
      Append(&entry.strName, ", ");
      entry.strName += language;
    }
    if (!title.empty()) {
      Append(&entry.strName, ", \"");
      entry.strName += title;
      Append(&entry.strName, "\"");
    }
    if (StreamFlag(m_pReader.get(), index, VX_SD_DEFAULT_STREAM))
      Append(&entry.strName, ", default");
    list.push_back(std::move(entry));
  }

  CAutoLock readerLock(&m_csReader);
  m_streams = std::move(video);
  const LONG firstAudio = static_cast<LONG>(m_streams.size());
  for (VXStreamEntry& entry : audio) m_streams.push_back(std::move(entry));
  // The pins read the first stream of each kind through their selectors, as
  // before any choice; only the reader's other streams of the two kinds are
  // let go, so that it queues nothing for them.
  m_served[0].lEntry = firstAudio > 0 ? 0 : -1;
  m_served[1].lEntry = static_cast<LONG>(m_streams.size()) > firstAudio ? firstAudio : -1;
  for (int group = 0; group < 2; ++group) {
    VXServedStream& served = m_served[group];
    served.dwReadStream.store(group == 0 ? m_dwVideoStream : m_dwAudioStream);
    served.bSwitchDrop = FALSE;
    served.bSwitchDiscontinuity = FALSE;
    served.bTypeChanged = FALSE;
  }
  for (LONG i = 0; i < static_cast<LONG>(m_streams.size()); ++i) {
    if (i != m_served[0].lEntry && i != m_served[1].lEntry)
      m_pReader->SetStreamSelection(m_streams[i].dwReaderStream, FALSE);
  }
}

DWORD VXSourceReader::ReadStreamOf(DWORD dwStreamIndex) const {
  if (dwStreamIndex == m_dwVideoStream) return m_served[0].dwReadStream.load();
  if (dwStreamIndex == m_dwAudioStream) return m_served[1].dwReadStream.load();
  return dwStreamIndex;
}

LONG VXSourceReader::ServedEntry(DWORD dwStreamIndex) {
  if (dwStreamIndex != m_dwVideoStream && dwStreamIndex != m_dwAudioStream) return -1;
  return ServedOf(dwStreamIndex).lEntry;
}

HRESULT VXSourceReader::GetEntryMediaType(LONG lEntry, CMediaType* pmt, DWORD* pcbLargestSample) {
  if (!m_pReader) return MF_E_NOT_INITIALIZED;
  if (lEntry < 0 || lEntry >= static_cast<LONG>(m_streams.size())) return E_INVALIDARG;
  const VXStreamEntry& entry = m_streams[static_cast<size_t>(lEntry)];
  return BuildStreamMediaType(entry.dwReaderStream, entry.bDV != FALSE, pmt, pcbLargestSample);
}

STDMETHODIMP VXSourceReader::Count(DWORD* pcStreams) {
  if (!pcStreams) return E_POINTER;
  CAutoLock stateLock(m_pLock);
  *pcStreams = static_cast<DWORD>(m_streams.size());
  return S_OK;
}

STDMETHODIMP VXSourceReader::Info(LONG lIndex, AM_MEDIA_TYPE** ppmt, DWORD* pdwFlags, LCID* plcid,
                                  DWORD* pdwGroup, WCHAR** ppszName, IUnknown** ppObject,
                                  IUnknown** ppUnk) {
  // Out parameters are cleared first, so a failure hands out nothing.
  if (ppmt) *ppmt = nullptr;
  if (ppszName) *ppszName = nullptr;
  if (ppObject) *ppObject = nullptr;
  if (ppUnk) *ppUnk = nullptr;
  CAutoLock stateLock(m_pLock);
  if (lIndex < 0 || lIndex >= static_cast<LONG>(m_streams.size())) return E_INVALIDARG;
  const VXStreamEntry& entry = m_streams[lIndex];

  AM_MEDIA_TYPE* pmt = nullptr;
  if (ppmt) {
    CMediaType mt;
    const HRESULT hr = GetEntryMediaType(lIndex, &mt, nullptr);
    if (FAILED(hr)) return hr;
    pmt = CreateMediaType(&mt);
    if (!pmt) return E_OUTOFMEMORY;
  }
  WCHAR* name = nullptr;
  if (ppszName) {
    const SIZE_T cb = (entry.strName.size() + 1) * sizeof(WCHAR);
    name = static_cast<WCHAR*>(CoTaskMemAlloc(cb));
    if (!name) {
      if (pmt) DeleteMediaType(pmt);
      return E_OUTOFMEMORY;
    }
    std::memcpy(name, entry.strName.c_str(), cb);
  }

  const LONG served = m_served[entry.bVideo ? 0 : 1].lEntry;
  if (pdwFlags)
    *pdwFlags = served == lIndex ? AMSTREAMSELECTINFO_ENABLED | AMSTREAMSELECTINFO_EXCLUSIVE : 0;
  if (plcid) *plcid = entry.lcid;
  if (pdwGroup) *pdwGroup = entry.bVideo ? kVideoGroup : kAudioGroup;
  if (ppmt) *ppmt = pmt;
  if (ppszName) *ppszName = name;
  return S_OK;
}

STDMETHODIMP VXSourceReader::Enable(LONG lIndex, DWORD dwFlags) {
  VXSourcePin* pPin = nullptr;
  {
    CAutoLock stateLock(m_pLock);
    if (lIndex < 0 || lIndex >= static_cast<LONG>(m_streams.size())) return E_INVALIDARG;
    // Each pin serves exactly one stream: neither every stream of a group
    // nor none of it can be served.
    if (dwFlags != AMSTREAMSELECTENABLE_ENABLE) return E_NOTIMPL;
    if (m_streams[lIndex].bVideo) {
      pPin = m_pVideoPin;
    } else {
      pPin = m_pAudioPin;
    }
    if (!pPin) return E_UNEXPECTED;
  }
  // The pin's protocol takes its seeking lock before the state lock, as a
  // seek does.
  return pPin->ServeStream(lIndex);
}

HRESULT VXSourceReader::SwitchServedStream(DWORD dwStreamIndex, LONG lEntry,
                                           REFERENCE_TIME rtDeliveredEnd,
                                           const CMediaType* pmtChanged) {
  m_csReader.AssertHeld();
  if (!m_pReader) return MF_E_NOT_INITIALIZED;
  VXServedStream& served = ServedOf(dwStreamIndex);
  if (lEntry < 0 || lEntry >= static_cast<LONG>(m_streams.size())) return E_INVALIDARG;
  const DWORD dwNew = m_streams[lEntry].dwReaderStream;
  const DWORD dwNone = MF_SOURCE_READER_INVALID_STREAM_INDEX;
  const LONG lOld = served.lEntry.load();
  const DWORD dwOld = lOld >= 0 ? m_streams[static_cast<size_t>(lOld)].dwReaderStream : dwNone;

  // The old stream goes first: the reader starts the one it selects next
  // where the stream of that kind let go had got to.
  if (dwOld != dwNone) {
    const HRESULT hr = m_pReader->SetStreamSelection(dwOld, FALSE);
    if (FAILED(hr)) return hr;
  }
  const HRESULT hr = m_pReader->SetStreamSelection(dwNew, TRUE);
  if (FAILED(hr)) {
    if (dwOld != dwNone) m_pReader->SetStreamSelection(dwOld, TRUE);
    return hr;
  }

  served.lEntry = lEntry;
  served.dwReadStream.store(dwNew);
  served.bSwitchDrop = rtDeliveredEnd != kNoDeliveredEnd ? TRUE : FALSE;
  served.rtSwitchEnd = SaturatingAdd(m_rtSeekStart, rtDeliveredEnd);
  served.bSwitchDiscontinuity = TRUE;
  served.bTypeChanged = pmtChanged ? TRUE : FALSE;
  if (pmtChanged) served.mtChanged = *pmtChanged;
  // The new stream has delivered nothing of the segment yet.
  if (dwStreamIndex == m_dwVideoStream) {
    m_bVideoDone = FALSE;
  } else {
    m_bAudioDone = FALSE;
  }
  return S_OK;
}
