#include "frame/telnet_console.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "frame/logging.h"
#include "platform/base/strings.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/event.h"
#include "platform/kernel/wait.h"

namespace {

constexpr long kFirstListenEvents = FD_READ | FD_ACCEPT | FD_CONNECT | FD_CLOSE;
constexpr long kListenEvents = FD_ACCEPT | FD_CONNECT | FD_CLOSE;
constexpr long kClientEvents = FD_READ | FD_CLOSE;
// The fallback when this computer's name does not resolve.
constexpr USHORT kLoopbackFallbackPort = 255;
// Pauses after a listening socket could not be made and after a failed
// accept, so that neither turns into a busy loop.
constexpr DWORD kRetryPauseMs = 1000;
// While lines wait for the login delay, the thread looks at the clock this
// often (the clock may be a test's, which does not follow real time).
constexpr DWORD kHoldPollMs = 50;
// Pieces read for one event; a client that sends faster waits for the next
// turn of the loop, which also looks at the stop event.
constexpr int kPiecesPerEvent = 16;

constexpr char kPasswordPrompt[] = "Enter Password > ";
constexpr char kCommandPrompt[] = "> ";
constexpr char kLoggedOn[] = "\r\nUser Logged On\r\n";
// The password must not show on the client's screen: as telnet servers do,
// the console offers to echo what is typed itself (IAC WILL ECHO), which
// turns the client's own echo off, and echoes only stars. Once the user is
// logged on it gives the echo back (IAC WONT ECHO), so that the script
// lines show as they are typed. A client that ignores the offer (a raw TCP
// one) shows the three bytes.
constexpr char kServerEchoes[] = "\xFF\xFB\x01";
constexpr char kClientEchoes[] = "\xFF\xFC\x01";
constexpr char kGoodbye[] = "Goodbye\r\n";
constexpr char16_t kNoTextResult[] = u"(null) ";

constexpr BYTE kBackspace = 0x08;
constexpr BYTE kDelete = 0x7F;
constexpr BYTE kCtrlD = 0x04;
constexpr BYTE kNul = 0x00;

}  // namespace

struct CTelnet::LoginCheck {
  explicit LoginCheck(std::u16string typed)
      : password(std::move(typed)),
        done(platform::CreateEvent(platform::EventReset::kManual, platform::EventState::kNotSignalled)) {}

  const std::u16string password;
  std::atomic<LONG> result{0};
  COwnedHandle done;  // set by the UI thread once `result` holds the answer
};

USHORT TelnetPortFromConfig(const VARIANT& value) {
  if (value.vt != VT_I4) return CTelnet::kDefaultPort;
  return static_cast<USHORT>(static_cast<DWORD>(value.lVal) & 0xFFFF);
}

CTelnet::CTelnet(ITelnetHost* host, TelnetOptions options)
    : Thread("Telnet Thread"), host_(host), options_(std::move(options)) {}

CTelnet::~CTelnet() { Stop(); }

// ---- UI thread ----

bool TelnetAddressFromConfig(const VARIANT& value, std::optional<CSocketAddress>* address) {
  address->reset();
  if (value.vt == VT_EMPTY) return true;
  if (value.vt != VT_BSTR) return false;
  const std::string text = platform::ToUtf8(std::u16string(value.bstrVal ? value.bstrVal : u""));
  if (text.empty()) return true;
  in_addr parsed{};
  if (::inet_pton(AF_INET, text.c_str(), &parsed) != 1 || parsed.s_addr == 0) return false;
  const uint32_t host = ntohl(parsed.s_addr);
  CSocketAddress found;
  found.Set(static_cast<BYTE>(host >> 24), static_cast<BYTE>(host >> 16), static_cast<BYTE>(host >> 8),
            static_cast<BYTE>(host), 0);
  *address = found;
  return true;
}

bool CTelnet::Start(USHORT port, std::optional<CSocketAddress> address) {
  port_.store(port);
  {
    std::lock_guard<std::mutex> lock(addressMutex_);
    configured_ = address;
  }
  if (GetState() == kRunning && ThreadHandle()) return true;
  return Thread::Start();
}

BOOL CTelnet::Stop() {
  // The thread watches its stop event in every wait, the wait for a
  // password check included, so the join cannot hang on the UI thread.
  const BOOL joined = Thread::Stop();
  CloseAll();
  return joined;
}

