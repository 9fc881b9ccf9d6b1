/*
 * Reads system and process memory figures from /proc and the address-space limit, formats them and
 * other status values as XML-like log entries, and watches memory on a timer. CMemoryWatch draws
 * everything through its sources_ callbacks: readMemory supplies figures, sendEntry receives each
 * entry, and goToSafePage and close react to shortage. Between ticks only lowMemory_ persists, so
 * a shortage is handled in two steps over consecutive readable ticks. The registry threshold is in
 * megabytes and is compared against available physical memory in bytes.
 */
#include "frame/memory_watch.h"

#include <sys/resource.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "frame/app_settings.h"
#include "objects/link/network_handler.h"
#include "platform/base/markup_escape.h"
#include "platform/base/strings.h"
#include "platform/files/files.h"
#include "platform/registry/registry.h"

namespace {

constexpr DWORD kDefaultThresholdMegabytes = 4;
constexpr std::uint64_t kMegabyte = 1048576;
constexpr size_t kLongestLocation = 512;

// The value of "Name:   1234 kB" lines, in bytes.
bool FindKilobytes(std::string_view text, std::string_view name, std::uint64_t* bytes) {
  // Scans line by line and stops at the first line that starts with the name followed directly by
  // a colon, so "Cached" never matches "SwapCached:". strtoull skips the padding and stops at "
  // kB", so "MemTotal:   8000 kB" yields 8192000 bytes.
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (line.size() <= name.size() || line.compare(0, name.size(), name) != 0 || line[name.size()] != ':') {
      continue;
    }
    const std::string number(line.substr(name.size() + 1));
    char* rest = nullptr;
    const unsigned long long value = std::strtoull(number.c_str(), &rest, 10);
    // A matching line with no digits fails the lookup instead of searching on; *bytes is written
    // only on success.
    if (rest == number.c_str()) return false;
    *bytes = static_cast<std::uint64_t>(value) * 1024;
    return true;
  }
  return false;
}

// A user address space of 47 bits on 64-bit machines (the usual 4-level
// page tables), 3 GiB on 32-bit ones.
std::uint64_t MachineAddressSpace() {
  return sizeof(void*) == 8 ? (std::uint64_t{1} << 47) : (std::uint64_t{3} << 30);
}

// Names and locations come from projects and pages: escaped, any of them
// gives a well-formed entry.
std::string EscapeXmlAttribute(std::u16string_view text, platform::XmlEscape where) {
  std::string out;
  platform::AppendXmlEscaped(&out, text, where);
  return out;
}

long long Kilobytes(std::uint64_t bytes) { return static_cast<long long>(bytes / 1024); }

}  // namespace

bool ParseMemInfo(std::string_view meminfo, MemoryStatus* status) {
  std::uint64_t total = 0;
  // A zero total is rejected because it is the divisor for memoryLoad below.
  if (!FindKilobytes(meminfo, "MemTotal", &total) || total == 0) return false;
  std::uint64_t available = 0;
  // Older kernels lack MemAvailable. The estimate then becomes free plus buffers plus cached, and
  // a missing Buffers or Cached line counts as zero.
  if (!FindKilobytes(meminfo, "MemAvailable", &available)) {
    std::uint64_t free = 0, buffers = 0, cached = 0;
    if (!FindKilobytes(meminfo, "MemFree", &free)) return false;
    FindKilobytes(meminfo, "Buffers", &buffers);
    FindKilobytes(meminfo, "Cached", &cached);
    available = free + buffers + cached;
  }
  // Clamping keeps total - available from wrapping. For example, total 8000000 kB and available
  // 2000000 kB give a load of 75.
  if (available > total) available = total;
  status->totalPhysical = total;
  status->availablePhysical = available;
  status->memoryLoad = static_cast<DWORD>((total - available) * 100 / total);
  return true;
}

bool ParseVmSize(std::string_view procStatus, std::uint64_t* bytes) {
  return FindKilobytes(procStatus, "VmSize", bytes);
}

