// Loading a large generated page, as the page engine does it: the page text
// parsed, every element styled, the page laid out with Qt's font metrics.
// The pages are a megabyte of what the system's pages are made of
// (absolutely placed panels with inline styles, each with an image and a
// label):
//
//   LoadPage/wide     panels side by side in the body
//   LoadPage/deep     panels nested in each other hundreds of levels deep
//   LoadPage/refused  a page of plain boxes, more than the engine takes:
//                     refused
//
// Each iteration loads the page anew. Besides the time, the counters give
// the stages' shares (parse_ms, style_ms, layout_ms, each a mean), the
// number of elements and of distinct styles, and the most memory a loaded
// page held above the program's idle size (rss_MB: the peak resident size
// during a load less the resident size before the process loaded its
// first page; heap_MB: the heap in use once the page is laid out, less
// before the load). Run one benchmark per process (--benchmark_filter)
// for figures that owe nothing to the pages loaded before.
//
//   NavigateToPainted/wide  the same page from Navigate2 to the whole view
//                           painted, through the browser control: reading,
//                           parsing, style, layout, the page's start and the
//                           paint, as the program shows a page
//
//   LoadButtonPage/N        a page of N of the system's own buttons
//                           (lumivane:button with the button behaviour), from
//                           its text to every button built and the page laid
//                           out; /7700 is a megabyte of them (7,933). The
//                           time of interest is the CPU time; rss_MB and
//                           heap_MB are as LoadPage's, faults the kernel's
//                           faults on fresh memory during the load. Most of
//                           a fresh process's time beyond a warm one's is
//                           the kernel's for the fresh memory: run /7700
//                           alone for it.
//
//   ButtonPageInFreshProcess  the megabyte of buttons (LoadButtonPage/7700)
//                           opened in a fresh process of this program, as
//                           the desktop application opens it: the child
//                           makes only the UI thread's world (offscreen
//                           application, loop), then loads the page to
//                           every button built and the page laid out, and
//                           lets it go. Its CPU time (user and system, from
//                           the kernel's account of the child) is what the
//                           goal bounds: open_s the load, release_s the
//                           page let go, cpu_s both, goal_ratio cpu_s over
//                           the goal of 1 s (at most 1 passes). Beside it,
//                           in a fresh process of its own each iteration,
//                           the baseline: libxml2's HTML parser reads the
//                           same text into its tree and frees it
//                           (libxml2_s; x_libxml2 = cpu_s / libxml2_s), so
//                           that a machine under load shows in both.
//                           Each iteration starts both children anew;
//                           the counters are medians.
//
//   ClickOnButtonPage/N     one click (press and release) on a button of that
//                           page once it is built and shown: the events, the
//                           button's pressed and released looks, the page's
//                           onclick, the page laid out again and the area
//                           that changed painted, as the program does it.
//                           The time of interest is the CPU time per click.
//
// The program takes the desktop application's heap (jemalloc, its UI
// thread's arena on huge pages once it is large: lv_page_heap), since much
// of a large page's load is fresh heap.
#include <benchmark/benchmark.h>
#include <libxml/HTMLparser.h>
#ifdef LV_JEMALLOC
#include <jemalloc/jemalloc.h>
#endif
#include <fcntl.h>
#include <malloc.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "platform/base/strings.h"
#include "platform/com/apartment.h"
#include "platform/html/bindings/behaviour_services.h"
#include "platform/html/bindings/page.h"
#include "platform/html/bindings/page_host.h"
#include "platform/html/host/browser_control.h"
#include "platform/html/layout/page_layout.h"
#include "platform/html/parser/parser.h"
#include "platform/html/qt/offscreen_surface.h"
#include "platform/html/qt/qt_font_metrics.h"
#include "platform/html/qt/qt_image.h"
#include "platform/html/style/inline_style.h"
#include "platform/html/style/style_resolver.h"
#include "platform/ui/application.h"
#include "platform/ui/message_loop.h"
#include "runtime/behaviour_factory.h"
#include "runtime/button.h"

