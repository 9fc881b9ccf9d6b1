// Buttons and preset gangs with alpha images, drawn through the image
// filter (alpha set, the desktop's OptimiseCE setting off), painted
// offscreen over a blue page from PNG files with transparent parts: the
// opaque part of an image shows its colour, the transparent part the page,
// and a press shows the pressed image instead.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <memory>
#include <string>

#include "gang_page_fixture.h"      // first: it brings the page interfaces the next one uses
#include "page_window_test_util.h"  // the offscreen Qt application
#include "platform/html/qt/qt_image.h"
#include "platform/html/qt/qt_painter.h"
#include "runtime/behaviour_factory.h"
#include "runtime/button.h"
#include "runtime/runtime_test_util.h"

namespace {

using runtime_test::U16;

const QColor kPage(0, 0, 255);
const QColor kUpColour(255, 0, 0);
const QColor kDownColour(0, 255, 0);

// The images are 80 x 40: the left half opaque, the right half fully
// transparent.
constexpr int kImageWidth = 80;
constexpr int kImageHeight = 40;

class AlphaRenderTest : public gang_test::GangPageFixture {
 protected:
  AlphaRenderTest() {
    services_->factory()->RegisterBehaviour(u"button", &CreateBehaviourOf<CLvButtonBehaviour>);
    SetOptimiseCE(false);
    WriteHalfOpaque("up.png", kUpColour);
    WriteHalfOpaque("down.png", kDownColour);
  }
  ~AlphaRenderTest() override { SetOptimiseCE(true); }

  // The PNG file, written with Qt and read back by the page engine's own
  // loader under the path the page resolves it to.
  void WriteHalfOpaque(const std::string& name, QColor colour) {
    QImage image(kImageWidth, kImageHeight, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    for (int y = 0; y < kImageHeight; ++y) {
      for (int x = 0; x < kImageWidth / 2; ++x) image.setPixelColor(x, y, colour);
    }
    const std::string path = folder_.File(name);
    ASSERT_TRUE(image.save(QString::fromStdString(path), "PNG")) << path;
    auto decoded = loader_.Load(path);
    ASSERT_TRUE(decoded) << path;
    host_.images.Add(path, decoded);
  }

  void LoadPage(std::u16string_view body, std::u16string_view sheet) {
    Load(u"<html xmlns:lumivane><head><style>body { margin:0; background-color:#0000ff }\n" +
             std::u16string(sheet) + u"</style></head><body>" + std::u16string(body) + u"</body></html>",
         U16(folder_.File("page.html")));
    Settle();
  }

  QImage Render() {
    QImage image(800, 480, QImage::Format_RGB32);
    image.fill(Qt::black);
    {
      QPainter painter(&image);
      platform::html::QtPainter qt(painter);
      page_->Paint(qt, platform::html::Rect{0, 0, 800, 480});
    }
    return image;
  }

  // The colours at the image's opaque and at its transparent part, for an
  // image whose top-left corner is at x, y: "#ff0000/#0000ff".
  std::string Look(int x, int y) {
    const QImage image = Render();
    // Near the top edge, clear of the text cell in the middle.
    return image.pixelColor(x + 5, y + 3).name().toStdString() + "/" +
           image.pixelColor(x + kImageWidth / 2 + 5, y + 3).name().toStdString();
  }
  static std::string Shows(QColor opaque) {
    return opaque.name().toStdString() + "/" + kPage.name().toStdString();
  }

  runtime_test::TempFolder folder_;
  platform::html::QtImageLoader loader_;
};

TEST_F(AlphaRenderTest, AnAlphaButtonShowsItsImagesOverThePage) {
  ASSERT_TRUE(started_);
  LoadPage(
      u"<lumivane:button id=\"b1\" class=\"btn\" alpha=\"true\""
      u" style=\"position:absolute; left:10px; top:20px; width:80px; height:40px\">Go</lumivane:button>",
      u".btn { upImage: up.png; downImage: down.png }");
  ASSERT_EQ(Text(u"document.getElementById('b1_img').tagName"), "DIV");
  EXPECT_EQ(Look(10, 20), Shows(kUpColour));

  // Pressed, the pressed cell shows in the same place and the normal one
  // hides; released, the normal one is back.
  page_->MouseDown(Centre(u"b1"), platform::html::MouseButton::kLeft);
  EXPECT_EQ(Look(10, 20), Shows(kDownColour));
  page_->MouseUp(Centre(u"b1"), platform::html::MouseButton::kLeft);
  EXPECT_EQ(Look(10, 20), Shows(kUpColour));
}

// The pressed preset stays shown pressed as the current one until another
// is pressed.
TEST_F(AlphaRenderTest, AnAlphaPresetGangShowsItsImagesOverThePage) {
  ASSERT_TRUE(started_);
  LoadPage(
      u"<lumivane:presetgang id=\"p\" alpha=\"true\" cols=\"2\" requestonload=\"false\""
      u" style=\"position:absolute; left:100px; top:100px; width:160px; height:40px\"></lumivane:presetgang>",
      u".button { width: 80px; height: 40px; upImage: up.png; downImage: down.png }");
  ASSERT_EQ(Text(u"document.getElementById('preset_button_p_img_1').tagName"), "DIV");
  EXPECT_EQ(Look(100, 100), Shows(kUpColour));
  EXPECT_EQ(Look(180, 100), Shows(kUpColour));

  struct Step {
    const char16_t* pressed;
    QColor first, second;
  } const kSteps[] = {
      {u"preset_button_p_img_1", kDownColour, kUpColour},
      {u"preset_button_p_img_2", kUpColour, kDownColour},
  };
  for (const Step& step : kSteps) {
    SCOPED_TRACE(runtime_test::U8(step.pressed));
    page_->MouseDown(Centre(step.pressed), platform::html::MouseButton::kLeft);
    page_->MouseUp(Centre(step.pressed), platform::html::MouseButton::kLeft);
    // The library loops the recall back to the gang as a frame of the
    // network, by way of the UI thread's queue: the look settles once that
    // copy has arrived, which a loaded machine may delay past the next
    // press.
    SentFrames();
    const bool settled = gang_test::PumpUntil([&] {
      Settle();
      return Look(100, 100) == Shows(step.first) && Look(180, 100) == Shows(step.second);
    });
    EXPECT_TRUE(settled);
    EXPECT_EQ(Look(100, 100), Shows(step.first));
    EXPECT_EQ(Look(180, 100), Shows(step.second));
  }
}

}  // namespace
