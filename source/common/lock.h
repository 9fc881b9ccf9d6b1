// The system's lock abstraction. Every lock is taken through CLockGuard, so
// it is released on every way out of a scope, exceptions included.
#pragma once

#include "platform/kernel/critical_section.h"

// A lock that never blocks; real locks derive from it.
class CLockable {
 public:
  virtual void Lock() {}
  virtual void Unlock() {}
  virtual ~CLockable() = default;
};

// Recursive: the thread that holds it may lock it again and must unlock it
// as often.
class CCriticalSectionEx : public CLockable {
 public:
  CCriticalSectionEx() = default;
  CCriticalSectionEx(const CCriticalSectionEx&) = delete;
  CCriticalSectionEx& operator=(const CCriticalSectionEx&) = delete;

  void Lock() override { section_.Enter(); }
  void Unlock() override { section_.Leave(); }

 private:
  platform::CriticalSection section_;
};

class CLockGuard {
 public:
  // A null lock is neither locked nor unlocked.
  explicit CLockGuard(CLockable* lock) : lock_(lock) {
    if (lock_) lock_->Lock();
  }
  ~CLockGuard() { Release(); }
  CLockGuard(const CLockGuard&) = delete;
  CLockGuard& operator=(const CLockGuard&) = delete;

  // Unlocks early; a second call does nothing.
  void Release() {
    if (lock_) {
      CLockable* lock = lock_;
      lock_ = nullptr;
      lock->Unlock();
    }
  }

 private:
  CLockable* lock_;
};
