// Pictures drawn in code: the image canvas, image resources made by it,
// images cut from a strip, and a window's icon.
#include <QColor>
#include <QIcon>

#include "platform/ui/image_canvas.h"
#include "platform/ui/image_resources.h"
#include "ui_test_support.h"

namespace ui_test {
namespace {

// Fully transparent black. A new canvas starts with every pixel like this, as the untouched corner
// shows.
const QColor kClear(0, 0, 0, 0);

QColor CanvasPixel(const QImage& image, int x, int y) { return image.pixelColor(x, y); }

// With no pen, DrawRect(x, y, w, h) fills exactly w by h pixels. The rectangle 2, 3, 4, 5 covers x
// 2 to 5 and y 3 to 7, with no pixel bleeding to the sides.
TEST(ImageCanvasTest, ShapesCoverTheirPixelsAndNothingElse) {
  ImageCanvas canvas(10, 10);
  canvas.SetNoPen();
  canvas.SetBrush({255, 0, 0});
  canvas.DrawRect(2, 3, 4, 5);
  // A one-pixel line through the middle of row 9 covers that row alone.
  canvas.SetPen({0, 0, 255}, 1);
  canvas.DrawLine(0, 9.5, 10, 9.5);
  const QImage image = canvas.Finish();
  ASSERT_EQ(image.size(), QSize(10, 10));
  const struct {
    const char* name;
    int x, y;
    QColor colour;
  } kPixels[] = {
      {"the rectangle's first pixel", 2, 3, QColor(255, 0, 0)},
      {"its last pixel", 5, 7, QColor(255, 0, 0)},
      {"left of it", 1, 3, kClear},
      {"right of it", 6, 3, kClear},
      {"below it", 2, 8, kClear},
      {"the line", 5, 9, QColor(0, 0, 255)},
      {"untouched", 0, 0, kClear},
  };
  for (const auto& p : kPixels) {
    SCOPED_TRACE(p.name);
    EXPECT_EQ(CanvasPixel(image, p.x, p.y), p.colour);
  }
  // Finished: further drawing changes nothing.
  canvas.SetBrush({0, 255, 0});
  canvas.DrawRect(0, 0, 10, 10);
  // A second Finish returns the same image, showing that the drawing after the first Finish left
  // it unchanged.
  EXPECT_EQ(canvas.Finish(), image);
}

// Save keeps both the brush and the transform, and Restore brings back both.
TEST(ImageCanvasTest, TurnedDrawingAndRestoredState) {
  ImageCanvas canvas(10, 10);
  canvas.SetNoPen();
  canvas.SetBrush({0, 128, 0});
  canvas.Save();
  canvas.SetBrush({255, 0, 0});
  // Turned a quarter clockwise about (8, 0): x 0..3, y 0..2 lands on
  // x 6..8, y 0..3.
  canvas.Translate(8, 0);
  canvas.Rotate(90);
  canvas.DrawRect(0, 0, 3, 2);
  // The red brush, the translation and the rotation all end here.
  canvas.Restore();
  // Back at the origin, with the brush of before.
  canvas.DrawRect(0, 8, 1, 1);
  const QImage image = canvas.Finish();
  EXPECT_EQ(CanvasPixel(image, 6, 0), QColor(255, 0, 0));
  EXPECT_EQ(CanvasPixel(image, 7, 2), QColor(255, 0, 0));
  EXPECT_EQ(CanvasPixel(image, 8, 0), kClear);
  EXPECT_EQ(CanvasPixel(image, 5, 1), kClear);
  EXPECT_EQ(CanvasPixel(image, 0, 8), QColor(0, 128, 0));
}

// Resource ids used only by this file's tests. Each test removes its resource again at the end.
constexpr UINT kStripResource = 7301;
constexpr UINT kIconResource = 7302;

// Three squares of 10 pixels side by side: red, green, blue.
void PaintStripOfThree(ImageCanvas& canvas) {
  canvas.SetNoPen();
  const Colour colours[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  for (int i = 0; i < 3; ++i) {
    canvas.SetBrush(colours[i]);
    canvas.DrawRect(i * 10, 0, 10, 10);
  }
}

// A strip 30 by 10 yields square images as tall as the strip, so it holds three of 10 by 10.
// Indexes outside 0 to 2 and an unknown id give a null image.
TEST(StripImageTest, ImagesAreCutFromAPaintedStrip) {
  // Registers a resource that is painted on a 30 by 10 canvas by the given function, and loads at
  // that size.
  AddImageResource(kStripResource, PaintedImage(30, 10, PaintStripOfThree));
  EXPECT_EQ(LoadImageResource(kStripResource).size(), QSize(30, 10));
  const struct {
    const char* name;
    UINT id;
    int index;
    QColor colour;  // invalid: no image
  } kCases[] = {
      {"the first", kStripResource, 0, QColor(255, 0, 0)},
      {"the middle one", kStripResource, 1, QColor(0, 255, 0)},
      {"the last", kStripResource, 2, QColor(0, 0, 255)},
      {"past the end", kStripResource, 3, QColor()},
      {"before the start", kStripResource, -1, QColor()},
      {"no such resource", kStripResource + 100, 0, QColor()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Both corners are checked so that the cut shows no pixel of the neighbouring square.
    const QImage image = LoadStripImage(c.id, c.index);
    if (!c.colour.isValid()) {
      EXPECT_TRUE(image.isNull());
      continue;
    }
    ASSERT_EQ(image.size(), QSize(10, 10));
    EXPECT_EQ(image.pixelColor(0, 0), c.colour);
    EXPECT_EQ(image.pixelColor(9, 9), c.colour);
  }
  RemoveImageResource(kStripResource);
}

using IconTest = UiTest;

// SetIcon with a resource id makes the window's icon that image. A 16 by 16 pixmap of it is blue
// in the middle.
TEST_F(IconTest, AWindowsIconIsItsImageResource) {
  AddImageResource(kIconResource, PaintedImage(16, 16, [](ImageCanvas& canvas) {
                     canvas.SetNoPen();
                     canvas.SetBrush({0, 0, 255});
                     canvas.DrawRect(0, 0, 16, 16);
                   }));
  TopLevelWindow window;
  ASSERT_TRUE(window.Create(u"w", 0, 0, 100, 80));
  window.SetIcon(kIconResource);
  const QImage icon = window.widget()->windowIcon().pixmap(16, 16).toImage();
  ASSERT_FALSE(icon.isNull());
  EXPECT_EQ(icon.pixelColor(8, 8), QColor(0, 0, 255));
  window.Destroy();
  RemoveImageResource(kIconResource);
}

}  // namespace
}  // namespace ui_test
