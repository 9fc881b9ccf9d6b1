#include "platform/kernel/local_bus.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/strings.h"
#include "platform/kernel/local_bus_wire.h"
#include "platform/kernel/queue_test_support.h"
#include "platform/kernel/registered_messages.h"
#include "platform/kernel/spawn_self.h"
#include "platform/kernel/thread.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"

namespace platform {
namespace {

using test_support::RunSelf;
using test_support::WaitUntil;

constexpr const char* kChildVariable = "LV_LOCAL_BUS_CHILD";
constexpr uid_t kNobody = 65534;

const std::vector<std::u16string> kDesktopNames = {u"Lumivane_Restart_App", u"Lumivane_Shutdown_Nicely",
                                                   u"Lumivane_KillApp"};

int ConnectRaw(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool SendRaw(int fd, const std::string& packet) {
  return ::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(packet.size());
}

std::string Packet(std::u16string_view name, WPARAM w = 0, LPARAM l = 0) {
  std::string packet;
  EXPECT_TRUE(EncodeBusMessage(name, w, l, &packet));
  return packet;
}

// ---- The second process ----
//
// Started by RunSelf with kChildVariable naming its part; ends before any
// test runs. Exit codes: a broadcast's reach (or 200 on error); 0 once
// connected as the other user, 2 or 3 for the step that failed.
int RunChildPartIfAsked() {
  const char* part = std::getenv(kChildVariable);
  if (!part) return 0;
  int code = 100;
  if (std::strcmp(part, "broadcast") == 0) {
    const std::u16string name = FromUtf8(std::getenv("LV_BUS_NAME"));
    const WPARAM w = std::strtoull(std::getenv("LV_BUS_WPARAM"), nullptr, 0);
    const LPARAM l = std::strtoll(std::getenv("LV_BUS_LPARAM"), nullptr, 0);
    std::string error;
    const int reached = BroadcastMessage(name, w, l, &error);
    if (reached < 0) std::printf("%s\n", error.c_str());
    code = reached < 0 ? 200 : reached;
  } else if (std::strcmp(part, "as-nobody") == 0) {
    code = 0;
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
      code = 2;
    } else if (int fd = ConnectRaw(std::getenv("LV_BUS_SOCKET")); fd < 0) {
      code = 3;
    } else {
      // The listener may close the connection before the packet goes out:
      // that is the refusal, so the send's result does not matter.
      std::string packet;
      EncodeBusMessage(u"Lumivane_Restart_App", 0, 0, &packet);
      SendRaw(fd, packet);
      ::close(fd);
    }
  }
  std::fflush(stdout);
  ::_exit(code);
}

[[maybe_unused]] const int kChildPart = RunChildPartIfAsked();

int BroadcastFromChild(const std::string& name, WPARAM w, LPARAM l) {
  return RunSelf({std::string(kChildVariable) + "=broadcast", "LV_BUS_NAME=" + name,
                  "LV_BUS_WPARAM=" + std::to_string(w), "LV_BUS_LPARAM=" + std::to_string(l)});
}

// ---- Fixture: a bus folder of its own in a temporary runtime folder ----

class LocalBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DrainOwnQueue();
    temp_.emplace("lv-bus");
    root_ = temp_->path();
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) oldRuntime_ = old;
    ::setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
  }
  void TearDown() override {
    if (oldRuntime_) {
      ::setenv("XDG_RUNTIME_DIR", oldRuntime_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    temp_.reset();
    DrainOwnQueue();
  }

  std::string Folder() const { return root_ + "/lumivane"; }
  static bool Exists(const std::string& path) {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0;
  }

  // The next message `number` on this thread's queue, waited for.
  static std::optional<MSG> Receive(UINT number) {
    MSG m{};
    if (!WaitUntil([&] { return PeekMessage(&m, nullptr, number, number, PM_REMOVE) != FALSE; })) return {};
    return m;
  }
  static bool NothingQueued() {
    MSG m;
    return !PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE);
  }

  std::optional<test_support::TempFolder> temp_;
  std::string root_;
  std::optional<std::string> oldRuntime_;
};

