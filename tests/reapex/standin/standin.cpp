// A stand-in for the panel application in the helper library's tests. It
// listens on the local bus for "Lumivane_Shutdown_Nicely", creates the file
// given as its second argument once it listens, and then, by its first
// argument:
//   exit    ends with 0 when the message comes
//   ignore  runs on whatever comes (until it is ended)
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "platform/kernel/local_bus.h"
#include "platform/kernel/message_queue.h"
#include "platform/kernel/registered_messages.h"
#include "platform/kernel/thread.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const bool exitOnMessage = std::strcmp(argv[1], "exit") == 0;
  platform::LocalBusListener listener;
  std::string error;
  if (!listener.Start(platform::GetCurrentThreadId(), {u"Lumivane_Shutdown_Nicely"}, &error)) return 3;
  const UINT shutdown = platform::RegisterWindowMessage(u"Lumivane_Shutdown_Nicely");
  std::ofstream(argv[2]) << ::getpid() << "\n";
  for (;;) {
    pollfd fd{platform::GetMessageQueueFd(), POLLIN, 0};
    ::poll(&fd, 1, 1000);
    platform::MSG msg;
    while (platform::PeekMessage(&msg, nullptr, 0, 0, platform::PM_REMOVE)) {
      if (msg.message == shutdown && exitOnMessage) {
        listener.Stop();
        return 0;
      }
    }
  }
}
