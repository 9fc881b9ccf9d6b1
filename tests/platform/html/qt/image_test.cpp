/*
 * Checks that QtImageLoader reads an image's natural size from its bytes for PNG, JPEG, BMP and
 * GIF, keeps only the first frame of an animated GIF, and gives null for missing, empty or cut
 * files. Files are written into a TempFolder, either saved by QImage through Saved or built byte
 * by byte with MakeGif, since Qt reads GIFs but cannot write them.
 */
#include <QFile>
#include <QImage>

#include "platform/html/qt/qt_image.h"
#include "qt_test_support.h"

namespace qt_test {
namespace {

using namespace platform::html;

// Opaque ARGB values; MakeGif writes only their red, green and blue bytes into the palette.
constexpr QRgb kRedPixel = 0xFFFF0000, kBluePixel = 0xFF0000FF, kGreenPixel = 0xFF00FF00,
               kWhitePixel = 0xFFFFFFFF;

// Saves a solid w x h image in the named Qt format and returns its path; a failed save is reported
// under the name but the path still comes back, so the later Load check is the one that fails.
std::string Saved(const TempFolder& folder, const std::string& name, int w, int h, const char* format) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(QColor(10, 200, 30));
  const std::string path = folder.Path(name);
  EXPECT_TRUE(image.save(QString::fromStdString(path), format)) << name;
  return path;
}

TEST(QtImageLoaderTest, NaturalSizesOfEveryFormat) {
  TempFolder folder;
  struct Case {
    std::string path;
    int width, height;
  };
  // Every case has a width different from its height, so a loader that swapped them would fail;
  // the GIF holds 15 indices, one per pixel of its 5x3 grid.
  const Case cases[] = {
      {Saved(folder, "a.png", 17, 9, "PNG"), 17, 9},
      {Saved(folder, "b.jpg", 20, 11, "JPEG"), 20, 11},
      {Saved(folder, "c.bmp", 13, 7, "BMP"), 13, 7},
      {folder.Write("d.gif", MakeGif(5, 3, {std::vector<int>(15, 1)}, {kWhitePixel, kRedPixel})), 5, 3},
      // The content decides, not the name: projects name files as they like.
      {Saved(folder, "really-a-png.gif", 6, 4, "PNG"), 6, 4},
      {Saved(folder, "NO_EXTENSION", 3, 2, "BMP"), 3, 2},
  };
  QtImageLoader loader;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto image = loader.Load(c.path);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), c.width);
    EXPECT_EQ(image->height(), c.height);
  }
}

TEST(QtImageLoaderTest, AnAnimatedGifGivesItsFirstFrame) {
  TempFolder folder;
  // Indices go in rows of three, so entry 7 is row 2, column 1: the pixel (1, 2) checked below.
  const std::vector<int> first = {1, 1, 1, 1, 1, 1, 1, 3, 1};  // red, one green corner
  const std::vector<int> second(9, 2);                         // blue
  const std::string path = folder.Write(
      "anim.gif", MakeGif(3, 3, {first, second}, {kWhitePixel, kRedPixel, kBluePixel, kGreenPixel}));
  QtImageLoader loader;
  // The cast to QtImage reaches qimage() for pixel reads; a loader giving some other image type
  // makes the cast null and stops the test here.
  auto image = std::dynamic_pointer_cast<const QtImage>(loader.Load(path));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width(), 3);
  EXPECT_EQ(image->qimage().pixel(0, 0), kRedPixel);
  EXPECT_EQ(image->qimage().pixel(1, 2), kGreenPixel);
}

TEST(QtImageLoaderTest, MissingOrDamagedFilesGiveNull) {
  TempFolder folder;
  const std::string png = Saved(folder, "whole.png", 40, 40, "PNG");
  std::string bytes;
  {
    QFile file(QString::fromStdString(png));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    bytes = file.readAll().toStdString();
  }
  // The PNG keeps 24 bytes, its 8-byte signature and 16 of the 25-byte header chunk; the GIF keeps
  // 13, its 6-byte signature and 7-byte screen descriptor, cut before the palette.
  const std::string cases[] = {
      folder.Path("missing.png"),
      folder.Write("empty.png", ""),
      folder.Write("text.gif", "GIF? no, just text"),
      folder.Write("header-only.png", bytes.substr(0, 24)),  // signature and part of the header
      folder.Write("gif-header-only.gif",
                   MakeGif(4, 4, {std::vector<int>(16, 1)}, {kRedPixel}).substr(0, 13)),
  };
  QtImageLoader loader;
  for (const std::string& path : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(loader.Load(path), nullptr);
  }
}

}  // namespace
}  // namespace qt_test
