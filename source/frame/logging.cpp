/*
 * Carries each text line to the console, the pane, the serial log port and UDP, and sends XML
 * entries to UDP only. CAppLog::Log first bounds the line with LogLineText, then hands the same
 * text to each target in turn. The pane writer is copied under paneMutex_ and called outside it,
 * so a writer that waits for the UI thread holds no lock. UDP sends go through
 * CUDPLoggingConnection, whose own mutex lets Open replace the socket while other threads send.
 * The atomic switches are read on each line, and UdpLoggingWanted joins the registry switch with
 * the configuration's value.
 */
#include "frame/logging.h"

#include <cstring>
#include <utility>

#include "frame/app_settings.h"
#include "frame/telnet_console.h"
#include "platform/base/strings.h"
#include "platform/registry/reg_key.h"

namespace {

constexpr char16_t kUdpLoggingValue[] = u"UDPLogging";
// A longer value is no switch at all.
constexpr DWORD kMaxSwitchBytes = 256;

bool RegistryUdpLoggingOn() {
  platform::RegKey key;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kAppOptionsKey, 0, KEY_READ, key.Out()) != ERROR_SUCCESS) return false;
  BYTE data[kMaxSwitchBytes] = {};
  DWORD type = REG_NONE;
  DWORD size = sizeof data;
  if (RegQueryValueEx(key.Get(), kUdpLoggingValue, nullptr, &type, data, &size) != ERROR_SUCCESS)
    return false;
  // Read again as a number, so only the DWORD 1 turns it on; 0 or 2 counts as off.
  if (type == REG_DWORD) return platform::ReadRegistryDword(key.Get(), kUdpLoggingValue) == DWORD{1};
  if (type == REG_SZ) {
    // size counts bytes, with the stored terminator when there is one, so the text is cut at its
    // first NUL: "true" stored as 10 bytes gives 5 units, then "true".
    std::u16string text(size / sizeof(char16_t), u'\0');
    std::memcpy(text.data(), data, text.size() * sizeof(char16_t));
    const size_t end = text.find(u'\0');
    if (end != std::u16string::npos) text.resize(end);
    return platform::EqualsNoCase(text, u"true");
  }
  return false;
}

}  // namespace

std::string NarrowLowBytes(std::u16string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (char16_t c : text) bytes.push_back(static_cast<char>(c & 0xFF));
  return bytes;
}

// ---- CUDPLoggingConnection ----

CUDPLoggingConnection::CUDPLoggingConnection() { destination_.Set(255, 255, 255, 255, kUdpLogPort); }

void CUDPLoggingConnection::Open() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!socket_.CreateDatagram()) return;
  socket_.SetBroadcast(true);
}

bool CUDPLoggingConnection::IsOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return socket_.Get() != INVALID_SOCKET;
}

void CUDPLoggingConnection::SetDestination(const CSocketAddress& destination) {
  std::lock_guard<std::mutex> lock(mutex_);
  destination_ = destination;
}

CSocketAddress CUDPLoggingConnection::Destination() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return destination_;
}

void CUDPLoggingConnection::SendDatagram(std::string_view bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (socket_.Get() == INVALID_SOCKET) return;
  socket_.SendTo(bytes.data(), static_cast<int>(bytes.size()), destination_);
}

// ---- CAppLog ----

CAppLog::CAppLog(CTelnet* telnet) : telnet_(telnet) {}

void CAppLog::SetLogPane(PaneWriter writer) {
  std::lock_guard<std::mutex> lock(paneMutex_);
  pane_ = std::move(writer);
}

void CAppLog::SetUdpLogging(bool on) {
  udpLogging_.store(on);
  // Turning logging off keeps the socket open; sends then stop at the switch in SendUDPBytes.
  if (on && !udp_.IsOpen()) udp_.Open();
}

std::u16string LogLineText(std::u16string_view text) {
  if (text.size() <= kMaxLogLineText) return std::u16string(text);
  size_t cut = kMaxLogLineText - 1;
  // A high surrogate as the last kept unit goes too. For a 5000-unit text, 4095 units and "…"
  // remain, or 4094 and "…" when the unit at index 4094 is a high surrogate.
  if (text[cut - 1] >= 0xD800 && text[cut - 1] <= 0xDBFF) --cut;
  return std::u16string(text.substr(0, cut)) + u"\u2026";
}

void CAppLog::Log(const std::u16string& whole) {
  // Whatever logs, a line of bounded length.
  const std::u16string cut = whole.size() > kMaxLogLineText ? LogLineText(whole) : std::u16string();
  const std::u16string& line = cut.empty() ? whole : cut;
  // The console comes first whatever the other settings are.
  if (telnet_) telnet_->SendToClients(line);
  if (editMode_.load()) {
    PaneWriter pane;
    {
      std::lock_guard<std::mutex> lock(paneMutex_);
      pane = pane_;
    }
    // One write with its line end, so that lines of several threads do not
    // interleave in the pane.
    if (pane) pane(line + u"\r\n");
  }
  // The panel's log port, when it is open.
  if (logPort_.IsOpen()) logPort_.WriteLine(NarrowLowBytes(line));
  if (udpLogging_.load()) SendUDPBytes("<TextLogEntry>" + NarrowLowBytes(line) + "</TextLogEntry>");
}

void CAppLog::SendUDPLog(const char* text) {
  // A null pointer is sent as empty bytes.
  SendUDPBytes(text ? std::string_view(text) : std::string_view());
}

void CAppLog::SendUDPLog(const std::string& text) { SendUDPBytes(text); }

void CAppLog::SendUDPLog(const std::u16string& text) { SendUDPBytes(NarrowLowBytes(text)); }

void CAppLog::SendUDPBytes(std::string_view bytes) {
  if (!udpLogging_.load()) return;
  udp_.SendDatagram(bytes);
}

bool UdpLoggingWanted(const VARIANT& configValue) {
  // The registry is read on every call; when it says on, the configuration is not looked at.
  if (RegistryUdpLoggingOn()) return true;
  return configValue.vt == VT_BOOL && configValue.boolVal != VARIANT_FALSE;
}
