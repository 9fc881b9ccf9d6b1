// The editor layout's first start on a virtual display (Xvfb) of 1280 by
// 1024 pixels, where the window system gives the frame its size after the
// layout is built: the program started as a process of its own (this test
// program's helper running the program's entry) on a copy of the example
// project, with nothing stored, enters edit mode and reports what it shows.
// The property pane starts 340 pixels wide beside the page, which gets the
// rest; it started 493 pixels wide, the page area 673 pixels for an 800
// pixel panel, the right of the page hidden. On the same display the
// keyboard types Shift+Right for real, and the selected element moves ten
// pixels.
#include <gmock/gmock.h>
#include <sys/wait.h>

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "editor/editor_elements.h"
#include "frame/desktop/editor_hosting.h"
#include "frame/editor_program_fixture.h"
#include "frame/frame_layout.h"
#include "frame/frame_test_support.h"
#include "frame/module.h"
#include "frame/program_on_display.h"
#include "frame/resources.h"
#include "objects/network_test_support.h"
#include "platform/html/edit/edit_services.h"
#include "platform/ui/message_loop.h"
#include "startup_test_folder.h"
#include "support/wait_until.h"

namespace frame_test {
namespace {

// Where the page is shown: the scroll area the view lies in (its viewport
// and its bars), or without one the page area itself.
struct ShownRoom {
  QSize size;
  bool horizontalBar = false;
  bool verticalBar = false;
};
ShownRoom RoomOf(QWidget* view, QWidget* pageArea) {
  for (QWidget* w = view; w; w = w->parentWidget()) {
    if (auto* area = qobject_cast<QScrollArea*>(w)) {
      // The room the scroll bars leave: the area less the bars shown.
      const bool horizontal = area->horizontalScrollBar()->isVisible();
      const bool vertical = area->verticalScrollBar()->isVisible();
      return ShownRoom{area->size(), horizontal, vertical};
    }
  }
  return ShownRoom{pageArea ? pageArea->size() : QSize(), false, false};
}

class EditorDisplayTest : public ProgramOnDisplayTest {
 protected:
  void SetUp() override {
    ProgramOnDisplayTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(line_.Register());
  }

  // The program's report ("name=value" words), once the helper `helper`
  // that runs it has ended.
  std::map<std::string, int> RunAndReport(const std::string& helper = "ReportsTheEditorsGeometry") {
    const std::string result = root_ + "/geometry";
    ChildProcess child(StartTestHelper("EditorDisplayHelper." + helper,
                                       {"LV_DISPLAY_PROJECT=" + project_, "LV_DISPLAY_RESULT=" + result,
                                        "DISPLAY=" + display_->Name(), "LV_FRAME_TEST_PLATFORM=xcb"}));
    EXPECT_GT(child.Pid(), 0);
    if (child.Pid() <= 0) return {};
    if (!child.WaitForEnd()) ADD_FAILURE() << "the program did not end";
    std::map<std::string, int> report;
    std::ifstream in(result);
    std::string word;
    while (in >> word) {
      const size_t equals = word.find('=');
      if (equals != std::string::npos) report[word.substr(0, equals)] = std::atoi(word.c_str() + equals + 1);
    }
    return report;
  }

