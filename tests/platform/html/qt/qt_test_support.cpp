#include "qt_test_support.h"

#include <QGuiApplication>

#include "support/offscreen_qt.h"

namespace qt_test {

namespace {

const auto* const g_environment =
    ::testing::AddGlobalTestEnvironment(new test_support::OffscreenQt<QGuiApplication>);

void Le16(std::string& out, int value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}

// LZW with a clear code before every pixel: the code width never grows
// (3 bits for a minimum code size of 2), which any decoder reads.
std::string PixelData(const std::vector<int>& pixels) {
  constexpr int kClear = 4, kEnd = 5, kBits = 3;
  std::string bytes;
  unsigned buffer = 0;
  int used = 0;
  auto put = [&](int code) {
    buffer |= static_cast<unsigned>(code) << used;
    used += kBits;
    while (used >= 8) {
      bytes += static_cast<char>(buffer & 0xFF);
      buffer >>= 8;
      used -= 8;
    }
  };
  for (int p : pixels) {
    put(kClear);
    put(p & 3);
  }
  put(kEnd);
  if (used > 0) bytes += static_cast<char>(buffer & 0xFF);

  std::string blocks;
  blocks += static_cast<char>(2);  // minimum code size
  for (size_t at = 0; at < bytes.size(); at += 255) {
    const std::string chunk = bytes.substr(at, 255);
    blocks += static_cast<char>(chunk.size());
    blocks += chunk;
  }
  blocks += static_cast<char>(0);
  return blocks;
}

}  // namespace

std::string MakeGif(int width, int height, const std::vector<std::vector<int>>& frames,
                    const std::vector<QRgb>& palette) {
  std::string gif = "GIF89a";
  Le16(gif, width);
  Le16(gif, height);
  gif += static_cast<char>(0x91);  // global colour table of 4 entries
  gif += '\0';                     // background colour
  gif += '\0';                     // aspect
  for (int i = 0; i < 4; ++i) {
    const QRgb c = i < static_cast<int>(palette.size()) ? palette[i] : 0;
    gif += static_cast<char>(qRed(c));
    gif += static_cast<char>(qGreen(c));
    gif += static_cast<char>(qBlue(c));
  }
  if (frames.size() > 1) {
    gif += std::string("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);  // loop for ever
  }
  for (const std::vector<int>& frame : frames) {
    gif += std::string("\x21\xF9\x04\x00", 4);  // graphic control: no transparency
    Le16(gif, 10);                              // 100 ms a frame
    gif += std::string("\x00\x00", 2);
    gif += '\x2C';
    Le16(gif, 0);
    Le16(gif, 0);
    Le16(gif, width);
    Le16(gif, height);
    gif += '\0';  // no local table, not interlaced
    gif += PixelData(frame);
  }
  gif += '\x3B';
  return gif;
}

}  // namespace qt_test
