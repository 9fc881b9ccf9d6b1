// The serial channel on a pseudo-terminal: chunks handed over as their own
// copies and in order, writes, and closing: in bounded time on a busy line,
// reported by Close, never by the destructor.
#include "factorytest/serial_channel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "support/pty_far_end.h"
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

TEST(FactorySerialChannelTest, AMissingPortIsReported) {
  try {
    CSerialChannel channel("/dev/fabrio-no-such-port", 38400, [](std::string) {});
    ADD_FAILURE() << "a missing port opened";
  } catch (const CommsException& error) {
    EXPECT_STREQ(error.what(), "Failed openning /dev/fabrio-no-such-port");
  }
}

TEST(FactorySerialChannelTest, LargeDataComesAsOwnedChunksInOrder) {
  test_support::PtyFarEnd far;
  ASSERT_TRUE(far.ok());
  Chunks chunks;
  CSerialChannel channel(far.path(), 38400, [&](std::string chunk) { chunks.Add(std::move(chunk)); });

  std::string sent;
  for (int i = 0; i < 5000; ++i) sent += static_cast<char>('a' + i % 26);
  ASSERT_TRUE(far.Write(test_support::PtyFarEnd::Bytes(sent.begin(), sent.end())));
  ASSERT_TRUE(test_support::WaitUntil([&] { return chunks.Total() >= sent.size(); }));
  // Kept after the reader has long reused its buffer, each chunk is still
  // what was sent.
  EXPECT_EQ(chunks.Joined(), sent);
  std::lock_guard<std::mutex> hold(chunks.mutex);
  EXPECT_GT(chunks.list.size(), 1u);
  for (const std::string& chunk : chunks.list) EXPECT_LE(chunk.size(), CSerialChannel::kChunkSize);
}

TEST(FactorySerialChannelTest, WritesReachTheLine) {
  test_support::PtyFarEnd far;
  ASSERT_TRUE(far.ok());
  CSerialChannel channel(far.path(), 38400, [](std::string) {});
  EXPECT_EQ(channel.Write("boot\n"), 5u);
  EXPECT_EQ(channel.WriteByte(0x03), 1u);
  EXPECT_EQ(far.Read(6), (test_support::PtyFarEnd::Bytes{'b', 'o', 'o', 't', '\n', 0x03}));
  channel.Close();
  EXPECT_EQ(channel.Write("late"), 0u);
}

TEST(FactorySerialChannelTest, ConsumerFailuresStayOnTheReaderThread) {
  test_support::PtyFarEnd far;
  ASSERT_TRUE(far.ok());
  Chunks chunks;
  std::atomic<int> calls{0};
  CSerialChannel channel(far.path(), 38400, [&](std::string chunk) {
    if (calls++ == 0) throw std::runtime_error("the consumer failed");
    chunks.Add(std::move(chunk));
  });
  ASSERT_TRUE(far.Write({'x'}));
  ASSERT_TRUE(test_support::WaitUntil([&] { return calls.load() == 1; }));
  ASSERT_TRUE(far.Write({'y'}));
  ASSERT_TRUE(test_support::WaitUntil([&] { return chunks.Total() == 1; }));
  EXPECT_EQ(chunks.Joined(), "y");
}

TEST(FactorySerialChannelTest, CloseEndsTheReaderWhileTheLineNeverPauses) {
  int master = -1;
  int slave = -1;
  char name[256] = {};
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  // The far end answers every chunk the channel takes with another one, so
  // the line never runs dry for as long as `busy` holds.
  std::atomic<bool> busy{true};
  std::atomic<size_t> received{0};
  const std::string block(CSerialChannel::kChunkSize, 'z');
  auto channel = std::make_unique<CSerialChannel>(SerialLine(slave), 38400, [&](std::string chunk) {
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
  ::close(master);
  EXPECT_TRUE(closedInTime) << "the reader went on reading after Close";
}

TEST(FactorySerialChannelTest, CloseReportsAPortThatCannotBeClosedAndTheDestructorDoesNot) {
  test_support::PtyFarEnd far;
  ASSERT_TRUE(far.ok());
  const int fd = ::open(far.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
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

  const int again = ::open(far.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(again, 0);
  EXPECT_NO_THROW({
    CSerialChannel channel(SerialLine(again), 38400, [](std::string) {});
    ::close(again);
  });
}

}  // namespace
}  // namespace fabrio
