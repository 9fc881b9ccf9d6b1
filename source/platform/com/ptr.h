// Smart holders for COM references, BSTRs and VARIANTs.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/com/automation.h"

// A counted reference to a COM interface.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  ComPtr(T* p) : p_(p) {  // NOLINT(google-explicit-constructor): takes a new reference
    if (p_) p_->AddRef();
  }
  ComPtr(const ComPtr& other) : ComPtr(other.p_) {}
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  ComPtr(const ComPtr<U>& other) : ComPtr(static_cast<T*>(other.Get())) {}
  ~ComPtr() { Reset(); }

  ComPtr& operator=(const ComPtr& other) {
    if (p_ != other.p_) ComPtr(other).Swap(*this);
    return *this;
  }
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != std::addressof(other)) ComPtr(std::move(other)).Swap(*this);
    return *this;
  }
  ComPtr& operator=(T* p) {
    if (p_ != p) ComPtr(p).Swap(*this);
    return *this;
  }
  ComPtr& operator=(std::nullptr_t) {
    Reset();
    return *this;
  }

  // Takes over a reference the caller already owns (no AddRef).
  static ComPtr Adopt(T* p) {
    ComPtr r;
    r.p_ = p;
    return r;
  }

  // The held reference is let go before the old object's Release runs, so
  // code running during its destruction sees an empty holder.
  void Reset() {
    if (T* old = std::exchange(p_, nullptr)) old->Release();
  }
  T* Detach() { return std::exchange(p_, nullptr); }
  void Attach(T* p) {
    Reset();
    p_ = p;
  }
  void Swap(ComPtr& other) noexcept { std::swap(p_, other.p_); }

  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  operator T*() const { return p_; }  // NOLINT: lets holders pass where raw pointers are expected

  // For out parameters: releases what is held first.
  T** operator&() {
    Reset();
    return &p_;
  }
  T** AddressOf() {
    Reset();
    return &p_;
  }

  // Copies the reference to an out parameter (AddRef).
  HRESULT CopyTo(T** out) const {
    if (!out) return E_POINTER;
    *out = p_;
    if (p_) p_->AddRef();
    return S_OK;
  }

  template <typename Q>
  HRESULT As(ComPtr<Q>* out) const {
    if (!p_) return E_POINTER;
    return p_->QueryInterface(uuidof<Q>(), reinterpret_cast<void**>(out->AddressOf()));
  }
  // For `p.As(&q)` with q a ComPtr<Q>, whose operator& yields Q**.
  template <typename Q>
  HRESULT As(Q** out) const {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!p_) return E_POINTER;
    return p_->QueryInterface(uuidof<Q>(), reinterpret_cast<void**>(out));
  }

  // A reference to interface T obtained from any object (QueryInterface).
  static ComPtr QueryFrom(IUnknown* unk) {
    ComPtr r;
    if (unk) unk->QueryInterface(uuidof<T>(), reinterpret_cast<void**>(&r.p_));
    return r;
  }

 private:
  T* p_ = nullptr;
};

template <typename T, typename U>
bool operator==(const ComPtr<T>& a, const ComPtr<U>& b) {
  return a.Get() == b.Get();
}

// Empties an interface [out] parameter before a getter fills it: E_POINTER
// when the caller gave none.
template <typename I>
HRESULT ClearOut(I** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return S_OK;
}