void CTelnet::Restart() {
  Stop();
  const ComVariant port = host_ ? host_->GetConfigValue(u"TelnetPort", VT_I4) : ComVariant();
  const ComVariant where = host_ ? host_->GetConfigValue(u"TelnetAddress", VT_BSTR) : ComVariant();
  std::optional<CSocketAddress> address;
  if (!TelnetAddressFromConfig(where, &address)) {
    // A console the project meant to keep somewhere must not open anywhere
    // else.
    const std::u16string text = where.vt == VT_BSTR && where.bstrVal
                                    ? std::u16string(where.bstrVal, SysStringLen(where.bstrVal))
                                    : u"";
    host_->LogText(u"The telnet console is off: its TelnetAddress \"" + text + u"\" is no IPv4 address");
    return;
  }
  Start(TelnetPortFromConfig(port), address);
}

LONG CTelnet::OnTelnetLogin(platform::WPARAM, platform::LPARAM lParam) {
  std::shared_ptr<LoginCheck> check;
  {
    std::lock_guard<std::mutex> lock(requestsMutex_);
    auto found = logins_.find(lParam);
    if (found == logins_.end()) return 0;  // the console stopped waiting for it
    check = found->second;
  }
  const LONG result = host_ ? host_->CheckTelnetPassword(check->password) : 0;
  check->result.store(result);
  platform::SetEvent(check->done.Get());
  return result;
}

LONG CTelnet::OnTelnetCommand(platform::WPARAM, platform::LPARAM lParam) {
  std::u16string line;
  {
    std::lock_guard<std::mutex> lock(requestsMutex_);
    auto found = commands_.find(lParam);
    if (found == commands_.end()) return 0;
    line = std::move(found->second);
    commands_.erase(found);
  }
  if (!host_) return 0;
  const TelnetLineResult result = host_->EvaluateTelnetLine(line);
  switch (result.kind) {
    case TelnetLineResult::Kind::kText:
      host_->LogText(result.text);
      break;
    case TelnetLineResult::Kind::kNoText:
      host_->LogText(kNoTextResult);
      break;
    case TelnetLineResult::Kind::kNothing:
      break;  // a script error is reported by the script host itself
  }
  return 0;
}

LONG CTelnet::OnTelnetNotice(platform::WPARAM, platform::LPARAM) {
  std::vector<std::u16string> notices;
  {
    std::lock_guard<std::mutex> lock(requestsMutex_);
    notices.swap(notices_);
  }
  if (host_) {
    for (const std::u16string& notice : notices) host_->LogText(notice);
  }
  return 0;
}

// ---- Any thread ----

void CTelnet::SendToClients(const std::u16string& text) {
  const std::string line = NarrowLowBytes(text) + "\r\n";
  std::lock_guard<std::mutex> lock(clientMutex_);
  if (!ClientOpenLocked() || !loggedIn_) return;
  SendLocked(EraseTextLocked() + line + PromptLineLocked());
}

size_t CTelnet::PendingLoginChecks() const {
  std::lock_guard<std::mutex> lock(requestsMutex_);
  return logins_.size();
}

unsigned CTelnet::LoginFailures() const {
  std::lock_guard<std::mutex> lock(clientMutex_);
  return throttle_.Failures();
}

CSocketAddress CTelnet::ListeningAddress() const {
  std::lock_guard<std::mutex> lock(addressMutex_);
  return listeningPort_.load() ? bound_ : CSocketAddress();
}

DWORD CTelnet::LoginDelayRemaining() const {
  std::lock_guard<std::mutex> lock(clientMutex_);
  return throttle_.RemainingMs(platform::GetTickCount());
}

// ---- Telnet thread ----

