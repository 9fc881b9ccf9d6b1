// What the application's tests share: one offscreen Qt application for the
// whole program, the UI thread's message loop, message boxes answered and
// recorded in place of a person, and a wait that keeps the loop turning.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPushButton>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/strings.h"
#include "platform/ui/application.h"
#include "platform/ui/dialog.h"
#include "platform/ui/message_box.h"
#include "platform/ui/message_loop.h"
#include "support/offscreen_qt.h"
#include "support/wait_until.h"

namespace fabrio_ui_test {

// The offscreen application, made once for the program.
inline void EnsureApplication() { test_support::EnsureOffscreenQt<platform::ui::Application>(); }

struct ShownBox {
  std::string text;
  std::string caption;
  UINT flags;
};

// Answers every message box (IDYES unless a test queued other answers) and
// keeps what each said.
class BoxRecorder {
 public:
  BoxRecorder() {
    platform::ui::SetMessageBoxHandler(
        [this](platform::HWND, std::u16string_view text, std::u16string_view caption, UINT flags) {
          boxes.push_back(
              {platform::ToUtf8(std::u16string(text)), platform::ToUtf8(std::u16string(caption)), flags});
          if (answers.empty()) return platform::ui::IDYES;
          const int answer = answers.front();
          answers.pop_front();
          return answer;
        });
  }
  ~BoxRecorder() { platform::ui::SetMessageBoxHandler(nullptr); }

  std::vector<ShownBox> boxes;
  std::deque<int> answers;
};

inline std::string ReadWhole(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Turns the loop until `condition` holds (bounded).
template <typename Condition>
bool PumpUntil(Condition condition) {
  return test_support::WaitUntil([&] {
    QCoreApplication::processEvents();
    return condition();
  });
}

// Lets everything already posted to the UI thread run.
inline void PumpPosted() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// Clicks a button through the queue, as a person would while the dialog's
// loop runs.
inline void ClickLater(QPushButton* button) {
  ASSERT_NE(button, nullptr);
  QMetaObject::invokeMethod(
      button, [button] { button->click(); }, Qt::QueuedConnection);
}

}  // namespace fabrio_ui_test
