#include "frame/telnet_console.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/dispatch_helpers.h"
#include "common/object_xml_test_util.h"
#include "frame/logging.h"
#include "frame/telnet_host.h"
#include "objects/base/config.h"
#include "objects/security/security.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/thread.h"
#include "platform/script/script_engine.h"
#include "support/loopback_port.h"
#include "support/script_site.h"
#include "support/wait_until.h"

namespace {

using test_support::WaitUntil;

constexpr char kPrompt[] = "Enter Password > ";
constexpr char kLoggedOn[] = "\r\nUser Logged On\r\n";
constexpr char kGoodbye[] = "Goodbye\r\n";

std::string Erase(size_t width) { return "\r" + std::string(width, ' ') + "\r"; }
// The redraw of the password prompt with `stars` typed bytes.
std::string PasswordRedraw(size_t stars) {
  const std::string line = kPrompt + std::string(stars, '*');
  return Erase(line.size()) + line;
}
// How a log line reaches a logged-in client whose line is empty.
std::string LogLineShown(const std::string& line) { return Erase(2) + line + "\r\n> "; }

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The frame as the console sees it. The test's own thread plays the UI
// thread: the console posts to its queue, and Pump hands the messages back.
class TestHost : public ITelnetHost {
 public:
  explicit TestHost(CAppLog* log) : log_(log), uiThread_(platform::GetCurrentThreadId()) {}

  bool PostTelnetMessage(UINT message, platform::WPARAM wParam, platform::LPARAM lParam) override {
    return platform::PostThreadMessage(uiThread_, message, wParam, lParam) != FALSE;
  }
  LONG CheckTelnetPassword(const std::u16string& password) override {
    EXPECT_EQ(platform::GetCurrentThreadId(), uiThread_);
    ++checks;
    return CheckConsolePassword(security.Get(), password);
  }
  TelnetLineResult EvaluateTelnetLine(const std::u16string& line) override {
    EXPECT_EQ(platform::GetCurrentThreadId(), uiThread_);
    return EvaluateConsoleLine(engine.Get(), line);
  }
  ComVariant GetConfigValue(const std::u16string& name, VARTYPE type) override {
    return ReadConfigValue(config.Get(), name, type);
  }
  void LogText(const std::u16string& text) override {
    logged.push_back(text);
    log_->Log(text);
  }

  ComPtr<IUnknown> security;
  ComPtr<IDispatch> engine;
  ComPtr<IDispatch> config;
  std::atomic<int> checks{0};
  std::vector<std::u16string> logged;

 private:
  CAppLog* log_;
  const DWORD uiThread_;
};

// A telnet client on the loopback.
class Client {
 public:
  explicit Client(USHORT port, std::function<void()> pump) : pump_(std::move(pump)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    EXPECT_TRUE(connected_) << "connect to port " << port;
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }

  void Send(const std::string& bytes) {
    EXPECT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  // Everything received so far, once `part` has arrived (a test failure
  // when it does not in time).
  const std::string& Expect(const std::string& part) {
    const bool seen = WaitUntil([&] {
      Drain();
      return received_.find(part, from_) != std::string::npos;
    });
    EXPECT_TRUE(seen) << "never received " << ::testing::PrintToString(part) << "; got "
                      << ::testing::PrintToString(received_.substr(from_));
    return received_;
  }
  // Marks what was received so far as seen: later Expect calls look only
  // at what comes after.
  void Consume() {
    Drain();
    from_ = received_.size();
  }
  // Waits for the console to close the connection.
  bool ExpectClosed() {
    return WaitUntil([&] {
      Drain();
      return closed_;
    });
  }
  const std::string& Received() {
    Drain();
    return received_;
  }

 private:
  void Drain() {
    if (pump_) pump_();
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n > 0) {
        received_.append(buffer, static_cast<size_t>(n));
        continue;
      }
      if (n == 0) closed_ = true;
      return;
    }
  }

  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  std::string received_;
  size_t from_ = 0;
  std::function<void()> pump_;
};

class TelnetConsoleTest : public ::testing::Test {
 protected:
  TelnetConsoleTest() : log_(&telnet_), host_(&log_), telnet_(&host_, LoopbackOptions()) {}

