// The desktop application's start and restart, offscreen, on a copy of the
// example project with the network port on a pseudo-terminal:
//
//   EntryToStartPage     the program's own start: from the entry of main to
//                        the start page painted in the runtime view, with
//                        everything a process makes once (the application,
//                        the apartment, the classes) on the way; once per
//                        process, so it runs first and only once
//   StartToStartPage/0   the runtime layout: the frame created, the project
//                        checked and loaded, the objects library started
//                        (its port, scheduler and event threads), the
//                        scripts run, and the start page loaded and painted
//                        in the runtime view
//   StartToStartPage/1   the same in the editor layout (menus, splitters,
//                        log pane)
//   RestartToStartPage   "Lumivane_Restart_App" posted to the running
//                        frame: the project torn down (every library
//                        thread joined) and started again, to the start
//                        page painted again
//
// Each iteration is timed on the real clock, from the request (or the
// program's entry) to the first paint of the runtime view after the start
// page's DocumentComplete.
//
// The application and the loop live to the end of the process (Qt's own
// statics must outlive them); the temporary folder goes at exit.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <QEvent>
#include <QObject>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "bench_support.h"
#include "frame/module.h"
#include "frame/registered_messages.h"
#include "frame_world.h"
#include "objects/network_test_support.h"
#include "platform/base/strings.h"
#include "platform/com/apartment.h"
#include "platform/ui/application.h"
#include "platform/ui/message_loop.h"

namespace {

// Far beyond any start; reached only when something hangs.
constexpr DWORD kBoundMs = 20000;

// When main was entered: the first thing it does.
std::chrono::steady_clock::time_point g_programEntry;
// The world is made once; a start from the program's entry must come first.
bool g_worldMade = false;

using bench_support::PaintCounter;

struct World : bench_support::FrameWorld {
  World() : FrameWorld("lv_frame_bench") { g_worldMade = true; }
};

World& TheWorld() { return bench_support::KeptToTheEnd<World>(); }

// The start pages shown so far: the frame's "CurrentPage" entries of
// Start.html. The UI thread writes and reads it.
int g_startPages = 0;

ComPtr<CMainFrame> MakeFrame(World& world, bool editor) {
  CMainFrame::Options options = ApplicationFrameOptions(false);
  CSocketAddress loopback;
  loopback.Set(127, 0, 0, 1, 0);
  options.telnet.listenAddress = loopback;
  options.logObserver = [](const std::string& entry) {
    const std::string end = "Start.html'/>";
    if (entry.rfind("<CurrentPage src='", 0) == 0 && entry.size() > end.size() &&
        entry.compare(entry.size() - end.size(), end.size(), end) == 0) {
      ++g_startPages;
    }
  };
  ComPtr<CMainFrame> frame = CMainFrame::Make(&TheModule().Settings(), std::move(options));
  frame->SetProjectPath(platform::FromUtf8(world.project.string()));
  frame->SetEditorLayout(editor);
  return frame;
}

// Pumps until the runtime view has painted after the `pages`-th start page
// loaded.
bool AwaitStartPagePainted(int pages, PaintCounter& counter) {
  if (!platform::ui::PumpUntil([&] { return g_startPages >= pages; }, kBoundMs)) return false;
  const int before = counter.paints;
  return platform::ui::PumpUntil([&] { return counter.paints > before; }, kBoundMs);
}

// A frame made, shown and its start page painted, then shut down again;
// false when the page was not painted. `painted` is when it was.
bool ShowStartPage(World& world, bool editor, std::chrono::steady_clock::time_point* painted) {
  g_startPages = 0;
  ComPtr<CMainFrame> frame = MakeFrame(world, editor);
  bool shown = false;
  PaintCounter counter;
  if (frame->Create()) {
    frame->Show();
    frame->RuntimeView()->widget()->installEventFilter(&counter);
    shown = AwaitStartPagePainted(1, counter);
  }
  *painted = std::chrono::steady_clock::now();
  frame->Shutdown();
  frame = nullptr;
  platform::ui::PumpUntil([] { return false; }, 1);
  return shown;
}

void EntryToStartPage(benchmark::State& state) {
  for (auto _ : state) {
    if (g_worldMade) {
      state.SkipWithError("the process has started already: run it alone, or first");
      break;
    }
    std::chrono::steady_clock::time_point painted;
    if (!ShowStartPage(TheWorld(), false, &painted)) {
      state.SkipWithError("the start page was not painted");
      break;
    }
    const std::chrono::duration<double> took = painted - g_programEntry;
    state.SetIterationTime(took.count());
  }
}
BENCHMARK(EntryToStartPage)->Iterations(1)->Repetitions(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void StartToStartPage(benchmark::State& state) {
  World& world = TheWorld();
  const bool editor = state.range(0) != 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point painted;
    if (!ShowStartPage(world, editor, &painted)) {
      state.SkipWithError("the start page was not painted");
      break;
    }
    const std::chrono::duration<double> took = painted - start;
    state.SetIterationTime(took.count());
  }
}
BENCHMARK(StartToStartPage)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void RestartToStartPage(benchmark::State& state) {
  World& world = TheWorld();
  g_startPages = 0;
  ComPtr<CMainFrame> frame = MakeFrame(world, false);
  PaintCounter counter;
  if (!frame->Create()) {
    state.SkipWithError("no frame");
    return;
  }
  frame->Show();
  frame->RuntimeView()->widget()->installEventFilter(&counter);
  if (!AwaitStartPagePainted(1, counter)) {
    state.SkipWithError("the start page was not painted");
    frame->Shutdown();
    return;
  }
  for (auto _ : state) {
    const int pages = g_startPages;
    const auto start = std::chrono::steady_clock::now();
    platform::ui::PostMessage(frame->hwnd(), Lumivane_Restart_App, 0, 0);
    const bool painted = AwaitStartPagePainted(pages + 1, counter);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!painted) {
      state.SkipWithError("the start page was not painted again");
      break;
    }
    state.SetIterationTime(took.count());
  }
  frame->Shutdown();
}
BENCHMARK(RestartToStartPage)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  g_programEntry = std::chrono::steady_clock::now();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
