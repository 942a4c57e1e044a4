// Sample reading: the only path by which media data reaches a pin. Each
// pin's worker thread calls ReadStreamSample from FillBuffer; the filter
// reads the next sample of that stream from the one shared reader and
// copies its flags, segment-relative times, any new media type and its
// bytes into the media sample.
//
// Threads: the two workers, serialised by m_csReader, which is held for
// the whole of every read (drops and drains included); under it a read
// takes only leaf locks: the pin's connection-type lock for a format change
// and the reader's own (the lock order is beside VXSourcePin::m_csSeeking).
// After the read, with no lock held, the pacer may
// hold a worker that has run too far ahead of the other (stream_pacing.h). This is the hot path:
// per sample it allocates nothing and copies the bytes once; only a format change copies a type.
// Sample times come from the file and the segment start from the caller,
// so every sum and difference of them saturates instead of overflowing.
#include <algorithm>
#include <cstring>

#include "filter/media_type_from_attributes.h"
#include "filter/vx_source_reader.h"
#include "pins/vx_source_pin.h"
#include "platform/com/com_ptr.h"
#include "platform/com/reference_time.h"

namespace {

// Assumed, for the audio drop test only, when a sample reports no duration.
constexpr REFERENCE_TIME kDefaultAudioDuration = 5'000'000;  // 0.5 s
// While the video pin is unconnected, a video sample is drained only once
// the audio runs more than this ahead of the last one drained.
constexpr REFERENCE_TIME kVideoDrainGap = 1'000'000;  // 0.1 s

BOOL AttributeIsSet(IMFSample* sample, REFGUID key) {
  UINT32 value = 0;
  return SUCCEEDED(sample->GetUINT32(key, &value)) && value == 1 ? TRUE : FALSE;
}

}  // namespace

HRESULT VXSourceReader::ReadStreamSample(DWORD dwStreamIndex, DWORD* pdwStreamFlags,
                                         IMediaSample* pSample,
                                         std::atomic<REFERENCE_TIME>* prtRelativeStart) {
  if (!pdwStreamFlags || !pSample || !prtRelativeStart) return E_POINTER;
  VXStreamPacer::Read read;
  const HRESULT hr =
      ReadStreamSampleLocked(dwStreamIndex, pdwStreamFlags, pSample, prtRelativeStart, &read);
  if (FAILED(hr) || hr == S_FALSE || (*pdwStreamFlags & MF_SOURCE_READERF_ENDOFSTREAM)) {
    read.bEnded = TRUE;
  }
  if (read.bSample) read.bDiscontinuity = pSample->IsDiscontinuity() == S_OK ? TRUE : FALSE;
  // The sample waits here, filled, while this worker is too far ahead of
  // the other: outside m_csReader, which the other needs to catch up.
  const bool video = dwStreamIndex == m_dwVideoStream;
  CSourceStream* pVideo = m_pVideoPin;
  CSourceStream* pAudio = m_pAudioPin;
  m_pacer.Paced(video ? VXStreamPacer::kVideo : VXStreamPacer::kAudio, video ? pVideo : pAudio,
                video ? pAudio : pVideo, read);
  return hr;
}

