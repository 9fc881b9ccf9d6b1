// An owned kernel handle: closed when the holder lets go of it.
#pragma once

#include <utility>

#include "platform/kernel/handle.h"

class COwnedHandle {
 public:
  COwnedHandle() = default;
  explicit COwnedHandle(platform::HANDLE handle) : handle_(handle) {}
  COwnedHandle(COwnedHandle&& other) noexcept : handle_(other.Detach()) {}
  COwnedHandle& operator=(COwnedHandle&& other) noexcept {
    Reset(other.Detach());
    return *this;
  }
  COwnedHandle(const COwnedHandle&) = delete;
  COwnedHandle& operator=(const COwnedHandle&) = delete;
  ~COwnedHandle() { Close(); }

  // Nonzero when a handle was held and closed.
  BOOL Close() { return platform::CloseHandle(Detach()) ? TRUE : FALSE; }
  platform::HANDLE Detach() { return std::exchange(handle_, nullptr); }
  void Reset(platform::HANDLE handle) {
    if (handle == handle_) return;
    Close();
    handle_ = handle;
  }
  platform::HANDLE Get() const { return handle_; }

 private:
  platform::HANDLE handle_ = nullptr;
};
