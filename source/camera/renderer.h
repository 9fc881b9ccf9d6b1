// Shows the camera's newest frame: the connection hands it each complete
// JPEG frame, the frame is decoded into a picture of the control's area in
// 16-bit RGB565, and when the control repaints, the renderer copies the
// newest picture into the control's area of its surface, clipped to the
// area and to the surface. Frames that arrive while one is decoded replace
// each other; only the newest is decoded.
//
// Where frames are decoded: on a FrameDecoder's threads, shared with the
// other cameras (what the control does: the UI thread only copies finished
// pictures, and is told when one is ready), or, for a renderer made
// without one, on the caller's thread within Draw.
//
// A picture larger than the area is decoded no further than the area's
// last row and (to the next whole block) column.
//
// A frame's markers are read first, and a frame larger than a display can
// use is refused before the decoder allocates or works for it (see
// kMaxFrameSide and kMaxDecoderMemory), as is one that comes in more scans
// than encoders send (kMaxScans) or whose scans are more work than one
// decoding may take (kMaxFrameWork): the area keeps what it showed, a log
// line says why (once for each kind of refusal while a stream runs,
// whatever the camera sends in between), Refusing() tells the control,
// and the next frame is decoded as usual. A frame the decoder cannot
// begin to decode (no JPEG, a header claiming no picture or one larger
// than it takes) is refused the same way, with the decoder's reason.
//
//   CRenderer renderer(FrameDecoder::Shared(), [&] { WakeTheUiThread(); });
//   renderer.SetImage(frame);                 // the connection, on the UI thread
//   Rgb565Surface surface{bits, pitch, width, height};
//   renderer.Draw(surface, {0, 0, 320, 240}); // the control's paint
//
// Threads: SetImage, HasNewImage, Draw, Discard and the destructor on the
// UI thread; the decoding on a decoder's thread (one at a time), which
// hands over each finished picture under the lock (and never touches it
// again).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "camera/frame_decoder.h"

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

class CRenderer : public IFrameSink, private FrameDecoder::Job {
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
  // on a Full HD picture: 17 s of decoding). Encoders send ten (six in
  // gray); a frame is refused at its 101st scan, before anything of it is
  // drawn.
  static constexpr int kMaxScans = 100;
  // The decoding work one frame may take: 8 x 8 blocks gone through,
  // counted once for each scan that covers them (a sequential frame's
  // blocks once, no further than the area's last row and column). A frame
  // of more is refused before it is decoded: a frame of 100 scans over a
  // picture within the memory bound is 13 million blocks in a few
  // kilobytes, a fifth of a second or more of the decoder's thread, which
  // every other camera would wait for. Every frame a camera sends stays
  // within it: a sequential one of any size the control takes is at most
  // 790,000 even when shown whole (4096 x 4096 at 4:4:4), and a
  // progressive one in the encoder's usual ten scans within the memory
  // bound at most 790,000 too (Full HD: 260,000 at 4:2:0, 450,000 at
  // 4:4:4).
  static constexpr long long kMaxFrameWork = 1'000'000;

  using LogFunction = std::function<void(const std::string& line)>;
  // Decodes on the caller's thread, in Draw.
  CRenderer();
  // Decodes on `decoder`: each frame is handed to it as it comes, once
  // Draw has told the area's size, and Draw shows what it has decoded.
  // `onPicture` runs on a decoder's thread whenever a decoded picture
  // (or a refused frame) waits for Draw; it may only signal.
  CRenderer(std::shared_ptr<FrameDecoder> decoder, std::function<void()> onPicture);
  // Withdraws from the decoder: a decoding of this renderer's frame that
  // runs meanwhile is cut short and waited for.
  ~CRenderer() override;
  CRenderer(const CRenderer&) = delete;
  CRenderer& operator=(const CRenderer&) = delete;

  // Where the refusal lines go (standard error unless set); on the UI
  // thread, from Draw.
  void SetLog(LogFunction log) { log_ = std::move(log); }