  network_test::DeviceFarEnd line_;
};

TEST_F(EditorDisplayTest, TheFirstStartGivesThePane340PixelsAndThePageTheRest) {
  const std::map<std::string, int> report = RunAndReport();
  ASSERT_EQ(report.count("frame"), 1u) << "no report";
  EXPECT_EQ(report.at("pane"), kPropertyPaneWidth);
  EXPECT_EQ(report.at("page"), report.at("frame") - kPropertyPaneWidth - report.at("bar"));
  // The example's panel of 800 by 480 pixels fits: no scroll bar.
  EXPECT_GE(report.at("page"), 800);
  EXPECT_GE(report.at("pageHeight"), 480);
  EXPECT_EQ(report.at("hbar"), 0);
  EXPECT_EQ(report.at("vbar"), 0);
}

// Shift+Right typed on the keyboard moves the selected element ten pixels,
// by the Shift the key came with: real key events (XTest, sent by xdotool)
// that the program reads only after they were all typed, Shift let go by
// then, as with a quick Shift+Right. The move asked the keyboard whether
// Shift was held when it was handled, and moved one pixel.
TEST_F(EditorDisplayTest, ShiftRightTypedQuicklyMovesTenPixels) {
  const std::map<std::string, int> report = RunAndReport("TypesShiftRight");
  ASSERT_EQ(report.count("before"), 1u) << "no report";
  ASSERT_EQ(report.count("typed"), 1u)
      << "xdotool (Debian package xdotool, which setup.sh installs) did not run";
  EXPECT_EQ(report.at("typed"), 1);
  EXPECT_EQ(report.at("before"), 24);
  EXPECT_EQ(report.at("after"), 34);
}

// A later start brings the bar back where the user left it, the frame
// sized by the window system after the layout was built as on the first
// start. A bar stored at 826 came back at 951, one at 600 at 878: the
// pane narrower on every start than it was left.
TEST_F(EditorDisplayTest, ALaterStartGivesThePaneTheWidthItWasLeft) {
  for (const int stored : {600, 826}) {
    SCOPED_TRACE(stored);
    SetDword(HKEY_CURRENT_USER, u"Software\\Lumivane\\RazurOduzi\\Window", u"SplitVert",
             static_cast<DWORD>(stored));
    const std::map<std::string, int> report = RunAndReport();
    ASSERT_EQ(report.count("frame"), 1u) << "no report";
    EXPECT_EQ(report.at("pane"), report.at("frame") - stored - report.at("bar"));
  }
}

// A working session with the real keyboard and mouse (XTest events sent by
// xdotool to the program on its virtual display), comparing what edit mode
// shows, what the saved file holds and what the saved page shows running:
//   - each gang nudged one pixel right and back with the arrow keys keeps
//     its theme's classes (the moves wrote buttonclass="" and
//     sliderclass="" levelclass="", and once saved the gangs showed bare
//     words and level numbers);
//   - a button resized by its corner handle with the mouse is drawn at its
//     new size at once (its picture stayed 120 by 48 until the page was
//     saved);
//   - words parted by a line break after a closing tag stay parted once
//     saved ("All On</b>\nto light" ran together).
// Inside each element, clear of the edit frames, edit mode's pixels are
// the running saved page's, and the running page before the session
// differs only where the button grew.
TEST_F(EditorDisplayTest, RealKeysAndMouseEditAsTheSavedPageRuns) {
  // A line of words over two lines of the file, below the buttons.
  const std::string start = project_ + "/Start.html";
  std::string page;
  {
    std::ifstream in(start, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    page = text.str();
  }
  const size_t body = page.find("</body>");
  ASSERT_NE(body, std::string::npos);
  page.insert(body,
              "<div id=\"hint\" class=\"text_line\" style=\"left:24px; top:440px;\">Touch <b>All On</b>\n"
              "to light every room, <i>All Off</i>\nto darken it.</div>\n");
  std::ofstream(start, std::ios::binary | std::ios::trunc) << page;

  const std::map<std::string, int> report = RunAndReport("EditsWithKeysAndMouse");
  ASSERT_EQ(report.count("typed"), 1u) << "no report";
  ASSERT_EQ(report.at("typed"), 1) << "xdotool (Debian package xdotool, which setup.sh installs) did not run";
  // The nudges moved the gangs and brought them back.
  EXPECT_EQ(report.at("scenesMoved"), 1);
  EXPECT_EQ(report.at("channelsMoved"), 1);
  // The saved file: no emptied class, the words still parted.
  EXPECT_EQ(report.at("emptyAttributes"), 0);
  EXPECT_EQ(report.at("wordsJoined"), 0);
  // The resize shows at once.
  EXPECT_EQ(report.at("pictureWidth"), report.at("buttonWidth"));
  EXPECT_EQ(report.at("pictureHeight"), report.at("buttonHeight"));
  EXPECT_GT(report.at("buttonWidth"), 120);
  // Edit mode against the saved page running, and the running page before.
  for (const char* id : {"scenes", "channels", "allOn", "hint"}) {
    EXPECT_EQ(report.at(std::string("edited_") + id), 0) << id;
  }
  for (const char* id : {"scenes", "channels", "hint"}) {
    EXPECT_EQ(report.at(std::string("before_") + id), 0) << id;
  }
}

// What is drawn as selected is what the keys and the mouse act on, with the
// real keyboard and mouse: a click, a Shift+click and a Ctrl+click select
// three elements (Shift and Ctrl add to the selection; they replaced it),
// the Right key moves all three a pixel and a drag of one moves the other
// two with it (both moved only the element shown in the pane); after
// Ctrl+A the Right key moves every element selected.
TEST_F(EditorDisplayTest, KeysAndDragsActOnTheWholeSelection) {
  const std::map<std::string, int> report = RunAndReport("SelectsWithKeysAndMouse");
  ASSERT_EQ(report.count("typed"), 1u) << "no report";
  ASSERT_EQ(report.at("typed"), 1) << "xdotool (Debian package xdotool, which setup.sh installs) did not run";
  EXPECT_EQ(report.at("selected"), 3);
  EXPECT_EQ(report.at("arrowMoved"), 3);
  EXPECT_EQ(report.at("dragMoved"), 3);
  EXPECT_GT(report.at("allSelected"), 3);
  EXPECT_EQ(report.at("allMoved"), report.at("allSelected"));
}

// Ctrl+S typed on the keyboard saves the edited page, as the tool bar's
// disk does (the desktop had no such key), and Ctrl+Z then takes back the
// move made before the save (the save dropped every undo step).
TEST_F(EditorDisplayTest, CtrlSSavesThePage) {
  const std::map<std::string, int> report = RunAndReport("SavesWithCtrlS");
  ASSERT_EQ(report.count("typed"), 1u) << "no report";
  ASSERT_EQ(report.at("typed"), 1) << "xdotool (Debian package xdotool, which setup.sh installs) did not run";
  EXPECT_EQ(report.at("modifiedBefore"), 1);
  EXPECT_EQ(report.at("saved"), 1);
  EXPECT_EQ(report.at("modifiedAfter"), 0);
  EXPECT_EQ(report.at("undoneAfterSave"), 1);
  EXPECT_EQ(report.at("modifiedAfterUndo"), 1);
}

// Offscreen the screen is 800 pixels wide: the page area, beside the pane
// of 340 pixels, is narrower than the example's panel of 800. It scrolls:
// the page is shown at its own size and its right end can be brought into
// view. The right of the page was cut off, with no scroll bar.
using EditorPageAreaTest = EditorProgramTest;

TEST_F(EditorPageAreaTest, ThePageAreaScrollsWhereThePanelIsLargerThanIt) {
  const int exitCode = RunProgram([&](CMainFrame& frame) {
    CFrameEditor* editor = EditStartPage(frame);
    ASSERT_NE(editor, nullptr);
    CFrameLayout* layout = frame.Layout();
    QWidget* pane = layout->PropertyPane().widget();
    ASSERT_TRUE(Pump([&] { return pane->isVisible(); }));
    EXPECT_EQ(pane->width(), kPropertyPaneWidth);
    QWidget* view = editor->View()->widget();
    EXPECT_GE(view->width(), 800);
    EXPECT_GE(view->height(), 480);
    QScrollArea* area = nullptr;
    for (QWidget* w = view; w && !area; w = w->parentWidget()) area = qobject_cast<QScrollArea*>(w);
    ASSERT_NE(area, nullptr) << "no scroll bars";
    ASSERT_TRUE(Pump([&] { return area->horizontalScrollBar()->isVisible(); }));
    EXPECT_LT(area->viewport()->width(), 800);
    // Scrolled to its right end, the page's last button shows whole.
    area->horizontalScrollBar()->setValue(area->horizontalScrollBar()->maximum());
    const QRect camera = PageBox(ElementIn(editor->GetDocument().Get(), u"camera").Get());
    const QPoint right = view->mapTo(area->viewport(), camera.topRight());
    const QPoint left = view->mapTo(area->viewport(), camera.topLeft());
    EXPECT_GE(left.x(), 0);
    EXPECT_LT(right.x(), area->viewport()->width());
  });
  EXPECT_EQ(exitCode, 1);
}

// ---------------------------------------------------------------- the program's side

// Runs the program on `project` (its console on loopback), `scenario`
// inside it once its frame is up, and ends this process with the program's
// exit code.
[[noreturn]] void RunProgramAndExit(const char* project, const std::function<void(CMainFrame&)>& scenario) {
  const int exitCode = RunAtrivo(project, scenario);
  std::fflush(nullptr);
  std::_Exit(exitCode);
}

// Pumps the program's loop until `condition` holds (bounded).
bool Pump(const std::function<bool()>& condition) {
  return platform::ui::PumpUntil(condition, test_support::kLongWaitMs);
}

// The frame switched to edit mode, until its editor edits the page's
// element `id`; false when it never does.
bool EditModeWith(CMainFrame& frame, CFrameEditor& editor, const char16_t* id) {
  platform::ui::SendMessage(frame.hwnd(), platform::WM_COMMAND, ID_EDIT_EDITMODE, 0);
  return Pump([&] {
    ComPtr<IHTMLElement> element = ElementIn(editor.GetDocument().Get(), id);
    return element && CEditElementSet::Instance().Contains(element.Get());
  });
}

// The view's window active and the view with the keyboard focus.
void TakeKeyboard(QWidget* view) {
  view->window()->activateWindow();
  view->setFocus();
  Pump([&] { return view->hasFocus() && view->window()->isActiveWindow(); });
}

TEST(EditorDisplayHelper, ReportsTheEditorsGeometry) {
  const char* project = std::getenv("LV_DISPLAY_PROJECT");
  if (!project) GTEST_SKIP() << "the started program's part";
  const std::string result = std::getenv("LV_DISPLAY_RESULT");
  RunProgramAndExit(project, [&](CMainFrame& frame) {
    if (!Pump([&] { return frame.PageChangeCount() >= 1; })) return;
    CFrameEditor* editor = frame.Editor();
    if (!editor) return;
    platform::ui::SendMessage(frame.hwnd(), platform::WM_COMMAND, ID_EDIT_EDITMODE, 0);
    Pump([&] { return editor->PagePath().find(u"Start.html") != std::u16string::npos; });
    // The window system's last word on the frame's size.
    CFrameLayout* layout = frame.Layout();
    QWidget* pane = layout->PropertyPane().widget();
    Pump([&] { return pane->isVisible() && pane->width() > 0; });
    platform::ui::PumpUntil([] { return false; }, 200);
    // The room the page is shown in: the scroll area's view of it.
    const ShownRoom room = RoomOf(editor->View()->widget(), layout->PageArea().widget());
    std::ofstream(result) << "frame=" << pane->window()->width() << " pane=" << pane->width()
                          << " bar=" << layout->VerticalSplitter().BarSize() << " page=" << room.size.width()
                          << " pageHeight=" << room.size.height() << " hbar=" << room.horizontalBar
                          << " vbar=" << room.verticalBar << "\n";
  });
}

TEST(EditorDisplayHelper, TypesShiftRight) {
  const char* project = std::getenv("LV_DISPLAY_PROJECT");
  if (!project) GTEST_SKIP() << "the started program's part";
  const std::string result = std::getenv("LV_DISPLAY_RESULT");
  RunProgramAndExit(project, [&](CMainFrame& frame) {
    if (!Pump([&] { return frame.PageChangeCount() >= 1; })) return;
    CFrameEditor* editor = frame.Editor();
    if (!editor) return;
    auto button = [&] { return ElementIn(editor->GetDocument().Get(), u"allOn"); };
    if (!EditModeWith(frame, *editor, u"allOn")) return;
    QWidget* view = editor->View()->widget();
    // The button selected; the view has the window system's keyboard
    // focus, and the pointer is on it.
    Click(view, PageBox(button().Get()).center());
    TakeKeyboard(view);
    std::ofstream report(result);
    report << "before=" << std::atoi(InlineStyle(button().Get(), u"left").c_str()) << "\n";
    const QPoint at = view->mapToGlobal(PageBox(button().Get()).center());
    // Typed while the program reads nothing: it reads the key with Shift
    // held, and Shift let go.
    const std::string typing = "xdotool mousemove --sync " + std::to_string(at.x()) + " " +
                               std::to_string(at.y()) + " && xdotool key shift+Right";
    report << "typed=" << (std::system(typing.c_str()) == 0) << "\n";
    Pump([&] { return InlineStyle(button().Get(), u"left") != "24px"; });
    platform::ui::PumpUntil([] { return false; }, 200);
    report << "after=" << std::atoi(InlineStyle(button().Get(), u"left").c_str()) << "\n";
    // Saved, so that the program closes without a question.
    platform::ui::SendMessage(frame.hwnd(), platform::WM_COMMAND, ID_FILE_SAVE, 0);
    Pump([&] { return !editor->IsModified(); });
  });
}

TEST(EditorDisplayHelper, EditsWithKeysAndMouse) {
  const char* project = std::getenv("LV_DISPLAY_PROJECT");
  if (!project) GTEST_SKIP() << "the started program's part";
  const std::string result = std::getenv("LV_DISPLAY_RESULT");
  RunProgramAndExit(project, [&](CMainFrame& frame) {
    auto settle = [] { platform::ui::PumpUntil([] { return false; }, 300); };
    std::ofstream report(result);
    if (!Pump([&] { return frame.PageChangeCount() >= 1; })) return;
    CFrameEditor* editor = frame.Editor();
    if (!editor) return;
    frame.Layout()->PropertyPane().widget()->window()->resize(1400, 900);
    frame.Layout()->UpdateLayout();
    ComPtr<IHTMLDocument2> running;
    Pump([&] {
      running = nullptr;
      frame.GetCurrentDocument(running.AddressOf());
      return running && ElementIn(running.Get(), u"preset_button_scenes_4") &&
             ElementIn(running.Get(), u"slider_handle_channels_1") && ElementIn(running.Get(), u"hint");
    });
    settle();
    const QImage runBefore = Picture(frame.RuntimeView());
    std::map<std::string, QRect> boxes;
    for (const char16_t* id : {u"scenes", u"channels", u"allOn", u"hint"})
      boxes[U8(id)] = PageBox(ElementIn(running.Get(), id).Get());

    auto element = [&](const char16_t* id) { return ElementIn(editor->GetDocument().Get(), id); };
    if (!EditModeWith(frame, *editor, u"channels")) return;
    settle();
    QWidget* view = editor->View()->widget();
    TakeKeyboard(view);
    auto global = [&](QPoint at) { return view->mapToGlobal(at); };
    auto xdotool = [](const std::string& words) { return std::system(("xdotool " + words).c_str()) == 0; };
    auto point = [](QPoint p) { return std::to_string(p.x()) + " " + std::to_string(p.y()); };
    bool typed = true;

    // 1. Each gang clicked, then Right and Left on the keyboard.
    for (const char16_t* id : {u"scenes", u"channels"}) {
      const QRect box = PageBox(element(id).Get());
      const std::string left = U8(id) == "scenes" ? "scenesMoved" : "channelsMoved";
      typed =
          typed && xdotool("mousemove --sync " + point(global(box.topLeft() + QPoint(4, 4))) + " click 1");
      Pump([&] { return ElementId(editor->GetCurrentElement().Get()) == id; });
      typed = typed && xdotool("key Right");
      const bool moved = Pump([&] { return PageBox(element(id).Get()).left() == box.left() + 1; });
      typed = typed && xdotool("key Left");
      Pump([&] { return PageBox(element(id).Get()).left() == box.left(); });
      report << left << "=" << (moved && PageBox(element(id).Get()).topLeft() == box.topLeft()) << "\n";
    }

    // 2. The button's bottom right corner dragged 10 right and 6 down
    //    (clear of the labels of the elements below it).
    const QRect button = PageBox(element(u"allOn").Get());
    typed = typed && xdotool("mousemove --sync " + point(global(button.center())) + " click 1");
    Pump([&] { return ElementId(editor->GetCurrentElement().Get()) == u"allOn"; });
    const QPoint corner = button.bottomRight();
    typed = typed && xdotool("mousemove --sync " + point(global(corner)) + " mousedown 1 mousemove --sync " +
                             point(global(corner + QPoint(5, 3))) + " mousemove --sync " +
                             point(global(corner + QPoint(10, 6))) + " mouseup 1");
    ComPtr<IHTMLElement> before = element(u"allOn");
    Pump([&] {
      ComPtr<IHTMLElement> now = element(u"allOn");
      ComPtr<IHTMLElement> picture = element(u"allOn_img");
      return now && picture && PageBox(now.Get()).size() != button.size() &&
             PageBox(picture.Get()).size() == PageBox(now.Get()).size();
    });
    const QRect grown = PageBox(element(u"allOn").Get());
    boxes["allOn"] = grown;
    const QRect picture = element(u"allOn_img") ? PageBox(element(u"allOn_img").Get()) : QRect();
    report << "buttonWidth=" << grown.width() << " buttonHeight=" << grown.height()
           << " pictureWidth=" << picture.width() << " pictureHeight=" << picture.height() << "\n";

    // Nothing selected, the edit mode's picture.
    typed = typed && xdotool("mousemove --sync " + point(global(QPoint(760, 300))) + " click 1");
    Pump([&] { return ElementId(editor->GetCurrentElement().Get()) != u"allOn"; });
    settle();
    const QImage edited = Picture(editor->View());

    // 3. Saved with Ctrl+S, then the page running.
    platform::ui::SendMessage(frame.hwnd(), platform::WM_COMMAND, ID_FILE_SAVE, 0);
    Pump([&] { return !editor->IsModified(); });
    std::string saved;
    {
      std::ifstream in(std::string(project) + "/Start.html", std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      saved = text.str();
    }
    report << "emptyAttributes=" << (saved.find("class=\"\"") != std::string::npos) << " wordsJoined="
           << (saved.find("</b>to") != std::string::npos || saved.find("</i>to") != std::string::npos)
           << "\n";
    report << "typed=" << typed << "\n";
    platform::ui::SendMessage(frame.hwnd(), platform::WM_COMMAND, ID_EDIT_EDITMODE, 0);
    Pump([&] {
      running = nullptr;
      frame.GetCurrentDocument(running.AddressOf());
      return !editor->IsEditModeOn() && running && ElementIn(running.Get(), u"preset_button_scenes_4") &&
             ElementIn(running.Get(), u"allOn_img") && ElementIn(running.Get(), u"slider_handle_channels_1");
    });
    settle();
    const QImage runAfter = Picture(frame.RuntimeView());
    for (const auto& [id, box] : boxes) {
      report << "edited_" << id << "=" << DifferingPixels(edited, runAfter, box, 3) << " before_" << id << "="
             << DifferingPixels(runBefore, runAfter, box, 3) << "\n";
    }
  });
}

// The left and top of an element of the edited page.
QPoint LeftTop(CFrameEditor& editor, const char16_t* id) {
  return PageBox(ElementIn(editor.GetDocument().Get(), id).Get()).topLeft();
}

TEST(EditorDisplayHelper, SelectsWithKeysAndMouse) {
  const char* project = std::getenv("LV_DISPLAY_PROJECT");
  if (!project) GTEST_SKIP() << "the started program's part";
  const std::string result = std::getenv("LV_DISPLAY_RESULT");
  RunProgramAndExit(project, [&](CMainFrame& frame) {
    auto settle = [] { platform::ui::PumpUntil([] { return false; }, 300); };
    std::ofstream report(result);
    if (!Pump([&] { return frame.PageChangeCount() >= 1; })) return;
    CFrameEditor* editor = frame.Editor();
    if (!editor || !EditModeWith(frame, *editor, u"scenes")) return;
    settle();
    QWidget* view = editor->View()->widget();
    TakeKeyboard(view);
    auto xdotool = [](const std::string& words) { return std::system(("xdotool " + words).c_str()) == 0; };
    auto at = [&](const char16_t* id, QPoint offset) {
      const QPoint p =
          view->mapToGlobal(PageBox(ElementIn(editor->GetDocument().Get(), id).Get()).topLeft() + offset);
      return std::to_string(p.x()) + " " + std::to_string(p.y());
    };
    auto selected = [&] { return static_cast<int>(editor->Edit()->SelectedElements().size()); };
    const char16_t* const ids[] = {u"allOn", u"night", u"scenes"};
    bool typed = true;

    // 1. A click, a Shift+click and a Ctrl+click.
    typed = typed && xdotool("mousemove --sync " + at(u"allOn", QPoint(6, 6)) + " click 1");
    Pump([&] { return ElementId(editor->GetCurrentElement().Get()) == u"allOn"; });
    typed = typed &&
            xdotool("mousemove --sync " + at(u"night", QPoint(6, 6)) + " keydown shift click 1 keyup shift");
    Pump([&] { return selected() == 2; });
    typed = typed &&
            xdotool("mousemove --sync " + at(u"scenes", QPoint(6, 6)) + " keydown ctrl click 1 keyup ctrl");
    Pump([&] { return selected() == 3; });
    settle();
    report << "selected=" << selected() << "\n";

    // 2. Right on the keyboard.
    std::map<std::u16string, QPoint> before;
    for (const char16_t* id : ids) before[id] = LeftTop(*editor, id);
    typed = typed && xdotool("key Right");
    auto movedBy = [&](QPoint by) {
      int moved = 0;
      for (const char16_t* id : ids) moved += LeftTop(*editor, id) == before[id] + by ? 1 : 0;
      return moved;
    };
    Pump([&] { return movedBy(QPoint(1, 0)) == 3; });
    settle();
    report << "arrowMoved=" << movedBy(QPoint(1, 0)) << "\n";

    // 3. One of them dragged 40 right and 30 down.
    for (const char16_t* id : ids) before[id] = LeftTop(*editor, id);
    const std::string from = at(u"allOn", QPoint(30, 20));
    typed = typed && xdotool("mousemove --sync " + from + " mousedown 1 mousemove --sync " +
                             at(u"allOn", QPoint(50, 35)) + " mousemove --sync " +
                             at(u"allOn", QPoint(70, 50)) + " mouseup 1");
    Pump([&] { return LeftTop(*editor, u"allOn") != before[u"allOn"] && selected() == 3; });
    settle();
    const QPoint dragged = LeftTop(*editor, u"allOn") - before[u"allOn"];
    report << "dragMoved=" << (dragged.isNull() ? 0 : movedBy(dragged)) << "\n";

    // 4. Ctrl+A, then Right.
    typed = typed && xdotool("key ctrl+a");
    Pump([&] { return selected() > 3; });
    settle();
    const std::vector<platform::html::Element*> all = editor->Edit()->SelectedElements();
    std::vector<QPoint> places;
    for (platform::html::Element* e : all)
      places.push_back(PageBox(ElementIn(editor->GetDocument().Get(), e->id().c_str()).Get()).topLeft());
    typed = typed && xdotool("key Right");
    auto allMoved = [&] {
      int moved = 0;
      for (size_t i = 0; i < all.size(); ++i) {
        ComPtr<IHTMLElement> e = ElementIn(editor->GetDocument().Get(), all[i]->id().c_str());
        moved += e && PageBox(e.Get()).topLeft() == places[i] + QPoint(1, 0) ? 1 : 0;
      }
      return moved;
    };
    Pump([&] { return allMoved() == static_cast<int>(all.size()); });
    report << "allSelected=" << all.size() << " allMoved=" << allMoved() << "\n";
    report << "typed=" << typed << "\n";
    // Saved, so that the program closes without a question.
    platform::ui::SendMessage(frame.hwnd(), platform::WM_COMMAND, ID_FILE_SAVE, 0);
    Pump([&] { return !editor->IsModified(); });
  });
}

TEST(EditorDisplayHelper, SavesWithCtrlS) {
  const char* project = std::getenv("LV_DISPLAY_PROJECT");
  if (!project) GTEST_SKIP() << "the started program's part";
  const std::string result = std::getenv("LV_DISPLAY_RESULT");
  RunProgramAndExit(project, [&](CMainFrame& frame) {
    std::ofstream report(result);
    if (!Pump([&] { return frame.PageChangeCount() >= 1; })) return;
    CFrameEditor* editor = frame.Editor();
    if (!editor || !EditModeWith(frame, *editor, u"allOn")) return;
    QWidget* view = editor->View()->widget();
    auto xdotool = [](const std::string& words) { return std::system(("xdotool " + words).c_str()) == 0; };
    const QPoint button = view->mapToGlobal(
        PageBox(ElementIn(editor->GetDocument().Get(), u"allOn").Get()).topLeft() + QPoint(6, 6));
    TakeKeyboard(view);
    bool typed = xdotool("mousemove --sync " + std::to_string(button.x()) + " " + std::to_string(button.y()) +
                         " click 1");
    Pump([&] { return ElementId(editor->GetCurrentElement().Get()) == u"allOn"; });
    typed = typed && xdotool("key Right");
    Pump([&] { return editor->IsModified(); });
    report << "modifiedBefore=" << editor->IsModified() << "\n";
    typed = typed && xdotool("key ctrl+s");
    Pump([&] { return !editor->IsModified(); });
    std::string saved;
    {
      std::ifstream in(std::string(project) + "/Start.html", std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      saved = text.str();
    }
    report << "saved="
           << (saved.find("left: 25px") != std::string::npos || saved.find("left:25px") != std::string::npos)
           << " modifiedAfter=" << editor->IsModified() << "\n";
    // Ctrl+Z after the save takes the move back: the save kept the undo
    // steps before it.
    typed = typed && xdotool("key ctrl+z");
    const bool undone = Pump([&] {
      return InlineStyle(ElementIn(editor->GetDocument().Get(), u"allOn").Get(), u"left") == "24px";
    });
    report << "undoneAfterSave=" << undone << " modifiedAfterUndo=" << editor->IsModified() << "\n";
    report << "typed=" << typed << "\n";
    if (editor->IsModified()) {
      editor->TakeSnapshot();
      editor->SetModified(false);
    }
  });
}

}  // namespace
}  // namespace frame_test
