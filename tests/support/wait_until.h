// Bounded polling for tests: a condition that does not become true in time
// fails the test instead of hanging it.
#pragma once

#include <chrono>
#include <thread>

#include "platform/base/types.h"

namespace test_support {

template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A bound for waits that must succeed; reaching it means a hang.
constexpr DWORD kLongWaitMs = 10000;

}  // namespace test_support
