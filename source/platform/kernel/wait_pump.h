// A thread that must keep serving work while it blocks (a single-threaded
// apartment, whose objects other threads call through its message queue)
// installs a pump. Every blocking wait of the kernel layer made on that
// thread also watches the pump's file descriptor and runs the pump when it
// becomes readable, then goes on waiting.
#pragma once

namespace platform {

struct WaitPump {
  int fd = -1;                            // readable when there is work to pump
  void (*pump)(void* context) = nullptr;  // does the pending work (may wait again, nested)
  void* context = nullptr;
};

// Installs (or, with null, removes) the pump of the calling thread. The
// object must outlive its installation.
void SetThreadWaitPump(const WaitPump* pump);
const WaitPump* GetThreadWaitPump();

}  // namespace platform
