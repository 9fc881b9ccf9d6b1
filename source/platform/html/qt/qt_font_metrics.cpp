#include "platform/html/qt/qt_font_metrics.h"

#include <algorithm>
#include <cmath>

#include "platform/html/qt/qt_fonts.h"

namespace platform::html {

namespace {

constexpr size_t kMaxCachedFonts = 64;
constexpr size_t kRecentFonts = 8;
// Past this many texts, or this many characters, a font's widths start
// again, so that a page whose texts keep changing (a clock, a status line
// script rewrites) holds no more than this. A text longer than a sixteenth
// of it is measured each time and not kept.
constexpr size_t kMaxCachedWidths = 16384;
constexpr size_t kMaxCachedCharacters = 256 * 1024;
constexpr size_t kMaxCachedTextLength = kMaxCachedCharacters / 16;

QString ToQString(std::u16string_view text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

QtFontMetrics::Measured& QtFontMetrics::For(const FontSpec& spec) {
  auto recent = std::find_if(recent_.begin(), recent_.end(), [&](const auto& r) { return r.first == spec; });
  if (recent != recent_.end()) return *recent->second;
  // Only what MakeQFont looks at tells fonts apart.
  const QFont font = MakeQFont(spec);
  const std::string key = font.key().toStdString();
  auto it = metrics_.find(key);
  if (it == metrics_.end()) {
    if (metrics_.size() >= kMaxCachedFonts) {
      metrics_.clear();
      recent_.clear();
    }
    it = metrics_.emplace(key, Measured{std::make_unique<QFontMetricsF>(font), {}}).first;
  }
  if (recent_.size() >= kRecentFonts) recent_.erase(recent_.begin());
  recent_.emplace_back(spec, &it->second);
  return it->second;
}

int QtFontMetrics::TextWidth(const FontSpec& font, std::u16string_view text) {
  if (text.empty()) return 0;
  Measured& measured = For(font);
  auto measure = [&] {
    ++measured_;
    return static_cast<int>(std::lround(measured.metrics->horizontalAdvance(ToQString(text))));
  };
  if (text.size() > kMaxCachedTextLength) return measure();
  const std::u16string key(text);
  auto it = measured.widths.find(key);
  if (it != measured.widths.end()) return it->second;
  if (measured.widths.size() >= kMaxCachedWidths ||
      measured.characters + text.size() > kMaxCachedCharacters) {
    measured.widths.clear();
    measured.characters = 0;
  }
  const int width = measure();
  measured.widths.emplace(key, width);
  measured.characters += text.size();
  return width;
}

int QtFontMetrics::Ascent(const FontSpec& font) {
  return static_cast<int>(std::lround(For(font).metrics->ascent()));
}

int QtFontMetrics::Descent(const FontSpec& font) {
  return static_cast<int>(std::lround(For(font).metrics->descent()));
}

int QtFontMetrics::LineHeight(const FontSpec& font) {
  const long gap = std::lround(For(font).metrics->leading());
  return Ascent(font) + Descent(font) + static_cast<int>(gap > 0 ? gap : 0);
}

}  // namespace platform::html
