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
// What the program holds, as its users see it:
//
//   ProgramResident      the program itself (atrivo) started offscreen
//                        with the editor (-editor) on the same project,
//                        left until it idles, its resident size then read
//                        from /proc: rss_MB in all, anon_MB of it its heap
//                        and stacks (the rest is the program's and its
//                        libraries' files); one process per repetition,
//                        timed from its start to its idling. It runs on
//                        every core of the machine, as a user's does,
//                        whatever this process is pinned to (jemalloc
//                        sizes its heap by the cores it may run on), and
//                        --atrivo=PROGRAM measures another build of it
//                        (a baseline) in its place
//   EditModeResident     this process's resident size with the frame in
//                        the editor layout on the start page (editor_MB),
//                        then in edit mode (edit_mode_MB); timed from the
//                        edit-mode command to the editor view painted. Run
//                        it alone (--benchmark_filter) for figures that
//                        owe nothing to the benchmarks before it.
//
// The application and the loop live to the end of the process (Qt's own
// statics must outlive them); the temporary folder goes at exit.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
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
#include <string_view>

#include "bench_support.h"
#include "editor/html_editor.h"
#include "frame/desktop/editor_hosting.h"
#include "frame/module.h"
#include "frame/registered_messages.h"
#include "frame_world.h"
#include "objects/network_test_support.h"
#include "platform/base/strings.h"
#include "platform/com/apartment.h"
#include "platform/ui/application.h"
#include "platform/ui/message_loop.h"
#include "platform/ui/window.h"

extern char** environ;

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

// The program ProgramResident starts: this build's, or --atrivo's.
std::string g_program = LV_ATRIVO;

// A field of /proc/PID/status in megabytes (0 when there is none).
double StatusMegabytes(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, field.size() + 1, field + ":") == 0)
      return std::stod(line.substr(field.size() + 1)) / 1024;
  }
  return 0;
}

// The CPU time a process has used so far, in clock ticks.
long long CpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t end = text.rfind(')');  // the name in brackets may hold blanks
  if (end == std::string::npos) return -1;
  std::istringstream fields(text.substr(end + 2));
  std::string field;
  long long user = 0, system = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) user = std::stoll(field);
    if (i == 15) system = std::stoll(field);
  }
  return user + system;
}

void ProgramResident(benchmark::State& state) {
  World& world = TheWorld();
  for (auto _ : state) {
    // The program reads the world's environment: offscreen, its registry
    // (the network port on the pseudo-terminal) and runtime folder.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string program = g_program;
    std::string editor = "-editor";
    std::string path = "-path";
    std::string project = world.project.string();
    char* argv[] = {program.data(), editor.data(), path.data(), project.data(), nullptr};
    pid_t pid = 0;
    // Started on every core (the new process takes this thread's cores).
    cpu_set_t pinned;
    const bool repin = sched_getaffinity(0, sizeof pinned, &pinned) == 0;
    cpu_set_t every;
    CPU_ZERO(&every);
    for (long cpu = 0, cpus = sysconf(_SC_NPROCESSORS_ONLN); cpu < cpus && cpu < CPU_SETSIZE; ++cpu)
      CPU_SET(cpu, &every);
    sched_setaffinity(0, sizeof every, &every);
    const auto start = std::chrono::steady_clock::now();
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (repin) sched_setaffinity(0, sizeof pinned, &pinned);
    if (spawned != 0) {
      state.SkipWithError("the program did not start");
      break;
    }
    // Idle: no CPU time used for a second, after its start.
    long long ticks = -1;
    int quiet = 0;
    std::chrono::steady_clock::time_point idleFrom;
    for (int tenths = 0; tenths < kBoundMs / 100 && quiet < 10; ++tenths) {
      usleep(100 * 1000);
      const long long now = CpuTicks(pid);
      if (now < 0) break;
      if (now == ticks) {
        if (quiet++ == 0) idleFrom = std::chrono::steady_clock::now();
      } else {
        quiet = 0;
      }
      ticks = now;
    }
    const double rss = StatusMegabytes(pid, "VmRSS");
    const double anon = StatusMegabytes(pid, "RssAnon");
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    if (quiet < 10) {
      state.SkipWithError("the program did not idle");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(idleFrom - start).count());
    state.counters["rss_MB"] = rss;
    state.counters["anon_MB"] = anon;
  }
}
BENCHMARK(ProgramResident)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(false)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void EditModeResident(benchmark::State& state) {
  World& world = TheWorld();
  for (auto _ : state) {
    g_startPages = 0;
    ComPtr<CMainFrame> frame = MakeFrame(world, true);
    PaintCounter counter;
    if (!frame->Create()) {
      state.SkipWithError("no frame");
      break;
    }
    frame->Show();
    frame->RuntimeView()->widget()->installEventFilter(&counter);
    if (!AwaitStartPagePainted(1, counter)) {
      state.SkipWithError("the start page was not painted");
      frame->Shutdown();
      break;
    }
    const double editor = StatusMegabytes(getpid(), "VmRSS");
    CFrameEditor* edit = frame->Editor();
    PaintCounter editorPaints;
    const auto start = std::chrono::steady_clock::now();
    platform::ui::SendMessage(frame->hwnd(), platform::WM_COMMAND, editor_command::kEditMode, 0);
    const bool entered =
        platform::ui::PumpUntil([&] { return edit->IsEditModeOn() && edit->View(); }, kBoundMs);
    if (entered) edit->View()->widget()->installEventFilter(&editorPaints);
    const bool painted =
        entered && platform::ui::PumpUntil([&] { return editorPaints.paints > 0; }, kBoundMs);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    const double editMode = StatusMegabytes(getpid(), "VmRSS");
    if (entered) edit->View()->widget()->removeEventFilter(&editorPaints);
    frame->Shutdown();
    frame = nullptr;
    platform::ui::PumpUntil([] { return false; }, 1);
    if (!painted) {
      state.SkipWithError("edit mode was not shown");
      break;
    }
    state.SetIterationTime(took.count());
    state.counters["editor_MB"] = editor;
    state.counters["edit_mode_MB"] = editMode;
  }
}
BENCHMARK(EditModeResident)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  g_programEntry = std::chrono::steady_clock::now();
  // --atrivo=PROGRAM: ProgramResident's program, taken out of the
  // arguments before the library reads them.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.rfind("--atrivo=", 0) == 0)
      g_program = arg.substr(9);
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  argv[argc] = nullptr;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
