/*
 * Writes the computed values that decide boxes and geometry as a fixed-order declaration text, and
 * compares and hashes the same values without building that text. A Writer appends each
 * declaration to one string. WriteStyle sets the order and leaves out the offsets when asked,
 * which gives both the full text and the shape text. SameLayoutShape, LayoutShapeHash and
 * SameLayoutStyle check the same fields WriteStyle writes, so they must change together with it.
 * The percentage helpers turn box lengths into pixels, or find the relative shift that is applied
 * after the engine's layout.
 */
#include "platform/html/layout/layout_style.h"

#include <charconv>
#include <cmath>
#include <functional>

#include "platform/base/strings.h"

namespace platform::html {

namespace {

// Appends "name:value;" declarations to a string it only refers to, so that string must outlive
// the Writer.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void Keyword(const char* name, const char* value) {
    out_ += name;
    out_ += ':';
    out_ += value;
    out_ += ';';
  }

  // Any value smaller than 1e-4 in magnitude becomes 0, so -0.00001 prints "0" and not an exponent
  // form; if to_chars fails, no digits are appended.
  void Number(float value) {
    // Shortest text that reads back as the same value: "12", "12.5", "-0.25".
    if (std::fabs(value) < 1e-4f) value = 0;
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out_.append(buffer, ec == std::errc() ? end : buffer);
  }

  // For example, a 12.5 px width gives "width:12.5px;" and 50% gives "width:50%;".
  void Len(const char* name, const Length& length) {
    out_ += name;
    out_ += ':';
    switch (length.kind) {
      case Length::Kind::kAuto:
        out_ += "auto";
        break;
      case Length::Kind::kNone:
        out_ += "none";
        break;
      case Length::Kind::kPx:
        Number(length.value);
        out_ += "px";
        break;
      case Length::Kind::kPercent:
        Number(length.value);
        out_ += '%';
        break;
    }
    out_ += ';';
  }

  // The style comes from the width: 2 gives "border-top-width:2px;border-top-style:solid;", and 0
  // or less gives style none.
  void Border(const char* width, const char* style, float pixels) {
    out_ += width;
    out_ += ':';
    Number(pixels);
    out_ += "px;";
    Keyword(style, pixels > 0 ? "solid" : "none");
  }

 private:
  std::string& out_;
};

// Each fallback return here and below is reached only by a value outside its enum.
const char* DisplayText(Display d) {
  switch (d) {
    case Display::kNone:
      return "none";
    case Display::kInline:
      return "inline";
    case Display::kInlineBlock:
      return "inline-block";
    case Display::kBlock:
    case Display::kListItem:  // no markers: the pages use no lists
      return "block";
  }
  return "inline";
}

const char* PositionText(Position p) {
  switch (p) {
    case Position::kStatic:
      return "static";
    case Position::kRelative:
      return "relative";
    case Position::kAbsolute:
      return "absolute";
    case Position::kFixed:
      return "fixed";
  }
  return "static";
}

const char* VerticalAlignText(VerticalAlign v) {
  switch (v) {
    case VerticalAlign::kBaseline:
      return "baseline";
    case VerticalAlign::kSub:
      return "sub";
    case VerticalAlign::kSuper:
      return "super";
    case VerticalAlign::kTop:
      return "top";
    case VerticalAlign::kTextTop:
      return "text-top";
    case VerticalAlign::kMiddle:
      return "middle";
    case VerticalAlign::kBottom:
      return "bottom";
    case VerticalAlign::kTextBottom:
      return "text-bottom";
  }
  return "baseline";
}

const char* WhiteSpaceText(WhiteSpace w) {
  switch (w) {
    case WhiteSpace::kNormal:
      return "normal";
    case WhiteSpace::kPre:
      return "pre";
    case WhiteSpace::kNowrap:
      return "nowrap";
    case WhiteSpace::kPreWrap:
      return "pre-wrap";
    case WhiteSpace::kPreLine:
      return "pre-line";
  }
  return "normal";
}

const char* OverflowText(Overflow o) {
  switch (o) {
    case Overflow::kVisible:
      return "visible";
    case Overflow::kHidden:
      return "hidden";
    case Overflow::kAuto:
      return "auto";
    case Overflow::kScroll:
      return "scroll";
  }
  return "visible";
}

