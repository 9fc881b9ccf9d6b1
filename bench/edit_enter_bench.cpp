// Entering edit mode in the desktop application, offscreen, on generated
// pages of 100, 200, 500, 2000 and 20000 elements (buttons, text lines and pictures in
// equal shares, absolutely placed) in a copy of the example project:
//
//   EnterEditMode/<elements>   from the edit-mode command to the editor
//                              view's first paint after the page is ready
//                              for editing (loaded in design mode, every
//                              editable element carrying its edit
//                              behaviour)
//   EnterEditModeWithGangs/<elements>/<gangs>
//                              the same on a page whose first <gangs>
//                              text lines are slider gangs of the example's
//                              four-slider class: a page is laid out once
//                              however many gangs it holds, so the time
//                              stays near the page's without them
//
// Besides the wall time, the counter cpu_ms is the process's CPU time per
// entry (the UI thread does the work, so it stands for the entry's cost on
// a busy machine too); cpu_median_ms its median over the entries,
// first_cpu_ms the first entry's (on memory the process never had), and
// goal_ratio the median over the goal of 250 ms for 2000 elements (at most
// 1 passes; the goal scaled by the element count for the other sizes).
// Beside them, the baseline: libxml2's HTML parser reads the same page
// text into its tree and frees it, in the same process (libxml2_ms, its
// median; x_libxml2 = cpu_median_ms / libxml2_ms), so that a machine under
// load shows in both.
//
// The frame runs the page first, then each iteration enters edit mode
// (timed) and leaves it again (not timed). Target: 2000 elements in under
// one second, the cost linear in the element count.
//
// The application and the loop live to the end of the process (Qt's own
// statics must outlive them); the temporary folder goes at exit.
#include <benchmark/benchmark.h>
#include <libxml/HTMLparser.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <QEvent>
#include <QObject>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "editor/editor_elements.h"
#include "frame/desktop/editor_hosting.h"
#include "frame/frame_layout.h"
#include "frame/main_frame.h"
#include "frame/module.h"
#include "frame_world.h"
#include "objects/network_test_support.h"
#include "platform/base/strings.h"
#include "platform/com/apartment.h"
#include "platform/html/host/browser_view.h"
#include "platform/ui/application.h"
#include "platform/ui/message_loop.h"
#include "platform/ui/window.h"