// ---- The folder ----

TEST_F(LocalBusTest, FolderComesFromTheRuntimeFolderOrAPerUserTmpFolder) {
  const std::string fallback = "/tmp/lumivane-" + std::to_string(::geteuid());
  struct Case {
    const char* runtime;  // null: unset
    std::string expected;
  };
  const Case cases[] = {
      {"/run/user/1000", "/run/user/1000/lumivane"},
      {nullptr, fallback},
      {"relative/dir", fallback},  // not absolute: ignored
      {"", fallback},
  };
  for (const Case& c : cases) {
    if (c.runtime) {
      ::setenv("XDG_RUNTIME_DIR", c.runtime, 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    EXPECT_EQ(LocalBusFolderPath(), c.expected) << (c.runtime ? c.runtime : "(unset)");
  }
}

TEST_F(LocalBusTest, FolderIsMadePrivateAndRefusedWhenNotSafe) {
  std::string error;
  // Missing: made with 0700.
  ASSERT_TRUE(PrepareLocalBusFolder(Folder(), &error)) << error;
  struct stat status;
  ASSERT_EQ(::lstat(Folder().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  EXPECT_TRUE(PrepareLocalBusFolder(Folder(), &error)) << error;  // and again as it is

  const std::string open = root_ + "/open";
  ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
  const std::string link = root_ + "/link";
  ASSERT_EQ(::symlink(Folder().c_str(), link.c_str()), 0);
  const std::string file = root_ + "/file";
  std::fclose(std::fopen(file.c_str(), "w"));
  struct Case {
    std::string path;
    const char* reason;
  };
  std::vector<Case> cases = {
      {open, "open to other users (mode 755"},
      {link, "not a directory"},  // a symbolic link is not followed
      {file, "not a directory"},
      {root_ + "/missing/parent", "cannot make"},
  };
  if (::geteuid() == 0) {
    const std::string foreign = root_ + "/foreign";
    ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
    ASSERT_EQ(::chown(foreign.c_str(), kNobody, kNobody), 0);
    cases.push_back({foreign, "belongs to another user"});
  }
  for (const Case& c : cases) {
    error.clear();
    EXPECT_FALSE(PrepareLocalBusFolder(c.path, &error)) << c.path;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }

  // Neither side uses an unsafe folder.
  ASSERT_EQ(::chmod(Folder().c_str(), 0755), 0);
  EXPECT_EQ(BroadcastMessage(u"Lumivane_Restart_App", 0, 0, &error), -1);
  EXPECT_NE(error.find("open to other users"), std::string::npos) << error;
  LocalBusListener listener;
  EXPECT_FALSE(listener.Start(GetCurrentThreadId(), kDesktopNames, &error));
  EXPECT_FALSE(listener.IsListening());
}

// ---- Delivery between processes ----

TEST_F(LocalBusTest, ABroadcastFromAnotherProcessArrivesAsTheLocalNumber) {
  LocalBusListener listener;
  std::string error;
  ASSERT_TRUE(listener.Start(GetCurrentThreadId(), kDesktopNames, &error)) << error;
  EXPECT_TRUE(Exists(listener.SocketPath()));

  ASSERT_EQ(BroadcastFromChild("Lumivane_Restart_App", 0x12345678u, -7), 1);  // one listener reached
  std::optional<MSG> m = Receive(RegisterWindowMessage(u"Lumivane_Restart_App"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->wParam, 0x12345678u);
  EXPECT_EQ(m->lParam, -7);

  // Any letter case names the same message.
  ASSERT_EQ(BroadcastFromChild("lumivane_killapp", 0, 0), 1);
  ASSERT_TRUE(Receive(RegisterWindowMessage(u"Lumivane_KillApp")));

  EXPECT_EQ(listener.Stats().delivered, 2u);
  EXPECT_TRUE(NothingQueued());
}

TEST_F(LocalBusTest, ANameNotOnTheListIsDropped) {
  LocalBusListener listener;
  std::string error;
  ASSERT_TRUE(listener.Start(GetCurrentThreadId(), kDesktopNames, &error)) << error;
  ASSERT_EQ(BroadcastFromChild("AreYouAlive", 1, 0), 1);  // taken by the socket...
  ASSERT_TRUE(WaitUntil([&] { return listener.Stats().refusedNames == 1; }));
  EXPECT_EQ(listener.Stats().delivered, 0u);  // ...but never posted
  EXPECT_TRUE(NothingQueued());
}

TEST_F(LocalBusTest, AnotherUsersMessageIsDropped) {
  // Without a second account: the listener is told to expect another user,
  // so this process is the stranger.
  LocalBusListener listener;
  listener.SetAcceptedUser(::geteuid() + 1);
  std::string error;
  ASSERT_TRUE(listener.Start(GetCurrentThreadId(), kDesktopNames, &error)) << error;
  // The refusal may close the connection before the packet is written, so
  // the sender's count says nothing here.
  BroadcastMessage(u"Lumivane_Restart_App", 0, 0, &error);
  ASSERT_TRUE(WaitUntil([&] { return listener.Stats().refusedPeers == 1; }));
  EXPECT_EQ(listener.Stats().delivered, 0u);
  EXPECT_TRUE(NothingQueued());
}

TEST_F(LocalBusTest, AnotherUsersProcessIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  LocalBusListener listener;
  std::string error;
  ASSERT_TRUE(listener.Start(GetCurrentThreadId(), kDesktopNames, &error)) << error;
  // Let the other user reach the socket at all (the private folder alone
  // would stop it first), so that the peer check is what refuses it.
  ASSERT_EQ(::chmod(root_.c_str(), 0711), 0);
  ASSERT_EQ(::chmod(Folder().c_str(), 0711), 0);
  ASSERT_EQ(::chmod(listener.SocketPath().c_str(), 0666), 0);
  ASSERT_EQ(RunSelf({std::string(kChildVariable) + "=as-nobody", "LV_BUS_SOCKET=" + listener.SocketPath()}),
            0);
  ASSERT_TRUE(WaitUntil([&] { return listener.Stats().refusedPeers == 1; }));
  EXPECT_TRUE(NothingQueued());

  // The listener goes on serving its own user.
  ASSERT_EQ(::chmod(Folder().c_str(), 0700), 0);
  EXPECT_EQ(BroadcastMessage(u"Lumivane_Restart_App", 0, 0, &error), 1) << error;
  EXPECT_TRUE(Receive(RegisterWindowMessage(u"Lumivane_Restart_App")));
}

// ---- Bad peers ----

TEST_F(LocalBusTest, BadPeersDoNotDisturbTheListener) {
  LocalBusListener listener;
  std::string error;
  ASSERT_TRUE(listener.Start(GetCurrentThreadId(), kDesktopNames, &error)) << error;
  const std::string path = listener.SocketPath();
  const UINT restart = RegisterWindowMessage(u"Lumivane_Restart_App");

  // 1. Peers that connect and go without a word.
  for (int i = 0; i < 3; ++i) {
    int fd = ConnectRaw(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  // 2. Junk of every kind on one connection, then a good packet on it.
  int fd = ConnectRaw(path);
  ASSERT_GE(fd, 0);
  const std::string good = Packet(u"Lumivane_Restart_App", 5, 6);
  for (const std::string& junk : {std::string("garbage"), good.substr(0, good.size() - 3),
                                  std::string(64 * 1024, '\xAB'), good + "tail"}) {
    ASSERT_TRUE(SendRaw(fd, junk));
  }
  ASSERT_TRUE(SendRaw(fd, good));
  std::optional<MSG> m = Receive(restart);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->wParam, 5u);
  EXPECT_EQ(m->lParam, 6);
  EXPECT_EQ(listener.Stats().malformed, 4u);
  ::close(fd);

  // 3. More idle peers than the listener keeps: the oldest make room, and a
  //    sender still gets through.
  std::vector<int> idle;
  for (int i = 0; i < 40; ++i) {
    idle.push_back(ConnectRaw(path));
    ASSERT_GE(idle.back(), 0);
  }
  ASSERT_TRUE(WaitUntil([&] { return listener.Stats().connections == 3 + 1 + 40; }));
  EXPECT_EQ(BroadcastMessage(u"Lumivane_Restart_App", 7, 8, &error), 1) << error;
  m = Receive(restart);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->wParam, 7u);
  for (int idleFd : idle) ::close(idleFd);
  EXPECT_TRUE(NothingQueued());
}

// ---- Stale sockets ----

TEST_F(LocalBusTest, StaleSocketFilesAreRemoved) {
  std::string error;
  ASSERT_TRUE(PrepareLocalBusFolder(Folder(), &error)) << error;
  // A socket whose listener has gone: bound, then closed.
  auto makeStale = [&](const std::string& name) {
    const std::string path = Folder() + "/" + name;
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    return path;
  };
  const std::string mine = std::to_string(::getpid());
  const std::string stale = makeStale("bus-" + mine + "-900");
  const std::string halfMadeOfTheDead = makeStale("bus-2147483000-3.new");  // no such process
  const std::string halfMadeOfTheLiving = makeStale("bus-" + mine + "-901.new");
  const std::string notOurs = makeStale("something-else");
  const std::string notes = Folder() + "/notes";
  std::fclose(std::fopen(notes.c_str(), "w"));

  EXPECT_EQ(RemoveStaleLocalBusSockets(Folder()), 2);
  EXPECT_FALSE(Exists(stale));
  EXPECT_FALSE(Exists(halfMadeOfTheDead));
  EXPECT_TRUE(Exists(halfMadeOfTheLiving));
  EXPECT_TRUE(Exists(notOurs));
  EXPECT_TRUE(Exists(notes));

  // A listener's start and a broadcast clean up too, and leave live ones.
  const std::string stale2 = makeStale("bus-" + mine + "-902");
  LocalBusListener listener;
  ASSERT_TRUE(listener.Start(GetCurrentThreadId(), kDesktopNames, &error)) << error;
  EXPECT_FALSE(Exists(stale2));
  const std::string stale3 = makeStale("bus-" + mine + "-903");
  EXPECT_EQ(BroadcastMessage(u"Lumivane_Shutdown_Nicely", 0, 0, &error), 1) << error;
  EXPECT_FALSE(Exists(stale3));
  EXPECT_TRUE(Exists(listener.SocketPath()));
  EXPECT_TRUE(Receive(RegisterWindowMessage(u"Lumivane_Shutdown_Nicely")));

  // A stale socket of the listener's own name does not stop it from starting.
  const std::string ownName = listener.SocketPath();
  listener.Stop();
  makeStale(ownName.substr(ownName.rfind('/') + 1));
  EXPECT_TRUE(listener.Start(GetCurrentThreadId(), kDesktopNames, &error)) << error;
}

// A post to one process reaches that process's listeners alone, and only
// those its connection proves to be that process's: a socket named after
// another process (here served by this one) is not it.
TEST_F(LocalBusTest, APostToOneProcessReachesItsOwnListenersAlone) {
  std::string error;
  LocalBusListener listener;
  ASSERT_TRUE(listener.Start(GetCurrentThreadId(), kDesktopNames, &error)) << error;
  const pid_t other = ::getppid();
  const std::string forged = Folder() + "/bus-" + std::to_string(other) + "-1";
  const int served = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, forged.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(served, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(served, 4), 0);

  EXPECT_EQ(PostMessageToProcess(other, u"Lumivane_Shutdown_Nicely", 0, 0, &error), 0) << error;
  EXPECT_EQ(PostMessageToProcess(::getpid(), u"Lumivane_Restart_App", 3, 4, &error), 1) << error;
  const std::optional<MSG> got = Receive(RegisterWindowMessage(u"Lumivane_Restart_App"));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->wParam, 3u);
  EXPECT_TRUE(NothingQueued());
  EXPECT_EQ(PostMessageToProcess(::getpid(), u"", 0, 0, &error), -1);
  ::close(served);
}

// ---- Start and stop ----

TEST_F(LocalBusTest, StopJoinsAndRemovesTheSocket) {
  std::string error;
  std::string path;
  {
    LocalBusListener listener;
    ASSERT_TRUE(listener.Start(GetCurrentThreadId(), kDesktopNames, &error)) << error;
    path = listener.SocketPath();
    EXPECT_NE(path.find("/bus-" + std::to_string(::getpid()) + "-" + std::to_string(GetCurrentThreadId())),
              std::string::npos);

    // One listener per thread.
    LocalBusListener second;
    EXPECT_FALSE(second.Start(GetCurrentThreadId(), kDesktopNames, &error));
    EXPECT_NE(error.find("already has a bus listener"), std::string::npos) << error;
    EXPECT_FALSE(listener.Start(GetCurrentThreadId(), kDesktopNames, &error));  // already listening
    EXPECT_TRUE(Exists(path));

    listener.Stop();
    EXPECT_FALSE(listener.IsListening());
    EXPECT_EQ(listener.SocketPath(), "");
    EXPECT_FALSE(Exists(path));
    EXPECT_EQ(BroadcastMessage(u"Lumivane_Restart_App", 0, 0, &error), 0);
    listener.Stop();  // twice is harmless

    ASSERT_TRUE(listener.Start(GetCurrentThreadId(), kDesktopNames, &error)) << error;
    EXPECT_EQ(BroadcastMessage(u"Lumivane_Restart_App", 0, 0, &error), 1);
    ASSERT_TRUE(Receive(RegisterWindowMessage(u"Lumivane_Restart_App")));
  }  // the destructor stops
  EXPECT_FALSE(Exists(path));
  EXPECT_EQ(BroadcastMessage(u"Lumivane_Restart_App", 0, 0, &error), 0);
  EXPECT_EQ(BroadcastMessage(u"", 0, 0, &error), -1);
  EXPECT_NE(error.find("cannot be sent"), std::string::npos) << error;
}

TEST_F(LocalBusTest, EveryPacketTakenIsPostedWhileSendersRunOnSeveralThreads) {
  std::string error;
  LocalBusListener here;
  ASSERT_TRUE(here.Start(GetCurrentThreadId(), kDesktopNames, &error)) << error;
  // A thread without a queue: its listener takes packets but cannot post.
  LocalBusListener nowhere;
  ASSERT_TRUE(nowhere.Start(0x7FFF0000, kDesktopNames, &error)) << error;

  std::atomic<int> reached{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&reached, t] {
      for (int i = 0; i < 25; ++i) {
        const int n = BroadcastMessage(u"Lumivane_Restart_App", static_cast<WPARAM>(t), i);
        if (n > 0) reached += n;
      }
    });
  }
  for (std::thread& sender : senders) sender.join();
  ASSERT_GT(reached.load(), 0);
  ASSERT_TRUE(
      WaitUntil([&] { return here.Stats().delivered + nowhere.Stats().undelivered == unsigned(reached); }));
  nowhere.Stop();
  here.Stop();

  unsigned queued = 0;
  MSG m;
  while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) ++queued;
  EXPECT_EQ(queued, here.Stats().delivered);
}

TEST_F(LocalBusTest, StopWhileSendersAreBusy) {
  std::string error;
  std::atomic<bool> done{false};
  std::thread sender([&] {
    while (!done) BroadcastMessage(u"Lumivane_Restart_App", 0, 0);
  });
  for (int round = 0; round < 5; ++round) {
    LocalBusListener listener;
    ASSERT_TRUE(listener.Start(GetCurrentThreadId(), kDesktopNames, &error)) << error;
    WaitUntil([&] { return listener.Stats().delivered > 0; });
    listener.Stop();
  }
  done = true;
  sender.join();
}

}  // namespace
}  // namespace platform
