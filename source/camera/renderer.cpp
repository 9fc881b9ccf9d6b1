#include "camera/renderer.h"

#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

namespace camera {

namespace {

// The decoder's errors end the decoding through a jump back into
// DecodeFrame; its messages are printed nowhere. The decoder's progress
// calls (once per row of blocks while scans are read, and once per call for
// rows) end it the same way once a frame has brought more scans than a
// frame may, or once the decoding is no longer wanted.
struct DecoderError {
  jpeg_error_mgr manager;  // first: info->err leads back to the whole
  jpeg_progress_mgr progress;
  std::jmp_buf jump;
  std::function<bool()> cancelled;
  volatile bool tooManyScans = false;  // read after the jump back
  volatile bool cut = false;
};

[[noreturn]] void ExitOnError(j_common_ptr info) {
  auto* error = reinterpret_cast<DecoderError*>(info->err);
  std::longjmp(error->jump, 1);
}

void OnProgress(j_common_ptr info) {
  auto* error = reinterpret_cast<DecoderError*>(info->err);
  if (error->cancelled && error->cancelled()) {
    error->cut = true;
    std::longjmp(error->jump, 1);
  }
  if (!info->is_decompressor) return;
  if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number <= CRenderer::kMaxScans) return;
  error->tooManyScans = true;
  std::longjmp(error->jump, 1);
}

void NoMessage(j_common_ptr) {}

// The three lookup tables of the RGB565 packing.
struct PackTables {
  std::uint16_t red[256];
  std::uint16_t green[256];
  std::uint16_t blue[256];
  PackTables() {
    for (int v = 0; v < 256; ++v) {
      red[v] = static_cast<std::uint16_t>((v >> 3) << 11);
      green[v] = static_cast<std::uint16_t>((v >> 2) << 5);
      blue[v] = static_cast<std::uint16_t>(v >> 3);
    }
  }
};

const PackTables& Tables() {
  static const PackTables tables;
  return tables;
}

void PackRow(const std::uint8_t* rgb, int components, int count, std::uint8_t* out) {
  const PackTables& t = Tables();
  std::uint16_t* pixel = reinterpret_cast<std::uint16_t*>(out);
  if (components == 1) {
    for (int x = 0; x < count; ++x) pixel[x] = t.red[rgb[x]] | t.green[rgb[x]] | t.blue[rgb[x]];
    return;
  }
  for (int x = 0; x < count; ++x, rgb += 3) pixel[x] = t.red[rgb[0]] | t.green[rgb[1]] | t.blue[rgb[2]];
}

void FillBlack(const Rgb565Surface& surface, const AreaRect& clip) {
  for (int y = clip.top; y < clip.bottom; ++y) {
    std::memset(surface.bits + static_cast<size_t>(y) * surface.pitch + clip.left * 2, 0,
                static_cast<size_t>(clip.right - clip.left) * 2);
  }
}

// What the decoder keeps in memory for the whole picture at once: the
// coefficients of every component's blocks (two bytes for each of the 64
// of a block), for a picture that is decoded only once all its scans are
// in. Valid after the header was read.
long long WholePictureCoefficientBytes(const jpeg_decompress_struct& info) {
  if (!jpeg_has_multiple_scans(const_cast<jpeg_decompress_struct*>(&info))) return 0;
  long long bytes = 0;
  for (int i = 0; i < info.num_components; ++i) {
    const jpeg_component_info& component = info.comp_info[i];
    // Rounded up to whole rows and columns of the component's blocks per
    // unit, as the decoder allocates them.
    const long long columns =
        (static_cast<long long>(component.width_in_blocks) + component.h_samp_factor - 1) /
        component.h_samp_factor * component.h_samp_factor;
    const long long rows =
        (static_cast<long long>(component.height_in_blocks) + component.v_samp_factor - 1) /
        component.v_samp_factor * component.v_samp_factor;
    bytes += columns * rows * static_cast<long long>(sizeof(JBLOCK));
  }
  return bytes;
}

void LogToStandardError(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

}  // namespace

AreaRect ClipToSurface(const AreaRect& area, const Rgb565Surface& surface) {
  AreaRect clip;
  clip.left = std::max(area.left, 0);
  clip.top = std::max(area.top, 0);
  clip.right = std::min(area.right, surface.width);
  clip.bottom = std::min(area.bottom, surface.height);
  return clip;
}

namespace {

bool IsFrameHeader(std::uint8_t marker) {
  // SOF0-SOF15 but DHT (C4), JPG (C8) and DAC (CC).
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Past the entropy-coded data that starts at `at`: the offset of the next
// marker (0xFF followed by neither a stuffed 0x00 nor a restart marker),
// or the frame's size.
size_t SkipEntropyData(const std::vector<std::uint8_t>& frame, size_t at) {
  const size_t size = frame.size();
  while (at < size) {
    const void* hit = std::memchr(frame.data() + at, 0xFF, size - at);
    if (!hit) return size;
    const size_t ff = static_cast<size_t>(static_cast<const std::uint8_t*>(hit) - frame.data());
    if (ff + 1 >= size) return size;
    const std::uint8_t next = frame[ff + 1];
    if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
      at = ff + 2;
    } else if (next == 0xFF) {
      at = ff + 1;  // a fill byte before the marker
    } else {
      return ff;
    }
  }
  return size;
}

}  // namespace

FrameOutline OutlineFrame(const std::vector<std::uint8_t>& frame) {
  FrameOutline outline;
  const size_t size = frame.size();
  if (size < 4 || frame[0] != 0xFF || frame[1] != 0xD8) return outline;
  struct Component {
    int id;
    long long blocks;
  };
  std::vector<Component> components;
  bool haveFrame = false;
  size_t at = 2;
  while (at + 1 < size) {
    if (frame[at] != 0xFF) {
      at = SkipEntropyData(frame, at);
      continue;
    }
    const std::uint8_t marker = frame[at + 1];
    if (marker == 0xFF) {
      ++at;  // fill
      continue;
    }
    if (marker == 0xD9) break;  // end of image
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
      at += 2;  // no length
      continue;
    }
    if (at + 3 >= size) break;
    const size_t length = (static_cast<size_t>(frame[at + 2]) << 8) | frame[at + 3];
    if (length < 2 || at + 2 + length > size) break;
    const std::uint8_t* p = frame.data() + at + 4;
    const size_t payload = length - 2;
    if (IsFrameHeader(marker) && !haveFrame && payload >= 6) {
      outline.height = (static_cast<unsigned>(p[1]) << 8) | p[2];
      outline.width = (static_cast<unsigned>(p[3]) << 8) | p[4];
      const size_t count = p[5];
      if (payload >= 6 + 3 * count && count > 0) {
        int hMax = 1;
        int vMax = 1;
        for (size_t i = 0; i < count; ++i) {
          hMax = std::max(hMax, p[7 + 3 * i] >> 4);
          vMax = std::max(vMax, p[7 + 3 * i] & 0x0F);
        }
        for (size_t i = 0; i < count; ++i) {
          const long long h = std::max(1, p[7 + 3 * i] >> 4);
          const long long v = std::max(1, p[7 + 3 * i] & 0x0F);
          const long long width = (outline.width * h + hMax - 1) / hMax;
          const long long height = (outline.height * v + vMax - 1) / vMax;
          const long long blocks = ((width + 7) / 8) * ((height + 7) / 8);
          components.push_back({p[6 + 3 * i], blocks});
        }
        haveFrame = true;
      }
    } else if (marker == 0xDA) {
      ++outline.scans;
      if (payload >= 1) {
        for (size_t i = 0; i < p[0] && 1 + 2 * i < payload; ++i) {
          for (const Component& component : components) {
            if (component.id == p[1 + 2 * i]) outline.scanBlocks += component.blocks;
          }
        }
      }
      if (outline.scans > CRenderer::kMaxScans) break;
      at = SkipEntropyData(frame, at + 2 + length);
      continue;
    }
    at += 2 + length;
  }
  return outline;
}

