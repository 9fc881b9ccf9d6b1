// Bases for COM objects written in C++: the reference count and
// QueryInterface over a list of interfaces.
//
//   class CTimer : public platform::ComObject<ITimer> { ... };
//   class CPort : public platform::AgileComObject<IPort> { ... };  // callable from any thread
//   ComPtr<CTimer> timer = platform::MakeComObject<CTimer>(args...);
#pragma once

#include <atomic>
#include <new>
#include <type_traits>
#include <utility>

#include "platform/com/apartment.h"
#include "platform/com/ptr.h"

namespace platform {

// IUnknown for an object that implements Interfaces. QueryInterface answers
// each listed interface, IUnknown (always the same pointer: the object's
// identity) and IDispatch / IDispatchEx through the first listed interface
// that derives from them. The count is thread-safe; the object deletes
// itself when it reaches 0. A new object starts with one reference, the
// creator's (MakeComObject adopts it), so a constructor may hand out and
// drop references to itself without destroying the object.
template <typename... Interfaces>
class ComObject : public Interfaces... {
  static_assert(sizeof...(Interfaces) > 0, "a COM object implements at least one interface");

 public:
  ComObject() = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    IUnknown* found = FindInterface(riid);
    if (!found) return E_NOINTERFACE;
    found->AddRef();
    *ppv = found;
    return S_OK;
  }
  template <typename Q>
  HRESULT QueryInterface(Q** pp) {
    return QueryInterface(uuidof<Q>(), reinterpret_cast<void**>(pp));
  }

  STDMETHODIMP_(ULONG) AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

  STDMETHODIMP_(ULONG) Release() override {
    ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

  // The object's IUnknown: the same pointer whichever interface asks.
  IUnknown* Identity() { return static_cast<IUnknown*>(static_cast<First*>(this)); }

 protected:
  virtual ~ComObject() = default;

 private:
  template <typename F, typename...>
  struct FirstOf {
    using type = F;
  };
  using First = typename FirstOf<Interfaces...>::type;

  template <typename I>
  bool Match(REFIID riid, IUnknown** out) {
    if (riid != uuidof<I>()) return false;
    *out = static_cast<I*>(this);
    return true;
  }

  template <typename Base, typename I>
  bool MatchBase(IUnknown** out) {
    if constexpr (std::is_base_of_v<Base, I>) {
      *out = static_cast<Base*>(static_cast<I*>(this));
      return true;
    } else {
      return false;
    }
  }

  IUnknown* FindInterface(REFIID riid) {
    if (riid == IID_IUnknown) return Identity();
    IUnknown* out = nullptr;
    if ((Match<Interfaces>(riid, &out) || ...)) return out;
    if (riid == IID_IDispatch && (MatchBase<IDispatch, Interfaces>(&out) || ...)) return out;
    if (riid == IID_IDispatchEx && (MatchBase<IDispatchEx, Interfaces>(&out) || ...)) return out;
    return nullptr;
  }

  std::atomic<ULONG> refs_{1};
};

// A free-threaded object: answers IAgileObject, so the apartment layer hands
// out its pointer to any thread instead of a proxy. Its methods must be
// thread-safe.
template <typename... Interfaces>
using AgileComObject = ComObject<Interfaces..., IAgileObject>;

// Creates an object of class T (derived from ComObject) holding the
// creator's reference.
template <typename T, typename... Args>
ComPtr<T> MakeComObject(Args&&... args) {
  return ComPtr<T>::Adopt(new T(std::forward<Args>(args)...));
}

// Runs `body` (which answers an HRESULT, or nothing: S_OK) at a COM
// boundary: allocation failure becomes E_OUTOFMEMORY and any other
// exception E_FAIL, so that nothing escapes into the caller (often the page
// engine or a script engine).
//
// `onThrow` runs only when an exception was caught, with the code it
// became: to undo what the body left half done, or, when it answers an
// HRESULT, to answer that code instead.
//
//   return CallGuarded([&] { return Fill(out); }, [&](HRESULT) { VariantClear(out); });
template <typename Body, typename OnThrow>
HRESULT CallGuarded(Body&& body, OnThrow&& onThrow) {
  HRESULT caught;
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<Body&>>) {
      body();
      return S_OK;
    } else {
      return body();
    }
  } catch (const std::bad_alloc&) {
    caught = E_OUTOFMEMORY;
  } catch (...) {
    caught = E_FAIL;
  }
  if constexpr (std::is_void_v<std::invoke_result_t<OnThrow&, HRESULT>>) {
    onThrow(caught);
    return caught;
  } else {
    return onThrow(caught);
  }
}

template <typename Body>
HRESULT CallGuarded(Body&& body) {
  return CallGuarded(std::forward<Body>(body), [](HRESULT) {});
}

// Creates an object of class T and answers interface riid: the body of a
// class factory. Aggregation is not supported; allocation failure and other
// exceptions become HRESULTs here, at the COM boundary.
template <typename T, typename... Args>
HRESULT CreateComInstance(IUnknown* outer, REFIID riid, void** ppv, Args&&... args) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  return CallGuarded([&] {
    ComPtr<T> object = MakeComObject<T>(std::forward<Args>(args)...);
    return object->QueryInterface(riid, ppv);
  });
}

// The creation function of a class registry entry for class T
// (platform::ClassEntry::create).
template <typename T>
HRESULT CreateInstanceOf(IUnknown* outer, REFIID riid, void** ppv) {
  return CreateComInstance<T>(outer, riid, ppv);
}

}  // namespace platform
