// The TFTP server launcher against stand-in programs (small shell scripts
// written into a temporary folder): the folder reaches the program as one
// argument and as its working folder, closing sends SIGTERM and reaps the
// process, a server that ignores SIGTERM is still ended, and a command
// that cannot run is reported. The program fabrio itself, ended by every
// signal that may end it, takes its server with it. Then the default
// command line with the real tftpd-hpa on a loopback port: a module's read
// request gets the image.
#include "factorytest/ui/tftp_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "factorytest/profile.h"
#include "factorytest/ui/settings.h"
#include "platform/base/strings.h"
#include "support/loopback_port.h"
#include "support/offscreen_qt.h"
#include "support/proc_file.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"
#include "ui_test_support.h"

namespace fabrio {
namespace {

namespace fs = std::filesystem;
using fabrio_ui_test::ReadWhole;

class TftpServerTest : public ::testing::Test {
 protected:
  // A stand-in server: notes its arguments and working folder in the
  // folder it serves, then waits to be ended (or for the test program to
  // go). `onTerm` is its SIGTERM trap.
  std::u16string StandIn(const std::string& onTerm) {
    const std::string path = bin.File("tftp-stand-in");
    std::ofstream(path) << "#!/bin/sh\n"
                        << "trap '" << onTerm << "' TERM\n"
                        << "printf '%s\\n' \"$@\" > \"$3/args\"\n"
                        // Renamed into place: the test waits for the name.
                        << "pwd > \"$3/cwd.part\" && mv \"$3/cwd.part\" \"$3/cwd\"\n"
                        << "while kill -0 $PPID 2>/dev/null; do sleep 0.02; done\n";
    ::chmod(path.c_str(), 0755);
    // Two fixed words before the folder, as a real server's options are.
    return platform::FromUtf8("\"" + path + "\" --foreground \"two words\"");
  }
  static bool Gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

  test_support::TempFolder bin{"tftp-bin"};
  test_support::TempFolder served{"tftp served; $(touch pwned)"};
};

TEST_F(TftpServerTest, StartsWithTheFolderAndStopsWithSigtermAndReaps) {
  CTftpServer server;
  std::string error;
  ASSERT_TRUE(server.Start(StandIn("echo terminated > \"$3/ended\"; exit 0"),
                           platform::FromUtf8(served.path()), &error))
      << error;
  ASSERT_TRUE(server.Running());
  const pid_t pid = server.pid();
  ASSERT_TRUE(test_support::WaitUntil([&] { return fs::exists(served.File("cwd")); }));
  // The folder is one argument, its shell characters untouched, and the
  // program runs in it.
  EXPECT_EQ(ReadWhole(served.File("args")), "--foreground\ntwo words\n" + served.path() + "\n");
  EXPECT_EQ(ReadWhole(served.File("cwd")), fs::canonical(served.path()).string() + "\n");
  EXPECT_FALSE(fs::exists(served.File("pwned")));
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));

  const CTftpServer::Ending ending = server.Stop();
  EXPECT_TRUE(ending.reaped);
  EXPECT_TRUE(ending.exited);
  EXPECT_EQ(ending.status, 0);
  // What ended it was SIGTERM: its trap ran.
  EXPECT_EQ(ReadWhole(served.File("ended")), "terminated\n");
  EXPECT_FALSE(server.Running());
  EXPECT_TRUE(Gone(pid)) << "the process was not reaped";
  // A second stop has nothing to do.
  EXPECT_FALSE(server.Stop().reaped);
}

TEST_F(TftpServerTest, AServerThatIgnoresSigtermIsKilled) {
  CTftpServer server;
  std::string error;
  ASSERT_TRUE(server.Start(StandIn(""), platform::FromUtf8(served.path()), &error)) << error;
  const pid_t pid = server.pid();
  ASSERT_TRUE(test_support::WaitUntil([&] { return fs::exists(served.File("cwd")); }));
  const CTftpServer::Ending ending = server.Stop(std::chrono::milliseconds(100));
  EXPECT_TRUE(ending.reaped);
  EXPECT_FALSE(ending.exited);
  EXPECT_EQ(ending.signal, SIGKILL);
  EXPECT_TRUE(Gone(pid));
}

