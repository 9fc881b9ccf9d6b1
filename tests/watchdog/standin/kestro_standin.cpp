// A stand-in for the panel application in the watchdog's tests, built as a
// program called "kestro" beside a copy of the watchdog. It takes part in
// the watchdog protocol as the application does (its lock, the timer's
// announcement, start and refresh, the answer to "AreYouAlive") and obeys
// the test through files in the data folder:
//
//   standin.log             it appends "start <pid>" or "start <pid> -panic"
//   standin-<pid>.reason    a panic start writes the reason it was given
//                           for its panic page (LUMIVANE_PANIC_REASON)
//   standin.die             when present, a normal start ends at once (3)
//   standin.slow            when present, every start waits 1500 ms (or the
//                           milliseconds the file holds) before it takes
//                           part in the protocol
//   standin.pause           when present, a normal start pauses its timer
//                           at once and then neither refreshes nor answers
//                           for the milliseconds the file holds, as a UI
//                           thread that a network commit holds at the
//                           project's start, before it starts the timer
//                           again; a second number renews the pause (a
//                           stop again) every so many milliseconds, as
//                           the application does while it waits for a
//                           calibration screen; once its first stop is
//                           sent it makes the file standin-<pid>.paused
//   standin-<pid>.command   "hang": no refresh, no answer, until another
//                           command; "exit": ends with 3, no closing flag;
//                           "close": sets the closing flag and ends with 0;
//                           "hibernate": sets the hibernation flag and ends
//                           with 0, as the application does to give its
//                           memory back; "hibernate-slowly": sets the
//                           flag, then neither refreshes nor answers, as an
//                           application whose teardown is slow, until it is
//                           killed (or 30 s have passed: ends with 0)
//
// The watchdog's request to close ("Lumivane_Shutdown_Nicely", as on a
// stop request) closes it as "close" does, unless it hangs. A second
// normal instance (the lock held elsewhere) ends with 4; a panic instance
// waits for the lock (up to 20 s), as one started while another instance
// is still on its way out.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/kernel/clock.h"
#include "platform/kernel/local_bus.h"
#include "platform/kernel/message_queue.h"
#include "platform/kernel/registered_messages.h"
#include "platform/kernel/thread.h"
#include "watchdog/protocol.h"

namespace protocol = watchdog_protocol;

namespace {

std::string ReadCommand(const std::string& path) {
  std::ifstream file(path);
  std::string command;
  std::getline(file, command);
  return command;
}

}  // namespace

int main(int argc, char** argv) {
  const bool panic = argc > 1 && std::strcmp(argv[1], "-panic") == 0;
  const std::string data = protocol::DataFolder();
  const pid_t self = ::getpid();
  // A slow start: the timer is announced well after the watchdog's first
  // two looks for it (1500 ms, or the milliseconds the file holds). Read
  // before the start is logged: a test that sees the start may take the
  // file away for the next one.
  long slowMs = 0;
  if (::access((data + "/standin.slow").c_str(), F_OK) == 0) {
    std::ifstream slow(data + "/standin.slow");
    slowMs = 1500;
    slow >> slowMs;
  }
  {
    std::ofstream log(data + "/standin.log", std::ios::app);
    log << "start " << self << (panic ? " -panic" : "") << "\n";
  }
  if (panic) {
    const char* reason = std::getenv(protocol::kPanicReasonVariable);
    std::ofstream(data + "/standin-" + std::to_string(self) + ".reason") << (reason ? reason : "(none)");
  }
  if (!panic && ::access((data + "/standin.die").c_str(), F_OK) == 0) return 3;
  if (slowMs > 0) ::usleep(static_cast<useconds_t>(slowMs) * 1000);

  std::string folder, error;
  if (!protocol::PrepareProtocolFolder(&folder, &error)) return 5;
  protocol::NamedLock lock;
  for (int tries = 0;; ++tries) {
    if (lock.Acquire(folder, protocol::kApplicationStarted, &error) !=
        protocol::NamedLock::Result::kHeldElsewhere)
      break;
    if (!panic || tries == 2000) return 4;
    ::usleep(10000);
  }
  const protocol::TimerPeriods periods = protocol::PeriodsFromEnvironment();
  if (!panic) {
    protocol::TimerAnnouncement timer;
    timer.application = self;
    timer.periods = periods;
    protocol::AnnounceTimer(folder, timer);
    protocol::SendTimerCommand(protocol::TimerCommand::kStart);
    std::ifstream pause(data + "/standin.pause");
    long pauseMs = 0;
    if (pause >> pauseMs) {
      long renewMs = 0;
      if (!(pause >> renewMs) || renewMs <= 0) renewMs = pauseMs;
      protocol::SendTimerCommand(protocol::TimerCommand::kStop);
      std::ofstream(data + "/standin-" + std::to_string(self) + ".paused").close();
      const DWORD start = platform::GetTickCount();
      for (DWORD paused = 0; static_cast<long>(paused) < pauseMs; paused = platform::GetTickCount() - start) {
        ::usleep(static_cast<useconds_t>(std::min(renewMs, pauseMs - static_cast<long>(paused))) * 1000);
        if (static_cast<long>(platform::GetTickCount() - start) < pauseMs)
          protocol::SendTimerCommand(protocol::TimerCommand::kStop);
      }
      protocol::SendTimerCommand(protocol::TimerCommand::kStart);
    }
  }
  platform::LocalBusListener listener;
  if (!listener.Start(platform::GetCurrentThreadId(), {protocol::kAreYouAlive, protocol::kShutdownNicely},
                      &error))
    return 6;
  const UINT areYouAlive = platform::RegisterWindowMessage(protocol::kAreYouAlive);
  const UINT shutdownNicely = platform::RegisterWindowMessage(protocol::kShutdownNicely);

  const std::string commandFile = data + "/standin-" + std::to_string(self) + ".command";
  DWORD lastRefresh = platform::GetTickCount();
  for (;;) {
    const std::string command = ReadCommand(commandFile);
    if (command == "exit") return 3;
    if (command == "close") {
      protocol::SetClosingNicely(folder);
      return 0;
    }
    if (command == "hibernate") {
      protocol::SetHibernating(folder);
      return 0;
    }
    if (command == "hibernate-slowly") {
      protocol::SetHibernating(folder);
      for (int i = 0; i < 3000; ++i) ::usleep(10000);
      return 0;
    }
    if (command == "hang") {
      // A hung thread: nothing is refreshed or answered; the questions wait
      // in the queue.
      ::usleep(10000);
      continue;
    }
    const DWORD now = platform::GetTickCount();
    if (!panic && now - lastRefresh >= periods.refreshMs) {
      protocol::SendTimerCommand(protocol::TimerCommand::kRefresh);
      lastRefresh = now;
    }
    pollfd fd{platform::GetMessageQueueFd(), POLLIN, 0};
    ::poll(&fd, 1, 10);
    platform::MSG msg;
    while (platform::PeekMessage(&msg, nullptr, 0, 0, platform::PM_REMOVE)) {
      if (msg.message == areYouAlive) {
        platform::BroadcastMessage(protocol::kImAlive, msg.wParam, static_cast<platform::LPARAM>(self));
      }
      if (msg.message == shutdownNicely) {
        protocol::SetClosingNicely(folder);
        return 0;
      }
    }
  }
}
