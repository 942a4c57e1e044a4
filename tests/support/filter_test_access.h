// Reach into VXSourceReader and VXSourcePin from the tests, so that a test
// can lay out the filter's shared state (segment, end flags, seek master)
// and read it back without a public setter in the product.
#pragma once

#include "filter/vx_source_reader.h"
#include "pins/vx_source_pin.h"

class VXSourceReaderTestAccess {
 public:
  explicit VXSourceReaderTestAccess(VXSourceReader* f) : f_(f) {}
  std::atomic<REFERENCE_TIME>& FileDuration() { return f_->m_rtFileDuration; }
  REFERENCE_TIME& SeekStart() { return f_->m_rtSeekStart; }
  REFERENCE_TIME& SeekStop() { return f_->m_rtSeekStop; }
  BOOL& DVVideo() { return f_->m_bDVVideo; }
  REFERENCE_TIME& VideoDrainTime() { return f_->m_rtVideoDrainTime; }
  VXVideoSourcePin*& VideoPin() { return f_->m_pVideoPin; }
  VXAudioSourcePin*& AudioPin() { return f_->m_pAudioPin; }
  BOOL& VideoDone() { return f_->m_bVideoDone; }
  BOOL& AudioDone() { return f_->m_bAudioDone; }
  DWORD& SeekStream() { return f_->m_dwSeekStream; }
  std::u16string& FileName() { return f_->m_strFileName; }
  CMediaType& FileMediaType() { return f_->m_mtFile; }
  // Reads as the filter's reader; a reader assigned to it is adopted with
  // the reference the caller hands over, as the filter's own field holds it.
  class ReaderSlot {
   public:
    explicit ReaderSlot(ComPtr<IMFSourceReader>* slot) : m_slot(slot) {}
    operator IMFSourceReader*() const { return m_slot->get(); }
    ReaderSlot& operator=(IMFSourceReader* reader) {
      m_slot->attach(reader);
      return *this;
    }

   private:
    ComPtr<IMFSourceReader>* m_slot;
  };
  ReaderSlot Reader() { return ReaderSlot(&f_->m_pReader); }
  CCritSec& ReaderLock() { return f_->m_csReader; }

 private:
  VXSourceReader* f_;
};

class VXSourcePinTestAccess {
 public:
  explicit VXSourcePinTestAccess(VXSourcePin* p) : p_(p) {}
  CMediaType& StreamType() { return p_->m_mtStream; }
  std::atomic<REFERENCE_TIME>& LastSampleTime() { return p_->m_rtLastSampleTime; }
  // The framework's fields: what IMediaSeeking was asked and reports.
  std::atomic<REFERENCE_TIME>& Start() { return p_->m_rtStart; }
  std::atomic<REFERENCE_TIME>& Stop() { return p_->m_rtStop; }
  // The segment the worker plays (its NewSegment and end test).
  std::atomic<REFERENCE_TIME>& SegmentStart() { return p_->m_rtSegmentStart; }
  std::atomic<REFERENCE_TIME>& SegmentStop() { return p_->m_rtSegmentStop; }
  // Lays out the pin's segment as a seek that went through would, under
  // the filter's reader lock as the filter calls it.
  void SetSegment(REFERENCE_TIME start, REFERENCE_TIME stop) {
    CAutoLock lock(&VXSourceReaderTestAccess(p_->m_pSourceFilter).ReaderLock());
    p_->SetSegment(start, stop);
  }
  std::atomic<REFERENCE_TIME>& Duration() { return p_->m_rtDuration; }
  std::atomic<double>& Rate() { return p_->m_dRateSeeking; }
  CCritSec& SeekingLock() { return p_->m_csSeeking; }
  VXSourceReader* Filter() { return p_->m_pSourceFilter; }
  HRESULT FillBuffer(IMediaSample* sample) { return p_->FillBuffer(sample); }
  HRESULT OnThreadStartPlay() { return p_->OnThreadStartPlay(); }
  HRESULT ChangeStart() { return p_->ChangeStart(); }
  HRESULT ChangeStop() { return p_->ChangeStop(); }
  BOOL WorkerExists() { return p_->ThreadExists(); }

 private:
  VXSourcePin* p_;
};
