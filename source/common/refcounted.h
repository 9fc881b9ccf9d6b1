// The intrusive reference count of the objects library's internal objects
// and the smart references that hold them.
//
// A new object starts at 0: it belongs to nobody until the first ref takes
// it, and the last ref that lets go destroys it. An object that no ref ever
// took is never destroyed by the count; its creator deletes it.
//
// Classes that may combine several counted bases inherit RefCounted as a
// virtual base, so that an object has one count whatever path reaches it.
#pragma once

#include <type_traits>
#include <utility>

#include "platform/base/types.h"
#include "platform/kernel/interlocked.h"

struct RefCounted {
  RefCounted() = default;
  // A copy is a new object: it starts with no references of its own.
  RefCounted(const RefCounted&) {}
  RefCounted& operator=(const RefCounted&) { return *this; }
  virtual ~RefCounted() = default;

  // The raw count operations; each returns the new count.
  virtual LONG IncrementCount() { return platform::InterlockedIncrement(&count_); }
  virtual LONG DecrementCount() { return platform::InterlockedDecrement(&count_); }

  // May be called from any thread.
  virtual LONG AddRef() { return IncrementCount(); }
  // Destroys the object when the decrement gives exactly 0 (a count that has
  // gone below zero destroys nothing). The decision is taken on the value the
  // decrement returned, never on a second read of the count.
  virtual LONG Release() {
    const LONG count = DecrementCount();
    if (static_cast<ULONG>(count) == 0) delete this;
    return count;
  }

  // For diagnostics and tests; another thread may change it at once.
  LONG RefCount() const { return __atomic_load_n(&count_, __ATOMIC_SEQ_CST); }

 private:
  volatile LONG count_ = 0;
};

// A counted reference. A ref object is not itself thread-safe: one ref must
// not be assigned on two threads at once. A ref passed by value lends the
// callee one reference for the duration of the call.
template <typename T>
class ref {
 public:
  ref() = default;
  ref(std::nullptr_t) {}
  ref(T* p) : p_(p) {  // NOLINT(google-explicit-constructor): takes a reference
    if (p_) p_->AddRef();
  }
  ref(const ref& other) : ref(other.p_) {}
  ref(ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  ref(const ref<U>& other) : ref(static_cast<T*>(other.Get())) {}
  virtual ~ref() { Reset(); }

  // The new object is taken before the old one is let go, so assigning a
  // ref the object it already holds, or one that only the old object keeps
  // alive, is safe.
  ref& operator=(const ref& other) { return Assign(other.p_); }
  ref& operator=(T* p) { return Assign(p); }
  ref& operator=(ref&& other) noexcept {
    if (this != &other) {
      T* old = std::exchange(p_, std::exchange(other.p_, nullptr));
      if (old) old->Release();
    }
    return *this;
  }
  ref& operator=(std::nullptr_t) {
    Reset();
    return *this;
  }

  // Empties the reference before the old object's Release runs, so code
  // running while the old object is destroyed sees an empty reference.
  void Reset() {
    if (T* old = std::exchange(p_, nullptr)) old->Release();
  }

  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  bool operator!() const { return p_ == nullptr; }

  friend bool operator==(const ref& a, const ref& b) { return a.p_ == b.p_; }
  friend bool operator!=(const ref& a, const ref& b) { return a.p_ != b.p_; }
  friend bool operator==(const ref& a, const T* b) { return a.p_ == b; }
  friend bool operator!=(const ref& a, const T* b) { return a.p_ != b; }

 protected:
  ref& Assign(T* p) {
    if (p == p_) return *this;
    T* old = p_;
    p_ = p;
    if (p_) p_->AddRef();
    if (old) old->Release();
    return *this;
  }

 private:
  T* p_ = nullptr;
};

// A ref made by a checked downcast of another class's ref: empty when the
// object is not a T (and then no count changes).
template <typename T>
class dcast_ref : public ref<T> {
 public:
  using ref<T>::ref;
  using ref<T>::operator=;
  dcast_ref() = default;
  template <typename U>
  explicit dcast_ref(const ref<U>& other) : ref<T>(dynamic_cast<T*>(other.Get())) {}
};
