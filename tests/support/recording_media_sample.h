// RecordingMediaSample: an IMediaSample over a buffer of its own that records
// which setters were called and with what, so a test can tell "the filter
// set no times" from "the filter cleared the times", and "the media sample
// came back as it went in" from "it was written with the same values".
// Single-threaded: the filter's tests call it on the test thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/dshow/interfaces.h"
#include "platform/dshow/media_type.h"

namespace vxtest {

class RecordingMediaSample final : public IMediaSample {
 public:
  explicit RecordingMediaSample(LONG size) : buffer_(static_cast<size_t>(size), 0xCD) {}
  ~RecordingMediaSample() {
    if (type_) DeleteMediaType(type_);
  }

  // What the filter did to the sample.
  struct TimeCall {
    std::optional<REFERENCE_TIME> start;
    std::optional<REFERENCE_TIME> end;
  };
  std::vector<TimeCall> timeCalls;
  std::vector<BOOL> prerollCalls;
  std::vector<BOOL> syncPointCalls;
  std::vector<BOOL> discontinuityCalls;
  std::vector<LONG> actualLengthCalls;
  int mediaTypeCalls = 0;
  int getPointerCalls = 0;

  // Steering.
  HRESULT getPointerResult = S_OK;

  // True when no setter has been called at all.
  bool Untouched() const {
    return timeCalls.empty() && prerollCalls.empty() && syncPointCalls.empty() &&
           discontinuityCalls.empty() && actualLengthCalls.empty() && mediaTypeCalls == 0;
  }
  const std::vector<BYTE>& Buffer() const { return buffer_; }
  std::vector<BYTE> Data() const {
    return {buffer_.begin(), buffer_.begin() + std::min<size_t>(actual_, buffer_.size())};
  }
  const AM_MEDIA_TYPE* Type() const { return type_; }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMediaSample) {
      *ppv = static_cast<IMediaSample*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Owned by the test (on the stack or in a unique_ptr); counts only so a
  // leaked reference shows up in Refs().
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override { return --refs_; }
  ULONG Refs() const { return refs_; }

  STDMETHODIMP GetPointer(BYTE** ppBuffer) override {
    ++getPointerCalls;
    if (!ppBuffer) return E_POINTER;
    if (FAILED(getPointerResult)) {
      *ppBuffer = nullptr;
      return getPointerResult;
    }
    *ppBuffer = buffer_.data();
    return S_OK;
  }
  STDMETHODIMP_(LONG) GetSize() override { return static_cast<LONG>(buffer_.size()); }
  STDMETHODIMP GetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return E_NOTIMPL; }
  STDMETHODIMP SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override {
    TimeCall call;
    if (pTimeStart) call.start = *pTimeStart;
    if (pTimeEnd) call.end = *pTimeEnd;
    timeCalls.push_back(call);
    return S_OK;
  }
  STDMETHODIMP IsSyncPoint() override { return E_NOTIMPL; }
  STDMETHODIMP SetSyncPoint(BOOL b) override {
    syncPointCalls.push_back(b);
    return S_OK;
  }
  STDMETHODIMP IsPreroll() override { return E_NOTIMPL; }
  STDMETHODIMP SetPreroll(BOOL b) override {
    prerollCalls.push_back(b);
    return S_OK;
  }
  STDMETHODIMP_(LONG) GetActualDataLength() override { return actual_; }
  STDMETHODIMP SetActualDataLength(LONG lLen) override {
    actualLengthCalls.push_back(lLen);
    if (lLen < 0 || static_cast<size_t>(lLen) > buffer_.size()) return VFW_E_BUFFER_OVERFLOW;
    actual_ = lLen;
    return S_OK;
  }
  STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** ppMediaType) override {
    if (!ppMediaType) return E_POINTER;
    *ppMediaType = type_ ? CreateMediaType(type_) : nullptr;
    return type_ ? S_OK : S_FALSE;
  }
  STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* pMediaType) override {
    ++mediaTypeCalls;
    if (type_) DeleteMediaType(type_);
    type_ = pMediaType ? CreateMediaType(pMediaType) : nullptr;
    return S_OK;
  }
  STDMETHODIMP IsDiscontinuity() override { return E_NOTIMPL; }
  STDMETHODIMP SetDiscontinuity(BOOL b) override {
    discontinuityCalls.push_back(b);
    return S_OK;
  }
  STDMETHODIMP GetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  STDMETHODIMP SetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }

 private:
  std::vector<BYTE> buffer_;
  LONG actual_ = 0;
  AM_MEDIA_TYPE* type_ = nullptr;  // CoTaskMemAlloc'd deep copy
  ULONG refs_ = 1;
};

}  // namespace vxtest