  static TelnetOptions LoopbackOptions() {
    TelnetOptions options;
    options.startDelayMs = 0;
    CSocketAddress loopback;
    loopback.SetLoopback(0);
    options.listenAddress = loopback;
    return options;
  }

  void SetUp() override {
    DropQueuedMessages();  // the queue of this thread outlives each test

    folder_.Write("Users.xml",
                  "<root_object Type=\"Array\"><admin>1111</admin><bob>2222</bob></root_object>");
    ComPtr<CSecurityOb> security = platform::MakeComObject<CSecurityOb>();
    security->Load(folder_.Folder());
    host_.security = ComPtr<IUnknown>(static_cast<ITPSecurity2*>(security.Get()));

    ComPtr<CConfigOb> config = platform::MakeComObject<CConfigOb>();
    // Port 0: the system chooses a free one.
    ASSERT_TRUE(PutPropertyByName(config.Get(), u"TelnetPort", ComVariant(static_cast<LONG>(0))));
    host_.config = ComPtr<IDispatch>(static_cast<IDispatch*>(static_cast<IDispatchEx*>(config.Get())));

    ASSERT_EQ(platform::CreateScriptEngine(IID_IActiveScript, reinterpret_cast<void**>(engine_.AddressOf())),
              S_OK);
    ASSERT_EQ(engine_->SetScriptSite(site_.Get()), S_OK);
    ComPtr<IActiveScriptParse> parse = ComPtr<IActiveScriptParse>::QueryFrom(engine_.Get());
    ASSERT_EQ(parse->InitNew(), S_OK);
    ASSERT_EQ(engine_->SetScriptState(SCRIPTSTATE_CONNECTED), S_OK);
    ASSERT_EQ(engine_->GetScriptDispatch(nullptr, host_.engine.AddressOf()), S_OK);
  }

  void TearDown() override {
    telnet_.Stop();
    DropQueuedMessages();
    host_.engine.Reset();
    if (engine_) engine_->Close();
  }

  // The UI thread's message loop, one turn.
  void Pump() {
    platform::MSG msg;
    while (platform::PeekMessage(&msg, nullptr, 0, 0, platform::PM_REMOVE)) {
      if (msg.message == WM_TELNET_LOGIN) telnet_.OnTelnetLogin(msg.wParam, msg.lParam);
      if (msg.message == WM_TELNET_COMMAND) telnet_.OnTelnetCommand(msg.wParam, msg.lParam);
      if (msg.message == WM_TELNET_NOTICE) telnet_.OnTelnetNotice(msg.wParam, msg.lParam);
    }
  }
  static void DropQueuedMessages() {
    platform::MSG msg;
    while (platform::PeekMessage(&msg, nullptr, 0, 0, platform::PM_REMOVE)) {
    }
  }

  USHORT StartConsole() {
    telnet_.Restart();
    EXPECT_TRUE(WaitUntil([&] { return telnet_.ListeningPort() != 0; })) << "the console never listened";
    return telnet_.ListeningPort();
  }
  std::unique_ptr<Client> Connect(bool pump = true) {
    auto client = std::make_unique<Client>(
        telnet_.ListeningPort(), pump ? std::function<void()>([this] { Pump(); }) : std::function<void()>());
    client->Expect(PasswordRedraw(0));
    client->Consume();
    return client;
  }
  std::unique_ptr<Client> LoggedOnClient() {
    auto client = Connect();
    client->Send("1111\r\n");
    client->Expect(std::string(kLoggedOn) + Erase(2) + "> ");
    client->Consume();
    return client;
  }

  objxml_test::TempFolder folder_;
  CAppLog log_;
  TestHost host_;
  CTelnet telnet_;
  ComPtr<script_test::TestSite> site_ = platform::MakeComObject<script_test::TestSite>();
  ComPtr<IActiveScript> engine_;
};

