// The camera viewer's road: Motion-JPEG frames received from local HTTP
// servers, cut out of the stream, decoded and painted into the control's
// 16-bit surface, and what that costs the page's UI thread. Run it on one
// core (taskset -c 0) for a panel's figure.
//
// BM_CameraFrames: 640 x 480 frames parsed and decoded as fast as they
// come, all on the calling thread (a renderer that decodes in Draw).
// Items per second are frames per second.
//
// BM_BlankLineFlood: the parser's cost on a camera that floods blank lines
// (first argument: the flood's size in bytes) inside a frame (second
// argument 0) or before its first part, where the boundary is learnt (1).
// "longest_run_ms" is the longest single parser run, which the UI thread
// waits for; "runs" how many it took.
//
// BM_OneByteSegments: a camera that sends its stream a byte per TCP
// segment at 7 kB/s: the UI thread's share, the process's, and how often
// the UI thread was woken for data.
//
// BM_CameraStream and BM_UiShare run a page of cameras on the bench's
// thread as the control does on the UI thread: the parser on each data
// event (one for all the bursts since the last; again at once when a run
// stopped at its bound) and on a 50 ms tick, and a repaint of each 480 x
// 360 control (the example project's) when a decoded picture waits (the
// decoder's notice, or the tick). Pictures are decoded on the decoder
// that all cameras share, as the control does, or (BM_UiShare's second
// argument 1) in Draw on the UI thread, as a renderer without a decoder
// does.
//   BM_CameraStream: one camera, frames of the size the first argument
//   gives in kB (320: a 720p picture, 660: 1080p, 2400: 4K, 4700: 4K at a
//   camera's best quality; real pictures, padded to exactly that size), as
//   many a second as the second says.
//   BM_UiShare: real frames made with libjpeg (progressive and baseline,
//   4:4:4 and 4:2:0, Full HD and 720p) at a camera's rate, for one, eight
//   or sixteen cameras (the first argument picks the scenario, named in
//   the label).
// BM_MixedPage: a light camera beside a dense one, and a 4K camera beside
// light ones.
// Counters: "sent", "delivered" (frames handed to the renderers) and
// "drawn" (pictures copied into the controls) in 10 s, for all cameras, and
// "first_drawn" for the first camera alone;
// "ui_share" (the UI thread's CPU time over the run); "process_share"
// (every thread's, the servers' included); "longest_ui_ms" (the longest
// single step of the UI thread); "stop_ms" (the Stops at the end).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "camera/camera_test_support.h"
#include "camera/frame_decoder.h"
#include "camera/mjpg_connection.h"

namespace {

class CountingEvents : public camera::IConnectionEvents {
 public:
  void OnStateChanged(int) override {}
  void OnDataStarted() override {}
  void OnData() override { data.fetch_add(1); }
  std::atomic<int> data{0};
};

double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The events of a page's cameras as the UI thread's loop takes them: a
// data event stands for every burst since the last, a picture event for
// every picture decoded since the last.
class ControlEvents : public camera::IConnectionEvents {
 public:
  void OnStateChanged(int) override {}
  void OnDataStarted() override {}
  void OnData() override { Set(&data); }
  void OnPicture() { Set(&picture); }
  std::mutex lock;
  std::condition_variable wake;
  bool data = false;
  bool picture = false;

