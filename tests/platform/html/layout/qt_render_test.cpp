// Reference renders through the Qt painter, offscreen: pixels probed at
// known points of a page laid out with Qt's own font measurements.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <functional>
#include <memory>

#include "layout_test_util.h"
#include "platform/html/qt/offscreen_surface.h"
#include "platform/html/qt/qt_font_metrics.h"
#include "platform/html/qt/qt_image.h"
#include "platform/html/qt/qt_painter.h"
#include "platform/html/style/inline_style.h"
#include "support/offscreen_qt.h"

namespace platform::html::test {
namespace {

// Registering the environment at namespace scope runs before the tests start, so a Qt application
// exists for every test here; googletest takes ownership of the environment, and the pointer is
// kept only so that the call runs.
const auto* const g_qt = ::testing::AddGlobalTestEnvironment(new test_support::OffscreenQt<QGuiApplication>);

// A solid image of the given size and colour, wrapped as a QtImage so that TestImages can hand it
// to the layout.
std::shared_ptr<const Image> Filled(int width, int height, QColor color) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(color);
  return std::make_shared<QtImage>(image);
}

// Matches the body's background #203040, so a probe that reads it shows the page painted nothing
// else there.
constexpr Color kCanvas = Color::Rgb(0x20, 0x30, 0x40);
constexpr Color kRed = Color::Rgb(255, 0, 0);
constexpr Color kGreen = Color::Rgb(0, 255, 0);
constexpr Color kBlue = Color::Rgb(0, 0, 255);
constexpr Color kYellow = Color::Rgb(255, 255, 0);
constexpr Color kMagenta = Color::Rgb(255, 0, 255);

TEST(LayoutQtRender, PixelsAtKnownPoints) {
  auto doc = ParseDocument(U16(R"html(<body style="margin:0;background-color:#203040">
      <div style="position:absolute;left:10px;top:10px;width:100px;height:50px;background:#ff0000;z-index:2"></div>
      <div style="position:absolute;left:60px;top:30px;width:100px;height:50px;background:#00ff00;z-index:1"></div>
      <div style="position:absolute;left:200px;top:10px;width:50px;height:50px;overflow:hidden">
        <div style="position:absolute;left:25px;top:25px;width:100px;height:100px;background:#0000ff"></div>
      </div>
      <div style="position:absolute;left:300px;top:10px;width:100px;height:60px;visibility:hidden;
          background:#ff0000">
        <div style="height:20px;background:#ff0000"></div>
        <div style="height:20px;background:#ffff00;visibility:visible"></div>
      </div>
      <img src=pic.png style="position:absolute;left:10px;top:100px" width=40 height=20>
      <div id=text style="position:absolute;left:100px;top:100px;color:#ffffff;font:bold 20px sans-serif">
        Hello</div>
      <div style="position:absolute;left:300px;top:100px;width:40px;height:40px;
          background:url(tile.png) repeat-x 0 10px"></div>
    </body>)html"),
                           u"");
  StyleResolver styles(doc);
  QtFontMetrics metrics;
  TestImages images;
  images.Add(u"pic.png", Filled(4, 2, QColor(255, 0, 255)));
  images.Add(u"tile.png", Filled(10, 10, QColor(255, 255, 0)));
  {
    // Declared inside the block so that the layout and surface are destroyed before the document
    // is cleared below.
    PageLayout layout(doc, styles, metrics, images);
    layout.SetViewport(400, 200);
    layout.Update();
    // The surface starts black, so the canvas colour at a probe proves the body's background was
    // painted there rather than left blank.
    OffscreenSurface surface(400, 200, Color::Rgb(0, 0, 0));
    surface.Paint([&](Painter& painter) { layout.Paint(painter, Rect{0, 0, 400, 200}); });

    EXPECT_EQ(surface.PixelAt(5, 5), kCanvas) << "the body's background covers the canvas";
    // 80,40 lies in both the red box (10..110, 10..60) and the green one (60..160, 30..80); 150,70
    // lies only in the green.
    EXPECT_EQ(surface.PixelAt(80, 40), kRed) << "z-index 2 above 1";
    EXPECT_EQ(surface.PixelAt(150, 70), kGreen);
    // The clipping box spans 200..250 and its blue child starts at 225,35, so 240,50 is in both,
    // while 260,50 is past the clip's right edge.
    EXPECT_EQ(surface.PixelAt(240, 50), kBlue) << "inside the clip";
    EXPECT_EQ(surface.PixelAt(260, 50), kCanvas) << "cut away by the clip";
    // The hidden box's first child fills rows 10..30 and stays hidden; its visible second child
    // fills rows 30..50.
    EXPECT_EQ(surface.PixelAt(350, 20), kCanvas) << "a hidden box is not painted";
    EXPECT_EQ(surface.PixelAt(350, 40), kYellow) << "its visible child is";
    // The 4x2 image is stretched to 40x20 at 10,100, so both corner probes are magenta and 52,110
    // is past its right edge at 50.
    EXPECT_EQ(surface.PixelAt(12, 102), kMagenta) << "the image scaled into its box";
    EXPECT_EQ(surface.PixelAt(48, 118), kMagenta);
    EXPECT_EQ(surface.PixelAt(52, 110), kCanvas);
    // Position 0 10px puts the single tile row at y 110..120 in the box at 300,100, so 115 falls
    // inside it and 105 above it.
    EXPECT_EQ(surface.PixelAt(320, 115), kYellow) << "a background tile on its row";
    EXPECT_EQ(surface.PixelAt(320, 105), kCanvas) << "repeat-x leaves the rest";

    // The text is drawn inside its run's box and nowhere else.
    const Rect box = *layout.BorderBox(*doc->GetElementById(u"text"));
    // The ink is taken only from a window around the text div at 100,100, so the text's bounds are
    // not mixed up with the other boxes.
    const Rect ink = surface.BoundsNotOf(kCanvas, Rect{90, 90, 150, 60});
    EXPECT_FALSE(ink.IsEmpty());
    EXPECT_TRUE(box.Contains(ink)) << ToString(ink) << " outside " << ToString(box);
    // The ink's centre, found by integer halving of its width and height, must hit the text
    // element itself.
    EXPECT_EQ(layout.HitTest(Point{ink.x + ink.width / 2, ink.y + ink.height / 2}),
              doc->GetElementById(u"text"));
  }
  doc->Clear();
}

// An image of `width` x `height` whose left half is opaque red and whose
// right half is fully transparent.
std::shared_ptr<const Image> HalfRed(int width, int height) {
  // Filled transparent first, so only the red columns are opaque; for a width of 20, columns 0..9
  // are red and 10..19 clear, and with an odd width the middle column stays clear.
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width / 2; ++x) image.setPixelColor(x, y, QColor(255, 0, 0));
  }
  return std::make_shared<QtImage>(image);
}