DWORD CTelnet::Run() {
  // The address: the configured port on the project's address, or on this
  // computer's own.
  std::optional<CSocketAddress> configured;
  {
    std::lock_guard<std::mutex> lock(addressMutex_);
    configured = configured_;
  }
  CSocketAddress address;
  if (options_.listenAddress) {
    address = *options_.listenAddress;
  } else if (configured) {
    address = *configured;
  } else {
    address.SetFromLocalHostName();
  }
  address.SetPort(port_.load());
  if (WaitForStop(options_.startDelayMs)) return 0;
  // A computer whose name does not resolve listens on the loopback.
  if (address.IsAny()) address.SetLoopback(kLoopbackFallbackPort);

  // Listen, and watch the listening socket. A port that cannot be had (a
  // second program holds it) is said once, and so is its end.
  CloseAll();
  bool failureSaid = false;
  int error = 0;
  if (Listen(address, &error)) {
    listenEvent_.Reset(listen_.SelectEvents(kFirstListenEvents));
  } else {
    failureSaid = SayListenFailure(address, error);
  }

  // Serve until stopped.
  for (;;) {
    if (!listenEvent_.Get()) {
      // No listening socket: try again every second.
      if (WaitForStop(kRetryPauseMs)) break;
      if (Listen(address, &error)) {
        listenEvent_.Reset(listen_.SelectEvents(kListenEvents));
        if (failureSaid)
          Say(u"The telnet console listens on " + platform::FromUtf8(address.ToString()) + u" now");
        failureSaid = false;
      } else if (!failureSaid) {
        failureSaid = SayListenFailure(address, error);
      } else {
        failedListens_.fetch_add(1);
      }
      continue;
    }
    platform::HANDLE handles[3] = {StopEvent(), listenEvent_.Get(), clientEvent_.Get()};
    const DWORD count = clientEvent_.Get() ? 3 : 2;
    const DWORD signalled = platform::WaitForMultiple(handles, count, platform::WaitMode::kAny,
                                                      held_ ? kHoldPollMs : platform::INFINITE);
    if (signalled == platform::WAIT_OBJECT_0) break;
    Flow flow = Flow::kGoOn;
    if (signalled == platform::WAIT_OBJECT_0 + 1) {
      OnListenEvent();
    } else if (signalled == platform::WAIT_OBJECT_0 + 2) {
      flow = OnClientEvent();
    } else if (signalled == platform::WAIT_TIMEOUT) {
      flow = ProcessLines(Redraw::kIfLineTaken);
    } else if (WaitForStop(kRetryPauseMs)) {
      break;
    }
    if (flow == Flow::kStopped) break;
  }
  CloseAll();
  return 0;
}

std::u16string TelnetListenFailureText(const CSocketAddress& address, int error) {
  std::u16string reason = platform::FromUtf8(std::strerror(error));
  if ((error == EACCES || error == EPERM) && address.Port() < 1024)
    reason +=
        u": a port below 1024 needs root; give the project's TelnetPort in Config.xml a port from 1024 up";
  return u"The telnet console cannot listen on " + platform::FromUtf8(address.ToString()) + u" (" + reason +
         u"): it tries again every second";
}

bool CTelnet::SayListenFailure(const CSocketAddress& address, int error) {
  failedListens_.fetch_add(1);
  Say(TelnetListenFailureText(address, error));
  return true;
}

void CTelnet::Say(const std::u16string& text) {
  // Standard error at once; the log (its pane among its outputs) on the UI
  // thread, whose log this thread may not write itself.
  std::fprintf(stderr, "%s\n", platform::ToUtf8(text).c_str());
  std::fflush(stderr);
  if (!host_) return;
  {
    std::lock_guard<std::mutex> lock(requestsMutex_);
    notices_.push_back(text);
  }
  host_->PostTelnetMessage(WM_TELNET_NOTICE, 0, 0);
}

