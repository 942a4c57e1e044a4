// No C++ exception ever leaves a COM method: its caller may be C, another
// compiler's code, or a thread with nothing to catch it, and an exception
// that escapes ends the process. Where a method's body uses the standard
// library's containers (names, lists, format blocks), it runs inside this
// barrier, which turns std::bad_alloc into E_OUTOFMEMORY and anything else
// into E_UNEXPECTED. Any thread.
#pragma once

#include <new>

#include "platform/com/hresult.h"

template <class Body>
HRESULT VxNoThrow(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}