namespace {

using namespace platform::html;

constexpr int kWidth = 800;
constexpr int kHeight = 480;
constexpr size_t kPageBytes = 1 << 20;

// One panel: an absolutely placed box with its own inline style (no two
// panels of a page in the same place, as a page editor places them), an
// image cell and a label.
std::string Panel(int i) {
  const std::string n = std::to_string(i);
  return "<div id=p" + n + " class=panel style=\"left:" + std::to_string(i % 733) +
         "px;top:" + std::to_string(i * 7 % 441) +
         "px;background-color:#406080\"><img src=up.png style=\"position:absolute;left:0px;top:0px;"
         "width:70px;height:40px\"><span class=label>Panel " +
         n + "</span></div>\n";
}

std::string PageHead() {
  return "<html xmlns:lumivane><head><style>"
         "body { margin:0; font-family:Arial; font-size:13px; color:#e0e0e0 }"
         ".panel { position:absolute; width:70px; height:40px; overflow:hidden }"
         ".label { position:absolute; left:2px; top:12px; font-size:11px; color:#ffcc00 }"
         "</style></head><body>\n";
}

std::string WidePage() {
  std::string page = PageHead();
  for (int i = 0; page.size() < kPageBytes; ++i) page += Panel(i);
  return page + "</body></html>\n";
}

// Chains of panels 400 deep (the tree keeps 512 levels), one after another.
std::string DeepPage() {
  std::string page = PageHead();
  for (int i = 0; page.size() < kPageBytes;) {
    int open = 0;
    for (; open < 400 && page.size() < kPageBytes; ++open) {
      const std::string panel = Panel(i++);
      page += panel.substr(0, panel.size() - 7);  // its "</div>\n" comes after what it holds
    }
    for (; open > 0; --open) page += "</div>";
    page += "\n";
  }
  return page + "</body></html>\n";
}

// A page of plain boxes, more than the engine takes.
std::string RefusedPage() {
  std::string page = "<html><body>";
  for (size_t i = 0; i < kMaxPageElements; ++i) page += "<div>x</div>";  // with <html> and <body>
  return page + "</body></html>";
}

long StatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.compare(0, prefix.size(), prefix) == 0) return std::stol(line.substr(prefix.size()));
  }
  return 0;
}

double Megabytes(double bytes) { return bytes / (1024.0 * 1024.0); }

// The UI thread's world, made once: the offscreen application and its loop,
// and a folder with the pages and their image.
struct World {
  World() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    app = std::make_unique<platform::ui::Application>();
    loop = std::make_unique<platform::ui::MessageLoop>();
    folder = std::filesystem::temp_directory_path() / ("lv_page_load_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    QImage image(70, 40, QImage::Format_RGB32);
    image.fill(QColor(0, 160, 0));
    image.save(QString::fromStdString((folder / "up.png").string()), "PNG");
    pages[0] = WidePage();
    pages[1] = DeepPage();
    pages[2] = RefusedPage();
    std::ofstream(folder / "wide.html") << pages[0];
    idleKb = StatusKb("VmRSS");
  }

  std::unique_ptr<platform::ui::Application> app;
  std::unique_ptr<platform::ui::MessageLoop> loop;
  std::filesystem::path folder;
  std::string pages[3];
  long idleKb = 0;  // the resident size before any page is loaded
};

World& TheWorld() { return bench_support::KeptToTheEnd<World>(); }

// The heap in use, in bytes. This program takes the desktop application's
// heap (jemalloc) where it can, and asks it for its figure; glibc's malloc
// (a sanitizer's build) has its own.
double HeapInUse() {
#ifdef LV_JEMALLOC
  uint64_t epoch = 1;  // a new epoch brings the statistics up to date
  size_t size = sizeof epoch;
  mallctl("epoch", &epoch, &size, &epoch, size);
  size_t allocated = 0;
  size = sizeof allocated;
  if (mallctl("stats.allocated", &allocated, &size, nullptr, 0) != 0) return 0;
  return static_cast<double>(allocated);
#else
  return static_cast<double>(mallinfo2().uordblks);
#endif
}

