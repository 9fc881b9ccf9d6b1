// The multipart parser on a started connection whose camera keeps quiet:
// the test writes the body into the queue as the reader would, whole or a
// byte at a time, and records every frame the parser hands over. Each
// stream of the table must give exactly its frame regions, in order, every
// whole frame at the parser's next run; floods of blank lines or of
// boundaries are looked at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "camera/mjpg_connection.h"
#include "camera_test_support.h"

namespace camera_test {
namespace {

using camera::CMJPGConnection;

class QuietEvents : public camera::IConnectionEvents {
 public:
  void OnStateChanged(int) override {}
  void OnDataStarted() override {}
  void OnData() override {}
};

// Every frame handed over, in order.
class RegionRecorder : public camera::IFrameSink {
 public:
  bool SetImage(camera::Frame frame) override {
    frames.emplace_back(frame->begin(), frame->end());
    return true;
  }
  std::vector<std::string> frames;
};

std::string Text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The JPEG with a comment segment right after its start marker.
std::vector<std::uint8_t> WithComment(const std::vector<std::uint8_t>& jpeg, const std::string& comment) {
  std::vector<std::uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
  const size_t length = comment.size() + 2;
  out.insert(out.end(),
             {0xFF, 0xFE, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
  out.insert(out.end(), comment.begin(), comment.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

class ParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CMJPGConnection::Options options;
    options.openTimeoutMs = 3600000;  // the camera never answers; the state stays "starting"
    connection = std::make_unique<CMJPGConnection>(&events, &recorder, options);
    connection->SetURL(server.Url());
    connection->SetLog([this](const std::string& line) { log.push_back(line); });
    // The parser's clocks stand still: its runs take no time of the UI
    // thread, however slow the machine (its share is a test of its own).
    connection->SetClock([] { return std::chrono::steady_clock::time_point() + std::chrono::hours(1); });
    connection->SetCpuClock([] { return std::chrono::nanoseconds(0); });
    connection->Start();
  }
  void TearDown() override { connection->Stop(); }

  // Appends the bytes to the queue as the reader thread does.
  void Feed(const std::string& bytes) { camera_test::FeedQueue(connection->Queue(), bytes); }
  // One parser run; the frames it handed over.
  std::vector<std::string> PumpOnce() {
    const size_t before = recorder.frames.size();
    connection->Pump();
    return std::vector<std::string>(recorder.frames.begin() + static_cast<long>(before),
                                    recorder.frames.end());
  }

  HttpServer server{[](int fd, HttpServer& s) { s.Hold(fd); }};
  QuietEvents events;
  RegionRecorder recorder;
  std::unique_ptr<CMJPGConnection> connection;
  std::vector<std::string> log;
};

TEST_F(ParserTest, EachStreamGivesItsFrameRegionsAsSoonAsTheyAreWhole) {
  const std::vector<std::uint8_t> first = EncodeJpeg(64, 48, Subsampling::k420, 1);
  const std::vector<std::uint8_t> second = EncodeJpeg(64, 48, Subsampling::k444, 2);
  const std::vector<std::uint8_t> small = EncodeJpeg(16, 16, Subsampling::k444, 3);
  const std::string head1 = PartHead("b", first.size());
  const std::string head2 = PartHead("b", second.size());
  const std::string end = PartHead("b", 0);  // the part after the last frame ends the last frame
  // Padding after the first frame's end marker (the decoder stops there)
  // that puts the next boundary across the end of the queue's first block:
  // "-" in one block, "-b" in the next.
  const std::string straddle(4095 - 2 - head1.size() - first.size(), 'p');
  // The same for the blank line that ends the next part's head: "\r\n"
  // at the first block's end, "\r\n" at the next one's start.
  const std::string blankStraddle(4094 - head1.size() - first.size() - head2.size(), 'p');
  const std::vector<std::uint8_t> cut(first.begin(), first.begin() + static_cast<long>(first.size() / 2));
  const std::vector<std::uint8_t> blankInside = WithComment(first, "x\r\n\r\ny");

  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> frames;  // the regions the parser must deliver
  };
  // A boundary that no blank line follows within its header window (a
  // camera's own text, or noise), before the real one: not a part's head.
  const std::string strayBoundary = "--b" + std::string(300, 'x') + "\r\n\r\n";
  const Case cases[] = {
      {"a boundary line first",
       head1 + Text(first) + "\r\n" + head2 + Text(second) + "\r\n" + end,
       {Text(first) + "\r\n" + head2, Text(second) + "\r\n" + end}},
      {"CR LF before the boundary line",
       "\r\n" + head1 + Text(first) + "\r\n" + head2 + Text(second) + "\r\n" + end,
       {Text(first) + "\r\n" + head2, Text(second) + "\r\n" + end}},
      {"a boundary across the end of a block",
       head1 + Text(first) + straddle + "\r\n" + head2 + Text(second) + "\r\n" + end,
       {Text(first) + straddle + "\r\n" + head2, Text(second) + "\r\n" + end}},
      {"a blank line across the end of a block",
       head1 + Text(first) + blankStraddle + "\r\n" + head2 + Text(second) + "\r\n" + end,
       {Text(first) + blankStraddle + "\r\n" + head2, Text(second) + "\r\n" + end}},
      {"a cut frame, then a whole one",
       head1 + Text(cut) + "\r\n" + head2 + Text(second) + "\r\n" + end,
       {Text(cut) + "\r\n" + head2, Text(second) + "\r\n" + end}},
      {"two frames in one block",
       PartHead("b", small.size()) + Text(small) + "\r\n" + PartHead("b", small.size()) + Text(small) +
           "\r\n" + end,
       {Text(small) + "\r\n" + PartHead("b", small.size()), Text(small) + "\r\n" + end}},
      // A blank line inside the JPEG data has no boundary before it: the
      // frame goes on to the next part's head, however much is buffered.
      {"a blank line inside a frame",
       PartHead("b", blankInside.size()) + Text(blankInside) + "\r\n" + head2 + Text(second) + "\r\n" + end,
       {Text(blankInside) + "\r\n" + head2, Text(second) + "\r\n" + end}},
      // A stream that ends inside a frame gives nothing for it.
      {"the stream ends inside a frame",
       head1 + Text(first) + "\r\n" + head2 + Text(cut),
       {Text(first) + "\r\n" + head2}},
      // A boundary whose blank line is too far away heads nothing; the
      // frame goes on to the next part's head.
      {"a boundary without a header block",
       head1 + Text(first) + strayBoundary + "\r\n" + head2 + Text(second) + "\r\n" + end,
       {Text(first) + strayBoundary + "\r\n" + head2, Text(second) + "\r\n" + end}},
  };
  for (const Case& c : cases) {
    for (const bool byteByByte : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (byteByByte ? ", a byte at a time" : ", whole"));
      TearDown();
      SetUp();
      std::vector<std::string> frames;
      if (byteByByte) {
        // Each frame as soon as its region is whole, not a run later.
        for (char byte : c.body) {
          Feed(std::string(1, byte));
          for (std::string& frame : PumpOnce()) frames.push_back(std::move(frame));
        }
      } else {
        // Every whole frame in one run.
        Feed(c.body);
        frames = PumpOnce();
      }
      EXPECT_TRUE(PumpOnce().empty());
      EXPECT_EQ(connection->Boundary(), "--b");
      ASSERT_EQ(frames.size(), c.frames.size());
      for (size_t i = 0; i < frames.size(); ++i) EXPECT_TRUE(frames[i] == c.frames[i]) << "frame " << i;
    }
  }
}

// Floods are looked at once, however the camera mixes blank lines and
// boundaries (a boundary whose header window holds no blank line heads
// nothing, and a blank line too far from a boundary ends nothing).
TEST_F(ParserTest, FloodsAreLookedAtOnce) {
  const struct {
    const char* name;
    std::string flood;
  } cases[] = {
      {"blank lines", BlankLineFlood(512 * 1024)},
      {"boundaries",
       [] {
         std::string flood;
         while (flood.size() < 512 * 1024) flood += "--b";
         return flood;
       }()},
      {"a boundary and blank lines too far from it",
       [] {
         std::string flood;
         while (flood.size() < 512 * 1024) flood += "--b" + std::string(300, '-') + "\r\n\r\n";
         return flood;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Feed(PartHead("b", 0));
    connection->Pump();
    ASSERT_EQ(connection->Boundary(), "--b");
    Feed(c.flood);

    camera::CBlockQueue& queue = connection->Queue();
    const auto work = [&] {
      return queue.BytesExamined() + queue.BytesCopied() + CMJPGConnection::kCallWork * queue.Calls();
    };
    const long long start = queue.BytesExamined();
    // Runs until one says it has looked at everything, none doing more
    // than its share.
    bool more = true;
    for (int run = 0; run < 1000 && more; ++run) {
      const long long before = work();
      more = connection->Pump();
      EXPECT_LE(work() - before, CMJPGConnection::kPumpWorkBytes + 1024) << "run " << run;
    }
    EXPECT_FALSE(more);
    // Each byte by each of the two searches at most once; a further run
    // has nothing new to look at.
    EXPECT_LE(queue.BytesExamined() - start, 2 * static_cast<long long>(c.flood.size()));
    const long long afterAll = queue.BytesExamined();
    EXPECT_TRUE(PumpOnce().empty());
    EXPECT_LE(queue.BytesExamined() - afterAll, 4);

    // The camera comes back to its senses: the flood was the frame's
    // data, and the frame after it is whole.
    const std::vector<std::uint8_t> jpeg = EncodeJpeg(32, 32, Subsampling::k444);
    Feed("\r\n" + Part("b", jpeg) + PartHead("b", 0));
    // The flood's frame is a run's work by itself: the next run hands
    // over the other.
    std::vector<std::string> frames = PumpOnce();
    for (std::string& frame : PumpOnce()) frames.push_back(std::move(frame));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].size(), c.flood.size() + 2 + PartHead("b", jpeg.size()).size());
    EXPECT_TRUE(frames[1] == Text(jpeg) + "\r\n" + PartHead("b", 0));
  }
}

// Learning the boundary goes once through what comes before the first
// part's head, dropping it as it goes, and no run does more than its
// share of that: a camera that floods blank lines before its first part
// (or after the reader has emptied a full queue, when the boundary is
// learnt again) held the UI thread for half a second in one run, which
// dropped four bytes at a time.
TEST_F(ParserTest, LearningTheBoundaryIsLinearAndEachRunIsBounded) {
  const auto repeated = [](const std::string& unit) {
    std::string flood;
    while (flood.size() < 4 * 1024 * 1024) flood += unit;
    return flood;
  };
  const struct {
    const char* name;
    std::string before;
  } cases[] = {
      {"blank lines", BlankLineFlood(4 * 1024 * 1024)},
      {"header blocks without a boundary", repeated("X: y\r\n\r\n")},
      // Each "--" lies further before its blank line than a boundary may.
      {"dashes too far from their blank lines", repeated("--" + std::string(300, 'x') + "\r\n\r\n")},
  };
  const std::vector<std::uint8_t> jpeg = EncodeJpeg(32, 32, Subsampling::k444);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const std::string body = c.before + Part("b", jpeg) + PartHead("b", 0);
    Feed(body);
    camera::CBlockQueue& queue = connection->Queue();
    // Each call on the queue counts as the bytes it stands for.
    const auto work = [&] {
      return queue.BytesExamined() + queue.BytesCopied() + CMJPGConnection::kCallWork * queue.Calls();
    };
    const long long start = work();
    std::vector<std::string> frames;
    for (int run = 0; run < 1000 && frames.empty(); ++run) {
      const long long before = work();
      frames = PumpOnce();
      EXPECT_LE(work() - before, CMJPGConnection::kPumpWorkBytes + 8 * 1024) << "run " << run;
    }
    EXPECT_EQ(connection->Boundary(), "--b");
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0] == Text(jpeg) + "\r\n" + PartHead("b", 0));
    EXPECT_LE(work() - start, 2 * static_cast<long long>(body.size()));
  }
}

