// VXSourceReader: the source filter. It owns the one source reader both
// output pins read from, the state the pins share (segment, end flags,
// stream selectors, duration cache) and the pins themselves.
//
// Threads: creation, Load, GetCurFile, negotiation and IMediaSeeking calls
// come on application / graph threads; each connected pin's worker thread
// calls ReadStreamSample. The order in which the filter's and the pins'
// locks nest is written once, beside the pin's m_csSeeking
// (pins/vx_source_pin.h).
#pragma once

#include <atomic>
#include <limits>
#include <string>
#include <vector>

#include "filter/stream_pacing.h"
#include "module/vx_source_filter.h"
#include "platform/com/com_ptr.h"
#include "platform/dshow/base_filter.h"
#include "platform/dshow/media_type.h"
#include "platform/dshow/source_stream.h"
#include "platform/mf/mfapi.h"
#include "platform/mf/mfreadwrite.h"
#include "platform/win32/critical_section.h"

class VXSourcePin;
class VXVideoSourcePin;
class VXAudioSourcePin;

class VXSourceReader : public CSource, public IFileSourceFilter, public IAMStreamSelect {
 public:
  // The class factory's creation function: null when the object cannot be
  // allocated (status untouched), else the object with MFStartup's result in
  // *phr, whatever it says.
  static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IFileSourceFilter
  STDMETHODIMP Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override;

  // IAMStreamSelect (stream_selection.cpp): every video and audio stream of
  // the file, video first then audio, each in the reader's order; group 0
  // video, 1 audio. Application threads; they take the state lock.
  STDMETHODIMP Count(DWORD* pcStreams) override;
  STDMETHODIMP Info(LONG lIndex, AM_MEDIA_TYPE** ppmt, DWORD* pdwFlags, LCID* plcid,
                    DWORD* pdwGroup, WCHAR** ppszName, IUnknown** ppObject,
                    IUnknown** ppUnk) override;
  STDMETHODIMP Enable(LONG lIndex, DWORD dwFlags) override;

  // One video or audio stream of the open file.
  struct VXStreamEntry {
    DWORD dwReaderStream = 0;  // its index in the reader
    BOOL bVideo = FALSE;
    BOOL bDV = FALSE;
    LCID lcid = 0;
    std::basic_string<WCHAR> strName;  // "Audio 2: AAC, en, \"Commentary\", default"
  };
  // The media type a pin serving list entry lEntry offers, as
  // GetStreamMediaType builds it. Negotiation and application threads.
  HRESULT GetEntryMediaType(LONG lEntry, CMediaType* pmt, DWORD* pcbLargestSample);
  // The list entry a pin (by its selector) serves, -1 for none.
  LONG ServedEntry(DWORD dwStreamIndex);
  // Makes entry lEntry the stream the pin of dwStreamIndex reads: the
  // reader's selection moves to it and, when rtDeliveredEnd is not
  // kNoDeliveredEnd, its first samples ending at or before that
  // segment-relative time are dropped; the first sample read carries the
  // discontinuity and, when given, pmtChanged. Called by the pin with its
  // worker stopped and m_csReader held.
  HRESULT SwitchServedStream(DWORD dwStreamIndex, LONG lEntry, REFERENCE_TIME rtDeliveredEnd,
                             const CMediaType* pmtChanged);
  static constexpr REFERENCE_TIME kNoDeliveredEnd = std::numeric_limits<REFERENCE_TIME>::min();

  // File loading.
  HRESULT SetFileMediaType(const AM_MEDIA_TYPE* pmt);
  HRESULT CreatePins();
  // The list of streams IAMStreamSelect offers, from the new reader; the
  // first of each kind is served. Called by CreatePins.
  void FindStreams();

  // Stream media types; no lock, called by a pin's GetMediaType.
  // With pcbLargestSample, also the size of the stream's largest sample from
  // the same type, where the reader knows it (a fixed sample size, or the
  // largest the container's index lists), else 0: the pin sizes its buffers
  // by it without asking the reader again.
  HRESULT GetStreamMediaType(DWORD dwStreamIndex, CMediaType* pmt,
                             DWORD* pcbLargestSample = nullptr);