bool CTelnet::Listen(CSocketAddress address, int* error) {
  listeningPort_.store(0);
  if (address.IsAny()) address.SetLoopback(kLoopbackFallbackPort);
  if (!listen_.CreateStream()) {
    *error = Socket::LastError();
    return false;
  }
  // A restart rebinds the port at once, although connections of the
  // previous listener may still linger in TIME_WAIT.
  int reuse = 1;
  ::setsockopt(listen_.Get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  if (!listen_.Bind(address) || !listen_.Listen(1)) {
    // No socket is left to watch: the caller tries again.
    *error = Socket::LastError();
    listen_.Close();
    return false;
  }
  CSocketAddress bound;
  if (listen_.GetLocalAddress(&bound)) {
    {
      std::lock_guard<std::mutex> lock(addressMutex_);
      bound_ = bound;
    }
    listeningPort_.store(bound.Port());
  }
  return true;
}

void CTelnet::CloseAll() {
  {
    std::lock_guard<std::mutex> lock(clientMutex_);
    client_.Close();
    line_.clear();
    loggedIn_ = false;
  }
  clientEvent_.Close();
  listenEvent_.Close();
  listen_.Close();
  listeningPort_.store(0);
  held_ = false;
}

void CTelnet::OnListenEvent() {
  NetworkEvents events;
  if (!listen_.EnumEvents(listenEvent_.Get(), &events) || !(events.events & FD_ACCEPT)) return;

  // A newer connection always takes the client's place.
  {
    std::lock_guard<std::mutex> lock(clientMutex_);
    CloseClientLocked();
    line_.clear();
    loggedIn_ = false;
  }
  clientEvent_.Close();
  held_ = false;

  // Accept. A connection that cannot be taken (no descriptor to spare)
  // stays queued and is tried again after a pause; meanwhile the wait set
  // holds only the stop and listening events.
  const SOCKET accepted = listen_.Accept(nullptr);
  if (accepted == INVALID_SOCKET) {
    failedAccepts_.fetch_add(1);
    WaitForStop(kRetryPauseMs);
    return;
  }

  // Watch the new client, with a fresh line and not logged in.
  {
    std::lock_guard<std::mutex> lock(clientMutex_);
    client_.Attach(accepted);
    // Every output is a whole redraw in one send; holding one back until
    // the previous is acknowledged only makes the console lag.
    int noDelay = 1;
    ::setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    clientEvent_.Reset(client_.SelectEvents(kClientEvents));
    if (!clientEvent_.Get()) {
      client_.Close();  // a client that cannot be watched cannot be served
      return;
    }
    filter_.Reset();
  }

  // Select the listening socket again.
  listenEvent_.Reset(listen_.SelectEvents(kListenEvents));

  // Greet the client: its echo off, then the password prompt.
  std::lock_guard<std::mutex> lock(clientMutex_);
  SendLocked(std::string(kServerEchoes, 3) + EraseTextLocked() + PromptLineLocked());
}

CTelnet::Flow CTelnet::OnClientEvent() {
  NetworkEvents events;
  {
    std::lock_guard<std::mutex> lock(clientMutex_);
    if (!ClientOpenLocked() || !client_.EnumEvents(clientEvent_.Get(), &events)) events.events = FD_CLOSE;
  }
  bool ended = (events.events & FD_CLOSE) != 0;
  if (events.events & FD_READ) {
    for (int piece = 0; piece < kPiecesPerEvent; ++piece) {
      char buffer[kReadPiece];
      int received;
      {
        std::lock_guard<std::mutex> lock(clientMutex_);
        if (!ClientOpenLocked()) break;
        received = client_.Recv(buffer, sizeof buffer);
      }
      if (received == 0) {
        ended = true;  // the peer has closed its end
        break;
      }
      // Nothing more for now; an error ends the connection through the
      // close event that comes with it.
      if (received < 0) break;
      if (OnData(std::string(buffer, static_cast<size_t>(received))) == Flow::kStopped) return Flow::kStopped;
    }
  }
  bool open;
  {
    std::lock_guard<std::mutex> lock(clientMutex_);
    open = ClientOpenLocked();
  }
  // Ctrl-D, too much input or the peer's close: the client slot is free
  // again and the console listens on.
  if (ended || !open) DropClient();
  return Flow::kGoOn;
}

void CTelnet::DropClient() {
  {
    std::lock_guard<std::mutex> lock(clientMutex_);
    client_.Close();
    line_.clear();
    loggedIn_ = false;
  }
  clientEvent_.Close();
  held_ = false;
  listenEvent_.Reset(listen_.SelectEvents(kListenEvents));
  listen_.Listen(1);
}

CTelnet::Flow CTelnet::OnData(const std::string& bytes) {
  {
    std::lock_guard<std::mutex> lock(clientMutex_);
    if (!ClientOpenLocked()) return Flow::kGoOn;
    std::string input;
    filter_.Filter(bytes, &input);
    for (char c : input) {
      const BYTE b = static_cast<BYTE>(c);
      if (b == kBackspace || (b == kDelete && !line_.empty())) {
        SendLocked(EraseTextLocked());
        if (!line_.empty()) line_.pop_back();
        SendPromptLocked();
      } else if (b == kCtrlD) {
        CloseClientLocked();  // the rest of the data is dropped
        return Flow::kGoOn;
      } else if (b == kNul && !line_.empty() && line_.back() == '\r') {
        // A client in character mode sends Enter as CR NUL (the CR may
        // have come in the chunk before): the same line end as CR LF.
        line_.back() = '\n';
      } else {
        line_.push_back(c);
        if (line_.size() > kMaxPendingInput) {
          CloseClientLocked();
          return Flow::kGoOn;
        }
      }
    }
  }
  return ProcessLines(Redraw::kAfterInput);
}

CTelnet::Flow CTelnet::ProcessLines(Redraw redraw) {
  held_ = false;
  bool took = false;
  for (;;) {
    std::string line;
    bool loggedIn;
    {
      std::lock_guard<std::mutex> lock(clientMutex_);
      if (!ClientOpenLocked()) return Flow::kGoOn;
      const size_t end = line_.find('\n');
      if (end == std::string::npos) break;
      if (!loggedIn_ && throttle_.RemainingMs(platform::GetTickCount()) > 0) {
        held_ = true;  // after a failed password the next one waits
        break;
      }
      line = line_.substr(0, end);
      line_.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      loggedIn = loggedIn_;
    }
    // Enter alone is consumed and ignored; lines behind it wait for more
    // input.
    if (line.empty()) break;
    took = true;
    if (!loggedIn) {
      if (!SubmitPassword(std::move(line))) return Flow::kStopped;
    } else {
      SubmitCommand(line);
    }
  }
  // A logged-in client is not echoed what it types (its terminal does that).
  // A look at lines held for the login delay draws nothing unless it took
  // one: the prompt was drawn when their input came.
  std::lock_guard<std::mutex> lock(clientMutex_);
  if (ClientOpenLocked() && (took || (!loggedIn_ && redraw == Redraw::kAfterInput))) SendPromptLocked();
  return Flow::kGoOn;
}

bool CTelnet::SubmitPassword(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!host_) return true;
  auto check = std::make_shared<LoginCheck>(WidenTypedBytes(line));
  if (!check->done.Get()) return true;
  platform::LPARAM id;
  {
    std::lock_guard<std::mutex> lock(requestsMutex_);
    id = ++nextRequest_;
    logins_[id] = check;
  }
  const bool posted = host_->PostTelnetMessage(WM_TELNET_LOGIN, 0, id);
  DWORD signalled = platform::WAIT_FAILED;
  if (posted) {
    // The UI thread answers when it gets to it; a stop meanwhile wins, and
    // the UI thread then finds the request gone.
    platform::HANDLE handles[2] = {StopEvent(), check->done.Get()};
    signalled = platform::WaitForMultiple(handles, 2, platform::WaitMode::kAny, platform::INFINITE);
  }
  {
    std::lock_guard<std::mutex> lock(requestsMutex_);
    logins_.erase(id);
  }
  if (signalled == platform::WAIT_OBJECT_0) return false;
  if (signalled != platform::WAIT_OBJECT_0 + 1) return true;  // never checked: not a failure either

  std::lock_guard<std::mutex> lock(clientMutex_);
  if (check->result.load() == 1) {
    loggedIn_ = true;
    throttle_.RecordSuccess();
    SendLocked(std::string(kClientEchoes, 3) + kLoggedOn);
  } else {
    throttle_.RecordFailure(platform::GetTickCount());
  }
  return true;
}