  // Keeps `frame` as the image to show next; always true.
  bool SetImage(Frame frame) override;
  // Whether a Draw now would show something new: a decoded picture (or a
  // refusal) waits, or a frame waits for Draw to tell the area.
  bool HasNewImage() const;
  // The frame shown next (the last one handed over); none before the first.
  Frame Image() const;
  // Copies the newest decoded picture into `area` of `surface`; without
  // a frame the area is filled black, and until the first frame is decoded
  // it is left as it is (black after a Discard).
  void Draw(const Rgb565Surface& surface, const AreaRect& area);
  // The stream is over (stopped, or another camera): its frames, decoded
  // or not, are never shown; the area is black until the next frame.
  void Discard();
  // The width and height of the last decoding (what was written).
  int LastWidth() const { return lastWidth_; }
  int LastHeight() const { return lastHeight_; }
  // Whether the last frame looked at was refused (and none was drawn
  // since).
  bool Refusing() const { return refusing_; }
  // A new stream: the next refusal of each kind is logged again.
  void ResetRefusalLog() { logged_ = 0; }
  // Frames handed over, and frames decoded and taken by Draw, since the
  // renderer was made.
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
  // A decoded picture of the area's size, row after row, of which the
  // top-left `written` part holds the frame. The decoder makes it; once
  // handed over it is never written again.
  struct Picture {
    int width = 0;
    int height = 0;
    int writtenWidth = 0;
    int writtenHeight = 0;
    std::vector<std::uint16_t> pixels;
  };
  // What decoding a frame came to.
  struct Outcome {
    std::uint64_t serial = 0;  // of the frame
    int areaWidth = 0;
    int areaHeight = 0;
    std::shared_ptr<const Picture> picture;  // none: nothing was written
    unsigned refusal = 0;                    // a Refusal, or 0
    unsigned frameWidth = 0;
    unsigned frameHeight = 0;
    std::string why;
  };
  // What the decoding of one frame needs to know to stop early.
  struct Cancel {
    const std::atomic<std::uint64_t>* generation = nullptr;
    std::uint64_t expected = 0;
    const std::atomic<bool>* closing = nullptr;
    bool Now() const { return closing->load() || generation->load() != expected; }
  };

  // FrameDecoder::Job: decodes the newest frame (a decoder's thread).
  void Decode() override;
  // Decodes `frame` into a picture of width x height; false when it was
  // cut short (nothing to show of it).
  bool DecodeFrame(const std::vector<std::uint8_t>& frame, const FrameOutline& outline, int width, int height,
                   const Cancel& cancel, Outcome* outcome);
  // Shows what a decoding came to: the picture, or the refusal (UI
  // thread).
  void Take(Outcome outcome);
  // Logs the refusal of a width x height frame for `why` (once per kind).
  void Refuse(unsigned kind, unsigned width, unsigned height, const std::string& why);

  const std::shared_ptr<FrameDecoder> decoder_;
  const bool decodesInDraw_;
  const std::function<void()> onPicture_;
  LogFunction log_;

  // Shared with the decoder's threads, under the lock.
  mutable std::mutex lock_;
  Frame image_;
  std::uint64_t serial_ = 0;  // of image_
  bool newImage_ = false;     // image_ was not yet shown or refused
  long long received_ = 0;
  int areaWidth_ = 0;  // 0: not known before the first Draw
  int areaHeight_ = 0;
  std::unique_ptr<Outcome> outcome_;  // waiting for Draw
  // Changed by Discard: a decoding of an earlier generation is cut short
  // and shown nowhere. Closing: the renderer goes.
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<bool> closing_{false};

  // The decoding only (one at a time, on any decoder's thread): the outline of the
  // frame outlined last; the kind of refusal the last decoding came to (0:
  // none).
  Frame outlined_;
  FrameOutline outline_;
  unsigned lastRefusal_ = 0;

  // The UI thread only.
  std::shared_ptr<const Picture> shown_;
  // Discarded, and no picture of the next stream shown since.
  bool discarded_ = false;
  int lastWidth_ = 0;
  int lastHeight_ = 0;
  // The last frame looked at was refused (no frame has been drawn since).
  bool refusing_ = false;
  // The kinds of refusal logged since the stream started.
  unsigned logged_ = 0;
  long long decoded_ = 0;
};

// `area` cut to the surface's bounds; empty (right <= left or bottom <=
// top) when they do not meet.
AreaRect ClipToSurface(const AreaRect& area, const Rgb565Surface& surface);

}  // namespace camera
