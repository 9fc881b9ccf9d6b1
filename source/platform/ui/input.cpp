/*
 * Converts Qt's mouse and key events into MouseEvent and KeyEvent, with the 1, 2, 4 button bits
 * and virtual-key codes, and turns those back into the MSG records the message filters receive.
 * Mouse buttons go from Qt's flags to the button bits and then to the MK_ bits of wParam; keys go
 * through VirtualKeyOf, and lParam is built from the release and repeat state.
 */
#include "platform/ui/input.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <cmath>

#include "platform/kernel/clock.h"
#include "platform/ui/qt_text.h"

namespace platform::ui {

namespace {

Modifiers ModifiersOf(Qt::KeyboardModifiers m) {
  return Modifiers{(m & Qt::ShiftModifier) != 0, (m & Qt::ControlModifier) != 0, (m & Qt::AltModifier) != 0};
}

int ButtonOf(Qt::MouseButton b) {
  switch (b) {
    case Qt::LeftButton:
      return kLeftButton;
    case Qt::RightButton:
      return kRightButton;
    case Qt::MiddleButton:
      return kMiddleButton;
    default:
      return 0;
  }
}

int ButtonsOf(Qt::MouseButtons b) {
  return ((b & Qt::LeftButton) ? kLeftButton : 0) | ((b & Qt::RightButton) ? kRightButton : 0) |
         ((b & Qt::MiddleButton) ? kMiddleButton : 0);
}

}  // namespace

MouseEvent ToMouseEvent(const QMouseEvent& event, MouseEvent::Type type) {
  MouseEvent out;
  out.type = type;
  const QPointF p = event.position();
  // Flooring keeps a fractional position inside the pixel that covers it: x = -0.5 gives -1, where
  // a plain cast would give 0.
  out.x = static_cast<int>(std::floor(p.x()));
  out.y = static_cast<int>(std::floor(p.y()));
  out.buttons = ButtonsOf(event.buttons());
  // A move reports every held button, so a drag holding left and right gives button 3; a press or
  // release gives only the button that changed, or 0 for one other than left, right or middle.
  out.button = type == MouseEvent::Type::kMove ? out.buttons : ButtonOf(event.button());
  out.modifiers = ModifiersOf(event.modifiers());
  return out;
}

int VirtualKeyOf(int key) {
  // Qt's codes for digits and capital letters equal their ASCII values, which the virtual-key
  // codes use too: Key_A is 65.
  if ((key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z))
    return key;  // same codes
  // The function keys run consecutively in both sets: Key_F5 gives VK_F1 + 4 = 0x74.
  if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return VK_F1 + (key - Qt::Key_F1);
  switch (key) {
    case Qt::Key_Backspace:
      return VK_BACK;
    case Qt::Key_Tab:
    // Qt reports Shift+Tab as Backtab; it becomes a plain Tab, with Shift kept in the modifiers.
    case Qt::Key_Backtab:
      return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return VK_RETURN;
    case Qt::Key_Shift:
      return VK_SHIFT;
    case Qt::Key_Control:
      return VK_CONTROL;
    case Qt::Key_Alt:
      return VK_MENU;
    case Qt::Key_Pause:
      return VK_PAUSE;
    case Qt::Key_CapsLock:
      return VK_CAPITAL;
    case Qt::Key_Escape:
      return VK_ESCAPE;
    case Qt::Key_Space:
      return VK_SPACE;
    case Qt::Key_PageUp:
      return VK_PRIOR;
    case Qt::Key_PageDown:
      return VK_NEXT;
    case Qt::Key_End:
      return VK_END;
    case Qt::Key_Home:
      return VK_HOME;
    case Qt::Key_Left:
      return VK_LEFT;
    case Qt::Key_Up:
      return VK_UP;
    case Qt::Key_Right:
      return VK_RIGHT;
    case Qt::Key_Down:
      return VK_DOWN;
    case Qt::Key_Insert:
      return VK_INSERT;
    case Qt::Key_Delete:
      return VK_DELETE;
    default:
      return 0;
  }
}

KeyEvent ToKeyEvent(const QKeyEvent& event, KeyEvent::Type type) {
  KeyEvent out;
  out.type = type;
  out.keyCode = VirtualKeyOf(event.key());
  // Only a press carries the typed text; a release always leaves it empty.
  if (type == KeyEvent::Type::kDown) {
    out.text = FromQString(event.text());
  }
  out.autoRepeat = event.isAutoRepeat();
  out.modifiers = ModifiersOf(event.modifiers());
  return out;
}

MSG ToMessage(HWND hwnd, const MouseEvent& event) {
  UINT message = WM_MOUSEMOVE;
  const bool press = event.type == MouseEvent::Type::kPress;
  if (event.type != MouseEvent::Type::kMove) {
    switch (event.button) {
      case kRightButton:
        message = press ? WM_RBUTTONDOWN : WM_RBUTTONUP;
        break;
      case kMiddleButton:
        message = press ? WM_MBUTTONDOWN : WM_MBUTTONUP;
        break;
      default:
        message = press ? WM_LBUTTONDOWN : WM_LBUTTONUP;
        break;
    }
  }
  // The buttons held after the event, as the system's messages carry them.
  const int held = event.buttons;
  // Alt has no bit here; only the buttons, Shift and Control go into wParam.
  WPARAM keys = ((held & kLeftButton) ? MK_LBUTTON : 0) | ((held & kRightButton) ? MK_RBUTTON : 0) |
                ((held & kMiddleButton) ? MK_MBUTTON : 0) | (event.modifiers.shift ? MK_SHIFT : 0) |
                (event.modifiers.control ? MK_CONTROL : 0);
  // The time stamp is the tick count at conversion, not a time taken from the Qt event.
  return MSG{hwnd, message, keys, MAKELPARAM(event.x, event.y), GetTickCount()};
}

MSG ToMessage(HWND hwnd, const KeyEvent& event) {
  // lParam: the repeat count 1 and, for a repeated press, the previous-state bit.
  LPARAM flags = 1;
  // A release gets its flags whether or not it repeats; a first press carries the repeat count
  // alone.
  if (event.type == KeyEvent::Type::kUp)
    flags |= static_cast<LPARAM>(0xC0000000u);
  else if (event.autoRepeat)
    flags |= static_cast<LPARAM>(0x40000000u);
  return MSG{hwnd, event.type == KeyEvent::Type::kDown ? WM_KEYDOWN : WM_KEYUP,
             static_cast<WPARAM>(event.keyCode), flags, GetTickCount()};
}

}  // namespace platform::ui
