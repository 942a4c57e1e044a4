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

// True when the calling thread's give-way count is above zero.
bool VxThreadCancelRequested();