 private:
  void Set(bool* what) {
    {
      std::lock_guard<std::mutex> guard(lock);
      *what = true;
    }
    wake.notify_one();
  }
};

void BM_CameraFrames(benchmark::State& state) {
  const std::string boundary = "frame";
  // A few different frames, sent round and round for as long as the
  // benchmark reads.
  std::string parts;
  for (int i = 0; i < 4; ++i)
    parts +=
        camera_test::Part(boundary, camera_test::EncodeJpeg(640, 480, camera_test::Subsampling::k420, i));
  camera_test::HttpServer server([&](int fd, camera_test::HttpServer& s) {
    if (!camera_test::HttpServer::Send(fd, camera_test::StreamHeaders(boundary))) return;
    while (!s.Stopping()) {
      if (!camera_test::HttpServer::Send(fd, parts)) return;
    }
  });
  CountingEvents events;
  camera::CRenderer renderer;
  camera::CMJPGConnection connection(&events, &renderer);
  connection.SetURL(server.Url());
  connection.Start();
  std::vector<std::uint16_t> pixels(640 * 480);
  const camera::Rgb565Surface surface{reinterpret_cast<std::uint8_t*>(pixels.data()), 640 * 2, 640, 480};
  std::int64_t frames = 0;
  for (auto _ : state) {
    // One frame: parse until one is delivered, then paint it.
    while (!renderer.HasNewImage()) {
      if (!camera::IsActive(connection.GetState())) {
        state.SkipWithError("the stream ended");
        return;
      }
      connection.Pump();
    }
    renderer.Draw(surface, {0, 0, 640, 480});
    ++frames;
  }
  connection.Stop();
  state.SetItemsProcessed(frames);
}
BENCHMARK(BM_CameraFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BlankLineFlood(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const bool learning = state.range(1) != 0;
  const std::string flood = camera_test::BlankLineFlood(size);
  CountingEvents events;
  camera::CRenderer renderer;
  double longest = 0;
  int runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    camera::CMJPGConnection connection(&events, &renderer);
    // The flood inside a frame, or before the first part (as after the
    // reader emptied a full queue), where the boundary is learnt.
    if (!learning) {
      camera_test::FeedQueue(connection.Queue(), "--frame\r\nContent-Type: image/jpeg\r\n\r\n");
      connection.Pump();
    }
    camera_test::FeedQueue(connection.Queue(), flood);
    state.ResumeTiming();
    for (bool more = true; more;) {
      const auto start = std::chrono::steady_clock::now();
      more = connection.Pump();
      ++runs;
      const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
      longest = std::max(longest, took.count());
    }
  }
  state.counters["longest_run_ms"] = longest;
  state.counters["runs"] = runs;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}
// The RGB pixels of a width x height picture with some texture, as a
// camera's has, which makes its decoding cost what a camera's does.
std::vector<std::uint8_t> TexturedRgb(int width, int height, int seed) {
  std::vector<std::uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  std::mt19937 noise(static_cast<unsigned>(seed));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      const int n = static_cast<int>(noise() % 48);
      p[0] = static_cast<std::uint8_t>((x * 255 / width + n + seed * 20) & 255);
      p[1] = static_cast<std::uint8_t>((y * 255 / height + n) & 255);
      p[2] = static_cast<std::uint8_t>(((x ^ y) & 255) / 2 + n);
    }
  }
  return rgb;
}

// A picture of the resolution that a camera sending frames of about `kB`
// kilobytes has, with some texture, encoded and brought to exactly `kB`.
std::vector<std::uint8_t> CameraPicture(int kB, int seed) {
  int width = 1280, height = 720, quality = 75;
  if (kB > 1000) {
    width = 3840, height = 2160, quality = 68;
  } else if (kB > 400) {
    width = 1920, height = 1080, quality = 72;
  }
  std::vector<std::uint8_t> jpeg = camera_test::EncodeRgb(TexturedRgb(width, height, seed), width, height,
                                                          camera_test::Subsampling::k420, quality);
  const size_t size = static_cast<size_t>(kB) * 1024;
  return jpeg.size() < size ? camera_test::PadJpeg(jpeg, size, static_cast<unsigned>(seed)) : jpeg;
}

