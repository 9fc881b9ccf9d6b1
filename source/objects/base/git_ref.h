// How the library holds script objects that its own threads call.
//
// Script objects (callback functions, match functions, schedules, page
// contexts) live in the apartment of the page's thread, while the library
// calls them from its port, dispatch, schedule, event and pool threads. A
// raw pointer to such an object is never kept across threads; the library
// holds one of these instead:
//
// - CComGITPtr2<T>: a registration in the process's global interface table.
//   Any thread may ask it, any number of times, for a pointer valid on that
//   thread (the object itself at home, a proxy elsewhere) and must release
//   what it gets after the call.
// - MarshalledDispatchEx: one object marshalled once for one delivery: made
//   on the thread that owns the object, unmarshalled once on the thread that
//   calls it.
#pragma once

#include <exception>
#include <utility>

#include "platform/com/apartment.h"
#include "platform/com/object.h"
#include "platform/com/ptr.h"

// A failed COM step of an operation that has no HRESULT to return (copying
// a reference), raised the library's way; the COM boundary above turns it
// back into its code. Out-of-memory is raised as std::bad_alloc instead.
class ComError : public std::exception {
 public:
  explicit ComError(HRESULT code) : code_(code) {}
  HRESULT Code() const { return code_; }
  const char* what() const noexcept override { return "COM call failed"; }

  // Raises the failure of `hr` (std::bad_alloc for E_OUTOFMEMORY).
  static void ThrowIfFailed(HRESULT hr);

 private:
  HRESULT code_;
};

// Runs `body` (which answers an HRESULT) at one of the library's COM
// boundaries: a ComError becomes its own code, and everything else as
// platform::CallGuarded has it (out-of-memory E_OUTOFMEMORY), so nothing
// escapes into the caller.
template <typename Body>
HRESULT ComGuard(Body&& body) {
  return platform::CallGuarded([&] {
    try {
      return body();
    } catch (const ComError& error) {
      return error.Code();
    }
  });
}

namespace git_ref_detail {

HRESULT Register(IUnknown* object, REFIID iid, DWORD* cookie);
HRESULT Revoke(DWORD cookie);
HRESULT Read(DWORD cookie, REFIID iid, void** out);

}  // namespace git_ref_detail

// A registration of an object in the global interface table under the
// interface T. An empty reference (cookie 0) holds nothing.
//
// Threads: reading (CopyTo, GetDispatch) is safe from several threads at
// once; changing the reference (Attach, Revoke, assignment) while another
// thread reads it is not, and its owner keeps the two apart. Registering
// (Attach) happens on a thread where the pointer given is valid.
template <typename T>
class CComGITPtr2 {
 public:
  CComGITPtr2() = default;
  // A registration of its own of the same object, made on the calling
  // thread. An empty reference copies as an empty one; a failure to read
  // or register the object is raised (ComError, std::bad_alloc).
  CComGITPtr2(const CComGITPtr2& other) { CopyFrom(other); }
  CComGITPtr2(CComGITPtr2&& other) noexcept : cookie_(std::exchange(other.cookie_, 0)) {}
  // Nothing when both hold the same registration (or are both empty);
  // otherwise as the copy, the old registration going first. On a failure
  // this reference is left as it was.
  CComGITPtr2& operator=(const CComGITPtr2& other) {
    Assign(other);
    return *this;
  }
  CComGITPtr2& operator=(CComGITPtr2&& other) noexcept {
    if (this != &other) {
      Revoke();
      cookie_ = std::exchange(other.cookie_, 0);
    }
    return *this;
  }
  ~CComGITPtr2() { Revoke(); }

  // Registers `object` (queried for T by the table), the old registration
  // being revoked first. Null revokes and answers E_INVALIDARG; a failure
  // leaves the reference empty.
  HRESULT Attach(T* object) { return AttachAny(object); }
  // Registers any object that answers T; the caller keeps its reference.
  HRESULT AttachUnknown(IUnknown* object) {
    ComPtr<IUnknown> identity = ComPtr<IUnknown>::QueryFrom(object);
    return AttachAny(identity.Get());
  }

  // A pointer valid on the calling thread, counted for the caller. An empty
  // or revoked reference answers an error and a null pointer.
  HRESULT CopyTo(T** out) const {
    if (!out) return E_POINTER;
    *out = nullptr;
    return git_ref_detail::Read(cookie_, uuidof<T>(), reinterpret_cast<void**>(out));
  }
  HRESULT GetDispatch(IDispatch** out) const {
    if (!out) return E_POINTER;
    *out = nullptr;
    return git_ref_detail::Read(cookie_, IID_IDispatch, reinterpret_cast<void**>(out));
  }

  // Ends the registration; the reference is then empty. A revoke that the
  // table refuses keeps the cookie, so that a later Revoke (the
  // destructor's) tries again.
  HRESULT Revoke() {
    if (cookie_ == 0) return S_OK;
    if (SUCCEEDED(git_ref_detail::Revoke(cookie_))) cookie_ = 0;
    return S_OK;
  }

  bool IsEmpty() const { return cookie_ == 0; }
  DWORD GetCookie() const { return cookie_; }

 private:
  HRESULT AttachAny(IUnknown* object) {
    if (cookie_ != 0) {
      RETURN_IF_FAILED(git_ref_detail::Revoke(cookie_));
      cookie_ = 0;
    }
    return git_ref_detail::Register(object, uuidof<T>(), &cookie_);
  }

  void CopyFrom(const CComGITPtr2& other) {
    if (other.cookie_ == 0) return;
    ComPtr<T> object;
    ComError::ThrowIfFailed(other.CopyTo(object.AddressOf()));
    ComError::ThrowIfFailed(AttachAny(object.Get()));
  }

  void Assign(const CComGITPtr2& other) {
    if (cookie_ == other.cookie_) return;
    if (other.cookie_ == 0) {
      Revoke();
      return;
    }
    CComGITPtr2 copy(other);
    *this = std::move(copy);
  }

  DWORD cookie_ = 0;
};

// One IDispatchEx marshalled for one delivery on another thread. Move-only;
// it belongs to one thread at a time.
class MarshalledDispatchEx {
 public:
  MarshalledDispatchEx() = default;
  MarshalledDispatchEx(MarshalledDispatchEx&&) noexcept = default;
  MarshalledDispatchEx& operator=(MarshalledDispatchEx&&) noexcept = default;
  MarshalledDispatchEx(const MarshalledDispatchEx&) = delete;
  MarshalledDispatchEx& operator=(const MarshalledDispatchEx&) = delete;
  // An object never unmarshalled has its marshalled reference released.
  ~MarshalledDispatchEx() = default;

  // On the thread where `object` is valid: marshals it, replacing what was
  // held. A null object leaves the reference empty (S_OK).
  HRESULT Marshal(IDispatchEx* object);

  // On the one thread that calls the object: the object for this thread
  // (unmarshalled on the first call), counted for the caller; null when
  // there is none or it could not be unmarshalled.
  ComPtr<IDispatchEx> Get();

  // True while nothing was marshalled, or the unmarshalling failed.
  bool IsEmpty() const { return !stream_ && !object_; }

 private:
  ComPtr<IStream> stream_;
  ComPtr<IDispatchEx> object_;
};
