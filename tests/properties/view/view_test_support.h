// The property views' tests: one offscreen application for the program, a
// message loop per test, and a page with the property model around it
// (the model's own fixture).
#pragma once

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>
#include <QTreeWidget>
#include <cstdlib>
#include <memory>

#include "platform/ui/application.h"
#include "platform/ui/message_loop.h"
#include "properties/element_fixture.h"
#include "support/offscreen_qt.h"

namespace property_view_test {

inline void EnsureApplication() { test_support::EnsureOffscreenQt<platform::ui::Application>(); }

class ViewFixture : public property_test::PropertyPageFixture {
 protected:
  ViewFixture() {
    EnsureApplication();
    loop_ = std::make_unique<platform::ui::MessageLoop>();
  }
  ~ViewFixture() override { loop_.reset(); }

  std::unique_ptr<platform::ui::MessageLoop> loop_;
};

// A key press (and its release) sent straight to a widget.
inline void Key(QWidget* widget, int qtKey, const QString& text = QString(),
                Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool autoRepeat = false) {
  QKeyEvent press(QEvent::KeyPress, qtKey, modifiers, text, autoRepeat);
  QApplication::sendEvent(widget, &press);
  if (autoRepeat) return;
  QKeyEvent release(QEvent::KeyRelease, qtKey, modifiers, text);
  QApplication::sendEvent(widget, &release);
}

}  // namespace property_view_test
