// The camera control on a page: the <object> element gets it by its class
// id, its script members work on the element, and it paints the state text
// and then the camera's frames into the element's box and nowhere else;
// Stop then Start takes the stream up again.
#include "camera/control/camera_control.h"

#include <QImage>
#include <atomic>
#include <chrono>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camera/control/camera_plugin.h"
#include "camera_test_support.h"
#include "host_test_support.h"
#include "platform/base/strings.h"
#include "platform/html/bindings/plugins.h"
#include "support/guid_text.h"
#include "support/loopback_port.h"

namespace camera_test {
namespace {

using host_test::HostTest;
using host_test::U16;

// Where the page puts the control.
const QRect kBox(40, 30, 160, 120);
const QColor kFace(0xF0, 0xF0, 0xF0);

class CameraControlTest : public HostTest {
 protected:
  void SetUp() override {
    camera::CMJPGConnection::Options options;
    options.retryPauseMs = 10;
    options.openTimeoutMs = 10000;  // the first server answers late on purpose
    camera::RegisterCameraPlugin(options);
    HostTest::SetUp();
  }

  std::string Page() {
    return WritePage("camera.html",
                     "<html><body style=\"background:#c0c0c0; margin:0\">"
                     "<object id=cam classid=\"clsid:5324647b-a501-4ea7-b9b6-f85ca433054a\" "
                     "style=\"position:absolute; left:40px; top:30px; width:160px; height:120px\"></object>"
                     "<script>var cam = document.getElementById('cam');</script></body></html>");
  }