// An AlphaImageLoader filter draws its image with its alpha channel over
// the element's background, under its content, fitted as its sizing says.
TEST(LayoutQtRender, AlphaImageLoaderFilters) {
  // Appended straight after the extra style text, so any extra passed to box must end with its own
  // semicolon.
  const char* const kLoader = "filter:progid:DXImageTransform.Microsoft.AlphaImageLoader";
  // Each case is a 40x20 blue box at the given left and top 10, followed by its filter arguments.
  auto box = [&](int left, const std::string& more, const std::string& args) {
    return "<div style=\"position:absolute;left:" + std::to_string(left) +
           "px;top:10px;width:40px;height:20px;background-color:#0000ff;" + more + kLoader + "(" + args +
           ")\"></div>";
  };
  const std::string html =
      "<body style=\"margin:0;background-color:#203040\">" + box(10, "", "src='half.png'") +  // natural size
      box(60, "", "src='half.png', sizingMethod='scale'") +                                   // stretched
      box(110, "", "src='big.png', sizingMethod='crop'") +                                    // clipped
      box(160, "visibility:hidden;", "src='half.png'") +                                      // hidden
      box(210, "", "src='missing.png'") +                                                     // missing
      "<div style=\"position:absolute;left:260px;top:10px;width:40px;height:20px;" + kLoader +
      "(src='half.png', sizingMethod='scale')\">" +
      "<div style=\"width:10px;height:20px;background-color:#00ff00\"></div></div>" + "</body>";
  auto doc = ParseDocument(U16(html), u"");
  StyleResolver styles(doc);
  QtFontMetrics metrics;
  TestImages images;
  images.Add(u"half.png", HalfRed(20, 10));
  // 100x100, five times the 20x20 space a box offers, so cropping has something to cut.
  images.Add(u"big.png", HalfRed(100, 100));
  {
    PageLayout layout(doc, styles, metrics, images);
    layout.SetViewport(400, 100);
    layout.Update();
    OffscreenSurface surface(400, 100, Color::Rgb(0, 0, 0));
    surface.Paint([&](Painter& painter) { layout.Paint(painter, Rect{0, 0, 400, 100}); });
    struct Probe {
      const char* what;
      int x, y;
      Color color;
    };
    // First box 10..50 by 10..30: the 20x10 image at natural size is red over 10..19, clear over
    // 20..29 and absent below y 20. Scaled at 60 it is stretched to 40x20, red over 60..79.
    // Cropped at 110, the big image's red half reaches past the box's bottom at 30. The last box
    // has no background, and its green child covers 260..270.
    const Probe probes[] = {
        {"image: its opaque part", 15, 15, kRed},
        {"image: its transparent part shows the background", 25, 15, kBlue},
        {"image: below it, still in the box", 15, 25, kBlue},
        {"scale: the opaque half of the box", 75, 25, kRed},
        {"scale: the transparent half", 95, 25, kBlue},
        {"crop: inside the box", 120, 20, kRed},
        {"crop: nothing past the box", 120, 35, kCanvas},
        {"hidden: nothing at all", 165, 15, kCanvas},
        {"missing image: the background alone", 215, 15, kBlue},
        {"content over the image", 265, 20, kGreen},
        {"the image beside the content", 275, 20, kRed},
    };
    // Each failure names the probe it came from.
    for (const Probe& p : probes) EXPECT_EQ(surface.PixelAt(p.x, p.y), p.color) << p.what;
  }
  doc->Clear();
}

