// Seeking on the shared reader. Both pins read one reader, so a change of
// position belongs to the filter: the first pin to seek becomes the seek
// master and only its requests move the reader; the other pin's segment is
// overwritten to match.
//
// Threads: the application or graph thread seeking through a pin, which
// holds that pin's m_csSeeking; SeekStream takes m_csReader for its whole
// run (lock order: m_csSeeking, then m_csReader) and never takes the other
// pin's m_csSeeking, which that pin's own seek may hold while it waits here.
#include "filter/vx_source_reader.h"
#include "pins/vx_source_pin.h"

HRESULT VXSourceReader::SeekStream(DWORD dwStreamIndex, REFERENCE_TIME rtStart,
                                   REFERENCE_TIME rtStop) {
  CAutoLock lock(&m_csReader);
  if (!m_pReader) return MF_E_NOT_INITIALIZED;

  // Selectors are never 0, so 0 means nobody has sought yet.
  if (m_dwSeekStream == 0) m_dwSeekStream = dwStreamIndex;
  // The other pin's requests are accepted and change nothing: its worker
  // reads on from wherever the master put the reader.
  if (dwStreamIndex != m_dwSeekStream) return S_OK;

  m_rtSeekStart = rtStart;
  m_rtSeekStop = rtStop;

  // The reader is never asked to go beyond the known end; the segment keeps
  // the start as requested, so sample times stay relative to it.
  const REFERENCE_TIME rtDuration = m_rtFileDuration.load();
  const REFERENCE_TIME rtPosition = (rtDuration > 0 && rtStart > rtDuration) ? rtDuration : rtStart;

  BOOL bSeekable = FALSE;
  HRESULT hr = IsSeekable(&bSeekable);
  if (FAILED(hr) || !bSeekable) return hr;

  PROPVARIANT var;
  PropVariantInit(&var);
  var.vt = VT_I8;
  var.hVal = rtPosition;
  hr = m_pReader->SetCurrentPosition(GUID_NULL, var);
  if (FAILED(hr)) return hr;

  // The other pin's worker keeps running; it now reads from the new
  // position, and its end test must measure from there.
  if (dwStreamIndex == m_dwVideoStream && m_pAudioPin) m_pAudioPin->SetSegment(rtPosition, rtStop);
  if (dwStreamIndex == m_dwAudioStream && m_pVideoPin) m_pVideoPin->SetSegment(rtPosition, rtStop);

  m_bVideoDone = FALSE;
  m_bAudioDone = FALSE;
  return hr;
}

HRESULT VXSourceReader::IsSeekable(BOOL* pbSeekable) {
  if (!m_pReader) return MF_E_NOT_INITIALIZED;
  if (!pbSeekable) return E_POINTER;
  *pbSeekable = FALSE;

  PROPVARIANT var;
  PropVariantInit(&var);
  HRESULT hr = m_pReader->GetPresentationAttribute(
      MF_SOURCE_READER_MEDIASOURCE, MF_SOURCE_READER_MEDIASOURCE_CHARACTERISTICS, &var);
  if (FAILED(hr)) return hr;

  ULONG ulCharacteristics = 0;
  hr = PropVariantToUInt32(var, &ulCharacteristics);
  PropVariantClear(&var);
  if (FAILED(hr)) return hr;

  // A source that can seek only slowly is treated as not seekable: a seek
  // there would stall both workers behind m_csReader.
  *pbSeekable = (ulCharacteristics & MFMEDIASOURCE_CAN_SEEK) != 0 &&
                        (ulCharacteristics & MFMEDIASOURCE_HAS_SLOW_SEEK) == 0
                    ? TRUE
                    : FALSE;
  return hr;
}
