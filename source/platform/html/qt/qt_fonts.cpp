/*
 * Maps any requested font family onto one of three bundled families and builds the QFont a painter
 * draws with. Normalised reduces a CSS family name to a comparable key, BundledFamily looks that
 * key up in the serif and monospace lists, and every other name falls to the sans family.
 * MakeQFont applies the spec's size, weight, slant and line decorations to that family.
 */
#include "platform/html/qt/qt_fonts.h"

#include <algorithm>
#include <array>
#include <string>

namespace platform::html {

namespace {

// Trims CSS blanks, drops one pair of matching outer quotes and lowers ASCII letters only, so `
// 'Times New Roman' ` becomes "times new roman"; a quote on one end only, as in "'Arial", is kept.
std::u16string Normalised(std::u16string_view family) {
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f'; };
  while (!family.empty() && blank(family.front())) family.remove_prefix(1);
  while (!family.empty() && blank(family.back())) family.remove_suffix(1);
  if (family.size() >= 2 && (family.front() == u'"' || family.front() == u'\'') &&
      family.back() == family.front()) {
    family = family.substr(1, family.size() - 2);
  }
  std::u16string out(family);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; });
  return out;
}

// Entries are compared with the normalised name, so each must be written in lower case and without
// quotes.
constexpr std::array<std::u16string_view, 15> kSerif = {u"serif",
                                                        u"times new roman",
                                                        u"times",
                                                        u"georgia",
                                                        u"garamond",
                                                        u"palatino",
                                                        u"palatino linotype",
                                                        u"book antiqua",
                                                        u"cambria",
                                                        u"constantia",
                                                        u"century schoolbook",
                                                        u"bookman old style",
                                                        u"dejavu serif",
                                                        u"liberation serif",
                                                        u"new york"};

constexpr std::array<std::u16string_view, 10> kMonospace = {
    u"monospace", u"courier new", u"courier",          u"lucida console",  u"consolas",
    u"monaco",    u"andale mono", u"dejavu sans mono", u"liberation mono", u"lucida sans typewriter"};

}  // namespace

QString BundledFamily(std::u16string_view family) {
  const std::u16string name = Normalised(family);
  if (std::find(kSerif.begin(), kSerif.end(), name) != kSerif.end()) return QStringLiteral("DejaVu Serif");
  if (std::find(kMonospace.begin(), kMonospace.end(), name) != kMonospace.end()) {
    return QStringLiteral("DejaVu Sans Mono");
  }
  return QStringLiteral("DejaVu Sans");
}

QFont MakeQFont(const FontSpec& spec) {
  // An empty family list gives an empty name, which matches neither list and so picks the sans
  // family.
  QFont font(BundledFamily(spec.families.empty() ? std::u16string_view() : spec.families.front()));
  // A size of zero or below is drawn at one pixel.
  font.setPixelSize(std::max(1, spec.pixelSize));
  font.setWeight(spec.weight >= 600 ? QFont::Bold : QFont::Normal);
  font.setItalic(spec.italic);
  font.setUnderline(spec.underline);
  font.setStrikeOut(spec.lineThrough);
  // Hinting follows each machine's font settings unless it is fixed here.
  font.setHintingPreference(QFont::PreferNoHinting);
  // Sub-pixel colour fringes depend on the screen; plain grey antialiasing
  // does not. Characters the bundled fonts lack still come from whatever
  // other fonts the machine has.
  font.setStyleStrategy(QFont::NoSubpixelAntialias);
  return font;
}

}  // namespace platform::html
