// The serial channel on a pseudo-terminal that the test holds (so that no
// other program on the machine can take it): chunks handed over as their
// own copies and in order, writes, a port that cannot be opened and why,
// and closing: in bounded time on a busy line, reported by Close, never by
// the destructor.
#include "factorytest/serial_channel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "factorytest/claimed_pty.h"
#include "support/wait_until.h"

namespace fabrio {
namespace {

using COMMUNICATION_CHANNEL::CommsException;
using COMMUNICATION_CHANNEL::CSerialChannel;

// Collects what the channel hands over.
struct Chunks {
  void Add(std::string chunk) {
    std::lock_guard<std::mutex> hold(mutex);
    total += chunk.size();
    list.push_back(std::move(chunk));
  }
  std::string Joined() {
    std::lock_guard<std::mutex> hold(mutex);
    std::string all;
    for (const std::string& chunk : list) all += chunk;
    return all;
  }
  size_t Total() {
    std::lock_guard<std::mutex> hold(mutex);
    return total;
  }
  std::mutex mutex;
  std::vector<std::string> list;
  size_t total = 0;
};

TEST(FactorySerialChannelTest, DevicePathsOfPortNames) {
  EXPECT_EQ(COMMUNICATION_CHANNEL::DevicePathForPort(u"/dev/pts/7"), "/dev/pts/7");
  EXPECT_EQ(COMMUNICATION_CHANNEL::DevicePathForPort(u"COM"), "");
  EXPECT_EQ(COMMUNICATION_CHANNEL::DevicePathForPort(u"COM1x"), "");
  EXPECT_EQ(COMMUNICATION_CHANNEL::DevicePathForPort(u"tty"), "");
}

// Writes all of `bytes` to the pair's far end.
bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      pollfd entry{fd, POLLOUT, 0};
      ::poll(&entry, 1, 1000);
    } else {
      return false;
    }
  }
  return true;
}

// Reads `count` bytes from the pair's far end (bounded wait).
std::string ReadExactly(int fd, size_t count) {
  std::string bytes;
  test_support::WaitUntil([&] {
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, count - bytes.size()));
    if (n > 0) bytes.append(buffer, static_cast<size_t>(n));
    return bytes.size() >= count;
  });
  return bytes;
}

TEST(FactorySerialChannelTest, APortThatCannotBeOpenedIsReportedWithTheReason) {
  // Another program's: held as every opener of a serial port holds it.
  factorytest_support::ClaimedPty held;
  ASSERT_TRUE(held.ok());
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {"/dev/fabrio-no-such-port", "Failed openning /dev/fabrio-no-such-port: No such file or directory"},
      {held.path(), "Failed openning " + held.path() + ": " + held.path() + " is in use by another program"},
  };
  for (const auto& c : cases) {
    try {
      CSerialChannel channel(c.path, 38400, [](std::string) {});
      ADD_FAILURE() << c.path << " opened";
    } catch (const CommsException& error) {
      EXPECT_EQ(error.what(), c.message);
    }
  }
}

