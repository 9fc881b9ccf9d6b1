// The telnet console: a TCP service through which one remote user at a time
// watches the application's text log and types script lines.
//
// A client connects and is asked "Enter Password > "; the pass code of the
// user "admin" of the objects library's security object logs it on
// ("User Logged On"). From then on every text log line is shown on its
// screen, and every line it types is evaluated in the project's "Global"
// script engine, the result being logged (and so shown back to it). A newer
// connection replaces the client ("Goodbye"); Ctrl-D ends it. A typed line
// ends with LF, CR LF or CR NUL (how a client in character mode sends
// Enter).
//
// The console runs its own thread ("Telnet Thread") and reaches the frame
// through ITelnetHost: it posts the messages WM_TELNET_LOGIN and
// WM_TELNET_COMMAND to the UI thread, whose message map hands them back to
// OnTelnetLogin and OnTelnetCommand, which run the check or the line there.
//
//   CTelnet telnet(&frame);                  // frame implements ITelnetHost
//   CAppLog log(&telnet);                    // Log -> SendToClients
//   telnet.Restart();                        // every (re)start: port from "TelnetPort"
//   ... message map:
//   case WM_TELNET_LOGIN:   return telnet.OnTelnetLogin(wParam, lParam);
//   case WM_TELNET_COMMAND: return telnet.OnTelnetCommand(wParam, lParam);
//   ... window destruction:
//   telnet.Stop();
//
// Protection of what the console guards (remote script evaluation):
// - the password is checked on the UI thread while the telnet thread waits
//   for the answer or for its stop, whichever comes first, so a UI thread
//   that stops the console never waits for a check that waits for it;
// - each failed password delays the next check (LoginThrottle: 1 s, then
//   doubling up to 30 s, for the console as a whole, on the replaceable
//   clock); lines typed meanwhile wait in the line buffer;
// - a client that has more than kMaxPendingInput bytes of unprocessed input
//   is disconnected;
// - telnet negotiation (IAC sequences) is taken out of the input.
//
// Threads: Start, Stop, Restart and the two message handlers belong to the
// UI thread (the console's owner). SendToClients, ListeningPort and the
// inspection calls may be used from any thread. The client's state is
// guarded by one lock, which is never held while the console waits for the
// UI thread.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/handle.h"
#include "common/socket.h"
#include "common/thread.h"
#include "frame/telnet_input.h"
#include "platform/com/automation.h"
#include "platform/com/ptr.h"
#include "platform/kernel/message_queue.h"

// The console's two messages to the main frame. lParam names a request the
// console keeps until the handler takes it (a request that is never handled
// is freed with the console); wParam is 0.
constexpr UINT WM_TELNET_COMMAND = 0x8001;  // WM_APP + 1: a typed line (posted)
constexpr UINT WM_TELNET_LOGIN = 0x8002;    // WM_APP + 2: a typed password (posted, answered)
constexpr UINT WM_TELNET_NOTICE = 0x8003;   // WM_APP + 3: lines of the console's own for the log (posted)

// What a typed line's evaluation gave.
struct TelnetLineResult {
  enum class Kind {
    kNothing,  // no "Global" engine, or the call failed: nothing is logged
    kText,     // the result as text: logged
    kNoText,   // a result that is no text and converts to none: "(null) " is logged
  };
  Kind kind = Kind::kNothing;
  std::u16string text;
};

// The frame's services for the console.
class ITelnetHost {
 public:
  // Any thread (the telnet thread): puts the message on the UI thread's
  // queue. False when it could not be posted.
  virtual bool PostTelnetMessage(UINT message, platform::WPARAM wParam, platform::LPARAM lParam) = 0;
  // UI thread: 1 when `password` is the pass code of the user "admin"
  // (CheckConsolePassword on the Global object's security object), else 0.
  virtual LONG CheckTelnetPassword(const std::u16string& password) = 0;
  // UI thread: the line evaluated in the "Global" engine (EvaluateConsoleLine).
  virtual TelnetLineResult EvaluateTelnetLine(const std::u16string& line) = 0;
  // UI thread: a value of the objects library's configuration
  // (CMainFrame::GetConfigValue, ReadConfigValue).
  virtual ComVariant GetConfigValue(const std::u16string& name, VARTYPE type) = 0;
  // UI thread: a line for the application's text log (CLogBase::Log).
  virtual void LogText(const std::u16string& text) = 0;

 protected:
  ~ITelnetHost() = default;
};

struct TelnetOptions {
  // The pause before the console first listens.
  DWORD startDelayMs = 2000;
  // Where to listen (the port is replaced by the configured one), whatever
  // the project says. None: the address the project's "TelnetAddress"
  // names, else this computer's own address, the first that its host name
  // resolves to, or 127.0.0.1 port 255 when the name does not resolve.
  std::optional<CSocketAddress> listenAddress;
};

// The port of "TelnetPort" read as VT_I4: its low 16 bits; 23 when the
// value is not a VT_I4.
USHORT TelnetPortFromConfig(const VARIANT& value);

// "TelnetAddress" read as VT_BSTR: the IPv4 address (dotted, as
// "127.0.0.1", which keeps the console to this computer) the console
// listens on. Missing or empty: *address is none, and the console listens on
// this computer's own address, which the network reaches. False for any
// other text (a name, an IPv6 address, 0.0.0.0): the console is then off.
bool TelnetAddressFromConfig(const VARIANT& value, std::optional<CSocketAddress>* address);

// What the console says when it cannot listen at `address` for the system's
// `error`: the address, the reason, and that it tries again. A port below
// 1024 refused for want of the right (an ordinary user's, a panel unit's)
// also says what to do, since trying again would not help.
std::u16string TelnetListenFailureText(const CSocketAddress& address, int error);

