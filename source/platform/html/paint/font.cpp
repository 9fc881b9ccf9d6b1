#include "platform/html/paint/font.h"

namespace platform::html {

int FixedFontMetrics::TextWidth(const FontSpec& font, std::u16string_view text) {
  int characters = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    // The high half of a pair counts the character; a lone half counts too.
    if (c >= 0xDC00 && c <= 0xDFFF && i > 0 && text[i - 1] >= 0xD800 && text[i - 1] <= 0xDBFF) continue;
    ++characters;
  }
  return characters * (font.pixelSize / 2);
}

}  // namespace platform::html