HRESULT VXSourceReader::ReadStreamSampleLocked(DWORD dwStreamIndex, DWORD* pdwStreamFlags,
                                               IMediaSample* pSample,
                                               std::atomic<REFERENCE_TIME>* prtRelativeStart,
                                               VXStreamPacer::Read* pRead) {
  // Declared before the lock, so the reader's sample (and with it the
  // packet memory it may free) is released after the lock: no other read
  // waits for that.
  ComPtr<IMFSample> sample;
  ComPtr<IMFSample> drained;
  CAutoLock lock(&m_csReader);
  if (!m_pReader) return MF_E_NOT_INITIALIZED;

  HRESULT hr = S_OK;
  LONGLONG llTimestamp = 0;
  DWORD dwActualStream = 0;
  // The reader's stream the pin serves: its selector, or the stream a
  // switch chose.
  const DWORD dwReadStream = ReadStreamOf(dwStreamIndex);
  VXServedStream& served = ServedOf(dwStreamIndex);

  if (dwStreamIndex == m_dwVideoStream) {
    hr = m_pReader->ReadSample(dwReadStream, 0, &dwActualStream, pdwStreamFlags, &llTimestamp,
                               sample.put());
    // Whatever a failed read left in its out parameter is not a sample.
    if (FAILED(hr)) sample.reset();
  } else {
    // After a seek the reader lands near, not on, the start: drop every
    // audio sample that ends before it, all under the one lock. Each pass
    // overwrites the caller's flags, so flags of a dropped sample (a format
    // change among them) are lost with it; its discontinuity is not: a
    // dropped sample that was one (the first after a seek) hands the mark on
    // to the next audio sample delivered, even across a read that gives way
    // in between, so the decoder still learns that the stream jumped.
    for (;;) {
      if (sample && AttributeIsSet(sample.get(), MFSampleExtension_Discontinuity))
        m_bAudioMarkPending = TRUE;
      llTimestamp = 0;
      hr = m_pReader->ReadSample(dwReadStream, 0, &dwActualStream, pdwStreamFlags, &llTimestamp,
                                 sample.put());
      if (FAILED(hr)) sample.reset();
      if (FAILED(hr) || !sample) break;

      LONGLONG llDuration = 0;
      if (FAILED(sample->GetSampleDuration(&llDuration))) llDuration = kDefaultAudioDuration;
      const REFERENCE_TIME rtEnd = SaturatingAdd(llTimestamp, llDuration);

      // Nothing else reads the video stream while its pin is unconnected
      // (it has no worker), so keep the reader from piling video up behind
      // the audio: one drain read per audio read at most.
      if (m_pVideoPin && !m_pVideoPin->IsConnected() &&
          SaturatingSubtract(llTimestamp, m_rtVideoDrainTime) > kVideoDrainGap) {
        DWORD dwDrainStream = 0;
        DWORD dwDrainFlags = 0;
        LONGLONG llDrainTime = 0;
        if (SUCCEEDED(m_pReader->ReadSample(ReadStreamOf(m_dwVideoStream), 0, &dwDrainStream,
                                            &dwDrainFlags, &llDrainTime, drained.put()))) {
          m_rtVideoDrainTime = llDrainTime;
        }
      }

      // After a switch of stream, what the old stream delivered is not
      // delivered again from the new one: a sample ending by then goes.
      if (served.bSwitchDrop && rtEnd <= served.rtSwitchEnd) continue;
      if (rtEnd >= m_rtSeekStart) break;
    }
  }

  const REFERENCE_TIME rtRelative = SaturatingSubtract(llTimestamp, m_rtSeekStart);
  prtRelativeStart->store(rtRelative, std::memory_order_relaxed);

  if (!sample) return hr;
  pRead->bSample = TRUE;
  pRead->rtTime = rtRelative;

  CopySampleProperties(dwStreamIndex, *pdwStreamFlags, sample.get(), pSample);
  if (dwStreamIndex != m_dwVideoStream && m_bAudioMarkPending) {
    pSample->SetDiscontinuity(TRUE);
    m_bAudioMarkPending = FALSE;
  }
  // The first sample of a stream switched to: downstream learns of the jump
  // and, where the type differs, of the new type (already on the
  // connection, which QueryAccept allowed). Video starts at a key frame
  // before the switch point, and what it shows up to there was shown from
  // the old stream: it is decoded, not shown (preroll). Frames come in
  // decoding order, so the test stays on until the next switch or seek.
  if (dwStreamIndex == m_dwVideoStream) {
    // Only after a switch: the duration is not asked for on every sample.
    if (served.bSwitchDrop) {
      LONGLONG llDuration = 0;
      if (FAILED(sample->GetSampleDuration(&llDuration))) llDuration = 0;
      if (SaturatingAdd(llTimestamp, llDuration) <= served.rtSwitchEnd) pSample->SetPreroll(TRUE);
    }
  } else {
    served.bSwitchDrop = FALSE;
  }
  if (served.bSwitchDiscontinuity) {
    pSample->SetDiscontinuity(TRUE);
    served.bSwitchDiscontinuity = FALSE;
  }
  if (served.bTypeChanged) {
    pSample->SetMediaType(&served.mtChanged);
    served.bTypeChanged = FALSE;
  }
  // A sample that does not fit the media sample would arrive empty or cut:
  // the stream fails instead, with the reason, and the sample goes nowhere.
  hr = CopySampleData(sample.get(), pSample);
  if (FAILED(hr)) return hr;
  hr = S_OK;

  if (rtRelative > m_rtSeekStop) {
    if (dwStreamIndex == m_dwVideoStream) {
      m_bVideoDone = TRUE;
    } else {
      m_bAudioDone = TRUE;
    }
    pRead->bEnded = TRUE;
  }

  // Both streams past the segment stop: the shared reader is done for this
  // segment, whichever pin asks next.
  if (m_bVideoDone && m_bAudioDone) {
    *pdwStreamFlags = MF_SOURCE_READERF_ENDOFSTREAM;
    hr = S_FALSE;
  }
  return hr;
}