bool ReadMemoryStatus(MemoryStatus* status) {
  std::string meminfo;
  std::string procStatus;
  if (platform::ReadWholeFile(std::string_view("/proc/meminfo"), &meminfo) ||
      platform::ReadWholeFile(std::string_view("/proc/self/status"), &procStatus)) {
    return false;
  }
  // Filled locally, so *status is left untouched whenever any read or parse fails.
  MemoryStatus read;
  std::uint64_t mapped = 0;
  if (!ParseMemInfo(meminfo, &read) || !ParseVmSize(procStatus, &mapped)) return false;
  struct rlimit limit {};
  // When getrlimit fails or the limit is unlimited, the machine's user address space is used
  // instead.
  read.totalVirtual = ::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                          ? static_cast<std::uint64_t>(limit.rlim_cur)
                          : MachineAddressSpace();
  // A mapped size beyond the limit reports zero rather than wrapping around.
  read.availableVirtual = read.totalVirtual > mapped ? read.totalVirtual - mapped : 0;
  *status = read;
  return true;
}

std::uint64_t ReadMemoryThreshold() {
  // The value is in megabytes. The default of 4 gives 4194304 bytes as the low-memory threshold.
  const DWORD megabytes =
      ReadRegistryDword(HKEY_CURRENT_USER, kAppSettingsKey, u"MemThreshold", kDefaultThresholdMegabytes);
  return static_cast<std::uint64_t>(megabytes) * kMegabyte;
}

ComPtr<IPort> NetworkPortOf(IGlobal* global) {
  // Returns null for a null global, a failed or empty handler lookup, or a failed port lookup.
  if (!global) return nullptr;
  ComPtr<INetworkHandler> handler;
  if (FAILED(global->get_NetworkHandler(&handler)) || !handler) return nullptr;
  ComPtr<IPort> port;
  if (FAILED(handler->get_Port(1, &port))) return nullptr;
  return port;
}

std::string AppStartingEntry() { return "<AppStarting>Starting Application</AppStarting>"; }

std::string AppRestartingEntry() {
  return "<AppRestarting>Restarting Application - Restart Called</AppRestarting>";
}

std::string AppCleanupEntry() { return "<AppCleanup/>"; }

std::string ProjectLoadedEntry(std::u16string_view projectName) {
  // Escaped for a double-quoted attribute, so quotes in the project name cannot end it early.
  return "<ProjectLoaded name = \"" + EscapeXmlAttribute(projectName, platform::XmlEscape::kAttribute) +
         "\"/>";
}

std::string ProjectNotFoundEntry(std::u16string_view projectName) {
  return "<ProjectNotFound name = \"" + EscapeXmlAttribute(projectName, platform::XmlEscape::kAttribute) +
         "\"/>";
}

std::string CurrentPageEntry(std::u16string_view location) {
  // The location is cut to 512 code units before escaping, so the escaped text can still be
  // longer. The apostrophe mode matches the single quotes around src.
  return "<CurrentPage src='" +
         EscapeXmlAttribute(location.substr(0, kLongestLocation),
                            platform::XmlEscape::kAttributeInApostrophes) +
         "'/>";
}

std::string MemoryEntry(const MemoryStatus& status) {
  // Kilobytes as 64-bit numbers: a 64-bit address space does not fit 32.
  char text[512];
  // memoryLoad is a percentage. The other figures become whole kilobytes by truncating division.
  std::snprintf(
      text, sizeof text,
      "<MemoryEntry inUse=\"%ld\" totalPhysical=\"%lld\" freePhysical=\"%lld\" totalVirtual=\"%lld\" "
      "freeVirtual=\"%lld\"></MemoryEntry>",
      static_cast<long>(status.memoryLoad), Kilobytes(status.totalPhysical),
      Kilobytes(status.availablePhysical), Kilobytes(status.totalVirtual),
      Kilobytes(status.availableVirtual));
  return text;
}

