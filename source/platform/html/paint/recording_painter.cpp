/*
 * Records each drawing call as a PaintCall stamped with the clip in force. Save pushes the clip
 * onto a stack and Restore pops it. Dump turns the record into text lines using the geometry
 * ToString forms, and FontText for fonts. Only the clip is saved and restored, and recorded calls
 * are kept until Clear.
 */
#include "platform/html/paint/recording_painter.h"

#include "platform/base/strings.h"

namespace platform::html {

namespace {

// Families are joined by commas, or "(no family)" when there are none. Then come the size, the
// weight and any set flags in a fixed order, for example "Sans, Serif 12px 400 italic".
std::string FontText(const FontSpec& font) {
  std::string text;
  for (size_t i = 0; i < font.families.size(); ++i) {
    if (i > 0) text += ", ";
    text += ToUtf8(font.families[i]);
  }
  if (font.families.empty()) text += "(no family)";
  text += " " + std::to_string(font.pixelSize) + "px " + std::to_string(font.weight);
  if (font.italic) text += " italic";
  if (font.underline) text += " underline";
  if (font.lineThrough) text += " line-through";
  return text;
}

}  // namespace

void RecordingPainter::Restore() {
  if (saved_.empty()) return;
  // The clip goes back to what it was at the matching Save, which undoes every ClipRect made
  // since.
  clip_ = saved_.back();
  saved_.pop_back();
}

PaintCall RecordingPainter::Begin(PaintCall::Kind kind) const {
  PaintCall call;
  call.kind = kind;
  // The clip is copied at call time, so later ClipRect or Restore calls leave earlier records
  // unchanged.
  call.clip = clip_;
  return call;
}

void RecordingPainter::FillRect(const Rect& rect, Color color) {
  PaintCall call = Begin(PaintCall::Kind::kFillRect);
  call.rect = rect;
  call.color = color;
  calls_.push_back(std::move(call));
}

void RecordingPainter::DrawImage(const Image& image, const Rect& dest) {
  PaintCall call = Begin(PaintCall::Kind::kDrawImage);
  call.rect = dest;
  call.image = &image;
  // Dump prints these copied sizes and never follows the stored pointer.
  call.imageWidth = image.width();
  call.imageHeight = image.height();
  calls_.push_back(std::move(call));
}

void RecordingPainter::DrawImageTiled(const Image& image, const Rect& area, Point origin, bool repeatX,
                                      bool repeatY) {
  PaintCall call = Begin(PaintCall::Kind::kDrawImageTiled);
  call.rect = area;
  call.image = &image;
  call.imageWidth = image.width();
  call.imageHeight = image.height();
  call.point = origin;
  call.repeatX = repeatX;
  call.repeatY = repeatY;
  calls_.push_back(std::move(call));
}

void RecordingPainter::DrawText(Point baselineStart, std::u16string_view text, const FontSpec& font,
                                Color color) {
  PaintCall call = Begin(PaintCall::Kind::kDrawText);
  call.point = baselineStart;
  call.text = std::u16string(text);
  call.font = font;
  call.color = color;
  calls_.push_back(std::move(call));
}

std::string RecordingPainter::Dump() const {
  std::string out;
  for (const PaintCall& call : calls_) {
    switch (call.kind) {
      case PaintCall::Kind::kFillRect:
        out += "fill " + ToString(call.rect) + " " + ToString(call.color);
        break;
      case PaintCall::Kind::kDrawImage:
        out += "image " + std::to_string(call.imageWidth) + "x" + std::to_string(call.imageHeight) + " at " +
               ToString(call.rect);
        break;
      case PaintCall::Kind::kDrawImageTiled: {
        // Both flags give "xy" and neither gives "none".
        std::string repeat = call.repeatX ? (call.repeatY ? "xy" : "x") : (call.repeatY ? "y" : "none");
        out += "tiled " + std::to_string(call.imageWidth) + "x" + std::to_string(call.imageHeight) + " in " +
               ToString(call.rect) + " from " + ToString(call.point) + " repeat " + repeat;
        break;
      }
      case PaintCall::Kind::kDrawText:
        out += "text \"" + ToUtf8(call.text) + "\" at " + ToString(call.point) + " " + FontText(call.font) +
               " " + ToString(call.color);
        break;
    }
    // Every line ends with the clip recorded at the call and a newline, whatever the kind.
    out += " clip " + ToString(call.clip) + "\n";
  }
  return out;
}

}  // namespace platform::html