// A camera that keeps the parser busy (here a flood of boundaries without
// header blocks, as fast as the network brings them) gets its share of
// the UI thread and no more: the parser's runs here each take 5 ms on its
// clock, one after the other, and once the burst it may run ahead is used
// up, only a quarter of the time goes to them; the rest of the flood
// waits, and is parsed as time goes on.
TEST_F(ParserTest, AStreamThatKeepsTheParserBusyGetsItsShareOfTheUiThread) {
  connection->Stop();
  // The server answers nothing: the reader is kept from ending the
  // stream (and emptying the queue to open it again) for longer than any
  // machine takes for the test.
  CMJPGConnection::Options options;
  options.openTimeoutMs = 3600000;
  options.stallTimeoutMs = 3600000;
  connection = std::make_unique<CMJPGConnection>(&events, &recorder, options);
  // Each reading of the clock is 5 ms after the last: a run takes 5 ms
  // (of the thread's processor time too), and so does the time between
  // two runs.
  const auto step = std::chrono::milliseconds(5);
  auto now = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
  connection->SetClock([&] { return now += step; });
  std::chrono::nanoseconds cpu{0};
  connection->SetCpuClock([&] { return cpu += step; });
  connection->SetURL(server.Url());
  connection->Start();
  Feed(PartHead("b", 0));
  connection->Pump();
  ASSERT_EQ(connection->Boundary(), "--b");
  std::string flood;
  while (flood.size() < 4 * 1024 * 1024) flood += "--b";
  Feed(flood);

  camera::CBlockQueue& queue = connection->Queue();
  const auto from = now;
  int working = 0;
  constexpr int kRuns = 200;
  for (int run = 0; run < kRuns; ++run) {
    const long long before = queue.BytesExamined();
    connection->Pump();
    working += queue.BytesExamined() != before;
  }
  const double elapsedMs = std::chrono::duration<double, std::milli>(now - from).count();
  const double allowedMs = CMJPGConnection::kParseShare * elapsedMs +
                           std::chrono::duration<double, std::milli>(CMJPGConnection::kParseBurst).count();
  EXPECT_LE(working * 5.0, allowedMs + 5.0) << working << " of " << kRuns << " runs worked";
  EXPECT_GE(working, kRuns / 5) << "it goes on at its share";

  // As time goes on, the flood is all parsed, and the frame after it comes.
  const std::vector<std::uint8_t> jpeg = EncodeJpeg(32, 32, Subsampling::k444);
  Feed("\r\n" + Part("b", jpeg) + PartHead("b", 0));
  std::vector<std::string> frames;
  for (int run = 0; run < 20000 && frames.size() < 2; ++run) {
    now += std::chrono::milliseconds(100);
    for (std::string& frame : PumpOnce()) frames.push_back(std::move(frame));
  }
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_TRUE(frames[1] == Text(jpeg) + "\r\n" + PartHead("b", 0));
}

