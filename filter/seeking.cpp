// Seeking on the shared reader. Both pins read one reader, so a change of
// position belongs to the filter: the first pin to seek becomes the seek
// master and only its requests move the reader; the other pin's segment is
// overwritten to match. A change of stop, through either pin, goes into the
// shared segment and the other pin likewise. Stopping and restarting the
// workers around these, and which pin's request moves the reader when, is
// decided by the pins (VXSourcePin::ChangePositions, pin_seeking.cpp).
//
// Threads: the application or graph thread seeking through a pin, which
// holds that pin's m_csSeeking and the state lock; SeekStream takes
// m_csReader for its whole run and never takes the other pin's m_csSeeking,
// which that pin's own seek may hold while it waits here (the lock order is
// beside VXSourcePin::m_csSeeking).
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

  // The reader is never asked to go beyond the known end; the filter's
  // segment keeps the start as requested, so sample times stay relative to
  // it.
  REFERENCE_TIME rtPosition = 0;
  REFERENCE_TIME rtSegmentStop = 0;
  SeekSegment(rtStart, rtStop, &rtPosition, &rtSegmentStop);

  BOOL bSeekable = FALSE;
  HRESULT hr = IsSeekable(&bSeekable);
  if (FAILED(hr) || !bSeekable) return hr;

  PROPVARIANT var;
  PropVariantInit(&var);
  var.vt = VT_I8;
  var.hVal.QuadPart = rtPosition;
  hr = m_pReader->SetCurrentPosition(GUID_NULL, var);
  if (FAILED(hr)) return hr;

  // The other pin now reads from the new position, and its end test must
  // measure from there.
  if (dwStreamIndex == m_dwVideoStream && m_pAudioPin)
    m_pAudioPin->SetSegment(rtPosition, rtSegmentStop);
  if (dwStreamIndex == m_dwAudioStream && m_pVideoPin)
    m_pVideoPin->SetSegment(rtPosition, rtSegmentStop);

  m_bVideoDone = FALSE;
  m_bAudioDone = FALSE;
  // The reader has moved: a switch's drop point means nothing at the new
  // position.
  for (VXServedStream& served : m_served) served.bSwitchDrop = FALSE;
  return hr;
}

// A seek past the known end puts the reader at the end, and a segment
// from there to an earlier stop would announce an end before its start:
// both pins announce one segment that begins where the reader went and
// ends there at the earliest.
void VXSourceReader::SeekSegment(REFERENCE_TIME rtStart, REFERENCE_TIME rtStop,
                                 REFERENCE_TIME* prtSegmentStart,
                                 REFERENCE_TIME* prtSegmentStop) const {
  const REFERENCE_TIME rtDuration = m_rtFileDuration.load();
  const REFERENCE_TIME rtPosition = (rtDuration > 0 && rtStart > rtDuration) ? rtDuration : rtStart;
  *prtSegmentStart = rtPosition;
  *prtSegmentStop = rtStop < rtPosition ? rtPosition : rtStop;
}

BOOL VXSourceReader::IgnoresSeeksFrom(DWORD dwStreamIndex) {
  CAutoLock lock(&m_csReader);
  return m_pReader && m_dwSeekStream != 0 && m_dwSeekStream != dwStreamIndex ? TRUE : FALSE;
}

// The stop belongs to the shared segment as the start does, so a change of
// it through either pin reaches both: otherwise the joint end would come at
// the old stop while the NewSegments announce the new one.
HRESULT VXSourceReader::SetSegmentStop(DWORD dwStreamIndex, REFERENCE_TIME rtStop) {
  CAutoLock lock(&m_csReader);
  if (!m_pReader) return MF_E_NOT_INITIALIZED;
  // A stream already past the old stop may not be past a later one; if it
  // is, its next read says so again. An earlier stop leaves the flags: a
  // stream past the old stop is past the new one too.
  if (rtStop > m_rtSeekStop) {
    m_bVideoDone = FALSE;
    m_bAudioDone = FALSE;
  }
  m_rtSeekStop = rtStop;
  if (VXSourcePin* pOther = OtherPin(dwStreamIndex)) pOther->SetSegmentStop(rtStop);
  return S_OK;
}

VXSourcePin* VXSourceReader::OtherPin(DWORD dwStreamIndex) const {
  if (dwStreamIndex == m_dwVideoStream) return m_pAudioPin;
  if (dwStreamIndex == m_dwAudioStream) return m_pVideoPin;
  return nullptr;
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