CRenderer::CRenderer()
    : decoder_(std::make_shared<FrameDecoder>(FrameDecoder::Runs::kWhenAsked)),
      decodesInDraw_(true),
      log_(LogToStandardError) {}

CRenderer::CRenderer(std::shared_ptr<FrameDecoder> decoder, std::function<void()> onPicture)
    : decoder_(std::move(decoder)),
      decodesInDraw_(false),
      onPicture_(std::move(onPicture)),
      log_(LogToStandardError) {}

CRenderer::~CRenderer() {
  closing_.store(true);
  decoder_->Withdraw(this);
}

bool CRenderer::SetImage(Frame frame) {
  bool decode = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (frame != image_) image_ = std::move(frame);
    ++serial_;
    newImage_ = true;
    ++received_;
    decode = areaWidth_ > 0;
  }
  // The decoder takes the newest frame when it comes to this renderer.
  if (decode) decoder_->Request(this);
  return true;
}

long long CRenderer::FramesReceived() const {
  std::lock_guard<std::mutex> guard(lock_);
  return received_;
}

bool CRenderer::HasNewImage() const {
  std::lock_guard<std::mutex> guard(lock_);
  if (outcome_) return true;
  return newImage_ && (decodesInDraw_ || areaWidth_ == 0);
}

Frame CRenderer::Image() const {
  std::lock_guard<std::mutex> guard(lock_);
  return image_;
}

