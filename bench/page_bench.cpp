// A shown page as the browser control runs it, painted offscreen with Qt:
//
//   NavigateToPainted    a 50-element panel page (buttons with their image
//                        and text cells, texts, images) from Navigate2 to
//                        the whole view painted: reading, parsing, style,
//                        layout, the page's start and the paint
//   StyleChangeToRepaint one element moved by its inline style, laid out
//                        again, and the area that changed painted again
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench_support.h"
#include "platform/base/strings.h"
#include "platform/com/apartment.h"
#include "platform/html/host/browser_control.h"
#include "platform/html/qt/offscreen_surface.h"
#include "platform/ui/application.h"
#include "platform/ui/message_loop.h"
#include "platform/ui/timers.h"

namespace {

using namespace platform::html;

constexpr int kWidth = 640;
constexpr int kHeight = 480;

// Collects what the page reports as changed.
class Surface final : public BrowserSurface {
 public:
  void Repaint(const Rect& area) override { dirty = dirty.Union(area); }
  platform::HWND OwnerWindow() const override { return nullptr; }
  POINT ToScreen(Point point) const override { return POINT{point.x, point.y}; }
  Rect dirty;
};

// The UI thread's world, made once: the offscreen application, the loop
// and a folder with the page and its images.
struct World {
  World() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The UI thread enters a single-threaded COM apartment before the control and its document
    // interfaces are made or used.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    app = std::make_unique<platform::ui::Application>();
    loop = std::make_unique<platform::ui::MessageLoop>();
    // The process id in the folder name keeps two runs at once from writing over each other's page
    // and images.
    folder = std::filesystem::temp_directory_path() / ("lv_page_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    Image("up.png", QColor(0, 160, 0));
    Image("down.png", QColor(0, 0, 200));
    Image("pic.png", QColor(200, 40, 40));
    // The page is written once here; both benchmarks then reach it through its file path, as
    // Navigate2 takes an address.
    std::ofstream(folder / "panel.html") << PanelPage();
  }

  void Image(const std::string& name, QColor color) {
    QImage image(80, 40, QImage::Format_RGB32);
    image.fill(color);
    image.save(QString::fromStdString((folder / name).string()), "PNG");
  }

  // Fifty elements: 16 buttons (each with two image cells and a text cell),
  // 8 text lines, 8 images, 2 panels and the elements they are made of.
  static std::string PanelPage() {
    std::string page =
        "<html xmlns:lumivane><head><style>"
        "body { margin:0; background-color:#203040; font-family:Arial; font-size:13px; color:#e0e0e0 }"
        ".korvena_button { position:absolute; width:70px; height:40px; font-weight:bold }"
        ".text_line { position:absolute; font-size:16px }"
        "</style></head><body>";
    // The count stops both loops at 50. Each button adds five elements (the button, two images,
    // two divs), so after ten buttons the count is 2 + 10 × 5 = 52 and the button loop ends there.
    int elements = 2;  // html and body
    for (int i = 0; i < 16 && elements < 50; ++i) {
      const std::string id = "b" + std::to_string(i);
      // Buttons sit in rows of eight at a 78px pitch, and rows are 50px apart. For example, button
      // 9 has left 10 + 1 × 78 = 88 and top 10 + 1 × 50 = 60.
      page += "<lumivane:button id=" + id +
              " class=korvena_button style=\"left:" + std::to_string(10 + i % 8 * 78) +
              "px;top:" + std::to_string(10 + i / 8 * 50) + "px\"><img id=" + id +
              "_img src=up.png width=70px height=40px "
              "style=\"left:0px;visibility:inherit;position:absolute;top:0px\">"
              "<img id=" +
              id +
              "_img_1 src=down.png width=70px height=40px "
              "style=\"left:0px;visibility:hidden;position:absolute;top:0px\">"
              "<div style=\"z-index:998;left:0px;overflow:visible;position:absolute;top:50%\"><div id=" +
              id + "_txt style=\"left:0px;width:70px;z-index:999;position:relative;top:-50%\">Button " +
              std::to_string(i) + "</div></div></lumivane:button>";
      elements += 5;
    }
    for (int i = 0; elements < 50; ++i, elements += 2) {
      // Each text row adds a div and an image, 30px below the previous row, starting at top 130.
      page += "<div class=text_line style=\"left:20px; top:" + std::to_string(130 + i * 30) +
              "px\">Text line " + std::to_string(i) +
              "</div><img src=pic.png style=\"position:absolute; left:300px; top:" +
              std::to_string(130 + i * 30) + "px\">";
    }
    // The mover is the element StyleChangeToRepaint looks up by its id and shifts.
    page +=
        "<div id=mover style=\"position:absolute; left:400px; top:300px; width:40px; height:40px; "
        "background-color:#ff8000\"></div></body></html>";
    return page;
  }

