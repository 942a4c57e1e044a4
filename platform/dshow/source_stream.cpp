// CAMThread's request/reply channel, and CSourceStream's worker: the command
// loop (ThreadProc) and the push loop (DoBufferProcessingLoop). Clients call
// CallWorker from application threads, serialised by m_AccessLock; the
// worker never takes the filter's state lock, which Inactive holds while it
// waits for the worker to end.
#include "platform/dshow/source_stream.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <system_error>

#include "platform/com/com.h"
#include "platform/win32/spin_wait.h"

namespace {

// How long either side of CallWorker watches for the other's answer before
// it sleeps. A worker stopped for a seek is asked to run again after the
// flush has ended and the reader has moved, a few microseconds later; a
// worker's answer to a command comes as soon as it has left its push loop.
// Both are quicker than a sleep and a wake-up; a longer wait (a worker left
// idle at the end of its stream) costs this much processor time once.
constexpr std::chrono::microseconds kHandOffSpin{50};

// An allocator that refuses a buffer for a reason other than being
// decommitted (a downstream allocator of another make, out of memory) is
// asked again after this pause, doubled at each refusal up to the longest.
constexpr std::chrono::milliseconds kFirstBufferRetry{1};
constexpr std::chrono::milliseconds kLongestBufferRetry{64};

}  // namespace

// --- CAMThread ------------------------------------------------------------

CAMThread::CAMThread(HRESULT* /*phr*/) {}

CAMThread::~CAMThread() { Close(); }

BOOL CAMThread::Create() {
  CAutoLock lock(&m_AccessLock);
  if (m_bThreadExists) return FALSE;
  {
    VxMutexLock guard(&m_mutex);
    m_bRequestPending = false;
    m_bReplyPending = false;
    m_bThreadEnded = false;
  }
  m_bThreadExists = true;
  try {
    m_thread = std::thread([this] {
      m_workerId = std::this_thread::get_id();
      // While a client waits for this thread, a blocking wait on it ends
      // (see thread_interrupt.h): a stop, flush or seek is answered as
      // soon as the worker is free, however long its read would take.
      VxSetThreadInterrupt(&m_interrupt);
      ThreadProc();
      VxSetThreadInterrupt(nullptr);
      VxMutexLock guard(&m_mutex);
      m_bThreadEnded = true;
      m_changed.notify_all();
    });
  } catch (...) {
    // No thread (std::system_error) or no memory for its state.
    m_bThreadExists = false;
    return FALSE;
  }
  return TRUE;
}

DWORD CAMThread::CallWorker(DWORD dwParam) {
  BeginCall(dwParam);
  return EndCall();
}

void CAMThread::BeginCall(DWORD dwParam) {
  m_AccessLock.Lock();
  m_bCallSent = false;
  m_dwCallParam = dwParam;
  if (!m_bThreadExists) return;
  {
    VxMutexLock guard(&m_mutex);
    if (m_bThreadEnded) return;
    m_dwParam = dwParam;
    m_bRequestPending = true;
  }
  m_interrupt.Raise();
  m_bCallSent = true;
  // Notified with m_mutex released, so the woken worker does not at once
  // block on it.
  m_changed.notify_all();
}

DWORD CAMThread::EndCall() {
  DWORD answer = static_cast<DWORD>(E_FAIL);
  if (m_bCallSent) {
    m_bCallSent = false;
    // A worker that ends without answering (its ThreadProc returned) must
    // not leave the caller waiting for ever.
    const auto answered = [this] { return m_bReplyPending.load() || m_bThreadEnded.load(); };
    SpinUntil(answered, kHandOffSpin);
    bool replied = false;
    {
      VxMutexLock guard(&m_mutex);
      while (!answered()) m_mutex.Wait(m_changed);
      replied = m_bReplyPending;
      if (replied) {
        m_bReplyPending = false;
        answer = m_dwReturnVal;
      } else if (m_bRequestPending) {
        m_bRequestPending = false;
        m_interrupt.Lower();
      }
    }
  }
  m_AccessLock.Unlock();
  return answer;
}

void CAMThread::Close() {
  if (m_thread.joinable()) m_thread.join();
  m_bThreadExists = false;
}

DWORD CAMThread::GetRequest() {
  const auto requested = [this] { return m_bRequestPending.load(); };
  SpinUntil(requested, kHandOffSpin);
  VxMutexLock guard(&m_mutex);
  while (!requested()) m_mutex.Wait(m_changed);
  return m_dwParam;
}

BOOL CAMThread::CheckRequest(DWORD* pParam) {
  // The push loop asks once per sample, and nearly always nothing is
  // pending: that answer needs no lock (a request made just after is seen
  // at the next check). The parameter is read under the lock, with the flag
  // it belongs to.
  if (!m_bRequestPending.load(std::memory_order_acquire)) return FALSE;
  VxMutexLock guard(&m_mutex);
  if (!m_bRequestPending) return FALSE;
  if (pParam) *pParam = m_dwParam;
  return TRUE;
}

