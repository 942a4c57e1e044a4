// ComPtr: the one RAII holder of COM references in platform, graph and tool
// code. put() releases what it holds before handing out its address, so an
// out parameter can never leak; detach() hands the reference over.
//
// Who owns what: a ComPtr owns exactly one reference to what it holds and
// releases it when it is destroyed, reset or given something else.
//   ComPtr<IPin> a(pin);     // takes a NEW reference: AddRef; pin's owner keeps its own
//   a.attach(pin);           // ADOPTS the caller's reference: no AddRef. The caller
//                            // must not Release it afterwards, and must not attach
//                            // the same reference twice (one Release too many)
//   source->FindPin(u"1", a.put());  // an out parameter: the callee AddRefs, a adopts
//   IPin* raw = a.detach();  // hands the reference back: the caller now Releases it
//   IPin* peek = a.get();    // no reference: valid only while a holds it
// So attach() suits a raw pointer that came with a reference (an out
// parameter filled without put(), a function that returns an AddRef'd
// pointer); for a pointer borrowed from elsewhere use the constructor or
// operator= of a ComPtr copy, which add the reference a ComPtr will drop.
#pragma once

#include <utility>

#include "platform/com/unknown.h"

template <class T>
class ComPtr {
 public:
  ComPtr() noexcept = default;
  ComPtr(std::nullptr_t) noexcept {}
  // Takes a new reference on p.
  explicit ComPtr(T* p) noexcept : p_(p) {
    if (p_) p_->AddRef();
  }
  ComPtr(const ComPtr& other) noexcept : ComPtr(other.p_) {}
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ~ComPtr() { reset(); }

  ComPtr& operator=(const ComPtr& other) noexcept {
    ComPtr(other).swap(*this);
    return *this;
  }
  ComPtr& operator=(ComPtr&& other) noexcept {
    ComPtr(std::move(other)).swap(*this);
    return *this;
  }
  ComPtr& operator=(std::nullptr_t) noexcept {
    reset();
    return *this;
  }

  // Adopts a reference the caller already owns, without AddRef (see the
  // top of this file): the caller gives up that reference.
  void attach(T* p) noexcept {
    reset();
    p_ = p;
  }
  [[nodiscard]] T* detach() noexcept { return std::exchange(p_, nullptr); }
  void reset() noexcept {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  void swap(ComPtr& other) noexcept { std::swap(p_, other.p_); }

  T** put() noexcept {
    reset();
    return &p_;
  }
  void** put_void() noexcept { return reinterpret_cast<void**>(put()); }

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

  // QueryInterface into another ComPtr.
  template <class U>
  HRESULT As(ComPtr<U>* out) const noexcept {
    if (!p_) return E_POINTER;
    return p_->QueryInterface(InterfaceIdOf<U>::value(), out->put_void());
  }
  // Hands a new reference to a raw out parameter (the caller owns it).
  HRESULT CopyTo(T** out) const noexcept {
    if (!out) return E_POINTER;
    *out = p_;
    if (p_) p_->AddRef();
    return S_OK;
  }

 private:
  T* p_ = nullptr;
};

template <class T, class U>
bool operator==(const ComPtr<T>& a, const ComPtr<U>& b) {
  return a.get() == b.get();
}

// For raw fields that own a reference by contract (AM_MEDIA_TYPE::pUnk,
// PROPVARIANT::punkVal) and raw out parameters: a new reference on p for a
// copy to own, and the end of the reference a field holds (left null).
template <class T>
[[nodiscard]] T* ShareReference(T* p) noexcept {
  return ComPtr<T>(p).detach();
}
template <class T>
void ReleaseAndClear(T*& p) noexcept {
  ComPtr<T> owned;
  owned.attach(std::exchange(p, nullptr));
}