// A camera that sends its stream one byte per TCP segment, 7 kB a second
// (small frames), for 5 s: the share of a core that the reader thread and
// the UI thread (which runs the parser on each data event, as the control
// does) take for it, and the data events the UI thread was woken for.
void BM_OneByteSegments(benchmark::State& state) {
  constexpr int kSeconds = 5;
  constexpr int kBytesPerSecond = 7000;
  const std::string boundary = "lumivaneframe";
  std::string stream;
  for (int i = 0; stream.size() < kSeconds * kBytesPerSecond; ++i)
    stream += camera_test::Part(boundary, camera_test::EncodeJpeg(64, 48, camera_test::Subsampling::k420, i));
  for (auto _ : state) {
    camera_test::HttpServer server([&](int fd, camera_test::HttpServer& s) {
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      if (!camera_test::HttpServer::Send(fd, camera_test::StreamHeaders(boundary))) return;
      const auto start = std::chrono::steady_clock::now();
      for (size_t i = 0; i < stream.size() && !s.Stopping(); ++i) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(1000000 / kBytesPerSecond) * i);
        if (!camera_test::HttpServer::Send(fd, stream.substr(i, 1))) return;
      }
      s.Hold(fd);
    });
    ControlEvents events;
    camera::CRenderer renderer;
    camera::CMJPGConnection connection(&events, &renderer);
    connection.SetURL(server.Url());
    const auto start = std::chrono::steady_clock::now();
    const double uiStart = ThreadCpuSeconds();
    const double processStart = ProcessCpuSeconds();
    connection.Start();
    const auto end = start + std::chrono::seconds(kSeconds);
    int wakes = 0;
    while (std::chrono::steady_clock::now() < end) {
      bool data = false;
      {
        std::unique_lock<std::mutex> hold(events.lock);
        events.wake.wait_until(hold, end, [&] { return events.data; });
        data = std::exchange(events.data, false);
      }
      if (!data) continue;
      ++wakes;
      if (connection.Pump()) events.OnData();
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double ui = ThreadCpuSeconds() - uiStart;
    const double process = ProcessCpuSeconds() - processStart;
    connection.Stop();
    state.counters["ui_share"] = ui / wall;
    state.counters["process_share"] = process / wall;  // the server's thread included
    state.counters["wakes"] = wakes;
    state.counters["delivered"] = static_cast<double>(renderer.FramesReceived());
  }
}
BENCHMARK(BM_OneByteSegments)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

struct PageFigures {
  int sent = 0;
  long long delivered = 0;
  long long drawn = 0;
  long long firstDrawn = 0;  // of the first camera alone
  double uiShare = 0;
  double processShare = 0;
  double longestUiMs = 0;
  double stopMs = 0;
};

// What one camera sends: its parts round and round, `fps` a second.
struct Feed {
  std::vector<std::string> parts;
  int fps = 0;
};

