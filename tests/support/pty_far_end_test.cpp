/*
 * Tests PtyFarEnd by playing the code under test on the slave side through SlaveSide, which reads
 * and writes the slave descriptor directly. Each test sends bytes from one side and checks what
 * the other side gets. The script (Expect, When, Serve, Reopen) is then checked through Verify.
 * Where an entry is meant to stay missing, EXPECT_NONFATAL_FAILURE catches the failure that
 * ReportFailure adds.
 */
#include "support/pty_far_end.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/wait_until.h"

namespace {

using test_support::PtyFarEnd;
using Bytes = PtyFarEnd::Bytes;

const Bytes kRequest = {0x1C, 0x01, 0x02};
const Bytes kAnswer = {0x5C, 0x09};
const Bytes kOther = {0x6C, 0x07, 0x07};

// The code under test's side of the line: the slave, raw.
class SlaveSide {
 public:
  // Raw mode stops the line discipline from echoing or changing bytes, so each side reads exactly
  // what the other wrote; an echo would put the far end's own writes back into far.Read.
  explicit SlaveSide(PtyFarEnd& far) : fd_(far.SlaveFd()) {
    termios settings{};
    ::tcgetattr(fd_, &settings);
    ::cfmakeraw(&settings);
    ::tcsetattr(fd_, TCSANOW, &settings);
  }
  void Write(const Bytes& bytes) {
    ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  // Up to `count` bytes, waiting (bounded) for them.
  Bytes Read(size_t count) {
    Bytes bytes;
    test_support::WaitUntil([&] {
      pollfd entry{fd_, POLLIN, 0};
      if (::poll(&entry, 1, 0) == 1) {
        unsigned char buffer[64];
        // The read is capped at what is still owed, so it never takes more than `count` and leaves
        // the rest on the line.
        const ssize_t n = ::read(fd_, buffer, std::min(sizeof buffer, count - bytes.size()));
        if (n > 0) bytes.insert(bytes.end(), buffer, buffer + n);
      }
      return bytes.size() >= count;
    });
    return bytes;
  }

 private:
  int fd_;
};

TEST(PtyFarEnd, ReadsWritesAndWatchesTheLine) {
  PtyFarEnd far;
  ASSERT_TRUE(far.ok());
  EXPECT_FALSE(far.path().empty());
  SlaveSide slave(far);
  slave.Write(kRequest);
  // Read(2) of the three bytes leaves 0x02 pending for ReadAvailable.
  EXPECT_EQ(far.Read(2), Bytes({0x1C, 0x01}));
  EXPECT_EQ(far.ReadAvailable(), Bytes({0x02}));
  EXPECT_TRUE(far.Quiet());
  ASSERT_TRUE(far.Write(kAnswer));
  EXPECT_EQ(slave.Read(2), kAnswer);
  // Bytes that do not come leave a short read.
  EXPECT_TRUE(far.Read(1, std::chrono::milliseconds(20)).empty());
  slave.Write(kOther);
  int meanwhile = 0;
  EXPECT_TRUE(far.Sees(kOther, [&] { ++meanwhile; }));
  // Read and ReadAvailable already took kRequest, and Sees looks only at bytes outside what they
  // took, so it never finds it.
  EXPECT_FALSE(far.Sees(
      kRequest, [&] { ++meanwhile; }, std::chrono::milliseconds(20)));
  EXPECT_GT(meanwhile, 0);
}

TEST(PtyFarEnd, ExpectationsAreMetInTheOrderGiven) {
  PtyFarEnd far;
  SlaveSide slave(far);
  far.Expect(kRequest, "the request");
  far.Expect(kOther, "the other frame");
  slave.Write(kOther);
  // Heard is 6C 07 07 1C 01 02. The request matches at 3 and sets expectFrom_ to 6, so kOther at
  // 0..2 cannot meet the second expectation.
  slave.Write(kRequest);
  // kOther came, but before the request: it is still owed.
  EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(far.Verify(std::chrono::milliseconds(50))),
                          "never got the other frame (6C 07 07)");
  // Reported once: a later check passes over it.
  EXPECT_TRUE(far.Verify(std::chrono::milliseconds(0)));

  PtyFarEnd second;
  SlaveSide line(second);
  second.Expect(kRequest, "the request");
  second.Expect(kOther, "the other frame");
  line.Write(Bytes({0x00}));
  line.Write(kRequest);
  line.Write(kOther);
  EXPECT_TRUE(second.Verify());
}

TEST(PtyFarEnd, BytesThatCameBeforeTheExpectationDoNotMeetIt) {
  PtyFarEnd far;
  SlaveSide slave(far);
  slave.Write(kRequest);
  // The expectation given now records notBefore = 3, so the request already heard cannot meet it.
  ASSERT_EQ(far.Read(kRequest.size()), kRequest);
  far.Expect(kRequest, "a second request");
  EXPECT_NONFATAL_FAILURE(far.Verify(std::chrono::milliseconds(20)), "never got a second request");
}

TEST(PtyFarEnd, AnswersEachRequestAndReportsOneNeverAsked) {
  PtyFarEnd far;
  SlaveSide slave(far);
  far.When(kRequest, kAnswer, "the status query");
  for (int round = 0; round < 2; ++round) {
    slave.Write(kRequest);
    // The answer comes while the test reads the line.
    ASSERT_EQ(far.Read(kRequest.size()), kRequest);
    // The Pump inside far.Read already wrote the answer. The rule's `from` moves past each match,
    // so the two rounds count 2.
    EXPECT_EQ(slave.Read(kAnswer.size()), kAnswer) << round;
  }
  EXPECT_EQ(far.Answered("the status query"), 2);
  EXPECT_TRUE(far.Verify());
  // At the end, without an explicit check.
  EXPECT_NONFATAL_FAILURE(
      {
        PtyFarEnd idle;
        idle.When(kRequest, kAnswer, "the level query");
      },
      "never asked the level query (1C 01 02)");
}

TEST(PtyFarEnd, ServesWhileTheTestsThreadWaitsForTheAnswer) {
  PtyFarEnd far;
  SlaveSide slave(far);
  far.When(kRequest, kAnswer, "the status query");
  // Only the server thread pumps before Verify, so only it can answer.
  far.Serve();
  slave.Write(kRequest);
  // The test's thread reads only the slave side: the far end's own thread
  // answers.
  EXPECT_EQ(slave.Read(kAnswer.size()), kAnswer);
  EXPECT_TRUE(far.Verify());
}

TEST(PtyFarEnd, AReopenedLineKeepsTheScript) {
  PtyFarEnd far;
  // Reopen sets notBefore back to 0, so this expectation meets bytes on the new line.
  far.Expect(kOther, "the frame on the new line");
  ASSERT_TRUE(far.Reopen());
  EXPECT_FALSE(far.path().empty());
  SlaveSide slave(far);
  slave.Write(kOther);
  EXPECT_TRUE(far.Verify());
  far.Hangup();
  EXPECT_FALSE(far.ok());
  // With master_ at -1 the write fails, so Write returns false.
  EXPECT_FALSE(far.Write(kAnswer));
}

}  // namespace