// A layout told of each change (as the page core tells it) reports the
// area that looks different: that area painted alone over the last picture
// gives the picture a paint of the whole page gives, change after change.
TEST(LayoutQtRender, TheAreaOfAFollowedChangeIsAllThatLooksDifferent) {
  auto doc = ParseDocument(U16(R"html(<html><head><style>
      .btn { position: absolute; width: 70px; height: 40px }
      .down { color: #ffff00; font-weight: bold }
    </style></head><body style="margin:0;background-color:#203040;color:#ffffff;font:14px sans-serif">
      <div id=b1 class=btn style="left:10px;top:10px">
        <img id=up src=up.png width=70 height=40 style="position:absolute;left:0px;top:0px">
        <img id=down src=down.png width=70 height=40 style="position:absolute;left:0px;top:0px;visibility:hidden">
        <div style="z-index:998;position:absolute;left:0px;top:50%"><div id=txt
          style="position:relative;top:-50%;width:70px;z-index:999">Scene</div></div>
      </div>
      <div id=b2 class=btn style="left:50px;top:30px;background:#808080">Two</div>
      <div id=b3 class=btn style="left:200px;top:100px;background:#008000">Three</div>
    </body></html>)html"),
                           u"");
  // Passes each change to the resolver and then to the layout. Both pointers are filled in before
  // the observer is attached, so no change reaches a null pointer.
  struct Observer final : MutationObserver {
    void NodeChanged(Node& node, Change what, std::u16string_view) override {
      styles->NodeChanged(node, what);
      layout->NodeChanged(node, what);
    }
    StyleResolver* styles = nullptr;
    PageLayout* layout = nullptr;
  } observer;
  StyleResolver styles(doc);
  QtFontMetrics metrics;
  TestImages images;
  images.Add(u"up.png", Filled(70, 40, QColor(0, 0, 255)));
  images.Add(u"down.png", Filled(70, 40, QColor(255, 0, 0)));
  images.Add(u"other.png", Filled(70, 40, QColor(255, 0, 255)));
  {
    PageLayout layout(doc, styles, metrics, images);
    layout.SetViewport(400, 200);
    // Set before the observer is attached, so the layout tracks the changes passed to it rather
    // than forgetting everything.
    layout.FollowChanges();
    observer.styles = &styles;
    observer.layout = &layout;
    doc->SetObserver(&observer);
    auto get = [&](const char16_t* id) { return doc->GetElementById(id); };
    const struct {
      const char* name;
      std::function<void()> apply;
    } changes[] = {
        {"pressed",
         [&] {
           // Swaps the pictures as a press does: the down image shows and the up image hides. The
           // class change then makes the text bold.
           SetInlineStyleProperty(*get(u"down"), u"visibility", u"inherit");
           SetInlineStyleProperty(*get(u"up"), u"visibility", u"hidden");
           get(u"txt")->SetAttribute(u"class", u"down");
         }},
        {"released",
         [&] {
           SetInlineStyleProperty(*get(u"up"), u"visibility", u"inherit");
           SetInlineStyleProperty(*get(u"down"), u"visibility", u"hidden");
           get(u"txt")->RemoveAttribute(u"class");
         }},
        {"a new text", [&] { get(u"txt")->SetTextContent(u"All lights off"); }},
        {"a new picture", [&] { get(u"up")->SetAttribute(u"src", u"other.png"); }},
        {"above the other", [&] { SetInlineStyleProperty(*get(u"b1"), u"z-index", u"3"); }},
        {"moved", [&] { SetInlineStyleProperty(*get(u"b2"), u"left", u"120px"); }},
        {"gone", [&] { doc->body()->RemoveChild(get(u"b3")); }},
    };
    // The first layout is painted whole; it is the picture each change is then painted over.
    layout.Update();
    OffscreenSurface screen(400, 200);
    screen.Paint([&](Painter& p) { layout.Paint(p, Rect{0, 0, 400, 200}); });
    for (const auto& change : changes) {
      SCOPED_TRACE(change.name);
      change.apply();
      // The area that looks different after the change; an empty one would repaint nothing, so the
      // check below would catch a stale picture.
      const Rect area = layout.Update();
      EXPECT_FALSE(area.IsEmpty());
      screen.Paint([&](Painter& p) {
        // The clip keeps the partial repaint from drawing outside the reported area, so anything
        // the area misses stays as it was and shows up in the comparison.
        p.ClipRect(area);
        layout.Paint(p, area);
      });
      // A full repaint of the current layout is the picture the partial repaint must equal, pixel
      // for pixel.
      OffscreenSurface whole(400, 200);
      whole.Paint([&](Painter& p) { layout.Paint(p, Rect{0, 0, 400, 200}); });
      EXPECT_TRUE(screen.image() == whole.image());
    }
    // Detached while the layout and resolver it points to still exist; after the block ends those
    // pointers would dangle.
    doc->SetObserver(nullptr);
  }
  doc->Clear();
}

}  // namespace
}  // namespace platform::html::test