void CRenderer::Discard() {
  std::lock_guard<std::mutex> guard(lock_);
  generation_.fetch_add(1);
  image_.reset();
  newImage_ = false;
  outcome_.reset();
  shown_.reset();
  discarded_ = true;
}

void CRenderer::Draw(const Rgb565Surface& surface, const AreaRect& area) {
  const AreaRect clip = ClipToSurface(area, surface);
  if (!surface.bits || clip.right <= clip.left || clip.bottom <= clip.top) return;
  const int width = clip.right - clip.left;
  const int height = clip.bottom - clip.top;
  bool decode = false;
  bool haveImage = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // A new size: the frame is decoded again for it.
    if (width != areaWidth_ || height != areaHeight_) {
      areaWidth_ = width;
      areaHeight_ = height;
      outcome_.reset();
      decode = image_ != nullptr;
    }
    haveImage = image_ != nullptr;
  }
  if (decode) decoder_->Request(this);
  if (decodesInDraw_) decoder_->RunWaiting();
  std::unique_ptr<Outcome> outcome;
  {
    std::lock_guard<std::mutex> guard(lock_);
    outcome = std::move(outcome_);
    // Shown (or refused): the newest frame, unless a newer one came since.
    if (outcome && outcome->serial == serial_) newImage_ = false;
  }
  if (outcome) Take(std::move(*outcome));
  // Since a Discard, nothing of the new stream decoded yet: black, never
  // the picture of the stream before it, which the surface still holds.
  if (!haveImage || (discarded_ && !shown_)) {
    FillBlack(surface, clip);
    return;
  }
  if (!shown_ || shown_->width != width || shown_->height != height) return;
  for (int y = 0; y < shown_->writtenHeight; ++y) {
    std::memcpy(surface.bits + static_cast<size_t>(clip.top + y) * surface.pitch + clip.left * 2,
                shown_->pixels.data() + static_cast<size_t>(y) * width,
                static_cast<size_t>(shown_->writtenWidth) * 2);
  }
}

void CRenderer::Take(Outcome outcome) {
  if (outcome.refusal != 0) {
    Refuse(outcome.refusal, outcome.frameWidth, outcome.frameHeight, outcome.why);
    lastWidth_ = lastHeight_ = 0;
    return;
  }
  // Every scan was in: the frame is drawn (as far as it could be), and a
  // later refusal is told.
  refusing_ = false;
  ++decoded_;
  lastWidth_ = outcome.picture ? outcome.picture->writtenWidth : 0;
  lastHeight_ = outcome.picture ? outcome.picture->writtenHeight : 0;
  if (outcome.picture) {
    shown_ = std::move(outcome.picture);
    discarded_ = false;
  }
}