// The kernel's faults on memory of this thread's so far.
double MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_minflt);
}

void LoadPage(benchmark::State& state, int which) {
  World& world = TheWorld();
  const std::string& utf8 = world.pages[which];
  const std::u16string text = platform::FromUtf8(utf8);
  QtFontMetrics metrics;
  bench_support::FixedSizeImages images{70, 40};
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  double parse = 0, style = 0, layout = 0, rss = 0, heap = 0, elements = 0, styles = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak resident size starts from now
    const double idleHeap = HeapInUse();
    state.ResumeTiming();

    const auto start = Clock::now();
    ComPtr<Document> doc = ParseDocument(text, u"/bench/page.html");
    const auto parsed = Clock::now();
    StyleResolver resolver(doc);
    resolver.ResolveAll();
    const auto styled = Clock::now();
    {
      PageLayout page(doc, resolver, metrics, images);
      page.SetViewport(kWidth, kHeight);
      page.Update();
      const auto laidOut = Clock::now();

      state.PauseTiming();
      parse += ms(parsed - start);
      style += ms(styled - parsed);
      layout += ms(laidOut - styled);
      rss = std::max(rss, Megabytes((StatusKb("VmHWM") - world.idleKb) * 1024.0));
      heap = std::max(heap, Megabytes(HeapInUse() - idleHeap));
      elements = static_cast<double>(resolver.counts().elements);
      styles = static_cast<double>(resolver.counts().styles);
      state.ResumeTiming();
    }
    doc->Clear();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["parse_ms"] = parse / n;
  state.counters["style_ms"] = style / n;
  state.counters["layout_ms"] = layout / n;
  state.counters["rss_MB"] = rss;
  state.counters["heap_MB"] = heap;
  state.counters["elements"] = elements;
  state.counters["styles"] = styles;
}
BENCHMARK_CAPTURE(LoadPage, wide, 0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(LoadPage, deep, 1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(LoadPage, refused, 2)->Unit(benchmark::kMillisecond)->Iterations(3);

// Collects nothing: the view is painted whole after each navigation.
class Surface final : public BrowserSurface {
 public:
  void Repaint(const Rect&) override {}
  platform::HWND OwnerWindow() const override { return nullptr; }
  POINT ToScreen(Point point) const override { return POINT{point.x, point.y}; }
};

void NavigateToPainted(benchmark::State& state) {
  World& world = TheWorld();
  Surface surface;
  auto control = platform::MakeComObject<BrowserControl>();
  control->SetSurface(&surface);
  control->SetViewportSize(kWidth, kHeight);
  OffscreenSurface image(kWidth, kHeight);
  ComVariant address(std::u16string_view(platform::FromUtf8((world.folder / "wide.html").string())));
  ComVariant blank(std::u16string_view(u"about:blank"));
  for (auto _ : state) {
    control->Navigate2(&address, nullptr, nullptr, nullptr, nullptr);
    image.Paint([&](Painter& painter) { control->Paint(painter, Rect{0, 0, kWidth, kHeight}); });
    benchmark::DoNotOptimize(image.PixelAt(20, 20));
    state.PauseTiming();
    control->Navigate2(&blank, nullptr, nullptr, nullptr, nullptr);  // the page goes before the next
    state.ResumeTiming();
  }
  control->Close();
}
BENCHMARK(NavigateToPainted)->Unit(benchmark::kMillisecond)->Iterations(3);

// What a page host gives a page; its timers run when the benchmark asks.
class ButtonPageHost final : public PageHost {
 public:
  class DueTimers final : public TimerService {
   public:
    TimerId Start(DWORD, std::function<void()> callback) override {
      due_.emplace_back(next_, std::move(callback));
      return next_++;
    }
    void Cancel(TimerId id) override {
      due_.erase(std::remove_if(due_.begin(), due_.end(), [&](const auto& t) { return t.first == id; }),
                 due_.end());
    }
    void RunDue() {
      while (!due_.empty()) {
        auto callback = std::move(due_.front().second);
        due_.erase(due_.begin());
        callback();
      }
    }

   private:
    std::vector<std::pair<TimerId, std::function<void()>>> due_;
    TimerId next_ = 1;
  };

  TimerService& Timers() override { return timers; }
  FontMetrics& Fonts() override { return fonts; }
  ImageLoader& Images() override { return images; }
  IServiceProvider* ClientServices() override { return services; }
  void RequestRepaint(const Rect& area) override { repaint = repaint.Union(area); }

  DueTimers timers;
  Rect repaint;
  QtFontMetrics fonts;
  QtImageLoader images;
  IServiceProvider* services = nullptr;
};

// A page of `count` buttons placed as a page editor places them, each with
// its id, its class, its box, its label and what a press does (count 0:
// as many as a megabyte holds, about 7,700).
std::u16string ButtonPage(int count) {
  std::string page =
      "<html xmlns:lumivane><head><script>function RunScene(scene, area) {}</script><style>"
      ".btn { position:absolute; width:70px; height:40px; upImage: up.png; downImage: down.png; "
      "press-color: red; color: white }"
      "</style></head><body style=\"margin:0\">\n";
  for (int i = 0; count == 0 ? page.size() < kPageBytes : i < count; ++i) {
    const std::string n = std::to_string(i);
    page += "<lumivane:button id=\"Button_" + n + "\" class=\"btn\" style=\"left:" + std::to_string(i % 733) +
            "px;top:" + std::to_string(i * 7 % 441) + "px\" onclick=\"RunScene(" + n + ", 1)\">Button " + n +
            "</lumivane:button>\n";
  }
  return platform::FromUtf8(page + "</body></html>\n");
}

void LoadButtonPage(benchmark::State& state) {
  TheWorld();
  const int count = static_cast<int>(state.range(0));
  const std::u16string text = ButtonPage(count == 7700 ? 0 : count);
  auto factory = platform::MakeComObject<CBehaviourFactory>();
  factory->RegisterBehaviour(u"button", &CreateBehaviourOf<CLvButtonBehaviour>);
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  double buttons = 0, build = 0, layout = 0, rss = 0, heap = 0, faults = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak resident size starts from now
    const double idleHeap = HeapInUse();
    const double faultsBefore = MinorFaults();
    state.ResumeTiming();
    ButtonPageHost host;
    std::unique_ptr<Page> page;
    auto services = platform::MakeComObject<page_test::BehaviourServices<CBehaviourFactory>>(page, factory);
    host.services = services.Get();
    const auto start = Clock::now();
    page = Page::FromText(host, text, u"/bench/buttons.html");
    page->SetViewportSize(kWidth, kHeight);
    page->Start();
    const auto built = Clock::now();
    host.timers.RunDue();
    benchmark::DoNotOptimize(page->Layout());
    const auto laidOut = Clock::now();
    state.PauseTiming();
    build += ms(built - start);
    layout += ms(laidOut - built);
    rss = std::max(rss, Megabytes((StatusKb("VmHWM") - TheWorld().idleKb) * 1024.0));
    heap = std::max(heap, Megabytes(HeapInUse() - idleHeap));
    faults += MinorFaults() - faultsBefore;
    buttons = 0;
    page->document().Walk([&](Node& node) {
      if (Element* e = node.AsElement(); e && e->localName() == u"button" && e->HasAttribute(u"style") &&
                                         GetInlineStyleProperty(*e, u"textid"))
        ++buttons;
      return true;
    });
    page.reset();
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["buttons_built"] = buttons;
  state.counters["build_ms"] = build / n;
  state.counters["layout_ms"] = layout / n;
  state.counters["rss_MB"] = rss;
  state.counters["heap_MB"] = heap;
  state.counters["faults"] = faults / n;
}
BENCHMARK(LoadButtonPage)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Arg(7700)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// ---- A fresh process for the megabyte of buttons ----

// The process's CPU time so far (user and system), in seconds.
double CpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The child's side: what it was started for (LV_FRESH_ROLE), its figures
// written to the descriptor LV_FRESH_FD as one line, then gone at once.
[[noreturn]] void RunFreshChild(const char* role, int fd) {
  std::string line;
  if (std::string(role) == "libxml2") {
    const std::string utf8 = platform::ToUtf8(ButtonPage(0));
    xmlInitParser();
    const double start = CpuSeconds(RUSAGE_SELF);
    htmlDocPtr doc = htmlReadMemory(utf8.data(), static_cast<int>(utf8.size()), "buttons.html", "UTF-8",
                                    HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
    xmlFreeDoc(doc);
    line = std::to_string(CpuSeconds(RUSAGE_SELF) - start);
  } else {
    // Only the UI thread's world: no other page comes before this one.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    auto* app = new platform::ui::Application();  // kept: the process ends without tearing down
    auto* loop = new platform::ui::MessageLoop();
    benchmark::DoNotOptimize(app);
    benchmark::DoNotOptimize(loop);
    const std::u16string text = ButtonPage(0);
    auto factory = platform::MakeComObject<CBehaviourFactory>();
    factory->RegisterBehaviour(u"button", &CreateBehaviourOf<CLvButtonBehaviour>);
    ButtonPageHost host;
    std::unique_ptr<Page> page;
    auto services = platform::MakeComObject<page_test::BehaviourServices<CBehaviourFactory>>(page, factory);
    host.services = services.Get();
    const double faults = MinorFaults();
    const double rssBefore = StatusKb("VmRSS") / 1024.0;
    const double heapBefore = HeapInUse();
    const double start = CpuSeconds(RUSAGE_SELF);
    page = Page::FromText(host, text, u"/bench/buttons.html");
    page->SetViewportSize(kWidth, kHeight);
    page->Start();
    host.timers.RunDue();
    benchmark::DoNotOptimize(page->Layout());
    const double opened = CpuSeconds(RUSAGE_SELF);
    const double heap = HeapInUse() - heapBefore;
    const double rssOpen = StatusKb("VmRSS") / 1024.0 - rssBefore;
    const double openFaults = MinorFaults() - faults;
    page.reset();
    const double released = CpuSeconds(RUSAGE_SELF);
    line = std::to_string(opened - start) + " " + std::to_string(released - opened) + " " +
           std::to_string(heap) + " " + std::to_string(openFaults) + " " + std::to_string(rssOpen);
  }
  line += "\n";
  if (::write(fd, line.data(), line.size()) < 0) _exit(2);
  _exit(0);
}

// Starts this program again as a child in `role`, running only this
// benchmark; its line of figures, or empty when it failed.
std::string RunFreshChildOf(const char* role) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const std::string fdText = std::to_string(fds[1]);
  const pid_t pid = fork();
  if (pid == 0) {
    ::close(fds[0]);
    setenv("LV_FRESH_ROLE", role, 1);
    setenv("LV_FRESH_FD", fdText.c_str(), 1);
    if (int null = ::open("/dev/null", O_WRONLY); null >= 0) dup2(null, STDOUT_FILENO);
    execl("/proc/self/exe", "page_load_bench", "--benchmark_filter=^ButtonPageInFreshProcess/",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  ::close(fds[1]);
  std::string out;
  char buffer[256];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return out;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void ButtonPageInFreshProcess(benchmark::State& state) {
  if (const char* role = getenv("LV_FRESH_ROLE")) RunFreshChild(role, std::atoi(getenv("LV_FRESH_FD")));
  constexpr double kGoalSeconds = 1.0;
  std::vector<double> open, release, cpu, baseline, heap, faults, rss;  // rss: what the load added
  for (auto _ : state) {
    const std::string figures = RunFreshChildOf("buttons");
    const std::string bare = RunFreshChildOf("libxml2");
    if (figures.empty() || bare.empty()) {
      state.SkipWithError("a child failed");
      return;
    }
    double o = 0, r = 0, h = 0, f = 0, m = 0;
    if (std::sscanf(figures.c_str(), "%lf %lf %lf %lf %lf", &o, &r, &h, &f, &m) != 5) {
      state.SkipWithError("the child's figures are unreadable");
      return;
    }
    open.push_back(o);
    release.push_back(r);
    cpu.push_back(o + r);
    heap.push_back(Megabytes(h));
    faults.push_back(f);
    rss.push_back(m);
    baseline.push_back(std::atof(bare.c_str()));
    state.SetIterationTime(o + r);
  }
  const double b = Median(baseline);
  state.counters["open_s"] = Median(open);
  state.counters["release_s"] = Median(release);
  state.counters["cpu_s"] = Median(cpu);
  state.counters["goal_ratio"] = Median(cpu) / kGoalSeconds;
  state.counters["libxml2_s"] = b;
  state.counters["x_libxml2"] = b > 0 ? Median(cpu) / b : 0;
  state.counters["heap_MB"] = Median(heap);
  state.counters["rss_MB"] = Median(rss);
  state.counters["faults"] = Median(faults);
}
BENCHMARK(ButtonPageInFreshProcess)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void ClickOnButtonPage(benchmark::State& state) {
  TheWorld();
  const int count = static_cast<int>(state.range(0));
  const std::u16string text = ButtonPage(count == 7700 ? 0 : count);
  auto factory = platform::MakeComObject<CBehaviourFactory>();
  factory->RegisterBehaviour(u"button", &CreateBehaviourOf<CLvButtonBehaviour>);
  ButtonPageHost host;
  std::unique_ptr<Page> page;
  auto services = platform::MakeComObject<page_test::BehaviourServices<CBehaviourFactory>>(page, factory);
  host.services = services.Get();
  page = Page::FromText(host, text, u"/bench/buttons.html");
  page->SetViewportSize(kWidth, kHeight);
  page->Start();
  host.timers.RunDue();
  OffscreenSurface view(kWidth, kHeight);
  view.Paint([&](Painter& painter) { page->Paint(painter, Rect{0, 0, kWidth, kHeight}); });
  host.repaint = Rect{};
  // Presses across the page, each on whichever button is on top there.
  const Point points[] = {{35, 20}, {400, 240}, {700, 400}, {120, 300}, {600, 60}};
  int layouts = page->LayoutPasses();
  size_t at = 0;
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  double events = 0, layout = 0, paint = 0;
  for (auto _ : state) {
    const Point point = points[at++ % std::size(points)];
    const auto start = Clock::now();
    page->MouseDown(point, MouseButton::kLeft);
    const auto pressed = Clock::now();
    host.timers.RunDue();  // the page laid out again
    const auto laidOutPressed = Clock::now();
    page->MouseUp(point, MouseButton::kLeft);
    const auto released = Clock::now();
    host.timers.RunDue();
    const auto laidOut = Clock::now();
    const Rect area = host.repaint;
    host.repaint = Rect{};
    view.Paint([&](Painter& painter) {
      painter.ClipRect(area);
      page->Paint(painter, area);
    });
    const auto painted = Clock::now();
    events += ms(pressed - start) + ms(released - laidOutPressed);
    layout += ms(laidOutPressed - pressed) + ms(laidOut - released);
    paint += ms(painted - laidOut);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["layouts_per_click"] = static_cast<double>(page->LayoutPasses() - layouts) / n;
  // Where a click's time goes: the events with their handlers, the layouts
  // that follow them, the paint of what changed.
  state.counters["events_ms"] = events / n;
  state.counters["layout_ms"] = layout / n;
  state.counters["paint_ms"] = paint / n;
  page.reset();
}
BENCHMARK(ClickOnButtonPage)->Arg(1000)->Arg(7700)->Unit(benchmark::kMillisecond);

}  // namespace
