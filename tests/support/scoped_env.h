// Environment variables for the time of a scope, and the test thread's
// queue emptied, for tests whose programs read their folders from the
// environment.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/kernel/message_queue.h"

namespace test_support {

// Sets an environment variable for a scope and puts back what was there.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  // Unsets it for the scope.
  ScopedVariable(const char* name, std::nullopt_t) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::unsetenv(name);
  }
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Drops whatever is queued for the calling thread.
inline void DrainThreadQueue() {
  platform::MSG msg;
  while (platform::PeekMessage(&msg, nullptr, 0, 0, platform::PM_REMOVE)) {
  }
}

}  // namespace test_support
