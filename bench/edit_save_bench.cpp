// Saving a page in the desktop application's editor, offscreen, and opening
// the saved page in the editor again, on generated pages of 200 to 20,000
// elements in a copy of the example project (a fifth buttons, two fifths
// each text lines and pictures, and a preset gang and a slider gang in
// every 200 elements, absolutely placed):
//
//   SavePage/<elements>          the Save command, from the command to the
//                                page written and the editor ready to go
//                                on (it keeps the page it shows);
//                                counters: the generated page's bytes
//                                ("page_bytes") and the saved file's
//                                ("saved_bytes")
//   ReopenSavedPage/<elements>   edit mode entered on the saved page as it
//                                runs, from the command to the page ready
//                                for editing (every editable element
//                                carrying its edit behaviour)
//   EnterEditMode/<elements>     the same on the generated page itself, as
//                                the measure to compare the reopening with
//   FormatPage/<elements>        the save's formatter alone on the generated
//                                page's text (every element on a line, with
//                                words between some of them)
//
// Each repetition starts a frame on a newly generated page, runs it, enters
// edit mode and saves (the first benchmark times the save; the second
// leaves edit mode, lets the saved page run and times entering edit mode on
// it). The time reported is the process's CPU time for the timed part
// (every thread of the program); the saved file must stay proportional to
// the page, and reopening it cost no more than entering edit mode on the
// page it came from.
//
//   bench_edit_save_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
//
// The application and the loop live to the end of the process (Qt's own
// statics must outlive them); the temporary folder goes at exit.
#include <benchmark/benchmark.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bench_support.h"
#include "editor/editor_elements.h"
#include "editor/text/html_source.h"
#include "frame/desktop/editor_hosting.h"
#include "frame/main_frame.h"
#include "frame/module.h"
#include "frame_world.h"
#include "platform/base/strings.h"
#include "platform/ui/message_loop.h"