// A server run by a wrapper (a script that starts the real server as its
// child, as integrators write them): closing ends the wrapper's child as
// well, which was left behind holding its port.
TEST_F(TftpServerTest, StoppingEndsWhatTheServerStarted) {
  const std::string path = bin.File("tftp-wrapper");
  std::ofstream(path) << "#!/bin/sh\n"
                      << "sleep 300 &\n"
                      << "echo $! > \"$1/child.part\" && mv \"$1/child.part\" \"$1/child\"\n"
                      << "wait\n";
  ::chmod(path.c_str(), 0755);
  CTftpServer server;
  std::string error;
  ASSERT_TRUE(server.Start(platform::FromUtf8("\"" + path + "\""), platform::FromUtf8(served.path()), &error))
      << error;
  ASSERT_TRUE(test_support::WaitUntil([&] { return fs::exists(served.File("child")); }));
  const pid_t child = static_cast<pid_t>(std::stol(ReadWhole(served.File("child"))));
  EXPECT_TRUE(server.Stop().reaped);
  // Gone, or ended and not yet reaped by whoever took it over.
  const bool gone = test_support::WaitUntil([&] { return test_support::ProcessEnded(child); });
  EXPECT_TRUE(gone) << "the wrapper's child " << child << " outlived the close";
  if (!gone) ::kill(child, SIGKILL);
}

TEST_F(TftpServerTest, DestroyingTheLauncherStopsTheServer) {
  pid_t pid = 0;
  {
    CTftpServer server;
    std::string error;
    ASSERT_TRUE(server.Start(StandIn("exit 0"), platform::FromUtf8(served.path()), &error)) << error;
    pid = server.pid();
  }
  EXPECT_TRUE(Gone(pid));
}

// fabrio started as a program, its TFTP server a stand-in that notes its
// process id and waits, or a wrapper script whose server (noted instead)
// leaves the wrapper's process group and session, as a server going into
// the background does; fabrio is then ended by a signal: the ones that
// close it (SIGTERM, SIGINT, SIGHUP) and SIGKILL, which no program can act
// on, as a crash does not either. The server goes each time (it was left
// behind, holding its port for the next start).
TEST_F(TftpServerTest, TheServerEndsWithTheUtilityHoweverItEnds) {
  test_support::ScopedVariable registry("LUMIVANE_REGISTRY_DIR", bin.File("registry"));
  const std::string pidFile = bin.File("tftp.pid");
  const std::string notePid =
      "> \"" + pidFile + ".part\" && mv \"" + pidFile + ".part\" \"" + pidFile + "\"\n";
  const struct {
    const char* name;
    std::string script;
  } servers[] = {
      {"the server itself", "echo $$ " + notePid + "exec sleep 600\n"},
      {"a wrapper's server in a session of its own", "setsid sleep 600 &\necho $! " + notePid + "wait\n"},
  };
  // Opened in a normal window, with no database and no image: no engine,
  // and so no serial port, is touched.
  ASSERT_TRUE(WriteProfileInt(kOptionsSection, u"LaunchMaximized", 0));

  for (const auto& stand : servers) {
    SCOPED_TRACE(stand.name);
    const std::string standIn = bin.File("tftp-waits");
    std::ofstream(standIn) << "#!/bin/sh\n" << stand.script;
    ::chmod(standIn.c_str(), 0755);
    ASSERT_TRUE(WriteProfileString(kOptionsSection, u"TFTPServer", platform::FromUtf8(standIn)));
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
      SCOPED_TRACE(strsignal(signal));
      std::filesystem::remove(pidFile);
      const pid_t fabrio = ::fork();
      ASSERT_GE(fabrio, 0);
      if (fabrio == 0) {
        // The usual dispositions, whatever this test inherited: a shell
        // runs a command in the background with the keyboard's signals
        // ignored, and fabrio would inherit that and never end.
        for (const int reset : {SIGTERM, SIGINT, SIGHUP}) ::signal(reset, SIG_DFL);
        test_support::UseOffscreenQt();
        ::execl(LV_FABRIO_PROGRAM, "fabrio", static_cast<char*>(nullptr));
        ::_exit(127);
      }
      pid_t server = 0;
      const bool started = test_support::WaitUntil([&] {
        std::ifstream in(pidFile);
        return static_cast<bool>(in >> server);
      });
      ::kill(fabrio, signal);
      int status = 0;
      while (::waitpid(fabrio, &status, 0) < 0 && errno == EINTR) {
      }
      ASSERT_TRUE(started) << "fabrio did not start its TFTP server";
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "fabrio ended with status " << status;
      // Gone, or a zombie about to be reaped by whoever took it over.
      const bool gone = test_support::WaitUntil([&] { return test_support::ProcessEnded(server); });
      EXPECT_TRUE(gone) << "the TFTP server " << server << " outlived fabrio";
      if (!gone) ::kill(server, SIGKILL);
    }
  }
}