TEST_F(TelnetConsoleTest, PasswordPromptAndLogon) {
  StartConsole();
  auto client = Connect();

  // Stars for what is typed, redrawn after each chunk.
  client->Send("111");
  client->Expect(PasswordRedraw(3));
  client->Consume();

  // Log lines are not for a client that has not logged on.
  log_.Log(u"secret");

  client->Send("1\r\n");
  const std::string& received = client->Expect(std::string(kLoggedOn) + Erase(2) + "> ");
  EXPECT_EQ(received.find("secret"), std::string::npos);
  EXPECT_EQ(host_.checks.load(), 1);
  EXPECT_EQ(telnet_.LoginFailures(), 0u);

  // Now it sees the log.
  client->Consume();
  log_.Log(u"visible");
  client->Expect(LogLineShown("visible"));
}

// A telnet client's own echo would show the password in clear (in line
// mode it shows the whole line): the console takes the echo over (IAC WILL
// ECHO) before its prompt, echoes stars, and gives the echo back (IAC WONT
// ECHO) once the user is logged on. The client's answers are no input.
TEST_F(TelnetConsoleTest, TheClientsEchoIsOffWhileThePasswordIsTyped) {
  StartConsole();
  Client client(telnet_.ListeningPort(), std::function<void()>([this] { Pump(); }));
  const std::string willEcho("\xFF\xFB\x01", 3);
  const std::string wontEcho("\xFF\xFC\x01", 3);
  const std::string& greeting = client.Expect(kPrompt);
  EXPECT_EQ(greeting.rfind(willEcho, 0), 0u) << ::testing::PrintToString(greeting);
  EXPECT_EQ(greeting.find(wontEcho), std::string::npos);

  client.Send(std::string("\xFF\xFD\x01", 3) + "11");  // IAC DO ECHO, then typing
  client.Expect(PasswordRedraw(2));
  client.Send("11\r\n");
  const std::string& received = client.Expect(kLoggedOn);
  EXPECT_NE(received.find(wontEcho + kLoggedOn), std::string::npos) << ::testing::PrintToString(received);
  EXPECT_EQ(received.find("1111"), std::string::npos);
}

TEST_F(TelnetConsoleTest, WrongPasswordsDelayTheNextCheck) {
  platform::ManualClock clock(50000);
  platform::ScopedClock scoped(clock);
  StartConsole();
  auto client = Connect();

  // bob's code is not admin's.
  client->Send("2222\r\n");
  ASSERT_TRUE(WaitUntil([&] {
    Pump();
    return telnet_.LoginFailures() == 1;
  }));
  client->Expect(PasswordRedraw(0));
  EXPECT_EQ(telnet_.LoginDelayRemaining(), 1000u);
  client->Consume();

  // The right code typed at once waits in the line: it is shown as stars
  // (six bytes with the line end) and not checked.
  client->Send("1111\r\n");
  client->Expect(PasswordRedraw(6));
  Pump();
  EXPECT_EQ(host_.checks.load(), 1);
  EXPECT_EQ(telnet_.PendingLoginChecks(), 0u);
  EXPECT_EQ(client->Received().find(kLoggedOn), std::string::npos);

  clock.Advance(999);
  EXPECT_EQ(telnet_.LoginDelayRemaining(), 1u);
  clock.Advance(1);
  client->Expect(kLoggedOn);
  EXPECT_EQ(host_.checks.load(), 2);
  EXPECT_EQ(telnet_.LoginFailures(), 0u);
}

// A manual clock that counts how often it was read: the console reads it
// each time it looks at lines held for the login delay.
class CountingClock final : public platform::Clock {
 public:
  explicit CountingClock(DWORD start) : now_(start) {}
  DWORD TickCount() const override {
    reads_.fetch_add(1);
    return now_.load();
  }
  void Advance(DWORD ms) { now_.fetch_add(ms); }
  int Reads() const { return reads_.load(); }

 private:
  std::atomic<DWORD> now_;
  mutable std::atomic<int> reads_{0};
};