void CTelnet::SubmitCommand(const std::string& line) {
  if (!host_) return;
  platform::LPARAM id;
  {
    std::lock_guard<std::mutex> lock(requestsMutex_);
    id = ++nextRequest_;
    commands_[id] = WidenTypedBytes(line);
  }
  if (!host_->PostTelnetMessage(WM_TELNET_COMMAND, 0, id)) {
    std::lock_guard<std::mutex> lock(requestsMutex_);
    commands_.erase(id);
  }
}

// ---- Client state ----

std::string CTelnet::PromptLineLocked() const {
  if (loggedIn_) return kCommandPrompt + line_;
  return kPasswordPrompt + std::string(line_.size(), '*');
}

std::string CTelnet::EraseTextLocked() const {
  return "\r" + std::string(PromptLineLocked().size(), ' ') + "\r";
}

void CTelnet::SendLocked(const std::string& bytes) {
  if (!ClientOpenLocked()) return;
  client_.Send(bytes.data(), static_cast<int>(bytes.size()));
}

void CTelnet::SendPromptLocked() { SendLocked(EraseTextLocked() + PromptLineLocked()); }

void CTelnet::CloseClientLocked() {
  if (!ClientOpenLocked()) return;
  SendLocked(kGoodbye);
  client_.Close();
}