const char* TextAlignText(TextAlign t) {
  switch (t) {
    case TextAlign::kLeft:
      return "left";
    case TextAlign::kRight:
      return "right";
    case TextAlign::kCenter:
      return "center";
    case TextAlign::kJustify:
      return "justify";
  }
  return "left";
}

// The families as a plain comma-separated list. Characters that would end
// the declaration or its value ("!"), open a quote or make a function (the
// engine reads "var(...)" as a reference to look up) are dropped: no real
// family has them.
void FontFamilies(const std::vector<std::u16string>& families, std::string& out) {
  // The filter works on UTF-8 bytes; the bytes of a multi-byte character are never any of these
  // ASCII signs, so they pass through unchanged.
  out += "font-family:";
  bool first = true;
  for (const std::u16string& family : families) {
    std::string name;
    for (char c : ToUtf8(family)) {
      if (c != ';' && c != ',' && c != '"' && c != '\'' && c != '\\' && c != '{' && c != '}' && c != '(' &&
          c != ')' && c != '!' && c != '\0') {
        name += c;
      }
    }
    // A name that is empty or all spaces after filtering is skipped; any other name keeps its
    // spaces.
    if (name.find_first_not_of(' ') == std::string::npos) continue;
    if (!first) out += ',';
    out += name;
    first = false;
  }
  // If every family was skipped, serif is written, so the declaration always has a value.
  if (first) out += "serif";
  out += ';';
}

// Written in the order left, top, bottom, right.
void WriteOffsets(const ComputedStyle& s, std::string& out) {
  Writer w(out);
  w.Len("left", s.left);
  // For example, a relative box with top:10% gets "top:auto;bottom:auto;", so the engine applies
  // no vertical shift; left and right are still written.
  if (RelativeShiftPercent(s)) {
    w.Keyword("top", "auto");
    w.Keyword("bottom", "auto");
  } else {
    w.Len("top", s.top);
    w.Len("bottom", s.bottom);
  }
  w.Len("right", s.right);
}

