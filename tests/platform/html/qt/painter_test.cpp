/*
 * Checks the Painter that OffscreenSurface hands to its Paint callback: fills under nested clips
 * with Save and Restore, images scaled to a destination, background tiles anchored at an origin,
 * and text drawn inside the box QtFontMetrics measures for it. Each test paints once, then reads
 * pixels back with PixelAt or BoundsNotOf against the white that unpainted pixels show.
 */
#include <QImage>

#include "platform/html/qt/offscreen_surface.h"
#include "platform/html/qt/qt_font_metrics.h"
#include "platform/html/qt/qt_image.h"
#include "qt_test_support.h"

namespace qt_test {
namespace {

using namespace platform::html;

const Color kWhite = Color::Rgb(255, 255, 255);
const Color kRed = Color::Rgb(255, 0, 0);
const Color kBlue = Color::Rgb(0, 0, 255);
const Color kGreen = Color::Rgb(0, 255, 0);
const Color kBlack = Color::Rgb(0, 0, 0);

struct Probe {
  int x, y;
  Color expected;
};

// Compares the ToString forms so a mismatch prints both colours readably, and names the probe's
// coordinates.
void ExpectPixels(const OffscreenSurface& surface, const std::vector<Probe>& probes) {
  for (const Probe& p : probes) {
    EXPECT_EQ(ToString(surface.PixelAt(p.x, p.y)), ToString(p.expected)) << "at " << p.x << "," << p.y;
  }
}

// The two clips intersect: 10,10 50x50 with 0,0 40x100 leaves x 10 to 39 and y 10 to 59, so 39,59
// is the last red pixel and 40 or 60 is already white.
TEST(QtPainterTest, FillsInsideTheClipAndRestoresIt) {
  OffscreenSurface surface(100, 100);
  surface.Paint([](Painter& p) {
    p.Save();
    p.ClipRect({10, 10, 50, 50});
    p.ClipRect({0, 0, 40, 100});  // narrows to 10,10 30x50
    p.FillRect({0, 0, 100, 100}, kRed);
    p.Restore();
    p.FillRect({70, 70, 10, 10}, kBlue);
    p.FillRect({0, 90, 10, 10}, Color{0, 0, 0, 0});  // transparent: nothing
    p.Restore();                                     // one too many does nothing
    p.FillRect({90, 0, 10, 10}, Color{255, 0, 0, 128});
  });
  ExpectPixels(surface, {
                            {5, 5, kWhite},
                            {10, 10, kRed},
                            {39, 59, kRed},
                            {40, 30, kWhite},  // right of the narrowed clip
                            {30, 60, kWhite},  // below it
                            {70, 70, kBlue},   // the clip was restored
                            {79, 79, kBlue},
                            {80, 80, kWhite},
                            {5, 95, kWhite},
                        });
  // Red at alpha 128 over white keeps red at 255 and brings green to about 255 x (1 - 128/255) =
  // 127; the tolerance of 2 allows for rounding.
  const Color half = surface.PixelAt(95, 5);
  EXPECT_EQ(half.r, 255);
  EXPECT_NEAR(half.g, 127, 2);
  // Reading outside the surface gives a transparent colour rather than failing.
  EXPECT_EQ(surface.PixelAt(-1, 0), Color::Transparent());
}

// A 2x2 image with a different opaque colour in each pixel; being opaque, its premultiplied values
// equal the plain ones.
QtImage Quadrants() {
  QImage image(2, 2, QImage::Format_ARGB32_Premultiplied);
  image.setPixel(0, 0, 0xFFFF0000);
  image.setPixel(1, 0, 0xFF00FF00);
  image.setPixel(0, 1, 0xFF0000FF);
  image.setPixel(1, 1, 0xFF000000);
  return QtImage(image);
}

// Scaling 2x2 to 40x40 at 10,10 makes each source pixel a 20x20 square (10 to 29 and 30 to 49);
// the probes sit 5 pixels inside each square, away from edges where smoothing could blend colours.
TEST(QtPainterTest, DrawsAnImageScaledToItsDestination) {
  const QtImage image = Quadrants();
  const SizedImage noPixels(2, 2);
  OffscreenSurface surface(60, 60);
  surface.Paint([&](Painter& p) {
    p.DrawImage(image, {10, 10, 40, 40});
    p.DrawImage(noPixels, {0, 0, 60, 60});  // not from the Qt side: nothing
  });
  ExpectPixels(surface, {
                            {15, 15, kRed},
                            {44, 15, kGreen},
                            {15, 44, kBlue},
                            {44, 44, kBlack},
                            {5, 5, kWhite},
                            {55, 55, kWhite},
                        });
}

TEST(QtPainterTest, TilesBackgroundImagesFromTheirOrigin) {
  // A 4x4 tile: red in its top-left 2x2, blue elsewhere.
  QImage tile(4, 4, QImage::Format_ARGB32_Premultiplied);
  tile.fill(0xFF0000FF);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) tile.setPixel(x, y, 0xFFFF0000);
  const QtImage image(tile);
  const Rect area{10, 10, 20, 20};
  const Point origin{12, 12};