  std::unique_ptr<platform::ui::Application> app;
  std::unique_ptr<platform::ui::MessageLoop> loop;
  std::filesystem::path folder;
};

World& TheWorld() { return bench_support::KeptToTheEnd<World>(); }

// The surface is passed by address, so each benchmark keeps it on its stack until the control is
// closed.
ComPtr<BrowserControl> MakeControl(Surface& surface) {
  auto control = platform::MakeComObject<BrowserControl>();
  control->SetSurface(&surface);
  control->SetViewportSize(kWidth, kHeight);
  return control;
}

void NavigateToPainted(benchmark::State& state) {
  World& world = TheWorld();
  Surface surface;
  ComPtr<BrowserControl> control = MakeControl(surface);
  OffscreenSurface image(kWidth, kHeight);
  ComVariant address(std::u16string_view(platform::FromUtf8((world.folder / "panel.html").string())));
  for (auto _ : state) {
    // Navigating to the same address each iteration loads the page afresh, so every iteration
    // covers the whole path from reading the file to starting the page.
    control->Navigate2(&address, nullptr, nullptr, nullptr, nullptr);
    image.Paint([&](Painter& painter) { control->Paint(painter, Rect{0, 0, kWidth, kHeight}); });
    // Reading one painted pixel makes the paint's result used, so the work cannot be optimized
    // away.
    benchmark::DoNotOptimize(image.PixelAt(20, 20));
  }
  // The control is closed while the surface it was given is still alive.
  control->Close();
}
BENCHMARK(NavigateToPainted)->Unit(benchmark::kMillisecond);

void StyleChangeToRepaint(benchmark::State& state) {
  World& world = TheWorld();
  Surface surface;
  ComPtr<BrowserControl> control = MakeControl(surface);
  ComVariant address(std::u16string_view(platform::FromUtf8((world.folder / "panel.html").string())));
  // The load, the first full paint and the due timers all run before the loop. This keeps work
  // left over from loading out of the first timed iteration.
  control->Navigate2(&address, nullptr, nullptr, nullptr, nullptr);
  OffscreenSurface image(kWidth, kHeight);
  image.Paint([&](Painter& painter) { control->Paint(painter, Rect{0, 0, kWidth, kHeight}); });
  platform::ui::RunDueTimers();

  ComPtr<IDispatch> document;
  // The path to the mover's inline style goes document, IHTMLDocument3, getElementById, then
  // get_style.
  control->get_Document(document.AddressOf());
  auto document3 = ComPtr<IHTMLDocument3>::QueryFrom(document.Get());
  ComPtr<IHTMLElement> mover;
  document3->getElementById(ComBSTR(u"mover"), mover.AddressOf());
  ComPtr<IHTMLStyle> style;
  mover->get_style(style.AddressOf());
  ComBSTR left(u"left");
  // The two positions are 60px apart, so each setAttribute moves the box.
  const ComVariant positions[2] = {ComVariant(u"400px"), ComVariant(u"460px")};
  int64_t painted = 0;
  int turn = 0;
  for (auto _ : state) {
    // Pre-incrementing alternates the positions from the page's 400px. The first iteration has
    // turn 1 and sets 460px; the second sets 400px.
    style->setAttribute(left, positions[++turn % 2], 0);
    // Clearing before the timers run leaves only this turn's reported areas in dirty.
    surface.dirty = Rect{};
    platform::ui::RunDueTimers();  // the page settles: layout and the changed area
    const Rect dirty = surface.dirty;
    // The paint is clipped to the changed area, so only that area is repainted, not the whole
    // view.
    image.Paint([&](Painter& painter) {
      painter.ClipRect(dirty);
      control->Paint(painter, dirty);
    });
    // The 64-bit sum holds the pixel count of many iterations; a full view alone is 640 × 480 =
    // 307,200 pixels.
    painted += static_cast<int64_t>(dirty.width) * dirty.height;
  }
  // The pixels counter is the mean painted area per iteration.
  state.counters["pixels"] = benchmark::Counter(static_cast<double>(painted) / state.iterations());
  control->Close();
}
BENCHMARK(StyleChangeToRepaint)->Unit(benchmark::kMicrosecond);

}  // namespace