// The declarations in LayoutStyleText's order; the offsets only when
// `offsets` is set (they go after "clear").
std::string WriteStyle(const ComputedStyle& s, LayoutRole role, bool offsets) {
  std::string out;
  // Reserving space ahead stops a typical declaration text from reallocating as it grows.
  out.reserve(640);
  Writer w(out);
  const bool replaced = role == LayoutRole::kImage || role == LayoutRole::kLineBreak;
  // For example, an inline img is told inline-block, while a block img stays block.
  w.Keyword("display", replaced && s.display == Display::kInline ? "inline-block" : DisplayText(s.display));
  if (s.display == Display::kNone) return out;  // nothing else of it is laid out
  w.Keyword("position", s.position == Position::kFixed ? "absolute" : PositionText(s.position));
  w.Keyword("float", s.floating == Float::kLeft ? "left" : s.floating == Float::kRight ? "right" : "none");
  w.Keyword("clear", s.clear == Clear::kLeft    ? "left"
                     : s.clear == Clear::kRight ? "right"
                     : s.clear == Clear::kBoth  ? "both"
                                                : "none");
  // The offsets go right after clear, so the full text is the shape text with the offsets text
  // inserted at that point.
  if (offsets) WriteOffsets(s, out);
  w.Len("width", s.width);
  Length height = s.height;
  const bool viewport = role == LayoutRole::kRoot || role == LayoutRole::kBody;
  // Only an auto height is replaced with 100%; an explicit height on the root or body is kept.
  if (viewport && height.IsAuto()) height = Length::Percent(100);
  w.Len("height", height);
  w.Len("min-width", s.minWidth);
  w.Len("min-height", s.minHeight);
  w.Len("max-width", s.maxWidth);
  w.Len("max-height", s.maxHeight);
  w.Len("margin-top", s.margin.top);
  w.Len("margin-right", s.margin.right);
  w.Len("margin-bottom", s.margin.bottom);
  w.Len("margin-left", s.margin.left);
  w.Len("padding-top", s.padding.top);
  w.Len("padding-right", s.padding.right);
  w.Len("padding-bottom", s.padding.bottom);
  w.Len("padding-left", s.padding.left);
  w.Border("border-top-width", "border-top-style", s.borderWidth.top);
  w.Border("border-right-width", "border-right-style", s.borderWidth.right);
  w.Border("border-bottom-width", "border-bottom-style", s.borderWidth.bottom);
  w.Border("border-left-width", "border-left-style", s.borderWidth.left);
  w.Keyword("overflow", OverflowText(s.overflow));

  FontFamilies(s.fontFamilies, out);
  out += "font-size:";
  // The font size is always written in px.
  w.Number(s.fontSize);
  out += "px;";
  // The engine reads only the keywords reliably; the bundled fonts have
  // just the two weights anyway.
  w.Keyword("font-weight", s.fontWeight >= 600 ? "bold" : "normal");
  // Any style other than normal is written as italic.
  w.Keyword("font-style", s.fontStyle == FontStyle::kNormal ? "normal" : "italic");
  // Decorations reach the text of inline descendants too: a declaration
  // only where one is set leaves the layout engine to carry it down.
  if (s.textDecoration.underline || s.textDecoration.lineThrough || s.textDecoration.overline) {
    // Words follow a fixed order, each with a leading space; underline with overline gives
    // "text-decoration: underline overline;".
    out += "text-decoration:";
    if (s.textDecoration.underline) out += " underline";
    if (s.textDecoration.lineThrough) out += " line-through";
    if (s.textDecoration.overline) out += " overline";
    out += ';';
  }
  w.Keyword("text-align", TextAlignText(s.textAlign));
  w.Keyword("vertical-align", VerticalAlignText(s.verticalAlign));
  // A number line height is unitless and a px one carries its unit: 1.5 gives "line-height:1.5;"
  // and 18 px gives "line-height:18px;".
  switch (s.lineHeight.kind) {
    case LineHeight::Kind::kNormal:
      w.Keyword("line-height", "normal");
      break;
    case LineHeight::Kind::kNumber:
      out += "line-height:";
      w.Number(s.lineHeight.value);
      out += ';';
      break;
    case LineHeight::Kind::kPx:
      out += "line-height:";
      w.Number(s.lineHeight.value);
      out += "px;";
      break;
  }
  w.Keyword("white-space", WhiteSpaceText(s.whiteSpace));
  return out;
}

// Floats that compare equal hash alike (0 and -0).
size_t HashFloat(float value) { return std::hash<float>()(value == 0 ? 0.0f : value); }

// The result depends on both the values and the order of the calls, so fields must always be mixed
// in the same order.
void Mix(size_t& h, size_t value) { h ^= value + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); }

// Mixes the kind as well as the value, so auto and 0px hash apart even though both values may be
// 0.
void MixLength(size_t& h, const Length& l) {
  Mix(h, static_cast<size_t>(l.kind));
  Mix(h, HashFloat(l.value));
}

}  // namespace

std::string LayoutStyleText(const ComputedStyle& s, LayoutRole role) { return WriteStyle(s, role, true); }

std::string LayoutShapeText(const ComputedStyle& s, LayoutRole role) { return WriteStyle(s, role, false); }

// A display:none style gets empty offsets, just as WriteStyle stops after its display declaration.
std::string LayoutOffsetsText(const ComputedStyle& s) {
  std::string out;
  if (s.display == Display::kNone) return out;
  out.reserve(64);
  WriteOffsets(s, out);
  return out;
}

// Weight is compared only by the bold threshold: 400 and 500 match, while 500 and 700 do not.
bool SameLayoutShape(const ComputedStyle& a, const ComputedStyle& b) {
  return a.display == b.display && a.position == b.position && a.floating == b.floating &&
         a.clear == b.clear && a.width == b.width && a.height == b.height && a.minWidth == b.minWidth &&
         a.minHeight == b.minHeight && a.maxWidth == b.maxWidth && a.maxHeight == b.maxHeight &&
         a.margin == b.margin && a.padding == b.padding && a.borderWidth == b.borderWidth &&
         a.overflow == b.overflow && a.fontSize == b.fontSize &&
         (a.fontWeight >= 600) == (b.fontWeight >= 600) && a.fontStyle == b.fontStyle &&
         a.textDecoration == b.textDecoration && a.textAlign == b.textAlign &&
         a.verticalAlign == b.verticalAlign && a.lineHeight == b.lineHeight && a.whiteSpace == b.whiteSpace &&
         a.fontFamilies == b.fontFamilies;
}

