// The camera viewer's road: 640 x 480 Motion-JPEG frames received from a
// local HTTP server, cut out of the stream, decoded and painted into the
// control's 16-bit surface. Items per second are frames per second; run it
// on one core (taskset -c 0) for the panel's figure.
#include <benchmark/benchmark.h>

#include <atomic>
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

}  // namespace