TEST_F(TelnetConsoleTest, ThePromptIsDrawnOnceWhileALoginWaits) {
  CountingClock clock(50000);
  platform::ScopedClock scoped(clock);
  StartConsole();
  auto client = Connect();
  client->Send("2222\r\n");
  ASSERT_TRUE(WaitUntil([&] {
    Pump();
    return telnet_.LoginFailures() == 1;
  }));
  client->Expect(PasswordRedraw(0));
  client->Consume();

  // The next password waits out the delay; the console looks at it again
  // and again meanwhile, and draws the prompt only for the input itself.
  client->Send("1111\r\n");
  client->Expect(PasswordRedraw(6));
  const int reads = clock.Reads();
  ASSERT_TRUE(WaitUntil([&] { return clock.Reads() >= reads + 10; }));
  EXPECT_EQ(Count(client->Received(), PasswordRedraw(6)), 1u);
  EXPECT_EQ(client->Received().find(kLoggedOn), std::string::npos);

  // Once the delay is over the held line is checked and the prompt follows.
  clock.Advance(1000);
  client->Expect(std::string(kLoggedOn) + Erase(2) + "> ");
  EXPECT_EQ(Count(client->Received(), PasswordRedraw(6)), 1u);
}

TEST_F(TelnetConsoleTest, DelayGrowsAndANewConnectionDoesNotResetIt) {
  platform::ManualClock clock(1000);
  platform::ScopedClock scoped(clock);
  StartConsole();

  const DWORD expected[] = {1000, 2000, 4000};
  for (unsigned failure = 1; failure <= 3; ++failure) {
    // Each guess on a new connection: the delay is the console's, not the
    // connection's.
    auto client = Connect();
    client->Send("9999\r\n");
    ASSERT_TRUE(WaitUntil([&] {
      Pump();
      return telnet_.LoginFailures() == failure;
    })) << failure;
    EXPECT_EQ(telnet_.LoginDelayRemaining(), expected[failure - 1]) << failure;
    clock.Advance(expected[failure - 1]);
  }
}

TEST_F(TelnetConsoleTest, ScriptLinesRunInTheGlobalEngine) {
  StartConsole();
  auto client = LoggedOnClient();

  struct Case {
    const char* name;
    std::string typed;
    std::string shown;  // the result line as the client gets it
  };
  const Case cases[] = {
      {"a number", "6*7", "42"},
      {"a string", "'ab' + 'c'", "abc"},
      {"a typed 0xE9 is U+00E9", "'\xE9'.charCodeAt(0)", "233"},
      {"and comes back as 0xE9", "'caf\xE9'", "caf\xE9"},
      {"a result that is no text", "null", "(null) "},
      {"state stays in the engine", "var kept = 5; kept + 1", "6"},
  };
  for (const Case& c : cases) {
    client->Send(c.typed + "\r\n");
    client->Expect(LogLineShown(c.shown));
    client->Consume();
  }

  // A script error logs nothing here (the script host reports it); the
  // next line still runs.
  const size_t logged = host_.logged.size();
  client->Send("throw 1\r\n");
  client->Send("kept\r\n");
  client->Expect(LogLineShown("5"));
  EXPECT_EQ(host_.logged.size(), logged + 1);
}

TEST_F(TelnetConsoleTest, LinesEndsAndEditingKeys) {
  StartConsole();
  auto client = Connect();

  // Backspace on an empty line changes nothing; delete on an empty line is
  // a byte of the line; delete on a non-empty line takes the last byte.
  client->Send("\x08");
  client->Expect(PasswordRedraw(0));
  client->Send("\x7F");
  client->Expect(PasswordRedraw(1));
  client->Send("\x7F");
  client->Expect(Erase(18) + PasswordRedraw(0));
  client->Send(
      "19\x08"
      "111\n");  // a bare LF ends a line too
  client->Expect(kLoggedOn);
  client->Consume();

  // Enter alone does nothing; a line behind an empty one waits for more
  // input.
  client->Send("1+1\r\n\r\n2+2\r\n");
  // The waiting line ends up on the prompt line. The result of 1+1 may be
  // logged while the console still holds the empty line too, so the log
  // line may redraw "> \r\n2+2\r\n" before the console redraws the prompt.
  client->Expect("2\r\n> ");
  const bool redrawn = WaitUntil([&] {
    const std::string& received = client->Received();
    const std::string end = "> 2+2\r\n";
    return received.size() >= end.size() &&
           received.compare(received.size() - end.size(), end.size(), end) == 0;
  });
  EXPECT_TRUE(redrawn) << ::testing::PrintToString(client->Received());
  Pump();
  EXPECT_EQ(client->Received().find("4\r\n"), std::string::npos);
  client->Send("3+3\r\n");
  client->Expect("4\r\n> ");
  client->Expect("6\r\n> ");
}

