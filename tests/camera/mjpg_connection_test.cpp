// The Motion-JPEG connection against a real HTTP server on 127.0.0.1: the
// frames of a multipart stream reach the renderer, every one however large
// and however fast the camera sends, and every way a camera can fail ends
// in its state without a crash or unbounded memory.
#include "camera/mjpg_connection.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camera_test_support.h"
#include "support/wait_until.h"

namespace camera_test {
namespace {

using camera::CMJPGConnection;

class RecordedEvents : public camera::IConnectionEvents {
 public:
  void OnStateChanged(int state) override {
    std::lock_guard<std::mutex> guard(lock_);
    states_.push_back(state);
  }
  void OnDataStarted() override { started_.fetch_add(1); }
  void OnData() override { data_.fetch_add(1); }

  std::vector<int> States() const {
    std::lock_guard<std::mutex> guard(lock_);
    return states_;
  }
  int Last() const {
    std::lock_guard<std::mutex> guard(lock_);
    return states_.empty() ? 0 : states_.back();
  }
  int Started() const { return started_.load(); }
  int Data() const { return data_.load(); }

 private:
  mutable std::mutex lock_;
  std::vector<int> states_;
  std::atomic<int> started_{0};
  std::atomic<int> data_{0};
};

CMJPGConnection::Options FastOptions() {
  CMJPGConnection::Options options;
  options.retryPauseMs = 10;
  options.stallTimeoutMs = 300;
  options.maxQueueBytes = 256 * 1024;
  return options;
}

// The renderer's frames as the test sees them: decoded to compare.
std::vector<std::uint16_t> Shown(camera::CRenderer& renderer, int width, int height) {
  std::vector<std::uint16_t> pixels(static_cast<size_t>(width) * height, 0);
  camera::Rgb565Surface surface{reinterpret_cast<std::uint8_t*>(pixels.data()), width * 2, width, height};
  renderer.Draw(surface, {0, 0, width, height});
  return pixels;
}

// The events as the control takes them: a data event stands for every
// burst since the parser last ran (the control's loop wakes once for
// them), and the parser runs on it and on a 50 ms tick.
class ControlLoop : public camera::IConnectionEvents {
 public:
  void OnStateChanged(int) override {}
  void OnDataStarted() override {}
  void OnData() override {
    {
      std::lock_guard<std::mutex> guard(lock_);
      data_ = true;
    }
    wake_.notify_one();
  }
  // Runs the parser as the control would until `done` holds (bounded).
  bool RunUntil(CMJPGConnection& connection, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      {
        std::unique_lock<std::mutex> hold(lock_);
        wake_.wait_for(hold, std::chrono::milliseconds(50), [&] { return data_; });
        data_ = false;
      }
      // A run that stopped at its bound goes on at once.
      if (connection.Pump()) OnData();
    }
    return true;
  }

 private:
  std::mutex lock_;
  std::condition_variable wake_;
  bool data_ = false;
};

// What a connection's reader thread hands over, in order.
template <typename T>
class Handed {
 public:
  void Add(T item) {
    std::lock_guard<std::mutex> guard(lock_);
    items_.push_back(std::move(item));
  }
  std::vector<T> All() const {
    std::lock_guard<std::mutex> guard(lock_);
    return items_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<T> items_;
};

// Every frame handed over.
class FrameRecorder : public camera::IFrameSink {
 public:
  bool SetImage(camera::Frame frame) override {
    frames_.Add(std::move(frame));
    return true;
  }
  std::vector<camera::Frame> Frames() const { return frames_.All(); }

 private:
  Handed<camera::Frame> frames_;
};

// The lines a connection logs. (Made before the connection, they outlive
// it: it may log until it ends.)
class LoggedLines {
 public:
  void Attach(camera::CMJPGConnection& connection) {
    connection.SetLog([this](const std::string& line) { lines_.Add(line); });
  }
  std::vector<std::string> Lines() const { return lines_.All(); }

