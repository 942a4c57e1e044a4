// CAMThread, a worker thread driven by request/reply commands, and
// CSourceStream, an output pin whose worker pulls samples from FillBuffer
// and pushes them downstream.
//
// The worker's command loop (ThreadProc) and push loop
// (DoBufferProcessingLoop) live in source_stream.cpp, each in one function
// whose comment lists the steps.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/dshow/base_pin.h"
#include "platform/win32/thread_interrupt.h"
#include "platform/win32/vx_mutex.h"

class CAMThread {
 public:
  explicit CAMThread(HRESULT* phr = nullptr);
  CAMThread(const CAMThread&) = delete;
  CAMThread& operator=(const CAMThread&) = delete;
  // The thread must have ended (Close) before destruction.
  virtual ~CAMThread();

  // Starts the thread running ThreadProc; FALSE when it already exists.
  BOOL Create();
  // Client side: sends a request and waits for the worker's Reply. Requests
  // from several clients are serialised by m_AccessLock. Here and in
  // GetRequest the waiting side watches for the other's answer for a moment
  // (SpinUntil) before it sleeps: a seek hands the worker two commands in a
  // row, and each answer comes sooner than a sleeping thread wakes.
  DWORD CallWorker(DWORD dwParam);
  // CallWorker in two halves, for a client with other work to do while the
  // worker takes the request up: a seek sends both pins' workers their
  // commands before it waits for either, so the two hand-offs overlap
  // rather than follow each other. BeginCall sends the request and keeps
  // m_AccessLock; EndCall, on the same thread, waits for the answer (E_FAIL
  // when the request could not be sent or the worker ended unanswered) and
  // lets the lock go.
  void BeginCall(DWORD dwParam) ACQUIRE(m_AccessLock);
  DWORD EndCall() RELEASE(m_AccessLock);
  // Waits for the thread to end and forgets it.
  void Close();
  BOOL ThreadExists() const { return m_bThreadExists.load(); }

  // Worker side: waits for the next request / looks whether one is waiting
  // (without consuming it) / answers the current one.
  DWORD GetRequest();
  BOOL CheckRequest(DWORD* pParam);
  void Reply(DWORD dw);
  // Worker side: sleeps until a request is waiting (without consuming it),
  // or, with a timeout, until that has passed; TRUE when one is waiting.
  void WaitForRequest();
  BOOL WaitForRequest(std::chrono::milliseconds timeout);

  // Worker side, for a worker that must wait for another thread between
  // samples: waits until `ready` holds, a request is waiting, or `timeout`
  // has passed, and says whether `ready` holds. `ready` is called with the
  // channel's lock held, so it must only look at atomics. A request ends the
  // wait at once, so a client's CallWorker never waits for it.
  BOOL WaitUnlessRequested(const std::function<bool()>& ready,
                           std::chrono::steady_clock::duration timeout);
  // Any thread: a WaitUnlessRequested in progress looks at `ready` again.
  void WakeWorker();
  // TRUE on this object's worker thread.
  BOOL IsWorkerThread() const { return m_workerId.load() == std::this_thread::get_id(); }

  virtual DWORD ThreadProc() = 0;

  CCritSec m_AccessLock;  // held by a client for the whole of CallWorker
  CCritSec m_WorkerLock;  // for derived classes that share state with the worker

 private:
  std::thread m_thread;
  std::atomic<bool> m_bThreadExists{false};
  std::atomic<std::thread::id> m_workerId{};  // set by the worker itself
  // The request / reply channel. The three flags are written only under
  // m_mutex; they are atomic so that a waiting side can watch them for a
  // moment (SpinUntil) before it takes m_mutex and waits on m_changed.
  VxMutex m_mutex;
  std::condition_variable m_changed;           // a flag below changed
  std::atomic<bool> m_bRequestPending{false};  // written under m_mutex
  DWORD m_dwParam GUARDED_BY(m_mutex) = 0;
  std::atomic<bool> m_bReplyPending{false};  // written under m_mutex
  DWORD m_dwReturnVal GUARDED_BY(m_mutex) = 0;
  std::atomic<bool> m_bThreadEnded{false};  // written under m_mutex; ThreadProc returned
  // Raised while a request waits for the worker, so that a blocking wait on
  // the worker (thread_interrupt.h) ends for it, as CancelSynchronousIo
  // ends a thread's blocking I/O. Thread-safe on its own.
  VxThreadInterrupt m_interrupt;
  // From BeginCall to EndCall: whether a request went out, and which.
  bool m_bCallSent GUARDED_BY(m_AccessLock) = false;
  DWORD m_dwCallParam GUARDED_BY(m_AccessLock) = 0;
};

class CSourceStream : public CAMThread, public CBaseOutputPin {
 public:
  // Registers the pin with the filter (AddPin); the result goes to *phr.
  CSourceStream(LPCSTR pObjectName, HRESULT* phr, CSource* pms, LPCWSTR pName);
  // Removes the pin from the filter (RemovePin).
  ~CSourceStream() override;

  // The pin's 1-based position in the filter's list, as decimal text.
  STDMETHODIMP QueryId(LPWSTR* Id) override;

 protected:
  CSource* m_pFilter;  // the owning source filter, no reference

  // Worker-thread callbacks.
  virtual HRESULT FillBuffer(IMediaSample* pSample) = 0;
  virtual HRESULT OnThreadCreate() { return S_OK; }
  virtual HRESULT OnThreadDestroy() { return S_OK; }
  virtual HRESULT OnThreadStartPlay() { return S_OK; }

  // Starts the worker for a connected pin (CMD_INIT, then CMD_PAUSE); an
  // unconnected pin gets no worker and S_OK.
  HRESULT Active() override;
  // Stops the worker (CMD_STOP, CMD_EXIT) and waits for it to end; called
  // with the filter's state lock held.
  HRESULT Inactive() override;

  HRESULT Init() { return static_cast<HRESULT>(CallWorker(CMD_INIT)); }
  HRESULT Exit() { return static_cast<HRESULT>(CallWorker(CMD_EXIT)); }
  HRESULT Run() { return static_cast<HRESULT>(CallWorker(CMD_RUN)); }
  HRESULT Pause() { return static_cast<HRESULT>(CallWorker(CMD_PAUSE)); }
  HRESULT Stop() { return static_cast<HRESULT>(CallWorker(CMD_STOP)); }
  Command GetRequest() { return static_cast<Command>(CAMThread::GetRequest()); }
  BOOL CheckRequest(Command* pCom);

  DWORD ThreadProc() override;
  virtual HRESULT DoBufferProcessingLoop();

  // Default negotiation: the single type of GetMediaType(CMediaType*).
  HRESULT CheckMediaType(const CMediaType* pMediaType) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  virtual HRESULT GetMediaType(CMediaType*) { return E_UNEXPECTED; }
};