// A client in character mode sends Enter as CR NUL; in line mode as CR LF
// (or LF). All three end a line, wherever the chunks are cut.
TEST_F(TelnetConsoleTest, CrNulCrLfAndLfEndALine) {
  StartConsole();
  auto client = Connect();
  // The password typed a byte at a time, as a character-mode client sends it.
  for (const char* piece : {"1", "1", "1", "1", "\r"}) client->Send(piece);
  client->Send(std::string(1, '\0'));
  client->Expect(std::string(kLoggedOn) + Erase(2) + "> ");
  client->Consume();

  const struct {
    const char* name;
    std::vector<std::string> chunks;
    std::string shown;
  } kCases[] = {
      {"CR NUL", {std::string("6*7\r\0", 5)}, "42"},
      {"CR NUL cut between CR and NUL", {"2*3\r", std::string(1, '\0')}, "6"},
      {"CR LF", {"2+3\r\n"}, "5"},
      {"LF", {"4+4\n"}, "8"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const std::string& chunk : c.chunks) client->Send(chunk);
    client->Expect(LogLineShown(c.shown));
    client->Consume();
  }
}

TEST_F(TelnetConsoleTest, NegotiationIsNotInput) {
  StartConsole();
  auto client = Connect();

  // What a telnet client opens with: option requests, not stars.
  client->Send(
      "\xFF\xFD\x01\xFF\xFB\x03\xFF\xFD\x1F"
      "1");
  client->Expect(PasswordRedraw(1));
  // Sequences cut across chunks and inside the password.
  client->Send("1\xFF");
  client->Send("\xFA\x18\x01\xFF");
  client->Send(
      "\xF0"
      "1\xFF\xF1"
      "1\r\n");
  client->Expect(kLoggedOn);
  EXPECT_EQ(host_.checks.load(), 1);
}

TEST_F(TelnetConsoleTest, TooMuchInputEndsTheConnection) {
  StartConsole();
  auto client = Connect();

  // Up to the limit it is a (long) line.
  client->Send(std::string(CTelnet::kMaxPendingInput, 'a'));
  client->Expect(PasswordRedraw(CTelnet::kMaxPendingInput));
  // One byte more and the client is gone.
  client->Send("a");
  client->Expect(kGoodbye);
  EXPECT_TRUE(client->ExpectClosed());
  EXPECT_EQ(host_.checks.load(), 0);

  // The console goes on serving.
  auto next = Connect();
  next->Send("1111\r\n");
  next->Expect(kLoggedOn);
}

TEST_F(TelnetConsoleTest, CtrlDEndsTheSessionAndDropsTheRest) {
  StartConsole();
  auto client = LoggedOnClient();
  client->Send(
      "2+2\x04"
      "3+3\r\n");
  client->Expect(kGoodbye);
  EXPECT_TRUE(client->ExpectClosed());
  Pump();
  EXPECT_TRUE(host_.logged.empty());

  auto next = LoggedOnClient();  // a new connection is accepted afterwards
  next->Send("5+5\r\n");
  next->Expect(LogLineShown("10"));
}

TEST_F(TelnetConsoleTest, ANewConnectionReplacesTheClient) {
  StartConsole();
  auto first = LoggedOnClient();
  auto second = Connect();
  first->Expect(kGoodbye);
  EXPECT_TRUE(first->ExpectClosed());

  // The newcomer must log on itself: its first line is a password.
  second->Send("6*7\r\n");
  ASSERT_TRUE(WaitUntil([&] {
    Pump();
    return telnet_.LoginFailures() == 1;
  }));
  log_.Log(u"not for you");
  second->Expect(PasswordRedraw(0));
  EXPECT_EQ(second->Received().find("not for you"), std::string::npos);
  EXPECT_TRUE(host_.logged.empty());
}

TEST_F(TelnetConsoleTest, APeerThatClosesFreesTheSlot) {
  StartConsole();
  { auto client = LoggedOnClient(); }  // closed by the peer without Ctrl-D
  auto next = LoggedOnClient();
  next->Send("1\r\n");
  next->Expect(LogLineShown("1"));
}

