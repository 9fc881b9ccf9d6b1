// The slider gang painted offscreen: a handle image that arrives after the
// gang laid itself out still ends up where the slider's level puts it.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <memory>
#include <string>

#include "page_window_test_util.h"  // the offscreen Qt application
#include "platform/html/qt/qt_image.h"
#include "platform/html/qt/qt_painter.h"
#include "runtime/gang_page_fixture.h"
#include "runtime/runtime_test_util.h"
#include "runtime/slider_gang.h"

namespace {

using gang_test::LevelReport;
using runtime_test::U16;

const QColor kBackground(0xc0, 0xc0, 0xc0);
const QColor kTrack(60, 60, 60);
const QColor kHandle(255, 128, 0);

std::shared_ptr<const platform::html::Image> Filled(int width, int height, QColor color) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(color);
  return std::make_shared<platform::html::QtImage>(image);
}

// One vertical slider, 30 x 200 at the page's corner, with its own track
// and handle images.
constexpr char16_t kSliderPage[] =
    uR"html(<html xmlns:lumivane><head><style>
body { margin:0; background-color:#c0c0c0 }
.s { background-image: url(track.png); sl-handleImg: knob.png }
</style></head><body>
<lumivane:slidergang id="g" sliderclass="s" area="1" requestonload="false"
  style="position:absolute; left:0px; top:0px; width:30px; height:200px"></lumivane:slidergang>
</body></html>)html";

class SliderGangRenderTest : public gang_test::GangPageFixture {
 protected:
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
  static std::string Hex(QColor c) { return c.name().toStdString(); }
  std::string Style(const char* id, const char* property) {
    return Text(U16(std::string("document.getElementById('") + id + "').style." + property));
  }
};

TEST_F(SliderGangRenderTest, AHandleImageThatArrivesLateLandsAtTheSlidersLevel) {
  ASSERT_TRUE(started_);
  host_.images.Add("/srv/project/track.png", Filled(30, 200, kTrack));
  Load(kSliderPage);
  Settle();
  ASSERT_TRUE(library_.AwaitRegistrations(2));
  // The level arrives while the handle has no image: with no handle size
  // the track is the whole 200 px.
  Receive(LevelReport(1, 1, 0));
  ASSERT_TRUE(gang_test::PumpUntil([&] { return Text(u"document.getElementById('g').Level(1)") == "0"; }));
  EXPECT_EQ(Style("slider_handle_g_1", "top"), "198px");
  QImage before = Render();
  EXPECT_EQ(Hex(before.pixelColor(15, 185)), Hex(kTrack));

  // The image comes in, 20 px high: the track is 180 long and starts 20 px
  // down, and the handle at level 0 stands at 180 x 254 / 256 = 178.
  host_.images.Add("/srv/project/knob.png", Filled(30, 20, kHandle));
  page_->ImagesArrived();
  Settle();
  EXPECT_EQ(Style("slider_handle_g_1", "top"), "178px");
  EXPECT_EQ(Style("g", "handlesize"), "20");
  EXPECT_EQ(Style("g", "minpos"), "20");
  EXPECT_EQ(Style("g", "maxpos"), "180");
  QImage after = Render();
  struct Probe {
    int y;
    QColor color;
  } probes[] = {
      {170, kTrack},       // above the handle
      {179, kHandle},      // its top row and its last
      {197, kHandle},      //
      {205, kBackground},  // below the slider: where the handle would hang without the new size
  };
  for (const Probe& p : probes) {
    SCOPED_TRACE(p.y);
    EXPECT_EQ(Hex(after.pixelColor(15, p.y)), Hex(p.color));
  }

  // The pointer now measures along the new track: a press at its top is
  // the highest level.
  page_->MouseDown(platform::html::Point{15, 10}, platform::html::MouseButton::kLeft);
  page_->MouseUp(platform::html::Point{15, 10}, platform::html::MouseButton::kLeft);
  EXPECT_EQ(Text(u"document.getElementById('g').Level(1)"), "254");
  EXPECT_EQ(Style("slider_handle_g_1", "top"), "0px");
}

}  // namespace
