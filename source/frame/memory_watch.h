// The memory watch and the XML status entries of the UDP log.
//
// A panel runs for months without a restart, so once a minute the frame
// reports its memory, the pages shown and the serial line's counters, and
// when free physical memory runs short it first retreats to a light "safe"
// page and, if memory is still short a minute later, closes (the watchdog
// starts it again on a panel).
//
// The watch is driven by the frame's timer and reaches the frame only
// through the actions it is given, so it runs without a window.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "objects/global/global.h"
#include "objects/link/serial_port.h"
#include "platform/base/types.h"
#include "platform/com/ptr.h"

// The frame's timer for the watch, and its period.
inline constexpr UINT kMemoryTimerId = 123;
inline constexpr UINT kMemoryTimerPeriodMs = 60000;

// The memory figures of one tick, in bytes (the load in percent).
struct MemoryStatus {
  DWORD memoryLoad = 0;  // percent of physical memory in use
  std::uint64_t totalPhysical = 0;
  std::uint64_t availablePhysical = 0;
  std::uint64_t totalVirtual = 0;  // the process's address space
  std::uint64_t availableVirtual = 0;
};

// From /proc: physical memory from /proc/meminfo (available is MemAvailable,
// or free plus reclaimable caches on kernels without it), the address space
// from the process's limit (RLIMIT_AS, or the machine's user address space
// when unlimited) less what it has mapped (VmSize of /proc/self/status).
// False when the figures cannot be read.
bool ReadMemoryStatus(MemoryStatus* status);
// The parsing steps, on the files' text.
bool ParseMemInfo(std::string_view meminfo, MemoryStatus* status);
bool ParseVmSize(std::string_view procStatus, std::uint64_t* bytes);

// The threshold in bytes: the DWORD MemThreshold (megabytes, default 4)
// under HKEY_CURRENT_USER ...\RazurOduzi\.
std::uint64_t ReadMemoryThreshold();

// Port 1 of the objects library, when the Global object, its network
// handler and the port exist.
ComPtr<IPort> NetworkPortOf(IGlobal* global);

// ---- Status entries (narrow text, one UDP datagram each) ----
std::string AppStartingEntry();
std::string AppRestartingEntry();
std::string AppCleanupEntry();
// Names and locations are XML-escaped, so that any name gives a well-formed
// entry; they are sent as UTF-8.
std::string ProjectLoadedEntry(std::u16string_view projectName);
std::string ProjectNotFoundEntry(std::u16string_view projectName);
std::string CurrentPageEntry(std::u16string_view location);  // at most 512 characters of it
std::string MemoryEntry(const MemoryStatus& status);
std::string PageChangeCountEntry(int count);
// "<NetworkStats>" and the ten counters of the port.
std::string NetworkStatsEntry(IPort* port);
std::string LowMemoryEntry();
std::string ClosingEntry();

class CMemoryWatch {
 public:
  struct Sources {
    std::function<bool(MemoryStatus*)> readMemory;  // ReadMemoryStatus on a real frame
    std::function<ComPtr<IPort>()> port;            // null when there is none
    std::function<int()> pageChangeCount;
    // The frame's UDP status log; it drops entries while UDP logging is off.
    std::function<void(const std::string&)> sendEntry;
    // Shows the project's safe page (or the start page when it has none).
    std::function<void()> goToSafePage;
    // Closes the frame the normal way (a posted WM_CLOSE).
    std::function<void()> close;
  };

  CMemoryWatch(Sources sources, std::uint64_t thresholdBytes)
      : sources_(std::move(sources)), threshold_(thresholdBytes) {}

  void SetThreshold(std::uint64_t bytes) { threshold_ = bytes; }
  std::uint64_t Threshold() const { return threshold_; }
  // Set after a tick that found memory short; kept across a restart.
  bool LowMemory() const { return lowMemory_; }

  // One tick of the frame's timer (UI thread). Always handled.
  void OnMemoryTimer();

 private:
  Sources sources_;
  std::uint64_t threshold_;
  bool lowMemory_ = false;
};