  // Lets the page's loop and its 50 ms timer run until `condition` holds
  // (bounded by real time: the stream arrives on a real socket).
  bool RunUntil(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      Advance(50);
      Pump();
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  // Whether the box shows the camera's frame (red unless told), and only
  // the box.
  static bool ShowsFrame(const QImage& image, QColor colour = QColor(248, 0, 0)) {
    return host_test::Near(image.pixelColor(kBox.center()), colour, 12) &&
           host_test::Near(image.pixelColor(kBox.topLeft()), colour, 12) &&
           host_test::Near(image.pixelColor(kBox.bottomRight()), colour, 12);
  }
  static void ExpectOutsideUntouched(const QImage& image) {
    for (QPoint p : {kBox.topLeft() - QPoint(1, 1), kBox.bottomRight() + QPoint(1, 1),
                     QPoint(kBox.right() + 1, kBox.top()), QPoint(kBox.left(), kBox.bottom() + 1)}) {
      EXPECT_EQ(host_test::Hex(image.pixelColor(p)), host_test::Hex(host_test::kPageBackground))
          << p.x() << "," << p.y();
    }
  }
  // The state text: ink on the face colour at the box's top-left.
  static bool ShowsText(const QImage& image) {
    const QRect line(kBox.left(), kBox.top(), kBox.width(), 18);
    return image.pixelColor(kBox.center()) == kFace && !host_test::BoundsNotOf(image, kFace, line).isEmpty();
  }
};

TEST_F(CameraControlTest, ShowsTheStateThenFramesInItsBoxAndResumesAfterStop) {
  std::atomic<bool> answer{false};
  const std::vector<std::uint8_t> red = EncodeSolidJpeg(160, 120, 255, 0, 0);
  HttpServer server([&](int fd, HttpServer& s) {
    // The camera is slow to answer until the test lets it.
    while (!answer.load() && !s.Stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    HttpServer::Send(fd,
                     StreamHeaders("frame") + Part("frame", red) + Part("frame", red) + Part("frame", red));
    s.Hold(fd);
  });
  ASSERT_EQ(Navigate(Page()), S_OK);
  EXPECT_EQ(EvalText(u"typeof cam.Start"), "function");
  Eval(u"cam.URL = '" + U16(server.Url()) + u"'");
  EXPECT_EQ(EvalText(u"cam.URL"), server.Url());

  // Connecting: the state text in the box, the page around it as it was.
  Eval(u"cam.Start()");
  ASSERT_TRUE(RunUntil([&] { return server.Connections() == 1 && ShowsText(Render()); }));
  ExpectOutsideUntouched(Render());

  // Frames flow: the box shows them.
  answer.store(true);
  ASSERT_TRUE(RunUntil([&] { return ShowsFrame(Render()); }));
  ExpectOutsideUntouched(Render());

  // Stopped: "Connection Closed"; started again: the same camera again.
  Eval(u"cam.Stop()");
  ASSERT_TRUE(RunUntil([&] { return ShowsText(Render()); }));
  Eval(u"cam.Start()");
  ASSERT_TRUE(RunUntil([&] { return server.Connections() == 2 && ShowsFrame(Render()); }));
  ExpectOutsideUntouched(Render());
}

// Eight cameras on one page, each in its own colour, share one decoder:
// every box shows its own camera's frames. Then one camera is stopped and
// started on another camera that answers but sends no frame yet: its box
// is black, never the stopped camera's last picture (however late that
// one's decoding ended), while the others go on.
TEST_F(CameraControlTest, CamerasOnOnePageEachShowTheirOwnAndAStoppedOneNoLateFrame) {
  constexpr int kCameras = 8;
  const auto colourOf = [](int i) {
    return QColor((i & 1) ? 248 : 0, (i & 2) ? 252 : 0, (i & 4) ? 248 : 80);
  };
  std::vector<std::unique_ptr<HttpServer>> servers;
  std::string page = "<html><body style=\"background:#c0c0c0; margin:0\">";
  for (int i = 0; i < kCameras; ++i) {
    const QColor colour = colourOf(i);
    const std::vector<std::uint8_t> frame =
        EncodeSolidJpeg(80, 60, static_cast<std::uint8_t>(colour.red()),
                        static_cast<std::uint8_t>(colour.green()), static_cast<std::uint8_t>(colour.blue()));
    servers.push_back(std::make_unique<HttpServer>([frame](int fd, HttpServer& s) {
      std::string body = StreamHeaders("frame");
      for (int n = 0; n < 3; ++n) body += Part("frame", frame);
      HttpServer::Send(fd, body + PartHead("frame", 0));
      s.Hold(fd);
    }));
    page += "<object id=cam" + std::to_string(i) +
            " classid=\"clsid:5324647b-a501-4ea7-b9b6-f85ca433054a\" style=\"position:absolute; left:" +
            std::to_string(10 + (i % 4) * 90) + "px; top:" + std::to_string(10 + (i / 4) * 70) +
            "px; width:80px; height:60px\"></object>";
  }
  page += "</body></html>";
  // Answers, then sends nothing.
  HttpServer quiet([](int fd, HttpServer& s) {
    HttpServer::Send(fd, StreamHeaders("frame"));
    s.Hold(fd);
  });
  ASSERT_EQ(Navigate(WritePage("cameras.html", page)), S_OK);
  for (int i = 0; i < kCameras; ++i) {
    Eval(u"document.getElementById('cam" + U16(std::to_string(i)) + u"').URL = '" +
         U16(servers[static_cast<size_t>(i)]->Url()) + u"'; document.getElementById('cam" +
         U16(std::to_string(i)) + u"').Start()");
  }
  const auto centre = [](int i) { return QPoint(10 + (i % 4) * 90 + 40, 10 + (i / 4) * 70 + 30); };
  const auto allShown = [&](const QImage& image) {
    for (int i = 0; i < kCameras; ++i) {
      if (!host_test::Near(image.pixelColor(centre(i)), colourOf(i), 12)) return false;
    }
    return true;
  };
  ASSERT_TRUE(RunUntil([&] { return allShown(Render()); }));

  Eval(u"var c = document.getElementById('cam0'); c.Stop(); c.URL = '" + U16(quiet.Url()) + u"'; c.Start()");
  ASSERT_TRUE(RunUntil(
      [&] { return quiet.Connections() == 1 && Render().pixelColor(centre(0)) == QColor(0, 0, 0); }));
  for (int round = 0; round < 10; ++round) {
    Advance(50);
    Pump();
    EXPECT_EQ(host_test::Hex(Render().pixelColor(centre(0))), host_test::Hex(QColor(0, 0, 0))) << round;
  }
  const QImage image = Render();
  for (int i = 1; i < kCameras; ++i)
    EXPECT_TRUE(host_test::Near(image.pixelColor(centre(i)), colourOf(i), 12)) << i;
}

// Makes the page's camera control with the test's options and keeps it,
// so that the test can read its text.
class KeepingFactory final : public platform::ComObject<IElementBehaviorFactory> {
 public:
  explicit KeepingFactory(const camera::CMJPGConnection::Options& options) : options_(options) {}
  STDMETHODIMP FindBehavior(BSTR, BSTR, IElementBehaviorSite*, IElementBehavior** behavior) override {
    if (!behavior) return E_POINTER;
    control = platform::MakeComObject<camera::CCamvixCtrl>(options_);
    *behavior = static_cast<IElementBehavior*>(ComPtr<camera::CCamvixCtrl>(control).Detach());
    return S_OK;
  }
  ComPtr<camera::CCamvixCtrl> control;

 private:
  camera::CMJPGConnection::Options options_;
};

// While the stream runs but brings nothing to show, the box says why
// instead of staying black without a word: frames the renderer refuses
// (here larger than any display), and a stream from which no frame can be
// cut (here frames larger than the queue may hold). A frame that can be
// shown afterwards is shown.
TEST_F(CameraControlTest, SaysWhyTheStreamShowsNothing) {
  const std::vector<std::uint8_t> red = EncodeSolidJpeg(160, 120, 255, 0, 0);
  const std::vector<std::uint8_t> refused = ClaimSize(EncodeJpeg(16, 16, Subsampling::k420), 16000, 16000);
  const std::vector<std::uint8_t> huge = PadJpeg(red, 300 * 1024, 1);
  const struct {
    const char* name;
    std::vector<std::uint8_t> frame;
    const char16_t* text;
  } cases[] = {
      {"refused frames", refused, camera::kFramesRefusedText},
      {"frames larger than the queue", huge, camera::kNoFrameText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> recover{false};
    HttpServer server([&](int fd, HttpServer& s) {
      std::string body = StreamHeaders("frame");
      for (int i = 0; i < 3; ++i) body += Part("frame", c.frame);
      if (!HttpServer::Send(fd, body + PartHead("frame", 0))) return;
      while (!recover.load() && !s.Stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      // The part head sent last begins this frame.
      HttpServer::Send(fd, std::string(red.begin(), red.end()) + "\r\n" + PartHead("frame", 0));
      s.Hold(fd);
    });
    camera::CMJPGConnection::Options options;
    options.maxQueueBytes = 128 * 1024;
    auto factory = platform::MakeComObject<KeepingFactory>(options);
    platform::html::RegisterPlugin(camera::kCameraClassId, factory);
    ASSERT_EQ(Navigate(Page()), S_OK);
    ASSERT_TRUE(factory->control);
    Eval(u"cam.URL = '" + U16(server.Url()) + u"'; cam.Start()");
    ASSERT_TRUE(RunUntil([&] {
      Render();
      return factory->control->State() == camera::kStateStreaming && factory->control->Text() == c.text;
    })) << platform::ToUtf8(factory->control->Text());
    EXPECT_TRUE(ShowsText(Render()));
    ExpectOutsideUntouched(Render());

    recover.store(true);
    ASSERT_TRUE(RunUntil([&] { return ShowsFrame(Render()); }));
    EXPECT_EQ(factory->control->Text(), u"");
    Eval(u"cam.Stop()");
    factory->control = nullptr;
  }
}

// The reader's retry pauses as a test sees them: each one is noted and
// waited for a two-hundredth of its length (the 30 s bound: 150 ms), or
// for as long as the test holds the reader there; a stop cuts it short.
// Shared with the reader's thread, which may outlive the test's body.
class RetryPauses {
 public:
  static std::shared_ptr<RetryPauses> Into(camera::CMJPGConnection::Options* options) {
    auto pauses = std::make_shared<RetryPauses>();
    options->retryWait = [pauses](int ms, const std::function<bool()>& stopRequested) {
      {
        std::lock_guard<std::mutex> guard(pauses->lock_);
        pauses->pauses_.push_back(ms);
      }
      const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(ms * 5);
      while (!stopRequested() && (pauses->held_.load() || std::chrono::steady_clock::now() < end))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    return pauses;
  }
  std::vector<int> All() const {
    std::lock_guard<std::mutex> guard(lock_);
    return pauses_;
  }
  void Hold(bool held) { held_.store(held); }

 private:
  mutable std::mutex lock_;
  std::vector<int> pauses_;
  std::atomic<bool> held_{false};
};

// A camera's stream: `frame` every 20 ms until `end` is set (the
// connection is then closed) or the server stops.
HttpServer::Serve FramesUntil(const std::vector<std::uint8_t>& frame, const std::atomic<bool>* end) {
  return [&frame, end](int fd, HttpServer& s) {
    if (!HttpServer::Send(fd, StreamHeaders("frame"))) return;
    while (!end->load() && !s.Stopping()) {
      if (!HttpServer::Send(fd, Part("frame", frame))) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
}

// A camera that restarts: its stream ends and it refuses connections for
// a while. The control opens it again and again after pauses that grow
// (twice the last, up to 30 s), saying "Reconnecting..." meanwhile, and
// shows its frames again as soon as it is back; the pauses start over once
// it has streamed again; Stop ends the retries.
TEST_F(CameraControlTest, ACameraThatRestartsIsShownAgainOnceItIsBack) {
  const unsigned short port = test_support::FreeLoopbackPort();
  ASSERT_NE(port, 0);
  const std::vector<std::uint8_t> red = EncodeSolidJpeg(160, 120, 255, 0, 0);
  const std::vector<std::uint8_t> blue = EncodeSolidJpeg(160, 120, 0, 0, 255);
  camera::CMJPGConnection::Options options;
  std::shared_ptr<RetryPauses> pauses = RetryPauses::Into(&options);
  auto factory = platform::MakeComObject<KeepingFactory>(options);
  platform::html::RegisterPlugin(camera::kCameraClassId, factory);
  std::atomic<bool> restart{false};
  auto camera = std::make_unique<HttpServer>(FramesUntil(red, &restart), port);
  ASSERT_EQ(Navigate(Page()), S_OK);
  ASSERT_TRUE(factory->control);
  Eval(u"cam.URL = '" + U16(camera->Url()) + u"'; cam.Start()");
  ASSERT_TRUE(RunUntil([&] { return ShowsFrame(Render()); }));

  // The camera restarts and stays away through eight pauses.
  restart.store(true);
  camera.reset();
  ASSERT_TRUE(RunUntil([&] { return pauses->All().size() >= 8; }));
  EXPECT_EQ(factory->control->Text(), u"Reconnecting...");
  EXPECT_TRUE(ShowsText(Render()));
  ExpectOutsideUntouched(Render());

  // Back: its frames are shown again.
  std::atomic<bool> restartAgain{false};
  camera = std::make_unique<HttpServer>(FramesUntil(blue, &restartAgain), port);
  ASSERT_TRUE(RunUntil([&] { return ShowsFrame(Render(), QColor(0, 0, 248)); }));
  std::vector<int> waited = pauses->All();
  ASSERT_GE(waited.size(), 8u);
  const int growing[] = {500, 1000, 2000, 4000, 8000, 16000, 30000};
  for (size_t i = 0; i < waited.size(); ++i)
    EXPECT_EQ(waited[i], i < std::size(growing) ? growing[i] : 30000) << "pause " << i;

  // It restarts again: the pauses start over.
  const size_t before = waited.size();
  restartAgain.store(true);
  camera.reset();
  ASSERT_TRUE(RunUntil([&] { return pauses->All().size() > before; }));
  EXPECT_EQ(pauses->All()[before], 500);

  // Stop, while the reader is held in its pause: the retries end.
  pauses->Hold(true);
  Eval(u"cam.Stop()");
  EXPECT_EQ(factory->control->State(), camera::kStateStopped);
  EXPECT_EQ(factory->control->Text(), u"Connection Closed");
  const size_t stopped = pauses->All().size();
  camera = std::make_unique<HttpServer>(FramesUntil(blue, &restartAgain), port);
  for (int i = 0; i < 10; ++i) {
    Advance(50);
    Pump();
  }
  EXPECT_EQ(pauses->All().size(), stopped);
  EXPECT_EQ(camera->Connections(), 0);
  factory->control = nullptr;
}

// A stream that stops bringing bytes (a camera that hangs, a cable pulled
// somewhere between) is given up after the stall time and opened again:
// "Reconnecting..." meanwhile, then the camera's frames once more.
TEST_F(CameraControlTest, AStreamThatStallsIsOpenedAgain) {
  const std::vector<std::uint8_t> red = EncodeSolidJpeg(160, 120, 255, 0, 0);
  const std::vector<std::uint8_t> blue = EncodeSolidJpeg(160, 120, 0, 0, 255);
  camera::CMJPGConnection::Options options;
  options.stallTimeoutMs = 300;
  std::shared_ptr<RetryPauses> pauses = RetryPauses::Into(&options);
  pauses->Hold(true);
  auto factory = platform::MakeComObject<KeepingFactory>(options);
  platform::html::RegisterPlugin(camera::kCameraClassId, factory);
  std::atomic<bool> stall{false};
  const std::atomic<bool> never{false};
  HttpServer server([&](int fd, HttpServer& s) {
    if (s.Connections() > 1) return FramesUntil(blue, &never)(fd, s);
    // The first stream goes silent, the connection still open.
    FramesUntil(red, &stall)(fd, s);
    s.Hold(fd);
  });
  ASSERT_EQ(Navigate(Page()), S_OK);
  ASSERT_TRUE(factory->control);
  Eval(u"cam.URL = '" + U16(server.Url()) + u"'; cam.Start()");
  ASSERT_TRUE(RunUntil([&] { return ShowsFrame(Render()); }));

  stall.store(true);
  ASSERT_TRUE(RunUntil([&] { return factory->control->Text() == u"Reconnecting..."; }))
      << platform::ToUtf8(factory->control->Text());
  EXPECT_TRUE(ShowsText(Render()));
  EXPECT_EQ(server.Connections(), 1);

  pauses->Hold(false);
  ASSERT_TRUE(RunUntil([&] { return ShowsFrame(Render(), QColor(0, 0, 248)); }));
  EXPECT_EQ(server.Connections(), 2);
  Eval(u"cam.Stop()");
  factory->control = nullptr;
}

// What the page gives the control when it places it; nothing is asked of
// it here.
class BareSite final : public platform::ComObject<IElementBehaviorSite> {
 public:
  STDMETHODIMP GetElement(IHTMLElement** element) override {
    if (element) *element = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP RegisterNotification(LONG) override { return S_OK; }
};

TEST_F(CameraControlTest, StartBeforeTheControlHasASiteWaitsForItsFirstPaint) {
  HttpServer server([](int fd, HttpServer& s) { s.Hold(fd); });
  camera::CMJPGConnection::Options options;
  options.openTimeoutMs = 60000;  // the camera keeps quiet: the state stays "Connecting..."
  ComPtr<camera::CCamvixCtrl> control = platform::MakeComObject<camera::CCamvixCtrl>(options);
  ComBSTR url(std::u16string_view(U16(server.Url())));
  ASSERT_EQ(control->put_URL(url.Get()), S_OK);

  // Before the page has placed the control, Start creates nothing.
  ASSERT_EQ(control->Start(), S_OK);
  EXPECT_FALSE(control->HasConnection());
  ComPtr<BareSite> site = platform::MakeComObject<BareSite>();
  ASSERT_EQ(control->Init(site.Get()), S_OK);
  EXPECT_FALSE(control->HasConnection());

  // The first paint with a site starts the stream.
  const RECT box{0, 0, 160, 120};
  ASSERT_EQ(control->Draw(box, box, 0, nullptr), S_OK);
  EXPECT_TRUE(control->HasConnection());
  EXPECT_TRUE(
      RunUntil([&] { return server.Connections() == 1 && control->State() == camera::kStateStarting; }));
  EXPECT_EQ(control->Text(), u"Connecting...");
  // A second Start while the stream runs does nothing.
  ASSERT_EQ(control->Start(), S_OK);
  ASSERT_EQ(control->Draw(box, box, 0, nullptr), S_OK);
  EXPECT_EQ(server.Connections(), 1);
  control->Detach();
}

TEST(CameraStateText, EveryStateHasItsText) {
  const struct {
    int state;
    const char16_t* text;
  } cases[] = {
      {24, u"Connection Closed"},
      {1, u"Connecting..."},
      {3, u"Connecting..."},
      {7, u""},
      {65, u"Reconnecting..."},
      {128, u"Connection Failed"},
      {32, u"Connection Closed"},
      {8, u"Connection Closed"},
      {99, u""},
  };
  for (const auto& c : cases) EXPECT_EQ(camera::StateText(c.state), c.text) << c.state;
}

// The control's ids, compared with their published text as it is written.
TEST(CameraIds, AreThePublishedOnes) {
  EXPECT_TRUE(support::IsPublishedId(IID__DCamvix, "{9974AD93-4188-4A05-985B-73B122FC188B}"));
  // Pages name the class in their <object> element by its text.
  EXPECT_EQ("{" + platform::ToUtf8(camera::kCameraClassId) + "}", "{5324647B-A501-4EA7-B9B6-F85CA433054A}");
}

}  // namespace
}  // namespace camera_test
