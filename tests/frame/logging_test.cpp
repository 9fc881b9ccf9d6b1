/*
 * Checks how the application log turns text into output. Each line is narrowed to the low byte of
 * each UTF-16 unit, wrapped in a TextLogEntry element and sent as a datagram to a loopback
 * receiver that the fixture sets as the destination. A pane callback records what the editor
 * layout would show. Status entries bypass the pane and are sent only while UDP logging is on.
 * Long lines are cut once by LogLineText, and that same text reaches every output. A second
 * fixture writes UDPLogging values under a temporary folder to check which registry and
 * configuration values turn UDP logging on.
 */
#include "frame/logging.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "common/object_xml_test_util.h"
#include "platform/registry/registry.h"
#include "support/wait_until.h"

namespace {

using test_support::WaitUntil;

// A datagram socket on 127.0.0.1 that the log sends to in place of the
// broadcast address.
class LoopbackReceiver {
 public:
  // Binding to port 0 lets the system pick a free port; GetLocalAddress then reads the chosen port
  // back into address_ so the log can be pointed at it.
  LoopbackReceiver() {
    EXPECT_TRUE(socket_.CreateDatagram());
    CSocketAddress address;
    address.SetLoopback(0);
    EXPECT_TRUE(socket_.Bind(address));
    EXPECT_TRUE(socket_.GetLocalAddress(&address_));
    event_ = socket_.SelectEvents(FD_READ);  // makes Recv non-blocking
  }
  // The event from SelectEvents is closed in the body; socket_ and address_ are destroyed after
  // it, as members are.
  ~LoopbackReceiver() { platform::CloseHandle(event_); }

  const CSocketAddress& Address() const { return address_; }

  // The next datagram; fails the test when none comes in time.
  std::string Next() {
    std::string datagram;
    // WaitUntil retries the lambda: a negative Recv means nothing has arrived yet on the
    // non-blocking socket, so it returns false and polls again; the first datagram of any length,
    // zero included, ends the wait. The 64 KiB buffer holds any UDP datagram.
    const bool got = WaitUntil([&] {
      char buffer[65536];
      const int n = socket_.Recv(buffer, sizeof buffer);
      if (n < 0) return false;
      datagram.assign(buffer, static_cast<size_t>(n));
      return true;
    });
    EXPECT_TRUE(got) << "no datagram";
    // On timeout the test is already failed and an empty string comes back, so the comparison that
    // follows fails as well.
    return datagram;
  }

 private:
  Socket socket_;
  CSocketAddress address_;
  platform::HANDLE event_ = nullptr;
};

class LoggingTest : public ::testing::Test {
 protected:
  // Members are built in declaration order and destroyed in reverse, so receiver_ exists before
  // log_ and outlives it.
  LoggingTest() : log_(nullptr) {
    // The destination is redirected before anything is logged, so no datagram from these tests
    // goes to the broadcast address.
    log_.UdpConnection().SetDestination(receiver_.Address());
    log_.SetLogPane([this](const std::u16string& text) { pane_.push_back(text); });
  }

