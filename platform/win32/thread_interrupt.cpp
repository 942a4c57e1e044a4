// The calling thread's interrupt (see thread_interrupt.h). It lives in the
// platform library, one copy per process, so the framework linked into a
// filter module and the reader in the platform see the same thread's.
#include "platform/win32/thread_interrupt.h"

namespace {

thread_local VxThreadInterrupt* t_interrupt = nullptr;

}  // namespace

void VxThreadInterrupt::Raise() {
  m_requests.fetch_add(1, std::memory_order_acq_rel);
  std::lock_guard<std::mutex> guard(m_wakeLock);
  if (m_wake) m_wake(m_wakeContext);
}

void VxSetThreadInterrupt(VxThreadInterrupt* interrupt) { t_interrupt = interrupt; }

bool VxThreadInterruptRequested() { return t_interrupt && t_interrupt->Requested(); }

VxInterruptibleWait::VxInterruptibleWait(void (*wake)(void*), void* context)
    : m_interrupt(t_interrupt) {
  if (!m_interrupt) return;
  std::lock_guard<std::mutex> guard(m_interrupt->m_wakeLock);
  m_interrupt->m_wake = wake;
  m_interrupt->m_wakeContext = context;
}

VxInterruptibleWait::~VxInterruptibleWait() {
  if (!m_interrupt) return;
  std::lock_guard<std::mutex> guard(m_interrupt->m_wakeLock);
  m_interrupt->m_wake = nullptr;
  m_interrupt->m_wakeContext = nullptr;
}
