// The road of a level from the line to the screen: a "LogicalLevel" frame
// written into the far end of the panel's network port (a pseudo-terminal)
// is cut by the port thread, decoded on the dispatch thread, raised by
// Global's event thread, marshalled into the page's thread to every slider
// gang registered for it, moves their handles, and ends with the page's
// repaint request for the changed area, which is then painted with Qt's
// painter into an image, as the view paints it.
//
//   LevelToRepaint/1    one slider gang on the page
//   LevelToRepaint/20   twenty gangs, all following the same channel: the
//                       time runs until the last of them is repainted
//
// The page and the gangs' images (track and handle, in the gangs' default
// names) are files of a temporary folder the benchmark makes and removes;
// images are decoded and fonts measured by Qt, as the panel does.
//
// Each iteration is timed from the write of the frame's last byte to the
// end of the paint, on the real clock. The counter "layouts" is the number
// of times the page was laid out per frame.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <QString>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "platform/html/bindings/page.h"
#include "platform/html/layout/page_layout.h"
#include "platform/html/qt/offscreen_surface.h"
#include "platform/html/qt/qt_font_metrics.h"
#include "platform/html/qt/qt_image.h"
#include "platform/ui/application.h"
#include "runtime/gang_test_support.h"

namespace {

using gang_test::Bytes;
namespace html = platform::html;

// One-shot timers run by the benchmark's loop on the real tick.
class LoopTimers final : public html::TimerService {
 public:
  TimerId Start(DWORD delayMs, std::function<void()> callback) override {
    const TimerId id = next_++;
    timers_[id] = Timer{platform::GetTickCount() + delayMs, std::move(callback)};
    return id;
  }
  void Cancel(TimerId id) override { timers_.erase(id); }
  void RunDue() {
    const DWORD now = platform::GetTickCount();
    std::vector<TimerId> due;
    for (const auto& [id, timer] : timers_) {
      if (static_cast<int32_t>(now - timer.due) >= 0) due.push_back(id);
    }
    for (TimerId id : due) {
      auto it = timers_.find(id);
      if (it == timers_.end()) continue;
      auto callback = std::move(it->second.callback);
      timers_.erase(it);
      callback();
    }
  }

 private:
  struct Timer {
    DWORD due;
    std::function<void()> callback;
  };
  std::map<TimerId, Timer> timers_;
  TimerId next_ = 1;
};

class BenchHost final : public html::PageHost {
 public:
  html::TimerService& Timers() override { return timers; }
  html::FontMetrics& Fonts() override { return fonts; }
  html::ImageLoader& Images() override { return images; }
  ComPtr<IDispatch> External() override { return external; }
  void RequestRepaint(const html::Rect& area) override {
    dirty = dirty.Union(area);
    ++repaints;
  }
  IServiceProvider* ClientServices() override { return services; }

  LoopTimers timers;
  html::QtFontMetrics fonts;
  html::QtImageLoader images;
  ComPtr<IDispatch> external;
  IServiceProvider* services = nullptr;
  html::Rect dirty;
  size_t repaints = 0;
};

constexpr int kWidth = 800;
constexpr int kHeight = 480;

// The process's world, made once: the offscreen application (Qt decodes
// the images and measures the text) and the folder of the page with the
// gangs' images.
struct World {
  World() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    app = std::make_unique<platform::ui::Application>();
    folder = std::filesystem::temp_directory_path() / ("lv_slider_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // Told apart by their content, as projects name their files as they
    // please: PNG data under the gangs' default names.
    Image("handle_v.gif", 20, 20, QColor(230, 230, 230));
    Image("slider_v.gif", 30, 170, QColor(60, 60, 60));
  }

  void Image(const std::string& name, int width, int height, QColor color) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    image.save(QString::fromStdString((folder / name).string()), "PNG");
  }

  std::u16string PagePath() const { return platform::FromUtf8((folder / "page.html").string()); }

  std::unique_ptr<platform::ui::Application> app;
  std::filesystem::path folder;
};