void CAMThread::WaitForRequest() {
  VxMutexLock guard(&m_mutex);
  while (!m_bRequestPending.load()) m_mutex.Wait(m_changed);
}

BOOL CAMThread::WaitForRequest(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  VxMutexLock guard(&m_mutex);
  while (!m_bRequestPending.load())
    if (!m_mutex.WaitUntil(m_changed, deadline)) break;
  return m_bRequestPending.load() ? TRUE : FALSE;
}

void CAMThread::Reply(DWORD dw) {
  {
    VxMutexLock guard(&m_mutex);
    // The answer consumes the request: until then GetRequest and
    // CheckRequest keep seeing it, so the push loop can leave on a stop and
    // let the command loop answer it.
    if (m_bRequestPending) m_interrupt.Lower();
    m_bRequestPending = false;
    m_dwReturnVal = dw;
    m_bReplyPending = true;
  }
  // With m_mutex released, so the woken caller does not at once block on
  // it. The object outlives this call even if the caller returns first: it
  // is destroyed only after Close has joined this thread.
  m_changed.notify_all();
}

BOOL CAMThread::WaitUnlessRequested(const std::function<bool()>& ready,
                                    std::chrono::steady_clock::duration timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  VxMutexLock guard(&m_mutex);
  while (!m_bRequestPending.load() && !ready())
    if (!m_mutex.WaitUntil(m_changed, deadline)) break;
  return ready() ? TRUE : FALSE;
}

void CAMThread::WakeWorker() {
  // Taking the lock orders this wake after a waiter's look at `ready`, or
  // before it: either it sees what changed or it is waiting and is woken.
  { VxMutexLock guard(&m_mutex); }
  m_changed.notify_all();
}

// --- CSourceStream --------------------------------------------------------

CSourceStream::CSourceStream(LPCSTR pObjectName, HRESULT* phr, CSource* pms, LPCWSTR pName)
    : CAMThread(phr),
      CBaseOutputPin(pObjectName, pms, pms->pStateLock(), phr, pName),
      m_pFilter(pms) {
  const HRESULT hr = m_pFilter->AddPin(this);
  if (phr) *phr = hr;
}

CSourceStream::~CSourceStream() {
  // Normally the filter stopped the worker long ago; a pin deleted while
  // streaming must at least not leave a thread running on freed memory.
  if (ThreadExists()) Inactive();
  m_pFilter->RemovePin(this);
}

STDMETHODIMP CSourceStream::QueryId(LPWSTR* Id) {
  if (!Id) return E_POINTER;
  *Id = nullptr;
  const int index = m_pFilter->FindPinNumber(this);
  if (index < 0) return E_FAIL;
  const std::string digits = std::to_string(index + 1);
  auto* text = static_cast<LPWSTR>(CoTaskMemAlloc((digits.size() + 1) * sizeof(WCHAR)));
  if (!text) return E_OUTOFMEMORY;
  for (size_t i = 0; i < digits.size(); ++i) text[i] = static_cast<WCHAR>(digits[i]);
  text[digits.size()] = 0;
  *Id = text;
  return S_OK;
}

// Active: an unconnected pin has no worker. A connected one commits its
// allocator, starts the thread, and sends CMD_INIT and then CMD_PAUSE.
HRESULT CSourceStream::Active() {
  CAutoLock lock(m_pFilter->pStateLock());
  if (m_pFilter->IsActive()) return S_FALSE;
  if (!IsConnected()) return S_OK;
  RETURN_IF_FAILED(CBaseOutputPin::Active());
  if (ThreadExists() || !Create()) {
    CBaseOutputPin::Inactive();
    return E_FAIL;
  }
  const HRESULT hr = Init();
  if (FAILED(hr)) {
    // OnThreadCreate failed and the thread has ended.
    Close();
    CBaseOutputPin::Inactive();
    return hr;
  }
  return Pause();
}

// Inactive, under the state lock:
//  1. decommit the allocator, so a worker blocked in GetBuffer comes free;
//  2. CMD_STOP, which the worker answers once it has left its push loop;
//  3. CMD_EXIT, then wait for the thread to end (Close).
HRESULT CSourceStream::Inactive() {
  CAutoLock lock(m_pFilter->pStateLock());
  if (!IsConnected() && !ThreadExists()) return S_OK;
  HRESULT hr = S_OK;
  if (m_pAllocator) hr = CBaseOutputPin::Inactive();
  if (ThreadExists()) {
    Stop();
    Exit();
    Close();
  }
  return hr;
}

BOOL CSourceStream::CheckRequest(Command* pCom) {
  DWORD param = 0;
  const BOOL waiting = CAMThread::CheckRequest(&param);
  if (waiting && pCom) *pCom = static_cast<Command>(param);
  return waiting;
}