void CRenderer::Decode() {
  Frame frame;
  Outcome outcome;
  Cancel cancel{&generation_, 0, &closing_};
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!image_ || areaWidth_ <= 0) return;
    frame = image_;
    outcome.serial = serial_;
    outcome.areaWidth = areaWidth_;
    outcome.areaHeight = areaHeight_;
    cancel.expected = generation_.load();
  }
  if (cancel.Now()) return;
  // A frame of more scans than a frame may have is refused before any
  // decoding; the markers tell.
  if (frame != outlined_) {
    outline_ = OutlineFrame(*frame);
    outlined_ = frame;
  }
  if (outline_.scans > kMaxScans) {
    outcome.refusal = kTooManyScans;
    outcome.frameWidth = outline_.width;
    outcome.frameHeight = outline_.height;
    outcome.why = "more than " + std::to_string(kMaxScans) + " scans";
  } else if (!DecodeFrame(*frame, outline_, outcome.areaWidth, outcome.areaHeight, cancel, &outcome)) {
    return;
  }
  // A refusal after a refusal of the same kind changes nothing on the
  // screen: the control hears of it at its next tick, not at once (a
  // camera sending nothing but refused frames would have it repaint for
  // each).
  const unsigned refusal = outcome.refusal;
  const bool news = refusal == 0 || refusal != lastRefusal_;
  // Made and freed outside the lock, which the UI thread waits for: this
  // thread runs below its priority, and the machine may put it off while
  // it holds the lock.
  auto ready = std::make_unique<Outcome>(std::move(outcome));
  std::unique_ptr<Outcome> replaced;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Only for the stream and the area it was made for; a newer frame
    // that came meanwhile has asked for its own decoding.
    if (cancel.Now() || ready->areaWidth != areaWidth_ || ready->areaHeight != areaHeight_) return;
    replaced = std::exchange(outcome_, std::move(ready));
  }
  lastRefusal_ = refusal;
  if (news && onPicture_) onPicture_();
}

namespace {

// The work of decoding the frame whose header `info` holds into an area of
// `columns` x `rows` (see kMaxFrameWork).
long long DecodingWork(const jpeg_decompress_struct& info, const FrameOutline& outline, int columns,
                       int rows) {
  long long blocks = 0;
  for (int i = 0; i < info.num_components; ++i)
    blocks += static_cast<long long>(info.comp_info[i].width_in_blocks) * info.comp_info[i].height_in_blocks;
  // A multi-scan frame goes through the whole picture once per scan (its
  // scans' components), whatever the area shows; a sequential one is
  // decoded no further than the area's last row and column.
  if (jpeg_has_multiple_scans(const_cast<jpeg_decompress_struct*>(&info))) {
    return outline.scanBlocks > 0 ? std::max(outline.scanBlocks, blocks)
                                  : blocks * std::max(outline.scans, 1);
  }
  const long long height = std::max<long long>(info.image_height, 1);
  const long long width = std::max<long long>(info.image_width, 1);
  const long long shown = blocks * std::min<long long>(height, rows) / height;
  return std::max<long long>(1, shown * std::min<long long>(width, columns + 16) / width);
}

}  // namespace

void CRenderer::Refuse(unsigned kind, unsigned width, unsigned height, const std::string& why) {
  if ((logged_ & kind) == 0 && log_) {
    log_("Camera frame of " + std::to_string(width) + " x " + std::to_string(height) +
         " pixels refused: " + why);
  }
  logged_ |= kind;
  refusing_ = true;
}

