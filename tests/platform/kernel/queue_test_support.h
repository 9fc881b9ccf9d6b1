// Test helpers for code that uses the calling thread's message queue.
#pragma once

#include "platform/kernel/message_queue.h"

namespace platform {

// Empties the calling thread's queue so each test starts clean (the test
// runner's thread keeps its queue from one test to the next).
inline void DrainOwnQueue() {
  MSG m;
  while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
  }
}

}  // namespace platform