TEST_F(TelnetConsoleTest, StopWithAClientConnected) {
  StartConsole();
  auto client = LoggedOnClient();
  telnet_.Stop();
  EXPECT_TRUE(client->ExpectClosed());
  EXPECT_EQ(telnet_.ListeningPort(), 0);
  log_.Log(u"after the stop");  // no client: nothing happens

  // A restart listens again.
  StartConsole();
  auto next = LoggedOnClient();
}

TEST_F(TelnetConsoleTest, StopWhileALoginCheckWaitsForTheUiThread) {
  StartConsole();
  // This thread is the UI thread and does not pump: the check waits.
  auto client = Connect(/*pump=*/false);
  client->Send("1111\r\n");
  ASSERT_TRUE(WaitUntil([&] { return telnet_.PendingLoginChecks() == 1; }));

  // The UI thread stops the console; the join must not wait for the UI
  // thread.
  telnet_.Stop();
  EXPECT_EQ(telnet_.PendingLoginChecks(), 0u);
  EXPECT_TRUE(client->ExpectClosed());

  // The message still queued finds nothing to answer.
  Pump();
  EXPECT_EQ(host_.checks.load(), 0);
  EXPECT_EQ(client->Received().find(kLoggedOn), std::string::npos);
}

TEST_F(TelnetConsoleTest, FailedAcceptKeepsTheConsoleServing) {
#if defined(__SANITIZE_ADDRESS__)
  // The limit below holds for every thread of the process, and the address
  // and undefined-behaviour checkers open descriptors of their own to check
  // memory: with none left they report faults that are not there.
  GTEST_SKIP() << "needs descriptors that the sanitizers' own checks take";
#endif
  StartConsole();
  // A client socket made now, then no descriptor left for the console's
  // accept: the limit is the lowest free descriptor number.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  ::close(probe);
  rlimit original{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
  rlimit low = original;
  low.rlim_cur = static_cast<rlim_t>(probe);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(telnet_.ListeningPort());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  const bool failed = WaitUntil([&] { return telnet_.FailedAccepts() > 0; });
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);
  ASSERT_TRUE(connected);
  ASSERT_TRUE(failed);

  // The queued connection is taken once descriptors are there again.
  std::string received;
  EXPECT_TRUE(WaitUntil([&] {
    char buffer[256];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) received.append(buffer, static_cast<size_t>(n));
    return received.find(kPrompt) != std::string::npos;
  }));
  ::close(fd);

  // And the stop is still seen.
  telnet_.Stop();
  EXPECT_EQ(telnet_.ListeningPort(), 0);
}

// A port that another program holds (a second atrivo, another user's panel
// program) is said once, on standard error and in the log, while the
// console tries again every second; once the port is free, it listens and
// says so. (The console tried in silence.)
TEST_F(TelnetConsoleTest, ATakenPortIsSaidOnceWhileTheConsoleTriesAgain) {
  // A port no other socket is given once this one lets it go.
  const USHORT port = test_support::FreeLoopbackPort();
  ASSERT_NE(port, 0);
  const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(other, 1), 0);
  ASSERT_TRUE(PutPropertyByName(host_.config.Get(), u"TelnetPort", ComVariant(static_cast<LONG>(port))));
  const std::string where = "127.0.0.1 port " + std::to_string(port);
  auto said = [&](const std::string& text) {
    return std::count_if(host_.logged.begin(), host_.logged.end(), [&](const std::u16string& line) {
      return platform::ToUtf8(line).find(text) != std::string::npos;
    });
  };

  testing::internal::CaptureStderr();
  telnet_.Restart();
  // Three tries, said once.
  EXPECT_TRUE(WaitUntil([&] {
    Pump();
    return telnet_.FailedListens() >= 3;
  }));
  Pump();
  ::close(other);
  EXPECT_TRUE(WaitUntil([&] {
    Pump();
    return telnet_.ListeningPort() == port && said("listens on") == 1;
  }));
  const std::string printed = testing::internal::GetCapturedStderr();
  const std::string failure = "The telnet console cannot listen on " + where + " (Address already in use)";
  EXPECT_EQ(said(failure), 1) << ::testing::PrintToString(host_.logged);
  EXPECT_EQ(said("The telnet console listens on " + where + " now"), 1);
  EXPECT_EQ(Count(printed, failure), 1u) << printed;
  EXPECT_EQ(Count(printed, "listens on " + where + " now"), 1u) << printed;
}

