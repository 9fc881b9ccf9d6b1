// What the camera tests share: JPEG frames made in the test, their
// reference decoding, and a small HTTP server on 127.0.0.1 that answers
// each connection with a script of the test's choosing.
#pragma once

// jpeglib.h takes size_t and FILE as given.
// clang-format off
#include <stddef.h>
#include <stdio.h>
#include <jpeglib.h>
// clang-format on
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camera/block_queue.h"
#include "camera/renderer.h"

namespace camera_test {

enum class Subsampling { k420, k422, k444 };

enum class Scans { kSequential, kProgressive };

// `rgb` (width x height pixels, three bytes each) encoded at `quality`
// with the given chroma subsampling, in one scan or progressively.
inline std::vector<std::uint8_t> EncodeRgb(const std::vector<std::uint8_t>& rgb, int width, int height,
                                           Subsampling subsampling, int quality,
                                           Scans scans = Scans::kSequential) {
  jpeg_compress_struct info;
  jpeg_error_mgr error;
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  info.comp_info[0].h_samp_factor = subsampling == Subsampling::k444 ? 1 : 2;
  info.comp_info[0].v_samp_factor = subsampling == Subsampling::k420 ? 2 : 1;
  if (scans == Scans::kProgressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&rgb[static_cast<size_t>(info.next_scanline) * width * 3]);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  std::vector<std::uint8_t> jpeg(out, out + size);
  jpeg_destroy_compress(&info);
  std::free(out);
  return jpeg;
}

// A width x height picture of colour ramps (each frame differs by `seed`),
// encoded at quality 90 with the given chroma subsampling.
inline std::vector<std::uint8_t> EncodeJpeg(int width, int height, Subsampling subsampling, int seed = 0,
                                            Scans scans = Scans::kSequential) {
  std::vector<std::uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      p[0] = static_cast<std::uint8_t>(x * 255 / std::max(1, width - 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / std::max(1, height - 1));
      p[2] = static_cast<std::uint8_t>((x + y + seed * 40) & 0xFF);
    }
  }
  return EncodeRgb(rgb, width, height, subsampling, 90, scans);
}

// A width x height picture of colour ramps with noise of up to `noise`
// levels in every pixel (from `seed`), encoded at `quality` with 4:2:0
// chroma: how large a camera's frame is grows with the noise (3840 x 2160
// at quality 95 with noise of 26: about 4.7 MB, as a camera's 4K picture of
// a detailed scene).
inline std::vector<std::uint8_t> EncodeNoisyJpeg(int width, int height, int noise, int quality,
                                                 unsigned seed = 1) {
  std::vector<std::uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  std::uint32_t state = seed * 2654435761u + 1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      state = state * 1664525u + 1013904223u;
      const int n = static_cast<int>((state >> 8) % static_cast<std::uint32_t>(noise + 1));
      std::uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      p[0] = static_cast<std::uint8_t>((x * 255 / width + n) & 0xFF);
      p[1] = static_cast<std::uint8_t>((y * 255 / height + n) & 0xFF);
      p[2] = static_cast<std::uint8_t>((128 + n) & 0xFF);
    }
  }
  return EncodeRgb(rgb, width, height, Subsampling::k420, quality);
}

// The frame with the picture size its header claims changed to width x
// height (the scans stay those of the real, smaller picture): what a
// hostile camera sends to make the decoder allocate and work for a picture
// it never sends.
inline std::vector<std::uint8_t> ClaimSize(std::vector<std::uint8_t> jpeg, int width, int height) {
  size_t at = 2;  // after the start marker
  while (at + 9 <= jpeg.size() && jpeg[at] == 0xFF) {
    const std::uint8_t marker = jpeg[at + 1];
    const size_t length = (static_cast<size_t>(jpeg[at + 2]) << 8) | jpeg[at + 3];
    if (marker >= 0xC0 && marker <= 0xC2) {
      jpeg[at + 5] = static_cast<std::uint8_t>(height >> 8);
      jpeg[at + 6] = static_cast<std::uint8_t>(height);
      jpeg[at + 7] = static_cast<std::uint8_t>(width >> 8);
      jpeg[at + 8] = static_cast<std::uint8_t>(width);
      break;
    }
    at += 2 + length;
  }
  return jpeg;
}

// The progressive frame with `count` more scans before its end: each a
// refinement of the luma's DC coefficients that brings no data, as
// ten-byte scan headers one after the other. What a hostile camera sends
// to make the decoder go through the whole picture once per scan.
inline std::vector<std::uint8_t> AddScans(std::vector<std::uint8_t> jpeg, int count) {
  std::vector<std::uint8_t> out(jpeg.begin(), jpeg.end() - 2);  // without the end marker
  const std::uint8_t scan[] = {
      0xFF, 0xDA,  // start of scan
      0x00, 0x08,  // its length
      0x01,        // one component:
      0x01, 0x00,  //   the luma, with the first tables
      0x00, 0x00,  // coefficients 0 to 0 (the DC)
      0x10,        // a refinement: from bit 1 to bit 0
  };
  for (int i = 0; i < count; ++i) out.insert(out.end(), std::begin(scan), std::end(scan));
  out.push_back(0xFF);
  out.push_back(0xD9);
  return out;
}

