// The application's logging: one path for text lines and one for XML
// status entries.
//
// A text line (CAppLog::Log) goes, in this order, to the telnet console's
// logged-in client, to the log pane when the frame has the editor layout,
// and, while UDP logging is on, as one datagram "<TextLogEntry>" line
// "</TextLogEntry>". On the panel a line also goes, between the pane and
// UDP, to the serial log port (log_port.h) while that is open. XML status
// entries (CAppLog::SendUDPLog) go only to UDP. Nothing carries a time
// stamp or a level, nothing is escaped, and the copies that leave the
// process as bytes carry the low 8 bits of each UTF-16 unit.
//
//   CAppLog log(&telnet);                       // the frame owns both
//   log.SetEditMode(true);
//   log.SetLogPane([&](const std::u16string& text) { pane.AppendText(text); });
//   log.SetUdpLogging(UdpLoggingWanted(frame.GetConfigValue(u"UDPLogging", VT_BOOL)));
//   log.Log(u"Project loaded");
//   log.SendUDPLog("<AppCleanup/>");
//
// Logging never fails and never blocks on a peer: a copy that cannot be
// delivered is dropped and the other targets still get theirs.
//
// Threads: Log and SendUDPLog run on whatever thread logs. The setters may
// be called from any thread (the frame calls them on the UI thread at each
// start); a line being logged meanwhile sees the old or the new setting.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "common/atrivo.h"
#include "common/socket.h"
#include "frame/log_port.h"
#include "platform/com/automation.h"

class CTelnet;

// The byte copy of a log text: each UTF-16 unit becomes its low 8 bits
// (U+00E9 is 0xE9, U+20AC is 0xAC).
std::string NarrowLowBytes(std::u16string_view text);

// The most characters of one log line, its mark included.
constexpr size_t kMaxLogLineText = 4096;
// The text of one log line: `text`, or when it is longer than
// kMaxLogLineText its start (never half a surrogate pair) and "…", as an
// alert cuts its text. A line goes to the console, the pane, UDP and the
// panel's log port, each at a cost that grows with it: a script that logged
// eight million characters at a time ran seconds past its time limit, and
// the pane took them all in. A text cut once is not cut again.
std::u16string LogLineText(std::u16string_view text);

// The datagram socket of the UDP log. Its destination is the broadcast
// address on port 49152; tests point it at a loopback socket.
class CUDPLoggingConnection {
 public:
  static constexpr USHORT kUdpLogPort = 49152;

  CUDPLoggingConnection();

  // (Re)creates the socket with SO_BROADCAST set. A failure leaves no
  // socket, and sends are then dropped.
  void Open();
  bool IsOpen() const;
  void SetDestination(const CSocketAddress& destination);
  CSocketAddress Destination() const;
  // One datagram holding exactly `bytes`; its result is not looked at.
  void SendDatagram(std::string_view bytes);

 private:
  // Open may replace the socket while another thread sends.
  mutable std::mutex mutex_;
  Socket socket_;
  CSocketAddress destination_;
};

class CAppLog : public CLogBase {
 public:
  using PaneWriter = std::function<void(const std::u16string& text)>;

  // `telnet` (may be null) outlives this object: the frame owns both.
  explicit CAppLog(CTelnet* telnet);

  // Whether the frame has the editor layout; only then does the pane get
  // lines.
  void SetEditMode(bool editMode) { editMode_.store(editMode); }
  // The pane's writer, called with each line and its "\r\n"; null: none.
  // It is called on the logging thread, so a pane of the UI thread must
  // pass the text on through its own queue.
  void SetLogPane(PaneWriter writer);
  // Opens the socket when logging is turned on and no socket is open yet.
  void SetUdpLogging(bool on);
  bool UdpLogging() const { return udpLogging_.load(); }
  CUDPLoggingConnection& UdpConnection() { return udp_; }
  // The panel's serial log port; it stays closed unless the frame opens it.
  CLogPort& LogPort() { return logPort_; }

  // The text path.
  void Log(const std::u16string& line) override;
  // One XML status entry, only to UDP and only while UDP logging is on. The
  // wide form narrows first.
  void SendUDPLog(const char* text);
  void SendUDPLog(const std::string& text);
  void SendUDPLog(const std::u16string& text);

 private:
  void SendUDPBytes(std::string_view bytes);

  CTelnet* const telnet_;
  std::atomic<bool> editMode_{false};
  std::atomic<bool> udpLogging_{false};
  std::mutex paneMutex_;
  PaneWriter pane_;
  CUDPLoggingConnection udp_;
  CLogPort logPort_;
};

// The UDP logging switch: on when HKEY_LOCAL_MACHINE
// "Software\Lumivane\RazurOduzi\Options" "UDPLogging" is the REG_DWORD 1 or
// the REG_SZ "true" in any letter case, or when `configValue` (the
// configuration's "UDPLogging" read as VT_BOOL) is true. Anything else of
// either source counts as off, so the configuration can turn it on but
// never off.
bool UdpLoggingWanted(const VARIANT& configValue);
