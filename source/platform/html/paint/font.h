// Fonts as layout asks for them, and the measurements layout needs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::html {

struct FontSpec {
  std::vector<std::u16string> families;  // in the order of the font-family list
  int pixelSize = 16;
  int weight = 400;  // 100 to 900, as CSS counts (400 normal, 700 bold)
  bool italic = false;
  bool underline = false;
  bool lineThrough = false;

  bool operator==(const FontSpec& o) const {
    return families == o.families && pixelSize == o.pixelSize && weight == o.weight && italic == o.italic &&
           underline == o.underline && lineThrough == o.lineThrough;
  }
  bool operator!=(const FontSpec& o) const { return !(*this == o); }
};

// Whole pixels, so that layout lands on the pixel grid the same way on
// every machine.
class FontMetrics {
 public:
  virtual ~FontMetrics() = default;
  // The advance of the text on one line.
  virtual int TextWidth(const FontSpec& font, std::u16string_view text) = 0;
  virtual int Ascent(const FontSpec& font) = 0;
  virtual int Descent(const FontSpec& font) = 0;
  // The height of one line at "line-height: normal".
  virtual int LineHeight(const FontSpec& font) = 0;
};

// Deterministic metrics for layout tests: every character (a UTF-16 unit,
// or a surrogate pair as one) is half the pixel size wide, the ascent is
// three quarters of the pixel size, the descent the rest, and a line is the
// pixel size high. At 16 px: 8 px a character, ascent 12, descent 4.
class FixedFontMetrics final : public FontMetrics {
 public:
  int TextWidth(const FontSpec& font, std::u16string_view text) override;
  int Ascent(const FontSpec& font) override { return font.pixelSize * 3 / 4; }
  int Descent(const FontSpec& font) override { return font.pixelSize - Ascent(font); }
  int LineHeight(const FontSpec& font) override { return font.pixelSize; }
};

}  // namespace platform::html
