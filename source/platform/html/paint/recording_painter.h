// A painter that records what it was asked to draw, for layout and paint
// tests: each drawing call as a plain record with the clip in force, and a
// text dump of them, one line per call.
#pragma once

#include <string>
#include <vector>

#include "platform/html/paint/painter.h"

namespace platform::html {

struct PaintCall {
  enum class Kind { kFillRect, kDrawImage, kDrawImageTiled, kDrawText };
  Kind kind = Kind::kFillRect;
  Rect rect;    // fill, image destination, tiled area
  Rect clip;    // the clip in force
  Color color;  // fill and text
  const Image* image = nullptr;
  int imageWidth = 0;  // the image's size at the time of the call
  int imageHeight = 0;
  Point point;  // tile origin, text baseline start
  bool repeatX = false;
  bool repeatY = false;
  std::u16string text;
  FontSpec font;
};

class RecordingPainter final : public Painter {
 public:
  // The clip starts as the whole surface, as a real device's does.
  RecordingPainter(int width, int height) : clip_{0, 0, width, height} {}

  void Save() override { saved_.push_back(clip_); }
  void Restore() override;
  void ClipRect(const Rect& rect) override { clip_ = clip_.Intersect(rect); }
  void FillRect(const Rect& rect, Color color) override;
  void DrawImage(const Image& image, const Rect& dest) override;
  void DrawImageTiled(const Image& image, const Rect& area, Point origin, bool repeatX,
                      bool repeatY) override;
  void DrawText(Point baselineStart, std::u16string_view text, const FontSpec& font, Color color) override;

  const std::vector<PaintCall>& calls() const { return calls_; }
  const Rect& clip() const { return clip_; }
  size_t saveDepth() const { return saved_.size(); }
  void Clear() { calls_.clear(); }

  // One line per call, for example
  //   fill 0,0 100x20 #ff0000ff clip 0,0 800x600
  //   image 10x10 at 5,5 20x20 clip 0,0 800x600
  //   tiled 10x10 in 0,0 100x100 from 0,0 repeat xy clip 0,0 800x600
  //   text "Hello" at 4,16 DejaVu Sans 16px 700 italic underline #000000ff clip 0,0 800x600
  std::string Dump() const;

 private:
  PaintCall Begin(PaintCall::Kind kind) const;

  Rect clip_;
  std::vector<Rect> saved_;
  std::vector<PaintCall> calls_;
};

}  // namespace platform::html
