// ComPtr: the one RAII holder of COM references in platform, graph and tool
// code. put() releases what it holds before handing out its address, so an
// out parameter can never leak; detach() hands the reference over.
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

  // Adopts a reference the caller already owns.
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
