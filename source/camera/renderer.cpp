#include "camera/renderer.h"

#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

namespace camera {

namespace {

// The decoder's errors end the decoding through a jump back into
// DecodeFrame; its messages are printed nowhere. The decoder's progress
// calls (once per row of blocks while scans are read) end it the same way
// once a frame has brought more scans than a frame may.
struct DecoderError {
  jpeg_error_mgr manager;  // first: info->err leads back to the whole
  jpeg_progress_mgr progress;
  std::jmp_buf jump;
  volatile bool tooManyScans = false;  // read after the jump back
};

[[noreturn]] void ExitOnError(j_common_ptr info) {
  auto* error = reinterpret_cast<DecoderError*>(info->err);
  std::longjmp(error->jump, 1);
}

void CountScans(j_common_ptr info) {
  if (!info->is_decompressor) return;
  if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number <= CRenderer::kMaxScans) return;
  auto* error = reinterpret_cast<DecoderError*>(info->err);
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

CRenderer::CRenderer() : log_(LogToStandardError) {}

bool CRenderer::SetImage(Frame frame) {
  std::lock_guard<std::mutex> guard(lock_);
  if (frame != image_) image_ = std::move(frame);
  newImage_ = true;
  return true;
}

bool CRenderer::HasNewImage() const {
  std::lock_guard<std::mutex> guard(lock_);
  return newImage_;
}

Frame CRenderer::Image() const {
  std::lock_guard<std::mutex> guard(lock_);
  return image_;
}

void CRenderer::Draw(const Rgb565Surface& surface, const AreaRect& area) {
  const AreaRect clip = ClipToSurface(area, surface);
  if (!surface.bits || clip.right <= clip.left || clip.bottom <= clip.top) return;
  Frame image;
  {
    std::lock_guard<std::mutex> guard(lock_);
    image = image_;
  }
  if (!image) {
    FillBlack(surface, clip);
    return;
  }
  DecodeFrame(*image, surface, clip);
  std::lock_guard<std::mutex> guard(lock_);
  newImage_ = false;
}

bool CRenderer::Acceptable(const jpeg_decompress_struct& info) {
  std::string why;
  const long long coefficients = WholePictureCoefficientBytes(info);
  if (info.image_width > static_cast<JDIMENSION>(kMaxFrameSide) ||
      info.image_height > static_cast<JDIMENSION>(kMaxFrameSide)) {
    why = "more than " + std::to_string(kMaxFrameSide) + " x " + std::to_string(kMaxFrameSide) +
          " pixels, the most a display can use";
  } else if (coefficients > kMaxDecoderMemory) {
    why = "a progressive picture whose decoding needs " + std::to_string(coefficients >> 20) +
          " MB, more than " + std::to_string(kMaxDecoderMemory >> 20) + " MB";
  }
  if (why.empty()) return true;
  Refuse(info, why);
  return false;
}

void CRenderer::Refuse(const jpeg_decompress_struct& info, const std::string& why) {
  if (!refusing_ && log_) {
    log_("Camera frame of " + std::to_string(info.image_width) + " x " + std::to_string(info.image_height) +
         " pixels refused: " + why);
  }
  refusing_ = true;
}

void CRenderer::DecodeFrame(const std::vector<std::uint8_t>& frame, const Rgb565Surface& surface,
                            const AreaRect& clip) {
  jpeg_decompress_struct info;
  DecoderError error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = ExitOnError;
  error.manager.output_message = NoMessage;
  jpeg_create_decompress(&info);
  error.progress.progress_monitor = CountScans;
  info.progress = &error.progress;
  // Rows decoded and not yet packed: two of the picture's width.
  std::vector<std::uint8_t> rows;
  const int clipWidth = clip.right - clip.left;
  const int clipHeight = clip.bottom - clip.top;
  // Changed between setjmp and a jump back: volatile, so they hold their
  // latest values after the jump.
  volatile int written = 0;
  volatile int width = 0;
  if (setjmp(error.jump) == 0) {
    // An empty frame is the decoder's "Empty input file" error; a frame
    // that ends early gets an end-of-image marker from the memory source.
    jpeg_mem_src(&info, frame.data(), static_cast<unsigned long>(frame.size()));
    // The decoder itself refuses to hold more (it has no backing store).
    info.mem->max_memory_to_use = kMaxDecoderMemory;
    if (jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK && Acceptable(info)) {
      info.do_fancy_upsampling = FALSE;
      info.do_block_smoothing = FALSE;
      info.dither_mode = JDITHER_NONE;
      if (info.out_color_space != JCS_GRAYSCALE) info.out_color_space = JCS_RGB;
      jpeg_start_decompress(&info);
      // Every scan is in: the frame is drawn, and a later refusal is told.
      refusing_ = false;
      const int components = info.output_components;
      const int stride = static_cast<int>(info.output_width) * components;
      rows.resize(static_cast<size_t>(stride) * 2);
      JSAMPROW pointers[2] = {rows.data(), rows.data() + stride};
      width = std::min(static_cast<int>(info.output_width), clipWidth);
      // A frame larger than the control shows its top-left part; decoding
      // stops once the control's rows are written.
      while (info.output_scanline < info.output_height && written < clipHeight) {
        const JDIMENSION got = jpeg_read_scanlines(&info, pointers, 2);
        for (JDIMENSION i = 0; i < got && written < clipHeight; ++i, written = written + 1) {
          std::uint8_t* out =
              surface.bits + static_cast<size_t>(clip.top + written) * surface.pitch + clip.left * 2;
          PackRow(pointers[i], components, width, out);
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
  // An error left what was written on the surface; a frame of too many
  // scans has written nothing (the picture is drawn once all are in).
  if (error.tooManyScans) Refuse(info, "more than " + std::to_string(kMaxScans) + " scans");
  jpeg_destroy_decompress(&info);
  lastWidth_ = width;
  lastHeight_ = written;
}

}  // namespace camera
