// A page of many of the system's buttons, laid out with Qt's own font
// measurements and painted offscreen, compared pixel for pixel with the
// reference pictures beside this file: what the page looks like once its
// buttons are built, and with one of them held down. The buttons overlap as
// a page editor may leave them, some are toggles (one on), one has its text
// moved, one a bold word, one a text too long for its cell.
//
// When a picture differs, the one painted is saved in the test programs'
// temporary folder and its path is printed, to be looked at beside the
// reference.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <filesystem>
#include <memory>
#include <string>

#include "page_window_test_util.h"  // the offscreen Qt application
#include "platform/html/bindings/behaviour_services.h"
#include "platform/html/bindings/page.h"
#include "platform/html/bindings/page_host.h"
#include "platform/html/bindings/page_test_util.h"
#include "platform/html/qt/qt_font_metrics.h"
#include "platform/html/qt/qt_image.h"
#include "platform/html/qt/qt_painter.h"
#include "runtime/behaviour_factory.h"
#include "runtime/button.h"
#include "runtime/runtime_test_util.h"

namespace {

using runtime_test::U16;
using runtime_test::U8;

constexpr int kWidth = 800;
constexpr int kHeight = 480;

// Images with a pattern, so that a cell out of place or of the wrong size
// shows: stripes of two colours with a frame.
std::shared_ptr<const platform::html::Image> Striped(QColor a, QColor b) {
  QImage image(70, 40, QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const bool frame = x == 0 || y == 0 || x == image.width() - 1 || y == image.height() - 1;
      image.setPixelColor(x, y, frame ? Qt::black : ((x + 2 * y) / 6) % 2 ? a : b);
    }
  }
  return std::make_shared<platform::html::QtImage>(image);
}

// What the page needs of its host, with Qt measuring the text as the
// program does.
class RenderHost final : public platform::html::PageHost {
 public:
  platform::html::TimerService& Timers() override { return timers; }
  platform::html::FontMetrics& Fonts() override { return fonts; }
  platform::html::ImageLoader& Images() override { return images; }
  IServiceProvider* ClientServices() override { return services.Get(); }

  page_test::ManualTimers timers;
  platform::html::QtFontMetrics fonts;
  platform::html::StubImageLoader images;
  ComPtr<IServiceProvider> services;
};

std::u16string ButtonPage() {
  std::string page =
      "<html xmlns:lumivane><head><style>"
      "body { margin:0; background-color:#203040; font-family:DejaVu Sans; font-size:12px }"
      ".btn { position:absolute; width:70px; height:40px; upImage: up.png; downImage: down.png; "
      "press-color: red; color: white }"
      ".tgl { togglebutton: true; tgl-ontext: On; tgl-offtext: Off }"
      "</style></head><body>\n";
  for (int i = 0; i < 160; ++i) {
    const std::string n = std::to_string(i);
    std::string extra;
    std::string label = "Button " + n;
    if (i % 17 == 3) extra = " class=\"btn tgl\"" + std::string(i % 2 ? " state=\"true\"" : "");
    if (i == 20) extra = " class=\"btn\" text=\"Moved\"";
    if (i == 40) label = "<b>Bold</b> " + n;
    if (i == 60) label = "A text far too long for its cell " + n;
    if (extra.empty()) extra = " class=\"btn\"";
    const std::string offset = i == 20 ? ";text-offsetx:12px" : "";
    page += "<lumivane:button id=\"Button_" + n + "\"" + extra +
            " style=\"left:" + std::to_string(i * 37 % 733) + "px;top:" + std::to_string(i * 53 % 441) +
            "px" + offset + "\" onclick=\"window.pressed = " + n + "\">" + label + "</lumivane:button>\n";
  }
  return U16(page + "</body></html>\n");
}

class ButtonPageRenderTest : public ::testing::Test {
 protected:
  ButtonPageRenderTest() : clockScope_(clock_) {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    auto factory = platform::MakeComObject<CBehaviourFactory>();
    factory->RegisterBehaviour(u"button", &CreateBehaviourOf<CLvButtonBehaviour>);
    services_ = platform::MakeComObject<page_test::BehaviourServices<CBehaviourFactory>>(page_, factory);
    host_.services = static_cast<IServiceProvider*>(services_.Get());
    host_.images.Add("/srv/project/up.png", Striped(QColor(0, 120, 200), QColor(0, 80, 160)));
    host_.images.Add("/srv/project/down.png", Striped(QColor(220, 140, 0), QColor(160, 90, 0)));
  }
  ~ButtonPageRenderTest() override {
    page_.reset();
    host_.services.Reset();
    services_.Reset();
    CoUninitialize();
  }

  void Load() {
    page_ = platform::html::Page::FromText(host_, ButtonPage(), u"/srv/project/page.html");
    page_->SetViewportSize(kWidth, kHeight);
    page_->Start();
    host_.timers.RunDue();
  }

  QImage Render() {
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    platform::html::QtPainter qt(painter);
    page_->Paint(qt, platform::html::Rect{0, 0, kWidth, kHeight});
    return image;
  }

  // The picture is the reference's; when not, how many pixels differ.
  void ExpectLooksLike(const QImage& painted, const std::string& reference) {
    const std::string path = std::string(LV_RUNTIME_TEST_DATA) + "/" + reference;
    const QImage expected = QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_RGB32);
    long differing = static_cast<long>(painted.width()) * painted.height();
    if (expected.size() == painted.size()) {
      differing = 0;
      for (int y = 0; y < painted.height(); ++y) {
        for (int x = 0; x < painted.width(); ++x) differing += painted.pixel(x, y) != expected.pixel(x, y);
      }
    }
    if (differing == 0) return;
    const std::string saved = ::testing::TempDir() + "lv_painted_" + reference;
    painted.save(QString::fromStdString(saved), "PNG");
    ADD_FAILURE() << path << (expected.isNull() ? " cannot be read" : "") << ": " << differing
                  << " pixels differ; the page as painted is in " << saved;
  }

  platform::ManualClock clock_{1000};
  platform::ScopedClock clockScope_;
  RenderHost host_;
  std::unique_ptr<platform::html::Page> page_;
  ComPtr<page_test::BehaviourServices<CBehaviourFactory>> services_;
};

TEST_F(ButtonPageRenderTest, APageOfButtonsLooksAsItsReference) {
  Load();
  ASSERT_NE(page_->document().GetElementById(u"Button_159_txt"), nullptr) << "the buttons were not built";
  ExpectLooksLike(Render(), "button_page.png");

  // Held down, a button shows its pressed image and its press colour.
  page_->MouseDown(platform::html::Point{40, 20}, platform::html::MouseButton::kLeft);
  host_.timers.RunDue();
  ExpectLooksLike(Render(), "button_page_pressed.png");
  page_->MouseUp(platform::html::Point{40, 20}, platform::html::MouseButton::kLeft);
  host_.timers.RunDue();
}

}  // namespace
