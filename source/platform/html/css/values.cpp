/*
 * Turns value text into colours and dimensions. ParseColor chooses its path from the text's shape:
 * a leading "#" means hex digits, a closing ")" means rgb(), and anything else is a name looked up
 * by binary search in a sorted keyword table. ParseAttributeColor accepts bare six-digit hex on
 * top of that. ParseDimension reads a signed decimal followed by an exact unit suffix.
 * ParseChannel reuses it for the channels of rgb(), and AbsolutePixels converts absolute units to
 * pixels at 96 per inch.
 */
#include "platform/html/css/values.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>

#include "platform/html/css/text.h"

namespace platform::html::css {

namespace {

// One colour keyword with its colour packed the way Color::Rgb unpacks it: red in bits 16-23,
// green in 8-15, blue in 0-7.
struct NamedColor {
  const char16_t* name;
  uint32_t rgb;
};

// The CSS colour keywords, sorted for binary search.
constexpr NamedColor kNamedColors[] = {
    {u"aliceblue", 0xf0f8ff},
    {u"antiquewhite", 0xfaebd7},
    {u"aqua", 0x00ffff},
    {u"aquamarine", 0x7fffd4},
    {u"azure", 0xf0ffff},
    {u"beige", 0xf5f5dc},
    {u"bisque", 0xffe4c4},
    {u"black", 0x000000},
    {u"blanchedalmond", 0xffebcd},
    {u"blue", 0x0000ff},
    {u"blueviolet", 0x8a2be2},
    {u"brown", 0xa52a2a},
    {u"burlywood", 0xdeb887},
    {u"cadetblue", 0x5f9ea0},
    {u"chartreuse", 0x7fff00},
    {u"chocolate", 0xd2691e},
    {u"coral", 0xff7f50},
    {u"cornflowerblue", 0x6495ed},
    {u"cornsilk", 0xfff8dc},
    {u"crimson", 0xdc143c},
    {u"cyan", 0x00ffff},
    {u"darkblue", 0x00008b},
    {u"darkcyan", 0x008b8b},
    {u"darkgoldenrod", 0xb8860b},
    {u"darkgray", 0xa9a9a9},
    {u"darkgreen", 0x006400},
    {u"darkgrey", 0xa9a9a9},
    {u"darkkhaki", 0xbdb76b},
    {u"darkmagenta", 0x8b008b},
    {u"darkolivegreen", 0x556b2f},
    {u"darkorange", 0xff8c00},
    {u"darkorchid", 0x9932cc},
    {u"darkred", 0x8b0000},
    {u"darksalmon", 0xe9967a},
    {u"darkseagreen", 0x8fbc8f},
    {u"darkslateblue", 0x483d8b},
    {u"darkslategray", 0x2f4f4f},
    {u"darkslategrey", 0x2f4f4f},
    {u"darkturquoise", 0x00ced1},
    {u"darkviolet", 0x9400d3},
    {u"deeppink", 0xff1493},
    {u"deepskyblue", 0x00bfff},
    {u"dimgray", 0x696969},
    {u"dimgrey", 0x696969},
    {u"dodgerblue", 0x1e90ff},
    {u"firebrick", 0xb22222},
    {u"floralwhite", 0xfffaf0},
    {u"forestgreen", 0x228b22},
    {u"fuchsia", 0xff00ff},
    {u"gainsboro", 0xdcdcdc},
    {u"ghostwhite", 0xf8f8ff},
    {u"gold", 0xffd700},
    {u"goldenrod", 0xdaa520},
    {u"gray", 0x808080},
    {u"green", 0x008000},
    {u"greenyellow", 0xadff2f},
    {u"grey", 0x808080},
    {u"honeydew", 0xf0fff0},
    {u"hotpink", 0xff69b4},
    {u"indianred", 0xcd5c5c},
    {u"indigo", 0x4b0082},
    {u"ivory", 0xfffff0},
    {u"khaki", 0xf0e68c},
    {u"lavender", 0xe6e6fa},
    {u"lavenderblush", 0xfff0f5},
    {u"lawngreen", 0x7cfc00},
    {u"lemonchiffon", 0xfffacd},
    {u"lightblue", 0xadd8e6},
    {u"lightcoral", 0xf08080},
    {u"lightcyan", 0xe0ffff},
    {u"lightgoldenrodyellow", 0xfafad2},
    {u"lightgray", 0xd3d3d3},
    {u"lightgreen", 0x90ee90},
    {u"lightgrey", 0xd3d3d3},
    {u"lightpink", 0xffb6c1},
    {u"lightsalmon", 0xffa07a},
    {u"lightseagreen", 0x20b2aa},
    {u"lightskyblue", 0x87cefa},
    {u"lightslategray", 0x778899},
    {u"lightslategrey", 0x778899},
    {u"lightsteelblue", 0xb0c4de},
    {u"lightyellow", 0xffffe0},
    {u"lime", 0x00ff00},
    {u"limegreen", 0x32cd32},
    {u"linen", 0xfaf0e6},
    {u"magenta", 0xff00ff},
    {u"maroon", 0x800000},
    {u"mediumaquamarine", 0x66cdaa},
    {u"mediumblue", 0x0000cd},
    {u"mediumorchid", 0xba55d3},
    {u"mediumpurple", 0x9370db},
    {u"mediumseagreen", 0x3cb371},
    {u"mediumslateblue", 0x7b68ee},
    {u"mediumspringgreen", 0x00fa9a},
    {u"mediumturquoise", 0x48d1cc},
    {u"mediumvioletred", 0xc71585},
    {u"midnightblue", 0x191970},
    {u"mintcream", 0xf5fffa},
    {u"mistyrose", 0xffe4e1},
    {u"moccasin", 0xffe4b5},
    {u"navajowhite", 0xffdead},
    {u"navy", 0x000080},
    {u"oldlace", 0xfdf5e6},
    {u"olive", 0x808000},
    {u"olivedrab", 0x6b8e23},
    {u"orange", 0xffa500},
    {u"orangered", 0xff4500},
    {u"orchid", 0xda70d6},
    {u"palegoldenrod", 0xeee8aa},
    {u"palegreen", 0x98fb98},
    {u"paleturquoise", 0xafeeee},
    {u"palevioletred", 0xdb7093},
    {u"papayawhip", 0xffefd5},
    {u"peachpuff", 0xffdab9},
    {u"peru", 0xcd853f},
    {u"pink", 0xffc0cb},
    {u"plum", 0xdda0dd},
    {u"powderblue", 0xb0e0e6},
    {u"purple", 0x800080},
    {u"red", 0xff0000},
    {u"rosybrown", 0xbc8f8f},
    {u"royalblue", 0x4169e1},
    {u"saddlebrown", 0x8b4513},
    {u"salmon", 0xfa8072},
    {u"sandybrown", 0xf4a460},
    {u"seagreen", 0x2e8b57},
    {u"seashell", 0xfff5ee},
    {u"sienna", 0xa0522d},
    {u"silver", 0xc0c0c0},
    {u"skyblue", 0x87ceeb},
    {u"slateblue", 0x6a5acd},
    {u"slategray", 0x708090},
    {u"slategrey", 0x708090},
    {u"snow", 0xfffafa},
    {u"springgreen", 0x00ff7f},
    {u"steelblue", 0x4682b4},
    {u"tan", 0xd2b48c},
    {u"teal", 0x008080},
    {u"thistle", 0xd8bfd8},
    {u"tomato", 0xff6347},
    {u"turquoise", 0x40e0d0},
    {u"violet", 0xee82ee},
    {u"wheat", 0xf5deb3},
    {u"white", 0xffffff},
    {u"whitesmoke", 0xf5f5f5},
    {u"yellow", 0xffff00},
    {u"yellowgreen", 0x9acd32},
};

// Compares code units. The table is ordered the same way, since its names are lowercase ASCII, so
// the caller must lowercase the name first.
int CompareName(const char16_t* a, std::u16string_view b) { return std::u16string_view(a).compare(b); }

// -1 marks a character that is not a hex digit.
int HexValue(char16_t c) {
  if (IsAsciiDigit(c)) return c - u'0';
  c = AsciiLowerChar(c);
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

std::optional<Color> ParseHexDigits(std::u16string_view hex) {
  // Only three or six digits are accepted, so "#abcd" and an alpha digit pair fail. A bare "#"
  // gives empty hex and fails here.
  if (hex.size() != 3 && hex.size() != 6) return std::nullopt;
  int v[6];
  for (size_t i = 0; i < hex.size(); ++i) {
    if ((v[i] = HexValue(hex[i])) < 0) return std::nullopt;
  }
  if (hex.size() == 3) {
    // Each short digit is repeated by multiplying by 17: "f" gives 255 and "8" gives 136.
    return Color{static_cast<uint8_t>(v[0] * 17), static_cast<uint8_t>(v[1] * 17),
                 static_cast<uint8_t>(v[2] * 17), 255};
  }
  // Pairs of digits make the channels: "ff8000" gives 255, 128, 0. Alpha is always 255.
  return Color{static_cast<uint8_t>(v[0] * 16 + v[1]), static_cast<uint8_t>(v[2] * 16 + v[3]),
               static_cast<uint8_t>(v[4] * 16 + v[5]), 255};
}

// One channel of rgb(): a number 0-255 or a percentage, clamped.
std::optional<uint8_t> ParseChannel(std::u16string_view text) {
  auto d = ParseDimension(text);
  if (!d) return std::nullopt;
  double v;
  if (d->unit == Unit::kPercent) {
    // Percentages scale to 255: "50%" gives 127.5, which lround turns into 128.
    v = d->value * 255.0 / 100.0;
  } else if (d->unit == Unit::kNumber) {
    v = d->value;
  } else {
    return std::nullopt;
  }
  // Out-of-range channels are clamped rather than rejected: "300" gives 255 and "-20" gives 0.
  // Units such as "px" were already rejected above.
  v = std::clamp(v, 0.0, 255.0);
  return static_cast<uint8_t>(std::lround(v));
}

std::optional<Color> ParseRgbFunction(std::u16string_view text) {
  // The back() call relies on ParseColor having rejected empty text before calling this.
  if (!StartsWithIgnoringAsciiCase(text, u"rgb(") || text.back() != u')') return std::nullopt;
  auto parts = SplitTopLevel(text.substr(4, text.size() - 5), u',');
  // Exactly three comma-separated parts are required, so "rgb(1,2)" or a fourth alpha value fails.
  if (parts.size() != 3) return std::nullopt;
  // Color defaults alpha to 255, so an rgb() colour is always opaque.
  Color c;
  uint8_t* channels[] = {&c.r, &c.g, &c.b};
  for (size_t i = 0; i < 3; ++i) {
    auto v = ParseChannel(parts[i]);
    if (!v) return std::nullopt;
    *channels[i] = *v;
  }
  return c;
}

}  // namespace

std::optional<Color> ParseColor(std::u16string_view text) {
  text = TrimCss(text);
  if (text.empty()) return std::nullopt;
  if (text.front() == u'#') return ParseHexDigits(text.substr(1));
  // Any text ending in ")" takes the rgb() path, so other functions fail there rather than being
  // tried as names.
  if (text.back() == u')') return ParseRgbFunction(text);
  const std::u16string lower = ToAsciiLower(text);
  // "transparent" is handled here because it is not in the keyword table.
  if (lower == u"transparent") return Color::Transparent();
  // lower_bound only works while the table stays sorted in code unit order. An entry out of place
  // would make lookups of some names miss.
  auto it = std::lower_bound(
      std::begin(kNamedColors), std::end(kNamedColors), lower,
      [](const NamedColor& c, const std::u16string& n) { return CompareName(c.name, n) < 0; });
  if (it != std::end(kNamedColors) && CompareName(it->name, lower) == 0) return Color::Rgb(it->rgb);
  return std::nullopt;
}

std::optional<Color> ParseAttributeColor(std::u16string_view text) {
  text = TrimCss(text);
  if (auto c = ParseColor(text)) return c;
  // CSS forms and names are tried first. "ff0000" is not a name, so it falls through to bare hex
  // and gives red. Only six bare digits are accepted, so "f00" without "#" fails.
  if (text.size() == 6) return ParseHexDigits(text);
  return std::nullopt;
}

std::optional<Dimension> ParseDimension(std::u16string_view text) {
  text = TrimCss(text);
  size_t i = 0;
  bool negative = false;
  // The sign is only recorded here. The magnitude is built up positive and the sign is applied
  // when the Dimension is made.
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  double value = 0;
  bool digits = false;
  while (i < text.size() && IsAsciiDigit(text[i])) {
    value = value * 10 + (text[i++] - u'0');
    digits = true;
  }
  // Both ".5" and "5." parse: the second has digits from its integer part. A lone "." has no
  // digits and fails.
  if (i < text.size() && text[i] == u'.') {
    ++i;
    double scale = 0.1;
    while (i < text.size() && IsAsciiDigit(text[i])) {
      value += (text[i++] - u'0') * scale;
      scale /= 10;
      digits = true;
    }
  }
  if (!digits) return std::nullopt;
  Dimension d{negative ? -value : value, Unit::kNumber};
  // The unit is everything after the number, lowercased, and must equal a listed name exactly. So
  // "12 px" and "1e3" fail, and an empty rest means a bare number.
  const std::u16string unit = ToAsciiLower(text.substr(i));
  static constexpr struct {
    const char16_t* name;
    Unit unit;
  } kUnits[] = {{u"", Unit::kNumber}, {u"%", Unit::kPercent}, {u"px", Unit::kPx}, {u"pt", Unit::kPt},
                {u"pc", Unit::kPc},   {u"em", Unit::kEm},     {u"ex", Unit::kEx}, {u"in", Unit::kIn},
                {u"cm", Unit::kCm},   {u"mm", Unit::kMm}};
  for (const auto& u : kUnits) {
    if (unit == u.name) {
      d.unit = u.unit;
      return d;
    }
  }
  return std::nullopt;
}

std::optional<double> AbsolutePixels(const Dimension& d) {
  switch (d.unit) {
    // A bare number is taken as pixels.
    case Unit::kNumber:
    case Unit::kPx:
      return d.value;
    case Unit::kPt:
      // Conversions use 96 pixels per inch and 72 points per inch: 12pt is 16px, 1pc is 16px and
      // 2.54cm is 96px.
      return d.value * 96.0 / 72.0;
    case Unit::kPc:
      return d.value * 16.0;
    case Unit::kIn:
      return d.value * 96.0;
    case Unit::kCm:
      return d.value * 96.0 / 2.54;
    case Unit::kMm:
      return d.value * 96.0 / 25.4;
    // These depend on the element's font or box, so no pixel value is given here.
    case Unit::kPercent:
    case Unit::kEm:
    case Unit::kEx:
      return std::nullopt;
  }
  // Reached only for a Unit value outside the listed enumerators.
  return std::nullopt;
}

}  // namespace platform::html::css