HRESULT VXSourceReader::CopySampleProperties(DWORD dwStreamIndex, DWORD dwStreamFlags,
                                             IMFSample* pMFSample, IMediaSample* pSample) {
  m_csReader.AssertHeld();
  pSample->SetDiscontinuity(AttributeIsSet(pMFSample, MFSampleExtension_Discontinuity));
  pSample->SetSyncPoint(AttributeIsSet(pMFSample, MFSampleExtension_CleanPoint));

  LONGLONG llTime = 0;
  if (SUCCEEDED(pMFSample->GetSampleTime(&llTime))) {
    LONGLONG llDuration = 0;
    const bool bHasDuration = SUCCEEDED(pMFSample->GetSampleDuration(&llDuration));
    if (!bHasDuration) llDuration = 0;
    REFERENCE_TIME rtStart = SaturatingSubtract(llTime, m_rtSeekStart);
    REFERENCE_TIME rtEnd = SaturatingSubtract(SaturatingAdd(llTime, llDuration), m_rtSeekStart);
    // An audio sample without a duration that the drop test kept reaches the
    // segment start by that test's rule: it goes with its start time.
    const bool bKeptAudio = !bHasDuration && dwStreamIndex != m_dwVideoStream;
    if (rtEnd < 0 && !bKeptAudio) {
      // Wholly before the segment: downstream decodes it but shows nothing.
      pSample->SetTime(nullptr, nullptr);
      pSample->SetPreroll(TRUE);
    } else if (rtEnd == rtStart) {
      pSample->SetTime(&rtStart, nullptr);
    } else {
      pSample->SetTime(&rtStart, &rtEnd);
    }
  }

  if (dwStreamFlags & MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED) {
    // The new type goes on the connection and on this one sample, as the
    // reader gives it (or, with no representation, as its attributes tell
    // it); m_mtStream stays what was negotiated.
    ComPtr<IMFMediaType> type;
    if (FAILED(m_pReader->GetCurrentMediaType(ReadStreamOf(dwStreamIndex), type.put())))
      return S_OK;
    CMediaType copy;
    AmMediaTypeSource source = AmMediaTypeSource::None;
    if (FAILED(StreamAmMediaType(type.get(), &copy, &source)) ||
        source == AmMediaTypeSource::None) {
      return S_OK;
    }

    VXSourcePin* pPin = nullptr;
    if (dwStreamIndex == m_dwVideoStream) {
      pPin = m_pVideoPin;
    } else if (dwStreamIndex == m_dwAudioStream) {
      pPin = m_pAudioPin;
    }
    // The framework's SetMediaType takes only the pin's connection-type
    // lock, never the state lock a stopping graph holds while it waits for
    // this worker.
    if (pPin) pPin->SetMediaType(&copy);
    pSample->SetMediaType(&copy);
  }
  return S_OK;
}

HRESULT VXSourceReader::CopySampleData(IMFSample* pMFSample, IMediaSample* pSample) {
  m_csReader.AssertHeld();
  // A negative size from a broken sample must not pass the unsigned test
  // below as a huge buffer.
  const DWORD cbSize = static_cast<DWORD>(std::max<LONG>(pSample->GetSize(), 0));

  // Only a buffer and a pointer that were actually handed out are used; when
  // either cannot be had, the media sample stays as it came.
  ComPtr<IMFMediaBuffer> buffer;
  if (FAILED(pMFSample->ConvertToContiguousBuffer(buffer.put())) || !buffer) return S_OK;

  BYTE* pData = nullptr;
  DWORD cbMax = 0;
  DWORD cbCurrent = 0;
  const bool locked = SUCCEEDED(buffer->Lock(&pData, &cbMax, &cbCurrent));
  if (!locked) {
    pData = nullptr;
    cbCurrent = 0;
  }

  HRESULT hr = S_OK;
  if (cbCurrent <= cbSize) {
    BYTE* pTarget = nullptr;
    if (SUCCEEDED(pSample->GetPointer(&pTarget)) && pTarget) {
      pSample->SetActualDataLength(static_cast<LONG>(cbCurrent));
      if (cbCurrent > 0 && pData) std::memcpy(pTarget, pData, cbCurrent);
    }
  } else {
    // Left as it came, the media sample would go downstream empty and the
    // frame would be lost without a word.
    hr = VFW_E_BUFFER_OVERFLOW;
  }

  if (locked) buffer->Unlock();
  return hr;
}