class CTelnet : public Thread {
 public:
  static constexpr USHORT kDefaultPort = 23;
  // Bytes of the client's input that may wait for processing: the line
  // being typed and lines that wait behind it.
  static constexpr size_t kMaxPendingInput = 4096;
  static constexpr int kReadPiece = 1024;

  // `host` outlives the console: the frame owns both.
  explicit CTelnet(ITelnetHost* host, TelnetOptions options = {});
  ~CTelnet() override;

  // ---- UI thread ----

  // Stores the port (and the address from the project, none for this
  // computer's own) and starts the thread when it is not running.
  bool Start(USHORT port, std::optional<CSocketAddress> address = std::nullopt);
  // Stops and joins the thread, then closes the sockets and their events.
  // Never waits for the UI thread, so it may be called while a password
  // check is pending there.
  BOOL Stop() override;
  // Stop, then Start on the port configured as "TelnetPort", at the
  // address configured as "TelnetAddress"; a "TelnetAddress" that is no
  // IPv4 address leaves the console off, with a log line that says so.
  void Restart();
  // The handlers of the two messages. OnTelnetLogin answers the check's
  // result (0 for a request that is no longer pending); OnTelnetCommand
  // evaluates the line, logs its result and answers 0.
  LONG OnTelnetLogin(platform::WPARAM wParam, platform::LPARAM lParam);
  LONG OnTelnetCommand(platform::WPARAM wParam, platform::LPARAM lParam);
  // Logs what the console has to say of itself (LogText): that its port
  // cannot be had, and that it listens once it can. Answers 0.
  LONG OnTelnetNotice(platform::WPARAM wParam, platform::LPARAM lParam);

  // ---- Any thread ----

  // A text log line for a logged-in client; nothing is sent to a client
  // that has not logged on, and nothing is queued.
  void SendToClients(const std::u16string& text);
  // The port the console listens on; 0 while it does not listen.
  USHORT ListeningPort() const { return listeningPort_.load(); }
  // Where it listens ("127.0.0.1 port 2323"); all zero while it does not.
  CSocketAddress ListeningAddress() const;
  USHORT Port() const { return port_.load(); }
  // Password checks posted to the UI thread and not yet answered.
  size_t PendingLoginChecks() const;
  // Failed passwords since the last success, and how long a password typed
  // now would wait before it is checked.
  unsigned LoginFailures() const;
  DWORD LoginDelayRemaining() const;
  // Connections that could not be accepted (the process had no descriptor
  // to spare, say) since the console was made.
  unsigned FailedAccepts() const { return failedAccepts_.load(); }
  // Tries to listen that failed since the console was made. The first of a
  // row is said once, on standard error and in the log; the console tries
  // again every second, and says so once it listens.
  unsigned FailedListens() const { return failedListens_.load(); }

 protected:
  DWORD Run() override;

 private:
  struct LoginCheck;
  enum class Flow { kGoOn, kStopped };

  // ---- Telnet thread ----
  // False, with the system's reason in *error, when no socket listens.
  bool Listen(CSocketAddress address, int* error);
  // Says that the console cannot listen there (and why); true.
  bool SayListenFailure(const CSocketAddress& address, int error);
  // A line of the console's own: on standard error, and to the log through
  // the UI thread (WM_TELNET_NOTICE).
  void Say(const std::u16string& text);
  void CloseAll();
  void OnListenEvent();
  Flow OnClientEvent();
  // The client's connection is over: its socket and event go, and the
  // listening socket is selected again.
  void DropClient();
  // When the prompt line is drawn again after the lines were looked at.
  enum class Redraw {
    kAfterInput,   // input came: always before logon, else when a line was taken
    kIfLineTaken,  // only a look at held lines: when one was taken
  };
  Flow OnData(const std::string& bytes);
  Flow ProcessLines(Redraw redraw);
  // false when the console was stopped while it waited.
  bool SubmitPassword(std::string line);
  void SubmitCommand(const std::string& line);

  // ---- Client state, with clientMutex_ held ----
  std::string PromptLineLocked() const;
  std::string EraseTextLocked() const;
  void SendLocked(const std::string& bytes);
  void SendPromptLocked();
  // Sends "Goodbye\r\n" to an open client and closes it.
  void CloseClientLocked();
  bool ClientOpenLocked() const { return client_.Get() != INVALID_SOCKET; }

  ITelnetHost* const host_;
  const TelnetOptions options_;
  std::atomic<USHORT> port_{kDefaultPort};
  std::atomic<USHORT> listeningPort_{0};
  std::atomic<unsigned> failedAccepts_{0};
  std::atomic<unsigned> failedListens_{0};
  mutable std::mutex addressMutex_;
  std::optional<CSocketAddress> configured_;  // the project's address
  CSocketAddress bound_;                      // where the console listens

  // Telnet thread (and Stop, once the thread has ended).
  Socket listen_;
  COwnedHandle listenEvent_;
  COwnedHandle clientEvent_;
  bool held_ = false;  // lines wait for the login delay to pass

  // The client, shared with the threads that log.
  mutable std::mutex clientMutex_;
  Socket client_;
  std::string line_;  // input not yet processed
  bool loggedIn_ = false;
  TelnetNegotiationFilter filter_;
  LoginThrottle throttle_;

  // Requests handed to the UI thread, by the id in lParam.
  mutable std::mutex requestsMutex_;
  platform::LPARAM nextRequest_ = 0;
  std::map<platform::LPARAM, std::shared_ptr<LoginCheck>> logins_;
  std::map<platform::LPARAM, std::u16string> commands_;
  std::vector<std::u16string> notices_;
};
