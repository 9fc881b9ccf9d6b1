// A child window that paints through a callback and passes its mouse and
// key input to a handler: the surface the page engine draws a page on.
// It is shown when created (inside a hidden parent it appears with it),
// takes keyboard focus on a click, and hears mouse moves without a button
// pressed too (hovering).
#pragma once

#include <functional>

#include "platform/ui/window.h"

namespace platform::ui {

class View : public Window {
 public:
  using PaintCallback = std::function<void(QPainter& painter, const QRect& dirty)>;

  bool Create(Window& parent, int x, int y, int width, int height);
  void SetPaintCallback(PaintCallback paint) { paint_ = std::move(paint); }
  // Not owned; null stops input.
  void SetInputHandler(InputHandler* handler) { input_ = handler; }
  // Asks for a paint of everything or of `rect`; paints come from the loop.
  void Invalidate();
  void Invalidate(const QRect& rect);

 protected:
  void PaintWindow(QPainter& painter, const QRect& dirty) override;
  void MouseInput(const MouseEvent& event) override;
  void KeyInput(const KeyEvent& event) override;

 private:
  PaintCallback paint_;
  InputHandler* input_ = nullptr;
};

}  // namespace platform::ui