// A port below 1024 that the system refuses for want of the right (an
// ordinary user's project without a TelnetPort of its own, which listens on
// 23) would be tried for ever in vain: the line says what to do. Other
// failures keep their plain reason.
TEST(TelnetListenFailure, ALowPortRefusedForWantOfTheRightSaysWhatToDo) {
  const std::string hint =
      "a port below 1024 needs root; give the project's TelnetPort in Config.xml a port from "
      "1024 up";
  struct Case {
    USHORT port;
    int error;
    bool hinted;
  } cases[] = {{23, EACCES, true}, {1023, EPERM, true}, {2323, EACCES, false}, {23, EADDRINUSE, false}};
  for (const Case& c : cases) {
    CSocketAddress address;
    address.SetLoopback(c.port);
    const std::string text = platform::ToUtf8(TelnetListenFailureText(address, c.error));
    SCOPED_TRACE(text);
    EXPECT_EQ(text.rfind("The telnet console cannot listen on 127.0.0.1 port " + std::to_string(c.port) +
                             " (" + std::strerror(c.error),
                         0),
              0u);
    EXPECT_EQ(text.find(hint) != std::string::npos, c.hinted);
    EXPECT_NE(text.find("): it tries again every second"), std::string::npos);
  }
}

TEST_F(TelnetConsoleTest, LogLinesFromSeveralThreadsArriveWhole) {
  StartConsole();
  auto client = LoggedOnClient();

  constexpr int kThreads = 4;
  constexpr int kLines = 100;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([this, t] {
      for (int i = 0; i < kLines; ++i) {
        log_.Log(u"t" + std::u16string(1, static_cast<char16_t>(u'0' + t)) + u"-" +
                 platform::FromUtf8(std::to_string(i)));
      }
    });
  }
  for (std::thread& writer : writers) writer.join();

  client->Expect(LogLineShown("t3-99"));
  ASSERT_TRUE(WaitUntil([&] { return Count(client->Received(), "\r\n> ") == kThreads * kLines; }));
  const std::string received = client->Received();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kLines; ++i) {
      const std::string line = "t" + std::to_string(t) + "-" + std::to_string(i);
      EXPECT_EQ(Count(received, LogLineShown(line)), 1u) << line;
    }
  }
}

// This computer's name, as the console looks it up: a loopback address of
// its own, so that the test asks no name server and can connect.
int OwnNameOnTheLoopback(const char*, const char* service, const addrinfo* hints, addrinfo** result) {
  addrinfo numeric = *hints;
  numeric.ai_flags |= AI_NUMERICHOST;
  return ::getaddrinfo("127.0.0.2", service, &numeric, result);
}

// Where the console listens: the project's "TelnetAddress" (127.0.0.1 keeps
// it to this computer); without one, this computer's own address. A value
// that is no address of this kind turns the console off, and says so.
TEST_F(TelnetConsoleTest, TheProjectNamesTheAddressItListensOn) {
  SetHostNameLookupForTesting(&OwnNameOnTheLoopback);
  TelnetOptions own;
  own.startDelayMs = 0;
  auto console = std::make_unique<CTelnet>(&host_, own);
  IDispatch* config = host_.config.Get();
  auto listensOn = [&](const std::string& address) {
    console->Restart();
    EXPECT_TRUE(WaitUntil([&] { return console->ListeningPort() != 0; })) << "the console never listened";
    EXPECT_EQ(console->ListeningAddress().ToString(),
              address + " port " + std::to_string(console->ListeningPort()));
  };

  listensOn("127.0.0.2");
  ASSERT_TRUE(PutPropertyByName(config, u"TelnetAddress", ComVariant(u"127.0.0.1")));
  listensOn("127.0.0.1");
  {
    Client client(console->ListeningPort(), {});
    client.Expect(PasswordRedraw(0));
  }
  ASSERT_TRUE(PutPropertyByName(config, u"TelnetAddress", ComVariant(u"")));
  listensOn("127.0.0.2");

  for (const char16_t* bad : {u"localhost", u"0.0.0.0", u"10.0.0", u"::1", u"127.0.0.1 "}) {
    SCOPED_TRACE(platform::ToUtf8(bad));
    host_.logged.clear();
    ASSERT_TRUE(PutPropertyByName(config, u"TelnetAddress", ComVariant(bad)));
    console->Restart();
    EXPECT_EQ(console->ListeningPort(), 0);
    EXPECT_EQ(host_.logged, std::vector<std::u16string>{u"The telnet console is off: its TelnetAddress \"" +
                                                        std::u16string(bad) + u"\" is no IPv4 address"});
  }
  console.reset();
  SetHostNameLookupForTesting(nullptr);
}

