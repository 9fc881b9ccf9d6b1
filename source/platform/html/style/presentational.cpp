/*
 * Turns the presentational attributes of body, img, font and the block and table elements into CSS
 * declarations, and builds for each element a source string that stands for them.
 * PresentationalSource and PresentationalHints both give nothing for an element with a prefix or
 * no attributes, and they branch on the same tag sets. Each attribute list names exactly the
 * attributes the matching branch of PresentationalHints reads, so two elements with equal sources
 * get equal hints. The parsing helpers write no declaration when a value does not read.
 */
#include "platform/html/style/presentational.h"

#include <cstdio>
#include <string>

#include "platform/base/strings.h"
#include "platform/html/css/text.h"
#include "platform/html/css/values.h"

namespace platform::html {

namespace {

using css::DeclarationBlock;

// Writes lowercase "#rrggbb" with no alpha, for example r=255, g=0, b=128 gives "#ff0080". The
// buffer holds those seven characters plus the terminator.
std::u16string Hex(const css::Color& c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c.r, c.g, c.b);
  return FromUtf8(buf);
}

// Plain decimal notation, which CSS lengths accept ("%g" would give
// "1e+06" for large values).
std::u16string Number(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  std::string text(buf);
  // Rounds to three decimals, then strips trailing zeros and a bare dot: 12.5 gives "12.500" and
  // then "12.5", and 120 gives "120.000", then "120.", then "120". A dot is always present, so
  // find_last_not_of never returns npos.
  text.erase(text.find_last_not_of('0') + 1);
  if (!text.empty() && text.back() == '.') text.pop_back();
  return FromUtf8(text);
}

// An HTML length: leading digits (with a fraction) give pixels, a percent
// sign after them a percentage ("120", "120px" and "50%"). Empty when the
// value starts with no number.
std::u16string HtmlLength(std::u16string_view text, bool allowPercent = true) {
  text = css::TrimCss(text);
  size_t i = 0;
  double v = 0;
  bool digits = false;
  // No sign is accepted, so "-5" yields an empty result.
  while (i < text.size() && css::IsAsciiDigit(text[i])) {
    v = v * 10 + (text[i++] - u'0');
    digits = true;
  }
  // The fraction is added digit by digit, so "12.5" gives 12.5. Anything after the number is
  // ignored, so "120abc" still gives "120px".
  if (i < text.size() && text[i] == u'.') {
    double scale = 0.1;
    for (++i; i < text.size() && css::IsAsciiDigit(text[i]); ++i, scale /= 10) v += (text[i] - u'0') * scale;
  }
  // A value such as ".5" has a fraction but no leading digit, so it is rejected.
  if (!digits) return {};
  // With allowPercent false, "50%" reads as "50px".
  if (allowPercent && i < text.size() && text[i] == u'%') return Number(v) + u"%";
  return Number(v) + u"px";
}

void SetColor(const Element& e, std::u16string_view attr, std::u16string_view property,
              DeclarationBlock* out) {
  const Attribute* a = e.FindAttribute(attr);
  if (!a) return;
  // Sets nothing when the attribute is absent or its colour does not parse.
  if (auto c = css::ParseAttributeColor(a->value)) out->SetProperty(property, Hex(*c));
}

void SetLength(const Element& e, std::u16string_view attr, std::u16string_view property,
               DeclarationBlock* out, bool allowPercent = true) {
  const Attribute* a = e.FindAttribute(attr);
  if (!a) return;
  std::u16string v = HtmlLength(a->value, allowPercent);
  if (!v.empty()) out->SetProperty(property, v);
}

// A url() that reads back as the address given, whatever it holds.
std::u16string QuotedUrl(std::u16string_view address) {
  // Escapes quotes and backslashes, and drops CR and LF because a CSS string cannot hold a raw
  // newline. For example, a"b gives url("a\"b").
  std::u16string out = u"url(\"";
  for (char16_t c : address) {
    if (c == u'"' || c == u'\\') out += u'\\';
    if (c == u'\n' || c == u'\r') continue;
    out += c;
  }
  return out + u"\")";
}

void AlignAsTextAlign(const Element& e, DeclarationBlock* out) {
  const Attribute* a = e.FindAttribute(u"align");
  if (!a) return;
  const std::u16string v = css::ToAsciiLower(css::TrimCss(a->value));
  // The value is trimmed and lowercased, so " CENTER " gives "center". Only these four keywords
  // pass through as written. Other values, apart from "middle", are ignored.
  if (v == u"left" || v == u"right" || v == u"center" || v == u"justify") out->SetProperty(u"text-align", v);
  if (v == u"middle") out->SetProperty(u"text-align", u"center");
}

void ImageAlign(const Element& e, DeclarationBlock* out) {
  const Attribute* a = e.FindAttribute(u"align");
  if (!a) return;
  const std::u16string v = css::ToAsciiLower(css::TrimCss(a->value));
  static constexpr struct {
    const char16_t* align;
    const char16_t* property;
    const char16_t* value;
  } kAligns[] = {
      {u"left", u"float", u"left"},
      {u"right", u"float", u"right"},
      {u"top", u"vertical-align", u"top"},
      {u"texttop", u"vertical-align", u"text-top"},
      {u"middle", u"vertical-align", u"middle"},
      {u"absmiddle", u"vertical-align", u"middle"},
      {u"center", u"vertical-align", u"middle"},
      {u"bottom", u"vertical-align", u"baseline"},
      {u"baseline", u"vertical-align", u"baseline"},
      {u"absbottom", u"vertical-align", u"bottom"},
  };
  // The align keys are distinct, so at most one entry sets a property.
  for (const auto& k : kAligns) {
    if (v == k.align) out->SetProperty(k.property, k.value);
  }
}

// <font size>: 1 to 7, or relative to 3 with a sign.
void FontSize(const Element& e, DeclarationBlock* out) {
  const Attribute* a = e.FindAttribute(u"size");
  if (!a) return;
  std::u16string_view v = css::TrimCss(a->value);
  int sign = 0;
  if (!v.empty() && (v[0] == u'+' || v[0] == u'-')) {
    sign = v[0] == u'+' ? 1 : -1;
    v.remove_prefix(1);
  }
  // After the optional sign, a digit must follow, so "+" or "+x" sets nothing.
  if (v.empty() || !css::IsAsciiDigit(v[0])) return;
  int n = 0;
  // Accumulation stops once n reaches 100, which keeps long digit runs from overflowing: "12345"
  // stops at 123 and clamps to 7. "+2" gives 5 (x-large), "-5" gives -2 and clamps to 1 (x-small),
  // and "9" clamps to 7 (48px).
  for (size_t i = 0; i < v.size() && css::IsAsciiDigit(v[i]) && n < 100; ++i) n = n * 10 + (v[i] - u'0');
  if (sign != 0) n = 3 + sign * n;
  n = n < 1 ? 1 : n > 7 ? 7 : n;
  static constexpr const char16_t* kSizes[] = {u"x-small", u"small",    u"medium", u"large",
                                               u"x-large", u"xx-large", u"48px"};
  out->SetProperty(u"font-size", kSizes[n - 1]);
}

// The attributes PresentationalHints reads, by the kind of element.
constexpr std::u16string_view kBodyAttributes[] = {
    u"leftmargin", u"rightmargin", u"topmargin", u"bottommargin", u"bgcolor", u"text", u"background"};
constexpr std::u16string_view kImgAttributes[] = {u"width", u"height", u"border", u"align"};
constexpr std::u16string_view kFontAttributes[] = {u"color", u"face", u"size"};
constexpr std::u16string_view kBlockAttributes[] = {u"align", u"bgcolor", u"width", u"height"};

// Writes the kind, then for each name either 0 (absent) or 1, the value length as two 16-bit
// units, and the value. An img with only width="10" gives 'i', 1, 0, 2, "10", 0, 0, 0. When no
// attribute is present, the output is cleared and false is returned.
template <size_t N>
bool AppendSource(const Element& e, char16_t kind, const std::u16string_view (&names)[N],
                  std::u16string* out) {
  out->push_back(kind);
  bool any = false;
  for (std::u16string_view name : names) {
    const Attribute* a = e.FindAttribute(name);
    if (!a) {
      out->push_back(0);
      continue;
    }
    // Present, then the value's length, so that no two lists of values
    // read the same.
    any = true;
    const size_t size = a->value.size();
    out->push_back(1);
    out->push_back(static_cast<char16_t>(size >> 16));
    out->push_back(static_cast<char16_t>(size & 0xffff));
    out->append(a->value);
  }
  if (!any) out->clear();
  return any;
}

}  // namespace