// A camera for each feed, each from a server of its own, sending for
// `seconds`, shown by one page whose UI thread is the calling thread.
PageFigures RunPage(const std::vector<Feed>& feeds, const std::string& boundary, int seconds,
                    bool decodeInDraw) {
  PageFigures figures;
  std::atomic<int> sent{0};
  std::vector<std::unique_ptr<camera_test::HttpServer>> servers;
  const int cameras = static_cast<int>(feeds.size());
  for (int c = 0; c < cameras; ++c) {
    const std::vector<std::string>& parts = feeds[static_cast<size_t>(c)].parts;
    const int fps = feeds[static_cast<size_t>(c)].fps;
    servers.push_back(
        std::make_unique<camera_test::HttpServer>([&, c, fps](int fd, camera_test::HttpServer& s) {
          if (!camera_test::HttpServer::Send(fd, camera_test::StreamHeaders(boundary))) return;
          // The cameras a few milliseconds apart, as real ones are.
          const auto start = std::chrono::steady_clock::now() + std::chrono::milliseconds(7 * c);
          for (int i = 0; i < fps * seconds && !s.Stopping(); ++i) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(1000000 / fps) * i);
            if (!camera_test::HttpServer::Send(fd, parts[static_cast<size_t>(i + c) % parts.size()])) return;
            sent.fetch_add(1);
          }
          // The head after the last frame ends it.
          camera_test::HttpServer::Send(fd, camera_test::PartHead(boundary, 0));
          s.Hold(fd);
        }));
  }
  ControlEvents events;
  std::vector<std::unique_ptr<camera::CRenderer>> renderers;
  std::vector<std::unique_ptr<camera::CMJPGConnection>> connections;
  std::vector<std::vector<std::uint16_t>> pixels;
  for (int c = 0; c < cameras; ++c) {
    if (decodeInDraw) {
      renderers.push_back(std::make_unique<camera::CRenderer>());
    } else {
      renderers.push_back(
          std::make_unique<camera::CRenderer>(camera::FrameDecoder::Shared(), [&] { events.OnPicture(); }));
    }
    connections.push_back(std::make_unique<camera::CMJPGConnection>(&events, renderers.back().get()));
    connections.back()->SetURL(servers[static_cast<size_t>(c)]->Url());
    pixels.emplace_back(480 * 360);
  }
  auto timed = [&](auto&& step) {
    const auto from = std::chrono::steady_clock::now();
    step();
    figures.longestUiMs =
        std::max(figures.longestUiMs,
                 std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from).count());
  };
  auto pump = [&](camera::CMJPGConnection& connection) {
    timed([&] {
      // A run that stopped at its bound goes on at the loop's next turn.
      if (connection.Pump()) events.OnData();
    });
  };
  auto paint = [&] {
    for (int c = 0; c < cameras; ++c) {
      const camera::Rgb565Surface surface{
          reinterpret_cast<std::uint8_t*>(pixels[static_cast<size_t>(c)].data()), 480 * 2, 480, 360};
      if (renderers[static_cast<size_t>(c)]->HasNewImage())
        timed([&] { renderers[static_cast<size_t>(c)]->Draw(surface, {0, 0, 480, 360}); });
    }
  };

  const auto start = std::chrono::steady_clock::now();
  const double uiStart = ThreadCpuSeconds();
  const double processStart = ProcessCpuSeconds();
  for (auto& c : connections) c->Start();
  auto tick = start + std::chrono::milliseconds(50);
  const auto end = start + std::chrono::seconds(seconds) + std::chrono::milliseconds(500);
  while (std::chrono::steady_clock::now() < end) {
    bool data = false;
    bool picture = false;
    {
      std::unique_lock<std::mutex> hold(events.lock);
      events.wake.wait_until(hold, tick, [&] { return events.data || events.picture; });
      data = std::exchange(events.data, false);
      picture = std::exchange(events.picture, false);
    }
    if (data) {
      for (auto& c : connections) pump(*c);
    }
    if (picture) paint();
    if (std::chrono::steady_clock::now() >= tick) {
      tick += std::chrono::milliseconds(50);
      paint();
      for (auto& c : connections) pump(*c);
    }
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  figures.uiShare = (ThreadCpuSeconds() - uiStart) / wall;
  figures.processShare = (ProcessCpuSeconds() - processStart) / wall;
  const auto stopFrom = std::chrono::steady_clock::now();
  for (auto& c : connections) c->Stop();
  figures.stopMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stopFrom).count();
  figures.sent = sent.load();
  for (auto& r : renderers) {
    figures.delivered += r->FramesReceived();
    figures.drawn += r->FramesDecoded();
  }
  figures.firstDrawn = renderers.front()->FramesDecoded();
  return figures;
}

void Report(benchmark::State& state, const PageFigures& figures) {
  state.counters["sent"] = figures.sent;
  state.counters["delivered"] = static_cast<double>(figures.delivered);
  state.counters["drawn"] = static_cast<double>(figures.drawn);
  state.counters["first_drawn"] = static_cast<double>(figures.firstDrawn);
  state.counters["ui_share"] = figures.uiShare;
  state.counters["process_share"] = figures.processShare;
  state.counters["longest_ui_ms"] = figures.longestUiMs;
  state.counters["stop_ms"] = figures.stopMs;
}

void BM_CameraStream(benchmark::State& state) {
  const int kB = static_cast<int>(state.range(0));
  const int fps = static_cast<int>(state.range(1));
  const std::string boundary = "lumivaneframe";
  std::vector<std::string> parts;
  for (int i = 0; i < 4; ++i) parts.push_back(camera_test::Part(boundary, CameraPicture(kB, i)));
  for (auto _ : state) Report(state, RunPage({{parts, fps}}, boundary, 10, false));
}
BENCHMARK(BM_CameraStream)
    ->Args({320, 25})
    ->Args({660, 25})
    ->Args({2400, 25})
    ->Args({2400, 5})
    ->Args({4700, 25})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

struct Scenario {
  const char* name;
  int width;
  int height;
  camera_test::Subsampling subsampling;
  camera_test::Scans scans;
  int fps;
  int cameras;
};

// A width x height picture with some texture (TexturedRgb), encoded at
// quality 80.
std::vector<std::uint8_t> TexturedPicture(int width, int height, camera_test::Subsampling s,
                                          camera_test::Scans scans, int seed) {
  return camera_test::EncodeRgb(TexturedRgb(width, height, seed), width, height, s, 80, scans);
}