// The frame grown to `size` bytes (at least) by comment segments of
// pseudo-random bytes (from `seed`) after its start marker: a frame of the
// size a large picture has, without the time it takes to encode one.
inline std::vector<std::uint8_t> PadJpeg(const std::vector<std::uint8_t>& jpeg, size_t size, unsigned seed) {
  std::vector<std::uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
  std::uint32_t state = seed * 2654435761u + 1;
  while (out.size() + jpeg.size() - 2 < size) {
    const size_t length = std::min<size_t>(65533, size - (out.size() + jpeg.size() - 2) + 4);
    out.insert(out.end(), {0xFF, 0xFE, static_cast<std::uint8_t>((length + 2) >> 8),
                           static_cast<std::uint8_t>(length + 2)});
    for (size_t i = 0; i < length; ++i) {
      state = state * 1664525u + 1013904223u;
      out.push_back(static_cast<std::uint8_t>(state >> 24));
    }
  }
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

// A width x height frame of one colour, at 4:4:4.
inline std::vector<std::uint8_t> EncodeSolidJpeg(int width, int height, std::uint8_t r, std::uint8_t g,
                                                 std::uint8_t b) {
  std::vector<std::uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (size_t i = 0; i < rgb.size(); i += 3) {
    rgb[i] = r;
    rgb[i + 1] = g;
    rgb[i + 2] = b;
  }
  return EncodeRgb(rgb, width, height, Subsampling::k444, 95);
}

// The whole frame decoded with the renderer's settings, one RGB565 pixel
// per entry, row after row.
inline std::vector<std::uint16_t> ReferenceDecode(const std::vector<std::uint8_t>& jpeg, int* width,
                                                  int* height) {
  jpeg_decompress_struct info;
  jpeg_error_mgr error;
  info.err = jpeg_std_error(&error);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&info, TRUE);
  info.do_fancy_upsampling = FALSE;
  info.do_block_smoothing = FALSE;
  info.dither_mode = JDITHER_NONE;
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  *width = static_cast<int>(info.output_width);
  *height = static_cast<int>(info.output_height);
  std::vector<std::uint8_t> row(static_cast<size_t>(*width) * 3);
  std::vector<std::uint16_t> pixels;
  while (info.output_scanline < info.output_height) {
    JSAMPROW p = row.data();
    jpeg_read_scanlines(&info, &p, 1);
    for (int x = 0; x < *width; ++x)
      pixels.push_back(camera::PackRgb565(row[x * 3], row[x * 3 + 1], row[x * 3 + 2]));
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return pixels;
}

// The head of one part of a multipart stream: the boundary line and its
// headers, up to and including the blank line.
inline std::string PartHead(const std::string& boundary, size_t length) {
  return "--" + boundary + "\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(length) +
         "\r\n\r\n";
}

// One part of a multipart stream: its head, the frame and the CR LF that
// ends it.
inline std::string Part(const std::string& boundary, const std::vector<std::uint8_t>& jpeg) {
  return PartHead(boundary, jpeg.size()) + std::string(jpeg.begin(), jpeg.end()) + "\r\n";
}

// The blank-line flood: what a hostile camera sends once the boundary is
// learnt, `size` bytes of nothing but CR LF.
inline std::string BlankLineFlood(size_t size) {
  std::string flood;
  flood.reserve(size + 1);
  while (flood.size() < size) flood += "\r\n";
  return flood;
}

// Appends `bytes` to `queue` as the reader thread does.
inline void FeedQueue(camera::CBlockQueue& queue, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    camera::CBlockQueue::Block* block = queue.GetWriteBlock();
    const size_t n = std::min(bytes.size() - done, static_cast<size_t>(block->FreeBytes()));
    std::memcpy(block->WritePointer(), bytes.data() + done, n);
    block->Publish(static_cast<int>(n));
    done += n;
  }
}

inline std::string StreamHeaders(const std::string& boundary) {
  return "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=" + boundary + "\r\n\r\n";
}

// Accepts on 127.0.0.1 and runs `serve` with each connection's socket;
// the connection is closed when `serve` returns. A serve that waits should
// wait on Stopping().
class HttpServer {
 public:
  using Serve = std::function<void(int fd, HttpServer& server)>;

  // On `port` of 127.0.0.1 (0: one the kernel picks). A server made again
  // on the port of one that has gone is the same camera, restarted.
  explicit HttpServer(Serve serve, unsigned short port = 0) : serve_(std::move(serve)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int reuse = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listen_, 8);
    socklen_t length = sizeof address;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Loop(); });
  }
  ~HttpServer() {
    stopping_.store(true);
    ::shutdown(listen_, SHUT_RDWR);
    thread_.join();
    ::close(listen_);
  }
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::string Url(const std::string& path = "/video") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  unsigned short Port() const { return static_cast<unsigned short>(port_); }
  bool Stopping() const { return stopping_.load(); }
  int Connections() const { return connections_.load(); }
  // What the last request's head held (for the user agent and credentials).
  std::string LastRequest() const {
    std::lock_guard<std::mutex> guard(requestLock_);
    return lastRequest_;
  }

  // Writes all of `text`; false when the peer has gone.
  static bool Send(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  // Waits until the server stops or the peer goes.
  void Hold(int fd) {
    char byte;
    while (!Stopping()) {
      timeval wait{0, 20000};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      const ssize_t n = ::recv(fd, &byte, 1, 0);
      // Closed or reset by the peer.
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return;
    }
  }

 private:
  void Loop() {
    while (!stopping_.load()) {
      const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      connections_.fetch_add(1);
      // The request head, up to its blank line.
      std::string head;
      char buffer[512];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<size_t>(n));
      }
      {
        std::lock_guard<std::mutex> guard(requestLock_);
        lastRequest_ = head;
      }
      serve_(fd, *this);
      ::close(fd);
    }
  }

  Serve serve_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex requestLock_;
  std::string lastRequest_;
  std::thread thread_;
};

}  // namespace camera_test