  struct Case {
    const char* name;
    bool repeatX, repeatY;
    std::vector<Probe> probes;
  };
  // Red where (x - 12) mod 4 and (y - 12) mod 4 are both 0 or 1, counted from the origin. For
  // example 10,12 gives (-2) mod 4 = 2, blue; 29,13 gives 17 mod 4 = 1, red; 27,27 gives 15 mod 4
  // = 3, blue; and 30 lies past the area's right edge, white.
  const std::vector<Case> cases = {
      {"repeat x: one row of tiles through the origin",
       true,
       false,
       {{12, 12, kRed},
        {14, 12, kBlue},
        {16, 13, kRed},
        {10, 12, kBlue},
        {29, 13, kRed},
        {30, 13, kWhite},
        {12, 16, kWhite},
        {12, 11, kWhite}}},
      {"repeat y",
       false,
       true,
       {{12, 12, kRed}, {12, 16, kRed}, {12, 10, kBlue}, {12, 29, kRed}, {16, 12, kWhite}, {11, 12, kWhite}}},
      {"repeat both, clipped to the area",
       true,
       true,
       {{10, 10, kBlue},
        {16, 16, kRed},
        {29, 29, kRed},
        {28, 29, kRed},
        {27, 27, kBlue},
        {9, 10, kWhite},
        {30, 30, kWhite}}},
      {"no repeat: the one tile",
       false,
       false,
       {{12, 12, kRed}, {15, 15, kBlue}, {16, 12, kWhite}, {12, 16, kWhite}, {11, 11, kWhite}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OffscreenSurface surface(40, 40);
    surface.Paint([&](Painter& p) { p.DrawImageTiled(image, area, origin, c.repeatX, c.repeatY); });
    ExpectPixels(surface, c.probes);
  }
}

// Measures Arial at 20 pixels with QtFontMetrics, then checks that the painted ink stays inside
// the box those measures give, is the same on every render and for DejaVu Sans, and that underline
// and colour take effect.
TEST(QtPainterTest, TextInksInsideItsMeasuredBoxTheSameEveryTime) {
  QtFontMetrics metrics;
  FontSpec font;
  font.families = {u"Arial"};
  font.pixelSize = 20;
  const std::u16string text = u"Hello, Wörld";
  const Point baseline{10, 40};
  const int width = metrics.TextWidth(font, text);
  const int ascent = metrics.Ascent(font);
  const int descent = metrics.Descent(font);
  ASSERT_GT(width, 0);

  auto render = [&](const FontSpec& f) {
    auto surface = std::make_unique<OffscreenSurface>(200, 80);
    surface->Paint([&](Painter& p) { p.DrawText(baseline, text, f, kBlack); });
    return surface;
  };
  auto surface = render(font);
  const Rect ink = surface->BoundsNotOf(kWhite);
  ASSERT_FALSE(ink.IsEmpty());
  // The measured box, left edge at the baseline's x and top at baseline minus ascent, widened by
  // one pixel on each side for antialiased edges.
  const Rect box{baseline.x - 1, baseline.y - ascent - 1, width + 2, ascent + descent + 2};
  EXPECT_TRUE(box.Contains(ink)) << "ink " << ToString(ink) << " box " << ToString(box);
  EXPECT_GT(ink.width, width / 2);
  // Five pixels below the descent, halfway across the ink, nothing is painted.
  EXPECT_EQ(surface->PixelAt(ink.x + ink.width / 2, baseline.y + descent + 5), kWhite);

  // The same pixels again, and for the family it stands for.
  EXPECT_EQ(render(font)->image(), surface->image());
  FontSpec dejavu = font;
  dejavu.families = {u"DejaVu Sans"};
  // Arial is drawn with DejaVu Sans, so both renders must match pixel for pixel.
  EXPECT_EQ(render(dejavu)->image(), surface->image());

  // Decorations and colour.
  FontSpec underlined = font;
  underlined.underline = true;
  // The underline reaches below the baseline, which plain glyph ink need not.
  EXPECT_GT(render(underlined)->BoundsNotOf(kWhite).bottom(), baseline.y);
  OffscreenSurface red(200, 80);
  red.Paint([&](Painter& p) { p.DrawText(baseline, u"\u2588", font, kRed); });  // a full block
  const Rect block = red.BoundsNotOf(kWhite);
  ASSERT_FALSE(block.IsEmpty());
  // The middle of a full block is solid ink, so it must be exactly the text colour, not blended
  // with the white below.
  EXPECT_EQ(red.PixelAt(block.x + block.width / 2, block.y + block.height / 2), kRed);
}

}  // namespace
}  // namespace qt_test