// The quarter is the parsers' together: what a camera leaves of its part
// (a light camera, one that failed) goes to a camera that needs more, and
// no more than the quarter goes to them all. Here a flood's parser runs
// beside a quiet camera's, which takes none of its part.
TEST_F(ParserTest, APartOneCameraLeavesGoesToAnotherThatNeedsIt) {
  connection->Stop();
  CMJPGConnection::Options options;
  options.openTimeoutMs = 3600000;
  // The busy parser's runs each take 5 ms on the clock, as does the time
  // between two; the quiet one's take none.
  auto now = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
  CMJPGConnection busy(&events, &recorder, options);
  busy.SetClock([&] { return now += std::chrono::milliseconds(5); });
  std::chrono::nanoseconds cpu{0};
  busy.SetCpuClock([&] { return cpu += std::chrono::milliseconds(5); });
  busy.SetURL(server.Url());
  CMJPGConnection quiet(&events, &recorder, options);
  quiet.SetClock([&] { return now; });
  quiet.SetCpuClock([&] { return cpu; });
  quiet.SetURL(server.Url());
  busy.Start();
  quiet.Start();
  camera_test::FeedQueue(busy.Queue(), PartHead("b", 0));
  busy.Pump();
  ASSERT_EQ(busy.Boundary(), "--b");
  std::string flood;
  while (flood.size() < 4 * 1024 * 1024) flood += "--b";
  camera_test::FeedQueue(busy.Queue(), flood);

  // Past the burst it may run ahead, the flood takes the quarter.
  for (int run = 0; run < 100; ++run) {
    busy.Pump();
    quiet.Pump();
  }
  const auto from = now;
  int working = 0;
  constexpr int kRuns = 400;
  for (int run = 0; run < kRuns; ++run) {
    const long long before = busy.Queue().BytesExamined();
    busy.Pump();
    quiet.Pump();
    working += busy.Queue().BytesExamined() != before;
  }
  const double share = working * 5.0 / std::chrono::duration<double, std::milli>(now - from).count();
  EXPECT_GE(share, 0.8 * CMJPGConnection::kParseShare) << working << " of " << kRuns << " runs worked";
  EXPECT_LE(share, 1.1 * CMJPGConnection::kParseShare) << working << " of " << kRuns << " runs worked";
  busy.Stop();
  quiet.Stop();
}