// A server that goes into the background (its program starts the real
// server in a session of its own and ends at once with status 0, as
// in.tftpd --listen does) is reported as not started rather than taken for
// running, and what it left behind is ended: nothing could stop it later.
// A server that ends at once by itself is reported as well.
TEST_F(TftpServerTest, AServerThatGoesIntoTheBackgroundIsReportedAndEnded) {
  const std::string path = bin.File("tftp-daemon");
  std::ofstream(path) << "#!/bin/sh\n"
                      << "setsid sleep 300 &\n"
                      << "echo $! > \"$1/child.part\" && mv \"$1/child.part\" \"$1/child\"\n"
                      << "exit 0\n";
  ::chmod(path.c_str(), 0755);
  CTftpServer server;
  std::string error;
  // Watched long enough for a slow machine; a server that ends is told at
  // once.
  EXPECT_FALSE(server.Start(platform::FromUtf8("\"" + path + "\""), platform::FromUtf8(served.path()), &error,
                            std::chrono::seconds(30)));
  EXPECT_NE(error.find("went into the background"), std::string::npos) << error;
  EXPECT_FALSE(server.Running());
  ASSERT_TRUE(test_support::WaitUntil([&] { return fs::exists(served.File("child")); }));
  const pid_t child = static_cast<pid_t>(std::stol(ReadWhole(served.File("child"))));
  const bool gone = Gone(child);
  EXPECT_TRUE(gone) << "the server's background process " << child << " outlived its report";
  if (!gone) ::kill(child, SIGKILL);
}