// ThreadProc, the command loop of the worker:
//  1. wait for CMD_INIT (anything else but CMD_EXIT is answered E_UNEXPECTED);
//     call OnThreadCreate and answer with its result; a failure ends the
//     thread (after OnThreadDestroy);
//  2. then, until CMD_EXIT: CMD_PAUSE / CMD_RUN answer S_OK and run the push
//     loop (again from OnThreadStartPlay each time); CMD_STOP answers S_OK;
//     anything else E_UNEXPECTED;
//  3. CMD_EXIT: OnThreadDestroy, answer S_OK, end the thread.
DWORD CSourceStream::ThreadProc() {
  for (;;) {
    const Command com = GetRequest();
    if (com == CMD_INIT) break;
    if (com == CMD_EXIT) {
      Reply(S_OK);
      return 0;
    }
    Reply(static_cast<DWORD>(E_UNEXPECTED));
  }
  const HRESULT hrCreate = OnThreadCreate();
  if (FAILED(hrCreate)) {
    OnThreadDestroy();
    Reply(static_cast<DWORD>(hrCreate));
    return 1;
  }
  Reply(S_OK);

  for (;;) {
    const Command com = GetRequest();
    switch (com) {
      case CMD_EXIT:
        OnThreadDestroy();
        Reply(S_OK);
        return 0;
      case CMD_PAUSE:
      case CMD_RUN:
        Reply(S_OK);
        DoBufferProcessingLoop();
        break;
      case CMD_STOP:
        Reply(S_OK);
        break;
      default:
        Reply(static_cast<DWORD>(E_UNEXPECTED));
        break;
    }
  }
}

// DoBufferProcessingLoop, the push loop:
//  1. OnThreadStartPlay (its result is not looked at);
//  2. while no command waits: take an empty sample and FillBuffer it. The
//     allocator's GetBuffer itself waits while every buffer is out. When it
//     gives none, the worker waits instead of asking again at once: for a
//     command when the allocator is decommitted (only the pin's Active
//     commits it again, after the commands that stop this loop), else for a
//     command or a pause that grows from 1 ms to 64 ms, then asks again.
//     Then, by FillBuffer's answer:
//       S_OK    -> Deliver and release; a delivery other than S_OK ends the
//                  loop quietly;
//       S_FALSE -> release undelivered, DeliverEndOfStream, end the loop;
//       failure -> release undelivered, DeliverEndOfStream,
//                  EC_ERRORABORT with the failure, end the loop; but a
//                  fill that fails while a command waits was cut short for
//                  that command (the worker's blocking waits end when one
//                  comes, thread_interrupt.h): the sample is released and
//                  the command is taken up, with nothing sent downstream;
//  3. a waiting command: CMD_RUN / CMD_PAUSE answer S_OK and streaming goes
//     on; CMD_STOP ends the loop, left for the command loop to answer;
//     anything else is answered E_UNEXPECTED and streaming goes on.
HRESULT CSourceStream::DoBufferProcessingLoop() {
  OnThreadStartPlay();
  Command com = CMD_INIT;
  std::chrono::milliseconds retry = kFirstBufferRetry;
  do {
    while (!CheckRequest(&com)) {
      ComPtr<IMediaSample> sample;
      HRESULT hr = GetDeliveryBuffer(sample.put(), nullptr, nullptr, 0);
      if (hr == VFW_E_NOT_COMMITTED) {
        WaitForRequest();
        continue;
      }
      if (FAILED(hr) || !sample) {
        WaitForRequest(retry);
        retry = std::min(retry * 2, kLongestBufferRetry);
        continue;
      }
      retry = kFirstBufferRetry;
      hr = FillBuffer(sample.get());
      if (hr == S_OK) {
        hr = Deliver(sample.get());
        if (hr != S_OK) return S_OK;
        continue;
      }
      if (FAILED(hr) && CAMThread::CheckRequest(nullptr)) {
        // Looked at next; after a run or pause the fill is tried again.
        sample = nullptr;
        continue;
      }
      // Undelivered, the sample goes back to the allocator before the end
      // of the stream is announced.
      sample = nullptr;
      DeliverEndOfStream();
      if (hr == S_FALSE) return S_OK;
      m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
      return hr;
    }
    if (com == CMD_RUN || com == CMD_PAUSE) {
      Reply(S_OK);
    } else if (com != CMD_STOP) {
      Reply(static_cast<DWORD>(E_UNEXPECTED));
    }
  } while (com != CMD_STOP);
  return S_OK;
}

HRESULT CSourceStream::CheckMediaType(const CMediaType* pMediaType) {
  if (!pMediaType) return E_POINTER;
  CAutoLock lock(m_pFilter->pStateLock());
  CMediaType mt;
  RETURN_IF_FAILED(GetMediaType(&mt));
  return mt == *pMediaType ? S_OK : E_FAIL;
}

HRESULT CSourceStream::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (!pMediaType) return E_POINTER;
  CAutoLock lock(m_pFilter->pStateLock());
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  return GetMediaType(pMediaType);
}
