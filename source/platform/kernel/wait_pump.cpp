/*
 * Keeps the calling thread's pump as a thread-local pointer, so each thread sees only its own.
 */
#include "platform/kernel/wait_pump.h"

namespace platform {

namespace {
thread_local const WaitPump* t_pump = nullptr;
}

void SetThreadWaitPump(const WaitPump* pump) { t_pump = pump; }
const WaitPump* GetThreadWaitPump() { return t_pump; }

}  // namespace platform