// An owned BSTR.
class ComBSTR {
 public:
  ComBSTR() = default;
  ComBSTR(const OLECHAR* text) : s_(SysAllocString(text)) {}  // NOLINT
  ComBSTR(std::u16string_view text)
      : s_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}  // NOLINT
  ComBSTR(const ComBSTR& other) : s_(other.Copy()) {}
  ComBSTR(ComBSTR&& other) noexcept : s_(std::exchange(other.s_, nullptr)) {}
  ~ComBSTR() { SysFreeString(s_); }
  ComBSTR& operator=(const ComBSTR& other) {
    if (this != &other) {
      ComBSTR tmp(other);
      std::swap(s_, tmp.s_);
    }
    return *this;
  }
  ComBSTR& operator=(ComBSTR&& other) noexcept {
    std::swap(s_, other.s_);
    return *this;
  }

  static ComBSTR Adopt(BSTR s) {
    ComBSTR r;
    r.s_ = s;
    return r;
  }

  BSTR Get() const { return s_; }
  operator BSTR() const { return s_; }  // NOLINT
  BSTR* operator&() {
    Empty();
    return &s_;
  }
  UINT Length() const { return SysStringLen(s_); }
  bool IsEmpty() const { return Length() == 0; }
  void Empty() {
    SysFreeString(s_);
    s_ = nullptr;
  }
  BSTR Copy() const { return s_ ? SysAllocStringLen(s_, SysStringLen(s_)) : nullptr; }
  BSTR Detach() { return std::exchange(s_, nullptr); }
  void Attach(BSTR s) {
    Empty();
    s_ = s;
  }
  std::u16string_view View() const {
    return s_ ? std::u16string_view(s_, SysStringLen(s_)) : std::u16string_view();
  }
  std::u16string Str() const { return std::u16string(View()); }

 private:
  BSTR s_ = nullptr;
};

// An owned VARIANT.
class ComVariant : public VARIANT {
 public:
  ComVariant() { VariantInit(this); }
  ComVariant(const VARIANT& v) {  // NOLINT
    VariantInit(this);
    VariantCopy(this, &v);
  }
  ComVariant(const ComVariant& v) : ComVariant(static_cast<const VARIANT&>(v)) {}
  ComVariant(ComVariant&& v) noexcept {
    *static_cast<VARIANT*>(this) = v;
    VariantInit(&v);
  }
  explicit ComVariant(LONG value) {
    VariantInit(this);
    vt = VT_I4;
    lVal = value;
  }
  explicit ComVariant(double value) {
    VariantInit(this);
    vt = VT_R8;
    dblVal = value;
  }
  explicit ComVariant(bool value) {
    VariantInit(this);
    vt = VT_BOOL;
    boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  }
  explicit ComVariant(const OLECHAR* text) {
    VariantInit(this);
    vt = VT_BSTR;
    bstrVal = SysAllocString(text);
  }
  explicit ComVariant(std::u16string_view text) {
    VariantInit(this);
    vt = VT_BSTR;
    bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  }
  explicit ComVariant(IDispatch* disp) {
    VariantInit(this);
    vt = VT_DISPATCH;
    pdispVal = disp;
    if (disp) disp->AddRef();
  }
  explicit ComVariant(IUnknown* unk) {
    VariantInit(this);
    vt = VT_UNKNOWN;
    punkVal = unk;
    if (unk) unk->AddRef();
  }
  ~ComVariant() { VariantClear(this); }

  ComVariant& operator=(const ComVariant& v) {
    if (this != &v) VariantCopy(this, &v);
    return *this;
  }
  ComVariant& operator=(ComVariant&& v) noexcept {
    if (this != &v) {
      VariantClear(this);
      *static_cast<VARIANT*>(this) = v;
      VariantInit(&v);
    }
    return *this;
  }
  ComVariant& operator=(const VARIANT& v) {
    if (this != &v) VariantCopy(this, &v);
    return *this;
  }

  HRESULT Clear() { return VariantClear(this); }
  HRESULT Copy(const VARIANT* src) { return VariantCopy(this, src); }
  HRESULT ChangeType(VARTYPE type, const VARIANT* src = nullptr) {
    return VariantChangeType(this, src ? src : this, 0, type);
  }
  // Moves the value out to a caller's VARIANT (which is overwritten, not cleared).
  HRESULT Detach(VARIANT* dest) {
    if (!dest) return E_POINTER;
    *dest = *this;
    VariantInit(this);
    return S_OK;
  }
};