 private:
  Handed<std::string> lines_;
};

// A connection on the control's loop to a server that sends `reply` and
// then holds the line, its frames recorded and its lines logged, started.
struct HeldStream {
  explicit HeldStream(std::string reply)
      : server([reply](int fd, HttpServer& s) {
          HttpServer::Send(fd, reply);
          s.Hold(fd);
        }) {
    log.Attach(connection);
    connection.SetURL(server.Url());
    connection.Start();
  }
  HttpServer server;
  ControlLoop loop;
  FrameRecorder recorder;
  LoggedLines log;
  CMJPGConnection connection{&loop, &recorder, FastOptions()};
};

TEST(MjpgConnection, FramesOfEachSubsamplingArriveInOrder) {
  const std::string boundary = "lumivaneframe";
  std::vector<std::vector<std::uint8_t>> frames = {EncodeJpeg(64, 48, Subsampling::k420, 1),
                                                   EncodeJpeg(64, 48, Subsampling::k422, 2),
                                                   EncodeJpeg(64, 48, Subsampling::k444, 3)};
  HttpServer server([&](int fd, HttpServer& s) {
    std::string body = StreamHeaders(boundary);
    for (const auto& frame : frames) body += Part(boundary, frame);
    // The part after the last frame ends the last frame's region.
    body += "--" + boundary + "\r\nContent-Type: image/jpeg\r\n\r\n";
    HttpServer::Send(fd, body);
    s.Hold(fd);
  });
  RecordedEvents events;
  FrameRecorder recorder;
  CMJPGConnection connection(&events, &recorder, FastOptions());
  connection.SetURL(server.Url());
  ASSERT_TRUE(connection.Start());
  ASSERT_TRUE(test_support::WaitUntil([&] {
    connection.Pump();
    return recorder.Frames().size() >= frames.size();
  }));
  EXPECT_EQ(events.Started(), 1);
  EXPECT_EQ(events.Last(), camera::kStateStreaming);

  const std::vector<camera::Frame> got = recorder.Frames();
  ASSERT_EQ(got.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    camera::CRenderer renderer;
    renderer.SetImage(got[i]);
    int width = 0, height = 0;
    EXPECT_EQ(Shown(renderer, 64, 48), ReferenceDecode(frames[i], &width, &height));
  }
  EXPECT_EQ(connection.Boundary(), "--" + boundary);
  EXPECT_NE(server.LastRequest().find("User-Agent: Lumivane\r\n"), std::string::npos);

  EXPECT_FALSE(connection.Stop());
  EXPECT_EQ(connection.GetState(), camera::kStateStopped);
  EXPECT_EQ(events.Last(), camera::kStateStopped);
}

// Credentials in the URL answer the camera's challenge in the scheme it
// asks for, basic or digest (which never sends the password), and the
// stream comes once they are taken.
TEST(MjpgConnection, CredentialsInTheUrlAnswerTheCamerasChallenge) {
  struct Case {
    const char* challenge;
    const char* answer;  // how the request that is let through begins its authorisation
  };
  const Case cases[] = {
      {"Basic realm=\"camera\"", "Authorization: Basic dXNlcjpwdw==\r\n"},
      {"Digest realm=\"camera\", nonce=\"5ca1ab1e\", qop=\"auth\"",
       "Authorization: Digest username=\"user\""},
  };
  const std::vector<std::uint8_t> jpeg = EncodeJpeg(32, 24, Subsampling::k420);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.challenge);
    std::atomic<int> refused{0};
    HttpServer server([&](int fd, HttpServer& s) {
      if (s.LastRequest().find(c.answer) == std::string::npos) {
        refused.fetch_add(1);
        HttpServer::Send(fd,
                         std::string("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: ") + c.challenge +
                             "\r\nContent-Type: text/html\r\nContent-Length: 6\r\nConnection: close\r\n\r\n"
                             "denied");
        return;
      }
      HttpServer::Send(fd, StreamHeaders("b") + Part("b", jpeg) + PartHead("b", 0));
      s.Hold(fd);
    });
    RecordedEvents events;
    FrameRecorder recorder;
    CMJPGConnection connection(&events, &recorder, FastOptions());
    std::string url = server.Url();
    url.insert(url.find("127.0.0.1"), "user:pw@");
    connection.SetURL(url);
    ASSERT_TRUE(connection.Start());
    EXPECT_TRUE(test_support::WaitUntil([&] {
      connection.Pump();
      return !recorder.Frames().empty();
    })) << server.LastRequest();
    EXPECT_EQ(events.Last(), camera::kStateStreaming);
    // The first request carries no credentials: a camera hears them only
    // in the scheme it asks for.
    EXPECT_EQ(refused.load(), 1);
    if (std::string(c.challenge).rfind("Digest", 0) == 0) {
      EXPECT_EQ(server.LastRequest().find("Basic"), std::string::npos) << server.LastRequest();
    }
    connection.Stop();
  }
}