  LoopbackReceiver receiver_;
  CAppLog log_;
  std::vector<std::u16string> pane_;
};

// Only the low 8 bits of each unit survive, with no UTF-8 encoding: U+00E9 gives the single byte
// 0xE9, and U+20AC gives 0xAC.
TEST(LogText, NarrowingKeepsTheLowByte) {
  EXPECT_EQ(NarrowLowBytes(u"abc"), "abc");
  EXPECT_EQ(NarrowLowBytes(u"caf\u00E9"), "caf\xE9");
  EXPECT_EQ(NarrowLowBytes(u"\u20AC"), "\xAC");
  EXPECT_EQ(NarrowLowBytes(u""), "");
}

TEST(LogText, TheRealDestinationIsTheBroadcastLogPort) {
  CUDPLoggingConnection connection;
  EXPECT_EQ(connection.Destination().ToString(), "255.255.255.255 port 49152");
  EXPECT_FALSE(connection.IsOpen());  // nothing is sent before Open
}

TEST_F(LoggingTest, TextLinesAsDatagramsByteForByte) {
  struct Case {
    const char* name;
    std::u16string line;
    std::string datagram;
  };
  // Each line goes between the tags as it is: markup characters are not escaped, and no line end
  // is added or stripped.
  const Case cases[] = {
      {"plain", u"Project loaded", "<TextLogEntry>Project loaded</TextLogEntry>"},
      {"empty", u"", "<TextLogEntry></TextLogEntry>"},
      {"nothing escaped", u"a<b>&c\"", "<TextLogEntry>a<b>&c\"</TextLogEntry>"},
      {"U+00E9 is one byte", u"\u00E9", "<TextLogEntry>\xE9</TextLogEntry>"},
      {"U+20AC loses its high byte", u"\u20AC", "<TextLogEntry>\xAC</TextLogEntry>"},
      {"line ends kept as they are", u"x\r\n", "<TextLogEntry>x\r\n</TextLogEntry>"},
  };
  // UDP logging starts off, so without this call Log would send nothing.
  log_.SetUdpLogging(true);
  for (const Case& c : cases) {
    log_.Log(c.line);
    // Next takes one datagram at a time, so each case checks exactly what its own Log produced.
    EXPECT_EQ(receiver_.Next(), c.datagram) << c.name;
  }
}

TEST_F(LoggingTest, StatusEntriesGoOnlyToUdpAndOnlyWhenOn) {
  // Edit mode is on, so the pane would receive text if SendUDPLog wrote to it; the empty pane_
  // below shows that it does not.
  log_.SetEditMode(true);
  log_.SendUDPLog("<AppStarting>Starting Application</AppStarting>");  // off: dropped
  log_.SetUdpLogging(true);
  log_.SendUDPLog("<AppCleanup/>");
  // The const char*, std::string and std::u16string forms give the same bytes; the wide form is
  // narrowed like a Log line.
  log_.SendUDPLog(std::string("<MemoryEntry/>"));
  log_.SendUDPLog(u"<CurrentPage>\u00E9</CurrentPage>");
  // Datagrams on the loopback arrive in order, so the first one shows that
  // nothing was sent while UDP logging was off.
  EXPECT_EQ(receiver_.Next(), "<AppCleanup/>");
  EXPECT_EQ(receiver_.Next(), "<MemoryEntry/>");
  EXPECT_EQ(receiver_.Next(), "<CurrentPage>\xE9</CurrentPage>");
  EXPECT_TRUE(pane_.empty());

  log_.SetUdpLogging(false);
  // This line is dropped while UDP logging is off; the next datagram being "loud" proves it.
  log_.Log(u"quiet");
  log_.SetUdpLogging(true);
  log_.Log(u"loud");
  EXPECT_EQ(receiver_.Next(), "<TextLogEntry>loud</TextLogEntry>");
}

TEST_F(LoggingTest, PaneOnlyInTheEditorLayout) {
  // Edit mode is off by default, so nothing reaches the pane.
  log_.Log(u"runtime layout");
  EXPECT_TRUE(pane_.empty());

  log_.SetEditMode(true);
  // An empty line still reaches the pane, as its line end alone.
  log_.Log(u"");
  log_.Log(u"caf\u00E9 \u20AC");
  // The pane gets the wide text itself, with its line end.
  EXPECT_EQ(pane_, (std::vector<std::u16string>{u"\r\n", u"caf\u00E9 \u20AC\r\n"}));

  // A null callback is accepted, and later lines reach no pane, so the count stays at 2.
  log_.SetLogPane(nullptr);
  log_.Log(u"no pane");
  EXPECT_EQ(pane_.size(), 2u);
}

// A line longer than a log line holds reaches every output cut to its
// start, as an alert's text is (a script that logged eight million
// characters at a time ran seconds past its time limit, and the pane took
// them all in): never half a surrogate pair, marked, and not cut again.
TEST_F(LoggingTest, ALongLineIsCutForEveryOutput) {
  const std::u16string start(kMaxLogLineText - 2, u'a');
  struct Case {
    const char* what;
    std::u16string line;
    std::u16string logged;
  };
  const Case cases[] = {
      {"at the bound", start + u"bc", start + u"bc"},
      {"one past it", start + u"bcd", start + u"b\u2026"},
      {"eight million characters", start + std::u16string(size_t{8} << 20, u'b'), start + u"b\u2026"},
      {"a pair at the cut", start + u"\U0001F600" + u"cd", start + u"\u2026"},
      {"a line cut before", start + u"b\u2026", start + u"b\u2026"},
  };
  log_.SetEditMode(true);
  log_.SetUdpLogging(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The result of LogLineText must then show up in the pane with CR LF appended and in the
    // datagram narrowed, so all outputs share the one cut.
    EXPECT_EQ(LogLineText(c.line), c.logged);
    pane_.clear();
    log_.Log(c.line);
    ASSERT_EQ(pane_.size(), 1u);
    EXPECT_EQ(pane_[0], c.logged + u"\r\n");
    // The ellipsis is narrowed like any other unit, so the datagram carries only its low byte.
    EXPECT_EQ(receiver_.Next(), "<TextLogEntry>" + NarrowLowBytes(c.logged) + "</TextLogEntry>");
  }
}

// The switch from the registry and the configuration.
class UdpLoggingSwitchTest : public ::testing::Test {
 public:
  // Each test's registry values live under its own temporary folder through this variable, which
  // is removed again afterwards.
  UdpLoggingSwitchTest() { ::setenv("LUMIVANE_REGISTRY_DIR", folder_.Path().c_str(), 1); }
  ~UdpLoggingSwitchTest() override { ::unsetenv("LUMIVANE_REGISTRY_DIR"); }

