// Shows the camera's newest frame: the connection hands it each complete
// JPEG frame; when the control repaints, the renderer decodes that frame
// straight into the control's area of a 16-bit RGB565 surface, clipped to
// the area and to the surface. Frames that arrive between two repaints
// replace each other; only the newest is decoded.
//
// A picture larger than the area is decoded no further than the area's
// last row and (to the next whole block) column.
//
// A frame's markers are read first, and a frame larger than a display can
// use is refused before the decoder allocates or works for it (see
// kMaxFrameSide and kMaxDecoderMemory), as is one that comes in more scans
// than encoders send (kMaxScans): the area keeps what it showed, a log line
// says why (once for each kind of refusal while a stream runs, whatever the
// camera sends in between), Refusing() tells the control, and the next
// frame is decoded as usual. A frame the decoder cannot begin to decode
// (no JPEG, a header claiming no picture or one larger than it takes) is
// refused the same way, with the decoder's reason.
//
// Decoding is bounded per frame and per second: each frame's work is
// reckoned before it is decoded (the 8 x 8 blocks the decoder goes through,
// once per scan; kDecodeBlocksPerSecond), and a frame that finds the
// second's work used up waits (HasNewImage stays true) until there is room
// again, while the area keeps the last picture. A camera whose frames are
// each a lot of work (many scans over a large picture) is shown a few times
// a second instead of taking the UI thread, and a frame of more work than
// one draw may take (kMaxFrameWork) is refused.
//
//   CRenderer renderer;
//   renderer.SetImage(frame);                 // the connection, on the UI thread
//   Rgb565Surface surface{bits, pitch, width, height};
//   renderer.Draw(surface, {0, 0, 320, 240}); // the control's paint
//
// Threads: SetImage, HasNewImage and Draw on the UI thread; the lock makes
// the current image safe to hand over from another thread as well.
#pragma once

#include <chrono>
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

// What a frame's markers tell before it is decoded.
struct FrameOutline {
  unsigned width = 0;
  unsigned height = 0;
  int scans = 0;  // counted no further than one past CRenderer::kMaxScans
  // The 8 x 8 blocks that its scans go through (each scan's components'
  // blocks, added up).
  long long scanBlocks = 0;
};

// Reads the frame's markers (linear in its size, without decoding).
FrameOutline OutlineFrame(const std::vector<std::uint8_t>& frame);

// What the connection hands each frame to: the renderer (or, in tests, a
// recorder of every frame).
class IFrameSink {
 public:
  virtual ~IFrameSink() = default;
  // Takes `frame` as the newest; always true.
  virtual bool SetImage(Frame frame) = 0;
};

class CRenderer : public IFrameSink {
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
  // The decoding work of one second: 8 x 8 blocks gone through, counted
  // once for each scan that covers them (a sequential frame's blocks once,
  // no further than the area's last row and column). Cameras send
  // sequential frames: a 4K one in an area of 480 x 360 is 4,200 blocks, a
  // Full HD one shown whole 49,000, so 20 a second stay far within it. A
  // progressive Full HD frame (ten scans, 260,000) is shown 11 times a
  // second at most, and one of a few scans more over a 2048 x 2048
  // picture (850,000 in a few kilobytes) three or four times.
  static constexpr long long kDecodeBlocksPerSecond = 3'000'000;
  // The decoding work one draw may take, reckoned the same way: the budget
  // alone bounds the share of each second, not how long one draw holds the
  // UI thread (a frame of 100 scans over a picture within the memory bound
  // is 13 million blocks in a few kilobytes: a fifth of a second or more in
  // one draw). A frame of more is refused before it is decoded. Every
  // frame a camera sends stays within it: a sequential one of any size
  // the control takes is at most 790,000 even when shown whole (4096 x
  // 4096 at 4:4:4), and a progressive one in the encoder's usual ten scans
  // within the memory bound at most 790,000 too (Full HD: 260,000 at
  // 4:2:0, 450,000 at 4:4:4).
  static constexpr long long kMaxFrameWork = 1'000'000;

  using LogFunction = std::function<void(const std::string& line)>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  CRenderer();
  // Where the refusal lines go (standard error unless set).
  void SetLog(LogFunction log) { log_ = std::move(log); }
  // The clock of the work budget (steady_clock unless set; tests give
  // their own).
  void SetClock(Clock clock) { clock_ = std::move(clock); }

  // Keeps `frame` as the image to show next; always true.
  bool SetImage(Frame frame) override;
  bool HasNewImage() const;
  // The frame shown next (the last one handed over); none before the first.
  Frame Image() const;
  // Decodes the current image into `area` of `surface`; without an image
  // the area is filled black.
  void Draw(const Rgb565Surface& surface, const AreaRect& area);
  // The width and height of the last decoding (what was written).
  int LastWidth() const { return lastWidth_; }
  int LastHeight() const { return lastHeight_; }
  // Whether the last frame looked at was refused (and none was drawn
  // since).
  bool Refusing() const { return refusing_; }
  // A new stream: the next refusal of each kind is logged again.
  void ResetRefusalLog() { logged_ = 0; }
  // Frames handed over, and frames decoded, since the renderer was made.
  long long FramesReceived() const;
  long long FramesDecoded() const { return decoded_; }

 private:
  enum Refusal : unsigned {
    kTooLarge = 1,
    kTooMuchMemory = 2,
    kTooManyScans = 4,
    kUnreadable = 8,
    kTooMuchWork = 16
  };
  // Whether the frame whose header `info` holds is within the bounds; a
  // refusal is logged (once per kind).
  bool Acceptable(const jpeg_decompress_struct& info);
  // Logs the refusal of a width x height frame for `why` (once per kind).
  void Refuse(Refusal kind, unsigned width, unsigned height, const std::string& why);
  // Whether the second's work leaves room for `blocks` more now; takes
  // them when it does.
  bool TakeWork(long long blocks);
  // Decodes the frame whose markers `outline` holds; false when it must
  // wait for the second's work (nothing was decoded then).
  bool DecodeFrame(const std::vector<std::uint8_t>& frame, const FrameOutline& outline,
                   const Rgb565Surface& surface, const AreaRect& clip);

  mutable std::mutex lock_;
  Frame image_;
  bool newImage_ = false;
  int lastWidth_ = 0;
  int lastHeight_ = 0;
  long long received_ = 0;
  LogFunction log_;
  Clock clock_;
  // The last frame looked at was refused (no frame has been drawn since).
  bool refusing_ = false;
  // The kinds of refusal logged since the stream started.
  unsigned logged_ = 0;
  long long decoded_ = 0;
  // The outline of the frame outlined last.
  Frame outlined_;
  FrameOutline outline_;
  // The work that may still be done now, and when it was reckoned (never,
  // before the first frame: the clock's epoch).
  double work_ = static_cast<double>(kDecodeBlocksPerSecond);
  std::chrono::steady_clock::time_point workAt_;
};

// `area` cut to the surface's bounds; empty (right <= left or bottom <=
// top) when they do not meet.
AreaRect ClipToSurface(const AreaRect& area, const Rgb565Surface& surface);

}  // namespace camera