std::string PageChangeCountEntry(int count) {
  char text[128];
  std::snprintf(text, sizeof text, "<PageChangeCount val=\"%d\"/>", count);
  return text;
}

std::string NetworkStatsEntry(IPort* port) {
  // Read in one pass, so the figures belong together.
  ULONG received = 0, sent = 0, cancelled = 0, checksumErrors = 0, queued = 0, timedOut = 0, bytesSent = 0,
        bytesReceived = 0;
  LONG allocated = 0, freed = 0;
  // Return codes are ignored, so a getter that fails leaves its counter at zero.
  port->get_PacketsRecieved(&received);
  port->get_PacketsSent(&sent);
  port->get_PacketsCancelled(&cancelled);
  port->get_PacketsChecksumError(&checksumErrors);
  port->get_PacketsQueued(&queued);
  port->get_PacketsTimedout(&timedOut);
  port->get_BytesSent(&bytesSent);
  port->get_BytesRecieved(&bytesReceived);
  port->get_PacketsAllocated(&allocated);
  port->get_PacketsFreed(&freed);
  const struct {
    const char* name;
    std::int32_t value;  // printed signed ("%d"), as the log's readers expect
  } counters[] = {
      {"PacketsRecieved", static_cast<std::int32_t>(received)},
      {"PacketsSent", static_cast<std::int32_t>(sent)},
      {"PacketsCancelled", static_cast<std::int32_t>(cancelled)},
      {"PacketsChecksumError", static_cast<std::int32_t>(checksumErrors)},
      {"PacketsQueued", static_cast<std::int32_t>(queued)},
      {"PacketsTimedout", static_cast<std::int32_t>(timedOut)},
      {"BytesSent", static_cast<std::int32_t>(bytesSent)},
      {"BytesRecieved", static_cast<std::int32_t>(bytesReceived)},
      {"PacketsAllocated", allocated},
      {"PacketsFreed", freed},
  };
  std::string entry = "<NetworkStats>";
  for (const auto& counter : counters) {
    char element[128];
    std::snprintf(element, sizeof element, "<%s>%d</%s>", counter.name, static_cast<int>(counter.value),
                  counter.name);
    entry += element;
  }
  entry += "</NetworkStats>";
  return entry;
}

std::string LowMemoryEntry() {
  return "<AppMessage>Running Low on Memory .  Going to safe Page</AppMessage>";
}

std::string ClosingEntry() {
  return "<AppClosing>Application closed due to insufficient memory</AppClosing>";
}

void CMemoryWatch::OnMemoryTimer() {
  // Without a sendEntry callback every entry is dropped, but the shortage handling below still
  // runs.
  auto send = [this](const std::string& entry) {
    if (sources_.sendEntry) sources_.sendEntry(entry);
  };
  // The figures.
  MemoryStatus status;
  // A missing or failing readMemory skips the memory entry. The page count is still sent, as 0
  // without its callback.
  const bool known = sources_.readMemory && sources_.readMemory(&status);

  // The entries.
  if (known) send(MemoryEntry(status));
  send(PageChangeCountEntry(sources_.pageChangeCount ? sources_.pageChangeCount() : 0));
  if (sources_.port) {
    // A port source that yields null skips the network statistics for this tick.
    if (ComPtr<IPort> port = sources_.port()) send(NetworkStatsEntry(port.Get()));
  }

  // Short of memory: the safe page first, closing if that did not help
  // by the next tick. Figures that cannot be read decide nothing.
  if (!known) return;
  // The first low tick sets lowMemory_ and goes to the safe page. A second low tick closes the
  // application, and any tick at or above the threshold resets the flag. Unreadable ticks leave
  // the flag alone, so low, unreadable, low still closes.
  if (status.availablePhysical < threshold_) {
    if (lowMemory_) {
      send(ClosingEntry());
      if (sources_.close) sources_.close();
    } else {
      lowMemory_ = true;
      send(LowMemoryEntry());
      if (sources_.goToSafePage) sources_.goToSafePage();
    }
  } else {
    lowMemory_ = false;
  }
}