namespace {

// Far beyond any step; reached only when something hangs.
constexpr DWORD kBoundMs = 600000;

struct World : bench_support::FrameWorld {
  World() : FrameWorld("lv_edit_save_bench") {}
};

World& TheWorld() { return bench_support::KeptToTheEnd<World>(); }

double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A page of `count` elements with the ids e0, e1, ...: a button, two text
// lines and two pictures in turn, a preset gang in place of every 200th
// and a slider gang 100 after it, on a grid that repeats over the panel's
// area.
std::string GeneratedPage(int count) {
  std::string html =
      "<html xmlns:lumivane>\n<head>\n<meta http-equiv=\"Content-Type\" content=\"text/html; "
      "charset=utf-8\">\n<title>Generated</title>\n"
      "<link rel=\"stylesheet\" type=\"text/css\" href=\"style.css\">\n</head>\n<body>\n";
  for (int i = 0; i < count; ++i) {
    const std::string id = "e" + std::to_string(i);
    const std::string place = "left:" + std::to_string((i % 6) * 130 + 10) +
                              "px; top:" + std::to_string((i / 6) % 9 * 52 + 10) + "px;";
    if (i % 200 == 199) {
      html += "<lumivane:presetgang id=\"" + id + "\" class=\"presetgang\" style=\"" + place +
              "\"></lumivane:presetgang>\n";
      continue;
    }
    if (i % 200 == 99) {
      html += "<lumivane:slidergang id=\"" + id + "\" class=\"verticalgang\" style=\"" + place +
              "\"></lumivane:slidergang>\n";
      continue;
    }
    switch (i % 5) {
      case 0:
        html += "<lumivane:button id=\"" + id + "\" class=\"glowbuttonlong\" style=\"" + place +
                "\">Button " + std::to_string(i) + "</lumivane:button>\n";
        break;
      case 1:
      case 2:
        html += "<div id=\"" + id + "\" class=\"text_line\" style=\"" + place + "\">Text " +
                std::to_string(i) + "</div>\n";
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

// A frame running a newly generated page of `count` elements, in edit mode
// on it; null (and the benchmark told why) when a step did not come.
class EditedPage {
 public:
  EditedPage(benchmark::State& state, int count) : state_(state), count_(count) {
    World& world = TheWorld();
    name_ = "Generated" + std::to_string(count) + ".html";
    path_ = (world.project / name_).string();
    const std::string text = GeneratedPage(count);
    pageBytes_ = text.size();
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;

    CMainFrame::Options options = ApplicationFrameOptions(false);
    CSocketAddress loopback;
    loopback.Set(127, 0, 0, 1, 0);
    options.telnet.listenAddress = loopback;
    frame_ = CMainFrame::Make(&TheModule().Settings(), std::move(options));
    frame_->SetProjectPath(platform::FromUtf8(world.project.string()));
    frame_->SetEditorLayout(true);
    if (!frame_->Create()) {
      Fail("no frame");
      return;
    }
    frame_->Show();
    if (!platform::ui::PumpUntil([&] { return frame_->PageChangeCount() >= 1; }, kBoundMs)) {
      Fail("the start page did not load");
      return;
    }
    frame_->Navigate(platform::FromUtf8(path_));
    if (!Running()) {
      Fail("the generated page did not run");
      return;
    }
    if (!EnterEditMode()) Fail("the page did not open in the editor");
  }
  ~EditedPage() {
    if (!frame_) return;
    frame_->Shutdown();
    frame_ = nullptr;
    platform::ui::PumpUntil([] { return false; }, 1);
  }

  bool ok() const { return ok_; }
  size_t pageBytes() const { return pageBytes_; }
  size_t FileBytes() const {
    std::error_code error;
    const auto size = std::filesystem::file_size(path_, error);
    return error ? 0 : static_cast<size_t>(size);
  }
  CFrameEditor* editor() const { return frame_->Editor(); }

  // Saves; true once the editor shows the saved file again.
  bool Save() {
    platform::ui::SendMessage(frame_->hwnd(), platform::WM_COMMAND, editor_command::kFileSave, 0);
    return platform::ui::PumpUntil([&] { return Ready(); }, kBoundMs);
  }
  // Leaves edit mode (the page saved: nothing is asked) and waits for the
  // saved page to run.
  bool Leave() {
    platform::ui::SendMessage(frame_->hwnd(), platform::WM_COMMAND, editor_command::kEditMode, 0);
    if (!platform::ui::PumpUntil([&] { return !editor()->IsEditModeOn(); }, kBoundMs)) return false;
    return Running();
  }
  bool EnterEditMode() {
    platform::ui::SendMessage(frame_->hwnd(), platform::WM_COMMAND, editor_command::kEditMode, 0);
    return platform::ui::PumpUntil([&] { return Ready(); }, kBoundMs);
  }
  void Fail(const char* why) {
    ok_ = false;
    state_.SkipWithError(why);
  }

 private:
  bool Running() {
    return platform::ui::PumpUntil(
        [&] {
          ComPtr<IHTMLDocument2> running;
          frame_->GetCurrentDocument(running.AddressOf());
          ComBSTR url;
          if (running) running->get_URL(&url);
          return url.Str().find(platform::FromUtf8(name_)) != std::u16string::npos;
        },
        kBoundMs);
  }
  // The page in the editor view, its last element carrying the edit
  // behaviour.
  bool Ready() {
    CFrameEditor* edit = editor();
    if (!edit || !edit->IsEditModeOn() || edit->PagePath() != platform::FromUtf8(path_)) return false;
    ComPtr<IHTMLDocument3> document = ComPtr<IHTMLDocument3>::QueryFrom(edit->GetDocument().Get());
    ComPtr<IHTMLElement> last;
    if (document)
      document->getElementById(ComBSTR(u"e" + platform::FromUtf8(std::to_string(count_ - 1))),
                               last.AddressOf());
    return last && CEditElementSet::Instance().Contains(last.Get());
  }

  benchmark::State& state_;
  int count_;
  std::string name_;
  std::string path_;
  size_t pageBytes_ = 0;
  ComPtr<CMainFrame> frame_;
  bool ok_ = true;
};

void SavePage(benchmark::State& state) {
  for (auto _ : state) {
    EditedPage page(state, static_cast<int>(state.range(0)));
    if (!page.ok()) break;
    const double start = ProcessCpuSeconds();
    if (!page.Save()) {
      page.Fail("the saved page did not come back");
      break;
    }
    state.SetIterationTime(ProcessCpuSeconds() - start);
    state.counters["page_bytes"] = static_cast<double>(page.pageBytes());
    state.counters["saved_bytes"] = static_cast<double>(page.FileBytes());
  }
}
BENCHMARK(SavePage)
    ->Arg(200)
    ->Arg(500)
    ->Arg(2000)
    ->Arg(5000)
    ->Arg(20000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void ReopenSavedPage(benchmark::State& state) {
  for (auto _ : state) {
    EditedPage page(state, static_cast<int>(state.range(0)));
    if (!page.ok()) break;
    if (!page.Save() || !page.Leave()) {
      page.Fail("the saved page did not run");
      break;
    }
    state.counters["saved_bytes"] = static_cast<double>(page.FileBytes());
    const double start = ProcessCpuSeconds();
    if (!page.EnterEditMode()) {
      page.Fail("the saved page did not open in the editor");
      break;
    }
    state.SetIterationTime(ProcessCpuSeconds() - start);
  }
}
BENCHMARK(ReopenSavedPage)
    ->Arg(5000)
    ->Arg(20000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void EnterEditMode(benchmark::State& state) {
  for (auto _ : state) {
    // The page opens in the editor as the frame is made; it is left and
    // entered again, timed.
    EditedPage page(state, static_cast<int>(state.range(0)));
    if (!page.ok()) break;
    if (!page.Leave()) {
      page.Fail("the page did not run again");
      break;
    }
    const double start = ProcessCpuSeconds();
    if (!page.EnterEditMode()) {
      page.Fail("the page did not open in the editor");
      break;
    }
    state.SetIterationTime(ProcessCpuSeconds() - start);
  }
}
BENCHMARK(EnterEditMode)->Arg(5000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void FormatPage(benchmark::State& state) {
  // The generated page with a line of words after every tenth element, so
  // that the formatter weighs words against tags.
  std::string html = GeneratedPage(static_cast<int>(state.range(0)));
  for (size_t at = 0, n = 0; (at = html.find("\n<", at)) != std::string::npos; ++at) {
    if (++n % 10 == 0) html.insert(at, " words <b>between</b>\n<i>them</i>");
  }
  const std::u16string text = platform::FromUtf8(html);
  size_t formatted = 0;
  for (auto _ : state) {
    const double start = ProcessCpuSeconds();
    formatted = CHtmlSource().Format(text).size();
    state.SetIterationTime(ProcessCpuSeconds() - start);
  }
  state.counters["page_chars"] = static_cast<double>(text.size());
  state.counters["formatted_chars"] = static_cast<double>(formatted);
}
BENCHMARK(FormatPage)->Arg(2000)->Arg(20000)->Arg(200000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