// Every frame handed over, and a step the test runs inside the parser's
// run when the next frame comes (once).
class PausingRecorder : public camera::IFrameSink {
 public:
  bool SetImage(camera::Frame) override {
    ++frames;
    if (during) std::exchange(during, nullptr)();
    return true;
  }
  int frames = 0;
  std::function<void()> during;
};

// A pause of the UI thread inside one parser run, among 16 cameras: the
// kernel putting the thread off on a busy panel costs the camera nothing,
// since a run is charged the processor time it took; and a run that did
// take the thread's time is charged no more than a run may owe, so its
// camera's frames come again within a second. The cameras' ticks come
// every 50 ms on the parser's clock.
TEST_F(ParserTest, APauseInsideARunCostsItsCameraNoMoreThanARunMayOwe) {
  constexpr int kCameras = 16;
  constexpr auto kTick = std::chrono::milliseconds(50);
  const struct {
    const char* name;
    std::chrono::milliseconds waited;  // on the parser's clock
    std::chrono::milliseconds worked;  // of the thread's processor time
  } cases[] = {
      {"the thread put off for 300 ms", std::chrono::milliseconds(300), std::chrono::milliseconds(0)},
      {"a run that took 300 ms of the thread", std::chrono::milliseconds(300),
       std::chrono::milliseconds(300)},
  };
  // What a run charged kMostChargedPerRun takes to pay back, in ticks.
  const double share = CMJPGConnection::kParseShare / kCameras;
  const int payBack =
      static_cast<int>(std::ceil(std::chrono::duration<double>(CMJPGConnection::kMostChargedPerRun).count() /
                                 share / std::chrono::duration<double>(kTick).count()));
  connection->Stop();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CMJPGConnection::Options options;
    options.openTimeoutMs = 3600000;
    auto now = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
    std::chrono::nanoseconds cpu{0};
    PausingRecorder frames;
    // The camera watched, and fifteen others whose cameras keep quiet.
    std::vector<std::unique_ptr<CMJPGConnection>> cameras;
    for (int i = 0; i < kCameras; ++i) {
      cameras.push_back(std::make_unique<CMJPGConnection>(
          &events, i == 0 ? static_cast<camera::IFrameSink*>(&frames) : &recorder, options));
      cameras.back()->SetClock([&] { return now; });
      cameras.back()->SetCpuClock([&] { return cpu; });
      cameras.back()->SetURL(server.Url());
      cameras.back()->Start();
    }
    CMJPGConnection& watched = *cameras.front();
    std::string body = PartHead("b", 1);
    for (int i = 0; i < 100 * CMJPGConnection::kMaxFramesPerPump; ++i) body += "x\r\n" + PartHead("b", 1);
    camera_test::FeedQueue(watched.Queue(), body);
    watched.Pump();
    ASSERT_GT(frames.frames, 0);

    frames.during = [&] {
      now += c.waited;
      cpu += c.worked;
    };
    now += kTick;
    watched.Pump();
    ASSERT_FALSE(frames.during) << "the pause came";
    // The ticks after it until its frames come again.
    int without = 0;
    for (int before = frames.frames; without <= 1000; ++without) {
      now += kTick;
      watched.Pump();
      if (frames.frames > before) break;
    }
    EXPECT_LE(without, c.worked.count() ? payBack : 0);
    for (auto& camera : cameras) camera->Stop();
  }
}

