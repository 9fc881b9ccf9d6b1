// The renderer: frames decoded into the control's area of a 16-bit
// surface, exactly as a reference decoding gives them, never outside the
// area or the surface; frames larger than a display can use refused from
// their markers, told once per kind; decoding work bounded per second.
#include "camera/renderer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "camera_test_support.h"
#include "support/wait_until.h"

namespace camera_test {
namespace {

constexpr std::uint16_t kGuard = 0xA5A5;

// A surface filled with a guard value, so that every pixel written shows.
struct TestSurface {
  TestSurface(int width, int height) : pixels(static_cast<size_t>(width) * height, kGuard) {
    surface.bits = reinterpret_cast<std::uint8_t*>(pixels.data());
    surface.pitch = width * 2;
    surface.width = width;
    surface.height = height;
  }
  std::uint16_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * surface.width + x]; }
  std::vector<std::uint16_t> pixels;
  camera::Rgb565Surface surface;
};

camera::Frame FrameOf(std::vector<std::uint8_t> bytes) {
  return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

TEST(Renderer, FramesAreBitExactInsideTheAreaOnly) {
  struct Case {
    const char* name;
    Subsampling subsampling;
    int frameWidth, frameHeight;
    camera::AreaRect area;
  };
  const Case cases[] = {
      // Smaller than the area: the picture at its top-left.
      {"4:2:0 inside", Subsampling::k420, 48, 32, {10, 6, 90, 50}},
      {"4:2:2 inside", Subsampling::k422, 48, 32, {10, 6, 90, 50}},
      {"4:4:4 inside", Subsampling::k444, 48, 32, {10, 6, 90, 50}},
      // Larger than the area, whose height is odd: the top-left part, and
      // not one row more.
      {"4:2:0 clipped, odd height", Subsampling::k420, 96, 64, {5, 3, 45, 30}},
      {"4:2:2 clipped, odd height", Subsampling::k422, 96, 64, {5, 3, 45, 30}},
      // Far wider than the area: decoded no wider than it, the same pixels.
      {"4:2:0 far wider", Subsampling::k420, 640, 48, {3, 2, 103, 42}},
      {"4:2:2 far wider", Subsampling::k422, 640, 48, {0, 0, 77, 40}},
      {"4:4:4 far wider", Subsampling::k444, 640, 48, {1, 1, 34, 30}},
      // An area running off the surface's edges is cut to the surface.
      {"area beyond the surface", Subsampling::k444, 64, 64, {70, 40, 140, 120}},
      {"area before the surface", Subsampling::k420, 64, 64, {-8, -5, 30, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> jpeg = EncodeJpeg(c.frameWidth, c.frameHeight, c.subsampling);
    int width = 0, height = 0;
    const std::vector<std::uint16_t> reference = ReferenceDecode(jpeg, &width, &height);
    TestSurface target(100, 60);
    camera::CRenderer renderer;
    renderer.SetImage(FrameOf(jpeg));
    EXPECT_TRUE(renderer.HasNewImage());
    renderer.Draw(target.surface, c.area);
    EXPECT_FALSE(renderer.HasNewImage());

    const camera::AreaRect clip = camera::ClipToSurface(c.area, target.surface);
    const int shownWidth = std::min(width, clip.right - clip.left);
    const int shownHeight = std::min(height, clip.bottom - clip.top);
    EXPECT_EQ(renderer.LastWidth(), shownWidth);
    EXPECT_EQ(renderer.LastHeight(), shownHeight);
    int wrong = 0;
    for (int y = 0; y < target.surface.height; ++y) {
      for (int x = 0; x < target.surface.width; ++x) {
        const int px = x - clip.left;
        const int py = y - clip.top;
        const bool inPicture = px >= 0 && py >= 0 && px < shownWidth && py < shownHeight;
        const std::uint16_t expected = inPicture ? reference[static_cast<size_t>(py) * width + px] : kGuard;
        if (target.At(x, y) != expected && ++wrong <= 3)
          ADD_FAILURE() << "pixel " << x << "," << y << (inPicture ? " of the picture" : " outside it");
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(Renderer, WithoutAFrameTheAreaIsBlack) {
  TestSurface target(20, 10);
  camera::CRenderer renderer;
  renderer.Draw(target.surface, {2, 2, 7, 5});
  EXPECT_EQ(target.At(2, 2), 0);
  EXPECT_EQ(target.At(6, 4), 0);
  EXPECT_EQ(target.At(7, 4), kGuard);
  EXPECT_EQ(target.At(6, 5), kGuard);
}

TEST(Renderer, BrokenFramesEndTheirDecodingQuietly) {
  const std::vector<std::uint8_t> jpeg = EncodeJpeg(64, 48, Subsampling::k420);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {"empty", {}},
      {"not a JPEG", {'h', 'e', 'l', 'l', 'o'}},
      {"truncated",
       std::vector<std::uint8_t>(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2))},
      {"header only", std::vector<std::uint8_t>(jpeg.begin(), jpeg.begin() + 40)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestSurface target(80, 60);
    camera::CRenderer renderer;
    renderer.SetImage(FrameOf(c.bytes));
    renderer.Draw(target.surface, {0, 0, 64, 48});
    // Nothing is ever written outside the area.
    for (int y = 0; y < 60; ++y) {
      for (int x = 0; x < 80; ++x) {
        if (x >= 64 || y >= 48) {
          ASSERT_EQ(target.At(x, y), kGuard) << x << "," << y;
        }
      }
    }
  }
}

// A header that claims a larger picture than the scans hold, or scan after
// scan of nothing, is what a hostile camera sends: a few kilobytes that
// would make the decoder allocate and work for the whole claimed picture,
// or go through it again and again.
TEST(Renderer, FramesLargerThanADisplayCanUseAreRefusedFromTheirHeader) {
  const auto progressive = [](int width, int height, Subsampling subsampling) {
    return ClaimSize(EncodeJpeg(16, 16, subsampling, 0, Scans::kProgressive), width, height);
  };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> frame;
    bool drawn;
    const char* logged;  // what the refusal line says
  };
  const Case cases[] = {
      {"progressive, 16000 x 16000", progressive(16000, 16000, Subsampling::k420), false,
       "Camera frame of 16000 x 16000 pixels refused: more than 4096 x 4096 pixels, the most a display can "
       "use"},
      {"sequential, 4097 wide", ClaimSize(EncodeJpeg(16, 16, Subsampling::k420), 4097, 16), false,
       "Camera frame of 4097 x 16 pixels refused: more than 4096 x 4096 pixels, the most a display can use"},
      {"progressive 4:2:0, 3840 x 2160", progressive(3840, 2160, Subsampling::k420), false,
       "Camera frame of 3840 x 2160 pixels refused: a progressive picture whose decoding needs 23 MB, more "
       "than "
       "16 MB"},
      // Within the bounds: drawn as usual (the missing scan data decodes as
      // the decoder fills it).
      {"progressive 4:4:4, 1920 x 1080", progressive(1920, 1080, Subsampling::k444), true, ""},
      {"sequential, 4096 x 4096", ClaimSize(EncodeJpeg(16, 16, Subsampling::k444), 4096, 4096), true, ""},
      // Every scan goes through the whole picture again: tens of thousands
      // of empty scans in a few hundred kilobytes kept the UI thread for
      // seconds per draw. A usual progressive frame has ten scans; up to
      // 100 are drawn, and a frame is refused at its 101st.
      {"progressive, 101 scans", AddScans(EncodeJpeg(32, 32, Subsampling::k420, 0, Scans::kProgressive), 91),
       false, "Camera frame of 32 x 32 pixels refused: more than 100 scans"},
      {"progressive, 100 scans", AddScans(EncodeJpeg(32, 32, Subsampling::k420, 0, Scans::kProgressive), 90),
       true, ""},
  };
  const std::vector<std::uint8_t> good = EncodeJpeg(32, 24, Subsampling::k420);
  int width = 0, height = 0;
  const std::vector<std::uint16_t> reference = ReferenceDecode(good, &width, &height);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> log;
    camera::CRenderer renderer;
    renderer.SetLog([&](const std::string& line) { log.push_back(line); });
    TestSurface target(40, 30);
    for (int round = 0; round < 2; ++round) {
      renderer.SetImage(FrameOf(c.frame));
      renderer.Draw(target.surface, {0, 0, 40, 30});
      EXPECT_FALSE(renderer.HasNewImage());
    }
    if (c.drawn) {
      EXPECT_TRUE(log.empty()) << log.front();
      EXPECT_EQ(renderer.LastHeight(), 30);
      continue;
    }
    // Refused: nothing written, one line for the refused frames.
    EXPECT_EQ(renderer.LastHeight(), 0);
    EXPECT_EQ(target.At(0, 0), kGuard);
    EXPECT_EQ(target.At(39, 29), kGuard);
    EXPECT_EQ(log, std::vector<std::string>{c.logged});
    EXPECT_TRUE(renderer.Refusing());

    // The next frame is decoded as usual; the same refusal afterwards is
    // not told again while the stream runs, only once the next starts.
    renderer.SetImage(FrameOf(good));
    renderer.Draw(target.surface, {0, 0, 40, 30});
    EXPECT_EQ(target.At(5, 7), reference[static_cast<size_t>(7) * width + 5]);
    EXPECT_FALSE(renderer.Refusing());
    renderer.SetImage(FrameOf(c.frame));
    renderer.Draw(target.surface, {0, 0, 40, 30});
    EXPECT_EQ(log.size(), 1u);
    EXPECT_TRUE(renderer.Refusing());
    EXPECT_EQ(target.At(5, 7), reference[static_cast<size_t>(7) * width + 5]) << "the last picture stays";
    renderer.ResetRefusalLog();
    renderer.SetImage(FrameOf(c.frame));
    renderer.Draw(target.surface, {0, 0, 40, 30});
    EXPECT_EQ(log.size(), 2u);
  }
}

// A camera whose every other frame is refused, for each of the ways a
// frame is refused: one line per kind, not one per frame.
TEST(Renderer, RefusalsAreToldOncePerKind) {
  const std::vector<std::uint8_t> good = EncodeJpeg(32, 24, Subsampling::k420);
  const std::vector<std::uint8_t> refused[] = {
      ClaimSize(EncodeJpeg(16, 16, Subsampling::k420), 5000, 16),
      ClaimSize(EncodeJpeg(16, 16, Subsampling::k420, 0, Scans::kProgressive), 3840, 2160),
      AddScans(EncodeJpeg(32, 32, Subsampling::k420, 0, Scans::kProgressive), 200),
  };
  std::vector<std::string> log;
  camera::CRenderer renderer;
  renderer.SetLog([&](const std::string& line) { log.push_back(line); });
  TestSurface target(40, 30);
  for (int round = 0; round < 5; ++round) {
    for (const auto& frame : refused) {
      renderer.SetImage(FrameOf(good));
      renderer.Draw(target.surface, {0, 0, 40, 30});
      renderer.SetImage(FrameOf(frame));
      renderer.Draw(target.surface, {0, 0, 40, 30});
    }
  }
  ASSERT_EQ(log.size(), 3u);
  EXPECT_NE(log[0].find("more than 4096 x 4096 pixels"), std::string::npos) << log[0];
  EXPECT_NE(log[1].find("needs 23 MB"), std::string::npos) << log[1];
  EXPECT_NE(log[2].find("more than 100 scans"), std::string::npos) << log[2];
}

// A frame the decoder cannot even begin (a header claiming no picture, or
// one larger than the decoder takes, bytes that are no JPEG) is refused
// as the others are: the area keeps its picture, the control is told, and
// one line per stream says why; a camera sending nothing else no longer
// leaves a black area without a word.
TEST(Renderer, FramesTheDecoderCannotReadAreRefused) {
  const std::vector<std::uint8_t> good = EncodeJpeg(32, 24, Subsampling::k420);
  int width = 0, height = 0;
  const std::vector<std::uint16_t> reference = ReferenceDecode(good, &width, &height);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> frame;
  };
  const Case cases[] = {
      {"claims 0 x 0", ClaimSize(EncodeJpeg(16, 16, Subsampling::k420), 0, 0)},
      {"claims 65535 x 65535", ClaimSize(EncodeJpeg(16, 16, Subsampling::k420), 65535, 65535)},
      {"not a JPEG", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> log;
    camera::CRenderer renderer;
    renderer.SetLog([&](const std::string& line) { log.push_back(line); });
    TestSurface target(40, 30);
    renderer.SetImage(FrameOf(good));
    renderer.Draw(target.surface, {0, 0, 40, 30});
    for (int round = 0; round < 3; ++round) {
      renderer.SetImage(FrameOf(c.frame));
      renderer.Draw(target.surface, {0, 0, 40, 30});
      EXPECT_TRUE(renderer.Refusing());
    }
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("refused: the decoder cannot read it"), std::string::npos) << log[0];
    EXPECT_EQ(target.At(5, 7), reference[static_cast<size_t>(7) * width + 5]) << "the last picture stays";
    renderer.SetImage(FrameOf(good));
    renderer.Draw(target.surface, {0, 0, 40, 30});
    EXPECT_FALSE(renderer.Refusing());
  }
}

// Draws `frame` at each of `repaints` repaints; how many of them decoded it
// (wrote the area). `log` gets the renderer's lines.
int DrawnOf(const std::vector<std::uint8_t>& frame, int repaints, std::vector<std::string>* log = nullptr) {
  camera::CRenderer renderer;
  renderer.SetLog([&](const std::string& line) {
    if (log) log->push_back(line);
  });
  const camera::Frame shared = FrameOf(frame);
  int decoded = 0;
  for (int i = 0; i < repaints; ++i) {
    TestSurface target(160, 120);
    renderer.SetImage(shared);
    renderer.Draw(target.surface, {0, 0, 160, 120});
    decoded += target.At(0, 0) != kGuard;
  }
  return decoded;
}

// One decoding is bounded: a frame whose scans go through more blocks
// than a frame may (ninety empty scans more than an encoder sends, each
// through a claimed 2048 x 2048 picture, in a kilobyte and a half: 6.4
// million blocks) is refused from its markers, logged once, without
// holding the decoder (and every other camera waiting for it) for a
// fraction of a second each time. A frame of 1000 scans is refused from
// its markers too. Real cameras' frames stay within the bound: a
// progressive Full HD frame as the encoder writes it by default, in 4:2:0
// and 4:4:4, and sequential 4K frames shown whole.
TEST(Renderer, DecodingWorkIsBoundedPerFrame) {
  const std::vector<std::uint8_t> hostile =
      AddScans(ClaimSize(EncodeJpeg(16, 16, Subsampling::k420, 0, Scans::kProgressive), 2048, 2048), 90);
  ASSERT_LT(hostile.size(), 2048u);
  std::vector<std::string> log;
  EXPECT_EQ(DrawnOf(hostile, 40, &log), 0) << "of 40 repaints";
  EXPECT_EQ(DrawnOf(AddScans(EncodeJpeg(32, 32, Subsampling::k420, 0, Scans::kProgressive), 990), 20), 0);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("Camera frame of 2048 x 2048 pixels refused: more decoding work"), std::string::npos)
      << log[0];
  {
    camera::CRenderer renderer;
    renderer.SetLog([](const std::string&) {});
    TestSurface target(40, 30);
    renderer.SetImage(FrameOf(hostile));
    renderer.Draw(target.surface, {0, 0, 40, 30});
    EXPECT_TRUE(renderer.Refusing());
    EXPECT_FALSE(renderer.HasNewImage());
  }

  struct Case {
    const char* name;
    int width;
    int height;
    Subsampling subsampling;
    Scans scans;
  };
  const Case cases[] = {
      {"progressive Full HD 4:2:0", 1920, 1080, Subsampling::k420, Scans::kProgressive},
      {"progressive Full HD 4:4:4", 1920, 1080, Subsampling::k444, Scans::kProgressive},
      {"sequential 4K 4:4:4", 4096, 2160, Subsampling::k444, Scans::kSequential},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> frame = EncodeJpeg(c.width, c.height, c.subsampling, 0, c.scans);
    std::vector<std::string> lines;
    camera::CRenderer renderer;
    renderer.SetLog([&](const std::string& line) { lines.push_back(line); });
    // Shown whole, on a display of the frame's size.
    TestSurface target(c.width, c.height);
    renderer.SetImage(FrameOf(frame));
    renderer.Draw(target.surface, {0, 0, c.width, c.height});
    EXPECT_FALSE(renderer.Refusing());
    EXPECT_TRUE(lines.empty()) << lines.front();
    EXPECT_EQ(renderer.LastWidth(), c.width);
    EXPECT_EQ(renderer.LastHeight(), c.height);
  }
}

// The pixels of `reference` (width wide) shown at the top-left of `area`
// in `target`, as far as `area` reaches.
bool Shows(const TestSurface& target, const camera::AreaRect& area,
           const std::vector<std::uint16_t>& reference, int width, int height) {
  for (int y = 0; y < std::min(height, area.bottom - area.top); ++y) {
    for (int x = 0; x < std::min(width, area.right - area.left); ++x) {
      if (target.At(area.left + x, area.top + y) != reference[static_cast<size_t>(y) * width + x])
        return false;
    }
  }
  return true;
}

// A renderer with a decoder decodes nowhere but on the decoder (here one
// that runs when the test says, standing for its thread): Draw only copies
// the newest picture, frames that came while one waited are replaced by
// the newest, a new area size is decoded again, and a discarded stream's
// frames are never shown, whether they were still waiting or decoded
// already.
TEST(Renderer, WithADecoderDrawOnlyShowsWhatTheDecoderMade) {
  const std::vector<std::uint8_t> a = EncodeJpeg(48, 32, Subsampling::k420, 1);
  const std::vector<std::uint8_t> b = EncodeJpeg(48, 32, Subsampling::k444, 2);
  int width = 0, height = 0;
  const std::vector<std::uint16_t> shownA = ReferenceDecode(a, &width, &height);
  const std::vector<std::uint16_t> shownB = ReferenceDecode(b, &width, &height);
  auto decoder = std::make_shared<camera::FrameDecoder>(camera::FrameDecoder::Runs::kWhenAsked);
  int pictures = 0;
  camera::CRenderer renderer(decoder, [&] { ++pictures; });
  TestSurface target(100, 60);
  const camera::AreaRect area{10, 6, 90, 50};

  // The area is not known before the first Draw: nothing to decode yet,
  // and the first Draw asks for the decoding instead of doing it.
  renderer.SetImage(FrameOf(a));
  EXPECT_TRUE(renderer.HasNewImage());
  EXPECT_EQ(decoder->RunWaiting(), 0);
  renderer.Draw(target.surface, area);
  EXPECT_EQ(target.At(10, 6), kGuard) << "nothing is shown before it is decoded";
  EXPECT_FALSE(renderer.HasNewImage());
  EXPECT_EQ(decoder->RunWaiting(), 1);
  EXPECT_EQ(pictures, 1);
  EXPECT_TRUE(renderer.HasNewImage());
  renderer.Draw(target.surface, area);
  EXPECT_TRUE(Shows(target, area, shownA, width, height));
  EXPECT_EQ(target.At(10 + width, 6), kGuard);
  EXPECT_EQ(renderer.FramesDecoded(), 1);

  // Two frames while one decoding waited: the newest is decoded, once.
  renderer.SetImage(FrameOf(a));
  renderer.SetImage(FrameOf(b));
  EXPECT_EQ(decoder->RunWaiting(), 1);
  renderer.Draw(target.surface, area);
  EXPECT_TRUE(Shows(target, area, shownB, width, height));
  EXPECT_EQ(renderer.FramesDecoded(), 2);
  EXPECT_FALSE(renderer.HasNewImage());

  // Another size: decoded again for it.
  const camera::AreaRect smaller{0, 0, 30, 20};
  renderer.Draw(target.surface, smaller);
  EXPECT_EQ(decoder->RunWaiting(), 1);
  renderer.Draw(target.surface, smaller);
  EXPECT_TRUE(Shows(target, smaller, shownB, width, height));
  EXPECT_EQ(renderer.LastWidth(), 30);

  // Discarded while it waits, and once it is decoded: never shown.
  for (const bool decodedFirst : {false, true}) {
    SCOPED_TRACE(decodedFirst ? "decoded, then discarded" : "discarded while it waits");
    TestSurface fresh(100, 60);
    pictures = 0;
    renderer.SetImage(FrameOf(a));
    if (decodedFirst) decoder->RunWaiting();
    renderer.Discard();
    decoder->RunWaiting();
    EXPECT_EQ(pictures, decodedFirst ? 1 : 0);
    EXPECT_FALSE(renderer.HasNewImage());
    renderer.Draw(fresh.surface, smaller);
    EXPECT_EQ(fresh.At(0, 0), 0) << "black: the stream has no frame";
    EXPECT_EQ(fresh.At(29, 19), 0);
  }
  // The next stream's frames are shown again; until its first is decoded
  // the area that showed the last stream's picture is black, not that
  // picture (the control paints into the same surface).
  TestSurface next(100, 60);
  renderer.SetImage(FrameOf(b));
  decoder->RunWaiting();
  renderer.Draw(next.surface, smaller);
  ASSERT_TRUE(Shows(next, smaller, shownB, width, height));
  renderer.Discard();
  renderer.SetImage(FrameOf(a));
  renderer.Draw(next.surface, smaller);
  EXPECT_EQ(next.At(0, 0), 0) << "black until the new stream's first picture";
  EXPECT_EQ(next.At(29, 19), 0);
  decoder->RunWaiting();
  renderer.Draw(next.surface, smaller);
  EXPECT_TRUE(Shows(next, smaller, shownA, width, height));
}

// On the shared decoder's thread: the picture is made there, the renderer
// is told from there, and a renderer that goes while its frame is being
// decoded (a page unloaded under a busy camera) cuts the decoding short
// and waits for it, so nothing it owned is used afterwards.
TEST(Renderer, OnTheSharedDecoderPicturesAreMadeOffTheCallersThread) {
  const std::vector<std::uint8_t> frame = EncodeJpeg(64, 48, Subsampling::k420, 3);
  int width = 0, height = 0;
  const std::vector<std::uint16_t> reference = ReferenceDecode(frame, &width, &height);
  std::atomic<int> pictures{0};
  std::atomic<bool> elsewhere{false};
  const std::thread::id caller = std::this_thread::get_id();
  {
    camera::CRenderer renderer(camera::FrameDecoder::Shared(), [&] {
      elsewhere.store(std::this_thread::get_id() != caller);
      pictures.fetch_add(1);
    });
    TestSurface target(64, 48);
    renderer.Draw(target.surface, {0, 0, 64, 48});
    renderer.SetImage(FrameOf(frame));
    // The notice comes once the picture waits.
    ASSERT_TRUE(test_support::WaitUntil([&] { return pictures.load() == 1; }));
    EXPECT_TRUE(elsewhere.load());
    EXPECT_TRUE(renderer.HasNewImage());
    renderer.Draw(target.surface, {0, 0, 64, 48});
    EXPECT_TRUE(Shows(target, {0, 0, 64, 48}, reference, width, height));
    EXPECT_EQ(pictures.load(), 1);
  }
  // Dense frames, the renderers gone at once.
  const camera::Frame dense = FrameOf(EncodeJpeg(1920, 1080, Subsampling::k444, 0, Scans::kProgressive));
  for (int round = 0; round < 8; ++round) {
    camera::CRenderer renderer(camera::FrameDecoder::Shared(), [&] { pictures.fetch_add(1); });
    TestSurface target(320, 240);
    renderer.Draw(target.surface, {0, 0, 320, 240});
    renderer.SetImage(dense);
  }
}

}  // namespace
}  // namespace camera_test
