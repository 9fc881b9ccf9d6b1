// A CPU module's boot monitor for tests: the far end of a pseudo-terminal
// pair whose slave side the test holds (claimed_pty.h) and hands to the
// engine (Line). It talks as the monitor does on the line:
//
//   at Start:        "ARMmon boot monitor 2.1" CR LF
//                    "Autoboot in 3 s, press Ctrl-C to stop" CR LF
//   on the byte 03:  CR LF "ARMmon> "                (autoboot stopped)
//   on a line:       the command's answer, CR LF, then "ARMmon> "
//
// Commands (the first word of a line, ASCII case ignored; the words are
// separated by blanks):
//
//   setip A       "IP @addr=A ok"
//   serial N      "Serial @serial=N stored"
//   setbox N      "Box N stored"
//   reset         "Resetting" (no prompt follows)
//   anything else "Unknown command"
//
// A test may also write raw bytes (Send), for example a garbled line.
// Everything the engine wrote is kept (Received). The simulator reads the
// line on a thread of its own from Start until Stop or its end.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "factorytest/claimed_pty.h"

namespace factorytest_support {

class BootMonitorSimulator {
 public:
  BootMonitorSimulator();  // opens the pair; ok() tells whether it could
  ~BootMonitorSimulator();
  BootMonitorSimulator(const BootMonitorSimulator&) = delete;
  BootMonitorSimulator& operator=(const BootMonitorSimulator&) = delete;

  bool ok() const { return pty_.ok(); }
  // The slave's device name.
  const std::string& DevicePath() const { return pty_.path(); }
  // The line for the engine (EngineOptions::openLine): the held slave.
  SerialLine Line() const { return pty_.Line(); }

  // Prints the banner and starts answering.
  void Start();
  void Stop();
  // Prints the banner again, as the next module does when it is powered on.
  void PowerOn();
  // The monitor goes away mid-session (a cable pulled, an adapter gone):
  // it stops answering and closes its end, and the line hangs up. Nothing
  // can be sent afterwards.
  void Vanish();
  // The next answer goes out garbled (noise in place of some of its
  // characters), as on a disturbed line; the prompt after it is whole.
  void GarbleNextAnswer() { garbleNext_ = true; }

  // Writes the bytes to the line as they are.
  bool Send(const std::string& bytes);
  // Writes as much of the bytes as the line takes, until it has taken no
  // more for `patience`; answers how many it took.
  size_t SendWhatFits(const std::string& bytes, std::chrono::milliseconds patience);

  // Everything the engine has written so far.
  std::string Received() const;
  // How many lines the simulator has answered.
  int CommandsAnswered() const { return answered_.load(); }
  // Waits (bounded) until the engine has written `text`.
  bool WaitForReceived(const std::string& text, std::chrono::milliseconds bound = std::chrono::seconds(10));

 private:
  void Serve();
  void Answer(const std::string& line);

  ClaimedPty pty_;              // the slave held open, so that the line never hangs up under the engine
  int master_ = pty_.master();  // -1 once vanished (changed only while Serve does not run)
  mutable std::mutex mutex_;
  std::string received_;
  std::string pendingLine_;
  std::atomic<bool> stop_{false};
  std::atomic<int> answered_{0};
  std::atomic<bool> garbleNext_{false};
  std::thread server_;
};

}  // namespace factorytest_support