// Every way a camera can fail is followed by a new open after a pause:
// pauses that double while the opens come to nothing, and start over
// after a stream that brought bytes. Each failed open passes through
// "failed" on its way to "retrying". Only a stream that can never be
// shown (a boundary longer than a boundary may be) ends the reader.
TEST(MjpgConnection, FailuresAreOpenedAgainAfterAPause) {
  struct Case {
    const char* name;
    std::function<void(int, HttpServer&)> serve;  // none: nobody listens
    std::vector<int> pauses;                      // the first three
    bool opensFail;                               // "failed" before "retrying"
  };
  const std::vector<std::uint8_t> jpeg = EncodeJpeg(32, 32, Subsampling::k420);
  const std::vector<int> growing = {500, 1000, 2000};
  const Case cases[] = {
      {"text reply",
       [](int fd, HttpServer&) {
         HttpServer::Send(fd, "HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\n\r\n<html>no</html>");
       },
       growing, true},
      {"refused", nullptr, growing, true},
      {"stalled after the headers",
       [](int fd, HttpServer& s) {
         HttpServer::Send(fd, StreamHeaders("b"));
         s.Hold(fd);
       },
       growing, false},
      {"stream ends",
       [&](int fd, HttpServer&) { HttpServer::Send(fd, StreamHeaders("b") + Part("b", jpeg)); },
       {500, 500, 500},
       false},
      {"stalled after a frame",
       [&](int fd, HttpServer& s) {
         HttpServer::Send(fd, StreamHeaders("b") + Part("b", jpeg));
         s.Hold(fd);
       },
       {500, 500, 500},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<HttpServer> server;
    std::string url;
    if (!c.serve) {
      // A port that was just free: nobody listens there.
      HttpServer gone([](int, HttpServer&) {});
      url = gone.Url();
    } else {
      server = std::make_unique<HttpServer>(c.serve);
      url = server->Url();
    }
    auto pauses = std::make_shared<Handed<int>>();
    CMJPGConnection::Options options = FastOptions();
    options.retryPauseMs = 500;  // waited for by the test's wait, at once
    options.retryWait = [pauses](int ms, const std::function<bool()>&) { pauses->Add(ms); };
    RecordedEvents events;
    camera::CRenderer renderer;
    CMJPGConnection connection(&events, &renderer, options);
    connection.SetURL(url);
    connection.Start();
    ASSERT_TRUE(test_support::WaitUntil([&] {
      connection.Pump();
      return pauses->All().size() >= 3;
    }));
    connection.Stop();
    const std::vector<int> waited = pauses->All();
    EXPECT_EQ(std::vector<int>(waited.begin(), waited.begin() + 3), c.pauses);
    if (server) {
      EXPECT_GE(server->Connections(), 3);
    }
    // The states up to the second pause: the start, then the first
    // attempt's end, then the second's.
    std::vector<int> expected = {camera::kStateStarting};
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (c.opensFail) {
        expected.push_back(camera::kStateFailed);
      } else {
        expected.push_back(camera::kStateStreaming);
      }
      expected.push_back(camera::kStateRetrying);
    }
    const std::vector<int> states = events.States();
    ASSERT_GE(states.size(), expected.size());
    EXPECT_EQ(std::vector<int>(states.begin(), states.begin() + static_cast<long>(expected.size())),
              expected);
    EXPECT_EQ(events.Last(), camera::kStateStopped);
  }
}

// A stream whose parts can never be cut (a boundary longer than a
// boundary may be) ends the reader: no new open would do better.
TEST(MjpgConnection, AStreamThatCanNeverBeShownIsNotOpenedAgain) {
  const std::string longBoundary(300, 'b');
  const std::vector<std::uint8_t> jpeg = EncodeJpeg(32, 32, Subsampling::k420);
  HttpServer server([&](int fd, HttpServer& s) {
    HttpServer::Send(fd, StreamHeaders(longBoundary) + Part(longBoundary, jpeg));
    s.Hold(fd);
  });
  RecordedEvents events;
  camera::CRenderer renderer;
  CMJPGConnection connection(&events, &renderer, FastOptions());
  connection.SetURL(server.Url());
  connection.Start();
  ASSERT_TRUE(test_support::WaitUntil([&] {
    connection.Pump();
    return !camera::IsActive(connection.GetState());
  })) << "last state "
      << events.Last();
  connection.Stop();
  EXPECT_EQ(events.Last(), camera::kStateClosed);
  EXPECT_EQ(server.Connections(), 1);
}

