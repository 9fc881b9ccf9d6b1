// Shows the camera's newest frame: the connection hands it each complete
// JPEG frame; when the control repaints, the renderer decodes that frame
// straight into the control's area of a 16-bit RGB565 surface, clipped to
// the area and to the surface. Frames that arrive between two repaints
// replace each other; only the newest is decoded.
//
// The frame's header is read first, and a frame larger than a display can
// use is refused before the decoder allocates or works for it (see
// kMaxFrameSide and kMaxDecoderMemory), as is one that comes in more scans
// than encoders send (kMaxScans), at the first scan too many: the area
// keeps what it showed, a log line says why (once for a run of refused
// frames), and the next frame is decoded as usual.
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
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct jpeg_decompress_struct;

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
  // A frame is drawn at its own size from the control's top-left corner, so
  // no display shows more of it than its own width and height: a picture
  // wider or taller than 4096 pixels is more than any panel or desktop
  // display the control stands on can use (every Motion-JPEG camera's
  // largest picture, 4K at 3840 or 4096 x 2160, fits).
  static constexpr int kMaxFrameSide = 4096;
  // A progressive (or any multi-scan) JPEG is decoded only after all its
  // scans are in, which keeps the coefficients of the whole picture in
  // memory at once, two bytes for each sample of each component (a 16000 x
  // 16000 picture at 4:2:0: 742 MB, whatever few bytes it arrived in), and
  // every scan works through the whole picture, however little of it the
  // control shows. They may take at most 16 MB: a Full HD progressive frame
  // in any subsampling (1920 x 1080 at 4:4:4: 12 MB) stays within it;
  // cameras send their larger pictures as sequential JPEGs, which need a
  // few rows of the picture only and are decoded no further than the
  // control's height.
  static constexpr long kMaxDecoderMemory = 16L * 1024 * 1024;
  // Each scan of a progressive (or multi-scan) JPEG works through the whole
  // picture again, and a scan may bring no data at all: ten bytes of header
  // each, so a few hundred kilobytes hold tens of thousands of them (50,000
  // on a Full HD picture: 17 s per draw). Encoders send ten (six in gray);
  // a frame is refused at its 101st scan, before anything of it is drawn.
  static constexpr int kMaxScans = 100;

  using LogFunction = std::function<void(const std::string& line)>;
  CRenderer();
  // Where the refusal lines go (standard error unless set).
  void SetLog(LogFunction log) { log_ = std::move(log); }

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
  // Whether the frame whose header `info` holds is within the bounds; a
  // refusal is logged (once for a run of refused frames).
  bool Acceptable(const jpeg_decompress_struct& info);
  // Logs the refusal of the frame whose header `info` holds, for `why`
  // (once for a run of refused frames).
  void Refuse(const jpeg_decompress_struct& info, const std::string& why);
  void DecodeFrame(const std::vector<std::uint8_t>& frame, const Rgb565Surface& surface,
                   const AreaRect& clip);

  mutable std::mutex lock_;
  Frame image_;
  bool newImage_ = false;
  int lastWidth_ = 0;
  int lastHeight_ = 0;
  LogFunction log_;
  // The last frame looked at was refused (no frame has been drawn since):
  // the next refusal says nothing.
  bool refusing_ = false;
};

// `area` cut to the surface's bounds; empty (right <= left or bottom <=
// top) when they do not meet.
AreaRect ClipToSurface(const AreaRect& area, const Rgb565Surface& surface);

}  // namespace camera
