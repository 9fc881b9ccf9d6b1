// The page editor through the program's own entry: a copy of the example
// project started offscreen as main starts it, its network port's device a
// pseudo-terminal; a scenario runs inside the program's loop once the frame
// is up, and the frame is closed after it. Helpers drive the editor view
// and the property pane with the mouse and read what they show.
#pragma once

#include <gmock/gmock.h>

#include <QCoreApplication>
#include <QHeaderView>
#include <QImage>
#include <QMouseEvent>
#include <QTreeWidget>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "frame/desktop/editor_hosting.h"
#include "frame/frame_test_support.h"
#include "frame/module.h"
#include "objects/network_test_support.h"
#include "platform/base/strings.h"
#include "platform/kernel/clock.h"
#include "platform/ui/message_box.h"
#include "platform/ui/message_loop.h"
#include "platform/ui/window.h"
#include "startup_test_folder.h"
#include "support/wait_until.h"

namespace frame_test {

inline std::string InlineStyle(IHTMLElement* element, const char16_t* name) {
  ComPtr<IHTMLStyle> style;
  if (!element || FAILED(element->get_style(style.AddressOf())) || !style) return {};
  ComVariant value;
  style->getAttribute(ComBSTR(name), 0, &value);
  return value.vt == VT_BSTR && value.bstrVal
             ? U8(std::u16string_view(value.bstrVal, SysStringLen(value.bstrVal)))
             : std::string();
}

inline void Mouse(QWidget* widget, QEvent::Type type, QPoint at, bool held) {
  QMouseEvent event(type, QPointF(at), widget->mapToGlobal(QPointF(at)),
                    type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                    held ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &event);
}

inline void Click(QWidget* widget, QPoint at) {
  Mouse(widget, QEvent::MouseButtonPress, at, true);
  Mouse(widget, QEvent::MouseButtonRelease, at, false);
}

// A click on a cell of the property pane's list (column 0 the name, 1 the
// value), through the list's own handling of the mouse.
inline void ClickRow(properties::view::CPropertyPane& pane, int row, int column) {
  QTreeWidget* tree = pane.list().tree();
  const QRect cell = tree->visualItemRect(tree->topLevelItem(row));
  const int x = column == 0 ? 20 : tree->header()->sectionViewportPosition(1) + 20;
  Click(tree->viewport(), QPoint(x, cell.center().y()));
}

// The rows' names the pane's list shows.
inline std::vector<std::u16string> RowNames(properties::view::CPropertyPane& pane) {
  std::vector<std::u16string> names;
  for (int row = 0; row < pane.list().RowCount(); ++row) names.push_back(pane.list().RowName(row));
  return names;
}

// The view's picture as it is painted now.
inline QImage Picture(platform::ui::Window* view) { return view->widget()->grab().toImage(); }

// The pixels inside `box` (less `inset` at each edge) that differ between
// the two pictures by more than a trace in any colour.
inline int DifferingPixels(const QImage& a, const QImage& b, QRect box, int inset) {
  box = box.adjusted(inset, inset, -inset, -inset);
  int differing = 0;
  for (int y = box.top(); y <= box.bottom(); ++y) {
    for (int x = box.left(); x <= box.right(); ++x) {
      if (!a.valid(x, y) || !b.valid(x, y)) {
        ++differing;
        continue;
      }
      const QColor p = a.pixelColor(x, y);
      const QColor q = b.pixelColor(x, y);
      if (std::abs(p.red() - q.red()) > 8 || std::abs(p.green() - q.green()) > 8 ||
          std::abs(p.blue() - q.blue()) > 8) {
        ++differing;
      }
    }
  }
  return differing;
}

class EditorProgramTest : public startup_test::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    project_ = PrepareProgramRun(root_);
    ASSERT_TRUE(line_.Register());
    previousBoxes_ = platform::ui::SetMessageBoxHandler(
        [this](platform::HWND, std::u16string_view text, std::u16string_view, UINT) {
          boxes_.push_back(U8(std::u16string(text)));
          return platform::ui::IDOK;
        });
  }
  void TearDown() override {
    platform::ui::SetMessageBoxHandler(previousBoxes_);
    ::unsetenv("XDG_RUNTIME_DIR");
    TempFolderTest::TearDown();
  }

  std::string ReadFile(const std::string& path) {
    std::stringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    return text.str();
  }

  // The program as main runs it; `scenario` runs inside its loop once the
  // frame is up, and the frame is then closed.
  int RunProgram(const std::function<void(CMainFrame&)>& scenario) {
    return RunAtrivo(project_, [&](CMainFrame& frame) {
      scenario(frame);
      // A scenario that ended early (a failed assertion) may leave the
      // page changed: the close must not wait for an answer that nobody
      // gives.
      if (CFrameEditor* editor = frame.Editor(); editor && editor->IsModified()) {
        editor->TakeSnapshot();
        editor->SetModified(false);
      }
    });
  }

  static void Command(CMainFrame& frame, UINT id) {
    platform::ui::SendMessage(frame.hwnd(), platform::WM_COMMAND, id, 0);
  }
  static bool Pump(const std::function<bool()>& condition) {
    return platform::ui::PumpUntil(condition, test_support::kLongWaitMs);
  }
  // In a scenario: once the start page is shown, enters edit mode on it and
  // answers the editor; null, the test failed, when either does not come.
  static CFrameEditor* EditStartPage(CMainFrame& frame) {
    if (!Pump([&] { return frame.PageChangeCount() >= 1; })) {
      ADD_FAILURE() << "the start page was not shown";
      return nullptr;
    }
    CFrameEditor* editor = frame.Editor();
    if (editor == nullptr) {
      ADD_FAILURE() << "the frame has no editor";
      return nullptr;
    }
    Command(frame, ID_EDIT_EDITMODE);
    if (!Pump([&] { return editor->PagePath().find(u"Start.html") != std::u16string::npos; })) {
      ADD_FAILURE() << "edit mode did not open Start.html";
      return nullptr;
    }
    return editor;
  }

  // Whether `frame` came out of the line (bounded), the loop and the clock
  // going on meanwhile.
  bool LineSent(const network_test::Bytes& frame) {
    return line_.Sees(frame, [&] {
      clock_.Advance(10);
      platform::ui::PumpUntil([] { return false; }, 1);
    });
  }

  std::string project_;
  platform::ManualClock clock_{1000};
  network_test::DeviceFarEnd line_;
  platform::ui::MessageBoxHandler previousBoxes_;
  std::vector<std::string> boxes_;
};

}  // namespace frame_test