// A pseudo-terminal whose other end stays open (a line bridged from
// elsewhere) outlives the utility that held it: killed, the utility never
// closed it. Its hold ends with its process, so the next start takes the
// line, while a living holder still keeps every other opener out.
TEST(FactorySerialChannelTest, ALineWhoseHolderWasKilledIsTakenOver) {
  int master = -1;
  int slave = -1;
  char name[256] = {};
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  ::close(slave);
  const std::string path = name;
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    // The utility that holds the line until it is killed.
    try {
      CSerialChannel channel(path, 38400, [](std::string) {});
      (void)!::write(ready[1], "1", 1);
      for (;;) ::pause();
    } catch (...) {
      (void)!::write(ready[1], "0", 1);
    }
    ::_exit(1);
  }
  ::close(ready[1]);
  char opened = 0;
  ASSERT_EQ(::read(ready[0], &opened, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(opened, '1') << "the holder could not open " << path;
  ::kill(holder, SIGKILL);
  while (::waitpid(holder, nullptr, 0) < 0 && errno == EINTR) {
  }

  // Nothing of the hold is left on the line (the terminal's exclusive mode
  // would refuse every open but root's).
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path << ": " << std::strerror(errno);
  if (fd >= 0) {
    int exclusive = 0;
    EXPECT_EQ(::ioctl(fd, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0) << path << " was left in exclusive use";
    ::close(fd);
  }
  try {
    CSerialChannel channel(path, 38400, [](std::string) {});
    // Taken over, and held: another opener is refused.
    try {
      CSerialChannel other(path, 38400, [](std::string) {});
      ADD_FAILURE() << path << " opened twice";
    } catch (const CommsException& error) {
      EXPECT_EQ(error.what(), "Failed openning " + path + ": " + path + " is in use by another program");
    }
    channel.Close();
  } catch (const CommsException& error) {
    ADD_FAILURE() << error.what();
  }
  ::close(master);
}

TEST(FactorySerialChannelTest, LargeDataComesAsOwnedChunksInOrder) {
  factorytest_support::ClaimedPty pty;
  ASSERT_TRUE(pty.ok());
  Chunks chunks;
  CSerialChannel channel(pty.Line(), 38400, [&](std::string chunk) { chunks.Add(std::move(chunk)); });

  std::string sent;
  for (int i = 0; i < 5000; ++i) sent += static_cast<char>('a' + i % 26);
  ASSERT_TRUE(WriteAll(pty.master(), sent));
  ASSERT_TRUE(test_support::WaitUntil([&] { return chunks.Total() >= sent.size(); }));
  // Kept after the reader has long reused its buffer, each chunk is still
  // what was sent.
  EXPECT_EQ(chunks.Joined(), sent);
  std::lock_guard<std::mutex> hold(chunks.mutex);
  EXPECT_GT(chunks.list.size(), 1u);
  for (const std::string& chunk : chunks.list) EXPECT_LE(chunk.size(), CSerialChannel::kChunkSize);
}

TEST(FactorySerialChannelTest, WritesReachTheLine) {
  factorytest_support::ClaimedPty pty;
  ASSERT_TRUE(pty.ok());
  CSerialChannel channel(pty.Line(), 38400, [](std::string) {});
  EXPECT_EQ(channel.Write("boot\n"), 5u);
  EXPECT_EQ(channel.WriteByte(0x03), 1u);
  EXPECT_EQ(ReadExactly(pty.master(), 6), "boot\n\x03");
  channel.Close();
  EXPECT_EQ(channel.Write("late"), 0u);
}

TEST(FactorySerialChannelTest, ConsumerFailuresStayOnTheReaderThread) {
  factorytest_support::ClaimedPty pty;
  ASSERT_TRUE(pty.ok());
  Chunks chunks;
  std::atomic<int> calls{0};
  CSerialChannel channel(pty.Line(), 38400, [&](std::string chunk) {
    if (calls++ == 0) throw std::runtime_error("the consumer failed");
    chunks.Add(std::move(chunk));
  });
  ASSERT_TRUE(WriteAll(pty.master(), "x"));
  ASSERT_TRUE(test_support::WaitUntil([&] { return calls.load() == 1; }));
  ASSERT_TRUE(WriteAll(pty.master(), "y"));
  ASSERT_TRUE(test_support::WaitUntil([&] { return chunks.Total() == 1; }));
  EXPECT_EQ(chunks.Joined(), "y");
}

TEST(FactorySerialChannelTest, CloseEndsTheReaderWhileTheLineNeverPauses) {
  factorytest_support::ClaimedPty pty;
  ASSERT_TRUE(pty.ok());
  const int master = pty.master();
  // The far end answers every chunk the channel takes with another one, so
  // the line never runs dry for as long as `busy` holds.
  std::atomic<bool> busy{true};
  std::atomic<size_t> received{0};
  const std::string block(CSerialChannel::kChunkSize, 'z');
  auto channel = std::make_unique<CSerialChannel>(pty.Line(), 38400, [&](std::string chunk) {
    received += chunk.size();
    if (busy.load()) (void)!::write(master, block.data(), block.size());
  });
  ASSERT_EQ(::write(master, block.data(), block.size()), static_cast<ssize_t>(block.size()));
  EXPECT_TRUE(test_support::WaitUntil([&] { return received.load() > 64 * 1024; }));

  auto closed = std::async(std::launch::async, [&] { channel->Close(); });
  const bool closedInTime = test_support::WaitUntil(
      [&] { return closed.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  busy = false;
  closed.get();
  EXPECT_TRUE(closedInTime) << "the reader went on reading after Close";
}

TEST(FactorySerialChannelTest, CloseReportsAPortThatCannotBeClosedAndTheDestructorDoesNot) {
  factorytest_support::ClaimedPty pty;
  ASSERT_TRUE(pty.ok());
  const int fd = pty.Line().Release();
  ASSERT_GE(fd, 0);
  {
    CSerialChannel channel(SerialLine(fd), 38400, [](std::string) {});
    ::close(fd);  // the port goes away under the channel
    try {
      channel.Close();
      ADD_FAILURE() << "the failed close was not reported";
    } catch (const CommsException& error) {
      EXPECT_STREQ(error.what(), "Comm Port closing failed");
    }
    EXPECT_NO_THROW(channel.Close());  // reported once; closed all the same
  }

  const int again = pty.Line().Release();
  ASSERT_GE(again, 0);
  EXPECT_NO_THROW({
    CSerialChannel channel(SerialLine(again), 38400, [](std::string) {});
    ::close(again);
  });
}

}  // namespace
}  // namespace fabrio