// A Stop while the reader waits out a long pause ends the wait at once.
TEST(MjpgConnection, StopEndsAPauseBeforeTheNextOpen) {
  std::string url;
  {
    HttpServer gone([](int, HttpServer&) {});
    url = gone.Url();
  }
  CMJPGConnection::Options options;
  options.retryPauseMs = options.maxRetryPauseMs = 600000;
  RecordedEvents events;
  camera::CRenderer renderer;
  CMJPGConnection connection(&events, &renderer, options);
  connection.SetURL(url);
  connection.Start();
  ASSERT_TRUE(test_support::WaitUntil([&] { return connection.GetState() == camera::kStateRetrying; }));
  auto stopped = std::async(std::launch::async, [&] { return connection.Stop(); });
  EXPECT_TRUE(test_support::WaitUntil(
      [&] { return stopped.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_FALSE(stopped.get());
  EXPECT_EQ(connection.GetState(), camera::kStateStopped);
}

// The sizes of a 720p, a 1080p and a 4K camera's frames, sent as fast as
// the loopback takes them: every frame reaches the renderer whole and in
// order, and the parser looks at each byte at most twice. A parser that
// is behind holds the reader back rather than losing what it has not
// looked at yet.
TEST(MjpgConnection, LargeFramesAreEveryOneDelivered) {
  const std::string boundary = "lumivaneframe";
  const std::vector<std::uint8_t> picture = EncodeJpeg(64, 48, Subsampling::k420);
  std::vector<std::vector<std::uint8_t>> frames;
  unsigned seed = 0;
  for (const size_t size : {320u * 1024, 660u * 1024, 2400u * 1024}) {
    for (int i = 0; i < 4; ++i) frames.push_back(PadJpeg(picture, size, ++seed));
  }
  size_t sent = 0;
  HttpServer server([&](int fd, HttpServer& s) {
    if (!HttpServer::Send(fd, StreamHeaders(boundary))) return;
    for (const auto& frame : frames) {
      const std::string part = Part(boundary, frame);
      if (!HttpServer::Send(fd, part)) return;
      sent += part.size();
    }
    // The head after the last frame ends it.
    HttpServer::Send(fd, PartHead(boundary, 0));
    s.Hold(fd);
  });
  ControlLoop loop;
  FrameRecorder recorder;
  CMJPGConnection connection(&loop, &recorder);  // the control's limits
  connection.SetURL(server.Url());
  connection.Start();
  ASSERT_TRUE(loop.RunUntil(connection, [&] { return recorder.Frames().size() >= frames.size(); }))
      << recorder.Frames().size() << " of " << frames.size() << " frames";
  const std::vector<camera::Frame> got = recorder.Frames();
  ASSERT_EQ(got.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_GE(got[i]->size(), frames[i].size());
    EXPECT_TRUE(std::equal(frames[i].begin(), frames[i].end(), got[i]->begin()))
        << "frame " << i << " differs";
  }
  EXPECT_FALSE(connection.FramesMissing());
  EXPECT_LE(connection.Queue().BytesExamined(), 2 * static_cast<long long>(sent));
  connection.Stop();
}

// A 4K camera at its best quality sends frames of more than 4 MB: the
// queue takes two of them (and more) before the parser has looked at any,
// so a parser that is a frame behind loses nothing, and every one is
// handed on whole and shown.
TEST(MjpgConnection, FramesOfA4KCameraAtItsBestQualityAreShown) {
  const std::vector<std::uint8_t> frame = EncodeNoisyJpeg(3840, 2160, 26, 95);
  ASSERT_GT(frame.size(), 4600u * 1000);
  const std::string part = Part("b", frame);
  HttpServer server([&](int fd, HttpServer& s) {
    if (!HttpServer::Send(fd, StreamHeaders("b") + part + part + part + PartHead("b", 0))) return;
    s.Hold(fd);
  });
  ControlLoop loop;
  FrameRecorder recorder;
  LoggedLines log;
  CMJPGConnection connection(&loop, &recorder);  // the control's limits
  log.Attach(connection);
  connection.SetURL(server.Url());
  connection.Start();
  // Not a byte looked at yet: the queue holds them all. The wait is as
  // long as the loop's below: 14 MB through a sanitizer's reader on a
  // loaded machine can take longer than the usual bound, and a stream
  // taken for stalled meanwhile is opened again and brings all three anew.
  ASSERT_TRUE(test_support::WaitUntil(
      [&] { return connection.Queue().GetSize() >= static_cast<int>(3 * part.size()); },
      std::chrono::seconds(120)))
      << connection.Queue().GetSize() << " bytes held";
  ASSERT_TRUE(loop.RunUntil(connection, [&] { return recorder.Frames().size() >= 3; }));
  connection.Stop();
  for (const camera::Frame& got : recorder.Frames())
    EXPECT_TRUE(got->size() >= frame.size() && std::equal(frame.begin(), frame.end(), got->begin()));
  // No frame was dropped as too large. (A machine slow enough to take
  // longer than the stream may go without a frame to bring the three, which
  // the parser only looks at once they are all held, says that, and no
  // more.)
  for (const std::string& line : log.Lines())
    EXPECT_EQ(line.find("they are dropped"), std::string::npos) << line;
  camera::CRenderer renderer;
  renderer.SetImage(recorder.Frames().back());
  const std::vector<std::uint16_t> shown = Shown(renderer, 160, 120);
  int width = 0, height = 0;
  const std::vector<std::uint16_t> whole = ReferenceDecode(frame, &width, &height);
  for (int y = 0; y < 120; ++y) {
    ASSERT_TRUE(std::equal(shown.begin() + y * 160, shown.begin() + (y + 1) * 160,
                           whole.begin() + static_cast<long>(y) * width))
        << "row " << y;
  }
}

// A stream that gives no frame (no boundary at all, or frames larger than
// the queue may hold) keeps its memory bounded: the queue is dropped once
// the parser has looked at all of it in vain, the connection says the
// stream yields no frame, and a log line says so once. A frame that comes
// afterwards is shown again.
TEST(MjpgConnection, AStreamThatYieldsNoFrameKeepsItsMemoryBoundedAndSaysSo) {
  const std::vector<std::uint8_t> picture = EncodeJpeg(32, 32, Subsampling::k420);
  const std::vector<std::uint8_t> huge = PadJpeg(picture, 600 * 1024, 7);
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"no boundary", "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n" +
                          std::string(2 * 1024 * 1024, 'x')},
      {"frames larger than the queue",
       StreamHeaders("b") + Part("b", huge) + Part("b", huge) + Part("b", picture) + PartHead("b", 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The line comes from the reader's thread, just after it marks the
    // frames missing: the test waits for both.
    HeldStream stream(c.body);
    int largest = 0;
    const bool framed = std::string(c.name) != "no boundary";
    ASSERT_TRUE(stream.loop.RunUntil(stream.connection, [&] {
      largest = std::max(largest, stream.connection.Queue().GetSize());
      return (framed ? !stream.recorder.Frames().empty() : stream.connection.FramesMissing()) &&
             !stream.log.Lines().empty();
    }));
    EXPECT_LE(largest, FastOptions().maxQueueBytes);
    const std::vector<std::string> got = stream.log.Lines();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find("no frame"), std::string::npos) << got[0];
    if (framed) {
      // The small frame after the large ones.
      ASSERT_EQ(stream.recorder.Frames().size(), 1u);
      EXPECT_TRUE(std::equal(picture.begin(), picture.end(), stream.recorder.Frames()[0]->begin()));
      EXPECT_FALSE(stream.connection.FramesMissing());
    }
    stream.connection.Stop();
    // A stopped camera holds no more of its queue than a new one.
    EXPECT_EQ(stream.connection.Queue().HeldBytes(),
              camera::CBlockQueue::kInitialBlocks * camera::CBlockQueue::kBlockSize);
  }
}

// A stream that brings bytes but no whole frame (a part that never ends,
// or a camera that trickles a byte a second) says so once it has been open
// for the no-frame time without one, and once it has gone as long since
// its last frame; the next frame clears it. One log line each time.
TEST(MjpgConnection, AStreamWithoutAFrameForLongSaysSo) {
  const std::vector<std::uint8_t> picture = EncodeJpeg(32, 32, Subsampling::k420);
  const std::string part = Part("b", picture);
  std::atomic<bool> release{false};
  HttpServer server([&](int fd, HttpServer& s) {
    if (!HttpServer::Send(fd, StreamHeaders("b") + part.substr(0, part.size() / 2))) return;
    while (!release.load() && !s.Stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    HttpServer::Send(fd, part.substr(part.size() / 2) + PartHead("b", 0));
    s.Hold(fd);
  });
  CMJPGConnection::Options options = FastOptions();
  options.stallTimeoutMs = 60000;  // the bytes stop on the real clock
  ControlLoop loop;
  FrameRecorder recorder;
  LoggedLines log;
  CMJPGConnection connection(&loop, &recorder, options);
  log.Attach(connection);
  auto now = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
  connection.SetClock([&] { return now; });
  connection.SetURL(server.Url());
  connection.Start();
  ASSERT_TRUE(loop.RunUntil(connection, [&] {
    return connection.GetState() == camera::kStateStreaming && connection.Queue().GetSize() > 0;
  }));
  // `after` past the open, or past the last frame.
  const auto missingAfter = [&](std::chrono::milliseconds after) {
    now += after;
    connection.Pump();
    return connection.FramesMissing();
  };
  const auto limit = std::chrono::milliseconds(options.noFrameTimeoutMs);
  EXPECT_FALSE(missingAfter(limit - std::chrono::milliseconds(100)));
  EXPECT_TRUE(missingAfter(std::chrono::milliseconds(100))) << "open for the no-frame time";
  EXPECT_TRUE(missingAfter(limit));
  const std::vector<std::string> lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("no frame in 5 s"), std::string::npos) << lines[0];

  release.store(true);
  ASSERT_TRUE(loop.RunUntil(connection, [&] { return !recorder.Frames().empty(); }));
  EXPECT_FALSE(connection.FramesMissing()) << "a frame clears it";
  EXPECT_FALSE(missingAfter(limit - std::chrono::milliseconds(100)));
  EXPECT_TRUE(missingAfter(std::chrono::milliseconds(100))) << "the no-frame time past the last frame";
  EXPECT_EQ(log.Lines().size(), 2u);
  connection.Stop();
}

// The parts' boundary is the one the reply's Content-Type gives: a
// preamble line that begins with "--", or parts with another boundary
// before the header's (however many), no longer make the parser learn a
// boundary the stream then leaves (which cost a queue's worth of stream
// before frames came again). Without a boundary in the header it is
// learnt from the stream. Parts that do not begin with the header's
// boundary for a queue's worth are told of in a log line.
TEST(MjpgConnection, ThePartsBoundaryIsTheOneTheHeaderGives) {
  std::vector<std::vector<std::uint8_t>> jpegs;
  for (int i = 0; i < 4; ++i) jpegs.push_back(EncodeJpeg(32, 32, Subsampling::k420, i));
  const auto parts = [&](const std::string& boundary, int from, int to) {
    std::string body;
    for (int i = from; i < to; ++i) body += Part(boundary, jpegs[static_cast<size_t>(i)]);
    return body;
  };
  // More than a queue's worth of parts (FastOptions).
  std::string otherParts;
  while (otherParts.size() < 600 * 1024) otherParts += parts("other", 0, 1);
  const struct {
    const char* name;
    std::string type;
    std::string body;
    std::vector<int> frames;  // the frames (of jpegs) that reach the renderer, last ones first
    const char* logged;       // what the log line on the header says, if any
  } cases[] = {
      {"a preamble line beginning with \"--\"",
       "multipart/x-mixed-replace; boundary=frame",
       "--preamble of the camera\r\n\r\n" + parts("frame", 0, 3) + PartHead("frame", 0),
       {0, 1, 2},
       nullptr},
      {"parts with another boundary first",
       "multipart/x-mixed-replace; boundary=frame",
       parts("other", 0, 2) + parts("frame", 2, 4) + PartHead("frame", 0),
       {2, 3},
       nullptr},
      // Cameras that write the boundary in the header as their parts begin.
      {"the header's boundary with its hyphens",
       "multipart/x-mixed-replace;boundary=--frame",
       parts("frame", 0, 2) + PartHead("frame", 0),
       {0, 1},
       nullptr},
      {"a quoted boundary",
       "multipart/x-mixed-replace; BOUNDARY=\"my frame\"; charset=x",
       parts("my frame", 0, 2) + PartHead("my frame", 0),
       {0, 1},
       nullptr},
      {"no boundary in the header",
       "multipart/x-mixed-replace",
       parts("frame", 0, 2) + PartHead("frame", 0),
       {0, 1},
       nullptr},
      {"more than a queue's worth of parts with another boundary first",
       "multipart/x-mixed-replace; boundary=frame",
       otherParts + parts("frame", 2, 4) + PartHead("frame", 0),
       {2, 3},
       "its parts do not begin with the boundary its header gives (frame)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeldStream stream("HTTP/1.0 200 OK\r\nContent-Type: " + c.type + "\r\n\r\n" + c.body);
    // The last frame's region ends with the stream's last part head.
    const std::vector<std::uint8_t>& last = jpegs[static_cast<size_t>(c.frames.back())];
    ASSERT_TRUE(stream.loop.RunUntil(stream.connection, [&] {
      const std::vector<camera::Frame> got = stream.recorder.Frames();
      return !got.empty() && std::equal(last.begin(), last.end(), got.back()->begin());
    }));
    stream.connection.Stop();
    const std::vector<camera::Frame> got = stream.recorder.Frames();
    ASSERT_EQ(got.size(), c.frames.size());
    for (size_t i = 0; i < got.size(); ++i) {
      const std::vector<std::uint8_t>& jpeg = jpegs[static_cast<size_t>(c.frames[i])];
      EXPECT_TRUE(got[i]->size() >= jpeg.size() && std::equal(jpeg.begin(), jpeg.end(), got[i]->begin()))
          << "frame " << i;
    }
    const std::vector<std::string> lines = stream.log.Lines();
    if (c.logged) {
      // Beside the line about the queue's worth dropped: the reader's
      // thread tells of the one and the parser of the other, in either
      // order.
      ASSERT_EQ(lines.size(), 2u);
      const bool dropFirst = lines[0].find("no frame in") != std::string::npos;
      EXPECT_NE(lines[dropFirst ? 0 : 1].find("no frame in"), std::string::npos) << lines[0] << "\n"
                                                                                 << lines[1];
      EXPECT_NE(lines[dropFirst ? 1 : 0].find(c.logged), std::string::npos) << lines[0] << "\n" << lines[1];
    } else {
      EXPECT_TRUE(lines.empty()) << lines.front();
    }
  }
}

// A stream that ends with frames the parser has not cut yet (a camera
// that sends a few and restarts) has every one of them handed on before
// its bytes are dropped for the next open.
TEST(MjpgConnection, FramesThatCameBeforeTheStreamEndedAreHandedOn) {
  std::vector<std::vector<std::uint8_t>> jpegs;
  for (int i = 0; i < 3; ++i) jpegs.push_back(EncodeJpeg(32, 32, Subsampling::k420, i));
  HttpServer server([&](int fd, HttpServer& s) {
    // The first open brings the frames and ends; the camera is away then.
    if (s.Connections() > 1) return;
    std::string reply = StreamHeaders("b");
    for (const auto& jpeg : jpegs) reply += Part("b", jpeg);
    HttpServer::Send(fd, reply + PartHead("b", 0));
  });
  CMJPGConnection::Options options = FastOptions();
  options.stallTimeoutMs = 60000;
  options.retryWait = [](int, const std::function<bool()>&) {};  // at once
  ControlLoop loop;
  FrameRecorder recorder;
  CMJPGConnection connection(&loop, &recorder, options);
  connection.SetURL(server.Url());
  connection.Start();
  // The stream has ended before the parser has run at all.
  ASSERT_TRUE(test_support::WaitUntil([&] { return connection.GetState() == camera::kStateRetrying; }));
  EXPECT_TRUE(test_support::WaitUntil([&] {
    connection.Pump();
    return recorder.Frames().size() >= jpegs.size();
  }));
  connection.Stop();
  const std::vector<camera::Frame> got = recorder.Frames();
  ASSERT_EQ(got.size(), jpegs.size());
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_TRUE(std::equal(jpegs[i].begin(), jpegs[i].end(), got[i]->begin())) << "frame " << i;
}

// A camera whose stream never matches its header's boundary, and ends
// each time after more than a queue's worth, is opened again and again:
// the log says so once, not at each open (a line a second for as long as
// the camera is on the page).
TEST(MjpgConnection, AStreamOpenedAgainIsToldAboutOnce) {
  const std::vector<std::uint8_t> jpeg = EncodeJpeg(32, 32, Subsampling::k420);
  std::string otherParts;
  while (otherParts.size() < 300 * 1024) otherParts += Part("other", jpeg);
  HttpServer server([&](int fd, HttpServer&) { HttpServer::Send(fd, StreamHeaders("frame") + otherParts); });
  CMJPGConnection::Options options = FastOptions();
  options.retryWait = [](int, const std::function<bool()>&) {};  // at once
  ControlLoop loop;
  FrameRecorder recorder;
  LoggedLines log;
  CMJPGConnection connection(&loop, &recorder, options);
  log.Attach(connection);
  connection.SetURL(server.Url());
  connection.Start();
  ASSERT_TRUE(loop.RunUntil(connection, [&] { return server.Connections() >= 6; }));
  connection.Stop();
  int told = 0;
  for (const std::string& line : log.Lines())
    told += line.find("its parts do not begin with the boundary") != std::string::npos;
  EXPECT_EQ(told, 1);
}

// A parser that has used up its part of the UI thread is not woken for
// each burst the reader brings (which would cost the UI thread as much as
// the parsing it waits with); its next run comes with the control's tick,
// and once it has time again the bursts wake it as before.
TEST(MjpgConnection, AParserThatUsedUpItsPartIsNotWokenForEachBurst) {
  // The server sends bursts up to what the test allows, so that however
  // slowly the test runs the queue never reaches its bound, where the
  // reader would stop bringing bursts.
  std::atomic<long long> sent{0};
  std::atomic<long long> allowed{64 * 1024};
  HttpServer server([&](int fd, HttpServer& s) {
    if (!HttpServer::Send(fd, StreamHeaders("b") + PartHead("b", 0))) return;
    std::string flood;
    while (flood.size() < 8192) flood += "--b\r\n";
    while (!s.Stopping()) {
      if (sent.load() < allowed.load()) {
        if (!HttpServer::Send(fd, flood)) return;
        sent.fetch_add(static_cast<long long>(flood.size()));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  RecordedEvents events;
  FrameRecorder recorder;
  CMJPGConnection::Options options;
  options.stallTimeoutMs = 60000;
  CMJPGConnection connection(&events, &recorder, options);
  // Each run takes 5 ms of the thread's processor time and 5 ms on the
  // parser's clock, and so does the time between two: half the time,
  // twice its part.
  auto now = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
  std::mutex clockLock;
  connection.SetClock([&] {
    std::lock_guard<std::mutex> guard(clockLock);
    return now += std::chrono::milliseconds(5);
  });
  std::chrono::nanoseconds cpu{0};
  connection.SetCpuClock([&] { return cpu += std::chrono::milliseconds(5); });
  connection.SetURL(server.Url());
  connection.Start();
  ASSERT_TRUE(test_support::WaitUntil([&] { return sent.load() >= allowed.load(); }));
  for (int run = 0; run < 40; ++run) connection.Pump();

  // The reader goes on bringing bursts; none wakes the parser (once a
  // burst it was telling of meanwhile is told: the next has come).
  int held = connection.Queue().GetSize();
  allowed += 32 * 1024;
  ASSERT_TRUE(test_support::WaitUntil([&] { return connection.Queue().GetSize() > held + 16 * 1024; }));
  const int woken = events.Data();
  held = connection.Queue().GetSize();
  allowed += 256 * 1024;
  ASSERT_TRUE(test_support::WaitUntil([&] { return connection.Queue().GetSize() > held + 128 * 1024; }));
  EXPECT_EQ(events.Data(), woken);

  // Time has passed: the next run parses, and the bursts wake it again.
  {
    std::lock_guard<std::mutex> guard(clockLock);
    now += std::chrono::seconds(2);
  }
  const long long examined = connection.Queue().BytesExamined();
  connection.Pump();
  EXPECT_GT(connection.Queue().BytesExamined(), examined);
  allowed += 64 * 1024;
  EXPECT_TRUE(test_support::WaitUntil([&] { return events.Data() > woken; }));
  connection.Stop();
}

// A camera that sends its stream a byte per TCP segment is read and
// parsed in larger pieces: after a read of a few bytes the reader lets more
// pile up for smallReadPauseMs before it reads again, so the UI thread is
// woken far less often than once a byte (it was woken, and parsed, for
// every byte: a whole core for 7 kB/s). Every frame still arrives.
TEST(MjpgConnection, AStreamInTinySegmentsIsParsedInLargerPieces) {
  std::string body;
  std::vector<std::vector<std::uint8_t>> frames;
  for (int i = 0; i < 3; ++i) {
    frames.push_back(EncodeJpeg(32, 32, Subsampling::k420, i));
    body += Part("b", frames.back());
  }
  body += PartHead("b", 0);
  HttpServer server([&](int fd, HttpServer& s) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (!HttpServer::Send(fd, StreamHeaders("b"))) return;
    for (size_t i = 0; i < body.size() && !s.Stopping(); ++i) {
      if (!HttpServer::Send(fd, body.substr(i, 1))) return;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    s.Hold(fd);
  });
  RecordedEvents events;
  FrameRecorder recorder;
  CMJPGConnection connection(&events, &recorder, FastOptions());
  connection.SetURL(server.Url());
  const auto started = std::chrono::steady_clock::now();
  connection.Start();
  ASSERT_TRUE(test_support::WaitUntil([&] {
    connection.Pump();
    return recorder.Frames().size() >= frames.size();
  }));
  // However long the camera took (the machine may be busy), the reader
  // woke the parser at most once per pause.
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  EXPECT_LE(events.Data(), took.count() / FastOptions().smallReadPauseMs + 2)
      << body.size() << " bytes in " << took.count() << " ms";
  const std::vector<camera::Frame> got = recorder.Frames();
  for (size_t i = 0; i < frames.size(); ++i)
    EXPECT_TRUE(std::equal(frames[i].begin(), frames[i].end(), got[i]->begin())) << "frame " << i;
  connection.Stop();
}

// Stop's state is final: a reader that is changing the state just then
// (here one that fails its opens as fast as it can) cannot overwrite it,
// so the next Start always starts again.
TEST(MjpgConnection, StopsStateIsFinalWhateverTheReaderIsDoing) {
  std::string url;
  {
    HttpServer gone([](int, HttpServer&) {});
    url = gone.Url();  // nobody listens there now
  }
  CMJPGConnection::Options options;
  options.retryPauseMs = 0;
  options.maxAttempts = 1 << 30;
  RecordedEvents events;
  camera::CRenderer renderer;
  CMJPGConnection connection(&events, &renderer, options);
  connection.SetURL(url);
  int overwritten = 0;
  for (int i = 0; i < 200; ++i) {
    connection.Start();
    // The reader is failing its opens, one state change after another.
    const size_t seen = events.States().size();
    ASSERT_TRUE(test_support::WaitUntil([&] { return events.States().size() > seen + 4; }));
    EXPECT_FALSE(connection.Stop());
    if (connection.GetState() != camera::kStateStopped || events.Last() != camera::kStateStopped)
      ++overwritten;
  }
  EXPECT_EQ(overwritten, 0) << "stops whose state the reader overwrote";
}

TEST(MjpgConnection, StartAfterStopResumesWithTheCurrentUrl) {
  const std::vector<std::uint8_t> jpeg = EncodeJpeg(32, 32, Subsampling::k444);
  auto serve = [&](int fd, HttpServer& s) {
    HttpServer::Send(fd, StreamHeaders("b") + Part("b", jpeg) + Part("b", jpeg));
    s.Hold(fd);
  };
  HttpServer first(serve);
  HttpServer second(serve);
  RecordedEvents events;
  camera::CRenderer renderer;
  CMJPGConnection connection(&events, &renderer, FastOptions());
  connection.SetURL(first.Url());
  connection.Start();
  ASSERT_TRUE(test_support::WaitUntil([&] { return connection.GetState() == camera::kStateStreaming; }));
  connection.Stop();
  EXPECT_EQ(connection.GetState(), camera::kStateStopped);

  connection.SetURL(second.Url());
  connection.Start();
  ASSERT_TRUE(test_support::WaitUntil([&] {
    connection.Pump();
    return renderer.HasNewImage();
  }));
  EXPECT_EQ(second.Connections(), 1);
  EXPECT_EQ(first.Connections(), 1);
}

}  // namespace
}  // namespace camera_test
