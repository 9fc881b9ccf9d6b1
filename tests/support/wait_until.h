// The one bounded wait of the tests: polls a condition until it holds or
// the limit passes, so a condition that never comes fails the test instead
// of hanging it. The first polls follow each other closely (a test that
// waits for each of many small steps stays fast), later ones a millisecond
// apart.
#pragma once

#include <chrono>
#include <thread>

#include "platform/base/types.h"

namespace test_support {

template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + limit;
  while (!condition()) {
    const auto now = std::chrono::steady_clock::now();
    if (now > end) return false;
    if (now - start < std::chrono::milliseconds(10)) {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return true;
}

// A bound for waits that must succeed; reaching it means a hang.
constexpr DWORD kLongWaitMs = 10000;

}  // namespace test_support
