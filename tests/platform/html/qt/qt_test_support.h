// The Qt side's tests run in one offscreen GUI application per test
// program, and write their image files into a fresh temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <string>
#include <vector>

#include "platform/html/paint/geometry.h"
#include "support/temp_folder.h"

namespace qt_test {

class TempFolder : public test_support::TempFolder {
 public:
  TempFolder() : test_support::TempFolder("lv-html-qt") {}
  std::string Path(const std::string& name) const { return File(name); }
  // Writes the file and gives its path.
  std::string Write(const std::string& name, const std::string& bytes) const {
    EXPECT_TRUE(test_support::TempFolder::Write(name, bytes)) << File(name);
    return File(name);
  }
};

// A GIF of `frames` (each a width x height grid of palette indices 0 to 3
// in rows) over a four-colour palette; more than one frame makes an
// animation. Qt reads GIFs but cannot write them.
std::string MakeGif(int width, int height, const std::vector<std::vector<int>>& frames,
                    const std::vector<QRgb>& palette);

inline platform::html::Color ColorOf(QRgb rgb) {
  return platform::html::Color{static_cast<uint8_t>(qRed(rgb)), static_cast<uint8_t>(qGreen(rgb)),
                               static_cast<uint8_t>(qBlue(rgb)), static_cast<uint8_t>(qAlpha(rgb))};
}

}  // namespace qt_test
