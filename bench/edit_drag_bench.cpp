// One drag step of the page editor on a page of 100 elements: the pointer
// moves, the edit host snaps the proposed rectangle to the grid, the
// element's inline style takes the new position, and the view repaints the
// whole page with Qt's painter into an offscreen image (laid out again for
// the change). Target: under 4 ms a step.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <memory>
#include <string>

#include "platform/html/bindings/page_test_util.h"
#include "platform/html/edit/edit_services.h"
#include "platform/html/qt/qt_painter.h"
#include "runtime/edit_host.h"

namespace {

std::u16string HundredElements() {
  std::string html = "<html><body>";
  for (int i = 0; i < 100; ++i) {
    const int x = (i % 10) * 70, y = (i / 10) * 45;
    html += "<div id=e" + std::to_string(i) +
            " ATOMICSELECTION=true class=text_line style=\"position:absolute;left:" + std::to_string(x) +
            "px;top:" + std::to_string(y) + "px;width:60px;height:35px\">Text " + std::to_string(i) +
            "</div>";
  }
  html += "</body></html>";
  return platform::FromUtf8(html);
}

// The offscreen application that Qt's fonts and painter need, made once.
QGuiApplication& App() {
  static int argc = 1;
  static char name[] = "edit_drag_bench";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return new QGuiApplication(argc, argv);
  }();
  return *app;
}

void BM_DragStep(benchmark::State& state) {
  App();
  platform::ManualClock clock{1000};
  platform::ScopedClock scope(clock);
  page_test::TestHost host;
  auto page = platform::html::Page::FromText(host, HundredElements(), u"/srv/project/page.html");
  platform::html::EditServices edit;
  edit.SetDesignMode(true);
  edit.Attach(page.get());
  page->SetViewportSize(800, 480);
  page->Start();
  IHTMLEditHostImpl snapper;
  // 20: most steps stay in the same grid cell; 1: every step moves the element.
  snapper.SetGridSpacing(static_cast<LONG>(state.range(0)));
  edit.SetEditHost(&snapper);
  edit.Select(*page->document().GetElementById(u"e44"));
  // e44 is at 280,180 60x35.
  const platform::html::Point start{300, 195};
  edit.MouseDown(start, platform::html::MouseButton::kLeft);
  QImage view(800, 480, QImage::Format_RGB32);
  int step = 0;
  for (auto _ : state) {
    ++step;
    edit.MouseMove(platform::html::Point{start.x + (step % 97), start.y + (step % 53)});
    QPainter qp(&view);
    platform::html::QtPainter painter(qp);
    page->Paint(painter, platform::html::Rect{0, 0, 800, 480});
    benchmark::ClobberMemory();
  }
  edit.MouseUp(start, platform::html::MouseButton::kLeft);
  edit.SetEditHost(nullptr);
  edit.Attach(nullptr);
  page->Unload();
}
BENCHMARK(BM_DragStep)->Arg(20)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
