// The decoder that the cameras share: the camera that has used the least
// of its time goes first, and a camera withdrawn while its frame is being
// decoded is waited for.
#include "camera/frame_decoder.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/wait_until.h"

namespace camera_test {
namespace {

using camera::FrameDecoder;

// A camera whose every decoding costs `iterations` turns of the processor.
class SpinningJob : public FrameDecoder::Job {
 public:
  explicit SpinningJob(long iterations) : iterations_(iterations) {}
  void Decode() override {
    volatile double sum = 0;
    for (long i = 0; i < iterations_; ++i) sum = sum + static_cast<double>(i) * 0.5;
    runs.fetch_add(1);
  }
  std::atomic<int> runs{0};

 private:
  long iterations_;
};

// Two cameras that always have a frame waiting, one whose frames take a
// thousand times the other's: the decoder runs them by the time they used,
// not in turn, so the light one is not held back once per dense frame.
TEST(FrameDecoder, TheCameraThatUsedTheLeastTimeGoesFirst) {
  FrameDecoder decoder(FrameDecoder::Runs::kWhenAsked);
  SpinningJob dense(40'000'000);
  SpinningJob light(40'000);
  for (int turn = 0; turn < 60; ++turn) {
    decoder.Request(&dense);
    decoder.Request(&light);
    EXPECT_EQ(decoder.RunWaiting(1), 1);
  }
  EXPECT_LE(dense.runs.load(), 2) << "of 60 turns";
  EXPECT_GE(light.runs.load(), 58);
  decoder.Withdraw(&dense);
  decoder.Withdraw(&light);
  EXPECT_EQ(decoder.RunWaiting(), 0);
}

// A job that blocks in its decoding until the test lets it go, and counts
// the decodings of it that ran at once.
class BlockingJob : public FrameDecoder::Job {
 public:
  void Decode() override {
    const int now = running.fetch_add(1) + 1;
    int most = mostAtOnce.load();
    while (now > most && !mostAtOnce.compare_exchange_weak(most, now)) {
    }
    inside.store(true);
    while (!release.load()) std::this_thread::yield();
    ended.store(true);
    running.fetch_sub(1);
  }
  std::atomic<bool> inside{false};
  std::atomic<bool> release{false};
  std::atomic<bool> ended{false};
  std::atomic<int> running{0};
  std::atomic<int> mostAtOnce{0};
};

// On a decoder of two threads, a camera's frame is decoded while another
// camera's dense frame takes the other thread, rather than after it; and
// one camera's decodings never run at once, however often it asks.
TEST(FrameDecoder, ALightCameraIsNotHeldBehindADenseOnesDecoding) {
  FrameDecoder decoder(FrameDecoder::Runs::kOnItsThread, 2);
  BlockingJob dense;
  SpinningJob light(1000);
  decoder.Request(&dense);
  ASSERT_TRUE(test_support::WaitUntil([&] { return dense.inside.load(); }));
  decoder.Request(&dense);
  decoder.Request(&light);
  EXPECT_TRUE(test_support::WaitUntil([&] { return light.runs.load() == 1; }))
      << "the light camera waited for the dense one";
  dense.release.store(true);
  decoder.Withdraw(&dense);
  decoder.Withdraw(&light);
  EXPECT_EQ(dense.mostAtOnce.load(), 1);
}

TEST(FrameDecoder, WithdrawWaitsForADecodingUnderWay) {
  FrameDecoder decoder(FrameDecoder::Runs::kOnItsThread);
  BlockingJob job;
  decoder.Request(&job);
  ASSERT_TRUE(test_support::WaitUntil([&] { return job.inside.load(); }));
  std::atomic<bool> endedBeforeReturn{false};
  std::atomic<bool> withdrawn{false};
  std::thread withdraw([&] {
    decoder.Withdraw(&job);
    endedBeforeReturn.store(job.ended.load());
    withdrawn.store(true);
  });
  EXPECT_FALSE(withdrawn.load());
  job.release.store(true);
  withdraw.join();
  EXPECT_TRUE(endedBeforeReturn.load());
}

// Requests never wait for the decoding threads, so nothing orders them:
// cameras asking from threads of their own, while other cameras come and
// go, each have every request run, on a decoder of a few threads.
TEST(FrameDecoder, EveryRequestRunsHoweverRequestsAndWithdrawalsMeet) {
  FrameDecoder decoder(FrameDecoder::Runs::kOnItsThread, 3);
  constexpr int kAskers = 4;
  constexpr int kRounds = 300;
  std::atomic<int> stranded{0};
  std::vector<std::thread> askers;
  for (int a = 0; a < kAskers; ++a) {
    askers.emplace_back([&] {
      SpinningJob camera(1000);
      for (int round = 0; round < kRounds; ++round) {
        const int before = camera.runs.load();
        decoder.Request(&camera);
        {
          // Another camera comes and goes meanwhile.
          SpinningJob passing(10);
          decoder.Request(&passing);
          decoder.Withdraw(&passing);
        }
        if (!test_support::WaitUntil([&] { return camera.runs.load() > before; })) stranded.fetch_add(1);
      }
      decoder.Withdraw(&camera);
    });
  }
  for (std::thread& asker : askers) asker.join();
  EXPECT_EQ(stranded.load(), 0);
}

// The decoding threads running in this process.
int DecodingThreads() {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    count += name == "CameraDecode";
  }
  return count;
}

// The shared decoder takes no more threads than half the cores the
// process may run on: on one core (a panel, or a program bound to one),
// one, which leaves the UI thread its core.
TEST(FrameDecoder, TheSharedDecoderKeepsToTheCoresTheProcessMayUse) {
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  const int before = DecodingThreads();
  int made = 0;
  {
    const std::shared_ptr<FrameDecoder> decoder = FrameDecoder::Shared();
    made = DecodingThreads() - before;
  }
  ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(made, 1);
}

}  // namespace
}  // namespace camera_test