namespace {

// Far beyond any entry; reached only when something hangs.
constexpr DWORD kBoundMs = 120000;

using bench_support::PaintCounter;

struct World : bench_support::FrameWorld {
  World() : FrameWorld("lv_edit_enter_bench") {}
};

World& TheWorld() { return bench_support::KeptToTheEnd<World>(); }

// A page of `count` elements, a third each buttons, text lines and
// pictures, on a grid that repeats over the panel's area; the first `gangs`
// text lines are slider gangs instead.
std::string GeneratedPage(int count, int gangs = 0) {
  std::string html =
      "<html xmlns:lumivane>\n<head>\n<meta http-equiv=\"Content-Type\" content=\"text/html; "
      "charset=utf-8\">\n"
      "<link rel=\"stylesheet\" type=\"text/css\" href=\"style.css\">\n</head>\n<body>\n";
  for (int i = 0; i < count; ++i) {
    const std::string id = "e" + std::to_string(i);
    const std::string place = "left:" + std::to_string((i % 6) * 130 + 10) +
                              "px; top:" + std::to_string((i / 6) % 9 * 52 + 10) + "px;";
    switch (i % 3) {
      case 0:
        html += "<lumivane:button id=\"" + id + "\" class=\"glowbuttonlong\" style=\"" + place +
                "\">Button " + std::to_string(i) + "</lumivane:button>\n";
        break;
      case 1:
        if (i / 3 < gangs) {
          html += "<lumivane:slidergang id=\"" + id + "\" class=\"verticalgang\" style=\"" + place +
                  "\"></lumivane:slidergang>\n";
          break;
        }
        html += "<div id=\"" + id + "\" class=\"text_line\" style=\"position:absolute; " + place +
                "\">Text " + std::to_string(i) + "</div>\n";
        break;
      default:
        html += "<img id=\"" + id + "\" src=\"images/button_up.png\" style=\"position:absolute; " + place +
                " width:40px; height:40px;\">\n";
        break;
    }
  }
  html += "</body>\n</html>\n";
  return html;
}

double ProcessCpuSeconds() {
  struct timespec now {};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The baseline: libxml2's HTML parser reads `text` into its tree and frees
// it; the CPU time in ms, the median of a few.
double Libxml2Ms(const std::string& text) {
  xmlInitParser();
  std::vector<double> runs;
  for (int i = 0; i < 5; ++i) {
    const double start = ProcessCpuSeconds();
    htmlDocPtr doc = htmlReadMemory(text.data(), static_cast<int>(text.size()), "page.html", "UTF-8",
                                    HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
    xmlFreeDoc(doc);
    runs.push_back((ProcessCpuSeconds() - start) * 1000);
  }
  return Median(runs);
}

void EnterEditModeOn(benchmark::State& state, int count, int gangs) {
  World& world = TheWorld();
  const std::string name = "Generated" + std::to_string(count) + "g" + std::to_string(gangs) + ".html";
  const std::string text = GeneratedPage(count, gangs);
  std::ofstream(world.project / name, std::ios::trunc) << text;

  CMainFrame::Options options = ApplicationFrameOptions(false);
  CSocketAddress loopback;
  loopback.Set(127, 0, 0, 1, 0);
  options.telnet.listenAddress = loopback;
  ComPtr<CMainFrame> frame = CMainFrame::Make(&TheModule().Settings(), std::move(options));
  frame->SetProjectPath(platform::FromUtf8(world.project.string()));
  frame->SetEditorLayout(true);
  if (!frame->Create()) {
    state.SkipWithError("no frame");
    return;
  }
  frame->Show();
  // The generated page runs first, as the page that edit mode opens.
  const std::u16string page = platform::FromUtf8((world.project / name).string());
  if (!platform::ui::PumpUntil([&] { return frame->PageChangeCount() >= 1; }, kBoundMs)) {
    state.SkipWithError("the start page did not load");
    frame->Shutdown();
    return;
  }
  frame->Navigate(page);
  auto runningPath = [&] {
    ComPtr<IHTMLDocument2> running;
    frame->GetCurrentDocument(running.AddressOf());
    ComBSTR url;
    if (running) running->get_URL(&url);
    return url.Str();
  };
  if (!platform::ui::PumpUntil(
          [&] { return runningPath().find(platform::FromUtf8(name)) != std::u16string::npos; }, kBoundMs)) {
    state.SkipWithError("the generated page did not run");
    frame->Shutdown();
    return;
  }
  CFrameEditor* editor = frame->Editor();
  PaintCounter counter;
  editor->View()->widget()->installEventFilter(&counter);
  const std::u16string lastId = u"e" + platform::FromUtf8(std::to_string(count - 1));
  // Ready for editing: the page in the editor view and its last element
  // carrying the edit behaviour.
  auto ready = [&] {
    if (editor->PagePath() != page) return false;
    ComPtr<IHTMLDocument3> document = ComPtr<IHTMLDocument3>::QueryFrom(editor->GetDocument().Get());
    ComPtr<IHTMLElement> last;
    if (document) document->getElementById(ComBSTR(lastId), last.AddressOf());
    return last && CEditElementSet::Instance().Contains(last.Get());
  };
  double cpu = 0;
  std::vector<double> entries;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = ProcessCpuSeconds();
    platform::ui::SendMessage(frame->hwnd(), platform::WM_COMMAND, editor_command::kEditMode, 0);
    if (!platform::ui::PumpUntil(ready, kBoundMs)) {
      state.SkipWithError("the page did not open in the editor");
      break;
    }
    const int paints = counter.paints;
    if (!platform::ui::PumpUntil([&] { return counter.paints > paints; }, kBoundMs)) {
      state.SkipWithError("the editor view was not painted");
      break;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count());
    const double entryCpu = ProcessCpuSeconds() - cpuStart;
    cpu += entryCpu;
    entries.push_back(entryCpu * 1000);
    // Out again, untimed: nothing was changed, so nothing is asked.
    platform::ui::SendMessage(frame->hwnd(), platform::WM_COMMAND, editor_command::kEditMode, 0);
    platform::ui::PumpUntil([&] { return !editor->IsEditModeOn() && editor->PagePath().empty(); }, kBoundMs);
  }
  if (state.iterations() > 0) state.counters["cpu_ms"] = cpu * 1000 / static_cast<double>(state.iterations());
  if (!entries.empty()) {
    constexpr double kGoalMsPer2000 = 250;
    const double median = Median(entries);
    const double baseline = Libxml2Ms(text);
    state.counters["cpu_median_ms"] = median;
    state.counters["first_cpu_ms"] = entries.front();
    state.counters["goal_ratio"] = median / (kGoalMsPer2000 * count / 2000);
    state.counters["libxml2_ms"] = baseline;
    state.counters["x_libxml2"] = baseline > 0 ? median / baseline : 0;
  }
  editor->View()->widget()->removeEventFilter(&counter);
  frame->Shutdown();
  frame = nullptr;
  platform::ui::PumpUntil([] { return false; }, 1);
}

void EnterEditMode(benchmark::State& state) { EnterEditModeOn(state, static_cast<int>(state.range(0)), 0); }
BENCHMARK(EnterEditMode)
    ->Arg(100)
    ->Arg(200)
    ->Arg(500)
    ->Arg(2000)
    ->Arg(20000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void EnterEditModeWithGangs(benchmark::State& state) {
  EnterEditModeOn(state, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
}
BENCHMARK(EnterEditModeWithGangs)
    ->Args({2000, 0})
    ->Args({2000, 8})
    ->Args({2000, 80})
    ->Args({2000, 200})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