// Styles that SameLayoutShape finds equal must hash alike, so weight is mixed as a bool and
// HashFloat folds -0 into 0.
size_t LayoutShapeHash(const ComputedStyle& s) {
  size_t h = 0;
  Mix(h, static_cast<size_t>(s.display));
  Mix(h, static_cast<size_t>(s.position));
  Mix(h, static_cast<size_t>(s.floating));
  Mix(h, static_cast<size_t>(s.clear));
  for (const Length* l : {&s.width, &s.height, &s.minWidth, &s.minHeight, &s.maxWidth, &s.maxHeight,
                          &s.margin.top, &s.margin.right, &s.margin.bottom, &s.margin.left, &s.padding.top,
                          &s.padding.right, &s.padding.bottom, &s.padding.left}) {
    MixLength(h, *l);
  }
  for (float f : {s.borderWidth.top, s.borderWidth.right, s.borderWidth.bottom, s.borderWidth.left,
                  s.fontSize, s.lineHeight.value}) {
    Mix(h, HashFloat(f));
  }
  Mix(h, static_cast<size_t>(s.overflow));
  Mix(h, s.fontWeight >= 600);
  Mix(h, static_cast<size_t>(s.fontStyle));
  // Packs the decorations into three bits: underline with line-through gives 1 | 4 = 5.
  Mix(h, s.textDecoration.underline | s.textDecoration.overline << 1 | s.textDecoration.lineThrough << 2);
  Mix(h, static_cast<size_t>(s.textAlign));
  Mix(h, static_cast<size_t>(s.verticalAlign));
  Mix(h, static_cast<size_t>(s.lineHeight.kind));
  Mix(h, static_cast<size_t>(s.whiteSpace));
  // Families are mixed in list order, as the vector comparison in SameLayoutShape is
  // order-sensitive.
  for (const std::u16string& family : s.fontFamilies) Mix(h, std::hash<std::u16string>()(family));
  return h;
}

// Adds the four offsets to the shape comparison, matching the full text.
bool SameLayoutStyle(const ComputedStyle& a, const ComputedStyle& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom &&
         SameLayoutShape(a, b);
}

namespace {

// Only percentages change: 50% of a room of 300 becomes Px(150), and auto, none and px stay as
// they are.
void ToPixels(Length& l, int room) {
  if (l.kind == Length::Kind::kPercent) l = Length::Px(l.value * static_cast<float>(room) / 100.0f);
}

}  // namespace

// Horizontal lengths resolve against `width` and vertical ones against `height`; margins and
// paddings keep their percentages.
ComputedStyle ResolvePercentages(const ComputedStyle& style, int width, int height) {
  ComputedStyle s = style;
  for (Length* l : {&s.left, &s.right, &s.width, &s.minWidth, &s.maxWidth}) ToPixels(*l, width);
  for (Length* l : {&s.top, &s.bottom, &s.height, &s.minHeight, &s.maxHeight}) ToPixels(*l, height);
  return s;
}

// Checks the same ten lengths ResolvePercentages converts.
bool HasBoxPercentages(const ComputedStyle& s) {
  for (const Length* l : {&s.left, &s.right, &s.width, &s.minWidth, &s.maxWidth, &s.top, &s.bottom, &s.height,
                          &s.minHeight, &s.maxHeight}) {
    if (l->kind == Length::Kind::kPercent) return true;
  }
  return false;
}

// Top wins unless it is auto: top:10% gives 10 and top:5px gives nothing, even if bottom is a
// percentage; with top auto, bottom:20% gives -20.
std::optional<float> RelativeShiftPercent(const ComputedStyle& s) {
  if (s.position != Position::kRelative) return std::nullopt;
  if (!s.top.IsAuto()) {
    if (s.top.kind == Length::Kind::kPercent) return s.top.value;
    return std::nullopt;
  }
  if (s.bottom.kind == Length::Kind::kPercent) return -s.bottom.value;
  return std::nullopt;
}

}  // namespace platform::html