// The example project, as ./run.sh opens it, keeps its console to this
// computer, and nobody can log on until its user gives the project an
// "admin" with a code of the user's own.
TEST_F(TelnetConsoleTest, TheExampleKeepsItsConsoleToThisComputerAndHasNoCode) {
  SetHostNameLookupForTesting(&OwnNameOnTheLoopback);
  const std::u16string example = platform::FromUtf8(LV_EXAMPLES_DIR "/demo");
  ComPtr<CConfigOb> config = platform::MakeComObject<CConfigOb>();
  config->SetFolder(example);
  ASSERT_EQ(config->Load(), S_OK);
  EXPECT_EQ(config->GetValue(u"TelnetPort", VT_I4).lVal, 2323);
  // Any free port will do for the test (another may hold 2323).
  ASSERT_TRUE(PutPropertyByName(static_cast<IDispatchEx*>(config.Get()), u"TelnetPort",
                                ComVariant(static_cast<LONG>(0))));
  host_.config = ComPtr<IDispatch>(static_cast<IDispatch*>(static_cast<IDispatchEx*>(config.Get())));
  ComPtr<CSecurityOb> security = platform::MakeComObject<CSecurityOb>();
  security->Load(example);
  host_.security = ComPtr<IUnknown>(static_cast<ITPSecurity2*>(security.Get()));

  TelnetOptions own;
  own.startDelayMs = 0;
  auto console = std::make_unique<CTelnet>(&host_, own);
  console->Restart();
  ASSERT_TRUE(WaitUntil([&] { return console->ListeningPort() != 0; })) << "the console never listened";
  EXPECT_EQ(console->ListeningAddress().ToString(),
            "127.0.0.1 port " + std::to_string(console->ListeningPort()));
  for (const char16_t* code : {u"1234", u"", u"admin", u"0000", u"password"}) {
    EXPECT_EQ(host_.CheckTelnetPassword(code), 0) << platform::ToUtf8(code);
  }
  console.reset();
  SetHostNameLookupForTesting(nullptr);
}

TEST(TelnetPort, FromTheConfiguration) {
  EXPECT_EQ(TelnetPortFromConfig(ComVariant()), 23);
  EXPECT_EQ(TelnetPortFromConfig(ComVariant(static_cast<LONG>(2323))), 2323);
  EXPECT_EQ(TelnetPortFromConfig(ComVariant(static_cast<LONG>(65536 + 25))), 25);
  EXPECT_EQ(TelnetPortFromConfig(ComVariant(u"2323")), 23);

  ComPtr<CConfigOb> config = platform::MakeComObject<CConfigOb>();
  IDispatch* dispatch = static_cast<IDispatchEx*>(config.Get());
  ASSERT_TRUE(PutPropertyByName(dispatch, u"TelnetPort", ComVariant(u"2424")));
  ASSERT_TRUE(PutPropertyByName(dispatch, u"Bad", ComVariant(u"abc")));
  struct Case {
    const char16_t* name;
    USHORT port;
  };
  const Case cases[] = {{u"TelnetPort", 2424}, {u"Bad", 23}, {u"Missing", 23}};
  for (const Case& c : cases) {
    EXPECT_EQ(TelnetPortFromConfig(ReadConfigValue(dispatch, c.name, VT_I4)), c.port)
        << platform::ToUtf8(c.name);
  }
  EXPECT_EQ(ReadConfigValue(static_cast<IDispatch*>(nullptr), u"TelnetPort", VT_I4).vt, VT_EMPTY);
  EXPECT_EQ(ReadConfigValue(dispatch, u"TelnetPort", VT_VARIANT).vt, VT_BSTR);
}

}  // namespace
