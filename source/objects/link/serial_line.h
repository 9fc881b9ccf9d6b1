// The serial device under a port, and the time the port measures its line
// timing with.
//
//   SerialLine        an open serial device (or any byte stream descriptor
//                     the port is given in its place: a pty, a socket)
//   OpenSerialLine    opens a device path for the port: raw, 8N1, no flow
//                     control, non-blocking, held exclusively
//   SerialDevicePath  which device path a port number means
//   LineClock         the port thread's tick and waits; the system one runs
//                     on real time, ManualLineClock moves only when told
//
// Port numbers: the registry value "Port0" (HKEY_CURRENT_USER
// "Software\Lumivane\RazurOduzi\", REG_DWORD) names the network port by the
// number the system has always used ("COM3" is 3; 3 when the value is
// missing). Number N opens /dev/ttyS{N-1} unless the string value "COM<N>"
// (REG_SZ, an absolute device path such as "/dev/ttyUSB0") under
// HKEY_CURRENT_USER "Software\Lumivane\RazurOduzi\SerialDevices" names
// another device for it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "objects/base/settings_keys.h"
#include "platform/base/types.h"
#include "platform/kernel/handle.h"

// ---- Port numbers and device paths ----

inline constexpr const char16_t* kNetworkPortValue = u"Port0";
inline constexpr const char16_t* kSerialDevicesKey = u"Software\\Lumivane\\RazurOduzi\\SerialDevices";
inline constexpr DWORD kDefaultNetworkPortNumber = 3;

// "Port0" of HKEY_CURRENT_USER "Software\Lumivane\RazurOduzi\"; the key is
// created when it is missing. kDefaultNetworkPortNumber when the value is
// missing or is not a REG_DWORD. Any thread.
DWORD ReadNetworkPortNumber();

// The device that port `portNumber` opens: the "COM<N>" override when one is
// set, else /dev/ttyS{N-1}. Empty, with the reason in *error, for port 0 or
// an override that is not an absolute path (a setting never names a path
// relative to wherever the program happens to run). Any thread.
std::string SerialDevicePath(DWORD portNumber, std::string* error = nullptr);

// ---- The open device ----

// Owns one descriptor; closing gives up the exclusive hold first.
class SerialLine {
 public:
  SerialLine() = default;
  explicit SerialLine(int fd) : fd_(fd) {}
  ~SerialLine() { Close(); }
  SerialLine(SerialLine&& other) noexcept : fd_(other.Release()) {}
  SerialLine& operator=(SerialLine&& other) noexcept;
  SerialLine(const SerialLine&) = delete;
  SerialLine& operator=(const SerialLine&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  int Release();
  void Close();

 private:
  int fd_ = -1;
};

inline constexpr DWORD kDefaultBaudRate = 9600;

// Opens `path` for reading and writing as the port needs it: non-blocking,
// never the program's controlling terminal, a character device only, held
// exclusively (an advisory lock that other users of the device honour, and
// the terminal's own exclusive mode, but on a pseudo-terminal, where that
// mode would outlive a holder that is killed), raw with 8 data bits, no
// parity, one stop bit, no flow control, DTR and RTS off, at `baud`. A line that is not
// open, with the reason in *error ("/dev/ttyS2: No such file or directory",
// "... is in use by another program"), when any step fails.
SerialLine OpenSerialLine(const std::string& path, DWORD baud, std::string* error);

// The line settings alone, for a descriptor opened elsewhere. False, with
// the reason in *error, when the descriptor is not a terminal or refuses
// them.
bool ConfigureSerialLine(int fd, DWORD baud, std::string* error);

// Drops whatever waits to be sent or read; nothing for a descriptor that is
// not a terminal.
void PurgeSerialLine(int fd);

// ---- The port's clock ----

// The tick the port stamps bytes and packets with, and the waits of its
// thread, measured on that tick.
class LineClock {
 public:
  static constexpr DWORD kForever = 0xFFFFFFFF;

  virtual ~LineClock() = default;
  virtual DWORD Now() const = 0;
  // Waits until one of `objects` is signalled (answers its index) or
  // `timeoutMs` of this clock have passed (answers `count`). kForever waits
  // without limit. Answers count + 1 when the wait itself fails.
  virtual DWORD Wait(const platform::HANDLE* objects, DWORD count, DWORD timeoutMs) = 0;
};

// The system tick (platform::GetTickCount) with real waits.
LineClock& SystemLineClock();

// A clock for tests: time stands still until Advance or Set, so a port
// thread that waits for the line to go quiet, or for a written packet's
// line time, waits until the test moves the clock. A test sees where the
// port thread waits through WaitForWaiter.
class ManualLineClock final : public LineClock {
 public:
  explicit ManualLineClock(DWORD start = 1000) : now_(start) {}
  ~ManualLineClock() override;

  DWORD Now() const override { return now_.load(std::memory_order_acquire); }
  DWORD Wait(const platform::HANDLE* objects, DWORD count, DWORD timeoutMs) override;

  void Advance(DWORD ms);
  void Set(DWORD tick);

  // Waits (at most `boundMs` of real time) until a thread is blocked in
  // Wait, has seen the current tick, and waits for the tick `deadline`
  // (kForever: without limit). True when one is. While nothing else wakes
  // that thread (bytes for it, a packet queued), it stays so until the
  // clock reaches the deadline: nothing it would do sooner has been done.
  bool WaitForWaiter(DWORD deadline, DWORD boundMs = 10000);

 private:
  struct Waiter {
    platform::HANDLE wake;
    DWORD deadline;  // kForever for none
    DWORD seen;      // the tick it last compared with its deadline
    bool blocked;
  };
  void WakeAll();

  std::atomic<DWORD> now_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Waiter*> waiters_;  // guarded by mutex_
};
