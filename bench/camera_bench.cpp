// The camera viewer's road: 640 x 480 Motion-JPEG frames received from a
// local HTTP server, cut out of the stream, decoded and painted into the
// control's 16-bit surface. Items per second are frames per second; run it
// on one core (taskset -c 0) for the panel's figure.
//
// BM_BlankLineFlood: the parser's cost on a camera that sends nothing but
// blank lines once its boundary is known (the argument is the flood's size
// in bytes). The time is that of the parser runs that look at the whole
// flood; "longest_run_ms" is the longest single run, which the UI thread
// waits for.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "camera/camera_test_support.h"
#include "camera/mjpg_connection.h"

namespace {

class CountingEvents : public camera::IConnectionEvents {
 public:
  void OnStateChanged(int) override {}
  void OnDataStarted() override {}
  void OnData() override { data.fetch_add(1); }
  std::atomic<int> data{0};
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

// Appends `bytes` to the connection's queue as the reader thread does.
void Feed(camera::CMJPGConnection& connection, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    camera::CBlockQueue::Block* block = connection.Queue().GetWriteBlock();
    const size_t n = std::min(bytes.size() - done, static_cast<size_t>(block->FreeBytes()));
    std::memcpy(block->WritePointer(), bytes.data() + done, n);
    block->Publish(static_cast<int>(n));
    done += n;
  }
}

void BM_BlankLineFlood(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  std::string flood;
  flood.reserve(size);
  while (flood.size() < size) flood += "\r\n";
  CountingEvents events;
  camera::CRenderer renderer;
  double longest = 0;
  for (auto _ : state) {
    state.PauseTiming();
    camera::CMJPGConnection connection(&events, &renderer);
    Feed(connection, "--frame\r\nContent-Type: image/jpeg\r\n\r\n");
    connection.Pump();  // learns the boundary
    Feed(connection, flood);
    state.ResumeTiming();
    // Enough runs for a parser that looks at a part of the queue per run.
    const size_t runs = size / (64 * 1024) + 2;
    for (size_t i = 0; i < runs; ++i) {
      const auto start = std::chrono::steady_clock::now();
      connection.Pump();
      const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
      longest = std::max(longest, took.count());
    }
  }
  state.counters["longest_run_ms"] = longest;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}
BENCHMARK(BM_BlankLineFlood)
    ->Arg(64 * 1024)
    ->Arg(256 * 1024)
    ->Arg(1024 * 1024)
    ->Arg(4 * 1024 * 1024)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