  // Sample reading; worker threads: the read under m_csReader, then the
  // pacing of the two workers (stream_pacing.h) with no lock held.
  HRESULT ReadStreamSample(DWORD dwStreamIndex, DWORD* pdwStreamFlags, IMediaSample* pSample,
                           std::atomic<REFERENCE_TIME>* prtRelativeStart);
  HRESULT CopySampleProperties(DWORD dwStreamIndex, DWORD dwStreamFlags, IMFSample* pMFSample,
                               IMediaSample* pSample) REQUIRES(m_csReader);
  HRESULT CopySampleData(IMFSample* pMFSample, IMediaSample* pSample) REQUIRES(m_csReader);

  // Seeking; called by a pin's change of start while it holds its
  // m_csSeeking.
  HRESULT SeekStream(DWORD dwStreamIndex, REFERENCE_TIME rtStart, REFERENCE_TIME rtStop);
  // The one segment both pins play after a seek to (start, stop) that moves
  // the reader: from where the reader goes (the start, limited to the known
  // duration) to the stop, but never ending before it begins. SeekStream
  // mirrors it into the other pin; the requesting pin takes it too.
  void SeekSegment(REFERENCE_TIME rtStart, REFERENCE_TIME rtStop, REFERENCE_TIME* prtSegmentStart,
                   REFERENCE_TIME* prtSegmentStop) const;
  HRESULT IsSeekable(BOOL* pbSeekable);
  // Whether a change of start through this stream's pin is one the filter
  // ignores: a reader is open and the other stream is the seek master.
  BOOL IgnoresSeeksFrom(DWORD dwStreamIndex);
  // A change of stop through either pin: the filter's segment and the other
  // pin take it. Called by a pin's change of stop (ChangePositions) with
  // both workers stopped.
  HRESULT SetSegmentStop(DWORD dwStreamIndex, REFERENCE_TIME rtStop);
  // The pin of the other stream than this one, or null.
  VXSourcePin* OtherPin(DWORD dwStreamIndex) const;
  // The reader lock, for the pins' seek protocol: it holds it across a
  // change while the restarted workers wake up, and a worker's first act
  // in each run (its NewSegment) waits for it.
  CCritSec* ReaderLock() RETURN_CAPABILITY(m_csReader) { return &m_csReader; }

  // Duration cache.
  HRESULT QueryDuration(REFERENCE_TIME* prtDuration);
  HRESULT GetFileDuration(REFERENCE_TIME* prtDuration);

  // At the top of a pin's function that the filter calls with m_csReader
  // held (the segment it mirrors into the pin).
  void AssertReaderLockHeld() const ASSERT_CAPABILITY(m_csReader) { m_csReader.AssertHeld(); }

  DWORD VideoStream() const { return m_dwVideoStream; }
  DWORD AudioStream() const { return m_dwAudioStream; }

 protected:
  explicit VXSourceReader(HRESULT* phr);
  ~VXSourceReader() override;

  // Load's body, inside its exception barrier.
  HRESULT LoadFile(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt);

  // Inspection for the filter's own tests.
  friend class VXSourceReaderTestAccess;
  // The pins name the filter's locks in their lock annotations (the order
  // beside VXSourcePin::m_csSeeking).
  friend class VXSourcePin;

  // The read itself, which takes m_csReader for its whole length; says in
  // *pRead what it gave.
  HRESULT ReadStreamSampleLocked(DWORD dwStreamIndex, DWORD* pdwStreamFlags, IMediaSample* pSample,
                                 std::atomic<REFERENCE_TIME>* prtRelativeStart,
                                 VXStreamPacer::Read* pRead) EXCLUDES(m_csReader);

  // The reader's stream a pin reads now: its selector until a switch, the
  // stream's own index after one. Atomic: written under m_csReader (by a
  // switch, with the pin's worker stopped), read by the negotiation too.
  DWORD ReadStreamOf(DWORD dwStreamIndex) const;
  // Builds the type of reader stream dwReaderStream (GetStreamMediaType's
  // body); dvVideo rewrites DV's VIDEOINFOHEADER2.
  HRESULT BuildStreamMediaType(DWORD dwReaderStream, bool dvVideo, CMediaType* pmt,
                               DWORD* pcbLargestSample);

