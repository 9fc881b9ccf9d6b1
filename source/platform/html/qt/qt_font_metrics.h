// Font measurements from Qt for the bundled fonts, rounded to whole pixels.
//
// Threads: the thread of the QGuiApplication.
#pragma once

#include <QFontMetricsF>
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/html/paint/font.h"

namespace platform::html {

class QtFontMetrics final : public FontMetrics {
 public:
  int TextWidth(const FontSpec& font, std::u16string_view text) override;
  int Ascent(const FontSpec& font) override;
  int Descent(const FontSpec& font) override;
  // Ascent, descent and the font's own line gap.
  int LineHeight(const FontSpec& font) override;

 private:
  const QFontMetricsF& For(const FontSpec& font);

  // Measuring objects by font; layout asks for the same few fonts over and
  // over.
  std::unordered_map<std::string, std::unique_ptr<QFontMetricsF>> metrics_;
};

}  // namespace platform::html
