// Asking the blocking I/O of a thread to give way, as CancelSynchronousIo
// does on Windows (the thread's blocking read then fails with
// ERROR_OPERATION_ABORTED). The owner of a worker thread names, once, on
// that thread, a count of the parties waiting for it or for the threads it
// works beside (the filter framework's workers: the commands pending for
// any pin of the filter, since a read on one pin's worker holds the lock
// the other pin's worker and its seek wait for); code deep inside a
// blocking read on the thread (the libavformat reader's interrupt callback)
// looks at it and abandons the read. Neither side takes a lock: the party
// that wants a read to end must not need the locks the read holds.
#pragma once

#include <atomic>

#include "platform/com/hresult.h"

// What a read that gave way reports.
inline constexpr HRESULT VX_E_READ_ABANDONED = HRESULT_FROM_WIN32(ERROR_OPERATION_ABORTED);

// Names `pending` (null: none) as the calling thread's give-way count. It
// must outlive the thread's use of it; the thread clears it before it ends.
void VxSetThreadCancelFlag(const std::atomic<int>* pending);

// True when the calling thread's give-way count is above zero, or a thread
// that is no worker waits for a lock the calling thread holds.
bool VxThreadCancelRequested();

// True when the calling thread has a give-way count (it is a worker).
bool VxThreadIsWorker();

// Called by CCritSec on the thread that takes / lets go of a lock (its
// first and last level), with the lock's count of waiting non-workers; on
// a worker the lock is remembered, so its waiters make reads give way.
void VxNoteLockTaken(const std::atomic<int>* outsideWaiters);
void VxNoteLockReleased(const std::atomic<int>* outsideWaiters);