// A camera that sends nothing but tiny parts cannot keep one run copying
// them: a run hands over at most kMaxFramesPerPump, the next run the rest.
TEST_F(ParserTest, ARunHandsOverABoundedNumberOfFrames) {
  std::string body = PartHead("b", 1);
  for (int i = 0; i < 3 * CMJPGConnection::kMaxFramesPerPump; ++i) body += "x\r\n" + PartHead("b", 1);
  Feed(body);
  for (int run = 0; run < 3; ++run) {
    EXPECT_EQ(PumpOnce().size(), static_cast<size_t>(CMJPGConnection::kMaxFramesPerPump)) << "run " << run;
  }
  EXPECT_TRUE(PumpOnce().empty());
}

// A boundary longer than a multipart boundary may be (70 characters)
// makes the stream unusable: it is dropped, with one line that says why,
// so that it does not look like a camera that closed the stream.
TEST_F(ParserTest, AStreamWhoseBoundaryIsTooLongIsDroppedWithALogLine) {
  // A camera's URL often carries its login: the log names the camera
  // without it.
  connection->Stop();
  CMJPGConnection::Options options;
  options.openTimeoutMs = 3600000;
  connection = std::make_unique<CMJPGConnection>(&events, &recorder, options);
  std::string url = server.Url();
  url.insert(url.find("//") + 2, "admin:s3cret@");
  connection->SetURL(url);
  connection->SetLog([this](const std::string& line) { log.push_back(line); });
  connection->Start();
  const std::string boundary(71, 'b');
  Feed(PartHead(boundary, 1) + "x\r\n" + PartHead(boundary, 1));
  EXPECT_TRUE(PumpOnce().empty());
  EXPECT_TRUE(PumpOnce().empty());
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("boundary is longer than 70 characters"), std::string::npos) << log[0];
  EXPECT_EQ(log[0].find("s3cret"), std::string::npos) << log[0];
  EXPECT_NE(log[0].find("127.0.0.1"), std::string::npos) << log[0];
}

}  // namespace
}  // namespace camera_test
