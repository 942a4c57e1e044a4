// GetStreamMediaType: the DirectShow media type of one reader stream, built
// from the reader's AM_MEDIA_TYPE representation, or from the type's
// attributes where the reader gives no representation. DV video is offered
// in the VIDEOINFOHEADER form that DV decoders accept, so its
// VIDEOINFOHEADER2 block is rewritten; every other stream's type is copied
// as the reader gives it.
//
// Threads: whoever asks a pin for its media type (negotiation threads). No
// lock: the reader is only asked for types here, and the result goes into
// storage the calling pin owns.
#include <cstring>

#include "filter/media_type_from_attributes.h"
#include "filter/vx_source_reader.h"
#include "platform/com/com_ptr.h"

namespace {

// Moves the fields both layouts share from a VIDEOINFOHEADER2 block into a
// VIDEOINFOHEADER: the rectangles, the rates, the frame time and the bitmap
// header. Interlace, copy-protection, aspect-ratio and control fields have
// no place in the older form, and nothing after bmiHeader (a palette or
// bit masks) is carried.
void ConvertVideoInfo2(const BYTE* block, VIDEOINFOHEADER* out) {
  VIDEOINFOHEADER2 in;
  std::memcpy(&in, block, sizeof(in));  // the block need not be aligned
  out->rcSource = in.rcSource;
  out->rcTarget = in.rcTarget;
  out->dwBitRate = in.dwBitRate;
  out->dwBitErrorRate = in.dwBitErrorRate;
  out->AvgTimePerFrame = in.AvgTimePerFrame;
  out->bmiHeader = in.bmiHeader;
}

// The largest sample the type tells of, 0 when it tells of none. A type of
// fixed-size samples says their size, whatever reader made it; the largest
// of a variable-size stream is this platform's reader's own word.
DWORD LargestSampleOf(IMFMediaType* type) {
  DWORD cbLargest = 0;
  UINT32 fixed = 0;
  UINT32 cbSample = 0;
  if (SUCCEEDED(type->GetUINT32(MF_MT_FIXED_SIZE_SAMPLES, &fixed)) && fixed &&
      SUCCEEDED(type->GetUINT32(MF_MT_SAMPLE_SIZE, &cbSample))) {
    cbLargest = cbSample;
  }
  UINT32 cbIndexed = 0;
  if (SUCCEEDED(type->GetUINT32(VX_MT_LARGEST_SAMPLE_SIZE, &cbIndexed)) && cbIndexed > cbLargest)
    cbLargest = cbIndexed;
  return cbLargest;
}

}  // namespace

HRESULT VXSourceReader::GetStreamMediaType(DWORD dwStreamIndex, CMediaType* pmt,
                                           DWORD* pcbLargestSample) {
  if (pcbLargestSample) *pcbLargestSample = 0;
  if (!pmt) return E_POINTER;
  if (!m_pReader) return MF_E_NOT_INITIALIZED;

  // A pin that has switched streams reads its stream by index; the DV
  // flag of the first video stream is the filter's, set by Load.
  const DWORD dwReaderStream = ReadStreamOf(dwStreamIndex);
  bool dvVideo = m_bDVVideo && dwStreamIndex == m_dwVideoStream;
  if (dwReaderStream != dwStreamIndex) {
    // No lock: a pin asks with its own type lock held, which a switch
    // takes under m_csReader.
    const LONG lEntry = ServedOf(dwStreamIndex).lEntry.load();
    dvVideo = lEntry >= 0 && m_streams[static_cast<size_t>(lEntry)].bDV;
  }
  return BuildStreamMediaType(dwReaderStream, dvVideo, pmt, pcbLargestSample);
}

HRESULT VXSourceReader::BuildStreamMediaType(DWORD dwStreamIndex, bool dvVideo, CMediaType* pmt,
                                             DWORD* pcbLargestSample) {
  if (pcbLargestSample) *pcbLargestSample = 0;
  if (!pmt) return E_POINTER;
  if (!m_pReader) return MF_E_NOT_INITIALIZED;
  // DV asks for the current type: that is the one the reader delivers, and
  // the one whose representation carries the VIDEOINFOHEADER2 to convert.
  ComPtr<IMFMediaType> type;
  HRESULT hr = dvVideo ? m_pReader->GetCurrentMediaType(dwStreamIndex, type.put())
                       : m_pReader->GetNativeMediaType(dwStreamIndex, 0, type.put());
  if (FAILED(hr)) return hr;
  if (!type) return E_UNEXPECTED;
  if (pcbLargestSample) *pcbLargestSample = LargestSampleOf(type.get());

  // The reader's representation, or where it has none (E_NOTIMPL) the type
  // built from the attributes; the DV rewrite applies to either.
  CMediaType got;
  AmMediaTypeSource source = AmMediaTypeSource::None;
  hr = StreamAmMediaType(type.get(), &got, &source);
  if (FAILED(hr) || source == AmMediaTypeSource::None) return hr;

  if (!dvVideo) {
    *pmt = got;
    return hr;
  }
  VIDEOINFOHEADER vih;
  std::memset(&vih, 0, sizeof(vih));
  AM_MEDIA_TYPE mt;
  std::memset(&mt, 0, sizeof(mt));
  // A VIDEOINFOHEADER2 is rewritten; a type built from the attributes may
  // already be a VIDEOINFOHEADER, of which the same fields are kept. Any
  // other DV representation yields the all-zero type: the pin caches
  // nothing real from it (its major type is GUID_NULL) and asks again next
  // time.
  const bool videoInfo2 = IsEqualGUID(got.formattype, FORMAT_VideoInfo2);
  const bool builtVideoInfo =
      source == AmMediaTypeSource::Attributes && IsEqualGUID(got.formattype, FORMAT_VideoInfo);
  if (videoInfo2 || builtVideoInfo) {
    // A block too short for the whole structure is not read at all; the
    // type still declares an (all-zero) VIDEOINFOHEADER.
    if (videoInfo2 && got.cbFormat >= sizeof(VIDEOINFOHEADER2) && got.pbFormat) {
      ConvertVideoInfo2(got.pbFormat, &vih);
    } else if (builtVideoInfo && got.cbFormat >= sizeof(VIDEOINFOHEADER) && got.pbFormat) {
      std::memcpy(&vih, got.pbFormat, sizeof(vih));
    }
    mt.majortype = got.majortype;
    mt.subtype = got.subtype;
    mt.bFixedSizeSamples = got.bFixedSizeSamples;
    mt.bTemporalCompression = got.bTemporalCompression;
    mt.lSampleSize = got.lSampleSize;
    mt.formattype = FORMAT_VideoInfo;
    mt.pUnk = got.pUnk;
    mt.cbFormat = sizeof(VIDEOINFOHEADER);
    mt.pbFormat = reinterpret_cast<BYTE*>(&vih);
  }
  // The deep copy gives the target a block of its own and a reference on
  // pUnk; the locals can go right after.
  *pmt = mt;
  return hr;
}