  // The reader lock: held by ReadStreamSample and SeekStream. It guards the
  // shared segment and the streams' end state. Its place in the lock order:
  // see VXSourcePin::m_csSeeking.
  CCritSec m_csReader ACQUIRED_AFTER(CSource::m_cStateLock)
      ACQUIRED_BEFORE(CAMThread::m_AccessLock);
  REFERENCE_TIME m_rtSeekStart GUARDED_BY(m_csReader) = 0;
  // Until the first seek the segment runs from 0 to the end of the file: a
  // host that runs the filter without seeking it first plays every sample.
  REFERENCE_TIME m_rtSeekStop GUARDED_BY(m_csReader) = std::numeric_limits<REFERENCE_TIME>::max();
  REFERENCE_TIME m_rtVideoDrainTime GUARDED_BY(m_csReader) = 0;
  BOOL m_bVideoDone GUARDED_BY(m_csReader) = FALSE;
  BOOL m_bAudioDone GUARDED_BY(m_csReader) = FALSE;
  // An audio sample dropped before the segment start was a discontinuity,
  // and no audio sample has carried the mark on since: it outlives a read
  // that gives way after the drop and is taken up again.
  BOOL m_bAudioMarkPending GUARDED_BY(m_csReader) = FALSE;
  DWORD m_dwSeekStream GUARDED_BY(m_csReader) = 0;  // 0 until the first seek

  // What each pin serves ([0] video, [1] audio) and what a switch of it has
  // left for its next reads.
  struct VXServedStream {
    // The list entry served, -1 when none: written under the state lock and
    // m_csReader; atomic, for the negotiation's reads without either.
    std::atomic<LONG> lEntry{-1};
    std::atomic<DWORD> dwReadStream{0};  // see ReadStreamOf
    // Guarded by m_csReader: samples ending at or before rtSwitchEnd (reader
    // time) are dropped while bSwitchDrop is set; the next sample read
    // carries a discontinuity, and mtChanged while bTypeChanged.
    BOOL bSwitchDrop = FALSE;
    REFERENCE_TIME rtSwitchEnd = 0;
    BOOL bSwitchDiscontinuity = FALSE;
    BOOL bTypeChanged = FALSE;
    CMediaType mtChanged;
  };
  VXServedStream m_served[2];
  VXServedStream& ServedOf(DWORD dwStreamIndex) {
    return m_served[dwStreamIndex == m_dwVideoStream ? 0 : 1];
  }
  // The streams IAMStreamSelect lists; written by Load (FindStreams) on a
  // stopped filter under the state lock, read under it.
  std::vector<VXStreamEntry> m_streams;

  VXStreamPacer m_pacer;  // atomic; used by the workers outside m_csReader

  // Written by Load and GetFileDuration without a lock, read by SeekStream
  // under m_csReader: atomic so the 64-bit value is always whole.
  std::atomic<REFERENCE_TIME> m_rtFileDuration{0};

  BOOL m_bDVVideo = FALSE;  // written by CreatePins (Load, stopped filter only)

  // Plain links to pins the framework's pin list owns; written by
  // CreatePins on a stopped filter.
  VXVideoSourcePin* m_pVideoPin = nullptr;
  VXAudioSourcePin* m_pAudioPin = nullptr;

  const DWORD m_dwVideoStream;  // MF_SOURCE_READER_FIRST_VIDEO_STREAM, never changes
  const DWORD m_dwAudioStream;  // MF_SOURCE_READER_FIRST_AUDIO_STREAM, never changes

  std::basic_string<WCHAR> m_strFileName;  // Load / GetCurFile, caller's thread
  CMediaType m_mtFile;                     // Load / GetCurFile, caller's thread

  // One reference; replaced by Load on a stopped filter, used under
  // m_csReader by the workers and seeks.
  ComPtr<IMFSourceReader> m_pReader;
};