bool CRenderer::DecodeFrame(const std::vector<std::uint8_t>& frame, const FrameOutline& outline, int width,
                            int height, const Cancel& cancel, Outcome* outcome) {
  jpeg_decompress_struct info;
  DecoderError error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = ExitOnError;
  error.manager.output_message = NoMessage;
  error.cancelled = [&cancel] { return cancel.Now(); };
  jpeg_create_decompress(&info);
  error.progress.progress_monitor = OnProgress;
  info.progress = &error.progress;
  // The picture the frame is decoded into, and its rows decoded and not
  // yet packed: two of the frame's width.
  auto picture = std::make_shared<Picture>();
  picture->width = width;
  picture->height = height;
  std::vector<std::uint8_t> rows;
  // Changed between setjmp and a jump back: volatile, so they hold their
  // latest values after the jump.
  volatile int written = 0;
  volatile int shownWidth = 0;
  // The decoder has begun to write the picture (its header and scans were
  // read); an error before that means nothing of the frame can be shown.
  volatile bool started = false;
  volatile unsigned refusal = 0;
  std::string why;
  bool failed = false;
  if (setjmp(error.jump) != 0) {
    failed = true;
  } else {
    // An empty frame is the decoder's "Empty input file" error; a frame
    // that ends early gets an end-of-image marker from the memory source.
    jpeg_mem_src(&info, frame.data(), static_cast<unsigned long>(frame.size()));
    // The decoder itself refuses to hold more (it has no backing store).
    info.mem->max_memory_to_use = kMaxDecoderMemory;
    const long long coefficients =
        jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK ? WholePictureCoefficientBytes(info) : -1;
    if (coefficients < 0) {
      refusal = kUnreadable;
      why = "the decoder cannot read it (no picture)";
    } else if (info.image_width > static_cast<JDIMENSION>(kMaxFrameSide) ||
               info.image_height > static_cast<JDIMENSION>(kMaxFrameSide)) {
      refusal = kTooLarge;
      why = "more than " + std::to_string(kMaxFrameSide) + " x " + std::to_string(kMaxFrameSide) +
            " pixels, the most a display can use";
    } else if (coefficients > kMaxDecoderMemory) {
      refusal = kTooMuchMemory;
      why = "a progressive picture whose decoding needs " + std::to_string(coefficients >> 20) +
            " MB, more than " + std::to_string(kMaxDecoderMemory >> 20) + " MB";
    } else if (const long long work = DecodingWork(info, outline, width, height); work > kMaxFrameWork) {
      // More work than one decoding may take.
      refusal = kTooMuchWork;
      why = "more decoding work than a frame may take (" + std::to_string(work) + " blocks, more than " +
            std::to_string(kMaxFrameWork) + ")";
    } else {
      info.do_fancy_upsampling = FALSE;
      info.do_block_smoothing = FALSE;
      info.dither_mode = JDITHER_NONE;
      if (info.out_color_space != JCS_GRAYSCALE) info.out_color_space = JCS_RGB;
      jpeg_start_decompress(&info);
      started = true;
      picture->pixels.resize(static_cast<size_t>(width) * height);
      // A picture wider than the area is decoded no wider than the area
      // (to the next whole block): a 4K frame in a control of a few
      // hundred pixels costs a tenth of its full rows.
      if (info.output_width > static_cast<JDIMENSION>(width)) {
        JDIMENSION left = 0;
        JDIMENSION cropped = static_cast<JDIMENSION>(width);
        jpeg_crop_scanline(&info, &left, &cropped);
      }
      const int components = info.output_components;
      const int stride = static_cast<int>(info.output_width) * components;
      rows.resize(static_cast<size_t>(stride) * 2);
      JSAMPROW pointers[2] = {rows.data(), rows.data() + stride};
      shownWidth = std::min(static_cast<int>(info.output_width), width);
      // A frame larger than the control shows its top-left part; decoding
      // stops once the control's rows are written.
      while (info.output_scanline < info.output_height && written < height) {
        const JDIMENSION got = jpeg_read_scanlines(&info, pointers, 2);
        for (JDIMENSION i = 0; i < got && written < height; ++i, written = written + 1) {
          PackRow(
              pointers[i], components, shownWidth,
              reinterpret_cast<std::uint8_t*>(picture->pixels.data() + static_cast<size_t>(written) * width));
        }
        if (got == 0) break;
      }
      if (info.output_scanline < info.output_height) {
        jpeg_abort_decompress(&info);
      } else {
        jpeg_finish_decompress(&info);
      }
    }
  }
  const bool cut = error.cut;
  // An error left what was written in the picture; a frame of too many
  // scans has written nothing (the picture is drawn once all are in).
  if (error.tooManyScans) {
    refusal = kTooManyScans;
    why = "more than " + std::to_string(kMaxScans) + " scans";
  } else if (failed && !started && !cut) {
    char reason[JMSG_LENGTH_MAX] = {};
    (*info.err->format_message)(reinterpret_cast<j_common_ptr>(&info), reason);
    refusal = kUnreadable;
    why = std::string("the decoder cannot read it (") + reason + ")";
  }
  outcome->frameWidth = info.image_width;
  outcome->frameHeight = info.image_height;
  jpeg_destroy_decompress(&info);
  if (cut) return false;
  outcome->refusal = refusal;
  outcome->why = why;
  if (refusal == 0 && started) {
    picture->writtenWidth = shownWidth;
    picture->writtenHeight = written;
    outcome->picture = std::move(picture);
  }
  return true;
}

}  // namespace camera
