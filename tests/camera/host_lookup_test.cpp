// A camera named by a host whose name server does not answer. The test runs
// in a child process with a network and a mount namespace of its own: its
// only name server is one the test runs on its loopback, which takes every
// query and answers none, and the resolver's configuration there names only
// it (the machine's own files are left as they are). Neither the end of an
// open that runs out of time nor a Stop may wait for the system's lookup:
// when either is over, the lookup's query socket must still be open, the
// lookup still waiting for its answer, abandoned rather than waited for.
#include "camera/host_lookup.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "camera/mjpg_connection.h"
#include "camera_test_support.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"

namespace camera_test {
namespace {

// A name server on 127.0.0.1:53 that takes queries and never answers; it
// notes the port each query came from.
class SilentNameServer {
 public:
  SilentNameServer() = default;
  SilentNameServer(const SilentNameServer&) = delete;
  SilentNameServer& operator=(const SilentNameServer&) = delete;
  // Its thread ends (the socket shut down wakes it) before what it notes in
  // goes.
  ~SilentNameServer() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool Start() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
    thread_ = std::thread([this] {
      char buffer[1500];
      for (;;) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t n =
            ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (n <= 0) return;  // shut down
        std::lock_guard<std::mutex> guard(lock_);
        ports_.insert(ntohs(from.sin_port));
      }
    });
    return true;
  }
  std::set<int> Ports() const {
    std::lock_guard<std::mutex> guard(lock_);
    return ports_;
  }

 private:
  int fd_ = -1;
  mutable std::mutex lock_;
  std::set<int> ports_;
  std::thread thread_;
};

// Whether a UDP socket of this network is bound to one of `ports`.
bool AnyPortStillOpen(const std::set<int>& ports) {
  std::ifstream table("/proc/self/net/udp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local;
    fields >> slot >> local;
    const size_t colon = local.find(':');
    if (colon == std::string::npos) continue;
    if (ports.count(static_cast<int>(std::stoul(local.substr(colon + 1), nullptr, 16)))) return true;
  }
  return false;
}

class LookupEvents : public camera::IConnectionEvents {
 public:
  void OnStateChanged(int) override {}
  void OnDataStarted() override {}
  void OnData() override {}
};

class NoFrames : public camera::IFrameSink {
 public:
  bool SetImage(camera::Frame) override { return true; }
};

