#include "platform/html/qt/qt_font_metrics.h"

#include <cmath>

#include "platform/html/qt/qt_fonts.h"

namespace platform::html {

namespace {

constexpr size_t kMaxCachedFonts = 64;

QString ToQString(std::u16string_view text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

const QFontMetricsF& QtFontMetrics::For(const FontSpec& spec) {
  // Only what MakeQFont looks at tells fonts apart.
  const QFont font = MakeQFont(spec);
  const std::string key = font.key().toStdString();
  auto it = metrics_.find(key);
  if (it != metrics_.end()) return *it->second;
  if (metrics_.size() >= kMaxCachedFonts) metrics_.clear();
  return *metrics_.emplace(key, std::make_unique<QFontMetricsF>(font)).first->second;
}

int QtFontMetrics::TextWidth(const FontSpec& font, std::u16string_view text) {
  if (text.empty()) return 0;
  return static_cast<int>(std::lround(For(font).horizontalAdvance(ToQString(text))));
}

int QtFontMetrics::Ascent(const FontSpec& font) { return static_cast<int>(std::lround(For(font).ascent())); }

int QtFontMetrics::Descent(const FontSpec& font) {
  return static_cast<int>(std::lround(For(font).descent()));
}

int QtFontMetrics::LineHeight(const FontSpec& font) {
  const long gap = std::lround(For(font).leading());
  return Ascent(font) + Descent(font) + static_cast<int>(gap > 0 ? gap : 0);
}

}  // namespace platform::html
