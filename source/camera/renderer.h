// Shows the camera's newest frame: the connection hands it each complete
// JPEG frame; when the control repaints, the renderer decodes that frame
// straight into the control's area of a 16-bit RGB565 surface, clipped to
// the area and to the surface. Frames that arrive between two repaints
// replace each other; only the newest is decoded.
//
//   CRenderer renderer;
//   renderer.SetImage(frame);                 // the connection, on the UI thread
//   Rgb565Surface surface{bits, pitch, width, height};
//   renderer.Draw(surface, {0, 0, 320, 240}); // the control's paint
//
// Threads: SetImage, HasNewImage and Draw on the UI thread; the lock makes
// the current image safe to hand over from another thread as well.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace camera {

// A surface of 16-bit pixels, RGB565 in native byte order: bits 15-11 the
// top 5 bits of red, 10-5 the top 6 of green, 4-0 the top 5 of blue.
struct Rgb565Surface {
  std::uint8_t* bits = nullptr;
  int pitch = 0;  // bytes from one row to the next
  int width = 0;
  int height = 0;
};

// The control's area in the surface: left and top inclusive, right and
// bottom exclusive.
struct AreaRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

using Frame = std::shared_ptr<const std::vector<std::uint8_t>>;

// One pixel in the surface's format (truncation, no rounding or dithering).
inline std::uint16_t PackRgb565(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return static_cast<std::uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

class CRenderer {
 public:
  // Keeps `frame` as the image to show next; always true.
  bool SetImage(Frame frame);
  bool HasNewImage() const;
  // The frame shown next (the last one handed over); none before the first.
  Frame Image() const;
  // Decodes the current image into `area` of `surface`; without an image
  // the area is filled black.
  void Draw(const Rgb565Surface& surface, const AreaRect& area);
  // The width and height of the last decoding (what was written).
  int LastWidth() const { return lastWidth_; }
  int LastHeight() const { return lastHeight_; }

 private:
  void DecodeFrame(const std::vector<std::uint8_t>& frame, const Rgb565Surface& surface,
                   const AreaRect& clip);

  mutable std::mutex lock_;
  Frame image_;
  bool newImage_ = false;
  int lastWidth_ = 0;
  int lastHeight_ = 0;
};

// `area` cut to the surface's bounds; empty (right <= left or bottom <=
// top) when they do not meet.
AreaRect ClipToSurface(const AreaRect& area, const Rgb565Surface& surface);

}  // namespace camera