bool PresentationalSource(const Element& element, std::u16string* source) {
  source->clear();
  // Uses the same exclusions as PresentationalHints, so an element given no source also gets no
  // hints.
  if (!element.prefix().empty() || element.attributes().empty()) return false;
  const std::u16string& tag = element.localName();
  if (tag == u"body") return AppendSource(element, u'b', kBodyAttributes, source);
  if (tag == u"img") return AppendSource(element, u'i', kImgAttributes, source);
  if (tag == u"font") return AppendSource(element, u'f', kFontAttributes, source);
  // The block elements differ in what they read: the tag is part of it.
  if (tag == u"table" || tag == u"td" || tag == u"th" || tag == u"tr" || tag == u"div" || tag == u"p") {
    // The tag is appended after the attributes because td, div and the rest read different
    // subsets. Without it, a div and a td with equal attributes would share hints wrongly.
    if (!AppendSource(element, u'k', kBlockAttributes, source)) return false;
    source->append(tag);
    return true;
  }
  return false;
}

DeclarationBlock PresentationalHints(const Element& element) {
  DeclarationBlock out;
  if (!element.prefix().empty() || element.attributes().empty()) return out;
  const std::u16string& tag = element.localName();
  if (tag == u"body") {
    // Body margins reject percentages, so "10%" becomes "10px".
    SetLength(element, u"leftmargin", u"margin-left", &out, false);
    SetLength(element, u"rightmargin", u"margin-right", &out, false);
    SetLength(element, u"topmargin", u"margin-top", &out, false);
    SetLength(element, u"bottommargin", u"margin-bottom", &out, false);
    SetColor(element, u"bgcolor", u"background-color", &out);
    SetColor(element, u"text", u"color", &out);
    if (const Attribute* bg = element.FindAttribute(u"background")) {
      std::u16string_view address = css::TrimCss(bg->value);
      // A blank background is skipped. Otherwise the trimmed address is quoted.
      if (!address.empty()) out.SetProperty(u"background-image", QuotedUrl(address));
    }
  } else if (tag == u"img") {
    SetLength(element, u"width", u"width", &out);
    SetLength(element, u"height", u"height", &out);
    // Any readable border, even "0", also sets border-style to solid.
    if (const Attribute* border = element.FindAttribute(u"border")) {
      std::u16string width = HtmlLength(border->value, false);
      if (!width.empty()) {
        out.SetProperty(u"border-width", width);
        out.SetProperty(u"border-style", u"solid");
      }
    }
    ImageAlign(element, &out);
  } else if (tag == u"font") {
    SetColor(element, u"color", u"color", &out);
    if (const Attribute* face = element.FindAttribute(u"face")) {
      // The face is set untrimmed, as written, but only when it is not blank.
      if (!css::TrimCss(face->value).empty()) out.SetProperty(u"font-family", face->value);
    }
    FontSize(element, &out);
  } else if (tag == u"table" || tag == u"td" || tag == u"th" || tag == u"tr" || tag == u"div" ||
             tag == u"p") {
    // align applies to td, th, div and p; bgcolor to table, td, th and tr; width and height to
    // table, td, th and div.
    if (tag != u"table" && tag != u"tr") AlignAsTextAlign(element, &out);
    if (tag != u"div" && tag != u"p") SetColor(element, u"bgcolor", u"background-color", &out);
    if (tag != u"tr" && tag != u"p") {
      SetLength(element, u"width", u"width", &out);
      SetLength(element, u"height", u"height", &out);
    }
  }
  return out;
}

}  // namespace platform::html