World& TheWorld() { return bench_support::KeptToTheEnd<World>(); }

std::u16string PageOf(int gangs) {
  std::u16string html = u"<html xmlns:lumivane><body style=\"margin:0\">\n";
  for (int i = 0; i < gangs; ++i) {
    const std::u16string n = platform::FromUtf8(std::to_string(i));
    const std::u16string left = platform::FromUtf8(std::to_string(i * 40));
    html += u"<lumivane:slidergang id=\"g" + n +
            u"\" area=\"1\" showlevels=\"bottom\" requestonload=\"false\" style=\"position:absolute; left:" +
            left + u"px; top:0px; width:30px; height:200px\"></lumivane:slidergang>\n";
  }
  return html + u"</body></html>";
}

void LevelToRepaint(benchmark::State& state) {
  const int gangs = static_cast<int>(state.range(0));
  World& world = TheWorld();
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  {
    gang_test::Library library;
    if (!library.Start()) {
      state.SkipWithError("the objects library did not start on the pty");
      library.Stop();
      CoUninitialize();
      return;
    }
    BenchHost host;
    std::unique_ptr<html::Page> page;
    ComPtr<gang_test::GangServices> services = platform::MakeComObject<gang_test::GangServices>(page);
    host.services = services.Get();
    host.external = library.View();
    page = html::Page::FromText(host, PageOf(gangs), world.PagePath());
    page->SetViewportSize(kWidth, kHeight);
    page->Start();
    host.timers.RunDue();
    // Every gang registers for levels and presets.
    if (!library.AwaitRegistrations(static_cast<size_t>(2 * gangs))) state.SkipWithError("no registrations");

    html::OffscreenSurface surface(kWidth, kHeight);
    surface.Paint([&](html::Painter& painter) { page->Paint(painter, html::Rect{0, 0, kWidth, kHeight}); });
    host.dirty = html::Rect{};
    const size_t layoutsBefore = page->Layout()->updates();

    BYTE level = 10;
    for (auto _ : state) {
      level = level == 10 ? 200 : 10;
      const Bytes frame = gang_test::LevelReport(1, 1, level);
      const size_t before = host.repaints;
      bool moved = false;
      size_t repaintsWhenMoved = 0;
      if (!library.Far().Write(frame)) {
        state.SkipWithError("the frame could not be written");
        break;
      }
      const auto start = std::chrono::steady_clock::now();
      const auto bound = start + std::chrono::seconds(10);
      bool done = false;
      while (!done) {
        gang_test::Pump();
        if (!moved) {
          moved = true;
          for (int i = 0; i < gangs && moved; ++i) {
            const auto& channels = services->Slider(static_cast<size_t>(i))->Channels();
            moved = !channels.empty() && channels[0].level == level;
          }
          repaintsWhenMoved = host.repaints;
        }
        host.timers.RunDue();
        if (moved && host.repaints > repaintsWhenMoved && host.repaints > before) {
          const html::Rect dirty = host.dirty;
          surface.Paint([&](html::Painter& painter) {
            painter.ClipRect(dirty);
            page->Paint(painter, dirty);
          });
          host.dirty = html::Rect{};
          done = true;
        } else if (std::chrono::steady_clock::now() > bound) {
          break;
        }
      }
      if (!done) {
        state.SkipWithError("the level did not reach the screen");
        break;
      }
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      state.SetIterationTime(took.count());
    }

    const size_t layouts = page->Layout()->updates() - layoutsBefore;
    state.counters["layouts"] =
        benchmark::Counter(static_cast<double>(layouts) / static_cast<double>(state.iterations()));
    benchmark::DoNotOptimize(surface.PixelAt(5, 100));

    page->Unload();
    page.reset();
    services->Forget();
    gang_test::Pump();
    host.external.Reset();
    library.Stop();
  }
  CoUninitialize();
}
BENCHMARK(LevelToRepaint)->Arg(1)->Arg(20)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