// A server that ends at once by itself says why, as far as its status
// and command line tell: tftpd-hpa ends with 71 (an operating-system error)
// when it cannot use its port, which for port 69 takes privileges, and
// tells why only to the system log.
TEST_F(TftpServerTest, AServerThatEndsAtOnceSaysWhy) {
  const struct {
    const char* name;
    std::u16string command;
    const char* reason;  // a part of the reason given
    const char* also;    // and another, if any
  } cases[] = {
      // Port 69 also fails for root while the system's own TFTP service
      // holds it: the box names both causes.
      {"port 69 refused", u"/bin/sh -c \"exit 71\" sh --foreground --address 0.0.0.0:69",
       "could not use port 69", "another program may hold it"},
      {"TFTP's own port", u"/bin/sh -c \"exit 71\" sh --foreground", "could not use port 69",
       "cap_net_bind_service"},
      {"another port", u"/bin/sh -c \"exit 71\" sh --address=[::1]:6969", "could not use port 6969",
       "another program may hold it"},
      {"another status", u"/bin/sh -c \"exit 3\"", "ended at once with status 3", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CTftpServer server;
    std::string error;
    EXPECT_FALSE(
        server.Start(c.command, platform::FromUtf8(served.path()), &error, std::chrono::seconds(30)));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    if (c.also) {
      EXPECT_NE(error.find(c.also), std::string::npos) << error;
    }
    EXPECT_FALSE(server.Running());
  }
}

TEST_F(TftpServerTest, CommandsThatCannotRunAreReported) {
  struct Case {
    const char* name;
    std::u16string command;
    const char* reason;  // a part of the reason given
  };
  const Case cases[] = {
      {"missing program", u"/nonexistent/in.tftpd --foreground", "could not be started"},
      {"unclosed quote", u"\"/usr/sbin/in.tftpd --foreground", "quote"},
      {"empty command", u"   ", "empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CTftpServer server;
    std::string error;
    EXPECT_FALSE(server.Start(c.command, platform::FromUtf8(served.path()), &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_FALSE(server.Running());
  }
}

// The default command line, listening on a free loopback port instead of
// port 69, serves the image folder's files by name and ends with SIGTERM.
TEST(TftpDefaultServerTest, ServesTheImageFolderOverLoopback) {
  if (::access("/usr/sbin/in.tftpd", X_OK) != 0)
    GTEST_SKIP() << "tftpd-hpa (/usr/sbin/in.tftpd) is not installed";
  // Its change of root and of user need root here (or the capabilities
  // README.md gives an installed copy).
  if (::geteuid() != 0) GTEST_SKIP() << "the real TFTP server needs root or file capabilities; not run";

  test_support::TempFolder images{"tftp-images"};
  const std::string image = "module.bin";
  std::ofstream(images.File(image), std::ios::binary) << "IMAGE-BYTES";
  // The server reads as an unprivileged user after its change of root.
  ::chmod(images.path().c_str(), 0755);
  ::chmod(images.File(image).c_str(), 0644);

  const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(udp, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A port nobody uses, for the server.
  const int port = test_support::FreeLoopbackPort(SOCK_DGRAM);
  ASSERT_NE(port, 0);
  local.sin_port = htons(static_cast<unsigned short>(port));

  std::u16string command = kDefaultTftpServer;
  const size_t address = command.find(u"0.0.0.0:69");
  ASSERT_NE(address, std::u16string::npos);
  command.replace(address, 10, platform::FromUtf8("127.0.0.1:" + std::to_string(port)));

  CTftpServer server;
  std::string error;
  ASSERT_TRUE(server.Start(command, platform::FromUtf8(images.path()), &error)) << error;

  // A read request in octet mode, sent again until the server (still
  // starting) answers with the first data block.
  std::string request("\0\1", 2);
  request += image + std::string(1, '\0') + "octet" + std::string(1, '\0');
  std::string answer;
  int attempts = 0;
  const bool answered = test_support::WaitUntil([&] {
    if (attempts++ % 200 == 0) {
      ::sendto(udp, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    char buffer[600];
    const ssize_t got = ::recv(udp, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    answer.assign(buffer, static_cast<size_t>(got));
    return true;
  });
  ::close(udp);
  ASSERT_TRUE(answered) << "no answer from the TFTP server on port " << port;
  // DATA (3), block 1, the file's bytes.
  EXPECT_EQ(answer, std::string("\0\3\0\1", 4) + "IMAGE-BYTES");

  const CTftpServer::Ending ending = server.Stop();
  EXPECT_TRUE(ending.reaped);
  EXPECT_TRUE(ending.exited || ending.signal == SIGTERM) << "signal " << ending.signal;
  // Nothing of it stays behind on the port (a server that had gone into
  // the background would).
  EXPECT_TRUE(test_support::WaitUntil([&] {
    const int again = ::socket(AF_INET, SOCK_DGRAM, 0);
    const bool free = ::bind(again, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    ::close(again);
    return free;
  })) << "port "
      << port << " is still taken";
}

TEST(TftpFolderTest, FolderOfPath) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"/srv/images/module.bin", u"/srv/images"},
      {u"C:\\images\\module.bin", u"C:\\images"},
      {u"module.bin", u""},
      {u"/module.bin", u"/"},
      {u"", u""},
  };
  for (const auto& [path, folder] : cases) EXPECT_EQ(FolderOfPath(path), folder) << platform::ToUtf8(path);
}

}  // namespace
}  // namespace fabrio