const Scenario kScenarios[] = {
    {"1080p progressive 4:4:4, 6 fps", 1920, 1080, camera_test::Subsampling::k444,
     camera_test::Scans::kProgressive, 6, 1},
    {"1080p progressive 4:2:0, 15 fps", 1920, 1080, camera_test::Subsampling::k420,
     camera_test::Scans::kProgressive, 15, 1},
    {"1080p baseline 4:2:0, 10 fps", 1920, 1080, camera_test::Subsampling::k420,
     camera_test::Scans::kSequential, 10, 1},
    {"8 cameras, 720p baseline 4:2:0, 25 fps", 1280, 720, camera_test::Subsampling::k420,
     camera_test::Scans::kSequential, 25, 8},
    {"8 cameras, 1080p progressive 4:2:0, 15 fps", 1920, 1080, camera_test::Subsampling::k420,
     camera_test::Scans::kProgressive, 15, 8},
    {"16 cameras, 720p baseline 4:2:0, 25 fps", 1280, 720, camera_test::Subsampling::k420,
     camera_test::Scans::kSequential, 25, 16},
};

void BM_UiShare(benchmark::State& state) {
  const Scenario& scenario = kScenarios[state.range(0)];
  const bool decodeInDraw = state.range(1) != 0;
  state.SetLabel(std::string(scenario.name) + (decodeInDraw ? ", decoded in Draw" : ""));
  const std::string boundary = "lumivaneframe";
  std::vector<std::string> parts;
  for (int i = 0; i < 4; ++i) {
    parts.push_back(camera_test::Part(
        boundary, TexturedPicture(scenario.width, scenario.height, scenario.subsampling, scenario.scans, i)));
  }
  const std::vector<Feed> feeds(static_cast<size_t>(scenario.cameras), Feed{parts, scenario.fps});
  for (auto _ : state) Report(state, RunPage(feeds, boundary, 10, decodeInDraw));
}
BENCHMARK(BM_UiShare)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0, 1}})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

// Pages of cameras of different weights: the first camera's pictures
// ("first_drawn") beside the others'.
//   0: a 720p baseline camera at 25 fps beside a progressive 4:4:4 Full HD
//      one at 25 fps, whose frames take the decoder many times as long.
//   1: a 4K camera at 25 fps beside seven light ones (160 x 120 at 5 fps),
//      whose parsers leave most of their part of the UI thread unused.
void BM_MixedPage(benchmark::State& state) {
  const std::string boundary = "lumivaneframe";
  auto partsOf = [&](int width, int height, camera_test::Subsampling s, camera_test::Scans scans) {
    std::vector<std::string> parts;
    for (int i = 0; i < 4; ++i)
      parts.push_back(camera_test::Part(boundary, TexturedPicture(width, height, s, scans, i)));
    return parts;
  };
  std::vector<Feed> feeds;
  if (state.range(0) == 0) {
    state.SetLabel("720p baseline beside progressive 4:4:4 Full HD, 25 fps");
    feeds.push_back(
        {partsOf(1280, 720, camera_test::Subsampling::k420, camera_test::Scans::kSequential), 25});
    feeds.push_back(
        {partsOf(1920, 1080, camera_test::Subsampling::k444, camera_test::Scans::kProgressive), 25});
  } else {
    state.SetLabel("4K at 25 fps beside seven 160 x 120 at 5 fps");
    std::vector<std::string> large;
    for (int i = 0; i < 4; ++i) large.push_back(camera_test::Part(boundary, CameraPicture(2400, i)));
    feeds.push_back({large, 25});
    const std::vector<std::string> light =
        partsOf(160, 120, camera_test::Subsampling::k420, camera_test::Scans::kSequential);
    for (int c = 0; c < 7; ++c) feeds.push_back({light, 5});
  }
  for (auto _ : state) Report(state, RunPage(feeds, boundary, 10, false));
}
BENCHMARK(BM_MixedPage)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

BENCHMARK(BM_BlankLineFlood)
    ->ArgsProduct({{64 * 1024, 1024 * 1024, 4 * 1024 * 1024}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
