/*
 * Holds the modifier state in a global that an application-wide event filter rewrites from every
 * key and mouse event before the event reaches its widget.
 */
#include "platform/ui/key_state.h"

#include <QCoreApplication>
#include <QInputEvent>
#include <QPointer>

namespace platform::ui {

namespace {

Modifiers g_modifiers;

class ModifierTracker : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      // ShortcutOverride comes before its KeyPress, so the state is current while shortcuts are
      // matched.
      case QEvent::ShortcutOverride:
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove: {
        const Qt::KeyboardModifiers m = static_cast<QInputEvent*>(event)->modifiers();
        g_modifiers = Modifiers{(m & Qt::ShiftModifier) != 0, (m & Qt::ControlModifier) != 0,
                                (m & Qt::AltModifier) != 0};
        break;
      }
      default:
        break;
    }
    // The base filter returns false, so the event still goes on to its widget.
    return QObject::eventFilter(watched, event);
  }
};

// Owned by the application, so it goes with it; a later application gets
// a new one.
QPointer<ModifierTracker> g_tracker;

}  // namespace

void TrackKeyboardModifiers() {
  if (g_tracker) return;
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  // Cleared so that state left from an earlier application is not reported.
  g_modifiers = Modifiers{};
  g_tracker = new ModifierTracker(app);
  app->installEventFilter(g_tracker);
}

// Once the application deletes the tracker, the QPointer reads null and the answer is no
// modifiers.
Modifiers KeyboardModifiers() { return g_tracker ? g_modifiers : Modifiers{}; }

}  // namespace platform::ui
