/*
 * Tests of the watchdog's log and options. Each written line is stamped and appended to a file,
 * and its message alone goes as a UDP datagram to a loopback receiver; the stamp is checked under
 * a fixed clock and zone, and the file's cap under a long run of writes. The UDPLogging registry
 * value is read from a registry kept in a temporary folder, and the program options are parsed
 * from the environment first and the command line over it.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "platform/registry/registry.h"
#include "support/temp_folder.h"
#include "watchdog/watchdog_log.h"
#include "watchdog/watchdog_program.h"
#include "watchdog/watchdog_test_env.h"

namespace watchdog {
namespace {

using test_support::TempFolder;
using watchdog_test::ScopedVariable;

// Reads in binary mode so the bytes, newlines included, come back exactly as written; a file that
// cannot be opened gives an empty string.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// A UDP socket bound to a free port of 127.0.0.1.
class LoopbackReceiver {
 public:
  // The address is zeroed, so binding with port 0 lets the kernel pick a free port, which
  // getsockname then reads back.
  LoopbackReceiver() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackReceiver() { ::close(fd_); }
  in_port_t Port() const { return port_; }
  // The next datagram, or none within the bound.
  std::optional<std::string> Receive() {
    pollfd fd{fd_, POLLIN, 0};
    // Waits at most 10000 ms; a timeout or a poll error gives no datagram rather than blocking the
    // test for ever.
    if (::poll(&fd, 1, 10000) != 1) return std::nullopt;
    // A datagram longer than 2048 bytes is cut to that length by recv.
    char buffer[2048];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<size_t>(n));
  }

 private:
  int fd_ = -1;
  in_port_t port_ = 0;
};

TEST(WatchdogLogTest, LinesAreStampedAndAppendedAndSentAlone) {
  TempFolder temp("lv-wdlog");
  LoopbackReceiver receiver;
  UdpDestination destination;
  destination.address = htonl(INADDR_LOOPBACK);
  destination.port = receiver.Port();
  const std::string file = temp.path() + "/Watchdog.log";
  { std::ofstream(file) << "earlier line\n"; }
  WatchdogLog log(file, destination);
  log.Write("<WatchdogStarting>Starting watchdog</WatchdogStarting>");
  log.Write("<WatchdogReboot>Restart Touch Panel</WatchdogReboot>");

  const std::string text = ReadWholeFile(file);
  // Each line is a date and time without tabs, then a tab, a dash and a tab, then the message.
  const std::regex line(
      "earlier line\n"
      "[^\t\n ]+ [^\t\n]+\t-\t<WatchdogStarting>Starting watchdog</WatchdogStarting>\n"
      "[^\t\n ]+ [^\t\n]+\t-\t<WatchdogReboot>Restart Touch Panel</WatchdogReboot>\n");
  EXPECT_TRUE(std::regex_match(text, line)) << text;
  // The datagram carries the message without its stamp or newline, one datagram for each line.
  EXPECT_EQ(receiver.Receive(),
            std::optional<std::string>("<WatchdogStarting>Starting watchdog</WatchdogStarting>"));
  EXPECT_EQ(receiver.Receive(),
            std::optional<std::string>("<WatchdogReboot>Restart Touch Panel</WatchdogReboot>"));

  // A file that cannot be written loses the line, never the datagram.
  WatchdogLog nowhere(temp.path() + "/missing/Watchdog.log", destination);
  nowhere.Write("<WatchdogMessage>x</WatchdogMessage>");
  EXPECT_EQ(receiver.Receive(), std::optional<std::string>("<WatchdogMessage>x</WatchdogMessage>"));
  // The log makes no folder for its file: the line is dropped instead.
  EXPECT_FALSE(std::filesystem::exists(temp.path() + "/missing"));
}

TEST(WatchdogLogTest, StampIsTheDateAndTimeOfTheLine) {
  TempFolder temp("lv-wdlog");
  const std::string file = temp.path() + "/Watchdog.log";
  {
    // A zone of UTC0 set before tzset makes the local time of the fixed clock the UTC time.
    ScopedVariable zone("TZ", "UTC0");
    ::tzset();
    WatchdogLog log(file, std::nullopt);
    log.SetTimeSource([] { return static_cast<std::time_t>(1450000000); });  // 2015-12-13 09:46:40 UTC
    log.Write("m");
  }
  ::tzset();
  EXPECT_EQ(ReadWholeFile(file), "12/13/15 09:46:40\t-\tm\n");  // the C locale's short forms
}

// A watchdog that restarts the application again and again, for months,
// keeps its log within the cap: the older lines move to "Watchdog.log.1",
// which the next move replaces.
TEST(WatchdogLogTest, TheLogKeepsToItsCap) {
  TempFolder temp("lv-watchdog-log-cap");
  const std::string path = temp.File("Watchdog.log");
  WatchdogLog log(path, std::nullopt);
  const std::string message = "<WatchdogError>" + std::string(1000, 'x') + "</WatchdogError>";
  // About three caps' worth of lines of roughly 1030 bytes each, so the file is moved aside more
  // than once.
  for (size_t written = 0; written < 3 * kLogFileCapBytes; written += message.size()) log.Write(message);
  log.Write("the last");
  const std::string text = ReadWholeFile(path);
  EXPECT_LE(text.size(), kLogFileCapBytes);
  // Twelve characters: the three of the separator, the eight of the message and the newline.
  EXPECT_EQ(text.substr(text.size() - 12), "\t-\tthe last\n");
  const std::string older = ReadWholeFile(path + ".1");
  EXPECT_LE(older.size(), kLogFileCapBytes);
  // The move comes only when the next line would pass the cap, so the older file is full to within
  // two lines.
  EXPECT_GT(older.size(), kLogFileCapBytes - 2 * message.size());
  // Whole lines on both sides of the move.
  EXPECT_EQ(older.back(), '\n');
  EXPECT_NE(text.find("\t-\t"), std::string::npos);
}

TEST(WatchdogLogTest, UdpLoggingSetting) {
  TempFolder temp("lv-wdreg");
  // The registry lives in the empty temporary folder, so no key exists at first.
  ScopedVariable registry("LUMIVANE_REGISTRY_DIR", temp.path());
  EXPECT_FALSE(UdpLoggingEnabled());  // no key

  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Lumivane\\Razuroduzi\\Options", 0, nullptr, 0,
                           KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_FALSE(UdpLoggingEnabled());  // no value
  const auto setText = [&](std::u16string text) {
    // The size counts the terminating zero char16_t as well as the text.
    RegSetValueEx(key, u"UDPLogging", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                  static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
  };
  const auto setDword = [&](DWORD value) {
    RegSetValueEx(key, u"UDPLogging", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  };
  struct Case {
    const char* name;
    std::function<void()> set;
    bool on;
  };
  // A string is on only when it is the word true in any case, and a DWORD only when it is 1; a
  // binary value holding the same bytes as a DWORD 1 stays off.
  const Case cases[] = {
      {"REG_SZ TRUE", [&] { setText(u"TRUE"); }, true},
      {"REG_SZ true", [&] { setText(u"true"); }, true},
      {"REG_SZ tRuE", [&] { setText(u"tRuE"); }, true},
      {"REG_SZ with more after the word", [&] { setText(u"truest"); }, false},
      {"REG_SZ shorter", [&] { setText(u"tru"); }, false},
      {"REG_SZ empty", [&] { setText(u""); }, false},
      {"REG_SZ 1", [&] { setText(u"1"); }, false},
      {"REG_DWORD 1", [&] { setDword(1); }, true},
      {"REG_DWORD 2", [&] { setDword(2); }, false},
      {"REG_DWORD 0", [&] { setDword(0); }, false},
      {"REG_BINARY 1",
       [&] {
         const BYTE one[4] = {1, 0, 0, 0};
         RegSetValueEx(key, u"UDPLogging", 0, REG_BINARY, one, sizeof one);
       },
       false},
  };
  // Every case rewrites the same value, so each reads only what its own set stored.
  for (const Case& c : cases) {
    c.set();
    EXPECT_EQ(UdpLoggingEnabled(), c.on) << c.name;
  }
  RegCloseKey(key);
}

TEST(WatchdogOptionsTest, DestinationsAndOptions) {
  const auto loopback = ParseUdpDestination("127.0.0.1:5000");
  ASSERT_TRUE(loopback.has_value());
  EXPECT_EQ(loopback->address, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(loopback->port, 5000);
  // A missing or zero port, a port past 65535, a host name, a stray letter in the port and a
  // three-part address are all refused.
  for (const char* bad : {"127.0.0.1", "127.0.0.1:", ":5000", "127.0.0.1:0", "127.0.0.1:65536",
                          "localhost:5000", "127.0.0.1:50a0", "1.2.3:5000"}) {
    EXPECT_FALSE(ParseUdpDestination(bad).has_value()) << bad;
  }
  const UdpDestination defaults;
  EXPECT_EQ(defaults.address, htonl(INADDR_BROADCAST));
  EXPECT_EQ(defaults.port, 49152);

  // The environment first, then the command line over it.
  ScopedVariable pauses("LUMIVANE_WATCHDOG_PAUSES", "20,10,60,20");
  ScopedVariable hardware("LUMIVANE_HARDWARE_WATCHDOG", "none");
  ProgramOptions options;
  std::string error;
  // The four limits fill, in order, the application limit, the watchdog limit, the start limit and
  // the pause limit.
  ASSERT_TRUE(ParseProgramOptions({"--limits=3000,6000,9000,12000", "--reboot-command=systemctl reboot",
                                   "--pauses=200,100,600,200", "--udp-log=127.0.0.1:6000"},
                                  &options, &error))
      << error;
  EXPECT_EQ(options.startPauseMs, 200u);
  EXPECT_EQ(options.reopenPauseMs, 100u);
  EXPECT_EQ(options.restartPauseMs, 600u);
  EXPECT_EQ(options.rebootPauseMs, 200u);
  EXPECT_EQ(options.limits.applicationMs, 3000u);
  EXPECT_EQ(options.limits.watchdogMs, 6000u);
  EXPECT_EQ(options.startLimitMs, 9000u);
  EXPECT_EQ(options.pauseLimitMs, 12000u);
  EXPECT_EQ(options.rebootCommand, "systemctl reboot");
  // A hardware watchdog of none in the environment leaves the device path empty.
  EXPECT_EQ(options.hardwareWatchdog, "");
  EXPECT_EQ(options.udp.port, 6000);
  EXPECT_FALSE(options.help);

  ProgramOptions fromEnvironment;
  // Only --help on the command line, so the pauses come from the environment alone and the limits
  // take their defaults.
  ASSERT_TRUE(ParseProgramOptions({"--help"}, &fromEnvironment, &error)) << error;
  EXPECT_TRUE(fromEnvironment.help);
  EXPECT_EQ(fromEnvironment.restartPauseMs, 60u);
  EXPECT_EQ(fromEnvironment.startLimitMs, 60000u);           // the start limit may be left out
  EXPECT_EQ(fromEnvironment.pauseLimitMs, kLongestPauseMs);  // and the pause limit

  // Three pauses or a zero pause, one or five limits, a destination without a port, an unknown
  // option, a single dash and an option without its value each fail with a message.
  for (const char* bad : {"--pauses=1,2,3", "--pauses=1,2,3,0", "--limits=1", "--limits=1,2,3,4,5",
                          "--udp-log=host", "--colour=red", "-panic", "--pauses"}) {
    ProgramOptions ignored;
    EXPECT_FALSE(ParseProgramOptions({bad}, &ignored, &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
  ScopedVariable badEnvironment("LUMIVANE_WATCHDOG_LIMITS", "soon");
  ProgramOptions ignored;
  // A bad environment value fails even with no arguments, and the message names the variable.
  EXPECT_FALSE(ParseProgramOptions({}, &ignored, &error));
  EXPECT_NE(error.find("LUMIVANE_WATCHDOG_LIMITS"), std::string::npos) << error;
}

}  // namespace
}  // namespace watchdog
