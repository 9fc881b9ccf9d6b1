// Font measurements from Qt for the bundled fonts, rounded to whole pixels.
//
// Threads: the thread of the QGuiApplication.
#pragma once

#include <QFontMetricsF>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/html/paint/font.h"

namespace platform::html {

class QtFontMetrics final : public FontMetrics {
 public:
  int TextWidth(const FontSpec& font, std::u16string_view text) override;
  int Ascent(const FontSpec& font) override;
  int Descent(const FontSpec& font) override;
  // Ascent, descent and the font's own line gap.
  int LineHeight(const FontSpec& font) override;

  // How many texts were measured by Qt rather than found measured before,
  // for tests that show a page's repeated words are measured once.
  size_t measured() const { return measured_; }

 private:
  struct Measured {
    std::unique_ptr<QFontMetricsF> metrics;
    // The widths of the texts measured in this font: a page's words come
    // again and again ("Button" on every button), and shaping one costs
    // tens of microseconds.
    std::unordered_map<std::u16string, int> widths;
    size_t characters = 0;  // in the texts of widths
  };
  Measured& For(const FontSpec& font);

  // Measuring objects by font; layout asks for the same few fonts over and
  // over.
  std::unordered_map<std::string, Measured> metrics_;
  // The last fonts asked for as they were given, so that most questions
  // need no Qt font made to find their entry.
  std::vector<std::pair<FontSpec, Measured*>> recent_;
  size_t measured_ = 0;
};

}  // namespace platform::html
