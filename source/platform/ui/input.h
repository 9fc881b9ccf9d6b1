// Mouse and keyboard input as a view passes it on: positions in the view's
// own pixels, buttons and key codes as the page's event model counts them.
#pragma once

#include <string>

#include "platform/ui/window_messages.h"

class QKeyEvent;
class QMouseEvent;

namespace platform::ui {

// Buttons of the page's event model: left 1, right 2, middle 4.
constexpr int kLeftButton = 1;
constexpr int kRightButton = 2;
constexpr int kMiddleButton = 4;

struct Modifiers {
  bool shift = false;
  bool control = false;
  bool alt = false;
};

struct MouseEvent {
  enum class Type { kPress, kRelease, kMove };
  Type type = Type::kMove;
  int x = 0;
  int y = 0;
  // Press and release: the one button that changed. Move: every button
  // held (so a drag with the left button has button 1).
  int button = 0;
  int buttons = 0;  // every button held after the event
  Modifiers modifiers;
};

struct KeyEvent {
  enum class Type { kDown, kUp };
  Type type = Type::kDown;
  int keyCode = 0;      // virtual-key code (VK_RETURN 13, 'A' 65, VK_LEFT 37, ...); 0 when unknown
  std::u16string text;  // the characters the key types, on kDown; may be empty
  bool autoRepeat = false;
  Modifiers modifiers;
};

class InputHandler {
 public:
  virtual ~InputHandler() = default;
  virtual void OnMouse(const MouseEvent& event) = 0;
  virtual void OnKey(const KeyEvent& event) = 0;
};

// Virtual-key codes of the keys that have no character of their own.
constexpr int VK_BACK = 0x08;
constexpr int VK_TAB = 0x09;
constexpr int VK_RETURN = 0x0D;
constexpr int VK_SHIFT = 0x10;
constexpr int VK_CONTROL = 0x11;
constexpr int VK_MENU = 0x12;
constexpr int VK_PAUSE = 0x13;
constexpr int VK_CAPITAL = 0x14;
constexpr int VK_ESCAPE = 0x1B;
constexpr int VK_SPACE = 0x20;
constexpr int VK_PRIOR = 0x21;
constexpr int VK_NEXT = 0x22;
constexpr int VK_END = 0x23;
constexpr int VK_HOME = 0x24;
constexpr int VK_LEFT = 0x25;
constexpr int VK_UP = 0x26;
constexpr int VK_RIGHT = 0x27;
constexpr int VK_DOWN = 0x28;
constexpr int VK_INSERT = 0x2D;
constexpr int VK_DELETE = 0x2E;
constexpr int VK_F1 = 0x70;  // to VK_F12 = 0x7B

// Conversions from Qt's events; also the message a filter sees for them.
MouseEvent ToMouseEvent(const QMouseEvent& event, MouseEvent::Type type);
KeyEvent ToKeyEvent(const QKeyEvent& event, KeyEvent::Type type);
int VirtualKeyOf(int qtKey);
MSG ToMessage(HWND hwnd, const MouseEvent& event);
MSG ToMessage(HWND hwnd, const KeyEvent& event);

}  // namespace platform::ui
