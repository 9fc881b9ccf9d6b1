/*
 * Drives a RecordingPainter through nested save, clip and restore calls and checks the text dump
 * of each draw with the clip then in force. A second test checks the fixed font metrics, where
 * each character is half the pixel size wide.
 */
#include "platform/html/paint/recording_painter.h"

#include <gtest/gtest.h>

#include "platform/html/paint/font.h"

namespace platform::html {
namespace {

TEST(RecordingPainterTest, RecordsEachCallWithTheClipInForce) {
  RecordingPainter painter(800, 600);
  SizedImage image(10, 12);
  FontSpec font;
  font.families = {u"Arial", u"sans-serif"};
  font.weight = 700;
  font.underline = true;

  painter.FillRect({0, 0, 100, 20}, Color::Rgb(255, 0, 0));
  painter.Save();
  painter.ClipRect({10, 10, 100, 100});
  // Intersecting 10,10 100x100 with 50,0 100x30 keeps x from 50 to 110 and y from 10 to 30, which
  // the dump shows as 50,10 60x20.
  painter.ClipRect({50, 0, 100, 30});  // narrows: the intersection
  painter.DrawImage(image, {5, 5, 20, 24});
  painter.Save();
  // A disjoint clip leaves an empty rectangle, dumped as 50,10 0x0.
  painter.ClipRect({500, 500, 10, 10});  // nothing left
  painter.DrawText({4, 16}, u"Hé", font, Color::Rgb(0, 0, 0));
  painter.Restore();
  painter.DrawImageTiled(image, {0, 0, 100, 50}, {3, 4}, true, false);
  painter.Restore();
  painter.Restore();  // one too many does nothing
  painter.FillRect({1, 1, 1, 1}, Color{1, 2, 3, 4});

  EXPECT_EQ(painter.Dump(),
            "fill 0,0 100x20 #ff0000ff clip 0,0 800x600\n"
            "image 10x12 at 5,5 20x24 clip 50,10 60x20\n"
            "text \"Hé\" at 4,16 Arial, sans-serif 16px 700 underline #000000ff clip 50,10 0x0\n"
            "tiled 10x12 in 0,0 100x50 from 3,4 repeat x clip 50,10 60x20\n"
            "fill 1,1 1x1 #01020304 clip 0,0 800x600\n");
  ASSERT_EQ(painter.calls().size(), 5u);
  EXPECT_EQ(painter.calls()[1].image, &image);
  EXPECT_TRUE(painter.calls()[2].clip.IsEmpty());
  EXPECT_EQ(painter.saveDepth(), 0u);
}

TEST(FixedFontMetricsTest, HalfThePixelSizeACharacter) {
  FixedFontMetrics metrics;
  FontSpec font;
  font.pixelSize = 16;
  EXPECT_EQ(metrics.TextWidth(font, u"Hello"), 40);
  EXPECT_EQ(metrics.TextWidth(font, u""), 0);
  // Three characters at 8 pixels each give 24.
  EXPECT_EQ(metrics.TextWidth(font, u"a\U0001F600b"), 24) << "a surrogate pair is one character";
  EXPECT_EQ(metrics.Ascent(font), 12);
  EXPECT_EQ(metrics.Descent(font), 4);
  EXPECT_EQ(metrics.LineHeight(font), 16);
  font.pixelSize = 10;
  EXPECT_EQ(metrics.TextWidth(font, u"abc"), 15);
  // At 10 pixels, ascent and descent still add up to the size.
  EXPECT_EQ(metrics.Ascent(font) + metrics.Descent(font), 10);
}

}  // namespace
}  // namespace platform::html