// Writes `text` to a file of /proc/self; false when it cannot.
bool WriteProcSelf(const char* name, const std::string& text) {
  const int fd = ::open((std::string("/proc/self/") + name).c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

// What the child reports: empty when all held; "skip: ..." when the
// namespaces cannot be made; else what failed. An ordinary user makes them
// inside a user namespace of its own (root there, and only there), where
// the kernel allows unprivileged ones.
std::string InTheChild(const std::string& folder) {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (uid != 0) {
    if (::unshare(CLONE_NEWUSER) != 0) {
      // A process of more than one thread (ThreadSanitizer's runtime runs
      // one of its own beside the test's) is refused one.
      if (errno == EINVAL)
        return "skip: an ordinary user needs a user namespace for it, which a process of more than one "
               "thread cannot make (a sanitizer's runtime thread, say)";
      return std::string(
                 "skip: an ordinary user needs a user namespace for it, which this machine does not "
                 "let ordinary users make: ") +
             std::strerror(errno);
    }
    if (!WriteProcSelf("setgroups", "deny") || !WriteProcSelf("uid_map", "0 " + std::to_string(uid) + " 1") ||
        !WriteProcSelf("gid_map", "0 " + std::to_string(gid) + " 1"))
      return std::string("skip: cannot map the user into its user namespace: ") + std::strerror(errno);
  }
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
    return std::string("skip: cannot make a network and a mount namespace: ") + std::strerror(errno);
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("skip: cannot make the mounts private: ") + std::strerror(errno);
  // The resolver here asks only the test's name server, and takes long to
  // give up on it.
  std::ofstream(folder + "/resolv.conf") << "nameserver 127.0.0.1\noptions timeout:20 attempts:1\n";
  std::ofstream(folder + "/nsswitch.conf") << "hosts: files dns\n";
  if (::mount((folder + "/resolv.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0 ||
      ::mount((folder + "/nsswitch.conf").c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0) {
    return std::string("skip: cannot put the resolver's configuration in place: ") + std::strerror(errno);
  }
  // The loopback up.
  const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strcpy(request.ifr_name, "lo");
  if (control < 0 || ::ioctl(control, SIOCGIFFLAGS, &request) != 0) return "cannot read the loopback's flags";
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  if (::ioctl(control, SIOCSIFFLAGS, &request) != 0) return "cannot bring the loopback up";
  ::close(control);
  SilentNameServer server;
  if (!server.Start()) return "the name server cannot listen on 127.0.0.1:53";

  const std::string url = "http://camera.lumivane.test:8080/video";
  LookupEvents events;
  NoFrames frames;

  // The lines a connection logs (on its reader thread).
  std::mutex linesLock;
  std::vector<std::string> lines;
  const auto logTo = [&](camera::CMJPGConnection& connection) {
    std::lock_guard<std::mutex> guard(linesLock);
    lines.clear();
    connection.SetLog([&](const std::string& line) {
      std::lock_guard<std::mutex> guard(linesLock);
      lines.push_back(line);
    });
  };
  // Empty when one line was logged and it holds `why`.
  const auto loggedOnce = [&](const std::string& why) -> std::string {
    std::lock_guard<std::mutex> guard(linesLock);
    if (lines.size() == 1 && lines[0].find(why) != std::string::npos) return {};
    std::string got = std::to_string(lines.size()) + " lines instead of one saying \"" + why + "\":";
    for (const std::string& line : lines) got += " [" + line + "]";
    return got;
  };

  // 1. Opens that run out of time while the name is looked up: the reader
  //    ends ("Connection Failed") while the lookup still waits; one line
  //    says why, however many attempts.
  {
    camera::CMJPGConnection::Options options;
    options.openTimeoutMs = 300;
    options.retryPauseMs = 10;
    options.maxAttempts = 2;
    camera::CMJPGConnection connection(&events, &frames, options);
    logTo(connection);
    connection.SetURL(url);
    connection.Start();
    // The reader passes "closed" on its way to "failed": the state it
    // ends in is waited for, not the first one that is no longer active.
    if (!test_support::WaitUntil([&] { return connection.GetState() == camera::kStateFailed; },
                                 std::chrono::seconds(60))) {
      const int state = connection.GetState();
      if (camera::IsActive(state)) return "the reader did not give up its opens";
      return "the opens ended in state " + std::to_string(state);
    }
    const std::set<int> asked = server.Ports();
    if (asked.empty()) return "the name server was never asked";
    if (!AnyPortStillOpen(asked)) return "the failed opens waited for the lookup to end";
    connection.Stop();
    const std::string logged = loggedOnce(
        "Camera stream http://camera.lumivane.test:8080/video: its host camera.lumivane.test cannot be "
        "looked up (no answer within 300 ms)");
    if (!logged.empty()) return "the timed-out lookup: " + logged;
  }

  // 2. A Stop while the name is looked up (another name: the lookup of
  //    the first still runs, and a camera of that name would wait for it).
  {
    camera::CMJPGConnection::Options options;
    options.openTimeoutMs = 60000;
    camera::CMJPGConnection connection(&events, &frames, options);
    connection.SetURL("http://camera2.lumivane.test:8080/video");
    const std::set<int> before = server.Ports();
    connection.Start();
    std::set<int> asked;
    if (!test_support::WaitUntil(
            [&] {
              asked.clear();
              for (int port : server.Ports())
                if (!before.count(port)) asked.insert(port);
              return !asked.empty();
            },
            std::chrono::seconds(60)))
      return "the started camera's name was never asked for";
    if (connection.Stop()) return "the connection is still active after Stop";
    if (connection.GetState() != camera::kStateStopped)
      return "Stop left state " + std::to_string(connection.GetState());
    if (!AnyPortStillOpen(asked)) return "Stop waited for the lookup to end";
  }

  // 3. A camera started and stopped again and again (an operator going
  //    back and forth to its page) waits on the one lookup of its name that
  //    still runs rather than leaving one behind each time: the lookups
  //    left running never take every slot, and a camera whose name the
  //    hosts file gives is still looked up.
  {
    for (int i = 0; i < camera::HostLookup::kMaxRunning + 2; ++i) {
      camera::HostLookup::Start("camera.lumivane.test", "8080")
          ->WaitUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(20), nullptr);
    }
    if (camera::HostLookup::Running() > 2)
      return std::to_string(camera::HostLookup::Running()) + " lookups of one name are left running";
    auto local = camera::HostLookup::Start("localhost", "80");
    if (local->WaitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(30), nullptr) !=
        camera::HostLookup::Outcome::kDone)
      return "the lookup of localhost did not end";
    if (local->Addresses().empty()) return "localhost was not looked up: " + local->Failure();
  }

  // 4. Every lookup slot taken (by other names' lookups, which go on): a
  //    camera's opens fail at once, and one line says why. The lookups the
  //    steps above left behind end first: one ending in the middle would
  //    free a slot for the camera.
  {
    if (!test_support::WaitUntil([] { return camera::HostLookup::Running() == 0; }, std::chrono::seconds(90)))
      return std::to_string(camera::HostLookup::Running()) + " lookups are still running after 90 s";
    std::vector<std::shared_ptr<camera::HostLookup>> held;
    for (int i = 0; i < camera::HostLookup::kMaxRunning; ++i)
      held.push_back(camera::HostLookup::Start("held" + std::to_string(i) + ".lumivane.test", "8080"));
    camera::CMJPGConnection::Options options;
    options.openTimeoutMs = 60000;
    options.retryPauseMs = 10;
    options.maxAttempts = 3;
    camera::CMJPGConnection connection(&events, &frames, options);
    logTo(connection);
    connection.SetURL("http://camera4.lumivane.test:8080/video");
    connection.Start();
    if (!test_support::WaitUntil([&] { return !camera::IsActive(connection.GetState()); },
                                 std::chrono::seconds(60)))
      return "the reader did not give up its opens with every lookup slot taken";
    connection.Stop();
    const std::string logged =
        loggedOnce("cannot be looked up (too many name lookups are waiting for an answer)");
    if (!logged.empty()) return "every slot taken: " + logged;
  }
  return {};
}

TEST(HostLookupTest, NeitherAnOpenNorAStopWaitsForANameServerThatDoesNotAnswer) {
  test_support::TempFolder folder("camera-dns");
  int report[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    const std::string outcome = InTheChild(folder.path());
    (void)!::write(report[1], outcome.data(), outcome.size());
    ::_exit(outcome.empty() ? 0 : 1);
  }
  ::close(report[1]);
  std::string outcome;
  char buffer[512];
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0) {
      outcome.append(buffer, static_cast<size_t>(n));
    } else if (errno != EINTR) {
      break;
    }
  }
  ::close(report[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (outcome.rfind("skip: ", 0) == 0) GTEST_SKIP() << outcome.substr(6);
  EXPECT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(outcome, "");
}

// A camera named by a host that resolves (from the hosts file here) is
// reached at the address found; the addresses come numeric, IPv6 in
// brackets as URLs write it.
TEST(HostLookupTest, ACameraNamedByItsHostIsReached) {
  auto lookup = camera::HostLookup::Start("localhost", "80");
  ASSERT_EQ(lookup->WaitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(30), nullptr),
            camera::HostLookup::Outcome::kDone);
  ASSERT_FALSE(lookup->Addresses().empty()) << lookup->Failure();
  for (const std::string& address : lookup->Addresses())
    EXPECT_TRUE(address == "127.0.0.1" || address == "[::1]") << address;

  const std::vector<std::uint8_t> jpeg = EncodeJpeg(32, 32, Subsampling::k444);
  HttpServer server([&](int fd, HttpServer& s) {
    HttpServer::Send(fd, StreamHeaders("b") + Part("b", jpeg) + PartHead("b", 0));
    s.Hold(fd);
  });
  LookupEvents events;
  camera::CRenderer renderer;
  camera::CMJPGConnection connection(&events, &renderer);
  std::string url = server.Url();
  url.replace(url.find("127.0.0.1"), 9, "localhost");
  connection.SetURL(url);
  connection.Start();
  EXPECT_TRUE(test_support::WaitUntil([&] {
    connection.Pump();
    return renderer.HasNewImage();
  }));
  EXPECT_EQ(server.Connections(), 1);
  connection.Stop();
}

}  // namespace
}  // namespace camera_test