  void SetValue(DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Lumivane\\RazurOduzi\\Options", 0, nullptr,
                             REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueEx(key, u"UDPLogging", 0, type, static_cast<const BYTE*>(data), size),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  void SetText(const std::u16string& text) {
    // The size is in bytes and includes the terminating null: "true" takes (4 + 1) * 2 = 10 bytes.
    SetValue(REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
  }
  void SetDword(DWORD value) { SetValue(REG_DWORD, &value, sizeof value); }

 protected:
  objxml_test::TempFolder folder_;
};

TEST_F(UdpLoggingSwitchTest, RegistryValue) {
  // An empty ComVariant gives the configuration no say, so only the registry decides.
  const ComVariant noConfig;
  EXPECT_FALSE(UdpLoggingWanted(noConfig)) << "no value";

  struct Case {
    const char* name;
    std::function<void(UdpLoggingSwitchTest&)> set;
    bool on;
  };
  // Only DWORD 1, or text equal to "true" in any case, turns logging on. "true" plus 200 spaces is
  // (204 + 1) * 2 = 410 bytes, over 256, so it is refused even though it starts with "true".
  const Case cases[] = {
      {"DWORD 1", [](UdpLoggingSwitchTest& t) { t.SetDword(1); }, true},
      {"DWORD 2 is not 1", [](UdpLoggingSwitchTest& t) { t.SetDword(2); }, false},
      {"DWORD 0", [](UdpLoggingSwitchTest& t) { t.SetDword(0); }, false},
      {"text true", [](UdpLoggingSwitchTest& t) { t.SetText(u"true"); }, true},
      {"text TRUE", [](UdpLoggingSwitchTest& t) { t.SetText(u"TRUE"); }, true},
      {"text with more after true", [](UdpLoggingSwitchTest& t) { t.SetText(u"trueish"); }, false},
      {"text false", [](UdpLoggingSwitchTest& t) { t.SetText(u"false"); }, false},
      {"text longer than 256 bytes",
       [](UdpLoggingSwitchTest& t) { t.SetText(u"true" + std::u16string(200, u' ')); }, false},
      {"binary", [](UdpLoggingSwitchTest& t) { t.SetValue(REG_BINARY, "\x01\0\0\0", 4); }, false},
  };
  // Each case overwrites the same UDPLogging value, so each one sees only its own.
  for (const Case& c : cases) {
    c.set(*this);
    EXPECT_EQ(UdpLoggingWanted(noConfig), c.on) << c.name;
  }
}

TEST_F(UdpLoggingSwitchTest, ConfigurationTurnsItOnNeverOff) {
  // A boolean true in the configuration turns logging on by itself. A false or a text value leaves
  // the choice to the registry, so with DWORD 1 stored, false does not turn it off.
  EXPECT_TRUE(UdpLoggingWanted(ComVariant(true)));
  EXPECT_FALSE(UdpLoggingWanted(ComVariant(false)));
  EXPECT_FALSE(UdpLoggingWanted(ComVariant(u"true"))) << "only a boolean counts";
  SetDword(1);
  EXPECT_TRUE(UdpLoggingWanted(ComVariant(false)));
}

}  // namespace
